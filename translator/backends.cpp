/*
 * Fills the backend registry with three data-network factories, MEM, DOM and QEL, in that order.
 */
#include "translator/backends.h"

#include "pym/core/data_network.h"
#include "pym/dom/dom_data_network.h"
#include "pym/mem/static_data_network.h"
#include "pym/qel/qel_network.h"

namespace {

// Adapts the QelDataNetwork constructor to the factory signature that RegisterBackend takes.
DataNetwork* NewQelDataNetwork(ParadigmDescriptor* descriptor, void* project) {
    return new QelDataNetwork(descriptor, project);
}

}  // namespace

void RegisterProgramBackends() {
    ClearBackends();
    RegisterBackend("MEM", "mem", &StaticDataNetworkFactory);
    RegisterBackend("DOM", "xml", &CreateDomDataNetwork);
    RegisterBackend("QEL", "zug", &NewQelDataNetwork);
}

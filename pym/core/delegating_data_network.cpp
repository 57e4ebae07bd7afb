/*
 * Stays closed until CreateNew or OpenExisting picks a backend network by extension through
 * CreateBackendDataNetwork and that network's own create or open succeeds; only then is it kept as
 * inner, and every later call is forwarded to it. The three closing calls go through closeWith,
 * which deletes the inner network once its close has succeeded, so this object can then open
 * another model.
 */
#include "pym/core/delegating_data_network.h"

#include <cstdio>
#include <exception>

namespace {

// Deletes a backend network whose open failed. Its destructor may itself complain (a
// half-read model is dropped, not written); the open's own error is the one to report.
void discard(DataNetwork* dn) noexcept {
    try {
        delete dn;
    } catch (const pym_exception& e) {
        std::fprintf(stderr, "%s\n", e.message.c_str());
    } catch (...) {
    }
}

}  // namespace

DelegatingDataNetwork::DelegatingDataNetwork(ParadigmDescriptor* d, void* p) : DataNetwork(d, p), inner(nullptr) {}

DelegatingDataNetwork::~DelegatingDataNetwork() noexcept(false) {
    DataNetwork* dn = inner;
    inner = nullptr;
    if (!dn) return;
    // While another exception unwinds, discard swallows whatever the inner destructor throws, so
    // the process is not ended by a second exception.
    if (std::uncaught_exceptions() == 0) {
        delete dn;
    } else {
        discard(dn);
    }
}

DataNetwork& DelegatingDataNetwork::open() {
    // While closed every forwarded call throws here, GetProject and IsTypeSafe included, although
    // this object holds its own project.
    if (!inner) throw pym_exception("Missing data network");
    return *inner;
}

DataNetwork* DelegatingDataNetwork::choose(const std::string& systemname) {
    // Opening twice is refused before a backend network is made, so the open inner network is left
    // alone.
    if (inner) throw pym_exception("DataNetwork is already open");
    DataNetwork* dn = CreateBackendDataNetwork(systemname, descriptor, project);
    if (!dn)
        throw pym_exception("Cannot deduce Pym backend type from " + systemname + "\nAvailable backends: " +
                            BackendNames());
    return dn;
}

void DelegatingDataNetwork::CreateNew(const std::string& systemname, const std::string& metalocator,
                                      const Object& rootClass, int semantics) {
    DataNetwork* dn = choose(systemname);
    try {
        dn->CreateNew(systemname, metalocator, rootClass, semantics);
    } catch (...) {
        discard(dn);
        throw;
    }
    // Inner is set only after the backend's create succeeded, so a failed create leaves this
    // object closed and ready to try again.
    inner = dn;
}

void DelegatingDataNetwork::OpenExisting(const std::string& systemname, const std::string& metalocator,
                                         int semantics) {
    DataNetwork* dn = choose(systemname);
    try {
        dn->OpenExisting(systemname, metalocator, semantics);
    } catch (...) {
        discard(dn);
        throw;
    }
    inner = dn;
}

void DelegatingDataNetwork::closeWith(void (*op)(DataNetwork&, const std::string&), const std::string& name) {
    DataNetwork& dn = open();
    op(dn, name);  // on failure the inner network stays, as it was
    // Inner is cleared before the delete, so if the inner destructor throws, this object is
    // already closed and will not delete that network again.
    inner = nullptr;
    delete &dn;
}

void DelegatingDataNetwork::CloseWithUpdate() {
    closeWith([](DataNetwork& dn, const std::string&) { dn.CloseWithUpdate(); }, std::string());
}

void DelegatingDataNetwork::CloseNoUpdate() {
    closeWith([](DataNetwork& dn, const std::string&) { dn.CloseNoUpdate(); }, std::string());
}

void DelegatingDataNetwork::CloseAs(std::string systemname) {
    closeWith([](DataNetwork& dn, const std::string& n) { dn.CloseAs(n); }, systemname);
}

// Saving under a new name leaves the inner network open, unlike CloseAs.
void DelegatingDataNetwork::SaveAs(std::string systemname) { open().SaveAs(systemname); }
void DelegatingDataNetwork::CommitEditSequence() { open().CommitEditSequence(); }
void DelegatingDataNetwork::AbortEditSequence() { open().AbortEditSequence(); }
Object DelegatingDataNetwork::GetRootObject() { return open().GetRootObject(); }
void* DelegatingDataNetwork::GetProject() { return open().GetProject(); }
void DelegatingDataNetwork::AttachToStaticProject(void* p) { open().AttachToStaticProject(p); }
void DelegatingDataNetwork::DetachFromProject() { open().DetachFromProject(); }
Object DelegatingDataNetwork::ObjectById(std::int32_t id) { return open().ObjectById(id); }
bool DelegatingDataNetwork::IsTypeSafe() { return open().IsTypeSafe(); }

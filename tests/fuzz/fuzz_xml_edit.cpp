// Fuzz target: a crafted XML file opened by the XML backend and then edited by the program
// the input carries (fuzz_edit.h gives the layout), saved and reopened. As for fuzz_xml,
// the DTD is built in and the scratch folder is the working folder and the only PATH entry.
#include <cstdint>

#include "fuzz_edit.h"
#include "fuzz_support.h"
#include "pym/dom/dom_data_network.h"
#include "tests/support/test_paradigm.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::ConfineToScratchDir();
    Tp::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::EditBackend backend{
        "input.xml", "saved.xml",
        [] { return static_cast<DataNetwork*>(new DomDataNetwork(&Tp::descriptor, nullptr)); },
        [](DataNetwork* dn, const std::string& path) { dn->OpenExisting(path, "", 2); }};
    fuzz::RunEditInput(backend, data, size);
    return 0;
}

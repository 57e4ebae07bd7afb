// Fuzz target: an XML model opened by the XML backend against the shared test paradigm.
// The program carries Tp.dtd as a resource; the scratch folder is the working folder and
// the only PATH entry, so a DOCTYPE can reach no file outside it.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "pym/core/pym_exception.h"
#include "pym/dom/dom_data_network.h"
#include "tests/support/canonical_dump.h"
#include "tests/support/test_paradigm.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string& dir = fuzz::ScratchDir();
    if (::chdir(dir.c_str()) != 0) std::abort();
    ::setenv("PATH", dir.c_str(), 1);
    Tp::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::WriteInput("input.xml", data, size);
    auto* dn = new DomDataNetwork(&Tp::descriptor, nullptr);
    try {
        dn->OpenExisting(path, "", 2);
        (void)CanonicalDump(*dn);
        dn->CloseNoUpdate();
    } catch (const pym_exception&) {
    }
    try {
        delete dn;
    } catch (const pym_exception&) {
    }
    return 0;
}

// Fuzz target: an XML model opened by the XML backend against the shared test paradigm.
// The program carries Tp.dtd as a resource; the scratch folder is the working folder and
// the only PATH entry, so a DOCTYPE can reach no file outside it.
#include <cstdint>

#include "fuzz_open.h"
#include "fuzz_support.h"
#include "pym/dom/dom_data_network.h"
#include "tests/support/test_paradigm.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::ConfineToScratchDir();
    Tp::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::WriteInput("input.xml", data, size);
    fuzz::OpenAndDump(new DomDataNetwork(&Tp::descriptor, nullptr), path, "");
    return 0;
}

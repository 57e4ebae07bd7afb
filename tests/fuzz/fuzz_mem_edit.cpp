// Fuzz target: a crafted MEM file opened by the in-memory backend and then edited by the
// program the input carries (fuzz_edit.h gives the layout), saved and reopened.
#include <cstdint>

#include "fuzz_edit.h"
#include "pym/mem/static_data_network.h"
#include "tests/support/test_paradigm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::EditBackend backend{
        "input.mem", "saved.mem", [] { return static_cast<DataNetwork*>(new StaticDataNetwork(&Tp::descriptor)); },
        [](DataNetwork* dn, const std::string& path) { dn->OpenExisting(path, "Tp", 2); }};
    fuzz::RunEditInput(backend, data, size);
    return 0;
}

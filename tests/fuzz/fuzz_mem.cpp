// Fuzz target: a MEM file opened by the in-memory backend against the shared test
// paradigm, then read back whole through the canonical dump. Refusals are pym_exceptions.
#include <cstdint>
#include <memory>

#include "fuzz_open.h"
#include "fuzz_support.h"
#include "pym/mem/static_data_network.h"
#include "tests/support/test_paradigm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::WriteInput("input.mem", data, size);
    fuzz::OpenAndDump(new StaticDataNetwork(&Tp::descriptor), path, "Tp");
    return 0;
}

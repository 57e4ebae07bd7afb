// Fuzz target: a MEM file opened by the in-memory backend against the shared test
// paradigm, then read back whole through the canonical dump. Refusals are pym_exceptions.
#include <cstdint>
#include <memory>

#include "fuzz_support.h"
#include "pym/core/pym_exception.h"
#include "pym/mem/static_data_network.h"
#include "tests/support/canonical_dump.h"
#include "tests/support/test_paradigm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::WriteInput("input.mem", data, size);
    auto* dn = new StaticDataNetwork(&Tp::descriptor);
    try {
        dn->OpenExisting(path, "Tp", 2);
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

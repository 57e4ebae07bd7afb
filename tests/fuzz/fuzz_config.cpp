// Fuzz target: the Backplane configuration file read by the ORB start-up, and the object
// names it then builds from the address.
#include <cstdint>

#include "fuzz_support.h"
#include "pym/corba/corba_startup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::WriteInput(PymCORBA::kConfigFileName, data, size);
    if (!ReadBackplaneUrl(fuzz::ScratchDir())) __builtin_trap();
    if (PymCORBA::BackplaneUrl().size() > PymCORBA::kMaxConfigLine) __builtin_trap();
    (void)PymCORBA::BackplaneObjectName("Backplane");
    return 0;
}

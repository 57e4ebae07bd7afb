// Fuzz target of the round-trip tester (tests/roundtrip): the first two bytes choose the
// meta-model (one of 65536 random ones, each built once per process), the third the backend
// (bit 0: memory or XML), the rest is the program of edits, five bytes a step
// (rt::DecodeProgram). The model is saved and reopened in a fresh process, which is this
// program started again (LLVMFuzzerInitialize hands that call to rt::ReopenMain). A failure
// prints the program readably and aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/roundtrip/roundtrip.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (rt::IsReopenCall(*argc, *argv)) std::exit(rt::ReopenMain(*argc, *argv));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    rt::Case c;
    c.metaSeed = 1000000 + (std::uint64_t{data[0]} << 8 | data[1]);
    c.backend = (data[2] & 1) ? rt::Backend::Xml : rt::Backend::Memory;
    // Long inputs make long programs: 80 steps at most.
    c.program = rt::DecodeProgram(data + 3, std::min<std::size_t>(size - 3, 5 * 80));
    rt::Outcome o = rt::Run(c);
    if (!o.ok) {
        rt::Shrunk s{c.program, o, 0};
        std::fputs(rt::Report(c, s).c_str(), stderr);
        std::abort();
    }
    return 0;
}

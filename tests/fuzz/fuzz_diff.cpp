// Fuzz target of the differential tester (tests/diff): the input is a program of edits run
// against several backends at once, their models compared after every step. The first byte
// chooses: bit 0 the backends (memory and XML, or memory, XML and the tool), bit 1 class handles
// that outlive createChild (Suite::keepClassHandles), bit 2 stepping over the faults known
// today (Suite::skipKnownFaults); the rest is the program, five bytes a step
// (difftest::DecodeProgram). A failure prints the program readably and aborts.
// ZARN_DIFF_SUITE=mx or =three in the environment pins the backends whatever bit 0 says.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/diff/diff_runner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static difftest::Suite mx = difftest::MemXmlSuite();
#ifdef DIFF_WITH_QEL
    static difftest::Suite three = difftest::ThreeWaySuite();
    static const char* pinned = std::getenv("ZARN_DIFF_SUITE");
    bool threeWay = pinned ? std::string(pinned) == "three" : (data[0] & 1) != 0;
    difftest::Suite& suite = threeWay ? three : mx;
#else
    difftest::Suite& suite = mx;
#endif
    suite.keepClassHandles = data[0] & 2;
    suite.skipKnownFaults = data[0] & 4;
    // Long inputs make long programs: 200 steps at most, as the seeded replay runs.
    difftest::Program program = difftest::DecodeProgram(data + 1, std::min<std::size_t>(size - 1, 5 * 200), suite.ops);
    difftest::Outcome o = difftest::Run(suite, program);
    if (!o.ok) {
        difftest::Shrunk s{program, o, 0};
        std::fputs(difftest::Report(suite, 0, s).c_str(), stderr);
        std::abort();
    }
    return 0;
}

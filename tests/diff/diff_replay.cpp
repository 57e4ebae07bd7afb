// The seeded replay of the differential tester: runs the programs of a range of seeds (or a
// list of seeds, or one program given as text) against a set of backends, shrinks every
// failing program and prints the shortest one found. Exit code 0 when every program passed.
//
//   diff_replay --suite mx --first 1 --count 500 --steps 200      memory and XML
//   diff_replay --suite three --seeds 3,17,40                     memory, XML and the tool
//   diff_replay --suite mx --program 'create:1,2,3,4 move:5,6,7,8' one program (as printed)
//   options: --timeout S (per program, default 60), --no-shrink, --keep-going (go on after
//   the first failure; every failure is reported), --distinct (with --keep-going: report a
//   kind of failure once), --quiet, --keep-class-handles (createChild gets class handles that
//   outlive the call, to look past a backend that keeps the caller's handle), --skip-known
//   (leave out steps that run into the faults diff_runner.cpp lists as known), --any-text
//   (refusals must agree, their texts need not), --stored-edits (the seeds' programs with
//   edits no file can hold among their steps: GenerateStoredEditsProgram), --programs nests
//   (the seeds give nest programs: copies inside copies, links out of them, link objects
//   joining an object to itself).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/diff/diff_runner.h"
#include "tests/support/seed_list.h"

using namespace difftest;

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: diff_replay [--suite mx|three] [--first N --count N | --seeds a,b,c | --program TEXT]\n"
                 "                   [--steps N] [--timeout S] [--no-shrink] [--keep-going] [--distinct] [--quiet]\n"
                 "                   [--keep-class-handles] [--skip-known] [--any-text] [--stored-edits]\n"
                 "                   [--programs plain|nests]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string suiteName = "mx", seeds, programText, programs = "plain";
    std::uint64_t first = 1, count = 20;
    std::size_t steps = 200;
    unsigned timeout = 60;
    bool shrink = true, keepGoing = false, distinct = false, quiet = false, keepHandles = false, skipKnown = false, anyText = false;
    bool storedEdits = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
            return argv[++i];
        };
        try {
            if (a == "--suite") suiteName = value();
            else if (a == "--first") first = std::stoull(value());
            else if (a == "--count") count = std::stoull(value());
            else if (a == "--seeds") seeds = value();
            else if (a == "--program") programText = value();
            else if (a == "--steps") steps = std::stoul(value());
            else if (a == "--timeout") timeout = static_cast<unsigned>(std::stoul(value()));
            else if (a == "--no-shrink") shrink = false;
            else if (a == "--keep-going") keepGoing = true;
            else if (a == "--distinct") distinct = keepGoing = true;
            else if (a == "--quiet") quiet = true;
            else if (a == "--keep-class-handles") keepHandles = true;
            else if (a == "--skip-known") skipKnown = true;
            else if (a == "--any-text") anyText = true;
            else if (a == "--stored-edits") storedEdits = true;
            else if (a == "--programs") programs = value();
            else return Usage();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return Usage();
        }
    }
    Suite suite;
    if (suiteName == "mx") {
        suite = MemXmlSuite();
#ifdef DIFF_WITH_QEL
    } else if (suiteName == "three") {
        suite = ThreeWaySuite();
#endif
    } else {
        std::fprintf(stderr, "unknown suite %s\n", suiteName.c_str());
        return Usage();
    }
    suite.keepClassHandles = keepHandles;
    suite.skipKnownFaults = skipKnown;
    suite.compareTexts = !anyText;
    suite.initialize();

    struct Job {
        std::uint64_t seed;
        Program program;
    };
    std::vector<Job> jobs;
    if (!programText.empty()) {
        try {
            jobs.push_back({0, ParseProgram(programText)});
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 2;
        }
    } else {
        std::vector<std::uint64_t> list = seeds.empty() ? std::vector<std::uint64_t>{} : testprog::SeedList(seeds);
        if (seeds.empty())
            for (std::uint64_t s = first; s < first + count; ++s) list.push_back(s);
        if (programs != "plain" && programs != "nests") {
            std::fprintf(stderr, "unknown programs %s\n", programs.c_str());
            return Usage();
        }
        if (storedEdits && programs == "nests") {
            std::fprintf(stderr, "--stored-edits and --programs nests do not go together\n");
            return Usage();
        }
        for (std::uint64_t s : list)
            jobs.push_back({s, storedEdits          ? GenerateStoredEditsProgram(s, steps, suite.ops)
                               : programs == "nests" ? GenerateNestProgram(s, steps, suite.ops)
                                                     : GenerateProgram(s, steps, suite.ops)});
    }

    const auto start = std::chrono::steady_clock::now();
    std::size_t failed = 0, stepsRun = 0;
    std::set<std::string> kinds;
    for (const Job& job : jobs) {
        Outcome o = RunForked(suite, job.program, timeout);
        stepsRun += o.trace.size();
        if (o.ok) continue;
        ++failed;
        bool seen = !kinds.insert(o.kind).second;
        if (distinct && seen) {
            if (!quiet) std::printf("seed %llu: %s (already reported)\n", static_cast<unsigned long long>(job.seed), o.kind.c_str());
        } else if (shrink) {
            std::fputs(Report(suite, job.seed, Shrink(suite, job.program, o, timeout)).c_str(), stdout);
        } else {
            Shrunk s{job.program, o, 0};
            std::fputs(Report(suite, job.seed, s).c_str(), stdout);
        }
        std::fflush(stdout);
        if (!keepGoing) break;
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Steps run: a failing program stops at its failure (shrinking not counted).
    std::printf("%s: %zu programs of %zu steps, %zu failed, %zu kinds of failure, %zu steps run, %.1f s\n",
                suite.name.c_str(), jobs.size(), programText.empty() ? steps : jobs[0].program.size(), failed,
                kinds.size(), stepsRun, secs);
    return failed ? 1 : 0;
}

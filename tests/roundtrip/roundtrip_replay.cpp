// The seeded replay of the round-trip tester: for each seed a random meta-model and a random
// program of edits over it, run in memory and in XML; every model saved, reopened in a fresh
// process (this program, started again) and compared. A failing program is shrunk and printed
// with a line that replays it. Exit code 0 when every program passed.
//
//   roundtrip_replay --seeds 1-500                    both backends, 60 steps each
//   roundtrip_replay --backend xml --seeds 3,17 --steps 120
//   roundtrip_replay --backend memory --meta 7 --program 'create:1,2,3,4 end:128,5,0,3'
//   options: --timeout S (per program, default 60), --no-shrink, --keep-going (go on after the
//   first failure), --distinct (report a kind of failure once), --with-known (run the steps the
//   known-faults table leaves out; --with-known-row N: those of row N only), --quiet,
//   --describe (print each seed's meta-model), --trace (print each program's steps as they ran),
//   --stored-edits (the seeds' programs with edits no file can hold among their steps),
//   --programs nests (each seed gives a nest program over the meta-model of seed | kNestMeta:
//   copies inside copies, links out of them, steps made again on the model in a fresh process)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/roundtrip/roundtrip.h"
#include "tests/support/seed_list.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: roundtrip_replay [--backend memory|xml|both] [--seeds a-b,c | --meta N --program TEXT]\n"
                 "                        [--steps N] [--timeout S] [--no-shrink] [--keep-going] [--distinct]\n"
                 "                        [--with-known | --with-known-row N] [--quiet] [--describe] [--trace]\n"
                 "                        [--stored-edits] [--programs plain|nests]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (rt::IsReopenCall(argc, argv)) return rt::ReopenMain(argc, argv);
    std::string backends = "both", seeds = "1-20", programText, programs = "plain";
    std::uint64_t meta = 0;
    std::size_t steps = 60;
    unsigned timeout = 60;
    int knownRow = -1;
    bool shrink = true, keepGoing = false, distinct = false, withKnown = false, quiet = false, describe = false, trace = false;
    bool storedEdits = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
            return argv[++i];
        };
        try {
            if (a == "--backend") backends = value();
            else if (a == "--seeds") seeds = value();
            else if (a == "--meta") meta = std::stoull(value());
            else if (a == "--program") programText = value();
            else if (a == "--steps") steps = std::stoul(value());
            else if (a == "--timeout") timeout = static_cast<unsigned>(std::stoul(value()));
            else if (a == "--no-shrink") shrink = false;
            else if (a == "--keep-going") keepGoing = true;
            else if (a == "--distinct") distinct = keepGoing = true;
            else if (a == "--with-known") withKnown = true;
            else if (a == "--with-known-row") knownRow = std::stoi(value());
            else if (a == "--quiet") quiet = true;
            else if (a == "--describe") describe = true;
            else if (a == "--trace") trace = true;
            else if (a == "--stored-edits") storedEdits = true;
            else if (a == "--programs") programs = value();
            else return Usage();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return Usage();
        }
    }
    std::vector<rt::Backend> which;
    if (backends == "memory" || backends == "both") which.push_back(rt::Backend::Memory);
    if (backends == "xml" || backends == "both") which.push_back(rt::Backend::Xml);
    if (which.empty()) return Usage();

    std::vector<rt::Case> cases;
    if (!programText.empty()) {
        rt::Program p;
        try {
            p = rt::ParseProgram(programText);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 2;
        }
        for (rt::Backend b : which) cases.push_back({b, meta, p, !withKnown, knownRow});
    } else {
        if (programs != "plain" && programs != "nests") return Usage();
        const bool nests = programs == "nests";
        for (std::uint64_t s : testprog::SeedList(seeds))
            for (rt::Backend b : which)
                cases.push_back({b, nests ? s | rt::kNestMeta : s,
                                 storedEdits ? rt::GenerateStoredEditsProgram(s, steps)
                                 : nests     ? rt::GenerateNestProgram(s, steps)
                                             : rt::GenerateProgram(s, steps),
                                 !withKnown, knownRow});
    }

    const auto start = std::chrono::steady_clock::now();
    std::size_t failed = 0, checks = 0, refusals = 0, skipped = 0, ran = 0;
    std::set<std::string> kinds;
    for (const rt::Case& c : cases) {
        if (describe) std::fputs(rt::DescribeMeta(rt::GenerateMeta(c.metaSeed)).c_str(), stdout);
        rt::Outcome o = rt::RunForked(c, timeout);
        ++ran;
        checks += o.checks;
        refusals += o.refusals;
        skipped += o.skippedKnown;
        if (trace)
            for (const std::string& t : o.trace) std::printf("  %s\n", t.c_str());
        if (o.ok) continue;
        ++failed;
        const std::string kind = std::string(rt::BackendName(c.backend)) + ": " + o.kind;
        bool seen = !kinds.insert(kind).second;
        if (distinct && seen) {
            if (!quiet)
                std::printf("meta seed %llu, %s: %s (already reported)\n", static_cast<unsigned long long>(c.metaSeed),
                            rt::BackendName(c.backend), o.kind.c_str());
        } else {
            rt::Shrunk s = shrink ? rt::Shrink(c, o, timeout) : rt::Shrunk{c.program, o, 0};
            std::fputs(rt::Report(c, s).c_str(), stdout);
        }
        std::fflush(stdout);
        if (!keepGoing) break;
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("roundtrip: %zu programs (%s), %zu failed, %zu kinds of failure, %zu round trips compared, "
                "%zu refusals checked, %zu steps left out as known faults, %.1f s\n",
                ran, backends.c_str(), failed, kinds.size(), checks, refusals, skipped, secs);
    return failed ? 1 : 0;
}

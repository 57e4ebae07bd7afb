// The one line per measurement that bench/run_all.sh gathers into its table, the resident
// memory of the process around one operation, and the helpers every benchmark in bench/
// shares for honest baselines (buffers already touched, a fresh process for cold figures).
//   ROW <tab> operation <tab> size <tab> value <tab> baseline <tab> unit <tab> peak MB
#pragma once

#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace bench {

inline double StatusMB(const char* field);

// The resident memory when the last ResetPeak() ran.
inline double& PeakStartMB() {
    static double mb = 0;
    return mb;
}

// Starts a new high-water mark of resident memory (Linux: clear_refs 5 resets VmHWM to the
// current size), so that the next PeakMB() covers only what ran in between.
inline void ResetPeak() {
    PeakStartMB() = StatusMB("VmRSS:");
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

inline double StatusMB(const char* field) {
    double mb = 0;
    const std::size_t len = std::strlen(field);
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, field, len) == 0) {
                long long kb = 0;
                std::sscanf(line + len, "%lld", &kb);
                mb = static_cast<double>(kb) / 1024.0;
                break;
            }
        std::fclose(f);
    }
    return mb;
}

// What the high-water mark of resident memory rose since the last ResetPeak(), in MB: the
// memory the operation in between needed on top of what the process already held.
inline double PeakMB() { return StatusMB("VmHWM:") - PeakStartMB(); }

// `value` and `baseline` in seconds unless `unit` says otherwise; baseline 0 means none.
inline void Row(const char* operation, long long size, double value, double baseline, double peakMB,
                const char* unit = "s") {
    std::printf("ROW\t%s\t%lld\t%.6f\t%.6f\t%s\t%.1f\n", operation, size, value, baseline, unit, peakMB);
    std::fflush(stdout);
}

// A buffer of `n` bytes whose pages have all been written once: a baseline that reads or
// builds into it measures the work, not the page faults of fresh memory (about 15 us a page).
// Filled with a byte other than 0: the compiler may turn a fresh allocation filled with zeros
// into calloc, which leaves fresh pages untouched.
inline std::string TouchedBuffer(std::size_t n) { return std::string(n, '\x5a'); }

// Page faults this process has taken so far (minor ones: a page first touched, or one of
// the page cache mapped in). Printed beside a pair of timings, they show whether the two
// sides ran in the same memory state.
inline long MinorFaults() {
    struct rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// From here on glibc keeps what is freed for the next allocation instead of handing it back
// to the system (no trimming of the heap's top; blocks up to 32 MB from the heap, not from
// mmap): the second of two passes then runs on pages the first touched, whichever side of a
// pair allocates how. Called once, before the warm pairs, it changes both sides alike; the
// cold figures run in fresh processes that never call it. (Other allocators ignore it.)
inline void KeepFreedMemory() {
    ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TOP_PAD, 16 << 20);
}

// The median of some seconds (0 for none).
inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Times several sides of one comparison (a row, its floor, a peer) in this process: one
// untimed pass of each first (it leaves each side's memory touched and its files in the
// page cache), then `rounds` rounds of all of them, each round starting one side later than
// the one before, so that no side always runs on what the same other side left. Each side is
// a call returning its own seconds (it may set up and tear down around the part it times).
// The seconds of every round, side by side.
inline std::vector<std::vector<double>> Rotated(int rounds, const std::vector<std::function<double()>>& sides) {
    std::vector<std::vector<double>> times(sides.size());
    for (const auto& side : sides) side();
    for (int r = 0; r < rounds; ++r)
        for (std::size_t i = 0; i < sides.size(); ++i) {
            const std::size_t k = (static_cast<std::size_t>(r) + i) % sides.size();
            times[k].push_back(sides[k]());
        }
    return times;
}

// A row and its floor, rotated as above: the medians of each side, and every round.
struct PairTimes {
    double row = 0, floor = 0;
    std::vector<double> rows, floors;
};
inline PairTimes Paired(int rounds, const std::function<double()>& row, const std::function<double()>& floor) {
    auto times = Rotated(rounds, {row, floor});
    PairTimes t;
    t.rows = times[0];
    t.floors = times[1];
    t.row = Median(t.rows);
    t.floor = Median(t.floors);
    return t;
}

// The rounds of a pair as a line of the program's own output, each round's ratio.
inline void PrintRounds(const char* what, long long size, const PairTimes& t) {
    std::printf("%-34s %9lld  rounds (row/floor):", what, size);
    for (std::size_t i = 0; i < t.rows.size() && i < t.floors.size(); ++i)
        std::printf(" %.4f/%.4f=%.2fx", t.rows[i], t.floors[i], t.floors[i] > 0 ? t.rows[i] / t.floors[i] : 0.0);
    std::printf("\n");
    std::fflush(stdout);
}

// Runs this program again with `args` in a fresh process (its rows go to the same output)
// and waits for it: a cold figure is one taken where no earlier work has touched the heap.
// posix_spawn, not fork: after a fork every page of this process would be copy-on-write,
// and the warm figures taken next would pay a fault per page again. BENCH_FRESH_WRAP, when
// set, is a command (words split at blanks) the fresh process runs under, a profiler say:
//   BENCH_FRESH_WRAP="valgrind --tool=massif" bench_translate 10000
inline bool RunFresh(const std::vector<std::string>& args) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::vector<std::string> words;
    if (const char* wrap = std::getenv("BENCH_FRESH_WRAP")) {
        std::istringstream in(wrap);
        for (std::string w; in >> w;) words.push_back(w);
    }
    std::error_code ec;
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec) return false;
    words.push_back(exe);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace bench

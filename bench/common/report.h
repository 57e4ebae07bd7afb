// The one line per measurement that bench/run_all.sh gathers into its table, the resident
// memory of the process around one operation, and the helpers every benchmark in bench/
// shares for honest baselines (buffers already touched, a fresh process for cold figures).
//   ROW <tab> operation <tab> size <tab> value <tab> baseline <tab> unit <tab> peak MB
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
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

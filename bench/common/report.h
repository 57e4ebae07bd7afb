// The one line per measurement that bench/run_all.sh gathers into its table, and the peak
// resident memory of the process around one operation. Used by every benchmark in bench/.
//   ROW <tab> operation <tab> size <tab> value <tab> baseline <tab> unit <tab> peak MB
#pragma once

#include <cstdio>
#include <cstring>

namespace bench {

// Starts a new high-water mark of resident memory (Linux: clear_refs 5 resets VmHWM to the
// current size), so that the next PeakMB() covers only what ran in between.
inline void ResetPeak() {
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// The high-water mark of resident memory since the last ResetPeak(), in MB.
inline double PeakMB() {
    double mb = 0;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "VmHWM:", 6) == 0) {
                long long kb = 0;
                std::sscanf(line + 6, "%lld", &kb);
                mb = static_cast<double>(kb) / 1024.0;
                break;
            }
        std::fclose(f);
    }
    return mb;
}

// `value` and `baseline` in seconds unless `unit` says otherwise; baseline 0 means none.
inline void Row(const char* operation, long long size, double value, double baseline, double peakMB,
                const char* unit = "s") {
    std::printf("ROW\t%s\t%lld\t%.6f\t%.6f\t%s\t%.1f\n", operation, size, value, baseline, unit, peakMB);
    std::fflush(stdout);
}

}  // namespace bench

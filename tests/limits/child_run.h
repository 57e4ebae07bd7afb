// Runs a piece of reading in a forked child under a memory ceiling and an alarm, so that a
// reader that would spend unbounded memory or time shows as a failed test, not a dead test
// program. Used by the limits tests.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <string>

namespace limits_test {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizer = true;
#else
constexpr bool kSanitizer = false;
#endif
#else
constexpr bool kSanitizer = false;
#endif

// AddressSanitizer reserves terabytes of address space for its shadow and keeps freed
// memory in quarantine (256 MB by default), so under it the address-space ceiling cannot
// be set; the child's peak resident size is held to the same ceiling plus this allowance.
constexpr std::size_t kSanitizerAllowance = std::size_t{768} << 20;

struct ChildRun {
    bool exited = false;    // ended by itself (else killed by `signal`)
    int status = 0;         // its exit status: 0 when the body returned
    int signal = 0;
    std::string outcome;    // what the body returned, or the text of an escaped exception
    long startKb = 0;       // the child's resident size when it started
    long peakKb = 0;        // the child's peak resident size
    std::size_t ceilingBytes = 0;  // the address-space ceiling set (0 under the sanitizer)

    // The child's peak resident growth in bytes.
    std::size_t grownBytes() const { return peakKb > startKb ? static_cast<std::size_t>(peakKb - startKb) * 1024 : 0; }
    std::string describe() const {
        std::string s = exited ? "exit " + std::to_string(status) : "killed by signal " + std::to_string(signal);
        return s + ", peak " + std::to_string(peakKb / 1024) + " MB from " + std::to_string(startKb / 1024) +
               " MB, outcome: " + outcome.substr(0, 400);
    }
};

inline long statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
    return 0;
}

// Runs `body` in a child whose address space may grow by at most `headroom` bytes beyond
// what it holds at the fork, for at most `seconds`. The body's returned text comes back as
// the outcome; an exception that escapes it gives "(escaped) " and its text, exit 3.
inline ChildRun RunInChild(std::size_t headroom, unsigned seconds, const std::function<std::string()>& body) {
    ChildRun run;
    std::fflush(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) {
        run.outcome = "pipe failed";
        return run;
    }
    const long vmKb = statusKb("VmSize:");
    if (!kSanitizer) run.ceilingBytes = static_cast<std::size_t>(vmKb) * 1024 + headroom;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::alarm(seconds);
        if (!kSanitizer) {
            rlimit lim{run.ceilingBytes, run.ceilingBytes};
            ::setrlimit(RLIMIT_AS, &lim);
        }
        const long childStartKb = statusKb("VmRSS:");
        std::string out;
        int code = 0;
        try {
            out = body();
        } catch (const std::exception& e) {
            out = std::string("(escaped) ") + e.what();
            code = 3;
        } catch (...) {
            out = "(escaped) a non-standard exception";
            code = 3;
        }
        // The child's own resident sizes lead the outcome: its start (what the fork shares
        // with the test process counts only once touched) and its high-water mark.
        out = std::to_string(childStartKb) + " " + std::to_string(statusKb("VmHWM:")) + "\n" + out;
        std::size_t done = 0;
        while (done < out.size()) {
            ssize_t w = ::write(fds[1], out.data() + done, out.size() - done);
            if (w <= 0) break;
            done += static_cast<std::size_t>(w);
        }
        ::_exit(code);
    }
    ::close(fds[1]);
    char buf[4096];
    for (;;) {
        ssize_t r = ::read(fds[0], buf, sizeof buf);
        if (r <= 0) break;
        run.outcome.append(buf, static_cast<std::size_t>(r));
    }
    ::close(fds[0]);
    int st = 0;
    rusage ru{};
    if (pid > 0 && ::wait4(pid, &st, 0, &ru) == pid) {
        run.exited = WIFEXITED(st);
        run.status = run.exited ? WEXITSTATUS(st) : 0;
        run.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
        run.peakKb = ru.ru_maxrss;
    }
    const std::size_t eol = run.outcome.find('\n');
    if (eol != std::string::npos) {
        long a = 0, b = 0;
        if (std::sscanf(run.outcome.c_str(), "%ld %ld", &a, &b) == 2) {
            run.startKb = a;
            run.peakKb = b;
        }
        run.outcome.erase(0, eol + 1);
    }
    return run;
}

// Whether the child stayed within the memory given: under the sanitizer by its peak
// resident growth, elsewhere the ceiling itself was in force.
inline bool WithinMemory(const ChildRun& run, std::size_t headroom) {
    return !kSanitizer || run.grownBytes() <= headroom + kSanitizerAllowance;
}

}  // namespace limits_test

// Running glyn2vantor as a child process against the test Backplane, for the end-to-end
// and Backplane fault tests: the run, its output and status, the log, and the binding of
// the test process itself. Needs GLYN2VANTOR_PATH and ZARN_PARADIGM_DIR from the build.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/backplane/test_backplane.h"
#include "tests/translator/sample_document.h"

namespace translator_run {

namespace fs = std::filesystem;

inline std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct RunResult {
    int status = -1;    // exit status; -1 when it did not exit normally
    bool hung = false;  // killed at the bound
    int signal = 0;     // the signal that ended it, if any
    std::string out, err;
};

// A running glyn2vantor in `work`, its output in .stdout and .stderr there; finish()
// waits for it within a bound that only catches a hang.
class TranslatorRun {
public:
    TranslatorRun(const fs::path& work, const std::vector<std::string>& args) : work_(work) {
        fs::create_directories(work);
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(work.c_str()) != 0) _exit(126);
            int o = open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int e = open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(o, 1);
            dup2(e, 2);
            std::vector<char*> argv{const_cast<char*>(GLYN2VANTOR_PATH)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(GLYN2VANTOR_PATH, argv.data());
            _exit(127);
        }
    }
    TranslatorRun(const TranslatorRun&) = delete;
    TranslatorRun& operator=(const TranslatorRun&) = delete;
    ~TranslatorRun() {
        if (pid_ > 0 && !done_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

    RunResult finish(int boundSeconds = 120) {
        RunResult r;
        int st = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
        while (waitpid(pid_, &st, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &st, 0);
                r.hung = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        done_ = true;
        if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
        if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
        r.out = readFile(work_ / ".stdout");
        r.err = readFile(work_ / ".stderr");
        return r;
    }

private:
    fs::path work_;
    pid_t pid_ = -1;
    bool done_ = false;
};

// Runs glyn2vantor to its end and leaves no output files behind in `work`.
inline RunResult runTranslator(const fs::path& work, const std::vector<std::string>& args) {
    RunResult r = TranslatorRun(work, args).finish(60);
    fs::remove(work / ".stdout");
    fs::remove(work / ".stderr");
    return r;
}

// The log's lines without their time stamps.
inline std::vector<std::string> logLines(const fs::path& log) {
    std::vector<std::string> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find("] ");
        out.push_back(at == std::string::npos ? line : line.substr(at + 2));
    }
    return out;
}

inline std::string paradigmFile(const char* name) { return std::string(ZARN_PARADIGM_DIR) + "/" + name; }

// This process binds both paradigms too, to build documents and to read published ones.
// It binds once, to a Backplane of its own that lives as long as the process; the
// translators' Backplanes serve the same descriptions, so the meta-models' numbers agree.
inline void bindThisProcess() {
    static std::unique_ptr<TestBackplane> meta;
    if (meta) return;
    TestBackplane::Options o;
    o.paradigmFiles = {paradigmFile("glyn.paradigm"), paradigmFile("vantor.paradigm")};
    meta = std::make_unique<TestBackplane>(o);
    setenv("ZARN_CONFIG_FILE_PATH", meta->folder().c_str(), 1);
    sample::BindBoth();
}

}  // namespace translator_run

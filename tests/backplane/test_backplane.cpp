/*
 * Runs the test Backplane server as a child process in its own temporary folder and reads back the
 * files it leaves there. The constructor turns Options into command-line flags and spawns the
 * server with stderr sent to server.err and stdout discarded. It then polls every 10 ms, for up to
 * 20 s, until backplane_server_url.config appears; the first line of that file becomes the
 * address. The query methods only read files in the folder, so they see whatever the server has
 * written by the time they run. stop sends SIGTERM, waits up to 3 s, then sends SIGKILL, and the
 * destructor stops the server before removing the folder.
 */
#include "tests/backplane/test_backplane.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/backplane/document_cdr.h"

extern char** environ;

namespace {

std::string MakeTempFolder(const char* prefix) {
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
    // mkdtemp replaces the six trailing X characters in place, so the pattern is copied into a
    // writable, NUL-terminated buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("cannot create a temporary folder");
    return buf.data();
}

std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

TempFolder::TempFolder() : path_(MakeTempFolder("zarn_test_")) {}

TempFolder::~TempFolder() {
    std::error_code ec;
    // The error_code overload reports a failed removal in ec instead of throwing from the
    // destructor.
    std::filesystem::remove_all(path_, ec);
}

TestBackplane::TestBackplane(const Options& o) : folder_(MakeTempFolder("zarn_backplane_")) {
    std::vector<std::string> args{TEST_BACKPLANE_SERVER_PATH, "--dir", folder_, "--feed", o.feed, "--sink", o.sink};
    for (const auto& p : o.paradigmFiles) args.insert(args.end(), {"--paradigm", p});
    for (const auto& n : o.notifications) args.insert(args.end(), {"--notify", n});
    if (!o.scriptFile.empty()) args.insert(args.end(), {"--script", o.scriptFile});
    if (o.wrongBackplane) args.push_back("--wrong-backplane");
    if (o.oneRoleAssociations) args.push_back("--one-role-associations");
    if (o.refusePublish) args.push_back("--refuse-publish");
    if (!o.publishFault.empty()) {
        args.push_back("--publish-fault");
        args.push_back(o.publishFault);
    }
    args.insert(args.end(), o.extraArguments.begin(), o.extraArguments.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay unchanged until posix_spawn has
    // returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string err = folder_ + "/server.err";
    // server.err is truncated at each start, so the text quoted on an early exit comes from this
    // run only.
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // With pid_ at -1, stop() returns at once.
        pid_ = -1;
        throw std::runtime_error("cannot start " + std::string(argv[0]));
    }
    const std::string cfg = folder_ + "/backplane_server_url.config";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(cfg)) {
            address_ = ReadFirstLine(cfg);
            return;
        }
        int status = 0;
        // If the server exits before writing its configuration, it is reaped here and its stderr
        // text becomes the exception message.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            std::ifstream in(err);
            std::stringstream text;
            text << in.rdbuf();
            throw std::runtime_error("test Backplane server ended: " + text.str());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The server is stopped here because a destructor never runs for a constructor that throws.
    stop();
    throw std::runtime_error("test Backplane server did not write its configuration file");
}

TestBackplane::~TestBackplane() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

void TestBackplane::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int status = 0;
    // waitpid returns 0 while the child still runs; any other result, a reaped exit or an error,
    // ends the wait.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
}

void TestBackplane::putDocument(std::int32_t id, const ZARN::Document& doc) const {
    test_backplane::WriteDocumentFile(folder_ + "/document_" + std::to_string(id) + ".cdr", doc);
}

std::vector<std::string> TestBackplane::requests() const {
    std::ifstream in(folder_ + "/requests.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

int TestBackplane::countRequests(const std::string& labelPrefix, const std::string& operation) const {
    int n = 0;
    for (const std::string& line : requests()) {
        // The operation is the text after the last space and the label is everything before it.
        // For "Sink:Out publish", the prefix "Sink" matches with operation "publish" or "".
        std::size_t space = line.rfind(' ');
        if (space == std::string::npos) continue;
        // The size check stops a prefix from matching across the space into the operation.
        if (line.compare(0, labelPrefix.size(), labelPrefix) != 0 || labelPrefix.size() > space) continue;
        if (!operation.empty() && line.substr(space + 1) != operation) continue;
        ++n;
    }
    return n;
}

int TestBackplane::publishedCount() const {
    std::string line = ReadFirstLine(folder_ + "/published_count");
    // A missing or empty published_count reads as 0.
    return line.empty() ? 0 : std::atoi(line.c_str());
}

bool TestBackplane::waitForPublished(int n, int timeoutMs) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // A timeoutMs of 0 still checks the count once before giving up.
    while (publishedCount() < n) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

ZARN::Document* TestBackplane::published(int n) const {
    return test_backplane::ReadDocumentFile(folder_ + "/published_" + std::to_string(n) + ".cdr");
}

std::string TestBackplane::publishedSummary(int n) const {
    std::ifstream in(folder_ + "/published_" + std::to_string(n) + ".txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

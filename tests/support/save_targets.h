// Saves meeting a user's files as they are: a symlink, a hard-linked file, a read-only file,
// another user's file, a read-only folder, a full disk, a save killed midway; and closes
// that must not write. Shared by the save-target tests of the in-memory, XML and tool
// backends, each with its own table of outcomes and error texts.
//
// Every save runs in a forked child: as user 65534 when the tests run as root (the
// permission cases mean nothing to root), with RLIMIT_FSIZE for the full disk (SIGXFSZ
// ignored, so writes fail with EFBIG) and for the killed save (SIGXFSZ left to kill it).
#pragma once

#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "pym/core/data_network.h"
#include "pym/core/delegating_data_network.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace savetest {

namespace fs = std::filesystem;

// What a backend's test gives the harness.
struct Backend {
    std::string ext;          // "mem", "xml", "zug"
    std::string metalocator;  // for CreateNew
    ParadigmDescriptor* descriptor;
    const Object* rootClass;
    // Adds objects enough to make the file several kilobytes larger than a fresh one.
    std::function<void(const Object& root)> edit;
    // Opens `path` in the backend's own network with semantics 2, edits, CloseWithUpdate.
    std::function<void(const std::string& path)> editAndSave;
    // Creates a small model at `path` in the backend's own network and writes it.
    std::function<void(const std::string& path)> makeOld;
};

enum class Target {
    kSymlink,          // x -> real (relative), saved through x
    kSymlinkChain,     // x -> sub/link -> ../real (two hops, one through a folder)
    kHardLink,         // x and twin are one file
    kReadOnlyFile,     // x has mode 0444
    kOthersFile,       // x belongs to root, mode 0644 (needs root to set up)
    kReadOnlyFolder,   // ro/x, writable, in a folder of mode 0555
    kFullDisk,         // the file size limit is the old file's size
    kFullDiskInPlace,  // the same, in a read-only folder (written in place)
    kKilled,           // the size limit kills the save midway (SIGXFSZ)
};
enum class Outcome { kSaved, kRaised, kKilled };

struct Row {
    const char* name;
    Target target;
    Outcome outcome;
    // The text raised; "{path}" stands for the path saved, "{dir}" for its folder.
    std::string message;
};
inline void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

inline std::string ReadBytes(const fs::path& p) { return testfiles::ReadFile(p); }

inline void WriteBytes(const fs::path& p, const std::string& bytes, mode_t mode) {
    { std::ofstream(p, std::ios::binary) << bytes; }
    ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

// How a child ended: it returned, raised `raised`, or died of `signal`.
struct ChildEnd {
    bool returned = false;
    std::string raised;
    int signal = 0;
};
inline void PrintTo(const ChildEnd& e, std::ostream* os) {
    if (e.signal) *os << "killed by signal " << e.signal;
    else if (e.returned) *os << "returned";
    else *os << "raised \"" << e.raised << "\"";
}

struct ChildSetup {
    bool dropPrivileges = false;
    rlim_t sizeLimit = RLIM_INFINITY;
    bool sizeSignalKills = false;
};

constexpr uid_t kUser = 65534;  // nobody
inline bool RunningAsRoot() { return ::geteuid() == 0; }
inline uid_t ChildUid() { return RunningAsRoot() ? kUser : ::geteuid(); }
inline gid_t ChildGid() { return RunningAsRoot() ? kUser : ::getegid(); }

// Runs `body` in a forked child; what it raised comes back through a pipe. The child
// leaves with _exit, so no exit-time teardown of the parent's state runs twice.
inline ChildEnd RunInChild(const std::function<void()>& body, const ChildSetup& setup) {
    int fds[2];
    if (::pipe(fds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string report;
        auto say = [&](const std::string& s) {
            const char* p = s.data();
            std::size_t n = s.size();
            while (n > 0) {
                ssize_t w = ::write(fds[1], p, n);
                if (w <= 0) break;
                p += w;
                n -= static_cast<std::size_t>(w);
            }
        };
        rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::signal(SIGXFSZ, setup.sizeSignalKills ? SIG_DFL : SIG_IGN);
        if (setup.dropPrivileges && RunningAsRoot()) {
            gid_t g = kUser;
            if (::setgroups(1, &g) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0) {
                say("Xcannot drop privileges");
                ::_exit(3);
            }
        }
        if (setup.sizeLimit != RLIM_INFINITY) {
            rlimit lim{setup.sizeLimit, setup.sizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &lim);
        }
        try {
            body();
            report = "R";
        } catch (const std::exception& e) {
            report = std::string("E") + e.what();
        } catch (...) {
            report = "E(an exception of no known type)";
        }
        say(report);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ChildEnd end;
    if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
    } else if (!got.empty() && got[0] == 'R') {
        end.returned = true;
    } else if (!got.empty() && got[0] == 'E') {
        end.raised = got.substr(1);
    } else {
        end.raised = "(child ended with status " + std::to_string(status) + ": " + got + ")";
    }
    return end;
}

// One name in a folder as it stands: a file's bytes, mode and inode, or a link's text.
struct Entry {
    char kind = '?';  // 'f' file, 'l' link, 'd' folder
    std::string bytes;  // a file's contents, a link's target
    mode_t mode = 0;
    ino_t inode = 0;
    uid_t owner = 0;
    bool operator==(const Entry& o) const {
        return kind == o.kind && bytes == o.bytes && (kind == 'l' || mode == o.mode);
    }
};
inline void PrintTo(const Entry& e, std::ostream* os) {
    *os << e.kind << " mode " << std::oct << e.mode << std::dec << ", " << e.bytes.size() << " bytes";
    if (e.kind == 'l') *os << " -> " << e.bytes;
}
using Names = std::map<std::string, Entry>;

inline Names Snapshot(const fs::path& dir) {
    Names names;
    for (const auto& item : fs::recursive_directory_iterator(dir)) {
        struct stat st {};
        if (::lstat(item.path().c_str(), &st) != 0) continue;
        Entry e;
        e.mode = st.st_mode & 07777;
        e.inode = st.st_ino;
        e.owner = st.st_uid;
        if (S_ISLNK(st.st_mode)) {
            e.kind = 'l';
            e.bytes = fs::read_symlink(item.path()).string();
        } else if (S_ISDIR(st.st_mode)) {
            e.kind = 'd';
        } else {
            e.kind = 'f';
            e.bytes = ReadBytes(item.path());
        }
        names[item.path().lexically_relative(dir).string()] = e;
    }
    return names;
}

inline std::string Fill(std::string text, const std::string& path) {
    auto put = [&](const std::string& key, const std::string& value) {
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    };
    put("{path}", path);
    put("{dir}", fs::path(path).parent_path().string());
    return text;
}

// Sets up the row's target, saves through it in a child, and compares what the call did
// and every name of the folder afterwards with what the row expects.
inline void RunRow(const Backend& b, const Row& row) {
    if (row.target == Target::kOthersFile && !RunningAsRoot()) GTEST_SKIP() << "needs root to set up";
    TempDir top;
    ASSERT_EQ(::chmod(top.path().c_str(), 0711), 0);
    const std::string x = "x." + b.ext;

    // The old file and what a plain save of the same edit writes.
    b.makeOld(top.file("old." + b.ext));
    const std::string oldBytes = ReadBytes(top / ("old." + b.ext));
    ASSERT_FALSE(oldBytes.empty());
    fs::create_directory(top / "plain");
    WriteBytes(top / "plain" / x, oldBytes, 0644);
    ChildEnd plain = RunInChild([&] { b.editAndSave((top / "plain" / x).string()); }, {});
    ASSERT_TRUE(plain.returned) << ::testing::PrintToString(plain);
    const std::string newBytes = ReadBytes(top / "plain" / x);
    ASSERT_GT(newBytes.size(), oldBytes.size() + 1024) << "the edit must make the file grow";

    const fs::path dir = top / "row";
    fs::create_directory(dir);
    Names expected;
    auto file = [](const std::string& bytes, mode_t mode) {
        Entry e;
        e.kind = 'f';
        e.bytes = bytes;
        e.mode = mode;
        return e;
    };
    const bool saved = row.outcome == Outcome::kSaved;
    const std::string& after = saved ? newBytes : oldBytes;
    fs::path saveAt = dir / x;
    ChildSetup setup;
    setup.dropPrivileges = true;
    switch (row.target) {
        case Target::kSymlink:
            WriteBytes(dir / ("real." + b.ext), oldBytes, 0640);
            fs::create_symlink("real." + b.ext, dir / x);
            expected["real." + b.ext] = file(after, 0640);
            expected[x] = Entry{'l', "real." + b.ext};
            break;
        case Target::kSymlinkChain:
            fs::create_directory(dir / "sub");
            ::chmod((dir / "sub").c_str(), 0755);
            WriteBytes(dir / ("real." + b.ext), oldBytes, 0600);
            fs::create_symlink("../real." + b.ext, dir / "sub" / "link");
            fs::create_symlink("sub/link", dir / x);
            expected["real." + b.ext] = file(after, 0600);
            expected["sub"] = Entry{'d', "", 0755};
            expected["sub/link"] = Entry{'l', "../real." + b.ext};
            expected[x] = Entry{'l', "sub/link"};
            break;
        case Target::kHardLink:
            WriteBytes(dir / x, oldBytes, 0664);
            fs::create_hard_link(dir / x, dir / ("twin." + b.ext));
            expected[x] = file(after, 0664);
            expected["twin." + b.ext] = file(after, 0664);
            break;
        case Target::kReadOnlyFile:
            WriteBytes(dir / x, oldBytes, 0444);
            expected[x] = file(after, 0444);
            break;
        case Target::kOthersFile:
            WriteBytes(dir / x, oldBytes, 0644);
            expected[x] = file(after, 0644);
            break;
        case Target::kReadOnlyFolder:
        case Target::kFullDiskInPlace:
            fs::create_directory(dir / "ro");
            saveAt = dir / "ro" / x;
            WriteBytes(saveAt, oldBytes, 0644);
            expected["ro"] = Entry{'d', "", 0555};
            expected["ro/" + x] = file(after, 0644);
            break;
        case Target::kFullDisk:
        case Target::kKilled:
            WriteBytes(dir / x, oldBytes, 0644);
            expected[x] = file(after, 0644);
            break;
    }
    if (row.target == Target::kFullDisk || row.target == Target::kFullDiskInPlace || row.target == Target::kKilled)
        setup.sizeLimit = oldBytes.size();
    setup.sizeSignalKills = row.target == Target::kKilled;
    // The child's user owns the folder and what is in it, but for another user's file.
    if (RunningAsRoot()) {
        for (const auto& item : fs::recursive_directory_iterator(dir)) {
            if (row.target == Target::kOthersFile && item.path() == dir / x) continue;
            ASSERT_EQ(::lchown(item.path().c_str(), ChildUid(), ChildGid()), 0) << item.path();
        }
        ASSERT_EQ(::chown(dir.c_str(), ChildUid(), ChildGid()), 0);
    }
    if (fs::exists(dir / "ro")) {
        ASSERT_EQ(::chmod((dir / "ro").c_str(), 0555), 0);
    }

    ChildEnd end = RunInChild([&] { b.editAndSave(saveAt.string()); }, setup);
    Names names = Snapshot(dir);
    if (fs::exists(dir / "ro")) ::chmod((dir / "ro").c_str(), 0755);

    switch (row.outcome) {
        case Outcome::kSaved: EXPECT_TRUE(end.returned) << ::testing::PrintToString(end); break;
        case Outcome::kRaised:
            EXPECT_FALSE(end.returned);
            EXPECT_EQ(end.signal, 0);
            EXPECT_EQ(end.raised, Fill(row.message, saveAt.string()));
            break;
        case Outcome::kKilled: {
            EXPECT_EQ(end.signal, SIGXFSZ) << ::testing::PrintToString(end);
            // The save's own temporary file stays, named for what it is and holding the
            // start of the new contents; the file itself is untouched.
            std::string stray;
            for (const auto& [name, e] : names)
                if (name.rfind("." + x + ".saving-", 0) == 0 && name.size() == x.size() + 15) stray = name;
            ASSERT_FALSE(stray.empty()) << "no temporary file left beside " << x;
            EXPECT_EQ(names[stray].kind, 'f');
            EXPECT_EQ(names[stray].bytes.size(), oldBytes.size());
            EXPECT_EQ(newBytes.compare(0, names[stray].bytes.size(), names[stray].bytes), 0)
                << "the temporary file holds the start of the new contents";
            names.erase(stray);
            break;
        }
    }
    EXPECT_EQ(names, expected);
    if (row.target == Target::kHardLink) {
        EXPECT_EQ(names[x].inode, names["twin." + b.ext].inode) << "the two names are still one file";
    }
    // The file keeps its owner.
    const std::string savedName = saveAt.lexically_relative(dir).string();
    if (names.count(savedName)) {
        EXPECT_EQ(names[savedName].owner, row.target == Target::kOthersFile ? 0u : ChildUid());
    }
}

// CloseNoUpdate through the delegating network: a file opened with any semantics and
// edited is byte-identical afterwards, a new one never appears; also once the delegating
// network is gone.
struct CloseCase {
    const char* name;
    int semantics;
    bool existing;
};
inline void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

inline void RunCloseNoUpdate(const Backend& b, const CloseCase& c) {
    TempDir dir;
    const std::string path = dir.file("x." + b.ext);
    std::string before;
    if (c.existing) {
        b.makeOld(path);
        before = ReadBytes(path);
        ASSERT_FALSE(before.empty());
    }
    {
        DelegatingDataNetwork dn(b.descriptor);
        if (c.existing) dn.OpenExisting(path, b.metalocator, c.semantics);
        else dn.CreateNew(path, b.metalocator, *b.rootClass, c.semantics);
        b.edit(dn.GetRootObject());
        dn.CloseNoUpdate();
        EXPECT_EQ(dn.Inner(), nullptr);
        if (c.existing) EXPECT_EQ(ReadBytes(path), before);
        else EXPECT_FALSE(fs::exists(path));
    }
    std::map<std::string, std::string> names, expected;
    for (const auto& e : fs::directory_iterator(dir.path())) names[e.path().filename().string()] = ReadBytes(e.path());
    if (c.existing) expected["x." + b.ext] = before;
    EXPECT_EQ(names, expected);
}

// Every backend meets the same save targets; only the texts of a refused open and of a
// failed write are its own.
inline std::vector<Row> Rows(const char* refused, const char* writeFailed) {
    return {Row{"Symlink", Target::kSymlink, Outcome::kSaved, ""},
            Row{"SymlinkChain", Target::kSymlinkChain, Outcome::kSaved, ""},
            Row{"HardLink", Target::kHardLink, Outcome::kSaved, ""},
            Row{"ReadOnlyFile", Target::kReadOnlyFile, Outcome::kRaised, refused},
            Row{"OthersFile", Target::kOthersFile, Outcome::kRaised, refused},
            Row{"ReadOnlyFolder", Target::kReadOnlyFolder, Outcome::kSaved, ""},
            Row{"FullDisk", Target::kFullDisk, Outcome::kRaised, writeFailed},
            Row{"FullDiskInPlace", Target::kFullDiskInPlace, Outcome::kRaised, writeFailed},
            Row{"Killed", Target::kKilled, Outcome::kKilled, ""}};
}
inline std::string RowName(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

inline const std::vector<CloseCase>& CloseCases() {
    static const std::vector<CloseCase> cases = {
        {"Existing0", 0, true}, {"Existing1", 1, true}, {"Existing2", 2, true},
        {"New0", 0, false},     {"New1", 1, false},     {"New2", 2, false},
    };
    return cases;
}
inline std::string CloseCaseName(const ::testing::TestParamInfo<CloseCase>& info) { return info.param.name; }

}  // namespace savetest

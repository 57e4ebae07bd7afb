#include "platform/posix/file_replacement.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

using posix_platform::FileReplacement;
using Step = FileReplacement::Step;
namespace fs = std::filesystem;

std::string Read(const std::string& path) { return testfiles::ReadFile(path); }

void Put(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::set<std::string> Entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Sets the umask for one test and puts the old one back.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskScope() { ::umask(old_); }

private:
    mode_t old_;
};

enum class Before { kNothing, kFile, kDirectory, kMissingFolder };
enum class Act { kCommit, kBreakWrite, kLeave };
enum class After { kNew, kOld, kAbsent, kDirectory };

struct Case {
    const char* name;
    Before before;
    mode_t oldMode;  // of the old file
    mode_t umask;
    Act act;
    Step step;  // the failure expected, kNone for none
    int error;
    After after;
    mode_t mode;  // of the target afterwards, when it is a file
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReplacementCase : public ::testing::TestWithParam<Case> {};

TEST_P(ReplacementCase, LeavesTargetAndFolderAsExpected) {
    const Case& c = GetParam();
    TempDir dir;
    UmaskScope mask(c.umask);
    fs::path folder = c.before == Before::kMissingFolder ? dir / "missing" : dir.path();
    std::string target = (folder / "model.dat").string();
    if (c.before == Before::kFile) Put(target, "old", c.oldMode);
    if (c.before == Before::kDirectory) fs::create_directory(target);

    {
        FileReplacement file(target);
        if (c.before != Before::kMissingFolder) {
            ASSERT_TRUE(file.ok());
        }
        if (c.act == Act::kBreakWrite) {
            // A descriptor open for reading only, in the replacement's place: its writes fail.
            int readOnly = ::open("/dev/null", O_RDONLY);
            ASSERT_GE(readOnly, 0);
            ASSERT_GE(::dup2(readOnly, file.fd()), 0);
            ::close(readOnly);
        }
        bool wrote = file.Write("new", 3);
        EXPECT_EQ(wrote, c.step == Step::kNone || c.step == Step::kRename);
        if (c.act != Act::kLeave) {
            EXPECT_EQ(file.Commit(), c.step == Step::kNone);
        }
        EXPECT_EQ(file.failedStep(), c.step);
        if (c.step != Step::kNone) {
            EXPECT_EQ(file.error(), c.error);
            EXPECT_FALSE(file.Commit()) << "a failed replacement stays failed";
            // The error of a failed save tells that the file it replaced is as it was.
            EXPECT_EQ(file.FailureNote(), c.before == Before::kFile ? "; the old file was kept" : "");
        }
    }

    switch (c.after) {
        case After::kNew:
            EXPECT_EQ(Read(target), "new");
            EXPECT_EQ(ModeOf(target), c.mode);
            break;
        case After::kOld:
            EXPECT_EQ(Read(target), "old");
            EXPECT_EQ(ModeOf(target), c.mode);
            break;
        case After::kAbsent: EXPECT_FALSE(fs::exists(target)); break;
        case After::kDirectory: EXPECT_TRUE(fs::is_directory(target)); break;
    }
    // No temporary file stays behind, whatever happened.
    if (c.before == Before::kMissingFolder) {
        EXPECT_FALSE(fs::exists(folder));
    } else {
        std::set<std::string> expected;
        if (c.after != After::kAbsent) expected.insert("model.dat");
        EXPECT_EQ(Entries(folder), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    FileReplacement, ReplacementCase,
    ::testing::Values(
        Case{"ReplacingKeepsTheOldMode", Before::kFile, 0640, 022, Act::kCommit, Step::kNone, 0, After::kNew, 0640},
        Case{"ReplacingKeepsExecutableBits", Before::kFile, 0751, 077, Act::kCommit, Step::kNone, 0, After::kNew,
             0751},
        Case{"NewFileWithUmask022", Before::kNothing, 0, 022, Act::kCommit, Step::kNone, 0, After::kNew, 0644},
        Case{"NewFileWithUmask077", Before::kNothing, 0, 077, Act::kCommit, Step::kNone, 0, After::kNew, 0600},
        Case{"NewFileWithUmask0", Before::kNothing, 0, 0, Act::kCommit, Step::kNone, 0, After::kNew, 0666},
        Case{"FailedWriteKeepsTheOldFile", Before::kFile, 0640, 022, Act::kBreakWrite, Step::kWrite, EBADF,
             After::kOld, 0640},
        Case{"FailedWriteCreatesNothing", Before::kNothing, 0, 022, Act::kBreakWrite, Step::kWrite, EBADF,
             After::kAbsent, 0},
        Case{"FailedRenameKeepsWhatWasThere", Before::kDirectory, 0, 022, Act::kCommit, Step::kRename, EISDIR,
             After::kDirectory, 0},
        Case{"UncommittedKeepsTheOldFile", Before::kFile, 0604, 022, Act::kLeave, Step::kNone, 0, After::kOld,
             0604},
        Case{"UncommittedCreatesNothing", Before::kNothing, 0, 022, Act::kLeave, Step::kNone, 0, After::kAbsent,
             0},
        Case{"MissingFolderFailsAtCreation", Before::kMissingFolder, 0, 022, Act::kCommit, Step::kCreate, ENOENT,
             After::kAbsent, 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(FileReplacement, WorksOnAPrivateFileBesideTheTargetUntilCommitted) {
    TempDir dir;
    std::string target = dir.file("model.dat");
    Put(target, "old", 0644);
    FileReplacement file(target);
    ASSERT_TRUE(file.ok());
    fs::path temp = file.temporaryPath();
    EXPECT_EQ(temp.parent_path(), dir.path());
    // Hidden, and named for what it is should a killed save leave it behind.
    EXPECT_EQ(temp.filename().string().rfind(".model.dat.saving-", 0), 0u) << temp;
    EXPECT_EQ(temp.filename().string().size(), std::string(".model.dat.saving-XXXXXX").size()) << temp;
    EXPECT_EQ(temp.string().find("XXXXXX"), std::string::npos) << temp;
    EXPECT_TRUE(fs::is_regular_file(temp));
    // Programs the writer starts do not inherit the descriptor.
    EXPECT_NE(::fcntl(file.fd(), F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_TRUE(file.Write("new", 3));
    EXPECT_EQ(Read(target), "old");
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(file.fd(), -1);
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(Read(target), "new");
    EXPECT_FALSE(file.Write("more", 4)) << "nothing goes into a committed file";
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(Read(target), "new");
}

TEST(FileReplacement, TwoWritersOfOneFileDoNotShareATemporaryFile) {
    TempDir dir;
    std::string target = dir.file("project.zug");
    FileReplacement first(target), second(target);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    EXPECT_NE(first.temporaryPath(), second.temporaryPath());
    ASSERT_TRUE(first.Write("first", 5));
    ASSERT_TRUE(second.Write("second", 6));
    ASSERT_TRUE(second.Commit());
    ASSERT_TRUE(first.Commit());
    EXPECT_EQ(Read(target), "first");
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"project.zug"});
}

TEST(FileReplacement, WritesEveryPieceWhole) {
    TempDir dir;
    std::string target = dir.file("big.dat");
    std::string expected;
    {
        FileReplacement file(target);
        for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(3) << 20, std::size_t(70000)}) {
            std::string piece(size, static_cast<char>('a' + expected.size() % 26));
            ASSERT_TRUE(file.Write(piece.data(), piece.size()));
            expected += piece;
        }
        ASSERT_TRUE(file.Commit());
    }
    EXPECT_EQ(Read(target), expected);
}

}  // namespace

namespace {

struct Link {
    const char* name;
    const char* to;
};

// A path that is a link: the file it leads to is replaced beside itself, and every link
// stays as it was.
struct LinkCase {
    const char* name;
    std::vector<Link> links;  // made in order, relative to the folder
    const char* saved;        // the path saved through
    const char* file;         // the file that gets the contents, or nullptr when none may
    bool oldFile;             // whether that file exists beforehand (with "old", mode 0640)
    Step step;
    int error;
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkTarget : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkTarget, ReplacesTheFileTheLinksLeadTo) {
    const LinkCase& c = GetParam();
    TempDir dir;
    fs::create_directory(dir / "other");
    if (c.file && c.oldFile) Put(dir.file(c.file), "old", 0640);
    for (const Link& l : c.links) {
        std::string to = l.to;
        if (to.rfind("ABS/", 0) == 0) to = dir.file(to.substr(4));
        fs::create_symlink(to, dir / l.name);
    }
    {
        FileReplacement file(dir.file(c.saved));
        EXPECT_EQ(file.failedStep(), c.step);
        if (c.step == Step::kNone) {
            EXPECT_FALSE(file.inPlace());
            EXPECT_EQ(fs::path(file.resolved()).lexically_normal(), fs::path(dir.file(c.file)).lexically_normal());
            EXPECT_EQ(fs::canonical(fs::path(file.temporaryPath()).parent_path()),
                      fs::canonical(fs::path(dir.file(c.file)).parent_path()))
                << "the temporary file is made beside the file, not beside the link";
            ASSERT_TRUE(file.Write("new", 3));
            ASSERT_TRUE(file.Commit());
        } else {
            EXPECT_EQ(file.error(), c.error);
        }
    }
    for (const Link& l : c.links) EXPECT_TRUE(fs::is_symlink(dir / l.name)) << l.name;
    if (c.file && c.step == Step::kNone) {
        EXPECT_EQ(Read(dir.file(c.file)), "new");
        mode_t mask = ::umask(0);
        ::umask(mask);
        EXPECT_EQ(ModeOf(dir.file(c.file)), c.oldFile ? 0640u : (0666u & ~mask));
    }
    // Every link, the file, and nothing else.
    std::set<std::string> top{"other"}, inOther;
    auto add = [&](const fs::path& name) {
        (name.parent_path() == "other" ? inOther : top).insert(name.filename().string());
    };
    for (const Link& l : c.links) add(l.name);
    if (c.file && (c.oldFile || c.step == Step::kNone)) add(c.file);
    EXPECT_EQ(Entries(dir.path()), top);
    EXPECT_EQ(Entries(dir / "other"), inOther);
}

INSTANTIATE_TEST_SUITE_P(
    FileReplacement, LinkTarget,
    ::testing::Values(
        LinkCase{"Relative", {{"x", "real"}}, "x", "real", true, Step::kNone, 0},
        LinkCase{"IntoAnotherFolder", {{"x", "other/real"}}, "x", "other/real", true, Step::kNone, 0},
        LinkCase{"Absolute", {{"x", "ABS/other/real"}}, "x", "other/real", true, Step::kNone, 0},
        LinkCase{"Chain", {{"other/hop", "../real"}, {"x", "other/hop"}}, "x", "real", true, Step::kNone, 0},
        LinkCase{"DanglingMakesTheFile", {{"x", "other/new"}}, "x", "other/new", false, Step::kNone, 0},
        LinkCase{"LoopIsRefused", {{"x", "y"}, {"y", "x"}}, "x", nullptr, false, Step::kOpen, ELOOP}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// A file with another name is written in place: both names keep one file, and nothing
// touches it before the commit.
TEST(FileReplacement, HardLinkedFileIsWrittenInPlaceAtCommit) {
    TempDir dir;
    std::string target = dir.file("model.dat"), twin = dir.file("twin.dat");
    for (const std::string& contents : {std::string("a much longer new text"), std::string("short")}) {
        Put(target, "the old contents", 0604);
        fs::remove(twin);
        fs::create_hard_link(target, twin);
        {
            FileReplacement file(target);
            ASSERT_TRUE(file.ok());
            EXPECT_TRUE(file.inPlace());
            EXPECT_EQ(file.temporaryPath(), "");
            ASSERT_TRUE(file.Write(contents.data(), contents.size()));
            EXPECT_EQ(Read(target), "the old contents") << "nothing is written before the commit";
            ASSERT_TRUE(file.Commit());
            EXPECT_FALSE(file.Write("x", 1));
        }
        EXPECT_EQ(Read(target), contents);
        EXPECT_EQ(Read(twin), contents);
        EXPECT_EQ(fs::hard_link_count(target), 2u);
        EXPECT_EQ(ModeOf(target), 0604u);
        EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"model.dat", "twin.dat"}));
    }
    {
        FileReplacement file(target);
        ASSERT_TRUE(file.Write("never", 5));
    }
    EXPECT_EQ(Read(twin), "short") << "an uncommitted in-place replacement changes nothing";
}

// A pipe (like a device) is written to, not replaced by a file of the same name.
TEST(FileReplacement, APipeIsWrittenToAndStaysAPipe) {
    TempDir dir;
    std::string pipe = dir.file("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    {
        FileReplacement noReader(pipe);
        EXPECT_EQ(noReader.failedStep(), Step::kOpen) << "nobody reads it";
        EXPECT_EQ(noReader.error(), ENXIO);
    }
    int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    {
        FileReplacement file(pipe);
        ASSERT_TRUE(file.ok()) << std::strerror(file.error());
        EXPECT_TRUE(file.inPlace());
        ASSERT_TRUE(file.Write("new", 3));
        ASSERT_TRUE(file.Commit());
    }
    char buf[8] = {};
    EXPECT_EQ(::read(reader, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "new");
    ::close(reader);
    struct stat st {};
    ASSERT_EQ(::lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"pipe"});
}

// The temporary file's name is cut to fit where the file's own name is long.
TEST(FileReplacement, ALongNameStillGetsATemporaryFile) {
    TempDir dir;
    for (bool existing : {false, true}) {
        std::string target = dir.file(std::string(250, 'm'));
        if (existing) Put(target, "old", 0644);
        FileReplacement file(target);
        ASSERT_TRUE(file.ok()) << std::strerror(file.error());
        EXPECT_FALSE(file.inPlace());
        EXPECT_LE(fs::path(file.temporaryPath()).filename().string().size(), 255u);
        ASSERT_TRUE(file.Write("new", 3));
        ASSERT_TRUE(file.Commit());
        EXPECT_EQ(Read(target), "new");
        EXPECT_EQ(Entries(dir.path()), std::set<std::string>{std::string(250, 'm')});
    }
}

// Run by root, a save keeps another user's file his: the new file is given his owner.
TEST(FileReplacement, KeepsTheOwnerOfAnotherUsersFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    TempDir dir;
    std::string target = dir.file("theirs.dat");
    Put(target, "old", 02750);
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(target.c_str(), 02750), 0);
    {
        FileReplacement file(target);
        ASSERT_TRUE(file.ok());
        EXPECT_FALSE(file.inPlace());
        ASSERT_TRUE(file.Write("new", 3));
        ASSERT_TRUE(file.Commit());
    }
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 02750u) << "set-id bits survive the change of owner";
    EXPECT_EQ(Read(target), "new");
}

}  // namespace

namespace {

// The steps of one save, as the replacement reports them to a test.
std::vector<std::string>* recorded = nullptr;
void Record(const char* step) {
    if (recorded) recorded->push_back(step);
}

struct StepsScope {
    explicit StepsScope(std::vector<std::string>& into) {
        recorded = &into;
        posix_platform::SetSaveStepHook(Record);
    }
    ~StepsScope() {
        posix_platform::SetSaveStepHook(nullptr);
        recorded = nullptr;
    }
};

// Runs `body` in a forked child, as user nobody when the tests run as root, and returns
// what it wrote to the descriptor it is given, or "(failed)" where it did not end with 0.
std::string InChild(const std::function<void(int out)>& body, bool asNobody) {
    int fds[2];
    if (::pipe(fds) != 0) return "(no pipe)";
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (asNobody && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        body(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? got : "(failed)";
}

void Say(int out, const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        ssize_t w = ::write(out, text.data() + at, text.size() - at);
        if (w <= 0) return;
        at += static_cast<std::size_t>(w);
    }
}

std::string Joined(const std::vector<std::string>& steps) {
    std::string out;
    for (const std::string& s : steps) out += (out.empty() ? "" : ", ") + s;
    return out;
}

// The order of the steps is what makes a save safe to kill: the data synced before it gets
// its name, the name synced into the folder before the save reports it done, and on the
// in-place path the complete copy synced under its name before the file is touched.
struct StepsCase {
    const char* name;
    enum { kPlain, kNew, kHardLink, kReadOnlyFolder } target;
    std::size_t size;  // of the new contents; the old file holds 100 bytes
    const char* steps;
};
void PrintTo(const StepsCase& c, std::ostream* os) { *os << c.name; }

class SaveSteps : public ::testing::TestWithParam<StepsCase> {};

TEST_P(SaveSteps, ComeInTheOrderThatSurvivesACrash) {
    const StepsCase& c = GetParam();
    TempDir dir;
    fs::path folder = dir.path();
    if (c.target == StepsCase::kReadOnlyFolder) {
        ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);  // for nobody, when run as root
        folder = dir / "ro";
        fs::create_directory(folder);
    }
    const std::string target = (folder / "model.dat").string();
    if (c.target != StepsCase::kNew) Put(target, std::string(100, 'o'), 0666);
    if (c.target == StepsCase::kHardLink) fs::create_hard_link(target, dir / "twin.dat");
    if (c.target == StepsCase::kReadOnlyFolder) {
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    }
    const std::string contents(c.size, 'n');
    std::string got = InChild(
        [&](int out) {
            std::vector<std::string> steps;
            {
                StepsScope scope(steps);
                FileReplacement file(target);
                if (!file.Write(contents.data(), contents.size()) || !file.Commit()) steps.push_back("FAILED");
            }
            Say(out, Joined(steps));
        },
        c.target == StepsCase::kReadOnlyFolder);
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(got, c.steps);
    EXPECT_EQ(Read(target), contents);
    std::set<std::string> expected{"model.dat"};
    if (c.target == StepsCase::kHardLink) expected.insert("twin.dat");
    if (c.target == StepsCase::kReadOnlyFolder) expected = {"ro"};
    EXPECT_EQ(Entries(dir.path()), expected) << "nothing is left beside the file";
}

INSTANTIATE_TEST_SUITE_P(
    FileReplacement, SaveSteps,
    ::testing::Values(
        StepsCase{"ReplacingAFile", StepsCase::kPlain, 100, "create, write, sync, rename, sync folder"},
        StepsCase{"MakingAFile", StepsCase::kNew, 100, "create, write, sync, rename, sync folder"},
        // In place: the copy, then the file's start spoiled, the rest, and the start last,
        // each synced before the next.
        StepsCase{"InPlaceGrowing", StepsCase::kHardLink, 100 + (64 << 10),
                  "create, write, write, sync, rename, sync folder, write in place, sync, write in place, sync, "
                  "write in place, sync, remove, sync folder"},
        StepsCase{"InPlaceGrowingPastAPiece", StepsCase::kHardLink, 100 + (128 << 10),
                  "create, write, write, write, sync, rename, sync folder, write in place, sync, write in place, "
                  "write in place, sync, write in place, sync, remove, sync folder"},
        StepsCase{"InPlaceShrinking", StepsCase::kHardLink, 10,
                  "create, write, sync, rename, sync folder, write in place, sync, truncate, sync, write in place, "
                  "sync, remove, sync folder"},
        // Nothing can be made beside it (the one path where a crash leaves no copy), and
        // that is tried once.
        StepsCase{"InPlaceInAReadOnlyFolder", StepsCase::kReadOnlyFolder, 10,
                  "create, write in place, sync, truncate, sync, write in place, sync"}),
    [](const ::testing::TestParamInfo<StepsCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

void KillAtRename(const char* step) {
    if (std::strcmp(step, "rename") == 0) ::raise(SIGKILL);
}
void KillAtFirstWriteInPlace(const char* step) {
    if (std::strcmp(step, "write in place") == 0) ::raise(SIGKILL);
}

// In the child of StartSave: the step to stop at, and the pipes it says so and waits on.
const char* pauseAt = nullptr;
int pauseSkip = 0;
int pauseReady = -1, pauseGo = -1;
void WaitFor(int go) {
    char c;
    while (::read(go, &c, 1) < 0 && errno == EINTR) {
    }
}
void PauseAtStep(const char* step) {
    if (pauseAt && std::strcmp(step, pauseAt) == 0 && pauseSkip-- == 0) {
        pauseAt = nullptr;
        Say(pauseReady, "r");
        WaitFor(pauseGo);
    }
}

// Starts a save of `target` in a child and returns once it has written its temporary file
// (or, given `at`, once its commit has come to that step, the `nth` time); `finish`
// (written to) lets it go on. Returns the child's pid.
pid_t StartSave(const std::string& target, int& finish, const char* at = nullptr, int nth = 1,
                const std::string& contents = "child's") {
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) return -1;
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(go[1]);
        FileReplacement file(target);
        if (!file.Write(contents.data(), contents.size())) ::_exit(1);
        if (at) {
            pauseAt = at;
            pauseSkip = nth - 1;
            pauseReady = ready[1];
            pauseGo = go[0];
            posix_platform::SetSaveStepHook(PauseAtStep);
        } else {
            Say(ready[1], "r");
            WaitFor(go[0]);
        }
        ::_exit(file.Commit() ? 0 : 2);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char c = 0;
    while (::read(ready[0], &c, 1) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    finish = go[1];
    return c == 'r' ? pid : -1;
}

int Wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// What a save finds beside the file it saves, and whether it takes it away once it has
// completed.
struct StrayCase {
    const char* name;
    enum { kKilledSave, kKilledInPlaceCopy, kKilledInPlaceWrite, kRunningSave, kSaveAtItsRename, kFile } beside;
    const char* fileName;  // for kFile: a file of that name
    bool targetExists;
    bool removed;
};
void PrintTo(const StrayCase& c, std::ostream* os) { *os << c.name; }

class StrayFiles : public ::testing::TestWithParam<StrayCase> {};

TEST_P(StrayFiles, ALaterSaveRemovesOnlyTheTemporaryFilesNoLiveSaveHolds) {
    const StrayCase& c = GetParam();
    TempDir dir;
    const std::string target = dir.file("model.dat");
    if (c.targetExists) Put(target, "old", 0644);
    pid_t running = -1;
    int finish = -1;
    switch (c.beside) {
        case StrayCase::kKilledSave:
            EXPECT_EQ(InChild(
                          [&](int) {
                              FileReplacement file(target);
                              file.Write("killed", 6);
                              ::raise(SIGKILL);
                          },
                          false),
                      "(failed)");
            break;
        case StrayCase::kKilledInPlaceCopy:
            fs::create_hard_link(target, dir / "twin.dat");
            EXPECT_EQ(InChild(
                          [&](int) {
                              posix_platform::SetSaveStepHook(KillAtRename);
                              FileReplacement file(target);
                              file.Write("killed", 6);
                              file.Commit();
                          },
                          false),
                      "(failed)");
            break;
        case StrayCase::kKilledInPlaceWrite:
            // The file is still whole; the complete copy is kept beside it.
            fs::create_hard_link(target, dir / "twin.dat");
            EXPECT_EQ(InChild(
                          [&](int) {
                              posix_platform::SetSaveStepHook(KillAtFirstWriteInPlace);
                              FileReplacement file(target);
                              file.Write("killed", 6);
                              file.Commit();
                          },
                          false),
                      "(failed)");
            EXPECT_NE(posix_platform::KeptCopyOf(target), "");
            break;
        case StrayCase::kRunningSave:
            running = StartSave(target, finish);
            ASSERT_GT(running, 0);
            break;
        case StrayCase::kSaveAtItsRename:
            running = StartSave(target, finish, "rename");
            ASSERT_GT(running, 0);
            break;
        case StrayCase::kFile: Put(dir.file(c.fileName), "someone's", 0644); break;
    }
    std::set<std::string> before = Entries(dir.path());
    before.erase("model.dat");
    before.erase("twin.dat");
    ASSERT_EQ(before.size(), 1u) << "one file beside the target";
    const std::string stray = *before.begin();

    {
        FileReplacement file(target);
        ASSERT_TRUE(file.ok());
        ASSERT_TRUE(file.Write("new", 3));
        ASSERT_TRUE(file.Commit());
    }
    EXPECT_EQ(Read(target), "new");
    EXPECT_EQ(fs::exists(dir / stray), !c.removed) << stray;
    if (running > 0) {
        Say(finish, "g");
        ::close(finish);
        int status = Wait(running);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the running save still commits";
        EXPECT_EQ(Read(target), "child's");
        EXPECT_FALSE(fs::exists(dir / stray));
    }
}

INSTANTIATE_TEST_SUITE_P(
    FileReplacement, StrayFiles,
    ::testing::Values(
        StrayCase{"KilledSaveOfAFile", StrayCase::kKilledSave, nullptr, true, true},
        StrayCase{"KilledSaveOfANewFile", StrayCase::kKilledSave, nullptr, false, true},
        StrayCase{"CopyOfAKilledInPlaceSaveNotYetComplete", StrayCase::kKilledInPlaceCopy, nullptr, true, true},
        StrayCase{"CopyOfAKilledInPlaceSave", StrayCase::kKilledInPlaceWrite, nullptr, true, true},
        StrayCase{"RunningSave", StrayCase::kRunningSave, nullptr, true, false},
        StrayCase{"SaveAboutToRename", StrayCase::kSaveAtItsRename, nullptr, true, false},
        StrayCase{"KeptCompleteCopy", StrayCase::kFile, ".model.dat.saved-Ab12Cd", true, true},
        StrayCase{"KeptCompleteCopyOfAFileSinceRemoved", StrayCase::kFile, ".model.dat.saved-Ab12Cd", false, true},
        StrayCase{"AnotherFilesTemporary", StrayCase::kFile, ".other.dat.saving-Ab12Cd", true, false},
        StrayCase{"AnotherFilesCopy", StrayCase::kFile, ".other.dat.saved-Ab12Cd", true, false},
        StrayCase{"NotNamedAsATemporary", StrayCase::kFile, ".model.dat.saving-Ab12", true, false},
        StrayCase{"NotNamedAsACopy", StrayCase::kFile, ".model.dat.saved-Ab12Cde", true, false}),
    [](const ::testing::TestParamInfo<StrayCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

std::string* copyAtFirstWrite = nullptr;
std::string keptTarget;
void NoteCopyAtFirstWrite(const char* step) {
    if (std::strcmp(step, "write in place") == 0 && copyAtFirstWrite && copyAtFirstWrite->empty()) {
        std::string copy = posix_platform::KeptCopyOf(keptTarget);
        *copyAtFirstWrite = copy.empty() ? "(none)" : Read(copy);
    }
}

// Written in place, the file is touched only once a complete copy of the new contents is
// kept beside it, and the copy goes once the file holds them.
TEST(FileReplacement, InPlaceTheCompleteCopyIsBesideTheFileWhileItIsWritten) {
    TempDir dir;
    const std::string target = dir.file("model.dat");
    Put(target, "the old contents", 0640);
    fs::create_hard_link(target, dir / "twin.dat");
    fs::create_symlink("model.dat", dir / "link.dat");
    const std::string contents(200000, 'n');
    std::string seen;
    {
        copyAtFirstWrite = &seen;
        keptTarget = dir.file("link.dat");  // found through a link to the file as well
        posix_platform::SetSaveStepHook(NoteCopyAtFirstWrite);
        FileReplacement file(target);
        EXPECT_TRUE(file.copiesFirst());
        ASSERT_TRUE(file.Write(contents.data(), contents.size()));
        ASSERT_TRUE(file.Commit());
        posix_platform::SetSaveStepHook(nullptr);
        copyAtFirstWrite = nullptr;
    }
    EXPECT_TRUE(seen == contents) << "at the first write into the file the copy held " << seen.size() << " bytes";
    EXPECT_EQ(posix_platform::KeptCopyOf(target), "");
    EXPECT_EQ(posix_platform::KeptCopyNote(target), "");
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"link.dat", "model.dat", "twin.dat"}));
}

// A write in place that fails where the old contents cannot be put back leaves the file
// possibly damaged: the copy stays, an open's error can name it, and later saves keep it.
TEST(FileReplacement, InPlaceAFailureThatCannotPutTheOldContentsBackKeepsTheCopy) {
    TempDir dir;
    const std::string target = dir.file("model.dat");
    Put(target, "the old contents", 0640);
    fs::create_hard_link(target, dir / "twin.dat");
    {
        FileReplacement file(target);
        ASSERT_TRUE(file.copiesFirst());
        ASSERT_TRUE(file.Write("new", 3));
        // Open for reading only: every write into the file fails, putting back included.
        int readOnly = ::open("/dev/null", O_RDONLY);
        ASSERT_GE(readOnly, 0);
        ASSERT_GE(::dup2(readOnly, file.fd()), 0);
        ::close(readOnly);
        EXPECT_FALSE(file.Commit());
        EXPECT_EQ(file.failedStep(), Step::kWrite);
    }
    const std::string copy = posix_platform::KeptCopyOf(target);
    ASSERT_NE(copy, "");
    EXPECT_EQ(fs::path(copy).parent_path(), dir.path());
    EXPECT_EQ(fs::path(copy).filename().string().rfind(".model.dat.saved-", 0), 0u) << copy;
    EXPECT_EQ(Read(copy), "new");
    EXPECT_NE(posix_platform::KeptCopyNote(target).find("'" + copy + "'"), std::string::npos)
        << posix_platform::KeptCopyNote(target);
    // Until a save completes, the copy stays: a save that is not committed, and one killed
    // before it has written the file, leave it.
    {
        FileReplacement file(target);
        ASSERT_TRUE(file.Write("never", 5));
    }
    EXPECT_EQ(InChild(
                  [&](int) {
                      posix_platform::SetSaveStepHook(KillAtFirstWriteInPlace);
                      FileReplacement file(target);
                      file.Write("killed", 6);
                      file.Commit();
                  },
                  false),
              "(failed)");
    EXPECT_EQ(Read(copy), "new");
    EXPECT_EQ(Entries(dir.path()).size(), 4u) << "the file, its twin and the two saves' copies";
    EXPECT_NE(posix_platform::KeptCopyOf(target), "");
    // A save that completes leaves the file whole and newer than every copy: they go.
    {
        FileReplacement file(target);
        ASSERT_TRUE(file.Write("newer", 5));
        ASSERT_TRUE(file.Commit());
    }
    EXPECT_EQ(Read(target), "newer");
    EXPECT_EQ(posix_platform::KeptCopyOf(target), "");
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"model.dat", "twin.dat"}));
}

// Where the file's name is cut to make the names beside it, those names may be another
// file's too: a completed save leaves the copies there to the user.
TEST(FileReplacement, ALongNameKeepsTheCopiesBesideIt) {
    TempDir dir;
    const std::string name(250, 'm');
    const std::string copy = "." + name.substr(0, 240) + ".saved-Ab12Cd";
    Put(dir.file(copy), "another file's model", 0644);
    {
        FileReplacement file(dir.file(name));
        ASSERT_TRUE(file.Write("new", 3));
        ASSERT_TRUE(file.Commit());
    }
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{name, copy}));
}

}  // namespace

namespace {

// Whether the child has ended by now, without waiting for it.
bool Ended(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid || (::kill(pid, 0) != 0 && errno == ESRCH);
}

void Pause() { ::usleep(300 * 1000); }

// Two saves writing one file in place at once: the second waits until the first has
// written and synced the whole file, so the file ends as the second's contents, never as
// the first's written over part of the second's; the first's copy stays while it works.
TEST(FileReplacement, InPlaceASecondSaveWaitsForTheFirst) {
    TempDir dir;
    const std::string target = dir.file("model.dat");
    Put(target, std::string(100, 'o'), 0644);
    fs::create_hard_link(target, dir / "twin.dat");
    const std::string first(200, 'a'), second(300, 'b');
    int finish = -1;
    // Stopped with its complete copy named, before its first write into the file.
    pid_t running = StartSave(target, finish, "write in place", 1, first);
    ASSERT_GT(running, 0);
    ASSERT_NE(posix_platform::KeptCopyOf(target), "");
    std::fflush(nullptr);
    pid_t later = ::fork();
    if (later == 0) {
        FileReplacement file(target);
        ::_exit(file.Write(second.data(), second.size()) && file.Commit() ? 0 : 2);
    }
    ASSERT_GT(later, 0);
    Pause();
    EXPECT_EQ(Read(target), std::string(100, 'o')) << "the later save did not wait";
    EXPECT_NE(posix_platform::KeptCopyOf(target), "") << "the running save's copy was taken away";
    Say(finish, "g");
    ::close(finish);
    int status = Wait(running);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the running save still commits";
    status = Wait(later);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the later save commits after it";
    EXPECT_EQ(Read(target), second);
    EXPECT_EQ(Read(dir.file("twin.dat")), second);
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"model.dat", "twin.dat"}));
}

// Midway through a save in place the file opens as nothing (its start is spoiled) and a
// reader that holds a ReadingLock waits for the save: it reads the whole new contents.
TEST(FileReplacement, InPlaceAReaderWaitsForTheSaveAndReadsTheWholeFile) {
    TempDir dir;
    const std::string target = dir.file("model.dat");
    const std::string old(1000, 'o'), contents(3000, 'n');
    for (bool shorter : {false, true}) {
        SCOPED_TRACE(shorter ? "new contents shorter" : "new contents longer");
        Put(target, shorter ? contents + contents : old, 0644);
        fs::remove(dir / "twin.dat");
        fs::create_hard_link(target, dir / "twin.dat");
        int finish = -1;
        // The start spoiled and synced, the rest not yet written.
        pid_t running = StartSave(target, finish, "write in place", 2, contents);
        ASSERT_GT(running, 0);
        const std::string midway = Read(target);
        ASSERT_GE(midway.size(), 2u);
        EXPECT_EQ(midway.substr(0, 2), "\xff\xff") << "no reader can take the file for the old or the new one";
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::fflush(nullptr);
        pid_t reader = ::fork();
        if (reader == 0) {
            ::close(fds[0]);
            {
                posix_platform::ReadingLock hold(target);
                Say(fds[1], Read(target));
            }
            ::_exit(0);
        }
        ::close(fds[1]);
        Pause();
        EXPECT_FALSE(Ended(reader)) << "the reader did not wait for the save";
        Say(finish, "g");
        ::close(finish);
        int status = Wait(running);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::string got;
        char buf[4096];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        Wait(reader);
        EXPECT_TRUE(got == contents) << "the reader read " << got.size() << " bytes";
        EXPECT_EQ(Read(target), contents);
    }
}

}  // namespace

// What the XML backend's open and create errors tell: the file that is not there, and for a
// paradigm without a DTD, that none is known for it and where it was looked for.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/dom/dom_fixture.h"

using namespace domtest;

namespace {

TEST(DomErrorText, AFileThatCannotBeOpenedIsNamedWithTheReason) {
    TempDir d;
    std::filesystem::create_directory(d / "folder");
    struct Case {
        std::string path;
        std::string reason;
    } cases[] = {
        {(d / "missing.xml").string(), "No such file or directory"},
        {(d / "no" / "folder.xml").string(), "No such file or directory"},
    };
    for (const Case& c : cases) {
        auto dn = NewNetwork();
        EXPECT_EQ(messageOf([&] { dn->OpenExisting(c.path, "", 2); }),
                  "Error at file '" + c.path + "', line 0, column 0. Message: unable to open primary document entity '" +
                      c.path + "': " + c.reason);
        EXPECT_EQ(messageOf([&] { dn->OpenExisting("DOM:" + c.path, "", 2); }),
                  "Error at file '" + c.path + "', line 0, column 0. Message: unable to open primary document entity '" +
                      c.path + "': " + c.reason);
    }
}

// Sets PATH for the life of the object.
class PathSetting {
public:
    explicit PathSetting(const char* value) {
        if (const char* old = std::getenv("PATH")) old_ = old, had_ = true;
        if (value) ::setenv("PATH", value, 1);
        else ::unsetenv("PATH");
    }
    ~PathSetting() {
        if (had_) ::setenv("PATH", old_.c_str(), 1);
        else ::unsetenv("PATH");
    }

private:
    std::string old_;
    bool had_ = false;
};

TEST(DomErrorText, AParadigmWithoutADtdIsNamedWithWhereItWasLookedFor) {
    TempDir d;
    const std::string fixed =
        ". Make sure that it's a valid FILE either in the current directory, or in PATH, or it's a valid URI, and it "
        "identifies a valid DTD. ";
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = std::string(" in the working folder (") + cwd + ")";
    struct Case {
        const char* metalocator;
        const char* path;  // PATH, or nullptr for none
        std::string rest;
    } cases[] = {
        {"Nowhere", "/a/b:/c::/never",
         "No DTD is known for the paradigm 'Nowhere': none named 'Nowhere' or 'Nowhere.dtd' is built into the program "
         "or the libraries it loaded, nor is a readable file of these names" +
             here + " or in a folder of PATH (/a/b:/c)."},
        {"Nowhere.DTD", "/a",
         "No DTD is known for the paradigm 'Nowhere': none named 'Nowhere.DTD' is built into the program or the "
         "libraries it loaded, nor is a readable file" +
             here + " or in a folder of PATH (/a)."},
        {"Nowhere", nullptr,
         "No DTD is known for the paradigm 'Nowhere': none named 'Nowhere' or 'Nowhere.dtd' is built into the program "
         "or the libraries it loaded, nor is a readable file of these names" +
             here + " or in a folder of PATH (PATH is not set)."},
    };
    for (const Case& c : cases) {
        PathSetting path(c.path);
        auto dn = NewNetwork();
        EXPECT_EQ(messageOf([&] { dn->CreateNew((d / "m.xml").string(), c.metalocator, Tp::Folder::metaClass, 2); }),
                  std::string("Metalocator could not be resolved: ") + c.metalocator + fixed + c.rest);
        EXPECT_FALSE(dn->IsOpen());
    }
}

// Runs `body` in a child and returns what it wrote on standard error, with its exit status.
std::string StderrOfChild(const std::function<void()>& body, int& status) {
    TempDir dir;
    const std::string errFile = (dir / "stderr").string();
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (!std::freopen(errFile.c_str(), "w", stderr)) ::_exit(99);
        body();
        std::fflush(nullptr);
        std::exit(0);
    }
    ::waitpid(pid, &status, 0);
    std::ifstream in(errFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t Count(const std::string& text, const std::string& line) {
    std::size_t n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++n;
    return n;
}

// A network whose own file cannot be written: the program is told when it saves, and the
// save that destruction makes again fails the same way without a word; a failure it was
// never told of is told when the network is destroyed.
TEST(DomErrorText, AFailedSaveIsToldOnce) {
    TempDir dir;
    const std::string path = (dir / "gone" / "model.xml").string();
    const std::string told = "told: ";
    auto tell = [&](const pym_exception& e) { std::fprintf(stderr, "%s%s\n", told.c_str(), e.message.c_str()); };
    struct Case {
        const char* name;
        std::function<void()> body;
    } cases[] = {
        {"destroyed while the exception unwinds",
         [&] {
             try {
                 auto dn = std::make_unique<DomDataNetwork>(&Tp::descriptor, nullptr);
                 dn->CreateNew(path, "Tp", Tp::Folder::metaClass, 0);
                 dn->CloseWithUpdate();
             } catch (const pym_exception& e) {
                 tell(e);
             }
         }},
        {"destroyed after the exception was caught",
         [&] {
             auto* dn = new DomDataNetwork(&Tp::descriptor, nullptr);
             dn->CreateNew(path, "Tp", Tp::Folder::metaClass, 0);
             try {
                 dn->CloseWithUpdate();
             } catch (const pym_exception& e) {
                 tell(e);
             }
             try {
                 delete dn;  // the destructor may throw: not through a noexcept deleter
             } catch (const pym_exception& e) {
                 tell(e);
             }
         }},
        {"saved to its own file under another spelling, then destroyed",
         [&] {
             auto* dn = new DomDataNetwork(&Tp::descriptor, nullptr);
             dn->CreateNew(path, "Tp", Tp::Folder::metaClass, 0);
             try {
                 dn->SaveAs("DOM:" + path);
             } catch (const pym_exception& e) {
                 tell(e);
             }
             try {
                 delete dn;  // the destructor may throw: not through a noexcept deleter
             } catch (const pym_exception& e) {
                 tell(e);
             }
         }},
        {"never told before it is destroyed",
         [&] {
             auto* dn = new DomDataNetwork(&Tp::descriptor, nullptr);
             dn->CreateNew(path, "Tp", Tp::Folder::metaClass, 0);
             try {
                 delete dn;  // the destructor may throw: not through a noexcept deleter
             } catch (const pym_exception& e) {
                 tell(e);
             }
         }},
    };
    const std::string message = "Could not open '" + path + "' for writing: No such file or directory";
    Tp::Initialize();
    for (const Case& c : cases) {
        int status = 0;
        std::string err = StderrOfChild(c.body, status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": " << status << "\n" << err;
        EXPECT_EQ(Count(err, message), 1u) << c.name << ":\n" << err;
        EXPECT_EQ(Count(err, told + message), 1u) << c.name << ":\n" << err;
    }
}

}  // namespace

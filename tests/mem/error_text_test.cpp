// What the in-memory backend's open and save errors tell: the file and the system's reason
// after the fixed text, and a failed save told once, not again when the program ends.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "pym/mem/static_data_network.h"
#include "tests/support/message_of.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paradigm.h"

namespace {

// Each case opens a path that cannot be read and expects the fixed text, then the quoted path,
// then the system's reason; a fresh network per case keeps one failed open from touching the next,
// and IsOpen must stay false after the throw.
TEST(MemErrorText, OpenNamesTheFileAndTheReason) {
    Tp::Initialize();
    TempDir dir;
    // The folder exists, so the third case fails because the path names a directory ("Is a
    // directory"), not because it is missing.
    std::filesystem::create_directory(dir / "folder");
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {dir.file("missing.mem"),
         "OpenExisting() could not open file for reading! '" + dir.file("missing.mem") +
             "': No such file or directory"},
        {dir.file("no/such/folder.mem"),
         "OpenExisting() could not open file for reading! '" + dir.file("no/such/folder.mem") +
             "': No such file or directory"},
        {dir.file("folder/"),
         "OpenExisting() could not open file for reading! '" + dir.file("folder/") + "': Is a directory"},
    };
    for (const Case& c : cases) {
        StaticDataNetwork dn(&Tp::descriptor);
        EXPECT_EQ(messageOf([&] { dn.OpenExisting(c.path, "", 2); }), c.message);
        EXPECT_FALSE(dn.IsOpen());
    }
}

TEST(MemErrorText, SaveNamesTheFileTheFolderAndTheReason) {
    Tp::Initialize();
    TempDir dir;
    std::string path = dir.file("gone/model.mem");
    StaticDataNetwork dn(&Tp::descriptor);
    // CreateNew is expected not to throw although "gone" does not exist; the failure only shows
    // when the file is written.
    dn.CreateNew(path, "", Tp::Folder::metaClass, 2);
    const std::string refused = "CloseWithUpdate() could not open file for writing! '" + path +
                                "': No such file or directory (in " + dir.file("gone") + ")";
    EXPECT_EQ(messageOf([&] { dn.CloseWithUpdate(); }), refused);
    // SaveAs to the same path gives the very same text, including the "CloseWithUpdate()" prefix.
    EXPECT_EQ(messageOf([&] { dn.SaveAs(path); }), refused);
    std::string relative = "no-such-folder-here/model.mem";
    // A relative path keeps its folder as written in the "(in ...)" part, here
    // "no-such-folder-here".
    EXPECT_EQ(messageOf([&] { dn.SaveAs(relative); }),
              "CloseWithUpdate() could not open file for writing! '" + relative +
                  "': No such file or directory (in no-such-folder-here)");
}

// Runs `body` in a child and returns what it wrote on standard error, with its exit status.
std::string StderrOfChild(const std::function<void()>& body, int& status) {
    TempDir dir;
    std::string errFile = dir.file("stderr");
    // Flushing every stream before the fork keeps buffered output from being written twice, once
    // by each process.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        // Exit code 99 marks a failed redirection, which the caller's exit-status check then
        // reports.
        if (!std::freopen(errFile.c_str(), "w", stderr)) ::_exit(99);
        body();
        std::fflush(nullptr);
        std::exit(0);  // the exit sweep runs, as at the end of a program
    }
    ::waitpid(pid, &status, 0);
    // The child has already exited, so the file holds all it wrote; it is read before `dir`
    // removes it on return.
    std::ifstream in(errFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t Count(const std::string& text, const std::string& line) {
    std::size_t n = 0;
    // The search resumes after the end of each match, so matches never overlap: "aa" in "aaaa"
    // counts 2.
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++n;
    return n;
}

// A network whose own file cannot be written: the program is told when it saves, and the
// save that destruction makes again fails the same way without a word.
TEST(MemErrorText, AFailedSaveIsToldOnceWhenTheProgramEnds) {
    Tp::Initialize();
    TempDir dir;
    const std::string path = dir.file("gone/model.mem");
    const std::string told = "told: ";
    struct Case {
        const char* name;
        std::function<void()> body;
    } cases[] = {
        {"left to the exit sweep",
         [&] {
             // The network is never deleted, so the save it makes again happens in the exit sweep
             // at std::exit.
             auto* dn = new StaticDataNetwork(&Tp::descriptor);
             dn->CreateNew(path, "", Tp::Folder::metaClass, 0);
             try {
                 dn->CloseWithUpdate();
             } catch (const pym_exception& e) {
                 std::fprintf(stderr, "%s%s\n", told.c_str(), e.message.c_str());
             }
         }},
        {"destroyed while the exception unwinds",
         [&] {
             try {
                 // The unique_ptr lives inside the try block, so it is destroyed while the
                 // exception leaves that block, before the catch runs.
                 auto dn = std::make_unique<StaticDataNetwork>(&Tp::descriptor);
                 dn->CreateNew(path, "", Tp::Folder::metaClass, 0);
                 dn->CloseWithUpdate();
             } catch (const pym_exception& e) {
                 std::fprintf(stderr, "%s%s\n", told.c_str(), e.message.c_str());
             }
         }},
        {"destroyed after the exception was caught",
         [&] {
             auto dn = std::make_unique<StaticDataNetwork>(&Tp::descriptor);
             dn->CreateNew(path, "", Tp::Folder::metaClass, 0);
             try {
                 dn->CommitEditSequence();
             } catch (const pym_exception& e) {
                 std::fprintf(stderr, "%s%s\n", told.c_str(), e.message.c_str());
             }
             // The destructor's save runs here, after the failure was already printed.
             dn.reset();
         }},
    };
    // The reason is left out, so the count matches the fixed text and path whatever reason
    // follows.
    const std::string message = "CloseWithUpdate() could not open file for writing! '" + path + "'";
    for (const Case& c : cases) {
        int status = 0;
        std::string err = StderrOfChild(c.body, status);
        // Only a child that reached std::exit(0) passes; a crash, or the 99 from a failed
        // redirection, fails this check.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": " << status << "\n" << err;
        // The told line contains the message too, so a count of one means the later save printed
        // nothing.
        EXPECT_EQ(Count(err, message), 1u) << c.name << ":\n" << err;
        EXPECT_EQ(Count(err, told + message), 1u) << c.name << ":\n" << err;
    }
}

// A failure the program was never told of is still told when the program ends.
TEST(MemErrorText, AnUntoldFailedSaveIsToldWhenTheProgramEnds) {
    Tp::Initialize();
    TempDir dir;
    const std::string path = dir.file("gone/model.mem");
    int status = 0;
    std::string err = StderrOfChild(
        [&] {
            // No save is called and the network is never deleted, so the exit sweep's save is the
            // only place the failure can be printed.
            auto* dn = new StaticDataNetwork(&Tp::descriptor);
            dn->CreateNew(path, "", Tp::Folder::metaClass, 0);
        },
        status);
    EXPECT_EQ(Count(err, "CloseWithUpdate() could not open file for writing! '" + path + "'"), 1u) << err;
}

}  // namespace

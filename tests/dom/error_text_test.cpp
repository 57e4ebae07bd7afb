// What the XML backend's open and create errors tell: the file that is not there, and for a
// paradigm without a DTD, that none is known for it and where it was looked for.
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

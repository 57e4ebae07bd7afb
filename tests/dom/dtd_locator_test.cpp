// Where DTDs are found: built-in resources of any loaded module first (only the program's
// when modules cannot be enumerated), then readable files as named or along PATH.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>

#include "platform/resources/module_resources.h"
#include "pym/dom/dtd_locator.h"

namespace {

// Sets PATH to the given text, or unsets it when given nullptr, and on destruction puts back the
// earlier value or its absence, so each case of a test sees only its own PATH.
struct Env {
    explicit Env(const char* value) {
        // The old value is copied into old_ before setenv runs, because a later setenv may
        // overwrite the storage getenv pointed to.
        const char* old = std::getenv("PATH");
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value) ::setenv("PATH", value, 1);
        else ::unsetenv("PATH");
    }
    ~Env() {
        if (had_) ::setenv("PATH", old_.c_str(), 1);
        else ::unsetenv("PATH");
    }
    // Tells an unset PATH from an empty one, which the cases need, since "" and nullptr are looked
    // up differently.
    bool had_;
    std::string old_;
};

// Makes `p` the working folder for the object's life; the Here.dtd case relies on the working
// folder being the fixture's folder.
struct Cwd {
    explicit Cwd(const std::filesystem::path& p) : old_(std::filesystem::current_path()) { std::filesystem::current_path(p); }
    ~Cwd() { std::filesystem::current_path(old_); }
    std::filesystem::path old_;
};

// Each test gets a fresh folder holding Here.dtd at the top and the subfolders a (empty), b
// (InB.dtd) and c (InC.dtd), so PATH entries can be ordered to show which ones are searched.
class DtdLookup : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so it is handed the string's own writable buffer.
        std::string tmpl = (std::filesystem::temp_directory_path() / "pymdtd.XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        for (const char* sub : {"a", "b", "c"}) std::filesystem::create_directory(dir / sub);
        std::ofstream(dir / "b" / "InB.dtd") << "<!ELEMENT B EMPTY>";
        std::ofstream(dir / "c" / "InC.dtd") << "<!ELEMENT C EMPTY>";
        std::ofstream(dir / "Here.dtd") << "<!ELEMENT H EMPTY>";
    }
    void TearDown() override {
        // An empty function restores the normal module enumeration, so a test that replaced it
        // cannot affect later tests.
        ModuleResources::SetEnumeratorForTesting({});
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
};

enum class Kind { None, Memory, File };

// Takes ownership of the located source and deletes it on every path; a memory buffer means a
// built-in resource and a local file means a file on disk, while null or any other type counts as
// None.
Kind kindOf(xercesc::InputSource* s) {
    std::unique_ptr<xercesc::InputSource> owned(s);
    if (!s) return Kind::None;
    if (dynamic_cast<xercesc::MemBufInputSource*>(s)) return Kind::Memory;
    if (dynamic_cast<xercesc::LocalFileInputSource*>(s)) return Kind::File;
    return Kind::None;
}

}  // namespace

TEST_F(DtdLookup, OrderOfPlacesAndWhatEachFinds) {
    Cwd here(dir);
    std::string a = (dir / "a").string(), b = (dir / "b").string(), c = (dir / "c").string();
    std::string pathAB = a + ":" + b;
    // Gives the entries a, an empty one and c, so InC.dtd in c lies beyond the empty entry.
    std::string pathAEmptyC = a + "::" + c;
    struct Case {
        const char* name;
        const char* path;  // nullptr: PATH unset
        bool enumerate;
        Kind expected;
    } cases[] = {
        {"InProgram.dtd", "", true, Kind::Memory},        // resource of the program
        {"inprogram.DTD", "", true, Kind::Memory},        // resource names ignore case
        {"InLibrary.dtd", "", true, Kind::Memory},        // resource of a loaded library
        {"InLibrary.dtd", "", false, Kind::None},         // without enumeration only the program is searched
        {"InProgram.dtd", "", false, Kind::Memory},
        {"Here.dtd", nullptr, true, Kind::File},           // the working folder
        {"InB.dtd", pathAB.c_str(), true, Kind::File},     // a later entry of PATH
        {"InC.dtd", pathAEmptyC.c_str(), true, Kind::None},  // the walk ends at an empty entry
        {"InB.dtd", nullptr, true, Kind::None},
        {"Nowhere.dtd", pathAB.c_str(), true, Kind::None},
    };
    for (const Case& k : cases) {
        Env env(k.path);
        // An enumerator that returns false stands for modules that cannot be listed, leaving only
        // the program's own resources.
        if (k.enumerate) ModuleResources::SetEnumeratorForTesting({});
        else ModuleResources::SetEnumeratorForTesting([](std::vector<ModuleResources::Module>&) { return false; });
        EXPECT_EQ(kindOf(PymDom::LocateDtd(k.name)), k.expected) << k.name << " PATH=" << (k.path ? k.path : "(unset)");
    }
}

// The file is returned as named when readable, else joined to the first PATH entry holding it,
// e.g. InB.dtd with PATH a:b gives dir/b/InB.dtd; a folder or an empty name gives "".
TEST_F(DtdLookup, ReadableFilesAreFoundAsNamedOrAlongPath) {
    std::string path = (dir / "a").string() + ":" + (dir / "b").string();
    Env env(path.c_str());
    EXPECT_EQ(PymDom::FindReadableFile((dir / "Here.dtd").string()), (dir / "Here.dtd").string());
    EXPECT_EQ(PymDom::FindReadableFile("InB.dtd"), (dir / "b" / "InB.dtd").string());
    EXPECT_EQ(PymDom::FindReadableFile("b"), "");  // a folder is no file
    EXPECT_EQ(PymDom::FindReadableFile(""), "");
}

// The caller owns each located source, hence the deletes; a second lookup of the same name must
// not grow the cache, and at least one entry must exist after the first.
TEST_F(DtdLookup, AResourceIsTakenIntoTheCacheOnce) {
    delete PymDom::LocateDtd("InProgram.dtd");
    std::size_t n = PymDom::DtdResourceCacheSize();
    delete PymDom::LocateDtd("InProgram.dtd");
    EXPECT_EQ(PymDom::DtdResourceCacheSize(), n);
    EXPECT_GE(n, 1u);
}

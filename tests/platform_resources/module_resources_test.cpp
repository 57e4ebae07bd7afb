/*
 * Tests finding embedded resources one loaded module at a time. EnumerateModules lists the program
 * first, with an empty path, and then its shared libraries; MainModule gives the same ranges as
 * that first entry. FindResource searches only the module it is given, matches the resource name
 * without regard to case and the type exactly, and gives even an empty resource a non-null
 * pointer. An enumerator set through SetEnumeratorForTesting can make enumeration fail until an
 * empty function is set again.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/resources/module_resources.h"

using ModuleResources::Module;
using ModuleResources::Resource;

namespace {

// Copies exactly r.size bytes, so a zero size gives an empty string and embedded zero bytes are
// kept.
std::string bytes(const Resource& r) { return std::string(reinterpret_cast<const char*>(r.data), r.size); }

// Picks the test library by a substring of its path, since the full path depends on where it was
// loaded; gives null when no module matches.
const Module* libraryModule(const std::vector<Module>& modules) {
    for (const auto& m : modules)
        if (m.path.find("libtest_resource_lib") != std::string::npos) return &m;
    return nullptr;
}

}  // namespace

TEST(ModuleResources, EnumerationListsTheProgramFirstThenItsLibraries) {
    std::vector<Module> modules;
    ASSERT_TRUE(ModuleResources::EnumerateModules(modules));
    ASSERT_GE(modules.size(), 2u);
    EXPECT_EQ(modules.front().path, "");
    EXPECT_NE(libraryModule(modules), nullptr);
    EXPECT_EQ(ModuleResources::MainModule().ranges, modules.front().ranges);
}

TEST(ModuleResources, EachResourceIsFoundInTheModuleThatCarriesItOnly) {
    std::vector<Module> modules;
    ASSERT_TRUE(ModuleResources::EnumerateModules(modules));
    const Module& program = modules.front();
    const Module* lib = libraryModule(modules);
    ASSERT_NE(lib, nullptr);

    Resource r;
    ASSERT_TRUE(ModuleResources::FindResource(program, "DTD", "in_program.dtd", r));
    EXPECT_EQ(bytes(r), "<!ELEMENT Program EMPTY>\n");
    EXPECT_FALSE(ModuleResources::FindResource(*lib, "DTD", "in_program.dtd", r));

    ASSERT_TRUE(ModuleResources::FindResource(*lib, "DTD", "in_library.dtd", r));
    EXPECT_EQ(bytes(r), "<!ELEMENT Library EMPTY>\n");
    EXPECT_FALSE(ModuleResources::FindResource(program, "DTD", "in_library.dtd", r));
}

TEST(ModuleResources, NamesIgnoreCaseTypesDoNot) {
    Module program = ModuleResources::MainModule();
    Resource a, b;
    ASSERT_TRUE(ModuleResources::FindResource(program, "DTD", "IN_PROGRAM.DTD", a));
    ASSERT_TRUE(ModuleResources::FindResource(program, "DTD", "in_program.dtd", b));
    // Both spellings must resolve to the same handle, not merely equal bytes.
    EXPECT_EQ(a.handle, b.handle);
    EXPECT_FALSE(ModuleResources::FindResource(program, "dtd", "in_program.dtd", a));
    EXPECT_FALSE(ModuleResources::FindResource(program, "DTD", "in_program", a));
}

TEST(ModuleResources, AnEmptyFileIsAResourceOfSizeZero) {
    Resource r;
    ASSERT_TRUE(ModuleResources::FindResource(ModuleResources::MainModule(), "DTD", "empty.dtd", r));
    EXPECT_EQ(r.size, 0u);
    EXPECT_NE(r.data, nullptr);
}

TEST(ModuleResources, AnEnumeratorThatFailsMakesEnumerationUnavailable) {
    ModuleResources::SetEnumeratorForTesting([](std::vector<Module>&) { return false; });
    std::vector<Module> modules;
    EXPECT_FALSE(ModuleResources::EnumerateModules(modules));
    // The empty function puts the default enumerator back, so the next call succeeds and later
    // tests see real modules.
    ModuleResources::SetEnumeratorForTesting({});
    EXPECT_TRUE(ModuleResources::EnumerateModules(modules));
}

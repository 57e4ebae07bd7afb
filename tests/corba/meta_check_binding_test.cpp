// A paradigm bound to the Backplane's meta-model passes the same name check as one built in
// memory: a remote meta-model whose names a MEM file can not tell apart is refused when the
// first data network over it is made, before any object of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "pym/corba/corba_startup.h"
#include "pym/corba/pymcorba.h"
#include "pym/core/uml.h"
#include "pym/mem/static_data_network.h"
#include "tests/backplane/test_backplane.h"
#include "tests/corba/corba_test_support.h"

namespace {

// Block declares again the attribute its base class Element has.
const char* kClashing = R"(paradigm CLASH 1.0 diagram CLASHD root Root
class Root
class Element abstract
class Block base Element
attribute Element name String 0 1
attribute Block name String 0 1
composition - parent Root Root_parent child Block blocks 0 -1
)";

}  // namespace

TEST(BoundMetaCheck, ARemoteMetaModelWithClashingNamesIsRefusedBeforeAnyObject) {
    corba_shutdown();
    PymCORBA::ResetBinding();
    TempFolder files;
    WriteTextFile(files.path() + "/clash.paradigm", kClashing);
    TestBackplane::Options o;
    o.paradigmFiles = {files.path() + "/clash.paradigm"};
    TestBackplane backplane(o);
    setenv("ZARN_CONFIG_FILE_PATH", backplane.folder().c_str(), 1);
    WorkingFolder here(files.path());
    SetTestProgramArguments({});
    Uml::Initialize();

    static Uml::Diagram diagram;
    static ParadigmDescriptor descriptor{&diagram, nullptr};
    PymCORBA::Initialize("CLASH", "1.0");
    diagram = PymCORBA::CreateDiagram();
    PymCORBA::InitDiagram(diagram, "CLASHD");
    Uml::Class root = PymCORBA::CreateClass(), element = PymCORBA::CreateClass(), block = PymCORBA::CreateClass();
    PymCORBA::InitClass(root, diagram, "Root", false, nullptr);
    PymCORBA::InitClass(element, diagram, "Element", true, nullptr);
    PymCORBA::InitClass(block, diagram, "Block", false, nullptr);
    Uml::Attribute elementName = PymCORBA::CreateAttribute(), blockName = PymCORBA::CreateAttribute();
    PymCORBA::InitAttribute(elementName, element, "name", "String", false, false, 0, 1, false, "public", {});
    PymCORBA::InitAttribute(blockName, block, "name", "String", false, false, 0, 1, false, "public", {});

    std::string text = "(no exception)";
    try {
        delete new StaticDataNetwork(&descriptor);
    } catch (const pym_exception& e) {
        text = e.message;
    }
    EXPECT_EQ(text,
              "The meta-model CLASHD has names that the files can not tell apart: class Block: attribute name of "
              "Element and attribute name of Block have one name (a file names a value by its attribute's name)");
    unsetenv("ZARN_CONFIG_FILE_PATH");
    corba_shutdown();
    PymCORBA::ResetBinding();
}

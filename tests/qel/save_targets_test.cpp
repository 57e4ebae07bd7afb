// Saving a tool project onto the files a user has (links, read-only files and folders, a
// full disk, a killed save), and closing without update through the delegating network.
#include <gtest/gtest.h>

#include <string>

#include "pym/qel/qel_network.h"
#include "tests/qel/qel_paradigm.h"
#include "tests/support/save_targets.h"

namespace {

using savetest::Outcome;
using savetest::Row;
using savetest::Target;

// Adds `count` children to `root` under Qp::rootSystems and names each one `prefix` plus its
// index; for example, a count of 2 with the prefix "old " gives "old 0" and "old 1".
void AddSystems(const Object& root, int count, const std::string& prefix) {
    for (int i = 0; i < count; ++i) {
        Object s(root.impl->createChild(Qp::rootSystems, Object(), nullptr, false, true));
        s.impl->setStringAttr(Qp::sysName, prefix + std::to_string(i), true);
    }
}

// Fills a savetest::Backend for the Qp tool. makeOld creates a file holding two systems and closes
// it with update. editAndSave opens an existing file, applies the same edit (adding 100 systems),
// and closes it with update.
savetest::Backend ToolBackend() {
    Qp::Initialize();
    savetest::Backend b;
    b.ext = "zug";
    b.metalocator = "Qp";
    b.descriptor = &Qp::descriptor;
    b.rootClass = &Qp::RootFolder;
    b.edit = [](const Object& root) { AddSystems(root, 100, "an edited system "); };
    b.makeOld = [](const std::string& path) {
        QelDataNetwork dn(&Qp::descriptor, nullptr);
        dn.CreateNew(path, "Qp", Qp::RootFolder, 2);
        AddSystems(dn.GetRootObject(), 2, "old ");
        dn.CloseWithUpdate();
    };
    // The init-capture copies b.edit into the lambda, so the lambda does not depend on `b` after
    // it is returned.
    b.editAndSave = [edit = b.edit](const std::string& path) {
        QelDataNetwork dn(&Qp::descriptor, nullptr);
        dn.OpenExisting(path, "", 2);
        edit(dn.GetRootObject());
        dn.CloseWithUpdate();
    };
    return b;
}

// These are the exception texts handed to savetest::Rows for a refused write and a failed write;
// the {path} marker is left in the text unfilled here.
const char* const kRefused = "Com exception: cannot write {path}: Permission denied\n";
const char* const kWriteFailed = "Com exception: cannot write {path}: File too large\n";

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        Qp::Initialize();
        ASSERT_EQ(zug::RegisterParadigm(Qp::ToolParadigm()), zcom::S_OK);
    }
    // Unregistering the paradigms and clearing the association table stops one test's
    // registrations and associations from reaching the next.
    void TearDown() override {
        zug::UnregisterParadigms();
        QelAssociationTable().clear();
    }
};

class ToolSaveTarget : public ToolTest, public ::testing::WithParamInterface<Row> {};

TEST_P(ToolSaveTarget, SavesTheFileOrLeavesItAsItWas) { savetest::RunRow(ToolBackend(), GetParam()); }

// One test is made per row from savetest::Rows, and each is named by RowName.
INSTANTIATE_TEST_SUITE_P(
    Tool, ToolSaveTarget,
    ::testing::ValuesIn(savetest::Rows(kRefused, kWriteFailed)), savetest::RowName);

class ToolCloseNoUpdate : public ToolTest, public ::testing::WithParamInterface<savetest::CloseCase> {};

TEST_P(ToolCloseNoUpdate, ThroughTheDelegatingNetworkNeverWrites) {
    savetest::RunCloseNoUpdate(ToolBackend(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Tool, ToolCloseNoUpdate, ::testing::ValuesIn(savetest::CloseCases()),
                         savetest::CloseCaseName);

}  // namespace

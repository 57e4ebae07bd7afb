// Saving an XML model onto the files a user has (links, read-only files and folders, a full
// disk, a killed save), and closing without update through the delegating network.
#include <gtest/gtest.h>

#include <string>

#include "pym/dom/dom_data_network.h"
#include "tests/support/save_targets.h"
#include "tests/support/test_paradigm.h"

namespace {

using savetest::Outcome;
using savetest::Row;
using savetest::Target;

// Creates `count` Block children in the root's elements role, each named by `prefix` plus its
// index, so a prefix of "old " with a count of 2 gives "old 0" and "old 1".
void AddBlocks(const Object& root, int count, const std::string& prefix) {
    for (int i = 0; i < count; ++i) {
        Object b(root.impl->createChild(Tp::Folder::role_elements, Tp::Block::metaClass, nullptr, false, true));
        b.impl->setStringAttr(Tp::Element::attr_name, prefix + std::to_string(i), true);
    }
}

// Initialises the Tp paradigm before its descriptor and root class are read into the backend, so
// the shared runners get a ready XML backend.
savetest::Backend Xml() {
    Tp::Initialize();
    savetest::Backend b;
    b.ext = "xml";
    b.metalocator = "Tp";
    b.descriptor = &Tp::descriptor;
    b.rootClass = &Tp::Folder::metaClass;
    // A hundred new blocks make the edited model clearly larger than the two-block file that
    // makeOld writes.
    b.edit = [](const Object& root) { AddBlocks(root, 100, "an edited block "); };
    // Writes the prior file that a save target starts from: a fresh Folder root with two blocks,
    // stored by CloseWithUpdate.
    b.makeOld = [](const std::string& path) {
        DomDataNetwork dn(&Tp::descriptor, nullptr);
        dn.CreateNew(path, "Tp", Tp::Folder::metaClass, 2);
        AddBlocks(dn.GetRootObject(), 2, "old ");
        dn.CloseWithUpdate();
    };
    // The init-capture copies `edit`, so the lambda keeps working after `b` is returned by value.
    // The file is reopened with no metalocator, edited and closed with update.
    b.editAndSave = [edit = b.edit](const std::string& path) {
        DomDataNetwork dn(&Tp::descriptor, nullptr);
        dn.OpenExisting(path, "", 2);
        edit(dn.GetRootObject());
        dn.CloseWithUpdate();
    };
    return b;
}

// Message templates with {path} and {dir} placeholders, handed to savetest::Rows for the
// refused-open row and the failed-write row.
const char* const kRefused = "Could not open '{path}' for writing: Permission denied (in {dir}); the old file was kept";
const char* const kWriteFailed = "Error while writing '{path}': File too large; the old file was kept";

class XmlSaveTarget : public ::testing::TestWithParam<Row> {};

// Each row gets a fresh backend from Xml(), so every run starts from a newly initialised paradigm.
TEST_P(XmlSaveTarget, SavesTheFileOrLeavesItAsItWas) { savetest::RunRow(Xml(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Xml, XmlSaveTarget,
    ::testing::ValuesIn(savetest::Rows(kRefused, kWriteFailed)), savetest::RowName);

class XmlCloseNoUpdate : public ::testing::TestWithParam<savetest::CloseCase> {};

// Each close case likewise builds its own XML backend.
TEST_P(XmlCloseNoUpdate, ThroughTheDelegatingNetworkNeverWrites) { savetest::RunCloseNoUpdate(Xml(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(Xml, XmlCloseNoUpdate, ::testing::ValuesIn(savetest::CloseCases()),
                         savetest::CloseCaseName);

}  // namespace

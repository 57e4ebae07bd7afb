// Saving an in-memory model onto the files a user has (links, read-only files and folders,
// a full disk, a killed save), and closing without update through the delegating network.
#include <gtest/gtest.h>

#include <string>

#include "pym/mem/static_data_network.h"
#include "tests/support/save_targets.h"
#include "tests/support/test_paradigm.h"

namespace {

using savetest::Outcome;
using savetest::Row;
using savetest::Target;

// Adds `count` children to `root` in Tp::Folder::role_elements, each of Tp::Block::metaClass and
// named `prefix` plus its index. For example, 3 with "moved " adds "moved 0", "moved 1" and "moved
// 2". The tests below count the root's children, so each call must add exactly `count` of them.
void AddBlocks(const Object& root, int count, const std::string& prefix) {
    for (int i = 0; i < count; ++i) {
        Object b(root.impl->createChild(Tp::Folder::role_elements, Tp::Block::metaClass, nullptr, false, true));
        b.impl->setStringAttr(Tp::Element::attr_name, prefix + std::to_string(i), true);
    }
}

// Tp::Initialize runs before Tp::descriptor and the meta classes are read. makeOld writes a file
// holding two "old " blocks. editAndSave opens a file, adds 200 blocks through the same edit hook,
// and saves with CloseWithUpdate.
savetest::Backend Mem() {
    Tp::Initialize();
    savetest::Backend b;
    b.ext = "mem";
    b.metalocator = "Tp";
    b.descriptor = &Tp::descriptor;
    b.rootClass = &Tp::Folder::metaClass;
    b.edit = [](const Object& root) { AddBlocks(root, 200, "an edited block "); };
    b.makeOld = [](const std::string& path) {
        StaticDataNetwork dn(&Tp::descriptor);
        dn.CreateNew(path, "Tp", Tp::Folder::metaClass, 2);
        AddBlocks(dn.GetRootObject(), 2, "old ");
        dn.CloseWithUpdate();
    };
    // The init-capture copies `b.edit` into the lambda. Capturing `b` by reference would dangle
    // once `b` is returned by value.
    b.editAndSave = [edit = b.edit](const std::string& path) {
        StaticDataNetwork dn(&Tp::descriptor);
        dn.OpenExisting(path, "", 2);
        edit(dn.GetRootObject());
        dn.CloseWithUpdate();
    };
    return b;
}

// These are the expected messages for a refused open and for a short write, given with {path} and
// {dir} placeholders. Each says the old file was kept.
const char* const kRefused =
    "CloseWithUpdate() could not open file for writing! '{path}': Permission denied (in {dir}); the old file was kept";
const char* const kWriteFailed =
    "CloseWithUpdate() could not write the whole file! '{path}': File too large; the old file was kept";

class MemSaveTarget : public ::testing::TestWithParam<Row> {};

// Each row gets a fresh backend from Mem(), so Tp::Initialize runs again for each row.
TEST_P(MemSaveTarget, SavesTheFileOrLeavesItAsItWas) { savetest::RunRow(Mem(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Mem, MemSaveTarget,
    ::testing::ValuesIn(savetest::Rows(kRefused, kWriteFailed)), savetest::RowName);

class MemCloseNoUpdate : public ::testing::TestWithParam<savetest::CloseCase> {};

TEST_P(MemCloseNoUpdate, ThroughTheDelegatingNetworkNeverWrites) { savetest::RunCloseNoUpdate(Mem(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(Mem, MemCloseNoUpdate, ::testing::ValuesIn(savetest::CloseCases()),
                         savetest::CloseCaseName);

// Closed without update, the network drops its model when destroyed, whatever the
// semantics; an explicit save before still writes.
TEST(MemCloseNoUpdate, DirectlyThenDestroyedWritesNothing) {
    Tp::Initialize();
    TempDir dir;
    for (int semantics : {0, 1}) {
        std::string path = dir.file("direct" + std::to_string(semantics) + ".mem");
        {
            StaticDataNetwork dn(&Tp::descriptor);
            dn.CreateNew(path, "Tp", Tp::Folder::metaClass, semantics);
            AddBlocks(dn.GetRootObject(), 1, "kept ");
            // SaveAs writes the file with one "kept " block, and those bytes are taken as the
            // reference.
            dn.SaveAs(path);
            std::string saved = savetest::ReadBytes(path);
            AddBlocks(dn.GetRootObject(), 3, "dropped ");
            // Three more blocks were added after the save. CloseNoUpdate must leave the file byte
            // for byte as SaveAs wrote it.
            dn.CloseNoUpdate();
            EXPECT_EQ(savetest::ReadBytes(path), saved);
        }
        // This is reopened only after the scope destroyed `dn`, so a write on destruction would
        // also show. Exactly 1 child proves the three dropped blocks never reached the file.
        StaticDataNetwork again(&Tp::descriptor);
        again.OpenExisting(path, "", 2);
        EXPECT_EQ(MakeObjectVector(again.GetRootObject().impl->getChildren(Object(), Object())).size(), 1u) << semantics;
    }
}

// Closed under another name through the delegating network, the model goes there only:
// the file it was opened from keeps its bytes.
TEST(MemCloseAs, ThroughTheDelegatingNetworkLeavesTheOpenedFile) {
    Tp::Initialize();
    TempDir dir;
    const std::string from = dir.file("x.mem"), to = dir.file("y.mem");
    for (int semantics : {0, 1, 2}) {
        // This rewrites `from` for each semantics value, with two "old " blocks.
        Mem().makeOld(from);
        const std::string before = savetest::ReadBytes(from);
        {
            DelegatingDataNetwork dn(&Tp::descriptor);
            dn.OpenExisting(from, "", semantics);
            AddBlocks(dn.GetRootObject(), 3, "moved ");
            // Two old blocks plus three added give the 5 children expected in `to`, while `from`
            // must keep its earlier bytes.
            dn.CloseAs(to);
        }
        EXPECT_EQ(savetest::ReadBytes(from), before) << semantics;
        StaticDataNetwork again(&Tp::descriptor);
        again.OpenExisting(to, "", 2);
        EXPECT_EQ(MakeObjectVector(again.GetRootObject().impl->getChildren(Object(), Object())).size(), 5u)
            << semantics;
    }
}

}  // namespace

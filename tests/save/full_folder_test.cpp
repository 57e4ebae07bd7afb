// Saves into a folder with no room left: a small file system of its own (tmpfs, mounted by
// the test, which needs root) whose blocks, or whose inode table, are used up. No temporary
// file or copy can be kept there, so the save is refused, naming the file and the reason and
// saying that the old file was kept, and the file is exactly as it was; in place (a file
// with a second hard link) as well. Skipped where no file system can be mounted.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pym/core/pym_exception.h"
#include "pym/dom/dom_data_network.h"
#include "pym/mem/static_data_network.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paradigm.h"

namespace {

namespace fs = std::filesystem;

struct Backend {
    const char* name;
    std::string ext;
    std::function<std::unique_ptr<DataNetwork>()> make;
};

const Backend kBackends[] = {
    {"Mem", "mem", [] { return std::unique_ptr<DataNetwork>(new StaticDataNetwork(&Tp::descriptor)); }},
    {"Xml", "xml", [] { return std::unique_ptr<DataNetwork>(new DomDataNetwork(&Tp::descriptor, nullptr)); }}};

std::unique_ptr<DataNetwork> Model(const Backend& b, const std::string& path, int blocks) {
    auto dn = b.make();
    dn->CreateNew(path, "Tp", Tp::Folder::metaClass, 2);
    Object root = dn->GetRootObject();
    for (int i = 0; i < blocks; ++i) {
        Object block(root.impl->createChild(Tp::Folder::role_elements, Tp::Block::metaClass, nullptr, false, true));
        block.impl->setStringAttr(Tp::Element::attr_name, "block number " + std::to_string(i), true);
    }
    return dn;
}

std::set<std::string> Entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

struct Case {
    const char* name;
    int backend;
    bool inodes;   // the inode table is full; else the blocks are
    bool inPlace;  // the file has a second hard link
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FullFolder : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        Tp::Initialize();
        mount_ = dir_ / "fs";
        fs::create_directory(mount_);
        const char* options = GetParam().inodes ? "size=8m,nr_inodes=64" : "size=4m,nr_inodes=1024";
        if (::mount("tmpfs", mount_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0)
            GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(errno)
                         << "): a folder with no room left is not tried";
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) ::umount2(mount_.c_str(), MNT_DETACH);
    }
    // Uses up what is left: inodes with empty files, or blocks with one file.
    void Fill() {
        if (GetParam().inodes) {
            for (int i = 0;; ++i) {
                std::ofstream f(mount_ / ("filler" + std::to_string(i)));
                if (!f) break;
                ASSERT_LT(i, 100000);
            }
        } else {
            std::ofstream f(mount_ / "filler", std::ios::binary);
            const std::string chunk(4096, 'x');
            while (f.write(chunk.data(), chunk.size()) && f.flush()) {
            }
        }
    }
    TempDir dir_;
    fs::path mount_;
    bool mounted_ = false;
};

TEST_P(FullFolder, RefusesTheSaveAndKeepsTheOldFile) {
    const Case& c = GetParam();
    const Backend& b = kBackends[c.backend];
    const std::string target = (mount_ / ("model." + b.ext)).string();
    Model(b, target, 50)->SaveAs(target);
    if (c.inPlace) fs::create_hard_link(target, mount_ / "twin");
    const std::string old = testfiles::ReadFile(target);
    auto bigger = Model(b, (dir_ / ("new." + b.ext)).string(), 3000);
    Fill();
    const std::set<std::string> before = Entries(mount_);
    std::string raised;
    try {
        bigger->SaveAs(target);
    } catch (const pym_exception& e) {
        raised = e.message;
    }
    ASSERT_NE(raised, "") << "the save was not refused";
    EXPECT_NE(raised.find("'" + target + "'"), std::string::npos) << raised;
    EXPECT_NE(raised.find(std::strerror(ENOSPC)), std::string::npos) << raised;
    EXPECT_NE(raised.find("the old file was kept"), std::string::npos) << raised;
    EXPECT_TRUE(testfiles::ReadFile(target) == old) << "the file changed";
    EXPECT_EQ(Entries(mount_), before) << "something was left beside the file";
    // With room again, the same save goes through.
    fs::remove_all(mount_ / "filler");
    for (int i = 0; fs::remove(mount_ / ("filler" + std::to_string(i))); ++i) {
    }
    bigger->SaveAs(target);
    EXPECT_GT(testfiles::ReadFile(target).size(), old.size());
}

INSTANTIATE_TEST_SUITE_P(
    Saves, FullFolder,
    ::testing::Values(Case{"MemInodes", 0, true, false}, Case{"MemBlocks", 0, false, false},
                      Case{"MemInodesInPlace", 0, true, true}, Case{"MemBlocksInPlace", 0, false, true},
                      Case{"XmlInodes", 1, true, false}, Case{"XmlBlocks", 1, false, false},
                      Case{"XmlInodesInPlace", 1, true, true}, Case{"XmlBlocksInPlace", 1, false, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

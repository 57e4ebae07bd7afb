// The in-memory data network (lifecycle, writing on destruction, ids, registration) and
// the delegating network that chooses it by extension.
#include <fstream>
#include <sstream>

#include "pym/core/delegating_data_network.h"
#include "tests/mem/mem_fixture.h"
#include "tests/support/canonical_dump.h"
#include "tests/support/message_of.h"

using namespace memtest;

namespace {

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

class MemNetworkTest : public ::testing::Test {
protected:
    void SetUp() override { Tp::Initialize(); }

    // A network with a small model, created under `name` with the given semantics.
    NetworkPtr model(const std::string& name, int semantics) {
        // NetworkPtr reports an exception from the destructor as a test failure, so a failed write
        // on destruction cannot end the test run.
        NetworkPtr dn(new StaticDataNetwork(&Tp::descriptor));
        dn->CreateNew(name, "Tp", Tp::Folder::metaClass, semantics);
        Object b = Child(dn->GetRootObject(), Tp::Folder::role_elements, Tp::Block::metaClass);
        b.impl->setStringAttr(Tp::Block::attr_label, "b", true);
        return dn;
    }

    // Each test's files are made under this folder.
    TempDir dir;
};

// Semantics 2 leaves no file behind, while semantics 0 writes the model when the network is
// deleted. Reopening the kept file with semantics 2 lets the test read it back without writing it
// again.
TEST_F(MemNetworkTest, DestructionWritesUnlessSemanticsIsTwo) {
    std::string dropped = dir.file("dropped.mem"), kept = dir.file("kept.mem");
    model(dropped, 2).reset();
    EXPECT_FALSE(exists(dropped));
    model(kept, 0).reset();
    ASSERT_TRUE(exists(kept));
    NetworkPtr back(new StaticDataNetwork(&Tp::descriptor));
    back->OpenExisting(kept, "", 2);
    EXPECT_NE(CanonicalDump(*back).find("Block.label = \"b\""), std::string::npos);
}

// SaveAs writes only the other name. Closing without update and aborting an edit sequence write
// nothing. A commit writes the own file with the same bytes as the SaveAs copy.
TEST_F(MemNetworkTest, SavingOperationsWriteUnderTheirNames) {
    std::string own = dir.file("own.mem"), other = dir.file("other.mem");
    NetworkPtr dn = model(own, 0);
    dn->SaveAs(other);
    EXPECT_TRUE(exists(other));
    EXPECT_FALSE(exists(own));
    dn->CloseNoUpdate();
    dn->AbortEditSequence();
    EXPECT_FALSE(exists(own));
    dn->CommitEditSequence();
    std::string first = readFile(own);
    EXPECT_EQ(first, readFile(other));
    // CloseWithUpdate keeps the network open, and the final write on destruction produces the same
    // bytes as the commit.
    dn->CloseWithUpdate();
    EXPECT_TRUE(dn->IsOpen());  // the model stays until the network goes
    dn.reset();
    EXPECT_EQ(readFile(own), first);
}

// A failed open leaves the network closed with a null root, so it can still be created afterwards.
// Once it is open, both CreateNew and OpenExisting are refused.
TEST_F(MemNetworkTest, OpeningFailures) {
    std::string empty = dir.file("empty.mem");
    std::ofstream(empty).close();
    NetworkPtr dn(new StaticDataNetwork(&Tp::descriptor));
    EXPECT_EQ(messageOf([&] { dn->OpenExisting(dir.file("missing.mem"), "", 0); }),
              "OpenExisting() could not open file for reading! '" + dir.file("missing.mem") +
                  "': No such file or directory");
    EXPECT_EQ(messageOf([&] { dn->OpenExisting(empty, "", 0); }),
              "Openexisting  failed '" + empty + "': at byte 0, expected the first record (the root's), but the file is empty");
    EXPECT_FALSE(dn->IsOpen());
    EXPECT_TRUE(dn->GetRootObject().isNull());
    dn->CreateNew(dir.file("x.mem"), "", Tp::Folder::metaClass, 2);
    EXPECT_EQ(messageOf([&] { dn->CreateNew("y.mem", "", Tp::Folder::metaClass, 2); }), "DataNetwork is already open");
    EXPECT_EQ(messageOf([&] { dn->OpenExisting(empty, "", 2); }), "DataNetwork is already open");
}

TEST_F(MemNetworkTest, ObjectByIdFindsLiveObjectsOnly) {
    NetworkPtr dn = model(dir.file("ids.mem"), 2);
    Object b = Kids(dn->GetRootObject()).at(0);
    EXPECT_EQ(dn->ObjectById(b.uniqueId()), b);
    // This id belongs to no object in this network, so the lookup throws rather than returning a
    // null object.
    EXPECT_EQ(messageOf([&] { dn->ObjectById(0x7FFFFFF0); }),
              "Corrupt StaticObject set. Object by pointer is not in set!");
    EXPECT_FALSE(dn->IsTypeSafe());
}

TEST_F(MemNetworkTest, RegisteredAsMemByExtension) {
    EXPECT_NE(BackendNames().find(" MEM"), std::string::npos);
    // The extension is matched without regard to case, and only the text after the last dot
    // counts. A bare name without a dot is also accepted.
    for (const char* name : {"model.mem", "MODEL.MEM", "a.b.Mem", "mem"}) {
        NetworkPtr dn(CreateBackendDataNetwork(name, &Tp::descriptor, nullptr));
        EXPECT_NE(dynamic_cast<StaticDataNetwork*>(dn.get()), nullptr) << name;
    }
}

// A raw pointer is used so the throwing delete can be checked directly. Even though the write
// fails, the network leaves the static list and detaches its objects.
TEST_F(MemNetworkTest, AFailedWriteOnDestructionIsReportedAndTheNetworkStillGoes) {
    auto* dn = new StaticDataNetwork(&Tp::descriptor);
    dn->CreateNew(dir.file("no/such/folder.mem"), "", Tp::Folder::metaClass, 0);
    Object keep = dn->GetRootObject();
    EXPECT_THROW(delete dn, pym_exception);
    auto& list = StaticNetworkList();
    EXPECT_EQ(std::find(list.begin(), list.end(), static_cast<DataNetwork*>(dn)), list.end());
    EXPECT_EQ(keep.impl->getDataNetwork(), nullptr);
}

// This is the project hook. The project pointer is whatever was passed to AttachToStaticProject,
// and here it points to the test's pair of file name and stored-id to new-id map.
void recordIds(void* project, const std::string& name, const std::map<std::int32_t, std::int32_t>& ids) {
    auto* seen = static_cast<std::pair<std::string, std::map<std::int32_t, std::int32_t>>*>(project);
    *seen = {name, ids};
}

TEST_F(MemNetworkTest, AProjectLearnsWhichStoredIdBecameWhichObject) {
    std::string path = dir.file("p.mem");
    std::int32_t storedRoot;
    {
        NetworkPtr dn = model(path, 0);
        storedRoot = dn->GetRootObject().uniqueId();
    }
    std::pair<std::string, std::map<std::int32_t, std::int32_t>> seen;
    // The hook is installed only around the open and cleared right after, so later tests do not
    // write into this test's local pair.
    SetStaticProjectHook(&recordIds);
    NetworkPtr dn(new StaticDataNetwork(&Tp::descriptor));
    dn->AttachToStaticProject(&seen);
    dn->OpenExisting(path, "", 2);
    SetStaticProjectHook(nullptr);
    EXPECT_EQ(seen.first, path);
    ASSERT_EQ(seen.second.size(), 2u);
    EXPECT_EQ(seen.second.at(storedRoot), dn->GetRootObject().uniqueId());
}

// --- the delegating network ---

TEST_F(MemNetworkTest, DelegatingNetworkChoosesTheInMemoryBackend) {
    // Before CreateNew there is no inner network, so calls that need one throw instead of acting
    // on nothing.
    std::string path = dir.file("d.mem");
    {
        DelegatingDataNetwork dn(&Tp::descriptor);
        EXPECT_EQ(messageOf([&] { dn.GetRootObject(); }), "Missing data network");
        EXPECT_EQ(messageOf([&] { dn.CloseNoUpdate(); }), "Missing data network");
        dn.CreateNew(path, "Tp", Tp::Folder::metaClass, 0);
        EXPECT_NE(dynamic_cast<StaticDataNetwork*>(dn.Inner()), nullptr);
        EXPECT_FALSE(dn.IsTypeSafe());
        EXPECT_EQ(dn.GetRootObject().impl->type(), Tp::Folder::metaClass);
        EXPECT_EQ(messageOf([&] { dn.CreateNew(path, "Tp", Tp::Folder::metaClass, 0); }), "DataNetwork is already open");
        // Closing with update writes the file and drops the inner network. This lets the same
        // object open or create again.
        dn.CloseWithUpdate();
        EXPECT_EQ(dn.Inner(), nullptr);
        EXPECT_TRUE(exists(path));
        dn.OpenExisting(path, "Tp", 2);
        dn.CloseNoUpdate();
        dn.CreateNew(dir.file("e.mem"), "Tp", Tp::Folder::metaClass, 0);
    }
    // Destroying it open deleted the inner network, which wrote its file.
    EXPECT_TRUE(exists(dir.file("e.mem")));
}

TEST_F(MemNetworkTest, DelegatingNetworkNamesTheBackendsItKnows) {
    DelegatingDataNetwork dn(&Tp::descriptor);
    EXPECT_EQ(messageOf([&] { dn.CreateNew("model.txt", "", Tp::Folder::metaClass, 0); }),
              "Cannot deduce Pym backend type from model.txt\nAvailable backends: " + BackendNames());
    ClearBackends();
    EXPECT_EQ(messageOf([&] { dn.OpenExisting("model.mem", "", 0); }),
              "Cannot deduce Pym backend type from model.mem\nAvailable backends: <none>");
    RegisterBackend("MEM", "mem", &StaticDataNetworkFactory);
    EXPECT_EQ(BackendNames(), " MEM");
}

TEST_F(MemNetworkTest, DelegatingNetworkStaysClosedAfterAFailedOpen) {
    std::string bad = dir.file("bad.mem");
    // This writes a short file that the in-memory backend rejects on open.
    std::ofstream(bad, std::ios::binary) << std::string("\x01\x00\x00\x00Folder", 10);
    std::string before = readFile(bad);
    std::size_t networks = StaticNetworkList().size();
    DelegatingDataNetwork dn(&Tp::descriptor);
    EXPECT_THROW(dn.OpenExisting(bad, "", 0), pym_exception);
    EXPECT_EQ(dn.Inner(), nullptr);
    EXPECT_EQ(StaticNetworkList().size(), networks);  // the inner network was deleted
    // The failed open must not rewrite the file, must not leak the inner network, and must leave
    // the object able to create a new model.
    EXPECT_EQ(readFile(bad), before);
    dn.CreateNew(dir.file("fresh.mem"), "", Tp::Folder::metaClass, 2);
    EXPECT_TRUE(dn.GetRootObject());
}

}  // namespace

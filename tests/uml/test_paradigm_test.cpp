// The shared test paradigm and the canonical dump on the in-memory backend.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "pym/mem/static_data_network.h"
#include "pym/mem/static_object.h"
#include "tests/support/canonical_dump.h"
#include "tests/support/test_paradigm.h"

namespace {

// Builds a child through the backend's createChild with the given role and class. The default
// archetype is an empty handle, so its impl is passed and no archetype is set. Callers that leave
// subtype at true get a subtype whenever they do pass an archetype.
Object child(const Object& parent, const Object& role, const Object& cls, const Object& archetype = Object(),
             bool subtype = true) {
    return Object(parent.impl->createChild(role, cls, archetype.impl, subtype, true));
}

// Every network in these tests gets the same sample content from the paradigm, so two dumps can
// differ only through what a test does on top of it.
void buildModel(const Object& root) { Tp::BuildSampleModel(root); }

class Dump : public ::testing::Test {
protected:
    // Each call makes a separate in-memory network of the test paradigm with a Folder root. The
    // caller owns the network, and the tests close it with CloseNoUpdate before the pointer is
    // dropped.
    std::unique_ptr<StaticDataNetwork> open(const char* name) {
        auto dn = std::make_unique<StaticDataNetwork>(&Tp::descriptor);
        dn->CreateNew(name, "Tp", Tp::Folder::metaClass, 2);
        return dn;
    }
};

TEST_F(Dump, TheSameModelGivesTheSameText) {
    auto a = open("a.mem");
    auto b = open("b.mem");
    buildModel(a->GetRootObject());
    // Creating one folder in b and detaching it again uses up ids that a never uses. The models
    // built next are therefore alike only in shape, and the equal dumps show that the text depends
    // on paths, not on ids.
    child(b->GetRootObject(), Tp::Folder::role_folders, Tp::Folder::metaClass);  // ids now differ
    Object bRoot = b->GetRootObject();
    Object extra = Object(bRoot.impl->getChildren(Tp::Folder::role_folders, Object()).front());
    extra.impl->detach();
    buildModel(b->GetRootObject());
    EXPECT_EQ(CanonicalDump(*a), CanonicalDump(*b));
    // A single changed attribute on a's root must be enough to make the two texts differ. Without
    // that check, equal texts would prove nothing.
    a->GetRootObject().impl->setStringAttr(Tp::Folder::attr_title, "changed", true);
    EXPECT_NE(CanonicalDump(*a), CanonicalDump(*b));
    a->CloseNoUpdate();
    b->CloseNoUpdate();
    // A network that was never created or opened still dumps, and gives only the closed marker.
    StaticDataNetwork never(&Tp::descriptor);
    EXPECT_EQ(CanonicalDump(never), "(closed)\n");
}

TEST_F(Dump, ShowsValuesLinksAndArchetypes) {
    auto dn = open("c.mem");
    buildModel(dn->GetRootObject());
    std::string text = CanonicalDump(*dn);
    // Each fragment pins one rule of the text. Strings are quoted with their newlines and quotes
    // escaped. The lowest 64-bit integer is written in full. String arrays use brackets, and very
    // small reals use exponent form. Objects are named by their path from root with role and
    // index. Links list paths. Archetype lines carry the subtype, instance or copy flag.
    for (const char* line : {
             "root : Folder\n  Folder.title = \"sample\\nmodel\"\n",
             "  Port.index = -9223372036854775808\n",
             "root/elements[0] : Block\n",
             "  Element.name = \"first \\\"one\\\"\"\n",
             "  Block.tags = [\"x;y\", \"z\"]\n",
             "  Block.weight = 1e-20\n",
             "  Block.scratch ~ 5\n",
             "  Block.sizes = [1, 3]\n",
             "  link next = [root/elements[1]]\n",
             "  link ports = [root/elements[4]/inputs[0], root/elements[4]/inputs[1]]\n",
             "  derived = [root/elements[2]]\n",
             "root/elements[0]/connections[0] : Connection\n  Connection.delay = 0.500000000000000\n",
             "  end dst = [root/elements[0]/inputs[0]]\n  end src = [root/elements[0]/outputs[0]]\n",
             "  link block = [root/elements[4]]\n",
             "  archetype = root/elements[0] (subtype)\n",
             "  archetype = root/elements[1] (instance)\n",
             "  instances = [root/elements[3]]\n",
             "  archetype = root/elements[0]/inputs[0] (subtype, copy)\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
    dn->CloseNoUpdate();
}

TEST_F(Dump, NamesObjectsOutsideTheTreeInOrderOfMention) {
    auto a = open("d.mem");
    // The Block made here lives in a, and the foreign object made next belongs to no network.
    Object inA = child(a->GetRootObject(), Tp::Folder::role_elements, Tp::Block::metaClass);
    // An object of no network (one of another open network can not be linked to).
    Object inB(new StaticObject(&Tp::Block::metaClass, 1, nullptr, false, true));
    // The dump cannot name the target by a path in a. Objects outside the tree are numbered in the
    // order the dump meets them, so the first one is "?1".
    inA.impl->setAssociation(Tp::Block::role_ref, {inB.impl}, ASSOCMODE_PEERS, true);
    std::string text = CanonicalDump(*a);
    EXPECT_NE(text.find("  link ref = [?1]\n"), std::string::npos) << text;
    inA.impl->setAssociation(Tp::Block::role_ref, {}, ASSOCMODE_PEERS, true);
    a->CloseNoUpdate();
}

}  // namespace

namespace {

TEST_F(Dump, SurvivesAMemFileRoundTrip) {
    // mkdtemp overwrites the X characters in place, so pattern then names the created directory.
    // The directory is used for the file and removed with everything in it at the end.
    char pattern[] = "/tmp/tp_dump_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string file = std::string(pattern) + "/model.mem";
    std::string before;
    {
        StaticDataNetwork dn(&Tp::descriptor);
        dn.CreateNew(file, "Tp", Tp::Folder::metaClass, 2);
        buildModel(dn.GetRootObject());
        // The AsStored view must differ from the default one, or the round trip below would test
        // nothing beyond the default dump. Only the AsStored text is compared after reloading.
        before = CanonicalDump(dn, DumpOptions::AsStored());
        EXPECT_NE(before, CanonicalDump(dn));
        // Closing with update writes the model to the file that the second block opens again.
        dn.CloseWithUpdate();
    }
    {
        StaticDataNetwork dn(&Tp::descriptor);
        dn.OpenExisting(file, "Tp", 2);
        EXPECT_EQ(CanonicalDump(dn, DumpOptions::AsStored()), before);
        dn.CloseNoUpdate();
    }
    std::filesystem::remove_all(pattern);
}

}  // namespace

// Crafted XML files that must not cost unbounded memory or spoil later work in the same
// process: entities that expand to a gigabyte, and an id at the end of the id range. Each
// is made here as a small file, read in a child under a memory ceiling and an alarm, and
// the same child then opens a normal file and creates objects in a new network.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/dom/dom_fixture.h"
#include "tests/limits/child_run.h"

using namespace domtest;
using limits_test::RunInChild;
using limits_test::WithinMemory;

namespace {

const std::string kDoctype = "<!DOCTYPE Folder SYSTEM \"Tp.dtd\"";

// What a normal model does after whatever came before in the process: it opens, takes a
// new object, and a model made anew takes objects too. "ok" or the error.
std::string NormalWorkAfterwards(const TempDir& d) {
    writeFile(d / "normal.xml", kDoctype + ">\n<Folder title=\"t\"><Block _id=\"id5\" label=\"b\"/></Folder>\n");
    return messageOf([&] {
               auto dn = OpenModel(d / "normal.xml");
               Object b = Child(dn->GetRootObject(), Tp::Folder::role_elements, Tp::Block::metaClass);
               b.impl->setStringAttr(Tp::Block::attr_label, "new", true);
               dn->CloseNoUpdate();
               auto fresh = NewModel(d / "fresh.xml");
               Object f = Child(fresh->GetRootObject(), Tp::Folder::role_folders, Tp::Folder::metaClass);
               (void)IdOf(f);
               fresh->CloseNoUpdate();
           }) == "(no exception)"
               ? "ok"
               : "normal work failed";
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    out.reserve(s.size() * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

// One entity of 200,000 characters used 5000 times gives a value of a billion characters;
// the same entity as the default of an attribute that the file's own subset declares
// gives it to each of 5000 elements. Nested definitions are refused by count already; these
// are refused by the memory the parse would take.
TEST(XmlLimits, EntitiesThatExpandFarBeyondTheFileAreRefusedByTheirSize) {
    TempDir d;
    const std::string big = "<!ENTITY big \"" + std::string(200000, 'x') + "\">";
    struct Case {
        const char* what;
        std::string content;
    } cases[] = {
        {"one entity used 5000 times in an attribute",
         kDoctype + " [" + big + "]>\n<Folder title=\"" + Repeat("&big;", 5000) + "\"/>\n"},
        {"one entity as a default given to 5000 elements",
         kDoctype + " [" + big + "<!ATTLIST Block note CDATA \"&big;\">]>\n<Folder>" + Repeat("<Block/>", 5000) +
             "</Folder>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = d / "crafted.xml";
        writeFile(file, c.content);
        const std::size_t size = c.content.size();
        // What the parse may take by its own rule, with room for the test process itself.
        const std::size_t headroom =
            DomDataNetwork::kParseMemoryFloor + DomDataNetwork::kParseMemoryPerByte * size + (std::size_t{64} << 20);
        const auto start = std::chrono::steady_clock::now();
        auto run = RunInChild(headroom, 60, [&] {
            std::string msg = messageOf([&] { OpenModel(file); });
            return msg + "\n" + NormalWorkAfterwards(d);
        });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_TRUE(run.exited && run.status == 0) << run.describe();
        EXPECT_TRUE(WithinMemory(run, headroom)) << run.describe();
        EXPECT_LT(seconds, 30.0) << run.describe();
        const std::string expected = "Error during parsing: '" + file.string() + "'. Exception message is: ";
        EXPECT_EQ(run.outcome.rfind(expected, 0), 0u) << run.outcome;
        EXPECT_NE(run.outcome.find("its entities expand too far"), std::string::npos) << run.outcome;
        EXPECT_NE(run.outcome.find("\nok"), std::string::npos) << run.outcome;
        // In this process too, where the leak checker of the sanitizer build sees what a
        // parse cut short leaves behind.
        EXPECT_EQ(messageOf([&] { OpenModel(file); }).rfind(expected, 0), 0u);
    }
    EXPECT_EQ(NormalWorkAfterwards(d), "ok");
}

// A file that uses entities within reason still opens.
TEST(XmlLimits, ModestEntityUseStillOpens) {
    TempDir d;
    const std::string e = "<!ENTITY e \"" + std::string(1000, 'y') + "\">";
    writeFile(d / "modest.xml", kDoctype + " [" + e + "]>\n<Folder title=\"" + Repeat("&e;", 200) + "\"/>\n");
    auto dn = OpenModel(d / "modest.xml");
    EXPECT_EQ(dn->GetRootObject().impl->getStringAttr(Tp::Folder::attr_title).size(), 200000u);
    // The document may grow past the reading limit once it is open.
    Object root = dn->GetRootObject();
    const std::string huge(DomDataNetwork::kParseMemoryFloor / 2, 'z');
    for (int i = 0; i < 3; ++i) {
        Object b = Child(root, Tp::Folder::role_elements, Tp::Block::metaClass);
        b.impl->setStringAttr(Tp::Block::attr_label, huge, true);
    }
    dn->CloseNoUpdate();
}

// Ids a file holds at the end of the range stay the file's, and neither its network nor any
// later one runs out of ids for new objects.
TEST(XmlLimits, AnIdAtTheEndOfTheRangeDoesNotStopObjectCreation) {
    TempDir d;
    writeFile(d / "far.xml", kDoctype + ">\n<Folder _id=\"id7fffffff\"><Block _id=\"id7ffffffe\" label=\"b\" "
                                        "ref=\"id7fffffff\"/></Folder>\n");
    auto run = RunInChild(std::size_t{256} << 20, 60, [&] {
        std::string out;
        {
            auto dn = OpenModel(d / "far.xml");
            out += messageOf([&] {
                Object root = dn->GetRootObject();
                Object b = Child(root, Tp::Folder::role_elements, Tp::Block::metaClass);
                b.impl->setStringAttr(Tp::Block::attr_label, "new", true);
                if (dn->ObjectById(0x7fffffff) != root) throw pym_exception("the file's id no longer finds its root");
                Object old = dn->ObjectById(0x7ffffffe);
                if (old.isNull() || Peers(old, Tp::Block::role_ref).size() != 1)
                    throw pym_exception("the file's link is lost");
            });
            dn->CloseNoUpdate();
        }
        return out + "\n" + NormalWorkAfterwards(d);
    });
    ASSERT_TRUE(run.exited && run.status == 0) << run.describe();
    EXPECT_EQ(run.outcome, "(no exception)\nok");
}

// Ids past the ceiling are never given to new objects while a file holding them is open;
// ids below it move the counter on as they always did.
TEST(XmlLimits, NewObjectsSkipTheLargeIdsOfOpenFiles) {
    TempDir d;
    const std::uint32_t c = DomDataNetwork::kFileIdCeiling;
    writeFile(d / "edge.xml", kDoctype + ">\n<Folder><Block " + "_id=\"" + PymDom::FormatId(c - 1) +
                                  "\" label=\"a\"/><Block _id=\"" + PymDom::FormatId(c) +
                                  "\" label=\"b\"/><Block _id=\"" + PymDom::FormatId(c + 1) +
                                  "\" label=\"c\"/></Folder>\n");
    auto dn = OpenModel(d / "edge.xml");
    EXPECT_EQ(DomDataNetwork::IdCounter(), c - 1);
    Object root = dn->GetRootObject();
    Object b = Child(root, Tp::Folder::role_elements, Tp::Block::metaClass);
    // The root took the first free id, the block the next.
    EXPECT_EQ(static_cast<std::uint32_t>(root.uniqueId()), c + 2);
    EXPECT_EQ(static_cast<std::uint32_t>(b.uniqueId()), c + 3);
    EXPECT_EQ(IdOf(b), PymDom::FormatId(c + 3));
    EXPECT_EQ(dn->ObjectById(static_cast<std::int32_t>(c)).impl->getStringAttr(Tp::Block::attr_label), "b");
    EXPECT_EQ(dn->ObjectById(static_cast<std::int32_t>(c + 1)).impl->getStringAttr(Tp::Block::attr_label), "c");
    dn->CloseNoUpdate();
}

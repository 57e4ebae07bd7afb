// The XML data network: files written byte for byte, open/save round trips, the prefix and
// DTD rules of creating and opening, ids read from files, and the specified messages.

#include <xercesc/util/RuntimeException.hpp>

#include "tests/dom/dom_fixture.h"
#include "tests/support/canonical_dump.h"

using namespace domtest;

namespace {

// Golden files live under the folder named by DOM_TEST_DIR, which the build defines.
const std::filesystem::path kGolden = std::filesystem::path(DOM_TEST_DIR) / "golden";

// Golden files carry the ids of a process whose first XML object is made by the test.
bool freshIds() { return DomDataNetwork::IdCounter() == 1; }

// Adds nothing, so its golden file is the bare Folder root.
void buildFresh(const Object&) {}

// Two blocks with a port under the first; the label holds a quote, an ampersand, angle brackets
// and a newline to exercise escaping, the weight a small real, and the first block links to the
// second by next and to its own port by ports.
void buildTreeLinks(const Object& root) {
    Object b1 = Child(root, Tp::Folder::role_elements, Tp::Block::metaClass);
    Object p = Child(b1, Tp::Block::role_inputs, Tp::Port::metaClass);
    Object b2 = Child(root, Tp::Folder::role_elements, Tp::Block::metaClass);
    b1.impl->setStringAttr(Tp::Block::attr_label, "a\"b&c<d>e\nf", true);
    b2.impl->setRealAttr(Tp::Block::attr_weight, 1e-7, true);
    Link(b1, Tp::Block::role_next, {b2});
    Link(b1, Tp::Block::role_ports, {p});
}

// One block with a port serves as the archetype for two more, the first made with subtype true and
// the second with false.
void buildArchetype(const Object& root) {
    Object a = Child(root, Tp::Folder::role_elements, Tp::Block::metaClass);
    Child(a, Tp::Block::role_inputs, Tp::Port::metaClass);
    FromArchetype(root, Tp::Folder::role_elements, a, true);
    FromArchetype(root, Tp::Folder::role_elements, a, false);
}

// A Connection inside the block links its input to its output, with TARGETFROMCLASS, so the
// connection itself carries the association.
void buildAssocClass(const Object& root) {
    Object b = Child(root, Tp::Folder::role_elements, Tp::Block::metaClass);
    Object p = Child(b, Tp::Block::role_inputs, Tp::Port::metaClass);
    Object q = Child(b, Tp::Block::role_outputs, Tp::Port::metaClass);
    Object c = Child(b, Tp::Block::role_connections, Tp::Connection::metaClass);
    Link(c, Tp::Port::role_src, {p}, TARGETFROMCLASS);
    Link(c, Tp::Port::role_dst, {q}, TARGETFROMCLASS);
}

// A golden file paired with the builder whose model must be written as exactly that file.
struct GoldenCase {
    const char* file;
    void (*build)(const Object&);
};
const GoldenCase kGoldenCases[] = {
    {"fresh.xml", buildFresh},
    {"tree_links.xml", buildTreeLinks},
    {"archetype.xml", buildArchetype},
    {"assoc_class.xml", buildAssocClass},
};

// Lets googletest print a parameter as its file name in failure messages.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.file; }

class GoldenTest : public ::testing::TestWithParam<GoldenCase> {};

}  // namespace

// Ids go into the written file, so the bytes match only when this network made the process's first
// XML objects; otherwise the case is skipped rather than failed.
TEST_P(GoldenTest, ModelBuiltThroughTheApiIsWrittenAsTheGoldenFile) {
    if (!freshIds()) GTEST_SKIP() << "the golden ids need a process of their own (ctest runs each case alone)";
    TempDir d;
    auto dn = NewModel(d / "m.xml");
    GetParam().build(dn->GetRootObject());
    dn->CloseWithUpdate();
    EXPECT_EQ(readFile(d / "m.xml"), readFile(kGolden / GetParam().file));
}

// Two open-save generations must both reproduce the golden bytes, so reading a written file and
// writing it again changes nothing.
TEST_P(GoldenTest, OpenSaveOpenSaveKeepsTheBytes) {
    TempDir d;
    auto dn = OpenModel(kGolden / GetParam().file);
    dn->SaveAs((d / "once.xml").string());
    auto again = OpenModel(d / "once.xml");
    again->SaveAs((d / "twice.xml").string());
    EXPECT_EQ(readFile(d / "once.xml"), readFile(kGolden / GetParam().file));
    EXPECT_EQ(readFile(d / "twice.xml"), readFile(kGolden / GetParam().file));
    // Both networks are closed without update so nothing is written again on destruction.
    dn->CloseNoUpdate();
    again->CloseNoUpdate();
}

// Names each instance by the text before the first dot, e.g. tree_links.xml becomes tree_links, as
// googletest names may not hold dots.
INSTANTIATE_TEST_SUITE_P(Files, GoldenTest, ::testing::ValuesIn(kGoldenCases),
                         [](const auto& info) {
                             std::string n = info.param.file;
                             return n.substr(0, n.find('.'));
                         });

// Reads assoc_class.xml and checks the ports see each other through the connection, which the
// links mode returns as the single link object.
TEST(DomNetwork, ReadsBackWhatTheGoldenFilesHold) {
    auto dn = OpenModel(kGolden / "assoc_class.xml");
    Object root = dn->GetRootObject();
    auto blocks = Kids(root);
    ASSERT_EQ(blocks.size(), 1u);
    auto inputs = Kids(blocks[0], Tp::Block::role_inputs);
    auto outputs = Kids(blocks[0], Tp::Block::role_outputs);
    ASSERT_EQ(inputs.size(), 1u);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(Peers(inputs[0], Tp::Port::role_dst), outputs);       // through the link object
    EXPECT_EQ(Peers(outputs[0], Tp::Port::role_src), inputs);
    auto links = Peers(inputs[0], Tp::Port::role_dst, ASSOCMODE_LINKS);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(Peers(links[0], Tp::Port::role_src, TARGETFROMCLASS), inputs);
    EXPECT_DOUBLE_EQ(links[0].impl->getRealAttr(Tp::Connection::attr_delay), 0.5);
    dn->CloseNoUpdate();

    auto tree = OpenModel(kGolden / "tree_links.xml");
    auto b = Kids(tree->GetRootObject());
    ASSERT_EQ(b.size(), 2u);
    // The escaped label comes back as the exact text set by the builder, newline included.
    EXPECT_EQ(b[0].impl->getStringAttr(Tp::Block::attr_label), "a\"b&c<d>e\nf");
    EXPECT_EQ(b[1].impl->getRealAttr(Tp::Block::attr_weight), 1e-7);
    EXPECT_EQ(Peers(b[0], Tp::Block::role_next), std::vector<Object>{b[1]});
    tree->CloseNoUpdate();
}

// The file is removed before each prefix so the check after it shows that this very iteration
// wrote model.xml; "DOM:", "dom:" and no prefix must all land there.
TEST(DomNetwork, PrefixDomIsDroppedFromTheFileNameInEveryCase) {
    TempDir d;
    for (const char* prefix : {"DOM:", "dom:", ""}) {
        std::filesystem::remove(d / "model.xml");
        auto dn = NewNetwork();
        dn->CreateNew(prefix + (d / "model.xml").string(), "Tp", Tp::Folder::metaClass, 2);
        dn->CloseWithUpdate();
        EXPECT_TRUE(std::filesystem::exists(d / "model.xml")) << prefix;
    }
    auto dn = OpenModel(d / "model.xml");
    // SaveAs drops the prefix as well.
    dn->SaveAs("DOM:" + (d / "copy.xml").string());
    EXPECT_TRUE(std::filesystem::exists(d / "copy.xml"));
    dn->CloseNoUpdate();
}

// A metalocator not ending in .dtd is tried as given and then with .dtd added, e.g. Tp resolves as
// Tp.dtd and that is written as the system id; the .dtd test ignores case, so Nowhere.DTD is tried
// only once.
TEST(DomNetwork, MetalocatorIsRetriedWithDtdUnlessItEndsInDtd) {
    TempDir d;
    struct Case {
        const char* metalocator;
        const char* outcome;  // the DOCTYPE's system id, or the message
    } cases[] = {
        {"Tp", "Tp.dtd"},
        {"Tp.dtd", "Tp.dtd"},
        {"tp.DTD", "tp.DTD"},  // resource names ignore case, and no second search is made
        {"Nowhere",
         "Metalocator could not be resolved: Nowhere. Make sure that it's a valid FILE either in the current "
         "directory, or in PATH, or it's a valid URI, and it identifies a valid DTD."},
        {"Nowhere.DTD",
         "Metalocator could not be resolved: Nowhere.DTD. Make sure that it's a valid FILE either in the current "
         "directory, or in PATH, or it's a valid URI, and it identifies a valid DTD."},
    };
    for (const Case& c : cases) {
        auto dn = NewNetwork();
        std::string msg = messageOf([&] { dn->CreateNew((d / "m.xml").string(), c.metalocator, Tp::Folder::metaClass, 2); });
        // messageOf yields "(no exception)" when the body does not throw, so success is told apart
        // from failure here.
        if (msg == "(no exception)") {
            dn->CloseWithUpdate();
            EXPECT_NE(readFile(d / "m.xml").find(std::string("SYSTEM \"") + c.outcome + "\""), std::string::npos)
                << c.metalocator;
        } else {
            // rfind at position 0 is a starts-with test, since only the leading part of the
            // message is compared here.
            EXPECT_EQ(msg.rfind(c.outcome, 0), 0u) << msg;  // what follows is in error_text_test.cpp
        }
    }
}

// The root's id puts two arbitrary characters, xy, in front of the numeric part of FormatId(start
// + 0x1f), showing any two leading characters are accepted; the blocks and port read as 0, 1 and
// 5.
TEST(DomNetwork, IdsReadFromAFileMoveTheCounterOnAndFindTheirElements) {
    TempDir d;
    std::uint32_t start = DomDataNetwork::IdCounter();
    std::string big = PymDom::FormatId(start + 0x1f);
    writeFile(d / "ids.xml", "<!DOCTYPE Folder SYSTEM \"Tp.dtd\">\n<Folder _id=\"xy" + big.substr(2) +
                                 "\"><Block _id=\"id0\"/><Block _id=\"id1\"><Port _id=\"QQ5\"/></Block></Folder>\n");
    auto dn = OpenModel(d / "ids.xml");
    // Opening raises the counter to the largest id read, start + 0x1f.
    EXPECT_EQ(DomDataNetwork::IdCounter(), start + 0x1f);
    // The next ids come after the largest read: the root's (asked for by the creation), then the new block's.
    Object fresh = Child(dn->GetRootObject(), Tp::Folder::role_elements, Tp::Block::metaClass);
    EXPECT_EQ(static_cast<std::uint32_t>(fresh.uniqueId()), start + 0x1f + 2);
    // The root is found like every other object; any two characters lead an id.
    EXPECT_EQ(dn->ObjectById(static_cast<std::int32_t>(start + 0x1f)), dn->GetRootObject());
    // id1 and QQ5 are found as 1 and 5, while 0 finds nothing although an element is written id0.
    EXPECT_FALSE(dn->ObjectById(1).isNull());
    EXPECT_FALSE(dn->ObjectById(5).isNull());
    EXPECT_TRUE(dn->ObjectById(0).isNull());
    dn->CloseNoUpdate();
    // After closing, nothing is found by id any more.
    EXPECT_TRUE(dn->ObjectById(5).isNull());

    // Ids below the counter leave it alone.
    std::uint32_t now = DomDataNetwork::IdCounter();
    // Its largest id is now below the counter, which therefore stays where it was.
    auto low = OpenModel(d / "ids.xml");
    EXPECT_EQ(DomDataNetwork::IdCounter(), now);
    low->CloseNoUpdate();
}

// Elements that share an id in a file: the id finds the first of them in the document,
// whether the others come after it as siblings, inside later siblings or inside it.
TEST(DomNetwork, AnIdHeldByManyElementsFindsTheFirstInTheDocument) {
    struct Case {
        const char* name;
        const char* body;  // inside the root; the first element with id 5 is labelled "first"
    };
    const Case cases[] = {
        {"siblings", "<Block _id=\"id5\" label=\"first\"/><Block _id=\"id5\" label=\"second\"/>"
                     "<Block _id=\"id5\" label=\"third\"/>"},
        {"inside a later sibling", "<Block _id=\"id5\" label=\"first\"/><Block><Block _id=\"id5\" label=\"inner\"/></Block>"},
        {"inside an earlier sibling", "<Block><Block _id=\"id5\" label=\"first\"/></Block><Block _id=\"id5\" label=\"later\"/>"},
        {"inside itself", "<Block _id=\"id5\" label=\"first\"><Block _id=\"id5\" label=\"inner\"/></Block>"},
    };
    // Each case uses a fresh folder so no file of an earlier case is read.
    for (const Case& c : cases) {
        TempDir d;
        writeFile(d / "dup.xml", std::string("<!DOCTYPE Folder SYSTEM \"Tp.dtd\">\n<Folder>") + c.body + "</Folder>\n");
        auto dn = OpenModel(d / "dup.xml");
        Object found = dn->ObjectById(5);
        ASSERT_FALSE(found.isNull()) << c.name;
        EXPECT_EQ(found.impl->getStringAttr(Tp::Block::attr_label), "first") << c.name;
        dn->CloseNoUpdate();
    }
}

// Semantics 2 leaves the file unwritten when the network is destroyed without a close, and
// semantics 0 writes it.
TEST(DomNetwork, DestroyingAnOpenNetworkWritesItUnlessSemanticsIsTwo) {
    TempDir d;
    { auto dn = NewModel(d / "kept.xml", 2); }
    EXPECT_FALSE(std::filesystem::exists(d / "kept.xml"));
    { auto dn = NewModel(d / "written.xml", 0); }
    EXPECT_TRUE(std::filesystem::exists(d / "written.xml"));
}

// A network counts as soon as it is constructed, before any model is opened, and leaves the count
// on destruction.
TEST(DomNetwork, NetworksJoinAndLeaveTheListOfOpenNetworks) {
    std::size_t before = DomDataNetwork::OpenNetworkCount();
    {
        auto a = NewNetwork();
        auto b = NewNetwork();
        EXPECT_EQ(DomDataNetwork::OpenNetworkCount(), before + 2);
    }
    EXPECT_EQ(DomDataNetwork::OpenNetworkCount(), before);
}

// The folder missing does not exist, so both CloseWithUpdate and SaveAs fail to open their files,
// yet the model keeps its child; the final CloseNoUpdate keeps destruction from trying the failing
// write again under semantics 0.
TEST(DomNetwork, FailedWriteIsReportedAndTheModelStaysOpen) {
    TempDir d;
    auto dn = NewModel(d / "missing" / "m.xml", 0);
    Child(dn->GetRootObject(), Tp::Folder::role_elements, Tp::Block::metaClass);
    EXPECT_EQ(messageOf([&] { dn->CloseWithUpdate(); }).rfind("Could not open '", 0), 0u);
    EXPECT_EQ(Kids(dn->GetRootObject()).size(), 1u);
    EXPECT_EQ(messageOf([&] { dn->SaveAs((d / "nodir" / "x.xml").string()); }).rfind("Could not open '", 0), 0u);
    dn->CloseNoUpdate();
}

// An undeclared element, a truncated document and an undeclared attribute fail with positioned
// parser messages, while a Port root declared by the DTD opens without error.
TEST(DomNetwork, ParserAndValidationErrorsCarryTheirTexts) {
    TempDir d;
    struct Case {
        const char* content;
        const char* prefix;
    } cases[] = {
        {"<!DOCTYPE Folder SYSTEM \"Tp.dtd\">\n<Folder><Wire/></Folder>\n", "Error at file '"},
        {"<!DOCTYPE Folder SYSTEM \"Tp.dtd\">\n<Folder>", "Error at file '"},
        {"<!DOCTYPE Port SYSTEM \"Tp.dtd\">\n<Port/>\n", "(no exception)"},
        {"<!DOCTYPE Folder SYSTEM \"Tp.dtd\">\n<Folder bogus=\"1\"/>\n", "Error at file '"},
    };
    for (const Case& c : cases) {
        writeFile(d / "bad.xml", c.content);
        auto dn = NewNetwork();
        std::string msg = messageOf([&] { dn->OpenExisting((d / "bad.xml").string(), "", 2); });
        EXPECT_EQ(msg.rfind(c.prefix, 0), 0u) << c.content << " gave " << msg;
        if (msg.rfind("Error at file '", 0) == 0) {
            EXPECT_NE(msg.find("', line "), std::string::npos);
            EXPECT_NE(msg.find(", column "), std::string::npos);
            EXPECT_NE(msg.find(". Message: "), std::string::npos);
        }
        // The network is closed even after a failed open, which must be allowed.
        dn->CloseNoUpdate();
    }
    EXPECT_EQ(messageOf([&] { NewNetwork()->OpenExisting((d / "none.xml").string(), "", 2); }).rfind("Error", 0), 0u);
}

// The internal subset declares Wire, so validation passes, but no class of Tp matches the root, so
// the open fails with "Not found" and no root is set.
TEST(DomNetwork, RootOfAnUnknownClassIsNotFound) {
    TempDir d;
    // Valid against its own internal subset, but no class of the paradigm.
    writeFile(d / "w.xml", "<!DOCTYPE Wire SYSTEM \"Tp.dtd\" [<!ELEMENT Wire EMPTY>]>\n<Wire/>\n");
    auto dn = NewNetwork();
    EXPECT_EQ(messageOf([&] { dn->OpenExisting((d / "w.xml").string(), "", 2); }), "Not found");
    EXPECT_FALSE(dn->GetRootObject());
}

// RethrowAsPym, called inside a catch-all, turns the current parser-library exception into a pym
// exception whose text carries the type, the source file and line given to the exception, followed
// directly by the operation's name.
TEST(DomNetwork, ParserLibraryExceptionsAreWrappedWithTheOperation) {
    std::string msg = messageOf([] {
        try {
            throw xercesc::RuntimeException("src/File.cpp", 42, xercesc::XMLExcepts::CPtr_PointerIsZero);
        } catch (...) {
            PymDom::RethrowAsPym("DomObject::clone()");
        }
    });
    EXPECT_EQ(msg.rfind("Pym: XMLException: ", 0), 0u) << msg;
    EXPECT_NE(msg.find(", of type:RuntimeException, in File: src/File.cpp, in Line: 42DomObject::clone()"),
              std::string::npos)
        << msg;
}

// Neither a failed open nor a failed create may replace the open model, so its child survives and
// CloseWithUpdate still writes good.xml, while bad.xml stays as written.
TEST(DomNetwork, AFailedOpenLeavesTheOpenModelAndItsNameAlone) {
    TempDir d;
    auto dn = NewModel(d / "good.xml");
    Child(dn->GetRootObject(), Tp::Folder::role_elements, Tp::Block::metaClass);
    writeFile(d / "bad.xml", "<Folder");
    EXPECT_NE(messageOf([&] { dn->OpenExisting((d / "bad.xml").string(), "", 2); }), "(no exception)");
    EXPECT_NE(messageOf([&] { dn->CreateNew((d / "other.xml").string(), "Nowhere", Tp::Folder::metaClass, 2); }),
              "(no exception)");
    EXPECT_EQ(Kids(dn->GetRootObject()).size(), 1u);
    dn->CloseWithUpdate();
    EXPECT_TRUE(std::filesystem::exists(d / "good.xml"));
    EXPECT_EQ(readFile(d / "bad.xml"), "<Folder");
}

namespace {
// A paradigm of two classes both named Same.
Uml::Diagram dupDiagram;
// Uml::Initialize runs on every call, but the diagram is built only on the first, so later
// networks reuse it.
void initDuplicateNames() {
    static bool done = false;
    Uml::Initialize();
    if (done) return;
    done = true;
    dupDiagram = Uml::CreateDiagram();
    Uml::InitDiagram(dupDiagram, "Dup");
    for (int i = 0; i < 2; ++i) Uml::InitClass(Uml::CreateClass(), dupDiagram, "Same", false);
}
// Pairs the diagram with its initializer, in the same form as Tp::descriptor.
ParadigmDescriptor dupDescriptor{&dupDiagram, initDuplicateNames};
}  // namespace

// Construction throws, so the delete is never reached; the unchanged count shows the failed
// network is not left in the list.
TEST(DomNetwork, TwoClassesOfOneNameAreRefused) {
    std::size_t before = DomDataNetwork::OpenNetworkCount();
    EXPECT_EQ(messageOf([] { delete new DomDataNetwork(&dupDescriptor, nullptr); }),
              "Insert failed when creating meta classes by name map!");
    EXPECT_EQ(DomDataNetwork::OpenNetworkCount(), before);
}

// The declaration names ISO-8859-1, so the byte 0xE9 reads as é, held as UTF-8 C3 A9, and is
// written back as 0xE9.
TEST(DomNetwork, AnXmlDeclarationIsKeptAndWrittenAsItAlwaysWas) {
    TempDir d;
    writeFile(d / "decl.xml",
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"no\"?>\n<!DOCTYPE Folder SYSTEM \"Tp.dtd\">\n"
              "<Folder title=\"caf\xe9\"/>\n");
    auto dn = OpenModel(d / "decl.xml");
    EXPECT_EQ(dn->GetRootObject().impl->getStringAttr(Tp::Folder::attr_title), "caf\xc3\xa9");
    dn->SaveAs((d / "once.xml").string());
    auto again = OpenModel(d / "once.xml");
    again->SaveAs((d / "twice.xml").string());
    // The exact line ends after the declaration, the doctype and the root are part of the expected
    // bytes, and both generations must produce them.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"no\"?>\r\r\n\r\n<!DOCTYPE Folder SYSTEM "
        "\"Tp.dtd\">\r\n\r\n<Folder title=\"caf\xe9\"/>\r\n\r\n\r\n";
    EXPECT_EQ(readFile(d / "once.xml"), expected);
    EXPECT_EQ(readFile(d / "twice.xml"), expected);
    dn->CloseNoUpdate();
    again->CloseNoUpdate();
}

// The same builder runs on an XML network and on one made from the name m.mem, and their canonical
// dumps are compared.
TEST_P(GoldenTest, TheSameModelReadsTheSameInTheInMemoryBackend) {
    TempDir d;
    auto dom = NewModel(d / "m.xml");
    std::unique_ptr<DataNetwork, NetworkDeleter> mem(CreateBackendDataNetwork("m.mem", &Tp::descriptor, nullptr));
    ASSERT_NE(mem, nullptr);
    mem->CreateNew((d / "m.mem").string(), "Tp", Tp::Folder::metaClass, 2);
    GetParam().build(dom->GetRootObject());
    GetParam().build(mem->GetRootObject());
    // The in-memory backend answers unset attributes from the meta-model when they are read,
    // the XML backend writes the defaults at creation; two attributes differ by that alone.
    auto withoutDefaults = [](const std::string& dump) {
        // Keeps every line of the dump except those naming Block.enabled or Block.tags.
        std::istringstream in(dump);
        std::string line, out;
        while (std::getline(in, line))
            if (line.find("Block.enabled") == std::string::npos && line.find("Block.tags") == std::string::npos)
                out += line + "\n";
        return out;
    };
    EXPECT_EQ(withoutDefaults(CanonicalDump(*dom)), withoutDefaults(CanonicalDump(*mem)));
    dom->CloseNoUpdate();
    mem->CloseNoUpdate();
}

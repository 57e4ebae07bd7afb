// Files are outside input: their entities and DTD names must not reach the network or
// anything but regular local files, and entity expansion is bounded.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "pym/dom/dtd_locator.h"
#include "tests/dom/dom_fixture.h"

using namespace domtest;

namespace {

// Opens `file` in a new network and returns the text of whatever it throws, or messageOf's "(no
// exception)" text if nothing is thrown. Closing without update afterwards still runs when the
// open fails.
std::string openMessage(const std::filesystem::path& file) {
    auto dn = NewNetwork();
    std::string msg = messageOf([&] { dn->OpenExisting(file.string(), "", 2); });
    dn->CloseNoUpdate();
    return msg;
}

}  // namespace

// The secret file lies beside the input, so any entity that reads it would put its text where the
// checks below can find it.
TEST(DomSecurity, ExternalEntitiesOtherThanTheDtdAreRefused) {
    TempDir d;
    writeFile(d / "secret.txt", "SECRET");
    struct Case {
        const char* what;
        std::string content;
        const char* expected;
    } cases[] = {
        {"file entity",
         "<!DOCTYPE Folder SYSTEM \"Tp.dtd\" [<!ENTITY x SYSTEM \"" + (d / "secret.txt").string() +
             "\">]>\n<Folder>&x;</Folder>\n",
         "External entity refused: '"},
        {"file URL entity",
         "<!DOCTYPE Folder SYSTEM \"Tp.dtd\" [<!ENTITY x SYSTEM \"file://" + (d / "secret.txt").string() +
             "\">]>\n<Folder>&x;</Folder>\n",
         "External entity refused: '"},
        {"parameter entity",
         "<!DOCTYPE Folder SYSTEM \"Tp.dtd\" [<!ENTITY % p SYSTEM \"http://127.0.0.1:9/p.dtd\"> %p;]>\n<Folder/>\n",
         "External entity refused: 'http://127.0.0.1:9/p.dtd'"},
        {"http DTD", "<!DOCTYPE Folder SYSTEM \"http://127.0.0.1:9/Tp.dtd\">\n<Folder/>\n",
         "DTD could not be resolved: 'http://127.0.0.1:9/Tp.dtd'"},
    };
    // Every case overwrites the same in.xml and opens it through a new network, so no case sees
    // what an earlier case parsed.
    for (const Case& c : cases) {
        writeFile(d / "in.xml", c.content);
        std::string msg = openMessage(d / "in.xml");
        // rfind with a start position of 0 can only match at index 0, so this is a starts-with
        // check on the message.
        EXPECT_EQ(msg.rfind(c.expected, 0), 0u) << c.what << ": " << msg;
        // The refusal text must not echo the file's content, even in part.
        EXPECT_EQ(msg.find("SECRET"), std::string::npos) << c.what;
    }
}

// Each entity a1 to a9 holds ten references to the one before it, and a0 is ten characters. So a1
// expands to 100 characters and a9 to 10^10, from a file of only a few kilobytes.
TEST(DomSecurity, EntityExpansionStopsAtTheLimit) {
    TempDir d;
    std::string subset = "<!ENTITY a0 \"xxxxxxxxxx\">";
    for (int i = 1; i <= 9; ++i) {
        std::string prev = "&a" + std::to_string(i - 1) + ";";
        std::string def;
        for (int k = 0; k < 10; ++k) def += prev;
        subset += "<!ENTITY a" + std::to_string(i) + " \"" + def + "\">";
    }
    writeFile(d / "laughs.xml", "<!DOCTYPE Folder SYSTEM \"Tp.dtd\" [" + subset + "]>\n<Folder title=\"&a9;\"/>\n");
    std::string msg = openMessage(d / "laughs.xml");
    // The failure has to come from the parser's expansion bound, reported as an error at the file,
    // not from running out of memory.
    EXPECT_EQ(msg.rfind("Error at file '", 0), 0u) << msg;
    EXPECT_NE(msg.find("expansion"), std::string::npos) << msg;

    // A few expansions are fine.
    writeFile(d / "few.xml", "<!DOCTYPE Folder SYSTEM \"Tp.dtd\" [<!ENTITY t \"two\">]>\n<Folder title=\"&t;&t;\"/>\n");
    // Two references to a three-character entity stay far under the bound and expand to "twotwo".
    auto dn = OpenModel(d / "few.xml");
    EXPECT_EQ(dn->GetRootObject().impl->getStringAttr(Tp::Folder::attr_title), "twotwo");
    dn->CloseNoUpdate();
}

// A FIFO passes an existence check, but opening it for reading blocks until a writer appears. The
// lookups must reject it without opening it.
TEST(DomSecurity, AFifoNamedAsDtdIsNeverOpened) {
    TempDir d;
    // 0600 gives read and write access to the owner only. The assertion stops the test if the FIFO
    // cannot be made.
    ASSERT_EQ(::mkfifo((d / "fifo.dtd").c_str(), 0600), 0);
    // Opening the FIFO would block for ever; the alarm turns such a fault into a failure.
    alarm(20);
    writeFile(d / "in.xml", "<!DOCTYPE Folder SYSTEM \"fifo.dtd\">\n<Folder/>\n");
    std::string msg = openMessage(d / "in.xml");
    EXPECT_EQ(msg.rfind("DTD could not be resolved: 'fifo.dtd'", 0), 0u) << msg;
    // The file lookup itself returns the empty path for a FIFO, not only the parser.
    EXPECT_EQ(PymDom::FindReadableFile((d / "fifo.dtd").string()), "");
    auto dn = NewNetwork();
    // A metalocator that names the FIFO's path without its extension must likewise fail to
    // resolve, not open the FIFO.
    EXPECT_EQ(messageOf([&] { dn->CreateNew((d / "m.xml").string(), (d / "fifo").string(), Tp::Folder::metaClass, 2); })
                  .rfind("Metalocator could not be resolved: ", 0),
              0u);
    // Cancels the pending alarm, so its SIGALRM cannot kill the process during a later test.
    alarm(0);
}

// A DTD is found by its relative name in the document's own folder.
TEST(DomSecurity, ADtdBesideTheDocumentIsRead) {
    TempDir d;
    writeFile(d / "Local.dtd", "<!ELEMENT Folder EMPTY><!ATTLIST Folder title CDATA \"from beside\">");
    writeFile(d / "in.xml", "<!DOCTYPE Folder SYSTEM \"Local.dtd\">\n<Folder/>\n");
    auto dn = OpenModel(d / "in.xml");
    // A String attribute that only has a DTD default reads as the empty text.
    EXPECT_EQ(dn->GetRootObject().impl->getStringAttr(Tp::Folder::attr_title), "");
    dn->CloseNoUpdate();
}

// A value that cannot go into an XML file must be refused when it is set, so it never reaches a
// saved file that could not be read back.
TEST(DomSecurity, ValuesXmlCannotHoldAreRefusedBySetters) {
    TempDir d;
    auto dn = NewModel(d / "m.xml");
    Object root = dn->GetRootObject();
    root.impl->setStringAttr(Tp::Folder::attr_title, "kept", true);
    // A control character, three byte sequences that are not valid UTF-8, and a NUL.
    for (std::string bad : {std::string("a\x01" "b"), std::string("\xff"), std::string("\xc0\xaf"),
                            std::string("\xed\xa0\x80"), std::string(1, '\0')}) {
        EXPECT_NE(messageOf([&] { root.impl->setStringAttr(Tp::Folder::attr_title, bad, true); }), "(no exception)");
        // Each refusal leaves the earlier value "kept" in place.
        EXPECT_EQ(root.impl->getStringAttr(Tp::Folder::attr_title), "kept");
    }
    // Tab, LF and CR are legal in XML, as are a two-byte and a four-byte UTF-8 character. They
    // must survive a save and a reopen byte for byte.
    root.impl->setStringAttr(Tp::Folder::attr_title, "tab\tline\ncr\r \xc3\xa9 \xf0\x9f\x98\x80", true);
    dn->SaveAs((d / "m.xml").string());
    auto back = OpenModel(d / "m.xml");
    EXPECT_EQ(back->GetRootObject().impl->getStringAttr(Tp::Folder::attr_title),
              "tab\tline\ncr\r \xc3\xa9 \xf0\x9f\x98\x80");
    back->CloseNoUpdate();
    dn->CloseNoUpdate();
}

// The two blocks name each other as archetype and as derived, a cycle that only a damaged file can
// hold.
TEST(DomSecurity, CyclicArchetypeRelationsOfADamagedFileEndInAnError) {
    TempDir d;
    writeFile(d / "cycle.xml",
              "<!DOCTYPE Folder SYSTEM \"Tp.dtd\">\n<Folder>"
              "<Block _id=\"id2\" archetype=\"id3\" subtype=\"true\" derived=\"id3\"/>"
              "<Block _id=\"id3\" archetype=\"id2\" subtype=\"true\" derived=\"id2\"/></Folder>\n");
    auto dn = OpenModel(d / "cycle.xml");
    auto blocks = Kids(dn->GetRootObject());
    ASSERT_EQ(blocks.size(), 2u);
    blocks[0].impl->setStringAttr(Tp::Block::attr_label, "x", true);  // each visited once
    EXPECT_EQ(blocks[1].impl->getStringAttr(Tp::Block::attr_label), "x");
    // Creating a child has to follow the archetype relations, and on this cycle it must stop at
    // the depth bound with an error, not loop.
    std::string msg = messageOf([&] { Child(blocks[0], Tp::Block::role_inputs, Tp::Port::metaClass); });
    EXPECT_EQ(msg.rfind("DOM error: archetype relations or copied subtrees nest deeper than ", 0), 0u) << msg;
    dn->CloseNoUpdate();
}

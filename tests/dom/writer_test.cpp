// The document writer: one element per line, tab indentation, CR LF line ends, escaping,
// the XML declaration, and failures that leave an existing file alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <xercesc/dom/DOM.hpp>

#include "pym/core/pym_exception.h"
#include "pym/dom/dom_writer.h"

using namespace xercesc;
using PymDom::X;

namespace {

class Writer : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "pymwr.XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(X("Core"));
        doc = impl->createDocument(nullptr, X("Root"), impl->createDocumentType(X("Root"), nullptr, X("T.dtd")));
    }
    void TearDown() override {
        doc->release();
        std::filesystem::remove_all(dir);
    }
    std::string write(const PymDom::XmlDeclaration* decl = nullptr) {
        PymDom::WriteDomDocument(doc, (dir / "out.xml").string(), decl);
        std::ifstream in(dir / "out.xml", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path dir;
    DOMDocument* doc = nullptr;
};

}  // namespace

TEST_F(Writer, ARootWithoutChildrenIsOneLine) {
    EXPECT_EQ(write(), "<!DOCTYPE Root SYSTEM \"T.dtd\">\r\n\r\n<Root/>\r\n\r\n\r\n");
}

TEST_F(Writer, NestingIndentsByTabsAndTextStandsOnItsOwnLine) {
    DOMElement* a = doc->createElement(X("A"));
    DOMElement* b = doc->createElement(X("B"));
    doc->getDocumentElement()->appendChild(a);
    a->appendChild(b);
    b->appendChild(doc->createTextNode(X("x<y&z>")));
    EXPECT_EQ(write(),
              "<!DOCTYPE Root SYSTEM \"T.dtd\">\r\n\r\n<Root>\r\n\t<A>\r\n\t\t<B>\r\n\t\t\tx&lt;y&amp;z>\r\n\t\t</B>\r\n"
              "\t</A>\r\n</Root>\r\n\r\n\r\n");
}

TEST_F(Writer, AttributeValuesEscapeMarkupAndLineBreaks) {
    doc->getDocumentElement()->setAttribute(X("v"), X("a\"b&c<d>e\tf\ng\rh"));
    EXPECT_EQ(write(), "<!DOCTYPE Root SYSTEM \"T.dtd\">\r\n\r\n<Root v=\"a&quot;b&amp;c&lt;d>e&#9;f&#10;g&#13;h\"/>\r\n\r\n\r\n");
}

TEST_F(Writer, DeclarationWithoutEncodingIsWrittenAsUtf8) {
    PymDom::XmlDeclaration decl;
    decl.present = true;
    decl.version = X("1.0").str();
    EXPECT_EQ(write(&decl),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\r\n\r\n<!DOCTYPE Root SYSTEM \"T.dtd\">\r\n\r\n<Root/>\r\n\r\n\r\n");
    decl.encoding = X("ISO-8859-1").str();
    decl.standalone = X("no").str();
    const XMLCh value[] = {0xE9, 0x20AC, 0};  // e-acute, euro sign
    doc->getDocumentElement()->setAttribute(X("v"), value);
    std::string out = write(&decl);
    EXPECT_EQ(out.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"no\"?>\r\r\n", 0), 0u);
    EXPECT_NE(out.find("v=\"\xe9&#x20AC;\""), std::string::npos) << out;
}

TEST_F(Writer, FailuresThrowAndLeaveTheOldFile) {
    std::ofstream(dir / "out.xml") << "old";
    PymDom::XString bogus = X("NO-SUCH-ENCODING").str(), utf16 = X("UTF-16").str();
    for (const PymDom::XString* enc : {&bogus, &utf16}) {
        try {
            PymDom::WriteDomDocument(doc, (dir / "out.xml").string(), nullptr, enc);
            ADD_FAILURE() << "no exception";
        } catch (const pym_exception& e) {
            if (enc == &bogus) {
                EXPECT_EQ(e.message.rfind("An error occurred during creation of output transcoder. Msg is:\n", 0), 0u);
            }
        }
        std::ifstream in(dir / "out.xml");
        std::string s;
        in >> s;
        EXPECT_EQ(s, "old");
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // no temporary left behind
}

// Names, values and text in UTF-8 and in a one-byte encoding: plain ASCII, escapes, and
// characters beyond ASCII side by side must come out the same whichever way the writer
// takes for each piece.
TEST_F(Writer, EveryEncodingWritesMixedTextAlike) {
    const XMLCh tag[] = {'B', 0xE9, 0};               // B e-acute
    const XMLCh mixed[] = {'a', '&', 0xE9, '"', 'z', 0};  // a & e-acute " z
    const XMLCh text[] = {'x', '<', 0xE9, '\n', 'y', 0};
    DOMElement* b = doc->createElement(tag);
    b->setAttribute(X("ascii"), X("p&q<r\"s\tt"));
    b->setAttribute(tag, mixed);
    doc->getDocumentElement()->appendChild(b);
    doc->getDocumentElement()->appendChild(doc->createTextNode(text));
    struct Case {
        const char* encoding;
        std::string e;  // e-acute as the encoding writes it
    };
    const Case cases[] = {{"UTF-8", "\xc3\xa9"}, {"utf-8", "\xc3\xa9"}, {"UTF8", "\xc3\xa9"},
                          {"ISO-8859-1", "\xe9"}, {"US-ASCII", "&#xE9;"}};
    for (const Case& c : cases) {
        PymDom::XString enc = X(c.encoding).str();
        PymDom::WriteDomDocument(doc, (dir / "out.xml").string(), nullptr, &enc);
        std::ifstream in(dir / "out.xml", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        // The attributes come in the order the DOM keeps them.
        EXPECT_EQ(s.str(), "<!DOCTYPE Root SYSTEM \"T.dtd\">\r\n\r\n<Root>\r\n\t<B" + c.e + " B" + c.e +
                               "=\"a&amp;" + c.e + "&quot;z\" ascii=\"p&amp;q&lt;r&quot;s&#9;t\"/>\r\n\tx&lt;" +
                               c.e + "\r\ny\r\n</Root>\r\n\r\n\r\n")
            << c.encoding;
    }
}

// An attribute whose value the DOM holds in more than one text node is written whole.
TEST_F(Writer, AnAttributeOfSeveralTextNodesIsWrittenWhole) {
    DOMAttr* a = doc->createAttribute(X("v"));
    a->appendChild(doc->createTextNode(X("a&")));
    a->appendChild(doc->createTextNode(X("b")));
    doc->getDocumentElement()->setAttributeNode(a);
    EXPECT_EQ(write(), "<!DOCTYPE Root SYSTEM \"T.dtd\">\r\n\r\n<Root v=\"a&amp;b\"/>\r\n\r\n\r\n");
}

// Long values and deep nesting cross the writer's buffer many times; every line feed of a
// text still becomes CR LF and nothing is lost at the seams.
TEST_F(Writer, LongTextAndDeepNestingCrossTheBufferWhole) {
    std::string value;
    for (int i = 0; i < 300000; ++i) value += i % 7 == 0 ? '\n' : static_cast<char>('a' + i % 26);
    std::string attr(200000, 'v');
    DOMElement* parent = doc->getDocumentElement();
    const int depth = 600;
    for (int i = 0; i < depth; ++i) {
        DOMElement* e = doc->createElement(X("E"));
        parent->appendChild(e);
        parent = e;
    }
    parent->setAttribute(X("a"), X(attr));
    parent->appendChild(doc->createTextNode(X(value)));
    // Deeper than the indentation's bound: the lines get no more tabs than it.
    auto tabs = [](int n) { return std::string(static_cast<std::size_t>(n < 64 ? n : 64), '\t'); };
    std::string expect = "<!DOCTYPE Root SYSTEM \"T.dtd\">\r\n\r\n<Root>\r\n";
    for (int i = 0; i < depth; ++i) expect += tabs(i + 1) + "<E" + (i + 1 == depth ? " a=\"" + attr + "\"" : "") + ">\r\n";
    expect += tabs(depth + 1);
    for (char ch : value) expect += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    expect += "\r\n";
    for (int i = depth; i > 0; --i) expect += tabs(i) + "</E>\r\n";
    expect += "</Root>\r\n\r\n\r\n";
    std::string out = write();
    EXPECT_EQ(out.size(), expect.size());
    EXPECT_TRUE(out == expect);
}

// Names of every length around the bound up to which the writer keeps their markup ready,
// as elements (with an end tag) and as attributes, and one line far longer than the
// writer's buffer: every name and value comes out whole, in the DOM's order.
TEST_F(Writer, NamesOfEveryLengthAndALineLongerThanTheBufferComeOutWhole) {
    DOMElement* root = doc->getDocumentElement();
    std::string expect = "<!DOCTYPE Root SYSTEM \"T.dtd\">\r\n\r\n<Root>\r\n";
    for (std::size_t n = 1; n <= 80; ++n) {
        const std::string name = "n" + std::string(n - 1, static_cast<char>('a' + n % 26));
        DOMElement* e = doc->createElement(X(name));
        e->setAttribute(X(name), X("v"));
        e->appendChild(doc->createElement(X(name)));
        root->appendChild(e);
        expect += "\t<" + name + " " + name + "=\"v\">\r\n\t\t<" + name + "/>\r\n\t</" + name + ">\r\n";
    }
    // Names in the order the DOM keeps them; values with every reference an attribute takes.
    DOMElement* wide = doc->createElement(X("Wide"));
    std::string line = "\t<Wide";
    for (int i = 0; i < 20000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "a%05d", i);
        wide->setAttribute(X(name), X(i % 3 ? "x&<\"\t\n\ry" : "plain"));
        line += std::string(" ") + name + "=\"" + (i % 3 ? "x&amp;&lt;&quot;&#9;&#10;&#13;y" : "plain") + "\"";
    }
    root->appendChild(wide);
    expect += line + "/>\r\n</Root>\r\n\r\n\r\n";
    std::string out = write();
    EXPECT_EQ(out.size(), expect.size());
    EXPECT_TRUE(out == expect);
}

// A write that fails, in the first piece of a document or in a later one (which the writer
// hands to a thread of its own), fails the whole write with the system's reason.
TEST_F(Writer, AFailedWriteOfAnyPieceFailsTheWrite) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    for (std::size_t pieces : {0, 1, 5}) {
        DOMElement* root = doc->getDocumentElement();
        while (root->getFirstChild()) root->removeChild(root->getFirstChild())->release();
        for (std::size_t i = 0; i < pieces * 1000; ++i) {
            DOMElement* e = doc->createElement(X("Element"));
            e->setAttribute(X("value"), X(std::string(100, 'v')));
            root->appendChild(e);
        }
        try {
            PymDom::WriteDomDocument(doc, "/dev/full", nullptr);
            ADD_FAILURE() << "no exception for " << pieces << " pieces";
        } catch (const pym_exception& e) {
            EXPECT_EQ(e.message.rfind("Error while writing '/dev/full': " + std::string(std::strerror(ENOSPC)), 0), 0u)
                << e.message;
        }
    }
}

// Attribute values of every length up to a few runs of eight units, with a character that
// needs care at every place in them or none: each comes out escaped as a whole, whether the
// writer takes its units one by one or in runs.
TEST_F(Writer, AValueOfAnyLengthIsEscapedWhereverItsSpecialCharacterStands) {
    struct Special {
        XMLCh unit;
        std::string written;  // in a UTF-8 file
    };
    const Special specials[] = {{'&', "&amp;"},   {'<', "&lt;"},    {'"', "&quot;"},     {'\t', "&#9;"},
                                {'\n', "&#10;"},  {'\r', "&#13;"},  {'>', ">"},          {' ', " "},
                                {0x7f, "\x7f"},   {0xE9, "\xc3\xa9"}, {0x20AC, "\xe2\x82\xac"}};
    std::string expected = "<!DOCTYPE Root SYSTEM \"T.dtd\">\r\n\r\n<Root>\r\n";
    for (std::size_t length = 1; length <= 26; ++length) {
        for (const Special& s : specials) {
            for (std::size_t at = 0; at <= length; ++at) {  // at == length: none
                PymDom::XString value;
                std::string written;
                for (std::size_t i = 0; i < length; ++i) {
                    const char plain = static_cast<char>('a' + (i % 26));
                    value.push_back(i == at ? s.unit : static_cast<XMLCh>(plain));
                    written += i == at ? s.written : std::string(1, plain);
                }
                DOMElement* e = doc->createElement(X("E"));
                e->setAttribute(X("v"), value.c_str());
                doc->getDocumentElement()->appendChild(e);
                expected += "\t<E v=\"" + written + "\"/>\r\n";
            }
        }
    }
    expected += "</Root>\r\n\r\n\r\n";
    const std::string out = write();
    // The first line that differs, not the whole file.
    for (std::size_t from = 0; from < expected.size();) {
        const std::size_t to = expected.find('\n', from) + 1;
        ASSERT_EQ(out.substr(from, to - from), expected.substr(from, to - from));
        from = to;
    }
    EXPECT_EQ(out.size(), expected.size());
}

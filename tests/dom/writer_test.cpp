// The document writer: one element per line, tab indentation, CR LF line ends, escaping,
// the XML declaration, and failures that leave an existing file alone.
#include <gtest/gtest.h>
#include <unistd.h>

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

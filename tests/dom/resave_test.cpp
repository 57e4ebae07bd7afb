// Saving what was opened gives the same bytes again, whatever the DTD lets an element hold:
// the writer's line ends and indentation must not come back as text where text is allowed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <xercesc/dom/DOM.hpp>

#include "pym/dom/dom_data_network.h"
#include "pym/dom/dom_object.h"
#include "tests/support/save_targets.h"
#include "tests/support/test_paradigm.h"

using namespace xercesc;

namespace {

// The parameter entity gives Folder, Block and Port the same attribute list; it is appended to
// each case's element declarations, so cases differ only in content models.
const char* const kAttributes =
    "<!ENTITY % object \"_id CDATA #IMPLIED desynched_atts CDATA #IMPLIED __child_as CDATA #IMPLIED "
    "archetype CDATA #IMPLIED derived CDATA #IMPLIED instances CDATA #IMPLIED subtype CDATA #IMPLIED "
    "real_archetype CDATA #IMPLIED\">\n"
    "<!ATTLIST Folder %object; title CDATA #IMPLIED>\n"
    "<!ATTLIST Block %object; name CDATA #IMPLIED>\n"
    "<!ATTLIST Port %object; name CDATA #IMPLIED>\n";

struct Case {
    const char* name;
    std::string contentModels;  // the DTD's element declarations
    std::string body;           // the file after its DOCTYPE line, as a person might write it
    std::vector<std::string> texts;  // the text the model holds, in document order
};
// GoogleTest calls this to print a case, so a failure names the case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Every text node below the root, in document order.
std::vector<std::string> TextsOf(DOMNode* root) {
    std::vector<std::string> out;
    // An iterative depth-first walk: each node's children are pushed in reverse, so the first
    // child is popped first and the text keeps document order.
    std::vector<DOMNode*> stack{root};
    while (!stack.empty()) {
        DOMNode* n = stack.back();
        stack.pop_back();
        // Only TEXT_NODE is collected, so comment nodes such as the note in kTexty do not appear,
        // and entity references come back expanded ("a &lt;port&gt; &amp; more" reads "a <port> &
        // more").
        if (n->getNodeType() == DOMNode::TEXT_NODE) out.push_back(PymDom::ToUtf8(n->getNodeValue()));
        std::vector<DOMNode*> kids;
        for (DOMNode* c = n->getFirstChild(); c; c = c->getNextSibling()) kids.push_back(c);
        stack.insert(stack.end(), kids.rbegin(), kids.rend());
    }
    return out;
}

class Resave : public ::testing::TestWithParam<Case> {};

// Three rounds each open the file, check its text, and save it back; the first save may differ
// from the hand-written file, but the second and third must match it byte for byte.
TEST_P(Resave, OpenAndSaveGivesTheSameBytesEveryTime) {
    const Case& c = GetParam();
    Tp::Initialize();
    TempDir dir;
    // The DTD sits next to the model, which refers to it by the relative name given in its DOCTYPE
    // line.
    savetest::WriteBytes(dir / "Text.dtd", c.contentModels + kAttributes, 0644);
    const std::string path = dir.file("model.xml");
    savetest::WriteBytes(path, "<!DOCTYPE Folder SYSTEM \"Text.dtd\">\n" + c.body, 0644);

    std::vector<std::string> saves;
    for (int round = 0; round < 3; ++round) {
        DomDataNetwork dn(&Tp::descriptor, nullptr);
        dn.OpenExisting(path, "", 2);
        DOMElement* root = static_cast<DomObject*>(dn.GetRootObject().impl)->Element();
        // The expected text is the same in every round, so indentation written by a save must not
        // be read back as text.
        EXPECT_EQ(TextsOf(root), c.texts) << "round " << round;
        dn.CloseWithUpdate();
        saves.push_back(savetest::ReadBytes(path));
    }
    EXPECT_EQ(saves[1], saves[0]);
    EXPECT_EQ(saves[2], saves[0]);
}

// Element-only content: whitespace between elements is not text.
const std::string kElements =
    "<!ELEMENT Folder (Block|Folder)*>\n<!ELEMENT Block (Port)*>\n<!ELEMENT Port EMPTY>\n";
// ANY content lets text appear in every element.
const std::string kAny = "<!ELEMENT Folder ANY>\n<!ELEMENT Block ANY>\n<!ELEMENT Port ANY>\n";
const std::string kMixed =
    "<!ELEMENT Folder (#PCDATA|Block|Folder)*>\n<!ELEMENT Block (#PCDATA|Port)*>\n<!ELEMENT Port (#PCDATA)>\n";

// The tree has only whitespace between elements, including a blank line inside the inner folder;
// every content model expects no text, so whitespace-only runs are not kept even where text is
// allowed.
const std::string kTree =
    "<Folder title=\"top\">\n"
    "  <Block name=\"a\">\n    <Port name=\"p\"/>\n  </Block>\n"
    "  <Folder title=\"inner\"><Block name=\"b\"/>\n\n</Folder>\n"
    "</Folder>\n";
// Text with surrounding spaces, tabs, entity references and line breaks is kept whole when it has
// other characters, while the whitespace-only runs between elements, the CRLF included, are not
// kept.
const std::string kTexty =
    "<Folder title=\"top\">first words<!-- a note --><Block name=\"a\">\n\t<Port name=\"p\">a &lt;port&gt; &amp; more</Port>\n"
    "</Block>  spaced out  <Folder title=\"inner\">\n\t\n\tindented\n\t</Folder>\r\n"
    "<Block name=\"b\">two\nlines</Block></Folder>\n";
const std::vector<std::string> kTextyTexts = {"first words", "a <port> & more", "  spaced out  ", "\n\t\n\tindented\n\t",
                                              "two\nlines"};

// Each case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Dom, Resave,
    ::testing::Values(Case{"ElementContent", kElements, kTree, {}}, Case{"AnyContent", kAny, kTree, {}},
                      Case{"MixedContent", kMixed, kTree, {}}, Case{"AnyContentWithText", kAny, kTexty, kTextyTexts},
                      Case{"MixedContentWithText", kMixed, kTexty, kTextyTexts}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

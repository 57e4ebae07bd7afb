// The document writer of the XML backend: writes a DOM document as an XML data-network
// file (one element per line, tab indentation, CR LF line ends) through Xerces'
// XMLFormatter; in UTF-8 files markup and text of plain ASCII go out directly, byte for byte
// as the formatter would write them. Used by DomDataNetwork's CloseWithUpdate and SaveAs.
#pragma once

#include <string>

#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNode.hpp>

#include "pym/dom/xml_text.h"

namespace PymDom {

// Elements are indented by one tab per level below the root, up to this many: deeper ones
// get no more, so a file's size stays in proportion to its model's however deep the model.
constexpr int kMostIndentTabs = 64;

// What the XML declaration of a parsed file said; documents made in memory have none.
struct XmlDeclaration {
    bool present = false;
    XString version;
    XString encoding;
    XString standalone;  // empty when the declaration gave none
};

// Writes `document` (a DOM document node) to `fileName`. The encoding is `encoding` when
// given, else the declaration's when it names one, else UTF-8. The file is replaced only
// once the whole document has been written; any failure (no transcoder, an encoding that
// is not ASCII-compatible, the file cannot be made or written) throws pym_exception and
// leaves an existing file as it was.
void WriteDomDocument(const xercesc::DOMNode* document, const std::string& fileName, const XmlDeclaration* declaration,
                      const XString* encoding = nullptr);

// The attribute's text, as DOMAttr::getValue gives it. getValue finds the single text child
// that a parsed or set value has through dynamic casts, which cost more than all the rest of
// reading the value; that child is read here directly, and any other content of the
// attribute is left to getValue.
const XMLCh* AttrValue(const xercesc::DOMAttr* a);

// The first element among the children of `n`, and the next element after `n` among its
// siblings. Unlike DOMElement's getFirstElementChild and getNextElementSibling these do
// not look into entity reference nodes: for the documents the parser makes, which have
// none, they give the same elements, without the parent look-ups those make at the end of
// every list of children.
const xercesc::DOMElement* FirstChildElement(const xercesc::DOMNode* n);
const xercesc::DOMElement* NextSiblingElement(const xercesc::DOMNode* n);
inline xercesc::DOMElement* FirstChildElement(xercesc::DOMNode* n) {
    return const_cast<xercesc::DOMElement*>(FirstChildElement(static_cast<const xercesc::DOMNode*>(n)));
}
inline xercesc::DOMElement* NextSiblingElement(xercesc::DOMNode* n) {
    return const_cast<xercesc::DOMElement*>(NextSiblingElement(static_cast<const xercesc::DOMNode*>(n)));
}

// Takes the writer's layout back out of a parsed document. The writer puts every element
// and text child of an element on a line of its own, indented by tabs; where the DTD lets
// an element hold text (ANY or mixed content) the parser hands that layout back as text,
// which the next save would indent again. So text that is only white space goes, and the
// line end and indentation the writer put around real text are cut off it: reading what
// the writer wrote gives back the document it wrote. Text laid out otherwise is kept as it
// is. Used by DomDataNetwork's OpenExisting.
void RemoveWriterLayout(xercesc::DOMElement* root);
// RemoveWriterLayout's work on one element `depth` levels below the root: its own text
// children, none of its elements'. For a walk that goes through every element anyway.
void RemoveWriterLayoutOf(xercesc::DOMElement* element, int depth);

}  // namespace PymDom

// Golden CDR bytes of a few wire values: a change in the IDL's order or types shows here.
#include <gtest/gtest.h>

#include <vector>

#include "idl/zarn.h"
#include "tests/backplane/document_cdr.h"

namespace {

using Bytes = std::vector<unsigned char>;

template <class T>
Bytes Encode(const T& value) {
    test_backplane::EncapsulationStream s;
    value >>= s;
    const auto* p = static_cast<const unsigned char*>(s.bufPtr());
    return Bytes(p, p + s.bufSize());
}

TEST(ZarnCdr, UnionBranchesTravelWithTheirDiscriminator) {
    ZARN::AttrValueHolder b, i, r, s, a;
    b.boolValue(true);
    i.intValue(5);
    r.realValue(1.5);
    s.stringValue(CORBA::string_dup("ab"));
    CORBA::Any any;
    any <<= static_cast<CORBA::Long>(7);
    a.anyValue(any);
    // An encapsulation: byte order octet (1: little endian), then the value aligned
    // from the encapsulation's start.
    EXPECT_EQ(Encode(b), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(Encode(i), (Bytes{1, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0}));
    EXPECT_EQ(Encode(r), (Bytes{1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
    EXPECT_EQ(Encode(s), (Bytes{1, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 0}));
    // tk_long is 3.
    EXPECT_EQ(Encode(a), (Bytes{1, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0, 7, 0, 0, 0}));
}

TEST(ZarnCdr, AttrValueIsTypeGuidThenHolder) {
    ZARN::AttrValue v;
    v.tId = 9;
    v.value.intValue(-1);
    EXPECT_EQ(Encode(v), (Bytes{1, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(ZarnCdr, EmptyDocumentIsAValidValue) {
    ZARN::Document doc;
    Bytes bytes = test_backplane::EncodeDocument(doc);
    EXPECT_EQ(bytes, (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
    ZARN::Document_var back = test_backplane::DecodeDocument(bytes);
    EXPECT_EQ(back->documents.length(), 0u);
}

TEST(ZarnCdr, DocumentElementOrderAndBlob) {
    ZARN::Document doc;
    doc.documents.length(1);
    ZARN::UnstructuredElement u;
    u.name.name = CORBA::string_dup("f");
    u.name.version = CORBA::string_dup("");
    u.data.size = 2;
    u.data.data.length(2);
    u.data.data[0] = 0xAB;
    u.data.data[1] = 0xCD;
    doc.documents[0].usElem(u);
    EXPECT_EQ(test_backplane::EncodeDocument(doc),
              (Bytes{1, 0, 0, 0, 1, 0, 0, 0,  // byte order; one element
                     1, 0, 0, 0,              // unstructElem
                     2, 0, 0, 0, 'f', 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,  // name "f", version ""
                     2, 0, 0, 0, 2, 0, 0, 0, 0xAB, 0xCD}));            // size, octets
}

TEST(ZarnCdr, MalformedDocumentIsRefused) {
    // Cut before any element is read: omniidl's union code leaks the branch it was
    // filling when a cut falls inside an element, which LeakSanitizer would report.
    const Bytes cases[] = {
        {},                                        // nothing at all
        {1, 0, 0},                                 // no room for the element count
        {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F},      // far more elements than bytes
        {1, 0, 0, 0, 0, 0, 0, 0, 0xAA},            // a trailing byte
    };
    for (const Bytes& b : cases) EXPECT_THROW(test_backplane::DecodeDocument(b), std::runtime_error) << b.size();
}

}  // namespace

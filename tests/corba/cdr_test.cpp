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

// Every member of an Obj, each with a value of its own, in the order of the IDL: a
// change of member order (or type) in the definitions changes these bytes.
const Bytes kObjBytes{
    1, 0, 0, 0,                                                   // byte order, padding
    0x11, 0, 0, 0,                                                // tId
    0x21, 0, 0, 0, 0x22, 0, 0, 0, 0x23, 0, 0, 0, 0x24, 0, 0, 0,  // id: host, process, thread, id
    0x31, 0, 0, 0, 0x32, 0, 0, 0,                                 // created: second, microsecond
    0x41, 0, 0, 0, 0x42, 0, 0, 0,                                 // modified
    2, 0, 0, 0, 'c', 0, 0, 0,                                     // creator "c", padding
    3, 0, 0, 0, 'm', 'o', 0, 0,                                   // modifier "mo", padding
    5, 0, 0, 0,                                                   // attrs: five values
    0x51, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,                        //   tId, boolAttr, true, padding
    0x52, 0, 0, 0, 1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF,            //   tId, intAttr, -2
    0x53, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,                        //   tId, realAttr, padding
    0, 0, 0, 0, 0, 0, 0xE0, 0x3F,                                 //   0.5
    0x54, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 's', 0, 0, 0,          //   tId, stringAttr, "s", padding
    0x55, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0, 7, 0, 0, 0,            //   tId, anyAttr, tk_long, 7
    0x61, 0, 0, 0,                                                // parent: tId
    0x62, 0, 0, 0, 0x63, 0, 0, 0, 0x64, 0, 0, 0, 0x65, 0, 0, 0,  //   parentId
    2, 0, 0, 0,                                                   // assocs: two roles
    0x71, 0, 0, 0, 1, 0, 0, 0,                                    //   tId, one peer
    0x72, 0, 0, 0, 0x73, 0, 0, 0, 0x74, 0, 0, 0, 0x75, 0, 0, 0,  //   the peer
    0x76, 0, 0, 0, 0, 0, 0, 0,                                    //   tId, no peer
    0x12, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 'u', 0,                // userData: tk_string, unbounded, "u"
};

ZARN::objectId Id(CORBA::ULong host, CORBA::ULong process, CORBA::ULong thread, CORBA::ULong id) {
    ZARN::objectId o;
    o.host = host;
    o.process = process;
    o.thread = thread;
    o.id = id;
    return o;
}

// Filled in place: copying an Any before an ORB exists has no code set to copy with.
void FillObj(ZARN::Obj& o) {
    o.tId = 0x11;
    o.id = Id(0x21, 0x22, 0x23, 0x24);
    o.created.second = 0x31;
    o.created.microsecond = 0x32;
    o.modified.second = 0x41;
    o.modified.microsecond = 0x42;
    o.creator = CORBA::string_dup("c");
    o.modifier = CORBA::string_dup("mo");
    o.attrs.length(5);
    for (CORBA::ULong i = 0; i < 5; ++i) o.attrs[i].tId = static_cast<CORBA::Long>(0x51 + i);
    o.attrs[0].value.boolValue(true);
    o.attrs[1].value.intValue(-2);
    o.attrs[2].value.realValue(0.5);
    o.attrs[3].value.stringValue(CORBA::string_dup("s"));
    CORBA::Any seven;
    seven <<= static_cast<CORBA::Long>(7);
    o.attrs[4].value.anyValue(seven);
    o.parent.tId = 0x61;
    o.parent.parentId = Id(0x62, 0x63, 0x64, 0x65);
    o.assocs.length(2);
    o.assocs[0].tId = 0x71;
    o.assocs[0].objectIds.length(1);
    o.assocs[0].objectIds[0] = Id(0x72, 0x73, 0x74, 0x75);
    o.assocs[1].tId = 0x76;
    o.userData <<= "u";
}

TEST(ZarnCdr, ObjMembersInTheirOrder) {
    ZARN::Obj o;
    FillObj(o);
    EXPECT_EQ(Encode(o), kObjBytes);
}

TEST(ZarnCdr, DataNetworkIsTypeGuidRootThenObjects) {
    ZARN::DataNetwork dn;
    dn.tId = 0x0101;
    dn.root = Id(0x0102, 0x0103, 0x0104, 0x0105);
    dn.objects.length(1);
    FillObj(dn.objects[0]);
    Bytes expected{
        1, 0, 0, 0,                                          // byte order, padding
        1, 1, 0, 0,                                          // tId
        2, 1, 0, 0, 3, 1, 0, 0, 4, 1, 0, 0, 5, 1, 0, 0,      // root: host, process, thread, id
        1, 0, 0, 0,                                          // objects: one
    };
    // The object starts where a standalone one does, modulo 8: the same bytes follow.
    expected.insert(expected.end(), kObjBytes.begin() + 4, kObjBytes.end());
    EXPECT_EQ(Encode(dn), expected);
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

// Reading a fetched document with its sizes checked: what a reply may claim and hold.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pym/corba/fetch_reply.h"

namespace {

CORBA::ORB_ptr TheOrb() {
    static CORBA::ORB_var orb = [] {
        int argc = 0;
        return CORBA::ORB_init(argc, nullptr);
    }();
    return orb.in();
}

// A document of one structured element holding one object, its userData written by `any`,
// and one attachment of three bytes.
std::vector<unsigned char> OneObjectDocument(const std::function<void(cdrStream&)>& any) {
    cdrMemoryStream s;
    CORBA::ULong(2) >>= s;
    ZARN::structElem >>= s;
    ZARN::NameVersion nv;
    nv.name = "GLYN";
    nv.version = "1.0";
    nv >>= s;
    CORBA::Long(7) >>= s;
    ZARN::objectId id{101, 102, 103, 104};
    id >>= s;
    CORBA::ULong(1) >>= s;
    CORBA::Long(11) >>= s;  // tId
    id >>= s;
    ZARN::timeStamp t{105, 106};
    t >>= s;
    t >>= s;
    s.marshalString("creator");
    s.marshalString("");
    CORBA::ULong(3) >>= s;  // attributes: a boolean, a real, a string
    CORBA::Long(21) >>= s;
    ZARN::boolAttr >>= s;
    s.marshalBoolean(1);
    CORBA::Long(22) >>= s;
    ZARN::realAttr >>= s;
    CORBA::Double(2.5) >>= s;
    CORBA::Long(23) >>= s;
    ZARN::stringAttr >>= s;
    s.marshalString("text");
    ZARN::ParentRole parent;
    parent.tId = 31;
    parent.parentId = id;
    parent >>= s;
    CORBA::ULong(1) >>= s;  // associations: one role with two ends
    CORBA::Long(41) >>= s;
    CORBA::ULong(2) >>= s;
    id >>= s;
    id >>= s;
    any(s);
    ZARN::unstructElem >>= s;
    nv >>= s;
    CORBA::ULong(3) >>= s;
    CORBA::ULong(3) >>= s;
    const CORBA::Octet bytes[3] = {1, 2, 3};
    s.put_octet_array(bytes, 3);
    const unsigned char* p = static_cast<const unsigned char*>(s.bufPtr());
    return std::vector<unsigned char>(p, p + s.bufSize());
}

void StringUserData(cdrStream& s) {
    CORBA::Any a;
    a <<= "01-1";
    a >>= s;
}

// Reads the first `size` bytes; "" when read, else the refusal (or the ORB's exception).
std::string Read(std::vector<unsigned char> bytes, std::size_t size, ZARN::Document& doc) {
    bytes.resize(size);
    bytes.reserve(size + 8);
    cdrMemoryStream in(bytes.data(), size);
    try {
        PymCORBA::ReadDocument(in, doc);
        return std::string();
    } catch (const CORBA::MARSHAL& e) {
        return PymCORBA::LastReplyRefusal().empty() ? std::string("MARSHAL") : PymCORBA::LastReplyRefusal();
    } catch (const CORBA::SystemException& e) {
        return e._name();
    }
}

}  // namespace

TEST(ReadFetchedDocument, ReadsWhatTheStubReads) {
    TheOrb();
    std::vector<unsigned char> bytes = OneObjectDocument(StringUserData);
    ZARN::Document mine;
    ASSERT_EQ(Read(bytes, bytes.size(), mine), "");
    cdrMemoryStream in(bytes.data(), bytes.size());
    ZARN::Document theirs;
    theirs <<= in;
    // The same document: both encode to the same bytes.
    cdrMemoryStream a(CORBA::ULong(0), 1), b(CORBA::ULong(0), 1);  // padding zeroed
    mine >>= a;
    theirs >>= b;
    ASSERT_EQ(a.bufSize(), b.bufSize());
    const unsigned char* pa = static_cast<const unsigned char*>(a.bufPtr());
    const unsigned char* pb = static_cast<const unsigned char*>(b.bufPtr());
    std::size_t differs = 0;
    while (differs < a.bufSize() && pa[differs] == pb[differs]) ++differs;
    EXPECT_EQ(differs, a.bufSize()) << "first difference at byte " << differs;
    const ZARN::Obj& o = mine.documents[0].sElem().data.objects[0];
    const char* text = nullptr;
    EXPECT_TRUE(o.userData >>= text);
    EXPECT_STREQ(text, "01-1");
    EXPECT_EQ(o.assocs[0].objectIds.length(), 2u);
}

// Every reply cut short is refused with MARSHAL, never read past its end.
TEST(ReadFetchedDocument, EveryTruncationIsRefused) {
    TheOrb();
    std::vector<unsigned char> bytes = OneObjectDocument(StringUserData);
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        ZARN::Document doc;
        EXPECT_NE(Read(bytes, size, doc), "") << size;
    }
}

// Counts are weighed against the bytes left before anything is allocated for them.
TEST(ReadFetchedDocument, CountsTheBytesCanNotHoldAreRefused) {
    TheOrb();
    const std::vector<unsigned char> bytes = OneObjectDocument(StringUserData);
    // Each count's offset in the bytes, found by its value, and what the refusal names.
    struct Case {
        CORBA::ULong value;  // the count as written
        std::size_t nth;     // which occurrence of that value, as a 4-byte aligned word
        const char* names;
    };
    const Case cases[] = {
        {2, 0, "document elements"},
        {1, 0, "objects"},
        {3, 0, "attribute values of an object"},
        {2, 2, "object ids of an association role"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> patched = bytes;
        std::size_t seen = 0, at = std::string::npos;
        for (std::size_t i = 0; i + 4 <= patched.size(); i += 4) {
            CORBA::ULong v;
            std::memcpy(&v, &patched[i], 4);
            if (v == c.value && seen++ == c.nth) {
                at = i;
                break;
            }
        }
        ASSERT_NE(at, std::string::npos) << c.names;
        const CORBA::ULong huge = 0x10000000;
        std::memcpy(&patched[at], &huge, 4);
        ZARN::Document doc;
        EXPECT_EQ(Read(patched, patched.size(), doc),
                  "the reply claims 268435456 " + std::string(c.names) + ", more than the bytes left in it can hold");
    }
}

// An any may hold plain values and types nested up to the bound; anys in anys, TypeCodes as
// values and recursive types are refused, as their values nest without a bound.
TEST(ReadFetchedDocument, AnysOfUnboundedNestingAreRefused) {
    CORBA::ORB_ptr orb = TheOrb();
    CORBA::TypeCode_var node = [&] {
        CORBA::TypeCode_var self = orb->create_recursive_tc("IDL:Node:1.0");
        CORBA::StructMemberSeq members;
        members.length(1);
        members[0].name = "kids";
        members[0].type = orb->create_sequence_tc(0, self.in());
        return orb->create_struct_tc("IDL:Node:1.0", "Node", members);
    }();
    auto nested = [&](int depth) {
        CORBA::TypeCode_var tc = CORBA::TypeCode::_duplicate(CORBA::_tc_long);
        for (int d = 1; d < depth; ++d) tc = orb->create_sequence_tc(0, tc.in());
        return tc._retn();
    };
    struct Case {
        const char* what;
        std::function<void(cdrStream&)> write;
        std::string refusal;
    };
    const Case cases[] = {
        {"a long", [](cdrStream& s) { CORBA::Any a; a <<= CORBA::Long(5); a >>= s; }, ""},
        {"nothing", [](cdrStream& s) { CORBA::Any a; a >>= s; }, ""},
        {"an any in an any",
         [](cdrStream& s) {
             CORBA::Any inner, outer;
             inner <<= CORBA::Long(5);
             outer <<= inner;
             outer >>= s;
         },
         "an object's userData holds a TypeCode of kind 11 (an any)"},
        {"a TypeCode as its value",
         [](cdrStream& s) {
             CORBA::Any a;
             a <<= CORBA::_tc_long;
             a >>= s;
         },
         "an object's userData holds a TypeCode of kind 12"},
        {"a recursive struct",
         [&](cdrStream& s) {
             CORBA::TypeCode::marshalTypeCode(node.in(), s);
             CORBA::ULong(0) >>= s;  // no kids
         },
         "an object's userData holds a recursive TypeCode"},
        {"sequences 32 deep (the bound)",
         [&](cdrStream& s) {
             CORBA::TypeCode_var tc = nested(32);
             CORBA::TypeCode::marshalTypeCode(tc.in(), s);
             CORBA::ULong(0) >>= s;
         },
         ""},
        {"sequences 33 deep",
         [&](cdrStream& s) {
             CORBA::TypeCode_var tc = nested(33);
             CORBA::TypeCode::marshalTypeCode(tc.in(), s);
             CORBA::ULong(0) >>= s;
         },
         "an object's userData holds TypeCodes nested more than 32 deep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> bytes = OneObjectDocument(c.write);
        ZARN::Document doc;
        EXPECT_EQ(Read(bytes, bytes.size(), doc), c.refusal);
    }
}

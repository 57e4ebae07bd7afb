// ReadDocument against omniidl's own extraction: the same verdict and the same document for
// every cut and every changed byte of a document that holds each kind of branch, and no
// allocation left behind by a document that ends inside an element.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "document_reader.h"
#include "tests/backplane/document_cdr.h"

// Live count of the operator new allocations that this thread made and freed (the ORB's
// and the generated code's included): the leak this reader avoids is made of them. Per
// thread, so that the ORB's own threads do not disturb a count.
namespace {
thread_local long liveAllocations = 0;
}  // namespace

void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    ++liveAllocations;
    return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    void* p = std::malloc(n ? n : 1);
    if (p) ++liveAllocations;
    return p;
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept {
    if (!p) return;
    --liveAllocations;
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }

namespace {

using Bytes = std::vector<unsigned char>;

// Strings inside an Any are copied through the ORB's code sets, which ORB_init installs.
void EnsureOrb() {
    static bool started = false;
    if (started) return;
    started = true;
    static char arg0[] = "reader_test";
    static char arg1[] = "-ORBendPoint";
    static char arg2[] = "giop:tcp:127.0.0.1:";
    static char* argv[] = {arg0, arg1, arg2, nullptr};
    int argc = 3;
    CORBA::ORB_init(argc, argv);  // kept for the life of the process
}

ZARN::objectId Id(CORBA::ULong id) { return ZARN::objectId{7, 8, 9, id}; }

// Two structured elements (every attribute branch, links, userData of several kinds) and
// an unstructured one. omniORB itself loses the type code it was building when a stream
// ends inside a string type code's bound (four allocations of its own, not the reader's),
// so the document for counting allocations keeps only numbers in its Any values.
enum class AnyText { strings, numbersOnly };
ZARN::Document RichDocument(AnyText text = AnyText::strings) {
    EnsureOrb();
    ZARN::Document doc;
    doc.documents.length(3);
    for (CORBA::ULong e = 0; e < 2; ++e) {
        ZARN::StructuredElement s;
        s.paradigm.name = CORBA::string_dup("Paradigm");
        s.paradigm.version = CORBA::string_dup("1.0");
        s.data.tId = 11;
        s.data.root = Id(1);
        s.data.objects.length(3);
        for (CORBA::ULong i = 0; i < 3; ++i) {
            ZARN::Obj& o = s.data.objects[i];
            o.tId = static_cast<CORBA::Long>(20 + i);
            o.id = Id(1 + i);
            o.created = ZARN::timeStamp{100 + i, 5};
            o.modified = ZARN::timeStamp{200 + i, 6};
            o.creator = CORBA::string_dup("maker");
            o.modifier = CORBA::string_dup("");
            o.attrs.length(5);
            for (CORBA::ULong a = 0; a < 5; ++a) o.attrs[a].tId = static_cast<CORBA::Long>(30 + a);
            o.attrs[0].value.boolValue(true);
            o.attrs[1].value.intValue(-4);
            o.attrs[2].value.realValue(2.5);
            o.attrs[3].value.stringValue(CORBA::string_dup("text value"));
            CORBA::Any any;
            if (text == AnyText::strings)
                any <<= "inside an any";
            else
                any <<= static_cast<CORBA::Long>(12);
            o.attrs[4].value.anyValue(any);
            o.parent.tId = 40;
            o.parent.parentId = Id(i == 0 ? 0 : 1);
            o.assocs.length(1);
            o.assocs[0].tId = 41;
            o.assocs[0].objectIds.length(2);
            o.assocs[0].objectIds[0] = Id(2);
            o.assocs[0].objectIds[1] = Id(3);
            if (i == 1 && text == AnyText::strings) o.userData <<= "10-1";
            if (i == 1 && text == AnyText::numbersOnly) o.userData <<= static_cast<CORBA::Boolean>(1);
            if (i == 2) o.userData <<= static_cast<CORBA::Double>(0.25);
        }
        doc.documents[e].sElem(s);
    }
    ZARN::UnstructuredElement u;
    u.name.name = CORBA::string_dup("blob");
    u.name.version = CORBA::string_dup("2");
    u.data.size = 3;
    u.data.data.length(3);
    for (CORBA::ULong i = 0; i < 3; ++i) u.data.data[i] = static_cast<CORBA::Octet>(0xA0 + i);
    doc.documents[2].usElem(u);
    return doc;
}

// The verdict of one extraction: refused (and how), or the document it gave and where it
// stopped.
struct Verdict {
    bool refused = false;
    std::string refusal;
    Bytes document;
    CORBA::ULong left = 0;
};

template <class Extract>
Verdict Run(const Bytes& bytes, Extract extract) {
    Verdict v;
    test_backplane::EncapsulationStream s(bytes.data(), static_cast<CORBA::ULong>(bytes.size()));
    ZARN::Document doc;
    try {
        extract(s, doc);
    } catch (const CORBA::SystemException& e) {
        v.refused = true;
        v.refusal = e._name();
        return v;
    } catch (const omniORB::fatalException&) {
        // omniORB's assertion on a fixed-point value with malformed digits inside an Any.
        v.refused = true;
        v.refusal = "fatal";
        return v;
    }
    v.document = test_backplane::EncodeDocument(doc);
    // The bytes left over (a whole document leaves none).
    while (s.checkInputOverrun(1, 1)) {
        s.unmarshalOctet();
        ++v.left;
    }
    return v;
}

Verdict Generated(const Bytes& bytes) {
    return Run(bytes, [](cdrStream& s, ZARN::Document& d) { d <<= s; });
}
Verdict Reader(const Bytes& bytes, wire_test::AnyTypes anyTypes = wire_test::AnyTypes::all) {
    return Run(bytes, [anyTypes](cdrStream& s, ZARN::Document& d) { wire_test::ReadDocument(s, d, anyTypes); });
}

// Every cut of the document (an encapsulation keeps at least its byte-order octet), and
// the document with each byte in turn set to a value that turns lengths huge,
// discriminators invalid and flags odd.
std::vector<Bytes> Variants(const Bytes& whole) {
    std::vector<Bytes> out;
    for (std::size_t n = 1; n < whole.size(); ++n) out.emplace_back(whole.begin(), whole.begin() + n);
    for (unsigned char value : {0x00, 0x05, 0xFF}) {
        for (std::size_t i = 1; i < whole.size(); ++i) {
            Bytes b = whole;
            b[i] = value;
            out.push_back(b);
        }
    }
    return out;
}

TEST(ReadDocument, GivesTheGeneratedExtractionsDocument) {
    const Bytes whole = test_backplane::EncodeDocument(RichDocument());
    Verdict v = Reader(whole);
    ASSERT_FALSE(v.refused);
    EXPECT_EQ(v.document, whole);
    EXPECT_EQ(v.left, 0u);
}

TEST(ReadDocument, SameVerdictAsTheGeneratedExtractionForEveryCutAndChangedByte) {
    // The generated extraction leaks on many of these (LeakSanitizer's suppressions for it
    // cover that); a declared length never exceeds the bytes left, so the loss stays small.
    const Bytes whole = test_backplane::EncodeDocument(RichDocument());
    int refused = 0, accepted = 0;
    for (const Bytes& b : Variants(whole)) {
        Verdict r = Reader(b);
        Verdict g = Generated(b);
        ASSERT_EQ(r.refused, g.refused) << b.size();
        ASSERT_EQ(r.refusal, g.refusal) << b.size();
        ASSERT_EQ(r.document, g.document) << b.size();
        ASSERT_EQ(r.left, g.left) << b.size();
        (r.refused ? refused : accepted) += 1;
    }
    // Every cut is refused; some changed bytes (a flag, a number) still make a document.
    EXPECT_GE(refused, static_cast<int>(whole.size()) - 1);
    EXPECT_GT(accepted, 0);
}

TEST(ReadDocument, FuzzCorpusReadsAlike) {
    EnsureOrb();
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(FUZZ_UNWRAP_CORPUS)) {
        std::ifstream in(e.path(), std::ios::binary);
        Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A document with a nested type code (one seed holds a malformed value type code
        // that omniORB's reader crashes on) is only read with basic Any types.
        if (Reader(b, wire_test::AnyTypes::basic).refused) continue;
        Verdict r = Reader(b);
        Verdict g = Generated(b);
        EXPECT_EQ(r.refused, g.refused) << e.path();
        EXPECT_EQ(r.refusal, g.refusal) << e.path();
        EXPECT_EQ(r.document, g.document) << e.path();
        EXPECT_EQ(r.left, g.left) << e.path();
        ++files;
    }
    EXPECT_GT(files, 0);
}

// Any values of nesting type codes, each as a record's userData and as an attribute value.
TEST(ReadDocument, BasicAnyTypesRefuseNestingTypeCodesOnly) {
    EnsureOrb();
    const Bytes whole = test_backplane::EncodeDocument(RichDocument());
    Verdict basic = Reader(whole, wire_test::AnyTypes::basic);
    ASSERT_FALSE(basic.refused);
    EXPECT_EQ(basic.document, whole);

    CORBA::Any inner;
    inner <<= static_cast<CORBA::Long>(1);
    CORBA::Any anyInAny, typeCode, structure;
    anyInAny <<= inner;
    typeCode <<= CORBA::_tc_long;
    structure <<= Id(4);
    for (const CORBA::Any* nested : {&anyInAny, &typeCode, &structure}) {
        for (bool asUserData : {true, false}) {
            ZARN::Document doc = RichDocument();
            ZARN::Obj& o = doc.documents[1].sElem().data.objects[2];
            if (asUserData)
                o.userData = *nested;
            else
                o.attrs[4].value.anyValue(*nested);
            const Bytes b = test_backplane::EncodeDocument(doc);
            EXPECT_FALSE(Reader(b).refused) << asUserData;
            Verdict v = Reader(b, wire_test::AnyTypes::basic);
            EXPECT_TRUE(v.refused) << asUserData;
            EXPECT_EQ(v.refusal, "MARSHAL") << asUserData;
        }
    }
}

TEST(ReadDocument, RefusedDocumentLeavesNoAllocationBehind) {
    const std::vector<Bytes> variants =
        Variants(test_backplane::EncodeDocument(RichDocument(AnyText::numbersOnly)));
    auto readAll = [&variants] {
        int refused = 0;
        for (const Bytes& b : variants) refused += Reader(b).refused;
        return refused;
    };
    readAll();  // the ORB's one-time tables (code sets, type codes) are made here
    const long before = liveAllocations;
    const int refused = readAll();
    EXPECT_GT(refused, 0);
    EXPECT_EQ(liveAllocations, before);
}

}  // namespace

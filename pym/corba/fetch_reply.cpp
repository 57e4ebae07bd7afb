/*
 * Reads a fetchDocument reply into a ZARN::Document by hand instead of through the generated
 * unmarshalling, so that every sequence count is weighed against the bytes left before storage is
 * allocated for it, and every any's TypeCode is parsed and bounded before the ORB builds it.
 * FetchDocument runs a FetchCall descriptor through the feed's _invoke, and its
 * unmarshalReturnedValues calls ReadDocument. ReadDocument reads each element and calls readObj
 * for each object of a structured one, and readObj calls readAny, which runs TypeCodeCheck on
 * encapsulated TypeCodes. A refusal stores its reason in a thread-local string and throws
 * CORBA::MARSHAL; both entry points clear that string first.
 */
#include "pym/corba/fetch_reply.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <omniORB4/IOP_C.h>
#include <omniORB4/callDescriptor.h>
#include <omniORB4/minorCode.h>

namespace PymCORBA {

namespace {

// Per thread, so fetches running on different threads each keep their own reason for
// LastReplyRefusal.
thread_local std::string lastRefusal;

// The reason is stored before the throw so that a caller catching the MARSHAL can still read it;
// the completion status is the one the stream reports.
[[noreturn]] void refuse(cdrStream& s, CORBA::ULong minor, std::string why) {
    lastRefusal = std::move(why);
    throw CORBA::MARSHAL(minor, static_cast<CORBA::CompletionStatus>(s.completion()));
}

// The ORB allocates a whole sequence before it reads an element of it. A count whose
// elements, each at its smallest encoding, would not fit in what is left of the reply is
// refused first, so a sequence costs at most its elements' size in memory over their
// smallest size on the wire, whatever count the reply claims.
CORBA::ULong readCount(cdrStream& s, std::uint64_t minimumBytes, const char* what) {
    CORBA::ULong n;
    n <<= s;
    // The product is taken in 64 bits so that a huge count cannot wrap: 1000 objects at 84 bytes
    // need 84000 bytes left, while a count near 2^32 exceeds 32 bits and is refused without asking
    // the stream. A count of zero skips the check, so an empty sequence is accepted even at the
    // very end of the reply.
    const std::uint64_t needed = static_cast<std::uint64_t>(n) * minimumBytes;
    if (n != 0 && (needed > 0xffffffffULL || !s.checkInputOverrun(1, static_cast<CORBA::ULong>(needed))))
        refuse(s, omni::MARSHAL_SequenceIsTooLong,
               "the reply claims " + std::to_string(n) + " " + what + ", more than the bytes left in it can hold");
    return n;
}

// Smallest encodings: an element of each kind with empty texts and sequences.
constexpr std::uint64_t kElementBytes = 28;  // unstructured: tag, two texts, size, no octets
constexpr std::uint64_t kObjBytes = 84;      // ids, stamps, two texts, empty lists, an empty any
constexpr std::uint64_t kAttrValueBytes = 9;  // type id, tag, a boolean
constexpr std::uint64_t kAssocRoleBytes = 8;  // type id, empty list
constexpr std::uint64_t kObjectIdBytes = 16;

// ---- TypeCodes -------------------------------------------------------------------

enum : CORBA::ULong {
    tkNull = 0, tkVoid = 1, tkShort = 2, tkLong = 3, tkUShort = 4, tkULong = 5, tkFloat = 6, tkDouble = 7,
    tkBoolean = 8, tkChar = 9, tkOctet = 10, tkAny = 11, tkTypeCode = 12, tkPrincipal = 13, tkObjref = 14,
    tkStruct = 15, tkUnion = 16, tkEnum = 17, tkString = 18, tkSequence = 19, tkArray = 20, tkAlias = 21,
    tkExcept = 22, tkLongLong = 23, tkULongLong = 24, tkLongDouble = 25, tkWChar = 26, tkWString = 27,
    tkFixed = 28, tkIndirection = 0xffffffffu,
};

// Kinds whose TypeCode has no parameters after the kind: null through octet, and long long through
// wchar.
bool isBasic(CORBA::ULong k) { return k <= tkOctet || (k >= tkLongLong && k <= tkWChar); }
// Kinds whose parameters travel as an encapsulation: a length, then that many bytes that begin
// with their own byte-order flag.
bool isEncapsulated(CORBA::ULong k) {
    return k == tkObjref || k == tkStruct || k == tkUnion || k == tkEnum || k == tkSequence || k == tkArray ||
           k == tkAlias || k == tkExcept;
}

// Reads one encapsulation of a TypeCode (its bytes already in memory) without recursion: a
// nested TypeCode with an encapsulation of its own is put on the work list, so the depth of
// nesting never meets the stack.
class TypeCodeCheck {
public:
    // Keeps only a reference, so the vector must outlive the check.
    explicit TypeCodeCheck(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}

    // Empty when the TypeCode of kind `kind` whose encapsulation is `bytes_` is accepted;
    // else why not.
    std::string check(CORBA::ULong kind) {
        // The outermost encapsulation spans all the bytes at depth 1. For a sequence of sequences
        // of long, the inner sequence is pushed at depth 2, and its long is checked against 2 + 1
        // = 3.
        work_.push_back({0, bytes_.size(), 1, kind});
        while (!work_.empty()) {
            Encapsulation e = work_.back();
            work_.pop_back();
            if (!readEncapsulation(e)) return why_;
        }
        return std::string();
    }

private:
    struct Encapsulation {
        std::size_t begin, end;
        unsigned depth;
        CORBA::ULong kind;
    };

    bool fail(const std::string& why) {
        why_ = why;
        return false;
    }
    // Alignment counts from the start of the current encapsulation, not from the reply: at begin_
    // + 1, align(4) moves to begin_ + 4. It may leave pos_ past end_, which the return value
    // reports.
    bool align(std::size_t n) {
        std::size_t offset = pos_ - begin_;
        pos_ = begin_ + (offset + n - 1) / n * n;
        return pos_ <= end_;
    }
    // pos_ is tested against end_ first so that end_ - pos_ cannot wrap.
    bool have(std::size_t n) const { return pos_ <= end_ && end_ - pos_ >= n; }
    bool skip(std::size_t size, std::size_t alignment) {
        if (!align(alignment) || !have(size)) return fail("a TypeCode that ends before its parts");
        pos_ += size;
        return true;
    }
    // Assembled byte by byte in the encapsulation's own byte order, which need not match the
    // reply's.
    bool ulong(CORBA::ULong& v) {
        if (!align(4) || !have(4)) return fail("a TypeCode that ends before its parts");
        unsigned char b[4];
        std::memcpy(b, &bytes_[pos_], 4);
        pos_ += 4;
        if (littleEndian_)
            v = CORBA::ULong(b[0]) | CORBA::ULong(b[1]) << 8 | CORBA::ULong(b[2]) << 16 | CORBA::ULong(b[3]) << 24;
        else
            v = CORBA::ULong(b[3]) | CORBA::ULong(b[2]) << 8 | CORBA::ULong(b[1]) << 16 | CORBA::ULong(b[0]) << 24;
        return true;
    }
    // A CDR string's length includes its terminating null, so a length of zero is refused; the
    // characters are only skipped.
    bool text() {
        CORBA::ULong n;
        if (!ulong(n)) return false;
        if (n == 0 || !have(n)) return fail("a TypeCode whose text does not fit in it");
        pos_ += n;
        return true;
    }
    // A count of parts of at least `partBytes` each, that what is left can hold; none is
    // refused too, since the ORB would read any number of such values in no bytes.
    bool count(CORBA::ULong& n, std::size_t partBytes) {
        if (!ulong(n)) return false;
        if (n == 0) return fail("a TypeCode of no members");
        if (static_cast<std::uint64_t>(n) * partBytes > end_ - pos_)
            return fail("a TypeCode that claims " + std::to_string(n) + " members, more than it holds");
        return true;
    }
    // A nested TypeCode; its kind goes to `kind`.
    bool nested(unsigned depth, CORBA::ULong& kind) {
        // The kind is read before the depth test so that the reading position stays right; the
        // depth bound applies to every kind, basic ones included.
        if (!ulong(kind)) return false;
        if (depth + 1 > kMaxTypeCodeNesting)
            return fail("TypeCodes nested more than " + std::to_string(kMaxTypeCodeNesting) + " deep");
        // An indirection points back into an enclosing TypeCode, so following it would give a
        // nesting with no bound.
        if (kind == tkIndirection) return fail("a recursive TypeCode");
        if (kind == tkNull || kind == tkVoid) return fail("a TypeCode holding a value of no bytes");
        if (isBasic(kind)) return true;
        // A string kind carries its bound, a ulong; a fixed kind carries a ushort of digits and a
        // short of scale, four bytes at two-byte alignment.
        if (kind == tkString || kind == tkWString) return skip(4, 4);
        if (kind == tkFixed) return skip(4, 2);
        // Kinds such as any, TypeCode and Principal, as well as unknown kinds, end here.
        if (!isEncapsulated(kind)) return fail("a TypeCode of kind " + std::to_string(kind) + " inside an any");
        CORBA::ULong length;
        if (!ulong(length)) return false;
        if (!have(length)) return fail("a TypeCode that ends before its parts");
        // The nested encapsulation is only recorded and skipped over here, so the rest of this one
        // can still be read; the work list checks it later.
        work_.push_back({pos_, pos_ + length, depth + 1, kind});
        pos_ += length;
        return true;
    }

    // Each encapsulation resets begin_, pos_ and end_ to its own range. Only the low bit of its
    // first byte selects the byte order.
    bool readEncapsulation(const Encapsulation& e) {
        begin_ = pos_ = e.begin;
        end_ = e.end;
        if (!have(1)) return fail("a TypeCode with an empty encapsulation");
        littleEndian_ = (bytes_[pos_++] & 1) != 0;
        CORBA::ULong n = 0, k = 0, v = 0;
        switch (e.kind) {
            case tkObjref:
                return text() && text();
            case tkStruct:
            case tkExcept:
                // A struct member at its smallest is a one-character name (4 + 1 bytes) and a kind
                // (4 bytes), which gives 9; an enum member is the 5-byte name alone.
                if (!text() || !text() || !count(n, 9)) return false;
                for (CORBA::ULong i = 0; i < n; ++i)
                    if (!text() || !nested(e.depth, k)) return false;
                return true;
            case tkUnion: {
                // Only the discriminator's kind decides the label size; for an enum discriminator,
                // its encapsulation is checked later from the work list.
                if (!text() || !text() || !nested(e.depth, k)) return false;
                std::size_t label = 0;
                switch (k) {
                    case tkBoolean: case tkChar: case tkOctet: label = 1; break;
                    case tkShort: case tkUShort: label = 2; break;
                    case tkLong: case tkULong: case tkEnum: label = 4; break;
                    case tkLongLong: case tkULongLong: label = 8; break;
                    default: return fail("a union TypeCode of discriminator kind " + std::to_string(k));
                }
                // v is the default member's index. With a short discriminator, each member takes
                // at least 2 + 9 = 11 bytes, and each label is skipped at its own alignment.
                if (!ulong(v) || !count(n, label + 9)) return false;
                for (CORBA::ULong i = 0; i < n; ++i)
                    if (!skip(label, label) || !text() || !nested(e.depth, k)) return false;
                return true;
            }
            case tkEnum:
                if (!text() || !text() || !count(n, 5)) return false;
                for (CORBA::ULong i = 0; i < n; ++i)
                    if (!text()) return false;
                return true;
            case tkSequence:
                // The sequence bound is read but not limited; a bound of 0 means unbounded.
                return nested(e.depth, k) && ulong(v);
            case tkArray:
                if (!nested(e.depth, k) || !ulong(v)) return false;
                return v != 0 || fail("an array TypeCode of no elements");
            case tkAlias:
                return text() && text() && nested(e.depth, k);
        }
        return fail("a TypeCode of kind " + std::to_string(e.kind));
    }

    const std::vector<unsigned char>& bytes_;
    std::vector<Encapsulation> work_;
    std::size_t begin_ = 0, pos_ = 0, end_ = 0;
    bool littleEndian_ = false;
    std::string why_;
};

// An any: its TypeCode is read and checked here, then built by the ORB from the checked
// bytes, and the value read by the ORB along that TypeCode. Anys inside anys, TypeCodes as
// values, recursive and value types are refused: their values nest without a bound that
// the TypeCode shows.
void readAny(cdrStream& s, CORBA::Any& any, const char* where) {
    // The kind is copied into a fresh stream together with only the parameters checked here, so
    // the ORB builds the TypeCode from vetted bytes rather than from the reply.
    CORBA::ULong kind;
    kind <<= s;
    cdrMemoryStream typeCode;
    kind >>= typeCode;
    if (isBasic(kind)) {
    } else if (kind == tkString || kind == tkWString) {
        CORBA::ULong bound;
        bound <<= s;
        bound >>= typeCode;
    } else if (kind == tkFixed) {
        CORBA::UShort digits;
        CORBA::Short scale;
        digits <<= s;
        scale <<= s;
        digits >>= typeCode;
        scale >>= typeCode;
    } else if (isEncapsulated(kind)) {
        CORBA::ULong length;
        length <<= s;
        // The length is weighed against the bytes left in the reply before the vector of that size
        // is allocated.
        if (!s.checkInputOverrun(1, length))
            refuse(s, omni::MARSHAL_PassEndOfMessage,
                   std::string("the TypeCode of ") + where + " claims more bytes than the reply holds");
        std::vector<unsigned char> bytes(length);
        if (length) s.get_octet_array(bytes.data(), static_cast<int>(length));
        const std::string why = TypeCodeCheck(bytes).check(kind);
        if (!why.empty()) refuse(s, omni::MARSHAL_InvalidTypeCodeKind, std::string(where) + " holds " + why);
        length >>= typeCode;
        if (length) typeCode.put_octet_array(bytes.data(), static_cast<int>(length));
    } else {
        refuse(s, omni::MARSHAL_InvalidTypeCodeKind,
               std::string(where) + " holds a TypeCode of kind " + std::to_string(kind) +
                   (kind == tkAny ? " (an any)" : kind == tkIndirection ? " (an indirection)" : ""));
    }
    // The value is read into a local Any and swapped in only once it is complete, so a MARSHAL
    // thrown while reading it leaves the caller's any unchanged.
    CORBA::TypeCode_var tc = CORBA::TypeCode::unmarshalTypeCode(typeCode);
    CORBA::Any value(tc.in(), nullptr);
    value.NP_unmarshalDataOnly(s);
    any.NP_swap(value);
}

// Fields are read in the order of the IDL struct. Each sequence's length is set only after
// readCount has weighed its count.
void readObj(cdrStream& s, ZARN::Obj& o) {
    o.tId <<= s;
    o.id <<= s;
    o.created <<= s;
    o.modified <<= s;
    o.creator = s.unmarshalString();
    o.modifier = s.unmarshalString();
    CORBA::ULong n = readCount(s, kAttrValueBytes, "attribute values of an object");
    o.attrs.length(n);
    for (CORBA::ULong i = 0; i < n; ++i) {
        ZARN::AttrValue& a = o.attrs[i];
        a.tId <<= s;
        ZARN::attrType type;
        type <<= s;
        switch (type) {
            case ZARN::boolAttr: a.value.boolValue(s.unmarshalBoolean()); break;
            case ZARN::intAttr: {
                CORBA::Long v;
                v <<= s;
                a.value.intValue(v);
                break;
            }
            case ZARN::realAttr: {
                CORBA::Double v;
                v <<= s;
                a.value.realValue(v);
                break;
            }
            case ZARN::stringAttr: a.value.stringValue(s.unmarshalString()); break;
            case ZARN::anyAttr: {
                CORBA::Any v;
                readAny(s, v, "an attribute's any");
                a.value.anyValue(v);
                break;
            }
        }
    }
    o.parent <<= s;
    n = readCount(s, kAssocRoleBytes, "association roles of an object");
    o.assocs.length(n);
    for (CORBA::ULong i = 0; i < n; ++i) {
        ZARN::AssocRole& r = o.assocs[i];
        r.tId <<= s;
        // The inner count is weighed separately for each role, against what remains after the
        // roles read so far.
        CORBA::ULong m = readCount(s, kObjectIdBytes, "object ids of an association role");
        r.objectIds.length(m);
        for (CORBA::ULong j = 0; j < m; ++j) r.objectIds[j] <<= s;
    }
    readAny(s, o.userData, "an object's userData");
}

// The one user exception that fetchDocument declares; userException matches the reply against it.
const char* const kFeedExceptions[] = {ZARN::InvalidDocument::_PD_repoId};

class FetchCall : public omniCallDescriptor {
public:
    // 14 is the length of "fetchDocument" including its terminating null.
    explicit FetchCall(ZARN::DocumentID docId)
        : omniCallDescriptor(&LocalCall, "fetchDocument", 14, 0, kFeedExceptions, 1, 0), docId_(docId) {}

    void marshalArguments(cdrStream& s) override { docId_ >>= s; }
    void unmarshalReturnedValues(cdrStream& s) override {
        // The result is allocated before reading, so a refusal partway through leaves the partial
        // document owned by the _var, which frees it.
        result = new ZARN::Document;
        ReadDocument(s, result.inout());
    }
    void userException(cdrStream& s, omni::IOP_C* client, const char* repoId) override {
        if (omni::strMatch(repoId, ZARN::InvalidDocument::_PD_repoId)) {
            ZARN::InvalidDocument e;
            e <<= s;
            // The request is marked completed before the throw, so the connection is finished with
            // before the exception leaves.
            if (client) client->RequestCompleted();
            throw e;
        }
        if (client) client->RequestCompleted(1);
        // Any other repository id becomes UNKNOWN with the UserException minor code.
        OMNIORB_THROW(UNKNOWN, omni::UNKNOWN_UserException, static_cast<CORBA::CompletionStatus>(s.completion()));
    }

    ZARN::Document_var result;

private:
    // A feed in this process hands over its document as it is.
    static void LocalCall(omniCallDescriptor* cd, omniServant* servant) {
        // A servant in this process is called directly, with no marshalling, so none of the reply
        // checks run on its document.
        FetchCall* call = static_cast<FetchCall*>(cd);
        auto* impl =
            static_cast<ZARN::_impl_TranslatorFeed*>(servant->_ptrToInterface(ZARN::TranslatorFeed::_PD_repoId));
        call->result = impl->fetchDocument(call->docId_);
    }

    ZARN::DocumentID docId_;
};

}  // namespace

void ReadDocument(cdrStream& s, ZARN::Document& doc) {
    // Cleared on entry, so a reason left by an earlier reply on this thread is not reported for
    // this one.
    lastRefusal.clear();
    CORBA::ULong n = readCount(s, kElementBytes, "document elements");
    doc.documents.length(n);
    for (CORBA::ULong e = 0; e < n; ++e) {
        ZARN::DocumentElement& element = doc.documents[e];
        ZARN::docElemType type;
        type <<= s;
        // Any discriminator other than structElem is read as an unstructured element.
        if (type == ZARN::structElem) {
            element.sElem(ZARN::StructuredElement());
            ZARN::StructuredElement& se = element.sElem();
            se.paradigm <<= s;
            se.data.tId <<= s;
            se.data.root <<= s;
            CORBA::ULong count = readCount(s, kObjBytes, "objects");
            se.data.objects.length(count);
            for (CORBA::ULong i = 0; i < count; ++i) readObj(s, se.data.objects[i]);
        } else {
            element.usElem(ZARN::UnstructuredElement());
            ZARN::UnstructuredElement& ue = element.usElem();
            ue.name <<= s;
            ue.data.size <<= s;
            ue.data.data <<= s;  // octets: the ORB checks them against the bytes left
        }
    }
}

ZARN::Document* FetchDocument(ZARN::TranslatorFeed_ptr feed, ZARN::DocumentID docId) {
    // Cleared before the call, so a reply refused by the ORB itself leaves the reason empty.
    lastRefusal.clear();
    FetchCall call(docId);
    feed->_invoke(call);
    // _retn hands the document to the caller, who then owns it.
    return call.result._retn();
}

// The reference stays valid until this thread's next FetchDocument or ReadDocument clears or
// replaces the text.
const std::string& LastReplyRefusal() { return lastRefusal; }

}  // namespace PymCORBA

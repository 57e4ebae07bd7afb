#include "pym/corba/document_stream.h"

#include <cstdint>
#include <cstring>

#include <omniORB4/IOP_C.h>
#include <omniORB4/callDescriptor.h>
#include <omniORB4/codeSets.h>

#include "pym/corba/pymcorba_exception.h"

namespace PymCORBA {

namespace {
// A piece is closed once it holds this much; a record larger than what is left makes the
// piece grow for it.
constexpr std::size_t kPieceSize = std::size_t(1) << 20;
constexpr std::size_t kPieceSlack = 16 * 1024;
}  // namespace

// A memory stream that converts strings as a GIOP stream does: from the ORB's native code
// set (set by the stream's construction once the ORB runs) to ISO 8859-1, the transmission
// code set the ORB speaks unless told otherwise.
class EncodedDocument::Stream : public cdrMemoryStream {
public:
    // Cleared: the padding between items is then zeros, not what the heap held before.
    explicit Stream(CORBA::ULong initial) : cdrMemoryStream(initial, 1) { useCodeSets(); }
    // Reads bytes held elsewhere, in place.
    Stream(const unsigned char* data, std::size_t size) : cdrMemoryStream(const_cast<unsigned char*>(data), size) {
        useCodeSets();
    }

private:
    void useCodeSets() {
        if (!pd_ncs_c) pd_ncs_c = omni::omniCodeSet::getNCS_C(omni::omniCodeSet::ID_8859_1);
        GIOP::Version v = {1, 2};
        pd_tcs_c = omni::omniCodeSet::getTCS_C(omni::omniCodeSet::ID_8859_1, v);
    }
};

EncodedDocument::EncodedDocument(CORBA::ULong elements) : declared_(elements) { declared_ >>= Current(4); }

EncodedDocument::~EncodedDocument() = default;

cdrStream& EncodedDocument::Current(std::size_t room) {
    if (pieces_.empty() || pieces_.back()->bufSize() + room > kPieceSize)
        pieces_.push_back(std::make_unique<Stream>(static_cast<CORBA::ULong>(kPieceSize + kPieceSlack)));
    return *pieces_.back();
}

std::int32_t EncodedDocument::AppendStructured(const std::string& paradigm, const std::string& version,
                                               std::int32_t diagramTypeId, const Object& root,
                                               ConversionProgress* observer) {
    PreparedRecords records(root);
    return AppendStructured(paradigm, version, diagramTypeId, records, observer);
}

std::int32_t EncodedDocument::AppendStructured(const std::string& paradigm, const std::string& version,
                                               std::int32_t diagramTypeId, PreparedRecords& records,
                                               ConversionProgress* observer) {
    cdrStream& head = Current(64 + paradigm.size() + version.size());
    ZARN::structElem >>= head;
    ZARN::NameVersion nv;
    nv.name = paradigm.c_str();
    nv.version = version.c_str();
    nv >>= head;
    static_cast<CORBA::Long>(diagramTypeId) >>= head;
    // The root id and count follow the head in its piece; each record may open a new piece.
    bool first = true;
    records.MarshalInto(
        [&]() -> cdrStream& {
            if (first) {
                first = false;
                return *pieces_.back();
            }
            return Current(kPieceSlack);
        },
        wide_, observer);
    ++appended_;
    return records.Count();
}

void EncodedDocument::AppendUnstructured(const std::string& name, const unsigned char* data, std::size_t size) {
    cdrStream& out = Current(64 + name.size() + size);
    ZARN::unstructElem >>= out;
    ZARN::NameVersion nv;
    nv.name = name.c_str();
    nv.version = "";
    nv >>= out;
    const CORBA::ULong length = static_cast<CORBA::ULong>(size);
    length >>= out;  // DataBlob.size
    length >>= out;  // its octets
    if (length) out.put_octet_array(data, static_cast<int>(length));
    ++appended_;
}

std::size_t EncodedDocument::Size() const {
    std::size_t at = 0;
    for (const auto& p : pieces_) at = ((at + 3) & ~std::size_t(3)) + p->bufSize();
    return at;
}

std::vector<unsigned char> EncodedDocument::Bytes() const {
    std::vector<unsigned char> out;
    out.reserve(Size());
    for (const auto& p : pieces_) {
        while (out.size() % 4) out.push_back(0);
        const auto* b = static_cast<const unsigned char*>(p->bufPtr());
        out.insert(out.end(), b, b + p->bufSize());
    }
    return out;
}

ZARN::Document* EncodedDocument::Decode() const {
    std::vector<unsigned char> bytes = Bytes();
    // The reader aligns by address: the bytes must start on an eight-byte boundary, as a
    // vector's storage does.
    Stream in(bytes.data(), bytes.size());
    ZARN::Document_var doc = new ZARN::Document;
    doc.inout() <<= in;
    return doc._retn();
}

bool EncodedDocument::FitsStream(const cdrStream& out) const {
    if (wide_ || pieces_.empty()) return false;
    if (out.marshal_byte_swap() != pieces_.front()->marshal_byte_swap()) return false;
    const omni::omniCodeSet::TCS_C* tcs = out.TCS_C();
    return tcs != nullptr && tcs->id() == pieces_.front()->TCS_C()->id();
}

void EncodedDocument::CopyTo(cdrStream& out) const {
    static const unsigned char zeros[4] = {0, 0, 0, 0};
    std::size_t at = 0;
    for (const auto& p : pieces_) {
        const std::size_t pad = (4 - at % 4) % 4;
        if (pad) out.put_octet_array(zeros, static_cast<int>(pad));
        const std::size_t n = p->bufSize();
        out.put_octet_array(static_cast<const unsigned char*>(p->bufPtr()), static_cast<int>(n));
        at += pad + n;
    }
}

struct PreparedDocument::Element {
    bool structured = false;
    // Structured
    std::string paradigm, version;
    std::int32_t diagramTypeId = 0;
    Object root;
    std::unique_ptr<PreparedRecords> records;
    ConversionProgress* observer = nullptr;
    // Unstructured
    std::string name;
    std::vector<unsigned char> data;
};

PreparedDocument::PreparedDocument(CORBA::ULong elements) : declared_(elements) {}

PreparedDocument::~PreparedDocument() = default;

std::int32_t PreparedDocument::AddStructured(const std::string& paradigm, const std::string& version,
                                             std::int32_t diagramTypeId, const Object& root,
                                             ConversionProgress* observer) {
    auto e = std::make_unique<Element>();
    e->structured = true;
    e->paradigm = paradigm;
    e->version = version;
    e->diagramTypeId = diagramTypeId;
    e->root = root;
    e->records = std::make_unique<PreparedRecords>(root);
    e->observer = observer;
    const std::int32_t count = e->records->Count();
    elements_.push_back(std::move(e));
    return count;
}

void PreparedDocument::AddUnstructured(const std::string& name, std::vector<unsigned char> data) {
    auto e = std::make_unique<Element>();
    e->name = name;
    e->data = std::move(data);
    elements_.push_back(std::move(e));
}

namespace {
// A document's size goes into a message as a signed 32-bit count.
void CheckSize(std::size_t bytes) {
    if (bytes > static_cast<std::size_t>(INT32_MAX))
        throw pymcorba_exception("The document to publish is too large to be sent.", 0);
}
}  // namespace

void PreparedDocument::Encode() {
    auto encoded = std::make_unique<EncodedDocument>(declared_);
    for (const std::unique_ptr<Element>& e : elements_) {
        if (e->structured) {
            encoded->AppendStructured(e->paradigm, e->version, e->diagramTypeId, *e->records, e->observer);
            e->records.reset();  // the bytes serve every later pass
        } else {
            encoded->AppendUnstructured(e->name, e->data.data(), e->data.size());
        }
    }
    encoded_ = std::move(encoded);
}

void PreparedDocument::MarshalInto(cdrStream& out) {
    // Before GIOP 1.2 a message states its size up front: the ORB stops the first pass when
    // its first buffer is full and counts the whole document in a second one.
    const omni::omniCodeSet::TCS_C* tcs = out.TCS_C();
    const bool sizedUpFront =
        tcs == nullptr || (tcs->giopVersion().major == 1 && tcs->giopVersion().minor < 2);
    if (!encoded_ && (sizedUpFront || dynamic_cast<cdrCountingStream*>(&out) != nullptr)) Encode();
    if (encoded_) {
        CheckSize(encoded_->Size());
        if (encoded_->FitsStream(out)) {
            encoded_->CopyTo(out);
        } else {
            ZARN::Document_var decoded = encoded_->Decode();
            decoded.in() >>= out;
        }
        return;
    }
    // Counted from where the document starts; the stream's position modulo eight says where
    // the padding before a real falls, as the stream itself aligns it.
    const std::size_t start = out.currentOutputPtr() & 7u;
    std::size_t at = start + 4;
    declared_ >>= out;
    for (const std::unique_ptr<Element>& e : elements_) {
        at = ((at + 3) & ~std::size_t(3));
        if (e->structured) {
            ZARN::structElem >>= out;
            ZARN::NameVersion nv;
            nv.name = e->paradigm.c_str();
            nv.version = e->version.c_str();
            nv >>= out;
            static_cast<CORBA::Long>(e->diagramTypeId) >>= out;
            at += 4 + 4 + e->paradigm.size() + 1;
            at = ((at + 3) & ~std::size_t(3)) + 4 + e->version.size() + 1;
            at = ((at + 3) & ~std::size_t(3)) + 4;
            bool wide = false;
            e->records->MarshalInto(out, at, wide, e->observer);
        } else {
            ZARN::unstructElem >>= out;
            ZARN::NameVersion nv;
            nv.name = e->name.c_str();
            nv.version = "";
            nv >>= out;
            const CORBA::ULong length = static_cast<CORBA::ULong>(e->data.size());
            length >>= out;  // DataBlob.size
            length >>= out;  // its octets
            if (length) out.put_octet_array(e->data.data(), static_cast<int>(length));
            at += 4 + 4 + e->name.size() + 1;
            at = ((at + 3) & ~std::size_t(3)) + 4 + 1;
            at = ((at + 3) & ~std::size_t(3)) + 8 + e->data.size();
        }
        CheckSize(at - start);
    }
}

ZARN::Document* PreparedDocument::Build() {
    ZARN::Document_var doc = new ZARN::Document;
    // Room for every element at once: each regrowth would copy the wrapped models so far.
    const CORBA::ULong count = static_cast<CORBA::ULong>(elements_.size());
    if (count) doc->documents.replace(count, 0, ZARN::DocumentElement_S::allocbuf(count), true);
    for (const std::unique_ptr<Element>& e : elements_) {
        const CORBA::ULong at = doc->documents.length();
        doc->documents.length(at + 1);
        if (e->structured) {
            doc->documents[at].sElem(ZARN::StructuredElement());
            ZARN::StructuredElement& se = doc->documents[at].sElem();
            se.paradigm.name = e->paradigm.c_str();
            se.paradigm.version = e->version.c_str();
            se.data.tId = e->diagramTypeId;
            WrapDataNetwork(e->root, se.data, e->observer);
        } else {
            doc->documents[at].usElem(ZARN::UnstructuredElement());
            ZARN::UnstructuredElement& ue = doc->documents[at].usElem();
            ue.name.name = e->name.c_str();
            ue.name.version = "";
            ue.data.size = static_cast<CORBA::ULong>(e->data.size());
            ue.data.data.length(static_cast<CORBA::ULong>(e->data.size()));
            if (!e->data.empty()) std::memcpy(ue.data.data.get_buffer(), e->data.data(), e->data.size());
        }
    }
    return doc._retn();
}

namespace {

const char* const kSinkExceptions[] = {ZARN::InvalidSession::_PD_repoId};

// TranslatorSink::publishDocument as the generated stub calls it, with the document argument
// marshalled from the prepared document as the message is sent. What would refuse a record
// was checked when it was prepared, so marshalling only reads values.
class PublishCall : public omniCallDescriptor {
public:
    PublishCall(const ZARN::NameVersion& name, const char* remarks, CORBA::Long keepAlive, PreparedDocument& doc,
                ZARN::DocumentID sourceDocId)
        : omniCallDescriptor(&LocalCall, "publishDocument", 16, 0, kSinkExceptions, 1, 0),
          name_(name), remarks_(remarks), keepAlive_(keepAlive), doc_(doc), sourceDocId_(sourceDocId) {}

    void marshalArguments(cdrStream& s) override {
        name_ >>= s;
        s.marshalString(remarks_, 0);
        keepAlive_ >>= s;
        doc_.MarshalInto(s);
        sourceDocId_ >>= s;
    }

    void userException(cdrStream& s, omni::IOP_C* client, const char* repoId) override {
        if (omni::strMatch(repoId, ZARN::InvalidSession::_PD_repoId)) {
            ZARN::InvalidSession e;
            e <<= s;
            if (client) client->RequestCompleted();
            throw e;
        }
        if (client) client->RequestCompleted(1);
        OMNIORB_THROW(UNKNOWN, omni::UNKNOWN_UserException, static_cast<CORBA::CompletionStatus>(s.completion()));
    }

private:
    // A sink in this process gets the document as a structure.
    static void LocalCall(omniCallDescriptor* cd, omniServant* servant) {
        PublishCall* call = static_cast<PublishCall*>(cd);
        auto* impl =
            static_cast<ZARN::_impl_TranslatorSink*>(servant->_ptrToInterface(ZARN::TranslatorSink::_PD_repoId));
        ZARN::Document_var built = call->doc_.Build();
        impl->publishDocument(call->name_, call->remarks_, call->keepAlive_, built.in(), call->sourceDocId_);
    }

    const ZARN::NameVersion& name_;
    const char* remarks_;
    CORBA::Long keepAlive_;
    PreparedDocument& doc_;
    ZARN::DocumentID sourceDocId_;
};

}  // namespace

void PublishPrepared(ZARN::TranslatorSink_ptr sink, const ZARN::NameVersion& documentName, const char* remarks,
                     CORBA::Long keepAlive, PreparedDocument& doc, ZARN::DocumentID sourceDocId) {
    if (doc.Added() != doc.Declared())
        throw pymcorba_exception("The document to publish does not hold the elements it declares.", 0);
    PublishCall call(documentName, remarks, keepAlive, doc, sourceDocId);
    sink->_invoke(call);
}

}  // namespace PymCORBA

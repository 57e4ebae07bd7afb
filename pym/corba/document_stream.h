// The two ways a translator's document goes to its sink. PreparedDocument: each model's
// records checked and each attachment read before the sink call, then marshalled straight
// into the call's stream while it is sent, so that publishing holds no copy of the document
// (Translator::publish). EncodedDocument: a ZARN::Document marshalled element by element,
// record by record, into CDR buffers while it is built: the bytes of a document without
// the structures of its records.
//
//   PymCORBA::PreparedDocument doc(2);
//   network.AppendStructuredElement(doc);          // the model's records, checked
//   network.AppendUnstructuredElements(doc);       // its attachments, read
//   PymCORBA::PublishPrepared(sink, nv, remarks, keepAlive, doc, sourceDocId);
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "idl/zarn.h"
#include "pym/core/object.h"
#include "pym/corba/wrap.h"

namespace PymCORBA {

class EncodedDocument {
public:
    // A document of `elements` elements, each appended next.
    explicit EncodedDocument(CORBA::ULong elements);
    ~EncodedDocument();
    EncodedDocument(const EncodedDocument&) = delete;
    EncodedDocument& operator=(const EncodedDocument&) = delete;

    // A structured element: the model under `root` wrapped as WrapDataNetwork wraps it.
    // Returns its number of records.
    std::int32_t AppendStructured(const std::string& paradigm, const std::string& version,
                                  std::int32_t diagramTypeId, const Object& root,
                                  ConversionProgress* observer = nullptr);
    // The same, of records already prepared.
    std::int32_t AppendStructured(const std::string& paradigm, const std::string& version,
                                  std::int32_t diagramTypeId, PreparedRecords& records,
                                  ConversionProgress* observer = nullptr);
    // An unstructured element (an attachment) of that name and content.
    void AppendUnstructured(const std::string& name, const unsigned char* data, std::size_t size);

    // The bytes of the document so far, in one piece (what `Document >>=` writes at a
    // four-byte boundary).
    std::vector<unsigned char> Bytes() const;
    std::size_t Size() const;
    CORBA::ULong Declared() const { return declared_; }
    CORBA::ULong Appended() const { return appended_; }
    // False when a value aligned to eight bytes was written: the padding before it then
    // depends on where the bytes land, and the bytes are sent as a decoded document.
    bool PositionIndependent() const { return !wide_; }
    // The document the bytes encode; the caller owns it.
    ZARN::Document* Decode() const;
    // True when the bytes can go into `out` as they are: the same byte order and the same
    // transmission code set for strings.
    bool FitsStream(const cdrStream& out) const;
    // Puts the bytes into `out`, which stands at a four-byte boundary.
    void CopyTo(cdrStream& out) const;

private:
    class Stream;
    // The stream the next piece goes into: a new one when the last is full. Every stream
    // starts with an item aligned to four bytes (a count or a record's type id) at a four-byte
    // boundary of the document, so each one's padding is the document's.
    cdrStream& Current(std::size_t room);

    // Pieces of about a megabyte rather than one buffer: a growing buffer would copy what it
    // holds at each growth and hold the old and the new copy at once.
    std::vector<std::unique_ptr<Stream>> pieces_;
    CORBA::ULong declared_;
    CORBA::ULong appended_ = 0;
    bool wide_ = false;
};

class PreparedDocument {
public:
    // A document of `elements` elements, each added next.
    explicit PreparedDocument(CORBA::ULong elements);
    ~PreparedDocument();
    PreparedDocument(const PreparedDocument&) = delete;
    PreparedDocument& operator=(const PreparedDocument&) = delete;

    // A structured element: the model under `root`, its records checked as WrapDataNetwork
    // checks them (and throwing what it throws). Returns its number of records.
    std::int32_t AddStructured(const std::string& paradigm, const std::string& version, std::int32_t diagramTypeId,
                               const Object& root, ConversionProgress* observer = nullptr);
    // An unstructured element (an attachment) of that name and content.
    void AddUnstructured(const std::string& name, std::vector<unsigned char> data);

    CORBA::ULong Declared() const { return declared_; }
    CORBA::ULong Added() const { return static_cast<CORBA::ULong>(elements_.size()); }

    // The document as `Document >>=` writes it, into `out` at a four-byte boundary; throws
    // "too large to be sent" once it passes what a message can say of its size. A request
    // whose size is sent ahead of it (GIOP 1.0 and 1.1) is marshalled twice, the second time
    // to count its bytes: the document is then encoded first, and its bytes copied in both
    // passes, instead of being read from the models twice.
    void MarshalInto(cdrStream& out);
    // The document as a structure, wrapped as WrapDataNetwork wraps it; the caller owns it.
    ZARN::Document* Build();

private:
    struct Element;
    void Encode();
    std::vector<std::unique_ptr<Element>> elements_;
    std::unique_ptr<EncodedDocument> encoded_;
    CORBA::ULong declared_;
};

// TranslatorSink::publishDocument with the prepared document marshalled into the call. Throws
// what the generated stub throws; a document with fewer or more elements than it declared is
// refused before anything is sent.
void PublishPrepared(ZARN::TranslatorSink_ptr sink, const ZARN::NameVersion& documentName, const char* remarks,
                     CORBA::Long keepAlive, PreparedDocument& doc, ZARN::DocumentID sourceDocId);

}  // namespace PymCORBA

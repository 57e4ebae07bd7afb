// CORBADataNetwork: the data network a translator works on. Its model lives in the
// backend that the system name of CreateNew selects; on top of that it fetches documents
// from the Backplane into the model, keeps their attachments as temporary files, and
// builds the document elements of the model for publishing. Created by Translator.
//
//   CORBADataNetwork source(&GLYN::descriptor, translator);
//   source.CreateNew("___from_GLYN_1.0.mem", "", GLYN::RootFolder::metaClass, 2);
//   source.fetchDocument(docId, 0);                     // the model now holds the document
//   std::string defs = source.getAdditionalFile("model.def");
//   ...                                                 // translate
//   source.CloseNoUpdate();
//   source.DeleteTemporaryFiles();                      // attachments and wire ids are gone
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>

#include "idl/zarn.h"
#include "pym/core/delegating_data_network.h"
#include "pym/corba/document_stream.h"
#include "pym/corba/wrap.h"

class Translator;

class CORBADataNetwork : public DelegatingDataNetwork {
public:
    struct AdditionalFile {
        std::string localName;
        bool deleteFlag = true;
        // The file as written: a name that now leads elsewhere is not published.
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t size = 0;
    };

    CORBADataNetwork(ParadigmDescriptor* descriptor, Translator* owner);
    ~CORBADataNetwork() noexcept(false) override;

    // Fills the open model from the index-th structured element of this network's
    // paradigm in document docId, and stores the document's attachments.
    virtual void publishDocument(const std::string& name, const std::string& version, const std::string& remarks,
                                 std::int32_t keepAlive);
    virtual void fetchDocument(std::int32_t docId, std::int32_t index);
    // Ends the handling of a document: deletes the attachment files and empties the
    // per-document wire tables.
    virtual void DeleteTemporaryFiles();

    // Wire-id operations (process-wide tables; only ObjectByWireId uses this network).
    virtual std::uint32_t WireIdOf(std::int32_t uniqueId);
    virtual std::uint32_t WireIdOfObject(const Object& object);
    virtual void SetWireId(std::int32_t uniqueId, std::uint32_t wireId);
    virtual void SetWireIdOfObject(const Object& object, std::uint32_t wireId);
    virtual Object ObjectByWireId(std::uint32_t wireId);
    virtual std::uint32_t ReceivedHostOf(const Object& object);
    virtual std::uint32_t ReceivedProcessOf(const Object& object);
    virtual std::uint32_t ReceivedThreadOf(const Object& object);

    // The local file of the attachment of that name, or "" when there is none.
    std::string getAdditionalFile(const std::string& name) const;
    const std::map<std::string, AdditionalFile>& AdditionalFiles() const { return additionalFiles; }

    std::string ParadigmName() const { return paradigmName; }
    std::string ParadigmVersion() const { return paradigmVersion; }

    // Appends the structured element of the model (its objects converted); returns the
    // number of objects. Throws "Missing data network" when no model is open.
    std::int32_t AppendStructuredElement(ZARN::DocumentElement_S& elements);
    // Appends one unstructured element per attachment, in name order.
    void AppendUnstructuredElements(ZARN::DocumentElement_S& elements);
    // The same two into a document marshalled while the sink call sends it (what Translator
    // publishes): the records checked and the attachments read now.
    std::int32_t AppendStructuredElement(PymCORBA::PreparedDocument& document);
    void AppendUnstructuredElements(PymCORBA::PreparedDocument& document);
    // Empties `elements` and gives it room for `count` appends. Assigning a sequence made with
    // a maximum keeps none of it, and each regrowth copies every element so far, wrapped models
    // and all.
    static void ReserveElements(ZARN::DocumentElement_S& elements, CORBA::ULong count);

private:
    void fetchBody(std::int32_t docId, std::int32_t index);
    void storeAttachment(const ZARN::UnstructuredElement& element);
    void removeFiles() noexcept;

    std::map<std::string, AdditionalFile> additionalFiles;
    std::string paradigmName;
    std::string paradigmVersion;
    // A tool-adaptor session is never attached in this system; kept for the document road
    // through a session should one be attached.
    std::int32_t sessionId = 0;
    ZARN::ToolAdaptorSession_var session;
    PymCORBA::ConversionProgress* progress = nullptr;
    Translator* owner;
    // Draws the numbers of the attachment files: seeded from the clock once, so that the
    // name tried next is new as a rule, whatever number of attachments came before it in
    // the same second.
    std::minstd_rand nameNumbers;
    bool nameNumbersSeeded = false;
};

namespace PymCORBA {
// Removes every attachment file that is still on disk, for a process that ends on a
// signal; no attachment file is made after it. Safe to call from any thread.
void RemoveAllTemporaryFiles() noexcept;
}  // namespace PymCORBA

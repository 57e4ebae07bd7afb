/*
 * Moves a data network between this process and a Backplane over CORBA. A fetch unwraps the one
 * structured element that matches the current paradigm name, version and index into the inner
 * network, and writes each unstructured element to a new file in the working folder. A publish
 * wraps the root object into a document, reads those files back as attachments and sends the
 * document over the session. Attachment files are recorded per network and in a process-wide set,
 * so the destructor, DeleteTemporaryFiles or RemoveAllTemporaryFiles can remove them. ORB failures
 * become pymcorba exceptions through guard tables, and a fetch adds the step it was on.
 */
#include "pym/corba/corba_data_network.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "pym/corba/pymcorba.h"
#include "pym/corba/corba_startup.h"
#include "pym/corba/fetch_reply.h"
#include "pym/corba/guard.h"
#include "pym/corba/pymcorba_exception.h"
#include "pym/corba/translator.h"
#include "pym/corba/translator_log.h"
#include "pym/corba/unwrap.h"
#include "pym/corba/wire_ids.h"

namespace {

// Each rule maps a repository id to a kind, a text and a code. kPublishGuard takes only the first
// two rules, so InvalidDocument must stay last or publishing would change which failures it
// singles out.
const GuardRule kDocumentRules[] = {
    {"IDL:ZARN/InvalidParadigm:1.0", GuardKind::paradigm, "Paradigm is not found", 11},
    {"IDL:ZARN/InvalidSession:1.0", GuardKind::plain, "Invalid session", 31},
    {"IDL:ZARN/InvalidDocument:1.0", GuardKind::plain, "Invalid document", 32},
};
// Any exception that none of the three rules matches falls to the kCaughtCorbaException clause,
// which carries this fatal text.
const GuardTable kFetchGuard{std::span<const GuardRule>(kDocumentRules, 3), kCaughtCorbaException,
                             "Fatal exception in CORBADataNetwork::fetchDocument function."};
// Publishing does not single out InvalidDocument: it falls to the ORB clause.
const GuardTable kPublishGuard{std::span<const GuardRule>(kDocumentRules, 2),
                               {GuardKind::corbalayer, "Fatal error. Maybe there is no Backplane server.", 7},
                               "Fatal exception in CORBADataNetwork::publishDocument function."};

// Writes at level 3, and does nothing when there is no owner or the owner has no log.
void Log(Translator* owner, const std::string& category, const std::string& message) {
    if (owner && owner->Log()) owner->Log()->log(3, category, message);
}

// Writes all bytes or reports failure; a short write is retried until it completes.
bool WriteAll(int fd, const unsigned char* data, std::size_t size) {
    // Example: for 10 bytes, a first write of 4 moves data forward by 4 and leaves size 6 for the
    // next pass.
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            // An interrupted write is retried without counting as a failure.
            if (errno == EINTR) continue;
            return false;
        }
        // A write that takes no bytes ends the loop as a failure, because retrying it could repeat
        // forever.
        if (n == 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Where an attachment's file is, for errors: the attachment, the file and the working
// folder the file is made in.
std::string attachmentPlace(const std::string& name, const std::string& local) {
    // "." is used when getcwd fails; otherwise getcwd allocates the buffer, which is freed here.
    std::string here = ".";
    if (char* cwd = ::getcwd(nullptr, 0)) {
        here = cwd;
        std::free(cwd);
    }
    return "Attachment " + PymCORBA::QuoteForMessage(name) + " as " + local + " in the working folder " + here;
}

// The attachment files on disk, process-wide, so that a process ended by a signal can
// remove them from the thread that handles it. A file is entered and created under the
// lock, so none is made that the removal does not see.
struct TemporaryFiles {
    std::mutex lock;
    std::set<std::string> names;
    // Set by RemoveAllTemporaryFiles; after that, storeAttachment refuses to create any file.
    bool closed = false;
};

// The set is never deleted, so a removal that runs while statics are being destroyed still finds
// it valid.
TemporaryFiles& temporaryFiles() {
    static TemporaryFiles* files = new TemporaryFiles;  // outlives every network
    return *files;
}

// Only drops the name from the process-wide set; the caller unlinks the file.
void forgetTemporaryFile(const std::string& name) {
    TemporaryFiles& t = temporaryFiles();
    std::lock_guard<std::mutex> g(t.lock);
    t.names.erase(name);
}

// The bytes of an attachment's file, read through one descriptor that is checked to be
// the file written at the fetch: a name swapped for a link or another file is refused.
std::vector<unsigned char> readAttachment(const std::string& name, const CORBADataNetwork::AdditionalFile& file) {
    auto refuse = [&](const std::string& why) {
        return pymcorba_exception("Could not find the additional file! " + attachmentPlace(name, file.localName) +
                                      ": " + why,
                                  0);
    };
    // O_NOFOLLOW makes the open fail with ELOOP when the name is now a symbolic link.
    int fd = ::open(file.localName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ELOOP) throw refuse("it is no longer the file that was written (a link stands under its name)");
    if (fd < 0) throw refuse(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        throw refuse(std::strerror(error));
    }
    // The device, the inode and the size recorded by storeAttachment must all match. A file of the
    // same name that was rewritten with a different length, or replaced, is refused.
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_dev) != file.device ||
        static_cast<std::uint64_t>(st.st_ino) != file.inode || static_cast<std::uint64_t>(st.st_size) != file.size) {
        ::close(fd);
        throw refuse("it is no longer the file that was written");
    }
    // The buffer is sized to the recorded length. A read that returns 0 before the buffer is full
    // means the file has shrunk since the check.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(file.size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : 0;
            ::close(fd);
            throw refuse(error ? std::strerror(error) : "it is no longer the file that was written");
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return bytes;
}

}  // namespace

namespace PymCORBA {
// Every recorded file is unlinked and its name dropped, and unlink failures are ignored. Setting
// closed stops storeAttachment from creating new files, which keeps the function usable at process
// end.
void RemoveAllTemporaryFiles() noexcept {
    TemporaryFiles& t = temporaryFiles();
    std::lock_guard<std::mutex> g(t.lock);
    for (const std::string& name : t.names) ::unlink(name.c_str());
    t.names.clear();
    t.closed = true;
}
}  // namespace PymCORBA

// The paradigm name and version are copied once, here. Fetching selects elements by them and
// publishing stamps them on the structured element.
CORBADataNetwork::CORBADataNetwork(ParadigmDescriptor* descriptor, Translator* owner)
    : DelegatingDataNetwork(descriptor, nullptr),
      paradigmName(static_cast<const char*>(PymCORBA::CurrentParadigm().name)),
      paradigmVersion(static_cast<const char*>(PymCORBA::CurrentParadigm().version)),
      owner(owner) {}

CORBADataNetwork::~CORBADataNetwork() noexcept(false) {
    // A handling that failed never reached DeleteTemporaryFiles: its files go with the network.
    removeFiles();
}

// Only files with deleteFlag are unlinked, but every entry leaves the map, so a later
// getAdditionalFile returns an empty string for all names.
void CORBADataNetwork::removeFiles() noexcept {
    for (const auto& [name, file] : additionalFiles) {
        if (!file.deleteFlag) continue;
        ::unlink(file.localName.c_str());  // a failed deletion is ignored
        forgetTemporaryFile(file.localName);
    }
    additionalFiles.clear();
}

namespace {

// What the fetch was doing when the ORB failed, named after the fixed text of its failure.
std::string fetchStep;

// The fixed text of the guard's clause, then the step, the document and the ORB's exception
// with its minor code; the class and the code stay the clause's.
[[noreturn]] void rethrowFetchFailure(const CORBA::Exception& e, std::int32_t docId) {
    // The Backplane's own refusals (an unknown document, session or paradigm) keep their texts.
    const char* id = e._rep_id();
    // fetchStep is shared at namespace scope and is cleared on every way out, so a later failure
    // never reports a stale step. RethrowGuarded maps the exception being handled, so this
    // function must run inside a catch.
    for (const GuardRule& rule : kDocumentRules)
        if (id && std::strcmp(id, rule.repositoryId) == 0) {
            fetchStep.clear();
            RethrowGuarded(kFetchGuard);
        }
    // Example: a failure while fetchStep holds "TranslatorFeed::fetchDocument of document 42 on
    // Feed …" gives ": TranslatorFeed::fetchDocument of document 42 on Feed …: " followed by the
    // ORB's description. When the step is empty, "fetching document 42" takes its place.
    std::string detail = ": " + (fetchStep.empty() ? "fetching document " + std::to_string(docId) : fetchStep) +
                         ": " + PymCORBA::DescribeCorbaException(e);
    // A refusal recorded from the last reply is added only when one was recorded.
    if (!PymCORBA::LastReplyRefusal().empty()) detail += ", " + PymCORBA::LastReplyRefusal();
    // Hints are added only for system exceptions: one for a character the code set can not carry,
    // and one for a timeout.
    if (const CORBA::SystemException* se = CORBA::SystemException::_downcast(&e)) {
        const char* minor = se->NP_minorString();
        if (minor && std::strcmp(minor, "DATA_CONVERSION_CannotMapChar") == 0)
            detail += ", a text holds a character that the code set agreed with the Backplane can not carry "
                      "(the ORB option -ORBnativeCharCodeSet UTF-8 carries it over GIOP 1.2)";
        if (CORBA::TIMEOUT::_downcast(&e)) detail += ", no answer within the call deadline";
    }
    fetchStep.clear();
    // The guard picks the class and the code, and each catch rethrows that same class with that
    // code and only a longer text. Catch clauses are tried in order, so the more specific classes
    // must stay before pymcorba_exception.
    try {
        RethrowGuarded(kFetchGuard);
    } catch (const pymcorba_paradigm_exception& mapped) {
        throw pymcorba_paradigm_exception(mapped.what() + detail, mapped.code());
    } catch (const pymcorba_corbalayer_exception& mapped) {
        throw pymcorba_corbalayer_exception(mapped.what() + detail, mapped.code());
    } catch (const pymcorba_exception& mapped) {
        throw pymcorba_exception(mapped.what() + detail, mapped.code());
    }
}

}  // namespace

// Only CORBA exceptions get the step detail. Any other exception, including the pymcorba errors
// thrown by fetchBody, goes to the guard as it is.
void CORBADataNetwork::fetchDocument(std::int32_t docId, std::int32_t index) {
    try {
        fetchBody(docId, index);
        fetchStep.clear();
    } catch (const CORBA::Exception& e) {
        rethrowFetchFailure(e, docId);
    } catch (...) {
        fetchStep.clear();
        RethrowGuarded(kFetchGuard);
    }
}

void CORBADataNetwork::fetchBody(std::int32_t docId, std::int32_t index) {
    // Wire ids from an earlier fetch are cleared first, so they can not resolve to objects of this
    // document.
    PymCORBA::ClearWireIdTable();

    ZARN::Document_var doc;
    // A live session is used first. Without one, the Feed is reached by the owner's feed name, and
    // having no owner fails with code 33.
    if (!CORBA::is_nil(session.in())) {
        fetchStep = "ToolAdaptorSession::fetchDocument of document " + std::to_string(docId);
        doc = session->fetchDocument(docId);
    } else {
        if (!owner) throw pymcorba_exception("fetchDocument error: Could not get the document", 33);
        const std::string feedObject = "Feed " + PymCORBA::QuoteForMessage(owner->FeedName()) + " (" +
                                       PymCORBA::BackplaneObjectName(owner->FeedName()) + ")";
        fetchStep = "reaching " + feedObject + " to fetch document " + std::to_string(docId);
        CORBA::Object_var obj = PymCORBA::Orb()->string_to_object(PymCORBA::BackplaneObjectName(owner->FeedName()).c_str());
        ZARN::TranslatorFeed_var feed = ZARN::TranslatorFeed::_narrow(obj.in());
        if (CORBA::is_nil(feed.in())) throw pymcorba_exception("Failed to narrow to TranslatorFeed", 35);
        fetchStep = "TranslatorFeed::fetchDocument of document " + std::to_string(docId) + " on " + feedObject;
        doc = PymCORBA::FetchDocument(feed.in(), docId);
        Log(owner, "Starts fetching a document:", std::to_string(docId));
    }
    fetchStep.clear();

    const ZARN::DocumentElement_S& elements = doc->documents;
    // index counts only structured elements of this paradigm name and version, from 0. Example:
    // with elements [other struct, our struct, attachment, our struct], index 1 unwraps the fourth
    // element. An index past the last match, or a negative one, unwraps nothing and raises no
    // error.
    std::int32_t counter = 0;
    for (CORBA::ULong e = 0; e < elements.length(); ++e) {
        if (elements[e]._d() != ZARN::structElem) continue;
        const ZARN::StructuredElement& se = elements[e].sElem();
        if (paradigmName != static_cast<const char*>(se.paradigm.name) ||
            paradigmVersion != static_cast<const char*>(se.paradigm.version))
            continue;
        // counter goes up on each match, so only one element can equal index.
        if (counter++ != index) continue;

        if (!inner) throw pym_exception("Missing data network");
        Object root = inner->GetRootObject();
        const ZARN::DataNetwork& data = se.data;
        const std::uint32_t rootWire = data.root.id;
        // The root's record is searched by its wire id. If none is found, the root still gets the
        // id from data.root but no attributes.
        const ZARN::Obj* rootRecord = nullptr;
        for (CORBA::ULong i = 0; i < data.objects.length(); ++i) {
            if (data.objects[i].id.id == rootWire) {
                rootRecord = &data.objects[i];
                break;
            }
        }
        // The existing root is entered under its wire id before unwrapping, so references to
        // rootWire resolve to it and do not create a new object.
        PymCORBA::EnterReceivedObject(rootWire, root);
        const ZARN::objectId& rid = rootRecord ? rootRecord->id : data.root;
        PymCORBA::SetReceivedId(root.uniqueId(), rid.host, rid.process, rid.thread, rid.id);
        if (rootRecord) PymCORBA::UnwrapAttributes(root, *rootRecord);
        TranslatorLog* log = owner ? owner->Log() : nullptr;
        PymCORBA::LogTime(log);
        PymCORBA::UnwrapDataNetwork(inner, *GetDescriptor()->diagram, data.objects, root, rootWire, progress);
        PymCORBA::LogTime(log);
        Log(owner, "Fetched a document:", std::to_string(docId));
    }

    // All attachments are stored whatever the index, and only after the structured element has
    // been unwrapped.
    for (CORBA::ULong e = 0; e < elements.length(); ++e) {
        if (elements[e]._d() != ZARN::unstructElem) continue;
        storeAttachment(elements[e].usElem());
    }
}

void CORBADataNetwork::storeAttachment(const ZARN::UnstructuredElement& element) {
    const std::string name = static_cast<const char*>(element.name.name);
    // A second attachment of the same name keeps the first one's file; nothing is written.
    if (additionalFiles.count(name) == 0) {
        // The generator is seeded once per network from the time XORed with the pid shifted left
        // by 16, so processes that start in the same second draw different numbers.
        if (!nameNumbersSeeded) {
            nameNumbers.seed(static_cast<std::minstd_rand::result_type>(std::time(nullptr)) ^
                             (static_cast<std::minstd_rand::result_type>(::getpid()) << 16));
            nameNumbersSeeded = true;
        }
        std::string local;
        int fd = -1;
        int error = 0;
        {
            TemporaryFiles& t = temporaryFiles();
            std::lock_guard<std::mutex> g(t.lock);
            if (t.closed) throw pymcorba_exception("Could not create the additional file! The translator is ending", 0);
            // Exclusive creation: an existing file (or a link planted under the name) is
            // never opened, let alone truncated; the next number is tried instead. The
            // numbers go on from where the last attachment left them.
            for (int attempt = 0; attempt < 100000 && fd < 0; ++attempt) {
                // The name is relative, so the file is made in the current working folder.
                local = "___tmp" + std::to_string(nameNumbers()) + ".tmp";
                fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                // Any error other than an existing name stops the search at once. After 100000
                // names that all exist, fd stays -1 and the message reports EEXIST.
                if (fd < 0 && errno != EEXIST) break;
            }
            // errno is kept here, while the lock is still held; on success it is overwritten
            // below.
            error = errno;
            // The name is recorded in the same locked section that created the file, as the rule
            // on TemporaryFiles requires.
            if (fd >= 0) t.names.insert(local);
        }
        if (fd < 0) {
            throw pymcorba_exception("Could not create the additional file! " + attachmentPlace(name, local) + ": " +
                                         std::strerror(error),
                                     0);
        }
        const ZARN::DataBlob& blob = element.data;
        // A write that took no bytes may leave errno at 0, so EIO is reported then.
        bool ok = WriteAll(fd, blob.data.get_buffer(), blob.data.length());
        error = ok ? 0 : (errno != 0 ? errno : EIO);
        struct stat st {};
        // The device and inode read here are what readAttachment later checks against.
        if (ok && ::fstat(fd, &st) != 0) {
            ok = false;
            error = errno;
        }
        // A failed close counts only when nothing failed before it, so the first error is the one
        // reported.
        if (::close(fd) != 0 && ok) {
            ok = false;
            error = errno;
        }
        // A partly written file is removed and forgotten, so no entry points at it.
        if (!ok) {
            ::unlink(local.c_str());
            forgetTemporaryFile(local);
            throw pymcorba_exception("Could not write the additional file! " + attachmentPlace(name, local) + ": " +
                                         std::strerror(error),
                                     0);
        }
        // The size comes from the blob rather than from stat. deleteFlag is true, so removeFiles
        // will unlink the file.
        additionalFiles.emplace(name, AdditionalFile{local, true, static_cast<std::uint64_t>(st.st_dev),
                                                     static_cast<std::uint64_t>(st.st_ino),
                                                     static_cast<std::uint64_t>(blob.data.length())});
    }
    // The line is also logged for a duplicate name that wrote nothing.
    Log(owner, "Fetched additional document:", name);
}

// Clears the wire tables as well as the files, so wire ids from the last fetch no longer resolve
// after this call.
void CORBADataNetwork::DeleteTemporaryFiles() {
    PymCORBA::ClearWireTables();
    removeFiles();
}

// An unknown name gives an empty string, not an error.
std::string CORBADataNetwork::getAdditionalFile(const std::string& name) const {
    auto it = additionalFiles.find(name);
    return it == additionalFiles.end() ? std::string() : it->second.localName;
}

// Grows the sequence by one structured element holding the wrapped root, and returns how many
// objects were wrapped.
std::int32_t CORBADataNetwork::AppendStructuredElement(ZARN::DocumentElement_S& elements) {
    Object root = GetRootObject();
    CORBA::ULong at = elements.length();
    elements.length(at + 1);
    elements[at].sElem(ZARN::StructuredElement());
    ZARN::StructuredElement& se = elements[at].sElem();
    se.paradigm.name = paradigmName.c_str();
    se.paradigm.version = paradigmVersion.c_str();
    se.data.tId = PymCORBA::DiagramTypeGUID();
    PymCORBA::WrapDataNetwork(root, se.data, progress);
    return static_cast<std::int32_t>(se.data.objects.length());
}

std::int32_t CORBADataNetwork::AppendStructuredElement(PymCORBA::PreparedDocument& document) {
    Object root = GetRootObject();
    return document.AddStructured(paradigmName, paradigmVersion, PymCORBA::DiagramTypeGUID(), root, progress);
}

// Leaves the length at 0 but hands the sequence an owned buffer of count elements, so later
// appends up to count fit in it. A count of 0 keeps the sequence empty.
void CORBADataNetwork::ReserveElements(ZARN::DocumentElement_S& elements, CORBA::ULong count) {
    elements.length(0);
    if (count == 0) return;
    elements.replace(count, 0, ZARN::DocumentElement_S::allocbuf(count), true);
}

// Each file is read back and checked first, so a changed or missing file throws before anything is
// sent. The version is left empty.
void CORBADataNetwork::AppendUnstructuredElements(ZARN::DocumentElement_S& elements) {
    for (const auto& [name, file] : additionalFiles) {
        const std::vector<unsigned char> bytes = readAttachment(name, file);
        CORBA::ULong at = elements.length();
        elements.length(at + 1);
        elements[at].usElem(ZARN::UnstructuredElement());
        ZARN::UnstructuredElement& ue = elements[at].usElem();
        ue.name.name = name.c_str();
        ue.name.version = "";
        ue.data.size = static_cast<CORBA::ULong>(bytes.size());
        ue.data.data.length(static_cast<CORBA::ULong>(bytes.size()));
        if (!bytes.empty()) std::memcpy(ue.data.data.get_buffer(), bytes.data(), bytes.size());
    }
}

void CORBADataNetwork::AppendUnstructuredElements(PymCORBA::PreparedDocument& document) {
    for (const auto& [name, file] : additionalFiles) {
        document.AddUnstructured(name, readAttachment(name, file));
    }
}

// The document is built before the session is checked, so a failure to read an attachment is
// reported before the missing-session error with code 37.
void CORBADataNetwork::publishDocument(const std::string& name, const std::string& version,
                                       const std::string& remarks, std::int32_t keepAlive) {
    try {
        if (!inner) throw pym_exception("Missing data network");
        ZARN::Document doc;
        // Space is reserved for one structured element plus one element per attachment.
        ReserveElements(doc.documents, 1 + static_cast<CORBA::ULong>(additionalFiles.size()));
        AppendStructuredElement(doc.documents);
        AppendUnstructuredElements(doc.documents);
        if (CORBA::is_nil(session.in()))
            throw pymcorba_exception(
                "publishDocument error: Could not publish the document. There is no active ToolAdaptor session.", 37);
        ZARN::NameVersion nv;
        nv.name = name.c_str();
        nv.version = version.c_str();
        session->publishDocument(sessionId, nv, remarks.c_str(), keepAlive, doc);
    } catch (...) {
        // Every failure, including the checks above, goes through the publish guard.
        RethrowGuarded(kPublishGuard);
    }
}

// These accessors forward to the PymCORBA tables keyed by uniqueId, which fetchBody and
// DeleteTemporaryFiles clear.
std::uint32_t CORBADataNetwork::WireIdOf(std::int32_t uniqueId) { return PymCORBA::WireIdOf(uniqueId); }
std::uint32_t CORBADataNetwork::WireIdOfObject(const Object& object) { return PymCORBA::WireIdOf(object.uniqueId()); }
void CORBADataNetwork::SetWireId(std::int32_t uniqueId, std::uint32_t wireId) { PymCORBA::SetWireId(uniqueId, wireId); }
void CORBADataNetwork::SetWireIdOfObject(const Object& object, std::uint32_t wireId) {
    PymCORBA::SetWireId(object.uniqueId(), wireId);
}
// The wire id is turned into an id through the table, and the object is then looked up in the
// inner network, which must exist.
Object CORBADataNetwork::ObjectByWireId(std::uint32_t wireId) {
    if (!inner) throw pym_exception("Missing data network");
    return inner->ObjectById(PymCORBA::FindObjectByWireId(wireId));
}
// Host, process and thread are what SetReceivedId recorded when the document was fetched.
std::uint32_t CORBADataNetwork::ReceivedHostOf(const Object& object) {
    return PymCORBA::ReceivedHostOf(object.uniqueId());
}
std::uint32_t CORBADataNetwork::ReceivedProcessOf(const Object& object) {
    return PymCORBA::ReceivedProcessOf(object.uniqueId());
}
std::uint32_t CORBADataNetwork::ReceivedThreadOf(const Object& object) {
    return PymCORBA::ReceivedThreadOf(object.uniqueId());
}

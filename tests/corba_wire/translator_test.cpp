// The CORBA data network and the translator framework against the test Backplane:
// fetching documents with attachments, publishing, and the whole road of a
// notification through the test translator, in this process and as its own program.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pym/core/pym_exception.h"
#include "pym/corba/corba_data_network.h"
#include "pym/corba/corba_startup.h"
#include "pym/corba/pymcorba.h"
#include "pym/corba/pymcorba_exception.h"
#include "pym/corba/translator_log.h"
#include "pym/corba/wire_ids.h"
#include "pym/corba/unwrap.h"
#include "pym/corba/wrap.h"
#include "rich_model.h"
#include "test_translator.h"
#include "tests/backplane/document_cdr.h"
#include "tests/backplane/test_backplane.h"
#include "tests/support/canonical_dump.h"
#include "tests/support/file_bytes.h"

using wire_test::SourceParadigm;
using testfiles::ReadFile;
using wire_test::TargetParadigm;

namespace {

// Names only, not paths, of entries starting with "___tmp", the prefix of stored attachment files;
// an unreadable folder gives an empty list.
std::vector<std::string> TemporaryFiles(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.rfind("___tmp", 0) == 0) out.push_back(n);
        }
        closedir(d);
    }
    return out;
}

// The Backplane serves both paradigm files, and the given notifications are queued for a feed to
// deliver.
TestBackplane::Options BackplaneOptions(std::vector<std::string> notifications = {}) {
    TestBackplane::Options o;
    o.paradigmFiles = {WIRE_TEST_DIR "/wire_test.paradigm", WIRE_TEST_DIR "/wire_target.paradigm"};
    o.notifications = std::move(notifications);
    return o;
}

// A working folder below a fresh temporary folder: neither it nor its parent holds a
// configuration file, so the Backplane is found through ZARN_CONFIG_FILE_PATH.
class WorkFolder {
public:
    // The process's current directory moves into the new folder, so attachments fetched while it
    // lives land there.
    WorkFolder() : path_(temp_.path() + "/work") {
        mkdir(path_.c_str(), 0700);
        char buf[4096];
        // If the current directory cannot be read, "/" is restored instead.
        previous_ = getcwd(buf, sizeof buf) ? buf : "/";
        if (chdir(path_.c_str()) != 0) throw std::runtime_error("chdir");
    }
    // The directory goes back before the folder is removed; the TempFolder member is destroyed
    // after this body runs, once the work folder is gone.
    ~WorkFolder() {
        if (chdir(previous_.c_str()) != 0) {
        }
        std::string rm = "rm -rf '" + path_ + "'";
        if (std::system(rm.c_str()) != 0) {
        }
    }
    const std::string& path() const { return path_; }

private:
    TempFolder temp_;
    std::string path_;
    std::string previous_;
};

// The version and the size field are set to values the fetch must not use: the stored file's bytes
// come only from the data sequence, copied byte by byte.
ZARN::DocumentElement Attachment(const char* name, const std::string& bytes) {
    ZARN::DocumentElement e;
    ZARN::UnstructuredElement u;
    u.name.name = name;
    u.name.version = "ignored";
    u.data.size = 999;  // not consulted
    u.data.data.length(static_cast<CORBA::ULong>(bytes.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i) u.data.data[static_cast<CORBA::ULong>(i)] = bytes[i];
    e.usElem(u);
    return e;
}

// Grows the element sequence by one and copies the element into the new last slot.
void Append(ZARN::Document& doc, const ZARN::DocumentElement& e) {
    CORBA::ULong n = doc.documents.length();
    doc.documents.length(n + 1);
    doc.documents[n] = e;
}

// The process's translator, built once: binding both paradigms starts the ORB.
class Road : public ::testing::Test {
protected:
    // Order matters: the Backplane exists before its folder is named in the environment, and the
    // working folder, with the log inside it, is made before the translator reads that
    // environment.
    static void SetUpTestSuite() {
        backplane_ = new TestBackplane(BackplaneOptions());
        setenv("ZARN_CONFIG_FILE_PATH", backplane_->folder().c_str(), 1);
        work_ = new WorkFolder;
        log_ = new TranslatorLog("Translator_WIRETEST", work_->path() + "/BackPlane.log");
        // Static, mutable arrays because argv needs non-const char* that outlive the translator;
        // the form matches the program's verbosity, feed and sink arguments.
        static char a0[] = "test", a1[] = "3", a2[] = "Feed", a3[] = "Sink";
        static char* argv[] = {a0, a1, a2, a3, nullptr};
        translator_ = new wire_test::TestTranslator(4, argv, log_);
    }
    // Teardown runs in reverse order of construction, so the translator goes before the log and
    // the Backplane it uses.
    static void TearDownTestSuite() {
        // Destroyed with one network open: the destructor closes it, and only it.
        translator_->SourceNetwork()->CreateNew("___left_open.mem", "", SourceParadigm().rootClass(), 2);
        delete translator_;
        delete log_;
        delete work_;
        delete backplane_;
    }
    // Each test starts with a closed source network and a working folder without attachment files,
    // whatever the previous test left behind.
    void TearDown() override {
        CORBADataNetwork* s = translator_->SourceNetwork();
        if (s->Inner()) s->CloseNoUpdate();
        s->DeleteTemporaryFiles();
    }

    // A source model with `boxes` top-level boxes named prefix0.., as it goes on the wire.
    static ZARN::DocumentElement SourceElement(const std::string& prefix, int boxes) {
        // Built in a backend network of its own, so the translator's source network stays
        // untouched until a test fetches into it.
        wire_test::TestParadigm& p = SourceParadigm();
        DataNetwork* net = CreateBackendDataNetwork("src.mem", p.descriptor(), nullptr);
        net->CreateNew("src.mem", "", p.rootClass(), 2);
        Object root = net->GetRootObject();
        for (int i = 0; i < boxes; ++i) {
            Object b(root->createChild(p.childRole("Root", "Box"), p.cls("Box"), nullptr, false, true));
            b->setStringAttr(p.attr("Named", "name"), prefix + std::to_string(i), true);
            Object it(b->createChild(p.childRole("Box", "Item"), p.cls("Item"), nullptr, false, true));
            it->setIntegerAttr(p.attr("Item", "count"), i, true);
        }
        ZARN::StructuredElement se;
        se.paradigm.name = "WireTest";
        se.paradigm.version = "1.0";
        se.data.tId = PymCORBA::DiagramTypeGUID();
        PymCORBA::WrapDataNetwork(root, se.data);
        // The table the wrap filled is cleared, so one element's wire ids do not carry over into
        // the next wrap.
        PymCORBA::ClearWireIdTable();
        // Closed and freed after wrapping: the element keeps its own wire copy of the model.
        net->CloseNoUpdate();
        delete net;
        ZARN::DocumentElement e;
        e.sElem(se);
        return e;
    }

    // Same paradigm name but version 0.9: fetching must skip it when counting elements of its own
    // paradigm.
    static ZARN::DocumentElement OtherParadigmElement() {
        ZARN::DocumentElement e = SourceElement("other", 1);
        e.sElem().paradigm.name = "WireTest";
        e.sElem().paradigm.version = "0.9";
        return e;
    }

    // Names of the root's Box children in the order the network holds them.
    static std::vector<std::string> TopBoxes(CORBADataNetwork* n) {
        wire_test::TestParadigm& p = SourceParadigm();
        std::vector<std::string> names;
        Object root = n->GetRootObject();
        for (const Object& b : MakeObjectVector(root->getChildren(p.childRole("Root", "Box"), Object())))
            names.push_back(b->getStringAttr(p.attr("Named", "name")));
        return names;
    }

    // Fetching fills an open network; the file name lacks the ___tmp prefix, so TemporaryFiles
    // never counts it.
    static CORBADataNetwork* Opened() {
        CORBADataNetwork* s = translator_->SourceNetwork();
        s->CreateNew("___from_test.mem", "", SourceParadigm().rootClass(), 2);
        return s;
    }

    static TestBackplane* backplane_;
    static WorkFolder* work_;
    static TranslatorLog* log_;
    static wire_test::TestTranslator* translator_;
};

TestBackplane* Road::backplane_ = nullptr;
WorkFolder* Road::work_ = nullptr;
TranslatorLog* Road::log_ = nullptr;
wire_test::TestTranslator* Road::translator_ = nullptr;

// The 0.9 element is skipped, so index 0 picks the "first" model (2 boxes) and index 1 the
// "second" (3 boxes). Both fetches store the same attachments, the first model.def only, giving
// two files.
TEST_F(Road, FetchTakesTheIndexedElementOfItsOwnParadigmAndStoresAttachments) {
    ZARN::Document doc;
    Append(doc, OtherParadigmElement());
    Append(doc, SourceElement("first", 2));
    Append(doc, Attachment("model.def", "first definition\n"));
    Append(doc, SourceElement("second", 3));
    Append(doc, Attachment("model.def", "a second file of the same name\n"));
    Append(doc, Attachment("data.bin", std::string("\0\1\2\3", 4)));
    backplane_->putDocument(21, doc);

    for (int index : {0, 1}) {
        CORBADataNetwork* s = Opened();
        s->fetchDocument(21, index);
        EXPECT_EQ(TopBoxes(s), index == 0 ? std::vector<std::string>({"first0", "first1"})
                                          : std::vector<std::string>({"second0", "second1", "second2"}));
        EXPECT_EQ(ReadFile(s->getAdditionalFile("model.def")), "first definition\n");
        EXPECT_EQ(ReadFile(s->getAdditionalFile("data.bin")), std::string("\0\1\2\3", 4));
        EXPECT_EQ(s->getAdditionalFile("never.sent"), "");
        // The duplicate name wrote no file of its own.
        EXPECT_EQ(TemporaryFiles(work_->path()).size(), 2u);
        // The root keeps the wire id it came with.
        Object root = s->GetRootObject();
        // A nonzero wire id that maps back to the same object shows the id table was filled by the
        // fetch.
        std::uint32_t wire = s->WireIdOfObject(root);
        EXPECT_NE(wire, 0u);
        EXPECT_EQ(s->ObjectByWireId(wire).uniqueId(), root.uniqueId());
        s->CloseNoUpdate();
        s->DeleteTemporaryFiles();
        // Closing alone keeps the files; DeleteTemporaryFiles removes them and forgets their
        // names, so the lookup afterwards returns "".
        EXPECT_TRUE(TemporaryFiles(work_->path()).empty());
        EXPECT_EQ(s->getAdditionalFile("model.def"), "");
    }
}

TEST_F(Road, DocumentWithoutAModelOfTheParadigmStillStoresAttachments) {
    ZARN::Document doc;
    Append(doc, OtherParadigmElement());
    Append(doc, Attachment("notes.txt", "n"));
    backplane_->putDocument(22, doc);
    CORBADataNetwork* s = Opened();
    s->fetchDocument(22, 0);
    EXPECT_TRUE(TopBoxes(s).empty());
    EXPECT_EQ(ReadFile(s->getAdditionalFile("notes.txt")), "n");
}

// Round 0 writes the attachment under some name and the test then overwrites that file with
// "planted"; round 1 must pick another name and leave the planted file as it is.
TEST_F(Road, AnExistingFileIsNeverOverwritten) {
    // Plant files under every name the next fetches could pick first.
    std::vector<std::string> planted;
    for (int round = 0; round < 2; ++round) {
        ZARN::Document doc;
        Append(doc, Attachment("a", "fresh"));
        backplane_->putDocument(23, doc);
        CORBADataNetwork* s = Opened();
        s->fetchDocument(23, 0);
        std::string local = s->getAdditionalFile("a");
        EXPECT_EQ(ReadFile(local), "fresh");
        for (const std::string& p : planted) EXPECT_EQ(ReadFile(p), "planted") << p;
        s->CloseNoUpdate();
        s->DeleteTemporaryFiles();
        std::ofstream(local) << "planted";
        planted.push_back(local);
    }
    // The planted files no longer belong to any network, so DeleteTemporaryFiles left them: remove
    // them by hand.
    for (const std::string& p : planted) unlink(p.c_str());
}

// A 64 KiB attachment written under a 4096-byte file size limit fails part-way with EFBIG,
// reported as "File too large".
TEST_F(Road, AFailedWriteRemovesThePartialFileAndFailsTheFetch) {
    ZARN::Document doc;
    Append(doc, Attachment("big", std::string(64 * 1024, 'b')));
    backplane_->putDocument(26, doc);
    CORBADataNetwork* s = Opened();
    // A file size limit makes the write stop part-way, as a full disk would.
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    // Ignored, or going past the limit would send SIGXFSZ and kill the test process instead of
    // failing the write.
    signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    try {
        s->fetchDocument(26, 0);
        ADD_FAILURE();
    } catch (const pymcorba_exception& e) {
        // The attachment, its file in the working folder and the system's reason follow.
        const std::string what = e.what();
        const std::string head = "Could not write the additional file! Attachment 'big' as ___tmp";
        const std::string tail = ".tmp in the working folder " + work_->path() + ": File too large";
        EXPECT_EQ(what.rfind(head, 0), 0u) << what;
        EXPECT_TRUE(what.size() > tail.size() && what.compare(what.size() - tail.size(), tail.size(), tail) == 0)
            << what;
    }
    // Limit and signal are restored before any further check, so later tests and cleanup write
    // files normally.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_TRUE(TemporaryFiles(work_->path()).empty());
    EXPECT_EQ(s->getAdditionalFile("big"), "");
}

// A working folder where no file can be made: the fetch fails naming the attachment, the
// file it would have been and the system's reason.
TEST_F(Road, AnAttachmentThatCannotBeCreatedIsNamedWithTheReason) {
    ZARN::Document doc;
    Append(doc, Attachment("model.def", "text\n"));
    backplane_->putDocument(27, doc);
    CORBADataNetwork* s = Opened();
    // Mode 0500 leaves the folder readable and searchable but not writable, so the attachment file
    // cannot be created.
    ASSERT_EQ(chmod(work_->path().c_str(), 0500), 0);
    // Root may write anywhere: the attempt is made as nobody.
    const bool root = geteuid() == 0;
    if (root) {
        // The effective user is switched back below before any assertion that could leave the test
        // early.
        ASSERT_EQ(seteuid(65534), 0);
    }
    std::string what = "(no exception)";
    try {
        s->fetchDocument(27, 0);
    } catch (const pymcorba_exception& e) {
        what = e.what();
    }
    if (root) {
        ASSERT_EQ(seteuid(0), 0);
    }
    // Write permission comes back before the checks, so per-test cleanup can remove files again.
    chmod(work_->path().c_str(), 0700);
    const std::string head = "Could not create the additional file! Attachment 'model.def' as ___tmp";
    const std::string tail = ".tmp in the working folder " + work_->path() + ": Permission denied";
    EXPECT_EQ(what.rfind(head, 0), 0u) << what;
    EXPECT_TRUE(what.size() > tail.size() && what.compare(what.size() - tail.size(), tail.size(), tail) == 0)
        << what;
    EXPECT_TRUE(TemporaryFiles(work_->path()).empty());
}

TEST_F(Road, FailuresOfFetchAndPublish) {
    backplane_->putDocument(24, ZARN::Document());
    {
        // Built with no translator, so it has no session: fetch fails with code 33, publish with
        // code 37, and once closed, publish fails before the session check with the modelling
        // library's "Missing data network".
        CORBADataNetwork orphan(SourceParadigm().descriptor(), nullptr);
        orphan.CreateNew("___orphan.mem", "", SourceParadigm().rootClass(), 2);
        try {
            orphan.fetchDocument(24, 0);
            ADD_FAILURE();
        } catch (const pymcorba_exception& e) {
            EXPECT_STREQ(e.what(), "fetchDocument error: Could not get the document");
            EXPECT_EQ(e.code(), 33);
        }
        try {
            orphan.publishDocument("n", "v", "r", 0);
            ADD_FAILURE();
        } catch (const pymcorba_exception& e) {
            EXPECT_EQ(e.code(), 37);
            EXPECT_STREQ(e.what(),
                         "publishDocument error: Could not publish the document. There is no active ToolAdaptor "
                         "session.");
        }
        orphan.CloseNoUpdate();
        try {
            orphan.publishDocument("n", "v", "r", 0);
            ADD_FAILURE();
        } catch (const pym_exception& e) {
            EXPECT_STREQ(e.what(), "Missing data network");
        }
    }
    // An unknown document id is the server's InvalidDocument.
    CORBADataNetwork* s = Opened();
    try {
        s->fetchDocument(999, 0);
        ADD_FAILURE();
    } catch (const pymcorba_exception& e) {
        EXPECT_STREQ(e.what(), "Invalid document");
        EXPECT_EQ(e.code(), 32);
    }
    // A missing attachment file is reported before the missing session.
    ZARN::Document doc;
    // Document 25 carries one attachment whose stored file is then removed; publishing must name
    // the attachment, the local file and the folder, with code 0.
    Append(doc, Attachment("gone", "x"));
    backplane_->putDocument(25, doc);
    s->CloseNoUpdate();
    s = Opened();
    s->fetchDocument(25, 0);
    const std::string gone = s->getAdditionalFile("gone");
    unlink(gone.c_str());
    try {
        s->publishDocument("n", "v", "r", 0);
        ADD_FAILURE();
    } catch (const pymcorba_exception& e) {
        EXPECT_EQ(std::string(e.what()), "Could not find the additional file! Attachment 'gone' as " + gone +
                                             " in the working folder " + work_->path() +
                                             ": No such file or directory");
        EXPECT_EQ(e.code(), 0);
    }
}

// Wrapping assigns wire ids from the bound meta-model; more than 20 records are required so the
// shuffle really reorders things.
TEST_F(Road, RichModelRoundTripThroughTheBoundMetaModel) {
    // The type ids come from the meta objects the Backplane serves (no local type
    // directory): a model with archetypes, derived objects and instances, an instance
    // inside an archetype and association-class links is fetched back as the same model,
    // from its records in the order sent and shuffled.
    wire_test::TestParadigm& p = SourceParadigm();
    DataNetwork* original = CreateBackendDataNetwork("rich.mem", p.descriptor(), nullptr);
    original->CreateNew("rich.mem", "", p.rootClass(), 2);
    Object root = original->GetRootObject();
    wire_test::RichModel(p).build(root, false);

    ZARN::StructuredElement se;
    se.paradigm.name = "WireTest";
    se.paradigm.version = "1.0";
    se.data.tId = PymCORBA::DiagramTypeGUID();
    PymCORBA::WrapDataNetwork(root, se.data);
    PymCORBA::ClearWireIdTable();
    ASSERT_GT(se.data.objects.length(), 20u);
    ZARN::Document doc;
    doc.documents.length(1);
    doc.documents[0].sElem(se);
    backplane_->putDocument(31, doc);

    // Root first, the rest reversed and shuffled: derived objects and instances now come
    // before their archetypes, children before their parents.
    std::vector<CORBA::ULong> order;
    // Indices 1 to n-1: record 0, the root, keeps its place.
    for (CORBA::ULong i = 1; i < se.data.objects.length(); ++i) order.push_back(i);
    std::reverse(order.begin(), order.end());
    // A fixed seed, so every run sees the same shuffled order.
    std::mt19937 gen(4711);
    std::shuffle(order.begin(), order.end(), gen);
    ZARN::Obj_S& records = doc.documents[0].sElem().data.objects;
    // Only the copy in doc is reordered; se keeps the order of the wrap, and document 31 was
    // stored before.
    for (CORBA::ULong i = 0; i < order.size(); ++i) records[i + 1] = se.data.objects[order[i]];
    backplane_->putDocument(32, doc);

    CORBADataNetwork* s = Opened();
    s->fetchDocument(31, 0);
    // Records in wrap order resolve in one pass; shuffled records point forward to objects not yet
    // made and need at least one more.
    EXPECT_EQ(PymCORBA::UnwrapPassCount(), 1);
    EXPECT_EQ(CanonicalDump(s->GetRootObject()), CanonicalDump(root));
    s->CloseNoUpdate();
    s->DeleteTemporaryFiles();

    // Shuffled records make the children of one parent arrive in another order, which the
    // receiver keeps: this text sorts siblings by class and name.
    s = Opened();
    s->fetchDocument(32, 0);
    EXPECT_GE(PymCORBA::UnwrapPassCount(), 2);
    // Dump, not CanonicalDump, because shuffled siblings arrive in another order and Dump sorts
    // them by class and name.
    EXPECT_EQ(wire_test::Dump(s->GetRootObject()), wire_test::Dump(root));
    original->CloseNoUpdate();
    delete original;
}

// What the working folder's other users may do to an attachment's name between the fetch
// and the publish: what is published is the file that was written, or nothing.
TEST_F(Road, APublishedAttachmentIsTheFileThatWasWritten) {
    ZARN::Document doc;
    Append(doc, Attachment("report", "the bytes fetched"));
    backplane_->putDocument(41, doc);
    // Another file in the same folder: its bytes must never appear in a published element.
    const std::string secret = work_->path() + "/secret.txt";
    std::ofstream(secret) << "TOP-SECRET the bytes of another file";
    struct Case {
        const char* what;
        void (*swap)(const std::string& local, const std::string& secret);
    };
    const Case cases[] = {
        {"left alone", [](const std::string&, const std::string&) {}},
        {"swapped for a link",
         [](const std::string& local, const std::string& secret) {
             ASSERT_EQ(unlink(local.c_str()), 0);
             ASSERT_EQ(symlink(secret.c_str(), local.c_str()), 0);
         }},
        {"replaced by another file",
         [](const std::string& local, const std::string&) {
             // The replacement has exactly the fetched length, so a length check alone would not
             // catch it.
             const std::string other = local + ".other";
             std::ofstream(other) << "the bytes fetche!";  // the same length
             ASSERT_EQ(rename(other.c_str(), local.c_str()), 0);
         }},
        {"rewritten longer",
         [](const std::string& local, const std::string&) { std::ofstream(local, std::ios::app) << " and more"; }},
    };
    // Four cases: only the untouched file is published with its bytes; a symlink, a renamed-in
    // file and an appended-to file are each refused with an error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CORBADataNetwork* s = Opened();
        s->fetchDocument(41, 0);
        // getAdditionalFile gives a name relative to the working folder, made absolute here for
        // the swap.
        const std::string local = work_->path() + "/" + s->getAdditionalFile("report");
        c.swap(local, secret);
        ZARN::DocumentElement_S elements;
        // The untouched case is told apart by comparing function pointers with the first case.
        if (c.swap == cases[0].swap) {
            s->AppendUnstructuredElements(elements);
            ASSERT_EQ(elements.length(), 1u);
            const ZARN::DataBlob& blob = elements[0].usElem().data;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.data.get_buffer()), blob.data.length()),
                      "the bytes fetched");
        } else {
            try {
                s->AppendUnstructuredElements(elements);
                ADD_FAILURE() << "published " << elements.length() << " element(s)";
            } catch (const pymcorba_exception& e) {
                const std::string what = e.what();
                EXPECT_EQ(what.rfind("Could not find the additional file! Attachment 'report' as ___tmp", 0), 0u)
                    << what;
                EXPECT_NE(what.find("it is no longer the file that was written"), std::string::npos) << what;
            }
        }
        s->CloseNoUpdate();
        s->DeleteTemporaryFiles();
        EXPECT_TRUE(TemporaryFiles(work_->path()).empty());
    }
    unlink(secret.c_str());
}

// A folder that fills while the attachments are written: the fetch fails, and the files
// already written go with the network, as they do when any handling fails.
TEST_F(Road, FilesOfAFailedFetchGoWithTheNetwork) {
    ZARN::Document doc;
    Append(doc, Attachment("a.def", "first\n"));
    Append(doc, Attachment("b.def", "second\n"));
    Append(doc, Attachment("big", std::string(64 * 1024, 'b')));
    backplane_->putDocument(42, doc);
    // This network's owner is the translator, unlike Opened's shared source network, and it is
    // deleted here.
    auto* n = new CORBADataNetwork(SourceParadigm().descriptor(), translator_);
    n->CreateNew("___from_fill.mem", "", SourceParadigm().rootClass(), 2);
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    // Under the 4096-byte limit the two small attachments (6 and 7 bytes) are written and the 64
    // KiB one fails.
    EXPECT_THROW(n->fetchDocument(42, 0), pymcorba_exception);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_DFL);
    // Right after the failed fetch, the two written files are still in the folder; they go only
    // once the network is closed and deleted.
    EXPECT_EQ(TemporaryFiles(work_->path()).size(), 2u);
    n->CloseNoUpdate();
    delete n;
    EXPECT_TRUE(TemporaryFiles(work_->path()).empty());
}

// Many attachments fetched within one second: each gets a file of its own, none reused,
// every one with its bytes.
TEST_F(Road, ManyAttachmentsEachGetANewFile) {
    // 3000 attachments, all written in one fetch, mostly within the same second.
    const int count = 3000;
    ZARN::Document doc;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("part" + std::to_string(i));
    for (int i = 0; i < count; ++i) Append(doc, Attachment(names[i].c_str(), "bytes of " + names[i]));
    backplane_->putDocument(43, doc);
    CORBADataNetwork* s = Opened();
    const auto start = std::chrono::steady_clock::now();
    s->fetchDocument(43, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The fetch time is recorded as a test property, not checked.
    RecordProperty("fetch_seconds", std::to_string(seconds));
    std::set<std::string> locals;
    for (const std::string& name : names) {
        const std::string local = s->getAdditionalFile(name);
        // Each local name has the form ___tmp...tmp; the set below proves all 3000 are distinct.
        ASSERT_EQ(local.rfind("___tmp", 0), 0u) << local;
        ASSERT_EQ(local.substr(local.size() - 4), ".tmp");
        locals.insert(local);
        EXPECT_EQ(ReadFile(work_->path() + "/" + local), "bytes of " + name);
    }
    EXPECT_EQ(locals.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(TemporaryFiles(work_->path()).size(), static_cast<std::size_t>(count));
}

TEST_F(Road, ANotificationIsTranslatedAndPublishedTargetFirst) {
    ZARN::Document doc;
    Append(doc, SourceElement("box", 2));
    Append(doc, Attachment("model.def", "defs"));
    backplane_->putDocument(30, doc);
    // Counting from the number published before, so earlier tests' documents don't matter; the
    // wait below gives up after 10000 ms.
    int before = backplane_->publishedCount();
    translator_->processNotification("Doc", "1.0", "remarks here", 30, 0);
    ASSERT_TRUE(backplane_->waitForPublished(before + 1, 10000));
    std::unique_ptr<ZARN::Document> published(backplane_->published(before + 1));
    ASSERT_EQ(published->documents.length(), 3u);
    const ZARN::StructuredElement& target = published->documents[0].sElem();
    EXPECT_STREQ(target.paradigm.name.in(), "WireTarget");
    // Every published network carries the diagram type of the paradigm bound last.
    EXPECT_EQ(target.data.tId, PymCORBA::DiagramTypeGUID());
    // The report plus one entry for each of the two top-level boxes.
    EXPECT_EQ(target.data.objects.length(), 3u);  // the report and two entries
    const ZARN::StructuredElement& source = published->documents[1].sElem();
    EXPECT_STREQ(source.paradigm.name.in(), "WireTest");
    EXPECT_EQ(source.data.tId, PymCORBA::DiagramTypeGUID());
    // Root, two boxes and one item in each box: 1 + 2 + 2 = 5.
    EXPECT_EQ(source.data.objects.length(), 5u);
    ASSERT_EQ(published->documents[2]._d(), ZARN::unstructElem);
    EXPECT_STREQ(published->documents[2].usElem().name.name.in(), "model.def");
    // The size field now holds the 4 bytes of "defs", not the 999 set by Attachment.
    EXPECT_EQ(published->documents[2].usElem().data.size, 4u);
    std::string summary = backplane_->publishedSummary(before + 1);
    EXPECT_NE(summary.find("remarks remarks here"), std::string::npos) << summary;
    EXPECT_NE(summary.find("sourceDocId 30"), std::string::npos) << summary;
    // Both networks are closed again and the attachment is gone.
    EXPECT_EQ(translator_->SourceNetwork()->Inner(), nullptr);
    EXPECT_EQ(translator_->TargetNetwork()->Inner(), nullptr);
    EXPECT_TRUE(TemporaryFiles(work_->path()).empty());
    std::string log = ReadFile(work_->path() + "/BackPlane.log");
    for (const char* line : {"] Get a notification, starts fetching ", "] Starts fetching a document: 30",
                             "] Time: ", "] Fetched a document: 30", "] Fetched additional document: model.def",
                             "] Translation ended. Start publishing the result datanetwork ",
                             "] Objects wrapped in the datanetwork: 3", "] Objects wrapped in the datanetwork: 5",
                             "] Published a document: Doc v1.0 remarks here", "] Finished the translation process "})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// Runs on the shared target network; the sink is restored and the network closed at the end so
// later tests publish normally.
TEST_F(Road, PublishFailuresAreLoggedAndMapped) {
    CORBADataNetwork* target = translator_->TargetNetwork();
    // A closed network: the modelling library's exception passes unchanged.
    try {
        translator_->publish({target}, "n", "v", "r");
        ADD_FAILURE();
    } catch (const pym_exception& e) {
        EXPECT_STREQ(e.what(), "Missing data network");
    }
    // A sink the Backplane does not have: the ORB's exception becomes code 7.
    target->CreateNew("___to.mem", "", TargetParadigm().rootClass(), 2);
    // Only the sink's name changes; it is looked up on the Backplane at publish time, which fails
    // with OBJECT_NOT_EXIST.
    translator_->setSink("NoSuchSink");
    try {
        translator_->publish({target}, "n", "v", "r");
        ADD_FAILURE();
    } catch (const pymcorba_corbalayer_exception& e) {
        EXPECT_EQ(std::string(e.what()), "Fatal error. Sink 'NoSuchSink' (" +
                                             PymCORBA::BackplaneObjectName("NoSuchSink") +
                                             "): OBJECT_NOT_EXIST (OBJECT_NOT_EXIST_NoMatch)");
        EXPECT_EQ(e.code(), 7);
    }
    translator_->setSink("Sink");
    target->CloseNoUpdate();
    std::string log = ReadFile(work_->path() + "/BackPlane.log");
    EXPECT_NE(log.find("] PYM exception:  Missing data network\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] Fatal error \n"), std::string::npos) << log;
}

// ---------------------------------------------------------------- the program

struct ProgramRun {
    // Also 128 plus the signal number when a signal ended the child.
    int status = -1;  // exit status, or -1 when it did not exit in time
    std::string err;
};

// Forks and runs the built translator program in cwd with the given config folder, its stderr
// going to cwd/stderr.txt; the parent polls every 20 ms until timeoutMs, then kills it.
ProgramRun RunTranslator(const std::vector<std::string>& args, const std::string& cwd, const std::string& configFolder,
                  int timeoutMs) {
    std::string errPath = cwd + "/stderr.txt";
    pid_t pid = fork();
    if (pid == 0) {
        // Exit codes 120 and 121 mark a failed chdir and a failed execv in the child.
        if (chdir(cwd.c_str()) != 0) _exit(120);
        setenv("ZARN_CONFIG_FILE_PATH", configFolder.c_str(), 1);
        FILE* e = freopen(errPath.c_str(), "w", stderr);
        (void)e;
        std::vector<char*> argv;
        std::string path = TEST_TRANSLATOR_PATH;
        argv.push_back(path.data());
        // A mutable copy, because execv takes char* and std::string::data() gives a non-const
        // pointer only on a non-const string.
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(121);
    }
    ProgramRun r;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int st = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &st, WNOHANG) == pid) {
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            r.err = ReadFile(errPath);
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Timed out: killed and reaped, so no zombie remains; status stays -1 but stderr is still
    // read.
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    r.err = ReadFile(errPath);
    return r;
}

TEST(TranslatorProgram, HandlesQueuedNotificationsInIdOrderAndExits) {
    // Two notifications queued together: 12 arrives first, 10 is handled first.
    TestBackplane bp(BackplaneOptions({"Doc12,1.2,-,12,77,0", "Doc10,1.0,-,10,55,0"}));
    TempFolder work;
    // The documents are built by a process of their own kind: bind the paradigms here too.
    {
        // This process builds the documents, so it binds the source paradigm to the same Backplane
        // first.
        setenv("ZARN_CONFIG_FILE_PATH", bp.folder().c_str(), 1);
        PymCORBA::Initialize("WireTest", "1.0");
        SourceParadigm().Initialize();
    }
    for (int id : {10, 12}) {
        wire_test::TestParadigm& p = SourceParadigm();
        DataNetwork* net = CreateBackendDataNetwork("src.mem", p.descriptor(), nullptr);
        net->CreateNew("src.mem", "", p.rootClass(), 2);
        Object root = net->GetRootObject();
        // id / 5 boxes: both 10 and 12 give 2, since the division is integral.
        for (int i = 0; i < id / 5; ++i) {
            Object b(root->createChild(p.childRole("Root", "Box"), p.cls("Box"), nullptr, false, true));
            b->setStringAttr(p.attr("Named", "name"), "b" + std::to_string(i), true);
        }
        ZARN::Document doc;
        ZARN::StructuredElement se;
        se.paradigm.name = "WireTest";
        se.paradigm.version = "1.0";
        se.data.tId = PymCORBA::DiagramTypeGUID();
        PymCORBA::WrapDataNetwork(root, se.data);
        net->CloseNoUpdate();
        delete net;
        doc.documents.length(2);
        doc.documents[0].sElem(se);
        doc.documents[1] = Attachment("model.def", "doc " + std::to_string(id));
        bp.putDocument(id, doc);
    }

    // Verbosity 3, feed "Feed", sink "Sink", the same form as the in-process translator; up to 60
    // s to handle both and exit with status 0.
    ProgramRun r = RunTranslator({"3", "Feed", "Sink"}, work.path(), bp.folder(), 60000);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(bp.publishedCount(), 2);
    std::string first = bp.publishedSummary(1), second = bp.publishedSummary(2);
    EXPECT_NE(first.find("name Doc10\n"), std::string::npos) << first;
    EXPECT_NE(first.find("keepAlive 55\n"), std::string::npos) << first;
    EXPECT_NE(first.find("sourceDocId 10\n"), std::string::npos) << first;
    EXPECT_NE(second.find("name Doc12\n"), std::string::npos) << second;
    EXPECT_NE(second.find("keepAlive 77\n"), std::string::npos) << second;
    EXPECT_NE(second.find("sourceDocId 12\n"), std::string::npos) << second;
    std::unique_ptr<ZARN::Document> doc(bp.published(1));
    ASSERT_EQ(doc->documents.length(), 3u);
    EXPECT_STREQ(doc->documents[0].sElem().paradigm.name.in(), "WireTarget");
    EXPECT_STREQ(doc->documents[1].sElem().paradigm.name.in(), "WireTest");
    EXPECT_STREQ(doc->documents[2].usElem().name.name.in(), "model.def");

    EXPECT_TRUE(TemporaryFiles(work.path()).empty());
    std::string log = ReadFile(work.path() + "/BackPlane.log");
    EXPECT_NE(log.find("] Subscribed: "), std::string::npos) << log;
    EXPECT_NE(log.find("] Starts working "), std::string::npos) << log;
    EXPECT_LT(log.find("] Fetched a document: 10"), log.find("] Fetched a document: 12")) << log;
    const std::string last = "] Exists \n";
    // The log must end with this line, checked on its last bytes.
    ASSERT_GE(log.size(), last.size());
    EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
}

TEST(TranslatorProgram, TwoArgumentsAreRefusedWithoutALogLine) {
    TempFolder work;
    TempFolder nowhere;
    // Only verbosity and feed given; the config folder is empty, and the arguments are refused
    // before any connection.
    ProgramRun r = RunTranslator({"3", "Feed"}, work.path(), nowhere.path(), 30000);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Invalid translator arguments (74)"), std::string::npos) << r.err;
    // The verbosity is still 0 when the arguments are checked: nothing is logged.
    EXPECT_EQ(ReadFile(work.path() + "/BackPlane.log"), "");
}

}  // namespace

namespace {

// A document's elements are appended one by one, each holding a whole wrapped model: the room
// given up front must stay, or every append past it copies every model appended so far.
TEST(DocumentElements, ReservedRoomIsKeptWhileAppending) {
    // Length 1 first, so ReserveElements is shown to drop existing elements as well as keep room.
    ZARN::DocumentElement_S elements;
    elements.length(1);  // whatever was there goes
    CORBADataNetwork::ReserveElements(elements, 3);
    // Read through a const reference, so only the const get_buffer is called, which just reports
    // the current buffer.
    const ZARN::DocumentElement_S& seen = elements;
    EXPECT_EQ(elements.length(), 0u);
    EXPECT_GE(elements.maximum(), 3u);
    const ZARN::DocumentElement* buffer = seen.get_buffer();
    ASSERT_NE(buffer, nullptr);
    for (CORBA::ULong i = 0; i < 3; ++i) {
        // Each append to length 1, 2, then 3 stays within the reserved room and so must keep the
        // same buffer.
        elements.length(i + 1);
        elements[i].usElem(ZARN::UnstructuredElement());
        EXPECT_EQ(seen.get_buffer(), buffer) << "regrown at element " << i;
    }
    // Reserving zero room still leaves the sequence empty.
    CORBADataNetwork::ReserveElements(elements, 0);
    EXPECT_EQ(elements.length(), 0u);
}

}  // namespace

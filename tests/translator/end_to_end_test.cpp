// glyn2vantor end to end: the program runs against the test Backplane serving both
// meta-models and the sample document; the published document, the log, the exit
// status and the working folder are checked afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "paradigms/glyn.h"
#include "paradigms/vantor.h"
#include "pym/corba/document_stream.h"
#include "pym/corba/pymcorba.h"
#include "pym/mem/static_data_network.h"
#include "tests/backplane/document_cdr.h"
#include "tests/backplane/test_backplane.h"
#include "tests/support/canonical_dump.h"
#include "tests/translator/sample_document.h"
#include "tests/translator/translator_run.h"
#include "translator/backends.h"
#include "translator/design_space.h"

namespace fs = std::filesystem;
using namespace translator_run;

namespace {

// A GLYN model of the sample kind, wrapped as a document; `edit` may change it first.
template <class Edit>
ZARN::Document* makeDocument(Edit edit, const std::vector<sample::Attachment>& attachments) {
    // The GLYN network lives only in memory and is built here. The inner block ends the RootFolder
    // handle before the network is closed at 53, so no handle into the network is still alive when
    // it closes.
    StaticDataNetwork net(&GLYN::descriptor);
    net.CreateNew("___e2e.mem", "", GLYN::RootFolder::metaClass, 2);
    ZARN::Document* doc;
    {
        GLYN::RootFolder root = GLYN::RootFolder::Cast(net.GetRootObject());
        edit(root);
        // The Document comes back on the heap and the caller owns it. Every caller passes it
        // straight to put(), which deletes it.
        doc = sample::MakeDocument(root, attachments);
    }
    net.CloseNoUpdate();
    return doc;
}

// Expected dump of the VANTOR model made from the sample GLYN model. Tests look for it directly
// after the structured-element header. Numbers #0 to #34 plus the VantorSystem root give the 36
// objects the summary reports. Properties with the same name share one domain: "gain" is #9 for
// #10, #19 and #23, with one member per distinct value (5 and 2). Each expected range runs from
// the smaller of 0 and the values to the larger: offset -1 gives -1..0, and gain 5 and 2 give
// 0..5.
const char* kSampleVantor =
    "VantorSystem SystemName=\"SampleDoc\"\n"
    "  Space #0 \"processes\" decomposition=true\n"
    "    Element #2 \"Plant\" externalID=2 decomposition=true\n"
    "      Element #4 \"Motor\" externalID=4 decomposition=false\n"
    "        VariableProperty #6 \"tau\" domain=#5 PCM_STR=\"PCM_ADD\" Max=0 CUSTName=\"\"\n"
    "        AssignedValues #8 \"tau=2\" values=#7 properties=#6\n"
    "        VariableProperty #10 \"gain\" domain=#9 PCM_STR=\"PCM_ADD\" Max=0 CUSTName=\"\"\n"
    "        AssignedValues #12 \"gain=5\" values=#11 properties=#10\n"
    "      Element #14 \"Sensor\" externalID=14 decomposition=false\n"
    "        VariableProperty #16 \"offset\" domain=#15 PCM_STR=\"PCM_ADD\" Max=0 CUSTName=\"\"\n"
    "        AssignedValues #18 \"offset=-1\" values=#17 properties=#16\n"
    "        VariableProperty #19 \"gain\" domain=#9 PCM_STR=\"PCM_ADD\" Max=0 CUSTName=\"\"\n"
    "        AssignedValues #20 \"gain=5\" values=#11 properties=#19\n"
    "    Element #21 \"Controller\" externalID=21 decomposition=false\n"
    "      Element #22 \"PI\" externalID=22 decomposition=false\n"
    "        VariableProperty #23 \"gain\" domain=#9 PCM_STR=\"PCM_ADD\" Max=0 CUSTName=\"\"\n"
    "        AssignedValues #25 \"gain=2\" values=#24 properties=#23\n"
    "        VariableProperty #27 \"ki\" domain=#26 PCM_STR=\"PCM_ADD\" Max=0 CUSTName=\"\"\n"
    "        AssignedValues #29 \"ki=1\" values=#28 properties=#27\n"
    "        VariableProperty #31 \"kp\" domain=#30 PCM_STR=\"PCM_ADD\" Max=0 CUSTName=\"\"\n"
    "        AssignedValues #33 \"kp=3\" values=#32 properties=#31\n"
    "      Element #34 \"PID\" externalID=34 decomposition=false\n"
    "  ConstraintSet #1 \"constraints\"\n"
    "    Constraint #3 \"settle(Plant)\" context=#2 expression=\"constraint settle() {\\ntime(y) < 2.0\\n}\"\n"
    "    Constraint #13 \"limit(Motor)\" context=#4 expression=\"constraint limit() {\\ngain <= 10\\n}\"\n"
    "  NaturalDomain #5 \"tau\" range=0..2 properties=[#6]\n"
    "    NaturalMember #7 \"tau\" value=2\n"
    "  NaturalDomain #9 \"gain\" range=0..5 properties=[#10 #19 #23]\n"
    "    NaturalMember #11 \"gain\" value=5\n"
    "    NaturalMember #24 \"gain\" value=2\n"
    "  NaturalDomain #15 \"offset\" range=-1..0 properties=[#16]\n"
    "    NaturalMember #17 \"offset\" value=-1\n"
    "  NaturalDomain #26 \"ki\" range=0..1 properties=[#27]\n"
    "    NaturalMember #28 \"ki\" value=1\n"
    "  NaturalDomain #30 \"kp\" range=0..3 properties=[#31]\n"
    "    NaturalMember #32 \"kp\" value=3\n";

// Each test must call start() before put() or any use of bp_. tmp_ gives every test its own
// folder, and work_ is the translator's working folder inside it. Members are destroyed in reverse
// order, so the Backplane stops before the temporary folder is removed.
class EndToEnd : public ::testing::Test {
protected:
    // The translator's Backplane; its VANTOR description may be another one (which must
    // not change the numbering of GLYN's meta objects, listed first).
    void start(const std::vector<std::string>& notifications, const std::string& vantorFile = "") {
        // This process is bound before any model is built in it. The BoundParadigms test below
        // checks what this binding sets.
        bindThisProcess();
        TestBackplane::Options o;
        // An empty vantorFile selects the standard vantor.paradigm. A different one is used only
        // by the failed-translation test.
        o.paradigmFiles = {paradigmFile("glyn.paradigm"),
                           vantorFile.empty() ? paradigmFile("vantor.paradigm") : vantorFile};
        o.notifications = notifications;
        bp_ = std::make_unique<TestBackplane>(o);
        // The value is process-wide and is overwritten here. A test that points it elsewhere, as
        // the GIOP test does, must set it back to this folder afterwards.
        setenv("ZARN_CONFIG_FILE_PATH", bp_->folder().c_str(), 1);  // for the translator
        // Only a path at this point; tests that need the folder before a run create it themselves.
        work_ = fs::path(tmp_.path()) / "work";
    }

    void put(std::int32_t id, ZARN::Document* doc) {
        // put() takes ownership, and the document is deleted on return. putDocument therefore must
        // not keep a reference to it.
        std::unique_ptr<ZARN::Document> d(doc);
        bp_->putDocument(id, *d);
    }

    TempFolder tmp_;
    std::unique_ptr<TestBackplane> bp_;
    fs::path work_;
};

}  // namespace

TEST_F(EndToEnd, TranslatesAndPublishesTheSampleDocument) {
    // Compared with the summary below, the notification carries the name SampleDoc, version 1.0,
    // document id 1 (the one put at 124) and keep-alive 7.
    start({"SampleDoc,1.0,-,1,7,42"});
    put(1, makeDocument([](const GLYN::RootFolder& r) { sample::BuildSampleGlyn(r); }, sample::SampleAttachments()));

    // The arguments are verbosity, feed and sink, as the usage line gives them. Verbosity 3
    // produces the 16-line log checked below.
    RunResult r = runTranslator(work_, {"3", "Feed", "Sink"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // This is an ASSERT, so the test stops before published(1) is read if nothing was published.
    ASSERT_EQ(bp_->publishedCount(), 1);

    // VANTOR first, then the GLYN network, then the attachments fetched with it; the
    // keep-alive and the source document id pass through.
    EXPECT_EQ(bp_->publishedSummary(1),
              "name SampleDoc\n"
              "version 1.0\n"
              "remarks After the GLYN->VANTOR translation\n"
              "keepAlive 7\n"
              "sourceDocId 1\n"
              "elements 5\n"
              "structured VANTOR 1.0 tId 101000 objects 36 root 2\n"
              "structured GLYN 1.0 tId 101000 objects 15 root 1\n"
              "unstructured PI_definition.m  size 245 bytes 245\n"
              "unstructured Sensor_definition.m  size 240 bytes 240\n"
              "unstructured motor.m  size 296 bytes 296\n")
        << "(tId and root are the test Backplane's numbering)";

    // published() hands back a document the test owns.
    std::unique_ptr<ZARN::Document> doc(bp_->published(1));
    std::string shown = sample::ShowDocument(*doc);
    // The VANTOR dump must follow its header directly, so a model with extra or missing objects
    // before it fails too.
    EXPECT_NE(shown.find(std::string("structured element VANTOR 1.0, 36 objects\n") + kSampleVantor),
              std::string::npos)
        << shown;
    // The GLYN model comes back with its project name and the elements' numbers.
    for (const char* line : {"RootFolder \"Sample\" prjName=\"SampleDoc\"", "Compound \"Plant\" ID=2",
                             "Primitive \"Motor\" ID=4 DefFile=\"motor.m\"", "Primitive \"Sensor\" ID=14",
                             "Alternative \"Controller\" ID=21", "Primitive \"PI\" ID=22",
                             "Primitive \"PID\" ID=34", "Primitive \"Obsolete\" ID=0"})
        EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
    // The attachments are shown with their text, so that the published values can be traced.
    for (const char* line : {"attachment motor.m (296 bytes)\n  | % Motor parameters, written on another system\n",
                             "  | Definition.Parameter(1).Name = 'Motor_gain';\n",
                             "attachment Sensor_definition.m (240 bytes)\n", "  | Definition.Input(1).Size = [1 2];\n"})
        EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;

    // The log, with the lines whose numbers vary (the servant, the two times) checked apart.
    std::vector<std::string> lines = logLines(work_ / "BackPlane.log");
    // rfind(prefix, 0) == 0 is a starts-with test on each varying line.
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[0].rfind("Subscribed: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[4].rfind("Time: ", 0), 0u) << lines[4];
    EXPECT_EQ(lines[5].rfind("Time: ", 0), 0u) << lines[5];
    // Masking the subscription and the two time lines lets the whole vector be compared in one go.
    lines[0] = lines[4] = lines[5] = "*";
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "*",
                         "Starts working ",
                         "Get a notification, starts fetching ",
                         "Starts fetching a document: 1",
                         "*",
                         "*",
                         "Fetched a document: 1",
                         "Fetched additional document: motor.m",
                         "Fetched additional document: Sensor_definition.m",
                         "Fetched additional document: PI_definition.m",
                         "Translation ended. Start publishing the result datanetwork ",
                         "Objects wrapped in the datanetwork: 36",
                         "Objects wrapped in the datanetwork: 15",
                         "Published a document: SampleDoc v1.0 After the GLYN->VANTOR translation",
                         "Finished the translation process ",
                         "Exists ",
                     }));
    // The attachments' temporary files are gone; the log is all that stays.
    std::vector<std::string> left;
    // The listing must hold exactly the log, so any leftover attachment file makes the comparison
    // fail.
    for (const auto& e : fs::directory_iterator(work_)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"BackPlane.log"});
}

// The document goes out as bytes encoded beforehand; over GIOP 1.2 (fragmented messages,
// code sets agreed per connection) the sink must receive the same document as over 1.0.
TEST_F(EndToEnd, PublishesTheSameDocumentOverEachGiopVersion) {
    // Same sample document as above, but verbosity 0 is passed at 201, so only the published
    // documents matter.
    start({"SampleDoc,1.0,-,1,7,0"});
    put(1, makeDocument([](const GLYN::RootFolder& r) { sample::BuildSampleGlyn(r); }, sample::SampleAttachments()));
    RunResult first = runTranslator(work_, {"0", "Feed", "Sink"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;

    // The Backplane's address is read from its own configuration file. Trailing newline characters
    // are stripped so that the "1.2@" prefix can go in front of a bare address.
    std::string address = readFile(fs::path(bp_->folder()) / "backplane_server_url.config");
    while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
    fs::path config = fs::path(tmp_.path()) / "giop12";
    fs::create_directories(config);
    std::ofstream(config / "backplane_server_url.config") << "1.2@" << address << "\n";
    // The second run reads the configuration from the new folder. The variable is reset at 211,
    // before the ASSERT, so later runs use the Backplane folder even when this run fails.
    setenv("ZARN_CONFIG_FILE_PATH", config.c_str(), 1);
    RunResult second = runTranslator(work_, {"0", "Feed", "Sink"});
    setenv("ZARN_CONFIG_FILE_PATH", bp_->folder().c_str(), 1);
    ASSERT_EQ(second.status, 0) << second.out << second.err;

    // Both runs publish to the same Backplane, so their documents are numbers 1 and 2.
    ASSERT_EQ(bp_->publishedCount(), 2);
    std::unique_ptr<ZARN::Document> d1(bp_->published(1)), d2(bp_->published(2));
    // The object ids name the sending process, which differs: the models and the rest agree.
    EXPECT_EQ(bp_->publishedSummary(2), bp_->publishedSummary(1));
    EXPECT_EQ(sample::ShowDocument(*d2), sample::ShowDocument(*d1));
    // Equal outputs alone could both be wrong; this also ties the second one to the expected
    // model.
    EXPECT_NE(sample::ShowDocument(*d2).find(kSampleVantor), std::string::npos);
}

TEST_F(EndToEnd, PublishedModelEqualsTheLocalTranslation) {
    // Verbosity 0 is used again, so the log stays empty.
    start({"SampleDoc,1.0,-,1,0,0"});
    put(1, makeDocument([](const GLYN::RootFolder& r) { sample::BuildSampleGlyn(r); }, sample::SampleAttachments()));
    RunResult r = runTranslator(work_, {"0", "Feed", "Sink"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(bp_->publishedCount(), 1);
    // Verbosity 0 writes nothing, but the program opened its log when it started.
    ASSERT_TRUE(fs::exists(work_ / "BackPlane.log"));
    EXPECT_EQ(readFile(work_ / "BackPlane.log"), "");

    // The same translation in this process, on in-memory networks.
    fs::path files = fs::path(tmp_.path()) / "files";
    fs::create_directories(files);
    // The attachments are written as files so that the lookup at 245 can find them by name, as the
    // program finds its fetched copies.
    for (const auto& [name, content] : sample::SampleAttachments()) std::ofstream(files / name) << content;
    // glyn holds the source model, local holds this process's translation, and received holds the
    // published VANTOR model unwrapped again.
    StaticDataNetwork glyn(&GLYN::descriptor), local(&VANTOR::descriptor), received(&VANTOR::descriptor);
    glyn.CreateNew("g.mem", "", GLYN::RootFolder::metaClass, 2);
    local.CreateNew("l.mem", "", VANTOR::VantorSystem::metaClass, 2);
    received.CreateNew("r.mem", "", VANTOR::VantorSystem::metaClass, 2);
    {
        GLYN::RootFolder root = GLYN::RootFolder::Cast(glyn.GetRootObject());
        sample::BuildSampleGlyn(root);
        VANTOR::VantorSystem sys = VANTOR::VantorSystem::Cast(local.GetRootObject());
        sys.SystemName() = "SampleDoc";
        // The callback maps an attachment name to its path, or to an empty string when no such
        // file exists.
        buildDesignSpace(sys, root, [&](const std::string& n) {
            return fs::exists(files / n) ? (files / n).string() : std::string();
        });
        std::unique_ptr<ZARN::Document> doc(bp_->published(1));
        // documents[0] is the VANTOR part; the published summary lists VANTOR before GLYN.
        sample::UnwrapInto(doc->documents[0].sElem(), received, VANTOR::umlDiagram);
        // Both sides are compared through CanonicalDump rather than directly.
        EXPECT_EQ(CanonicalDump(received), CanonicalDump(local));
    }
    // The networks close only after the block, once every handle into them has gone.
    glyn.CloseNoUpdate();
    local.CloseNoUpdate();
    received.CloseNoUpdate();
}

TEST_F(EndToEnd, NotificationsInIdOrderAndAProjectNameThatIsKept) {
    // The notifications are listed with id 12 before id 10. The checks below expect id 10 to be
    // published first and its keep-alive 6 to carry through.
    start({"Later,2.0,-,12,5,0", "Earlier,1.0,-,10,6,0"});
    // A model that already has a project name keeps it. The empty model at 260 gets its
    // notification's name, "Earlier".
    put(12, makeDocument([](const GLYN::RootFolder& r) { r.prjName() = "Kept"; }, {}));
    put(10, makeDocument([](const GLYN::RootFolder&) {}, {}));
    RunResult r = runTranslator(work_, {"1", "Feed", "Sink"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(bp_->publishedCount(), 2);
    std::string first = bp_->publishedSummary(1), second = bp_->publishedSummary(2);
    EXPECT_NE(first.find("sourceDocId 10\n"), std::string::npos) << first;
    EXPECT_NE(first.find("keepAlive 6\n"), std::string::npos) << first;
    EXPECT_NE(second.find("sourceDocId 12\n"), std::string::npos) << second;
    std::unique_ptr<ZARN::Document> d1(bp_->published(1)), d2(bp_->published(2));
    std::string s1 = sample::ShowDocument(*d1), s2 = sample::ShowDocument(*d2);
    EXPECT_NE(s1.find("RootFolder \"\" prjName=\"Earlier\""), std::string::npos) << s1;
    EXPECT_NE(s2.find("RootFolder \"\" prjName=\"Kept\""), std::string::npos) << s2;
    // With no elements, the VANTOR system holds only its Space and ConstraintSet, and the GLYN
    // element follows straight after them.
    EXPECT_NE(s2.find("VantorSystem SystemName=\"Later\"\n  Space #0 \"processes\" decomposition=true\n"
                      "  ConstraintSet #1 \"constraints\"\nstructured element GLYN"),
              std::string::npos)
        << s2;
}

TEST_F(EndToEnd, FailedTranslationIsReportedAndTheNextDocumentStillServed) {
    // A Backplane whose VariableProperty is no Property: the binding (by names) passes, but
    // creating a property then finds no composition under an Element, and the modelling
    // library refuses it. Only documents with parameters meet this.
    fs::path vantor = fs::path(tmp_.path()) / "vantor_unrelated.paradigm";
    // The file is copied with VariableProperty's base class removed. The ASSERT at 285 makes sure
    // the replacement really happens, so the test cannot pass on an unchanged paradigm.
    std::string text = readFile(paradigmFile("vantor.paradigm"));
    const std::string line = "class VariableProperty base Property\n";
    ASSERT_NE(text.find(line), std::string::npos);
    text.replace(text.find(line), line.size(), "class VariableProperty\n");
    std::ofstream(vantor) << text;
    // Document 1 (the sample, with parameters) fails. Document 2 (an empty model) has no
    // parameters and must still be published.
    start({"Bad,1.0,-,1,0,0", "Good,1.0,-,2,0,0"}, vantor.string());
    put(1, makeDocument([](const GLYN::RootFolder& r) { sample::BuildSampleGlyn(r); }, sample::SampleAttachments()));
    put(2, makeDocument([](const GLYN::RootFolder&) {}, {}));
    RunResult r = runTranslator(work_, {"1", "Feed", "Sink"});
    // One failed document does not change the exit status. Its error appears as the only line on
    // standard output, starting with the library's message.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("Role must be specified", 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    ASSERT_EQ(bp_->publishedCount(), 1);
    EXPECT_NE(bp_->publishedSummary(1).find("sourceDocId 2\n"), std::string::npos);
    // The failed document's attachments were removed all the same.
    for (const auto& e : fs::directory_iterator(work_)) EXPECT_EQ(e.path().filename().string().rfind("___tmp", 0),
                                                                  std::string::npos);
}

// This test has no fixture and no Backplane. Each case runs the program against a different folder
// and environment.
TEST(EndToEndStart, FailuresEndWithStatusOne) {
    TempFolder tmp;
    // The path is made canonical so that it compares equal to the paths the program prints in its
    // messages.
    const fs::path top = fs::canonical(tmp.path());
    const fs::path work = top / "work";
    // A configuration file that names a closed port: the binding fails.
    fs::create_directories(work);
    // The configuration sits in the working folder itself and points to port 1 on the loopback
    // address. The expected message shows that the connection attempt fails as TRANSIENT.
    std::ofstream(work / "backplane_server_url.config") << "127.0.0.1:1\n";
    // No configuration file here, in the parent or in the folder the variable names.
    const fs::path bare = top / "bare";
    const fs::path empty = top / "empty";
    fs::create_directories(bare);
    fs::create_directories(empty);
    const std::string usage = "Usage: glyn2vantor <verbosity> <feed> <sink> [ORB options]\n";
    const std::string notFound = "Could not find the backplane_server_url.config file.\n";
    const std::string noBackplane = "Probably there is no active Backplane server. Backplane address '127.0.0.1:1' "
                                    "(read from " + (work / "backplane_server_url.config").string() +
                                    "): TRANSIENT (TRANSIENT_ConnectFailed)";
    // The expected search covers the run's folder and then its parent, top. The variable's folder
    // is added only when it is set.
    const std::string searched = "Folders searched for backplane_server_url.config: \"" + bare.string() + "\", \"" +
                                 top.string() + "\"";
    struct Case {
        const char* what;
        fs::path folder;
        const char* configPath;  // ZARN_CONFIG_FILE_PATH, unset when null
        std::vector<std::string> args;
        std::string out;
        // The expected log line is the error without its trailing newline. This is why notFound is
        // cut by one character in the cases.
        std::string log;  // expected last log line after the time stamp, "" for an empty log
    };
    // The argument errors leave the log empty. The configuration and connection errors end it with
    // "Error " and the same text printed on standard output.
    const Case cases[] = {
        {"no arguments", work, nullptr, {}, "Invalid translator arguments\n" + usage, ""},
        {"two arguments", work, nullptr, {"3", "Feed"}, "Invalid translator arguments\n" + usage, ""},
        {"no Backplane", work, nullptr, {"1", "Feed", "Sink"}, noBackplane + "\n", "Error " + noBackplane},
        {"no configuration file, no variable", bare, nullptr, {"1", "Feed", "Sink"},
         notFound + searched + " (ZARN_CONFIG_FILE_PATH is not set)\n", "Error " + notFound.substr(0, notFound.size() - 1)},
        {"no configuration file where the variable points", bare, empty.c_str(), {"1", "Feed", "Sink"},
         notFound + searched + " and \"" + empty.string() + "\" (ZARN_CONFIG_FILE_PATH)\n",
         "Error " + notFound.substr(0, notFound.size() - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.configPath) {
            setenv("ZARN_CONFIG_FILE_PATH", c.configPath, 1);
        } else {
            unsetenv("ZARN_CONFIG_FILE_PATH");
        }
        // The old log is removed so that the existence check at 352 shows this run opened one.
        fs::remove(c.folder / "BackPlane.log");
        RunResult r = runTranslator(c.folder, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        // The log is opened when the program starts, whatever follows.
        ASSERT_TRUE(fs::exists(c.folder / "BackPlane.log"));
        if (c.log.empty()) {
            EXPECT_EQ(readFile(c.folder / "BackPlane.log"), "");
        } else {
            std::vector<std::string> lines = logLines(c.folder / "BackPlane.log");
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), c.log);
        }
    }
    // The variable is unset so that later tests in this process do not inherit the last case's
    // value.
    unsetenv("ZARN_CONFIG_FILE_PATH");
}

TEST_F(EndToEnd, TooFewArgumentsLeaveTheLogOpenedButNothingContacted) {
    // A Backplane with a notification and its document waiting, a log of an earlier run.
    start({"SampleDoc,1.0,-,1,0,0"});
    put(1, makeDocument([](const GLYN::RootFolder& r) { sample::BuildSampleGlyn(r); }, {}));
    fs::create_directories(work_);
    // The earlier content shows that start-up appends to the log rather than truncating it.
    std::ofstream(work_ / "BackPlane.log") << "earlier run\n";
    // The snapshot of requests lets 381 show that the failed runs added none.
    const std::vector<std::string> before = bp_->requests();
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"3", "Feed"}}) {
        SCOPED_TRACE(args.size());
        RunResult r = runTranslator(work_, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Invalid translator arguments\nUsage: glyn2vantor <verbosity> <feed> <sink> [ORB options]\n");
        EXPECT_EQ(r.err, "");
        // Opened for append at start-up: the earlier content stays, and nothing is
        // written while the verbosity is still 0.
        EXPECT_EQ(readFile(work_ / "BackPlane.log"), "earlier run\n");
    }
    EXPECT_EQ(bp_->requests(), before);  // no request: nothing was bound, subscribed or fetched
    EXPECT_EQ(bp_->publishedCount(), 0);
}

// --version answers before anything starts: no log file, no Backplane contacted, even
// with a full command line after it and a notification waiting.
TEST_F(EndToEnd, VersionIsPrintedBeforeAnythingStarts) {
    start({"SampleDoc,1.0,-,1,0,0"});
    put(1, makeDocument([](const GLYN::RootFolder& r) { sample::BuildSampleGlyn(r); }, {}));
    const std::vector<std::string> before = bp_->requests();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, std::vector<std::string>{"--version", "3", "Feed", "Sink"}}) {
        SCOPED_TRACE(args.size());
        // The working folder is removed before each case, so the check at 399 sees only what this
        // run left.
        fs::remove_all(work_);
        RunResult r = runTranslator(work_, args);
        EXPECT_EQ(r.status, 0);
        // GLYN2VANTOR_VERSION comes from the build; the expected output is the program name, a
        // space, the version and a newline.
        EXPECT_EQ(r.out, std::string("glyn2vantor ") + GLYN2VANTOR_VERSION + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(fs::is_empty(work_)) << "no log file";
    }
    EXPECT_EQ(bp_->requests(), before);
    EXPECT_EQ(bp_->publishedCount(), 0);
}

TEST(ProgramBackends, EveryBackendInAFixedOrder) {
    // This test links the backends in another order than the program does.
    RegisterProgramBackends();
    // The names come back space-separated with a leading space, in the same order however this
    // binary links the backends.
    EXPECT_EQ(BackendNames(), " MEM DOM QEL");
    // A second registration must leave the same list, not MEM DOM QEL twice.
    RegisterProgramBackends();  // the registry is set, not added to
    EXPECT_EQ(BackendNames(), " MEM DOM QEL");
}

TEST(BoundParadigms, HandlesAreBoundToTheBackplanesMetaObjects) {
    // The checks below read what binding this process set on the generated handles.
    bindThisProcess();
    struct Case {
        const Uml::AssociationRole* handle;
        const char* role;
    };
    const Case cases[] = {
        {&VANTOR::VariableProperty::role_values, "values"},
        {&VANTOR::VariableProperty::role_values_rev, "properties"},
        {&VANTOR::AssignedValues::role_values_end, "values"},
        {&VANTOR::AssignedValues::role_properties_end, "properties"},
        {&VANTOR::Element::role_src_rev, "dst"},
        {&GLYN::ConnBase::role_dstSignal_rev, "srcSignal"},
        {&GLYN::Signal::role_dstSignal_end, "dstSignal"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.handle->name().get(), c.role) << c.role;
        // A type GUID of -1 marks a handle with no meta object behind it; every listed role must
        // have one.
        EXPECT_NE(PymCORBA::TypeGUIDOf(*c.handle), -1) << c.role;
    }
    // The AssignedValues end and the VariableProperty role compare equal.
    EXPECT_EQ(VANTOR::AssignedValues::role_values_end, VANTOR::VariableProperty::role_values);
    for (const Object* cls : {static_cast<const Object*>(&GLYN::RootFolder::metaClass),
                              static_cast<const Object*>(&GLYN::Compound::metaClass),
                              static_cast<const Object*>(&VANTOR::VantorSystem::metaClass),
                              static_cast<const Object*>(&VANTOR::CustomMember::metaClass)})
        EXPECT_NE(PymCORBA::TypeGUIDOf(*cls), -1);
    // Inheritance comes from the Backplane's meta-model.
    EXPECT_TRUE(Uml::IsDerivedFrom(GLYN::Compound::metaClass, GLYN::Base::metaClass));
    // Primitive is not derived from Container.
    EXPECT_FALSE(Uml::IsDerivedFrom(GLYN::Primitive::metaClass, GLYN::Container::metaClass));
}

// The translator publishes a document encoded as it is wrapped, in pieces: its bytes must be
// those of the document the wrapped records make, wherever a piece ends (many records, a
// record larger than a piece, attachments of every padding, one larger than a piece).
TEST(EncodedDocuments, AreTheBytesOfTheDocumentTheyEncode) {
    // For each case, the document is built twice: once wrapped in records, and once encoded piece
    // by piece. The two byte streams must match.
    bindThisProcess();
    struct Case {
        const char* what;
        std::function<void(const GLYN::RootFolder&)> build;
        std::vector<sample::Attachment> attachments;
    };
    auto many = [](const GLYN::RootFolder& root) {
        GLYN::SignalFlow flow = GLYN::SignalFlow::Create(root);
        // 6000 primitives, each with one constraint, make many records. Names of length i % 7 (0
        // to 6 characters) vary where each string ends.
        for (int i = 0; i < 6000; ++i) {
            GLYN::Primitive m = GLYN::Primitive::Create(flow);
            m.name() = "M" + std::to_string(i);
            GLYN::Constraint c = GLYN::Constraint::Create(m);
            c.name() = std::string(static_cast<std::size_t>(i % 7), 'c');
            c.Expression() = "p1 < " + std::to_string(i);
        }
    };
    auto large = [](const GLYN::RootFolder& root) {
        GLYN::SignalFlow flow = GLYN::SignalFlow::Create(root);
        for (int i = 0; i < 3; ++i) {
            GLYN::Primitive m = GLYN::Primitive::Create(flow);
            m.name() = "M" + std::to_string(i);
            GLYN::Constraint c = GLYN::Constraint::Create(m);
            c.name() = "c";
            // Only the middle constraint is large: (3 << 20) + 1 = 3145729 characters. The two
            // others have 5 characters.
            c.Expression() = std::string(i == 1 ? (std::size_t(3) << 20) + 1 : 5, 'x');
        }
    };
    const Case cases[] = {
        {"sample", [](const GLYN::RootFolder& r) { sample::BuildSampleGlyn(r); }, sample::SampleAttachments()},
        {"many records", many, {}},
        {"a record larger than a piece", large, {{"after.m", "x"}}},
        {"attachments",
         [](const GLYN::RootFolder& r) { r.name() = "R"; },
         {{"a", ""}, {"bb", "1"}, {"c", "12"}, {"d", "123"}, {"e", std::string((std::size_t(2) << 20) + 3, 'z')},
          {"f", "12345"}}},
    };
    for (const Case& c : cases) {
        StaticDataNetwork net(&GLYN::descriptor);
        net.CreateNew("___encoded.mem", "", GLYN::RootFolder::metaClass, 2);
        {
            GLYN::RootFolder root = GLYN::RootFolder::Cast(net.GetRootObject());
            c.build(root);
            std::unique_ptr<ZARN::Document> doc(sample::MakeDocument(root, c.attachments));
            PymCORBA::EncodedDocument encoded(static_cast<CORBA::ULong>(1 + c.attachments.size()));
            const std::int32_t count = encoded.AppendStructured("GLYN", "1.0", PymCORBA::DiagramTypeGUID(), root);
            for (const sample::Attachment& a : c.attachments)
                encoded.AppendUnstructured(a.first, reinterpret_cast<const unsigned char*>(a.second.data()),
                                           a.second.size());
            EXPECT_EQ(count, static_cast<std::int32_t>(doc->documents[0].sElem().data.objects.length())) << c.what;
            EXPECT_TRUE(encoded.PositionIndependent()) << c.what;
            EXPECT_EQ(encoded.Appended(), encoded.Declared()) << c.what;
            // An encapsulation begins with its byte-order octet; the document starts at 4.
            const std::vector<unsigned char> whole = test_backplane::EncodeDocument(*doc);
            const std::vector<unsigned char> bytes = encoded.Bytes();
            EXPECT_EQ(bytes.size(), encoded.Size()) << c.what;
            // whole is 4 bytes longer than bytes: the encapsulation's leading byte-order octet and
            // its alignment come first.
            EXPECT_TRUE(std::vector<unsigned char>(whole.begin() + 4, whole.end()) == bytes) << c.what;
            // What a sink in this process, or a stream the bytes do not fit, gets instead.
            std::unique_ptr<ZARN::Document> decoded(encoded.Decode());
            EXPECT_TRUE(test_backplane::EncodeDocument(*decoded) == whole) << c.what;
        }
        // The wire tables are cleared after each case, so the next case starts with none left from
        // this one.
        PymCORBA::ClearWireTables();
        net.CloseNoUpdate();
    }
}

// Faults of the Backplane seen by glyn2vantor, end to end with the test Backplane: each
// run must end by itself, without a signal, with the exit status, output and log lines
// that report the fault.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "paradigms/glyn.h"
#include "pym/mem/static_data_network.h"
#include "tests/backplane/test_backplane.h"
#include "tests/translator/sample_document.h"
#include "tests/translator/translator_run.h"

namespace fs = std::filesystem;
using namespace translator_run;

namespace {

bool hasLine(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// The sample document, with `copies` more copies of the sample models beside it and an
// extra attachment of `extraBytes` bytes.
ZARN::Document* sampleDocument(int copies = 0, std::size_t extraBytes = 0) {
    StaticDataNetwork net(&GLYN::descriptor);
    net.CreateNew("___faults.mem", "", GLYN::RootFolder::metaClass, 2);
    ZARN::Document* doc;
    {
        GLYN::RootFolder root = GLYN::RootFolder::Cast(net.GetRootObject());
        for (int i = 0; i <= copies; ++i) sample::BuildSampleGlyn(root);
        std::vector<sample::Attachment> attachments = sample::SampleAttachments();
        if (extraBytes) attachments.emplace_back("extra_definition.m", std::string(extraBytes, 'x'));
        doc = sample::MakeDocument(root, attachments);
    }
    net.CloseNoUpdate();
    return doc;
}

class BackplaneFaults : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& notifications, const std::string& script = "",
               bool refusePublish = false) {
        bindThisProcess();
        TestBackplane::Options o;
        o.refusePublish = refusePublish;
        o.paradigmFiles = {paradigmFile("glyn.paradigm"), paradigmFile("vantor.paradigm")};
        o.notifications = notifications;
        o.scriptFile = script;
        bp_ = std::make_unique<TestBackplane>(o);
        setenv("ZARN_CONFIG_FILE_PATH", bp_->folder().c_str(), 1);
        work_ = fs::path(tmp_.path()) / "work";
    }
    void put(std::int32_t id, ZARN::Document* doc) {
        std::unique_ptr<ZARN::Document> d(doc);
        bp_->putDocument(id, *d);
    }
    std::vector<std::string> log() const { return logLines(work_ / "BackPlane.log"); }
    std::string requestsText() const {
        std::string all;
        for (const auto& l : bp_->requests()) all += l + "\n";
        return all;
    }
    static void expectEndedByItself(const RunResult& r) {
        EXPECT_FALSE(r.hung) << r.out << r.err;
        EXPECT_EQ(r.signal, 0) << r.out << r.err;
        EXPECT_NE(r.status, -1);
    }

    TempFolder tmp_;
    std::unique_ptr<TestBackplane> bp_;
    fs::path work_;
};

}  // namespace

// The log ends with the failure the program reports, "Error " and its text.
void expectFailureLogged(const std::vector<std::string>& log, const std::string& message) {
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "Error " + message);
    EXPECT_TRUE(hasLine(log, "PYMCORBA exception:  " + message));
}

// No temporary file of a fetch (attachments, models) is left in the working folder.
void expectNoTemporaryFiles(const fs::path& work) {
    for (const auto& e : fs::directory_iterator(work)) {
        const std::string name = e.path().filename().string();
        EXPECT_NE(name.rfind("___", 0), 0u) << name;
    }
}

TEST_F(BackplaneFaults, NotRunningAtStartEndsWithStatusOne) {
    start({});
    bp_->stop();  // its configuration file stays and names a port nobody listens on
    RunResult r = TranslatorRun(work_, {"1", "Feed", "Sink"}).finish();
    expectEndedByItself(r);
    EXPECT_EQ(r.status, 1);
    const std::string config = fs::canonical(fs::path(bp_->folder()) / "backplane_server_url.config").string();
    const std::string message = "Probably there is no active Backplane server. Backplane address '" + bp_->address() +
                                "' (read from " + config + "): TRANSIENT (TRANSIENT_ConnectFailed)";
    EXPECT_EQ(r.out, message + "\n");
    EXPECT_EQ(r.err, "");
    expectFailureLogged(log(), message);
}

TEST_F(BackplaneFaults, RefusedFetchIsAnInvalidDocument) {
    // Document 5 was never stored: the feed answers fetchDocument with InvalidDocument.
    start({"Missing,1.0,-,5,0,0", "Good,1.0,-,6,0,0"});
    put(6, sampleDocument());
    RunResult r = TranslatorRun(work_, {"1", "Feed", "Sink"}).finish();
    expectEndedByItself(r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Invalid document\n");
    expectFailureLogged(log(), "Invalid document");
    EXPECT_EQ(bp_->publishedCount(), 0);
    expectNoTemporaryFiles(work_);
}

TEST_F(BackplaneFaults, FailedPublishIsAFatalError) {
    // The publish step fails either way with a CORBA exception: the sink named on the
    // command line is not served, or the sink raises InvalidSession.
    // The fixed text is followed by the sink and the Backplane's exception.
    struct Case {
        const char* what;
        const char* sink;
        bool refuse;
        const char* exception;
    };
    for (const Case& c : {Case{"unserved sink", "NoSuchSink", false, "OBJECT_NOT_EXIST (OBJECT_NOT_EXIST_NoMatch)"},
                          Case{"sink raises", "Sink", true, "InvalidSession (IDL:ZARN/InvalidSession:1.0)"}}) {
        SCOPED_TRACE(c.what);
        start({"Doc,1.0,-,1,0,0"}, "", c.refuse);
        put(1, sampleDocument());
        RunResult r = TranslatorRun(work_, {"1", "Feed", c.sink}).finish();
        expectEndedByItself(r);
        EXPECT_EQ(r.status, 1);
        const std::string message = std::string("Fatal error. Sink '") + c.sink + "' (corbaloc::" + bp_->address() +
                                    "/ZARN/" + c.sink + "): " + c.exception;
        EXPECT_EQ(r.out, message + "\n");
        const std::vector<std::string> lines = log();
        EXPECT_TRUE(hasLine(lines, "Fatal error "));
        expectFailureLogged(lines, message);
        EXPECT_EQ(bp_->publishedCount(), 0);
        if (c.refuse) {
            EXPECT_NE(requestsText().find("Sink:Sink publishDocument"), std::string::npos);
        }
        // The fetched attachments stay: a failure ends the program before the files of the
        // notification are deleted.
        bp_.reset();
        std::error_code ec;
        fs::remove_all(work_, ec);
    }
}

TEST_F(BackplaneFaults, BackplaneGoneBetweenTwoNotifications) {
    start({"One,1.0,-,1,0,0", "Two,1.0,-,2,0,0"});
    put(1, sampleDocument());
    put(2, sampleDocument());
    TranslatorRun run(work_, {"1", "Feed", "Sink"});
    // After a publish the translator serves the ORB for a second before the next fetch.
    ASSERT_TRUE(bp_->waitForPublished(1, 60000));
    bp_->stop();
    RunResult r = run.finish();
    expectEndedByItself(r);
    EXPECT_EQ(r.status, 1);
    // The next fetch meets the missing server; should the stop beat the publish's reply,
    // the publish meets it instead.
    // The fetch's failure names the step, the document, the feed and the ORB's exception.
    const std::string fetchFailure = "Fatal exception: Caught a CORBA::Exception exception: reaching Feed 'Feed' "
                                     "(corbaloc::" + bp_->address() + "/ZARN/Feed) to fetch document 2: ";
    const std::string publishFailure = "Fatal error. Sink 'Sink' (corbaloc::" + bp_->address() + "/ZARN/Sink): ";
    EXPECT_TRUE(r.out.rfind(publishFailure, 0) == 0 || r.out.rfind(fetchFailure, 0) == 0) << r.out;
    const std::string message = r.out.substr(0, r.out.empty() ? 0 : r.out.size() - 1);
    EXPECT_EQ(r.out, message + "\n");
    expectFailureLogged(log(), message);
    expectNoTemporaryFiles(work_);
}

TEST_F(BackplaneFaults, DocumentFarLargerThanUsualIsTranslated) {
    // Three hundred copies of the sample models (thousands of objects) and a 16 MiB attachment.
    start({"Big,1.0,-,1,0,0"});
    put(1, sampleDocument(300, std::size_t{16} << 20));
    RunResult r = TranslatorRun(work_, {"3", "Feed", "Sink"}).finish();  // verbosity 3: every step logged
    expectEndedByItself(r);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(bp_->publishedCount(), 1);
    EXPECT_NE(bp_->publishedSummary(1).find("sourceDocId 1\n"), std::string::npos) << bp_->publishedSummary(1);
    const std::vector<std::string> lines = log();
    EXPECT_TRUE(hasLine(lines, "Published a document: Big v1.0"));
    EXPECT_TRUE(hasLine(lines, "Exists"));
    EXPECT_FALSE(hasLine(lines, "Error "));
    expectNoTemporaryFiles(work_);
}

TEST_F(BackplaneFaults, NotificationStormForAFewIds) {
    const fs::path script = fs::path(tmp_.path()) / "storm.txt";
    {
        std::ofstream s(script);
        for (int i = 0; i < 3000; ++i) s << "Storm 1.0 - " << (i % 3 + 1) << " 0 0\n";
    }
    start({}, script.string());
    for (int id = 1; id <= 3; ++id) put(id, sampleDocument());
    RunResult r = TranslatorRun(work_, {"1", "Feed", "Sink"}).finish();
    expectEndedByItself(r);
    EXPECT_EQ(r.status, 0) << r.out;
    // Every id is translated; notifications for an id still waiting add no work.
    const int published = bp_->publishedCount();
    EXPECT_GE(published, 3);
    EXPECT_LE(published, 3000);
    for (int id = 1; id <= 3; ++id) {
        bool seen = false;
        for (int n = 1; n <= published && !seen; ++n)
            seen = bp_->publishedSummary(n).find("sourceDocId " + std::to_string(id) + "\n") != std::string::npos;
        EXPECT_TRUE(seen) << id;
    }
    EXPECT_FALSE(hasLine(log(), "Error "));
}

// A feed the Backplane does not serve: the fixed text, then the feed and the Backplane's
// exception; nothing is subscribed or fetched.
TEST_F(BackplaneFaults, UnknownFeedIsNamedWithTheBackplanesException) {
    start({"Doc,1.0,-,1,0,0"});
    put(1, sampleDocument());
    RunResult r = TranslatorRun(work_, {"1", "NoSuchFeed", "Sink"}).finish();
    expectEndedByItself(r);
    EXPECT_EQ(r.status, 1);
    const std::string message = "Fatal error. Feed 'NoSuchFeed' (corbaloc::" + bp_->address() +
                                "/ZARN/NoSuchFeed): OBJECT_NOT_EXIST (OBJECT_NOT_EXIST_NoMatch)";
    EXPECT_EQ(r.out, message + "\n");
    const std::vector<std::string> lines = log();
    EXPECT_TRUE(hasLine(lines, "Fatal error "));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Error " + message);
    EXPECT_EQ(bp_->publishedCount(), 0);
}

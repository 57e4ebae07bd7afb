// glyn2vantor and its working folder when things go wrong: the attachments' temporary files
// are removed on every way out (a refused publish, a Backplane that dies or stops answering
// mid-publish, SIGTERM and SIGINT), text from outside reaches the log and the terminal
// escaped, and a definition-file line no model can hold is reported and left out.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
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

ZARN::Document* sampleDocument(const std::vector<sample::Attachment>& attachments) {
    StaticDataNetwork net(&GLYN::descriptor);
    net.CreateNew("___folder.mem", "", GLYN::RootFolder::metaClass, 2);
    ZARN::Document* doc;
    {
        GLYN::RootFolder root = GLYN::RootFolder::Cast(net.GetRootObject());
        sample::BuildSampleGlyn(root);
        doc = sample::MakeDocument(root, attachments);
    }
    net.CloseNoUpdate();
    return doc;
}

std::vector<std::string> temporaryFiles(const fs::path& work) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(work)) {
        const std::string n = e.path().filename().string();
        if (n.rfind("___tmp", 0) == 0) out.push_back(n);
    }
    return out;
}

class WorkingFolder : public ::testing::Test {
protected:
    void start(TestBackplane::Options o) {
        bindThisProcess();
        o.paradigmFiles = {paradigmFile("glyn.paradigm"), paradigmFile("vantor.paradigm")};
        if (o.notifications.empty()) o.notifications = {"SampleDoc,1.0,-,1,0,0"};
        bp_ = std::make_unique<TestBackplane>(o);
        setenv("ZARN_CONFIG_FILE_PATH", bp_->folder().c_str(), 1);
        work_ = fs::path(tmp_.path()) / "work";
    }
    void put(ZARN::Document* doc) {
        std::unique_ptr<ZARN::Document> d(doc);
        bp_->putDocument(1, *d);
    }
    bool waitForPublishCall(int timeoutMs) const {
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            if (bp_->countRequests("Sink", "publishDocument") > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    TempFolder tmp_;
    std::unique_ptr<TestBackplane> bp_;
    fs::path work_;
};

// Every way a publish can fail ends the run with status 1 and leaves the folder as it was,
// apart from the log.
TEST_F(WorkingFolder, AFailedPublishLeavesNoTemporaryFile) {
    struct Case {
        const char* what;
        const char* publishFault;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"a sink the Backplane does not know", "", {"3", "Feed", "NoSuchSink"}},
        {"the Backplane dies mid-publish", "die", {"3", "Feed", "Sink"}},
        {"the Backplane stops answering mid-publish", "hang",
         {"3", "Feed", "Sink", "-ORBclientCallTimeOutPeriod", "1500"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestBackplane::Options o;
        o.publishFault = c.publishFault;
        start(o);
        put(sampleDocument(sample::SampleAttachments()));
        RunResult r = runTranslator(work_, c.arguments);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(temporaryFiles(work_), std::vector<std::string>{});
        std::vector<std::string> lines = logLines(work_ / "BackPlane.log");
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind("Fatal error", 0) == 0 || l.rfind("PYMCORBA exception", 0) == 0;
        }));
        EXPECT_EQ(lines.back().rfind("Error ", 0), 0u) << lines.back();
        bp_.reset();
        fs::remove_all(work_);
    }
}

// SIGTERM or SIGINT while a publish waits for its answer: the signal is logged, the files
// go, and the process ends as that signal ends it.
TEST_F(WorkingFolder, AnEndingSignalRemovesTheTemporaryFilesAndEndsTheRunAsTheSignal) {
    for (int signo : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signo);
        TestBackplane::Options o;
        o.publishFault = "hang";
        start(o);
        put(sampleDocument(sample::SampleAttachments()));
        TranslatorRun run(work_, {"1", "Feed", "Sink"});
        ASSERT_TRUE(waitForPublishCall(30000));
        EXPECT_EQ(temporaryFiles(work_).size(), 3u);
        const pid_t pid = run.pid();
        ASSERT_GT(pid, 0);
        kill(pid, signo);
        RunResult r = run.finish(30);
        EXPECT_FALSE(r.hung);
        EXPECT_EQ(r.signal, signo) << r.status << r.out << r.err;
        EXPECT_EQ(temporaryFiles(work_), std::vector<std::string>{});
        const std::string name = signo == SIGTERM ? "SIGTERM" : "SIGINT";
        EXPECT_EQ(logLines(work_ / "BackPlane.log"),
                  (std::vector<std::string>{"Signal " + name +
                                            " received; the temporary files are removed and the translator ends"}));
        bp_.reset();
        fs::remove_all(work_);
    }
}

// An attachment's name and a definition file's text reach the log and standard error with
// their control characters written as \xNN: no forged log line, no terminal sequence.
TEST_F(WorkingFolder, TextFromOutsideIsWrittenEscaped) {
    start({});
    std::vector<sample::Attachment> attachments = sample::SampleAttachments();
    attachments.push_back({"notes\nPublished a document: FORGED", "text"});
    attachments[2].second += "Definition.Parameter(4).Name \x1b[2J\x1b[31m'red';\n";
    put(sampleDocument(attachments));
    RunResult r = runTranslator(work_, {"3", "Feed", "Sink"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(bp_->publishedCount(), 1);
    const std::vector<std::string> lines = logLines(work_ / "BackPlane.log");
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Fetched additional document: notes\\x0aPublished a document: FORGED"),
              1);
    for (const std::string& l : lines) EXPECT_NE(l.rfind("Published a document: FORGED", 0), 0u) << l;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Warning: syntax error: \"Definition.Parameter(4).Name \\x1b[2J\\x1b[31m'red';\" in ___tmp"),
              std::string::npos)
        << r.err;
}

// A NUL byte in a parameter's name: the line is reported with its file and number and left
// out; the rest of the file and the document are translated and published.
TEST_F(WorkingFolder, ADefinitionLineHoldingANulByteIsReportedAndLeftOut) {
    start({});
    std::vector<sample::Attachment> attachments = sample::SampleAttachments();
    ASSERT_EQ(attachments[2].first, "PI_definition.m");
    const std::string nul("Definition.Parameter(1).Name = 'PI_\0kp';\n", 42);
    ASSERT_EQ(attachments[2].second.rfind("Definition.Parameter(1).Name = 'PI_kp';\n", 0), 0u);
    attachments[2].second.replace(0, nul.size() - 1, nul);
    put(sampleDocument(attachments));
    RunResult r = runTranslator(work_, {"3", "Feed", "Sink"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("> holds a NUL byte in line 1; the line is ignored"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Warning: Definition file <___tmp"), 1u) << r.err;
    ASSERT_EQ(bp_->publishedCount(), 1);
    std::unique_ptr<ZARN::Document> doc(bp_->published(1));
    const std::string shown = sample::ShowDocument(*doc);
    // PI keeps its other parameters; the one whose name line was left out has none.
    EXPECT_NE(shown.find("\"ki\""), std::string::npos) << shown;
    EXPECT_NE(shown.find("AssignedValues #25 \"gain=2\""), std::string::npos) << shown;
}

}  // namespace

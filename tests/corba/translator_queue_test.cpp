// The translator's turns over its notification queue against the test Backplane: a
// notification for the document being handled that arrives while it is handled gets a
// turn of its own, and the translator ends once a turn leaves the queue empty.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "pym/core/uml.h"
#include "pym/corba/notify_servant.h"
#include "pym/corba/pymcorba.h"
#include "pym/corba/translator.h"
#include "tests/backplane/test_backplane.h"
#include "tests/corba/corba_test_support.h"

namespace {

const char* kSourceParadigm = "paradigm QSRC 1.0 diagram QSRCD root Root\nclass Root\n";
const char* kTargetParadigm = "paradigm QDST 1.0 diagram QDSTD root Report\nclass Report\n";

// The handles a generated paradigm API would hold, bound when the first network is made.
struct Handles {
    Uml::Diagram diagram;
    Uml::Class root;
    const char* rootName;
    bool bound = false;
    void bind() {
        if (bound) return;
        bound = true;
        diagram = PymCORBA::CreateDiagram();
        PymCORBA::InitDiagram(diagram, "ignored");
        root = PymCORBA::CreateClass();
        PymCORBA::InitClass(root, diagram, rootName, false, nullptr);
    }
};

Handles g_source{{}, {}, "Root"};
Handles g_target{{}, {}, "Report"};
void BindSource() { g_source.bind(); }
void BindTarget() { g_target.bind(); }
ParadigmDescriptor g_sourceDescriptor{&g_source.diagram, &BindSource};
ParadigmDescriptor g_targetDescriptor{&g_target.diagram, &BindTarget};

char g_a0[] = "queue_test", g_a1[] = "0", g_a2[] = "Feed", g_a3[] = "Sink";
char* g_argv[] = {g_a0, g_a1, g_a2, g_a3, nullptr};

// Writes every handled notification to stderr as "<id name version k<keep-alive>>". While
// it handles the version `waitFor.first` of document `waitId` it lasts until the queue holds
// the version `waitFor.second` of it, as a long translation would.
class QueueTranslator : public Translator {
public:
    QueueTranslator(std::int32_t waitId, std::pair<std::string, std::string> waitFor)
        : Translator(&g_sourceDescriptor, "QSRC", "1.0", g_source.root, &g_targetDescriptor, "QDST", "1.0",
                     g_target.root, 4, g_argv, nullptr),
          waitId(waitId),
          waitFor(std::move(waitFor)) {}

    void processNotification(const std::string& name, const std::string& version, const std::string&,
                             std::int32_t docId, std::int32_t) override {
        std::fprintf(stderr, "<%d %s %s k%d>", docId, name.c_str(), version.c_str(), CurrentKeepAlive());
        if (docId != waitId || version != waitFor.first) return;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            std::int32_t id = 0;
            PendingNotification e;
            if (pending->first(id, e) && id == waitId && e.documentVersion == waitFor.second) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::fprintf(stderr, "<no newer version came>");
    }
    void translate(const std::string&, const std::string&, const std::string&, std::int32_t) override {}

private:
    std::int32_t waitId;
    std::pair<std::string, std::string> waitFor;
};

// Runs a translator against a Backplane that sends the notifications; ends the process.
[[noreturn]] void RunTranslator(const std::vector<std::string>& notifications, std::int32_t waitId,
                                std::pair<std::string, std::string> waitFor) {
    // The process ends inside run(): what must be cleaned up then lives in statics.
    static TempFolder files;
    WriteTextFile(files.path() + "/qsrc.paradigm", kSourceParadigm);
    WriteTextFile(files.path() + "/qdst.paradigm", kTargetParadigm);
    TestBackplane::Options o;
    o.paradigmFiles = {files.path() + "/qsrc.paradigm", files.path() + "/qdst.paradigm"};
    o.notifications = notifications;
    static std::unique_ptr<TestBackplane> backplane;
    backplane = std::make_unique<TestBackplane>(o);
    setenv("ZARN_CONFIG_FILE_PATH", backplane->folder().c_str(), 1);
    WorkingFolder here(files.path());
    Uml::Initialize();
    QueueTranslator* translator = new QueueTranslator(waitId, std::move(waitFor));
    translator->run();
}

TEST(TranslatorQueue, NotificationArrivingWhileItsDocumentIsHandledGetsATurnOfItsOwn) {
    // Document 5 in version 1.0 and document 7 are queued together; version 2.0 of document
    // 5 comes while 1.0 is being translated. The newer version must not be dropped with the
    // handled entry: it is handled after it, before 7, and then the translator ends.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunTranslator({"Doc,1.0,-,5,11,0", "Other,1.0,-,7,0,0", "Doc,2.0,-,5,12,0,2500"}, 5, {"1.0", "2.0"}),
                ::testing::ExitedWithCode(0), "^<5 Doc 1\\.0 k11><5 Doc 2\\.0 k12><7 Other 1\\.0 k0>$");
}

TEST(TranslatorQueue, NotificationsBeforeTheTurnLeaveOneEntryAndTheTranslatorEnds) {
    // Two notifications for one id before its turn: only the later one is handled, once.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunTranslator({"Doc,1.0,-,5,11,0", "Doc,2.0,-,5,12,0"}, 0, {"", ""}),
                ::testing::ExitedWithCode(0), "^<5 Doc 2\\.0 k12>$");
}

}  // namespace

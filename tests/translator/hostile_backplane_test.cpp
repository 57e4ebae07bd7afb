// glyn2vantor against a hostile or failing Backplane, end to end with the test Backplane's
// modes: crafted fetch replies, a feed that dies in the call, a Backplane on another address
// than the one notifying, and a notification that comes as the translator decides to end.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "paradigms/glyn.h"
#include "pym/mem/static_data_network.h"
#include "tests/backplane/servant_address.h"
#include "tests/backplane/test_backplane.h"
#include "tests/translator/sample_document.h"
#include "tests/translator/translator_run.h"

namespace fs = std::filesystem;
using namespace translator_run;

namespace {

const char* const kCaught = "Fatal exception: Caught a CORBA::Exception exception: ";

// An empty GLYN model, or one whose root folder's name is `name`.
ZARN::Document* glynDocument(const std::string& name = "") {
    StaticDataNetwork net(&GLYN::descriptor);
    net.CreateNew("___hostile.mem", "", GLYN::RootFolder::metaClass, 2);
    ZARN::Document* doc;
    {
        GLYN::RootFolder root = GLYN::RootFolder::Cast(net.GetRootObject());
        if (!name.empty()) root.prjName() = name;
        doc = sample::MakeDocument(root, {});
    }
    net.CloseNoUpdate();
    return doc;
}

class HostileBackplane : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& notifications, const std::vector<std::string>& modes = {}) {
        bindThisProcess();
        TestBackplane::Options o;
        o.paradigmFiles = {paradigmFile("glyn.paradigm"), paradigmFile("vantor.paradigm")};
        o.notifications = notifications;
        o.extraArguments = modes;
        bp_ = std::make_unique<TestBackplane>(o);
        setenv("ZARN_CONFIG_FILE_PATH", bp_->folder().c_str(), 1);
        work_ = fs::path(tmp_.path()) / ("work" + std::to_string(++runs_));
    }
    void put(std::int32_t id, ZARN::Document* doc) {
        std::unique_ptr<ZARN::Document> d(doc);
        bp_->putDocument(id, *d);
    }
    std::vector<std::string> log() const { return logLines(work_ / "BackPlane.log"); }
    std::string feedObject() const { return "Feed 'Feed' (corbaloc::" + bp_->address() + "/ZARN/Feed)"; }
    static void expectEndedByItself(const RunResult& r) {
        EXPECT_FALSE(r.hung) << r.out << r.err;
        EXPECT_EQ(r.signal, 0) << r.out << r.err;
    }

    TempFolder tmp_;
    std::unique_ptr<TestBackplane> bp_;
    fs::path work_;
    int runs_ = 0;
};

bool hasLine(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// "HH:MM:SS.mmm" as milliseconds of the day.
long msOfDay(const std::string& t) {
    int h = 0, m = 0, sec = 0, ms = 0;
    std::sscanf(t.c_str(), "%d:%d:%d.%d", &h, &m, &sec, &ms);
    return ((h * 60L + m) * 60L + sec) * 1000L + ms;
}

}  // namespace

// A reply may claim any count; what the bytes left can not hold is refused before the ORB
// allocates for it, and an any nested deeper than the bound is refused before it is built.
TEST_F(HostileBackplane, CraftedRepliesAreRefusedBeforeAnythingIsAllocatedForThem) {
    struct Case {
        const char* what;
        const char* mode;
        std::string failure;  // after the fixed text and the call; "" when the fetch succeeds
    };
    const Case cases[] = {
        {"16 M objects claimed in 16 MB", "objects:16777216",
         "MARSHAL (MARSHAL_SequenceIsTooLong), the reply claims 16777216 objects, more than the bytes left in it can "
         "hold"},
        {"userData 20,000 TypeCodes deep", "typecode:20000",
         "MARSHAL (MARSHAL_InvalidTypeCodeKind), an object's userData holds TypeCodes nested more than 32 deep"},
        {"userData one TypeCode deeper than the bound", "typecode:32",
         "MARSHAL (MARSHAL_InvalidTypeCodeKind), an object's userData holds TypeCodes nested more than 32 deep"},
        {"userData at the bound", "typecode:31", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start({"Crafted,1.0,-,5,0,0"}, {"--crafted-reply", std::string("5:") + c.mode});
        RunResult r = TranslatorRun(work_, {"1", "Feed", "Sink"}).finish(60);
        expectEndedByItself(r);
        if (c.failure.empty()) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(bp_->publishedCount(), 1);
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kCaught + std::string("TranslatorFeed::fetchDocument of document 5 on ") + feedObject() +
                             ": " + c.failure + "\n");
        EXPECT_EQ(bp_->publishedCount(), 0);
    }
}

// Ordinary documents pass the checks whole, however the reply comes: in one message (GIOP 1.0)
// or in fragments (1.2), where the bytes left include the fragments still to come.
TEST_F(HostileBackplane, LargeDocumentsPassTheChecksOverEachGiopVersion) {
    start({"Large,1.0,-,1,0,0", "Large,1.0,-,2,0,0"});
    for (std::int32_t id : {1, 2}) {
        StaticDataNetwork net(&GLYN::descriptor);
        net.CreateNew("___hostile.mem", "", GLYN::RootFolder::metaClass, 2);
        {
            GLYN::RootFolder root = GLYN::RootFolder::Cast(net.GetRootObject());
            for (int i = 0; i < 400; ++i) sample::BuildSampleGlyn(root);
            put(id, sample::MakeDocument(root, sample::SampleAttachments()));
        }
        net.CloseNoUpdate();
    }
    for (const std::string giop : {"", "1.2@"}) {
        SCOPED_TRACE("GIOP " + (giop.empty() ? std::string("1.0") : giop));
        fs::path config = fs::path(tmp_.path()) / ("config" + std::to_string(++runs_));
        fs::create_directories(config);
        std::ofstream(config / "backplane_server_url.config") << giop << bp_->address() << "\n";
        setenv("ZARN_CONFIG_FILE_PATH", config.c_str(), 1);
        const int before = bp_->publishedCount();
        RunResult r = TranslatorRun(work_, {"1", "Feed", "Sink"}).finish(120);
        expectEndedByItself(r);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(bp_->publishedCount(), before + 2);
    }
}

// The failure of a fetch names the call, the document, the feed and the ORB's exception.
TEST_F(HostileBackplane, AFailedFetchNamesTheCallTheDocumentAndTheException) {
    start({"Dies,1.0,-,7,0,0"}, {"--die-in-fetch", "7"});
    RunResult r = TranslatorRun(work_, {"1", "Feed", "Sink"}).finish(60);
    expectEndedByItself(r);
    EXPECT_EQ(r.status, 1);
    const std::string prefix = kCaught + std::string("TranslatorFeed::fetchDocument of document 7 on ") +
                               feedObject() + ": COMM_FAILURE (COMM_FAILURE_";
    EXPECT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
    ASSERT_FALSE(log().empty());
    EXPECT_EQ(log().back(), "Error " + r.out.substr(0, r.out.size() - 1));
}

// A Backplane that keeps its texts in UTF-8 sends a character Latin-1 can not hold: the fetch
// says so and names what carries such text, a translator whose native code set is UTF-8
// reaching the Backplane over GIOP 1.2; GIOP 1.0 agrees on no code set and carries Latin-1.
TEST_F(HostileBackplane, TextsOutsideLatin1NeedTheNativeCodeSetUtf8OverGiop12) {
    const std::string name = "Pr\xc3\xbc" "f \xce\xa9 \xe2\x82\xac";  // "Prüf Ω €" in UTF-8
    start({"Wide,1.0,-,3,0,0"}, {"-ORBnativeCharCodeSet", "UTF-8"});
    put(3, glynDocument(name));
    struct Case {
        const char* giop;
        bool utf8;
        bool carried;
    };
    const Case cases[] = {{"", false, false}, {"1.2@", false, false}, {"", true, false}, {"1.2@", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("GIOP ") + (*c.giop ? "1.2" : "1.0") + (c.utf8 ? ", native UTF-8" : ""));
        fs::path config = fs::path(tmp_.path()) / ("config" + std::to_string(++runs_));
        fs::create_directories(config);
        std::ofstream(config / "backplane_server_url.config") << c.giop << bp_->address() << "\n";
        setenv("ZARN_CONFIG_FILE_PATH", config.c_str(), 1);
        std::vector<std::string> args{"1", "Feed", "Sink"};
        if (c.utf8) args.insert(args.end(), {"-ORBnativeCharCodeSet", "UTF-8"});
        const int before = bp_->publishedCount();
        RunResult r = TranslatorRun(work_, args).finish(60);
        expectEndedByItself(r);
        if (!c.carried) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, kCaught + std::string("TranslatorFeed::fetchDocument of document 3 on Feed 'Feed' "
                                                    "(corbaloc::") +
                                 c.giop + bp_->address() +
                                 "/ZARN/Feed): DATA_CONVERSION (DATA_CONVERSION_CannotMapChar), a text holds a "
                                 "character that the code set agreed with the Backplane can not carry (the ORB "
                                 "option -ORBnativeCharCodeSet UTF-8 carries it over GIOP 1.2)\n");
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.out;
        ASSERT_EQ(bp_->publishedCount(), before + 1);
        std::unique_ptr<ZARN::Document> doc(bp_->published(before + 1));
        const std::string shown = sample::ShowDocument(*doc);
        EXPECT_NE(shown.find("prjName=\"" + name + "\""), std::string::npos) << shown;
    }
}

// Notifications come from the Backplane's host only: a Backplane configured as 127.0.0.2
// notifies from 127.0.0.1, which is refused and logged, unless ZARN_NOTIFY_HOSTS names it.
TEST_F(HostileBackplane, OnlyTheBackplanesHostMayNotify) {
    start({"Doc,1.0,-,1,0,0"}, {"--host", "127.0.0.2"});
    put(1, glynDocument());
    ASSERT_EQ(bp_->address().rfind("127.0.0.2:", 0), 0u) << bp_->address();
    {
        TranslatorRun run(work_, {"1", "Feed", "Sink"});
        bool refused = false;
        for (int i = 0; i < 200 && !refused; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            refused = hasLine(log(), "Refused a notification: a connection from 'giop:tcp:127.0.0.1:");
        }
        EXPECT_TRUE(refused);
        EXPECT_EQ(bp_->publishedCount(), 0);
        // The translator waits on for a notification it may take.
    }
    setenv("ZARN_NOTIFY_HOSTS", "127.0.0.1", 1);
    RunResult r = TranslatorRun(work_, {"1", "Feed", "Sink"}).finish(60);
    unsetenv("ZARN_NOTIFY_HOSTS");
    expectEndedByItself(r);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(bp_->publishedCount(), 1);
}

// The callback's object key holds 16 random bytes: two translators' keys share none of
// their last sixteen bytes in the same places, beyond what chance gives; and it listens on
// loopback for a Backplane on loopback.
TEST_F(HostileBackplane, TheCallbacksObjectKeyEndsInRandomBytesAndItListensOnLoopback) {
    std::vector<std::vector<unsigned char>> keys;
    for (int i = 0; i < 2; ++i) {
        start({"Doc,1.0,-,1,0,0"});
        put(1, glynDocument());
        RunResult r = TranslatorRun(work_, {"0", "Feed", "Sink"}).finish(60);
        ASSERT_EQ(r.status, 0) << r.out;
        std::string ior;
        std::ifstream(fs::path(bp_->folder()) / "callback.ior") >> ior;
        ASSERT_FALSE(ior.empty());
        keys.push_back(test_backplane::ObjectKeyOf(ior));
        // It listens where the Backplane reaches it, on loopback for this Backplane.
        EXPECT_EQ(test_backplane::AddressOfIor(ior).rfind("127.0.0.1:", 0), 0u) << test_backplane::AddressOfIor(ior);
    }
    for (const auto& k : keys) ASSERT_GE(k.size(), 16u);
    int same = 0;
    for (std::size_t i = 1; i <= 16; ++i) same += keys[0][keys[0].size() - i] == keys[1][keys[1].size() - i];
    EXPECT_LE(same, 4);
}

// A second notification sent as the translator decides to end, over many rounds: each one
// the translator could have taken in before it ended is handled. One that comes after its
// end finds no listener (the Backplane's call fails) or a connection already gone.
TEST_F(HostileBackplane, ANotificationAtTheExitIsHandledOrNeverTakenIn) {
    const int rounds = 30;
    int handled = 0, afterTheEnd = 0, lost = 0;
    for (int round = 0; round < rounds; ++round) {
        // Publishing the first ends about a second before the translator ends.
        const int delayMs = 960 + 3 * round;
        // The Backplane gives its idle connections up within about a second, so the second
        // notification comes over a new connection, which takes the translator longer to read.
        start({"First,1.0,-,1,0,0"}, {"--notify-after-publish", "Second,1.0,-,2,0,0," + std::to_string(delayMs),
                                      "-ORBoutConScanPeriod", "1"});
        put(1, glynDocument());
        put(2, glynDocument());
        RunResult r = TranslatorRun(work_, {"3", "Feed", "Sink"}).finish(60);
        expectEndedByItself(r);
        EXPECT_EQ(r.status, 0) << r.out;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the Backplane's record
        std::string outcome;
        long long sentMs = 0;
        {
            std::ifstream in(fs::path(bp_->folder()) / "after_publish.log");
            std::string id;
            in >> outcome >> id >> sentMs;
        }
        // The log's time of "Exists", local, to the millisecond; the send's, the same way.
        std::string existsAt;
        {
            std::ifstream in(work_ / "BackPlane.log");
            for (std::string line; std::getline(in, line);)
                if (line.find("] Exists ") != std::string::npos) existsAt = line.substr(line.find(' ') + 1, 12);
        }
        std::time_t sentSeconds = static_cast<std::time_t>(sentMs / 1000);
        std::tm local{};
        localtime_r(&sentSeconds, &local);
        char sentAt[32];
        std::snprintf(sentAt, sizeof sentAt, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                      static_cast<int>(sentMs % 1000));
        // What the translator's ORB has read before its last look is handled. A send in the
        // last moments before "Exists" may still be in the system's buffers, its connection not
        // yet taken by the ORB (a busy machine takes some milliseconds): such a one counts as
        // sent at the end.
        const long kInFlightMs = 50;
        const bool beforeTheEnd =
            outcome == "sent" && !existsAt.empty() && msOfDay(sentAt) + kInFlightMs < msOfDay(existsAt);
        const int published = bp_->publishedCount();
        if (published == 2) ++handled;
        else if (!beforeTheEnd) ++afterTheEnd;
        else ++lost;
        EXPECT_TRUE(published == 2 || !beforeTheEnd)
            << "round " << round << ": sent at " << sentAt << ", Exists at " << existsAt;
        bp_.reset();
    }
    std::cout << "exit race: " << rounds << " rounds, " << handled << " handled, " << afterTheEnd
              << " after the end, " << lost << " lost\n";
    EXPECT_EQ(lost, 0);
    EXPECT_GT(handled, 0);
}

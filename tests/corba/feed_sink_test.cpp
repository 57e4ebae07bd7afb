// The test Backplane's feed and sink as a translator meets them: scripted
// notifications after subscribe, documents served by id, published documents recorded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "pym/corba/corba_startup.h"
#include "pym/corba/notify_servant.h"
#include "tests/backplane/document_cdr.h"
#include "tests/backplane/test_backplane.h"
#include "tests/corba/corba_test_support.h"

namespace {

// Builds a document of one unstructured element, version "1", holding a single byte; the tests
// tell documents apart by that byte.
ZARN::Document OneBlobDocument(const char* name, unsigned char byte) {
    ZARN::Document doc;
    doc.documents.length(1);
    ZARN::UnstructuredElement u;
    u.name.name = CORBA::string_dup(name);
    u.name.version = CORBA::string_dup("1");
    u.data.size = 1;
    u.data.data.length(1);
    u.data.data[0] = byte;
    doc.documents[0].usElem(u);
    return doc;
}

class FeedAndSink : public ::testing::Test {
protected:
    // The Backplane is started first, so its folder exists for ZARN_CONFIG_FILE_PATH. The working
    // folder and program arguments are set before corba_startup runs.
    void Start(const TestBackplane::Options& o) {
        backplane = std::make_unique<TestBackplane>(o);
        setenv("ZARN_CONFIG_FILE_PATH", backplane->folder().c_str(), 1);
        here = std::make_unique<WorkingFolder>(files.path());
        SetTestProgramArguments({});
        corba_startup({""});
    }
    // Only the environment variable is undone here. Members are destroyed in reverse order: here
    // restores the folder, then backplane stops, then files goes last.
    void TearDown() override { unsetenv("ZARN_CONFIG_FILE_PATH"); }

    template <class T>
    typename T::_ptr_type Resolve(const std::string& key) {
        // The caller owns the returned pointer and wraps it in a _var. A key with no object behind
        // it makes the narrow throw, as OtherFeedAndSinkNames expects.
        CORBA::Object_var obj = PymCORBA::Orb()->string_to_object(PymCORBA::BackplaneObjectName(key).c_str());
        return T::_narrow(obj.in());
    }

    TempFolder files;
    std::unique_ptr<TestBackplane> backplane;
    std::unique_ptr<WorkingFolder> here;
};

TEST_F(FeedAndSink, ScriptedNotificationsArriveAfterSubscribe) {
    TestBackplane::Options o;
    // Each script line gives name, version, remarks, id, keepAlive and value, as the DocB
    // expectations show. The queue's first entry is id 10, below DocA's 12, so the queue is
    // ordered by id, not by arrival.
    o.notifications = {"DocA,1.0,-,12,5,6", "DocB,2.0,remarks,10,7,8,50"};
    Start(o);
    ZARN::TranslatorFeed_var feed = Resolve<ZARN::TranslatorFeed>("Feed");
    ASSERT_FALSE(CORBA::is_nil(feed.in()));
    // The servant is reference counted: after it is deactivated, the _remove_ref at the end drops
    // the reference held since new.
    auto* servant = new TranslatorNotifyServant;
    PortableServer::ObjectId_var oid = PymCORBA::RootPoa()->activate_object(servant);
    CORBA::Object_var ref = PymCORBA::RootPoa()->id_to_reference(oid.in());
    ZARN::TranslatorNotifyCallback_var cb = ZARN::TranslatorNotifyCallback::_narrow(ref.in());
    feed->subscribe(cb.in());
    // The ORB's own threads dispatch notify; wait (bounded) until both are queued.
    for (int i = 0; i < 500 && servant->pending().size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(servant->pending().size(), 2u);
    std::int32_t id = 0;
    PendingNotification e;
    ASSERT_TRUE(servant->pending().first(id, e));
    EXPECT_EQ(id, 10);
    EXPECT_EQ(e.documentName, "DocB");
    EXPECT_EQ(e.documentVersion, "2.0");
    EXPECT_EQ(e.keepAlive, 7);
    EXPECT_EQ(e.value, 8);
    EXPECT_EQ(backplane->countRequests("Feed:Feed", "subscribe"), 1);
    PymCORBA::RootPoa()->deactivate_object(oid.in());
    servant->_remove_ref();
}

// Counts the calls that reached the queue, so that a test knows when all have.
class CountingServant : public TranslatorNotifyServant {
public:
    // The call is queued before it is counted, so once calls reaches the total, every call's entry
    // is already in the queue.
    void notify(const ZARN::NameVersion& documentName, CORBA::Long docId, CORBA::Long keepAlive,
                CORBA::Long value) override {
        TranslatorNotifyServant::notify(documentName, docId, keepAlive, value);
        ++calls;
    }
    std::atomic<int> calls{0};
};

TEST_F(FeedAndSink, OnAStormTheLastNotificationOfAnIdWins) {
    // Storms of oneway calls on one connection, each to one id, every call with a name,
    // version and longs of its own: the queue must hold the last one sent for every id.
    // Calls that the ORB dispatched on several threads of one connection would now and
    // then let an earlier call overwrite a later one.
    constexpr int kStorms = 10, kPerStorm = 2000;
    const std::string script = files.path() + "/storm.txt";
    {
        std::ofstream s(script);
        // Every id gets kPerStorm lines whose name, version, keepAlive and value all carry i, so
        // the last one is recognisable: for id 3 it is N3-2000, v2000, keepAlive 2000, value
        // -2000.
        for (int id = 1; id <= kStorms; ++id)
            for (int i = 1; i <= kPerStorm; ++i)
                s << "N" << id << "-" << i << " v" << i << " - " << id << " " << i << " " << -i << "\n";
    }
    TestBackplane::Options o;
    o.scriptFile = script;
    Start(o);
    ZARN::TranslatorFeed_var feed = Resolve<ZARN::TranslatorFeed>("Feed");
    auto* servant = new CountingServant;
    PortableServer::ObjectId_var oid = PymCORBA::RootPoa()->activate_object(servant);
    CORBA::Object_var ref = PymCORBA::RootPoa()->id_to_reference(oid.in());
    ZARN::TranslatorNotifyCallback_var cb = ZARN::TranslatorNotifyCallback::_narrow(ref.in());
    feed->subscribe(cb.in());
    const int total = kStorms * kPerStorm;
    // Waiting is bounded at 120 seconds for the 20000 oneway calls; the assertion then reports how
    // many arrived.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (servant->calls < total && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(servant->calls, total);
    // One entry per id: a later call for the same id replaces the earlier entry instead of adding
    // another.
    ASSERT_EQ(servant->pending().size(), static_cast<std::size_t>(kStorms));
    for (int id = 1; id <= kStorms; ++id) {
        SCOPED_TRACE(id);
        std::int32_t first = 0;
        PendingNotification e;
        ASSERT_TRUE(servant->pending().first(first, e));
        EXPECT_EQ(first, id);
        EXPECT_EQ(e.documentName, "N" + std::to_string(id) + "-" + std::to_string(kPerStorm));
        EXPECT_EQ(e.documentVersion, "v" + std::to_string(kPerStorm));
        EXPECT_EQ(e.keepAlive, kPerStorm);
        EXPECT_EQ(e.value, -kPerStorm);
        // Erasing the first entry moves the next id to the front, so ids come out 1 to 10 in
        // order.
        servant->pending().erase(first);
    }
    PymCORBA::RootPoa()->deactivate_object(oid.in());
    servant->_remove_ref();
}

TEST_F(FeedAndSink, DocumentsByIdAndPublishedDocumentsAreRecorded) {
    Start(TestBackplane::Options{});
    backplane->putDocument(3, OneBlobDocument("attached.txt", 0x41));
    ZARN::TranslatorFeed_var feed = Resolve<ZARN::TranslatorFeed>("Feed");
    ZARN::Document_var got = feed->fetchDocument(3);
    ASSERT_EQ(got->documents.length(), 1u);
    EXPECT_STREQ(got->documents[0].usElem().name.name.in(), "attached.txt");
    // Only id 3 was stored, so id 4 is refused with InvalidDocument.
    EXPECT_THROW(feed->fetchDocument(4), ZARN::InvalidDocument);

    ZARN::TranslatorSink_var sink = Resolve<ZARN::TranslatorSink>("Sink");
    ZARN::NameVersion nv;
    nv.name = CORBA::string_dup("Out");
    nv.version = CORBA::string_dup("1.0");
    // The summary below shows where the arguments land: remarks After, keepAlive 9, sourceDocId 3.
    sink->publishDocument(nv, "After", 9, OneBlobDocument("r", 0x42), 3);
    // The published record is waited for, with a bound, before it is read.
    ASSERT_TRUE(backplane->waitForPublished(1, 5000));
    EXPECT_EQ(backplane->publishedCount(), 1);
    ZARN::Document_var published = backplane->published(1);
    EXPECT_EQ(published->documents[0].usElem().data.data[0], 0x42);
    const std::string summary = backplane->publishedSummary(1);
    EXPECT_NE(summary.find("name Out\nversion 1.0\nremarks After\nkeepAlive 9\nsourceDocId 3\n"), std::string::npos)
        << summary;
}

TEST_F(FeedAndSink, OtherFeedAndSinkNames) {
    TestBackplane::Options o;
    o.feed = "G2VFeed";
    o.sink = "G2VSink";
    Start(o);
    EXPECT_FALSE(CORBA::is_nil(ZARN::TranslatorFeed_var(Resolve<ZARN::TranslatorFeed>("G2VFeed")).in()));
    EXPECT_FALSE(CORBA::is_nil(ZARN::TranslatorSink_var(Resolve<ZARN::TranslatorSink>("G2VSink")).in()));
    // With the names changed, the default Feed key no longer resolves to an object.
    EXPECT_THROW(ZARN::TranslatorFeed_var(Resolve<ZARN::TranslatorFeed>("Feed")), CORBA::OBJECT_NOT_EXIST);
}

}  // namespace

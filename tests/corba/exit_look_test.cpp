// The translator's last look at its queue before it ends: a notification the ORB has
// received but not yet handed to the servant is waited for and taken in.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "pym/corba/corba_startup.h"
#include "pym/corba/notify_servant.h"
#include "pym/corba/translator.h"
#include "tests/backplane/test_backplane.h"
#include "tests/corba/corba_test_support.h"

namespace {

void ExitLook() {
    TempFolder files;
    TestBackplane::Options o;
    o.notifications = {"Late,1.0,-,4,5,6"};
    TestBackplane backplane(o);
    setenv("ZARN_CONFIG_FILE_PATH", backplane.folder().c_str(), 1);
    WorkingFolder here(files.path());
    SetTestProgramArguments({});
    corba_startup({""});
    PymCORBA::AcceptNotifiersOnly();

    CORBA::Object_var obj = PymCORBA::Orb()->string_to_object(PymCORBA::BackplaneObjectName("Feed").c_str());
    ZARN::TranslatorFeed_var feed = ZARN::TranslatorFeed::_narrow(obj.in());
    ASSERT_FALSE(CORBA::is_nil(feed.in()));
    auto* servant = new TranslatorNotifyServant;
    PortableServer::ObjectId_var oid = PymCORBA::RootPoa()->activate_object(servant);
    CORBA::Object_var ref = PymCORBA::RootPoa()->id_to_reference(oid.in());
    ZARN::TranslatorNotifyCallback_var cb = ZARN::TranslatorNotifyCallback::_narrow(ref.in());

    // The ORB reads the notification but holds it: it is on its way, not yet queued, as one
    // is that arrives while the translator decides to end.
    PymCORBA::RootPoaManager()->hold_requests(false);
    const std::uint64_t before = PymCORBA::NotifyCallsReceived();
    feed->subscribe(cb.in());
    for (int i = 0; i < 500 && PymCORBA::NotifyCallsReceived() == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(PymCORBA::NotifyCallsReceived(), before + 1);
    EXPECT_TRUE(servant->pending().empty());  // an empty queue alone would end the process now

    EXPECT_FALSE(PymCORBA::QuietForExit(servant->pending(), nullptr));
    ASSERT_EQ(servant->pending().size(), 1u);
    std::int32_t id = 0;
    PendingNotification e;
    ASSERT_TRUE(servant->pending().first(id, e));
    EXPECT_EQ(id, 4);
    EXPECT_EQ(e.documentName, "Late");

    // Handled, and nothing on its way: the process may end, with calls held.
    servant->pending().erase(4);
    EXPECT_TRUE(PymCORBA::QuietForExit(servant->pending(), nullptr));
    PymCORBA::RootPoaManager()->activate();
    PymCORBA::RootPoa()->deactivate_object(oid.in());
    servant->_remove_ref();
    unsetenv("ZARN_CONFIG_FILE_PATH");
}

// The counts of notify calls are the process's: the test runs in a process of its own, where
// only the ORB calls the servant, as in the translator. The test Backplane is stopped first.
void ExitLookInAProcessOfItsOwn() {
    ExitLook();
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace

TEST(ExitLook, ANotificationTheOrbHasReceivedIsTakenInBeforeTheEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitLookInAProcessOfItsOwn(), ::testing::ExitedWithCode(0), "");
}

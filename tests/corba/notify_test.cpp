// The notification servant and its queue.
#include <gtest/gtest.h>

#include <vector>

#include "pym/corba/notify_servant.h"

namespace {

ZARN::NameVersion Nv(const char* name, const char* version) {
    ZARN::NameVersion nv;
    nv.name = CORBA::string_dup(name);
    nv.version = CORBA::string_dup(version);
    return nv;
}

std::vector<CORBA::Long> Drain(PendingNotifications& q) {
    std::vector<CORBA::Long> order;
    std::int32_t id = 0;
    PendingNotification e;
    while (q.first(id, e)) {
        order.push_back(id);
        q.erase(id);
    }
    return order;
}

TEST(TranslatorNotifyServant, LaterNotificationForAnIdReplacesTheEarlier) {
    auto* servant = new TranslatorNotifyServant;
    servant->notify(Nv("A", "1.0"), 4, 10, 20);
    servant->notify(Nv("B", "2.0"), 4, 11, 21);
    PendingNotifications& q = servant->pending();
    ASSERT_EQ(q.size(), 1u);
    std::int32_t id = 0;
    PendingNotification e;
    ASSERT_TRUE(q.first(id, e));
    EXPECT_EQ(id, 4);
    EXPECT_EQ(e.documentName, "B");
    EXPECT_EQ(e.documentVersion, "2.0");
    EXPECT_EQ(e.remarks, "");
    EXPECT_EQ(e.keepAlive, 11);
    EXPECT_EQ(e.value, 21);
    servant->_remove_ref();
}

TEST(TranslatorNotifyServant, IdsComeOutInAscendingSignedOrder) {
    auto* servant = new TranslatorNotifyServant;
    for (CORBA::Long id : {7, 3, 5, -2, 0}) servant->notify(Nv("D", "v"), id, 0, 0);
    EXPECT_EQ(Drain(servant->pending()), (std::vector<CORBA::Long>{-2, 0, 3, 5, 7}));
    EXPECT_TRUE(servant->pending().empty());
    servant->_remove_ref();
}

TEST(TranslatorNotifyServant, NotificationDuringHandlingWaitsForTheNextTurn) {
    auto* servant = new TranslatorNotifyServant;
    PendingNotifications& q = servant->pending();
    servant->notify(Nv("D", "v"), 5, 0, 0);
    std::int32_t id = 0;
    PendingNotification e;
    ASSERT_TRUE(q.first(id, e));
    servant->notify(Nv("D", "v"), 9, 0, 0);  // arrives while 5 is handled
    q.erase(id);
    ASSERT_TRUE(q.first(id, e));
    EXPECT_EQ(id, 9);
    servant->_remove_ref();
}

TEST(TranslatorNotifyServant, AnswersForItsRepositoryId) {
    auto* servant = new TranslatorNotifyServant;
    EXPECT_TRUE(servant->_is_a("IDL:ZARN/TranslatorNotifyCallback:1.0"));
    EXPECT_FALSE(servant->_is_a("IDL:ZARN/TranslatorFeed:1.0"));
    servant->_remove_ref();
}

// After handling the entry it took, the translator erases it only if no notification for
// the same id replaced it meanwhile; one that did is a newer version of the document and
// waits for a turn of its own.
TEST(TranslatorNotifyServant, EntryReplacedWhileHandledStaysQueued) {
    struct Case {
        const char* what;
        bool replace;            // a notification for id 5 arrives while 5 is handled
        const char* newVersion;  // its version
        bool erased;             // what eraseHandled answers
    };
    const Case cases[] = {
        {"nothing arrived", false, "", true},
        {"a newer version arrived", true, "2.0", false},
        {"the same notification arrived again", true, "1.0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* servant = new TranslatorNotifyServant;
        PendingNotifications& q = servant->pending();
        servant->notify(Nv("D", "1.0"), 5, 1, 2);
        servant->notify(Nv("E", "1.0"), 8, 0, 0);
        std::int32_t id = 0;
        PendingNotification taken;
        std::uint64_t ticket = 0;
        ASSERT_TRUE(q.first(id, taken, ticket));
        ASSERT_EQ(id, 5);
        if (c.replace) servant->notify(Nv("D", c.newVersion), 5, 1, 2);
        EXPECT_EQ(q.eraseHandled(id, ticket), c.erased);
        PendingNotification next;
        ASSERT_TRUE(q.first(id, next));
        if (c.erased) {
            EXPECT_EQ(id, 8);
            EXPECT_EQ(q.size(), 1u);
        } else {
            EXPECT_EQ(id, 5);
            EXPECT_EQ(next.documentVersion, c.newVersion);
            EXPECT_EQ(q.size(), 2u);
            // Its own turn: taken and handled like any other, then gone.
            ASSERT_TRUE(q.first(id, next, ticket));
            EXPECT_TRUE(q.eraseHandled(id, ticket));
            ASSERT_TRUE(q.first(id, next));
            EXPECT_EQ(id, 8);
        }
        servant->_remove_ref();
    }
}

}  // namespace

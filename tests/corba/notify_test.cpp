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

}  // namespace

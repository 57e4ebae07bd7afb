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

// The queue holds at most kMaxEntries notifications and kMaxBytes of their texts; what goes
// beyond is refused with IMP_LIMIT and noted for the log, the queue unchanged. A later
// notification for a queued id replaces it within the same bounds.
TEST(TranslatorNotifyServant, QueueBeyondItsBoundsRefusesAndNotes) {
    std::size_t more = 0;
    PymCORBA::TakeRefusals(more);
    auto* servant = new TranslatorNotifyServant;
    PendingNotifications& q = servant->pending();
    for (CORBA::Long id = 0; id < static_cast<CORBA::Long>(PendingNotifications::kMaxEntries); ++id)
        servant->notify(Nv("N", "1.0"), id, 0, 0);
    EXPECT_THROW(servant->notify(Nv("One too many", "1.0"), -1, 0, 0), CORBA::IMP_LIMIT);
    servant->notify(Nv("Replaced", "2.0"), 7, 0, 0);  // an id already queued still takes its turn
    EXPECT_EQ(q.size(), PendingNotifications::kMaxEntries);
    std::vector<std::string> notes = PymCORBA::TakeRefusals(more);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].rfind("document -1 'One too many' (15 bytes of texts): the queue holds 1024 notifications", 0),
              0u)
        << notes[0];
    q.clear();

    // Bytes: 1 MiB names fill the 16 MiB; the next is refused, a replacement that shrinks fits.
    const std::string big(1u << 20, 'x');
    CORBA::Long id = 0;
    try {
        for (;; ++id) servant->notify(Nv(big.c_str(), ""), id, 0, 0);
    } catch (const CORBA::IMP_LIMIT&) {
    }
    EXPECT_EQ(id, static_cast<CORBA::Long>(PendingNotifications::kMaxBytes / big.size()));
    EXPECT_LE(q.bytes(), PendingNotifications::kMaxBytes);
    servant->notify(Nv("small", ""), 0, 0, 0);
    servant->notify(Nv("fits now", ""), id, 0, 0);
    notes = PymCORBA::TakeRefusals(more);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("'xxxx"), std::string::npos);
    EXPECT_NE(notes[0].find("'... (1048576 bytes of texts)"), std::string::npos) << notes[0];
    // Erasing gives the bytes back.
    q.clear();
    EXPECT_EQ(q.bytes(), 0u);
    delete servant;
}

TEST(TranslatorNotifyServant, RefusalNotesAreBoundedAndCounted) {
    std::size_t more = 0;
    PymCORBA::TakeRefusals(more);
    for (std::size_t i = 0; i < PymCORBA::kMaxRefusalNotes + 5; ++i) PymCORBA::NoteRefusal("n" + std::to_string(i));
    std::vector<std::string> notes = PymCORBA::TakeRefusals(more);
    EXPECT_EQ(notes.size(), PymCORBA::kMaxRefusalNotes);
    EXPECT_EQ(more, 5u);
    EXPECT_TRUE(PymCORBA::TakeRefusals(more).empty());
    EXPECT_EQ(more, 0u);
}

TEST(NotifierHosts, HostsOfTheBackplaneAddressAndPeers) {
    struct Case {
        const char* address;
        std::vector<std::string> hosts;
    };
    const Case cases[] = {
        {"127.0.0.1:2809", {"127.0.0.1"}},
        {"1.2@localhost:2809", {"localhost"}},
        {"iiop:1.0@[::1]:2809,:127.0.0.2:1", {"::1", "127.0.0.2"}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(PymCORBA::AddressHosts(c.address), c.hosts) << c.address;
    EXPECT_EQ(PymCORBA::PeerHost("giop:tcp:127.0.0.1:4711"), "127.0.0.1");
    EXPECT_EQ(PymCORBA::PeerHost("giop:tcp:[::ffff:127.0.0.1]:4711"), "::ffff:127.0.0.1");

    unsetenv("ZARN_NOTIFY_HOSTS");
    PymCORBA::SetNotifierHosts("127.0.0.2:2809");
    EXPECT_TRUE(PymCORBA::IsNotifierAddress("127.0.0.2"));
    EXPECT_TRUE(PymCORBA::IsNotifierAddress("::ffff:127.0.0.2"));  // the same, mapped into IPv6
    EXPECT_FALSE(PymCORBA::IsNotifierAddress("127.0.0.1"));
    setenv("ZARN_NOTIFY_HOSTS", "127.0.0.1, 127.0.0.3", 1);
    PymCORBA::SetNotifierHosts("127.0.0.2:2809");
    unsetenv("ZARN_NOTIFY_HOSTS");
    EXPECT_TRUE(PymCORBA::IsNotifierAddress("127.0.0.1"));
    EXPECT_TRUE(PymCORBA::IsNotifierAddress("127.0.0.3"));
    EXPECT_FALSE(PymCORBA::IsNotifierAddress("10.0.0.1"));
    PymCORBA::SetNotifierHosts("");
    EXPECT_FALSE(PymCORBA::IsNotifierAddress("127.0.0.1"));
}

// TranslatorNotifyServant, the translator's one servant: it queues each notification
// of the Backplane in PendingNotifications, keyed by document id. The translator
// framework drains the queue between runs of the ORB.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "idl/zarn.h"

struct PendingNotification {
    std::string documentName;
    std::string documentVersion;
    std::string remarks;  // a notification carries none: always empty
    std::int32_t keepAlive = 0;
    std::int32_t value = 0;
};

// Ordered by document id, signed; at most one entry per id. notify runs on an ORB
// thread while the translator reads the queue on the main thread, so every operation
// takes the lock itself; there is no unlocked access to the map.
//
// Every stored entry gets a ticket of its own, so that the translator, after handling an
// entry, can tell it from a later notification for the same id that replaced it while it
// was being handled: that one must stay queued.
class PendingNotifications {
public:
    // Inserts or replaces the entry of an id.
    void put(std::int32_t docId, PendingNotification entry);
    // Copies the first entry (smallest id); false when the queue is empty.
    bool first(std::int32_t& docId, PendingNotification& entry) const;
    // The same, with the ticket of the copied entry.
    bool first(std::int32_t& docId, PendingNotification& entry, std::uint64_t& ticket) const;
    void erase(std::int32_t docId);
    // Erases the entry of an id only while it is still the one that carries the ticket;
    // false (and the queue unchanged) when a later notification has replaced it or the id
    // is not queued.
    bool eraseHandled(std::int32_t docId, std::uint64_t ticket);
    bool empty() const;
    std::size_t size() const;
    void clear();

private:
    struct Slot {
        PendingNotification entry;
        std::uint64_t ticket = 0;
    };
    mutable std::mutex lock_;
    std::map<std::int32_t, Slot> entries_;
    std::uint64_t lastTicket_ = 0;
};

class TranslatorNotifyServant : public POA_ZARN::TranslatorNotifyCallback {
public:
    TranslatorNotifyServant() = default;
    ~TranslatorNotifyServant() override;

    void notify(const ZARN::NameVersion& documentName, CORBA::Long docId, CORBA::Long keepAlive,
                CORBA::Long value) override;

    PendingNotifications& pending() { return pending_; }

private:
    PendingNotifications pending_;
};

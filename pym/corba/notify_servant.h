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
class PendingNotifications {
public:
    using Map = std::map<std::int32_t, PendingNotification>;

    // Inserts or replaces the entry of an id.
    void put(std::int32_t docId, PendingNotification entry);
    // Copies the first entry (smallest id); false when the queue is empty.
    bool first(std::int32_t& docId, PendingNotification& entry) const;
    void erase(std::int32_t docId);
    bool empty() const;
    std::size_t size() const;
    void clear();

private:
    mutable std::mutex lock_;
    Map entries_;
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

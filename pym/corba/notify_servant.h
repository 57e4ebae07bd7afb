// TranslatorNotifyServant, the translator's one servant: it queues each notification
// of the Backplane in PendingNotifications, keyed by document id. The translator
// framework drains the queue between runs of the ORB. Beside it: who may call the servant
// (the Backplane's host), the bounds of the queue, and the notes of what was refused.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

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
    // What the queue holds at most: entries, and bytes of their texts. The texts come from
    // the wire, so without a bound a caller decides how much memory waits here.
    static constexpr std::size_t kMaxEntries = 1024;
    static constexpr std::size_t kMaxBytes = 16u << 20;

    // Inserts or replaces the entry of an id; false (the queue unchanged, the refusal noted)
    // when the queue would hold more than its bounds.
    bool put(std::int32_t docId, PendingNotification entry);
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
    std::size_t bytes() const;
    void clear();

private:
    struct Slot {
        PendingNotification entry;
        std::uint64_t ticket = 0;
    };
    mutable std::mutex lock_;
    std::map<std::int32_t, Slot> entries_;
    std::uint64_t lastTicket_ = 0;
    std::size_t bytes_ = 0;
};

namespace PymCORBA {

// Notes of notifications and connections refused on the ORB's threads, for the main thread
// to log (the log is written by the main thread only). At most kMaxRefusalNotes are kept;
// the rest are counted.
inline constexpr std::size_t kMaxRefusalNotes = 100;
void NoteRefusal(const std::string& text);
// The notes since the last call, and how many more were refused beyond them.
std::vector<std::string> TakeRefusals(std::size_t& notNoted);

// Who may call the callback: the addresses the Backplane's host name resolves to, and the
// hosts named by ZARN_NOTIFY_HOSTS (a list separated by commas or blanks; unset, no other
// host). SetNotifierHosts resolves them; a connection from any other address is refused
// once AcceptNotifiersOnly has been called (after the ORB has started).
void SetNotifierHosts(const std::string& backplaneAddress);
bool IsNotifierAddress(const std::string& numericAddress);
void AcceptNotifiersOnly();
// Calls of `notify` the ORB has received (counted as their headers are read, before they are
// dispatched) and those the servant has finished with (queued or refused): while the two
// differ, a notification is on its way to the queue. Counted once AcceptNotifiersOnly has run.
std::uint64_t NotifyCallsReceived();
std::uint64_t NotifyCallsServed();
void CountServedNotify();

// The numeric host of a GIOP peer address ("giop:tcp:127.0.0.1:4711" -> "127.0.0.1").
std::string PeerHost(const std::string& peerAddress);
// The hosts of a corbaloc address list ("1.2@host:port,iiop:[::1]:2809" -> host, ::1).
std::vector<std::string> AddressHosts(const std::string& backplaneAddress);

}  // namespace PymCORBA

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

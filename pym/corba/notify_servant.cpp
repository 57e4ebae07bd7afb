#include "pym/corba/notify_servant.h"

void PendingNotifications::put(std::int32_t docId, PendingNotification entry) {
    std::lock_guard<std::mutex> g(lock_);
    Slot& slot = entries_[docId];
    slot.entry = std::move(entry);
    slot.ticket = ++lastTicket_;
}

bool PendingNotifications::first(std::int32_t& docId, PendingNotification& entry) const {
    std::uint64_t ticket = 0;
    return first(docId, entry, ticket);
}

bool PendingNotifications::first(std::int32_t& docId, PendingNotification& entry, std::uint64_t& ticket) const {
    std::lock_guard<std::mutex> g(lock_);
    if (entries_.empty()) return false;
    docId = entries_.begin()->first;
    entry = entries_.begin()->second.entry;
    ticket = entries_.begin()->second.ticket;
    return true;
}

void PendingNotifications::erase(std::int32_t docId) {
    std::lock_guard<std::mutex> g(lock_);
    entries_.erase(docId);
}

bool PendingNotifications::eraseHandled(std::int32_t docId, std::uint64_t ticket) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = entries_.find(docId);
    if (it == entries_.end() || it->second.ticket != ticket) return false;
    entries_.erase(it);
    return true;
}

bool PendingNotifications::empty() const {
    std::lock_guard<std::mutex> g(lock_);
    return entries_.empty();
}

std::size_t PendingNotifications::size() const {
    std::lock_guard<std::mutex> g(lock_);
    return entries_.size();
}

void PendingNotifications::clear() {
    std::lock_guard<std::mutex> g(lock_);
    entries_.clear();
}

TranslatorNotifyServant::~TranslatorNotifyServant() { pending_.clear(); }

void TranslatorNotifyServant::notify(const ZARN::NameVersion& documentName, CORBA::Long docId,
                                     CORBA::Long keepAlive, CORBA::Long value) {
    PendingNotification entry;
    entry.documentName = documentName.name.in() ? documentName.name.in() : "";
    entry.documentVersion = documentName.version.in() ? documentName.version.in() : "";
    entry.keepAlive = keepAlive;
    entry.value = value;
    pending_.put(docId, std::move(entry));
}

/*
 * Queues the Backplane's notifications for the translator and decides which peers may reach the
 * servant at all. TranslatorNotifyServant::notify runs on an ORB thread, copies the call into a
 * PendingNotification and puts it into PendingNotifications under that queue's own lock. The main
 * thread copies entries with first and removes them with eraseHandled, whose ticket check keeps a
 * notification that arrived in the meantime. Refusals from any thread go into a bounded note list
 * that TakeRefusals drains. SetNotifierHosts fills the allowed address set, which the connection
 * interceptor consults once AcceptNotifiersOnly has registered it; the two notify counters rise in
 * the receive interceptor and in notify.
 */
#include "pym/corba/notify_servant.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include <omniORB4/omniInterceptors.h>

#include "pym/corba/corba_startup.h"

namespace {

// The size charged against kMaxBytes: only the three texts count, not the struct or the map node.
std::size_t TextBytes(const PendingNotification& e) {
    return e.documentName.size() + e.documentVersion.size() + e.remarks.size();
}

}  // namespace

bool PendingNotifications::put(std::int32_t docId, PendingNotification entry) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = entries_.find(docId);
    const std::size_t replaced = it == entries_.end() ? 0 : TextBytes(it->second.entry);
    const std::size_t added = TextBytes(entry);
    // Counts the queue as it would stand after the put: a new id adds one, a replaced id does not.
    // With 1024 entries queued, a new id makes 1025 and is refused, while a notification for an
    // already queued id is still taken if its bytes fit.
    const std::size_t count = entries_.size() + (it == entries_.end() ? 1 : 0);
    // replaced is part of bytes_, so bytes_ - replaced cannot wrap; e.g. 10 bytes queued, 4 of
    // them replaced by 6, gives 12.
    if (count > kMaxEntries || bytes_ - replaced + added > kMaxBytes) {
        // Only the first 64 characters of the name go into the note, so a huge name cannot swell
        // the refusal list; the ellipsis marks the cut.
        std::string name = entry.documentName.substr(0, 64);
        PymCORBA::NoteRefusal("document " + std::to_string(docId) + " " + PymCORBA::QuoteForMessage(name) +
                              (entry.documentName.size() > 64 ? "..." : "") + " (" + std::to_string(added) +
                              " bytes of texts): the queue holds " + std::to_string(entries_.size()) +
                              " notifications and " + std::to_string(bytes_) + " bytes of texts, at most " +
                              std::to_string(kMaxEntries) + " and " + std::to_string(kMaxBytes) +
                              "; the notification is not handled");
        return false;
    }
    // A replacement reuses its slot; operator[] creates a slot only on the new-id path.
    Slot& slot = it == entries_.end() ? entries_[docId] : it->second;
    bytes_ = bytes_ - replaced + added;
    slot.entry = std::move(entry);
    // Every successful put, replacement included, takes a fresh ticket, which is what lets
    // eraseHandled tell the old entry from its replacement.
    slot.ticket = ++lastTicket_;
    return true;
}

bool PendingNotifications::first(std::int32_t& docId, PendingNotification& entry) const {
    std::uint64_t ticket = 0;
    return first(docId, entry, ticket);
}

bool PendingNotifications::first(std::int32_t& docId, PendingNotification& entry, std::uint64_t& ticket) const {
    std::lock_guard<std::mutex> g(lock_);
    if (entries_.empty()) return false;
    docId = entries_.begin()->first;
    // The entry is copied and stays queued; the caller removes it after handling, with
    // eraseHandled and the ticket read here.
    entry = entries_.begin()->second.entry;
    ticket = entries_.begin()->second.ticket;
    return true;
}

void PendingNotifications::erase(std::int32_t docId) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = entries_.find(docId);
    if (it == entries_.end()) return;
    // Keeps bytes_ equal to the sum of TextBytes over the stored entries, the rule put relies on.
    bytes_ -= TextBytes(it->second.entry);
    entries_.erase(it);
}

bool PendingNotifications::eraseHandled(std::int32_t docId, std::uint64_t ticket) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = entries_.find(docId);
    if (it == entries_.end() || it->second.ticket != ticket) return false;
    bytes_ -= TextBytes(it->second.entry);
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

std::size_t PendingNotifications::bytes() const {
    std::lock_guard<std::mutex> g(lock_);
    return bytes_;
}

void PendingNotifications::clear() {
    std::lock_guard<std::mutex> g(lock_);
    entries_.clear();
    bytes_ = 0;
}

TranslatorNotifyServant::~TranslatorNotifyServant() { pending_.clear(); }

void TranslatorNotifyServant::notify(const ZARN::NameVersion& documentName, CORBA::Long docId,
                                     CORBA::Long keepAlive, CORBA::Long value) {
    PendingNotification entry;
    // A null name or version from the call is stored as an empty string.
    entry.documentName = documentName.name.in() ? documentName.name.in() : "";
    entry.documentVersion = documentName.version.in() ? documentName.version.in() : "";
    entry.keepAlive = keepAlive;
    entry.value = value;
    // A oneway call gets no answer: the exception only ends the call; the note is what the
    // log shows.
    const bool queued = pending_.put(docId, std::move(entry));
    // Counted before the throw, so a refused call also counts as served and NotifyCallsServed
    // catches up with NotifyCallsReceived either way.
    PymCORBA::CountServedNotify();
    if (!queued) throw CORBA::IMP_LIMIT(0, CORBA::COMPLETED_NO);
}

namespace PymCORBA {

namespace {

// Shared by ORB threads and the main thread; g_notNoted counts notes dropped once the list is
// full.
std::mutex g_refusalLock;
std::vector<std::string> g_refusals;
std::size_t g_notNoted = 0;

// Atomics, since the receive interceptor and notify run on ORB threads while the main thread reads
// them.
std::atomic<std::uint64_t> g_received{0};
std::atomic<std::uint64_t> g_served{0};

CORBA::Boolean CountReceived(omni::omniInterceptors::serverReceiveRequest_T::info_T& info) {
    const char* op = info.operation();
    // Only notify requests are counted; the return of 1 is the same for every request, counted or
    // not.
    if (op && std::strcmp(op, "notify") == 0) g_received.fetch_add(1);
    return 1;
}

std::mutex g_hostLock;
std::set<std::string> g_notifiers;
// Set when a Backplane address resolves to a loopback address; it alone decides whether a local
// unix socket may connect.
bool g_loopbackNotifier = false;

// Numeric forms of the addresses a host name resolves to; an IPv4 address mapped into IPv6
// is written as IPv4, as a peer address may show either.
std::string Normalized(const std::string& numeric) {
    const std::string mapped = "::ffff:";
    if (numeric.size() > mapped.size() && numeric.compare(0, mapped.size(), mapped) == 0 &&
        numeric.find('.') != std::string::npos)
        return numeric.substr(mapped.size());
    return numeric;
}

void Resolve(const std::string& host, std::set<std::string>& out) {
    if (host.empty()) return;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // A name that does not resolve adds nothing and raises no error, so that host is simply not
    // allowed.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return;
    for (addrinfo* a = found; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {0};
        // NI_NUMERICHOST yields the numeric text that IsNotifierAddress compares with peer hosts.
        if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
            out.insert(Normalized(text));
    }
    ::freeaddrinfo(found);
}

bool IsLoopback(const std::string& numeric) { return numeric == "::1" || numeric.rfind("127.", 0) == 0; }

CORBA::Boolean AcceptConnection(omni::omniInterceptors::serverAcceptConnection_T::info_T& info) {
    const char* peer = info.peeraddress();
    const std::string address = peer ? peer : "";
    bool allowed;
    // A unix-socket peer carries no host address to check against the set.
    if (address.rfind("giop:unix:", 0) == 0) {
        std::lock_guard<std::mutex> g(g_hostLock);
        allowed = g_loopbackNotifier;  // a local socket: only a Backplane on this host
    } else {
        allowed = IsNotifierAddress(PeerHost(address));
    }
    if (!allowed) {
        // Setting reject with a reason refuses the connection; the refusal is noted for the main
        // thread's log.
        info.reject = 1;
        info.why = "not the Backplane's host";
        NoteRefusal("a connection from " + QuoteForMessage(address) +
                    ", which is not the Backplane's host (ZARN_NOTIFY_HOSTS names other hosts to accept)");
    }
    return 1;
}

}  // namespace

void NoteRefusal(const std::string& text) {
    std::lock_guard<std::mutex> g(g_refusalLock);
    // Past kMaxRefusalNotes only the count grows, so a flood of refusals does not grow memory
    // without bound.
    if (g_refusals.size() < kMaxRefusalNotes) g_refusals.push_back(text);
    else ++g_notNoted;
}

std::vector<std::string> TakeRefusals(std::size_t& notNoted) {
    std::lock_guard<std::mutex> g(g_refusalLock);
    std::vector<std::string> out;
    // The swap hands over the notes and leaves the list empty under the lock, so each note is
    // returned once.
    out.swap(g_refusals);
    notNoted = g_notNoted;
    g_notNoted = 0;
    return out;
}

std::vector<std::string> AddressHosts(const std::string& backplaneAddress) {
    std::vector<std::string> hosts;
    std::size_t at = 0;
    // Runs once more than there are commas, so the item after the last comma is parsed; at is then
    // set past the end to stop.
    while (at <= backplaneAddress.size()) {
        std::size_t comma = backplaneAddress.find(',', at);
        std::string item = backplaneAddress.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        at = comma == std::string::npos ? backplaneAddress.size() + 1 : comma + 1;
        if (item.rfind("iiop:", 0) == 0) item = item.substr(5);
        else if (item.rfind(":", 0) == 0) item = item.substr(1);
        std::size_t version = item.find('@');
        // Drops a GIOP version prefix such as "1.2@".
        if (version != std::string::npos) item = item.substr(version + 1);
        std::string host;
        if (!item.empty() && item[0] == '[') {
            std::size_t close = item.find(']');
            // An unclosed bracket skips the item; at has already moved on, so the loop still
            // advances.
            if (close == std::string::npos) continue;
            host = item.substr(1, close - 1);
        } else {
            // The host ends at the first colon: "host:2809" gives "host"; without a port the whole
            // item is the host.
            host = item.substr(0, item.find(':'));
        }
        if (!host.empty()) hosts.push_back(host);
    }
    return hosts;
}

void SetNotifierHosts(const std::string& backplaneAddress) {
    std::set<std::string> allowed;
    // Names are resolved before the lock is taken, so a slow lookup never holds up
    // IsNotifierAddress on the ORB threads.
    for (const std::string& host : AddressHosts(backplaneAddress)) Resolve(host, allowed);
    bool loopback = false;
    // Loopback is judged from the Backplane's own addresses only, before ZARN_NOTIFY_HOSTS is
    // read, so the extra hosts never open the local socket.
    for (const std::string& a : allowed) loopback = loopback || IsLoopback(a);
    if (const char* others = std::getenv("ZARN_NOTIFY_HOSTS")) {
        std::string list = others;
        for (char& c : list)
            if (c == ',' || c == ';' || c == '\t') c = ' ';
        std::istringstream words(list);
        for (std::string host; words >> host;) Resolve(host, allowed);
    }
    std::lock_guard<std::mutex> g(g_hostLock);
    // The whole set is swapped in at once: a check sees either the old hosts or the new ones,
    // never a mix.
    g_notifiers.swap(allowed);
    g_loopbackNotifier = loopback;
}

bool IsNotifierAddress(const std::string& numericAddress) {
    std::lock_guard<std::mutex> g(g_hostLock);
    // The peer's text is normalized too, so a mapped IPv6 peer matches an IPv4 entry.
    return g_notifiers.count(Normalized(numericAddress)) != 0;
}

void AcceptNotifiersOnly() {
    static std::once_flag once;
    // call_once keeps a repeated call from adding the interceptors twice, which would also count
    // each notify twice.
    std::call_once(once, [] {
        omniORB::getInterceptors()->serverAcceptConnection.add(&AcceptConnection);
        omniORB::getInterceptors()->serverReceiveRequest.add(&CountReceived);
    });
}

std::uint64_t NotifyCallsReceived() { return g_received.load(); }
std::uint64_t NotifyCallsServed() { return g_served.load(); }
void CountServedNotify() { g_served.fetch_add(1); }

std::string PeerHost(const std::string& peerAddress) {
    std::string rest = peerAddress;
    const std::size_t scheme = rest.find(':', rest.find(':') + 1);  // after "giop:tcp"
    if (rest.rfind("giop:", 0) == 0 && scheme != std::string::npos) rest = rest.substr(scheme + 1);
    // A bracketed host, e.g. "[::1]:4711", yields "::1"; with no closing bracket the text is
    // returned as it stands.
    if (!rest.empty() && rest[0] == '[') {
        std::size_t close = rest.find(']');
        return close == std::string::npos ? rest : rest.substr(1, close - 1);
    }
    std::size_t port = rest.rfind(':');
    return port == std::string::npos ? rest : rest.substr(0, port);
}

}  // namespace PymCORBA

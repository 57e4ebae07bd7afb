#include "pym/corba/wire_ids.h"

#include <cstddef>
#include <map>
#include <vector>

#include <arpa/inet.h>

#include "pym/core/pym_exception.h"
#include "pym/corba/corba_object.h"
#include "pym/corba/corba_startup.h"
#include "pym/corba/pymcorba.h"

namespace PymCORBA {
namespace {

// A map of 32-bit keys in one flat array (open addressing, linear probing, deletion by
// shifting back): wrapping looks ids up for every record, parent and peer, and a node per
// entry would cost an allocation per object and a cache miss per look-up. A slot is free
// when its key (kFreeByKey) or else its value is 0, a number neither table ever stores:
// no wire id is 0, so eight bytes a slot suffice.
template <class K, class V, bool kFreeByKey>
class FlatMap {
public:
    const V* find(K key) const {
        if (slots_.empty()) return nullptr;
        for (std::size_t at = Home(key);; at = (at + 1) & mask_) {
            const Slot& s = slots_[at];
            if (!Used(s)) return nullptr;
            if (s.key == key) return &s.value;
        }
    }
    V* find(K key) { return const_cast<V*>(static_cast<const FlatMap&>(*this).find(key)); }
    bool contains(K key) const { return find(key) != nullptr; }

    // Adds the entry unless the key is present; the stored value either way.
    V& emplace(K key, V value) {
        if ((size_ + 1) * 2 > slots_.size()) Grow();
        for (std::size_t at = Home(key);; at = (at + 1) & mask_) {
            Slot& s = slots_[at];
            if (!Used(s)) {
                s = Slot{key, value};
                ++size_;
                return s.value;
            }
            if (s.key == key) return s.value;
        }
    }

    void erase(K key) {
        if (slots_.empty()) return;
        std::size_t at = Home(key);
        for (;; at = (at + 1) & mask_) {
            if (!Used(slots_[at])) return;
            if (slots_[at].key == key) break;
        }
        // Move later entries of the run into the hole when their home lies at or before it.
        std::size_t hole = at;
        for (std::size_t next = (hole + 1) & mask_; Used(slots_[next]); next = (next + 1) & mask_) {
            std::size_t home = Home(slots_[next].key);
            if (((next - home) & mask_) >= ((next - hole) & mask_)) {
                slots_[hole] = slots_[next];
                hole = next;
            }
        }
        slots_[hole] = Slot{K(), V()};
        --size_;
    }

    // Keeps the array: the next document is usually as large as the last.
    void clear() {
        if (size_ == 0) return;
        for (Slot& s : slots_) s = Slot{K(), V()};
        size_ = 0;
    }

private:
    struct Slot {
        K key;
        V value;
    };
    static bool Used(const Slot& s) { return kFreeByKey ? s.key != 0 : s.value != 0; }
    // Fibonacci hashing spreads consecutive ids, the usual case, over the whole array.
    std::size_t Home(K key) const {
        return static_cast<std::size_t>((static_cast<std::uint32_t>(key) * 2654435769u) >> shift_) & mask_;
    }
    void Grow() {
        std::vector<Slot> old;
        old.swap(slots_);
        std::size_t cap = old.empty() ? 64 : old.size() * 2;
        slots_.assign(cap, Slot{K(), V()});
        mask_ = cap - 1;
        shift_ = 32;
        for (std::size_t c = cap; c > 1; c >>= 1) --shift_;
        size_ = 0;
        for (const Slot& s : old)
            if (Used(s)) emplace(s.key, s.value);
    }
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    unsigned shift_ = 32;
    std::size_t size_ = 0;
};

// Both directions are kept so that every look-up takes constant time (wrapping asks once
// per reference, so a tree would make it grow faster than the model); the pair always
// describes the same one-to-one relation. Nothing walks them in order.
struct WireIdTables {
    FlatMap<std::int32_t, std::uint32_t, false> wireIdOf;  // uniqueId -> wire id
    FlatMap<std::uint32_t, std::int32_t, true> objectOf;   // wire id -> uniqueId
    std::map<std::int32_t, std::uint32_t> receivedHost;
    std::map<std::int32_t, std::uint32_t> receivedProcess;
    std::map<std::int32_t, std::uint32_t> receivedThread;
    std::map<std::uint32_t, Object> receivedObjects;
    std::uint32_t nextWireId = 0;
};

WireIdTables& Tables() {
    // Never destroyed: handles held here may outlive other static objects at exit.
    static WireIdTables* tables = new WireIdTables;
    return *tables;
}

template <class Map>
std::uint32_t Lookup(const Map& m, std::int32_t key) {
    auto it = m.find(key);
    return it == m.end() ? 0 : it->second;
}

std::uint32_t Lookup(const FlatMap<std::int32_t, std::uint32_t, false>& m, std::int32_t key) {
    const std::uint32_t* v = m.find(key);
    return v ? *v : 0;
}

}  // namespace

std::uint32_t GetWireId(std::int32_t uniqueId) {
    WireIdTables& t = Tables();
    if (const std::uint32_t* known = t.wireIdOf.find(uniqueId)) return *known;
    do {
        ++t.nextWireId;
    } while (t.nextWireId == 0 || t.objectOf.contains(t.nextWireId));
    t.wireIdOf.emplace(uniqueId, t.nextWireId);
    t.objectOf.emplace(t.nextWireId, uniqueId);
    return t.nextWireId;
}

std::uint32_t WireIdOf(std::int32_t uniqueId) { return Lookup(Tables().wireIdOf, uniqueId); }

std::int32_t FindObjectByWireId(std::uint32_t wireId) {
    const WireIdTables& t = Tables();
    const std::int32_t* v = t.objectOf.find(wireId);
    return v ? *v : 0;
}

bool IsWireIdUsed(std::uint32_t wireId) { return Tables().objectOf.contains(wireId); }

void SetWireId(std::int32_t uniqueId, std::uint32_t wireId) {
    if (wireId == 0) throw pym_exception("PymCORBA ERROR: 0 is not allowed for ID!");
    WireIdTables& t = Tables();
    if (t.objectOf.contains(wireId))
        throw pym_exception("PymCORBA ERROR: Not allowed to use the same ID for multiple Objects!");
    if (std::uint32_t* known = t.wireIdOf.find(uniqueId)) {
        t.objectOf.erase(*known);
        *known = wireId;
    } else {
        t.wireIdOf.emplace(uniqueId, wireId);
    }
    t.objectOf.emplace(wireId, uniqueId);
}

void SetReceivedId(std::int32_t uniqueId, std::uint32_t host, std::uint32_t process, std::uint32_t thread,
                   std::uint32_t wireId) {
    SetWireId(uniqueId, wireId);
    WireIdTables& t = Tables();
    t.receivedHost[uniqueId] = host;
    t.receivedProcess[uniqueId] = process;
    t.receivedThread[uniqueId] = thread;
}

std::uint32_t ReceivedHostOf(std::int32_t uniqueId) { return Lookup(Tables().receivedHost, uniqueId); }
std::uint32_t ReceivedProcessOf(std::int32_t uniqueId) { return Lookup(Tables().receivedProcess, uniqueId); }
std::uint32_t ReceivedThreadOf(std::int32_t uniqueId) { return Lookup(Tables().receivedThread, uniqueId); }

void EnterReceivedObject(std::uint32_t wireId, const Object& object) { Tables().receivedObjects[wireId] = object; }

std::size_t ReceivedObjectCount() { return Tables().receivedObjects.size(); }

void ClearWireIdTable() {
    WireIdTables& t = Tables();
    t.wireIdOf.clear();
    t.objectOf.clear();
}

void ClearWireTables() {
    WireIdTables& t = Tables();
    // Move the handles out first: releasing an object may run arbitrary backend code.
    std::map<std::uint32_t, Object> held;
    held.swap(t.receivedObjects);
    held.clear();
    ClearWireIdTable();
    t.receivedHost.clear();
    t.receivedProcess.clear();
    t.receivedThread.clear();
}

namespace {

WireTypeDirectory* installedTypes = nullptr;

// The remote meta-model: meta objects are the proxies bound to the Backplane's types.
class RemoteTypes final : public WireTypeDirectory {
public:
    bool TypeOf(const Object& meta, std::int32_t& typeId) override {
        CORBAObject* c = dynamic_cast<CORBAObject*>(meta.impl);
        if (!c || !c->isBound()) return false;
        typeId = c->typeGUID();
        return true;
    }
    bool Find(std::int32_t typeId, WireType& out) override {
        CORBAObject* m = MetaObjectByType(typeId);
        if (!m) return false;
        out.name = m->name();
        out.ownerName = m->parentObject() ? m->parentObject()->name() : std::string();
        out.kind = m->typeName();
        return true;
    }
};

WireTypeDirectory& RemoteWireTypes() {
    static RemoteTypes* remote = new RemoteTypes;
    return *remote;
}

}  // namespace

WireTypeDirectory& CurrentWireTypes() { return installedTypes ? *installedTypes : RemoteWireTypes(); }

WireTypeDirectory* InstallWireTypes(WireTypeDirectory* directory) {
    WireTypeDirectory* previous = installedTypes;
    installedTypes = directory;
    return previous;
}

SenderId CurrentSender() {
    SenderId s;
    struct in_addr a;
    // The address in network byte order, read as a number (as inet_addr gives it); a
    // host without an address sends 0.
    if (inet_pton(AF_INET, HostAddress().c_str(), &a) == 1) s.host = a.s_addr;
    s.process = ProcessId();
    s.thread = ThreadId();
    return s;
}

}  // namespace PymCORBA

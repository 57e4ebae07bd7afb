#include "pym/corba/wire_ids.h"

#include <cstddef>
#include <map>
#include <vector>

#include <arpa/inet.h>

#include "pym/core/pym_exception.h"
#include "pym/corba/corba_object.h"
#include "pym/corba/corba_startup.h"
#include "pym/corba/id_map.h"
#include "pym/corba/pymcorba.h"

namespace PymCORBA {
namespace {

using detail::PagedMap;

// Both directions are kept so that every look-up takes constant time (wrapping asks once
// per reference, so a tree would make it grow faster than the model); the pair always
// describes the same one-to-one relation. Nothing walks them in order.
struct WireIdTables {
    PagedMap<std::uint32_t> wireIdOf;  // uniqueId -> wire id
    PagedMap<std::int32_t> objectOf;   // wire id -> uniqueId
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

std::uint32_t Lookup(const PagedMap<std::uint32_t>& m, std::int32_t key) {
    const std::uint32_t* v = m.find(static_cast<std::uint32_t>(key));
    return v ? *v : 0;
}

}  // namespace

std::uint32_t GetWireId(std::int32_t uniqueId) {
    WireIdTables& t = Tables();
    if (const std::uint32_t* known = t.wireIdOf.find(static_cast<std::uint32_t>(uniqueId))) return *known;
    do {
        ++t.nextWireId;
    } while (t.nextWireId == 0 || t.objectOf.contains(t.nextWireId));
    t.wireIdOf.insert(static_cast<std::uint32_t>(uniqueId), t.nextWireId);
    t.objectOf.insert(t.nextWireId, uniqueId);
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
    if (std::uint32_t* known = t.wireIdOf.find(static_cast<std::uint32_t>(uniqueId))) {
        t.objectOf.erase(*known);
        *known = wireId;
    } else {
        t.wireIdOf.insert(static_cast<std::uint32_t>(uniqueId), wireId);
    }
    t.objectOf.insert(wireId, uniqueId);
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

/*
 * Gives each data network a process-wide id and a registry entry for FindDataNetwork, keeps the
 * non-persistent values of a network's objects with their defaults held back until first use, and
 * keeps two process-wide lists: backends, chosen by the extension of a system name, and paradigm
 * descriptors by name. The constructor takes the id and registers the network; the destructor
 * unregisters it and refuses to drop a network whose root is still open.
 */
#include "pym/core/data_network.h"

#include <cstdio>
#include <exception>

namespace {

std::uint32_t& idCounter() {
    static std::uint32_t counter = 0;
    return counter;
}

std::map<std::uint32_t, DataNetwork*>& networkRegistry() {
    static auto* m = new std::map<std::uint32_t, DataNetwork*>;  // outlives networks destroyed at exit
    return *m;
}

BackendEntry*& backendHead() {
    static BackendEntry* head = nullptr;
    return head;
}

// Created on the first registration and deleted again when the last one is removed, so while no
// paradigm is registered FindMetaDiagram finds a null map and returns nullptr.
std::map<std::string, ParadigmDescriptor*>*& metaDiagrams() {
    static std::map<std::string, ParadigmDescriptor*>* m = nullptr;
    return m;
}

// Only ASCII A to Z are folded, whatever the locale, so "MEM" matches "mem" but accented letters
// are compared as they are.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool equalsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

}  // namespace

DataNetwork::DataNetwork(ParadigmDescriptor* d, void* p)
    : root(NULLOBJECT), project(p), staticMember(false), descriptor(d), id(0) {
    // The initialiser runs before the id is taken, so an initialiser that throws uses up no id.
    if (descriptor && descriptor->initialiser) descriptor->initialiser();
    id = idCounter()++;
    // The counter wraps after 2^32 networks; an id still held by a live network then makes this
    // throw, and the id is used up all the same.
    if (!networkRegistry().emplace(id, this).second) throw pym_exception("Can not register data network!");
    staticMember = false;
}

DataNetwork::~DataNetwork() noexcept(false) {
    auto& reg = networkRegistry();
    auto it = reg.find(id);
    // Erased only when the entry is this network's own, so a later network that took the same id
    // keeps its entry.
    if (it != reg.end() && it->second == this) reg.erase(it);
    if (root->uniqueId() != 0) {
        // A root with a non-zero uniqueId means a backend left the model open; throwing while
        // another exception unwinds would end the process, hence the check.
        if (std::uncaught_exceptions() == 0) throw pym_exception("Dirty abort!");
        // Another exception is already leaving: report this one and let that one go on.
        std::fputs("Dirty abort!\n", stderr);
        return;
    }
    root->release();
    root = NULLOBJECT;
    nonPersistentValues.clear();
    deferredDefaults.clear();
}

NonPersistentStore& DataNetwork::NonPersistentValues() {
    // Every owed default is written into the store first, so the returned store holds each
    // object's values, deferred or not.
    deferredDefaults.writeAllInto(nonPersistentValues);
    return nonPersistentValues;
}

NonPersistentValueMap* DataNetwork::NonPersistentValuesFor(std::int32_t objectId, bool create) {
    // writeInto is true when it has just written this object's owed defaults, and the entry now
    // exists.
    if (!deferredDefaults.empty() && deferredDefaults.writeInto(objectId, nonPersistentValues))
        return &nonPersistentValues[objectId];
    auto it = nonPersistentValues.find(objectId);
    if (it != nonPersistentValues.end()) return &it->second;
    return create ? &nonPersistentValues[objectId] : nullptr;
}

bool DataNetwork::CanDeferNonPersistentDefaults(std::int32_t objectId) const {
    // Object ids of zero or below are never deferred; their defaults go straight into the store.
    return objectId > 0 && nonPersistentValues.count(objectId) == 0 && !deferredDefaults.contains(objectId);
}

void DataNetwork::DeferNonPersistentDefaults(std::int32_t objectId, const NonPersistentValueMap& defaults) {
    deferredDefaults.add(objectId, defaults);
}

void DataNetwork::DeferNonPersistentDefaults(std::int32_t objectId, const NonPersistentValueMap& defaults,
                                             std::uint64_t stamp) {
    deferredDefaults.add(objectId, defaults, stamp);
}

void DataNetwork::SetRoot(ObjectImpl* newRoot) {
    ObjectImpl* old = root;
    // A null root becomes NULLOBJECT, so root is never null; the old root is released only after
    // the new one is in place.
    root = newRoot ? newRoot : NULLOBJECT;
    old->release();
}

void DataNetwork::CloseNoUpdate() { throw pym_exception("Unsupported method"); }
void DataNetwork::SaveAs(std::string) { throw pym_exception("Unsupported method"); }
void DataNetwork::CloseAs(std::string) { throw pym_exception("Unsupported method"); }
Object DataNetwork::GetRootObject() { return Object(root->clone()); }
void* DataNetwork::GetProject() { return project; }

void DataNetwork::AttachToStaticProject(void* p) {
    project = p;
    staticMember = true;
}

void DataNetwork::DetachFromProject() {
    if (project != nullptr && staticMember) {
        project = nullptr;
        return;
    }
    // Only a network attached through AttachToStaticProject can be detached; anything else throws
    // a C string, not a pym_exception.
    throw "Datanetwork is either not part of a project or is part of a non-static project!";
}

Object DataNetwork::ObjectById(std::int32_t) { throw pym_exception("This backend does not support ObjectByID!!"); }
bool DataNetwork::IsTypeSafe() { return true; }

DataNetwork* FindDataNetwork(std::uint32_t id) {
    auto& reg = networkRegistry();
    auto it = reg.find(id);
    return it == reg.end() ? nullptr : it->second;
}

void RegisterBackend(const std::string& name, const std::string& extension, BackendFactory factory) {
    auto* e = new BackendEntry{name, extension, factory, nullptr};
    BackendEntry** tail = &backendHead();
    while (*tail) tail = &(*tail)->next;
    *tail = e;
}

void ClearBackends() {
    BackendEntry* e = backendHead();
    backendHead() = nullptr;
    while (e) {
        BackendEntry* next = e->next;
        delete e;
        e = next;
    }
}

std::string BackendNames() {
    if (!backendHead()) return "<none>";
    std::string s;
    // Each name gets a leading space, e.g. " mem xml" for two backends.
    for (BackendEntry* e = backendHead(); e; e = e->next) s += " " + e->name;
    return s;
}

DataNetwork* CreateBackendDataNetwork(std::string systemname, ParadigmDescriptor* descriptor, void* project) {
    const std::size_t p = systemname.rfind('.');
    // The dot must be one of the last four characters; the unsigned wrap for short
    // names is deliberate: a short name with a dot never matches.
    const std::uint32_t limit = static_cast<std::uint32_t>(systemname.size()) - 4u;
    // "model.mem": size 9, limit 5, dot at 5, not below 5, so the key is "mem"; "model.backup":
    // size 12, limit 8, dot at 5 < 8, so nullptr. A name with no dot is its own key.
    if (p != std::string::npos && static_cast<std::uint32_t>(p) < limit) return nullptr;
    const std::string key = (p == std::string::npos) ? systemname : systemname.substr(p + 1);
    for (BackendEntry* e = backendHead(); e; e = e->next)
        if (equalsNoCase(e->extension, key)) return e->factory(descriptor, project);
    return nullptr;
}

bool RegisterMetaDiagram(const std::string& name, ParadigmDescriptor* descriptor) {
    auto*& m = metaDiagrams();
    if (!m) m = new std::map<std::string, ParadigmDescriptor*>;
    // A name already registered keeps its first descriptor, and the call returns false.
    return m->emplace(name, descriptor).second;
}

void UnregisterMetaDiagram(const std::string& name) {
    auto*& m = metaDiagrams();
    if (!m) return;
    m->erase(name);
    if (m->empty()) {
        delete m;
        m = nullptr;
    }
}

ParadigmDescriptor* FindMetaDiagram(const std::string& name) {
    auto* m = metaDiagrams();
    if (!m) return nullptr;
    auto it = m->find(name);
    return it == m->end() ? nullptr : it->second;
}

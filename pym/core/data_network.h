// DataNetwork: the abstract model instance (a root object and its containment tree)
// that every backend implements, plus the process-wide registries of this layer:
// network ids, backends chosen by file extension, and paradigm descriptors.
//
//   DataNetwork* dn = CreateBackendDataNetwork("model.mem", &GLYN::descriptor, nullptr);
//   dn->CreateNew("model.mem", "GLYN", GLYN::RootFolder::metaClass, 0);
//   Object root = dn->GetRootObject();
//   ...                                   // edit through handles
//   dn->CloseWithUpdate();                // writes the file
//   delete dn;                            // may throw "Dirty abort!" if a backend left the root open
//
// Threads: none of this is safe to use from two threads at once, even with one network
// each. The registries below, the counter that numbers networks and the meta objects of a
// paradigm are shared by every network in the process; one thread at a time may make, use,
// save or delete networks (see object.h). The translator's ORB threads only queue the
// notifications they receive; its main thread does all the work with the networks.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "pym/core/non_persistent.h"
#include "pym/core/object.h"

// Static data of each paradigm API: its diagram handle and its initialiser (runs once).
struct ParadigmDescriptor {
    const Object* diagram;
    void (*initialiser)();
};

class DataNetwork {
public:
    explicit DataNetwork(ParadigmDescriptor* descriptor, void* project = nullptr);
    virtual ~DataNetwork() noexcept(false);

    virtual void CreateNew(const std::string& systemname, const std::string& metalocator, const Object& rootClass,
                           int semantics) = 0;
    virtual void OpenExisting(const std::string& systemname, const std::string& metalocator, int semantics) = 0;
    virtual void CloseWithUpdate() = 0;
    virtual void CloseNoUpdate();
    virtual void SaveAs(std::string systemname);
    virtual void CloseAs(std::string systemname);
    virtual void CommitEditSequence() = 0;
    virtual void AbortEditSequence() = 0;
    virtual Object GetRootObject();
    virtual void* GetProject();
    virtual void AttachToStaticProject(void* project);
    virtual void DetachFromProject();
    virtual Object ObjectById(std::int32_t id);
    virtual bool IsTypeSafe();

    ParadigmDescriptor* GetDescriptor() const { return descriptor; }
    std::uint32_t GetId() const { return id; }
    // The whole store, with every owed default written in first (tests and diagnostics read it).
    NonPersistentStore& NonPersistentValues();
    // One object's values, its owed defaults written in first; null when it has none and
    // `create` is false. The non-persistent accessors reach the store only through here.
    NonPersistentValueMap* NonPersistentValuesFor(std::int32_t objectId, bool create);
    // Whether a new object's non-persistent defaults may be kept back: it has neither
    // values nor owed defaults yet.
    bool CanDeferNonPersistentDefaults(std::int32_t objectId) const;
    // Keeps the object's defaults back until something reads or writes its values.
    void DeferNonPersistentDefaults(std::int32_t objectId, const NonPersistentValueMap& defaults);
    // The same, for defaults whose content a stamp names (the same stamp, the same values):
    // objects of one class then join their group without comparing the values again.
    void DeferNonPersistentDefaults(std::int32_t objectId, const NonPersistentValueMap& defaults,
                                    std::uint64_t stamp);
    // For tests and diagnostics: whether the object's defaults are still kept back.
    bool OwesNonPersistentDefaults(std::int32_t objectId) const { return deferredDefaults.contains(objectId); }
    std::size_t DeferredDefaultGroupCount() const { return deferredDefaults.groupCount(); }
    bool IsOpen() const { return root->uniqueId() != 0; }

protected:
    // Installs a new root (takes over the reference); releases the previous one.
    void SetRoot(ObjectImpl* newRoot);
    ObjectImpl* Root() const { return root; }

    ObjectImpl* root;
    void* project;
    bool staticMember;
    ParadigmDescriptor* descriptor;
    std::uint32_t id;

private:
    NonPersistentStore nonPersistentValues;
    DeferredNonPersistentDefaults deferredDefaults;
};

// Backend registry, searched by the extension of a system name.
using BackendFactory = DataNetwork* (*)(ParadigmDescriptor* descriptor, void* project);

struct BackendEntry {
    std::string name;
    std::string extension;
    BackendFactory factory;
    BackendEntry* next;
};

void RegisterBackend(const std::string& name, const std::string& extension, BackendFactory factory);
void ClearBackends();
std::string BackendNames();
// A new, unopened network of the backend whose extension matches, or nullptr.
DataNetwork* CreateBackendDataNetwork(std::string systemname, ParadigmDescriptor* descriptor, void* project);

// Paradigm name to descriptor.
bool RegisterMetaDiagram(const std::string& name, ParadigmDescriptor* descriptor);
void UnregisterMetaDiagram(const std::string& name);
// For tests and diagnostics: the registered descriptor or nullptr.
ParadigmDescriptor* FindMetaDiagram(const std::string& name);

// The non-persistent values of one object in its network's store (an always empty map
// when it has none, or when the object belongs to no network); creates nothing.
const NonPersistentValueMap& NonPersistentValuesOf(ObjectImpl* object);

// The network with a given id, or nullptr (networks leave the registry when destroyed).
DataNetwork* FindDataNetwork(std::uint32_t id);

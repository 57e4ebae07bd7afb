#include "pym/mem/static_data_network.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <new>

#include "pym/core/meta_check.h"
#include "pym/core/unique_id.h"
#include "pym/mem/mem_file.h"
#include "pym/mem/static_object.h"

namespace {

// False while a network writes its file: the writer then resolves meta objects of any backend.
bool idCheck = true;

StaticProjectHook projectHook = nullptr;

// Per network, the failure of the last save of its own file, as the caller was told it; a
// save that succeeds clears it. Destruction saves again and keeps quiet about the same
// failure, which the program has already had. Kept here, not in the class, whose layout
// programs built against the library rely on.
std::map<const StaticDataNetwork*, std::string>& toldFailures() {
    static auto* told = new std::map<const StaticDataNetwork*, std::string>;
    return *told;
}

// Networks still alive when the program ends are destroyed the way their owner would
// have done. Registered when the first network is made, so it runs before the statics
// (paradigm handles) that their objects point to are gone.
void destroyLeftovers() {
    auto& list = StaticNetworkList();
    while (!list.empty()) {
        DataNetwork* dn = list.back();
        try {
            delete dn;
        } catch (const pym_exception& e) {
            std::fprintf(stderr, "%s\n", e.message.c_str());
            list.remove(dn);
        } catch (...) {
            list.remove(dn);
        }
    }
}

const struct Registration {
    Registration() {
        RegisterBackend("MEM", "mem", &StaticDataNetworkFactory);
        std::atexit(&ClearBackends);
    }
} registration;

}  // namespace

DataNetwork* StaticDataNetworkFactory(ParadigmDescriptor* descriptor, void* project) {
    return new (std::nothrow) StaticDataNetwork(descriptor, project);
}

void SetStaticProjectHook(StaticProjectHook hook) { projectHook = hook; }

StaticDataNetwork::StaticDataNetwork(ParadigmDescriptor* d, void* p) : DataNetwork(d, p), metaNetwork(this) {
    static const bool sweepRegistered = (std::atexit(&destroyLeftovers), true);
    (void)sweepRegistered;
    // Names a MEM file can not tell apart, before any object of the paradigm.
    if (descriptor && descriptor->diagram) PymMeta::CheckMetaModel(*descriptor->diagram, PymMeta::kMemFile);
    systemname.clear();
    StaticNetworkList().push_front(this);
    SetRoot(nullptr);
    DataNetwork* meta = nullptr;
    if (descriptor && descriptor->diagram && !descriptor->diagram->isNull())
        meta = descriptor->diagram->impl->getDataNetwork();
    metaNetwork = meta ? meta : this;
}

void StaticDataNetwork::dropModel() {
    StaticObject::Teardown(StaticObject::From(Root()));
    SetRoot(nullptr);
}

StaticDataNetwork::~StaticDataNetwork() noexcept(false) {
    std::exception_ptr failure;
    if (IsOpen()) {
        if (writeOnDestroy) {
            auto it = toldFailures().find(this);
            const std::string told = it == toldFailures().end() ? std::string() : it->second;
            try {
                SaveAs(systemname);
            } catch (const pym_exception& e) {
                if (e.message != told) failure = std::current_exception();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        dropModel();
    }
    toldFailures().erase(this);
    auto& list = StaticNetworkList();
    auto it = std::find(list.begin(), list.end(), static_cast<DataNetwork*>(this));
    bool listed = it != list.end();
    if (listed) list.erase(it);
    if (!failure && !listed) failure = std::make_exception_ptr(pym_exception("Corrupt Static DN map"));
    if (failure) {
        if (std::uncaught_exceptions() == 0) std::rethrow_exception(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const pym_exception& e) {
            std::fprintf(stderr, "%s\n", e.message.c_str());
        } catch (...) {
        }
    }
}

void StaticDataNetwork::CreateNew(const std::string& name, const std::string&, const Object& rootClass, int sem) {
    if (IsOpen()) throw pym_exception("DataNetwork is already open");
    const Object* t = SafeTypeContainer::IsHolder(&rootClass) ? GetSafeType(rootClass) : &rootClass;
    StaticObject* r = new (std::nothrow) StaticObject(t, 1, nullptr, false, true);
    SetRoot(r);
    systemname = name;
    semantics = sem;
    writeOnDestroy = sem != 2;
}

void StaticDataNetwork::OpenExisting(const std::string& name, const std::string&, int sem) {
    if (IsOpen()) throw pym_exception("DataNetwork is already open");
    Object diagram = descriptor && descriptor->diagram ? *descriptor->diagram : Object();
    MemFile::ReadResult read = MemFile::ReadFile(name, diagram, project != nullptr);
    // Only a file without a single record gets here (a record cut short is refused as such).
    if (read.bytes == 0 || !read.root)
        throw pym_exception("Openexisting  failed '" + name +
                            "': at byte 0, expected the first record (the root's), but the file is empty");
    SetRoot(read.root);
    systemname = name;
    semantics = sem;
    writeOnDestroy = sem != 2;
    if (project) {
        std::map<std::int32_t, std::int32_t> newIds;
        for (const auto& [fileId, obj] : read.ids)
            if (!newIds.emplace(static_cast<std::int32_t>(fileId), obj->uniqueId()).second)
                throw pym_exception("Insert failed in new_tr_map!");
        if (projectHook) projectHook(project, systemname, newIds);
    }
}

void StaticDataNetwork::SaveAs(std::string name) {
    StaticObject* r = StaticObject::From(Root());
    if (!r) throw pym_exception("No model is open in this data network!");
    idCheck = false;
    try {
        MemFile::Save(r, metaNetwork, name);
    } catch (const pym_exception& e) {
        idCheck = true;
        if (name == systemname) toldFailures()[this] = e.message;
        throw;
    } catch (...) {
        idCheck = true;
        throw;
    }
    idCheck = true;
    if (name == systemname) toldFailures().erase(this);
}

void StaticDataNetwork::CloseWithUpdate() { SaveAs(systemname); }
// The model stays in memory until destruction, which then drops it unwritten.
void StaticDataNetwork::CloseNoUpdate() { writeOnDestroy = false; }
// Saved elsewhere and closed: destruction leaves the network's own file alone.
void StaticDataNetwork::CloseAs(std::string name) {
    SaveAs(name);
    writeOnDestroy = false;
}
void StaticDataNetwork::CommitEditSequence() { SaveAs(systemname); }
void StaticDataNetwork::AbortEditSequence() {}

Object StaticDataNetwork::ObjectById(std::int32_t id) {
    if (idCheck && !StaticObject::IsLive(id))
        throw pym_exception("Corrupt StaticObject set. Object by pointer is not in set!");
    ObjectImpl* p = PymIds::Lookup(id);
    return p ? Object(p->clone()) : Object();
}

bool StaticDataNetwork::IsTypeSafe() { return false; }

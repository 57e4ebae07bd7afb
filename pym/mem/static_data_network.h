// StaticDataNetwork: the in-memory data network (backend "MEM", extension "mem"). Its
// objects are StaticObjects; it is stored, when asked, as a MEM file. Used through the
// backend registry, the delegating network, and directly by tests and the translator.
#pragma once

#include <cstdint>
#include <string>

#include "pym/core/data_network.h"

class StaticObject;

class StaticDataNetwork : public DataNetwork {
public:
    explicit StaticDataNetwork(ParadigmDescriptor* descriptor, void* project = nullptr);
    ~StaticDataNetwork() noexcept(false) override;

    void CreateNew(const std::string& systemname, const std::string& metalocator, const Object& rootClass,
                   int semantics) override;
    void OpenExisting(const std::string& systemname, const std::string& metalocator, int semantics) override;
    void CloseWithUpdate() override;
    void CloseNoUpdate() override;
    void SaveAs(std::string systemname) override;
    void CloseAs(std::string systemname) override;
    void CommitEditSequence() override;
    void AbortEditSequence() override;
    Object ObjectById(std::int32_t id) override;
    bool IsTypeSafe() override;

    const std::string& SystemName() const { return systemname; }
    int Semantics() const { return semantics; }
    DataNetwork* MetaNetwork() const { return metaNetwork; }

private:
    void dropModel();

    std::string systemname;
    int semantics = 0;
    // Whether destruction writes the model first: unless semantics is 2, until the model is
    // closed without update or under another name (a delegating network deletes this network
    // right after closing it, and neither close may write the network's own file).
    bool writeOnDestroy = false;
    DataNetwork* metaNetwork;
};

// The registry's factory for "MEM".
DataNetwork* StaticDataNetworkFactory(ParadigmDescriptor* descriptor, void* project);

// A network attached to a project reports, after reading its file, which stored id became
// which object's uniqueId. The project pointer is opaque here, so the report goes to a hook
// that whoever owns projects installs; without one it is dropped.
using StaticProjectHook = void (*)(void* project, const std::string& systemname,
                                   const std::map<std::int32_t, std::int32_t>& newIds);
void SetStaticProjectHook(StaticProjectHook hook);

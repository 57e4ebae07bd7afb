// DelegatingDataNetwork: a data network that picks a backend from the system name's
// extension when a model is created or opened, and forwards every operation to it.
// Base of the CORBA data network; not registered as a backend itself.
#pragma once

#include "pym/core/data_network.h"

class DelegatingDataNetwork : public DataNetwork {
public:
    explicit DelegatingDataNetwork(ParadigmDescriptor* descriptor, void* project = nullptr);
    ~DelegatingDataNetwork() noexcept(false) override;

    void CreateNew(const std::string& systemname, const std::string& metalocator, const Object& rootClass,
                   int semantics) override;
    void OpenExisting(const std::string& systemname, const std::string& metalocator, int semantics) override;
    void CloseWithUpdate() override;
    void CloseNoUpdate() override;
    void SaveAs(std::string systemname) override;
    void CloseAs(std::string systemname) override;
    void CommitEditSequence() override;
    void AbortEditSequence() override;
    Object GetRootObject() override;
    void* GetProject() override;
    void AttachToStaticProject(void* project) override;
    void DetachFromProject() override;
    Object ObjectById(std::int32_t id) override;
    bool IsTypeSafe() override;

    // The backend network in use, or nullptr while closed. Not owned by the caller.
    DataNetwork* Inner() const { return inner; }

protected:
    DataNetwork* inner = nullptr;

private:
    DataNetwork& open();
    DataNetwork* choose(const std::string& systemname);
    void closeWith(void (*op)(DataNetwork&, const std::string&), const std::string& name);
};

// A paradigm API built at run time from a paradigm description file: its meta handles,
// either local in-memory meta objects (built through the Uml API) or bound to a
// Backplane's meta-model, plus a wire type directory over local handles and a
// canonical text dump of a model. Used by the wire tests, the test translator and the
// wire benchmark.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "paradigms/description.h"
#include "pym/core/data_network.h"
#include "pym/core/object.h"
#include "pym/corba/wire_ids.h"

namespace wire_test {

class TestParadigm {
public:
    enum class Binding { local, remote };

    // Reads the description; nothing is built until Initialize (the descriptor's
    // initialiser) runs.
    TestParadigm(const std::string& descriptionFile, Binding binding);
    TestParadigm(const TestParadigm&) = delete;
    TestParadigm& operator=(const TestParadigm&) = delete;

    // Builds or binds the handles once.
    void Initialize();

    ParadigmDescriptor* descriptor() { return &descriptor_; }
    const paradigms::Description& description() const { return description_; }
    const Object& diagram() const { return diagram_; }
    const Object& rootClass() const { return cls(description_.root); }
    // The root class handle itself: holds the null object until Initialize.
    const Object& rootClassHandle() const { return rootHandle_; }
    // Handles are stable for the life of the paradigm: in-memory objects keep pointers.
    const Object& cls(const std::string& name) const;
    const Object& attr(const std::string& owner, const std::string& name) const;
    // The child role of the composition parent/child.
    const Object& childRole(const std::string& parent, const std::string& child) const;
    // The association role with that name (the role navigated towards its target).
    const Object& assocRole(const std::string& name) const;

    // A directory that gives every local meta handle a distinct type id (local binding).
    PymCORBA::WireTypeDirectory& wireTypes();

    // The TestParadigm whose descriptor this is.
    static TestParadigm* FromDescriptor(ParadigmDescriptor* d);

private:
    static void RunInitialiser();
    void buildLocal();
    void bindRemote();

    paradigms::Description description_;
    Binding binding_;
    bool initialized_ = false;
    ParadigmDescriptor descriptor_;
    Object diagram_;
    Object rootHandle_;
    std::map<std::string, Object> classes_;
    std::map<std::string, Object> attributes_;    // "Owner.name"
    std::map<std::string, Object> childRoles_;    // "Parent/Child"
    std::map<std::string, Object> parentRoles_;   // "Parent/Child"
    std::map<std::string, Object> assocRoles_;    // role name
    std::vector<Object> others_;                  // associations and compositions
    std::unique_ptr<PymCORBA::WireTypeDirectory> types_;
};

// Text of a model, the same for equal models whatever their uniqueIds and creation
// order: objects in a stable pre-order (children sorted by class and name), with their
// attribute values, archetype and flags, and links by path.
std::string Dump(const Object& root, const std::string& nameAttributeOwner = "Named");

// omniORB copies and marshals CORBA::Any values only once an ORB exists: starts one
// (listening on loopback only) for tests that convert data networks without a Backplane.
void EnsureLocalOrb();

}  // namespace wire_test

// CORBAObject: the read-only proxy of one element of the Backplane's meta-model (a
// diagram, class, attribute, composition, role or association). It is the object
// behind every meta handle of a paradigm bound to the Backplane; the modelling
// library reads it like any Uml meta object, and it refuses every change.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "idl/zarn.h"
#include "pym/core/object.h"

class CORBAObject final : public ObjectImpl {
public:
    // `metaClass` is the process-wide Uml class handle (for example
    // &Uml::Attribute::metaClass); it must outlive the object.
    explicit CORBAObject(const Object* metaClass);
    CORBAObject(const CORBAObject&) = delete;
    CORBAObject& operator=(const CORBAObject&) = delete;

    ObjectImpl* clone() override;
    void release() override;
    DataNetwork* getDataNetwork() override { return nullptr; }
    const Object& type() override { return *metaClass_; }
    std::int32_t uniqueId() const override { return id_; }

    std::string getStringAttr(const Object& attr) override;
    void setStringAttr(const Object& attr, const std::string& value, bool direct) override;
    bool getBooleanAttr(const Object& attr) override;
    void setBooleanAttr(const Object& attr, bool value, bool direct) override;
    std::int64_t getIntegerAttr(const Object& attr) override;
    void setIntegerAttr(const Object& attr, std::int64_t value, bool direct) override;
    double getRealAttr(const Object& attr) override;
    void setRealAttr(const Object& attr, double value, bool direct) override;

    ObjectImpl* getParent(const Object& parentRole) override;
    void setParent(ObjectImpl* parent, const Object& parentRole, bool direct) override;
    void detach() override;
    std::vector<ObjectImpl*> getChildren(const Object& childRole, const Object& kind) override;
    void setChildren(const Object& childRole, const std::vector<ObjectImpl*>& children, bool direct) override;
    ObjectImpl* createChild(const Object& childRole, const Object& kind, ObjectImpl* archetype, bool subtype,
                            bool realArchetype) override;

    bool hasRealArchetype() override;
    bool isSubtype() override;
    bool isInstance() override;

    std::vector<ObjectImpl*> getAssociation(const Object& role, int mode) override;
    void setAssociation(const Object& role, const std::vector<ObjectImpl*>& peers, int mode, bool direct) override;

    std::vector<ObjectImpl*> getDerived() override;
    std::vector<ObjectImpl*> getInstances() override;
    ObjectImpl* getArchetype() override;

    // Binding (done once by the paradigm binding): the remote object (duplicated and
    // owned), its TypeGUID, and where given the name, type name and parent.
    void bind(CORBA::Object_ptr remote, std::int32_t typeGUID);
    void setName(const std::string& name) { name_ = name; }
    void setTypeName(const std::string& typeName) { typeName_ = typeName; }
    // The parent is held by a counted reference.
    void setParentObject(CORBAObject* parent);

    bool isBound() const { return !CORBA::is_nil(remote_.in()); }
    std::int32_t typeGUID() const { return typeGUID_; }
    const std::string& name() const { return name_; }
    const std::string& typeName() const { return typeName_; }
    CORBAObject* parentObject() const { return parent_; }
    CORBA::Object_ptr remote() const { return remote_.in(); }

    // Counts the reads of the remote object since creation (for tests).
    std::int32_t remoteReads() const { return remoteReads_; }

private:
    ~CORBAObject();

    template <class Interface>
    typename Interface::_ptr_type as();
    // The result lives in the cache (or is a shared empty list) until the object goes.
    const std::vector<std::int32_t>& readLinks(const Object& role, bool children, bool& known);

    CORBA::Object_var remote_;
    std::int32_t typeGUID_ = -1;
    std::int32_t refCount_ = 1;
    std::string name_;
    std::string typeName_;
    const Object* metaClass_;
    CORBAObject* parent_ = nullptr;
    std::int32_t id_;
    std::int32_t remoteReads_ = 0;

    // What was read, by the attribute's or role's uniqueId. The meta-model does not
    // change during the life of the process, so nothing here is ever invalidated.
    std::map<std::int32_t, std::string> texts_;
    std::map<std::int32_t, bool> flags_;
    std::map<std::int32_t, std::int64_t> numbers_;
    // (children or association, role id) -> TypeGUIDs in read order; -1 marks an empty read.
    std::map<std::pair<bool, std::int32_t>, std::vector<std::int32_t>> links_;
};

// Wraps a caller's reference to a new CORBAObject (never fails but on allocation).
CORBAObject* AsCORBAObject(ObjectImpl* impl);

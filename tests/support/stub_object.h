// An object implementation that holds nothing: every operation is inert. Tests of the core
// derive from it and override only what they look at (ids, references, text values).
#pragma once

#include <string>
#include <vector>

#include "pym/core/object.h"

// An ObjectImpl whose every override is inert: getters return zero, false, empty strings, empty
// lists or null, and the setters, setParent and detach ignore what they are given. clone hands
// back the object itself and release does nothing, so every clone is the same object and its
// lifetime stays with whoever made it. type returns one function-local static default Object
// shared by all stubs, and getDataNetwork, getParent, getArchetype and createChild return null, so
// a caller walking from a stub reaches nothing. Tests derive from it and override only the members
// they inspect.
class StubObject : public ObjectImpl {
public:
    ObjectImpl* clone() override { return this; }
    void release() override {}
    DataNetwork* getDataNetwork() override { return nullptr; }
    const Object& type() override {
        static Object none;
        return none;
    }
    std::int32_t uniqueId() const override { return 0; }
    std::string getStringAttr(const Object&) override { return {}; }
    void setStringAttr(const Object&, const std::string&, bool) override {}
    bool getBooleanAttr(const Object&) override { return false; }
    void setBooleanAttr(const Object&, bool, bool) override {}
    std::int64_t getIntegerAttr(const Object&) override { return 0; }
    void setIntegerAttr(const Object&, std::int64_t, bool) override {}
    double getRealAttr(const Object&) override { return 0; }
    void setRealAttr(const Object&, double, bool) override {}
    ObjectImpl* getParent(const Object&) override { return nullptr; }
    void setParent(ObjectImpl*, const Object&, bool) override {}
    void detach() override {}
    std::vector<ObjectImpl*> getChildren(const Object&, const Object&) override { return {}; }
    void setChildren(const Object&, const std::vector<ObjectImpl*>&, bool) override {}
    ObjectImpl* createChild(const Object&, const Object&, ObjectImpl*, bool, bool) override { return nullptr; }
    bool hasRealArchetype() override { return false; }
    bool isSubtype() override { return false; }
    bool isInstance() override { return false; }
    std::vector<ObjectImpl*> getAssociation(const Object&, int) override { return {}; }
    void setAssociation(const Object&, const std::vector<ObjectImpl*>&, int, bool) override {}
    std::vector<ObjectImpl*> getDerived() override { return {}; }
    std::vector<ObjectImpl*> getInstances() override { return {}; }
    ObjectImpl* getArchetype() override { return nullptr; }
};

// The object handle `Object`, the abstract object interface `ObjectImpl` that every
// storage backend implements, and the single `NullObject`. Application code and the
// typed paradigm APIs hold `Object`s; backends derive from `ObjectImpl`.
//
//   Object port = ...;                                  // a model object of some paradigm
//   std::string label = port.impl->getStringAttr(GLYN::ZugObject::attr_name);  // through the interface
//   Object parent(port.impl->getParent(NullParentRole)); // results carry the caller's reference
//   std::set<Object> derived = port.derived();          // ordered by uniqueId, signed
//
// Threads: nothing here takes a lock, and handles count their references without atomics.
// One thread at a time per process may use objects and handles, of any network: the
// networks of a paradigm share its meta objects (every `type()` and every meta argument),
// so two threads working in two networks at once still corrupt memory. Hand over with a
// join or a lock; a thread that has used the library must not end while another uses it
// (it releases the meta objects it kept answers about when it ends).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "pym/core/pym_exception.h"

class DataNetwork;
class Object;

// Modes of getAssociation / setAssociation.
constexpr int ASSOCMODE_PEERS = 0;   // the peers through the role
constexpr int TARGETFROMCLASS = 1;   // from a link (association-class object) to its end object
constexpr int ASSOCMODE_LINKS = 2;   // from an end object to its link objects

// Abstract object interface. The order of the virtual operations is part of the
// contract: every implementation keeps it. Meta arguments (attribute, class, role)
// are Uml handles; results marked "caller's reference" carry one reference each.
class ObjectImpl {
public:
    virtual ObjectImpl* clone() = 0;
    virtual void release() = 0;
    virtual DataNetwork* getDataNetwork() = 0;
    virtual const Object& type() = 0;
    virtual std::int32_t uniqueId() const = 0;

    virtual std::string getStringAttr(const Object& attr) = 0;
    virtual void setStringAttr(const Object& attr, const std::string& value, bool direct) = 0;
    virtual bool getBooleanAttr(const Object& attr) = 0;
    virtual void setBooleanAttr(const Object& attr, bool value, bool direct) = 0;
    virtual std::int64_t getIntegerAttr(const Object& attr) = 0;
    virtual void setIntegerAttr(const Object& attr, std::int64_t value, bool direct) = 0;
    virtual double getRealAttr(const Object& attr) = 0;
    virtual void setRealAttr(const Object& attr, double value, bool direct) = 0;

    // Default bodies keep arrays encoded as text in the string attribute.
    virtual std::vector<std::string> getStringAttrArr(const Object& attr);
    virtual void setStringAttrArr(const Object& attr, const std::vector<std::string>& value, bool direct);
    virtual std::vector<bool> getBooleanAttrArr(const Object& attr);
    virtual void setBooleanAttrArr(const Object& attr, const std::vector<bool>& value, bool direct);
    virtual std::vector<std::int64_t> getIntegerAttrArr(const Object& attr);
    virtual void setIntegerAttrArr(const Object& attr, const std::vector<std::int64_t>& value, bool direct);
    virtual std::vector<double> getRealAttrArr(const Object& attr);
    virtual void setRealAttrArr(const Object& attr, const std::vector<double>& value, bool direct);

    // Null role: under any role. Caller's reference.
    virtual ObjectImpl* getParent(const Object& parentRole) = 0;
    virtual void setParent(ObjectImpl* parent, const Object& parentRole, bool direct) = 0;
    virtual void detach() = 0;
    // Null role / null class: any. Caller's references.
    virtual std::vector<ObjectImpl*> getChildren(const Object& childRole, const Object& kind) = 0;
    virtual void setChildren(const Object& childRole, const std::vector<ObjectImpl*>& children, bool direct) = 0;
    virtual ObjectImpl* createChild(const Object& childRole, const Object& kind, ObjectImpl* archetype,
                                    bool subtype, bool realArchetype) = 0;

    virtual bool hasRealArchetype() = 0;
    virtual bool isSubtype() = 0;
    virtual bool isInstance() = 0;

    virtual std::vector<ObjectImpl*> getAssociation(const Object& role, int mode) = 0;
    virtual void setAssociation(const Object& role, const std::vector<ObjectImpl*>& peers, int mode,
                                bool direct) = 0;

    virtual std::vector<ObjectImpl*> getDerived() = 0;
    virtual std::vector<ObjectImpl*> getInstances() = 0;
    virtual ObjectImpl* getArchetype() = 0;
    // True when the object has an archetype, derived objects or instances: what the three
    // calls above tell together, for a caller that needs no more. By default it asks them;
    // a backend that knows it at hand answers without making the lists.
    virtual bool hasArchetypeOrCopies();

    // Non-virtual helpers over the interface (attribute defaults, non-persistent store).
    // Gives a new object without archetype its defaults: with `all` false only the
    // non-persistent attributes, with `all` true every attribute.
    void setDefaultAttributes(bool all);
    void copyNonPersistentFromArchetype();

    std::string getNonPersistentStringAttr(const Object& attr);
    void setNonPersistentStringAttr(const Object& attr, const std::string& value, bool direct);
    std::int64_t getNonPersistentIntegerAttr(const Object& attr);
    void setNonPersistentIntegerAttr(const Object& attr, std::int64_t value, bool direct);
    double getNonPersistentRealAttr(const Object& attr);
    void setNonPersistentRealAttr(const Object& attr, double value, bool direct);
    bool getNonPersistentBooleanAttr(const Object& attr);
    void setNonPersistentBooleanAttr(const Object& attr, bool value, bool direct);
    std::vector<std::string> getNonPersistentStringAttrArr(const Object& attr);
    void setNonPersistentStringAttrArr(const Object& attr, const std::vector<std::string>& value, bool direct);
    std::vector<std::int64_t> getNonPersistentIntegerAttrArr(const Object& attr);
    void setNonPersistentIntegerAttrArr(const Object& attr, const std::vector<std::int64_t>& value, bool direct);
    std::vector<double> getNonPersistentRealAttrArr(const Object& attr);
    void setNonPersistentRealAttrArr(const Object& attr, const std::vector<double>& value, bool direct);
    std::vector<bool> getNonPersistentBooleanAttrArr(const Object& attr);
    void setNonPersistentBooleanAttrArr(const Object& attr, const std::vector<bool>& value, bool direct);

protected:
    ObjectImpl() = default;
    ~ObjectImpl() = default;  // implementations free themselves in release()
};

// The absence of an object: every operation but clone, release and uniqueId throws
// pym_exception "Object handle is null".
class NullObject final : public ObjectImpl {
public:
    ObjectImpl* clone() override { return this; }
    void release() override {}
    DataNetwork* getDataNetwork() override;
    const Object& type() override;
    std::int32_t uniqueId() const override { return 0; }

    std::string getStringAttr(const Object&) override;
    void setStringAttr(const Object&, const std::string&, bool) override;
    bool getBooleanAttr(const Object&) override;
    void setBooleanAttr(const Object&, bool, bool) override;
    std::int64_t getIntegerAttr(const Object&) override;
    void setIntegerAttr(const Object&, std::int64_t, bool) override;
    double getRealAttr(const Object&) override;
    void setRealAttr(const Object&, double, bool) override;
    std::vector<std::string> getStringAttrArr(const Object&) override;
    void setStringAttrArr(const Object&, const std::vector<std::string>&, bool) override;
    std::vector<bool> getBooleanAttrArr(const Object&) override;
    void setBooleanAttrArr(const Object&, const std::vector<bool>&, bool) override;
    std::vector<std::int64_t> getIntegerAttrArr(const Object&) override;
    void setIntegerAttrArr(const Object&, const std::vector<std::int64_t>&, bool) override;
    std::vector<double> getRealAttrArr(const Object&) override;
    void setRealAttrArr(const Object&, const std::vector<double>&, bool) override;
    ObjectImpl* getParent(const Object&) override;
    void setParent(ObjectImpl*, const Object&, bool) override;
    void detach() override;
    std::vector<ObjectImpl*> getChildren(const Object&, const Object&) override;
    void setChildren(const Object&, const std::vector<ObjectImpl*>&, bool) override;
    ObjectImpl* createChild(const Object&, const Object&, ObjectImpl*, bool, bool) override;
    bool hasRealArchetype() override;
    bool isSubtype() override;
    bool isInstance() override;
    std::vector<ObjectImpl*> getAssociation(const Object&, int) override;
    void setAssociation(const Object&, const std::vector<ObjectImpl*>&, int, bool) override;
    std::vector<ObjectImpl*> getDerived() override;
    std::vector<ObjectImpl*> getInstances() override;
    ObjectImpl* getArchetype() override;
};

// The one null object and a constant pointer to it.
extern NullObject nullObject;
extern ObjectImpl* const NULLOBJECT;

// True for a null pointer and for the null object.
inline bool IsNullImpl(const ObjectImpl* p) { return p == nullptr || p->uniqueId() == 0; }

// Value handle owning one counted reference to an implementation (never a null pointer).
class Object {
public:
    Object() noexcept : impl(&nullObject) {}
    // Takes over the reference that p carries.
    explicit Object(ObjectImpl* p) noexcept : impl(p ? p : &nullObject) {}
    Object(const Object& o) : impl(o.impl->clone()) {}
    Object(Object&& o) noexcept : impl(o.impl) { o.impl = &nullObject; }
    Object& operator=(const Object& o) {
        ObjectImpl* p = o.impl->clone();
        impl->release();
        impl = p;
        return *this;
    }
    Object& operator=(Object&& o) noexcept {
        if (this != &o) {
            ObjectImpl* old = impl;
            impl = o.impl;
            o.impl = &nullObject;
            old->release();
        }
        return *this;
    }
    ~Object() { impl->release(); }

    ObjectImpl* operator->() const noexcept { return impl; }
    std::int32_t uniqueId() const { return impl->uniqueId(); }
    bool isNull() const { return impl->uniqueId() == 0; }
    explicit operator bool() const { return !isNull(); }

    // A new reference to the implementation, for ObjectImpl calls that keep it.
    ObjectImpl* cloneImpl() const { return impl->clone(); }

    Object archetype() const { return Object(impl->getArchetype()); }
    std::set<Object> derived() const;
    std::set<Object> instances() const;
    bool hasRealArchetype() const { return impl->hasRealArchetype(); }

    // Navigation over containment, links and archetypes; nothing is cached.
    Object parent() const;                                   // under any role
    std::set<Object> childObjects() const;                          // every child, every role
    std::set<Object> peerSet(const Object& role, int mode) const;   // getAssociation(role, mode)
    Object peerByRoleName(const std::string& name) const;    // first peer through a role of that name
    // This object when primary (created directly, not as part of an archetype copy),
    // else its nearest primary ancestor; the null object when there is none.
    Object primaryDerived() const;
    // On an archetype: its instance (derived object) that is `o` or one of o's ancestors.
    Object instanceEnclosing(const Object& o, bool onlyPrimary) const;
    Object derivedEnclosing(const Object& o, bool onlyPrimary) const;
    // On an archetype: an instance (derived object) of it strictly below `o`.
    Object findInstanceBelow(const Object& o) const;
    Object findDerivedBelow(const Object& o) const;
    // On an archetype: its instance (derived object) that corresponds to `o`.
    Object instanceCounterpart(const Object& o) const;
    Object derivedCounterpart(const Object& o) const;

    friend bool operator==(const Object& a, const Object& b) { return a.uniqueId() == b.uniqueId(); }
    friend bool operator!=(const Object& a, const Object& b) { return a.uniqueId() != b.uniqueId(); }
    friend bool operator<(const Object& a, const Object& b) { return a.uniqueId() < b.uniqueId(); }

    ObjectImpl* impl;
};

using ObjectSet = std::set<Object>;

// Wraps a vector of caller's references into a set of handles; every reference of
// the vector is taken over (duplicates are released), even when inserting throws.
ObjectSet MakeObjectSet(const std::vector<ObjectImpl*>& impls);

// Wraps a vector of caller's references into handles in vector order.
std::vector<Object> MakeObjectVector(const std::vector<ObjectImpl*>& impls);

// The static null exception: "Object handle is null".
const pym_exception& NullObjectException();

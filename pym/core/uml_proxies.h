// The pattern every paradigm API is built on (the Uml API and the generated GLYN and
// VANTOR APIs alike): typed handles with a checked Cast, object creation, and the small
// proxies that attribute and role accessors return. Proxies write with direct = true.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "pym/core/array_attributes.h"
#include "pym/core/object.h"
#include "pym/core/pym_exception.h"

// Marks the one unchecked way of building a typed handle: it takes over a reference
// whose class the caller already knows (proxies and creation functions use it).
struct AdoptRef {};

// The cast behind every X::Cast: a new reference to the object, or "Invalid cast" (followed
// by the object's class and the one asked for) when its class is neither `cls` nor derived
// from it. The null object passes unchecked.
ObjectImpl* CheckedCast(const Object& object, const Object& cls);

// The common body of the generated Create functions; a new reference (the parent's
// createChild result). `archetype` may be null or the null object.
ObjectImpl* CreateObject(const Object& cls, const Object& parent, const Object& childRole, ObjectImpl* archetype,
                         bool subtype);

// The body of the generated Derive and Instantiate: CreateObject with an archetype that
// must be there. Without this check the null object would silently give a plain new
// object, which is never what a caller asking for a copy of an archetype means.
inline ObjectImpl* CreateFromArchetype(const Object& cls, const Object& parent, const Object& childRole,
                                       const Object& archetype, bool subtype) {
    if (archetype.isNull())
        throw pym_exception(subtype ? "Derive: the archetype is the null object"
                                    : "Instantiate: the archetype is the null object");
    return ::CreateObject(cls, parent, childRole, archetype.impl, subtype);
}

// The root of the typed handle classes: an Object that can adopt a reference.
class TypedObject : public Object {
public:
    TypedObject() = default;
    TypedObject(AdoptRef, ObjectImpl* p) noexcept : Object(p) {}
};

// Declares the members every typed handle class X (derived from B) has; X itself
// declares `static X metaClass`. The bodies need the class complete: PYM_TYPED_HANDLE_BODY
// after all classes of the API.
#define PYM_TYPED_HANDLE(X, B)                                          \
public:                                                                 \
    X() = default;                                                      \
    X(AdoptRef a, ObjectImpl* p) noexcept : B(a, p) {}                  \
    static X Cast(const Object& o);

#define PYM_TYPED_HANDLE_BODY(X) \
    inline X X::Cast(const Object& o) { return X(AdoptRef{}, ::CheckedCast(o, X::metaClass)); }

// Declares X::Create for a class that can be instantiated: a new child of `parent` under
// the child role (without one, the backend chooses the composition).
#define PYM_CREATABLE(X)                                               \
    static X Create(const Object& parent, const Object& childRole);    \
    static X Create(const Object& parent);

#define PYM_CREATABLE_BODY(X)                                                                  \
    inline X X::Create(const Object& parent, const Object& childRole) {                        \
        return X(AdoptRef{}, ::CreateObject(X::metaClass, parent, childRole, nullptr, false)); \
    }                                                                                          \
    inline X X::Create(const Object& parent) { return Create(parent, Object()); }

namespace PymProxy {

// Wraps a vector of caller's references, keeping the first and releasing the rest.
Object FirstOf(const std::vector<ObjectImpl*>& impls);

// impl->setAssociation(role, {peer}, mode, true), or with an empty list when `peer` is the
// null object. The one-element list is the thread's spare one: a role end is set once per
// object made in a translation, and a list of its own each time was an allocation each.
void SetOnePeer(ObjectImpl* impl, const Object& role, const Object& peer, int mode);

}  // namespace PymProxy

class StringAttrProxy {
public:
    StringAttrProxy(ObjectImpl* impl, const Object& attr) : impl_(impl), attr_(attr) {}
    operator std::string() const { return impl_->getStringAttr(attr_); }
    std::string get() const { return impl_->getStringAttr(attr_); }
    const std::string& operator=(const std::string& v) const {
        impl_->setStringAttr(attr_, v, true);
        return v;
    }
    std::string operator=(const char* v) const { return operator=(std::string(v)); }
    bool operator==(const std::string& v) const { return get() == v; }

private:
    ObjectImpl* impl_;
    const Object& attr_;
};

class BooleanAttrProxy {
public:
    BooleanAttrProxy(ObjectImpl* impl, const Object& attr) : impl_(impl), attr_(attr) {}
    operator bool() const { return impl_->getBooleanAttr(attr_); }
    bool get() const { return impl_->getBooleanAttr(attr_); }
    bool operator=(bool v) const {
        impl_->setBooleanAttr(attr_, v, true);
        return v;
    }

private:
    ObjectImpl* impl_;
    const Object& attr_;
};

class IntegerAttrProxy {
public:
    IntegerAttrProxy(ObjectImpl* impl, const Object& attr) : impl_(impl), attr_(attr) {}
    operator std::int64_t() const { return impl_->getIntegerAttr(attr_); }
    std::int64_t get() const { return impl_->getIntegerAttr(attr_); }
    std::int64_t operator=(std::int64_t v) const {
        impl_->setIntegerAttr(attr_, v, true);
        return v;
    }

private:
    ObjectImpl* impl_;
    const Object& attr_;
};

class RealAttrProxy {
public:
    RealAttrProxy(ObjectImpl* impl, const Object& attr) : impl_(impl), attr_(attr) {}
    operator double() const { return impl_->getRealAttr(attr_); }
    double get() const { return impl_->getRealAttr(attr_); }
    double operator=(double v) const {
        impl_->setRealAttr(attr_, v, true);
        return v;
    }

private:
    ObjectImpl* impl_;
    const Object& attr_;
};

// One position of a string array. It works on its own copy of the whole list, taken
// when it was made; assignments build on that copy and write all of it back.
class ArrayItemProxy {
public:
    ArrayItemProxy(const Object& attr, std::vector<std::string> items, ObjectImpl* impl, std::size_t pos)
        : attr_(attr), items_(std::move(items)), impl_(impl), pos_(pos) {}
    ArrayItemProxy(const ArrayItemProxy&) = default;

    virtual void commit() = 0;
    virtual ArrayItemProxy& operator=(const std::string& v);
    virtual bool operator==(const ArrayItemProxy& other) const;
    virtual bool operator!=(const ArrayItemProxy& other) const { return !operator==(other); }
    virtual ArrayItemProxy& operator++() {
        ++pos_;
        return *this;
    }
    virtual ~ArrayItemProxy() = default;

    operator std::string() const { return pos_ < items_.size() ? items_[pos_] : std::string(); }
    std::string get() const { return *this; }
    std::size_t position() const { return pos_; }

protected:
    const Object& attr_;
    std::vector<std::string> items_;
    ObjectImpl* impl_;
    std::size_t pos_;
};

class StringArrItemProxy : public ArrayItemProxy {
public:
    using ArrayItemProxy::ArrayItemProxy;
    StringArrItemProxy(const StringArrItemProxy&) = default;
    void commit() override;
    StringArrItemProxy& operator=(const std::string& v) override {
        ArrayItemProxy::operator=(v);
        return *this;
    }
    virtual StringArrItemProxy& assign(const char* v) { return operator=(std::string(v)); }
    StringArrItemProxy& operator=(const char* v) { return assign(v); }
};

class StringArrAttrProxy {
public:
    StringArrAttrProxy(ObjectImpl* impl, const Object& attr) : impl_(impl), attr_(attr) {}
    operator std::vector<std::string>() const { return impl_->getStringAttrArr(attr_); }
    std::vector<std::string> get() const { return impl_->getStringAttrArr(attr_); }
    // Ordered attributes hold a sorted set: the list is normalised before it is stored.
    const std::vector<std::string>& operator=(const std::vector<std::string>& v) const;
    StringArrItemProxy operator[](std::size_t pos) const;

private:
    ObjectImpl* impl_;
    const Object& attr_;
};

// An Integer, Real or Boolean array (T: std::int64_t, double or bool), read and assigned
// as a whole list. As for strings, an ordered attribute holds a sorted set, so the list is
// normalised before it is stored; reading gives what the backend holds.
template <class T>
class ValueArrAttrProxy {
public:
    ValueArrAttrProxy(ObjectImpl* impl, const Object& attr) : impl_(impl), attr_(attr) {}
    operator std::vector<T>() const { return get(); }
    std::vector<T> get() const {
        if constexpr (std::is_same_v<T, bool>) return impl_->getBooleanAttrArr(attr_);
        else if constexpr (std::is_same_v<T, double>) return impl_->getRealAttrArr(attr_);
        else return impl_->getIntegerAttrArr(attr_);
    }
    const std::vector<T>& operator=(const std::vector<T>& v) const {
        if constexpr (std::is_same_v<T, bool>)
            impl_->setBooleanAttrArr(attr_, IsOrdered(attr_) ? NormalizeBooleanArray(v) : v, true);
        else if constexpr (std::is_same_v<T, double>)
            impl_->setRealAttrArr(attr_, IsOrdered(attr_) ? NormalizeRealArray(v) : v, true);
        else
            impl_->setIntegerAttrArr(attr_, IsOrdered(attr_) ? NormalizeIntegerArray(v) : v, true);
        return v;
    }

private:
    static_assert(std::is_same_v<T, std::int64_t> || std::is_same_v<T, double> || std::is_same_v<T, bool>);
    ObjectImpl* impl_;
    const Object& attr_;
};

using IntegerArrAttrProxy = ValueArrAttrProxy<std::int64_t>;
using RealArrAttrProxy = ValueArrAttrProxy<double>;
using BooleanArrAttrProxy = ValueArrAttrProxy<bool>;

template <class T>
class ParentProxy {
public:
    ParentProxy(ObjectImpl* impl, const Object& role) : impl_(impl), role_(role) {}
    operator T() const { return get(); }
    T get() const { return T::Cast(Object(impl_->getParent(role_))); }

private:
    ObjectImpl* impl_;
    const Object& role_;
};

template <class T>
class ChildProxy {
public:
    ChildProxy(ObjectImpl* impl, const Object& role, const Object& kind = T::metaClass)
        : impl_(impl), role_(role), kind_(kind) {}
    operator T() const { return get(); }
    T get() const { return T(AdoptRef{}, PymProxy::FirstOf(impl_->getChildren(role_, kind_)).cloneImpl()); }

private:
    ObjectImpl* impl_;
    const Object& role_;
    const Object& kind_;
};

template <class T>
std::set<T> MakeTypedSet(const std::vector<ObjectImpl*>& impls) {
    std::vector<Object> held = MakeObjectVector(impls);
    std::set<T> result;
    for (const Object& o : held) result.insert(T(AdoptRef{}, o.cloneImpl()));
    return result;
}

template <class T>
class ChildrenProxy {
public:
    // `kind` narrows the children to one class (and, as the backend decides, its subclasses).
    ChildrenProxy(ObjectImpl* impl, const Object& role, const Object& kind = T::metaClass)
        : impl_(impl), role_(role), kind_(kind) {}
    operator std::set<T>() const { return get(); }
    std::set<T> get() const { return MakeTypedSet<T>(impl_->getChildren(role_, kind_)); }

private:
    ObjectImpl* impl_;
    const Object& role_;
    const Object& kind_;
};

template <class T>
class AssocEndProxy {
public:
    AssocEndProxy(ObjectImpl* impl, const Object& role, int mode = ASSOCMODE_PEERS)
        : impl_(impl), role_(role), mode_(mode) {}
    operator T() const { return get(); }
    T get() const { return T(AdoptRef{}, PymProxy::FirstOf(impl_->getAssociation(role_, mode_)).cloneImpl()); }
    const T& operator=(const T& peer) const {
        PymProxy::SetOnePeer(impl_, role_, peer, mode_);
        return peer;
    }

private:
    ObjectImpl* impl_;
    const Object& role_;
    int mode_;
};

template <class T>
class AssocSetProxy {
public:
    AssocSetProxy(ObjectImpl* impl, const Object& role, int mode = ASSOCMODE_PEERS)
        : impl_(impl), role_(role), mode_(mode) {}
    operator std::set<T>() const { return get(); }
    std::set<T> get() const { return MakeTypedSet<T>(impl_->getAssociation(role_, mode_)); }
    // Adds one peer and writes the whole set back; yields the new set.
    std::set<T> operator+=(const T& peer) const {
        std::set<T> s = get();
        s.insert(peer);
        return operator=(s);
    }
    const std::set<T>& operator=(const std::set<T>& peers) const {
        std::vector<ObjectImpl*> list;
        list.reserve(peers.size());
        for (const T& p : peers) list.push_back(p.impl);
        impl_->setAssociation(role_, list, mode_, true);
        return peers;
    }

private:
    ObjectImpl* impl_;
    const Object& role_;
    int mode_;
};

/*
 * Defines the one null object, whose operations defined here all throw a copy of one shared
 * exception. Also defines the helpers that wrap vectors of caller's references into handles.
 * MakeObjectSet builds on MakeObjectVector so that each reference is owned by a handle before any
 * set insertion can throw. Object::derived, Object::instances and the default hasArchetypeOrCopies
 * pass backend lists through these helpers.
 */
#include "pym/core/object.h"

NullObject nullObject;
ObjectImpl* const NULLOBJECT = &nullObject;

// Built once on first call; every caller gets the same object.
const pym_exception& NullObjectException() {
    static const pym_exception e("Object handle is null");
    return e;
}

namespace {
// Built during static initialisation, before any handle is used.
[[maybe_unused]] const pym_exception& nullExceptionAtStart = NullObjectException();

// [[noreturn]] lets the non-void NullObject bodies below end without a return statement.
[[noreturn]] void throwNull() { throw pym_exception(NullObjectException()); }
}  // namespace

DataNetwork* NullObject::getDataNetwork() { throwNull(); }
const Object& NullObject::type() { throwNull(); }
std::string NullObject::getStringAttr(const Object&) { throwNull(); }
void NullObject::setStringAttr(const Object&, const std::string&, bool) { throwNull(); }
bool NullObject::getBooleanAttr(const Object&) { throwNull(); }
void NullObject::setBooleanAttr(const Object&, bool, bool) { throwNull(); }
std::int64_t NullObject::getIntegerAttr(const Object&) { throwNull(); }
void NullObject::setIntegerAttr(const Object&, std::int64_t, bool) { throwNull(); }
double NullObject::getRealAttr(const Object&) { throwNull(); }
void NullObject::setRealAttr(const Object&, double, bool) { throwNull(); }
std::vector<std::string> NullObject::getStringAttrArr(const Object&) { throwNull(); }
void NullObject::setStringAttrArr(const Object&, const std::vector<std::string>&, bool) { throwNull(); }
std::vector<bool> NullObject::getBooleanAttrArr(const Object&) { throwNull(); }
void NullObject::setBooleanAttrArr(const Object&, const std::vector<bool>&, bool) { throwNull(); }
std::vector<std::int64_t> NullObject::getIntegerAttrArr(const Object&) { throwNull(); }
void NullObject::setIntegerAttrArr(const Object&, const std::vector<std::int64_t>&, bool) { throwNull(); }
std::vector<double> NullObject::getRealAttrArr(const Object&) { throwNull(); }
void NullObject::setRealAttrArr(const Object&, const std::vector<double>&, bool) { throwNull(); }
ObjectImpl* NullObject::getParent(const Object&) { throwNull(); }
void NullObject::setParent(ObjectImpl*, const Object&, bool) { throwNull(); }
void NullObject::detach() { throwNull(); }
std::vector<ObjectImpl*> NullObject::getChildren(const Object&, const Object&) { throwNull(); }
void NullObject::setChildren(const Object&, const std::vector<ObjectImpl*>&, bool) { throwNull(); }
ObjectImpl* NullObject::createChild(const Object&, const Object&, ObjectImpl*, bool, bool) { throwNull(); }
bool NullObject::hasRealArchetype() { throwNull(); }
bool NullObject::isSubtype() { throwNull(); }
bool NullObject::isInstance() { throwNull(); }
std::vector<ObjectImpl*> NullObject::getAssociation(const Object&, int) { throwNull(); }
void NullObject::setAssociation(const Object&, const std::vector<ObjectImpl*>&, int, bool) { throwNull(); }
std::vector<ObjectImpl*> NullObject::getDerived() { throwNull(); }
std::vector<ObjectImpl*> NullObject::getInstances() { throwNull(); }
ObjectImpl* NullObject::getArchetype() { throwNull(); }

ObjectSet MakeObjectSet(const std::vector<ObjectImpl*>& impls) {
    // Wrap everything first so that no reference leaks if an insertion throws.
    std::vector<Object> held = MakeObjectVector(impls);
    ObjectSet result;
    // Each insert copies a handle, taking a new reference; held releases the originals on return.
    // A duplicate id therefore leaves one handle in the set, and its extra reference is given
    // back.
    for (const Object& o : held) result.insert(o);
    return result;
}

std::vector<Object> MakeObjectVector(const std::vector<ObjectImpl*>& impls) {
    std::vector<Object> held;
    // After the reserve, emplace_back cannot reallocate and the handle constructor is noexcept, so
    // the loop takes over every reference without throwing.
    held.reserve(impls.size());  // may throw before anything is taken over
    for (ObjectImpl* p : impls) held.emplace_back(p);
    return held;
}

std::set<Object> Object::derived() const { return MakeObjectSet(impl->getDerived()); }
std::set<Object> Object::instances() const { return MakeObjectSet(impl->getInstances()); }

bool ObjectImpl::hasArchetypeOrCopies() {
    // The archetype is wrapped so that its reference is released at the end of the statement; id 0
    // means the null object, that is, no archetype.
    if (Object(getArchetype()).uniqueId() != 0) return true;
    // Both lists are wrapped only to release their references; the || skips getInstances when
    // derived objects already exist.
    return !MakeObjectVector(getDerived()).empty() || !MakeObjectVector(getInstances()).empty();
}

/*
 * Implements the read side of one remote meta object. Each attribute or link read first looks in a
 * per-object cache keyed by the attribute's or role's uniqueId. On a miss it picks the remote
 * interface by comparing that uniqueId with the Uml meta handles, narrows the bound reference to
 * that interface, reads the value and caches it. Link reads yield TypeGUIDs, which MetaObjectsOf
 * turns into counted references to other CORBAObjects found through PymCORBA. Every change is
 * refused with a pymcorba_exception, and the object must be bound before any remote read.
 */
#include "pym/corba/corba_object.h"

#include "pym/core/uml.h"
#include "pym/core/unique_id.h"
#include "pym/corba/guard.h"
#include "pym/corba/pymcorba.h"

namespace {

// One guard table per read function; the only difference between them is the fatal message, which
// names the function.
GuardTable ReadGuard(const char* fatal) { return GuardTable{{}, kCaughtCorbaException, fatal}; }

const GuardTable kStringGuard = ReadGuard("Fatal exception in the getStringAttr function.");
const GuardTable kBooleanGuard = ReadGuard("Fatal exception in the getBooleanAttr function.");
const GuardTable kIntegerGuard = ReadGuard("Fatal exception in the getIntegerAttr function.");
const GuardTable kChildrenGuard = ReadGuard("Fatal exception in the getChildren function.");
const GuardTable kAssociationGuard = ReadGuard("Fatal exception in the getAssociation function.");

// Marked [[noreturn]] so the value-returning stubs below can end with this call alone. Example:
// NotImplemented("setRealAttr", 24) throws "CORBAObject's setRealAttr method not implemented" with
// code 24.
[[noreturn]] void NotImplemented(const char* what, std::int32_t code) {
    throw pymcorba_exception(std::string("CORBAObject's ") + what + " method not implemented", code);
}

// Handles are matched by uniqueId, not by address; readLinks treats a role whose uniqueId is 0 as
// the null role.
bool Is(const Object& handle, const Object& uml) { return handle.uniqueId() == uml.uniqueId(); }

// The String_var takes ownership of the string the remote call returned, so it is freed on return;
// a null result reads as "".
std::string Take(char* text) {
    CORBA::String_var owned(text);
    return owned.in() ? std::string(owned.in()) : std::string();
}

}  // namespace

// Starts with one reference, held by the creator; the id is allocated for this object and handed
// back in the destructor.
CORBAObject::CORBAObject(const Object* metaClass) : metaClass_(metaClass), id_(PymIds::Allocate(this)) {}

// Drops this object from PymCORBA's meta-object records first, then its counted reference to the
// parent, then its id.
CORBAObject::~CORBAObject() {
    PymCORBA::ForgetMetaObject(this);
    if (parent_) parent_->release();
    PymIds::Release(id_);
}

// A plain dynamic_cast: nullptr for any ObjectImpl that is not a CORBAObject; no reference is
// taken.
CORBAObject* AsCORBAObject(ObjectImpl* impl) { return dynamic_cast<CORBAObject*>(impl); }

namespace {
// A remote meta object keeps every value it has read and refuses every change, so no value
// it has given ever changes: what is kept of the meta-model over it stays current, and the
// defaults of new objects need not be read anew for each of them. A read that failed is not
// kept; the compiled meta-model reads such an attribute again.
bool WatchRemoteMetaValues(ObjectImpl* p) { return AsCORBAObject(p) != nullptr; }
// Registers the watch during static initialisation; the comma expression only gives the
// registration a constant to initialise.
const bool remoteMetaValuesWatched = (Uml::SetMetaValueWatch(&WatchRemoteMetaValues), true);
}  // namespace

// Shares this object rather than copying it; each clone must be matched by one release.
ObjectImpl* CORBAObject::clone() {
    ++refCount_;
    return this;
}

// The destructor is private, so release is the only way an object ends; the last release deletes
// it.
void CORBAObject::release() {
    if (--refCount_ == 0) delete this;
}

// Duplicating gives this object its own reference, which remote_ drops on rebinding or
// destruction. The value caches are not cleared here.
void CORBAObject::bind(CORBA::Object_ptr remote, std::int32_t typeGUID) {
    remote_ = CORBA::Object::_duplicate(remote);
    typeGUID_ = typeGUID;
    Uml::NoteMetaModelChange();  // what the meta-model answered before the binding is void
}

// The new parent is counted before the old one is released, so setting the same parent again
// cannot drop its count to zero and delete it in between.
void CORBAObject::setParentObject(CORBAObject* parent) {
    if (parent) parent->clone();
    if (parent_) parent_->release();
    parent_ = parent;
    Uml::NoteMetaModelChange();
}

// Each call counts as one remote read in remoteReads(). _unchecked_narrow does no remote type
// check, so the caller's row must pick the interface the bound object really has; the returned
// reference is owned by the caller's _var.
template <class Interface>
typename Interface::_ptr_type CORBAObject::as() {
    // Reading an object that was never bound is a caller's fault; fail as the ORB does.
    if (CORBA::is_nil(remote_.in())) throw CORBA::OBJECT_NOT_EXIST();
    ++remoteReads_;
    return Interface::_unchecked_narrow(remote_.in());
}

std::string CORBAObject::getStringAttr(const Object& attr) {
    return Guarded(kStringGuard, [&]() -> std::string {
        // A cache hit answers without any remote call.
        auto hit = texts_.find(attr.uniqueId());
        if (hit != texts_.end()) return hit->second;
        std::string value;
        if (Is(attr, Uml::Diagram::attr_name)) {
            ZARN::Diagram_var r = as<ZARN::Diagram>();
            value = Take(r->name());
        } else if (Is(attr, Uml::Composition::attr_name)) {
            ZARN::Composition_var r = as<ZARN::Composition>();
            value = Take(r->name());
        } else if (Is(attr, Uml::GenericRole::attr_name)) {
            ZARN::GenericRole_var r = as<ZARN::GenericRole>();
            value = Take(r->name());
        } else if (Is(attr, Uml::Association::attr_name)) {
            ZARN::Association_var r = as<ZARN::Association>();
            value = Take(r->name());
        } else if (Is(attr, Uml::Attribute::attr_name)) {
            ZARN::Attrib_var r = as<ZARN::Attrib>();
            value = Take(r->name());
        } else if (Is(attr, Uml::Attribute::attr_type)) {
            ZARN::Attrib_var r = as<ZARN::Attrib>();
            value = Take(r->typeName());
        } else if (Is(attr, Uml::Attribute::attr_visibility)) {
            ZARN::Attrib_var r = as<ZARN::Attrib>();
            value = Take(r->visibility());
        } else if (Is(attr, Uml::Attribute::attr_defvalue)) {
            ZARN::Attrib_var r = as<ZARN::Attrib>();
            // The default value is a string sequence joined with ';': ["0", nil, "1"] gives
            // "0;;1", and an empty sequence gives "".
            ZARN::string_S_var items = r->defvalue();
            for (CORBA::ULong i = 0; i < items->length(); ++i) {
                if (i > 0) value += ";";
                value += items[i].in() ? items[i].in() : "";
            }
        } else if (Is(attr, Uml::Class::attr_name)) {
            ZARN::Class_var r = as<ZARN::Class>();
            value = Take(r->name());
        } else if (Is(attr, Uml::Class::attr_stereotype)) {
            ZARN::Class_var r = as<ZARN::Class>();
            value = Take(r->stereotypeName());
        } else {
            // An attribute with no row gets "" and is not cached; it never reaches the remote.
            return std::string();
        }
        texts_[attr.uniqueId()] = value;
        return value;
    });
}

bool CORBAObject::getBooleanAttr(const Object& attr) {
    return Guarded(kBooleanGuard, [&]() -> bool {
        auto hit = flags_.find(attr.uniqueId());
        if (hit != flags_.end()) return hit->second;
        bool value = false;
        if (Is(attr, Uml::Association::attr_nonpersistent)) {
            ZARN::Association_var r = as<ZARN::Association>();
            value = r->nonpersistent();
        } else if (Is(attr, Uml::Attribute::attr_nonpersistent)) {
            ZARN::Attrib_var r = as<ZARN::Attrib>();
            value = r->nonpersistent();
        } else if (Is(attr, Uml::Attribute::attr_ordered)) {
            ZARN::Attrib_var r = as<ZARN::Attrib>();
            value = r->ordered();
        } else if (Is(attr, Uml::Attribute::attr_registry)) {
            ZARN::Attrib_var r = as<ZARN::Attrib>();
            value = r->registry();
        } else if (Is(attr, Uml::Class::attr_isAbstract)) {
            ZARN::Class_var r = as<ZARN::Class>();
            value = r->isAbstract();
        } else if (Is(attr, Uml::GenericRole::attr_isNavigable) &&
                   (Is(*metaClass_, Uml::CompositionParentRole::metaClass) ||
                    Is(*metaClass_, Uml::CompositionChildRole::metaClass) ||
                    Is(*metaClass_, Uml::AssociationRole::metaClass))) {
            ZARN::GenericRole_var r = as<ZARN::GenericRole>();
            value = r->isNavigable();
        } else {
            // Also reached for isNavigable when this object's meta class is not one of the three
            // role classes: false, with no remote read and nothing cached.
            return false;
        }
        flags_[attr.uniqueId()] = value;
        return value;
    });
}

std::int64_t CORBAObject::getIntegerAttr(const Object& attr) {
    return Guarded(kIntegerGuard, [&]() -> std::int64_t {
        auto hit = numbers_.find(attr.uniqueId());
        if (hit != numbers_.end()) return hit->second;
        // The remote 32-bit value is widened to 64 bits, both in the cache and in the result.
        CORBA::Long value = 0;
        if (Is(attr, Uml::CompositionChildRole::attr_min)) {
            ZARN::CompositionChildRole_var r = as<ZARN::CompositionChildRole>();
            value = r->minCard();
        } else if (Is(attr, Uml::CompositionChildRole::attr_max)) {
            ZARN::CompositionChildRole_var r = as<ZARN::CompositionChildRole>();
            value = r->maxCard();
        } else if (Is(attr, Uml::AssociationRole::attr_min)) {
            ZARN::AssociationRole_var r = as<ZARN::AssociationRole>();
            value = r->minCard();
        } else if (Is(attr, Uml::AssociationRole::attr_max)) {
            ZARN::AssociationRole_var r = as<ZARN::AssociationRole>();
            value = r->maxCard();
        } else if (Is(attr, Uml::Attribute::attr_min)) {
            ZARN::Attrib_var r = as<ZARN::Attrib>();
            value = r->minCard();
        } else if (Is(attr, Uml::Attribute::attr_max)) {
            ZARN::Attrib_var r = as<ZARN::Attrib>();
            value = r->maxCard();
        } else {
            return 0;
        }
        numbers_[attr.uniqueId()] = value;
        return static_cast<std::int64_t>(value);
    });
}

// Real attributes have no remote row: every call gives 0.0 without a read.
double CORBAObject::getRealAttr(const Object&) { return 0.0; }

// Every change throws; codes 21 to 29 go to the mutations, 0 to the archetype and instance queries
// below.
void CORBAObject::setStringAttr(const Object&, const std::string&, bool) { NotImplemented("setStringAttr", 21); }
void CORBAObject::setBooleanAttr(const Object&, bool, bool) { NotImplemented("setBooleanAttr", 22); }
void CORBAObject::setIntegerAttr(const Object&, std::int64_t, bool) { NotImplemented("setIntegerAttr", 23); }
void CORBAObject::setRealAttr(const Object&, double, bool) { NotImplemented("setRealAttr", 24); }

// The role is ignored: any parent role yields the one parent set by setParentObject, as a new
// counted reference the caller must release, or nullptr when none is set.
ObjectImpl* CORBAObject::getParent(const Object&) { return parent_ ? parent_->clone() : nullptr; }

void CORBAObject::setParent(ObjectImpl*, const Object&, bool) { NotImplemented("setParent", 25); }
void CORBAObject::detach() { NotImplemented("detach", 26); }
void CORBAObject::setChildren(const Object&, const std::vector<ObjectImpl*>&, bool) {
    NotImplemented("setChildren", 27);
}
ObjectImpl* CORBAObject::createChild(const Object&, const Object&, ObjectImpl*, bool, bool) {
    NotImplemented("createChild", 28);
}
bool CORBAObject::hasRealArchetype() { NotImplemented("hasRealArchetype", 0); }
bool CORBAObject::isSubtype() { NotImplemented("isSubtype", 0); }
bool CORBAObject::isInstance() { NotImplemented("isInstance", 0); }
void CORBAObject::setAssociation(const Object&, const std::vector<ObjectImpl*>&, int, bool) {
    NotImplemented("setAssociation", 29);
}
std::vector<ObjectImpl*> CORBAObject::getDerived() { NotImplemented("getDerived", 0); }
std::vector<ObjectImpl*> CORBAObject::getInstances() { NotImplemented("getInstances", 0); }
ObjectImpl* CORBAObject::getArchetype() { NotImplemented("getArchetype", 0); }

namespace {

// The TypeGUIDs of a sequence of remote objects, -1 for an empty one.
template <class Seq>
void AppendIds(const Seq& seq, std::vector<std::int32_t>& ids) {
    // An empty read leaves a single -1, and each nil element leaves its own -1; MetaObjectsOf
    // skips both. Example: classes() giving [A, nil] adds [tId of A, -1].
    if (seq.length() == 0) {
        ids.push_back(-1);
        return;
    }
    for (CORBA::ULong i = 0; i < seq.length(); ++i)
        ids.push_back(CORBA::is_nil(seq[i].in()) ? -1 : seq[i]->tId());
}

template <class Seq>
void AppendRoleIds(const Seq& seq, std::vector<std::int32_t>& ids) {
    if (seq.length() == 0) {
        ids.push_back(-1);
        return;
    }
    for (CORBA::ULong i = 0; i < seq.length(); ++i) {
        if (CORBA::is_nil(seq[i].in())) {
            ids.push_back(-1);
            continue;
        }
        // The role sequences differ in element type; each element's tId is read through
        // GenericRole, unchecked, so every element must be a role.
        ZARN::GenericRole_var role = ZARN::GenericRole::_unchecked_narrow(seq[i].in());
        ids.push_back(role->tId());
    }
}

template <class Ref>
void AppendOne(const Ref& ref, std::vector<std::int32_t>& ids) {
    // A single link adds exactly one entry: its tId, or -1 when nil.
    ids.push_back(CORBA::is_nil(ref.in()) ? -1 : ref->tId());
}

template <class Ref>
void AppendOneRole(const Ref& ref, std::vector<std::int32_t>& ids) {
    if (CORBA::is_nil(ref.in())) {
        ids.push_back(-1);
        return;
    }
    ZARN::GenericRole_var role = ZARN::GenericRole::_unchecked_narrow(ref.in());
    ids.push_back(role->tId());
}

// Asked by the in-memory backend for every link it sets (the far role of an association
// role, the children of a meta object): sized once, no copy of the cached ids.
std::vector<ObjectImpl*> MetaObjectsOf(const std::vector<std::int32_t>& ids) {
    // The reservation is an upper bound: -1 entries and ids with no meta object are dropped. Each
    // kept object is cloned, so the caller owns one reference per element.
    std::vector<ObjectImpl*> out;
    out.reserve(ids.size());
    for (std::int32_t id : ids) {
        if (id == -1) continue;
        if (CORBAObject* meta = PymCORBA::MetaObjectByType(id)) out.push_back(meta->clone());
    }
    return out;
}

}  // namespace

// Reads (or finds in the cache) the TypeGUIDs behind a role; `known` is false for a
// role this object has no answer for (nothing is cached then).
const std::vector<std::int32_t>& CORBAObject::readLinks(const Object& role, bool children, bool& known) {
    // Shared empty list handed out on a miss; callers keep a reference, so it must outlive every
    // call.
    static const std::vector<std::int32_t> none;
    known = true;
    // Children and association reads of the same role are cached apart.
    const auto key = std::make_pair(children, role.uniqueId());
    auto hit = links_.find(key);
    if (hit != links_.end()) return hit->second;

    std::vector<std::int32_t> ids;
    bool any = false;
    const bool nullRole = role.uniqueId() == 0;
    // A row applies to its role, or (children only) to the null role on its class.
    auto applies = [&](const Object& rowRole, const Object& rowClass) {
        // Example: on a Diagram object the null role makes all three Diagram rows apply, so one
        // list gets classes, then compositions, then associations; 2 classes, no compositions and
        // 1 association give [c1, c2, -1, a1], which is three children.
        if (Is(role, rowRole) && !nullRole) return true;
        return children && nullRole && Is(*metaClass_, rowClass);
    };
    // Separate ifs rather than else-if, so several rows can add to one list; with a non-null role
    // only the matching row applies.
    if (children) {
        if (applies(Uml::Diagram::role_classes, Uml::Diagram::metaClass)) {
            ZARN::Diagram_var r = as<ZARN::Diagram>();
            ZARN::Class_S_var seq = r->classes();
            AppendIds(seq.in(), ids);
            any = true;
        }
        if (applies(Uml::Diagram::role_compositions, Uml::Diagram::metaClass)) {
            ZARN::Diagram_var r = as<ZARN::Diagram>();
            ZARN::Composition_S_var seq = r->compositions();
            AppendIds(seq.in(), ids);
            any = true;
        }
        if (applies(Uml::Diagram::role_associations, Uml::Diagram::metaClass)) {
            ZARN::Diagram_var r = as<ZARN::Diagram>();
            ZARN::Association_S_var seq = r->associations();
            AppendIds(seq.in(), ids);
            any = true;
        }
        if (applies(Uml::Composition::role_parentRole, Uml::Composition::metaClass)) {
            ZARN::Composition_var r = as<ZARN::Composition>();
            ZARN::CompositionParentRole_var one = r->parentRole();
            AppendOneRole(one, ids);
            any = true;
        }
        if (applies(Uml::Composition::role_childRole, Uml::Composition::metaClass)) {
            ZARN::Composition_var r = as<ZARN::Composition>();
            ZARN::CompositionChildRole_var one = r->childRole();
            AppendOneRole(one, ids);
            any = true;
        }
        if (applies(Uml::Association::role_roles, Uml::Association::metaClass)) {
            ZARN::Association_var r = as<ZARN::Association>();
            ZARN::AssociationRole_S_var seq = r->roles();
            AppendRoleIds(seq.in(), ids);
            any = true;
        }
        if (applies(Uml::Class::role_attributes, Uml::Class::metaClass)) {
            ZARN::Class_var r = as<ZARN::Class>();
            ZARN::Attrib_S_var seq = r->attributes();
            AppendIds(seq.in(), ids);
            any = true;
        }
    } else if (!nullRole) {
        // In association mode the null role reads nothing, and the rows exclude each other.
        if (Is(role, Uml::CompositionParentRole::role_target)) {
            ZARN::CompositionParentRole_var r = as<ZARN::CompositionParentRole>();
            ZARN::Class_var one = r->target();
            AppendOne(one, ids);
            any = true;
        } else if (Is(role, Uml::CompositionChildRole::role_target)) {
            ZARN::CompositionChildRole_var r = as<ZARN::CompositionChildRole>();
            ZARN::Class_var one = r->target();
            AppendOne(one, ids);
            any = true;
        } else if (Is(role, Uml::AssociationRole::role_target)) {
            ZARN::AssociationRole_var r = as<ZARN::AssociationRole>();
            ZARN::Class_var one = r->target();
            AppendOne(one, ids);
            any = true;
        } else if (Is(role, Uml::Association::role_assocClass)) {
            ZARN::Association_var r = as<ZARN::Association>();
            ZARN::Class_var one = r->assocClass();
            AppendOne(one, ids);
            any = true;
        } else if (Is(role, Uml::Class::role_parentRoles)) {
            ZARN::Class_var r = as<ZARN::Class>();
            ZARN::CompositionParentRole_S_var seq = r->parentRoles();
            AppendRoleIds(seq.in(), ids);
            any = true;
        } else if (Is(role, Uml::Class::role_childRoles)) {
            ZARN::Class_var r = as<ZARN::Class>();
            ZARN::CompositionChildRole_S_var seq = r->childRoles();
            AppendRoleIds(seq.in(), ids);
            any = true;
        } else if (Is(role, Uml::Class::role_associationRoles)) {
            ZARN::Class_var r = as<ZARN::Class>();
            ZARN::AssociationRole_S_var seq = r->associationRoles();
            AppendRoleIds(seq.in(), ids);
            any = true;
        } else if (Is(role, Uml::Class::role_association)) {
            ZARN::Class_var r = as<ZARN::Class>();
            ZARN::Association_var one = r->assoc();
            AppendOne(one, ids);
            any = true;
        } else if (Is(role, Uml::Class::role_subTypes)) {
            ZARN::Class_var r = as<ZARN::Class>();
            ZARN::Class_S_var seq = r->subTypes();
            AppendIds(seq.in(), ids);
            any = true;
        } else if (Is(role, Uml::Class::role_baseTypes)) {
            ZARN::Class_var r = as<ZARN::Class>();
            ZARN::Class_S_var seq = r->baseTypes();
            AppendIds(seq.in(), ids);
            any = true;
        }
    }
    // No row applied: known is false, nothing is cached, and the shared empty list is returned. A
    // row whose read came back empty still counts as applied and is cached as [-1].
    if (!any) {
        known = false;
        return none;
    }
    // Committed only now, after every row was read.
    std::vector<std::int32_t>& kept = links_[key];
    // If any remote read above threw, nothing is cached and the next call reads every row again.
    kept = std::move(ids);
    return kept;
}

// The kind argument is ignored and known is not consulted: a role with no row gives an empty
// vector.
std::vector<ObjectImpl*> CORBAObject::getChildren(const Object& childRole, const Object&) {
    return Guarded(kChildrenGuard, [&]() {
        bool known = false;
        return MetaObjectsOf(readLinks(childRole, true, known));
    });
}

// The mode argument is ignored; an unknown role or the null role gives an empty vector.
std::vector<ObjectImpl*> CORBAObject::getAssociation(const Object& role, int) {
    return Guarded(kAssociationGuard, [&]() {
        bool known = false;
        return MetaObjectsOf(readLinks(role, false, known));
    });
}

/*
 * Answers the meta-model questions the in-memory backend keeps asking by forwarding to the Uml
 * helpers: class and role names read from their name attributes, the opposite role of an
 * association or composition pair, the class a role points to, and the composition joining two
 * classes. Every function works on Object handles and keeps no state between calls. Where a lookup
 * can find nothing, the null handle stands for it.
 */
#include "pym/mem/mem_meta.h"

#include "pym/core/uml.h"

namespace MemMeta {
namespace {

Object firstPeer(const Object& o, const Object& role) { return Uml::MetaPeer(o, role); }

}  // namespace

std::string ClassName(const Object& cls) { return cls.impl->getStringAttr(Uml::Class::attr_name); }

std::string RoleName(const Object& role) { return role.impl->getStringAttr(Uml::GenericRole::attr_name); }

Object OtherAssociationRole(const Object& role) {
    // The typed role handle is built on a reference that cloneImpl makes for it, so the caller's
    // own reference on role is left untouched.
    return Uml::OtherRole(Uml::AssociationRole(AdoptRef{}, role.cloneImpl()));
}

Object ParentRoleOf(const Object& childRole) {
    return Uml::OtherRole(Uml::CompositionChildRole(AdoptRef{}, childRole.cloneImpl()));
}

Object ChildRoleOf(const Object& parentRole) {
    return Uml::OtherRole(Uml::CompositionParentRole(AdoptRef{}, parentRole.cloneImpl()));
}

Object ChildRoleOfComposition(const Object& composition) {
    if (composition.isNull()) return Object();
    return Uml::CompositionChildRoleOf(composition);
}

Object ChildRoleTarget(const Object& childRole) { return firstPeer(childRole, Uml::CompositionChildRole::role_target); }
Object ParentRoleTarget(const Object& parentRole) {
    return firstPeer(parentRole, Uml::CompositionParentRole::role_target);
}
Object AssociationRoleTarget(const Object& role) { return firstPeer(role, Uml::AssociationRole::role_target); }

Object AssociationClassOfRole(const Object& role) {
    // An association role's parent is its association. A role without one yields the null handle
    // instead of a lookup on nothing.
    Object assoc(role.impl->getParent(NullParentRole));
    if (assoc.isNull()) return Object();
    return firstPeer(assoc, Uml::Association::role_assocClass);
}

bool IsDerivedFrom(const Object& cls, const Object& base) { return Uml::IsDerivedFrom(cls, base); }

Object DeducedChildRole(const Object& childClass, const Object& parentClass) {
    return ChildRoleOfComposition(Uml::FindComposition(childClass, parentClass));
}

std::string Subject(const Object& childClass, const Object& parentClass) {
    // With classes named Folder and Model this gives "Folder-s in Model-s".
    return ClassName(childClass) + "-s in " + ClassName(parentClass) + "-s";
}

}  // namespace MemMeta

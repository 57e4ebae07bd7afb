// Small meta-model lookups the in-memory backend makes over and over (role targets,
// the other role of a pair, class names), written once over the raw object operations.
// Internal to pym_mem: used by StaticObject's structure operations and the MEM file code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pym/core/object.h"

namespace MemMeta {

std::string ClassName(const Object& cls);
std::string RoleName(const Object& role);  // the role's own `name`
// The other role of an association role / composition child role / composition parent role.
Object OtherAssociationRole(const Object& role);
Object ParentRoleOf(const Object& childRole);
Object ChildRoleOf(const Object& parentRole);
// The composition's child role; the null handle when the composition is null.
Object ChildRoleOfComposition(const Object& composition);
// The class a role points to (composition child/parent role or association role).
Object ChildRoleTarget(const Object& childRole);
Object ParentRoleTarget(const Object& parentRole);
Object AssociationRoleTarget(const Object& role);
// The association class of the association a role belongs to, or the null handle.
Object AssociationClassOfRole(const Object& role);
bool IsDerivedFrom(const Object& cls, const Object& base);
// The child role of the one composition joining the two classes, or the null handle.
Object DeducedChildRole(const Object& childClass, const Object& parentClass);
// "<child class>-s in <parent class>-s", the subject of the creation messages.
std::string Subject(const Object& childClass, const Object& parentClass);

}  // namespace MemMeta

// Queries over a meta-model. They read meta objects only through the object interface,
// so they serve the in-memory Uml objects and the remote meta objects alike.
#include <string>
#include <vector>

#include "pym/core/uml.h"

namespace Uml {

namespace {

std::set<Class> baseTypesOf(const Object& cls) { return AssocSetProxy<Class>(cls.impl, Class::role_baseTypes); }
std::set<Class> subTypesOf(const Object& cls) { return AssocSetProxy<Class>(cls.impl, Class::role_subTypes); }

// The class and everything reachable through `next`, each once. A visited set keeps an
// inheritance cycle (the meta-model may come from outside) from running for ever.
template <class Next>
std::set<Class> closure(const Object& start, Next next) {
    std::set<Class> result;
    std::vector<Class> todo;
    Class first(AdoptRef{}, start.impl->clone());
    result.insert(first);
    todo.push_back(first);
    while (!todo.empty()) {
        Class c = todo.back();
        todo.pop_back();
        for (const Class& n : next(c))
            if (result.insert(n).second) todo.push_back(n);
    }
    return result;
}

}  // namespace

AssociationRole OtherRole(const AssociationRole& role) {
    Association assoc = role.parent();
    std::set<AssociationRole> roles = assoc.roles();
    // An association with fewer than two roles has no other one.
    if (roles.size() < 2) return AssociationRole();
    auto it = roles.begin();
    if (it->uniqueId() == role.uniqueId()) ++it;
    return *it;
}

CompositionChildRole OtherRole(const CompositionParentRole& role) {
    Composition comp = role.parent();
    return comp.childRole();
}

CompositionParentRole OtherRole(const CompositionChildRole& role) {
    Composition comp = role.parent();
    return comp.parentRole();
}

Class ClassByName(const Object& diagram, const std::string& name) {
    std::set<Class> classes = ChildrenProxy<Class>(diagram.impl, Diagram::role_classes);
    for (const Class& c : classes)
        if (c.name().get() == name) return c;
    return Class();
}

std::set<Class> AncestorClasses(const Object& cls) { return closure(cls, baseTypesOf); }
std::set<Class> DescendantClasses(const Object& cls) { return closure(cls, subTypesOf); }

std::set<AssociationRole> AssociationTargetRoles(const Object& cls) {
    std::set<AssociationRole> result;
    std::set<AssociationRole> targeting = AssocSetProxy<AssociationRole>(cls.impl, Class::role_associationRoles);
    for (const AssociationRole& r : targeting) {
        AssociationRole other = OtherRole(r);
        if (!other.isNull()) result.insert(other);  // a one-ended association reaches nothing
    }
    return result;
}

std::set<AssociationRole> AncestorAssociationTargetRoles(const Object& cls) {
    std::set<AssociationRole> result;
    for (const Class& c : AncestorClasses(cls)) {
        std::set<AssociationRole> roles = AssociationTargetRoles(c);
        result.insert(roles.begin(), roles.end());
    }
    return result;
}

std::set<Attribute> AncestorAttributes(const Object& cls) {
    std::set<Attribute> result;
    for (const Class& c : AncestorClasses(cls)) {
        std::set<Attribute> attrs = c.attributes();
        result.insert(attrs.begin(), attrs.end());
    }
    return result;
}

Composition FindComposition(const Object& childClass, const Object& parentClass) {
    std::set<Class> parents = AncestorClasses(parentClass);
    std::set<Class> children = AncestorClasses(childClass);
    Composition found;
    for (const Class& x : children) {
        std::set<CompositionChildRole> roles = x.childRoles();
        for (const CompositionChildRole& cr : roles) {
            CompositionParentRole pr = OtherRole(cr);
            Class target = pr.target();
            if (parents.count(target) == 0) continue;
            if (!found.isNull()) return Composition();  // ambiguous
            found = cr.parent();
        }
    }
    return found;
}

bool IsDerivedFrom(const Object& cls, const Object& base) {
    if (&cls == &base || cls.uniqueId() == base.uniqueId()) return true;
    // Walk the ancestors once each, so a cyclic inheritance ends.
    std::set<std::int32_t> seen{cls.uniqueId()};
    std::vector<Class> todo;
    for (const Class& b : baseTypesOf(cls)) todo.push_back(b);
    while (!todo.empty()) {
        Class c = todo.back();
        todo.pop_back();
        if (c.uniqueId() == base.uniqueId()) return true;
        if (!seen.insert(c.uniqueId()).second) continue;
        for (const Class& b : baseTypesOf(c)) todo.push_back(b);
    }
    return false;
}

std::string RoleAccessName(const Object& role) {
    GenericRole r(AdoptRef{}, role.impl->clone());
    std::string name = r.name();
    if (!name.empty()) return name;

    std::string prefix, generated;
    const Object& kind = role.impl->type();
    if (IsDerivedFrom(kind, AssociationRole::metaClass)) {
        prefix = "arole";
        Class target = AssocEndProxy<Class>(role.impl, AssociationRole::role_target).get();
        generated = target.name();
        if (!generated.empty() && generated[0] >= 'A' && generated[0] <= 'Z') generated[0] = char(generated[0] + 32);
        std::int32_t max = static_cast<std::int32_t>(IntegerAttrProxy(role.impl, AssociationRole::attr_max).get());
        if (max != 1) {
            char last = generated.empty() ? '\0' : generated.back();
            generated += (last == 'h' || last == 's' || last == 'y') ? "es" : "s";
        }
    } else if (IsDerivedFrom(kind, CompositionParentRole::metaClass)) {
        prefix = "crole";
        CompositionParentRole pr(AdoptRef{}, role.impl->clone());
        std::string childName = OtherRole(pr).name();
        if (!childName.empty()) childName += "_";
        Class target = pr.target();
        generated = childName + target.name().get() + "_parent";
    } else if (IsDerivedFrom(kind, CompositionChildRole::metaClass)) {
        prefix = "prole";
        CompositionChildRole cr(AdoptRef{}, role.impl->clone());
        Class target = cr.target();
        std::int32_t max = static_cast<std::int32_t>(cr.max().get());
        generated = target.name().get() + (max == 1 ? "_child" : "_children");
    }
    if (prefix.empty()) return "<namegen error>";
    if (r.isNavigable()) return generated;
    return prefix + std::to_string(static_cast<std::uint32_t>(role.uniqueId()));
}

std::string ChildRoleName(const Object& role) {
    GenericRole r(AdoptRef{}, role.impl->clone());
    std::string name = r.name();
    if (!name.empty()) return name;
    if (!IsDerivedFrom(role.impl->type(), CompositionChildRole::metaClass)) return "<namegen error>";
    if (!r.isNavigable()) return std::string();
    Class target = AssocEndProxy<Class>(role.impl, CompositionChildRole::role_target).get();
    return target.name();
}

bool IsPolymorphicChildRole(const Object& childRole) {
    Class target = AssocEndProxy<Class>(childRole.impl, CompositionChildRole::role_target).get();
    int concrete = 0;
    for (const Class& c : DescendantClasses(target))
        if (!c.isAbstract() && ++concrete > 1) return true;
    return false;
}

}  // namespace Uml

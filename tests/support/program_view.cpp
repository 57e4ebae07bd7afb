/*
 * Builds, from the Uml meta-model, the name-ordered lists the testers pick from. PlacesUnder walks
 * a class and its ancestors and expands each child role into one entry per concrete class it
 * takes. It then sorts them by role name and class name, and PlacesFor filters that list by class.
 * RolesFrom and EndsOf list association roles sorted by access name. SubtreeSize counts a subtree
 * depth-first but stops early.
 */
#include "tests/support/program_view.h"

#include <algorithm>
#include <set>

namespace testprog {

namespace {

std::string ClassName(const Object& cls) { return Uml::Class::Cast(cls).name().get(); }

}  // namespace

std::vector<Place> PlacesUnder(const Object& parentClass, RoleNaming naming) {
    std::vector<Place> out;
    for (const Uml::Class& x : Uml::AncestorClasses(parentClass)) {
        std::set<Uml::CompositionParentRole> prs = x.parentRoles();
        for (const Uml::CompositionParentRole& pr : prs) {
            Uml::CompositionChildRole cr = Uml::OtherRole(pr);
            Uml::Class target = cr.target();
            std::set<Uml::Class> kinds = Uml::DescendantClasses(target);
            kinds.insert(target);
            for (const Uml::Class& k : kinds)
                if (!k.isAbstract()) out.push_back({cr, pr, k});
        }
    }
    // The key is "role/Class", compared as one string; stable_sort keeps the ancestor walk order
    // among entries with equal keys.
    std::stable_sort(out.begin(), out.end(), [naming](const Place& a, const Place& b) {
        return naming(a.childRole) + "/" + ClassName(a.childClass) <
               naming(b.childRole) + "/" + ClassName(b.childClass);
    });
    return out;
}

std::vector<Place> PlacesFor(const Object& parentClass, const Object& cls, RoleNaming naming) {
    std::vector<Place> out;
    for (const Place& p : PlacesUnder(parentClass, naming))
        if (p.childClass == cls) out.push_back(p);
    return out;
}

std::vector<Uml::AssociationRole> RolesFrom(const Object& cls, const std::vector<std::string>* unedited) {
    std::vector<Uml::AssociationRole> out;
    // Roles that are not navigable, or whose access name is in unedited, are skipped.
    for (const Uml::AssociationRole& r : Uml::AncestorAssociationTargetRoles(cls))
        if (r.isNavigable() && !(unedited && std::find(unedited->begin(), unedited->end(), Uml::RoleAccessName(r)) !=
                                                 unedited->end()))
            out.push_back(r);
    std::stable_sort(out.begin(), out.end(), [](const Uml::AssociationRole& a, const Uml::AssociationRole& b) {
        return Uml::RoleAccessName(a) < Uml::RoleAccessName(b);
    });
    return out;
}

bool HasLinkClass(const Uml::AssociationRole& r) {
    Uml::Association as = r.parent();
    Uml::Class c = as.assocClass();
    return !c.isNull();
}

std::vector<Uml::AssociationRole> EndsOf(const Object& linkClass) {
    std::vector<Uml::AssociationRole> out;
    Uml::Association as = Uml::Class::Cast(linkClass).association();
    // Only a link class has an association, so any other class gives an empty list.
    if (as.isNull()) return out;
    std::set<Uml::AssociationRole> roles = as.roles();
    out.assign(roles.begin(), roles.end());
    std::stable_sort(out.begin(), out.end(), [](const Uml::AssociationRole& a, const Uml::AssociationRole& b) {
        return Uml::RoleAccessName(a) < Uml::RoleAccessName(b);
    });
    return out;
}

std::size_t SubtreeSize(const Object& top, std::size_t stop) {
    std::size_t n = 0;
    std::vector<Object> stack{top};
    // The loop stops once n passes stop: with stop = 3 it returns at most 4. A caller can test n >
    // stop without walking a large subtree.
    while (!stack.empty() && n <= stop) {
        Object o = stack.back();
        stack.pop_back();
        ++n;
        for (const Object& c : MakeObjectVector(o.impl->getChildren(Object(), Object()))) stack.push_back(c);
    }
    return n;
}

}  // namespace testprog

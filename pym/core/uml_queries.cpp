// Queries over a meta-model. They read meta objects only through the object interface,
// so they serve the in-memory Uml objects and the remote meta objects alike. The answers
// that every new object needs (ancestors, attributes, the composition joining two classes,
// derivation) are kept per class and pair of classes until the meta-model next changes.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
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

// The walks themselves; the public queries below keep what they answer.
std::set<Class> computeAncestorClasses(const Object& cls);
std::set<AssociationRole> computeAncestorAssociationTargetRoles(const Object& cls);
std::set<Attribute> computeAncestorAttributes(const Object& cls);
Composition computeFindComposition(const Object& childClass, const Object& parentClass);
bool computeIsDerivedFrom(const Object& cls, const Object& base);
// The other role of a composition role, kept (`compute` finds it).
template <class Compute>
Object keptOtherRole(const Object& role, Compute compute);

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
    Object other = keptOtherRole(role, [&]() -> Object {
        Composition comp = role.parent();
        return comp.childRole();
    });
    return CompositionChildRole(AdoptRef{}, other.cloneImpl());
}

CompositionParentRole OtherRole(const CompositionChildRole& role) {
    Object other = keptOtherRole(role, [&]() -> Object {
        Composition comp = role.parent();
        return comp.parentRole();
    });
    return CompositionParentRole(AdoptRef{}, other.cloneImpl());
}

Class ClassByName(const Object& diagram, const std::string& name) {
    std::set<Class> classes = ChildrenProxy<Class>(diagram.impl, Diagram::role_classes);
    for (const Class& c : classes)
        if (c.name().get() == name) return c;
    return Class();
}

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

namespace {

std::set<Class> computeAncestorClasses(const Object& cls) { return closure(cls, baseTypesOf); }

std::set<AssociationRole> computeAncestorAssociationTargetRoles(const Object& cls) {
    std::set<AssociationRole> result;
    const auto ancestors = AncestorClassesShared(cls);  // held: the loop reads through it
    for (const Class& c : *ancestors) {
        std::set<AssociationRole> roles = AssociationTargetRoles(c);
        result.insert(roles.begin(), roles.end());
    }
    return result;
}

std::set<Attribute> computeAncestorAttributes(const Object& cls) {
    std::set<Attribute> result;
    const auto ancestors = AncestorClassesShared(cls);  // held: the loop reads through it
    for (const Class& c : *ancestors) {
        std::set<Attribute> attrs = c.attributes();
        result.insert(attrs.begin(), attrs.end());
    }
    return result;
}

Composition computeFindComposition(const Object& childClass, const Object& parentClass) {
    std::shared_ptr<const std::set<Class>> parentsKept = AncestorClassesShared(parentClass);
    std::shared_ptr<const std::set<Class>> childrenKept = AncestorClassesShared(childClass);
    const std::set<Class>& parents = *parentsKept;
    Composition found;
    for (const Class& x : *childrenKept) {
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

bool computeIsDerivedFrom(const Object& cls, const Object& base) {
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

// What was answered since the meta-model last changed. Keyed by `uniqueId`: classes are
// meta objects, in-memory or remote, whose ids are never handed out twice. Objects of a data
// network (whose backend may number them itself) and the null object are never kept.
struct Answers {
    std::uint64_t generation = 0;
    std::unordered_map<std::int32_t, std::shared_ptr<const std::set<Class>>> ancestors;
    std::unordered_map<std::int32_t, std::shared_ptr<const std::set<Attribute>>> attributes;
    std::unordered_map<std::int32_t, std::shared_ptr<const std::set<AssociationRole>>> targetRoles;
    std::unordered_map<std::uint64_t, Composition> compositions;
    std::unordered_map<std::uint64_t, bool> derived;
    std::unordered_map<std::int32_t, Object> otherRoles;
    std::unordered_map<std::uint64_t, Object> peers;
    std::unordered_map<std::int32_t, Object> children;
};

std::atomic<std::uint64_t> metaModelGeneration{1};

std::mutex& answersLock() {
    static auto* m = new std::mutex;
    return *m;
}

// Never destroyed: meta objects live to the end of the process anyway, and the handles kept
// here must not be released after the backends' own statics are gone at exit. Called with the
// lock held; after a change of the meta-model everything kept moves to `stale`, which the
// caller releases once the lock is given up.
Answers& answers(std::unique_ptr<Answers>& stale) {
    static auto* a = new Answers;
    const std::uint64_t now = metaModelGeneration.load(std::memory_order_acquire);
    if (a->generation != now) {
        if (!stale) stale = std::make_unique<Answers>(std::move(*a));
        *a = Answers();
        a->generation = now;
    }
    return *a;
}

bool keepable(const Object& o) {
    return o.impl != nullptr && o.uniqueId() != 0 && o.impl->getDataNetwork() == nullptr;
}

std::uint64_t pairKey(const Object& a, const Object& b) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a.uniqueId())) << 32) |
           static_cast<std::uint32_t>(b.uniqueId());
}

// The answer kept under `key`, or `compute()`, kept unless the meta-model changed while it
// ran. The walk runs without the lock: it asks for other kept answers itself.
template <class Map, class Compute>
typename Map::mapped_type lookup(Map Answers::*member, typename Map::key_type key, Compute compute) {
    std::unique_ptr<Answers> stale;
    std::uint64_t asked;
    {
        std::lock_guard<std::mutex> g(answersLock());
        Answers& a = answers(stale);
        auto it = (a.*member).find(key);
        if (it != (a.*member).end()) return it->second;
        asked = a.generation;
    }
    typename Map::mapped_type value = compute();
    std::lock_guard<std::mutex> g(answersLock());
    Answers& a = answers(stale);
    if (a.generation == asked) (a.*member).emplace(key, value);
    return value;
}

template <class Compute>
Object keptOtherRole(const Object& role, Compute compute) {
    if (!keepable(role)) return compute();
    return lookup(&Answers::otherRoles, role.uniqueId(), compute);
}

}  // namespace

void NoteMetaModelChange() { metaModelGeneration.fetch_add(1, std::memory_order_acq_rel); }

std::shared_ptr<const std::set<Class>> AncestorClassesShared(const Object& cls) {
    auto compute = [&] { return std::make_shared<const std::set<Class>>(computeAncestorClasses(cls)); };
    if (!keepable(cls)) return compute();
    return lookup(&Answers::ancestors, cls.uniqueId(), compute);
}

std::shared_ptr<const std::set<Attribute>> AncestorAttributesShared(const Object& cls) {
    auto compute = [&] { return std::make_shared<const std::set<Attribute>>(computeAncestorAttributes(cls)); };
    if (!keepable(cls)) return compute();
    return lookup(&Answers::attributes, cls.uniqueId(), compute);
}

std::shared_ptr<const std::set<AssociationRole>> AncestorAssociationTargetRolesShared(const Object& cls) {
    auto compute = [&] {
        return std::make_shared<const std::set<AssociationRole>>(computeAncestorAssociationTargetRoles(cls));
    };
    if (!keepable(cls)) return compute();
    return lookup(&Answers::targetRoles, cls.uniqueId(), compute);
}

std::set<Class> AncestorClasses(const Object& cls) { return *AncestorClassesShared(cls); }
std::set<Attribute> AncestorAttributes(const Object& cls) { return *AncestorAttributesShared(cls); }
std::set<AssociationRole> AncestorAssociationTargetRoles(const Object& cls) {
    return *AncestorAssociationTargetRolesShared(cls);
}

Composition FindComposition(const Object& childClass, const Object& parentClass) {
    auto compute = [&] { return computeFindComposition(childClass, parentClass); };
    if (!keepable(childClass) || !keepable(parentClass)) return compute();
    return lookup(&Answers::compositions, pairKey(childClass, parentClass), compute);
}

Object MetaPeer(const Object& metaObject, const Object& role) {
    auto compute = [&] { return PymProxy::FirstOf(metaObject.impl->getAssociation(role, ASSOCMODE_PEERS)); };
    if (!keepable(metaObject) || !keepable(role)) return compute();
    return lookup(&Answers::peers, pairKey(metaObject, role), compute);
}

Object CompositionChildRoleOf(const Object& composition) {
    auto compute = [&] {
        return PymProxy::FirstOf(
            composition.impl->getChildren(Composition::role_childRole, CompositionChildRole::metaClass));
    };
    if (!keepable(composition)) return compute();
    return lookup(&Answers::children, composition.uniqueId(), compute);
}

bool IsDerivedFrom(const Object& cls, const Object& base) {
    if (&cls == &base || cls.uniqueId() == base.uniqueId()) return true;
    auto compute = [&] { return computeIsDerivedFrom(cls, base); };
    if (!keepable(cls) || !keepable(base)) return compute();
    return lookup(&Answers::derived, pairKey(cls, base), compute);
}

}  // namespace Uml

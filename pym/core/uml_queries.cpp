// Queries over a meta-model. They read meta objects only through the object interface,
// so they serve the in-memory Uml objects and the remote meta objects alike. The answers
// that every new object needs (ancestors, attributes, the composition joining two classes,
// derivation) are kept per class and pair of classes until the meta-model next changes.
#include <atomic>
#include <cstdint>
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

// The meta objects a question is about, by address (the second is null for a question
// about one object).
struct Asked {
    const ObjectImpl* first;
    const ObjectImpl* second;
    bool operator==(const Asked& o) const { return first == o.first && second == o.second; }
};
struct AskedHash {
    std::size_t operator()(const Asked& k) const {
        const auto x = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(k.first));
        const auto y = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(k.second));
        return static_cast<std::size_t>(((x >> 4) * 0x9E3779B97F4A7C15ull) ^ (y >> 4));
    }
};
template <class V>
using Kept = std::unordered_map<Asked, V, AskedHash>;

// What was answered since the meta-model last changed, about meta objects only: objects of a
// data network (whose backend may number them itself) and the null object are never kept.
// Answers are found by the addresses of the objects asked about, without asking the objects
// anything (a backend may answer getDataNetwork by a walk of its own); every object an answer
// is kept for is held in `held`, so that its address cannot come back as another object's
// while the answer stands.
struct Answers {
    std::uint64_t generation = 0;
    Kept<std::shared_ptr<const std::set<Class>>> ancestors;
    Kept<std::shared_ptr<const std::set<Attribute>>> attributes;
    Kept<std::shared_ptr<const std::set<AssociationRole>>> targetRoles;
    Kept<Composition> compositions;
    Kept<bool> derived;
    Kept<Object> otherRoles;
    Kept<Object> peers;
    Kept<Object> children;
    Kept<Object> parents;
    std::unordered_map<const ObjectImpl*, Object> held;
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

// The answer about `objects` (one or two), or `compute()`: kept when every one of them is a
// meta object, unless the meta-model changed while it ran. The walk runs without the lock:
// it asks for other kept answers itself.
template <class Map, class Compute, std::size_t N>
typename Map::mapped_type lookup(Map Answers::*member, const Object* const (&objects)[N], Compute compute) {
    static_assert(N == 1 || N == 2);
    const Asked key{objects[0]->impl, N == 2 ? objects[N - 1]->impl : nullptr};
    std::unique_ptr<Answers> stale;
    {
        std::lock_guard<std::mutex> g(answersLock());
        Answers& a = answers(stale);
        auto it = (a.*member).find(key);
        if (it != (a.*member).end()) return it->second;
    }
    for (const Object* o : objects)
        if (!keepable(*o)) return compute();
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
    if (a.generation == asked) {
        (a.*member).emplace(key, value);
        for (const Object* o : objects) a.held.try_emplace(o->impl, *o);
    }
    return value;
}

template <class Compute>
Object keptOtherRole(const Object& role, Compute compute) {
    return lookup(&Answers::otherRoles, {&role}, compute);
}

}  // namespace

void NoteMetaModelChange() { metaModelGeneration.fetch_add(1, std::memory_order_acq_rel); }

std::uint64_t MetaModelGeneration() { return metaModelGeneration.load(std::memory_order_acquire); }

namespace {
std::atomic<std::uint64_t> metaValueGeneration{1};
// One slot per backend that holds meta objects; a handful at most.
constexpr std::size_t kMaxMetaValueWatches = 4;
std::atomic<MetaValueWatch> metaValueWatches[kMaxMetaValueWatches] = {};
}  // namespace

void SetMetaValueWatch(MetaValueWatch watch) {
    if (watch == nullptr) return;
    for (std::atomic<MetaValueWatch>& slot : metaValueWatches) {
        MetaValueWatch expected = nullptr;
        if (slot.compare_exchange_strong(expected, watch, std::memory_order_acq_rel) || expected == watch) break;
    }
    NoteMetaValueChange();  // what was kept before was kept without the watch
}

bool WatchMetaValues(ObjectImpl* metaObject) {
    if (metaObject == nullptr || metaObject->uniqueId() == 0) return false;
    for (const std::atomic<MetaValueWatch>& slot : metaValueWatches) {
        MetaValueWatch watch = slot.load(std::memory_order_acquire);
        if (watch == nullptr) break;
        if (watch(metaObject)) return true;
    }
    return false;
}

void NoteMetaValueChange() { metaValueGeneration.fetch_add(1, std::memory_order_acq_rel); }

std::uint64_t MetaValueGeneration() { return metaValueGeneration.load(std::memory_order_acquire); }

std::shared_ptr<const std::set<Class>> AncestorClassesShared(const Object& cls) {
    auto compute = [&] { return std::make_shared<const std::set<Class>>(computeAncestorClasses(cls)); };
    return lookup(&Answers::ancestors, {&cls}, compute);
}

std::shared_ptr<const std::set<Attribute>> AncestorAttributesShared(const Object& cls) {
    auto compute = [&] { return std::make_shared<const std::set<Attribute>>(computeAncestorAttributes(cls)); };
    return lookup(&Answers::attributes, {&cls}, compute);
}

std::shared_ptr<const std::set<AssociationRole>> AncestorAssociationTargetRolesShared(const Object& cls) {
    auto compute = [&] {
        return std::make_shared<const std::set<AssociationRole>>(computeAncestorAssociationTargetRoles(cls));
    };
    return lookup(&Answers::targetRoles, {&cls}, compute);
}

std::set<Class> AncestorClasses(const Object& cls) { return *AncestorClassesShared(cls); }
std::set<Attribute> AncestorAttributes(const Object& cls) { return *AncestorAttributesShared(cls); }
std::set<AssociationRole> AncestorAssociationTargetRoles(const Object& cls) {
    return *AncestorAssociationTargetRolesShared(cls);
}

Composition FindComposition(const Object& childClass, const Object& parentClass) {
    auto compute = [&] { return computeFindComposition(childClass, parentClass); };
    return lookup(&Answers::compositions, {&childClass, &parentClass}, compute);
}

Object MetaPeer(const Object& metaObject, const Object& role) {
    auto compute = [&] { return PymProxy::FirstOf(metaObject.impl->getAssociation(role, ASSOCMODE_PEERS)); };
    return lookup(&Answers::peers, {&metaObject, &role}, compute);
}

Object MetaParent(const Object& metaObject, const Object& parentRole) {
    auto compute = [&] { return Object(metaObject.impl->getParent(parentRole)); };
    return lookup(&Answers::parents, {&metaObject, &parentRole}, compute);
}

Object CompositionChildRoleOf(const Object& composition) {
    auto compute = [&] {
        return PymProxy::FirstOf(
            composition.impl->getChildren(Composition::role_childRole, CompositionChildRole::metaClass));
    };
    return lookup(&Answers::children, {&composition}, compute);
}

bool IsDerivedFrom(const Object& cls, const Object& base) {
    if (&cls == &base || cls.uniqueId() == base.uniqueId()) return true;
    auto compute = [&] { return computeIsDerivedFrom(cls, base); };
    return lookup(&Answers::derived, {&cls, &base}, compute);
}

}  // namespace Uml

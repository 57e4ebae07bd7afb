// Queries over a meta-model. They read meta objects only through the object interface,
// so they serve the in-memory Uml objects and the remote meta objects alike. The answers
// that every new object needs (ancestors, attributes, the composition joining two classes,
// derivation) are those of the compiled meta-model (pym/core/meta_model.h), kept there with
// everything else it keeps. Here: the counts and the watch every kept answer rests on.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "pym/core/meta_model.h"
#include "pym/core/uml.h"

namespace Uml {

namespace {

// The proxy is converted to a std::set on return, so each call reads the class's subTypes afresh
// from the backend.
std::set<Class> subTypesOf(const Object& cls) { return AssocSetProxy<Class>(cls.impl, Class::role_subTypes); }

// The class and everything reachable through `next`, each once. A visited set keeps an
// inheritance cycle (the meta-model may come from outside) from running for ever.
template <class Next>
std::set<Class> closure(const Object& start, Next next) {
    // The walk is depth-first because it pops from the back, but order has no effect since the
    // answer is a set. For A with subtypes B and C, where B also has subtype C, the result is {A,
    // B, C}, and C is queued only once.
    std::set<Class> result;
    std::vector<Class> todo;
    // The start is adopted with a new reference and no class check. It is always part of the
    // result, so a class counts among its own descendants.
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
    // cloneImpl gives the returned handle a reference of its own, apart from the temporary
    // `other`. The three overloads differ only in the PymMeta call, the flag and the handle type
    // adopted, and none of them checks the class.
    Object other = PymMeta::OtherAssociationRole(role);
    return AssociationRole(AdoptRef{}, other.cloneImpl());
}

CompositionChildRole OtherRole(const CompositionParentRole& role) {
    Object other = PymMeta::OtherCompositionRole(role, false);
    return CompositionChildRole(AdoptRef{}, other.cloneImpl());
}

CompositionParentRole OtherRole(const CompositionChildRole& role) {
    Object other = PymMeta::OtherCompositionRole(role, true);
    return CompositionParentRole(AdoptRef{}, other.cloneImpl());
}

// Linear scan with exact, case-sensitive comparison. If names repeat, the class that comes first
// in set order wins. With no match, the null Class is returned.
Class ClassByName(const Object& diagram, const std::string& name) {
    std::set<Class> classes = ChildrenProxy<Class>(diagram.impl, Diagram::role_classes);
    for (const Class& c : classes)
        if (c.name().get() == name) return c;
    return Class();
}

std::set<Class> DescendantClasses(const Object& cls) { return closure(cls, subTypesOf); }

// Collects the far ends of the associations that end at the class, which are the roles through
// which the class reaches its peers.
std::set<AssociationRole> AssociationTargetRoles(const Object& cls) {
    std::set<AssociationRole> result;
    std::set<AssociationRole> targeting = AssocSetProxy<AssociationRole>(cls.impl, Class::role_associationRoles);
    for (const AssociationRole& r : targeting) {
        AssociationRole other = OtherRole(r);
        if (!other.isNull()) result.insert(other);  // a one-ended association reaches nothing
    }
    return result;
}





// An explicit role name always wins. Otherwise a name is built from the role's kind and its target
// class.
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
        // Only an ASCII capital at the start is lowered. For example, target "Branch" gives
        // "branch", and with max other than 1 the result is "branches" because the last letter is
        // 'h'.
        if (!generated.empty() && generated[0] >= 'A' && generated[0] <= 'Z') generated[0] = char(generated[0] + 32);
        std::int32_t max = static_cast<std::int32_t>(IntegerAttrProxy(role.impl, AssociationRole::attr_max).get());
        if (max != 1) {
            char last = generated.empty() ? '\0' : generated.back();
            generated += (last == 'h' || last == 's' || last == 'y') ? "es" : "s";
        }
    } else if (IsDerivedFrom(kind, CompositionParentRole::metaClass)) {
        // The result is the child role's name plus "_" when non-empty, then the target class name
        // unchanged, then "_parent". For example, child role "items" and target "Folder" give
        // "items_Folder_parent", and an unnamed child role gives "Folder_parent".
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
        // For example, target "Node" gives "Node_child" when max is 1 and "Node_children"
        // otherwise.
        generated = target.name().get() + (max == 1 ? "_child" : "_children");
    }
    if (prefix.empty()) return "<namegen error>";
    // A role that is not navigable drops the generated name and gets prefix plus its id as
    // unsigned, for example "arole42". The generated name is still computed first.
    if (r.isNavigable()) return generated;
    return prefix + std::to_string(static_cast<std::uint32_t>(role.uniqueId()));
}

// An unnamed composition child role that is not navigable yields the empty string. A navigable one
// yields the target class name as it stands. Any other kind of role gives "<namegen error>".
std::string ChildRoleName(const Object& role) {
    GenericRole r(AdoptRef{}, role.impl->clone());
    std::string name = r.name();
    if (!name.empty()) return name;
    if (!IsDerivedFrom(role.impl->type(), CompositionChildRole::metaClass)) return "<namegen error>";
    if (!r.isNavigable()) return std::string();
    Class target = AssocEndProxy<Class>(role.impl, CompositionChildRole::role_target).get();
    return target.name();
}

// Counts non-abstract classes among the target and its descendants and stops at the second one. An
// abstract Shape with concrete Circle and Square gives true. A single concrete class whose
// subclasses are all abstract gives false.
bool IsPolymorphicChildRole(const Object& childRole) {
    Class target = AssocEndProxy<Class>(childRole.impl, CompositionChildRole::role_target).get();
    int concrete = 0;
    for (const Class& c : DescendantClasses(target))
        if (!c.isAbstract() && ++concrete > 1) return true;
    return false;
}

namespace generations {
// Both counters start at 1 and only grow, by fetch_add.
std::atomic<std::uint64_t> model{1};
std::atomic<std::uint64_t> values{1};
}  // namespace generations

void NoteMetaModelChange() { generations::model.fetch_add(1, std::memory_order_acq_rel); }

std::uint64_t MetaModelGeneration() { return generations::model.load(std::memory_order_acquire); }

namespace {
// One slot per backend that holds meta objects; a handful at most.
constexpr std::size_t kMaxMetaValueWatches = 4;
// Slots are filled front to back and never cleared, so the first null slot marks the end of the
// installed watches.
std::atomic<MetaValueWatch> metaValueWatches[kMaxMetaValueWatches] = {};
}  // namespace

// A watch is put in the first empty slot. The loop stops there, or earlier at a slot already
// holding the same watch, so no watch is installed twice. The value generation is bumped on every
// non-null call.
void SetMetaValueWatch(MetaValueWatch watch) {
    if (watch == nullptr) return;
    for (std::atomic<MetaValueWatch>& slot : metaValueWatches) {
        MetaValueWatch expected = nullptr;
        if (slot.compare_exchange_strong(expected, watch, std::memory_order_acq_rel) || expected == watch) break;
    }
    NoteMetaValueChange();  // what was kept before was kept without the watch
}

// Watches are asked in slot order and the first one that returns true decides. An object with id 0
// is never watched.
bool WatchMetaValues(ObjectImpl* metaObject) {
    if (metaObject == nullptr || metaObject->uniqueId() == 0) return false;
    for (const std::atomic<MetaValueWatch>& slot : metaValueWatches) {
        MetaValueWatch watch = slot.load(std::memory_order_acquire);
        if (watch == nullptr) break;
        if (watch(metaObject)) return true;
    }
    return false;
}

void NoteMetaValueChange() { generations::values.fetch_add(1, std::memory_order_acq_rel); }

std::uint64_t MetaValueGeneration() { return generations::values.load(std::memory_order_acquire); }

bool Watched(const Object& o) {
    // The checks run left to right, so the watches are only consulted for a non-null object with a
    // non-zero id and no data network.
    return o.impl != nullptr && o.uniqueId() != 0 && o.impl->getDataNetwork() == nullptr && WatchMetaValues(o.impl);
}

std::shared_ptr<const std::set<Class>> AncestorClassesShared(const Object& cls) {
    auto a = PymMeta::AncestryOf(cls);
    // The aliasing constructor makes the pointer share ownership of the whole ancestry record
    // while pointing at its classes member, so the set lives as long as any returned pointer.
    return std::shared_ptr<const std::set<Class>>(a, &a->classes);
}

std::shared_ptr<const std::set<Attribute>> AncestorAttributesShared(const Object& cls) {
    return PymMeta::AncestorAttributesOf(cls);
}

std::shared_ptr<const std::set<AssociationRole>> AncestorAssociationTargetRolesShared(const Object& cls) {
    return PymMeta::AncestorTargetRolesOf(cls);
}

// These return copies of the kept sets. The Shared forms avoid the copy.
std::set<Class> AncestorClasses(const Object& cls) { return *AncestorClassesShared(cls); }
std::set<Attribute> AncestorAttributes(const Object& cls) { return *AncestorAttributesShared(cls); }
std::set<AssociationRole> AncestorAssociationTargetRoles(const Object& cls) {
    return *AncestorAssociationTargetRolesShared(cls);
}

Composition FindComposition(const Object& childClass, const Object& parentClass) {
    Object found = PymMeta::CompositionBetween(childClass, parentClass);
    // The handle adopts its own reference to whatever the compiled meta-model returns, without a
    // class check.
    return Composition(AdoptRef{}, found.cloneImpl());
}

Object MetaPeer(const Object& metaObject, const Object& role) { return PymMeta::PeerOf(metaObject, role); }

Object MetaParent(const Object& metaObject, const Object& parentRole) {
    return PymMeta::ParentOf(metaObject, parentRole);
}

Object CompositionChildRoleOf(const Object& composition) { return PymMeta::ChildRoleOfComposition(composition); }

bool IsDerivedFrom(const Object& cls, const Object& base) {
    // A class counts as derived from itself. This is tested first by address, then by equal ids,
    // and only otherwise by looking up the base's id among the class's ancestor ids.
    if (&cls == &base || cls.uniqueId() == base.uniqueId()) return true;
    return PymMeta::AncestryOf(cls)->ids.count(base.uniqueId()) != 0;
}

}  // namespace Uml

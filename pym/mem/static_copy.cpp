// StaticObject: creating children, with the copy of an archetype's subtree, and the
// searches for the copies of an archetype's objects.
#include <new>
#include <vector>

#include "pym/core/copy.h"
#include "pym/core/per_thread.h"
#include "pym/core/uml.h"
#include "pym/mem/static_object.h"
#include "pym/mem/static_structure.h"

using namespace StaticStructure;

namespace {

// The roles of a creation, after the checks that they fit both classes. Those answers rest
// on the meta-model's links only, so a model built object by object asks them once per kind
// of creation: the given role (or none, for a deduced one), class and parent class.
struct PassedCreation {
    Object role, kind, parentType;
    CreationRoles roles;
};
KeptAnswers<PassedCreation>& passedCreations() { return PerThread<KeptAnswers<PassedCreation>>::Get(); }

bool sameRole(const Object& kept, const Object& given) {
    return given.uniqueId() == 0 ? kept.uniqueId() == 0 : kept.impl == given.impl;
}

CreationRoles checkedRoles(const Object& childRole, const Object& kind, const Object& parentType) {
    const std::uint64_t generation = Uml::MetaModelGeneration();
    KeptAnswers<PassedCreation>& passed = passedCreations();
    if (const PassedCreation* p = passed.find(generation, [&](const PassedCreation& e) {
            return e.kind.impl == kind.impl && e.parentType.impl == parentType.impl && sameRole(e.role, childRole);
        }))
        return p->roles;
    CreationRoles roles = checkedCreationRoles(childRole, kind, parentType);
    if ((childRole.uniqueId() == 0 || MetaOnly(childRole)) && MetaOnly(kind) && MetaOnly(parentType) &&
        MetaOnly(roles.parentRole) && MetaOnly(roles.childRole))
        passed.keep({childRole, kind, parentType, roles}, generation);
    return roles;
}

}  // namespace

ObjectImpl* StaticObject::createChild(const Object& childRole, const Object& kind, ObjectImpl* archetype,
                                      bool subtype, bool realArchetype) {
    if (Archetype() && !subtype_ && realArchetype) throw pym_exception("Instance objects can not be modified!");
    const CreationRoles roles = checkedRoles(childRole, kind, type());
    StaticObject* a = staticOrRefuse(archetype, "Invalid archetype specified");
    if (a) PymCopy::RefuseCopyIntoItsPlace(a, this);
    if (a) RefuseOtherNetwork(a, subtype ? "derived from" : "an instance of");
    Hold self(this);
    struct Steps final : PymCopy::CreationSteps {
        StaticObject* parent;
        const Object& childRole;
        const Object& kind;
        const CreationRoles& roles;
        StaticObject* a;
        bool subtype, realArchetype;
        Steps(StaticObject* p, const Object& role, const Object& k, const CreationRoles& checked, StaticObject* arch,
              bool sub, bool real)
            : parent(p), childRole(role), kind(k), roles(checked), a(arch), subtype(sub), realArchetype(real) {}

        ObjectImpl* makeObject() override {
            // The object keeps a use of its class's holder, whatever handle it was given.
            // A constructor that throws gives the use back itself; no room, and it is given back here.
            const Object* t = SafeTypeContainer::TakeType(kind);
            StaticObject* n = new (std::nothrow) StaticObject(HeldType{}, t, 1, a, subtype, realArchetype);
            if (n == nullptr) {
                SafeTypeContainer::ReleaseSafeType(t);
                throw std::bad_alloc();
            }
            Object made(n);
            n->clone();  // the object's own reference, given up when it is deleted
            // The roles are checked against both classes, and a new object can be below
            // nothing: what a move would check first is answered, so it is filed at once.
            parent->LinkLastChild(roles.childRole.uniqueId(), n);
            try {
                if (a) {
                    a->rare().derived.insert(n);
                    n->copyNonPersistentFromArchetype();
                } else {
                    n->setDefaultAttributes(false);
                }
            } catch (...) {
                // Refused once filed (its class's defaults, or its meta-model's names): it goes.
                n->setParent(nullptr, Object(), false);
                throw;
            }
            return n->clone();  // the caller's; `made` goes
        }
        void passOn(ObjectImpl* made) override {
            if (!parent->hasDerived()) return;
            for (const Object& dh : snapshot(parent->derivedSet())) {
                StaticObject* d = as(dh);
                Object copy(d->createChild(childRole, kind, made, d->subtype_, false));
            }
        }
        void remove(ObjectImpl* made) override { made->setParent(nullptr, Object(), false); }
    } steps(this, childRole, kind, roles, a, subtype, realArchetype);
    return PymCopy::CreateChild(a, subtype, steps);
}

StaticObject* StaticObject::CounterpartBelow(StaticObject* c, StaticObject* p) {
    // Pre-order, children order, without recursion: each entry is the next sibling to visit.
    std::vector<StaticObject*> stack{p->firstChild_};
    while (!stack.empty()) {
        StaticObject* x = stack.back();
        if (!x) {
            stack.pop_back();
            continue;
        }
        stack.back() = x->next_;
        if (x->Archetype() == c && !x->realArchetype_) return x;
        stack.push_back(x->firstChild_);
    }
    return nullptr;
}

StaticObject* StaticObject::counterpartAmongChildren(StaticObject* c, StaticObject* p) {
    for (StaticObject* x = p->firstChild_; x; x = x->next_)
        if (x->Archetype() == c && !x->realArchetype_) return x;
    throw pym_exception(
        "Could not find the corresponding subtype or instance in one of the parent's subtype/instance object.");
}

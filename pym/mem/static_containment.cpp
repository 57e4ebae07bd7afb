// StaticObject: containment (parent, children, deletion).
#include <iostream>
#include <map>

#include "pym/core/meta_model.h"
#include "pym/core/move.h"
#include "pym/core/uml.h"
#include "pym/core/unique_id.h"
#include "pym/mem/static_object.h"
#include "pym/mem/static_structure.h"

using namespace StaticStructure;

namespace {

// A handle on the live object carrying an id (meta objects of any backend), or the null handle.
Object byId(std::int32_t id) {
    // Lookup hands back a bare pointer; clone gives the returned handle a reference of its own.
    ObjectImpl* p = PymIds::Lookup(id);
    return p ? Object(p->clone()) : Object();
}

}  // namespace

// --- child bookkeeping ---

int StaticObject::unfileFrom(StaticObject* p) {
    MetaEdit edit(this, p);
    // Returning 0 for a parent other than p lets callers unfile without checking first.
    if (parent_ != p) return 0;
    p->removeChild(this);
    --refCount_;  // never frees: the caller still holds the object
    return 1;
}

// --- containment ---

ObjectImpl* StaticObject::getParent(const Object& parentRole) {
    if (!parent_) return NULLOBJECT;
    // A role id of 0 asks for the parent under any role.
    if (parentRole.uniqueId() == 0) return parent_->clone();
    // A parent role's parent is its composition, whose single child role is compared below with
    // the role this object was filed under. For example, filed under child role 7 and asked
    // through a parent role whose composition's child role is 9, the answer is NULLOBJECT.
    Object comp(parentRole.impl->getParent(NullParentRole));
    if (comp.isNull()) throw pym_exception("parent of type meta object is NULL");
    std::vector<Object> roles = MakeObjectVector(
        comp.impl->getChildren(Uml::Composition::role_childRole, Uml::CompositionChildRole::metaClass));
    if (roles.size() != 1) throw pym_exception("Meta Composition does not contain 1 and only 1 childRole!");
    std::int32_t cr = roles[0].uniqueId();
    return childRole_ == cr ? parent_->clone() : NULLOBJECT;
}

// The in-memory steps PymMove calls for one move, set of children or deletion: the checks, the
// choice of the child role, the filing under the new parent and the erasing.
struct StaticObject::ContainmentSteps final : PymMove::ChildrenSteps {
    // Under an instance (an archetype that is no subtype) nothing may move. Under a subtype only
    // objects of its own (realArchetype_) may move. An instance can never take a new child either.
    void refuseDirect(ObjectImpl* object, ObjectImpl* newParent) override {
        StaticObject* o = static_cast<StaticObject*>(object);
        if (StaticObject* p = o->parent_) {
            if (p->Archetype() && !p->subtype_) throw pym_exception("Instantiated objects can not be modified!");
            if (p->Archetype() && p->subtype_ && !o->realArchetype_)
                throw pym_exception("Inherited objects can not be modified!");
        }
        StaticObject* n = From(newParent);
        if (n && n->Archetype() && !n->subtype_) throw pym_exception("Instantiated objects can not be modified!");
    }
    Object place(ObjectImpl* object, ObjectImpl* newParent, const Object& parentRole) override {
        StaticObject* o = static_cast<StaticObject*>(object);
        StaticObject* n = From(newParent);
        // Without a parent role, the composition the two classes share gives the child role. A
        // given parent role whose composition differs from that one is still accepted when both
        // classes derive from its ends.
        Object k = Uml::FindComposition(o->type(), n->type());
        Object crObj;
        if (parentRole.uniqueId() == 0) {
            if (k.isNull()) throw pym_exception("Childrole has to be specified");
            crObj = Uml::CompositionChildRoleOf(k);
        } else {
            const auto comp = PymMeta::CompositionOfParentRole(parentRole);
            if (comp->composition.uniqueId() != k.uniqueId()) {
                if (!PymMeta::IsDerivedFrom(o->type(), comp->childClass))
                    throw pym_exception("Invalid parentrole specified");
                if (!PymMeta::IsDerivedFrom(n->type(), comp->parentClass))
                    throw pym_exception("Invalid parent specified");
            }
            crObj = comp->childRole;
        }
        if (crObj.isNull()) throw pym_exception("Childrole has to be specified");
        return crObj;
    }
    // The Hold keeps o alive while unfileFrom gives back the old entry's reference. The new
    // entry's reference is taken before fileChild files o.
    void file(ObjectImpl* object, ObjectImpl* newParent, const Object&, const Object& childRole) override {
        StaticObject* o = static_cast<StaticObject*>(object);
        Hold held(o);
        if (StaticObject* p = o->parent_) {
            o->unfileFrom(p);
            o->parent_ = nullptr;
        }
        o->clone();  // the new entry's
        From(newParent)->fileChild(childRole.uniqueId(), o);
    }
    // Every child taken out of its parent is let go here, so the driver may go on to erase it.
    bool leaves(ObjectImpl*, const Object&) override { return true; }
    void erase(ObjectImpl* object) override {
        StaticObject* o = static_cast<StaticObject*>(object);
        // Erasing an object already deleted does nothing, so a second erase cannot drop its
        // reference twice.
        if (o->deleted_) return;
        Hold held(o);
        if (StaticObject* p = o->parent_) {
            o->unfileFrom(p);
            o->parent_ = nullptr;
        }
        o->deleteSelf();
    }

    void refuseChildrenEdit(ObjectImpl* parent) override {
        StaticObject* p = static_cast<StaticObject*>(parent);
        if (p->Archetype() && !p->subtype_) throw pym_exception("Instance objects can not be modified!");
    }
    // There is one placement per child, in the order of the children, each with the roles
    // checkedCreationRoles approves for that child's class under the parent's.
    std::vector<Placement> placements(ObjectImpl* parent, const Object& childRole,
                                      const std::vector<ObjectImpl*>& children) override {
        StaticObject* p = static_cast<StaticObject*>(parent);
        std::vector<Placement> r;
        for (ObjectImpl* ch : children) {
            StaticObject* c = static_cast<StaticObject*>(ch);
            CreationRoles roles = checkedCreationRoles(childRole, c->type(), p->type());
            r.push_back({roles.childRole, roles.parentRole});
        }
        return r;
    }
    // The children under the roles the given children take: an empty list replaces none.
    std::vector<Object> replaced(ObjectImpl* parent, const Object&, const std::vector<Placement>& placements) override {
        StaticObject* p = static_cast<StaticObject*>(parent);
        std::vector<Object> r;
        std::set<std::int32_t> roles;
        for (const Placement& pl : placements) {
            std::int32_t k = pl.childRole.uniqueId();
            // Several placements can share a role, and each role's children are listed only once.
            if (!roles.insert(k).second) continue;
            const ChildGroup g = p->roleRange(k);
            if (!g.first) continue;
            // A role's children lie together in the sibling list, from g.first to g.last
            // inclusive.
            for (StaticObject* c = g.first;; c = c->next_) {
                r.emplace_back(c->clone());
                if (c == g.last) break;
            }
        }
        return r;
    }
    void refuseDrop(ObjectImpl* child) override {
        StaticObject* x = static_cast<StaticObject*>(child);
        // An inherited child, one that came from the archetype and is not the subtype's own,
        // cannot be dropped.
        if (x->Archetype() && !x->realArchetype_) throw pym_exception("Inherited child objects can not be deleted!");
    }
    // Each move filed its child after the others of its role.
    void order(ObjectImpl*, const Object&, const std::vector<ObjectImpl*>&, const std::vector<Placement>&) override {}
};

void StaticObject::setParent(ObjectImpl* newParent, const Object& parentRole, bool direct) {
    StaticObject* n = staticOrRefuse(newParent, "Invalid parent specified");
    // The move's unfiling lowers this object's count, and the Hold keeps it alive until the move
    // ends.
    Hold self(this);
    ContainmentSteps steps;
    PymMove::SetParent(this, n, parentRole, direct, steps);
}

void StaticObject::unlinkForDeletion(int held) {
    // Swapping the links out first leaves this object with no entries while its peers are edited.
    Links links;
    dropLinkIndex();
    if (extra_) links.swap(extra_->links);
    // The meta lookup of the other role is done once per role id, not once per link.
    std::map<std::int32_t, std::int32_t> otherRole;  // role id -> id of the other role, 0 when unknown
    for (auto& [k, peer] : links) {
        if (!peer) throw pym_exception("Peer does not exists!");
        if (peer != this) {
            auto o = otherRole.find(k);
            if (o == otherRole.end()) {
                std::int32_t other = 0;
                Object role = byId(k);
                if (!role.isNull()) {
                    // A role that is not an association role leaves the other role at 0, and the
                    // peer then removes entries for this object under every role.
                    try {
                        other = PymMeta::AssociationRoleOf(role)->OtherRole().uniqueId();
                    } catch (const pym_exception&) {
                        other = 0;
                    }
                }
                o = otherRole.emplace(k, other).first;
            }
            std::vector<StaticObject*> removed;
            peer->removeAllLinkEntries(o->second, this, &removed);
            // Each removed entry of the peer held a reference on this object. `held` counts the
            // references callers still hold, so the warning fires when only one would be left
            // beyond them.
            for (std::size_t i = 0; i < removed.size(); ++i) {
                if (refCount_ - held <= 1)
                    std::cout << " Warning: Refcount reached 1 when removing associations!" << std::endl;
                --refCount_;  // the callers' holds keep the object alive
            }
        }
        // Each of this object's entries held a reference on its peer. A link to itself is dropped
        // from the count directly, since releasing it could free the object mid-walk.
        if (peer->refCount_ <= 1) std::cout << "Warning: Peer's refcount reached 1 when removing associations!" << std::endl;
        if (peer == this)
            --refCount_;
        else
            peer->release();
    }
}

void StaticObject::deleteSelf() {
    // Links first, then the children (each deleted completely before the next, in map
    // order), then the archetype, then the derived objects and instances (each deleted
    // completely), then the own reference. Children and derived objects are walked with a
    // stack of our own, so that deep trees and long archetype chains do not exhaust the
    // call stack.
    struct Frame {
        Object held;
        bool leftArchetype = false;
        StaticObject* lastDerived = nullptr;
    };
    std::vector<Frame> pending;
    // This frame's handle is one of the two holds unlinkForDeletion is told about.
    pending.push_back(Frame{Object(clone())});
    unlinkForDeletion(2);  // held by setParent and by `pending`
    // What setParent(null, null role, false) does to an object before it is deleted.
    auto begin = [&](StaticObject* c) {
        pending.push_back(Frame{Object(c->clone())});
        if (c->parent_) {
            c->unfileFrom(c->parent_);
            c->parent_ = nullptr;
        }
        c->unlinkForDeletion(1);
    };
    while (!pending.empty()) {
        Frame& f = pending.back();
        // f is not used after begin, because push_back may move the frames.
        StaticObject* o = as(f.held);
        if (o->firstChild_) {
            // begin unfiles the child, so firstChild_ moves on each time this frame comes back.
            begin(o->firstChild_);
            continue;
        }
        if (!f.leftArchetype) {
            // The pointer goes too: nothing keeps the archetype alive for a deleted object
            // that a handle still holds.
            f.leftArchetype = true;
            if (o->Archetype()) {
                o->Archetype()->eraseDerived(o);
                o->setArchetypePointer(nullptr);
            }
        }
        if (!o->derivedSet().empty()) {
            // Each derived object removes itself from this set when its own frame leaves its
            // archetype. If the same one comes first again, it did not leave, and the walk would
            // never end.
            StaticObject* d = *o->derivedSet().begin();
            if (d == f.lastDerived)  // it did not leave its archetype
                throw pym_exception("Internal Error: derived should be empty after removing all instances.");
            f.lastDerived = d;
            begin(d);
            continue;
        }
        o->network_ = nullptr;
        // The own reference is dropped once only; deleted_ guards against a second drop.
        if (!o->deleted_) {
            o->deleted_ = true;
            --o->refCount_;
        }
        // Popping the frame gives back the handle's reference, which may free the object.
        pending.pop_back();
    }
}

// Detaching is a direct move to no parent, so the checks for instances and inherited objects still
// apply.
void StaticObject::detach() { setParent(nullptr, Object(), true); }

std::vector<ObjectImpl*> StaticObject::getChildren(const Object& childRole, const Object& kind) {
    std::vector<StaticObject*> picked;
    auto add = [&](StaticObject* c) {
        // A kind id of 0 takes children of any class; otherwise only children whose class derives
        // from kind are taken.
        if (kind.uniqueId() == 0 || PymMeta::IsDerivedFrom(c->type(), kind)) picked.push_back(c);
    };
    if (childRole.uniqueId() == 0) {
        for (StaticObject* c = firstChild_; c; c = c->next_) add(c);
    } else if (const ChildGroup g = roleRange(childRole.uniqueId()); g.first) {
        for (StaticObject* c = g.first;; c = c->next_) {
            add(c);
            if (c == g.last) break;
        }
    }
    std::vector<ObjectImpl*> r;
    r.reserve(picked.size());
    // Each returned pointer carries a reference of its own for the caller.
    for (StaticObject* c : picked) r.push_back(c->clone());
    return r;
}

void StaticObject::setChildren(const Object& childRole, const std::vector<ObjectImpl*>& list, bool direct) {
    Hold self(this);
    // Every listed child must belong to this backend before the driver touches any of them.
    for (ObjectImpl* p : list)
        if (!staticOrRefuse(p, "Invalid child specified: ")) throw pym_exception("Invalid child specified: ");
    ContainmentSteps steps;
    PymMove::SetChildren(this, childRole, list, direct, steps);
}

// StaticObject: containment (parent, children, deletion).
#include <iostream>
#include <map>

#include "pym/core/uml.h"
#include "pym/core/unique_id.h"
#include "pym/mem/mem_meta.h"
#include "pym/mem/static_object.h"
#include "pym/mem/static_structure.h"

using namespace MemMeta;
using namespace StaticStructure;

namespace {

// A handle on the live object carrying an id (meta objects of any backend), or the null handle.
Object byId(std::int32_t id) {
    ObjectImpl* p = PymIds::Lookup(id);
    return p ? Object(p->clone()) : Object();
}

// The copy of `o`'s archetype relation that is `t` or an ancestor of `t`, among the
// objects derived from (subtype) or instantiated from (instance) `archetype`.
StaticObject* enclosingCopy(StaticObject* archetype, StaticObject* t, bool subtype) {
    for (StaticObject* x = t; x; x = x->Parent())
        if (x->Archetype() == archetype && x->Subtype() == subtype) return x;
    return nullptr;
}

}  // namespace

// --- child bookkeeping ---

int StaticObject::unfileFrom(StaticObject* p) {
    MetaEdit edit(this, p);
    int removed = 0;
    if (hasParentEntry_ && parent_ == p && !multiFiled_) {
        p->children_.ptr()->erase(parentEntry_);
        removed = 1;
    } else if (ObjectMultimap* kids = p->children_.ptr()) {
        for (auto it = kids->begin(); it != kids->end();) {
            if (it->second == this) {
                it = kids->erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
    }
    hasParentEntry_ = false;
    multiFiled_ = false;
    refCount_ -= removed;  // never frees: the caller still holds the object
    if (removed > 1) std::cout << "child had two parents?!" << std::endl;
    return removed;
}

// --- containment ---

ObjectImpl* StaticObject::getParent(const Object& parentRole) {
    if (!parent_) return NULLOBJECT;
    if (parentRole.uniqueId() == 0) return parent_->clone();
    Object comp(parentRole.impl->getParent(NullParentRole));
    if (comp.isNull()) throw pym_exception("parent of type meta object is NULL");
    std::vector<Object> roles = MakeObjectVector(
        comp.impl->getChildren(Uml::Composition::role_childRole, Uml::CompositionChildRole::metaClass));
    if (roles.size() != 1) throw pym_exception("Meta Composition does not contain 1 and only 1 childRole!");
    std::int32_t cr = roles[0].uniqueId();
    if (hasParentEntry_ && !multiFiled_) {
        if (parentEntry_->first == cr) return parent_->clone();
        return NULLOBJECT;
    }
    auto range = parent_->children_.equal_range(cr);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == this) return parent_->clone();
    return NULLOBJECT;
}

void StaticObject::setParent(ObjectImpl* newParent, const Object& parentRole, bool direct) {
    StaticObject* n = staticOrRefuse(newParent, "Invalid parent specified");
    Hold self(this);
    // 1. Refusals before any change.
    if (direct && parent_) {
        if (parent_->archetype_ && !parent_->subtype_) throw pym_exception("Instantiated objects can not be modified!");
        if (parent_->archetype_ && parent_->subtype_ && !realArchetype_)
            throw pym_exception("Inherited objects can not be modified!");
    }
    Object crObj;
    if (n) {
        if (direct && n->archetype_ && !n->subtype_) throw pym_exception("Instantiated objects can not be modified!");
        // Filing an object below itself would make a loop that no walk up or down ends.
        for (StaticObject* up = n; up; up = up->parent_)
            if (up == this) throw pym_exception("An object can not be moved below itself!");
        Object k = Uml::FindComposition(type(), n->type());
        if (parentRole.uniqueId() == 0) {
            if (k.isNull()) throw pym_exception("Childrole has to be specified");
            crObj = ChildRoleOfComposition(k);
        } else {
            Object rc(parentRole.impl->getParent(NullParentRole));
            if (rc.uniqueId() != k.uniqueId()) {
                if (!IsDerivedFrom(type(), ChildRoleTarget(ChildRoleOfComposition(rc))))
                    throw pym_exception("Invalid parentrole specified");
                if (!IsDerivedFrom(n->type(), ParentRoleTarget(parentRole)))
                    throw pym_exception("Invalid parent specified");
            }
            crObj = ChildRoleOf(parentRole);
        }
        if (crObj.isNull()) throw pym_exception("Childrole has to be specified");
    }

    const std::int32_t cr = crObj.uniqueId();
    std::set<StaticObject*> remembered;
    if (parent_) {
        StaticObject* p = parent_;
        Hold holdP(p);
        unfileFrom(p);
        if (direct) {
            for (const Object& dh : snapshot(derivedSet())) {
                StaticObject* d = as(dh);
                if (d->parent_ && d->parent_->archetype_ == p && !d->realArchetype_) d->unfileFrom(d->parent_);
                if (n && !d->realArchetype_) {
                    StaticObject* t = d;
                    while (t && !t->realArchetype_) t = t->parent_;
                    if (!t) throw pym_exception("Expected a primary derived parent in the hiearchy");
                    StaticObject* w = enclosingCopy(n, t, d->subtype_);
                    if (w) {
                        if (d->hasParentEntry_ && d->parent_) d->unfileFrom(d->parent_);
                        d->clone();
                        w->fileChild(cr, d);
                        remembered.insert(w);
                    } else {
                        if (d->hasParentEntry_ && d->parent_) d->unfileFrom(d->parent_);
                        d->parent_ = nullptr;
                        d->setParent(nullptr, Object(), false);
                    }
                }
            }
        }
        parent_ = nullptr;
    }

    if (n) {
        clone();
        n->fileChild(cr, this);
        if (direct) {
            for (const Object& eh : snapshot(n->derivedSet())) {
                StaticObject* e = as(eh);
                if (remembered.count(e)) continue;
                Object made(e->createChild(crObj, type(), this, e->subtype_, false));
            }
        }
        return;
    }
    deleteSelf();
}

void StaticObject::unlinkForDeletion(int held) {
    ObjectMultimap links;
    dropLinkIndex();
    if (rare_) {
        links.swap(rare_->links);
        rare_->index.reset();
    }
    std::map<std::int32_t, std::int32_t> otherRole;  // role id -> id of the other role, 0 when unknown
    for (auto& [k, peer] : links) {
        if (!peer) throw pym_exception("Peer does not exists!");
        if (peer != this) {
            auto o = otherRole.find(k);
            if (o == otherRole.end()) {
                std::int32_t other = 0;
                Object role = byId(k);
                if (!role.isNull()) {
                    try {
                        other = OtherAssociationRole(role).uniqueId();
                    } catch (const pym_exception&) {
                        other = 0;
                    }
                }
                o = otherRole.emplace(k, other).first;
            }
            std::vector<StaticObject*> removed;
            peer->removeAllLinkEntries(o->second, this, &removed);
            for (std::size_t i = 0; i < removed.size(); ++i) {
                if (refCount_ - held <= 1)
                    std::cout << " Warning: Refcount reached 1 when removing associations!" << std::endl;
                --refCount_;  // the callers' holds keep the object alive
            }
        }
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
        StaticObject* o = as(f.held);
        if (!o->children_.empty()) {
            begin(o->children_.begin()->second);
            continue;
        }
        if (!f.leftArchetype) {
            // The pointer goes too: nothing keeps the archetype alive for a deleted object
            // that a handle still holds.
            f.leftArchetype = true;
            if (o->archetype_) {
                o->archetype_->eraseDerived(o);
                o->archetype_ = nullptr;
            }
        }
        if (!o->derivedSet().empty()) {
            StaticObject* d = *o->derivedSet().begin();
            if (d == f.lastDerived)  // it did not leave its archetype
                throw pym_exception("Internal Error: derived should be empty after removing all instances.");
            f.lastDerived = d;
            begin(d);
            continue;
        }
        o->network_ = nullptr;
        if (!o->deleted_) {
            o->deleted_ = true;
            --o->refCount_;
        }
        pending.pop_back();
    }
}

void StaticObject::detach() { setParent(nullptr, Object(), true); }

std::vector<ObjectImpl*> StaticObject::getChildren(const Object& childRole, const Object& kind) {
    std::vector<StaticObject*> picked;
    auto add = [&](StaticObject* c) {
        if (kind.uniqueId() == 0 || IsDerivedFrom(c->type(), kind)) picked.push_back(c);
    };
    if (childRole.uniqueId() == 0) {
        for (auto& e : children_) add(e.second);
    } else {
        auto range = children_.equal_range(childRole.uniqueId());
        for (auto it = range.first; it != range.second; ++it) add(it->second);
    }
    std::vector<ObjectImpl*> r;
    r.reserve(picked.size());
    for (StaticObject* c : picked) r.push_back(c->clone());
    return r;
}

void StaticObject::setChildren(const Object& childRole, const std::vector<ObjectImpl*>& list, bool direct) {
    if (direct && archetype_ && !subtype_) throw pym_exception("Instance objects can not be modified!");
    Hold self(this);
    std::vector<Object> given;
    for (ObjectImpl* p : list) {
        staticOrRefuse(p, "Invalid child specified: ");
        given.emplace_back(p->clone());
    }
    std::vector<std::int32_t> roleOrder;
    std::map<std::int32_t, std::vector<Object>> oldChildren;
    std::map<std::int32_t, std::set<std::int32_t>> newChildren;
    for (const Object& ch : given) {
        StaticObject* c = as(ch);
        Object cr = childRole.uniqueId() != 0 ? childRole : DeducedChildRole(c->type(), type());
        if (cr.isNull()) throw pym_exception("Role must be specified for " + Subject(c->type(), type()));
        Object pr = ParentRoleOf(cr);
        if (!IsDerivedFrom(type(), ParentRoleTarget(pr)))
            throw pym_exception("Invalid childrole specified for creating " + Subject(c->type(), type()));
        if (!IsDerivedFrom(c->type(), ChildRoleTarget(cr)))
            throw pym_exception("Invalid child specified: " + Subject(c->type(), type()));
        std::int32_t k = cr.uniqueId();
        if (!oldChildren.count(k)) {
            roleOrder.push_back(k);
            auto& olds = oldChildren[k];
            auto range = children_.equal_range(k);
            for (auto it = range.first; it != range.second; ++it) olds.emplace_back(it->second->clone());
        }
        newChildren[k].insert(c->uniqueId());
        c->setParent(this, pr, direct);
    }
    for (std::int32_t k : roleOrder) {
        for (const Object& xh : oldChildren[k]) {
            StaticObject* x = as(xh);
            if (newChildren[k].count(x->uniqueId())) continue;
            if (direct && x->archetype_ && !x->realArchetype_)
                throw pym_exception("Inherited child objects can not be deleted!");
            x->setParent(nullptr, Object(), false);
        }
    }
    for (const Object& dh : snapshot(derivedSet())) {
        StaticObject* d = as(dh);
        StaticObject* q = d;
        while (q->archetype_ && !q->realArchetype_ && q->parent_) q = q->parent_;
        std::vector<Object> v;
        for (const Object& ch : given) {
            StaticObject* c = as(ch);
            StaticObject* x = CounterpartBelow(c, q);
            if (x)
                v.emplace_back(x->clone());
            else
                v.emplace_back(d->createChild(childRole, c->type(), c, d->subtype_, false));
        }
        if (d->subtype_) {
            std::vector<ObjectImpl*> own = d->getChildren(childRole, Object());
            for (ObjectImpl* o : own) v.emplace_back(o);
        }
        std::vector<ObjectImpl*> raw;
        for (const Object& o : v) raw.push_back(o.impl);
        d->setChildren(childRole, raw, false);
    }
}

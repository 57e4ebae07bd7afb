// StaticObject: containment, archetype copies and associations.
#include <iostream>
#include <map>

#include "pym/core/uml.h"
#include "pym/core/unique_id.h"
#include "pym/core/copy.h"
#include "pym/mem/mem_meta.h"
#include "pym/mem/static_object.h"

using namespace MemMeta;

namespace {

// A null impl passes as null so that callers can read it as "no object"; any other impl that From
// does not give a StaticObject for throws with the caller's message.
StaticObject* staticOrRefuse(ObjectImpl* p, const char* message) {
    if (IsNullImpl(p)) return nullptr;
    StaticObject* s = StaticObject::From(p);
    if (!s) throw pym_exception(message);
    return s;
}

// Holds a reference for the length of an operation that may otherwise free the object.
struct Hold {
    // Takes one reference with clone and gives it back with release when the scope ends, so the
    // held object outlives anything inside the scope that drops its other references, such as
    // unfiling or deleteSelf. Copying is deleted so the reference goes back exactly once.
    explicit Hold(StaticObject* o) : p(o) { p->clone(); }
    ~Hold() { p->release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    StaticObject* p;
};

// The objects of a derived set as handles, so that work on one cannot free the next.
std::vector<Object> snapshot(const StaticObject::DerivedSet& s) {
    // Each handle owns a reference taken with clone. Callers then walk the vector rather than the
    // set, because their work can erase entries from the set or free the objects in it.
    std::vector<Object> v;
    v.reserve(s.size());
    for (StaticObject* d : s) v.emplace_back(d->clone());
    return v;
}

// No check is made: it is used only on handles whose impl is already known to be a StaticObject,
// such as snapshots of derived sets, checked lists or child entries.
StaticObject* as(const Object& o) { return static_cast<StaticObject*>(o.impl); }

// The backend's own copy map, kept from one top-level copy to the next.
CopyMap& theCopyMap() {
    static CopyMap* m = new CopyMap;  // its handles may outlive the statics of this library
    return *m;
}

// Marks the outermost creation: when it ends, the copy map lets go of its references,
// which would otherwise keep copied objects alive past their network.
struct CopyScope {
    // One counter is shared by every CopyScope. The nested createChild calls made for archetype
    // children and derived objects raise it, so only the outermost call brings it back to zero.
    static int& depth() {
        static int d = 0;
        return d;
    }
    CopyScope() { ++depth(); }
    ~CopyScope() {
        // The map is cleared only when the outermost scope ends, so nested copies add their
        // archetype-to-copy pairs to the same map while CopyAssociations reads it.
        if (--depth() == 0) theCopyMap().clear();
    }
    CopyScope(const CopyScope&) = delete;
    CopyScope& operator=(const CopyScope&) = delete;
};

// A handle on the live object carrying an id (meta objects of any backend), or the null handle.
Object byId(std::int32_t id) {
    // Lookup returns a bare pointer; clone gives the returned handle a reference of its own.
    ObjectImpl* p = PymIds::Lookup(id);
    return p ? Object(p->clone()) : Object();
}

// The copy of `o`'s archetype relation that is `t` or an ancestor of `t`, among the
// objects derived from (subtype) or instantiated from (instance) `archetype`.
StaticObject* enclosingCopy(StaticObject* archetype, StaticObject* t, bool subtype) {
    // Climbs from t through Parent and returns the first object, t included, whose archetype and
    // subtype flag match. If no object on the way up matches, it returns null.
    for (StaticObject* x = t; x; x = x->Parent())
        if (x->Archetype() == archetype && x->Subtype() == subtype) return x;
    return nullptr;
}

// The first peer reached through an association role of the given name.
Object peerByRoleName(StaticObject* o, const std::string& name) {
    // Roles are taken from the class and its ancestors in the order AncestorAssociationTargetRoles
    // gives them. A role with the right name but no peers is skipped, and the null handle means no
    // role gave a peer.
    Object cls = o->type();
    for (const Uml::AssociationRole& r : Uml::AncestorAssociationTargetRoles(cls)) {
        if (RoleName(r) != name) continue;
        Object first = PymProxy::FirstOf(o->getAssociation(r, ASSOCMODE_PEERS));
        if (!first.isNull()) return first;
    }
    return Object();
}

}  // namespace

// --- child bookkeeping ---

int StaticObject::unfileFrom(StaticObject* p) {
    // Fast path: when this object sits in p under one remembered entry, that entry is erased
    // directly. Otherwise every entry of p pointing at this object is erased. Each entry had held
    // one reference on this object, so the count drops by the number removed. With no children map
    // in p, nothing is removed and 0 is returned.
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
    // A null role accepts any parent. For a given role, the child role is found through the
    // composition that owns the role, and this object counts as a child only if it is filed under
    // that child role's id.
    if (!parent_) return NULLOBJECT;
    if (parentRole.uniqueId() == 0) return parent_->clone();
    Object comp(parentRole.impl->getParent(NullParentRole));
    if (comp.isNull()) throw pym_exception("parent of type meta object is NULL");
    std::vector<Object> roles = MakeObjectVector(
        comp.impl->getChildren(Uml::Composition::role_childRole, Uml::CompositionChildRole::metaClass));
    if (roles.size() != 1) throw pym_exception("Meta Composition does not contain 1 and only 1 childRole!");
    std::int32_t cr = roles[0].uniqueId();
    // A single remembered entry answers from its key without searching the parent's map.
    if (hasParentEntry_ && !multiFiled_) {
        if (parentEntry_->first == cr) return parent_->clone();
        return NULLOBJECT;
    }
    auto range = parent_->children_.equal_range(cr);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == this) return parent_->clone();
    return NULLOBJECT;
}

// Refuses bad moves before changing anything, then unfiles this object from its old parent. On
// direct moves, the copies in derived objects follow the move. The object is then filed under the
// new parent, or deleted when there is none.
void StaticObject::setParent(ObjectImpl* newParent, const Object& parentRole, bool direct) {
    StaticObject* n = staticOrRefuse(newParent, "Invalid parent specified");
    // Unfiling removes the reference held by the parent entry; this hold keeps the object alive to
    // the end, deleteSelf included.
    Hold self(this);
    // 1. Refusals before any change.
    if (direct && parent_) {
        if (parent_->archetype_ && !parent_->subtype_) throw pym_exception("Instantiated objects can not be modified!");
        if (parent_->archetype_ && parent_->subtype_ && !realArchetype_)
            throw pym_exception("Inherited objects can not be modified!");
    }
    Object crObj;
    if (n) {
        // Only direct calls are refused: internal propagation may file copies under instances.
        if (direct && n->archetype_ && !n->subtype_) throw pym_exception("Instantiated objects can not be modified!");
        // Filing an object below itself would make a loop that no walk up or down ends.
        for (StaticObject* up = n; up; up = up->parent_)
            if (up == this) throw pym_exception("An object can not be moved below itself!");
        // With no role given, the composition between the two types supplies it. With a role given
        // from another composition, both ends' types must derive from that role's targets.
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

    // When there is no new parent, crObj stays the null handle and cr is never filed.
    const std::int32_t cr = crObj.uniqueId();
    // Copies of the new parent that already took a moved derived object, so the copying loop below
    // does not give them a second copy.
    std::set<StaticObject*> remembered;
    if (parent_) {
        StaticObject* p = parent_;
        // Keeps the old parent alive while derived objects are refiled or deleted below.
        Hold holdP(p);
        unfileFrom(p);
        if (direct) {
            // For each derived object d that is a copy and not a real archetype, d leaves its
            // place under a copy of the old parent. It is then refiled under the copy of the new
            // parent above its nearest real-archetype ancestor, or deleted if no such copy exists.
            for (const Object& dh : snapshot(derived_.get())) {
                StaticObject* d = as(dh);
                if (d->parent_ && d->parent_->archetype_ == p && !d->realArchetype_) d->unfileFrom(d->parent_);
                if (n && !d->realArchetype_) {
                    StaticObject* t = d;
                    while (t && !t->realArchetype_) t = t->parent_;
                    if (!t) throw pym_exception("Expected a primary derived parent in the hiearchy");
                    // Example: if t is a subtype copy lying below a copy of n, that copy of n is w
                    // and d is filed there.
                    StaticObject* w = enclosingCopy(n, t, d->subtype_);
                    if (w) {
                        if (d->hasParentEntry_ && d->parent_) d->unfileFrom(d->parent_);
                        // The new child entry holds a reference, replacing the one unfileFrom took
                        // away.
                        d->clone();
                        w->fileChild(cr, d);
                        remembered.insert(w);
                    } else {
                        if (d->hasParentEntry_ && d->parent_) d->unfileFrom(d->parent_);
                        // Cleared first so that the recursive call finds no old parent and goes
                        // straight to deleteSelf.
                        d->parent_ = nullptr;
                        d->setParent(nullptr, Object(), false);
                    }
                }
            }
        }
        parent_ = nullptr;
    }

    if (n) {
        // Reference for the child entry under the new parent.
        clone();
        n->fileChild(cr, this);
        if (direct) {
            // Each derived object of the new parent that did not already take a moved copy gets a
            // fresh copy, with this object as its archetype. `made` drops the returned reference,
            // leaving the copy held by its parent.
            for (const Object& eh : snapshot(n->derived_.get())) {
                StaticObject* e = as(eh);
                if (remembered.count(e)) continue;
                Object made(e->createChild(crObj, type(), this, e->subtype_, false));
            }
        }
        return;
    }
    // Only reached with no new parent; the hold on self keeps the object valid until return.
    deleteSelf();
}

// `held` is the number of references the callers keep during the call; it is used only in the
// warning check. The link map is first moved out of the object, so while peers are edited this
// object has no links of its own.
void StaticObject::unlinkForDeletion(int held) {
    ObjectMultimap links;
    dropLinkIndex();
    if (links_) {
        links.swap(links_->map);
        links_.reset();
    }
    // Cached per role id so that OtherAssociationRole is looked up once for each role.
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
                        // With 0 as the other role, removeAllLinkEntries scans every role of the
                        // peer for entries pointing here.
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
                // Warns when, apart from the callers' holds, at most one reference would remain;
                // the decrement happens regardless.
                if (refCount_ - held <= 1)
                    std::cout << " Warning: Refcount reached 1 when removing associations!" << std::endl;
                // Each removed back entry had held a reference on this object.
                --refCount_;  // the callers' holds keep the object alive
            }
        }
        if (peer->refCount_ <= 1) std::cout << "Warning: Peer's refcount reached 1 when removing associations!" << std::endl;
        // The entry's own reference on its peer goes back. A link to itself is taken off the count
        // directly, because the callers' holds keep the object alive.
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
        // Set once the object has left its archetype's derived set, so that the step runs once per
        // frame.
        bool leftArchetype = false;
        // The derived object begun last: if it is still first in the set when the frame resumes,
        // it never left, and the walk would loop.
        StaticObject* lastDerived = nullptr;
    };
    std::vector<Frame> pending;
    // The frame's handle owns a reference; popping the frame releases it and may free the object.
    pending.push_back(Frame{Object(clone())});
    unlinkForDeletion(2);  // held by setParent and by `pending`
    // What setParent(null, null role, false) does to an object before it is deleted.
    auto begin = [&](StaticObject* c) {
        pending.push_back(Frame{Object(c->clone())});
        if (c->parent_) {
            c->unfileFrom(c->parent_);
            c->parent_ = nullptr;
        }
        // Only the frame's handle counts as a hold here.
        c->unlinkForDeletion(1);
    };
    while (!pending.empty()) {
        // `f` is not used after begin, since push_back can move the frames of `pending`.
        Frame& f = pending.back();
        StaticObject* o = as(f.held);
        // The first child is always taken: begin unfiles it, so once its frame finishes, the next
        // child comes first.
        if (!o->children_.empty()) {
            begin(o->children_.begin()->second);
            continue;
        }
        if (!f.leftArchetype) {
            // The pointer goes too: nothing keeps the archetype alive for a deleted object
            // that a handle still holds.
            f.leftArchetype = true;
            if (o->archetype_) {
                o->archetype_->derived_.erase(o);
                o->archetype_ = nullptr;
            }
        }
        // Derived objects are deleted the same way, one at a time; each erases itself from this
        // set when its own frame reaches the archetype step.
        if (!o->derived_.empty()) {
            StaticObject* d = *o->derived_.begin();
            if (d == f.lastDerived)  // it did not leave its archetype
                throw pym_exception("Internal Error: derived should be empty after removing all instances.");
            f.lastDerived = d;
            begin(d);
            continue;
        }
        o->network_ = nullptr;
        // The flag keeps the object's own reference from being dropped twice if a deleted object
        // is deleted again.
        if (!o->deleted_) {
            o->deleted_ = true;
            --o->refCount_;
        }
        pending.pop_back();
    }
}

// A direct deletion: the same refusals apply as for a direct move.
void StaticObject::detach() { setParent(nullptr, Object(), true); }

// A null role takes every child, and a null kind keeps every type. Children are picked first and
// then given references with clone.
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

// Files each given child under this object, deletes old children of the same roles that are not in
// the list, and then repeats the change in each derived object with direct off.
void StaticObject::setChildren(const Object& childRole, const std::vector<ObjectImpl*>& list, bool direct) {
    if (direct && archetype_ && !subtype_) throw pym_exception("Instance objects can not be modified!");
    Hold self(this);
    // The handles keep the given children alive while setParent moves them.
    std::vector<Object> given;
    for (ObjectImpl* p : list) {
        staticOrRefuse(p, "Invalid child specified: ");
        given.emplace_back(p->clone());
    }
    // Roles in the order first met, so old children are deleted role by role in that order.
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
        // Old children of a role are read before the first given child of that role is filed.
        // Example: for given [a, b] in one role, the old list is taken just before a is filed, so
        // neither a nor b is counted as old unless it was already a child.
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
            // On direct calls only objects copied from an archetype are protected; a real
            // archetype child may be deleted.
            if (direct && x->archetype_ && !x->realArchetype_)
                throw pym_exception("Inherited child objects can not be deleted!");
            x->setParent(nullptr, Object(), false);
        }
    }
    // For each derived object, q is its nearest ancestor, itself included, that is not an
    // inherited copy. Each given child is then replaced by its copy below q, or a new copy is made
    // when none exists.
    for (const Object& dh : snapshot(derived_.get())) {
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
        // A subtype's existing children in the role are appended, so the recursive call keeps
        // them.
        if (d->subtype_) {
            std::vector<ObjectImpl*> own = d->getChildren(childRole, Object());
            for (ObjectImpl* o : own) v.emplace_back(o);
        }
        std::vector<ObjectImpl*> raw;
        for (const Object& o : v) raw.push_back(o.impl);
        d->setChildren(childRole, raw, false);
    }
}

// Makes a child of type `kind` under the given role. When an archetype is given, its subtree is
// copied below the new object and the associations among the copies are recreated. A copy then
// goes into each object derived from this one.
ObjectImpl* StaticObject::createChild(const Object& childRole, const Object& kind, ObjectImpl* archetype,
                                      bool subtype, bool realArchetype) {
    // realArchetype is true only for a user-level creation; instances refuse those but accept
    // internal copies.
    if (archetype_ && !subtype_ && realArchetype) throw pym_exception("Instance objects can not be modified!");
    Object cr = childRole.uniqueId() != 0 ? childRole : DeducedChildRole(kind, type());
    if (cr.isNull()) throw pym_exception("Role must be specified for " + Subject(kind, type()));
    Object pr = ParentRoleOf(cr);
    if (!IsDerivedFrom(type(), ParentRoleTarget(pr)))
        throw pym_exception("Invalid childrole specified for creating " + Subject(kind, type()));
    if (!IsDerivedFrom(kind, ChildRoleTarget(cr)))
        throw pym_exception("Invalid child specified: " + Subject(kind, type()));
    StaticObject* a = staticOrRefuse(archetype, "Invalid archetype specified");
    if (a) {
        // Copying an ancestor's subtree under itself would never end.
        for (StaticObject* up = this; up; up = up->parent_)
            if (up == a) throw pym_exception("An archetype can not be the new object's parent or one of its ancestors!");
    }
    Hold self(this);
    // Keeps the copy map filled until the outermost creation returns.
    CopyScope scope;
    // Copies and objects typed by a shared holder keep their class alive themselves.
    const Object* t = (!realArchetype || SafeTypeContainer::IsHolder(&kind)) ? GetSafeType(kind) : &kind;
    StaticObject* n = new StaticObject(t, 1, a, subtype, realArchetype);
    Object result(n);  // the construction reference becomes the object's own once it is filed
    n->clone();
    n->setParent(this, pr, false);
    if (a) {
        // Registered as derived before the subtree is copied, so later changes to the archetype
        // reach it.
        a->derived_.insert(n);
        n->copyNonPersistentFromArchetype();
        CopyMap& map = theCopyMap();
        // A user-level copy starts from an empty map; nested copies add to the map of the
        // enclosing one.
        if (realArchetype) map.clear();
        // Every child of the archetype, under each parent role of its class and the class's
        // ancestors, is copied recursively. The pair archetype child → copy is recorded for the
        // association pass.
        for (const Uml::Class& g : Uml::AncestorClasses(a->type())) {
            std::set<Object> parentRoles = MakeObjectSet(g.impl->getAssociation(Uml::Class::role_parentRoles, 0));
            for (const Object& prole : parentRoles) {
                Object cr2 = ChildRoleOf(prole);
                Object target = ChildRoleTarget(cr2);
                for (const Object& kh : MakeObjectVector(a->getChildren(cr2, target))) {
                    StaticObject* k = as(kh);
                    Object x(n->createChild(cr2, k->type(), k, subtype, false));
                    map.emplace(kh, x);
                    // A child's "ref" peer is entered as mapping to itself; emplace leaves any
                    // earlier mapping of that object in place.
                    Object ref = peerByRoleName(k, "ref");
                    if (!ref.isNull()) map.emplace(ref, ref);
                }
            }
        }
        // Associations are copied per direct child of the archetype, reading the map filled above;
        // a child with no entry throws.
        for (const Object& kh : MakeObjectVector(a->getChildren(Object(), Object()))) {
            auto it = map.find(kh);
            if (it == map.end()) throw pym_exception("Internal PymCopy error");
            PymCopy::CopyAssociations(kh.impl, it->second.impl, map, false);
        }

    } else {
        // Only objects without an archetype get default attribute values.
        n->setDefaultAttributes(false);
    }
    // Each derived object of this one gets a copy of the new object, with that object as
    // archetype.
    for (const Object& dh : snapshot(derived_.get())) {
        StaticObject* d = as(dh);
        Object made(d->createChild(childRole, kind, n, d->subtype_, false));
    }
    // The extra reference taken above is the object's own; `result` goes, the caller's comes.
    return n->clone();
}

// Depth-first, without recursion: each stack entry holds the unvisited range of one children map.
// p itself is not checked. The first copy of c met in pre-order is returned, or null.
StaticObject* StaticObject::CounterpartBelow(StaticObject* c, StaticObject* p) {
    // Pre-order, children-map order, without recursion.
    std::vector<std::pair<ObjectMultimap::const_iterator, ObjectMultimap::const_iterator>> stack;
    stack.emplace_back(p->children_.begin(), p->children_.end());
    while (!stack.empty()) {
        auto& top = stack.back();
        if (top.first == top.second) {
            stack.pop_back();
            continue;
        }
        StaticObject* x = top.first->second;
        ++top.first;
        if (x->archetype_ == c && !x->realArchetype_) return x;
        stack.emplace_back(x->children_.begin(), x->children_.end());
    }
    return nullptr;
}

// Looks only at p's direct children, and throws instead of returning null.
StaticObject* StaticObject::counterpartAmongChildren(StaticObject* c, StaticObject* p) {
    for (auto& e : p->children_)
        if (e.second->archetype_ == c && !e.second->realArchetype_) return e.second;
    throw pym_exception(
        "Could not find the corresponding subtype or instance in one of the parent's subtype/instance object.");
}

// --- associations ---

void StaticObject::buildLinkIndex() const {
    // Maps each (role, peer) pair to its entries' iterators in map order. Multimap iterators stay
    // valid when other entries are added or erased, so the index can keep them.
    auto idx = std::make_unique<LinkIndex>();
    ObjectMultimap& links = links_->map;  // called only after a scan found many entries
    for (auto it = links.begin(); it != links.end(); ++it) (*idx)[{it->first, it->second}].push_back(it);
    links_->index = std::move(idx);
}

bool StaticObject::hasLinkEntry(std::int32_t roleId, StaticObject* peer) const {
    // Without an index, the role's range is scanned. A miss after more than kLinkIndexThreshold
    // entries builds the index, so later calls use it instead of scanning.
    if (LinkIndex* index = linkIndex()) return index->count({roleId, peer}) != 0;
    auto range = links().equal_range(roleId);
    std::size_t scanned = 0;
    for (auto it = range.first; it != range.second; ++it, ++scanned)
        if (it->second == peer) return true;
    if (scanned > kLinkIndexThreshold) buildLinkIndex();
    return false;
}

void StaticObject::addLinkEntry(std::int32_t roleId, StaticObject* peer) {
    ObjectMultimap& links = makeLinks();
    // The hint places the entry after existing entries of the same role, and push_back keeps the
    // index list in that same order.
    auto it = links.emplace_hint(links.upper_bound(roleId), roleId, peer);
    if (LinkIndex* index = linkIndex()) (*index)[{roleId, peer}].push_back(it);
}

bool StaticObject::eraseLinkEntry(std::int32_t roleId, StaticObject* peer) {
    if (!links_) return false;
    ObjectMultimap& links = links_->map;
    // front() is the earliest entry, matching what the scan below would erase first.
    if (LinkIndex* index = linkIndex()) {
        auto f = index->find({roleId, peer});
        if (f == index->end()) return false;
        // The first entry in the range, as the scan below would pick.
        links.erase(f->second.front());
        f->second.erase(f->second.begin());
        if (f->second.empty()) index->erase(f);
        return true;
    }
    auto range = links.equal_range(roleId);
    std::size_t scanned = 0;
    for (auto it = range.first; it != range.second; ++it, ++scanned)
        if (it->second == peer) {
            links.erase(it);
            return true;
        }
    if (scanned > kLinkIndexThreshold) buildLinkIndex();
    return false;
}

void StaticObject::removeAllLinkEntries(std::int32_t roleId, StaticObject* peer, std::vector<StaticObject*>* removed) {
    if (!links_) return;
    ObjectMultimap& links = links_->map;
    if (LinkIndex* index = linkIndex()) {
        // With a known role the index gives the entries directly. Role 0 cannot be keyed, so the
        // index is dropped and the whole map is scanned.
        if (roleId != 0) {
            auto f = index->find({roleId, peer});
            if (f != index->end()) {
                for (auto it : f->second) {
                    links.erase(it);
                    removed->push_back(peer);
                }
                index->erase(f);
            }
            return;
        }
        dropLinkIndex();
    }
    auto drop = [&](ObjectMultimap::iterator b, ObjectMultimap::iterator e) {
        for (auto it = b; it != e;) {
            if (it->second == peer) {
                it = links.erase(it);
                removed->push_back(peer);
            } else {
                ++it;
            }
        }
    };
    if (roleId != 0) {
        auto range = links.equal_range(roleId);
        drop(range.first, range.second);
    } else {
        // Every role's entries pointing at the peer are erased and recorded in `removed`.
        drop(links.begin(), links.end());  // the pair's other role is unknown
    }
}

std::vector<ObjectImpl*> StaticObject::getAssociation(const Object& role, int mode) {
    std::int32_t k = role.uniqueId();
    if (k == 0) throw pym_exception(NullObjectException());
    std::vector<StaticObject*> picked;
    auto range = links().equal_range(k);
    // Peers are listed directly unless peers mode is asked for, except for an association's
    // association-class role.
    bool plain = mode != ASSOCMODE_PEERS ||
                 (type().uniqueId() == Uml::Association::metaClass.uniqueId() &&
                  k == Uml::Association::role_assocClass.uniqueId());
    if (plain) {
        for (auto it = range.first; it != range.second; ++it) picked.push_back(it->second);
    } else {
        Object ac = AssociationClassOfRole(role);
        std::set<std::int32_t> linkClasses;
        if (!ac.isNull())
            for (const Uml::Class& c : Uml::DescendantClasses(ac)) linkClasses.insert(c.uniqueId());
        for (auto it = range.first; it != range.second; ++it) {
            StaticObject* x = it->second;
            if (!x) throw pym_exception("StaticObject in map is NULL");
            // A linked object whose type descends from the role's association class is an
            // intermediate: its own entries under the same role are listed in its place.
            if (!linkClasses.empty() && linkClasses.count(x->type().uniqueId())) {
                auto far = x->links().equal_range(k);
                for (auto f = far.first; f != far.second; ++f) picked.push_back(f->second);
            } else {
                picked.push_back(x);
            }
        }
    }
    std::vector<ObjectImpl*> r;
    r.reserve(picked.size());
    for (StaticObject* o : picked) r.push_back(o->clone());
    return r;
}

// Replaces the peers linked through `role` with `list`. Links are kept in pairs, one entry at each
// end, and each entry holds a reference on its peer. Changes are repeated in the copies held by
// the parent's derived objects, or, for a single "ref", in this object's derived objects.
void StaticObject::setAssociation(const Object& role, const std::vector<ObjectImpl*>& list, int mode, bool direct) {
    if (direct && parent_ && parent_->archetype_ && !parent_->subtype_)
        throw pym_exception("Links can not be added to instance objects. Instance objects can not be modified");
    std::int32_t k = role.uniqueId();
    if (k == 0) throw pym_exception(NullObjectException());
    Object other = OtherAssociationRole(role);
    std::int32_t kp = other.uniqueId();
    std::set<Uml::Class> s = Uml::AncestorClasses(type());
    if (mode == TARGETFROMCLASS) {
        // TARGETFROMCLASS: the association is taken from this class, or else from the first
        // ancestor that has one. Every listed object must derive from the target of this end's
        // role.
        Object a = PymProxy::FirstOf(type().impl->getAssociation(Uml::Class::role_association, 0));
        if (a.isNull()) {
            for (const Uml::Class& c : s) {
                a = PymProxy::FirstOf(c.impl->getAssociation(Uml::Class::role_association, 0));
                if (!a.isNull()) break;
            }
        }
        if (a.isNull()) throw pym_exception("TARGETFROMCLASS was requested and I'm not an association class!");
        std::vector<Object> roles =
            MakeObjectVector(a.impl->getChildren(Uml::Association::role_roles, Uml::AssociationRole::metaClass));
        if (roles.size() != 2)
            throw pym_exception("Invalid association " + a.impl->getStringAttr(Uml::Association::attr_name) +
                                " found in meta information");
        Object mine;
        for (const Object& r : roles)
            if (r.uniqueId() == k) mine = r;
        if (mine.isNull()) throw pym_exception("Invalid role name  specified in StaticObject::setAssociation!");
        Object target = AssociationRoleTarget(mine);
        for (ObjectImpl* p : list)
            if (IsNullImpl(p) || !IsDerivedFrom(p->type(), target)) throw pym_exception("invalid association!");
    } else if (mode == ASSOCMODE_PEERS || mode == ASSOCMODE_LINKS) {
        // The other role must belong to this class or one of its ancestors.
        bool found = false;
        for (const Uml::Class& c : s) {
            for (const Object& r : MakeObjectVector(c.impl->getAssociation(Uml::Class::role_associationRoles, 0)))
                if (r.uniqueId() == kp) found = true;
            if (found) break;
        }
        if (!found) throw pym_exception("Invalid meta specified in StaticObject::setAssociation!");
    } else {
        throw pym_exception("Invalid mode in StaticObject::setAssociation()");
    }

    Hold self(this);
    std::map<std::int32_t, Object> fresh;  // NEW, by uniqueId
    for (ObjectImpl* p : list) {
        StaticObject* o = staticOrRefuse(p, "invalid association!");
        if (!o) throw pym_exception("invalid association!");
        // A duplicate object in the list throws.
        if (!fresh.emplace(o->uniqueId(), Object(o->clone())).second)
            throw pym_exception("Fatal error in StaticObject::setAssociation(). Map insertion failed: 1");
    }
    // Only peers with a matching back entry count as linked now.
    std::map<std::int32_t, Object> old;  // peers linked now through the role, with a back entry
    {
        auto range = links().equal_range(k);
        for (auto it = range.first; it != range.second; ++it) {
            StaticObject* p = it->second;
            auto back = p->links().equal_range(kp);
            for (auto f = back.first; f != back.second; ++f) {
                if (f->second != this) continue;
                if (!old.emplace(p->uniqueId(), Object(p->clone())).second)
                    throw pym_exception("Fatal error in StaticObject::setAssociation(). Map insertion failed: 2");
            }
        }
    }
    // A single "ref" in peers mode is not mirrored through the parent's copies; it goes to derived
    // objects at the end.
    bool refRule = RoleName(role) == "ref" && mode == ASSOCMODE_PEERS && list.size() == 1;

    for (auto& [id, ph] : old) {
        StaticObject* p = as(ph);
        // A peer that is both old and new is left untouched and is not added again.
        if (fresh.erase(id)) continue;
        eraseLinkEntry(k, p);
        p->eraseLinkEntry(kp, this);
        // Each entry held a count on its peer: both go back before a copy's missing link
        // below can throw, or the pair would never be freed (`old` keeps p alive till then).
        p->release();
        const bool counted = refCount_ > 2;  // the hold of this call counts one
        if (counted) --refCount_;
        // In each copy of the parent, y is this object's copy and x is the peer's copy. When x
        // exists, both of its link entries must exist; they are then erased and their references
        // returned.
        if (!refRule && parent_) {
            for (const Object& pdh : snapshot(parent_->derived_.get())) {
                StaticObject* pd = as(pdh);
                StaticObject* x = CounterpartBelow(p, pd);
                StaticObject* y = counterpartAmongChildren(this, pd);
                if (x) {
                    if (!y->hasLinkEntry(k, x) || !x->hasLinkEntry(kp, y))
                        throw pym_exception(
                            "Static Datanetwork error: Link corresponding to acrhetype link could not be located in "
                            "derived/instantiated object!");
                    y->eraseLinkEntry(k, x);
                    x->eraseLinkEntry(kp, y);
                    y->release();
                    x->release();
                }
            }
        }
        // By now the link is already gone at both ends and in the copies.
        if (!counted)
            throw pym_exception("Recount error is setassociation. At least my parent should have a reference to me!");
    }
    for (auto& [id, ph] : fresh) {
        StaticObject* p = as(ph);
        // Each end is added only if it is missing, and each added entry takes a reference on its
        // peer.
        if (!hasLinkEntry(k, p)) {
            addLinkEntry(k, p);
            p->clone();
        }
        if (!p->hasLinkEntry(kp, this)) {
            p->addLinkEntry(kp, this);
            clone();
        }
        if (!refRule && parent_) {
            for (const Object& pdh : snapshot(parent_->derived_.get())) {
                StaticObject* pd = as(pdh);
                StaticObject* t = pd;
                while (t && !t->realArchetype_) t = t->parent_;
                // The peer's copy is searched below the nearest real-archetype ancestor of the
                // parent's copy, not only below the copy itself.
                if (!t) throw pym_exception("Expected a primarily derived parent somewhere in the hierarchy!");
                StaticObject* x = CounterpartBelow(p, t);
                StaticObject* y = counterpartAmongChildren(this, pd);
                if (x) {
                    if (!y->hasLinkEntry(k, x)) {
                        y->addLinkEntry(k, x);
                        x->clone();
                    }
                    if (!x->hasLinkEntry(kp, y)) {
                        x->addLinkEntry(kp, y);
                        y->clone();
                    }
                }
            }
        }
    }
    // For each derived object, an instance always gets the same list set without the direct
    // checks. For a subtype, the call is made only when the association read back from this object
    // is empty.
    if (refRule) {
        for (const Object& dh : snapshot(derived_.get())) {
            StaticObject* d = as(dh);
            if (!d->subtype_) {
                d->setAssociation(role, list, mode, false);
            } else {
                std::vector<Object> now = MakeObjectVector(getAssociation(role, mode));
                if (now.empty()) d->setAssociation(role, list, mode, false);
            }
        }
    }
}

// The move driver: one setParent (move or detach) and one deletion for every backend that
// gives its steps. The walks keep their own stacks: subtrees and archetype chains come
// from files.
//
// What the backends do differently, each in its own steps (everything else is here):
//
//   behaviour                                   | in memory                         | XML
//   --------------------------------------------+-----------------------------------+-----------------------------------
//   direct move or detach of an object under an | "Instantiated objects can not be  | "setParent: Instantiated objects
//   instance, or direct move under an instance  | modified!"                        | can not be modified!"
//   direct move or detach of an inherited child | refused: "Inherited objects can   | allowed
//   (realArchetype false) of a derived object   | not be modified!"                 |
//   detaching an object without a parent        | deletes it                        | does nothing
//   detaching through a role it is not held by  | the role is not looked at         | the object stays; under several
//                                               |                                   | roles it loses that role only
//   place among the new parent's children       | after the children of its role    | before the first child whose tag
//                                               |                                   | is greater than its class name
//   moving under the parent it has              | moves it after the others of its  | leaves it where it is
//                                               | role                              |
//   setChildren with an empty list              | deletes nothing                   | deletes the children of the role
//   setChildren dropping an inherited child     | "Inherited child objects can not  | "Inherited children objects can
//   (direct)                                    | be deleted!", checked after every | not be deleted!", checked before
//                                               | listed child's place and move (a  | the listed children's moves
//                                               | listed inherited child: "Inherited|
//                                               | objects can not be modified!")    |
//   setChildren: refusals of the listed         | child by child in list order: its | the places of all, then (after
//   children                                    | place, then its move              | the drops) the moves of all
//   setChildren: a child the role does not take | "Invalid child specified: " and   | "Invalid child specified"
//                                               | the classes ("X-s in Y-s")        |
//   setChildren: the role fits not the parent   | "Invalid childrole specified for  | "Invalid childrole specified"
//                                               | creating " and the classes        |
//   setChildren without a role, no composition  | "Role must be specified for " and | "Childrole has to be specified"
//                                               | the classes                       |
//   setChildren: which children are replaced    | those under the roles the given   | those under the role (all
//                                               | children take                     | children without a role)
//   setChildren: order of the given children    | in list order after the others of | last, in the order of their
//                                               | their role                        | class names
#include "pym/core/move.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>

#include "pym/core/copy.h"
#include "pym/core/link.h"
#include "pym/core/meta_model.h"
#include "pym/core/uml.h"

namespace PymMove {

namespace {

std::vector<Object> children(const Object& o) {
    return MakeObjectVector(o.impl->getChildren(NullChildRole, Uml::Class()));
}

// Derived objects and instances, in that order.
std::vector<Object> copiesOf(const Object& o) {
    std::vector<Object> r;
    for (const Object& d : o.derived()) r.push_back(d);
    for (const Object& i : o.instances()) r.push_back(i);
    return r;
}

bool isCopyInSubtree(const Object& o) { return !o.archetype().isNull() && !o.hasRealArchetype(); }

bool isAncestorOrSelf(const Object& maybeAncestor, const Object& o) {
    for (Object up = o; !up.isNull(); up = up.parent())
        if (up == maybeAncestor) return true;
    return false;
}

}  // namespace

void RefuseBelowItself(ObjectImpl* object, ObjectImpl* newParent) {
    // Filing an object below itself would make a loop that no walk up or down ends.
    if (isAncestorOrSelf(Object(object->clone()), Object(newParent->clone())))
        throw pym_exception("An object can not be moved below itself!");
}

void RefuseArchetypes(ObjectImpl* objectImpl, ObjectImpl* newParentImpl) {
    Object object(objectImpl->clone()), newParent(newParentImpl->clone());
    std::set<std::int32_t> place;
    for (Object up = newParent; !up.isNull(); up = up.parent()) place.insert(up.uniqueId());
    {
        std::set<std::int32_t> seen{object.uniqueId()};
        for (Object a = object.archetype(); !a.isNull() && seen.insert(a.uniqueId()).second; a = a.archetype())
            if (place.count(a.uniqueId()))
                throw pym_exception("An archetype can not be the new object's parent or one of its ancestors!");
    }
    if (PymCopy::HoldsCopyOfItsPlace(object.impl, newParent.impl))
        throw pym_exception("An archetype can not hold a copy of the new object's parent or of one of its ancestors!");
    std::set<std::int32_t> subtree;
    std::vector<Object> todo{object};
    while (!todo.empty()) {
        Object o = std::move(todo.back());
        todo.pop_back();
        if (!subtree.insert(o.uniqueId()).second) continue;
        for (Object& c : children(o)) todo.push_back(std::move(c));
    }
    std::set<std::int32_t> checked;
    for (Object up = newParent; !up.isNull(); up = up.parent())
        for (Object a = up; !a.isNull() && checked.insert(a.uniqueId()).second; a = a.archetype())
            if (subtree.count(a.uniqueId()))
                throw pym_exception("An object can not be moved below a copy of itself or of an object below it!");
}

std::vector<Object> MoveSteps::copies(ObjectImpl* object) { return copiesOf(Object(object->clone())); }

Object PlaceOfCopy(const Object& copy, const Object& newParent) {
    Object top = copy.primaryDerived();
    if (top.isNull()) throw pym_exception("Expected a primary derived parent in the hiearchy");
    std::set<Object> candidates = copy.impl->isSubtype() ? newParent.derived() : newParent.instances();
    for (const Object& c : candidates)
        if (c.primaryDerived() == top) return c;
    for (const Object& c : candidates)
        if (isAncestorOrSelf(c, top)) return c;
    return Object();
}

Object CopyWithin(const Object& object, const Object& inside, bool subtype) {
    Object top = inside.primaryDerived();
    std::set<Object> copies = subtype ? object.derived() : object.instances();
    if (!top.isNull() && copies.count(top)) return top;  // the enclosing copy is the one
    Object found;
    for (const Object& x : copies) {
        if (!isCopyInSubtree(x) || x.primaryDerived() != top) continue;
        if (x.parent() == inside) return x;
        if (found.isNull()) found = x;
    }
    return found;
}

namespace {

// The link objects (objects of an association class) that have `o` at one of their ends.
// Memory keeps peers set directly through a role of an association class under the same
// role: those are plain peers, which lose the link only.
std::vector<Object> linkObjectsAt(const Object& o) {
    std::vector<Object> r;
    for (const Uml::Class& x : Uml::AncestorClasses(o.impl->type())) {
        std::set<Uml::AssociationRole> targeting = x.associationRoles();
        for (const Uml::AssociationRole& role : targeting) {
            Uml::AssociationRole other = Uml::OtherRole(role);
            if (other.isNull()) continue;
            const auto linkClasses = PymMeta::LinkClassIdsOf(other);
            if (linkClasses->empty()) continue;
            for (Object& l : MakeObjectVector(o.impl->getAssociation(other, ASSOCMODE_LINKS)))
                if (linkClasses->count(l.impl->type().uniqueId())) r.push_back(std::move(l));
        }
    }
    return r;
}

// What a deletion of `object` takes: the ids of every object that goes, and the objects
// outside the subtrees met on the way (derived objects, instances and the link objects that
// would lose an end), in the order met.
void deletionWalk(const Object& object, MoveSteps& steps, std::set<std::int32_t>& going, std::vector<Object>& others) {
    std::vector<Object> todo{object};
    while (!todo.empty()) {
        Object o = std::move(todo.back());
        todo.pop_back();
        if (!going.insert(o.uniqueId()).second) continue;
        for (Object& c : children(o)) todo.push_back(std::move(c));
        for (Object& d : steps.copies(o.impl)) {
            others.push_back(d);
            todo.push_back(std::move(d));
        }
        for (Object& l : linkObjectsAt(o)) {
            others.push_back(l);
            todo.push_back(std::move(l));
        }
    }
}

}  // namespace

void Delete(ObjectImpl* object, MoveSteps& steps) {
    Object self(object->clone());
    std::set<std::int32_t> going;
    std::vector<Object> copies;
    deletionWalk(self, steps, going, copies);
    // An object below another one that goes, goes with it.
    std::vector<Object> roots;
    std::set<std::int32_t> rooted;
    for (const Object& d : copies) {
        bool inside = false;
        for (Object up = d.parent(); !up.isNull() && !inside; up = up.parent()) inside = going.count(up.uniqueId()) > 0;
        if (!inside && d != self && rooted.insert(d.uniqueId()).second) roots.push_back(d);
    }
    // Those first, so that each copy still finds its archetype when it leaves it.
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) steps.erase(it->impl);
    steps.erase(self.impl);
}

namespace {

// The refusals of a move to a new parent; returns the child role of its copies.
Object refuseMove(const Object& self, const Object& target, const Object& parentRole, bool direct,
                  MoveSteps& steps) {
    if (direct) steps.refuseDirect(self.impl, target.impl);
    RefuseBelowItself(self.impl, target.impl);
    Object childRole = steps.place(self.impl, target.impl, parentRole);
    if (direct) RefuseArchetypes(self.impl, target.impl);
    return childRole;
}

}  // namespace

void SetParent(ObjectImpl* object, ObjectImpl* newParent, const Object& parentRole, bool direct, MoveSteps& steps) {
    Object self(object->clone());
    if (IsNullImpl(newParent)) {
        if (direct) steps.refuseDirect(object, nullptr);
        if (steps.leaves(object, parentRole)) Delete(object, steps);
        return;
    }
    Object target(newParent->clone());
    Object childRole = refuseMove(self, target, parentRole, direct, steps);
    if (!direct) {
        steps.file(object, newParent, parentRole, childRole);
        return;
    }

    // The plan: which copies move where, which go, and where new copies are needed.
    struct Move {
        Object object, to;
    };
    std::vector<Move> moves{{self, target}};
    std::vector<Object> doomed;
    std::vector<Move> creations;  // a copy of `object` made under `to`
    std::set<std::int32_t> planned{self.uniqueId()};
    for (std::size_t i = 0; i < moves.size(); ++i) {
        Object moving = moves[i].object, to = moves[i].to;
        std::set<std::int32_t> served;
        std::vector<std::pair<Object, Object>> placed;  // copy, its place
        for (const Object& d : copiesOf(moving)) {
            if (!isCopyInSubtree(d) || !planned.insert(d.uniqueId()).second) continue;
            placed.emplace_back(d, PlaceOfCopy(d, to));
        }
        // A copy of the new parent holds one copy of the moved object, the one of its own
        // enclosing copy before one that only lies inside it.
        for (int pass = 0; pass < 2; ++pass) {
            for (auto& [d, w] : placed) {
                if (w.isNull()) continue;
                bool own = w.primaryDerived() == d.primaryDerived();
                if ((pass == 0) != own) continue;
                if (!served.insert(w.uniqueId()).second) {
                    w = Object();
                    continue;
                }
                moves.push_back({d, w});
            }
        }
        for (auto& [d, w] : placed)
            if (w.isNull()) doomed.push_back(d);
        for (const Object& e : copiesOf(to))
            if (!served.count(e.uniqueId())) creations.push_back({moving, e});
    }

    // New copies first: they are the step that can fail, and undoing them is a deletion.
    std::vector<Object> made;
    std::optional<PymLink::DisplacedLinks> displaced;
    if (!creations.empty()) displaced.emplace();
    try {
        for (const Move& c : creations)
            made.emplace_back(c.to.impl->createChild(childRole, c.object.impl->type(), c.object.impl,
                                                     c.to.impl->isSubtype(), false));
    } catch (...) {
        // The first error is the one worth reporting.
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            try {
                Delete(it->impl, steps);
            } catch (...) {
            }
        }
        if (displaced) displaced->giveBack();
        throw;
    }
    for (const Move& m : moves) steps.file(m.object.impl, m.to.impl, parentRole, childRole);
    for (const Object& d : doomed) Delete(d.impl, steps);
}

namespace {

// Steps 1 to 3 of a setChildren on one object.
void replaceChildren(const Object& self, const Object& childRole, const std::vector<Object>& given, bool direct,
                     ChildrenSteps& steps) {
    std::vector<ObjectImpl*> children;
    for (const Object& c : given) children.push_back(c.impl);
    if (direct) steps.refuseChildrenEdit(self.impl);
    for (const Object& c : given)
        if (isAncestorOrSelf(c, self)) throw pym_exception("An object can not be moved below itself!");
    bool dropsFirst = direct && steps.refusesDropsFirst();
    std::vector<ChildrenSteps::Placement> placed;
    if (dropsFirst) {
        placed = steps.placements(self.impl, childRole, children);
    } else {
        // Child by child, in list order: its place, then the refusals of its move.
        for (std::size_t k = 0; k < given.size(); ++k) {
            placed.push_back(steps.placements(self.impl, childRole, {children[k]}).at(0));
            if (direct) refuseMove(given[k], self, placed[k].parentRole, true, steps);
        }
    }
    std::set<std::int32_t> kept;
    for (const Object& c : given) kept.insert(c.uniqueId());
    std::vector<Object> dropped;
    for (Object& x : steps.replaced(self.impl, childRole, placed))
        if (!kept.count(x.uniqueId())) dropped.push_back(std::move(x));
    if (direct) {
        for (const Object& x : dropped) steps.refuseDrop(x.impl);
        if (dropsFirst)
            for (std::size_t k = 0; k < given.size(); ++k)
                refuseMove(given[k], self, placed[k].parentRole, true, steps);
        // A child derived from or instantiated from one that goes, or a link object at one
        // that goes, would go with it.
        std::set<std::int32_t> going;
        std::vector<Object> copies;
        for (const Object& x : dropped) deletionWalk(x, steps, going, copies);
        for (const Object& c : given)
            if (going.count(c.uniqueId()))
                throw pym_exception("A child that stays would be deleted with a child that goes!");
    }

    for (std::size_t k = 0; k < given.size(); ++k)
        SetParent(given[k].impl, self.impl, placed[k].parentRole, direct, steps);
    steps.order(self.impl, childRole, children, placed);
    for (const Object& x : dropped) Delete(x.impl, steps);
}

}  // namespace

void SetChildren(ObjectImpl* parent, const Object& childRole, const std::vector<ObjectImpl*>& children, bool direct,
                 ChildrenSteps& steps) {
    Object self(parent->clone());
    std::vector<Object> given;
    for (ObjectImpl* c : children) given.emplace_back(c->clone());
    replaceChildren(self, childRole, given, direct, steps);

    // Step 4, copy by copy, each copy's own copies right after it; a copy's list is made
    // when its turn comes, after the copies before it have their children.
    struct Pending {
        Object copy;
        std::vector<Object> ofArchetype;  // the children its archetype was given
    };
    std::vector<Pending> stack;
    std::set<std::int32_t> done{self.uniqueId()};
    auto pushCopies = [&](const Object& o, const std::vector<Object>& list) {
        std::vector<Object> copies = copiesOf(o);
        for (auto it = copies.rbegin(); it != copies.rend(); ++it) stack.push_back({*it, list});
    };
    pushCopies(self, given);
    while (!stack.empty()) {
        Pending p = std::move(stack.back());
        stack.pop_back();
        // A damaged file may tie archetypes in a circle.
        if (!done.insert(p.copy.uniqueId()).second) continue;
        const Object& d = p.copy;
        bool subtype = d.impl->isSubtype();
        std::vector<Object> list;
        for (const Object& c : p.ofArchetype) {
            if (c.parent().isNull()) continue;  // deleted on the way: it has no copies to give
            // A search by place alone would take an object derived on its own from a copy
            // of c, and move it under d.
            Object x = CopyWithin(c, d, subtype);
            if (x.isNull()) x = Object(d.impl->createChild(childRole, c.impl->type(), c.impl, subtype, false));
            list.push_back(std::move(x));
        }
        if (subtype)
            for (Object& own : MakeObjectVector(d.impl->getChildren(childRole, Object()))) list.push_back(std::move(own));
        // The own children hold the copies again: each goes where it comes last, as filing
        // it once more would put it.
        std::vector<Object> once;
        std::set<std::int32_t> seen;
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if (seen.insert(it->uniqueId()).second) once.push_back(*it);
        std::reverse(once.begin(), once.end());
        replaceChildren(d, childRole, once, false, steps);
        pushCopies(d, once);
    }
}

}  // namespace PymMove

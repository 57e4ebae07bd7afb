// Moving, detaching and deleting objects, for the in-memory and XML backends: SetParent
// drives a move or a detach as one edit (refusals, copies, re-filing, deletions, undo on
// failure), and Delete removes an object together with every copy of its subtree.
#pragma once

#include <vector>

#include "pym/core/object.h"

namespace PymMove {

// The backend's own part of a setParent; the driver calls them in the order given in
// SetParent. Only refuseDirect, place and leaves may refuse; file and erase must not
// throw for an edit that passed them.
class MoveSteps {
public:
    virtual ~MoveSteps() = default;
    // The refusals of a direct edit of the object's place: its old parent (both moves and
    // detaching) and its new parent (null when detaching). Checks only.
    virtual void refuseDirect(ObjectImpl* object, ObjectImpl* newParent) = 0;
    // Checks that the object can be filed under `newParent` through `parentRole` (null:
    // deduced) and returns the child role its copies are created with (null lets them
    // deduce it). Checks only.
    virtual Object place(ObjectImpl* object, ObjectImpl* newParent, const Object& parentRole) = 0;
    // Takes the object out of its old parent, if any, and files it under `newParent`;
    // `childRole` is what place returned for the object that the edit started with.
    virtual void file(ObjectImpl* object, ObjectImpl* newParent, const Object& parentRole,
                      const Object& childRole) = 0;
    // Detaching through a role: whether the object leaves its parent at all. It may stay
    // under its other roles, which this step records; checks otherwise.
    virtual bool leaves(ObjectImpl* object, const Object& parentRole) = 0;
    // Removes the object and its subtree from the model with their links and archetype
    // relations; nothing for an object removed already.
    virtual void erase(ObjectImpl* object) = 0;
    // The objects derived from and instantiated from `object` that a deletion takes with
    // it: by default getDerived, then getInstances. A backend whose files may name copies
    // that are not there gives those that are.
    virtual std::vector<Object> copies(ObjectImpl* object);
};

// The backend's own part of a setChildren, besides the steps of the moves it makes.
class ChildrenSteps : public MoveSteps {
public:
    // A child's place under the parent: the role it is filed under and the parent role
    // its move is made with (null: deduced).
    struct Placement {
        Object childRole, parentRole;
    };
    // The refusals of a direct edit of the parent's children. Checks only.
    virtual void refuseChildrenEdit(ObjectImpl* parent) = 0;
    // Checks that each child fits the role (null: deduced per child) and gives its place.
    virtual std::vector<Placement> placements(ObjectImpl* parent, const Object& childRole,
                                              const std::vector<ObjectImpl*>& children) = 0;
    // The children that the call replaces: those that are not given again are deleted.
    virtual std::vector<Object> replaced(ObjectImpl* parent, const Object& childRole,
                                         const std::vector<Placement>& placements) = 0;
    // The refusal of deleting a replaced child in a direct edit. Checks only.
    virtual void refuseDrop(ObjectImpl* child) = 0;
    // Whether a direct edit refuses the deletion of replaced children before the moves of
    // the given ones (their places are checked before both). Otherwise each given child is
    // placed and its move checked, in list order, before any replaced child is looked at.
    virtual bool refusesDropsFirst() const { return false; }
    // After the moves: puts the given children in the backend's order under the parent.
    virtual void order(ObjectImpl* parent, const Object& childRole, const std::vector<ObjectImpl*>& children,
                       const std::vector<Placement>& placements) = 0;
};

// One setParent of a backend (the object's and new parent's kinds checked already):
//   1. with `direct`, steps.refuseDirect;
//   2. with a new parent N: the object must not be N or above it; steps.place;
//      with `direct`, the archetype refusals: N (or an ancestor of N) is an archetype of
//      the object or holds a copy of the object's subtree, or the object's subtree holds a
//      copy of N or of one of its ancestors (the copies passed on would never end);
//   3. with `direct`, the plan: each copy (derived object or instance made by a subtree
//      copy) of the object goes to the copy of N inside the same enclosing copy, or is
//      deleted when there is none; the same again for the copies of the copies;
//   4. the new copies: a copy of the moved object under each copy of its new parent that
//      receives none in 3, made through createChild (realArchetype false);
//   5. steps.file for the object and every copy that moves, in that order;
//   6. Delete for every copy without a place.
// Without a new parent, after step 1 and steps.leaves, the object is deleted (Delete).
// A failure in step 4 removes the copies made so far: the model is as it was, and the
// exception goes on.
void SetParent(ObjectImpl* object, ObjectImpl* newParent, const Object& parentRole, bool direct, MoveSteps& steps);

// One setChildren of a backend (the children's kinds checked already):
//   1. with `direct`, steps.refuseChildrenEdit; no child is the parent or above it; for
//      each given child in list order, steps.placements and, with `direct`, the refusals
//      of SetParent; steps.replaced; with `direct`, steps.refuseDrop for each replaced
//      child not given again (a backend whose steps.refusesDropsFirst places every child
//      first, and checks the moves after the drops);
//   2. each given child moves under the parent (SetParent, with `direct`: its copies
//      follow), then steps.order;
//   3. Delete for each replaced child not given again;
//   4. each derived object and instance of the parent gets, with direct false, the list of
//      its copies of the given children (made where missing), after them its own children
//      under the role when it is a derived object.
// Every refusal comes before any change. A failing move undoes itself; the moves before
// it stay.
void SetChildren(ObjectImpl* parent, const Object& childRole, const std::vector<ObjectImpl*>& children, bool direct,
                 ChildrenSteps& steps);

// Deletes the object: every object of its subtree goes, and with each of them every
// object derived from it or instantiated from it and every link object that has it at an
// end (a link object keeps both its ends or goes), each with its subtree and what goes
// with that in turn. The walk keeps its own stack.
void Delete(ObjectImpl* object, MoveSteps& steps);

// The refusals of moving `object` below `newParent` that every backend shares, in the
// order SetParent makes them (the backend's refusals of roles between the two):
// "An object can not be moved below itself!" when newParent is the object or below it;
// then the archetype refusals that keep the copies of a move finite, as createChild refuses
// the same shapes: after the move no object may lie below an archetype of itself, and no
// object of the moved subtree may be a copy of an object above it, or the other way round.
void RefuseBelowItself(ObjectImpl* object, ObjectImpl* newParent);
void RefuseArchetypes(ObjectImpl* object, ObjectImpl* newParent);

// The copy of `newParent` where `copy` (a copy made by a subtree copy of an object moving
// under `newParent`) belongs: among newParent's copies of copy's kind, the one in the same
// enclosing copy (the same nearest primary ancestor), else the one that encloses that
// primary object; the null object when there is none.
Object PlaceOfCopy(const Object& copy, const Object& newParent);

// The copy of `object` that the enclosing copy `inside` lies in holds: that enclosing copy
// (the nearest primary ancestor of `inside`) when it is a copy of `object`, else a copy of
// `object` made by a subtree copy (derived when `subtype`, else an instance) with the same
// nearest primary ancestor, the one filed under `inside` first; the null object when there
// is none. An object derived or instantiated on its own from a copy of `object` is
// no such copy, wherever in that enclosing copy it was put.
Object CopyWithin(const Object& object, const Object& inside, bool subtype);

}  // namespace PymMove

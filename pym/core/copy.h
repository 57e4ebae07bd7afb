// Copying an archetype's subtree when an object is created from it, for the in-memory and
// XML backends: CreateChild drives a creation (copies, the link pass, undo on failure), and
// CopyAssociations is its link pass, which gives the copies the links of their sources.
#pragma once

#include <map>
#include <vector>

#include "pym/core/object.h"

// Source object to its copy, keyed by the source's uniqueId. Objects outside the copied
// subtree that copies stay linked to map to themselves.
using CopyMap = std::map<Object, Object>;

namespace PymCopy {

// Recreates every link of `source` and its subtree between the corresponding copies.
// Returns 0, or -1 (at once) when a source and its copy are of different classes.
// Throws "Internal PymCopy error" for a linked object or child missing from the map; a
// link object of the subtree whose end is missing from the map counts the same.
int CopyAssociations(ObjectImpl* source, ObjectImpl* copy, const CopyMap& map, bool direct);

// A reference (a role named "ref" holding one peer) set on `object` reaches its derived
// objects and instances, each through the same role and with direct false: a peer in the
// archetype's subtree becomes its copy in the copy's subtree, any other stays itself. A
// subtype whose reference was pointed elsewhere than where `before` (the object's peers
// before the change) leads keeps it. The copies pass it on in turn, through their own
// setAssociation; when one of them throws, those already given the reference get back
// what they had, and the exception goes on.
void PassReferenceOn(ObjectImpl* object, const Object& role, const std::vector<Object>& before, const Object& peer);

// True when `archetype`'s subtree holds `parent`, one of its ancestors, or a copy of any of
// them (a derived object or an instance, or a copy of such a copy). A copy of such
// an archetype made under `parent` would hold a copy of `parent` itself, and passing the new
// object on to the parent's copies would never end. The backends refuse such a creation
// before they make anything.
bool HoldsCopyOfItsPlace(ObjectImpl* archetype, ObjectImpl* parent);

// The refusals of a copy of `archetype` made under `parent` that every backend shares:
// "An archetype can not be the new object's parent or one of its ancestors!" when it is,
// then "An archetype can not hold a copy of the new object's parent or of one of its
// ancestors!" when HoldsCopyOfItsPlace. Checks only.
void RefuseCopyIntoItsPlace(ObjectImpl* archetype, ObjectImpl* parent);

// The backend's own part of one createChild; the driver calls them in this order.
class CreationSteps {
public:
    virtual ~CreationSteps() = default;
    // Makes the new object, filed under its parent and tied to its archetype (when there
    // is one), with its first values; returns it with one reference for the caller. It
    // must leave nothing behind when it throws.
    virtual ObjectImpl* makeObject() = 0;
    // Gives the new object's copies to the parent's derived objects and instances.
    virtual void passOn(ObjectImpl* made) = 0;
    // Takes a made object out of the model again, with all that was copied under it or
    // derived from it; must not throw for an object makeObject returned.
    virtual void remove(ObjectImpl* made) = 0;
};

// One createChild of a backend, after the backend's refusals, as a transaction:
//   1. steps.makeObject();
//   2. with an archetype, one copy per child of the archetype's subtree, made through the
//      new object's createChild (realArchetype false), each recorded in the copy map with
//      the peer it reaches through a role named "ref" (mapped to itself, unless it is part
//      of the subtree, which maps to its copy);
//   3. the link pass, once, after the whole subtree is copied: only in the creation that
//      starts a copy (a creation made by step 2 belongs to the copy that made it);
//   4. steps.passOn(new object).
// When a step throws, the creation that started the copy removes its new object, so the
// model is as it was, and the exception goes on. Returns the new object, one reference.
ObjectImpl* CreateChild(ObjectImpl* archetype, bool subtype, CreationSteps& steps);

}  // namespace PymCopy

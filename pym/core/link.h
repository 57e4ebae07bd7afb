// Replacing the links of an object through one association role, for the in-memory and XML
// backends: SetAssociation drives the edit (the backend's refusals, the change at both ends,
// the carrying into the copies of the parent's derived objects and instances at every level,
// the reference rule, and the undo of the whole edit when a step fails); each backend gives
// its primitive steps as LinkSteps.
#pragma once

#include <vector>

#include "pym/core/object.h"

namespace PymLink {

// The backend's own part of one setAssociation, for one role and one mode. `o` and `p` are
// always an object and a peer in the direction of the role (p is what o reaches through it);
// every object passed is one of the backend's own.
class LinkSteps {
public:
    virtual ~LinkSteps() = default;
    // The backend's refusals of the edit, before anything is changed; `once` is the list with
    // each object once (the first occurrence kept). False: the edit changes nothing, and the
    // driver returns at once (a reference, step 4 below, is passed on first).
    virtual bool refuse(const std::vector<ObjectImpl*>& list, const std::vector<ObjectImpl*>& once) = 0;
    // The objects `o` is linked to through the role now, one per link.
    virtual std::vector<Object> linked(ObjectImpl* o) = 0;
    // The same into `out`, which comes empty: the driver keeps its room from edit to edit.
    // The default asks linked().
    virtual void linkedInto(ObjectImpl* o, std::vector<Object>& out) { out = linked(o); }
    // Links o to p at whichever end lacks the entry; false when both had it. An end that can
    // hold one object only may give up the one it held: those objects, which lost p, go to
    // `displaced`.
    virtual bool add(ObjectImpl* o, ObjectImpl* p, std::vector<Object>& displaced) = 0;
    // Takes the link between o and p away at whichever end holds it; false when neither did.
    virtual bool remove(ObjectImpl* o, ObjectImpl* p) = 0;
    // Whether o's parent has derived objects or instances, which a change on o reaches. The
    // default asks the object interface.
    virtual bool parentHasCopies(ObjectImpl* o);
    // True when links are made and taken in ascending uniqueId, false for the list's order.
    virtual bool byUniqueId() const = 0;
    // The last step, when all else is done: the object's own list, whole, in the order given.
    // A backend that writes it here may leave that end of the object's own links out of add
    // and remove (not of its copies' links).
    virtual void order(ObjectImpl*, const std::vector<ObjectImpl*>&) {}
};

// One setAssociation(role, list, mode) on `object`, as a transaction:
//   1. the list, each object once (the first occurrence kept); steps.refuse;
//   2. what changes: the links to take away and to make, at the object and in its copies
//      (below); a copy whose link object would lose an end refuses the edit here;
//   3. the change at both ends, then in the copies: a copy that no longer has a link being
//      taken away, or already has one being made, is passed over;
//   4. with the reference rule (a role named "ref", mode 0, one peer): the reference passed
//      on whole to the object's derived objects and instances (PymCopy::PassReferenceOn)
//      instead of the copies of step 2.
// When a step throws, whatever it did is undone and the exception goes on.
void SetAssociation(ObjectImpl* object, const Object& role, const std::vector<ObjectImpl*>& list, int mode,
                    LinkSteps& steps);

// The links that the edits made inside a larger one took away from objects they did not
// make: an end that holds one object gives up the one it held to the object linked there
// (see `displaced` in LinkSteps::add). A larger edit (a creation with its copies, a move
// that makes copies) opens one of these before its steps; each SetAssociation that succeeds
// inside it notes what it took. When the larger edit is undone, it first takes away what it
// made, then gives those links back, the last taken first. Scopes nest on a thread: an inner
// one that succeeds leaves its notes to the outer one.
class DisplacedLinks {
public:
    DisplacedLinks();
    ~DisplacedLinks();
    DisplacedLinks(const DisplacedLinks&) = delete;
    DisplacedLinks& operator=(const DisplacedLinks&) = delete;
    // Gives back every link noted since this scope opened whose two objects are still in the
    // model, without carrying it into copies (it was taken from that one object alone).
    // Never throws: a link that can not be given back is passed over.
    void giveBack() noexcept;

private:
    std::size_t mark_;
};

}  // namespace PymLink

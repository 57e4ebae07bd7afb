// The link driver. The copies are walked with a work list of our own, so that depth of
// copies never meets the stack.
//
// Where the backends differ, and what each one does (the steps give each behaviour):
//
//   behaviour                              | in memory                        | XML
//   ---------------------------------------+----------------------------------+----------------------------------
//   a list that changes nothing, on a      | refused: the instance check      | returns at once: the check for
//   child of an instance (direct)          | comes first                      | no change comes first (a
//                                          |                                  | reference is passed on first)
//   refusing a child of an instance        | "Links can not be added to       | "Links can not be added/removed
//   (direct only)                          | instance objects. Instance       | to/from children of instance
//                                          | objects can not be modified"     | objects!"
//   a peer listed twice                    | refused ("Map insertion          | the first occurrence counts
//                                          | failed: 1")                      |
//   role and mode checks                   | the mode, the role against the   | only what reading the role in
//                                          | class                            | that mode refuses
//   linking a peer (not a link object)     | the peer is linked to one object | the peer leaves the object it
//   whose other end is 0..1 and already    | more                             | was linked to (displaced)
//   holds an object                        |                                  |
//   order of the links made and taken      | ascending uniqueId               | the list's order; the object's
//                                          |                                  | own list ends in the list's order
//
// Alike in both: a peer, a link object or a link object's end of another class than the
// role reaches is refused ("invalid association!"); a link object's end holds one object,
// and gives up the one it held (displaced); a copy of the object is looked for among the
// children of each copy of its parent ("Could not find the corresponding subtype or
// instance in one of the parent's subtype/instance object." when one holds none), the
// peer's copy that the primary copy holding it made as part of itself (one inside another
// primary copy within it, derived or instantiated on its own there, belongs to that one;
// none: that copy does not get the link), but for a self-link the copy itself, for an end inside the other its copy at the
// same place inside the other's copy, and for a peer in the copied subtree its copy at the
// same place in the same copy of that subtree (not a copy inside another copy of the same
// archetype that this copy holds); the change goes the same way from the copies of the
// peer's parent, so that a link object's copies follow it whichever end was set; a copy of
// a link object that would be left without an end refuses the edit (as the copy of a
// subtree refuses a link object whose end lies outside it); a copy whose link is already
// gone, or already there, is passed over; the reference rule (a subtype that pointed its
// own reference elsewhere keeps it), also when the reference is set again as it stands; and
// the change reaching the copies whether it was made directly or passed on.
#include "pym/core/link.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iterator>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "pym/core/copy.h"
#include "pym/core/kept_answer.h"
#include "pym/core/per_thread.h"
#include "pym/core/uml.h"

namespace PymLink {

namespace {

bool anyOf(const std::vector<ObjectImpl*>& v) {
    for (ObjectImpl* p : v)
        if (p) p->release();
    return !v.empty();
}

// Whether the role is named "ref", which every set of one peer asks. Kept for the last
// roles asked on this thread while the meta-model's counts stay where they were, for a role
// whose edits move them (Uml::Watched).
using KeptRoleNames = PymKept::Ring<bool, 4>;

bool namedRef(const Object& role, KeptRoleNames& kept) {
    const PymKept::Counts at = PymKept::Counts::Now();
    if (role.impl != nullptr)
        if (const bool* ref = kept.Find(role.impl, at)) return *ref;
    const bool ref = role.impl->getStringAttr(Uml::GenericRole::attr_name) == "ref";
    if (Uml::Watched(role)) kept.Keep(role, at, ref);
    return ref;
}

}  // namespace

bool LinkSteps::parentHasCopies(ObjectImpl* o) {
    Object parent(o->getParent(NullParentRole));
    if (parent.isNull()) return false;
    return anyOf(parent.impl->getDerived()) || anyOf(parent.impl->getInstances());
}

namespace {

// One link made or taken; once carried out, whether it changed anything, and the objects
// that lost p on the way (they get it back when the edit is undone). The objects are held
// elsewhere for the whole edit: by the caller's list, the current peers, or the copies
// that carrying found. A wrapper per link would cost the XML backend an allocation each.
struct Op {
    bool add;
    ObjectImpl* o;
    ObjectImpl* p;
    bool changed = false;
    std::vector<Object> displaced;
};

// A thread's spare list, taken for one edit and given back empty (its elements, and the
// references they hold, given up; its room kept unless an edit of many made it large). An
// edit made inside this one finds no spare and makes its own.
template <class T>
class Spare {
public:
    explicit Spare(std::vector<T>& spare) : spare_(spare), list(std::move(spare_)) { spare_.clear(); }
    Spare(const Spare&) = delete;
    Spare& operator=(const Spare&) = delete;
    ~Spare() {
        list.clear();
        if (list.capacity() <= kKept && spare_.capacity() < list.capacity()) spare_ = std::move(list);
    }

private:
    static constexpr std::size_t kKept = 64;
    std::vector<T>& spare_;

public:
    std::vector<T> list;
};

// The copies that carrying found, one reference each until the edit ends. (A wrapper of
// the XML backend belongs to its handle, so the ops keep references of their own.)
struct Held {
    std::vector<ObjectImpl*> v;
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        for (ObjectImpl* p : v)
            if (p) p->release();
    }
    ObjectImpl* add(const Object& o) {
        v.push_back(nullptr);  // room first: a clone is never lost
        return v.back() = o.cloneImpl();
    }
};

// The list reaches the backend's refusals only after it was looked through: a null in it
// reads as the null object's id until then.
std::int32_t idOf(ObjectImpl* p) { return p ? p->uniqueId() : 0; }

// A list of objects, each once (the first occurrence kept), with a lookup by uniqueId: a
// short list is searched in place, a longer one through its sorted ids.
class IdLookup {
public:
    IdLookup(const std::vector<ObjectImpl*>& list, std::size_t shortList) : list_(&list) {
        if (list.size() > 1) index(shortList);
    }
    const std::vector<ObjectImpl*>& list() const { return *list_; }
    bool has(std::int32_t id) const {
        if (ids_.empty()) {
            for (ObjectImpl* p : *list_)
                if (idOf(p) == id) return true;
            return false;
        }
        return std::binary_search(ids_.begin(), ids_.end(), id);
    }

private:
    // A list of one object or none is its own lookup: nothing to look through or to sort.
    [[gnu::noinline]] void index(std::size_t shortList) {
        const std::vector<ObjectImpl*>& list = *list_;
        if (list.size() <= shortList) {
            for (std::size_t i = 1; i < list.size(); ++i)
                for (std::size_t j = 0; j < i; ++j)
                    if (idOf(list[i]) == idOf(list[j])) {
                        dedupe();
                        return;
                    }
            return;
        }
        ids_.reserve(list.size());
        for (ObjectImpl* p : list) ids_.push_back(idOf(p));
        std::sort(ids_.begin(), ids_.end());
        if (std::adjacent_find(ids_.begin(), ids_.end()) != ids_.end()) dedupe();
    }
    void dedupe() {
        std::set<std::int32_t> seen;
        for (ObjectImpl* p : *list_)
            if (seen.insert(idOf(p)).second) once_.push_back(p);
        list_ = &once_;
        ids_.assign(seen.begin(), seen.end());
    }
    const std::vector<ObjectImpl*>* list_;
    std::vector<ObjectImpl*> once_;
    std::vector<std::int32_t> ids_;  // sorted; empty for a short list
};

// True when `o` is below `top` (not `top` itself).
bool below(const Object& o, const Object& top) {
    for (Object up = o.parent(); !up.isNull(); up = up.parent())
        if (up == top) return true;
    return false;
}

// The derived objects and instances of `o`, each once (the first met, derived ones first),
// by uniqueId: what derived() merged with instances() holds, without a tree of them. With
// `madeByCopies`, only those made by subtree copies (not created on their own).
std::vector<Object> copiesByUniqueId(const Object& o, bool madeByCopies) {
    const std::vector<Object> derived = MakeObjectVector(o.impl->getDerived());
    const std::vector<Object> instances = MakeObjectVector(o.impl->getInstances());
    std::vector<std::pair<std::int32_t, const Object*>> order;
    order.reserve(derived.size() + instances.size());
    for (const Object& c : derived) order.emplace_back(c.uniqueId(), &c);
    for (const Object& c : instances) order.emplace_back(c.uniqueId(), &c);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Object> out;
    out.reserve(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && order[i].first == order[i - 1].first) continue;
        if (madeByCopies && order[i].second->hasRealArchetype()) continue;
        out.push_back(*order[i].second);
    }
    return out;
}

// The copies of `o` made by subtree copies (not created on their own), by uniqueId.
std::vector<Object> copiesOf(const Object& o) { return copiesByUniqueId(o, true); }

// The copies of one object, looked up by where they lie. An archetype can have a copy in
// each of thousands of objects derived from its parent, and every one of them is asked
// for: each question is a table look-up, the tables made once, on the first question of
// their kind. Where several copies answer, the first by uniqueId does.
class Copies {
public:
    explicit Copies(const Object& o) : of_(o) {}

    // The copy whose parent is `parentCopy`.
    Object amongChildren(const Object& parentCopy) {
        if (!byParentMade_) {
            byParentMade_ = true;
            made();
            byParent_.reserve(list_.size());
            for (std::size_t i = 0; i < list_.size(); ++i) byParent_.emplace(list_[i].parent().uniqueId(), i);
        }
        return find(byParent_, parentCopy);
    }
    // A copy that the primary copy `top` holds as part of itself: one whose nearest primary
    // ancestor is `top`. A copy inside another primary copy below `top` (an object derived
    // or instantiated on its own there) belongs to that one, not to `top`.
    Object madeBy(const Object& top) {
        if (!byPrimaryMade_) {
            byPrimaryMade_ = true;
            made();
            byPrimary_.reserve(list_.size());
            for (std::size_t i = 0; i < list_.size(); ++i) {
                Object primary = list_[i].primaryDerived();
                if (!primary.isNull()) byPrimary_.emplace(primary.uniqueId(), i);
            }
        }
        return find(byPrimary_, top);
    }

private:
    using Table = std::unordered_map<std::int32_t, std::size_t>;
    void made() {
        if (!listMade_) list_ = copiesOf(of_);
        listMade_ = true;
    }
    Object find(const Table& t, const Object& key) const {
        auto it = t.find(key.uniqueId());
        return it == t.end() ? Object() : list_[it->second];
    }
    Object of_;
    std::vector<Object> list_;
    Table byParent_, byPrimary_;
    bool listMade_ = false, byParentMade_ = false, byPrimaryMade_ = false;
};

// The copy of `n` that the primary copy holding `parentCopy` made with it: a link reaches
// the copies by where they stand, never a copy that lies in another primary copy inside it.
Object copyInside(Copies& n, const Object& parentCopy) {
    Object top = parentCopy.primaryDerived();
    return top.isNull() ? Object() : n.madeBy(top);
}

// The way down from `top` to `n`, an object below it: the copy of `n` that stands to a copy
// of `top` as `n` stands to `top` is, level by level, the copy among the children of the
// copy one level up. Another copy of `n` below that copy of `top` (inside a copy of `top`'s
// archetype that it holds) is not its counterpart. Null when a level has no copy (taken
// away).
class PathDown {
public:
    PathDown(const Object& top, const Object& n, Copies& nCopies) : nCopies_(&nCopies) {
        std::vector<Object> up;
        for (Object x = n.parent(); !x.isNull() && x != top; x = x.parent()) up.push_back(x);
        for (auto it = up.rbegin(); it != up.rend(); ++it) steps_.emplace_back(*it);
    }
    Object from(const Object& topCopy) {
        Object c = topCopy;
        for (auto it = steps_.begin(); it != steps_.end() && !c.isNull(); ++it) c = it->amongChildren(c);
        return c.isNull() ? c : nCopies_->amongChildren(c);
    }

private:
    Copies* nCopies_;
    std::deque<Copies> steps_;  // the objects between top and n
};

// The copy of `n`, an object above `m`, that stands to `mc` (a copy of `m`) as `n` stands
// to `m`: as many levels above `mc` as `n` is above `m`, when that object is a copy of `n`.
Object copyAbove(const Object& n, const Object& m, const Object& mc) {
    Object up = mc;
    for (Object x = m; x != n && !up.isNull(); x = x.parent()) up = up.parent();
    return !up.isNull() && up.archetype() == n && !up.hasRealArchetype() ? up : Object();
}

// The lowest object at or above `parent` that is `n` or holds it; null when none does.
Object holderOf(const Object& n, const Object& parent) {
    for (Object a = parent; !a.isNull(); a = a.parent())
        if (n == a || below(n, a)) return a;
    return Object();
}

// The copy of `n` that stands to `parentCopy` (a copy of `parent`) as `n` stands to `parent`,
// where `holder` (holderOf) holds `n`: found below the copy of `holder` above `parentCopy`,
// so that where a primary copy holds two copies of that object, each links inside itself.
// False when `holder` has no copy above `parentCopy` that the copies between them were made
// with (then `n` lies outside the copied subtree, as it does for a copy of `parent` made on
// its own); a null `*found` when it has, but holds no copy of `n` (taken away).
bool copyAlongside(const Object& n, const Object& holder, PathDown* path, const Object& parent,
                   const Object& parentCopy, Object* found) {
    if (holder.isNull()) return false;
    Object a = parent, ac = parentCopy;
    while (!a.isNull() && !ac.isNull() && ac.archetype() == a) {
        if (a == holder) {
            *found = n == a ? ac : path->from(ac);
            return true;
        }
        // A copy made on its own (derived or instantiated where it stands) is no part of a
        // copy of its parent: what lies above it is no copy of what holds `n`.
        if (ac.hasRealArchetype()) return false;
        a = a.parent();
        ac = ac.parent();
    }
    return false;
}

// What edits inside a larger one took away (DisplacedLinks), per thread.
struct TakenLink {
    Object object, role, peer;
    int mode;
    std::int32_t objectTop, peerTop;  // where both stood: a link is given back only there
};
struct Journal {
    std::vector<TakenLink> taken;
    int open = 0;
    bool givingBack = false;  // a link given back is the one object's own: not carried on
};

// What the driver keeps per thread, reached with one look-up per edit.
struct LinkThread {
    Journal journal;
    std::vector<Op> spareOps;
    std::vector<Object> sparePeers;
    KeptRoleNames names;
};
LinkThread& thread() { return PerThread<LinkThread>::Get(); }

std::int32_t topOf(const Object& o) {
    Object top = o;
    for (Object up = o.parent(); !up.isNull(); up = up.parent()) top = up;
    return top.uniqueId();
}

const char* const kNoCopyOfObject =
    "Could not find the corresponding subtype or instance in one of the parent's subtype/instance object.";
const char* const kLinkObjectLosesEnd =
    "A copy of the link object would lose an end: the object at that end has no copy where the link object's copy is";

// What carrying met that refuses the edit. The walk goes on past a refusal, so that it meets
// all of them: the backends reach the copies in orders of their own, and the edit is refused
// with the first refusal in this order of precedence, not with the first one met.
struct Refusals {
    bool noCopyOfObject = false;
    bool linkObjectLosesEnd = false;
    void raise() const;
};

// The links of the copies that a change of the link between `object` and `peer` makes or
// takes, at every level. The change reaches the copies of the object's parent and those of
// the peer's parent (a link object's copies follow the link object, whichever end set it).
void carry(ObjectImpl* object, ObjectImpl* peer, bool add, int mode, LinkSteps& steps, std::vector<Op>& ops,
           Held& held, Refusals& refusals) {
    std::vector<std::pair<Object, Object>> todo{{Object(object->clone()), Object(peer->clone())}};
    std::set<std::pair<std::int32_t, std::int32_t>> seen;
    while (!todo.empty()) {
        auto [o, p] = std::move(todo.back());
        todo.pop_back();
        for (int side = 0; side < 2; ++side) {
            const Object& m = side == 0 ? o : p;  // the end whose parent's copies are walked
            const Object& n = side == 0 ? p : o;
            if (!steps.parentHasCopies(m.impl)) continue;
            const bool linkObject = side == 0 ? mode == TARGETFROMCLASS : mode == ASSOCMODE_LINKS;
            Object parent = m.parent();
            const std::vector<Object> parentCopies = copiesByUniqueId(parent, false);
            Copies mCopies(m), nCopies(n);
            const bool nBelowM = below(n, m), mBelowN = below(m, n);
            const Object holder = n == m || nBelowM || mBelowN ? Object() : holderOf(n, parent);
            std::optional<PathDown> path;
            if (nBelowM) path.emplace(m, n, nCopies);
            else if (!holder.isNull() && holder != n) path.emplace(holder, n, nCopies);
            for (const Object& pc : parentCopies) {
                Object mc = mCopies.amongChildren(pc);
                if (mc.isNull()) {
                    if (side == 0) refusals.noCopyOfObject = true;
                    continue;  // the peer's own copy was taken away: nothing to link there
                }
                // A self-link's copy joins the copy to itself, an end inside the other maps
                // to its copy inside the other's copy (and the other way round), and a peer
                // elsewhere in the copied subtree to its copy in the same copy of that
                // subtree: another copy of the same object may lie in the same primary copy,
                // and is not its counterpart.
                Object nc;
                if (n == m) nc = mc;
                else if (nBelowM) nc = path->from(mc);
                else if (mBelowN) nc = copyAbove(n, m, mc);
                else if (!copyAlongside(n, holder, path ? &*path : nullptr, parent, pc, &nc))
                    nc = copyInside(nCopies, pc);
                if (nc.isNull()) {
                    if (add && linkObject) refusals.linkObjectLosesEnd = true;
                    continue;
                }
                std::pair<Object, Object> pair = side == 0 ? std::make_pair(mc, nc) : std::make_pair(nc, mc);
                if (!seen.insert({pair.first.uniqueId(), pair.second.uniqueId()}).second) continue;
                ObjectImpl* heldO = held.add(pair.first);
                // A copy of a link object given an end holds that one only: an object its end
                // held of its own (set on the copy) leaves it, as at the link object itself.
                if (add && mode == TARGETFROMCLASS)
                    for (const Object& q : steps.linked(heldO))
                        if (q != pair.second) ops.push_back({false, heldO, held.add(q), false, {}});
                ops.push_back({add, heldO, held.add(pair.second), false, {}});
                todo.push_back(std::move(pair));
            }
        }
    }
}

void Refusals::raise() const {
    if (noCopyOfObject) throw pym_exception(kNoCopyOfObject);
    if (linkObjectLosesEnd) throw pym_exception(kLinkObjectLosesEnd);
}

}  // namespace

void SetAssociation(ObjectImpl* object, const Object& role, const std::vector<ObjectImpl*>& list, int mode,
                    LinkSteps& steps) {
    Object self(object->clone());
    // Translation sets links one object after the other: lists this short are searched
    // where they are, and nothing is allocated for them.
    constexpr std::size_t kShort = 16;
    IdLookup wanted(list, kShort);
    LinkThread& mine = thread();
    auto isReference = [&] {
        return mode == ASSOCMODE_PEERS && wanted.list().size() == 1 && namedRef(role, mine.names);
    };
    // A link given back is that object's own: it reaches no copy, and no reference is passed on.
    Journal& edits = mine.journal;
    const bool givenBack = edits.givingBack;
    if (!steps.refuse(list, wanted.list())) {
        // A reference set again as it stands still reaches the copies, in every backend
        // alike: a copy made after it was first set (a copy does not take over the reference
        // of the object it is made from) gets it then.
        if (!givenBack && isReference())
            PymCopy::PassReferenceOn(object, role, steps.linked(object), Object(wanted.list()[0]->clone()));
        return;
    }
    // A link stands for one pair of objects: the end it is given holds one of them.
    if (mode == TARGETFROMCLASS && wanted.list().size() > 1)
        throw pym_exception("A link holds one object at each end: the end '" +
                            role.impl->getStringAttr(Uml::GenericRole::attr_name) + "' was given " +
                            std::to_string(wanted.list().size()) + " objects; nothing was set");
    Spare<Object> current(mine.sparePeers);
    std::vector<Object>& now = current.list;
    steps.linkedInto(object, now);
    // The current peers, each once: a short list is searched in place, a longer one through
    // its sorted ids.
    std::vector<std::int32_t> nowIds;
    if (now.size() > kShort) {
        nowIds.reserve(now.size());
        for (const Object& p : now) nowIds.push_back(idOf(p.impl));
        std::sort(nowIds.begin(), nowIds.end());
    }
    auto isNow = [&](std::int32_t id) {
        if (now.size() > kShort) return std::binary_search(nowIds.begin(), nowIds.end(), id);
        for (const Object& p : now)
            if (idOf(p.impl) == id) return true;
        return false;
    };

    // The links of the object itself first: those taken, then those made. The list of ops
    // is the thread's spare one: translation makes one short edit after the other, and a
    // list of its own per edit was an allocation each. An edit made inside this one (a
    // reference passed on) finds no spare and makes its own.
    Spare<Op> spare(mine.spareOps);
    std::vector<Op>& ops = spare.list;
    ops.reserve(now.size() + wanted.list().size());
    for (const Object& p : now)
        if (!wanted.has(p.uniqueId())) ops.push_back({false, object, p.impl, false, {}});
    const std::size_t taken = ops.size();
    for (ObjectImpl* p : wanted.list())
        if (now.empty() || !isNow(p->uniqueId())) ops.push_back({true, object, p, false, {}});
    if (ops.size() > 1 && steps.byUniqueId()) {
        auto byId = [](const Op& a, const Op& b) { return a.p->uniqueId() < b.p->uniqueId(); };
        std::sort(ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(taken), byId);
        std::sort(ops.begin() + static_cast<std::ptrdiff_t>(taken), ops.end(), byId);
    }
    const std::size_t own = ops.size();
    const bool reference = !givenBack && isReference();
    Held held;
    if (!reference && !givenBack) {
        const bool objectSide = own != 0 && steps.parentHasCopies(object);
        Refusals refusals;
        for (std::size_t i = 0; i < own; ++i) {
            // Most peers' parents have no copies: asked here, the walk is not entered for them.
            if (!objectSide && !steps.parentHasCopies(ops[i].p)) continue;
            const Op op = ops[i];  // a copy: carry adds to ops
            carry(op.o, op.p, op.add, mode, steps, ops, held, refusals);
        }
        refusals.raise();
    }

    std::size_t applied = 0;  // ops[0, applied) were carried out, each as `changed` says
    // Passing a reference on edits the copies: what those edits take is given back with it.
    std::optional<DisplacedLinks> passedOn;
    if (reference) passedOn.emplace();
    try {
        for (; applied < ops.size(); ++applied) {
            Op& op = ops[applied];
            op.changed = op.add ? steps.add(op.o, op.p, op.displaced) : steps.remove(op.o, op.p);
        }
        if (reference) PymCopy::PassReferenceOn(object, role, now, Object(wanted.list()[0]->clone()));
        steps.order(object, wanted.list());
        if (edits.open && !givenBack)
            for (const Op& op : ops)
                for (const Object& d : op.displaced) {
                    Object peer(op.p->clone());
                    edits.taken.push_back({d, role, peer, mode, topOf(d), topOf(peer)});
                }
    } catch (...) {
        // The first error is the one worth reporting.
        try {
            std::vector<Object> ignored;
            for (std::size_t i = std::min(applied + 1, ops.size()); i-- > 0;) {
                Op& op = ops[i];
                if (op.changed) {
                    if (op.add) steps.remove(op.o, op.p);
                    else steps.add(op.o, op.p, ignored);
                }
                for (auto d = op.displaced.rbegin(); d != op.displaced.rend(); ++d)
                    steps.add(d->impl, op.p, ignored);
            }
        } catch (...) {
        }
        if (passedOn) passedOn->giveBack();
        throw;
    }
}

DisplacedLinks::DisplacedLinks() : mark_(thread().journal.taken.size()) { ++thread().journal.open; }

DisplacedLinks::~DisplacedLinks() {
    Journal& journal = thread().journal;
    if (--journal.open == 0) journal.taken.clear();
}

void DisplacedLinks::giveBack() noexcept {
    Journal& journal = thread().journal;
    journal.givingBack = true;
    while (journal.taken.size() > mark_) {
        TakenLink t = std::move(journal.taken.back());
        journal.taken.pop_back();
        try {
            if (topOf(t.object) != t.objectTop || topOf(t.peer) != t.peerTop) continue;  // gone with the edit
            std::vector<Object> now = MakeObjectVector(t.object.impl->getAssociation(t.role, t.mode));
            if (std::find(now.begin(), now.end(), t.peer) != now.end()) continue;  // it has it again
            std::vector<ObjectImpl*> list;
            for (const Object& p : now) list.push_back(p.impl);
            list.push_back(t.peer.impl);
            t.object.impl->setAssociation(t.role, list, t.mode, false);
        } catch (...) {
            // The others are given back all the same.
        }
    }
    journal.givingBack = false;
}

}  // namespace PymLink

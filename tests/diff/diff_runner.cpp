#include "tests/diff/diff_runner.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "pym/core/array_attributes.h"
#include "pym/core/number_format.h"
#include "pym/core/pym_exception.h"
#include "pym/core/uml.h"
#include "tests/support/canonical_dump.h"
#include "tests/support/nest_steps.h"
#include "tests/support/program_view.h"

namespace difftest {

namespace {

using nest::CopiesMadeWithOthers;
using nest::InsideOf;

// A model stays small enough to dump after every step: copies double it quickly.
constexpr std::size_t kMaxObjects = 160;
constexpr std::size_t kCopyLimit = 24;

using testprog::Paths;

std::string ClassName(const Object& cls) { return Uml::Class::Cast(cls).name().get(); }
std::string RoleName(const Object& role) { return role.isNull() ? "(any role)" : Uml::RoleAccessName(role); }
bool IsA(const Object& o, const Object& cls) { return !o.isNull() && Uml::IsDerivedFrom(o.impl->type(), cls); }

using testprog::EndsOf;
using testprog::Guard;
using testprog::HasLinkClass;
using testprog::Place;
using testprog::PickFrom;
using testprog::PickOne;
using testprog::SubtreeSize;
using testprog::View;
using Result = testprog::Refusal;

std::vector<Place> PlacesUnder(const Object& parentClass) {
    return testprog::PlacesUnder(parentClass, Uml::RoleAccessName);
}
// Places under `parentClass` whose role takes an object of class `cls` (moves, copies).
std::vector<Place> PlacesFor(const Object& parentClass, const Object& cls) {
    return testprog::PlacesFor(parentClass, cls, Uml::RoleAccessName);
}

// The roles a suite's programs edit links through.
const std::vector<std::string>* gUnedited = nullptr;
const std::vector<std::string>* gUneditedAttributes = nullptr;
const std::vector<std::string>* gToolFolders = nullptr;
const std::vector<std::string>* gToolConnections = nullptr;
const std::vector<std::string>* gToolHolderRoles = nullptr;
// (object, attribute) by uniqueId, in the first backend: the values a program set directly on
// an object that has an archetype, which no longer follow the archetype.
std::set<std::pair<std::int32_t, std::int32_t>> gOwnValues;

std::vector<Uml::AssociationRole> RolesFrom(const Object& cls) { return testprog::RolesFrom(cls, gUnedited); }

// ---- values ----

const char* const kStrings[] = {"", "a", "x;y", "say \"hi\"", "tab\tend", "\xc3\xbcn\xc3\xaf", "<&>", "n/a"};
const std::int64_t kIntegers[] = {0, 1, -1, 7, 42, INT64_MIN, INT64_MAX, std::int64_t{1} << 40};
const double kReals[] = {0.0, 0.5, -2.25, 1e-20, 3.0, 1e300, 0.1, 1.5};

struct Value {
    std::string kind;  // String, Integer, Real, Boolean
    bool array = false;
    bool nonPersistent = false;
    std::vector<std::uint32_t> picks;  // one per item
};

std::string ValueText(const Value& v) {
    std::string out;
    auto item = [&](std::uint32_t k) -> std::string {
        if (v.kind == "String") {
            std::string s = "\"";
            for (char ch : std::string(kStrings[k % std::size(kStrings)])) {
                if (ch == '"' || ch == '\\') s += '\\';
                if (ch == '\t') {
                    s += "\\t";
                    continue;
                }
                s += ch;
            }
            return s + "\"";
        }
        if (v.kind == "Integer") return PymNumbers::FormatInteger(kIntegers[k % std::size(kIntegers)]);
        if (v.kind == "Real") return PymNumbers::FormatReal(kReals[k % std::size(kReals)]);
        return k % 2 ? "true" : "false";
    };
    if (!v.array) return item(v.picks.at(0));
    out = "[";
    for (std::size_t i = 0; i < v.picks.size(); ++i) out += (i ? ", " : "") + item(v.picks[i]);
    return out + "]";
}

void SetValue(ObjectImpl* o, const Object& a, const Value& v) {
    const bool np = v.nonPersistent;
    if (v.kind == "String") {
        if (v.array) {
            std::vector<std::string> xs;
            for (auto k : v.picks) xs.push_back(kStrings[k % std::size(kStrings)]);
            np ? o->setNonPersistentStringAttrArr(a, xs, true) : o->setStringAttrArr(a, xs, true);
        } else {
            std::string x = kStrings[v.picks[0] % std::size(kStrings)];
            np ? o->setNonPersistentStringAttr(a, x, true) : o->setStringAttr(a, x, true);
        }
    } else if (v.kind == "Integer") {
        if (v.array) {
            std::vector<std::int64_t> xs;
            for (auto k : v.picks) xs.push_back(kIntegers[k % std::size(kIntegers)]);
            np ? o->setNonPersistentIntegerAttrArr(a, xs, true) : o->setIntegerAttrArr(a, xs, true);
        } else {
            std::int64_t x = kIntegers[v.picks[0] % std::size(kIntegers)];
            np ? o->setNonPersistentIntegerAttr(a, x, true) : o->setIntegerAttr(a, x, true);
        }
    } else if (v.kind == "Real") {
        if (v.array) {
            std::vector<double> xs;
            for (auto k : v.picks) xs.push_back(kReals[k % std::size(kReals)]);
            np ? o->setNonPersistentRealAttrArr(a, xs, true) : o->setRealAttrArr(a, xs, true);
        } else {
            double x = kReals[v.picks[0] % std::size(kReals)];
            np ? o->setNonPersistentRealAttr(a, x, true) : o->setRealAttr(a, x, true);
        }
    } else {
        if (v.array) {
            std::vector<bool> xs;
            for (auto k : v.picks) xs.push_back(k % 2);
            np ? o->setNonPersistentBooleanAttrArr(a, xs, true) : o->setBooleanAttrArr(a, xs, true);
        } else {
            np ? o->setNonPersistentBooleanAttr(a, v.picks[0] % 2, true) : o->setBooleanAttr(a, v.picks[0] % 2, true);
        }
    }
}

// ---- a step resolved against the model ----

struct Difference;

struct Action {
    Op op = Op::Create;
    std::string text;   // readable, with paths
    std::string skip;   // not run, and why
    std::string target, other;
    std::vector<std::string> peers;
    Object role, cls, attr;
    bool subtype = false;
    int mode = ASSOCMODE_PEERS;
    Value value;
    const Difference* row = nullptr;  // a prescribed difference that covers this step
    // Join: what joins the model to the second network (JoinKind), whether that network is of
    // another backend, and the child role a new object of it is made under.
    int join = -1;
    bool joinOther = false;
    Object joinPlace;
};

// ---- the prescribed differences ----
//
// The one list of the ways the backends are prescribed to differ. A row covers some steps
// (judged on the model before the step, which all backends share); such a step is either not
// run at all (the backends would leave different models) or its outcomes are compared as the
// row allows.
//
//   behaviour                                         memory             XML                 tool
//   moving or detaching an inherited child of a       refuses            carries it out      (as XML)
//     subtype
//   a link change that changes nothing, on a child    refuses            returns at once     (not run: the
//     of an instance                                                                         tool's rules)
//   setChildren on a subtype keeping an inherited     refuses: "Inherited refuses: "Inherited (not run: keeps
//     child and dropping another                        objects can not be children objects     a kept child in
//                                                       modified!"         can not be deleted!" place, refuses
//                                                                                            the deletion)
//     -> run: each backend must refuse, memory and XML in these words
//   a 0..1 end whose peer already holds another       adds to it         replaces it         (as XML)
//     (set directly, passed on to a copy whose end
//     holds an object of its own, or by copying a
//     subtree linked to such an outside peer, also
//     when a move into a place with copies makes them)
//   setChildren with an empty list                    deletes nothing    deletes all         (not run)
//   an unset Boolean or ordered String array value    reads the meta-    writes the defaults (tool: none
//     (Tp's Block.enabled, Block.tags)                model its own way  at creation         in Qp)
//     -> the suite names them; each new object gets their defaults set explicitly in every backend
//   the order of the children under a role            creation order     document order      the tool's
//                                                     under the role     (moves, grouping)   order
//     -> dumps and picks order the children under a role by their content (DumpOptions::childrenByContent)
//   the name of a new object (Qp's name attributes)   empty              empty               its kind's name
//                                                                                            (root: the
//                                                                                            paradigm's)
//     -> settled like the unset defaults above
//   positions (Qp's position attributes)              a string           a string            the tool's part
//                                                                                            locations
//     -> not set by programs, and dumps compared without them
//
// The tool's own rules (rows marked `tool`: they apply to suites with the tool only, and
// are the same rows as pym/qel/qel_refusals.h lists):
//   moving into a folder, setChildren of a folder    carries it out     carries it out      refuses ("QEL
//                                                                                            error: 1")
//   a move or setChildren through a role of several  carries it out     carries it out      refuses: looks
//     kinds (Qp's ports)                                                                     up the role by its
//                                                                                            own name
//   deriving or instantiating a folder               a copy             a copy              a plain folder
//   a link object's end set to other than one object sets it            sets it             refuses
//   a link carried as a tool connection (Qp's Chain) links them         links them          refuses unless a
//     between objects no model holds within two                                              model holds both
//     levels
//   taking away a link carried as a tool connection  takes it away      takes it away       refuses: the
//     on (or to) an object a subtype inherited                                               connection is the
//                                                                                            archetype's
//   a scalar integer beyond 32 bits                  keeps it           keeps it            keeps the low 32
//   a link object's end that is neither a child of   sets it            sets it             refuses
//     the link object's model nor a port of one of
//     that model's models
//   a move after which a link object's end is out    carries it out     carries it out      refuses
//     of its model's reach, or a connection's ends
//     out of one model's reach (as above)
//   deriving or instantiating a link object alone    a copy             a copy              refuses
//   a link between an object inside an archetype     no copy changes    no copy changes     the copies of
//     that has copies and an object outside it                                              the set, reference
//                                                                                            or connection follow
//   deriving or instantiating a set or reference     holds nothing      holds nothing       holds the same
//     that holds something (the archetype's own
//     links), or moving it into a place with copies
//   copying a subtree linked to outside objects      refuses            refuses             copies the links
//     (other than through a reference; also moving
//     it into a place that has copies)
//   taking link objects away from an end             keeps the link     keeps the link      destroys the
//                                                    object, endless    object, endless     connection
//   giving an end a link object whose end holds      adds this object   adds this object    moves the end
//     another object                                 to the end         to the end
//   a link change on an object outside an instance   carries it out     carries it out      refuses: it
//     whose other end lies inside one                                                        changes that end
//   a link change on a child of an instance           refuses            refuses             its own rules (a
//                                                                                            connection to a
//                                                                                            port beside the
//                                                                                            instance is made)
//   a name set on an archetype whose copy was        keeps the copy's   keeps the copy's    the copy follows
//     named directly with the name it bore then       own name           own name            (no mark of its own)
//   a value set on an archetype, passed on to a      passes the         passes the          the copy's
//     copy that holds a value of its own there         archetype's value  archetype's value   copies follow the
//     (set directly) and has copies in turn            on to them         on to them          copy
//   -> all of these: not run
enum class Treatment { NotRun, MemoryMayRefuseNoChange, RefusedInTheirWords };

struct Difference {
    const char* behaviour;
    Treatment treatment;
    bool (*covers)(const Action&, const View&);
    bool tool = false;  // a rule of the tool's: only where the suite runs the tool
    // RefusedInTheirWords: every backend refuses, memory and XML with exactly these texts.
    const char* memoryText = nullptr;
    const char* xmlText = nullptr;
};

bool InsideInstance(const Object& o) {
    for (Object x = o; !x.isNull(); x = x.parent())
        if (x.impl->isInstance()) return true;
    return false;
}

const Object* Find(const View& v, const std::string& path) {
    for (const auto& [p, o] : v.live)
        if (p == path) return &o;
    return nullptr;
}

// Moving or detaching a child that a subtype inherited (copied with it, not made there).
bool InheritedChildOfSubtype(const Object& o) {
    if (o.archetype().isNull() || o.hasRealArchetype()) return false;
    Object parent = o.parent();
    return !parent.isNull() && !parent.archetype().isNull() && parent.impl->isSubtype();
}

// A setChildren on a subtype: whether it keeps (files anew) an inherited child, and whether it
// drops one.
bool KeepsInheritedChild(const Action& a, const View& v) {
    for (const std::string& p : a.peers)
        if (const Object* k = Find(v, p); k && InheritedChildOfSubtype(*k)) return true;
    return false;
}
bool DropsInheritedChild(const Action& a, const View& v) {
    const Object* parent = Find(v, a.target);
    if (!parent) return false;
    std::set<std::string> kept(a.peers.begin(), a.peers.end());
    for (const Object& c : MakeObjectVector(parent->impl->getChildren(a.role, Object())))
        if (!kept.count(v.path(c)) && InheritedChildOfSubtype(c)) return true;
    return false;
}

// A setChildren moves every child it keeps, so keeping an inherited child counts too; when it
// also drops an inherited child, XML refuses as well (the next row).
bool MovesInheritedChildOfSubtype(const Action& a, const View& v) {
    if (a.op == Op::Delete) return KeepsInheritedChild(a, v) && !DropsInheritedChild(a, v);
    if (a.op != Op::Move && a.op != Op::Detach) return false;
    const Object* o = Find(v, a.target);
    return o && InheritedChildOfSubtype(*o);
}

// Memory files each kept child anew before it looks at those that go, and refuses the first
// inherited one; XML checks what goes first.
bool KeepsAndDropsInheritedChildren(const Action& a, const View& v) {
    return a.op == Op::Delete && KeepsInheritedChild(a, v) && DropsInheritedChild(a, v);
}

bool PeerListedTwice(const Action& a, const View&) {
    if (a.op != Op::Link && a.op != Op::LinkEnd && a.op != Op::LinkObjects) return false;
    return std::set<std::string>(a.peers.begin(), a.peers.end()).size() != a.peers.size();
}

// Peers set directly (mode 0) through a role whose association has an association class:
// memory files them as they are, XML lists them where its link objects go.
bool PeersThroughLinkClassRole(const Action& a, const View&) {
    return a.op == Op::Link && HasLinkClass(Uml::AssociationRole::Cast(a.role));
}

std::set<std::string> CurrentPeers(const Action& a, const View& v) {
    std::set<std::string> out;
    const Object* o = Find(v, a.target);
    if (!o) return out;
    for (const Object& p : o->peerSet(a.role, a.mode)) out.insert(v.path(p));
    return out;
}

bool NoOpLinkOnInstanceChild(const Action& a, const View& v) {
    if (a.op != Op::Link && a.op != Op::LinkEnd && a.op != Op::LinkObjects) return false;
    const Object* o = Find(v, a.target);
    if (!o || !InsideInstance(*o)) return false;
    return CurrentPeers(a, v) == std::set<std::string>(a.peers.begin(), a.peers.end());
}

// Memory and XML refuse any link change, direct, on an object whose parent is an instance.
bool LinkOnInstanceChild(const Action& a, const View& v) {
    if (a.op != Op::Link && a.op != Op::LinkEnd && a.op != Op::LinkObjects) return false;
    const Object* o = Find(v, a.target);
    return o && !o->parent().isNull() && o->parent().impl->isInstance();
}

bool OptionalEndTaken(const Action& a, const View& v) {
    if (a.op == Op::Link) {
        Uml::AssociationRole other = Uml::OtherRole(Uml::AssociationRole::Cast(a.role));
        const Object* self = Find(v, a.target);
        if (Uml::AssociationRole::Cast(a.role).max() == 1 && a.peers.size() > 1) return true;
        if (other.max() != 1) return false;
        for (const std::string& p : a.peers) {
            const Object* peer = Find(v, p);
            if (!peer) continue;
            for (const Object& q : peer->peerSet(other, ASSOCMODE_PEERS))
                if (!self || q != *self) return true;
        }
    }
    if (a.op == Op::LinkEnd) {
        // The link object's end is 0..1 by nature: setting it while it holds another object.
        std::set<std::string> now = CurrentPeers(a, v);
        return !now.empty() && !a.peers.empty() && now != std::set<std::string>(a.peers.begin(), a.peers.end());
    }
    return false;
}

// Copying a subtree links each copy to the outside objects its source is linked to: an outside
// peer whose end towards the copied object is 0..1 then gets one object more (memory) or leaves
// the source for the copy (XML), as a direct link would (OptionalEndTaken). The archetype
// itself counts as outside: a reference below it that names it keeps the copies linked to it.
bool CopyTakesOptionalEnd(const Action& a, const View& v) {
    if (a.op != Op::Derive && a.op != Op::Instantiate) return false;
    const Object* arch = Find(v, a.other);
    if (!arch) return false;
    std::set<std::int32_t> inside;
    std::vector<Object> below, stack{*arch};
    while (!stack.empty()) {
        Object o = stack.back();
        stack.pop_back();
        if (o != *arch) {
            inside.insert(o.uniqueId());
            below.push_back(o);
        }
        for (const Object& c : MakeObjectVector(o.impl->getChildren(Object(), Object()))) stack.push_back(c);
    }
    for (const Object& o : below)
        for (const Uml::AssociationRole& r : Uml::AncestorAssociationTargetRoles(o.impl->type())) {
            if (HasLinkClass(r) || Uml::OtherRole(r).max() != 1) continue;
            std::vector<Object> peers;
            try {
                peers = MakeObjectVector(o.impl->getAssociation(r, ASSOCMODE_PEERS));
            } catch (const pym_exception&) {
                continue;
            }
            for (const Object& p : peers)
                if (!inside.count(p.uniqueId())) return true;
        }
    return false;
}

// The copy of an archetype's subtree would be refused for a link that leads out of it: an
// object of the subtree (or a link object's end) is linked to an object that is neither in
// the subtree nor the peer some object of the subtree reaches through a role named "ref".
// Such a copy changes nothing where it is refused, whatever its links met on the way.
bool CopyRefusedForLinkOut(const Action& a, const View& v) {
    if (a.op != Op::Derive && a.op != Op::Instantiate) return false;
    const Object* arch = Find(v, a.other);
    if (!arch) return false;
    std::set<std::int32_t> mapped;
    std::vector<Object> below, stack{*arch};
    while (!stack.empty()) {
        Object o = stack.back();
        stack.pop_back();
        if (o != *arch) {
            below.push_back(o);
            mapped.insert(o.uniqueId());
            Object ref = o.peerByRoleName("ref");
            if (!ref.isNull()) mapped.insert(ref.uniqueId());
        }
        for (const Object& c : MakeObjectVector(o.impl->getChildren(Object(), Object()))) stack.push_back(c);
    }
    try {
        for (const Object& o : below) {
            for (const Uml::AssociationRole& r : Uml::AncestorAssociationTargetRoles(o.impl->type()))
                for (const Object& p : MakeObjectVector(o.impl->getAssociation(r, HasLinkClass(r) ? ASSOCMODE_LINKS
                                                                                                  : ASSOCMODE_PEERS)))
                    if (!mapped.count(p.uniqueId())) return true;
            for (const Uml::AssociationRole& e : EndsOf(o.impl->type()))
                for (const Object& p : MakeObjectVector(o.impl->getAssociation(e, TARGETFROMCLASS)))
                    if (!mapped.count(p.uniqueId())) return true;
        }
    } catch (const pym_exception&) {
        return false;
    }
    return false;
}

// A copy that CopyTakesOptionalEnd covers and that is made: a refused one is run, and must
// leave every backend's model as it was.
bool CopyMadeTakesOptionalEnd(const Action& a, const View& v) {
    return CopyTakesOptionalEnd(a, v) && !CopyRefusedForLinkOut(a, v);
}

// A move into a place that has copies makes a copy of the moved subtree under each copy of
// the place: when those copies are made (not refused), the same as CopyMadeTakesOptionalEnd.
bool MoveMakesCopiesTakingOptionalEnd(const Action& a, const View& v) {
    if (a.op != Op::Move) return false;
    const Object* to = Find(v, a.other);
    if (!to || (to->derived().empty() && to->instances().empty())) return false;
    Action copy = a;
    copy.op = Op::Derive;
    copy.other = a.target;
    return CopyMadeTakesOptionalEnd(copy, v);
}

// An object's copies at every level (derived objects and instances, and theirs), not the object.
std::vector<Object> AllCopies(const Object& o) {
    std::vector<Object> out, todo{o};
    std::set<std::int32_t> seen{o.uniqueId()};
    while (!todo.empty()) {
        Object x = todo.back();
        todo.pop_back();
        std::set<Object> next = x.derived();
        next.merge(x.instances());
        for (const Object& c : next)
            if (seen.insert(c.uniqueId()).second) {
                out.push_back(c);
                todo.push_back(c);
            }
    }
    return out;
}

// The objects and all their copies, by uniqueId.
std::set<std::int32_t> WithCopies(const std::vector<Object>& objects) {
    std::set<std::int32_t> out;
    for (const Object& o : objects) {
        out.insert(o.uniqueId());
        for (const Object& c : AllCopies(o)) out.insert(c.uniqueId());
    }
    return out;
}

// The same, where the change is passed on: a copy whose 0..1 end holds an object of its own
// (not the copy of what the archetype's end holds) gets one object more there in memory and
// has it replaced in XML.
bool OptionalEndTakenInCopies(const Action& a, const View& v) {
    if (a.op != Op::Link && a.op != Op::LinkEnd) return false;
    const Object* self = Find(v, a.target);
    if (!self) return false;
    Uml::AssociationRole role = Uml::AssociationRole::Cast(a.role);
    auto holdsOther = [](const Object& x, const Object& r, int mode, const std::set<std::int32_t>& expected) {
        std::vector<Object> held;
        try {
            held = MakeObjectVector(x.impl->getAssociation(r, mode));
        } catch (const pym_exception&) {
            return false;
        }
        for (const Object& h : held)
            if (!expected.count(h.uniqueId())) return true;
        return false;
    };
    if (a.op == Op::LinkEnd || role.max() == 1) {
        std::set<std::int32_t> expected = WithCopies(MakeObjectVector(self->impl->getAssociation(a.role, a.mode)));
        for (const Object& c : AllCopies(*self))
            if (holdsOther(c, a.role, a.mode, expected)) return true;
    }
    if (a.op == Op::Link && Uml::OtherRole(role).max() == 1) {
        // A copy of the peer gets the copy of the object that lies in its own enclosing copy:
        // a copy of the object from elsewhere, linked to it directly, is an object of its own.
        std::vector<Object> selfCopies = AllCopies(*self);
        for (const std::string& p : a.peers)
            if (const Object* peer = Find(v, p))
                for (const Object& c : AllCopies(*peer)) {
                    std::set<std::int32_t> expected{self->uniqueId()};
                    const Object top = c.primaryDerived();
                    for (const Object& x : selfCopies)
                        if (x.primaryDerived() == top) expected.insert(x.uniqueId());
                    if (holdsOther(c, Uml::OtherRole(role), ASSOCMODE_PEERS, expected)) return true;
                }
    }
    return false;
}

bool EmptyChildList(const Action& a, const View& v) {
    if (a.op != Op::Delete || !a.peers.empty()) return false;
    const Object* o = Find(v, a.target);
    return o && !MakeObjectVector(o->impl->getChildren(a.role, Object())).empty();
}

// ---- the tool's rules ----

bool ToolFolder(const Object& o) {
    return gToolFolders && std::find(gToolFolders->begin(), gToolFolders->end(), ClassName(o.impl->type())) !=
                               gToolFolders->end();
}
// The tool's models: what holds children and is no folder.
bool ToolModel(const Object& o) { return !o.isNull() && !ToolFolder(o) && !PlacesUnder(o.impl->type()).empty(); }

bool IntoToolFolder(const Action& a, const View& v) {
    const Object* o = nullptr;
    if (a.op == Op::Move) o = Find(v, a.other);
    if (a.op == Op::Delete) o = Find(v, a.target);
    return o && ToolFolder(*o);
}

bool ThroughRoleOfSeveralKinds(const Action& a, const View&) {
    if (a.role.isNull()) return false;
    if (a.op == Op::Move) return Uml::IsPolymorphicChildRole(Uml::OtherRole(Uml::CompositionParentRole::Cast(a.role)));
    if (a.op == Op::Delete) return Uml::IsPolymorphicChildRole(a.role);
    return false;
}

bool CopyOfToolFolder(const Action& a, const View& v) {
    if (a.op != Op::Derive && a.op != Op::Instantiate) return false;
    const Object* o = Find(v, a.other);
    return o && ToolFolder(*o);
}

bool EndOfOtherThanOne(const Action& a, const View&) {
    return (a.op == Op::LinkEnd || a.op == Op::EndList) && a.peers.size() != 1;
}

// The tool places a connection in the parent or grandparent model of one end that is also
// the parent or grandparent model of the other.
bool ConnectionOutOfReach(const Action& a, const View& v) {
    if (a.op != Op::Link || !gToolConnections) return false;
    Uml::Association as = Uml::AssociationRole::Cast(a.role).parent();
    if (std::find(gToolConnections->begin(), gToolConnections->end(), as.name().get()) == gToolConnections->end())
        return false;
    const Object* self = Find(v, a.target);
    if (!self) return false;
    auto models = [](const Object& o) {
        std::vector<std::int32_t> out;
        Object p = o.parent();
        if (!ToolModel(p)) return out;
        out.push_back(p.uniqueId());
        Object g = p.parent();
        if (ToolModel(g)) out.push_back(g.uniqueId());
        return out;
    };
    std::vector<std::int32_t> mine = models(*self);
    std::set<std::string> now = CurrentPeers(a, v);
    for (const std::string& path : a.peers) {
        if (now.count(path)) continue;
        const Object* peer = Find(v, path);
        if (!peer) return true;
        bool shared = false;
        for (std::int32_t m : models(*peer)) shared = shared || std::find(mine.begin(), mine.end(), m) != mine.end();
        if (!shared) return true;
    }
    return false;
}

// A connection's end is a child of the connection's model or a port of one of its models.
bool EndOutOfReach(const Action& a, const View& v) {
    auto within = [](const Object& link, const Object& end) {
        Object m = link.parent(), p = end.parent();
        return !m.isNull() && !p.isNull() && (p == m || (ToolModel(p) && p.parent() == m));
    };
    if (a.op == Op::LinkEnd) {
        const Object* link = Find(v, a.target);
        const Object* end = a.peers.empty() ? nullptr : Find(v, a.peers[0]);
        return link && end && !within(*link, *end);
    }
    if (a.op == Op::LinkObjects) {
        const Object* end = Find(v, a.target);
        std::set<std::string> now = CurrentPeers(a, v);
        for (const std::string& path : a.peers)
            if (const Object* link = Find(v, path); end && link && !now.count(path) && !within(*link, *end))
                return true;
    }
    return false;
}

// A move that takes a link object or one of its ends (or what holds them) where the link
// object's model no longer reaches the end, or the ends of a link carried as a tool
// connection where no model holds both within two levels, by the same rules.
bool EndsOutOfReachAfterMove(const Object* x, const Object* into) {
    auto parentAfter = [&](const Object& o) { return o == *x ? *into : o.parent(); };
    auto within = [&](const Object& link, const Object& end) {
        Object m = parentAfter(link), p = parentAfter(end);
        return !m.isNull() && !p.isNull() && (p == m || (ToolModel(p) && parentAfter(p) == m));
    };
    std::vector<Object> stack{*x};
    while (!stack.empty()) {
        Object o = stack.back();
        stack.pop_back();
        for (const Uml::AssociationRole& r : EndsOf(o.impl->type()))
            for (const Object& end : MakeObjectVector(o.impl->getAssociation(r, TARGETFROMCLASS)))
                if (!within(o, end)) return true;
        for (const Uml::AssociationRole& r : Uml::AncestorAssociationTargetRoles(o.impl->type())) {
            if (!HasLinkClass(r)) continue;
            try {
                for (const Object& link : MakeObjectVector(o.impl->getAssociation(r, ASSOCMODE_LINKS)))
                    if (!within(link, o)) return true;
            } catch (const pym_exception&) {
            }
        }
        // A link carried as a tool connection: some model holds both ends within two levels.
        for (const Uml::AssociationRole& r : Uml::AncestorAssociationTargetRoles(o.impl->type())) {
            Uml::AssociationRole q = Uml::OtherRole(r);
            Uml::Association as = r.parent();
            if (q.isNull() || !gToolConnections ||
                std::find(gToolConnections->begin(), gToolConnections->end(), as.name().get()) ==
                    gToolConnections->end())
                continue;
            auto models = [&](const Object& e, bool after) {
                std::vector<Object> out;
                Object p = after ? parentAfter(e) : e.parent();
                if (!ToolModel(p)) return out;
                out.push_back(p);
                Object g = after ? parentAfter(p) : p.parent();
                if (ToolModel(g)) out.push_back(g);
                return out;
            };
            // The connection stays in the model it was made in (the nearest one holding both
            // ends), which must still reach both ends; it does not follow them.
            auto reaches = [&](const Object& m, const Object& e) {
                Object p = parentAfter(e);
                return !p.isNull() && (p == m || (ToolModel(p) && parentAfter(p) == m));
            };
            try {
                for (const Object& peer : MakeObjectVector(o.impl->getAssociation(q, ASSOCMODE_PEERS))) {
                    Object home;
                    for (const Object& m : models(o, false))
                        for (const Object& n : models(peer, false))
                            if (home.isNull() && m == n) home = m;
                    if (!home.isNull()) {
                        if (!reaches(home, o) || !reaches(home, peer)) return true;
                        continue;
                    }
                    bool shared = false;
                    for (const Object& m : models(o, true))
                        for (const Object& n : models(peer, true)) shared = shared || m == n;
                    if (!shared) return true;
                }
            } catch (const pym_exception&) {
            }
        }
        for (const Object& c : MakeObjectVector(o.impl->getChildren(Object(), Object()))) stack.push_back(c);
    }
    return false;
}

// The nearest object at or above o that was derived or instantiated itself.
Object CopyRoot(Object o) {
    while (!o.isNull() && !o.hasRealArchetype()) o = o.parent();
    return o;
}

bool MoveTakesEndOutOfReach(const Action& a, const View& v) {
    if (a.op != Op::Move) return false;
    const Object* x = Find(v, a.target);
    const Object* into = Find(v, a.other);
    if (!x || !into) return false;
    if (EndsOutOfReachAfterMove(x, into)) return true;
    // The tool moves the copies of x with it, each to the counterpart of the new place inside
    // the copy that holds it, and checks their connections alike.
    auto closure = [](const Object& o) {
        std::vector<Object> out, work{o};
        std::set<Object> seen{o};
        while (!work.empty()) {
            Object y = work.back();
            work.pop_back();
            for (const ObjectSet& set : {y.derived(), y.instances()})
                for (const Object& c : set)
                    if (seen.insert(c).second) {
                        out.push_back(c);
                        work.push_back(c);
                    }
        }
        return out;
    };
    std::vector<Object> places = closure(*into);
    for (const Object& c : closure(*x)) {
        if (c.hasRealArchetype()) continue;  // derived on its own, it stays where it was put
        Object root = CopyRoot(c);
        if (root.isNull()) continue;
        for (const Object& to : places)
            if (CopyRoot(to) == root && EndsOutOfReachAfterMove(&c, &to)) return true;
    }
    return false;
}

bool CopyOfLinkObject(const Action& a, const View& v) {
    if (a.op != Op::Derive && a.op != Op::Instantiate) return false;
    const Object* o = Find(v, a.other);
    return o && !EndsOf(o->impl->type()).empty();
}

bool IntegerBeyond32Bits(const Action& a, const View&) {
    if (a.op != Op::SetValue || a.value.kind != "Integer" || a.value.array) return false;
    std::int64_t x = kIntegers[a.value.picks.at(0) % std::size(kIntegers)];
    return x < INT32_MIN || x > INT32_MAX;
}

// The peers a link step adds or takes away (link objects for LinkObjects, the old and the
// new end for LinkEnd).
std::vector<Object> ChangedPeers(const Action& a, const View& v) {
    std::vector<Object> out;
    if (a.op != Op::Link && a.op != Op::LinkObjects && a.op != Op::LinkEnd) return out;
    std::set<std::string> now = CurrentPeers(a, v), wanted(a.peers.begin(), a.peers.end());
    for (const std::string& p : now)
        if (!wanted.count(p))
            if (const Object* o = Find(v, p)) out.push_back(*o);
    for (const std::string& p : wanted)
        if (!now.count(p))
            if (const Object* o = Find(v, p)) out.push_back(*o);
    return out;
}

// e, or an object above it, has copies, and f lies outside that object.
bool CopiedAwayFrom(const Object& e, const Object& f) {
    for (Object x = e; !x.isNull(); x = x.parent())
        if ((!x.derived().empty() || !x.instances().empty()) && !InsideOf(f, x)) return true;
    return false;
}

// A link between an object of a copied archetype and one outside it: memory and XML pass the
// change on only to the copies that hold a copy of the other end, which no copy does; the
// tool's copies of a set, a reference or a connection mirror it with the outside object.
bool LinkAcrossCopiedArchetype(const Action& a, const View& v) {
    const Object* self = Find(v, a.target);
    if (!self) return false;
    for (const Object& p : ChangedPeers(a, v))
        if (CopiedAwayFrom(*self, p) || CopiedAwayFrom(p, *self)) return true;
    return false;
}

// A move copies the object into the copies of its new place (at every level above it).
bool PlaceHasCopies(const Action& a, const View& v) {
    const Object* into = Find(v, a.other);
    for (Object x = into ? *into : Object(); !x.isNull(); x = x.parent())
        if (!x.derived().empty() || !x.instances().empty()) return true;
    return false;
}

// Deriving or instantiating a set or a reference that holds something (or moving it into a
// place that has copies): memory and XML copy no link of the archetype itself; the tool's
// copy holds the same members or refers alike.
bool CopyOfHolder(const Action& a, const View& v) {
    if ((a.op != Op::Derive && a.op != Op::Instantiate && a.op != Op::Move) || !gToolHolderRoles) return false;
    const Object* arch = Find(v, a.op == Op::Move ? a.target : a.other);
    if (!arch) return false;
    if (a.op == Op::Move && !PlaceHasCopies(a, v)) return false;
    for (const Uml::AssociationRole& r : Uml::AncestorAssociationTargetRoles(arch->impl->type()))
        if (std::find(gToolHolderRoles->begin(), gToolHolderRoles->end(), Uml::RoleAccessName(r)) !=
                gToolHolderRoles->end() &&
            !MakeObjectVector(arch->impl->getAssociation(r, ASSOCMODE_PEERS)).empty())
            return true;
    return false;
}

// Copying a subtree whose objects below its top are linked to the top itself, or to an
// object inside an archetype at or above the place the copy goes (deriving, instantiating,
// or moving it into a place that has copies): memory and XML map only the objects below the
// top to their copies, so those links of every copy stay where they were; the tool maps the
// top, and for the copies passed on into copies of the place, that place's archetype too.
bool CopyLinkedToItsTop(const Action& a, const View& v) {
    if (a.op != Op::Derive && a.op != Op::Instantiate && a.op != Op::Move) return false;
    const Object* arch = Find(v, a.op == Op::Move ? a.target : a.other);
    const Object* place = Find(v, a.op == Op::Move ? a.other : a.target);
    if (!arch || !place) return false;
    if (a.op == Op::Move && !PlaceHasCopies(a, v)) return false;
    auto inside = [](Object o, const Object& top) {
        for (; !o.isNull(); o = o.parent())
            if (o == top) return true;
        return false;
    };
    // The archetypes at or above the place whose copies receive a copy too.
    std::vector<Object> copied;
    for (Object p = *place; !p.isNull(); p = p.parent())
        if (!p.derived().empty() || !p.instances().empty()) copied.push_back(p);
    std::vector<Object> stack = MakeObjectVector(arch->impl->getChildren(Object(), Object()));
    while (!stack.empty()) {
        Object o = stack.back();
        stack.pop_back();
        for (const Uml::AssociationRole& r : Uml::AncestorAssociationTargetRoles(o.impl->type())) {
            try {
                for (const Object& peer : MakeObjectVector(o.impl->getAssociation(r, ASSOCMODE_PEERS))) {
                    if (peer == *arch) return true;
                    if (inside(peer, *arch)) continue;
                    for (const Object& c : copied)
                        if (inside(peer, c)) return true;
                }
            } catch (const pym_exception&) {
            }
        }
        for (const Object& c : MakeObjectVector(o.impl->getChildren(Object(), Object()))) stack.push_back(c);
    }
    return false;
}

// Copying a subtree whose objects are linked to objects outside it, other than through a
// reference (deriving, instantiating, or moving it into a place that has copies): memory and
// XML find no copy for the outside end and refuse ("Internal PymCopy error"); the tool copies
// the links with the outside object.
bool CopyLinkedOutside(const Action& a, const View& v) {
    if (a.op != Op::Derive && a.op != Op::Instantiate && a.op != Op::Move) return false;
    const Object* arch = Find(v, a.op == Op::Move ? a.target : a.other);
    if (!arch) return false;
    if (a.op == Op::Move && !PlaceHasCopies(a, v)) return false;
    std::vector<Object> below, stack{*arch};
    while (!stack.empty()) {
        Object o = stack.back();
        stack.pop_back();
        if (o != *arch) below.push_back(o);
        for (const Object& c : MakeObjectVector(o.impl->getChildren(Object(), Object()))) stack.push_back(c);
    }
    auto outside = [&](const std::vector<Object>& xs) {
        for (const Object& x : xs)
            if (!InsideOf(x, *arch)) return true;
        return false;
    };
    for (const Object& o : below) {
        for (const Uml::AssociationRole& r : Uml::AncestorAssociationTargetRoles(o.impl->type())) {
            if (Uml::RoleAccessName(r) == "ref") continue;
            try {
                if (outside(MakeObjectVector(o.impl->getAssociation(r, HasLinkClass(r) ? ASSOCMODE_LINKS : ASSOCMODE_PEERS))))
                    return true;
            } catch (const pym_exception&) {
            }
        }
        for (const Uml::AssociationRole& r : EndsOf(o.impl->type()))
            if (outside(MakeObjectVector(o.impl->getAssociation(r, TARGETFROMCLASS)))) return true;
    }
    return false;
}

// Taking link objects away from an end: memory and XML keep the link object without that
// end; the tool destroys the connection.
bool LinkObjectsTakenAway(const Action& a, const View& v) {
    if (a.op != Op::LinkObjects) return false;
    std::set<std::string> wanted(a.peers.begin(), a.peers.end());
    for (const std::string& p : CurrentPeers(a, v))
        if (!wanted.count(p)) return true;
    return false;
}

// A link change that the tool makes on the other end (a set, a reference or a connection)
// where that end lies inside an instance: memory and XML check the object called only.
bool OtherEndInsideInstance(const Action& a, const View& v) {
    for (const Object& p : ChangedPeers(a, v))
        if (!p.parent().isNull() && InsideInstance(p.parent())) return true;
    return false;
}

// A value set on an archetype whose copies (at any level) include one that holds a value of
// its own there and has copies in turn: memory and XML pass the archetype's value on past it to
// its copies; the tool's copies follow their nearest archetype, which is that copy.
bool ValuePassedPastOwnValue(const Action& a, const View& v) {
    if (a.op != Op::SetValue) return false;
    const Object* o = Find(v, a.target);
    if (!o) return false;
    for (const Object& c : AllCopies(*o))
        if (gOwnValues.count({c.uniqueId(), a.attr.uniqueId()}) && !AllCopies(c).empty()) return true;
    return false;
}

// Giving an end a link object whose end (towards this object's role) holds another object
// already: memory and XML add this object to that end, the tool moves the connection's end.
bool LinkObjectTakenFromAnotherEnd(const Action& a, const View& v) {
    if (a.op != Op::LinkObjects) return false;
    const Object* self = Find(v, a.target);
    if (!self) return false;
    std::set<std::string> now = CurrentPeers(a, v);
    Uml::AssociationRole end = Uml::OtherRole(Uml::AssociationRole::Cast(a.role));
    for (const std::string& p : a.peers) {
        if (now.count(p)) continue;
        const Object* link = Find(v, p);
        if (!link) continue;
        try {
            for (const Object& e : MakeObjectVector(link->impl->getAssociation(end, TARGETFROMCLASS)))
                if (e != *self) return true;
        } catch (const pym_exception&) {
        }
    }
    return false;
}

// A name set on an archetype whose copy was named directly with the name it had then: the tool
// keeps no mark of a copy's own name, and a copy that bears its archetype's name follows it.
bool NameOfCopyNamedAlike(const Action& a, const View& v) {
    if (a.op != Op::SetValue || Uml::Attribute::Cast(a.attr).name().get() != "name") return false;
    const Object* o = Find(v, a.target);
    if (!o) return false;
    const std::string now = o->impl->getStringAttr(a.attr);
    for (const Object& c : AllCopies(*o))
        if (gOwnValues.count({c.uniqueId(), a.attr.uniqueId()}) && c.impl->getStringAttr(a.attr) == now) return true;
    return false;
}

// Taking away a link the tool carries as a connection, from an object a subtype inherited (or
// to one): the tool would destroy a connection that is the archetype's, and refuses.
bool ConnectionOfSubtypeTakenAway(const Action& a, const View& v) {
    if (a.op != Op::Link || !gToolConnections) return false;
    Uml::Association as = Uml::AssociationRole::Cast(a.role).parent();
    if (std::find(gToolConnections->begin(), gToolConnections->end(), as.name().get()) == gToolConnections->end())
        return false;
    const Object* self = Find(v, a.target);
    if (!self) return false;
    auto inherited = [](const Object& o) {
        for (Object x = o; !x.isNull(); x = x.parent())
            if (!x.archetype().isNull() && !x.hasRealArchetype()) return true;
        return false;
    };
    std::set<std::string> wanted(a.peers.begin(), a.peers.end());
    for (const std::string& p : CurrentPeers(a, v))
        if (!wanted.count(p))
            if (const Object* peer = Find(v, p); peer && (inherited(*self) || inherited(*peer))) return true;
    return false;
}

bool JoinsAnotherNetwork(const Action& a, const View&) { return a.op == Op::Join; }

const Difference kDifferences[] = {
    {"a link or an archetype joining the model to a second network: a tool project holds one model, and the "
     "tool's objects are not the others'",
     Treatment::NotRun, JoinsAnotherNetwork, true},
    {"moving or detaching an inherited child of a subtype: memory refuses, XML carries it out", Treatment::NotRun,
     MovesInheritedChildOfSubtype},
    {"setChildren on a subtype keeping an inherited child and dropping another: memory refuses the kept child's "
     "move, XML the deletion",
     Treatment::RefusedInTheirWords, KeepsAndDropsInheritedChildren, false, "Inherited objects can not be modified!",
     "Inherited children objects can not be deleted!"},
    {"a link change that changes nothing on a child of an instance: memory refuses, XML returns at once",
     Treatment::MemoryMayRefuseNoChange, NoOpLinkOnInstanceChild},
    {"a 0..1 end whose peer already holds another: memory adds, XML replaces", Treatment::NotRun,
     OptionalEndTaken},
    {"a 0..1 end of a copy that the change reaches holds an object of its own: memory adds, XML replaces",
     Treatment::NotRun, OptionalEndTakenInCopies},
    {"setChildren with an empty list: memory deletes nothing", Treatment::NotRun, EmptyChildList},
    {"a copy linked to an outside peer whose end is 0..1 and holds the copy's source: memory adds, XML replaces",
     Treatment::NotRun, CopyMadeTakesOptionalEnd},
    {"a subtree linked to an outside peer whose end is 0..1 moved into a place that has copies: the copies made "
     "there are linked to it, memory adds, XML replaces",
     Treatment::NotRun, MoveMakesCopiesTakingOptionalEnd},
    {"a peer listed twice: memory refuses, XML takes it once", Treatment::NotRun, PeerListedTwice},
    {"peers set directly through a role of an association class: memory links them, XML lists them as link "
     "objects, which it can not read the peers through",
     Treatment::NotRun, PeersThroughLinkClassRole},
    // The tool's rules, together.
    {"moving into a folder or setChildren of a folder: the tool moves and deletes in models only", Treatment::NotRun,
     IntoToolFolder, true},
    {"a move or setChildren through a role of several kinds: the tool looks the role up by its own name",
     Treatment::NotRun, ThroughRoleOfSeveralKinds, true},
    {"deriving or instantiating a folder: the tool makes a plain folder", Treatment::NotRun, CopyOfToolFolder, true},
    {"a link object's end set to other than one object: the tool's connections have exactly one at each end",
     Treatment::NotRun, EndOfOtherThanOne, true},
    {"a link the tool carries as a connection, between objects no model holds within two levels: the tool refuses",
     Treatment::NotRun, ConnectionOutOfReach, true},
    {"taking away a link the tool carries as a connection, on an object a subtype inherited: the tool refuses",
     Treatment::NotRun, ConnectionOfSubtypeTakenAway, true},
    {"a scalar integer beyond 32 bits: the tool keeps the low 32 bits", Treatment::NotRun, IntegerBeyond32Bits, true},
    {"a link object's end out of its model's reach: the tool refuses a connection it can not reach the end from",
     Treatment::NotRun, EndOutOfReach, true},
    {"a move that leaves a link object's end out of its model's reach: the tool refuses it",
     Treatment::NotRun, MoveTakesEndOutOfReach, true},
    {"deriving or instantiating a link object on its own: the tool derives a connection only with its model",
     Treatment::NotRun, CopyOfLinkObject, true},
    {"a link between an object of a copied archetype and one outside it: memory and XML change no copy, the "
     "tool's copies of the set, reference or connection follow with the outside object",
     Treatment::NotRun, LinkAcrossCopiedArchetype, true},
    {"deriving or instantiating a set or reference that holds something: memory and XML copy none of the "
     "archetype's own links, the tool's copy holds the same",
     Treatment::NotRun, CopyOfHolder, true},
    {"copying a subtree in which an object is linked to the subtree's top, or into an archetype around the place "
     "the copy goes: memory and XML keep the copies' links where they were, the tool maps them into each copy",
     Treatment::NotRun, CopyLinkedToItsTop, true},
    {"copying a subtree linked to outside objects other than through a reference: memory and XML refuse, the tool "
     "copies the links",
     Treatment::NotRun, CopyLinkedOutside, true},
    {"taking link objects away from an end: memory and XML keep the link object without the end, the tool "
     "destroys the connection",
     Treatment::NotRun, LinkObjectsTakenAway, true},
    {"giving an end a link object that holds another object there: memory and XML add this one to that end, the "
     "tool moves the connection's end",
     Treatment::NotRun, LinkObjectTakenFromAnotherEnd, true},
    {"a link change on a child of an instance: memory and XML refuse, the tool applies its own rules",
     Treatment::NotRun, LinkOnInstanceChild, true},
    {"setChildren on a subtype keeping an inherited child and dropping another: the tool leaves a kept child in "
     "place and refuses the deletion",
     Treatment::NotRun, KeepsAndDropsInheritedChildren, true},
    {"a link change the tool makes on the other end, which lies inside an instance: memory and XML check the "
     "object called only, the tool refuses",
     Treatment::NotRun, OtherEndInsideInstance, true},
    {"a value passed on past a copy that holds a value of its own: memory and XML pass the archetype's value on "
     "to that copy's copies, the tool's copies keep following that copy",
     Treatment::NotRun, ValuePassedPastOwnValue, true},
    {"a name set on an archetype whose copy was named alike directly: memory and XML keep the copy's own name, the "
     "tool's copy follows (a name carries no mark of being the copy's own)",
     Treatment::NotRun, NameOfCopyNamedAlike, true},
};

// ---- faults known today ----
//
// With Suite::skipKnownFaults, steps that run into a fault already found and reported are
// not run, so that a run reaches the faults behind it. Each row goes once its fault is fixed.
struct KnownFault {
    const char* fault;
    bool (*covers)(const Action&, const View&);
};

// None today: a row names the fault and the steps that run into it.
const std::vector<KnownFault> kKnownFaults;

// Outcomes known today: the backend named refuses with this text where the others carry the
// edit out. The models then differ, so the run stops there, as passed.
struct KnownRefusal {
    const char* fault;
    const char* backend;
    const char* text;
};
const KnownRefusal kKnownRefusals[] = {
    {"the tool refuses a chain link that memory and XML make", "tool", "Cannot create conn association Chain"},
    {"the tool refuses moves and deletions of folders with a bare error", "tool", "QEL error: 1"},
};

// Refusals that the backends are prescribed to word apart: the same refusal, as memory
// words it and as XML does. A text that starts with the memory text and goes on with the
// classes ("... X-s in Y-s") counts as that text.
struct PrescribedText {
    const char* memory;
    const char* xml;
};
const PrescribedText kPrescribedTexts[] = {
    {"Instance objects can not be modified!", "createChild: Instantiated objects can not be modified!"},
    {"Instantiated objects can not be modified!", "setParent: Instantiated objects can not be modified!"},
    {"Links can not be added to instance objects. Instance objects can not be modified",
     "Links can not be added/removed to/from children of instance objects!"},
    {"Inherited child objects can not be deleted!", "Inherited children objects can not be deleted!"},
    {"Invalid child specified: ", "Invalid child specified"},
    {"Invalid childrole specified for creating ", "Invalid childrole specified"},
    {"Role must be specified for ", "Childrole has to be specified"},
    // A second network joined to the model: each backend refuses it in its own words.
    {"An object of the MEM network ", "DomObject::setAssociation: a peer is not an object of the same XML document"},
    {"An object of the MEM network ", "Invalid archetype specified"},
    {"invalid association!", "DomObject::setAssociation: a peer is not an object of the same XML document"},
    {"An object of the MEM network ", "createChild: the archetype is not an object of the same XML document"},
    {"Invalid archetype specified", "createChild: the archetype is not an object of the same XML document"},
};

// A refusal's text without the detail that names objects: the ids are each backend's own,
// and which outside link a refused copy meets first follows the order the backend keeps
// its objects in.
std::string WithoutObjectDetail(const std::string& text) {
    static const std::string copyError = "Internal PymCopy error";
    if (text.rfind(copyError + ": ", 0) == 0) return copyError;
    return text;
}

bool PrescribedTextPair(const std::string& x, const std::string& y) {
    if (WithoutObjectDetail(x) == WithoutObjectDetail(y)) return true;
    auto is = [](const std::string& text, const char* p, bool prefix) {
        return prefix ? text.rfind(p, 0) == 0 : text == p;
    };
    for (const auto& p : kPrescribedTexts) {
        bool prefix = std::string(p.memory).back() == ' ';
        if ((is(x, p.memory, prefix) && y == p.xml) || (is(y, p.memory, prefix) && x == p.xml)) return true;
    }
    return false;
}

bool gSkipKnownFaults = false;
// Where a child process sends each step as it starts, so that a crash still tells the steps.
std::function<void(const std::string&)> gTraceSink;

// ---- resolving a step ----

// Where a link step takes its owner and its peers from: every object, or (LinkInside) only
// owners inside an archetype with copies and peers inside the same one.
struct LinkScope {
    std::function<bool(const Object&)> owner;
    std::function<std::function<bool(const Object&)>(const Object&)> peersFor;
};
LinkScope Anywhere() {
    return {[](const Object&) { return true; },
            [](const Object&) { return std::function<bool(const Object&)>([](const Object&) { return true; }); }};
}

// setAssociation with mode peers (or link objects): an owner, one of its roles, and a list
// made from its current peers and one candidate, by `list` % 4 (one new peer, one added, none,
// the first taken away).
void ResolveLink(Action& a, const Step& s, const View& v, bool links, std::uint32_t list, const LinkScope& scope) {
    auto usable = [&](const Uml::AssociationRole& r) { return !links || HasLinkClass(r); };
    auto owners = v.where([&](const Object& o) {
        if (!scope.owner(o)) return false;
        for (const auto& r : RolesFrom(o.impl->type()))
            if (usable(r)) return true;
        return false;
    });
    auto* o = PickOne(owners, s.a);
    if (!o) return;
    std::vector<Uml::AssociationRole> roles;
    for (const auto& r : RolesFrom(o->second.impl->type()))
        if (usable(r)) roles.push_back(r);
    const Uml::AssociationRole& r = roles[s.c % roles.size()];
    a.op = links ? Op::LinkObjects : Op::Link;
    a.target = o->first;
    a.role = r;
    a.mode = links ? ASSOCMODE_LINKS : ASSOCMODE_PEERS;
    Uml::Association as = r.parent();
    Object peerClass = links ? Object(as.assocClass()) : Object(r.target());
    auto within = scope.peersFor(o->second);
    auto cands = v.where([&](const Object& x) { return IsA(x, peerClass) && within(x); });
    std::vector<std::string> now;
    for (const Object& p : MakeObjectVector(o->second.impl->getAssociation(r, a.mode))) now.push_back(v.path(p));
    auto* peer = PickOne(cands, s.b);
    switch (list % 4) {
        case 0:
            if (peer) a.peers = {peer->first};
            break;
        case 1:
            a.peers = now;
            if (peer) a.peers.push_back(peer->first);
            break;
        case 2:
            break;
        default:
            a.peers = now;
            if (!a.peers.empty()) a.peers.erase(a.peers.begin());
            break;
    }
    std::string text;
    for (const auto& p : a.peers) text += (text.empty() ? "" : ", ") + p;
    a.text = std::string(links ? "links " : "link ") + a.target + " " + RoleName(r) + " = {" + text + "}";
}

// setAssociation from a link object to one of its ends: one candidate, or none when `list` % 4
// is 0.
void ResolveLinkEnd(Action& a, const Step& s, const View& v, std::uint32_t list, const LinkScope& scope) {
    auto linkObjects = v.where([&](const Object& o) { return !EndsOf(o.impl->type()).empty() && scope.owner(o); });
    auto* l = PickOne(linkObjects, s.a);
    if (!l) return;
    std::vector<Uml::AssociationRole> ends = EndsOf(l->second.impl->type());
    const Uml::AssociationRole& r = ends[s.c % ends.size()];
    a.op = Op::LinkEnd;
    a.target = l->first;
    a.role = r;
    a.mode = TARGETFROMCLASS;
    Object endClass = r.target();
    auto within = scope.peersFor(l->second);
    auto cands = v.where([&](const Object& x) { return IsA(x, endClass) && within(x); });
    auto* peer = PickOne(cands, s.b);
    if (peer && list % 4 != 0) a.peers = {peer->first};
    a.text = "end " + a.target + " " + RoleName(r) + " = {" + (a.peers.empty() ? "" : a.peers[0]) + "}";
}

// setParent of one of `objects` under a parent that takes its class and that `fits` (object,
// parent), with the parent role when s.d is even.
void ResolveMove(Action& a, const Step& s, const View& v,
                 const std::vector<const std::pair<std::string, Object>*>& objects,
                 const std::function<bool(const Object&, const Object&)>& fits) {
    auto* o = PickOne(objects, s.a);
    if (!o) return;
    Object cls = o->second.impl->type();
    auto parents = v.where(
        [&](const Object& x) { return !PlacesFor(x.impl->type(), cls).empty() && fits(o->second, x); });
    auto* parent = PickOne(parents, s.b);
    if (!parent) return;
    std::vector<Place> places = PlacesFor(parent->second.impl->type(), cls);
    const Place& p = places[s.c % places.size()];
    a.op = Op::Move;
    a.target = o->first;
    a.other = parent->first;
    if (s.d % 2 == 0) a.role = p.parentRole;
    a.text = "move " + a.target + " under " + a.other +
             (a.role.isNull() ? std::string(" (no role)") : " as " + RoleName(p.childRole));
}

// ---- the steps of nest programs ----

// A derive (s.d even) or an instance of any object but the root, made inside a copy where
// one takes it (else anywhere), so that copies nest in copies deeper than random places give.
void ResolveCopyInside(Action& a, const Step& s, const View& v) {
    nest::CopyInsidePick pick = nest::PickCopyInside(
        v.live, [](const Object& parent, const Object& cls) { return !PlacesFor(parent.impl->type(), cls).empty(); },
        s.a, s.b, s.d);
    const std::pair<std::string, Object>* arch = pick.archetype;
    const std::pair<std::string, Object>* parent = pick.parent;
    if (!arch || !parent) return;
    Object cls = arch->second.impl->type();
    std::vector<Place> places = PlacesFor(parent->second.impl->type(), cls);
    const Place& p = places[s.c % places.size()];
    a.op = s.d % 2 == 0 ? Op::Derive : Op::Instantiate;
    a.target = parent->first;
    a.other = arch->first;
    a.role = p.childRole;
    a.cls = cls;
    a.subtype = a.op == Op::Derive;
    a.text = std::string(a.subtype ? "derive " : "instantiate ") + a.other + " under " + a.target + " as " +
             RoleName(a.role) + " (inside a copy)";
    if (v.live.size() >= kMaxObjects) a.skip = "the model is at its size limit";
    if (SubtreeSize(arch->second, kCopyLimit) > kCopyLimit) a.skip = "the archetype is too large to copy";
}

// A link from an object that lies in another one (not the root) to an object outside that
// one (or to that one itself), through a reference or a role whose other end holds one
// object: what a copy of the holder meets, before and after it is made. The holder is the
// owner's parent, or (s.d % 3) one or two levels higher.
void ResolveLinkOut(Action& a, const Step& s, const View& v) {
    auto single = [](const Uml::AssociationRole& r) {
        if (HasLinkClass(r)) return false;
        Uml::AssociationRole other = Uml::OtherRole(r);
        return (!other.isNull() && other.max() == 1) || r.name() == "ref";
    };
    auto owners = v.where([&](const Object& o) {
        Object parent = o.parent();
        if (parent.isNull() || v.isRoot(parent) || parent.impl->isInstance()) return false;
        for (const auto& r : RolesFrom(o.impl->type()))
            if (single(r)) return true;
        return false;
    });
    auto* o = PickOne(owners, s.a);
    if (!o) return;
    std::vector<Uml::AssociationRole> roles;
    for (const auto& r : RolesFrom(o->second.impl->type()))
        if (single(r)) roles.push_back(r);
    const Uml::AssociationRole& r = roles[s.c % roles.size()];
    Object holder = o->second.parent();
    for (std::uint32_t up = s.d % 3; up > 0; --up) {
        Object next = holder.parent();
        if (next.isNull() || v.isRoot(next)) break;
        holder = next;
    }
    Object peerClass = r.target();
    auto cands = v.where([&](const Object& x) { return IsA(x, peerClass) && (x == holder || !InsideOf(x, holder)); });
    // Now and then a peer that has copies made with copies around it: which of those the
    // copies of the owner reach is what the link rules decide.
    if (s.b % 3 == 0) {
        auto copied = v.where([&](const Object& x) {
            return IsA(x, peerClass) && (x == holder || !InsideOf(x, holder)) && !CopiesMadeWithOthers(x).empty();
        });
        if (!copied.empty()) cands = copied;
    }
    auto* peer = PickOne(cands, s.b / 3);
    if (!peer) return;
    a.op = Op::Link;
    a.target = o->first;
    a.role = r;
    a.mode = ASSOCMODE_PEERS;
    a.peers = {peer->first};
    a.text = "link " + a.target + " " + RoleName(r) + " = {" + peer->first + "} (out of " + v.path(holder) + ")";
}

// A link object's end set to the object its other end holds (a link from an object to
// itself), or, while that end is empty, to an object beside the link object (below its
// parent).
void ResolveEndAgain(Action& a, const Step& s, const View& v) {
    auto linkObjects = v.where([&](const Object& o) { return !EndsOf(o.impl->type()).empty(); });
    auto* l = PickOne(linkObjects, s.a);
    if (!l) return;
    std::vector<Uml::AssociationRole> ends = EndsOf(l->second.impl->type());
    const Uml::AssociationRole& r = ends[s.c % ends.size()];
    std::vector<Object> held;
    for (const Uml::AssociationRole& e : ends)
        if (e != r) {
            try {
                for (const Object& x : MakeObjectVector(l->second.impl->getAssociation(e, TARGETFROMCLASS)))
                    held.push_back(x);
            } catch (const pym_exception&) {
            }
        }
    Object endClass = r.target();
    std::string peer;
    for (const Object& x : held)
        if (IsA(x, endClass) && v.pathOf.count(x.uniqueId())) peer = v.path(x);
    if (peer.empty()) {
        Object holder = l->second.parent();
        auto cands = v.where([&](const Object& x) { return IsA(x, endClass) && !holder.isNull() && InsideOf(x, holder); });
        auto* c = PickOne(cands, s.b);
        if (!c) return;
        peer = c->first;
    }
    a.op = Op::LinkEnd;
    a.target = l->first;
    a.role = r;
    a.mode = TARGETFROMCLASS;
    a.peers = {peer};
    a.text = "end " + a.target + " " + RoleName(r) + " = {" + peer + "} (again)";
}

// The nearest object at or above o that has copies (derived objects or instances), or none.
Object CopiedArchetypeAround(Object o) {
    for (; !o.isNull(); o = o.parent())
        if (!o.derived().empty() || !o.instances().empty()) return o;
    return Object();
}

// ---- edits no file can hold ----

// Every attribute of the paradigm of the class, ordered by its class's name and its own.
std::vector<Uml::Attribute> ParadigmAttributes(const Object& cls) {
    std::set<Uml::Attribute> all;
    Object diagram(cls.impl->getParent(Uml::Class::role_parent));
    if (diagram.isNull()) return {};
    Uml::Diagram d(AdoptRef{}, diagram.cloneImpl());
    for (const Uml::Class& c : d.classes().get())
        for (const Uml::Attribute& at : Uml::AncestorAttributes(c)) all.insert(at);
    std::vector<Uml::Attribute> out(all.begin(), all.end());
    auto key = [](const Uml::Attribute& at) {
        Uml::Class owner = at.parent();
        return owner.name().get() + "." + at.name().get();
    };
    std::stable_sort(out.begin(), out.end(), [&](const Uml::Attribute& x, const Uml::Attribute& y) { return key(x) < key(y); });
    return out;
}

// A setter of any of the eight kinds with any attribute of the paradigm on any object; the
// ordinary value of the object's own attribute of that kind is the value step's.
void ResolveForeignValue(Action& a, const Step& s, const View& v) {
    const auto* o = PickFrom(v.live, s.a);
    if (!o) return;
    std::vector<Uml::Attribute> attrs = ParadigmAttributes(o->second.impl->type());
    if (attrs.empty()) return;
    const Uml::Attribute& at = attrs[s.b % attrs.size()];
    static const char* const kKinds[] = {"String", "Integer", "Real", "Boolean"};
    a.op = Op::ForeignValue;
    a.target = o->first;
    a.attr = at;
    a.value.kind = kKinds[s.c % 4];
    a.value.array = (s.c / 4) % 2 != 0;
    Prng r(s.d);
    std::size_t n = a.value.array ? r.next() % 4 : 1;
    for (std::size_t i = 0; i < n; ++i) a.value.picks.push_back(r.next32());
    Uml::Class owner = at.parent();
    a.text = "set " + a.target + " " + owner.name().get() + "." + at.name().get() + " with a " + a.value.kind +
             (a.value.array ? " array" : "") + " setter = " + ValueText(a.value);
    std::set<Uml::Attribute> own = Uml::AncestorAttributes(o->second.impl->type());
    const bool mine = own.count(at) != 0;
    const bool array = IsArrayMax(at.max());
    if (mine && at.type() == a.value.kind && array == a.value.array)
        a.skip = "the object's own attribute with its own setter: the value step's";
    else if (mine && array && a.value.kind == "String" && !a.value.array)
        a.skip = "an array's encoded text through setStringAttr, as the wire conversion writes it: memory keeps the "
                 "text beside the array, XML in its place";
}

// A link object's end given two objects of the end's class at once.
void ResolveEndList(Action& a, const Step& s, const View& v) {
    auto linkObjects = v.where([](const Object& o) { return !EndsOf(o.impl->type()).empty(); });
    const auto* l = PickFrom(linkObjects, s.a);
    if (!l) return;
    std::vector<Uml::AssociationRole> ends = EndsOf((*l)->second.impl->type());
    const Uml::AssociationRole& r = ends[s.c % ends.size()];
    Object endClass = r.target();
    auto cands = v.where([&](const Object& x) { return IsA(x, endClass); });
    if (cands.size() < 2) return;
    const std::size_t i = s.b % cands.size();
    const std::size_t j = (i + 1 + s.d % (cands.size() - 1)) % cands.size();
    a.op = Op::EndList;
    a.target = (*l)->first;
    a.role = r;
    a.mode = TARGETFROMCLASS;
    a.peers = {cands[i]->first, cands[j]->first};
    a.text = "end " + a.target + " " + RoleName(r) + " = {" + a.peers[0] + ", " + a.peers[1] + "}";
}

enum JoinKind { kJoinLink, kJoinDeriveThere, kJoinDeriveHere };

// A link from an object of the model to a new object of a second network, a new object there
// derived from (or an instance of) one of the model, or one of the model derived from (or an
// instance of) a new object there; the second network is of the same backend or (with the
// two file backends) of the other.
void ResolveJoin(Action& a, const Step& s, const View& v) {
    if (v.live.empty()) return;
    const Object rootClass = v.live.front().second.impl->type();
    a.join = static_cast<int>(s.c % 3);
    a.joinOther = (s.d / 2) % 2 != 0;
    a.subtype = s.d % 2 == 0;
    const char* where = a.joinOther ? "a network of the other backend" : "a second network";
    if (a.join == kJoinLink) {
        std::vector<const std::pair<std::string, Object>*> owners;
        // Inside an instance the backends meet another refusal first, each its own.
        for (const auto& item : v.live) {
            if (InsideInstance(item.second)) continue;
            for (const Uml::AssociationRole& r : RolesFrom(item.second.impl->type()))
                if (!HasLinkClass(r)) {
                    owners.push_back(&item);
                    break;
                }
        }
        const auto* o = PickFrom(owners, s.a);
        if (!o) return;
        std::vector<Uml::AssociationRole> roles;
        for (const Uml::AssociationRole& r : RolesFrom((*o)->second.impl->type()))
            if (!HasLinkClass(r)) roles.push_back(r);
        const Uml::AssociationRole& r = roles[s.b % roles.size()];
        std::vector<Place> places;
        for (const Place& p : PlacesUnder(rootClass))
            if (Uml::IsDerivedFrom(p.childClass, r.target())) places.push_back(p);
        if (places.empty()) return;
        const Place& p = places[(s.b / 7) % places.size()];
        a.op = Op::Join;
        a.target = (*o)->first;
        a.role = r;
        a.cls = p.childClass;
        a.joinPlace = p.childRole;
        a.text = "link " + a.target + " " + RoleName(r) + " = {a new " + ClassName(a.cls) + " of " + where + "}";
    } else if (a.join == kJoinDeriveThere) {
        auto archetypes = v.where([&](const Object& o) { return !PlacesFor(rootClass, o.impl->type()).empty(); });
        const auto* x = PickFrom(archetypes, s.a);
        if (!x) return;
        std::vector<Place> places = PlacesFor(rootClass, (*x)->second.impl->type());
        a.op = Op::Join;
        a.other = (*x)->first;
        a.cls = (*x)->second.impl->type();
        a.joinPlace = places[s.b % places.size()].childRole;
        a.text = std::string(a.subtype ? "derive " : "instantiate ") + a.other + " under the root of " + where;
        if (SubtreeSize((*x)->second, kCopyLimit) > kCopyLimit) a.skip = "the archetype is too large to copy";
    } else {
        auto parents = v.where([&](const Object& o) {
            if (InsideInstance(o)) return false;
            for (const Place& p : PlacesUnder(o.impl->type()))
                if (!PlacesFor(rootClass, p.childClass).empty()) return true;
            return false;
        });
        const auto* parent = PickFrom(parents, s.a);
        if (!parent) return;
        std::vector<Place> places;
        for (const Place& p : PlacesUnder((*parent)->second.impl->type()))
            if (!PlacesFor(rootClass, p.childClass).empty()) places.push_back(p);
        const Place& p = places[s.b % places.size()];
        a.op = Op::Join;
        a.target = (*parent)->first;
        a.role = p.childRole;
        a.cls = p.childClass;
        a.joinPlace = PlacesFor(rootClass, p.childClass).front().childRole;
        a.text = std::string(a.subtype ? "derive" : "instantiate") + " a new " + ClassName(a.cls) + " of " + where +
                 " under " + a.target + " as " + RoleName(a.role);
        if (v.live.size() >= kMaxObjects) a.skip = "the model is at its size limit";
    }
}

Action Resolve(const Step& s, const View& v) {
    Action a;
    a.op = s.op;
    auto nonRoot = [&](const Object& o) { return !v.isRoot(o); };
    switch (s.op) {
        case Op::Create: {
            auto parents = v.where([](const Object& o) { return !PlacesUnder(o.impl->type()).empty(); });
            auto* parent = PickOne(parents, s.a);
            if (!parent) break;
            std::vector<Place> places = PlacesUnder(parent->second.impl->type());
            const Place& p = places[s.c % places.size()];
            a.target = parent->first;
            a.role = p.childRole;
            a.cls = p.childClass;
            a.text = "create " + ClassName(a.cls) + " under " + a.target + " as " + RoleName(a.role);
            if (v.live.size() >= kMaxObjects) a.skip = "the model is at its size limit";
            break;
        }
        case Op::Derive:
        case Op::Instantiate: {
            auto* arch = PickFrom(v.live, s.a);
            if (!arch) break;
            Object cls = arch->second.impl->type();
            auto parents = v.where([&](const Object& o) { return !PlacesFor(o.impl->type(), cls).empty(); });
            auto* parent = PickOne(parents, s.b);
            if (!parent) break;
            std::vector<Place> places = PlacesFor(parent->second.impl->type(), cls);
            const Place& p = places[s.c % places.size()];
            a.target = parent->first;
            a.other = arch->first;
            a.role = p.childRole;
            a.cls = cls;
            a.subtype = s.op == Op::Derive;
            a.text = std::string(a.subtype ? "derive " : "instantiate ") + a.other + " under " + a.target + " as " +
                     RoleName(a.role);
            if (v.live.size() >= kMaxObjects) a.skip = "the model is at its size limit";
            if (SubtreeSize(arch->second, kCopyLimit) > kCopyLimit) a.skip = "the archetype is too large to copy";
            break;
        }
        case Op::SetValue: {
            auto owners = v.where([](const Object& o) { return !Uml::AncestorAttributes(o.impl->type()).empty(); });
            auto* o = PickOne(owners, s.a);
            if (!o) break;
            std::set<Uml::Attribute> attrs = Uml::AncestorAttributes(o->second.impl->type());
            std::vector<Uml::Attribute> list;
            for (const Uml::Attribute& at : attrs) {
                Uml::Class owner = at.parent();
                const std::string key = owner.name().get() + "." + at.name().get();
                if (!gUneditedAttributes ||
                    std::find(gUneditedAttributes->begin(), gUneditedAttributes->end(), key) == gUneditedAttributes->end())
                    list.push_back(at);
            }
            if (list.empty()) break;
            std::stable_sort(list.begin(), list.end(), [](const Uml::Attribute& x, const Uml::Attribute& y) {
                return x.name().get() < y.name().get();
            });
            const Uml::Attribute& at = list[s.c % list.size()];
            a.target = o->first;
            a.attr = at;
            a.value.kind = at.type();
            a.value.array = IsArrayMax(at.max());
            a.value.nonPersistent = at.nonpersistent();
            Prng r(s.d);
            std::size_t n = a.value.array ? r.next() % 4 : 1;
            for (std::size_t i = 0; i < n; ++i) a.value.picks.push_back(r.next32());
            a.text = "set " + a.target + " " + at.name().get() + (a.value.nonPersistent ? " ~ " : " = ") +
                     ValueText(a.value);
            break;
        }
        case Op::Link:
        case Op::LinkObjects:
            ResolveLink(a, s, v, s.op == Op::LinkObjects, s.d, Anywhere());
            break;
        case Op::LinkEnd:
            ResolveLinkEnd(a, s, v, s.d, Anywhere());
            break;
        case Op::Move:
            ResolveMove(a, s, v, v.where(nonRoot), [](const Object&, const Object&) { return true; });
            break;
        case Op::MoveCopy: {
            // A copy made itself (not with its parent), into or below another copy of its
            // archetype: the copies of that archetype's subtree then lie inside one another.
            auto copies = v.where([](const Object& o) { return !o.archetype().isNull() && o.hasRealArchetype(); });
            ResolveMove(a, s, v, copies, [](const Object& o, Object x) {
                while (!x.isNull() && !x.archetype().isNull() && !x.hasRealArchetype()) x = x.parent();
                return !x.isNull() && x != o && x.archetype() == o.archetype();
            });
            break;
        }
        case Op::LinkInside: {
            // Inside the nearest object above the owner that has copies, the peers too, so that
            // the change is passed on to those copies.
            LinkScope inside{[](const Object& o) { return !CopiedArchetypeAround(o.parent()).isNull(); },
                             [](const Object& owner) {
                                 Object top = CopiedArchetypeAround(owner.parent());
                                 return std::function<bool(const Object&)>(
                                     [top](const Object& x) { return InsideOf(x, top); });
                             }};
            switch (s.d % 3) {
                case 0:
                    ResolveLink(a, s, v, false, s.d / 3, inside);
                    break;
                case 1:
                    ResolveLinkEnd(a, s, v, s.d / 3, inside);
                    break;
                default:
                    ResolveLink(a, s, v, true, s.d / 3, inside);
                    break;
            }
            break;
        }
        case Op::Delete: {
            auto parents = v.where([](const Object& x) { return !MakeObjectVector(x.impl->getChildren(Object(), Object())).empty(); });
            auto* parent = PickOne(parents, s.a);
            if (!parent) break;
            std::vector<Uml::CompositionChildRole> roles;
            for (const Place& p : PlacesUnder(parent->second.impl->type()))
                if (std::find(roles.begin(), roles.end(), p.childRole) == roles.end() &&
                    !MakeObjectVector(parent->second.impl->getChildren(p.childRole, Object())).empty())
                    roles.push_back(p.childRole);
            if (roles.empty()) break;
            const auto& r = roles[s.c % roles.size()];
            std::vector<Object> kids = MakeObjectVector(parent->second.impl->getChildren(r, Object()));
            a.target = parent->first;
            a.role = r;
            std::string gone = "all";
            if (s.d % 6 != 0) {
                std::size_t drop = (s.d / 6) % kids.size();
                for (std::size_t i = 0; i < kids.size(); ++i)
                    if (i != drop) a.peers.push_back(v.path(kids[i]));
                gone = v.path(kids[drop]);
            }
            a.text = "delete " + gone + " of " + a.target + " " + RoleName(r) + " (setChildren)";
            break;
        }
        case Op::Detach: {
            auto* o = PickOne(v.where(nonRoot), s.a);
            if (!o) break;
            a.target = o->first;
            a.text = "detach " + a.target;
            break;
        }
        case Op::SaveReopen:
            a.text = "save and reopen";
            break;
        case Op::ForeignValue:
            ResolveForeignValue(a, s, v);
            break;
        case Op::EndList:
            ResolveEndList(a, s, v);
            break;
        case Op::Join:
            ResolveJoin(a, s, v);
            break;
        case Op::CopyInside:
            ResolveCopyInside(a, s, v);
            break;
        case Op::LinkOut:
            ResolveLinkOut(a, s, v);
            break;
        case Op::EndAgain:
            ResolveEndAgain(a, s, v);
            break;
        default:
            break;
    }
    if (a.text.empty()) {
        a.text = std::string(OpName(s.op)) + ": nothing to work on";
        a.skip = "nothing to work on";
    }
    if (a.skip.empty() && gSkipKnownFaults)
        for (const KnownFault& k : kKnownFaults)
            if (k.covers(a, v)) {
                a.skip = std::string("known fault: ") + k.fault;
                break;
            }
    // A row that leaves the step out wins over one that only tolerates an outcome: the step
    // may be both, and then the backends would leave different models.
    if (a.skip.empty())
        for (const Difference& d : kDifferences)
            if ((!d.tool || gToolFolders) && d.covers(a, v)) {
                if (d.treatment == Treatment::NotRun) {
                    a.row = &d;
                    a.skip = d.behaviour;
                    break;
                }
                if (!a.row) a.row = &d;
            }
    return a;
}

// ---- running an action in one backend ----

// The backend's own handle, kept by `live` for the whole step (an XML handle owns the wrapper
// its impl points to).
const Object& At(const Paths& live, const std::string& path) {
    for (const auto& [p, o] : live)
        if (p == path) return o;
    throw pym_exception("the tester found no object at " + path);
}

// One handle per class for the life of the process, for --keep-class-handles.
const Object& Interned(const Object& cls) {
    static std::map<std::int32_t, Object> handles;
    auto it = handles.find(cls.uniqueId());
    if (it == handles.end()) it = handles.emplace(cls.uniqueId(), cls).first;
    return it->second;
}

bool gKeepClassHandles = false;

// Writes an attribute's meta-model default as a value of the object.
void SettleDefault(ObjectImpl* o, const Uml::Attribute& at) {
    std::vector<std::string> def = at.defvalue();
    const std::string kind = at.type();
    const bool array = IsArrayMax(at.max());
    if (kind == "String") {
        array ? o->setStringAttrArr(at, def, true) : o->setStringAttr(at, def.empty() ? "" : def[0], true);
    } else if (kind == "Integer") {
        std::vector<std::int64_t> xs;
        for (const auto& d : def) xs.push_back(PymNumbers::ParseInteger(d));
        array ? o->setIntegerAttrArr(at, xs, true) : o->setIntegerAttr(at, xs.empty() ? 0 : xs[0], true);
    } else if (kind == "Real") {
        std::vector<double> xs;
        for (const auto& d : def) xs.push_back(PymNumbers::ParseReal(d));
        array ? o->setRealAttrArr(at, xs, true) : o->setRealAttr(at, xs.empty() ? 0.0 : xs[0], true);
    } else {
        std::vector<bool> xs;
        for (const auto& d : def) xs.push_back(d == "true");
        array ? o->setBooleanAttrArr(at, xs, true) : o->setBooleanAttr(at, !xs.empty() && xs[0], true);
    }
}

void Settle(const Suite& suite, const Object& o) {
    for (const Uml::Attribute& at : Uml::AncestorAttributes(o.impl->type())) {
        Uml::Class owner = at.parent();
        std::string key = owner.name().get() + "." + at.name().get();
        if (std::find(suite.settledAttributes.begin(), suite.settledAttributes.end(), key) !=
            suite.settledAttributes.end())
            SettleDefault(o.impl, at);
    }
}

// Gives a new object the identity value `serial` in the first identity attribute its class has.
void Identify(const Suite& suite, const Object& o, std::size_t serial) {
    std::set<Uml::Attribute> attrs = Uml::AncestorAttributes(o.impl->type());
    for (const std::string& key : suite.identityAttributes)
        for (const Uml::Attribute& at : attrs) {
            Uml::Class owner = at.parent();
            if (owner.name().get() + "." + at.name().get() != key) continue;
            const std::string kind = at.type();
            const bool array = IsArrayMax(at.max());
            // Far from every value a program sets, so that no edit makes two objects alike again.
            const std::int64_t n = 100000 + static_cast<std::int64_t>(serial);
            if (kind == "String") {
                std::string text = "#" + std::to_string(serial);
                array ? o.impl->setStringAttrArr(at, {text}, true) : o.impl->setStringAttr(at, text, true);
            } else if (kind == "Integer") {
                array ? o.impl->setIntegerAttrArr(at, {n}, true) : o.impl->setIntegerAttr(at, n, true);
            } else if (kind == "Real") {
                array ? o.impl->setRealAttrArr(at, {double(n)}, true) : o.impl->setRealAttr(at, double(n), true);
            } else {
                continue;
            }
            return;
        }
}

// The second network of a Join, in a scratch folder of its own, gone with it.
class JoinedNetwork {
public:
    JoinedNetwork(Backend& b, bool other) {
        static const std::map<std::string, std::string> ext = {{"memory", "mem"}, {"XML", "xml"}, {"tool", "zug"}};
        std::string name = b.name();
        if (other) name = name == "memory" ? "XML" : name == "XML" ? "memory" : name;
        dir_ = std::filesystem::temp_directory_path() / ("pym-join-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        const std::string path = (dir_ / ("joined." + ext.at(name))).string();
        DataNetwork& main = b.network();
        Object root = main.GetRootObject();
        const Object* diagram = main.GetDescriptor()->diagram;
        const std::string locator = diagram->impl->getStringAttr(Uml::Diagram::attr_name);
        dn_ = CreateBackendDataNetwork(path, main.GetDescriptor(), nullptr);
        try {
            dn_->CreateNew(path, locator, root.impl->type(), 2);
        } catch (...) {
            close();
            throw;
        }
    }
    ~JoinedNetwork() { close(); }
    Object root() const { return dn_->GetRootObject(); }

private:
    void close() {
        if (dn_) {
            try {
                dn_->CloseNoUpdate();
            } catch (const pym_exception&) {
            }
            try {
                delete dn_;
            } catch (const pym_exception&) {
            }
            dn_ = nullptr;
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path dir_;
    DataNetwork* dn_ = nullptr;
};

void ApplyJoin(const Action& a, Backend& b, const Paths& live) {
    JoinedNetwork joined(b, a.joinOther);
    Object there = joined.root();
    if (a.join == kJoinLink) {
        Object peer(there.impl->createChild(a.joinPlace, a.cls, nullptr, false, true));
        std::vector<ObjectImpl*> raw{peer.impl};
        At(live, a.target).impl->setAssociation(a.role, raw, ASSOCMODE_PEERS, true);
    } else if (a.join == kJoinDeriveThere) {
        Object(there.impl->createChild(a.joinPlace, a.cls, At(live, a.other).impl, a.subtype, true));
    } else {
        Object arch(there.impl->createChild(a.joinPlace, a.cls, nullptr, false, true));
        Object(At(live, a.target).impl->createChild(a.role, a.cls, arch.impl, a.subtype, true));
    }
}

void Apply(const Action& a, Backend& b, const Paths& live, Object* made) {
    switch (a.op) {
        case Op::Create:
        case Op::Derive:
        case Op::Instantiate: {
            // A caller's own copy of the class handle, gone once the call returns, as an
            // application's handle of a class it looked up would be.
            Object copy = a.cls;
            const Object& kind = gKeepClassHandles ? Interned(a.cls) : copy;
            ObjectImpl* arch = a.op == Op::Create ? nullptr : At(live, a.other).impl;
            *made = Object(At(live, a.target).impl->createChild(a.role, kind, arch, a.subtype, true));
            break;
        }
        case Op::SetValue:
        case Op::ForeignValue:
            SetValue(At(live, a.target).impl, a.attr, a.value);
            break;
        case Op::Join:
            ApplyJoin(a, b, live);
            break;
        case Op::Link:
        case Op::LinkEnd:
        case Op::EndList:
        case Op::LinkObjects: {
            std::vector<Object> peers;
            for (const auto& p : a.peers) peers.push_back(At(live, p));
            std::vector<ObjectImpl*> raw;
            for (const Object& p : peers) raw.push_back(p.impl);
            At(live, a.target).impl->setAssociation(a.role, raw, a.mode, true);
            break;
        }
        case Op::Move:
            At(live, a.target).impl->setParent(At(live, a.other).impl, a.role, true);
            break;
        case Op::Delete: {
            std::vector<Object> kids;
            for (const auto& p : a.peers) kids.push_back(At(live, p));
            std::vector<ObjectImpl*> raw;
            for (const Object& k : kids) raw.push_back(k.impl);
            At(live, a.target).impl->setChildren(a.role, raw, true);
            break;
        }
        case Op::Detach:
            At(live, a.target).impl->detach();
            break;
        case Op::SaveReopen:
            b.saveAndReopen();
            break;
        default:
            break;
    }
}

// The first lines where two dumps differ, with a little context.
std::string DumpDiff(const std::string& x, const std::string& nx, const std::string& y, const std::string& ny) {
    std::vector<std::string> a, b;
    std::string line;
    for (std::istringstream in(x); std::getline(in, line);) a.push_back(line);
    for (std::istringstream in(y); std::getline(in, line);) b.push_back(line);
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    std::ostringstream out;
    std::size_t from = i >= 3 ? i - 3 : 0;
    out << "    first difference at line " << i + 1 << ":\n";
    for (std::size_t k = from; k < i; ++k) out << "      " << a[k] << "\n";
    for (std::size_t k = i; k < std::min(a.size(), i + 4); ++k) out << "    " << nx << ": " << a[k] << "\n";
    if (i >= a.size()) out << "    " << nx << ": (end)\n";
    for (std::size_t k = i; k < std::min(b.size(), i + 4); ++k) out << "    " << ny << ": " << b[k] << "\n";
    if (i >= b.size()) out << "    " << ny << ": (end)\n";
    return out.str();
}

// Keeps the first failure of a run.
struct Verdict {
    Outcome& out;
    std::size_t step;
    bool fail(const std::string& kind, const std::string& detail) {
        if (!out.ok) return false;
        out.ok = false;
        out.failedStep = step;
        out.kind = kind;
        out.detail = detail;
        return false;
    }
};

// Children in an order every backend shares (see the differences table).
DumpOptions DumpOpts(bool stored = false) {
    DumpOptions o = stored ? DumpOptions::AsStored() : DumpOptions();
    o.childrenByContent = true;
    o.linkObjectsOfClassRoles = true;
    // Where the tool places parts must not order them either.
    o.attributesLeftOut = {"System.position", "Port.position"};
    return o;
}

// A link object stands for one link, and a role of at most one peer holds at most one: an
// end that holds more is a fault whatever every backend says (its file keeps one of them).
// Gives what was found, or nothing.
std::string OverfullEnd(const Object& root) {
    // A plain walk: the dump's order of children costs more than the check itself.
    std::vector<Object> stack;
    if (!root.isNull()) stack.push_back(root);  // a model that did not open is reported elsewhere
    while (!stack.empty()) {
        Object o = std::move(stack.back());
        stack.pop_back();
        auto count = [&](const Uml::AssociationRole& r, int mode) -> std::size_t {
            try {
                return MakeObjectVector(o.impl->getAssociation(r, mode)).size();
            } catch (const pym_exception&) {
                return 0;  // what can not be read is the dump's to report
            }
        };
        std::string found;
        for (const Uml::AssociationRole& r : EndsOf(o.impl->type()))
            if (std::size_t k = count(r, TARGETFROMCLASS); k > 1 && found.empty())
                found = " end " + RoleName(r) + " holds " + std::to_string(k) + " objects";
        for (const Uml::AssociationRole& r : Uml::AncestorAssociationTargetRoles(o.impl->type()))
            if (r.max() == 1 && !HasLinkClass(r) && found.empty())
                if (std::size_t k = count(r, ASSOCMODE_PEERS); k > 1)
                    found = " " + RoleName(r) + " (at most one) holds " + std::to_string(k) + " objects";
        if (!found.empty()) {
            for (const auto& [path, x] : CanonicalPaths(root, DumpOpts()))
                if (x == o) return "    " + path + found;
            return "    ?" + found;
        }
        for (Object& c : MakeObjectVector(o.impl->getChildren(Object(), Object()))) stack.push_back(std::move(c));
    }
    return {};
}

std::string ScratchFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pym-diff-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a scratch folder");
    return tmpl;
}

}  // namespace

// The tool places parts where it likes (see the differences table): dumps are compared
// without their positions.
std::string WithoutPositions(const std::string& dump) {
    std::istringstream in(dump);
    std::string line, out;
    while (std::getline(in, line)) {
        if (line.rfind("  System.position ", 0) == 0 || line.rfind("  Port.position ", 0) == 0) continue;
        out += line + "\n";
    }
    return out;
}

Outcome Run(const Suite& suite, const Program& program) {
    suite.initialize();
    gUnedited = &suite.uneditedRoles;
    static std::vector<std::string> unedited;
    unedited = suite.uneditedAttributes;
    unedited.insert(unedited.end(), suite.identityAttributes.begin(), suite.identityAttributes.end());
    gUneditedAttributes = &unedited;
    gToolFolders = suite.toolFolderClasses.empty() ? nullptr : &suite.toolFolderClasses;
    gToolConnections = &suite.toolConnections;
    gToolHolderRoles = &suite.toolHolderRoles;
    gKeepClassHandles = suite.keepClassHandles;
    gSkipKnownFaults = suite.skipKnownFaults;
    gOwnValues.clear();
    Outcome out;
    const std::string dir = ScratchFolder();
    std::vector<std::unique_ptr<Backend>> backends = suite.make(dir);
    auto names = [&](const std::vector<std::size_t>& which) {
        std::string s;
        for (std::size_t i : which) s += (s.empty() ? "" : "+") + backends[i]->name();
        return s;
    };
    const std::size_t n = backends.size();
    std::vector<std::string> dumps(n);
    auto dumpAll = [&](Verdict& v, const char* when) {
        for (std::size_t i = 0; i < n; ++i) {
            Result r = Guard([&] { dumps[i] = CanonicalDump(backends[i]->network(), DumpOpts()); });
            if (r.refused)
                return v.fail(std::string("reading the model throws in ") + backends[i]->name() + " " + when,
                              "    " + r.text);
        }
        return true;
    };
    {
        Verdict v{out, 0};
        for (std::size_t i = 0; i < n; ++i) {
            Result r = Guard([&] {
                backends[i]->create();
                Settle(suite, backends[i]->network().GetRootObject());
            });
            if (r.refused) v.fail("a new model is refused in " + backends[i]->name(), r.text);
        }
        if (out.ok) dumpAll(v, "at the start");
    }
    for (std::size_t si = 0; si < program.size() && out.ok; ++si) {
        Verdict v{out, si};
        std::vector<Paths> lives(n);
        for (std::size_t i = 0; i < n; ++i) lives[i] = CanonicalPaths(backends[i]->network().GetRootObject(), DumpOpts());
        View view(lives[0]);
        Action a = Resolve(program[si], view);
        out.trace.push_back(a.text + (a.skip.empty() ? "" : "   [not run: " + a.skip + "]"));
        if (gTraceSink) gTraceSink(out.trace.back());
        if (std::getenv("DIFF_TRACE")) std::fprintf(stderr, "step %zu: %s\n", si, out.trace.back().c_str());
        if (!a.skip.empty()) continue;
        const std::string opName = OpName(a.op);
        std::vector<std::string> before = dumps;
        std::vector<std::string> stored(n);
        if (a.op == Op::SaveReopen)
            for (std::size_t i = 0; i < n; ++i) stored[i] = CanonicalDump(backends[i]->network(), DumpOpts(true));
        std::vector<Result> results(n);
        std::vector<Object> made(n);
        for (std::size_t i = 0; i < n; ++i) results[i] = Guard([&] { Apply(a, *backends[i], lives[i], &made[i]); });
        // The prescribed difference of unset defaults, settled on every new object alike.
        if (a.op == Op::Create)
            for (std::size_t i = 0; i < n; ++i)
                if (!results[i].refused && !made[i].isNull()) Settle(suite, made[i]);
        if (a.op == Op::Create || a.op == Op::Derive || a.op == Op::Instantiate) {
            std::vector<Result> named(n);
            for (std::size_t i = 0; i < n; ++i)
                if (!results[i].refused && !made[i].isNull()) named[i] = Guard([&] { Identify(suite, made[i], si + 1); });
            for (std::size_t i = 1; i < n; ++i)
                if (named[i].refused != named[0].refused)
                    v.fail("naming a new object is refused in " + backends[named[0].refused ? 0 : i]->name() + " only",
                           "    " + named[named[0].refused ? 0 : i].text);
            if (!out.ok) break;
        }
        made.clear();
        std::vector<std::size_t> refused, done;
        for (std::size_t i = 0; i < n; ++i) (results[i].refused ? refused : done).push_back(i);
        for (std::size_t i = 0; i < n; ++i)
            if (results[i].foreign) v.fail("not a pym_exception from " + backends[i]->name() + " in " + opName,
                                           "    " + results[i].text);
        if (!out.ok) break;
        if (!dumpAll(v, ("after " + opName).c_str())) break;
        for (std::size_t i = 0; i < n && out.ok; ++i)
            if (std::string e = OverfullEnd(backends[i]->network().GetRootObject()); !e.empty())
                v.fail("an end holds more than one object in " + backends[i]->name() + " after " + opName, e);
        if (!out.ok) break;
        if (a.op == Op::SetValue && !results[0].refused) {
            const Object& o = At(lives[0], a.target);
            if (!o.archetype().isNull()) gOwnValues.insert({o.uniqueId(), a.attr.uniqueId()});
        }
        if (a.op == Op::SaveReopen && !results[0].refused) {
            // The reopened model has objects of its own: the same paths, new identities.
            const std::map<std::int32_t, std::string>& was = view.pathOf;
            std::map<std::string, std::int32_t> now;
            for (const auto& [p, o] : CanonicalPaths(backends[0]->network().GetRootObject(), DumpOpts()))
                now[p] = o.uniqueId();
            std::set<std::pair<std::int32_t, std::int32_t>> moved;
            for (const auto& [id, attr] : gOwnValues)
                if (auto w = was.find(id); w != was.end())
                    if (auto n = now.find(w->second); n != now.end()) moved.insert({n->second, attr});
            gOwnValues = std::move(moved);
        }
        if (std::getenv("DIFF_DUMPS"))
            for (std::size_t i = 0; i < n; ++i)
                std::fprintf(stderr, "---- %s after step %zu%s\n%s", backends[i]->name().c_str(), si,
                             results[i].refused ? (" (refused: " + results[i].text + ")").c_str() : "",
                             dumps[i].c_str());
        if (a.op == Op::SaveReopen) {
            for (std::size_t i : refused)
                v.fail("save and reopen fails in " + backends[i]->name(), "    " + results[i].text);
            for (std::size_t i = 0; i < n && out.ok; ++i) {
                std::string now = CanonicalDump(backends[i]->network(), DumpOpts(true));
                if (now != stored[i])
                    v.fail("the file does not give back the model in " + backends[i]->name(),
                           DumpDiff(stored[i], "written", now, "read"));
            }
        } else if (a.row && a.row->treatment == Treatment::RefusedInTheirWords) {
            std::string d;
            for (std::size_t i = 0; i < n; ++i) {
                const std::string& name = backends[i]->name();
                const char* want = name == "memory" ? a.row->memoryText : name == "XML" ? a.row->xmlText : nullptr;
                if (!results[i].refused || (want && results[i].text != want))
                    d += "    " + name + (results[i].refused ? " refused: " + results[i].text : " carried it out") +
                         (want ? std::string(" (prescribed: ") + want + ")" : "") + "\n";
            }
            if (!d.empty()) v.fail(opName + " not refused in the words prescribed", d);
        } else if (!refused.empty() && !done.empty()) {
            // Memory may refuse where XML returns at once.
            bool tolerated = a.row && a.row->treatment == Treatment::MemoryMayRefuseNoChange && refused.front() == 0;
            for (std::size_t i : done) tolerated = tolerated && backends[i]->name() == "XML";
            for (std::size_t i = 0; i < n && tolerated; ++i) tolerated = dumps[i] == before[i];
            const KnownRefusal* known = nullptr;
            if (gSkipKnownFaults && refused.size() == 1)
                for (const KnownRefusal& k : kKnownRefusals)
                    if (backends[refused[0]]->name() == k.backend && results[refused[0]].text == k.text) known = &k;
            if (known) {
                out.trace.push_back(std::string("[stopped here: known fault: ") + known->fault + "]");
                break;
            }
            if (!tolerated) {
                std::string d;
                for (std::size_t i : refused) d += "    " + backends[i]->name() + " refused: " + results[i].text + "\n";
                for (std::size_t i : done) d += "    " + backends[i]->name() + " carried it out\n";
                v.fail(opName + " refused in " + names(refused) + " only", d);
            }
        } else if (!refused.empty()) {
            for (std::size_t i : refused)
                if (suite.compareTexts && results[i].text != results[refused[0]].text &&
                    !PrescribedTextPair(results[i].text, results[refused[0]].text)) {
                    std::string d;
                    for (std::size_t k : refused) d += "    " + backends[k]->name() + ": " + results[k].text + "\n";
                    v.fail(opName + " refused with different texts", d);
                    break;
                }
        }
        for (std::size_t i : refused)
            if (out.ok && a.op != Op::SaveReopen && dumps[i] != before[i])
                v.fail("a refused " + opName + " changed the model in " + backends[i]->name(),
                       "    refused: " + results[i].text + "\n" + DumpDiff(before[i], "before", dumps[i], "after"));
        for (std::size_t i = 1; i < n && out.ok; ++i) {
            std::string x = suite.normalize ? suite.normalize(dumps[0]) : dumps[0];
            std::string y = suite.normalize ? suite.normalize(dumps[i]) : dumps[i];
            if (x != y) {
                std::string d;
                for (std::size_t k = 0; k < n; ++k)
                    if (results[k].refused) d += "    " + backends[k]->name() + " refused: " + results[k].text + "\n";
                v.fail("models differ after " + opName + " (" + backends[0]->name() + " / " + backends[i]->name() + ")",
                       d + DumpDiff(x, backends[0]->name(), y, backends[i]->name()));
            }
        }
    }
    backends.clear();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return out;
}

// ---- running in a child process ----

namespace {

constexpr int kReportedFailure = 42;

void Put(std::string& buf, char tag, const std::string& s) {
    buf += tag;
    buf += std::to_string(s.size());
    buf += '\n';
    buf += s;
}

void WriteAll(int fd, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
        ssize_t w = ::write(fd, s.data() + off, s.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        off += static_cast<std::size_t>(w);
    }
}

}  // namespace

Outcome RunForked(const Suite& suite, const Program& program, unsigned seconds) {
    // For a debugger: the same run in this process.
    if (std::getenv("DIFF_NO_FORK")) return Run(suite, program);
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(fds[0]);
        ::alarm(seconds);
        const int fd = fds[1];
        gTraceSink = [fd](const std::string& t) {
            std::string b;
            Put(b, 'T', t);
            WriteAll(fd, b);
        };
        Outcome o = Run(suite, program);
        std::string buf;
        if (!o.ok) {
            Put(buf, 'F', std::to_string(o.failedStep));
            Put(buf, 'K', o.kind);
            Put(buf, 'D', o.detail);
        }
        WriteAll(fds[1], buf);
        ::close(fds[1]);
        // A normal exit, so that the leak checker of a sanitizer build looks at the child; a
        // code of our own for a reported failure, apart from the sanitizers' (1 and 23).
        std::exit(o.ok ? 0 : kReportedFailure);
    }
    ::close(fds[1]);
    std::string data;
    char chunk[65536];
    for (;;) {
        ssize_t r = ::read(fds[0], chunk, sizeof chunk);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        data.append(chunk, static_cast<std::size_t>(r));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Outcome o;
    std::size_t i = 0;
    bool failed = false;
    while (i < data.size()) {
        char tag = data[i++];
        std::size_t nl = data.find('\n', i);
        if (nl == std::string::npos) break;
        std::size_t len = std::stoul(data.substr(i, nl - i));
        std::string s = data.substr(nl + 1, len);
        i = nl + 1 + len;
        if (tag == 'T') o.trace.push_back(s);
        if (tag == 'F') {
            failed = true;
            o.failedStep = std::stoul(s);
        }
        if (tag == 'K') o.kind = s;
        if (tag == 'D') o.detail = s;
    }
    o.ok = !failed;
    if (WIFSIGNALED(status)) {
        o.ok = false;
        int sig = WTERMSIG(status);
        o.kind = sig == SIGALRM ? "hangs (over " + std::to_string(seconds) + " s)" : "crashes (signal " + std::to_string(sig) + ")";
        o.failedStep = o.trace.empty() ? 0 : o.trace.size() - 1;
        o.detail = "    the run ended during the last step listed";
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && !(WEXITSTATUS(status) == kReportedFailure && failed)) {
        o.ok = false;
        o.kind = "ends with exit code " + std::to_string(WEXITSTATUS(status)) + " (a sanitizer's finding: leak or error)";
        o.failedStep = program.size();
        o.detail = "    see the sanitizer's report above (on standard error)";
    }
    return o;
}

Shrunk Shrink(const Suite& suite, const Program& failing, const Outcome& first, unsigned seconds,
              std::size_t maxRuns) {
    Shrunk s;
    s.outcome = first;
    s.program = failing;
    // What runs after the failing step plays no part (a crash has no step: keep all).
    if (first.failedStep + 1 < s.program.size()) s.program.resize(first.failedStep + 1);
    auto stillFails = [&](const Program& p) {
        if (s.runs >= maxRuns) return false;
        ++s.runs;
        Outcome o = RunForked(suite, p, seconds);
        if (o.ok || o.kind != first.kind) return false;
        s.outcome = o;
        return true;
    };
    std::size_t chunks = 2;
    while (s.program.size() >= 2 && s.runs < maxRuns) {
        std::size_t size = s.program.size();
        std::size_t len = (size + chunks - 1) / chunks;
        bool reduced = false;
        for (std::size_t start = 0; start < size; start += len) {
            Program candidate;
            for (std::size_t k = 0; k < size; ++k)
                if (k < start || k >= start + len) candidate.push_back(s.program[k]);
            if (stillFails(candidate)) {
                s.program = candidate;
                if (s.outcome.failedStep + 1 < s.program.size()) s.program.resize(s.outcome.failedStep + 1);
                chunks = std::max<std::size_t>(chunks - 1, 2);
                reduced = true;
                break;
            }
        }
        if (!reduced) {
            if (len == 1) break;
            chunks = std::min(size, chunks * 2);
        }
    }
    // The trace of the program as it stands.
    Outcome last = RunForked(suite, s.program, seconds);
    if (!last.ok && last.kind == first.kind) s.outcome = last;
    return s;
}

std::string Report(const Suite& suite, std::uint64_t seed, const Shrunk& shrunk) {
    std::ostringstream out;
    const Outcome& o = shrunk.outcome;
    out << "FAIL seed " << seed << " (" << suite.name << "): " << o.kind << "\n";
    out << "  shortest program found (" << shrunk.program.size() << " steps, " << shrunk.runs << " runs):\n";
    for (std::size_t i = 0; i < o.trace.size(); ++i) out << "    " << i + 1 << ". " << o.trace[i] << "\n";
    out << o.detail;
    if (!o.detail.empty() && o.detail.back() != '\n') out << "\n";
    out << "  replay: diff_replay --suite " << suite.name << " --program '" << FormatProgram(shrunk.program) << "'\n";
    return out.str();
}

}  // namespace difftest

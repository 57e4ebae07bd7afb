// The copy driver and its link pass; the pass is iterative so that depth never meets the stack.
#include "pym/core/copy.h"

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pym/core/kept_answer.h"
#include "pym/core/link.h"
#include "pym/core/meta_model.h"
#include "pym/core/move.h"
#include "pym/core/per_thread.h"
#include "pym/core/uml.h"

namespace PymCopy {

namespace {

// "Class 'name' (id N)", or "Class (id N)" for an object without a name.
std::string describe(const Object& o) {
    std::string text = o.impl->type().impl->getStringAttr(Uml::Class::attr_name);
    try {
        auto cls = PymMeta::ClassOf(o.impl->type());
        for (const PymMeta::AttributeInfo& a : cls->attributes)
            if (a.name == "name" && a.known && a.kind == PymMeta::Kind::String && !a.array) {
                std::string name = o.impl->getStringAttr(a.attr);
                if (!name.empty()) text += " '" + name + "'";
                break;
            }
    } catch (...) {
        // A name that cannot be read leaves the class and the id.
    }
    return text + " (id " + std::to_string(o.uniqueId()) + ")";
}

// Which link of the copied subtree leads to `peer`, outside it: the object of the subtree,
// its role and the archetype whose subtree is copied, as the rest of the error's text.
// Looked for only when the copy has failed; empty when no such link is found.
std::string outsideLink(const CopyMap& map, const Object& peer) {
    auto inside = [&](const Object& o) {
        auto it = map.find(o);
        return it != map.end() && !it->second.isNull() && it->second != o;
    };
    auto tell = [&](const Object& o, const std::string& role) {
        Object top = o;
        for (Object up = Object(top.impl->getParent(NullParentRole)); !up.isNull() && inside(up);
             up = Object(up.impl->getParent(NullParentRole)))
            top = up;
        Object archetype(top.impl->getParent(NullParentRole));
        std::string text = ": copying the subtree of " + (archetype.isNull() ? std::string("an archetype")
                                                                              : describe(archetype));
        return text + ", " + describe(o) + " is linked through its role '" + role + "' to " + describe(peer) +
               ", which lies outside the copied subtree";
    };
    for (const auto& [o, copy] : map) {
        if (!inside(o)) continue;
        for (const Uml::Class& x : Uml::AncestorClasses(o.impl->type())) {
            std::set<Uml::AssociationRole> targeting = x.associationRoles();
            for (const Uml::AssociationRole& r : targeting) {
                Uml::AssociationRole q = Uml::OtherRole(r);
                if (q.isNull()) continue;
                Uml::Association assoc = r.parent();
                Uml::Class assocClass = assoc.assocClass();
                int mode = assocClass.isNull() ? ASSOCMODE_PEERS : ASSOCMODE_LINKS;
                for (const Object& p : MakeObjectVector(o.impl->getAssociation(q, mode)))
                    if (p == peer) return tell(o, Uml::RoleAccessName(q));
            }
            Uml::Association linkOf = x.association();
            if (linkOf.isNull()) continue;
            std::set<Uml::AssociationRole> ends = linkOf.roles();
            for (const Uml::AssociationRole& r : ends)
                for (const Object& end : MakeObjectVector(o.impl->getAssociation(r, TARGETFROMCLASS)))
                    if (end == peer) return tell(o, Uml::RoleAccessName(r));
        }
    }
    return "";
}

const Object& lookup(const CopyMap& map, const Object& source) {
    auto it = map.find(source);
    if (it == map.end() || it->second.isNull()) {
        std::string detail;
        try {
            detail = outsideLink(map, source);
        } catch (...) {
            // The error stands without its detail.
        }
        throw pym_exception("Internal PymCopy error" + detail);
    }
    return it->second;
}

void setLinks(ObjectImpl* t, const Object& role, const std::vector<Object>& peers, int mode, bool direct) {
    std::vector<ObjectImpl*> list;
    list.reserve(peers.size());
    for (const Object& c : peers) list.push_back(c.impl);
    t->setAssociation(role, list, mode, direct);
}

// What the link pass asks of the meta-model for the objects of one class, in the order it
// asks: per ancestor, the roles whose links are copied (with the mode and the role's link
// classes), then the ends of the association the ancestor is the class of.
struct LinkPlan {
    struct Role {
        Uml::AssociationRole q;
        int mode;
        std::shared_ptr<const std::unordered_set<std::int32_t>> linkClasses;  // mode 2 only
    };
    struct Ancestor {
        std::vector<Role> roles;
        std::vector<Uml::AssociationRole> ends;
    };
    std::vector<Ancestor> ancestors;
};

// The plan of a class, worked out with the queries the pass makes; null when one of the meta
// objects it rests on does not announce its edits (then the pass asks anew for each object).
// Throws what those queries throw.
std::shared_ptr<const LinkPlan> workOutPlan(const Object& type) {
    auto plan = std::make_shared<LinkPlan>();
    bool watched = Uml::Watched(type);
    for (const Uml::Class& x : Uml::AncestorClasses(type)) {
        LinkPlan::Ancestor& a = plan->ancestors.emplace_back();
        watched = watched && Uml::Watched(x);
        std::set<Uml::AssociationRole> targeting = x.associationRoles();
        for (const Uml::AssociationRole& r : targeting) {
            Uml::AssociationRole q = Uml::OtherRole(r);
            watched = watched && Uml::Watched(r);
            if (q.isNull()) continue;
            Uml::Association assoc = r.parent();
            Uml::Class assocClass = assoc.assocClass();
            watched = watched && Uml::Watched(q) && Uml::Watched(assoc) && (assocClass.isNull() || Uml::Watched(assocClass));
            const int mode = assocClass.isNull() ? ASSOCMODE_PEERS : ASSOCMODE_LINKS;
            auto linkClasses = mode == ASSOCMODE_LINKS ? PymMeta::LinkClassIdsOf(q) : nullptr;
            // The compiled link classes are kept only when all they rest on is watched: then
            // asking again hands out the same answer.
            watched = watched && (!linkClasses || PymMeta::LinkClassIdsOf(q) == linkClasses);
            a.roles.push_back({q, mode, std::move(linkClasses)});
        }
        Uml::Association linkOf = x.association();
        if (linkOf.isNull()) continue;
        watched = watched && Uml::Watched(linkOf);
        std::set<Uml::AssociationRole> ends = linkOf.roles();
        for (const Uml::AssociationRole& r : ends) {
            watched = watched && Uml::Watched(r);
            a.ends.push_back(r);
        }
    }
    return watched ? plan : nullptr;
}

// The last plans worked out on this thread, each valid while the meta-model's counts stay
// where they were when it was worked out.
using KeptPlans = PymKept::Ring<std::shared_ptr<const LinkPlan>, 8>;

std::shared_ptr<const LinkPlan> planOf(const Object& type) {
    KeptPlans& kept = PerThread<KeptPlans>::Get();
    const PymKept::Counts at = PymKept::Counts::Now();
    if (const auto* plan = kept.Find(type.impl, at)) return *plan;
    std::shared_ptr<const LinkPlan> plan;
    try {
        plan = workOutPlan(type);
    } catch (...) {
        return nullptr;  // the pass meets the fault itself, where it meets it
    }
    if (!plan || !kept.Keep(type, at, plan)) return nullptr;
    return plan;
}

// One role's links of the source, recreated on the copy. Memory keeps peers set directly
// through a role of an association class beside its link objects: they are copied as the
// plain peers they are.
void copyRole(ObjectImpl* s, ObjectImpl* t, const CopyMap& map, bool direct, const Object& q, int mode,
              const std::unordered_set<std::int32_t>* linkClasses) {
    std::vector<Object> linked = MakeObjectVector(s->getAssociation(q, mode));
    if (linked.empty()) return;
    std::vector<Object> copies, peerCopies;
    copies.reserve(linked.size());
    for (const Object& o : linked) {
        const bool plain = linkClasses && !linkClasses->count(o.impl->type().uniqueId());
        (plain ? peerCopies : copies).push_back(lookup(map, o));
    }
    if (!copies.empty()) setLinks(t, q, copies, mode, direct);
    if (!peerCopies.empty()) setLinks(t, q, peerCopies, ASSOCMODE_PEERS, direct);
}

// Links of one source object, recreated on its copy; false when the classes differ.
bool copyLinks(ObjectImpl* s, ObjectImpl* t, const CopyMap& map, bool direct) {
    if (s->type().uniqueId() != t->type().uniqueId()) return false;
    if (const std::shared_ptr<const LinkPlan> plan = planOf(s->type())) {
        for (const LinkPlan::Ancestor& a : plan->ancestors) {
            for (const LinkPlan::Role& r : a.roles) copyRole(s, t, map, direct, r.q, r.mode, r.linkClasses.get());
            for (const Uml::AssociationRole& r : a.ends)
                for (const Object& end : MakeObjectVector(s->getAssociation(r, TARGETFROMCLASS))) {
                    const Object& endCopy = lookup(map, end);
                    if (endCopy != end) continue;  // inside: set by the end's own links
                    setLinks(t, r, {endCopy}, TARGETFROMCLASS, direct);
                }
        }
        return true;
    }
    for (const Uml::Class& x : Uml::AncestorClasses(s->type())) {
        std::set<Uml::AssociationRole> targeting = x.associationRoles();
        for (const Uml::AssociationRole& r : targeting) {
            Uml::AssociationRole q = Uml::OtherRole(r);
            if (q.isNull()) continue;  // a one-ended association has no links to copy
            Uml::Association assoc = r.parent();
            Uml::Class assocClass = assoc.assocClass();
            int mode = assocClass.isNull() ? ASSOCMODE_PEERS : ASSOCMODE_LINKS;
            std::vector<Object> linked = MakeObjectVector(s->getAssociation(q, mode));
            // Memory keeps peers set directly through a role of an association class beside its
            // link objects: they are copied as the plain peers they are.
            std::vector<Object> copies, peerCopies;
            copies.reserve(linked.size());
            const auto linkClasses = mode == ASSOCMODE_LINKS ? PymMeta::LinkClassIdsOf(q) : nullptr;
            for (const Object& o : linked) {
                const bool plain = linkClasses && !linkClasses->count(o.impl->type().uniqueId());
                (plain ? peerCopies : copies).push_back(lookup(map, o));
            }
            if (!copies.empty()) setLinks(t, q, copies, mode, direct);
            if (!peerCopies.empty()) setLinks(t, q, peerCopies, ASSOCMODE_PEERS, direct);
        }
        // A link object: its ends come from the objects at the ends, which set only the
        // ends inside the subtree. An end outside stands where a plain link to an outside
        // object would: it must be in the map, and the copy's end is what it maps to.
        Uml::Association linkOf = x.association();
        if (linkOf.isNull()) continue;
        std::set<Uml::AssociationRole> ends = linkOf.roles();
        for (const Uml::AssociationRole& r : ends) {
            for (const Object& end : MakeObjectVector(s->getAssociation(r, TARGETFROMCLASS))) {
                const Object& endCopy = lookup(map, end);
                if (endCopy != end) continue;  // inside: set by the end's own links
                setLinks(t, r, {endCopy}, TARGETFROMCLASS, direct);
            }
        }
    }
    return true;
}

// The map of the copy that the next createChild belongs to. createChild is the backends'
// virtual with its fixed arguments, so the map goes beside the call: set by the driver for
// the one call that asks a new object for the copy of one child of the archetype (the
// guard's life), and taken (cleared) by that createChild at once, so that whatever that
// call starts on its own (the copies it passes on to derived objects and instances) starts
// copies of its own. Per thread: copies made at once in two threads never meet.
class PendingCopy {
public:
    explicit PendingCopy(CopyMap& map) : previous_(current) { current = &map; }
    ~PendingCopy() { current = previous_; }
    PendingCopy(const PendingCopy&) = delete;
    PendingCopy& operator=(const PendingCopy&) = delete;
    static CopyMap* take() { return std::exchange(current, nullptr); }

private:
    CopyMap* previous_;
    static thread_local CopyMap* current;
};

thread_local CopyMap* PendingCopy::current = nullptr;

void copySubtree(ObjectImpl* archetype, ObjectImpl* made, bool subtype, CopyMap& map) {
    for (const Uml::Class& g : Uml::AncestorClasses(archetype->type())) {
        std::set<Uml::CompositionParentRole> parentRoles = g.parentRoles();
        for (const Uml::CompositionParentRole& pr : parentRoles) {
            Uml::CompositionChildRole cr = Uml::OtherRole(pr);
            Uml::Class target = cr.target();
            for (const Object& k : MakeObjectVector(archetype->getChildren(cr, target))) {
                Object x;
                {
                    PendingCopy pending(map);
                    x = Object(made->createChild(cr, k.impl->type(), k.impl, subtype, false));
                }
                // An object of the subtree maps to its copy, even when an earlier sibling's
                // reference entered it as mapping to itself.
                map.insert_or_assign(k, x);
                Object ref = k.peerByRoleName("ref");
                if (!ref.isNull()) map.emplace(ref, ref);
            }
        }
    }
}

// What a copy's reference stands for when its archetype's one refers to `peer`.
Object copyOfPeer(const Object& copy, const Object& peer) {
    Object mapped = PymMove::CopyWithin(peer, copy, copy.impl->isSubtype());
    return mapped.isNull() ? peer : mapped;
}

}  // namespace

void PassReferenceOn(ObjectImpl* object, const Object& role, const std::vector<Object>& before, const Object& peer) {
    Object self(object->clone());
    auto follow = [&](const Object& copy) {
        if (copy.impl->isSubtype()) {
            std::vector<Object> now = MakeObjectVector(copy.impl->getAssociation(role, ASSOCMODE_PEERS));
            bool followed = now.size() == before.size() || now.empty();
            for (std::size_t i = 0; followed && i < now.size(); ++i) followed = now[i] == copyOfPeer(copy, before[i]);
            if (!followed) return;
        }
        Object mapped = copyOfPeer(copy, peer);
        copy.impl->setAssociation(role, {mapped.impl}, ASSOCMODE_PEERS, false);
    };
    // A copy that refuses puts back the references already passed on.
    std::vector<std::pair<Object, std::vector<Object>>> passed;
    try {
        for (const std::set<Object>& copies : {self.instances(), self.derived()})
            for (const Object& c : copies) {
                passed.emplace_back(c, MakeObjectVector(c.impl->getAssociation(role, ASSOCMODE_PEERS)));
                follow(c);
            }
    } catch (...) {
        for (auto it = passed.rbegin(); it != passed.rend(); ++it) {
            try {
                std::vector<ObjectImpl*> list;
                for (const Object& p : it->second) list.push_back(p.impl);
                it->first.impl->setAssociation(role, list, ASSOCMODE_PEERS, false);
            } catch (...) {
            }
        }
        throw;
    }
}

int CopyAssociations(ObjectImpl* source, ObjectImpl* copy, const CopyMap& map, bool direct) {
    struct Frame {
        std::vector<Object> children;
        std::size_t next = 0;
    };
    auto enter = [&](ObjectImpl* s, ObjectImpl* t, std::vector<Frame>& stack) -> bool {
        if (!copyLinks(s, t, map, direct)) return false;
        Frame f;
        f.children = MakeObjectVector(s->getChildren(NullChildRole, Uml::Class()));
        stack.push_back(std::move(f));
        return true;
    };
    std::vector<Frame> stack;
    if (!enter(source, copy, stack)) return -1;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.children.size()) {
            stack.pop_back();
            continue;
        }
        Object child = top.children[top.next++];
        Object childCopy = lookup(map, child);
        if (!enter(child.impl, childCopy.impl, stack)) return -1;
    }
    return 0;
}

bool HoldsCopyOfItsPlace(ObjectImpl* archetype, ObjectImpl* parent) {
    std::set<std::int32_t> place;
    bool placeHasCopies = false;
    for (Object up(parent->clone()); !up.isNull(); up = Object(up.impl->getParent(NullParentRole))) {
        place.insert(up.uniqueId());
        if (!placeHasCopies)
            placeHasCopies = !MakeObjectVector(up.impl->getDerived()).empty() ||
                             !MakeObjectVector(up.impl->getInstances()).empty();
    }
    // An object of the place that has no copies is the archetype of none: then the only
    // object of the archetype's subtree that can lie in the place is the archetype itself
    // (the place holds every ancestor of what it holds). Without this, each object made
    // from the last of a chain of archetypes would walk the whole chain.
    if (!placeHasCopies) return place.count(archetype->uniqueId()) != 0;
    // An archetype chain met before was checked to its end; a chain read from a damaged
    // file may even come back to itself.
    std::set<std::int32_t> checked;
    std::vector<Object> todo{Object(archetype->clone())};
    while (!todo.empty()) {
        Object o = todo.back();
        todo.pop_back();
        for (Object a = o; !a.isNull() && checked.insert(a.uniqueId()).second; a = a.archetype())
            if (place.count(a.uniqueId())) return true;
        for (const Object& c : MakeObjectVector(o.impl->getChildren(NullChildRole, Uml::Class()))) todo.push_back(c);
    }
    return false;
}

void RefuseCopyIntoItsPlace(ObjectImpl* archetype, ObjectImpl* parent) {
    // Copying an ancestor's subtree under itself would never end.
    std::int32_t arch = archetype->uniqueId();
    std::set<std::int32_t> seen;
    for (Object up(parent->clone()); !up.isNull() && seen.insert(up.uniqueId()).second;
         up = Object(up.impl->getParent(NullParentRole)))
        if (up.uniqueId() == arch)
            throw pym_exception("An archetype can not be the new object's parent or one of its ancestors!");
    if (HoldsCopyOfItsPlace(archetype, parent))
        throw pym_exception("An archetype can not hold a copy of the new object's parent or of one of its ancestors!");
}

ObjectImpl* CreateChild(ObjectImpl* archetype, bool subtype, CreationSteps& steps) {
    CopyMap* enclosing = PendingCopy::take();
    // The copies' links may take an outside object's 0..1 end from the object that held it. A
    // new object without an archetype has no links, nor have the copies passed on of it.
    std::optional<PymLink::DisplacedLinks> displaced;
    if (!IsNullImpl(archetype)) displaced.emplace();
    Object made(steps.makeObject());
    try {
        if (!IsNullImpl(archetype)) {
            CopyMap own;
            CopyMap& map = enclosing ? *enclosing : own;
            copySubtree(archetype, made.impl, subtype, map);
            if (!enclosing) {
                // Links of the archetype itself are not copied.
                for (const Object& c : MakeObjectVector(archetype->getChildren(NullChildRole, Uml::Class())))
                    CopyAssociations(c.impl, lookup(map, c).impl, map, false);
            }
        }
        steps.passOn(made.impl);
    } catch (...) {
        // A copy inside an enclosing one goes with the object that encloses it.
        // The first error is the one worth reporting.
        if (!enclosing) {
            try {
                steps.remove(made.impl);
            } catch (...) {
            }
            if (displaced) displaced->giveBack();
        }
        throw;
    }
    // The caller's reference is the one `made` holds.
    return std::exchange(made.impl, static_cast<ObjectImpl*>(&nullObject));
}

}  // namespace PymCopy

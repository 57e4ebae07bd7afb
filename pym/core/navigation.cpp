// Navigation of Object over containment, links and archetypes. Walks over model trees
// are iterative: a tree read from a file may be deeper than the stack allows.
#include <vector>

#include "pym/core/object.h"
#include "pym/core/uml.h"

Object Object::parent() const { return Object(impl->getParent(NullParentRole)); }

ObjectSet Object::childObjects() const { return MakeObjectSet(impl->getChildren(NullChildRole, Uml::Class())); }

ObjectSet Object::peerSet(const Object& role, int mode) const { return MakeObjectSet(impl->getAssociation(role, mode)); }

Object Object::peerByRoleName(const std::string& name) const {
    for (const Uml::AssociationRole& role : Uml::AncestorAssociationTargetRoles(impl->type())) {
        if (role.name().get() != name) continue;
        ObjectSet peers = peerSet(role, ASSOCMODE_PEERS);
        if (!peers.empty()) return *peers.begin();
    }
    return Object();
}

namespace {

// Created directly (with its archetype named, or without any): backends refuse to
// answer hasRealArchetype for an object without an archetype, so that is asked first.
bool isPrimary(const Object& o) { return o.archetype().isNull() || o.hasRealArchetype(); }

}  // namespace

Object Object::primaryDerived() const {
    if (isPrimary(*this)) return *this;
    for (Object o = parent(); !o.isNull(); o = o.parent())
        if (isPrimary(o)) return o;
    return Object();
}

namespace {

// The first candidate (in set order) that is `o` or one of its ancestors.
Object enclosing(const ObjectSet& candidates, const Object& o, bool onlyPrimary) {
    std::set<std::int32_t> chain;
    for (Object cur = o; !cur.isNull(); cur = cur.parent()) chain.insert(cur.uniqueId());
    for (const Object& c : candidates) {
        if (onlyPrimary && !isPrimary(c)) continue;
        if (chain.count(c.uniqueId())) return c;
    }
    return Object();
}

// Children of `o` first, then each child's subtree in turn, each object at most once.
Object findBelow(const ObjectSet& wanted, const Object& o) {
    struct Frame {
        std::vector<Object> children;
        std::size_t next = 0;
    };
    auto expand = [&](const Object& node, Frame& frame) -> Object {
        ObjectSet kids = node.childObjects();
        frame.children.assign(kids.begin(), kids.end());
        for (const Object& c : frame.children)
            if (wanted.count(c)) return c;
        return Object();
    };
    std::vector<Frame> stack(1);
    Object hit = expand(o, stack.back());
    if (!hit.isNull()) return hit;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.children.size()) {
            stack.pop_back();
            continue;
        }
        Object child = top.children[top.next++];
        Frame frame;
        hit = expand(child, frame);
        if (!hit.isNull()) return hit;
        stack.push_back(std::move(frame));
    }
    return Object();
}

Object counterpart(const ObjectSet& wanted, const Object& o) {
    Object p = o.primaryDerived();
    if (wanted.count(p) && !p.isNull()) return p;
    return findBelow(wanted, p);
}

}  // namespace

Object Object::instanceEnclosing(const Object& o, bool onlyPrimary) const {
    return enclosing(instances(), o, onlyPrimary);
}
Object Object::derivedEnclosing(const Object& o, bool onlyPrimary) const {
    return enclosing(derived(), o, onlyPrimary);
}
Object Object::findInstanceBelow(const Object& o) const { return findBelow(instances(), o); }
Object Object::findDerivedBelow(const Object& o) const { return findBelow(derived(), o); }
Object Object::instanceCounterpart(const Object& o) const { return counterpart(instances(), o); }
Object Object::derivedCounterpart(const Object& o) const { return counterpart(derived(), o); }

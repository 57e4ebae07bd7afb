// StaticObject: associations. The edit of links is the link driver's (pym/core/link.h); the
// steps below are what this backend gives it.
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <vector>

#include "pym/core/link.h"
#include "pym/core/meta_model.h"
#include "pym/core/per_thread.h"
#include "pym/core/uml.h"
#include "pym/mem/static_object.h"
#include "pym/mem/static_structure.h"

using namespace StaticStructure;

namespace {

// The other role of a role that passed the checks for an object of a class in a mode, and
// what the listed objects must be: of the class `target` or one derived from it, or, for the
// link objects of an end, one of `linkClasses`. Those answers rest on the meta-model's links
// only.
struct PassedLink {
    Object role, type;
    int mode = 0;
    std::int32_t otherRole = 0;
    Object target;
    std::shared_ptr<const std::unordered_set<std::int32_t>> linkClasses;
    // The role's own link classes (PymMeta::LinkClassIdsOf), null when it has none; asked
    // for modes 0 and 2 only, and kept only where the compiled answer is.
    std::shared_ptr<const std::unordered_set<std::int32_t>> roleLinkClasses;
    bool roleLinkClassesKept = false;
    // The class of a listed object last found to be `target` or derived from it, while the
    // entry stands (what a class derives from rests on the meta-model's links only), where
    // that answer is the compiled one; held, so that no other class takes its address.
    mutable Object passedPeerType;
};
KeptAnswers<PassedLink>& passedLinks() { return PerThread<KeptAnswers<PassedLink>>::Get(); }

}  // namespace

void StaticObject::buildLinkIndex() const {
    auto idx = std::make_unique<LinkIndex>();
    for (const StaticLink& l : links()) idx->add(l.first, l.second);
    const_cast<StaticObject*>(this)->rare().index = std::move(idx);
}

bool StaticObject::hasLinkEntry(std::int32_t roleId, StaticObject* peer) const {
    if (LinkIndex* index = linkIndex()) return index->count(roleId, peer) != 0;
    auto range = links().equal_range(roleId);
    for (const StaticLink* it = range.first; it != range.second; ++it)
        if (it->second == peer) return true;
    if (static_cast<std::size_t>(range.second - range.first) > kLinkIndexThreshold) buildLinkIndex();
    return false;
}

void StaticObject::addLinkEntry(std::int32_t roleId, StaticObject* peer) {
    MetaEdit edit(this, peer);
    LinkIndex* index = linkIndex();
    if (index) index->add(roleId, peer);  // first, so that a failure of either leaves both as they were
    try {
        extra().links.add(roleId, peer);
    } catch (...) {
        if (index) index->remove(roleId, peer, 1);
        throw;
    }
}

bool StaticObject::eraseLinkEntry(std::int32_t roleId, StaticObject* peer) {
    MetaEdit edit(this, peer);
    if (!extra_) return false;
    Links& links = extra_->links;
    LinkIndex* index = linkIndex();
    const std::uint32_t count = index ? index->count(roleId, peer) : 0;
    if (index && count == 0) return false;
    if (index && links.eraseLater(roleId, peer, 1)) {  // the first of the pair's entries goes at the next read
        index->remove(roleId, peer, 1);
        return true;
    }
    auto range = links.equal_range(roleId);
    const std::size_t from = static_cast<std::size_t>(range.first - links.begin());
    const std::size_t to = from + static_cast<std::size_t>(range.second - range.first);
    if (count == 1) {  // a hub's only entry of the pair: no need to meet the others first
        const std::size_t at = links.findOnly(from, to, peer);
        if (at == Links::npos) return false;
        links.eraseAt(at);
        index->remove(roleId, peer, 1);
        return true;
    }
    // The first entry in the range, as every reader of the links would meet it.
    for (const StaticLink* it = range.first; it != range.second; ++it)
        if (it->second == peer) {
            links.eraseAt(static_cast<std::size_t>(it - links.begin()));
            if (index) index->remove(roleId, peer, 1);
            return true;
        }
    if (!index && static_cast<std::size_t>(range.second - range.first) > kLinkIndexThreshold) buildLinkIndex();
    return false;
}

void StaticObject::removeAllLinkEntries(std::int32_t roleId, StaticObject* peer, std::vector<StaticObject*>* removed) {
    MetaEdit edit(this, peer);
    if (!extra_) return;
    Links& links = extra_->links;
    if (LinkIndex* index = linkIndex()) {
        if (roleId != 0) {
            const std::uint32_t n = index->count(roleId, peer);
            if (n == 0) return;
            removed->reserve(removed->size() + n);
            if (links.eraseLater(roleId, peer, n)) {  // gone at the next read; the index counts only the rest
                index->remove(roleId, peer, n);
                removed->insert(removed->end(), n, peer);
                return;
            }
            auto range = links.equal_range(roleId);
            const std::size_t from = static_cast<std::size_t>(range.first - links.begin());
            const std::size_t to = from + static_cast<std::size_t>(range.second - range.first);
            std::size_t gone = 0;
            if (n == 1) {  // the usual case: found from whichever end is nearer
                const std::size_t at = links.findOnly(from, to, peer);
                if (at != Links::npos) {
                    links.eraseAt(at);
                    gone = 1;
                }
            } else {
                gone = links.erasePeer(from, to, peer, n);  // the index's count tells where to stop
            }
            index->remove(roleId, peer, static_cast<std::uint32_t>(gone));
            removed->insert(removed->end(), gone, peer);
            return;
        }
        dropLinkIndex();
    }
    std::size_t from = 0, to = links.size();
    if (roleId != 0) {
        auto range = links.equal_range(roleId);
        from = static_cast<std::size_t>(range.first - links.begin());
        to = from + static_cast<std::size_t>(range.second - range.first);
    }  // else the pair's other role is unknown: every role
    const std::size_t gone = links.erasePeer(from, to, peer);
    removed->insert(removed->end(), gone, peer);
}

// Written into both callers, so that the walk costs no call of its own.
[[gnu::always_inline]] inline void StaticObject::appendPeers(const Object& role, int mode, LinkClassIds* kept,
                                                             bool askEmptyRole, std::vector<StaticObject*>& out) {
    std::int32_t k = role.uniqueId();
    if (k == 0) throw pym_exception(NullObjectException());
    auto range = links().equal_range(k);
    if (range.first == range.second && !askEmptyRole) return;
    bool plain = mode != ASSOCMODE_PEERS ||
                 (type().uniqueId() == Uml::Association::metaClass.uniqueId() &&
                  k == Uml::Association::role_assocClass.uniqueId());
    if (plain) {
        for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
        return;
    }
    const LinkClassIds asked = kept ? nullptr : PymMeta::LinkClassIdsOf(role);
    if (kept && !*kept) *kept = PymMeta::LinkClassIdsOf(role);
    const std::unordered_set<std::int32_t>& classes = kept ? **kept : *asked;
    for (auto it = range.first; it != range.second; ++it) {
        StaticObject* x = it->second;
        if (!x) throw pym_exception("StaticObject in map is NULL");
        if (!classes.empty() && classes.count(x->type().uniqueId())) {
            auto far = x->links().equal_range(k);
            for (auto f = far.first; f != far.second; ++f) out.push_back(f->second);
        } else {
            out.push_back(x);
        }
    }
}

std::vector<ObjectImpl*> StaticObject::getAssociation(const Object& role, int mode) {
    std::vector<StaticObject*> picked;
    appendPeers(role, mode, nullptr, true, picked);
    std::vector<ObjectImpl*> r;
    r.reserve(picked.size());
    for (StaticObject* o : picked) r.push_back(o->clone());
    return r;
}

void StaticObject::AppendPeers(const Object& role, int mode, std::vector<StaticObject*>& out) {
    appendPeers(role, mode, nullptr, false, out);
}

void StaticObject::AppendPeers(const Object& role, int mode, LinkClassIds& linkClasses,
                               std::vector<StaticObject*>& out) {
    appendPeers(role, mode, &linkClasses, false, out);
}

// The in-memory steps of one setAssociation: each link is an entry at each end, holding one
// reference on the object it names.
class StaticObject::LinkSteps final : public PymLink::LinkSteps {
public:
    LinkSteps(StaticObject* self, const Object& role, int mode, bool direct)
        : self_(self), role_(role), mode_(mode), direct_(direct) {}

    bool refuse(const std::vector<ObjectImpl*>& list, const std::vector<ObjectImpl*>& once) override {
        StaticObject* me = self_;
        if (direct_ && me->parent_ && me->parent_->Archetype() && !me->parent_->subtype_)
            throw pym_exception("Links can not be added to instance objects. Instance objects can not be modified");
        k_ = role_.uniqueId();
        if (k_ == 0) throw pym_exception(NullObjectException());
        const Object type = me->type();
        const std::uint64_t generation = Uml::MetaModelGeneration();
        const PassedLink* passed = passedLinks().find(generation, [&](const PassedLink& p) {
            return p.mode == mode_ && p.role.impl == role_.impl && p.type.impl == type.impl;
        });
        if (passed) {
            kp_ = passed->otherRole;
            linkEnd_ = passed->linkClasses != nullptr;
            if (linkEnd_) refuseLinkObjects(list, *passed->linkClasses);
            else refuseTargets(list, *passed);
        } else {
            refuseRoles(list, type, generation);
        }
        // Through a role of an association class, the role's entries hold link objects (mode
        // 2) and peers set directly (mode 0) side by side: each mode's set replaces its own.
        if (mode_ != TARGETFROMCLASS) {
            if (passed && passed->roleLinkClassesKept) {
                linkClasses_ = passed->roleLinkClasses;
            } else {
                linkClasses_ = PymMeta::LinkClassIdsOf(role_);
                if (linkClasses_->empty()) linkClasses_.reset();
            }
        }
        for (ObjectImpl* p : list)
            if (!staticOrRefuse(p, "invalid association!")) throw pym_exception("invalid association!");
        for (ObjectImpl* p : list) me->RefuseOtherNetwork(static_cast<StaticObject*>(p), "linked to");
        if (once.size() != list.size())
            throw pym_exception("Fatal error in StaticObject::setAssociation(). Map insertion failed: 1");
        return true;
    }

    // The checks of the role against the object's class and of the listed objects against
    // the role: peers and a link object's end must be of the role's target class, the link
    // objects of an end of the association class. Sets the other role.
    void refuseRoles(const std::vector<ObjectImpl*>& list, const Object& type, std::uint64_t generation) {
        // The other role and the class's ends come from the compiled meta-model, not from
        // walks of the meta objects on every call.
        const auto info = PymMeta::AssociationRoleOf(role_);
        kp_ = info->OtherRole().uniqueId();
        const auto cls = PymMeta::ClassOf(type);
        if (mode_ == TARGETFROMCLASS) {
            cls->CheckAssociation();
            if (cls->association.isNull())
                throw pym_exception("TARGETFROMCLASS was requested and I'm not an association class!");
            if (cls->associationRoles.size() != 2)
                throw pym_exception("Invalid association " + cls->associationName + " found in meta information");
            const Uml::AssociationRole* mine = nullptr;
            for (const Uml::AssociationRole& r : cls->associationRoles)
                if (r.uniqueId() == k_) mine = &r;
            if (mine == nullptr) throw pym_exception("Invalid role name  specified in StaticObject::setAssociation!");
            const Uml::Class target = PymMeta::AssociationRoleOf(*mine)->target;
            refuseTargets(list, target);
            keep(type, target, generation);
        } else if (mode_ == ASSOCMODE_PEERS || mode_ == ASSOCMODE_LINKS) {
            cls->CheckEnds();
            if (cls->targetingRoleIds.count(kp_) == 0)
                throw pym_exception("Invalid meta specified in StaticObject::setAssociation!");
            // Without an association class, the link objects of an end are its peers.
            linkEnd_ = mode_ == ASSOCMODE_LINKS && !info->associationClass.isNull();
            if (linkEnd_) {
                refuseLinkObjects(list, *info->linkClassIds);
                keep(type, Object(), generation, info->linkClassIds);
            } else {
                refuseTargets(list, info->target);
                keep(type, info->target, generation);
            }
        } else {
            throw pym_exception("Invalid mode in StaticObject::setAssociation()");
        }
    }

    static void refuseTargets(const std::vector<ObjectImpl*>& list, const Object& target) {
        for (ObjectImpl* p : list)
            if (IsNullImpl(p) || !PymMeta::IsDerivedFrom(p->type(), target)) throw pym_exception("invalid association!");
    }
    // As above, for the roles kept: a peer of the class that passed last passes again.
    static void refuseTargets(const std::vector<ObjectImpl*>& list, const PassedLink& passed) {
        for (ObjectImpl* p : list) {
            if (IsNullImpl(p)) throw pym_exception("invalid association!");
            const Object& type = p->type();
            if (type.impl == passed.passedPeerType.impl && type.impl != nullptr) continue;
            if (!PymMeta::IsDerivedFrom(type, passed.target)) throw pym_exception("invalid association!");
            // The compiled ancestry is kept only when all it rests on is watched: asked
            // twice, it is then the same one.
            if (MetaOnly(type) && (type.uniqueId() == passed.target.uniqueId() ||
                                   PymMeta::AncestorIdsOf(type) == PymMeta::AncestorIdsOf(type)))
                passed.passedPeerType = type;
        }
    }
    static void refuseLinkObjects(const std::vector<ObjectImpl*>& list,
                                  const std::unordered_set<std::int32_t>& linkClasses) {
        for (ObjectImpl* p : list)
            if (IsNullImpl(p) || !linkClasses.count(p->type().uniqueId())) throw pym_exception("invalid association!");
    }

    // The roles passed for this class in this mode: kept while the meta-model's links stand.
    void keep(const Object& type, const Object& target, std::uint64_t generation,
              std::shared_ptr<const std::unordered_set<std::int32_t>> linkClasses = nullptr) {
        if (!(MetaOnly(role_) && MetaOnly(type) && (target.isNull() || MetaOnly(target)))) return;
        // The role's link classes rest on its association's links only. The compiled answer
        // is kept only when all it rests on is watched: asked twice, it is then the same one.
        std::shared_ptr<const std::unordered_set<std::int32_t>> roleLinkClasses;
        bool roleLinkClassesKept = false;
        if (mode_ != TARGETFROMCLASS) {
            roleLinkClasses = PymMeta::LinkClassIdsOf(role_);
            roleLinkClassesKept = PymMeta::LinkClassIdsOf(role_) == roleLinkClasses;
            if (roleLinkClasses->empty()) roleLinkClasses.reset();
        }
        passedLinks().keep(
            {role_, type, mode_, kp_, target, std::move(linkClasses), std::move(roleLinkClasses), roleLinkClassesKept,
             Object()},
            generation);
    }

    // The peers with an entry back to the object: an entry without one is no link.
    std::vector<Object> linked(ObjectImpl* o) override {
        std::vector<Object> out;
        linkedInto(o, out);
        return out;
    }
    void linkedInto(ObjectImpl* o, std::vector<Object>& out) override {
        StaticObject* me = static_cast<StaticObject*>(o);
        auto range = me->links().equal_range(k_);
        for (auto it = range.first; it != range.second; ++it) {
            StaticObject* p = it->second;
            if (linkClasses_ && (linkClasses_->count(p->type().uniqueId()) != 0) != (mode_ == ASSOCMODE_LINKS))
                continue;
            auto back = p->links().equal_range(kp_);
            for (auto f = back.first; f != back.second; ++f)
                if (f->second == me) out.emplace_back(p->clone());
        }
        std::sort(out.begin(), out.end());
        if (std::adjacent_find(out.begin(), out.end()) != out.end())
            throw pym_exception("Fatal error in StaticObject::setAssociation(). Map insertion failed: 2");
    }

    // A 0..1 end takes one object more: the backend keeps no bound on either end. A link
    // object stands for one link, so its end holds one object: the one it held loses it.
    bool add(ObjectImpl* oi, ObjectImpl* pi, std::vector<Object>& displaced) override {
        StaticObject* o = static_cast<StaticObject*>(oi);
        StaticObject* p = static_cast<StaticObject*>(pi);
        bool changed = false;
        if (linkEnd_) {
            std::vector<StaticObject*> held;
            auto range = p->links().equal_range(kp_);
            for (auto it = range.first; it != range.second; ++it)
                if (it->second != o) held.push_back(it->second);
            for (StaticObject* x : held) {
                displaced.emplace_back(x->clone());
                remove(x, p);
                changed = true;
            }
        }
        if (!o->hasLinkEntry(k_, p)) {
            o->addLinkEntry(k_, p);
            p->clone();
            changed = true;
        }
        if (!p->hasLinkEntry(kp_, o)) {
            p->addLinkEntry(kp_, o);
            o->clone();
            changed = true;
        }
        return changed;
    }

    // The driver holds both objects for the whole edit, so giving back an entry's reference
    // frees nothing here.
    bool remove(ObjectImpl* oi, ObjectImpl* pi) override {
        StaticObject* o = static_cast<StaticObject*>(oi);
        StaticObject* p = static_cast<StaticObject*>(pi);
        bool changed = false;
        if (o->eraseLinkEntry(k_, p)) {
            p->release();
            changed = true;
        }
        if (p->eraseLinkEntry(kp_, o)) {
            o->release();
            changed = true;
        }
        return changed;
    }

    bool parentHasCopies(ObjectImpl* o) override {
        StaticObject* parent = static_cast<StaticObject*>(o)->parent_;
        return parent && parent->hasDerived();
    }

    bool byUniqueId() const override { return true; }

private:
    StaticObject* self_;
    const Object& role_;
    int mode_;
    bool direct_;
    std::int32_t k_ = 0, kp_ = 0;
    bool linkEnd_ = false;  // the objects listed are link objects, each with one object at its end
    // The link classes of the role's association, when it has one and the mode is 0 or 2.
    std::shared_ptr<const std::unordered_set<std::int32_t>> linkClasses_;
};

void StaticObject::setAssociation(const Object& role, const std::vector<ObjectImpl*>& list, int mode, bool direct) {
    Hold self(this);
    LinkSteps steps(this, role, mode, direct);
    PymLink::SetAssociation(this, role, list, mode, steps);
}

// StaticObject: associations, with the links carried into the copies of an archetype.
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "pym/core/copy.h"
#include "pym/core/uml.h"
#include "pym/mem/mem_meta.h"
#include "pym/mem/static_object.h"
#include "pym/mem/static_structure.h"

using namespace MemMeta;
using namespace StaticStructure;

namespace {

// A link between a copy of an object and a copy of its peer, whose parent's own copies
// get the link next.
struct CopyPair {
    Object object, peer, parent;
};

}  // namespace

// Walks the copies of a link at every level: the parent's derived objects and instances,
// theirs, and so on. The peer's copy is looked for in the whole copy, not only below the
// object's parent's copy, as a link may join a grandchild to a child.
void StaticObject::carryToCopies(StaticObject* object, StaticObject* peer,
                                 const std::function<void(StaticObject* copy, StaticObject* peerCopy)>& carry) {
    std::vector<CopyPair> todo{{Object(object->clone()), Object(peer->clone()), Object(object->parent_->clone())}};
    while (!todo.empty()) {
        CopyPair at = std::move(todo.back());
        todo.pop_back();
        for (const Object& pdh : snapshot(as(at.parent)->derivedSet())) {
            StaticObject* pd = as(pdh);
            StaticObject* t = pd;
            while (t && !t->realArchetype_) t = t->parent_;
            if (!t) throw pym_exception("Expected a primarily derived parent somewhere in the hierarchy!");
            StaticObject* x = CounterpartBelow(as(at.peer), t);
            if (!x) continue;
            StaticObject* y = counterpartAmongChildren(as(at.object), pd);
            // Held across `carry`, which may drop the link's own counts on them.
            Object yh(y->clone()), xh(x->clone());
            carry(y, x);
            todo.push_back({std::move(yh), std::move(xh), pdh});
        }
    }
}

void StaticObject::buildLinkIndex() const {
    auto idx = std::make_unique<LinkIndex>();
    ObjectMultimap& links = rare_->links;  // called only after a scan found many entries
    for (auto it = links.begin(); it != links.end(); ++it) (*idx)[{it->first, it->second}].push_back(it);
    rare_->index = std::move(idx);
}

bool StaticObject::hasLinkEntry(std::int32_t roleId, StaticObject* peer) const {
    if (LinkIndex* index = linkIndex()) return index->count({roleId, peer}) != 0;
    auto range = links().equal_range(roleId);
    std::size_t scanned = 0;
    for (auto it = range.first; it != range.second; ++it, ++scanned)
        if (it->second == peer) return true;
    if (scanned > kLinkIndexThreshold) buildLinkIndex();
    return false;
}

void StaticObject::addLinkEntry(std::int32_t roleId, StaticObject* peer) {
    MetaEdit edit(this, peer);
    ObjectMultimap& links = makeLinks();
    auto it = links.emplace_hint(links.upper_bound(roleId), roleId, peer);
    if (LinkIndex* index = linkIndex()) (*index)[{roleId, peer}].push_back(it);
}

bool StaticObject::eraseLinkEntry(std::int32_t roleId, StaticObject* peer) {
    MetaEdit edit(this, peer);
    if (!rare_) return false;
    ObjectMultimap& links = rare_->links;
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
    MetaEdit edit(this, peer);
    if (!rare_) return;
    ObjectMultimap& links = rare_->links;
    if (LinkIndex* index = linkIndex()) {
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
        drop(links.begin(), links.end());  // the pair's other role is unknown
    }
}

std::vector<ObjectImpl*> StaticObject::getAssociation(const Object& role, int mode) {
    std::int32_t k = role.uniqueId();
    if (k == 0) throw pym_exception(NullObjectException());
    std::vector<StaticObject*> picked;
    auto range = links().equal_range(k);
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

void StaticObject::setAssociation(const Object& role, const std::vector<ObjectImpl*>& list, int mode, bool direct) {
    if (direct && parent_ && parent_->archetype_ && !parent_->subtype_)
        throw pym_exception("Links can not be added to instance objects. Instance objects can not be modified");
    std::int32_t k = role.uniqueId();
    if (k == 0) throw pym_exception(NullObjectException());
    Object other = OtherAssociationRole(role);
    std::int32_t kp = other.uniqueId();
    std::set<Uml::Class> s = Uml::AncestorClasses(type());
    if (mode == TARGETFROMCLASS) {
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
        if (!fresh.emplace(o->uniqueId(), Object(o->clone())).second)
            throw pym_exception("Fatal error in StaticObject::setAssociation(). Map insertion failed: 1");
    }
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
    bool refRule = RoleName(role) == "ref" && mode == ASSOCMODE_PEERS && list.size() == 1;
    std::vector<Object> before;
    if (refRule)
        for (const auto& entry : old) before.push_back(entry.second);

    for (auto& [id, ph] : old) {
        StaticObject* p = as(ph);
        if (fresh.erase(id)) continue;
        eraseLinkEntry(k, p);
        p->eraseLinkEntry(kp, this);
        // Each entry held a count on its peer: both go back before a copy's missing link
        // below can throw, or the pair would never be freed (`old` keeps p alive till then).
        p->release();
        const bool counted = refCount_ > 2;  // the hold of this call counts one
        if (counted) --refCount_;
        // The link goes from the copies at every level.
        if (!refRule && parent_)
            carryToCopies(this, p, [&](StaticObject* y, StaticObject* x) {
                if (!y->hasLinkEntry(k, x) || !x->hasLinkEntry(kp, y))
                    throw pym_exception(
                        "Static Datanetwork error: Link corresponding to acrhetype link could not be located "
                        "in derived/instantiated object!");
                y->eraseLinkEntry(k, x);
                x->eraseLinkEntry(kp, y);
                y->release();
                x->release();
            });
        if (!counted)
            throw pym_exception("Recount error is setassociation. At least my parent should have a reference to me!");
    }
    for (auto& [id, ph] : fresh) {
        StaticObject* p = as(ph);
        if (!hasLinkEntry(k, p)) {
            addLinkEntry(k, p);
            p->clone();
        }
        if (!p->hasLinkEntry(kp, this)) {
            p->addLinkEntry(kp, this);
            clone();
        }
        if (!refRule && parent_)
            carryToCopies(this, p, [&](StaticObject* y, StaticObject* x) {
                if (!y->hasLinkEntry(k, x)) {
                    y->addLinkEntry(k, x);
                    x->clone();
                }
                if (!x->hasLinkEntry(kp, y)) {
                    x->addLinkEntry(kp, y);
                    y->clone();
                }
            });
    }
    if (refRule) PymCopy::PassReferenceOn(this, role, before, Object(list[0]->clone()));
}

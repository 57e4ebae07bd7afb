// StaticObject: containment, archetype copies and associations.
#include "pym/mem/static_object.h"

namespace {
[[noreturn]] void notYet() { throw pym_exception("Pym: this in-memory operation is not available yet"); }
}  // namespace

ObjectImpl* StaticObject::getParent(const Object& parentRole) {
    if (!parent_) return NULLOBJECT;
    if (parentRole.uniqueId() == 0) return parent_->clone();
    notYet();
}

void StaticObject::setParent(ObjectImpl*, const Object&, bool) { notYet(); }
void StaticObject::detach() { setParent(nullptr, Object(), true); }

std::vector<ObjectImpl*> StaticObject::getChildren(const Object& childRole, const Object& kind) {
    if (kind.uniqueId() != 0) notYet();
    std::vector<ObjectImpl*> r;
    if (childRole.uniqueId() == 0) {
        for (auto& e : children_) r.push_back(e.second->clone());
    } else {
        auto range = children_.equal_range(childRole.uniqueId());
        for (auto it = range.first; it != range.second; ++it) r.push_back(it->second->clone());
    }
    return r;
}

void StaticObject::setChildren(const Object&, const std::vector<ObjectImpl*>&, bool) { notYet(); }
ObjectImpl* StaticObject::createChild(const Object&, const Object&, ObjectImpl*, bool, bool) { notYet(); }

std::vector<ObjectImpl*> StaticObject::getAssociation(const Object& role, int mode) {
    std::vector<ObjectImpl*> r;
    auto range = associations_.equal_range(role.uniqueId());
    for (auto it = range.first; it != range.second; ++it) r.push_back(it->second->clone());
    return r;
}

void StaticObject::setAssociation(const Object&, const std::vector<ObjectImpl*>&, int, bool) { notYet(); }

// Move and creation refusals of the QEL backend, walked without recursion: the models
// come from files.
#include "pym/qel/qel_refusals.h"

#include <set>
#include <vector>

#include "pym/core/copy.h"
#include "pym/core/uml.h"

namespace QelRefusals {

namespace {

constexpr const char* BELOW_ITSELF = "An object can not be moved below itself!";
constexpr const char* ARCHETYPE_IS_PLACE = "An archetype can not be the new object's parent or one of its ancestors!";
constexpr const char* HOLDS_COPY_OF_PLACE =
    "An archetype can not hold a copy of the new object's parent or of one of its ancestors!";
constexpr const char* BELOW_OWN_COPY = "An archetype can not be moved below one of its copies!";

// parent and its ancestors, nearest first.
std::vector<Object> PlaceAndAbove(ObjectImpl* parent) {
    std::vector<Object> chain;
    std::set<std::int32_t> seen;
    for (Object up(parent->clone()); !up.isNull() && seen.insert(up.uniqueId()).second;
         up = Object(up.impl->getParent(NullParentRole)))
        chain.push_back(up);
    return chain;
}

}  // namespace

void RefuseMoveIntoItsOwnCopies(ObjectImpl* object, ObjectImpl* parent) {
    Object self(object->clone());
    std::vector<Object> chain = PlaceAndAbove(parent);
    std::set<std::int32_t> place;
    for (const Object& up : chain) {
        if (up == self) throw pym_exception(BELOW_ITSELF);
        place.insert(up.uniqueId());
    }
    std::set<std::int32_t> followed;
    for (Object a = self.archetype(); !a.isNull() && followed.insert(a.uniqueId()).second; a = a.archetype())
        if (place.count(a.uniqueId())) throw pym_exception(ARCHETYPE_IS_PLACE);
    if (PymCopy::HoldsCopyOfItsPlace(object, parent)) throw pym_exception(HOLDS_COPY_OF_PLACE);
    std::set<std::int32_t> held;
    std::vector<Object> todo{self};
    while (!todo.empty()) {
        Object o = todo.back();
        todo.pop_back();
        if (!held.insert(o.uniqueId()).second) continue;
        for (const Object& c : MakeObjectVector(o.impl->getChildren(NullChildRole, Uml::Class()))) todo.push_back(c);
    }
    followed.clear();
    for (const Object& up : chain)
        for (Object a = up.archetype(); !a.isNull() && followed.insert(a.uniqueId()).second; a = a.archetype())
            if (held.count(a.uniqueId())) throw pym_exception(BELOW_OWN_COPY);
}

void RefuseCopyIntoItsOwnPlace(ObjectImpl* archetype, ObjectImpl* parent) {
    Object arch(archetype->clone());
    for (const Object& up : PlaceAndAbove(parent))
        if (up == arch) throw pym_exception(ARCHETYPE_IS_PLACE);
    if (PymCopy::HoldsCopyOfItsPlace(archetype, parent)) throw pym_exception(HOLDS_COPY_OF_PLACE);
}

}  // namespace QelRefusals

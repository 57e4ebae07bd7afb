// Creation refusals of the QEL backend, walked without recursion: the models
// come from files.
#include "pym/qel/qel_refusals.h"

#include <set>
#include <vector>

#include "pym/core/copy.h"
#include "pym/core/uml.h"

namespace QelRefusals {

namespace {

constexpr const char* ARCHETYPE_IS_PLACE = "An archetype can not be the new object's parent or one of its ancestors!";
constexpr const char* HOLDS_COPY_OF_PLACE =
    "An archetype can not hold a copy of the new object's parent or of one of its ancestors!";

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

void RefuseCopyIntoItsOwnPlace(ObjectImpl* archetype, ObjectImpl* parent) {
    Object arch(archetype->clone());
    for (const Object& up : PlaceAndAbove(parent))
        if (up == arch) throw pym_exception(ARCHETYPE_IS_PLACE);
    if (PymCopy::HoldsCopyOfItsPlace(archetype, parent)) throw pym_exception(HOLDS_COPY_OF_PLACE);
}

}  // namespace QelRefusals

// What the random testers' nest programs (copies inside copies, links out of them) share:
// where an object lies among copies, and the choice of a copy to make inside a copy. Both
// work over the objects of a model as the testers list them, each with its path in the
// canonical dump (root first), so that a step picks the same objects in every backend and
// in a model opened again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pym/core/object.h"

namespace nest {

using PathObject = std::pair<std::string, Object>;

// True when o is top or lies below it.
bool InsideOf(const Object& o, const Object& top);
// True when o or an object above it has an archetype: o lies in a copy.
bool InCopy(Object o);
// The copies of `o` that subtree copies made (not made on their own).
std::vector<Object> CopiesMadeWithOthers(const Object& o);

// The archetype and the parent of a derive or an instance made inside a copy where one takes
// it (else anywhere), so that copies nest in copies; either is null when no object fits.
// When d % 6 >= 4, now and then a second copy of an object beside one made before (so that
// one copy holds two copies of an object made on their own): an archetype with such a copy
// picked by `a`, the place of one of those by `b`. Otherwise any object but the root by `a`,
// and by `b` a parent that lies in a derived copy (nothing can be made inside an instance),
// or any parent. `takes(parent, cls)` tells whether a parent has a place for class cls.
struct CopyInsidePick {
    const PathObject* archetype = nullptr;
    const PathObject* parent = nullptr;
};
CopyInsidePick PickCopyInside(const std::vector<PathObject>& live,
                              const std::function<bool(const Object& parent, const Object& cls)>& takes,
                              std::uint32_t a, std::uint32_t b, std::uint32_t d);

}  // namespace nest

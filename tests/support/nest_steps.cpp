/*
 * Implements the nest helpers over the testers' list of live objects, each paired with its dump
 * path. Where and PickFrom turn a filter and a seed number into a pointer into that list, so every
 * pick stays valid only while the list is unchanged. InsideOf and InCopy walk the parent chain,
 * and CopiesMadeWithOthers keeps the copies without a real archetype. PickCopyInside first tries,
 * for some values of d, to reuse a place where an earlier copy was made on its own inside a copy.
 * Otherwise, or when that place cannot take the class, it picks any non-root archetype and then a
 * parent, preferring ones in a derived copy.
 */
#include "tests/support/nest_steps.h"

#include <algorithm>
#include <map>
#include <set>

namespace nest {

namespace {

template <class F>
std::vector<const PathObject*> Where(const std::vector<PathObject>& live, F f) {
    std::vector<const PathObject*> out;
    for (const PathObject& item : live)
        if (f(item.second)) out.push_back(&item);
    return out;
}

// k wraps around the size: with three items, k = 7 picks v[1].
const PathObject* PickFrom(const std::vector<const PathObject*>& v, std::uint32_t k) {
    return v.empty() ? nullptr : v[k % v.size()];
}

}  // namespace

// The walk starts at o itself, so an object counts as inside itself.
bool InsideOf(const Object& o, const Object& top) {
    for (Object x = o; !x.isNull(); x = x.parent())
        if (x == top) return true;
    return false;
}

bool InCopy(Object o) {
    for (; !o.isNull(); o = o.parent())
        if (!o.archetype().isNull()) return true;
    return false;
}

// The set union lists an object that is both an instance and derived once; merge leaves such
// duplicates behind in the temporary from derived().
std::vector<Object> CopiesMadeWithOthers(const Object& o) {
    std::set<Object> all = o.instances();
    all.merge(o.derived());
    std::vector<Object> out;
    for (const Object& c : all)
        if (!c.hasRealArchetype()) out.push_back(c);
    return out;
}

CopyInsidePick PickCopyInside(const std::vector<PathObject>& live,
                              const std::function<bool(const Object& parent, const Object& cls)>& takes,
                              std::uint32_t a, std::uint32_t b, std::uint32_t d) {
    CopyInsidePick pick;
    // A copy made on its own whose parent lies in a copy: the spot a second such copy can go
    // beside it.
    auto placed = [](const Object& c) { return c.hasRealArchetype() && !c.parent().isNull() && InCopy(c.parent()); };
    // Two of the six residues, 4 and 5, try this branch.
    if (d % 6 >= 4) {
        pick.archetype = PickFrom(Where(live,
                                        [&](const Object& o) {
                                            for (const Object& c : o.instances())
                                                if (placed(c)) return true;
                                            for (const Object& c : o.derived())
                                                if (placed(c)) return true;
                                            return false;
                                        }),
                                  a);
        if (pick.archetype) {
            // The archetype was chosen for having at least one placed copy, so places below is
            // never empty.
            std::set<Object> copies = pick.archetype->second.instances();
            copies.merge(pick.archetype->second.derived());
            std::vector<Object> places;
            for (const Object& c : copies)
                if (placed(c)) places.push_back(c.parent());
            // By path: the ids of copies are no order that a reopened model keeps.
            std::map<std::int32_t, std::string> pathOf;
            for (const PathObject& item : live) pathOf[item.second.uniqueId()] = item.first;
            auto path = [&](const Object& o) {
                auto it = pathOf.find(o.uniqueId());
                return it == pathOf.end() ? std::string("?") : it->second;
            };
            // Sorting by path rather than by handle gives the same order in every backend and
            // after reopening.
            std::sort(places.begin(), places.end(), [&](const Object& x, const Object& y) { return path(x) < path(y); });
            const Object& place = places[b % places.size()];
            // pick.parent stays null when the place is not among the live objects, which sends the
            // pick to the fallback.
            for (const PathObject& item : live)
                if (item.second == place) pick.parent = &item;
            // A place that cannot hold the archetype's class is dropped, and the fallback below
            // then picks the archetype anew.
            if (pick.parent && !takes(pick.parent->second, pick.archetype->second.impl->type())) pick.parent = nullptr;
        }
    }
    if (pick.parent) return pick;
    // live's first item is the root, so the root is never the archetype here.
    pick.archetype = PickFrom(Where(live, [&](const Object& o) { return !(live.front().second == o); }), a);
    if (!pick.archetype) return pick;
    Object cls = pick.archetype->second.impl->type();
    auto fits = [&](const Object& o) { return takes(o, cls); };
    // Parents inside a copy that are not instances come first; any parent that can take the class
    // is used only when none of those exists.
    auto parents = Where(live, [&](const Object& o) { return fits(o) && InCopy(o) && !o.impl->isInstance(); });
    if (parents.empty()) parents = Where(live, fits);
    pick.parent = PickFrom(parents, b);
    return pick;
}

}  // namespace nest

// What the random testers' programs see of a meta-model and of a model: the places a parent
// holds children in, the roles an object links through, the ends of a link class, and the
// model's objects in dump order by path, from which a step picks its objects; and what became
// of a call a step made. Every list is in an order of names, never of handles, so that a step
// picks the same objects in every backend and in a model opened again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pym/core/object.h"
#include "pym/core/pym_exception.h"
#include "pym/core/uml.h"

namespace testprog {

using Paths = std::vector<std::pair<std::string, Object>>;

// A composition a parent of some class can hold a child of some concrete class under.
struct Place {
    Uml::CompositionChildRole childRole;
    Uml::CompositionParentRole parentRole;
    Uml::Class childClass;
};

// The name a child role is sorted by (each tester keeps the order its seeds were made with).
using RoleNaming = std::string (*)(const Object& role);

// Every place under a parent of `parentClass` (its own compositions and its ancestors'), one
// per concrete class the child role takes, by child role name and class name.
std::vector<Place> PlacesUnder(const Object& parentClass, RoleNaming naming);
// Those of the places whose child class is `cls`.
std::vector<Place> PlacesFor(const Object& parentClass, const Object& cls, RoleNaming naming);

// The navigable roles an object of `cls` links through, by access name, leaving out those
// named in `unedited` (when given).
std::vector<Uml::AssociationRole> RolesFrom(const Object& cls, const std::vector<std::string>* unedited = nullptr);

// True when the association of `r` has a link class.
bool HasLinkClass(const Uml::AssociationRole& r);
// The ends of the association whose link class is `linkClass`, by access name (none for another
// class).
std::vector<Uml::AssociationRole> EndsOf(const Object& linkClass);
// The objects of the subtree of `top`, counted up to one past `stop`.
std::size_t SubtreeSize(const Object& top, std::size_t stop);

// What a step sees of the model: its objects in dump order, each with its path.
struct View {
    const Paths& live;
    std::map<std::int32_t, std::string> pathOf;

    explicit View(const Paths& l) : live(l) {
        for (const auto& [p, o] : live) pathOf[o.uniqueId()] = p;
    }
    std::string path(const Object& o) const {
        auto it = pathOf.find(o.uniqueId());
        return it == pathOf.end() ? "?" : it->second;
    }
    template <class F>
    std::vector<const std::pair<std::string, Object>*> where(F f) const {
        std::vector<const std::pair<std::string, Object>*> out;
        for (const auto& item : live)
            if (f(item.second)) out.push_back(&item);
        return out;
    }
    const Object* find(const std::string& p) const {
        for (const auto& [q, o] : live)
            if (q == p) return &o;
        return nullptr;
    }
    bool isRoot(const Object& o) const { return !live.empty() && live.front().second == o; }
};

// The item k picks from v (k modulo its size): where it lies in v, or null when v is empty.
template <class T>
const T* PickFrom(const std::vector<T>& v, std::uint32_t k) {
    return v.empty() ? nullptr : &v[k % v.size()];
}
// The same item, as a value (T() when v is empty): for lists of pointers, such as View::where.
template <class T>
T PickOne(const std::vector<T>& v, std::uint32_t k) {
    return v.empty() ? T() : v[k % v.size()];
}

// What became of a call: refused with a pym_exception, or (foreign) with anything else.
struct Refusal {
    bool refused = false;
    bool foreign = false;  // something else than a pym_exception
    std::string text;
};

template <class F>
Refusal Guard(F&& f) {
    Refusal r;
    try {
        f();
    } catch (const pym_exception& e) {
        r.refused = true;
        r.text = e.what();
    } catch (const std::exception& e) {
        r.refused = r.foreign = true;
        r.text = std::string("std::exception: ") + e.what();
    } catch (...) {
        r.refused = r.foreign = true;
        r.text = "an exception of unknown type";
    }
    return r;
}

}  // namespace testprog

// Helpers shared by the three files of StaticObject's structure: containment
// (static_containment.cpp), archetype copies (static_copy.cpp) and associations
// (static_associations.cpp). Internal to the in-memory backend.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "pym/core/meta_model.h"
#include "pym/core/uml.h"
#include "pym/core/object.h"
#include "pym/mem/static_object.h"

namespace StaticStructure {

// The in-memory object behind p, nullptr for none (null or the null object); an object of
// another backend is refused with `message`.
inline StaticObject* staticOrRefuse(ObjectImpl* p, const char* message) {
    if (IsNullImpl(p)) return nullptr;
    StaticObject* s = StaticObject::From(p);
    if (!s) throw pym_exception(message);
    return s;
}

// Holds a reference for the length of an operation that may otherwise free the object.
struct Hold {
    explicit Hold(StaticObject* o) : p(o) { p->clone(); }
    ~Hold() { p->release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    StaticObject* p;
};

// The objects of a derived set as handles, so that work on one cannot free the next.
inline std::vector<Object> snapshot(const StaticObject::DerivedSet& s) {
    std::vector<Object> v;
    v.reserve(s.size());
    for (StaticObject* d : s) v.emplace_back(d->clone());
    return v;
}

inline StaticObject* as(const Object& o) { return static_cast<StaticObject*>(o.impl); }

// A watched meta object (Uml::Watched, the test every kept answer about the meta-model
// passes): what a per-thread kept answer may hold, since every change of its links moves
// the meta-model's count.
inline bool MetaOnly(const Object& o) { return Uml::Watched(o); }

// The last few answers about the meta-model that passed its checks, for one thread (declare
// it thread_local), each valid while the meta-model stays at the generation it was kept at
// (Uml::MetaModelGeneration()). `Entry` holds the meta objects of the question as handles, so
// that no other meta object takes their addresses while they are kept, and the answer.
template <class Entry, std::size_t N = 8>
class KeptAnswers {
public:
    // The entry kept at `generation` that `same` accepts, or null.
    template <class Same>
    const Entry* find(std::uint64_t generation, Same same) const {
        for (const Slot& s : slots_)
            if (s.generation == generation && same(s.entry)) return &s.entry;
        return nullptr;
    }
    // Keeps `entry` in place of the oldest, when the meta-model is still at `generation`
    // (the generation read before the answer was worked out).
    void keep(Entry entry, std::uint64_t generation) {
        if (Uml::MetaModelGeneration() != generation) return;
        Slot& s = slots_[next_];
        next_ = (next_ + 1) % N;
        s.generation = 0;  // not valid while it is being replaced
        s.entry = std::move(entry);
        s.generation = generation;
    }

private:
    struct Slot {
        Entry entry;
        std::uint64_t generation = 0;
    };
    Slot slots_[N];
    std::size_t next_ = 0;  // the one replaced next
};

// The roles a new child of class `kind` takes under a parent of class `parentType`: the
// given child role, or the one composition joining the classes, once both classes fit it.
struct CreationRoles {
    Object childRole, parentRole;
};
inline CreationRoles checkedCreationRoles(const Object& childRole, const Object& kind, const Object& parentType) {
    Object cr = childRole.uniqueId() != 0 ? childRole : PymMeta::DeducedChildRole(kind, parentType);
    if (cr.isNull())
        throw pym_exception("Role must be specified for " + PymMeta::Subject(kind, parentType) +
                            PymMeta::WhyNoRoleDeduced(kind, parentType));
    const auto comp = PymMeta::CompositionOfChildRole(cr);
    if (!PymMeta::IsDerivedFrom(parentType, comp->parentClass))
        throw pym_exception("Invalid childrole specified for creating " + PymMeta::Subject(kind, parentType));
    if (!PymMeta::IsDerivedFrom(kind, comp->childClass))
        throw pym_exception("Invalid child specified: " + PymMeta::Subject(kind, parentType));
    return {cr, comp->parentRole};
}

}  // namespace StaticStructure

// Answers about the meta-model kept between calls. Every such answer rests on the meta-model's
// two edit counts (pym/core/uml.h): Uml::MetaModelGeneration for children and links,
// Uml::MetaValueGeneration for values of meta objects. `Counts` is the key each answer is kept
// under, and what tells it stale; `Ring` keeps the last few answers about held meta objects.
// An answer is kept only over meta objects that announce their edits (Uml::Watched), which the
// caller asks before keeping: the counts say nothing about any other.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "pym/core/object.h"
#include "pym/core/uml.h"

namespace PymKept {

// The meta-model's two edit counts at one moment. An answer worked out at `Counts::Now()`
// stands while both counts stay where they were.
struct Counts {
    std::uint64_t model = 0;
    std::uint64_t values = 0;

    [[gnu::always_inline]] static Counts Now() {
        return Counts{Uml::generations::model.load(std::memory_order_acquire),
                      Uml::generations::values.load(std::memory_order_acquire)};
    }
    // Whether nothing in the meta-model changed since these counts were read.
    [[gnu::always_inline]] bool Current() const {
        return model == Uml::generations::model.load(std::memory_order_acquire) &&
               values == Uml::generations::values.load(std::memory_order_acquire);
    }
    friend bool operator==(const Counts&, const Counts&) = default;
};

// The last N answers about meta objects, each standing for the counts it was worked out under;
// a new answer takes the place of the oldest. The meta object is held, so that no other takes
// its address while its answer is kept. Plain data of one thread: a caller keeps its own ring
// per thread.
template <class V, std::size_t N>
class Ring {
public:
    // The answer kept about `key` under `now`, or null.
    const V* Find(const ObjectImpl* key, const Counts& now) const {
        for (const Slot& s : slots_)
            if (s.filled && s.key.impl == key && s.counts == now) return &s.value;
        return nullptr;
    }
    // Keeps `value` about `key`, worked out at `at`, unless the meta-model changed since `at`
    // (then the answer may rest on what was read half before and half after the edit). True
    // when kept.
    bool Keep(const Object& key, const Counts& at, V value) {
        if (!at.Current()) return false;
        Slot& s = slots_[next_];
        next_ = (next_ + 1) % N;
        s.value = V();  // what the slot held goes before the key it was kept about
        s.key = key;
        s.counts = at;
        s.value = std::move(value);
        s.filled = true;
        return true;
    }

private:
    struct Slot {
        Object key;
        Counts counts;
        V value{};
        bool filled = false;
    };
    Slot slots_[N];
    std::size_t next_ = 0;
};

}  // namespace PymKept

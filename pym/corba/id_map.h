// Maps of 32-bit ids held in flat arrays, for the wire id tables and the receiver's index
// of records (wire_ids.cpp, unwrap.cpp): a conversion looks ids up for every record,
// parent and peer, and a node-based map costs an allocation and a cache miss per entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace PymCORBA {
namespace detail {

// Open addressing with linear probing and deletion by shifting back. A slot is free when
// its key (kFreeByKey) or else its value is 0, so a table must never store that 0.
template <class K, class V, bool kFreeByKey>
class FlatMap {
public:
    const V* find(K key) const {
        if (slots_.empty()) return nullptr;
        for (std::size_t at = Home(key);; at = (at + 1) & mask_) {
            const Slot& s = slots_[at];
            if (!Used(s)) return nullptr;
            if (s.key == key) return &s.value;
        }
    }
    V* find(K key) { return const_cast<V*>(static_cast<const FlatMap&>(*this).find(key)); }

    // Adds the entry unless the key is present; the stored value either way.
    V& emplace(K key, V value) {
        if ((size_ + 1) * 2 > slots_.size()) Grow();
        for (std::size_t at = Home(key);; at = (at + 1) & mask_) {
            Slot& s = slots_[at];
            if (!Used(s)) {
                s = Slot{key, value};
                ++size_;
                return s.value;
            }
            if (s.key == key) return s.value;
        }
    }

    // Keeps the array: the next document is usually as large as the last.
    void clear() {
        if (size_ == 0) return;
        for (Slot& s : slots_) s = Slot{K(), V()};
        size_ = 0;
    }

private:
    struct Slot {
        K key;
        V value;
    };
    static bool Used(const Slot& s) { return kFreeByKey ? s.key != 0 : s.value != 0; }
    // Fibonacci hashing: keys in a stride still spread over the whole array.
    std::size_t Home(K key) const {
        return static_cast<std::size_t>((static_cast<std::uint32_t>(key) * 2654435769u) >> shift_) & mask_;
    }
    void Grow() {
        std::vector<Slot> old;
        old.swap(slots_);
        std::size_t cap = old.empty() ? 64 : old.size() * 2;
        slots_.assign(cap, Slot{K(), V()});
        mask_ = cap - 1;
        shift_ = 32;
        for (std::size_t c = cap; c > 1; c >>= 1) --shift_;
        size_ = 0;
        for (const Slot& s : old)
            if (Used(s)) emplace(s.key, s.value);
    }
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    unsigned shift_ = 32;
    std::size_t size_ = 0;
};

// Any 32-bit key to a value, in pages of sixteen consecutive keys found through a
// FlatMap of page numbers. Ids are handed out one after the other, so the entries of
// neighbouring objects share a cache line and the page table stays small enough to
// stay in cache; scattered keys cost one page each, a bounded 68 bytes.
template <class V>
class PagedMap {
public:
    const V* find(std::uint32_t key) const {
        const Page* page = pageFor(key >> kBits);
        if (!page) return nullptr;
        unsigned bit = key & kLow;
        return ((page->used >> bit) & 1u) ? &page->values[bit] : nullptr;
    }
    V* find(std::uint32_t key) { return const_cast<V*>(static_cast<const PagedMap&>(*this).find(key)); }
    bool contains(std::uint32_t key) const { return find(key) != nullptr; }

    // False, and the stored value kept, when the key is present.
    bool insert(std::uint32_t key, V value) {
        const std::uint32_t number = key >> kBits;
        Page* known = const_cast<Page*>(pageFor(number));
        if (!known) {
            pageOf_.emplace(number, static_cast<std::uint32_t>(pages_.size() + 1));
            pages_.emplace_back();
            lastNumber_ = number;
            lastIndex_ = static_cast<std::uint32_t>(pages_.size() - 1);
            known = &pages_.back();
        }
        Page& page = *known;
        unsigned bit = key & kLow;
        if ((page.used >> bit) & 1u) return false;
        page.used |= 1u << bit;
        page.values[bit] = value;
        return true;
    }

    void erase(std::uint32_t key) {
        if (Page* page = const_cast<Page*>(pageFor(key >> kBits))) page->used &= ~(1u << (key & kLow));
    }

    void clear() {
        pageOf_.clear();
        pages_.clear();
        lastIndex_ = kNoPage;
    }

private:
    static constexpr unsigned kBits = 4;
    static constexpr std::uint32_t kLow = (1u << kBits) - 1;
    struct Page {
        std::uint32_t used = 0;
        V values[1u << kBits] = {};
    };
    static constexpr std::uint32_t kNoPage = ~std::uint32_t{0};

    // The page of a page number, or nullptr; the last one found is kept, since neighbouring
    // keys (ids handed out in a row) mostly come one after the other.
    const Page* pageFor(std::uint32_t number) const {
        if (lastIndex_ != kNoPage && lastNumber_ == number) return &pages_[lastIndex_];
        const std::uint32_t* p = pageOf_.find(number);
        if (!p) return nullptr;
        lastNumber_ = number;
        lastIndex_ = *p - 1;
        return &pages_[*p - 1];
    }

    FlatMap<std::uint32_t, std::uint32_t, false> pageOf_;  // key >> kBits -> page index + 1
    std::vector<Page> pages_;
    mutable std::uint32_t lastNumber_ = 0;
    mutable std::uint32_t lastIndex_ = kNoPage;  // index into pages_ of lastNumber_'s page
};

}  // namespace detail
}  // namespace PymCORBA

// StaticObject: the in-memory implementation of ObjectImpl, used by every object of an
// in-memory data network and by the Uml meta-model, which its bootstrap builds from these
// objects directly. Also the backend's registries: live objects, open networks, type holders.
//
//   StaticObject* o = new StaticObject(&Uml::Class::metaClass, 1, nullptr, false, true);
//   parent->LinkChild(Uml::Diagram::role_classes.uniqueId(), o);   // raw link, as the bootstrap does
//   o->setStringAttr(Uml::Class::attr_name, "Port", true);
//   Object handle(o);                                              // the handle takes the reference over
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <new>
#include <unordered_map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "pym/core/meta_model.h"
#include "pym/core/object.h"

// Whether AddressSanitizer is on, which must see each object freed on its own (and whose
// LeakSanitizer does not look inside slabs mapped by hand): GCC says so with
// __SANITIZE_ADDRESS__, clang 14 (the fuzz builds) only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define PYM_MEM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PYM_MEM_ASAN 1
#endif
#endif

class DataNetwork;
class StaticObject;

// The attribute values of one object in one array sorted by kind, then by the attribute's
// uniqueId: most objects of a large model hold one or two values, and a map per kind costs a
// header and a node each. Kinds follow the order of the MEM file's sections. An entry is 16
// bytes: numbers and flags in place, and so are texts of up to ten bytes (the names and tags
// most objects carry); a longer text is one block of its length and bytes, an array a vector,
// behind an owning pointer. Two entries live inside the object itself, so a typical object's
// values cost no allocation at all.
struct StaticObjectValues {
    // 0 text, 1 flag, 2 integer, 3 real, then the arrays of each in the same order.
    using Kinds = std::tuple<std::string, bool, std::int64_t, double, std::vector<std::string>, std::vector<bool>,
                             std::vector<std::int64_t>, std::vector<double>>;
    static constexpr std::size_t kKinds = std::tuple_size_v<Kinds>;
    template <class T, std::size_t I = 0>
    static constexpr std::size_t kindOf() {
        static_assert(I < kKinds, "not a kind of value");
        if constexpr (std::is_same_v<T, std::tuple_element_t<I, Kinds>>)
            return I;
        else
            return kindOf<T, I + 1>();
    }
    template <class T>
    static constexpr bool kInPlace = std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
                                     std::is_same_v<T, double>;
    static constexpr std::size_t kTextInPlace = 10;  // the bytes of an entry beside its id, kind and flag

    // A text that does not fit its entry: its length, then its bytes (no NUL).
    struct TextBlock {
        std::uint32_t size;
        char* bytes() { return reinterpret_cast<char*>(this + 1); }
        const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
    };

    struct Entry {
        std::int32_t id;
        std::uint8_t kind;
        std::uint8_t desynched : 1;  // set directly while the object had an archetype
        std::uint8_t textInPlace : 7;  // a text held in the entry: its length + 1; 0 when behind the pointer
        char head[2];  // a text in place runs from here through the payload
        union {
            bool b;
            std::int64_t i;
            double d;
            void* p;  // owned: a TextBlock for a text, a T for an array
        } payload;

        // A text as a view of its bytes, the other kinds as themselves.
        template <class T>
        decltype(auto) get() const {
            if constexpr (std::is_same_v<T, bool>)
                return (payload.b);
            else if constexpr (std::is_same_v<T, std::int64_t>)
                return (payload.i);
            else if constexpr (std::is_same_v<T, double>)
                return (payload.d);
            else if constexpr (std::is_same_v<T, std::string>)
                return text();
            else
                return static_cast<const T&>(*static_cast<const T*>(payload.p));
        }
        std::string_view text() const {
            if (textInPlace) return std::string_view(head, textInPlace - 1u);
            const auto* t = static_cast<const TextBlock*>(payload.p);
            return std::string_view(t->bytes(), t->size);
        }
        std::size_t index() const { return kind; }
    };
    static_assert(sizeof(Entry) == 16, "an entry is an id, its kind and flag, and ten bytes");
    static_assert(offsetof(Entry, payload) == offsetof(Entry, head) + 2, "a text in place is one run of bytes");
    static_assert(offsetof(Entry, head) + kTextInPlace == sizeof(Entry), "a text in place ends with the entry");

    // What find() gives for a text: null, or a view of the text behind `*`.
    class TextRef {
    public:
        TextRef(std::nullptr_t = nullptr) {}
        explicit TextRef(const Entry* e) : e_(e) {}
        explicit operator bool() const { return e_ != nullptr; }
        std::string_view operator*() const { return e_->text(); }
        friend bool operator==(const TextRef& a, std::nullptr_t) { return a.e_ == nullptr; }

    private:
        const Entry* e_ = nullptr;
    };
    static constexpr std::size_t kScanLimit = 8;  // below this, a plain scan beats a search per kind

    StaticObjectValues() { clearSlots(); }
    StaticObjectValues(const StaticObjectValues& o) : StaticObjectValues() { copyFrom(o); }
    StaticObjectValues(StaticObjectValues&& o) noexcept {
        std::memcpy(static_cast<void*>(slots_), o.slots_, sizeof slots_);
        o.clearSlots();
    }
    StaticObjectValues& operator=(const StaticObjectValues& o) {
        if (this != &o) {
            StaticObjectValues copy(o);
            *this = std::move(copy);
        }
        return *this;
    }
    StaticObjectValues& operator=(StaticObjectValues&& o) noexcept {
        if (this != &o) {
            destroyAll();
            std::memcpy(static_cast<void*>(slots_), o.slots_, sizeof slots_);
            o.clearSlots();
        }
        return *this;
    }
    ~StaticObjectValues() { destroyAll(); }

    bool onHeap() const { return slots_[0].kind == kHeap; }
    std::size_t size() const {
        if (onHeap()) return static_cast<std::size_t>(slots_[0].id);
        return (slots_[0].kind != kEmpty) + (slots_[1].kind != kEmpty);
    }
    bool empty() const { return size() == 0; }
    const Entry* begin() const { return onHeap() ? static_cast<const Entry*>(slots_[0].payload.p) : slots_; }
    const Entry* end() const { return begin() + size(); }

    // The first entry not ordered before (kind, id).
    const Entry* lowerBound(std::size_t kind, std::int32_t id) const {
        return std::lower_bound(begin(), end(), std::pair<std::size_t, std::int32_t>(kind, id),
                                [](const Entry& e, const std::pair<std::size_t, std::int32_t>& k) {
                                    return e.kind < k.first || (e.kind == k.first && e.id < k.second);
                                });
    }
    // The value of the attribute, or null; a text comes as a TextRef.
    template <class T>
    auto find(std::int32_t id) const {
        constexpr std::size_t kind = kindOf<T>();
        const Entry* it = lowerBound(kind, id);
        const bool found = it != end() && it->kind == kind && it->id == id;
        if constexpr (std::is_same_v<T, std::string>)
            return found ? TextRef(it) : TextRef();
        else
            return found ? &it->template get<T>() : static_cast<const T*>(nullptr);
    }
    // Sets or replaces the value; false when `unique` is asked and the attribute already has one.
    template <class T>
    [[gnu::always_inline]] bool put(std::int32_t id, T&& value, bool unique = false) {
        using U = std::decay_t<T>;
        constexpr std::size_t kind = kindOf<U>();
        // A fresh object's first and second values (in order) go in place at once; the entries
        // in place are always the first slots.
        if (!onHeap()) {
            Entry* slot = nullptr;
            if (slots_[0].kind == kEmpty)
                slot = &slots_[0];
            else if (slots_[1].kind == kEmpty &&
                     (slots_[0].kind < kind || (slots_[0].kind == kind && slots_[0].id < id)))
                slot = &slots_[1];
            if (slot) {
                Entry e = fresh(id, kind);
                setValue(e, std::forward<T>(value));
                *slot = e;
                return true;
            }
        }
        return putElsewhere(id, std::forward<T>(value), unique);
    }

private:
    // put() past the slots in place.
    template <class T>
    [[gnu::noinline]] bool putElsewhere(std::int32_t id, T&& value, bool unique) {
        using U = std::decay_t<T>;
        constexpr std::size_t kind = kindOf<U>();
        // Values mostly arrive in order (a file's sections): a new last entry needs no search.
        const std::size_t n = size();
        if (n < capacity() && (n == 0 || begin()[n - 1].kind < kind || (begin()[n - 1].kind == kind && begin()[n - 1].id < id))) {
            Entry e = fresh(id, kind);
            setValue(e, std::forward<T>(value));
            data()[n] = e;
            setSize(n + 1);
            return true;
        }
        Entry* pos = data() + (lowerBound(kind, id) - begin());
        if (pos != data() + size() && pos->kind == kind && pos->id == id) {
            if (unique) return false;
            if constexpr (kInPlace<U>) {
                setPayload(*pos, value);
            } else if constexpr (std::is_same_v<U, std::string>) {
                Entry e = fresh(id, kind);
                setText(e, value);  // before the old text goes: a failure leaves the entry as it was
                destroy(*pos);
                e.desynched = pos->desynched;
                *pos = e;
            } else {
                U& held = *static_cast<U*>(pos->payload.p);
                held = std::forward<T>(value);
            }
            return true;
        }
        Entry e = fresh(id, kind);
        setValue(e, std::forward<T>(value));
        try {
            insertAt(static_cast<std::size_t>(pos - data()), e);
        } catch (...) {
            destroy(e);
            throw;
        }
        return true;
    }

public:
    // Desynchronisation belongs to the attribute, whatever kinds of value it holds: true when
    // any entry of the id carries the flag.
    bool isDesynched(std::int32_t id) const {
        if (size() <= kScanLimit) {
            for (const Entry& e : *this)
                if (e.id == id && e.desynched) return true;
            return false;
        }
        for (std::size_t kind = 0; kind < kKinds; ++kind) {
            const Entry* it = lowerBound(kind, id);
            if (it != end() && it->kind == kind && it->id == id && it->desynched) return true;
        }
        return false;
    }
    // Flags the entry of kind T, which the caller has just put.
    template <class T>
    void markDesynched(std::int32_t id) {
        constexpr std::size_t kind = kindOf<T>();
        Entry* pos = data() + (lowerBound(kind, id) - begin());
        if (pos != data() + size() && pos->kind == kind && pos->id == id) pos->desynched = true;
    }
    // The desynchronised attribute ids, ascending and each once.
    std::vector<std::int32_t> desynchedIds() const {
        std::vector<std::int32_t> ids;
        for (const Entry& e : *this)
            if (e.desynched) ids.push_back(e.id);
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        return ids;
    }
    // The values of one kind as a map (for callers that inspect an object; nothing reads through it).
    template <class T>
    std::map<std::int32_t, T> mapOf() const {
        std::map<std::int32_t, T> m;
        constexpr std::size_t kind = kindOf<T>();
        for (const Entry* it = lowerBound(kind, std::numeric_limits<std::int32_t>::min()); it != end() && it->kind == kind;
             ++it)
            m.emplace_hint(m.end(), it->id, T(it->template get<T>()));
        return m;
    }
    // Takes every entry of `from` over (this one must be empty), in room of exactly their
    // number; `from` is left empty with the room it had, for the next use.
    void adopt(StaticObjectValues& from) {
        if (!from.onHeap() && !onHeap() && empty()) {  // both in place: the slots as they stand
            std::memcpy(static_cast<void*>(slots_), from.slots_, sizeof slots_);
            from.clearSlots();
            return;
        }
        const std::size_t n = from.size();
        if (n <= 2 && !onHeap() && empty()) {  // a fresh object's, as a reader has it
            std::memcpy(static_cast<void*>(slots_), from.begin(), n * sizeof(Entry));
            from.forget();
            return;
        }
        if (n > 2) {
            Entry* room = allocate(n);
            std::memcpy(static_cast<void*>(room), from.begin(), n * sizeof(Entry));
            destroyAll();
            setHeap(room, n, n);
        } else {
            destroyAll();
            clearSlots();
            std::memcpy(static_cast<void*>(slots_), from.begin(), n * sizeof(Entry));
        }
        from.forget();
    }
    // Removes every entry, keeping the room taken (a buffer reused from one object to the next).
    void clear() {
        Entry* d = data();
        for (std::size_t i = 0, n = size(); i < n; ++i) destroy(d[i]);
        forget();
    }

private:
    static constexpr std::uint8_t kEmpty = 0xFF;  // an unused slot in place
    static constexpr std::uint8_t kHeap = 0xFE;   // slot 0: id the size, payload the room; slot 1: id the room's size

    Entry* data() { return onHeap() ? static_cast<Entry*>(slots_[0].payload.p) : slots_; }
    std::size_t capacity() const { return onHeap() ? static_cast<std::size_t>(slots_[1].id) : 2; }
    static Entry fresh(std::int32_t id, std::size_t kind) {
        return Entry{id, static_cast<std::uint8_t>(kind), 0, 0, {}, {}};
    }
    void clearSlots() {
        std::memset(static_cast<void*>(slots_), 0, sizeof slots_);
        slots_[0].kind = slots_[1].kind = kEmpty;
    }
    void setHeap(Entry* room, std::size_t n, std::size_t cap) {
        slots_[0] = fresh(static_cast<std::int32_t>(n), kHeap);
        slots_[0].payload.p = room;
        slots_[1] = fresh(static_cast<std::int32_t>(cap), kEmpty);
    }
    void setSize(std::size_t n) {
        if (onHeap())
            slots_[0].id = static_cast<std::int32_t>(n);
        else
            for (std::size_t i = n; i < 2; ++i) slots_[i].kind = kEmpty;
    }
    // Drops the entries without freeing what they own (it went elsewhere); the room stays.
    void forget() {
        if (onHeap())
            slots_[0].id = 0;
        else
            clearSlots();
    }
    static Entry* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) throw std::bad_alloc();
        return static_cast<Entry*>(::operator new(n * sizeof(Entry)));
    }
    // Gives a fresh entry its value; what it allocates the entry then owns.
    template <class T>
    static void setValue(Entry& e, T&& value) {
        using U = std::decay_t<T>;
        if constexpr (kInPlace<U>)
            setPayload(e, value);
        else if constexpr (std::is_same_v<U, std::string>)
            setText(e, value);
        else
            e.payload.p = new U(std::forward<T>(value));
    }
    static void setText(Entry& e, std::string_view text) {
        if (text.size() <= kTextInPlace) {
            e.textInPlace = static_cast<std::uint8_t>(text.size() + 1);
            if (!text.empty()) std::memcpy(e.head, text.data(), text.size());
            return;
        }
        if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
        auto* t = static_cast<TextBlock*>(::operator new(sizeof(TextBlock) + text.size()));
        t->size = static_cast<std::uint32_t>(text.size());
        std::memcpy(t->bytes(), text.data(), text.size());
        e.textInPlace = 0;
        e.payload.p = t;
    }
    template <class U>
    static void setPayload(Entry& e, U v) {
        if constexpr (std::is_same_v<U, bool>)
            e.payload.b = v;
        else if constexpr (std::is_same_v<U, std::int64_t>)
            e.payload.i = v;
        else
            e.payload.d = v;
    }
    void insertAt(std::size_t at, const Entry& e) {
        const std::size_t n = size();
        if (n == capacity()) {
            // Half as much again: an object's values are mostly set once, so room kept spare
            // stays spare for the model's lifetime.
            const std::size_t cap = n < 2 ? 2 : n + n / 2;
            Entry* room = allocate(cap);
            const Entry* old = begin();
            std::memcpy(static_cast<void*>(room), old, at * sizeof(Entry));
            room[at] = e;
            std::memcpy(static_cast<void*>(room + at + 1), old + at, (n - at) * sizeof(Entry));
            if (onHeap()) ::operator delete(slots_[0].payload.p);
            setHeap(room, n + 1, cap);
            return;
        }
        Entry* d = data();
        std::memmove(static_cast<void*>(d + at + 1), d + at, (n - at) * sizeof(Entry));
        d[at] = e;
        setSize(n + 1);
    }
    static void destroy(Entry& e) {
        switch (e.kind) {
            case 0:
                if (!e.textInPlace) ::operator delete(e.payload.p);
                break;
            case 4: delete static_cast<std::vector<std::string>*>(e.payload.p); break;
            case 5: delete static_cast<std::vector<bool>*>(e.payload.p); break;
            case 6: delete static_cast<std::vector<std::int64_t>*>(e.payload.p); break;
            case 7: delete static_cast<std::vector<double>*>(e.payload.p); break;
            default: break;
        }
    }
    void destroyAll() noexcept {
        clear();
        if (onHeap()) {
            ::operator delete(slots_[0].payload.p);
            clearSlots();
        }
    }
    void copyFrom(const StaticObjectValues& o) {
        for (const Entry& e : o) {
            switch (e.kind) {
                case 0: copyOne<std::string>(e); break;
                case 1: copyOne<bool>(e); break;
                case 2: copyOne<std::int64_t>(e); break;
                case 3: copyOne<double>(e); break;
                case 4: copyOne<std::vector<std::string>>(e); break;
                case 5: copyOne<std::vector<bool>>(e); break;
                case 6: copyOne<std::vector<std::int64_t>>(e); break;
                case 7: copyOne<std::vector<double>>(e); break;
                default: break;
            }
        }
    }
    template <class T>
    void copyOne(const Entry& e) {
        put(e.id, T(e.template get<T>()));
        if (e.desynched) markDesynched<T>(e.id);
    }

    Entry slots_[2];
};

// Orders object pointers by their signed uniqueId, the order of every set of the library.
struct StaticObjectLess {
    bool operator()(const StaticObject* a, const StaticObject* b) const;
};

// One link of an object: the role it is filed under and the object it names, as the pairs
// of a role-keyed map would give them (so `it->second` and `auto [role, peer]` read alike).
struct StaticLink {
    std::int32_t first;    // role uniqueId
    StaticObject* second;  // the peer
};

// How many entries of an object's links name each (role, peer), for an object with many
// links (a hub), so that checking one link does not scan all of them; also how many of each
// pair a hub's block is yet to drop. Open addressing, one 16-byte slot per pair.
class StaticLinkIndex {
public:
    std::uint32_t count(std::int32_t role, const StaticObject* peer) const {
        if (slots_.empty()) return 0;
        for (std::size_t i = home(role, peer);; i = (i + 1) & mask()) {
            const Slot& s = slots_[i];
            if (s.count == 0) return 0;
            if (s.role == role && s.peer == peer) return s.count;
        }
    }
    void add(std::int32_t role, const StaticObject* peer, std::uint32_t n = 1) {
        if ((used_ + 1) * 4 > slots_.size() * 3) rehash(slots_.empty() ? 16 : 2 * slots_.size());
        for (std::size_t i = home(role, peer);; i = (i + 1) & mask()) {
            Slot& s = slots_[i];
            if (s.count == 0) {
                s = Slot{peer, role, n};
                ++used_;
                return;
            }
            if (s.role == role && s.peer == peer) {
                s.count += n;
                return;
            }
        }
    }
    // Counts `n` entries of the pair fewer (the caller took them out).
    void remove(std::int32_t role, const StaticObject* peer, std::uint32_t n) noexcept {
        if (slots_.empty()) return;
        std::size_t i = home(role, peer);
        for (;; i = (i + 1) & mask()) {
            if (slots_[i].count == 0) return;
            if (slots_[i].role == role && slots_[i].peer == peer) break;
        }
        if (slots_[i].count > n) {
            slots_[i].count -= n;
            return;
        }
        // Backward shift: the slots after it that probed past it move up, so no probe stops early.
        slots_[i].count = 0;
        --used_;
        for (std::size_t j = (i + 1) & mask(); slots_[j].count != 0; j = (j + 1) & mask()) {
            const std::size_t k = home(slots_[j].role, slots_[j].peer);
            const bool between = i <= j ? (i < k && k <= j) : (i < k || k <= j);
            if (between) continue;
            slots_[i] = slots_[j];
            slots_[j].count = 0;
            i = j;
        }
    }

private:
    struct Slot {
        const StaticObject* peer;
        std::int32_t role;
        std::uint32_t count;  // 0: an empty slot
    };
    std::size_t mask() const { return slots_.size() - 1; }
    std::size_t home(std::int32_t role, const StaticObject* peer) const {
        std::uint64_t h = reinterpret_cast<std::uintptr_t>(peer) ^
                          (static_cast<std::uint64_t>(static_cast<std::uint32_t>(role)) << 32);
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 32;
        return static_cast<std::size_t>(h) & mask();
    }
    void rehash(std::size_t n) {
        std::vector<Slot> old(n, Slot{nullptr, 0, 0});
        old.swap(slots_);
        for (const Slot& s : old)
            if (s.count != 0)
                for (std::size_t i = home(s.role, s.peer);; i = (i + 1) & mask())
                    if (slots_[i].count == 0) {
                        slots_[i] = s;
                        break;
                    }
    }

    std::vector<Slot> slots_;  // a power of two, at most three quarters used
    std::size_t used_ = 0;
};

// The links of one object in one block, sorted by role and, within a role, in filing order
// (the order getAssociation and the MEM writer give them in): a count, the room, and the
// entries. Most linked objects have one or two links, for which a tree node each and the
// map's own header would cost several times the entries. No block until the first link;
// none again once the last goes. A block of a hub's size also keeps room before its
// entries, so that taking out or filing an entry moves whichever side of it is shorter:
// peers deleted in the order they were filed then cost a hub no move of all the others.
// A hub may also only note what goes (eraseLater), and the block drops it all in one pass
// when it is next read or taken from: a hub losing its peers in any order costs no scan
// and no move per peer. Positions move on every change: nothing keeps them.
class StaticLinks {
public:
    StaticLinks() = default;
    StaticLinks(const StaticLinks&) = delete;
    StaticLinks& operator=(const StaticLinks&) = delete;
    ~StaticLinks() { clear(); }
    void swap(StaticLinks& o) noexcept { std::swap(b_, o.b_); }

    std::size_t size() const {
        settle();
        return b_ ? b_->size : 0;
    }
    bool empty() const { return size() == 0; }
    const StaticLink* begin() const {
        settle();
        return b_ ? first() : nullptr;
    }
    const StaticLink* end() const {
        settle();
        return b_ ? first() + b_->size : nullptr;
    }
    // The entries filed under the role.
    std::pair<const StaticLink*, const StaticLink*> equal_range(std::int32_t role) const {
        settle();
        return rangeOf(role);
    }
    // Files the entry after every entry of its role. Entries noted to go stay where they are:
    // the new one comes after them, and the first of a pair's entries are the ones that go.
    void add(std::int32_t role, StaticObject* peer) {
        const std::size_t n = b_ ? b_->size : 0;
        // Links mostly arrive in role order (a file's records, one role per object): the end.
        const std::size_t at =
            n == 0 || first()[n - 1].first <= role ? n : static_cast<std::size_t>(rangeOf(role).second - first());
        if (!b_ || (headOf() == 0 && n == b_->cap)) grow(n + 1);
        StaticLink* f = first();
        const std::uint32_t h = headOf();
        if (h > 0 && (at < n / 2 || h + n == b_->cap)) {
            std::memmove(static_cast<void*>(f - 1), f, at * sizeof(StaticLink));
            gap(b_)->head = h - 1;
            f[at - 1] = StaticLink{role, peer};  // f - 1 is the first entry now
        } else {
            std::memmove(static_cast<void*>(f + at + 1), f + at, (n - at) * sizeof(StaticLink));
            f[at] = StaticLink{role, peer};
        }
        b_->size = static_cast<std::uint32_t>(n + 1);
    }
    // Notes that the first `n` entries of the pair go (the caller knows it has that many),
    // without moving any; false, with nothing noted, when the block is too small to keep the
    // note: the caller takes them out now.
    bool eraseLater(std::int32_t role, const StaticObject* peer, std::uint32_t n) {
        if (!b_ || !wide(b_)) return false;
        Gap* g = gap(b_);
        if (!g->pending) g->pending = new Pending;
        g->pending->pairs.add(role, peer, n);
        g->pending->left += n;
        return true;
    }
    // The position of the one entry in [from, to) that names `peer`, looked for from both
    // ends at once (a hub's peers mostly go in or against the order they were filed); npos
    // when there is none.
    static constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();
    std::size_t findOnly(std::size_t from, std::size_t to, const StaticObject* peer) const noexcept {
        const StaticLink* f = begin();
        for (; from < to; ++from, --to) {
            if (f[from].second == peer) return from;
            if (f[to - 1].second == peer) return to - 1;
        }
        return npos;
    }
    // Takes out the entry at `at` (an index into begin()).
    void eraseAt(std::size_t at) noexcept {
        settle();
        StaticLink* f = first();
        const std::size_t n = b_->size;
        if (wide(b_) && at < n / 2) {
            std::memmove(static_cast<void*>(f + 1), f, at * sizeof(StaticLink));
            ++gap(b_)->head;
        } else {
            std::memmove(static_cast<void*>(f + at), f + at + 1, (n - at - 1) * sizeof(StaticLink));
        }
        --b_->size;
        fit();
    }
    // Takes out the first `limit` entries in [from, to) that name `peer` (all when no limit is
    // given), keeping the order of the rest; how many went.
    std::size_t erasePeer(std::size_t from, std::size_t to, const StaticObject* peer,
                          std::size_t limit = std::numeric_limits<std::size_t>::max()) noexcept {
        settle();
        if (!b_) return 0;
        StaticLink* f = first();
        std::size_t kept = from, i = from, gone = 0;
        for (; i < to && gone < limit; ++i) {
            if (f[i].second == peer)
                ++gone;
            else
                f[kept++] = f[i];
        }
        if (gone == 0) return 0;
        closeGap(kept, i);
        return gone;
    }
    void clear() noexcept {
        if (b_ && wide(b_)) delete gap(b_)->pending;
        ::operator delete(b_);
        b_ = nullptr;
    }

    // The one empty list that objects without links read as.
    static const StaticLinks& none() {
        static const StaticLinks* const l = new StaticLinks;  // never freed: objects may still be read during exit
        return *l;
    }

private:
    struct Block {
        std::uint32_t size;
        std::uint32_t cap;  // entries the room holds, besides a wide block's gap word
    };
    // The entries noted to go: how many of each pair, and in all.
    struct Pending {
        StaticLinkIndex pairs;
        std::size_t left = 0;
    };
    // In a wide block the room of one entry after the count says how many unused entries
    // come before the first one, and holds the note of the entries that go.
    struct Gap {
        std::uint32_t head;
        Pending* pending;
    };
    static_assert(sizeof(Block) % alignof(StaticLink) == 0, "the entries follow the count aligned");
    static_assert(sizeof(Gap) <= sizeof(StaticLink), "the gap word fits the room of an entry");
    static constexpr std::uint32_t kWide = 16;
    static constexpr std::uint32_t kScan = 8;

    static bool wide(const Block* b) { return b->cap >= kWide; }
    static StaticLink* slots(Block* b) { return reinterpret_cast<StaticLink*>(b + 1) + (wide(b) ? 1 : 0); }
    static Gap* gap(Block* b) { return reinterpret_cast<Gap*>(b + 1); }
    std::uint32_t headOf() const { return wide(b_) ? gap(b_)->head : 0; }
    StaticLink* first() const { return slots(b_) + headOf(); }

    std::pair<const StaticLink*, const StaticLink*> rangeOf(std::int32_t role) const {
        if (!b_) return {nullptr, nullptr};
        const StaticLink* lo = first();
        const StaticLink* last = lo + b_->size;
        if (b_->size <= kScan) {  // most objects' few links: a walk beats two searches
            while (lo != last && lo->first < role) ++lo;
            const StaticLink* hi = lo;
            while (hi != last && hi->first == role) ++hi;
            return {lo, hi};
        }
        lo = std::partition_point(lo, last, [role](const StaticLink& l) { return l.first < role; });
        const StaticLink* hi = std::partition_point(lo, last, [role](const StaticLink& l) { return l.first <= role; });
        return {lo, hi};
    }

    // Every reader sees the block without the entries noted to go. Only a block of an
    // object's own (never none()) has a note, so the change is to a block that is not const.
    void settle() const noexcept {
        if (b_ && wide(b_) && gap(b_)->pending) const_cast<StaticLinks*>(this)->dropPending();
    }
    // One pass in order: each entry of a pair with entries still to go goes, so the first
    // ones of the pair go, as a removal at once would have taken them.
    void dropPending() noexcept {
        Gap* g = gap(b_);
        Pending* p = g->pending;
        g->pending = nullptr;
        StaticLink* f = first();
        const std::size_t n = b_->size;
        std::size_t kept = 0, i = 0;
        for (; i < n && p->left > 0; ++i) {
            if (p->pairs.count(f[i].first, f[i].second) != 0) {
                p->pairs.remove(f[i].first, f[i].second, 1);
                --p->left;
            } else {
                f[kept++] = f[i];
            }
        }
        delete p;
        if (kept != i) closeGap(kept, i);
    }
    // Closes the gap [kept, i) from its shorter side, then fits the room.
    void closeGap(std::size_t kept, std::size_t i) noexcept {
        StaticLink* f = first();
        const std::size_t n = b_->size;
        const std::size_t gone = i - kept;
        if (wide(b_) && kept < n - i) {
            std::memmove(static_cast<void*>(f + gone), f, kept * sizeof(StaticLink));
            gap(b_)->head += static_cast<std::uint32_t>(gone);
        } else {
            std::memmove(static_cast<void*>(f + kept), f + i, (n - i) * sizeof(StaticLink));
        }
        b_->size -= static_cast<std::uint32_t>(gone);
        fit();
    }

    // Room for `need` entries: one more at a time while few, then half as much again, since
    // the links of most objects are filed once and spare room would stay spare.
    void grow(std::size_t need) {
        const std::size_t cap = need <= 4 ? need : need + need / 2;
        if (cap >= std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
        resize(cap);
    }
    // Gives back the block once empty, and room left mostly unused once a hub has lost most
    // links. Called with no entries noted to go.
    void fit() noexcept {
        if (b_->size == 0) {
            clear();
        } else if (b_->cap > 8 && b_->size <= b_->cap / 4) {
            try {
                resize(b_->size + b_->size / 2);
            } catch (const std::bad_alloc&) {
                // The larger room serves as well.
            }
        }
    }
    // New room of `cap` entries (at least the count), the entries first in it. A note of
    // entries to go moves along: only a grown block, wide as well, has one.
    void resize(std::size_t cap) {
        const bool w = cap >= kWide;
        auto* nb = static_cast<Block*>(::operator new(sizeof(Block) + (cap + (w ? 1 : 0)) * sizeof(StaticLink)));
        nb->size = b_ ? b_->size : 0;
        nb->cap = static_cast<std::uint32_t>(cap);
        if (w) *gap(nb) = Gap{0, b_ && wide(b_) ? gap(b_)->pending : nullptr};
        if (b_) std::memcpy(static_cast<void*>(slots(nb)), first(), b_->size * sizeof(StaticLink));
        ::operator delete(b_);
        b_ = nb;
    }

    Block* b_ = nullptr;
};

// The children of an object as (child role id, child) pairs, in role order and, within a
// role, in the order they were filed. A view: it walks the children's sibling links.
class StaticChildList {
public:
    class iterator {
    public:
        using value_type = std::pair<std::int32_t, StaticObject*>;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;
        using reference = value_type;
        using pointer = void;
        iterator() = default;
        explicit iterator(StaticObject* at) : at_(at) {}
        value_type operator*() const;
        iterator& operator++();
        iterator operator++(int) {
            iterator r = *this;
            ++*this;
            return r;
        }
        bool operator==(const iterator& o) const { return at_ == o.at_; }
        bool operator!=(const iterator& o) const { return at_ != o.at_; }

    private:
        StaticObject* at_ = nullptr;
    };
    explicit StaticChildList(StaticObject* first) : first_(first) {}
    iterator begin() const { return iterator(first_); }
    iterator end() const { return iterator(); }
    bool empty() const { return first_ == nullptr; }
    std::size_t size() const;

private:
    StaticObject* first_;
};

// Final: StaticObject::From tells one of these from the other backends' objects by its exact type.
class StaticObject final : public ObjectImpl {
public:
    using Links = StaticLinks;
    using DerivedSet = std::set<StaticObject*, StaticObjectLess>;

    // `type` is the object's class: any handle, which the caller may free at once. The object
    // keeps a use of the SafeTypeContainer's holder of that class (a holder passed in brings
    // the use its caller took). The object registers itself live.
    StaticObject(const Object* type, std::int32_t refCount, StaticObject* archetype, bool subtype,
                 bool realArchetype);

    // --- ObjectImpl, in the interface's order ---
    ObjectImpl* clone() override;
    void release() override;
    DataNetwork* getDataNetwork() override;
    const Object& type() override;
    std::int32_t uniqueId() const override;

    std::string getStringAttr(const Object& attr) override;
    void setStringAttr(const Object& attr, const std::string& value, bool direct) override;
    bool getBooleanAttr(const Object& attr) override;
    void setBooleanAttr(const Object& attr, bool value, bool direct) override;
    std::int64_t getIntegerAttr(const Object& attr) override;
    void setIntegerAttr(const Object& attr, std::int64_t value, bool direct) override;
    double getRealAttr(const Object& attr) override;
    void setRealAttr(const Object& attr, double value, bool direct) override;
    std::vector<std::string> getStringAttrArr(const Object& attr) override;
    void setStringAttrArr(const Object& attr, const std::vector<std::string>& value, bool direct) override;
    std::vector<bool> getBooleanAttrArr(const Object& attr) override;
    void setBooleanAttrArr(const Object& attr, const std::vector<bool>& value, bool direct) override;
    std::vector<std::int64_t> getIntegerAttrArr(const Object& attr) override;
    void setIntegerAttrArr(const Object& attr, const std::vector<std::int64_t>& value, bool direct) override;
    std::vector<double> getRealAttrArr(const Object& attr) override;
    void setRealAttrArr(const Object& attr, const std::vector<double>& value, bool direct) override;

    ObjectImpl* getParent(const Object& parentRole) override;
    void setParent(ObjectImpl* parent, const Object& parentRole, bool direct) override;
    void detach() override;
    std::vector<ObjectImpl*> getChildren(const Object& childRole, const Object& kind) override;
    void setChildren(const Object& childRole, const std::vector<ObjectImpl*>& children, bool direct) override;
    ObjectImpl* createChild(const Object& childRole, const Object& kind, ObjectImpl* archetype, bool subtype,
                            bool realArchetype) override;

    bool hasRealArchetype() override;
    bool isSubtype() override;
    bool isInstance() override;

    std::vector<ObjectImpl*> getAssociation(const Object& role, int mode) override;
    void setAssociation(const Object& role, const std::vector<ObjectImpl*>& peers, int mode, bool direct) override;
    // The peers getAssociation(role, mode) gives, in its order, appended to `out` without a
    // reference each: for a reader that only looks at them before anything changes (the wire's
    // wrap reads their ids), so that no list is made per call. A role without entries asks the
    // meta-model nothing.
    void AppendPeers(const Object& role, int mode, std::vector<StaticObject*>& out);
    // The same for a caller that reads one role of many objects: `linkClasses` holds the
    // role's link classes (PymMeta::LinkClassIdsOf) once a role with entries needed them, and
    // is filled then; the caller keeps it while the meta-model stands.
    using LinkClassIds = std::shared_ptr<const std::unordered_set<std::int32_t>>;
    void AppendPeers(const Object& role, int mode, LinkClassIds& linkClasses, std::vector<StaticObject*>& out);

    std::vector<ObjectImpl*> getDerived() override;
    std::vector<ObjectImpl*> getInstances() override;
    ObjectImpl* getArchetype() override;
    bool hasArchetypeOrCopies() override { return Archetype() != nullptr || hasDerived(); }

    virtual ~StaticObject();

#if !defined(PYM_MEM_ASAN)
    // Objects come from slabs of the backend's own (static_object_pool.cpp): a large model
    // is millions of objects of one size, for which malloc's bins cost time and 16 bytes
    // each. Not under AddressSanitizer, which must see each object freed on its own.
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* p, std::size_t size) noexcept;
    static void operator delete(void* p, const std::nothrow_t&) noexcept;
#endif
    // Bytes of the slabs' live objects (0 without slabs): malloc's statistics do not see them.
    static std::size_t PoolBytes();

    // --- Raw structure, for the Uml bootstrap, the MEM reader and tests. Nothing is verified. ---

    // Files `child` under the child role id (after the children of that role), sets its parent
    // and adds the reference the entry holds. A child already filed somewhere is refused.
    void LinkChild(std::int32_t childRoleId, StaticObject* child);
    // The same for a child that goes after every child filed so far, as a reader filing the
    // records of a written file does and a new object mostly goes; anything else goes the
    // general way.
    void LinkLastChild(std::int32_t childRoleId, StaticObject* child) {
        if (child->parent_ || metaWatched_ || child->metaWatched_ ||
            (child->network_ != network_ && child->firstChild_) || childIndex() ||
            (firstChild_ && firstChild_->prev_->childRole_ > childRoleId)) {
            LinkChild(childRoleId, child);
            return;
        }
        child->clone();
        child->network_ = network_;
        appendChild(childRoleId, child);
    }
    // Adds one entry role id -> peer to this object's links; no reference changes.
    void LinkPeer(std::int32_t roleId, StaticObject* peer);
    // Records `d` (constructed with this object as its archetype) in the derived set.
    void AddDerived(StaticObject* d) { rare().derived.insert(d); }
    // Makes `a` the archetype (flags unchanged) and records this object among a's derived.
    void SetArchetypeRaw(StaticObject* a);
    // Replaces all attribute values at once (the MEM reader's restore; no propagation).
    void AdoptValues(StaticObjectValues&& v);

    StaticObject* Parent() const { return parent_; }
    // uniqueId() without the virtual call, for walks over a whole model.
    std::int32_t Id() const { return id_; }
    StaticObject* Archetype() const { return extra_ ? extra_->archetype : nullptr; }
    bool Subtype() const { return subtype_; }
    bool RealArchetype() const { return realArchetype_; }
    bool Deleted() const { return deleted_; }
    std::int32_t RefCount() const { return refCount_; }
    StaticChildList Children() const { return StaticChildList(firstChild_); }
    StaticObject* FirstChild() const { return firstChild_; }
    StaticObject* LastChild() const { return firstChild_ ? firstChild_->prev_ : nullptr; }
    StaticObject* NextSibling() const { return next_; }
    // The previous sibling; the first child has none.
    StaticObject* PreviousSibling() const { return parent_ && parent_->firstChild_ != this ? prev_ : nullptr; }
    // The child role it is filed under (0 while it has no parent).
    std::int32_t ChildRoleId() const { return childRole_; }
    const Links& Associations() const { return links(); }
    const DerivedSet& DerivedObjects() const { return derivedSet(); }
    // Copies of the values, per kind, for inspection; the writer walks AllValues() instead.
    std::set<std::int32_t> Desynched() const;
    std::map<std::int32_t, std::string> StringValues() const;
    std::map<std::int32_t, bool> BooleanValues() const;
    std::map<std::int32_t, std::int64_t> IntegerValues() const;
    std::map<std::int32_t, double> RealValues() const;
    std::map<std::int32_t, std::vector<std::string>> StringArrayValues() const;
    std::map<std::int32_t, std::vector<bool>> BooleanArrayValues() const;
    std::map<std::int32_t, std::vector<std::int64_t>> IntegerArrayValues() const;
    std::map<std::int32_t, std::vector<double>> RealArrayValues() const;
    const StaticObjectValues& AllValues() const { return values_; }
    const Object* TypePointer() const { return type_; }

    // The in-memory object behind an implementation pointer, or nullptr for any other kind.
    static StaticObject* From(ObjectImpl* p);
    // True when a live in-memory object carries the id.
    static bool IsLive(std::int32_t id);
    static std::size_t LiveCount();
    // A MEM file holds the links and archetypes of its own model only: refuses (before any
    // change) relating this object to `other` when the two lie in two open in-memory networks.
    // `relation` says how, for the message ("linked to", "derived from").
    void RefuseOtherNetwork(StaticObject* other, const char* relation);
    // Marks an in-memory object as a meta object whose changes are announced to the Uml layer
    // (values: Uml::NoteMetaValueChange; children and links: Uml::NoteMetaModelChange); false
    // for any other kind of object.
    static bool WatchMetaValues(ObjectImpl* p);

    // Among the objects below p (not p itself), pre-order in children-map order, the first
    // copy of c made by a subtree copy (in c's derived set, realArchetype false); or nullptr.
    static StaticObject* CounterpartBelow(StaticObject* c, StaticObject* p);
    // Gives back the references a whole tree holds and severs every pointer between its
    // objects (and to objects outside it) first, so that a handle outliving the tree holds
    // an empty, detached object. The root keeps the references held outside the tree.
    static void Teardown(StaticObject* root);

private:
    friend class StaticDataNetwork;
    friend class MemFileReader;
    friend class MemTeardown;

    // The MEM reader builds objects while it still checks the file, and gives them ids only
    // once the whole file has proved sound: a refused file then uses up no ids. Until
    // Register() such an object has id 0 and is not counted live.
    struct Unregistered {};
    StaticObject(Unregistered, const Object* type, bool subtype, bool realArchetype);
    // The same as the public constructor for a type whose use the caller has taken
    // (SafeTypeContainer::TakeType), which the object then keeps as it is.
    struct HeldType {};
    StaticObject(HeldType, const Object* type, std::int32_t refCount, StaticObject* archetype, bool subtype,
                 bool realArchetype);
    void Register();
    // The walk of AppendPeers and getAssociation; `kept`, when given, keeps the role's link
    // classes; `askEmptyRole` asks for them for a role without entries too (getAssociation
    // does, with the errors that may bring).
    void appendPeers(const Object& role, int mode, LinkClassIds* kept, bool askEmptyRole,
                     std::vector<StaticObject*>& out);
    // Registers `n` such objects at once, in the order `next(context)` gives them.
    static void RegisterRun(std::size_t n, StaticObject* (*next)(void* context), void* context);
    // Room for objects taken from the slabs a run at a time, under one lock per run: a
    // reader making a million objects in a row would otherwise take the lock a million
    // times. An object made in such room (with ::new) is deleted as any other; the room
    // not used goes back when the run goes.
    class SlotRun {
    public:
        SlotRun() = default;
        SlotRun(const SlotRun&) = delete;
        SlotRun& operator=(const SlotRun&) = delete;
        ~SlotRun();
        void* take() {
            if (at_ == end_) refill();
            return slots_[at_++];
        }

    private:
        void refill();
        static constexpr std::size_t kRun = 64;
        void* slots_[kRun];
        std::size_t at_ = 0;
        std::size_t end_ = 0;
    };

    using Values = StaticObjectValues;
    [[gnu::always_inline]] inline void checkSetter(const Object& attr, PymMeta::Setter setter,
                                                   const std::string* text = nullptr);
    template <class T>
    void setValue(const Object& attr, const T& value, bool direct);

    // Put first in every primitive that changes an object's children or links: when either
    // object serves as a meta object, the meta-model's count moves on once the change is
    // made (and however the primitive returns), so that no kept answer about the meta-model
    // outlives it. On ordinary objects it costs a test of two flags.
    class MetaEdit {
    public:
        MetaEdit(const StaticObject* a, const StaticObject* b) noexcept
            : meta_(a->metaWatched_ || (b != nullptr && b->metaWatched_)) {}
        MetaEdit(const MetaEdit&) = delete;
        MetaEdit& operator=(const MetaEdit&) = delete;
        ~MetaEdit() {
            if (meta_) NoteMetaModelChange();
        }

    private:
        bool meta_;
    };
    static void NoteMetaModelChange() noexcept;

    // Child bookkeeping. The children are one list through their sibling links, ordered by
    // role and, within a role, by filing; the first child's previous link is the last child,
    // so appending (what a reader and most edits do) and taking a child out are O(1). A
    // parent whose list proves long gets an index from role to its first and last child, so
    // that filing under an early role or reading one role does not walk all the others.
    void fileChild(std::int32_t roleId, StaticObject* child);
    int unfileFrom(StaticObject* p);
    struct ChildGroup {
        StaticObject* first;
        StaticObject* last;
    };
    using ChildIndex = std::map<std::int32_t, ChildGroup>;
    static constexpr std::size_t kChildIndexThreshold = 32;
    ChildIndex* childIndex() const { return rareP() ? rareP()->kids.get() : nullptr; }
    void buildChildIndex() const noexcept;
    // The first and last child filed under the role, or two nulls.
    ChildGroup roleRange(std::int32_t roleId) const;
    void insertChild(std::int32_t roleId, StaticObject* child);
    // Files the child after the last one; the index, if any, is the caller's to keep.
    void appendChild(std::int32_t roleId, StaticObject* child) noexcept {
        child->childRole_ = roleId;
        child->parent_ = this;
        child->next_ = nullptr;
        if (!firstChild_) {
            firstChild_ = child;
            child->prev_ = child;
        } else {
            StaticObject* last = firstChild_->prev_;
            last->next_ = child;
            child->prev_ = last;
            firstChild_->prev_ = child;
        }
    }
    void removeChild(StaticObject* child) noexcept;
    void deleteSelf();
    // This backend's steps of the move driver (moves, deletion, setChildren).
    struct ContainmentSteps;
    void unlinkForDeletion(int held);
    static StaticObject* counterpartAmongChildren(StaticObject* c, StaticObject* p);
    // The steps this backend gives the link driver for one setAssociation.
    class LinkSteps;
    bool eraseLinkEntry(std::int32_t roleId, StaticObject* peer);
    bool hasLinkEntry(std::int32_t roleId, StaticObject* peer) const;
    void addLinkEntry(std::int32_t roleId, StaticObject* peer);
    void removeAllLinkEntries(std::int32_t roleId, StaticObject* peer, std::vector<StaticObject*>* removed);

    // Hubs (many peers under one role) get an index from (role, peer) to the number of their
    // entries, so that checking one link does not scan all of them. Small objects have none.
    using LinkIndex = StaticLinkIndex;
    static constexpr std::size_t kLinkIndexThreshold = 32;
    void buildLinkIndex() const;
    void dropLinkIndex() const {
        if (rareP()) rareP()->index.reset();
    }
    LinkIndex* linkIndex() const { return rareP() ? rareP()->index.get() : nullptr; }
    // What most objects of a large model never have, in one part made on first use: the
    // objects derived from this one, the index of a hub's links, and the index of a long
    // list of children. Once made it stays.
    struct Rare {
        DerivedSet derived;
        std::unique_ptr<LinkIndex> index;
        std::unique_ptr<ChildIndex> kids;
    };
    // The archetype, which every object of a copied subtree has, and the links, which about
    // half the objects of a design space have, cost those objects a small part of their own
    // (three pointers: one of malloc's smallest chunks); the rest of what is rare hangs off
    // it. Once made it stays too.
    struct Extra {
        StaticObject* archetype = nullptr;
        Links links;
        std::unique_ptr<Rare> rare;
    };
    Extra& extra() {
        if (!extra_) extra_ = std::make_unique<Extra>();
        return *extra_;
    }
    Rare* rareP() const { return extra_ ? extra_->rare.get() : nullptr; }
    Rare& rare() {
        Extra& x = extra();
        if (!x.rare) x.rare = std::make_unique<Rare>();
        return *x.rare;
    }
    // Null needs no room: an object that never had an archetype keeps none.
    void setArchetypePointer(StaticObject* a) {
        if (!extra_ && !a) return;
        extra().archetype = a;
    }
    const DerivedSet& derivedSet() const { return rareP() ? rareP()->derived : noDerived(); }
    // Whether any object is derived from this one, without the shared empty set.
    bool hasDerived() const {
        const Rare* r = rareP();
        return r != nullptr && !r->derived.empty();
    }
    void eraseDerived(StaticObject* d) {
        if (rareP()) rareP()->derived.erase(d);
    }
    static const DerivedSet& noDerived() {
        static const DerivedSet* const s = new DerivedSet;  // never freed: objects may still be read during exit
        return *s;
    }
    const Links& links() const { return extra_ ? extra_->links : StaticLinks::none(); }

    // Pointers first, then counters and flags, so that padding does not grow every object.
    DataNetwork* network_ = nullptr;
    const Object* type_;
    StaticObject* parent_ = nullptr;
    StaticObject* firstChild_ = nullptr;
    StaticObject* next_ = nullptr;  // the next sibling; null for the last child
    StaticObject* prev_ = nullptr;  // the previous sibling; the first child's is the last child
    Values values_;
    std::unique_ptr<Extra> extra_;
    std::int32_t refCount_;
    std::int32_t id_;
    std::int32_t childRole_ = 0;  // the role it is filed under, while parent_ is set
    bool subtype_ : 1;
    bool realArchetype_ : 1;
    bool deleted_ : 1 = false;
    bool mark_ : 1 = false;  // scratch flag of tree walks
    // Serves as a meta object: every change of its values, children and links is announced to
    // the Uml layer. Set on the objects the Uml bootstrap makes, on whatever is filed under
    // such an object (the attributes and roles made with the typed API) and on the objects
    // the defaults plans read.
    bool metaWatched_ : 1 = false;
};

inline StaticChildList::iterator::value_type StaticChildList::iterator::operator*() const {
    return {at_->ChildRoleId(), at_};
}
inline StaticChildList::iterator& StaticChildList::iterator::operator++() {
    at_ = at_->NextSibling();
    return *this;
}
inline std::size_t StaticChildList::size() const {
    std::size_t n = 0;
    for (const StaticObject* c = first_; c; c = c->NextSibling()) ++n;
    return n;
}

// Shared class holders: every in-memory object points to the holder of its class, so that its
// type stays sound however short-lived the handle its creator passed. Thread-safe.
namespace SafeTypeContainer {
// The holder for the class, counting one more user.
const Object* GetSafeType(const Object& cls);
// Gives back one use of a holder; the last one frees it. Not a holder: nothing happens.
void ReleaseSafeType(const Object* holder);
// Counts `n` more users of a holder at once (a reader that made that many objects with it
// while holding a use of its own). Not a holder: nothing happens.
void AddUses(const Object* holder, std::int32_t n) noexcept;
// True when the pointer is a holder of this container.
bool IsHolder(const Object* p);
// Number of objects using the holder of this class (0 when none exists).
std::int32_t UserCount(const Object& cls);
// What a new object keeps as its type: a holder as it is (its use already taken), any other
// handle's class as one more use of its holder. A null handle stays as it is: the Uml
// bootstrap makes its first meta objects before it sets their (process-wide) class handles.
const Object* HoldType(const Object* type);
// The holder of the class with one more use (a holder passed in: itself, one more use); a
// null handle stays as it is. What a new object of that class keeps as its type.
const Object* TakeType(const Object& cls);
}  // namespace SafeTypeContainer
using SafeTypeContainer::GetSafeType;

// The open in-memory networks, the most recently constructed first.
std::list<DataNetwork*>& StaticNetworkList();

#include "pym/mem/mem_file.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <tuple>
#include <string_view>
#include <type_traits>

#include "pym/core/data_network.h"
#include "pym/core/meta_model.h"
#include "pym/core/uml.h"
#include "pym/mem/static_object.h"
#include "platform/posix/file_replacement.h"

// The reader's access to objects it builds before they are registered.
class MemFileReader {
public:
    // `type` is a holder whose use the reader takes for the object later (or the object
    // goes before then): nothing is counted here.
    using Slots = StaticObject::SlotRun;
    static StaticObject* Make(Slots& slots, const Object* type, bool subtype, bool realArchetype) {
        return ::new (slots.take()) StaticObject(StaticObject::Unregistered{}, type, subtype, realArchetype);
    }
    static StaticObjectValues& Values(StaticObject* o) { return o->values_; }
    static void Register(StaticObject* o) { o->Register(); }
    static void RegisterRun(std::size_t n, StaticObject* (*next)(void*), void* context) {
        StaticObject::RegisterRun(n, next, context);
    }
    static void Discard(StaticObject* o) { delete o; }
};

namespace MemFile {
namespace {

constexpr std::uint8_t kEndMark = 0xFF;
const char* const kCantRead = "can't read from file, probably MEM file is corrupted";
const char* const kCorrupt = "MEM file corrupt!";
const char* const kMapBack = " failed to map back id's in file to already created objects!";

// ---------------------------------------------------------------- writing

// A name as the file holds it (its bytes and the NUL), kept in a block of fixed size: it is
// copied as the whole block, in a few wide moves, and the buffer then moves on by its size.
struct Name {
    static constexpr std::size_t kBlock = 64;
    char bytes[kBlock];
    std::uint8_t size;  // with the NUL
};
static_assert(kMaxName + 1 <= Name::kBlock, "a name fits its block");

// The bytes being made, in one buffer kept for the whole save.
class RecordBuffer {
public:
    explicit RecordBuffer(std::size_t capacity)
        : data_(std::make_unique_for_overwrite<char[]>(capacity)), at_(data_.get()), end_(at_ + capacity) {}

    const char* data() const { return data_.get(); }
    std::size_t size() const { return static_cast<std::size_t>(at_ - data_.get()); }
    // Drops the first `n` bytes (those written out), keeping the rest at the start.
    void dropFront(std::size_t n) {
        const std::size_t rest = size() - n;
        std::memmove(data_.get(), data_.get() + n, rest);
        at_ = data_.get() + rest;
    }

private:
    friend class RecordWriter;

    // Room for `n` more bytes after `at` (where the writer stands): the writer's new place.
    [[gnu::noinline]] char* grow(char* at, std::size_t n) {
        const std::size_t used = static_cast<std::size_t>(at - data_.get());
        const std::size_t more = std::max(2 * static_cast<std::size_t>(end_ - data_.get()), used + n);
        auto bigger = std::make_unique_for_overwrite<char[]>(more);
        std::memcpy(bigger.get(), data_.get(), used);
        data_ = std::move(bigger);
        end_ = data_.get() + more;
        return data_.get() + used;
    }

    std::unique_ptr<char[]> data_;
    char* at_;
    char* end_;
};

// Writes the fields of one record into a buffer through a pointer of its own (one the
// stores cannot touch, so it stays in a register), handed back by finish(). Room is asked
// for ahead of a group of fields whose most size is known, so that a field then costs a
// store and no check of its own. Numbers go little-endian whatever the host.
class RecordWriter {
public:
    explicit RecordWriter(RecordBuffer& buffer) : buffer_(buffer), at_(buffer.at_), end_(buffer.end_) {}
    void finish() { buffer_.at_ = at_; }

    [[gnu::always_inline]] inline void room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - at_) < n) {
            at_ = buffer_.grow(at_, n);
            end_ = buffer_.end_;
        }
    }
    // Each within the room asked for last; a name takes the room of its whole block.
    void u8(std::uint8_t v) { *at_++ = static_cast<char>(v); }
    void u32(std::uint32_t v) { store(v); }
    void u64(std::uint64_t v) { store(v); }
    void bytes(const char* p, std::size_t n) {
        std::memcpy(at_, p, n);
        at_ += n;
    }
    void name(const Name& n) {
        std::memcpy(at_, n.bytes, Name::kBlock);
        at_ += n.size;
    }
    // The next `n` bytes, within the room asked for, filled by the caller.
    char* take(std::size_t n) {
        char* at = at_;
        at_ += n;
        return at;
    }
    // Where the writer stands, counted from the start of the buffer (which may move as it grows).
    std::size_t offset() const { return static_cast<std::size_t>(at_ - buffer_.data_.get()); }
    template <class U>
    static void storeAt(char* p, U v) {
        v = little(v);
        std::memcpy(p, &v, sizeof v);
    }
    // Room for a count that is known only once the entries after it are written; `patch`
    // fills it in.
    std::size_t countPlace() {
        const std::size_t at = static_cast<std::size_t>(at_ - buffer_.data_.get());
        at_ += 4;
        return at;
    }
    void patch(std::size_t at, std::uint32_t v) {
        v = little(v);
        std::memcpy(buffer_.data_.get() + at, &v, sizeof v);
    }

private:
    template <class U>
    static U little(U v) {
        if constexpr (std::endian::native == std::endian::big) {
            if constexpr (sizeof v == 4)
                return __builtin_bswap32(v);
            else
                return __builtin_bswap64(v);
        }
        return v;
    }
    template <class U>
    void store(U v) {
        v = little(v);
        std::memcpy(at_, &v, sizeof v);
        at_ += sizeof v;
    }

    RecordBuffer& buffer_;
    char* at_;
    char* end_;
};

// A text the reader would refuse is refused here, before anything of it is written.
void checkText(const char* what, std::string_view s, std::size_t limit) {
    if (s.size() > limit || std::memchr(s.data(), 0, s.size()) != nullptr)
        throw pym_exception(std::string("MEM file not written: ") + what + " \"" + std::string(s.substr(0, 60)) +
                            "\" is longer than " + std::to_string(limit) + " bytes or holds a NUL byte");
}

// The text's bytes, then its NUL (a view has none of its own to copy).
void putText(RecordWriter& out, std::string_view s, std::size_t limit, const char* what) {
    checkText(what, s, limit);
    out.room(s.size() + 1);
    out.bytes(s.data(), s.size());
    out.u8(0);
}

void putF64(RecordWriter& out, double v) { out.u64(std::bit_cast<std::uint64_t>(v)); }

std::uint32_t fileId(const StaticObject* o) { return static_cast<std::uint32_t>(o->Id()); }

// Keys (meta ids, class holders) to the names written for them, each checked once, in a
// small open-addressed table: a save asks for the same few names once or more per object.
template <class Key>
class NameTable {
public:
    NameTable() : slots_(16) {}

    [[gnu::always_inline]] inline const Name* find(Key key) const {
        for (std::size_t i = hash(key) & mask();; i = (i + 1) & mask()) {
            const Slot& s = slots_[i];
            if (!s.name || s.key == key) return s.name;
        }
    }
    const Name& add(Key key, const char* what, const std::string& text) {
        checkText(what, text, kMaxName);
        Name& n = names_.emplace_back();
        std::memset(n.bytes, 0, sizeof n.bytes);
        std::memcpy(n.bytes, text.data(), text.size());
        n.size = static_cast<std::uint8_t>(text.size() + 1);
        if (2 * (names_.size() + 1) > slots_.size()) {  // at most half full: a look-up always ends
            std::vector<Slot> old(2 * slots_.size());
            old.swap(slots_);
            for (const Slot& s : old)
                if (s.name) put(s.key, s.name);
        }
        put(key, &n);
        return n;
    }

private:
    struct Slot {
        Key key{};
        const Name* name = nullptr;
    };
    std::size_t mask() const { return slots_.size() - 1; }
    static std::size_t hash(Key key) {
        std::uint64_t bits;
        if constexpr (std::is_pointer_v<Key>)
            bits = reinterpret_cast<std::uintptr_t>(key);
        else
            bits = static_cast<std::uint32_t>(key);
        return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ULL) >> 32);
    }
    void put(Key key, const Name* name) {
        std::size_t i = hash(key) & mask();
        while (slots_[i].name) i = (i + 1) & mask();
        slots_[i] = Slot{key, name};
    }

    std::vector<Slot> slots_;
    std::deque<Name> names_;  // where the slots point: never moved
};

// Names of meta objects, resolved once per save: a look-up that finds the name is short
// enough to go inline, the first one of each name is not.
class Names {
public:
    explicit Names(DataNetwork* meta) : meta_(meta) {}

    // By the class holder the object keeps (the objects of a class share one).
    const Name& className(StaticObject* o) {
        if (const Name* n = classes_.find(o->TypePointer())) [[likely]]
            return *n;
        return addClass(o);
    }
    const Name& childRole(std::int32_t id) { return lookup(Kind::kChildRole, id); }
    const Name& linkRole(std::int32_t id) { return lookup(Kind::kLinkRole, id); }
    const Name& attribute(std::int32_t id) { return lookup(Kind::kAttribute, id); }

private:
    enum class Kind { kChildRole, kLinkRole, kAttribute };

    const Name& lookup(Kind kind, std::int32_t id) {
        if (const Name* n = tables_[static_cast<int>(kind)].find(id)) [[likely]]
            return *n;
        return add(kind, id);
    }
    [[gnu::noinline]] const Name& addClass(StaticObject* o) {
        return classes_.add(o->TypePointer(), "class name", PymMeta::ClassOf(o->type())->name);
    }
    [[gnu::noinline]] const Name& add(Kind kind, std::int32_t id) {
        NameTable<std::int32_t>& table = tables_[static_cast<int>(kind)];
        const Object o = meta_->ObjectById(id);
        switch (kind) {
        case Kind::kChildRole:
            return table.add(id, "child role name", Uml::ChildRoleName(Uml::CompositionChildRole::Cast(o)));
        case Kind::kLinkRole:
            return table.add(id, "association role name",
                             PymMeta::AssociationRoleOf(Uml::AssociationRole::Cast(o))->name);
        case Kind::kAttribute:
            break;
        }
        return table.add(id, "attribute name", Uml::Attribute::Cast(o).impl->getStringAttr(Uml::Attribute::attr_name));
    }

    DataNetwork* meta_;
    NameTable<const Object*> classes_;
    NameTable<std::int32_t> tables_[3];  // by Kind
};

// Room for a name's block and the fixed fields after it (a number and a flag, or an
// array's count and its flag).
constexpr std::size_t kNamedField = Name::kBlock + 8 + 1;

// The value sections of one record and its end mark, in the order of the kinds (which the
// entries are sorted by). Room is kept for every count, entry (its name, a number, its
// flag) and the end mark still to come: asked for once, and again only after a text or an
// array, whose items ask for their own.
class ValueSections {
public:
    ValueSections(RecordWriter& out, Names& names, const StaticObjectValues& values)
        : out_(out), names_(names), begin_(values.begin()), at_(begin_), end_(values.end()) {
        for (const StaticObjectValues::Entry* e = at_; e != end_; ++e) {
            ++counts_[e->kind];
            if (e->desynched) {
                if (desynchedCount_ < kDesynchedKept) desynched_[desynchedCount_] = e->id;
                ++desynchedCount_;
            }
        }
        keepRoom();
    }

    // The count of kind T's entries, then each one's name, its value as `put` writes it and
    // the attribute's desynchronisation flag.
    template <class T, class Put>
    void section(Put put) {
        constexpr std::size_t kind = StaticObjectValues::kindOf<T>();
        const std::uint32_t n = counts_[kind];
        out_.u32(n);
        for (const StaticObjectValues::Entry* last = at_ + n; at_ != last; ++at_) {
            out_.name(names_.attribute(at_->id));
            put(at_->template get<T>());
            if constexpr (!kFixed<T>) keepRoom();
            out_.u8(desynchedCount_ != 0 && desynched(at_->id) ? 1 : 0);
        }
    }
    void end() { out_.u8(kEndMark); }

private:
    template <class T>
    static constexpr bool kFixed = std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
                                   std::is_same_v<T, double>;  // within the room kept
    static constexpr std::size_t kDesynchedKept = 4;  // most derived objects set fewer directly

    // The flag belongs to the attribute, whatever kinds of value it holds: set when any
    // entry of the attribute carries it. A derived object holds many values and few flags,
    // so the attributes flagged are gathered once rather than looked up per entry.
    bool desynched(std::int32_t id) const {
        if (desynchedCount_ <= kDesynchedKept) {
            for (std::size_t i = 0; i < desynchedCount_; ++i)
                if (desynched_[i] == id) return true;
            return false;
        }
        for (const StaticObjectValues::Entry* e = begin_; e != end_; ++e)
            if (e->id == id && e->desynched) return true;
        return false;
    }
    void keepRoom() {
        out_.room(1 + static_cast<std::size_t>(end_ - at_) * kNamedField + 4 * StaticObjectValues::kKinds + 1);
    }

    RecordWriter& out_;
    Names& names_;
    const StaticObjectValues::Entry* begin_;
    const StaticObjectValues::Entry* at_;
    const StaticObjectValues::Entry* end_;
    std::uint32_t counts_[StaticObjectValues::kKinds] = {};
    std::size_t desynchedCount_ = 0;
    std::int32_t desynched_[kDesynchedKept];
};

// The items of an array value after its count (within the room of the field), each as `put`
// writes it into `itemBytes` of room (texts ask for their own).
template <class V, class Put>
void putItems(RecordWriter& out, const V& items, std::size_t itemBytes, Put put) {
    out.u32(static_cast<std::uint32_t>(items.size()));
    out.room(items.size() * itemBytes);
    for (const auto& item : items) put(item);
}

// Most records of a large model are leaves of a few shapes: no children, links or archetype,
// and a few numbers and flags under the same attributes. Such a record differs from another
// of its shape only in its id and its values, so the first of each shape is written in full
// and kept, and the rest are that copy with their id and values put in. The shape is all
// else the bytes depend on: the class holder, both flags, and each entry's kind, attribute
// and desynchronisation (which fixes every flag byte too); the names behind them are this
// save's own, so no edit comes between a copy and its use.
class LeafRecords {
public:
    static constexpr std::size_t kMaxValues = 4;
    static constexpr std::size_t kChunk = 32;  // copies go in moves of this many bytes
    static constexpr std::size_t kShort = 4 * kChunk;  // or, up to this size, in one
    // Room asked for by a copy: more than the longest record of such a shape, whose copy may
    // overrun it by less than a chunk (the bytes past the record are the next one's or none).
    static constexpr std::size_t kRoom = 4 + Name::kBlock + 4 + 2 + 8 + 4 * StaticObjectValues::kKinds +
                                         kMaxValues * (Name::kBlock + 8 + 1) + 1 + kChunk;

    struct Shape {
        struct Field {
            std::int32_t id;
            std::uint8_t kind;
            bool desynched;
            bool operator==(const Field&) const = default;
        };
        const Object* type;
        std::uint8_t flags;  // subtype, real archetype
        std::uint8_t count;
        Field fields[kMaxValues];
        std::uint64_t hash;
        bool operator==(const Shape& o) const {
            if (type != o.type || flags != o.flags || count != o.count) return false;
            for (std::size_t i = 0; i < count; ++i)
                if (!(fields[i] == o.fields[i])) return false;
            return true;
        }
    };

    LeafRecords() : slots_(64, nullptr) {}

    // The shape of `o`, when it is a leaf holding only numbers and flags, few enough of them.
    [[gnu::always_inline]] inline static bool shapeOf(const StaticObject* o, const StaticObjectValues::Entry* begin,
                                                      const StaticObjectValues::Entry* end, Shape& shape) {
        const std::size_t n = static_cast<std::size_t>(end - begin);
        if (n > kMaxValues || o->FirstChild() || o->Archetype() || !o->Associations().empty()) return false;
        shape.type = o->TypePointer();
        shape.flags = static_cast<std::uint8_t>((o->Subtype() ? 1 : 0) | (o->RealArchetype() ? 2 : 0));
        shape.count = static_cast<std::uint8_t>(n);
        std::uint64_t h = reinterpret_cast<std::uintptr_t>(shape.type) ^ (shape.flags << 3) ^ (n << 5);
        for (std::size_t i = 0; i < n; ++i) {
            const StaticObjectValues::Entry& e = begin[i];
            if (!inPlace(e.kind)) return false;
            shape.fields[i] = Shape::Field{e.id, e.kind, e.desynched != 0};
            h = (h ^ static_cast<std::uint32_t>(e.id) ^ (std::uint64_t(e.kind) << 32) ^
                 (std::uint64_t(e.desynched) << 40)) * 0x9E3779B97F4A7C15ULL;
        }
        shape.hash = h ^ (h >> 29);
        return true;
    }

    // Writes the record of `o` from the copy kept for its shape; false, writing nothing,
    // when it is no such leaf or its shape has none. The copy used last is tried first:
    // records of one shape mostly come in runs (the children of one parent).
    [[gnu::always_inline]] inline bool put(RecordBuffer& buffer, const StaticObject* o) {
        const StaticObjectValues& all = o->AllValues();
        const StaticObjectValues::Entry* values = all.begin();
        const Copy* c = last_;
        if (!c || !c->fits(o, values, all.end())) {
            Shape shape;
            if (!shapeOf(o, values, all.end(), shape) || !(c = find(shape))) return false;
            last_ = c;
        }
        RecordWriter out(buffer);
        out.room(kRoom);
        char* p = out.take(c->size);
        if (c->size <= kShort) [[likely]]
            std::memcpy(p, c->bytes, kShort);  // one fixed move, without a loop
        else
            for (std::size_t i = 0; i < c->size; i += kChunk) std::memcpy(p + i, c->bytes + i, kChunk);
        RecordWriter::storeAt(p, fileId(o));
        for (std::size_t i = 0; i < c->shape.count; ++i) {
            const StaticObjectValues::Entry& e = values[i];
            char* at = p + c->at[i];
            switch (e.kind) {
            case kBool:
                *at = e.get<bool>() ? 1 : 0;
                break;
            case kInteger:
                RecordWriter::storeAt(at, static_cast<std::uint64_t>(e.get<std::int64_t>()));
                break;
            default:
                RecordWriter::storeAt(at, std::bit_cast<std::uint64_t>(e.get<double>()));
                break;
            }
        }
        out.finish();
        return true;
    }

    // The record just written in full from `start` (its class name `cls`) kept as its
    // shape's copy, unless its bytes are not laid out as a copy expects them.
    void keep(const Shape& shape, const Name& cls, Names& names, const StaticObjectValues::Entry* values,
              const char* start, std::size_t size) {
        if (copies_.size() >= kMaxCopies || (size + kChunk - 1) / kChunk * kChunk > kRoom) return;
        Copy c;
        std::size_t at = 4 + cls.size + 4 + 1 + 1 + 4 + 4;  // id, class, archetype, flags, both counts
        std::size_t i = 0;
        for (std::size_t kind = 0; kind < StaticObjectValues::kKinds; ++kind) {
            at += 4;
            for (; i < shape.count && values[i].kind == kind; ++i) {
                at += names.attribute(values[i].id).size;
                c.at[i] = static_cast<std::uint16_t>(at);
                at += kind == kBool ? 1 : 8;
                at += 1;  // its flag
            }
        }
        at += 1;  // the end mark
        if (i != shape.count || at != size) return;
        c.shape = shape;
        c.size = static_cast<std::uint16_t>(size);
        std::memset(c.bytes, 0, sizeof c.bytes);
        std::memcpy(c.bytes, start, size);
        if (2 * (copies_.size() + 1) > slots_.size()) {  // at most half full: a look-up always ends
            std::vector<const Copy*> old(2 * slots_.size(), nullptr);
            old.swap(slots_);
            for (const Copy* k : old)
                if (k) place(k);
        }
        last_ = &copies_.emplace_back(c);
        place(last_);
    }

private:
    static constexpr std::size_t kBool = StaticObjectValues::kindOf<bool>();
    static constexpr std::size_t kInteger = StaticObjectValues::kindOf<std::int64_t>();
    static constexpr std::size_t kReal = StaticObjectValues::kindOf<double>();
    static constexpr std::size_t kMaxCopies = 4096;  // a model of more shapes writes the rest in full
    static bool inPlace(std::size_t kind) { return kind == kBool || kind == kInteger || kind == kReal; }

    struct Copy {
        Shape shape;
        std::uint16_t size;
        std::uint16_t at[kMaxValues];  // where each value goes
        alignas(kChunk) char bytes[kRoom];

        // Whether `o`, with these values, is a leaf of this shape.
        [[gnu::always_inline]] inline bool fits(const StaticObject* o, const StaticObjectValues::Entry* begin,
                                                const StaticObjectValues::Entry* end) const {
            if (o->TypePointer() != shape.type || static_cast<std::size_t>(end - begin) != shape.count ||
                o->Subtype() != ((shape.flags & 1) != 0) || o->RealArchetype() != ((shape.flags & 2) != 0))
                return false;
            for (std::size_t i = 0; i < shape.count; ++i) {
                const Shape::Field& f = shape.fields[i];
                if (begin[i].id != f.id || begin[i].kind != f.kind || begin[i].desynched != f.desynched) return false;
            }
            return !o->FirstChild() && !o->Archetype() && o->Associations().empty();
        }
    };

    const Copy* find(const Shape& shape) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = shape.hash & mask;; i = (i + 1) & mask) {
            const Copy* c = slots_[i];
            if (!c) return nullptr;
            if (c->shape.hash == shape.hash && c->shape == shape) return c;
        }
    }
    void place(const Copy* c) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = c->shape.hash & mask;
        while (slots_[i]) i = (i + 1) & mask;
        slots_[i] = c;
    }

    std::vector<const Copy*> slots_;
    std::deque<Copy> copies_;  // where the slots point: never moved
    const Copy* last_ = nullptr;
};

// The record of `o` in full (one that LeafRecords has no copy for).
[[gnu::noinline]] void writeRecord(RecordBuffer& buffer, Names& names, LeafRecords& leaves, StaticObject* o,
                                   std::vector<std::uint32_t>& referenced) {
    RecordWriter out(buffer);
    const StaticObjectValues& all = o->AllValues();
    LeafRecords::Shape shape;
    const bool leaf = LeafRecords::shapeOf(o, all.begin(), all.end(), shape);
    const std::size_t start = out.offset();
    const Name& cls = names.className(o);
    out.room(4 + Name::kBlock + 4 + 1 + 1 + 4);
    out.u32(fileId(o));
    out.name(cls);
    StaticObject* a = o->Archetype();
    out.u32(a ? fileId(a) : 0);
    if (a) referenced.push_back(fileId(a));
    out.u8(o->Subtype() ? 1 : 0);
    out.u8(o->RealArchetype() ? 1 : 0);
    const std::size_t children = out.countPlace();
    std::uint32_t n = 0;
    for (StaticObject* child = o->FirstChild(); child; child = child->NextSibling(), ++n) {
        const Name& role = names.childRole(child->ChildRoleId());
        out.room(Name::kBlock + 4);
        out.name(role);
        out.u32(fileId(child));
    }
    out.patch(children, n);
    const StaticObject::Links& links = o->Associations();
    out.room(4);
    out.u32(static_cast<std::uint32_t>(links.size()));
    for (const auto& [roleId, peer] : links) {
        const Name& role = names.linkRole(roleId);
        out.room(Name::kBlock + 4);
        out.name(role);
        out.u32(fileId(peer));
        referenced.push_back(fileId(peer));
    }
    ValueSections values(out, names, all);
    values.section<std::string>([&](std::string_view v) { putText(out, v, kMaxValue, "value"); });
    values.section<bool>([&](bool v) { out.u8(v ? 1 : 0); });
    values.section<std::int64_t>([&](std::int64_t v) { out.u64(static_cast<std::uint64_t>(v)); });
    values.section<double>([&](double v) { putF64(out, v); });
    values.section<std::vector<std::string>>([&](const std::vector<std::string>& v) {
        putItems(out, v, 0, [&](const std::string& s) { putText(out, s, kMaxValue, "array item"); });
    });
    values.section<std::vector<bool>>(
        [&](const std::vector<bool>& v) { putItems(out, v, 1, [&](bool b) { out.u8(b ? 1 : 0); }); });
    values.section<std::vector<std::int64_t>>([&](const std::vector<std::int64_t>& v) {
        putItems(out, v, 8, [&](std::int64_t x) { out.u64(static_cast<std::uint64_t>(x)); });
    });
    values.section<std::vector<double>>(
        [&](const std::vector<double>& v) { putItems(out, v, 8, [&](double x) { putF64(out, x); }); });
    values.end();
    out.finish();
    if (leaf) leaves.keep(shape, cls, names, all.begin(), buffer.data() + start, buffer.size() - start);
}

// ---------------------------------------------------------------- reading

// A refused file's error: the fixed text, then the file (when the bytes came from one), the
// byte offset and what was wrong there.
[[noreturn, gnu::cold, gnu::noinline]] void refuseAt(const char* text, std::string_view source, std::size_t at,
                                                     const std::string& detail) {
    std::string m(text);
    if (!source.empty()) m += " '" + std::string(source) + "'";
    m += ": at byte " + std::to_string(at) + ", " + detail;
    throw pym_exception(m);
}

// The bytes of a file, as one buffer or read from the file in windows: a large model's
// file held whole would be as many more pages to touch as a good part of the model itself.
// Every read names what it reads (a literal, touched only when the read fails), so that a
// refusal says where the file went wrong and what should have been there.
class Cursor {
public:
    // `source` names the file the bytes came from, for the errors; empty for bytes of no file.
    explicit Cursor(const std::string& bytes, std::string_view source = {})
        : p_(reinterpret_cast<const std::uint8_t*>(bytes.data())), win_(bytes.size()), total_(bytes.size()),
          source_(source) {}
    // An open file of `size` bytes, read from where it stands.
    Cursor(std::FILE* f, std::size_t size, std::string_view source) : total_(size), file_(f), source_(source) {
        buf_.resize(std::min(size, kWindow));
        p_ = buf_.data();
    }

    std::size_t remaining() const { return total_ - pos(); }
    std::size_t pos() const { return base_ + off_; }
    bool atEnd() const { return pos() == total_; }
    std::size_t size() const { return total_; }
    std::string_view source() const { return source_; }

    // The record about to be read, counted from 1, starts here.
    void startRecord(std::uint32_t number) {
        record_ = number;
        recordAt_ = pos();
    }
    // Refuses the file at byte `at`: `what` (the field expected there) of the current
    // record, then `why`.
    [[noreturn, gnu::cold, gnu::noinline]] void refuse(const char* text, std::size_t at, const char* what,
                                                       const std::string& why) const {
        refuseAt(text, source_, at, "expected " + inRecord(what) + ", " + why);
    }
    // The same for a field that was read whole but says what cannot be: `why` follows it.
    [[noreturn, gnu::cold, gnu::noinline]] void refuseIn(const char* text, std::size_t at, const char* what,
                                                         const std::string& why) const {
        refuseAt(text, source_, at, "in " + inRecord(what) + why);
    }
    [[noreturn, gnu::cold, gnu::noinline]] void refuseIn(const std::string& text, std::size_t at, const char* what,
                                                         const std::string& why) const {
        refuseIn(text.c_str(), at, what, why);
    }

    // The window never reaches past the end, so bytes in it are bytes the file has.
    [[gnu::always_inline]] inline void need(std::size_t k, const char* what) {
        if (win_ - off_ >= k) return;
        if (remaining() < k) short_(k, what);
        refill(k, what);
    }
    [[gnu::always_inline]] inline std::uint8_t u8(const char* what) {
        need(1, what);
        return p_[off_++];
    }
    [[gnu::always_inline]] inline std::uint32_t u32(const char* what) {
        need(4, what);
        std::uint32_t v = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&v, p_ + off_, sizeof v);
        } else {
            for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p_[off_ + i]) << (8 * i);
        }
        off_ += 4;
        return v;
    }
    [[gnu::always_inline]] inline std::uint64_t u64(const char* what) {
        need(8, what);
        std::uint64_t v = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&v, p_ + off_, sizeof v);
        } else {
            for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p_[off_ + i]) << (8 * i);
        }
        off_ += 8;
        return v;
    }
    std::int64_t i64(const char* what) { return static_cast<std::int64_t>(u64(what)); }
    double f64(const char* what) {
        std::uint64_t bits = u64(what);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    // A NUL-ended text of at most `limit` bytes before the NUL.
    std::string text(std::size_t limit, const char* what) { return std::string(textView(limit, what)); }
    // The same in place: valid until the next read from the cursor.
    std::string_view textView(std::size_t limit, const char* what) {
        std::size_t window = std::min(remaining(), limit + 1);
        need(window, what);
        const std::uint8_t* at = p_ + off_;
        const void* nul = std::memchr(at, 0, window);
        if (!nul) unended(limit, window, what);
        std::size_t len = static_cast<const std::uint8_t*>(nul) - at;
        off_ += len + 1;
        return std::string_view(reinterpret_cast<const char*>(at), len);
    }
    // Takes the text at the cursor when it is `name` (which holds no NUL and is within the
    // limit it is read with): most names of a file repeat the one its record's class used
    // last time, and comparing against it costs less than finding the text's end first.
    // False, with nothing taken, when the text differs or the window is too short to tell.
    [[gnu::always_inline]] inline bool takeName(const std::string& name) {
        const std::size_t len = name.size();
        if (win_ - off_ <= len) return false;
        const std::uint8_t* at = p_ + off_;
        if (at[len] != 0) return false;
        // Whole words, the last of them overlapping the one before: no byte by byte tail.
        const char* want = name.data();
        auto same = [&]<class W>(std::size_t from, W) {
            W a, b;
            std::memcpy(&a, at + from, sizeof a);
            std::memcpy(&b, want + from, sizeof b);
            return a == b;
        };
        if (len >= 8) {
            for (std::size_t i = 0; i + 8 <= len; i += 8)
                if (!same(i, std::uint64_t{})) return false;
            if (len % 8 != 0 && !same(len - 8, std::uint64_t{})) return false;
        } else if (len >= 4) {
            if (!same(0, std::uint32_t{}) || !same(len - 4, std::uint32_t{})) return false;
        } else if (len >= 2) {
            if (!same(0, std::uint16_t{}) || !same(len - 2, std::uint16_t{})) return false;
        } else if (len == 1) {
            if (at[0] != static_cast<std::uint8_t>(want[0])) return false;
        }
        off_ += len + 1;
        return true;
    }
    // A count of entries each at least `minBytes` long: refused at once when the rest of
    // the file cannot hold them, so a bad count never drives an allocation.
    [[gnu::always_inline]] inline std::uint32_t count(std::size_t minBytes, const char* what) {
        std::uint32_t c = u32(what);
        if (c != 0 && static_cast<std::uint64_t>(c) * minBytes > remaining()) tooMany(c, minBytes, what);
        return c;
    }

private:
    // Far more than any one field needs (texts are bounded), so a refill always suffices.
    static constexpr std::size_t kWindow = std::size_t(1) << 20;

    std::string inRecord(const char* what) const {
        std::string s(what);
        if (record_ != 0)
            s += " of record " + std::to_string(record_) + " (which starts at byte " + std::to_string(recordAt_) + ")";
        return s;
    }

    [[noreturn, gnu::cold, gnu::noinline]] void short_(std::size_t k, const char* what) const {
        refuse(kCantRead, pos(), what,
               std::to_string(k) + (k == 1 ? " byte" : " bytes") + ", but the file ends at byte " +
                   std::to_string(total_));
    }
    [[noreturn, gnu::cold, gnu::noinline]] void tooMany(std::uint32_t c, std::size_t minBytes,
                                                        const char* what) const {
        refuse(kCantRead, pos() - 4, what,
               "but it says " + std::to_string(c) + ", more entries of at least " + std::to_string(minBytes) +
                   (minBytes == 1 ? " byte" : " bytes") + " than the " + std::to_string(remaining()) +
                   " bytes after it can hold");
    }
    [[noreturn, gnu::cold, gnu::noinline]] void unended(std::size_t limit, std::size_t window, const char* what) const {
        if (window == limit + 1)
            refuse(kCorrupt, pos(), what,
                   "a text of at most " + std::to_string(limit) + " bytes and its NUL, but no NUL comes within " +
                       std::to_string(window) + " bytes");
        refuse(kCantRead, pos(), what,
               "a text ended by a NUL, but the file ends at byte " + std::to_string(total_) + " before its NUL");
    }

    // Keeps the unread rest of the window and fills it up from the file. A buffer is one
    // window, which need() never finds short.
    void refill(std::size_t k, const char* what) {
        if (!file_) short_(k, what);
        std::size_t keep = win_ - off_;
        std::memmove(buf_.data(), buf_.data() + off_, keep);
        base_ += off_;
        off_ = 0;
        win_ = keep;
        std::size_t want = std::min(buf_.size(), total_ - base_);
        while (win_ < want) {
            std::size_t got = std::fread(buf_.data() + win_, 1, want - win_, file_);
            if (got == 0)  // unreadable, or shorter than it was
                refuse(kCantRead, base_ + win_, what,
                       std::string("but the file could not be read on from there (") +
                           (std::ferror(file_) ? "a read error" : "it has become shorter while it was read") + ")");
            win_ += got;
        }
    }

    const std::uint8_t* p_ = nullptr;
    std::size_t win_ = 0;   // bytes in the window
    std::size_t off_ = 0;   // read position in the window
    std::size_t base_ = 0;  // file offset of the window
    std::size_t total_;
    std::FILE* file_ = nullptr;
    std::vector<std::uint8_t> buf_;
    std::string_view source_;
    std::uint32_t record_ = 0;  // the record being read, from 1; 0 before the first
    std::size_t recordAt_ = 0;
};

// The rest of an open file, to its end.
std::string readAll(std::FILE* f, std::string_view source) {
    std::string bytes;
    char buf[1 << 16];
    for (;;) {
        std::size_t got = std::fread(buf, 1, sizeof buf, f);
        bytes.append(buf, got);
        if (got < sizeof buf) break;
    }
    if (std::ferror(f) != 0)
        refuseAt(kCantRead, source, bytes.size(), "the file could not be read on from there (a read error)");
    return bytes;
}

struct FileCloser {
    std::FILE* f;
    ~FileCloser() { std::fclose(f); }
};

struct LinkRole {
    std::int32_t id;
    std::int32_t other;
};

// The role a name read at byte `at` (the cursor after it) names, for a record of class `cls`.
std::int32_t resolveChildRole(const PymMeta::ClassInfo& cls, const std::string& name, const Cursor& c,
                              std::size_t at) {
    if (const PymMeta::CompositionInfo* r = cls.ChildRoleNamed(name)) return r->childRole.uniqueId();
    c.refuseIn(" Composition child role " + name + " was not found in meta information", at,
               "the role name of a child entry", ", for a record of class " + cls.name);
}

LinkRole resolveLinkRole(const PymMeta::ClassInfo& cls, const std::string& name, const Cursor& c, std::size_t at) {
    if (const PymMeta::ClassInfo::AssociationEnd* e = cls.EndNamed(name))
        return LinkRole{e->far.uniqueId(), e->targeting.uniqueId()};
    c.refuseIn(" Composition child role " + name + " was not found in meta information", at,
               "the role name of a link entry", ", for a record of class " + cls.name);
}

const std::unordered_map<std::string, std::int32_t>& attributeTable(const PymMeta::ClassInfo& cls,
                                                                    const std::string& clsName) {
    if (!cls.duplicateAttribute.empty())
        throw pym_exception("Non-unique attribute name: " + cls.duplicateAttribute + "found for class: " + clsName);
    return cls.attributesByName;
}

struct ChildEntry {
    std::int32_t role;
    std::uint32_t target;  // file id, later the record index
};

struct LinkEntry {
    std::int32_t role;
    std::int32_t other;  // the id of the role at this record's end
    std::uint32_t target;  // file id, later the record index
};

// The allocator of the reader's large tables (a few of them, each some bytes per record): in
// huge pages straight from the system, so that one fault brings 2 MB instead of 4 kB, and a
// table the size of a large model's records costs tens of faults rather than thousands, in
// every open; malloc would give such sizes fresh pages each time too. Small tables, and all
// of them under AddressSanitizer, come from the usual allocator.
template <class T>
struct TableAllocator {
    using value_type = T;
    static constexpr std::size_t kHuge = std::size_t(2) << 20;

    TableAllocator() = default;
    template <class U>
    TableAllocator(const TableAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
#if !defined(PYM_MEM_ASAN)
        if (n >= kHuge / sizeof(T)) {
            if (n > (std::numeric_limits<std::size_t>::max() - 2 * kHuge) / sizeof(T)) throw std::bad_alloc();
            const std::size_t len = rounded(n);
            void* raw = ::mmap(nullptr, len + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (raw == MAP_FAILED) throw std::bad_alloc();
            const std::uintptr_t r = reinterpret_cast<std::uintptr_t>(raw);
            const std::uintptr_t a = (r + kHuge - 1) & ~(kHuge - 1);
            if (a != r) ::munmap(raw, a - r);
            if (a + len != r + len + kHuge) ::munmap(reinterpret_cast<void*>(a + len), r + kHuge - a);
#if defined(MADV_HUGEPAGE)
            (void)::madvise(reinterpret_cast<void*>(a), len, MADV_HUGEPAGE);
#endif
            return reinterpret_cast<T*>(a);
        }
#endif
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
#if !defined(PYM_MEM_ASAN)
        if (n >= kHuge / sizeof(T)) {
            ::munmap(p, rounded(n));
            return;
        }
#endif
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const TableAllocator<U>&) const noexcept {
        return true;
    }

private:
    static std::size_t rounded(std::size_t n) { return (n * sizeof(T) + kHuge - 1) & ~(kHuge - 1); }
};
template <class T>
using Table = std::vector<T, TableAllocator<T>>;

// What a record says about structure; its class, flags and values go straight into its object.
// Its entries follow those of the records before it, so the walks over them all go in file
// order with a cursor each: a million records are then 16 bytes each, not 24.
struct Record {
    std::uint32_t id;
    std::uint32_t archetype;  // file id (0: none), later the record index (kNoRecord: none)
    std::uint32_t childCount;
    std::uint32_t linkCount;
};

constexpr std::uint32_t kNoRecord = std::numeric_limits<std::uint32_t>::max();

// The fewest bytes a record takes: its id, a class name of one byte and its NUL, the archetype,
// both flags, the counts of children, links and the eight sections, and the end mark.
constexpr std::size_t kMinRecordBytes = 4 + 2 + 4 + 1 + 1 + 4 + 4 + 8 * 4 + 1;

// File id -> record index. A written file numbers its records mostly in one ascending run
// (ids follow creation, records follow the tree), which is kept as a range; every other id
// goes to an open-addressing table in one array. A hashed node per record would be one more
// allocation per object, and a cache miss per lookup.
class IdIndex {
public:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    IdIndex() { slots_.assign(kInitial, Slot{0, kNone}); }

    // False when the id is there already.
    [[gnu::always_inline]] inline bool insert(std::uint32_t id, std::uint32_t record) {
        // The next id of the run, as nearly every record of a written file has.
        if (used_ == 0 && record == runLength_ && runLength_ != 0 &&
            id == static_cast<std::uint64_t>(runFirst_) + runLength_ && runLength_ < kNone - 1) {
            ++runLength_;
            return true;
        }
        return insertAny(id, record);
    }
    std::uint32_t find(std::uint32_t id) const {
        if (inRun(id)) return id - runFirst_;
        return used_ == 0 ? kNone : slots_[place(id)].record;
    }

private:
    bool insertAny(std::uint32_t id, std::uint32_t record) {
        if (inRun(id)) return false;
        if (record == runLength_ && used_ == 0 && (runLength_ == 0 || id == static_cast<std::uint64_t>(runFirst_) + runLength_) && runLength_ < kNone - 1) {
            if (runLength_ == 0) runFirst_ = id;
            ++runLength_;
            return true;
        }
        if (2 * (used_ + 1) > slots_.size()) grow();
        Slot& s = slots_[place(id)];
        if (s.record != kNone) return false;
        s = Slot{id, record};
        ++used_;
        return true;
    }
    struct Slot {
        std::uint32_t id;
        std::uint32_t record;  // kNone: empty
    };
    static constexpr std::size_t kInitial = 64;

    // The run holds records 0 .. runLength_-1 under ids runFirst_ .. runFirst_+runLength_-1.
    bool inRun(std::uint32_t id) const {
        return id >= runFirst_ && static_cast<std::uint64_t>(id) < static_cast<std::uint64_t>(runFirst_) + runLength_;
    }
    // The slot holding the id, or the empty one where it would go.
    std::size_t place(std::uint32_t id) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = static_cast<std::size_t>((static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
        while (slots_[i].record != kNone && slots_[i].id != id) i = (i + 1) & mask;
        return i;
    }
    void grow() {
        std::vector<Slot> old(slots_.size() * 2, Slot{0, kNone});
        old.swap(slots_);
        for (const Slot& s : old)
            if (s.record != kNone) slots_[place(s.id)] = s;
    }

    std::uint32_t runFirst_ = 0;
    std::uint32_t runLength_ = 0;
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

// Items of an array: the count is checked against what the file can still hold.
template <class T, class Get>
std::vector<T> readItems(Cursor& c, std::size_t itemBytes, Get get) {
    std::uint32_t k = c.count(itemBytes, "the item count of an array");
    std::vector<T> v;
    v.reserve(k);
    for (std::uint32_t i = 0; i < k; ++i) v.push_back(get());
    return v;
}

struct KeyHash {
    std::size_t operator()(const std::tuple<std::uint32_t, std::int32_t, std::uint32_t>& k) const {
        std::uint64_t h = std::get<0>(k);
        h = h * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint32_t>(std::get<1>(k));
        h = h * 0x9E3779B97F4A7C15ULL ^ std::get<2>(k);
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

}  // namespace

namespace {

// The ids of the records written, as runs of consecutive ids in the order written. A model's
// ids mostly follow its pre-order (they follow creation, and an opened file numbers its
// objects in file order), so an edit after that breaks them into a few more runs. A table of
// a slot per object would be spread over tens of MB, and filling it once the ids left one
// run cost several times the writing of the records.
class WrittenIds {
public:
    [[gnu::always_inline]] inline void add(std::uint32_t id) {
        if (id == next_) [[likely]] {
            ++next_;
            return;
        }
        startRun(id);
    }
    // Whether `id` was added, once all are: the first question sorts the runs.
    bool contains(std::uint32_t id) {
        if (!sorted_) {
            if (next_ != first_)
                runs_.push_back(Run{static_cast<std::uint32_t>(first_), static_cast<std::uint32_t>(next_ - 1)});
            first_ = next_ = kNone;
            std::sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
            sorted_ = true;
        }
        auto after = std::upper_bound(runs_.begin(), runs_.end(), id,
                                      [](std::uint32_t v, const Run& r) { return v < r.first; });
        return after != runs_.begin() && id <= std::prev(after)->last;
    }

private:
    struct Run {
        std::uint32_t first, last;
    };
    static constexpr std::uint64_t kNone = std::uint64_t(1) << 32;  // no id: no run is open

    [[gnu::noinline]] void startRun(std::uint32_t id) {
        if (next_ != first_)
            runs_.push_back(Run{static_cast<std::uint32_t>(first_), static_cast<std::uint32_t>(next_ - 1)});
        first_ = id;
        next_ = std::uint64_t(id) + 1;
    }

    std::uint64_t first_ = kNone, next_ = kNone;  // the open run: first_ .. next_-1
    std::vector<Run> runs_;
    bool sorted_ = false;
};

// Writes the records of `root`'s tree into `out`, handing `flush` each block of exactly
// `block` bytes as soon as it is made (the buffer keeps only what follows it, so the same
// pages serve the whole save, and a block of a multiple of the write size goes to the file
// in whole writes). The rest, shorter than a block, is left in `out`. Throws, before that
// rest, for a tree the reader would refuse.
template <class Flush>
void serializeInto(StaticObject* root, DataNetwork* metaNetwork, RecordBuffer& out, std::size_t block, Flush flush) {
    Names names(metaNetwork);
    LeafRecords leaves;
    WrittenIds written;
    std::vector<std::uint32_t> referenced;
    auto visit = [&](StaticObject* o) __attribute__((always_inline)) {
        if (!leaves.put(out, o)) writeRecord(out, names, leaves, o, referenced);
        if (out.size() >= block) [[unlikely]] {
            std::size_t done = 0;
            for (; out.size() - done >= block; done += block) flush(out.data() + done, block);
            out.dropFront(done);
        }
        written.add(fileId(o));
    };
    // Pre-order, children in sibling order, without recursion: the stack holds, for each
    // object being descended into, the sibling where the walk goes on after its subtree.
    visit(root);
    std::vector<StaticObject*> resume;
    for (StaticObject* o = root->FirstChild(); o;) {
        visit(o);
        if (StaticObject* child = o->FirstChild()) {
            resume.push_back(o->NextSibling());
            o = child;
        } else {
            o = o->NextSibling();
        }
        while (!o && !resume.empty()) {
            o = resume.back();
            resume.pop_back();
        }
    }
    for (std::uint32_t id : referenced)
        if (!written.contains(id))
            throw pym_exception("MEM file not written: an object is linked to, or derived from, object " +
                                std::to_string(id) + ", which is not in the model");
}

// Blocks of this size go to the file: sixteen writes of FileReplacement's piece each.
constexpr std::size_t kBlock = std::size_t(1) << 20;

const char* const kOpenForWrite = "CloseWithUpdate() could not open file for writing!";
const char* const kWriteWhole = "CloseWithUpdate() could not write the whole file!";

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The save's text, then the file and the system's reason: a refused open names the folder
// too, where the new contents are made before they replace the file. Last, what became of
// the file.
pym_exception saveFailure(const posix_platform::FileReplacement& file, const std::string& path) {
    using Step = posix_platform::FileReplacement::Step;
    const Step step = file.failedStep();
    const std::string reason = std::strerror(file.error() != 0 ? file.error() : EIO);
    const std::string kept = file.FailureNote();
    if (step == Step::kRename)
        return pym_exception(std::string(kOpenForWrite) + " Could not replace '" + path + "': " + reason + kept);
    if (step == Step::kOpen || step == Step::kCreate)
        return pym_exception(std::string(kOpenForWrite) + " '" + path + "': " + reason + " (in " + folderOf(path) +
                             ")" + kept);
    return pym_exception(std::string(kWriteWhole) + " '" + path + "': " + reason + kept);
}

}  // namespace

Bytes Serialize(StaticObject* root, DataNetwork* metaNetwork) {
    Bytes parts;
    if (!root) return parts;
    // Parts of a few MB: a single buffer would be copied, and its pages touched anew, at
    // every doubling.
    constexpr std::size_t kPart = std::size_t(4) << 20;
    RecordBuffer out(kPart + kPart / 16);
    serializeInto(root, metaNetwork, out, kPart,
                  [&](const char* data, std::size_t size) { parts.emplace_back(data, size); });
    if (out.size() != 0) parts.emplace_back(out.data(), out.size());
    return parts;
}

void SerializeInBlocks(StaticObject* root, DataNetwork* metaNetwork,
                       const std::function<void(const char* data, std::size_t size)>& sink) {
    if (!root) return;
    RecordBuffer out(kBlock + kBlock / 16);
    serializeInto(root, metaNetwork, out, kBlock, sink);
    if (out.size() != 0) sink(out.data(), out.size());
}

void WriteFileReplacing(const std::string& path, const Bytes& bytes) {
    posix_platform::FileReplacement file(path);
    if (!file.ok()) throw saveFailure(file, path);
    for (const std::string& part : bytes)
        if (!file.Write(part.data(), part.size())) throw saveFailure(file, path);
    if (!file.Commit()) throw saveFailure(file, path);
}

void Save(StaticObject* root, DataNetwork* metaNetwork, const std::string& path) {
    if (!root) {
        WriteFileReplacing(path, Bytes());
        return;
    }
    posix_platform::FileReplacement file(path);
    // A file that cannot be opened, or one written in place or as it comes (a device, a
    // pipe), gets the whole file made first: a tree the reader would refuse then says so
    // before anything is written, as it always has.
    if (!file.ok() || file.inPlace()) {
        Bytes bytes = Serialize(root, metaNetwork);
        if (!file.ok()) throw saveFailure(file, path);
        for (const std::string& part : bytes)
            if (!file.Write(part.data(), part.size())) throw saveFailure(file, path);
    } else {
        // Into the temporary file block by block; one that fails goes with the replacement
        // (the file stays as it was). A refused tree still wins over a failed write, so the
        // rest is made, unwritten, before the write's failure is told.
        RecordBuffer out(kBlock + kBlock / 16);
        bool failed = false;
        serializeInto(root, metaNetwork, out, kBlock, [&](const char* data, std::size_t size) {
            if (!failed && !file.Write(data, size)) failed = true;
        });
        if (!failed && !file.Write(out.data(), out.size())) failed = true;
        if (failed) throw saveFailure(file, path);
    }
    if (!file.Commit()) throw saveFailure(file, path);
}

namespace {

// Names are short: equal lengths first, then the bytes.
bool sameName(const std::string& a, std::string_view b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), b.size()) == 0;
}

// The classes one read meets, each looked up once: its compiled information, its attribute
// table and its holder. The objects made with a holder take their uses of it in one go
// (settle), and until then the read's own use keeps it. Each class also remembers the names
// its last record used, so that a record shaped like the one before is resolved by comparing
// names instead of searching for them.
class ReadClasses {
public:
    static constexpr std::size_t kNoClass = std::numeric_limits<std::size_t>::max();

    explicit ReadClasses(const Object& diagram) : diagram_(diagram) {}
    ReadClasses(const ReadClasses&) = delete;
    ReadClasses& operator=(const ReadClasses&) = delete;
    ~ReadClasses() {
        settle();
        for (Slot& k : slots_) SafeTypeContainer::ReleaseSafeType(k.holder);
    }

    struct Slot {
        Uml::Class cls;
        std::string name;
        std::shared_ptr<const PymMeta::ClassInfo> compiled;  // held for the read
        const std::unordered_map<std::string, std::int32_t>* table = nullptr;  // once asked
        const Object* holder = nullptr;
        std::int32_t unsettled = 0;  // objects made with the holder whose uses are not yet taken
        std::string childName;  // the first child role name of the class's last record, and its role
        std::int32_t childRole = 0;
        std::vector<std::pair<std::string, std::int32_t>> attributes;  // the last record's, in order
    };

    // The class of the last record, when the text at the cursor names it again (taken then).
    Slot* sameAsLast(Cursor& c) {
        if (lastSlot_ && c.takeName(lastSlot_->name)) return lastSlot_;
        return nullptr;
    }
    // The slot of the class named `clsName`; records of one class mostly come in runs.
    // `c` stands after the name, which started at `at`: for the errors.
    Slot& of(std::string_view name, const Cursor& c, std::size_t at) {
        if (last_ != kNoClass && sameName(slots_[last_].name, name)) return slots_[last_];
        const std::string clsName(name);
        auto found = byName_.find(clsName);
        if (found == byName_.end()) {
            Uml::Class cls = Uml::ClassByName(diagram_, clsName);
            if (cls.isNull()) {
                // No class has an empty name, nor one with control characters: such a
                // name is what a file cut short or filled with zeros reads as.
                bool named = !clsName.empty() && std::none_of(clsName.begin(), clsName.end(), [](char ch) {
                    return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F;
                });
                if (!named)
                    c.refuseIn(kCorrupt, at, "the class name",
                               clsName.empty() ? ", which is empty" : ", which holds a control character");
                c.refuseIn("No meta information could be located for " + clsName, at, "the class name",
                           ", which names no class of the paradigm");
            }
            slots_.emplace_back();
            Slot& k = slots_.back();
            k.cls = cls;
            k.name = clsName;
            k.compiled = PymMeta::ClassOf(cls);
            try {
                k.holder = GetSafeType(cls);
            } catch (...) {
                slots_.pop_back();
                throw;
            }
            found = byName_.emplace(clsName, slots_.size() - 1).first;
        }
        last_ = found->second;
        lastSlot_ = &slots_[last_];
        return *lastSlot_;
    }
    // Every object made so far takes its use of its class's holder: before any of them may go.
    void settle() noexcept {
        for (Slot& k : slots_) {
            if (k.unsettled > 0) SafeTypeContainer::AddUses(k.holder, k.unsettled);
            k.unsettled = 0;
        }
    }

private:
    const Object& diagram_;
    std::map<std::string, std::size_t> byName_;
    std::deque<Slot> slots_;  // slots stay where they are while the read adds more
    std::size_t last_ = kNoClass;
    Slot* lastSlot_ = nullptr;  // slots_[last_]: a deque keeps its elements where they are
};

// The attribute id of the `at`-th entry of a record of class `k`, whose name `view` began at
// byte `nameAt` (the cursor after it).
std::int32_t attributeId(ReadClasses::Slot& k, std::size_t at, std::string_view view, const Cursor& c,
                         std::size_t nameAt) {
    if (at < k.attributes.size() && sameName(k.attributes[at].first, view)) return k.attributes[at].second;
    const std::string name(view);
    auto a = k.table->find(name);
    if (a == k.table->end())
        c.refuseIn("Attribute: " + name + " was not found for class " + k.name, nameAt, "the name of an attribute",
                   "");
    if (at < k.attributes.size())
        k.attributes[at] = {name, a->second};
    else if (at == k.attributes.size())
        k.attributes.emplace_back(name, a->second);
    return a->second;
}

// The attribute id of the next entry, the `at`-th of its record.
[[gnu::always_inline]] inline std::int32_t nextAttributeId(Cursor& c, ReadClasses::Slot& k, std::size_t at,
                                                         std::size_t nameAt) {
    if (at < k.attributes.size() && c.takeName(k.attributes[at].first)) return k.attributes[at].second;
    return attributeId(k, at, c.textView(kMaxName, "the name of an attribute"), c, nameAt);
}

// Sections come in kind order, so each one appends to the values read so far; within one the
// entries are kept sorted as they arrive (a written file has them in order already).
template <class Get>
void readEntries(Cursor& c, std::uint32_t n, ReadClasses::Slot& k, std::size_t& at, StaticObjectValues& into,
                 const char* duplicate, Get get) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::size_t nameAt = c.pos();
        const std::int32_t id = nextAttributeId(c, k, at++, nameAt);
        using T = std::invoke_result_t<Get>;
        T value = get();
        std::uint8_t desync = c.u8("the desynchronisation flag of an attribute");
        if (!into.put(id, std::move(value), true))
            c.refuseIn(duplicate, nameAt, "the name of an attribute",
                       ", which this section of the record holds already");
        if (desync) into.template markDesynched<T>(id);
    }
}

// Most sections of most records are empty: their count is all there is to read.
template <class Get>
[[gnu::always_inline]] inline void readSection(Cursor& c, const char* what, std::size_t minBytes, ReadClasses::Slot& k,
                                               std::size_t& at, StaticObjectValues& into, const char* duplicate,
                                               Get get) {
    const std::uint32_t n = c.count(minBytes, what);
    if (n != 0) readEntries(c, n, k, at, into, duplicate, get);
}

// Reads every record, in file order, into an object of its own, telling `sink` what the
// record says about structure: begin(id) first, then child(role, id) and link(role, other,
// id) per entry, then made(object, archetype id) once the object exists. Both readers below
// share it, so that a file is refused with the same words whichever reads it.
template <class Sink>
void readRecords(Cursor& c, ReadClasses& classes, IdIndex& index, Sink& sink) {
    StaticObjectValues scratch;
    MemFileReader::Slots slots;
    std::uint32_t count = 0;
    while (!c.atEnd()) {
        c.startRecord(count + 1);
        const std::uint32_t id = c.u32("the object id");
        sink.begin(id);
        const std::size_t nameAt = c.pos();
        ReadClasses::Slot* same = classes.sameAsLast(c);
        ReadClasses::Slot& k = same ? *same : classes.of(c.textView(kMaxName, "the class name"), c, nameAt);
        const std::uint32_t archetype = c.u32("the archetype id");
        const bool subtype = c.u8("the subtype flag") != 0;
        const bool realArchetype = c.u8("the real-archetype flag") != 0;
        if (!index.insert(id, count))
            c.refuseIn("Insert failed in transition map in StaticDataNetwork::Deserialize()!", nameAt - 4,
                       "the object id", ": " + std::to_string(id) + " is the id of an earlier record too");

        const std::uint32_t childCount = c.count(5, "the child count");
        std::string lastName;
        std::int32_t lastRole = 0;
        for (std::uint32_t i = 0; i < childCount; ++i) {
            // The role of the child before, or of the class's last record's first child.
            if (i > 0 ? c.takeName(lastName) : !k.childName.empty() && c.takeName(k.childName)) {
                if (i == 0) {
                    lastRole = k.childRole;
                    lastName = k.childName;
                }
                sink.child(lastRole, c.u32("the child id of a child entry"));
                continue;
            }
            const std::size_t roleAt = c.pos();
            // Used before the next read.
            const std::string_view name = c.textView(kMaxName, "the role name of a child entry");
            if (i == 0 && !k.childName.empty() && sameName(k.childName, name)) {
                lastRole = k.childRole;
                lastName = name;
            } else if (i == 0 || !sameName(lastName, name)) {
                lastName = name;
                lastRole = resolveChildRole(*k.compiled, lastName, c, roleAt);
                if (i == 0) {
                    k.childName = lastName;
                    k.childRole = lastRole;
                }
            }
            sink.child(lastRole, c.u32("the child id of a child entry"));
        }
        const std::uint32_t linkCount = c.count(5, "the link count");
        LinkRole lastLink{0, 0};
        for (std::uint32_t i = 0; i < linkCount; ++i) {
            const std::size_t roleAt = c.pos();
            const std::string_view name = c.textView(kMaxName, "the role name of a link entry");
            if (i == 0 || !sameName(lastName, name)) {
                lastName = name;
                lastLink = resolveLinkRole(*k.compiled, lastName, c, roleAt);
            }
            sink.link(lastLink.id, lastLink.other, c.u32("the peer id of a link entry"));
        }

        if (!k.table) k.table = &attributeTable(*k.compiled, k.name);
        // Read into a buffer kept across records, then give the object an exactly sized copy:
        // none for the one or two values most objects have, and no spare room kept for the
        // model's lifetime.
        StaticObjectValues& v = scratch;
        v.clear();
        std::size_t at = 0;
        readSection(c, "the count of string attributes", 3, k, at, v,
                    " String Attribute could not be added to StaticObject!",
                    [&] { return c.text(kMaxValue, "a string value"); });
        readSection(c, "the count of Boolean attributes", 3, k, at, v,
                    " Boolean Attribute could not be added to StaticObject!",
                    [&] { return c.u8("a Boolean value") != 0; });
        readSection(c, "the count of integer attributes", 10, k, at, v,
                    " Integer Attribute could not be added to StaticObject!",
                    [&] { return c.i64("an integer value"); });
        readSection(c, "the count of real attributes", 10, k, at, v,
                    " Real Attribute could not be added to StaticObject!", [&] { return c.f64("a real value"); });
        readSection(c, "the count of string-array attributes", 6, k, at, v,
                    " String Attribute Array could not be added to StaticObject!", [&] {
                        return readItems<std::string>(c, 1, [&] { return c.text(kMaxValue, "a string item"); });
                    });
        readSection(c, "the count of Boolean-array attributes", 6, k, at, v,
                    " Bool Attribute Array could not be added to StaticObject!", [&] {
                        std::vector<std::uint8_t> raw =
                            readItems<std::uint8_t>(c, 1, [&] { return c.u8("a Boolean item"); });
                        return std::vector<bool>(raw.begin(), raw.end());
                    });
        readSection(c, "the count of integer-array attributes", 6, k, at, v,
                    " Integer Attribute Array could not be added to StaticObject!",
                    [&] { return readItems<std::int64_t>(c, 8, [&] { return c.i64("an integer item"); }); });
        readSection(c, "the count of real-array attributes", 6, k, at, v,
                    " Real Attribute Array could not be added to StaticObject!",
                    [&] { return readItems<double>(c, 8, [&] { return c.f64("a real item"); }); });
        const std::uint8_t end = c.u8("the end mark (0xFF)");
        if (end != kEndMark) {
            char found[8];
            std::snprintf(found, sizeof found, "0x%02X", end);
            c.refuse(kCorrupt, c.pos() - 1, "the end mark (0xFF)", std::string("found ") + found);
        }
        StaticObject* o = MemFileReader::Make(slots, k.holder, subtype, realArchetype);
        ++k.unsettled;
        MemFileReader::Values(o).adopt(v);
        sink.made(o, archetype);
        ++count;
    }
}

// Deletes every object of a tree that a refused read built (no references are counted).
void discardTree(StaticObject* root) noexcept {
    if (!root) return;
    std::vector<StaticObject*> all{root};
    for (std::size_t i = 0; i < all.size(); ++i)
        for (StaticObject* c = all[i]->FirstChild(); c; c = c->NextSibling()) all.push_back(c);
    for (StaticObject* o : all) MemFileReader::Discard(o);
}

// A file whose records are not the tree in the order the writer writes it (each record the
// next one of a pre-order walk, children under ascending roles): read again, with tables
// that take any order.
struct NotWrittenOrder {};

// The reader for files in the writer's order, which is every file this backend writes: each
// record is filed under its parent as soon as it is read, so the open keeps no table per
// record, only the children its ancestors still expect (and the few records with links or
// an archetype). Anything out of that order, or anything the checks below would refuse,
// gives up (NotWrittenOrder) and leaves the file to the reader that takes any order, which
// says what is wrong with it.
class WrittenOrderSink {
public:
    explicit WrittenOrderSink(std::vector<std::pair<std::uint32_t, StaticObject*>>* ids) : ids_(ids) {}
    WrittenOrderSink(const WrittenOrderSink&) = delete;
    WrittenOrderSink& operator=(const WrittenOrderSink&) = delete;
    ~WrittenOrderSink() {
        if (kept_) return;
        discardTree(root_);
        if (loose_) MemFileReader::Discard(loose_);
    }

    void begin(std::uint32_t id) {
        if (count_ > 0) {
            if (expected_.empty() || expected_.back().id != id) throw NotWrittenOrder{};
            place_ = expected_.back();
            expected_.pop_back();
        }
        mine_ = expected_.size();
        lastRole_ = std::numeric_limits<std::int32_t>::min();
        id_ = id;
    }
    void child(std::int32_t role, std::uint32_t id) {
        if (role < lastRole_) throw NotWrittenOrder{};
        lastRole_ = role;
        expected_.push_back(Expected{nullptr, role, id});
    }
    void link(std::int32_t role, std::int32_t other, std::uint32_t id) {
        links_.push_back(Link{count_, LinkEntry{role, other, id}});
    }
    void made(StaticObject* o, std::uint32_t archetype) {
        if (count_ == 0) {
            root_ = o;
        } else {
            try {
                place_.parent->LinkLastChild(place_.role, o);
            } catch (...) {
                loose_ = o;  // goes with the tree, once its use of its class is taken
                throw;
            }
        }
        // Its children come next, the first one on top.
        std::reverse(expected_.begin() + static_cast<std::ptrdiff_t>(mine_), expected_.end());
        for (std::size_t i = mine_; i < expected_.size(); ++i) expected_[i].parent = o;
        if (archetype != 0) archetypes_.emplace_back(count_, archetype);
        if (ids_) ids_->emplace_back(id_, o);
        ++count_;
    }

    // After the last record: checks what remains and links the tree; the read's ids are
    // taken here. Throws NotWrittenOrder, leaving the objects to go, when a check fails.
    StaticObject* finish(const IdIndex& index, ReadClasses& classes) {
        if (!expected_.empty()) throw NotWrittenOrder{};
        if (!root_) return nullptr;
        auto resolve = [&](std::uint32_t id) {
            std::uint32_t j = index.find(id);
            if (j == IdIndex::kNone) throw NotWrittenOrder{};
            return j;
        };
        for (Link& l : links_) l.entry.target = resolve(l.entry.target);
        for (auto& a : archetypes_) a.second = resolve(a.second);
        // Archetype chains end: followed from each record that has an archetype.
        if (!archetypes_.empty()) {
            std::unordered_map<std::uint32_t, std::uint32_t> next(archetypes_.begin(), archetypes_.end());
            std::unordered_map<std::uint32_t, std::uint8_t> state;  // 1 on the chain followed, 2 known to end
            std::vector<std::uint32_t> chain;
            for (const auto& a : archetypes_) {
                chain.clear();
                for (std::uint32_t j = a.first;;) {
                    std::uint8_t& s = state[j];
                    if (s == 2) break;
                    if (s == 1) throw NotWrittenOrder{};
                    s = 1;
                    chain.push_back(j);
                    auto n = next.find(j);
                    if (n == next.end()) break;
                    j = n->second;
                }
                for (std::uint32_t k : chain) state[k] = 2;
            }
        }
        if (!links_.empty()) {
            // Every link is stored at both ends, as many times at one as at the other.
            std::unordered_map<std::tuple<std::uint32_t, std::int32_t, std::uint32_t>, std::int64_t, KeyHash> balance;
            for (const Link& l : links_) {
                ++balance[{l.from, l.entry.role, l.entry.target}];
                --balance[{l.entry.target, l.entry.other, l.from}];
            }
            for (const auto& [key, n] : balance)
                if (n != 0) throw NotWrittenOrder{};
        }
        // The objects of the records that links and archetypes name, found by walking the
        // tree, whose pre-order is the file's order; ids are given in the same walk.
        std::vector<std::uint32_t> named;
        named.reserve(2 * links_.size() + 2 * archetypes_.size());
        for (const Link& l : links_) {
            named.push_back(l.from);
            named.push_back(l.entry.target);
        }
        for (const auto& a : archetypes_) {
            named.push_back(a.first);
            named.push_back(a.second);
        }
        std::sort(named.begin(), named.end());
        named.erase(std::unique(named.begin(), named.end()), named.end());
        std::vector<StaticObject*> objectOf(named.size(), nullptr);
        classes.settle();
        // Pre-order without a stack: down to the first child, else on to the next sibling of
        // the nearest ancestor that has one.
        struct Walk {
            StaticObject* at;
            std::uint32_t record;
            std::size_t named;
            const std::vector<std::uint32_t>& wanted;
            std::vector<StaticObject*>& found;
        } walk{root_, 0, 0, named, objectOf};
        MemFileReader::RegisterRun(
            count_,
            [](void* p) {
                Walk& w = *static_cast<Walk*>(p);
                StaticObject* o = w.at;
                if (w.named < w.wanted.size() && w.wanted[w.named] == w.record) w.found[w.named++] = o;
                ++w.record;
                StaticObject* n = o->FirstChild();
                for (StaticObject* up = o; !n && up; up = up->Parent()) n = up->NextSibling();
                w.at = n;
                return o;
            },
            &walk);
        kept_ = true;  // from here on the tree is the model's (ids are taken all or none)
        auto object = [&](std::uint32_t record) {
            return objectOf[static_cast<std::size_t>(std::lower_bound(named.begin(), named.end(), record) - named.begin())];
        };
        for (const Link& l : links_) {
            StaticObject* peer = object(l.entry.target);
            object(l.from)->LinkPeer(l.entry.role, peer);
            peer->clone();
        }
        for (const auto& a : archetypes_) object(a.first)->SetArchetypeRaw(object(a.second));
        return root_;
    }

private:
    struct Expected {
        StaticObject* parent;
        std::int32_t role;
        std::uint32_t id;
    };
    struct Link {
        std::uint32_t from;  // record index
        LinkEntry entry;     // target: file id, then record index
    };
    std::vector<std::pair<std::uint32_t, StaticObject*>>* ids_;
    std::vector<Expected> expected_;  // a stack: the next record's place on top
    std::size_t mine_ = 0;            // where the current record's children start in it
    Expected place_{nullptr, 0, 0};   // the current record's
    std::int32_t lastRole_ = 0;
    std::uint32_t id_ = 0;
    std::uint32_t count_ = 0;
    StaticObject* root_ = nullptr;
    StaticObject* loose_ = nullptr;  // made but not filed
    std::vector<Link> links_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> archetypes_;  // record index, archetype
    bool kept_ = false;
};

// The reader that takes records in any order: every record's structure in tables, checked
// as a whole before anything is linked.
struct AnyOrderSink {
    Table<Record> records;
    Table<ChildEntry> childEntries;
    Table<LinkEntry> linkEntries;
    Table<StaticObject*> objects;
    Record current{};

    explicit AnyOrderSink(std::size_t most) {
        // Room for as many records as the file could hold (in a written file every record but
        // the root is one child entry): taken from the system, its pages are touched only as
        // far as they are used, and nothing is copied over at every doubling.
        records.reserve(most);
        childEntries.reserve(most);
        objects.reserve(most);
    }
    void begin(std::uint32_t id) {
        current = Record{id, 0, 0, 0};
        objects.push_back(nullptr);  // room first, so that a failed push cannot lose the object
    }
    void child(std::int32_t role, std::uint32_t id) {
        childEntries.push_back(ChildEntry{role, id});
        ++current.childCount;
    }
    void link(std::int32_t role, std::int32_t other, std::uint32_t id) {
        linkEntries.push_back(LinkEntry{role, other, id});
        ++current.linkCount;
    }
    void made(StaticObject* o, std::uint32_t archetype) {
        objects.back() = o;
        current.archetype = archetype;
        records.push_back(current);
    }
    void discard() noexcept {
        for (StaticObject* o : objects)
            if (o) MemFileReader::Discard(o);
        objects.clear();
    }
};

// Where a record, one of its entries or its archetype id lies in the file.
struct Place {
    enum Kind { kRecord, kChild, kLink, kArchetype };
    Kind kind;
    std::uint32_t record;     // index in file order
    std::uint32_t entry = 0;  // among the record's child or link entries
    std::size_t start = 0, at = 0;  // found: where the record starts and where the field is
};

// Finds a Place by reading the file again up to it: for the text of an error that the
// first reading's tables, which keep no offsets, cannot place.
class LocatingSink {
public:
    struct Found {};
    LocatingSink(const Cursor& c, Place& want) : c_(c), want_(want) {}
    LocatingSink(const LocatingSink&) = delete;
    LocatingSink& operator=(const LocatingSink&) = delete;

    void begin(std::uint32_t) {
        entry_ = 0;
        if (count_ != want_.record) return;
        want_.start = want_.at = c_.pos() - 4;
        if (want_.kind == Place::kRecord) throw Found{};
    }
    void child(std::int32_t, std::uint32_t) { entry(Place::kChild); }
    void link(std::int32_t, std::int32_t, std::uint32_t) { entry(Place::kLink); }
    void made(StaticObject* o, std::uint32_t) {
        try {
            objects_.push_back(o);
        } catch (...) {
            MemFileReader::Discard(o);
            throw;
        }
        if (count_++ == want_.record) {
            // The archetype id follows the id and the class name.
            if (want_.kind == Place::kArchetype)
                want_.at = want_.start + 4 + PymMeta::ClassOf(o->type())->name.size() + 1;
            throw Found{};
        }
    }
    // After the reading's classes have settled.
    void discard() noexcept {
        for (StaticObject* o : objects_) MemFileReader::Discard(o);
        objects_.clear();
    }

private:
    void entry(Place::Kind kind) {
        if (count_ == want_.record && want_.kind == kind && entry_++ == want_.entry) {
            want_.at = c_.pos() - 4;
            throw Found{};
        }
    }
    const Cursor& c_;
    Place& want_;
    std::uint32_t count_ = 0;
    std::uint32_t entry_ = 0;
    std::vector<StaticObject*> objects_;
};

template <class Start>
Place locate(Start& cursor, const Object& diagram, Place want) {
    Cursor c = cursor();
    ReadClasses classes(diagram);
    IdIndex index;
    LocatingSink sink(c, want);
    try {
        readRecords(c, classes, index, sink);
    } catch (...) {  // Found, or the reading failed again (the file changed): what was found stays
    }
    classes.settle();
    sink.discard();
    return want;
}

std::string recordName(std::uint32_t index, const Place& p, StaticObject* o) {
    return "record " + std::to_string(index + 1) + " (" + PymMeta::ClassOf(o->type())->name +
           ", which starts at byte " + std::to_string(p.start) + ")";
}

template <class Start>
ReadResult parseAnyOrder(Start& cursor, const Object& diagram, bool withIds) {
    Cursor c = cursor();
    ReadClasses classes(diagram);
    IdIndex index;
    // Bounded, so that a huge file asks for no more than a large model's room at once.
    const std::size_t most = std::min<std::size_t>(c.remaining() / kMinRecordBytes + 1, std::size_t(1) << 23);
    AnyOrderSink sink(most);
    try {
        readRecords(c, classes, index, sink);
    } catch (...) {
        classes.settle();
        sink.discard();
        throw;
    }
    Table<Record>& records = sink.records;
    Table<ChildEntry>& childEntries = sink.childEntries;
    Table<LinkEntry>& linkEntries = sink.linkEntries;
    // The objects of the records, made as they are read but given ids only at the end; a
    // refused file takes them all away again.
    struct Made {
        ReadClasses& classes;
        AnyOrderSink& sink;
        bool kept = false;
        ~Made() {
            classes.settle();
            if (!kept) sink.discard();
        }
    } made{classes, sink};
    ReadResult result;
    if (records.empty()) return result;

    // 2. Validate the structure: ids resolve, one parent per record, one tree, no cycles.
    // A refusal names the record (and the entry) it found wrong, read again to place them.
    const Table<StaticObject*>& objects = sink.objects;
    auto refuse = [&](const char* text, Place where, const std::string& what, const std::string& why) {
        where = locate(cursor, diagram, where);
        refuseAt(text, c.source(), where.at,
                 "in " + what + recordName(where.record, where, objects[where.record]) + ": " + why);
    };
    auto entryName = [](const char* kind, std::uint32_t k) {
        return std::string("the ") + kind + " of entry " + std::to_string(k + 1) + " of ";
    };
    auto resolve = [&](std::uint32_t id, Place where) {
        std::uint32_t j = index.find(id);
        if (j == IdIndex::kNone)
            refuse(kMapBack, where,
                   where.kind == Place::kArchetype ? std::string("the archetype id of ")
                   : where.kind == Place::kChild   ? entryName("child id", where.entry)
                                                   : entryName("peer id", where.entry),
                   std::to_string(id) + " is the id of no record of the file");
        return j;
    };
    Table<std::uint32_t> parentOf(records.size(), kNoRecord);
    {
        std::size_t e = 0, l = 0;
        for (std::uint32_t i = 0; i < records.size(); ++i) {
            Record& r = records[i];
            for (std::uint32_t k = 0; k < r.childCount; ++k, ++e) {
                std::uint32_t j = resolve(childEntries[e].target, Place{Place::kChild, i, k});
                if (j == 0 || parentOf[j] != kNoRecord)
                    refuse(kCorrupt, Place{Place::kChild, i, k}, entryName("child id", k),
                           j == 0 ? "it names the first record, the root, which is no record's child"
                                  : "it names record " + std::to_string(j + 1) + ", which record " +
                                        std::to_string(parentOf[j] + 1) + " holds as its child already");
                parentOf[j] = i;
                childEntries[e].target = j;
            }
            for (std::uint32_t k = 0; k < r.linkCount; ++k, ++l)
                linkEntries[l].target = resolve(linkEntries[l].target, Place{Place::kLink, i, k});
            r.archetype = r.archetype != 0 ? resolve(r.archetype, Place{Place::kArchetype, i}) : kNoRecord;
        }
    }
    // Chains of parents, then of archetypes, end: 0 unvisited, 1 on the chain being
    // followed, 2 known to end. Every record but the root has one parent, so a parent chain
    // that ends reaches the root: the records are one tree below it.
    {
        std::vector<std::uint8_t> state(records.size(), 0);
        std::vector<std::uint32_t> chain;
        auto chainsEnd = [&](const char* cycle, auto next) {
            std::fill(state.begin(), state.end(), 0);
            for (std::uint32_t i = 0; i < records.size(); ++i) {
                chain.clear();
                for (std::uint32_t j = i;;) {
                    if (state[j] == 2) break;
                    if (state[j] == 1) refuse(kCorrupt, Place{Place::kRecord, j}, "", cycle);
                    state[j] = 1;
                    chain.push_back(j);
                    j = next(j);
                    if (j == kNoRecord) break;
                }
                for (std::uint32_t k : chain) state[k] = 2;
            }
        };
        for (std::uint32_t j = 1; j < records.size(); ++j)
            if (parentOf[j] == kNoRecord)
                refuse(kCorrupt, Place{Place::kRecord, j}, "",
                       "it is no record's child, and only the first record, the root, may be that");
        chainsEnd("it is its own ancestor (its parents lead back to it, not to the root)",
                  [&](std::uint32_t j) { return parentOf[j]; });
        chainsEnd("it is its own archetype (its archetypes lead back to it)",
                  [&](std::uint32_t j) { return records[j].archetype; });
    }
    Table<std::uint32_t>().swap(parentOf);
    if (!linkEntries.empty()) {
        // Every link is stored at both ends, as many times at one as at the other.
        std::unordered_map<std::tuple<std::uint32_t, std::int32_t, std::uint32_t>, std::int64_t, KeyHash> balance;
        std::size_t l = 0;
        for (std::uint32_t i = 0; i < records.size(); ++i) {
            for (std::uint32_t k = 0; k < records[i].linkCount; ++k, ++l) {
                const LinkEntry& en = linkEntries[l];
                ++balance[{i, en.role, en.target}];
                --balance[{en.target, en.other, i}];
            }
        }
        for (const auto& [key, n] : balance) {
            if (n == 0) continue;
            const std::uint32_t from = n > 0 ? std::get<0>(key) : std::get<2>(key);
            const std::uint32_t to = n > 0 ? std::get<2>(key) : std::get<0>(key);
            refuse(kCorrupt, Place{Place::kRecord, from}, "the links of ",
                   "it links to record " + std::to_string(to + 1) + " under one role " +
                       std::to_string(n > 0 ? n : -n) + " time(s) more than record " + std::to_string(to + 1) +
                       " links back to it");
        }
    }

    // 3. Sound: ids in file order, then the structure.
    classes.settle();
    for (StaticObject* o : objects) MemFileReader::Register(o);
    made.kept = true;
    {
        std::size_t e = 0, l = 0;
        for (std::uint32_t i = 0; i < records.size(); ++i) {
            const Record& r = records[i];
            StaticObject* o = objects[i];
            for (std::uint32_t k = 0; k < r.childCount; ++k, ++e)
                o->LinkChild(childEntries[e].role, objects[childEntries[e].target]);
            for (std::uint32_t k = 0; k < r.linkCount; ++k, ++l) {
                StaticObject* peer = objects[linkEntries[l].target];
                o->LinkPeer(linkEntries[l].role, peer);
                peer->clone();
            }
            if (r.archetype != kNoRecord) o->SetArchetypeRaw(objects[r.archetype]);
        }
    }
    result.root = objects[0];
    result.bytes = c.pos();
    if (!withIds) return result;
    result.ids.reserve(records.size());
    for (std::uint32_t i = 0; i < records.size(); ++i) result.ids.emplace_back(records[i].id, objects[i]);
    return result;
}

// `cursor()` gives a cursor at the start of the bytes, again for a second reading.
template <class Start>
ReadResult parse(Start cursor, const Object& diagram, bool withIds) {
    {
        Cursor c = cursor();
        ReadResult result;
        try {
            ReadClasses classes(diagram);
            IdIndex index;
            WrittenOrderSink sink(withIds ? &result.ids : nullptr);
            try {
                readRecords(c, classes, index, sink);
                result.root = sink.finish(index, classes);
            } catch (...) {
                classes.settle();  // before the sink's objects go
                throw;
            }
            result.bytes = c.pos();
            return result;
        } catch (const NotWrittenOrder&) {
        }
    }
    return parseAnyOrder(cursor, diagram, withIds);
}

}  // namespace

ReadResult Deserialize(const std::string& bytes, const Object& diagram, bool withIds) {
    return parse([&] { return Cursor(bytes); }, diagram, withIds);
}

namespace {

ReadResult readOpenFile(std::FILE* f, const std::string& path, const Object& diagram, bool withIds) {
    struct stat st;
    if (::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode)) {
        const long start = std::ftell(f);
        bool first = true;
        return parse(
            [&] {
                if (!first && (start < 0 || std::fseek(f, start, SEEK_SET) != 0))
                    refuseAt(kCantRead, path, 0, "the file could not be read again from its start");
                first = false;
                return Cursor(f, static_cast<std::size_t>(st.st_size), path);
            },
            diagram, withIds);
    }
    std::string bytes = readAll(f, path);  // a pipe or the like: its length is known only at its end
    return parse([&] { return Cursor(bytes, path); }, diagram, withIds);
}

}  // namespace

ReadResult ReadFile(const std::string& path, const Object& diagram, bool withIds) {
    // Not while a save writes the file in place: the old contents or the whole new ones.
    posix_platform::ReadingLock hold(path);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    auto refused = [&](int error) {
        return pym_exception(std::string("OpenExisting() could not open file for reading! '") + path +
                             "': " + std::strerror(error));
    };
    if (!f) throw refused(errno);
    FileCloser closer{f};
    // A folder opens, and then fails to read as if the file were damaged.
    struct stat st;
    if (::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) throw refused(EISDIR);
    try {
        return readOpenFile(f, path, diagram, withIds);
    } catch (const pym_exception& e) {
        // A file damaged by a save cut short while writing it in place: the error says
        // where that save's complete copy is.
        std::string note = posix_platform::KeptCopyNote(path);
        if (note.empty()) throw;
        throw pym_exception(e.message + note);
    }
}

}  // namespace MemFile

// The store of non-persistent attribute values kept by each data network, the defaults
// it owes to new objects, and the copy of an archetype's attribute values into a new
// derived object or instance.
#include <bit>
#include <vector>

#include "pym/core/array_attributes.h"
#include "pym/core/data_network.h"
#include "pym/core/meta_model.h"
#include "pym/core/non_persistent.h"
#include "pym/core/uml.h"

namespace {

// The map NonPersistentValuesOf hands out for an object that has no values; it is made on the
// first call and never freed, so a reference to it stays valid for the life of the program.
const NonPersistentValueMap& emptyValues() {
    static const NonPersistentValueMap* empty = new NonPersistentValueMap;  // outlives every user at exit
    return *empty;
}

// The object's value map; null when there is none and `create` is false.
NonPersistentValueMap* valuesOf(ObjectImpl* o, bool create) {
    // The data network holds every object's values, keyed by uniqueId. With no network, a read
    // gets null and is answered with defaults, while a write throws; setValue dereferences the
    // result of a create call without checking it.
    DataNetwork* dn = o->getDataNetwork();
    if (dn == nullptr) {
        if (!create) return nullptr;
        throw pym_exception("Non-persistent attribute values can only be set on an object of a data network");
    }
    return dn->NonPersistentValuesFor(o->uniqueId(), create);
}

// Writes the key into `into`, reusing its buffer.
void buildKey(const Object& attr, const char* suffix, std::string& into) {
    // The key is attribute name, '@', owner class name, then the suffix, which carries its own
    // '@'. For example, attribute "width" of class "Box" with "@long" gives "width@Box@long", so
    // one attribute read as two kinds keeps two entries.
    Uml::Attribute a(AdoptRef{}, attr.impl->clone());
    // Every value of every object asks for the same few attributes' classes.
    Uml::Class owner = Uml::Class::Cast(Uml::MetaParent(attr, Uml::Attribute::role_parent));
    // Assigning into the caller's string keeps its capacity, which NonPersistentDefaults::entry
    // relies on to build keys without allocating.
    into = a.name().get();
    into += '@';
    into += owner.name().get();
    into += suffix;
}

// A fresh string for each call; getValue and setValue build one key per access.
std::string keyOf(const Object& attr, const char* suffix) {
    std::string key;
    buildKey(attr, suffix, key);
    return key;
}

// Back to a value-initialised NonPersistentValue, keeping what its members allocated.
void reset(NonPersistentValue& v) {
    // Every member of NonPersistentValue must be listed here, or a node recycled by entry would
    // carry the previous object's value into the new collection.
    v.stringValue.clear();
    v.integerValue = 0;
    v.realValue = 0.0;
    v.boolValue = false;
    v.stringArray.clear();
    v.integerArray.clear();
    v.realArray.clear();
    v.boolArray.clear();
}

// Appended to a value's key, this names a second entry whose boolValue, when true, marks the
// object's value as set directly, so values passed down from its archetype no longer overwrite it.
const char* const desynchedSuffix = "_is_desycnhed";

// No network or no entry gives T(): the empty string or array, 0, 0.0 or false, the same as a
// value-initialised NonPersistentValue's field.
template <class T>
T getValue(ObjectImpl* o, const Object& attr, const char* suffix, T NonPersistentValue::*field) {
    const NonPersistentValueMap* values = valuesOf(o, false);
    if (values == nullptr) return T();
    auto it = values->find(keyOf(attr, suffix));
    return it == values->end() ? T() : it->second.*field;
}

// Stores on the object by the archetype rule, then passes the value on (not directly) to
// every derived object and instance, depth first, each before its own derived ones.
template <class T>
void setValue(ObjectImpl* start, const Object& attr, const T& v, bool direct, const char* suffix,
              T NonPersistentValue::*field) {
    // Both keys are built once and used for every object of the walk.
    const std::string key = keyOf(attr, suffix);
    const std::string marker = key + desynchedSuffix;
    struct Visit {
        Object object;
        bool direct;
    };
    // An explicit stack rather than recursion, so deep chains of derived objects cannot overflow
    // the call stack.
    std::vector<Visit> todo;
    todo.push_back({Object(start->clone()), direct});
    while (!todo.empty()) {
        Visit visit = std::move(todo.back());
        todo.pop_back();
        ObjectImpl* o = visit.object.impl;
        // Throws when a reached object belongs to no data network; objects visited before that
        // keep the value already stored.
        NonPersistentValueMap& values = *valuesOf(o, true);
        Object archetype(o->getArchetype());
        // An object with an archetype keeps a directly set value against later inherited ones. For
        // example, if derived D is set directly to 5, D is marked; a later set of its archetype A
        // to 7 stores 7 on A, visits D with direct false, finds the marker and leaves 5.
        if (!archetype.isNull()) {
            if (visit.direct) {
                values[key].*field = v;
                values[marker].boolValue = true;
            } else {
                auto m = values.find(marker);
                if (m == values.end() || !m->second.boolValue) values[key].*field = v;
            }
        } else {
            // An object without an archetype always takes the value and gets no marker, since
            // nothing is passed down to it.
            values[key].*field = v;
        }
        std::vector<Object> next = MakeObjectVector(o->getDerived());
        std::vector<Object> instances = MakeObjectVector(o->getInstances());
        next.insert(next.end(), instances.begin(), instances.end());
        // Pushed in reverse, so they are popped in getDerived order and then instance order, and
        // each one's own copies are pushed on top and finished before its next sibling.
        for (auto it = next.rbegin(); it != next.rend(); ++it) todo.push_back({*it, false});
    }
}

// Bit patterns, not ==: a NaN equals a NaN with the same bits, and 0.0 differs from -0.0.
bool sameReal(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Equal to the bit, so that a NaN default still finds its group.
bool sameValue(const NonPersistentValue& a, const NonPersistentValue& b) {
    // realArray is compared element by element below, so NaNs inside arrays match too.
    if (a.stringValue != b.stringValue || a.integerValue != b.integerValue || !sameReal(a.realValue, b.realValue) ||
        a.boolValue != b.boolValue || a.stringArray != b.stringArray || a.integerArray != b.integerArray ||
        a.boolArray != b.boolArray || a.realArray.size() != b.realArray.size())
        return false;
    for (std::size_t i = 0; i < a.realArray.size(); ++i)
        if (!sameReal(a.realArray[i], b.realArray[i])) return false;
    return true;
}

// Both maps are sorted by key, so walking them in step compares matching pairs; the size check
// first keeps j within b.
bool sameValues(const NonPersistentValueMap& a, const NonPersistentValueMap& b) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i->first != j->first || !sameValue(i->second, j->second)) return false;
    return true;
}

}  // namespace

// ---- defaults owed to the store ----

NonPersistentValue& NonPersistentDefaults::entry(const Object& attr, const char* suffix) {
    // A key already in the map, set earlier in this collection, is returned as it stands, so a
    // second setter of the same attribute and kind overwrites only its field.
    buildKey(attr, suffix, key);
    auto it = values.find(key);
    if (it != values.end()) return it->second;
    // With no spare node, a new entry is allocated; after Clear, spare nodes cover the same number
    // of entries again.
    if (spare.empty()) return values.emplace(key, NonPersistentValue()).first->second;
    NonPersistentValueMap::node_type node = std::move(spare.back());
    spare.pop_back();
    // Assigning copies into the node's own key string, reusing its buffer; insert cannot find a
    // duplicate, since find missed above.
    node.key() = key;
    reset(node.mapped());
    return values.insert(std::move(node)).position->second;
}

void NonPersistentDefaults::Clear() noexcept {
    // push_back may throw while the spare vector grows; the catch below keeps Clear noexcept by
    // freeing what is left, and nodes already moved to spare stay.
    try {
        while (!values.empty()) spare.push_back(values.extract(values.begin()));
    } catch (...) {
        values.clear();  // no room to keep the nodes: they go
    }
}

#define PYM_NONPERSISTENT_DEFAULT(Name, T, suffix, field)                                           \
    void NonPersistentDefaults::setNonPersistent##Name(const Object& attr, const T& value) {        \
        entry(attr, suffix).field = value;                                                          \
    }

// These suffixes and fields match the accessors below one for one, so a collected map has the keys
// the getters read once the map is written into the store.
PYM_NONPERSISTENT_DEFAULT(StringAttr, std::string, "@string", stringValue)
PYM_NONPERSISTENT_DEFAULT(StringAttrArr, std::vector<std::string>, "@string_array", stringArray)
PYM_NONPERSISTENT_DEFAULT(IntegerAttrArr, std::vector<std::int64_t>, "@long_array", integerArray)
PYM_NONPERSISTENT_DEFAULT(RealAttrArr, std::vector<double>, "@double_array", realArray)
PYM_NONPERSISTENT_DEFAULT(BooleanAttrArr, std::vector<bool>, "@bool_array", boolArray)
#undef PYM_NONPERSISTENT_DEFAULT

void NonPersistentDefaults::setNonPersistentIntegerAttr(const Object& attr, std::int64_t value) {
    entry(attr, "@long").integerValue = value;
}
void NonPersistentDefaults::setNonPersistentRealAttr(const Object& attr, double value) {
    entry(attr, "@double").realValue = value;
}
void NonPersistentDefaults::setNonPersistentBooleanAttr(const Object& attr, bool value) {
    entry(attr, "@bool").boolValue = value;
}

// std::map nodes do not move, so the cached pointer stays valid until erase removes that chunk and
// forgets it; the cache is mutable, which lets const lookups fill it.
ObjectIdBitmap::Chunk* ObjectIdBitmap::findInMap(std::uint32_t index) const {
    auto it = chunks.find(index);
    if (it == chunks.end()) return nullptr;
    lastChunk = const_cast<Chunk*>(&it->second);
    lastIndex = index;
    return lastChunk;
}

// Ids of zero or less are never members.
bool ObjectIdBitmap::contains(std::int32_t id) const {
    if (id <= 0) return false;
    const auto u = static_cast<std::uint32_t>(id);
    // The chunk index is id >> 12 and the bit is the low 12 bits. For example, id 5000 gives chunk
    // 1 and bit 904, which is word 14, bit 8.
    const Chunk* c = find(u >> chunkShift);
    if (c == nullptr) return false;
    const std::uint32_t bit = u & ((1u << chunkShift) - 1);
    return ((c->words[bit / 64] >> (bit % 64)) & 1u) != 0;
}

void ObjectIdBitmap::insert(std::int32_t id) {
    if (id <= 0) throw pym_exception("Object ids are positive");
    const auto u = static_cast<std::uint32_t>(id);
    Chunk* found = find(u >> chunkShift);
    // operator[] makes a zeroed chunk when none exists; the next find caches it.
    Chunk& c = found ? *found : chunks[u >> chunkShift];
    const std::uint32_t bit = u & ((1u << chunkShift) - 1);
    const std::uint64_t mask = std::uint64_t(1) << (bit % 64);
    // An id already present leaves count alone, so count always equals the chunk's set bits.
    if ((c.words[bit / 64] & mask) != 0) return;
    c.words[bit / 64] |= mask;
    ++c.count;
}

bool ObjectIdBitmap::erase(std::int32_t id) {
    if (id <= 0) return false;
    const auto u = static_cast<std::uint32_t>(id);
    auto it = chunks.find(u >> chunkShift);
    if (it == chunks.end()) return false;
    Chunk& c = it->second;
    const std::uint32_t bit = u & ((1u << chunkShift) - 1);
    const std::uint64_t mask = std::uint64_t(1) << (bit % 64);
    if ((c.words[bit / 64] & mask) == 0) return false;
    c.words[bit / 64] &= ~mask;
    // Forgetting the cache before erasing keeps lastChunk from pointing at a freed node.
    if (--c.count == 0) {
        if (lastChunk == &c) forgetLast();
        chunks.erase(it);
    }
    return true;
}

// The map visits chunks in increasing index, and each word is read from its lowest bit, so ids
// come out increasing.
std::vector<std::int32_t> ObjectIdBitmap::ids() const {
    std::vector<std::int32_t> out;
    for (const auto& [index, c] : chunks) {
        for (std::size_t w = 0; w < c.words.size(); ++w) {
            std::uint64_t word = c.words[w];
            while (word != 0) {
                // countr_zero finds the lowest set bit, and word & (word - 1) clears it. For
                // example, 0b1010 yields b = 1, then b = 3.
                const int b = std::countr_zero(word);
                word &= word - 1;
                out.push_back(static_cast<std::int32_t>((index << chunkShift) | (w * 64 + b)));
            }
        }
    }
    return out;
}

// A linear scan over the groups, each of which answers from its bitmap.
bool DeferredNonPersistentDefaults::contains(std::int32_t id) const {
    for (const Group& g : groups)
        if (g.ids.contains(id)) return true;
    return false;
}

void DeferredNonPersistentDefaults::add(std::int32_t id, const NonPersistentValueMap& values) {
    // lastAdded is only a guess, confirmed by comparing values; an index left stale by writeInto
    // costs a search, not an error.
    if (lastAdded >= groups.size() || !sameValues(groups[lastAdded].values, values)) {
        lastAdded = 0;
        while (lastAdded < groups.size() && !sameValues(groups[lastAdded].values, values)) ++lastAdded;
        // A new group copies the values; equal values found in any group are shared without
        // copying.
        if (lastAdded == groups.size()) groups.push_back({values, {}});
    }
    groups[lastAdded].ids.insert(id);
}

void DeferredNonPersistentDefaults::add(std::int32_t id, const NonPersistentValueMap& values, std::uint64_t stamp) {
    // Stamp 0 never takes this path; a match on the last group skips comparing values, relying on
    // equal stamps meaning equal values.
    if (stamp != 0 && lastAdded < groups.size() && groups[lastAdded].stamp == stamp) {
        groups[lastAdded].ids.insert(id);
        return;
    }
    add(id, values);
    // The group's stamp becomes the latest one found equal to its values, so the next object of
    // the same run takes the path above.
    if (stamp != 0) groups[lastAdded].stamp = stamp;
}

void DeferredNonPersistentDefaults::write(std::int32_t id, const NonPersistentValueMap& values,
                                          NonPersistentStore& store) {
    // try_emplace copies the group's values only when the id has no map in the store yet.
    auto [it, made] = store.try_emplace(id, values);
    if (made) return;
    // Only a caller that kept the whole store and wrote into it behind the accessors gets
    // here: what it wrote stands, the defaults fill in the rest.
    for (const auto& [key, value] : values) it->second.emplace(key, value);
}

bool DeferredNonPersistentDefaults::writeInto(std::int32_t id, NonPersistentStore& store) {
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // erase reports whether the id was in this group, so only the group that owes it is
        // written.
        if (!groups[i].ids.erase(id)) continue;
        write(id, groups[i].values, store);
        if (groups[i].ids.empty()) {
            // An emptied group is replaced by the last group, so group order is not kept.
            if (i + 1 != groups.size()) groups[i] = std::move(groups.back());
            groups.pop_back();
        }
        return true;
    }
    return false;
}

// Every owed object gets its values, then no group remains.
void DeferredNonPersistentDefaults::writeAllInto(NonPersistentStore& store) {
    for (const Group& g : groups)
        for (std::int32_t id : g.ids.ids()) write(id, g.values, store);
    groups.clear();
}

// ---- accessors ----

#define PYM_NONPERSISTENT_KIND(Name, T, suffix, field)                                              \
    T ObjectImpl::getNonPersistent##Name(const Object& attr) {                                      \
        return getValue<T>(this, attr, suffix, &NonPersistentValue::field);                         \
    }                                                                                               \
    void ObjectImpl::setNonPersistent##Name(const Object& attr, const T& value, bool direct) {      \
        setValue<T>(this, attr, value, direct, suffix, &NonPersistentValue::field);                 \
    }

// Each kind's getter reads only the store, and its setter walks the object and all its copies
// through setValue.
PYM_NONPERSISTENT_KIND(StringAttr, std::string, "@string", stringValue)
PYM_NONPERSISTENT_KIND(StringAttrArr, std::vector<std::string>, "@string_array", stringArray)
PYM_NONPERSISTENT_KIND(IntegerAttrArr, std::vector<std::int64_t>, "@long_array", integerArray)
PYM_NONPERSISTENT_KIND(RealAttrArr, std::vector<double>, "@double_array", realArray)
PYM_NONPERSISTENT_KIND(BooleanAttrArr, std::vector<bool>, "@bool_array", boolArray)

std::int64_t ObjectImpl::getNonPersistentIntegerAttr(const Object& attr) {
    return getValue<std::int64_t>(this, attr, "@long", &NonPersistentValue::integerValue);
}
void ObjectImpl::setNonPersistentIntegerAttr(const Object& attr, std::int64_t value, bool direct) {
    setValue<std::int64_t>(this, attr, value, direct, "@long", &NonPersistentValue::integerValue);
}
double ObjectImpl::getNonPersistentRealAttr(const Object& attr) {
    return getValue<double>(this, attr, "@double", &NonPersistentValue::realValue);
}
void ObjectImpl::setNonPersistentRealAttr(const Object& attr, double value, bool direct) {
    setValue<double>(this, attr, value, direct, "@double", &NonPersistentValue::realValue);
}
bool ObjectImpl::getNonPersistentBooleanAttr(const Object& attr) {
    return getValue<bool>(this, attr, "@bool", &NonPersistentValue::boolValue);
}
void ObjectImpl::setNonPersistentBooleanAttr(const Object& attr, bool value, bool direct) {
    setValue<bool>(this, attr, value, direct, "@bool", &NonPersistentValue::boolValue);
}

// Always returns a usable map: the object's own, or the shared empty one when it has none.
const NonPersistentValueMap& NonPersistentValuesOf(ObjectImpl* object) {
    const NonPersistentValueMap* values = valuesOf(object, false);
    return values ? *values : emptyValues();
}

// For each attribute of the object's class, copies the archetype's value through the
// non-persistent accessors when info.nonpersistent is set and through the persistent ones
// otherwise, always with direct false. A non-persistent value therefore lands only where no
// direct-set marker stands.
void ObjectImpl::copyNonPersistentFromArchetype() {
    Object archetype(getArchetype());
    if (archetype.isNull()) return;
    ObjectImpl* a = archetype.impl;
    const auto cls = PymMeta::ClassOf(type());
    for (const PymMeta::AttributeInfo& compiled : cls->attributes) {
        // Read again when it could not be read (to meet its fault here) or its values are not watched.
        PymMeta::AttributeInfo reread;
        const PymMeta::AttributeInfo& info = PymMeta::Current(*cls, compiled, reread);
        const Uml::Attribute& attr = info.attr;
        const bool array = info.array;
        const bool np = info.nonpersistent;
        // Throws partway: attributes earlier in the list keep their copied values.
        if (!info.known) throw pym_exception("Unknown attribute type: " + info.typeText);
        switch (info.kind) {
        case PymMeta::Kind::String:
            if (array)
                np ? setNonPersistentStringAttrArr(attr, a->getNonPersistentStringAttrArr(attr), false)
                   : setStringAttrArr(attr, a->getStringAttrArr(attr), false);
            else
                np ? setNonPersistentStringAttr(attr, a->getNonPersistentStringAttr(attr), false)
                   : setStringAttr(attr, a->getStringAttr(attr), false);
            break;
        case PymMeta::Kind::Integer:
            if (array)
                np ? setNonPersistentIntegerAttrArr(attr, a->getNonPersistentIntegerAttrArr(attr), false)
                   : setIntegerAttrArr(attr, a->getIntegerAttrArr(attr), false);
            else
                np ? setNonPersistentIntegerAttr(attr, a->getNonPersistentIntegerAttr(attr), false)
                   : setIntegerAttr(attr, a->getIntegerAttr(attr), false);
            break;
        case PymMeta::Kind::Real:
            if (array)
                np ? setNonPersistentRealAttrArr(attr, a->getNonPersistentRealAttrArr(attr), false)
                   : setRealAttrArr(attr, a->getRealAttrArr(attr), false);
            else
                np ? setNonPersistentRealAttr(attr, a->getNonPersistentRealAttr(attr), false)
                   : setRealAttr(attr, a->getRealAttr(attr), false);
            break;
        case PymMeta::Kind::Boolean:
            if (array)
                np ? setNonPersistentBooleanAttrArr(attr, a->getNonPersistentBooleanAttrArr(attr), false)
                   : setBooleanAttrArr(attr, a->getBooleanAttrArr(attr), false);
            else
                np ? setNonPersistentBooleanAttr(attr, a->getNonPersistentBooleanAttr(attr), false)
                   : setBooleanAttr(attr, a->getBooleanAttr(attr), false);
            break;
        }
    }
}

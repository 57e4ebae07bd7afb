// Values of non-persistent attributes, kept by each data network outside its backend, and
// the defaults of new objects that are not written into that store until something reads them.
// Used by DataNetwork (the store itself) and by ObjectImpl's non-persistent accessors.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class Object;

struct NonPersistentValue {
    std::string stringValue;
    std::int64_t integerValue = 0;
    double realValue = 0.0;
    bool boolValue = false;
    std::vector<std::string> stringArray;
    std::vector<std::int64_t> integerArray;
    std::vector<double> realArray;
    std::vector<bool> boolArray;
};

// Key (attribute name "@" owner class name "@" kind suffix) to value, for one object.
using NonPersistentValueMap = std::map<std::string, NonPersistentValue>;

// Object uniqueId to that object's values.
using NonPersistentStore = std::map<std::int32_t, NonPersistentValueMap>;

// The non-persistent defaults of one new object, keyed and filled exactly as the
// accessors would store them on an object without archetype; setDefaultAttributes
// collects them here when the network may keep them back. Clear() keeps the map's nodes
// for the next object, so that collecting the same defaults again allocates nothing.
class NonPersistentDefaults {
public:
    void setNonPersistentStringAttr(const Object& attr, const std::string& value);
    void setNonPersistentIntegerAttr(const Object& attr, std::int64_t value);
    void setNonPersistentRealAttr(const Object& attr, double value);
    void setNonPersistentBooleanAttr(const Object& attr, bool value);
    void setNonPersistentStringAttrArr(const Object& attr, const std::vector<std::string>& value);
    void setNonPersistentIntegerAttrArr(const Object& attr, const std::vector<std::int64_t>& value);
    void setNonPersistentRealAttrArr(const Object& attr, const std::vector<double>& value);
    void setNonPersistentBooleanAttrArr(const Object& attr, const std::vector<bool>& value);

    NonPersistentValueMap& Values() { return values; }
    // Empties the collection; its nodes stay for the next one.
    void Clear() noexcept;

private:
    NonPersistentValue& entry(const Object& attr, const char* suffix);
    NonPersistentValueMap values;
    std::vector<NonPersistentValueMap::node_type> spare;
    std::string key;  // built here, so that its buffer is reused as well
};

// A set of positive object ids, a bit each, in chunks of consecutive ids; a chunk goes
// when its last id does, so the set costs what its live ids span.
class ObjectIdBitmap {
public:
    ObjectIdBitmap() = default;
    ObjectIdBitmap(const ObjectIdBitmap& o) : chunks(o.chunks) {}
    ObjectIdBitmap(ObjectIdBitmap&& o) noexcept : chunks(std::move(o.chunks)) { o.forgetLast(); }
    ObjectIdBitmap& operator=(const ObjectIdBitmap& o) {
        if (this != &o) {
            chunks = o.chunks;
            forgetLast();
        }
        return *this;
    }
    ObjectIdBitmap& operator=(ObjectIdBitmap&& o) noexcept {
        if (this != &o) {
            chunks = std::move(o.chunks);
            forgetLast();
            o.forgetLast();
        }
        return *this;
    }

    bool contains(std::int32_t id) const;
    void insert(std::int32_t id);
    bool erase(std::int32_t id);  // whether it was there
    bool empty() const { return chunks.empty(); }
    void clear() {
        chunks.clear();
        forgetLast();
    }
    // Every id, increasing.
    std::vector<std::int32_t> ids() const;

private:
    static constexpr int chunkShift = 12;  // 4096 ids, 512 bytes
    struct Chunk {
        std::array<std::uint64_t, (1u << chunkShift) / 64> words{};
        std::uint32_t count = 0;
    };
    // The chunk of `index`, or null; the last one found is kept, since new objects come with
    // ids in a row.
    Chunk* find(std::uint32_t index) const {
        if (lastChunk && lastIndex == index) return lastChunk;
        return findInMap(index);
    }
    Chunk* findInMap(std::uint32_t index) const;
    void forgetLast() const noexcept { lastChunk = nullptr; }
    std::map<std::uint32_t, Chunk> chunks;
    // A node of `chunks` (which stays where it is until erased) and its key.
    mutable Chunk* lastChunk = nullptr;
    mutable std::uint32_t lastIndex = 0;
};

// Objects whose non-persistent defaults are owed to the store, grouped by the values
// they will get (objects of one class share one group while its meta-model stays put).
// A million small objects then cost a bit each instead of a map of their own.
class DeferredNonPersistentDefaults {
public:
    bool empty() const { return groups.empty(); }
    bool contains(std::int32_t id) const;
    // `values` is copied only when no group holds the same values yet.
    void add(std::int32_t id, const NonPersistentValueMap& values);
    // The same; a nonzero stamp names the content of `values` (equal stamps, equal values),
    // so that a run of objects with the same stamp skips the comparison.
    void add(std::int32_t id, const NonPersistentValueMap& values, std::uint64_t stamp);
    // Writes the object's owed values into `store` and forgets it; false when none were owed.
    bool writeInto(std::int32_t id, NonPersistentStore& store);
    void writeAllInto(NonPersistentStore& store);
    void clear() { groups.clear(); }
    std::size_t groupCount() const { return groups.size(); }  // for tests

private:
    struct Group {
        NonPersistentValueMap values;
        ObjectIdBitmap ids;
        std::uint64_t stamp = 0;  // of the values last found equal to this group's, or 0
    };
    static void write(std::int32_t id, const NonPersistentValueMap& values, NonPersistentStore& store);
    std::vector<Group> groups;
    std::size_t lastAdded = 0;  // new objects mostly come in runs of one class
};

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
#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <new>
#include <unordered_map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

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

// The attribute values of one object in one vector sorted by kind, then by the attribute's
// uniqueId: most objects of a large model hold one or two values, and a map per kind costs a
// header and a node each. Kinds follow the order of the MEM file's sections.
struct StaticObjectValues {
    using Value = std::variant<std::string, bool, std::int64_t, double, std::vector<std::string>,
                               std::vector<bool>, std::vector<std::int64_t>, std::vector<double>>;
    // The flag sits in the padding after the id, so it costs no space of its own.
    struct Entry {
        std::int32_t id;
        bool desynched;  // set directly while the object had an archetype
        Value value;
    };
    static constexpr std::size_t kScanLimit = 8;  // below this, a plain scan beats a search per kind
    template <class T, class... Ts>
    static constexpr std::size_t indexIn(const std::variant<Ts...>*) {
        std::size_t i = 0;
        bool seen = false;
        ((seen = seen || std::is_same_v<T, Ts>, i += seen ? 0 : 1), ...);
        return i;
    }
    template <class T>
    static constexpr std::size_t kindOf() {
        return indexIn<T>(static_cast<const Value*>(nullptr));
    }

    std::vector<Entry> entries;

    bool empty() const { return entries.empty(); }

    // The first entry not ordered before (kind, id).
    std::vector<Entry>::const_iterator lowerBound(std::size_t kind, std::int32_t id) const {
        return std::lower_bound(entries.begin(), entries.end(), std::pair<std::size_t, std::int32_t>(kind, id),
                                [](const Entry& e, const std::pair<std::size_t, std::int32_t>& k) {
                                    return e.value.index() < k.first || (e.value.index() == k.first && e.id < k.second);
                                });
    }
    template <class T>
    const T* find(std::int32_t id) const {
        constexpr std::size_t kind = kindOf<T>();
        auto it = lowerBound(kind, id);
        if (it == entries.end() || it->value.index() != kind || it->id != id) return nullptr;
        return &std::get<T>(it->value);
    }
    // Sets or replaces the value; false when `unique` is asked and the attribute already has one.
    template <class T>
    bool put(std::int32_t id, T&& value, bool unique = false) {
        using U = std::decay_t<T>;
        constexpr std::size_t kind = kindOf<U>();
        auto pos = entries.begin() + (lowerBound(kind, id) - entries.cbegin());
        if (pos != entries.end() && pos->value.index() == kind && pos->id == id) {
            if (unique) return false;
            pos->value.template emplace<U>(std::forward<T>(value));
            return true;
        }
        entries.insert(pos, Entry{id, false, Value(std::in_place_type<U>, std::forward<T>(value))});
        return true;
    }
    // Desynchronisation belongs to the attribute, whatever kinds of value it holds: true when
    // any entry of the id carries the flag.
    bool isDesynched(std::int32_t id) const {
        if (entries.size() <= kScanLimit) {
            for (const Entry& e : entries)
                if (e.id == id && e.desynched) return true;
            return false;
        }
        for (std::size_t kind = 0; kind < std::variant_size_v<Value>; ++kind) {
            auto it = lowerBound(kind, id);
            if (it != entries.end() && it->value.index() == kind && it->id == id && it->desynched) return true;
        }
        return false;
    }
    // Flags the entry of kind T, which the caller has just put.
    template <class T>
    void markDesynched(std::int32_t id) {
        constexpr std::size_t kind = kindOf<T>();
        auto pos = entries.begin() + (lowerBound(kind, id) - entries.cbegin());
        if (pos != entries.end() && pos->value.index() == kind && pos->id == id) pos->desynched = true;
    }
    // The desynchronised attribute ids, ascending and each once.
    std::vector<std::int32_t> desynchedIds() const {
        std::vector<std::int32_t> ids;
        for (const Entry& e : entries)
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
        for (auto it = lowerBound(kind, std::numeric_limits<std::int32_t>::min());
             it != entries.end() && it->value.index() == kind; ++it)
            m.emplace_hint(m.end(), it->id, std::get<T>(it->value));
        return m;
    }
};

// Orders object pointers by their signed uniqueId, the order of every set of the library.
struct StaticObjectLess {
    bool operator()(const StaticObject* a, const StaticObject* b) const;
};

// The set of objects derived from one object, made when the first one is recorded: most
// objects of a large model are never an archetype, and an empty std::set still costs 48 bytes.
class StaticDerivedSet {
public:
    using Set = std::set<StaticObject*, StaticObjectLess>;

    const Set& get() const { return p_ ? *p_ : none(); }
    bool empty() const { return !p_ || p_->empty(); }
    Set::const_iterator begin() const { return get().begin(); }
    Set::const_iterator end() const { return get().end(); }
    Set::const_reverse_iterator rbegin() const { return get().rbegin(); }
    Set::const_reverse_iterator rend() const { return get().rend(); }
    void insert(StaticObject* o) {
        if (!p_) p_ = std::make_unique<Set>();
        p_->insert(o);
    }
    std::size_t erase(StaticObject* o) { return p_ ? p_->erase(o) : 0; }
    void clear() {
        if (p_) p_->clear();
    }

private:
    static const Set& none() {
        static const Set* const s = new Set;  // never freed: objects may still be read during exit
        return *s;
    }
    std::unique_ptr<Set> p_;
};

// The slots the links and children of objects live in: one tree node each, for which
// malloc's bins cost time and 16 bytes (static_object_pool.cpp). Off under AddressSanitizer.
namespace StaticNodePool {
constexpr std::size_t kNodeBytes = 48;
void* Allocate();  // std::bad_alloc when the system has no memory left
void Free(void* p) noexcept;
}  // namespace StaticNodePool

template <class T>
struct StaticNodeAllocator {
    using value_type = T;
    StaticNodeAllocator() = default;
    template <class U>
    StaticNodeAllocator(const StaticNodeAllocator<U>&) noexcept {}
    static constexpr bool pooled() {
#if defined(PYM_MEM_ASAN)
        return false;
#else
        return sizeof(T) <= StaticNodePool::kNodeBytes && alignof(T) <= 16;
#endif
    }
    T* allocate(std::size_t n) {
        if (pooled() && n == 1) return static_cast<T*>(StaticNodePool::Allocate());
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (pooled() && n == 1)
            StaticNodePool::Free(p);
        else
            std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const StaticNodeAllocator<U>&) const noexcept {
        return true;
    }
};

// A role-keyed multimap of objects, made when the first entry is filed: leaves have no
// children and most objects no links, and an empty std::multimap still costs 48 bytes. Once
// made it stays, so iterators into it (a child's entry in its parent) remain valid.
class StaticObjectMultimap {
public:
    using Map = std::multimap<std::int32_t, StaticObject*, std::less<std::int32_t>,
                              StaticNodeAllocator<std::pair<const std::int32_t, StaticObject*>>>;  // role id to object

    const Map& get() const { return p_ ? *p_ : none(); }
    Map* ptr() const { return p_.get(); }  // null until the first entry
    Map& make() {
        if (!p_) p_ = std::make_unique<Map>();
        return *p_;
    }
    bool empty() const { return !p_ || p_->empty(); }
    std::size_t size() const { return p_ ? p_->size() : 0; }
    Map::const_iterator begin() const { return get().begin(); }
    Map::const_iterator end() const { return get().end(); }
    std::pair<Map::const_iterator, Map::const_iterator> equal_range(std::int32_t k) const {
        return get().equal_range(k);
    }
    void reset() { p_.reset(); }

    // The one empty map that absent ones read as.
    static const Map& none() {
        static const Map* const m = new Map;  // never freed: objects may still be read during exit
        return *m;
    }

private:
    std::unique_ptr<Map> p_;
};

class StaticObject : public ObjectImpl {
public:
    using ObjectMultimap = StaticObjectMultimap::Map;  // role uniqueId to object
    using DerivedSet = StaticDerivedSet::Set;

    // `type` points to a class handle that must outlive the object (or to a holder of the
    // SafeTypeContainer, which then counts this object). The object registers itself live.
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

    std::vector<ObjectImpl*> getDerived() override;
    std::vector<ObjectImpl*> getInstances() override;
    ObjectImpl* getArchetype() override;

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

    // Files `child` under the child role id (after equal keys), sets its parent and adds the
    // reference the entry holds.
    void LinkChild(std::int32_t childRoleId, StaticObject* child);
    // Adds one entry role id -> peer to this object's links; no reference changes.
    void LinkPeer(std::int32_t roleId, StaticObject* peer);
    // Records `d` (constructed with this object as its archetype) in the derived set.
    void AddDerived(StaticObject* d) { derived_.insert(d); }
    // Makes `a` the archetype (flags unchanged) and records this object among a's derived.
    void SetArchetypeRaw(StaticObject* a);
    // Replaces all attribute values at once (the MEM reader's restore; no propagation).
    void AdoptValues(StaticObjectValues&& v);

    StaticObject* Parent() const { return parent_; }
    StaticObject* Archetype() const { return archetype_; }
    bool Subtype() const { return subtype_; }
    bool RealArchetype() const { return realArchetype_; }
    bool Deleted() const { return deleted_; }
    std::int32_t RefCount() const { return refCount_; }
    const ObjectMultimap& Children() const { return children_.get(); }
    const ObjectMultimap& Associations() const { return links_ ? links_->map : StaticObjectMultimap::none(); }
    const DerivedSet& DerivedObjects() const { return derived_.get(); }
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
    void Register();

    using Values = StaticObjectValues;
    template <class T>
    void setValue(const Object& attr, const T& value, bool direct);

    // Child bookkeeping: every child remembers its entry in its parent's map, so taking a
    // child out is one erase instead of a scan.
    void fileChild(std::int32_t roleId, StaticObject* child);
    int unfileFrom(StaticObject* p);
    void deleteSelf();
    void unlinkForDeletion(int held);
    static StaticObject* counterpartAmongChildren(StaticObject* c, StaticObject* p);
    // Calls `carry` with each copy of `object` and its peer's counterpart in that copy, at
    // every level of copies, for a link between `object` and `peer` being set or removed.
    static void carryToCopies(StaticObject* object, StaticObject* peer,
                              const std::function<void(StaticObject* copy, StaticObject* peerCopy)>& carry);
    bool eraseLinkEntry(std::int32_t roleId, StaticObject* peer);
    bool hasLinkEntry(std::int32_t roleId, StaticObject* peer) const;
    void addLinkEntry(std::int32_t roleId, StaticObject* peer);
    void removeAllLinkEntries(std::int32_t roleId, StaticObject* peer, std::vector<StaticObject*>* removed);

    // Hubs (many peers under one role) get an index from (role, peer) to their entries, so
    // that checking or removing one link does not scan all of them. Small objects have none.
    struct LinkKeyHash {
        std::size_t operator()(const std::pair<std::int32_t, StaticObject*>& k) const noexcept {
            return std::hash<const void*>()(k.second) ^
                   (static_cast<std::size_t>(static_cast<std::uint32_t>(k.first)) * 0x9E3779B97F4A7C15ull);
        }
    };
    using LinkIndex = std::unordered_map<std::pair<std::int32_t, StaticObject*>,
                                         std::vector<ObjectMultimap::iterator>, LinkKeyHash>;
    static constexpr std::size_t kLinkIndexThreshold = 32;
    void buildLinkIndex() const;
    void dropLinkIndex() const {
        if (links_) links_->index.reset();
    }
    LinkIndex* linkIndex() const { return links_ ? links_->index.get() : nullptr; }
    // The links and their index, made on the first link: most objects of a model have none.
    struct Links {
        ObjectMultimap map;
        std::unique_ptr<LinkIndex> index;
    };
    const ObjectMultimap& links() const { return links_ ? links_->map : StaticObjectMultimap::none(); }
    ObjectMultimap& makeLinks() {
        if (!links_) links_ = std::make_unique<Links>();
        return links_->map;
    }

    // Flags and counters sit together so that padding does not grow every object.
    DataNetwork* network_ = nullptr;
    StaticDerivedSet derived_;
    StaticObject* archetype_;
    bool subtype_;
    bool realArchetype_;
    bool deleted_ = false;
    bool hasParentEntry_ = false;
    bool multiFiled_ = false;  // filed more than once without being taken out: search on removal
    bool mark_ = false;        // scratch flag of tree walks
    std::int32_t refCount_;
    std::int32_t id_;
    const Object* type_;
    Values values_;
    StaticObject* parent_ = nullptr;
    StaticObjectMultimap children_;
    ObjectMultimap::iterator parentEntry_{};  // valid while parent_ is set
    std::unique_ptr<Links> links_;
};

// Shared class holders for objects whose creator's class handle may not outlive them
// (objects read from a MEM file, received from the wire, or copied from an archetype).
namespace SafeTypeContainer {
// The holder for the class, counting one more user.
const Object* GetSafeType(const Object& cls);
// Gives back one use of a holder; the last one frees it. Not a holder: nothing happens.
void ReleaseSafeType(const Object* holder);
// True when the pointer is a holder of this container.
bool IsHolder(const Object* p);
// Number of objects using the holder of this class (0 when none exists).
std::int32_t UserCount(const Object& cls);
}  // namespace SafeTypeContainer
using SafeTypeContainer::GetSafeType;

// The open in-memory networks, the most recently constructed first.
std::list<DataNetwork*>& StaticNetworkList();

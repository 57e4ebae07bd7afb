// StaticObject: construction, identity, registries and attribute values.
#include "pym/mem/static_object.h"

#include <iostream>
#include <typeinfo>
#include <unordered_map>

#include "pym/core/data_network.h"
#include "pym/mem/static_data_network.h"
#include "pym/core/unique_id.h"
#include "pym/core/attribute_defaults.h"
#include "pym/core/meta_model.h"
#include "pym/core/uml.h"

// The rarely used parts hang off single pointers; this keeps the common object small.
static_assert(sizeof(StaticObject) <= 112, "StaticObject grew past its slot of 112 bytes");

bool StaticObjectLess::operator()(const StaticObject* a, const StaticObject* b) const {
    return a->uniqueId() < b->uniqueId();
}

namespace {

// The backend's registry: live objects are found through the process-wide id table, so
// only their number is kept here; the open networks are a list, newest first.
struct IdMap {
    std::size_t liveCount = 0;
    std::list<DataNetwork*> networks;
};

IdMap& idMap() {
    static IdMap* m = new IdMap;  // objects and networks may still go away during exit
    return *m;
}

// Every object holds one use of its class's holder. Models are edited from one thread
// (the ORB's threads only queue notifications), so the registry takes no lock.
struct TypeHolders {
    std::unordered_map<std::int32_t, Object*> byClass;   // class uniqueId -> holder
    std::unordered_map<const Object*, std::int32_t> users;  // holder -> objects using it
    // The holder last asked for and its count in `users` (elements of an unordered map stay
    // where they are until erased): a model is built a run of one class after another.
    // Null when none is kept.
    std::int32_t lastClass = 0;
    Object* lastHolder = nullptr;
    std::int32_t* lastUsers = nullptr;
    void keep(std::int32_t cls, Object* holder, std::int32_t* users) {
        lastClass = cls;
        lastHolder = holder;
        lastUsers = users;
    }
    void forget() { keep(0, nullptr, nullptr); }
};

TypeHolders& holders() {
    static TypeHolders* h = new TypeHolders;
    return *h;
}

[[noreturn, gnu::noinline, gnu::cold]] void refuseNullAttribute() { throw pym_exception(NullObjectException()); }

// Out of line, the refusal would make every setter save and restore registers it never uses.
inline std::int32_t attrKey(const Object& attr) {
    std::int32_t k = attr.uniqueId();
    if (k == 0) [[unlikely]] refuseNullAttribute();
    return k;
}

}  // namespace

std::list<DataNetwork*>& StaticNetworkList() { return idMap().networks; }

namespace {

[[gnu::noinline]] const Object* findHolder(TypeHolders& h, const Object& cls, std::int32_t key) {
    auto it = h.byClass.find(key);
    if (it == h.byClass.end()) {
        Object* holder = new (std::nothrow) Object(cls);
        if (!holder) throw pym_exception(" new() failed in GetSafeType()");
        if (!h.byClass.emplace(key, holder).second) {
            delete holder;
            throw pym_exception("Could not insert new type in type_map!");
        }
        auto [u, fresh] = h.users.emplace(holder, 1);
        if (!fresh) throw pym_exception("Cound not insert new item in references map!");
        h.keep(key, holder, &u->second);
        return holder;
    }
    auto u = h.users.find(it->second);
    if (u == h.users.end()) throw pym_exception("Pointer found in st_map was not found in references map!");
    ++u->second;
    h.keep(key, it->second, &u->second);
    return it->second;
}

// The holder last asked for at once (a model is built a run of one class after another).
inline const Object* holderOf(TypeHolders& h, const Object& cls, std::int32_t key) {
    if (h.lastHolder && h.lastClass == key) {
        ++*h.lastUsers;
        return h.lastHolder;
    }
    return findHolder(h, cls, key);
}
inline const Object* holderOf(TypeHolders& h, const Object& cls) { return holderOf(h, cls, cls.uniqueId()); }

}  // namespace

namespace SafeTypeContainer {

const Object* GetSafeType(const Object& cls) {
    TypeHolders& h = holders();
    return holderOf(h, cls);
}

void ReleaseSafeType(const Object* holder) {
    TypeHolders& h = holders();
    Object* owned = nullptr;
    {
        if (holder != nullptr && holder == h.lastHolder && *h.lastUsers > 1) {
            --*h.lastUsers;
            return;
        }
        auto u = h.users.find(holder);
        if (u == h.users.end() || --u->second > 0) return;
        owned = const_cast<Object*>(u->first);
        if (owned == h.lastHolder) h.forget();
        h.users.erase(u);
        auto t = h.byClass.find(owned->uniqueId());
        if (t == h.byClass.end() || t->second != owned) {
            std::cout << " SafeTypeContainer: Fatal error, corrupt maps. Object found in reference map was not found "
                         "in type map. Likely to crash from now on... "
                      << std::endl;
        } else {
            h.byClass.erase(t);
        }
    }
    // After the maps are settled: the class may go with its last handle, and an in-memory
    // class gives back its own class's holder as it goes.
    delete owned;
}

void AddUses(const Object* holder, std::int32_t n) noexcept {
    TypeHolders& h = holders();
    auto u = h.users.find(holder);
    if (u != h.users.end()) u->second += n;
}

bool IsHolder(const Object* p) {
    TypeHolders& h = holders();
    if (p != nullptr && p == h.lastHolder) return true;
    return h.users.count(p) != 0;
}

std::int32_t UserCount(const Object& cls) {
    TypeHolders& h = holders();
    auto it = h.byClass.find(cls.uniqueId());
    if (it == h.byClass.end()) return 0;
    auto u = h.users.find(it->second);
    return u == h.users.end() ? 0 : u->second;
}

const Object* HoldType(const Object* type) {
    // The Uml bootstrap makes its first meta objects before their class handles are set; those
    // keep the Uml paradigm's own handles, which live as long as the process.
    if (type == nullptr || IsNullImpl(type->impl)) return type;
    TypeHolders& h = holders();
    if (type == h.lastHolder || h.users.count(type) != 0) return type;  // a holder whose use the caller has taken
    return holderOf(h, *type);
}

const Object* TakeType(const Object& cls) {
    // IsNullImpl, with the class's id asked once.
    if (cls.impl == nullptr) return &cls;
    const std::int32_t key = cls.uniqueId();
    if (key == 0) return &cls;
    return holderOf(holders(), cls, key);
}

}  // namespace SafeTypeContainer

StaticObject::StaticObject(const Object* type, std::int32_t refCount, StaticObject* archetype, bool subtype,
                           bool realArchetype)
    : StaticObject(HeldType{}, SafeTypeContainer::HoldType(type), refCount, archetype, subtype, realArchetype) {}

StaticObject::StaticObject(HeldType, const Object* type, std::int32_t refCount, StaticObject* archetype,
                           bool subtype, bool realArchetype)
    : type_(type),
      refCount_(refCount),
      id_(0),
      subtype_(subtype),
      realArchetype_(realArchetype) {
    try {
        if (!IsNullImpl(archetype)) setArchetypePointer(archetype);
        id_ = PymIds::Allocate(this);
    } catch (...) {
        SafeTypeContainer::ReleaseSafeType(type_);
        throw;
    }
    ++idMap().liveCount;
}

StaticObject::StaticObject(Unregistered, const Object* type, bool subtype, bool realArchetype)
    : type_(type), refCount_(1), id_(0), subtype_(subtype), realArchetype_(realArchetype) {}

void StaticObject::Register() {
    id_ = PymIds::Allocate(this);
    ++idMap().liveCount;
}

void StaticObject::RegisterRun(std::size_t n, StaticObject* (*next)(void* context), void* context) {
    struct Source {
        StaticObject* (*next)(void*);
        void* context;
    } source{next, context};
    PymIds::AllocateRun(
        n,
        [](void* p, std::int32_t id) -> ObjectImpl* {
            Source& s = *static_cast<Source*>(p);
            StaticObject* o = s.next(s.context);
            o->id_ = id;
            return o;
        },
        &source);
    idMap().liveCount += n;
}

StaticObject::~StaticObject() {
    // An object built by hand (not filed, not deleted) may still be known to its archetype
    // and its derived objects; neither may keep a pointer to freed memory.
    if (Archetype()) Archetype()->eraseDerived(this);
    for (StaticObject* d : derivedSet())
        if (d->Archetype() == this) d->setArchetypePointer(nullptr);
    if (id_ != 0) {  // 0: made by the MEM reader for a file it then refused
        PymIds::Release(id_);
        --idMap().liveCount;
    }
    SafeTypeContainer::ReleaseSafeType(type_);
}

StaticObject* StaticObject::From(ObjectImpl* p) {
    if (IsNullImpl(p)) return nullptr;
    // The class is final: its exact type answers what a dynamic_cast would, without the walk.
    return typeid(*p) == typeid(StaticObject) ? static_cast<StaticObject*>(p) : nullptr;
}

bool StaticObject::IsLive(std::int32_t id) {
    ObjectImpl* p = PymIds::Lookup(id);
    return p != nullptr && dynamic_cast<StaticObject*>(p) != nullptr;
}

std::size_t StaticObject::LiveCount() { return idMap().liveCount; }

void StaticObject::RefuseOtherNetwork(StaticObject* other, const char* relation) {
    if (other == nullptr) return;
    DataNetwork* mine = getDataNetwork();
    if (mine == nullptr) return;
    DataNetwork* theirs = other->getDataNetwork();
    if (theirs == nullptr || theirs == mine) return;
    auto file = [](DataNetwork* dn) {
        auto* s = dynamic_cast<StaticDataNetwork*>(dn);
        return s ? "'" + s->SystemName() + "'" : std::string("(unnamed)");
    };
    throw pym_exception("An object of the MEM network " + file(mine) + " can not be " + relation +
                        " an object of the MEM network " + file(theirs) +
                        ": a MEM file holds the links and archetypes of its own model only; nothing was changed");
}

ObjectImpl* StaticObject::clone() {
    ++refCount_;
    return this;
}

void StaticObject::release() {
    if (--refCount_ <= 0) delete this;
}

DataNetwork* StaticObject::getDataNetwork() {
    if (network_) return network_;
    // Out of line: the kept network is the answer for nearly every call.
    auto find = [this]() __attribute__((noinline)) -> DataNetwork* {
        StaticObject* top = this;
        while (top->parent_) top = top->parent_;
        for (DataNetwork* dn : idMap().networks) {
            Object r = dn->GetRootObject();
            if (r.uniqueId() != 0 && r.impl == top) {
                // Its ancestors lie in the same network: their children then find it at once.
                for (StaticObject* o = this; o; o = o->parent_) o->network_ = dn;
                return dn;
            }
        }
        return nullptr;
    };
    return find();
}

const Object& StaticObject::type() { return *type_; }

std::int32_t StaticObject::uniqueId() const { return id_; }

// --- raw structure ---

void StaticObject::NoteMetaModelChange() noexcept { Uml::NoteMetaModelChange(); }

void StaticObject::fileChild(std::int32_t roleId, StaticObject* child) {
    // One list per parent: an object filed twice would tie two lists into one.
    if (child->parent_) throw pym_exception("An object is filed under one parent at a time");
    // What is filed under a meta object is part of the meta-model (an attribute or a role).
    if (metaWatched_) child->metaWatched_ = true;
    MetaEdit edit(this, child);
    insertChild(roleId, child);
    // A child shares its parent's network; a subtree brought in from elsewhere forgets its old one.
    if (child->network_ != network_) {
        child->network_ = network_;
        if (!child->firstChild_) return;  // a new object, as most filings are
        std::vector<StaticObject*> todo{child};
        while (!todo.empty()) {
            StaticObject* o = todo.back();
            todo.pop_back();
            o->network_ = network_;
            for (StaticObject* c = o->firstChild_; c; c = c->next_) todo.push_back(c);
        }
    }
}

void StaticObject::buildChildIndex() const noexcept {
    // Only a shortcut: without the room for it the list is walked as before.
    try {
        auto ix = std::make_unique<ChildIndex>();
        for (StaticObject* c = firstChild_; c; c = c->next_) {
            auto [it, fresh] = ix->try_emplace(c->childRole_, ChildGroup{c, c});
            if (!fresh) it->second.last = c;
        }
        auto* self = const_cast<StaticObject*>(this);
        self->rare().kids = std::move(ix);
    } catch (const std::bad_alloc&) {
    }
}

StaticObject::ChildGroup StaticObject::roleRange(std::int32_t roleId) const {
    if (!firstChild_ || firstChild_->childRole_ > roleId || firstChild_->prev_->childRole_ < roleId)
        return {nullptr, nullptr};
    // All children under the one role, as most parents have them.
    if (firstChild_->childRole_ == roleId && firstChild_->prev_->childRole_ == roleId)
        return {firstChild_, firstChild_->prev_};
    if (const ChildIndex* ix = childIndex()) {
        auto it = ix->find(roleId);
        return it == ix->end() ? ChildGroup{nullptr, nullptr} : it->second;
    }
    ChildGroup g{nullptr, nullptr};
    std::size_t walked = 0;
    for (StaticObject* c = firstChild_; c && c->childRole_ <= roleId; c = c->next_, ++walked) {
        if (c->childRole_ != roleId) continue;
        if (!g.first) g.first = c;
        g.last = c;
    }
    if (walked > kChildIndexThreshold) buildChildIndex();
    return g;
}

void StaticObject::insertChild(std::int32_t roleId, StaticObject* child) {
    // The child goes before `before`, the first child of a later role (null: at the end).
    StaticObject* before = nullptr;
    bool longWalk = false;
    if (firstChild_ && firstChild_->prev_->childRole_ > roleId) {
        if (ChildIndex* ix = childIndex()) {
            before = ix->upper_bound(roleId)->second.first;
        } else {
            std::size_t walked = 0;
            before = firstChild_;
            while (before->childRole_ <= roleId) {
                before = before->next_;
                ++walked;
            }
            longWalk = walked > kChildIndexThreshold;
        }
    }
    if (ChildIndex* ix = childIndex()) {
        auto [it, fresh] = ix->try_emplace(roleId, ChildGroup{child, child});
        if (!fresh) it->second.last = child;
    }
    if (!before) {
        appendChild(roleId, child);
    } else {
        child->childRole_ = roleId;
        child->parent_ = this;
        child->next_ = before;
        child->prev_ = before->prev_;
        if (before == firstChild_)
            firstChild_ = child;
        else
            before->prev_->next_ = child;
        before->prev_ = child;
    }
    if (longWalk) buildChildIndex();
}

void StaticObject::removeChild(StaticObject* child) noexcept {
    if (ChildIndex* ix = childIndex()) {
        auto it = ix->find(child->childRole_);
        if (it != ix->end()) {
            ChildGroup& g = it->second;
            if (g.first == child && g.last == child)
                ix->erase(it);
            else if (g.first == child)
                g.first = child->next_;
            else if (g.last == child)
                g.last = child->prev_;
        }
    }
    if (child == firstChild_) {
        firstChild_ = child->next_;
        if (firstChild_) firstChild_->prev_ = child->prev_;
    } else {
        child->prev_->next_ = child->next_;
        if (child->next_)
            child->next_->prev_ = child->prev_;
        else
            firstChild_->prev_ = child->prev_;
    }
    child->next_ = child->prev_ = nullptr;
    child->childRole_ = 0;
}

void StaticObject::LinkChild(std::int32_t childRoleId, StaticObject* child) {
    if (child->parent_) throw pym_exception("An object is filed under one parent at a time");
    child->clone();
    fileChild(childRoleId, child);
}

void StaticObject::LinkPeer(std::int32_t roleId, StaticObject* peer) { addLinkEntry(roleId, peer); }

void StaticObject::SetArchetypeRaw(StaticObject* a) {
    setArchetypePointer(a);
    if (a) a->rare().derived.insert(this);
}

void StaticObject::AdoptValues(StaticObjectValues&& v) {
    values_ = std::move(v);
    if (metaWatched_) Uml::NoteMetaValueChange();
}

bool StaticObject::WatchMetaValues(ObjectImpl* p) {
    StaticObject* s = From(p);
    if (s == nullptr) return false;
    s->metaWatched_ = true;
    return true;
}

namespace {
const bool metaValuesWatched = (Uml::SetMetaValueWatch(&StaticObject::WatchMetaValues), true);
}  // namespace

// --- attribute values ---

std::set<std::int32_t> StaticObject::Desynched() const {
    std::vector<std::int32_t> ids = values_.desynchedIds();
    return std::set<std::int32_t>(ids.begin(), ids.end());
}
std::map<std::int32_t, std::string> StaticObject::StringValues() const { return values_.mapOf<std::string>(); }
std::map<std::int32_t, bool> StaticObject::BooleanValues() const { return values_.mapOf<bool>(); }
std::map<std::int32_t, std::int64_t> StaticObject::IntegerValues() const { return values_.mapOf<std::int64_t>(); }
std::map<std::int32_t, double> StaticObject::RealValues() const { return values_.mapOf<double>(); }
std::map<std::int32_t, std::vector<std::string>> StaticObject::StringArrayValues() const {
    return values_.mapOf<std::vector<std::string>>();
}
std::map<std::int32_t, std::vector<bool>> StaticObject::BooleanArrayValues() const {
    return values_.mapOf<std::vector<bool>>();
}
std::map<std::int32_t, std::vector<std::int64_t>> StaticObject::IntegerArrayValues() const {
    return values_.mapOf<std::vector<std::int64_t>>();
}
std::map<std::int32_t, std::vector<double>> StaticObject::RealArrayValues() const {
    return values_.mapOf<std::vector<double>>();
}


template <class T>
void StaticObject::setValue(const Object& attr, const T& value, bool direct) {
    std::int32_t k = attrKey(attr);
    // No archetype and nothing to pass on to (most objects of a large model): the value itself.
    if (!extra_) {
        values_.put(k, T(value));
        if (metaWatched_) Uml::NoteMetaValueChange();
        return;
    }
    // Out of line, so that the plain case above saves no registers for it.
    auto withCopies = [&]() __attribute__((noinline)) {
        auto setOne = [&](StaticObject* o, bool isDirect) {
            Values& v = o->values_;
            if (!o->Archetype()) {
                v.put(k, T(value));
            } else if (isDirect) {
                v.put(k, T(value));
                v.template markDesynched<T>(k);
            } else if (!v.isDesynched(k)) {
                v.put(k, T(value));
            }
            // After the change, so that defaults planned from the old value are not kept.
            if (o->metaWatched_) Uml::NoteMetaValueChange();
        };
        // Nothing to pass on to (most objects of a large model): no walk.
        if (!hasDerived()) {
            setOne(this, direct);
            return;
        }
        // This object, then each derived object's whole line in ascending id order: the order a
        // recursive pass-on would take, walked with a stack of our own because archetype chains
        // read from files can be arbitrarily long.
        std::vector<std::pair<StaticObject*, bool>> todo{{this, direct}};
        while (!todo.empty()) {
            auto [o, isDirect] = todo.back();
            todo.pop_back();
            setOne(o, isDirect);
            // A directly set value stops the archetype's value here, but not below: derived
            // objects of this object still follow the archetype they inherit through.
            for (auto it = o->derivedSet().rbegin(); it != o->derivedSet().rend(); ++it) todo.emplace_back(*it, false);
        }
    };
    withCopies();
}

std::string StaticObject::getStringAttr(const Object& attr) {
    std::int32_t k = attrKey(attr);
    if (const auto v = values_.find<std::string>(k)) return std::string(*v);
    if (const auto* a = values_.find<std::vector<std::string>>(k)) {
        std::string joined;
        for (const std::string& s : *a) joined += s + ";";
        return joined;
    }
    return PymDefaults::StringDefault(attr);
}

bool StaticObject::getBooleanAttr(const Object& attr) {
    std::int32_t k = attrKey(attr);
    if (const auto* v = values_.find<bool>(k)) return *v;
    return PymDefaults::BooleanDefault(attr);
}

std::int64_t StaticObject::getIntegerAttr(const Object& attr) {
    std::int32_t k = attrKey(attr);
    if (const auto* v = values_.find<std::int64_t>(k)) return *v;
    return PymDefaults::IntegerDefault(attr);
}

double StaticObject::getRealAttr(const Object& attr) {
    std::int32_t k = attrKey(attr);
    if (const auto* v = values_.find<double>(k)) return *v;
    return PymDefaults::RealDefault(attr);
}

std::vector<std::string> StaticObject::getStringAttrArr(const Object& attr) {
    std::int32_t k = attrKey(attr);
    if (const auto* v = values_.find<std::vector<std::string>>(k)) return *v;
    return PymDefaults::StringArrayDefault(attr);
}

std::vector<bool> StaticObject::getBooleanAttrArr(const Object& attr) {
    std::int32_t k = attrKey(attr);
    if (const auto* v = values_.find<std::vector<bool>>(k)) return *v;
    return PymDefaults::BooleanArrayDefault(attr);
}

std::vector<std::int64_t> StaticObject::getIntegerAttrArr(const Object& attr) {
    std::int32_t k = attrKey(attr);
    if (const auto* v = values_.find<std::vector<std::int64_t>>(k)) return *v;
    return PymDefaults::IntegerArrayDefault(attr);
}

std::vector<double> StaticObject::getRealAttrArr(const Object& attr) {
    std::int32_t k = attrKey(attr);
    if (const auto* v = values_.find<std::vector<double>>(k)) return *v;
    return PymDefaults::RealArrayDefault(attr);
}

namespace {

// A MEM file ends each text with a NUL: a value holding one could be set but never saved.
// (Length is left to the save, which refuses what it can't write: a network that is never
// saved may hold longer texts.)
void RefuseNul(const Object& attr, const std::string& value) {
    if (value.find('\0') == std::string::npos) return;
    std::string name = "?";
    try {
        name = Uml::Attribute::Cast(attr).name().get();
    } catch (...) {
        // The refusal stands without the name.
    }
    throw pym_exception("The value of attribute '" + name +
                        "' holds a NUL byte, which a MEM file cannot hold; nothing was set");
}

}  // namespace

// Every setter first: what the object's class can hold (pym/core/meta_model.h). An object of
// the bootstrap may have no class yet.
inline void StaticObject::checkSetter(const Object& attr, PymMeta::Setter setter, const std::string* text) {
    if (type_ != nullptr) PymMeta::CheckSetter(*type_, attr, setter, text);
}

void StaticObject::setStringAttr(const Object& attr, const std::string& value, bool direct) {
    checkSetter(attr, PymMeta::Setter::String, &value);
    RefuseNul(attr, value);
    setValue<std::string>(attr, value, direct);
}

void StaticObject::setBooleanAttr(const Object& attr, bool value, bool direct) {
    checkSetter(attr, PymMeta::Setter::Boolean);
    setValue<bool>(attr, value, direct);
}

void StaticObject::setIntegerAttr(const Object& attr, std::int64_t value, bool direct) {
    checkSetter(attr, PymMeta::Setter::Integer);
    setValue<std::int64_t>(attr, value, direct);
}

void StaticObject::setRealAttr(const Object& attr, double value, bool direct) {
    checkSetter(attr, PymMeta::Setter::Real);
    setValue<double>(attr, value, direct);
}

void StaticObject::setStringAttrArr(const Object& attr, const std::vector<std::string>& value, bool direct) {
    checkSetter(attr, PymMeta::Setter::StringArray);
    for (const std::string& item : value) RefuseNul(attr, item);
    setValue<std::vector<std::string>>(attr, value, direct);
}

void StaticObject::setBooleanAttrArr(const Object& attr, const std::vector<bool>& value, bool direct) {
    checkSetter(attr, PymMeta::Setter::BooleanArray);
    setValue<std::vector<bool>>(attr, value, direct);
}

void StaticObject::setIntegerAttrArr(const Object& attr, const std::vector<std::int64_t>& value, bool direct) {
    checkSetter(attr, PymMeta::Setter::IntegerArray);
    setValue<std::vector<std::int64_t>>(attr, value, direct);
}

void StaticObject::setRealAttrArr(const Object& attr, const std::vector<double>& value, bool direct) {
    checkSetter(attr, PymMeta::Setter::RealArray);
    setValue<std::vector<double>>(attr, value, direct);
}

// --- archetype queries ---

bool StaticObject::hasRealArchetype() {
    if (!Archetype())
        throw pym_exception(
            "hasRealArchetype() can be evaluated only on instantiated  or derived objects, or (inherited)children of "
            "derived objects.");
    return realArchetype_;
}

bool StaticObject::isSubtype() { return Archetype() != nullptr && subtype_; }
bool StaticObject::isInstance() { return Archetype() != nullptr && !subtype_; }

std::vector<ObjectImpl*> StaticObject::getDerived() {
    std::vector<ObjectImpl*> r;
    for (StaticObject* d : derivedSet())
        if (d->subtype_) r.push_back(d->clone());
    return r;
}

std::vector<ObjectImpl*> StaticObject::getInstances() {
    std::vector<ObjectImpl*> r;
    for (StaticObject* d : derivedSet())
        if (!d->subtype_) r.push_back(d->clone());
    return r;
}

ObjectImpl* StaticObject::getArchetype() { return Archetype() ? Archetype()->clone() : nullptr; }

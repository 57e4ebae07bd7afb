#include "pym/corba/unwrap.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <queue>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <functional>
#include <vector>

#include "pym/core/meta_model.h"
#include "pym/corba/id_map.h"
#include "pym/corba/pymcorba_exception.h"
#include "pym/corba/translator_log.h"
#include "pym/mem/static_object.h"

namespace PymCORBA {

std::int32_t& UnwrapVisitCount() {
    static std::int32_t n = 0;
    return n;
}

std::int32_t& UnwrapSkipCount() {
    static std::int32_t n = 0;
    return n;
}

namespace {
std::int32_t passCount = 0;
}  // namespace

std::int32_t UnwrapPassCount() { return passCount; }

ArchetypeInfo ParseUserData(const CORBA::Any& userData) {
    ArchetypeInfo info;
    const char* s = nullptr;
    bool isText = false;
    try {
        // The ORB decodes a string inside an Any only when it is read, so a malformed one
        // shows up here, not when the document arrived.
        isText = (userData >>= s);
    } catch (const CORBA::SystemException&) {
        throw pym_exception("CORBADataNetwork is corrupt!");
    }
    if (!isText || s == nullptr) return info;
    std::size_t n = std::strlen(s);
    if (n < 2) return info;
    info.derivedFlag = s[0] - '0';
    info.realFlag = s[1] - '0';
    // Leading digits with an optional sign, 0 when there are none; saturates instead of
    // overflowing, so a hostile number can only name a wire id that does not exist.
    errno = 0;
    long long v = std::strtoll(s + 2, nullptr, 10);
    info.archetypeWire = static_cast<std::int64_t>(v);
    return info;
}

void LogTime(TranslatorLog* log) {
    if (!log) return;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    std::time_t secs = tv.tv_sec;
    struct tm lt;
    localtime_r(&secs, &lt);
    char text[64];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%d", lt.tm_hour, lt.tm_min, lt.tm_sec,
                  static_cast<int>(tv.tv_usec / 1000));
    log->log(3, "Time:", text);
}

namespace {

const char* const kCorrupt = "CORBADataNetwork is corrupt!";

bool LookupType(std::int32_t typeId, WireType& out) { return CurrentWireTypes().Find(typeId, out); }

// A kind the wire directory names, decoded by the meta-model's one reading of type texts.
enum Kind { kString, kInteger, kBoolean, kReal, kOther };

Kind KindOf(const std::string& k) {
    PymMeta::Kind kind;
    if (!PymMeta::ParseKind(k, kind)) return kOther;
    switch (kind) {
        case PymMeta::Kind::String: return kString;
        case PymMeta::Kind::Integer: return kInteger;
        case PymMeta::Kind::Boolean: return kBoolean;
        case PymMeta::Kind::Real: return kReal;
    }
    return kOther;
}

// What one conversion asks per record: the wire directory's answers by type id, and the
// compiled classes of the meta-model held for the conversion (so that what they hold can be
// pointed into while it runs).
class MetaCache {
public:
    explicit MetaCache(const Object& diagram) : diagram_(diagram) {}

    // What the directory says of a type id, with its kind decoded; null when it names
    // nothing. Asked once per id: the answer carries three strings.
    struct Type {
        WireType wire;
        Kind kind = kOther;
        bool classRead = false;
        Object cls;  // ClassByName(wire.name), read on first use
    };
    Type* FindType(std::int32_t typeId) {
        auto it = types_.find(typeId);
        if (it == types_.end()) {
            std::unique_ptr<Type> t(new Type);
            if (LookupType(typeId, t->wire)) t->kind = KindOf(t->wire.kind);
            else t.reset();
            it = types_.emplace(typeId, std::move(t)).first;
        }
        return it->second.get();
    }

    const Object& ClassOfType(Type& t) {
        if (!t.classRead) {
            t.cls = ClassByName(t.wire.name);
            t.classRead = true;
        }
        return t.cls;
    }

    const PymMeta::ClassInfo& Compiled(const Object& cls) {
        auto it = compiled_.find(cls.impl);
        if (it == compiled_.end()) it = compiled_.emplace(cls.impl, PymMeta::ClassOf(cls)).first;
        return *it->second;
    }

    // FindAttribute for a received attribute type, remembered by class and type id; null
    // when the class has no such attribute.
    const PymMeta::AttributeInfo* FindAttributeOfType(const Object& cls, std::int32_t typeId, const Type& t) {
        auto key = std::make_pair(cls.uniqueId(), typeId);
        auto it = attributesByType_.find(key);
        if (it == attributesByType_.end())
            it = attributesByType_.emplace(key, FindAttribute(cls, t.wire.name, t.wire.ownerName)).first;
        return it->second;
    }

    // Reused by each record's attribute pass.
    std::vector<int>& Scratch() { return scratch_; }

    // A small number for each distinct name, so that names are compared as numbers.
    int NameId(const std::string& name) { return names_.emplace(name, static_cast<int>(names_.size())).first->second; }

    // What the attribute pass asks of the value at one position of a record of one class:
    // asked once for each class and position, as long as records of the class carry the same
    // type ids in the same places (they do, being written from one class's list).
    struct AttrSlot {
        std::int32_t typeId = 0;
        Type* type = nullptr;                          // FindType(typeId)
        const PymMeta::AttributeInfo* info = nullptr;  // FindAttributeOfType, when type is known
        int typeNameId = -1;                           // NameId(type->wire.name)
        int infoNameId = -1;                           // NameId(info->name)
        bool ownerIsClass = false;                     // type->wire.ownerName == the class's name
    };
    struct ClassAttrs {
        Object cls;
        const std::string* className = nullptr;
        std::vector<AttrSlot> slots;
    };
    ClassAttrs& AttrsOf(const Object& cls) {
        const std::int32_t id = cls.uniqueId();
        if (lastAttrs_ && lastAttrs_->cls.uniqueId() == id) return *lastAttrs_;
        std::unique_ptr<ClassAttrs>& c = classAttrs_[id];
        if (!c) {
            c = std::make_unique<ClassAttrs>();
            c->cls = cls;
            c->className = &ClassName(cls);
        }
        lastAttrs_ = c.get();
        return *c;
    }
    const AttrSlot& Slot(ClassAttrs& c, std::size_t at, std::int32_t typeId) {
        if (at < c.slots.size() && c.slots[at].typeId == typeId && c.slots[at].type) return c.slots[at];
        AttrSlot slot;
        slot.typeId = typeId;
        slot.type = FindType(typeId);
        if (slot.type) {
            slot.typeNameId = NameId(slot.type->wire.name);
            slot.ownerIsClass = slot.type->wire.ownerName == *c.className;
            slot.info = FindAttributeOfType(c.cls, typeId, *slot.type);
            if (slot.info) slot.infoNameId = NameId(slot.info->name);
        }
        // Positions are asked in order from 0, so a new one comes right after the last kept:
        // what is kept is bounded by the longest record received.
        if (at < c.slots.size()) return c.slots[at] = slot;
        c.slots.push_back(slot);
        return c.slots.back();
    }

    Object ClassByName(const std::string& name) {
        if (!classesRead_) {
            std::set<Uml::Class> classes = ChildrenProxy<Uml::Class>(diagram_.impl, Uml::Diagram::role_classes);
            for (const Uml::Class& c : classes) classes_.emplace(Compiled(c).name, c);
            classesRead_ = true;
        }
        auto it = classes_.find(name);
        return it == classes_.end() ? Object() : it->second;
    }

    const std::string& ClassName(const Object& cls) { return Compiled(cls).name; }

    // The composition child role under which an object of class K lives in a parent of
    // class P (P itself, not a base class of it), or the null object.
    const Object& FindChildRole(const Object& k, const Object& p) {
        static const Object none;
        for (const PymMeta::CompositionInfo& c : Compiled(k).parentRoles)
            if (c.parentClass.uniqueId() == p.uniqueId()) return c.childRole;
        return none;
    }

    // The local attribute named `name` declared by the ancestor class named `owner`.
    const PymMeta::AttributeInfo* FindAttribute(const Object& cls, const std::string& name, const std::string& owner) {
        const PymMeta::ClassInfo& info = Compiled(cls);
        const PymMeta::AttributeInfo* found = nullptr;
        for (const Uml::Class& x : info.ancestors) {
            if (ClassName(x) != owner) continue;
            for (std::size_t i = 0; i < info.attributes.size(); ++i)
                if (info.owners[i] == x.uniqueId() && info.attributes[i].readable && info.attributes[i].name == name)
                    found = &info.attributes[i];  // the last match wins
        }
        return found;
    }

    struct AssocRole {
        Object near;
        Object far;
        int mode = ASSOCMODE_PEERS;
        // A set through the role that finds the listed peers linked already changes nothing
        // and passes nothing on: peers of a plain association (no link objects, no end that
        // holds one object), neither end named "ref".
        bool quietWhenLinked = false;
    };
    // The near-end role whose other end carries the received role's name.
    const AssocRole& FindLocalAssocRole(const Object& cls, std::int32_t typeId) {
        auto key = std::make_pair(cls.uniqueId(), typeId);
        auto it = assocRoles_.find(key);
        if (it != assocRoles_.end()) return it->second;
        AssocRole found;
        WireType t;
        if (LookupType(typeId, t)) {
            for (const PymMeta::ClassInfo::AssociationEnd& e : Compiled(cls).associationEnds) {
                if (e.far.isNull()) continue;
                if (PymMeta::AssociationRoleOf(e.far)->name == t.name) {
                    found.near = e.targeting;
                    found.far = e.far;
                    const auto nearInfo = PymMeta::AssociationRoleOf(e.targeting);
                    const auto farInfo = PymMeta::AssociationRoleOf(e.far);
                    found.mode = nearInfo->linkMode();
                    found.quietWhenLinked = found.mode == ASSOCMODE_PEERS && nearInfo->associationClass.isNull() &&
                                            farInfo->associationClass.isNull() && nearInfo->name != "ref" &&
                                            farInfo->name != "ref";
                    break;
                }
            }
        }
        return assocRoles_.emplace(key, found).first->second;
    }

private:
    struct PairHash {
        std::size_t operator()(const std::pair<std::int32_t, std::int32_t>& k) const {
            return std::hash<std::uint64_t>()((static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.first)) << 32) |
                                              static_cast<std::uint32_t>(k.second));
        }
    };
    std::unordered_map<std::int32_t, std::unique_ptr<Type>> types_;
    std::vector<int> scratch_;
    std::unordered_map<std::string, int> names_;
    std::unordered_map<std::int32_t, std::unique_ptr<ClassAttrs>> classAttrs_;
    ClassAttrs* lastAttrs_ = nullptr;
    std::unordered_map<std::pair<std::int32_t, std::int32_t>, const PymMeta::AttributeInfo*, PairHash>
        attributesByType_;
    std::unordered_map<const ObjectImpl*, std::shared_ptr<const PymMeta::ClassInfo>> compiled_;
    Object diagram_;
    bool classesRead_ = false;
    std::map<std::string, Object> classes_;  // first class of each name, in uniqueId order
    std::map<std::pair<std::int32_t, std::int32_t>, AssocRole> assocRoles_;
};

bool BranchMatches(Kind kind, const ZARN::AttrValueHolder& v) {
    switch (kind) {
        case kString: return v._d() == ZARN::stringAttr;
        case kInteger: return v._d() == ZARN::intAttr;
        case kBoolean: return v._d() == ZARN::boolAttr;
        case kReal: return v._d() == ZARN::realAttr;
        default: return true;
    }
}

bool IsEmptyValue(Kind kind, const ZARN::AttrValueHolder& v) {
    switch (kind) {
        case kString: return std::strlen(v.stringValue()) == 0;
        case kInteger: return v.intValue() == 0;
        case kBoolean: return !v.boolValue();
        case kReal: return v.realValue() == 0.0;
        default: return false;
    }
}

void Warn(const std::string& className, const PymMeta::AttributeInfo& attr, const std::string& text) {
    std::cerr << "Warning: Attribute (" << EscapeControls(className) << ":" << EscapeControls(attr.name)
              << ") couldn't be set: " << EscapeControls(text) << std::endl;
}

bool Contains(const std::vector<int>& names, int name) {
    for (int n : names)
        if (n == name) return true;
    return false;
}

void UnwrapAttributesWith(MetaCache& meta, const Object& o, const ZARN::Obj& record) {
    // The distinct names of the attributes set so far (as MetaCache::NameId numbers).
    // Distinct names are bounded by the meta-model, not by the record, so the linear search
    // stays short whatever a received record repeats.
    std::vector<int>& done = meta.Scratch();
    done.clear();
    MetaCache::ClassAttrs& attrs = meta.AttrsOf(o->type());
    const std::string& className = *attrs.className;
    for (CORBA::ULong i = 0; i < record.attrs.length(); ++i) {
        const ZARN::AttrValue& av = record.attrs[i];
        const MetaCache::AttrSlot& slot = meta.Slot(attrs, i, av.tId);
        MetaCache::Type* t = slot.type;
        if (!t) break;  // the rest of the record is not read
        Kind kind = t->kind;
        bool matches = BranchMatches(kind, av.value);
        if (matches && Contains(done, slot.typeNameId) && !slot.ownerIsClass && IsEmptyValue(kind, av.value))
            continue;
        const PymMeta::AttributeInfo* info = slot.info;
        if (info == nullptr) throw pym_exception("CORBADataNetwork is corrupt => A meta of an attribute is not found!");
        if (!matches) {
            // Never read a union through a branch it does not hold.
            Warn(className, *info, "the received value is not of the attribute's kind");
            continue;
        }
        const Object& m = info->attr;
        try {
            switch (kind) {
                case kString: o->setStringAttr(m, av.value.stringValue(), false); break;
                case kInteger: o->setIntegerAttr(m, static_cast<std::int64_t>(av.value.intValue()), false); break;
                case kBoolean: o->setBooleanAttr(m, av.value.boolValue(), false); break;
                case kReal: o->setRealAttr(m, av.value.realValue(), false); break;
                default: break;
            }
            if (!Contains(done, slot.infoNameId)) done.push_back(slot.infoNameId);
        } catch (const pym_exception& e) {
            Warn(className, *info, e.what());
        }
    }
}

// One received record, with what is parsed once per conversion.
struct Rec {
    std::uint32_t id;
    std::uint32_t parent;
    ArchetypeInfo arch;
};

bool IsCopyRecord(const Rec& r) { return r.arch.archetypeWire != -1 && r.arch.realFlag == 0; }

class Unwrapper {
public:
    Unwrapper(DataNetwork* inner, const Object& diagram, const ZARN::Obj_S& records, ConversionProgress* observer)
        : inner_(inner), meta_(diagram), records_(records), observer_(observer) {
        const CORBA::ULong n = records.length();
        recs_.reserve(n);
        for (CORBA::ULong i = 0; i < n; ++i)
            recs_.push_back({records[i].id.id, records[i].parent.parentId.id, ParseUserData(records[i].userData)});
        typeSafe_ = inner_ ? inner_->IsTypeSafe() : true;
    }

    // A received network must describe a tree below the root: repeated wire ids or a
    // chain of parents that loops would otherwise make the walk below revisit objects.
    void Validate(std::uint32_t rootWire) {
        const std::size_t n = recs_.size();
        rootWire_ = rootWire;
        index_.clear();
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0 && recs_[i].id == rootWire) throw pym_exception(kCorrupt);
            if (!index_.insert(recs_[i].id, static_cast<std::uint32_t>(i))) throw pym_exception(kCorrupt);
        }
        IndexChildren();
        created_.assign(n + 1, Object());
        // Records not reachable from the root: follow their parents; a loop is corrupt.
        std::vector<char> state(n, 0);  // 0 unknown, 1 on the current chain, 2 settled
        std::vector<std::size_t> reach;
        {
            Kids rootKids = KidsOfSlot(n);
            reach.assign(rootKids.begin(), rootKids.end());
        }
        while (!reach.empty()) {
            std::size_t i = reach.back();
            reach.pop_back();
            if (state[i]) continue;
            state[i] = 2;
            Kids kids = KidsOfSlot(SlotOfRecord(i));
            reach.insert(reach.end(), kids.begin(), kids.end());
        }
        for (std::size_t start = 1; start < recs_.size(); ++start) {
            if (state[start]) continue;
            std::vector<std::size_t> chain;
            std::size_t i = start;
            for (;;) {
                if (state[i] == 1) throw pym_exception(kCorrupt);
                if (state[i] == 2) break;
                state[i] = 1;
                chain.push_back(i);
                const std::uint32_t* p = index_.find(recs_[i].parent);
                if (!p || *p == 0) break;
                i = *p;
            }
            for (std::size_t c : chain) state[c] = 2;
        }
    }

    // Builds what passes over the records in pre-order would build, each pass creating what
    // has become ready, in the same order, without the passes: a record left waiting is
    // visited again only when what it waits for has been made. Objects are made in the order
    // of (pass, pre-order position), as the passes make them.
    void Run(const Object& root, std::uint32_t rootWire) {
        Validate(rootWire);
        UnwrapVisitCount() = 1;
        UnwrapSkipCount() = 0;
        const std::size_t n = recs_.size();
        created_[n] = root;
        pre_.clear();
        waitHead_.clear();
        waitNext_.clear();
        subtree_.clear();
        lastPass_ = 0;
        std::size_t waiting = 0;
        // The first pass is a walk in pre-order: whatever waits then is made no earlier than
        // the second pass, so only records that waited ever go through the queue.
        {
            std::vector<std::pair<std::size_t, std::size_t>> stack{{n, 0}};
            while (!stack.empty()) {
                Kids kids = KidsOfSlot(stack.back().first);
                if (stack.back().second >= kids.size()) {
                    stack.pop_back();
                    continue;
                }
                std::size_t i = kids[stack.back().second++];
                bool deferred = false;
                Object obj = VisitRecord(i, created_[stack.back().first], 1, deferred);
                if (deferred) ++waiting;
                if (obj.isNull()) continue;
                Progress();
                stack.push_back({SlotOfRecord(i), 0});
            }
        }
        while (!queue_.empty()) {
            const Visit v = queue_.top();
            queue_.pop();
            const std::size_t i = v.record;
            bool deferred = false;
            Object obj = VisitRecord(i, created_[SlotOfWire(recs_[i].parent)], v.pass, deferred);
            if (v.waited) --waiting;
            if (deferred) {
                ++waiting;
                continue;
            }
            if (obj.isNull()) continue;
            Progress();
            for (std::size_t k : KidsOfSlot(SlotOfRecord(i))) Schedule(v.pass, k);
        }
        // The passes end after the first that makes nothing or leaves nothing waiting.
        passCount = lastPass_ == 0 ? 1 : static_cast<std::int32_t>(lastPass_ + (waiting > 0 ? 1 : 0));
        UnwrapSkipCount() = UnwrapVisitCount() - 1;
        Associations();
    }

    void Attributes(const Object& o, const ZARN::Obj& record) { UnwrapAttributesWith(meta_, o, record); }

private:
    // Every wire id that can hold a created object has a slot: the records' ids by record
    // index, the root's wire id after them (record 0 may carry it too).
    static constexpr std::size_t kNoSlot = std::numeric_limits<std::size_t>::max();

    // When a visit happens: the pass and the record's position in pre-order.
    struct Key {
        std::uint32_t pass;
        std::uint32_t pre;
    };
    struct Visit {
        std::uint32_t pass;
        std::uint32_t pre;
        std::size_t record;
        bool waited;
        bool operator>(const Visit& o) const { return pass != o.pass ? pass > o.pass : pre > o.pre; }
    };
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();


    std::size_t SlotOfWire(std::uint32_t wire) const {
        if (wire == rootWire_) return recs_.size();
        const std::uint32_t* i = index_.find(wire);
        return i ? *i : kNoSlot;
    }

    std::size_t SlotOfRecord(std::size_t i) const { return recs_[i].id == rootWire_ ? recs_.size() : i; }

    struct Kids {
        const std::uint32_t* first;
        const std::uint32_t* last;
        const std::uint32_t* begin() const { return first; }
        const std::uint32_t* end() const { return last; }
        bool empty() const { return first == last; }
        std::size_t size() const { return static_cast<std::size_t>(last - first); }
        std::uint32_t operator[](std::size_t k) const { return first[k]; }
    };

    Kids KidsOfSlot(std::size_t slot) const {
        const std::uint32_t* base = kids_.data();
        return Kids{base + kidStart_[slot], base + kidStart_[slot + 1]};
    }

    // The records below each slot, in record order, in one array (counted, then placed).
    // A record whose parent has no slot is below nothing the walks can reach.
    void IndexChildren() {
        const std::size_t n = recs_.size();
        std::vector<std::size_t> parentSlot(n, kNoSlot);
        kidStart_.assign(n + 2, 0);
        for (std::size_t i = 1; i < n; ++i) {
            parentSlot[i] = SlotOfWire(recs_[i].parent);
            if (parentSlot[i] != kNoSlot) ++kidStart_[parentSlot[i] + 1];
        }
        for (std::size_t s = 1; s < kidStart_.size(); ++s) kidStart_[s] += kidStart_[s - 1];
        kids_.assign(kidStart_.back(), 0);
        std::vector<std::uint32_t> fill(kidStart_.begin(), kidStart_.end() - 1);
        for (std::size_t i = 1; i < n; ++i)
            if (parentSlot[i] != kNoSlot) kids_[fill[parentSlot[i]]++] = static_cast<std::uint32_t>(i);
    }

    Kids ChildrenOf(std::uint32_t wire) const {
        std::size_t slot = SlotOfWire(wire);
        if (slot == kNoSlot) return Kids{nullptr, nullptr};
        return KidsOfSlot(slot);
    }

    Object Created(std::int64_t wire) {
        if (wire < 0 || wire > std::numeric_limits<std::uint32_t>::max()) return Object();
        std::size_t slot = SlotOfWire(static_cast<std::uint32_t>(wire));
        return slot == kNoSlot ? Object() : created_[slot];
    }

    // Only live objects are ever entered, so a filled slot is a created one.
    bool InCreated(std::int64_t wire) {
        if (wire < 0 || wire > std::numeric_limits<std::uint32_t>::max()) return false;
        std::size_t slot = SlotOfWire(static_cast<std::uint32_t>(wire));
        return slot != kNoSlot && !created_[slot].isNull();
    }

    Object CreateChild(const Object& parent, const Object& role, const Object& cls, ObjectImpl* archetype,
                       bool subtype) {
        const Object* type = typeSafe_ ? &cls : GetSafeType(cls);
        return Object(parent->createChild(role, *type, archetype, subtype, true));
    }

    void Progress() {
        if (!observer_) return;
        if (UnwrapSkipCount() > 0) {
            --UnwrapSkipCount();
            return;
        }
        ++UnwrapVisitCount();
        std::int32_t total = static_cast<std::int32_t>(recs_.size());
        observer_->unwrapProgress(UnwrapVisitCount(), total);
        if (total <= 0) return;
        std::int32_t percent = static_cast<std::int32_t>(static_cast<std::uint32_t>(UnwrapVisitCount()) * 100u /
                                                         static_cast<std::uint32_t>(total));
        if (percent != LastReportedPercent()) {
            LastReportedPercent() = percent;
            observer_->unwrapPercent(percent);
        }
    }

    // Enters the objects that the archetype copy made below a new object under the wire
    // ids of the records that describe them.
    void MapArchetypeCopies(std::uint32_t wire, const Object& made, Key at) {
        std::vector<std::pair<std::uint32_t, Object>> pending{{wire, made}};
        while (!pending.empty()) {
            auto [w, n] = std::move(pending.back());
            pending.pop_back();
            Kids kids = ChildrenOf(w);
            if (kids.empty()) continue;
            // First copied child (in uniqueId order) per archetype, instead of a scan per record.
            std::map<std::int32_t, Object> byArchetype;
            for (const Object& c : MakeObjectSet(n->getChildren(Object(), Object()))) {
                Object a = c.archetype();
                if (a.isNull() || c.hasRealArchetype()) continue;
                byArchetype.emplace(a.uniqueId(), c);
            }
            for (std::size_t j : kids) {
                if (!IsCopyRecord(recs_[j])) continue;
                if (!InCreated(recs_[j].arch.archetypeWire)) throw pym_exception("Internal error");
                Object a = Created(recs_[j].arch.archetypeWire);
                auto c = byArchetype.find(a.uniqueId());
                if (c == byArchetype.end()) continue;
                created_[SlotOfRecord(j)] = c->second;
                Made(SlotOfRecord(j), at);
                pending.emplace_back(recs_[j].id, c->second);
            }
        }
    }

    // Pre-order positions of the records below the root, as a walk over all of them meets them.
    void NumberPreOrder() {
        const std::size_t n = recs_.size();
        pre_.assign(n, 0);
        std::uint32_t next = 0;
        std::vector<std::pair<std::size_t, std::size_t>> stack{{n, 0}};
        while (!stack.empty()) {
            auto& [slot, at] = stack.back();
            Kids kids = KidsOfSlot(slot);
            if (at >= kids.size()) {
                stack.pop_back();
                continue;
            }
            std::size_t i = kids[at++];
            pre_[i] = ++next;
            stack.push_back({SlotOfRecord(i), 0});
        }
    }

    void Schedule(std::uint32_t pass, std::size_t i, bool waited = false) {
        queue_.push(Visit{pass, pre_[i], i, waited});
    }

    // Leaves record i waiting for the object of `slot`; with no slot it waits for good.
    // What waiting needs is made when a record first waits.
    void WaitFor(std::size_t slot, std::size_t i) {
        if (slot == kNoSlot) return;
        if (waitHead_.empty()) {
            NumberPreOrder();
            waitHead_.assign(recs_.size() + 1, kNone);
            waitNext_.assign(recs_.size(), kNone);
        }
        waitNext_[i] = waitHead_[slot];
        waitHead_[slot] = i;
    }

    // The object of `slot` was made at `at`: what waited for it is visited again in the pass
    // that would first see it, the same pass when the record comes later in pre-order.
    void Made(std::size_t slot, Key at) {
        if (at.pass > lastPass_) lastPass_ = at.pass;
        if (waitHead_.empty()) return;  // nothing has waited yet
        for (std::size_t i = waitHead_[slot]; i != kNone;) {
            std::size_t next = waitNext_[i];
            waitNext_[i] = kNone;
            Schedule(pre_[i] > at.pre ? at.pass : at.pass + 1, i, true);
            i = next;
        }
        waitHead_[slot] = kNone;
    }

    std::size_t SlotOfArchetype(std::int64_t wire) const {
        if (wire < 0 || wire > std::numeric_limits<std::uint32_t>::max()) return kNoSlot;
        return SlotOfWire(static_cast<std::uint32_t>(wire));
    }

    // How far the check that record r's copied subtree can be matched got: the records still
    // to look at. Whatever was found made stays made, so a later check goes on from there.
    struct Pending {
        bool started = false;
        std::vector<std::size_t> todo;
    };

    // The first record below r stemming from an archetype's copy whose archetype is not made
    // yet, or kNone when every one can be matched.
    std::size_t FirstUnreadyCopy(std::size_t r) {
        Pending& p = subtree_[r];
        if (!p.started) {
            p.started = true;
            Kids kids = KidsOfSlot(SlotOfRecord(r));
            for (std::size_t k = kids.size(); k-- > 0;) p.todo.push_back(kids[k]);
        }
        while (!p.todo.empty()) {
            std::size_t j = p.todo.back();
            if (!IsCopyRecord(recs_[j])) {
                p.todo.pop_back();
                continue;
            }
            if (!InCreated(recs_[j].arch.archetypeWire)) return j;
            p.todo.pop_back();
            Kids kids = KidsOfSlot(SlotOfRecord(j));
            for (std::size_t k = kids.size(); k-- > 0;) p.todo.push_back(kids[k]);
        }
        subtree_.erase(r);  // the record is made now and never checked again
        return kNone;
    }

    // Steps for one record; the null object when the record is left for a later pass
    // (`deferred` tells one that waits for an archetype from one that never comes).
    Object VisitRecord(std::size_t i, const Object& parent, std::uint32_t pass, bool& deferred) {
        const ZARN::Obj& record = records_[static_cast<CORBA::ULong>(i)];
        const Rec& r = recs_[i];
        const std::size_t slot = SlotOfRecord(i);
        MetaCache::Type* t = meta_.FindType(record.tId);
        if (!t) throw pymcorba_exception("A type is not found among the remote types!", 0);
        const Object& cls = meta_.ClassOfType(*t);
        if (cls.isNull()) throw pym_exception("CORBADataNetwork is corrupt => A meta of a class is not found!");
        const Object& role = meta_.FindChildRole(cls, parent->type());
        if (!created_[slot].isNull()) return created_[slot];
        // Positions are numbered once a record waits; before that no time is compared.
        const Key at{pass, pre_.empty() ? 0 : pre_[i]};
        if (r.arch.archetypeWire == -1) {
            Object made = CreateChild(parent, role, cls, nullptr, false);
            Attributes(made, record);
            created_[slot] = made;
            Made(slot, at);
            return made;
        }
        if (r.arch.realFlag == 0) return Object();  // found through MapArchetypeCopies
        Object archetype = Created(r.arch.archetypeWire);
        if (archetype.isNull()) {
            deferred = true;
            WaitFor(SlotOfArchetype(r.arch.archetypeWire), i);
            return Object();
        }
        std::size_t unready = FirstUnreadyCopy(i);
        if (unready != kNone) {
            deferred = true;
            WaitFor(SlotOfArchetype(recs_[unready].arch.archetypeWire), i);
            return Object();
        }
        Object made = CreateChild(parent, role, cls, archetype.impl, r.arch.derivedFlag == 1);
        Attributes(made, record);
        MapArchetypeCopies(r.id, made, at);
        created_[slot] = made;
        Made(slot, at);
        return made;
    }

    void Associations() {
        for (CORBA::ULong i = 0; i < records_.length(); ++i) {
            const ZARN::Obj& record = records_[i];
            const Object& o = created_[SlotOfRecord(i)];
            if (o.isNull()) throw pym_exception("CORBADataNetwork is corrupt => Maybe an object is not created!");
            for (CORBA::ULong k = 0; k < record.assocs.length(); ++k) {
                const ZARN::AssocRole& ar = record.assocs[k];
                const MetaCache::AssocRole& role = meta_.FindLocalAssocRole(o->type(), ar.tId);
                if (role.near.isNull())
                    throw pym_exception("CORBADataNetwork is corrupt => A meta of an AssocRole is not found!");
                // The slots hold the peers alive, so their pointers are passed as they stand;
                // one buffer serves every role of every record.
                std::vector<ObjectImpl*>& impls = peerScratch_;
                impls.clear();
                bool quiet = role.quietWhenLinked && OnlyMadeHere(i);
                for (CORBA::ULong p = 0; p < ar.objectIds.length(); ++p) {
                    std::size_t slot = SlotOfWire(ar.objectIds[p].id);
                    if (slot == kNoSlot || created_[slot].isNull()) throw pym_exception(kCorrupt);
                    impls.push_back(created_[slot].impl);
                    quiet = quiet && OnlyMadeHereSlot(slot);
                }
                // Every link travels in the records of both its ends: the second set finds it made.
                if (quiet && LinkedAsListed(o, role.far, impls)) continue;
                try {
                    o->setAssociation(role.far, impls, role.mode, false);
                } catch (const pym_exception& e) {
                    std::cout << EscapeControls(e.what()) << std::endl;
                }
            }
        }
    }

    // Whether the object of a slot holds only links that sets of this conversion made: an
    // in-memory object made here, neither a copy nor copied. Its links then are entries at
    // both ends that passed the same checks from either end, and nothing passes a set of its
    // links on.
    bool OnlyMadeHereSlot(std::size_t slot) {
        if (slot == recs_.size()) return false;  // the root was there before
        StaticObject* s = StaticObject::From(created_[slot].impl);
        return s != nullptr && !s->hasArchetypeOrCopies();
    }
    bool OnlyMadeHere(std::size_t record) { return OnlyMadeHereSlot(SlotOfRecord(record)); }

    // Whether the object's peers through `far` are exactly those listed, each listed once:
    // then the set would change nothing. Long lists are left to the set.
    bool LinkedAsListed(const Object& o, const Object& far, const std::vector<ObjectImpl*>& listed) {
        constexpr std::size_t kShort = 16;
        if (listed.size() > kShort) return false;
        std::vector<StaticObject*>& now = linkedScratch_;
        now.clear();
        // The role has no link objects, so its entries are its peers: read as they stand.
        StaticObject::From(o.impl)->AppendPeers(far, ASSOCMODE_LINKS, now);
        if (now.size() != listed.size()) return false;
        // Each listed once (a peer listed twice is refused by the set) and each among as many
        // entries: the entries are the same peers, each once.
        for (auto p = listed.begin(); p != listed.end(); ++p) {
            if (std::find(listed.begin(), p, *p) != p) return false;
            if (std::find(now.begin(), now.end(), *p) == now.end()) return false;
        }
        return true;
    }

    DataNetwork* inner_;
    MetaCache meta_;
    const ZARN::Obj_S& records_;
    ConversionProgress* observer_;
    bool typeSafe_ = true;
    std::vector<Rec> recs_;
    std::uint32_t rootWire_ = 0;
    detail::PagedMap<std::uint32_t> index_;  // wire id -> record index
    std::vector<std::size_t> kidStart_;  // per slot, where its children start in kids_
    std::vector<std::uint32_t> kids_;
    std::vector<Object> created_;  // per slot
    std::vector<ObjectImpl*> peerScratch_;
    std::vector<StaticObject*> linkedScratch_;
    std::vector<std::uint32_t> pre_;     // per record, its pre-order position (from 1)
    std::vector<std::size_t> waitHead_;  // per slot, the first record waiting for its object
    std::vector<std::size_t> waitNext_;  // per record, the next one waiting for the same
    std::unordered_map<std::size_t, Pending> subtree_;  // per derived record, its copied subtree still to check
    std::uint32_t lastPass_ = 0;         // the last pass that made an object
    std::priority_queue<Visit, std::vector<Visit>, std::greater<Visit>> queue_;
};

}  // namespace

void UnwrapDataNetwork(DataNetwork* inner, const Object& diagram, const ZARN::Obj_S& records, const Object& root,
                       std::uint32_t rootWire, ConversionProgress* observer) {
    Unwrapper u(inner, diagram, records, observer);
    u.Run(root, rootWire);
}

void UnwrapAttributes(const Object& object, const ZARN::Obj& record) {
    MetaCache meta{Object()};
    UnwrapAttributesWith(meta, object, record);
}

}  // namespace PymCORBA

#include "pym/corba/wrap.h"

#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <omniORB4/codeSets.h>

#include "pym/core/attribute_defaults.h"
#include "pym/core/meta_model.h"
#include "pym/core/uml.h"
#include "pym/corba/pymcorba_exception.h"
#include "pym/mem/static_object.h"

namespace PymCORBA {

// ---------------------------------------------------------------- process-wide state

std::int32_t& WrapIndex() {
    static std::int32_t index = 0;
    return index;
}

std::int32_t& LastReportedPercent() {
    static std::int32_t percent = 0;
    return percent;
}

namespace {
ZARN::objectId IdFrom(const SenderId& s, std::uint32_t wireId) {
    ZARN::objectId id;
    id.host = s.host;
    id.process = s.process;
    id.thread = s.thread;
    id.id = wireId;
    return id;
}
}  // namespace

ZARN::objectId SentObjectId(std::uint32_t wireId) { return IdFrom(CurrentSender(), wireId); }

namespace {

std::int32_t TypeIdOf(const Object& meta) {
    std::int32_t t = -1;
    if (!CurrentWireTypes().TypeOf(meta, t)) return -1;
    return t;
}

// What wrapping needs of one class, read once per conversion: the meta-model does not
// change while a network is wrapped, and reading it per object would dominate the cost.
struct ClassPlan {
    std::int32_t typeId = -1;
    bool bound = false;
    struct Attr {
        Object meta;
        std::int32_t typeId;
        int kind;  // 0 String, 1 Integer, 2 Boolean, 3 Real, 4 other
        std::int32_t id;  // meta.uniqueId(), the key of an in-memory object's value
        // What an unset attribute of an in-memory object reads, once it was first read
        // (a default that cannot be worked out is asked again, and fails again, per read).
        mutable bool defaultKept = false;
        mutable std::string textDefault{};
        mutable std::int64_t integerDefault = 0;
        mutable double realDefault = 0.0;
        mutable bool booleanDefault = false;
    };
    std::vector<Attr> attrs;
    struct Role {
        Object far;
        std::int32_t typeId;
        int mode;
        // The role's link classes, asked for by the first object with entries that needs them.
        mutable StaticObject::LinkClassIds linkClasses;
    };
    std::vector<Role> roles;
};

int KindCode(const PymMeta::AttributeInfo& a) {
    if (!a.known) return 4;
    switch (a.kind) {
        case PymMeta::Kind::String: return 0;
        case PymMeta::Kind::Integer: return 1;
        case PymMeta::Kind::Boolean: return 2;
        case PymMeta::Kind::Real: return 3;
    }
    return 4;
}

class Wrapper {
public:
    // The sender does not change while a network is wrapped; reading it per id would
    // parse the host address once for every reference.
    Wrapper() : sender_(CurrentSender()) {}

    ZARN::objectId SentId(std::uint32_t wireId) const { return IdFrom(sender_, wireId); }

    const ClassPlan& Plan(const Object& cls) {
        // Records mostly come in runs of one class.
        const std::int32_t id = cls.uniqueId();
        if (lastPlan_ && id == lastPlanClass_) return *lastPlan_;
        auto it = plans_.find(id);
        if (it != plans_.end()) {
            lastPlanClass_ = id;
            lastPlan_ = &it->second;
            return it->second;
        }
        ClassPlan plan;
        plan.bound = CurrentWireTypes().TypeOf(cls, plan.typeId);
        const auto info = PymMeta::ClassOf(cls);
        for (std::size_t i : info->AttributesByAncestor()) {
            const PymMeta::AttributeInfo& a = info->attributes[i];
            if (!a.readable) continue;  // an attribute that cannot be read is left out
            plan.attrs.push_back({a.attr, TypeIdOf(a.attr), KindCode(a), a.attr.uniqueId()});
        }
        info->CheckEnds();
        for (const PymMeta::ClassInfo::AssociationEnd& e : info->associationEnds) {
            int mode = PymMeta::AssociationRoleOf(e.targeting)->linkMode();
            plan.roles.push_back({e.far, TypeIdOf(e.far), mode, nullptr});
        }
        ClassPlan& kept = plans_.emplace(id, std::move(plan)).first->second;
        lastPlanClass_ = id;
        lastPlan_ = &kept;
        return kept;
    }

    std::int32_t ParentRoleType(const Object& cls, const Object& parentCls) {
        auto key = std::make_pair(cls.uniqueId(), parentCls.uniqueId());
        if (lastParentRole_ && key == lastParentRole_->first) return lastParentRole_->second;
        auto it = parentRoles_.find(key);
        if (it != parentRoles_.end()) {
            lastParentRole_ = &*it;
            return it->second;
        }
        // Throws "Object handle is null" when no composition joins the classes.
        Uml::Composition composition = Uml::FindComposition(cls, parentCls);
        if (composition.isNull()) throw pym_exception(NullObjectException());
        Object role = composition.parentRole();
        if (role.isNull()) throw pym_exception(NullObjectException());
        std::int32_t t = TypeIdOf(role);
        lastParentRole_ = &*parentRoles_.emplace(key, t).first;
        return t;
    }

    bool IsDerivedFrom(const Object& archetype, std::int32_t objectId) {
        auto it = derived_.find(archetype.uniqueId());
        if (it == derived_.end()) {
            std::unordered_set<std::int32_t> ids;
            for (const Object& d : archetype.derived()) ids.insert(d.uniqueId());
            it = derived_.emplace(archetype.uniqueId(), std::move(ids)).first;
        }
        return it->second.count(objectId) != 0;
    }

    // Filled in place: a sequence returned and assigned is copied value by value.
    void Attributes(const Object& o, ZARN::AttrValue_S& out) { Attributes(o, Plan(o->type()), out); }

    void Attributes(const Object& o, const ClassPlan& plan, ZARN::AttrValue_S& out) {
        out.length(static_cast<CORBA::ULong>(plan.attrs.size()));
        StaticObject* mem = InMemory(o.impl);
        CORBA::ULong n = 0;
        for (const ClassPlan::Attr& a : plan.attrs) {
            ZARN::AttrValue& v = out[n];
            v.tId = a.typeId;
            try {
                switch (a.kind) {
                    case 0: v.value.stringValue(WireString(Text(o, mem, a, text_))); break;
                    case 1:
                        v.value.intValue(static_cast<CORBA::Long>(
                            static_cast<std::uint32_t>(Integer(o, mem, a) & 0xffffffffu)));
                        break;
                    case 2: v.value.boolValue(Boolean(o, mem, a)); break;
                    case 3: v.value.realValue(Real(o, mem, a)); break;
                    default: v.value.boolValue(false); break;
                }
            } catch (const pym_exception&) {
                continue;
            }
            ++n;
        }
        out.length(n);
    }

    ZARN::AttrValue_S Attributes(const Object& o) {
        ZARN::AttrValue_S out;
        Attributes(o, out);
        return out;
    }

    ZARN::ParentRole Parent(const Object& o) {
        ZARN::ParentRole pr;
        pr.tId = 0;
        pr.parentId = ZARN::objectId{0, 0, 0, 0};
        if (StaticObject* mem = InMemory(o.impl)) {
            StaticObject* p = mem->Parent();
            if (!p) return pr;
            pr.tId = ParentRoleType(o->type(), p->type());
            pr.parentId = SentId(GetWireId(p->Id()));
            return pr;
        }
        Object p(o->getParent(Object()));
        if (p.isNull()) return pr;
        pr.tId = ParentRoleType(o->type(), p->type());
        pr.parentId = SentId(GetWireId(p.uniqueId()));
        return pr;
    }

    void Assocs(const Object& o, ZARN::AssocRole_S& out) { Assocs(o, Plan(o->type()), out); }

    void Assocs(const Object& o, const ClassPlan& plan, ZARN::AssocRole_S& out) {
        // Every role's peers are read first, so that the sequence is made at its size; wire
        // ids are then given in the order of the roles and their peers.
        ReadAllPeers(o, plan);
        CORBA::ULong n = 0;
        for (std::size_t i = 0; i < plan.roles.size(); ++i)
            if (roleStarts_[i] != roleStarts_[i + 1]) ++n;
        out.length(n);
        n = 0;
        for (std::size_t i = 0; i < plan.roles.size(); ++i) {
            const std::size_t from = roleStarts_[i], to = roleStarts_[i + 1];
            if (from == to) continue;
            ZARN::AssocRole& ar = out[n++];
            ar.tId = plan.roles[i].typeId;
            ar.objectIds.length(static_cast<CORBA::ULong>(to - from));
            for (std::size_t k = from; k < to; ++k)
                ar.objectIds[static_cast<CORBA::ULong>(k - from)] = SentId(GetWireId(roleIds_[k]));
        }
    }

    // The peers of every role of the plan, role after role, into roleIds_; role i's are
    // roleIds_[roleStarts_[i]] up to roleIds_[roleStarts_[i + 1]].
    void ReadAllPeers(const Object& o, const ClassPlan& plan) {
        StaticObject* inMemory = InMemory(o.impl);
        roleIds_.clear();
        roleStarts_.clear();
        for (const ClassPlan::Role& r : plan.roles) {
            roleStarts_.push_back(roleIds_.size());
            AppendPeerIds(o, inMemory, r, roleIds_);
        }
        roleStarts_.push_back(roleIds_.size());
    }

    // Appends the uniqueIds of the object's peers through the role (0 for a null one), in
    // getAssociation's order. Only the ids are read: an in-memory object's peers are read in
    // place, any other's released straight away instead of being wrapped into handles first.
    void AppendPeerIds(const Object& o, StaticObject* inMemory, const ClassPlan::Role& r,
                       std::vector<std::int32_t>& ids) {
        if (inMemory) {
            rawPeers_.clear();
            inMemory->AppendPeers(r.far, r.mode, r.linkClasses, rawPeers_);
            for (StaticObject* p : rawPeers_) ids.push_back(p ? p->Id() : 0);
        } else {
            Peers peers(o->getAssociation(r.far, r.mode));
            for (ObjectImpl* p : peers.impls) ids.push_back(p ? p->uniqueId() : 0);
        }
    }

    ZARN::AssocRole_S Assocs(const Object& o) {
        ZARN::AssocRole_S out;
        Assocs(o, out);
        return out;
    }

    // Two flags and a wire id, written into `text` (or a fixed text for an object without an
    // archetype).
    const char* UserData(const Object& o, char (&text)[16]) {
        if (StaticObject* mem = InMemory(o.impl); mem && !mem->Archetype()) return kNoArchetype;
        Object a = o.archetype();
        if (a.isNull()) return kNoArchetype;
        bool real = o.hasRealArchetype();
        bool derived = real && IsDerivedFrom(a, o.uniqueId());
        // As "%c%c%u" formats them.
        text[0] = derived ? '1' : '0';
        text[1] = real ? '1' : '0';
        char digits[10];
        int n = 0;
        for (std::uint32_t v = GetWireId(a.uniqueId()); n == 0 || v != 0; v /= 10)
            digits[n++] = static_cast<char>('0' + v % 10);
        for (int i = 0; i < n; ++i) text[2 + i] = digits[n - 1 - i];
        text[2 + n] = '\0';
        return text;
    }

    void Record(const Object& o, ZARN::Obj& rec) {
        Fill(o, rec);
        // Inserted, not copied from a prepared Any: a copied Any holds its value as a stream,
        // which the ORB then re-parses by type code for every record it marshals.
        char text[16];
        const char* userData = UserData(o, text);
        // Made here and handed over, so that the Any takes the string as it is.
        const std::size_t n = std::strlen(userData);
        char* s = CORBA::string_alloc(static_cast<CORBA::ULong>(n));
        std::memcpy(s, userData, n + 1);
        rec.userData <<= CORBA::Any::from_string(s, 0, true);
    }

    // Everything that refuses an object's record, checked ahead of marshalling, in Record's
    // order: a class without remote type information, a parent no composition joins.
    void Check(const Object& o) {
        const ClassPlan& plan = Plan(o->type());
        if (!plan.bound)
            throw pymcorba_exception("There is no remote type information to send the datanetwork.", 0);
        Object p(o->getParent(Object()));
        if (!p.isNull()) ParentRoleType(o->type(), p->type());
    }

    // The record written as `Obj >>=` writes the one Record fills, straight from the object:
    // no sequence, string copy or Any is made and freed per record. Wire ids are asked for in
    // Record's order (the object, its parent, its peers, its archetype), so that the same
    // objects get the same ids. The object was checked (Check) first.
    template <class Out>
    void Write(const Object& o, Out& out, bool& wide) {
        const ClassPlan& plan = Plan(o->type());
        out.Long(plan.typeId);
        out.Id(sender_, GetWireId(o.uniqueId()));
        for (int i = 0; i < 4; ++i) out.ULong(0);  // created, modified
        out.String("", 0);                           // creator
        out.String("", 0);                           // modifier
        WriteAttributes(o, plan, out, wide);
        Object p(o->getParent(Object()));
        if (p.isNull()) {
            for (int i = 0; i < 5; ++i) out.ULong(0);  // no role, no parent
        } else {
            out.Long(ParentRoleType(o->type(), p->type()));  // found when the object was checked
            out.Id(sender_, GetWireId(p.uniqueId()));
        }
        WriteAssocs(o, plan, out);
        char text[16];
        const char* userData = UserData(o, text);
        out.ULong(static_cast<CORBA::ULong>(CORBA::tk_string));
        out.ULong(0);  // no bound
        out.String(userData, std::strlen(userData));
    }

private:
    // Every part of the record but its user data.
    void Fill(const Object& o, ZARN::Obj& rec) {
        const ClassPlan& plan = Plan(o->type());
        if (!plan.bound)
            throw pymcorba_exception("There is no remote type information to send the datanetwork.", 0);
        rec.tId = plan.typeId;
        rec.id = SentId(GetWireId(o.uniqueId()));
        rec.created = ZARN::timeStamp{0, 0};
        rec.modified = ZARN::timeStamp{0, 0};
        // A fresh record already holds empty strings; only a reused one needs them reset.
        if (rec.creator.in() == nullptr || *rec.creator.in() != '\0') rec.creator = CORBA::string_dup("");
        if (rec.modifier.in() == nullptr || *rec.modifier.in() != '\0') rec.modifier = CORBA::string_dup("");
        Attributes(o, plan, rec.attrs);
        rec.parent = Parent(o);
        Assocs(o, plan, rec.assocs);
    }

    // The in-memory object behind p, or nullptr for any other kind: the kind is looked up once
    // per run of objects of one kind (a tree is all of one backend), not once per object.
    StaticObject* InMemory(ObjectImpl* p) {
        const std::type_info* kind = &typeid(*p);
        if (kind != lastKind_) {
            lastKind_ = kind;
            lastKindInMemory_ = *kind == typeid(StaticObject);
        }
        return lastKindInMemory_ ? static_cast<StaticObject*>(p) : nullptr;
    }

    // An attribute's value as the object's getter gives it. An in-memory object's values are
    // read in place, and an unset one's default is worked out once per plan; a text comes
    // as a view of the object's own, of the plan's default or of `scratch`.
    std::string_view Text(const Object& o, StaticObject* mem, const ClassPlan::Attr& a, std::string& scratch) {
        if (mem) {
            const StaticObjectValues& values = mem->AllValues();
            if (const auto t = values.find<std::string>(a.id)) return *t;
            if (!values.find<std::vector<std::string>>(a.id)) {
                KeepDefault(a);
                return a.textDefault;
            }
        }
        scratch = o->getStringAttr(a.meta);
        return scratch;
    }

    std::int64_t Integer(const Object& o, StaticObject* mem, const ClassPlan::Attr& a) {
        if (!mem) return o->getIntegerAttr(a.meta);
        if (const auto* v = mem->AllValues().find<std::int64_t>(a.id)) return *v;
        KeepDefault(a);
        return a.integerDefault;
    }

    bool Boolean(const Object& o, StaticObject* mem, const ClassPlan::Attr& a) {
        if (!mem) return o->getBooleanAttr(a.meta);
        if (const auto* v = mem->AllValues().find<bool>(a.id)) return *v;
        KeepDefault(a);
        return a.booleanDefault;
    }

    double Real(const Object& o, StaticObject* mem, const ClassPlan::Attr& a) {
        if (!mem) return o->getRealAttr(a.meta);
        if (const auto* v = mem->AllValues().find<double>(a.id)) return *v;
        KeepDefault(a);
        return a.realDefault;
    }

    // The default of the attribute's own kind, as the in-memory getters work it out.
    static void KeepDefault(const ClassPlan::Attr& a) {
        if (a.defaultKept) return;
        switch (a.kind) {
            case 0: a.textDefault = PymDefaults::StringDefault(a.meta); break;
            case 1: a.integerDefault = PymDefaults::IntegerDefault(a.meta); break;
            case 2: a.booleanDefault = PymDefaults::BooleanDefault(a.meta); break;
            case 3: a.realDefault = PymDefaults::RealDefault(a.meta); break;
            default: break;
        }
        a.defaultKept = true;
    }

    // What a record holds of a text: the text up to its first NUL, as string_dup copies it.
    static std::string_view UpToNul(std::string_view text) {
        const void* nul = std::memchr(text.data(), '\0', text.size());
        return nul ? std::string_view(text.data(), static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()))
                   : text;
    }

    // That part of the text in a string the union takes over; an empty one is the ORB's own
    // empty string, which it never frees.
    static char* WireString(std::string_view text) {
        text = UpToNul(text);
        if (text.empty()) return const_cast<char*>(_CORBA_String_helper::empty_string);
        char* s = CORBA::string_alloc(static_cast<CORBA::ULong>(text.size()));
        std::memcpy(s, text.data(), text.size());
        s[text.size()] = '\0';
        return s;
    }

    // The references getAssociation hands over, released on every way out.
    struct Peers {
        explicit Peers(std::vector<ObjectImpl*>&& v) : impls(std::move(v)) {}
        Peers(const Peers&) = delete;
        Peers& operator=(const Peers&) = delete;
        ~Peers() {
            for (ObjectImpl* p : impls)
                if (p) p->release();
        }
        std::vector<ObjectImpl*> impls;
    };

    // An attribute's value as Attributes stores it in the union, read before any is written:
    // the sequence's length comes first and counts only the values that could be read.
    struct Value {
        std::int32_t typeId;
        ZARN::attrType kind;
        CORBA::Long integer;
        bool boolean;
        double real;
        std::string_view text;  // the object's own, the plan's default or one of texts_
    };

    template <class Out>
    void WriteAttributes(const Object& o, const ClassPlan& plan, Out& out, bool& wide) {
        values_.clear();
        StaticObject* mem = InMemory(o.impl);
        std::size_t texts = 0;
        for (const ClassPlan::Attr& a : plan.attrs) {
            Value v{a.typeId, ZARN::boolAttr, 0, false, 0.0, {}};
            try {
                switch (a.kind) {
                    case 0:
                        if (texts == texts_.size()) texts_.emplace_back();
                        v.text = Text(o, mem, a, texts_[texts++]);
                        v.kind = ZARN::stringAttr;
                        break;
                    case 1:
                        v.kind = ZARN::intAttr;
                        v.integer = static_cast<CORBA::Long>(
                            static_cast<std::uint32_t>(Integer(o, mem, a) & 0xffffffffu));
                        break;
                    case 2: v.boolean = Boolean(o, mem, a); break;
                    case 3:
                        v.kind = ZARN::realAttr;
                        v.real = Real(o, mem, a);
                        break;
                    default: break;  // sent as false
                }
            } catch (const pym_exception&) {
                continue;
            }
            values_.push_back(v);
        }
        out.ULong(static_cast<CORBA::ULong>(values_.size()));
        for (const Value& v : values_) {
            out.Long(v.typeId);
            out.ULong(static_cast<CORBA::ULong>(v.kind));
            switch (v.kind) {
                case ZARN::boolAttr: out.Boolean(v.boolean); break;
                case ZARN::intAttr: out.Long(v.integer); break;
                case ZARN::realAttr:
                    out.Double(v.real);
                    wide = true;
                    break;
                case ZARN::stringAttr: {
                    const std::string_view t = UpToNul(v.text);
                    out.String(t.data(), t.size());
                    break;
                }
                default: break;
            }
        }
    }

    template <class Out>
    void WriteAssocs(const Object& o, const ClassPlan& plan, Out& out) {
        // Every role's peers are read before the count of roles with peers is written.
        ReadAllPeers(o, plan);
        CORBA::ULong n = 0;
        for (std::size_t i = 0; i < plan.roles.size(); ++i)
            if (roleStarts_[i] != roleStarts_[i + 1]) ++n;
        out.ULong(n);
        for (std::size_t i = 0; i < plan.roles.size(); ++i) {
            const std::size_t from = roleStarts_[i], to = roleStarts_[i + 1];
            if (from == to) continue;
            out.Long(plan.roles[i].typeId);
            out.ULong(static_cast<CORBA::ULong>(to - from));
            for (std::size_t k = from; k < to; ++k) out.Id(sender_, GetWireId(roleIds_[k]));
        }
    }

    static constexpr const char* kNoArchetype = "00-1";
    SenderId sender_;
    std::unordered_map<std::int32_t, ClassPlan> plans_;
    std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> parentRoles_;
    std::unordered_map<std::int32_t, std::unordered_set<std::int32_t>> derived_;
    std::vector<Value> values_;                      // reused from record to record
    std::deque<std::string> texts_;  // grows at its end only: the views of values_ stay
    std::string text_;  // Attributes: a text read through the object's getter
    std::vector<std::int32_t> roleIds_;  // ReadAllPeers: every role's peers in a row
    std::vector<std::size_t> roleStarts_;
    std::vector<StaticObject*> rawPeers_;
    const std::pair<const std::pair<std::int32_t, std::int32_t>, std::int32_t>* lastParentRole_ = nullptr;
    const std::type_info* lastKind_ = nullptr;
    bool lastKindInMemory_ = false;
    std::int32_t lastPlanClass_ = 0;
    const ClassPlan* lastPlan_ = nullptr;  // in plans_, whose nodes stay where they are
};

void Report(ConversionProgress* observer, std::int32_t total) {
    if (!observer) return;
    observer->wrapProgress(WrapIndex(), total);
    if (total <= 0) return;
    std::int32_t percent = static_cast<std::int32_t>(static_cast<std::uint32_t>(WrapIndex()) * 100u /
                                                     static_cast<std::uint32_t>(total));
    if (percent != LastReportedPercent()) {
        LastReportedPercent() = percent;
        observer->wrapPercent(percent);
    }
}

}  // namespace

void CountObjects(const Object& object, std::int32_t& counter) {
    // Iterative: a model received from outside may be arbitrarily deep.
    std::vector<Object> pending{object};
    while (!pending.empty()) {
        Object o = std::move(pending.back());
        pending.pop_back();
        std::vector<Object> children = MakeObjectVector(o->getChildren(Object(), Object()));
        counter += static_cast<std::int32_t>(children.size());
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(std::move(*it));
    }
}

void WrapObject(const Object& object, ZARN::Obj_S& records, ConversionProgress* observer, std::int32_t total) {
    Wrapper w;
    // Pre-order with an explicit stack; children are pushed in reverse so that they are
    // taken in getChildren order.
    std::vector<Object> pending{object};
    while (!pending.empty()) {
        Object o = std::move(pending.back());
        pending.pop_back();
        CORBA::ULong at = static_cast<CORBA::ULong>(WrapIndex());
        if (at >= records.length()) records.length(at + 1);
        w.Record(o, records[at]);
        ++WrapIndex();
        Report(observer, total);
        std::vector<Object> children = MakeObjectVector(o->getChildren(Object(), Object()));
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(std::move(*it));
    }
}

ZARN::AttrValue_S WrapAttributes(const Object& object) { return Wrapper().Attributes(object); }
ZARN::ParentRole WrapParentRole(const Object& object) { return Wrapper().Parent(object); }
ZARN::AssocRole_S WrapAssocRoles(const Object& object) { return Wrapper().Assocs(object); }

namespace {

// The objects in the order of their records (pre-order, children in getChildren order, as
// WrapObject takes them): the list sizes the records up front, and each object's children
// are asked for once instead of once for counting and once for wrapping.
std::vector<Object> RecordOrder(const Object& root) {
    std::vector<Object> order;
    if (StaticObject* top = StaticObject::From(root.impl)) {
        // An in-memory tree: its children lists are walked in place, in getChildren's order.
        for (StaticObject* s = top; s;) {
            order.emplace_back(s->clone());
            if (StaticObject* c = s->FirstChild()) {
                s = c;
                continue;
            }
            while (s != top && !s->NextSibling()) s = s->Parent();
            s = s == top ? nullptr : s->NextSibling();
        }
        return order;
    }
    std::vector<Object> pending{root};
    while (!pending.empty()) {
        Object o = std::move(pending.back());
        pending.pop_back();
        std::vector<Object> children = MakeObjectVector(o->getChildren(Object(), Object()));
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(std::move(*it));
        order.push_back(std::move(o));
    }
    return order;
}

}  // namespace

void WrapDataNetwork(const Object& root, ZARN::DataNetwork& out, ConversionProgress* observer) {
    std::vector<Object> order = RecordOrder(root);
    const std::int32_t count = static_cast<std::int32_t>(order.size());
    out.root = SentObjectId(GetWireId(root.uniqueId()));
    out.objects.length(static_cast<CORBA::ULong>(count));
    WrapIndex() = 0;
    Wrapper w;
    for (const Object& o : order) {
        w.Record(o, out.objects[static_cast<CORBA::ULong>(WrapIndex())]);
        ++WrapIndex();
        Report(observer, count);
    }
    out.objects.length(static_cast<CORBA::ULong>(WrapIndex()));
}

namespace {

// The native code set a stream converts strings from. The stream keeps it to itself; a
// pointer to the member, taken in a class derived from it, reads it from any stream.
struct NativeCodeSet : cdrStream {
    static const omni::omniCodeSet::NCS_C* Of(const cdrStream& s) {
        constexpr omni::omniCodeSet::NCS_C* cdrStream::*member = &NativeCodeSet::pd_ncs_c;
        return s.*member;
    }
};

// The stream of a record with the bytes written so far counted from the document's start, as
// an ISO 8859-1 stream holds them (the document's size before the ORB converts its strings).
struct CountingOut {
    CountingOut(cdrStream& out, std::size_t from) : at(from) { Use(out); }

    // Where the records go from now on.
    void Use(cdrStream& out) {
        if (s == &out) return;
        s = &out;
        // The same code set on both sides: the ORB copies a string's bytes as they are, so
        // they are written here without its conversion machinery per string.
        const omni::omniCodeSet::NCS_C* ncs = NativeCodeSet::Of(out);
        const omni::omniCodeSet::TCS_C* tcs = out.TCS_C();
        raw = ncs && tcs && ncs->id() == tcs->id();
    }

    cdrStream* s = nullptr;
    std::size_t at;
    bool raw = false;
    std::string scratch;  // a text handed to the ORB's conversion, which wants its NUL

    void Align(std::size_t n) { at = (at + n - 1) & ~(n - 1); }
    void ULong(CORBA::ULong v) {
        v >>= *s;
        Align(4);
        at += 4;
    }
    void Long(CORBA::Long v) {
        v >>= *s;
        Align(4);
        at += 4;
    }
    void Boolean(bool b) {
        s->marshalBoolean(b);
        at += 1;
    }
    void Double(CORBA::Double d) {
        d >>= *s;
        Align(8);
        at += 8;
    }
    // The `length` bytes from `text` (no NUL among them; none needed after them) as a string.
    void String(const char* text, std::size_t length) {
        if (raw) {
            // As the ORB writes a string of its own code set: the length with the NUL, the
            // bytes, the NUL.
            static_cast<CORBA::ULong>(length + 1) >>= *s;
            if (length) s->put_small_octet_array(reinterpret_cast<const CORBA::Octet*>(text), static_cast<int>(length));
            s->marshalOctet(0);
        } else {
            scratch.assign(text, length);
            s->marshalString(scratch.c_str(), 0);
        }
        Align(4);
        at += 4 + length + 1;
    }
    void Id(const SenderId& sender, std::uint32_t wireId) {
        ULong(sender.host);
        ULong(sender.process);
        ULong(sender.thread);
        ULong(wireId);
    }
};

}  // namespace

struct PreparedRecords::Impl {
    Object root;
    Wrapper wrapper;
    std::vector<Object> entries;  // in record order

    template <class Next>
    void Marshal(Next&& next, std::size_t& size, bool& wide, ConversionProgress* observer) {
        const std::int32_t count = static_cast<std::int32_t>(entries.size());
        CountingOut out(next(), size);
        out.Id(CurrentSender(), GetWireId(root.uniqueId()));
        out.ULong(static_cast<CORBA::ULong>(count));
        WrapIndex() = 0;
        for (const Object& o : entries) {
            out.Use(next());
            wrapper.Write(o, out, wide);
            ++WrapIndex();
            Report(observer, count);
        }
        size = out.at;
    }
};

PreparedRecords::PreparedRecords(const Object& root) : impl_(std::make_unique<Impl>()) {
    impl_->root = root;
    impl_->entries = RecordOrder(root);
    for (const Object& o : impl_->entries) impl_->wrapper.Check(o);
}

PreparedRecords::~PreparedRecords() = default;

std::int32_t PreparedRecords::Count() const { return static_cast<std::int32_t>(impl_->entries.size()); }

void PreparedRecords::MarshalInto(cdrStream& out, std::size_t& size, bool& wide, ConversionProgress* observer) {
    impl_->Marshal([&out]() -> cdrStream& { return out; }, size, wide, observer);
}

void PreparedRecords::MarshalInto(const RecordStream& next, bool& wide, ConversionProgress* observer) {
    std::size_t size = 0;
    impl_->Marshal(next, size, wide, observer);
}

}  // namespace PymCORBA

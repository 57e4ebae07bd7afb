// Attribute defaults: values of unset attributes and ObjectImpl::setDefaultAttributes.
#include "pym/core/attribute_defaults.h"

#include <atomic>
#include <memory>

#include "pym/core/array_attributes.h"
#include "pym/core/data_network.h"
#include "pym/core/kept_answer.h"
#include "pym/core/meta_model.h"
#include "pym/core/number_format.h"
#include "pym/core/per_thread.h"
#include "pym/core/uml.h"

namespace PymDefaults {

namespace {
std::vector<std::string> defaultsOf(const Object& attr) {
    return attr.impl->getStringAttrArr(Uml::Attribute::attr_defvalue);
}
}  // namespace

std::string StringDefault(const Object& attr) {
    StringArrAttrProxy defaults(attr.impl, Uml::Attribute::attr_defvalue);
    std::vector<std::string> list = defaults;
    return list.empty() ? std::string() : list.front();
}

bool BooleanDefault(const Object&) { return false; }

std::int64_t IntegerDefault(const Object& attr) {
    std::vector<std::string> d = defaultsOf(attr);
    return d.empty() ? 0 : PymNumbers::ParseInteger(d.front());
}

double RealDefault(const Object& attr) {
    std::vector<std::string> d = defaultsOf(attr);
    return d.empty() ? 0.0 : PymNumbers::ParseReal(d.front());
}

std::vector<std::string> StringArrayDefault(const Object& attr) {
    // Reading defvalue's own default would come back here for ever.
    if (attr.uniqueId() == Uml::Attribute::attr_defvalue.uniqueId()) return {};
    return defaultsOf(attr);
}

std::vector<bool> BooleanArrayDefault(const Object& attr) {
    std::vector<std::string> d = defaultsOf(attr);
    if (d.empty()) return {};
    std::vector<bool> v = ParseBooleanArray(d);
    return IsOrdered(attr) ? NormalizeBooleanArray(v) : v;
}

std::vector<std::int64_t> IntegerArrayDefault(const Object& attr) {
    std::vector<std::string> d = defaultsOf(attr);
    if (d.empty()) return {};
    std::vector<std::int64_t> v = ParseIntegerArray(d);
    return IsOrdered(attr) ? NormalizeIntegerArray(v) : v;
}

std::vector<double> RealArrayDefault(const Object& attr) {
    std::vector<std::string> d = defaultsOf(attr);
    if (d.empty()) return {};
    std::vector<double> v = ParseRealArray(d);
    return IsOrdered(attr) ? NormalizeRealArray(v) : v;
}

}  // namespace PymDefaults

namespace {

// Without archetype, derived objects, instances or values of its own, a new object's
// non-persistent defaults would only be written, never passed on: its network may keep
// them back (a bit per object) until something reads or writes the object's values.
bool mayDefer(ObjectImpl* o, DataNetwork*& dn) {
    try {
        dn = o->getDataNetwork();
        if (dn == nullptr || !dn->CanDeferNonPersistentDefaults(o->uniqueId())) return false;
        return !o->hasArchetypeOrCopies();
    } catch (...) {
        return false;  // the ordinary writes meet the same fault where they always did
    }
}

// The collection a thread fills for one new object after another: its nodes and key buffer
// are reused, so that objects of one class collect their defaults without allocating. A
// creation started while one is collecting (a backend that creates from within) gets its own.
struct SharedCollection {
    NonPersistentDefaults defaults;
    bool inUse = false;
};
SharedCollection& sharedCollection();

// Where an object's non-persistent defaults go, decided at the first of them so that
// classes without any ask the backend nothing.
class NonPersistentTarget {
public:
    explicit NonPersistentTarget(ObjectImpl* o) : object(o) {}
    NonPersistentTarget(const NonPersistentTarget&) = delete;
    NonPersistentTarget& operator=(const NonPersistentTarget&) = delete;
    ~NonPersistentTarget() {
        if (!deferred) return;
        deferred->Clear();
        if (shared) shared->inUse = false;
    }
    // Whether the non-persistent defaults go to the network rather than into the store.
    bool defers() {
        if (!decided) {
            decided = true;
            deferring = mayDefer(object, network);
        }
        return deferring && !handedOver;
    }
    // The collection to fill, or null to write into the store at once.
    NonPersistentDefaults* collection() {
        if (!defers()) return nullptr;
        if (!deferred) {
            SharedCollection& mine = sharedCollection();
            if (!mine.inUse) {
                mine.inUse = true;
                shared = &mine;
                deferred = &mine.defaults;
            } else {
                own = std::make_unique<NonPersistentDefaults>();
                deferred = own.get();
            }
        }
        return deferred;
    }
    // The collection of a plan, finished beforehand, instead of one filled here.
    void handOverPlanned(const NonPersistentValueMap& values, std::uint64_t stamp) {
        if (deferring && !handedOver && !values.empty())
            network->DeferNonPersistentDefaults(object->uniqueId(), values, stamp);
        handedOver = true;
    }
    // What was collected, also before an error, is owed as the writes up to there would have stayed.
    void handOver() {
        if (deferred && !handedOver && !deferred->Values().empty())
            network->DeferNonPersistentDefaults(object->uniqueId(), deferred->Values());
        handedOver = true;
    }

private:
    ObjectImpl* object;
    DataNetwork* network = nullptr;
    bool decided = false;
    bool deferring = false;
    bool handedOver = false;
    NonPersistentDefaults* deferred = nullptr;
    SharedCollection* shared = nullptr;  // when `deferred` is the thread's collection
    std::unique_ptr<NonPersistentDefaults> own;
};

enum class DefaultKind : std::uint8_t {
    String, StringArr, Integer, IntegerArr, Real, RealArr, Boolean, BooleanArr
};

// What one attribute of a new object gets: read from its meta attribute, nothing written yet.
struct PlannedDefault {
    Uml::Attribute attr;
    bool nonpersistent = false;
    DefaultKind kind = DefaultKind::String;
    NonPersistentValue value;  // the field of `kind`
};

// The default of one attribute, or false when the attribute gets none.
bool planDefault(const PymMeta::ClassInfo& cls, const PymMeta::AttributeInfo& compiled, bool all,
                 PlannedDefault& out) {
    // Read again when it could not be read (to meet its fault here) or its values are not watched.
    PymMeta::AttributeInfo reread;
    const PymMeta::AttributeInfo& a = PymMeta::Current(cls, compiled, reread);
    // Without `all` only the non-persistent attributes get a value: the others are
    // passed over before anything else of theirs is looked at.
    if (!a.nonpersistent && !all) return false;
    const std::vector<std::string>& defaults = a.defaults;
    if (defaults.empty() && a.min <= 0) return false;
    if (!a.known) throw pym_exception("Unknown attribute type: " + a.typeText);
    const bool array = a.array;
    const bool ordered = a.ordered;
    const std::string first = defaults.empty() ? std::string() : defaults.front();
    out.attr = a.attr;
    out.nonpersistent = a.nonpersistent;
    NonPersistentValue& v = out.value;
    v = NonPersistentValue();
    switch (a.kind) {
        case PymMeta::Kind::String:
            if (array) {
                out.kind = DefaultKind::StringArr;
                v.stringArray = ordered ? NormalizeStringArray(defaults) : defaults;
            } else {
                out.kind = DefaultKind::String;
                v.stringValue = first;
            }
            break;
        case PymMeta::Kind::Integer:
            if (array) {
                out.kind = DefaultKind::IntegerArr;
                v.integerArray = ParseIntegerArray(defaults);
                if (ordered) v.integerArray = NormalizeIntegerArray(v.integerArray);
            } else {
                out.kind = DefaultKind::Integer;
                v.integerValue = PymNumbers::ParseInteger32(first);
            }
            break;
        case PymMeta::Kind::Real:
            if (array) {
                out.kind = DefaultKind::RealArr;
                v.realArray = ParseRealArray(defaults);
                if (ordered) v.realArray = NormalizeRealArray(v.realArray);
            } else {
                out.kind = DefaultKind::Real;
                v.realValue = PymNumbers::ParseReal(first);
            }
            break;
        case PymMeta::Kind::Boolean:
            if (array) {
                out.kind = DefaultKind::BooleanArr;
                v.boolArray = ParseBooleanArray(defaults);
                if (ordered) v.boolArray = NormalizeBooleanArray(v.boolArray);
            } else {
                out.kind = DefaultKind::Boolean;
                v.boolValue = first == "true";
            }
            break;
    }
    return true;
}

// Into the collection, as the non-persistent accessors would key it.
void collect(NonPersistentDefaults& c, const PlannedDefault& e) {
    const Object& a = e.attr;
    const NonPersistentValue& v = e.value;
    switch (e.kind) {
        case DefaultKind::String: c.setNonPersistentStringAttr(a, v.stringValue); break;
        case DefaultKind::StringArr: c.setNonPersistentStringAttrArr(a, v.stringArray); break;
        case DefaultKind::Integer: c.setNonPersistentIntegerAttr(a, v.integerValue); break;
        case DefaultKind::IntegerArr: c.setNonPersistentIntegerAttrArr(a, v.integerArray); break;
        case DefaultKind::Real: c.setNonPersistentRealAttr(a, v.realValue); break;
        case DefaultKind::RealArr: c.setNonPersistentRealAttrArr(a, v.realArray); break;
        case DefaultKind::Boolean: c.setNonPersistentBooleanAttr(a, v.boolValue); break;
        case DefaultKind::BooleanArr: c.setNonPersistentBooleanAttrArr(a, v.boolArray); break;
    }
}

// Into the object: persistent values through its backend, non-persistent ones into the store.
void writeInto(ObjectImpl* o, const PlannedDefault& e) {
    const Object& a = e.attr;
    const NonPersistentValue& v = e.value;
#define PYM_DEFAULT(Name, value)                  \
    if (!e.nonpersistent)                         \
        o->set##Name(a, value, false);            \
    else                                          \
        o->setNonPersistent##Name(a, value, false)
    switch (e.kind) {
        case DefaultKind::String: PYM_DEFAULT(StringAttr, v.stringValue); break;
        case DefaultKind::StringArr: PYM_DEFAULT(StringAttrArr, v.stringArray); break;
        case DefaultKind::Integer: PYM_DEFAULT(IntegerAttr, v.integerValue); break;
        case DefaultKind::IntegerArr: PYM_DEFAULT(IntegerAttrArr, v.integerArray); break;
        case DefaultKind::Real: PYM_DEFAULT(RealAttr, v.realValue); break;
        case DefaultKind::RealArr: PYM_DEFAULT(RealAttrArr, v.realArray); break;
        case DefaultKind::Boolean: PYM_DEFAULT(BooleanAttr, v.boolValue); break;
        case DefaultKind::BooleanArr: PYM_DEFAULT(BooleanAttrArr, v.boolArray); break;
    }
#undef PYM_DEFAULT
}

void writeDefault(ObjectImpl* o, const PlannedDefault& e, NonPersistentTarget& target) {
    if (e.nonpersistent) {
        if (NonPersistentDefaults* collected = target.collection()) {
            collect(*collected, e);
            return;
        }
    }
    writeInto(o, e);
}

void writeDefaults(ObjectImpl* o, bool all, NonPersistentTarget& target) {
    const auto cls = PymMeta::ClassOf(o->type());
    PlannedDefault e;
    for (const PymMeta::AttributeInfo& a : cls->attributes)
        if (planDefault(*cls, a, all, e)) writeDefault(o, e, target);
}

// The defaults of a class, read once and written into one new object after another. A plan
// rests on the class's attributes (links: Uml::MetaModelGeneration) and on values of meta
// objects (names, defaults, flags: Uml::MetaValueGeneration); it is made only over meta
// objects whose backend announces changes of their values, so an edit of the meta-model
// reaches the very next object.
struct DefaultsPlan {
    Object cls;  // held, so that no other class takes its address while the plan lives
    bool all = false;
    bool usable = false;  // false: the meta objects are not watched, or reading them failed
    PymKept::Counts counts;  // the counts it was read under; none (0) while it is not kept
    std::vector<PlannedDefault> entries;
    NonPersistentValueMap nonPersistent;  // the collection after every entry
    std::uint64_t stamp = 0;              // names `nonPersistent` to the network's grouping
};

std::atomic<std::uint64_t> planStamps{0};

void buildPlan(DefaultsPlan& plan) {
    plan.usable = false;
    plan.entries.clear();
    plan.nonPersistent.clear();
    try {
        const auto cls = PymMeta::ClassOf(plan.cls);
        // Over meta objects that do not announce changes of their values, every object
        // reads its defaults anew.
        if (!cls->valuesWatched) return;
        NonPersistentDefaults collected;
        PlannedDefault e;
        for (const PymMeta::AttributeInfo& a : cls->attributes) {
            if (!planDefault(*cls, a, plan.all, e)) continue;
            if (e.nonpersistent) collect(collected, e);
            plan.entries.push_back(e);
        }
        plan.nonPersistent = collected.Values();
    } catch (...) {
        // The ordinary path meets the same fault at the same point.
        plan.entries.clear();
        plan.nonPersistent.clear();
        return;
    }
    plan.stamp = planStamps.fetch_add(1, std::memory_order_relaxed) + 1;
    plan.usable = true;
}

// Plans of this thread, the most recently made last; a handful of classes make up a model,
// mostly a run of one class after another: the plan last asked for is looked at first.
struct ThreadPlans {
    std::vector<std::unique_ptr<DefaultsPlan>> plans;
    DefaultsPlan* last = nullptr;  // one of `plans`, or null
};
constexpr std::size_t kMaxPlans = 32;

// What this thread keeps for the defaults of new objects.
struct ThreadDefaults {
    ThreadPlans plans;
    SharedCollection collection;
};
ThreadDefaults& thisThread() { return PerThread<ThreadDefaults>::Get(); }

// The plan for the class, or null when its defaults are to be read anew.
const DefaultsPlan* planFor(const Object& cls, bool all) {
    const PymKept::Counts now = PymKept::Counts::Now();
    ThreadPlans& mine = thisThread().plans;
    DefaultsPlan* plan = mine.last;
    if (!plan || plan->cls.impl != cls.impl || plan->all != all) {
        plan = nullptr;
        for (auto& p : mine.plans)
            if (p->cls.impl == cls.impl && p->all == all) {
                plan = p.get();
                break;
            }
    }
    if (plan && plan->counts == now) {
        mine.last = plan;
        return plan->usable ? plan : nullptr;
    }
    if (!plan) {
        mine.last = nullptr;
        if (mine.plans.size() >= kMaxPlans) mine.plans.erase(mine.plans.begin());
        auto made = std::make_unique<DefaultsPlan>();
        made->cls = cls;
        made->all = all;
        plan = made.get();
        mine.plans.push_back(std::move(made));
    }
    mine.last = plan;
    buildPlan(*plan);
    // Kept only when nothing changed while it was read.
    plan->counts = now.Current() ? now : PymKept::Counts{};
    return plan->usable ? plan : nullptr;
}

SharedCollection& sharedCollection() { return thisThread().collection; }

}  // namespace

void ObjectImpl::setDefaultAttributes(bool all) {
    NonPersistentTarget target(this);
    const DefaultsPlan* plan = planFor(type(), all);
    if (plan == nullptr) {
        try {
            writeDefaults(this, all, target);
        } catch (...) {
            target.handOver();
            throw;
        }
        target.handOver();
        return;
    }
    // Deferred non-persistent defaults go over as the plan's finished collection.
    bool planCollection = false;
    std::size_t at = 0;
    try {
        for (; at < plan->entries.size(); ++at) {
            const PlannedDefault& e = plan->entries[at];
            if (e.nonpersistent) {
                if (planCollection) continue;
                if (target.defers()) {
                    planCollection = true;
                    continue;
                }
            }
            writeInto(this, e);
        }
    } catch (...) {
        if (planCollection) {
            // What the entries before the fault would have collected.
            if (NonPersistentDefaults* collected = target.collection()) {
                try {
                    for (std::size_t i = 0; i < at; ++i)
                        if (plan->entries[i].nonpersistent) collect(*collected, plan->entries[i]);
                } catch (...) {
                }
            }
        }
        target.handOver();
        throw;
    }
    if (planCollection)
        target.handOverPlanned(plan->nonPersistent, plan->stamp);
    else
        target.handOver();
}

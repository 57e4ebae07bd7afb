// Attribute defaults: values of unset attributes and ObjectImpl::setDefaultAttributes.
#include "pym/core/attribute_defaults.h"

#include <memory>

#include "pym/core/array_attributes.h"
#include "pym/core/data_network.h"
#include "pym/core/number_format.h"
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
        if (Object(o->getArchetype()).uniqueId() != 0) return false;
        return MakeObjectVector(o->getDerived()).empty() && MakeObjectVector(o->getInstances()).empty();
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
thread_local SharedCollection sharedCollection;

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
    // The collection to fill, or null to write into the store at once.
    NonPersistentDefaults* collection() {
        if (!decided) {
            decided = true;
            if (mayDefer(object, network)) {
                SharedCollection& mine = sharedCollection;
                if (!mine.inUse) {
                    mine.inUse = true;
                    shared = &mine;
                    deferred = &mine.defaults;
                } else {
                    own = std::make_unique<NonPersistentDefaults>();
                    deferred = own.get();
                }
            }
        }
        return deferred && !handedOver ? deferred : nullptr;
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
    bool handedOver = false;
    NonPersistentDefaults* deferred = nullptr;
    SharedCollection* shared = nullptr;  // when `deferred` is the thread's collection
    std::unique_ptr<NonPersistentDefaults> own;
};

void writeDefaults(ObjectImpl* o, bool all, NonPersistentTarget& target) {
#define PYM_DEFAULT(Name, value)                                           \
    if (!nonpersistent)                                                    \
        o->set##Name(a, value, false);                                     \
    else if (NonPersistentDefaults* collected = target.collection())       \
        collected->setNonPersistent##Name(a, value);                       \
    else                                                                   \
        o->setNonPersistent##Name(a, value, false)
    const auto attributes = Uml::AncestorAttributesShared(o->type());
    for (const Uml::Attribute& a : *attributes) {
        // Without `all` only the non-persistent attributes get a value: the others are
        // passed over before anything else of theirs is read.
        const bool nonpersistent = a.nonpersistent();
        if (!nonpersistent && !all) continue;
        std::vector<std::string> defaults = a.defvalue();
        if (defaults.empty() && a.min().get() <= 0) continue;
        std::string kind = a.type();
        bool array = IsArrayMax(a.max());
        bool ordered = a.ordered();
        const std::string first = defaults.empty() ? std::string() : defaults.front();
        if (kind == "String") {
            if (array) {
                std::vector<std::string> v = ordered ? NormalizeStringArray(defaults) : defaults;
                PYM_DEFAULT(StringAttrArr, v);
            } else {
                PYM_DEFAULT(StringAttr, first);
            }
        } else if (kind == "Integer") {
            if (array) {
                std::vector<std::int64_t> v = ParseIntegerArray(defaults);
                if (ordered) v = NormalizeIntegerArray(v);
                PYM_DEFAULT(IntegerAttrArr, v);
            } else {
                std::int64_t v = PymNumbers::ParseInteger32(first);
                PYM_DEFAULT(IntegerAttr, v);
            }
        } else if (kind == "Real") {
            if (array) {
                std::vector<double> v = ParseRealArray(defaults);
                if (ordered) v = NormalizeRealArray(v);
                PYM_DEFAULT(RealAttrArr, v);
            } else {
                double v = PymNumbers::ParseReal(first);
                PYM_DEFAULT(RealAttr, v);
            }
        } else if (kind == "Boolean") {
            if (array) {
                std::vector<bool> v = ParseBooleanArray(defaults);
                if (ordered) v = NormalizeBooleanArray(v);
                PYM_DEFAULT(BooleanAttrArr, v);
            } else {
                bool v = first == "true";
                PYM_DEFAULT(BooleanAttr, v);
            }
        } else {
            throw pym_exception("Unknown attribute type: " + kind);
        }
    }
#undef PYM_DEFAULT
}

}  // namespace

void ObjectImpl::setDefaultAttributes(bool all) {
    NonPersistentTarget target(this);
    try {
        writeDefaults(this, all, target);
    } catch (...) {
        target.handOver();
        throw;
    }
    target.handOver();
}

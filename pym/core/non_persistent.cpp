// The store of non-persistent attribute values kept by each data network, and the copy
// of an archetype's attribute values into a new derived object or instance.
#include <vector>

#include "pym/core/array_attributes.h"
#include "pym/core/data_network.h"
#include "pym/core/non_persistent.h"
#include "pym/core/uml.h"

namespace {

const NonPersistentValueMap& emptyValues() {
    static const NonPersistentValueMap* empty = new NonPersistentValueMap;  // outlives every user at exit
    return *empty;
}

// The object's value map; null when there is none and `create` is false.
NonPersistentValueMap* valuesOf(ObjectImpl* o, bool create) {
    DataNetwork* dn = o->getDataNetwork();
    if (dn == nullptr) {
        if (!create) return nullptr;
        throw pym_exception("Non-persistent attribute values can only be set on an object of a data network");
    }
    NonPersistentStore& store = dn->NonPersistentValues();
    auto it = store.find(o->uniqueId());
    if (it != store.end()) return &it->second;
    if (!create) return nullptr;
    return &store[o->uniqueId()];
}

std::string keyOf(const Object& attr, const char* suffix) {
    Uml::Attribute a(AdoptRef{}, attr.impl->clone());
    Uml::Class owner = a.parent();
    return a.name().get() + "@" + owner.name().get() + suffix;
}

const char* const desynchedSuffix = "_is_desycnhed";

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
    const std::string key = keyOf(attr, suffix);
    const std::string marker = key + desynchedSuffix;
    struct Visit {
        Object object;
        bool direct;
    };
    std::vector<Visit> todo;
    todo.push_back({Object(start->clone()), direct});
    while (!todo.empty()) {
        Visit visit = std::move(todo.back());
        todo.pop_back();
        ObjectImpl* o = visit.object.impl;
        NonPersistentValueMap& values = *valuesOf(o, true);
        Object archetype(o->getArchetype());
        if (!archetype.isNull()) {
            if (visit.direct) {
                values[key].*field = v;
                values[marker].boolValue = true;
            } else {
                auto m = values.find(marker);
                if (m == values.end() || !m->second.boolValue) values[key].*field = v;
            }
        } else {
            values[key].*field = v;
        }
        std::vector<Object> next = MakeObjectVector(o->getDerived());
        std::vector<Object> instances = MakeObjectVector(o->getInstances());
        next.insert(next.end(), instances.begin(), instances.end());
        for (auto it = next.rbegin(); it != next.rend(); ++it) todo.push_back({*it, false});
    }
}

}  // namespace

#define PYM_NONPERSISTENT_KIND(Name, T, suffix, field)                                              \
    T ObjectImpl::getNonPersistent##Name(const Object& attr) {                                      \
        return getValue<T>(this, attr, suffix, &NonPersistentValue::field);                         \
    }                                                                                               \
    void ObjectImpl::setNonPersistent##Name(const Object& attr, const T& value, bool direct) {      \
        setValue<T>(this, attr, value, direct, suffix, &NonPersistentValue::field);                 \
    }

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

const NonPersistentValueMap& NonPersistentValuesOf(ObjectImpl* object) {
    const NonPersistentValueMap* values = valuesOf(object, false);
    return values ? *values : emptyValues();
}

void ObjectImpl::copyNonPersistentFromArchetype() {
    Object archetype(getArchetype());
    if (archetype.isNull()) return;
    ObjectImpl* a = archetype.impl;
    for (const Uml::Attribute& attr : Uml::AncestorAttributes(type())) {
        std::string kind = attr.type();
        bool array = IsArrayMax(attr.max());
        bool np = attr.nonpersistent();
        if (kind == "String") {
            if (array)
                np ? setNonPersistentStringAttrArr(attr, a->getNonPersistentStringAttrArr(attr), false)
                   : setStringAttrArr(attr, a->getStringAttrArr(attr), false);
            else
                np ? setNonPersistentStringAttr(attr, a->getNonPersistentStringAttr(attr), false)
                   : setStringAttr(attr, a->getStringAttr(attr), false);
        } else if (kind == "Integer") {
            if (array)
                np ? setNonPersistentIntegerAttrArr(attr, a->getNonPersistentIntegerAttrArr(attr), false)
                   : setIntegerAttrArr(attr, a->getIntegerAttrArr(attr), false);
            else
                np ? setNonPersistentIntegerAttr(attr, a->getNonPersistentIntegerAttr(attr), false)
                   : setIntegerAttr(attr, a->getIntegerAttr(attr), false);
        } else if (kind == "Real") {
            if (array)
                np ? setNonPersistentRealAttrArr(attr, a->getNonPersistentRealAttrArr(attr), false)
                   : setRealAttrArr(attr, a->getRealAttrArr(attr), false);
            else
                np ? setNonPersistentRealAttr(attr, a->getNonPersistentRealAttr(attr), false)
                   : setRealAttr(attr, a->getRealAttr(attr), false);
        } else if (kind == "Boolean") {
            if (array)
                np ? setNonPersistentBooleanAttrArr(attr, a->getNonPersistentBooleanAttrArr(attr), false)
                   : setBooleanAttrArr(attr, a->getBooleanAttrArr(attr), false);
            else
                np ? setNonPersistentBooleanAttr(attr, a->getNonPersistentBooleanAttr(attr), false)
                   : setBooleanAttr(attr, a->getBooleanAttr(attr), false);
        } else {
            throw pym_exception("Unknown attribute type: " + kind);
        }
    }
}

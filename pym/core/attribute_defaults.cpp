// Attribute defaults: values of unset attributes and ObjectImpl::setDefaultAttributes.
#include "pym/core/attribute_defaults.h"

#include "pym/core/array_attributes.h"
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

void ObjectImpl::setDefaultAttributes(bool all) {
    for (const Uml::Attribute& a : Uml::AncestorAttributes(type())) {
        std::vector<std::string> defaults = a.defvalue();
        if (defaults.empty() && a.min().get() <= 0) continue;
        std::string kind = a.type();
        bool array = IsArrayMax(a.max());
        bool nonpersistent = a.nonpersistent();
        bool ordered = a.ordered();
        if (!nonpersistent && !all) continue;
        const std::string first = defaults.empty() ? std::string() : defaults.front();
        if (kind == "String") {
            if (array) {
                std::vector<std::string> v = ordered ? NormalizeStringArray(defaults) : defaults;
                nonpersistent ? setNonPersistentStringAttrArr(a, v, false) : setStringAttrArr(a, v, false);
            } else {
                nonpersistent ? setNonPersistentStringAttr(a, first, false) : setStringAttr(a, first, false);
            }
        } else if (kind == "Integer") {
            if (array) {
                std::vector<std::int64_t> v = ParseIntegerArray(defaults);
                if (ordered) v = NormalizeIntegerArray(v);
                nonpersistent ? setNonPersistentIntegerAttrArr(a, v, false) : setIntegerAttrArr(a, v, false);
            } else {
                std::int64_t v = PymNumbers::ParseInteger32(first);
                nonpersistent ? setNonPersistentIntegerAttr(a, v, false) : setIntegerAttr(a, v, false);
            }
        } else if (kind == "Real") {
            if (array) {
                std::vector<double> v = ParseRealArray(defaults);
                if (ordered) v = NormalizeRealArray(v);
                nonpersistent ? setNonPersistentRealAttrArr(a, v, false) : setRealAttrArr(a, v, false);
            } else {
                double v = PymNumbers::ParseReal(first);
                nonpersistent ? setNonPersistentRealAttr(a, v, false) : setRealAttr(a, v, false);
            }
        } else if (kind == "Boolean") {
            if (array) {
                std::vector<bool> v = ParseBooleanArray(defaults);
                if (ordered) v = NormalizeBooleanArray(v);
                nonpersistent ? setNonPersistentBooleanAttrArr(a, v, false) : setBooleanAttrArr(a, v, false);
            } else {
                bool v = first == "true";
                nonpersistent ? setNonPersistentBooleanAttr(a, v, false) : setBooleanAttr(a, v, false);
            }
        } else {
            throw pym_exception("Unknown attribute type: " + kind);
        }
    }
}

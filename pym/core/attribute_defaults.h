// Default values of attributes, taken from the meta attribute's `defvalue` list: what
// an unset attribute of an in-memory object reads (StaticObject's getters call these),
// and what ObjectImpl::setDefaultAttributes writes into a new object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Object;

namespace PymDefaults {

// Values an unset attribute reads; nothing is stored.
std::string StringDefault(const Object& attr);
bool BooleanDefault(const Object& attr);  // always false: `defvalue` is not consulted
std::int64_t IntegerDefault(const Object& attr);
double RealDefault(const Object& attr);
std::vector<std::string> StringArrayDefault(const Object& attr);  // empty for Attribute.defvalue itself
std::vector<bool> BooleanArrayDefault(const Object& attr);
std::vector<std::int64_t> IntegerArrayDefault(const Object& attr);
std::vector<double> RealArrayDefault(const Object& attr);

}  // namespace PymDefaults

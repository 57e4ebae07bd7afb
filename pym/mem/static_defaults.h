// Values that an in-memory object reports for attributes it never stored, taken from the
// attribute's meta object. Used only by StaticObject's getters; nothing is written back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pym/core/object.h"

namespace StaticDefaults {
std::string String(const Object& attr);
std::int64_t Integer(const Object& attr);
double Real(const Object& attr);
std::vector<std::string> StringArray(const Object& attr);
std::vector<bool> BooleanArray(const Object& attr);
std::vector<std::int64_t> IntegerArray(const Object& attr);
std::vector<double> RealArray(const Object& attr);
}  // namespace StaticDefaults

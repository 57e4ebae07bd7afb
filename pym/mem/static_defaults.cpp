// Defaults of unset attributes of in-memory objects.
#include "pym/mem/static_defaults.h"

namespace StaticDefaults {
// Each default ignores the attribute it is given: texts come back empty and numbers as zero.
std::string String(const Object&) { return {}; }
std::int64_t Integer(const Object&) { return 0; }
double Real(const Object&) { return 0.0; }
// Array defaults likewise hold no elements, so a caller gets a size of zero.
std::vector<std::string> StringArray(const Object&) { return {}; }
std::vector<bool> BooleanArray(const Object&) { return {}; }
std::vector<std::int64_t> IntegerArray(const Object&) { return {}; }
std::vector<double> RealArray(const Object&) { return {}; }
}  // namespace StaticDefaults

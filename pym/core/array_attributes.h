// Text encodings of array attributes (kept in a backend's string value where it has no
// array storage), the parse/normalise functions for lists of default texts, and the
// multiplicity tests. Used by ObjectImpl's default array bodies, the defaults of unset
// in-memory attributes, the Uml bootstrap and backends that store arrays as text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Object;

namespace PymArrays {

// String items each followed by ';', with ';' and '\' escaped by '\'.
std::string EncodeStringArray(const std::vector<std::string>& items);
std::vector<std::string> DecodeStringArray(const std::string& text);

// ';' between items: "true"/"false", decimal integers, reals (see PymNumbers::FormatReal).
std::string EncodeBooleanArray(const std::vector<bool>& items);
std::vector<bool> DecodeBooleanArray(const std::string& text);
std::string EncodeIntegerArray(const std::vector<std::int64_t>& items);
std::vector<std::int64_t> DecodeIntegerArray(const std::string& text);
std::string EncodeRealArray(const std::vector<double>& items);
std::vector<double> DecodeRealArray(const std::string& text);

}  // namespace PymArrays

// Conversions of a meta attribute's default texts.
std::vector<std::int64_t> ParseIntegerArray(const std::vector<std::string>& texts);
std::vector<double> ParseRealArray(const std::vector<std::string>& texts);
std::vector<bool> ParseBooleanArray(const std::vector<std::string>& texts);

// The distinct values in ascending order (the value set of an ordered array).
std::vector<std::string> NormalizeStringArray(const std::vector<std::string>& v);
std::vector<std::int64_t> NormalizeIntegerArray(const std::vector<std::int64_t>& v);
std::vector<double> NormalizeRealArray(const std::vector<double>& v);
std::vector<bool> NormalizeBooleanArray(const std::vector<bool>& v);

// Attribute.ordered of a meta attribute.
bool IsOrdered(const Object& attr);
// An attribute is an array when its upper bound is neither 0 nor 1 (-1: unbounded).
inline bool IsArrayMax(std::int64_t max) { return max != 0 && max != 1; }
bool IsArrayAttribute(const Object& attr);

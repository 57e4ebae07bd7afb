// The one locale-free way of printing and reading numbers in Pym: array-attribute
// codecs, attribute defaults and every backend that stores numbers as text use it,
// so a value written by one backend reads back identically in another.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace PymNumbers {

// Decimal text of a signed 64-bit value ("%I64d" on the original platform).
std::string FormatInteger(std::int64_t v);

// Fifteen digits after the point ("%.15lf") whenever that text reads back as the
// same double; otherwise the shortest text that does (1e-20 would read back as 0).
std::string FormatReal(double v);

// Like the runtime's 64-bit text-to-integer conversion: optional blanks, optional
// sign, decimal digits up to the first other character. No digits give 0; values
// beyond the 64-bit range saturate. `consumed` (when given) receives the number of
// characters that made up the number (0 when there was none).
std::int64_t ParseInteger(std::string_view text, std::size_t* consumed = nullptr);

// A decimal within the signed 32-bit range, the way a 32-bit `atol` reads it
// (saturating at the range's ends), widened to 64 bits.
std::int64_t ParseInteger32(std::string_view text);

// Like `atof` in the "C" locale (blanks, sign, decimal or hexadecimal, inf, nan).
// `consumed` receives the length of the number read; 0 means no number was found,
// in which case the result is 0.0.
double ParseReal(std::string_view text, std::size_t* consumed = nullptr);

}  // namespace PymNumbers

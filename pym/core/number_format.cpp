/*
 * Converts 64-bit integers and doubles to decimal text and back without consulting the process
 * locale. FormatReal checks its fifteen-digit fixed text by reading it back with ParseReal, which
 * parses through strtod_l in a "C" locale made once per process. ParseInteger scans digits by hand
 * so that out-of-range input saturates, and ParseInteger32 clamps that result to the 32-bit range.
 */
#include "pym/core/number_format.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <system_error>

namespace PymNumbers {

namespace {

// The six characters isspace accepts in the "C" locale, tested directly so that the process locale
// never matters.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// strtod_l needs a NUL-terminated text and a locale object; the "C" locale is made once.
locale_t cLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

std::string FormatInteger(std::int64_t v) {
    char buf[32];
    // At most 20 characters (a minus sign and 19 digits), so the buffer always suffices.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string FormatReal(double v) {
    // The fixed form of the largest double has 309 digits before the point.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 15);
    std::string fixed(buf, r.ec == std::errc() ? r.ptr : buf);
    if (r.ec == std::errc()) {
        std::size_t used = 0;
        double back = ParseReal(fixed, &used);
        // The fixed text is kept only if all of it was read and it gives back the same value and
        // sign. For example, 0.1 keeps "0.100000000000000", while 1e-20 reads back as 0 and falls
        // through. The signbit test separates -0.0 from 0.0, which compare equal.
        if (used == fixed.size() && (back == v || (std::isnan(back) && std::isnan(v))) &&
            std::signbit(back) == std::signbit(v))
            return fixed;
    }
    r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::int64_t ParseInteger(std::string_view text, std::size_t* consumed) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::size_t digitsStart = i;
    // Accumulate towards the sign so that the most negative value needs no overflow.
    std::int64_t value = 0;
    bool saturated = false;
    constexpr std::int64_t maxV = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t minV = std::numeric_limits<std::int64_t>::min();
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (saturated) continue;
        int d = text[i] - '0';
        if (negative) {
            // Checked before multiplying; C++ division truncates towards zero. With value
            // -922337203685477580, d 8 passes and lands exactly on the minimum, while d 9
            // saturates.
            if (value < (minV + d) / 10) {
                value = minV;
                saturated = true;
            } else {
                value = value * 10 - d;
            }
        } else {
            if (value > (maxV - d) / 10) {
                value = maxV;
                saturated = true;
            } else {
                value = value * 10 + d;
            }
        }
    }
    // Blanks or a sign without any digits count as nothing read.
    if (i == digitsStart) {
        if (consumed) *consumed = 0;
        return 0;
    }
    if (consumed) *consumed = i;
    return value;
}

std::int64_t ParseInteger32(std::string_view text) {
    std::int64_t v = ParseInteger(text);
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return v;
}

double ParseReal(std::string_view text, std::size_t* consumed) {
    std::string copy(text);  // strtod_l reads up to a NUL
    char* end = nullptr;
    double v = strtod_l(copy.c_str(), &end, cLocale());
    std::size_t used = static_cast<std::size_t>(end - copy.c_str());
    if (consumed) *consumed = used;
    return used == 0 ? 0.0 : v;
}

}  // namespace PymNumbers

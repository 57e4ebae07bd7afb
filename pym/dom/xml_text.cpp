/*
 * Converts between UTF-8 std::string and XString (UTF-16 XMLCh text), and checks that text holds
 * only characters XML 1.0 allows. It also formats and parses the numbers and "id"-prefixed hex ids
 * stored in attributes. Decoding rejects malformed input rather than replacing it, whereas
 * encoding turns unpaired surrogates into U+FFFD, so ToUtf8 never fails. Integer formatting and
 * parsing are delegated to PymNumbers.
 */
#include "pym/dom/xml_text.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

#include "pym/core/number_format.h"
#include "pym/core/pym_exception.h"

namespace PymDom {

std::optional<XString> TryFromUtf8(std::string_view s) {
    XString out;
    // One unit is reserved per input byte, since no UTF-8 sequence yields more UTF-16 units than
    // it has bytes (four bytes give two units).
    out.reserve(s.size());
    std::size_t i = 0, n = s.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(static_cast<XMLCh>(c));
            ++i;
            continue;
        }
        int len;
        std::uint32_t cp, min;
        // The lead byte's high bits give the sequence length, and its remaining bits start the
        // code point. min is the smallest code point that length may encode, so overlong forms
        // such as C0 80 (code point 0 in two bytes) are rejected.
        if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07, min = 0x10000;
        } else {
            return std::nullopt;
        }
        if (i + len > n) return std::nullopt;
        for (int k = 1; k < len; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (d & 0x3F);
        }
        // For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, which passes. Code points above
        // U+10FFFF and UTF-16 surrogate values are refused.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        if (cp >= 0x10000) {
            // Splits the code point into a surrogate pair: U+1F600 becomes 0xF600, giving 0xD83D
            // and 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<XMLCh>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<XMLCh>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<XMLCh>(cp));
        }
        i += len;
    }
    return out;
}

XString FromUtf8(std::string_view text) {
    auto r = TryFromUtf8(text);
    if (!r) throw pym_exception("Text is not valid UTF-8 and cannot be stored in XML: '" + std::string(text) + "'");
    return *r;
}

namespace {
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}
}  // namespace

std::string ToUtf8(const XMLCh* t) {
    std::string out;
    if (!t) return out;
    for (std::size_t i = 0; t[i]; ++i) {
        std::uint32_t c = t[i];
        // A high surrogate is combined only when a low one follows. The terminator fails the range
        // check, so reading t[i + 1] stays inside the string.
        if (c >= 0xD800 && c <= 0xDBFF && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (t[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::string ToUtf8(const XString& t) { return ToUtf8(t.c_str()); }

bool IsXmlText(const XString& t) {
    for (std::size_t i = 0; i < t.size(); ++i) {
        XMLCh c = t[i];
        // Controls other than tab, LF and CR, unpaired surrogates, and U+FFFE and U+FFFF are not
        // XML characters.
        if (c < 0x20) {
            if (c != 0x09 && c != 0x0A && c != 0x0D) return false;
        } else if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= t.size() || t[i + 1] < 0xDC00 || t[i + 1] > 0xDFFF) return false;
            ++i;
        } else if ((c >= 0xDC00 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) {
            return false;
        }
    }
    return true;
}

std::string FormatInteger(std::int64_t v) { return PymNumbers::FormatInteger(v); }

std::string FormatReal(double v) {
    char buf[400];  // the longest fixed form of a double with six decimals fits
    // Six decimals are kept only if parsing them back gives exactly v with the same sign of zero.
    // So 0.5 becomes "0.500000", while 1e-7 prints as "0.000000", parses back as 0, and falls
    // through.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    std::string fixed(buf, r.ptr);
    double back = 0;
    auto p = std::from_chars(fixed.data(), fixed.data() + fixed.size(), back);
    if (p.ec == std::errc() && (back == v || (std::isnan(back) && std::isnan(v)))) {
        if (!(back == 0 && std::signbit(back) != std::signbit(v))) return fixed;
    }
    // Falls back to the shortest form that parses back to v, such as "1e-07".
    r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::int64_t ParseInteger(std::string_view s) { return PymNumbers::ParseInteger(s); }

std::optional<double> ParseReal(std::string_view s) {
    std::size_t consumed = 0;
    double v = PymNumbers::ParseReal(s, &consumed);
    // Only a consumed count of zero is treated as failure.
    if (consumed == 0) return std::nullopt;
    return v;
}

std::string FormatId(std::uint32_t id) {
    char buf[16];
    // Writes lower-case hex after "id", so 255 gives "idff". The longest result, "idffffffff",
    // fits in buf with its terminator.
    std::snprintf(buf, sizeof buf, "id%" PRIx32, id);
    return buf;
}

namespace {
template <class Ch>
std::uint32_t parseIdAfterTwo(const Ch* t, std::size_t n) {
    // The first two characters are skipped without being checked, and hex digits are read until
    // the first other character. So "idff" and "idffz" both give 255, and "id" gives 0. Values
    // past 32 bits saturate to 0xFFFFFFFF.
    if (n < 2) return 0;
    std::uint64_t v = 0;
    for (std::size_t i = 2; i < n; ++i) {
        auto c = static_cast<std::uint32_t>(t[i]);
        std::uint32_t d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        v = v * 16 + d;
        if (v > 0xFFFFFFFFu) return 0xFFFFFFFFu;
    }
    return static_cast<std::uint32_t>(v);
}
}  // namespace

std::uint32_t ParseId(const XMLCh* t) {
    if (!t) return 0;
    std::size_t n = 0;
    while (t[n]) ++n;
    return parseIdAfterTwo(t, n);
}

// A string_view need not be null-terminated, so its size bounds the scan.
std::uint32_t ParseId(std::string_view t) { return parseIdAfterTwo(t.data(), t.size()); }

}  // namespace PymDom

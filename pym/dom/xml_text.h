// Text helpers of the XML backend: UTF-8 <-> Xerces UTF-16 transcoding, the checks of what
// an XML attribute can hold, the locale-free number forms of attribute values, and object
// id texts. Used by the DOM objects, the network, the DTD lookup and the writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <xercesc/util/XercesDefs.hpp>

namespace PymDom {

using XString = std::basic_string<XMLCh>;

// UTF-8 to UTF-16. Invalid UTF-8 (overlong forms, surrogates, beyond U+10FFFF, cut
// sequences) gives nullopt.
std::optional<XString> TryFromUtf8(std::string_view text);
// As TryFromUtf8, but invalid input throws pym_exception naming what was refused.
XString FromUtf8(std::string_view text);
// UTF-16 to UTF-8; a null pointer gives the empty text. Unpaired surrogates become U+FFFD.
std::string ToUtf8(const XMLCh* text);
std::string ToUtf8(const XString& text);

// True when every character may stand in an XML 1.0 document (tab, line feed and carriage
// return, and U+0020 upwards without the surrogates, U+FFFE and U+FFFF).
bool IsXmlText(const XString& text);

// Attribute value forms.
std::string FormatInteger(std::int64_t value);
// "%lf" (six decimals) when that text reads back as the same number, else the shortest
// text that does; the same bytes in every locale.
std::string FormatReal(double value);
// Leading blanks, an optional sign, decimal digits up to the first other character; no
// digits give 0; values beyond the 64-bit range saturate.
std::int64_t ParseInteger(std::string_view text);
// A real as "%lf" reads one (leading blanks, optional sign, decimal or exponent form,
// inf, nan); nullopt when no number starts the text.
std::optional<double> ParseReal(std::string_view text);

// Object ids: "id" and the id in lower-case hexadecimal.
std::string FormatId(std::uint32_t id);
// The hexadecimal number after the first two characters, as far as hexadecimal digits
// go (0 for none, saturating at 0xffffffff). A null text gives 0.
std::uint32_t ParseId(const XMLCh* text);
std::uint32_t ParseId(std::string_view text);

// Xerces strings for literals: X("name") lives until the end of the full expression.
class X {
public:
    explicit X(std::string_view ascii) : s_(ascii.begin(), ascii.end()) {}
    operator const XMLCh*() const { return s_.c_str(); }
    operator const XString&() const { return s_; }
    const XString& str() const { return s_; }

private:
    XString s_;
};

}  // namespace PymDom

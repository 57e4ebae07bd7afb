// Array codecs and the default array bodies of ObjectImpl, which keep an array in the
// string value of the same attribute.
#include "pym/core/array_attributes.h"

#include <algorithm>
#include <set>

#include "pym/core/number_format.h"
#include "pym/core/meta_model.h"
#include "pym/core/object.h"
#include "pym/core/uml.h"

namespace PymArrays {

namespace {

// Tests whether the piece [from, to) begins with `word`, lowering ASCII capitals in the text only,
// so `word` must be given in lower case. Only the first n characters are compared, so a longer
// piece such as "TRUE " still matches.
bool startsNoCase(const std::string& s, std::size_t from, std::size_t to, const char* word) {
    std::size_t n = std::char_traits<char>::length(word);
    // A piece shorter than the word fails here, before the loop could read past `to`.
    if (to - from < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = s[from + i];
        // Adding 32 maps 'A'..'Z' onto 'a'..'z'; other bytes are compared unchanged.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != word[i]) return false;
    }
    return true;
}

// Calls piece(begin, end, last) for every ';'-separated piece; a text ending with ';'
// has no piece after it.
template <class F>
void forEachPiece(const std::string& text, F piece) {
    // Example: "a;;b" gives [0,1) and the empty [2,2) with last false, then [3,4) with last true.
    // "a;" gives only [0,1), and "" gives nothing.
    std::size_t start = 0;
    for (;;) {
        std::size_t semi = text.find(';', start);
        if (semi == std::string::npos) {
            if (start < text.size()) piece(start, text.size(), true);
            return;
        }
        piece(start, semi, false);
        start = semi + 1;
    }
}

}  // namespace

// Every item, the last included, gets a closing ';', so an empty list encodes as "" and a list of
// one empty string as ";". Example: {"a;b", ""} becomes "a\;b;;".
std::string EncodeStringArray(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        for (char c : item) {
            if (c == ';' || c == '\\') out += '\\';
            out += c;
        }
        out += ';';
    }
    return out;
}

// `pending` records that characters came after the last separator, so a final item without a
// closing ';' is still kept. ";" decodes to one empty string, while "" decodes to none. Only "\;"
// and "\\" are accepted as escapes; anything else throws.
std::vector<std::string> DecodeStringArray(const std::string& text) {
    std::vector<std::string> result;
    if (text.empty()) return result;
    std::string item;
    bool escaped = false;
    bool pending = false;  // characters follow the last item start
    for (char c : text) {
        if (escaped) {
            if (c != ';' && c != '\\') throw pym_exception("Unknown escape sequence in: " + text);
            item += c;
            escaped = false;
            pending = true;
        } else if (c == ';') {
            result.push_back(item);
            item.clear();
            pending = false;
        } else if (c == '\\') {
            escaped = true;
        } else {
            item += c;
            pending = true;
        }
    }
    // A trailing lone '\' is dropped; what it followed is still the last item.
    if (pending) result.push_back(item);
    return result;
}

// Unlike strings there is no closing ';'. Booleans are never empty, so "" still stands only for
// the empty list.
std::string EncodeBooleanArray(const std::vector<bool>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ';';
        out += items[i] ? "true" : "false";
    }
    return out;
}

// Each piece must begin with "true" or "false" in any case. An empty piece, as in "true;;false",
// throws. `last` only chooses the message.
std::vector<bool> DecodeBooleanArray(const std::string& text) {
    std::vector<bool> result;
    if (text.empty()) return result;
    forEachPiece(text, [&](std::size_t b, std::size_t e, bool last) {
        if (startsNoCase(text, b, e, "true"))
            result.push_back(true);
        else if (startsNoCase(text, b, e, "false"))
            result.push_back(false);
        else if (last)
            throw pym_exception("Parsing of bool-array(last value) failed: " + text);
        else
            throw pym_exception("Parsing of bool-array failed: " + text);
    });
    return result;
}

std::string EncodeIntegerArray(const std::vector<std::int64_t>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ';';
        out += PymNumbers::FormatInteger(items[i]);
    }
    return out;
}

// A closing ';' adds no item. How a bad piece is handled rests on ParseInteger.
std::vector<std::int64_t> DecodeIntegerArray(const std::string& text) {
    std::vector<std::int64_t> result;
    if (text.empty()) return result;
    forEachPiece(text, [&](std::size_t b, std::size_t e, bool) {
        result.push_back(PymNumbers::ParseInteger(std::string_view(text).substr(b, e - b)));
    });
    return result;
}

std::string EncodeRealArray(const std::vector<double>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ';';
        out += PymNumbers::FormatReal(items[i]);
    }
    return out;
}

// Only a piece where ParseReal consumed nothing is refused. Characters after the number are not
// compared with the piece's end here.
std::vector<double> DecodeRealArray(const std::string& text) {
    std::vector<double> result;
    if (text.empty()) return result;
    forEachPiece(text, [&](std::size_t b, std::size_t e, bool) {
        std::size_t used = 0;
        double v = PymNumbers::ParseReal(std::string_view(text).substr(b, e - b), &used);
        if (used == 0) throw pym_exception("Attr is of non-float format");
        result.push_back(v);
    });
    return result;
}

}  // namespace PymArrays

// Default texts are parsed one by one, with no ';' splitting. The result has the same length as
// the input.
std::vector<std::int64_t> ParseIntegerArray(const std::vector<std::string>& texts) {
    std::vector<std::int64_t> r;
    r.reserve(texts.size());
    for (const std::string& t : texts) r.push_back(PymNumbers::ParseInteger(t));
    return r;
}

std::vector<double> ParseRealArray(const std::vector<std::string>& texts) {
    std::vector<double> r;
    r.reserve(texts.size());
    for (const std::string& t : texts) r.push_back(PymNumbers::ParseReal(t));
    return r;
}

// The comparison is exact and case-sensitive: anything but "true" becomes false, whereas
// DecodeBooleanArray ignores case and throws on other text.
std::vector<bool> ParseBooleanArray(const std::vector<std::string>& texts) {
    std::vector<bool> r;
    r.reserve(texts.size());
    for (const std::string& t : texts) r.push_back(t == "true");
    return r;
}

namespace {
// Copies, sorts by `less`, then drops neighbours that are equivalent under `less`. Example: {3, 1,
// 3} becomes {1, 3}.
template <class T, class Less = std::less<T>>
std::vector<T> distinctSorted(const std::vector<T>& v, Less less = Less()) {
    std::vector<T> r(v.begin(), v.end());
    std::sort(r.begin(), r.end(), less);
    r.erase(std::unique(r.begin(), r.end(), [&](const T& a, const T& b) { return !less(a, b) && !less(b, a); }),
            r.end());
    return r;
}
}  // namespace

std::vector<std::string> NormalizeStringArray(const std::vector<std::string>& v) { return distinctSorted(v); }
std::vector<std::int64_t> NormalizeIntegerArray(const std::vector<std::int64_t>& v) { return distinctSorted(v); }
std::vector<double> NormalizeRealArray(const std::vector<double>& v) {
    // NaN has no place in an order; keep at most one, last.
    std::vector<double> numbers, nan;
    // Only NaN fails d == d. NaNs are kept out of the sort because they break the strict ordering
    // std::sort needs. Example: {2, NaN, 1, 2, NaN} becomes {1, 2, NaN}.
    for (double d : v) (d == d ? numbers : nan).push_back(d);
    std::vector<double> r = distinctSorted(numbers);
    if (!nan.empty()) r.push_back(nan.front());
    return r;
}
// The result has at most two values, false before true, matching the ascending order of the other
// kinds.
std::vector<bool> NormalizeBooleanArray(const std::vector<bool>& v) {
    bool f = false, t = false;
    for (bool b : v) (b ? t : f) = true;
    std::vector<bool> r;
    if (f) r.push_back(false);
    if (t) r.push_back(true);
    return r;
}

bool IsOrdered(const Object& attr) { return attr.impl->getBooleanAttr(Uml::Attribute::attr_ordered); }
// Reads the meta attribute's upper bound and applies IsArrayMax, so a bound of -1 or 5 counts as
// an array.
bool IsArrayAttribute(const Object& attr) { return IsArrayMax(attr.impl->getIntegerAttr(Uml::Attribute::attr_max)); }

// Default bodies: the array lives encoded in the string value of the same attribute. The
// backend's setStringAttr checks the write as the array setter it stands for.
std::vector<std::string> ObjectImpl::getStringAttrArr(const Object& attr) {
    // The stored string value is decoded on every read, so a value written directly as text must
    // follow the string encoding.
    return PymArrays::DecodeStringArray(getStringAttr(attr));
}
// The encoding is done first. `checked` then lives across setStringAttr until the function
// returns, so the backend sees this string write as the array setter it stands for.
void ObjectImpl::setStringAttrArr(const Object& attr, const std::vector<std::string>& value, bool direct) {
    std::string text = PymArrays::EncodeStringArray(value);
    PymMeta::ArrayTextWrite checked(attr, PymMeta::Setter::StringArray);
    setStringAttr(attr, text, direct);
}
std::vector<bool> ObjectImpl::getBooleanAttrArr(const Object& attr) {
    return PymArrays::DecodeBooleanArray(getStringAttr(attr));
}
// Same order as the string setter: encode, open the check, then write the text.
void ObjectImpl::setBooleanAttrArr(const Object& attr, const std::vector<bool>& value, bool direct) {
    std::string text = PymArrays::EncodeBooleanArray(value);
    PymMeta::ArrayTextWrite checked(attr, PymMeta::Setter::BooleanArray);
    setStringAttr(attr, text, direct);
}
std::vector<std::int64_t> ObjectImpl::getIntegerAttrArr(const Object& attr) {
    return PymArrays::DecodeIntegerArray(getStringAttr(attr));
}
void ObjectImpl::setIntegerAttrArr(const Object& attr, const std::vector<std::int64_t>& value, bool direct) {
    std::string text = PymArrays::EncodeIntegerArray(value);
    PymMeta::ArrayTextWrite checked(attr, PymMeta::Setter::IntegerArray);
    setStringAttr(attr, text, direct);
}
std::vector<double> ObjectImpl::getRealAttrArr(const Object& attr) {
    return PymArrays::DecodeRealArray(getStringAttr(attr));
}
// Reals are written through FormatReal, and reading them back depends on DecodeRealArray accepting
// that format.
void ObjectImpl::setRealAttrArr(const Object& attr, const std::vector<double>& value, bool direct) {
    std::string text = PymArrays::EncodeRealArray(value);
    PymMeta::ArrayTextWrite checked(attr, PymMeta::Setter::RealArray);
    setStringAttr(attr, text, direct);
}

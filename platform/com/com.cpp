// The process-wide class table, the per-thread state and the helpers of the COM-like layer.
#include "platform/com/com.h"

#include <cstdio>
#include <map>
#include <new>

namespace zcom {

// Lower-case hex of the 32-bit pattern, with no padding or prefix: an HResult with bits 0x80004005
// prints as 80004005, and 1 prints as 1.
std::string HexCode(HResult hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(static_cast<std::uint32_t>(hr)));
    return buf;
}

// Braced form with upper-case digits in groups of 8-4-4-4-12, where d4's first two bytes form the
// fourth group; 38 characters in all. CLSIDFromString reads this form back to the same Guid.
std::string GuidToString(const Guid& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.d1),
                  unsigned(g.d2), unsigned(g.d3), g.d4[0], g.d4[1], g.d4[2], g.d4[3], g.d4[4], g.d4[5], g.d4[6],
                  g.d4[7]);
    return buf;
}

// Takes each wchar_t as one whole code point and writes 1 to 4 bytes. Surrogate values and
// anything above U+10FFFF become U+FFFD. For example, U+00E9 becomes C3 A9 and U+20AC becomes E2
// 82 AC.
std::string ToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        auto c = static_cast<std::uint32_t>(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The lead byte sets the sequence length and the smallest code point that length may carry. A bad
// lead byte, too few bytes left, a bad continuation byte, an overlong form, a surrogate or a value
// above U+10FFFF each yield one U+FFFD and skip a single byte, so decoding resumes at the next
// byte. For example, C0 80 decodes to 0, below the two-byte minimum 0x80, giving U+FFFD and then a
// second U+FFFD for the stray 80.
std::wstring FromUtf8(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0, n = text.size();
    while (i < n) {
        auto b = static_cast<unsigned char>(text[i]);
        std::uint32_t c;
        int len;
        std::uint32_t min;
        if (b < 0x80) { c = b; len = 1; min = 0; }
        else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; len = 2; min = 0x80; }
        else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; len = 3; min = 0x800; }
        else if ((b & 0xF8) == 0xF0) { c = b & 0x07; len = 4; min = 0x10000; }
        else { out += L'\uFFFD'; ++i; continue; }
        if (i + len > n) { out += L'\uFFFD'; ++i; continue; }
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            auto cb = static_cast<unsigned char>(text[i + k]);
            if ((cb & 0xC0) != 0x80) { ok = false; break; }
            c = (c << 6) | (cb & 0x3F);
        }
        if (!ok || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += L'\uFFFD';
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(c);
        i += len;
    }
    return out;
}

namespace {

// QueryInterface answers only IUnknown and IErrorInfo, hands back the IErrorInfo pointer for both,
// and adds a reference for the caller. Counting is left to RefCounted.
class ErrorInfo final : public IErrorInfo, RefCounted {
public:
    explicit ErrorInfo(std::wstring d) : description_(std::move(d)) {}
    HResult QueryInterface(const Guid& iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IUnknown::iid || iid == IErrorInfo::iid) {
            *out = static_cast<IErrorInfo*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return addRefImpl(); }
    std::uint32_t Release() override { return releaseImpl(this); }
    // Writes a new BString built from the stored description into *d.
    HResult GetDescription(BString* d) override {
        if (!d) return E_POINTER;
        *d = BString(description_);
        return S_OK;
    }

private:
    std::wstring description_;
};

// Per thread: the number of CoInitializeEx calls not yet matched, and the error info last set on
// this thread.
struct ThreadState {
    int initCount = 0;
    ComPtr<IErrorInfo> error;
};
ThreadState& Thread() {
    thread_local ThreadState state;
    return state;
}

struct ClassEntry {
    Guid clsid;
    ClassFactory factory;
};
// Keyed by the upper-cased program id.
std::map<std::wstring, ClassEntry>& Classes() {
    // Function-local static, built on first use and shared by every thread.
    static std::map<std::wstring, ClassEntry> table;
    return table;
}
// Upper-cases only ASCII a–z, so program ids match without regard to ASCII case. A null pointer
// folds to the empty key.
std::wstring Fold(const wchar_t* s) {
    std::wstring r;
    for (; s && *s; ++s) r += (*s >= L'a' && *s <= L'z') ? wchar_t(*s - L'a' + L'A') : *s;
    return r;
}

// Value 0–15 of a hex digit in either case, or -1 for anything else.
int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

}  // namespace

// A null description gives an empty one. If allocation fails, the result is E_OUTOFMEMORY with
// *out set to null.
HResult CreateErrorInfo(const wchar_t* description, IErrorInfo** out) {
    if (!out) return E_POINTER;
    try {
        *out = new ErrorInfo(description ? description : L"");
    } catch (const std::bad_alloc&) {
        *out = nullptr;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// The first argument is ignored; info replaces whatever this thread held before.
HResult SetErrorInfo(std::uint32_t, IErrorInfo* info) {
    Thread().error = ComPtr<IErrorInfo>(info);
    return S_OK;
}

// Moves the stored pointer out of this thread's slot via detach and into *out. Returns S_FALSE
// with a null result when nothing is stored.
HResult GetErrorInfo(std::uint32_t, IErrorInfo** out) {
    if (!out) return E_POINTER;
    *out = Thread().error.detach();
    return *out ? S_OK : S_FALSE;
}

void SetErrorDescription(std::string_view utf8Description) {
    ComPtr<IErrorInfo> info;
    // A failure to create the error info is ignored, and the thread's previous error stays in
    // place.
    if (Succeeded(CreateErrorInfo(FromUtf8(utf8Description).c_str(), info.put()))) SetErrorInfo(0, info.get());
}

// Calls nest per thread: the first returns S_OK and later ones S_FALSE. Each call adds one to the
// count, which CoCreateInstance needs above zero.
HResult CoInitializeEx(void*, std::uint32_t) { return Thread().initCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
    // Never drops below zero, so unmatched calls change nothing.
    if (Thread().initCount > 0) --Thread().initCount;
}

// Registering under an existing program id, compared after folding, replaces that entry and
// returns its factory; otherwise the result is null. A null factory only removes the entry.
ClassFactory RegisterClass(const wchar_t* progId, const Guid& clsid, ClassFactory factory) {
    auto& table = Classes();
    std::wstring key = Fold(progId);
    ClassFactory previous = nullptr;
    if (auto it = table.find(key); it != table.end()) {
        previous = it->second.factory;
        table.erase(it);
    }
    if (factory) table.emplace(key, ClassEntry{clsid, factory});
    return previous;
}

HResult CLSIDFromProgID(const wchar_t* progId, Guid* clsid) {
    if (!progId || !clsid) return E_POINTER;
    // Looks up the folded id, so "my.app" and "MY.APP" find the same class.
    auto it = Classes().find(Fold(progId));
    if (it == Classes().end()) return CO_E_CLASSSTRING;
    *clsid = it->second.clsid;
    return S_OK;
}

HResult CLSIDFromString(const wchar_t* text, Guid* clsid) {
    if (!text || !clsid) return E_POINTER;
    // {8-4-4-4-12}
    std::wstring_view s(text);
    // Expects exactly the 38-character form that GuidToString writes.
    if (s.size() != 38 || s.front() != L'{' || s.back() != L'}') return CO_E_CLASSSTRING;
    std::uint8_t bytes[16];
    std::size_t k = 0;
    // Dashes are allowed only at positions 9, 14, 19 and 24. Every other position between the
    // braces must start a pair of hex digits, and the pairs must add up to exactly 16 bytes.
    for (std::size_t i = 1; i < 37;) {
        if (s[i] == L'-') {
            if (i != 9 && i != 14 && i != 19 && i != 24) return CO_E_CLASSSTRING;
            ++i;
            continue;
        }
        int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
        if (hi < 0 || lo < 0 || k >= 16) return CO_E_CLASSSTRING;
        bytes[k++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    if (k != 16) return CO_E_CLASSSTRING;
    Guid g{};
    // Bytes are read big-endian into d1, d2 and d3, and in order into d4, matching the order
    // GuidToString prints, so a string round-trips.
    g.d1 = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) | bytes[3];
    g.d2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    g.d3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) g.d4[i] = bytes[8 + i];
    *clsid = g;
    return S_OK;
}

HResult CoCreateInstance(const Guid& clsid, IUnknown* outer, std::uint32_t, const Guid& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // This thread needs an unmatched CoInitializeEx, and aggregation is refused.
    if (Thread().initCount == 0) return CO_E_NOTINITIALIZED;
    if (outer) return CLASS_E_NOAGGREGATION;
    // The table is keyed by program id, so a clsid is found by a linear scan. The first entry in
    // key order with that clsid makes the object through its factory.
    for (auto& [key, entry] : Classes())
        if (entry.clsid == clsid) return entry.factory(iid, out);
    return REGDB_E_CLASSNOTREG;
}

ComError::ComError(HResult code, std::wstring description)
    : code_(code), description_(std::move(description)) {
    // Gives text such as "Com error 0x80004005: description", or no colon part when the
    // description is empty.
    text_ = "Com error 0x" + HexCode(code);
    if (!description_.empty()) text_ += ": " + ToUtf8(description_);
}

void IssueError(HResult code) {
    ComPtr<IErrorInfo> info;
    BString description;
    // Takes this thread's pending error, if any, as the description. GetErrorInfo removes it from
    // the thread, and ComError is always thrown.
    if (GetErrorInfo(0, info.put()) == S_OK && info) info->GetDescription(&description);
    throw ComError(code, description.wstr());
}

}  // namespace zcom

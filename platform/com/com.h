// A small COM-like object layer: result codes, GUIDs, reference-counted interfaces,
// class registration by program id, per-thread error information, owned wide strings,
// the smart pointer `ComPtr` and its error type `ComError`. Used by the in-process
// modelling tool (platform/zugtool) and by the tool backend (pym/qel).
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace zcom {

// Result codes: negative values are failures, 0 and positive values successes.
using HResult = std::int32_t;
constexpr HResult Code(std::uint32_t bits) { return static_cast<HResult>(bits); }

inline constexpr HResult S_OK = 0;
inline constexpr HResult S_FALSE = 1;
inline constexpr HResult E_NOTIMPL = Code(0x80004001u);
inline constexpr HResult E_NOINTERFACE = Code(0x80004002u);
inline constexpr HResult E_POINTER = Code(0x80004003u);
inline constexpr HResult E_FAIL = Code(0x80004005u);
inline constexpr HResult E_UNEXPECTED = Code(0x8000FFFFu);
inline constexpr HResult E_OUTOFMEMORY = Code(0x8007000Eu);
inline constexpr HResult E_INVALIDARG = Code(0x80070057u);
inline constexpr HResult CLASS_E_NOAGGREGATION = Code(0x80040110u);
inline constexpr HResult REGDB_E_CLASSNOTREG = Code(0x80040154u);
inline constexpr HResult CO_E_NOTINITIALIZED = Code(0x800401F0u);
inline constexpr HResult CO_E_CLASSSTRING = Code(0x800401F3u);

constexpr bool Succeeded(HResult hr) { return hr >= 0; }
constexpr bool Failed(HResult hr) { return hr < 0; }

// The code's bits as unsigned lower-case hexadecimal, no prefix, no leading zeros.
std::string HexCode(HResult hr);

// Boolean of the tool interfaces: true is -1, false 0.
using VBool = std::int16_t;
inline constexpr VBool VTrue = -1;
inline constexpr VBool VFalse = 0;

struct Guid {
    std::uint32_t d1;
    std::uint16_t d2, d3;
    std::uint8_t d4[8];
    friend bool operator==(const Guid& a, const Guid& b) = default;
};
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in upper-case hexadecimal.
std::string GuidToString(const Guid& g);

// Wide strings cross the interfaces; the rest of the system speaks UTF-8.
std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);  // invalid sequences become U+FFFD

// An owned wide string, the out-parameter type of every text the interfaces return.
class BString {
public:
    BString() = default;
    BString(const wchar_t* text) : s_(text ? text : L"") {}
    BString(std::wstring text) : s_(std::move(text)) {}
    static BString FromUtf8(std::string_view text) { return BString(zcom::FromUtf8(text)); }
    const wchar_t* c_str() const { return s_.c_str(); }
    operator const wchar_t*() const { return s_.c_str(); }
    const std::wstring& wstr() const { return s_; }
    std::string utf8() const { return ToUtf8(s_); }
    bool empty() const { return s_.empty(); }
    std::size_t length() const { return s_.size(); }

private:
    std::wstring s_;
};

// Root of every interface. Objects free themselves when Release drops the last reference.
struct IUnknown {
    static constexpr Guid iid{0x5a430000, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
    virtual HResult QueryInterface(const Guid& iid, void** out) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IErrorInfo : IUnknown {
    static constexpr Guid iid{0x5a430000, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
    virtual HResult GetDescription(BString* description) = 0;
};

// Asked by callers before they trust the thread's error information for a call.
struct ISupportErrorInfo : IUnknown {
    static constexpr Guid iid{0x5a430000, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x03}};
    virtual HResult InterfaceSupportsErrorInfo(const Guid& iid) = 0;  // S_OK or S_FALSE
};

// Per-thread error information. SetErrorInfo replaces it (null clears it); GetErrorInfo
// hands it over and clears it, answering S_FALSE and null when there is none.
HResult CreateErrorInfo(const wchar_t* description, IErrorInfo** out);
HResult SetErrorInfo(std::uint32_t reserved, IErrorInfo* info);
HResult GetErrorInfo(std::uint32_t reserved, IErrorInfo** out);
// Shorthand of the two above for implementers of interfaces.
void SetErrorDescription(std::string_view utf8Description);

// Initialisation of the calling thread: S_OK on the first call, S_FALSE afterwards.
inline constexpr std::uint32_t COINIT_APARTMENTTHREADED = 0x2;
inline constexpr std::uint32_t COINIT_MULTITHREADED = 0x0;
HResult CoInitializeEx(void* reserved, std::uint32_t flags);
void CoUninitialize();

// Class registration and creation. Program ids compare without regard to ASCII case.
inline constexpr std::uint32_t CLSCTX_INPROC_SERVER = 0x1;
inline constexpr std::uint32_t CLSCTX_ALL = 0x17;
using ClassFactory = HResult (*)(const Guid& iid, void** out);
// Returns the factory the program id had before (null when new); a null factory revokes.
ClassFactory RegisterClass(const wchar_t* progId, const Guid& clsid, ClassFactory factory);
HResult CLSIDFromProgID(const wchar_t* progId, Guid* clsid);
HResult CLSIDFromString(const wchar_t* text, Guid* clsid);  // "{...}" form
HResult CoCreateInstance(const Guid& clsid, IUnknown* outer, std::uint32_t context, const Guid& iid,
                         void** out);

// The error a smart pointer throws: a failed call's code and the thread's description.
// Deliberately not derived from the modelling library's exception.
class ComError : public std::exception {
public:
    explicit ComError(HResult code, std::wstring description = {});
    HResult Error() const { return code_; }
    const std::wstring& Description() const { return description_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    HResult code_;
    std::wstring description_;
    std::string text_;
};
// Throws ComError with the code and the thread's error description, if any.
[[noreturn]] void IssueError(HResult code);

// Owning interface pointer. Dereferencing a null one throws ComError(E_POINTER).
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference on p.
    explicit ComPtr(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& o) : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    // Converting construction queries the interface; null when it is not supported.
    template <class U>
    ComPtr(const ComPtr<U>& o) {
        if (o.get()) o.get()->QueryInterface(T::iid, reinterpret_cast<void**>(&p_));
    }
    ~ComPtr() { reset(); }
    ComPtr& operator=(ComPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }

    static ComPtr Adopt(T* p) {  // takes over the reference p carries
        ComPtr r;
        r.p_ = p;
        return r;
    }
    HResult CreateInstance(const wchar_t* progIdOrClsid, IUnknown* outer = nullptr,
                           std::uint32_t context = CLSCTX_ALL) {
        reset();
        Guid clsid{};
        HResult hr = (progIdOrClsid && progIdOrClsid[0] == L'{') ? CLSIDFromString(progIdOrClsid, &clsid)
                                                                 : CLSIDFromProgID(progIdOrClsid, &clsid);
        if (Failed(hr)) return hr;
        return CoCreateInstance(clsid, outer, context, T::iid, reinterpret_cast<void**>(&p_));
    }
    template <class U>
    ComPtr<U> As() const {
        ComPtr<U> r;
        if (p_) p_->QueryInterface(U::iid, reinterpret_cast<void**>(r.put()));
        return r;
    }
    T* operator->() const {
        if (!p_) throw ComError(E_POINTER);
        return p_;
    }
    T* get() const { return p_; }
    T** put() {  // releases the current pointer; for out-parameters
        reset();
        return &p_;
    }
    T* detach() { return std::exchange(p_, nullptr); }
    void reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// Reference counting for implementations: count starts at 1 for the creator.
class RefCounted {
protected:
    std::uint32_t addRefImpl() { return ++refs_; }
    template <class Self>
    std::uint32_t releaseImpl(Self* self) {
        std::uint32_t n = --refs_;
        if (n == 0) delete self;
        return n;
    }

private:
    std::uint32_t refs_ = 1;
};

}  // namespace zcom

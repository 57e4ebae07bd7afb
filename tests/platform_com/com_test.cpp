// The COM-like layer on its own: codes, GUIDs, strings, initialisation, class lookup,
// error information and the smart pointer.
#include <gtest/gtest.h>

#include <thread>

#include "platform/com/com.h"

using namespace zcom;

namespace {

// The iids of ICounter and IOther differ only in the last byte, which lets QueryInterface tell
// them apart.
struct ICounter : IUnknown {
    static constexpr Guid iid{0x11112222, 0x3333, 0x4444, {1, 2, 3, 4, 5, 6, 7, 8}};
    virtual HResult Next(std::int32_t* value) = 0;
};
struct IOther : IUnknown {
    static constexpr Guid iid{0x11112222, 0x3333, 0x4444, {1, 2, 3, 4, 5, 6, 7, 9}};
};

// Counts Counter objects that are alive. The tests read it to check that reference counting frees
// each object.
int liveCounters = 0;

// Implements two interfaces. The private RefCounted base supplies addRefImpl and releaseImpl,
// which AddRef and Release pass on to.
class Counter final : public ICounter, public ISupportErrorInfo, RefCounted {
public:
    Counter() { ++liveCounters; }
    ~Counter() { --liveCounters; }
    // *out is cleared first so that a failed query leaves it null. IUnknown is answered with the
    // ICounter base, so both iids give the same pointer. A successful query adds the reference
    // that the caller then owns.
    HResult QueryInterface(const Guid& iid, void** out) override {
        *out = nullptr;
        if (iid == IUnknown::iid || iid == ICounter::iid) *out = static_cast<ICounter*>(this);
        else if (iid == ISupportErrorInfo::iid) *out = static_cast<ISupportErrorInfo*>(this);
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return addRefImpl(); }
    std::uint32_t Release() override { return releaseImpl(this); }
    // Only ICounter reports support for error information. Any other iid gets S_FALSE.
    HResult InterfaceSupportsErrorInfo(const Guid& iid) override { return iid == ICounter::iid ? S_OK : S_FALSE; }
    // Calls yield 1, then 2. The third and every later call fails with E_FAIL and sets a
    // description, because n_ stays at 2.
    HResult Next(std::int32_t* value) override {
        if (n_ == 2) {
            SetErrorDescription("counter exhausted");
            return E_FAIL;
        }
        *value = ++n_;
        return S_OK;
    }

private:
    std::int32_t n_ = 0;
};

// The factory registered for the class. Release balances the reference that the new object starts
// with, so the object lives exactly as long as the interface handed out; liveCounters returning to
// 0 bears this out.
HResult NewCounter(const Guid& iid, void** out) {
    auto* c = new Counter;
    HResult hr = static_cast<ICounter*>(c)->QueryInterface(iid, out);
    c->Release();
    return hr;
}

constexpr Guid counterClass{0xAABBCCDD, 0x0102, 0x0304, {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x06, 0x17}};

class ComLayer : public ::testing::Test {
protected:
    // Each test initialises COM on its thread and registers the factory under a program id.
    // TearDown registers nullptr for the same id.
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        RegisterClass(L"Test.Counter", counterClass, &NewCounter);
    }
    void TearDown() override { RegisterClass(L"Test.Counter", counterClass, nullptr); }
};

}  // namespace

// Codes print as unsigned 32-bit values in lower case with no padding. For example, -1 gives
// "ffffffff" and 0x2000F gives "2000f".
TEST(ComCodes, PrintAsUnsignedLowerCaseHex) {
    struct Case {
        HResult code;
        const char* text;
    } cases[] = {{-1, "ffffffff"}, {1, "1"}, {0, "0"}, {E_POINTER, "80004003"}, {0x2000F, "2000f"}};
    for (auto& c : cases) EXPECT_EQ(HexCode(c.code), c.text);
    EXPECT_TRUE(Failed(E_FAIL));
    // S_FALSE is a success code, although it is not S_OK.
    EXPECT_TRUE(Succeeded(S_FALSE));
}

// Initialisation is tracked per thread. A thread's first call gets S_OK and a repeat gets S_FALSE.
// A thread that never initialises gets CO_E_NOTINITIALIZED from CoCreateInstance.
TEST(ComInit, FirstCallOkLaterCallsFalsePerThread) {
    std::thread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    }).join();
    std::thread([] {
        Guid g{};
        ComPtr<ICounter> c;
        EXPECT_EQ(CoCreateInstance(g, nullptr, CLSCTX_ALL, ICounter::iid, reinterpret_cast<void**>(c.put())),
                  CO_E_NOTINITIALIZED);
    }).join();
}

TEST(ComStrings, Utf8RoundTripAndInvalidBytes) {
    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80";
    EXPECT_EQ(ToUtf8(FromUtf8(text)), text);
    EXPECT_EQ(FromUtf8(text).size(), 9u);
    // Invalid input is replaced, not rejected. Each stray byte, each byte of a cut-off sequence,
    // and each byte of an overlong form becomes one U+FFFD.
    EXPECT_EQ(FromUtf8("a\xFF" "b"), std::wstring(L"a\uFFFDb"));
    EXPECT_EQ(FromUtf8("\xE2\x82"), std::wstring(L"\uFFFD\uFFFD"));
    EXPECT_EQ(FromUtf8("\xC0\xAF"), std::wstring(L"\uFFFD\uFFFD"));  // overlong
    EXPECT_EQ(BString::FromUtf8("x\xC3\xA9").utf8(), "x\xC3\xA9");
}

TEST(ComGuids, TextRoundTrip) {
    std::string text = GuidToString(counterClass);
    // GuidToString writes upper-case hex inside braces with the usual dash grouping.
    EXPECT_EQ(text, "{AABBCCDD-0102-0304-A0B1-C2D3E4F50617}");
    Guid back{};
    ASSERT_EQ(CLSIDFromString(FromUtf8(text).c_str(), &back), S_OK);
    EXPECT_EQ(back, counterClass);
    // An empty string, a field one digit short, a non-hex digit, or missing braces with trailing
    // text all give CO_E_CLASSSTRING.
    for (const wchar_t* bad : {L"", L"{AABBCCDD-0102-0304-A0B1-C2D3E4F5061}", L"{AABBCCDD-0102-0304-A0B1-C2D3E4F5061G}",
                               L"AABBCCDD-0102-0304-A0B1-C2D3E4F50617xx"})
        EXPECT_EQ(CLSIDFromString(bad, &back), CO_E_CLASSSTRING) << ToUtf8(bad);
}

TEST_F(ComLayer, ProgramIdsIgnoreCaseAndCreateObjects) {
    // Program ids match regardless of case. Each iteration makes a new counter, so its first Next
    // always gives 1.
    for (const wchar_t* id : {L"Test.Counter", L"TEST.COUNTER", L"test.counter"}) {
        ComPtr<ICounter> c;
        ASSERT_EQ(c.CreateInstance(id), S_OK);
        std::int32_t v = 0;
        EXPECT_EQ(c->Next(&v), S_OK);
        EXPECT_EQ(v, 1);
    }
    ComPtr<ICounter> byClsid;
    // CreateInstance also accepts the class id in its braced text form.
    EXPECT_EQ(byClsid.CreateInstance(FromUtf8(GuidToString(counterClass)).c_str()), S_OK);
    ComPtr<ICounter> none;
    EXPECT_EQ(none.CreateInstance(L"Test.Nothing"), CO_E_CLASSSTRING);
    // The loop's counters were freed at the end of each iteration, and the failed lookup made
    // none, so only byClsid is still alive.
    EXPECT_EQ(liveCounters, 1);
}

TEST_F(ComLayer, SmartPointerCountsAndQueries) {
    {
        ComPtr<ICounter> a;
        ASSERT_EQ(a.CreateInstance(L"Test.Counter"), S_OK);
        // A copy shares the object; liveCounters stays at 1 until all three pointers go.
        ComPtr<ICounter> b = a;
        ComPtr<IUnknown> unk = a;  // converting: QueryInterface
        EXPECT_TRUE(unk);
        // Converting to an unsupported interface leaves an empty pointer instead of failing.
        // As<IOther>() behaves the same.
        ComPtr<IOther> other = a;
        EXPECT_FALSE(other);
        EXPECT_FALSE(a.As<IOther>());
        EXPECT_EQ(liveCounters, 1);
    }
    EXPECT_EQ(liveCounters, 0);
    ComPtr<ICounter> empty;
    // operator-> on an empty ComPtr throws ComError with E_POINTER rather than dereferencing null.
    try {
        std::int32_t v;
        empty->Next(&v);
        FAIL() << "no error";
    } catch (const ComError& e) {
        EXPECT_EQ(e.Error(), E_POINTER);
    }
}

TEST_F(ComLayer, ErrorInformationIsPerThreadAndHandedOverOnce) {
    ComPtr<ICounter> c;
    ASSERT_EQ(c.CreateInstance(L"Test.Counter"), S_OK);
    std::int32_t v;
    c->Next(&v);
    c->Next(&v);
    // The third Next fails and leaves "counter exhausted" as this thread's error information.
    EXPECT_EQ(c->Next(&v), E_FAIL);
    // Another thread sees no error information: GetErrorInfo gives S_FALSE and a null pointer.
    std::thread([] {
        ComPtr<IErrorInfo> none;
        EXPECT_EQ(GetErrorInfo(0, none.put()), S_FALSE);
        EXPECT_FALSE(none);
    }).join();
    try {
        IssueError(E_FAIL);
    } catch (const ComError& e) {
        EXPECT_EQ(e.Error(), E_FAIL);
        EXPECT_EQ(e.Description(), L"counter exhausted");
        // what() is "Com error 0x", the code in hex, ": " and the description.
        EXPECT_STREQ(e.what(), "Com error 0x80004005: counter exhausted");
    }
    ComPtr<IErrorInfo> gone;
    // IssueError took the stored information, so a second GetErrorInfo finds none.
    EXPECT_EQ(GetErrorInfo(0, gone.put()), S_FALSE);
    auto support = c.As<ISupportErrorInfo>();
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(ICounter::iid), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IOther::iid), S_FALSE);
}

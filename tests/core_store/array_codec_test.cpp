// Array-attribute text encodings, the default array bodies of ObjectImpl, default-list
// parsing and the locale-free number formats.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <limits>
#include <map>

#include "pym/core/array_attributes.h"
#include "pym/core/number_format.h"
#include "pym/core/object.h"
#include "tests/support/message_of.h"
#include "tests/support/stub_object.h"

namespace {

using Strings = std::vector<std::string>;

// Keeps only string values: the backends that use the default array bodies look like this.
class TextObject : public StubObject {
public:
    // Maps attribute id to stored text; the default array bodies read and write through
    // getStringAttr and setStringAttr, so this map shows their encoded form.
    std::map<std::int32_t, std::string> text;
    // Throws so that any default array body that asked for the object's type would fail the test.
    const Object& type() override { throw pym_exception("no type"); }
    std::int32_t uniqueId() const override { return 1; }
    std::string getStringAttr(const Object& a) override { return text[a.uniqueId()]; }
    void setStringAttr(const Object& a, const std::string& v, bool direct) override {
        text[a.uniqueId()] = v;
        // Keeps the direct flag of the last write, to check the array setters pass it through
        // unchanged.
        lastDirect = direct;
    }
    bool hasRealArchetype() override { return true; }
    bool lastDirect = false;
};

// Each item ends in ';', with ';' and '\' inside items escaped by '\'; e.g. {"a;b", "c\d"} gives
// "a\;b;c\\d;". An empty list is "" while one empty item is ";", so the two stay apart.
TEST(StringArrayCodec, EncodesAndDecodes) {
    struct Case {
        Strings items;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{"a", "b"}, "a;b;"},
        {{"a;b", "c\\d"}, "a\\;b;c\\\\d;"},
        {{""}, ";"},
        {{"", ""}, ";;"},
        {{"x\\"}, "x\\\\;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PymArrays::EncodeStringArray(c.items), c.text);
        EXPECT_EQ(PymArrays::DecodeStringArray(c.text), c.items) << c.text;
    }
}

// A last item without its ';' still counts, and a lone trailing '\' is dropped, so "\" gives no
// items.
TEST(StringArrayCodec, ReadsLenientForms) {
    struct Case {
        std::string text;
        Strings items;
    } cases[] = {
        {"a;b", {"a", "b"}},   // no final ';'
        {"a\\", {"a"}},        // a trailing lone '\' is dropped
        {"\\", {}},
        {"x;\\", {"x"}},
        {"\\;", {";"}},
    };
    for (const Case& c : cases) EXPECT_EQ(PymArrays::DecodeStringArray(c.text), c.items) << c.text;
}

// Any other escaped character fails, and the message quotes the whole input.
TEST(StringArrayCodec, RefusesUnknownEscape) {
    EXPECT_EQ(messageOf([] { PymArrays::DecodeStringArray("a\\x"); }), "Unknown escape sequence in: a\\x");
    EXPECT_EQ(messageOf([] { PymArrays::DecodeStringArray("ok;b\\n;"); }), "Unknown escape sequence in: ok;b\\n;");
}

// Each piece is read case-insensitively by its leading "true" or "false", so "truex" reads true;
// an empty piece or another word fails, and an unfinished last piece has its own message. Encoding
// joins with ';' and no final ';'.
TEST(BooleanArrayCodec, DecodesAndRefuses) {
    struct Case {
        std::string text;
        std::vector<bool> items;
        std::string error;
    } cases[] = {
        {"", {}, ""},
        {"true;false", {true, false}, ""},
        {"TRUE;False", {true, false}, ""},
        {"truex", {true}, ""},
        {"falsey;true;", {false, true}, ""},
        {"true;;false", {}, "Parsing of bool-array failed: true;;false"},
        {"yes;true", {}, "Parsing of bool-array failed: yes;true"},
        {"true;tru", {}, "Parsing of bool-array(last value) failed: true;tru"},
    };
    for (const Case& c : cases) {
        if (c.error.empty())
            EXPECT_EQ(PymArrays::DecodeBooleanArray(c.text), c.items) << c.text;
        else
            EXPECT_EQ(messageOf([&] { PymArrays::DecodeBooleanArray(c.text); }), c.error);
    }
    EXPECT_EQ(PymArrays::EncodeBooleanArray({true, false, true}), "true;false;true");
}

// Pieces that do not begin with a number read 0, leading spaces and trailing junk are skipped, and
// values past the 64-bit range clamp to its max or min.
TEST(IntegerArrayCodec, RoundTripsEveryValue) {
    const std::int64_t mx = std::numeric_limits<std::int64_t>::max();
    const std::int64_t mn = std::numeric_limits<std::int64_t>::min();
    std::vector<std::vector<std::int64_t>> lists = {{}, {0}, {12, -5}, {mx}, {mx, mn, mx}, {mn}};
    for (const auto& l : lists) EXPECT_EQ(PymArrays::DecodeIntegerArray(PymArrays::EncodeIntegerArray(l)), l);
    EXPECT_EQ(PymArrays::EncodeIntegerArray({12, -5}), "12;-5");
    EXPECT_EQ(PymArrays::DecodeIntegerArray("1;x;3;"), (std::vector<std::int64_t>{1, 0, 3}));
    EXPECT_EQ(PymArrays::DecodeIntegerArray(" 7abc;-;+4"), (std::vector<std::int64_t>{7, 0, 4}));
    EXPECT_EQ(PymArrays::DecodeIntegerArray("99999999999999999999;-99999999999999999999"),
              (std::vector<std::int64_t>{mx, mn}));
}

// The round trip must give back every value exactly and with its sign, from denorm_min up to max
// and infinity; NaN only has to stay NaN, since it never equals itself.
TEST(RealArrayCodec, WritesFifteenDigitsAndRoundTrips) {
    EXPECT_EQ(PymArrays::EncodeRealArray({1.5, 2.0}), "1.500000000000000;2.000000000000000");
    EXPECT_EQ(PymArrays::DecodeRealArray("1.5;2.5;"), (std::vector<double>{1.5, 2.5}));
    std::vector<double> values = {0.0, -0.0, 1e-20, 0.1, 1.0 / 3.0, 123456789.123456789, -2.5e300,
                                  std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::infinity()};
    std::vector<double> back = PymArrays::DecodeRealArray(PymArrays::EncodeRealArray(values));
    ASSERT_EQ(back.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(back[i], values[i]) << i;
        EXPECT_EQ(std::signbit(back[i]), std::signbit(values[i])) << i;
    }
    EXPECT_TRUE(std::isnan(PymArrays::DecodeRealArray(PymArrays::EncodeRealArray({NAN}))[0]));
}

// Unlike integers, a real piece with no number, an empty one between ';' included, fails instead
// of reading 0.
TEST(RealArrayCodec, RefusesPiecesWithoutANumber) {
    for (const char* text : {"1.5;;2.5", "abc", "1.0;x", ";"})
        EXPECT_EQ(messageOf([&] { PymArrays::DecodeRealArray(text); }), "Attr is of non-float format") << text;
}

// Formatting and parsing must use '.' whatever LC_NUMERIC says; the old name is copied before
// switching, since setlocale may overwrite the string it returned.
TEST(NumberFormat, IgnoresTheProcessLocale) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = old ? old : "C";
    // A locale with a decimal comma, when the system has one; the test means the most then.
    bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    EXPECT_EQ(PymNumbers::FormatReal(1.5), "1.500000000000000");
    EXPECT_EQ(PymNumbers::ParseReal("2.25"), 2.25);
    // Restores the saved locale for later tests; if the switch failed, the checks above ran under
    // the current locale.
    std::setlocale(LC_NUMERIC, saved.c_str());
    (void)switched;
}

// ParseInteger takes leading spaces, a sign and digits, stops at the first other character and
// gives 0 when no digit starts the text; ParseInteger32 does the same but clamps to 32 bits, e.g.
// 4294967296 gives 2147483647.
TEST(NumberFormat, ParsesLikeTheRuntime) {
    struct Case {
        const char* text;
        std::int64_t value;
        std::int64_t value32;
    } cases[] = {
        {"", 0, 0},
        {"  -7", -7, -7},
        {"+12x", 12, 12},
        {"x12", 0, 0},
        {"4294967296", 4294967296LL, 2147483647},
        {"-3000000000", -3000000000LL, -2147483648LL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PymNumbers::ParseInteger(c.text), c.value) << c.text;
        EXPECT_EQ(PymNumbers::ParseInteger32(c.text), c.value32) << c.text;
    }
    // ParseReal likewise takes the longest number at the start, so " 2.5e1x" gives 25 and "none"
    // gives 0.
    EXPECT_EQ(PymNumbers::ParseReal(" 2.5e1x"), 25.0);
    EXPECT_EQ(PymNumbers::ParseReal("none"), 0.0);
}

// Every array type is stored as text under the attribute's one id, so each set replaces the
// previous array; an empty array stores "" and reads back empty for all four types.
TEST(DefaultArrayBodies, KeepArraysInTheStringValue) {
    TextObject o;
    Object attr;  // the key only matters as an id here
    o.setStringAttrArr(attr, {"a;b", "c"}, true);
    EXPECT_EQ(o.text[0], "a\\;b;c;");
    EXPECT_TRUE(o.lastDirect);
    EXPECT_EQ(o.getStringAttrArr(attr), (Strings{"a;b", "c"}));
    o.setIntegerAttrArr(attr, {1, -2}, false);
    EXPECT_EQ(o.text[0], "1;-2");
    EXPECT_FALSE(o.lastDirect);
    EXPECT_EQ(o.getIntegerAttrArr(attr), (std::vector<std::int64_t>{1, -2}));
    o.setBooleanAttrArr(attr, {false, true}, true);
    EXPECT_EQ(o.getBooleanAttrArr(attr), (std::vector<bool>{false, true}));
    o.setRealAttrArr(attr, {0.5}, true);
    EXPECT_EQ(o.text[0], "0.500000000000000");
    EXPECT_EQ(o.getRealAttrArr(attr), (std::vector<double>{0.5}));
    o.setRealAttrArr(attr, {}, true);
    EXPECT_EQ(o.text[0], "");
    EXPECT_TRUE(o.getRealAttrArr(attr).empty());
    EXPECT_TRUE(o.getBooleanAttrArr(attr).empty());
    EXPECT_TRUE(o.getStringAttrArr(attr).empty());
    EXPECT_TRUE(o.getIntegerAttrArr(attr).empty());
}

TEST(DefaultLists, ParseAndNormalise) {
    EXPECT_EQ(ParseIntegerArray({"3", " -1x", "", "9223372036854775807"}),
              (std::vector<std::int64_t>{3, -1, 0, std::numeric_limits<std::int64_t>::max()}));
    EXPECT_EQ(ParseRealArray({"2.5", "x", "1e3"}), (std::vector<double>{2.5, 0.0, 1000.0}));
    // Only the exact text "true" reads true, so "TRUE" and "1" give false.
    EXPECT_EQ(ParseBooleanArray({"true", "TRUE", "false", "1"}), (std::vector<bool>{true, false, false, false}));
    // Normalising sorts and drops duplicates; strings sort bytewise, so "B" comes before "a".
    EXPECT_EQ(NormalizeStringArray({"b", "a", "b", "B"}), (Strings{"B", "a", "b"}));
    EXPECT_EQ(NormalizeIntegerArray({3, 1, 3, -4}), (std::vector<std::int64_t>{-4, 1, 3}));
    EXPECT_EQ(NormalizeRealArray({2.5, 0.5, 2.5}), (std::vector<double>{0.5, 2.5}));
    // false sorts before true.
    EXPECT_EQ(NormalizeBooleanArray({true, false, true}), (std::vector<bool>{false, true}));
    EXPECT_TRUE(NormalizeBooleanArray({}).empty());
}

}  // namespace

#include "pym/core/uml.h"

namespace {

// This program links pym_core alone: there is nothing to build meta objects with.
TEST(UmlWithoutBackend, InitializeSaysWhatIsMissingEveryTime) {
    // Without the backend each Initialize call throws the same message rather than just the first,
    // and the meta objects stay null.
    EXPECT_FALSE(Uml::HasMetaObjectBackend());
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(messageOf([] { Uml::Initialize(); }),
                  "Uml meta objects need the in-memory backend (pym_mem) linked into the program");
    EXPECT_TRUE(Uml::umlDiagram.isNull());
    EXPECT_TRUE(Uml::Class::metaClass.isNull());
}

}  // namespace

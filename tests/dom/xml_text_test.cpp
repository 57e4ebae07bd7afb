// Text forms of the XML backend: id texts, numbers in attribute values, and what XML can
// hold. The same bytes in every locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "pym/dom/xml_text.h"

using namespace PymDom;

// The first two characters are skipped and the rest is read as hex up to the first non-hex
// character: "id12zz" gives 0x12, and "  5" shows the skipped pair need not be "id". Nine digits
// in "id123456789" go past 32 bits and saturate at 0xffffffff.
TEST(DomText, IdsAreReadAfterAnyTwoCharacters) {
    struct Case {
        const char* text;
        std::uint32_t id;
    } cases[] = {
        {"id2", 2},      {"id1f", 0x1f},  {"xyFF", 0xff},       {"id", 0},          {"i", 0},
        {"", 0},         {"id0", 0},      {"id12zz", 0x12},     {"idzz", 0},        {"  5", 5},
        {"id7fffffff", 0x7fffffff},       {"idffffffff", 0xffffffff}, {"id123456789", 0xffffffff},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseId(std::string_view(c.text)), c.id) << c.text;
        // The same cases go through the XMLCh overload so that both readings agree.
        EXPECT_EQ(ParseId(FromUtf8(c.text).c_str()), c.id) << c.text;
    }
    EXPECT_EQ(ParseId(static_cast<const XMLCh*>(nullptr)), 0u);
    EXPECT_EQ(FormatId(2), "id2");
    EXPECT_EQ(FormatId(0xabc), "idabc");
}

// Six decimals are kept when they read back exactly. Otherwise a longer form is used: 1e-7 would
// print as 0.000000 and becomes "1e-07", and 1.0/3 would lose digits as 0.333333.
TEST(DomText, RealsKeepSixDecimalsUnlessThatLosesTheValue) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {2.5, "2.500000"}, {0.0, "0.000000"}, {-1.25, "-1.250000"}, {1e-7, "1e-07"},
        {0.1, "0.100000"},      {1.0 / 3, "0.3333333333333333"}, {123456.5, "123456.500000"}, {-0.0, "-0.000000"},
    };
    std::setlocale(LC_ALL, "de_DE.UTF-8");  // a decimal comma must change nothing
    for (const Case& c : cases) {
        EXPECT_EQ(FormatReal(c.value), c.text);
        auto back = ParseReal(FormatReal(c.value));
        ASSERT_TRUE(back.has_value());
        // Each text must read back to exactly the value it was made from.
        EXPECT_EQ(*back, c.value) << c.text;
    }
    std::setlocale(LC_ALL, "C");
}

// A leading number is read up to the first stray character, no digits gives 0, and integers too
// large saturate at the int64 maximum. ParseReal instead returns no value when there is no number.
TEST(DomText, NumbersAreReadLikeTheRuntimeReadsThem) {
    EXPECT_EQ(ParseInteger("12abc"), 12);
    EXPECT_EQ(ParseInteger("-5"), -5);
    EXPECT_EQ(ParseInteger("  +7"), 7);
    EXPECT_EQ(ParseInteger("abc"), 0);
    EXPECT_EQ(ParseInteger("99999999999999999999"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(ParseReal("2.5"), 2.5);
    EXPECT_EQ(ParseReal(" 1e-7x"), 1e-7);
    EXPECT_FALSE(ParseReal("abc").has_value());
    EXPECT_FALSE(ParseReal("").has_value());
    // The most negative int64 must be written in full.
    EXPECT_EQ(FormatInteger(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

TEST(DomText, Utf8IsCheckedAndKept) {
    EXPECT_EQ(ToUtf8(FromUtf8("a\xc3\xa9\xf0\x9f\x98\x80z")), "a\xc3\xa9\xf0\x9f\x98\x80z");
    // These are refused: a byte that is never valid, overlong forms, an encoded surrogate, a code
    // point above U+10FFFF and a cut-off sequence.
    for (const char* bad : {"\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc3"})
        EXPECT_FALSE(TryFromUtf8(bad).has_value()) << bad;
    // Tab, LF and CR are XML characters, while U+0001 and U+FFFF are not.
    EXPECT_TRUE(IsXmlText(FromUtf8("tab\tlf\ncr\r")));
    EXPECT_FALSE(IsXmlText(FromUtf8(std::string("a\x01", 2))));
    EXPECT_FALSE(IsXmlText(FromUtf8("\xef\xbf\xbf")));  // U+FFFF
}

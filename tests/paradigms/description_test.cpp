// Reader of paradigm description files: the record grammar, its error messages, and
// the two shipped descriptions.
#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "paradigms/description.h"

using paradigms::Description;

namespace {

// Reads a description from an in-memory string under the name "t.paradigm", so error messages
// carry that name.
Description parse(const std::string& text) {
    std::istringstream in(text);
    return paradigms::parseDescription(in, "t.paradigm");
}

// Returns the first runtime_error message from parsing, or "(no error)" when the text is accepted.
std::string errorOf(const std::string& text) {
    try {
        parse(text);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

const char* kHead = "paradigm P 2.0 diagram D root R\nclass R\n";

}  // namespace

TEST(ParadigmDescription, ReadsEveryRecordKind) {
    Description d = parse(
        "# comment\n"
        "\n"
        "paradigm P 2.0 diagram \"The D\" root R\n"
        "class R stereotype \"Folder x\"\n"
        "class A abstract base R\n"
        "class B base A,R\n"
        "   # indented comment\n"
        "attribute A label String 0 1 ordered nonpersistent registry default one \"two words\" \"q\\\"\\\\\"\n"
        "attribute B count Integer 1 -1\n"
        "composition - parent R R_parent child A - 0 -1\n"
        "association Link class B end A src 0 -1 nonnavigable end R dst 0 1 primary\n");
    EXPECT_EQ(d.name, "P");
    EXPECT_EQ(d.version, "2.0");
    EXPECT_EQ(d.diagram, "The D");
    EXPECT_EQ(d.root, "R");
    ASSERT_EQ(d.classes.size(), 3u);
    // hasStereotype keeps "no stereotype" apart from an empty one; class A, which has none, reads
    // false.
    EXPECT_TRUE(d.classes[0].hasStereotype);
    EXPECT_EQ(d.classes[0].stereotype, "Folder x");
    EXPECT_TRUE(d.classes[1].abstract);
    EXPECT_FALSE(d.classes[1].hasStereotype);
    // The comma-separated base list is kept in the order written.
    EXPECT_EQ(d.classes[2].bases, (std::vector<std::string>{"A", "R"}));
    ASSERT_EQ(d.attributes.size(), 2u);
    const auto& a = d.attributes[0];
    EXPECT_EQ(a.owner, "A");
    EXPECT_EQ(a.type, "String");
    EXPECT_EQ(a.min, 0);
    EXPECT_EQ(a.max, 1);
    EXPECT_TRUE(a.ordered && a.nonpersistent && a.registry);
    // Defaults are whitespace-separated tokens. Quotes are dropped and escapes resolved, so
    // "q\"\\" gives the three characters q, quote, backslash.
    EXPECT_EQ(a.defaults, (std::vector<std::string>{"one", "two words", "q\"\\"}));
    // An upper bound of -1 is stored as given.
    EXPECT_EQ(d.attributes[1].max, -1);
    EXPECT_TRUE(d.attributes[1].defaults.empty());
    ASSERT_EQ(d.compositions.size(), 1u);
    // A bare "-" in a name or role slot is read as an empty name.
    EXPECT_EQ(d.compositions[0].name, "");
    EXPECT_EQ(d.compositions[0].parentRole, "R_parent");
    EXPECT_EQ(d.compositions[0].childRole, "");
    ASSERT_EQ(d.associations.size(), 1u);
    const auto& as = d.associations[0];
    EXPECT_EQ(as.name, "Link");
    EXPECT_EQ(as.assocClass, "B");
    EXPECT_EQ(as.ends[0].target, "A");
    EXPECT_EQ(as.ends[0].role, "src");
    // The nonnavigable and primary flags apply only to the end record they follow: the first end
    // is not navigable and not primary, and the second end is the reverse.
    EXPECT_FALSE(as.ends[0].navigable);
    EXPECT_FALSE(as.ends[0].primary);
    EXPECT_EQ(as.ends[1].max, 1);
    EXPECT_TRUE(as.ends[1].navigable);
    EXPECT_TRUE(as.ends[1].primary);
}

TEST(ParadigmDescription, QuotedDashIsALiteralName) {
    // Quoted, "-" is an ordinary name. Unquoted, it still means empty, as the parent role shows.
    Description d = parse(std::string(kHead) + "composition \"-\" parent R - child R \"-\" 0 -1\n");
    EXPECT_EQ(d.compositions[0].name, "-");
    EXPECT_EQ(d.compositions[0].parentRole, "");
    EXPECT_EQ(d.compositions[0].childRole, "-");
}

TEST(ParadigmDescription, MalformedRecordsNameFileAndLine) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Each record error names the line of the offending record. The last two are found only after
    // the whole file is read, so their messages carry the file name without a line. A base class
    // may be declared after its user (see L1 and L2 below), so "unknown class Nope" is also a
    // whole-file finding, reported with the line that named it. 99999999999 is refused as out of
    // range, and "2 1" because the maximum is below the minimum.
    const Case cases[] = {
        {"class R\n", "t.paradigm:1: the paradigm record must come first"},
        {"paradigm P 1 diagram D\n", "t.paradigm:1: missing root"},
        {"paradigm P 1 diagram D root R extra\nclass R\n", "t.paradigm:1: unexpected \"extra\""},
        {std::string(kHead) + "paradigm Q 1 diagram D root R\n", "t.paradigm:3: second paradigm record"},
        {std::string(kHead) + "class R\n", "t.paradigm:3: class R defined twice"},
        {std::string(kHead) + "widget R\n", "t.paradigm:3: unknown record widget"},
        {std::string(kHead) + "class A bogus\n", "t.paradigm:3: unexpected \"bogus\" in class record"},
        {std::string(kHead) + "class A base R,\n", "t.paradigm:3: empty name in the base list"},
        {std::string(kHead) + "class A base Nope\n", "t.paradigm:3: unknown class Nope"},
        {std::string(kHead) + "attribute R x Text 1 1\n", "t.paradigm:3: unknown attribute type \"Text\""},
        {std::string(kHead) + "attribute R x String one 1\n", "t.paradigm:3: bad minimum \"one\""},
        {std::string(kHead) + "attribute R x String 1 99999999999\n", "t.paradigm:3: bad maximum \"99999999999\""},
        {std::string(kHead) + "attribute R x String 2 1\n", "t.paradigm:3: bad maximum"},
        {std::string(kHead) + "attribute R x String -1 1\n", "t.paradigm:3: negative minimum"},
        {std::string(kHead) + "attribute R x String 1\n", "t.paradigm:3: missing maximum"},
        {std::string(kHead) + "attribute R x String 1 1\nattribute R x Integer 1 1\n",
         "t.paradigm:4: attribute R.x defined twice"},
        {std::string(kHead) + "attribute Q x String 1 1\n", "t.paradigm:3: unknown class Q"},
        {std::string(kHead) + "attribute R \"x String 1 1\n", "t.paradigm:3: unterminated quoted token"},
        {std::string(kHead) + "attribute R \"x\\n\" String 1 1\n", "t.paradigm:3: bad escape in quoted token"},
        {std::string(kHead) + "attribute R \"x\"y String 1 1\n", "t.paradigm:3: text directly after a closing quote"},
        {std::string(kHead) + "attribute R x\"y String 1 1\n", "t.paradigm:3: quote inside an unquoted token"},
        {std::string(kHead) + "composition - parent R - kid R - 0 -1\n", "t.paradigm:3: expected \"child\", found \"kid\""},
        {std::string(kHead) + "composition - parent - - child R - 0 -1\n", "t.paradigm:3: empty parent class"},
        {std::string(kHead) + "composition - parent R - child R - 0 -1 x\n", "t.paradigm:3: unexpected \"x\""},
        {std::string(kHead) + "association - end R a 0 1\n", "t.paradigm:3: missing end"},
        {std::string(kHead) + "association - end R a 0 1 end R b 0 1 primary primary\n",
         "t.paradigm:3: repeated flag \"primary\""},
        {std::string(kHead) + "association - end R a 0 1 end R b 0 1 x\n",
         "t.paradigm:3: unexpected \"x\" after the second end"},
        {std::string(kHead) + "association - class Z end R a 0 1 end R b 0 1\n", "t.paradigm:3: unknown class Z"},
        {"paradigm P 1 diagram D root R\n", "t.paradigm: unknown root class R"},
        {"# nothing\n", "t.paradigm: no paradigm record"},
    };
    // On failure, the offending input text is printed beside the mismatch.
    for (const auto& c : cases) EXPECT_EQ(errorOf(c.text), c.error) << c.text;
}

TEST(ParadigmDescription, MissingFileIsReported) {
    try {
        paradigms::readDescription("/nonexistent/x.paradigm");
        // Reached only if readDescription returned without throwing.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "/nonexistent/x.paradigm: cannot open");
    }
}

TEST(ParadigmDescription, InheritanceQueries) {
    Description d = parse(std::string(kHead) +
                          "class A base R\nclass B base A\nclass C base R\nclass L1 base L2\nclass L2 base L1\n");
    // Pairs are (base, derived). The expected order lists both children of R before A's child B,
    // and puts the L1/L2 cycle, which no walk from R reaches, last. The cycle is accepted by the
    // parser.
    auto pairs = d.inheritancePairs();
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(pairs, (std::vector<P>{{"R", "A"}, {"R", "C"}, {"A", "B"}, {"L1", "L2"}, {"L2", "L1"}}));
    EXPECT_TRUE(d.isDerivedFrom("B", "R"));
    // A class counts as derived from itself.
    EXPECT_TRUE(d.isDerivedFrom("B", "B"));
    EXPECT_FALSE(d.isDerivedFrom("R", "B"));
    // L1's bases lead only to L2 and back to L1, so the walk stops without reaching R and answers
    // false.
    EXPECT_FALSE(d.isDerivedFrom("L1", "R"));  // a cycle ends the walk
    // An unknown name gives a null pointer, not an exception.
    EXPECT_EQ(d.findClass("Nope"), nullptr);
}

// The shipped descriptions hold the meta-models the Backplane registers: their sizes
// and the inheritance order the initialisers pass on.
TEST(ParadigmDescription, ShippedDescriptions) {
    using Pair = std::pair<std::string, std::string>;
    struct Shipped {
        const char* file;
        const char* name;
        const char* diagram;
        const char* root;
        std::size_t classes, attributes, associations, compositions, pairs;
        Pair first;
        // An index into inheritancePairs() chosen to check one entry from inside the list besides
        // the two ends.
        std::size_t middle;  // the index of `atMiddle`
        Pair atMiddle;
        Pair last;
    } shipped[] = {
        {ZARN_PARADIGM_DIR "/vantor.paradigm", "VANTOR", "VantorIface", "VantorSystem", 19, 16, 6, 9, 17,
         {"VantorBase", "Constraint"}, 9, {"Relation", "ElementRelation"}, {"Property", "ConstantProperty"}},
        {ZARN_PARADIGM_DIR "/glyn.paradigm", "GLYN", "GLYN", "RootFolder", 20, 15, 1, 10, 17,
         {"Port", "InputPort"}, 7, {"Base", "Container"}, {"ZugObject", "ConnBase"}},
    };
    for (const Shipped& c : shipped) {
        // Tags every failure inside the loop with the file being checked.
        SCOPED_TRACE(c.file);
        Description d = paradigms::readDescription(c.file);
        EXPECT_EQ(d.name, c.name);
        EXPECT_EQ(d.diagram, c.diagram);
        EXPECT_EQ(d.root, c.root);
        EXPECT_EQ(d.classes.size(), c.classes);
        EXPECT_EQ(d.attributes.size(), c.attributes);
        EXPECT_EQ(d.associations.size(), c.associations);
        EXPECT_EQ(d.compositions.size(), c.compositions);
        auto pairs = d.inheritancePairs();
        // ASSERT rather than EXPECT, because the three lookups below index the vector and need the
        // expected size.
        ASSERT_EQ(pairs.size(), c.pairs);
        EXPECT_EQ(pairs.front(), c.first);
        EXPECT_EQ(pairs[c.middle], c.atMiddle);
        EXPECT_EQ(pairs.back(), c.last);
    }
    Description g = paradigms::readDescription(ZARN_PARADIGM_DIR "/glyn.paradigm");
    // A check through more than one level of inheritance in a real description.
    EXPECT_TRUE(g.isDerivedFrom("Compound", "ZugObject"));
}

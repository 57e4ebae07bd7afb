// Attribute defaults: what setDefaultAttributes writes and skips, and what unset
// attributes read.
#include <utility>

#include "pym/core/attribute_defaults.h"
#include "pym/mem/static_object.h"
#include "tests/core_store/model_fixture.h"
#include "tests/support/uml_builders.h"

namespace {

// A class of its own with one attribute per rule, in a scratch diagram.
struct DefaultsParadigm {
    // One attribute per rule; bad and badNp each hold a "Float" attribute, persistent and
    // non-persistent, to reach the unknown-type error.
    Uml::Diagram diagram;
    Uml::Class cls, bad, badNp;
    Uml::Attribute s0, s1, b, i, i32, oi, r, sa, osa, ba, ra, np, npi, unknown, unknownNp;

    // Tp::Initialize runs before the scratch diagram is built, so Tp's meta objects exist when the
    // network opens with Tp::descriptor.
    DefaultsParadigm() {
        Tp::Initialize();
        diagram = Uml::CreateDiagram();
        Uml::InitDiagram(diagram, "Defaults");
        Uml::KeepMetaModel(diagram);
        cls = klass("Def");
        // Arguments run: type name, min and max count, default texts, then ordered and
        // nonpersistent flags.
        s0 = attr(cls, "s0", "String", 0, 1, {});
        s1 = attr(cls, "s1", "String", 1, 1, {});
        b = attr(cls, "b", "Boolean", 0, 1, {"TRUE"});
        i = attr(cls, "i", "Integer", 0, 1, {"-7"});
        i32 = attr(cls, "i32", "Integer", 0, 1, {"9999999999"});
        oi = attr(cls, "oi", "Integer", 0, -1, {"3", "1", "3"}, true);
        r = attr(cls, "r", "Real", 0, 1, {"2.5"});
        sa = attr(cls, "sa", "String", 0, -1, {"b", "a", "b"});
        osa = attr(cls, "osa", "String", 0, -1, {"b", "a", "b"}, true);
        ba = attr(cls, "ba", "Boolean", 0, 2, {"true", "x"});
        ra = attr(cls, "ra", "Real", 0, -1, {"2", "1", "2"}, true);
        np = attr(cls, "np", "String", 0, 1, {"z"}, false, true);
        npi = attr(cls, "npi", "Integer", 0, -1, {"5", "4"}, true, true);
        bad = klass("Bad");
        unknown = attr(bad, "f", "Float", 0, 1, {"1"});
        badNp = klass("BadNp");
        unknownNp = attr(badNp, "f", "Float", 0, 1, {"1"}, false, true);
    }
    Uml::Class klass(const char* name) { return umlbuild::MakeClass(diagram, name); }
    static Uml::Attribute attr(const Uml::Class& c, const char* name, const char* type, std::int64_t min,
                               std::int64_t max, std::vector<std::string> defaults, bool ordered = false,
                               bool nonpersistent = false) {
        return umlbuild::MakeAttribute(c, name, type, min, max, std::move(defaults), ordered, nonpersistent);
    }
};

DefaultsParadigm& paradigm() {
    // Built on first use and shared by every test here, so an attribute one test adds, like
    // digits, stays on the class for the tests after it.
    static DefaultsParadigm* p = new DefaultsParadigm;  // its meta objects live to the end anyway
    return *p;
}

class Defaults : public ::testing::Test {
protected:
    // Opens a fresh in-memory network whose root has rootClass; raw exposes the stored value maps,
    // so the tests see what was actually written.
    void open(const Object& rootClass) {
        dn = std::make_unique<StaticDataNetwork>(&Tp::descriptor);
        dn->CreateNew("defaults.mem", "Tp", rootClass, 2);
        root = dn->GetRootObject();
        raw = StaticObject::From(root.impl);
    }
    // Clears the root handle, then closes with CloseNoUpdate before destroying the network.
    void TearDown() override {
        root = Object();
        if (dn) dn->CloseNoUpdate();
        dn.reset();
    }
    template <class Map>
    static bool stored(const Map& m, const Object& a) {
        return m.count(a.uniqueId()) != 0;
    }
    std::unique_ptr<StaticDataNetwork> dn;
    Object root;
    StaticObject* raw = nullptr;
};

// Without all, only non-persistent defaults are applied, an ordered one sorted ({"5", "4"} gives
// {4, 5}), and no persistent map gains an entry.
TEST_F(Defaults, WithoutAllOnlyNonPersistentAttributesAreSet) {
    DefaultsParadigm& p = paradigm();
    open(p.cls);
    root.impl->setDefaultAttributes(false);
    EXPECT_EQ(root.impl->getNonPersistentStringAttr(p.np), "z");
    EXPECT_EQ(root.impl->getNonPersistentIntegerAttrArr(p.npi), (std::vector<std::int64_t>{4, 5}));
    EXPECT_TRUE(raw->StringValues().empty());
    EXPECT_TRUE(raw->IntegerValues().empty());
    EXPECT_TRUE(raw->BooleanValues().empty());
    EXPECT_TRUE(raw->StringArrayValues().empty());
}

// With all, each attribute with a default gets it, and a min-1 attribute without one gets the
// empty value; the cases show parsing: "TRUE" reads false, "9999999999" saturates to 2147483647
// when stored, ordered arrays are sorted and deduplicated, and "x" in a Boolean list reads false.
TEST_F(Defaults, WithAllEveryAttributeWithADefaultOrAMinimumIsSet) {
    DefaultsParadigm& p = paradigm();
    open(p.cls);
    root.impl->setDefaultAttributes(true);
    EXPECT_FALSE(stored(raw->StringValues(), p.s0));  // no default, min 0: left alone
    ASSERT_TRUE(stored(raw->StringValues(), p.s1));   // min 1: the empty text
    EXPECT_EQ(raw->StringValues().at(p.s1.uniqueId()), "");
    struct Case {
        const char* what;
        bool ok;
    } cases[] = {
        {"Boolean TRUE is not true", raw->BooleanValues().at(p.b.uniqueId()) == false},
        {"Integer -7", raw->IntegerValues().at(p.i.uniqueId()) == -7},
        {"Integer beyond 32 bits saturates", raw->IntegerValues().at(p.i32.uniqueId()) == 2147483647},
        {"ordered Integer array", raw->IntegerArrayValues().at(p.oi.uniqueId()) == std::vector<std::int64_t>{1, 3}},
        {"Real", raw->RealValues().at(p.r.uniqueId()) == 2.5},
        {"String array as given", raw->StringArrayValues().at(p.sa.uniqueId()) ==
                                      std::vector<std::string>{"b", "a", "b"}},
        {"ordered String array", raw->StringArrayValues().at(p.osa.uniqueId()) == std::vector<std::string>{"a", "b"}},
        {"Boolean array", raw->BooleanArrayValues().at(p.ba.uniqueId()) == std::vector<bool>{true, false}},
        {"ordered Real array", raw->RealArrayValues().at(p.ra.uniqueId()) == std::vector<double>{1, 2}},
    };
    for (const Case& c : cases) EXPECT_TRUE(c.ok) << c.what;
    EXPECT_EQ(root.impl->getNonPersistentStringAttr(p.np), "z");
    EXPECT_FALSE(stored(raw->StringValues(), p.np));  // non-persistent values never reach the object
}

// An unknown type fails only when the attribute is actually set: a persistent one with all, or a
// non-persistent one always.
TEST_F(Defaults, UnknownTypesAreRefusedWhereTheyMatter) {
    DefaultsParadigm& p = paradigm();
    open(p.bad);
    EXPECT_NO_THROW(root.impl->setDefaultAttributes(false));  // persistent: skipped without `all`
    EXPECT_EQ(messageOf([&] { root.impl->setDefaultAttributes(true); }), "Unknown attribute type: Float");
    // Closes the first network by hand before opening the second; the automatic TearDown later
    // finds dn empty and only clears root.
    TearDown();
    open(p.badNp);
    EXPECT_EQ(messageOf([&] { root.impl->setDefaultAttributes(false); }), "Unknown attribute type: Float");
}

// These read a default without storing it; IntegerDefault keeps all 64 bits where the stored value
// saturated, ordered Integer and Real arrays come sorted, osa's strings come as given, and an
// attribute with no default gives 0 or an empty list.
TEST_F(Defaults, UnsetAttributesReadTheirDefaults) {
    DefaultsParadigm& p = paradigm();
    open(p.cls);
    EXPECT_EQ(PymDefaults::StringDefault(p.np), "z");
    EXPECT_EQ(PymDefaults::StringDefault(p.s0), "");
    EXPECT_FALSE(PymDefaults::BooleanDefault(p.b));
    EXPECT_EQ(PymDefaults::IntegerDefault(p.i32), 9999999999LL);  // 64-bit here
    EXPECT_EQ(PymDefaults::RealDefault(p.r), 2.5);
    EXPECT_EQ(PymDefaults::RealDefault(p.s0), 0.0);
    EXPECT_EQ(PymDefaults::StringArrayDefault(p.sa), (std::vector<std::string>{"b", "a", "b"}));
    EXPECT_EQ(PymDefaults::StringArrayDefault(p.osa), (std::vector<std::string>{"b", "a", "b"}));
    // attr_defvalue itself has no default.
    EXPECT_TRUE(PymDefaults::StringArrayDefault(Uml::Attribute::attr_defvalue).empty());
    EXPECT_EQ(PymDefaults::IntegerArrayDefault(p.oi), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(PymDefaults::RealArrayDefault(p.ra), (std::vector<double>{1, 2}));
    EXPECT_EQ(PymDefaults::BooleanArrayDefault(p.ba), (std::vector<bool>{true, false}));
    EXPECT_TRUE(PymDefaults::BooleanArrayDefault(p.s0).empty());

    // Through the in-memory getters, and never stored: a changed default shows at once.
    EXPECT_EQ(root.impl->getIntegerAttr(p.i), -7);
    // "12abc" reads as 12 from its leading digits; changing defvalue to "13" shows at once, since
    // the getter reads the default on each call and never stores it.
    Uml::Attribute digits = DefaultsParadigm::attr(p.cls, "digits", "Integer", 0, 1, {"12abc"});
    EXPECT_EQ(root.impl->getIntegerAttr(digits), 12);
    digits.defvalue() = std::vector<std::string>{"13"};
    EXPECT_EQ(root.impl->getIntegerAttr(digits), 13);
    EXPECT_FALSE(stored(raw->IntegerValues(), digits));
    EXPECT_TRUE(Uml::Attribute::attr_name.impl->getStringAttrArr(Uml::Attribute::attr_defvalue).empty());
}

}  // namespace

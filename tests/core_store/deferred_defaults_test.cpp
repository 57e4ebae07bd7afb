// Non-persistent defaults that a network keeps back until they are read: every first
// touch must leave exactly what writing them at creation would have left.
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <utility>

#include "pym/mem/static_object.h"
#include "tests/core_store/model_fixture.h"
#include "tests/support/uml_builders.h"

namespace {

// Every field of every value, reals to the bit, so that two stores compare as text.
std::string dump(const NonPersistentValueMap& values) {
    // Reals go through %a, hexadecimal with every mantissa bit, so -0 and 0 print differently
    // while two NaNs print alike and compare equal as text, which == on doubles would not give.
    std::ostringstream out;
    auto real = [&](double d) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%a", d);
        out << buf << ' ';
    };
    // Entries come out in the map's own iteration order, so two dumps match only when their keys
    // also come out in the same order.
    for (const auto& [key, v] : values) {
        out << key << ": '" << v.stringValue << "' " << v.integerValue << ' ';
        real(v.realValue);
        out << v.boolValue << " [";
        for (const auto& s : v.stringArray) out << '\'' << s << "' ";
        out << "] [";
        for (auto i : v.integerArray) out << i << ' ';
        out << "] [";
        for (double d : v.realArray) real(d);
        out << "] [";
        for (bool b : v.boolArray) out << b << ' ';
        out << "]\n";
    }
    return out.str();
}

// Only the string field is set and every other field keeps its default, as a stored string default
// would leave it.
NonPersistentValue text(const std::string& s) {
    NonPersistentValue v;
    v.stringValue = s;
    return v;
}

// Classes of their own, in a scratch diagram, for the rules the test paradigm lacks.
struct DeferredParadigm {
    // One scratch diagram holds all three classes; it is built once and shared by every test
    // through paradigm().
    Uml::Diagram diagram;
    // rich carries a default of every kind plus edge cases, half fails on its second attribute,
    // and shifting has its one attribute renamed and re-defaulted by a test.
    Uml::Class rich, half, shifting;
    // Handles kept for the tests that read or change these attributes after construction.
    Uml::Attribute persistent, kept, shifted;

    DeferredParadigm() {
        Tp::Initialize();
        diagram = Uml::CreateDiagram();
        Uml::InitDiagram(diagram, "Deferred");
        Uml::KeepMetaModel(diagram);
        rich = klass("Rich");
        attr(rich, "s", "String", 0, 1, {"z"});
        attr(rich, "none", "String", 0, 1, {});    // no default, min 0: skipped
        attr(rich, "needed", "String", 1, 1, {});  // min 1: the empty text
        // A text beyond the 32-bit range; the tests only demand that kept-back and written
        // defaults parse it alike.
        attr(rich, "i", "Integer", 0, 1, {"9999999999"});
        // A NaN default, which the dump lets two stores compare equal on.
        attr(rich, "r", "Real", 0, 1, {"nan"});
        attr(rich, "b", "Boolean", 0, 1, {"true"});
        // Duplicates in an unordered array, beside the same list ordered in osa.
        attr(rich, "sa", "String", 0, -1, {"b", "a", "b"});
        attr(rich, "osa", "String", 0, -1, {"b", "a", "b"}, true);
        attr(rich, "ia", "Integer", 0, -1, {"5", "4", "5"}, true);
        // The -0 stays distinct from 0 in the dump, so a lost sign would show as a mismatch.
        attr(rich, "ra", "Real", 0, -1, {"2", "-0"});
        // At most two values, one of them not a boolean text; lazy and eager only have to agree on
        // what comes of it.
        attr(rich, "ba", "Boolean", 0, 2, {"true", "x"});
        // The one persistent attribute (nonpersistent false), default 3, checked to land in the
        // object's integer values and never under a non-persistent key.
        persistent = attr(rich, "p", "Integer", 0, 1, {"3"}, false, false);
        half = klass("Half");
        kept = attr(half, "a", "String", 0, 1, {"kept"});
        // A type name the defaults code rejects with "Unknown attribute type: Float", after a has
        // been handled.
        attr(half, "f", "Float", 0, 1, {"1"});
        shifting = klass("Shifting");
        // Its name and default are changed to w and new, then back, by
        // LaterMetaModelChangesDoNotReachOwedDefaults.
        shifted = attr(shifting, "v", "String", 0, 1, {"old"});
    }
    Uml::Class klass(const char* name) { return umlbuild::MakeClass(diagram, name); }
    // Attributes default to unordered and non-persistent; only p passes nonpersistent false.
    static Uml::Attribute attr(const Uml::Class& c, const char* name, const char* type, std::int64_t min,
                               std::int64_t max, std::vector<std::string> defaults, bool ordered = false,
                               bool nonpersistent = true) {
        return umlbuild::MakeAttribute(c, name, type, min, max, std::move(defaults), ordered, nonpersistent);
    }
};

DeferredParadigm& paradigm() {
    // Built on the first call, so each test sees the same classes; a test that changes them must
    // put them back.
    static DeferredParadigm* p = new DeferredParadigm;  // its meta objects live to the end anyway
    return *p;
}

// A network whose root is of a given class; CreateNew gives the root no defaults, so
// the test decides whether they are kept back or written at once.
struct RootNet {
    // The network is owned here; root is a handle into it and is cleared before the network
    // closes.
    std::unique_ptr<StaticDataNetwork> dn;
    Object root;

    explicit RootNet(const Object& rootClass) {
        dn = std::make_unique<StaticDataNetwork>(&Tp::descriptor);
        dn->CreateNew("deferred.mem", "Tp", rootClass, 2);
        root = dn->GetRootObject();
    }
    ~RootNet() {
        root = Object();
        dn->CloseNoUpdate();
    }
    // An (empty) entry of its own makes the network write the defaults at once.
    void defaultsEager(bool all) {
        // With the root's entry present, setDefaultAttributes writes the non-persistent defaults
        // into it, so nothing is owed afterwards.
        dn->NonPersistentValuesFor(root.uniqueId(), true);
        root.impl->setDefaultAttributes(all);
        EXPECT_FALSE(owes());
    }
    // Without an entry the non-persistent defaults may be kept back and owed until the first
    // touch.
    void defaultsDeferred(bool all) { root.impl->setDefaultAttributes(all); }
    bool owes() const { return dn->OwesNonPersistentDefaults(root.uniqueId()); }
    // Reading the object's values is itself a touch: it writes any owed defaults first, so owes()
    // is false after this call.
    std::string values() const { return dump(NonPersistentValuesOf(root.impl)); }
};

// Per case, two networks with the same root class get their defaults one way each; owes() is
// checked before values() because values() pays what is owed, and the last check shows it did.
TEST(DeferredDefaults, KeptBackValuesEqualTheWrittenOnes) {
    DeferredParadigm& p = paradigm();
    struct Case {
        const char* what;
        const Object* cls;
        bool all;
        bool owed;
    } cases[] = {
        {"Block", &Tp::Block::metaClass, false, true},
        {"Block, all", &Tp::Block::metaClass, true, true},
        {"Port", &Tp::Port::metaClass, false, true},
        {"Folder: nothing owed", &Tp::Folder::metaClass, false, false},
        {"every kind", &p.rich, false, true},
        {"every kind, all", &p.rich, true, true},
    };
    for (const Case& c : cases) {
        RootNet lazy(*c.cls), eager(*c.cls);
        lazy.defaultsDeferred(c.all);
        eager.defaultsEager(c.all);
        EXPECT_EQ(lazy.owes(), c.owed) << c.what;
        EXPECT_EQ(lazy.values(), eager.values()) << c.what;
        EXPECT_FALSE(lazy.owes()) << c.what;
    }
}

TEST(DeferredDefaults, EveryFirstTouchWritesTheDefaultsFirst) {
    // On Block, note defaults to n/a, scratch to 42 and marks to {0.25}; these are the three
    // entries counted in the values case below.
    const Object& note = Tp::Element::attr_note;
    const Object& scratch = Tp::Block::attr_scratch;
    struct Case {
        const char* what;
        // Reads, writes of any kind, taking the whole store and a second setDefaultAttributes are
        // all touches, and each must pay the debt.
        std::function<void(RootNet&)> touch;
    } cases[] = {
        {"read a string", [&](RootNet& n) { EXPECT_EQ(n.root.impl->getNonPersistentStringAttr(note), "n/a"); }},
        {"read an integer", [&](RootNet& n) { EXPECT_EQ(n.root.impl->getNonPersistentIntegerAttr(scratch), 42); }},
        {"read a real array",
         [&](RootNet& n) {
             EXPECT_EQ(n.root.impl->getNonPersistentRealAttrArr(Tp::Block::attr_marks), std::vector<double>{0.25});
         }},
        {"read a kind not owed", [&](RootNet& n) { EXPECT_EQ(n.root.impl->getNonPersistentIntegerAttr(note), 0); }},
        {"set before any read", [&](RootNet& n) { n.root.impl->setNonPersistentStringAttr(note, "x", true); }},
        {"set, passed on", [&](RootNet& n) { n.root.impl->setNonPersistentIntegerAttr(scratch, 5, false); }},
        {"set another key", [&](RootNet& n) { n.root.impl->setNonPersistentBooleanAttr(note, true, true); }},
        {"values of the object", [&](RootNet& n) { EXPECT_EQ(NonPersistentValuesOf(n.root.impl).size(), 3u); }},
        {"the whole store", [&](RootNet& n) { EXPECT_EQ(n.dn->NonPersistentValues().size(), 1u); }},
        {"defaults again", [&](RootNet& n) { n.root.impl->setDefaultAttributes(false); }},
    };
    // Each touch runs on the owing network first, then on the eager one, so any write lands on top
    // of the defaults in both and the stores must match.
    for (const Case& c : cases) {
        RootNet lazy(Tp::Block::metaClass), eager(Tp::Block::metaClass);
        lazy.defaultsDeferred(false);
        eager.defaultsEager(false);
        // Guards the case: a touch on an object that owes nothing would prove nothing.
        ASSERT_TRUE(lazy.owes());
        c.touch(lazy);
        EXPECT_FALSE(lazy.owes()) << c.what;
        c.touch(eager);
        EXPECT_EQ(lazy.values(), eager.values()) << c.what;
    }
}

// p goes to the object's integer values at once when all is true and not at all when false, while
// owes() stays true since no non-persistent value has been touched.
TEST(DeferredDefaults, PersistentDefaultsAreWrittenAtOnce) {
    DeferredParadigm& p = paradigm();
    for (bool all : {false, true}) {
        RootNet lazy(p.rich);
        lazy.defaultsDeferred(all);
        EXPECT_TRUE(lazy.owes());
        const auto& ints = StaticObject::From(lazy.root.impl)->IntegerValues();
        EXPECT_EQ(ints.count(p.persistent.uniqueId()), all ? 1u : 0u) << all;
        if (all) {
            EXPECT_EQ(ints.at(p.persistent.uniqueId()), 3);
        }
        // The key p would have as a non-persistent long; its absence shows the persistent default
        // is kept out of that store.
        EXPECT_EQ(NonPersistentValuesOf(lazy.root.impl).count("p@Rich@long"), 0u);
    }
}

// Both paths throw the same message from setDefaultAttributes itself, not at a later read, and a's
// default, handled before f failed, is there in both.
TEST(DeferredDefaults, AnErrorComesAtTheSameCallAndWhatCameBeforeStays) {
    DeferredParadigm& p = paradigm();
    RootNet lazy(p.half), eager(p.half);
    EXPECT_EQ(messageOf([&] { lazy.defaultsDeferred(false); }), "Unknown attribute type: Float");
    EXPECT_EQ(messageOf([&] { eager.defaultsEager(false); }), "Unknown attribute type: Float");
    // Reading a kept value forces whatever the lazy network still owes to be written before the
    // stores are compared.
    EXPECT_EQ(lazy.root.impl->getNonPersistentStringAttr(p.kept), "kept");
    EXPECT_EQ(lazy.values(), eager.values());
}

// before owes its defaults when the attribute is renamed and re-defaulted; writing them later must
// use the name and value current when they were kept back.
TEST(DeferredDefaults, LaterMetaModelChangesDoNotReachOwedDefaults) {
    DeferredParadigm& p = paradigm();
    RootNet before(p.shifting);
    before.defaultsDeferred(false);
    // The shared paradigm is changed and restored at the end; EXPECT failures do not stop the
    // test, so the restore still runs.
    p.shifted.defvalue() = std::vector<std::string>{"new"};
    p.shifted.name() = "w";
    RootNet after(p.shifting);
    after.defaultsDeferred(false);
    // Created under the old meta-model, it keeps the old name and value, as if written then.
    EXPECT_EQ(before.values(), dump({{"v@Shifting@string", text("old")}}));
    EXPECT_EQ(after.values(), dump({{"w@Shifting@string", text("new")}}));
    p.shifted.name() = "v";
    p.shifted.defvalue() = std::vector<std::string>{"old"};
}

using DeferredDefaultsModel = ModelTest;

// In the fixture's network new Blocks and Ports owe their defaults from creation; a read on b pays
// only b's debt, leaving port owing.
TEST_F(DeferredDefaultsModel, NewObjectsOweTheirDefaultsUntilRead) {
    Object b = block();
    Object port = make(root, Tp::Folder::role_elements, Tp::Port::metaClass);
    Object folder = make(root, Tp::Folder::role_folders, Tp::Folder::metaClass);
    EXPECT_TRUE(dn->OwesNonPersistentDefaults(b.uniqueId()));
    EXPECT_TRUE(dn->OwesNonPersistentDefaults(port.uniqueId()));
    EXPECT_FALSE(dn->OwesNonPersistentDefaults(folder.uniqueId()));  // none to owe
    EXPECT_EQ(b.impl->getNonPersistentStringAttr(Tp::Element::attr_note), "n/a");
    EXPECT_EQ(b.impl->getNonPersistentIntegerAttr(Tp::Block::attr_scratch), 42);
    EXPECT_FALSE(dn->OwesNonPersistentDefaults(b.uniqueId()));
    EXPECT_TRUE(dn->OwesNonPersistentDefaults(port.uniqueId()));

    // The whole store hands out every owed entry, and none is owed after.
    NonPersistentStore& store = dn->NonPersistentValues();
    // Taking the whole store wrote port's owed note, n/a, though port was never read.
    EXPECT_EQ(store.at(port.uniqueId()).at("note@Element@string").stringValue, "n/a");
    // b holds its three defaults: note, scratch and marks.
    EXPECT_EQ(store.at(b.uniqueId()).size(), 3u);
    // The folder, with no defaults, gets no entry at all.
    EXPECT_EQ(store.count(folder.uniqueId()), 0u);
    EXPECT_FALSE(dn->OwesNonPersistentDefaults(port.uniqueId()));
}

// Creating d and i from a pays a's debt, and each copy reads the Block defaults with no
// _is_desycnhed marker among its keys, so none starts detached.
TEST_F(DeferredDefaultsModel, DerivedObjectsAndInstancesOfAnOwingArchetypeGetItsDefaults) {
    Object a = block();
    Object d = block(a, true);
    Object i = block(a, false);
    EXPECT_FALSE(dn->OwesNonPersistentDefaults(a.uniqueId()));
    for (const Object* o : {&d, &i}) {
        EXPECT_EQ(o->impl->getNonPersistentStringAttr(Tp::Element::attr_note), "n/a");
        EXPECT_EQ(o->impl->getNonPersistentIntegerAttr(Tp::Block::attr_scratch), 42);
        EXPECT_EQ(o->impl->getNonPersistentRealAttrArr(Tp::Block::attr_marks), std::vector<double>{0.25});
        for (const auto& [key, value] : NonPersistentValuesOf(o->impl))
            EXPECT_EQ(key.find("_is_desycnhed"), std::string::npos) << key;
    }

    // A child made inside an archetype owes its defaults; its counterpart in the derived
    // object is made from it at once and reads them.
    Object p = block();
    Object dp = block(p, true);
    // child is made inside archetype p after dp exists, so its counterpart appears in dp at once;
    // the counterpart reads 42 and child no longer owes.
    Object child = make(p, Tp::Block::role_Block_children, Tp::Block::metaClass);
    std::vector<Object> counterparts = MakeObjectVector(child.impl->getDerived());
    ASSERT_EQ(counterparts.size(), 1u);
    EXPECT_EQ(counterparts[0].impl->getNonPersistentIntegerAttr(Tp::Block::attr_scratch), 42);
    EXPECT_FALSE(dn->OwesNonPersistentDefaults(child.uniqueId()));
}

// A direct set detaches d for scratch only, so a's later note reaches d and a's scratch does not;
// a's marks still reads 0.25, so setting before reading kept the other defaults.
TEST_F(DeferredDefaultsModel, ValuesPassedOnFromAnArchetypeMeetItsDefaults) {
    Object a = block();
    Object d = block(a, true);
    d.impl->setNonPersistentIntegerAttr(Tp::Block::attr_scratch, 1, true);  // detaches d
    a.impl->setNonPersistentStringAttr(Tp::Element::attr_note, "shared", true);
    a.impl->setNonPersistentIntegerAttr(Tp::Block::attr_scratch, 2, true);
    EXPECT_EQ(d.impl->getNonPersistentStringAttr(Tp::Element::attr_note), "shared");
    EXPECT_EQ(d.impl->getNonPersistentIntegerAttr(Tp::Block::attr_scratch), 1);
    EXPECT_EQ(a.impl->getNonPersistentRealAttrArr(Tp::Block::attr_marks), std::vector<double>{0.25});

    // An owing object set through a value passed on keeps its other defaults.
    Object fresh = block();
    // false passes the value on rather than setting it directly; fresh still owed, and scratch
    // must come out as its default 42.
    fresh.impl->setNonPersistentStringAttr(Tp::Element::attr_note, "passed", false);
    EXPECT_EQ(fresh.impl->getNonPersistentIntegerAttr(Tp::Block::attr_scratch), 42);
    EXPECT_EQ(fresh.impl->getNonPersistentStringAttr(Tp::Element::attr_note), "passed");
}

// Ids sit on both sides of 63/64 and 4095/4096 and reach the int32 maximum; inserting a present id
// changes nothing, ids() returns them in the same ascending order, and erase is true only for an
// id it removed.
TEST(ObjectIdBitmap, HoldsIdsAcrossChunksAndForgetsEmptyChunks) {
    const std::vector<std::int32_t> ids = {1, 63, 64, 4095, 4096, 4097, 123456, std::numeric_limits<std::int32_t>::max()};
    ObjectIdBitmap set;
    for (std::int32_t id : ids) set.insert(id);
    set.insert(64);  // again: no change
    EXPECT_EQ(set.ids(), ids);
    // Zero, a negative id and neighbours of held ids are all absent.
    for (std::int32_t absent : {0, -5, 2, 4098, 8191, 123457}) EXPECT_FALSE(set.contains(absent)) << absent;
    EXPECT_FALSE(set.erase(2));
    // Erasing a negative id does nothing and returns false.
    EXPECT_FALSE(set.erase(-1));
    for (std::int32_t id : ids) {
        EXPECT_TRUE(set.contains(id)) << id;
        EXPECT_TRUE(set.erase(id)) << id;
        EXPECT_FALSE(set.erase(id)) << id;
    }
    EXPECT_TRUE(set.empty());
}

// The chunk last looked at is kept for the next id: a chunk that goes and comes back, and a
// set copied or moved from another, answer for the ids they hold, never for another's.
TEST(ObjectIdBitmap, AChunkThatWentAndCameBackAndCopiesAnswerForTheirOwnIds) {
    ObjectIdBitmap set;
    set.insert(10);
    EXPECT_TRUE(set.contains(10));
    EXPECT_TRUE(set.erase(10));  // its chunk goes
    EXPECT_FALSE(set.contains(10));
    set.insert(11);  // and comes back, without 10
    EXPECT_FALSE(set.contains(10));
    EXPECT_TRUE(set.contains(11));
    set.insert(10);
    EXPECT_EQ(set.ids(), (std::vector<std::int32_t>{10, 11}));

    // The copy has chunks of its own: changing it leaves set's ids and answers as they were.
    ObjectIdBitmap copy(set);
    EXPECT_TRUE(copy.contains(11));
    copy.erase(10);
    copy.erase(11);
    copy.insert(12);
    EXPECT_EQ(set.ids(), (std::vector<std::int32_t>{10, 11}));
    EXPECT_TRUE(set.contains(10));
    EXPECT_FALSE(set.contains(12));
    EXPECT_EQ(copy.ids(), std::vector<std::int32_t>{12});

    ObjectIdBitmap assigned;
    assigned.insert(5000);
    EXPECT_TRUE(assigned.contains(5000));
    // Assignment replaces 5000 with set's ids, and the chunk last looked at must not still answer
    // for 5000.
    assigned = set;
    EXPECT_FALSE(assigned.contains(5000));
    EXPECT_TRUE(assigned.contains(11));
    // The moved-to set answers for assigned's ids.
    ObjectIdBitmap moved(std::move(assigned));
    EXPECT_TRUE(moved.contains(10));
    moved.erase(10);
    moved.erase(11);
    EXPECT_TRUE(moved.empty());
    EXPECT_FALSE(moved.contains(11));
    // After clear, a new chunk for 4097 must not answer for the old 10.
    set.clear();
    EXPECT_FALSE(set.contains(10));
    set.insert(4097);
    EXPECT_FALSE(set.contains(10));
    EXPECT_TRUE(set.contains(4097));
}

// add groups owed ids by equal value maps, and a NaN real still matches, so four ids form two
// groups; writeInto writes an id once, returning false after, and drops a group with its last id,
// while writeAllInto writes the rest and empties it.
TEST(DeferredNonPersistentDefaults, ObjectsWithEqualDefaultsShareAGroup) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    NonPersistentValueMap withNan{{"r@C@double", NonPersistentValue{}}};
    withNan.begin()->second.realValue = nan;
    NonPersistentValueMap other{{"s@C@string", text("x")}};
    DeferredNonPersistentDefaults owed;
    owed.add(10, withNan);
    owed.add(11, other);
    owed.add(12, withNan);  // a NaN default still finds its group
    owed.add(5000, withNan);
    EXPECT_EQ(owed.groupCount(), 2u);

    NonPersistentStore store;
    EXPECT_TRUE(owed.writeInto(11, store));
    EXPECT_FALSE(owed.writeInto(11, store));
    EXPECT_EQ(owed.groupCount(), 1u);  // its last object gone, the group goes
    EXPECT_EQ(dump(store.at(11)), dump(other));
    owed.writeAllInto(store);
    EXPECT_TRUE(owed.empty());
    // Every member of the NaN group received the NaN default.
    for (std::int32_t id : {10, 12, 5000}) EXPECT_TRUE(std::isnan(store.at(id).at("r@C@double").realValue)) << id;
}

}  // namespace

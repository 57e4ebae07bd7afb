// The defaults a new object collects for its network to keep back: the collection is
// reused from one new object to the next, so nothing of an earlier object may stay in it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

#include "pym/core/data_network.h"
#include "pym/core/uml.h"
#include "pym/mem/static_data_network.h"
#include "tests/support/message_of.h"
#include "tests/support/test_paradigm.h"
#include "tests/support/uml_builders.h"

namespace {

struct Scratch {
    Uml::Diagram diagram;
    Uml::Class failing, plain;
    Uml::Attribute number, flag, text, list;

    Scratch() {
        Tp::Initialize();
        diagram = Uml::CreateDiagram();
        Uml::InitDiagram(diagram, "Reused");
        Uml::KeepMetaModel(diagram);
        failing = klass("Failing");
        number = attr(failing, "n", "Integer", 0, 1, {"5"});
        attr(failing, "bad", "Float", 0, 1, {"1"});
        plain = klass("Plain");
        flag = attr(plain, "b", "Boolean", 0, 1, {"true"});
        text = attr(plain, "s", "String", 0, 1, {"x"});
        list = attr(plain, "l", "Real", 0, -1, {"0.5", "0.25"});
    }
    Uml::Class klass(const char* name) { return umlbuild::MakeClass(diagram, name); }
    static Uml::Attribute attr(const Uml::Class& c, const char* name, const char* type, std::int64_t min,
                               std::int64_t max, std::vector<std::string> defaults) {
        return umlbuild::MakeAttribute(c, name, type, min, max, std::move(defaults), false, true);
    }
};

Scratch& scratch() {
    static Scratch* s = new Scratch;  // its meta objects live to the end anyway
    return *s;
}

// A network whose root is of the given class and has no defaults yet.
struct RootOf {
    std::unique_ptr<StaticDataNetwork> dn = std::make_unique<StaticDataNetwork>(&Tp::descriptor);
    Object root;
    explicit RootOf(const Object& cls) {
        dn->CreateNew("reused.mem", "Tp", cls, 2);
        root = dn->GetRootObject();
    }
    ~RootOf() {
        root = Object();
        dn->CloseNoUpdate();
    }
};

TEST(CreationDefaults, NodesOfAnEarlierObjectCarryNothingIntoTheNextOne) {
    Scratch& s = scratch();
    NonPersistentDefaults collected;
    collected.setNonPersistentIntegerAttr(s.number, 5);
    collected.setNonPersistentStringAttr(s.text, "first");
    collected.setNonPersistentRealAttrArr(s.list, {1.0, 2.0});
    collected.Clear();
    EXPECT_TRUE(collected.Values().empty());
    // Fewer entries than before, under other keys and in other fields.
    collected.setNonPersistentBooleanAttr(s.flag, true);
    collected.setNonPersistentStringAttr(s.text, "second");
    NonPersistentValueMap fresh;
    fresh["b@Plain@bool"].boolValue = true;
    fresh["s@Plain@string"].stringValue = "second";
    ASSERT_EQ(collected.Values().size(), fresh.size());
    for (auto i = collected.Values().begin(), j = fresh.begin(); j != fresh.end(); ++i, ++j) {
        EXPECT_EQ(i->first, j->first);
        EXPECT_EQ(i->second.stringValue, j->second.stringValue) << i->first;
        EXPECT_EQ(i->second.integerValue, 0) << i->first;
        EXPECT_EQ(i->second.boolValue, j->second.boolValue) << i->first;
        EXPECT_TRUE(i->second.realArray.empty()) << i->first;
    }
}

TEST(CreationDefaults, AFailedCollectionLeavesNothingForTheNextObject) {
    Scratch& s = scratch();
    RootOf failed(s.failing);
    EXPECT_EQ(messageOf([&] { failed.root.impl->setDefaultAttributes(false); }), "Unknown attribute type: Float");
    // What came before the error is owed, as writing it at once would have left it.
    EXPECT_TRUE(failed.dn->OwesNonPersistentDefaults(failed.root.uniqueId()));
    EXPECT_EQ(failed.root.impl->getNonPersistentIntegerAttr(s.number), 5);

    RootOf next(s.plain);
    next.root.impl->setDefaultAttributes(false);
    const NonPersistentValueMap& values = NonPersistentValuesOf(next.root.impl);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values.count("n@Failing@long"), 0u);
    EXPECT_TRUE(values.at("b@Plain@bool").boolValue);
    EXPECT_EQ(values.at("s@Plain@string").stringValue, "x");
    EXPECT_EQ(values.at("l@Plain@double_array").realArray, (std::vector<double>{0.5, 0.25}));
}

TEST(CreationDefaults, ObjectsOfClassesInTurnEachGetTheirOwn) {
    // Ports owe only the element's note, blocks their own values too; made in turn.
    StaticDataNetwork dn(&Tp::descriptor);
    dn.CreateNew("turns.mem", "Tp", Tp::Folder::metaClass, 2);
    Object root = dn.GetRootObject();
    std::vector<Object> ports, blocks;
    for (int i = 0; i < 3; ++i) {
        ports.emplace_back(root.impl->createChild(Tp::Folder::role_elements, Tp::Port::metaClass, nullptr, false, true));
        blocks.emplace_back(
            root.impl->createChild(Tp::Folder::role_elements, Tp::Block::metaClass, nullptr, false, true));
    }
    for (const Object& p : ports) {
        EXPECT_EQ(p.impl->getNonPersistentStringAttr(Tp::Element::attr_note), "n/a");
        EXPECT_EQ(NonPersistentValuesOf(p.impl).size(), 1u);
    }
    for (const Object& b : blocks) {
        EXPECT_EQ(b.impl->getNonPersistentIntegerAttr(Tp::Block::attr_scratch), 42);
        EXPECT_EQ(b.impl->getNonPersistentRealAttrArr(Tp::Block::attr_marks), (std::vector<double>{0.25}));
        EXPECT_EQ(NonPersistentValuesOf(b.impl).size(), 3u);
    }
    ports.clear();
    blocks.clear();
    root = Object();
    dn.CloseNoUpdate();
}

}  // namespace

namespace {

TEST(CreationDefaults, KeysFollowARenamedClass) {
    // An attribute's class is looked up once, its name each time.
    Scratch& s = scratch();
    RootOf before(s.plain);
    before.root.impl->setDefaultAttributes(false);
    s.plain.name() = "Renamed";
    RootOf after(s.plain);
    after.root.impl->setDefaultAttributes(false);
    s.plain.name() = "Plain";
    EXPECT_EQ(NonPersistentValuesOf(before.root.impl).count("s@Plain@string"), 1u);
    EXPECT_EQ(NonPersistentValuesOf(after.root.impl).count("s@Renamed@string"), 1u);
    EXPECT_EQ(NonPersistentValuesOf(after.root.impl).count("s@Plain@string"), 0u);
}

TEST(CreationDefaults, ParentsOfNetworkObjectsAreNeverKept) {
    StaticDataNetwork dn(&Tp::descriptor);
    dn.CreateNew("parents.mem", "Tp", Tp::Folder::metaClass, 2);
    Object root = dn.GetRootObject();
    Object a(root.impl->createChild(Tp::Folder::role_folders, Tp::Folder::metaClass, nullptr, false, true));
    Object b(root.impl->createChild(Tp::Folder::role_folders, Tp::Folder::metaClass, nullptr, false, true));
    Object port(a.impl->createChild(Tp::Folder::role_elements, Tp::Port::metaClass, nullptr, false, true));
    EXPECT_EQ(Uml::MetaParent(port, NullParentRole), a);
    port.impl->setParent(b.impl, Uml::OtherRole(Tp::Folder::role_elements), true);
    EXPECT_EQ(Uml::MetaParent(port, NullParentRole), b);
    // A meta object's parent is kept: the same answer again.
    EXPECT_EQ(Uml::MetaParent(Tp::Port::attr_index, Uml::Attribute::role_parent), Tp::Port::metaClass);
    EXPECT_EQ(Uml::MetaParent(Tp::Port::attr_index, Uml::Attribute::role_parent), Tp::Port::metaClass);
    port = a = b = Object();
    root = Object();
    dn.CloseNoUpdate();
}

}  // namespace

namespace {

// New objects of a class share what was read of its defaults; an edit of the meta-model
// between two creations must still reach the second object, and leave the first as it was.
struct MetaEdit {
    const char* what;
    std::function<void()> edit, undo;
    const char* key;            // of the note's entry after the edit; null: no entry
    const char* value;          // its value
};

TEST(CreationDefaults, AnEditOfTheMetaModelReachesTheNextCreatedObject) {
    const Uml::Attribute& note = Tp::Element::attr_note;
    const Uml::Class& element = Tp::Element::metaClass;
    const std::vector<MetaEdit> edits = {
        {"a changed default", [&] { note.defvalue() = std::vector<std::string>{"changed"}; },
         [&] { note.defvalue() = std::vector<std::string>{"n/a"}; }, "note@Element@string", "changed"},
        {"a renamed class", [&] { element.name() = "Renamed"; }, [&] { element.name() = "Element"; },
         "note@Renamed@string", "n/a"},
        {"a renamed attribute", [&] { note.name() = "remark"; }, [&] { note.name() = "note"; },
         "remark@Element@string", "n/a"},
        {"a persistent attribute", [&] { note.nonpersistent() = false; }, [&] { note.nonpersistent() = true; },
         nullptr, nullptr},
        {"another type", [&] { note.type() = "Integer"; note.defvalue() = std::vector<std::string>{"7"}; },
         [&] { note.type() = "String"; note.defvalue() = std::vector<std::string>{"n/a"}; }, "note@Element@long",
         "7"},
    };
    for (const MetaEdit& m : edits) {
        SCOPED_TRACE(m.what);
        StaticDataNetwork dn(&Tp::descriptor);
        dn.CreateNew("edited.mem", "Tp", Tp::Folder::metaClass, 2);
        Object root = dn.GetRootObject();
        auto port = [&] {
            return Object(root.impl->createChild(Tp::Folder::role_elements, Tp::Port::metaClass, nullptr, false, true));
        };
        Object before = port();
        m.edit();
        Object edited;
        try {
            edited = port();
        } catch (...) {
            m.undo();
            throw;
        }
        m.undo();
        Object after = port();

        const NonPersistentValueMap& was = NonPersistentValuesOf(before.impl);
        ASSERT_EQ(was.size(), 1u);
        EXPECT_EQ(was.at("note@Element@string").stringValue, "n/a");
        const NonPersistentValueMap& got = NonPersistentValuesOf(edited.impl);
        if (m.key == nullptr) {
            EXPECT_TRUE(got.empty());
        } else {
            ASSERT_EQ(got.size(), 1u);
            ASSERT_EQ(got.count(m.key), 1u) << got.begin()->first;
            const NonPersistentValue& v = got.at(m.key);
            if (std::string(m.key).ends_with("@long"))
                EXPECT_EQ(std::to_string(v.integerValue), m.value);
            else
                EXPECT_EQ(v.stringValue, m.value);
        }
        const NonPersistentValueMap& back = NonPersistentValuesOf(after.impl);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back.at("note@Element@string").stringValue, "n/a");
        before = edited = after = Object();
        root = Object();
        dn.CloseNoUpdate();
    }
}

// Objects of one class made in a run join one group of owed defaults; an edit between them
// starts another, and undoing it brings later objects back to the first.
TEST(CreationDefaults, ObjectsOwingTheSameDefaultsShareAGroup) {
    const Uml::Attribute& note = Tp::Element::attr_note;
    StaticDataNetwork dn(&Tp::descriptor);
    dn.CreateNew("groups.mem", "Tp", Tp::Folder::metaClass, 2);
    Object root = dn.GetRootObject();
    auto port = [&] {
        return Object(root.impl->createChild(Tp::Folder::role_elements, Tp::Port::metaClass, nullptr, false, true));
    };
    std::vector<Object> made;
    for (int i = 0; i < 3; ++i) made.push_back(port());
    note.defvalue() = std::vector<std::string>{"other"};
    made.push_back(port());
    note.defvalue() = std::vector<std::string>{"n/a"};
    for (int i = 0; i < 3; ++i) made.push_back(port());
    EXPECT_EQ(dn.DeferredDefaultGroupCount(), 2u);
    for (std::size_t i = 0; i < made.size(); ++i)
        EXPECT_EQ(made[i].impl->getNonPersistentStringAttr(note), i == 3 ? "other" : "n/a") << i;
    made.clear();
    root = Object();
    dn.CloseNoUpdate();
}

}  // namespace

namespace {

// What a creation's checks found is kept per role and classes: another class under the same
// role is checked anew, and a class given a base since is accepted at once.
TEST(CreationChecks, AnotherClassOrANewBaseIsCheckedAnew) {
    Scratch& s = scratch();
    Uml::Class loose = s.klass("Loose");
    StaticDataNetwork dn(&Tp::descriptor);
    dn.CreateNew("checks.mem", "Tp", Tp::Folder::metaClass, 2);
    Object root = dn.GetRootObject();
    auto make = [&](const Object& cls) {
        return Object(root.impl->createChild(Tp::Folder::role_elements, cls, nullptr, false, true));
    };
    Object port = make(Tp::Port::metaClass);
    EXPECT_EQ(messageOf([&] { make(loose); }), "Invalid child specified: Loose-s in Folder-s");
    Object again = make(Tp::Port::metaClass);
    Uml::AddInheritance(Tp::Element::metaClass, loose);
    Object made = make(loose);
    EXPECT_EQ(made.impl->type(), loose);
    port = again = made = Object();
    root = Object();
    dn.CloseNoUpdate();
}

}  // namespace

// The store of non-persistent values: keys, the detach marker, propagation to derived
// objects and instances, and the copy from an archetype.
#include "tests/core_store/model_fixture.h"

namespace {

using NonPersistentStoreTest = ModelTest;

// True when the object's non-persistent map holds key.
bool hasKey(const Object& o, const std::string& key) { return NonPersistentValuesOf(o.impl).count(key) != 0; }

// The root Folder owes nothing, so every getter kind reads as empty or zero, and the reads leave
// the store without an entry for it.
TEST_F(NonPersistentStoreTest, UnsetValuesReadEmptyAndCreateNothing) {
    ObjectImpl* r = root.impl;  // a Folder: no non-persistent defaults were written for it
    EXPECT_EQ(r->getNonPersistentStringAttr(Tp::Element::attr_note), "");
    EXPECT_EQ(r->getNonPersistentIntegerAttr(Tp::Block::attr_scratch), 0);
    EXPECT_EQ(r->getNonPersistentRealAttr(Tp::Block::attr_weight), 0.0);
    EXPECT_FALSE(r->getNonPersistentBooleanAttr(Tp::Block::attr_enabled));
    EXPECT_TRUE(r->getNonPersistentStringAttrArr(Tp::Block::attr_tags).empty());
    EXPECT_TRUE(r->getNonPersistentIntegerAttrArr(Tp::Block::attr_sizes).empty());
    EXPECT_TRUE(r->getNonPersistentRealAttrArr(Tp::Block::attr_marks).empty());
    EXPECT_TRUE(r->getNonPersistentBooleanAttrArr(Tp::Block::attr_flags).empty());
    EXPECT_EQ(dn->NonPersistentValues().count(root.uniqueId()), 0u);
}

// Keys take the form attribute@owner class@kind, kinds string, long, double and bool with _array
// for arrays; one attribute set as two kinds gets two keys, and two attributes of one name in
// different classes stay apart.
TEST_F(NonPersistentStoreTest, KeysNameAttributeOwnerAndKind) {
    ObjectImpl* r = root.impl;
    struct Case {
        std::function<void()> set;
        const char* key;
    } cases[] = {
        {[&] { r->setNonPersistentStringAttr(Tp::Element::attr_note, "x", true); }, "note@Element@string"},
        {[&] { r->setNonPersistentIntegerAttr(Tp::Element::attr_note, 1, true); }, "note@Element@long"},
        {[&] { r->setNonPersistentRealAttr(Tp::Block::attr_marks, 1, true); }, "marks@Block@double"},
        {[&] { r->setNonPersistentBooleanAttr(Tp::Block::attr_flags, true, true); }, "flags@Block@bool"},
        {[&] { r->setNonPersistentStringAttrArr(Tp::Block::attr_tags, {"a"}, true); }, "tags@Block@string_array"},
        {[&] { r->setNonPersistentIntegerAttrArr(Tp::Block::attr_sizes, {1}, true); }, "sizes@Block@long_array"},
        {[&] { r->setNonPersistentRealAttrArr(Tp::Block::attr_marks, {1}, true); }, "marks@Block@double_array"},
        {[&] { r->setNonPersistentBooleanAttrArr(Tp::Block::attr_flags, {true}, true); }, "flags@Block@bool_array"},
        // Same name, different owner classes.
        {[&] { r->setNonPersistentStringAttr(Uml::Class::attr_name, "c", true); }, "name@Class@string"},
        {[&] { r->setNonPersistentStringAttr(Uml::Attribute::attr_name, "a", true); }, "name@Attribute@string"},
    };
    for (const Case& c : cases) {
        c.set();
        EXPECT_TRUE(hasKey(root, c.key)) << c.key;
    }
    // The count equals the cases, so root, having no archetype, gets no _is_desycnhed marker.
    EXPECT_EQ(NonPersistentValuesOf(root.impl).size(), std::size(cases));  // no marker without an archetype
    EXPECT_EQ(r->getNonPersistentStringAttr(Uml::Class::attr_name), "c");
    EXPECT_EQ(r->getNonPersistentStringAttr(Uml::Attribute::attr_name), "a");
    EXPECT_EQ(r->getNonPersistentStringAttr(Tp::Element::attr_note), "x");
    EXPECT_EQ(r->getNonPersistentIntegerAttr(Tp::Element::attr_note), 1);
}

// a's values reach derived d, dd and instances i, di; a direct set on d detaches d alone, marking
// it with a true _is_desycnhed key, while dd and di still follow a through d.
TEST_F(NonPersistentStoreTest, ValuesReachDerivedObjectsAndInstancesUntilDetached) {
    Object a = block();
    Object d = block(a, true);
    Object dd = block(d, true);
    Object i = block(a, false);
    Object di = block(d, false);
    const Object& attr = Tp::Block::attr_scratch;
    a.impl->setNonPersistentIntegerAttr(attr, 1, true);
    for (const Object* o : {&a, &d, &dd, &i, &di}) EXPECT_EQ(o->impl->getNonPersistentIntegerAttr(attr), 1);
    EXPECT_FALSE(hasKey(d, "scratch@Block@long_is_desycnhed"));

    d.impl->setNonPersistentIntegerAttr(attr, 2, true);  // detaches d
    EXPECT_TRUE(NonPersistentValuesOf(d.impl).at("scratch@Block@long_is_desycnhed").boolValue);
    EXPECT_EQ(dd.impl->getNonPersistentIntegerAttr(attr), 2);
    a.impl->setNonPersistentIntegerAttr(attr, 3, true);
    EXPECT_EQ(d.impl->getNonPersistentIntegerAttr(attr), 2);
    EXPECT_EQ(dd.impl->getNonPersistentIntegerAttr(attr), 3);  // still governed by a, through d
    EXPECT_EQ(di.impl->getNonPersistentIntegerAttr(attr), 3);
    EXPECT_EQ(i.impl->getNonPersistentIntegerAttr(attr), 3);
    // A value passed on (not direct) changes an object that is not detached.
    i.impl->setNonPersistentIntegerAttr(attr, 4, false);
    EXPECT_EQ(i.impl->getNonPersistentIntegerAttr(attr), 4);
    // A passed-on value leaves no marker.
    EXPECT_FALSE(hasKey(i, "scratch@Block@long_is_desycnhed"));
    // Passed on to a detached object, the value does not take; d keeps 2.
    d.impl->setNonPersistentIntegerAttr(attr, 5, false);
    EXPECT_EQ(d.impl->getNonPersistentIntegerAttr(attr), 2);
    // Another attribute of the detached object still follows the archetype.
    a.impl->setNonPersistentStringAttr(Tp::Element::attr_note, "shared", true);
    EXPECT_EQ(d.impl->getNonPersistentStringAttr(Tp::Element::attr_note), "shared");
}

// A meta object outside any network reads empty values and has an empty map, but setting a value
// throws.
TEST_F(NonPersistentStoreTest, ObjectsOutsideANetworkHaveNoStore) {
    Uml::Attribute meta = Uml::CreateAttribute();
    EXPECT_EQ(meta.impl->getNonPersistentStringAttr(Tp::Element::attr_note), "");
    EXPECT_TRUE(NonPersistentValuesOf(meta.impl).empty());
    EXPECT_EQ(messageOf([&] { meta.impl->setNonPersistentStringAttr(Tp::Element::attr_note, "x", true); }),
              "Non-persistent attribute values can only be set on an object of a data network");
}

// A new instance copies the archetype's non-persistent and persistent values, with no marker keys.
TEST_F(NonPersistentStoreTest, NewInstancesCopyTheArchetypesValues) {
    Object a = block();
    a.impl->setNonPersistentIntegerAttr(Tp::Block::attr_scratch, 9, true);
    a.impl->setNonPersistentRealAttrArr(Tp::Block::attr_marks, {0.5, 0.75}, true);
    a.impl->setIntegerAttr(Tp::Block::attr_count, 3, true);
    a.impl->setStringAttrArr(Tp::Block::attr_tags, {"q"}, true);
    Object i = block(a, false);
    EXPECT_EQ(i.impl->getNonPersistentIntegerAttr(Tp::Block::attr_scratch), 9);
    EXPECT_EQ(i.impl->getNonPersistentRealAttrArr(Tp::Block::attr_marks), (std::vector<double>{0.5, 0.75}));
    EXPECT_EQ(i.impl->getIntegerAttr(Tp::Block::attr_count), 3);
    EXPECT_EQ(i.impl->getStringAttrArr(Tp::Block::attr_tags), std::vector<std::string>{"q"});
    for (const auto& [key, value] : NonPersistentValuesOf(i.impl))
        EXPECT_EQ(key.find("_is_desycnhed"), std::string::npos) << key;

    // Called again it is still a copy from the archetype: detached values stay.
    i.impl->setNonPersistentIntegerAttr(Tp::Block::attr_scratch, 1, true);
    // i's direct set detached scratch, so this copy leaves its 1.
    i.impl->copyNonPersistentFromArchetype();
    EXPECT_EQ(i.impl->getNonPersistentIntegerAttr(Tp::Block::attr_scratch), 1);
    // Without an archetype nothing changes.
    a.impl->copyNonPersistentFromArchetype();
    EXPECT_EQ(a.impl->getNonPersistentIntegerAttr(Tp::Block::attr_scratch), 9);
}

}  // namespace

// In-memory objects: identity, type holders, attribute values, archetype propagation and
// desynchronisation, defaults of unset attributes.
#include <functional>
#include <memory>
#include <vector>

#include "tests/mem/mem_fixture.h"
#include "tests/support/message_of.h"

using namespace memtest;

namespace {

using MemObjectTest = ModelTest;

// Ids are compared only within one test, so only their sign and order are checked.
TEST_F(MemObjectTest, IdsArePositiveAndIncreaseInCreationOrder) {
    Object a = block(), b = block();
    EXPECT_GT(a.uniqueId(), 0);
    EXPECT_LT(a.uniqueId(), b.uniqueId());
    EXPECT_TRUE(StaticObject::IsLive(a.uniqueId()));
    std::int32_t id = a.uniqueId();
    // The object is detached first and then its last handle is dropped. Only after both does
    // IsLive report the id as gone.
    a.impl->detach();
    a = Object();
    EXPECT_FALSE(StaticObject::IsLive(id));
}

TEST_F(MemObjectTest, NullAttributeHandleIsRefused) {
    Object a = block();
    try {
        // The null handle must throw. FAIL() is reached only if no exception comes, and the
        // message is compared exactly.
        a.impl->setIntegerAttr(Object(), 1, true);
        FAIL();
    } catch (const pym_exception& e) {
        EXPECT_EQ(e.message, "Object handle is null");
    }
    EXPECT_THROW(a.impl->getStringAttr(Object()), pym_exception);
}

// The port is found through the tree it was created in. A meta class object is in no network's
// tree, so it reports nullptr.
TEST_F(MemObjectTest, GetDataNetworkFindsTheNetworkOfTheTreeOnly) {
    Object a = block();
    Object port = Child(a, Tp::Block::role_inputs, Tp::Port::metaClass);
    EXPECT_EQ(port.impl->getDataNetwork(), dn.get());
    EXPECT_EQ(Tp::Block::metaClass.impl->getDataNetwork(), nullptr);
}

// With no archetype, neither true nor false as the last argument leaves anything in Desynched(),
// and the last set wins.
TEST_F(MemObjectTest, SetOnObjectWithoutArchetypeNeverMarks) {
    Object a = block();
    a.impl->setIntegerAttr(Tp::Block::attr_count, 3, true);
    a.impl->setIntegerAttr(Tp::Block::attr_count, 4, false);
    EXPECT_EQ(a.impl->getIntegerAttr(Tp::Block::attr_count), 4);
    EXPECT_TRUE(static_cast<StaticObject*>(a.impl)->Desynched().empty());
}

// This builds the chain arche, then derived (Derive with true), then inst (Derive with false), all
// under root.
TEST_F(MemObjectTest, ArchetypeValuesReachDerivedObjectsUntilSetDirectly) {
    Object arche = block();
    Object derived = Derive(root, Tp::Folder::role_elements, arche, true);
    Object inst = Derive(root, Tp::Folder::role_elements, derived, false);

    arche.impl->setIntegerAttr(Tp::Block::attr_count, 5, true);
    EXPECT_EQ(derived.impl->getIntegerAttr(Tp::Block::attr_count), 5);
    EXPECT_EQ(inst.impl->getIntegerAttr(Tp::Block::attr_count), 5);

    // Setting derived directly marks only attr_count as desynchronised on it, and the 9 reaches
    // inst.
    derived.impl->setIntegerAttr(Tp::Block::attr_count, 9, true);
    EXPECT_EQ(static_cast<StaticObject*>(derived.impl)->Desynched(),
              std::set<std::int32_t>{Tp::Block::attr_count.uniqueId()});
    EXPECT_EQ(inst.impl->getIntegerAttr(Tp::Block::attr_count), 9);

    // Trace: derived keeps its own 9, yet inst, never set directly, reads the archetype's new 6.
    // attr_weight was never set below arche, so 2.25 reaches both.
    arche.impl->setIntegerAttr(Tp::Block::attr_count, 6, true);
    arche.impl->setRealAttr(Tp::Block::attr_weight, 2.25, true);
    EXPECT_EQ(derived.impl->getIntegerAttr(Tp::Block::attr_count), 9);  // kept: set directly
    EXPECT_EQ(inst.impl->getIntegerAttr(Tp::Block::attr_count), 6);     // still passed on below
    EXPECT_DOUBLE_EQ(derived.impl->getRealAttr(Tp::Block::attr_weight), 2.25);
    EXPECT_DOUBLE_EQ(inst.impl->getRealAttr(Tp::Block::attr_weight), 2.25);
}

// One setter per remaining kind, scalar and array, checks that each value reaches the derived
// object through the same path as integers.
TEST_F(MemObjectTest, EveryKindPropagatesAndDesynchronises) {
    Object arche = block();
    Object d = Derive(root, Tp::Folder::role_elements, arche, true);
    ObjectImpl* a = arche.impl;
    a->setStringAttr(Tp::Block::attr_label, "x", true);
    a->setBooleanAttr(Tp::Block::attr_enabled, true, true);
    a->setStringAttrArr(Tp::Block::attr_tags, {"p", "q"}, true);
    a->setBooleanAttrArr(Tp::Block::attr_flags, {true}, true);
    a->setIntegerAttrArr(Tp::Block::attr_sizes, {4}, true);
    a->setRealAttrArr(Tp::Block::attr_factors, {0.125}, true);
    EXPECT_EQ(d.impl->getStringAttr(Tp::Block::attr_label), "x");
    EXPECT_TRUE(d.impl->getBooleanAttr(Tp::Block::attr_enabled));
    EXPECT_EQ(d.impl->getStringAttrArr(Tp::Block::attr_tags), (std::vector<std::string>{"p", "q"}));
    EXPECT_EQ(d.impl->getBooleanAttrArr(Tp::Block::attr_flags), std::vector<bool>{true});
    EXPECT_EQ(d.impl->getIntegerAttrArr(Tp::Block::attr_sizes), std::vector<std::int64_t>{4});
    EXPECT_EQ(d.impl->getRealAttrArr(Tp::Block::attr_factors), std::vector<double>{0.125});

    // Once d sets its own string array, the archetype's later {"later"} no longer reaches it.
    d.impl->setStringAttrArr(Tp::Block::attr_tags, {"own"}, true);
    a->setStringAttrArr(Tp::Block::attr_tags, {"later"}, true);
    EXPECT_EQ(d.impl->getStringAttrArr(Tp::Block::attr_tags), std::vector<std::string>{"own"});
}

// Each item is followed by ';' and nothing is escaped. So {"a;b", "c"} reads "a;b;c;", which
// cannot be split back into two items, and an empty array reads "".
TEST_F(MemObjectTest, StringArrayReadsAsStringJoinedWithoutEscaping) {
    Object a = block();
    a.impl->setStringAttrArr(Tp::Block::attr_tags, {"a;b", "c"}, true);
    EXPECT_EQ(a.impl->getStringAttr(Tp::Block::attr_tags), "a;b;c;");
    a.impl->setStringAttrArr(Tp::Block::attr_tags, {}, true);
    EXPECT_EQ(a.impl->getStringAttr(Tp::Block::attr_tags), "");
}

// Each getter falls back to the meta attribute's default. For example, attr_count reads 7 and
// attr_sizes reads {1, 3}.
TEST_F(MemObjectTest, UnsetAttributesReadTheMetaDefaultsWithoutStoringThem) {
    Object a = block();
    ObjectImpl* o = a.impl;
    EXPECT_EQ(o->getIntegerAttr(Tp::Block::attr_count), 7);
    EXPECT_DOUBLE_EQ(o->getRealAttr(Tp::Block::attr_weight), 1.5);
    EXPECT_FALSE(o->getBooleanAttr(Tp::Block::attr_enabled));  // Booleans never consult defvalue
    EXPECT_EQ(o->getStringAttr(Tp::Block::attr_label), "");
    EXPECT_EQ(o->getIntegerAttrArr(Tp::Block::attr_sizes), (std::vector<std::int64_t>{1, 3}));
    // String arrays read the default list as it stands, even for an ordered attribute.
    EXPECT_EQ(o->getStringAttrArr(Tp::Block::attr_tags), (std::vector<std::string>{"b", "a", "b"}));
    EXPECT_EQ(o->getRealAttrArr(Tp::Block::attr_factors), (std::vector<double>{2.5, 0.5}));
    EXPECT_EQ(o->getBooleanAttrArr(Tp::Block::attr_flags), (std::vector<bool>{true, false}));
    // The meta attribute's own defvalue has no default of its own.
    EXPECT_TRUE(Tp::Block::metaClass.impl->getStringAttrArr(Uml::Attribute::attr_defvalue).empty());
    // The reads stored nothing, so both value tables are still empty after them.
    const StaticObject* s = static_cast<StaticObject*>(o);
    EXPECT_TRUE(s->IntegerValues().empty());
    EXPECT_TRUE(s->IntegerArrayValues().empty());
}

TEST_F(MemObjectTest, IntegerDefaultTakesTheLeadingDigits) {
    // A meta attribute of our own whose default is digits followed by letters.
    Object cls = Tp::Block::metaClass;
    Uml::Attribute attr = Uml::CreateAttribute();
    // "12abc" is a default whose leading digits are taken, so the getter reads 12.
    attr.impl->setStringAttrArr(Uml::Attribute::attr_defvalue, {"12abc"}, true);
    Object a = block();
    EXPECT_EQ(a.impl->getIntegerAttr(attr), 12);
    // With the default list empty, the same attribute reads 0. That shows the default is not
    // cached on the object.
    attr.impl->setStringAttrArr(Uml::Attribute::attr_defvalue, {}, true);
    EXPECT_EQ(a.impl->getIntegerAttr(attr), 0);  // read anew each time
}

// The handle a creator passes may be a temporary: the object must not keep pointing at it,
// or it reads as whatever class the handle names next, or at freed memory.
TEST_F(MemObjectTest, ObjectsKeepTheirClassWhenTheCreatorsHandleGoes) {
    // Networks made by one case outlive the lambda. They are kept here and closed without update
    // at the end, so "other.mem" is never written.
    std::vector<std::unique_ptr<StaticDataNetwork, NetworkDeleter>> networks;
    // `cls` is a reference to a long-lived class handle. `make` creates an object from a handle
    // the caller is about to change and free.
    struct Case {
        const char* name;
        const Object& cls;
        std::function<Object(const Object& handle)> make;
    };
    const Case cases[] = {
        {"createChild", Tp::Block::metaClass,
         [&](const Object& h) { return Child(root, Tp::Folder::role_elements, h); }},
        {"instance of a real archetype", Tp::Block::metaClass,
         [&](const Object& h) {
             Object arche = block();
             return Object(root.impl->createChild(Tp::Folder::role_elements, h, arche.impl, false, true));
         }},
        {"root of a new network", Tp::Folder::metaClass,
         [&](const Object& h) {
             networks.emplace_back(new StaticDataNetwork(&Tp::descriptor));
             networks.back()->CreateNew("other.mem", "Tp", h, 2);
             return networks.back()->GetRootObject();
         }},
        {"meta object", Uml::Class::metaClass, [&](const Object& h) { return Uml::NewStaticMetaObject(h); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The handle is on the heap so that deleting it really frees the memory a kept pointer
        // would reach.
        auto* handle = new Object(c.cls);
        Object made = c.make(*handle);
        *handle = Tp::Port::metaClass;  // the caller's variable goes on to name another class
        delete handle;                  // and then goes
        // Both equality and uniqueId are compared, so an object still pointing at the freed handle
        // would fail one or the other.
        EXPECT_EQ(made.impl->type(), c.cls);
        EXPECT_EQ(made.impl->type().uniqueId(), c.cls.uniqueId());
    }
    for (auto& n : networks) n->CloseNoUpdate();
}

TEST_F(MemObjectTest, TypeHoldersAreSharedAndFreedWithTheirLastUser) {
    // The test starts with no users of Port's holder; otherwise the counts below would be off.
    ASSERT_EQ(SafeTypeContainer::UserCount(Tp::Port::metaClass), 0);
    const Object* h1 = GetSafeType(Tp::Port::metaClass);
    auto* first = new StaticObject(h1, 1, nullptr, false, true);
    const Object* h2 = GetSafeType(Tp::Port::metaClass);
    auto* second = new StaticObject(h2, 1, nullptr, false, true);
    // Two requests for one class share one holder, and each object created from it counts one
    // user.
    EXPECT_EQ(h1, h2);
    EXPECT_EQ(SafeTypeContainer::UserCount(Tp::Port::metaClass), 2);
    EXPECT_EQ(first->type().uniqueId(), Tp::Port::metaClass.uniqueId());
    first->release();
    EXPECT_EQ(SafeTypeContainer::UserCount(Tp::Port::metaClass), 1);
    EXPECT_TRUE(SafeTypeContainer::IsHolder(h2));
    // The last release frees the holder, so IsHolder no longer knows the pointer.
    second->release();
    EXPECT_EQ(SafeTypeContainer::UserCount(Tp::Port::metaClass), 0);
    EXPECT_FALSE(SafeTypeContainer::IsHolder(h2));

    // Runs of one class, then another, then the first again, and a holder made anew once
    // its class's last user went: every use is counted on the holder of its own class.
    std::vector<StaticObject*> made;
    // The sequence is Port, Port, Block, Port. Counts end at 3 and 1, and made[0] and made[3]
    // share one holder although a Block sits between them.
    for (const Uml::Class& cls : {Tp::Port::metaClass, Tp::Port::metaClass, Tp::Block::metaClass, Tp::Port::metaClass})
        made.push_back(new StaticObject(SafeTypeContainer::TakeType(cls), 1, nullptr, false, true));
    EXPECT_EQ(SafeTypeContainer::UserCount(Tp::Port::metaClass), 3);
    EXPECT_EQ(SafeTypeContainer::UserCount(Tp::Block::metaClass), 1);
    EXPECT_EQ(made[0]->TypePointer(), made[3]->TypePointer());
    EXPECT_EQ(made[2]->type().uniqueId(), Tp::Block::metaClass.uniqueId());
    const Object* blockHolder = made[2]->TypePointer();
    EXPECT_TRUE(SafeTypeContainer::IsHolder(blockHolder));
    made[2]->release();
    EXPECT_FALSE(SafeTypeContainer::IsHolder(blockHolder));
    EXPECT_EQ(SafeTypeContainer::UserCount(Tp::Block::metaClass), 0);
    // Block's holder was freed when its count reached 0. TakeType makes a new one, starting at 1.
    auto* again = new StaticObject(SafeTypeContainer::TakeType(Tp::Block::metaClass), 1, nullptr, false, true);
    EXPECT_EQ(SafeTypeContainer::UserCount(Tp::Block::metaClass), 1);
    // A holder passed in counts one more use of itself.
    auto* byHolder = new StaticObject(SafeTypeContainer::TakeType(*again->TypePointer()), 1, nullptr, false, true);
    EXPECT_EQ(SafeTypeContainer::UserCount(Tp::Block::metaClass), 2);
    again->release();
    byHolder->release();
    EXPECT_EQ(SafeTypeContainer::UserCount(Tp::Block::metaClass), 0);
    // made[2] was already released above, so only indices 0, 1 and 3 remain.
    for (std::size_t i : {0, 1, 3}) made[i]->release();
    EXPECT_EQ(SafeTypeContainer::UserCount(Tp::Port::metaClass), 0);
}

}  // namespace

namespace {

using MemStringValueTest = ModelTest;

// A MEM file ends every text with a NUL byte: a value or array item holding one is refused
// when it is set, naming the attribute, with the object and its copies unchanged. A long text
// is kept (a network that is never saved may hold one; the save refuses it).
TEST_F(MemStringValueTest, ANulByteIsRefusedWhenSetALongTextIsKept) {
    Object a = block();
    // `d` is an instance of `a`, so it reads the values set on `a` below, and any change that got
    // through would show on it too.
    Object d = Derive(root, Tp::Folder::role_elements, a, false);
    a.impl->setStringAttr(Tp::Block::attr_label, "before", true);
    a.impl->setStringAttrArr(Tp::Block::attr_tags, {"x", "y"}, true);
    // The explicit length 3 keeps the NUL. Built from the literal alone, the string would stop at
    // "a".
    const std::string nul("a\0b", 3);
    struct Case {
        const char* what;
        std::function<void()> set;
        std::string expected;
    } cases[] = {
        {"value", [&] { a.impl->setStringAttr(Tp::Block::attr_label, nul, true); },
         "The value of attribute 'label' holds a NUL byte, which a MEM file cannot hold; nothing was set"},
        {"array item", [&] { a.impl->setStringAttrArr(Tp::Block::attr_tags, {"ok", nul}, true); },
         "The value of attribute 'tags' holds a NUL byte, which a MEM file cannot hold; nothing was set"},
    };
    // messageOf yields the exception text, and each message names the attribute being set.
    for (const Case& c : cases) EXPECT_EQ(messageOf(c.set), c.expected) << c.what;
    // Both objects still read their earlier values, so the refusal happens before anything is
    // stored or passed on.
    for (const Object& o : {a, d}) {
        EXPECT_EQ(o.impl->getStringAttr(Tp::Block::attr_label), "before");
        EXPECT_EQ(o.impl->getStringAttrArr(Tp::Block::attr_tags), (std::vector<std::string>{"x", "y"}));
    }
    // A 600-byte text gives "(no exception)" and reaches the derived object unchanged.
    const std::string longText(600, 'w');
    EXPECT_EQ(messageOf([&] { a.impl->setStringAttr(Tp::Block::attr_label, longText, true); }), "(no exception)");
    EXPECT_EQ(d.impl->getStringAttr(Tp::Block::attr_label), longText);
}

}  // namespace

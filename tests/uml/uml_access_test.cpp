// Typed handles, checked casts, object creation and the accessor proxies.
#include <gtest/gtest.h>

#include <functional>

#include "pym/mem/static_data_network.h"
#include "tests/support/message_of.h"
#include "tests/support/test_paradigm.h"

namespace {

// The fixed text of a refused cast, without the classes named after it.
std::string fixedText(const std::string& message) { return message.substr(0, message.find(':')); }

// A typed handle class written the way a generated paradigm API writes one.
class TBlock : public TypedObject {
    // The macros give TBlock the handle boilerplate and a Create function. The accessors below
    // each return a proxy bound to impl and one meta object, so reads and writes go straight to
    // the object.
    PYM_TYPED_HANDLE(TBlock, TypedObject)
    PYM_CREATABLE(TBlock)
    inline static Uml::Class& metaClass = Tp::Block::metaClass;
    StringAttrProxy name() const { return {impl, Tp::Element::attr_name}; }
    StringArrAttrProxy tags() const { return {impl, Tp::Block::attr_tags}; }
    // A single-end proxy: it is assigned one handle, and an empty handle clears the link.
    AssocEndProxy<TBlock> next() const { return {impl, Tp::Block::role_next}; }
};
PYM_TYPED_HANDLE_BODY(TBlock)
PYM_CREATABLE_BODY(TBlock)

class TPort : public TypedObject {
    PYM_TYPED_HANDLE(TPort, TypedObject)
    inline static Uml::Class& metaClass = Tp::Port::metaClass;
    // A set proxy for a role that may hold several ports, unlike next().
    AssocSetProxy<TPort> dst() const { return {impl, Tp::Port::role_dst}; }
};
PYM_TYPED_HANDLE_BODY(TPort)

class UmlAccess : public ::testing::Test {
protected:
    // Every test starts on a fresh network whose root is a Folder, kept as root for the tests to
    // build under.
    void SetUp() override {
        dn = std::make_unique<StaticDataNetwork>(&Tp::descriptor);
        dn->CreateNew("access.mem", "Tp", Tp::Folder::metaClass, 2);
        root = dn->GetRootObject();
    }
    void TearDown() override {
        // The root handle is emptied before the network is closed and destroyed, so no handle to
        // its root outlives it.
        root = Object();
        dn->CloseNoUpdate();
        dn.reset();
    }
    // Makes a new Block in the root's elements role on each call.
    TBlock block() { return TBlock::Create(root, Tp::Folder::role_elements); }

    std::unique_ptr<StaticDataNetwork> dn;
    Object root;
};

TEST_F(UmlAccess, CastsCheckTheClass) {
    // Each case runs one cast and states whether it must pass. A failure is recognised by its
    // message, not by the exception type.
    struct Case {
        const char* what;
        std::function<void()> cast;
        bool passes;
    } cases[] = {
        {"role to its own class", [] { Uml::AssociationRole::Cast(Uml::Class::role_baseTypes); }, true},
        {"role to its base class", [] { Uml::GenericRole::Cast(Uml::Class::role_baseTypes); }, true},
        {"role to a sibling class", [] { Uml::CompositionChildRole::Cast(Uml::Class::role_baseTypes); }, false},
        {"role to an unrelated class", [] { Uml::Class::Cast(Uml::Class::role_baseTypes); }, false},
        {"base to derived class", [] { Uml::AssociationRole::Cast(Uml::GenericRole::Cast(Uml::Class::role_baseTypes)); }, true},
        {"class object to Class", [] { Uml::Class::Cast(Uml::Attribute::metaClass); }, true},
        {"attribute to Class", [] { Uml::Class::Cast(Uml::Attribute::attr_name); }, false},
        {"null object to anything", [] { EXPECT_TRUE(Uml::Class::Cast(Object()).isNull()); }, true},
    };
    // fixedText cuts the message at the first colon, so only "Invalid cast" is compared and the
    // class names after it are not.
    for (const Case& c : cases) {
        if (c.passes)
            EXPECT_NO_THROW(c.cast()) << c.what;
        else
            EXPECT_EQ(fixedText(messageOf(c.cast)), "Invalid cast") << c.what;
    }
    // The Block seen as a plain Object casts back to TBlock but not to TPort. A checked cast to
    // its base class Element passes.
    TBlock b = block();
    Object untyped = b;
    EXPECT_EQ(TBlock::Cast(untyped), b);
    EXPECT_EQ(fixedText(messageOf([&] { TPort::Cast(untyped); })), "Invalid cast");
    EXPECT_NO_THROW(Object(CheckedCast(untyped, Tp::Element::metaClass)));
}

TEST_F(UmlAccess, CreateObjectWantsTheArchetypeOfTheSameClass) {
    TBlock archetype = block();
    // The archetype has the same class, so creation goes through. A true flag makes a subtype and
    // a false flag makes an instance.
    Object derived(CreateObject(Tp::Block::metaClass, root, Tp::Folder::role_elements, archetype.impl, true));
    EXPECT_EQ(derived.archetype(), archetype);
    EXPECT_TRUE(derived.impl->isSubtype());
    Object instance(CreateObject(Tp::Block::metaClass, root, Tp::Folder::role_elements, archetype.impl, false));
    EXPECT_TRUE(instance.impl->isInstance());
    EXPECT_TRUE(instance.hasRealArchetype());
    // Element is a base class of Block: a cast would pass, creation does not.
    EXPECT_EQ(messageOf([&] { CreateObject(Tp::Element::metaClass, root, Tp::Folder::role_elements, archetype.impl, true); }),
              "Type of archetype and type must be the same!");
    // With NullChildRole and no archetype, the object is still placed under root, and its
    // archetype reads as null.
    Object plain(CreateObject(Tp::Block::metaClass, root, NullChildRole, NULLOBJECT, true));
    EXPECT_TRUE(plain.archetype().isNull());
    EXPECT_EQ(plain.parent(), root);
}

TEST_F(UmlAccess, ScalarProxiesReadAndWriteDirectly) {
    TBlock b = block();
    b.name() = "alpha";
    EXPECT_EQ(b.name().get(), "alpha");
    EXPECT_EQ(b.impl->getStringAttr(Tp::Element::attr_name), "alpha");
    // The unset count reads as 7, the value the paradigm gives as its default.
    IntegerAttrProxy count(b.impl, Tp::Block::attr_count);
    EXPECT_EQ(count.get(), 7);  // the default
    count = -3;
    EXPECT_EQ(static_cast<std::int64_t>(count), -3);
    RealAttrProxy weight(b.impl, Tp::Block::attr_weight);
    weight = 0.25;
    EXPECT_EQ(weight.get(), 0.25);
    BooleanAttrProxy enabled(b.impl, Tp::Block::attr_enabled);
    enabled = true;
    EXPECT_TRUE(enabled);
    // Reading through a proxy of a null handle throws instead of returning an empty value.
    EXPECT_EQ(messageOf([] { Uml::Class().name().get(); }), "Object handle is null");
}

TEST_F(UmlAccess, StringArraysOfOrderedAttributesAreSets) {
    TBlock b = block();
    // tags is an ordered attribute. Writing b, a, b stores a sorted set without duplicates, read
    // back as a, b.
    b.tags() = std::vector<std::string>{"b", "a", "b"};
    EXPECT_EQ(b.tags().get(), (std::vector<std::string>{"a", "b"}));
    // defvalue is not ordered, so the same list keeps its order and its repeated item.
    Uml::Attribute free = Uml::CreateAttribute();  // defvalue is not ordered
    free.defvalue() = std::vector<std::string>{"b", "a", "b"};
    EXPECT_EQ(free.defvalue().get(), (std::vector<std::string>{"b", "a", "b"}));
    EXPECT_EQ(messageOf([&] { b.tags()[0] = "z"; }),
              "Items at a specified position in ordered attributes can not be set directly!");
    EXPECT_EQ(b.tags().get(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(UmlAccess, ItemProxiesWorkOnTheirOwnCopy) {
    Uml::Attribute attr = Uml::CreateAttribute();
    attr.defvalue() = std::vector<std::string>{"x", "y"};
    // Reading past the end, here position 7 of 2 items, gives an empty string instead of throwing.
    EXPECT_EQ(attr.defvalue()[1].get(), "y");
    EXPECT_EQ(attr.defvalue()[7].get(), "");
    // Writing at position 3 of a 2-item list pads position 2 with an empty string, giving 4 items.
    StringArrItemProxy item = attr.defvalue()[3];
    item = "w";
    EXPECT_EQ(attr.defvalue().get(), (std::vector<std::string>{"x", "y", "", "w"}));
    item = "v";  // builds on the copy, which holds "w" already at 3
    EXPECT_EQ(attr.defvalue().get(), (std::vector<std::string>{"x", "y", "", "v"}));

    // Two item proxies at the same position compare equal. After ++ moves b to position 1, they
    // differ.
    StringArrItemProxy a = attr.defvalue()[0];
    StringArrItemProxy b = attr.defvalue()[0];
    EXPECT_TRUE(a == b);
    ++b;
    EXPECT_EQ(b.position(), 1u);
    EXPECT_TRUE(a != b);
    // Once a is written it works on its own copy. Comparing it with b, which still holds the old
    // list, throws the unrelated-iterators message.
    a = "changed";
    EXPECT_EQ(messageOf([&] { (void)(a == b); }), "Comparision of two unrelated iterators!");
    // Indexing a proxy built on a null object pointer throws at once.
    EXPECT_EQ(messageOf([] { StringArrAttrProxy(nullptr, Uml::Attribute::attr_defvalue)[0]; }),
              "Object pointer is NULL");
}

TEST_F(UmlAccess, EndAndSetProxiesWriteWholeLists) {
    TBlock a = block(), b = block();
    a.next() = b;
    EXPECT_EQ(a.next().get(), b);
    EXPECT_EQ(MakeObjectVector(a.impl->getAssociation(Tp::Block::role_next, 0)).size(), 1u);
    a.next() = TBlock();
    EXPECT_TRUE(a.next().get().isNull());
    EXPECT_TRUE(a.impl->getAssociation(Tp::Block::role_next, 0).empty());

    // p is an input and q an output of the same block, so a dst link between them stays within one
    // parent.
    TPort p = TPort::Cast(Object(a.impl->createChild(Tp::Block::role_inputs, Tp::Port::metaClass, nullptr, false, true)));
    TPort q = TPort::Cast(Object(a.impl->createChild(Tp::Block::role_outputs, Tp::Port::metaClass, nullptr, false, true)));
    // += returns the set as written, here just q.
    std::set<TPort> after = (p.dst() += q);
    EXPECT_EQ(after, std::set<TPort>{q});
    EXPECT_EQ(p.dst().get(), std::set<TPort>{q});
    after = (p.dst() += q);  // already there: the same set is written back
    EXPECT_EQ(p.dst().get(), std::set<TPort>{q});
}

// root ends up holding two children: a Block in elements and a Folder in folders.
TEST_F(UmlAccess, ChildrenProxiesNarrowByClass) {
    TBlock b = block();
    Object folder(root.impl->createChild(Tp::Folder::role_folders, Tp::Folder::metaClass, nullptr, false, true));
    // With only the role given, the proxy keeps the Blocks and drops the Folder. With an empty
    // Object as the third argument, both children come back.
    std::set<TBlock> blocks = ChildrenProxy<TBlock>(root.impl, NullChildRole);
    EXPECT_EQ(blocks, std::set<TBlock>{b});
    std::set<TBlock> all = ChildrenProxy<TBlock>(root.impl, NullChildRole, Object());
    EXPECT_EQ(all.size(), 2u);
    EXPECT_EQ(ChildProxy<TBlock>(root.impl, Tp::Folder::role_elements).get(), b);
    // The parent is read through the checked cast: a Folder is no Block.
    EXPECT_EQ(fixedText(messageOf([&] { ParentProxy<TBlock>(b.impl, NullParentRole).get(); })), "Invalid cast");
    // A Block made in Block_children has b as its parent in the Block_parent role.
    Object nested(b.impl->createChild(Tp::Block::role_Block_children, Tp::Block::metaClass, nullptr, false, true));
    EXPECT_EQ(ParentProxy<TBlock>(nested.impl, Tp::Block::role_Block_parent).get(), b);
}

}  // namespace

namespace {

// Uml itself as a paradigm: a meta-model held as a model of an in-memory network.
TEST(UmlAsParadigm, CreateBuildsTypedObjectsInANetwork) {
    // The network's paradigm is Uml itself, so its objects are meta objects: a Diagram root
    // holding a Class with one Attribute.
    StaticDataNetwork dn(&Uml::descriptor);
    dn.CreateNew("meta.mem", "Uml", Uml::Diagram::metaClass, 2);
    Uml::Diagram d = Uml::Diagram::Cast(dn.GetRootObject());
    d.name() = "Made";
    Uml::Class c = Uml::Class::Create(d, Uml::Diagram::role_classes);
    c.name() = "Thing";
    Uml::Attribute a = Uml::Attribute::Create(c);  // the backend finds the one composition
    a.name() = "size";
    a.type() = "Integer";
    a.defvalue() = std::vector<std::string>{"4"};
    // The object keeps its class through a handle of its own, not the one the creator passed.
    EXPECT_EQ(c.impl->type(), Uml::Class::metaClass);
    // The new class is found by its name in the diagram, and its attributes hold only the one just
    // added.
    EXPECT_EQ(Uml::ClassByName(d, "Thing"), c);
    EXPECT_EQ(Uml::AncestorAttributes(c), std::set<Uml::Attribute>{a});
    EXPECT_EQ(Uml::Class(a.parent()), c);
    EXPECT_EQ(a.visibility().get(), "public");  // read from the meta attribute's default
    // Casting a Class to Attribute throws, as for the test paradigm's classes.
    EXPECT_EQ(fixedText(messageOf([&] { Uml::Attribute::Cast(c); })), "Invalid cast");
    dn.CloseNoUpdate();
}

}  // namespace

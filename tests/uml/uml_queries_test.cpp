// Queries over meta-models: the Uml one, the shared test paradigm and small ones built here.
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/message_of.h"
#include "tests/support/test_paradigm.h"

namespace {

// A scratch diagram for meta-model shapes the test paradigm does not have.
class Scratch {
public:
    // Tp::Initialize runs before the scratch diagram is made. The new diagram is named Scratch and
    // passed to KeepMetaModel.
    Scratch() {
        Tp::Initialize();
        diagram = Uml::CreateDiagram();
        Uml::InitDiagram(diagram, "Scratch");
        Uml::KeepMetaModel(diagram);
    }
    // Makes a class inside the scratch diagram. isAbstract is passed through to InitClass.
    Uml::Class cls(const char* name, bool isAbstract = false) {
        Uml::Class c = Uml::CreateClass();
        Uml::InitClass(c, diagram, name, isAbstract);
        return c;
    }
    // Returns the role that targets `to` (navigated from `from`).
    Uml::AssociationRole assoc(const Uml::Class& from, const char* toName, const Uml::Class& to, std::int64_t max,
                               bool navigable = true) {
        Uml::Association a = Uml::CreateAssociation();
        Uml::InitAssociation(a, diagram, "");
        Uml::AssociationRole there = Uml::CreateAssociationRole(), back = Uml::CreateAssociationRole();
        Uml::InitAssociationRole(there, a, toName, navigable, false, 0, max, to);
        Uml::InitAssociationRole(back, a, "", true, false, 0, 1, from);
        return there;
    }
    // The parent role is navigable and named parentName. The child role has min 0, the given max
    // and the given navigability. first is the parent role and second the child role.
    std::pair<Uml::CompositionParentRole, Uml::CompositionChildRole> comp(const Uml::Class& parent,
                                                                         const char* parentName,
                                                                         const Uml::Class& child,
                                                                         const char* childName, std::int64_t max,
                                                                         bool childNavigable = true) {
        Uml::Composition c = Uml::CreateComposition();
        Uml::InitComposition(c, diagram, "");
        Uml::CompositionParentRole pr = Uml::CreateCompositionParentRole();
        Uml::CompositionChildRole cr = Uml::CreateCompositionChildRole();
        Uml::InitCompositionParentRole(pr, c, parentName, true, parent);
        Uml::InitCompositionChildRole(cr, c, childName, childNavigable, 0, max, child);
        return {pr, cr};
    }
    Uml::Diagram diagram;
};

// Expected names follow a few rules. An unnamed role is named from its target class: lower case,
// with "es" after s and "s" after x or y. "box" with max 2 gives "boxs", and max 1 keeps the
// singular. A given name is kept. Unnamed composition roles join the class name with _parent,
// _child or _children. A role that cannot be navigated gets arole or prole. A non-role gives the
// error text.
TEST(UmlQueries, RoleAccessNames) {
    Scratch s;
    Uml::Class bus = s.cls("Bus"), port = s.cls("Port"), entity = s.cls("Entity"), box = s.cls("box"),
               folder = s.cls("Folder"), odd = s.cls("_x");
    Uml::AssociationRole hidden = s.assoc(bus, "", port, -1, false);
    struct Case {
        Object role;
        std::string name;
    } cases[] = {
        {s.assoc(port, "", bus, -1), "buses"},
        {s.assoc(bus, "", port, -1), "ports"},
        {s.assoc(bus, "", entity, -1), "entityes"},
        {s.assoc(port, "", bus, 1), "bus"},
        {s.assoc(port, "", bus, 5), "buses"},
        {s.assoc(port, "", box, 1), "box"},
        {s.assoc(port, "", box, 2), "boxs"},
        {s.assoc(port, "", odd, 1), "_x"},
        {s.assoc(port, "wire", bus, -1), "wire"},
        {s.comp(folder, "", port, "items", -1).first, "items_Folder_parent"},
        {s.comp(folder, "", port, "", -1).first, "Folder_parent"},
        {s.comp(folder, "", port, "", 1).second, "Port_child"},
        {s.comp(folder, "", port, "", 5).second, "Port_children"},
        {s.comp(folder, "up", port, "down", 5).first, "up"},
        {s.comp(folder, "", port, "", 5, false).second, "prole"},
        {hidden, "arole"},
        {Tp::Block::role_ports, "ports"},
        {Tp::Port::role_block, "block"},
        {Tp::Block::role_Block_children, "Block_children"},
        {Tp::Block::role_Block_parent, "Block_parent"},
        {Tp::Element::role_referrers, "referrers"},  // named, although not navigable
        {Uml::Class::metaClass, "<namegen error>"},  // not a role at all
    };
    for (const Case& c : cases) {
        std::string expected = c.name;
        // The arole and prole names end in the role's uniqueId, so the expected text is completed
        // here.
        if (expected == "arole" || expected == "prole") expected += std::to_string(c.role.uniqueId());
        EXPECT_EQ(Uml::RoleAccessName(c.role), expected);
    }
}

// ChildRoleName gives the class name for an unnamed navigable child role. It gives "" when the
// role cannot be navigated, and the given name when there is one. Association roles and parent
// roles give the error text.
TEST(UmlQueries, ChildRoleNames) {
    Scratch s;
    Uml::Class folder = s.cls("Folder"), port = s.cls("Port");
    EXPECT_EQ(Uml::ChildRoleName(s.comp(folder, "", port, "", -1).second), "Port");
    EXPECT_EQ(Uml::ChildRoleName(s.comp(folder, "", port, "", -1, false).second), "");
    EXPECT_EQ(Uml::ChildRoleName(s.comp(folder, "", port, "items", -1, false).second), "items");
    EXPECT_EQ(Uml::ChildRoleName(s.assoc(folder, "", port, 1)), "<namegen error>");
    EXPECT_EQ(Uml::ChildRoleName(s.comp(folder, "", port, "", -1).first), "<namegen error>");
}

// FindComposition(child, parent) returns a composition only when exactly one joins the two
// classes. Block under Block has two, inputs and outputs, so the answer is null.
TEST(UmlQueries, FindCompositionNeedsExactlyOneMatch) {
    Tp::Initialize();
    auto compOf = [](const Uml::CompositionChildRole& r) { return Uml::Composition(r.parent()); };
    EXPECT_EQ(Uml::FindComposition(Tp::Block::metaClass, Tp::Folder::metaClass), compOf(Tp::Folder::role_elements));
    EXPECT_EQ(Uml::FindComposition(Tp::Port::metaClass, Tp::Folder::metaClass), compOf(Tp::Folder::role_elements));
    EXPECT_EQ(Uml::FindComposition(Tp::Folder::metaClass, Tp::Folder::metaClass), compOf(Tp::Folder::role_folders));
    EXPECT_EQ(Uml::FindComposition(Tp::Block::metaClass, Tp::Block::metaClass),
              compOf(Tp::Block::role_Block_children));
    EXPECT_TRUE(Uml::FindComposition(Tp::Port::metaClass, Tp::Block::metaClass).isNull());  // inputs and outputs
    EXPECT_TRUE(Uml::FindComposition(Tp::Folder::metaClass, Tp::Block::metaClass).isNull());  // none

    // A child class and its base class with compositions of their own under one parent.
    Scratch s;
    Uml::Class parent = s.cls("P"), base = s.cls("B"), derived = s.cls("D");
    Uml::AddInheritance(base, derived);
    auto viaBase = s.comp(parent, "p", base, "bs", -1);
    // derived has no composition of its own, so it finds the one made for its base.
    EXPECT_EQ(Uml::FindComposition(derived, parent), compOf(viaBase.second));
    // Now two compositions apply to derived: its own and its base's. The answer becomes null,
    // while base still finds exactly its own.
    s.comp(parent, "p", derived, "ds", -1);
    EXPECT_TRUE(Uml::FindComposition(derived, parent).isNull());
    EXPECT_EQ(Uml::FindComposition(base, parent), compOf(viaBase.second));
}

// OtherRole works both ways across associations and across compositions. inputs and inputOf are
// the two ends of one composition.
TEST(UmlQueries, OtherRoleDecidesByIdentity) {
    Tp::Initialize();
    EXPECT_EQ(Uml::OtherRole(Tp::Block::role_next), Tp::Block::role_prev);
    EXPECT_EQ(Uml::OtherRole(Tp::Block::role_prev), Tp::Block::role_next);
    EXPECT_EQ(Uml::OtherRole(Uml::Class::role_baseTypes), Uml::Class::role_subTypes);
    EXPECT_EQ(Uml::OtherRole(Uml::Class::role_subTypes), Uml::Class::role_baseTypes);
    EXPECT_EQ(Uml::OtherRole(Tp::Port::role_src), Tp::Port::role_dst);
    EXPECT_EQ(Uml::OtherRole(Tp::Block::role_inputs), Tp::Port::role_inputOf);
    EXPECT_EQ(Uml::OtherRole(Tp::Port::role_inputOf), Tp::Block::role_inputs);
    // An association with one role only has no other one.
    Scratch s;
    Uml::Association lonely = Uml::CreateAssociation();
    Uml::InitAssociation(lonely, s.diagram, "");
    Uml::AssociationRole only = Uml::CreateAssociationRole();
    Uml::Class l = s.cls("L");
    Uml::InitAssociationRole(only, lonely, "only", true, false, 0, 1, l);
    // With no opposite role, the lone role leads nowhere, so l has no association targets at all.
    EXPECT_TRUE(Uml::OtherRole(only).isNull());
    EXPECT_TRUE(Uml::AssociationTargetRoles(l).empty());
}

// A diamond: d reaches a through both b and c, yet a appears once in its ancestors.
TEST(UmlQueries, InheritanceWalks) {
    Scratch s;
    Uml::Class a = s.cls("A"), b = s.cls("B"), c = s.cls("C"), d = s.cls("D");
    Uml::AddInheritance(a, b);
    Uml::AddInheritance(a, c);
    Uml::AddInheritance(b, d);
    Uml::AddInheritance(c, d);
    EXPECT_EQ(Uml::AncestorClasses(d), (std::set<Uml::Class>{a, b, c, d}));
    EXPECT_EQ(Uml::DescendantClasses(a), (std::set<Uml::Class>{a, b, c, d}));
    EXPECT_EQ(Uml::AncestorClasses(a), std::set<Uml::Class>{a});
    EXPECT_EQ(Uml::DescendantClasses(d), std::set<Uml::Class>{d});
    EXPECT_TRUE(Uml::IsDerivedFrom(d, a));
    // A class counts as derived from itself. Two null objects compare as derived, but a null
    // object against a class throws.
    EXPECT_TRUE(Uml::IsDerivedFrom(c, c));
    EXPECT_FALSE(Uml::IsDerivedFrom(a, d));
    EXPECT_FALSE(Uml::IsDerivedFrom(b, c));
    EXPECT_TRUE(Uml::IsDerivedFrom(Object(), Object()));
    EXPECT_THROW(Uml::IsDerivedFrom(Object(), a), pym_exception);
}

// x and y inherit from each other. The walks still end, each giving both classes, and a class
// outside the cycle is not found.
TEST(UmlQueries, CyclicInheritanceEnds) {
    Scratch s;
    Uml::Class x = s.cls("X"), y = s.cls("Y"), z = s.cls("Z");
    Uml::AddInheritance(x, y);
    Uml::AddInheritance(y, x);
    EXPECT_EQ(Uml::AncestorClasses(x), (std::set<Uml::Class>{x, y}));
    EXPECT_EQ(Uml::DescendantClasses(y), (std::set<Uml::Class>{x, y}));
    EXPECT_FALSE(Uml::IsDerivedFrom(x, z));
    EXPECT_TRUE(Uml::IsDerivedFrom(x, y));
    EXPECT_TRUE(Uml::FindComposition(x, z).isNull());
}

// The elements role counts as polymorphic. A role whose class is abstract with only one concrete
// subclass does not.
TEST(UmlQueries, PolymorphicChildRoles) {
    Tp::Initialize();
    EXPECT_TRUE(Uml::IsPolymorphicChildRole(Tp::Folder::role_elements));  // Block and Port
    EXPECT_FALSE(Uml::IsPolymorphicChildRole(Tp::Block::role_inputs));
    Scratch s;
    Uml::Class parent = s.cls("P"), abstractBase = s.cls("A", true), only = s.cls("O");
    Uml::AddInheritance(abstractBase, only);
    EXPECT_FALSE(Uml::IsPolymorphicChildRole(s.comp(parent, "", abstractBase, "as", -1).second));
}

// The answers are kept between calls: each one asked before and after the meta-model grows
// must follow the growth.
TEST(UmlQueries, AnswersFollowAGrowingMetaModel) {
    Scratch s;
    Uml::Class parent = s.cls("P"), base = s.cls("B"), derived = s.cls("D"), other = s.cls("O");
    EXPECT_EQ(Uml::AncestorClasses(derived), (std::set<Uml::Class>{derived}));
    EXPECT_TRUE(Uml::AncestorAttributes(derived).empty());
    EXPECT_TRUE(Uml::AncestorAssociationTargetRoles(derived).empty());
    EXPECT_FALSE(Uml::IsDerivedFrom(derived, base));
    EXPECT_TRUE(Uml::FindComposition(derived, parent).isNull());

    // After the inheritance is added, the ancestors widen to include base. There is still no
    // composition yet, so FindComposition stays null.
    Uml::AddInheritance(base, derived);
    EXPECT_EQ(Uml::AncestorClasses(derived), (std::set<Uml::Class>{derived, base}));
    EXPECT_TRUE(Uml::IsDerivedFrom(derived, base));
    EXPECT_TRUE(Uml::FindComposition(derived, parent).isNull());

    Uml::Attribute size = Uml::CreateAttribute();
    // The attribute is added to base, yet it must appear among derived's ancestor attributes.
    Uml::InitAttribute(size, base, "size", "Integer", false, false, 0, 1, false, "public", {});
    EXPECT_EQ(Uml::AncestorAttributes(derived), (std::set<Uml::Attribute>{size}));

    Uml::AssociationRole toOther = s.assoc(base, "others", other, -1);
    EXPECT_EQ(Uml::AncestorAssociationTargetRoles(derived), (std::set<Uml::AssociationRole>{toOther}));

    // The composition is added to base after derived's lookup failed. The lookup must now find it,
    // and both ends must reach each other.
    auto roles = s.comp(parent, "p", base, "bs", -1);
    Uml::Composition made = Uml::FindComposition(derived, parent);
    EXPECT_EQ(made, Uml::Composition(roles.second.parent()));
    EXPECT_EQ(Uml::CompositionChildRoleOf(made), roles.second);
    EXPECT_EQ(Uml::OtherRole(roles.second), roles.first);
    EXPECT_EQ(Uml::OtherRole(roles.first), roles.second);
    // MetaPeer reads the child role's target, which is base.
    EXPECT_EQ(Uml::MetaPeer(roles.second, Uml::CompositionChildRole::role_target), base);

    // A second class above the base: every kept answer about the derived class widens.
    Uml::Class top = s.cls("T");
    // A class above base reaches derived's kept answers too, through two levels of inheritance.
    Uml::AddInheritance(top, base);
    EXPECT_EQ(Uml::AncestorClasses(derived), (std::set<Uml::Class>{derived, base, top}));
    EXPECT_TRUE(Uml::IsDerivedFrom(derived, top));

    // The null object is never kept: it throws as it always did.
    EXPECT_THROW(Uml::AncestorClasses(Object()), pym_exception);
    EXPECT_THROW(Uml::IsDerivedFrom(Object(), derived), pym_exception);
    EXPECT_TRUE(Uml::IsDerivedFrom(Object(), Object()));
}

// createChild deduces the composition from the classes: one asked for before the classes
// were joined is refused, the same one afterwards is made.
TEST(UmlQueries, CreateChildAfterTheMetaModelGrew) {
    Scratch s;
    Uml::Class root = s.cls("R"), leaf = s.cls("L");
    // The top object has class R and holds no children yet.
    Object top(Uml::NewStaticMetaObject(root));
    // With an empty role, createChild must deduce the composition. Before one exists, the message
    // names both classes with a "-s" ending.
    EXPECT_EQ(messageOf([&] { Object(top.impl->createChild(Object(), leaf, nullptr, false, true)); }),
              "Role must be specified for L-s in R-s: no composition joins the two classes");
    auto roles = s.comp(root, "r", leaf, "leaves", -1);
    // The same call after the composition is added succeeds and puts the child in the new child
    // role.
    Object made(top.impl->createChild(Object(), leaf, nullptr, false, true));
    EXPECT_EQ(MakeObjectVector(top.impl->getChildren(roles.second, Object())).size(), 1u);
}

// Class lookup by name is exact: case and a trailing space both make it fail.
TEST(UmlQueries, LookupsOverTheTestParadigm) {
    Tp::Initialize();
    EXPECT_EQ(Uml::ClassByName(Tp::diagram, "Block"), Tp::Block::metaClass);
    EXPECT_TRUE(Uml::ClassByName(Tp::diagram, "block").isNull());
    EXPECT_TRUE(Uml::ClassByName(Tp::diagram, "Block ").isNull());
    EXPECT_EQ(Uml::ClassByName(Uml::umlDiagram, "Attribute"), Uml::Attribute::metaClass);
    // Port's targets are only the roles it reaches by association. Block's ancestor targets
    // include referrers, which comes from Element.
    EXPECT_EQ(Uml::AssociationTargetRoles(Tp::Port::metaClass),
              (std::set<Uml::AssociationRole>{Tp::Port::role_src, Tp::Port::role_dst, Tp::Port::role_block}));
    EXPECT_EQ(Uml::AncestorAssociationTargetRoles(Tp::Block::metaClass),
              (std::set<Uml::AssociationRole>{Tp::Block::role_next, Tp::Block::role_prev, Tp::Block::role_ports,
                                              Tp::Block::role_ref, Tp::Element::role_referrers}));
    std::set<Uml::Attribute> attrs = Uml::AncestorAttributes(Tp::Port::metaClass);
    EXPECT_EQ(attrs, (std::set<Uml::Attribute>{Tp::Element::attr_name, Tp::Element::attr_note, Tp::Port::attr_index,
                                               Tp::Port::attr_rate, Tp::Port::attr_active}));
    // The connection association has Connection as its association class.
    Uml::Class linkClass = Tp::assoc_connection.assocClass();
    EXPECT_EQ(linkClass, Tp::Connection::metaClass);
}

}  // namespace

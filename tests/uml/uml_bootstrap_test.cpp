// The Uml meta-model as the bootstrap builds it.
#include <gtest/gtest.h>

#include <set>

#include "pym/core/data_network.h"
#include "pym/core/uml.h"

namespace {

class UmlBootstrap : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Uml::Initialize(); }
};

// Lists all 80 handles: the diagram, 12 classes, 35 attributes, 10 association roles in pairs, 11
// parent roles and 11 child roles. The order must match the bootstrap's order of creation, because
// the next test wants rising ids.
std::vector<const Object*> allHandles() {
    using namespace Uml;
    return {&umlDiagram,
            &CompositionParentRole::metaClass, &TaggedValue::metaClass, &CompositionChildRole::metaClass,
            &GenericRole::metaClass, &Association::metaClass, &AssociationRole::metaClass, &Constraint::metaClass,
            &Class::metaClass, &Diagram::metaClass, &Composition::metaClass, &ConstraintDefinition::metaClass,
            &Attribute::metaClass,
            &TaggedValue::attr_value, &TaggedValue::attr_name, &CompositionChildRole::attr_max,
            &CompositionChildRole::attr_min, &GenericRole::attr_isNavigable, &GenericRole::attr_name,
            &Association::attr_nonpersistent, &Association::attr_name, &AssociationRole::attr_max,
            &AssociationRole::attr_min, &AssociationRole::attr_isPrimary, &Constraint::attr_description,
            &Constraint::attr_name, &Constraint::attr_expression, &Class::attr_isAbstract, &Class::attr_stereotype,
            &Class::attr_name, &Class::attr_from, &Diagram::attr_name, &Composition::attr_nonpersistent,
            &Composition::attr_name, &ConstraintDefinition::attr_stereotype, &ConstraintDefinition::attr_name,
            &ConstraintDefinition::attr_parameterList, &ConstraintDefinition::attr_expression,
            &ConstraintDefinition::attr_returnType, &Attribute::attr_name, &Attribute::attr_type,
            &Attribute::attr_defvalue, &Attribute::attr_min, &Attribute::attr_max, &Attribute::attr_visibility,
            &Attribute::attr_ordered, &Attribute::attr_nonpersistent, &Attribute::attr_registry,
            &Class::role_parentRoles, &CompositionParentRole::role_target, &Class::role_childRoles,
            &CompositionChildRole::role_target, &Class::role_association, &Association::role_assocClass,
            &Class::role_associationRoles, &AssociationRole::role_target, &Class::role_baseTypes,
            &Class::role_subTypes,
            &AssociationRole::role_parent, &TaggedValue::role_assocParent, &ConstraintDefinition::role_parent,
            &TaggedValue::role_classParent, &Attribute::role_parent, &Constraint::role_parent, &Class::role_parent,
            &Association::role_parent, &Composition::role_parent, &CompositionChildRole::role_parent,
            &CompositionParentRole::role_parent,
            &Association::role_roles, &Association::role_tagValues, &Class::role_definitions,
            &Class::role_tagValues, &Class::role_attributes, &Class::role_constraints, &Diagram::role_classes,
            &Diagram::role_associations, &Diagram::role_compositions, &Composition::role_childRole,
            &Composition::role_parentRole};
}

TEST_F(UmlBootstrap, HandlesAreDistinctAndInCreationOrder) {
    std::vector<const Object*> handles = allHandles();
    ASSERT_EQ(handles.size(), 80u);
    // Strictly rising ids also prove that no two handles share an object.
    for (std::size_t i = 1; i < handles.size(); ++i)
        EXPECT_LT(handles[i - 1]->uniqueId(), handles[i]->uniqueId()) << i;
}

// The ids are compared before and after a second Initialize. Equal lists show the meta-model is
// not built again.
TEST_F(UmlBootstrap, SecondInitializeChangesNothing) {
    std::vector<std::int32_t> before;
    for (const Object* h : allHandles()) before.push_back(h->uniqueId());
    Uml::Initialize();
    std::vector<std::int32_t> after;
    for (const Object* h : allHandles()) after.push_back(h->uniqueId());
    EXPECT_EQ(before, after);
}

TEST_F(UmlBootstrap, DiagramHoldsTheMetaModel) {
    EXPECT_EQ(Uml::umlDiagram.name().get(), "Uml");
    // 12 classes, 5 associations and 11 compositions, matching the 10 association roles and 22
    // composition roles listed above.
    EXPECT_EQ(Uml::umlDiagram.classes().get().size(), 12u);
    std::set<Uml::Association> assocs = Uml::umlDiagram.associations();
    std::set<Uml::Composition> comps = Uml::umlDiagram.compositions();
    EXPECT_EQ(assocs.size(), 5u);
    EXPECT_EQ(comps.size(), 11u);
    // Every association of the meta-model is unnamed, joins exactly two roles and has no
    // association class.
    for (const Uml::Association& a : assocs) {
        EXPECT_EQ(a.name().get(), "");
        EXPECT_EQ(a.roles().get().size(), 2u);
        EXPECT_TRUE(a.assocClass().get().isNull());
    }
    // Each composition holds exactly one parent role and one child role. OtherRole leads from the
    // child role to the parent role of the same composition.
    for (const Uml::Composition& c : comps) {
        EXPECT_EQ(c.name().get(), "");
        EXPECT_EQ(MakeObjectVector(c.impl->getChildren(Uml::Composition::role_parentRole, Object())).size(), 1u);
        EXPECT_EQ(MakeObjectVector(c.impl->getChildren(Uml::Composition::role_childRole, Object())).size(), 1u);
        EXPECT_EQ(Uml::OtherRole(c.childRole().get()), c.parentRole().get());
    }
}

// GenericRole is the abstract base of exactly the three concrete role classes. Each of them has it
// as its only base.
TEST_F(UmlBootstrap, InheritanceOfTheRoleClasses) {
    EXPECT_TRUE(Uml::GenericRole::metaClass.isAbstract());
    std::set<Uml::Class> subs = Uml::GenericRole::metaClass.subTypes();
    EXPECT_EQ(subs, (std::set<Uml::Class>{Uml::CompositionParentRole::metaClass, Uml::CompositionChildRole::metaClass,
                                          Uml::AssociationRole::metaClass}));
    for (const Uml::Class& c : subs) {
        std::set<Uml::Class> bases = c.baseTypes();
        EXPECT_EQ(bases, std::set<Uml::Class>{Uml::GenericRole::metaClass});
        EXPECT_FALSE(c.isAbstract());
    }
}

// The diagram's type is compared by address: type() returns the Diagram metaClass handle itself.
// The other checks compare by value.
TEST_F(UmlBootstrap, EveryObjectIsOfItsUmlClass) {
    EXPECT_EQ(&Uml::umlDiagram.impl->type(), &Uml::Diagram::metaClass);
    EXPECT_EQ(Uml::Class::metaClass.impl->type(), Uml::Class::metaClass);
    EXPECT_EQ(Uml::Attribute::attr_name.impl->type(), Uml::Attribute::metaClass);
    EXPECT_EQ(Uml::Class::role_baseTypes.impl->type(), Uml::AssociationRole::metaClass);
    EXPECT_EQ(Uml::Class::role_attributes.impl->type(), Uml::CompositionChildRole::metaClass);
    EXPECT_EQ(Uml::Class::role_parent.impl->type(), Uml::CompositionParentRole::metaClass);
}

// Each row names an attribute handle with its owning class, name, type, bounds and default list.
// The rows include ones with empty defaults and one with a lower bound of 1.
TEST_F(UmlBootstrap, AttributesAsTabled) {
    struct Row {
        const Uml::Attribute* a;
        const char* owner;
        const char* name;
        const char* type;
        std::int64_t min, max;
        std::vector<std::string> defaults;
    } rows[] = {
        {&Uml::Attribute::attr_defvalue, "Attribute", "defvalue", "String", 0, -1, {}},
        {&Uml::GenericRole::attr_isNavigable, "GenericRole", "isNavigable", "Boolean", 0, 1, {"true"}},
        {&Uml::ConstraintDefinition::attr_stereotype, "ConstraintDefinition", "stereotype", "String", 1, 1, {"method"}},
        {&Uml::Attribute::attr_visibility, "Attribute", "visibility", "String", 0, 1, {"public"}},
        {&Uml::CompositionChildRole::attr_max, "CompositionChildRole", "max", "Integer", 1, 1, {}},
    };
    // Besides the row's own values, every listed attribute must be public, not ordered, persistent
    // and not in the registry. Its owner is read through parent().
    for (const Row& r : rows) {
        EXPECT_EQ(r.a->name().get(), r.name);
        EXPECT_EQ(r.a->type().get(), r.type);
        EXPECT_EQ(r.a->min().get(), r.min);
        EXPECT_EQ(r.a->max().get(), r.max);
        EXPECT_EQ(r.a->defvalue().get(), r.defaults) << r.name;
        EXPECT_EQ(r.a->visibility().get(), "public");
        EXPECT_FALSE(r.a->ordered());
        EXPECT_FALSE(r.a->nonpersistent());
        EXPECT_FALSE(r.a->registry());
        EXPECT_EQ(Uml::Class(r.a->parent()).name().get(), r.owner);
    }
    // Attribute's own attributes count 9, the same as the nine Attribute handles in allHandles.
    EXPECT_EQ(Uml::AncestorAttributes(Uml::Attribute::metaClass).size(), 9u);
    // Never set, no default.
    EXPECT_EQ(Uml::Class::metaClass.stereotype().get(), "");
    EXPECT_EQ(Uml::Class::metaClass.from().get(), "");
}

// Roles reach the class they point to through target(). OtherRole crosses an association or a
// composition to the role at the other end.
TEST_F(UmlBootstrap, RolesReachTheirClasses) {
    EXPECT_EQ(Uml::Class::role_baseTypes.target().get(), Uml::Class::metaClass);
    EXPECT_EQ(Uml::Class::role_parentRoles.target().get(), Uml::CompositionParentRole::metaClass);
    EXPECT_EQ(Uml::OtherRole(Uml::Class::role_parentRoles), Uml::CompositionParentRole::role_target);
    EXPECT_EQ(Uml::Class::role_parentRoles.max().get(), -1);
    EXPECT_EQ(Uml::CompositionParentRole::role_target.min().get(), 1);
    EXPECT_EQ(Uml::Diagram::role_classes.target().get(), Uml::Class::metaClass);
    EXPECT_EQ(Uml::OtherRole(Uml::Diagram::role_classes), Uml::Class::role_parent);
    EXPECT_EQ(Uml::Class::role_parent.target().get(), Uml::Diagram::metaClass);
    EXPECT_EQ(Uml::Composition::role_childRole.max().get(), 1);
    EXPECT_TRUE(Uml::Class::role_subTypes.isNavigable());
    EXPECT_FALSE(Uml::Class::role_subTypes.isPrimary());
    // Diagram's classes role is the only child role that targets Class.
    std::set<Uml::CompositionChildRole> toClass = Uml::Class::metaClass.childRoles();
    EXPECT_EQ(toClass, std::set<Uml::CompositionChildRole>{Uml::Diagram::role_classes});
}

// The descriptor is found under the name "Uml" and points back to the bootstrap's diagram.
TEST_F(UmlBootstrap, RegisteredAsUml) {
    EXPECT_EQ(FindMetaDiagram("Uml"), &Uml::descriptor);
    EXPECT_EQ(Uml::descriptor.diagram, &Uml::umlDiagram);
}

// Meta objects made by the bootstrap's primitives count like any in-memory object: deleting
// one gives up its own reference only, and its peers keep theirs.
TEST_F(UmlBootstrap, ADeletedMetaObjectAndItsPeersLiveWhileHandlesHoldThem) {
    // A scratch diagram keeps these objects apart from the bootstrap's meta-model.
    Uml::Diagram d = Uml::CreateDiagram();
    Uml::InitDiagram(d, "Scratch");
    Uml::Class base = Uml::CreateClass(), derived = Uml::CreateClass();
    Uml::InitClass(base, d, "ScratchBase", false);
    Uml::InitClass(derived, d, "ScratchDerived", false);
    Uml::AddInheritance(base, derived);
    // After derived is detached, its handle still reads its name. base's subTypes is empty, so
    // detaching removed the link from the peer as well.
    derived.impl->detach();
    EXPECT_EQ(derived.name().get(), "ScratchDerived");
    EXPECT_TRUE(base.subTypes().get().empty());
    base.impl->detach();
    EXPECT_EQ(base.name().get(), "ScratchBase");
    d.impl->detach();
}

}  // namespace

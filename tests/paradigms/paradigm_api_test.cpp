// The generated GLYN and VANTOR APIs on meta-models built in memory from the same
// descriptions: handles, their binding, the once flag, renamed accessors and typed use;
// their generated DTDs, through XML files.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "paradigms/glyn.h"
#include "paradigms/vantor.h"
#include "pym/core/uml.h"
#include "pym/dom/dom_data_network.h"
#include "pym/mem/static_data_network.h"
#include "tests/support/temp_dir.h"

namespace {

// Casts a meta object to Uml::Class and reads its name, for comparing classes by name.
std::string className(const Object& cls) { return Uml::Class::Cast(cls).name(); }

// Each case calls this so it can also run alone. SecondInitialisationChangesNothing shows a repeat
// call leaves the meta-model as it was.
void initBoth() {
    GLYN::InitializeLocal();
    VANTOR::InitializeLocal();
}

}  // namespace

// Runs first when the whole binary runs in one process; each case also runs alone.
TEST(ParadigmApi, HandlesAreNullBeforeInitialisation) {
    // The handles are process-wide statics: once any case has initialised GLYN, the null state
    // cannot be seen again, so the case is skipped rather than failed.
    if (!GLYN::umlDiagram.isNull()) GTEST_SKIP() << "initialised by an earlier case of this process";
    // An unbound handle reports uniqueId 0.
    EXPECT_EQ(GLYN::RootFolder::metaClass.uniqueId(), 0);
    EXPECT_EQ(GLYN::Base::attr_ID.uniqueId(), 0);
    EXPECT_EQ(GLYN::Signal::role_srcSignal_end.uniqueId(), 0);
    EXPECT_EQ(VANTOR::umlDiagram.uniqueId(), 0);
    EXPECT_EQ(VANTOR::Element::role_Element.uniqueId(), 0);
    // The descriptors point at the diagram handle and the initialiser before any initialisation,
    // so they can be handed to a data network from the start.
    EXPECT_EQ(VANTOR::descriptor.diagram, &VANTOR::umlDiagram);
    EXPECT_EQ(GLYN::descriptor.initialiser, &GLYN::Initialize);
}

TEST(ParadigmApi, LocalMetaModelMatchesTheTables) {
    initBoth();
    // The diagram names and the counts below match the sizes that description_test reads from
    // vantor.paradigm and glyn.paradigm.
    EXPECT_EQ(GLYN::umlDiagram.name().get(), "GLYN");
    EXPECT_EQ(VANTOR::umlDiagram.name().get(), "VantorIface");
    EXPECT_EQ(GLYN::umlDiagram.classes().get().size(), 20u);
    EXPECT_EQ(VANTOR::umlDiagram.classes().get().size(), 19u);
    EXPECT_EQ(VANTOR::umlDiagram.associations().get().size(), 6u);
    EXPECT_EQ(GLYN::umlDiagram.compositions().get().size(), 10u);

    EXPECT_EQ(className(GLYN::Compound::metaClass), "Compound");
    EXPECT_TRUE(Uml::Class::Cast(GLYN::Port::metaClass).isAbstract());
    EXPECT_EQ(Uml::Class::Cast(GLYN::Signal::metaClass).stereotype().get(), "Connection");
    // A class without a stereotype reads as an empty string.
    EXPECT_EQ(Uml::Class::Cast(VANTOR::Element::metaClass).stereotype().get(), "");
    EXPECT_TRUE(Uml::IsDerivedFrom(GLYN::Compound::metaClass, GLYN::ZugObject::metaClass));
    EXPECT_FALSE(Uml::IsDerivedFrom(GLYN::Primitive::metaClass, GLYN::Container::metaClass));
    EXPECT_TRUE(Uml::IsDerivedFrom(VANTOR::VariableProperty::metaClass, VANTOR::VantorBase::metaClass));

    // Association classes and their roles.
    EXPECT_EQ(className(Uml::Association::Cast(Object(Uml::AssociationRole::Cast(VANTOR::VariableProperty::role_values)
                                                            .parent()
                                                            .get()))
                            .assocClass()
                            .get()),
              "AssignedValues");
}

TEST(ParadigmApi, AttributesCarryTheirDefaults) {
    initBoth();
    struct Case {
        const Uml::Attribute* attr;
        const char* name;
        const char* type;
        int64_t min;
        std::vector<std::string> defaults;
    };
    // All attributes here have a maximum of 1. Defaults come back as a vector of strings, empty
    // when the description gives none.
    const Case cases[] = {
        {&GLYN::Primitive::attr_FeatureContent, "FeatureContent", "String", 1, {"NONE"}},
        {&GLYN::Primitive::attr_ModelRefinement, "ModelRefinement", "String", 1, {"NULL"}},
        {&GLYN::Primitive::attr_SimulinkFile, "SimulinkFile", "String", 1, {}},
        {&GLYN::Primitive::attr_SimulationResults, "SimulationResults", "String", 1, {"FLAG"}},
        {&GLYN::Primitive::attr_SimulinkModel, "SimulinkModel", "String", 1, {}},
        {&GLYN::Primitive::attr_Validation, "Validation", "String", 1, {"NONE"}},
        {&GLYN::StarConnector::attr_Connectivity, "Connectivity", "String", 1, {"FULL_CONNECTIVITY"}},
        {&GLYN::Base::attr_ID, "ID", "Integer", 1, {}},
        {&GLYN::RootFolder::attr_prjName, "prjName", "String", 0, {}},
        {&VANTOR::Space::attr_decomposition, "decomposition", "Boolean", 1, {}},
        {&VANTOR::NaturalDomain::attr_minimum, "minimum", "Integer", 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.attr->name().get(), c.name);
        EXPECT_EQ(c.attr->type().get(), c.type);
        EXPECT_EQ(c.attr->min().get(), c.min);
        EXPECT_EQ(c.attr->max().get(), 1);
        EXPECT_EQ(c.attr->defvalue().get(), c.defaults);
    }
}

TEST(ParadigmApi, AssociationClassRolesHaveReverseAndEndHandles) {
    initBoth();
    struct Case {
        const Uml::AssociationRole* handle;
        const char* role;
    };
    // A _rev handle names the role at the opposite end. For example,
    // VariableProperty::role_values_rev is named "properties", the role Member holds. The _end
    // handles live on the association class and name the end they reach.
    const Case cases[] = {
        {&VANTOR::VariableProperty::role_values, "values"},
        {&VANTOR::VariableProperty::role_values_rev, "properties"},
        {&VANTOR::Member::role_properties, "properties"},
        {&VANTOR::Member::role_properties_rev, "values"},
        {&VANTOR::AssignedValues::role_values_end, "values"},
        {&VANTOR::AssignedValues::role_properties_end, "properties"},
        {&VANTOR::Element::role_dst_rev, "src"},
        {&VANTOR::ElementRelation::role_src_end, "src"},
        {&VANTOR::CustomMember::role_src_rev, "dst"},
        {&GLYN::ConnBase::role_srcSignal_rev, "dstSignal"},
        {&GLYN::Signal::role_srcSignal_end, "srcSignal"},
        {&GLYN::Signal::role_dstSignal_end, "dstSignal"},
        {&VANTOR::Constraint::role_context, "context"},
        {&VANTOR::Element::role_Constraint, "Constraint"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.handle->name().get(), c.role) << c.role;
    // Own, reverse and end handles are the same meta objects, not copies.
    EXPECT_EQ(VANTOR::VariableProperty::role_values_rev, VANTOR::Member::role_properties);
    EXPECT_EQ(VANTOR::AssignedValues::role_values_end, VANTOR::VariableProperty::role_values);
    EXPECT_EQ(className(VANTOR::VariableProperty::role_values.target()), "Member");
}

TEST(ParadigmApi, SecondInitialisationChangesNothing) {
    initBoth();
    // Ids taken after the first initialisation, to compare after the repeated calls.
    const int32_t before = VANTOR::Element::metaClass.uniqueId();
    const int32_t diagram = GLYN::umlDiagram.uniqueId();
    VANTOR::InitializeLocal();
    // The descriptor's initialiser is what the Backplane calls. The once flag makes it return
    // without rebuilding, so ids and counts stay put.
    VANTOR::descriptor.initialiser();  // the Backplane binding, skipped by the once flag
    GLYN::descriptor.initialiser();
    EXPECT_EQ(VANTOR::Element::metaClass.uniqueId(), before);
    EXPECT_EQ(GLYN::umlDiagram.uniqueId(), diagram);
    EXPECT_EQ(VANTOR::umlDiagram.classes().get().size(), 19u);
}

TEST(ParadigmApi, TypedHandlesBuildAndReadAModel) {
    initBoth();
    // An in-memory network bound to the VANTOR meta-model through its descriptor. The root object
    // is created as a VantorSystem.
    StaticDataNetwork net(&VANTOR::descriptor);
    net.CreateNew("t.mem", "", VANTOR::VantorSystem::metaClass, 2);
    VANTOR::VantorSystem sys = VANTOR::VantorSystem::Cast(net.GetRootObject());
    // Accessors return proxies: assigning to them writes the value, and get() reads it back.
    sys.SystemName() = "S";
    VANTOR::Space space = VANTOR::Space::Create(sys);
    VANTOR::Element e = VANTOR::Element::Create(space);
    VANTOR::Element child = VANTOR::Element::Create(e);
    VANTOR::NaturalDomain dom = VANTOR::NaturalDomain::Create(sys);
    VANTOR::VariableProperty prop = VANTOR::VariableProperty::Create(e);
    VANTOR::NaturalMember mem = VANTOR::NaturalMember::Create(dom);
    VANTOR::AssignedValues av = VANTOR::AssignedValues::Create(e);
    prop.domain() = dom;
    // += adds one object to a many-valued role.
    dom.Property() += prop;
    av.values_end() = mem;
    av.properties_end() = prop;
    mem.value() = 5;

    EXPECT_EQ(sys.SystemName().get(), "S");
    // The self-composition's roles are named after the class, hence Element_children and
    // Element_parent.
    EXPECT_EQ(e.Element_children().get(), (std::set<VANTOR::Element>{child}));  // renamed: the class's own name
    EXPECT_EQ(child.Element_parent().get(), e);
    EXPECT_EQ(space.Element().get().size(), 1u);
    EXPECT_EQ(dom.Property().get().size(), 1u);
    EXPECT_EQ(prop.domain().get(), dom);
    EXPECT_EQ(av.values_end().get(), mem);
    EXPECT_EQ(prop.values().get(), (std::set<VANTOR::Member>{mem}));  // the link, navigated
    EXPECT_EQ(dom.members().get().size(), 1u);
    // Both the space and the domain are children of sys through the VantorBase composition.
    EXPECT_EQ(sys.VantorBase_kind_children().get().size(), 2u);  // space and domain
    EXPECT_EQ(VANTOR::VantorBase::Cast(e), e);
    // Cast throws pym_exception when the object's type does not match, but passes a null Object
    // through as null.
    EXPECT_THROW(VANTOR::Space::Cast(e), pym_exception);
    EXPECT_TRUE(VANTOR::Space::Cast(Object()).isNull());
    net.CloseNoUpdate();
}

// The DTDs that paradigm_apigen writes and libparadigms carries: models that use every kind
// of meta object (attributes of base classes, nested compositions, plain associations,
// association classes and their ends) are written as XML and validated when reopened.
TEST(ParadigmApi, ModelsOfBothParadigmsRoundTripThroughTheirDtds) {
    initBoth();
    // Scratch directory for the two XML files. Each scoped block closes its network before the
    // file is reopened.
    TempDir dir;
    {
        DomDataNetwork net(&VANTOR::descriptor, nullptr);
        net.CreateNew(dir.file("v.xml"), "VANTOR", VANTOR::VantorSystem::metaClass, 0);
        VANTOR::VantorSystem sys = VANTOR::VantorSystem::Cast(net.GetRootObject());
        sys.SystemName() = "S";
        VANTOR::Space space = VANTOR::Space::Create(sys);
        VANTOR::Element e = VANTOR::Element::Create(space);
        e.name() = "e";
        VANTOR::Element child = VANTOR::Element::Create(e);
        child.decomposition() = true;
        VANTOR::ConstraintSet cs = VANTOR::ConstraintSet::Create(sys);
        VANTOR::Constraint c = VANTOR::Constraint::Create(cs);
        c.expression() = "x > 1";
        c.context() = child;
        VANTOR::NaturalDomain dom = VANTOR::NaturalDomain::Create(sys);
        dom.maximum() = 9;
        VANTOR::VariableProperty prop = VANTOR::VariableProperty::Create(e);
        VANTOR::NaturalMember mem = VANTOR::NaturalMember::Create(dom);
        VANTOR::AssignedValues av = VANTOR::AssignedValues::Create(e);
        prop.domain() = dom;
        av.values_end() = mem;
        av.properties_end() = prop;
        mem.value() = 5;
        // Writes the model to v.xml. The reopen below must then read it back without throwing.
        net.CloseWithUpdate();
    }
    {
        DomDataNetwork net(&VANTOR::descriptor, nullptr);
        ASSERT_NO_THROW(net.OpenExisting(dir.file("v.xml"), "", 2));
        VANTOR::VantorSystem sys = VANTOR::VantorSystem::Cast(net.GetRootObject());
        EXPECT_EQ(sys.SystemName().get(), "S");
        // The space, the constraint set and the domain.
        ASSERT_EQ(sys.VantorBase().get().size(), 3u);
        std::set<VANTOR::Element> elements;
        for (const auto& b : sys.VantorBase().get())
            if (className(b.impl->type()) == "Space") elements = VANTOR::Space::Cast(b).Element().get();
        ASSERT_EQ(elements.size(), 1u);
        VANTOR::Element e = *elements.begin();
        EXPECT_EQ(e.name().get(), "e");
        ASSERT_EQ(e.Element_children().get().size(), 1u);
        VANTOR::Element child = *e.Element_children().get().begin();
        EXPECT_TRUE(child.decomposition().get());
        ASSERT_EQ(child.Constraint().get().size(), 1u);
        EXPECT_EQ(child.Constraint().get().begin()->expression().get(), "x > 1");
        ASSERT_EQ(e.property().get().size(), 1u);
        // The property role is typed by a base class, so the stored VariableProperty is cast back
        // to reach values().
        VANTOR::VariableProperty prop = VANTOR::VariableProperty::Cast(*e.property().get().begin());
        ASSERT_EQ(prop.values().get().size(), 1u);
        VANTOR::NaturalMember mem = VANTOR::NaturalMember::Cast(*prop.values().get().begin());
        EXPECT_EQ(mem.value().get(), 5);
        // domain() is read through the base type and cast to reach NaturalDomain's maximum.
        EXPECT_EQ(VANTOR::NaturalDomain::Cast(prop.domain().get()).maximum().get(), 9);
        net.CloseNoUpdate();
    }
    {
        DomDataNetwork net(&GLYN::descriptor, nullptr);
        net.CreateNew(dir.file("g.xml"), "GLYN", GLYN::RootFolder::metaClass, 0);
        GLYN::RootFolder root = GLYN::RootFolder::Cast(net.GetRootObject());
        root.prjName() = "P";
        GLYN::SignalFlow flow = GLYN::SignalFlow::Create(root);
        GLYN::Compound outer = GLYN::Compound::Create(flow);
        GLYN::Primitive prim = GLYN::Primitive::Create(outer);
        // ID is an attribute that Primitive takes from a base class.
        prim.ID() = 7;
        prim.name() = "prim";
        GLYN::OutputPort out = GLYN::OutputPort::Create(prim);
        GLYN::InputPort in = GLYN::InputPort::Create(prim);
        // Signal is an association class contained in prim. Its two ends join the output and input
        // ports.
        GLYN::Signal sig = GLYN::Signal::Create(prim);
        sig.srcSignal_end() = out;
        sig.dstSignal_end() = in;
        GLYN::Constraint c = GLYN::Constraint::Create(prim);
        c.Expression() = "a < b";
        net.CloseWithUpdate();
    }
    DomDataNetwork net(&GLYN::descriptor, nullptr);
    ASSERT_NO_THROW(net.OpenExisting(dir.file("g.xml"), "", 2));
    GLYN::RootFolder root = GLYN::RootFolder::Cast(net.GetRootObject());
    EXPECT_EQ(root.prjName().get(), "P");
    ASSERT_EQ(root.SignalFlow().get().size(), 1u);
    GLYN::SignalFlow flow = *root.SignalFlow().get().begin();
    ASSERT_EQ(flow.Base().get().size(), 1u);
    GLYN::Compound outer = GLYN::Compound::Cast(*flow.Base().get().begin());
    ASSERT_EQ(outer.Base_children().get().size(), 1u);
    GLYN::Primitive prim = GLYN::Primitive::Cast(*outer.Base_children().get().begin());
    EXPECT_EQ(prim.ID().get(), 7);
    // The test never sets FeatureContent. The description's default "NONE" is written at creation
    // and survives the round trip.
    EXPECT_EQ(prim.FeatureContent().get(), "NONE");  // the default, filled in at creation
    ASSERT_EQ(prim.Signal().get().size(), 1u);
    GLYN::Signal sig = *prim.Signal().get().begin();
    // The end types are checked by class name, so a wrong end type after reopening would show
    // here.
    EXPECT_EQ(className(sig.srcSignal_end().get().impl->type()), "OutputPort");
    EXPECT_EQ(className(sig.dstSignal_end().get().impl->type()), "InputPort");
    ASSERT_EQ(prim.Constraint().get().size(), 1u);
    EXPECT_EQ(prim.Constraint().get().begin()->Expression().get(), "a < b");
    net.CloseNoUpdate();
}

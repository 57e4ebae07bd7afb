// Meta objects edited while a network is open, or reached in ways the paradigm's own building
// does not take (a class made while an XML model is open, an association built in a data
// network of the Uml paradigm and moved into a diagram, a meta-model held in a data network):
// every kept answer about them follows the edit, and what a backend accepts saves and opens
// again as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "pym/core/meta_model.h"
#include "pym/core/uml.h"
#include "pym/dom/dom_data_network.h"
#include "pym/dom/dom_object.h"
#include "pym/mem/static_data_network.h"
#include "tests/support/canonical_dump.h"
#include "tests/support/message_of.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paradigm.h"

namespace {

struct NetworkDeleter {
    void operator()(DataNetwork* dn) const {
        try {
            dn->CloseNoUpdate();
            delete dn;
        } catch (const pym_exception& e) {
            ADD_FAILURE() << "closing threw: " << e.message;
        }
    }
};
using Network = std::unique_ptr<DataNetwork, NetworkDeleter>;

Network network(const std::string& backend, ParadigmDescriptor* d) {
    Network dn;
    if (backend == "XML")
        dn.reset(new DomDataNetwork(d, nullptr));
    else
        dn.reset(new StaticDataNetwork(d));
    return dn;
}

Object child(const Object& parent, const Object& role, const Object& cls) {
    return Object(parent.impl->createChild(role, cls, nullptr, false, true));
}

std::vector<Object> childrenOf(const Object& o) { return MakeObjectVector(o.impl->getChildren(Object(), Object())); }

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

bool hasXmlAttribute(const Object& o, const char* name) {
    auto* d = dynamic_cast<DomObject*>(o.impl);
    return d != nullptr && d->Element()->hasAttribute(PymDom::X(name));
}

const char* const kObjectAttributes =
    "<!ENTITY % object \"_id CDATA #IMPLIED desynched_atts CDATA #IMPLIED __child_as CDATA #IMPLIED "
    "archetype CDATA #IMPLIED derived CDATA #IMPLIED instances CDATA #IMPLIED subtype CDATA #IMPLIED "
    "real_archetype CDATA #IMPLIED\">\n";

// Tp's DTD with the Folder's elements given and one more element declared.
std::string tpDtd(const std::string& folderElements, const std::string& more) {
    return std::string(kObjectAttributes) + "<!ELEMENT Folder (" + folderElements +
           ")*>\n<!ATTLIST Folder %object; title CDATA #IMPLIED referrers CDATA #IMPLIED>\n" + more;
}

// --- a class made or renamed while an XML model is open ---

TEST(XmlClassMap, AClassMadeWhileTheModelIsOpenIsReadAndSavedAndOpensAgain) {
    Tp::Initialize();
    TempDir dir;
    const std::string dtd = dir.file("TpWidget.dtd"), file = dir.file("widget.xml");
    writeFile(dtd, tpDtd("Folder|Widget", "<!ELEMENT Widget EMPTY>\n<!ATTLIST Widget %object; name CDATA #IMPLIED "
                                          "referrers CDATA #IMPLIED>\n"));
    Network dn = network("XML", &Tp::descriptor);
    dn->CreateNew(file, dtd, Tp::Folder::metaClass, 2);
    Object root = dn->GetRootObject();

    Uml::Class widget = Uml::Class::Create(Tp::diagram);
    widget.name() = "Widget";
    widget.isAbstract() = false;
    widget.baseTypes() += Tp::Element::metaClass;
    {
        Object w = child(root, Tp::Folder::role_elements, widget);
        w.impl->setStringAttr(Tp::Element::attr_name, "w1", true);
        std::vector<Object> kids;
        EXPECT_EQ(messageOf([&] { kids = childrenOf(root); }), "(no exception)");
        ASSERT_EQ(kids.size(), 1u);
        EXPECT_EQ(kids[0].impl->type(), widget);
        EXPECT_EQ(kids[0].impl->getStringAttr(Tp::Element::attr_name), "w1");
    }
    root = Object();
    dn->CloseWithUpdate();
    {
        Network again = network("XML", &Tp::descriptor);
        again->OpenExisting(file, dtd, 2);
        std::vector<Object> kids = childrenOf(again->GetRootObject());
        ASSERT_EQ(kids.size(), 1u);
        EXPECT_EQ(kids[0].impl->type(), widget);
        EXPECT_EQ(kids[0].impl->getStringAttr(Tp::Element::attr_name), "w1");
    }
    widget.impl->detach();
}

TEST(XmlClassMap, AClassRenamedWhileTheModelIsOpenKeepsItsObjectsAndSavesThemUnderItsNewName) {
    Tp::Initialize();
    TempDir dir;
    const std::string dtd = dir.file("TpPin.dtd"), file = dir.file("pin.xml");
    writeFile(dtd, tpDtd("Folder|Pin", "<!ELEMENT Pin EMPTY>\n<!ATTLIST Pin %object; name CDATA \"unnamed\" index "
                                       "CDATA #IMPLIED rate CDATA #IMPLIED active CDATA #IMPLIED src CDATA #IMPLIED "
                                       "dst CDATA #IMPLIED block CDATA #IMPLIED referrers CDATA #IMPLIED>\n"));
    Uml::Class port = Tp::Port::metaClass;
    Network dn = network("XML", &Tp::descriptor);
    dn->CreateNew(file, dtd, Tp::Folder::metaClass, 2);
    Object root = dn->GetRootObject();
    Object p1 = child(root, Tp::Folder::role_elements, port);
    p1.impl->setStringAttr(Tp::Element::attr_name, "p1", true);
    (void)childrenOf(root);

    port.name() = "Pin";
    std::vector<Object> kids;
    EXPECT_EQ(messageOf([&] { kids = childrenOf(root); }), "(no exception)");
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(kids[0].impl->type(), port);
    // A copy made after the rename, and a value set on it.
    Object p2(root.impl->createChild(Tp::Folder::role_elements, port, p1.impl, true, true));
    EXPECT_EQ(messageOf([&] { p2.impl->setStringAttr(Tp::Element::attr_name, "p2", true); }), "(no exception)");
    EXPECT_EQ(messageOf([&] { p1.impl->setIntegerAttr(Tp::Port::attr_index, 3, true); }), "(no exception)");
    EXPECT_EQ(p2.impl->getIntegerAttr(Tp::Port::attr_index), 3);
    p1 = p2 = root = Object();
    kids.clear();
    dn->CloseWithUpdate();
    {
        Network again = network("XML", &Tp::descriptor);
        again->OpenExisting(file, dtd, 2);
        std::vector<Object> read = childrenOf(again->GetRootObject());
        ASSERT_EQ(read.size(), 2u);
        std::set<std::string> names;
        for (const Object& o : read) {
            EXPECT_EQ(o.impl->type(), port);
            EXPECT_EQ(o.impl->getIntegerAttr(Tp::Port::attr_index), 3);
            names.insert(o.impl->getStringAttr(Tp::Element::attr_name));
        }
        EXPECT_EQ(names, (std::set<std::string>{"p1", "p2"}));
    }
    port.name() = "Port";
}

// A class the network cannot name by a tag of its own is refused before anything changes.
TEST(XmlClassMap, AClassOutsideTheDiagramIsRefusedWithTheModelUnchanged) {
    Tp::Initialize();
    TempDir dir;
    Network dn = network("XML", &Tp::descriptor);
    dn->CreateNew(dir.file("outside.xml"), "Tp", Tp::Folder::metaClass, 2);
    Object root = dn->GetRootObject();
    // A second class named Block, in a diagram of its own, deriving from Element.
    Uml::Diagram other = Uml::CreateDiagram();
    Uml::InitDiagram(other, "Other");
    Uml::Class twin = Uml::CreateClass();
    Uml::InitClass(twin, other, "Block", false);
    Uml::AddInheritance(Tp::Element::metaClass, twin);
    EXPECT_EQ(messageOf([&] { child(root, Tp::Folder::role_elements, twin); }),
              "createChild: the class 'Block' is not the class of the paradigm's diagram of that name: Block-s in "
              "Folder-s");
    EXPECT_TRUE(childrenOf(root).empty());
    twin.baseTypes() = std::set<Uml::Class>{};
}

// --- meta objects that came into the meta-model from a data network ---

// An association of Blocks with roles "keeper" and "kept", built in a data network of the
// Uml paradigm and moved into Tp's diagram (or left in that network).
struct MovedAssociation {
    Network uml;
    Uml::Association assoc;
    Uml::AssociationRole keeper, kept;
    explicit MovedAssociation(bool move) {
        Uml::Initialize();
        Tp::Initialize();
        uml = network("MEM", &Uml::descriptor);
        uml->CreateNew("moved.mem", "Uml", Uml::Diagram::metaClass, 2);
        Uml::Diagram d = Uml::Diagram::Cast(uml->GetRootObject());
        assoc = Uml::Association::Create(d);
        assoc.name() = "keeping";
        keeper = Uml::AssociationRole::Create(assoc);
        kept = Uml::AssociationRole::Create(assoc);
        for (auto [role, name] : {std::pair{&keeper, "keeper"}, std::pair{&kept, "kept"}}) {
            role->name() = name;
            role->min() = 0;
            role->max() = 1;
        }
        if (move) assoc.impl->setParent(Tp::diagram.impl, Uml::Association::role_parent, true);
        keeper.target() = Tp::Block::metaClass;
        kept.target() = Tp::Block::metaClass;
    }
    ~MovedAssociation() {
        keeper.target() = Uml::Class();
        kept.target() = Uml::Class();
        assoc.impl->detach();
    }
};

// Backend, and whether the association is moved into the diagram.
class MovedMetaObjects : public ::testing::TestWithParam<std::tuple<std::string, bool>> {
protected:
    std::string GetParam() const { return std::get<0>(TestWithParam::GetParam()); }
    bool moved() const { return std::get<1>(TestWithParam::GetParam()); }
};

TEST_P(MovedMetaObjects, ARoleRenamedAfterAFirstLinkIsWrittenUnderItsNewName) {
    MovedAssociation m(moved());
    TempDir dir;
    const bool xml = GetParam() == "XML";
    // XML: the DTD declares the link attributes under both names.
    const std::string dtd = dir.file("TpKeep.dtd"), file = dir.file("keep." + GetParam());
    writeFile(dtd, tpDtd("Block|Folder", "<!ELEMENT Block EMPTY>\n<!ATTLIST Block %object; name CDATA #IMPLIED "
                                         "count CDATA \"7\" keeper CDATA #IMPLIED kept CDATA #IMPLIED held CDATA "
                                         "#IMPLIED holder CDATA #IMPLIED>\n"));
    Network dn = network(GetParam(), &Tp::descriptor);
    dn->CreateNew(file, xml ? dtd : "Tp", Tp::Folder::metaClass, 2);
    Object root = dn->GetRootObject();
    Object b1 = child(root, Tp::Folder::role_elements, Tp::Block::metaClass);
    Object b2 = child(root, Tp::Folder::role_elements, Tp::Block::metaClass);
    Object b3 = child(root, Tp::Folder::role_elements, Tp::Block::metaClass);
    b1.impl->setAssociation(m.kept, {b2.impl}, ASSOCMODE_PEERS, true);

    m.kept.name() = "held";
    m.keeper.name() = "holder";
    EXPECT_EQ(PymMeta::AssociationRoleOf(m.kept)->name, "held");
    b3.impl->setAssociation(m.kept, {b1.impl}, ASSOCMODE_PEERS, true);
    // The link made before the rename reads under the renamed roles, from both ends.
    EXPECT_EQ(MakeObjectVector(b1.impl->getAssociation(m.kept, ASSOCMODE_PEERS)), std::vector<Object>{b2});
    EXPECT_EQ(MakeObjectVector(b2.impl->getAssociation(m.keeper, ASSOCMODE_PEERS)), std::vector<Object>{b1});
    if (xml) {
        EXPECT_TRUE(hasXmlAttribute(b3, "held"));
        EXPECT_FALSE(hasXmlAttribute(b3, "kept"));
        EXPECT_TRUE(hasXmlAttribute(b1, "holder"));
        EXPECT_TRUE(hasXmlAttribute(b1, "held"));
        EXPECT_FALSE(hasXmlAttribute(b1, "kept"));
        EXPECT_FALSE(hasXmlAttribute(b2, "keeper"));
        return;
    }
    b1 = b2 = b3 = root = Object();
    dn->CloseWithUpdate();
    delete dn.release();
    const std::string text = fileText(file);
    EXPECT_NE(text.find("held"), std::string::npos);
    EXPECT_EQ(text.find("kept"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Backends, MovedMetaObjects,
                         ::testing::Combine(::testing::Values("MEM", "XML"), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<std::string, bool>>& i) {
                             return std::get<0>(i.param) + (std::get<1>(i.param) ? "_Moved" : "_LeftInItsNetwork");
                         });

// A paradigm whose meta-model is a model of a data network of the Uml paradigm: one class
// Thing with an Integer attribute, renamed from "size" to "mass" after a value was set.
class MetaModelInANetwork : public ::testing::TestWithParam<std::string> {};

TEST_P(MetaModelInANetwork, AnAttributeRenamedAfterAValueWasSetIsWrittenUnderItsNewName) {
    Uml::Initialize();
    TempDir dir;
    Network meta = network("MEM", &Uml::descriptor);
    meta->CreateNew(dir.file("made.mem"), "Uml", Uml::Diagram::metaClass, 2);
    Object diagram = meta->GetRootObject();
    Uml::Diagram d = Uml::Diagram::Cast(diagram);
    d.name() = "Made";
    Uml::Class thing = Uml::Class::Create(d, Uml::Diagram::role_classes);
    thing.name() = "Thing";
    thing.isAbstract() = false;
    Uml::Attribute size = Uml::Attribute::Create(thing);
    size.name() = "size";
    size.type() = "Integer";
    size.min() = 0;
    size.max() = 1;
    ParadigmDescriptor made{&diagram, nullptr};

    const bool xml = GetParam() == "XML";
    const std::string dtd = dir.file("Made.dtd"), file = dir.file("thing." + GetParam());
    writeFile(dtd, std::string(kObjectAttributes) +
                       "<!ELEMENT Thing EMPTY>\n<!ATTLIST Thing %object; size CDATA #IMPLIED mass CDATA #IMPLIED>\n");
    {
        Network dn = network(GetParam(), &made);
        dn->CreateNew(file, xml ? dtd : "Made", thing, 2);
        Object root = dn->GetRootObject();
        root.impl->setIntegerAttr(size, 5, true);
        EXPECT_EQ(root.impl->getIntegerAttr(size), 5);
        size.name() = "mass";
        root.impl->setIntegerAttr(size, 6, true);
        if (xml) {
            EXPECT_TRUE(hasXmlAttribute(root, "mass"));
        }
        root = Object();
        dn->CloseWithUpdate();
        delete dn.release();
    }
    if (xml) {
        EXPECT_NE(fileText(file).find("mass=\"6\""), std::string::npos) << fileText(file);
    }
    Network again = network(GetParam(), &made);
    again->OpenExisting(file, xml ? dtd : "Made", 2);
    EXPECT_EQ(again->GetRootObject().impl->getIntegerAttr(size), 6);
}

INSTANTIATE_TEST_SUITE_P(Backends, MetaModelInANetwork, ::testing::Values("MEM", "XML"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

// --- a child role or an attribute renamed while a model is open ---

// Tp's DTD with the names the renames below give declared as well.
std::string tpRenamedDtd() {
    return std::string(kObjectAttributes) +
           "<!ELEMENT Folder (Block|Folder|Port)*>\n"
           "<!ATTLIST Folder %object; title CDATA #IMPLIED referrers CDATA #IMPLIED>\n"
           "<!ELEMENT Block (Block|Connection|Port)*>\n"
           "<!ATTLIST Block %object; name CDATA #IMPLIED label CDATA #IMPLIED caption CDATA #IMPLIED count CDATA "
           "\"7\" weight CDATA #IMPLIED enabled CDATA #IMPLIED tags CDATA #IMPLIED sizes CDATA #IMPLIED factors "
           "CDATA #IMPLIED flags CDATA #IMPLIED next CDATA #IMPLIED prev CDATA #IMPLIED ports CDATA #IMPLIED ref "
           "CDATA #IMPLIED referrers CDATA #IMPLIED>\n"
           "<!ELEMENT Port EMPTY>\n"
           "<!ATTLIST Port %object; name CDATA \"unnamed\" index CDATA #IMPLIED rate CDATA #IMPLIED active CDATA "
           "#IMPLIED src CDATA #IMPLIED dst CDATA #IMPLIED block CDATA #IMPLIED referrers CDATA #IMPLIED>\n"
           "<!ELEMENT Connection EMPTY>\n"
           "<!ATTLIST Connection %object; delay CDATA #IMPLIED src_end_ CDATA #IMPLIED dst_end_ CDATA #IMPLIED>\n";
}

// What is renamed: Block's child role "inputs" (XML records it on each input Port, since
// Ports are also Block's "outputs"), and Block's attribute "label" (a copy of the Block
// holds a value of its own).
struct Rename {
    const char* name;
    const char* inputs;  // the role's name while the model is open (null: unchanged)
    const char* label;   // the attribute's name then
};
const Rename kRenames[] = {
    {"ChildRole", "ins", nullptr},
    {"Attribute", nullptr, "caption"},
    // Two names trading places: each value and child keeps its own meta object.
    {"RoleTakesTheNameOfTheOther", "outputs", nullptr},
    {"Both", "ins", "caption"},
};

class RenamedWhileOpen : public ::testing::TestWithParam<std::tuple<std::string, Rename>> {};

TEST_P(RenamedWhileOpen, ChildrenAndValuesReadAsBeforeAndSaveAndOpenAgainAlike) {
    const std::string backend = std::get<0>(GetParam());
    const Rename r = std::get<1>(GetParam());
    const bool xml = backend == "XML";
    Tp::Initialize();
    TempDir dir;
    const std::string dtd = dir.file("TpRenamed.dtd"), file = dir.file("renamed." + backend);
    writeFile(dtd, tpRenamedDtd());
    Uml::CompositionChildRole inputs = Tp::Block::role_inputs, outputs = Tp::Block::role_outputs;
    Uml::Attribute label = Tp::Block::attr_label;
    auto rename = [&](bool to) {
        if (r.inputs) {
            bool swap = std::string(r.inputs) == "outputs";
            inputs.name() = to ? r.inputs : "inputs";
            if (swap) outputs.name() = to ? "inputs" : "outputs";
        }
        if (r.label) label.name() = to ? r.label : "label";
    };
    std::string before, after;
    {
        Network dn = network(backend, &Tp::descriptor);
        dn->CreateNew(file, xml ? dtd : "Tp", Tp::Folder::metaClass, 2);
        Object root = dn->GetRootObject();
        Object b = child(root, Tp::Folder::role_elements, Tp::Block::metaClass);
        child(b, inputs, Tp::Port::metaClass).impl->setStringAttr(Tp::Element::attr_name, "in", true);
        child(b, outputs, Tp::Port::metaClass).impl->setStringAttr(Tp::Element::attr_name, "out", true);
        b.impl->setStringAttr(label, "own", true);
        Object copy(root.impl->createChild(Tp::Folder::role_elements, Tp::Block::metaClass, b.impl, true, true));
        copy.impl->setStringAttr(label, "copy's", true);
        before = CanonicalDump(*dn, DumpOptions::AsStored());

        rename(true);
        for (const Object& o : {b, copy}) {
            std::vector<Object> in = MakeObjectVector(o.impl->getChildren(inputs, Object()));
            ASSERT_EQ(in.size(), 1u) << r.name;
            EXPECT_EQ(in[0].impl->getStringAttr(Tp::Element::attr_name), "in");
            EXPECT_EQ(Object(in[0].impl->getParent(Uml::OtherRole(inputs))), o);
            std::vector<Object> out = MakeObjectVector(o.impl->getChildren(outputs, Object()));
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].impl->getStringAttr(Tp::Element::attr_name), "out");
        }
        EXPECT_EQ(b.impl->getStringAttr(label), "own");
        EXPECT_EQ(copy.impl->getStringAttr(label), "copy's");
        // The copy's value stays its own when the archetype's changes.
        b.impl->setStringAttr(label, "new", true);
        EXPECT_EQ(copy.impl->getStringAttr(label), "copy's");
        b.impl->setStringAttr(label, "own", true);
        after = CanonicalDump(*dn, DumpOptions::AsStored());
        b = copy = root = Object();
        dn->CloseWithUpdate();
    }
    std::string reopened;
    {
        Network again = network(backend, &Tp::descriptor);
        again->OpenExisting(file, xml ? dtd : "Tp", 2);
        reopened = CanonicalDump(*again, DumpOptions::AsStored());
    }
    const std::string text = fileText(file);
    rename(false);
    EXPECT_EQ(after, reopened);
    // The dump names roles as they are called now: only those differ from the first dump.
    if (!r.label && std::string(r.inputs) == "ins") {
        std::string expected = before;
        for (std::size_t p; (p = expected.find("/inputs[")) != std::string::npos;) expected.replace(p, 8, "/ins[");
        EXPECT_EQ(after, expected);
    }
    if (xml && r.label) {
        EXPECT_EQ(text.find("label="), std::string::npos) << text;
        EXPECT_NE(text.find("desynched_atts=\"caption\""), std::string::npos) << text;
    }
    if (xml && r.inputs && std::string(r.inputs) == "ins") {
        EXPECT_EQ(text.find("\"inputs\""), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, RenamedWhileOpen,
                         ::testing::Combine(::testing::Values("MEM", "XML"), ::testing::ValuesIn(kRenames)),
                         [](const ::testing::TestParamInfo<std::tuple<std::string, Rename>>& i) {
                             return std::get<0>(i.param) + "_" + std::get<1>(i.param).name;
                         });

// A file saved before a child role was renamed holds the old name; both backends refuse to
// open it rather than read its children under no role.
class RenamedBetweenSaveAndOpen : public ::testing::TestWithParam<std::string> {};

TEST_P(RenamedBetweenSaveAndOpen, AChildRoleOfTheFileThatIsGoneIsRefusedAtOpen) {
    const std::string backend = GetParam();
    const bool xml = backend == "XML";
    Tp::Initialize();
    TempDir dir;
    const std::string dtd = dir.file("TpRenamed.dtd"), file = dir.file("before." + backend);
    writeFile(dtd, tpRenamedDtd());
    Uml::CompositionChildRole inputs = Tp::Block::role_inputs;
    {
        Network dn = network(backend, &Tp::descriptor);
        dn->CreateNew(file, xml ? dtd : "Tp", Tp::Folder::metaClass, 2);
        Object b = child(dn->GetRootObject(), Tp::Folder::role_elements, Tp::Block::metaClass);
        child(b, inputs, Tp::Port::metaClass);
        b = Object();
        dn->CloseWithUpdate();
    }
    inputs.name() = "ins";
    std::string message;
    {
        Network again = network(backend, &Tp::descriptor);
        message = messageOf([&] { again->OpenExisting(file, xml ? dtd : "Tp", 2); });
        EXPECT_FALSE(again->IsOpen());
    }
    inputs.name() = "inputs";
    EXPECT_NE(message.find("Composition child role inputs was not found in meta information"), std::string::npos)
        << message;
    if (xml) {
        EXPECT_NE(message.find("the Port "), std::string::npos) << message;
        EXPECT_NE(message.find(file), std::string::npos) << message;
    }
    // Read with the name it was written under, it opens as it was.
    Network again = network(backend, &Tp::descriptor);
    again->OpenExisting(file, xml ? dtd : "Tp", 2);
    Object b = childrenOf(again->GetRootObject()).at(0);
    EXPECT_EQ(MakeObjectVector(b.impl->getChildren(inputs, Object())).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Backends, RenamedBetweenSaveAndOpen, ::testing::Values("MEM", "XML"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace

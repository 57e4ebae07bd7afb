// The name check of a meta-model: what a MEM or XML file can not tell apart is refused before
// any object of the meta-model is made (when its data network is made, and at the next
// creation after an edit of the meta-model), with a text that names the classes and the
// names; what the files can tell apart stays allowed and round-trips.
#include "pym/core/meta_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pym/core/uml.h"
#include "pym/dom/dom_data_network.h"
#include "pym/mem/static_data_network.h"
#include "tests/support/message_of.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paradigm.h"
#include "tests/support/uml_builders.h"

using namespace umlbuild;

namespace {

// A meta-model of its own per case; like a paradigm's, it stays for the process.
struct Meta {
    // The meta-model's diagram; the descriptor below is built from its address, so the two must
    // live in the same Meta.
    Uml::Diagram diagram;
    ParadigmDescriptor descriptor{&diagram, nullptr};
    Uml::Class root;
};

// Each call heap-allocates a new Meta and never frees it, so its diagram and descriptor outlive
// every network made from them. The returned reference stays valid even when the vector grows,
// because the vector holds pointers. The Root class is made before the body runs, so a body can
// add members to m.root.
Meta& build(const std::string& name, const std::function<void(Meta&)>& body) {
    static auto* const kept = new std::vector<Meta*>;  // reachable to the end
    auto* m = kept->emplace_back(new Meta);
    NewDiagram(m->diagram, name.c_str());
    Uml::KeepMetaModel(m->diagram);
    m->root = MakeClass(m->diagram, "Root");
    body(*m);
    return *m;
}

// "XML" selects the DOM network and any other string the static (MEM) one. The caller owns the
// result, and the tests expect a refusal to be thrown while it is constructed.
DataNetwork* makeNetwork(const std::string& backend, ParadigmDescriptor* d) {
    if (backend == "XML") return new DomDataNetwork(d, nullptr);
    return new StaticDataNetwork(d);
}

// Lets a Network close its data network without saving before deleting it.
struct Closer {
    void operator()(DataNetwork* dn) const {
        dn->CloseNoUpdate();
        delete dn;
    }
};
using Network = std::unique_ptr<DataNetwork, Closer>;

// Makes an unnamed association between two classes. The first role is made navigable (true), in
// the place where the unnavigable case below passes false. Both maxima are -1 when not given, and
// the handles are only local.
void plainAssociation(Meta& m, const char* firstName, const Uml::Class& first, const char* secondName,
                      const Uml::Class& second, std::int64_t firstMax = -1, std::int64_t secondMax = -1) {
    Uml::Association a;
    Uml::AssociationRole r1, r2;
    MakeAssociation(m.diagram, a, "", r1, firstName, first, firstMax, true, r2, secondName, second, secondMax);
}

// Returns the child role so callers can create and list children through it. The parent role is
// named "parent" unless a different name is given.
Uml::CompositionChildRole composition(Meta& m, const Uml::Class& parent, const Uml::Class& child, const char* childName,
                                      const char* parentName = "parent") {
    Uml::CompositionParentRole pr;
    Uml::CompositionChildRole cr;
    MakeComposition(m.diagram, parent, pr, parentName, child, cr, childName);
    return cr;
}

// Bit flags, so a case's refusedBy is tested against one backend with &; kBoth is kMem | kXml.
enum : unsigned { kMem = 1, kXml = 2, kBoth = 3 };

struct Refused {
    const char* what;
    // For example, a kXml case run under MEM gives 2 & 1 == 0, so that network must be made with
    // no exception.
    unsigned refusedBy;  // the backends whose file can not hold the names apart
    std::function<void(Meta&)> body;
    std::vector<std::string> pieces;  // each in the refusal's text
};

// Returns a fresh list on every call; each body is run by build on its own new meta-model.
std::vector<Refused> refusedCases() {
    return {
        {"an attribute named like one of a base class (memory can not reopen it, XML merges the two)",
         kBoth,
         [](Meta& m) {
             Uml::Class element = MakeClass(m.diagram, "Element", true);
             Uml::Class block = MakeClass(m.diagram, "Block");
             // Block derives from Element, so it sees Element's "name" as well as its own.
             Uml::AddInheritance(element, block);
             MakeAttribute(element, "name", "String", 0, 1, {});
             MakeAttribute(block, "name", "String", 0, 1, {});
         },
         {"class Block: attribute name of Element and attribute name of Block have one name"}},
        {"two associations whose roles have no name, reaching one class (a MEM file names both \"\")",
         kMem,
         [](Meta& m) {
             Uml::Class block = MakeClass(m.diagram, "Block");
             Uml::Class port = MakeClass(m.diagram, "Port");
             Uml::Class bus = MakeClass(m.diagram, "Bus");
             // Both roles on the Block side are unnamed, one to Port and one to Bus; the second
             // association's other role being named "owner" does not change that.
             plainAssociation(m, "", port, "", block, -1, 1);
             plainAssociation(m, "", bus, "owner", block, -1, 1);
         },
         {"class Block: the role \"\" to Port and the role \"\" to Bus have one name in a MEM file"}},
        {"two unnamed child roles between the same two classes",
         kBoth,
         [](Meta& m) {
             Uml::Class block = MakeClass(m.diagram, "Block");
             Uml::Class port = MakeClass(m.diagram, "Port");
             // Two compositions from Block to Port, both with unnamed child roles, which the
             // expected text shows are named after the child class "Port". The parent role names
             // differ, but that does not keep them apart.
             composition(m, block, port, "");
             composition(m, block, port, "", "holder");
         },
         {"class Block: the child role \"Port\" to Port and the child role \"Port\" to Port have one name in "}},
        {"role names that meet through inheritance",
         kBoth,
         [](Meta& m) {
             Uml::Class element = MakeClass(m.diagram, "Element", true);
             Uml::Class block = MakeClass(m.diagram, "Block");
             Uml::Class port = MakeClass(m.diagram, "Port");
             Uml::AddInheritance(element, block);
             // Element's role "next" is inherited by Block, which also gets a role "next" to Port.
             plainAssociation(m, "next", element, "prev", element, 1, 1);
             plainAssociation(m, "next", port, "owner", block, 1, 1);
         },
         {"class Block: the role \"next\" to Element and the role \"next\" to Port have one name in "}},
        {"an attribute and a role of one class with one name (one XML attribute)",
         kXml,
         [](Meta& m) {
             Uml::Class block = MakeClass(m.diagram, "Block");
             Uml::Class port = MakeClass(m.diagram, "Port");
             MakeAttribute(block, "peer", "String", 0, 1, {});
             // Block gets both an attribute and a role named "peer"; this is refused only for XML
             // files.
             plainAssociation(m, "peer", port, "owner", block, 1, 1);
         },
         {"class Block: attribute peer of Block and the role \"peer\" to Port have one name in an XML file"}},
        {"an attribute named like the end of its link class",
         kXml,
         [](Meta& m) {
             Uml::Class port = MakeClass(m.diagram, "Port");
             Uml::Class wire = MakeClass(m.diagram, "Wire");
             Uml::Association a;
             Uml::AssociationRole src, dst;
             MakeAssociation(m.diagram, a, "Wire", src, "src", port, -1, true, dst, "dst", port, -1);
             // Wire becomes the association's own class; the expected text shows that the link
             // class's end for the "src" role is named "src_end_" in an XML file.
             Uml::LinkPeers(a, Uml::Association::role_assocClass, wire, Uml::Class::role_association);
             // This attribute then has the same name as that end.
             MakeAttribute(wire, "src_end_", "String", 0, 1, {});
         },
         {"class Wire: attribute src_end_ of Wire and the end src_end_ of the link class Wire have one name in an "
          "XML file"}},
        {"a role named like a name of the XML layout",
         kXml,
         [](Meta& m) {
             Uml::Class block = MakeClass(m.diagram, "Block");
             Uml::Class port = MakeClass(m.diagram, "Port");
             // "archetype" is one of the XML layout's own names, as the expected text shows.
             plainAssociation(m, "archetype", port, "owner", block, 1, 1);
         },
         {"class Block: the name archetype of the XML layout and the role \"archetype\" to Port have one name in "
          "an XML file"}},
        {"child roles that only the XML file names alike (__child_as)",
         kXml,
         [](Meta& m) {
             Uml::Class block = MakeClass(m.diagram, "Block");
             Uml::Class port = MakeClass(m.diagram, "Port");
             Uml::Class sub = MakeClass(m.diagram, "Sub");
             Uml::AddInheritance(port, sub);
             composition(m, block, port, "Sub");
             // Unnamed and not navigable: a MEM file names it "", an XML file by its class.
             Uml::Composition c = Uml::CreateComposition();
             Uml::InitComposition(c, m.diagram, "");
             Uml::CompositionParentRole pr = Uml::CreateCompositionParentRole();
             Uml::CompositionChildRole cr = Uml::CreateCompositionChildRole();
             Uml::InitCompositionParentRole(pr, c, "holder", true, block);
             // This unnamed, non-navigable child role to Sub gets the same name in an XML file as
             // the child role explicitly named "Sub" to Port.
             Uml::InitCompositionChildRole(cr, c, "", false, 0, -1, sub);
         },
         {"class Block: the child role \"Sub\" to Port and the child role \"Sub\" to Sub have one name in an XML "
          "file"}},
        {"two classes of one name",
         kBoth,
         [](Meta& m) {
             MakeClass(m.diagram, "Same");
             // Under XML the network throws its own text instead of the check's, which the test
             // handles separately.
             MakeClass(m.diagram, "Same");
         },
         {"two classes are named \"Same\""}},
        {"a name longer than a MEM file holds",
         kMem,
         [](Meta& m) { MakeAttribute(m.root, std::string(50, 'a').c_str(), "String", 0, 1, {}); },
         {"the attribute name \"" + std::string(50, 'a') + "\" is longer than 49 bytes"}},
        {"an unnamed role that is not navigable (XML would name its links after the role's object id)",
         kXml,
         [](Meta& m) {
             Uml::Class block = MakeClass(m.diagram, "Block");
             Uml::Class port = MakeClass(m.diagram, "Port");
             Uml::Association a;
             Uml::AssociationRole toPort, toBlock;
             // The role to Port has no name and false where a navigable role has true.
             MakeAssociation(m.diagram, a, "", toPort, "", port, -1, false, toBlock, "owner", block, 1);
         },
         {"class Block: the role to Port has no name and is not navigable: an XML file would name its links after "
          "the role's object id (arole"}},
        {"an association with a class of its own whose roles both have no name (its link objects reach two "
         "roles named \"\")",
         kMem,
         [](Meta& m) {
             Uml::Class block = MakeClass(m.diagram, "Block");
             Uml::Class port = MakeClass(m.diagram, "Port");
             Uml::Class wire = MakeClass(m.diagram, "Wire");
             Uml::Association a;
             Uml::AssociationRole toPort, toBlock;
             MakeAssociation(m.diagram, a, "Wire", toPort, "", port, -1, true, toBlock, "", block, 1);
             // Wire's link objects reach both unnamed roles, so the MEM file names them alike.
             Uml::LinkPeers(a, Uml::Association::role_assocClass, wire, Uml::Class::role_association);
         },
         {"class Wire: the role \"\" to Port and the role \"\" to Block have one name in a MEM file"}},
    };
}

}  // namespace

class MetaCheck : public ::testing::TestWithParam<std::string> {};

// Every test below runs once for each backend.
INSTANTIATE_TEST_SUITE_P(Backends, MetaCheck, ::testing::Values("MEM", "XML"));

TEST_P(MetaCheck, NamesTheFilesCanNotTellApartAreRefusedWhenTheNetworkIsMade) {
    const unsigned backend = GetParam() == "XML" ? kXml : kMem;
    int n = 0;
    for (const Refused& c : refusedCases()) {
        // Each meta-model gets its own name, for example "RefusedXML3". This lets the refusal's
        // opening text, which includes the name, be matched exactly.
        const std::string name = "Refused" + GetParam() + std::to_string(++n);
        Meta& m = build(name, c.body);
        // The network is made and deleted at once; only the thrown text matters.
        const std::string text = messageOf([&] { delete makeNetwork(GetParam(), &m.descriptor); });
        if (!(c.refusedBy & backend)) {
            EXPECT_EQ(text, "(no exception)") << c.what;  // this backend's file holds them apart
            continue;
        }
        // Two classes of one name are stopped earlier by the XML network's own class map, with its
        // own message.
        if (backend == kXml && std::string(c.what) == "two classes of one name") {
            EXPECT_EQ(text, "Insert failed when creating meta classes by name map!");  // the XML network's own
            continue;
        }
        // rfind at position 0 tests that the text starts with this prefix.
        EXPECT_EQ(text.rfind("The meta-model " + name + " has names that the files can not tell apart: ", 0), 0u)
            << c.what << ": " << text;
        for (const std::string& piece : c.pieces)
            EXPECT_NE(text.find(piece), std::string::npos) << c.what << ": " << text;
        // The refusal stands: a second network of the meta-model is refused alike.
        EXPECT_EQ(messageOf([&] { delete makeNetwork(GetParam(), &m.descriptor); }), text) << c.what;
    }
}

// What the files tell apart: one name in unrelated classes, one unnamed role per class, names
// near the XML layout's, a C++ keyword as a class name; saved and read back unchanged.
TEST_P(MetaCheck, WhatTheFilesTellApartIsAllowedAndKeptApart) {
    // The handles are filled inside the body, which build runs at once, and are used by the test
    // afterwards.
    Uml::Class element, block, port, kw;
    Uml::Attribute blockName, portName, fooEnd, derivedFrom;
    Uml::CompositionChildRole blocks, blockItems, kwItems, kws;
    Uml::AssociationRole blockNext, portNext, toPort, toBlock;
    Meta& m = build("Allowed" + GetParam(), [&](Meta& m) {
        element = MakeClass(m.diagram, "Element", true);
        block = MakeClass(m.diagram, "Block");
        port = MakeClass(m.diagram, "Port");
        // A C++ keyword as a class name, which the file rules allow.
        kw = MakeClass(m.diagram, "int");
        Uml::AddInheritance(element, block);
        Uml::AddInheritance(element, port);
        MakeAttribute(element, "label", "String", 0, 1, {});
        // "name" on Block and on Port are allowed because neither class derives from the other.
        blockName = MakeAttribute(block, "name", "String", 0, 1, {});
        portName = MakeAttribute(port, "name", "String", 0, 1, {});
        // This name resembles a link-class end, but Block is no link class.
        fooEnd = MakeAttribute(block, "foo_end_", "String", 0, 1, {});
        derivedFrom = MakeAttribute(block, "derivedFrom", "String", 0, 1, {});
        blocks = composition(m, m.root, block, "blocks");
        kws = composition(m, m.root, kw, "kws");
        blockItems = composition(m, block, port, "items");
        // These child and parent role names match blockItems', but the parent class differs.
        kwItems = composition(m, kw, port, "items");  // the same child and parent role names
        Uml::Association a;
        Uml::AssociationRole prev;
        // a and prev are filled again by each of these calls; only the three roles kept outside
        // the body are used later.
        MakeAssociation(m.diagram, a, "", blockNext, "next", block, 1, true, prev, "prev", block, 1);
        MakeAssociation(m.diagram, a, "", portNext, "next", port, 1, true, prev, "prev", port, 1);
        // Leaves Block and Port each with one unnamed role, which the files keep apart.
        MakeAssociation(m.diagram, a, "", toPort, "", port, -1, true, toBlock, "", block, 1);
    });
    TempDir dir;
    const std::string file = dir.file(GetParam() == "XML" ? "allowed.xml" : "allowed.mem");
    {
        // Scoped, so this network is closed before the file is reopened below.
        Network dn(makeNetwork(GetParam(), &m.descriptor));
        dn->CreateNew(file, "Tp", m.root, 0);
        Object root = dn->GetRootObject();
        Object b1(root.impl->createChild(blocks, block, nullptr, false, true));
        Object b2(root.impl->createChild(blocks, block, nullptr, false, true));
        Object p(b1.impl->createChild(blockItems, port, nullptr, false, true));
        Object k(root.impl->createChild(kws, kw, nullptr, false, true));
        Object q(k.impl->createChild(kwItems, port, nullptr, false, true));
        b1.impl->setStringAttr(blockName, "block", true);
        b1.impl->setStringAttr(fooEnd, "end", true);
        b1.impl->setStringAttr(derivedFrom, "from", true);
        p.impl->setStringAttr(portName, "port", true);
        // b1's unnamed role reaches both p and q, so q's opposite role toBlock finds b1 alone.
        b1.impl->setAssociation(blockNext, {b2.impl}, ASSOCMODE_PEERS, true);
        p.impl->setAssociation(portNext, {q.impl}, ASSOCMODE_PEERS, true);
        b1.impl->setAssociation(toPort, {p.impl, q.impl}, ASSOCMODE_PEERS, true);
        EXPECT_EQ(b1.impl->getStringAttr(blockName), "block");
        EXPECT_EQ(b1.impl->getStringAttr(fooEnd), "end");
        EXPECT_EQ(p.impl->getStringAttr(portName), "port");
        EXPECT_EQ(MakeObjectVector(q.impl->getAssociation(toBlock, ASSOCMODE_PEERS)).size(), 1u);
        EXPECT_EQ(MakeObjectVector(b1.impl->getAssociation(blockNext, ASSOCMODE_PEERS)).size(), 1u);
        // The Closer closes without saving, so the MEM file is written only here.
        if (GetParam() == "MEM") dn->SaveAs(file);
    }
    if (GetParam() != "MEM") return;  // the XML file is read against the paradigm's DTD
    Network dn(makeNetwork(GetParam(), &m.descriptor));
    // Reads the saved file back with a second network of the same meta-model.
    dn->OpenExisting(file, "", 2);
    Object root = dn->GetRootObject();
    std::vector<Object> bs = MakeObjectVector(root.impl->getChildren(blocks, block));
    ASSERT_EQ(bs.size(), 2u);
    // The order of the reloaded children is not relied on; b1 is found by its name attribute.
    Object b1 = bs[0].impl->getStringAttr(blockName) == "block" ? bs[0] : bs[1];
    EXPECT_EQ(b1.impl->getStringAttr(fooEnd), "end");
    EXPECT_EQ(b1.impl->getStringAttr(derivedFrom), "from");
    EXPECT_EQ(MakeObjectVector(b1.impl->getAssociation(blockNext, ASSOCMODE_PEERS)).size(), 1u);
    // Both p and q are still linked after the reload.
    EXPECT_EQ(MakeObjectVector(b1.impl->getAssociation(toPort, ASSOCMODE_PEERS)).size(), 2u);
    std::vector<Object> items = MakeObjectVector(b1.impl->getChildren(blockItems, port));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].impl->getStringAttr(portName), "port");
    EXPECT_EQ(MakeObjectVector(items[0].impl->getAssociation(portNext, ASSOCMODE_PEERS)).size(), 1u);
    std::vector<Object> ks = MakeObjectVector(root.impl->getChildren(kws, kw));
    ASSERT_EQ(ks.size(), 1u);
    // The port under the "int" object is found through kwItems, kept apart from blockItems despite
    // the shared names.
    EXPECT_EQ(MakeObjectVector(ks[0].impl->getChildren(kwItems, port)).size(), 1u);
}

// An edit of the meta-model after objects of it were made: the next creation is refused with
// nothing made, and once the names are told apart again creation goes on.
TEST_P(MetaCheck, AnEditThatMakesNamesClashIsRefusedAtTheNextCreation) {
    Uml::Class element, block;
    Uml::CompositionChildRole blocks;
    // At first the names are told apart: only Element has "name".
    Meta& m = build("Edited" + GetParam(), [&](Meta& m) {
        element = MakeClass(m.diagram, "Element", true);
        block = MakeClass(m.diagram, "Block");
        Uml::AddInheritance(element, block);
        MakeAttribute(element, "name", "String", 0, 1, {});
        blocks = composition(m, m.root, block, "blocks");
    });
    TempDir dir;
    Network dn(makeNetwork(GetParam(), &m.descriptor));
    dn->CreateNew(dir.file("edited." + std::string(GetParam() == "XML" ? "xml" : "mem")), "Tp", m.root, 2);
    Object root = dn->GetRootObject();
    // One Block is made while the meta-model is still valid.
    Object(root.impl->createChild(blocks, block, nullptr, false, true));
    // Block now has its own "name" too, clashing with the one it inherits from Element.
    Uml::Attribute again = MakeAttribute(block, "name", "String", 0, 1, {"x"});
    // The clash is only found at this next creation, which must throw.
    const std::string text = messageOf([&] { Object(root.impl->createChild(blocks, block, nullptr, false, true)); });
    EXPECT_NE(text.find("class Block: attribute name of Element and attribute name of Block have one name"),
              std::string::npos)
        << text;
    // An XML network reads nothing through the clashing names either (its elements are found
    // by them); nothing was made, as the count after the rename below shows.
    if (GetParam() == "XML")
        EXPECT_NE(messageOf([&] { root.impl->getChildren(blocks, block); }).find("have one name"), std::string::npos);
    else
        EXPECT_EQ(MakeObjectVector(root.impl->getChildren(blocks, block)).size(), 1u);
    // Renaming the new attribute to "title" ends the clash. The count of 2 after the next creation
    // shows that the refused creation made nothing.
    again.impl->setStringAttr(Uml::Attribute::attr_name, "title", true);
    Object made(root.impl->createChild(blocks, block, nullptr, false, true));
    EXPECT_FALSE(made.isNull());
    EXPECT_EQ(MakeObjectVector(root.impl->getChildren(blocks, block)).size(), 2u);
}

// The rules on a shape of names, as the description reader gives it: the API's rules only
// when asked for.
TEST(MetaCheckRules, KeywordsAndTheGeneratedApisOwnNamesAreRefusedForTheApiOnly) {
    // Each of these names is either a C++ keyword or a name of the generated API. A class with
    // such a name passes the file rules but gets exactly one clash once the API rules are added.
    for (const char* name : {"int", "class", "Create", "metaClass", "Initialize", "StringAttrProxy", "Uml"}) {
        PymMeta::MetaShape s;
        s.name = "P";
        // The third field is the class's line, which is reported back in the clash, as checked
        // below.
        s.classes.push_back({name, {}, 7});
        EXPECT_TRUE(PymMeta::CheckNames(s, PymMeta::kForFiles).empty()) << name;
        // Rule sets combine with a bitwise or.
        auto clashes = PymMeta::CheckNames(s, PymMeta::kForFiles | PymMeta::kForGeneratedApi);
        ASSERT_EQ(clashes.size(), 1u) << name;
        EXPECT_EQ(clashes[0].line, 7);
        EXPECT_EQ(clashes[0].text.rfind(std::string("class ") + name + ": ", 0), 0u) << clashes[0].text;
    }
    PymMeta::MetaShape s;
    // A keyword as the meta-model's own name is one clash under the API rules alone.
    s.name = "namespace";
    EXPECT_EQ(PymMeta::CheckNames(s, PymMeta::kForGeneratedApi).size(), 1u);
}

// Uml's own meta-model (which the check passes over without a look) and the shared test
// paradigm pass.
TEST(MetaCheckRules, TheUmlAndTestParadigmsPass) {
    // The test paradigm is initialized first so that Tp::diagram is filled before it is checked.
    Tp::Initialize();
    // Both diagrams are checked under the file rules; each clash found is reported as a failure
    // with its text.
    for (const Object* d : {static_cast<const Object*>(&Uml::umlDiagram), static_cast<const Object*>(&Tp::diagram)})
        for (const PymMeta::NameClash& c : PymMeta::MetaModelClashes(*d, PymMeta::kForFiles)) ADD_FAILURE() << c.text;
}

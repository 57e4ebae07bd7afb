// An edit of the meta-model while a network of it is open, which the name check refuses (an
// attribute named like a role: one XML attribute for both): no object is read or written
// through the edited meta-model, so the link is never read as a value nor overwritten by one;
// once the names are told apart again, the model reads and saves as it was.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pym/core/uml.h"
#include "pym/dom/dom_data_network.h"
#include "pym/mem/static_data_network.h"
#include "tests/support/file_bytes.h"
#include "tests/support/message_of.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paradigm.h"
#include "tests/support/uml_builders.h"

using namespace umlbuild;

namespace {

struct Meta {
    Uml::Diagram diagram;
    ParadigmDescriptor descriptor{&diagram, nullptr};
    Uml::Class root, p, q2;
    Uml::CompositionChildRole ps, qs;
    Uml::AssociationRole tinted, tinters;
    Uml::Attribute value;
};

// Q2 reaches P through the role "tinted".
Meta& build(const char* name) {
    Tp::Initialize();  // the Uml meta-model first
    static auto* const kept = new std::vector<Meta*>;
    Meta* m = kept->emplace_back(new Meta);
    NewDiagram(m->diagram, name);
    Uml::KeepMetaModel(m->diagram);
    m->root = MakeClass(m->diagram, "Root");
    m->p = MakeClass(m->diagram, "P");
    m->q2 = MakeClass(m->diagram, "Q2");
    MakeAttribute(m->q2, "label", "String", 0, 1, {});
    Uml::CompositionParentRole pr;
    MakeComposition(m->diagram, m->root, pr, "owner", m->p, m->ps, "ps");
    MakeComposition(m->diagram, m->root, pr, "holder", m->q2, m->qs, "qs");
    Uml::Association a;
    MakeAssociation(m->diagram, a, "", m->tinted, "tinted", m->p, -1, true, m->tinters, "tinters", m->q2, -1);
    return *m;
}

struct Closer {
    void operator()(DataNetwork* dn) const {
        try {
            dn->CloseNoUpdate();
        } catch (const pym_exception&) {
        }
        delete dn;
    }
};

TEST(MetaEditWhileOpen, AnAttributeNamedLikeARoleIsNeitherReadNorWrittenOverTheLink) {
    Meta& m = build("TintedXml");
    TempDir dir;
    const std::string file = dir.file("tinted.xml");
    std::unique_ptr<DataNetwork, Closer> dn(new DomDataNetwork(&m.descriptor, nullptr));
    dn->CreateNew(file, "Tp", m.root, 2);
    Object root = dn->GetRootObject();
    Object p(root.impl->createChild(m.ps, m.p, nullptr, false, true));
    Object q(root.impl->createChild(m.qs, m.q2, nullptr, false, true));
    q.impl->setAssociation(m.tinted, {p.impl}, ASSOCMODE_PEERS, true);
    dn->SaveAs(file);
    const std::string saved = testfiles::ReadFile(file);

    // The edit: Q2 gets an attribute of the role's name while q is open and linked.
    Uml::Attribute clash = MakeAttribute(m.q2, "tinted", "String", 0, 1, {});
    const char* const clashText = "attribute tinted of Q2 and the role \"tinted\" to P have one name in an XML file";
    for (auto [what, edit] : {std::pair<const char*, std::function<void()>>{
                                  "reading it", [&] { q.impl->getStringAttr(clash); }},
                              {"writing it", [&] { q.impl->setStringAttr(clash, "x", true); }},
                              {"reading the link", [&] { q.impl->getAssociation(m.tinted, ASSOCMODE_PEERS); }},
                              {"saving", [&] { dn->SaveAs(file); }}}) {
        SCOPED_TRACE(what);
        const std::string text = messageOf(edit);
        EXPECT_NE(text.find(clashText), std::string::npos) << text;
    }
    EXPECT_EQ(testfiles::ReadFile(file), saved);

    // Told apart again: the link is as it was, and the model saves to the same bytes.
    clash.impl->setStringAttr(Uml::Attribute::attr_name, "tint", true);
    std::vector<Object> peers = MakeObjectVector(q.impl->getAssociation(m.tinted, ASSOCMODE_PEERS));
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0], p);
    EXPECT_EQ(q.impl->getStringAttr(clash), "");
    dn->SaveAs(file);
    EXPECT_EQ(testfiles::ReadFile(file), saved);
}

// A MEM file tells an attribute and a role of one name apart: the same edit is allowed there,
// and both the value and the link save and reopen.
TEST(MetaEditWhileOpen, AMemFileKeepsTheAttributeAndTheRoleApart) {
    Meta& m = build("TintedMem");
    TempDir dir;
    const std::string file = dir.file("tinted.mem");
    {
        std::unique_ptr<DataNetwork, Closer> dn(new StaticDataNetwork(&m.descriptor));
        dn->CreateNew(file, "Tp", m.root, 2);
        Object root = dn->GetRootObject();
        Object p(root.impl->createChild(m.ps, m.p, nullptr, false, true));
        Object q(root.impl->createChild(m.qs, m.q2, nullptr, false, true));
        q.impl->setAssociation(m.tinted, {p.impl}, ASSOCMODE_PEERS, true);
        m.value = MakeAttribute(m.q2, "tinted", "String", 0, 1, {});
        q.impl->setStringAttr(m.value, "x", true);
        dn->SaveAs(file);
    }
    std::unique_ptr<DataNetwork, Closer> dn(new StaticDataNetwork(&m.descriptor));
    dn->OpenExisting(file, "", 2);
    std::vector<Object> qs = MakeObjectVector(dn->GetRootObject().impl->getChildren(m.qs, m.q2));
    ASSERT_EQ(qs.size(), 1u);
    EXPECT_EQ(MakeObjectVector(qs[0].impl->getAssociation(m.tinted, ASSOCMODE_PEERS)).size(), 1u);
    EXPECT_EQ(qs[0].impl->getStringAttr(m.value), "x");
}

}  // namespace

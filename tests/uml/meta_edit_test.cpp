// Edits of the meta-model made through the object operations and the typed API, after objects
// of the paradigm have been made (which fills what creation keeps of the meta-model): each
// reaches the next creation and the next read, in memory and in XML. The XML network is
// opened after the edit, so only what the process keeps can hide it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pym/core/uml.h"
#include "pym/dom/dom_data_network.h"
#include "pym/mem/static_data_network.h"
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

Network openModel(const std::string& backend, const std::string& file) {
    Tp::Initialize();
    Network dn;
    if (backend == "XML")
        dn.reset(new DomDataNetwork(&Tp::descriptor, nullptr));
    else
        dn.reset(new StaticDataNetwork(&Tp::descriptor));
    dn->CreateNew(file, "Tp", Tp::Folder::metaClass, 2);
    return dn;
}

Object child(const Object& parent, const Object& role, const Object& cls) {
    return Object(parent.impl->createChild(role, cls, nullptr, false, true));
}

class MetaEditTest : public ::testing::TestWithParam<std::string> {
protected:
    // A model with a Block in it: the Block's creation is what fills the kept answers.
    void SetUp() override {
        Tp::Initialize();
        Network warm = openModel("MEM", dir.file("warm.mem"));
        Object root = warm->GetRootObject();
        Object b = child(root, Tp::Folder::role_elements, Tp::Block::metaClass);
        (void)b.impl->getNonPersistentIntegerAttr(Tp::Block::attr_scratch);
        b = root = Object();
    }
    // A new network of the backend under test, with a Folder root.
    Object freshRoot() {
        networks.push_back(openModel(GetParam(), dir.file("model" + std::to_string(++made) + "." + GetParam())));
        return networks.back()->GetRootObject();
    }
    void TearDown() override { networks.clear(); }

    TempDir dir;
    int made = 0;
    std::vector<Network> networks;
};

// A class of Tp's diagram made as a paradigm's initialiser makes its classes; like those it
// stays for the process, one for every case (the XML network wants class names unique).
const Uml::Class& gadgetClass() {
    static const Uml::Class* const g = [] {
        auto* c = new Uml::Class(Uml::CreateClass());
        Uml::InitClass(*c, Tp::diagram, "Gadget", false);
        return c;
    }();
    return *g;
}

TEST_P(MetaEditTest, ABaseClassAddedAndRemovedThroughTheTypedApiIsSeen) {
    Uml::Class g = gadgetClass();
    ASSERT_TRUE(g.baseTypes().get().empty());
    EXPECT_FALSE(Uml::IsDerivedFrom(g, Tp::Element::metaClass));
    g.baseTypes() += Tp::Element::metaClass;
    EXPECT_TRUE(Uml::IsDerivedFrom(g, Tp::Element::metaClass));
    EXPECT_EQ(Uml::AncestorClasses(g), (std::set<Uml::Class>{g, Tp::Element::metaClass}));
    {
        Object root = freshRoot();
        Object made = child(root, Tp::Folder::role_elements, g);
        EXPECT_EQ(made.impl->type(), g);
        // What Element gives its objects, a Gadget now gets too.
        EXPECT_EQ(made.impl->getNonPersistentStringAttr(Tp::Element::attr_note), "n/a");
    }

    g.baseTypes() = std::set<Uml::Class>{};
    EXPECT_FALSE(Uml::IsDerivedFrom(g, Tp::Element::metaClass));
    Object root = freshRoot();
    EXPECT_EQ(messageOf([&] { child(root, Tp::Folder::role_elements, g); }),
              "Invalid child specified: Gadget-s in Folder-s");
}

// A network that was open before the edit and had asked about the classes since.
TEST_P(MetaEditTest, AnEditReachesANetworkOpenedBeforeIt) {
    Uml::Class g = gadgetClass();
    ASSERT_TRUE(g.baseTypes().get().empty());
    Object root = freshRoot();
    EXPECT_EQ(messageOf([&] { child(root, Tp::Folder::role_elements, g); }),
              "Invalid child specified: Gadget-s in Folder-s");
    g.baseTypes() += Tp::Element::metaClass;
    Object made;
    EXPECT_EQ(messageOf([&] { made = child(root, Tp::Folder::role_elements, g); }), "(no exception)");
    if (!made.isNull()) {
        EXPECT_EQ(made.impl->type(), g);
    }
    made = Object();
    g.baseTypes() = std::set<Uml::Class>{};
    EXPECT_EQ(messageOf([&] { child(root, Tp::Folder::role_elements, g); }),
              "Invalid child specified: Gadget-s in Folder-s");
}

TEST_P(MetaEditTest, AnAttributeCreatedUnderAClassReachesItsNextObject) {
    Uml::Attribute a = Uml::Attribute::Create(Tp::Block::metaClass);
    a.name() = "extra";
    a.type() = "Integer";
    a.defvalue() = std::vector<std::string>{"5"};
    a.nonpersistent() = true;
    EXPECT_EQ(Uml::AncestorAttributes(Tp::Block::metaClass).count(a), 1u);
    Object root = freshRoot();
    Object b = child(root, Tp::Folder::role_elements, Tp::Block::metaClass);
    EXPECT_EQ(b.impl->getNonPersistentIntegerAttr(a), 5);
    b = root = Object();
    networks.clear();
    a.impl->detach();
    EXPECT_EQ(Uml::AncestorAttributes(Tp::Block::metaClass).count(a), 0u);
}

// A file's reader resolves the names it meets against the meta-model as it is when it reads:
// a value of an attribute added after an earlier file of the class was read comes back.
TEST_P(MetaEditTest, AnAttributeAddedAfterAFileWasReadIsReadFromTheNextFile) {
    // An XML file is checked against the paradigm's DTD, which no edit in the process changes.
    if (GetParam() == "XML") GTEST_SKIP() << "the DTD declares the attributes of an XML file";
    auto reopen = [&](const std::string& file) {
        Network dn;
        if (GetParam() == "XML")
            dn.reset(new DomDataNetwork(&Tp::descriptor, nullptr));
        else
            dn.reset(new StaticDataNetwork(&Tp::descriptor));
        dn->OpenExisting(file, "Tp", 2);
        return dn;
    };
    auto saveBlock = [&](const std::string& file, const std::function<void(const Object&)>& fill) {
        Network dn = openModel(GetParam(), file);
        Object root = dn->GetRootObject();
        Object b = child(root, Tp::Folder::role_elements, Tp::Block::metaClass);
        fill(b);
        b = root = Object();
        dn->CloseWithUpdate();
        dn.release();
    };
    const std::string before = dir.file("before." + GetParam()), after = dir.file("after." + GetParam());
    saveBlock(before, [](const Object&) {});
    {
        Network dn = reopen(before);
        EXPECT_EQ(MakeObjectVector(dn->GetRootObject().impl->getChildren(Object(), Object())).size(), 1u);
    }

    Uml::Attribute a = Uml::Attribute::Create(Tp::Block::metaClass);
    a.name() = "mass";
    a.type() = "Integer";
    a.min() = 1;
    a.max() = 1;
    saveBlock(after, [&](const Object& b) { b.impl->setIntegerAttr(a, 7, true); });
    {
        Network dn = reopen(after);
        std::vector<Object> kids = MakeObjectVector(dn->GetRootObject().impl->getChildren(Object(), Object()));
        ASSERT_EQ(kids.size(), 1u);
        EXPECT_EQ(kids[0].impl->getIntegerAttr(a), 7);
    }
    a.impl->detach();
}

// Further edits of Tp's meta-model, each undone after its check.
struct FurtherEdit {
    const char* what;
    std::function<void()> edit, undo;
    std::function<void(const Object& root)> check;  // on a new model after the edit
};

TEST_P(MetaEditTest, FurtherEditsReachTheNextCreationAndRead) {
    const Uml::CompositionChildRole& elements = Tp::Folder::role_elements;
    const Uml::Attribute& note = Tp::Element::attr_note;
    const Uml::Attribute& scratch = Tp::Block::attr_scratch;
    const std::vector<FurtherEdit> edits = {
        {"a renamed role", [&] { elements.name() = "items"; }, [&] { elements.name() = "elements"; },
         [&](const Object& root) {
             EXPECT_EQ(Uml::ChildRoleName(elements), "items");
             Object p = child(root, elements, Tp::Port::metaClass);
             EXPECT_EQ(MakeObjectVector(root.impl->getChildren(elements, Object())).size(), 1u);
         }},
        {"a removed base class",
         [&] {
             Uml::Class port = Tp::Port::metaClass;
             port.baseTypes() = std::set<Uml::Class>{};
         },
         [&] {
             Uml::Class port = Tp::Port::metaClass;
             port.baseTypes() += Tp::Element::metaClass;
         },
         [&](const Object& root) {
             EXPECT_FALSE(Uml::IsDerivedFrom(Tp::Port::metaClass, Tp::Element::metaClass));
             EXPECT_EQ(Uml::AncestorAttributes(Tp::Port::metaClass).count(note), 0u);
             EXPECT_EQ(messageOf([&] { child(root, elements, Tp::Port::metaClass); }),
                       "Invalid child specified: Port-s in Folder-s");
             // A Port is no Element any more, so no Block refers to one (the XML backend does
             // not hold a link's role against the object's class).
             if (GetParam() == "XML") return;
             Object b = child(root, elements, Tp::Block::metaClass);
             Object p = child(b, Tp::Block::role_inputs, Tp::Port::metaClass);
             EXPECT_EQ(messageOf([&] { p.impl->setAssociation(Tp::Element::role_referrers, {b.impl}, 0, true); }),
                       "Invalid meta specified in StaticObject::setAssociation!");
         }},
        {"a changed type", [&] { scratch.type() = "Real"; }, [&] { scratch.type() = "Integer"; },
         [&](const Object& root) {
             Object b = child(root, elements, Tp::Block::metaClass);
             EXPECT_EQ(b.impl->getNonPersistentRealAttr(scratch), 42.0);
             EXPECT_EQ(NonPersistentValuesOf(b.impl).count("scratch@Block@long"), 0u);
         }},
        {"a changed multiplicity", [&] { note.max() = -1; }, [&] { note.max() = 1; },
         [&](const Object& root) {
             Object p = child(root, elements, Tp::Port::metaClass);
             EXPECT_EQ(p.impl->getNonPersistentStringAttrArr(note), std::vector<std::string>{"n/a"});
         }},
        {"an attribute made persistent", [&] { scratch.nonpersistent() = false; },
         [&] { scratch.nonpersistent() = true; },
         [&](const Object& root) {
             Object b = child(root, elements, Tp::Block::metaClass);
             EXPECT_EQ(NonPersistentValuesOf(b.impl).count("scratch@Block@long"), 0u);
         }},
    };
    for (const FurtherEdit& e : edits) {
        SCOPED_TRACE(e.what);
        // Each edit comes after objects of the classes it touches were made and read.
        {
            Object root = freshRoot();
            Object b = child(root, elements, Tp::Block::metaClass);
            Object p = child(root, elements, Tp::Port::metaClass);
            (void)p.impl->getNonPersistentStringAttr(note);
        }
        e.edit();
        e.check(freshRoot());
        networks.clear();
        e.undo();
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, MetaEditTest, ::testing::Values("MEM", "XML"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace

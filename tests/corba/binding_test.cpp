// Binding paradigm handles to the test Backplane's meta-model, and the remote meta
// objects (CORBAObject) the handles then hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "pym/core/data_network.h"
#include "pym/core/meta_model.h"
#include "pym/core/uml.h"
#include "pym/mem/static_data_network.h"
#include "pym/corba/corba_object.h"
#include "pym/corba/corba_startup.h"
#include "pym/corba/pymcorba.h"
#include "pym/corba/pymcorba_exception.h"
#include "tests/backplane/test_backplane.h"
#include "tests/corba/corba_test_support.h"

namespace {

// Paradigm text the test Backplane serves. The two compositions named items differ only in their
// parent class. The three associations are a Peer-Node pair, a Node-Node pair whose association
// class is Link, and a Node-Peer pair declared with its ends in the opposite order from BindTest.
// Extra and remoteOnly exist only on the remote side.
const char* kTestParadigm = R"(# A paradigm with every binding case in it.
paradigm TEST 1.0 diagram TESTD root Root
class Root
class Folder
class Item abstract
class Node base Item
class Peer base Item
class Link
class Extra
attribute Item name String 0 1
attribute Item weight Integer 0 1 default 3
attribute Node tags String 0 -1 ordered default a b
attribute Node hidden Boolean 0 1 nonpersistent registry
attribute Node remoteOnly String 0 1
composition - parent Root items child Item items 0 -1
composition - parent Folder items child Item items 0 -1
composition - parent Root links child Link links 0 -1
association - end Peer dst 0 1 end Node src 0 -1
association Conn class Link end Node from 0 -1 end Node to 0 -1
association - end Peer left 0 -1 end Node right 0 -1
)";

// A second paradigm on the same Backplane, so a case can switch paradigms after binding TEST and
// check that TEST's meta objects are still bound.
const char* kSecondParadigm = R"(paradigm OTHER 2.0 diagram OTHERD root Top
class Top
attribute Top label String 0 1
)";

// The handles a generated paradigm API would hold.
struct TestApi {
    Uml::Diagram diagram;
    Uml::Class root, folder, item, node, peer, link;
    // nodeMissing names an attribute the remote Node lacks, so after binding its TypeGUID is -1
    // and its CORBAObject reports itself unbound.
    Uml::Attribute itemName, itemWeight, nodeTags, nodeHidden, nodeMissing;
    Uml::Composition rootItems, folderItems;
    Uml::CompositionParentRole rootItemsParent, folderItemsParent;
    Uml::CompositionChildRole rootItemsChild, folderItemsChild;
    // straight pairs Peer and Node, self pairs Node with Node and has Link as its association
    // class, and crossed is bound with its roles in the opposite order from the paradigm.
    Uml::Association straight, self, crossed;
    // Roles are filled in pairs by BindTest: dst and src belong to straight, to and from to self,
    // right and left to crossed.
    Uml::AssociationRole dst, src, to, from, right, left;
};

class Binding : public ::testing::Test {
protected:
    // Two-role associations are the normal case; BrokenBackplane overrides this to start a
    // Backplane that reports associations with one role.
    void SetUp() override { StartWith(false); }
    void StartWith(bool oneRoleAssociations) {
        // Each case has a Backplane of its own: what an earlier case bound (the ORB, the
        // Backplane it reached, the paradigm and the meta objects by TypeGUID) is given up.
        corba_shutdown();
        PymCORBA::ResetBinding();
        // The files must exist before the Backplane is built, because the options below list their
        // paths for it to load.
        WriteTextFile(files.path() + "/test.paradigm", kTestParadigm);
        WriteTextFile(files.path() + "/other.paradigm", kSecondParadigm);
        TestBackplane::Options o;
        o.oneRoleAssociations = oneRoleAssociations;
        o.paradigmFiles = {files.path() + "/test.paradigm", files.path() + "/other.paradigm"};
        backplane = std::make_unique<TestBackplane>(o);
        // Startup finds the Backplane through this folder; FailedStartUpIsRetriedByTheNextBinding
        // unsets it to make startup fail.
        setenv("ZARN_CONFIG_FILE_PATH", backplane->folder().c_str(), 1);
        here = std::make_unique<WorkingFolder>(files.path());
        SetTestProgramArguments({});
        Uml::Initialize();
    }
    // Removed after each case so the variable does not leak into the environment of a later case
    // or into other code in the process.
    void TearDown() override { unsetenv("ZARN_CONFIG_FILE_PATH"); }

    // Does what generated paradigm code does. Initialize names the paradigm and version,
    // InitDiagram starts the ORB and fetches the paradigm once, and each later Init call binds a
    // local handle to the remote meta object of the same name. The diagram name argument plays no
    // part in this: the bound diagram reports TESTD.
    static void BindTest(TestApi& a) {
        PymCORBA::Initialize("TEST", "1.0");
        a.diagram = PymCORBA::CreateDiagram();
        PymCORBA::InitDiagram(a.diagram, "ignored");
        auto cls = [&](Uml::Class& c, const char* name) {
            c = PymCORBA::CreateClass();
            // A class binds by its name within the diagram's paradigm; a name the paradigm lacks
            // fails with code 19.
            PymCORBA::InitClass(c, a.diagram, name, false, nullptr);
        };
        cls(a.root, "Root");
        cls(a.folder, "Folder");
        cls(a.item, "Item");
        cls(a.node, "Node");
        cls(a.peer, "Peer");
        cls(a.link, "Link");
        auto attr = [&](Uml::Attribute& h, const Uml::Class& c, const char* name) {
            h = PymCORBA::CreateAttribute();
            // Every attribute is declared here as a String of 0..1. The remote values are what the
            // handles then report: weight reads back as Integer and tags has max -1.
            PymCORBA::InitAttribute(h, c, name, "String", false, false, 0, 1, false, "public", {});
        };
        attr(a.itemName, a.item, "name");
        attr(a.itemWeight, a.item, "weight");
        attr(a.nodeTags, a.node, "tags");
        attr(a.nodeHidden, a.node, "hidden");
        attr(a.nodeMissing, a.node, "missing");
        auto comp = [&](Uml::Composition& c, Uml::CompositionParentRole& p, Uml::CompositionChildRole& ch,
                        const Uml::Class& parent) {
            // The initialiser's handles are temporaries in generated code; keep copies here.
            Uml::Composition local = PymCORBA::CreateComposition();
            // The empty name is not what identifies the composition; it is resolved from its
            // roles' names and classes.
            PymCORBA::InitComposition(local, a.diagram, "");
            p = PymCORBA::CreateCompositionParentRole();
            PymCORBA::InitCompositionParentRole(p, local, "items", true, parent);
            ch = PymCORBA::CreateCompositionChildRole();
            // The composition is resolved once the child role is given. FailuresCarryTheirCodes
            // gets its composition error at this call when the parent class has no items
            // composition.
            PymCORBA::InitCompositionChildRole(ch, local, "items", true, 0, -1, a.item);
            // Copied out only after both roles are bound, so the caller's handle refers to the
            // composition the roles point at.
            c = local;
        };
        comp(a.rootItems, a.rootItemsParent, a.rootItemsChild, a.root);
        comp(a.folderItems, a.folderItemsParent, a.folderItemsChild, a.folder);
        auto assoc = [&](Uml::Association& as, Uml::AssociationRole& ra, const char* na, const Uml::Class& ca,
                         Uml::AssociationRole& rb, const char* nb, const Uml::Class& cb) {
            as = PymCORBA::CreateAssociation();
            PymCORBA::InitAssociation(as, a.diagram, "");
            ra = PymCORBA::CreateAssociationRole();
            // Both roles are declared with 0..-1 whatever the paradigm says; the dst role still
            // reports a max of 1 from the remote.
            PymCORBA::InitAssociationRole(ra, as, na, true, false, 0, -1, ca);
            rb = PymCORBA::CreateAssociationRole();
            // The association is matched once its second role is given, by both role names and
            // classes. A mismatched first role surfaces here as code 13.
            PymCORBA::InitAssociationRole(rb, as, nb, true, false, 0, -1, cb);
        };
        assoc(a.straight, a.dst, "dst", a.peer, a.src, "src", a.node);
        assoc(a.self, a.to, "to", a.node, a.from, "from", a.node);
        // crossed is given right (Node) first, while the paradigm lists left (Peer) first, so
        // matching cannot go by position.
        assoc(a.crossed, a.right, "right", a.node, a.left, "left", a.peer);
    }

public:
    // Public so that InitTestParadigm, a free function, can reach the protected binding code.
    static void BindForDescriptor(TestApi& a) { BindTest(a); }

protected:
    // Declared before backplane, so members are destroyed in reverse order and the paradigm files
    // outlive the Backplane that loaded them.
    TempFolder files;
    std::unique_ptr<TestBackplane> backplane;
    std::unique_ptr<WorkingFolder> here;
};

struct Failure {
    std::string type;
    std::string message;
    // Stays -1 when nothing was thrown or when the exception carries no code (pym_exception).
    int code = -1;
};

// Runs f and reports which catch clause took its exception, along with the message and code. It
// returns "none" with an empty message when f returns normally. Exceptions of other types
// propagate to the test.
Failure Catch(const std::function<void()>& f) {
    try {
        f();
    } catch (const pymcorba_paradigm_exception& e) {
        return {"paradigm", e.what(), e.code()};
    } catch (const pymcorba_corbalayer_exception& e) {
        return {"corbalayer", e.what(), e.code()};
    } catch (const pymcorba_exception& e) {
        return {"plain", e.what(), e.code()};
    } catch (const pym_exception& e) {
        return {"pym", e.what(), -1};
    }
    return {"none", "", -1};
}

TEST_F(Binding, BindsClassesAttributesCompositionsAndAssociations) {
    TestApi a;
    BindTest(a);
    // Binding the whole API fetches the paradigm once; the later Init calls are answered from what
    // was fetched.
    EXPECT_EQ(backplane->countRequests("Backplane", "fetchParadigm"), 1);
    EXPECT_EQ(PymCORBA::DiagramTypeGUID(), PymCORBA::TypeGUIDOf(a.diagram));
    EXPECT_EQ(std::string(PymCORBA::CurrentParadigm().name.in()), "TEST");
    EXPECT_EQ(a.node.name(), "Node");
    EXPECT_EQ(a.diagram.name(), "TESTD");

    // Same-named compositions bind by their classes.
    EXPECT_EQ(a.rootItemsParent.target().get().uniqueId(), a.root.uniqueId());
    EXPECT_EQ(a.folderItemsParent.target().get().uniqueId(), a.folder.uniqueId());
    // Both compositions are named items, but each gets its own TypeGUID because they are told
    // apart by parent class.
    EXPECT_NE(PymCORBA::TypeGUIDOf(a.rootItems), PymCORBA::TypeGUIDOf(a.folderItems));
    EXPECT_EQ(a.rootItemsChild.target().get().uniqueId(), a.item.uniqueId());

    // Straight, self and crossed associations: each local role got the remote role of its name.
    struct RoleCase {
        const Uml::AssociationRole* role;
        const char* name;
        const Uml::Class* target;
    };
    const RoleCase roles[] = {{&a.dst, "dst", &a.peer},   {&a.src, "src", &a.node},   {&a.to, "to", &a.node},
                              {&a.from, "from", &a.node}, {&a.right, "right", &a.node}, {&a.left, "left", &a.peer}};
    for (const RoleCase& r : roles) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.role->name(), r.name);
        EXPECT_NE(PymCORBA::TypeGUIDOf(*r.role), -1);
        EXPECT_EQ(r.role->target().get().uniqueId(), r.target->uniqueId());
        // Each role's parent is non-null, so each bound role is attached to an association.
        EXPECT_EQ(Object(r.role->impl->getParent(Object())).uniqueId() != 0, true);
    }
    EXPECT_EQ(Uml::OtherRole(a.to).uniqueId(), a.from.uniqueId());
    EXPECT_EQ(Uml::OtherRole(a.right).uniqueId(), a.left.uniqueId());
    // Both directions of the association-class link resolve: from the association to Link and from
    // Link back to self.
    EXPECT_EQ(a.self.assocClass().get().uniqueId(), a.link.uniqueId());
    EXPECT_EQ(a.link.association().get().uniqueId(), a.self.uniqueId());

    // Attributes: bound with their type name; one the remote class lacks stays unbound.
    EXPECT_EQ(AsCORBAObject(a.nodeTags.impl)->typeName(), "String");
    EXPECT_EQ(AsCORBAObject(a.itemWeight.impl)->typeName(), "Integer");
    // A TypeGUID of -1 is how an unbound meta object shows.
    EXPECT_EQ(PymCORBA::TypeGUIDOf(a.nodeMissing), -1);
    EXPECT_FALSE(AsCORBAObject(a.nodeMissing.impl)->isBound());

    // The system calls nothing on the Backplane but the narrowing and the fetch.
    for (const std::string& r : backplane->requests()) {
        if (r.rfind("Backplane ", 0) == 0) {
            EXPECT_TRUE(r == "Backplane _is_a" || r == "Backplane fetchParadigm") << r;
        }
    }
}

TEST_F(Binding, MetaObjectsMadeOnTemporaryHandlesStayAlive) {
    TestApi a;
    BindTest(a);
    // Only the table and the roles' parent links hold the composition and association now.
    std::int32_t guid = PymCORBA::TypeGUIDOf(a.rootItems);
    a.rootItems = Uml::Composition();
    // The TypeGUID table still returns the composition after the local handle let go of it.
    CORBAObject* comp = PymCORBA::MetaObjectByType(guid);
    ASSERT_NE(comp, nullptr);
    Object parent(a.rootItemsChild.impl->getParent(Object()));
    EXPECT_EQ(parent.uniqueId(), comp->uniqueId());
    // The composition is declared with "-" in the paradigm and reads back with an empty name.
    EXPECT_EQ(parent->getStringAttr(Uml::Composition::attr_name), "");
}

TEST_F(Binding, FailuresCarryTheirCodes) {
    TestApi a;
    BindTest(a);
    Uml::Class c = PymCORBA::CreateClass();
    Failure f = Catch([&] { PymCORBA::InitClass(c, a.diagram, "Nope", false, nullptr); });
    EXPECT_EQ(f.type, "plain");
    EXPECT_EQ(f.message, "A class was not found in the paradigm. Maybe the paradigms are different.");
    EXPECT_EQ(f.code, 19);

    Uml::Composition comp = PymCORBA::CreateComposition();
    PymCORBA::InitComposition(comp, a.diagram, "");
    Uml::CompositionParentRole p = PymCORBA::CreateCompositionParentRole();
    // Link has no items composition, so binding the child role below cannot resolve one.
    PymCORBA::InitCompositionParentRole(p, comp, "items", true, a.link);
    Uml::CompositionChildRole ch = PymCORBA::CreateCompositionChildRole();
    f = Catch([&] { PymCORBA::InitCompositionChildRole(ch, comp, "items", true, 0, -1, a.item); });
    EXPECT_EQ(f.type, "paradigm");
    EXPECT_EQ(f.message, "A composition was not found in the paradigm");
    EXPECT_EQ(f.code, 12);

    Uml::Association as = PymCORBA::CreateAssociation();
    PymCORBA::InitAssociation(as, a.diagram, "");
    Uml::AssociationRole r1 = PymCORBA::CreateAssociationRole();
    PymCORBA::InitAssociationRole(r1, as, "dst", true, false, 0, 1, a.node);  // wrong class for dst
    Uml::AssociationRole r2 = PymCORBA::CreateAssociationRole();
    f = Catch([&] { PymCORBA::InitAssociationRole(r2, as, "src", true, false, 0, -1, a.node); });
    EXPECT_EQ(f.type, "paradigm");
    EXPECT_EQ(f.message, "An association was not found in the paradigm");
    EXPECT_EQ(f.code, 13);

    // Re-pointing at a paradigm the Backplane does not have is accepted here; the error comes at
    // InitDiagram with code 11.
    PymCORBA::Initialize("NOPE", "1.0");
    Uml::Diagram d = PymCORBA::CreateDiagram();
    f = Catch([&] { PymCORBA::InitDiagram(d, "NOPE"); });
    EXPECT_EQ(f.type, "paradigm");
    EXPECT_EQ(f.message, "Paradigm is not found!");
    EXPECT_EQ(f.code, 11);
}

// Without Initialize, InitDiagram still starts the ORB and reaches the Backplane before failing
// with code 0, and it never fetches a paradigm.
TEST_F(Binding, NotInitializedIsCheckedAfterTheOrbStarts) {
    Uml::Diagram d = PymCORBA::CreateDiagram();
    Failure f = Catch([&] { PymCORBA::InitDiagram(d, "x"); });
    EXPECT_EQ(f.type, "plain");
    EXPECT_EQ(f.message,
              "PymCORBA was not initialized. Please use PymCORBA::Initialize function before creating PymCORBA "
              "datanetwork.");
    EXPECT_EQ(f.code, 0);
    EXPECT_TRUE(PymCORBA::HasBackplane());
    EXPECT_EQ(backplane->countRequests("Backplane", "fetchParadigm"), 0);
}

TEST_F(Binding, SecondParadigmKeepsTheFirstParadigmsMetaObjects) {
    TestApi a;
    BindTest(a);
    const std::int32_t first = PymCORBA::DiagramTypeGUID();
    const std::int32_t nodeGuid = PymCORBA::TypeGUIDOf(a.node);
    PymCORBA::Initialize("OTHER", "2.0");
    Uml::Diagram d2 = PymCORBA::CreateDiagram();
    // Binding a second paradigm gives a new diagram TypeGUID but leaves the first paradigm's
    // entries in the TypeGUID table.
    PymCORBA::InitDiagram(d2, "OTHER");
    EXPECT_NE(PymCORBA::DiagramTypeGUID(), first);
    Uml::Class top = PymCORBA::CreateClass();
    PymCORBA::InitClass(top, d2, "Top", false, nullptr);
    Uml::Class again = PymCORBA::CreateClass();
    // Node belongs to TEST, so looking it up in OTHER fails with the same code as an unknown
    // class.
    EXPECT_EQ(Catch([&] { PymCORBA::InitClass(again, d2, "Node", false, nullptr); }).code, 19);
    ASSERT_NE(PymCORBA::MetaObjectByType(nodeGuid), nullptr);
    EXPECT_EQ(PymCORBA::MetaObjectByType(nodeGuid)->uniqueId(), a.node.uniqueId());
    EXPECT_EQ(PymCORBA::MetaObjectByType(PymCORBA::TypeGUIDOf(top))->uniqueId(), top.uniqueId());
    // One _is_a across both paradigms shows the Backplane was narrowed a single time.
    EXPECT_EQ(backplane->countRequests("Backplane", "_is_a"), 1);  // the ORB started once
}

TEST_F(Binding, RemoteMetaObjectAnswersLikeAUmlMetaObject) {
    TestApi a;
    BindTest(a);
    // A list default is held as one string joined with ';': "a b" in the paradigm reads as "a;b",
    // and defvalue splits it back into {"a", "b"}.
    EXPECT_EQ(a.nodeTags.impl->getStringAttr(Uml::Attribute::attr_defvalue), "a;b");
    EXPECT_EQ(a.nodeTags.defvalue().get(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(a.nodeTags.min(), 0);
    EXPECT_EQ(a.nodeTags.max(), -1);
    EXPECT_TRUE(a.nodeTags.ordered());
    EXPECT_TRUE(a.nodeHidden.nonpersistent());
    EXPECT_TRUE(a.nodeHidden.registry());
    EXPECT_EQ(a.nodeTags.visibility(), "public");
    // A single default comes back as a one-element list of strings: 3 becomes {"3"}.
    EXPECT_EQ(a.itemWeight.defvalue().get(), (std::vector<std::string>{"3"}));
    EXPECT_TRUE(a.item.isAbstract());
    EXPECT_FALSE(a.node.isAbstract());
    EXPECT_TRUE(a.dst.isNavigable());
    // Reading an attribute a Class does not have gives a default value instead of throwing; the
    // same holds for the real read below.
    EXPECT_FALSE(a.node.impl->getBooleanAttr(Uml::GenericRole::attr_isNavigable));
    EXPECT_EQ(a.dst.max(), 1);
    EXPECT_EQ(a.rootItemsChild.max(), -1);
    EXPECT_EQ(a.node.impl->getRealAttr(Uml::Attribute::attr_min), 0.0);

    // Null role: a diagram gives its classes, compositions and associations in this order;
    // the undeclared remote class Extra is left out.
    std::vector<Object> kids = MakeObjectVector(a.diagram.impl->getChildren(Object(), Object()));
    std::vector<std::int32_t> ids;
    for (const Object& k : kids) ids.push_back(k.uniqueId());
    std::vector<std::int32_t> expected{a.root.uniqueId(), a.folder.uniqueId(), a.item.uniqueId(), a.node.uniqueId(),
                                       a.peer.uniqueId(), a.link.uniqueId()};
    ASSERT_GE(ids.size(), expected.size());
    EXPECT_EQ(std::vector<std::int32_t>(ids.begin(), ids.begin() + 6), expected);
    // 6 classes, 2 compositions and 3 associations give 11. The paradigm's third composition, Root
    // links, is never bound and so is not listed.
    EXPECT_EQ(ids.size(), 6u + 2u /* bound compositions */ + 3u);
    // Only the bound attributes are children: remoteOnly is never bound, and missing is not in the
    // paradigm.
    EXPECT_EQ(MakeObjectVector(a.node.impl->getChildren(Object(), Object())).size(), 2u);  // tags, hidden
    EXPECT_TRUE(a.nodeTags.impl->getChildren(Object(), Object()).empty());
    // getAssociation with the null role answers nothing, whatever getChildren cached.
    EXPECT_TRUE(a.diagram.impl->getAssociation(Object(), 0).empty());

    // Item's subtypes are Node and Peer.
    EXPECT_EQ(a.item.subTypes().get().size(), 2u);
    EXPECT_EQ(a.node.baseTypes().get().begin()->uniqueId(), a.item.uniqueId());
    // The diagram is the top of the meta tree, so its parent is the null object with id 0.
    EXPECT_EQ(Object(a.diagram.impl->getParent(Object())).uniqueId(), 0);
    EXPECT_EQ(Object(a.nodeTags.impl->getParent(Object())).uniqueId(), a.node.uniqueId());

    // Unanswered attributes: empty, and no remote read.
    const int before = static_cast<int>(backplane->requests().size());
    EXPECT_EQ(a.node.from(), "");
    EXPECT_EQ(a.node.impl->getStringAttr(Uml::TaggedValue::attr_name), "");
    EXPECT_TRUE(a.node.association().get().isNull());
    const int afterFirst = static_cast<int>(backplane->requests().size());
    EXPECT_TRUE(a.node.association().get().isNull());
    EXPECT_EQ(a.node.from(), "");
    EXPECT_EQ(static_cast<int>(backplane->requests().size()), afterFirst);
    EXPECT_EQ(afterFirst, before + 1);  // the one read of Class.assoc
}

TEST_F(Binding, RemoteMetaObjectRefusesChanges) {
    TestApi a;
    BindTest(a);
    struct Case {
        std::function<void()> call;
        int code;
        const char* message;
    };
    // Raw implementation pointer, so the calls below reach CORBAObject directly rather than
    // through typed handles.
    ObjectImpl* n = a.node.impl;
    const Case cases[] = {
        {[&] { n->setStringAttr(Uml::Class::attr_name, "x", true); }, 21,
         "CORBAObject's setStringAttr method not implemented"},
        {[&] { n->setBooleanAttr(Uml::Class::attr_isAbstract, true, true); }, 22,
         "CORBAObject's setBooleanAttr method not implemented"},
        {[&] { n->setIntegerAttr(Uml::Attribute::attr_min, 1, true); }, 23,
         "CORBAObject's setIntegerAttr method not implemented"},
        {[&] { n->setRealAttr(Uml::Attribute::attr_min, 1, true); }, 24,
         "CORBAObject's setRealAttr method not implemented"},
        {[&] { n->setParent(nullptr, Object(), true); }, 25, "CORBAObject's setParent method not implemented"},
        {[&] { n->detach(); }, 26, "CORBAObject's detach method not implemented"},
        {[&] { n->setChildren(Object(), {}, true); }, 27, "CORBAObject's setChildren method not implemented"},
        {[&] { n->createChild(Object(), Object(), nullptr, false, true); }, 28,
         "CORBAObject's createChild method not implemented"},
        {[&] { n->setAssociation(Object(), {}, 0, true); }, 29,
         "CORBAObject's setAssociation method not implemented"},
        {[&] { n->getArchetype(); }, 0, "CORBAObject's getArchetype method not implemented"},
        {[&] { n->getDerived(); }, 0, "CORBAObject's getDerived method not implemented"},
        {[&] { n->isInstance(); }, 0, "CORBAObject's isInstance method not implemented"},
        {[&] { a.nodeTags.defvalue() = std::vector<std::string>{"z"}; }, 21,
         "CORBAObject's setStringAttr method not implemented"},
    };
    // Each refused call must throw a plain pymcorba_exception. Write methods use codes 21 to 29,
    // and the unsupported queries use code 0.
    for (const Case& c : cases) {
        Failure f = Catch(c.call);
        EXPECT_EQ(f.type, "plain") << c.message;
        EXPECT_EQ(f.code, c.code) << c.message;
        EXPECT_EQ(f.message, c.message);
    }
}

TEST_F(Binding, RemoteReadsStayBoundedUnderRepeatedQueries) {
    TestApi a;
    BindTest(a);
    // What creating objects asks of the meta-model, again and again.
    auto round = [&] {
        for (const Uml::Attribute& at : Uml::AncestorAttributes(a.node)) {
            (void)at.name().get();
            (void)at.type().get();
            (void)at.defvalue().get();
            (void)at.min().get();
            (void)at.max().get();
            (void)at.ordered().get();
            (void)at.nonpersistent().get();
            (void)at.registry().get();
        }
        (void)a.node.isAbstract().get();
        (void)Uml::FindComposition(a.node, a.root);
        (void)Uml::AncestorAssociationTargetRoles(a.node);
    };
    // The first round may read the remote meta-model; later rounds must be answered from what it
    // stored.
    round();
    const std::size_t afterOne = backplane->requests().size();
    for (int i = 0; i < 200; ++i) round();
    // 200 more rounds add no requests at all.
    EXPECT_EQ(backplane->requests().size(), afterOne);
}

class BrokenBackplane : public Binding {
protected:
    // oneRoleAssociations makes the Backplane report associations with one role each.
    void SetUp() override { StartWith(true); }
};

TEST_F(BrokenBackplane, AssociationWithoutTwoRolesIsRefused) {
    PymCORBA::Initialize("TEST", "1.0");
    Uml::Diagram d = PymCORBA::CreateDiagram();
    Failure f = Catch([&] { PymCORBA::InitDiagram(d, "TEST"); });
    // This error arrives as a pym_exception without a code, not as a pymcorba exception.
    EXPECT_EQ(f.type, "pym");
    EXPECT_EQ(f.message, "PymCORBA ERROR: An association without two endpoints is invalid!");
    // The diagram itself was bound before the meta-model was read.
    EXPECT_NE(PymCORBA::TypeGUIDOf(d), -1);
}

// InitTestParadigm is passed as a plain function pointer with no context, so the handles it fills
// are reached through these globals.
TestApi* g_api = nullptr;
bool g_apiBound = false;  // per case: each case binds to a Backplane of its own
void InitTestParadigm() {
    // Binding runs at most once per case however often the network asks; each case resets the flag
    // before building its descriptor.
    if (g_apiBound) return;
    g_apiBound = true;
    Binding::BindForDescriptor(*g_api);
}

TEST_F(Binding, CreatingManyObjectsReadsEachMetaAttributeABoundedNumberOfTimes) {
    static TestApi api;  // paradigm handles live for the process, as generated ones do
    // Points the global at this case's static handles before the network can call
    // InitTestParadigm.
    g_api = &api;
    g_apiBound = false;
    // Static because it holds pointers to the static handles and must stay valid as long as they
    // do.
    static ParadigmDescriptor descriptor{&api.diagram, &InitTestParadigm};
    auto net = std::make_unique<StaticDataNetwork>(&descriptor);
    net->CreateNew("many.mem", "", api.root, 2);
    Object root = net->GetRootObject();
    auto make = [&] {
        // Each node is created under the root through the Root-items child role, which is how the
        // network finds the composition to use.
        Object node(CreateObject(api.node, root, api.rootItemsChild, nullptr, false));
        node->setStringAttr(api.itemName, "n", true);
        (void)node->getIntegerAttr(api.itemWeight);
        (void)node->getStringAttrArr(api.nodeTags);
    };
    const std::size_t beforeAny = backplane->requests().size();
    make();
    const std::size_t afterOne = backplane->requests().size();
    // At least one remote read happens for the first object, so the bound check below does not
    // pass trivially.
    EXPECT_GT(afterOne, beforeAny);  // the first object did read the meta-model
    for (int i = 0; i < 300; ++i) make();
    // 300 more objects add no remote request, so each meta attribute is read only for the first
    // object.
    EXPECT_EQ(backplane->requests().size(), afterOne);
    // The root handle is released before the network closes, so no object handle outlives it.
    root = Object();
    net->CloseNoUpdate();
}

// Remote meta objects never change a value they have given, so a class over them is kept
// with its values: new objects then take their defaults from the class's kept plan instead
// of reading every attribute of the class again, each object, and get the same defaults.
TEST_F(Binding, ClassesOverRemoteMetaObjectsKeepTheirValues) {
    static TestApi api;
    g_api = &api;
    g_apiBound = false;
    static ParadigmDescriptor descriptor{&api.diagram, &InitTestParadigm};
    auto net = std::make_unique<StaticDataNetwork>(&descriptor);
    net->CreateNew("kept.mem", "", api.root, 2);
    Object root = net->GetRootObject();
    // Classes bound over remote meta objects are marked as having watched values, for the derived
    // class Node and for the root class alike.
    EXPECT_TRUE(PymMeta::ClassOf(api.node)->valuesWatched);
    EXPECT_TRUE(PymMeta::ClassOf(api.root)->valuesWatched);
    // Each new node gets the same defaults from the kept plan: weight 3, tags {"a", "b"}, and
    // hidden false because it has no default.
    for (int i = 0; i < 3; ++i) {
        Object node(CreateObject(api.node, root, api.rootItemsChild, nullptr, false));
        EXPECT_EQ(node->getIntegerAttr(api.itemWeight), 3);
        EXPECT_EQ(node->getStringAttrArr(api.nodeTags), (std::vector<std::string>{"a", "b"}));
        EXPECT_FALSE(node->getBooleanAttr(api.nodeHidden));
    }
    root = Object();
    net->CloseNoUpdate();
}

TEST_F(Binding, FailedStartUpIsRetriedByTheNextBinding) {
    // Without the config path, startup cannot find the Backplane and InitDiagram fails.
    unsetenv("ZARN_CONFIG_FILE_PATH");
    PymCORBA::Initialize("TEST", "1.0");
    Uml::Diagram d = PymCORBA::CreateDiagram();
    Failure f = Catch([&] { PymCORBA::InitDiagram(d, "TEST"); });
    EXPECT_EQ(f.message, "Could not find the backplane_server_url.config file.");
    setenv("ZARN_CONFIG_FILE_PATH", backplane->folder().c_str(), 1);
    // Once the path is back, the same diagram handle binds with no error, so a failed startup is
    // not remembered as final.
    EXPECT_EQ(Catch([&] { PymCORBA::InitDiagram(d, "TEST"); }).type, "none");
    EXPECT_NE(PymCORBA::TypeGUIDOf(d), -1);
}

}  // namespace

// Edits of the QEL backend that the tool would never finish, would refuse in its own words,
// or would leave half-done: each is refused before anything changes, with the texts of the
// other backends, or made whole; copies move with their archetypes and keep what they hold.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "pym/qel/qel_object.h"
#include "tests/qel/qel_fixture.h"
#include "tests/qel/qel_paradigm.h"
#include "tests/support/canonical_dump.h"

using namespace qeltest;

namespace {

void Move(const Object& o, const Object& parent, const Object& role = Qp::systemOuter) {
    o.impl->setParent(parent.impl, role, true);
}
void SetChildren(const Object& o, const Object& role, std::vector<Object> children) {
    std::vector<ObjectImpl*> impls;
    for (auto& c : children) impls.push_back(c.impl);
    o.impl->setChildren(role, impls, true);
}

class QelEdit : public QelFixture {
public:
    std::unique_ptr<QelDataNetwork> dn;
    Object root;

    QelEdit() : QelFixture("qel-edit-") {}

    void SetUp() override {
        QelFixture::SetUp();
        if (HasFatalFailure()) return;
        dn = std::make_unique<QelDataNetwork>(&Qp::descriptor, nullptr);
        dn->CreateNew(file, "Qp", Qp::RootFolder, 2);
        root = dn->GetRootObject();
    }
    void TearDown() override {
        root = Object();
        dn.reset();
        QelFixture::TearDown();
    }
    Object System(const Object& parent) {
        return Create(parent, parent == root ? Object(Qp::rootSystems) : Object(Qp::sysSubsystems));
    }
    // Each case's edit is refused with its text, and the model is as it was.
    struct Refusal {
        const char* what;
        std::function<void()> edit;
        std::string text;
    };
    void ExpectRefused(const std::vector<Refusal>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            std::string before = CanonicalDump(*dn);
            std::string error = ErrorOf(c.edit);
            // A text ending in "..." gives the start of the error only.
            if (c.text.size() > 3 && c.text.ends_with("..."))
                EXPECT_EQ(error.substr(0, c.text.size() - 3), c.text.substr(0, c.text.size() - 3)) << error;
            else
                EXPECT_EQ(error, c.text);
            zug::ClearInjectedFailures();
            EXPECT_EQ(CanonicalDump(*dn), before);
        }
    }
};

constexpr const char* ARCHETYPE_IS_PLACE = "An archetype can not be the new object's parent or one of its ancestors!";
constexpr const char* HOLDS_COPY_OF_PLACE =
    "An archetype can not hold a copy of the new object's parent or of one of its ancestors!";

}  // namespace

// The tool would pass such a copy on into itself without end.
TEST_F(QelEdit, CopiesThatWouldHoldTheirOwnPlaceAreRefused) {
    Object k2 = System(root);
    Object q = System(k2);
    Object k7 = Create(root, Qp::rootSystems, Qp::System, k2, false);
    Object y = System(root);
    Create(y, Qp::sysSubsystems, Qp::System, k2);
    ExpectRefused({
        {"instance of the place, instantiated in it", [&] { Create(k2, Qp::sysSubsystems, Qp::System, k7, false); },
         HOLDS_COPY_OF_PLACE},
        {"instance of the place, derived in it", [&] { Create(k2, Qp::sysSubsystems, Qp::System, k7, true); },
         HOLDS_COPY_OF_PLACE},
        {"instance of the place's parent, below the place", [&] { Create(q, Qp::sysSubsystems, Qp::System, k7); },
         HOLDS_COPY_OF_PLACE},
        {"archetype whose child derives from the place", [&] { Create(k2, Qp::sysSubsystems, Qp::System, y); },
         HOLDS_COPY_OF_PLACE},
        {"archetype that is the place", [&] { Create(k2, Qp::sysSubsystems, Qp::System, k2); }, ARCHETYPE_IS_PLACE},
        {"archetype around the place", [&] { Create(q, Qp::sysSubsystems, Qp::System, k2, false); },
         ARCHETYPE_IS_PLACE},
    });
    // Elsewhere the same archetypes are copied.
    Object made = Create(y, Qp::sysSubsystems, Qp::System, k7, false);
    EXPECT_TRUE(made.impl->isInstance());
}

// A move below the object itself, below its own archetype, or below a copy of what it
// holds is refused before the tool is asked; the instance check comes first.
TEST_F(QelEdit, MovesIntoTheirOwnPlaceOrCopiesAreRefusedBeforeAnyChange) {
    Object k1 = System(root), k2 = System(root);
    Object k3 = Create(k1, Qp::sysSubsystems, Qp::System, k2, true);
    Object ki = Create(root, Qp::rootSystems, Qp::System, k1, false);
    Object a = System(root);
    Object c = System(a);
    Object d = Create(root, Qp::rootSystems, Qp::System, a, true);
    Object i = Create(root, Qp::rootSystems, Qp::System, a, false);
    Object dc = Children(d, Qp::sysSubsystems).at(0), ic = Children(i, Qp::sysSubsystems).at(0);
    Object holder = System(root);
    Object inHolder = Create(holder, Qp::sysSubsystems, Qp::System, k2, false);
    ExpectRefused({
        {"a subtype below its archetype", [&] { Move(k3, k2); }, ARCHETYPE_IS_PLACE},
        {"an instance below its archetype", [&] { Move(ki, k1); }, ARCHETYPE_IS_PLACE},
        {"an instance below its archetype's child", [&] { Move(i, c, NullParentRole); }, ARCHETYPE_IS_PLACE},
        {"a model holding an instance of its new parent", [&] { Move(holder, k2); }, HOLDS_COPY_OF_PLACE},
        {"an archetype below its copy's copy of its child", [&] { Move(a, dc); },
         "An object can not be moved below a copy of itself or of an object below it!"},
        {"an archetype below its subtype", [&] { Move(a, d); }, "An object can not be moved below a copy of itself or of an object below it!"},
        {"an object below its child", [&] { Move(a, c); }, "An object can not be moved below itself!"},
        {"an object below itself", [&] { Move(c, c); }, "An object can not be moved below itself!"},
        {"an instance below its own copy of a child", [&] { Move(i, ic); }, "Instantiated objects can not be modified!"},
        {"the same through setChildren", [&] { SetChildren(c, Qp::sysSubsystems, {a}); },
         "An object can not be moved below itself!"},
        {"an archetype below its copy through setChildren", [&] { SetChildren(dc, Qp::sysSubsystems, {a}); },
         "An object can not be moved below a copy of itself or of an object below it!"},
    });
    (void)inHolder;
    // A move that is none of these is made.
    Move(k3, holder);
    EXPECT_EQ(Object(k3.impl->getParent(NullParentRole)), holder);
}

// A move inside an archetype takes each copy along: it keeps its identity, its values, its
// own children and the links to it.
TEST_F(QelEdit, AMoveInsideAnArchetypeKeepsWhatItsCopiesHold) {
    Object a = System(root);
    Object s1 = System(a);
    Object x = System(a);
    Object i = Create(root, Qp::rootSystems, Qp::System, a, false);
    Object d = Create(root, Qp::rootSystems, Qp::System, a, true);
    Object ix = Children(i, Qp::sysSubsystems).at(1), dx = Children(d, Qp::sysSubsystems).at(1);
    ix.impl->setIntegerAttr(Qp::sysCount, 7, true);
    dx.impl->setStringAttr(Qp::sysLabel, "own", true);
    Object port = Create(dx, Qp::sysPorts, Qp::InPort);
    Object r = Create(d, Qp::sysRefs);
    Link(r, Qp::ref, {dx});
    Move(x, s1);
    ASSERT_EQ(Children(s1, Qp::sysSubsystems), (std::vector<Object>{x}));
    std::vector<Object> inI = Children(Children(i, Qp::sysSubsystems).at(0), Qp::sysSubsystems);
    std::vector<Object> inD = Children(Children(d, Qp::sysSubsystems).at(0), Qp::sysSubsystems);
    ASSERT_EQ(inI, (std::vector<Object>{ix}));
    ASSERT_EQ(inD, (std::vector<Object>{dx}));
    EXPECT_EQ(ix.impl->getIntegerAttr(Qp::sysCount), 7);
    EXPECT_EQ(dx.impl->getStringAttr(Qp::sysLabel), "own");
    EXPECT_EQ(Children(dx, Qp::sysPorts), (std::vector<Object>{port}));
    EXPECT_EQ(MakeObjectVector(r.impl->getAssociation(Qp::ref, ASSOCMODE_PEERS)), (std::vector<Object>{dx}));
    EXPECT_EQ(Children(i, Qp::sysSubsystems).size(), 1u);
}

// An edit of several tool calls that fails part way leaves the model as it was.
TEST_F(QelEdit, AFailedEditOfSeveralToolCallsChangesNothing) {
    Object a = System(root);
    Object p1 = System(a), p2 = System(a);
    Object arch = System(root);
    System(arch);
    Create(arch, Qp::sysRefs);
    Object inst = Create(root, Qp::rootSystems, Qp::System, arch, false);
    Object fixed = Children(inst, Qp::sysSubsystems).at(0);  // the tool moves no child of an instance
    Object outer = System(root);
    Object s = System(outer), t = System(outer), u = System(outer), far = System(root);
    Object box = System(root), spare = System(box);
    Link(s, Qp::next, {t});
    Object g = Create(a, Qp::sysGroups);
    Object in1 = Create(a, Qp::sysPorts, Qp::InPort), in2 = Create(a, Qp::sysPorts, Qp::InPort);
    Link(g, Qp::contents, {in1});
    Object sub = Create(root, Qp::rootSystems, Qp::System, a, true);
    Object ps = Create(s, Qp::sysPorts, Qp::OutPort), pt = Create(t, Qp::sysPorts, Qp::InPort);
    Object pu = Create(u, Qp::sysPorts, Qp::InPort);
    Link(ps, Qp::dst, {pt, pu});
    Object w2 = Children(outer, Qp::sysWires).at(1);
    Object r0 = Create(a, Qp::sysRefs), fixedRef = Children(inst, Qp::sysRefs).at(0);
    Link(r0, Qp::ref, {s});
    std::vector<Refusal> cases{
        {"setChildren deleting what a subtype inherited", [&] { SetChildren(sub, Qp::sysSubsystems, {spare}); },
         "Inherited child objects can not be deleted!"},
        {"setChildren taking a child out of an instance", [&] { SetChildren(a, Qp::sysSubsystems, {p1, fixed}); },
         "Instantiated objects can not be modified!"},
        {"setChildren whose move would strand a connection", [&] { SetChildren(a, Qp::sysSubsystems, {p1, s}); },
         "Com exception: the source end System 'System' ..."},
        {"setChildren whose move fails", [&] {
             zug::FailNextCall("MoveFCOs", zcom::E_FAIL);
             SetChildren(a, Qp::sysSubsystems, {p1, outer});
         }, "Com exception: injected failure of MoveFCOs\n"},
        {"setChildren whose deletion fails", [&] {
             zug::FailNextCall("DestroyObject", zcom::E_FAIL);
             SetChildren(a, Qp::sysSubsystems, {p1, spare});
         }, "Com exception: injected failure of DestroyObject\n"},
        {"a connection that cannot be made", [&] { Link(s, Qp::next, {u, far}); }, "Cannot create conn association Chain"},
        {"a link object whose end cannot be set", [&] {
             zug::FailNextCall("SetDst", zcom::E_FAIL);
             Link(pt, Qp::src, {w2}, ASSOCMODE_LINKS);
         }, "Could not reach connecting port FCO through references to it's parent, starting from the connection "
            "object. Debug info:Parent model of the connection: System, name of peer: InPort"},
        {"a reference that the tool refuses to point", [&] { Link(s, Qp::referrers, {fixedRef}); },
         "Com exception: Instance objects can not be modified!\n"},
        {"a set member that the tool refuses", [&] {
             zug::FailNextCall("AddMember", zcom::E_FAIL);
             Link(g, Qp::contents, {in2});
         }, "Com exception: injected failure of AddMember\n"},
    };
    ExpectRefused(cases);
}

// What may be linked from inside an instance is the tool's to decide: a connection from a
// port of an instance to a port beside it is made in the model that holds both, from either
// end, as a plain link or by giving a wire its end.
TEST_F(QelEdit, AConnectionFromAPortInsideAnInstanceIsTheToolsToDecide) {
    Object k1 = System(root);
    Object k2 = System(k1);
    Object k3 = Create(k2, Qp::sysPorts, Qp::InPort);
    Object k4 = Create(k1, Qp::sysSubsystems, Qp::System, k2, false);
    Object k4k3 = Children(k4, Qp::sysPorts).at(0);
    auto sources = [&] { return MakeObjectVector(k3.impl->getAssociation(Qp::src, ASSOCMODE_PEERS)); };
    struct Case {
        const char* what;
        std::function<void()> edit;
    };
    const Case cases[] = {
        {"from the port inside the instance", [&] { Link(k4k3, Qp::dst, {k3}); }},
        {"from the port beside it", [&] { Link(k3, Qp::src, {k4k3}); }},
        {"a wire given to the port inside the instance", [&] {
             Object w = Create(k1, Qp::sysWires);
             w.impl->setAssociation(Qp::dst, {k3.impl}, TARGETFROMCLASS, true);
             Link(k4k3, Qp::dst, {w}, ASSOCMODE_LINKS);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ErrorOf(c.edit), "(no error)");
        EXPECT_EQ(sources(), (std::vector<Object>{k4k3}));
        ASSERT_EQ(Children(k1, Qp::sysWires).size(), 1u);
        EXPECT_TRUE(Children(k4, Qp::sysWires).empty());
        Link(k3, Qp::src, {});
        EXPECT_TRUE(Children(k1, Qp::sysWires).empty());
    }
}

// The tool makes connections bare and folders are objects like others: a connection without
// ends is copied, moved, saved and read back as it is, and a folder is detached as anything
// else is, with no pointer error escaping as something other than a pym_exception.
TEST_F(QelEdit, BareConnectionsAndFoldersAreEditedAsAnyObject) {
    Object a = System(root);
    Object b = System(root);
    Create(root, Qp::rootSystems, Qp::System, a, false);
    Object wire;
    ASSERT_EQ(ErrorOf([&] { wire = Create(a, Qp::sysWires); }), "(no error)");
    ASSERT_EQ(ErrorOf([&] { Move(wire, b, Qp::wireOwner); }), "(no error)");
    EXPECT_EQ(Children(b, Qp::sysWires), (std::vector<Object>{wire}));
    Object folder = Create(root, Qp::rootFolders);
    Create(folder, Qp::subHeld);
    std::string before = CanonicalDump(*dn);
    dn->SaveAs((dir / "model.zug").string());
    root = Object();
    wire = Object();
    folder = Object();
    a = b = Object();
    dn = std::make_unique<QelDataNetwork>(&Qp::descriptor, nullptr);
    ASSERT_EQ(ErrorOf([&] { dn->OpenExisting((dir / "model.zug").string(), "Qp", 2); }), "(no error)");
    root = dn->GetRootObject();
    EXPECT_EQ(CanonicalDump(*dn), before);
    folder = Children(root, Qp::rootFolders).at(0);
    ASSERT_EQ(ErrorOf([&] { folder.impl->detach(); }), "(no error)");
    EXPECT_TRUE(Children(root, Qp::rootFolders).empty());
}

// Deleting a child deletes what was derived from it: keeping such a copy is refused, with
// the other backends' text, before anything goes.
TEST_F(QelEdit, AChildThatStaysIsNotDeletedWithOneThatGoes) {
    Object a = System(root);
    Object g = Create(a, Qp::sysGroups);
    Object i = Create(a, Qp::sysGroups, Qp::Group, g, false);
    Object s = System(a);
    Object d = Create(a, Qp::sysSubsystems, Qp::System, s, true);
    ExpectRefused({
        {"an instance of the child that goes", [&] { SetChildren(a, Qp::sysGroups, {i}); },
         "A child that stays would be deleted with a child that goes!"},
        {"a subtype of the child that goes", [&] { SetChildren(a, Qp::sysSubsystems, {d}); },
         "A child that stays would be deleted with a child that goes!"},
    });
}

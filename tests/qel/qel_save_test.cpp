// The QEL backend keeping the user's work: failed saves leave the network open and usable,
// derived objects and instances stay tied to their archetype with the in-memory backend's
// refusals, the folder parent check of getParent, and random edit sequences that always
// save a project the tool reads back to the same model.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "pym/qel/qel_object.h"
#include "tests/qel/qel_fixture.h"
#include "tests/qel/qel_paradigm.h"
#include "tests/support/canonical_dump.h"

using namespace qeltest;

namespace {

class QelKeep : public QelFixture {
public:
    QelKeep() : QelFixture("qelkeep-") {}
    std::unique_ptr<QelDataNetwork> NewNetwork(const std::string& name, int semantics = 2) {
        auto dn = std::make_unique<QelDataNetwork>(&Qp::descriptor, nullptr);
        dn->CreateNew(name, "Qp", Qp::RootFolder, semantics);
        return dn;
    }
    std::string Reread(const std::string& name) {
        QelDataNetwork dn(&Qp::descriptor, nullptr);
        dn.OpenExisting(name, "Qp", 2);
        std::string dump = CanonicalDump(dn, DumpOptions::AsStored());
        dn.CloseNoUpdate();
        return dump;
    }
};

}  // namespace

// A project whose file cannot be written: CloseWithUpdate raises the failure and the
// network stays open with every edit; a refused SaveAs leaves a transaction open; a later
// save elsewhere keeps the work.
TEST_F(QelKeep, AFailedSaveKeepsTheWorkAndTheNetworkUsable) {
    std::string nowhere = (dir / "missing" / "model.zug").string();
    auto dn = NewNetwork(nowhere, 0);
    Object root = dn->GetRootObject();
    Object sys = Create(root, Qp::rootSystems);
    sys.impl->setStringAttr(Qp::sysLabel, "work", true);
    Create(sys, Qp::sysPorts, Qp::InPort);
    std::string work = CanonicalDump(*dn, DumpOptions::AsStored());
    EXPECT_NE(ErrorOf([&] { dn->CloseWithUpdate(); }).find("cannot write"), std::string::npos);
    ASSERT_TRUE(dn->IsOpen());
    EXPECT_EQ(CanonicalDump(*dn, DumpOptions::AsStored()), work);
    EXPECT_NE(ErrorOf([&] { dn->SaveAs(nowhere); }).find("cannot write"), std::string::npos);
    // Still in a transaction: edits go on.
    Object more = Create(dn->GetRootObject(), Qp::rootSystems);
    more.impl->setStringAttr(Qp::sysLabel, "more", true);
    work = CanonicalDump(*dn, DumpOptions::AsStored());
    dn->SaveAs(file);
    EXPECT_EQ(Reread(file), work);
    // The tool's refusal to close (injected) does the same.
    zug::FailNextCall("Close", zug::E_ZUG_FILE);
    EXPECT_NE(ErrorOf([&] { dn->CloseWithUpdate(); }), "(no error)");
    EXPECT_TRUE(dn->IsOpen());
    Create(dn->GetRootObject(), Qp::rootSystems);
    dn->CloseNoUpdate();
}

// Through the backend: children added to an archetype reach a derived object of a derived
// object and an instance of a derived object; instances refuse structure and links with
// the in-memory backend's texts; a subtype keeps its inherited children.
TEST_F(QelKeep, DerivedObjectsAndInstancesStayTiedToTheirArchetype) {
    auto dn = NewNetwork(file);
    Object root = dn->GetRootObject();
    Object arch = Create(root, Qp::rootSystems);
    Object sub = Create(root, Qp::rootSystems, Object(), arch, true);
    Object subsub = Create(root, Qp::rootSystems, Object(), sub, true);
    Object subinst = Create(root, Qp::rootSystems, Object(), sub, false);
    Object inst = Create(root, Qp::rootSystems, Object(), arch, false);
    Object inner = Create(arch, Qp::sysSubsystems);
    Object port = Create(inner, Qp::sysPorts, Qp::InPort);
    for (const Object& copy : {sub, subsub, subinst, inst}) {
        auto kids = Children(copy, Qp::sysSubsystems);
        ASSERT_EQ(kids.size(), 1u);
        EXPECT_EQ(kids[0].archetype().isNull(), false);
        EXPECT_EQ(Children(kids[0], Qp::sysPorts).size(), 1u);
    }
    port.impl->detach();
    for (const Object& copy : {sub, subsub, subinst, inst})
        EXPECT_TRUE(Children(Children(copy, Qp::sysSubsystems)[0], Qp::sysPorts).empty());
    Object iInner = Children(inst, Qp::sysSubsystems)[0];
    Object sInner = Children(sub, Qp::sysSubsystems)[0];
    std::string before = CanonicalDump(*dn, DumpOptions::AsStored());
    EXPECT_EQ(ErrorOf([&] { Create(inst, Qp::sysPorts, Qp::InPort); }), "Instance objects can not be modified!");
    EXPECT_EQ(ErrorOf([&] { Create(iInner, Qp::sysPorts, Qp::InPort); }), "Instance objects can not be modified!");
    EXPECT_EQ(ErrorOf([&] { inst.impl->setChildren(Qp::sysSubsystems, {}, true); }),
              "Instance objects can not be modified!");
    EXPECT_EQ(ErrorOf([&] { iInner.impl->detach(); }), "Instantiated objects can not be modified!");
    EXPECT_EQ(ErrorOf([&] { sInner.impl->detach(); }), "Inherited objects can not be modified!");
    // The tool makes no connection inside an instance, and no model outside it holds iInner.
    EXPECT_EQ(ErrorOf([&] { Link(iInner, Qp::next, {iInner}); }), "Cannot create conn association Chain");
    EXPECT_EQ(CanonicalDump(*dn, DumpOptions::AsStored()), before);
    // A subtype grows on its own.
    Create(sub, Qp::sysPorts, Qp::InPort);
    EXPECT_EQ(Children(subsub, Qp::sysPorts).size(), 1u);
    EXPECT_TRUE(Children(arch, Qp::sysPorts).empty());
    dn->CloseNoUpdate();
}

// An object in a folder has no tool role; its parent is given only for the role of the
// composition between its class and the folder's.
TEST_F(QelKeep, ParentsInFoldersAreCheckedByComposition) {
    auto dn = NewNetwork(file);
    Object root = dn->GetRootObject();
    Object sys = Create(root, Qp::rootSystems);
    Object folder = Create(root, Qp::rootFolders);
    Object held = Create(folder, Qp::subHeld);
    EXPECT_EQ(Object(sys.impl->getParent(Qp::systemRoot)), root);
    EXPECT_TRUE(Object(sys.impl->getParent(Qp::systemSub)).isNull());
    EXPECT_TRUE(Object(sys.impl->getParent(Qp::systemOuter)).isNull());
    EXPECT_EQ(Object(held.impl->getParent(Qp::systemSub)), folder);
    EXPECT_TRUE(Object(held.impl->getParent(Qp::systemRoot)).isNull());
    EXPECT_EQ(Object(held.impl->getParent(NullParentRole)), folder);
    dn->CloseNoUpdate();
}

// Random edits (systems, ports, moves, references, wires through references, deletions,
// aborts and commits), saved and reopened: the tool always reads back what it wrote, and the
// model is the one that was saved.
TEST_F(QelKeep, RandomEditSequencesSaveWhatReadsBack) {
    for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
        std::string saved = (dir / ("r" + std::to_string(seed) + ".zug")).string();
        auto dn = NewNetwork(saved, 0);
        std::vector<Object> systems, ports, refs;
        auto alive = [&](std::vector<Object>& v) {
            std::erase_if(v, [](const Object& o) {
                std::int32_t status = -1;
                auto* q = static_cast<QelObject*>(o.impl);
                if (q->Fco()->get_Status(&status) != zcom::S_OK) return true;
                return status != zug::OBJECT_EXISTS;
            });
        };
        for (int step = 0; step < 120; ++step) {
            alive(systems);
            alive(ports);
            alive(refs);
            Object root = dn->GetRootObject();
            int op = static_cast<int>(pick(10));
            try {
                if (op == 0 || systems.empty()) {
                    systems.push_back(systems.empty() || pick(2) ? Create(root, Qp::rootSystems)
                                                               : Create(systems[pick(systems.size())], Qp::sysSubsystems));
                } else if (op == 1) {
                    ports.push_back(Create(systems[pick(systems.size())], Qp::sysPorts, pick(2) ? Qp::InPort : Qp::OutPort));
                } else if (op == 2) {
                    refs.push_back(Create(systems[pick(systems.size())], Qp::sysRefs));
                } else if (op == 3 && !refs.empty()) {
                    Link(refs[pick(refs.size())], Qp::ref, {systems[pick(systems.size())]});
                } else if (op == 4 && ports.size() >= 2) {
                    Link(ports[pick(ports.size())], Qp::dst, {ports[pick(ports.size())]});
                } else if (op == 5 && !ports.empty()) {
                    ports[pick(ports.size())].impl->setParent(systems[pick(systems.size())].impl, Qp::portOwner, true);
                } else if (op == 6 && systems.size() >= 2) {
                    systems[pick(systems.size())].impl->setParent(systems[pick(systems.size())].impl, Qp::systemOuter,
                                                                 true);
                } else if (op == 7) {
                    std::vector<Object>& from = pick(3) == 0 ? systems : pick(2) ? ports : refs;
                    if (!from.empty()) from[pick(from.size())].impl->detach();
                } else if (op == 8) {
                    pick(3) == 0 ? dn->AbortEditSequence() : dn->CommitEditSequence();
                } else if (op == 9 && !refs.empty()) {
                    Link(refs[pick(refs.size())], Qp::ref, {});
                }
            } catch (const pym_exception&) {
                // A refused edit changes nothing; the sequence goes on.
            }
        }
        std::string before = CanonicalDump(*dn, DumpOptions::AsStored());
        dn->SaveAs(saved);
        dn->CloseNoUpdate();
        dn.reset();
        std::string after;
        ASSERT_NO_THROW(after = Reread(saved));
        EXPECT_EQ(after, before);
    }
}

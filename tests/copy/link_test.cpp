// Link edits on archetypes that have copies, in the in-memory and the XML backend: a change
// reaches every copy at every level, a link object keeps both of its ends in every copy,
// and a refused or failed edit leaves the canonical dump as it was.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pym/dom/dom_data_network.h"
#include "pym/mem/static_data_network.h"
#include "tests/copy/copy_paradigm.h"
#include "tests/support/canonical_dump.h"
#include "tests/support/message_of.h"
#include "tests/support/object_calls.h"
#include "tests/support/temp_dir.h"

using namespace testcalls;

namespace {

// One open model of Cp; XML models are saved and read back to check what a file keeps.
struct Backend {
    const char* name;
    bool xml = false;
    TempDir dir;
    std::unique_ptr<DataNetwork, NetworkDeleter> dn;
    Object root() { return dn->GetRootObject(); }
};

std::unique_ptr<Backend> Open(bool xml) {
    Cp::Initialize();
    auto b = std::make_unique<Backend>();
    b->xml = xml;
    if (xml) {
        b->name = "XML";
        b->dn.reset(new DomDataNetwork(&Cp::descriptor, nullptr));
        b->dn->CreateNew(b->dir.file("model.xml"), "Cp", Cp::RootFolder, 2);
    } else {
        b->name = "memory";
        b->dn.reset(new StaticDataNetwork(&Cp::descriptor));
        b->dn->CreateNew("unused.mem", "Cp", Cp::RootFolder, 2);
    }
    return b;
}

using Names = std::map<std::string, Object>;

// The model saved and read back in a network of the same backend, as its file keeps it.
std::string DumpReopened(Backend& b) {
    const std::string file = b.dir.file(b.xml ? "saved.xml" : "saved.mem");
    b.dn->SaveAs(file);
    std::unique_ptr<DataNetwork, NetworkDeleter> back;
    if (b.xml) back.reset(new DomDataNetwork(&Cp::descriptor, nullptr));
    else back.reset(new StaticDataNetwork(&Cp::descriptor));
    back->OpenExisting(file, "Cp", 2);
    return CanonicalDump(*back, DumpOptions::AsStored());
}

// The model reopens as it stands.
void ExpectReopensAsItIs(Backend& b) {
    const std::string now = CanonicalDump(b.root(), DumpOptions::AsStored());
    std::string back;
    const std::string fault = messageOf([&] { back = DumpReopened(b); });
    EXPECT_EQ(fault, "(no exception)");
    EXPECT_EQ(back, now);
}

Object Wire(const Object& owner, const Object& from, const Object& to) {
    Object w = Make(owner, Cp::sysWires, Cp::Wire);
    Link(w, Cp::src, {from}, TARGETFROMCLASS);
    Link(w, Cp::dst, {to}, TARGETFROMCLASS);
    return w;
}

// Every link object below `top` has exactly one object at each of its ends.
void ExpectEveryWireHasBothEnds(const Object& top, const std::string& where) {
    std::vector<Object> todo{top};
    while (!todo.empty()) {
        Object o = todo.back();
        todo.pop_back();
        if (o.impl->type() == Cp::Wire) {
            for (const Object& end : {Cp::src, Cp::dst})
                EXPECT_EQ(Peers(o, end, TARGETFROMCLASS).size(), 1u) << where;
        }
        for (const Object& c : MakeObjectVector(o.impl->getChildren(Object(), Object()))) todo.push_back(c);
    }
}

// An object's copies at every level (not the object).
std::vector<Object> AllCopiesOf(const Object& o) {
    std::vector<Object> out, todo{o};
    while (!todo.empty()) {
        Object x = todo.back();
        todo.pop_back();
        std::set<Object> next = x.derived();
        next.merge(x.instances());
        for (const Object& c : next) {
            out.push_back(c);
            todo.push_back(c);
        }
    }
    return out;
}

void ForBothBackends(const std::function<void(Backend&)>& test) {
    for (bool xml : {false, true}) {
        std::unique_ptr<Backend> b = Open(xml);
        SCOPED_TRACE(b->name);
        try {
            test(*b);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

}  // namespace

// A wire owned by k1 from its own port k6 to k7, turned to the copy of k6 inside k3, an
// instance of k1: k3's copy of the wire would have no copy of its new end. The edit is
// refused, whichever end it is set from, and nothing changes.
TEST(LinkEdits, ALinkObjectsCopyNeverLosesAnEnd) {
    struct Case {
        const char* name;
        std::function<void(Names&, const Object& wire)> link;
    };
    const Case cases[] = {
        {"the end set on the link object",
         [](Names& n, const Object& w) { Link(w, Cp::dst, {n["k6copy"]}, TARGETFROMCLASS); }},
        {"the link object set on the end",
         [](Names& n, const Object& w) { Link(n["k6copy"], Cp::src, {w}, ASSOCMODE_LINKS); }},
    };
    for (const Case& c : cases) {
        ForBothBackends([&](Backend& b) {
            SCOPED_TRACE(c.name);
            Names n;
            Object root = b.root();
            n["k1"] = Make(root, Cp::rootSystems, Cp::System);
            n["k2"] = Make(n["k1"], Cp::sysSubsystems, Cp::System);
            n["k3"] = Derive(root, Cp::rootSystems, n["k1"], false);
            n["k4"] = Make(n["k2"], Cp::sysSubsystems, Cp::System);
            n["k5"] = Derive(n["k1"], Cp::sysSubsystems, n["k4"], true);
            n["k6"] = Make(n["k2"], Cp::sysPorts, Cp::OutPort);
            n["k7"] = Make(n["k2"], Cp::sysPorts, Cp::InPort);
            ASSERT_EQ(n["k6"].instances().size(), 1u);
            n["k6copy"] = *n["k6"].instances().begin();
            Object w = Wire(n["k1"], n["k6"], n["k7"]);
            const std::string before = CanonicalDump(root);
            EXPECT_NE(messageOf([&] { c.link(n, w); }), "(no exception)");
            EXPECT_EQ(CanonicalDump(root), before);
            ExpectEveryWireHasBothEnds(root, "the model");
        });
    }
}

// Wires whose ends both have copies: every copy of the wire, at every level, gets both.
TEST(LinkEdits, WiresSetFromEitherEndReachEveryCopyWithBothEnds) {
    ForBothBackends([&](Backend& b) {
        Object root = b.root();
        Object a = Make(root, Cp::rootSystems, Cp::System);
        Object s1 = Make(a, Cp::sysSubsystems, Cp::System);
        Object s2 = Make(a, Cp::sysSubsystems, Cp::System);
        Object p = Make(s1, Cp::sysPorts, Cp::OutPort);
        Object q = Make(s2, Cp::sysPorts, Cp::InPort);
        Object d = Derive(root, Cp::rootSystems, a, true);
        Object i = Derive(root, Cp::rootSystems, d, false);
        Object w1 = Wire(a, p, q);
        Object w2 = Make(a, Cp::sysWires, Cp::Wire);
        Link(p, Cp::dst, {w1, w2}, ASSOCMODE_LINKS);
        Link(q, Cp::src, {w1, w2}, ASSOCMODE_LINKS);
        for (const Object& top : {a, d, i}) {
            ExpectEveryWireHasBothEnds(top, "copy");
            EXPECT_EQ(Kids(top, Cp::sysWires).size(), 2u);
        }
    });
}

// k1.next = k2 in A; D derives A and I instantiates D (or A). D's copy of k1 loses its link
// first; clearing k1's then skips D's copy and reaches every other one.
TEST(LinkEdits, ClearingALinkSkipsACopyThatNoLongerHasIt) {
    for (bool iOfD : {true, false}) {
        ForBothBackends([&](Backend& b) {
            SCOPED_TRACE(iOfD ? "I instance of D" : "I instance of A");
            Object root = b.root();
            Object a = Make(root, Cp::rootSystems, Cp::System);
            Object k1 = Make(a, Cp::sysSubsystems, Cp::System);
            Object k2 = Make(a, Cp::sysSubsystems, Cp::System);
            Link(k1, Cp::next, {k2});
            Object d = Derive(root, Cp::rootSystems, a, true);
            Object i = Derive(root, Cp::rootSystems, iOfD ? d : a, false);
            Object dd = Derive(root, Cp::rootSystems, d, true);
            Link(Kids(d, Cp::sysSubsystems).at(0), Cp::next, {});
            EXPECT_EQ(messageOf([&] { Link(k1, Cp::next, {}); }), "(no exception)");
            for (const Object& top : {a, d, i, dd}) {
                for (const Object& k : Kids(top, Cp::sysSubsystems)) {
                    EXPECT_TRUE(Peers(k, Cp::next).empty());
                    EXPECT_TRUE(Peers(k, Cp::prev).empty());
                }
            }
        });
    }
}

// A copy that cannot take the change (the XML model lets D's copy of k1 go): the edit is
// refused as a whole, A's own link included.
TEST(LinkEdits, AnEditACopyCannotTakeLeavesTheModelAsItWas) {
    ForBothBackends([&](Backend& b) {
        Object root = b.root();
        Object a = Make(root, Cp::rootSystems, Cp::System);
        Object k1 = Make(a, Cp::sysSubsystems, Cp::System);
        Object k2 = Make(a, Cp::sysSubsystems, Cp::System);
        Object i = Derive(root, Cp::rootSystems, a, false);
        Object d = Derive(root, Cp::rootSystems, a, true);
        std::string gone = messageOf([&] { Kids(d, Cp::sysSubsystems).at(0).impl->detach(); });
        if (gone != "(no exception)") return;  // the backend keeps inherited children
        const std::string before = CanonicalDump(root);
        EXPECT_EQ(messageOf([&] { Link(k1, Cp::next, {k2}); }),
                  "Could not find the corresponding subtype or instance in one of the parent's subtype/instance "
                  "object.");
        EXPECT_EQ(CanonicalDump(root), before);
    });
}

// A reference set on an archetype is set whole on its instances and on its subtypes, in
// both backends alike; a subtype whose own reference was pointed elsewhere keeps it.
TEST(LinkEdits, AReferenceReachesTheCopiesUnlessASubtypePointedItsOwnElsewhere) {
    ForBothBackends([&](Backend& b) {
        Object root = b.root();
        Object a = Make(root, Cp::rootSystems, Cp::System);
        Object elsewhere = Make(root, Cp::rootSystems, Cp::System);
        Object first = Make(root, Cp::rootSystems, Cp::System);
        Object then = Make(root, Cp::rootSystems, Cp::System);
        Object r = Make(a, Cp::sysRefs, Cp::SysRef);
        Link(r, Cp::ref, {first});
        Object kept = Derive(root, Cp::rootSystems, a, true);
        Object follows = Derive(root, Cp::rootSystems, a, true);
        Object inst = Derive(root, Cp::rootSystems, a, false);
        auto refOf = [](const Object& top) { return Peers(Kids(top, Cp::sysRefs).at(0), Cp::ref); };
        Link(Kids(kept, Cp::sysRefs).at(0), Cp::ref, {elsewhere});
        Link(r, Cp::ref, {then});
        EXPECT_EQ(refOf(kept), std::vector<Object>{elsewhere});
        EXPECT_EQ(refOf(follows), std::vector<Object>{then});
        EXPECT_EQ(refOf(inst), std::vector<Object>{then});
    });
}

// A null among the peers, or the null object, is refused with the backend's text before
// anything changes, never read.
TEST(LinkEdits, ANullPeerIsRefused) {
    ForBothBackends([&](Backend& b) {
        Object root = b.root();
        Object a = Make(root, Cp::rootSystems, Cp::System);
        Object s = Make(a, Cp::sysSubsystems, Cp::System);
        Derive(root, Cp::rootSystems, a, false);
        const std::string before = CanonicalDump(root);
        const std::string expected = std::string(b.name) == "XML"
                                         ? "DomObject::setAssociation: a peer is not an object of the same XML document"
                                         : "invalid association!";
        for (ObjectImpl* bad : {static_cast<ObjectImpl*>(nullptr), NULLOBJECT}) {
            EXPECT_EQ(messageOf([&] { s.impl->setAssociation(Cp::next, {bad, bad}, ASSOCMODE_PEERS, true); }), expected);
            EXPECT_EQ(CanonicalDump(root), before);
        }
    });
}

// X.prev = {X} (or X.next = {K}, K a child of X) on X inside A, which G holds; D derives G
// and holds an instance of A of its own, made before D, so D holds two copies of X (and D's
// instance two more). Each copy of X is linked to itself (or to its own copy of K), never to
// another copy, alike in both backends, and clearing the link on X takes it from every copy.
TEST(LinkEdits, ASelfLinkReachesEachCopyAsALinkToItself) {
    struct Case {
        const char* name;
        bool beforeCopies;                            // the link set before the copies are made
        std::function<void(const Object& x)> after;  // after the link is set
        bool linked;                                  // in the end, X and its copies
        bool toChild = false;                         // X.next = {K} instead of X.prev = {X}
    };
    const Case cases[] = {
        {"set", false, [](const Object&) {}, true},
        {"then next cleared", false, [](const Object& x) { Link(x, Cp::next, {}); }, false},
        {"then prev cleared", false, [](const Object& x) { Link(x, Cp::prev, {}); }, false},
        {"copied, then next cleared", true, [](const Object& x) { Link(x, Cp::next, {}); }, false},
        {"copied, then prev cleared", true, [](const Object& x) { Link(x, Cp::prev, {}); }, false},
        {"to a child", false, [](const Object&) {}, true, true},
        {"to a child, copied, then cleared", true, [](const Object& x) { Link(x, Cp::next, {}); }, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> dumps;
        ForBothBackends([&](Backend& b) {
            Object root = b.root();
            Object g = Make(root, Cp::rootSystems, Cp::System);
            Object a = Make(g, Cp::sysSubsystems, Cp::System);
            Object x = Make(a, Cp::sysSubsystems, Cp::System);
            Object k = Make(x, Cp::sysSubsystems, Cp::System);
            auto link = [&] {
                if (c.toChild) Link(x, Cp::next, {k});
                else Link(x, Cp::prev, {x});
            };
            if (c.beforeCopies) link();
            // D's own A comes first, so that its copy of X is the first one found in D.
            Object own = Derive(root, Cp::rootSystems, a, false);
            Object d = Derive(root, Cp::rootSystems, g, true);
            own.impl->setParent(d.impl, Cp::systemOuter, true);
            Derive(root, Cp::rootSystems, d, false);
            if (!c.beforeCopies) {
                EXPECT_EQ(messageOf(link), "(no exception)");
            }
            EXPECT_EQ(messageOf([&] { c.after(x); }), "(no exception)");
            std::vector<Object> todo{x};
            std::size_t seen = 0;
            while (!todo.empty()) {
                Object o = todo.back();
                todo.pop_back();
                ++seen;
                const std::vector<Object> prev = Peers(o, Cp::prev), next = Peers(o, Cp::next);
                const std::vector<Object> none, self{o};
                if (!c.toChild) {
                    EXPECT_EQ(prev, c.linked ? self : none);
                    EXPECT_EQ(next, c.linked ? self : none);
                } else {
                    EXPECT_TRUE(prev.empty());
                    EXPECT_EQ(next, c.linked ? Kids(o, Cp::sysSubsystems) : none);
                }
                std::set<Object> copies = o.derived();
                copies.merge(o.instances());
                for (const Object& k : copies) todo.push_back(k);
            }
            EXPECT_EQ(seen, 5u);  // X; in D's copy of A and in D's own A; in both of those in D's instance
            dumps.push_back(CanonicalDump(root));
        });
        if (dumps.size() == 2) {
            EXPECT_EQ(dumps[0], dumps[1]);
        }
    }
}

// One edit that two copies refuse for different reasons: the wire's new end (it had none) has no copy in
// k3 (an instance of k1), and k8 (derived from k1) no longer holds a copy of the wire. The
// backends reach the copies in orders of their own (here: k3 or k8 made first); the edit is
// refused with one text, by the same precedence, whichever copy is met first.
TEST(LinkEdits, TwoRefusalsOfOneEditGiveOneText) {
    for (bool derivedFirst : {false, true}) {
        SCOPED_TRACE(derivedFirst ? "k8 made first" : "k3 made first");
        ForBothBackends([&](Backend& b) {
            Names n;
            Object root = b.root();
            n["k1"] = Make(root, Cp::rootSystems, Cp::System);
            n["k2"] = Make(n["k1"], Cp::sysSubsystems, Cp::System);
            n["k6"] = Make(n["k2"], Cp::sysPorts, Cp::OutPort);
            n["k7"] = Make(n["k2"], Cp::sysPorts, Cp::InPort);
            Object w = Make(n["k1"], Cp::sysWires, Cp::Wire);
            Link(w, Cp::src, {n["k7"]}, TARGETFROMCLASS);
            auto k8 = [&] {
                n["k8"] = Derive(root, Cp::rootSystems, n["k1"], true);
                return messageOf([&] { Kids(n["k8"], Cp::sysWires).at(0).impl->detach(); });
            };
            std::string gone = derivedFirst ? k8() : "";
            n["k3"] = Derive(root, Cp::rootSystems, n["k1"], false);
            if (!derivedFirst) gone = k8();
            if (gone != "(no exception)") return;  // the backend keeps inherited children
            for (const Object& c : n["k6"].instances())
                if (c.parent().parent() == n["k3"]) n["k6copy"] = c;
            ASSERT_FALSE(n["k6copy"].isNull());
            EXPECT_EQ(messageOf([&] { Link(w, Cp::dst, {n["k6copy"]}, TARGETFROMCLASS); }),
                      "Could not find the corresponding subtype or instance in one of the parent's subtype/instance "
                      "object.");
            EXPECT_TRUE(Peers(w, Cp::dst, TARGETFROMCLASS).empty());
            EXPECT_TRUE(Peers(n["k6copy"], Cp::src, ASSOCMODE_LINKS).empty());
        });
    }
}

// D (derived from G) holds two copies of A: its copy of G's A and an instance of A of its own,
// made first and moved in. A link between the siblings k1 and k2 of A reaches each copy of A
// as a link between that copy's own k1 and k2, not to the first copy of k2 found in D.
TEST(LinkEdits, ALinkBetweenSiblingsStaysInsideEachCopy) {
    for (bool beforeCopies : {false, true}) {
        SCOPED_TRACE(beforeCopies ? "linked before the copies" : "linked after the copies");
        ForBothBackends([&](Backend& b) {
            Object root = b.root();
            Object g = Make(root, Cp::rootSystems, Cp::System);
            Object a = Make(g, Cp::sysSubsystems, Cp::System);
            Object k1 = Make(a, Cp::sysSubsystems, Cp::System);
            Object k2 = Make(a, Cp::sysSubsystems, Cp::System);
            k1.impl->setIntegerAttr(Cp::sysCount, 1, true);
            k2.impl->setIntegerAttr(Cp::sysCount, 2, true);
            if (beforeCopies) Link(k1, Cp::next, {k2});
            Object own = Derive(root, Cp::rootSystems, a, false);
            Object d = Derive(root, Cp::rootSystems, g, true);
            own.impl->setParent(d.impl, Cp::systemOuter, true);
            Derive(root, Cp::rootSystems, d, false);
            if (!beforeCopies) {
                EXPECT_EQ(messageOf([&] { Link(k1, Cp::next, {k2}); }), "(no exception)");
            }
            std::size_t copies = 0;
            for (const Object& c : AllCopiesOf(a)) {
                ++copies;
                std::vector<Object> kids = Kids(c, Cp::sysSubsystems);
                ASSERT_EQ(kids.size(), 2u);
                if (kids[0].impl->getIntegerAttr(Cp::sysCount) != 1) std::swap(kids[0], kids[1]);
                EXPECT_EQ(Peers(kids[0], Cp::next), (std::vector<Object>{kids[1]}));
                EXPECT_EQ(Peers(kids[1], Cp::prev), (std::vector<Object>{kids[0]}));
            }
            EXPECT_EQ(copies, 4u);  // in D twice, and both of those in D's instance
        });
    }
}

// A reference inside an archetype to an object of the same archetype reaches each copy as
// a reference to that copy's own copy of the object, not to an object derived from one of
// those copies on its own and placed nearer the top of the copy.
TEST(LinkEdits, AReferenceInsideAnArchetypeReachesTheCopysOwnCopyOfItsPeer) {
    ForBothBackends([&](Backend& b) {
        Object root = b.root();
        Object a = Make(root, Cp::rootSystems, Cp::System);
        Object g = Make(a, Cp::sysSubsystems, Cp::System);
        Object t = Make(g, Cp::sysSubsystems, Cp::System);
        Object r = Make(a, Cp::sysRefs, Cp::SysRef);
        Object d = Derive(root, Cp::rootSystems, a, true);
        Object dg = Kids(d, Cp::sysSubsystems).at(0);
        Object dt = Kids(dg, Cp::sysSubsystems).at(0);
        Object dd = Derive(root, Cp::rootSystems, d, true);
        Object ddt = Kids(Kids(dd, Cp::sysSubsystems).at(0), Cp::sysSubsystems).at(0);
        Object own = Derive(dd, Cp::sysSubsystems, dt, true);
        Link(r, Cp::ref, {t});
        EXPECT_EQ(Peers(Kids(d, Cp::sysRefs).at(0), Cp::ref), std::vector<Object>{dt});
        EXPECT_EQ(Peers(Kids(dd, Cp::sysRefs).at(0), Cp::ref), std::vector<Object>{ddt});
        EXPECT_TRUE(Peers(own, Cp::referrers).empty());
        // A reference to the archetype itself reaches each copy as one to that copy.
        Link(r, Cp::ref, {a});
        EXPECT_EQ(Peers(Kids(d, Cp::sysRefs).at(0), Cp::ref), std::vector<Object>{d});
        EXPECT_EQ(Peers(Kids(dd, Cp::sysRefs).at(0), Cp::ref), std::vector<Object>{dd});
    });
}

// A peer must be of the class the role reaches (a link object, through the link objects of
// an end): one of another class is refused in every mode before anything changes, and the
// model still saves and reopens as it was.
TEST(LinkEdits, APeerOfAnotherClassIsRefusedInEveryMode) {
    struct Case {
        const char* name;
        std::function<void(Names&)> link;
    };
    const Case cases[] = {
        {"next to a port", [](Names& n) { Link(n["s"], Cp::next, {n["p"]}); }},
        {"next to a system and a port", [](Names& n) { Link(n["s"], Cp::next, {n["t"], n["p"]}); }},
        {"prev to a reference", [](Names& n) { Link(n["s"], Cp::prev, {n["r"]}); }},
        {"ref to a port", [](Names& n) { Link(n["r"], Cp::ref, {n["p"]}); }},
        {"referrers to a system", [](Names& n) { Link(n["s"], Cp::referrers, {n["t"]}); }},
        {"the wires of a port: a system", [](Names& n) { Link(n["p"], Cp::src, {n["t"]}, ASSOCMODE_LINKS); }},
        {"the wires of a port: a port", [](Names& n) { Link(n["p"], Cp::dst, {n["q"]}, ASSOCMODE_LINKS); }},
        {"the peers of a port: a wire", [](Names& n) { Link(n["p"], Cp::dst, {n["w"]}); }},
        {"a wire's end: a system", [](Names& n) { Link(n["w"], Cp::src, {n["t"]}, TARGETFROMCLASS); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForBothBackends([&](Backend& b) {
            Names n;
            Object root = b.root();
            n["s"] = Make(root, Cp::rootSystems, Cp::System);
            n["t"] = Make(root, Cp::rootSystems, Cp::System);
            n["p"] = Make(n["s"], Cp::sysPorts, Cp::InPort);
            n["q"] = Make(n["s"], Cp::sysPorts, Cp::OutPort);
            n["r"] = Make(n["s"], Cp::sysRefs, Cp::SysRef);
            n["w"] = Make(n["s"], Cp::sysWires, Cp::Wire);
            const std::string before = CanonicalDump(root);
            EXPECT_EQ(messageOf([&] { c.link(n); }), "invalid association!");
            EXPECT_EQ(CanonicalDump(root), before);
            ExpectReopensAsItIs(b);
        });
    }
}

// A wire c from q to p: giving its dst end to p2 (from p2's side) takes it from p, in the
// model and in every copy of it; the model reopens as it is. Taking it back works the same.
TEST(LinkEdits, GivingALinkObjectsEndToAnotherObjectMovesIt) {
    for (bool copies : {false, true}) {
        SCOPED_TRACE(copies ? "with copies" : "no copies");
        ForBothBackends([&](Backend& b) {
            Object root = b.root();
            Object a = Make(root, Cp::rootSystems, Cp::System);
            Object q = Make(a, Cp::sysPorts, Cp::OutPort);
            Object p = Make(a, Cp::sysPorts, Cp::InPort);
            Object p2 = Make(a, Cp::sysPorts, Cp::InPort);
            Object c = Wire(a, q, p);
            std::vector<Object> tops{a};
            if (copies) {
                tops.push_back(Derive(root, Cp::rootSystems, a, true));
                tops.push_back(Derive(root, Cp::rootSystems, a, false));
            }
            auto check = [&](const Object& at, const Object& away) {
                for (const Object& top : tops) {
                    SCOPED_TRACE(top == a ? "the archetype" : "a copy");
                    std::vector<Object> ports = Kids(top, Cp::sysPorts);
                    ASSERT_EQ(ports.size(), 3u);
                    Object w = Kids(top, Cp::sysWires).at(0);
                    EXPECT_EQ(Peers(w, Cp::dst, TARGETFROMCLASS).size(), 1u);
                    EXPECT_EQ(Peers(w, Cp::src, TARGETFROMCLASS).size(), 1u);
                    std::size_t held = 0;
                    for (const Object& port : ports) held += Peers(port, Cp::src, ASSOCMODE_LINKS).size();
                    EXPECT_EQ(held, 1u);
                }
                EXPECT_EQ(Peers(c, Cp::dst, TARGETFROMCLASS), std::vector<Object>{at});
                EXPECT_EQ(Peers(at, Cp::src, ASSOCMODE_LINKS), std::vector<Object>{c});
                EXPECT_EQ(Peers(at, Cp::src), std::vector<Object>{q});
                EXPECT_TRUE(Peers(away, Cp::src, ASSOCMODE_LINKS).empty());
                EXPECT_EQ(Peers(q, Cp::dst), std::vector<Object>{at});
                ExpectReopensAsItIs(b);
            };
            EXPECT_EQ(messageOf([&] { Link(p2, Cp::src, {c}, ASSOCMODE_LINKS); }), "(no exception)");
            check(p2, p);
            EXPECT_EQ(messageOf([&] { Link(p, Cp::src, {c}, ASSOCMODE_LINKS); }), "(no exception)");
            check(p, p2);
        });
    }
}

// A wire with one end so far (between the two calls that set them, or when the second is
// refused) links nothing yet: reading the peers through it passes over it in both backends,
// its one end reads as it is, and the model reopens as it is.
TEST(LinkEdits, ALinkObjectWithOneEndIsPassedOverWhenPeersAreRead) {
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "the second end refused" : "one end set");
        ForBothBackends([&](Backend& b) {
            Object root = b.root();
            Object a = Make(root, Cp::rootSystems, Cp::System);
            Object inner = Make(a, Cp::sysSubsystems, Cp::System);
            Object q = Make(inner, Cp::sysPorts, Cp::OutPort);
            Object p = Make(inner, Cp::sysPorts, Cp::InPort);
            Object whole = Wire(a, q, p);
            Object half = Make(a, Cp::sysWires, Cp::Wire);
            Link(half, Cp::src, {q}, TARGETFROMCLASS);
            if (refused) {
                // The instance's copy of the wire would have no copy of the instance's port.
                Object i = Derive(root, Cp::rootSystems, a, false);
                Object copyOfP = Kids(Kids(i, Cp::sysSubsystems).at(0), Cp::sysPorts, Cp::InPort).at(0);
                EXPECT_NE(messageOf([&] { Link(half, Cp::dst, {copyOfP}, TARGETFROMCLASS); }), "(no exception)");
            }
            std::vector<Object> peers;
            EXPECT_EQ(messageOf([&] { peers = Peers(q, Cp::dst); }), "(no exception)");
            EXPECT_EQ(peers, std::vector<Object>{p});
            EXPECT_EQ(Peers(q, Cp::dst, ASSOCMODE_LINKS), (std::vector<Object>{whole, half}));
            EXPECT_EQ(Peers(half, Cp::src, TARGETFROMCLASS), std::vector<Object>{q});
            EXPECT_TRUE(Peers(half, Cp::dst, TARGETFROMCLASS).empty());
            std::string dump;
            EXPECT_EQ(messageOf([&] { dump = CanonicalDump(root); }), "(no exception)");
            // Setting the links of q again reads them first.
            EXPECT_EQ(messageOf([&] { Link(q, Cp::dst, {whole, half}, ASSOCMODE_LINKS); }), "(no exception)");
            EXPECT_EQ(CanonicalDump(root), dump);
            ExpectReopensAsItIs(b);
        });
    }
}

// Box k1 holds Box k2; k3 and k4 derive (k3 also: instantiates) k1; k3 moves under k4's copy
// of k2, which so holds a copy of k2 nested in k3. The links set under k2, before the move or
// after it, reach each copy of k2 once, between the objects that copy itself holds: a wire
// from k2's port k6 to k6, a link of k2's box k7 to itself, one from k8 to its sibling k9,
// one from k2 to its child k10, and a reference to k7; so do copies of k4 and of k1 made
// afterwards. The model reopens as it is.
TEST(LinkEdits, ALinkReachesEachCopyOnceWhereACopyHoldsANestedCopy) {
    for (bool instance : {false, true}) {
        for (bool linkedFirst : {false, true}) {
            SCOPED_TRACE(std::string(instance ? "k3 an instance" : "k3 derived") +
                         (linkedFirst ? ", linked before the move" : ", linked after the move"));
            ForBothBackends([&](Backend& b) {
                Object root = b.root();
                Object k1 = Make(root, Cp::rootSystems, Cp::System);
                Object k2 = Make(k1, Cp::sysSubsystems, Cp::System);
                Object k3 = Derive(root, Cp::rootSystems, k1, !instance);
                Object k4 = Derive(root, Cp::rootSystems, k1, true);
                Object k4k2 = Kids(k4, Cp::sysSubsystems).at(0);
                auto move = [&] { k3.impl->setParent(k4k2.impl, Cp::systemOuter, true); };
                if (!linkedFirst) move();
                Object k6 = Make(k2, Cp::sysPorts, Cp::InPort);
                Wire(k2, k6, k6);
                std::map<int, Object> k;
                for (int i : {7, 8, 9, 10}) {
                    k[i] = Make(k2, Cp::sysSubsystems, Cp::System);
                    k[i].impl->setIntegerAttr(Cp::sysCount, i, true);
                }
                Link(k[7], Cp::next, {k[7]});
                Link(k[8], Cp::next, {k[9]});
                Link(k2, Cp::next, {k[10]});
                Link(Make(k2, Cp::sysRefs, Cp::SysRef), Cp::ref, {k[7]});
                if (linkedFirst) move();
                // Copies made afterwards, of k4 with all it holds and of k1, copy the links the same way.
                Derive(root, Cp::rootSystems, k4, true);
                Derive(root, Cp::rootSystems, k1, false);
                std::vector<Object> copiesOfK2 = AllCopiesOf(k2);
                EXPECT_EQ(copiesOfK2.size(), 5u);  // in k3, k4, the copy of k4 twice, the instance of k1
                copiesOfK2.push_back(k2);
                for (const Object& c : copiesOfK2) {
                    std::vector<Object> ports = Kids(c, Cp::sysPorts), wires = Kids(c, Cp::sysWires);
                    ASSERT_EQ(ports.size(), 1u);
                    ASSERT_EQ(wires.size(), 1u);
                    EXPECT_EQ(Peers(wires[0], Cp::src, TARGETFROMCLASS), ports);
                    EXPECT_EQ(Peers(wires[0], Cp::dst, TARGETFROMCLASS), ports);
                    EXPECT_EQ(Peers(ports[0], Cp::src, ASSOCMODE_LINKS), wires);
                    EXPECT_EQ(Peers(ports[0], Cp::dst, ASSOCMODE_LINKS), wires);
                    std::map<std::int64_t, Object> boxes;
                    for (const Object& s : Kids(c, Cp::sysSubsystems))  // k3 or its copy counts 0
                        if (s.impl->getIntegerAttr(Cp::sysCount) != 0) boxes[s.impl->getIntegerAttr(Cp::sysCount)] = s;
                    ASSERT_EQ(boxes.size(), 4u);
                    auto one = [&](int i) { return std::vector<Object>{boxes[i]}; };
                    const std::vector<Object> none;
                    EXPECT_EQ(Peers(boxes[7], Cp::next), one(7));
                    EXPECT_EQ(Peers(boxes[7], Cp::prev), one(7));
                    EXPECT_EQ(Peers(boxes[8], Cp::next), one(9));
                    EXPECT_EQ(Peers(boxes[8], Cp::prev), none);
                    EXPECT_EQ(Peers(boxes[9], Cp::prev), one(8));
                    EXPECT_EQ(Peers(boxes[9], Cp::next), none);
                    EXPECT_EQ(Peers(c, Cp::next), one(10));
                    EXPECT_EQ(Peers(boxes[10], Cp::prev), std::vector<Object>{c});
                    EXPECT_EQ(Peers(Kids(c, Cp::sysRefs).at(0), Cp::ref), one(7));
                }
                ExpectEveryWireHasBothEnds(root, "the model");
                ExpectReopensAsItIs(b);
            });
        }
    }
}

// System e holds system b with port p; e' is derived from e, and b also gets a copy of its own
// in e' (b2, derived from b or an instance of it, made where it stands, not with e'). A link from inside b to an object
// of e outside b, set afterwards, reaches e''s copy of b once: b2 lies in e' but is no part of
// e''s copy, so it holds no copy of the link (its copy of the other end would be outside it).
TEST(LinkEdits, ALinkOutOfAnObjectSkipsItsCopiesMadeOnTheirOwn) {
    struct Case {
        const char* name;
        std::function<void(const Object& e, const Object& b, const Object& p)> link;
        std::function<std::size_t(const Object& copyOfB)> held;  // links the copy's objects hold
    };
    const Case cases[] = {
        {"a wire of e, its ends set on the wire",
         [](const Object& e, const Object&, const Object& p) { Wire(e, p, p); },
         [](const Object& cb) {
             Object port = Kids(cb, Cp::sysPorts).at(0);
             return Peers(port, Cp::src, ASSOCMODE_LINKS).size() + Peers(port, Cp::dst, ASSOCMODE_LINKS).size();
         }},
        {"a wire of e, its ends set on the port",
         [](const Object& e, const Object&, const Object& p) {
             Object w = Make(e, Cp::sysWires, Cp::Wire);
             Link(p, Cp::src, {w}, ASSOCMODE_LINKS);
             Link(p, Cp::dst, {w}, ASSOCMODE_LINKS);
         },
         [](const Object& cb) {
             Object port = Kids(cb, Cp::sysPorts).at(0);
             return Peers(port, Cp::src, ASSOCMODE_LINKS).size() + Peers(port, Cp::dst, ASSOCMODE_LINKS).size();
         }},
        {"next from a system in b to a sibling of b",
         [](const Object& e, const Object& b, const Object&) {
             Link(Make(b, Cp::sysSubsystems, Cp::System), Cp::next, {Make(e, Cp::sysSubsystems, Cp::System)});
         },
         [](const Object& cb) { return Peers(Kids(cb, Cp::sysSubsystems).at(0), Cp::next).size(); }},
    };
    for (const Case& c : cases) {
        for (bool subtype : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (subtype ? ", b2 derived" : ", b2 an instance"));
            ForBothBackends([&](Backend& b) {
                Object root = b.root();
                Object e = Make(root, Cp::rootSystems, Cp::System);
                Object inner = Make(e, Cp::sysSubsystems, Cp::System);
                inner.impl->setIntegerAttr(Cp::sysCount, 1, true);
                Object p = Make(inner, Cp::sysPorts, Cp::InPort);
                Object e2 = Derive(root, Cp::rootSystems, e, true);
                Object b2 = Derive(e2, Cp::sysSubsystems, inner, subtype);
                EXPECT_EQ(messageOf([&] { c.link(e, inner, p); }), "(no exception)");
                EXPECT_NE(c.held(inner), 0u);
                std::size_t withE2 = 0;
                for (const Object& s : Kids(e2, Cp::sysSubsystems)) {
                    if (s == b2) EXPECT_EQ(c.held(s), 0u);
                    else if (s.impl->getIntegerAttr(Cp::sysCount) == 1) withE2 += c.held(s);
                }
                EXPECT_EQ(withE2, c.held(inner));
                ExpectEveryWireHasBothEnds(root, "the model");
                ExpectReopensAsItIs(b);
            });
        }
    }
}

// A copy does not take over the reference of the object it is made from; setting that
// reference again as it stands reaches the copies made since, in both backends alike (memory
// passed it on, XML returned at once for a list that changes nothing).
TEST(LinkEdits, AReferenceSetAgainAsItStandsReachesTheCopiesMadeSince) {
    for (bool subtype : {true, false}) {
        SCOPED_TRACE(subtype ? "derived" : "an instance");
        ForBothBackends([&](Backend& b) {
            Object root = b.root();
            Object holder = Make(root, Cp::rootSystems, Cp::System);
            Object target = Make(root, Cp::rootSystems, Cp::System);
            Object r = Make(holder, Cp::sysRefs, Cp::SysRef);
            Link(r, Cp::ref, {target});
            Object copy = Derive(holder, Cp::sysRefs, r, subtype);
            EXPECT_TRUE(Peers(copy, Cp::ref).empty());
            EXPECT_EQ(messageOf([&] { Link(r, Cp::ref, {target}); }), "(no exception)");
            EXPECT_EQ(Peers(r, Cp::ref), std::vector<Object>{target});
            EXPECT_EQ(Peers(copy, Cp::ref), std::vector<Object>{target});
            ExpectReopensAsItIs(b);
        });
    }
}

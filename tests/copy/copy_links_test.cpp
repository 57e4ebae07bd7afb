// Links and archetype copies in the in-memory and the XML backend, where a copy meets links
// set before and after it: a refused copy gives back every link its steps took from outside
// objects, every copy of a link object holds one object at each end, and a link reaches the
// copies that hold a copy of both its ends by their place, alike in every backend and after
// the model was saved and opened again in a fresh process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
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

using NetworkPtr = std::unique_ptr<DataNetwork, NetworkDeleter>;

NetworkPtr NewNetwork(bool xml) {
    Cp::Initialize();
    if (xml) return NetworkPtr(new DomDataNetwork(&Cp::descriptor, nullptr));
    return NetworkPtr(new StaticDataNetwork(&Cp::descriptor));
}

// One open model of Cp, by the names the test gives its objects.
struct Model {
    bool xml;
    TempDir dir;
    NetworkPtr dn;
    std::map<std::string, Object> at;

    explicit Model(bool isXml) : xml(isXml), dn(NewNetwork(isXml)) {
        dn->CreateNew(xml ? dir.file("model.xml") : "unused.mem", "Cp", Cp::RootFolder, 2);
        at["root"] = dn->GetRootObject();
    }
    const char* name() const { return xml ? "XML" : "memory"; }
    const Object& operator[](const std::string& n) const { return at.at(n); }
    std::string dump() { return CanonicalDump(at.at("root"), DumpOptions::AsStored()); }
    // The dump that compares backends, which order children of a role differently.
    std::string dumpByContent() {
        DumpOptions o = DumpOptions::AsStored();
        o.childrenByContent = true;
        return CanonicalDump(at.at("root"), o);
    }

    const Object& system(const std::string& n, const std::string& parent) {
        return at[n] = Make(at.at(parent), parent == "root" ? Cp::rootSystems : Cp::sysSubsystems, Cp::System);
    }
    const Object& copy(const std::string& n, const std::string& parent, const std::string& archetype, bool subtype) {
        return at[n] = Derive(at.at(parent), parent == "root" ? Cp::rootSystems : Cp::sysSubsystems,
                              at.at(archetype), subtype);
    }
    const Object& reference(const std::string& n, const std::string& parent, const std::string& to) {
        at[n] = Make(at.at(parent), Cp::sysRefs, Cp::SysRef);
        Link(at[n], Cp::ref, {at.at(to)});
        return at[n];
    }
    void chain(const std::string& from, const std::string& to) { Link(at.at(from), Cp::next, {at.at(to)}); }

    // Saves the model and opens the file in a fresh process, which gives back its dump.
    std::string dumpInFreshProcess() {
        const std::string file = dir.file(xml ? "saved.xml" : "saved.mem");
        const std::string out = dir.file("reopened.txt");
        dn->SaveAs(file);
        std::fflush(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            int rc = 0;
            try {
                NetworkPtr back = NewNetwork(xml);
                back->OpenExisting(file, "Cp", 2);
                std::ofstream(out) << CanonicalDump(*back, DumpOptions::AsStored());
            } catch (const std::exception& e) {
                std::ofstream(out) << "(reopen failed) " << e.what();
                rc = 1;
            }
            ::_exit(rc);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

void ForBothBackends(const std::function<void(Model&)>& test) {
    for (bool xml : {false, true}) {
        Model m(xml);
        SCOPED_TRACE(m.name());
        try {
            test(m);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

std::string PathsOf(Model& m, const std::vector<Object>& objects) {
    std::map<std::int32_t, std::string> paths;
    for (const auto& [path, o] : CanonicalPaths(m["root"], DumpOptions::AsStored())) paths[o.uniqueId()] = path;
    std::string text;
    for (const Object& o : objects) text += (text.empty() ? "" : " ") + (paths.count(o.uniqueId()) ? paths[o.uniqueId()] : "?");
    return text;
}

// A shape of a model, built through the names of its objects.
struct Shape {
    const char* name;
    std::function<void(Model&)> build;
};

// Builds the shape in each backend and checks it there with `check`; then the model must
// save and open again as it stands, and both backends must hold the same model.
void AlikeInBothBackends(const Shape& shape, const std::function<void(Model&)>& check) {
    SCOPED_TRACE(shape.name);
    std::map<bool, std::string> dumps;
    ForBothBackends([&](Model& m) {
        shape.build(m);
        check(m);
        dumps[m.xml] = m.dumpByContent();
        EXPECT_EQ(m.dumpInFreshProcess(), m.dump());
    });
    EXPECT_EQ(dumps[false], dumps[true]);
}

// ---- refused copies give back what their steps took ----

// a{c, d, a reference r to y}, and y and z beside it.
void ChildrenBesideAReferenceOut(Model& m) {
    m.system("a", "root");
    m.system("c", "a");
    m.system("d", "a");
    m.system("y", "root");
    m.system("z", "root");
    m.reference("r", "a", "y");
}

// A copy refused once its first links were made: the shapes differ in which object's 0..1
// end the copy's links reach first.
struct RefusedCopy {
    const char* name;
    bool subtype;
    std::function<void(Model&)> build;  // the archetype is "a"
};

const RefusedCopy kRefusedCopies[] = {
    {"a child chained to an outside object held by a reference, a later child chained outside", true,
     [](Model& m) {
         ChildrenBesideAReferenceOut(m);
         m.chain("c", "y");
         m.chain("d", "z");
     }},
    {"the archetype chained to its own child, which a reference below it names, a later child chained outside",
     false,
     [](Model& m) {
         m.system("a", "root");
         m.system("k", "a");
         m.reference("r", "a", "a");
         m.system("k2", "a");
         m.system("z", "root");
         m.chain("a", "k");
         m.chain("k2", "z");
     }},
    {"a child chained from an outside object held by a reference, and its copy passed on to a copy of the place",
     true,
     [](Model& m) {
         ChildrenBesideAReferenceOut(m);
         m.chain("y", "c");
         m.chain("z", "d");
     }},
};

TEST(RefusedCopyOfArchetypeLinkedOutside, GivesBackEveryLinkItsCopiesTook) {
    for (const RefusedCopy& shape : kRefusedCopies) {
        SCOPED_TRACE(shape.name);
        ForBothBackends([&](Model& m) {
            shape.build(m);
            const std::string before = m.dump();
            const std::string refusal =
                messageOf([&] { m.copy("copy", "root", "a", shape.subtype); });
            EXPECT_EQ(refusal.rfind("Internal PymCopy error", 0), 0u) << refusal;
            EXPECT_EQ(m.dump(), before);
            EXPECT_EQ(m.dumpInFreshProcess(), before);
        });
    }
}

// ---- a copy of a link object holds one object at each end ----

// k4{k12{k14}}, k15 derived from k12, k17 derived from k4 and put under k15: k15 holds a
// copy of k14 of its own and, inside k17, a copy of the whole of k4. `between`, when given,
// runs once k15 is made and before k17 is.
void NestedCopiesOfAPortsHolder(Model& m, const std::function<void(Model&)>& between = nullptr) {
    m.system("k4", "root");
    m.system("k12", "k4");
    m.at["k14"] = Make(m["k12"], Cp::sysPorts, Cp::OutPort);
    m.copy("k15", "root", "k12", true);
    if (between) between(m);
    m.copy("k17", "k15", "k4", true);
}

Object WireUnder(const Object& owner, const Object& from, const Object& to) {
    Object w = Make(owner, Cp::sysWires, Cp::Wire);
    Link(w, Cp::src, {from}, TARGETFROMCLASS);
    Link(w, Cp::dst, {to}, TARGETFROMCLASS);
    return w;
}

const Shape kWiredShapes[] = {
    {"a port wired to itself after the copies were made",
     [](Model& m) {
         NestedCopiesOfAPortsHolder(m);
         WireUnder(m["k4"], m["k14"], m["k14"]);
     }},
    {"a port wired to itself between the two copies",
     [](Model& m) {
         NestedCopiesOfAPortsHolder(m, [](Model& x) { WireUnder(x["k4"], x["k14"], x["k14"]); });
     }},
    {"a port wired to a port beside it after the copies were made",
     [](Model& m) {
         NestedCopiesOfAPortsHolder(m);
         m.at["k16"] = Make(m["k12"], Cp::sysPorts, Cp::InPort);
         WireUnder(m["k4"], m["k14"], m["k16"]);
     }},
    {"a derived copy's wire given an end of its own, then the archetype's wire that end",
     [](Model& m) {
         m.system("a", "root");
         m.at["q1"] = Make(m["a"], Cp::sysPorts, Cp::OutPort);
         m.at["q2"] = Make(m["a"], Cp::sysPorts, Cp::InPort);
         Object w = Make(m["a"], Cp::sysWires, Cp::Wire);
         Link(w, Cp::dst, {m["q2"]}, TARGETFROMCLASS);
         m.copy("d", "root", "a", true);
         Object copyOfW = Kids(m["d"], Cp::sysWires).at(0);
         for (const Object& q : Kids(m["d"], Cp::sysPorts))
             if (q.archetype() == m["q1"]) Link(copyOfW, Cp::src, {q}, TARGETFROMCLASS);
         Link(w, Cp::src, {m["q2"]}, TARGETFROMCLASS);
     }},
    {"a port wired to itself, then instances of the copies",
     [](Model& m) {
         NestedCopiesOfAPortsHolder(m);
         WireUnder(m["k4"], m["k14"], m["k14"]);
         m.copy("i15", "root", "k15", false);
         m.copy("i17", "k15", "k17", false);
     }},
};

TEST(CopiedLinkObject, EveryCopyHoldsOneObjectAtEachEnd) {
    for (const Shape& shape : kWiredShapes)
        AlikeInBothBackends(shape, [](Model& m) {
            std::vector<Object> todo{m["root"]};
            while (!todo.empty()) {
                Object o = todo.back();
                todo.pop_back();
                if (o.impl->type() == Cp::Wire) {
                    for (const Object& end : {Cp::src, Cp::dst})
                        EXPECT_EQ(Peers(o, end, TARGETFROMCLASS).size(), 1u) << PathsOf(m, {o});
                }
                for (const Object& c : Kids(o, Object())) todo.push_back(c);
            }
        });
}

// ---- a link reaches the copies by their place ----

// k6{k11}; k12{k13, an instance of k6}; k14 derived from k12; k15 derived from k14's copy of
// k11, under k14's copy of k13; k16 under k15; k17 derived from k4, under k12; k18 and k20
// instances of k15 inside k14. Neither k18 nor k20 holds a copy of k17. With `peerLast`, k17
// is made after k18 and k20.
void TwoInstancesBesideACopyOfThePeer(Model& m, bool peerLast = false) {
    m.system("k4", "root");
    m.system("k6", "root");
    m.system("k11", "k6");
    m.system("k12", "root");
    m.copy("k13", "k12", "k6", false);
    m.copy("k14", "root", "k12", true);
    m.at["k13'"] = Kids(m["k14"], Cp::sysSubsystems).at(0);
    m.at["k11'"] = Kids(m["k13'"], Cp::sysSubsystems).at(0);
    m.copy("k15", "k13'", "k11'", true);
    m.system("k16", "k15");
    if (!peerLast) m.copy("k17", "k12", "k4", true);
    m.copy("k18", "k14", "k15", false);
    m.copy("k20", "k14", "k15", false);
    if (peerLast) m.copy("k17", "k12", "k4", true);
}

const Shape kChainedShapes[] = {
    {"chained after the instances were made",
     [](Model& m) {
         TwoInstancesBesideACopyOfThePeer(m);
         m.chain("k16", "k17");
     }},
    {"chained the other way after the instances were made",
     [](Model& m) {
         TwoInstancesBesideACopyOfThePeer(m);
         m.chain("k17", "k16");
     }},
    {"chained once the instances were made before the peer",
     [](Model& m) {
         TwoInstancesBesideACopyOfThePeer(m, true);
         m.chain("k16", "k17");
     }},
};

TEST(CopiedLinks, ReachOnlyCopiesThatHoldACopyOfBothEnds) {
    for (const Shape& shape : kChainedShapes)
        AlikeInBothBackends(shape, [](Model& m) {
            // Only k16 and k17 themselves are chained: no instance of k15 holds a copy of k17,
            // and k14's copy of k17 has no copy of k16 beside it.
            for (const char* n : {"k18", "k20"}) {
                Object copy16 = Kids(m[n], Cp::sysSubsystems).at(0);
                EXPECT_EQ(PathsOf(m, Peers(copy16, Cp::next)), "") << n;
                EXPECT_EQ(PathsOf(m, Peers(copy16, Cp::prev)), "") << n;
            }
            for (const Object& copy17 : Kids(m["k14"], Cp::sysSubsystems))
                if (copy17.archetype() == m["k17"]) {
                    EXPECT_EQ(PathsOf(m, Peers(copy17, Cp::next)), "");
                    EXPECT_EQ(PathsOf(m, Peers(copy17, Cp::prev)), "");
                }
        });
}

}  // namespace

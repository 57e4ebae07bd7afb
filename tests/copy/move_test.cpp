// Moves, detaching and deletion over the in-memory and XML backends, with archetypes whose
// copies must follow: a refused or failed move leaves the model as it was (by its
// canonical dump), a copy moves with its archetype instead of being made again, and a
// deletion takes the copies of every object it deletes.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pym/dom/dom_data_network.h"
#include "pym/mem/static_data_network.h"
#include "tests/copy/copy_paradigm.h"
#include "tests/support/canonical_dump.h"
#include "tests/support/message_of.h"
#include "tests/support/object_calls.h"
#include "tests/support/temp_dir.h"

using testcalls::Kids;
using testcalls::Link;

namespace {

enum Kind { kMemory, kXml };

Object Parent(const Object& o) { return Object(o.impl->getParent(NullParentRole)); }

// One open Cp model, and its objects by name.
class Model {
public:
    explicit Model(Kind k) : kind(k) {
        Cp::Initialize();
        if (k == kMemory) {
            dn_.reset(new StaticDataNetwork(&Cp::descriptor));
            dn_->CreateNew("unused.mem", "Cp", Cp::RootFolder, 2);
        } else {
            dn_.reset(new DomDataNetwork(&Cp::descriptor, nullptr));
            dn_->CreateNew(dir_.file("model.xml"), "Cp", Cp::RootFolder, 2);
        }
        at["root"] = dn_->GetRootObject();
    }
    ~Model() {
        at.clear();
        try {
            dn_.reset();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "network destructor threw: " << e.what();
        }
    }
    const Object& operator[](const std::string& n) const { return at.at(n); }
    std::string dump() const { return CanonicalDump(at.at("root")); }

    // A system under the root (parent "root") or under another system.
    const Object& system(const std::string& n, const std::string& parent) {
        const Object& p = at.at(parent);
        Object role = p.impl->type() == Cp::RootFolder ? Object(Cp::rootSystems) : Object(Cp::sysSubsystems);
        return at[n] = Object(p.impl->createChild(role, Cp::System, nullptr, false, true));
    }
    const Object& port(const std::string& n, const std::string& parent) {
        return at[n] = Object(at.at(parent).impl->createChild(Cp::sysPorts, Cp::InPort, nullptr, false, true));
    }
    // A derived object (subtype) or an instance of `archetype` under `parent`.
    const Object& copy(const std::string& n, const std::string& archetype, const std::string& parent, bool subtype) {
        const Object& p = at.at(parent);
        const Object& a = at.at(archetype);
        Object role = p.impl->type() == Cp::RootFolder ? Object(Cp::rootSystems) : Object(Cp::sysSubsystems);
        return at[n] = Object(p.impl->createChild(role, a.impl->type(), a.impl, subtype, true));
    }
    // The copy of `of` that a subtree copy made inside the copy `in`.
    const Object& copyIn(const std::string& n, const std::string& of, const std::string& in) {
        const Object& c = at.at(in);
        Object found = c.impl->isSubtype() ? at.at(of).derivedCounterpart(c) : at.at(of).instanceCounterpart(c);
        if (found.isNull()) throw pym_exception("no copy of " + of + " in " + in);
        return at[n] = found;
    }
    void move(const std::string& n, const std::string& to) {
        const Object& p = at.at(to);
        Object role = p.impl->type() == Cp::RootFolder ? Object(Cp::systemRoot) : Object(Cp::systemOuter);
        at.at(n).impl->setParent(p.impl, role, true);
    }

    Kind kind;
    std::map<std::string, Object> at;

private:
    TempDir dir_;
    std::unique_ptr<DataNetwork> dn_;
};

const char* Name(Kind k) { return k == kMemory ? "memory" : "XML"; }

class MoveTest : public ::testing::TestWithParam<Kind> {};

// Moves that both backends refuse before anything changes, with the text of each.
struct Refusal {
    const char* name;
    std::function<void(Model&)> build;
    std::string object, to;
    std::string memoryText, xmlText;
};

const std::vector<Refusal>& Refusals() {
    static const std::string kBelowItself = "An object can not be moved below itself!";
    static const std::string kArchetypeAbove = "An archetype can not be the new object's parent or one of its ancestors!";
    static const std::string kBelowCopy = "An object can not be moved below a copy of itself or of an object below it!";
    static const std::vector<Refusal> refusals = {
        {"a derived object under its own archetype",
         [](Model& m) {
             m.system("k1", "root");
             m.system("k2", "root");
             m.copy("k3", "k2", "k1", true);
         },
         "k3", "k2", kArchetypeAbove, kArchetypeAbove},
        {"an instance under its own archetype",
         [](Model& m) {
             m.system("k1", "root");
             m.copy("k2", "k1", "root", false);
         },
         "k2", "k1", kArchetypeAbove, kArchetypeAbove},
        {"a derived object under a child of its archetype",
         [](Model& m) {
             m.system("k1", "root");
             m.system("c", "k1");
             m.copy("k2", "k1", "root", true);
         },
         "k2", "c", kArchetypeAbove, kArchetypeAbove},
        {"an archetype under its own derived object",
         [](Model& m) {
             m.system("A", "root");
             m.system("c", "A");
             m.copy("D", "A", "root", true);
         },
         "A", "D", kBelowCopy, kBelowCopy},
        {"an archetype under its derived object's copy of its child",
         [](Model& m) {
             m.system("A", "root");
             m.system("c", "A");
             m.copy("D", "A", "root", true);
             m.copyIn("Dc", "c", "D");
         },
         "A", "Dc", kBelowCopy, kBelowCopy},
        {"an archetype of a child under a copy of that child",
         [](Model& m) {
             m.system("A", "root");
             m.system("c", "A");
             m.copy("E", "c", "root", true);
         },
         "A", "E", kBelowCopy, kBelowCopy},
        {"an object under its own child",
         [](Model& m) {
             m.system("A", "root");
             m.system("c", "A");
         },
         "A", "c", kBelowItself, kBelowItself},
        {"an object under itself",
         [](Model& m) { m.system("A", "root"); },
         "A", "A", kBelowItself, kBelowItself},
        {"an instance under its own copy of a child (the instance is checked first)",
         [](Model& m) {
             m.system("A", "root");
             m.system("c", "A");
             m.copy("I", "A", "root", false);
             m.copyIn("Ic", "c", "I");
         },
         "I", "Ic", "Instantiated objects can not be modified!", "setParent: Instantiated objects can not be modified!"},
    };
    return refusals;
}

TEST_P(MoveTest, ARefusedMoveChangesNothing) {
    for (const Refusal& r : Refusals()) {
        SCOPED_TRACE(r.name);
        Model m(GetParam());
        r.build(m);
        std::string before = m.dump();
        EXPECT_EQ(messageOf([&] { m.move(r.object, r.to); }), GetParam() == kMemory ? r.memoryText : r.xmlText);
        EXPECT_EQ(m.dump(), before);
    }
}

TEST_P(MoveTest, AMoveWhoseCopyFailsLeavesTheModelAsItWas) {
    // p is wired to q outside A's subtree: a copy of A has no end for its copy of the wire.
    Model m(GetParam());
    m.system("A", "root");
    m.port("p", "A");
    m.system("X", "root");
    m.port("q", "X");
    m.copy("D", "X", "root", true);
    m.copy("I", "D", "root", false);
    Object w(m["A"].impl->createChild(Cp::sysWires, Cp::Wire, nullptr, false, true));
    Link(w, Cp::src, {m["p"]}, TARGETFROMCLASS);
    Link(w, Cp::dst, {m["q"]}, TARGETFROMCLASS);
    std::string before = m.dump();
    // The copy of A made in D's instance meets the wire's end outside A.
    auto desc = [](const Object& o) {
        return o.impl->type().impl->getStringAttr(Uml::Class::attr_name) + " (id " + std::to_string(o.uniqueId()) +
               ")";
    };
    EXPECT_EQ(messageOf([&] { m.move("A", "D"); }),
              "Internal PymCopy error: copying the subtree of " + desc(m["A"]) + ", " + desc(w) +
                  " is linked through its role 'dst' to " + desc(m["q"]) + ", which lies outside the copied subtree");
    EXPECT_EQ(m.dump(), before);
    EXPECT_EQ(Parent(m["A"]), m["root"]);
}

TEST_P(MoveTest, DeletingAnArchetypeDeletesTheCopiesOfItsWholeSubtree) {
    const std::vector<std::pair<const char*, std::function<void(Model&)>>> deletions = {
        {"detach", [](Model& m) { m["A"].impl->detach(); }},
        {"setParent to none", [](Model& m) { m["A"].impl->setParent(nullptr, NullParentRole, true); }},
        {"setChildren without it",
         [](Model& m) { m["root"].impl->setChildren(Cp::rootSystems, {m["keep"].impl}, true); }},
    };
    for (const auto& [name, del] : deletions) {
        SCOPED_TRACE(name);
        Model m(GetParam());
        m.system("keep", "root");
        std::string expected = m.dump();
        m.system("A", "root");
        m.system("c", "A");
        m.system("t", "c");
        m.copy("D", "c", "root", true);
        m.copy("I", "t", "keep", false);
        m.copy("DD", "D", "root", true);  // a copy of a copy goes too
        del(m);
        EXPECT_EQ(m.dump(), expected);
        EXPECT_TRUE(m["c"].derived().empty());
    }
}

// A link object keeps both its ends: deleting one end deletes it, in the archetype and in
// its copies, and the model reads back whole.
TEST_P(MoveTest, DeletingAnEndOfALinkObjectDeletesTheLinkObject) {
    auto build = [](Model& m, bool wired) {
        m.system("A", "root");
        if (wired) m.port("p", "A");
        m.port("q", "A");
        if (wired) {
            Object w(m["A"].impl->createChild(Cp::sysWires, Cp::Wire, nullptr, false, true));
            Link(w, Cp::src, {m["p"]}, TARGETFROMCLASS);
            Link(w, Cp::dst, {m["q"]}, TARGETFROMCLASS);
        }
        m.copy("D", "A", "root", true);
        m.copy("I", "A", "root", false);
    };
    Model plain(GetParam());
    build(plain, false);
    Model m(GetParam());
    build(m, true);
    m["p"].impl->detach();
    EXPECT_EQ(messageOf([&] { EXPECT_EQ(m.dump(), plain.dump()); }), "(no exception)");
    EXPECT_TRUE(Kids(m["D"], Cp::sysWires).empty());
}

TEST_P(MoveTest, ACopyMovesWithItsArchetypeAndKeepsWhatWasSetOnIt) {
    Model m(GetParam());
    m.system("A", "root");
    m.system("s1", "A");
    m.system("x", "A");
    m.system("y", "x");
    m.copy("I", "A", "root", false);
    m.copy("D", "A", "root", true);
    m.copy("DD", "D", "root", true);
    m.copyIn("Ix", "x", "I");
    m.copyIn("Dx", "x", "D");
    m.copyIn("DDx", "Dx", "DD");
    m["Ix"].impl->setIntegerAttr(Cp::sysCount, 11, true);
    m["Dx"].impl->setStringAttr(Cp::sysLabel, "own", true);
    m.system("own", "Dx");  // a child of the derived copy's own
    m["DDx"].impl->setIntegerAttr(Cp::sysCount, 13, true);

    m.move("x", "s1");

    m.copyIn("Is1", "s1", "I");
    m.copyIn("Ds1", "s1", "D");
    m.copyIn("DDs1", "Ds1", "DD");
    for (const auto& [copy, place] : {std::pair{"Ix", "Is1"}, {"Dx", "Ds1"}, {"DDx", "DDs1"}}) {
        SCOPED_TRACE(copy);
        EXPECT_EQ(Parent(m[copy]), m[place]);
        EXPECT_EQ(Kids(m[place], Cp::sysSubsystems), std::vector<Object>{m[copy]});
    }
    EXPECT_EQ(m["Ix"].impl->getIntegerAttr(Cp::sysCount), 11);
    EXPECT_EQ(m["Dx"].impl->getStringAttr(Cp::sysLabel), "own");
    EXPECT_EQ(Parent(m["own"]), m["Dx"]);
    EXPECT_EQ(m["DDx"].impl->getIntegerAttr(Cp::sysCount), 13);
    EXPECT_EQ(Kids(m["I"], Cp::sysSubsystems), std::vector<Object>{m["Is1"]});
    EXPECT_EQ(Kids(m["D"], Cp::sysSubsystems), std::vector<Object>{m["Ds1"]});
    // Moved back out, the copies follow again.
    m.move("x", "A");
    EXPECT_EQ(Parent(m["Ix"]), m["I"]);
    EXPECT_EQ(Parent(m["DDx"]), m["DD"]);
    EXPECT_EQ(m["Ix"].impl->getIntegerAttr(Cp::sysCount), 11);
}

TEST_P(MoveTest, AMoveOutOfAnArchetypeGivesCopiesWhereTheyArePlacedAndTakesThemWhereNot) {
    Model m(GetParam());
    m.system("A", "root");
    m.system("x", "A");
    m.system("B", "root");
    m.copy("IA", "A", "root", false);
    m.copy("DB", "B", "root", true);
    m.copyIn("IAx", "x", "IA");
    m.move("x", "B");
    EXPECT_TRUE(Kids(m["IA"], Cp::sysSubsystems).empty());
    std::vector<Object> inDB = Kids(m["DB"], Cp::sysSubsystems);
    ASSERT_EQ(inDB.size(), 1u);
    EXPECT_EQ(inDB[0].archetype(), m["x"]);
    EXPECT_EQ(m["x"].derived(), std::set<Object>{inDB[0]});
    EXPECT_TRUE(m["x"].instances().empty());
}

// setChildren refuses before it moves any child, with one text where no backend's own is given.
TEST_P(MoveTest, ARefusedSetChildrenChangesNothing) {
    struct Case {
        const char* name;
        std::string parent;
        std::vector<std::string> children;
        std::string memoryText, xmlText;
    };
    const std::vector<Case> cases = {
        {"dropping an inherited child", "D", {"z"}, "Inherited child objects can not be deleted!",
         "Inherited children objects can not be deleted!"},
        {"an ancestor of the parent, after a child that could move", "c", {"z", "A"},
         "An object can not be moved below itself!", "An object can not be moved below itself!"},
        {"a child that the role does not take, after one that it does", "A", {"c", "z", "p"},
         "Invalid child specified: InPort-s in System-s", "Invalid child specified"},
        {"a child moved out of an instance", "A", {"c", "Ic"}, "Instantiated objects can not be modified!",
         "setParent: Instantiated objects can not be modified!"},
        {"keeping an instance of a child that goes", "A", {"y"},
         "A child that stays would be deleted with a child that goes!",
         "A child that stays would be deleted with a child that goes!"},
        // Memory files each listed child anew, with the refusals of its move, before it looks
        // at the children that go; XML checks those first.
        {"keeping one inherited child and dropping another", "D", {"Dc"}, "Inherited objects can not be modified!",
         "Inherited children objects can not be deleted!"},
        {"a child moved out of an instance while an inherited child is dropped", "D", {"Ic"},
         "Instantiated objects can not be modified!", "Inherited children objects can not be deleted!"},
        {"a child that can not move, before a child that the role does not take", "A", {"Ic", "p"},
         "Instantiated objects can not be modified!", "Invalid child specified"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model m(GetParam());
        m.system("A", "root");
        m.system("c", "A");
        m.port("p", "A");
        m.system("z", "root");
        m.copy("D", "A", "root", true);
        m.copy("I", "A", "root", false);
        m.copyIn("Ic", "c", "I");
        m.copy("y", "c", "A", false);
        m.copyIn("Dc", "c", "D");
        std::string before = m.dump();
        std::vector<ObjectImpl*> raw;
        for (const std::string& k : c.children) raw.push_back(m[k].impl);
        EXPECT_EQ(messageOf([&] { m[c.parent].impl->setChildren(Cp::sysSubsystems, raw, true); }),
                  GetParam() == kMemory ? c.memoryText : c.xmlText);
        EXPECT_EQ(m.dump(), before);
    }
}

// A child that setChildren takes from elsewhere moves as setParent moves it: its copies go
// with it where its new parent has copies in the same enclosing copy, and go where not.
TEST_P(MoveTest, SetChildrenMovesTheCopiesOfTheChildrenItTakes) {
    Model m(GetParam());
    m.system("A", "root");
    m.system("s1", "A");
    m.system("x", "A");
    m.system("B", "root");
    m.copy("D", "A", "root", true);
    m.copy("IB", "B", "root", false);
    m.copyIn("Dx", "x", "D");
    m.copyIn("Ds1", "s1", "D");
    m["Dx"].impl->setIntegerAttr(Cp::sysCount, 21, true);
    m["s1"].impl->setChildren(Cp::sysSubsystems, {m["x"].impl}, true);
    EXPECT_EQ(Parent(m["Dx"]), m["Ds1"]);
    EXPECT_EQ(Kids(m["Ds1"], Cp::sysSubsystems), std::vector<Object>{m["Dx"]});
    EXPECT_EQ(m["Dx"].impl->getIntegerAttr(Cp::sysCount), 21);

    m["B"].impl->setChildren(Cp::sysSubsystems, {m["x"].impl}, true);
    EXPECT_TRUE(Kids(m["Ds1"], Cp::sysSubsystems).empty());
    std::vector<Object> inIB = Kids(m["IB"], Cp::sysSubsystems);
    ASSERT_EQ(inIB.size(), 1u);
    EXPECT_EQ(m["x"].instances(), std::set<Object>{inIB[0]});
    EXPECT_TRUE(m["x"].derived().empty());
}

// The copies that follow a setChildren are the ones inside each copy of the parent: an object
// derived on its own from one of those copies, and filed elsewhere in the same enclosing
// copy, is no copy of the child and stays where it was put.
TEST_P(MoveTest, SetChildrenLeavesAnObjectDerivedOnItsOwnFromACopyWhereItIs) {
    Model m(GetParam());
    m.system("A", "root");
    m.system("r", "A");
    m.system("B", "root");
    m.copy("S", "A", "B", true);
    m.copyIn("Sr", "r", "S");
    m.copy("E", "B", "root", true);
    m.copyIn("ES", "S", "E");
    m.copyIn("ESr", "Sr", "ES");
    m.copy("own", "Sr", "E", true);
    std::vector<Object> inE = Kids(m["E"], Cp::sysSubsystems);

    m["A"].impl->setChildren(Cp::sysSubsystems, {m["r"].impl}, true);

    EXPECT_EQ(Parent(m["own"]), m["E"]);
    EXPECT_EQ(Kids(m["E"], Cp::sysSubsystems), inE);
    EXPECT_EQ(Kids(m["ES"], Cp::sysSubsystems), std::vector<Object>{m["ESr"]});
    EXPECT_EQ(m["Sr"].derived(), (std::set<Object>{m["ESr"], m["own"]}));
}

INSTANTIATE_TEST_SUITE_P(Backends, MoveTest, ::testing::Values(kMemory, kXml),
                         [](const ::testing::TestParamInfo<Kind>& i) { return std::string(Name(i.param)); });

// The same edits give the same model in both backends.
TEST(MoveAcrossBackends, TheBackendsAgree) {
    auto run = [](Kind k) {
        Model m(k);
        m.system("A", "root");
        m.system("s1", "A");
        m.system("x", "A");
        m.system("B", "root");
        m.copy("I", "A", "B", false);
        m.copy("D", "A", "root", true);
        m.copyIn("Ix", "x", "I");
        m["Ix"].impl->setIntegerAttr(Cp::sysCount, 5, true);
        m.move("x", "s1");
        m.move("s1", "B");
        m.move("s1", "A");
        return m.dump();
    };
    EXPECT_EQ(run(kMemory), run(kXml));
}

}  // namespace

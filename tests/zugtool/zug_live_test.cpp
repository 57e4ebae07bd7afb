// The tool's derivation as a live tie (what changes in an archetype reaches every copy,
// every level, and instances refuse structural edits), the consistency of connections
// under moves and re-pointed references, and transactions as an undo log.
#include "tests/zugtool/zug_fixture.h"

using namespace zugtest;
using zcom::VFalse;
using zcom::VTrue;

namespace {

class ZugLive : public ZugTest {
public:
    // sys (System) holds block a with port pa and block b with port pb; s is a subtype of
    // sys, i an instance of sys, si an instance of s and ss a subtype of s.
    ComPtr<IZugFCO> sys, a, b, pa, pb, s, i, si, ss;

    void SetUp() override {
        ZugTest::SetUp();
        sys = Root("System", "sys");
        a = Child(sys, "Blocks", "a");
        b = Child(sys, "Blocks", "b");
        pa = Child(a, "Ports", "pa");
        pb = Child(b, "Ports", "pb");
        s = Derive(sys, false, "s");
        i = Derive(sys, true, "i");
        si = Derive(s, true, "si");
        ss = Derive(s, false, "ss");
    }
    ComPtr<IZugFCO> Derive(const ComPtr<IZugFCO>& arch, bool instance, const char* name) {
        ComPtr<IZugFCO> f;
        Ok(root->DeriveRootObject(arch.get(), instance ? VTrue : VFalse, f.put()));
        Ok(f->put_Name(W(name).c_str()));
        return f;
    }
    std::vector<ComPtr<IZugFCO>> Copies() { return {s, i, si, ss}; }
    static std::vector<ComPtr<IZugFCO>> Kids(const ComPtr<IZugFCO>& m) {
        ComPtr<IZugFCOs> c;
        Ok(m.As<IZugModel>()->get_ChildFCOs(c.put()));
        return List(c.get());
    }
    static std::string Names(const ComPtr<IZugFCO>& m) {
        std::string out;
        for (auto& k : Kids(m)) out += (out.empty() ? "" : " ") + Name(k.get());
        return out;
    }
    // The child of m named name.
    static ComPtr<IZugFCO> Named(const ComPtr<IZugFCO>& m, const std::string& name) {
        for (auto& k : Kids(m))
            if (Name(k.get()) == name) return k;
        throw std::runtime_error("no child " + name);
    }
    void Wire(const ComPtr<IZugFCO>& model, const ComPtr<IZugFCO>& from, const ComPtr<IZugFCO>& to,
              IZugFCOs* dstRefs = nullptr) {
        ComPtr<IZugFCO> w;
        Ok(model.As<IZugModel>()->CreateSimpleConn(Role("System", "Wires").get(), from.get(), to.get(), nullptr,
                                                   dstRefs, w.put()));
    }
    bool Fresh(const ComPtr<IZugFCO>& o) {
        ComPtr<IZugFCO> base;
        Ok(o->get_DerivedFrom(base.put()));
        return !base;
    }
};

}  // namespace

// What is added to or removed from an archetype after its copies were made reaches every
// copy: a subtype, an instance, an instance of the subtype and a subtype of the subtype.
TEST_F(ZugLive, ChangesOfTheArchetypeReachEveryCopyAtEveryLevel) {
    auto c = Child(sys, "Blocks", "c");
    auto pc = Child(c, "Ports", "pc");   // below a child added later
    auto pa2 = Child(a, "Ports", "pa2");  // below a child copied at first
    Wire(sys, pa, pc);
    auto g = Child(sys, "Groups", "g");
    Ok(g.As<IZugSet>()->AddMember(a.get()));
    auto r = Child(sys, "Refs", "r");
    Ok(r.As<IZugReference>()->put_Referred(c.get()));
    for (auto& copy : Copies()) {
        SCOPED_TRACE(Name(copy.get()));
        EXPECT_EQ(Names(copy), "a b c Wire g r");
        EXPECT_EQ(Names(Named(copy, "c")), "pc");
        EXPECT_EQ(Names(Named(copy, "a")), "pa pa2");
        // The links join the copy's own objects, not the archetype's.
        auto w = Named(copy, "Wire");
        auto cw = w.As<IZugSimpleConnection>();
        ComPtr<IZugFCO> dst;
        Ok(cw->get_Dst(dst.put()));
        VBool same = VFalse;
        Ok(dst->get_IsEqual(Kids(Named(copy, "c"))[0].get(), &same));
        EXPECT_EQ(same, VTrue);
        ComPtr<IZugFCOs> members;
        Ok(Named(copy, "g").As<IZugSet>()->get_Members(members.put()));
        ASSERT_EQ(Count(members.get()), 1);
        Ok(List(members.get())[0]->get_IsEqual(Named(copy, "a").get(), &same));
        EXPECT_EQ(same, VTrue);
        ComPtr<IZugFCO> referred;
        Ok(Named(copy, "r").As<IZugReference>()->get_Referred(referred.put()));
        Ok(referred->get_IsEqual(Named(copy, "c").get(), &same));
        EXPECT_EQ(same, VTrue);
    }
    // Removal: the child, its port, its wire and the reference's target leave every copy.
    Ok(c->DestroyObject());
    Ok(pa2->DestroyObject());
    Ok(g.As<IZugSet>()->RemoveMember(a.get()));
    for (auto& copy : Copies()) {
        SCOPED_TRACE(Name(copy.get()));
        EXPECT_EQ(Names(copy), "a b g r");
        EXPECT_EQ(Names(Named(copy, "a")), "pa");
        ComPtr<IZugFCOs> members;
        Ok(Named(copy, "g").As<IZugSet>()->get_Members(members.put()));
        EXPECT_EQ(Count(members.get()), 0);
        ComPtr<IZugFCO> referred;
        Ok(Named(copy, "r").As<IZugReference>()->get_Referred(referred.put()));
        EXPECT_FALSE(referred);
    }
    // A move inside the archetype moves the copies' counterparts too.
    Ok(sys.As<IZugModel>()->MoveFCOs(FCOs({pa.get()}).get(), [&] {
        ComPtr<IZugMetaRoles> roles;
        Ok(roles.CreateInstance(L"Zug.ZugMetaRoles"));
        Ok(roles->Append(Role("System", "Ports").get()));
        return roles;
    }().get(), nullptr));
    for (auto& copy : Copies()) {
        SCOPED_TRACE(Name(copy.get()));
        EXPECT_EQ(Names(copy), "a b g r pa");
        EXPECT_EQ(Names(Named(copy, "a")), "");
    }
    // The whole web survives a save and a reopen.
    std::string before = Dump();
    CommitAndClose();
    Reopen();
    EXPECT_EQ(Dump(), before);
}

// A subtype may grow (its own additions stay its own); an instance refuses every structural
// edit, and the inherited objects of a subtype keep their place.
TEST_F(ZugLive, InstancesRefuseStructuralEditsAndSubtypesKeepWhatTheyInherit) {
    auto mine = Child(s, "Blocks", "mine");
    EXPECT_TRUE(Fresh(mine));
    EXPECT_EQ(Names(ss), "a b mine");
    EXPECT_EQ(Names(si), "a b mine");
    EXPECT_EQ(Names(sys), "a b");
    auto ia = Named(i, "a"), ipa = Kids(Named(i, "a"))[0], sa = Named(s, "a");
    ComPtr<IZugFCO> x;
    std::string before = Dump();
    struct Case {
        const char* what;
        std::function<HResult()> call;
        const char* text;
    };
    std::vector<Case> cases{
        {"new child of an instance", [&] { return i.As<IZugModel>()->CreateChildObject(Role("System", "Blocks").get(), x.put()); },
         "Instance objects can not be modified!"},
        {"new child inside an instance", [&] { return ia.As<IZugModel>()->CreateChildObject(Role("Block", "Ports").get(), x.put()); },
         "Instance objects can not be modified!"},
        {"derived child of an instance", [&] { return i.As<IZugModel>()->DeriveChildObject(b.get(), Role("System", "Blocks").get(), VFalse, x.put()); },
         "Instance objects can not be modified!"},
        {"connection in an instance", [&] { return i.As<IZugModel>()->CreateSimpleConn(Role("System", "Wires").get(), ipa.get(), Kids(Named(i, "b"))[0].get(), nullptr, nullptr, x.put()); },
         "Instance objects can not be modified!"},
        {"deleting an instance's child", [&] { return ia->DestroyObject(); }, "Instance objects can not be modified!"},
        {"deleting a subtype's inherited child", [&] { return sa->DestroyObject(); }, "Inherited objects can not be modified!"},
        {"moving into an instance", [&] {
             ComPtr<IZugMetaRoles> roles;
             Ok(roles.CreateInstance(L"Zug.ZugMetaRoles"));
             Ok(roles->Append(Role("System", "Ports").get()));
             auto port = Child(sys, "Ports", "loose");
             return i.As<IZugModel>()->MoveFCOs(FCOs({port.get()}).get(), roles.get(), nullptr);
         }, "Instance objects can not be modified!"},
        {"moving an instance's child out", [&] {
             ComPtr<IZugMetaRoles> roles;
             Ok(roles.CreateInstance(L"Zug.ZugMetaRoles"));
             Ok(roles->Append(Role("System", "Ports").get()));
             return sys.As<IZugModel>()->MoveFCOs(FCOs({ipa.get()}).get(), roles.get(), nullptr);
         }, "Instance objects can not be modified!"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), E_ZUG_RULE);
        EXPECT_EQ(LastError(), c.text);
    }
    // A loose port made by the move case stays in sys; nothing else changed.
    auto loose = Named(sys, "loose");
    Ok(loose->DestroyObject());
    EXPECT_EQ(Dump(), before);
    // Values stay the instance's own to set.
    Ok(ia->put_StrAttrByName(L"Label", L"own value"));
    Ok(ia->put_Name(L"renamed"));
}

// A connection keeps its ends reachable: a move or a re-pointed reference that would
// strand it is refused and changes nothing, so every saved project reads back.
TEST_F(ZugTest, EditsThatWouldStrandAConnectionAreRefused) {
    auto top = Root("System", "top");
    auto a = Child(top, "Blocks", "a"), far = Child(top, "Blocks", "far"), other = Child(top, "Blocks", "other");
    auto pa = Child(a, "Ports", "pa");
    auto deep = Child(far, "Inner", "deep");
    auto pdeep = Child(deep, "Ports", "pdeep");
    auto sp = Child(top, "Ports", "sp");
    auto r = Child(top, "Refs", "r");
    Ok(r.As<IZugReference>()->put_Referred(deep.get()));
    ComPtr<IZugFCO> w1, w2;
    Ok(top.As<IZugModel>()->CreateSimpleConn(Role("System", "Wires").get(), sp.get(), pa.get(), nullptr, nullptr, w1.put()));
    Ok(top.As<IZugModel>()->CreateSimpleConn(Role("System", "Wires").get(), sp.get(), pdeep.get(), nullptr,
                                             FCOs({r.get()}).get(), w2.put()));
    auto moveTo = [&](const ComPtr<IZugFCO>& into, const ComPtr<IZugFCO>& what, const char* model, const char* role) {
        ComPtr<IZugMetaRoles> roles;
        Ok(roles.CreateInstance(L"Zug.ZugMetaRoles"));
        Ok(roles->Append(Role(model, role).get()));
        return into.As<IZugModel>()->MoveFCOs(FCOs({what.get()}).get(), roles.get(), nullptr);
    };
    auto top2 = Root("System", "top2");
    std::string before = Dump();
    EXPECT_EQ(moveTo(deep, pa, "Block", "Ports"), E_ZUG_RULE);       // the end out of reach
    EXPECT_NE(LastError().find("neither a child of model"), std::string::npos) << LastError();
    EXPECT_EQ(moveTo(deep, a, "Block", "Inner"), E_ZUG_RULE);        // the end's block out of reach
    EXPECT_EQ(moveTo(other, pdeep, "Block", "Ports"), E_ZUG_RULE);   // the chain no longer leads to it
    EXPECT_EQ(moveTo(top2, r, "System", "Refs"), E_ZUG_RULE);  // the chain's start leaves the model
    EXPECT_EQ(r.As<IZugReference>()->put_Referred(other.get()), E_ZUG_RULE);
    EXPECT_NE(LastError().find("reference chain is broken"), std::string::npos) << LastError();
    EXPECT_EQ(r.As<IZugReference>()->put_Referred(nullptr), E_ZUG_RULE);
    EXPECT_EQ(Dump(), before);
    // Moves that keep every end reachable are made.
    Ok(moveTo(a, Child(top, "Ports", "spare"), "Block", "Ports"));
    Ok(moveTo(other, pa, "Block", "Ports"));  // still a port of a child of top
    std::string after = Dump();
    Ok(project->CommitTransaction());
    Ok(project->Save(Conn((dir / "copy.zug").string()).c_str(), VTrue));
    Ok(project->BeginTransaction(terr.get(), TRANSACTION_GENERAL));
    CommitAndClose();
    Reopen();
    EXPECT_EQ(Dump(), after);
}

// A model cannot come to hold a derivation of itself, and a connection is derived only with
// the model that holds it (alone it would have no ends).
TEST_F(ZugLive, DerivationCannotNestIntoItself) {
    ComPtr<IZugMetaRoles> roles;
    Ok(roles.CreateInstance(L"Zug.ZugMetaRoles"));
    Ok(roles->Append(Role("Block", "Inner").get()));
    ComPtr<IZugFCO> sub;
    Ok(root->DeriveRootObject(a.get(), VFalse, sub.put()));
    EXPECT_EQ(a.As<IZugModel>()->MoveFCOs(FCOs({sub.get()}).get(), roles.get(), nullptr), E_ZUG_RULE);
    Ok(roles.CreateInstance(L"Zug.ZugMetaRoles"));
    Ok(roles->Append(Role("System", "Wires").get()));
    Wire(sys, pa, pb);
    ComPtr<IZugFCO> w = Named(sys, "Wire"), x;
    EXPECT_EQ(root->DeriveRootObject(w.get(), VFalse, x.put()), E_ZUG_RULE);
}

// An abort undoes every change, and a serial once given is never given again: a handle kept
// across the abort does not reach the next new object.
TEST_F(ZugLive, AbortUndoesChangesAndNeverReusesIds) {
    Ok(project->CommitTransaction());
    Ok(project->BeginTransaction(terr.get(), TRANSACTION_GENERAL));
    std::string before = Dump();
    auto c = Child(sys, "Blocks", "c");
    std::string cid = Id(c.get());
    Child(c, "Ports", "pc");
    Ok(pa->DestroyObject());
    Ok(a->put_IntAttrByName(L"Count", 3));
    Wire(sys, Child(sys, "Ports", "x"), pb);
    ComPtr<IZugMetaRoles> roles;
    Ok(roles.CreateInstance(L"Zug.ZugMetaRoles"));
    Ok(roles->Append(Role("Block", "Ports").get()));
    Ok(a.As<IZugModel>()->MoveFCOs(FCOs({pb.get()}).get(), roles.get(), nullptr));
    Ok(project->AbortTransaction());
    Ok(project->BeginTransaction(terr.get(), TRANSACTION_GENERAL));
    EXPECT_EQ(Dump(), before);
    EXPECT_EQ(Status(c.get()), OBJECT_DELETED);
    auto next = Child(sys, "Blocks", "next");
    EXPECT_NE(Id(next.get()), cid);
    EXPECT_EQ(Status(c.get()), OBJECT_DELETED);
    BString n;
    EXPECT_EQ(c->get_Name(&n), E_ZUG_DELETED);
    ComPtr<IZugObject> found;
    EXPECT_EQ(project->GetObjectByID(W(cid).c_str(), found.put()), E_ZUG_NOTFOUND);
}

// A derivation whose archetype holds a derivation of the model it goes into, or of one
// around it, would be passed on into itself without end: the tool refuses it and changes
// nothing.
TEST_F(ZugLive, ADerivationThatWouldHoldACopyOfItsPlaceIsRefused) {
    auto k2 = Root("Block", "k2");
    auto q = Child(k2, "Inner", "q");
    auto k7 = Derive(k2, true, "k7");
    auto y = Root("Block", "y");
    ComPtr<IZugFCO> inY;
    Ok(y.As<IZugModel>()->DeriveChildObject(k2.get(), Role("Block", "Inner").get(), VFalse, inY.put()));
    std::string before = Dump();
    struct Case {
        const char* what;
        ComPtr<IZugFCO> place, archetype;
        bool instance;
    } cases[] = {
        {"an instance of the place, as an instance", k2, k7, true},
        {"an instance of the place, as a subtype", k2, k7, false},
        {"an instance of the place's parent, below the place", q, k7, true},
        {"an archetype whose child derives from the place", k2, y, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IZugFCO> made;
        EXPECT_EQ(c.place.As<IZugModel>()->DeriveChildObject(c.archetype.get(), Role("Block", "Inner").get(),
                                                              c.instance ? VTrue : VFalse, made.put()),
                  E_ZUG_RULE);
        EXPECT_NE(LastError().find("cannot hold a derivation of the model it is derived into"), std::string::npos)
            << LastError();
        EXPECT_FALSE(made);
        EXPECT_EQ(Dump(), before);
    }
    // The same archetypes go anywhere else.
    ComPtr<IZugFCO> made;
    Ok(y.As<IZugModel>()->DeriveChildObject(k7.get(), Role("Block", "Inner").get(), VTrue, made.put()));
}

// A move inside an archetype takes each copy's counterpart along to the counterpart of the
// new place: the copy keeps its identity, what was set on it, its own children and the
// links to it, at every level.
TEST_F(ZugLive, AMoveInsideAnArchetypeTakesTheCopiesAlong) {
    std::map<std::string, std::string> ids;
    for (auto& copy : Copies()) {
        auto ca = Named(copy, "a");
        Ok(ca->put_StrAttrByName(L"Label", W("own of " + Name(copy.get())).c_str()));
        ids[Name(copy.get())] = Id(ca.get());
    }
    // In the subtype s (and so in si and ss): a port of its own under its copy of a, and a
    // group of its own that holds that copy.
    Child(Named(s, "a"), "Ports", "extra");
    auto g = Child(s, "Groups", "g");
    Ok(g.As<IZugSet>()->AddMember(Named(s, "a").get()));
    ComPtr<IZugMetaRoles> roles;
    Ok(roles.CreateInstance(L"Zug.ZugMetaRoles"));
    Ok(roles->Append(Role("Block", "Inner").get()));
    Ok(b.As<IZugModel>()->MoveFCOs(FCOs({a.get()}).get(), roles.get(), nullptr));
    EXPECT_EQ(Names(sys), "b");
    EXPECT_EQ(Names(b), "pb a");
    for (auto& copy : Copies()) {
        std::string name = Name(copy.get());
        SCOPED_TRACE(name);
        auto cb = Named(copy, "b");
        auto ca = Named(cb, "a");
        EXPECT_EQ(Id(ca.get()), ids[name]);
        BString label;
        Ok(ca->get_StrAttrByName(L"Label", &label));
        EXPECT_EQ(label.utf8(), "own of " + name);
        EXPECT_EQ(Names(ca), name == "i" ? "pa" : "pa extra");
        if (name == "i") continue;
        ComPtr<IZugFCOs> members;
        Ok(Named(copy, "g").As<IZugSet>()->get_Members(members.put()));
        ASSERT_EQ(Count(members.get()), 1);
        EXPECT_EQ(Id(List(members.get())[0].get()), ids[name]);
    }
    // Moved back out of the archetype's subtree, the copies have no place left and go.
    auto other = Root("Block", "other");
    Ok(roles.CreateInstance(L"Zug.ZugMetaRoles"));
    Ok(roles->Append(Role("Block", "Inner").get()));
    Ok(other.As<IZugModel>()->MoveFCOs(FCOs({a.get()}).get(), roles.get(), nullptr));
    for (auto& copy : Copies()) EXPECT_EQ(Names(Named(copy, "b")), "pb") << Name(copy.get());
    std::string moved = Dump();
    CommitAndClose();
    Reopen();
    EXPECT_EQ(Dump(), moved);
}

// A file that puts a derivation below a model it derives from would make the next change of
// that model endless: it is refused when it is opened.
TEST_F(ZugTest, AFileWhoseDerivationHoldsACopyOfItsPlaceIsRefused) {
    auto k2 = Root("Block", "k2");
    ComPtr<IZugFCO> k7, z;
    Ok(root->DeriveRootObject(k2.get(), VTrue, k7.put()));
    Ok(root->DeriveRootObject(k7.get(), VTrue, z.put()));
    Ok(z->put_Name(L"z"));
    std::string k2id = Id(k2.get()), rootId = Id(root.get());
    CommitAndClose();
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::string from = "\t" + rootId + "\t-\tz\t", to = "\t" + k2id + "\tInner\tz\t";
    auto pos = text.find(from);
    ASSERT_NE(pos, std::string::npos);
    text.replace(pos, from.size(), to);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    ComPtr<IZugProject> p;
    Ok(p.CreateInstance(L"Zug.ZugProject"));
    EXPECT_EQ(p->Open(Conn(file).c_str(), nullptr), E_ZUG_FILE);
    EXPECT_NE(LastError().find("holds a derivation of the model it lies in"), std::string::npos) << LastError();
}

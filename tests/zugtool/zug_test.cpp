// The in-process modelling tool: transactions, persistence, rules, derivation,
// connections, the meta side, paradigm lookup and failure injection.
#include "tests/zugtool/zug_fixture.h"

#include <unistd.h>

#include "tests/support/file_bytes.h"

using namespace zugtest;
using testfiles::ReadFile;
using testfiles::WriteFile;
using zcom::VFalse;
using zcom::VTrue;

// The version comes from a separate interface queried from the project, not from IZugProject
// itself. The last step expects a second project object to be creatable while the fixture's
// project is open. This test spells the program id as ZUG.ZugProject, and the later tests spell it
// Zug.ZugProject; both are expected to succeed.
TEST_F(ZugTest, ProjectAnswersTheVersionAndKeepsItsOptions) {
    auto version = project.As<IZugVersionInfo>();
    ASSERT_TRUE(version);
    std::int32_t v = 0;
    Ok(version->get_Version(&v));
    EXPECT_EQ(v, 0x2000F);
    Ok(project->put_Preferences(4));
    std::int32_t o = 0;
    Ok(project->get_Preferences(&o));
    EXPECT_EQ(o, 4);
    ComPtr<IZugProject> second;
    EXPECT_EQ(second.CreateInstance(L"ZUG.ZugProject"), zcom::S_OK);
}

// The expected ids show the scheme: the fixture's root folder is object 1, and each new object
// takes the next value of the last group in creation order (System 2, Blocks 3). The root folder's
// second group differs from the two models' second group.
TEST_F(ZugTest, IdsHaveTheirFormAndFindTheirObjects) {
    auto sys = Root("System", "S");
    auto blk = Child(sys, "Blocks");
    EXPECT_EQ(Id(root.get()), "id-006a-00000001");
    EXPECT_EQ(Id(sys.get()), "id-0065-00000002");
    EXPECT_EQ(Id(blk.get()), "id-0065-00000003");
    ComPtr<IZugObject> found;
    Ok(project->GetObjectByID(L"id-0065-00000003", found.put()));
    VBool same = VFalse;
    Ok(found->get_IsEqual(blk.get(), &same));
    EXPECT_EQ(same, VTrue);
    Ok(found->get_IsEqual(sys.get(), &same));
    EXPECT_EQ(same, VFalse);
    // A wrong second group, a counter no object has, short groups, a non-hex digit and the empty
    // string all give E_ZUG_NOTFOUND rather than some separate parse error.
    for (const wchar_t* bad : {L"id-0066-00000003", L"id-0065-00000099", L"id-65-3", L"id-0065-0000000G", L""})
        EXPECT_EQ(project->GetObjectByID(bad, found.put()), E_ZUG_NOTFOUND);
}

// The fixture hands each test an open transaction, so this test commits first to make "before"
// part of the saved state. It then snapshots the dump inside a fresh transaction, to compare
// against after the abort.
TEST_F(ZugTest, AbortRestoresTheStateAndNewObjectsReportDeleted) {
    auto sys = Root("System", "before");
    Ok(project->CommitTransaction());
    Ok(project->BeginTransaction(terr.get(), TRANSACTION_GENERAL));
    std::string dump = Dump();
    Ok(sys->put_Name(L"after"));
    auto blk = Child(sys, "Blocks", "new");
    Ok(blk->put_IntAttrByName(L"Count", 7));
    auto ref = Child(sys, "Refs");
    Ok(ref.As<IZugReference>()->put_Referred(blk.get()));
    // Abort must undo the rename, the attribute write, the reference and both creations at once.
    Ok(project->AbortTransaction());
    // Reading state back needs an open transaction, so one is begun again. This also leaves the
    // test in the state it started in.
    Ok(project->BeginTransaction(terr.get(), TRANSACTION_GENERAL));
    EXPECT_EQ(Name(sys.get()), "before");
    EXPECT_EQ(Status(sys.get()), OBJECT_EXISTS);
    // Handles to objects created inside the aborted transaction stay valid as COM objects, but
    // they report OBJECT_DELETED and refuse reads with E_ZUG_DELETED.
    EXPECT_EQ(Status(blk.get()), OBJECT_DELETED);
    EXPECT_EQ(Status(ref.get()), OBJECT_DELETED);
    BString n;
    EXPECT_EQ(blk->get_Name(&n), E_ZUG_DELETED);
    EXPECT_EQ(Dump(), dump);
}

// The order of calls matters here. While the fixture's transaction is open, a second Begin and
// destroying terr both fail with E_ZUG_TRANSACTION. After the commit, a second commit and any
// write fail with a "no transaction" message. Once terr is destroyed, Begin with it returns
// E_ZUG_STATE instead.
TEST_F(ZugTest, TransactionsAreOneAtATime) {
    EXPECT_EQ(project->BeginTransaction(terr.get(), TRANSACTION_GENERAL), E_ZUG_TRANSACTION);
    EXPECT_NE(LastError().find("already open"), std::string::npos);
    EXPECT_EQ(terr->Destroy(), E_ZUG_TRANSACTION);
    Ok(project->CommitTransaction());
    EXPECT_EQ(project->CommitTransaction(), E_ZUG_TRANSACTION);
    EXPECT_EQ(root->put_Name(L"x"), E_ZUG_TRANSACTION);
    EXPECT_NE(LastError().find("no transaction"), std::string::npos);
    Ok(terr->Destroy());
    EXPECT_EQ(project->BeginTransaction(terr.get(), TRANSACTION_GENERAL), E_ZUG_STATE);
}

// Re-exports the fixture's protected helpers, so the free function Fill can build the shared model
// through this subclass.
class ZugFill : public ZugTest {
public:
    using ZugTest::Child;
    using ZugTest::Dump;
    using ZugTest::FCOs;
    using ZugTest::Role;
    using ZugTest::Root;
    // Returns the fixture's own root handle by reference, so callers act on the same folder the
    // dumps start from.
    ComPtr<IZugFolder>& Rt() { return root; }
    ComPtr<IZugMetaFolder> MRoot() { return MetaRoot(); }
};

// Builds one of everything; returns the dump.
static std::string Fill(ZugFill& t, ComPtr<IZugFCO>* sysOut) {
    // The library folder kind is looked up on the meta root by name, as a legal child folder of
    // the root.
    ComPtr<IZugFolder> lib;
    ComPtr<IZugMetaFolder> libKind;
    Ok(t.MRoot()->get_LegalChildFolderByName(L"Library", libKind.put()));
    Ok(t.Rt()->CreateFolder(libKind.get(), lib.put()));
    // The tab, backslash, newline and non-ASCII character force escaping in the saved file.
    // DamagedFilesAreRefused relies on the tab being written as a backslash followed by t.
    Ok(lib->put_Name(L"Lib \t\\ \n \xE9"));
    auto sys = t.Root("System", "Top");
    Ok(sys->put_StrAttrByName(L"Label", L"top label"));
    auto a = t.Child(sys, "Blocks", "A");
    auto b = t.Child(sys, "Blocks", "B");
    Ok(a->put_StrAttrByName(L"Label", L"a;b\\c"));
    Ok(a->put_IntAttrByName(L"Count", -5));
    Ok(a->put_FloatAttrByName(L"Weight", 0.1));
    Ok(a->put_BoolAttrByName(L"Active", VTrue));
    // The same reg handle is reused. The second get_RegistryNode replaces it with the root
    // folder's node, so registry text lands on both an FCO and a folder.
    ComPtr<IZugRegNode> reg;
    Ok(a->get_RegistryNode(L"note", reg.put()));
    Ok(reg->put_Value(L"registry text"));
    Ok(t.Rt()->get_RegistryNode(L"note", reg.put()));
    Ok(reg->put_Value(L"on the root"));
    ComPtr<IZugParts> parts;
    Ok(a->get_Parts(parts.put()));
    // A Block carries exactly two parts. The dump lists them as "Layout(10,20) Detail(-3,4)", so
    // index 0 is Layout and index 1 is Detail.
    auto ps = ZugTest::List(parts.get());
    EXPECT_EQ(ps.size(), 2u);
    Ok(ps[0]->SetQelAttrs(nullptr, 10, 20));
    Ok(ps[1]->SetQelAttrs(nullptr, -3, 4));
    auto pa = t.Child(a, "Ports", "pa");
    auto pb = t.Child(b, "Ports", "pb");
    auto sp = t.Child(sys, "Ports", "sp");
    // Ports of two sibling blocks: the wire lives in the system.
    ComPtr<IZugFCO> wire;
    Ok(sys.As<IZugModel>()->CreateSimpleConn(t.Role("System", "Wires").get(), pa.get(), pb.get(), nullptr, nullptr,
                                             wire.put()));
    // A port of a block only reached through a reference: the chain is required.
    auto ref = t.Child(sys, "Refs", "r");
    Ok(ref.As<IZugReference>()->put_Referred(b.get()));
    ComPtr<IZugFCO> chained;
    EXPECT_EQ(sys.As<IZugModel>()->CreateSimpleConn(t.Role("System", "Wires").get(), sp.get(), pb.get(), nullptr,
                                                    nullptr, chained.put()),
              zcom::S_OK);  // pb is a port of a child: allowed without chain too
    // In a second system, pb is neither a child nor a port of a child. Without a chain the wire is
    // refused with E_ZUG_RULE. Passing oref, which refers to B, as the chain makes the same ends
    // legal.
    auto other = t.Root("System", "Other");
    auto oref = t.Child(other, "Refs", "toB");
    Ok(oref.As<IZugReference>()->put_Referred(b.get()));
    auto op = t.Child(other, "Ports", "op");
    EXPECT_EQ(other.As<IZugModel>()->CreateSimpleConn(t.Role("System", "Wires").get(), op.get(), pb.get(), nullptr,
                                                      nullptr, chained.put()),
              E_ZUG_RULE);
    Ok(other.As<IZugModel>()->CreateSimpleConn(t.Role("System", "Wires").get(), op.get(), pb.get(), nullptr,
                                               ZugTest::FCOs({oref.get()}).get(), chained.put()));
    // The set holds a block and a port, so membership of both kinds of child is written out and
    // restored.
    auto grp = t.Child(sys, "Groups", "g");
    Ok(grp.As<IZugSet>()->AddMember(a.get()));
    Ok(grp.As<IZugSet>()->AddMember(sp.get()));
    // Derived objects and instances: copies of the archetype's subtree.
    ComPtr<IZugFCO> sub, inst;
    // The third argument picks the kind of derivation. The child copy of A is made with VFalse,
    // and the root copy of the whole system with VTrue, which is the one the later test expects to
    // report IsInstance.
    Ok(sys.As<IZugModel>()->DeriveChildObject(a.get(), t.Role("System", "Blocks").get(), VFalse, sub.put()));
    Ok(t.Rt()->DeriveRootObject(sys.get(), VTrue, inst.put()));
    // Overriding Count on the derived copy gives the dump a value that differs from its
    // archetype's -5.
    Ok(sub->put_IntAttrByName(L"Count", 42));
    if (sysOut) *sysOut = sys;
    return t.Dump();
}

// The spot checks make sure the dump really contains derivation, instance flags, part attributes
// and the exact float text "0.1". Then a byte-for-byte equal dump after close and reopen proves
// the file holds all of them.
TEST_F(ZugFill, CommitCloseReopenRoundTripsEverything) {
    std::string before = Fill(*this, nullptr);
    EXPECT_NE(before.find("from="), std::string::npos);
    EXPECT_NE(before.find("instance primary"), std::string::npos);
    EXPECT_NE(before.find("Layout(10,20) Detail(-3,4)"), std::string::npos);
    EXPECT_NE(before.find("Weight=0.1"), std::string::npos);
    CommitAndClose();
    Reopen();
    EXPECT_EQ(Dump(), before);
}

// Only the instance made by DeriveRootObject derives from sys. The child copy in Fill derives from
// A, so the count is exactly 1. Collections are indexed from 1.
TEST_F(ZugFill, DerivedObjectsInheritValuesAndCopyTheSubtree) {
    ComPtr<IZugFCO> sys;
    Fill(*this, &sys);
    ComPtr<IZugFCOs> derived;
    Ok(sys->get_DerivedObjects(derived.put()));
    ASSERT_EQ(Count(derived.get()), 1);
    ComPtr<IZugFCO> inst;
    Ok(derived->Item(1, inst.put()));
    VBool f;
    Ok(inst->get_IsInstance(&f));
    EXPECT_EQ(f, VTrue);
    ComPtr<IZugFCOs> kids, origKids;
    Ok(inst.As<IZugModel>()->get_ChildFCOs(kids.put()));
    Ok(sys.As<IZugModel>()->get_ChildFCOs(origKids.put()));
    ASSERT_EQ(Count(kids.get()), Count(origKids.get()));
    auto k = List(kids.get());
    ComPtr<IZugFCO> a = List(origKids.get())[0];
    // The copy of A came with the instance of sys, so it is derived but not primary. Its archetype
    // is still the original A.
    Ok(k[0]->get_IsPrimaryDerived(&f));
    EXPECT_EQ(f, VFalse);
    ComPtr<IZugFCO> base;
    Ok(k[0]->get_ArcheType(base.put()));
    VBool same;
    Ok(base->get_IsEqual(a.get(), &same));
    EXPECT_EQ(same, VTrue);
    BString label;
    Ok(k[0]->get_StrAttrByName(L"Label", &label));
    EXPECT_EQ(label.utf8(), "a;b\\c");
    // The copy did not store the value at derivation time. It reads through to A, so a later
    // change on A shows up on the copy.
    Ok(a->put_StrAttrByName(L"Label", L"changed"));
    Ok(k[0]->get_StrAttrByName(L"Label", &label));
    EXPECT_EQ(label.utf8(), "changed");
    // The copied wire joins the copied ports, not the originals.
    bool sawWire = false;
    // Only connection children expose IZugSimpleConnection. Each one found must start at a port
    // that is itself derived.
    for (auto& x : k)
        if (auto c = x.As<IZugSimpleConnection>()) {
            ComPtr<IZugFCO> src;
            Ok(c->get_Src(src.put()));
            ComPtr<IZugFCO> from;
            Ok(src->get_DerivedFrom(from.put()));
            EXPECT_TRUE(from);  // an original port would have none
            sawWire = true;
        }
    EXPECT_TRUE(sawWire);
    // Destroying the archetype takes its derived objects with it.
    Ok(sys->DestroyObject());
    EXPECT_EQ(Status(inst.get()), OBJECT_DELETED);
}

// Children come back in creation order, so k[0] is A and k[1] is B. B is referred to by r in Top
// and by toB in Other, which gives the count of 2.
TEST_F(ZugFill, DestroyingRemovesLinksToTheObject) {
    ComPtr<IZugFCO> sys;
    Fill(*this, &sys);
    ComPtr<IZugFCOs> kids;
    Ok(sys.As<IZugModel>()->get_ChildFCOs(kids.put()));
    auto k = List(kids.get());
    ComPtr<IZugFCO> b = k[1];  // B: referred to, and its port pb is wired
    ComPtr<IZugFCOs> refs, points;
    Ok(b->get_ReferencedBy(refs.put()));
    EXPECT_EQ(Count(refs.get()), 2);
    auto r = List(refs.get())[0];
    Ok(b->DestroyObject());
    ComPtr<IZugFCO> target;
    // A reference whose target was destroyed is left in place, and its Referred reads back as null
    // rather than as an error.
    Ok(r.As<IZugReference>()->get_Referred(target.put()));
    EXPECT_FALSE(target);
    std::string dump = Dump();
    EXPECT_EQ(dump.find("'pb'"), std::string::npos);
    // Destroying B removed its port pb. Both wires in Fill, and the chained one in Other, had pb
    // as an end, so no wire may remain in the dump.
    EXPECT_EQ(dump.find(" Wire "), std::string::npos);  // every wire touched pb
}

TEST_F(ZugTest, ConnectionPointsNameTheirEnds) {
    auto sys = Root("System");
    auto a = Child(sys, "Blocks");
    auto pa = Child(a, "Ports");
    auto sp = Child(sys, "Ports");
    ComPtr<IZugFCO> w;
    // sp is passed as the source and pa as the destination, so pa's only connection point must
    // carry the role "dst".
    Ok(sys.As<IZugModel>()->CreateSimpleConn(Role("System", "Wires").get(), sp.get(), pa.get(), nullptr, nullptr,
                                             w.put()));
    ComPtr<IZugConnPoints> points;
    Ok(pa->get_PartOfConns(points.put()));
    auto p = List(points.get());
    ASSERT_EQ(p.size(), 1u);
    BString role;
    Ok(p[0]->get_ConnRole(&role));
    EXPECT_EQ(role.utf8(), "dst");
    ComPtr<IZugFCO> owner;
    Ok(p[0]->get_Owner(owner.put()));
    EXPECT_EQ(Id(owner.get()), Id(w.get()));
    std::int32_t type;
    Ok(owner->get_ObjType(&type));
    EXPECT_EQ(type, OBJTYPE_CONNECTION);
    // Moving an end elsewhere: the new end must be reachable from the connection's model.
    auto pa2 = Child(a, "Ports");
    // The first argument is the reference chain. With none, the new end must be a child or a port
    // of a child of the connection's model: pa2 in block a qualifies, far in another system does
    // not.
    Ok(w.As<IZugSimpleConnection>()->SetDst(nullptr, pa2.get()));
    auto other = Root("System");
    auto far = Child(other, "Ports");
    EXPECT_EQ(w.As<IZugSimpleConnection>()->SetDst(nullptr, far.get()), E_ZUG_RULE);
    EXPECT_NE(LastError().find("neither a child of model"), std::string::npos);
}

// MoveFCOs pairs each FCO with the role at the same position in the roles list. Moving reparents
// the object without changing its id.
TEST_F(ZugTest, MoveKeepsIdentityAndChecksRoles) {
    auto s1 = Root("System");
    auto s2 = Root("System");
    auto blk = Child(s1, "Blocks", "moving");
    std::string id = Id(blk.get());
    ComPtr<IZugMetaRoles> roles;
    Ok(roles.CreateInstance(L"Zug.ZugMetaRoles"));
    Ok(roles->Append(Role("System", "Blocks").get()));
    Ok(s2.As<IZugModel>()->MoveFCOs(FCOs({blk.get()}).get(), roles.get(), nullptr));
    ComPtr<IZugModel> parent;
    Ok(blk->get_ParentModel(parent.put()));
    VBool same;
    Ok(parent->get_IsEqual(s2.get(), &same));
    EXPECT_EQ(same, VTrue);
    EXPECT_EQ(Id(blk.get()), id);
    ComPtr<IZugMetaRoles> wrong;
    Ok(wrong.CreateInstance(L"Zug.ZugMetaRoles"));
    Ok(wrong->Append(Role("System", "Ports").get()));
    // The role list is checked against the kind of the moving object. Ports holds Port, so a Block
    // is refused with a message naming both kinds.
    EXPECT_EQ(s1.As<IZugModel>()->MoveFCOs(FCOs({blk.get()}).get(), wrong.get(), nullptr), E_ZUG_RULE);
    EXPECT_NE(LastError().find("holds Port, not Block"), std::string::npos);
    // A model cannot move into its own subtree.
    auto inner = Child(blk, "Inner");
    ComPtr<IZugMetaRoles> innerRole;
    Ok(innerRole.CreateInstance(L"Zug.ZugMetaRoles"));
    Ok(innerRole->Append(Role("Block", "Inner").get()));
    // Moving blk into Inner, its own child, would make blk its own ancestor, so the move is
    // refused.
    EXPECT_EQ(inner.As<IZugModel>()->MoveFCOs(FCOs({blk.get()}).get(), innerRole.get(), nullptr), E_ZUG_RULE);
}

TEST_F(ZugTest, RuleViolationsCarryDescriptions) {
    auto sys = Root("System");
    auto blk = Child(sys, "Blocks");
    auto port = Child(sys, "Ports");
    auto ref = Child(sys, "Refs");
    ComPtr<IZugFolder> lib;
    ComPtr<IZugMetaFolder> libKind;
    Ok(MetaRoot()->get_LegalChildFolderByName(L"Library", libKind.put()));
    Ok(root->CreateFolder(libKind.get(), lib.put()));
    ComPtr<IZugFCO> out;
    struct Case {
        const char* what;
        HResult got;
        HResult code;
        const char* text;
    };
    std::vector<Case> cases;
    // Each call is evaluated as an argument before run executes. LastError is read immediately
    // afterwards, so every expected text must come from that one call.
    auto run = [&](const char* what, HResult got, HResult code, const char* text) {
        cases.push_back({what, got, code, text});
        std::string d = LastError();
        EXPECT_EQ(got, code) << what;
        EXPECT_NE(d.find(text), std::string::npos) << what << ": " << d;
    };
    run("system in library", lib->CreateRootObject(Kind("System").get(), out.put()), E_ZUG_RULE,
        "System is not allowed in folder");
    run("role of another model", blk.As<IZugModel>()->CreateChildObject(Role("System", "Refs").get(), out.put()),
        E_ZUG_RULE, "model Block has no such role");
    run("reference to a port", ref.As<IZugReference>()->put_Referred(port.get()), E_ZUG_RULE,
        "BlockRef cannot refer to Port");
    run("unknown attribute", blk->put_IntAttrByName(L"Nope", 1), E_ZUG_NOTFOUND, "has no attribute 'Nope'");
    run("attribute of another type", blk->put_IntAttrByName(L"Label", 1), E_ZUG_TYPE, "of another type");
    // A null out pointer is rejected with E_POINTER before the name lookup, so the message is
    // about the pointer and not the role.
    run("unknown role", Kind("System").As<IZugMetaModel>()->get_RoleByName(L"Nope", nullptr), zcom::E_POINTER,
        "required pointer");
    ComPtr<IZugMetaRole> r;
    run("unknown role name", Kind("System").As<IZugMetaModel>()->get_RoleByName(L"Nope", r.put()), E_ZUG_NOTFOUND,
        "has no role named 'Nope'");
    run("destroy the root", root->DestroyObject(), E_ZUG_RULE, "root folder cannot be destroyed");
    run("save in a transaction", project->Save(L"", VTrue), E_ZUG_TRANSACTION, "while a transaction is open");
    run("close in a transaction", project->Close(VTrue), E_ZUG_TRANSACTION, "while a transaction is open");
    ComPtr<IZugProject> other;
    Ok(other.CreateInstance(L"Zug.ZugProject"));
    run("bad connection string", other->Create(L"FILE=x", L"ZTest"), zcom::E_INVALIDARG, "unsupported connection");
    // file + "2" gives a path distinct from the fixture's open project, so only the paradigm name
    // decides the outcome.
    run("unknown paradigm", other->Create(Conn(file + "2").c_str(), L"Nope"), E_ZUG_PARADIGM, "not registered");
    // Names containing a path part or starting with a dot are refused as invalid, before any
    // lookup could report "not registered".
    run("path as paradigm", other->Create(Conn(file + "2").c_str(), L"../ZTest"), E_ZUG_PARADIGM,
        "invalid paradigm name");
    run("hidden paradigm", other->Create(Conn(file + "2").c_str(), L".ZTest"), E_ZUG_PARADIGM, "invalid paradigm name");
    run("second open", project->Open(Conn(file).c_str(), nullptr), E_ZUG_STATE, "already open");
    ComPtr<IZugFCOs> items;
    ComPtr<IZugFCOs> kids;
    Ok(sys.As<IZugModel>()->get_ChildFCOs(kids.put()));
    // Collections are indexed from 1. Item 0 is out of range, and item 1 is blk, the first child
    // created.
    run("item 0", kids->Item(0, out.put()), zcom::E_INVALIDARG, "out of range");
    Ok(kids->Item(1, out.put()));
    EXPECT_EQ(Id(out.get()), Id(blk.get()));
}

TEST_F(ZugTest, MetaSideAnswersNamesNumbersAndValues) {
    auto system = Kind("System").As<IZugMetaModel>();
    ASSERT_TRUE(system);
    ComPtr<IZugMetaRoles> roles;
    Ok(system->get_Roles(roles.put()));
    // The counts come from the paradigm the fixture registers: System has six roles, and exactly
    // one of them holds Port.
    EXPECT_EQ(Count(roles.get()), 6);
    Ok(system->LegalRoles(Kind("Port").get(), roles.put()));
    ASSERT_EQ(Count(roles.get()), 1);
    ComPtr<IZugMetaRole> r;
    Ok(roles->Item(1, r.put()));
    ComPtr<IZugMetaFCO> kind;
    Ok(r->get_Kind(kind.put()));
    // Meta objects keep one COM identity.
    ComPtr<IUnknown> u1 = kind, u2 = Kind("Port");
    EXPECT_EQ(u1.get(), u2.get());
    std::int32_t ref1, ref2, type;
    Ok(kind->get_MetaRef(&ref1));
    Ok(Kind("Block")->get_MetaRef(&ref2));
    EXPECT_NE(ref1, ref2);
    Ok(Kind("BlockRef")->get_ObjType(&type));
    EXPECT_EQ(type, OBJTYPE_REFERENCE);
    BString v;
    Ok(Kind("BlockRef")->GetStrValue(L"rrName", &v));
    EXPECT_EQ(v.utf8(), "ref");
    Ok(Kind("Wire")->GetStrValue(L"mName", &v));
    EXPECT_EQ(v.utf8(), "");
    // Kinds defined inside a model are found there, not in the root folder.
    ComPtr<IZugMetaFCO> note;
    // A kind defined inside a model is searched only there. The root folder reports E_ZUG_NOTFOUND
    // for it.
    EXPECT_EQ(MetaRoot()->get_DefinedFCOByName(L"Note", VFalse, note.put()), E_ZUG_NOTFOUND);
    Ok(system->get_DefinedFCOByName(L"Note", VFalse, note.put()));
    ComPtr<IZugMetaFolders> folders;
    Ok(MetaRoot()->get_DefinedFolders(folders.put()));
    EXPECT_EQ(Count(folders.get()), 1);
    ComPtr<IZugMetaFCO> none;
    // Unlike get_DefinedFCOByName, a kind that is not a legal root object succeeds with a null
    // result rather than an error code.
    Ok(MetaRoot()->get_LegalRootObjectByName(L"Port", none.put()));
    EXPECT_FALSE(none);
}

// Injections are queued per method name and used one per call, in order. The first call fails with
// E_FAIL and a message, and the second returns S_FALSE. Neither applies the rename, so the name
// stays the fixture's "ZTest" until the third call goes through.
TEST_F(ZugTest, InjectedFailuresHitOnce) {
    FailNextCall("put_Name", zcom::E_FAIL);
    FailNextCall("put_Name", zcom::S_FALSE);
    EXPECT_EQ(root->put_Name(L"a"), zcom::E_FAIL);
    EXPECT_NE(LastError().find("injected failure of put_Name"), std::string::npos);
    EXPECT_EQ(root->put_Name(L"b"), zcom::S_FALSE);
    EXPECT_EQ(Name(root.get()), "ZTest");
    Ok(root->put_Name(L"c"));
    EXPECT_EQ(Name(root.get()), "c");
}

TEST_F(ZugTest, CloseWithAbortLeavesTheFileAsItWas) {
    Root("System", "kept");
    CommitAndClose();
    std::string saved = ReadFile(file);
    // Committing alone does not write the file. Close(VTrue) discards the unsaved "dropped"
    // system, so the bytes must match the snapshot taken after the first close.
    Reopen();
    Root("System", "dropped");
    Ok(project->CommitTransaction());
    Ok(project->Close(VTrue));
    EXPECT_EQ(ReadFile(file), saved);
    // No temporary file of a save is left beside the project.
    const std::string stem = std::filesystem::path(file).filename().string() + ".";
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(file).parent_path()))
        EXPECT_NE(e.path().filename().string().rfind(stem, 0), 0u) << e.path();
    // Save under another name keeps the project's own file.
    Reopen();
    Root("System", "copy only");
    Ok(project->CommitTransaction());
    std::string copy = (dir / "copy.zug").string();
    // Saving under another connection writes the copy. Closing with VTrue afterwards still leaves
    // the original file untouched.
    Ok(project->Save(Conn(copy).c_str(), VTrue));
    Ok(project->Close(VTrue));
    EXPECT_EQ(ReadFile(file), saved);
    EXPECT_NE(ReadFile(copy).find("copy only"), std::string::npos);
}

TEST_F(ZugTest, ParadigmsComeFromTheSearchPath) {
    UnregisterParadigms();
    std::string text = kParadigm;
    auto pos = text.find("paradigm ZTest");
    // "paradigm ZTest" is 14 characters long, so exactly that header is swapped. The name with an
    // underscore, a digit and an inner dot is accepted, unlike the leading dot refused earlier.
    text.replace(pos, 14, "paradigm Disk_1.x");
    WriteFile((dir / "Disk_1.x.zpd").string(), text);
    WriteFile((dir / "Broken.zpd").string(), "paradigm Broken\nfolder R objects Missing\n");
    WriteFile((dir / "Liar.zpd").string(), "paradigm Other\nfolder R\n");
    ::setenv(PARADIGM_PATH_VARIABLE, ("/nonexistent:" + dir.string()).c_str(), 1);
    ComPtr<IZugProject> p;
    Ok(p.CreateInstance(L"Zug.ZugProject"));
    Ok(p->Create(Conn((dir / "disk.zug").string()).c_str(), L"Disk_1.x"));
    Ok(p->Close(VFalse));
    // Open is given no paradigm, so the name stored in the file must be found on the search path
    // again.
    Ok(p->Open(Conn((dir / "disk.zug").string()).c_str(), nullptr));
    Ok(p->Close(VTrue));
    EXPECT_EQ(p->Create(Conn(file).c_str(), L"Broken"), E_ZUG_PARADIGM);
    EXPECT_NE(LastError().find("line 2: unknown kind Missing"), std::string::npos);
    // The file Liar.zpd declares a different paradigm name than its file name, and that mismatch
    // is refused.
    EXPECT_EQ(p->Create(Conn(file).c_str(), L"Liar"), E_ZUG_PARADIGM);
    EXPECT_NE(LastError().find("declares the paradigm Other"), std::string::npos);
    ::unsetenv(PARADIGM_PATH_VARIABLE);
    // After unsetenv the disk paradigm is no longer found, so it was not kept registered after the
    // earlier Create and Open.
    EXPECT_EQ(p->Create(Conn(file).c_str(), L"Disk_1.x"), E_ZUG_PARADIGM);
}

TEST(ZugParadigm, MalformedDescriptionsAreRefusedWithTheLine) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"folder R\n", "no paradigm line"},
        {"paradigm P\n", "no folder"},
        {"paradigm P\nfolder R\natom A\natom A\n", "line 4: the name A is declared twice"},
        {"paradigm P\nfolder R\natom A\nrole A r A\n", "line 4: A is not a model"},
        {"paradigm P\nfolder R\nmodel M\nattribute M x text\n", "unknown attribute type text"},
        {"paradigm P\nfolder R\nfrobnicate\n", "unknown keyword frobnicate"},
        {"paradigm P\nfolder R objects R\n", "R is a folder"},
        {"paradigm ../P\nfolder R\n", "invalid paradigm name"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(RegisterParadigm(c.text), E_ZUG_PARADIGM) << c.text;
        EXPECT_NE(LastError().find(c.message), std::string::npos) << c.text;
    }
}

// Hostile or damaged project files fail Open with a description.
TEST_F(ZugFill, DamagedFilesAreRefused) {
    Fill(*this, nullptr);
    CommitAndClose();
    const std::string good = ReadFile(file);
    // A missing needle is reported as a test failure and leaves the text unchanged, so a later
    // case cannot silently test the good file.
    auto replaceFirst = [&](std::string text, const std::string& from, const std::string& to) {
        auto pos = text.find(from);
        EXPECT_NE(pos, std::string::npos) << from;
        if (pos != std::string::npos) text.replace(pos, from.size(), to);
        return text;
    };
    // Finds the first line after a newline that starts with prefix and returns it with its
    // trailing newline. For a match at pos, the substring runs from pos+1 with length end-pos,
    // through the newline at end.
    auto firstLine = [&](const std::string& prefix) {
        auto pos = good.find("\n" + prefix);
        auto end = good.find('\n', pos + 1);
        return good.substr(pos + 1, end - pos);
    };
    std::string fLine = firstLine("F\t");
    // The wire of the second system reaches its end through a reference.
    std::string chained;
    // For each C record, the last tab field is "-" when the connection has no chain. The last C
    // line whose field is not "-" is kept; Fill made that wire through oref.
    for (std::size_t pos = good.find("\nC\t"); pos != std::string::npos; pos = good.find("\nC\t", pos + 1)) {
        std::string l = good.substr(pos + 1, good.find('\n', pos + 1) - pos);
        if (l.substr(l.rfind('\t')) != "\t-\n") chained = l;
    }
    ASSERT_FALSE(chained.empty());
    // Keeps the F record up to its last tab and replaces the final field with an id that no object
    // has.
    std::string dangling = fLine.substr(0, fLine.rfind('\t') + 1) + "id-0065-00099999\n";
    struct Case {
        std::string name, text, message;
    } cases[] = {
        {"empty", "", "empty file"},
        {"garbage", "\x01\x02\xff\xfe", "not a project file"},
        {"no end", good.substr(0, good.size() - 4), "cut off"},
        {"dangling reference", replaceFirst(good, fLine, dangling), "does not exist"},
        {"unknown kind", replaceFirst(good, "\tBlock\t", "\tBlok\t"), "unknown kind Blok"},
        {"bad escape", replaceFirst(good, "Lib \\t", "Lib \\q"), "bad escape"},
        {"parent later", replaceFirst(good, "O\tid-006a-00000001\tRoot\t-", "O\tid-006a-00000001\tRoot\tid-0065-00000004"),
         "comes later"},
        {"id of another type", replaceFirst(good, "O\tid-0065-00000004", "O\tid-0066-00000004"), "does not fit"},
        {"bad number", replaceFirst(good, "\tLayout\t10\t", "\tLayout\t1x0\t"), "bad number"},
        {"undeclared attribute", replaceFirst(good, "\tCount\t", "\tCounter\t"), "has no attribute Counter"},
        {"unknown paradigm", replaceFirst(good, "ZTest", "Other"), "not registered"},
        {"text after end", good + "O\tx\n", "after the end record"},
        {"connection end out of reach", replaceFirst(good, chained, chained.substr(0, chained.rfind('\t')) + "\t-\n"),
         "neither a child of model"},
        {"chain through a non-reference", replaceFirst(good, chained, chained.substr(0, chained.rfind('\t')) + "\t" +
                                                                      firstLine("O\tid-0065").substr(2, 16) + "\n"),
         "not a reference"},
    };
    // Each damaged text is opened by a fresh project object. The open must fail, and LastError
    // must contain the case's own message.
    for (auto& c : cases) {
        WriteFile(file, c.text);
        ComPtr<IZugProject> p;
        Ok(p.CreateInstance(L"Zug.ZugProject"));
        EXPECT_TRUE(zcom::Failed(p->Open(Conn(file).c_str(), nullptr))) << c.name;
        std::string d = LastError();
        EXPECT_NE(d.find(c.message), std::string::npos) << c.name << ": " << d;
    }
    // The intact file is written back and reopened, so the test ends with the fixture's project
    // open, as the other tests do.
    WriteFile(file, good);
    Reopen();
}

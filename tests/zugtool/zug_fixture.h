// The test paradigm of the tool's own tests, a fixture with an open project in a
// temporary folder, and a dump of a project through the tool's interfaces.
// Used by the tests in tests/zugtool.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/zugtool/zug.h"
#include "tests/zugtool/ztest_paradigm.h"

namespace zugtest {

using namespace zug;
using zcom::ComPtr;

// Alias of the shared test paradigm; SetUp registers it before every test, so each test starts
// with the ZTest kinds available.
inline const char* kParadigm = kZTestParadigm;

inline std::string U8(const BString& s) { return s.utf8(); }
inline std::wstring W(const std::string& s) { return zcom::FromUtf8(s); }

// The thread's error description of the last failed call.
inline std::string LastError() {
    ComPtr<zcom::IErrorInfo> info;
    BString d;
    // If the thread holds no error info, the description stays empty and an empty string is
    // returned.
    if (zcom::GetErrorInfo(0, info.put()) == zcom::S_OK) info->GetDescription(&d);
    return d.utf8();
}

inline void Ok(HResult hr) {
    // Any result other than S_OK throws, including other success codes, with the hex code and the
    // thread's last error text in the message, so the test stops at the first unexpected result.
    if (zcom::Failed(hr) || hr != zcom::S_OK) throw std::runtime_error("call failed: " + zcom::HexCode(hr) + " " + LastError());
}

// Each test gets its own temporary folder, a new project created on the ZTest paradigm, a
// territory and an open transaction, so a test body can edit objects at once.
class ZugTest : public ::testing::Test {
public:
    std::filesystem::path dir;
    std::string file;
    ComPtr<IZugProject> project;
    ComPtr<IZugTerritory> terr;
    ComPtr<IZugMetaProject> meta;
    ComPtr<IZugFolder> root;

    void SetUp() override {
        // The project and collection objects are created through the apartment, so it has to be
        // joined before CreateInstance.
        zcom::CoInitializeEx(nullptr, zcom::COINIT_APARTMENTTHREADED);
        ASSERT_EQ(RegisterParadigm(kParadigm), zcom::S_OK) << LastError();
        // The process id and the test name keep concurrent runs and separate tests from sharing a
        // folder.
        dir = std::filesystem::temp_directory_path() /
              ("zugtool-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run with the same process id and test name.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        file = (dir / "model.zug").string();
        ASSERT_EQ(project.CreateInstance(L"Zug.ZugProject"), zcom::S_OK);
        Ok(project->Create(Conn(file).c_str(), L"ZTest"));
        Begin();
    }
    void TearDown() override {
        // Handles are released before the project, and the paradigms are unregistered only after
        // that; the folder is removed last.
        ClearInjectedFailures();
        root.reset();
        meta.reset();
        terr.reset();
        project.reset();
        UnregisterParadigms();
        std::filesystem::remove_all(dir);
    }
    // For example, the path /tmp/d/model.zug becomes ZUG=/tmp/d/model.zug.
    static std::wstring Conn(const std::string& path) { return L"ZUG=" + W(path); }

    void Begin() {
        // The territory has to exist first because BeginTransaction takes it, and the root meta
        // and root folder are fetched inside the open transaction.
        Ok(project->CreateTerritory(terr.put()));
        Ok(project->BeginTransaction(terr.get(), TRANSACTION_GENERAL));
        Ok(project->get_RootMeta(meta.put()));
        Ok(project->get_RootFolder(root.put()));
    }
    // Commits, destroys the territory and closes without a further save; the other handles stay
    // set until Reopen or Begin replaces them through put().
    void CommitAndClose() {
        Ok(project->CommitTransaction());
        Ok(terr->Destroy());
        Ok(project->Close(zcom::VFalse));
        root.reset();
    }
    void Reopen() {
        project.reset();
        ASSERT_EQ(project.CreateInstance(L"Zug.ZugProject"), zcom::S_OK);
        // Starting from VTrue means the check below passes only if Open actually reports a
        // writable project.
        zcom::VBool ro = zcom::VTrue;
        Ok(project->Open(Conn(file).c_str(), &ro));
        EXPECT_EQ(ro, zcom::VFalse);
        Begin();
    }

    ComPtr<IZugMetaFolder> MetaRoot() {
        ComPtr<IZugMetaFolder> f;
        Ok(meta->get_RootFolder(f.put()));
        return f;
    }
    ComPtr<IZugMetaFCO> Kind(const char* name) {
        ComPtr<IZugMetaFCO> k;
        // The lookup runs on the root meta folder, so the kind must be defined at paradigm level,
        // such as System or Block.
        Ok(MetaRoot()->get_DefinedFCOByName(W(name).c_str(), zcom::VTrue, k.put()));
        return k;
    }
    ComPtr<IZugMetaRole> Role(const char* model, const char* role) {
        ComPtr<IZugMetaModel> mm = Kind(model).As<IZugMetaModel>();
        ComPtr<IZugMetaRole> r;
        Ok(mm->get_RoleByName(W(role).c_str(), r.put()));
        return r;
    }
    ComPtr<IZugFCO> Root(const char* kind, const char* name = nullptr) {
        ComPtr<IZugFCO> f;
        Ok(root->CreateRootObject(Kind(kind).get(), f.put()));
        if (name) Ok(f->put_Name(W(name).c_str()));
        return f;
    }
    // The role is looked up on the parent's own meta, so it must be a role of the parent's kind
    // (Ports works for System and Block, Inner only for Block), and the parent must be a model.
    ComPtr<IZugFCO> Child(const ComPtr<IZugFCO>& parent, const char* role, const char* name = nullptr) {
        ComPtr<IZugModel> m = parent.As<IZugModel>();
        ComPtr<IZugMetaRole> r;
        ComPtr<IZugMetaBase> pm;
        Ok(parent->get_Meta(pm.put()));
        Ok(pm.As<IZugMetaModel>()->get_RoleByName(W(role).c_str(), r.put()));
        ComPtr<IZugFCO> f;
        Ok(m->CreateChildObject(r.get(), f.put()));
        if (name) Ok(f->put_Name(W(name).c_str()));
        return f;
    }
    static std::string Name(IZugObject* o) {
        BString s;
        Ok(o->get_Name(&s));
        return s.utf8();
    }
    static std::string Id(IZugObject* o) {
        BString s;
        Ok(o->get_ID(&s));
        return s.utf8();
    }
    static std::int32_t Status(IZugObject* o) {
        // -1 is left only if get_Status does not write a value, which Ok would already have turned
        // into a throw.
        std::int32_t s = -1;
        Ok(o->get_Status(&s));
        return s;
    }
    template <class C>
    static std::int32_t Count(C* c) {
        std::int32_t n = 0;
        Ok(c->get_Count(&n));
        return n;
    }
    template <class T, std::uint32_t Tag>
    static std::vector<ComPtr<T>> List(IZugCollection<T, Tag>* c) {
        std::vector<ComPtr<T>> out;
        std::int32_t n = Count(c);
        // Collections are indexed from 1 to Count inclusive; an empty collection gives an empty
        // vector.
        for (std::int32_t i = 1; i <= n; ++i) {
            ComPtr<T> x;
            Ok(c->Item(i, x.put()));
            out.push_back(x);
        }
        return out;
    }
    // Builds a new collection holding the given objects in the given order.
    static ComPtr<IZugFCOs> FCOs(std::initializer_list<IZugFCO*> items) {
        ComPtr<IZugFCOs> c;
        Ok(c.CreateInstance(L"Zug.ZugFCOs"));
        for (auto* i : items) Ok(c->Append(i));
        return c;
    }

    // Every object of the project with everything the tool keeps of it, one per line.
    std::string Dump() {
        std::ostringstream out;
        // Depth-first walk with an explicit stack, starting from the root folder.
        std::vector<ComPtr<IZugObject>> stack{ComPtr<IZugObject>(root.As<IZugObject>())};
        // Mirrors the paradigm's attributes: each kind maps to its attribute names and a type
        // letter that chooses the getter; kinds not listed print no attributes. The vector order
        // fixes the printed order.
        static const std::map<std::string, std::vector<std::pair<std::string, char>>> attrs{
            {"Block", {{"Label", 's'}, {"Count", 'i'}, {"Weight", 'r'}, {"Active", 'b'}}},
            {"Port", {{"Label", 's'}}},
            {"System", {{"Label", 's'}}}};
        // Each id is prefixed with a space, so an empty collection adds nothing.
        auto ids = [&](IZugFCOs* c) {
            std::string s;
            for (auto& x : List(c)) s += " " + Id(x.get());
            return s;
        };
        while (!stack.empty()) {
            ComPtr<IZugObject> o = stack.back();
            stack.pop_back();
            ComPtr<IZugMetaBase> m;
            Ok(o->get_Meta(m.put()));
            BString kind;
            Ok(m->get_Name(&kind));
            out << Id(o.get()) << " " << kind.utf8() << " '" << Name(o.get()) << "'";
            ComPtr<IZugRegNode> reg;
            // The "note" registry value is printed for every object, so any registry change shows
            // up in the dump.
            Ok(o->get_RegistryNode(L"note", reg.put()));
            BString rv;
            Ok(reg->get_Value(&rv));
            out << " reg=" << rv.utf8();
            std::vector<ComPtr<IZugObject>> kids;
            if (auto f = o.As<IZugFolder>()) {
                ComPtr<IZugFolders> folders;
                Ok(f->get_ChildFolders(folders.put()));
                for (auto& x : List(folders.get())) kids.push_back(ComPtr<IZugObject>(x.As<IZugObject>()));
                ComPtr<IZugFCOs> fcos;
                Ok(f->get_ChildFCOs(fcos.put()));
                for (auto& x : List(fcos.get())) kids.push_back(ComPtr<IZugObject>(x.As<IZugObject>()));
            }
            if (auto fco = o.As<IZugFCO>()) {
                ComPtr<IZugMetaRole> role;
                Ok(fco->get_MetaRole(role.put()));
                // The role is printed only when the object has one.
                if (role) {
                    BString rn;
                    Ok(role->get_Name(&rn));
                    out << " role=" << rn.utf8();
                }
                if (auto it = attrs.find(kind.utf8()); it != attrs.end())
                    for (auto& [a, t] : it->second) {
                        out << " " << a << "=";
                        if (t == 's') { BString v; Ok(fco->get_StrAttrByName(W(a).c_str(), &v)); out << v.utf8(); }
                        if (t == 'i') { std::int32_t v; Ok(fco->get_IntAttrByName(W(a).c_str(), &v)); out << v; }
                        if (t == 'r') { double v; Ok(fco->get_FloatAttrByName(W(a).c_str(), &v)); out << v; }
                        if (t == 'b') { zcom::VBool v; Ok(fco->get_BoolAttrByName(W(a).c_str(), &v)); out << v; }
                    }
                ComPtr<IZugParts> parts;
                Ok(fco->get_Parts(parts.put()));
                for (auto& p : List(parts.get())) {
                    ComPtr<IZugMetaBase> asp;
                    Ok(p->get_MetaAspect(asp.put()));
                    BString an;
                    Ok(asp->get_Name(&an));
                    std::int32_t x, y;
                    // Reads the part's x and y in its aspect, printed for example as
                    // Layout(10,20).
                    Ok(p->GetQelAttrs(nullptr, &x, &y));
                    out << " " << an.utf8() << "(" << x << "," << y << ")";
                }
                ComPtr<IZugFCO> base;
                Ok(fco->get_DerivedFrom(base.put()));
                if (base) {
                    zcom::VBool inst, prim;
                    Ok(fco->get_IsInstance(&inst));
                    Ok(fco->get_IsPrimaryDerived(&prim));
                    // Example: " from=<base id> instance primary" for a primary instance, or "
                    // from=<base id> subtype" for a non-primary subtype.
                    out << " from=" << Id(base.get()) << (inst ? " instance" : " subtype") << (prim ? " primary" : "");
                }
                if (auto r = fco.As<IZugReference>()) {
                    ComPtr<IZugFCO> t;
                    Ok(r->get_Referred(t.put()));
                    // "-" marks a reference that has no target.
                    out << " refers=" << (t ? Id(t.get()) : "-");
                }
                if (auto s = fco.As<IZugSet>()) {
                    ComPtr<IZugFCOs> ms;
                    Ok(s->get_Members(ms.put()));
                    out << " members=" << ids(ms.get());
                }
                if (auto c = fco.As<IZugSimpleConnection>()) {
                    ComPtr<IZugFCO> s, d;
                    ComPtr<IZugFCOs> sr, dr;
                    Ok(c->get_Src(s.put()));
                    Ok(c->get_Dst(d.put()));
                    Ok(c->get_SrcReferences(sr.put()));
                    Ok(c->get_DstReferences(dr.put()));
                    // Each end is followed by the ids of the references in its chain, so a
                    // connection made through a reference differs from a direct one.
                    out << " src=" << Id(s.get()) << ids(sr.get()) << " dst=" << Id(d.get()) << ids(dr.get());
                }
                if (auto m2 = fco.As<IZugModel>()) {
                    ComPtr<IZugFCOs> fcos;
                    Ok(m2->get_ChildFCOs(fcos.put()));
                    for (auto& x : List(fcos.get())) kids.push_back(ComPtr<IZugObject>(x.As<IZugObject>()));
                }
            }
            out << "\n";
            // Children are pushed in reverse so they are popped in collection order: each object's
            // line is followed by its whole subtree, with child folders before child FCOs. The
            // output therefore depends only on the project's content, which lets a dump be
            // compared after a save and reopen.
            for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
        }
        return out.str();
    }
};

}  // namespace zugtest

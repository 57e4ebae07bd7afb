// Fuzz target: a project file of the in-process modelling tool opened against the tool
// tests' paradigm, then walked through the tool's interfaces (folders, FCOs, references,
// sets, connections, derivation) and closed with abort, so nothing is written back.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "platform/zugtool/zug.h"
#include "tests/zugtool/ztest_paradigm.h"

using namespace zug;
using zcom::ComPtr;

namespace {

// Gathers a collection's items into a vector. A null collection or a failed count gives an empty
// vector, and items whose fetch fails or comes back null are skipped, so callers can loop over the
// result without checks.
template <class T, std::uint32_t Tag>
std::vector<ComPtr<T>> List(IZugCollection<T, Tag>* c) {
    std::vector<ComPtr<T>> out;
    std::int32_t n = 0;
    if (!c || zcom::Failed(c->get_Count(&n))) return out;
    // Items are fetched by index 1 through n inclusive; a count of 3 asks for items 1, 2 and 3,
    // and a count of 0 or less asks for none.
    for (std::int32_t i = 1; i <= n; ++i) {
        ComPtr<T> x;
        if (!zcom::Failed(c->Item(i, x.put())) && x) out.push_back(x);
    }
    return out;
}

// Visits every object once; the tool's tree is finite, but a walk over a damaged one must
// not run forever, so it is bounded by a count far above what a fuzz input can describe.
void Walk(IZugFolder* rootFolder) {
    // Depth-first walk over an explicit stack seeded with the root folder viewed as an object.
    // Only folders (their child folders and FCOs) and models (their child FCOs) push anything.
    std::vector<ComPtr<IZugObject>> stack{ComPtr<IZugObject>(ComPtr<IZugFolder>(rootFolder).As<IZugObject>())};
    for (std::size_t steps = 0; !stack.empty() && steps < 100000; ++steps) {
        ComPtr<IZugObject> o = stack.back();
        stack.pop_back();
        // One string takes the name, the ID and the registry value in turn; every result here is
        // discarded, and only the reading calls matter.
        BString s;
        o->get_Name(&s);
        o->get_ID(&s);
        ComPtr<IZugRegNode> reg;
        if (!zcom::Failed(o->get_RegistryNode(L"note", reg.put())) && reg) reg->get_Value(&s);
        if (auto f = o.As<IZugFolder>()) {
            ComPtr<IZugFolders> folders;
            if (!zcom::Failed(f->get_ChildFolders(folders.put())))
                for (auto& x : List(folders.get())) stack.push_back(ComPtr<IZugObject>(x.As<IZugObject>()));
            ComPtr<IZugFCOs> fcos;
            if (!zcom::Failed(f->get_ChildFCOs(fcos.put())))
                for (auto& x : List(fcos.get())) stack.push_back(ComPtr<IZugObject>(x.As<IZugObject>()));
        }
        // Folders are done once their children are pushed; everything below applies only to FCOs.
        auto fco = o.As<IZugFCO>();
        if (!fco) continue;
        // Each of the four names is asked for as string, integer, float and boolean, so every name
        // is also read as the types it is not stored as.
        for (const wchar_t* a : {L"Label", L"Count", L"Weight", L"Active"}) {
            BString v;
            std::int32_t i;
            double r;
            zcom::VBool b;
            fco->get_StrAttrByName(a, &v);
            fco->get_IntAttrByName(a, &i);
            fco->get_FloatAttrByName(a, &r);
            fco->get_BoolAttrByName(a, &b);
        }
        ComPtr<IZugParts> parts;
        if (!zcom::Failed(fco->get_Parts(parts.put())))
            for (auto& p : List(parts.get())) {
                std::int32_t x, y;
                p->GetQelAttrs(nullptr, &x, &y);
            }
        ComPtr<IZugFCO> base;
        fco->get_DerivedFrom(base.put());
        // References, sets and connections only read what they point at and push nothing, so their
        // targets are visited only if the folder or model tree reaches them.
        if (auto r = fco.As<IZugReference>()) {
            ComPtr<IZugFCO> t;
            r->get_Referred(t.put());
        }
        if (auto st = fco.As<IZugSet>()) {
            ComPtr<IZugFCOs> ms;
            if (!zcom::Failed(st->get_Members(ms.put()))) List(ms.get());
        }
        if (auto c = fco.As<IZugSimpleConnection>()) {
            ComPtr<IZugFCO> a, d;
            ComPtr<IZugFCOs> ar, dr;
            c->get_Src(a.put());
            c->get_Dst(d.put());
            if (!zcom::Failed(c->get_SrcReferences(ar.put()))) List(ar.get());
            if (!zcom::Failed(c->get_DstReferences(dr.put()))) List(dr.get());
        }
        if (auto m = fco.As<IZugModel>()) {
            ComPtr<IZugFCOs> fcos;
            if (!zcom::Failed(m->get_ChildFCOs(fcos.put())))
                for (auto& x : List(fcos.get())) stack.push_back(ComPtr<IZugObject>(x.As<IZugObject>()));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // COM-style setup and paradigm registration happen once per process. A registration failure
    // aborts, since no input could be opened against the paradigm.
    zcom::CoInitializeEx(nullptr, zcom::COINIT_APARTMENTTHREADED);
    if (RegisterParadigm(zugtest::kZTestParadigm) != zcom::S_OK) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::WriteInput("model.zug", data, size);
    ComPtr<IZugProject> project;
    // Failing to create the project object is an environment fault, not a refused input, so it
    // aborts instead of returning.
    if (project.CreateInstance(L"Zug.ZugProject") != zcom::S_OK) std::abort();
    zcom::VBool readOnly = zcom::VTrue;
    // A file the tool refuses to open is an ordinary outcome: the input is dropped with 0.
    if (zcom::Failed(project->Open((L"ZUG=" + zcom::FromUtf8(path)).c_str(), &readOnly))) return 0;
    {
        ComPtr<IZugTerritory> territory;
        ComPtr<IZugFolder> root;
        // The chain stops at its first failure. The root is walked only inside a begun
        // transaction, and only that case aborts the transaction.
        if (!zcom::Failed(project->CreateTerritory(territory.put())) &&
            !zcom::Failed(project->BeginTransaction(territory.get(), TRANSACTION_GENERAL)) &&
            !zcom::Failed(project->get_RootFolder(root.put())) && root) {
            Walk(root.get());
            project->AbortTransaction();
        }
        // The territory is destroyed whenever it was created, even when beginning the transaction
        // or fetching the root failed.
        if (territory) territory->Destroy();
    }
    project->Close(zcom::VTrue);
    return 0;
}

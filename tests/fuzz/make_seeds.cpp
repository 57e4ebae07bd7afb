// Writes the generated seeds of the fuzz corpora from the tests' own models: the shared
// sample model as a MEM and an XML file, a wire-test model as a CDR document, and a
// project of the tool tests' paradigm. Run by hand when a format changes; the output is
// committed under tests/fuzz/corpus.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/zugtool/zug.h"
#include "pym/corba/wire_ids.h"
#include "pym/corba/wrap.h"
#include "pym/dom/dom_data_network.h"
#include "pym/mem/static_data_network.h"
#include "test_paradigm.h"
#include "tests/zugtool/ztest_paradigm.h"
#include "tests/backplane/document_cdr.h"
#include "tests/support/test_paradigm.h"

namespace fs = std::filesystem;
using wire_test::TestParadigm;

namespace {

// Takes dn over: it creates the file with Tp's folder class at the root, fills it with the shared
// sample model only when sample is set, writes it with CloseWithUpdate and deletes the network.
void Save(DataNetwork* dn, const fs::path& file, bool sample) {
    dn->CreateNew(file.string(), "Tp", Tp::Folder::metaClass, 0);
    if (sample) Tp::BuildSampleModel(dn->GetRootObject());
    dn->CloseWithUpdate();
    delete dn;
}

// Builds a wire-test model in an in-memory network and returns it wrapped as a Document; the
// network is then closed without saving. With boxes set to 2, the root's children are made in the
// order box0, derived, instance, l0, box1, l1.
ZARN::Document WireDocument(TestParadigm& p, int boxes) {
    DataNetwork* net = CreateBackendDataNetwork("wire.mem", p.descriptor(), nullptr);
    net->CreateNew("wire.mem", "", p.rootClass(), 2);
    Object root = net->GetRootObject();
    // Every child made here gets its name attribute set. A non-empty arch and the subtype flag are
    // passed on to createChild unchanged.
    auto child = [&](const Object& parent, const std::string& pc, const std::string& c, const std::string& name,
                     const Object& arch = Object(), bool subtype = false) {
        Object o(parent->createChild(p.childRole(pc, c), p.cls(c), arch.impl, subtype, true));
        o->setStringAttr(p.attr("Named", "name"), name, true);
        return o;
    };
    for (int b = 0; b < boxes; ++b) {
        Object box = child(root, "Root", "Box", "box" + std::to_string(b));
        // The label holds a semicolon and a backslash, and tags hold a semicolon and an empty
        // entry, so the seed carries separators and empties through the wire format.
        box->setStringAttr(p.attr("Box", "label"), "label; \\ odd", true);
        Object i1 = child(box, "Box", "Item", "i1");
        // Integer, real, boolean and string-array values all appear on i1: a negative count, a
        // fraction and true.
        i1->setIntegerAttr(p.attr("Item", "count"), -42, true);
        i1->setRealAttr(p.attr("Item", "ratio"), 0.25, true);
        i1->setBooleanAttr(p.attr("Item", "flag"), true, true);
        i1->setStringAttrArr(p.attr("Item", "tags"), {"a;b", ""}, true);
        Object i2 = child(box, "Box", "Item", "i2");
        i1->setAssociation(p.assocRole("peers"), {i2.impl}, ASSOCMODE_PEERS, true);
        // Copies first: an archetype with links from outside its subtree cannot be copied.
        if (b == 0) {
            child(root, "Root", "Box", "derived", box, true);
            child(root, "Root", "Box", "instance", box, false);
        }
        Object l = child(root, "Root", "Link", "l" + std::to_string(b));
        l->setIntegerAttr(p.attr("Link", "weight"), 9, true);
        // Each link goes from the box's i1 to its i2, giving the seed associations that cross from
        // one top-level child into another's subtree.
        l->setAssociation(p.assocRole("to"), {i2.impl}, TARGETFROMCLASS, true);
        l->setAssociation(p.assocRole("from"), {i1.impl}, TARGETFROMCLASS, true);
    }
    ZARN::Document doc;
    // Element 0 is the structured one the unwrap target reads, and element 1 is an unstructured
    // one it skips, so each seed covers both union branches.
    doc.documents.length(2);
    ZARN::StructuredElement se;
    se.paradigm.name = "WireTest";
    se.paradigm.version = "1.0";
    PymCORBA::WrapDataNetwork(root, se.data);
    doc.documents[0].sElem(se);
    ZARN::UnstructuredElement ue;
    ue.name.name = "attachment";
    ue.name.version = "1";
    ue.data.size = 3;
    ue.data.data.length(3);
    // The three payload bytes are 'x', 'y' and 'z', matching the size of 3 set above.
    for (CORBA::ULong i = 0; i < 3; ++i) ue.data.data[i] = static_cast<CORBA::Octet>('x' + i);
    doc.documents[1].usElem(ue);
    net->CloseNoUpdate();
    delete net;
    return doc;
}

// Writes a tool project: a System named Top with two blocks, a port in each, a wire from the first
// port to the second, a reference to the second block, a set holding the first, and a block
// derived from the first. The first block also gets a registry note. Unlike the fuzz target, no
// result here is checked.
void ZugProject(const fs::path& file, const std::string& paradigmText) {
    using namespace zug;
    using zcom::ComPtr;
    zcom::CoInitializeEx(nullptr, zcom::COINIT_APARTMENTTHREADED);
    RegisterParadigm(paradigmText);
    ComPtr<IZugProject> p;
    p.CreateInstance(L"Zug.ZugProject");
    p->Create((L"ZUG=" + zcom::FromUtf8(file.string())).c_str(), L"ZTest");
    ComPtr<IZugTerritory> t;
    p->CreateTerritory(t.put());
    p->BeginTransaction(t.get(), TRANSACTION_GENERAL);
    ComPtr<IZugMetaProject> meta;
    p->get_RootMeta(meta.put());
    ComPtr<IZugMetaFolder> mroot;
    meta->get_RootFolder(mroot.put());
    ComPtr<IZugFolder> root;
    p->get_RootFolder(root.put());
    // kind looks up a defined FCO kind by name in the meta root folder; role asks that kind,
    // viewed as a meta model, for a named role.
    auto kind = [&](const wchar_t* n) {
        ComPtr<IZugMetaFCO> k;
        mroot->get_DefinedFCOByName(n, zcom::VTrue, k.put());
        return k;
    };
    auto role = [&](const wchar_t* model, const wchar_t* r) {
        ComPtr<IZugMetaRole> out;
        kind(model).As<IZugMetaModel>()->get_RoleByName(r, out.put());
        return out;
    };
    ComPtr<IZugFCO> sys;
    root->CreateRootObject(kind(L"System").get(), sys.put());
    sys->put_Name(L"Top");
    sys->put_StrAttrByName(L"Label", L"top \\ label");
    ComPtr<IZugFCO> a, b, pa, pb, ref, grp, wire, derived;
    auto m = sys.As<IZugModel>();
    m->CreateChildObject(role(L"System", L"Blocks").get(), a.put());
    a->put_Name(L"A");
    a->put_IntAttrByName(L"Count", -5);
    a->put_FloatAttrByName(L"Weight", 0.1);
    a->put_BoolAttrByName(L"Active", zcom::VTrue);
    m->CreateChildObject(role(L"System", L"Blocks").get(), b.put());
    a.As<IZugModel>()->CreateChildObject(role(L"Block", L"Ports").get(), pa.put());
    b.As<IZugModel>()->CreateChildObject(role(L"Block", L"Ports").get(), pb.put());
    m->CreateSimpleConn(role(L"System", L"Wires").get(), pa.get(), pb.get(), nullptr, nullptr, wire.put());
    m->CreateChildObject(role(L"System", L"Refs").get(), ref.put());
    ref.As<IZugReference>()->put_Referred(b.get());
    m->CreateChildObject(role(L"System", L"Groups").get(), grp.put());
    grp.As<IZugSet>()->AddMember(a.get());
    // The derived block gives the fuzz walk an FCO whose get_DerivedFrom has a base to return.
    m->DeriveChildObject(a.get(), role(L"System", L"Blocks").get(), zcom::VFalse, derived.put());
    ComPtr<IZugRegNode> reg;
    a->get_RegistryNode(L"note", reg.put());
    reg->put_Value(L"registry text");
    // Committed, unlike the fuzz target's abort, so the written file holds the model.
    p->CommitTransaction();
    t->Destroy();
    p->Close(zcom::VFalse);
}

}  // namespace

// Expects exactly one argument, the corpus folder, and writes one subfolder per fuzz target.
// fuzz_mem gets a sample and an empty-folder MEM file, fuzz_xml the sample XML, fuzz_unwrap a
// two-box and a root-only CDR document, and fuzz_zug one project.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    for (const char* t : {"fuzz_mem", "fuzz_xml", "fuzz_unwrap", "fuzz_zug"}) fs::create_directories(out / t);

    // Tp must be initialised before any network is built on Tp::descriptor.
    Tp::Initialize();
    Save(new StaticDataNetwork(&Tp::descriptor), out / "fuzz_mem" / "sample.mem", true);
    Save(new StaticDataNetwork(&Tp::descriptor), out / "fuzz_mem" / "empty_folder.mem", false);
    // The XML file names its DTD relative to itself; the fuzz target serves it as a resource.
    Save(new DomDataNetwork(&Tp::descriptor, nullptr), out / "fuzz_xml" / "sample.xml", true);

    // Same setup as the unwrap target's initialiser (ORB, paradigm, wire types), so the seeds are
    // encoded with the wire types that target installs.
    wire_test::EnsureLocalOrb();
    TestParadigm p(WIRE_TEST_DIR "/wire_test.paradigm", TestParadigm::Binding::local);
    p.Initialize();
    PymCORBA::InstallWireTypes(&p.wireTypes());
    test_backplane::WriteDocumentFile((out / "fuzz_unwrap" / "rich.cdr").string(), WireDocument(p, 2));
    // With zero boxes only the root remains, giving the smallest structured document.
    test_backplane::WriteDocumentFile((out / "fuzz_unwrap" / "root_only.cdr").string(), WireDocument(p, 0));

    ZugProject(out / "fuzz_zug" / "model.zug", zugtest::kZTestParadigm);
    return 0;
}

// CDR documents as the Backplane hands them over, decoded and each structured element
// unwrapped into an in-memory model, in a child under an address-space ceiling of a small
// multiple of the document (under the sanitizer, its peak resident growth): a large valid
// document is read, a crafted one is read or refused with the layer's own error.
#include <gtest/gtest.h>
#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "document_reader.h"
#include "pym/core/data_network.h"
#include "pym/core/pym_exception.h"
#include "pym/corba/pymcorba_exception.h"
#include "pym/corba/unwrap.h"
#include "pym/corba/wire_ids.h"
#include "pym/corba/wrap.h"
#include "test_paradigm.h"
#include "tests/backplane/document_cdr.h"
#include "tests/limits/child_run.h"
#include "tests/support/temp_dir.h"

using limits_test::RunInChild;
using limits_test::WithinMemory;
using wire_test::TestParadigm;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMB = std::size_t{1} << 20;

// The ORB and the paradigm, made in the child that uses them (threads do not survive a
// fork). One malloc arena: the ceiling counts address space, and each thread's arena
// would reserve 64 MB of it.
TestParadigm& Start() {
    static TestParadigm* p = [] {
        ::mallopt(M_ARENA_MAX, 1);
        wire_test::EnsureLocalOrb();
        auto* t = new TestParadigm(WIRE_TEST_DIR "/wire_test.paradigm", TestParadigm::Binding::local);
        t->Initialize();
        PymCORBA::InstallWireTypes(&t->wireTypes());
        return t;
    }();
    return *p;
}

ZARN::Document OneElement(const ZARN::DataNetwork& data) {
    ZARN::Document doc;
    doc.documents.length(1);
    ZARN::StructuredElement se;
    se.paradigm.name = "WireTest";
    se.paradigm.version = "1.0";
    se.data = data;
    doc.documents[0].sElem(se);
    return doc;
}

void WriteLarge(const fs::path& file, int boxes) {
    TestParadigm& p = Start();
    DataNetwork* net = CreateBackendDataNetwork("wire.mem", p.descriptor(), nullptr);
    net->CreateNew("wire.mem", "", p.rootClass(), 2);
    Object root = net->GetRootObject();
    for (int b = 0; b < boxes; ++b) {
        Object box(root->createChild(p.childRole("Root", "Box"), p.cls("Box"), nullptr, false, true));
        box->setStringAttr(p.attr("Named", "name"), "box " + std::to_string(b), true);
        Object i1(box->createChild(p.childRole("Box", "Item"), p.cls("Item"), nullptr, false, true));
        i1->setIntegerAttr(p.attr("Item", "count"), b, true);
        Object i2(box->createChild(p.childRole("Box", "Item"), p.cls("Item"), nullptr, false, true));
        i1->setAssociation(p.assocRole("peers"), {i2.impl}, ASSOCMODE_PEERS, true);
    }
    ZARN::DataNetwork data;
    PymCORBA::WrapDataNetwork(root, data);
    test_backplane::WriteDocumentFile(file.string(), OneElement(data));
    net->CloseNoUpdate();
    delete net;
}

// "read N" (objects unwrapped) or "refused: <the error>".
std::string ReadDocument(const fs::path& file) {
    TestParadigm& p = Start();
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ZARN::Document doc;
    try {
        test_backplane::EncapsulationStream s(bytes.data(), static_cast<CORBA::ULong>(bytes.size()));
        wire_test::ReadDocument(s, doc, wire_test::AnyTypes::basic);
    } catch (const CORBA::SystemException& e) {
        return std::string("refused: ") + e._name();
    }
    std::size_t objects = 0;
    for (CORBA::ULong i = 0; i < doc.documents.length(); ++i) {
        if (doc.documents[i]._d() != ZARN::structElem) continue;
        const ZARN::DataNetwork& dn = doc.documents[i].sElem().data;
        DataNetwork* net = CreateBackendDataNetwork("wire.mem", p.descriptor(), nullptr);
        std::string error;
        try {
            net->CreateNew("wire.mem", "", p.rootClass(), 2);
            PymCORBA::ClearWireIdTable();
            Object root = net->GetRootObject();
            PymCORBA::SetReceivedId(root.uniqueId(), dn.root.host, dn.root.process, dn.root.thread, dn.root.id);
            PymCORBA::UnwrapDataNetwork(net, p.diagram(), dn.objects, root, dn.root.id);
            objects += dn.objects.length();
        } catch (const pym_exception& e) {
            error = e.message;
        } catch (const pymcorba_exception& e) {
            error = e.what();
        }
        PymCORBA::ClearWireTables();
        net->CloseNoUpdate();
        delete net;
        if (!error.empty()) return "refused: " + error;
    }
    return "read " + std::to_string(objects);
}

}  // namespace

TEST(ReaderCeiling, CdrDocuments) {
    TempDir d;
    // Made in children of their own, so that the test process never starts the ORB.
    auto made = RunInChild(std::size_t{4} << 30, 120, [&] {
        WriteLarge(d / "large.cdr", 20000);
        // Two hundred thousand empty objects: the least bytes per object a document can take.
        ZARN::DataNetwork data;
        data.objects.length(200000);
        test_backplane::WriteDocumentFile((d / "empty_objects.cdr").string(), OneElement(data));
        return std::string("made");
    });
    ASSERT_EQ(made.outcome, "made") << made.describe();

    struct Case {
        const char* what;
        fs::path file;
        const char* expected;
    } cases[] = {
        {"a large valid document", d / "large.cdr", "read "},
        {"two hundred thousand empty objects", d / "empty_objects.cdr", "refused: "},
    };
    for (const Case& c : cases) {
        const std::size_t size = fs::file_size(c.file);
        const std::size_t headroom = 96 * kMB + 16 * size;
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(size) + " bytes, ceiling " +
                     std::to_string(headroom / kMB) + " MB above the test process");
        auto run = RunInChild(headroom, 120, [&] { return ReadDocument(c.file); });
        ASSERT_TRUE(run.exited) << run.describe();
        EXPECT_EQ(run.status, 0) << run.describe();
        EXPECT_TRUE(WithinMemory(run, headroom)) << run.describe();
        EXPECT_EQ(run.outcome.rfind(c.expected, 0), 0u) << run.describe();
        if (std::getenv("LIMITS_VERBOSE")) std::printf("%s: %zu bytes: %s\n", c.what, size, run.describe().c_str());
    }
}

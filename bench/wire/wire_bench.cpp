// Times the conversion of a model to and from its wire form against the cost of the
// bytes themselves: wrap vs. CDR marshal, unwrap vs. CDR unmarshal, for the same
// ZARN::DataNetwork. Prints one row per model size.
//   bench_wire            1k, 10k and 100k objects
//   bench_wire 5000 ...   other sizes
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/report.h"
#include "pym/core/data_network.h"
#include "pym/corba/unwrap.h"
#include "pym/corba/wire_ids.h"
#include "pym/corba/wrap.h"
#include "test_paradigm.h"
#include "tests/backplane/document_cdr.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

wire_test::TestParadigm& P() {
    static auto* p = [] {
        auto* t = new wire_test::TestParadigm(WIRE_TEST_DIR "/wire_test.paradigm",
                                              wire_test::TestParadigm::Binding::local);
        t->Initialize();
        return t;
    }();
    return *p;
}

// Boxes of ten items each; every item carries four values and a link to its neighbour,
// and every tenth box is derived from the first, so archetype records are part of it.
void Build(const Object& root, int objects) {
    wire_test::TestParadigm& p = P();
    Object arch;
    int made = 0;
    for (int b = 0; made < objects; ++b) {
        Object box(root->createChild(p.childRole("Root", "Box"), p.cls("Box"),
                                     (b % 10 == 9 && !arch.isNull()) ? arch.impl : nullptr, true, true));
        box->setStringAttr(p.attr("Named", "name"), "box" + std::to_string(b), true);
        ++made;
        if (b % 10 == 9 && !arch.isNull()) {
            made += 10;
            continue;
        }
        Object previous;
        for (int i = 0; i < 10 && made < objects; ++i, ++made) {
            Object it(box->createChild(p.childRole("Box", "Item"), p.cls("Item"), nullptr, false, true));
            it->setStringAttr(p.attr("Named", "name"), "item" + std::to_string(i), true);
            it->setIntegerAttr(p.attr("Item", "count"), i, true);
            it->setRealAttr(p.attr("Item", "ratio"), i * 0.5, true);
            it->setBooleanAttr(p.attr("Item", "flag"), i % 2 == 0, true);
            if (!previous.isNull()) {
                std::vector<ObjectImpl*> peers{previous.impl};
                it->setAssociation(p.assocRole("peers"), peers, 0, true);
            }
            previous = it;
        }
        if (arch.isNull()) arch = box;
    }
}

struct Row {
    int objects;
    CORBA::ULong records;
    double wrap, marshal, unwrap, unmarshal;
    double wrapPeak, unwrapPeak;
};

Row Measure(int objects) {
    Row r{};
    r.objects = objects;
    DataNetwork* a = CreateBackendDataNetwork("a.mem", P().descriptor(), nullptr);
    a->CreateNew("a.mem", "", P().rootClass(), 2);
    Build(a->GetRootObject(), objects);

    ZARN::Document doc;
    doc.documents.length(1);
    doc.documents[0].sElem(ZARN::StructuredElement());
    ZARN::DataNetwork& dn = doc.documents[0].sElem().data;
    bench::ResetPeak();
    auto t0 = Clock::now();
    PymCORBA::WrapDataNetwork(a->GetRootObject(), dn);
    auto t1 = Clock::now();
    r.wrapPeak = bench::PeakMB();
    std::vector<unsigned char> bytes = test_backplane::EncodeDocument(doc);
    auto t2 = Clock::now();
    std::unique_ptr<ZARN::Document> back(test_backplane::DecodeDocument(bytes));
    auto t3 = Clock::now();
    r.records = dn.objects.length();

    PymCORBA::ClearWireIdTable();
    DataNetwork* b = CreateBackendDataNetwork("b.mem", P().descriptor(), nullptr);
    b->CreateNew("b.mem", "", P().rootClass(), 2);
    Object root = b->GetRootObject();
    const ZARN::DataNetwork& received = back->documents[0].sElem().data;
    bench::ResetPeak();
    auto t4 = Clock::now();
    PymCORBA::UnwrapAttributes(root, received.objects[0]);
    PymCORBA::UnwrapDataNetwork(b, P().diagram(), received.objects, root, received.root.id);
    auto t5 = Clock::now();
    r.unwrapPeak = bench::PeakMB();

    r.wrap = Ms(t0, t1);
    r.marshal = Ms(t1, t2);
    r.unmarshal = Ms(t2, t3);
    r.unwrap = Ms(t4, t5);
    PymCORBA::ClearWireTables();
    a->CloseNoUpdate();
    b->CloseNoUpdate();
    delete a;
    delete b;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    wire_test::EnsureLocalOrb();
    PymCORBA::InstallWireTypes(&P().wireTypes());
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1000, 10000, 100000};
    std::printf("%-10s %9s %10s %12s %7s %10s %14s %7s\n", "objects", "records", "wrap ms", "marshal ms",
                "ratio", "unwrap ms", "unmarshal ms", "ratio");
    for (int n : sizes) {
        Row r = Measure(n);
        std::printf("%-10d %9u %10.1f %12.1f %7.1f %10.1f %14.1f %7.1f\n", r.objects, r.records, r.wrap, r.marshal,
                    r.marshal > 0 ? r.wrap / r.marshal : 0.0, r.unwrap, r.unmarshal,
                    r.unmarshal > 0 ? r.unwrap / r.unmarshal : 0.0);
        bench::Row("wrap", n, r.wrap / 1e3, r.marshal / 1e3, r.wrapPeak);
        bench::Row("unwrap", n, r.unwrap / 1e3, r.unmarshal / 1e3, r.unwrapPeak);
        std::fflush(stdout);
    }
    return 0;
}

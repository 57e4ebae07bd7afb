// Times the conversion of a model to and from its wire form against the cost of the
// bytes themselves: wrap vs. the ORB's CDR marshal, unwrap vs. its CDR unmarshal, for the
// same ZARN::DataNetwork, each pair warm and in rotated rounds (see Measure). Prints one row
// per model size, and the rounds.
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
    bench::PairTimes wrapPair, unwrapPair;
};

// Each conversion beside the ORB's own marshalling of the same records, as rotated rounds in
// this process (bench::Paired) with freed memory kept (bench::KeepFreedMemory), so both sides
// run warm on pages an earlier pass touched:
//   wrap    the model into a new ZARN::Document (its wire ids cleared first, as for a new
//           document), beside one marshal of that document into a stream whose buffer the
//           first pass touched (no counting pass before it, no copy after)
//   unwrap  the decoded document into a new model (its tables cleared after), beside one
//           unmarshal of the document's bytes into a new ZARN::Document
// Only the conversion or the marshal is timed; making the new network or document, and
// tearing it down, is not. Five wraps and four unwraps in all: bench/count_instructions.sh
// counts per conversion on these numbers.
Row Measure(int objects) {
    Row r{};
    r.objects = objects;
    DataNetwork* a = CreateBackendDataNetwork("a.mem", P().descriptor(), nullptr);
    a->CreateNew("a.mem", "", P().rootClass(), 2);
    Build(a->GetRootObject(), objects);

    auto newDocument = [] {
        auto doc = std::make_unique<ZARN::Document>();
        doc->documents.length(1);
        doc->documents[0].sElem(ZARN::StructuredElement());
        return doc;
    };
    std::unique_ptr<ZARN::Document> doc = newDocument();
    PymCORBA::WrapDataNetwork(a->GetRootObject(), doc->documents[0].sElem().data);
    r.records = doc->documents[0].sElem().data.objects.length();
    const std::vector<unsigned char> bytes = test_backplane::EncodeDocument(*doc);

    test_backplane::EncapsulationStream out(static_cast<CORBA::ULong>(bytes.size() + 64));
    r.wrapPair = bench::Paired(
        3,
        [&] {
            std::unique_ptr<ZARN::Document> d = newDocument();
            PymCORBA::ClearWireIdTable();
            bench::ResetPeak();
            auto t0 = Clock::now();
            PymCORBA::WrapDataNetwork(a->GetRootObject(), d->documents[0].sElem().data);
            auto t1 = Clock::now();
            r.wrapPeak = bench::PeakMB();
            return Ms(t0, t1) / 1e3;
        },
        [&] {
            out.rewindPtrs();
            out.marshalOctet(bytes[0]);  // the byte order, as the stream began
            auto t0 = Clock::now();
            *doc >>= out;
            auto t1 = Clock::now();
            return Ms(t0, t1) / 1e3;
        });
    if (out.bufSize() != bytes.size()) std::fprintf(stderr, "marshal: %lu bytes, not %zu\n",
                                                    static_cast<unsigned long>(out.bufSize()), bytes.size());

    std::unique_ptr<ZARN::Document> back(test_backplane::DecodeDocument(bytes));
    const ZARN::DataNetwork& received = back->documents[0].sElem().data;
    r.unwrapPair = bench::Paired(
        3,
        [&] {
            DataNetwork* b = CreateBackendDataNetwork("b.mem", P().descriptor(), nullptr);
            b->CreateNew("b.mem", "", P().rootClass(), 2);
            double took = 0;
            {
                Object root = b->GetRootObject();
                PymCORBA::ClearWireIdTable();
                bench::ResetPeak();
                auto t0 = Clock::now();
                PymCORBA::UnwrapAttributes(root, received.objects[0]);
                PymCORBA::UnwrapDataNetwork(b, P().diagram(), received.objects, root, received.root.id);
                auto t1 = Clock::now();
                r.unwrapPeak = bench::PeakMB();
                took = Ms(t0, t1) / 1e3;
            }
            PymCORBA::ClearWireTables();
            b->CloseNoUpdate();
            delete b;
            return took;
        },
        [&] {
            auto t0 = Clock::now();
            std::unique_ptr<ZARN::Document> d(test_backplane::DecodeDocument(bytes));
            auto t1 = Clock::now();
            return Ms(t0, t1) / 1e3;
        });
    r.wrap = r.wrapPair.row;
    r.marshal = r.wrapPair.floor;
    r.unwrap = r.unwrapPair.row;
    r.unmarshal = r.unwrapPair.floor;
    back.reset();
    doc.reset();
    PymCORBA::ClearWireTables();
    a->CloseNoUpdate();
    delete a;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    wire_test::EnsureLocalOrb();
    PymCORBA::InstallWireTypes(&P().wireTypes());
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1000, 10000, 100000};
    bench::KeepFreedMemory();
    std::printf("%-10s %9s %10s %12s %7s %10s %14s %7s\n", "objects", "records", "wrap ms", "marshal ms",
                "ratio", "unwrap ms", "unmarshal ms", "ratio");
    for (int n : sizes) {
        Row r = Measure(n);
        std::printf("%-10d %9u %10.1f %12.1f %7.1f %10.1f %14.1f %7.1f\n", r.objects, r.records, r.wrap * 1e3,
                    r.marshal * 1e3, r.marshal > 0 ? r.wrap / r.marshal : 0.0, r.unwrap * 1e3, r.unmarshal * 1e3,
                    r.unmarshal > 0 ? r.unwrap / r.unmarshal : 0.0);
        bench::PrintRounds("wrap vs one marshal", n, r.wrapPair);
        bench::PrintRounds("unwrap vs one unmarshal", n, r.unwrapPair);
        bench::Row("wrap", n, r.wrap, r.marshal, r.wrapPeak);
        bench::Row("unwrap", n, r.unwrap, r.unmarshal, r.unwrapPeak);
        std::fflush(stdout);
    }
    return 0;
}

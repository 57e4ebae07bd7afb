// Times the conversion of a model to and from its wire form against the cost of the
// bytes themselves: wrap vs. the ORB's CDR marshal, unwrap vs. its CDR unmarshal, for the
// same ZARN::DataNetwork, each pair warm and in rotated rounds (see Measure). Prints one row
// per model size, and the rounds.
//   bench_wire            1k, 10k and 100k objects
//   bench_wire 5000 ...   other sizes
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/report.h"
#include "bench/common/table.h"
#include "bench/common/wire_paradigm.h"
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

// Boxes of ten items each; every item carries four values and a link to its neighbour,
// and every tenth box is derived from the first, so archetype records are part of it.
void Build(const Object& root, int objects) {
    wire_test::TestParadigm& p = bench::WireParadigm();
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
    DataNetwork* a = CreateBackendDataNetwork("a.mem", bench::WireParadigm().descriptor(), nullptr);
    a->CreateNew("a.mem", "", bench::WireParadigm().rootClass(), 2);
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
            DataNetwork* b = CreateBackendDataNetwork("b.mem", bench::WireParadigm().descriptor(), nullptr);
            b->CreateNew("b.mem", "", bench::WireParadigm().rootClass(), 2);
            double took = 0;
            {
                Object root = b->GetRootObject();
                PymCORBA::ClearWireIdTable();
                bench::ResetPeak();
                auto t0 = Clock::now();
                PymCORBA::UnwrapAttributes(root, received.objects[0]);
                PymCORBA::UnwrapDataNetwork(b, bench::WireParadigm().diagram(), received.objects, root,
                                            received.root.id);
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
    bench::StartWire();
    const std::vector<int> sizes = bench::Sizes(argc, argv, {1000, 10000, 100000});
    bench::KeepFreedMemory();
    bench::Table table({{"objects", 10}, {"records", 9}, {"wrap ms", 10}, {"marshal ms", 12}, {"ratio", 7},
                        {"unwrap ms", 10}, {"unmarshal ms", 14}, {"ratio", 7}});
    for (int n : sizes) {
        Row r = Measure(n);
        table.row(r.objects, r.records, r.wrap * 1e3, r.marshal * 1e3, r.marshal > 0 ? r.wrap / r.marshal : 0.0,
                  r.unwrap * 1e3, r.unmarshal * 1e3, r.unmarshal > 0 ? r.unwrap / r.unmarshal : 0.0);
        bench::PrintRounds("wrap vs one marshal", n, r.wrapPair);
        bench::PrintRounds("unwrap vs one unmarshal", n, r.unwrapPair);
        bench::Row("wrap", n, r.wrap, r.marshal, r.wrapPeak);
        bench::Row("unwrap", n, r.unwrap, r.unmarshal, r.unwrapPeak);
        std::fflush(stdout);
    }
    return 0;
}

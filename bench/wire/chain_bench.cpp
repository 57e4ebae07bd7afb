// Times the unwrapping of a chain of derived boxes sent with every archetype after the
// box derived from it: box k derives from box k+1 in record order, so each box waits for
// the one behind it. Prints one row per chain length.
//   bench_unwrap_chain            8k, 16k and 32k boxes
//   bench_unwrap_chain 1000 ...   other lengths
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/common/report.h"
#include "bench/common/table.h"
#include "bench/common/wire_paradigm.h"
#include "pym/core/data_network.h"
#include "pym/corba/unwrap.h"
#include "pym/corba/wire_ids.h"
#include "pym/corba/wrap.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Row {
    CORBA::ULong records;
    double ms, peak;
    std::int32_t passes;
    bool complete;
};

Row Measure(int boxes) {
    wire_test::TestParadigm& p = bench::WireParadigm();
    DataNetwork* a = CreateBackendDataNetwork("a.mem", p.descriptor(), nullptr);
    a->CreateNew("a.mem", "", p.rootClass(), 2);
    Object root = a->GetRootObject();
    Object previous;
    for (int b = 0; b < boxes; ++b) {
        Object box(root->createChild(p.childRole("Root", "Box"), p.cls("Box"),
                                     previous.isNull() ? nullptr : previous.impl, true, true));
        previous = box;
    }
    previous = Object();
    ZARN::DataNetwork dn;
    PymCORBA::WrapDataNetwork(root, dn);
    // Root first, then the boxes newest first: every archetype follows what derives from it.
    std::vector<ZARN::Obj> rest;
    for (CORBA::ULong i = 1; i < dn.objects.length(); ++i) rest.push_back(dn.objects[i]);
    std::reverse(rest.begin(), rest.end());
    for (CORBA::ULong i = 1; i < dn.objects.length(); ++i) dn.objects[i] = rest[i - 1];
    rest.clear();
    rest.shrink_to_fit();
    PymCORBA::ClearWireTables();

    DataNetwork* b = CreateBackendDataNetwork("b.mem", p.descriptor(), nullptr);
    b->CreateNew("b.mem", "", p.rootClass(), 2);
    Object target = b->GetRootObject();
    Row r{};
    r.records = dn.objects.length();
    bench::ResetPeak();
    auto t0 = Clock::now();
    PymCORBA::UnwrapAttributes(target, dn.objects[0]);
    PymCORBA::UnwrapDataNetwork(b, p.diagram(), dn.objects, target, dn.root.id);
    auto t1 = Clock::now();
    r.peak = bench::PeakMB();
    r.ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    r.passes = PymCORBA::UnwrapPassCount();
    r.complete = target->getChildren(Object(), Object()).size() == static_cast<std::size_t>(boxes);
    PymCORBA::ClearWireTables();
    a->CloseNoUpdate();
    b->CloseNoUpdate();
    delete a;
    delete b;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    bench::StartWire();
    const std::vector<int> sizes = bench::Sizes(argc, argv, {8000, 16000, 32000});
    bench::Table table({{"boxes", 8}, {"records", 9}, {"passes", 8}, {"unwrap ms", 11}, {"peak MB", 9}, {"complete", 0}});
    for (int n : sizes) {
        Row r = Measure(n);
        table.row(n, r.records, r.passes, r.ms, r.peak, r.complete ? "yes" : "NO");
        bench::Row("unwrap_chain", n, r.ms / 1e3, 0, r.peak);
        std::fflush(stdout);
    }
    return 0;
}

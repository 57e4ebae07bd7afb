// Times glyn2vantor's handling of one document against the test Backplane, split into
// fetch (the document into the in-memory GLYN model, attachments to files), translation
// (the design space) and publish (wrapping both models, the sink call), without the
// translator's one-second ORB runs. The baseline column replays on the result the two
// steps the translation does differently from the literal algorithm (each property added
// to its domain's whole link set, each member found by scanning the domain's members).
// The peer row is the floor of the wire: the CDR marshal and unmarshal of the fetched and
// of the published document, the bytes every translation of them must at least move.
//   bench_translate              100, 1k and 10k models
//   bench_translate 5000 ...     other sizes (--no-baseline leaves the baseline out; it is
//                                replayed up to 1k models only)
//   bench_translate --dir D ...  the Backplane's and the translator's folders made in D
//                                (default: the current folder)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/report.h"
#include "paradigms/glyn.h"
#include "paradigms/vantor.h"
#include "pym/corba/translator.h"
#include "pym/mem/static_data_network.h"
#include "tests/backplane/document_cdr.h"
#include "tests/backplane/test_backplane.h"
#include "tests/translator/sample_document.h"
#include "translator/design_space.h"
#include "translator/glyn2vantor_translator.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

constexpr int kGroups = 10;      // definition files, shared by the models
constexpr int kParameters = 5;   // per definition file; names shared by every group

std::vector<sample::Attachment> Attachments() {
    std::vector<sample::Attachment> out;
    for (int g = 0; g < kGroups; ++g) {
        std::string text;
        for (int p = 1; p <= kParameters; ++p)
            text += "Definition.Parameter(" + std::to_string(p) + ").Name = 'p" + std::to_string(p) + "';\n" +
                    "Definition.Parameter(" + std::to_string(p) + ").DefaultValue = " + std::to_string(g * p) +
                    ";\n";
        out.push_back({"group" + std::to_string(g) + ".m", text});
    }
    return out;
}

// N models in one folder, one constraint each, every model naming a group's file.
ZARN::Document* MakeDocument(int models) {
    StaticDataNetwork net(&GLYN::descriptor);
    net.CreateNew("___bench.mem", "", GLYN::RootFolder::metaClass, 2);
    ZARN::Document* doc;
    {
        GLYN::RootFolder root = GLYN::RootFolder::Cast(net.GetRootObject());
        GLYN::SignalFlow flow = GLYN::SignalFlow::Create(root);
        for (int i = 0; i < models; ++i) {
            GLYN::Primitive m = GLYN::Primitive::Create(flow);
            m.name() = "M" + std::to_string(i);
            m.DefFile() = "group" + std::to_string(i % kGroups) + ".m";
            GLYN::Constraint c = GLYN::Constraint::Create(m);
            c.name() = "c";
            c.Expression() = "p1 < 10";
        }
        doc = sample::MakeDocument(root, Attachments());
    }
    net.CloseNoUpdate();
    return doc;
}

struct Times {
    double fetch = 0, translate = 0, publish = 0, baseline = 0;
};

// The program's translator with its translate split into timed steps.
class TimedTranslator : public Glyn2VantorTranslator {
public:
    using Glyn2VantorTranslator::Glyn2VantorTranslator;
    Times times;
    Clock::time_point started;
    bool baseline = true;

    void translate(const std::string& name, const std::string& version, const std::string&,
                   std::int32_t) override {
        Clock::time_point fetched = Clock::now();
        times.fetch = Ms(started, fetched);
        CORBADataNetwork* source = SourceNetwork();
        {
            GLYN::RootFolder root = GLYN::RootFolder::Cast(source->GetRootObject());
            root.prjName() = name;
            VANTOR::VantorSystem system = VANTOR::VantorSystem::Cast(TargetNetwork()->GetRootObject());
            system.SystemName() = name;
            buildDesignSpace(system, root, [source](const std::string& n) { return source->getAdditionalFile(n); });
            Clock::time_point built = Clock::now();
            times.translate = Ms(fetched, built);
            endTranslation({TargetNetwork(), source}, name, version, kTranslationRemarks);
            times.publish = Ms(built, Clock::now());

            // Baseline: the literal per-property steps, replayed (they change nothing).
            if (!baseline) return;
            Clock::time_point b0 = Clock::now();
            for (const VANTOR::VantorBase& top : system.VantorBase().get()) {
                if (top->type().uniqueId() != VANTOR::Space::metaClass.uniqueId()) continue;
                for (const VANTOR::Element& e : VANTOR::Space::Cast(top).Element().get())
                    for (const VANTOR::Property& p : e.property().get()) {
                        VANTOR::Domain d = p.domain();
                        d.Property() += p;
                        VANTOR::NaturalDomain nd = VANTOR::NaturalDomain::Cast(d);
                        for (const VANTOR::NaturalMember& m : nd.members().get())
                            if (m.value().get() == 0) break;
                    }
            }
            times.baseline = Ms(b0, Clock::now());
        }
    }
};

// Seconds to marshal a document into CDR and unmarshal it again, the second of two: the
// first pays for the fresh pages, which would make the floor depend on what the heap held.
double CdrRoundTrip(const ZARN::Document& doc) {
    double seconds = 0;
    for (int pass = 0; pass < 2; ++pass) {
        Clock::time_point t = Clock::now();
        std::vector<unsigned char> bytes = test_backplane::EncodeDocument(doc);
        std::unique_ptr<ZARN::Document> back(test_backplane::DecodeDocument(bytes));
        seconds = std::chrono::duration<double>(Clock::now() - t).count();
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    bool baseline = true;
    std::filesystem::path dir = std::filesystem::current_path();
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--no-baseline") baseline = false;
        else if (std::string(argv[i]) == "--dir" && i + 1 < argc) dir = std::filesystem::absolute(argv[++i]);
        else sizes.push_back(std::atoi(argv[i]));
    }
    // The Backplane's folder and the translator's are made under TMPDIR: here, in the folder
    // the caller gave, so that runs side by side never share one.
    setenv("TMPDIR", dir.c_str(), 1);
    if (sizes.empty()) sizes = {100, 1000, 10000};

    TestBackplane::Options o;
    o.paradigmFiles = {ZARN_PARADIGM_DIR "/glyn.paradigm", ZARN_PARADIGM_DIR "/vantor.paradigm"};
    TestBackplane bp(o);
    setenv("ZARN_CONFIG_FILE_PATH", bp.folder().c_str(), 1);
    TempFolder work;
    std::filesystem::current_path(work.path());

    static char a0[] = "bench_translate", a1[] = "0", a2[] = "Feed", a3[] = "Sink";
    static char* args[] = {a0, a1, a2, a3, nullptr};
    TimedTranslator translator(4, args, nullptr);

    std::printf("%8s %10s %12s %12s %12s %12s   %s\n", "models", "objects", "fetch ms", "translate ms",
                "publish ms", "total ms", "baseline ms (literal set round trips and scans, replayed)");
    int id = 0;
    for (int n : sizes) {
        std::unique_ptr<ZARN::Document> doc(MakeDocument(n));
        const unsigned objects = doc->documents[0].sElem().data.objects.length();
        bp.putDocument(++id, *doc);
        double wire = CdrRoundTrip(*doc);
        doc.reset();
        // The literal steps cost the square of the models: replayed up to 1k models only.
        translator.baseline = baseline && n <= 1000;
        translator.times = Times{};
        bench::ResetPeak();
        translator.started = Clock::now();
        translator.processNotification("Bench" + std::to_string(n), "1.0", "", id, 0);
        const Times& t = translator.times;
        std::printf("%8d %10u %12.1f %12.1f %12.1f %12.1f   ", n, objects, t.fetch, t.translate, t.publish,
                    t.fetch + t.translate + t.publish);
        if (translator.baseline) std::printf("%12.1f\n", t.baseline);
        else std::printf("%12s\n", "-");
        bench::Row("translation (fetch+translate+publish)", n, (t.fetch + t.translate + t.publish) / 1e3, 0,
                   bench::PeakMB());
        if (bp.waitForPublished(id, 10000)) {
            std::unique_ptr<ZARN::Document> published(bp.published(id));
            wire += CdrRoundTrip(*published);
            bench::Row("CDR marshal+unmarshal of its records", n, wire, 0, 0);
        }
        std::fflush(stdout);
    }
    return 0;
}

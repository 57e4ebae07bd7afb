// Times glyn2vantor's handling of one document against the test Backplane, split into
// fetch (the document into the in-memory GLYN model, attachments to files), translation
// (the design space) and publish (wrapping both models, the sink call), without the
// translator's one-second ORB runs. The translator speaks GIOP 1.2 to the Backplane (its
// address written "1.2@host:port", as a user would write it).
//   warm   translations of the document after a first one in this process, in rounds paired
//          with the transport floor (below), the order turned every round
//   cold   the first translation of a fresh process; its peak memory is a row of its own,
//          beside the size of the document translated
// The baseline column replays on the result the two steps the translation does differently
// from the literal algorithm (each property added to its domain's whole link set, each
// member found by scanning the domain's members). The peer of the warm translation is the
// transport floor: the two calls a translation makes (fetching the document, publishing the
// result), with the same documents over the same ORB and GIOP version, made on a bare server
// of our IDL whose sink does nothing (bench_transport_floor_server). Its own baseline is the
// CDR marshal and unmarshal of the two documents, the bytes any transport must move. The
// floor's server is warmed as the Backplane is (untimed calls first), and each round's ratio
// is printed.
//   bench_translate              100, 1k and 10k models
//   bench_translate 5000 ...     other sizes (--no-baseline leaves the baseline out; it is
//                                replayed up to 1k models only)
//   bench_translate --dir D ...  the Backplane's and the translator's folders made in D
//                                (default: the current folder)
//   bench_translate --cold ID N  (used by the above: one translation of document ID, of N
//                                models, in this fresh process, against the Backplane that
//                                ZARN_CONFIG_FILE_PATH names)
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/report.h"
#include "paradigms/glyn.h"
#include "paradigms/vantor.h"
#include "pym/corba/corba_startup.h"
#include "pym/corba/translator.h"
#include "pym/mem/static_data_network.h"
#include "pym/mem/static_object.h"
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

// malloc's own count, plus the slabs the in-memory objects come from.
std::size_t HeapInUse() { return mallinfo2().uordblks + StaticObject::PoolBytes(); }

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
    std::size_t heapBuilt = 0;  // heap in use once the design space is built, before publishing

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
            heapBuilt = HeapInUse();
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

// The translator's arguments: no ORB options, then the feed and the sink.
TimedTranslator* MakeTranslator() {
    static char a0[] = "bench_translate", a1[] = "0", a2[] = "Feed", a3[] = "Sink";
    static char* args[] = {a0, a1, a2, a3, nullptr};
    return new TimedTranslator(4, args, nullptr);
}

double Seconds(const Times& t) { return (t.fetch + t.translate + t.publish) / 1e3; }

// One translation of document `id` in this fresh process: the cold figure, and the memory it
// needed on top of what the process held (an ORB and an empty translator), beside the size
// of the document as the Backplane holds it.
int TranslateCold(int id, int n) {
    const char* folder = std::getenv("ZARN_CONFIG_FILE_PATH");
    if (!folder) return 1;
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(std::string(folder) + "/document_" + std::to_string(id) + ".cdr", ec);
    if (ec) return 1;
    TempFolder work;
    std::filesystem::current_path(work.path());
    std::unique_ptr<TimedTranslator> translator(MakeTranslator());
    translator->baseline = false;
    malloc_trim(0);
    const std::size_t heapStart = HeapInUse();
    bench::ResetPeak();
    translator->started = Clock::now();
    translator->processNotification("Bench" + std::to_string(n), "1.0", "", id, 0);
    const double peak = bench::PeakMB();
    const double seconds = Seconds(translator->times);
    const double documentMB = static_cast<double>(bytes) / (1024.0 * 1024.0);
    bench::Row("translation (fetch+translate+publish), cold", n, seconds, 0, peak);
    bench::Row("translation peak memory (document beside it)", n, peak, documentMB, peak, "MB");
    // What the publish must hold besides the document it sends: both models, in memory.
    const double modelsMB = double(translator->heapBuilt - heapStart) / (1024.0 * 1024.0);
    bench::Row("both models in memory at publish (document beside it)", n, modelsMB, documentMB, 0, "MB");
    return 0;
}

// The bare server of the transport floor, serving `document` from its own folder.
class FloorServer {
public:
    explicit FloorServer(const std::string& document) {
        const std::string file = folder_.path() + "/floor_address";
        std::vector<std::string> args{ZARN_FLOOR_SERVER_PATH, "--dir", folder_.path(), "--document", document};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string err = folder_.path() + "/server.err";
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            return;
        }
        for (int waited = 0; waited < 20000 && address_.empty(); waited += 10) {
            std::ifstream in(file);
            if (!std::getline(in, address_)) address_.clear();
            if (address_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            int status = 0;
            if (address_.empty() && ::waitpid(pid_, &status, WNOHANG) == pid_) {
                std::fprintf(stderr, "the transport floor's server ended (status %d)\n", status);
                pid_ = -1;
                break;
            }
        }
        if (address_.empty()) {
            std::ifstream in(err);
            std::fprintf(stderr, "the transport floor's server did not come up: %s\n",
                         std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()).c_str());
        }
    }
    FloorServer(const FloorServer&) = delete;
    FloorServer& operator=(const FloorServer&) = delete;
    ~FloorServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // "host:port", or empty when the server did not come up.
    const std::string& address() const { return address_; }

private:
    TempFolder folder_;
    pid_t pid_ = -1;
    std::string address_;
};

// The two calls of one translation against the floor server: the document fetched (and let
// go, as the translator lets go of it once it is read), the result published. The objects
// are narrowed once; the first call opens the connection.
class FloorClient {
public:
    FloorClient(const std::string& address, const std::string& giop, int id, const ZARN::Document& published, int n)
        : id_(id), published_(published) {
        CORBA::ORB_ptr orb = PymCORBA::Orb();
        const std::string at = "corbaloc::" + giop + address + "/ZARN/";
        CORBA::Object_var obj = orb->string_to_object((at + "Feed").c_str());
        feed_ = ZARN::TranslatorFeed::_narrow(obj.in());
        obj = orb->string_to_object((at + "Sink").c_str());
        sink_ = ZARN::TranslatorSink::_narrow(obj.in());
        nv_.name = ("Bench" + std::to_string(n)).c_str();
        nv_.version = "1.0";
    }
    bool ok() const { return !CORBA::is_nil(feed_.in()) && !CORBA::is_nil(sink_.in()); }
    // Seconds for both calls; -1 on failure.
    double Call() {
        try {
            Clock::time_point t = Clock::now();
            {
                ZARN::Document_var fetched = feed_->fetchDocument(id_);
            }
            Clock::time_point fetchedAt = Clock::now();
            sink_->publishDocument(nv_, "", 0, published_, id_);
            Clock::time_point end = Clock::now();
            fetchMs = Ms(t, fetchedAt);
            publishMs = Ms(fetchedAt, end);
            return std::chrono::duration<double>(end - t).count();
        } catch (const CORBA::Exception& e) {
            std::fprintf(stderr, "transport floor: CORBA exception %s\n", e._name());
            return -1;
        }
    }
    double fetchMs = 0, publishMs = 0;

private:
    int id_;
    const ZARN::Document& published_;
    ZARN::TranslatorFeed_var feed_;
    ZARN::TranslatorSink_var sink_;
    ZARN::NameVersion nv_;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    bool baseline = true;
    int coldId = 0, coldModels = 0;
    std::filesystem::path dir = std::filesystem::current_path();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--no-baseline") baseline = false;
        else if (a == "--dir" && i + 1 < argc) dir = std::filesystem::absolute(argv[++i]);
        else if (a == "--cold" && i + 2 < argc) {
            coldId = std::atoi(argv[i + 1]);
            coldModels = std::atoi(argv[i + 2]);
            i += 2;
        } else sizes.push_back(std::atoi(a.c_str()));
    }
    // The Backplane's folder and the translator's are made under TMPDIR: here, in the folder
    // the caller gave, so that runs side by side never share one.
    setenv("TMPDIR", dir.c_str(), 1);
    if (coldId > 0) return TranslateCold(coldId, coldModels);
    if (sizes.empty()) sizes = {100, 1000, 10000};

    TestBackplane::Options o;
    o.paradigmFiles = {ZARN_PARADIGM_DIR "/glyn.paradigm", ZARN_PARADIGM_DIR "/vantor.paradigm"};
    TestBackplane bp(o);
    // GIOP 1.2, asked for the way a user asks for it: in the address of the configuration file.
    const std::string giop = "1.2@";
    {
        std::ofstream cfg(bp.folder() + "/backplane_server_url.config", std::ios::trunc);
        cfg << giop << bp.address() << "\n";
    }
    setenv("ZARN_CONFIG_FILE_PATH", bp.folder().c_str(), 1);
    TempFolder work;
    std::filesystem::current_path(work.path());
    std::unique_ptr<TimedTranslator> translator(MakeTranslator());

    std::printf("%8s %10s %12s %12s %12s %12s   %s\n", "models", "objects", "fetch ms", "translate ms",
                "publish ms", "total ms", "baseline ms (literal set round trips and scans, replayed)");
    int id = 0, published = 0;
    for (int n : sizes) {
        std::unique_ptr<ZARN::Document> doc(MakeDocument(n));
        const unsigned objects = doc->documents[0].sElem().data.objects.length();
        bp.putDocument(++id, *doc);
        double wire = CdrRoundTrip(*doc);
        doc.reset();
        if (bench::RunFresh({"--cold", std::to_string(id), std::to_string(n)})) ++published;
        // Warm, and paired with the transport floor: a first translation of the document
        // leaves the heap and the connections as the later ones find them, and its result,
        // kept, is the document the floor publishes. The floor's server then comes up and
        // takes two untimed rounds of calls (the first opens the connection), and the
        // translation and the floor's two calls run as rounds in this process, the order
        // turned every round (bench::Paired). The Backplane's sink keeps nothing in the rounds,
        // as the floor's does.
        const std::string discard = bp.folder() + "/discard_published";
        translator->baseline = false;
        translator->times = Times{};
        translator->started = Clock::now();
        translator->processNotification("Bench" + std::to_string(n), "1.0", "", id, 0);
        const int kept = ++published;
        if (!bp.waitForPublished(published, 10000)) {
            std::fprintf(stderr, "the translation of %d models was not published\n", n);
            continue;
        }
        std::unique_ptr<ZARN::Document> result(bp.published(kept));
        const std::string fetchedFile = bp.folder() + "/document_" + std::to_string(id) + ".cdr";
        const std::string publishedFile = bp.folder() + "/published_" + std::to_string(kept) + ".cdr";
        std::error_code outError, inError;
        const double outMB = double(std::filesystem::file_size(publishedFile, outError)) / (1024.0 * 1024.0);
        const double inMB = double(std::filesystem::file_size(fetchedFile, inError)) / (1024.0 * 1024.0);
        if (!outError && !inError) bench::Row("published document (fetched one beside it)", n, outMB, inMB, 0, "MB");
        wire += CdrRoundTrip(*result);

        FloorServer floor(fetchedFile);
        std::unique_ptr<FloorClient> client;
        if (!floor.address().empty()) {
            try {
                client = std::make_unique<FloorClient>(floor.address(), giop, id, *result, n);
            } catch (const CORBA::Exception& e) {
                std::fprintf(stderr, "transport floor: CORBA exception %s\n", e._name());
            }
            if (client && !client->ok()) client.reset();
        }
        if (client) client->Call();
        std::ofstream(discard).put('\n');
        double peak = 0;
        bool floorFailed = !client;
        auto translation = [&] {
            translator->times = Times{};
            bench::ResetPeak();
            translator->started = Clock::now();
            translator->processNotification("Bench" + std::to_string(n), "1.0", "", id, 0);
            ++published;
            peak = bench::PeakMB();
            return Seconds(translator->times);
        };
        auto transport = [&] {
            const double s = client ? client->Call() : -1;
            if (s < 0) floorFailed = true;
            return s;
        };
        bench::PairTimes pair;
        if (client) pair = bench::Paired(3, translation, transport);
        else {
            translation();
            pair.row = translation();
        }
        // The literal steps cost the square of the models: replayed up to 1k models only, in
        // one more translation after the rounds.
        if (baseline && n <= 1000) {
            translator->baseline = true;
            translation();
            translator->baseline = false;
        }
        bp.waitForPublished(published, 10000);
        std::filesystem::remove(discard);
        const Times& t = translator->times;
        std::printf("%8d %10u %12.1f %12.1f %12.1f %12.1f   ", n, objects, t.fetch, t.translate, t.publish,
                    t.fetch + t.translate + t.publish);
        if (baseline && n <= 1000) std::printf("%12.1f\n", t.baseline);
        else std::printf("%12s\n", "-");
        bench::Row("translation (fetch+translate+publish), warm", n, pair.row, 0, peak);
        bench::Row("CDR marshal+unmarshal of its records", n, wire, 0, 0);
        if (!floorFailed) {
            bench::Row("ORB fetch+publish, a sink that does nothing", n, pair.floor, wire, 0);
            bench::PrintRounds("translation vs its transport floor", n, pair);
            // Beside the translation's own steps above: what of each the two calls alone take.
            std::printf("%8d %10s %12.1f %12s %12.1f %12.1f   (transport floor, last round)\n", n, "",
                        client->fetchMs, "-", client->publishMs, client->fetchMs + client->publishMs);
        } else {
            std::fprintf(stderr, "transport floor of %d models not measured\n", n);
        }
        std::fflush(stdout);
    }
    return 0;
}

// The peer of mem_bench on the same records: a protocol-buffer model of a root folder and
// folders of 1000 ports each (id, class, index, rate), serialized, written and synced, and
// parsed from the file into an arena, cold in a fresh process and warm.
//
// Warm means what it means for MEM: the memory the work goes into has been touched before.
// MEM's slab pool keeps its pages from one open to the next, but glibc hands a freed arena
// and a freed serialize buffer back to the system, so a warm pass that allocates them anew
// pays a page fault for every page again. So the warm passes here keep what the first pass
// touched, in the program rather than through malloc's tunables (which would change every
// allocation of the process, and only where run_all.sh sets them): the parse goes into an
// arena whose first block is a buffer already written, as large as the first parse needed,
// and the save serializes into the string the first save grew.
//
// Building is the outside peer of the model's own building through createChild: the same
// records through the generated API into an arena, cold in a fresh process (beside the cold
// build of mem_bench in the same run) and warm, paired in this process with the model's own
// build (bench/common/mem_model.h) in rotated rounds: the arena starts in a block touched
// before, as large as the first build needed; the model's slab pool keeps the pages of the
// build before it. Only the building is timed on either side, not the teardown.
//   proto_bench [--dir folder] [sizes...]     (default: the current folder; 100k 1M)
//   proto_bench --parse-cold file size        (used by the above: one parse in this fresh process)
//   proto_bench --build-cold size             (used by the above: one build in this fresh process)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <google/protobuf/arena.h>

#include "bench/common/mem_model.h"
#include "bench/common/report.h"
#include "model.pb.h"
#include "pym/mem/static_data_network.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void build(benchpeer::Folder& root, std::size_t objects) {
    std::uint32_t id = 1;
    root.set_id(id++);
    root.set_class_id(1);
    benchpeer::Folder* folder = nullptr;
    for (std::size_t i = 0; i < objects; ++i) {
        if (i % 1000 == 0) {
            folder = root.add_folders();
            folder->set_id(id++);
            folder->set_class_id(1);
        }
        benchpeer::Port* port = folder->add_elements();
        port->set_id(id++);
        port->set_class_id(2);
        port->set_index(static_cast<std::int64_t>(i));
        port->set_rate(0.5 * static_cast<double>(i));
    }
}

// Serialize, write in one go, sync: what a safe writer of the same records must do.
// `bytes` keeps its capacity from one save to the next.
double save(const benchpeer::Folder& root, const std::string& path, std::string& bytes) {
    auto t = Clock::now();
    root.SerializeToString(&bytes);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    return since(t);
}

// Parse from the file into an arena; the arena goes with the parsed model. With a block, the
// arena starts in it (and takes more from malloc only past its end); `allocated` is what the
// arena held in all.
bool parse(const std::string& path, double& seconds, std::string* block = nullptr, std::size_t* allocated = nullptr) {
    auto t = Clock::now();
    google::protobuf::ArenaOptions options;
    if (block) {
        options.initial_block = block->data();
        options.initial_block_size = block->size();
    }
    google::protobuf::Arena arena(options);
    auto* root = google::protobuf::Arena::CreateMessage<benchpeer::Folder>(&arena);
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    bool ok = root->ParseFromFileDescriptor(fd);
    ::close(fd);
    seconds = since(t);
    if (allocated) *allocated = static_cast<std::size_t>(arena.SpaceAllocated());
    return ok && root->folders_size() > 0;
}

// The records built into an arena (starting in `block` when given); the seconds of the
// building alone, and what the arena held in all.
double buildInArena(std::size_t n, std::string* block, std::size_t* allocated = nullptr) {
    google::protobuf::ArenaOptions options;
    if (block) {
        options.initial_block = block->data();
        options.initial_block_size = block->size();
    }
    google::protobuf::Arena arena(options);
    auto t = Clock::now();
    auto* root = google::protobuf::Arena::CreateMessage<benchpeer::Folder>(&arena);
    build(*root, n);
    const double seconds = since(t);
    if (allocated) *allocated = static_cast<std::size_t>(arena.SpaceAllocated());
    return seconds;
}

int buildCold(long long n) {
    bench::ResetPeak();
    const double seconds = buildInArena(static_cast<std::size_t>(n), nullptr);
    bench::Row("protobuf building in an arena, cold", n, seconds, 0, bench::PeakMB());
    return 0;
}

// The model's own build and the arena's, paired (see the top of this file).
void buildWarm(const std::filesystem::path& dir, std::size_t n) {
    const long long size = static_cast<long long>(n);
    const std::string path = (dir / ("proto_bench_model_" + std::to_string(n) + ".mem")).string();
    std::size_t needed = 0;
    buildInArena(n, nullptr, &needed);
    std::string block = bench::TouchedBuffer(needed + needed / 16 + 4096);
    const bench::PairTimes pair = bench::Paired(
        3,
        [&] {
            StaticDataNetwork dn(&Tp::descriptor);
            dn.CreateNew(path, "Tp", Tp::Folder::metaClass, 2);
            auto t = Clock::now();
            bench::build(dn, n);
            const double seconds = since(t);
            dn.CloseNoUpdate();
            return seconds;
        },
        [&] { return buildInArena(n, &block); });
    bench::PrintRounds("building vs protobuf's", size, pair);
    bench::Row("protobuf building in an arena, warm", size, pair.floor, 0, 0);
    bench::Row("building through createChild, beside protobuf", size, pair.row, pair.floor, 0);
}

int parseCold(const std::string& path, long long n) {
    bench::ResetPeak();
    double seconds = 0;
    // The peak is read while the arena is still alive: parse() keeps it until it returns.
    if (!parse(path, seconds)) return 1;
    const double peak = bench::PeakMB();
    bench::Row("protobuf parse into an arena, cold", n, seconds, 0, peak);
    bench::Row("protobuf parse peak memory", n, peak, 0, peak, "MB");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    // Files of a fixed name in a shared folder would be deleted by a second run at once.
    std::filesystem::path dir = std::filesystem::current_path();
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--parse-cold" && i + 2 < argc) return parseCold(argv[i + 1], std::stoll(argv[i + 2]));
        if (a == "--build-cold" && i + 1 < argc) {
            Tp::Initialize();
            return buildCold(std::stoll(argv[i + 1]));
        }
        if (a == "--dir" && i + 1 < argc) dir = argv[++i];
        else sizes.push_back(std::stoul(a));
    }
    if (sizes.empty()) sizes = {100000, 1000000};
    Tp::Initialize();
    bench::KeepFreedMemory();  // as mem_bench does for its warm figures
    for (std::size_t n : sizes) {
        if (!bench::RunFresh({"--build-cold", std::to_string(n)})) std::fprintf(stderr, "cold build failed\n");
        buildWarm(dir, n);
        const long long size = static_cast<long long>(n);
        std::string path = (dir / ("proto_bench_" + std::to_string(n) + ".pb")).string();
        double written = 0;
        {
            // Warm: the second save serializes into the buffer the first one touched.
            benchpeer::Folder root;
            build(root, n);
            std::string bytes;
            for (int pass = 0; pass < 2; ++pass) written = save(root, path, bytes);
        }
        if (!bench::RunFresh({"--parse-cold", path, std::to_string(n)})) std::fprintf(stderr, "cold parse failed\n");
        // Warm: a first parse tells how much the arena needs; the timed one starts in a
        // touched block of that size (and a little more, for the arena's own headers).
        double parsed = 0;
        std::size_t needed = 0;
        if (!parse(path, parsed, nullptr, &needed)) return 1;
        std::string block = bench::TouchedBuffer(needed + needed / 16 + 4096);
        bench::ResetPeak();
        for (int pass = 0; pass < 2; ++pass)
            if (!parse(path, parsed, &block)) return 1;
        std::printf("%-10zu serialize+write+sync %.3f s  parse warm %.3f s\n", n, written, parsed);
        bench::Row("protobuf serialize+write+sync", size, written, 0, 0);
        bench::Row("protobuf parse into an arena, warm", size, parsed, 0, bench::PeakMB());
        std::filesystem::remove(path);
    }
    return 0;
}

// Times building a model through createChild (warm and cold), MEM save and MEM open (cold
// in a fresh process and warm in one whose heap earlier work has touched) of models of small
// objects, beside the least write of the same bytes a safe save can do (timed with the save
// as a pair, in rotated rounds) and a plain read of them into memory already touched, and the
// heap an in-memory model takes per object; a line of its own splits the save into its
// serializing (nothing written) and the rest.
//   mem_bench [--dir folder] [sizes...]   (default: the current folder; 10k 100k 1M)
//   mem_bench --open-cold file size       (used by the above: one open in this fresh process)
//   mem_bench --build-cold file size      (used by the above: one build in this fresh process)
//   mem_bench --make file size            (the model of that size, saved: for bench/count_instructions.sh)
#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/mem_model.h"
#include "bench/common/report.h"
#include "platform/posix/file_replacement.h"
#include "pym/mem/mem_file.h"
#include "pym/mem/static_data_network.h"
#include "pym/mem/static_object.h"

namespace {

using bench::build;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// malloc's own count, plus the slabs the in-memory objects come from.
std::size_t heapInUse() { return mallinfo2().uordblks + StaticObject::PoolBytes(); }

// The least a save that replaces the file safely must do, done as the MEM save does it: the
// bytes, already in memory, handed in blocks of a megabyte to the same file replacement the
// save writes through (a locked temporary file beside the target, writes of its piece size,
// sync, rename over the target, the folder synced, stale temporaries swept). Without the
// serializing in between, this is a floor of the save.
double floorWrite(const std::string& path, const std::string& bytes) {
    constexpr std::size_t kBlock = std::size_t(1) << 20;
    auto t = Clock::now();
    posix_platform::FileReplacement file(path);
    if (!file.ok()) return 0;
    for (std::size_t block = 0; block < bytes.size(); block += kBlock)
        if (!file.Write(bytes.data() + block, std::min(kBlock, bytes.size() - block))) return 0;
    if (!file.Commit()) return 0;
    return since(t);
}

// The least any reader must do: the file as large blocks into a buffer already touched.
double plainRead(const std::string& path, std::string& into) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return 0;
    if (into.size() < size) into = bench::TouchedBuffer(static_cast<std::size_t>(size));
    auto t = Clock::now();
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    std::size_t at = 0;
    ssize_t got;
    while (at < size && (got = ::read(fd, into.data() + at, static_cast<std::size_t>(size) - at)) > 0)
        at += static_cast<std::size_t>(got);
    ::close(fd);
    return since(t);
}

// One open in a process that has done nothing else: its time, and the resident memory it
// needed on top of what the process held before.
int openCold(const std::string& path, long long n) {
    std::string buffer;
    double read = plainRead(path, buffer);
    buffer.clear();
    buffer.shrink_to_fit();
    auto* dn = new StaticDataNetwork(&Tp::descriptor);
    bench::ResetPeak();
    auto t = Clock::now();
    dn->OpenExisting(path, "Tp", 2);
    double open = since(t);
    const double peak = bench::PeakMB();
    delete dn;
    bench::Row("MEM open, cold", n, open, read, peak);
    bench::Row("MEM open peak memory", n, peak, 0, peak, "MB");
    return 0;
}

// One build in a process that has done nothing else: every slab it takes is fresh.
int buildCold(const std::string& path, long long n) {
    StaticDataNetwork dn(&Tp::descriptor);
    dn.CreateNew(path, "Tp", Tp::Folder::metaClass, 2);
    bench::ResetPeak();
    auto t = Clock::now();
    build(dn, static_cast<std::size_t>(n));
    const double made = since(t);
    bench::Row("building through createChild, cold", n, made, 0, bench::PeakMB());
    return 0;
}

// The model of `n` objects built and saved as `path`.
int make(const std::string& path, long long n) {
    StaticDataNetwork dn(&Tp::descriptor);
    dn.CreateNew(path, "Tp", Tp::Folder::metaClass, 2);
    build(dn, static_cast<std::size_t>(n));
    dn.SaveAs(path);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Files of a fixed name in a shared folder would be deleted by a second run at once.
    std::filesystem::path dir = std::filesystem::current_path();
    std::vector<std::size_t> sizes;
    Tp::Initialize();
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--open-cold" && i + 2 < argc) return openCold(argv[i + 1], std::stoll(argv[i + 2]));
        if (a == "--build-cold" && i + 2 < argc) return buildCold(argv[i + 1], std::stoll(argv[i + 2]));
        if (a == "--make" && i + 2 < argc) return make(argv[i + 1], std::stoll(argv[i + 2]));
        if (a == "--dir" && i + 1 < argc) dir = argv[++i];
        else sizes.push_back(std::stoul(a));
    }
    if (sizes.empty()) sizes = {10000, 100000, 1000000};
    // The warm figures below run on pages an earlier pass touched, whatever allocates them;
    // the cold ones run in fresh processes, which return above before this.
    bench::KeepFreedMemory();
    std::string buffer;  // the plain reads' buffer, touched once and kept
    for (std::size_t n : sizes) {
        const long long size = static_cast<long long>(n);
        std::string path = (dir / ("mem_bench_" + std::to_string(n) + ".mem")).string();
        std::string plain = path + ".plain";
        bench::RunFresh({"--build-cold", path, std::to_string(n)});
        double made, madePeak, save, savePeak, perObject, serialize, write = 0;
        std::size_t fileBytes = 0;
        {
            // Warm, as the open is: a first build and its teardown leave the slabs touched and
            // pooled; the second build is timed.
            {
                StaticDataNetwork first(&Tp::descriptor);
                first.CreateNew(path, "Tp", Tp::Folder::metaClass, 2);
                build(first, n);
            }
            // Heap per object: a model of small objects (each with two values).
            std::size_t before = heapInUse();
            StaticDataNetwork dn(&Tp::descriptor);
            dn.CreateNew(path, "Tp", Tp::Folder::metaClass, 2);
            bench::ResetPeak();
            auto t = Clock::now();
            build(dn, n);
            made = since(t);
            madePeak = bench::PeakMB();
            perObject = double(heapInUse() - before) / double(n);
            // The save beside its floor, paired: the same model in memory, the bytes of the
            // file it writes read back into a buffer touched before the rounds, each side
            // writing a file of that size over its last one (so both find the page cache as
            // the other left it), the order turned every round.
            bench::ResetPeak();
            t = Clock::now();
            dn.SaveAs(path);
            save = since(t);
            savePeak = bench::PeakMB();
            std::error_code ec;
            const auto bytes = static_cast<std::size_t>(std::filesystem::file_size(path, ec));
            std::string written = bench::TouchedBuffer(bytes);
            plainRead(path, written);
            long rowFaults = 0, floorFaults = 0;
            const bench::PairTimes pair = bench::Paired(
                3,
                [&] {
                    const long f = bench::MinorFaults();
                    auto s = Clock::now();
                    dn.SaveAs(path);
                    const double took = since(s);
                    rowFaults += bench::MinorFaults() - f;
                    return took;
                },
                [&] {
                    const long f = bench::MinorFaults();
                    const double took = floorWrite(plain, written);
                    floorFaults += bench::MinorFaults() - f;
                    return took;
                });
            save = pair.row;
            write = pair.floor;
            bench::PrintRounds("MEM save vs its floor", size, pair);
            std::printf("%-34s %9lld  page faults in all rounds: save %ld, floor %ld\n", "", size, rowFaults,
                        floorFaults);
            fileBytes = bytes;
            // The save's serializing alone, the way it makes the records (block by block in
            // one buffer), with nothing written: what the save adds to its floor's work.
            t = Clock::now();
            MemFile::SerializeInBlocks(StaticObject::From(dn.GetRootObject().impl), dn.MetaNetwork(),
                                       [](const char*, std::size_t) {});
            serialize = since(t);
        }
        bench::RunFresh({"--open-cold", path, std::to_string(n)});

        // Warm: a first open and teardown leave the heap touched; the second is timed.
        double open = 0, openPeak = 0, teardown = 0;
        for (int pass = 0; pass < 2; ++pass) {
            auto* dn = new StaticDataNetwork(&Tp::descriptor);
            bench::ResetPeak();
            auto t = Clock::now();
            dn->OpenExisting(path, "Tp", 2);
            open = since(t);
            openPeak = bench::PeakMB();
            t = Clock::now();
            delete dn;
            teardown = since(t);
        }
        double read = plainRead(path, buffer);
        std::printf("%-10zu build %.3f s  save %.3f s (write+sync %.3f s)  open warm %.3f s (read %.3f s)  "
                    "teardown %.3f s  %.1f MB  %.0f B/obj\n",
                    n, made, save, write, open, read, teardown, double(fileBytes) / 1e6, perObject);
        std::printf("%-10zu save: serializing %.3f s (into one buffer, nothing written), the rest %.3f s; "
                    "floor %.3f s\n",
                    n, serialize, save - serialize, write);
        bench::Row("MEM save", size, save, write, savePeak);
        bench::Row("MEM open, warm", size, open, read, openPeak);
        bench::Row("building through createChild, warm", size, made, 0, madePeak);
        bench::Row("in-memory model", size, perObject, 0, savePeak, "B/obj");
        std::filesystem::remove(path);
        std::filesystem::remove(plain);
    }
    return 0;
}

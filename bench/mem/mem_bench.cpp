// Times MEM save and open of models of 10k, 100k and 1M small objects beside a plain
// write and read of the same file, and the heap an in-memory model takes per object.
//   mem_bench [--dir folder] [sizes...]   (default: the system's temporary folder; 10k 100k 1M)
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/report.h"
#include "pym/mem/static_data_network.h"
#include "pym/mem/static_object.h"
#include "tests/support/test_paradigm.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// malloc's own count, plus the slabs the in-memory objects come from.
std::size_t heapInUse() { return mallinfo2().uordblks + StaticObject::PoolBytes(); }

// A root folder, folders of 1000 ports each; every port has an index and a rate.
void build(DataNetwork& dn, std::size_t objects) {
    Object root = dn.GetRootObject();
    Object folder;
    for (std::size_t i = 0; i < objects; ++i) {
        if (i % 1000 == 0)
            folder = Object(root.impl->createChild(Tp::Folder::role_folders, Tp::Folder::metaClass, nullptr, false, true));
        Object port(folder.impl->createChild(Tp::Folder::role_elements, Tp::Port::metaClass, nullptr, false, true));
        port.impl->setIntegerAttr(Tp::Port::attr_index, static_cast<std::int64_t>(i), true);
        port.impl->setRealAttr(Tp::Port::attr_rate, 0.5 * static_cast<double>(i), true);
    }
}

void plainWrite(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fflush(f);
    std::fclose(f);
}

// The file into a buffer of its size, read as large blocks: the least any reader must do.
std::string plainRead(const std::string& path) {
    std::string bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec) bytes.resize(static_cast<std::size_t>(size));
    std::size_t at = 0, got;
    while (at < bytes.size() && (got = std::fread(bytes.data() + at, 1, bytes.size() - at, f)) > 0) at += got;
    bytes.resize(at);
    std::fclose(f);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path dir = std::filesystem::temp_directory_path();
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--dir" && i + 1 < argc) dir = argv[++i];
        else sizes.push_back(std::stoul(argv[i]));
    }
    if (sizes.empty()) sizes = {10000, 100000, 1000000};
    Tp::Initialize();
    std::printf("%-10s %10s %10s %8s %10s %10s %8s %10s %10s %8s\n", "objects", "save s", "write s", "ratio", "open s",
                "read s", "ratio", "teardown s", "MB", "B/obj");
    for (std::size_t n : sizes) {
        std::string path = (dir / ("mem_bench_" + std::to_string(n) + ".mem")).string();
        std::string plain = path + ".plain";
        double save, open, teardown, perObject, savePeak, openPeak;
        {
            // Heap per object: a model of small objects (each with two values).
            std::size_t before = heapInUse();
            StaticDataNetwork dn(&Tp::descriptor);
            dn.CreateNew(path, "Tp", Tp::Folder::metaClass, 2);
            build(dn, n);
            perObject = double(heapInUse() - before) / double(n);
            bench::ResetPeak();
            auto t = Clock::now();
            dn.SaveAs(path);
            save = since(t);
            savePeak = bench::PeakMB();
        }
        std::string bytes = plainRead(path);
        auto t = Clock::now();
        plainWrite(plain, bytes);
        double write = since(t);
        t = Clock::now();
        std::string again = plainRead(path);
        double read = since(t);
        again.clear();
        again.shrink_to_fit();
        {
            auto* dn = new StaticDataNetwork(&Tp::descriptor);
            bench::ResetPeak();
            t = Clock::now();
            dn->OpenExisting(path, "Tp", 2);
            open = since(t);
            openPeak = bench::PeakMB();
            t = Clock::now();
            delete dn;
            teardown = since(t);
        }
        std::printf("%-10zu %10.3f %10.3f %8.1f %10.3f %10.3f %8.1f %10.3f %10.1f %8.0f\n", n, save, write,
                    save / write, open, read, open / read, teardown, double(bytes.size()) / 1e6, perObject);
        bench::Row("MEM save", static_cast<long long>(n), save, write, savePeak);
        bench::Row("MEM open", static_cast<long long>(n), open, read, openPeak);
        bench::Row("in-memory model", static_cast<long long>(n), perObject, 0, savePeak, "B/obj");
        std::filesystem::remove(path);
        std::filesystem::remove(plain);
    }
    return 0;
}

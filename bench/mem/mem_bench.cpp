// Times MEM save and open of models of 10k, 100k and 1M small objects beside a plain
// write and read of the same file, and the heap an in-memory model of 1M objects takes.
//   mem_bench [folder]     (default: the system's temporary folder)
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pym/mem/static_data_network.h"
#include "pym/mem/static_object.h"
#include "tests/support/test_paradigm.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::size_t heapInUse() { return mallinfo2().uordblks; }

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

std::string plainRead(const std::string& path) {
    std::string bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    char buf[1 << 16];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, got);
    std::fclose(f);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path dir = argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
    Tp::Initialize();
    std::printf("%-10s %10s %10s %8s %10s %10s %8s %10s %10s\n", "objects", "save s", "write s", "ratio", "open s",
                "read s", "ratio", "teardown s", "MB");
    for (std::size_t n : {std::size_t(10000), std::size_t(100000), std::size_t(1000000)}) {
        std::string path = (dir / ("mem_bench_" + std::to_string(n) + ".mem")).string();
        std::string plain = path + ".plain";
        double save, open, teardown;
        {
            StaticDataNetwork dn(&Tp::descriptor);
            dn.CreateNew(path, "Tp", Tp::Folder::metaClass, 2);
            build(dn, n);
            auto t = Clock::now();
            dn.SaveAs(path);
            save = since(t);
        }
        std::string bytes = plainRead(path);
        auto t = Clock::now();
        plainWrite(plain, bytes);
        double write = since(t);
        t = Clock::now();
        std::string again = plainRead(path);
        double read = since(t);
        {
            auto* dn = new StaticDataNetwork(&Tp::descriptor);
            t = Clock::now();
            dn->OpenExisting(path, "Tp", 2);
            open = since(t);
            t = Clock::now();
            delete dn;
            teardown = since(t);
        }
        std::printf("%-10zu %10.3f %10.3f %8.1f %10.3f %10.3f %8.1f %10.3f %10.1f\n", n, save, write, save / write,
                    open, read, open / read, teardown, double(bytes.size()) / 1e6);
        std::filesystem::remove(path);
        std::filesystem::remove(plain);
    }
    // Heap per object of a model of 1M small objects (each with two values).
    std::size_t before = heapInUse();
    {
        StaticDataNetwork dn(&Tp::descriptor);
        dn.CreateNew((dir / "unused.mem").string(), "Tp", Tp::Folder::metaClass, 2);
        build(dn, 1000000);
        std::size_t after = heapInUse();
        std::printf("in-memory model: %.0f bytes per object (1M ports with two values, 1000 folders)\n",
                    double(after - before) / 1e6);
    }
    return 0;
}

// Building N objects in the modelling tool through the QEL backend: systems of 99 ports,
// each object also given a value. With semantics 0 the backend commits the tool transaction
// every 26 changes; the baseline is the same build with semantics 2 (one transaction).
//   qel_bench N...        one ROW line per size (bench/run_all.sh); its file in a new folder
//                         under the current one
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/common/report.h"
#include "pym/qel/qel_network.h"
#include "tests/qel/qel_paradigm.h"

namespace {

double Build(long long n, int semantics, const std::string& file) {
    QelDataNetwork dn(&Qp::descriptor, nullptr);
    dn.CreateNew(file, "Qp", Qp::RootFolder, semantics);
    auto start = std::chrono::steady_clock::now();
    Object root = dn.GetRootObject();
    Object sys;
    for (long long i = 0; i < n; ++i) {
        if (i % 100 == 0) {
            sys = Object(root.impl->createChild(Qp::rootSystems, Object(), nullptr, true, true));
            sys.impl->setStringAttr(Qp::sysLabel, "system", true);
        } else {
            Object port(sys.impl->createChild(Qp::sysPorts, Qp::InPort, nullptr, true, true));
            port.impl->setRealAttr(Qp::portRate, static_cast<double>(i), true);
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    dn.CloseNoUpdate();  // the file is not part of the build
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    Qp::Initialize();
    if (zug::RegisterParadigm(Qp::ToolParadigm()) != zcom::S_OK) {
        std::fprintf(stderr, "the tool refused the paradigm\n");
        return 1;
    }
    std::filesystem::path dir = std::filesystem::current_path() / ("qel-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string file = (dir / "bench.zug").string();
    for (int a = 1; a < argc; ++a) {
        long long n = std::atoll(argv[a]);
        if (n <= 0) continue;
        bench::ResetPeak();
        double base = Build(n, 2, file);
        double committed = Build(n, 0, file);
        bench::Row("QEL build, commit every 26 changes", n, committed, base, bench::PeakMB());
    }
    std::filesystem::remove_all(dir);
    return 0;
}

// Times of the XML backend against its baselines, printed as one table:
//   open N objects   vs  a plain validating Xerces DOM parse of the same file, each cold (in a
//                        fresh process) and warm (rounds in this process); beside them the
//                        peer, a DTD-validating libxml2 parse, where libxml2 is installed
//   save N objects   vs  its floor: the bytes it wrote, written again the way it writes them
//                        (the same file replacement, writes, sync and rename)
//   many children under one parent, and long id lists (time per item as N grows)
// The warm open, the bare parse and the peer run as rounds in one process, the order turned
// every round; so do the save and its floor. Each round's ratio is printed.
// Usage: dom_bench [sizes...]   (default 10k 100k 500k, then the scaling cases; files in a
//                               new folder under the current one)
//        dom_bench --cold open|xerces|libxml2 file size   (used by the above: one parse here)
//        dom_bench --cold save|floor file size   (the file opened, then saved once beside it, or
//                                     its saved bytes written once the way the save writes them:
//                                     for counting a save's instructions, and its floor's)
//        dom_bench --make file size   (the model of that size with its DTD beside it: for
//                                     bench/count_instructions.sh)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>

#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>

#include <xercesc/util/PlatformUtils.hpp>

#ifdef ZARN_BENCH_LIBXML2
#include <libxml/parser.h>
#include <libxml/tree.h>
#endif

#include "bench/common/report.h"
#include "platform/posix/file_replacement.h"
#include "pym/dom/dom_data_network.h"
#include "pym/dom/dom_object.h"
#include "pym/dom/dtd_locator.h"
#include "tests/support/test_paradigm.h"

namespace fs = std::filesystem;

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A model of `n` objects: blocks of one block and four ports each, chained by "next".
void writeModel(const fs::path& file, int n) {
    std::ofstream out(file, std::ios::binary);
    out << "<!DOCTYPE Folder SYSTEM \"Tp.dtd\">\r\n\r\n<Folder _id=\"id1\">\r\n";
    int id = 2;
    int blocks = n / 5;
    for (int b = 0; b < blocks; ++b) {
        int bid = id++;
        char buf[256];
        std::snprintf(buf, sizeof buf, "\t<Block _id=\"id%x\" count=\"%d\" label=\"block %d\" weight=\"1.500000\"%s>\r\n",
                      bid, b, b, b + 1 < blocks ? "" : "");
        out << buf;
        for (int p = 0; p < 4; ++p) {
            std::snprintf(buf, sizeof buf, "\t\t<Port __child_as=\"inputs\" _id=\"id%x\" index=\"%d\"/>\r\n", id++, p);
            out << buf;
        }
        out << "\t</Block>\r\n";
    }
    out << "</Folder>\r\n\r\n\r\n";
}

class FileResolver : public xercesc::XMLEntityResolver {
public:
    xercesc::InputSource* resolveEntity(xercesc::XMLResourceIdentifier* id) override {
        return PymDom::LocateDtd(PymDom::ToUtf8(id->getSystemId()));
    }
};

double plainParse(const fs::path& file) {
    xercesc::XMLPlatformUtils::Initialize();
    double t = now();
    FileResolver resolver;
    xercesc::XercesDOMParser parser;
    parser.setValidationScheme(xercesc::XercesDOMParser::Val_Always);
    parser.setDoNamespaces(false);
    parser.setIncludeIgnorableWhitespace(false);
    parser.setXMLEntityResolver(&resolver);
    parser.parse(file.c_str());
    const double took = now() - t;
    if (parser.getErrorCount() != 0) std::fprintf(stderr, "Xerces: %s is not valid\n", file.c_str());
    return took;
}

#ifdef ZARN_BENCH_LIBXML2
// The peer: libxml2 loading the DTD named by the document and validating against it, blanks
// between elements dropped as the Xerces parse above drops ignorable whitespace.
double libxml2Parse(const fs::path& file) {
    xmlInitParser();
    double t = now();
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    xmlDocPtr doc = xmlCtxtReadFile(ctxt, file.c_str(), nullptr,
                                    XML_PARSE_DTDLOAD | XML_PARSE_DTDVALID | XML_PARSE_NOBLANKS | XML_PARSE_NONET);
    const bool valid = doc && ctxt->valid;
    xmlFreeDoc(doc);
    xmlFreeParserCtxt(ctxt);
    const double took = now() - t;
    if (!valid) std::fprintf(stderr, "libxml2: %s is not valid\n", file.c_str());
    return took;
}
#endif

double floorWrite(const fs::path& to, const std::string& bytes);
std::string readAll(const fs::path& file);

// One open or parse in a process that has done nothing else before.
int cold(const std::string& what, const fs::path& file, int n) {
    bench::ResetPeak();
    if (what == "open") {
        DomDataNetwork dn(&Tp::descriptor, nullptr);
        double t = now();
        dn.OpenExisting(file.string(), "", 2);
        double open = now() - t;
        bench::Row("XML open, cold", n, open, 0, bench::PeakMB());
        dn.CloseNoUpdate();
    } else if (what == "xerces") {
        double parse = plainParse(file);
        bench::Row("Xerces validating parse, cold", n, parse, 0, bench::PeakMB());
    } else if (what == "save" || what == "floor") {
        DomDataNetwork dn(&Tp::descriptor, nullptr);
        dn.OpenExisting(file.string(), "", 2);
        const fs::path saved = file.string() + ".saved.xml";
        double t = now();
        dn.SaveAs(saved.string());
        double save = now() - t;
        if (what == "floor") {
            const std::string bytes = readAll(saved);
            save = floorWrite(file.string() + ".floor.xml", bytes);
            bench::Row("XML save floor, once", n, save, 0, bench::PeakMB());
        } else {
            bench::Row("XML save, once", n, save, 0, bench::PeakMB());
        }
        dn.CloseNoUpdate();
#ifdef ZARN_BENCH_LIBXML2
    } else if (what == "libxml2") {
        double parse = libxml2Parse(file);
        bench::Row("libxml2 validating parse, cold", n, parse, 0, bench::PeakMB());
#endif
    }
    return 0;
}

// The floor of the save: the bytes the save wrote, already in memory, written the way the
// save writes them. The writer collects its output in a buffer and hands it over whenever
// the buffer holds 64 KB or more at the end of a line; here each piece goes up to the first
// line end that makes it 64 KB or more, through the same file replacement (a locked
// temporary file beside the target, the same writes of its piece size, sync, rename over
// the target, the folder synced, stale temporaries swept).
double floorWrite(const fs::path& to, const std::string& bytes) {
    constexpr std::size_t kChunk = std::size_t(1) << 16;
    double t = now();
    posix_platform::FileReplacement file(to.string());
    if (!file.ok()) return 0;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = bytes.size();
        if (at + kChunk <= bytes.size()) {
            const std::size_t lineEnd = bytes.find('\n', at + kChunk - 1);
            if (lineEnd != std::string::npos) end = lineEnd + 1;
        }
        if (!file.Write(bytes.data() + at, end - at)) return 0;
        at = end;
    }
    if (!file.Commit()) return 0;
    return now() - t;
}

// The whole of a file, into a buffer whose pages were touched before.
std::string readAll(const fs::path& file) {
    std::error_code ec;
    const auto size = static_cast<std::size_t>(fs::file_size(file, ec));
    std::string bytes = bench::TouchedBuffer(ec ? 0 : size);
    std::ifstream in(file, std::ios::binary);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void row(const std::string& what, double ours, double base) {
    std::printf("%-34s %10.3f s %12.3f s %8.2fx\n", what.c_str(), ours, base, base > 0 ? ours / base : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    Tp::Initialize();
    if (argc == 5 && std::string(argv[1]) == "--cold") return cold(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 4 && std::string(argv[1]) == "--make") {
        const fs::path file = argv[2];
        writeModel(file, std::atoi(argv[3]));
        fs::copy_file(ZARN_BENCH_TP_DTD, fs::absolute(file).parent_path() / "Tp.dtd", fs::copy_options::overwrite_existing);
        return 0;
    }
    bench::KeepFreedMemory();  // for the warm pairs: the cold ones run in fresh processes
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    const bool scaling = sizes.empty();
    if (sizes.empty()) sizes = {10000, 100000, 500000};
    std::string tmpl = (fs::current_path() / "dombench.XXXXXX").string();
    fs::path dir = ::mkdtemp(tmpl.data());

    std::printf("%-34s %12s %14s %9s\n", "case", "XML backend", "baseline", "ratio");
    for (int n : sizes) {
        fs::path file = dir / ("m" + std::to_string(n) + ".xml");
        writeModel(file, n);
        // libxml2 finds the DTD beside the file; the backend and the Xerces parse take theirs
        // from the resolver, which serves the same text.
        fs::copy_file(ZARN_BENCH_TP_DTD, dir / "Tp.dtd", fs::copy_options::overwrite_existing);
        const std::string count = std::to_string(n);
        bench::RunFresh({"--cold", "open", file.string(), count});
        bench::RunFresh({"--cold", "xerces", file.string(), count});
#ifdef ZARN_BENCH_LIBXML2
        bench::RunFresh({"--cold", "libxml2", file.string(), count});
#endif
        // Warm, and paired: the backend's open, the bare Xerces parse and the peer's parse
        // in rounds in this process, the order turned every round, after an untimed pass of
        // each; freed memory stays with the process (bench::KeepFreedMemory), so every side
        // parses into pages an earlier pass touched. Each open's model is closed again.
        double openPeak = 0;
        std::vector<long> faults[3];  // of every pass, the untimed one first
        auto counted = [&](int side, const std::function<double()>& f) {
            return [&faults, side, f] {
                const long before = bench::MinorFaults();
                const double took = f();
                faults[side].push_back(bench::MinorFaults() - before);
                return took;
            };
        };
        std::vector<std::function<double()>> sides{
            counted(0,
                    [&] {
                        DomDataNetwork dn(&Tp::descriptor, nullptr);
                        bench::ResetPeak();
                        double t = now();
                        dn.OpenExisting(file.string(), "", 2);
                        const double took = now() - t;
                        openPeak = bench::PeakMB();
                        dn.CloseNoUpdate();
                        return took;
                    }),
            counted(1, [&] { return plainParse(file); })};
#ifdef ZARN_BENCH_LIBXML2
        sides.push_back(counted(2, [&] { return libxml2Parse(file); }));
#endif
        const auto opened = bench::Rotated(3, sides);
        bench::PairTimes openPair;
        openPair.rows = opened[0];
        openPair.floors = opened[1];
        const double open = bench::Median(opened[0]), parse = bench::Median(opened[1]);
        bench::PrintRounds("XML open vs bare Xerces", n, openPair);
        const char* names[3] = {"open", "Xerces", "libxml2"};
        std::printf("%-34s %9d  page faults, each pass:", "", n);
        for (int side = 0; side < 3; ++side) {
            if (faults[side].empty()) continue;
            std::printf(" %s", names[side]);
            for (long f : faults[side]) std::printf(" %ld", f);
        }
        std::printf("\n");
#ifdef ZARN_BENCH_LIBXML2
        bench::Row("libxml2 validating parse, warm", n, bench::Median(opened[2]), 0, 0);
#endif
        row("open " + std::to_string(n) + " objects", open, parse);

        // The save beside its floor, paired the same way: the same open model saved over
        // its last save, and the bytes of that file written over the floor's last one.
        DomDataNetwork dn(&Tp::descriptor, nullptr);
        dn.OpenExisting(file.string(), "", 2);
        const fs::path saved = dir / "saved.xml", floorFile = dir / "floor.xml";
        bench::ResetPeak();
        double t = now();
        dn.SaveAs(saved.string());
        const double savePeak = bench::PeakMB();
        const std::string bytes = readAll(saved);
        const bench::PairTimes savePair = bench::Paired(
            3,
            [&] {
                double s = now();
                dn.SaveAs(saved.string());
                return now() - s;
            },
            [&] { return floorWrite(floorFile, bytes); });
        bench::PrintRounds("XML save vs its bytes' floor", n, savePair);
        row("save " + std::to_string(n) + " objects", savePair.row, savePair.floor);
        // Where the save's time goes: the same document written to a device, which is
        // neither synced nor renamed, is the formatting alone.
        t = now();
        dn.SaveAs("/dev/null");
        row("  of it formatting (to /dev/null)", now() - t, savePair.row);
        bench::Row("XML open, warm", n, open, parse, openPeak);
        bench::Row("XML save", n, savePair.row, savePair.floor, savePeak);
        dn.CloseNoUpdate();
    }
    if (!scaling) {
        fs::remove_all(dir);
        return 0;
    }

    // Scaling: the time per item should stay flat as the count grows.
    std::printf("\n%-34s %12s %14s\n", "scaling", "total", "per item");
    for (int n : {2000, 20000}) {
        DomDataNetwork dn(&Tp::descriptor, nullptr);
        dn.CreateNew((dir / "s.xml").string(), "Tp", Tp::Folder::metaClass, 2);
        Object root = dn.GetRootObject();
        Object parent(root.impl->createChild(Tp::Folder::role_elements, Tp::Block::metaClass, nullptr, false, true));
        std::vector<Object> kids;
        double t = now();
        for (int i = 0; i < n; ++i)
            kids.emplace_back(parent.impl->createChild(Tp::Block::role_inputs, Tp::Port::metaClass, nullptr, false, true));
        double create = now() - t;
        std::printf("%-34s %10.3f s %12.2f us\n", ("children under one parent: " + std::to_string(n)).c_str(), create,
                    create / n * 1e6);
        std::vector<ObjectImpl*> raw;
        for (const Object& k : kids) raw.push_back(k.impl);
        t = now();
        parent.impl->setAssociation(Tp::Block::role_ports, raw, ASSOCMODE_PEERS, true);
        double link = now() - t;
        std::printf("%-34s %10.3f s %12.2f us\n", ("id list of " + std::to_string(n) + " peers").c_str(), link,
                    link / n * 1e6);
        t = now();
        auto got = MakeObjectVector(parent.impl->getAssociation(Tp::Block::role_ports, ASSOCMODE_PEERS));
        double read = now() - t;
        std::printf("%-34s %10.3f s %12.2f us\n", ("read back " + std::to_string(got.size()) + " peers").c_str(), read,
                    read / n * 1e6);
        kids.clear();
        parent = Object();
        root = Object();
        dn.CloseNoUpdate();
    }
    fs::remove_all(dir);
    return 0;
}

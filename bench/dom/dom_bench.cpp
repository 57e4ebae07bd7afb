// Times of the XML backend against its baselines, printed as one table:
//   open N objects   vs  a plain validating Xerces DOM parse of the same file, each cold (in a
//                        fresh process) and warm (the second in the process); beside them the
//                        peer, a DTD-validating libxml2 parse, where libxml2 is installed
//   save N objects   vs  a bare XMLFormatter pass over the same DOM into a file, synced
//   many children under one parent, and long id lists (time per item as N grows)
// Usage: dom_bench [sizes...]   (default 10k 100k 500k, then the scaling cases; files in a
//                               new folder under the current one)
//        dom_bench --cold open|xerces|libxml2 file size   (used by the above: one parse here)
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
#include <xercesc/framework/XMLFormatter.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>

#include <xercesc/util/PlatformUtils.hpp>

#ifdef ZARN_BENCH_LIBXML2
#include <libxml/parser.h>
#include <libxml/tree.h>
#endif

#include "bench/common/report.h"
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
#ifdef ZARN_BENCH_LIBXML2
    } else if (what == "libxml2") {
        double parse = libxml2Parse(file);
        bench::Row("libxml2 validating parse, cold", n, parse, 0, bench::PeakMB());
#endif
    }
    return 0;
}

// The least a writer of the DOM must do: one walk of the elements, every name and value
// through the formatter with its standard escapes, buffered writes to a file.
class BufferTarget : public xercesc::XMLFormatTarget {
public:
    explicit BufferTarget(int fd) : fd_(fd) {}
    ~BufferTarget() override { flush(); }
    void writeChars(const XMLByte* const bytes, const XMLSize_t count, xercesc::XMLFormatter* const) override {
        buf_.append(reinterpret_cast<const char*>(bytes), count);
        if (buf_.size() >= (1 << 16)) flush();
    }
    void flush() override {
        if (!buf_.empty() && ::write(fd_, buf_.data(), buf_.size()) < 0) std::perror("write");
        buf_.clear();
    }

private:
    int fd_;
    std::string buf_;
};

double formatterPass(const xercesc::DOMDocument* doc, const fs::path& to) {
    using namespace xercesc;
    static const XMLCh lt[] = {'<', 0}, slashGt[] = {'/', '>', '\n', 0}, gtNl[] = {'>', '\n', 0},
                       ltSlash[] = {'<', '/', 0}, eqQ[] = {'=', '"', 0}, q[] = {'"', 0}, sp[] = {' ', 0},
                       utf8[] = {'U', 'T', 'F', '-', '8', 0};
    double t = now();
    int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    {
        BufferTarget target(fd);
        XMLFormatter fmt(utf8, &target, XMLFormatter::NoEscapes, XMLFormatter::UnRep_CharRef);
        struct Frame {
            const DOMElement* e;
            const DOMNode* next;
        };
        std::vector<Frame> stack;
        auto enter = [&](const DOMElement* e) {
            fmt << XMLFormatter::NoEscapes << lt << e->getTagName();
            const DOMNamedNodeMap* attrs = e->getAttributes();
            for (XMLSize_t i = 0, n = attrs->getLength(); i < n; ++i) {
                const DOMNode* a = attrs->item(i);
                fmt << XMLFormatter::NoEscapes << sp << a->getNodeName() << eqQ << XMLFormatter::AttrEscapes
                    << a->getNodeValue() << XMLFormatter::NoEscapes << q;
            }
            const DOMNode* first = e->getFirstChild();
            fmt << (first ? gtNl : slashGt);
            if (first) stack.push_back({e, first});
        };
        enter(doc->getDocumentElement());
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next) {
                const DOMNode* n = f.next;
                f.next = n->getNextSibling();
                if (n->getNodeType() == DOMNode::ELEMENT_NODE) enter(static_cast<const DOMElement*>(n));
                continue;
            }
            fmt << XMLFormatter::NoEscapes << ltSlash << f.e->getTagName() << gtNl;
            stack.pop_back();
        }
    }
    ::fsync(fd);  // the backend's save syncs before it renames
    ::close(fd);
    return now() - t;
}

void row(const std::string& what, double ours, double base) {
    std::printf("%-34s %10.3f s %12.3f s %8.2fx\n", what.c_str(), ours, base, base > 0 ? ours / base : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    Tp::Initialize();
    if (argc == 5 && std::string(argv[1]) == "--cold") return cold(argv[2], argv[3], std::atoi(argv[4]));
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
        // Warm: each the second of its kind in this process.
        double open = 0, openPeak = 0, parse = 0;
        for (int pass = 0; pass < 2; ++pass) {
            DomDataNetwork first(&Tp::descriptor, nullptr);
            bench::ResetPeak();
            double t = now();
            first.OpenExisting(file.string(), "", 2);
            open = now() - t;
            openPeak = bench::PeakMB();
            first.CloseNoUpdate();
        }
        for (int pass = 0; pass < 2; ++pass) parse = plainParse(file);
#ifdef ZARN_BENCH_LIBXML2
        double peer = 0;
        for (int pass = 0; pass < 2; ++pass) peer = libxml2Parse(file);
        bench::Row("libxml2 validating parse, warm", n, peer, 0, 0);
#endif
        row("open " + std::to_string(n) + " objects", open, parse);
        DomDataNetwork dn(&Tp::descriptor, nullptr);
        dn.OpenExisting(file.string(), "", 2);
        bench::ResetPeak();
        double t = now();
        dn.SaveAs((dir / "saved.xml").string());
        double save = now() - t;
        double savePeak = bench::PeakMB();
        double pass = formatterPass(dn.Document()->doc, dir / "plain.xml");
        row("save " + std::to_string(n) + " objects", save, pass);
        // Where the save's time goes: the same document written to a device, which is
        // neither synced nor renamed, is the formatting alone.
        t = now();
        dn.SaveAs("/dev/null");
        row("  of it formatting (to /dev/null)", now() - t, save);
        bench::Row("XML open, warm", n, open, parse, openPeak);
        bench::Row("XML save", n, save, pass, savePeak);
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

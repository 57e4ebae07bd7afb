// The server side of the transport floor of a translation: a bare ORB server of our IDL with
// a feed that serves one document, decoded once and kept, and a sink that does nothing with
// what it is given. What a translation's two calls cost against it (fetching the document,
// publishing the result) is the least any translation of those documents can take over the
// same ORB; bench_translate makes the calls.
//   bench_transport_floor_server --dir D --document FILE [--feed NAME] [--sink NAME]
// It listens on 127.0.0.1 with an ephemeral port and writes D/floor_address ("host:port")
// once it is ready; it runs until it is stopped.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "idl/zarn.h"
#include "tests/backplane/document_cdr.h"
#include "tests/backplane/servant_address.h"

namespace {

std::unique_ptr<ZARN::Document> g_document;

class FeedImpl : public POA_ZARN::TranslatorFeed {
public:
    void subscribe(ZARN::TranslatorNotifyCallback_ptr) override {}
    // The caller's copy: the ORB marshals it into the reply and deletes it.
    ZARN::Document* fetchDocument(CORBA::Long) override { return new ZARN::Document(*g_document); }
};

class SinkImpl : public POA_ZARN::TranslatorSink {
public:
    void publishDocument(const ZARN::NameVersion&, const char*, CORBA::Long, const ZARN::Document&,
                         CORBA::Long) override {}
};

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    std::string dir, document, feedName = "Feed", sinkName = "Sink";
    // The ORB options of the test Backplane, so that only the servants differ.
    static char endpointFlag[] = "-ORBendPoint", endpoint[] = "giop:tcp:127.0.0.1:";
    static char sizeFlag[] = "-ORBgiopMaxMsgSize", size[] = "268435456";
    std::vector<char*> orbArgs{argv[0], endpointFlag, endpoint, sizeFlag, size};
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (i + 1 < argc && a == "--dir") dir = argv[++i];
            else if (i + 1 < argc && a == "--document") document = argv[++i];
            else if (i + 1 < argc && a == "--feed") feedName = argv[++i];
            else if (i + 1 < argc && a == "--sink") sinkName = argv[++i];
            else orbArgs.push_back(argv[i]);
        }
        if (dir.empty() || document.empty()) throw std::runtime_error("--dir and --document are required");
        int orbArgc = static_cast<int>(orbArgs.size());
        orbArgs.push_back(nullptr);
        CORBA::ORB_var orb = CORBA::ORB_init(orbArgc, orbArgs.data());
        g_document.reset(test_backplane::ReadDocumentFile(document));
        CORBA::Object_var obj = orb->resolve_initial_references("omniINSPOA");
        PortableServer::POA_var ins = PortableServer::POA::_narrow(obj.in());
        auto* feed = new FeedImpl;
        auto* sink = new SinkImpl;
        CORBA::Object_var held = test_backplane::Activate(ins.in(), "ZARN/" + feedName, feed);
        obj = test_backplane::Activate(ins.in(), "ZARN/" + sinkName, sink);
        PortableServer::POAManager_var mgr = ins->the_POAManager();
        mgr->activate();

        const std::string address = test_backplane::AddressOf(orb.in(), obj.in());
        test_backplane::WriteAddressFile(dir + "/floor_address", address);
        orb->run();
    } catch (const CORBA::Exception& e) {
        std::cerr << "bench_transport_floor_server: CORBA exception " << e._name() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "bench_transport_floor_server: " << e.what() << "\n";
        return 2;
    }
    return 0;
}

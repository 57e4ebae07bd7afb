// Fuzz target: a ZARN::Document as CDR bytes (as the test Backplane stores it), decoded
// and each structured element unwrapped into an in-memory model of the wire tests'
// fixed paradigm, the way a fetch receives it. Refusals are the library's exceptions.
// The bytes are read by wire_test::ReadDocument, which accepts what the test Backplane's
// DecodeDocument accepts: omniidl's own extraction loses the half-read element of every
// document cut inside one, which filled the process's memory within minutes of fuzzing.
// Any values are taken only with basic type codes: omniORB's reader of nested ones (value
// types) is not this project's code, and crashes on some malformed ones.
#include <cstdint>
#include <memory>

#include "pym/core/data_network.h"
#include "pym/core/pym_exception.h"
#include "pym/corba/pymcorba_exception.h"
#include "pym/corba/unwrap.h"
#include "pym/corba/wire_ids.h"
#include "document_reader.h"
#include "test_paradigm.h"
#include "tests/backplane/document_cdr.h"

using wire_test::TestParadigm;

namespace {

TestParadigm* paradigm = nullptr;

void Receive(const ZARN::DataNetwork& dn) {
    DataNetwork* net = CreateBackendDataNetwork("wire.mem", paradigm->descriptor(), nullptr);
    if (!net) std::abort();
    try {
        net->CreateNew("wire.mem", "", paradigm->rootClass(), 2);
        PymCORBA::ClearWireIdTable();
        Object root = net->GetRootObject();
        const ZARN::Obj* rootRecord = nullptr;
        for (CORBA::ULong i = 0; i < dn.objects.length(); ++i)
            if (dn.objects[i].id.id == dn.root.id) {
                rootRecord = &dn.objects[i];
                break;
            }
        PymCORBA::SetReceivedId(root.uniqueId(), dn.root.host, dn.root.process, dn.root.thread, dn.root.id);
        if (rootRecord) PymCORBA::UnwrapAttributes(root, *rootRecord);
        PymCORBA::UnwrapDataNetwork(net, paradigm->diagram(), dn.objects, root, dn.root.id);
        (void)wire_test::Dump(root);
    } catch (const pym_exception&) {
    } catch (const pymcorba_exception&) {
    } catch (const CORBA::SystemException&) {
        // A value that omniORB keeps marshalled inside an Any (a record's userData) is
        // only decoded when it is read, and a malformed one raises MARSHAL there. The
        // fetch's guard turns it into the Backplane layer's "Caught a CORBA::Exception".
    }
    PymCORBA::ClearWireTables();
    try {
        net->CloseNoUpdate();
        delete net;
    } catch (const pym_exception&) {
    }
}

// test_backplane::DecodeDocument's framing: an encapsulation holding exactly one Document.
ZARN::Document* Decode(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return nullptr;
    try {
        test_backplane::EncapsulationStream s(data, static_cast<CORBA::ULong>(size));
        std::unique_ptr<ZARN::Document> doc(new ZARN::Document);
        wire_test::ReadDocument(s, *doc, wire_test::AnyTypes::basic);
        if (s.checkInputOverrun(1, 1)) return nullptr;  // trailing bytes
        return doc.release();
    } catch (const CORBA::SystemException&) {
        return nullptr;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    wire_test::EnsureLocalOrb();
    paradigm = new TestParadigm(WIRE_TEST_DIR "/wire_test.paradigm", TestParadigm::Binding::local);
    paradigm->Initialize();
    PymCORBA::InstallWireTypes(&paradigm->wireTypes());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<ZARN::Document> doc;
    try {
        doc.reset(Decode(data, size));
        if (!doc) return 0;
    } catch (const CORBA::Exception&) {
        return 0;
    } catch (const omniORB::fatalException&) {
        // omniORB's own assertion, met when an Any holds a fixed-point value with
        // malformed digits; a fetch's guard reports it through its catch-all clause.
        return 0;
    }
    for (CORBA::ULong i = 0; i < doc->documents.length(); ++i)
        if (doc->documents[i]._d() == ZARN::structElem) Receive(doc->documents[i].sElem().data);
    return 0;
}

// glyn2vantor end to end on a document whose compound serves as an archetype: an instance
// and a subtype of it, with the signals that join its primitives' ports, are rebuilt by
// the translator's receiver through createChild, translated and published.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "paradigms/glyn.h"
#include "pym/mem/static_data_network.h"
#include "tests/backplane/test_backplane.h"
#include "tests/support/canonical_dump.h"
#include "tests/translator/sample_document.h"
#include "tests/translator/translator_run.h"

namespace fs = std::filesystem;
using namespace translator_run;

namespace {

template <class T>
T named(const Object& parent, const std::string& name) {
    T m = T::Create(parent);
    m.name() = name;
    return m;
}

GLYN::Compound derive(const Object& parent, const GLYN::Compound& archetype, bool subtype, const std::string& name) {
    GLYN::Compound c(AdoptRef{}, parent.impl->createChild(NullChildRole, GLYN::Compound::metaClass, archetype.impl,
                                                           subtype, true));
    c.name() = name;
    return c;
}

void signal(const Object& owner, const GLYN::Port& from, const GLYN::Port& to) {
    GLYN::Signal s = GLYN::Signal::Create(owner);
    s.srcSignal_end() = from;
    s.dstSignal_end() = to;
}

// A compound "Plant" whose signals join the ports of its two primitives and its own, used
// as an archetype by an instance and a subtype in the same signal flow. The local copies
// are made by the in-memory backend before the document is sent.
void buildPlantFamily(const GLYN::RootFolder& root, std::string* localDump) {
    root.name() = "Family";
    GLYN::SignalFlow flow = named<GLYN::SignalFlow>(root, "Signals");
    GLYN::Compound plant = named<GLYN::Compound>(flow, "Plant");
    GLYN::InputPort u = named<GLYN::InputPort>(plant, "u");
    GLYN::OutputPort y = named<GLYN::OutputPort>(plant, "y");
    GLYN::Primitive motor = named<GLYN::Primitive>(plant, "Motor");
    GLYN::InputPort mu = named<GLYN::InputPort>(motor, "in");
    GLYN::OutputPort my = named<GLYN::OutputPort>(motor, "out");
    GLYN::Primitive sensor = named<GLYN::Primitive>(plant, "Sensor");
    GLYN::InputPort su = named<GLYN::InputPort>(sensor, "in");
    GLYN::OutputPort sy = named<GLYN::OutputPort>(sensor, "out");
    signal(plant, u, mu);
    signal(plant, my, su);
    signal(plant, sy, y);
    derive(flow, plant, false, "Plant instance");
    derive(flow, plant, true, "Plant subtype");
    *localDump = CanonicalDump(root);
}

}  // namespace

TEST(ArchetypeEndToEnd, AnInstanceAndASubtypeOfACompoundAreTranslatedAndPublished) {
    bindThisProcess();
    TempFolder tmp;
    TestBackplane::Options o;
    o.paradigmFiles = {paradigmFile("glyn.paradigm"), paradigmFile("vantor.paradigm")};
    o.notifications = {"FamilyDoc,1.0,-,1,0,0"};
    TestBackplane bp(o);
    setenv("ZARN_CONFIG_FILE_PATH", bp.folder().c_str(), 1);  // for the translator

    std::string local;
    {
        StaticDataNetwork net(&GLYN::descriptor);
        net.CreateNew("___family.mem", "", GLYN::RootFolder::metaClass, 2);
        {
            GLYN::RootFolder root = GLYN::RootFolder::Cast(net.GetRootObject());
            buildPlantFamily(root, &local);
            std::unique_ptr<ZARN::Document> doc(sample::MakeDocument(root, {}));
            bp.putDocument(1, *doc);
        }
        net.CloseNoUpdate();
    }
    for (const char* line : {"archetype = root/SignalFlow[0]/Base[0] (instance)",
                             "archetype = root/SignalFlow[0]/Base[0] (subtype)"})
        EXPECT_NE(local.find(line), std::string::npos) << line << "\n" << local;

    fs::path work = fs::path(tmp.path()) / "work";
    RunResult r = runTranslator(work, {"0", "Feed", "Sink"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(bp.publishedCount(), 1);
    std::unique_ptr<ZARN::Document> published(bp.published(1));
    std::string shown = sample::ShowDocument(*published);
    for (const char* part : {"Compound \"Plant\"", "Compound \"Plant instance\"", "Compound \"Plant subtype\""})
        EXPECT_NE(shown.find(part), std::string::npos) << part << "\n" << shown;

    // The GLYN model comes back as it was sent, copies and their signals included.
    StaticDataNetwork back(&GLYN::descriptor);
    back.CreateNew("___back.mem", "", GLYN::RootFolder::metaClass, 2);
    for (CORBA::ULong i = 0; i < published->documents.length(); ++i) {
        const ZARN::DocumentElement& e = published->documents[i];
        if (e._d() == ZARN::unstructElem || std::string(e.sElem().paradigm.name.in()) != "GLYN") continue;
        sample::UnwrapInto(e.sElem(), back, GLYN::umlDiagram);
    }
    std::string received = CanonicalDump(back);
    for (const char* kept : {"link dstSignal", "end srcSignal", "(instance, copy)", "(subtype, copy)"})
        EXPECT_NE(received.find(kept), std::string::npos) << kept << "\n" << received;
    back.CloseNoUpdate();
}

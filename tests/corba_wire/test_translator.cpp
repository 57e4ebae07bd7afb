/*
 * Runs the test translator: the two paradigms are made on first use and never freed, and they hand
 * the framework base their descriptors and root class handles. For each document, translate first
 * notes its id, then fills the target network's root Report from the source model. It ends the
 * translation with both networks, target first; a pym_exception along the way is only logged.
 */
#include "test_translator.h"

#include <iostream>

#include "pym/core/pym_exception.h"
#include "pym/corba/translator_log.h"
#include "pym/corba/wrap.h"

namespace wire_test {

// Never deleted, so the paradigm and its handles outlive every translator and network that holds
// them.
TestParadigm& SourceParadigm() {
    static TestParadigm* p = new TestParadigm(WIRE_TEST_DIR "/wire_test.paradigm", TestParadigm::Binding::remote);
    return *p;
}

TestParadigm& TargetParadigm() {
    static TestParadigm* p = new TestParadigm(WIRE_TEST_DIR "/wire_target.paradigm", TestParadigm::Binding::remote);
    return *p;
}

// The root class handles are read here, before any binding, so the base receives the handles that
// hold the null object until Initialize.
TestTranslator::TestTranslator(std::int32_t argc, char** argv, TranslatorLog* log)
    : Translator(SourceParadigm().descriptor(), "WireTest", "1.0", SourceParadigm().rootClassHandle(),
                 TargetParadigm().descriptor(), "WireTarget", "2.0", TargetParadigm().rootClassHandle(), argc, argv,
                 log) {}

void TestTranslator::translate(const std::string& name, const std::string& version, const std::string& remarks,
                               std::int32_t value) {
    // Recorded before the try, so a document whose translation throws is still listed.
    translated.push_back(CurrentDocumentId());
    // A failed translation publishes nothing, and the framework goes on.
    try {
        TestParadigm& src = SourceParadigm();
        TestParadigm& dst = TargetParadigm();
        Object source = SourceNetwork()->GetRootObject();
        Object report = TargetNetwork()->GetRootObject();
        std::int32_t count = 1;
        PymCORBA::CountObjects(source, count);
        report->setStringAttr(dst.attr("Report", "source"), name, true);
        report->setIntegerAttr(dst.attr("Report", "objects"), count, true);
        // One Entry per Box directly under the source root, each named after its box; nested boxes
        // are not visited.
        for (const Object& box : MakeObjectVector(source->getChildren(src.childRole("Root", "Box"), Object()))) {
            Object entry(report->createChild(dst.childRole("Report", "Entry"), dst.cls("Entry"), nullptr, false, true));
            entry->setStringAttr(dst.attr("Entry", "name"), box->getStringAttr(src.attr("Named", "name")), true);
        }
        // The target goes first, so in the published document the report comes before the source
        // model.
        endTranslation({TargetNetwork(), SourceNetwork()}, name, version, remarks);
    } catch (const pym_exception& e) {
        if (Log()) Log()->log(1, "Error", e.what());
    }
}

}  // namespace wire_test

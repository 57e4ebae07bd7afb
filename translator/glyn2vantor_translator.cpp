/*
 * Implements the GLYN-to-VANTOR translator. The constructor hands both paradigms' descriptors,
 * names, versions and root classes, plus the command line, to Translator. translate copies the
 * document name into both roots, builds the design space from the fetched GLYN model, and then
 * publishes the target and source networks together.
 */
#include "translator/glyn2vantor_translator.h"

#include <iostream>

#include "paradigms/glyn.h"
#include "paradigms/vantor.h"
#include "pym/core/pym_exception.h"
#include "pym/corba/translator_log.h"
#include "translator/design_space.h"

Glyn2VantorTranslator::Glyn2VantorTranslator(std::int32_t argc, char** argv, TranslatorLog* log)
    : Translator(&GLYN::descriptor, "GLYN", "1.0", GLYN::RootFolder::metaClass, &VANTOR::descriptor, "VANTOR",
                 "1.0", VANTOR::VantorSystem::metaClass, argc, argv, log) {}

void Glyn2VantorTranslator::translate(const std::string& name, const std::string& version,
                                      const std::string& /*remarks*/, std::int32_t /*value*/) {
    // The definition files of this document's models are looked up among the attachments
    // fetched with the source network.
    CORBADataNetwork* source = SourceNetwork();
    // The lambda holds the raw network pointer, so it is only valid while the source network
    // lives; buildDesignSpace resolves definition-file names through it.
    const AttachmentLookup attachments = [source](const std::string& file) {
        return source->getAdditionalFile(file);
    };
    try {
        {
            GLYN::RootFolder rootFolder = GLYN::RootFolder::Cast(source->GetRootObject());
            // An empty project name is filled with the document name; an existing one is kept.
            if (rootFolder.prjName().get().empty()) rootFolder.prjName() = name;
            VANTOR::VantorSystem system = VANTOR::VantorSystem::Cast(TargetNetwork()->GetRootObject());
            system.SystemName() = name;
            buildDesignSpace(system, rootFolder, attachments);
        }
        // Reached only if building threw nothing. The caller's remarks and value are ignored in
        // favour of the fixed remarks.
        endTranslation({TargetNetwork(), source}, name, version, kTranslationRemarks);
    } catch (const pym_exception& e) {
        std::cout << EscapeControls(e.what()) << std::endl;
    }
}

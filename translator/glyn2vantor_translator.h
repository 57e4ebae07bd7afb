// Glyn2VantorTranslator: the Translator that turns GLYN documents into VANTOR design
// spaces and publishes both models as one document. Constructed once by glyn2vantor's
// entry point (main.cpp); the end-to-end tests run that program.
#pragma once

#include <cstdint>
#include <string>

#include "pym/corba/translator.h"

class TranslatorLog;

class Glyn2VantorTranslator : public Translator {
public:
    // Source GLYN 1.0 (root RootFolder), target VANTOR 1.0 (root VantorSystem); the
    // command line is "verbosity feed sink [ORB options]".
    Glyn2VantorTranslator(std::int32_t argc, char** argv, TranslatorLog* log);

    // Builds the design space of the fetched GLYN model and publishes the VANTOR and the
    // updated GLYN network. A modelling-library failure is reported on standard output and
    // nothing is published for this document; the process goes on.
    void translate(const std::string& name, const std::string& version, const std::string& remarks,
                   std::int32_t value) override;
};

// The remarks every published document carries.
inline constexpr const char* kTranslationRemarks = "After the GLYN->VANTOR translation";

// A small translator on the framework, for the end-to-end tests: it turns each received
// WireTest model into a WireTarget report (the source's name, its object count and one
// entry per top-level box) and publishes the report followed by the source model.
#pragma once

#include <cstdint>
#include <string>

#include "pym/corba/translator.h"
#include "test_paradigm.h"

namespace wire_test {

// The two paradigms, bound to the Backplane when the translator's networks are built.
TestParadigm& SourceParadigm();
TestParadigm& TargetParadigm();

class TestTranslator : public Translator {
public:
    TestTranslator(std::int32_t argc, char** argv, TranslatorLog* log);

    void translate(const std::string& name, const std::string& version, const std::string& remarks,
                   std::int32_t value) override;

    // Documents translated so far, in order (for in-process tests).
    std::vector<std::int32_t> translated;
    // Points publishing at another sink object (for in-process tests).
    void setSink(const char* name) { sinkName = name; }
};

}  // namespace wire_test

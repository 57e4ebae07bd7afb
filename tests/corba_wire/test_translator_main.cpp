// The test translator as a program: test_translator <verbosity> <feed> <sink>.
#include <iostream>

#include "pym/core/pym_exception.h"
#include "pym/corba/pymcorba_exception.h"
#include "pym/corba/translator_log.h"
#include "test_translator.h"

// Static, so the log outlives the translator that writes to it.
int main(int argc, char** argv) {
    static TranslatorLog log("Translator_WIRETEST", "");
    try {
        wire_test::TestTranslator translator(argc, argv, &log);
        translator.run();
    } catch (const pymcorba_exception& e) {
        std::cerr << e.what() << " (" << e.code() << ")" << std::endl;
        return 2;
    } catch (const pym_exception& e) {
        std::cerr << e.what() << std::endl;
        return 3;
    }
    return 1;
}

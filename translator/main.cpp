// glyn2vantor: the GLYN-to-VANTOR translator program.
//   glyn2vantor <log verbosity> <feed name> <sink name> [ORB options]
// Exit status 0 after the last notification has been handled, 1 when a failure ended it.
#include <iostream>

#include "pym/core/pym_exception.h"
#include "pym/corba/pymcorba_exception.h"
#include "pym/corba/translator_log.h"
#include "translator/backends.h"
#include "translator/glyn2vantor_translator.h"

namespace {

// The program's one log, "BackPlane.log" in the working folder, opened for append
// when the program starts (so a run that logs nothing still finds or leaves the file)
// and closed at exit.
TranslatorLog translatorLog("Translator_GLYN2VANTOR", "");

}  // namespace

int main(int argc, char** argv) {
    RegisterProgramBackends();
    try {
        // On the stack, so that an exception leaving run() destroys it on the way out.
        Glyn2VantorTranslator translator(argc, argv, &translatorLog);
        translator.run();
    } catch (const pym_exception& e) {
        std::cout << e.what() << std::endl;
        translatorLog.log(1, "Error", e.what());
    } catch (const pymcorba_exception& e) {
        std::cout << e.what() << std::endl;
        translatorLog.log(1, "Error", e.what());
    } catch (...) {
        std::cerr << "Fatal exception" << std::endl;
        translatorLog.log(1, "Error", "Fatal exception");
    }
    // Every way here is a failure: a normal end leaves the process from inside run().
    return 1;
}

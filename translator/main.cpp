// glyn2vantor: the GLYN-to-VANTOR translator program.
//   glyn2vantor <log verbosity> <feed name> <sink name> [ORB options]
//   glyn2vantor --version
// Exit status 0 after the last notification has been handled or after --version, 1 when
// a failure ended it; SIGTERM and SIGINT end it as those signals do, once its temporary
// files are removed.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "pym/core/pym_exception.h"
#include "pym/corba/corba_data_network.h"
#include "pym/corba/corba_startup.h"
#include "pym/corba/pymcorba_exception.h"
#include "pym/corba/translator_log.h"
#include "translator/backends.h"
#include "translator/glyn2vantor_translator.h"

namespace {

// The program's one log, "BackPlane.log" in the working folder, opened for append when a
// run starts (so a run that logs nothing still finds or leaves the file) and closed at
// exit. Kept in static storage, so that it is closed also when the process ends from
// inside run(); made only after --version has been ruled out, which leaves no file.
std::optional<TranslatorLog> translatorLog;

constexpr const char* kUsage = "Usage: glyn2vantor <verbosity> <feed> <sink> [ORB options]";

// What the binding says when none of the folders below holds the configuration file.
constexpr const char* kConfigNotFound = "Could not find the backplane_server_url.config file.";

// The folders the binding looks in for the configuration file, in its order: the working
// folder, its parent and the folder named by ZARN_CONFIG_FILE_PATH.
std::string FoldersSearched() {
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    std::string line = "Folders searched for " + std::string(PymCORBA::kConfigFileName) + ": ";
    if (ec) {
        line += "the working folder, its parent";
    } else {
        line += "\"" + EscapeControls(here.string()) + "\", \"" + EscapeControls(here.parent_path().string()) + "\"";
    }
    if (const char* env = std::getenv("ZARN_CONFIG_FILE_PATH")) {
        line += " and \"" + EscapeControls(env) + "\" (ZARN_CONFIG_FILE_PATH)";
    } else {
        line += " (ZARN_CONFIG_FILE_PATH is not set)";
    }
    return line;
}

// SIGTERM and SIGINT are blocked in every thread (the ORB's too, started later) and taken
// by one thread of their own: it logs the signal, removes the attachment files and ends
// the process with that signal, as if it had not been caught.
void HandleEndingSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        int signo = 0;
        while (sigwait(&set, &signo) != 0) {
        }
        if (translatorLog)
            translatorLog->log(1, "Signal", std::string(signo == SIGTERM ? "SIGTERM" : "SIGINT") +
                                                " received; the temporary files are removed and the translator ends");
        PymCORBA::RemoveAllTemporaryFiles();
        ::signal(signo, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signo);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        raise(signo);
        _exit(128 + signo);
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "glyn2vantor " << GLYN2VANTOR_VERSION << std::endl;
        return 0;
    }
    translatorLog.emplace("Translator_GLYN2VANTOR", "");
    HandleEndingSignals();
    RegisterProgramBackends();
    try {
        // On the stack, so that an exception leaving run() destroys it on the way out.
        Glyn2VantorTranslator translator(argc, argv, &*translatorLog);
        translator.run();
    } catch (const pym_exception& e) {
        std::cout << EscapeControls(e.what()) << std::endl;
        translatorLog->log(1, "Error", e.what());
    } catch (const pymcorba_exception& e) {
        std::cout << EscapeControls(e.what()) << std::endl;
        // The translator refuses fewer than three arguments before it reads any.
        if (argc < 4) {
            std::cout << kUsage << std::endl;
        } else if (std::strcmp(e.what(), kConfigNotFound) == 0) {
            std::cout << FoldersSearched() << std::endl;
        }
        translatorLog->log(1, "Error", e.what());
    } catch (...) {
        std::cerr << "Fatal exception" << std::endl;
        translatorLog->log(1, "Error", "Fatal exception");
    }
    // Every way here is a failure: a normal end leaves the process from inside run().
    return 1;
}

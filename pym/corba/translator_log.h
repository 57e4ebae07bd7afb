// TranslatorLog: the text log of a translator process ("[name::mm/dd/yy hh:mm:ss.mmm]
// category message"), and the program's one instance, translatorLog. Written by the
// translator framework, the CORBA data network and the program entry.
#pragma once

#include <cstdint>
#include <ctime>
#include <fstream>
#include <string>

class TranslatorLog {
public:
    // An empty path means "BackPlane.log" in the working folder. The file is opened
    // for appending and created when missing; when it cannot be opened every line is
    // silently dropped.
    TranslatorLog(const std::string& name, const std::string& path);
    TranslatorLog(const TranslatorLog&) = delete;
    TranslatorLog& operator=(const TranslatorLog&) = delete;
    ~TranslatorLog();

    // Writes one line when verbosity >= level.
    void log(std::int32_t level, const std::string& category, const std::string& message);

    // The line as written, for a given local time and millisecond (without the end of line).
    static std::string FormatLine(const std::string& name, const std::tm& local, std::int32_t millis,
                                  const std::string& category, const std::string& message);

    // Set from the first command-line argument by the translator framework.
    std::int32_t verbosity;

private:
    friend TranslatorLog& MakeDeferredLog();
    struct Deferred {};
    TranslatorLog(const std::string& name, Deferred);
    void open();

    std::ofstream out_;
    std::string name_;
    std::string path_;
    bool opened_;
};

// The process-wide log "Translator_GLYN2VANTOR", appending to "BackPlane.log" in the
// working folder. Its file is opened when the first line passes the verbosity, so a
// process that never logs (every test of this layer) leaves no file behind.
extern TranslatorLog& translatorLog;

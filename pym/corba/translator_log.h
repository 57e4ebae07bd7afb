// TranslatorLog: the text log of a translator process ("[name::mm/dd/yy hh:mm:ss.mmm]
// category message"). Written by the translator framework, the CORBA data network and
// the program entry; each translator program owns its one instance.
#pragma once

#include <cstdint>
#include <ctime>
#include <fstream>
#include <string>

class TranslatorLog {
public:
    // An empty path means "BackPlane.log" in the working folder. The file is opened
    // here, for appending, and created when missing; when it cannot be opened every
    // line is silently dropped.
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
    std::ofstream out_;
    std::string name_;
};

// TranslatorLog: the text log of a translator process ("[name::mm/dd/yy hh:mm:ss.mmm]
// category message"). Written by the translator framework, the CORBA data network and
// the program entry; each translator program owns its one instance.
#pragma once

#include <cstdint>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

// Text from outside the program (wire texts, file contents, names) as it may be written
// to the log or the terminal: control bytes, DEL and the backslash itself become \xNN,
// so that such text can neither start a line of its own nor steer the terminal.
inline std::string EscapeControls(std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f || c == '\\') {
            out += "\\x";
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

class TranslatorLog {
public:
    // An empty path means "BackPlane.log" in the working folder. The file is opened
    // here, for appending, and created when missing; when it cannot be opened every
    // line is silently dropped.
    TranslatorLog(const std::string& name, const std::string& path);
    TranslatorLog(const TranslatorLog&) = delete;
    TranslatorLog& operator=(const TranslatorLog&) = delete;
    ~TranslatorLog();

    // Writes one line when verbosity >= level, the category and the message escaped
    // (EscapeControls). Lines from several threads do not mix.
    void log(std::int32_t level, const std::string& category, const std::string& message);

    // The line as written, for a given local time and millisecond (without the end of line).
    static std::string FormatLine(const std::string& name, const std::tm& local, std::int32_t millis,
                                  const std::string& category, const std::string& message);

    // Set from the first command-line argument by the translator framework.
    std::int32_t verbosity;

private:
    std::ofstream out_;
    std::string name_;
    std::mutex lock_;
};

/*
 * Appends timestamped lines to a log file: log drops lines above the verbosity, stamps the local
 * time with milliseconds and writes the line built by FormatLine, "[name::MM/DD/YY HH:MM:SS.mmm]
 * category message".
 */
#include "pym/corba/translator_log.h"

#include <chrono>
#include <cstdio>

TranslatorLog::TranslatorLog(const std::string& name, const std::string& path) : verbosity(0), name_(name) {
    // An empty path falls back to a default file name, and append mode keeps earlier lines; if the
    // open fails, out_ stays false and log writes nothing.
    out_.open(path.empty() ? std::string("BackPlane.log") : path, std::ios::out | std::ios::app);
}

TranslatorLog::~TranslatorLog() = default;

std::string TranslatorLog::FormatLine(const std::string& name, const std::tm& t, std::int32_t millis,
                                      const std::string& category, const std::string& message) {
    char stamp[64];
    // Clamped to 0..999 so %03d always gives exactly three digits.
    int ms = millis < 0 ? 0 : (millis > 999 ? 999 : millis);
    std::snprintf(stamp, sizeof stamp, "::%02d/%02d/%02d %02d:%02d:%02d.%03d] ", t.tm_mon + 1, t.tm_mday,
                  t.tm_year % 100, t.tm_hour, t.tm_min, t.tm_sec, ms);
    std::string line;
    line.reserve(name.size() + category.size() + message.size() + 32);
    line += "[";
    line += name;
    line += stamp;
    line += category;
    line += " ";
    line += message;
    return line;
}

void TranslatorLog::log(std::int32_t level, const std::string& category, const std::string& message) {
    // Verbosity starts at 0, so even level 1 lines are dropped until it is raised.
    if (verbosity < level) return;
    std::lock_guard<std::mutex> g(lock_);
    if (!out_) return;
    auto now = std::chrono::system_clock::now();
    std::time_t secs = std::chrono::system_clock::to_time_t(now);
    // The milliseconds since the epoch modulo 1000 give the fraction of the current second.
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&secs, &local);
    out_ << FormatLine(name_, local, static_cast<std::int32_t>(millis), EscapeControls(category),
                       EscapeControls(message)) << std::endl;
}

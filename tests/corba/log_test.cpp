// The translator log: line format, levels against verbosity, appending.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pym/corba/translator_log.h"
#include "tests/backplane/test_backplane.h"
#include "tests/corba/corba_test_support.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Only the fields FormatLine prints are filled. tm_mon counts from 0 and tm_year from 1900, so
// At(3, 4, 2009, ...) stands for March 4, 2009.
std::tm At(int month, int day, int year, int h, int m, int s) {
    std::tm t{};
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_year = year - 1900;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    return t;
}

TEST(TranslatorLogFormat, LinesInTheLogFormatWithZeroPaddedMilliseconds) {
    struct Case {
        std::tm when;
        int millis;
        const char* category;
        const char* message;
        const char* line;
    };
    // The format is [name::MM/DD/YY HH:MM:SS.mmm] category message. A space follows the category
    // even when the message is empty, hence the trailing spaces, and 7 ms prints as 007.
    const Case cases[] = {
        {At(3, 4, 2009, 5, 6, 7), 7, "Starts fetching a document:", "12",
         "[Translator_GLYN2VANTOR::03/04/09 05:06:07.007] Starts fetching a document: 12"},
        {At(12, 31, 2010, 23, 59, 58), 42, "Starts working", "",
         "[Translator_GLYN2VANTOR::12/31/10 23:59:58.042] Starts working "},
        {At(1, 1, 2000, 0, 0, 0), 123, "Fatal error", "",
         "[Translator_GLYN2VANTOR::01/01/00 00:00:00.123] Fatal error "},
        {At(7, 9, 2026, 14, 3, 0), 0, "Published a document:", "Doc v1.0 remarks",
         "[Translator_GLYN2VANTOR::07/09/26 14:03:00.000] Published a document: Doc v1.0 remarks"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TranslatorLog::FormatLine("Translator_GLYN2VANTOR", c.when, c.millis, c.category, c.message), c.line);
}

TEST(TranslatorLog, WritesOnlyLevelsWithinTheVerbosity) {
    TempFolder dir;
    struct Case {
        int verbosity;
        int lines;  // of one level-1 and one level-3 line
    };
    // A line is written when its level is at most the verbosity: verbosity 2 lets the level-1 line
    // through but not the level-3 one, giving one line.
    const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {7, 2}};
    for (const Case& c : cases) {
        const std::string path = dir.path() + "/v" + std::to_string(c.verbosity) + ".log";
        {
            TranslatorLog log("T", path);
            log.verbosity = c.verbosity;
            log.log(1, "Fatal error", "");
            log.log(3, "Starts working", "");
        }
        std::string text = ReadAll(path);
        int n = 0;
        for (char ch : text) n += ch == '\n';
        EXPECT_EQ(n, c.lines) << "verbosity " << c.verbosity;
        if (c.lines > 0) {
            EXPECT_EQ(text.rfind("[T::", 0), 0u);
            EXPECT_NE(text.find("] Fatal error \n"), std::string::npos);
        }
    }
}

TEST(TranslatorLog, AppendsToAnEarlierRun) {
    TempFolder dir;
    const std::string path = dir.path() + "/BackPlane.log";
    WriteTextFile(path, "earlier\n");
    {
        TranslatorLog log("T", path);
        log.verbosity = 3;
        log.log(3, "Exists", "");
    }
    std::string text = ReadAll(path);
    // The earlier content stays at the start, so the log opens for appending, not truncation.
    EXPECT_EQ(text.rfind("earlier\n[T::", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 8), "Exists \n");
}

TEST(TranslatorLog, UnopenableFileDropsLinesSilently) {
    TempFolder dir;
    // The missing folders are not created; logging to a file that cannot be opened neither throws
    // nor writes.
    TranslatorLog log("T", dir.path() + "/missing/folder/x.log");
    log.verbosity = 3;
    EXPECT_NO_THROW(log.log(1, "Fatal error", ""));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/missing"));
}

TEST(TranslatorLog, OpensItsFileAtConstructionEvenWhenNothingIsWritten) {
    // The program's log is made when the program starts: a run that logs nothing (too
    // few arguments, verbosity 0) still leaves the file, as it leaves an earlier run's.
    TempFolder dir;
    WorkingFolder here(dir.path());
    {
        // An empty path falls back to BackPlane.log in the working folder, here the temporary one.
        // The default verbosity of 0 drops the level-1 line, so the file exists but stays empty.
        TranslatorLog log("Translator_GLYN2VANTOR", "");
        EXPECT_EQ(log.verbosity, 0);
        EXPECT_TRUE(std::filesystem::exists(dir.path() + "/BackPlane.log"));
        log.log(1, "Invalid translator arguments", "");
    }
    EXPECT_EQ(ReadAll(dir.path() + "/BackPlane.log"), "");
}

}  // namespace

// The definition-file reader: the line grammar, its limits and its warnings, as tables
// of file contents and what the reader makes of them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "translator/definition_file.h"

namespace fs = std::filesystem;

namespace {

// A disk that fails part-way through a file: while a file is named here, the first read
// of it returns at most `firstBytes` of its content and every later read fails with EIO.
struct FailingFile {
    // Device and inode together pick out the file, since read() is given only a descriptor and an
    // inode number alone can repeat on another device.
    dev_t dev = 0;
    ino_t ino = 0;  // 0: no file fails
    // The test sets this to the length of its first two lines, so the first read ends just after
    // them and the next read is the one that fails.
    size_t firstBytes = 0;
    // Counts reads of the named file. A reader that stops at the error leaves it at 2: one short
    // read and one failed read.
    int reads = 0;
} failing;

}  // namespace

// This test program's read(): the file stream reaches the system through it, so a read
// error can be made to happen after the first lines of a real file.
extern "C" ssize_t read(int fd, void* buf, size_t n) {
    struct stat st;
    // Every read in the process comes through here; the descriptor's file is looked up and
    // compared only while a file is named.
    if (failing.ino != 0 && fstat(fd, &st) == 0 && st.st_ino == failing.ino && st.st_dev == failing.dev) {
        // The post-increment lets the first read through (0 becomes 1) and makes each later read
        // fail with EIO and -1.
        if (failing.reads++ > 0) {
            errno = EIO;
            return -1;
        }
        // Shortening the first read makes the stream come back for more, and that second read is
        // the failing one; otherwise a small file would be read whole in a single call.
        n = std::min(n, failing.firstBytes);
    }
    // The system call is made directly, because calling read() here would land in this same
    // function.
    return syscall(SYS_read, fd, buf, n);
}

namespace {

// Each test gets its own folder under /tmp, made by mkdtemp and removed whole in TearDown.
class DefinitionFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/deffile_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Binary mode keeps CR and NUL bytes as written. The stream is a temporary that closes at the
    // end of the statement, so the file is complete before the path is returned. Writing the
    // default name again replaces the earlier content.
    std::string write(const std::string& content, const std::string& name = "m_definition.m") {
        std::string p = (dir_ / name).string();
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

    fs::path dir_;
};

// A compact picture of a list: per slot "-" for empty, else "name|desc|unit|fp|size...|min|max|def|s|b|bp".
std::string dump(const DefinitionFile::EntryList& list) {
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) {
        const auto& e = list[i];
        if (!out.empty()) out += " ";
        // Empty slots are IDs the file never names; for example, IDs 1 and 3 leave a gap at index
        // 1.
        if (!e) {
            out += "-";
            continue;
        }
        // Each entry records its own slot, and that slot must match where the entry sits in the
        // list.
        EXPECT_EQ(e->index, static_cast<int32_t>(i));
        out += "[" + e->Name + "|" + e->Description + "|" + e->Unit + "|" + e->FloatingPointTargetType + "|";
        // Size numbers are joined with commas, e.g. 1,2,3.
        for (size_t k = 0; k < e->Size.size(); ++k) out += (k ? "," : "") + std::to_string(e->Size[k]);
        out += "|" + std::to_string(e->Min) + "|" + std::to_string(e->Max) + "|" + std::to_string(e->DefaultValue) +
               "|" + std::to_string(e->Signed) + "|" + std::to_string(e->Bytes) + "|" + std::to_string(e->BinPoint) +
               "]";
    }
    return out;
}

// Trailing empty slots (the lists grow in tens) are cut for readability.
std::string trimmed(const DefinitionFile::EntryList& list) {
    // For example, ten slots with only the first filled dump as "[a|...]" followed by nine " -";
    // cutting those leaves just "[a|...]".
    std::string s = dump(list);
    while (s.size() >= 2 && s.compare(s.size() - 2, 2, " -") == 0) s.resize(s.size() - 2);
    // A list whose slots are all empty trims down to a lone "-", which is then shown as "", the
    // same as an empty list.
    if (s == "-") s.clear();
    return s;
}

}  // namespace

// A path that does not exist gives false, prints nothing and leaves no entries.
TEST_F(DefinitionFileTest, MissingFileReadsNothingAndSaysNothing) {
    DefinitionFile f((dir_ / "absent.m").string());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(f.read());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(f.parameters().empty());
}

// Files that cannot be read read like a missing one: false, nothing printed, nothing
// thrown, the lists as they were. Some open and fail on the first read (a folder gives
// EISDIR, /proc/self/mem EIO at offset 0), some do not open, and one fails after lines
// that would have given an entry and a warning.
TEST_F(DefinitionFileTest, UnreadableFileReadsAsFalseAndSaysNothing) {
    fs::create_directory(dir_ / "folder.m");
    // The link names itself, so opening it fails with too many levels of symbolic links.
    fs::create_symlink("loop.m", dir_ / "loop.m");
    // An empty regular file, used below as if it were a folder, so opening plain.m/x.m fails.
    const std::string plain = write("", "plain.m");
    // The first line would give entry 1 and the second a syntax warning; the failure comes after
    // both.
    const std::string head = "Definition.Parameter(1).Name = 'a';\nDefinition.Parameter(1).Name 'no equals';\n";
    const std::string partWay = write(head + "Definition.Parameter(2).Name = 'b';\n", "part_way.m");
    struct Case {
        const char* what;
        std::string path;
        bool failsPartWay;
    };
    const Case cases[] = {
        {"a folder", (dir_ / "folder.m").string(), false},
        {"a read error at the start", "/proc/self/mem", false},
        {"a symbolic link to itself", (dir_ / "loop.m").string(), false},
        {"a path through a regular file", plain + "/x.m", false},
        {"a read error part-way", partWay, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.failsPartWay) {
            struct stat st;
            ASSERT_EQ(stat(c.path.c_str(), &st), 0);
            // Names this file as the failing one, so its first read returns only the two head
            // lines.
            failing = {st.st_dev, st.st_ino, head.size(), 0};
        }
        DefinitionFile f(c.path);
        testing::internal::CaptureStderr();
        bool ok = true;
        EXPECT_NO_THROW(ok = f.read());
        std::string err = testing::internal::GetCapturedStderr();
        // The count is kept before failing is reset, because the reset clears it.
        const int reads = failing.reads;
        // Cleared after every case so that later cases and tests read files normally.
        failing = {};
        EXPECT_FALSE(ok);
        EXPECT_EQ(err, "");
        // The entry from the first head line is not kept, and its warning is not printed either
        // (err is empty).
        EXPECT_TRUE(f.parameters().empty());
        EXPECT_TRUE(f.inputs().empty());
        EXPECT_TRUE(f.outputs().empty());
        if (c.failsPartWay) {
            EXPECT_EQ(reads, 2);  // the lines before the error were read
        }
    }
}

TEST_F(DefinitionFileTest, LinesAndWhatTheyYield) {
    // 2000 characters make a line far above the 1023-character limit.
    const std::string longName(2000, 'x');
    struct Case {
        const char* what;
        std::string content;
        std::string inputs, outputs, parameters;  // trimmed dumps
        std::string warnings;                     // with PATH for the file's path
    };
    // Worked readings from the table: IDs count from 1, so Parameter(2) fills index 1 and leaves
    // "-" at 0. Max = 2.5 reads as 2 and DefaultValue = x as 0. The unquoted value " m/s;" loses
    // its last two characters and becomes " m/". Parameter(99999999999) saturates to 2147483647
    // before the limit check, so its warning names that number. The NUL case passes its length,
    // 86, because the literal would otherwise end at the NUL byte.
    const Case cases[] = {
        {"empty file", "", "", "", "", ""},
        {"comments only", "% a\n%b\n\n", "", "", "", ""},
        {"usual parameter",
         "Definition.Parameter(2).Name = 'Gain';\nDefinition.Parameter(2).DefaultValue = 5;\n"
         "Definition.Parameter(2).Description = 'the gain';\nDefinition.Parameter(2).Unit = 'dB';\n",
         "", "", "- [Gain|the gain|dB|||0|0|5|0|0|0]", ""},
        {"the three lists", "Definition.Input(1).Name = 'a';\nDefinition.Output(1).Name = 'b';\n"
                            "Definition.Parameter(1).Name = 'c';\n",
         "[a|||||0|0|0|0|0|0]", "[b|||||0|0|0|0|0|0]", "[c|||||0|0|0|0|0|0]", ""},
        {"every integer field",
         "Definition.Input(1).Min = -3;\nDefinition.Input(1).Max = 2.5;\nDefinition.Input(1).DefaultValue = x;\n"
         "Definition.Input(1).FixedPointTargetType.Signed = 1;\nDefinition.Input(1).FixedPointTargetType.Bytes = 4;\n"
         "Definition.Input(1).FixedPointTargetType.BinPoint = +7;\n"
         "Definition.Input(1).FloatingPointTargetType = 'double';\n",
         "[|||double||-3|2|0|1|4|7]", "", "", ""},
        {"IDs 1 and 3", "Definition.Parameter(1).Name = 'a';\nDefinition.Parameter(3).Name = 'c';\n", "", "",
         "[a|||||0|0|0|0|0|0] - [c|||||0|0|0|0|0|0]", ""},
        {"ID 0 and negative IDs", "Definition.Parameter(0).Name = 'x';\nDefinition.Parameter(-4).Name = 'y';\n", "",
         "", "", ""},
        {"no equals sign", "Definition.Parameter(1).Name 'x';\n", "", "", "",
         "\nWarning: syntax error: \"Definition.Parameter(1).Name 'x';\" in PATH\n"},
        {"prefix matches, format does not", "Definition.InputX(1).Name = 'a';\n", "", "", "", ""},
        {"token runs to the first blank", "Definition.Parameter(1).Name='x';\n", "", "", "[|||||0|0|0|0|0|0]", ""},
        {"unknown field still makes the entry", "Definition.Parameter(1).Colour = 'red';\n", "", "",
         "[|||||0|0|0|0|0|0]", ""},
        {"unquoted text loses two characters", "Definition.Parameter(1).Unit = m/s;\n", "", "",
         "[|| m/|||0|0|0|0|0|0]", ""},
        {"indented line matches nothing", "  Definition.Parameter(1).Name = 'a';\n", "", "", "", ""},
        {"second name warns and replaces",
         "Definition.Parameter(2).Name = 'a';\nDefinition.Parameter(2).Name = 'b';\n", "", "",
         "- [b|||||0|0|0|0|0|0]",
         "\nWarning: Definition file <PATH> contains multiple ports/parameters with ID <2>\n"},
        {"size lists", "Definition.Input(1).Size = [1 2 3];\nDefinition.Input(2).Size = [2, 3];\n"
                       "Definition.Input(3).Size = [2,3];\nDefinition.Input(4).Size = 5;\n"
                       "Definition.Input(4).Size = [6];\nDefinition.Input(4).Size = [7 [8];\n",
         "[||||1,2,3|0|0|0|0|0|0] [||||2,3|0|0|0|0|0|0] [||||2|0|0|0|0|0|0] [||||6,7|0|0|0|0|0|0]", "", "", ""},
        {"size list with blanks before numbers counts each once", "Definition.Input(1).Size = [ 1  2 ];\n",
         "[||||1,2|0|0|0|0|0|0]", "", "", ""},
        {"CRLF line ends", "Definition.Parameter(1).Name = 'Gain';\r\nDefinition.Parameter(1).DefaultValue = 5;\r\n",
         "", "", "[Gain|||||0|0|5|0|0|0]", ""},
        {"CRLF on a line without equals sign", "Definition.Parameter(1).Name 'x';\r\n", "", "", "",
         "\nWarning: syntax error: \"Definition.Parameter(1).Name 'x';\" in PATH\n"},
        {"last line without a line feed", "Definition.Parameter(1).Name = 'a';\nDefinition.Parameter(1).Max = 9;",
         "", "", "[a|||||0|9|0|0|0|0]", ""},
        {"integer overflow saturates",
         "Definition.Parameter(1).Max = 99999999999;\nDefinition.Parameter(1).Min = -99999999999;\n", "", "",
         "[|||||-2147483648|2147483647|0|0|0|0]", ""},
        {"huge ID is skipped with a warning",
         "Definition.Parameter(100001).Name = 'a';\nDefinition.Parameter(99999999999).Name = 'b';\n"
         "Definition.Parameter(1).Name = 'c';\n",
         "", "", "[c|||||0|0|0|0|0|0]",
         "\nWarning: Definition file <PATH> contains the ID <100001> above the limit of 100000; the line is "
         "ignored\n"
         "\nWarning: Definition file <PATH> contains the ID <2147483647> above the limit of 100000; the line is "
         "ignored\n"},
        {"long line is skipped with a warning, reading goes on",
         "Definition.Parameter(1).Name = '" + longName + "';\nDefinition.Parameter(2).Name = 'b';\n", "", "",
         "- [b|||||0|0|0|0|0|0]",
         "\nWarning: Definition file <PATH> contains a line longer than 1023 characters; the line is ignored\n"},
        {"a NUL byte leaves its line out with a warning naming the line",
         std::string("% nul\nDefinition.Parameter(1).Name = 'a\0b';\nDefinition.Parameter(1).DefaultValue = 3;\n", 86),
         "", "", "[|||||0|0|3|0|0|0]",
         "\nWarning: Definition file <PATH> holds a NUL byte in line 2; the line is ignored\n"},
        {"control characters of a line are escaped in its warning", "Definition.Parameter(1).Name \x1b[31m'x';\n", "",
         "", "", "\nWarning: syntax error: \"Definition.Parameter(1).Name \\x1b[31m'x';\" in PATH\n"},
        {"value cut to 127 characters",
         "Definition.Parameter(1).Description = '" + std::string(200, 'd') + "';\n", "", "",
         "[|" + std::string(123, 'd') + "||||0|0|0|0|0|0]", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case rewrites the same file.
        std::string p = write(c.content);
        DefinitionFile f(p);
        testing::internal::CaptureStderr();
        // read() is true for every readable file, whatever warnings it draws.
        EXPECT_TRUE(f.read());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(trimmed(f.inputs()), c.inputs);
        EXPECT_EQ(trimmed(f.outputs()), c.outputs);
        EXPECT_EQ(trimmed(f.parameters()), c.parameters);
        std::string expected = c.warnings;
        for (size_t at; (at = expected.find("PATH")) != std::string::npos;) expected.replace(at, 4, p);
        EXPECT_EQ(err, expected);
    }
}

TEST_F(DefinitionFileTest, LineLengthLimitIsExact) {
    // 1023 characters are kept (also with a CR after them); 1024 are too many.
    const std::string head = "Definition.Parameter(1).Name = '";
    const std::string tail = "';";
    // 1023 is the longest line kept and 1024 the shortest refused; each length is tried with LF
    // and with CRLF.
    for (size_t total : {size_t(1023), size_t(1024)})
        for (const char* eol : {"\n", "\r\n"}) {
            SCOPED_TRACE(std::to_string(total) + (eol[0] == '\r' ? " CRLF" : " LF"));
            // The run of 'n' is sized so that the line without its end is exactly total
            // characters: 1023 - 32 - 2 = 989 of them in the first case.
            std::string line = head + std::string(total - head.size() - tail.size(), 'n') + tail;
            ASSERT_EQ(line.size(), total);
            DefinitionFile f(write(line + eol));
            testing::internal::CaptureStderr();
            f.read();
            std::string err = testing::internal::GetCapturedStderr();
            // With CRLF, the 1023 characters plus the CR make 1024 bytes before the LF, yet the
            // line is kept, so the CR does not count towards the limit.
            if (total == 1023) {
                EXPECT_EQ(err, "");
                ASSERT_FALSE(f.parameters().empty());
                // The value keeps 127 characters (blank, quote, 125 more); the semicolon
                // cut and the closing-quote cut each take one of them.
                EXPECT_EQ(f.parameters()[0]->Name, std::string(123, 'n'));
            } else {
                // Only the length warning is checked here; a 1024-character line yields no entry.
                EXPECT_NE(err.find("longer than 1023"), std::string::npos);
                EXPECT_TRUE(f.parameters().empty());
            }
        }
}

// Warnings wait for the end of the file, but not without bound: far more of them than
// are held back all come out, each once and in order.
TEST_F(DefinitionFileTest, ManyWarningsAllComeOutInOrder) {
    std::string content;
    const int lines = 3000;
    // Each of the 3000 lines lacks an equals sign, so each draws one syntax warning that quotes
    // it.
    for (int i = 0; i < lines; ++i) content += "Definition.Parameter(" + std::to_string(i + 1) + ").Name 'x';\n";
    // kMaxPendingWarnings is compared with the file's size in bytes. Each warning quotes its whole
    // line, so the warnings together are longer than the file and must pass that limit.
    ASSERT_GT(content.size(), DefinitionFile::kMaxPendingWarnings);
    DefinitionFile f(write(content));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(f.read());
    std::string err = testing::internal::GetCapturedStderr();
    size_t at = 0;
    for (int i = 0; i < lines; ++i) {
        // Each search starts where the last match was found, so the warnings must come out in line
        // order.
        at = err.find("Parameter(" + std::to_string(i + 1) + ").Name 'x';\" in", at);
        ASSERT_NE(at, std::string::npos) << i;
    }
    int count = 0;
    // Exactly 3000 warnings means none was dropped and none was printed twice.
    for (size_t w = err.find("Warning"); w != std::string::npos; w = err.find("Warning", w + 1)) ++count;
    EXPECT_EQ(count, lines);
    // warned() reports that the read drew warnings.
    EXPECT_TRUE(f.warned());
}

// ID 25 goes to index 24, and the list grows to 30 slots, the next multiple of ten; the other
// lists stay empty.
TEST_F(DefinitionFileTest, ListsGrowInTens) {
    DefinitionFile f(write("Definition.Parameter(25).Name = 'x';\n"));
    f.read();
    EXPECT_EQ(f.parameters().size(), 30u);
    EXPECT_EQ(f.parameters()[24]->Name, "x");
    EXPECT_TRUE(f.inputs().empty());
}

TEST_F(DefinitionFileTest, VeryLongLineUsesBoundedMemory) {
    // 64 MB on one line: read and skipped without keeping it.
    std::string p = (dir_ / "big.m").string();
    {
        std::ofstream o(p, std::ios::binary);
        o << "Definition.Parameter(1).Name = '";
        // A 1 MiB chunk written 64 times gives the 64 MB value.
        std::string chunk(1 << 20, 'z');
        for (int i = 0; i < 64; ++i) o << chunk;
        o << "';\nDefinition.Parameter(1).DefaultValue = 3;\n";
    }
    DefinitionFile f(p);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(f.read());
    // The length warning is captured only to keep it out of the test output.
    testing::internal::GetCapturedStderr();
    // Only ID 1 from the following line is filled, so the list has just ten slots.
    ASSERT_EQ(f.parameters().size(), 10u);
    // The name line was skipped, so Name stays empty, while the next line's DefaultValue of 3 is
    // still read.
    EXPECT_EQ(f.parameters()[0]->Name, "");
    EXPECT_EQ(f.parameters()[0]->DefaultValue, 3);
}

// parseInteger skips leading blanks and tabs, reads an optional sign and the digits up to the
// first other character, and gives 0 when no digit comes. It clamps to the int32 range, so
// 2147483648 gives 2147483647 and -2147483649 gives INT32_MIN. Leading zeros do not cause
// overflow: 24 digits ending in 42 give 42.
TEST(DefinitionFileInteger, ReadsLikeAtoiAndSaturates) {
    struct Case {
        const char* text;
        int32_t value;
    };
    const Case cases[] = {{"5;", 5},           {" -3;", -3},          {"2.5", 2},
                          {"", 0},             {"abc", 0},            {"+", 0},
                          {"2147483647", 2147483647}, {"2147483648", 2147483647},
                          {"-2147483648", INT32_MIN}, {"-2147483649", INT32_MIN},
                          {"\t 12x", 12},      {"000000000000000000000042", 42}};
    for (const auto& c : cases) EXPECT_EQ(DefinitionFile::parseInteger(c.text), c.value) << c.text;
}

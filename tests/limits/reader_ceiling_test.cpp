// Each reader of outside input, run in a child whose address space may grow by only a small
// multiple of its input, either reads the input or refuses it with its own error; none is
// killed and none lets the allocator's std::bad_alloc out. For every reader a large valid
// input and the worst crafted input known for it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/zugtool/zug.h"
#include "pym/corba/corba_startup.h"
#include "pym/dom/dom_data_network.h"
#include "pym/mem/static_data_network.h"
#include "tests/limits/child_run.h"
#include "tests/support/message_of.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paradigm.h"
#include "tests/zugtool/ztest_paradigm.h"
#include "translator/definition_file.h"

using limits_test::RunInChild;
using limits_test::WithinMemory;
namespace fs = std::filesystem;

namespace {

// One mebibyte, 1,048,576 bytes; every ceiling below is built from it, and ExpectWithin divides by
// it to show the ceiling in MB.
constexpr std::size_t kMB = std::size_t{1} << 20;

// The stream is a temporary, so it closes and flushes at the end of this statement, before any
// reader opens the file; binary mode writes the '\0' bytes and the "\r\n" exactly as given.
void WriteBytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A model of `blocks` blocks, each with a label, two ports and a link to the block before.
void BuildLarge(DataNetwork& dn, const fs::path& file, int blocks) {
    dn.CreateNew(file.string(), "Tp", Tp::Folder::metaClass, 2);
    Object root = dn.GetRootObject();
    Object prev;
    // Each pass adds a block and its two ports, three objects, so with the root 20000 blocks give
    // 60001 objects and 5000 give 15001, the counts the tests expect.
    for (int i = 0; i < blocks; ++i) {
        Object b(root.impl->createChild(Tp::Folder::role_elements, Tp::Block::metaClass, nullptr, false, true));
        b.impl->setStringAttr(Tp::Block::attr_label, "block number " + std::to_string(i), true);
        b.impl->setIntegerAttr(Tp::Block::attr_count, i, true);
        Object in(b.impl->createChild(Tp::Block::role_inputs, Tp::Port::metaClass, nullptr, false, true));
        Object out(b.impl->createChild(Tp::Block::role_outputs, Tp::Port::metaClass, nullptr, false, true));
        in.impl->setIntegerAttr(Tp::Port::attr_index, 1, true);
        // The first block has no predecessor, so a model of N blocks holds N-1 next links.
        if (!prev.isNull()) b.impl->setAssociation(Tp::Block::role_next, {prev.impl}, ASSOCMODE_PEERS, true);
        prev = b;
    }
    // Saved before CloseNoUpdate, so the file on disk holds the whole model when the caller
    // measures its size.
    dn.SaveAs(file.string());
    dn.CloseNoUpdate();
}

// Walks the tree with an explicit stack rather than recursion, so a deep model cannot exhaust the
// call stack; the root is counted too.
std::size_t CountObjects(const Object& root) {
    std::size_t n = 0;
    std::vector<Object> stack{root};
    while (!stack.empty()) {
        Object o = stack.back();
        stack.pop_back();
        ++n;
        for (const Object& c : MakeObjectVector(o.impl->getChildren(Object(), Object()))) stack.push_back(c);
    }
    return n;
}

// The reader's verdict: "read N" or "refused: <its error>".
std::string ReadModel(DataNetwork* dn, const fs::path& file, const std::string& metalocator) {
    // The count is kept only when messageOf reports no exception; a refusal leaves n unused.
    std::string msg;
    std::size_t n = 0;
    msg = messageOf([&] {
        dn->OpenExisting(file.string(), metalocator, 2);
        n = CountObjects(dn->GetRootObject());
        dn->CloseNoUpdate();
    });
    // ReadModel owns dn: it is deleted after messageOf returns, whether the open succeeded or
    // threw.
    delete dn;
    return msg == "(no exception)" ? "read " + std::to_string(n) : "refused: " + msg;
}

struct Run {
    std::string outcome;
    limits_test::ChildRun child;
};

// Runs read in a child under the headroom ceiling and checks four things: the child exited rather
// than being killed, its status is 0, its memory stayed within the ceiling, and its verdict starts
// with expectedPrefix.
void ExpectWithin(const std::string& what, std::size_t inputSize, std::size_t headroom,
                  const std::function<std::string()>& read, const std::string& expectedPrefix) {
    SCOPED_TRACE(what + ", " + std::to_string(inputSize) + " bytes, ceiling " + std::to_string(headroom / kMB) +
                 " MB above the test process");
    auto run = RunInChild(headroom, 120, read);
    ASSERT_TRUE(run.exited) << run.describe();
    EXPECT_EQ(run.status, 0) << run.describe();
    EXPECT_TRUE(WithinMemory(run, headroom)) << run.describe();
    // rfind with a start position of 0 can match only at the beginning, so this is a starts-with
    // test.
    EXPECT_EQ(run.outcome.rfind(expectedPrefix, 0), 0u) << run.describe();
    // Setting LIMITS_VERBOSE prints every run's description, even when all checks pass.
    if (std::getenv("LIMITS_VERBOSE")) std::printf("%s: %zu bytes: %s\n", what.c_str(), inputSize, run.describe().c_str());
}

// MEM records are read field by field: counts in a record never size an allocation ahead.
std::string MemRecordHead(const std::string& cls) {
    std::string r;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) r.push_back(static_cast<char>(v >> (8 * i)));
    };
    u32(2);
    r += cls + '\0';
    u32(0);
    r += '\0';
    r += '\1';
    return r;
}

}  // namespace

TEST(ReaderCeiling, MemFiles) {
    TempDir d;
    // Initialized before any network is built over Tp::descriptor.
    Tp::Initialize();
    {
        StaticDataNetwork dn(&Tp::descriptor);
        BuildLarge(dn, d / "large.mem", 20000);
    }
    const std::size_t large = fs::file_size(d / "large.mem");
    // The ceiling grows with the input: 32 MB plus sixteen times the file size.
    ExpectWithin("a large valid MEM file", large, 32 * kMB + 16 * large,
                 [&] { return ReadModel(new StaticDataNetwork(&Tp::descriptor), d / "large.mem", "Tp"); },
                 "read 60001");

    // Counts of four thousand million children, links and array items with nothing behind them.
    auto u32 = [](std::uint32_t v) {
        std::string s;
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
        return s;
    };
    // Each case ends with a count of 0xFFFFFFFF and no data after it, while the ceiling is a flat
    // 32 MB, so the reader must refuse before allocating anything that count would need.
    const std::string cases[][2] = {
        {"children", MemRecordHead("Folder") + u32(0xFFFFFFFFu)},
        {"links", MemRecordHead("Folder") + u32(0) + u32(0xFFFFFFFFu)},
        {"string-array items",
         MemRecordHead("Block") + u32(0) + u32(0) + u32(0) + u32(0) + u32(0) + u32(0) + u32(1) + "tags" + '\0' +
             u32(0xFFFFFFFFu)},
        {"integer-array items",
         MemRecordHead("Block") + u32(0) + u32(0) + u32(0) + u32(0) + u32(0) + u32(0) + u32(0) + u32(0) + u32(1) +
             "sizes" + '\0' + u32(0xFFFFFFFFu)},
    };
    for (const auto& c : cases) {
        // Each case overwrites the same file before it is read.
        WriteBytes(d / "crafted.mem", c[1]);
        ExpectWithin(std::string("a MEM record claiming 2^32 ") + c[0], c[1].size(), 32 * kMB,
                     [&] { return ReadModel(new StaticDataNetwork(&Tp::descriptor), d / "crafted.mem", "Tp"); },
                     "refused: ");
    }
}

TEST(ReaderCeiling, XmlFiles) {
    TempDir d;
    Tp::Initialize();
    {
        DomDataNetwork dn(&Tp::descriptor, nullptr);
        BuildLarge(dn, d / "large.xml", 5000);
    }
    const std::size_t large = fs::file_size(d / "large.xml");
    auto xmlHeadroom = [](std::size_t size) {
        // The ceiling is the reader's own parse allowance, a floor plus a per-byte share of the
        // input, with 32 MB added for the test process.
        return DomDataNetwork::kParseMemoryFloor + DomDataNetwork::kParseMemoryPerByte * size + 32 * kMB;
    };
    ExpectWithin("a large valid XML file", large, xmlHeadroom(large),
                 [&] { return ReadModel(new DomDataNetwork(&Tp::descriptor, nullptr), d / "large.xml", ""); },
                 "read 15001");

    // The worst known: one entity of 200,000 characters used 5000 times.
    std::string uses;
    // 5000 uses of a 200,000-character entity expand to 1,000,000,000 characters from a file of
    // only about 225 KB.
    for (int i = 0; i < 5000; ++i) uses += "&big;";
    const std::string crafted = "<!DOCTYPE Folder SYSTEM \"Tp.dtd\" [<!ENTITY big \"" + std::string(200000, 'x') +
                                "\">]>\n<Folder title=\"" + uses + "\"/>\n";
    WriteBytes(d / "crafted.xml", crafted);
    ExpectWithin("an XML entity expanding to a thousand million characters", crafted.size(),
                 xmlHeadroom(crafted.size()),
                 [&] { return ReadModel(new DomDataNetwork(&Tp::descriptor, nullptr), d / "crafted.xml", ""); },
                 "refused: Error during parsing: '");
}

TEST(ReaderCeiling, DefinitionFiles) {
    TempDir d;
    auto read = [&](const fs::path& p) {
        // The path is captured by value, so the reader run in the child holds its own copy.
        return [p] {
            DefinitionFile f(p.string());
            // The warnings of a crafted file would fill the test log.
            std::freopen("/dev/null", "w", stderr);
            if (!f.read()) return std::string("refused: unreadable");
            // The expected 300000 is three lists of kMaxId entries each.
            return "read " + std::to_string(f.inputs().size() + f.outputs().size() + f.parameters().size());
        };
    };
    // Every ID up to the limit in all three lists, each with a full-length name.
    {
        std::ofstream o(d / "large.m", std::ios::binary);
        const std::string name(120, 'n');
        for (const char* list : {"Input", "Output", "Parameter"})
            for (int id = 1; id <= DefinitionFile::kMaxId; ++id)
                o << "Definition." << list << "(" << id << ").Name = '" << name << "';\n";
    }
    const std::size_t large = fs::file_size(d / "large.m");
    ExpectWithin("a definition file using every ID", large, 32 * kMB + 4 * large, read(d / "large.m"),
                 "read 300000");

    // One line of 64 MB, and IDs at the top of the range on every line.
    {
        std::ofstream o(d / "long.m", std::ios::binary);
        o << "Definition.Parameter(1).Name = '";
        std::string chunk(kMB, 'z');
        for (int i = 0; i < 64; ++i) o << chunk;
        o << "';\n";
        // 2147483647 is the largest 32-bit signed value; the 64 MB line alone is twice the flat 32
        // MB ceiling, so the reader cannot hold it whole, and any "read" verdict passes.
        for (int i = 0; i < 100000; ++i) o << "Definition.Input(2147483647).Size = [1 2 3];\n";
    }
    ExpectWithin("a definition file with a line of 64 MB and IDs out of range", fs::file_size(d / "long.m"),
                 32 * kMB, read(d / "long.m"), "read ");
}

TEST(ReaderCeiling, ConfigurationFiles) {
    TempDir d;
    auto read = [&] {
        // The verdict reports the length of the URL that was read; for the sample line that is 38
        // characters, so the "\r\n" is not part of it.
        return ReadBackplaneUrl(d.path().string()) ? "read " + std::to_string(PymCORBA::BackplaneUrl().size())
                                                   : std::string("refused: no file");
    };
    WriteBytes(d / PymCORBA::kConfigFileName, "corbaloc:iiop:127.0.0.1:2809/Backplane\r\n");
    ExpectWithin("a configuration file", 40, 32 * kMB, read, "read 38");

    // A first line of 64 MB with no line end.
    {
        std::ofstream o(d / PymCORBA::kConfigFileName, std::ios::binary);
        std::string chunk(kMB, 'u');
        for (int i = 0; i < 64; ++i) o << chunk;
    }
    // The 64 MB line is cut to kMaxConfigLine characters and read, not refused.
    ExpectWithin("a configuration file of one 64 MB line", 64 * kMB, 32 * kMB, read,
                 "read " + std::to_string(PymCORBA::kMaxConfigLine));
}

// The tool's project files: text records, one per line, fields split at tabs.
TEST(ReaderCeiling, ToolProjectFiles) {
    TempDir d;
    auto read = [](const fs::path& p) {
        return [p] {
            using zcom::ComPtr;
            // Runs in the child, so each reader initializes its own apartment and registers the
            // paradigm before it creates a project.
            zcom::CoInitializeEx(nullptr, zcom::COINIT_APARTMENTTHREADED);
            if (zug::RegisterParadigm(zugtest::kZTestParadigm) != zcom::S_OK) return std::string("no paradigm");
            ComPtr<zug::IZugProject> project;
            if (project.CreateInstance(L"Zug.ZugProject") != zcom::S_OK) return std::string("no project");
            zcom::VBool readOnly = zcom::VTrue;
            // The path goes after the "ZUG=" prefix, and the project is opened read-only.
            zcom::HResult hr = project->Open((L"ZUG=" + zcom::FromUtf8(p.string())).c_str(), &readOnly);
            // The failing code is printed as a number, so a refusal can be compared with fileError
            // below.
            if (zcom::Failed(hr)) return std::string("refused: ") + std::to_string(static_cast<long>(hr));
            project->Close(zcom::VTrue);
            return std::string("read");
        };
    };
    auto hex = [](std::uint32_t v) {
        char b[16];
        // Eight lowercase hex digits with leading zeros: 3 becomes "00000003", which completes the
        // id-0065- object ids.
        std::snprintf(b, sizeof b, "%08x", v);
        return std::string(b);
    };
    {
        std::ofstream o(d / "large.zug", std::ios::binary);
        o << "ZUGPROJECT\t1\tZTest\n"
          << "O\tid-006a-00000001\tRoot\t-\t-\tZTest\t-\t-\n"
          << "O\tid-0065-00000002\tSystem\tid-006a-00000001\t-\tTop\t-\t-\n";
        // Ids 3 through 100002 make 100000 blocks under the System object, each with a Count
        // record in the loop after.
        for (std::uint32_t i = 3; i < 100003; ++i)
            o << "O\tid-0065-" << hex(i) << "\tBlock\tid-0065-00000002\tBlocks\tblock " << i << "\t-\t-\n";
        for (std::uint32_t i = 3; i < 100003; ++i) o << "A\tid-0065-" << hex(i) << "\tCount\t" << i << "\n";
        o << "END\n";
    }
    const std::size_t large = fs::file_size(d / "large.zug");
    ExpectWithin("a large valid project file", large, 32 * kMB + 16 * large, read(d / "large.zug"), "read");

    const std::string head = "ZUGPROJECT\t1\tZTest\nO\tid-006a-00000001\tRoot\t-\t-\tZTest\t-\t-\n";
    {
        // A line of four million tabs: as many empty fields.
        std::ofstream o(d / "tabs.zug", std::ios::binary);
        // 4 * kMB is 4,194,304 tabs on one record.
        o << head << "A" << std::string(4 * kMB, '\t') << "\nEND\n";
    }
    const std::size_t tabs = fs::file_size(d / "tabs.zug");
    // Both crafted files must be refused with this same file error.
    const std::string fileError = "refused: " + std::to_string(static_cast<long>(zug::E_ZUG_FILE));
    ExpectWithin("a record of four million fields", tabs, 32 * kMB + 16 * tabs, read(d / "tabs.zug"), fileError);
    {
        // Four million records of one field each, all kept for the second pass.
        std::ofstream o(d / "short.zug", std::ios::binary);
        o << head;
        // Four million two-byte lines make about 8 MB of records, so the ceiling here is about 160
        // MB.
        for (int i = 0; i < 4000000; ++i) o << "G\n";
        o << "END\n";
    }
    const std::size_t shortRecords = fs::file_size(d / "short.zug");
    ExpectWithin("four million records of one field", shortRecords, 32 * kMB + 16 * shortRecords,
                 read(d / "short.zug"), fileError);
}

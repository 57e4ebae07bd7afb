// What the refusal of a damaged MEM file tells: after the fixed text, the file, the byte
// where reading went wrong and what was expected there (the record it belongs to too), so
// that a user can tell a file cut short from one with a damaged byte, and find the place.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "pym/mem/mem_file.h"
#include "tests/mem/mem_fixture.h"
#include "tests/support/message_of.h"

using namespace memtest;

namespace {

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The bytes with the bits of `mask` flipped in the byte at `at`.
std::string Flipped(std::string bytes, std::size_t at, unsigned char mask) {
    bytes.at(at) = static_cast<char>(static_cast<unsigned char>(bytes.at(at)) ^ mask);
    return bytes;
}

// A saved model of two records: the Folder root (record 1, from byte 0) and one Block
// filed under it (record 2).
class CorruptFileText : public ::testing::Test {
protected:
    void SetUp() override {
        Tp::Initialize();
        const std::string path = dir.file("good.mem");
        {
            NetworkPtr dn(new StaticDataNetwork(&Tp::descriptor));
            dn->CreateNew(path, "Tp", Tp::Folder::metaClass, 2);
            Object b = Child(dn->GetRootObject(), Tp::Folder::role_elements, Tp::Block::metaClass);
            b.impl->setStringAttr(Tp::Block::attr_label, "b", true);
            dn->SaveAs(path);
        }
        good = ReadBytes(path);
        block = good.find(std::string("Block\0", 6)) - 4;  // the Block record's id
        ASSERT_LT(block, good.size());
    }
    std::string refusal(const std::string& path) {
        NetworkPtr dn(new StaticDataNetwork(&Tp::descriptor));
        std::string message = messageOf([&] { dn->OpenExisting(path, "Tp", 2); });
        EXPECT_FALSE(dn->IsOpen());
        return message;
    }

    TempDir dir;
    std::string good;
    std::size_t block = 0;
};

TEST_F(CorruptFileText, NamesTheFileTheByteAndWhatWasExpected) {
    const std::string cantRead = "can't read from file, probably MEM file is corrupted";
    // The root record: id (4), "Folder" and its NUL (7), archetype id (4), two flags, then
    // the child count at byte 17.
    const std::size_t childCount = 17;
    struct Case {
        const char* name;
        std::function<std::string(std::string)> damage;
        std::function<std::string()> expected;  // after the file's name and ": at byte "
    } cases[] = {
        {"cut inside the root's child count", [&](std::string b) { return b.substr(0, childCount + 2); },
         [&] {
             return cantRead + "|17, expected the child count of record 1 (which starts at byte 0), 4 bytes, but "
                               "the file ends at byte 19";
         }},
        {"cut inside the Block's class name", [&](std::string b) { return b.substr(0, block + 6); },
         [&] {
             return cantRead + "|" + std::to_string(block + 4) + ", expected the class name of record 2 (which " +
                    "starts at byte " + std::to_string(block) + "), a text ended by a NUL, but the file ends at " +
                    "byte " + std::to_string(block + 6) + " before its NUL";
         }},
        {"cut before the last end mark", [&](std::string b) { return b.substr(0, b.size() - 1); },
         [&] {
             return cantRead + "|" + std::to_string(good.size() - 1) + ", expected the end mark (0xFF) of record 2 " +
                    "(which starts at byte " + std::to_string(block) + "), 1 byte, but the file ends at byte " +
                    std::to_string(good.size() - 1);
         }},
        {"a flipped byte makes a count too large",
         [&](std::string b) { return Flipped(b, childCount + 3, 0x40); },
         [&] {
             return cantRead + "|17, expected the child count of record 1 (which starts at byte 0), but it says " +
                    std::to_string(0x40000001u) + ", more entries of at least 5 bytes than the " +
                    std::to_string(good.size() - childCount - 4) + " bytes after it can hold";
         }},
        {"a flipped end mark",
         [&](std::string b) { return Flipped(b, b.size() - 1, 0x01); },
         [&] {
             return std::string("MEM file corrupt!|") + std::to_string(good.size() - 1) +
                    ", expected the end mark (0xFF) of record 2 (which starts at byte " + std::to_string(block) +
                    "), found 0xFE";
         }},
        {"a flipped byte in the Block's id",
         [&](std::string b) { return Flipped(b, block + 3, 0x20); },
         [&] {
             std::uint32_t id = 0;
             for (int i = 3; i >= 0; --i) id = id << 8 | static_cast<unsigned char>(good[childCount + 4 + 9 + i]);
             return std::string(" failed to map back id's in file to already created objects!|") +
                    std::to_string(childCount + 4 + 9) +
                    ", in the child id of entry 1 of record 1 (Folder, which starts at byte 0): " +
                    std::to_string(id) + " is the id of no record of the file";
         }},
        {"an empty file", [](std::string) { return std::string(); },
         [] { return std::string("Openexisting  failed|0, expected the first record (the root's), but the file is empty"); }},
    };
    ASSERT_EQ(good.substr(childCount + 4, 9), std::string("elements\0", 9));  // the child entry's role
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = dir.file("bad" + std::to_string(++n) + ".mem");
        WriteBytes(path, c.damage(good));
        std::string expected = c.expected();
        expected.replace(expected.find('|'), 1, " '" + path + "': at byte ");
        EXPECT_EQ(refusal(path), expected) << c.name;
    }
}

// Bytes of no file are placed the same way, without a name.
TEST_F(CorruptFileText, BytesOfNoFileAreNamedByTheirPlaceOnly) {
    EXPECT_EQ(messageOf([&] { MemFile::Deserialize(good.substr(0, 19), Tp::diagram); }),
              "can't read from file, probably MEM file is corrupted: at byte 17, expected the child count of record "
              "1 (which starts at byte 0), 4 bytes, but the file ends at byte 19");
}

// Every refusal of every cut of the file keeps its fixed text and then tells where.
TEST_F(CorruptFileText, EveryCutTellsWhere) {
    const std::string path = dir.file("cut.mem");
    for (std::size_t n = 0; n < good.size(); ++n) {
        WriteBytes(path, good.substr(0, n));
        const std::string message = refusal(path);
        EXPECT_NE(message.find(" '" + path + "': at byte "), std::string::npos) << message;
        // Cut after the root's record, the file lacks the record its child entry names.
        const char* fixed = n == 0       ? "Openexisting  failed '"
                            : n == block ? " failed to map back id's in file to already created objects! '"
                                         : "can't read from file, probably MEM file is corrupted '";
        EXPECT_EQ(message.rfind(fixed, 0), 0u) << message;
    }
}

}  // namespace

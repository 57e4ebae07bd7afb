// The reader of a GLYN model's definition file (ports and parameters, one field per
// line) and the entries it yields. Used by the design-space construction.
//
//   DefinitionFile def("Filter_definition.m");
//   if (def.read())
//       for (const auto& p : def.parameters()) if (p) use(p->Name, p->DefaultValue);
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// One port or parameter of a definition file.
struct DefinitionEntry {
    std::int32_t index = 0;  // the slot: ID minus 1
    std::string Name;
    std::string Description;
    std::string Unit;
    std::string FloatingPointTargetType;
    std::vector<std::int32_t> Size;
    std::int32_t Min = 0;
    std::int32_t Max = 0;
    std::int32_t DefaultValue = 0;
    std::int32_t Signed = 0;
    std::int32_t Bytes = 0;
    std::int32_t BinPoint = 0;
};

class DefinitionFile {
public:
    using EntryList = std::vector<std::unique_ptr<DefinitionEntry>>;

    // Longest line kept; longer lines are skipped with a warning.
    static constexpr std::size_t kMaxLine = 1023;
    // Longest value kept after the "="; the rest is cut off.
    static constexpr std::size_t kMaxValue = 127;
    // Longest field-name token read.
    static constexpr std::size_t kMaxFieldName = 128;
    // IDs above this are skipped with a warning, so that a stray number cannot make
    // a list of millions of slots.
    static constexpr std::int32_t kMaxId = 100000;
    // Warnings are held back until the file has been read to its end, so that a file
    // that turns out unreadable says nothing; beyond this many bytes of them they are
    // written at once, to bound the memory a file full of bad lines can take.
    static constexpr std::size_t kMaxPendingWarnings = 64 * 1024;

    // Opens the file; a missing or unreadable one leaves the reader closed (no error).
    explicit DefinitionFile(const std::string& path);
    DefinitionFile(const DefinitionFile&) = delete;
    DefinitionFile& operator=(const DefinitionFile&) = delete;

    // False, reading nothing and saying nothing, when the file could not be opened or a
    // read failed (a folder, a failing disk); the lists are then as they were before.
    // Otherwise parses the whole file (warnings go to standard error) and returns true.
    bool read();

    const std::string& path() const { return path_; }
    // True when read() wrote a warning; a reader may then not stand in for a later read.
    bool warned() const { return warned_; }
    // Gives the file back; what was read stays. A reader kept for later use holds no descriptor.
    void close() { in_.close(); }
    // Slot i holds the entry with ID i+1, or nullptr when no line named that ID.
    const EntryList& inputs() const { return inputs_; }
    const EntryList& outputs() const { return outputs_; }
    const EntryList& parameters() const { return parameters_; }

    // atoi without its undefined overflow: leading white space, optional sign, digits;
    // out-of-range values saturate; 0 when no digit follows.
    static std::int32_t parseInteger(const std::string& text, std::size_t pos = 0, std::size_t* end = nullptr);

private:
    // Reads the next line into `line`, keeping at most kMaxLine characters (plus a
    // trailing carriage return, which is dropped). False at end of file; `tooLong` set
    // when the line was longer and has been consumed in full.
    bool nextLine(std::string& line, bool& tooLong);
    void parseLine(const std::string& line, std::size_t number);
    void warn(const std::string& text);
    void flushWarnings();

    std::ifstream in_;
    std::string path_;
    EntryList inputs_;
    EntryList outputs_;
    EntryList parameters_;
    std::string pending_;  // warnings not yet written
    bool warned_ = false;
};

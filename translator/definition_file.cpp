/*
 * Parses a definition file line by line into three lists of entries, inputs, outputs and
 * parameters, where slot i holds ID i+1. read() pulls lines through nextLine, which caps their
 * length and drops a trailing CR, and hands each one to parseLine. parseLine picks the list by the
 * line's prefix, scans "(id).field" and the text after "=", grows the list to reach the slot, and
 * dispatches through kFields to a setter. Warnings collect in pending_ and are written after a
 * read that completes, or earlier once they pass kMaxPendingWarnings. A read that throws puts back
 * copies of the earlier lists and drops its pending warnings.
 */
#include "translator/definition_file.h"

#include <cctype>
#include <cstring>
#include <iostream>
#include <limits>
#include <utility>

#include "pym/corba/translator_log.h"

namespace {

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

void setName(DefinitionEntry& e, const std::string& v);
void setDescription(DefinitionEntry& e, const std::string& v);
void setUnit(DefinitionEntry& e, const std::string& v);
void setFloatType(DefinitionEntry& e, const std::string& v);
// Numeric fields take parseInteger's saturated value, so text with no leading digit sets 0.
void setSigned(DefinitionEntry& e, const std::string& v) { e.Signed = DefinitionFile::parseInteger(v); }
void setBytes(DefinitionEntry& e, const std::string& v) { e.Bytes = DefinitionFile::parseInteger(v); }
void setBinPoint(DefinitionEntry& e, const std::string& v) { e.BinPoint = DefinitionFile::parseInteger(v); }
void setMin(DefinitionEntry& e, const std::string& v) { e.Min = DefinitionFile::parseInteger(v); }
void setMax(DefinitionEntry& e, const std::string& v) { e.Max = DefinitionFile::parseInteger(v); }
void setDefault(DefinitionEntry& e, const std::string& v) { e.DefaultValue = DefinitionFile::parseInteger(v); }

// Quoted text: the value without its last character, from after the first "'" when
// there is one (so " 'Gain'" gives Gain).
std::string quotedText(const std::string& v) {
    std::string s = v;
    // Without a quote the text is only shortened, so "ab" gives "a"; an empty value stays empty.
    if (!s.empty()) s.pop_back();
    size_t q = s.find('\'');
    if (q != std::string::npos) s.erase(0, q + 1);
    return s;
}
void setName(DefinitionEntry& e, const std::string& v) { e.Name = quotedText(v); }
void setDescription(DefinitionEntry& e, const std::string& v) { e.Description = quotedText(v); }
void setUnit(DefinitionEntry& e, const std::string& v) { e.Unit = quotedText(v); }
void setFloatType(DefinitionEntry& e, const std::string& v) { e.FloatingPointTargetType = quotedText(v); }

// "[1 2 3]": the numbers after the first "[", one per blank-separated place. After a
// number the scan moves on from its end, so a blank in front of a number cannot make
// it count twice.
void setSize(DefinitionEntry& e, const std::string& v) {
    size_t pos = v.find('[');
    if (pos == std::string::npos) return;
    ++pos;
    // The scan stops at a second '[' or when no further blank follows, so "[1 2 3]" yields 1, 2, 3
    // and then breaks after the 3.
    while (pos < v.size() && v[pos] != '[') {
        size_t p = pos;
        while (p < v.size() && isSpace(v[p])) ++p;
        size_t q = p;
        if (q < v.size() && (v[q] == '+' || v[q] == '-')) ++q;
        size_t from = pos;
        if (q < v.size() && isDigit(v[q])) {
            size_t end = 0;
            // parseInteger skips the blanks itself and reports where the digits end; a place
            // without digits pushes nothing and still moves on to the next blank.
            e.Size.push_back(DefinitionFile::parseInteger(v, pos, &end));
            from = end;
        }
        size_t blank = v.find(' ', from);
        if (blank == std::string::npos) break;
        pos = blank + 1;
    }
}

struct Field {
    const char* name;
    void (*set)(DefinitionEntry&, const std::string&);
};

// parseLine compares the scanned token with each name exactly, so an unknown or misspelt field
// sets nothing and gives no warning.
const Field kFields[] = {
    {"Name", setName},
    {"Description", setDescription},
    {"Unit", setUnit},
    {"FloatingPointTargetType", setFloatType},
    {"FixedPointTargetType.Signed", setSigned},
    {"FixedPointTargetType.Bytes", setBytes},
    {"FixedPointTargetType.BinPoint", setBinPoint},
    {"Size", setSize},
    {"Min", setMin},
    {"Max", setMax},
    {"DefaultValue", setDefault},
};

// sscanf(text, "(%d).%128s", ...) with a saturating %d: true when both the ID and a
// field-name token were read.
bool scanIdAndField(const std::string& t, std::int32_t& id, std::string& field) {
    size_t p = 0;
    if (p >= t.size() || t[p] != '(') return false;
    ++p;
    while (p < t.size() && isSpace(t[p])) ++p;
    size_t q = p;
    if (q < t.size() && (t[q] == '+' || t[q] == '-')) ++q;
    // A sign must be followed by a digit, as for %d; the ID then saturates instead of overflowing.
    if (q >= t.size() || !isDigit(t[q])) return false;
    size_t end = 0;
    id = DefinitionFile::parseInteger(t, p, &end);
    p = end;
    if (p >= t.size() || t[p] != ')') return false;
    ++p;
    if (p >= t.size() || t[p] != '.') return false;
    ++p;
    while (p < t.size() && isSpace(t[p])) ++p;
    if (p >= t.size()) return false;
    size_t s = p;
    while (p < t.size() && !isSpace(t[p]) && p - s < DefinitionFile::kMaxFieldName) ++p;
    field.assign(t, s, p - s);
    return true;
}

}  // namespace

std::int32_t DefinitionFile::parseInteger(const std::string& text, std::size_t pos, std::size_t* end) {
    size_t p = pos;
    while (p < text.size() && isSpace(text[p])) ++p;
    bool neg = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
        neg = text[p] == '-';
        ++p;
    }
    if (p >= text.size() || !isDigit(text[p])) {
        // With no digit, end stays at pos rather than past the blanks, so the caller sees nothing
        // consumed.
        if (end) *end = pos;
        return 0;
    }
    // The magnitude allowed for the sign, 2147483648 when negative and 2147483647 otherwise, is
    // held in int64 so that the negative bound can be represented.
    const std::int64_t limit = neg ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                   : std::numeric_limits<std::int32_t>::max();
    std::int64_t v = 0;
    for (; p < text.size() && isDigit(text[p]); ++p)
        if (v <= limit) v = v * 10 + (text[p] - '0');  // stays far below int64's range
    // Digits stop being added once v passes the limit: "99999999999" stops at 9999999999 and is
    // clamped to 2147483647, and "-3000000000" gives INT32_MIN.
    if (v > limit) v = limit;
    if (end) *end = p;
    return static_cast<std::int32_t>(neg ? -v : v);
}

DefinitionFile::DefinitionFile(const std::string& path) : in_(path), path_(path) {
    inputs_.reserve(10);
    outputs_.reserve(10);
    parameters_.reserve(10);
}

// Reads from the stream buffer one character at a time, so a line of any length is consumed while
// at most kMaxLine+1 characters are stored.
bool DefinitionFile::nextLine(std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    std::streambuf* sb = in_.rdbuf();
    bool any = false;
    std::size_t length = 0;
    bool lastWasCr = false;
    for (;;) {
        int c = sb->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            // sbumpc bypasses the stream's state, so the end of file is recorded by hand.
            in_.setstate(std::ios::eofbit);
            break;
        }
        any = true;
        if (c == '\n') break;
        ++length;
        lastWasCr = c == '\r';
        // One character beyond the limit is kept so that a trailing CR can be told
        // from a line that is really too long.
        if (line.size() <= kMaxLine) line.push_back(static_cast<char>(c));
    }
    // A last line without '\n' still counts; only a call that got no character at all ends the
    // loop.
    if (!any) return false;
    if (lastWasCr) {
        --length;
        // With kMaxLine 1023, 1023 characters plus a CR store 1024, the pop brings them back to
        // 1023, and the line is kept; 1024 characters plus a CR are too long.
        if (line.size() > length) line.pop_back();
    }
    if (length > kMaxLine) {
        tooLong = true;
        line.resize(kMaxLine);
    }
    return true;
}

bool DefinitionFile::read() {
    if (!in_.is_open()) return false;
    // The file buffer throws on a read error (a directory opens but cannot be read; a
    // disk fails): such a file reads as unreadable, silently like a missing one, and the
    // lists stay as they were.
    EntryList inputs, outputs, parameters;
    // Deep copies of the current lists are taken first because parseLine edits them in place, and
    // a failed read must hand back what was there.
    for (auto [from, to] : {std::pair{&inputs_, &inputs}, {&outputs_, &outputs}, {&parameters_, &parameters}}) {
        to->reserve(from->capacity());
        for (const auto& e : *from) to->push_back(e ? std::make_unique<DefinitionEntry>(*e) : nullptr);
    }
    try {
        std::string line;
        bool tooLong = false;
        std::size_t number = 0;
        while (nextLine(line, tooLong)) {
            // Every line is counted, skipped ones too, so the NUL warning gives the line's number
            // in the file.
            ++number;
            if (tooLong) {
                warn("\nWarning: Definition file <" + EscapeControls(path_) + "> contains a line longer than " +
                     std::to_string(kMaxLine) + " characters; the line is ignored\n");
                continue;
            }
            parseLine(line, number);
        }
    } catch (const std::ios_base::failure&) {
        pending_.clear();
        // The swaps restore the copies; the half-parsed lists move into the locals and are freed
        // on return.
        inputs_.swap(inputs);
        outputs_.swap(outputs);
        parameters_.swap(parameters);
        in_.setstate(std::ios::badbit);
        return false;
    }
    flushWarnings();
    return true;
}

void DefinitionFile::warn(const std::string& text) {
    pending_ += text;
    // Warnings flushed here are written even if the read later throws.
    if (pending_.size() > kMaxPendingWarnings) flushWarnings();
}

void DefinitionFile::flushWarnings() {
    if (pending_.empty()) return;
    // warned_ is set only when text is actually written.
    warned_ = true;
    std::cerr << pending_;
    pending_.clear();
}

void DefinitionFile::parseLine(const std::string& line, std::size_t number) {
    if (line.empty() || line[0] == '%') return;
    struct Prefix {
        const char* text;
        EntryList* list;
    };
    const Prefix prefixes[] = {
        {"Definition.Input", &inputs_},
        {"Definition.Output", &outputs_},
        {"Definition.Parameter", &parameters_},
    };
    const Prefix* chosen = nullptr;
    for (const auto& p : prefixes)
        if (line.compare(0, std::strlen(p.text), p.text) == 0) {
            chosen = &p;
            break;
        }
    if (!chosen) return;
    // No text of the model can hold a NUL byte: the line is reported and left out, and
    // the rest of the file still counts.
    if (line.find('\0') != std::string::npos) {
        warn("\nWarning: Definition file <" + EscapeControls(path_) + "> holds a NUL byte in line " +
             std::to_string(number) + "; the line is ignored\n");
        return;
    }
    const std::string rest = line.substr(std::strlen(chosen->text));

    std::int32_t id = 0;
    std::string field;
    // A known prefix without the "(id).field" shape is dropped silently; only a missing '=' after
    // it is reported.
    if (!scanIdAndField(rest, id, field)) return;

    size_t eq = rest.find('=');
    if (eq == std::string::npos) {
        warn("\nWarning: syntax error: \"" + EscapeControls(line) + "\" in " + EscapeControls(path_) + "\n");
        return;
    }
    // At most kMaxValue characters after '=' are kept, and then the last of them is removed as
    // well.
    std::string value = rest.substr(eq + 1, kMaxValue);
    if (!value.empty()) value.pop_back();

    if (id < 1) return;
    if (id > kMaxId) {
        warn("\nWarning: Definition file <" + EscapeControls(path_) + "> contains the ID <" + std::to_string(id) +
             "> above the limit of " + std::to_string(kMaxId) + "; the line is ignored\n");
        return;
    }
    EntryList& list = *chosen->list;
    const size_t slot = static_cast<size_t>(id) - 1;
    while (slot >= list.size()) list.resize(list.size() + 10);
    // The entry is created before the field is matched, so a line with an unknown field still
    // leaves an empty entry for its ID.
    if (!list[slot]) {
        list[slot] = std::make_unique<DefinitionEntry>();
        list[slot]->index = static_cast<std::int32_t>(slot);
    }
    DefinitionEntry& entry = *list[slot];
    for (const auto& f : kFields) {
        if (field != f.name) continue;
        // Only a Name already set and non-empty triggers the warning; the new value still replaces
        // it, and other fields are overwritten without a warning.
        if (f.set == setName && !entry.Name.empty()) {
            warn("\nWarning: Definition file <" + EscapeControls(path_) + "> contains multiple ports/parameters with ID <" +
                 std::to_string(id) + ">\n");
        }
        f.set(entry, value);
        return;
    }
}

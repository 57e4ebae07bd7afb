#include "tests/diff/diff_program.h"

#include <iterator>
#include <sstream>
#include <stdexcept>

namespace difftest {

namespace {

const char* const kNames[kOpCount] = {"create",      "derive",    "instantiate", "value",         "link",
                                      "end",         "links",     "move",        "delete",        "detach",
                                      "save-reopen", "move-copy", "link-inside", "foreign-value", "end-list",
                                      "join",        "copy-inside", "link-out",  "end-again"};
// Out of 114: a model needs objects before anything else has something to work on. Moves of
// a copy into another copy, and links inside a copied archetype, are drawn on their own: a
// move or a link of random objects rarely makes those shapes.
// The edits no file can hold weigh nothing here (GenerateStoredEditsProgram draws them), nor
// do the last three, which belong to the nest programs.
const unsigned kWeights[kOpCount] = {20, 8, 8, 14, 11, 6, 5, 10, 6, 6, 6, 5, 9, 0, 0, 0, 0, 0, 0};
// Nest programs: copies and links most, few values; out of 119.
const unsigned kNestWeights[kOpCount] = {18, 9, 8, 2, 9, 6, 2, 3, 2, 2, 6, 2, 8, 0, 0, 0, 14, 16, 12};
// The edits no file can hold that GenerateStoredEditsProgram puts in place of a step: out of 10.
const unsigned kStoredWeights[kOpCount] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 2, 2, 0, 0, 0};

Op Allowed(Op op, std::uint32_t ops) {
    // Falls back to creation, which every set of backends runs.
    return (ops >> static_cast<unsigned>(op)) & 1u ? op : Op::Create;
}

}  // namespace

const char* OpName(Op op) {
    auto i = static_cast<std::size_t>(op);
    return i < kOpCount ? kNames[i] : "?";
}

namespace {

// An operation drawn by `weights` among those `ops` lets through; creation when none weighs.
Op Draw(Prng& rng, std::uint32_t ops, const unsigned (&weights)[kOpCount]) {
    unsigned total = 0;
    for (std::size_t i = 0; i < kOpCount; ++i)
        if ((ops >> i) & 1u) total += weights[i];
    unsigned roll = static_cast<unsigned>(rng.next() % (total ? total : 1));
    for (std::size_t i = 0; i < kOpCount; ++i) {
        if (!((ops >> i) & 1u)) continue;
        if (roll < weights[i]) return static_cast<Op>(i);
        roll -= weights[i];
    }
    return Op::Create;
}

Program Generate(Prng rng, std::size_t steps, std::uint32_t ops, const unsigned (&weights)[kOpCount]) {
    Program p;
    p.reserve(steps);
    while (p.size() < steps) {
        Step s;
        s.op = Draw(rng, ops, weights);
        s.a = rng.next32();
        s.b = rng.next32();
        s.c = rng.next32();
        s.d = rng.next32();
        p.push_back(s);
    }
    return p;
}

}  // namespace

Program GenerateProgram(std::uint64_t seed, std::size_t steps, std::uint32_t ops) {
    return Generate(Prng(seed), steps, ops, kWeights);
}

Program GenerateNestProgram(std::uint64_t seed, std::size_t steps, std::uint32_t ops) {
    return Generate(Prng(seed ^ 0x6e657374ULL), steps, ops, kNestWeights);
}

Program GenerateStoredEditsProgram(std::uint64_t seed, std::size_t steps, std::uint32_t ops) {
    Program p = GenerateProgram(seed, steps, ops);
    Prng rng(seed ^ 0x5eed0f57a7e5ULL);
    for (Step& s : p) {
        if (rng.next() % 5 != 0) continue;
        // Drawn among the three whatever `ops` holds; one the backends don't share becomes a
        // creation.
        const Op op = Draw(rng, ~0u, kStoredWeights);
        s.op = Allowed(op, ops);
        s.a = rng.next32();
        s.b = rng.next32();
        s.c = rng.next32();
        s.d = rng.next32();
    }
    return p;
}

Program DecodeProgram(const std::uint8_t* data, std::size_t size, std::uint32_t ops) {
    Program p;
    for (std::size_t i = 0; i + 5 <= size; i += 5) {
        Step s;
        s.op = Allowed(static_cast<Op>(data[i] % kOpCount), ops);
        s.a = data[i + 1];
        s.b = data[i + 2];
        s.c = data[i + 3];
        s.d = data[i + 4];
        p.push_back(s);
    }
    return p;
}

std::string EncodeProgram(const Program& program) {
    std::string out;
    for (const Step& s : program) {
        out.push_back(static_cast<char>(s.op));
        for (std::uint32_t v : {s.a, s.b, s.c, s.d}) out.push_back(static_cast<char>(v & 0xff));
    }
    return out;
}

std::string FormatProgram(const Program& program) {
    std::ostringstream out;
    for (std::size_t i = 0; i < program.size(); ++i) {
        const Step& s = program[i];
        out << (i ? " " : "") << OpName(s.op) << ":" << s.a << "," << s.b << "," << s.c << "," << s.d;
    }
    return out.str();
}

Program ParseProgram(const std::string& text) {
    Program p;
    std::istringstream in(text);
    std::string item;
    while (in >> item) {
        auto colon = item.find(':');
        if (colon == std::string::npos) throw std::invalid_argument("step without ':': " + item);
        std::string name = item.substr(0, colon);
        Step s;
        std::size_t i = 0;
        while (i < kOpCount && name != kNames[i]) ++i;
        if (i == kOpCount) throw std::invalid_argument("unknown operation: " + name);
        s.op = static_cast<Op>(i);
        std::uint32_t* fields[] = {&s.a, &s.b, &s.c, &s.d};
        std::istringstream nums(item.substr(colon + 1));
        for (int k = 0; k < 4; ++k) {
            unsigned long v = 0;
            char comma = ',';
            if (k && !(nums >> comma)) throw std::invalid_argument("too few numbers: " + item);
            if (comma != ',' || !(nums >> v)) throw std::invalid_argument("bad number in: " + item);
            *fields[k] = static_cast<std::uint32_t>(v);
        }
        p.push_back(s);
    }
    return p;
}

}  // namespace difftest

// Programs of the differential tester: a list of steps, each an operation and four raw
// numbers that pick objects, roles and values when the step runs. A program comes from a
// seed (GenerateProgram), from fuzzer bytes (DecodeProgram) or from its own text
// (ParseProgram, the form the tester prints for a failing program).
//
// The numbers are resolved against the model as it stands before the step, always through
// the objects' paths in the canonical dump, so that a step means the same edit in every
// backend and a program stays meaningful when the shrinker drops steps from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace difftest {

enum class Op : std::uint8_t {
    Create,       // a new child, under a composition that fits the parent
    Derive,       // a subtype of an archetype
    Instantiate,  // an instance of an archetype
    SetValue,     // an attribute of any kind, array or not, persistent or not
    Link,         // setAssociation, mode peers (plain associations, references)
    LinkEnd,      // setAssociation from a link object to one of its ends
    LinkObjects,  // setAssociation from an end object to its link objects
    Move,         // setParent, with or without the parent role
    Delete,       // setChildren leaving one child (or all) out
    Detach,
    SaveReopen,   // every backend writes its file and reads it back
    MoveCopy,     // setParent of a copy into (or below) another copy of the same archetype
    LinkInside,   // a link, a link object's end or an end's link objects, set inside an archetype
                  // that has copies, the peers taken from inside it too
    // Edits no file can hold, drawn by GenerateStoredEditsProgram only:
    ForeignValue,  // a setter of any kind on any attribute of the paradigm: another class's, or
                   // another kind (or scalar for array) than the attribute's
    EndList,       // a link object's end given two objects at once
    Join,          // a link or an archetype joining the model to a second network, of the same
                   // backend or of another
    // Drawn by GenerateNestProgram only:
    CopyInside,   // a derive or an instance made inside a copy, so that copies nest
    LinkOut,      // a link through a 0..1 end or a reference, from inside an object to one outside it
    EndAgain,     // a link object's end set to the object at its other end, or to one beside it
    Count_
};
constexpr std::size_t kOpCount = static_cast<std::size_t>(Op::Count_);
const char* OpName(Op op);

struct Step {
    Op op = Op::Create;
    std::uint32_t a = 0, b = 0, c = 0, d = 0;
    friend bool operator==(const Step&, const Step&) = default;
};
using Program = std::vector<Step>;

// The generator's own PRNG (SplitMix64), so that a seed gives the same program with every
// compiler and standard library.
class Prng {
public:
    explicit Prng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    std::uint32_t next32() { return static_cast<std::uint32_t>(next() >> 32); }

private:
    std::uint64_t state_;
};

// Operations are drawn with fixed weights (creation most), then the
// four numbers; `ops` masks out operations a set of backends can not run (bit per Op).
Program GenerateProgram(std::uint64_t seed, std::size_t steps, std::uint32_t ops = ~0u);
// The program of GenerateProgram with about one step in five replaced by an edit that no
// file can hold (ForeignValue, EndList, Join), drawn from a second stream of the seed.
Program GenerateStoredEditsProgram(std::uint64_t seed, std::size_t steps, std::uint32_t ops = ~0u);
// Programs that nest copies in copies and link them to and from outside objects before and
// after the copies are made: copies inside copies, links out through 0..1 ends and
// references, link objects whose two ends meet at one object, and copies refused for a link
// that leads out of the copied subtree.
Program GenerateNestProgram(std::uint64_t seed, std::size_t steps, std::uint32_t ops = ~0u);
// Five bytes a step: operation, then a, b, c, d one byte each; a short tail is dropped.
Program DecodeProgram(const std::uint8_t* data, std::size_t size, std::uint32_t ops = ~0u);
std::string EncodeProgram(const Program& program);

// "op:a,b,c,d" separated by spaces, op by name; ParseProgram throws std::invalid_argument.
std::string FormatProgram(const Program& program);
Program ParseProgram(const std::string& text);

}  // namespace difftest

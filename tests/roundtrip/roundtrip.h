// The round-trip tester: a random meta-model built through the Uml API, a random program of
// edits over it run in one backend (memory or XML), then the model saved and opened again in
// a fresh process, which builds the same meta-model from the seed; the canonical dumps of the
// two must be equal. Every edit that a backend refuses must leave the model as it was, and an
// edit a backend accepts must save and reopen as it was: what a backend can not store is
// refused when it is made.
//
//   rt::Case c{rt::Backend::Xml, 7, rt::GenerateProgram(7, 60)};
//   rt::Outcome o = rt::RunForked(c, 60);
//   if (!o.ok) std::cout << rt::Report(c, rt::Shrink(c, o, 60));
//
// The fresh process is this program itself (or the program named by SetReopenProgram),
// started with the arguments of ReopenArguments; it calls ReopenMain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pym/core/data_network.h"
#include "pym/core/uml.h"

namespace rt {

// SplitMix64: a seed gives the same meta-model and program with every compiler.
class Prng {
public:
    explicit Prng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    std::uint32_t below(std::uint32_t n) { return n ? static_cast<std::uint32_t>(next() % n) : 0; }
    bool chance(unsigned percent) { return below(100) < percent; }

private:
    std::uint64_t state_;
};

// ---- the meta-model ----

struct ClassSpec {
    std::string name;
    bool isAbstract = false;
    std::vector<int> bases;
};
struct AttributeSpec {
    int owner = 0;
    std::string name, type;  // type: String, Integer, Real, Boolean
    std::int64_t min = 0, max = 1;
    bool ordered = false, nonpersistent = false;
    std::vector<std::string> defaults;
};
struct CompositionSpec {
    int parent = 0, child = 0;
    std::string parentRole, childRole;  // "" for an unnamed role
    std::int64_t max = -1;
};
// Two ends: `toA` targets class a (navigated from b), `toB` targets b (navigated from a).
struct AssociationSpec {
    std::string name;
    int a = 0, b = 0;
    std::string toA, toB;
    std::int64_t maxA = -1, maxB = -1;
    bool navA = true, navB = true;
    int assocClass = -1;  // index of the association class, -1 for none
};
struct MetaSpec {
    std::uint64_t seed = 0;
    std::string name;  // the diagram's (and the DTD's) name
    int root = 0;
    std::vector<ClassSpec> classes;
    std::vector<AttributeSpec> attributes;
    std::vector<CompositionSpec> compositions;
    std::vector<AssociationSpec> associations;
};

// A meta-model seed with this bit set gives a meta-model that also holds a reference (a role
// named "ref", 0..1, from some class to another) and a chain (an association of a class with
// itself, both ends 0..1): the shapes nest programs copy and link out of copies.
constexpr std::uint64_t kNestMeta = std::uint64_t{1} << 48;

MetaSpec GenerateMeta(std::uint64_t seed);
// The meta-model as readable lines (one per class, attribute, composition, association).
std::string DescribeMeta(const MetaSpec& spec);

// A meta-model built into the Uml meta-model; lives to the end of the process.
struct Meta {
    MetaSpec spec;
    Uml::Diagram diagram;
    ParadigmDescriptor descriptor{nullptr, nullptr};
    std::vector<Uml::Class> classes;
    std::string dtd;  // the text of its DTD for XML files
};
// Builds the meta-model of `seed` once per process; later calls give the same one.
Meta& MetaFor(std::uint64_t seed);

// ---- programs ----

enum class Op : std::uint8_t {
    Create,       // a new child under a composition that fits the parent
    Derive,       // a subtype of an archetype
    Instantiate,  // an instance of an archetype
    SetValue,     // an attribute value of any kind (edge values, and values no file can hold)
    Link,         // setAssociation, mode peers
    LinkEnd,      // a link object's end, one end at a time
    LinkObjects,  // setAssociation from an end object to link objects (mode links)
    Move,         // setParent
    Detach,
    Check,        // save, reopen in a fresh process, compare; the program goes on
    // Edits no file can hold, drawn by GenerateStoredEditsProgram only:
    ForeignValue,  // a setter of any kind with any attribute of the meta-model
    EndList,       // a link object's end given two objects at once
    MetaEdit,      // an attribute named like a role added to a class while the model is open, its
                   // objects read and written through it, the attribute then taken away again
    Join,          // a link or an archetype joining the model to a second network
    // Drawn by GenerateNestProgram only:
    CopyInside,   // a derive or an instance made inside a copy, so that copies nest
    LinkOut,      // a link through a 0..1 end or a reference, from inside an object to one outside it
    EndAgain,     // a link object's end set to the object at its other end, or to one beside it
    Twin,         // one of the three above, made here and on the saved model in a fresh process, whose
                  // objects have other ids: both must come out the same
    Count_
};
constexpr std::size_t kOpCount = static_cast<std::size_t>(Op::Count_);
const char* OpName(Op op);

struct Step {
    Op op = Op::Create;
    std::uint32_t a = 0, b = 0, c = 0, d = 0;
};
using Program = std::vector<Step>;

Program GenerateProgram(std::uint64_t seed, std::size_t steps);
// The program of GenerateProgram with about one step in five replaced by an edit no file can
// hold (ForeignValue, EndList, MetaEdit, Join), drawn from a second stream of the seed.
Program GenerateStoredEditsProgram(std::uint64_t seed, std::size_t steps);
// Programs that nest copies in copies and link them to and from outside objects, before and
// after the copies are made; for the meta-model of seed | kNestMeta.
Program GenerateNestProgram(std::uint64_t seed, std::size_t steps);
// Five bytes a step (operation, then a, b, c, d); a short tail is dropped.
Program DecodeProgram(const std::uint8_t* data, std::size_t size);
// "op:a,b,c,d" separated by blanks; ParseProgram throws std::invalid_argument.
std::string FormatProgram(const Program& program);
Program ParseProgram(const std::string& text);

// ---- running ----

enum class Backend { Memory, Xml };
const char* BackendName(Backend b);

struct Case {
    Backend backend = Backend::Memory;
    std::uint64_t metaSeed = 0;
    Program program;
    // Steps the known-faults table covers are left out (see roundtrip_run.cpp); off to see
    // whether a known fault is still there. `runKnownRow` >= 0 runs that row's steps only.
    bool skipKnown = true;
    int runKnownRow = -1;
};

struct Outcome {
    bool ok = true;
    std::string kind;                // what failed, short: the shrinker keeps programs that fail alike
    std::string detail;              // the evidence
    std::vector<std::string> trace;  // each step as it ran, readably
    std::size_t checks = 0;          // round trips compared
    std::size_t refusals = 0;        // edits refused (each checked to leave the model unchanged)
    std::size_t skippedKnown = 0;    // steps left out by the known-faults table
};

// In this process (the fresh processes it starts are separate); crashes are the caller's.
Outcome Run(const Case& c);
// In a child process killed after `seconds`.
Outcome RunForked(const Case& c, unsigned seconds);

struct Shrunk {
    Program program;
    Outcome outcome;
    std::size_t runs = 0;
};
Shrunk Shrink(const Case& c, const Outcome& first, unsigned seconds, std::size_t maxRuns = 300);
std::string Report(const Case& c, const Shrunk& shrunk);

// The fresh process: `argv` as ReopenArguments made it (after the program name).
void SetReopenProgram(const std::string& path);
bool IsReopenCall(int argc, char** argv);
int ReopenMain(int argc, char** argv);

}  // namespace rt

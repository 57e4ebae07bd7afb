// The differential tester: runs one program of edits against several backends at once and,
// after every step, compares their canonical dumps; shrinks a failing program to a short one.
//
//   difftest::Suite suite = difftest::MemXmlSuite();        // or ThreeWaySuite()
//   difftest::Outcome r = difftest::RunForked(suite, difftest::GenerateProgram(7, 200), 30);
//   if (!r.ok) std::cout << difftest::Report(suite, 7, difftest::Shrink(suite, program, r, 30));
//
// A run fails when, after some step, the backends' dumps differ (beyond the prescribed
// differences listed in diff_runner.cpp), an edit is refused in one backend and carried out in
// another, refusals differ in text, a refused edit changed a model, a file does not give back
// the model it was written from, or anything but a pym_exception escapes. RunForked runs the
// program in a child process under a time limit, so that a crash, a hang or (under the
// sanitizer) a leak is a failure like the others.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pym/core/data_network.h"
#include "tests/diff/diff_program.h"

namespace difftest {

// One backend of a run: a network with a model in a scratch folder of its own.
class Backend {
public:
    virtual ~Backend() = default;
    virtual const std::string& name() const = 0;
    virtual void create() = 0;
    virtual DataNetwork& network() = 0;
    // Writes the model, closes the network and opens the file in a new one.
    virtual void saveAndReopen() = 0;
    virtual void close() = 0;
};

struct Suite {
    std::string name;                                   // "mx", "three"
    std::function<void()> initialize;                   // paradigms, tool registration
    std::function<std::vector<std::unique_ptr<Backend>>(const std::string& dir)> make;
    std::uint32_t ops = ~0u;                            // the operations these backends share
    // What the dumps of this suite's backends are compared on (see the differences table).
    std::function<std::string(const std::string& dump)> normalize;
    // Roles (by access name) no program edits links through (see the differences table).
    std::vector<std::string> uneditedRoles;
    // Attributes ("Class.attribute") no program sets.
    std::vector<std::string> uneditedAttributes;
    // Passes createChild a class handle that lives as long as the process instead of the
    // caller's short-lived copy: to look past a backend that keeps the caller's handle.
    bool keepClassHandles = false;
    // Leaves out steps that run into the faults listed as known in diff_runner.cpp.
    bool skipKnownFaults = false;
    // Refusals must agree in text too, not only in being refusals.
    bool compareTexts = true;
    // "Class.attribute": values whose default the backends are prescribed to give differently;
    // every new object without an archetype gets them set to the meta-model's default.
    std::vector<std::string> settledAttributes;
    // The tool's shape of the paradigm, for the differences table's rows of the tool: the
    // classes it holds as folders and the associations (by name) it carries as connections.
    // Empty when the suite has no tool.
    std::vector<std::string> toolFolderClasses;
    std::vector<std::string> toolConnections;
    // The roles through which the tool's sets and references hold their peers (by access name).
    std::vector<std::string> toolHolderRoles;
    // "Class.attribute": an identity for every object a program makes (created, derived or
    // instantiated): the first of these the object's class has gets a value of its own, so
    // that siblings of equal content are still told apart, alike in every backend, and a path
    // names the same object everywhere. No program sets them otherwise.
    std::vector<std::string> identityAttributes;
};

// Drops the lines of positions from a dump (see the differences table).
std::string WithoutPositions(const std::string& dump);

Suite MemXmlSuite();
#ifdef DIFF_WITH_QEL
Suite ThreeWaySuite();
#endif

struct Outcome {
    bool ok = true;
    std::size_t failedStep = 0;  // index of the step after which the run failed
    std::string kind;            // what failed, short: the shrinker keeps programs that fail alike
    std::string detail;          // the evidence: texts, dump lines
    std::vector<std::string> trace;  // each step as it ran, readably (paths, roles, values)
};

// Runs in this process; crashes and hangs are the caller's.
Outcome Run(const Suite& suite, const Program& program);
// Runs in a child process killed after `seconds`.
Outcome RunForked(const Suite& suite, const Program& program, unsigned seconds);

// Drops steps while the program still fails the same way (delta debugging), each candidate
// run afresh in a child process; gives the shortest program found and its outcome.
struct Shrunk {
    Program program;
    Outcome outcome;
    std::size_t runs = 0;
};
Shrunk Shrink(const Suite& suite, const Program& failing, const Outcome& first, unsigned seconds,
              std::size_t maxRuns = 600);

// The shortest program as readable steps, the failure, and a line that replays it.
std::string Report(const Suite& suite, std::uint64_t seed, const Shrunk& shrunk);

}  // namespace difftest

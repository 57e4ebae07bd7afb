// Design-space construction: turns a fetched GLYN model (a RootFolder) into a VANTOR
// design space (a VantorSystem). Used by Glyn2VantorTranslator::translate and by tests
// that translate in-memory networks directly.
//
//   AttachmentLookup files = [&](const std::string& n) { return source.getAdditionalFile(n); };
//   buildDesignSpace(VANTOR::VantorSystem::Cast(target.GetRootObject()),
//                    GLYN::RootFolder::Cast(source.GetRootObject()), files);
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "paradigms/glyn.h"
#include "paradigms/vantor.h"

// The local file that holds the fetched attachment of a name, or "" when the document
// had none (the source network's getAdditionalFile).
using AttachmentLookup = std::function<std::string(const std::string& name)>;

// One domain per distinct parameter name, with an index of its members by value so that
// finding a member does not scan the domain's children, and the domain's minimum and
// maximum as last written during one construction (read from the domain at the first
// parameter otherwise), so that each parameter does not read them back.
struct DomainEntry {
    VANTOR::NaturalDomain domain;
    std::map<std::int64_t, VANTOR::NaturalMember> membersByValue;
    bool boundsKnown = false;
    std::int64_t minimum = 0, maximum = 0;
};
using DomainMap = std::map<std::string, DomainEntry>;

// Builds the whole design space: the space "processes", the constraint set "constraints",
// one element per GLYN model under a SignalFlow folder (nested as the models are), and
// per model its parameters and constraints. Writes each model's `ID`. Modelling-library
// exceptions leave at once; what was created stays in the target network.
void buildDesignSpace(const VANTOR::VantorSystem& system, const GLYN::RootFolder& rootFolder,
                      const AttachmentLookup& attachments = {});

// Translates one model whose element already exists: parameters, constraints, then its
// child models depth first (walked with an explicit stack; the nesting comes from the wire).
void translateModel(const GLYN::Base& model, const VANTOR::Element& element, const VANTOR::ConstraintSet& constraintSet,
                    const VANTOR::VantorSystem& system, DomainMap& domains, std::int32_t& counter,
                    const AttachmentLookup& attachments = {});

// The path a definition-file name may be read from when no attachment has that name: the
// name itself when it is a relative path without ".." segments naming a regular file in
// the working folder; "" otherwise (with a note on standard error when the name was refused
// for pointing outside the working folder; a name that does not exist or names something
// other than a regular file is silent, like any unreadable file).
std::string definitionFileOnDisk(const std::string& name);

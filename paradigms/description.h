// Paradigm description files: the plain-struct reader of a meta-model written one record per line.
// Used by the paradigm API generator, by tests that build a meta-model locally, and by the test Backplane.
// No dependency on Pym: everything here is standard C++.
//
//   paradigms::Description glyn = paradigms::readDescription("paradigms/glyn.paradigm");
//   for (const auto& c : glyn.classes) std::cout << c.name << (c.abstract ? " (abstract)\n" : "\n");
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace paradigms {

struct ClassSpec {
    std::string name;
    bool abstract = false;
    bool hasStereotype = false;  // "stereotype" given (its text may still be empty)
    std::string stereotype;
    std::vector<std::string> bases;
    int line = 0;
};

struct AttributeSpec {
    std::string owner;  // class name
    std::string name;
    std::string type;  // "String", "Integer", "Real" or "Boolean"
    int32_t min = 0;
    int32_t max = 1;  // -1: unbounded
    bool ordered = false;
    bool nonpersistent = false;
    bool registry = false;
    std::vector<std::string> defaults;
    int line = 0;
};

struct CompositionSpec {
    std::string name;
    std::string parentClass;
    std::string parentRole;
    std::string childClass;
    std::string childRole;
    int32_t min = 0;
    int32_t max = -1;
    int line = 0;
};

// One end of an association: `target` is the class at this end, `role` is navigated
// from the class at the other end towards it.
struct AssociationEndSpec {
    std::string target;
    std::string role;
    int32_t min = 0;
    int32_t max = -1;
    bool navigable = true;
    bool primary = false;
};

struct AssociationSpec {
    std::string name;
    std::string assocClass;  // empty: no association class
    AssociationEndSpec ends[2];
    int line = 0;
};

struct Description {
    std::string file;  // the name the description was read under
    std::string name;
    std::string version;
    std::string diagram;
    std::string root;
    std::vector<ClassSpec> classes;  // in file order
    std::vector<AttributeSpec> attributes;
    std::vector<CompositionSpec> compositions;
    std::vector<AssociationSpec> associations;

    // nullptr when there is no class of that name.
    const ClassSpec* findClass(const std::string& name) const;
    // (base, derived) pairs grouped by base class in class order, each group's
    // derived classes in class order.
    std::vector<std::pair<std::string, std::string>> inheritancePairs() const;
    // True when `cls` equals `base` or inherits from it, through any number of steps.
    bool isDerivedFrom(const std::string& cls, const std::string& base) const;
};

// Both throw std::runtime_error("<file>:<line>: <what>") on any malformed record,
// and "<file>: ..." when the file cannot be opened or lacks its paradigm record.
Description readDescription(const std::string& path);
Description parseDescription(std::istream& in, const std::string& fileName);

// The name check of pym/core/meta_check.h over a description, with the rules of the files
// and of the generated C++ API: throws std::runtime_error("<file>:<line>: <what>") naming
// the first declaration whose names clash. paradigm_apigen runs it before it generates.
void CheckDescription(const Description& d);

}  // namespace paradigms

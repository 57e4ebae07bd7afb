// The one check of a meta-model's names: what no backend's file, or the generated paradigm
// API, can tell apart is refused before any object of the meta-model is made. Run by the
// paradigm description reader (with the API's rules, on a description's records) and by the
// library (pym/core/meta_check_uml.cpp, on a diagram's meta objects, when its first data
// network is made and when a class of it is compiled).
//
// This header and meta_check.cpp use the standard library only, so that the build tools that
// read paradigm descriptions compile them without linking Pym.
//
//   PymMeta::MetaShape shape = ...;  // names of the classes, attributes and roles
//   for (const PymMeta::NameClash& c : PymMeta::CheckNames(shape, PymMeta::kForFiles))
//       std::cerr << c.line << ": " << c.text << "\n";
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class Object;

namespace PymMeta {

// The names of a meta-model as the files and the generated API use them. Indices refer to
// `classes`; `line` is where a description declares the element (0 when it has none).
struct MetaShape {
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    struct Class {
        std::string name;
        std::vector<std::size_t> bases;
        int line = 0;
    };
    struct Attribute {
        std::size_t owner = npos;
        std::string name;
        int line = 0;
    };
    struct Composition {
        std::size_t parent = npos, child = npos;
        std::string childFileName;  // how a MEM file names the child role (Uml::ChildRoleName)
        std::string childAsName;    // how an XML file names it in "__child_as"
        int line = 0;
    };
    // One role of an association: it leads from an object of the class at the other end to
    // its peers of class `target`.
    struct Role {
        std::size_t target = npos;
        std::string name;        // its own name: how a MEM file names the link
        std::string accessName;  // Uml::RoleAccessName: the XML attribute that holds the link
        // An unnamed role that is not navigable has an access name formed from its object id.
        bool navigable = true;
    };
    struct Association {
        Role roles[2];
        std::size_t assocClass = npos;
        int line = 0;
    };

    std::string name;  // the paradigm's (or diagram's) name
    std::vector<Class> classes;
    std::vector<Attribute> attributes;
    std::vector<Composition> compositions;
    std::vector<Association> associations;
};

struct NameClash {
    int line = 0;      // of the later of the clashing declarations, 0 when unknown
    std::string text;  // names the classes and the clashing names
};

enum CheckScope : unsigned {
    kMemFile = 1,                     // what a MEM file can hold apart
    kXmlFile = 2,                     // what an XML file can hold apart
    kForFiles = kMemFile | kXmlFile,  // both
    kForGeneratedApi = 4,             // the names the generated C++ API is made of
};

// Every clash, in the order of the rules and of the classes; empty when the names pass.
std::vector<NameClash> CheckNames(const MetaShape& shape, unsigned scope);

// The longest name a MEM file holds (a class, attribute or role name).
constexpr std::size_t kMaxFileName = 49;

// C++ keywords and alternative tokens: names the generated API can not use as they stand.
bool IsCppKeyword(std::string_view name);

// --- Over a diagram's meta objects (pym/core/meta_check_uml.cpp, part of pym_core only) ---

// Throws pym_exception naming every clash of the diagram's names that a file of the scope
// (kMemFile, kXmlFile) can not tell apart, and of the scopes of the networks already made
// over it. A backend's network asks for its own file's scope when it is made, before any
// object; once passed, the scope stays in use for the diagram, and CheckMetaModelOf asks
// for it again after every edit of the meta-model. A meta-model that can not be read is
// not refused here: whoever reads it meets the fault. A verdict is kept for meta objects
// whose changes are announced, until the meta-model next changes. The Uml meta-model itself
// and the null object pass without a look.
void CheckMetaModel(const Object& diagram, unsigned scope);
// The clashes of the diagram's names in the scope, read anew; throws what the meta objects
// throw.
std::vector<NameClash> MetaModelClashes(const Object& diagram, unsigned scope);
// The same for the diagram that holds the class, in the scopes in use for it, when the class
// is a meta object that announces its changes (the compiled meta-model asks, so that an
// edit that makes names clash is refused at the next creation).
void CheckMetaModelOf(const Object& cls);

}  // namespace PymMeta

// paradigm_apigen: writes the paradigm API of one description file, run by the build.
//   paradigm_apigen <description> <output folder> <base name> [<DTD file>]
// writes <base>.h (typed handle classes and meta handles), <base>.cpp (handles, accessors,
// the descriptor and InitializeLocal, which builds the meta-model in memory) and
// <base>_bind.cpp (Initialize, which binds the handles to the Backplane's meta-model);
// with a fourth argument also the DTD that the XML backend validates the paradigm's
// data-network files against. doc/paradigm-format.md describes the input and the output.
//
// The files name the description by its file name only, so that the same description
// gives the same bytes wherever the sources and the build folder lie.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "paradigms/description.h"
#include "pym/core/attribute_kind.h"
#include "pym/core/meta_check.h"

using namespace paradigms;

namespace {

// Members of Object and TypedObject, and what PYM-style typed classes declare themselves:
// an accessor of one of these names, or of a C++ keyword, would hide or break them.
const std::set<std::string> kReserved = {
    "impl", "uniqueId", "isNull", "cloneImpl",   "archetype", "derived", "instances",   "hasRealArchetype",
    "Cast", "Create",   "Derive", "Instantiate", "metaClass", "Object",  "TypedObject", "operator"};

std::string quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

bool isIdentifier(const std::string& s) {
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

enum class Kind { Attribute, AssocRole, ChildRole, ParentRole, End, KindChildren };

struct Accessor {
    Kind kind;
    std::string name;    // the accessor's C++ name, after renaming
    std::string handle;  // the static handle it reads (unqualified member of the class)
    std::string proxy;   // full return type
    std::string args;    // constructor arguments after `impl`
};

struct Handle {
    std::string cls;   // owning class
    std::string name;  // member name
    std::string type;  // Uml::Class, Uml::Attribute, ...
};

struct ClassInfo {
    const ClassSpec* spec = nullptr;
    std::vector<Handle> handles;
    std::vector<Accessor> accessors;
    std::set<std::string> usedNames;
    std::set<std::string> handleNames;
};

class Generator {
public:
    explicit Generator(const Description& d)
        : d_(d), ns_(d.name), source_(std::filesystem::path(d.file).filename().string()) {
        if (!isIdentifier(ns_)) fail("paradigm name " + ns_ + " is not a C++ identifier");
        for (const auto& c : d_.classes) {
            if (!isIdentifier(c.name)) fail("class name " + c.name + " is not a C++ identifier");
            if (c.bases.size() > 1) fail("class " + c.name + ": more than one base class is not supported");
            classes_[c.name].spec = &c;
        }
        collect();
        // What the files or the API can not tell apart, named by its line.
        CheckDescription(d_);
    }

    std::string header() const;
    std::string source(const std::string& base) const;
    std::string bindSource(const std::string& base) const;
    std::string dtd() const;

private:
    std::string initBody(const std::string& fn, const std::string& api) const;
    [[noreturn]] void fail(const std::string& what) const { throw std::runtime_error(d_.file + ": " + what); }

    std::string q(const std::string& cls) const { return "::" + ns_ + "::" + cls; }

    void addHandle(const std::string& cls, const std::string& name, const std::string& type) {
        ClassInfo& ci = classes_.at(cls);
        if (!isIdentifier(name)) fail("handle " + cls + "::" + name + " is not a C++ identifier");
        if (!ci.handleNames.insert(name).second) fail("two meta objects give the handle " + cls + "::" + name);
        ci.handles.push_back({cls, name, type});
    }

    // The systematic rename: a name that is the class's own, an ancestor's, a member of
    // Object, a keyword or an accessor already taken gets the suffix of its kind.
    void addAccessor(const std::string& cls, Accessor a, const char* suffix) {
        ClassInfo& ci = classes_.at(cls);
        auto clashes = [&](const std::string& n) {
            if (kReserved.count(n) || PymMeta::IsCppKeyword(n)) return true;
            if (ci.usedNames.count(n) || ci.handleNames.count(n)) return true;
            return d_.isDerivedFrom(cls, n) && classes_.count(n);
        };
        if (clashes(a.name)) a.name += suffix;
        while (clashes(a.name)) a.name += "_";
        ci.usedNames.insert(a.name);
        ci.accessors.push_back(std::move(a));
    }

    void collect();

    // Classes in an order where every base comes before its derived classes.
    std::vector<std::string> definitionOrder() const;

    const Description& d_;
    std::string ns_;
    std::string source_;  // the description's file name, as the generated files name it
    std::map<std::string, ClassInfo> classes_;
    // Per association: the handles of its roles (owner, name), in end order.
    struct RoleRef {
        std::string owner;
        std::string name;
        std::string revOwner, revName;  // the reverse handle of this role, when any
        std::string endName;            // the end handle on the association class, when any
    };
    std::vector<std::pair<RoleRef, RoleRef>> assocRoles_;
    struct CompRef {
        std::string parentOwner, parentName;  // parent role handle (held by the child class)
        std::string childOwner, childName;    // child role handle (held by the parent class)
    };
    std::vector<CompRef> compRoles_;
};

void Generator::collect() {
    for (const auto& c : d_.classes) addHandle(c.name, "metaClass", "Uml::Class");
    for (const auto& a : d_.attributes) {
        if (!isIdentifier(a.name)) fail("attribute name " + a.name + " is not a C++ identifier");
        addHandle(a.owner, "attr_" + a.name, "Uml::Attribute");
    }
    for (const auto& as : d_.associations) {
        RoleRef r[2];
        for (int i = 0; i < 2; ++i) {
            const AssociationEndSpec& end = as.ends[i];
            const AssociationEndSpec& other = as.ends[1 - i];
            if (end.role.empty()) fail("an association role without a name gets no handle (line " +
                                       std::to_string(as.line) + ")");
            // The role is navigated from the class at the other end.
            r[i].owner = other.target;
            r[i].name = "role_" + end.role;
            addHandle(r[i].owner, r[i].name, "Uml::AssociationRole");
        }
        if (!as.assocClass.empty()) {
            for (int i = 0; i < 2; ++i) {
                r[i].revOwner = r[i].owner;
                r[i].revName = r[i].name + "_rev";
                addHandle(r[i].revOwner, r[i].revName, "Uml::AssociationRole");
                r[i].endName = r[i].name + "_end";
                addHandle(as.assocClass, r[i].endName, "Uml::AssociationRole");
            }
        }
        assocRoles_.push_back({r[0], r[1]});
    }
    for (const auto& c : d_.compositions) {
        if (c.parentRole.empty() || c.childRole.empty())
            fail("a composition role without a name gets no handle (line " + std::to_string(c.line) + ")");
        CompRef cr{c.childClass, "role_" + c.parentRole, c.parentClass, "role_" + c.childRole};
        addHandle(cr.parentOwner, cr.parentName, "Uml::CompositionParentRole");
        addHandle(cr.childOwner, cr.childName, "Uml::CompositionChildRole");
        compRoles_.push_back(cr);
    }

    // Accessors, per class in the order attributes, association roles, association-class
    // ends, child roles, children by kind, parent roles.
    for (const auto& a : d_.attributes) {
        bool array = a.max != 0 && a.max != 1;
        // The description reader accepted only texts that name a kind.
        PymMeta::Kind kind = PymMeta::Kind::String;
        PymMeta::ParseKind(a.type, kind);
        static const char* const kProxies[][2] = {{"StringAttrProxy", "StringArrAttrProxy"},
                                                  {"IntegerAttrProxy", "IntegerArrAttrProxy"},
                                                  {"RealAttrProxy", "RealArrAttrProxy"},
                                                  {"BooleanAttrProxy", "BooleanArrAttrProxy"}};
        std::string proxy = kProxies[static_cast<int>(kind)][array ? 1 : 0];
        addAccessor(a.owner, {Kind::Attribute, a.name, "attr_" + a.name, proxy, "attr_" + a.name}, "_attr");
    }
    for (size_t i = 0; i < d_.associations.size(); ++i) {
        const auto& as = d_.associations[i];
        const RoleRef* r[2] = {&assocRoles_[i].first, &assocRoles_[i].second};
        for (int k = 0; k < 2; ++k) {
            const AssociationEndSpec& end = as.ends[k];
            std::string proxy = (end.max == 1 ? "AssocEndProxy<" : "AssocSetProxy<") + q(end.target) + ">";
            addAccessor(r[k]->owner, {Kind::AssocRole, end.role, r[k]->name, proxy, r[k]->name}, "_role");
        }
        if (!as.assocClass.empty())
            for (int k = 0; k < 2; ++k) {
                const AssociationEndSpec& end = as.ends[k];
                std::string proxy = "AssocEndProxy<" + q(end.target) + ">";
                addAccessor(as.assocClass,
                            {Kind::End, end.role + "_end", r[k]->endName, proxy, r[k]->endName + ", TARGETFROMCLASS"},
                            "_");
            }
    }
    for (size_t i = 0; i < d_.compositions.size(); ++i) {
        const auto& c = d_.compositions[i];
        std::string proxy = (c.max == 1 ? "ChildProxy<" : "ChildrenProxy<") + q(c.childClass) + ">";
        addAccessor(c.parentClass, {Kind::ChildRole, c.childRole, compRoles_[i].childName, proxy,
                                    compRoles_[i].childName},
                    "_children");
    }
    for (const auto& cls : d_.classes) {
        std::set<std::string> kinds;
        for (const auto& c : d_.compositions)
            if (c.parentClass == cls.name && kinds.insert(c.childClass).second)
                addAccessor(cls.name,
                            {Kind::KindChildren, c.childClass + "_kind_children", "",
                             "ChildrenProxy<" + q(c.childClass) + ">", "NullChildRole, " + q(c.childClass) + "::metaClass"},
                            "_");
    }
    for (size_t i = 0; i < d_.compositions.size(); ++i) {
        const auto& c = d_.compositions[i];
        addAccessor(c.childClass, {Kind::ParentRole, c.parentRole, compRoles_[i].parentName,
                                   "ParentProxy<" + q(c.parentClass) + ">", compRoles_[i].parentName},
                    "_parentRole");
    }
}

std::vector<std::string> Generator::definitionOrder() const {
    std::vector<std::string> out;
    std::set<std::string> done;
    // Iterative depth-first walk up the single-base chains.
    for (const auto& c : d_.classes) {
        std::vector<std::string> chain;
        std::string cur = c.name;
        std::set<std::string> onChain;
        while (!done.count(cur)) {
            if (!onChain.insert(cur).second) fail("class " + cur + " inherits from itself");
            chain.push_back(cur);
            const ClassSpec* s = classes_.at(cur).spec;
            if (s->bases.empty()) break;
            cur = s->bases[0];
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            if (done.insert(*it).second) out.push_back(*it);
    }
    return out;
}

std::string Generator::header() const {
    std::ostringstream o;
    o << "// The " << ns_ << " paradigm API, generated from " << source_ << " by paradigm_apigen.\n"
      << "// Meta handles, typed handle classes and the paradigm descriptor.\n"
      << "// Do not edit: change the description instead.\n"
      << "#pragma once\n\n"
      << "#include \"pym/core/data_network.h\"\n"
      << "#include \"pym/core/object.h\"\n"
      << "#include \"pym/core/uml.h\"\n"
      << "#include \"pym/core/uml_proxies.h\"\n\n"
      << "namespace " << ns_ << " {\n\n";
    for (const auto& c : d_.classes) o << "class " << c.name << ";\n";
    o << "\n// The paradigm's diagram and its descriptor (the pair that data networks of " << ns_
      << "\n// are constructed with).\nextern Uml::Diagram umlDiagram;\nextern ParadigmDescriptor descriptor;\n\n"
      << "// Binds every meta handle to the Backplane's meta-model of the current paradigm.\n"
      << "// Runs once per process; reached through the descriptor.\nvoid Initialize();\n"
      << "// Builds the meta-model in memory instead and fills the same handles (tests and\n"
      << "// tools without a Backplane). Runs only while neither initialiser has run.\n"
      << "void InitializeLocal();\n\n";
    for (const auto& name : definitionOrder()) {
        const ClassInfo& ci = classes_.at(name);
        const ClassSpec& cs = *ci.spec;
        std::string base = cs.bases.empty() ? "::TypedObject" : q(cs.bases[0]);
        o << "class " << name << " : public " << base << " {\npublic:\n"
          << "    " << name << "() = default;\n"
          << "    " << name << "(AdoptRef a, ObjectImpl* p) noexcept : " << base << "(a, p) {}\n"
          << "    static " << name << " Cast(const Object& o) { return " << name
          << "(AdoptRef{}, ::CheckedCast(o, metaClass)); }\n";
        if (!cs.abstract)
            o << "    static " << name << " Create(const Object& parent, const Object& childRole = NullChildRole) {\n"
              << "        return " << name
              << "(AdoptRef{}, ::CreateObject(metaClass, parent, childRole, nullptr, false));\n    }\n"
              << "    // A new child of `parent` derived from `archetype` (a subtype) or an instance of it;\n"
              << "    // either carries a copy of the archetype's subtree.\n"
              << "    static " << name << " Derive(const Object& parent, const " << name
              << "& archetype, const Object& childRole = NullChildRole) {\n"
              << "        return " << name
              << "(AdoptRef{}, ::CreateFromArchetype(metaClass, parent, childRole, archetype, true));\n    }\n"
              << "    static " << name << " Instantiate(const Object& parent, const " << name
              << "& archetype, const Object& childRole = NullChildRole) {\n"
              << "        return " << name
              << "(AdoptRef{}, ::CreateFromArchetype(metaClass, parent, childRole, archetype, false));\n    }\n";
        o << "\n";
        for (const auto& h : ci.handles) o << "    static " << h.type << " " << h.name << ";\n";
        if (!ci.accessors.empty()) o << "\n";
        for (const auto& a : ci.accessors) o << "    " << a.proxy << " " << a.name << "() const;\n";
        o << "};\n\n";
    }
    o << "}  // namespace " << ns_ << "\n";
    return o.str();
}

std::string Generator::source(const std::string& base) const {
    std::ostringstream o;
    o << "// Generated from " << source_ << " by paradigm_apigen: handles, accessors, descriptor and\n"
      << "// the in-memory initialiser of the " << ns_ << " paradigm.\n"
      << "#include \"paradigms/" << base << ".h\"\n\n"
      << "namespace " << ns_ << " {\n\n"
      << "Uml::Diagram umlDiagram;\n"
      << "ParadigmDescriptor descriptor = {&umlDiagram, &Initialize};\n"
      << "// Cleared by the first initialiser that runs, before it does anything else.\n"
      << "bool initializeOnce = true;\n\n";
    for (const auto& c : d_.classes)
        for (const auto& h : classes_.at(c.name).handles)
            o << h.type << " " << c.name << "::" << h.name << ";\n";
    o << "\n";
    for (const auto& c : d_.classes)
        for (const auto& a : classes_.at(c.name).accessors)
            o << a.proxy << " " << c.name << "::" << a.name << "() const { return " << a.proxy << "(impl, " << a.args
              << "); }\n";
    o << "\n" << initBody("InitializeLocal", "Uml") << "\n}  // namespace " << ns_ << "\n";
    return o.str();
}

std::string Generator::bindSource(const std::string& base) const {
    std::ostringstream o;
    o << "// Generated from " << source_ << " by paradigm_apigen: the initialiser that binds the\n"
      << "// " << ns_ << " handles by name to the Backplane's meta-model.\n"
      << "#include \"paradigms/" << base << ".h\"\n"
      << "#include \"pym/corba/pymcorba.h\"\n\n"
      << "namespace " << ns_ << " {\n\nextern bool initializeOnce;\n\n"
      << initBody("Initialize", "PymCORBA") << "\n}  // namespace " << ns_ << "\n";
    return o.str();
}

// Both initialisers run the same steps; only the namespace of the construction functions
// differs (Uml builds in memory, PymCORBA looks up and binds).
std::string Generator::initBody(const std::string& fn, const std::string& api) const {
    const bool local = api == "Uml";
    std::ostringstream o;
    o << "void " << fn << "() {\n"
      << "    if (!initializeOnce) return;\n"
      << "    initializeOnce = false;\n"
      << "    Uml::Initialize();\n\n"
      << "    umlDiagram = " << api << "::CreateDiagram();\n";
    for (const auto& c : d_.classes) o << "    " << c.name << "::metaClass = " << api << "::CreateClass();\n";
    for (const auto& a : d_.attributes)
        o << "    " << a.owner << "::attr_" << a.name << " = " << api << "::CreateAttribute();\n";
    for (const auto& [a, b] : assocRoles_)
        for (const RoleRef* r : {&a, &b})
            o << "    " << r->owner << "::" << r->name << " = " << api << "::CreateAssociationRole();\n";
    for (const auto& c : compRoles_)
        o << "    " << c.parentOwner << "::" << c.parentName << " = " << api << "::CreateCompositionParentRole();\n";
    for (const auto& c : compRoles_)
        o << "    " << c.childOwner << "::" << c.childName << " = " << api << "::CreateCompositionChildRole();\n";

    o << "\n    " << api << "::InitDiagram(umlDiagram, " << quote(d_.diagram) << ");\n";
    for (const auto& c : d_.classes) {
        o << "    " << api << "::InitClass(" << c.name << "::metaClass, umlDiagram, " << quote(c.name) << ", "
          << (c.abstract ? "true" : "false") << ", " << (c.hasStereotype ? quote(c.stereotype) : "nullptr") << ");\n";
    }
    for (const auto& a : d_.attributes) {
        std::string defaults = "{";
        for (size_t i = 0; i < a.defaults.size(); ++i) defaults += (i ? ", " : "") + quote(a.defaults[i]);
        defaults += "}";
        std::string h = a.owner + "::attr_" + a.name;
        o << "    " << api << "::InitAttribute(" << h << ", " << a.owner << "::metaClass, " << quote(a.name) << ", "
          << quote(a.type) << ", " << (a.nonpersistent ? "true" : "false") << ", " << (a.registry ? "true" : "false")
          << ", " << a.min << ", " << a.max << ", " << (a.ordered ? "true" : "false") << ", \"public\", " << defaults
          << ");\n";
    }
    for (size_t i = 0; i < d_.associations.size(); ++i) {
        const auto& as = d_.associations[i];
        const RoleRef* r[2] = {&assocRoles_[i].first, &assocRoles_[i].second};
        o << "    {\n        Uml::Association assoc = " << api << "::CreateAssociation();\n"
          << "        " << api << "::InitAssociation(assoc, umlDiagram, " << quote(as.name) << ");\n";
        if (!as.assocClass.empty()) {
            if (local)
                o << "        Uml::LinkPeers(assoc, Uml::Association::role_assocClass, " << as.assocClass
                  << "::metaClass, Uml::Class::role_association);\n";
            else
                o << "        // Where the in-memory build links the association class; the Backplane's\n"
                  << "        // meta-model knows it already, so the do-nothing link stands here.\n"
                  << "        PymCORBA::AddInheritance(Uml::Class(), " << as.assocClass << "::metaClass);\n";
        }
        for (int k = 0; k < 2; ++k) {
            const AssociationEndSpec& e = as.ends[k];
            o << "        " << api << "::InitAssociationRole(" << r[k]->owner << "::" << r[k]->name << ", assoc, "
              << quote(e.role) << ", " << (e.navigable ? "true" : "false") << ", " << (e.primary ? "true" : "false")
              << ", " << e.min << ", " << e.max << ", " << e.target << "::metaClass);\n";
            if (!as.assocClass.empty()) {
                const RoleRef* other = r[1 - k];
                o << "        " << as.assocClass << "::" << r[k]->endName << " = " << r[k]->owner << "::" << r[k]->name
                  << ";\n"
                  << "        " << other->revOwner << "::" << other->revName << " = " << r[k]->owner
                  << "::" << r[k]->name << ";\n";
            }
        }
        o << "    }\n";
    }
    for (size_t i = 0; i < d_.compositions.size(); ++i) {
        const auto& c = d_.compositions[i];
        const CompRef& cr = compRoles_[i];
        o << "    {\n        Uml::Composition comp = " << api << "::CreateComposition();\n"
          << "        " << api << "::InitComposition(comp, umlDiagram, " << quote(c.name) << ");\n"
          << "        " << api << "::InitCompositionParentRole(" << cr.parentOwner << "::" << cr.parentName
          << ", comp, " << quote(c.parentRole) << ", true, " << c.parentClass << "::metaClass);\n"
          << "        " << api << "::InitCompositionChildRole(" << cr.childOwner << "::" << cr.childName
          << ", comp, " << quote(c.childRole) << ", true, " << c.min << ", " << c.max << ", " << c.childClass
          << "::metaClass);\n    }\n";
    }
    for (const auto& [b, dcl] : d_.inheritancePairs())
        o << "    " << api << "::AddInheritance(" << b << "::metaClass, " << dcl << "::metaClass);\n";
    o << "}\n";
    return o.str();
}

// One element per class. An element may hold the elements of every class that some
// composition of its class or of an ancestor lets it contain, and carries the attributes
// every object has, those of its class and its ancestors, one per association role it
// navigates (named by the role) and, on an association class, one "<role>_end_" per end.
// Attribute defaults stay with the meta-model: the DTD gives none, so that a file says
// only what was set. Every value is CDATA and #IMPLIED: the backend checks the values.
std::string Generator::dtd() const {
    static const char* const kObjectAttrs[] = {"_id",      "desynched_atts", "__child_as", "archetype",
                                               "derived",  "instances",      "subtype",    "real_archetype"};
    std::ostringstream o;
    o << "<!-- Data-network files of the " << ns_ << " paradigm, generated from " << source_
      << " by paradigm_apigen. -->\n"
      << "<!ENTITY % object \"";
    for (size_t i = 0; i < std::size(kObjectAttrs); ++i)
        o << (i ? "\n                   " : "") << kObjectAttrs[i] << " CDATA #IMPLIED";
    o << "\">\n";
    for (const auto& c : d_.classes) {
        // The content model lists the classes in description order.
        std::vector<std::string> ordered;
        for (const auto& k : d_.classes)
            for (const auto& comp : d_.compositions)
                if (d_.isDerivedFrom(c.name, comp.parentClass) && d_.isDerivedFrom(k.name, comp.childClass)) {
                    ordered.push_back(k.name);
                    break;
                }
        o << "<!ELEMENT " << c.name << " ";
        if (ordered.empty()) {
            o << "EMPTY";
        } else {
            o << "(";
            for (size_t i = 0; i < ordered.size(); ++i) o << (i ? "|" : "") << ordered[i];
            o << ")*";
        }
        o << ">\n";

        std::vector<std::string> attrs;
        std::set<std::string> taken(std::begin(kObjectAttrs), std::end(kObjectAttrs));
        auto add = [&](const std::string& n) {
            if (taken.insert(n).second) attrs.push_back(n);
        };
        for (const auto& a : d_.attributes)
            if (d_.isDerivedFrom(c.name, a.owner)) add(a.name);
        for (const auto& as : d_.associations)
            for (int k = 0; k < 2; ++k)
                if (d_.isDerivedFrom(c.name, as.ends[1 - k].target)) add(as.ends[k].role);
        for (const auto& as : d_.associations)
            if (!as.assocClass.empty() && d_.isDerivedFrom(c.name, as.assocClass))
                for (int k = 0; k < 2; ++k) add(as.ends[k].role + "_end_");
        o << "<!ATTLIST " << c.name << " %object;";
        for (const auto& n : attrs) o << "\n          " << n << " CDATA #IMPLIED";
        o << ">\n";
    }
    return o.str();
}

}  // namespace

namespace {

const char kUsage[] = "usage: paradigm_apigen <description> <output folder> <base name> [<DTD file>]\n";

const char kHelp[] =
    "Writes the typed API of the paradigm that <description> describes: <base name>.h,\n"
    "<base name>.cpp and <base name>_bind.cpp in <output folder>, and with a fourth argument\n"
    "the DTD of the paradigm's XML files. Missing folders are made. The description format\n"
    "and what each record generates: paradigm-format.md (doc/ in the sources, share/doc/pym\n"
    "where Pym is installed).\n";

// Makes the folder that `path` lies in, naming it when that fails.
void makeFolderOf(const std::filesystem::path& path) {
    const std::filesystem::path dir = path.parent_path();
    if (dir.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) throw std::runtime_error(dir.string() + ": cannot make the output folder (" + ec.message() + ")");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << kUsage << kHelp;
        return 0;
    }
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::cout << "paradigm_apigen " << PARADIGM_APIGEN_VERSION << "\n";
        return 0;
    }
    if (argc != 4 && argc != 5) {
        std::cerr << kUsage;
        return 2;
    }
    try {
        Description d = readDescription(argv[1]);
        Generator g(d);
        const std::string dir = argv[2], base = argv[3];
        std::vector<std::pair<std::string, std::string>> files = {
            {dir + "/" + base + ".h", g.header()},
            {dir + "/" + base + ".cpp", g.source(base)},
            {dir + "/" + base + "_bind.cpp", g.bindSource(base)},
        };
        if (argc == 5) files.emplace_back(argv[4], g.dtd());
        for (const auto& [path, text] : files) {
            makeFolderOf(path);
            // Written beside and renamed, so that a failed run leaves no half file.
            std::string tmp = path + ".tmp";
            {
                std::ofstream out(tmp, std::ios::binary);
                out << text;
                if (!out.flush()) throw std::runtime_error(tmp + ": cannot write");
            }
            if (std::rename(tmp.c_str(), path.c_str()) != 0) throw std::runtime_error(path + ": cannot rename");
        }
    } catch (const std::exception& e) {
        std::cerr << "paradigm_apigen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

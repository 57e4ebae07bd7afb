// The rules of the name check. Each rule names what a file, or the generated API, holds under
// one name; two meta objects of one class meeting under one name there are refused, and
// nothing else is: two classes may share attribute, role and child role names as long as no
// class holds both.
#include "pym/core/meta_check.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <utility>

namespace PymMeta {

namespace {

using Shape = MetaShape;

// The class and all its bases, each once; a cycle ends where it closes.
std::vector<std::vector<std::size_t>> ancestorsOf(const Shape& s) {
    std::vector<std::vector<std::size_t>> out(s.classes.size());
    for (std::size_t c = 0; c < s.classes.size(); ++c) {
        std::vector<bool> seen(s.classes.size(), false);
        std::vector<std::size_t> todo{c};
        while (!todo.empty()) {
            std::size_t x = todo.back();
            todo.pop_back();
            if (x >= s.classes.size() || seen[x]) continue;
            seen[x] = true;
            out[c].push_back(x);
            for (std::size_t b : s.classes[x].bases) todo.push_back(b);
        }
        std::sort(out[c].begin(), out[c].end());
    }
    return out;
}

bool contains(const std::vector<std::size_t>& sorted, std::size_t x) {
    return std::binary_search(sorted.begin(), sorted.end(), x);
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// A name held in one place of a class's storage, and what it names there.
struct Entry {
    std::string name;
    int kind;           // which meta object: attribute, role, end, child role, reserved
    std::size_t index;  // the meta object's index within its kind
    std::string what;   // for the message
    int line;
};

class Checker {
public:
    Checker(const Shape& s, unsigned scope) : s_(s), scope_(scope), anc_(ancestorsOf(s)) {}

    std::vector<NameClash> run() {
        if (scope_ & kForFiles) {
            classNames();
            if (scope_ & kMemFile) fileNameLengths();
            if (scope_ & kXmlFile) idFormedNames();
            for (std::size_t c = 0; c < s_.classes.size(); ++c) {
                attributes(c);
                if (scope_ & kXmlFile) xmlNames(c);
                if (scope_ & kMemFile) memLinkNames(c);
                childRoles(c);
            }
        }
        if (scope_ & kForGeneratedApi) cppNames();
        return std::move(out_);
    }

private:
    const std::string& cls(std::size_t c) const {
        static const std::string unknown = "(unknown class)";
        return c < s_.classes.size() ? s_.classes[c].name : unknown;
    }
    bool isAncestor(std::size_t base, std::size_t c) const { return c < anc_.size() && contains(anc_[c], base); }

    void report(int line, std::string text) { out_.push_back({line, std::move(text)}); }
    static bool none(const Entry&, const Entry&) { return false; }
    const std::string& ownName(std::size_t roleKey) const {
        return s_.associations[roleKey / 2].roles[roleKey % 2].name;
    }

    // Within each list, two entries of one name are a clash, unless they are one meta
    // object (reached along two inheritance paths). Each pair is reported once, at the
    // first class that holds both.
    // `skip` passes over pairs that another rule reports.
    template <class Skip>
    void clashes(int rule, std::size_t c, std::vector<Entry>& entries, const char* why, Skip skip) {
        std::map<std::string, std::size_t> first;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            auto [it, fresh] = first.emplace(entries[i].name, i);
            if (fresh) continue;
            const Entry& a = entries[it->second];
            const Entry& b = entries[i];
            if (a.kind == b.kind && a.index == b.index) continue;
            if (skip(a, b)) continue;
            if (!reported_.emplace(rule, a.kind, a.index, b.kind, b.index).second) continue;
            report(std::max(a.line, b.line), "class " + cls(c) + ": " + a.what + " and " + b.what + " " + why);
        }
    }

    // Records of a MEM file and elements of an XML file name their class; the XML network
    // keys its classes by name.
    void classNames() {
        std::map<std::string, std::size_t> seen;
        for (std::size_t c = 0; c < s_.classes.size(); ++c) {
            auto [it, fresh] = seen.emplace(s_.classes[c].name, c);
            if (!fresh)
                report(s_.classes[c].line, "two classes are named " + quoted(s_.classes[c].name) +
                                               " (a file names an object's class by its name)");
        }
    }

    // A MEM file holds class, attribute and role names of at most kMaxFileName bytes, without
    // NUL; its reader refuses longer ones, so a model over them would save and not reopen.
    void fileNameLengths() {
        auto check = [&](const std::string& n, int line, const std::string& what) {
            if (n.size() > kMaxFileName || n.find('\0') != std::string::npos)
                report(line, what + " " + quoted(n.substr(0, 60)) + " is longer than " + std::to_string(kMaxFileName) +
                                 " bytes or holds a NUL byte (a MEM file can not hold it)");
        };
        for (const auto& c : s_.classes) check(c.name, c.line, "the class name");
        for (const auto& a : s_.attributes) check(a.name, a.line, "the attribute name");
        for (const auto& c : s_.compositions) check(c.childFileName, c.line, "the child role name");
        for (const auto& a : s_.associations)
            for (const auto& r : a.roles) check(r.name, a.line, "the role name");
    }

    // The attributes of a class and its bases: a MEM record and an XML element name each
    // value by its attribute's name, so an attribute named like one of a base class can not
    // be told from it (memory saves and can not reopen, XML merges the two).
    void attributes(std::size_t c) {
        std::vector<Entry> entries;
        for (std::size_t i = 0; i < s_.attributes.size(); ++i) {
            const auto& a = s_.attributes[i];
            if (isAncestor(a.owner, c))
                entries.push_back({a.name, 0, i, "attribute " + a.name + " of " + cls(a.owner), a.line});
        }
        clashes(0, c, entries, "have one name (a file names a value by its attribute's name)", none);
    }

    // An XML file names a link at each end by its role's access name, and a link object's
    // ends by those names followed by "_end_", whichever end is navigable. An unnamed role
    // that is not navigable is given its object's id as that name, which depends on the order
    // in which a process builds its meta-models: another process could not read the file.
    void idFormedNames() {
        for (const auto& as : s_.associations)
            for (int k = 0; k < 2; ++k) {
                const auto& r = as.roles[k];
                if (!r.name.empty() || r.navigable) continue;
                const auto& other = as.roles[1 - k];
                const std::string shown = r.accessName.empty() ? "" : " (" + r.accessName + ")";
                report(as.line, "class " + cls(other.target) + ": the role to " + cls(r.target) +
                                    " has no name and is not navigable: an XML file would name its links after the "
                                    "role's object id" + shown + ", which another process need not give it");
            }
    }

    // The names the XML layout uses itself on every element.
    static const std::vector<std::string>& xmlReserved() {
        static const std::vector<std::string> names = {"_id",     "desynched_atts", "__child_as", "archetype",
                                                       "derived", "instances",      "subtype",    "real_archetype"};
        return names;
    }

    // The roles an object of class c navigates: (association, role index), per association
    // whose other end is an ancestor of c.
    std::vector<std::pair<std::size_t, int>> navigated(std::size_t c) const {
        std::vector<std::pair<std::size_t, int>> out;
        for (std::size_t i = 0; i < s_.associations.size(); ++i)
            for (int k = 0; k < 2; ++k)
                if (isAncestor(s_.associations[i].roles[1 - k].target, c)) out.emplace_back(i, k);
        return out;
    }

    std::string roleWhat(std::size_t assoc, int k, const std::string& shown) const {
        const auto& r = s_.associations[assoc].roles[k];
        return "the role " + quoted(shown) + " to " + cls(r.target);
    }

    // One XML element holds, as its attributes: the layout's own names, the values of its
    // class's attributes, one list per role it navigates (named by the role's access name)
    // and, on a link object, one "<role>_end_" per end of its association. Two of these under
    // one name write one XML attribute (setting Block.derived = "yes" would rewrite the
    // archetype list).
    void xmlNames(std::size_t c) {
        std::vector<Entry> entries;
        for (std::size_t i = 0; i < xmlReserved().size(); ++i)
            entries.push_back({xmlReserved()[i], 4, i, "the name " + xmlReserved()[i] + " of the XML layout", 0});
        for (std::size_t i = 0; i < s_.attributes.size(); ++i) {
            const auto& a = s_.attributes[i];
            if (isAncestor(a.owner, c))
                entries.push_back({a.name, 0, i, "attribute " + a.name + " of " + cls(a.owner), a.line});
        }
        for (auto [i, k] : navigated(c)) {
            const auto& r = s_.associations[i].roles[k];
            entries.push_back({r.accessName, 1, i * 2 + k, roleWhat(i, k, r.accessName), s_.associations[i].line});
        }
        for (std::size_t i = 0; i < s_.associations.size(); ++i) {
            const auto& as = s_.associations[i];
            if (as.assocClass == MetaShape::npos || !isAncestor(as.assocClass, c)) continue;
            for (int k = 0; k < 2; ++k) {
                const std::string end = as.roles[k].accessName + "_end_";
                entries.push_back(
                    {end, 2, i * 2 + k, "the end " + end + " of the link class " + cls(as.assocClass), as.line});
            }
        }
        // Two attributes are the rule above's; two roles of one own name the MEM rule's.
        clashes(1, c, entries, "have one name in an XML file", [&](const Entry& a, const Entry& b) {
            if (a.kind == 0 && b.kind == 0) return true;
            return (scope_ & kMemFile) && a.kind == 1 && b.kind == 1 && ownName(a.index) == ownName(b.index);
        });
    }

    // A MEM record names each link by the own name of the role the peer is filed under: the
    // roles an object navigates and, on a link object, the roles of its association. Two of
    // them under one name (two unnamed roles, say) reopen as one, or not at all.
    void memLinkNames(std::size_t c) {
        std::vector<Entry> entries;
        for (auto [i, k] : navigated(c))
            entries.push_back({s_.associations[i].roles[k].name, 1, i * 2 + k,
                               roleWhat(i, k, s_.associations[i].roles[k].name), s_.associations[i].line});
        for (std::size_t i = 0; i < s_.associations.size(); ++i) {
            const auto& as = s_.associations[i];
            if (as.assocClass == MetaShape::npos || !isAncestor(as.assocClass, c)) continue;
            for (int k = 0; k < 2; ++k)
                entries.push_back({as.roles[k].name, 1, i * 2 + k, roleWhat(i, k, as.roles[k].name), as.line});
        }
        clashes(2, c, entries, "have one name in a MEM file (it names a link by its role's name)", none);
    }

    // The compositions an object of class c can be the parent in. A MEM record names each
    // child by its child role's file name and finds the role by that name alone; an XML file
    // names it in "__child_as" only where the two classes leave the composition open, which is
    // where the two child classes have a class in common.
    void childRoles(std::size_t c) {
        std::vector<Entry> mem;
        std::vector<std::size_t> held;
        for (std::size_t i = 0; i < s_.compositions.size(); ++i) {
            const auto& k = s_.compositions[i];
            if (!isAncestor(k.parent, c)) continue;
            held.push_back(i);
            mem.push_back(
                {k.childFileName, 3, i, "the child role " + quoted(k.childFileName) + " to " + cls(k.child), k.line});
        }
        if (scope_ & kMemFile)
            clashes(3, c, mem, "have one name in a MEM file (it names a child by its child role's name)", none);
        if (!(scope_ & kXmlFile)) return;
        for (std::size_t x = 0; x < held.size(); ++x)
            for (std::size_t y = x + 1; y < held.size(); ++y) {
                const auto& a = s_.compositions[held[x]];
                const auto& b = s_.compositions[held[y]];
                if (a.childAsName != b.childAsName || !shareClass(a.child, b.child)) continue;
                if ((scope_ & kMemFile) && a.childFileName == b.childFileName) continue;  // reported above
                if (!reported_.emplace(4, 3, held[x], 3, held[y]).second) continue;
                report(std::max(a.line, b.line), "class " + cls(c) + ": the child role " + quoted(a.childAsName) +
                                                     " to " + cls(a.child) + " and the child role " +
                                                     quoted(b.childAsName) + " to " + cls(b.child) +
                                                     " have one name in an XML file (it names a child's role in "
                                                     "__child_as)");
            }
    }

    // Some class is (or derives from) both.
    bool shareClass(std::size_t a, std::size_t b) const {
        for (std::size_t x = 0; x < s_.classes.size(); ++x)
            if (isAncestor(a, x) && isAncestor(b, x)) return true;
        return false;
    }

    // Class names become C++ classes in the paradigm's namespace, next to the names the
    // generated files declare there and use unqualified; inside each class, its own members.
    // Attribute and role names need no rule here: their handles carry a prefix and their
    // accessors are renamed where they would clash.
    void cppNames() {
        static const std::set<std::string> usedByApi = {
            // members of every typed class and of Object
            "Cast", "Create", "Derive", "Instantiate", "metaClass", "impl", "uniqueId", "isNull", "cloneImpl",
            "archetype", "derived", "instances", "hasRealArchetype", "Object", "TypedObject",
            // declared in the paradigm's namespace
            "umlDiagram", "descriptor", "Initialize", "InitializeLocal", "initializeOnce",
            // used unqualified by the generated code
            "Uml", "PymCORBA", "AdoptRef", "ObjectImpl", "ParadigmDescriptor", "NullChildRole", "NullParentRole",
            "TARGETFROMCLASS", "StringAttrProxy", "IntegerAttrProxy", "RealAttrProxy", "BooleanAttrProxy",
            "StringArrAttrProxy", "IntegerArrAttrProxy", "RealArrAttrProxy", "BooleanArrAttrProxy", "AssocEndProxy",
            "AssocSetProxy", "ChildrenProxy", "ChildProxy", "ParentProxy"};
        if (IsCppKeyword(s_.name) || s_.name == "Uml" || s_.name == "std")
            report(0, "the paradigm name " + s_.name + " can not be the namespace of the generated API");
        for (const auto& c : s_.classes) {
            if (IsCppKeyword(c.name))
                report(c.line, "class " + c.name + ": a C++ keyword can not name a class");
            else if (usedByApi.count(c.name))
                report(c.line, "class " + c.name + ": a name the generated API uses itself can not name a class");
        }
    }

    const Shape& s_;
    unsigned scope_;
    std::vector<std::vector<std::size_t>> anc_;
    std::set<std::tuple<int, int, std::size_t, int, std::size_t>> reported_;
    std::vector<NameClash> out_;
};

}  // namespace

std::vector<NameClash> CheckNames(const MetaShape& shape, unsigned scope) { return Checker(shape, scope).run(); }

bool IsCppKeyword(std::string_view n) {
    static const std::set<std::string_view> keywords = {
        "alignas",     "alignof",   "and",        "and_eq",    "asm",      "auto",         "bitand",
        "bitor",       "bool",      "break",      "case",      "catch",    "char",         "char8_t",
        "char16_t",    "char32_t",  "class",      "compl",     "concept",  "const",        "consteval",
        "constexpr",   "constinit", "const_cast", "continue",  "co_await", "co_return",    "co_yield",
        "decltype",    "default",   "delete",     "do",        "double",   "dynamic_cast", "else",
        "enum",        "explicit",  "export",     "extern",    "false",    "float",        "for",
        "friend",      "goto",      "if",         "inline",    "int",      "long",         "mutable",
        "namespace",   "new",       "noexcept",   "not",       "not_eq",   "nullptr",      "operator",
        "or",          "or_eq",     "private",    "protected", "public",   "register",     "reinterpret_cast",
        "requires",    "return",    "short",      "signed",    "sizeof",   "static",       "static_assert",
        "static_cast", "struct",    "switch",     "template",  "this",     "thread_local", "throw",
        "true",        "try",       "typedef",    "typeid",    "typename", "union",        "unsigned",
        "using",       "virtual",   "void",       "volatile",  "wchar_t",  "while",        "xor",
        "xor_eq"};
    return keywords.count(n) != 0;
}

}  // namespace PymMeta

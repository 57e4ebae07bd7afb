// Random meta-models of the round-trip tester, and their DTDs.
//
// Names stay within what the files and the generated API can tell apart: class, attribute and
// role names come from separate pools (no attribute is named like a role, nor like the name an
// unnamed role is given), an attribute is never named like one of a class it shares a
// descendant with, role names are unique, at most one association has unnamed roles (between
// classes no class is both of, and one of them named where the association has a class of its
// own, whose link objects reach both), an unnamed role is navigable, at most one unnamed child
// role reaches a class; no name is one the XML layout uses itself, ends in "_end_" or is a C++
// keyword.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "tests/roundtrip/roundtrip.h"
#include "tests/support/uml_builders.h"

namespace rt {

namespace {

const char* const kClassWords[] = {"Box",  "Pin",  "Node", "Item", "Frame", "Cell", "Part", "Gate",
                                   "Slot", "Unit", "Zone", "Hub",  "Lane",  "Dock", "Vat",  "Cog"};
const char* const kLinkWords[] = {"Bond", "Tie", "Arc", "Span"};
const char* const kAttrWords[] = {"size",  "mass",  "label", "note",  "title", "caption", "depth", "ratio",
                                  "color", "level", "score", "speed", "width", "height",  "amount", "flag",
                                  "mode",  "tags",  "marks", "codes", "texts", "weights", "steps", "rank",
                                  "phase", "scale", "shift", "bound", "comment", "remark"};
const char* const kRoleWords[] = {"owner", "members", "parts", "peers",  "src",    "dst",   "next",  "prev",
                                  "left",  "right",   "source", "target", "holder", "users", "inputs", "outputs",
                                  "head",  "tail",    "up",     "down",   "refs",   "origin", "sink", "feeds"};
const char* const kTypes[] = {"String", "Integer", "Real", "Boolean"};

// Defaults a meta-model may give, by kind: edge texts among them.
const char* const kStringDefaults[] = {"", "x;y", "a\\b", "say \"hi\"", "<&>", "\xc3\xbcn\xc3\xaf", "n/a", " "};
const char* const kIntegerDefaults[] = {"0", "7", "-1", "9223372036854775807", "-9223372036854775808", "42"};
const char* const kRealDefaults[] = {"0.5", "-0.0", "1e-300", "1.5", "-2.25", "1e300", "4.9406564584124654e-324"};
const char* const kBooleanDefaults[] = {"true", "false"};

template <class T, std::size_t N>
const char* Pick(Prng& r, const T (&words)[N]) {
    return words[r.below(N)];
}

// Names handed out from a pool, a number added once the pool's words are used.
class Names {
public:
    template <std::size_t N>
    std::string take(Prng& r, const char* const (&words)[N]) {
        for (int tries = 0;; ++tries) {
            std::string n = words[r.below(N)];
            if (tries > 3 * static_cast<int>(N)) n += std::to_string(tries);
            if (used_.insert(n).second) return n;
        }
    }
    bool use(const std::string& n) { return used_.insert(n).second; }

private:
    std::set<std::string> used_;
};

// cls is `base` or inherits from it.
bool DerivedFrom(const MetaSpec& s, int cls, int base) {
    if (cls == base) return true;
    for (int b : s.classes[cls].bases)
        if (DerivedFrom(s, b, base)) return true;
    return false;
}

// Some class is (or inherits from) both.
bool Related(const MetaSpec& s, int x, int y) {
    for (std::size_t e = 0; e < s.classes.size(); ++e)
        if (DerivedFrom(s, static_cast<int>(e), x) && DerivedFrom(s, static_cast<int>(e), y)) return true;
    return false;
}

bool HasConcreteKind(const MetaSpec& s, int cls) {
    for (std::size_t e = 0; e < s.classes.size(); ++e)
        if (DerivedFrom(s, static_cast<int>(e), cls) && !s.classes[e].isAbstract) return true;
    return false;
}

}  // namespace

namespace {

// The reference and the chain of a nest meta-model (kNestMeta), between classes that are no
// association class.
void AddReferenceAndChain(MetaSpec& s, Prng& r) {
    std::vector<int> plain;
    for (std::size_t c = 1; c < s.classes.size(); ++c) {
        bool linkClass = false;
        for (const AssociationSpec& as : s.associations) linkClass |= as.assocClass == static_cast<int>(c);
        if (!linkClass) plain.push_back(static_cast<int>(c));
    }
    if (plain.empty()) return;
    auto any = [&] { return plain[r.below(static_cast<std::uint32_t>(plain.size()))]; };
    AssociationSpec ref;
    ref.name = "Refers";
    ref.a = any();
    ref.b = any();
    ref.toA = "referrers";
    ref.toB = "ref";
    ref.maxB = 1;
    ref.navA = r.chance(50);
    s.associations.push_back(ref);
    AssociationSpec chain;
    chain.name = "Chained";
    chain.a = chain.b = any();
    chain.toA = "before";
    chain.toB = "after";
    chain.maxA = chain.maxB = 1;
    s.associations.push_back(chain);
}

}  // namespace

MetaSpec GenerateMeta(std::uint64_t seed) {
    Prng r(seed * 0x2545f4914f6cdd1dULL + 0x51);
    MetaSpec s;
    s.seed = seed;
    s.name = "Rt" + std::to_string(seed);
    Names classNames, attrNames, roleNames;
    // The root and its own kind, then plain classes, some with bases.
    const int plain = 2 + static_cast<int>(r.below(5));
    s.classes.push_back({"Root", false, {}});
    for (int i = 0; i < plain; ++i) {
        ClassSpec c;
        c.name = classNames.take(r, kClassWords);
        const int index = static_cast<int>(s.classes.size());
        if (index >= 2 && r.chance(40)) c.bases.push_back(1 + static_cast<int>(r.below(index - 1)));
        if (index >= 3 && r.chance(10)) {
            int second = 1 + static_cast<int>(r.below(index - 1));
            if (std::find(c.bases.begin(), c.bases.end(), second) == c.bases.end()) c.bases.push_back(second);
        }
        s.classes.push_back(c);
    }
    // A base class may be abstract when something concrete derives from it.
    for (std::size_t i = 1; i < s.classes.size(); ++i) {
        bool isBase = false;
        for (const ClassSpec& c : s.classes)
            for (int b : c.bases) isBase |= b == static_cast<int>(i);
        if (isBase && r.chance(40)) {
            s.classes[i].isAbstract = true;
            if (!HasConcreteKind(s, static_cast<int>(i))) s.classes[i].isAbstract = false;
        }
    }
    const int ordinary = static_cast<int>(s.classes.size());

    // Compositions: the root holds one or two kinds, every other class none to two.
    std::set<int> unnamedChildTargets;
    auto compose = [&](int parent, int child) {
        CompositionSpec c;
        c.parent = parent;
        c.child = child;
        if (r.chance(20) && unnamedChildTargets.insert(child).second)
            c.childRole = "";
        else
            c.childRole = roleNames.take(r, kRoleWords);
        c.parentRole = r.chance(30) ? std::string() : roleNames.take(r, kRoleWords);
        c.max = r.chance(12) ? 1 : -1;
        s.compositions.push_back(c);
    };
    // Every class is held by one made before it (the root first), so that a model can reach
    // every class; then compositions at random, to itself too.
    for (int c = 1; c < ordinary; ++c) compose(r.chance(40) ? 0 : static_cast<int>(r.below(c)), c);
    const int extra = static_cast<int>(r.below(ordinary));
    for (int i = 0; i < extra; ++i)
        compose(1 + static_cast<int>(r.below(ordinary - 1)), 1 + static_cast<int>(r.below(ordinary - 1)));

    // Associations, some with an association class of their own.
    bool unnamedTaken = false;
    const int assocs = static_cast<int>(r.below(5));
    for (int i = 0; i < assocs; ++i) {
        AssociationSpec as;
        as.a = 1 + static_cast<int>(r.below(ordinary - 1));
        as.b = r.chance(20) ? as.a : 1 + static_cast<int>(r.below(ordinary - 1));
        if (r.chance(5)) as.b = 0;  // the root at one end
        as.name = r.chance(30) ? std::string() : "As" + std::to_string(i);
        // Unnamed roles only between classes that no class is both of: else two roles
        // without a name would reach one class.
        if (!unnamedTaken && !Related(s, as.a, as.b) && r.chance(20)) {
            unnamedTaken = true;
            as.toA = r.chance(50) ? std::string() : roleNames.take(r, kRoleWords);
            as.toB = "";
        } else {
            as.toA = roleNames.take(r, kRoleWords);
            as.toB = roleNames.take(r, kRoleWords);
        }
        as.maxA = r.chance(35) ? 1 : -1;
        as.maxB = r.chance(35) ? 1 : -1;
        if (r.chance(12)) (r.chance(50) ? as.navA : as.navB) = false;
        // An unnamed role that is not navigable would be named after its object id in an XML
        // file, which the name check refuses.
        if (as.toA.empty()) as.navA = true;
        if (as.toB.empty()) as.navB = true;
        if (r.chance(40)) {
            ClassSpec lc;
            lc.name = classNames.take(r, kLinkWords);
            as.assocClass = static_cast<int>(s.classes.size());
            s.classes.push_back(lc);
            // A link object reaches both ends of its association: one of them at least is named.
            if (as.toA.empty() && as.toB.empty()) as.toB = roleNames.take(r, kRoleWords);
            // Link objects live in the tree: some class holds them.
            compose(1 + static_cast<int>(r.below(ordinary - 1)), as.assocClass);
        }
        s.associations.push_back(as);
    }

    // Attributes: every kind, arrays, ordered and non-persistent ones, defaults; a name is
    // never that of an attribute of a class that shares a descendant with the owner.
    std::map<std::string, std::vector<int>> owners;
    for (std::size_t c = 0; c < s.classes.size(); ++c) {
        const int n = static_cast<int>(r.below(c == 0 ? 3 : 5));
        for (int i = 0; i < n; ++i) {
            AttributeSpec a;
            a.owner = static_cast<int>(c);
            for (int tries = 0;; ++tries) {
                std::string name = Pick(r, kAttrWords);
                if (tries > 40) name += std::to_string(tries);
                bool clash = false;
                for (int o : owners[name]) clash |= Related(s, o, a.owner);
                if (!clash) {
                    a.name = name;
                    break;
                }
            }
            // Now and then the longest name a MEM file holds (49 bytes).
            if (r.chance(3)) {
                std::string longName = a.name + "_";
                while (longName.size() < 49) longName += char('a' + longName.size() % 26);
                bool clash = false;
                for (int o : owners[longName]) clash |= Related(s, o, a.owner);
                if (!clash) a.name = longName;
            }
            owners[a.name].push_back(a.owner);
            a.type = Pick(r, kTypes);
            const bool array = r.chance(35);
            a.max = array ? (r.chance(70) ? -1 : 5) : 1;
            a.min = r.chance(15) ? 1 : 0;
            a.ordered = r.chance(30);
            a.nonpersistent = r.chance(15);
            if (r.chance(50)) {
                const std::size_t k = array ? r.below(4) : 1;
                for (std::size_t j = 0; j < k; ++j) {
                    if (a.type == "String") a.defaults.push_back(Pick(r, kStringDefaults));
                    else if (a.type == "Integer") a.defaults.push_back(Pick(r, kIntegerDefaults));
                    else if (a.type == "Real") a.defaults.push_back(Pick(r, kRealDefaults));
                    else a.defaults.push_back(Pick(r, kBooleanDefaults));
                }
            }
            s.attributes.push_back(a);
        }
    }
    if (seed & kNestMeta) AddReferenceAndChain(s, r);
    return s;
}

std::string DescribeMeta(const MetaSpec& s) {
    std::ostringstream o;
    auto cls = [&](int i) { return s.classes[i].name; };
    auto role = [](const std::string& n) { return n.empty() ? std::string("(unnamed)") : n; };
    o << "paradigm " << s.name << " (meta seed " << s.seed << "), root " << cls(s.root) << "\n";
    for (const ClassSpec& c : s.classes) {
        o << "  class " << c.name << (c.isAbstract ? " abstract" : "");
        for (std::size_t i = 0; i < c.bases.size(); ++i) o << (i ? ", " : " : ") << cls(c.bases[i]);
        o << "\n";
    }
    for (const AttributeSpec& a : s.attributes) {
        o << "  attribute " << cls(a.owner) << "." << a.name << " " << a.type << " [" << a.min << ".."
          << (a.max < 0 ? std::string("*") : std::to_string(a.max)) << "]" << (a.ordered ? " ordered" : "")
          << (a.nonpersistent ? " nonpersistent" : "");
        if (!a.defaults.empty()) {
            o << " default {";
            for (std::size_t i = 0; i < a.defaults.size(); ++i) o << (i ? ", " : "") << "\"" << a.defaults[i] << "\"";
            o << "}";
        }
        o << "\n";
    }
    for (const CompositionSpec& c : s.compositions)
        o << "  composition " << cls(c.parent) << " " << role(c.parentRole) << " <>-- " << role(c.childRole) << " "
          << cls(c.child) << (c.max == 1 ? " [0..1]" : "") << "\n";
    for (const AssociationSpec& a : s.associations) {
        o << "  association " << (a.name.empty() ? "(unnamed)" : a.name) << ": " << cls(a.a) << " "
          << role(a.toA) << (a.navA ? "" : " (not navigable)") << (a.maxA == 1 ? " [0..1]" : "") << " -- "
          << role(a.toB) << (a.navB ? "" : " (not navigable)") << (a.maxB == 1 ? " [0..1]" : "") << " " << cls(a.b);
        if (a.assocClass >= 0) o << ", class " << cls(a.assocClass);
        o << "\n";
    }
    return o.str();
}

namespace {

void NoInitialiser() {}

std::string MakeDtd(const Meta& m) {
    const MetaSpec& s = m.spec;
    static const char* const kObjectAttrs[] = {"_id",     "desynched_atts", "__child_as", "archetype",
                                               "derived", "instances",      "subtype",    "real_archetype"};
    std::ostringstream o;
    o << "<!-- Random paradigm " << s.name << " of the round-trip tester. -->\n<!ENTITY % object \"";
    for (std::size_t i = 0; i < std::size(kObjectAttrs); ++i) o << (i ? "\n  " : "") << kObjectAttrs[i] << " CDATA #IMPLIED";
    o << "\">\n";
    for (std::size_t c = 0; c < s.classes.size(); ++c) {
        const int ci = static_cast<int>(c);
        std::vector<std::string> kids;
        for (std::size_t k = 0; k < s.classes.size(); ++k)
            for (const CompositionSpec& comp : s.compositions)
                if (DerivedFrom(s, ci, comp.parent) && DerivedFrom(s, static_cast<int>(k), comp.child)) {
                    kids.push_back(s.classes[k].name);
                    break;
                }
        o << "<!ELEMENT " << s.classes[c].name << " ";
        if (kids.empty()) {
            o << "EMPTY";
        } else {
            o << "(";
            for (std::size_t i = 0; i < kids.size(); ++i) o << (i ? "|" : "") << kids[i];
            o << ")*";
        }
        o << ">\n<!ATTLIST " << s.classes[c].name << " %object;";
        std::set<std::string> taken(std::begin(kObjectAttrs), std::end(kObjectAttrs));
        auto add = [&](const std::string& n) {
            if (taken.insert(n).second) o << "\n  " << n << " CDATA #IMPLIED";
        };
        for (const AttributeSpec& a : s.attributes)
            if (DerivedFrom(s, ci, a.owner)) add(a.name);
        // Every role an object of this class reaches peers through, and a link object's ends.
        for (const Uml::AssociationRole& role : Uml::AncestorAssociationTargetRoles(m.classes[c]))
            add(Uml::RoleAccessName(role));
        Uml::Association own = m.classes[c].association();
        if (!own.isNull()) {
            std::set<Uml::AssociationRole> ends = own.roles();
            for (const Uml::AssociationRole& e : ends) add(Uml::RoleAccessName(e) + "_end_");
        }
        o << ">\n";
    }
    return o.str();
}

Meta* Build(std::uint64_t seed) {
    auto* m = new Meta;  // kept to the end of the process, as the meta-model is
    m->spec = GenerateMeta(seed);
    const MetaSpec& s = m->spec;
    umlbuild::NewDiagram(m->diagram, s.name.c_str());
    for (const ClassSpec& c : s.classes) m->classes.push_back(umlbuild::MakeClass(m->diagram, c.name.c_str(), c.isAbstract));
    for (std::size_t i = 0; i < s.classes.size(); ++i)
        for (int b : s.classes[i].bases) Uml::AddInheritance(m->classes[b], m->classes[i]);
    for (const AttributeSpec& a : s.attributes)
        umlbuild::MakeAttribute(m->classes[a.owner], a.name.c_str(), a.type.c_str(), a.min, a.max, a.defaults, a.ordered,
                                a.nonpersistent);
    for (const CompositionSpec& c : s.compositions) {
        Uml::CompositionParentRole pr;
        Uml::CompositionChildRole cr;
        umlbuild::MakeComposition(m->diagram, m->classes[c.parent], pr, c.parentRole.c_str(), m->classes[c.child], cr,
                                  c.childRole.c_str(), c.max);
    }
    for (const AssociationSpec& a : s.associations) {
        Uml::Association as = Uml::CreateAssociation();
        Uml::InitAssociation(as, m->diagram, a.name);
        Uml::AssociationRole toA = Uml::CreateAssociationRole(), toB = Uml::CreateAssociationRole();
        Uml::InitAssociationRole(toA, as, a.toA, a.navA, false, 0, a.maxA, m->classes[a.a]);
        Uml::InitAssociationRole(toB, as, a.toB, a.navB, false, 0, a.maxB, m->classes[a.b]);
        if (a.assocClass >= 0)
            Uml::LinkPeers(as, Uml::Association::role_assocClass, m->classes[a.assocClass], Uml::Class::role_association);
    }
    Uml::KeepMetaModel(m->diagram);
    m->descriptor = ParadigmDescriptor{&m->diagram, &NoInitialiser};
    m->dtd = MakeDtd(*m);
    return m;
}

}  // namespace

Meta& MetaFor(std::uint64_t seed) {
    // Never destroyed, so that the meta-models stay reachable to the end of the process.
    static auto* built = new std::map<std::uint64_t, Meta*>;
    Meta*& m = (*built)[seed];
    if (!m) m = Build(seed);
    return *m;
}

}  // namespace rt

// Running a program of the round-trip tester: each step resolved against the model as it
// stands (through the objects' paths in the canonical dump), carried out, a refused step
// checked to have left the model unchanged; at each check and at the end the model saved,
// opened again in a fresh process, and both dumps compared, also after a probe that sets
// values on every archetype (so that which copies follow it, the marks of values set directly
// on copies, counts too).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "pym/core/array_attributes.h"
#include "pym/core/number_format.h"
#include "pym/core/pym_exception.h"
#include "pym/dom/dom_data_network.h"
#include "pym/mem/static_data_network.h"
#include "tests/roundtrip/roundtrip.h"
#include "tests/support/canonical_dump.h"
#include "tests/support/nest_steps.h"
#include "tests/support/program_view.h"

namespace rt {

namespace {

using nest::CopiesMadeWithOthers;
using nest::InsideOf;

// Create and copy steps are passed over, and traced as not run, once the live model holds this
// many objects; this bounds the size of the dump and the work each step does.
constexpr std::size_t kMaxObjects = 120;
// An archetype is not copied when SubtreeSize, called with this value as its limit, returns more
// than this value.
constexpr std::size_t kCopyLimit = 24;
// Check steps after the third are dropped without a trace line. The final check in Runner::run
// always happens.
constexpr std::size_t kMaxChecks = 3;  // round trips in the middle of a program
// twins_ counts the twins made. A Twin step past this count runs here as its inner nest step, with
// no saved file and no comparison.
constexpr std::size_t kMaxTwins = 8;   // twin steps made in a fresh process too (the rest here only)

using testprog::Paths;

std::string ClassName(const Object& cls) { return Uml::Class::Cast(cls).name().get(); }
// A null role gives "(no role)" and Uml is not asked for its name.
std::string RoleName(const Object& role) { return role.isNull() ? "(no role)" : Uml::RoleAccessName(role); }
// Returns false for a null object, so callers can test a peer or child that may be absent.
// Otherwise it tells whether the object's type is the class or derives from it.
bool IsA(const Object& o, const Object& cls) { return !o.isNull() && Uml::IsDerivedFrom(o.impl->type(), cls); }

// Options for dumps of the open model: the paths that steps resolve against, and the before and
// after dumps of refused edits. Link objects are also reached through their class roles.
DumpOptions LiveOptions() {
    DumpOptions o;
    o.linkObjectsOfClassRoles = true;
    return o;
}
// Options for dumps that are compared across processes. They are built on DumpOptions::AsStored,
// with the same link-object setting as LiveOptions, so both kinds of dump list link objects alike.
DumpOptions StoredOptions() {
    DumpOptions o = DumpOptions::AsStored();
    o.linkObjectsOfClassRoles = true;
    return o;
}

// ---- the meta-model as a program sees it ----

using testprog::EndsOf;
using testprog::Guard;
using testprog::HasLinkClass;
using testprog::Place;
using testprog::PickOne;
using testprog::Refusal;
using testprog::RolesFrom;
using testprog::SubtreeSize;
using testprog::View;

// Every child role and class that an object of parentClass can hold, with child roles named by
// Uml::ChildRoleName. Steps index this list by s.c, so its order must be the same in the fresh
// process.
std::vector<Place> PlacesUnder(const Object& parentClass) {
    return testprog::PlacesUnder(parentClass, Uml::ChildRoleName);
}
// The places under parentClass where an object of cls fits. The list is empty when cls cannot be
// held there, which lets the resolvers filter candidate parents.
std::vector<Place> PlacesFor(const Object& parentClass, const Object& cls) {
    return testprog::PlacesFor(parentClass, cls, Uml::ChildRoleName);
}

// Every attribute of cls, its ancestors' included, sorted by owner name and then attribute name.
// Steps pick one by s.c % size, so the order must rest on names alone, which are the same in every
// process. Example: Box.size sorts before Box.width, and Cell.mass after both.
std::vector<Uml::Attribute> AttributesOf(const Object& cls) {
    std::set<Uml::Attribute> all = Uml::AncestorAttributes(cls);
    std::vector<Uml::Attribute> out(all.begin(), all.end());
    std::stable_sort(out.begin(), out.end(), [](const Uml::Attribute& x, const Uml::Attribute& y) {
        return ClassName(x.parent()) + "." + x.name().get() < ClassName(y.parent()) + "." + y.name().get();
    });
    return out;
}

// ---- values ----

// Texts every backend stores: separators and escapes of string arrays, markup characters,
// every kind of white space XML holds, characters of every UTF-8 length, the longest text a
// MEM file holds (499 bytes).
const std::vector<std::string>& StorableStrings() {
    // The last two entries are 499 bytes each. One is plain letters; the other is 165 + 3 + 331
    // bytes, with a three-byte character inside.
    static const std::vector<std::string> v = {
        "", "a", ";", "\\", "x;y", "a\\b", "\\;", ";;", "end\\", "say \"hi\"", "it's", "<&>", "]]>", "&amp;", "&#10;",
        "tab\tend", "line\nfeed", "cr\rand\r\ncrlf", "  blanks  ", " ", "\xc3\xbcn\xc3\xaf", "\xe2\x82\xac",
        "\xf0\x9f\x98\x80", "\xef\xbf\xbd", "\xee\x80\x80", "\xf4\x8f\xbf\xbf", "\x7f", "id2", "n/a",
        std::string(499, 'w'), std::string(165, 'q') + std::string("\xe2\x82\xac") + std::string(331, 'z')};
    return v;
}
// Texts some backend can not store: control characters, a NUL byte, invalid UTF-8, U+FFFE,
// a lone surrogate, more than a MEM file holds. Each must be refused when it is set, or
// stored.
const std::vector<std::string>& DoubtfulStrings() {
    // MakeValue draws from this list for about 12 string values in 100. The NUL text keeps its NUL
    // because it is built with an explicit length of 8. The last entry is one byte over the 499
    // that a MEM file holds.
    static const std::vector<std::string> v = {"\x01" "ctl", std::string("nul\0byte", 8), "\xff\xfe", "\xc3",
                                               "\xed\xa0\x80", "\xef\xbf\xbe", "\x1b[0m", std::string(500, 'v')};
    return v;
}
// Integer edge cases: both ends of the 64-bit range, the two values just outside the 32-bit signed
// range (2^31 and -2^31 - 1), and 2^53 + 1, the first integer a double cannot hold exactly.
const std::int64_t kIntegers[] = {0,
                                  1,
                                  -1,
                                  std::numeric_limits<std::int64_t>::min(),
                                  std::numeric_limits<std::int64_t>::max(),
                                  std::int64_t{1} << 31,
                                  -(std::int64_t{1} << 31) - 1,
                                  (std::int64_t{1} << 53) + 1,
                                  42};
// Real edge cases: both signed zeros, NaN, both infinities, the smallest subnormals, the largest
// subnormal, the smallest and largest normal values, and numbers with no short exact binary form,
// such as 0.1 and 1/3.
const double kReals[] = {0.0,
                         -0.0,
                         std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::denorm_min(),
                         -std::numeric_limits<double>::denorm_min(),
                         2.2250738585072009e-308,
                         std::numeric_limits<double>::min(),
                         std::numeric_limits<double>::max(),
                         -std::numeric_limits<double>::max(),
                         0.1,
                         1e-20,
                         1.0 / 3.0,
                         123456789.123456789,
                         1e300,
                         -2.5};

// A value of one attribute kind. Only the vector named by kind is filled, except in Probe, which
// fills all four and lets SetValue choose by kind. A non-array value must hold one element,
// because SetValue reads element 0.
struct Value {
    std::string kind;
    bool array = false, nonPersistent = false;
    std::vector<std::string> strings;
    std::vector<std::int64_t> integers;
    std::vector<double> reals;
    std::vector<bool> booleans;
};

// Gives a printable form for traces. Quote and backslash are escaped; newline, tab and return
// become \n, \t and \r; any other byte below 0x20 or from 0x7f up becomes \xNN. A trace line
// therefore stays on one line.
std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    if (out.size() > 80) out = out.substr(0, 40) + "...(" + std::to_string(s.size()) + " bytes)\"";
    return out + "\"";
}

// Prints 17 significant digits, which tells any two doubles apart. NaN is named by its sign bit,
// so the negated NaNs that MakeValue makes read as -nan.
std::string RealText(double d) {
    if (std::isnan(d)) return std::signbit(d) ? "-nan" : "nan";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}

// Gives the texts of v.kind's vector. A single value shows its first item, or "?" when there is
// none. An array shows every item in brackets, for example [0, -1, 42].
std::string ValueText(const Value& v) {
    std::vector<std::string> items;
    if (v.kind == "String")
        for (const auto& s : v.strings) items.push_back(Quote(s));
    if (v.kind == "Integer")
        for (auto i : v.integers) items.push_back(PymNumbers::FormatInteger(i));
    if (v.kind == "Real")
        for (auto d : v.reals) items.push_back(RealText(d));
    if (v.kind == "Boolean")
        for (bool b : v.booleans) items.push_back(b ? "true" : "false");
    if (!v.array) return items.empty() ? "?" : items[0];
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
    return out + "]";
}

// Draws the value that a SetValue step sets. Kind, arity and persistence follow the attribute, and
// the seed alone fixes the rest, so replaying a step gives the same value. An array gets 0 to 4
// items.
Value MakeValue(const Uml::Attribute& at, std::uint32_t seed) {
    Value v;
    v.kind = at.type();
    v.array = IsArrayMax(at.max());
    v.nonPersistent = at.nonpersistent();
    Prng r(seed);
    std::size_t n = v.array ? r.below(5) : 1;
    for (std::size_t i = 0; i < n; ++i) {
        if (v.kind == "String") {
            // About 12 draws in 100 take a text that some backend refuses. The step then checks
            // that the refusal left the model unchanged.
            const auto& pool = r.chance(12) ? DoubtfulStrings() : StorableStrings();
            v.strings.push_back(pool[r.below(static_cast<std::uint32_t>(pool.size()))]);
        } else if (v.kind == "Integer") {
            v.integers.push_back(kIntegers[r.below(std::size(kIntegers))]);
        } else if (v.kind == "Real") {
            double d = kReals[r.below(std::size(kReals))];
            // About 30 NaNs in 100 are negated, so both signs of NaN go through the save and the
            // reopen.
            if (std::isnan(d) && r.chance(30)) d = -d;
            v.reals.push_back(d);
        } else {
            v.booleans.push_back(r.chance(50));
        }
    }
    return v;
}

// Chooses one of sixteen setters by kind, arity and persistence, and passes either the whole
// vector or element 0. A non-array value with an empty vector must not reach this function.
void SetValue(ObjectImpl* o, const Object& a, const Value& v) {
    const bool np = v.nonPersistent;
    if (v.kind == "String") {
        if (v.array) np ? o->setNonPersistentStringAttrArr(a, v.strings, true) : o->setStringAttrArr(a, v.strings, true);
        else np ? o->setNonPersistentStringAttr(a, v.strings[0], true) : o->setStringAttr(a, v.strings[0], true);
    } else if (v.kind == "Integer") {
        if (v.array) np ? o->setNonPersistentIntegerAttrArr(a, v.integers, true) : o->setIntegerAttrArr(a, v.integers, true);
        else np ? o->setNonPersistentIntegerAttr(a, v.integers[0], true) : o->setIntegerAttr(a, v.integers[0], true);
    } else if (v.kind == "Real") {
        if (v.array) np ? o->setNonPersistentRealAttrArr(a, v.reals, true) : o->setRealAttrArr(a, v.reals, true);
        else np ? o->setNonPersistentRealAttr(a, v.reals[0], true) : o->setRealAttr(a, v.reals[0], true);
    } else {
        if (v.array) np ? o->setNonPersistentBooleanAttrArr(a, v.booleans, true) : o->setBooleanAttrArr(a, v.booleans, true);
        else np ? o->setNonPersistentBooleanAttr(a, v.booleans[0], true) : o->setBooleanAttr(a, v.booleans[0], true);
    }
}

// ---- a step resolved against the model ----

struct Action {
    Op op = Op::Create;
    bool none = true;  // nothing in the model for this step
    // text is the step as the trace shows it. A non-empty skip keeps the step from running, and
    // the reason is traced with it.
    std::string text, skip;
    // target is the object the edit acts on; for a creation or a copy it is the new object's
    // parent. other is the archetype of a copy, or the new parent in a Move.
    Object target, other;
    std::vector<Object> peers;
    // role is the child role of a creation, the association role or end of a link, or the parent
    // role of a Move. cls is the class of the object to be made.
    Object role, cls;
    Uml::Attribute attr;
    bool subtype = false;
    // Link steps use ASSOCMODE_PEERS or ASSOCMODE_LINKS. Link-object ends use TARGETFROMCLASS.
    int mode = ASSOCMODE_PEERS;
    Value value;
    std::string readFailed;  // reading the model for this step threw: the text
    bool twin = false;       // made here and, on the saved model, in a fresh process
    // Join: what joins the model to the second network, whether that one is of the other
    // backend, and the child role of a new object there.
    int join = -1;
    bool joinOther = false;
    Object joinPlace;
    // MetaEdit: the class that gets an attribute named like one of its roles, and that name.
    std::string metaName;
};

// The peers' canonical paths, separated by commas, inside braces. An empty list reads {}, which is
// how a step that clears a role shows in the trace.
std::string PeerList(const View& v, const std::vector<Object>& peers) {
    std::string out = "{";
    for (std::size_t i = 0; i < peers.size(); ++i) out += (i ? ", " : "") + v.path(peers[i]);
    return out + "}";
}

// ---- the known faults ----
//
// Faults of the library that the tester found and that are being fixed; a step of such a
// shape is left out (counted as skipped) so that the tester stays green and finds what is new.
// Remove a row once its fault is fixed (`--with-known` runs every step, to see).
struct Known {
    const char* what;
    // Tells whether the resolved action, on the given backend, has the shape of the fault.
    bool (*covers)(const Action&, const View&, Backend);
};

// Not a fault: memory keeps a text longer than its file can hold, since networks that are
// never saved (the translator's) hold such texts; the save refuses them with a clear message.
bool LongTextMemoryRefusesAtTheSave(const Action& a, const View&, Backend b) {
    // Covers only persistent string values set on the memory backend. A single string over 499
    // bytes puts the step under this row.
    if (b != Backend::Memory || a.op != Op::SetValue || a.value.kind != "String" || a.value.nonPersistent) return false;
    for (const std::string& s : a.value.strings)
        if (s.size() > 499) return true;
    return false;
}

// Rows are numbered by their place in this table, and --with-known-row N runs the steps of row N.
const Known kKnown[] = {
    {"memory keeps a string value of more than 499 bytes, for networks that are never saved; its save "
     "refuses it (\"MEM file not written: value ...\")",
     LongTextMemoryRefusesAtTheSave},
};

// Returns the first row other than `except` whose predicate covers the action. except = -1 leaves
// every row in play; except = 0 lets the steps of the first row run.
const Known* KnownCovering(const Action& a, const View& v, Backend b, int except) {
    for (const Known& k : kKnown)
        if (&k - kKnown != except && k.covers(a, v, b)) return &k;
    return nullptr;
}

// ---- edits no file can hold ----

// Every attribute of the meta-model of the class, by its class's name and its own.
std::vector<Uml::Attribute> MetaModelAttributes(const Object& cls) {
    // Goes from the class to its diagram and gathers the attributes of every class there, so a
    // step can set an attribute the object's class lacks. A class without a parent gives an empty
    // list. The list is sorted as in AttributesOf, so both processes agree on it.
    std::set<Uml::Attribute> all;
    Object diagram(cls.impl->getParent(Uml::Class::role_parent));
    if (diagram.isNull()) return {};
    Uml::Diagram d(AdoptRef{}, diagram.cloneImpl());
    for (const Uml::Class& c : d.classes().get())
        for (const Uml::Attribute& at : Uml::AncestorAttributes(c)) all.insert(at);
    std::vector<Uml::Attribute> out(all.begin(), all.end());
    std::stable_sort(out.begin(), out.end(), [](const Uml::Attribute& x, const Uml::Attribute& y) {
        return ClassName(x.parent()) + "." + x.name().get() < ClassName(y.parent()) + "." + y.name().get();
    });
    return out;
}

// A value of a kind, as MakeValue makes one for an attribute of that kind.
Value ValueOfKind(const std::string& kind, bool array, std::uint32_t seed) {
    // Uses only storable texts, so a refusal comes from the setter chosen and not from the text.
    // An array gets 0 to 3 items.
    Value v;
    v.kind = kind;
    v.array = array;
    Prng r(seed);
    std::size_t n = array ? r.below(4) : 1;
    for (std::size_t i = 0; i < n; ++i) {
        if (kind == "String") v.strings.push_back(StorableStrings()[r.below(static_cast<std::uint32_t>(StorableStrings().size()))]);
        else if (kind == "Integer") v.integers.push_back(kIntegers[r.below(std::size(kIntegers))]);
        else if (kind == "Real") v.reals.push_back(kReals[r.below(std::size(kReals))]);
        else v.booleans.push_back(r.chance(50));
    }
    return v;
}

void ResolveForeignValue(Action& a, const Step& s, const View& v) {
    if (v.live.empty()) return;
    // s.a picks the object and s.b the attribute. s.c picks the setter: the kind is s.c % 4, and
    // the setter is an array one when s.c / 4 is odd. For example, s.c = 6 gives the Real array
    // setter. s.d seeds the value.
    const auto& o = v.live[s.a % v.live.size()];
    std::vector<Uml::Attribute> attrs = MetaModelAttributes(o.second.impl->type());
    if (attrs.empty()) return;
    a.attr = attrs[s.b % attrs.size()];
    static const char* const kKinds[] = {"String", "Integer", "Real", "Boolean"};
    a.target = o.second;
    a.value = ValueOfKind(kKinds[s.c % 4], (s.c / 4) % 2 != 0, s.d);
    a.text = "set " + o.first + " " + ClassName(a.attr.parent()) + "." + a.attr.name().get() + " with a " +
             a.value.kind + (a.value.array ? " array" : "") + " setter = " + ValueText(a.value);
    a.none = false;
    std::set<Uml::Attribute> own = Uml::AncestorAttributes(o.second.impl->type());
    const bool mine = own.count(a.attr) != 0, array = IsArrayMax(a.attr.max());
    // Two shapes are passed over: the object's own attribute with its matching setter, which plain
    // SetValue steps already cover, and a single text set on an array attribute.
    if (mine && a.attr.type() == a.value.kind && array == a.value.array)
        a.skip = "the object's own attribute with its own setter: the value step's";
    else if (mine && array && a.value.kind == "String" && !a.value.array)
        a.skip = "an array's encoded text through setStringAttr: the memory backend keeps it beside the array";
}

void ResolveEndList(Action& a, const Step& s, const View& v) {
    // s.a picks the link object among objects with ends, s.c picks the end, and s.b and s.d pick
    // two distinct candidates. An end class with fewer than two candidates makes no step.
    const auto* l = PickOne(v.where([](const Object& o) { return !EndsOf(o.impl->type()).empty(); }), s.a);
    if (!l) return;
    std::vector<Uml::AssociationRole> ends = EndsOf(l->second.impl->type());
    const Uml::AssociationRole& r = ends[s.c % ends.size()];
    Object endClass = r.target();
    auto cands = v.where([&](const Object& x) { return IsA(x, endClass); });
    if (cands.size() < 2) return;
    // j is i moved on by 1 to n - 1 places, so it never equals i. With 3 candidates, s.b = 2 and
    // s.d = 4: i = 2 and j = (2 + 1 + 0) % 3 = 0.
    const std::size_t i = s.b % cands.size(), j = (i + 1 + s.d % (cands.size() - 1)) % cands.size();
    a.target = l->second;
    a.role = r;
    a.mode = TARGETFROMCLASS;
    a.peers = {cands[i]->second, cands[j]->second};
    a.text = "end " + l->first + " " + RoleName(r) + " = " + PeerList(v, a.peers);
    a.none = false;
}

// A class of the model's objects that navigates a named role: it gets an attribute of the
// role's name (one XML attribute for both).
void ResolveMetaEdit(Action& a, const Step& s, const View& v) {
    // Collects one (class, role name) pair for each named role of each class in the live model,
    // visiting each class once by its unique id. s.a picks among the pairs, so their order follows
    // the dump's order.
    std::vector<std::pair<Object, std::string>> candidates;
    std::set<std::int32_t> seen;
    for (const auto& [path, o] : v.live) {
        const Object cls = o.impl->type();
        if (!seen.insert(cls.uniqueId()).second) continue;
        for (const Uml::AssociationRole& r : RolesFrom(cls)) {
            const std::string name = r.name();
            if (!name.empty()) candidates.emplace_back(cls, name);
        }
    }
    if (candidates.empty()) return;
    const auto& [cls, name] = candidates[s.a % candidates.size()];
    a.cls = cls;
    a.metaName = name;
    // The text that XML models write through the new attribute, seeded by s.d.
    a.value = ValueOfKind("String", false, s.d);
    a.text = "meta-edit: " + ClassName(cls) + " gets an attribute '" + name + "' (a role's name); its objects read and "
             "write it; it goes again";
    a.none = false;
}

// kJoinLink links an object here to a new object there. kJoinDeriveThere copies an object from
// here under the root there. kJoinDeriveHere copies, here, a new object made there.
enum JoinKind { kJoinLink, kJoinDeriveThere, kJoinDeriveHere };

void ResolveJoin(Action& a, const Step& s, const View& v) {
    if (v.live.empty()) return;
    const Object rootClass = v.live.front().second.impl->type();
    // s.c % 3 picks the kind of join, bit 1 of s.d picks the backend, and bit 0 of s.d picks
    // whether a subtype is made. For example, s.d = 3 gives an instance made in a network of the
    // other backend.
    a.join = static_cast<int>(s.c % 3);
    a.joinOther = (s.d / 2) % 2 != 0;
    a.subtype = s.d % 2 == 0;
    const char* where = a.joinOther ? "a network of the other backend" : "a second network";
    if (a.join == kJoinLink) {
        // Pairs of object and role where the role has no link class and its target class has a
        // place under the root. The peer is made in that place in the second network.
        std::vector<std::pair<const std::pair<std::string, Object>*, Uml::AssociationRole>> links;
        for (const auto& item : v.live)
            for (const Uml::AssociationRole& r : RolesFrom(item.second.impl->type()))
                if (!HasLinkClass(r))
                    for (const Place& p : PlacesUnder(rootClass))
                        if (Uml::IsDerivedFrom(p.childClass, r.target())) {
                            links.emplace_back(&item, r);
                            break;
                        }
        if (links.empty()) return;
        const auto& [o, r] = links[s.a % links.size()];
        std::vector<Place> places;
        for (const Place& p : PlacesUnder(rootClass))
            if (Uml::IsDerivedFrom(p.childClass, r.target())) places.push_back(p);
        const Place& p = places[s.b % places.size()];
        a.target = o->second;
        a.role = r;
        a.cls = p.childClass;
        a.joinPlace = p.childRole;
        a.text = "link " + o->first + " " + RoleName(r) + " = {a new " + ClassName(a.cls) + " of " + where + "}";
    } else if (a.join == kJoinDeriveThere) {
        const auto* x = PickOne(v.where([&](const Object& o) { return !PlacesFor(rootClass, o.impl->type()).empty(); }), s.a);
        if (!x) return;
        std::vector<Place> places = PlacesFor(rootClass, x->second.impl->type());
        a.other = x->second;
        a.cls = x->second.impl->type();
        a.joinPlace = places[s.b % places.size()].childRole;
        a.text = std::string(a.subtype ? "derive " : "instantiate ") + x->first + " under the root of " + where;
        if (SubtreeSize(x->second, kCopyLimit) > kCopyLimit) a.skip = "the archetype is too large to copy";
    } else {
        // Pairs of parent and place here whose child class can also be placed under the root. The
        // archetype is made under the root of the second network.
        std::vector<std::pair<const std::pair<std::string, Object>*, Place>> spots;
        for (const auto& item : v.live)
            for (const Place& p : PlacesUnder(item.second.impl->type()))
                if (!PlacesFor(rootClass, p.childClass).empty()) spots.emplace_back(&item, p);
        if (spots.empty()) return;
        const auto& [parent, p] = spots[s.a % spots.size()];
        a.target = parent->second;
        a.role = p.childRole;
        a.cls = p.childClass;
        a.joinPlace = PlacesFor(rootClass, p.childClass).front().childRole;
        a.text = std::string(a.subtype ? "derive" : "instantiate") + " a new " + ClassName(a.cls) + " of " + where +
                 " under " + parent->first + " as " + Uml::ChildRoleName(a.role);
        if (v.live.size() >= kMaxObjects) a.skip = "the model is at its size limit";
    }
    a.none = false;
}

// ---- the steps of nest programs ----

// A derive (s.d even) or an instance of any object but the root, made inside a copy where
// one takes it (else anywhere), so that copies nest in copies.
void ResolveCopyInside(Action& a, const Step& s, const View& v) {
    // PickCopyInside chooses the archetype and the parent from s.a, s.b and s.d, using this
    // predicate to test for a place. s.c then picks the child role among the parent's places.
    nest::CopyInsidePick pick = nest::PickCopyInside(
        v.live, [](const Object& parent, const Object& cls) { return !PlacesFor(parent.impl->type(), cls).empty(); },
        s.a, s.b, s.d);
    const std::pair<std::string, Object>* arch = pick.archetype;
    const std::pair<std::string, Object>* parent = pick.parent;
    if (!arch || !parent) return;
    Object cls = arch->second.impl->type();
    std::vector<Place> places = PlacesFor(parent->second.impl->type(), cls);
    const Place& p = places[s.c % places.size()];
    a.op = s.d % 2 == 0 ? Op::Derive : Op::Instantiate;
    a.target = parent->second;
    a.other = arch->second;
    a.role = p.childRole;
    a.cls = cls;
    a.subtype = a.op == Op::Derive;
    a.text = std::string(a.subtype ? "derive " : "instantiate ") + arch->first + " under " + parent->first + " as " +
             Uml::ChildRoleName(a.role) + " (inside a copy)";
    if (v.live.size() >= kMaxObjects) a.skip = "the model is at its size limit";
    if (SubtreeSize(arch->second, kCopyLimit) > kCopyLimit) a.skip = "the archetype is too large to copy";
    a.none = false;
}

// A link from an object that lies in another one (not the root) to an object outside that
// one (or to that one itself), through a reference or a role whose other end holds one
// object: what a copy of the holder meets, before and after it is made. The holder is the
// owner's parent, or (s.d % 3) one or two levels higher.
void ResolveLinkOut(Action& a, const Step& s, const View& v) {
    // The first live entry is taken to be the root, as it is everywhere in Resolve.
    const Object& root = v.live.front().second;
    // Keeps roles without a link class whose other end holds at most one object, and any role
    // named "ref".
    auto single = [](const Uml::AssociationRole& r) {
        if (HasLinkClass(r)) return false;
        Uml::AssociationRole other = Uml::OtherRole(r);
        return (!other.isNull() && other.max() == 1) || r.name() == "ref";
    };
    auto owners = v.where([&](const Object& o) {
        Object parent = o.parent();
        // The owner's parent must be neither the root nor an instance.
        if (parent.isNull() || parent == root || parent.impl->isInstance()) return false;
        for (const auto& r : RolesFrom(o.impl->type()))
            if (single(r)) return true;
        return false;
    });
    auto* o = PickOne(owners, s.a);
    if (!o) return;
    std::vector<Uml::AssociationRole> roles;
    for (const auto& r : RolesFrom(o->second.impl->type()))
        if (single(r)) roles.push_back(r);
    const Uml::AssociationRole& r = roles[s.c % roles.size()];
    Object holder = o->second.parent();
    // Climbs s.d % 3 more levels, but never onto the root. With s.d = 5, the holder is the
    // grandparent of the owner's parent, unless the climb reaches the root first.
    for (std::uint32_t up = s.d % 3; up > 0; --up) {
        Object next = holder.parent();
        if (next.isNull() || next == root) break;
        holder = next;
    }
    Object peerClass = r.target();
    // Peers of the role's target class that lie outside the holder, or that are the holder itself.
    auto cands = v.where([&](const Object& x) { return IsA(x, peerClass) && (x == holder || !InsideOf(x, holder)); });
    // Now and then a peer that has copies made with copies around it: which of those the
    // copies of the owner reach is what the link rules decide.
    if (s.b % 3 == 0) {
        auto copied = v.where([&](const Object& x) {
            return IsA(x, peerClass) && (x == holder || !InsideOf(x, holder)) && !CopiesMadeWithOthers(x).empty();
        });
        if (!copied.empty()) cands = copied;
    }
    // After the s.b % 3 test, s.b / 3 picks the peer, so the two choices use different parts of
    // the number.
    auto* peer = PickOne(cands, s.b / 3);
    if (!peer) return;
    a.op = Op::Link;
    a.target = o->second;
    a.role = r;
    a.mode = ASSOCMODE_PEERS;
    a.peers = {peer->second};
    a.text = "link " + o->first + " " + RoleName(r) + " = {" + peer->first + "} (out of " + v.path(holder) + ")";
    a.none = false;
}

// A link object's end set to the object its other end holds (a link from an object to
// itself), or, while that end is empty, to an object below the link object's parent.
void ResolveEndAgain(Action& a, const Step& s, const View& v) {
    auto* l = PickOne(v.where([](const Object& o) { return !EndsOf(o.impl->type()).empty(); }), s.a);
    if (!l) return;
    std::vector<Uml::AssociationRole> ends = EndsOf(l->second.impl->type());
    const Uml::AssociationRole& r = ends[s.c % ends.size()];
    Object endClass = r.target();
    Object peer;
    // Looks at every other end of the link object and keeps the last object found there that is of
    // this end's class and has a path in the live view.
    for (const Uml::AssociationRole& e : ends)
        if (e != r) {
            try {
                for (const Object& x : MakeObjectVector(l->second.impl->getAssociation(e, TARGETFROMCLASS)))
                    if (IsA(x, endClass) && v.pathOf.count(x.uniqueId())) peer = x;
            } catch (const pym_exception& ex) {
                a.readFailed = ex.what();
            }
        }
    // When no such object exists, the peer is an object inside the link object's parent, picked by
    // s.b. A link object without a parent gives no candidate, and so no step.
    if (peer.isNull()) {
        Object holder = l->second.parent();
        auto* c = PickOne(
            v.where([&](const Object& x) { return IsA(x, endClass) && !holder.isNull() && InsideOf(x, holder); }), s.b);
        if (!c) return;
        peer = c->second;
    }
    a.op = Op::LinkEnd;
    a.target = l->second;
    a.role = r;
    a.mode = TARGETFROMCLASS;
    a.peers = {peer};
    a.text = "end " + l->first + " " + RoleName(r) + " = " + PeerList(v, a.peers) + " (again)";
    a.none = false;
}

// The step a twin makes: one of the nest steps, by s.d % 3, with the rest of s.d.
Step TwinStep(const Step& s) {
    // s.d % 3 picks the nest step, and s.d / 3 becomes that step's s.d. For example, s.d = 7 gives
    // a LinkOut step with s.d = 2. compareTwin sends this same step to the fresh process.
    static const Op inner[] = {Op::CopyInside, Op::LinkOut, Op::EndAgain};
    return Step{inner[s.d % 3], s.a, s.b, s.c, s.d / 3};
}

// Turns a step's four numbers into an edit of the model as it stands. Each number picks by
// remainder among candidates listed in dump order, so the same step on a reopened model resolves
// to the same objects. lastLinkObject is used only by LinkEnd steps with bit 0x80 of s.a set.
Action Resolve(const Step& s, const View& v, const Object& lastLinkObject) {
    Action a;
    a.op = s.op;
    // The view's first entry is taken to be the root. Every step that needs an object other than
    // the root filters the root out with this.
    auto nonRoot = [&](const Object& o) { return !v.live.empty() && !(v.live.front().second == o); };
    switch (s.op) {
        case Op::Create: {
            // Parents are objects whose class holds some child. s.a picks the parent, s.c picks
            // the place, and the new object's class is the place's child class.
            auto parents = v.where([](const Object& o) { return !PlacesUnder(o.impl->type()).empty(); });
            auto* parent = PickOne(parents, s.a);
            if (!parent) break;
            std::vector<Place> places = PlacesUnder(parent->second.impl->type());
            const Place& p = places[s.c % places.size()];
            a.target = parent->second;
            a.role = p.childRole;
            a.cls = p.childClass;
            a.text = "create " + ClassName(a.cls) + " under " + parent->first + " as " + Uml::ChildRoleName(a.role);
            if (v.live.size() >= kMaxObjects) a.skip = "the model is at its size limit";
            a.none = false;
            break;
        }
        case Op::Derive:
        case Op::Instantiate: {
            auto* arch = PickOne(v.where(nonRoot), s.a);
            if (!arch) break;
            Object cls = arch->second.impl->type();
            // Parents whose class can hold the archetype's class. s.a picks the archetype, s.b the
            // parent and s.c the place. The size limits are checked after resolving, so a skipped
            // step still has a text to trace.
            auto parents = v.where([&](const Object& o) { return !PlacesFor(o.impl->type(), cls).empty(); });
            auto* parent = PickOne(parents, s.b);
            if (!parent) break;
            std::vector<Place> places = PlacesFor(parent->second.impl->type(), cls);
            const Place& p = places[s.c % places.size()];
            a.target = parent->second;
            a.other = arch->second;
            a.role = p.childRole;
            a.cls = cls;
            a.subtype = s.op == Op::Derive;
            a.text = std::string(a.subtype ? "derive " : "instantiate ") + arch->first + " under " + parent->first +
                     " as " + Uml::ChildRoleName(a.role);
            if (v.live.size() >= kMaxObjects) a.skip = "the model is at its size limit";
            if (SubtreeSize(arch->second, kCopyLimit) > kCopyLimit) a.skip = "the archetype is too large to copy";
            a.none = false;
            break;
        }
        case Op::SetValue: {
            auto owners = v.where([](const Object& o) { return !AttributesOf(o.impl->type()).empty(); });
            auto* o = PickOne(owners, s.a);
            if (!o) break;
            std::vector<Uml::Attribute> attrs = AttributesOf(o->second.impl->type());
            a.target = o->second;
            a.attr = attrs[s.c % attrs.size()];
            // The seed mixes s.d and s.b, so both numbers steer the value, while s.a and s.c pick
            // the object and the attribute.
            a.value = MakeValue(a.attr, s.d * 2654435761u + s.b);
            a.text = "set " + o->first + " " + a.attr.name().get() + (a.value.nonPersistent ? " ~ " : " = ") +
                     ValueText(a.value);
            a.none = false;
            break;
        }
        case Op::Link:
        case Op::LinkObjects: {
            const bool links = s.op == Op::LinkObjects;
            // LinkObjects steps use only roles whose association has a link class, and they set
            // the link objects themselves. Link steps may use any role, and they set peers.
            auto usable = [&](const Uml::AssociationRole& r) { return !links || HasLinkClass(r); };
            auto owners = v.where([&](const Object& o) {
                for (const auto& r : RolesFrom(o.impl->type()))
                    if (usable(r)) return true;
                return false;
            });
            auto* o = PickOne(owners, s.a);
            if (!o) break;
            std::vector<Uml::AssociationRole> roles;
            for (const auto& r : RolesFrom(o->second.impl->type()))
                if (usable(r)) roles.push_back(r);
            const Uml::AssociationRole& r = roles[s.c % roles.size()];
            a.target = o->second;
            a.role = r;
            a.mode = links ? ASSOCMODE_LINKS : ASSOCMODE_PEERS;
            Uml::Association as = r.parent();
            // Candidates are objects of the association class in link mode, and objects of the
            // role's target class in peer mode.
            Object peerClass = links ? Object(as.assocClass()) : Object(r.target());
            auto cands = v.where([&](const Object& x) { return IsA(x, peerClass); });
            std::vector<Object> now;
            // The current set is read before the edit so that cases 1 and 3 can build on it. A
            // read that throws is recorded, and Runner::step fails the run on it.
            try {
                now = MakeObjectVector(o->second.impl->getAssociation(r, a.mode));
            } catch (const pym_exception& e) {
                a.readFailed = e.what();
            }
            auto* peer = PickOne(cands, s.b);
            // s.d % 4 picks the new set: 0 is the picked peer alone; 1 is the current set plus
            // that peer, even if it is already there; 2 is the empty set; 3 is the current set
            // without its first member.
            switch (s.d % 4) {
                case 0:
                    if (peer) a.peers = {peer->second};
                    break;
                case 1:
                    a.peers = now;
                    if (peer) a.peers.push_back(peer->second);
                    break;
                case 2:
                    break;
                default:
                    a.peers = now;
                    if (!a.peers.empty()) a.peers.erase(a.peers.begin());
                    break;
            }
            a.text = std::string(links ? "links " : "link ") + o->first + " " + RoleName(r) + " = " +
                     PeerList(v, a.peers);
            a.none = false;
            break;
        }
        case Op::LinkEnd: {
            const std::pair<std::string, Object>* l = nullptr;
            // Bit 0x80 of s.a asks for the link object made last, if it is still in the view.
            // Among generated steps, only the end steps that Generate adds after a creation carry
            // this bit.
            if ((s.a & 0x80) && !lastLinkObject.isNull())
                for (const auto& item : v.live)
                    if (item.second == lastLinkObject) l = &item;
            if (!l) l = PickOne(v.where([](const Object& o) { return !EndsOf(o.impl->type()).empty(); }), s.a);
            if (!l) break;
            std::vector<Uml::AssociationRole> ends = EndsOf(l->second.impl->type());
            const Uml::AssociationRole& r = ends[s.c % ends.size()];
            a.target = l->second;
            a.role = r;
            a.mode = TARGETFROMCLASS;
            Object endClass = r.target();
            auto cands = v.where([&](const Object& x) { return IsA(x, endClass); });
            auto* peer = PickOne(cands, s.b);
            // s.d % 8 == 0 leaves the end empty, so about one random end step in eight clears it.
            // The end steps Generate adds have s.d from 1 to 7, so they always set a peer when one
            // exists.
            if (peer && s.d % 8 != 0) a.peers = {peer->second};
            a.text = "end " + l->first + " " + RoleName(r) + " = " + PeerList(v, a.peers);
            a.none = false;
            break;
        }
        case Op::Move: {
            auto* o = PickOne(v.where(nonRoot), s.a);
            if (!o) break;
            Object cls = o->second.impl->type();
            auto parents = v.where([&](const Object& x) { return !PlacesFor(x.impl->type(), cls).empty(); });
            auto* parent = PickOne(parents, s.b);
            if (!parent) break;
            std::vector<Place> places = PlacesFor(parent->second.impl->type(), cls);
            const Place& p = places[s.c % places.size()];
            a.target = o->second;
            a.other = parent->second;
            // An even s.d moves the object with the place's parent role. An odd s.d moves it with
            // a null role, which the trace shows as "(no role)".
            if (s.d % 2 == 0) a.role = p.parentRole;
            a.text = "move " + o->first + " under " + parent->first +
                     (a.role.isNull() ? std::string(" (no role)") : " as " + Uml::ChildRoleName(p.childRole));
            a.none = false;
            break;
        }
        case Op::Detach: {
            auto* o = PickOne(v.where(nonRoot), s.a);
            if (!o) break;
            a.target = o->second;
            a.text = "detach " + o->first;
            a.none = false;
            break;
        }
        // A check needs no object. Runner::step handles it before anything is applied.
        case Op::Check:
            a.text = "save, reopen in a fresh process, compare";
            a.none = false;
            break;
        case Op::ForeignValue:
            ResolveForeignValue(a, s, v);
            break;
        case Op::EndList:
            ResolveEndList(a, s, v);
            break;
        case Op::MetaEdit:
            ResolveMetaEdit(a, s, v);
            break;
        case Op::Join:
            ResolveJoin(a, s, v);
            break;
        case Op::CopyInside:
            ResolveCopyInside(a, s, v);
            break;
        case Op::LinkOut:
            ResolveLinkOut(a, s, v);
            break;
        case Op::EndAgain:
            ResolveEndAgain(a, s, v);
            break;
        case Op::Twin:
            // The twin takes the whole action of the inner nest step, traced with a "twin: "
            // prefix. twin is set even when nothing was found, but Runner::step returns on none
            // before reading it.
            a = Resolve(TwinStep(s), v, lastLinkObject);
            if (!a.none) a.text = "twin: " + a.text;
            a.twin = true;
            break;
        default:
            break;
    }
    return a;
}

// Carries out a resolved action on the open network; `made` receives the object that a creation or
// copy makes. The nest resolvers set a.op to Derive, Instantiate, Link or LinkEnd, so their
// actions land in these cases too.
void Apply(const Action& a, Object* made) {
    switch (a.op) {
        case Op::Create:
        case Op::Derive:
        case Op::Instantiate: {
            // A creation has no archetype. Copies pass theirs, and subtype tells a derive from an
            // instance.
            ObjectImpl* arch = a.op == Op::Create ? nullptr : a.other.impl;
            *made = Object(a.target.impl->createChild(a.role, a.cls, arch, a.subtype, true));
            break;
        }
        case Op::SetValue:
        case Op::ForeignValue:
            SetValue(a.target.impl, a.attr, a.value);
            break;
        case Op::Link:
        case Op::LinkEnd:
        case Op::EndList:
        case Op::LinkObjects: {
            std::vector<ObjectImpl*> raw;
            // The whole new set is passed at once, so a link step replaces the role's set rather
            // than adding to it.
            for (const Object& p : a.peers) raw.push_back(p.impl);
            a.target.impl->setAssociation(a.role, raw, a.mode, true);
            break;
        }
        case Op::Move:
            a.target.impl->setParent(a.other.impl, a.role, true);
            break;
        case Op::Detach:
            a.target.impl->detach();
            break;
        default:
            break;
    }
}

// The first lines where two dumps differ, with a little context.
std::string DumpDiff(const std::string& x, const std::string& nx, const std::string& y, const std::string& ny) {
    auto lines = [](const std::string& t) {
        std::vector<std::string> out;
        std::istringstream in(t);
        std::string line;
        while (std::getline(in, line)) out.push_back(line);
        return out;
    };
    std::vector<std::string> a = lines(x), b = lines(y);
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    std::ostringstream o;
    std::size_t from = i >= 3 ? i - 3 : 0;
    for (std::size_t k = from; k < i; ++k) o << "    " << a[k] << "\n";
    for (std::size_t k = i; k < std::min(a.size(), i + 6); ++k) o << "  " << nx << ": " << a[k] << "\n";
    for (std::size_t k = i; k < std::min(b.size(), i + 6); ++k) o << "  " << ny << ": " << b[k] << "\n";
    return o.str();
}

// ---- the probe: values set on every archetype, in the same order everywhere ----

std::string Probe(const Object& root) {
    std::ostringstream notes;
    // Walks the stored dump's paths, so the probe visits archetypes in the same order here and in
    // the fresh process.
    for (const auto& item : CanonicalPaths(root, StoredOptions())) {
        const std::string& path = item.first;
        ObjectImpl* const impl = item.second.impl;
        // Only archetypes are probed: objects that have derived copies or instances.
        if (item.second.derived().empty() && item.second.instances().empty()) continue;
        for (const Uml::Attribute& at : AttributesOf(impl->type())) {
            if (at.nonpersistent()) continue;
            Value v;
            v.kind = at.type();
            v.array = IsArrayMax(at.max());
            // Each text holds the object's path, so a copy that follows the wrong archetype shows
            // a foreign path. The other kinds use one fixed value each.
            v.strings = {"probe;" + path};
            v.integers = {4242};
            v.reals = {0.375};
            v.booleans = {true};
            // A refused set is written into the notes instead of failing the run, so both
            // processes must refuse the same sets at the same places.
            Refusal r = Guard([&] { SetValue(impl, at, v); });
            if (r.refused) notes << "probe refused at " << path << " " << at.name().get() << ": " << r.text << "\n";
        }
    }
    return notes.str();
}

// ---- networks ----

std::unique_ptr<DataNetwork> NewNetwork(Backend b, Meta& m) {
    // Both backends get the meta-model's descriptor, which lives as long as the Meta kept in
    // MetaFor's map.
    if (b == Backend::Memory) return std::make_unique<StaticDataNetwork>(&m.descriptor);
    return std::make_unique<DomDataNetwork>(&m.descriptor, nullptr);
}

// Closes without saving and swallows a pym_exception from the close. It is used on every way out
// of a run, including after a failure.
void CloseQuietly(std::unique_ptr<DataNetwork>& dn) {
    if (!dn) return;
    try {
        dn->CloseNoUpdate();
    } catch (const pym_exception&) {
    }
    try {
        dn.reset();
    } catch (const pym_exception&) {
        dn.release();
    }
}

// Returns the whole file as bytes. A file that cannot be opened gives an empty text, which callers
// treat as no output.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes the bytes as given and replaces any earlier content of the file.
void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// SetReopenProgram assigns through this reference.
std::string& ReopenProgram() {
    // This program's own file, also when it was replaced on disk meanwhile.
    static std::string path = "/proc/self/exe";
    return path;
}

// Runs the fresh process; gives its exit status (or a signal as 128 + n).
int RunReopen(const std::vector<std::string>& args, const std::string& errFile) {
    // Forks and then execs, so the fresh process builds its meta-model, and with it its ids, from
    // nothing.
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // The child's stderr goes to errFile, which callers read back for their reports.
        int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 2);
            ::close(fd);
        }
        std::vector<char*> argv;
        std::string prog = ReopenProgram();
        argv.push_back(prog.data());
        std::vector<std::string> copy = args;
        for (std::string& s : copy) argv.push_back(s.data());
        // execv needs a null-terminated array of writable pointers; prog and copy keep the strings
        // alive until the call.
        argv.push_back(nullptr);
        ::execv(prog.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    // Waits again when a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A signal comes back as 128 plus its number; for example, SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// Runs one program. It makes the model in a scratch folder, then resolves and applies each step,
// checking refusals, link ends and twins after each one. At Check steps and at the end it saves
// the model and compares it through a fresh process. The first failure goes into out_ and stops
// the run.
class Runner {
public:
    // Another meta-model is built first, so that no meta object here has the id it has in the
    // fresh process: nothing in a file may rest on the order in which a process built them.
    explicit Runner(const Case& c) : c_(c), meta_((MetaFor(~c.metaSeed), MetaFor(c.metaSeed))) {}

    // The order is: scratch folder and DTD; a new model with the root class; steps until one
    // returns false; a final check with the probe if nothing has failed; a quiet close. Cleanup
    // removes the folder on every return, including the early one.
    Outcome run() {
        namespace fs = std::filesystem;
        std::string tmpl = (fs::temp_directory_path() / "pym_roundtrip_XXXXXX").string();
        // mkdtemp fills in the X's in place, so tmpl becomes the folder's name.
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
        struct Cleanup {
            std::string d;
            ~Cleanup() {
                std::error_code ec;
                fs::remove_all(d, ec);
            }
        } cleanup{dir_};
        file_ = dir_ + (c_.backend == Backend::Memory ? "/model.mem" : "/model.xml");
        // The DTD is named after the paradigm and written next to the model before the model is
        // made.
        dtd_ = dir_ + "/" + meta_.spec.name + ".dtd";
        WriteAll(dtd_, meta_.dtd);

        dn_ = NewNetwork(c_.backend, meta_);
        Refusal made = Guard([&] { dn_->CreateNew(file_, dtd_, meta_.classes[meta_.spec.root], 2); });
        if (made.refused) return fail("the model could not be made", made.text);
        for (const Step& s : c_.program) {
            if (!step(s)) break;
        }
        // The final check runs only for a program that has not failed, so the failure reported is
        // the first one.
        if (out_.ok) check(true);
        CloseQuietly(dn_);
        return out_;
    }

private:
    // Records the failure in out_ and returns out_. Callers return false right afterwards, which
    // stops the run.
    Outcome fail(const std::string& kind, const std::string& detail) {
        out_.ok = false;
        // The scratch folder's name differs in every run: the shrinker compares kinds.
        out_.kind = kind;
        // Every occurrence of the folder's path in the kind is replaced. A kind such as "X in
        // <folder>/model.xml" becomes "X in <scratch>/model.xml", whatever the folder was called.
        for (std::size_t at; !dir_.empty() && (at = out_.kind.find(dir_)) != std::string::npos;)
            out_.kind.replace(at, dir_.size(), "<scratch>");
        out_.detail = detail;
        return out_;
    }

    // A dump that throws fails the run with its own kind, and callers return false when this
    // function does.
    bool dump(const DumpOptions& options, std::string& into) {
        Refusal r = Guard([&] { into = CanonicalDump(*dn_, options); });
        if (r.refused) {
            fail("the model can not be dumped", r.text);
            return false;
        }
        return true;
    }

    // Returns false to stop the program. The order is: resolve against a fresh live view; pass
    // over steps that find nothing, are skipped, or are known faults; fail on a read that threw;
    // handle Check and MetaEdit; take the before dump; save the twin's starting file; apply the
    // edit; check what followed.
    bool step(const Step& s) {
        // The view is rebuilt before each step, so picks see the edits of every earlier step.
        const Paths live = CanonicalPaths(dn_->GetRootObject(), LiveOptions());
        View v(live);
        Action a = Resolve(s, v, lastLinkObject_);
        // A step that finds nothing is neither traced nor counted.
        if (a.none) return true;
        if (!a.skip.empty()) {
            out_.trace.push_back("(not run: " + a.skip + ") " + a.text);
            return true;
        }
        if (c_.skipKnown)
            if (const Known* k = KnownCovering(a, v, c_.backend, c_.runKnownRow)) {
                // Counted so that the summary tells how many steps known faults left out. The row
                // named by runKnownRow never matches here.
                ++out_.skippedKnown;
                out_.trace.push_back("(not run, known: " + std::string(k->what) + ") " + a.text);
                return true;
            }
        if (!a.readFailed.empty()) {
            fail("reading the model threw", a.text + ": " + a.readFailed);
            return false;
        }
        if (a.op == Op::Check) {
            // Checks past kMaxChecks are dropped without a trace line.
            if (checks_ >= kMaxChecks) return true;
            ++checks_;
            out_.trace.push_back(a.text);
            return check(false);
        }
        // RT_TRACE=1 tells each step before it runs: what a crash was doing.
        static const bool traced = std::getenv("RT_TRACE") != nullptr;
        if (traced) std::fprintf(stderr, "step: %s\n", a.text.c_str());
        // A meta-edit takes its own dumps and does its own comparison. It is never a twin, since
        // TwinStep yields only nest steps.
        if (a.op == Op::MetaEdit) return metaEdit(a, v);
        std::string before;
        if (!dump(LiveOptions(), before)) return false;
        // The twin's file is saved before the edit, so the fresh process starts from the model
        // this step started from.
        const bool twin = a.twin && twins_ < kMaxTwins;
        if (twin) {
            ++twins_;
            Refusal saved = Guard([&] { dn_->SaveAs(twinFile()); });
            if (saved.refused) {
                fail("the save refused a model the backend had accepted", saved.text);
                return false;
            }
        }
        Object made;
        // Join makes its own second network, so it goes through join and not Apply. Guard catches
        // exceptions from either path.
        Refusal r = Guard([&] {
            if (a.op == Op::Join) join(a);
            else Apply(a, &made);
        });
        out_.trace.push_back(a.text + (r.refused ? "  -> refused: " + r.text : std::string()));
        // An exception that is not a pym_exception fails the run at once, whether or not the edit
        // was refused.
        if (r.foreign) {
            fail("an exception other than pym_exception", a.text + ": " + r.text);
            return false;
        }
        if (r.refused) {
            ++out_.refusals;
            std::string after;
            if (!dump(LiveOptions(), after)) return false;
            // After a refused edit, the live dump must match the earlier one byte for byte.
            if (after != before) {
                fail("a refused edit changed the model",
                     a.text + "\n  refused: " + r.text + "\n" + DumpDiff(before, "before", after, "after"));
                return false;
            }
            // A refused twin is still compared: the fresh process must refuse it too and show the
            // same model.
            return !twin || compareTwin(s, a, true);
        }
        // Remembers a new link object for the following LinkEnd steps that carry bit 0x80.
        if (!made.isNull() && !EndsOf(made.impl->type()).empty()) lastLinkObject_ = made;
        if (a.op == Op::EndList) {
            // A link stands for one pair: whatever the backend accepted, its end holds one object.
            std::size_t held = 0;
            // A refused read is not counted as a failure here; everyLinkEndHoldsOne reads every
            // end next.
            Refusal read = Guard([&] { held = MakeObjectVector(a.target.impl->getAssociation(a.role, a.mode)).size(); });
            if (!read.refused && held > 1) {
                fail("a link object's end holds more than one object", a.text + ": " + std::to_string(held) + " held");
                return false;
            }
        }
        if (!everyLinkEndHoldsOne(a)) return false;
        return !twin || compareTwin(s, a, false);
    }

    // A link object stands for one link: each of its ends holds one object at most, in every
    // copy of it too.
    bool everyLinkEndHoldsOne(const Action& a) {
        // Walks every object of the live model after each accepted step, not only the object
        // edited, so that copies are covered too. Only the first end found holding more than one
        // object is reported.
        std::string found;
        Refusal r = Guard([&] {
            const Paths paths = CanonicalPaths(dn_->GetRootObject(), LiveOptions());
            for (const auto& [path, o] : paths)
                for (const Uml::AssociationRole& e : EndsOf(o.impl->type())) {
                    std::size_t n = MakeObjectVector(o.impl->getAssociation(e, TARGETFROMCLASS)).size();
                    if (n > 1 && found.empty())
                        found = path + " end " + RoleName(e) + " holds " + std::to_string(n) + " objects";
                }
        });
        if (r.refused) {
            fail("reading the model threw", a.text + ": " + r.text);
            return false;
        }
        if (!found.empty()) {
            fail("a link object's end holds more than one object", a.text + "\n  " + found);
            return false;
        }
        return true;
    }

    // The model as saved before a twin step, with the backend's file extension.
    std::string twinFile() const { return dir_ + (c_.backend == Backend::Memory ? "/twin.mem" : "/twin.xml"); }

    // The twin of step `s`, made in a fresh process on the model saved before it: that model's
    // objects have other ids than here, and which objects a step changes must not rest on them.
    bool compareTwin(const Step& s, const Action& a, bool refused) {
        // mine is the stored dump after the step here. The fresh process must print "made" or
        // "refused", as the step came out here, followed by the same dump.
        std::string mine;
        if (!dump(StoredOptions(), mine)) return false;
        const std::string outFile = dir_ + "/twin.txt", errFile = dir_ + "/twin.err";
        // Removed first, so that output left by an earlier twin is not read as this one's.
        std::remove(outFile.c_str());
        // The step sent is TwinStep(s), the same inner nest step resolved here. The fresh process
        // resolves it again against the reopened model's own paths.
        std::vector<std::string> args = {"--rt-twin", BackendName(c_.backend), std::to_string(c_.metaSeed), twinFile(),
                                         dtd_,        outFile,                  FormatProgram({TwinStep(s)})};
        int status = RunReopen(args, errFile);
        std::string got = ReadAll(outFile);
        if (status != 0) {
            fail("the fresh process of a twin failed (status " + std::to_string(status) + ")",
                 got.substr(0, 2000) + "\n" + ReadAll(errFile).substr(0, 3000));
            return false;
        }
        const std::string want = std::string(refused ? "refused\n" : "made\n") + mine;
        if (got != want) {
            fail("the same step on the model reopened in a fresh process comes out otherwise",
                 a.text + "\n" + DumpDiff(want, "here", got, "reopened"));
            return false;
        }
        return true;
    }

    // An attribute named like a role of the class, added while the model is open; up to three
    // objects of the class read it and (where the file tells the two apart only by name: XML)
    // write it; then it goes again. Whatever the backend refused or accepted on the way, the
    // model must be as it was, and so must its file at the next check. (A memory model is only
    // read: a value written there would outlive the attribute taken away.)
    bool metaEdit(const Action& a, const View& v) {
        std::string before;
        if (!dump(LiveOptions(), before)) return false;
        Uml::Attribute added;
        // Creating the attribute is guarded too. If it is refused, nothing is read or written, and
        // only the removal and the comparison follow.
        Refusal made = Guard([&] {
            added = Uml::CreateAttribute();
            Uml::InitAttribute(added, Uml::Class(AdoptRef{}, a.cls.cloneImpl()), a.metaName, "String", false, false, 0, 1,
                               false, "public", {});
        });
        std::string notes;
        if (!made.refused) {
            std::size_t n = 0;
            for (const auto& item : v.live) {
                const std::string& path = item.first;
                const Object& o = item.second;  // a plain name: lambdas below take it
                // IsA is tested before n is incremented, so n counts only matching objects, and
                // the first three objects of the class are used.
                if (!IsA(o, a.cls) || n++ >= 3) continue;
                Refusal read = Guard([&] { o.impl->getStringAttr(added); });
                notes += "; " + path + " read" + (read.refused ? " refused" : "");
                // Memory models are only read. XML models are also written.
                if (c_.backend != Backend::Xml) continue;
                Refusal written = Guard([&] { SetValue(o.impl, added, a.value); });
                notes += ", written" + std::string(written.refused ? " refused" : "");
                if (read.foreign || written.foreign) {
                    fail("an exception other than pym_exception", a.text + ": " + read.text + written.text);
                    return false;
                }
            }
        }
        Refusal gone = Guard([&] {
            // The attribute is removed even when reads or writes were refused. A null attribute,
            // left by a refused creation, is left alone.
            if (!added.isNull()) added.impl->detach();
        });
        out_.trace.push_back(a.text + notes);
        if (gone.refused) {
            fail("the attribute added could not be taken away", gone.text);
            return false;
        }
        std::string after;
        if (!dump(LiveOptions(), after)) return false;
        // Whatever was read or written, the live dump must match the one taken before the
        // attribute was added.
        if (after != before) {
            fail("an edit of the meta-model the name check refuses changed the model",
                 a.text + notes + "\n" + DumpDiff(before, "before", after, "after"));
            return false;
        }
        return true;
    }

    // The edit of a Join, with its second network made for it and closed after it.
    void join(const Action& a) {
        // When joinOther is set the backend flips: memory becomes XML and XML becomes memory.
        Backend other = c_.backend;
        if (a.joinOther) other = other == Backend::Memory ? Backend::Xml : Backend::Memory;
        std::unique_ptr<DataNetwork> dn = NewNetwork(other, meta_);
        // Close runs CloseQuietly on every way out, including an exception from the edit, so the
        // second network is closed before Guard reports.
        struct Close {
            std::unique_ptr<DataNetwork>& d;
            ~Close() { CloseQuietly(d); }
        } close{dn};
        // The second network's file lies in the same scratch folder and uses the same DTD, because
        // both networks share one meta-model.
        dn->CreateNew(dir_ + (other == Backend::Memory ? "/joined.mem" : "/joined.xml"), dtd_,
                      meta_.classes[meta_.spec.root], 2);
        Object there = dn->GetRootObject();
        if (a.join == kJoinLink) {
            // kJoinLink: a new peer is made under the second root, then linked from the target
            // here.
            Object peer(there.impl->createChild(a.joinPlace, a.cls, nullptr, false, true));
            std::vector<ObjectImpl*> raw{peer.impl};
            a.target.impl->setAssociation(a.role, raw, ASSOCMODE_PEERS, true);
        } else if (a.join == kJoinDeriveThere) {
            // kJoinDeriveThere: a copy of an object of this model is made under the second root.
            Object(there.impl->createChild(a.joinPlace, a.cls, a.other.impl, a.subtype, true));
        } else {
            // kJoinDeriveHere: a new archetype is made in the second network and copied under the
            // target here.
            Object arch(there.impl->createChild(a.joinPlace, a.cls, nullptr, false, true));
            Object(a.target.impl->createChild(a.role, a.cls, arch.impl, a.subtype, true));
        }
    }

    // Save, reopen in a fresh process, compare; at the end also after the probe.
    bool check(bool final) {
        // Counted even if the check then fails.
        ++out_.checks;
        std::string mine;
        if (!dump(StoredOptions(), mine)) return false;
        // The dump is taken before the save, and the reopened model must match it.
        Refusal saved = Guard([&] { dn_->SaveAs(file_); });
        if (saved.refused) {
            fail("the save refused a model the backend had accepted", saved.text);
            return false;
        }
        std::string probed;
        // The probe runs after the save, on the model here. The file therefore holds the model
        // without probe values, and the fresh process applies the same probe to it.
        if (final) {
            std::string notes = Probe(dn_->GetRootObject());
            if (!dump(StoredOptions(), probed)) return false;
            // The notes go in front of the dump, as the fresh process writes them after its
            // separator.
            probed = notes + probed;
        }
        const std::string outFile = dir_ + "/reopened.txt", errFile = dir_ + "/reopen.err";
        std::remove(outFile.c_str());
        // The last argument tells the fresh process whether to run the probe too.
        std::vector<std::string> args = {"--rt-reopen", BackendName(c_.backend), std::to_string(c_.metaSeed), file_,
                                         dtd_,          outFile,                  final ? "1" : "0"};
        int status = RunReopen(args, errFile);
        std::string got = ReadAll(outFile);
        if (status != 0) {
            std::string err = ReadAll(errFile);
            if (err.size() > 3000) err = err.substr(0, 3000) + "...";
            // A fresh process that cannot open the file writes "OPEN FAILED: " first, a
            // 13-character prefix. The kind keeps 60 characters of the reason, so failures whose
            // reasons start alike get one kind.
            if (got.rfind("OPEN FAILED: ", 0) == 0) {
                std::string text = got.substr(13);
                fail("the saved model does not open: " + text.substr(0, 60), text + "\n" + err);
            } else {
                fail("the fresh process failed (status " + std::to_string(status) + ")", got.substr(0, 2000) + "\n" + err);
            }
            return false;
        }
        const std::string sep = "\n=== probe ===\n";
        std::size_t cut = got.find(sep);
        // The output is the reopened dump and, at the final check, the separator and the probed
        // part after it. Without the separator, the probed part is empty.
        std::string reopened = cut == std::string::npos ? got : got.substr(0, cut);
        std::string reprobed = cut == std::string::npos ? std::string() : got.substr(cut + sep.size());
        if (reopened != mine) {
            fail("the reopened model differs", DumpDiff(mine, "saved", reopened, "reopened"));
            return false;
        }
        if (final && reprobed != probed) {
            fail("after a probe of values set on archetypes the reopened model differs",
                 DumpDiff(probed, "saved", reprobed, "reopened"));
            return false;
        }
        return true;
    }

    // Fields: the case and its meta-model, held by reference; the scratch paths; the open network;
    // the outcome as it builds up; the last link object made; and the counts of checks and twins.
    const Case& c_;
    Meta& meta_;
    std::string dir_, file_, dtd_;
    std::unique_ptr<DataNetwork> dn_;
    Outcome out_;
    Object lastLinkObject_;
    std::size_t checks_ = 0, twins_ = 0;
};

}  // namespace

// Gives the names in Op's order, as used in program texts and by ParseProgram. An Op at or past
// kOpCount reads "?".
const char* OpName(Op op) {
    static const char* const names[] = {"create",      "derive",   "instantiate", "set",       "link",
                                        "end",         "links",    "move",        "detach",    "check",
                                        "foreign-set", "end-list", "meta-edit",   "join",      "copy-inside",
                                        "link-out",    "end-again", "twin"};
    return static_cast<std::size_t>(op) < kOpCount ? names[static_cast<std::size_t>(op)] : "?";
}

const char* BackendName(Backend b) { return b == Backend::Memory ? "memory" : "xml"; }

namespace {

// The weights of the operations a program draws, in the order of Op (each out of their sum;
// 0 for one the program never draws).
using Weights = unsigned[kOpCount];
static_assert(kOpCount == 18, "a new operation gets its weight in each table below");

// Plain programs: creation and values most, then links and copies; out of 90.
const Weights kWeights = {22, 8, 6, 24, 12, 6, 4, 4, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0};
// Nest programs: copies and links most, few values; twins often, each one a fresh process;
// out of 102.
const Weights kNestWeights = {20, 8, 6, 3, 8, 5, 2, 2, 2, 2, 0, 0, 0, 0, 14, 14, 8, 8};
// The edits no file can hold, drawn in place of steps of a plain program; out of 11.
const Weights kStoredEditWeights = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 2, 2, 2, 0, 0, 0, 0};

// An operation drawn by its weight (`fallback` when no operation has any).
Op DrawOp(Prng& r, const Weights& weights, Op fallback) {
    // Draws k below the sum of the weights and walks them, taking the first weight that exceeds
    // what is left of k. With the plain weights, k = 35 passes create (22) and derive (8) with 5
    // left, which falls within instantiate (6).
    unsigned total = 0;
    for (unsigned w : weights) total += w;
    unsigned k = r.below(total);
    for (std::size_t i = 0; i < kOpCount; ++i) {
        if (k < weights[i]) return static_cast<Op>(i);
        k -= weights[i];
    }
    return fallback;
}

// `steps` steps drawn by `weights`, each an operation and then its four numbers; a creation
// is followed, `endByEnd` percent of the time, by the two ends of a link object made end by
// end, each its own edit.
Program Generate(Prng r, std::size_t steps, const Weights& weights, unsigned endByEnd) {
    Program p;
    while (p.size() < steps) {
        Op op = DrawOp(r, weights, Op::Create);
        // Each number is the high 32 bits of the generator's next output.
        auto n = [&] { return static_cast<std::uint32_t>(r.next() >> 32); };
        Step s{op, n(), n(), n(), n()};
        // Randomly drawn end steps never carry bit 0x80, so only the end steps added below ask for
        // the last link object.
        if (op == Op::LinkEnd) s.a &= 0x7f;
        p.push_back(s);
        // Ends 0 and 1 of the link object just created, each with s.d from 1 to 7, so a peer is
        // set whenever one exists. If the creation made no link object, these steps act on an
        // earlier one.
        if (op == Op::Create && endByEnd && r.chance(endByEnd)) {
            p.push_back(Step{Op::LinkEnd, 0x80, n(), 0, 1 + 2 * n() % 7});
            p.push_back(Step{Op::LinkEnd, 0x80, n(), 1, 1 + 2 * n() % 7});
        }
    }
    // The two added end steps can take the program past `steps`, so it is cut back to exactly that
    // many.
    p.resize(steps);
    return p;
}

}  // namespace

Program GenerateProgram(std::uint64_t seed, std::size_t steps) {
    // In plain programs, about 35 creations in 100 are followed by the two end steps.
    return Generate(Prng(seed ^ 0x7f4a7c15d1b54a32ULL), steps, kWeights, 35);
}

Program GenerateStoredEditsProgram(std::uint64_t seed, std::size_t steps) {
    // Takes the plain program of the same seed and replaces about one step in five with an edit no
    // file can hold; Check steps are never replaced. The replacements come from a separately
    // seeded generator, so every other step stays as in the plain program.
    Program p = GenerateProgram(seed, steps);
    Prng r(seed ^ 0x3c6ef372fe94f82bULL);
    for (Step& s : p) {
        if (!r.chance(20) || s.op == Op::Check) continue;
        Op op = DrawOp(r, kStoredEditWeights, Op::ForeignValue);
        auto n = [&] { return static_cast<std::uint32_t>(r.next() >> 32); };
        s = Step{op, n(), n(), n(), n()};
    }
    return p;
}

Program GenerateNestProgram(std::uint64_t seed, std::size_t steps) {
    // No end steps follow creations in nest programs.
    return Generate(Prng(seed ^ 0x6e65737470726f67ULL), steps, kNestWeights, 0);
}

// Reads five bytes per step: the operation, taken modulo kOpCount, then a, b, c and d. A tail
// shorter than five bytes is dropped, so 12 bytes give two steps. Each number lies between 0 and
// 255.
Program DecodeProgram(const std::uint8_t* data, std::size_t size) {
    Program p;
    for (std::size_t i = 0; i + 5 <= size; i += 5)
        p.push_back(Step{static_cast<Op>(data[i] % kOpCount), data[i + 1], data[i + 2], data[i + 3], data[i + 4]});
    return p;
}

// Writes name:a,b,c,d items separated by spaces. ParseProgram reads this form back, and the replay
// line prints it.
std::string FormatProgram(const Program& program) {
    std::string out;
    for (const Step& s : program) {
        if (!out.empty()) out += ' ';
        out += std::string(OpName(s.op)) + ":" + std::to_string(s.a) + "," + std::to_string(s.b) + "," +
               std::to_string(s.c) + "," + std::to_string(s.d);
    }
    return out;
}

// Reads name:a,b,c,d items separated by white space. An unknown name, a missing ':' or fewer than
// four numbers throws std::invalid_argument. Each number is cut to 32 bits.
Program ParseProgram(const std::string& text) {
    Program p;
    std::istringstream in(text);
    std::string item;
    while (in >> item) {
        auto colon = item.find(':');
        if (colon == std::string::npos) throw std::invalid_argument("no ':' in step " + item);
        std::string name = item.substr(0, colon);
        Step s;
        bool found = false;
        for (std::size_t k = 0; k < kOpCount; ++k)
            if (name == OpName(static_cast<Op>(k))) {
                s.op = static_cast<Op>(k);
                found = true;
            }
        if (!found) throw std::invalid_argument("unknown operation " + name);
        unsigned long long v[4];
        if (std::sscanf(item.c_str() + colon + 1, "%llu,%llu,%llu,%llu", &v[0], &v[1], &v[2], &v[3]) != 4)
            throw std::invalid_argument("bad numbers in step " + item);
        s.a = static_cast<std::uint32_t>(v[0]);
        s.b = static_cast<std::uint32_t>(v[1]);
        s.c = static_cast<std::uint32_t>(v[2]);
        s.d = static_cast<std::uint32_t>(v[3]);
        p.push_back(s);
    }
    return p;
}

// Runs a case in this process; RunForked runs one in a child process.
Outcome Run(const Case& c) { return Runner(c).run(); }

namespace {

// Writes a length-prefixed field, so "abc" becomes "3:abc". Texts with any bytes, including colons
// and newlines, come back whole.
void PutField(std::string& out, const std::string& s) {
    out += std::to_string(s.size()) + ":" + s;
}
// Reads one field at pos and moves pos past it. It returns false at the end of the text, or when
// the length runs past the end, which ends the parse.
bool GetField(const std::string& in, std::size_t& pos, std::string& s) {
    std::size_t colon = in.find(':', pos);
    if (colon == std::string::npos) return false;
    std::size_t n = std::stoul(in.substr(pos, colon - pos));
    if (colon + 1 + n > in.size()) return false;
    s = in.substr(colon + 1, n);
    pos = colon + 1 + n;
    return true;
}

}  // namespace

// Runs the case in a forked child, so a crash or hang ends only the child. The child writes its
// Outcome to a temporary file. The parent reads that file once the child has exited, or after
// killing it at the deadline.
Outcome RunForked(const Case& c, unsigned seconds) {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "pym_roundtrip_out_XXXXXX").string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::close(fd);
    // Buffers are flushed before the fork; otherwise both processes would write out text still
    // pending in them.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = ::fork();
    if (pid == 0) {
        Outcome o;
        try {
            o = Run(c);
        } catch (const std::exception& e) {
            o.ok = false;
            o.kind = "the tester failed";
            o.detail = e.what();
        }
        std::string text;
        // Field order: ok, kind, detail, checks, refusals, known steps skipped, then one field per
        // trace line. The parent reads them back in this order.
        PutField(text, o.ok ? "1" : "0");
        PutField(text, o.kind);
        PutField(text, o.detail);
        PutField(text, std::to_string(o.checks));
        PutField(text, std::to_string(o.refusals));
        PutField(text, std::to_string(o.skippedKnown));
        for (const std::string& t : o.trace) PutField(text, t);
        WriteAll(tmpl, text);
        // Flushes every stream before _exit, which skips the usual flush at exit.
        std::fflush(nullptr);
        ::_exit(0);
    }
    Outcome o;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool timedOut = false;
    for (;;) {
        // Polls without blocking every 5 ms until the child ends or the deadline passes. A child
        // still running then is killed with SIGKILL and reaped.
        pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string text = ReadAll(tmpl);
    std::remove(tmpl.c_str());
    std::size_t pos = 0;
    std::string f;
    // Results count only when the child exited with status 0 and wrote at least the first field.
    // Otherwise the kind states the timeout, signal or exit status, and the trace is empty.
    if (!timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0 && GetField(text, pos, f)) {
        o.ok = f == "1";
        GetField(text, pos, o.kind);
        GetField(text, pos, o.detail);
        if (GetField(text, pos, f)) o.checks = std::stoul(f);
        if (GetField(text, pos, f)) o.refusals = std::stoul(f);
        if (GetField(text, pos, f)) o.skippedKnown = std::stoul(f);
        while (GetField(text, pos, f)) o.trace.push_back(f);
        return o;
    }
    o.ok = false;
    if (timedOut)
        o.kind = "timed out";
    else if (WIFSIGNALED(status))
        o.kind = "crashed (signal " + std::to_string(WTERMSIG(status)) + ")";
    else
        o.kind = "exited with status " + std::to_string(WEXITSTATUS(status));
    return o;
}

// Shrinks a failing program by removing chunks of steps. A trial keeps a removal when it fails
// with the same kind; otherwise it moves past the chunk. The chunk starts at half the program and
// halves after a pass that removes nothing. The search ends after a pass with chunk size 1 that
// removes nothing, or after maxRuns trials. With 60 steps, the chunk sizes are 30, 15, 7, 3 and 1.
Shrunk Shrink(const Case& c, const Outcome& first, unsigned seconds, std::size_t maxRuns) {
    Shrunk best{c.program, first, 0};
    std::size_t chunk = std::max<std::size_t>(1, best.program.size() / 2);
    while (best.runs < maxRuns) {
        bool removed = false;
        for (std::size_t at = 0; at < best.program.size() && best.runs < maxRuns;) {
            Case trial = c;
            trial.program = best.program;
            std::size_t n = std::min(chunk, trial.program.size() - at);
            trial.program.erase(trial.program.begin() + static_cast<std::ptrdiff_t>(at),
                                trial.program.begin() + static_cast<std::ptrdiff_t>(at + n));
            Outcome o = RunForked(trial, seconds);
            ++best.runs;
            // Only the same kind counts, so the shrunk program shows the failure first seen and
            // not some other failure it reaches.
            if (!o.ok && o.kind == first.kind) {
                best.program = trial.program;
                best.outcome = o;
                removed = true;
            } else {
                at += n;
            }
        }
        if (chunk == 1 && !removed) break;
        if (!removed) chunk = std::max<std::size_t>(1, chunk / 2);
    }
    return best;
}

std::string Report(const Case& c, const Shrunk& s) {
    std::ostringstream o;
    o << "FAILED (" << BackendName(c.backend) << ", meta seed " << c.metaSeed << "): " << s.outcome.kind << "\n";
    o << DescribeMeta(GenerateMeta(c.metaSeed));  // built in no process that runs cases
    o << "steps (" << s.program.size() << " of " << c.program.size() << ", " << s.runs << " shrinking runs):\n";
    for (const std::string& t : s.outcome.trace) o << "  " << t << "\n";
    o << "evidence:\n" << s.outcome.detail << "\n";
    // The replay line repeats the case's known-fault setting. --with-known means no step was left
    // out as known; --with-known-row N means row N ran.
    o << "replay: roundtrip_replay --backend " << BackendName(c.backend) << " --meta " << c.metaSeed
      << (c.skipKnown ? (c.runKnownRow >= 0 ? " --with-known-row " + std::to_string(c.runKnownRow) : std::string())
                      : std::string(" --with-known"))
      << " --program '" << FormatProgram(s.program) << "'\n";
    return o.str();
}

// ---- the fresh process ----

void SetReopenProgram(const std::string& path) { ReopenProgram() = path; }

// Both flags come as the first argument, so main can tell a fresh process apart before parsing any
// options.
bool IsReopenCall(int argc, char** argv) {
    return argc >= 2 && (std::strcmp(argv[1], "--rt-reopen") == 0 || std::strcmp(argv[1], "--rt-twin") == 0);
}

namespace {

// The fresh process of a twin: opens the saved model, makes the one step and writes whether it
// was refused, then the model's dump.
int TwinMain(char** argv) {
    ::alarm(120);
    // The arguments are: flag, backend, meta seed, model file, DTD, output file, step text.
    const Backend b = std::strcmp(argv[2], "memory") == 0 ? Backend::Memory : Backend::Xml;
    Meta& m = MetaFor(std::stoull(argv[3]));
    const std::string file = argv[4], dtd = argv[5], out = argv[6];
    Program step = ParseProgram(argv[7]);
    std::unique_ptr<DataNetwork> dn = NewNetwork(b, m);
    std::string text;
    Refusal done = Guard([&] {
        dn->OpenExisting(file, dtd, 2);
        const Paths live = CanonicalPaths(dn->GetRootObject(), LiveOptions());
        View v(live);
        // No last link object is passed: the nest steps that a twin makes do not read it.
        Action a = Resolve(step.at(0), v, Object());
        Object made;
        Refusal r;
        if (a.none || !a.skip.empty()) r.text = "(the step finds nothing to do)";
        else r = Guard([&] { Apply(a, &made); });
        // The first line says "made" or "refused", followed by the stored dump after the step,
        // which is the form compareTwin expects.
        text = std::string(r.refused ? "refused\n" : "made\n") + CanonicalDump(*dn, StoredOptions());
    });
    if (done.refused) text = "TWIN FAILED: " + done.text;
    WriteAll(out, text);
    CloseQuietly(dn);
    // When opening or reading threw, the output starts with "TWIN FAILED: " and the status is 3.
    return done.refused ? 3 : 0;
}

}  // namespace

// Entry point of the fresh processes. A twin goes to TwinMain. A reopen opens the saved model,
// writes its stored dump and, when asked, the probe's notes and dump after a separator, then exits
// with 0. A failure to open or read writes "OPEN FAILED: " and exits with 3; a wrong argument
// count gives 2.
int ReopenMain(int argc, char** argv) {
    if (argc == 8 && std::strcmp(argv[1], "--rt-twin") == 0) return TwinMain(argv);
    if (argc != 8) return 2;
    ::alarm(120);  // a hang here ends the process, not the tester
    const Backend b = std::strcmp(argv[2], "memory") == 0 ? Backend::Memory : Backend::Xml;
    const std::uint64_t seed = std::stoull(argv[3]);
    const std::string file = argv[4], dtd = argv[5], out = argv[6];
    const bool probe = std::strcmp(argv[7], "1") == 0;
    // MetaFor builds the meta-model anew in this process, so its ids need not match those in the
    // tester's process.
    Meta& m = MetaFor(seed);
    std::unique_ptr<DataNetwork> dn = NewNetwork(b, m);
    std::string text;
    Refusal opened = Guard([&] { dn->OpenExisting(file, dtd, 2); });
    if (opened.refused) {
        WriteAll(out, "OPEN FAILED: " + opened.text);
        CloseQuietly(dn);
        return 3;
    }
    Refusal dumped = Guard([&] {
        text = CanonicalDump(*dn, StoredOptions());
        if (probe) {
            std::string notes = Probe(dn->GetRootObject());
            // This is the separator that check splits on. The notes come before the probed dump,
            // matching the order in which check builds its own probed text.
            text += "\n=== probe ===\n" + notes + CanonicalDump(*dn, StoredOptions());
        }
    });
    if (dumped.refused) {
        WriteAll(out, "OPEN FAILED: reading the model: " + dumped.text);
        CloseQuietly(dn);
        return 3;
    }
    WriteAll(out, text);
    CloseQuietly(dn);
    return 0;
}

}  // namespace rt

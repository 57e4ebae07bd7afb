/*
 * Writes a model's object tree as text that stays the same across backends: each object gets a
 * path, and its class, attributes, archetype standing, copies, links and a check of its child
 * count are written under that path. CanonicalPaths numbers children either in the backend's order
 * or, with childrenByContent, by ranks built from content keys. Those ranks are then refined over
 * each object's parent, archetype, copies, links and children until no class splits. Dumper calls
 * CanonicalPaths first, storing each path by uniqueId together with the visiting order, and only
 * then writes the objects in that order.
 */
#include "tests/support/canonical_dump.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <vector>

#include "pym/core/array_attributes.h"
#include "pym/core/number_format.h"
#include "pym/core/uml.h"

namespace {

// Backslash-escapes quote and backslash, writes newline as \n, and writes every other byte below
// 0x20 or from 0x7f up as \xHH (a tab becomes \x09). Bytes are read as unsigned char so high bytes
// compare and print as 0x80..0xff, not negative.
std::string quote(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Joins the items' texts with ", " inside brackets. An empty vector gives "[]" and {"a","b"}
// through quote gives ["a", "b"].
template <class T, class F>
std::string list(const std::vector<T>& v, F item) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + item(v[i]);
    return out + "]";
}

std::string boolText(bool b) { return b ? "true" : "false"; }

struct NamedRole {
    std::string name;
    Object role;
};

// Child roles under which objects of the class can hold children, by access name.
std::vector<NamedRole> childRolesOf(const Object& cls) {
    // Takes the opposite child role of every composition parent role of the class and its
    // ancestors. The stable sort by access name makes child traversal follow role names, not set
    // order.
    std::vector<NamedRole> roles;
    for (const Uml::Class& x : Uml::AncestorClasses(cls)) {
        std::set<Uml::CompositionParentRole> prs = x.parentRoles();
        for (const Uml::CompositionParentRole& pr : prs) {
            Uml::CompositionChildRole cr = Uml::OtherRole(pr);
            roles.push_back({Uml::RoleAccessName(cr), cr});
        }
    }
    std::stable_sort(roles.begin(), roles.end(), [](const NamedRole& a, const NamedRole& b) { return a.name < b.name; });
    return roles;
}

// The attribute lines of an object, sorted by owner class and name.
std::string attributesText(const Object& o, const DumpOptions& options) {
    std::ostringstream out;
    struct Line {
        std::string key, text;
    };
    std::vector<Line> lines;
    ObjectImpl* p = o.impl;
    for (const Uml::Attribute& a : Uml::AncestorAttributes(p->type())) {
        Uml::Class owner = a.parent();
        std::string key = owner.name().get() + "." + a.name().get();
        // Keys look like "Element.name", the owner class then the attribute, and attributesLeftOut
        // must hold that exact text to drop one.
        if (std::find(options.attributesLeftOut.begin(), options.attributesLeftOut.end(), key) !=
            options.attributesLeftOut.end())
            continue;
        std::string kind = a.type();
        bool array = IsArrayMax(a.max());
        bool np = a.nonpersistent();
        // Nonpersistent attributes appear only when options.nonPersistent is set.
        if (np && !options.nonPersistent) continue;
        std::string text;
        auto real = [](double d) { return PymNumbers::FormatReal(d); };
        auto integer = [](std::int64_t v) { return PymNumbers::FormatInteger(v); };
        // The attribute's type name picks the getter family, and IsArrayMax picks the array form
        // written through list. An unrecognised type gives a placeholder text instead of failing.
        if (kind == "String")
            text = array ? list(np ? p->getNonPersistentStringAttrArr(a) : p->getStringAttrArr(a), quote)
                         : quote(np ? p->getNonPersistentStringAttr(a) : p->getStringAttr(a));
        else if (kind == "Integer")
            text = array ? list(np ? p->getNonPersistentIntegerAttrArr(a) : p->getIntegerAttrArr(a), integer)
                         : integer(np ? p->getNonPersistentIntegerAttr(a) : p->getIntegerAttr(a));
        else if (kind == "Real")
            text = array ? list(np ? p->getNonPersistentRealAttrArr(a) : p->getRealAttrArr(a), real)
                         : real(np ? p->getNonPersistentRealAttr(a) : p->getRealAttr(a));
        else if (kind == "Boolean")
            text = array ? list(np ? p->getNonPersistentBooleanAttrArr(a) : p->getBooleanAttrArr(a), boolText)
                         : boolText(np ? p->getNonPersistentBooleanAttr(a) : p->getBooleanAttr(a));
        else
            text = "<unknown type " + kind + ">";
        // " ~ " marks a nonpersistent value and " = " a persistent one, so the two kinds can be
        // told apart in the dump.
        lines.push_back({key, (np ? " ~ " : " = ") + text});
    }
    // Sorting by key makes the output independent of the order AncestorAttributes yields; equal
    // keys keep that order.
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.key < b.key; });
    for (const Line& l : lines) out << "  " << l.key << l.text << "\n";
    return out.str();
}

// Holds state that grows over a run (paths_, outside_), so each dump builds a fresh Dumper.
class Dumper {
public:
    explicit Dumper(const DumpOptions& options) : options_(options) {}
    std::string run(const Object& root) {
        // All paths must be known before any object is written; otherwise a reference to an object
        // later in the order would get an outside name.
        assignPaths(root);
        std::ostringstream out;
        for (const Object& o : order_) dumpObject(o, out);
        return out.str();
    }

private:
    void assignPaths(const Object& root) {
        for (auto& [path, o] : CanonicalPaths(root, options_)) {
            paths_[o.uniqueId()] = path;
            order_.push_back(o);
        }
    }

    std::string pathOf(const Object& o) {
        // Objects outside the tree get outsideName's text or "?1", "?2" in first-seen order. The
        // name is cached, so repeated references match, and the numbering follows the canonical
        // writing order.
        if (o.isNull()) return "null";
        auto it = paths_.find(o.uniqueId());
        if (it != paths_.end()) return it->second;
        std::string name = options_.outsideName ? options_.outsideName(o) : "?" + std::to_string(++outside_);
        paths_[o.uniqueId()] = name;
        return name;
    }

    std::string pathList(const ObjectSet& objects) {
        std::vector<std::string> names;
        for (const Object& o : objects) names.push_back(pathOf(o));
        // Sorting the path texts removes the set's own order from the output.
        std::sort(names.begin(), names.end());
        return list(names, [](const std::string& s) { return s; });
    }

    void dumpAttributes(const Object& o, std::ostream& out) { out << attributesText(o, options_); }

    void dumpLinks(const Object& o, std::ostream& out) {
        std::vector<NamedRole> roles;
        // Only navigable target roles are listed, sorted by access name; an empty peer set writes
        // no line.
        for (const Uml::AssociationRole& r : Uml::AncestorAssociationTargetRoles(o.impl->type()))
            if (r.isNavigable()) roles.push_back({Uml::RoleAccessName(r), r});
        std::stable_sort(roles.begin(), roles.end(), [](const NamedRole& a, const NamedRole& b) { return a.name < b.name; });
        for (const NamedRole& r : roles) {
            bool byLinks = false;
            // With linkObjectsOfClassRoles, a role whose association has an association class is
            // written as "links" to its link objects instead of "link" to its peers.
            if (options_.linkObjectsOfClassRoles) {
                Uml::Association assoc = Uml::AssociationRole::Cast(r.role).parent();
                byLinks = !Uml::Class(assoc.assocClass()).isNull();
            }
            ObjectSet peers = o.peerSet(r.role, byLinks ? ASSOCMODE_LINKS : ASSOCMODE_PEERS);
            if (!peers.empty()) out << (byLinks ? "  links " : "  link ") << r.name << " = " << pathList(peers) << "\n";
        }
        // A link object of an association class: its two ends.
        Uml::Class cls = Uml::Class::Cast(o.impl->type());
        // An object whose class belongs to an association is a link object, so its ends are
        // written as well.
        Uml::Association assoc = cls.association();
        if (!assoc.isNull()) {
            std::vector<NamedRole> ends;
            std::set<Uml::AssociationRole> assocRoles = assoc.roles();
            for (const Uml::AssociationRole& r : assocRoles) ends.push_back({Uml::RoleAccessName(r), r});
            std::stable_sort(ends.begin(), ends.end(), [](const NamedRole& a, const NamedRole& b) { return a.name < b.name; });
            for (const NamedRole& r : ends)
                out << "  end " << r.name << " = " << pathList(o.peerSet(r.role, TARGETFROMCLASS)) << "\n";
        }
    }

    void dumpObject(const Object& o, std::ostream& out) {
        Uml::Class cls = Uml::Class::Cast(o.impl->type());
        out << pathOf(o) << " : " << cls.name().get() << "\n";
        dumpAttributes(o, out);
        Object arch = o.archetype();
        // Prints, for example, "  archetype = root/x[0] (instance)", with ", copy)" instead of ")"
        // when hasRealArchetype is false.
        if (!arch.isNull())
            out << "  archetype = " << pathOf(arch) << (o.impl->isSubtype() ? " (subtype" : " (instance")
                << (o.hasRealArchetype() ? ")" : ", copy)") << "\n";
        ObjectSet derived = o.derived();
        if (!derived.empty()) out << "  derived = " << pathList(derived) << "\n";
        ObjectSet instances = o.instances();
        if (!instances.empty()) out << "  instances = " << pathList(instances) << "\n";
        dumpLinks(o, out);
        // Children found under the class's roles are compared with all children (NullChildRole). A
        // line such as "  !children: 5 in all, 4 under the class's roles" appears only when the
        // counts differ.
        std::size_t listed = 0;
        for (const NamedRole& r : childRolesOf(o.impl->type()))
            listed += MakeObjectVector(o.impl->getChildren(r.role, Object())).size();
        std::size_t all = MakeObjectVector(o.impl->getChildren(NullChildRole, Object())).size();
        if (all != listed) out << "  !children: " << all << " in all, " << listed << " under the class's roles\n";
    }

    // Tree paths and, later, outside names, keyed by uniqueId.
    std::map<std::int32_t, std::string> paths_;
    std::vector<Object> order_;
    int outside_ = 0;
    DumpOptions options_;
};

}  // namespace

namespace {

// A text for each object of the tree that depends on its class, its standing among copies, its
// values and (in any order) its children's texts, not on its place nor on the backend's
// order: post-order, without recursion.
std::map<std::int32_t, std::string> contentKeys(const Object& root, const DumpOptions& options) {
    std::map<std::int32_t, std::string> keys;
    // Each object is pushed twice: unexpanded to push its children, then expanded once they have
    // all been popped, so every child's key exists before the parent's key is built.
    std::vector<std::pair<Object, bool>> stack{{root, false}};
    while (!stack.empty()) {
        auto [o, expanded] = stack.back();
        stack.pop_back();
        std::vector<NamedRole> roles = childRolesOf(o.impl->type());
        if (!expanded) {
            stack.push_back({o, true});
            for (const NamedRole& r : roles)
                for (const Object& c : MakeObjectVector(o.impl->getChildren(r.role, Object()))) stack.push_back({c, false});
            continue;
        }
        std::vector<std::string> kids;
        for (const NamedRole& r : roles)
            for (const Object& c : MakeObjectVector(o.impl->getChildren(r.role, Object())))
                kids.push_back(r.name + ":" + keys[c.uniqueId()]);
        std::sort(kids.begin(), kids.end());
        // Where it stands among copies sets apart an archetype and its copy, equal otherwise.
        std::string key = Uml::Class::Cast(o.impl->type()).name().get() + "{" +
                          (o.archetype().isNull() ? std::string("-")
                                                  : std::string(o.impl->isSubtype() ? "s" : "i") +
                                                        (o.hasRealArchetype() ? "r" : "c")) +
                          std::to_string(o.derived().size()) + "/" +
                          std::to_string(o.instances().size()) + "\n" + attributesText(o, options);
        for (const std::string& k : kids) key += k + ",";
        keys[o.uniqueId()] = key + "}";
    }
    return keys;
}

}  // namespace

namespace {

// Preorder walk with an explicit stack. Children are pushed in reverse so they pop role by role,
// index by index, giving paths like "root/elements[0]". With keys, children are stable-sorted by
// key, and keys must hold every child's id or at throws.
std::vector<std::pair<std::string, Object>> assignPaths(const Object& root,
                                                        const std::map<std::int32_t, std::string>* keys) {
    std::vector<std::pair<std::string, Object>> out;
    std::vector<std::pair<Object, std::string>> todo{{root, "root"}};
    while (!todo.empty()) {
        auto [o, path] = todo.back();
        todo.pop_back();
        out.push_back({path, o});
        std::vector<std::pair<Object, std::string>> kids;
        for (const NamedRole& r : childRolesOf(o.impl->type())) {
            std::vector<Object> children = MakeObjectVector(o.impl->getChildren(r.role, Object()));
            if (keys)
                std::stable_sort(children.begin(), children.end(), [&](const Object& a, const Object& b) {
                    return keys->at(a.uniqueId()) < keys->at(b.uniqueId());
                });
            for (std::size_t i = 0; i < children.size(); ++i)
                kids.push_back({children[i], path + "/" + r.name + "[" + std::to_string(i) + "]"});
        }
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) todo.push_back(*it);
    }
    return out;
}

}  // namespace

std::vector<std::pair<std::string, Object>> CanonicalPaths(const Object& root, const DumpOptions& options) {
    // Without childrenByContent, the indexes are the backend's own child order.
    if (!options.childrenByContent) return assignPaths(root, nullptr);
    std::map<std::int32_t, std::string> contents = contentKeys(root, options);
    // Equal objects are told apart by their place, their links and their standing among
    // copies: by the class of their parent, of their peers, of their archetype, of their
    // copies and of their children, refined until no class splits any more, so that copies
    // follow their archetypes alike in every backend however deep the chains of copies of
    // equal objects run. Classes are ranks, ordered first by content, so the order among
    // unequal objects stays the content's order.
    std::vector<Object> all;
    for (const auto& [p, o] : assignPaths(root, nullptr)) all.push_back(o);
    std::map<std::int32_t, std::size_t> rank;
    {
        // Distinct content keys are numbered in string order, so objects with equal content share
        // a rank: keys "A{..}", "A{..}", "B{..}" give 0, 0, 1.
        std::map<std::string, std::size_t> ranks;
        for (const Object& o : all) ranks[contents.at(o.uniqueId())];
        std::size_t r = 0;
        for (auto& [k, v] : ranks) v = r++;
        for (const Object& o : all) rank[o.uniqueId()] = ranks.at(contents.at(o.uniqueId()));
    }
    auto rankOf = [&](const Object& o) -> long long {
        // Objects outside the tree rank -1, and a missing parent or archetype is -2, so these
        // cases stay apart from every real rank.
        auto it = rank.find(o.uniqueId());
        return it == rank.end() ? -1 : static_cast<long long>(it->second);
    };
    std::size_t classes = 0;
    for (const auto& [id, r] : rank) classes = std::max(classes, r + 1);
    // Objects that other objects stand in relation to: an archetype, a copy, a link's end.
    std::set<std::int32_t> related;
    auto refine = [&] {
    // Every round that does not stop adds at least one class, and there are at most all.size()
    // classes, so the round count bounds the work.
    for (std::size_t round = 0; round < all.size(); ++round) {
        std::map<std::int32_t, std::vector<long long>> sig;
        for (const Object& o : all) {
            std::vector<long long>& v = sig[o.uniqueId()];
            // Each signature starts with the object's current rank, and maps order vectors
            // lexicographically. So classes only split, never merge, and earlier order, content
            // order first, is kept.
            v.push_back(rankOf(o));
            Object up = o.parent();
            v.push_back(up.isNull() ? -2 : rankOf(up));
            Object arch = o.archetype();
            v.push_back(arch.isNull() ? -2 : rankOf(arch));
            if (!arch.isNull()) related.insert(o.uniqueId());
            // Writes, for derived and then instances, the count followed by the sorted ranks, so
            // the signature doesn't depend on set order.
            for (const ObjectSet& set : {o.derived(), o.instances()}) {
                std::vector<long long> copies;
                for (const Object& d : set) copies.push_back(rankOf(d));
                if (!copies.empty()) related.insert(o.uniqueId());
                std::sort(copies.begin(), copies.end());
                v.push_back(static_cast<long long>(copies.size()));
                v.insert(v.end(), copies.begin(), copies.end());
            }
            // Links as the dump shows them, so that an equal object linked elsewhere is set apart.
            auto peersOf = [&](const ObjectSet& peers) {
                std::vector<long long> ranks;
                for (const Object& p : peers) ranks.push_back(rankOf(p));
                if (!ranks.empty()) related.insert(o.uniqueId());
                std::sort(ranks.begin(), ranks.end());
                v.push_back(static_cast<long long>(ranks.size()));
                v.insert(v.end(), ranks.begin(), ranks.end());
            };
            std::vector<NamedRole> linkRoles;
            for (const Uml::AssociationRole& r : Uml::AncestorAssociationTargetRoles(o.impl->type()))
                if (r.isNavigable()) linkRoles.push_back({Uml::RoleAccessName(r), r});
            std::stable_sort(linkRoles.begin(), linkRoles.end(),
                             [](const NamedRole& a, const NamedRole& b) { return a.name < b.name; });
            for (const NamedRole& r : linkRoles) {
                bool byLinks = false;
                if (options.linkObjectsOfClassRoles) {
                    Uml::Association assoc = Uml::AssociationRole::Cast(r.role).parent();
                    byLinks = !Uml::Class(assoc.assocClass()).isNull();
                }
                peersOf(o.peerSet(r.role, byLinks ? ASSOCMODE_LINKS : ASSOCMODE_PEERS));
            }
            Uml::Association own = Uml::Class::Cast(o.impl->type()).association();
            if (!own.isNull()) {
                std::vector<NamedRole> ends;
                std::set<Uml::AssociationRole> assocRoles = own.roles();
                for (const Uml::AssociationRole& r : assocRoles) ends.push_back({Uml::RoleAccessName(r), r});
                std::stable_sort(ends.begin(), ends.end(),
                                 [](const NamedRole& a, const NamedRole& b) { return a.name < b.name; });
                for (const NamedRole& r : ends) peersOf(o.peerSet(r.role, TARGETFROMCLASS));
            }
            std::vector<std::pair<std::string, long long>> kids;
            for (const NamedRole& r : childRolesOf(o.impl->type()))
                for (const Object& c : MakeObjectVector(o.impl->getChildren(r.role, Object())))
                    kids.push_back({r.name, rankOf(c)});
            std::sort(kids.begin(), kids.end());
            for (const auto& [name, k] : kids) {
                // The role name enters the numeric signature as a non-negative hash, paired with
                // the child's rank.
                v.push_back(static_cast<long long>(std::hash<std::string>{}(name) & 0x7fffffff));
                v.push_back(k);
            }
        }
        // New ranks number the distinct signatures densely in order. Refinement stops once a round
        // leaves the class count unchanged.
        std::map<std::vector<long long>, std::size_t> ranks;
        for (const auto& [id, v] : sig) ranks[v];
        std::size_t r = 0;
        for (auto& [k, v] : ranks) v = r++;
        for (const auto& [id, v] : sig) rank[id] = ranks.at(v);
        if (ranks.size() == classes) break;
        classes = ranks.size();
    }
    };
    refine();
    // Refinement leaves equal objects in one class where the model maps them onto each other
    // (two equal archetypes, each with an equal copy): which one a copy then follows would be
    // each backend's own order. One of them is set apart, whichever, and the rest refined
    // again, until no related objects share a class: the dump is then the same for every
    // backend holding the same model. Equal objects nothing relates to stay together.
    for (;;) {
        // Only related objects are examined, and the lowest-ranked class of them with more than
        // one member is split.
        std::map<std::size_t, std::vector<std::int32_t>> members;
        for (const Object& o : all)
            if (related.count(o.uniqueId())) members[rank.at(o.uniqueId())].push_back(o.uniqueId());
        std::int32_t chosen = 0;
        for (const auto& [r, ids] : members)
            if (ids.size() > 1) {
                chosen = ids.front();
                break;
            }
        // chosen stays 0 when no related class has two members, which ends the splitting.
        if (chosen == 0) break;
        const std::size_t split = rank.at(chosen);
        // Doubling every rank and adding 1 to the chosen object's classmates puts them just after
        // it and keeps all other orders. Ranks {a:3, b:3, c:4} with a chosen become 6, 7, 8, then
        // dense numbering renumbers them from 0.
        for (auto& [id, r] : rank) r = 2 * r + (r == split && id != chosen ? 1 : 0);
        std::map<std::size_t, std::size_t> dense;
        for (const auto& [id, r] : rank) dense[r];
        std::size_t next = 0;
        for (auto& [k, v] : dense) v = next++;
        for (auto& [id, r] : rank) r = dense.at(r);
        classes = dense.size();
        refine();
    }
    std::map<std::int32_t, std::string> keys;
    for (const auto& [id, r] : rank) {
        char buf[24];
        // Zero-padding to 20 digits makes string comparison match numeric order: rank 12 gives
        // "00000000000000000012", which sorts after rank 9.
        std::snprintf(buf, sizeof buf, "%020zu", r);
        keys[id] = buf;
    }
    return assignPaths(root, &keys);
}

std::string CanonicalDump(const Object& root, const DumpOptions& options) { return Dumper(options).run(root); }

std::string CanonicalDump(DataNetwork& network, const DumpOptions& options) {
    Object root = network.GetRootObject();
    // A network with no root object dumps as "(closed)".
    if (root.isNull()) return "(closed)\n";
    return CanonicalDump(root, options);
}

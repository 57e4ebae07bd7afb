// Projects, territories, transactions and the objects of a project as COM objects, the
// rules the tool enforces, and the registration of the tool's program ids.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <set>
#include <unordered_set>

#include "platform/zugtool/zug_internal.h"

namespace zug::detail {

using zcom::ComPtr;

// ---- failure injection ----

namespace {
// Holds the queued failure codes per operation name, each queue handed out oldest first; the table
// is a function-local static so it exists whenever it is first reached, including from the
// registration that runs during static initialization further down.
std::map<std::string, std::deque<HResult>>& Injected() {
    static std::map<std::string, std::deque<HResult>> table;
    return table;
}
}  // namespace

// Hands out the oldest code queued for this operation, once, and nullopt when nothing is queued
// for it; a code is consumed by the call that takes it, so two queued codes make two successive
// calls of the operation fail.
std::optional<HResult> TakeInjected(const char* operation) {
    auto& table = Injected();
    // Most calls meet an empty table, and this check spares them the string lookup.
    if (table.empty()) return std::nullopt;
    auto it = table.find(operation);
    if (it == table.end() || it->second.empty()) return std::nullopt;
    HResult code = it->second.front();
    it->second.pop_front();
    // Erasing an emptied queue keeps the table empty once every queued code has been taken, so the
    // early return above applies again.
    if (it->second.empty()) table.erase(it);
    return code;
}

// ---- ids ----

std::string IdText(std::int32_t type, std::uint32_t serial) {
    // 3 characters of prefix, 4 of type, a dash and 8 of serial make 16 characters plus the
    // terminator, well inside the buffer.
    char buf[32];
    // The type is written as lowercase hex after adding 0x64, which ParseIdText subtracts again;
    // for example a type of 1 and serial 10 give "id-0065-0000000a".
    std::snprintf(buf, sizeof buf, "id-%04x-%08x", static_cast<unsigned>(0x64 + type), static_cast<unsigned>(serial));
    return buf;
}

// Inverse of IdText: accepts exactly the 16-character form with lowercase hex digits only, and
// writes *type and *serial only on success.
bool ParseIdText(const std::string& text, std::int32_t* type, std::uint32_t* serial) {
    if (text.size() != 16 || text.compare(0, 3, "id-") != 0 || text[7] != '-') return false;
    // Reads n hex digits starting at from; uppercase letters and any other character make it
    // return false.
    auto hex = [&](std::size_t from, std::size_t n, std::uint32_t* v) {
        *v = 0;
        for (std::size_t i = from; i < from + n; ++i) {
            char c = text[i];
            int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
            if (d < 0) return false;
            *v = *v * 16 + static_cast<std::uint32_t>(d);
        }
        return true;
    };
    std::uint32_t a, b;
    if (!hex(3, 4, &a) || !hex(8, 8, &b)) return false;
    // A type outside OBJTYPE_MODEL through OBJTYPE_FOLDER, serial 0 or a serial above MAX_SERIAL
    // is refused, so only ids that NewNode could have handed out parse.
    if (a < 0x64 + OBJTYPE_MODEL || a > 0x64 + OBJTYPE_FOLDER || b == 0 || b > MAX_SERIAL) return false;
    *type = static_cast<std::int32_t>(a - 0x64);
    *serial = b;
    return true;
}

// ---- rules ----

namespace {
// nullptr for an unknown serial, so the rule checks can word their own error instead of the
// generic deleted-object error of ProjectData::Get.
const Node* Find(const Store& s, std::uint32_t serial) {
    auto it = s.nodes.find(serial);
    return it == s.nodes.end() ? nullptr : &it->second;
}
// Names an object for error texts as kind, quoted name and id, for example Pump 'p1'
// (id-0065-00000007).
std::string Describe(const Paradigm& p, const Node& n) {
    return p.items[n.meta].name + " '" + n.name + "' (" + IdText(n.type, n.serial) + ")";
}
}  // namespace

// Ends the call with E_ZUG_RULE unless an object of kind meta may go into parent under role; role
// is an index of a role item, and a negative role means none.
void CheckChildPlacement(const Paradigm& p, const Store& s, std::uint32_t parent, int meta, int role) {
    const Node* pn = Find(s, parent);
    if (!pn) Fail(E_ZUG_RULE, "the parent does not exist");
    const MetaItem& pm = p.items[pn->meta];
    const MetaItem& km = p.items[meta];
    // A folder's children have no role; a folder kind must be listed in the parent kind's
    // legalFolders, any other kind in its legalRoots.
    if (pn->type == OBJTYPE_FOLDER) {
        if (role >= 0) Fail(E_ZUG_RULE, "objects in a folder have no role");
        const auto& legal = km.objType == OBJTYPE_FOLDER ? pm.legalFolders : pm.legalRoots;
        if (std::find(legal.begin(), legal.end(), meta) == legal.end())
            Fail(E_ZUG_RULE, km.name + " is not allowed in folder " + Describe(p, *pn));
    } else if (pn->type == OBJTYPE_MODEL) {
        // In a model the role must be one of the model kind's roles, and the role's kind must
        // equal meta exactly.
        if (role < 0 || std::find(pm.roles.begin(), pm.roles.end(), role) == pm.roles.end())
            Fail(E_ZUG_RULE, "model " + pm.name + " has no such role");
        if (p.items[role].kind != meta)
            Fail(E_ZUG_RULE, "role " + p.items[role].name + " of " + pm.name + " holds " +
                                 p.items[p.items[role].kind].name + ", not " + km.name);
    } else {
        Fail(E_ZUG_RULE, "only folders and models hold objects, not " + Describe(p, *pn));
    }
}

// Rebuilds the positions of an object for its new parent: one entry per aspect of a parent model's
// kind, none at all under a folder.
void FillParts(const Paradigm& p, Node& n, const Node& parent) {
    std::map<int, std::pair<std::int32_t, std::int32_t>> parts;
    if (parent.type == OBJTYPE_MODEL) {
        for (int a : p.items[parent.meta].aspects) {
            std::pair<std::int32_t, std::int32_t> xy{0, 0};
            // Aspects are matched by name because a new parent kind has its own aspect items; a
            // model with aspects Design (3) at (10,20) and Wiring (4) moved under a kind with
            // Design (7) keeps {7: (10,20)}, and an aspect without a match starts at (0,0).
            for (auto& [old, pos] : n.parts)
                if (p.items[old].name == p.items[a].name) xy = pos;
            parts[a] = xy;
        }
    }
    n.parts = std::move(parts);
}

// Ends the call with E_ZUG_RULE unless end can be a connection end in model, reached through refs,
// a chain of references that may be empty.
void CheckConnectionEnd(const Paradigm& p, const Store& s, std::uint32_t model, std::uint32_t end,
                        const std::vector<std::uint32_t>& refs, const char* which) {
    const Node* e = Find(s, end);
    const Node* m = Find(s, model);
    if (!e || e->type == OBJTYPE_FOLDER) Fail(E_ZUG_RULE, std::string("the ") + which + " end is not an FCO");
    if (!m || m->type != OBJTYPE_MODEL) Fail(E_ZUG_RULE, "connections live in models");
    // Without references the end must be a child of the model or a port, that is, a child of a
    // model that is itself a direct child of the model.
    if (refs.empty()) {
        const Node* ep = Find(s, e->parent);
        if (e->parent == model || (ep && ep->type == OBJTYPE_MODEL && ep->parent == model)) return;
        Fail(E_ZUG_RULE, std::string("the ") + which + " end " + Describe(p, *e) +
                             " is neither a child of model " + Describe(p, *m) + " nor a port of one of its children");
    }
    // With references, the first must sit directly in the model, each must refer to the next, and
    // the last must refer to the end's parent: with refs [R1] where R1 is in M and refers to model
    // X, an end E that is a child of X is accepted.
    for (std::size_t i = 0; i < refs.size(); ++i) {
        const Node* r = Find(s, refs[i]);
        if (!r || r->type != OBJTYPE_REFERENCE)
            Fail(E_ZUG_RULE, std::string("the ") + which + " reference chain holds an object that is not a reference");
        if (i == 0 && r->parent != model)
            Fail(E_ZUG_RULE, std::string("the ") + which + " reference chain does not start in model " + Describe(p, *m));
        std::uint32_t next = i + 1 < refs.size() ? refs[i + 1] : e->parent;
        if (r->referred != next)
            Fail(E_ZUG_RULE, std::string("the ") + which + " reference chain is broken at " + Describe(p, *r));
    }
}

std::set<std::uint32_t> PlaceAndAbove(const Store& s, std::uint32_t place) {
    std::set<std::uint32_t> above;
    // Collects place and every object above it; the walk stops at parent 0 or a missing object,
    // and at a serial met again, so a damaged parent cycle cannot loop forever.
    for (const Node* n = Find(s, place); n && above.insert(n->serial).second; n = Find(s, n->parent)) {
    }
    return above;
}

// True when top or any object of its subtree derives, directly or through a chain of derivations,
// from an object in places.
bool DerivesFromAny(const Store& s, std::uint32_t top, const std::set<std::uint32_t>& places) {
    // A derivation chain met before was followed to its end.
    std::set<std::uint32_t> followed;
    std::vector<std::uint32_t> work{top};
    while (!work.empty()) {
        const Node* n = Find(s, work.back());
        work.pop_back();
        if (!n) continue;
        // followed is shared across the whole walk: when a base has been reached before, the rest
        // of its chain was already checked, so the walk stops there, which also ends a cycle of
        // derivations.
        for (const Node* a = Find(s, n->derivedFrom); a && followed.insert(a->serial).second; a = Find(s, a->derivedFrom))
            if (places.count(a->serial)) return true;
        // Children are pushed onto a stack, so the subtree is visited depth first; missing serials
        // are skipped.
        work.insert(work.end(), n->children.begin(), n->children.end());
    }
    return false;
}

// ---- project data ----

namespace {
// The two texts tell apart a copy inside an instance from a copy inside a subtype, which the
// derivation rules below refuse with different messages.
constexpr const char* INSTANCE_TEXT = "Instance objects can not be modified!";
constexpr const char* INHERITED_TEXT = "Inherited objects can not be modified!";
}  // namespace

// One change of the open transaction, undone newest first.
using UndoEntry = std::function<void(Store&)>;

// The shared state of one open project, held through shared_ptr by the project object, its
// territories and every handle, so a handle keeps it alive after the project lets go of it.
struct ProjectData {
    // Paradigm whose items are indexed by each node's meta and role.
    ParaPtr para;
    Store store;
    // The changes since BeginTransaction: an abort undoes them one by one, so a change costs
    // the same whatever the size of the project. Serials are not given back by an abort.
    std::vector<UndoEntry> log;
    // Cleared at the start of each outermost Atomically, on commit and on rollback, so each
    // operation logs an image of a node at its first change.
    std::set<std::uint32_t> seen;  // nodes whose state before the current operation is logged
    // Nesting depth of Atomically calls; only the outermost clears seen.
    int depth = 0;                 // of Atomically
    // Set to false by Close and by the project's destructor; every later call through any handle
    // then fails in Readable.
    bool open = true;
    // The territory that opened the transaction; null when none is open, and only compared, never
    // called through.
    const void* txTerritory = nullptr;
    // The path Close writes to and Save uses when given no connection string.
    std::string file;

    // Guard of every read: once the project is closed, each handle answers with E_ZUG_STATE.
    void Readable() const {
        if (!open) Fail(E_ZUG_STATE, "the project is closed");
    }
    // Any open transaction allows an edit; the handles do not carry a territory, so which
    // territory opened it is not checked here.
    void Editable() const {
        Readable();
        if (!txTerritory) Fail(E_ZUG_TRANSACTION, "no transaction is open");
    }
    // Every lookup by serial goes through here, so a handle of a destroyed object answers
    // E_ZUG_DELETED with the serial in the text.
    const Node& Get(std::uint32_t serial) const {
        Readable();
        auto it = store.nodes.find(serial);
        if (it == store.nodes.end()) Fail(E_ZUG_DELETED, "the object " + std::to_string(serial) + " has been deleted");
        return it->second;
    }
    // Indexes the paradigm's items without a range check; a node's meta is expected to be valid.
    const MetaItem& Meta(const Node& n) const { return para->items[n.meta]; }

    // ---- the only ways the store changes ----

    // Before changing any field of a node but its children.
    Node& Mut(std::uint32_t serial) {
        // Checks that the project is open and the object exists before at(), so a stale serial
        // ends with E_ZUG_DELETED rather than an exception from the map.
        Get(serial);
        Node& n = store.nodes.at(serial);
        // Only the first change of a node in the current operation logs an image; later changes in
        // it need none, since undoing the first entry restores the state from before the
        // operation.
        if (seen.insert(serial).second) {
            // The children are swapped out while the image is copied so the image never holds
            // them: AddChild and RemoveChild log their own entries, and a copied vector would undo
            // them twice.
            std::vector<std::uint32_t> kids;
            kids.swap(n.children);
            Node image = n;  // everything but the children, which their own entries restore
            kids.swap(n.children);
            // On undo the node keeps the children it has at that moment, which the newer child
            // entries, undone first, have already put back, and takes every other field from the
            // image.
            log.push_back([serial, image = std::move(image)](Store& s) mutable {
                Node& cur = s.nodes.at(serial);
                image.children.swap(cur.children);
                cur = std::move(image);
            });
        }
        return n;
    }
    // Adds a node with no image: its undo erases it, so it is also marked seen and a later Mut in
    // the same operation logs nothing for it; the parent link is left to AddChild.
    void Insert(Node n) {
        std::uint32_t serial = n.serial, base = n.derivedFrom;
        // store.derived maps a base to the objects derived from it, which is how ForEachCopy,
        // Propagate, Move and Destroy find copies without scanning the store.
        if (base) store.derived[base].insert(serial);
        store.nodes.emplace(serial, std::move(n));
        seen.insert(serial);
        log.push_back([serial, base](Store& s) {
            if (base) Unindex(s, base, serial);
            s.nodes.erase(serial);
        });
    }
    // The serial must exist, as it is dereferenced without a check; the erased node is kept whole
    // in the undo entry, which restores it and its derivation index entry, while the parent's
    // child list is restored by RemoveChild's entry.
    void Erase(std::uint32_t serial) {
        auto it = store.nodes.find(serial);
        Node n = std::move(it->second);
        store.nodes.erase(it);
        // Only the node's own entry under its base is removed; an entry keyed by this serial
        // empties out as Destroy erases its copies too.
        if (n.derivedFrom) Unindex(store, n.derivedFrom, serial);
        log.push_back([n = std::move(n)](Store& s) mutable {
            if (n.derivedFrom) s.derived[n.derivedFrom].insert(n.serial);
            std::uint32_t serial = n.serial;
            s.nodes.emplace(serial, std::move(n));
        });
    }
    // Appends, so the undo can pop the last child: entries are undone newest first, and by then
    // the child is last again.
    void AddChild(std::uint32_t parent, std::uint32_t child) {
        store.nodes.at(parent).children.push_back(child);
        log.push_back([parent](Store& s) { s.nodes.at(parent).children.pop_back(); });
    }
    // Does nothing and logs nothing when the child is not listed; otherwise the logged index puts
    // it back at the same position, keeping the order of children.
    void RemoveChild(std::uint32_t parent, std::uint32_t child) {
        auto& c = store.nodes.at(parent).children;
        auto it = std::find(c.begin(), c.end(), child);
        if (it == c.end()) return;
        std::size_t index = static_cast<std::size_t>(it - c.begin());
        c.erase(it);
        log.push_back([parent, child, index](Store& s) {
            auto& v = s.nodes.at(parent).children;
            v.insert(v.begin() + static_cast<std::ptrdiff_t>(index), child);
        });
    }
    // Drops a base's entry once its set is empty, so that finding a base in store.derived always
    // means it still has copies.
    static void Unindex(Store& s, std::uint32_t base, std::uint32_t serial) {
        auto it = s.derived.find(base);
        if (it == s.derived.end()) return;
        it->second.erase(serial);
        if (it->second.empty()) s.derived.erase(it);
    }

    // Forgets the undo log, making the transaction's changes final in memory; nothing is written
    // to the file here.
    void Commit() {
        log.clear();
        seen.clear();
    }
    // Undoes every entry newer than mark, newest first; a mark of 0 undoes the whole transaction.
    void RollBack(std::size_t mark) {
        while (log.size() > mark) {
            UndoEntry e = std::move(log.back());
            log.pop_back();
            e(store);
        }
        // After a rollback the logged images no longer cover the nodes, so the next change of any
        // node must log a fresh one.
        seen.clear();
    }
    // An operation either does all it does or nothing: each one logs the state of every
    // node it changes, so that it can be undone alone.
    template <class F>
    void Atomically(F&& body) {
        // Without this clear, a node changed by an earlier operation of the same transaction would
        // log no new image, and rolling back this operation to its mark would leave this
        // operation's change in place.
        if (depth++ == 0) seen.clear();
        // An inner Atomically rolls back only its own entries, and the outer one, if it fails as
        // well, rolls back the rest.
        std::size_t mark = log.size();
        try {
            body();
        } catch (...) {
            --depth;
            RollBack(mark);
            throw;
        }
        --depth;
    }

    // ---- rules of derivation ----

    // Structure of the object itself (its place, its removal) is the archetype's.
    void OwnStructure(const Node& n) const {
        if (n.derivedFrom && !n.primary) Fail(E_ZUG_RULE, n.instance ? INSTANCE_TEXT : INHERITED_TEXT);
    }
    // Links of objects inside an instance are the archetype's.
    void OwnLinks(const Node& n) const {
        if (n.derivedFrom && !n.primary && n.instance) Fail(E_ZUG_RULE, INSTANCE_TEXT);
    }
    // An instance takes no new children.
    void TakesChildren(const Node& model) const {
        if (model.instance) Fail(E_ZUG_RULE, INSTANCE_TEXT);
    }

    // Checks room and placement, then inserts the node named after its kind, with parts from its
    // parent, as the parent's last child; it neither checks the transaction nor propagates to
    // copies, which its callers do.
    std::uint32_t NewNode(std::int32_t type, int meta, std::uint32_t parent, int role, std::uint32_t derivedFrom = 0,
                          bool instance = false, bool primary = false) {
        // Serials stop at MAX_SERIAL, the largest serial ParseIdText accepts, so every object has
        // an id that GetObjectByID can find.
        if (store.next > MAX_SERIAL) Fail(E_ZUG_RULE, "the project holds the largest number of objects it can");
        CheckChildPlacement(*para, store, parent, meta, role);
        Node n;
        // A serial is taken only after the checks pass, and an abort does not give it back, so
        // serials are never reused within a session.
        n.serial = store.next++;
        n.type = type;
        n.meta = meta;
        n.name = para->items[meta].name;
        n.parent = parent;
        n.role = role;
        n.derivedFrom = derivedFrom;
        n.instance = instance;
        n.primary = primary;
        // The parent exists here, since CheckChildPlacement refuses a missing one.
        FillParts(*para, n, store.nodes.at(parent));
        std::uint32_t id = n.serial;
        Insert(std::move(n));
        // Insert comes before AddChild, so undoing newest first unlinks the child before erasing
        // it.
        AddChild(parent, id);
        return id;
    }
    bool InSubtree(std::uint32_t node, std::uint32_t top) const {
        // Walks from node up through parents until it meets top, reaches parent 0 or a missing
        // object; the step cap of the store's size stops a damaged parent cycle.
        for (std::size_t steps = 0; node && steps <= store.nodes.size(); ++steps) {
            if (node == top) return true;
            auto it = store.nodes.find(node);
            if (it == store.nodes.end()) return false;
            node = it->second.parent;
        }
        return false;
    }
    // Value of an attribute or registry entry, inherited along derivation.
    template <class Map, class Key>
    auto Inherited(const Node& n, Map Node::*field, const Key& key) const -> const typename Map::mapped_type* {
        // The node's own map wins, then that of the object it was derived from, and so on: when an
        // archetype sets w to 3 and its copy sets nothing, the copy reads 3; once the copy sets 5
        // it reads 5. The returned pointer points into the store and lasts until the store
        // changes.
        const Node* cur = &n;
        for (std::size_t steps = 0; cur && steps <= store.nodes.size(); ++steps) {
            auto it = (cur->*field).find(key);
            if (it != (cur->*field).end()) return &it->second;
            cur = cur->derivedFrom ? Find(store, cur->derivedFrom) : nullptr;
        }
        return nullptr;
    }
    // The object of copy's subtree that stands for x of arch's subtree (copy derives from
    // arch); 0 when the copy has none.
    std::uint32_t Counterpart(std::uint32_t x, std::uint32_t arch, std::uint32_t copy) const {
        // Records the path from x up to, but not including, arch; x must lie inside arch's
        // subtree, otherwise the walk passes the root and Get ends the call with E_ZUG_DELETED.
        std::vector<std::uint32_t> path;
        for (std::uint32_t at = x; at != arch; at = Get(at).parent) path.push_back(at);
        std::uint32_t cur = copy;
        // Descends from copy along that path: with A holding B holding C and copy A' holding B'
        // holding C', Counterpart(C, A, A') finds B' under A', then C' under B'; for x equal to
        // arch it returns copy itself.
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            std::uint32_t found = 0;
            for (std::uint32_t c : Get(cur).children) {
                const Node& cn = Get(c);
                // A primary child is a derivation of its own rather than the copy of that path
                // element, so it is passed over.
                if (cn.derivedFrom == *it && !cn.primary) {
                    found = c;
                    break;
                }
            }
            if (!found) return 0;
            cur = found;
        }
        return cur;
    }
    // What a link to x of arch's subtree becomes in copy; links out of the subtree stay.
    std::uint32_t MapInto(std::uint32_t x, std::uint32_t arch, std::uint32_t copy) const {
        // 0 stays 0, no archetype means no mapping, and a link outside the archetype's subtree is
        // kept; a link inside becomes its counterpart, or 0 when the copy has lost it.
        if (!x || !arch || !InSubtree(x, arch)) return x;
        return Counterpart(x, arch, copy);
    }
    // The derived root above a copy (the copy itself when it was derived on its own).
    // 0 when a damaged file left a copy outside any derived object.
    std::uint32_t DerivedRoot(std::uint32_t copy) const {
        std::uint32_t at = copy;
        // Climbs parents until it meets a primary object, with the same step cap as InSubtree.
        for (std::size_t steps = 0; at && !Get(at).primary && steps <= store.nodes.size(); ++steps) at = Get(at).parent;
        return at && Get(at).primary ? at : 0;
    }
    // Every copy of s made by derivation, every level, parents' copies before their own:
    // f(copy, archetype, derived root, the object the copy was derived from).
    template <class F>
    void ForEachCopy(std::uint32_t s, F f) {
        // Follows store.derived from s with a stack: each copy is passed to f before the copies of
        // that copy, and its archetype is the object its derived root was derived from, so MapInto
        // can carry links of s into it.
        std::vector<std::uint32_t> work{s};
        while (!work.empty()) {
            std::uint32_t x = work.back();
            work.pop_back();
            auto it = store.derived.find(x);
            if (it == store.derived.end()) continue;
            // A snapshot of the copies, since f may change the store while the loop runs.
            std::vector<std::uint32_t> copies(it->second.begin(), it->second.end());
            for (std::uint32_t d : copies) {
                std::uint32_t root = DerivedRoot(d);
                // A root of 0 gives an archetype of 0, and MapInto then leaves the links
                // unchanged.
                f(d, root ? Get(root).derivedFrom : 0, root, x);
                work.push_back(d);
            }
        }
    }

    void Destroy(std::uint32_t top);
    std::uint32_t Derive(std::uint32_t archetype, std::uint32_t parent, int role, bool instance);
    std::uint32_t CopyTree(std::uint32_t src, std::uint32_t parent, int role, bool instance, bool primary,
                           std::uint32_t baseArch, std::uint32_t baseCopy);
    void Propagate(std::uint32_t child);
    void Move(std::uint32_t x, std::uint32_t into, int role);
    void CheckConnections() const;
    bool DerivesFromAny(std::uint32_t top, const std::set<std::uint32_t>& places) const {
        // Checks that the project is open before the free function runs over the store.
        Readable();
        return detail::DerivesFromAny(store, top, places);
    }
    std::set<std::uint32_t> PlaceAndAbove(std::uint32_t place) const {
        Readable();
        return detail::PlaceAndAbove(store, place);
    }
    void CheckNotInsideOwnDerivation(std::uint32_t moved, std::uint32_t into) const;
};

// Destroys top, its subtree and everything derived from any of them, in one logged step; callers
// check that top exists and wrap this in Atomically.
void ProjectData::Destroy(std::uint32_t top) {
    if (top == store.root) Fail(E_ZUG_RULE, "the root folder cannot be destroyed");
    std::set<std::uint32_t> doomed;
    std::vector<std::uint32_t> work{top};
    // Repeats until no new connection is doomed: a connection may end on another connection, which
    // may be doomed only in the previous round.
    for (bool grew = true; grew;) {
        while (!work.empty()) {
            std::uint32_t x = work.back();
            work.pop_back();
            // A serial reached twice, as a child and as a copy, is handled once.
            if (!doomed.insert(x).second) continue;
            const Node& n = store.nodes.at(x);
            work.insert(work.end(), n.children.begin(), n.children.end());
            // What is derived from a doomed object goes with it, every level.
            if (auto it = store.derived.find(x); it != store.derived.end())
                work.insert(work.end(), it->second.begin(), it->second.end());
        }
        grew = false;
        for (auto& [id, n] : store.nodes) {
            // A surviving connection dies when its source, destination or any reference of either
            // chain is doomed, since it would be left with a dangling end.
            if (doomed.count(id) || n.type != OBJTYPE_CONNECTION) continue;
            bool dies = doomed.count(n.src) || doomed.count(n.dst);
            for (auto r : n.srcRefs) dies = dies || doomed.count(r);
            for (auto r : n.dstRefs) dies = dies || doomed.count(r);
            if (dies) {
                work.push_back(id);
                grew = true;
            }
        }
    }
    // Only objects whose parent survives are unlinked; the others go with their parent, and this
    // must happen before Erase, which the parent lookup needs.
    for (std::uint32_t x : doomed) {
        std::uint32_t parent = store.nodes.at(x).parent;
        if (!doomed.count(parent)) RemoveChild(parent, x);
    }
    for (std::uint32_t x : doomed) Erase(x);
    // Surviving references to a doomed object are cleared to 0 and doomed members are dropped from
    // sets, each through Mut so an abort restores them.
    for (auto& [id, n] : store.nodes) {
        bool refers = doomed.count(n.referred) != 0;
        bool holds = std::any_of(n.members.begin(), n.members.end(), [&](std::uint32_t m) { return doomed.count(m) != 0; });
        if (!refers && !holds) continue;
        Node& w = Mut(id);
        if (refers) w.referred = 0;
        std::erase_if(w.members, [&](std::uint32_t m) { return doomed.count(m) != 0; });
    }
}

// Makes a copy of src's subtree under parent, with src's copy primary or not as asked and every
// inner copy not primary, each derived from the object it copies.
std::uint32_t ProjectData::CopyTree(std::uint32_t src, std::uint32_t parent, int role, bool instance, bool primary,
                                    std::uint32_t baseArch, std::uint32_t baseCopy) {
    const Node& top = Get(src);
    std::uint32_t copy = NewNode(top.type, top.meta, parent, role, src, instance, primary);
    // Pass one creates the nodes breadth first, so each parent exists before its children; NewNode
    // checks each placement again.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> order{{src, copy}};  // (source, copy)
    std::map<std::uint32_t, std::uint32_t> map{{src, copy}};
    for (std::size_t i = 0; i < order.size(); ++i) {
        // Taken by value, because emplace_back below may move the vector's elements.
        auto [from, to] = order[i];
        // The child list is copied since NewNode changes the store while the loop runs.
        std::vector<std::uint32_t> children = Get(from).children;
        for (std::uint32_t c : children) {
            const Node& cn = Get(c);
            std::uint32_t made = NewNode(cn.type, cn.meta, to, cn.role, c, instance, false);
            map[c] = made;
            order.emplace_back(c, made);
        }
    }
    // A link to an object of the copied subtree goes to its new copy; any other link goes through
    // MapInto, so that when Propagate copies into a copy of an enclosing derivation, links into
    // the archetype land on the counterparts in that copy.
    auto remap = [&](std::uint32_t x) {
        if (auto it = map.find(x); it != map.end()) return it->second;
        return MapInto(x, baseArch, baseCopy);
    };
    // Pass two fills in names and links only once every node exists, so links between copied
    // objects can be mapped; attributes and registry entries are not copied, and the copies read
    // them through Inherited until they set their own.
    for (auto& [from, to] : order) {
        const Node& s = Get(from);
        Node& n = Mut(to);
        n.name = s.name;
        // Deriving model A that holds reference R to B inside A and reference S to X outside A
        // gives R' referring to B' and S' still to X.
        n.referred = remap(s.referred);
        n.members.clear();
        for (auto m : s.members)
            if (std::uint32_t mm = remap(m)) n.members.push_back(mm);
        if (n.type == OBJTYPE_CONNECTION) {
            n.src = remap(s.src);
            n.dst = remap(s.dst);
            n.srcRefs.clear();
            n.dstRefs.clear();
            for (auto r : s.srcRefs) n.srcRefs.push_back(remap(r));
            for (auto r : s.dstRefs) n.dstRefs.push_back(remap(r));
            // A connection made without ends is copied without them; an end it had must
            // have a counterpart.
            if ((s.src && !n.src) || (s.dst && !n.dst)) Fail(E_ZUG_RULE, "a copied connection has lost an end");
            // Each copied end is checked again in its new model, so a copy that would break a
            // reference chain is refused.
            if (n.src) CheckConnectionEnd(*para, store, n.parent, n.src, n.srcRefs, "source");
            if (n.dst) CheckConnectionEnd(*para, store, n.parent, n.dst, n.dstRefs, "destination");
        }
    }
    return copy;
}

// Gives every copy of child's parent a copy of child, and every copy of those copies one in turn,
// at every level.
void ProjectData::Propagate(std::uint32_t child) {
    std::vector<std::uint32_t> work{child};
    while (!work.empty()) {
        std::uint32_t c = work.back();
        work.pop_back();
        std::uint32_t parent = Get(c).parent;
        auto it = store.derived.find(parent);
        if (it == store.derived.end()) continue;
        std::vector<std::uint32_t> targets(it->second.begin(), it->second.end());
        // With M derived to M1 and M1 to M2, a new child K of M is copied into M1 as K1, and K1
        // then into M2 as K2; each copy keeps K's role and takes the instance flag of the model it
        // goes into.
        for (std::uint32_t e : targets) work.push_back(CopyTree(c, e, Get(c).role, Get(e).instance, false, parent, e));
    }
}

// The copies of x move with it: each goes to the counterpart of x's new place inside the
// copy that holds it, at every level, and keeps what it has of its own (values, links,
// children, identity). A copy whose enclosing copy has no such place goes; a copy of the
// new place that holds no copy of x yet gets one.
void ProjectData::Move(std::uint32_t x, std::uint32_t into, int role) {
    // Every object moved here, with its new parent, so that copies of the new places can be given
    // the moved object afterwards.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> placed;  // (object, its new parent)
    // Unlinks y from its old parent, appends it to its new one, sets parent and role and rebuilds
    // its positions for the new parent; every copy takes the same role as x.
    auto refile = [&](std::uint32_t y, std::uint32_t to) {
        RemoveChild(Get(y).parent, y);
        AddChild(to, y);
        Node& o = Mut(y);
        o.parent = to;
        o.role = role;
        FillParts(*para, o, Get(to));
        placed.emplace_back(y, to);
    };
    refile(x, into);
    std::vector<std::uint32_t> work{x};
    // With model A holding P and Q, X in P, and copy A' holding P', Q' and X', moving X into Q
    // moves X' into Q'; moving X into a model outside A destroys X'.
    while (!work.empty()) {
        std::uint32_t from = work.back();
        work.pop_back();
        auto it = store.derived.find(from);
        if (it == store.derived.end()) continue;
        std::vector<std::uint32_t> copies(it->second.begin(), it->second.end());
        std::uint32_t place = Get(from).parent;
        for (std::uint32_t c : copies) {
            // Derived on its own, a copy stays where it was put.
            if (!store.nodes.count(c) || Get(c).primary) continue;
            std::uint32_t root = DerivedRoot(c);
            std::uint32_t arch = root ? Get(root).derivedFrom : 0;
            // place is from's new parent, since from was refiled before its copies are handled.
            std::uint32_t to = arch && InSubtree(place, arch) ? Counterpart(place, arch, root) : 0;
            if (to) {
                refile(c, to);
                work.push_back(c);
            } else {
                Destroy(c);
            }
        }
    }
    // A new place may have copies that held no copy of the moved object, for example Z derived to
    // Z' when X moves into Z; each such copy gets a fresh one here, passed on to its own copies.
    for (const auto& [moved, to] : placed) {
        const std::uint32_t y = moved;  // a plain name, which a lambda may capture
        auto it = store.derived.find(to);
        if (it == store.derived.end()) continue;
        std::vector<std::uint32_t> targets(it->second.begin(), it->second.end());
        for (std::uint32_t e : targets) {
            // Either object may have been destroyed by the loop above.
            if (!store.nodes.count(e) || !store.nodes.count(y)) continue;
            const auto& kids = Get(e).children;
            bool holds = std::any_of(kids.begin(), kids.end(), [&](std::uint32_t k) {
                const Node& kn = Get(k);
                return kn.derivedFrom == y && !kn.primary;
            });
            if (!holds) Propagate(CopyTree(y, e, role, Get(e).instance, false, to, e));
        }
    }
}

std::uint32_t ProjectData::Derive(std::uint32_t archetype, std::uint32_t parent, int role, bool instance) {
    // Checks run before any change: folders and connections are not derived on their own, and the
    // target must not lie in the archetype's subtree, where the copy would become part of what is
    // being copied.
    const Node& arch = Get(archetype);
    if (arch.type == OBJTYPE_FOLDER) Fail(E_ZUG_RULE, "folders cannot be derived");
    if (arch.type == OBJTYPE_CONNECTION) Fail(E_ZUG_RULE, "a connection is derived only with the model that holds it");
    if (InSubtree(parent, archetype)) Fail(E_ZUG_RULE, "an object cannot be derived into its own subtree");
    // The copy would hold a copy of its own place, and passing it on to the place's copies
    // would put it into itself again, without end.
    if (DerivesFromAny(archetype, PlaceAndAbove(parent)))
        Fail(E_ZUG_RULE, "an archetype cannot hold a derivation of the model it is derived into, or of one around it");
    // The top copy is primary and has no base mapping, so links out of the archetype stay as they
    // are.
    std::uint32_t copy = CopyTree(archetype, parent, role, instance, true, 0, 0);
    // The new object is then passed on to every copy of its parent, as any new child is.
    Propagate(copy);
    return copy;
}

void ProjectData::CheckConnections() const {
    // Scans every connection of the project, so its cost grows with the project rather than with
    // the change; any broken end ends the call with E_ZUG_RULE.
    for (const auto& [id, n] : store.nodes) {
        if (n.type != OBJTYPE_CONNECTION) continue;
        // An end the connection was made without is nothing to reach.
        if (n.src) CheckConnectionEnd(*para, store, n.parent, n.src, n.srcRefs, "source");
        if (n.dst) CheckConnectionEnd(*para, store, n.parent, n.dst, n.dstRefs, "destination");
    }
}

// A model must not come to hold a derivation of itself, nor an archetype of what it holds:
// every change of the archetype would then be copied into itself.
void ProjectData::CheckNotInsideOwnDerivation(std::uint32_t moved, std::uint32_t into) const {
    // Refuses when moved or something in it derives from into or anything above it, and when
    // anything above into derives, at any level, from something inside moved.
    std::set<std::uint32_t> above = PlaceAndAbove(into);
    if (DerivesFromAny(moved, above)) Fail(E_ZUG_RULE, "an object cannot be moved into an archetype of its own contents");
    for (std::uint32_t u : above)
        for (std::uint32_t a = Get(u).derivedFrom; a; a = Get(a).derivedFrom)
            if (InSubtree(a, moved)) Fail(E_ZUG_RULE, "an object cannot be moved into a derivation of its own contents");
}

// ---- small COM objects ----

namespace {

// Reference counting and QueryInterface for the small objects; the IUnknown identity is the
// ISupportErrorInfo pointer, and Release hands the most derived object to releaseImpl.
template <class Self, class... Interfaces>
class Simple : public Interfaces..., public zcom::ISupportErrorInfo, protected zcom::RefCounted {
public:
    std::uint32_t AddRef() override { return addRefImpl(); }
    std::uint32_t Release() override { return releaseImpl(static_cast<Self*>(this)); }
    // Every interface is reported as supporting error info.
    HResult InterfaceSupportsErrorInfo(const Guid&) override { return zcom::S_OK; }
    HResult QueryInterface(const Guid& iid, void** out) override {
        if (!out) return zcom::E_POINTER;
        *out = nullptr;
        if (iid == IUnknown::iid) *out = static_cast<zcom::ISupportErrorInfo*>(this);
        else if (iid == zcom::ISupportErrorInfo::iid) *out = static_cast<zcom::ISupportErrorInfo*>(this);
        else ((iid == Interfaces::iid ? (*out = static_cast<Interfaces*>(this), 0) : 0), ...);
        if (!*out) return zcom::E_NOINTERFACE;
        // A successful query hands out a new reference, as COM requires.
        AddRef();
        return zcom::S_OK;
    }
    virtual ~Simple() = default;
};

}  // namespace

class ObjHandle;
static ObjHandle* NewHandle(const std::shared_ptr<ProjectData>& d, std::uint32_t serial);

// One handle class serves every kind of object, and QueryInterface offers only the interfaces of
// its type; a new handle is made each time one is handed out, so several handles may stand for one
// object, and get_IsEqual compares them.
class ObjHandle final : public IZugFolder,
                        public IZugModel,
                        public IZugReference,
                        public IZugSet,
                        public IZugSimpleConnection,
                        public zcom::ISupportErrorInfo,
                        zcom::RefCounted {
public:
    ObjHandle(std::shared_ptr<ProjectData> d, std::uint32_t serial, std::int32_t type)
        : d_(std::move(d)), id_(serial), type_(type) {}
    virtual ~ObjHandle() = default;

    // IZugObject is reached through IZugFolder and IZugFCO through IZugModel, so every handle
    // gives one pointer for each of them and callers comparing pointers see a single identity.
    IZugObject* AsObject() { return static_cast<IZugFolder*>(this); }
    IZugFCO* AsFCO() { return static_cast<IZugModel*>(this); }
    IZugFolder* AsFolder() { return this; }
    std::uint32_t serial() const { return id_; }
    ProjectData* data() const { return d_.get(); }

    // -- IUnknown --
    HResult QueryInterface(const Guid& iid, void** out) override {
        if (!out) return zcom::E_POINTER;
        *out = nullptr;
        // type_ is fixed when the handle is made, so querying interfaces still works after the
        // object is destroyed.
        bool folder = type_ == OBJTYPE_FOLDER;
        if (iid == IUnknown::iid || iid == IZugObject::iid) *out = AsObject();
        else if (iid == zcom::ISupportErrorInfo::iid) *out = static_cast<zcom::ISupportErrorInfo*>(this);
        else if (iid == IZugFolder::iid && folder) *out = AsFolder();
        else if (iid == IZugFCO::iid && !folder) *out = AsFCO();
        else if (iid == IZugModel::iid && type_ == OBJTYPE_MODEL) *out = static_cast<IZugModel*>(this);
        else if (iid == IZugReference::iid && type_ == OBJTYPE_REFERENCE) *out = static_cast<IZugReference*>(this);
        else if (iid == IZugSet::iid && type_ == OBJTYPE_SET) *out = static_cast<IZugSet*>(this);
        else if (iid == IZugSimpleConnection::iid && type_ == OBJTYPE_CONNECTION)
            *out = static_cast<IZugSimpleConnection*>(this);
        if (!*out) return zcom::E_NOINTERFACE;
        AddRef();
        return zcom::S_OK;
    }
    std::uint32_t AddRef() override { return addRefImpl(); }
    std::uint32_t Release() override { return releaseImpl(this); }
    HResult InterfaceSupportsErrorInfo(const Guid&) override { return zcom::S_OK; }

    // -- IZugObject --
    HResult get_ID(BString* id) override {
        // Uses the serial and type held by the handle, so a destroyed object still reports its id.
        return Guard("get_ID", [&] {
            Need(id);
            *id = BString::FromUtf8(IdText(type_, id_));
        });
    }
    HResult get_Name(BString* name) override {
        return Guard("get_Name", [&] {
            Need(name);
            *name = BString::FromUtf8(N().name);
        });
    }
    HResult put_Name(const wchar_t* name) override {
        return Guard("put_Name", [&] {
            Need(name);
            const Node& n = N();
            d_->Editable();
            // The old name is kept to tell copies that still carry the archetype's name from
            // copies named on their own.
            std::string was = n.name, now = U8(name);
            // Copies keep the archetype's name unless they were named themselves.
            d_->Atomically([&] {
                d_->Mut(id_).name = now;
                // Only copies of objects renamed here are followed: with A named pump, copies A1
                // named pump and A2 named mine, and A1's copy A11 named pump, renaming A to valve
                // renames A1 and A11, while A2 and A2's own copies keep their names.
                std::set<std::uint32_t> follow{id_};
                d_->ForEachCopy(id_, [&](std::uint32_t copy, std::uint32_t, std::uint32_t, std::uint32_t from) {
                    if (!follow.count(from) || d_->Get(copy).name != was) return;
                    d_->Mut(copy).name = now;
                    follow.insert(copy);
                });
            });
        });
    }
    HResult get_Meta(IZugMetaBase** meta) override {
        return Guard("get_Meta", [&] {
            Need(meta);
            *meta = nullptr;
            // Ends with E_NOINTERFACE when the paradigm's object for this kind does not offer the
            // interface.
            MetaOut(N().meta, IZugMetaBase::iid, reinterpret_cast<void**>(meta));
        });
    }
    HResult get_ObjType(std::int32_t* type) override {
        return Guard("get_ObjType", [&] {
            Need(type);
            // The type is held by the handle; N() is called so that a destroyed object still
            // answers E_ZUG_DELETED.
            N();
            *type = type_;
        });
    }
    HResult GetParent(IZugObject** parent, std::int32_t* parentType) override {
        return Guard("GetParent", [&] {
            Need(parent);
            *parent = nullptr;
            const Node& n = N();
            if (parentType) *parentType = OBJTYPE_NULL;
            // The root folder has parent 0, so it reports a null parent and OBJTYPE_NULL.
            if (!n.parent) return;
            // h owns the reference the new handle is made with and lets it go when the lambda
            // returns.
            ComPtr<ObjHandle> h = ComPtr<ObjHandle>::Adopt(NewHandle(d_, n.parent));
            if (parentType) *parentType = h->type_;
            Give(parent, h->AsObject());
        });
    }
    HResult get_Status(std::int32_t* status) override {
        return Guard("get_Status", [&] {
            Need(status);
            // Asks no existence of the object, so a destroyed object answers OBJECT_DELETED rather
            // than an error; the project must still be open.
            d_->Readable();
            *status = d_->store.nodes.count(id_) ? OBJECT_EXISTS : OBJECT_DELETED;
        });
    }
    HResult DestroyObject() override {
        return Guard("DestroyObject", [&] {
            d_->Editable();
            // A copy inside a derivation is refused; the whole cascade of Destroy runs in
            // Atomically, so it is undone together when anything fails.
            d_->OwnStructure(N());
            d_->Atomically([&] { d_->Destroy(id_); });
        });
    }
    HResult get_IsEqual(IZugObject* other, VBool* equal) override {
        return Guard("get_IsEqual", [&] {
            Need(other);
            Need(equal);
            // Objects of another implementation are unequal; two handles made separately for one
            // object compare equal, since the shared data and the serial decide.
            auto* o = dynamic_cast<ObjHandle*>(other);
            *equal = (o && o->d_ == d_ && o->id_ == id_) ? zcom::VTrue : zcom::VFalse;
        });
    }
    HResult get_RegistryNode(const wchar_t* path, IZugRegNode** node) override;

    // -- IZugFolder --
    HResult get_MetaFolder(IZugMetaFolder** meta) override {
        return Guard("get_MetaFolder", [&] {
            Need(meta);
            *meta = nullptr;
            MetaOut(N().meta, IZugMetaFolder::iid, reinterpret_cast<void**>(meta));
        });
    }
    HResult get_ChildFolders(IZugFolders** folders) override {
        return Guard("get_ChildFolders", [&] {
            auto list = ComPtr<FolderList>::Adopt(FolderList::New());
            // Folder() refuses a non-folder; each child gets a handle whose reference the list
            // takes over when it is a folder, and which is released otherwise.
            for (std::uint32_t c : Folder().children) {
                ObjHandle* h = NewHandle(d_, c);
                if (h->type_ == OBJTYPE_FOLDER) list->AddAdopted(h->AsFolder());
                else h->Release();
            }
            Give(folders, static_cast<IZugFolders*>(list.get()));
        });
    }
    HResult get_ChildFCOs(IZugFCOs** fcos) override {
        return Guard("get_ChildFCOs", [&] {
            const Node& n = N();
            if (n.type != OBJTYPE_FOLDER && n.type != OBJTYPE_MODEL)
                Fail(zcom::E_NOINTERFACE, "only folders and models have children");
            auto list = ComPtr<FCOList>::Adopt(FCOList::New());
            for (std::uint32_t c : n.children) {
                ObjHandle* h = NewHandle(d_, c);
                if (h->type_ != OBJTYPE_FOLDER) list->AddAdopted(h->AsFCO());
                else h->Release();
            }
            Give(fcos, static_cast<IZugFCOs*>(list.get()));
        });
    }
    HResult CreateFolder(IZugMetaFolder* kind, IZugFolder** folder) override {
        return Guard("CreateFolder", [&] {
            Need(folder);
            *folder = nullptr;
            Folder();
            d_->Editable();
            int k = MetaIndex(kind, OBJTYPE_FOLDER);
            // Needs no Atomically: NewNode refuses before it changes anything, and folders are
            // never derived, so nothing propagates.
            Out(d_->NewNode(OBJTYPE_FOLDER, k, id_, -1), folder);
        });
    }
    HResult CreateRootObject(IZugMetaFCO* kind, IZugFCO** fco) override {
        return Guard("CreateRootObject", [&] {
            Need(fco);
            *fco = nullptr;
            Folder();
            d_->Editable();
            // -1 lets any FCO kind through; the folder's legalRoots then decide in NewNode.
            int k = MetaIndex(kind, -1);
            Out(d_->NewNode(d_->para->items[k].objType, k, id_, -1), fco);
        });
    }
    HResult DeriveRootObject(IZugFCO* archetype, VBool instance, IZugFCO** fco) override {
        return Guard("DeriveRootObject", [&] {
            Need(fco);
            *fco = nullptr;
            Folder();
            d_->Editable();
            std::uint32_t made = 0;
            // The archetype must be an object of this project; a derived object in a folder has no
            // role.
            d_->Atomically([&] { made = d_->Derive(Peer(archetype)->id_, id_, -1, instance != zcom::VFalse); });
            Out(made, fco);
        });
    }

    // -- IZugFCO --
    HResult get_MetaRole(IZugMetaRole** role) override {
        return Guard("get_MetaRole", [&] {
            Need(role);
            *role = nullptr;
            const Node& n = Fco();
            // Objects in a folder have role -1 and report a null role with success.
            if (n.role >= 0) MetaOut(n.role, IZugMetaRole::iid, reinterpret_cast<void**>(role));
        });
    }
    HResult get_ParentModel(IZugModel** model) override {
        return Guard("get_ParentModel", [&] {
            Need(model);
            *model = nullptr;
            const Node& n = Fco();
            // Objects directly in a folder report a null parent model.
            if (n.parent && d_->Get(n.parent).type == OBJTYPE_MODEL) Out(n.parent, model);
        });
    }
    HResult get_StrAttrByName(const wchar_t* name, BString* value) override {
        return Guard("get_StrAttrByName", [&] {
            Need(value);
            *value = BString::FromUtf8(std::get<std::string>(GetAttr(name, AttrType::String)));
        });
    }
    HResult put_StrAttrByName(const wchar_t* name, const wchar_t* value) override {
        return Guard("put_StrAttrByName", [&] {
            Need(value);
            PutAttr(name, AttrType::String, U8(value));
        });
    }
    HResult get_IntAttrByName(const wchar_t* name, std::int32_t* value) override {
        return Guard("get_IntAttrByName", [&] {
            Need(value);
            *value = std::get<std::int32_t>(GetAttr(name, AttrType::Integer));
        });
    }
    HResult put_IntAttrByName(const wchar_t* name, std::int32_t value) override {
        return Guard("put_IntAttrByName", [&] { PutAttr(name, AttrType::Integer, value); });
    }
    HResult get_FloatAttrByName(const wchar_t* name, double* value) override {
        return Guard("get_FloatAttrByName", [&] {
            Need(value);
            *value = std::get<double>(GetAttr(name, AttrType::Real));
        });
    }
    HResult put_FloatAttrByName(const wchar_t* name, double value) override {
        return Guard("put_FloatAttrByName", [&] { PutAttr(name, AttrType::Real, value); });
    }
    HResult get_BoolAttrByName(const wchar_t* name, VBool* value) override {
        return Guard("get_BoolAttrByName", [&] {
            Need(value);
            *value = std::get<bool>(GetAttr(name, AttrType::Boolean)) ? zcom::VTrue : zcom::VFalse;
        });
    }
    HResult put_BoolAttrByName(const wchar_t* name, VBool value) override {
        return Guard("put_BoolAttrByName", [&] { PutAttr(name, AttrType::Boolean, value != zcom::VFalse); });
    }
    HResult get_Parts(IZugParts** parts) override;
    // Reports the object this one was derived from directly, not the root of the derivation.
    HResult get_ArcheType(IZugFCO** archetype) override {
        return Guard("get_ArcheType", [&] {
            Need(archetype);
            *archetype = nullptr;
            const Node& n = Fco();
            if (n.derivedFrom) Out(n.derivedFrom, archetype);
        });
    }
    HResult get_DerivedFrom(IZugFCO** base) override {
        return Guard("get_DerivedFrom", [&] {
            Need(base);
            *base = nullptr;
            const Node& n = Fco();
            if (n.derivedFrom) Out(n.derivedFrom, base);
        });
    }
    HResult get_DerivedObjects(IZugFCOs** derived) override {
        return Guard("get_DerivedObjects", [&] {
            Fco();
            // Scans the whole store and finds direct copies only, both primary ones and copies
            // made inside derivations.
            Scan(derived, [&](const Node& x) { return x.derivedFrom == id_; });
        });
    }
    HResult get_IsInstance(VBool* instance) override {
        return Guard("get_IsInstance", [&] {
            Need(instance);
            *instance = Fco().instance ? zcom::VTrue : zcom::VFalse;
        });
    }
    HResult get_IsPrimaryDerived(VBool* primary) override {
        return Guard("get_IsPrimaryDerived", [&] {
            Need(primary);
            *primary = Fco().primary ? zcom::VTrue : zcom::VFalse;
        });
    }
    HResult get_PartOfConns(IZugConnPoints** points) override;
    HResult get_ReferencedBy(IZugFCOs** references) override {
        return Guard("get_ReferencedBy", [&] {
            Fco();
            // A scan of the whole store; references whose target was destroyed were cleared to 0
            // and no longer show.
            Scan(references, [&](const Node& x) { return x.type == OBJTYPE_REFERENCE && x.referred == id_; });
        });
    }
    HResult get_MemberOfSets(IZugFCOs** sets) override {
        return Guard("get_MemberOfSets", [&] {
            Fco();
            Scan(sets, [&](const Node& x) {
                return x.type == OBJTYPE_SET && std::find(x.members.begin(), x.members.end(), id_) != x.members.end();
            });
        });
    }

    // -- IZugModel --
    HResult CreateChildObject(IZugMetaRole* role, IZugFCO** fco) override {
        return Guard("CreateChildObject", [&] {
            Need(fco);
            *fco = nullptr;
            // The instance check comes before the transaction check, so an instance model answers
            // with the derivation rule whether or not a transaction is open.
            d_->TakesChildren(Model());
            d_->Editable();
            int r = MetaIndex(role, OBJTYPE_ROLE);
            int k = d_->para->items[r].kind;
            std::uint32_t made = 0;
            // The child and all its copies in copies of this model are made in one step, so a
            // failure in any copy undoes the new child too.
            d_->Atomically([&] {
                made = d_->NewNode(d_->para->items[k].objType, k, id_, r);
                d_->Propagate(made);
            });
            Out(made, fco);
        });
    }
    HResult DeriveChildObject(IZugFCO* archetype, IZugMetaRole* role, VBool instance, IZugFCO** fco) override {
        return Guard("DeriveChildObject", [&] {
            Need(fco);
            *fco = nullptr;
            d_->TakesChildren(Model());
            d_->Editable();
            int r = MetaIndex(role, OBJTYPE_ROLE);
            std::uint32_t made = 0;
            // Derive's copy goes through NewNode, which checks that the role holds the archetype's
            // kind.
            d_->Atomically([&] { made = d_->Derive(Peer(archetype)->id_, id_, r, instance != zcom::VFalse); });
            Out(made, fco);
        });
    }
    HResult MoveFCOs(IZugFCOs* fcos, IZugMetaRoles* roles, IZugFCOs** moved) override;
    HResult CreateSimpleConn(IZugMetaRole* role, IZugFCO* src, IZugFCO* dst, IZugFCOs* srcRefs, IZugFCOs* dstRefs,
                             IZugFCO** conn) override;

    // -- IZugReference --
    HResult get_Referred(IZugFCO** target) override {
        return Guard("get_Referred", [&] {
            Need(target);
            *target = nullptr;
            // Typed refuses any object that is not a reference with E_NOINTERFACE.
            const Node& n = Typed(OBJTYPE_REFERENCE);
            if (n.referred) Out(n.referred, target);
        });
    }
    HResult put_Referred(IZugFCO* target) override {
        return Guard("put_Referred", [&] {
            const Node& n = Typed(OBJTYPE_REFERENCE);
            d_->Editable();
            d_->OwnLinks(n);
            std::uint32_t to = 0;
            // A null target clears the reference; an empty list of targets in the kind allows any
            // kind.
            if (target) {
                to = Peer(target)->id_;
                const Node& tn = d_->Get(to);
                const auto& legal = d_->Meta(n).targets;
                if (!legal.empty() && std::find(legal.begin(), legal.end(), tn.meta) == legal.end())
                    Fail(E_ZUG_RULE, d_->Meta(n).name + " cannot refer to " + d_->Meta(tn).name);
            }
            d_->Atomically([&] {
                // Copies follow unless they were re-pointed themselves.
                std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> change{{id_, {n.referred, to}}};
                d_->Mut(id_).referred = to;
                // A copy follows only while it still refers to the mapped old target; with R
                // referring to B in archetype A and R' to B' in copy A', pointing R to C in A
                // points R' to C', while a re-pointed R' and its own copies stay.
                d_->ForEachCopy(id_, [&](std::uint32_t copy, std::uint32_t arch, std::uint32_t root, std::uint32_t from) {
                    auto it = change.find(from);
                    if (it == change.end()) return;
                    std::uint32_t was = d_->MapInto(it->second.first, arch, root);
                    std::uint32_t now = d_->MapInto(it->second.second, arch, root);
                    if (d_->Get(copy).referred != was) return;
                    d_->Mut(copy).referred = now;
                    change[copy] = {was, now};
                });
                // A chain of references that a connection runs through must stay whole.
                d_->CheckConnections();
            });
        });
    }

    // -- IZugSet --
    HResult get_Members(IZugFCOs** members) override {
        return Guard("get_Members", [&] {
            const Node& n = Typed(OBJTYPE_SET);
            auto list = ComPtr<FCOList>::Adopt(FCOList::New());
            // Each member gets a new handle whose reference the list takes over.
            for (std::uint32_t m : n.members) list->AddAdopted(NewHandle(d_, m)->AsFCO());
            Give(members, static_cast<IZugFCOs*>(list.get()));
        });
    }
    HResult AddMember(IZugFCO* member) override {
        return Guard("AddMember", [&] {
            const Node& n = Typed(OBJTYPE_SET);
            d_->Editable();
            d_->OwnLinks(n);
            ObjHandle* m = Peer(member);
            const Node& mn = d_->Get(m->id_);
            const auto& legal = d_->Meta(n).targets;
            if (!legal.empty() && std::find(legal.begin(), legal.end(), mn.meta) == legal.end())
                Fail(E_ZUG_RULE, d_->Meta(n).name + " cannot hold " + d_->Meta(mn).name);
            // Adding an object that is already a member changes nothing and raises no error.
            d_->Atomically([&] { ChangeMember(m->id_, true); });
        });
    }
    HResult RemoveMember(IZugFCO* member) override {
        return Guard("RemoveMember", [&] {
            const Node& n = Typed(OBJTYPE_SET);
            d_->Editable();
            d_->OwnLinks(n);
            ObjHandle* m = Peer(member);
            // Only the set's own member list is checked; a copy need not hold the member for the
            // removal to be passed on.
            if (std::find(n.members.begin(), n.members.end(), m->id_) == n.members.end())
                Fail(E_ZUG_NOTFOUND, "the object is not a member of the set");
            d_->Atomically([&] { ChangeMember(m->id_, false); });
        });
    }

    // -- IZugSimpleConnection --
    HResult get_Src(IZugFCO** end) override { return GetEnd("get_Src", &Node::src, end); }
    HResult get_Dst(IZugFCO** end) override { return GetEnd("get_Dst", &Node::dst, end); }
    HResult get_SrcReferences(IZugFCOs** refs) override { return GetRefs("get_SrcReferences", &Node::srcRefs, refs); }
    HResult get_DstReferences(IZugFCOs** refs) override { return GetRefs("get_DstReferences", &Node::dstRefs, refs); }
    HResult SetSrc(IZugFCOs* refs, IZugFCO* end) override { return SetEnd("SetSrc", true, refs, end); }
    HResult SetDst(IZugFCOs* refs, IZugFCO* end) override { return SetEnd("SetDst", false, refs, end); }

    // Resolves an interface pointer of this project's objects.
    template <class I>
    ObjHandle* Peer(I* p) const {
        // The pointer must be a handle of this very project data and its object must still exist,
        // otherwise the call ends.
        Need(p);
        auto* h = dynamic_cast<ObjHandle*>(p);
        if (!h || h->d_ != d_) Fail(zcom::E_INVALIDARG, "the object does not belong to this project");
        d_->Get(h->id_);
        return h;
    }
    std::vector<std::uint32_t> Serials(IZugFCOs* list) const {
        std::vector<std::uint32_t> out;
        // A null collection stands for an empty reference chain.
        if (!list) return out;
        std::int32_t n = 0;
        list->get_Count(&n);
        // Collections are numbered from 1; a failing get_Count leaves n at 0 and yields an empty
        // list.
        for (std::int32_t i = 1; i <= n; ++i) {
            ComPtr<IZugFCO> x;
            if (zcom::Failed(list->Item(i, x.put()))) Fail(zcom::E_INVALIDARG, "unreadable collection");
            out.push_back(Peer(x.get())->id_);
        }
        return out;
    }

private:
    const Node& N() const { return d_->Get(id_); }
    // Requires an open transaction before logging the node for change.
    Node& Edit() {
        d_->Editable();
        return d_->Mut(id_);
    }
    const Node& Folder() const {
        const Node& n = N();
        if (n.type != OBJTYPE_FOLDER) Fail(zcom::E_NOINTERFACE, "not a folder");
        return n;
    }
    const Node& Fco() const {
        const Node& n = N();
        if (n.type == OBJTYPE_FOLDER) Fail(zcom::E_NOINTERFACE, "not an FCO");
        return n;
    }
    const Node& Model() const { return Typed(OBJTYPE_MODEL); }
    const Node& Typed(std::int32_t t) const {
        const Node& n = N();
        if (n.type != t) Fail(zcom::E_NOINTERFACE, "operation not valid on this kind of object");
        return n;
    }
    // Meta index of a meta interface of this project's paradigm, of the given type
    // (-1: any FCO kind).
    template <class I>
    int MetaIndex(I* meta, std::int32_t type) const {
        Need(meta);
        int k = MetaIndexOf(*d_->para, meta);
        if (k < 0) Fail(zcom::E_INVALIDARG, "the meta object does not belong to this project's paradigm");
        std::int32_t t = d_->para->items[k].objType;
        // -1 accepts object types from OBJTYPE_MODEL through OBJTYPE_SET; any other value must
        // match exactly.
        if (type == -1 ? (t < OBJTYPE_MODEL || t > OBJTYPE_SET) : t != type)
            Fail(zcom::E_INVALIDARG, "the meta object " + d_->para->items[k].name + " is of the wrong type");
        return k;
    }
    void MetaOut(int index, const Guid& iid, void** out) const {
        // The paradigm's object at index is queried for the wanted interface.
        if (zcom::Failed(d_->para->Unknown(index)->QueryInterface(iid, out))) Fail(zcom::E_NOINTERFACE, "meta object of another type");
    }
    template <class I>
    void Out(std::uint32_t serial, I** out) const {
        // The caller's reference comes from QueryInterface, and h lets go of the first one; a
        // folder asked for as an FCO ends with E_NOINTERFACE.
        ComPtr<ObjHandle> h = ComPtr<ObjHandle>::Adopt(NewHandle(d_, serial));
        if (zcom::Failed(h->QueryInterface(I::iid, reinterpret_cast<void**>(out))))
            Fail(zcom::E_NOINTERFACE, "object of another type");
    }
    template <class Pred>
    void Scan(IZugFCOs** out, Pred pred) const {
        // A linear scan of every object of the project, in the store's order.
        auto list = ComPtr<FCOList>::Adopt(FCOList::New());
        for (const auto& [id, x] : d_->store.nodes)
            if (pred(x)) list->AddAdopted(NewHandle(d_, id)->AsFCO());
        Give(out, static_cast<IZugFCOs*>(list.get()));
    }
    std::pair<const Node*, AttrType> Decl(const wchar_t* name, AttrType wanted) const {
        Need(name);
        const Node& n = Fco();
        // The attribute must be declared by the object's kind with exactly the wanted type;
        // otherwise E_ZUG_NOTFOUND or E_ZUG_TYPE.
        auto it = d_->Meta(n).attrs.find(U8(name));
        if (it == d_->Meta(n).attrs.end())
            Fail(E_ZUG_NOTFOUND, "kind " + d_->Meta(n).name + " has no attribute '" + U8(name) + "'");
        if (it->second != wanted)
            Fail(E_ZUG_TYPE, "attribute '" + U8(name) + "' of " + d_->Meta(n).name + " is of another type");
        return {&n, it->second};
    }
    AttrValue GetAttr(const wchar_t* name, AttrType t) const {
        auto [n, type] = Decl(name, t);
        if (const AttrValue* v = d_->Inherited(*n, &Node::attrs, U8(name))) return *v;
        // Nothing set along the derivation chain gives the type's default: an empty string, 0, 0.0
        // or false.
        switch (type) {
            case AttrType::String: return std::string();
            case AttrType::Integer: return std::int32_t(0);
            case AttrType::Real: return 0.0;
            default: return false;
        }
    }
    // Adds or removes a member here and in every copy of the set that still mirrors it.
    void ChangeMember(std::uint32_t member, bool add) {
        // Maps each changed set to the member it changed, so each copy can map its base's member
        // into itself.
        std::map<std::uint32_t, std::uint32_t> change{{id_, member}};
        auto apply = [&](std::uint32_t set, std::uint32_t m) {
            auto& ms = d_->Get(set).members;
            bool has = std::find(ms.begin(), ms.end(), m) != ms.end();
            // A member without a counterpart in a copy (0), or a copy already in the wanted state,
            // is left alone and not recorded, so the copies of that copy are not followed either.
            if (!m || has == add) return false;
            Node& w = d_->Mut(set);
            if (add) w.members.push_back(m);
            else w.members.erase(std::find(w.members.begin(), w.members.end(), m));
            return true;
        };
        apply(id_, member);
        d_->ForEachCopy(id_, [&](std::uint32_t copy, std::uint32_t arch, std::uint32_t root, std::uint32_t from) {
            auto it = change.find(from);
            if (it == change.end()) return;
            std::uint32_t m = d_->MapInto(it->second, arch, root);
            if (apply(copy, m)) change[copy] = m;
        });
    }
    void PutAttr(const wchar_t* name, AttrType t, AttrValue v) {
        // Decl comes first, so an undeclared or mistyped attribute fails before the transaction
        // check; a value set on a copy stays its own and is not passed on.
        Decl(name, t);
        Edit().attrs[U8(name)] = std::move(v);
    }
    HResult GetEnd(const char* op, std::uint32_t Node::*field, IZugFCO** end) {
        return Guard(op, [&] {
            Need(end);
            *end = nullptr;
            const Node& n = Typed(OBJTYPE_CONNECTION);
            // A connection made without this end reports a null object.
            if (n.*field) Out(n.*field, end);
        });
    }
    HResult GetRefs(const char* op, std::vector<std::uint32_t> Node::*field, IZugFCOs** refs) {
        return Guard(op, [&] {
            const Node& n = Typed(OBJTYPE_CONNECTION);
            auto list = ComPtr<FCOList>::Adopt(FCOList::New());
            for (std::uint32_t r : n.*field) list->AddAdopted(NewHandle(d_, r)->AsFCO());
            Give(refs, static_cast<IZugFCOs*>(list.get()));
        });
    }
    HResult SetEnd(const char* op, bool source, IZugFCOs* refs, IZugFCO* end) {
        return Guard(op, [&] {
            const Node& c = Typed(OBJTYPE_CONNECTION);
            d_->Editable();
            d_->OwnLinks(c);
            std::uint32_t e = Peer(end)->id_;
            std::vector<std::uint32_t> chain = Serials(refs);
            // The new end is checked against the connection's model with the given chain before
            // anything changes.
            CheckConnectionEnd(*d_->para, d_->store, c.parent, e, chain, source ? "source" : "destination");
            // For a source change the pair checked is (new end, current destination); for a
            // destination change it is (current source, new end).
            CheckJoin(d_->Meta(c), c.meta, source ? e : c.dst, source ? c.src : e);
            std::uint32_t Node::*endField = source ? &Node::src : &Node::dst;
            std::vector<std::uint32_t> Node::*refField = source ? &Node::srcRefs : &Node::dstRefs;
            d_->Atomically([&] {
                using End = std::pair<std::uint32_t, std::vector<std::uint32_t>>;
                // The old end and chain are recorded before Mut, since c refers into the store and
                // would read the new values afterwards.
                std::map<std::uint32_t, std::pair<End, End>> change{{id_, {{c.*endField, c.*refField}, {e, chain}}}};
                Node& w = d_->Mut(id_);
                w.*endField = e;
                w.*refField = chain;
                auto mapEnd = [&](const End& x, std::uint32_t arch, std::uint32_t root) {
                    End out{d_->MapInto(x.first, arch, root), {}};
                    for (auto r : x.second) out.second.push_back(d_->MapInto(r, arch, root));
                    return out;
                };
                d_->ForEachCopy(id_, [&](std::uint32_t copy, std::uint32_t arch, std::uint32_t root, std::uint32_t from) {
                    auto it = change.find(from);
                    if (it == change.end()) return;
                    End was = mapEnd(it->second.first, arch, root), now = mapEnd(it->second.second, arch, root);
                    const Node& cn = d_->Get(copy);
                    // A copy follows only while its end and chain both still equal the mapped old
                    // ones, so a copy re-pointed on its own is left alone, with its copies.
                    if (cn.*endField != was.first || cn.*refField != was.second) return;
                    // Failing here undoes the change of the connection and of every copy already
                    // changed, through Atomically.
                    if (!now.first) Fail(E_ZUG_RULE, "a copy of the connection has no counterpart of the new end");
                    Node& cw = d_->Mut(copy);
                    cw.*endField = now.first;
                    cw.*refField = now.second;
                    // Each changed copy's end is checked again in its own model.
                    CheckConnectionEnd(*d_->para, d_->store, cw.parent, cw.*endField, cw.*refField,
                                       source ? "source" : "destination");
                    change[copy] = {was, now};
                });
            });
        });
    }

public:
    void CheckJoin(const MetaItem& kind, int, std::uint32_t src, std::uint32_t dst) const {
        // A kind with no joins allows any pair, and a missing end skips the check; otherwise the
        // ordered pair of kinds must be listed, so direction matters.
        if (kind.joins.empty() || !src || !dst) return;
        int s = d_->Get(src).meta, t = d_->Get(dst).meta;
        for (auto& [a, b] : kind.joins)
            if (a == s && b == t) return;
        Fail(E_ZUG_RULE, kind.name + " cannot connect " + d_->para->items[s].name + " to " + d_->para->items[t].name);
    }

private:
    // Keeps the project data alive for as long as the handle lives, even after the project is
    // closed.
    std::shared_ptr<ProjectData> d_;
    std::uint32_t id_;
    // Fixed at creation, so QueryInterface and get_ID work after the object is gone.
    std::int32_t type_;
};

static ObjHandle* NewHandle(const std::shared_ptr<ProjectData>& d, std::uint32_t serial) {
    // Refuses a destroyed object with E_ZUG_DELETED; the new handle comes with one reference,
    // which the caller owns.
    const Node& n = d->Get(serial);
    return new ObjHandle(d, serial, n.type);
}

// ---- registry nodes, parts, connection points ----

namespace {

// A registry entry named by path on one object; reads inherit along derivation like attributes,
// and writes go to this object only.
class RegNode final : public Simple<RegNode, IZugRegNode> {
public:
    RegNode(std::shared_ptr<ProjectData> d, std::uint32_t id, std::string path)
        : d_(std::move(d)), id_(id), path_(std::move(path)) {}
    HResult get_Path(BString* path) override {
        return Guard("get_Path", [&] {
            Need(path);
            *path = BString::FromUtf8(path_);
        });
    }
    HResult get_Value(BString* value) override {
        return Guard("get_Value", [&] {
            Need(value);
            // An entry set nowhere along the chain reads as an empty string.
            const std::string* v = d_->Inherited(d_->Get(id_), &Node::registry, path_);
            *value = BString::FromUtf8(v ? *v : std::string());
        });
    }
    HResult put_Value(const wchar_t* value) override {
        return Guard("put_Value", [&] {
            Need(value);
            d_->Editable();
            // Mut refuses a destroyed object; an entry written on a copy hides the archetype's
            // value from then on.
            d_->Mut(id_).registry[path_] = U8(value);
        });
    }

private:
    std::shared_ptr<ProjectData> d_;
    std::uint32_t id_;
    std::string path_;
};

// The position of one object in one aspect, read and written through the node's parts map.
class Part final : public Simple<Part, IZugPart> {
public:
    Part(std::shared_ptr<ProjectData> d, std::uint32_t id, int aspect) : d_(std::move(d)), id_(id), aspect_(aspect) {}
    HResult get_MetaAspect(IZugMetaBase** aspect) override {
        return Guard("get_MetaAspect", [&] {
            Need(aspect);
            *aspect = nullptr;
            d_->para->Unknown(aspect_)->QueryInterface(IZugMetaBase::iid, reinterpret_cast<void**>(aspect));
        });
    }
    HResult get_FCO(IZugFCO** fco) override {
        return Guard("get_FCO", [&] {
            Need(fco);
            *fco = NewHandle(d_, id_)->AsFCO();
        });
    }
    HResult GetQelAttrs(BString* icon, std::int32_t* x, std::int32_t* y) override {
        return Guard("GetQelAttrs", [&] {
            Need(x);
            Need(y);
            auto& xy = Pos();
            // The icon is optional and always comes back empty.
            if (icon) *icon = BString();
            *x = xy.first;
            *y = xy.second;
        });
    }
    HResult SetQelAttrs(const wchar_t*, std::int32_t x, std::int32_t y) override {
        return Guard("SetQelAttrs", [&] {
            d_->Editable();
            // Checked first, so a position the object no longer has in this aspect is not added
            // back.
            Pos();
            d_->Mut(id_).parts[aspect_] = {x, y};
        });
    }

private:
    const std::pair<std::int32_t, std::int32_t>& Pos() {
        // The aspect goes away when the object moves under a parent without it, and the part then
        // answers E_ZUG_DELETED.
        const Node& n = d_->Get(id_);
        auto it = n.parts.find(aspect_);
        if (it == n.parts.end()) Fail(E_ZUG_DELETED, "the object is no longer shown in this aspect");
        return it->second;
    }
    std::shared_ptr<ProjectData> d_;
    std::uint32_t id_;
    int aspect_;
};

// One end of one connection, the source or the destination.
class ConnPoint final : public Simple<ConnPoint, IZugConnPoint> {
public:
    ConnPoint(std::shared_ptr<ProjectData> d, std::uint32_t conn, bool source)
        : d_(std::move(d)), conn_(conn), source_(source) {}
    HResult get_Owner(IZugFCO** connection) override {
        return Guard("get_Owner", [&] {
            Need(connection);
            // Still answered once the connection is gone, so that callers can ask its status.
            d_->Readable();
            *connection = (new ObjHandle(d_, conn_, OBJTYPE_CONNECTION))->AsFCO();
        });
    }
    HResult get_ConnRole(BString* role) override {
        return Guard("get_ConnRole", [&] {
            Need(role);
            // Answers only while the connection exists.
            d_->Get(conn_);
            *role = BString(source_ ? L"src" : L"dst");
        });
    }
    HResult get_Target(IZugFCO** end) override {
        return Guard("get_Target", [&] {
            Need(end);
            // A connection without this end has serial 0 here, which NewHandle refuses with
            // E_ZUG_DELETED.
            const Node& c = d_->Get(conn_);
            *end = NewHandle(d_, source_ ? c.src : c.dst)->AsFCO();
        });
    }
    HResult get_References(IZugFCOs** refs) override {
        return Guard("get_References", [&] {
            const Node& c = d_->Get(conn_);
            auto list = ComPtr<FCOList>::Adopt(FCOList::New());
            for (std::uint32_t r : source_ ? c.srcRefs : c.dstRefs) list->AddAdopted(NewHandle(d_, r)->AsFCO());
            Give(refs, static_cast<IZugFCOs*>(list.get()));
        });
    }

private:
    std::shared_ptr<ProjectData> d_;
    std::uint32_t conn_;
    bool source_;
};

}  // namespace

HResult ObjHandle::get_RegistryNode(const wchar_t* path, IZugRegNode** node) {
    return detail::Guard("get_RegistryNode", [&] {
        Need(path);
        Need(node);
        *node = nullptr;
        N();
        // An empty path is refused; the node is made without looking up the entry, so a path that
        // was never set reads as empty.
        if (!*path) Fail(zcom::E_INVALIDARG, "empty registry path");
        *node = new RegNode(d_, id_, U8(path));
    });
}

HResult ObjHandle::get_Parts(IZugParts** parts) {
    return detail::Guard("get_Parts", [&] {
        const Node& n = Fco();
        auto list = ComPtr<PartList>::Adopt(PartList::New());
        // One part per aspect the object has under its current parent; objects in a folder have
        // none.
        for (auto& [aspect, xy] : n.parts) list->AddAdopted(new Part(d_, id_, aspect));
        Give(parts, static_cast<IZugParts*>(list.get()));
    });
}

HResult ObjHandle::get_PartOfConns(IZugConnPoints** points) {
    return detail::Guard("get_PartOfConns", [&] {
        Fco();
        auto list = ComPtr<PointList>::Adopt(PointList::New());
        for (const auto& [id, x] : d_->store.nodes) {
            if (x.type != OBJTYPE_CONNECTION) continue;
            // Only direct ends count, not references in a chain; a connection from an object to
            // itself gives two points.
            if (x.src == id_) list->AddAdopted(new ConnPoint(d_, id, true));
            if (x.dst == id_) list->AddAdopted(new ConnPoint(d_, id, false));
        }
        Give(points, static_cast<IZugConnPoints*>(list.get()));
    });
}

HResult ObjHandle::MoveFCOs(IZugFCOs* fcos, IZugMetaRoles* roles, IZugFCOs** moved) {
    return detail::Guard("MoveFCOs", [&] {
        Need(fcos);
        Need(roles);
        if (moved) *moved = nullptr;
        Model();
        d_->Editable();
        std::vector<std::uint32_t> objects = Serials(fcos);
        std::int32_t nroles = 0;
        roles->get_Count(&nroles);
        // Roles are paired with objects by position.
        if (nroles != static_cast<std::int32_t>(objects.size()))
            Fail(zcom::E_INVALIDARG, "MoveFCOs needs one role per object");
        std::vector<int> roleIndex;
        for (std::int32_t i = 1; i <= nroles; ++i) {
            ComPtr<IZugMetaRole> r;
            if (zcom::Failed(roles->Item(i, r.put()))) Fail(zcom::E_INVALIDARG, "unreadable role collection");
            roleIndex.push_back(MetaIndex(r.get(), OBJTYPE_ROLE));
        }
        // Check everything before the first move, so a refused call changes nothing.
        d_->TakesChildren(N());
        for (std::size_t i = 0; i < objects.size(); ++i) {
            const Node& o = d_->Get(objects[i]);
            if (o.type == OBJTYPE_FOLDER) Fail(E_ZUG_RULE, "folders cannot be moved into models");
            // The target model must not lie inside the object being moved.
            if (d_->InSubtree(id_, objects[i])) Fail(E_ZUG_RULE, "an object cannot be moved into its own subtree");
            d_->OwnStructure(o);
            CheckChildPlacement(*d_->para, d_->store, id_, o.meta, roleIndex[i]);
            d_->CheckNotInsideOwnDerivation(objects[i], id_);
        }
        auto list = ComPtr<FCOList>::Adopt(FCOList::New());
        d_->Atomically([&] {
            for (std::size_t i = 0; i < objects.size(); ++i) {
                // Each move brings its copies along, and the list takes a handle of each moved
                // object.
                d_->Move(objects[i], id_, roleIndex[i]);
                list->AddAdopted(NewHandle(d_, objects[i])->AsFCO());
            }
            // A connection ends where its ends are: a move that would strand one is refused.
            d_->CheckConnections();
        });
        // The moved list is optional; without it the handles are simply released.
        if (moved) Give(moved, static_cast<IZugFCOs*>(list.get()));
    });
}

HResult ObjHandle::CreateSimpleConn(IZugMetaRole* role, IZugFCO* src, IZugFCO* dst, IZugFCOs* srcRefs,
                                    IZugFCOs* dstRefs, IZugFCO** conn) {
    return detail::Guard("CreateSimpleConn", [&] {
        Need(conn);
        *conn = nullptr;
        d_->TakesChildren(Model());
        d_->Editable();
        int r = MetaIndex(role, OBJTYPE_ROLE);
        const MetaItem& kind = d_->para->items[d_->para->items[r].kind];
        // The role must hold a connection kind, since NewNode's placement check only matches the
        // role against its own kind.
        if (kind.objType != OBJTYPE_CONNECTION) Fail(E_ZUG_RULE, "role " + d_->para->items[r].name + " holds no connections");
        std::uint32_t s = Peer(src)->id_, t = Peer(dst)->id_;
        std::vector<std::uint32_t> sr = Serials(srcRefs), tr = Serials(dstRefs);
        // Ends and chains are checked against this model before anything is made.
        CheckConnectionEnd(*d_->para, d_->store, id_, s, sr, "source");
        CheckConnectionEnd(*d_->para, d_->store, id_, t, tr, "destination");
        CheckJoin(kind, 0, s, t);
        std::uint32_t c = 0;
        d_->Atomically([&] {
            c = d_->NewNode(OBJTYPE_CONNECTION, d_->para->items[r].kind, id_, r);
            // The connection was inserted in this same operation, so Mut logs no image for it; the
            // new node is undone by erasing it.
            Node& n = d_->Mut(c);
            n.src = s;
            n.dst = t;
            n.srcRefs = sr;
            n.dstRefs = tr;
            // CopyTree maps the ends into each copy of the model and refuses a copy that has lost
            // an end.
            d_->Propagate(c);
        });
        Out(c, conn);
    });
}

// ---- territories and projects ----

namespace {

class Territory final : public Simple<Territory, IZugTerritory> {
public:
    explicit Territory(std::shared_ptr<ProjectData> d) : d_(std::move(d)) {}
    HResult Destroy() override {
        return Guard("Destroy", [&] {
            if (destroyed_) Fail(E_ZUG_STATE, "the territory is already destroyed");
            // A territory cannot go while it holds the open transaction, and a destroyed territory
            // cannot open a new one.
            if (d_->txTerritory == this) Fail(E_ZUG_TRANSACTION, "the territory still has an open transaction");
            destroyed_ = true;
        });
    }
    std::shared_ptr<ProjectData> d_;
    bool destroyed_ = false;
};

std::string PathOf(const wchar_t* connection) {
    std::string c = U8(connection);
    // Only ZUG= or zug= followed by at least one character is accepted; ZUG=plant.zug gives
    // plant.zug, and other mixes of case are refused.
    if (c.size() < 5 || (c.compare(0, 4, "ZUG=") != 0 && c.compare(0, 4, "zug=") != 0))
        Fail(zcom::E_INVALIDARG, "unsupported connection string '" + c + "' (expected ZUG=<file>)");
    return c.substr(4);
}

// d_ is null until Open or Create succeeds and again after Close; every call but the preferences
// and the version needs it set.
class Project final : public Simple<Project, IZugProject, IZugVersionInfo> {
public:
    HResult Open(const wchar_t* connection, VBool* readOnly) override {
        return Guard("Open", [&] {
            NotOpen();
            std::string path = PathOf(connection);
            auto d = std::make_shared<ProjectData>();
            // d_ is set only once the file has been read, so a failed Open leaves the object
            // without a project; readOnly is always reported false.
            d->store = ReadProject(path, &d->para);
            d->file = path;
            d_ = d;
            if (readOnly) *readOnly = zcom::VFalse;
        });
    }
    HResult Create(const wchar_t* connection, const wchar_t* paradigm) override {
        return Guard("Create", [&] {
            Need(paradigm);
            NotOpen();
            std::string path = PathOf(connection);
            auto d = std::make_shared<ProjectData>();
            d->para = FindParadigm(U8(paradigm));
            // A new project holds only the root folder, serial 1, named after the paradigm;
            // nothing is written until Save or Close.
            Node root;
            root.serial = 1;
            root.type = OBJTYPE_FOLDER;
            root.meta = d->para->rootFolder;
            root.name = d->para->name;
            d->store.nodes.emplace(1, std::move(root));
            d->store.root = 1;
            d->store.next = 2;
            d->file = path;
            d_ = d;
        });
    }
    HResult Save(const wchar_t* connection, VBool keepOldName) override {
        return Guard("Save", [&] {
            Opened();
            if (d_->txTerritory) Fail(E_ZUG_TRANSACTION, "a project cannot be saved while a transaction is open");
            // A null or empty connection string saves to the current file.
            std::string path = connection && *connection ? PathOf(connection) : d_->file;
            WriteProject(path, *d_->para, d_->store);
            // Unless told to keep the old name, later Close and Save calls write to the new path.
            if (keepOldName == zcom::VFalse) d_->file = path;
        });
    }
    HResult Close(VBool abort) override {
        return Guard("Close", [&] {
            Opened();
            if (d_->txTerritory) Fail(E_ZUG_TRANSACTION, "a project cannot be closed while a transaction is open");
            // Closing without abort writes the project first; a failed write leaves it open.
            if (abort == zcom::VFalse) WriteProject(d_->file, *d_->para, d_->store);
            // Every handle and territory still sharing the data now fails its calls, as d_.reset
            // only drops this object's share.
            d_->open = false;
            d_.reset();
        });
    }
    HResult CreateTerritory(IZugTerritory** territory) override {
        return Guard("CreateTerritory", [&] {
            Need(territory);
            *territory = nullptr;
            Opened();
            *territory = new Territory(d_);
        });
    }
    HResult BeginTransaction(IZugTerritory* territory, std::int32_t mode) override {
        return Guard("BeginTransaction", [&] {
            Opened();
            auto* t = dynamic_cast<Territory*>(territory);
            if (!t || t->d_ != d_) Fail(zcom::E_INVALIDARG, "the territory does not belong to this project");
            if (t->destroyed_) Fail(E_ZUG_STATE, "the territory has been destroyed");
            if (mode != TRANSACTION_GENERAL) Fail(zcom::E_INVALIDARG, "unknown transaction mode");
            if (d_->txTerritory) Fail(E_ZUG_TRANSACTION, "a transaction is already open");
            // Starts from an empty log, so an abort undoes only this transaction's changes.
            d_->Commit();
            d_->txTerritory = t;
        });
    }
    HResult CommitTransaction() override {
        return Guard("CommitTransaction", [&] {
            Opened();
            if (!d_->txTerritory) Fail(E_ZUG_TRANSACTION, "no transaction is open");
            d_->Commit();
            d_->txTerritory = nullptr;
        });
    }
    HResult AbortTransaction() override {
        return Guard("AbortTransaction", [&] {
            Opened();
            if (!d_->txTerritory) Fail(E_ZUG_TRANSACTION, "no transaction is open");
            // Undoes every logged change since BeginTransaction, newest first, then clears the
            // log.
            d_->RollBack(0);
            d_->Commit();
            d_->txTerritory = nullptr;
        });
    }
    HResult get_Preferences(std::int32_t* options) override {
        return Guard("get_Preferences", [&] {
            Need(options);
            *options = options_;
        });
    }
    HResult put_Preferences(std::int32_t options) override {
        // The preferences are kept as given and read back unchanged.
        return Guard("put_Preferences", [&] { options_ = options; });
    }
    HResult get_RootFolder(IZugFolder** folder) override {
        return Guard("get_RootFolder", [&] {
            Need(folder);
            Opened();
            *folder = NewHandle(d_, d_->store.root)->AsFolder();
        });
    }
    HResult get_RootMeta(IZugMetaProject** meta) override {
        return Guard("get_RootMeta", [&] {
            Need(meta);
            *meta = nullptr;
            Opened();
            // Unknown(-1) is asked for the project-level meta object.
            d_->para->Unknown(-1)->QueryInterface(IZugMetaProject::iid, reinterpret_cast<void**>(meta));
        });
    }
    HResult GetObjectByID(const wchar_t* id, IZugObject** object) override {
        return Guard("GetObjectByID", [&] {
            Need(id);
            Need(object);
            *object = nullptr;
            Opened();
            std::int32_t type;
            std::uint32_t serial;
            // Malformed text is reported as not found rather than as an invalid argument.
            if (!ParseIdText(U8(id), &type, &serial)) Fail(E_ZUG_NOTFOUND, "malformed object id '" + U8(id) + "'");
            auto it = d_->store.nodes.find(serial);
            // The type in the id must match the object's type too, so an id with the right serial
            // but another type is refused.
            if (it == d_->store.nodes.end() || it->second.type != type)
                Fail(E_ZUG_NOTFOUND, "no object with the id " + U8(id));
            *object = NewHandle(d_, serial)->AsObject();
        });
    }
    HResult get_Version(std::int32_t* version) override {
        return Guard("get_Version", [&] {
            Need(version);
            *version = ZUG_VERSION;
        });
    }
    ~Project() override {
        // Destroying the project object closes the data, so outstanding handles fail instead of
        // changing a project no one owns.
        if (d_) d_->open = false;
    }

private:
    void Opened() const {
        if (!d_) Fail(E_ZUG_STATE, "no project is open");
    }
    void NotOpen() const {
        if (d_) Fail(E_ZUG_STATE, "a project is already open in this object");
    }
    std::shared_ptr<ProjectData> d_;
    std::int32_t options_ = 0;
};

template <class Impl, class Iface>
HResult MakeInstance(const Guid& iid, void** out) {
    // The reference the new object is made with is dropped after QueryInterface, so a failed query
    // frees it and a successful one leaves the caller's reference only.
    Impl* p = nullptr;
    try {
        p = new Impl;
    } catch (const std::bad_alloc&) {
        return zcom::E_OUTOFMEMORY;
    }
    HResult hr = static_cast<Iface*>(p)->QueryInterface(iid, out);
    static_cast<Iface*>(p)->Release();
    return hr;
}
HResult NewProject(const Guid& iid, void** out) { return MakeInstance<Project, IZugProject>(iid, out); }
// The same pattern as MakeInstance: the list's first reference is dropped once the caller has one,
// so a failed query frees the list.
HResult NewFCOs(const Guid& iid, void** out) {
    FCOList* p = FCOList::New();
    HResult hr = p->QueryInterface(iid, out);
    p->Release();
    return hr;
}
HResult NewMetaRoles(const Guid& iid, void** out) {
    RoleList* p = RoleList::New();
    HResult hr = p->QueryInterface(iid, out);
    p->Release();
    return hr;
}

// Runs during static initialization of this file and registers the three program ids, each with
// its class id and factory.
const bool registered = [] {
    zcom::RegisterClass(L"Zug.ZugProject", ZugGuid(0x200), &NewProject);
    zcom::RegisterClass(L"Zug.ZugFCOs", ZugGuid(0x201), &NewFCOs);
    zcom::RegisterClass(L"Zug.ZugMetaRoles", ZugGuid(0x202), &NewMetaRoles);
    return true;
}();

}  // namespace

}  // namespace zug::detail

namespace zug {

// Queues one failure code for the named operation; calls queue in order, and each queued code is
// taken once by TakeInjected.
void FailNextCall(const std::string& operation, HResult code) { detail::Injected()[operation].push_back(code); }
// Drops every queued failure code of every operation.
void ClearInjectedFailures() { detail::Injected().clear(); }

}  // namespace zug

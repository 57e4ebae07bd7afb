// The project file: one record a line, tab-separated fields with "\" escapes, objects in
// tree order before the records that refer to them, and an end record so that a cut-off
// file is told from a whole one. Written through the shared file replacement; every kind,
// role, aspect and id of a file read back is checked before the project is used.
#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/posix/file_replacement.h"
#include "platform/zugtool/zug_internal.h"

namespace zug::detail {

namespace {

// The header's first field; readHeader refuses any file whose first line does not start with it.
constexpr const char* MAGIC = "ZUGPROJECT";
// Compared as text with the header's second field, so a file in any other format is refused rather
// than guessed at.
constexpr const char* FORMAT = "1";

// Escapes the four characters that would break the line and tab framing; Reader::Fields undoes it.
// A name holding a tab is written with a backslash and 't' instead, so the record keeps its field
// count.
std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

// Seventeen significant digits are enough for any double to read back through strtod to the same
// value.
std::string Real(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Serial 0 means no object and is written as "-", which IdOf accepts back only where allowNone is
// given.
std::string Id(const Store& s, std::uint32_t serial) {
    if (!serial) return "-";
    return IdText(s.nodes.at(serial).type, serial);
}

// A reference chain: ids separated by single spaces, or "-" when empty, as the reader's list
// lambda expects.
std::string Ids(const Store& s, const std::vector<std::uint32_t>& list) {
    if (list.empty()) return "-";
    std::string out;
    for (auto r : list) out += (out.empty() ? "" : " ") + Id(s, r);
    return out;
}

}  // namespace

// The whole text is built in memory before FileReplacement is constructed, so an exception while
// formatting is thrown before the file is touched. Failures to open, write or commit become
// E_ZUG_FILE with the system's error text.
void WriteProject(const std::string& path, const Paradigm& p, const Store& s) {
    std::ostringstream out;
    out << MAGIC << '\t' << FORMAT << '\t' << Escape(p.name) << '\n';
    // Parents before children, children in their order.
    std::vector<std::uint32_t> order, stack{s.root};
    // Depth-first with an explicit stack; pushing children reversed pops the first child first.
    // With root R holding a and b, and a holding c, the order is R, a, c, b, so every parent comes
    // before its children, as placeUnderParent requires.
    while (!stack.empty()) {
        std::uint32_t x = stack.back();
        stack.pop_back();
        order.push_back(x);
        const auto& c = s.nodes.at(x).children;
        stack.insert(stack.end(), c.rbegin(), c.rend());
    }
    for (std::uint32_t x : order) {
        const Node& n = s.nodes.at(x);
        // Eight fields: id, kind, parent ("-" for the root), role ("-" outside a model), name,
        // derived-from, and flags that are "i", "p", "ip", or "-" when neither is set.
        out << "O\t" << Id(s, x) << '\t' << Escape(p.items[n.meta].name) << '\t' << Id(s, n.parent) << '\t'
            << (n.role >= 0 ? Escape(p.items[n.role].name) : "-") << '\t' << Escape(n.name) << '\t'
            << Id(s, n.derivedFrom) << '\t' << (n.instance ? "i" : "") << (n.primary ? "p" : "")
            << (!n.instance && !n.primary ? "-" : "") << '\n';
    }
    // Every record that names other objects follows all object records, so the reader can resolve
    // any id once its first pass ends.
    for (std::uint32_t x : order) {
        const Node& n = s.nodes.at(x);
        std::string id = Id(s, x);
        for (const auto& [name, v] : n.attrs) {
            out << "A\t" << id << '\t' << Escape(name) << '\t';
            // The variant's alternative picks the text; booleans become "1" or "0", the only forms
            // readAttribute accepts.
            if (auto* str = std::get_if<std::string>(&v)) out << Escape(*str);
            else if (auto* i = std::get_if<std::int32_t>(&v)) out << *i;
            else if (auto* d = std::get_if<double>(&v)) out << Real(*d);
            else out << (std::get<bool>(v) ? "1" : "0");
            out << '\n';
        }
        for (const auto& [key, v] : n.registry) out << "G\t" << id << '\t' << Escape(key) << '\t' << Escape(v) << '\n';
        for (const auto& [aspect, xy] : n.parts)
            out << "P\t" << id << '\t' << Escape(p.items[aspect].name) << '\t' << xy.first << '\t' << xy.second << '\n';
        // A reference without a target gets no F record and reads back with referred left at 0.
        if (n.type == OBJTYPE_REFERENCE && n.referred) out << "F\t" << id << '\t' << Id(s, n.referred) << '\n';
        for (auto m : n.members) out << "M\t" << id << '\t' << Id(s, m) << '\n';
        // Every connection gets a C record, even with both ends unset, because readConnections
        // refuses a connection that has none.
        if (n.type == OBJTYPE_CONNECTION)
            out << "C\t" << id << '\t' << Id(s, n.src) << '\t' << Id(s, n.dst) << '\t' << Ids(s, n.srcRefs) << '\t'
                << Ids(s, n.dstRefs) << '\n';
    }
    // Written last, so a file cut off while being written lacks it and is refused on reading.
    out << "END\n";
    const std::string text = out.str();
    posix_platform::FileReplacement file(path);
    if (!file.ok()) Fail(E_ZUG_FILE, "cannot write " + path + ": " + std::strerror(file.error()));
    if (!file.Write(text.data(), text.size()) || !file.Commit())
        Fail(E_ZUG_FILE, "cannot write " + path + ": " + std::strerror(file.error()));
}

namespace {

// Line-level parsing shared by both reading passes; line is the 1-based number of the record being
// handled, and Bad puts it into the E_ZUG_FILE message and never returns.
struct Reader {
    std::string path;
    int line = 0;

    [[noreturn]] void Bad(const std::string& why) const {
        Fail(E_ZUG_FILE, "project file " + path + " line " + std::to_string(line) + ": " + why);
    }
    static constexpr std::size_t kMaxFields = 8;
    std::vector<std::string> Fields(const std::string& raw) const {
        // Starts with one empty field, so even an empty line yields one field and f[0] can always
        // be read.
        std::vector<std::string> f(1);
        for (std::size_t i = 0; i < raw.size(); ++i) {
            char c = raw[i];
            if (c == '\t') {
                // No record has more fields: a line of tabs must not become millions of them.
                if (f.size() == kMaxFields) Bad("a record has more than 8 fields");
                f.emplace_back();
            } else if (c == '\\') {
                // A backslash must be followed by one of the four letters Escape produces; a
                // trailing backslash or any other letter is refused.
                if (++i >= raw.size()) Bad("bad escape");
                switch (raw[i]) {
                    case '\\': f.back() += '\\'; break;
                    case 't': f.back() += '\t'; break;
                    case 'n': f.back() += '\n'; break;
                    case 'r': f.back() += '\r'; break;
                    default: Bad("bad escape");
                }
            } else {
                f.back() += c;
            }
        }
        return f;
    }
    // Returns only the serial; the type part is checked by ProjectReader::node, which rebuilds the
    // text from the stored type.
    std::uint32_t IdOf(const std::string& text, bool allowNone = false) const {
        if (allowNone && text == "-") return 0;
        std::int32_t type;
        std::uint32_t serial;
        if (!ParseIdText(text, &type, &serial)) Bad("malformed object id '" + text + "'");
        return serial;
    }
    // Parsed as 64-bit so values just past the 32-bit range are caught: 2147483648 parses but
    // exceeds INT32_MAX and is refused, as are empty text, trailing characters and overflow
    // reported through errno.
    std::int32_t Int(const std::string& text) const {
        errno = 0;
        char* end = nullptr;
        std::int64_t v = std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || *end || errno || v < INT32_MIN || v > INT32_MAX) Bad("bad number '" + text + "'");
        return static_cast<std::int32_t>(v);
    }
};

// The field counts of the records kept for the second pass, with its messages.
void CheckShape(const Reader& r, const std::vector<std::string>& f) {
    // Any kind other than the six listed is refused here, so later_ never holds an unknown record;
    // the second-pass readers repeat the same counts.
    const std::string& k = f[0];
    if (k == "A") {
        if (f.size() != 4) r.Bad("an attribute record has 4 fields");
    } else if (k == "G") {
        if (f.size() != 4 || f[2].empty()) r.Bad("a registry record has 4 fields and a path");
    } else if (k == "P") {
        if (f.size() != 5) r.Bad("a part record has 5 fields");
    } else if (k == "F") {
        if (f.size() != 3) r.Bad("a reference record has 3 fields");
    } else if (k == "M") {
        if (f.size() != 3) r.Bad("a member record has 3 fields");
    } else if (k == "C") {
        if (f.size() != 6) r.Bad("a connection record has 6 fields");
    } else {
        r.Bad("unknown record " + k);
    }
}

}  // namespace

namespace {

// Reads a project file in two passes: the header and the objects, in tree order, with every
// other record kept aside; then the derivations, then the records that refer to objects, and
// last the connections, whose reference chains need the references.
class ProjectReader {
public:
    explicit ProjectReader(const std::string& path) : in_(path, std::ios::binary), r_{path} {
        // An unreadable file fails here, before any line is parsed.
        if (!in_) Fail(E_ZUG_FILE, "cannot open project file " + path);
    }

    // The order matters: later records need every object, derivation checks need every object
    // placed, and connection ends are checked only after references have their targets. The
    // paradigm is handed out only when every pass succeeds.
    Store Read(ParaPtr* paradigm) {
        readHeader();
        readObjects();
        checkDerivations();
        readLaterRecords();
        readConnections();
        *paradigm = para_;
        return std::move(s_);
    }

private:
    // A record kept for the second pass together with its line, so errors found then still name
    // the line it came from.
    struct Pending {
        int line;
        std::vector<std::string> f;
    };

    bool next() {
        if (!std::getline(in_, raw_)) return false;
        // Lines are counted from 1, the number Bad reports.
        ++r_.line;
        return true;
    }

    [[noreturn]] void failFile(const std::string& why) const {
        Fail(E_ZUG_FILE, "project file " + r_.path + ": " + why);
    }

    // The first line: the magic, the format and the paradigm, which must be registered.
    void readHeader() {
        if (!next()) r_.Bad("empty file");
        auto head = r_.Fields(raw_);
        // The header needs exactly three fields; p_ below points into para_, which this reader
        // keeps alive.
        if (head.size() != 3 || head[0] != MAGIC) r_.Bad("not a project file");
        if (head[1] != FORMAT) r_.Bad("unknown format version " + head[1]);
        para_ = FindParadigm(head[2]);
        p_ = &*para_;
    }

    // Every line up to the end record: objects are made now, the rest kept for later.
    void readObjects() {
        bool ended = false;
        while (next()) {
            // Once END has been seen any further line, even an empty one, is refused; a final
            // newline after END yields no extra line.
            if (ended) r_.Bad("text after the end record");
            if (raw_ == "END") {
                ended = true;
                continue;
            }
            auto f = r_.Fields(raw_);
            if (f[0] != "O") {
                // Kept for the second pass only when it can be a record: what cannot is refused
                // now, before a file of short bad lines is held in memory many times over.
                CheckShape(r_, f);
                later_.push_back({r_.line, std::move(f)});
                continue;
            }
            addObject(f);
        }
        // A file without END is taken as cut off, whatever else it holds.
        if (!ended) Fail(E_ZUG_FILE, "project file " + r_.path + " is cut off (no end record)");
        if (!s_.root) Fail(E_ZUG_FILE, "project file " + r_.path + " has no root folder");
    }

    // An object record: its id fits its kind, and it goes where its parent lets it.
    void addObject(const std::vector<std::string>& f) {
        const Paradigm& p = *p_;
        if (f.size() != 8) r_.Bad("an object record has 8 fields");
        std::int32_t type;
        std::uint32_t serial;
        // The object type encoded in the id must match the object type of the kind named in the
        // third field.
        if (!ParseIdText(f[1], &type, &serial)) r_.Bad("malformed object id '" + f[1] + "'");
        int meta = p.Kind(f[2]);
        if (meta < 0) r_.Bad("unknown kind " + f[2]);
        if (p.items[meta].objType != type) r_.Bad("the id " + f[1] + " does not fit the kind " + f[2]);
        Node n;
        n.serial = serial;
        n.type = type;
        n.meta = meta;
        n.name = f[5];
        n.parent = r_.IdOf(f[3], true);
        // A parent of "-" marks the root; only one may appear, and it must be of the paradigm's
        // root folder kind.
        if (!n.parent) {
            if (s_.root) r_.Bad("a second root folder");
            if (meta != p.rootFolder) r_.Bad("the root folder is not of the paradigm's root folder kind");
            s_.root = serial;
        } else {
            placeUnderParent(n, f);
        }
        // Derivations are only recorded here; checkDerivations tests them once every object
        // exists, since a base may come later in the file.
        n.derivedFrom = r_.IdOf(f[6], true);
        // Only these four flag texts are accepted, the ones WriteProject produces.
        if (f[7] != "-" && f[7] != "i" && f[7] != "p" && f[7] != "ip") r_.Bad("bad flags " + f[7]);
        n.instance = f[7].find('i') != std::string::npos;
        n.primary = f[7].find('p') != std::string::npos;
        // On a duplicate id the whole read fails, so the child already added to the parent is
        // discarded with the store.
        if (!s_.nodes.emplace(serial, std::move(n)).second) r_.Bad("the id " + f[1] + " is used twice");
        // Keeps next above every serial read, so objects created later get serials not used in the
        // file.
        s_.next = std::max(s_.next, serial + 1);
    }

    void placeUnderParent(Node& n, const std::vector<std::string>& f) {
        const Paradigm& p = *p_;
        auto parent = s_.nodes.find(n.parent);
        // Objects come in tree order, so a parent that is not known yet is an error;
        // this also rules out cycles of containment.
        if (parent == s_.nodes.end()) r_.Bad("the parent " + f[3] + " comes later or does not exist");
        // A role is only allowed under a model and is looked up among that parent model's roles.
        if (f[4] != "-") {
            if (parent->second.type != OBJTYPE_MODEL) r_.Bad("a role outside a model");
            n.role = p.Role(parent->second.meta, f[4]);
            if (n.role < 0) r_.Bad("unknown role " + f[4]);
        }
        // Placement rule failures are rethrown as file errors that carry the current line.
        try {
            CheckChildPlacement(p, s_, n.parent, n.meta, n.role);
        } catch (const Failure& e) {
            r_.Bad(e.text);
        }
        parent->second.children.push_back(n.serial);
        // FillParts gives the node its parts from its parent; P records may later only update
        // those parts, never add one.
        FillParts(p, n, parent->second);
    }

    // Derivation chains must be acyclic and join objects of one kind, and a primary
    // derivation lies outside what it derives from.
    void checkDerivations() {
        for (auto& [id, n] : s_.nodes) {
            if (!n.derivedFrom) continue;
            auto base = s_.nodes.find(n.derivedFrom);
            // A folder cannot be derived, and a base must exist and be of exactly the same kind.
            if (base == s_.nodes.end() || base->second.meta != n.meta || n.type == OBJTYPE_FOLDER)
                failFile(IdText(n.type, id) + " is derived from a missing object or one of another kind");
            s_.derived[n.derivedFrom].insert(id);
            const Node* cur = &n;
            // A walk up the chain longer than the number of objects must revisit one: with a
            // derived from b and b from a, the walk never reaches 0 and fails after nodes.size() +
            // 1 steps.
            for (std::size_t steps = 0; cur->derivedFrom; ++steps) {
                if (steps > s_.nodes.size()) failFile("a cycle of derivation");
                cur = &s_.nodes.at(cur->derivedFrom);
            }
        }
        // A separate loop, so every chain is already known to end before DerivesFromAny walks
        // them.
        for (auto& [id, n] : s_.nodes) {
            if (n.derivedFrom && n.primary && DerivesFromAny(s_, id, PlaceAndAbove(s_, n.parent)))
                failFile(IdText(n.type, id) + " holds a derivation of the model it lies in, or of one around it");
        }
    }

    // The object an id names, of the type the id tells.
    Node& node(const std::string& text, const char* what) {
        std::uint32_t serial = r_.IdOf(text);
        auto it = s_.nodes.find(serial);
        if (it == s_.nodes.end()) r_.Bad(std::string("the ") + what + " " + text + " does not exist");
        // IdOf gives only the serial; rebuilding the text from the stored type and comparing
        // catches an id whose serial exists under another type.
        if (IdText(it->second.type, serial) != text)
            r_.Bad(std::string("the ") + what + " " + text + " has another type");
        return it->second;
    }
    Node& fco(const std::string& text, const char* what) {
        Node& n = node(text, what);
        if (n.type == OBJTYPE_FOLDER) r_.Bad(std::string("the ") + what + " " + text + " is a folder");
        return n;
    }

    // The records kept aside, in the order of the file; connections wait for the rest.
    void readLaterRecords() {
        // Records are applied in file order, so a later A or G record for the same name replaces
        // an earlier one, and a later F record replaces the target.
        for (auto& [line, f] : later_) {
            r_.line = line;
            const std::string& k = f[0];
            if (k == "A") {
                readAttribute(f);
            } else if (k == "G") {
                if (f.size() != 4 || f[2].empty()) r_.Bad("a registry record has 4 fields and a path");
                node(f[1], "object").registry[f[2]] = f[3];
            } else if (k == "P") {
                readPart(f);
            } else if (k == "F") {
                readReference(f);
            } else if (k == "M") {
                readMember(f);
            } else if (k == "C") {
                // Held back because CheckConnectionEnd follows reference chains, whose targets
                // come from F records anywhere in the file.
                conns_.emplace_back(line, f);  // after the references, which the chains use
            } else {
                r_.Bad("unknown record " + k);
            }
        }
    }

    void readAttribute(const std::vector<std::string>& f) {
        const Paradigm& p = *p_;
        if (f.size() != 4) r_.Bad("an attribute record has 4 fields");
        Node& n = fco(f[1], "object");
        // The attribute must be declared for the object's kind, and its text is parsed by the
        // declared type, not by how it looks.
        auto decl = p.items[n.meta].attrs.find(f[2]);
        if (decl == p.items[n.meta].attrs.end()) r_.Bad("kind " + p.items[n.meta].name + " has no attribute " + f[2]);
        AttrValue v;
        switch (decl->second) {
            case AttrType::String: v = f[3]; break;
            case AttrType::Integer: v = r_.Int(f[3]); break;
            case AttrType::Real: {
                char* end = nullptr;
                // The whole field must be consumed: "1.5" is accepted, while "1.5x" and an empty
                // field are refused.
                double d = std::strtod(f[3].c_str(), &end);
                if (f[3].empty() || *end) r_.Bad("bad real '" + f[3] + "'");
                v = d;
                break;
            }
            case AttrType::Boolean:
                if (f[3] != "0" && f[3] != "1") r_.Bad("bad boolean '" + f[3] + "'");
                v = f[3] == "1";
                break;
        }
        n.attrs[f[2]] = std::move(v);
    }

    void readPart(const std::vector<std::string>& f) {
        if (f.size() != 5) r_.Bad("a part record has 5 fields");
        Node& n = fco(f[1], "object");
        int aspect = -1;
        // Aspects are found by name among the parts FillParts made; there is no break, so if two
        // share a name the last one is updated.
        for (auto& [a, xy] : n.parts)
            if (p_->items[a].name == f[2]) aspect = a;
        if (aspect < 0) r_.Bad("the object is not shown in an aspect " + f[2]);
        n.parts[aspect] = {r_.Int(f[3]), r_.Int(f[4])};
    }

    void readReference(const std::vector<std::string>& f) {
        const Paradigm& p = *p_;
        if (f.size() != 3) r_.Bad("a reference record has 3 fields");
        Node& n = fco(f[1], "reference");
        if (n.type != OBJTYPE_REFERENCE) r_.Bad(f[1] + " is not a reference");
        Node& t = fco(f[2], "referred object");
        // An empty target list lets the reference kind refer to any kind.
        const auto& legal = p.items[n.meta].targets;
        if (!legal.empty() && std::find(legal.begin(), legal.end(), t.meta) == legal.end())
            r_.Bad(p.items[n.meta].name + " cannot refer to " + p.items[t.meta].name);
        n.referred = t.serial;
    }

    void readMember(const std::vector<std::string>& f) {
        const Paradigm& p = *p_;
        if (f.size() != 3) r_.Bad("a member record has 3 fields");
        Node& n = fco(f[1], "set");
        if (n.type != OBJTYPE_SET) r_.Bad(f[1] + " is not a set");
        Node& m = fco(f[2], "member");
        // As with references, an empty list allows any kind; an object may appear only once among
        // a set's members.
        const auto& legal = p.items[n.meta].targets;
        if (!legal.empty() && std::find(legal.begin(), legal.end(), m.meta) == legal.end())
            r_.Bad(p.items[n.meta].name + " cannot hold " + p.items[m.meta].name);
        if (std::find(n.members.begin(), n.members.end(), m.serial) != n.members.end()) r_.Bad("a member twice");
        n.members.push_back(m.serial);
    }

    // Each connection once, with ends the paradigm allows; every connection has its record.
    void readConnections() {
        std::set<std::uint32_t> connected;
        for (auto& [line, f] : conns_) {
            r_.line = line;
            readConnection(f, connected);
        }
        // A connection object with no C record at all is refused once every record has been read.
        for (auto& [id, n] : s_.nodes)
            if (n.type == OBJTYPE_CONNECTION && !connected.count(id))
                failFile("connection " + IdText(n.type, id) + " has no ends");
    }

    void readConnection(const std::vector<std::string>& f, std::set<std::uint32_t>& connected) {
        if (f.size() != 6) r_.Bad("a connection record has 6 fields");
        Node& c = fco(f[1], "connection");
        if (c.type != OBJTYPE_CONNECTION) r_.Bad(f[1] + " is not a connection");
        // A second C record for the same connection is refused rather than overwriting the first.
        if (!connected.insert(c.serial).second) r_.Bad("a connection twice");
        // Whitespace-separated ids, each naming an FCO; "-" gives an empty chain.
        auto list = [&](const std::string& text) {
            std::vector<std::uint32_t> out;
            if (text == "-") return out;
            std::istringstream words(text);
            for (std::string w; words >> w;) out.push_back(fco(w, "reference").serial);
            return out;
        };
        // "-": a connection made without that end (the tool creates connections bare).
        c.src = f[2] == "-" ? 0 : fco(f[2], "source").serial;
        c.dst = f[3] == "-" ? 0 : fco(f[3], "destination").serial;
        c.srcRefs = list(f[4]);
        c.dstRefs = list(f[5]);
        // A chain can only lead to an end, so a chain whose end is "-" is refused.
        if ((!c.src && !c.srcRefs.empty()) || (!c.dst && !c.dstRefs.empty()))
            r_.Bad("a reference chain to a missing connection end");
        // Each end that is present is checked against the paradigm from the connection's parent;
        // failures become errors on this record's line.
        try {
            if (c.src) CheckConnectionEnd(*p_, s_, c.parent, c.src, c.srcRefs, "source");
            if (c.dst) CheckConnectionEnd(*p_, s_, c.parent, c.dst, c.dstRefs, "destination");
        } catch (const Failure& e) {
            r_.Bad(e.text);
        }
    }

    std::ifstream in_;
    Reader r_;
    std::string raw_;
    ParaPtr para_;
    // Points into para_, which lives as long as this reader.
    const Paradigm* p_ = nullptr;
    Store s_;
    std::vector<Pending> later_;
    // C records with their lines, kept until every F record has set its reference's target.
    std::vector<std::pair<int, std::vector<std::string>>> conns_;
};

}  // namespace

Store ReadProject(const std::string& path, ParaPtr* paradigm) {
    try {
        return ProjectReader(path).Read(paradigm);
    } catch (const Failure& f) {
        // A file damaged by a save cut short while writing it in place: the error says
        // where that save's complete copy is.
        std::string note = posix_platform::KeptCopyNote(path);
        // Without a note the original Failure is rethrown unchanged; otherwise the same code is
        // thrown with the note appended to its text.
        if (note.empty()) throw;
        Fail(f.code, f.text + note);
    }
}

}  // namespace zug::detail

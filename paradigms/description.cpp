/*
 * Reads a paradigm description, one record per line, into the plain structs of description.h and
 * checks it. Each line that is neither blank nor a # comment is split into tokens by tokenize. A
 * Cursor then walks those tokens in order, while parseDescription dispatches on the first token
 * (paradigm, class, attribute, composition or association) and fills the matching spec. Errors are
 * thrown at once as std::runtime_error naming file and line. Class references are resolved only
 * after the whole input is read, so a record may name a class defined further down.
 * CheckDescription turns a parsed Description into a PymMeta::MetaShape of class indices and runs
 * the shared name check over it.
 */
#include "paradigms/description.h"

#include <charconv>
#include <fstream>
#include <istream>
#include <map>
#include <set>
#include <stdexcept>

#include "pym/core/attribute_kind.h"
#include "pym/core/meta_check.h"

namespace paradigms {

namespace {

// Escapes are already resolved in text. The quoted flag keeps a written "-" or keyword apart from
// the bare one, so a quoted "end" never matches the keyword end.
struct Token {
    std::string text;
    bool quoted = false;
};

// Every parse error goes through here, so each message has the form file:line: what.
[[noreturn]] void fail(const std::string& file, int line, const std::string& what) {
    throw std::runtime_error(file + ":" + std::to_string(line) + ": " + what);
}

std::vector<Token> tokenize(const std::string& s, const std::string& file, int line) {
    std::vector<Token> out;
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        if (s[i] == ' ' || s[i] == '\t' || s[i] == '\r') {
            ++i;
            continue;
        }
        Token t;
        if (s[i] == '"') {
            t.quoted = true;
            ++i;
            bool closed = false;
            while (i < n) {
                char c = s[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    if (i >= n || (s[i] != '"' && s[i] != '\\'))
                        fail(file, line, "bad escape in quoted token");
                    c = s[i++];
                }
                t.text += c;
            }
            if (!closed) fail(file, line, "unterminated quoted token");
            // A closing quote must end the token, so "a"b is rejected rather than read as two
            // tokens.
            if (i < n && s[i] != ' ' && s[i] != '\t' && s[i] != '\r')
                fail(file, line, "text directly after a closing quote");
        } else {
            while (i < n && s[i] != ' ' && s[i] != '\t' && s[i] != '\r') {
                // Quotes may only open a token: x"y is refused.
                if (s[i] == '"') fail(file, line, "quote inside an unquoted token");
                t.text += s[i++];
            }
        }
        out.push_back(std::move(t));
    }
    return out;
}

// Reads the record's tokens in order and reports what is missing or wrong.
class Cursor {
public:
    Cursor(const std::vector<Token>& toks, const std::string& file, int line)
        : toks_(toks), file_(file), line_(line) {}

    bool atEnd() const { return pos_ >= toks_.size(); }
    // Valid only while atEnd() is false; every caller tests atEnd first.
    const Token& peek() const { return toks_[pos_]; }

    // Consumes one token; what names the expected item in the "missing ..." error.
    const Token& next(const char* what) {
        if (atEnd()) fail(file_, line_, std::string("missing ") + what);
        return toks_[pos_++];
    }
    // A name position: an unquoted "-" stands for the empty name.
    std::string name(const char* what) {
        const Token& t = next(what);
        // Only the unquoted dash means empty. A quoted "-" is the literal name -, and a quoted ""
        // also yields an empty name.
        if (!t.quoted && t.text == "-") return {};
        if (t.text.empty() && !t.quoted) fail(file_, line_, std::string("empty ") + what);
        return t.text;
    }
    // A class name: never empty.
    std::string className(const char* what) {
        const Token& t = next(what);
        // Unlike name, this refuses both the bare dash and a quoted empty token, while a quoted
        // "-" is accepted as the name -.
        if (t.text.empty() || (!t.quoted && t.text == "-"))
            fail(file_, line_, std::string("empty ") + what);
        return t.text;
    }
    void keyword(const char* kw) {
        const Token& t = next(kw);
        // A quoted token never counts as a keyword, even when its text matches.
        if (t.quoted || t.text != kw)
            fail(file_, line_, std::string("expected \"") + kw + "\", found \"" + t.text + "\"");
    }
    int32_t integer(const char* what) {
        const Token& t = next(what);
        int32_t v = 0;
        const char* b = t.text.data();
        const char* e = b + t.text.size();
        // from_chars takes a leading minus but no plus sign or spaces, and the whole token must be
        // consumed: "12" reads 12, while "12x" and "+3" fail. Values beyond the int32 range fail
        // with result_out_of_range.
        auto r = std::from_chars(b, e, v);
        if (t.text.empty() || r.ec != std::errc() || r.ptr != e)
            fail(file_, line_, std::string("bad ") + what + " \"" + t.text + "\"");
        return v;
    }
    void multiplicity(int32_t& mn, int32_t& mx) {
        mn = integer("minimum");
        mx = integer("maximum");
        if (mn < 0) fail(file_, line_, "negative minimum");
        // -1 means unbounded. For example, "0 -1" and "1 1" pass, "2 1" and "0 -2" fail with bad
        // maximum, and "-1 3" fails with negative minimum.
        if (mx < -1 || (mx != -1 && mx < mn)) fail(file_, line_, "bad maximum");
    }
    [[noreturn]] void error(const std::string& what) const { fail(file_, line_, what); }

private:
    // References, not copies: the token vector and file name must outlive the Cursor, as they do
    // in parseDescription, where both live through the loop iteration.
    const std::vector<Token>& toks_;
    const std::string& file_;
    int line_;
    size_t pos_ = 0;
};

// Parses end Class role min max, then optional flags. nonnavigable and primary may come in either
// order, each at most once; primary sets primary and nonnavigable clears navigable.
void parseEnd(Cursor& c, AssociationEndSpec& end, bool lastEnd) {
    c.keyword("end");
    end.target = c.className("end class");
    end.role = c.name("role name");
    c.multiplicity(end.min, end.max);
    bool seenNav = false, seenPrim = false;
    while (!c.atEnd() && !c.peek().quoted && (c.peek().text == "nonnavigable" || c.peek().text == "primary")) {
        const std::string flag = c.next("flag").text;
        bool& seen = flag == "primary" ? seenPrim : seenNav;
        if (seen) c.error("repeated flag \"" + flag + "\"");
        seen = true;
        if (flag == "primary") end.primary = true;
        else end.navigable = false;
    }
    // Only the second end must close the line. After the first end, any leftover token is taken by
    // the next parseEnd, whose keyword("end") rejects anything else.
    if (lastEnd && !c.atEnd()) c.error("unexpected \"" + c.peek().text + "\" after the second end");
}

// The texts a default of each kind is written as: what the library reads back as written
// (a Boolean default other than "true" reads false, an Integer one that is no number 0).
const char* const kDefaultForms = "Boolean: true or false; Integer: a decimal number; Real: a number like 2.5";

// Tells whether the default text v is well formed for the attribute type. It is reached only after
// parseDescription has accepted the type with ParseKind. Boolean needs exactly lower-case true or
// false. Integer and Real allow one leading plus, which from_chars alone would refuse: "+7" and
// "-5" pass as Integer, "7.0" does not, and "2.5" and "1e3" pass as Real. An empty text fails for
// every kind but String.
bool defaultReads(const std::string& type, const std::string& v) {
    PymMeta::Kind kind = PymMeta::Kind::String;
    PymMeta::ParseKind(type, kind);
    const char* b = v.data();
    const char* e = b + v.size();
    switch (kind) {
        case PymMeta::Kind::String: return true;
        case PymMeta::Kind::Boolean: return v == "true" || v == "false";
        case PymMeta::Kind::Integer: {
            std::int64_t x = 0;
            if (b != e && *b == '+') ++b;
            auto r = std::from_chars(b, e, x);
            return b != e && r.ec == std::errc() && r.ptr == e;
        }
        case PymMeta::Kind::Real: {
            double x = 0;
            if (b != e && *b == '+') ++b;
            auto r = std::from_chars(b, e, x);
            return b != e && r.ec == std::errc() && r.ptr == e;
        }
    }
    return false;
}

// The name a role without one is accessed under: its target class's name with a lower-case
// first letter, in the plural when it reaches more than one peer (as Uml::RoleAccessName).
std::string accessName(const std::string& own, const std::string& target, int32_t max) {
    // A named role keeps its own name; a name is derived only when the role was left empty.
    if (!own.empty() || target.empty()) return own;
    std::string n = target;
    // Only ASCII A–Z is lowered.
    if (n[0] >= 'A' && n[0] <= 'Z') n[0] = static_cast<char>(n[0] + 32);
    // Any max other than 1, including -1 for unbounded, makes the name plural. "es" follows a
    // final h, s or y, and "s" follows anything else. For example, target Match with max -1 gives
    // matches, Port gives ports, and Port with max 1 gives port.
    if (max != 1) n += std::string("hsy").find(n.back()) != std::string::npos ? "es" : "s";
    return n;
}

}  // namespace

// Linear search in file order.
const ClassSpec* Description::findClass(const std::string& n) const {
    for (const auto& c : classes)
        if (c.name == n) return &c;
    return nullptr;
}

// For classes A, B with base A, and C with base A, gives (A,B) then (A,C). A base that names no
// listed class yields no pair.
std::vector<std::pair<std::string, std::string>> Description::inheritancePairs() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& base : classes)
        for (const auto& derived : classes)
            for (const auto& b : derived.bases)
                if (b == base.name) out.emplace_back(base.name, derived.name);
    return out;
}

// Depth-first walk up the base lists. The seen set stops a cyclic chain of bases from looping
// forever, and a base name without a ClassSpec simply ends that branch.
bool Description::isDerivedFrom(const std::string& cls, const std::string& base) const {
    std::vector<std::string> todo{cls};
    std::set<std::string> seen;
    while (!todo.empty()) {
        std::string c = std::move(todo.back());
        todo.pop_back();
        if (c == base) return true;
        if (!seen.insert(c).second) continue;
        if (const ClassSpec* spec = findClass(c))
            for (const auto& b : spec->bases) todo.push_back(b);
    }
    return false;
}

Description parseDescription(std::istream& in, const std::string& fileName) {
    Description d;
    d.file = fileName;
    // Marks that the paradigm record was seen. Any other record before it is an error, and so is a
    // second paradigm record.
    bool havePar = false;
    std::string raw;
    // Counts every physical line, including blank and comment lines, so error positions match the
    // file.
    int line = 0;
    // classNames catches a class defined twice and later resolves references; attrNames catches a
    // repeated owner-and-name pair.
    std::set<std::string> classNames;
    std::set<std::pair<std::string, std::string>> attrNames;
    while (std::getline(in, raw)) {
        ++line;
        size_t first = raw.find_first_not_of(" \t\r");
        // Skips lines that are blank or whose first non-blank character is #. A # later in a line
        // is an ordinary token character.
        if (first == std::string::npos || raw[first] == '#') continue;
        std::vector<Token> toks = tokenize(raw, fileName, line);
        Cursor c(toks, fileName, line);
        const Token& kwTok = c.next("record");
        // A quoted first token keeps its quotes in kw, so it can only reach the unknown-record
        // error, which shows it as written.
        const std::string kw = kwTok.quoted ? std::string("\"") + kwTok.text + "\"" : kwTok.text;
        if (kw != "paradigm" && !havePar) c.error("the paradigm record must come first");
        if (kw == "paradigm") {
            if (havePar) c.error("second paradigm record");
            havePar = true;
            d.name = c.className("paradigm name");
            // The version is any single token, quoted or not, and is not checked further.
            d.version = c.next("version").text;
            c.keyword("diagram");
            d.diagram = c.className("diagram name");
            c.keyword("root");
            d.root = c.className("root class");
            if (!c.atEnd()) c.error("unexpected \"" + c.peek().text + "\"");
        } else if (kw == "class") {
            ClassSpec cs;
            cs.line = line;
            cs.name = c.className("class name");
            if (!classNames.insert(cs.name).second) c.error("class " + cs.name + " defined twice");
            bool seenAbs = false, seenSt = false, seenBase = false;
            while (!c.atEnd()) {
                const Token& t = c.next("option");
                // Each option may appear once. A repeated option fails its seen test and falls
                // through to the unexpected-token error.
                if (!t.quoted && t.text == "abstract" && !seenAbs) {
                    seenAbs = cs.abstract = true;
                } else if (!t.quoted && t.text == "stereotype" && !seenSt) {
                    seenSt = cs.hasStereotype = true;
                    // The stereotype is the next token as is, so a quoted "" gives an empty
                    // stereotype while hasStereotype stays true.
                    cs.stereotype = c.next("stereotype text").text;
                } else if (!t.quoted && t.text == "base" && !seenBase) {
                    seenBase = true;
                    // One token holds the comma-separated names: "A,B" gives bases A and B, while
                    // "A,,B" or a trailing comma fails with an empty name. Whether the names exist
                    // is checked only after the loop.
                    const std::string list = c.next("base classes").text;
                    size_t p = 0;
                    while (true) {
                        size_t q = list.find(',', p);
                        std::string b = list.substr(p, q == std::string::npos ? std::string::npos : q - p);
                        if (b.empty()) c.error("empty name in the base list");
                        cs.bases.push_back(b);
                        if (q == std::string::npos) break;
                        p = q + 1;
                    }
                } else {
                    c.error("unexpected \"" + t.text + "\" in class record");
                }
            }
            d.classes.push_back(std::move(cs));
        } else if (kw == "attribute") {
            AttributeSpec a;
            a.line = line;
            a.owner = c.className("owning class");
            a.name = c.className("attribute name");
            if (!attrNames.insert({a.owner, a.name}).second)
                c.error("attribute " + a.owner + "." + a.name + " defined twice");
            a.type = c.next("attribute type").text;
            // Because the type is validated here, before any defaults are read, defaultReads only
            // ever sees types that ParseKind accepts.
            if (PymMeta::Kind kind; !PymMeta::ParseKind(a.type, kind))
                c.error("unknown attribute type \"" + a.type + "\"");
            c.multiplicity(a.min, a.max);
            bool seenO = false, seenN = false, seenR = false;
            while (!c.atEnd()) {
                const Token& t = c.next("option");
                if (!t.quoted && t.text == "ordered" && !seenO) {
                    seenO = a.ordered = true;
                } else if (!t.quoted && t.text == "nonpersistent" && !seenN) {
                    seenN = a.nonpersistent = true;
                } else if (!t.quoted && t.text == "registry" && !seenR) {
                    seenR = a.registry = true;
                } else if (!t.quoted && t.text == "default") {
                    while (!c.atEnd()) a.defaults.push_back(c.next("default").text);
                    for (const std::string& v : a.defaults)
                        if (!defaultReads(a.type, v))
                            c.error("default \"" + v + "\" is no " + a.type + " value (" + kDefaultForms + ")");
                } else {
                    c.error("unexpected \"" + t.text + "\" in attribute record");
                }
            }
            d.attributes.push_back(std::move(a));
        } else if (kw == "composition") {
            CompositionSpec cs;
            cs.line = line;
            // A composition name may be - for none, while both classes must be given.
            cs.name = c.name("composition name");
            c.keyword("parent");
            cs.parentClass = c.className("parent class");
            cs.parentRole = c.name("parent role name");
            c.keyword("child");
            cs.childClass = c.className("child class");
            cs.childRole = c.name("child role name");
            c.multiplicity(cs.min, cs.max);
            if (!c.atEnd()) c.error("unexpected \"" + c.peek().text + "\"");
            d.compositions.push_back(std::move(cs));
        } else if (kw == "association") {
            AssociationSpec as;
            as.line = line;
            as.name = c.name("association name");
            // An optional class X before the ends names an association class. Without it, the next
            // token must be end, which parseEnd requires.
            if (!c.atEnd() && !c.peek().quoted && c.peek().text == "class") {
                c.next("class");
                as.assocClass = c.className("association class");
            }
            parseEnd(c, as.ends[0], false);
            parseEnd(c, as.ends[1], true);
            d.associations.push_back(std::move(as));
        } else {
            c.error("unknown record " + kw);
        }
    }
    // bad() marks a stream failure. getline stopping at end of file sets only eof and fail, which
    // are expected here.
    if (in.bad()) throw std::runtime_error(fileName + ": read error");
    if (!havePar) throw std::runtime_error(fileName + ": no paradigm record");

    // References are checked once every class is known, so records may name classes
    // defined further down.
    auto need = [&](const std::string& cls, int ln) {
        // An unknown class is reported at the line of the record that names it.
        if (!classNames.count(cls)) fail(fileName, ln, "unknown class " + cls);
    };
    for (const auto& c : d.classes)
        for (const auto& b : c.bases) need(b, c.line);
    for (const auto& a : d.attributes) need(a.owner, a.line);
    for (const auto& c : d.compositions) {
        need(c.parentClass, c.line);
        need(c.childClass, c.line);
    }
    for (const auto& a : d.associations) {
        if (!a.assocClass.empty()) need(a.assocClass, a.line);
        need(a.ends[0].target, a.line);
        need(a.ends[1].target, a.line);
    }
    // No line is kept for the paradigm record, so this error carries only the file name.
    if (!classNames.count(d.root)) throw std::runtime_error(fileName + ": unknown root class " + d.root);
    return d;
}

// Rebuilds the description with indices in place of names, in class order. index maps each class
// name to its position in s.classes, and every base, owner, parent, child, target and association
// class becomes such an index.
void CheckDescription(const Description& d) {
    PymMeta::MetaShape s;
    s.name = d.name;
    std::map<std::string, std::size_t> index;
    for (const auto& c : d.classes) {
        index.emplace(c.name, s.classes.size());
        s.classes.push_back({c.name, {}, c.line});
    }
    // index.at throws std::out_of_range for a name that is not a class, so d must have all its
    // references resolved, as parseDescription ensures.
    auto at = [&](const std::string& n) { return index.at(n); };
    for (std::size_t i = 0; i < d.classes.size(); ++i)
        for (const auto& b : d.classes[i].bases) s.classes[i].bases.push_back(at(b));
    for (const auto& a : d.attributes) s.attributes.push_back({at(a.owner), a.name, a.line});
    for (const auto& c : d.compositions) {
        // Child roles are navigable: an unnamed one is named by its class in both files.
        const std::string name = c.childRole.empty() ? c.childClass : c.childRole;
        s.compositions.push_back({at(c.parentClass), at(c.childClass), name, name, c.line});
    }
    for (const auto& a : d.associations) {
        PymMeta::MetaShape::Association x;
        for (int k = 0; k < 2; ++k) {
            const AssociationEndSpec& e = a.ends[k];
            // A navigable end gets the access name that accessName derives; a nonnavigable end
            // passes its own role twice, empty or not. For example, an unnamed navigable end at
            // Port with max -1 is checked as ports.
            x.roles[k] = {at(e.target), e.role, e.navigable ? accessName(e.role, e.target, e.max) : e.role,
                          e.navigable};
        }
        // npos marks the absence of an association class.
        x.assocClass = a.assocClass.empty() ? PymMeta::MetaShape::npos : at(a.assocClass);
        x.line = a.line;
        s.associations.push_back(std::move(x));
    }
    // Applies the file rules and the generated-API rules in one pass.
    const auto clashes = PymMeta::CheckNames(s, PymMeta::kForFiles | PymMeta::kForGeneratedApi);
    if (clashes.empty()) return;
    // Only the first clash is reported. A clash without a positive line is reported against the
    // file alone.
    const PymMeta::NameClash& first = clashes.front();
    if (first.line > 0) fail(d.file, first.line, first.text);
    throw std::runtime_error(d.file + ": " + first.text);
}

// An unopenable path fails before parsing. Otherwise the path also serves as the file name in
// messages.
Description readDescription(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(path + ": cannot open");
    return parseDescription(in, path);
}

}  // namespace paradigms

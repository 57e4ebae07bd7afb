/*
 * Renders VANTOR and GLYN model trees as text, one line per object, indented two spaces per
 * containment level. line and glynLine format a single object, and quote keeps each name on its
 * line. Both describers walk depth-first with an explicit stack, pushing children in reverse so
 * they come out in order. VANTOR children are ordered by id; GLYN children keep the set's own
 * order.
 */
#include "translator/model_text.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <vector>

#include "paradigms/glyn.h"
#include "paradigms/vantor.h"
#include "pym/core/uml.h"

namespace {

// Newlines become \n, and double quotes and backslashes get a backslash; other characters pass
// unchanged. For example, a"b is written as "a\"b".
std::string quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\n') out += "\\n";
        else if (c == '"' || c == '\\') out += std::string("\\") + c;
        else out += c;
    }
    return out + "\"";
}

// True for the class itself and for any subclass, so one object can pass several of the checks in
// line.
bool is(const Object& o, const Object& cls) { return Uml::IsDerivedFrom(o->type(), cls); }

// A null link prints "none", a peer outside VantorBase prints "?", and otherwise the result is "#"
// and the id, e.g. "#7".
std::string idOf(const Object& o) {
    if (o.isNull()) return "none";
    if (!is(o, VANTOR::VantorBase::metaClass)) return "?";
    return "#" + std::to_string(VANTOR::VantorBase::Cast(o).id().get());
}

std::string line(const Object& o) {
    std::ostringstream s;
    s << Uml::Class::Cast(o->type()).name().get();
    // The root shows only its SystemName and returns early.
    if (is(o, VANTOR::VantorSystem::metaClass)) {
        s << " SystemName=" << quote(VANTOR::VantorSystem::Cast(o).SystemName());
        return s.str();
    }
    // Objects outside VantorBase show only their class name.
    if (!is(o, VANTOR::VantorBase::metaClass)) return s.str();
    VANTOR::VantorBase b = VANTOR::VantorBase::Cast(o);
    s << " #" << b.id().get() << " " << quote(b.name());
    // An externalID of -1 counts as unset and is left out.
    if (b.externalID().get() != -1) s << " externalID=" << b.externalID().get();
    // The checks are not exclusive: each matching class appends its own fields, in this fixed
    // order.
    if (is(o, VANTOR::Space::metaClass))
        s << " decomposition=" << (VANTOR::Space::Cast(o).decomposition() ? "true" : "false");
    if (is(o, VANTOR::Element::metaClass))
        s << " decomposition=" << (VANTOR::Element::Cast(o).decomposition() ? "true" : "false");
    if (is(o, VANTOR::NaturalDomain::metaClass)) {
        VANTOR::NaturalDomain d = VANTOR::NaturalDomain::Cast(o);
        s << " range=" << d.minimum().get() << ".." << d.maximum().get();
        // Property ids are sorted so the text does not depend on link order; ids 5 and 2 print as
        // properties=[#2 #5].
        std::vector<std::int64_t> props;
        for (const VANTOR::Property& p : d.Property().get()) props.push_back(p.id());
        std::sort(props.begin(), props.end());
        s << " properties=[";
        for (size_t i = 0; i < props.size(); ++i) s << (i ? " #" : "#") << props[i];
        s << "]";
    }
    if (is(o, VANTOR::NaturalMember::metaClass)) s << " value=" << VANTOR::NaturalMember::Cast(o).value().get();
    if (is(o, VANTOR::Property::metaClass)) {
        VANTOR::Property p = VANTOR::Property::Cast(o);
        s << " domain=" << idOf(p.domain()) << " PCM_STR=" << quote(p.PCM_STR()) << " Max=" << p.Max().get()
          << " CUSTName=" << quote(p.CUSTName());
    }
    if (is(o, VANTOR::AssignedValues::metaClass)) {
        VANTOR::AssignedValues a = VANTOR::AssignedValues::Cast(o);
        s << " values=" << idOf(a.values_end()) << " properties=" << idOf(a.properties_end());
    }
    if (is(o, VANTOR::Constraint::metaClass)) {
        VANTOR::Constraint c = VANTOR::Constraint::Cast(o);
        s << " context=" << idOf(c.context()) << " expression=" << quote(c.expression());
    }
    return s.str();
}

std::vector<Object> sortedChildren(const Object& o) {
    std::vector<Object> kids = MakeObjectVector(o->getChildren(NullChildRole, Object()));
    auto key = [](const Object& k) -> std::int64_t {
        // Children without an id get INT64_MAX, so they sort after every identified child.
        // stable_sort keeps their original relative order, and that of equal ids.
        return is(k, VANTOR::VantorBase::metaClass) ? VANTOR::VantorBase::Cast(k).id().get() : INT64_MAX;
    };
    std::stable_sort(kids.begin(), kids.end(), [&](const Object& a, const Object& b) { return key(a) < key(b); });
    return kids;
}

}  // namespace

std::string DescribeVantor(const Object& root) {
    std::ostringstream out;
    // Iterative: the model may have come from the wire.
    std::vector<std::pair<Object, int>> todo{{root, 0}};
    while (!todo.empty()) {
        auto [o, depth] = todo.back();
        todo.pop_back();
        out << std::string(2 * depth, ' ') << line(o) << "\n";
        std::vector<Object> kids = sortedChildren(o);
        // Reverse pushing makes the first sorted child pop next. With children #1 and #2, #2 is
        // pushed first, so #1 and its subtree print before #2.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) todo.push_back({*it, depth + 1});
    }
    return out.str();
}

namespace {

std::string glynLine(const Object& o) {
    std::ostringstream s;
    s << Uml::Class::Cast(o->type()).name().get();
    if (is(o, GLYN::RootFolder::metaClass)) {
        GLYN::RootFolder r = GLYN::RootFolder::Cast(o);
        s << " " << quote(r.name()) << " prjName=" << quote(r.prjName());
        return s.str();
    }
    // A SignalFlow shows only its name, and objects outside ZugObject show only their class.
    if (is(o, GLYN::SignalFlow::metaClass)) return s.str() + " " + quote(GLYN::SignalFlow::Cast(o).name());
    if (!is(o, GLYN::ZugObject::metaClass)) return s.str();
    s << " " << quote(GLYN::ZugObject::Cast(o).name());
    if (is(o, GLYN::Base::metaClass)) {
        GLYN::Base b = GLYN::Base::Cast(o);
        s << " ID=" << b.ID().get();
        // The DefFile is printed only when it is non-empty.
        if (!b.DefFile().get().empty()) s << " DefFile=" << quote(b.DefFile());
    }
    if (is(o, GLYN::Constraint::metaClass)) s << " Expression=" << quote(GLYN::Constraint::Cast(o).Expression());
    return s.str();
}

}  // namespace

std::string DescribeGlyn(const Object& root) {
    std::ostringstream out;
    std::vector<std::pair<Object, int>> todo{{root, 0}};
    while (!todo.empty()) {
        auto [o, depth] = todo.back();
        todo.pop_back();
        out << std::string(2 * depth, ' ') << glynLine(o) << "\n";
        ObjectSet kids = MakeObjectSet(o->getChildren(NullChildRole, Object()));
        // The set is pushed in reverse for the same reason as in DescribeVantor, so children print
        // in set order.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) todo.push_back({*it, depth + 1});
    }
    return out.str();
}

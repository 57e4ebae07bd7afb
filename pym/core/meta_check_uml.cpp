// The name check over a diagram's meta objects: reads the names the files use (through the
// object interface and the Uml queries, so in-memory and remote meta-models alike) into a
// MetaShape and refuses the meta-model when two of them clash.
#include <mutex>
#include <optional>
#include <unordered_map>

#include "pym/core/meta_check.h"
#include "pym/core/pym_exception.h"
#include "pym/core/uml.h"

namespace PymMeta {

namespace {

// A meta object whose changes reach the meta-model's counts.
bool announced(const Object& o) {
    return o.impl != nullptr && o.uniqueId() != 0 && o.impl->getDataNetwork() == nullptr &&
           Uml::WatchMetaValues(o.impl);
}

struct Read {
    MetaShape shape;
    bool watched = true;  // every meta object read announces its changes
};

std::string nameOf(const Object& o, const Object& attr) { return o.impl->getStringAttr(attr); }

// Throws what the meta objects throw.
Read readShape(const Object& diagram) {
    Read r;
    MetaShape& s = r.shape;
    auto note = [&](const Object& o) {
        if (!announced(o)) r.watched = false;
    };
    note(diagram);
    s.name = nameOf(diagram, Uml::Diagram::attr_name);
    std::unordered_map<std::int32_t, std::size_t> index;
    const std::vector<Object> classes =
        MakeObjectVector(diagram.impl->getChildren(Uml::Diagram::role_classes, Uml::Class::metaClass));
    for (const Object& c : classes) {
        note(c);
        index.emplace(c.uniqueId(), s.classes.size());
        s.classes.push_back({nameOf(c, Uml::Class::attr_name), {}, 0});
    }
    auto at = [&](const Object& c) {
        auto it = index.find(c.uniqueId());
        return it == index.end() ? MetaShape::npos : it->second;
    };
    for (std::size_t i = 0; i < classes.size(); ++i) {
        const Object& c = classes[i];
        for (const Object& b : MakeObjectVector(c.impl->getAssociation(Uml::Class::role_baseTypes, ASSOCMODE_PEERS)))
            if (std::size_t k = at(b); k != MetaShape::npos) s.classes[i].bases.push_back(k);
        for (const Object& a :
             MakeObjectVector(c.impl->getChildren(Uml::Class::role_attributes, Uml::Attribute::metaClass))) {
            note(a);
            s.attributes.push_back({i, nameOf(a, Uml::Attribute::attr_name), 0});
        }
    }
    for (const Object& comp :
         MakeObjectVector(diagram.impl->getChildren(Uml::Diagram::role_compositions, Uml::Composition::metaClass))) {
        Object child = Uml::CompositionChildRoleOf(comp);
        if (child.isNull()) continue;
        Object parentRole = Uml::OtherRole(Uml::CompositionChildRole(AdoptRef{}, child.cloneImpl()));
        if (parentRole.isNull()) continue;
        note(child);
        note(parentRole);
        MetaShape::Composition k;
        Object childClass = Uml::MetaPeer(child, Uml::CompositionChildRole::role_target);
        Object parentClass = Uml::MetaPeer(parentRole, Uml::CompositionParentRole::role_target);
        k.child = at(childClass);
        k.parent = at(parentClass);
        if (k.child == MetaShape::npos || k.parent == MetaShape::npos) continue;
        k.childFileName = Uml::ChildRoleName(child);
        // The XML backend names the composition by the child role's own name, else its class's.
        k.childAsName = nameOf(child, Uml::GenericRole::attr_name);
        if (k.childAsName.empty()) k.childAsName = s.classes[k.child].name;
        s.compositions.push_back(std::move(k));
    }
    for (const Object& assoc :
         MakeObjectVector(diagram.impl->getChildren(Uml::Diagram::role_associations, Uml::Association::metaClass))) {
        const std::vector<Object> roles =
            MakeObjectVector(assoc.impl->getChildren(Uml::Association::role_roles, Uml::AssociationRole::metaClass));
        if (roles.size() != 2) continue;  // no pair of ends to name
        MetaShape::Association a;
        bool known = true;
        for (int k = 0; k < 2; ++k) {
            note(roles[k]);
            a.roles[k].target = at(Uml::MetaPeer(roles[k], Uml::AssociationRole::role_target));
            a.roles[k].name = nameOf(roles[k], Uml::GenericRole::attr_name);
            a.roles[k].accessName = Uml::RoleAccessName(roles[k]);
            a.roles[k].navigable = roles[k].impl->getBooleanAttr(Uml::GenericRole::attr_isNavigable);
            known = known && a.roles[k].target != MetaShape::npos;
        }
        if (!known) continue;
        Object cls = Uml::MetaPeer(assoc, Uml::Association::role_assocClass);
        if (!cls.isNull()) a.assocClass = at(cls);
        s.associations.push_back(std::move(a));
    }
    return r;
}

std::string refusal(const MetaShape& s, const std::vector<NameClash>& clashes) {
    std::string text = "The meta-model " + s.name + " has names that the files can not tell apart: ";
    for (std::size_t i = 0; i < clashes.size(); ++i) text += (i ? "; " : "") + clashes[i].text;
    return text;
}

// Per diagram: the scopes of the networks made over it, and the last verdict, for the counts
// and the scope it was given at. The diagram is held, so that its address names no other
// object while the entry stands.
struct Verdict {
    Object diagram;
    unsigned inUse = 0;
    std::uint64_t model = 0, values = 0;
    unsigned scope = 0;
    bool given = false;
    std::string refusal;  // empty: the names pass
};

std::mutex& verdictLock() {
    static auto* m = new std::mutex;
    return *m;
}

// Never destroyed, as the compiled meta-model: the handles must not be released at exit.
std::unordered_map<const ObjectImpl*, Verdict>& verdicts() {
    static auto* v = new std::unordered_map<const ObjectImpl*, Verdict>;
    return *v;
}

thread_local const ObjectImpl* checking = nullptr;

// `asked` 0: the scopes in use only (nothing to check while there are none).
void check(const Object& diagram, unsigned asked) {
    if (diagram.impl == nullptr || diagram.uniqueId() == 0) return;
    if (diagram.uniqueId() == Uml::umlDiagram.uniqueId()) return;  // fixed, and passes
    if (checking == diagram.impl) return;                          // asked again while reading it
    const std::uint64_t model = Uml::MetaModelGeneration(), values = Uml::MetaValueGeneration();
    unsigned scope = asked;
    {
        std::lock_guard<std::mutex> g(verdictLock());
        auto it = verdicts().find(diagram.impl);
        if (it != verdicts().end()) {
            const Verdict& v = it->second;
            scope |= v.inUse;
            if (v.given && v.model == model && v.values == values && v.scope == scope) {
                if (v.refusal.empty()) return;
                throw pym_exception(v.refusal);
            }
        }
    }
    if (scope == 0) return;
    std::optional<Read> read;
    const ObjectImpl* outer = checking;
    checking = diagram.impl;
    try {
        read = readShape(diagram);
    } catch (...) {
        // A meta-model that can not be read is refused where it is read, not here.
    }
    checking = outer;
    if (!read) return;
    const std::vector<NameClash> clashes = CheckNames(read->shape, scope);
    const std::string text = clashes.empty() ? std::string() : refusal(read->shape, clashes);
    const bool keep = read->watched && Uml::MetaModelGeneration() == model && Uml::MetaValueGeneration() == values;
    if (read->watched && (keep || text.empty())) {
        std::lock_guard<std::mutex> g(verdictLock());
        Verdict& v = verdicts()[diagram.impl];
        if (v.diagram.isNull()) v.diagram = diagram;
        if (text.empty()) v.inUse |= asked;  // a network of this scope may now be made
        if (keep) {
            v.model = model;
            v.values = values;
            v.scope = scope;
            v.given = true;
            v.refusal = text;
        }
    }
    if (!text.empty()) throw pym_exception(text);
}

}  // namespace

std::vector<NameClash> MetaModelClashes(const Object& diagram, unsigned scope) {
    return CheckNames(readShape(diagram).shape, scope);
}

void CheckMetaModel(const Object& diagram, unsigned scope) { check(diagram, scope); }

void CheckMetaModelOf(const Object& cls) {
    if (!announced(cls)) return;
    Object diagram(cls.impl->getParent(Uml::Class::role_parent));
    if (diagram.isNull() || diagram.impl->getDataNetwork() != nullptr) return;
    check(diagram, 0);
}

}  // namespace PymMeta

// The compiled meta-model. It reads meta objects only through the object interface and the
// Uml queries, so it serves the in-memory Uml objects and the remote meta objects alike.
#include "pym/core/meta_model.h"

#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pym/core/array_attributes.h"
#include "pym/core/kept_answer.h"
#include "pym/core/meta_check.h"

namespace PymMeta {

int AssociationRoleInfo::linkMode() const {
    return associationClass.isNull() ? ASSOCMODE_PEERS : ASSOCMODE_LINKS;
}

std::vector<std::size_t> ClassInfo::AttributesByAncestor() const {
    std::vector<std::size_t> order;
    order.reserve(attributes.size());
    for (const Uml::Class& c : ancestors)
        for (std::size_t i = 0; i < attributes.size(); ++i)
            if (owners[i] == c.uniqueId()) order.push_back(i);
    return order;
}

const ClassInfo::AssociationEnd* ClassInfo::EndNamed(const std::string& n) const {
    for (std::size_t i = 0; i < namedEnds.size(); ++i)
        if (namedEndNames[i] == n) return &namedEnds[i];
    return nullptr;
}

const CompositionInfo* ClassInfo::ChildRoleNamed(const std::string& n) const {
    for (const CompositionInfo& c : childRoles)
        if (c.childRoleName == n) return &c;
    return nullptr;
}

AttributeInfo ReadAttribute(const Uml::Attribute& a) {
    AttributeInfo x;
    x.attr = a;
    x.id = a.uniqueId();
    ObjectImpl* m = a.impl;
    x.name = m->getStringAttr(Uml::Attribute::attr_name);
    x.typeText = m->getStringAttr(Uml::Attribute::attr_type);
    x.known = ParseKind(x.typeText, x.kind);
    x.min = m->getIntegerAttr(Uml::Attribute::attr_min);
    x.max = m->getIntegerAttr(Uml::Attribute::attr_max);
    x.array = IsArrayMax(x.max);
    x.ordered = m->getBooleanAttr(Uml::Attribute::attr_ordered);
    x.nonpersistent = m->getBooleanAttr(Uml::Attribute::attr_nonpersistent);
    x.defaults = m->getStringAttrArr(Uml::Attribute::attr_defvalue);
    return x;
}

const AttributeInfo& Current(const ClassInfo& cls, const AttributeInfo& compiled, AttributeInfo& scratch) {
    if (cls.valuesWatched && compiled.readable) return compiled;
    scratch = ReadAttribute(compiled.attr);
    return scratch;
}

namespace {

// What a compile being worked out has read so far rests only on watched meta objects.
// Every lookup below opens one; a compile marks each meta object it reads itself (rest),
// and a nested lookup whose answer could not be kept passes that on to the one around it,
// so that an answer is kept only when everything under it is watched.
struct Reads {
    bool watched = true;
    Reads* outer = nullptr;
};
thread_local Reads* currentReads = nullptr;

// The compile being worked out reads `o` (a null object rests on nothing).
void rest(const Object& o) {
    Reads* r = currentReads;
    if (r == nullptr || !r->watched || o.impl == nullptr || o.uniqueId() == 0) return;
    if (!Uml::Watched(o)) r->watched = false;
}
template <class Set>
void restAll(const Set& objects) {
    for (const auto& o : objects) rest(o);
}

bool watched(const Object& o) { return Uml::Watched(o); }

// The Uml attributes whose defaults unset values of meta objects read.
bool umlAttributesWatched() {
    for (const Object* m : {&static_cast<const Object&>(Uml::Attribute::attr_name),
                            &static_cast<const Object&>(Uml::Attribute::attr_type),
                            &static_cast<const Object&>(Uml::Attribute::attr_defvalue),
                            &static_cast<const Object&>(Uml::Attribute::attr_min),
                            &static_cast<const Object&>(Uml::Attribute::attr_max),
                            &static_cast<const Object&>(Uml::Attribute::attr_ordered),
                            &static_cast<const Object&>(Uml::Attribute::attr_nonpersistent),
                            &static_cast<const Object&>(Uml::Class::attr_name),
                            &static_cast<const Object&>(Uml::GenericRole::attr_name)})
        if (!watched(*m)) return false;
    return true;
}

AttributeInfo readAttribute(const Uml::Attribute& a) {
    try {
        return ReadAttribute(a);
    } catch (...) {
        AttributeInfo fault;
        fault.attr = a;
        fault.id = a.uniqueId();
        fault.readable = false;
        return fault;
    }
}

Object parentRoleOf(const Object& childRole) {
    return Uml::OtherRole(Uml::CompositionChildRole(AdoptRef{}, childRole.cloneImpl()));
}

CompositionInfo compileComposition(const Object& childRole, const Object& parentRole) {
    CompositionInfo c;
    rest(childRole);
    rest(parentRole);
    c.childRole = Uml::CompositionChildRole(AdoptRef{}, childRole.cloneImpl());
    c.parentRole = Uml::CompositionParentRole(AdoptRef{}, parentRole.cloneImpl());
    const Object& either = childRole.isNull() ? parentRole : childRole;
    if (!either.isNull()) {
        c.composition = Uml::Composition(AdoptRef{}, Object(either.impl->getParent(NullParentRole)).cloneImpl());
        rest(c.composition);
    }
    if (!childRole.isNull()) {
        c.childClass =
            Uml::Class(AdoptRef{}, Uml::MetaPeer(childRole, Uml::CompositionChildRole::role_target).cloneImpl());
        rest(c.childClass);  // an unnamed role is named after it
        c.childRoleName = Uml::ChildRoleName(childRole);
    }
    if (!parentRole.isNull())
        c.parentClass =
            Uml::Class(AdoptRef{}, Uml::MetaPeer(parentRole, Uml::CompositionParentRole::role_target).cloneImpl());
    return c;
}

std::shared_ptr<const ClassInfo> compileClass(const Object& cls) {
    CheckMetaModelOf(cls);  // names the files can not tell apart are refused before any object
    auto info = std::make_shared<ClassInfo>();
    ClassInfo& c = *info;
    c.cls = Uml::Class(AdoptRef{}, cls.cloneImpl());
    c.id = cls.uniqueId();
    if (!umlAttributesWatched() && currentReads) currentReads->watched = false;
    c.name = cls.impl->getStringAttr(Uml::Class::attr_name);
    c.ancestors = AncestryOf(cls)->classes;
    for (const Uml::Class& a : c.ancestors) c.ancestorIds.insert(a.uniqueId());
    const auto attributes = Uml::AncestorAttributesShared(cls);
    c.attributes.reserve(attributes->size());
    for (const Uml::Attribute& a : *attributes) {
        rest(a);
        c.attributes.push_back(readAttribute(a));
        Object owner = Uml::MetaParent(a, Uml::Attribute::role_parent);
        c.owners.push_back(owner.uniqueId());
    }
    for (std::size_t i : c.AttributesByAncestor()) {
        const AttributeInfo& a = c.attributes[i];
        if (!a.readable) continue;
        if (!c.attributesByName.emplace(a.name, a.id).second && c.duplicateAttribute.empty())
            c.duplicateAttribute = a.name;
    }
    // The sections below are read for some callers only; a fault in one is kept for the
    // callers that need it, so that the others still get the class.
    try {
        for (const Uml::Class& a : c.ancestors) {
            std::set<Uml::AssociationRole> targeting =
                AssocSetProxy<Uml::AssociationRole>(a.impl, Uml::Class::role_associationRoles);
            for (const Uml::AssociationRole& r : targeting) {
                rest(r);
                Uml::AssociationRole far = Uml::OtherRole(r);
                rest(far);
                c.associationEnds.push_back({r, far});
                c.targetingRoleIds.insert(r.uniqueId());
            }
        }
    } catch (...) {
        c.associationEnds.clear();
        c.targetingRoleIds.clear();
        c.endsFault = std::current_exception();
    }
    try {
        // An association class's association: its own, else the first an ancestor has.
        Object assoc = PymProxy::FirstOf(cls.impl->getAssociation(Uml::Class::role_association, 0));
        if (assoc.isNull())
            for (const Uml::Class& a : c.ancestors) {
                assoc = PymProxy::FirstOf(a.impl->getAssociation(Uml::Class::role_association, 0));
                if (!assoc.isNull()) break;
            }
        if (!assoc.isNull()) {
            rest(assoc);
            c.association = Uml::Association(AdoptRef{}, assoc.cloneImpl());
            c.associationName = assoc.impl->getStringAttr(Uml::Association::attr_name);
            for (const Object& r : MakeObjectVector(
                     assoc.impl->getChildren(Uml::Association::role_roles, Uml::AssociationRole::metaClass))) {
                rest(r);
                c.associationRoles.push_back(Uml::AssociationRole(AdoptRef{}, r.cloneImpl()));
            }
        }
    } catch (...) {
        c.association = Uml::Association();
        c.associationRoles.clear();
        c.associationFault = std::current_exception();
    }
    try {
        auto name = [](const Object& role) {
            rest(role);
            return role.impl->getStringAttr(Uml::GenericRole::attr_name);
        };
        for (const Uml::Class& a : c.ancestors) {
            std::set<Uml::AssociationRole> targeting =
                AssocSetProxy<Uml::AssociationRole>(a.impl, Uml::Class::role_associationRoles);
            for (const Uml::AssociationRole& q : targeting) {
                rest(q);
                Uml::AssociationRole r = Uml::OtherRole(q);
                if (r.isNull()) continue;
                c.namedEnds.push_back({q, r});
                c.namedEndNames.push_back(name(r));
            }
            Object own = PymProxy::FirstOf(a.impl->getAssociation(Uml::Class::role_association, 0));
            if (own.isNull()) continue;
            rest(own);
            std::set<Uml::AssociationRole> roles =
                ChildrenProxy<Uml::AssociationRole>(own.impl, Uml::Association::role_roles);
            for (const Uml::AssociationRole& q : roles) {
                rest(q);
                Uml::AssociationRole r = Uml::OtherRole(q);
                if (r.isNull()) continue;
                c.namedEnds.push_back({q, r});
                c.namedEndNames.push_back(name(r));
            }
        }
    } catch (...) {
        c.namedEnds.clear();
        c.namedEndNames.clear();
    }
    try {
        for (const Uml::Class& a : c.ancestors) {
            std::set<Uml::CompositionParentRole> parentRoles =
                AssocSetProxy<Uml::CompositionParentRole>(a.impl, Uml::Class::role_parentRoles);
            for (const Uml::CompositionParentRole& pr : parentRoles) {
                // A role of a broken composition is left out: creation names its fault itself.
                try {
                    rest(pr);
                    Object cr = Uml::OtherRole(pr);
                    if (cr.isNull()) continue;
                    c.childRoles.push_back(compileComposition(cr, pr));
                } catch (...) {
                }
            }
        }
    } catch (...) {
        c.childRoles.clear();
    }
    try {
        for (const Uml::Class& a : c.ancestors) {
            std::set<Uml::CompositionChildRole> childRoles =
                AssocSetProxy<Uml::CompositionChildRole>(a.impl, Uml::Class::role_childRoles);
            for (const Uml::CompositionChildRole& cr : childRoles) {
                try {
                    rest(cr);
                    c.parentRoles.push_back(compileComposition(cr, parentRoleOf(cr)));
                } catch (...) {
                }
            }
        }
    } catch (...) {
        c.parentRoles.clear();
    }
    c.valuesWatched = currentReads != nullptr && currentReads->watched;
    return info;
}

std::shared_ptr<const AssociationRoleInfo> compileAssociationRole(const Object& role) {
    auto info = std::make_shared<AssociationRoleInfo>();
    AssociationRoleInfo& r = *info;
    r.role = Uml::AssociationRole(AdoptRef{}, role.cloneImpl());
    r.target = Uml::Class(AdoptRef{}, Uml::MetaPeer(role, Uml::AssociationRole::role_target).cloneImpl());
    try {
        r.otherRole = Uml::OtherRole(r.role);
        rest(r.otherRole);
    } catch (...) {
        r.otherRoleFault = std::current_exception();
    }
    Object assoc(role.impl->getParent(NullParentRole));
    rest(assoc);
    r.association = Uml::Association(AdoptRef{}, assoc.cloneImpl());
    r.linkClassIds = LinkClassIdsOf(role);
    if (!assoc.isNull())
        r.associationClass =
            Uml::Class(AdoptRef{}, Uml::MetaPeer(assoc, Uml::Association::role_assocClass).cloneImpl());
    r.name = role.impl->getStringAttr(Uml::GenericRole::attr_name);
    r.min = role.impl->getIntegerAttr(Uml::AssociationRole::attr_min);
    r.max = role.impl->getIntegerAttr(Uml::AssociationRole::attr_max);
    return info;
}

std::shared_ptr<const std::unordered_set<std::int32_t>> compileLinkClassIds(const Object& role) {
    auto ids = std::make_shared<std::unordered_set<std::int32_t>>();
    Object assoc(role.impl->getParent(NullParentRole));
    if (assoc.isNull()) return ids;
    rest(assoc);
    Object ac = Uml::MetaPeer(assoc, Uml::Association::role_assocClass);
    if (ac.isNull()) return ids;
    const std::set<Uml::Class> descendants = Uml::DescendantClasses(ac);
    restAll(descendants);
    for (const Uml::Class& c : descendants) ids->insert(c.uniqueId());
    return ids;
}

// --- what the Uml queries answer (pym/core/uml_queries.cpp asks these) ---

std::shared_ptr<const Ancestry> compileAncestry(const Object& cls) {
    auto a = std::make_shared<Ancestry>();
    // The class and everything reachable through its bases, each once. A visited set keeps
    // an inheritance cycle (the meta-model may come from outside) from running for ever.
    Uml::Class first(AdoptRef{}, cls.cloneImpl());
    a->classes.insert(first);
    std::vector<Uml::Class> todo{first};
    while (!todo.empty()) {
        Uml::Class c = todo.back();
        todo.pop_back();
        rest(c);
        std::set<Uml::Class> bases = AssocSetProxy<Uml::Class>(c.impl, Uml::Class::role_baseTypes);
        for (const Uml::Class& b : bases)
            if (a->classes.insert(b).second) todo.push_back(b);
    }
    for (const Uml::Class& c : a->classes) a->ids.insert(c.uniqueId());
    return a;
}

std::shared_ptr<const std::set<Uml::Attribute>> compileAncestorAttributes(const Object& cls) {
    auto result = std::make_shared<std::set<Uml::Attribute>>();
    const auto ancestry = AncestryOf(cls);  // held: the loop reads through it
    for (const Uml::Class& c : ancestry->classes) {
        std::set<Uml::Attribute> attrs = c.attributes();
        result->insert(attrs.begin(), attrs.end());
    }
    return result;
}

std::shared_ptr<const std::set<Uml::AssociationRole>> compileAncestorTargetRoles(const Object& cls) {
    auto result = std::make_shared<std::set<Uml::AssociationRole>>();
    const auto ancestry = AncestryOf(cls);  // held: the loop reads through it
    for (const Uml::Class& c : ancestry->classes) {
        std::set<Uml::AssociationRole> targeting =
            AssocSetProxy<Uml::AssociationRole>(c.impl, Uml::Class::role_associationRoles);
        for (const Uml::AssociationRole& r : targeting) {
            rest(r);
            Uml::AssociationRole other = Uml::OtherRole(r);
            rest(other);
            if (!other.isNull()) result->insert(other);  // a one-ended association reaches nothing
        }
    }
    return result;
}

Object compileCompositionBetween(const Object& childClass, const Object& parentClass) {
    const auto parentsKept = AncestryOf(parentClass);
    const auto childrenKept = AncestryOf(childClass);
    const std::set<Uml::Class>& parents = parentsKept->classes;
    Uml::Composition found;
    for (const Uml::Class& x : childrenKept->classes) {
        std::set<Uml::CompositionChildRole> roles = x.childRoles();
        for (const Uml::CompositionChildRole& cr : roles) {
            rest(cr);
            Uml::CompositionParentRole pr = Uml::OtherRole(cr);
            rest(pr);
            Uml::Class target = pr.target();
            if (parents.count(target) == 0) continue;
            if (!found.isNull()) return Uml::Composition();  // ambiguous
            found = cr.parent();
        }
    }
    return found;
}

// The meta objects a question is about, by address (the second is null for a question
// about one object).
struct Asked {
    const ObjectImpl* first;
    const ObjectImpl* second;
    bool operator==(const Asked& o) const { return first == o.first && second == o.second; }
};
struct AskedHash {
    std::size_t operator()(const Asked& k) const {
        const auto x = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(k.first));
        const auto y = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(k.second));
        return static_cast<std::size_t>(((x >> 4) * 0x9E3779B97F4A7C15ull) ^ (y >> 4));
    }
};
template <class V>
using Kept = std::unordered_map<Asked, V, AskedHash>;
template <class V>
using Shared = std::shared_ptr<const V>;

// What was compiled since the meta-model last changed: the one layer of kept answers about
// the meta-model, the Uml queries' included. Found by the addresses of the meta objects asked
// about, without asking the objects anything (a backend may answer getDataNetwork by a walk
// of its own); each of them is held so that its address cannot come back as another
// object's while the answer stands.
struct Compiled {
    PymKept::Counts counts;
    Kept<Shared<ClassInfo>> classes;
    Kept<Shared<CompositionInfo>> compositions;
    Kept<Shared<AssociationRoleInfo>> associationRoles;
    Kept<Shared<std::unordered_set<std::int32_t>>> linkClasses;
    Kept<Shared<Ancestry>> ancestry;
    Kept<Shared<std::set<Uml::Attribute>>> attributes;
    Kept<Shared<std::set<Uml::AssociationRole>>> targetRoles;
    Kept<Object> compositionsBetween;
    Kept<Object> peers;
    Kept<Object> parents;
    Kept<Object> childRoles;
    Kept<Object> otherRoles;
    Kept<Object> otherAssociationRoles;
    std::unordered_map<const ObjectImpl*, Object> held;
};

std::mutex& compiledLock() {
    static auto* m = new std::mutex;
    return *m;
}

// Never destroyed: the handles in it must not be released after the backends' statics are
// gone at exit. Called with the lock held; after an edit of the meta-model everything moves
// to `stale`, released by the caller once the lock is given up.
Compiled& compiled(std::unique_ptr<Compiled>& stale) {
    static auto* c = new Compiled;
    const PymKept::Counts now = PymKept::Counts::Now();
    if (c->counts != now) {
        if (!stale) stale = std::make_unique<Compiled>(std::move(*c));
        *c = Compiled();
        c->counts = now;
    }
    return *c;
}

template <class V>
struct IsShared : std::false_type {};
template <class T>
struct IsShared<std::shared_ptr<T>> : std::true_type {};

// A thread's last kept answers to one question, before the lock and the table: the backends
// ask the same few about every object they make or link. An entry stands for the counts it
// was kept under; an address cannot name another meta object while they stand, since the
// kept answers of those counts hold the objects. Only shared answers are held here: they
// outlive the table they were kept in, and no handle is released when the thread ends.
template <class V>
class Front {
public:
    const V* find(const Asked& key, const PymKept::Counts& now) const {
        const Entry& e = slots_[slot(key)];
        return e.counts == now && e.key == key && e.value ? &e.value : nullptr;
    }
    void keep(const Asked& key, const PymKept::Counts& at, const V& value) {
        slots_[slot(key)] = Entry{key, at, value};
    }

private:
    static constexpr std::size_t kSlots = 8;
    // From the top bits of the product: meta objects of one size lie a multiple of it apart,
    // and the low bits of their addresses agree.
    static std::size_t slot(const Asked& key) {
        const auto x = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key.first));
        const auto y = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key.second));
        return static_cast<std::size_t>(((x ^ (y * 31)) * 0x9E3779B97F4A7C15ull) >> 61);
    }
    struct Entry {
        Asked key{nullptr, nullptr};
        PymKept::Counts counts;
        V value;
    };
    Entry slots_[kSlots];
};

// The kept answer about `objects` (one or two), or `compile()`: kept when every meta object
// asked about and every one the compile read is watched, unless the meta-model changed while
// it was compiled. The compile runs without the lock: it asks for other kept answers itself.
// Each caller (each `Compile`) has a front of its own.
template <class V, std::size_t N, class Compile>
V lookup(Kept<V> Compiled::*member, const Object* const (&objects)[N], Compile compile) {
    static_assert(N == 1 || N == 2);
    const Asked key{objects[0]->impl, N == 2 ? objects[N - 1]->impl : nullptr};
    constexpr bool fronted = IsShared<V>::value;
    [[maybe_unused]] Front<V>* front = nullptr;
    if constexpr (fronted) {
        thread_local Front<V> mine;
        front = &mine;
        if (const V* v = front->find(key, PymKept::Counts::Now())) return *v;
    }
    std::unique_ptr<Compiled> stale;
    PymKept::Counts at;
    {
        std::lock_guard<std::mutex> g(compiledLock());
        Compiled& c = compiled(stale);
        auto it = (c.*member).find(key);
        if (it != (c.*member).end()) {
            if constexpr (fronted) front->keep(key, c.counts, it->second);
            return it->second;
        }
        at = c.counts;
    }
    Reads reads;
    reads.outer = currentReads;
    for (const Object* o : objects)
        if (!watched(*o)) reads.watched = false;
    struct Scope {
        Reads& r;
        explicit Scope(Reads& x) : r(x) { currentReads = &r; }
        ~Scope() {
            currentReads = r.outer;
            if (!r.watched && r.outer) r.outer->watched = false;
        }
    };
    V value;
    {
        Scope scope(reads);
        value = compile();
    }
    if (!reads.watched) return value;
    std::lock_guard<std::mutex> g(compiledLock());
    Compiled& c = compiled(stale);
    if (c.counts == at) {
        (c.*member).emplace(key, value);
        for (const Object* o : objects) c.held.try_emplace(o->impl, *o);
        if constexpr (fronted) front->keep(key, at, value);
    }
    return value;
}

void requireObject(const Object& o) {
    if (o.impl == nullptr || o.uniqueId() == 0) throw pym_exception(NullObjectException());
}

}  // namespace

std::shared_ptr<const ClassInfo> ClassOf(const Object& cls) {
    requireObject(cls);
    return lookup(&Compiled::classes, {&cls}, [&] { return compileClass(cls); });
}

std::shared_ptr<const CompositionInfo> CompositionOfChildRole(const Object& childRole) {
    requireObject(childRole);
    return lookup(&Compiled::compositions, {&childRole}, [&] {
        return std::make_shared<const CompositionInfo>(compileComposition(childRole, parentRoleOf(childRole)));
    });
}

std::shared_ptr<const CompositionInfo> CompositionOfParentRole(const Object& parentRole) {
    requireObject(parentRole);
    return lookup(&Compiled::compositions, {&parentRole}, [&] {
        Object childRole = Uml::OtherRole(Uml::CompositionParentRole(AdoptRef{}, parentRole.cloneImpl()));
        return std::make_shared<const CompositionInfo>(compileComposition(childRole, parentRole));
    });
}

std::shared_ptr<const AssociationRoleInfo> AssociationRoleOf(const Object& role) {
    requireObject(role);
    return lookup(&Compiled::associationRoles, {&role}, [&] { return compileAssociationRole(role); });
}

std::shared_ptr<const Ancestry> AncestryOf(const Object& cls) {
    return lookup(&Compiled::ancestry, {&cls}, [&] { return compileAncestry(cls); });
}

std::shared_ptr<const std::unordered_set<std::int32_t>> AncestorIdsOf(const Object& cls) {
    requireObject(cls);
    auto a = AncestryOf(cls);
    return std::shared_ptr<const std::unordered_set<std::int32_t>>(a, &a->ids);
}

std::shared_ptr<const std::unordered_set<std::int32_t>> LinkClassIdsOf(const Object& role) {
    requireObject(role);
    return lookup(&Compiled::linkClasses, {&role}, [&] { return compileLinkClassIds(role); });
}

std::shared_ptr<const std::set<Uml::Attribute>> AncestorAttributesOf(const Object& cls) {
    return lookup(&Compiled::attributes, {&cls}, [&] { return compileAncestorAttributes(cls); });
}

std::shared_ptr<const std::set<Uml::AssociationRole>> AncestorTargetRolesOf(const Object& cls) {
    return lookup(&Compiled::targetRoles, {&cls}, [&] { return compileAncestorTargetRoles(cls); });
}

Object CompositionBetween(const Object& childClass, const Object& parentClass) {
    return lookup(&Compiled::compositionsBetween, {&childClass, &parentClass},
                  [&] { return compileCompositionBetween(childClass, parentClass); });
}

Object PeerOf(const Object& metaObject, const Object& role) {
    return lookup(&Compiled::peers, {&metaObject, &role},
                  [&] { return PymProxy::FirstOf(metaObject.impl->getAssociation(role, ASSOCMODE_PEERS)); });
}

Object ParentOf(const Object& metaObject, const Object& parentRole) {
    return lookup(&Compiled::parents, {&metaObject, &parentRole},
                  [&] { return Object(metaObject.impl->getParent(parentRole)); });
}

Object ChildRoleOfComposition(const Object& composition) {
    return lookup(&Compiled::childRoles, {&composition}, [&] {
        return PymProxy::FirstOf(
            composition.impl->getChildren(Uml::Composition::role_childRole, Uml::CompositionChildRole::metaClass));
    });
}

Object OtherCompositionRole(const Object& role, bool ofChildRole) {
    return lookup(&Compiled::otherRoles, {&role}, [&]() -> Object {
        if (ofChildRole) {
            Uml::Composition comp = Uml::CompositionChildRole(AdoptRef{}, role.cloneImpl()).parent();
            rest(comp);
            return comp.parentRole();
        }
        Uml::Composition comp = Uml::CompositionParentRole(AdoptRef{}, role.cloneImpl()).parent();
        rest(comp);
        return comp.childRole();
    });
}

Object OtherAssociationRole(const Object& role) {
    auto read = [&]() -> Object {
        Uml::Association assoc = Uml::AssociationRole(AdoptRef{}, role.cloneImpl()).parent();
        rest(assoc);
        std::set<Uml::AssociationRole> roles = assoc.roles();
        restAll(roles);
        // An association with fewer than two roles has no other one.
        if (roles.size() < 2) return Object();
        auto it = roles.begin();
        if (it->uniqueId() == role.uniqueId()) ++it;
        return *it;
    };
    // The null role meets its fault where it always did.
    if (role.impl == nullptr || role.uniqueId() == 0) return read();
    return lookup(&Compiled::otherAssociationRoles, {&role}, read);
}

void ClassInfo::CheckEnds() const {
    if (endsFault) std::rethrow_exception(endsFault);
}

void ClassInfo::CheckAssociation() const {
    if (associationFault) std::rethrow_exception(associationFault);
}

const Uml::AssociationRole& AssociationRoleInfo::OtherRole() const {
    if (otherRoleFault) std::rethrow_exception(otherRoleFault);
    return otherRole;
}

Object DeducedChildRole(const Object& childClass, const Object& parentClass) {
    Uml::Composition comp = Uml::FindComposition(childClass, parentClass);
    if (comp.isNull()) return Object();
    return Uml::CompositionChildRoleOf(comp);
}

std::string Subject(const Object& childClass, const Object& parentClass) {
    return childClass.impl->getStringAttr(Uml::Class::attr_name) + "-s in " +
           parentClass.impl->getStringAttr(Uml::Class::attr_name) + "-s";
}

std::string WhyNoRoleDeduced(const Object& childClass, const Object& parentClass) {
    // The compositions Uml::FindComposition looks through: a child role of the child class or
    // a base whose parent role targets the parent class or a base.
    std::set<Uml::Class> parents = Uml::AncestorClasses(parentClass);
    std::vector<std::string> roles;
    for (const Uml::Class& x : Uml::AncestorClasses(childClass)) {
        std::set<Uml::CompositionChildRole> childRoles = x.childRoles();
        for (const Uml::CompositionChildRole& cr : childRoles) {
            Uml::CompositionParentRole pr = Uml::OtherRole(cr);
            Uml::Class target = pr.target();
            if (parents.count(target) != 0) roles.push_back("'" + std::string(cr.name()) + "'");
        }
    }
    if (roles.empty()) return ": no composition joins the two classes";
    if (roles.size() == 1) return "";
    std::string list;
    for (std::size_t i = 0; i < roles.size(); ++i)
        list += (i == 0 ? "" : i + 1 == roles.size() ? " and " : ", ") + roles[i];
    return ": " + (roles.size() == 2 ? std::string("two") : std::to_string(roles.size())) +
           " compositions join the two classes, with the child roles " + list;
}

// --- the setters' check ---

namespace {

// The array setter whose encoded text the next setStringAttr writes (its attribute is
// setter_check::arrayTextAttr).
Setter arrayTextSetter = Setter::String;

using setter_check::Passed;

const char* setterName(Setter s) {
    switch (s) {
    case Setter::String: return "setStringAttr";
    case Setter::Boolean: return "setBooleanAttr";
    case Setter::Integer: return "setIntegerAttr";
    case Setter::Real: return "setRealAttr";
    case Setter::StringArray: return "setStringAttrArr";
    case Setter::BooleanArray: return "setBooleanAttrArr";
    case Setter::IntegerArray: return "setIntegerAttrArr";
    case Setter::RealArray: return "setRealAttrArr";
    }
    return "a setter";
}

const char* kindName(Kind k) {
    switch (k) {
    case Kind::String: return "String";
    case Kind::Integer: return "Integer";
    case Kind::Real: return "Real";
    case Kind::Boolean: return "Boolean";
    }
    return "?";
}

std::string kindText(Kind k, bool array) { return std::string(kindName(k)) + (array ? " array" : ""); }

Kind setterKind(Setter s) {
    switch (s) {
    case Setter::String: case Setter::StringArray: return Kind::String;
    case Setter::Boolean: case Setter::BooleanArray: return Kind::Boolean;
    case Setter::Integer: case Setter::IntegerArray: return Kind::Integer;
    case Setter::Real: case Setter::RealArray: return Kind::Real;
    }
    return Kind::String;
}

bool setterArray(Setter s) { return s >= Setter::StringArray; }

// A name for a message; what can not be read is named by its id.
std::string nameOf(const Object& metaObject, const Object& nameAttr) {
    try {
        return metaObject.impl->getStringAttr(nameAttr);
    } catch (...) {
        return "#" + std::to_string(metaObject.uniqueId());
    }
}

[[noreturn]] void refuseForeign(const ClassInfo& cls, const Object& attr, Setter setter) {
    std::string owner = "(none)";
    try {
        Object o = Uml::MetaParent(attr, Uml::Attribute::role_parent);
        if (!o.isNull()) owner = nameOf(o, Uml::Class::attr_name);
    } catch (...) {
    }
    throw pym_exception(std::string(setterName(setter)) + ": attribute '" + nameOf(attr, Uml::Attribute::attr_name) +
                        "' of class " + owner + " is not an attribute of class " + cls.name +
                        " nor of any of its bases; nothing was set");
}


// The encoded text of an array is read back by the array's getter: a text that does not decode
// as the array's kind would throw at every read.
void refuseUndecodable(const ClassInfo& cls, const AttributeInfo& a, const std::string* text) {
    if (text == nullptr || a.kind == Kind::String) return;
    try {
        switch (a.kind) {
        case Kind::Integer: PymArrays::DecodeIntegerArray(*text); break;
        case Kind::Real: PymArrays::DecodeRealArray(*text); break;
        case Kind::Boolean: PymArrays::DecodeBooleanArray(*text); break;
        case Kind::String: break;
        }
    } catch (const pym_exception& e) {
        throw pym_exception("setStringAttr: the text given to attribute '" + a.name + "' of class " + cls.name +
                            " (of kind " + kindText(a.kind, true) + ") is not an encoded " + kindName(a.kind) +
                            " array (" + e.what() + "); nothing was set");
    }
}


// The look-up of the compiled class, when the setter has not passed under these counts yet.
[[gnu::noinline]] void checkSetterCompiled(const Object& cls, const Object& attr, Setter setter, const std::string* text,
                                           Passed& slot, const PymKept::Counts& at) {
    if (cls.impl == nullptr || cls.uniqueId() == 0 || attr.impl == nullptr || attr.uniqueId() == 0) return;
    if (Uml::IsUmlClass(cls)) return;
    const auto info = ClassOf(cls);
    // Kept for the next set once it passes (a String's text on an array is read each time).
    auto pass = [&] {
        if (info->valuesWatched && at.Current()) slot = Passed{cls.impl, attr.impl, setter, at};
    };
    const std::int32_t id = attr.uniqueId();
    const AttributeInfo* found = nullptr;
    for (const AttributeInfo& a : info->attributes)
        if (a.id == id) {
            found = &a;
            break;
        }
    if (found == nullptr) refuseForeign(*info, attr, setter);
    if (!found->readable || !found->known) return;
    const Kind kind = setterKind(setter);
    const bool array = setterArray(setter);
    if (found->kind == kind && found->array == array) return pass();
    // An array's encoded text written as a string, as the wire conversion writes every array.
    if (setter == Setter::String && found->array) return refuseUndecodable(*info, *found, text);
    throw pym_exception(std::string(setterName(setter)) + ": attribute '" + found->name + "' of class " + info->name +
                        " is of kind " + kindText(found->kind, found->array) + ", and " + setterName(setter) +
                        " writes a " + kindText(kind, array) + "; nothing was set");
}

}  // namespace

namespace setter_check {

Passed passed[16];
const ObjectImpl* arrayTextAttr = nullptr;

void Check(const Object& cls, const Object& attr, Setter setter, const std::string* text) {
    if (arrayTextAttr != nullptr && setter == Setter::String && arrayTextAttr == attr.impl) {
        setter = arrayTextSetter;  // the text of an array setter's own encoding
        arrayTextAttr = nullptr;
        text = nullptr;
    }
    const PymKept::Counts now = PymKept::Counts::Now();
    Passed& slot = passed[Slot(cls.impl, attr.impl, setter)];
    if (slot.cls == cls.impl && slot.attr == attr.impl && slot.setter == setter && slot.counts == now) return;
    checkSetterCompiled(cls, attr, setter, text, slot, now);
}

}  // namespace setter_check

ArrayTextWrite::ArrayTextWrite(const Object& attr, Setter setter)
    : outer_(setter_check::arrayTextAttr), outerSetter_(arrayTextSetter) {
    setter_check::arrayTextAttr = attr.impl;
    arrayTextSetter = setter;
}
ArrayTextWrite::~ArrayTextWrite() {
    setter_check::arrayTextAttr = outer_;
    arrayTextSetter = outerSetter_;
}

}  // namespace PymMeta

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

// A meta object whose values are announced when they change (see Uml::WatchMetaValues).
bool watched(const Object& o) {
    return o.uniqueId() != 0 && o.impl->getDataNetwork() == nullptr && Uml::WatchMetaValues(o.impl);
}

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
    c.childRole = Uml::CompositionChildRole(AdoptRef{}, childRole.cloneImpl());
    c.parentRole = Uml::CompositionParentRole(AdoptRef{}, parentRole.cloneImpl());
    const Object& either = childRole.isNull() ? parentRole : childRole;
    if (!either.isNull())
        c.composition = Uml::Composition(AdoptRef{}, Object(either.impl->getParent(NullParentRole)).cloneImpl());
    if (!childRole.isNull()) {
        c.childClass =
            Uml::Class(AdoptRef{}, Uml::MetaPeer(childRole, Uml::CompositionChildRole::role_target).cloneImpl());
        c.childRoleName = Uml::ChildRoleName(childRole);
    }
    if (!parentRole.isNull())
        c.parentClass =
            Uml::Class(AdoptRef{}, Uml::MetaPeer(parentRole, Uml::CompositionParentRole::role_target).cloneImpl());
    return c;
}

std::shared_ptr<const ClassInfo> compileClass(const Object& cls) {
    auto info = std::make_shared<ClassInfo>();
    ClassInfo& c = *info;
    c.cls = Uml::Class(AdoptRef{}, cls.cloneImpl());
    c.id = cls.uniqueId();
    bool allWatched = umlAttributesWatched() && watched(cls);
    c.name = cls.impl->getStringAttr(Uml::Class::attr_name);
    c.ancestors = *Uml::AncestorClassesShared(cls);
    for (const Uml::Class& a : c.ancestors) {
        c.ancestorIds.insert(a.uniqueId());
        if (!watched(a)) allWatched = false;
    }
    const auto attributes = Uml::AncestorAttributesShared(cls);
    c.attributes.reserve(attributes->size());
    for (const Uml::Attribute& a : *attributes) {
        c.attributes.push_back(readAttribute(a));
        if (!watched(a)) allWatched = false;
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
                c.associationEnds.push_back({r, Uml::OtherRole(r)});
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
            c.association = Uml::Association(AdoptRef{}, assoc.cloneImpl());
            c.associationName = assoc.impl->getStringAttr(Uml::Association::attr_name);
            for (const Object& r : MakeObjectVector(
                     assoc.impl->getChildren(Uml::Association::role_roles, Uml::AssociationRole::metaClass)))
                c.associationRoles.push_back(Uml::AssociationRole(AdoptRef{}, r.cloneImpl()));
        }
    } catch (...) {
        c.association = Uml::Association();
        c.associationRoles.clear();
        c.associationFault = std::current_exception();
    }
    try {
        auto name = [](const Object& role) { return role.impl->getStringAttr(Uml::GenericRole::attr_name); };
        for (const Uml::Class& a : c.ancestors) {
            std::set<Uml::AssociationRole> targeting =
                AssocSetProxy<Uml::AssociationRole>(a.impl, Uml::Class::role_associationRoles);
            for (const Uml::AssociationRole& q : targeting) {
                Uml::AssociationRole r = Uml::OtherRole(q);
                if (r.isNull()) continue;
                c.namedEnds.push_back({q, r});
                c.namedEndNames.push_back(name(r));
            }
            Object own = PymProxy::FirstOf(a.impl->getAssociation(Uml::Class::role_association, 0));
            if (own.isNull()) continue;
            std::set<Uml::AssociationRole> roles =
                ChildrenProxy<Uml::AssociationRole>(own.impl, Uml::Association::role_roles);
            for (const Uml::AssociationRole& q : roles) {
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
                    Object cr = Uml::OtherRole(pr);
                    if (cr.isNull()) continue;
                    c.childRoles.push_back(compileComposition(cr, pr));
                    if (!watched(cr)) allWatched = false;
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
                    c.parentRoles.push_back(compileComposition(cr, parentRoleOf(cr)));
                } catch (...) {
                }
            }
        }
    } catch (...) {
        c.parentRoles.clear();
    }
    c.valuesWatched = allWatched;
    return info;
}

std::shared_ptr<const AssociationRoleInfo> compileAssociationRole(const Object& role) {
    auto info = std::make_shared<AssociationRoleInfo>();
    AssociationRoleInfo& r = *info;
    r.role = Uml::AssociationRole(AdoptRef{}, role.cloneImpl());
    r.target = Uml::Class(AdoptRef{}, Uml::MetaPeer(role, Uml::AssociationRole::role_target).cloneImpl());
    try {
        r.otherRole = Uml::OtherRole(r.role);
    } catch (...) {
        r.otherRoleFault = std::current_exception();
    }
    Object assoc(role.impl->getParent(NullParentRole));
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

std::shared_ptr<const std::unordered_set<std::int32_t>> compileAncestorIds(const Object& cls) {
    auto ids = std::make_shared<std::unordered_set<std::int32_t>>();
    const auto ancestors = Uml::AncestorClassesShared(cls);  // held: the loop reads through it
    for (const Uml::Class& c : *ancestors) ids->insert(c.uniqueId());
    return ids;
}

std::shared_ptr<const std::unordered_set<std::int32_t>> compileLinkClassIds(const Object& role) {
    auto ids = std::make_shared<std::unordered_set<std::int32_t>>();
    Object assoc(role.impl->getParent(NullParentRole));
    if (assoc.isNull()) return ids;
    Object ac = Uml::MetaPeer(assoc, Uml::Association::role_assocClass);
    if (ac.isNull()) return ids;
    for (const Uml::Class& c : Uml::DescendantClasses(ac)) ids->insert(c.uniqueId());
    return ids;
}

// What was compiled since the meta-model last changed. Found by the address of the meta
// object asked about, which is held so that its address cannot come back as another
// object's while the answer stands.
struct Compiled {
    std::uint64_t model = 0;
    std::uint64_t values = 0;
    std::unordered_map<const ObjectImpl*, std::shared_ptr<const ClassInfo>> classes;
    std::unordered_map<const ObjectImpl*, std::shared_ptr<const CompositionInfo>> compositions;
    std::unordered_map<const ObjectImpl*, std::shared_ptr<const AssociationRoleInfo>> associationRoles;
    std::unordered_map<const ObjectImpl*, std::shared_ptr<const std::unordered_set<std::int32_t>>> linkClasses;
    std::unordered_map<const ObjectImpl*, std::shared_ptr<const std::unordered_set<std::int32_t>>> ancestorIds;
    std::unordered_map<const ObjectImpl*, Object> held;
};

std::mutex& compiledLock() {
    static auto* m = new std::mutex;
    return *m;
}

// Never destroyed, as the kept Uml answers: the handles in it must not be released after the
// backends' statics are gone at exit. Called with the lock held; after an edit of the
// meta-model everything moves to `stale`, released by the caller once the lock is given up.
Compiled& compiled(std::unique_ptr<Compiled>& stale) {
    static auto* c = new Compiled;
    const std::uint64_t model = Uml::MetaModelGeneration();
    const std::uint64_t values = Uml::MetaValueGeneration();
    if (c->model != model || c->values != values) {
        if (!stale) stale = std::make_unique<Compiled>(std::move(*c));
        *c = Compiled();
        c->model = model;
        c->values = values;
    }
    return *c;
}

bool keepable(const Object& o) {
    return o.impl != nullptr && o.uniqueId() != 0 && o.impl->getDataNetwork() == nullptr;
}

// The compiled answer about `o`, or `compile()`: kept when `o` is a meta object, unless the
// meta-model changed while it was compiled. The compile runs without the lock: it asks for
// other compiled answers and kept Uml answers itself.
template <class V, class Compile>
std::shared_ptr<const V> lookup(std::unordered_map<const ObjectImpl*, std::shared_ptr<const V>> Compiled::*member,
                                const Object& o, Compile compile) {
    if (o.impl == nullptr || o.uniqueId() == 0) throw pym_exception(NullObjectException());
    std::unique_ptr<Compiled> stale;
    std::uint64_t model, values;
    {
        std::lock_guard<std::mutex> g(compiledLock());
        Compiled& c = compiled(stale);
        auto it = (c.*member).find(o.impl);
        if (it != (c.*member).end()) return it->second;
        model = c.model;
        values = c.values;
    }
    if (!keepable(o)) return compile();
    std::shared_ptr<const V> value = compile();
    std::lock_guard<std::mutex> g(compiledLock());
    Compiled& c = compiled(stale);
    if (c.model == model && c.values == values) {
        (c.*member).emplace(o.impl, value);
        c.held.try_emplace(o.impl, o);
    }
    return value;
}

}  // namespace

std::shared_ptr<const ClassInfo> ClassOf(const Object& cls) {
    return lookup(&Compiled::classes, cls, [&] { return compileClass(cls); });
}

std::shared_ptr<const CompositionInfo> CompositionOfChildRole(const Object& childRole) {
    return lookup(&Compiled::compositions, childRole, [&] {
        return std::make_shared<const CompositionInfo>(compileComposition(childRole, parentRoleOf(childRole)));
    });
}

std::shared_ptr<const CompositionInfo> CompositionOfParentRole(const Object& parentRole) {
    return lookup(&Compiled::compositions, parentRole, [&] {
        Object childRole = Uml::OtherRole(Uml::CompositionParentRole(AdoptRef{}, parentRole.cloneImpl()));
        return std::make_shared<const CompositionInfo>(compileComposition(childRole, parentRole));
    });
}

std::shared_ptr<const AssociationRoleInfo> AssociationRoleOf(const Object& role) {
    return lookup(&Compiled::associationRoles, role, [&] { return compileAssociationRole(role); });
}

std::shared_ptr<const std::unordered_set<std::int32_t>> AncestorIdsOf(const Object& cls) {
    return lookup(&Compiled::ancestorIds, cls, [&] { return compileAncestorIds(cls); });
}

std::shared_ptr<const std::unordered_set<std::int32_t>> LinkClassIdsOf(const Object& role) {
    return lookup(&Compiled::linkClasses, role, [&] { return compileLinkClassIds(role); });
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

}  // namespace PymMeta

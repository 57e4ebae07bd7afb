// The compiled meta-model: what the backends, the file formats and the wire conversion ask
// of a class or a role, read once from its Uml meta objects and kept apart from the data.
// A compiled class or role is kept until the meta-model next changes (either count of
// pym/core/uml.h: Uml::MetaModelGeneration for children and links, Uml::MetaValueGeneration
// for names, types, defaults and flags); those counts are the one point every edit of a
// meta object passes through, so a kept answer never outlives an edit.
//
//   auto info = PymMeta::ClassOf(obj.impl->type());
//   for (const PymMeta::AttributeInfo& a : info->attributes)
//       if (a.kind == PymMeta::Kind::Integer && !a.array) ...
//   if (info->IsDerivedFrom(base.uniqueId())) ...
//
// The Uml queries (ancestors, attributes, the composition joining two classes, a role's
// target...) answer from the same kept answers, so that one cache and one watch decide what
// is current. An answer is kept only when every meta object it rests on is watched
// (Uml::Watched): meta objects of a data network, and objects moved in from one until they
// are watched, are compiled on every call. Remote meta objects (bound through the Backplane)
// are kept like the in-memory ones, their binding moving the count; their values never
// change once read, so their backend watches them all.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pym/core/attribute_kind.h"
#include "pym/core/kept_answer.h"
#include "pym/core/uml.h"

namespace PymMeta {


struct AttributeInfo {
    Uml::Attribute attr;
    std::int32_t id = 0;
    std::string name;
    std::string typeText;
    bool known = false;  // typeText names a kind; `kind` is meaningful only then
    Kind kind = Kind::String;
    bool array = false;  // max other than 0 and 1
    bool ordered = false;
    bool nonpersistent = false;
    std::int64_t min = 0;
    std::int64_t max = 1;
    std::vector<std::string> defaults;  // the defvalue list
    // False when reading the attribute failed: only `attr` and `id` are set, and callers
    // that need its values read them through the object interface (meeting the same fault).
    bool readable = true;
};

// A composition between two classes, seen from one of its roles.
struct CompositionInfo {
    Uml::Composition composition;
    Uml::CompositionChildRole childRole;
    Uml::CompositionParentRole parentRole;
    Uml::Class childClass;   // the child role's target
    Uml::Class parentClass;  // the parent role's target
    std::string childRoleName;  // as Uml::ChildRoleName names it
};

// An association role as it is navigated: `role` leads from an object to its peers.
struct AssociationRoleInfo {
    Uml::AssociationRole role;
    Uml::AssociationRole otherRole;  // null for an association with fewer than two roles
    std::exception_ptr otherRoleFault;  // what reading the other role threw, if it did
    Uml::Class target;               // the peers' class
    Uml::Association association;
    Uml::Class associationClass;     // null for a plain association
    // The association class and its descendants (empty for a plain association).
    std::shared_ptr<const std::unordered_set<std::int32_t>> linkClassIds;
    std::string name;
    std::int64_t min = 0;
    std::int64_t max = 1;
    int linkMode() const;  // ASSOCMODE_LINKS with an association class, else ASSOCMODE_PEERS
    // The other role, or what reading it threw, again.
    const Uml::AssociationRole& OtherRole() const;
};

struct ClassInfo {
    Uml::Class cls;
    std::int32_t id = 0;
    std::string name;
    std::set<Uml::Class> ancestors;  // the class itself and every base, each once
    std::unordered_set<std::int32_t> ancestorIds;
    // Own and inherited, in Uml::AncestorAttributes order.
    std::vector<AttributeInfo> attributes;
    std::vector<std::int32_t> owners;  // per attribute, the id of the class declaring it
    // The roles of the associations whose one end is an ancestor, per ancestor in `ancestors`
    // order and role order: `targeting` is the end on this side, `far` leads to the peers
    // (null for a one-ended association).
    struct AssociationEnd {
        Uml::AssociationRole targeting;
        Uml::AssociationRole far;
    };
    std::vector<AssociationEnd> associationEnds;
    std::unordered_set<std::int32_t> targetingRoleIds;
    // The ends a link is named by in a file, in the order names are matched: per ancestor,
    // the ends targeting it, then the roles of the association it is the class of
    // (`targeting` is then that role's other end).
    std::vector<AssociationEnd> namedEnds;
    std::vector<std::string> namedEndNames;  // the name of each `far` of namedEnds
    // Attribute ids by name, per ancestor in `ancestors` order; `duplicateAttribute` is the
    // first name met twice (empty when names are unique), which then maps to the first.
    std::unordered_map<std::string, std::int32_t> attributesByName;
    std::string duplicateAttribute;
    // For an association class: its association (its own, else the first ancestor's) and
    // that association's roles.
    Uml::Association association;
    std::string associationName;
    std::vector<Uml::AssociationRole> associationRoles;
    // The compositions in which an object of this class is the parent, in ancestor order.
    std::vector<CompositionInfo> childRoles;
    // The compositions in which an object of this class is the child, per ancestor in
    // `ancestors` order and child role order.
    std::vector<CompositionInfo> parentRoles;
    // True when every meta object read for this class announces its changes (see
    // Uml::WatchMetaValues): values read from it are as current as the count says.
    bool valuesWatched = false;

    // What reading associationEnds/targetingRoleIds or association threw, again (a
    // meta object that cannot answer); nothing when they were read.
    std::exception_ptr endsFault, associationFault;
    void CheckEnds() const;
    void CheckAssociation() const;

    bool IsDerivedFrom(std::int32_t baseId) const { return ancestorIds.count(baseId) != 0; }
    // The attributes this class declares itself among `attributes`, by index, per ancestor
    // in `ancestors` order and attribute order within each.
    std::vector<std::size_t> AttributesByAncestor() const;
    const CompositionInfo* ChildRoleNamed(const std::string& name) const;
    const AssociationEnd* EndNamed(const std::string& name) const;
};

// The attribute read as it is now; throws what the meta object throws.
AttributeInfo ReadAttribute(const Uml::Attribute& attr);

// One of the class's compiled attributes as it is now: `compiled` itself when the class's
// values are watched and it was read, else read again into `scratch` (throwing what the
// meta object throws).
const AttributeInfo& Current(const ClassInfo& cls, const AttributeInfo& compiled, AttributeInfo& scratch);

// The compiled class; `cls` must not be the null object.
std::shared_ptr<const ClassInfo> ClassOf(const Object& cls);
// The composition of a composition child role, or of a parent role.
std::shared_ptr<const CompositionInfo> CompositionOfChildRole(const Object& childRole);
std::shared_ptr<const CompositionInfo> CompositionOfParentRole(const Object& parentRole);
std::shared_ptr<const AssociationRoleInfo> AssociationRoleOf(const Object& role);
// The ids of an association role's association class and its descendants (empty for a
// plain association): what getAssociation asks of a role on every call. Reads no more
// than that, since the compile of an association role asks for its peers itself.
std::shared_ptr<const std::unordered_set<std::int32_t>> LinkClassIdsOf(const Object& role);

// The class and its ancestors, each once, and their ids: what Uml::AncestorClasses and
// Uml::IsDerivedFrom answer, and the first thing a class's compile asks.
struct Ancestry {
    std::set<Uml::Class> classes;
    std::unordered_set<std::int32_t> ids;
};
std::shared_ptr<const Ancestry> AncestryOf(const Object& cls);
// The answers of the kept Uml queries (pym/core/uml.h names what each answers).
std::shared_ptr<const std::set<Uml::Attribute>> AncestorAttributesOf(const Object& cls);
std::shared_ptr<const std::set<Uml::AssociationRole>> AncestorTargetRolesOf(const Object& cls);
Object CompositionBetween(const Object& childClass, const Object& parentClass);
Object PeerOf(const Object& metaObject, const Object& role);
Object ParentOf(const Object& metaObject, const Object& parentRole);
Object ChildRoleOfComposition(const Object& composition);
// The other role of a composition child role (`ofChildRole`) or parent role.
Object OtherCompositionRole(const Object& role, bool ofChildRole);
// The other role of an association role (the first of its association's roles that is not
// the role itself), or the null handle for an association with fewer than two roles.
Object OtherAssociationRole(const Object& role);

// The ids of the class and its ancestors: ClassInfo::ancestorIds, for the questions that
// the reading of a class's own meta objects asks (a typed children query) and so must not
// wait for the whole class.
std::shared_ptr<const std::unordered_set<std::int32_t>> AncestorIdsOf(const Object& cls);
inline bool IsDerivedFrom(const Object& cls, const Object& base) {
    return cls.uniqueId() == base.uniqueId() || AncestorIdsOf(cls)->count(base.uniqueId()) != 0;
}
// The child role of the one composition joining the classes, or the null handle.
Object DeducedChildRole(const Object& childClass, const Object& parentClass);
// "<child class>-s in <parent class>-s", the subject of the creation messages.
std::string Subject(const Object& childClass, const Object& parentClass);
// Why no child role can be deduced for the classes, to follow "Role must be specified for"
// and the subject: no composition joins them, or the child roles of those that do.
std::string WhyNoRoleDeduced(const Object& childClass, const Object& parentClass);

// --- What the setters of the object interface may write ---

// The eight setters, by what they write.
enum class Setter : std::uint8_t { String, Boolean, Integer, Real, StringArray, BooleanArray, IntegerArray, RealArray };

// Refuses (pym_exception, before anything is written) a setter on an object of class `cls`
// whose attribute belongs to neither the class nor one of its bases, or whose kind, or single
// value or array, is not the attribute's: a value no file of any backend can hold under the
// object's element or record, or one the attribute's own getter can never read back. Every
// backend calls it first in each of its setters; one look-up of the compiled class, no text
// read. Passed without a look: an object without a class yet (the bootstrap's), objects of
// the Uml classes themselves (whose meta-model is fixed, and which paradigm initialisers
// write while it is being built), the null attribute (the backend refuses it as it does), and
// an attribute whose type names no kind or that cannot be read (its readers meet the fault).
// setStringAttr may write an array attribute of any kind: the text is the array's encoding (as
// the default array bodies and the wire conversion write it); `text`, when given, must then
// decode as the array's kind.
void CheckSetter(const Object& cls, const Object& attr, Setter setter, const std::string* text = nullptr);

// What CheckSetter keeps (pym/core/meta_model.cpp): the setters that passed, by the addresses
// of class and attribute, for the meta-model's counts they passed under, so that a model built
// object by object pays a compare per set. Objects are used by one thread at a time
// (pym/core/object.h), so this is plain data.
namespace setter_check {
struct Passed {
    const ObjectImpl* cls = nullptr;
    const ObjectImpl* attr = nullptr;
    Setter setter = Setter::String;
    PymKept::Counts counts;
};
extern Passed passed[16];
// The attribute whose array text the next setStringAttr writes (see ArrayTextWrite), or null.
extern const ObjectImpl* arrayTextAttr;
// Meta objects lie a few dozen bytes apart: their low bits above the alignment differ.
inline std::size_t Slot(const ObjectImpl* cls, const ObjectImpl* attr, Setter setter) {
    const auto x = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(cls));
    const auto y = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(attr));
    return static_cast<std::size_t>(((x >> 4) ^ (y >> 4) ^ static_cast<std::uint64_t>(setter)) & 15u);
}
void Check(const Object& cls, const Object& attr, Setter setter, const std::string* text);
}  // namespace setter_check

[[gnu::always_inline]] inline void CheckSetter(const Object& cls, const Object& attr, Setter setter,
                                               const std::string* text) {
    // The setStringAttr of an array setter's text is checked as that array setter, below.
    if (setter_check::arrayTextAttr == nullptr) {
        const setter_check::Passed& p = setter_check::passed[setter_check::Slot(cls.impl, attr.impl, setter)];
        if (p.cls == cls.impl && p.attr == attr.impl && p.setter == setter && p.counts.Current()) return;
    }
    setter_check::Check(cls, attr, setter, text);
}

// Held by the default array bodies of ObjectImpl around the setStringAttr that writes an
// array's encoded text: that one call, on that attribute, is checked as the array setter
// `setter`, and its text is not read again.
class ArrayTextWrite {
public:
    ArrayTextWrite(const Object& attr, Setter setter);
    ~ArrayTextWrite();
    ArrayTextWrite(const ArrayTextWrite&) = delete;
    ArrayTextWrite& operator=(const ArrayTextWrite&) = delete;

private:
    const ObjectImpl* outer_;
    Setter outerSetter_;
};

}  // namespace PymMeta

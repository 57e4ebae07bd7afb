// The Uml meta-meta-model: typed handles of its twelve classes, the 80 process-wide meta
// handles, the bootstrap that builds it, and the queries over any paradigm's meta-model.
// Every backend, file format and paradigm API reads meta objects through this header.
//
// Note for the in-memory backend: the meta objects are in-memory objects, but pym_core
// cannot see that backend. pym_mem must compile pym/core/uml_mem_bootstrap.cpp (add
// ${PROJECT_SOURCE_DIR}/pym/core/uml_mem_bootstrap.cpp to its sources); that file installs
// the three primitives (new meta object, raw child link, raw peer link) that
// Uml::Initialize builds with. Without it Uml::Initialize throws a clear pym_exception.
// Meta objects are never freed (see KeepMetaModel), so no StaticObject destructor runs
// for them after pym_mem's own statics are gone at exit.
//
//   Uml::Initialize();
//   Uml::Class port = Uml::ClassByName(GLYN::umlDiagram, "Port");
//   std::string n = port.name();                          // typed: a StringAttrProxy
//   n = port.impl->getStringAttr(Uml::Class::attr_name);  // the same through the interface
//   for (const Uml::Attribute& a : Uml::AncestorAttributes(port)) { std::string t = a.type(); }
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pym/core/object.h"
#include "pym/core/uml_proxies.h"

struct ParadigmDescriptor;

namespace Uml {

class Diagram;
class Class;
class Attribute;
class Association;
class AssociationRole;
class Composition;
class CompositionParentRole;
class CompositionChildRole;
class GenericRole;
class TaggedValue;
class Constraint;
class ConstraintDefinition;

class GenericRole : public TypedObject {
    PYM_TYPED_HANDLE(GenericRole, TypedObject)
    static Class metaClass;
    static Attribute attr_isNavigable;
    static Attribute attr_name;
    BooleanAttrProxy isNavigable() const;
    StringAttrProxy name() const;
};

class CompositionParentRole : public GenericRole {
    PYM_TYPED_HANDLE(CompositionParentRole, GenericRole)
    PYM_CREATABLE(CompositionParentRole)
    static Class metaClass;
    static AssociationRole role_target;
    static CompositionParentRole role_parent;
    AssocEndProxy<Class> target() const;
    ParentProxy<Composition> parent() const;
};

class CompositionChildRole : public GenericRole {
    PYM_TYPED_HANDLE(CompositionChildRole, GenericRole)
    PYM_CREATABLE(CompositionChildRole)
    static Class metaClass;
    static Attribute attr_max;
    static Attribute attr_min;
    static AssociationRole role_target;
    static CompositionParentRole role_parent;
    IntegerAttrProxy max() const;
    IntegerAttrProxy min() const;
    AssocEndProxy<Class> target() const;
    ParentProxy<Composition> parent() const;
};

class AssociationRole : public GenericRole {
    PYM_TYPED_HANDLE(AssociationRole, GenericRole)
    PYM_CREATABLE(AssociationRole)
    static Class metaClass;
    static Attribute attr_max;
    static Attribute attr_min;
    static Attribute attr_isPrimary;
    static AssociationRole role_target;
    static CompositionParentRole role_parent;
    IntegerAttrProxy max() const;
    IntegerAttrProxy min() const;
    BooleanAttrProxy isPrimary() const;
    AssocEndProxy<Class> target() const;
    ParentProxy<Association> parent() const;
};

class TaggedValue : public TypedObject {
    PYM_TYPED_HANDLE(TaggedValue, TypedObject)
    PYM_CREATABLE(TaggedValue)
    static Class metaClass;
    static Attribute attr_value;
    static Attribute attr_name;
    static CompositionParentRole role_assocParent;
    static CompositionParentRole role_classParent;
    StringAttrProxy value() const;
    StringAttrProxy name() const;
    ParentProxy<Association> assocParent() const;
    ParentProxy<Class> classParent() const;
};

class Association : public TypedObject {
    PYM_TYPED_HANDLE(Association, TypedObject)
    PYM_CREATABLE(Association)
    static Class metaClass;
    static Attribute attr_nonpersistent;
    static Attribute attr_name;
    static CompositionChildRole role_roles;
    static CompositionChildRole role_tagValues;
    static AssociationRole role_assocClass;
    static CompositionParentRole role_parent;
    BooleanAttrProxy nonpersistent() const;
    StringAttrProxy name() const;
    ChildrenProxy<AssociationRole> roles() const;
    ChildrenProxy<TaggedValue> tagValues() const;
    AssocEndProxy<Class> assocClass() const;
    ParentProxy<Diagram> parent() const;
};

class Constraint : public TypedObject {
    PYM_TYPED_HANDLE(Constraint, TypedObject)
    PYM_CREATABLE(Constraint)
    static Class metaClass;
    static Attribute attr_description;
    static Attribute attr_name;
    static Attribute attr_expression;
    static CompositionParentRole role_parent;
    StringAttrProxy description() const;
    StringAttrProxy name() const;
    StringAttrProxy expression() const;
    ParentProxy<Class> parent() const;
};

class Class : public TypedObject {
    PYM_TYPED_HANDLE(Class, TypedObject)
    PYM_CREATABLE(Class)
    static Class metaClass;
    static Attribute attr_isAbstract;
    static Attribute attr_stereotype;
    static Attribute attr_name;
    static Attribute attr_from;
    static AssociationRole role_parentRoles;
    static AssociationRole role_childRoles;
    static AssociationRole role_association;
    static AssociationRole role_associationRoles;
    static AssociationRole role_baseTypes;
    static AssociationRole role_subTypes;
    static CompositionChildRole role_definitions;
    static CompositionChildRole role_tagValues;
    static CompositionChildRole role_attributes;
    static CompositionChildRole role_constraints;
    static CompositionParentRole role_parent;
    BooleanAttrProxy isAbstract() const;
    StringAttrProxy stereotype() const;
    StringAttrProxy name() const;
    StringAttrProxy from() const;
    AssocSetProxy<CompositionParentRole> parentRoles() const;
    AssocSetProxy<CompositionChildRole> childRoles() const;
    AssocEndProxy<Association> association() const;
    AssocSetProxy<AssociationRole> associationRoles() const;
    AssocSetProxy<Class> baseTypes() const;
    AssocSetProxy<Class> subTypes() const;
    ChildrenProxy<ConstraintDefinition> definitions() const;
    ChildrenProxy<TaggedValue> tagValues() const;
    ChildrenProxy<Attribute> attributes() const;
    ChildrenProxy<Constraint> constraints() const;
    ParentProxy<Diagram> parent() const;
};

class Diagram : public TypedObject {
    PYM_TYPED_HANDLE(Diagram, TypedObject)
    PYM_CREATABLE(Diagram)
    static Class metaClass;
    static Attribute attr_name;
    static CompositionChildRole role_classes;
    static CompositionChildRole role_associations;
    static CompositionChildRole role_compositions;
    StringAttrProxy name() const;
    ChildrenProxy<Class> classes() const;
    ChildrenProxy<Association> associations() const;
    ChildrenProxy<Composition> compositions() const;
};

class Composition : public TypedObject {
    PYM_TYPED_HANDLE(Composition, TypedObject)
    PYM_CREATABLE(Composition)
    static Class metaClass;
    static Attribute attr_nonpersistent;
    static Attribute attr_name;
    static CompositionChildRole role_childRole;
    static CompositionChildRole role_parentRole;
    static CompositionParentRole role_parent;
    BooleanAttrProxy nonpersistent() const;
    StringAttrProxy name() const;
    ChildProxy<CompositionChildRole> childRole() const;
    ChildProxy<CompositionParentRole> parentRole() const;
    ParentProxy<Diagram> parent() const;
};

class ConstraintDefinition : public TypedObject {
    PYM_TYPED_HANDLE(ConstraintDefinition, TypedObject)
    PYM_CREATABLE(ConstraintDefinition)
    static Class metaClass;
    static Attribute attr_stereotype;
    static Attribute attr_name;
    static Attribute attr_parameterList;
    static Attribute attr_expression;
    static Attribute attr_returnType;
    static CompositionParentRole role_parent;
    StringAttrProxy stereotype() const;
    StringAttrProxy name() const;
    StringAttrProxy parameterList() const;
    StringAttrProxy expression() const;
    StringAttrProxy returnType() const;
    ParentProxy<Class> parent() const;
};

class Attribute : public TypedObject {
    PYM_TYPED_HANDLE(Attribute, TypedObject)
    PYM_CREATABLE(Attribute)
    static Class metaClass;
    static Attribute attr_name;
    static Attribute attr_type;
    static Attribute attr_defvalue;
    static Attribute attr_min;
    static Attribute attr_max;
    static Attribute attr_visibility;
    static Attribute attr_ordered;
    static Attribute attr_nonpersistent;
    static Attribute attr_registry;
    static CompositionParentRole role_parent;
    StringAttrProxy name() const;
    StringAttrProxy type() const;
    StringArrAttrProxy defvalue() const;
    IntegerAttrProxy min() const;
    IntegerAttrProxy max() const;
    StringAttrProxy visibility() const;
    BooleanAttrProxy ordered() const;
    BooleanAttrProxy nonpersistent() const;
    BooleanAttrProxy registry() const;
    ParentProxy<Class> parent() const;
};

PYM_TYPED_HANDLE_BODY(GenericRole)
PYM_TYPED_HANDLE_BODY(CompositionParentRole)
PYM_CREATABLE_BODY(CompositionParentRole)
PYM_TYPED_HANDLE_BODY(CompositionChildRole)
PYM_CREATABLE_BODY(CompositionChildRole)
PYM_TYPED_HANDLE_BODY(AssociationRole)
PYM_CREATABLE_BODY(AssociationRole)
PYM_TYPED_HANDLE_BODY(TaggedValue)
PYM_CREATABLE_BODY(TaggedValue)
PYM_TYPED_HANDLE_BODY(Association)
PYM_CREATABLE_BODY(Association)
PYM_TYPED_HANDLE_BODY(Constraint)
PYM_CREATABLE_BODY(Constraint)
PYM_TYPED_HANDLE_BODY(Class)
PYM_CREATABLE_BODY(Class)
PYM_TYPED_HANDLE_BODY(Diagram)
PYM_CREATABLE_BODY(Diagram)
PYM_TYPED_HANDLE_BODY(Composition)
PYM_CREATABLE_BODY(Composition)
PYM_TYPED_HANDLE_BODY(ConstraintDefinition)
PYM_CREATABLE_BODY(ConstraintDefinition)
PYM_TYPED_HANDLE_BODY(Attribute)
PYM_CREATABLE_BODY(Attribute)

// The diagram object of the Uml paradigm and its descriptor (registered as "Uml").
extern Diagram umlDiagram;
extern ParadigmDescriptor descriptor;

// Builds the meta-model; does nothing after the first call.
void Initialize();
// True for the classes of the Uml meta-model itself (Class, Attribute, ...): the meta objects
// that the bootstrap and every paradigm's initialiser write before their classes are whole.
bool IsUmlClass(const Object& cls);

// --- Building meta-models (the Uml bootstrap and test or tool paradigms) ---

// A new in-memory meta object whose type is the given class handle itself (the handle
// must outlive the object). Reference count 1, no archetype.
Object NewStaticMetaObject(const Object& cls);
Diagram CreateDiagram();
Class CreateClass();
Attribute CreateAttribute();
Association CreateAssociation();
AssociationRole CreateAssociationRole();
Composition CreateComposition();
CompositionParentRole CreateCompositionParentRole();
CompositionChildRole CreateCompositionChildRole();

// Raw links, nothing verified: the child is filed under the child role's id (and gains the
// reference the parent's entry holds); a peer link adds an entry on both ends.
void LinkChild(const Object& parent, const Object& childRole, const Object& child);
void LinkPeers(const Object& object, const Object& role, const Object& peer, const Object& peerRole);

void InitDiagram(const Diagram& diagram, const std::string& name);
// Null `stereotype`/`from` leave the attribute unset.
void InitClass(const Class& cls, const Diagram& diagram, const std::string& name, bool isAbstract,
               const char* stereotype = nullptr, const char* from = nullptr);
void InitAttribute(const Attribute& attr, const Class& cls, const std::string& name, const std::string& type,
                   bool nonpersistent, bool registry, std::int64_t min, std::int64_t max, bool ordered,
                   const std::string& visibility, const std::vector<std::string>& defaults);
void InitAssociation(const Association& assoc, const Diagram& diagram, const std::string& name);
void InitAssociationRole(const AssociationRole& role, const Association& assoc, const std::string& name,
                         bool isNavigable, bool isPrimary, std::int64_t min, std::int64_t max, const Class& target);
void InitComposition(const Composition& comp, const Diagram& diagram, const std::string& name);
void InitCompositionParentRole(const CompositionParentRole& role, const Composition& comp, const std::string& name,
                               bool isNavigable, const Class& target);
void InitCompositionChildRole(const CompositionChildRole& role, const Composition& comp, const std::string& name,
                              bool isNavigable, std::int64_t min, std::int64_t max, const Class& target);
void AddInheritance(const Class& base, const Class& derived);
// Keeps a meta-model's diagram (and so every meta object below it) alive to the end of
// the process; each paradigm initialiser calls it once it has built its diagram.
void KeepMetaModel(const Object& diagram);

// The primitives a backend gives the bootstrap (see the note at the top).
struct MetaObjectBackend {
    ObjectImpl* (*newObject)(const Object* cls);  // reference count 1; null on failure
    void (*linkChild)(ObjectImpl* parent, std::int32_t childRoleId, ObjectImpl* child);
    void (*linkPeer)(ObjectImpl* object, std::int32_t roleId, ObjectImpl* peer);
};
void InstallMetaObjectBackend(const MetaObjectBackend& backend);
bool HasMetaObjectBackend();

// --- Queries over a meta-model ---

// Arguments are meta objects of any backend (a class argument is typically a `type()`).
AssociationRole OtherRole(const AssociationRole& role);
CompositionChildRole OtherRole(const CompositionParentRole& role);
CompositionParentRole OtherRole(const CompositionChildRole& role);
Class ClassByName(const Object& diagram, const std::string& name);
std::set<Class> AncestorClasses(const Object& cls);
std::set<Class> DescendantClasses(const Object& cls);
std::set<AssociationRole> AssociationTargetRoles(const Object& cls);
std::set<AssociationRole> AncestorAssociationTargetRoles(const Object& cls);
std::set<Attribute> AncestorAttributes(const Object& cls);
Composition FindComposition(const Object& childClass, const Object& parentClass);
bool IsDerivedFrom(const Object& cls, const Object& base);
std::string RoleAccessName(const Object& role);
std::string ChildRoleName(const Object& role);
bool IsPolymorphicChildRole(const Object& childRole);

// Every new object asks the same questions of its class, so the answers of AncestorClasses,
// AncestorAttributes, AncestorAssociationTargetRoles, FindComposition and IsDerivedFrom are
// those of the compiled meta-model (pym/core/meta_model.h): kept once given while every meta
// object they rest on is watched (Watched below), until the meta-model changes. The
// bootstrap's links (LinkChild, LinkPeers, and so every Init* and AddInheritance), the
// binding of remote meta objects and the in-memory backend, for every change of the children
// or links of its watched objects (however made: the object operations, the typed API), say
// so here; so must any other backend that holds meta objects.
void NoteMetaModelChange();
// The count of those changes, for callers that keep answers of their own built on them.
std::uint64_t MetaModelGeneration();
// What a new object gets from its class (the defaults of its attributes) is kept beyond the
// links: it also rests on values of meta objects (names, defaults, the non-persistent flag).
// A backend whose objects serve as meta objects can watch them: WatchMetaValues marks one and
// is true when the backend will call NoteMetaValueChange whenever a value of a marked object
// changes (or when the object's values cannot change at all). Objects no backend watches are
// never kept on.
using MetaValueWatch = bool (*)(ObjectImpl* metaObject);
// Adds a backend's watch; each backend that holds meta objects adds its own, and
// WatchMetaValues asks them in turn.
void SetMetaValueWatch(MetaValueWatch watch);
bool WatchMetaValues(ObjectImpl* metaObject);
// The one test every kept answer about the meta-model passes, for each meta object the answer
// rests on (however that object came into the meta-model: made in place, moved in with
// setParent from a data network, bound remotely): a non-null object outside any data network
// that a backend watches, so that each change of its values, children or links moves one of
// the two counts. An answer resting on any other object is worked out anew on every call.
bool Watched(const Object& metaObject);
void NoteMetaValueChange();
std::uint64_t MetaValueGeneration();
// The two counts themselves, for the check that every setter of every backend makes
// (PymMeta::CheckSetter) to read without a call.
namespace generations {
extern std::atomic<std::uint64_t> model;
extern std::atomic<std::uint64_t> values;
}  // namespace generations
// The same answers shared, not copied, for the paths that ask on every object.
std::shared_ptr<const std::set<Class>> AncestorClassesShared(const Object& cls);
std::shared_ptr<const std::set<Attribute>> AncestorAttributesShared(const Object& cls);
std::shared_ptr<const std::set<AssociationRole>> AncestorAssociationTargetRolesShared(const Object& cls);
// The first peer of a meta object under a role (a role's target, say), and a composition's
// child role (its first child under Composition::role_childRole); kept like the above, as are
// OtherRole's answers for composition roles.
Object MetaPeer(const Object& metaObject, const Object& role);
// The parent of a meta object under a role (an attribute's class, say), kept like MetaPeer.
Object MetaParent(const Object& metaObject, const Object& parentRole);
Object CompositionChildRoleOf(const Object& composition);

}  // namespace Uml

// Role handles holding the null object: as the role of getChildren/getParent, any role.
extern Uml::CompositionChildRole NullChildRole;
extern Uml::CompositionParentRole NullParentRole;

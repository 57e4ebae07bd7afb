// Meta handles of the Uml paradigm (null until Uml::Initialize) and the accessors of
// its typed handles.
#include "pym/core/uml.h"

namespace Uml {

// Each meta handle is default-constructed here, so it holds the null object until it is filled in.
// The accessors below give their proxies a reference to these statics, not a copy, so a proxy
// reads whatever the handle holds at the moment it is used. Because the statics live for the whole
// program, that reference never dangles.
Class GenericRole::metaClass;
Class CompositionParentRole::metaClass;
Class CompositionChildRole::metaClass;
Class AssociationRole::metaClass;
Class TaggedValue::metaClass;
Class Association::metaClass;
Class Constraint::metaClass;
Class Class::metaClass;
Class Diagram::metaClass;
Class Composition::metaClass;
Class ConstraintDefinition::metaClass;
Class Attribute::metaClass;
// Each class has its own statics for the attributes and roles it exposes, even when the names
// match, such as the separate role_target of CompositionParentRole, CompositionChildRole and
// AssociationRole. Filling in one class's handle leaves the same-named handles of other classes
// null.
Attribute GenericRole::attr_isNavigable;
Attribute GenericRole::attr_name;
AssociationRole CompositionParentRole::role_target;
CompositionParentRole CompositionParentRole::role_parent;
Attribute CompositionChildRole::attr_max;
Attribute CompositionChildRole::attr_min;
AssociationRole CompositionChildRole::role_target;
CompositionParentRole CompositionChildRole::role_parent;
Attribute AssociationRole::attr_max;
Attribute AssociationRole::attr_min;
Attribute AssociationRole::attr_isPrimary;
AssociationRole AssociationRole::role_target;
CompositionParentRole AssociationRole::role_parent;
Attribute TaggedValue::attr_value;
Attribute TaggedValue::attr_name;
CompositionParentRole TaggedValue::role_assocParent;
CompositionParentRole TaggedValue::role_classParent;
Attribute Association::attr_nonpersistent;
Attribute Association::attr_name;
CompositionChildRole Association::role_roles;
CompositionChildRole Association::role_tagValues;
AssociationRole Association::role_assocClass;
CompositionParentRole Association::role_parent;
Attribute Constraint::attr_description;
Attribute Constraint::attr_name;
Attribute Constraint::attr_expression;
CompositionParentRole Constraint::role_parent;
Attribute Class::attr_isAbstract;
Attribute Class::attr_stereotype;
Attribute Class::attr_name;
Attribute Class::attr_from;
AssociationRole Class::role_parentRoles;
AssociationRole Class::role_childRoles;
AssociationRole Class::role_association;
AssociationRole Class::role_associationRoles;
AssociationRole Class::role_baseTypes;
AssociationRole Class::role_subTypes;
CompositionChildRole Class::role_definitions;
CompositionChildRole Class::role_tagValues;
CompositionChildRole Class::role_attributes;
CompositionChildRole Class::role_constraints;
CompositionParentRole Class::role_parent;
Attribute Diagram::attr_name;
CompositionChildRole Diagram::role_classes;
CompositionChildRole Diagram::role_associations;
CompositionChildRole Diagram::role_compositions;
Attribute Composition::attr_nonpersistent;
Attribute Composition::attr_name;
CompositionChildRole Composition::role_childRole;
CompositionChildRole Composition::role_parentRole;
CompositionParentRole Composition::role_parent;
Attribute ConstraintDefinition::attr_stereotype;
Attribute ConstraintDefinition::attr_name;
Attribute ConstraintDefinition::attr_parameterList;
Attribute ConstraintDefinition::attr_expression;
Attribute ConstraintDefinition::attr_returnType;
CompositionParentRole ConstraintDefinition::role_parent;
Attribute Attribute::attr_name;
Attribute Attribute::attr_type;
Attribute Attribute::attr_defvalue;
Attribute Attribute::attr_min;
Attribute Attribute::attr_max;
Attribute Attribute::attr_visibility;
Attribute Attribute::attr_ordered;
Attribute Attribute::attr_nonpersistent;
Attribute Attribute::attr_registry;
CompositionParentRole Attribute::role_parent;
// The diagram handle, defined next to the meta handles and default-constructed like them.
Diagram umlDiagram;

// No accessor touches the backend when it is called. It only pairs the object's impl with the meta
// handle. The proxy reads on conversion or get() and writes on assignment, always with direct =
// true. For example, `role.isNavigable() = false` calls setBooleanAttr(attr_isNavigable, false,
// true) and yields false.
BooleanAttrProxy GenericRole::isNavigable() const { return {impl, attr_isNavigable}; }
StringAttrProxy GenericRole::name() const { return {impl, attr_name}; }
// Reads take the first object of the association list through PymProxy::FirstOf and adopt it
// without a class check. Assigning a peer writes a one-element list, or an empty one for the null
// object, in ASSOCMODE_PEERS mode.
AssocEndProxy<Class> CompositionParentRole::target() const { return {impl, role_target}; }
// A ParentProxy goes through Composition::Cast on every read. A parent of another class throws
// "Invalid cast", while the null object passes.
ParentProxy<Composition> CompositionParentRole::parent() const { return {impl, role_parent}; }
// The value is a std::int64_t. RoleAccessName narrows it to 32 bits and treats any value other
// than 1 as "many".
IntegerAttrProxy CompositionChildRole::max() const { return {impl, attr_max}; }
IntegerAttrProxy CompositionChildRole::min() const { return {impl, attr_min}; }
AssocEndProxy<Class> CompositionChildRole::target() const { return {impl, role_target}; }
ParentProxy<Composition> CompositionChildRole::parent() const { return {impl, role_parent}; }
IntegerAttrProxy AssociationRole::max() const { return {impl, attr_max}; }
IntegerAttrProxy AssociationRole::min() const { return {impl, attr_min}; }
BooleanAttrProxy AssociationRole::isPrimary() const { return {impl, attr_isPrimary}; }
AssocEndProxy<Class> AssociationRole::target() const { return {impl, role_target}; }
ParentProxy<Association> AssociationRole::parent() const { return {impl, role_parent}; }
// Plain string attribute. Reading copies the string out of the backend each time, and comparing
// with == also does a full read.
StringAttrProxy TaggedValue::value() const { return {impl, attr_value}; }
StringAttrProxy TaggedValue::name() const { return {impl, attr_name}; }
// TaggedValue has two parent accessors, one per parent role handle. Each is checked against its
// own class on read.
ParentProxy<Association> TaggedValue::assocParent() const { return {impl, role_assocParent}; }
ParentProxy<Class> TaggedValue::classParent() const { return {impl, role_classParent}; }
BooleanAttrProxy Association::nonpersistent() const { return {impl, attr_nonpersistent}; }
StringAttrProxy Association::name() const { return {impl, attr_name}; }
// Every read builds a fresh std::set from getChildren, narrowed by default to children of
// AssociationRole::metaClass. Changes made later are not seen by a set already taken.
ChildrenProxy<AssociationRole> Association::roles() const { return {impl, role_roles}; }
ChildrenProxy<TaggedValue> Association::tagValues() const { return {impl, role_tagValues}; }
AssocEndProxy<Class> Association::assocClass() const { return {impl, role_assocClass}; }
ParentProxy<Diagram> Association::parent() const { return {impl, role_parent}; }
StringAttrProxy Constraint::description() const { return {impl, attr_description}; }
StringAttrProxy Constraint::name() const { return {impl, attr_name}; }
StringAttrProxy Constraint::expression() const { return {impl, attr_expression}; }
ParentProxy<Class> Constraint::parent() const { return {impl, role_parent}; }
BooleanAttrProxy Class::isAbstract() const { return {impl, attr_isAbstract}; }
StringAttrProxy Class::stereotype() const { return {impl, attr_stereotype}; }
StringAttrProxy Class::name() const { return {impl, attr_name}; }
StringAttrProxy Class::from() const { return {impl, attr_from}; }
// The += operator of an AssocSetProxy reads the whole set, inserts one peer and writes the whole
// set back. Two proxies interleaving reads and writes can therefore overwrite each other's
// additions.
AssocSetProxy<CompositionParentRole> Class::parentRoles() const { return {impl, role_parentRoles}; }
AssocSetProxy<CompositionChildRole> Class::childRoles() const { return {impl, role_childRoles}; }
AssocEndProxy<Association> Class::association() const { return {impl, role_association}; }
AssocSetProxy<AssociationRole> Class::associationRoles() const { return {impl, role_associationRoles}; }
// Only the baseTypes and subTypes sets are read by the queries in uml_queries.cpp, which walk
// subTypes to find descendants.
AssocSetProxy<Class> Class::baseTypes() const { return {impl, role_baseTypes}; }
AssocSetProxy<Class> Class::subTypes() const { return {impl, role_subTypes}; }
ChildrenProxy<ConstraintDefinition> Class::definitions() const { return {impl, role_definitions}; }
ChildrenProxy<TaggedValue> Class::tagValues() const { return {impl, role_tagValues}; }
ChildrenProxy<Attribute> Class::attributes() const { return {impl, role_attributes}; }
ChildrenProxy<Constraint> Class::constraints() const { return {impl, role_constraints}; }
ParentProxy<Diagram> Class::parent() const { return {impl, role_parent}; }
StringAttrProxy Diagram::name() const { return {impl, attr_name}; }
ChildrenProxy<Class> Diagram::classes() const { return {impl, role_classes}; }
ChildrenProxy<Association> Diagram::associations() const { return {impl, role_associations}; }
ChildrenProxy<Composition> Diagram::compositions() const { return {impl, role_compositions}; }
BooleanAttrProxy Composition::nonpersistent() const { return {impl, attr_nonpersistent}; }
StringAttrProxy Composition::name() const { return {impl, attr_name}; }
// Both role accessors of a Composition are ChildProxy reads. Each is narrowed to its own handle
// type's metaClass and returns the first match without a class check.
ChildProxy<CompositionChildRole> Composition::childRole() const { return {impl, role_childRole}; }
ChildProxy<CompositionParentRole> Composition::parentRole() const { return {impl, role_parentRole}; }
ParentProxy<Diagram> Composition::parent() const { return {impl, role_parent}; }
StringAttrProxy ConstraintDefinition::stereotype() const { return {impl, attr_stereotype}; }
StringAttrProxy ConstraintDefinition::name() const { return {impl, attr_name}; }
StringAttrProxy ConstraintDefinition::parameterList() const { return {impl, attr_parameterList}; }
StringAttrProxy ConstraintDefinition::expression() const { return {impl, attr_expression}; }
StringAttrProxy ConstraintDefinition::returnType() const { return {impl, attr_returnType}; }
ParentProxy<Class> ConstraintDefinition::parent() const { return {impl, role_parent}; }
StringAttrProxy Attribute::name() const { return {impl, attr_name}; }
StringAttrProxy Attribute::type() const { return {impl, attr_type}; }
// The only string-array accessor here. Assigning a whole list normalises it first if the attribute
// is ordered. Indexing gives an item proxy that edits its own copy of the list and writes all of
// it back.
StringArrAttrProxy Attribute::defvalue() const { return {impl, attr_defvalue}; }
IntegerAttrProxy Attribute::min() const { return {impl, attr_min}; }
IntegerAttrProxy Attribute::max() const { return {impl, attr_max}; }
StringAttrProxy Attribute::visibility() const { return {impl, attr_visibility}; }
BooleanAttrProxy Attribute::ordered() const { return {impl, attr_ordered}; }
BooleanAttrProxy Attribute::nonpersistent() const { return {impl, attr_nonpersistent}; }
BooleanAttrProxy Attribute::registry() const { return {impl, attr_registry}; }
ParentProxy<Class> Attribute::parent() const { return {impl, role_parent}; }

}  // namespace Uml

// Both are default-constructed outside the Uml namespace, so each holds the null object for the
// life of the program.
Uml::CompositionChildRole NullChildRole;
Uml::CompositionParentRole NullParentRole;

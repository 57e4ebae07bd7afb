// The Uml bootstrap (the meta-model built directly from meta objects, without a data
// network), checked casts, object creation and the string-array proxies.
#include "pym/core/uml.h"

#include <algorithm>

#include "pym/core/data_network.h"

namespace Uml {

namespace {

// A function-local static, so it is initialised on first use even when a backend installs itself
// from another file's static initialiser; all three entries stay null until
// InstallMetaObjectBackend.
MetaObjectBackend& metaBackend() {
    static MetaObjectBackend b{nullptr, nullptr, nullptr};
    return b;
}

// True until Initialize gets past its backend check; it is read and cleared only there.
bool& pendingInitialisation() {
    static bool flag = true;  // set when the process starts
    return flag;
}

// A backend counts as installed once its newObject entry is set.
void requireBackend() {
    if (!metaBackend().newObject)
        throw pym_exception("Uml meta objects need the in-memory backend (pym_mem) linked into the program");
}

// Makes an untyped meta object of class cls through the backend and converts it with T::Cast; the
// untyped handle is released when the function returns.
template <class T>
T createTyped(const Object& cls) {
    Object untyped = NewStaticMetaObject(cls);
    return T::Cast(untyped);
}

}  // namespace

// Pairs the Uml diagram handle with Initialize; UmlRegistration below registers it under the name
// "Uml".
ParadigmDescriptor descriptor{&umlDiagram, &Initialize};

// Replaces all entries at once; HasMetaObjectBackend then reports whether newObject is set.
void InstallMetaObjectBackend(const MetaObjectBackend& backend) { metaBackend() = backend; }
bool HasMetaObjectBackend() { return metaBackend().newObject != nullptr; }

Object NewStaticMetaObject(const Object& cls) {
    requireBackend();
    // The backend gets the address of the class handle rather than its value, and the handle takes
    // over the reference it returns. During Initialize, the first objects are made while their
    // class handles are still being filled in.
    return Object(metaBackend().newObject(&cls));
}

Diagram CreateDiagram() { return createTyped<Diagram>(Diagram::metaClass); }
Class CreateClass() { return createTyped<Class>(Class::metaClass); }
Attribute CreateAttribute() { return createTyped<Attribute>(Attribute::metaClass); }
Association CreateAssociation() { return createTyped<Association>(Association::metaClass); }
AssociationRole CreateAssociationRole() { return createTyped<AssociationRole>(AssociationRole::metaClass); }
Composition CreateComposition() { return createTyped<Composition>(Composition::metaClass); }
CompositionParentRole CreateCompositionParentRole() {
    return createTyped<CompositionParentRole>(CompositionParentRole::metaClass);
}
CompositionChildRole CreateCompositionChildRole() {
    return createTyped<CompositionChildRole>(CompositionChildRole::metaClass);
}

void LinkChild(const Object& parent, const Object& childRole, const Object& child) {
    requireBackend();
    metaBackend().linkChild(parent.impl, childRole.uniqueId(), child.impl);
    // Every link made through these helpers is followed by NoteMetaModelChange.
    NoteMetaModelChange();
}

// Links in both directions, each end under the role on its own side. For AddInheritance, the base
// gets the derived class under subTypes, and the derived class gets the base under baseTypes.
void LinkPeers(const Object& object, const Object& role, const Object& peer, const Object& peerRole) {
    requireBackend();
    metaBackend().linkPeer(object.impl, role.uniqueId(), peer.impl);
    metaBackend().linkPeer(peer.impl, peerRole.uniqueId(), object.impl);
    NoteMetaModelChange();
}

void InitDiagram(const Diagram& diagram, const std::string& name) { diagram.name() = name; }

// Links the class under the diagram before setting its attributes; stereotype and from are written
// only when non-null.
void InitClass(const Class& cls, const Diagram& diagram, const std::string& name, bool isAbstract,
               const char* stereotype, const char* from) {
    LinkChild(diagram, Diagram::role_classes, cls);
    cls.name() = name;
    if (stereotype) cls.stereotype() = stereotype;
    if (from) cls.from() = from;
    cls.isAbstract() = isAbstract;
}

// Links the attribute under its class, then writes each property; the whole defaults vector goes
// into defvalue as one array.
void InitAttribute(const Attribute& attr, const Class& cls, const std::string& name, const std::string& type,
                   bool nonpersistent, bool registry, std::int64_t min, std::int64_t max, bool ordered,
                   const std::string& visibility, const std::vector<std::string>& defaults) {
    LinkChild(cls, Class::role_attributes, attr);
    attr.name() = name;
    attr.type() = type;
    attr.min() = min;
    attr.max() = max;
    attr.nonpersistent() = nonpersistent;
    attr.registry() = registry;
    attr.ordered() = ordered;
    attr.visibility() = visibility;
    attr.defvalue() = defaults;
}

void InitAssociation(const Association& assoc, const Diagram& diagram, const std::string& name) {
    LinkChild(diagram, Diagram::role_associations, assoc);
    assoc.name() = name;
}

// Besides the link under the association, the role and its target class are linked both ways, with
// the class seeing the role through role_associationRoles.
void InitAssociationRole(const AssociationRole& role, const Association& assoc, const std::string& name,
                         bool isNavigable, bool isPrimary, std::int64_t min, std::int64_t max, const Class& target) {
    LinkChild(assoc, Association::role_roles, role);
    LinkPeers(role, AssociationRole::role_target, target, Class::role_associationRoles);
    role.name() = name;
    role.isNavigable() = isNavigable;
    role.isPrimary() = isPrimary;
    role.min() = min;
    role.max() = max;
}

void InitComposition(const Composition& comp, const Diagram& diagram, const std::string& name) {
    LinkChild(diagram, Diagram::role_compositions, comp);
    comp.name() = name;
}

void InitCompositionParentRole(const CompositionParentRole& role, const Composition& comp, const std::string& name,
                               bool isNavigable, const Class& target) {
    // The target class sees this role through role_parentRoles.
    LinkChild(comp, Composition::role_parentRole, role);
    LinkPeers(role, CompositionParentRole::role_target, target, Class::role_parentRoles);
    role.name() = name;
    role.isNavigable() = isNavigable;
}

void InitCompositionChildRole(const CompositionChildRole& role, const Composition& comp, const std::string& name,
                              bool isNavigable, std::int64_t min, std::int64_t max, const Class& target) {
    // The target class sees a child role through role_childRoles; unlike the parent role, it
    // carries min and max.
    LinkChild(comp, Composition::role_childRole, role);
    LinkPeers(role, CompositionChildRole::role_target, target, Class::role_childRoles);
    role.name() = name;
    role.isNavigable() = isNavigable;
    role.min() = min;
    role.max() = max;
}

void AddInheritance(const Class& base, const Class& derived) {
    LinkPeers(base, Class::role_subTypes, derived, Class::role_baseTypes);
}

namespace {

// One Uml class: the static handle that Initialize fills, its name, and whether it is abstract.
struct ClassRow {
    Class* handle;
    const char* name;
    bool isAbstract;
};

// One Uml attribute: the handle to fill, the class it goes under, its name, type name, bounds, and
// a single default text.
struct AttributeRow {
    Attribute* handle;
    Class* owner;
    const char* name;
    const char* type;
    std::int64_t min, max;
    const char* defvalue;  // null: none
};

// One association of the Uml model, given as its two roles; each role has the class it points to
// and its own bounds.
struct AssociationRow {
    AssociationRole* first;
    const char* firstName;
    Class* firstTarget;
    std::int64_t firstMin, firstMax;
    AssociationRole* second;
    const char* secondName;
    Class* secondTarget;
    std::int64_t secondMin, secondMax;
};

// One composition. The parent role's handle belongs to the child class (for example
// AssociationRole::role_parent) but points at the parent class. The child role's handle belongs to
// the parent class and points at the child class.
struct CompositionRow {
    Class* parentClass;
    CompositionParentRole* parentRole;
    const char* parentName;
    Class* childClass;
    CompositionChildRole* childRole;
    const char* childName;
    std::int64_t childMin, childMax;
};

// Twelve classes, of which only GenericRole is abstract. IsUmlClass scans this table too.
const ClassRow classRows[] = {
    {&CompositionParentRole::metaClass, "CompositionParentRole", false},
    {&TaggedValue::metaClass, "TaggedValue", false},
    {&CompositionChildRole::metaClass, "CompositionChildRole", false},
    {&GenericRole::metaClass, "GenericRole", true},
    {&Association::metaClass, "Association", false},
    {&AssociationRole::metaClass, "AssociationRole", false},
    {&Constraint::metaClass, "Constraint", false},
    {&Class::metaClass, "Class", false},
    {&Diagram::metaClass, "Diagram", false},
    {&Composition::metaClass, "Composition", false},
    {&ConstraintDefinition::metaClass, "ConstraintDefinition", false},
    {&Attribute::metaClass, "Attribute", false},
};

// name and isNavigable are listed only under GenericRole, which Initialize makes the base of the
// three role classes.
const AttributeRow attributeRows[] = {
    {&TaggedValue::attr_value, &TaggedValue::metaClass, "value", "String", 0, 1, nullptr},
    {&TaggedValue::attr_name, &TaggedValue::metaClass, "name", "String", 1, 1, nullptr},
    {&CompositionChildRole::attr_max, &CompositionChildRole::metaClass, "max", "Integer", 1, 1, nullptr},
    {&CompositionChildRole::attr_min, &CompositionChildRole::metaClass, "min", "Integer", 1, 1, nullptr},
    {&GenericRole::attr_isNavigable, &GenericRole::metaClass, "isNavigable", "Boolean", 0, 1, "true"},
    {&GenericRole::attr_name, &GenericRole::metaClass, "name", "String", 0, 1, nullptr},
    {&Association::attr_nonpersistent, &Association::metaClass, "nonpersistent", "Boolean", 0, 1, "false"},
    {&Association::attr_name, &Association::metaClass, "name", "String", 0, 1, nullptr},
    {&AssociationRole::attr_max, &AssociationRole::metaClass, "max", "Integer", 1, 1, nullptr},
    {&AssociationRole::attr_min, &AssociationRole::metaClass, "min", "Integer", 1, 1, nullptr},
    {&AssociationRole::attr_isPrimary, &AssociationRole::metaClass, "isPrimary", "Boolean", 0, 1, "false"},
    {&Constraint::attr_description, &Constraint::metaClass, "description", "String", 0, 1, nullptr},
    {&Constraint::attr_name, &Constraint::metaClass, "name", "String", 1, 1, nullptr},
    {&Constraint::attr_expression, &Constraint::metaClass, "expression", "String", 1, 1, nullptr},
    {&Class::attr_isAbstract, &Class::metaClass, "isAbstract", "Boolean", 1, 1, nullptr},
    {&Class::attr_stereotype, &Class::metaClass, "stereotype", "String", 0, 1, nullptr},
    {&Class::attr_name, &Class::metaClass, "name", "String", 1, 1, nullptr},
    {&Class::attr_from, &Class::metaClass, "from", "String", 0, 1, nullptr},
    {&Diagram::attr_name, &Diagram::metaClass, "name", "String", 1, 1, nullptr},
    {&Composition::attr_nonpersistent, &Composition::metaClass, "nonpersistent", "Boolean", 0, 1, "false"},
    {&Composition::attr_name, &Composition::metaClass, "name", "String", 0, 1, nullptr},
    {&ConstraintDefinition::attr_stereotype, &ConstraintDefinition::metaClass, "stereotype", "String", 1, 1, "method"},
    {&ConstraintDefinition::attr_name, &ConstraintDefinition::metaClass, "name", "String", 1, 1, nullptr},
    {&ConstraintDefinition::attr_parameterList, &ConstraintDefinition::metaClass, "parameterList", "String", 0, 1,
     nullptr},
    {&ConstraintDefinition::attr_expression, &ConstraintDefinition::metaClass, "expression", "String", 1, 1, nullptr},
    {&ConstraintDefinition::attr_returnType, &ConstraintDefinition::metaClass, "returnType", "String", 1, 1, nullptr},
    {&Attribute::attr_name, &Attribute::metaClass, "name", "String", 1, 1, nullptr},
    {&Attribute::attr_type, &Attribute::metaClass, "type", "String", 1, 1, nullptr},
    {&Attribute::attr_defvalue, &Attribute::metaClass, "defvalue", "String", 0, -1, nullptr},
    {&Attribute::attr_min, &Attribute::metaClass, "min", "Integer", 1, 1, nullptr},
    {&Attribute::attr_max, &Attribute::metaClass, "max", "Integer", 1, 1, nullptr},
    {&Attribute::attr_visibility, &Attribute::metaClass, "visibility", "String", 0, 1, "public"},
    {&Attribute::attr_ordered, &Attribute::metaClass, "ordered", "Boolean", 0, 1, "false"},
    {&Attribute::attr_nonpersistent, &Attribute::metaClass, "nonpersistent", "Boolean", 0, 1, "false"},
    {&Attribute::attr_registry, &Attribute::metaClass, "registry", "Boolean", 0, 1, "false"},
};

// The last row is the pair of roles through which AddInheritance links base and derived classes.
const AssociationRow associationRows[] = {
    {&Class::role_parentRoles, "parentRoles", &CompositionParentRole::metaClass, 0, -1,
     &CompositionParentRole::role_target, "target", &Class::metaClass, 1, 1},
    {&Class::role_childRoles, "childRoles", &CompositionChildRole::metaClass, 0, -1,
     &CompositionChildRole::role_target, "target", &Class::metaClass, 1, 1},
    {&Class::role_association, "association", &Association::metaClass, 0, 1, &Association::role_assocClass,
     "assocClass", &Class::metaClass, 0, 1},
    {&Class::role_associationRoles, "associationRoles", &AssociationRole::metaClass, 0, -1,
     &AssociationRole::role_target, "target", &Class::metaClass, 1, 1},
    {&Class::role_baseTypes, "baseTypes", &Class::metaClass, 0, -1, &Class::role_subTypes, "subTypes",
     &Class::metaClass, 0, -1},
};

// Class::role_attributes and Diagram::role_classes, which InitAttribute and InitClass link
// through, are child roles from this table.
const CompositionRow compositionRows[] = {
    {&Association::metaClass, &AssociationRole::role_parent, "parent", &AssociationRole::metaClass,
     &Association::role_roles, "roles", 0, -1},
    {&Association::metaClass, &TaggedValue::role_assocParent, "assocParent", &TaggedValue::metaClass,
     &Association::role_tagValues, "tagValues", 0, -1},
    {&Class::metaClass, &ConstraintDefinition::role_parent, "parent", &ConstraintDefinition::metaClass,
     &Class::role_definitions, "definitions", 0, -1},
    {&Class::metaClass, &TaggedValue::role_classParent, "classParent", &TaggedValue::metaClass,
     &Class::role_tagValues, "tagValues", 0, -1},
    {&Class::metaClass, &Attribute::role_parent, "parent", &Attribute::metaClass, &Class::role_attributes,
     "attributes", 0, -1},
    {&Class::metaClass, &Constraint::role_parent, "parent", &Constraint::metaClass, &Class::role_constraints,
     "constraints", 0, -1},
    {&Diagram::metaClass, &Class::role_parent, "parent", &Class::metaClass, &Diagram::role_classes, "classes", 0, -1},
    {&Diagram::metaClass, &Association::role_parent, "parent", &Association::metaClass,
     &Diagram::role_associations, "associations", 0, -1},
    {&Diagram::metaClass, &Composition::role_parent, "parent", &Composition::metaClass,
     &Diagram::role_compositions, "compositions", 0, -1},
    {&Composition::metaClass, &CompositionChildRole::role_parent, "parent", &CompositionChildRole::metaClass,
     &Composition::role_childRole, "childRole", 1, 1},
    {&Composition::metaClass, &CompositionParentRole::role_parent, "parent", &CompositionParentRole::metaClass,
     &Composition::role_parentRole, "parentRole", 1, 1},
};

}  // namespace

// Compares implementation pointers, not ids, with each class handle in the table.
bool IsUmlClass(const Object& cls) {
    for (const ClassRow& r : classRows)
        if (r.handle->impl == cls.impl) return true;
    return false;
}

void Initialize() {
    // The body runs at most once per process.
    if (!pendingInitialisation()) return;
    requireBackend();  // before the flag: a program without pym_mem can still report it every time
    // Cleared before building, so if a later step throws, later calls do not retry.
    pendingInitialisation() = false;

    // Every handle is made before any is initialised. InitClass links through
    // Diagram::role_classes and InitAttribute through Class::role_attributes, both made only in
    // the composition loops, and each Init* passes the ids of such role handles.
    umlDiagram = CreateDiagram();
    for (const ClassRow& r : classRows) *r.handle = CreateClass();
    for (const AttributeRow& r : attributeRows) *r.handle = CreateAttribute();
    for (const AssociationRow& r : associationRows) {
        *r.first = CreateAssociationRole();
        *r.second = CreateAssociationRole();
    }
    // All parent roles are made before any child role, in two passes over the table.
    for (const CompositionRow& r : compositionRows) *r.parentRole = CreateCompositionParentRole();
    for (const CompositionRow& r : compositionRows) *r.childRole = CreateCompositionChildRole();

    InitDiagram(umlDiagram, "Uml");
    for (const ClassRow& r : classRows) InitClass(*r.handle, umlDiagram, r.name, r.isAbstract);
    for (const AttributeRow& r : attributeRows) {
        // A null default text becomes an empty defaults vector; one text becomes a vector of one.
        std::vector<std::string> defaults;
        if (r.defvalue) defaults.push_back(r.defvalue);
        // Every Uml attribute is persistent, not a registry, unordered, and public.
        InitAttribute(*r.handle, *r.owner, r.name, r.type, false, false, r.min, r.max, false, "public", defaults);
    }
    for (const AssociationRow& r : associationRows) {
        // Each row gets a fresh association named "" under the Uml diagram; only its two roles
        // keep handles beyond this iteration.
        Association assoc = CreateAssociation();
        InitAssociation(assoc, umlDiagram, "");
        InitAssociationRole(*r.first, assoc, r.firstName, true, false, r.firstMin, r.firstMax, *r.firstTarget);
        InitAssociationRole(*r.second, assoc, r.secondName, true, false, r.secondMin, r.secondMax, *r.secondTarget);
    }
    for (const CompositionRow& r : compositionRows) {
        Composition comp = CreateComposition();
        InitComposition(comp, umlDiagram, "");
        InitCompositionParentRole(*r.parentRole, comp, r.parentName, true, *r.parentClass);
        InitCompositionChildRole(*r.childRole, comp, r.childName, true, r.childMin, r.childMax, *r.childClass);
    }
    // Makes GenericRole the base of the three role classes, whose name and isNavigable attributes
    // are declared on it.
    AddInheritance(GenericRole::metaClass, CompositionParentRole::metaClass);
    AddInheritance(GenericRole::metaClass, CompositionChildRole::metaClass);
    AddInheritance(GenericRole::metaClass, AssociationRole::metaClass);
    // Holds the Uml diagram for the rest of the process.
    KeepMetaModel(umlDiagram);
}

void KeepMetaModel(const Object& diagram) {
    // Never released: the meta-model is used to the very end, and freeing its diagram at
    // exit would only strand the objects below it (a diagram gives back no child
    // references), after the in-memory backend's own registries are already gone.
    static std::vector<Object>* kept = new std::vector<Object>;
    // Each call appends, so a diagram passed twice is held twice.
    kept->push_back(diagram);
}

namespace {
// Registered while the library is loaded.
struct UmlRegistration {
    // Registers during this file's static initialisation and unregisters during static
    // destruction.
    UmlRegistration() { RegisterMetaDiagram("Uml", &descriptor); }
    ~UmlRegistration() { UnregisterMetaDiagram("Uml"); }
} umlRegistration;
}  // namespace

}  // namespace Uml

namespace {
// A class's name for the text of an error, whatever the handle holds.
std::string classNameForError(const Object& cls) {
    // A null class gives "(none)" without touching the interface.
    if (cls.isNull()) return "(none)";
    // Reading the name can throw; any std::exception switches to a text built from the id.
    try {
        return cls.impl->getStringAttr(Uml::Class::attr_name);
    } catch (const std::exception&) {
        return "(unnamed, id " + std::to_string(cls.uniqueId()) + ")";
    }
}
}  // namespace

ObjectImpl* CheckedCast(const Object& object, const Object& cls) {
    // An object with id 0 passes without a type check and comes back cloned unchanged. Otherwise
    // its type must be cls or derive from it according to Uml::IsDerivedFrom, or a pym_exception
    // naming both classes is thrown. The result is a new reference for the caller.
    if (object.uniqueId() != 0 && !Uml::IsDerivedFrom(object.impl->type(), cls))
        throw pym_exception("Invalid cast: the object (id " + std::to_string(object.uniqueId()) + ") is of class " +
                            classNameForError(object.impl->type()) + ", which is not " + classNameForError(cls) +
                            " nor derived from it");
    return object.impl->clone();
}

ObjectImpl* CreateObject(const Object& cls, const Object& parent, const Object& childRole, ObjectImpl* archetype,
                         bool subtype) {
    // Without an archetype, the child is created plain with subtype false; realArchetype is true
    // on both paths.
    if (IsNullImpl(archetype)) return parent.impl->createChild(childRole, cls, NULLOBJECT, false, true);
    // Types are compared by id, so the archetype and the new object must be of exactly the same
    // class, not merely related ones.
    if (archetype->type().uniqueId() != cls.uniqueId())
        throw pym_exception("Type of archetype and type must be the same!");
    return parent.impl->createChild(childRole, cls, archetype, subtype, true);
}

namespace PymProxy {
Object FirstOf(const std::vector<ObjectImpl*>& impls) {
    // Every reference is wrapped so that all are released when held goes; the first is copied out
    // beforehand, taking its own reference. An empty list gives the null handle.
    std::vector<Object> held = MakeObjectVector(impls);
    return held.empty() ? Object() : held.front();
}

void SetOnePeer(ObjectImpl* impl, const Object& role, const Object& peer, int mode) {
    // Reused per thread so that setting a single peer does not allocate a new list on each call.
    thread_local std::vector<ObjectImpl*> spare;
    // Taken for the call and given back after it: a setAssociation that sets another end on
    // the way finds no spare and makes its own list.
    std::vector<ObjectImpl*> list = std::move(spare);
    list.clear();
    // A null peer sends an empty list.
    if (!peer.isNull()) list.push_back(peer.impl);
    // peer.impl is passed as is, without clone, and direct is always true.
    impl->setAssociation(role, list, mode, true);
    list.clear();
    // Cleared before going back, so the spare keeps its capacity but holds no pointer from this
    // call.
    spare = std::move(list);
}
}  // namespace PymProxy

const std::vector<std::string>& StringArrAttrProxy::operator=(const std::vector<std::string>& v) const {
    // An ordered attribute stores its values sorted with duplicates dropped: {"b", "a", "b"} is
    // stored as {"a", "b"}. The return value is the given vector, not what was stored.
    if (attr_.impl->getBooleanAttr(Uml::Attribute::attr_ordered)) {
        std::vector<std::string> sorted(v);
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        impl_->setStringAttrArr(attr_, sorted, true);
    } else {
        impl_->setStringAttrArr(attr_, v, true);
    }
    return v;
}

StringArrItemProxy StringArrAttrProxy::operator[](std::size_t pos) const {
    if (impl_ == nullptr) throw pym_exception("Object pointer is NULL");
    // The item proxy works on its own copy of the whole array, read here; each write through it
    // sends the full array back.
    return StringArrItemProxy(attr_, impl_->getStringAttrArr(attr_), impl_, pos);
}

ArrayItemProxy& ArrayItemProxy::operator=(const std::string& v) {
    while (!(pos_ < items_.size())) items_.emplace_back();
    items_[pos_] = v;
    // The modified copy is written back at once through commit.
    commit();
    return *this;
}

bool ArrayItemProxy::operator==(const ArrayItemProxy& other) const {
    // Proxies count as related when their arrays hold equal contents; otherwise, comparing them
    // throws.
    if (items_ != other.items_) throw pym_exception("Comparision of two unrelated iterators!");
    return pos_ == other.pos_;
}

void StringArrItemProxy::commit() {
    // Checked after the item is set in the copy, so when this throws, the stored array is
    // unchanged.
    if (attr_.impl->getBooleanAttr(Uml::Attribute::attr_ordered))
        throw pym_exception("Items at a specified position in ordered attributes can not be set directly!");
    impl_->setStringAttrArr(attr_, items_, true);
}

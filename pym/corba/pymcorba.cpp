/*
 * Binds the UML meta-object handles made by CreateDiagram and its siblings to the paradigm the
 * Backplane serves. Initialize sets the paradigm's name and version; InitDiagram fetches that
 * paradigm, binds the diagram handle and caches its classes, attributes (by class type id),
 * compositions and associations in the one BindingState. InitClass and InitAttribute then look
 * entries up by name, so a class must be bound before its attributes and the roles that target it.
 * Associations and compositions arrive over several calls: their handles wait in the pending
 * fields until the second association role or the child role completes them. Every bound meta
 * object enters a table by type id that holds one reference, which ResetBinding gives back along
 * with the whole state.
 */
#include "pym/corba/pymcorba.h"

#include <map>
#include <unordered_map>
#include <stdexcept>

#include "pym/core/pym_exception.h"
#include "pym/corba/corba_object.h"
#include "pym/corba/corba_startup.h"
#include "pym/corba/guard.h"

namespace {

struct AttributeEntry {
    std::string name;
    ZARN::Attrib_var remote;
};
// Names of both ends, compared with the local handles' names in BindComposition; an end without a
// target has an empty class name.
struct CompositionEntry {
    std::string parentClass, parentRole, childClass, childRole;
    ZARN::Composition_var remote;
};
// Role and class names in the remote roles' order; BindAssociation also matches them reversed.
// first and second hold the remote roles themselves.
struct AssociationEntry {
    std::string firstRole, secondRole, firstClass, secondClass;
    ZARN::Association_var remote;
    ZARN::AssociationRole_var first, second;
};

// Holds counted references so that meta objects made on temporary handles (the
// initialisers' association and composition handles) stay alive while in use. Never
// destroyed: meta handles of other libraries may still release their objects at exit.
struct MetaTable {
    std::unordered_map<std::int32_t, CORBAObject*> byType;  // asked for every meta link the backend follows
};

// One binding shared by every Init call; the pending fields carry handles between the calls that
// together describe one association or composition.
struct BindingState {
    ZARN::NameVersion current;
    ZARN::Diagram_var diagram;
    // -1 until InitDiagram has bound a diagram.
    std::int32_t diagramTypeGUID = -1;
    std::map<std::string, ZARN::Class_var> classes;
    // Keyed by the type id of the owning class, so that InitAttribute reaches them from a bound
    // class handle.
    std::multimap<std::int32_t, AttributeEntry> attributes;
    std::multimap<std::string, CompositionEntry> compositions;
    std::multimap<std::string, AssociationEntry> associations;

    Object pendingAssociation, pendingAssociationDiagram;
    std::string pendingAssociationName;
    Object pendingFirstRole, pendingFirstTarget;
    std::string pendingFirstRoleName;

    Object pendingComposition, pendingCompositionDiagram;
    std::string pendingCompositionName;
    Object pendingParentRole, pendingParentTarget;
    std::string pendingParentRoleName;

    BindingState() {
        // Both empty: InitDiagram reads that as Initialize never having been called.
        current.name = CORBA::string_dup("");
        current.version = CORBA::string_dup("");
    }
};

MetaTable& metaTable() {
    static MetaTable* t = new MetaTable;
    return *t;
}

BindingState& binding() {
    static BindingState s;
    return s;
}

std::string Take(char* text) {
    // The String_var takes ownership of the returned string and frees it; a null string gives an
    // empty std::string.
    CORBA::String_var owned(text);
    return owned.in() ? std::string(owned.in()) : std::string();
}

CORBAObject* MetaOf(const Object& handle) {
    // Throws logic_error, a different kind of failure from the paradigm exceptions thrown when a
    // name is not found.
    CORBAObject* meta = AsCORBAObject(handle.impl);
    if (!meta) throw std::logic_error("not a remote meta object");
    return meta;
}

// The name of a role's target class, empty when the role has none.
template <class RoleRef>
std::string TargetName(const RoleRef& role) {
    if (CORBA::is_nil(role.in())) return std::string();
    ZARN::Class_var target = role->target();
    if (CORBA::is_nil(target.in())) return std::string();
    return Take(target->name());
}

std::string RoleName(CORBA::Object_ptr role) {
    if (CORBA::is_nil(role)) return std::string();
    // An unchecked narrow makes no remote type check; composition and association roles alike are
    // read as GenericRole for their name.
    ZARN::GenericRole_var generic = ZARN::GenericRole::_unchecked_narrow(role);
    return Take(generic->name());
}

// The name of a bound class handle's remote class: one remote read.
std::string RemoteClassName(const Object& cls) {
    CORBAObject* meta = MetaOf(cls);
    // The class must have gone through InitClass first; an unbound class raises OBJECT_NOT_EXIST.
    if (!meta->isBound()) throw CORBA::OBJECT_NOT_EXIST();
    ZARN::Class_var remote = ZARN::Class::_unchecked_narrow(meta->remote());
    return Take(remote->name());
}

void Bind(CORBAObject* meta, CORBA::Object_ptr remote, std::int32_t typeGUID, CORBAObject* parent) {
    // bind comes first because EnterMetaObject keys the table by the type id that bind sets.
    meta->bind(remote, typeGUID);
    meta->setParentObject(parent);
    PymCORBA::EnterMetaObject(meta);
}

void BindRole(const Object& handle, CORBA::Object_ptr remote, CORBAObject* parent, bool named) {
    CORBAObject* meta = MetaOf(handle);
    ZARN::GenericRole_var generic = ZARN::GenericRole::_unchecked_narrow(remote);
    const std::int32_t typeGUID = generic->tId();
    // Association roles take the remote role's name; composition roles, bound with named false,
    // keep their own.
    if (named) meta->setName(Take(generic->name()));
    Bind(meta, remote, typeGUID, parent);
}

const GuardRule kInvalidParadigm[] = {
    {"IDL:ZARN/InvalidParadigm:1.0", GuardKind::paradigm, "Paradigm is not found!", 11}};
const GuardTable kInitDiagramGuard{kInvalidParadigm,
                                   {GuardKind::corbalayer, "Fatal error. Maybe there is no Backplane server.", 7},
                                   "Fatal exception in the InitDiagram function."};
const GuardTable kInitClassGuard{{}, kCaughtCorbaException, "Fatal exception in the InitClass function."};
const GuardTable kInitAttributeGuard{{}, kCaughtCorbaException, "Fatal exception in the InitAttribute function."};
const GuardTable kInitAssociationGuard{{}, kCaughtCorbaException,
                                       "Fatal exception in the InitAssociation function."};
const GuardTable kInitCompositionGuard{{}, kCaughtCorbaException,
                                       "Fatal exception in the InitComposition function."};

void BindAssociation(const Object& association, const Object& diagram, const Object& roleA,
                     const std::string& nameA, const Object& classA, const Object& roleB, const std::string& nameB,
                     const Object& classB) {
    Guarded(kInitAssociationGuard, [&] {
        const std::string classNameA = RemoteClassName(classA);
        const std::string classNameB = RemoteClassName(classB);
        BindingState& s = binding();
        const AssociationEntry* found = nullptr;
        bool crossed = false;
        // The first match in the multimap's name order wins; the association's own name plays no
        // part, only its roles and classes.
        for (const auto& [name, e] : s.associations) {
            if (e.firstRole == nameA && e.secondRole == nameB && e.firstClass == classNameA &&
                e.secondClass == classNameB) {
                found = &e;
                break;
            }
            // Reversed match: the caller's first role is the remote's second. E.g. remote owner→A
            // and items→B, called with items on B and owner on A: crossed is set and roleA binds
            // to the remote second role.
            if (e.secondRole == nameA && e.firstRole == nameB && e.secondClass == classNameA &&
                e.firstClass == classNameB) {
                found = &e;
                crossed = true;
                break;
            }
        }
        if (!found) throw pymcorba_paradigm_exception("An association was not found in the paradigm", 13);
        CORBAObject* assocMeta = MetaOf(association);
        // The association is bound under the diagram before its roles, which are then bound with
        // it as their parent.
        Bind(assocMeta, found->remote.in(), found->remote->tId(), MetaOf(diagram));
        BindRole(roleA, crossed ? found->second.in() : found->first.in(), assocMeta, true);
        BindRole(roleB, crossed ? found->first.in() : found->second.in(), assocMeta, true);
    });
}

void BindComposition(const Object& composition, const Object& diagram, const Object& parentRole,
                     const std::string& parentRoleName, const Object& parentClass, const Object& childRole,
                     const std::string& childRoleName, const Object& childClass) {
    Guarded(kInitCompositionGuard, [&] {
        const std::string parentClassName = RemoteClassName(parentClass);
        const std::string childClassName = RemoteClassName(childClass);
        BindingState& s = binding();
        const CompositionEntry* found = nullptr;
        // All four names must agree; the composition's own name plays no part.
        for (const auto& [name, e] : s.compositions) {
            if (e.parentClass == parentClassName && e.parentRole == parentRoleName && e.childClass == childClassName &&
                e.childRole == childRoleName) {
                found = &e;
                break;
            }
        }
        if (!found) throw pymcorba_paradigm_exception("A composition was not found in the paradigm", 12);
        CORBAObject* compMeta = MetaOf(composition);
        Bind(compMeta, found->remote.in(), found->remote->tId(), MetaOf(diagram));
        ZARN::CompositionParentRole_var p = found->remote->parentRole();
        // A role the remote composition lacks leaves the local role handle unbound without an
        // error.
        if (!CORBA::is_nil(p.in())) BindRole(parentRole, p.in(), compMeta, false);
        ZARN::CompositionChildRole_var c = found->remote->childRole();
        if (!CORBA::is_nil(c.in())) BindRole(childRole, c.in(), compMeta, false);
    });
}

template <class Handle>
Handle Make(const Object& metaClass) {
    // Each call makes a fresh, unbound CORBAObject for the given meta class; binding happens later
    // in the Init functions.
    CORBAObject* meta = new (std::nothrow) CORBAObject(&metaClass);
    return Handle::Cast(Object(meta));
}

}  // namespace

namespace PymCORBA {

void Initialize(const std::string& name, const std::string& version) {
    BindingState& s = binding();
    // The name and version take effect at the next InitDiagram, which fetches the paradigm by
    // them.
    s.current.name = CORBA::string_dup(name.c_str());
    s.current.version = CORBA::string_dup(version.c_str());
}

const ZARN::NameVersion& CurrentParadigm() { return binding().current; }

Uml::Diagram CreateDiagram() { return Make<Uml::Diagram>(Uml::Diagram::metaClass); }
Uml::Class CreateClass() { return Make<Uml::Class>(Uml::Class::metaClass); }
Uml::Attribute CreateAttribute() { return Make<Uml::Attribute>(Uml::Attribute::metaClass); }
Uml::Association CreateAssociation() { return Make<Uml::Association>(Uml::Association::metaClass); }
Uml::AssociationRole CreateAssociationRole() { return Make<Uml::AssociationRole>(Uml::AssociationRole::metaClass); }
Uml::Composition CreateComposition() { return Make<Uml::Composition>(Uml::Composition::metaClass); }
Uml::CompositionParentRole CreateCompositionParentRole() {
    return Make<Uml::CompositionParentRole>(Uml::CompositionParentRole::metaClass);
}
Uml::CompositionChildRole CreateCompositionChildRole() {
    return Make<Uml::CompositionChildRole>(Uml::CompositionChildRole::metaClass);
}

void InitDiagram(const Uml::Diagram& diagram, const std::string&) {
    Guarded(kInitDiagramGuard, [&] {
        // Starts CORBA with a single empty argument when no Backplane reference exists yet.
        if (!HasBackplane()) corba_startup(std::vector<std::string>{std::string()});
        BindingState& s = binding();
        if (std::string(s.current.name.in()).empty() && std::string(s.current.version.in()).empty())
            throw pymcorba_exception(
                "PymCORBA was not initialized. Please use PymCORBA::Initialize function before creating PymCORBA "
                "datanetwork.",
                0);
        s.diagram = Backplane()->fetchParadigm(s.current);
        if (CORBA::is_nil(s.diagram.in())) throw CORBA::OBJECT_NOT_EXIST();

        CORBAObject* diagramMeta = MetaOf(diagram);
        const std::int32_t diagramGUID = s.diagram->tId();
        // The diagram is bound with no parent meta object.
        Bind(diagramMeta, s.diagram.in(), diagramGUID, nullptr);
        s.diagramTypeGUID = diagramGUID;

        // Emptied so that a repeated InitDiagram holds only the newly fetched paradigm.
        s.classes.clear();
        s.attributes.clear();
        s.compositions.clear();
        s.associations.clear();

        ZARN::Class_S_var classes = s.diagram->classes();
        for (CORBA::ULong i = 0; i < classes->length(); ++i) {
            ZARN::Class_ptr cls = classes[i].in();
            if (CORBA::is_nil(cls)) continue;
            const std::string name = Take(cls->name());
            // A later class of the same name replaces the earlier one in the map.
            s.classes[name] = ZARN::Class::_duplicate(cls);
            const std::int32_t classGUID = cls->tId();
            ZARN::Attrib_S_var attrs = cls->attributes();
            for (CORBA::ULong j = 0; j < attrs->length(); ++j) {
                if (CORBA::is_nil(attrs[j].in())) continue;
                AttributeEntry e;
                e.name = Take(attrs[j]->name());
                e.remote = ZARN::Attrib::_duplicate(attrs[j].in());
                // Keyed by the class's tId, the same value InitAttribute reads back from the bound
                // class.
                s.attributes.emplace(classGUID, std::move(e));
            }
        }

        ZARN::Composition_S_var comps = s.diagram->compositions();
        for (CORBA::ULong i = 0; i < comps->length(); ++i) {
            ZARN::Composition_ptr comp = comps[i].in();
            if (CORBA::is_nil(comp)) continue;
            const std::string name = Take(comp->name());
            CompositionEntry e;
            ZARN::CompositionParentRole_var parent = comp->parentRole();
            e.parentClass = TargetName(parent);
            e.parentRole = RoleName(parent.in());
            ZARN::CompositionChildRole_var child = comp->childRole();
            e.childClass = TargetName(child);
            e.childRole = RoleName(child.in());
            e.remote = ZARN::Composition::_duplicate(comp);
            s.compositions.emplace(name, std::move(e));
        }

        ZARN::Association_S_var assocs = s.diagram->associations();
        for (CORBA::ULong i = 0; i < assocs->length(); ++i) {
            ZARN::Association_ptr assoc = assocs[i].in();
            if (CORBA::is_nil(assoc)) continue;
            const std::string name = Take(assoc->name());
            ZARN::AssociationRole_S_var roles = assoc->roles();
            // Every association needs exactly two non-nil roles; one without them ends the whole
            // InitDiagram with an exception.
            if (roles->length() != 2 || CORBA::is_nil(roles[0].in()) || CORBA::is_nil(roles[1].in()))
                throw pym_exception("PymCORBA ERROR: An association without two endpoints is invalid!");
            AssociationEntry e;
            e.firstRole = RoleName(roles[0].in());
            e.secondRole = RoleName(roles[1].in());
            // Duplicated into _var holders for TargetName; _retn then hands those references to
            // the entry without another duplicate.
            ZARN::AssociationRole_var first = ZARN::AssociationRole::_duplicate(roles[0].in());
            ZARN::AssociationRole_var second = ZARN::AssociationRole::_duplicate(roles[1].in());
            e.firstClass = TargetName(first);
            e.secondClass = TargetName(second);
            e.remote = ZARN::Association::_duplicate(assoc);
            e.first = first._retn();
            e.second = second._retn();
            s.associations.emplace(name, std::move(e));
        }
    });
}

void InitClass(const Uml::Class& cls, const Uml::Diagram& diagram, const std::string& name, bool, const char*,
               const char*) {
    Guarded(kInitClassGuard, [&] {
        BindingState& s = binding();
        auto it = s.classes.find(name);
        if (it == s.classes.end())
            throw pymcorba_exception("A class was not found in the paradigm. Maybe the paradigms are different.", 19);
        CORBAObject* meta = MetaOf(cls);
        // Looked up by exact name; the local name is set before binding.
        const std::int32_t typeGUID = it->second->tId();
        meta->setName(name);
        Bind(meta, it->second.in(), typeGUID, MetaOf(diagram));
    });
}

void InitAttribute(const Uml::Attribute& attr, const Uml::Class& cls, const std::string& name, const std::string&,
                   bool, bool, std::int64_t, std::int64_t, bool, const std::string&, const std::vector<std::string>&) {
    Guarded(kInitAttributeGuard, [&] {
        CORBAObject* classMeta = MetaOf(cls);
        if (!classMeta->isBound()) throw CORBA::OBJECT_NOT_EXIST();
        ZARN::Class_var remoteClass = ZARN::Class::_unchecked_narrow(classMeta->remote());
        const std::int32_t classGUID = remoteClass->tId();
        BindingState& s = binding();
        // Only this class's attributes are searched; no match leaves attr unbound without an
        // error, and with a repeated name each match binds attr again, so the last wins.
        auto range = s.attributes.equal_range(classGUID);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second.name != name) continue;
            CORBAObject* meta = MetaOf(attr);
            const std::int32_t typeGUID = it->second.remote->tId();
            meta->setName(it->second.name);
            meta->setTypeName(Take(it->second.remote->typeName()));
            Bind(meta, it->second.remote.in(), typeGUID, classMeta);
        }
    });
}

void InitAssociation(const Uml::Association& assoc, const Uml::Diagram& diagram, const std::string& name) {
    BindingState& s = binding();
    // Only remembered: the association is bound when its second role arrives.
    s.pendingAssociation = assoc;
    s.pendingAssociationDiagram = diagram;
    s.pendingAssociationName = name;
}

void InitAssociationRole(const Uml::AssociationRole& role, const Uml::Association&, const std::string& name, bool,
                         bool, std::int64_t, std::int64_t, const Uml::Class& target) {
    BindingState& s = binding();
    // The second role of a pair: both roles are bound now, the first one stored by the previous
    // call.
    if (!s.pendingFirstRole.isNull()) {
        // The pending first role is cleared whatever the binding's outcome.
        Object first = s.pendingFirstRole, firstTarget = s.pendingFirstTarget;
        std::string firstName = s.pendingFirstRoleName;
        s.pendingFirstRole = Object();
        s.pendingFirstTarget = Object();
        BindAssociation(s.pendingAssociation, s.pendingAssociationDiagram, first, firstName, firstTarget, role, name,
                        target);
        return;
    }
    // The first role of a pair, kept until its partner arrives.
    s.pendingFirstRole = role;
    s.pendingFirstRoleName = name;
    s.pendingFirstTarget = target;
}

void InitComposition(const Uml::Composition& comp, const Uml::Diagram& diagram, const std::string& name) {
    BindingState& s = binding();
    // Only remembered; binding waits for the child role.
    s.pendingComposition = comp;
    s.pendingCompositionDiagram = diagram;
    s.pendingCompositionName = name;
}

void InitCompositionParentRole(const Uml::CompositionParentRole& role, const Uml::Composition&,
                               const std::string& name, bool, const Uml::Class& target) {
    BindingState& s = binding();
    // Kept for InitCompositionChildRole; a later parent-role call overwrites it.
    s.pendingParentRole = role;
    s.pendingParentRoleName = name;
    s.pendingParentTarget = target;
}

void InitCompositionChildRole(const Uml::CompositionChildRole& role, const Uml::Composition& comp,
                              const std::string& name, bool, std::int64_t, std::int64_t, const Uml::Class& target) {
    BindingState& s = binding();
    // The child role completes the composition, with the composition passed here and the diagram
    // and parent role stored earlier; the parent fields are not cleared.
    BindComposition(comp, s.pendingCompositionDiagram, s.pendingParentRole, s.pendingParentRoleName,
                    s.pendingParentTarget, role, name, target);
}

// Does nothing: inheritance plays no part in the binding.
void AddInheritance(const Uml::Class&, const Uml::Class&) {}

std::int32_t DiagramTypeGUID() { return binding().diagramTypeGUID; }
// A non-owning pointer, nil until InitDiagram has run.
ZARN::Diagram_ptr RemoteDiagram() { return binding().diagram.in(); }

void ResetBinding() {
    BindingState fresh;
    // The old state ends up in fresh and is destroyed on return, which releases the remote
    // references it held.
    std::swap(binding(), fresh);
    // Given back once the table is empty: a meta object that goes forgets itself in it.
    std::unordered_map<std::int32_t, CORBAObject*> held;
    held.swap(metaTable().byType);
    for (auto& [guid, meta] : held) meta->release();
    Uml::NoteMetaModelChange();  // answers about the meta objects of the old binding are void
}

CORBAObject* MetaObjectByType(std::int32_t typeGUID) {
    MetaTable& t = metaTable();
    auto it = t.byType.find(typeGUID);
    // No reference is added: the pointer stays valid only while the table holds it.
    return it == t.byType.end() ? nullptr : it->second;
}

std::int32_t TypeGUIDOf(const Object& meta) {
    CORBAObject* c = AsCORBAObject(meta.impl);
    // -1 for handles that are not CORBA meta objects.
    return c ? c->typeGUID() : -1;
}

void EnterMetaObject(CORBAObject* meta) {
    MetaTable& t = metaTable();
    // Takes a reference only for a new entry, so the table holds one reference per type id; a
    // second object with the same type id is not entered and gains none.
    if (t.byType.emplace(meta->typeGUID(), meta).second) meta->clone();
}

void ForgetMetaObject(CORBAObject* meta) {
    MetaTable& t = metaTable();
    // A linear search by pointer, since the table is keyed by type id; only the entry is removed,
    // with no release.
    for (auto it = t.byType.begin(); it != t.byType.end(); ++it)
        if (it->second == meta) {
            t.byType.erase(it);
            return;
        }
}

}  // namespace PymCORBA

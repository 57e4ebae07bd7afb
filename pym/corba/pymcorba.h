// Binding of a paradigm's meta handles to the meta-model the Backplane holds: the
// current paradigm, the remote type tables, the Create* factories of remote meta
// objects and the Init* binding functions the paradigm initialisers call (same names
// and arguments as the Uml construction functions). Also the look-ups the wire
// conversion needs: the diagram TypeGUID and the meta object of a TypeGUID.
//
//   PymCORBA::Initialize("GLYN", "1.0");
//   Uml::Diagram d = PymCORBA::CreateDiagram();
//   PymCORBA::InitDiagram(d, "GLYN");                  // fetches the remote meta-model
//   Uml::Class port = PymCORBA::CreateClass();
//   PymCORBA::InitClass(port, d, "Port", true, "Atom"); // binds by name
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "idl/zarn.h"
#include "pym/core/uml.h"

class CORBAObject;

namespace PymCORBA {

// The paradigm the next InitDiagram fetches.
void Initialize(const std::string& name, const std::string& version);
const ZARN::NameVersion& CurrentParadigm();

Uml::Diagram CreateDiagram();
Uml::Class CreateClass();
Uml::Attribute CreateAttribute();
Uml::Association CreateAssociation();
Uml::AssociationRole CreateAssociationRole();
Uml::Composition CreateComposition();
Uml::CompositionParentRole CreateCompositionParentRole();
Uml::CompositionChildRole CreateCompositionChildRole();

void InitDiagram(const Uml::Diagram& diagram, const std::string& name);
void InitClass(const Uml::Class& cls, const Uml::Diagram& diagram, const std::string& name, bool isAbstract,
               const char* stereotype = nullptr, const char* from = nullptr);
void InitAttribute(const Uml::Attribute& attr, const Uml::Class& cls, const std::string& name,
                   const std::string& type, bool nonpersistent, bool registry, std::int64_t min, std::int64_t max,
                   bool ordered, const std::string& visibility, const std::vector<std::string>& defaults);
void InitAssociation(const Uml::Association& assoc, const Uml::Diagram& diagram, const std::string& name);
void InitAssociationRole(const Uml::AssociationRole& role, const Uml::Association& assoc, const std::string& name,
                         bool isNavigable, bool isPrimary, std::int64_t min, std::int64_t max,
                         const Uml::Class& target);
void InitComposition(const Uml::Composition& comp, const Uml::Diagram& diagram, const std::string& name);
void InitCompositionParentRole(const Uml::CompositionParentRole& role, const Uml::Composition& comp,
                               const std::string& name, bool isNavigable, const Uml::Class& target);
void InitCompositionChildRole(const Uml::CompositionChildRole& role, const Uml::Composition& comp,
                              const std::string& name, bool isNavigable, std::int64_t min, std::int64_t max,
                              const Uml::Class& target);
// Inheritance is read from the remote meta-model: nothing to do.
void AddInheritance(const Uml::Class& base, const Uml::Class& derived);

// The TypeGUID of the diagram fetched last (-1 before the first fetch); every sent
// data network carries it.
std::int32_t DiagramTypeGUID();
// The remote diagram fetched last (not duplicated; nil before the first fetch).
ZARN::Diagram_ptr RemoteDiagram();

// The bound meta object of a TypeGUID, or nullptr; not counted (the table keeps it
// alive for the rest of the process).
CORBAObject* MetaObjectByType(std::int32_t typeGUID);
// The TypeGUID a meta handle is bound to; -1 for an unbound handle or one that is not
// a remote meta object.
std::int32_t TypeGUIDOf(const Object& meta);

// Forgets every binding, as at the start of the process: the current paradigm, the fetched
// meta-model, the pending initialiser handles and the table of bound meta objects (giving
// back its references). Handles bound before keep their remote objects. For a process that
// goes over to another Backplane (after corba_shutdown), whose TypeGUIDs mean other things.
void ResetBinding();

// Enters a bound meta object by its TypeGUID (a TypeGUID already present keeps its
// first object). The table holds a counted reference.
void EnterMetaObject(CORBAObject* meta);
// Called by a meta object that is being destroyed.
void ForgetMetaObject(CORBAObject* meta);

}  // namespace PymCORBA

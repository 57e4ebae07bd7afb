// The Uml paradigm "Qp" of the QEL backend's tests and the text of its matching tool
// paradigm. Used by tests/qel only.
//
// Folders: RootFolder (folders: SubFolder*, systems: System*), SubFolder (held: System*);
// both have name and the registry attribute comment.
// System (model): name, label, count, weight, enabled, tags String[], position, note (registry);
//   ports: Port* (abstract; InPort, OutPort), subsystems: System*, refs: SysRef*, groups: Group*,
//   wires: Wire*.
// Associations: Reference (SysRef referrers / ref System), Group (Group sets / contents Port),
//   Wire (Port src / dst Port, association class Wire), Chain (System prev / next System),
//   and the derivation relation (archetype / derived).
#pragma once

#include <string>

#include "pym/core/data_network.h"
#include "pym/core/uml.h"

namespace Qp {

extern Uml::Diagram diagram;
extern ParadigmDescriptor descriptor;
void Initialize();
// Before the first Initialize: build Qp without the derivation association. Its roles are
// named "archetype" and "derived", as the tool backend needs them to be, and an XML file of
// the paradigm has attributes of its own by those names; a program that stores Qp models in
// XML too (the differential tester) takes the paradigm without it.
void OmitDerivationAssociation();
// The tool paradigm matching the Uml one, as description text.
std::string ToolParadigm();

extern Uml::Class RootFolder, SubFolder, System, Port, InPort, OutPort, SysRef, Group, Wire;
extern Uml::Attribute folderName, folderComment, subName, sysName, sysLabel, sysCount, sysWeight, sysEnabled, sysTags,
    sysPosition, sysNote, portName, portPosition, portRate, refName, groupName, wireName, wireDelay;
extern Uml::CompositionChildRole rootFolders, rootSystems, subHeld, sysPorts, sysSubsystems, sysRefs, sysGroups,
    sysWires;
extern Uml::CompositionParentRole folderParent, systemRoot, systemSub, portOwner, systemOuter, refOwner, groupOwner,
    wireOwner;
extern Uml::AssociationRole referrers, ref, sets, contents, src, dst, prev, next, archetype, derived;
extern Uml::Association assocReference, assocGroup, assocWire, assocChain, assocDerivation;

}  // namespace Qp

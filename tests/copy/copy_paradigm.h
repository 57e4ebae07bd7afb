// The paradigm "Cp" of the archetype-copy tests, which every backend carries: the Uml
// classes, the text of its tool paradigm and (as Cp.dtd beside this file) its DTD. It has
// no name attributes, whose defaults the tool fills in on its own. Used by tests/copy.
//
// RootFolder (folder)  systems: System*
// System (model): label String, count Integer; ports: Port* (abstract; InPort, OutPort),
//   subsystems: System*, refs: SysRef*, wires: Wire*
// Port: rate Real; SysRef (reference); Wire (association class of Port src / dst Port): delay Real
// Associations: Reference (SysRef referrers / ref System, 0..1), Wire (src / dst),
//   Chain (System prev / next System, both 0..1)
#pragma once

#include <string>

#include "pym/core/data_network.h"
#include "pym/core/uml.h"

namespace Cp {

extern Uml::Diagram diagram;
extern ParadigmDescriptor descriptor;
void Initialize();
// The tool paradigm matching the Uml one, as description text.
std::string ToolParadigm();

extern Uml::Class RootFolder, System, Port, InPort, OutPort, SysRef, Wire;
extern Uml::Attribute sysLabel, sysCount, portRate, wireDelay;
extern Uml::CompositionChildRole rootSystems, sysPorts, sysSubsystems, sysRefs, sysWires;
extern Uml::CompositionParentRole systemRoot, portOwner, systemOuter, refOwner, wireOwner;
extern Uml::AssociationRole referrers, ref, src, dst, prev, next;
extern Uml::Association assocReference, assocWire, assocChain;

}  // namespace Cp

// Builds the archetype-copy tests' paradigm "Cp" through the Uml API, and its tool paradigm.
#include "tests/copy/copy_paradigm.h"

#include "tests/support/uml_builders.h"

namespace Cp {

Uml::Diagram diagram;
// Pairs the diagram with Initialize. The tests pass its address to every network they construct.
ParadigmDescriptor descriptor{&diagram, &Initialize};
Uml::Class RootFolder, System, Port, InPort, OutPort, SysRef, Wire;
Uml::Attribute sysLabel, sysCount, portRate, wireDelay;
Uml::CompositionChildRole rootSystems, sysPorts, sysSubsystems, sysRefs, sysWires;
Uml::CompositionParentRole systemRoot, portOwner, systemOuter, refOwner, wireOwner;
Uml::AssociationRole referrers, ref, src, dst, prev, next;
Uml::Association assocReference, assocWire, assocChain;

namespace {

// Set until the first Initialize call, which the tests make before opening any network. It keeps
// the diagram and every class, role and association below from being built twice.
bool pending = true;

Uml::Class makeClass(const char* name, bool isAbstract = false) {
    return umlbuild::MakeClass(diagram, name, isAbstract);
}

Uml::Attribute attribute(const Uml::Class& owner, const char* name, const char* type) {
    // Every attribute gets the same bounds 0 and 1 and an empty list, so attributes differ only by
    // owner, name and type.
    return umlbuild::MakeAttribute(owner, name, type, 0, 1, {});
}

void composition(const Uml::Class& parent, Uml::CompositionParentRole& pr, const char* parentName,
                 const Uml::Class& child, Uml::CompositionChildRole& cr, const char* childName) {
    umlbuild::MakeComposition(diagram, parent, pr, parentName, child, cr, childName);
}

void association(Uml::Association& assoc, const char* name, Uml::AssociationRole& first, const char* firstName,
                 const Uml::Class& firstTarget, std::int64_t firstMax, Uml::AssociationRole& second,
                 const char* secondName, const Uml::Class& secondTarget, std::int64_t secondMax) {
    // The boolean passed through is the same for every association made here.
    umlbuild::MakeAssociation(diagram, assoc, name, first, firstName, firstTarget, firstMax, true, second,
                              secondName, secondTarget, secondMax);
}

}  // namespace

void Initialize() {
    // Clearing the flag before anything is built means a second call never builds again, even if
    // the first one threw partway through.
    if (!pending) return;
    pending = false;
    umlbuild::NewDiagram(diagram, "Cp");
    RootFolder = makeClass("RootFolder");
    System = makeClass("System");
    // Port is the only abstract class. Its InPort and OutPort subclasses come from AddInheritance,
    // so the ports role and the rate attribute, both declared on Port, cover both kinds.
    Port = makeClass("Port", true);
    InPort = makeClass("InPort");
    OutPort = makeClass("OutPort");
    SysRef = makeClass("SysRef");
    Wire = makeClass("Wire");
    Uml::AddInheritance(Port, InPort);
    Uml::AddInheritance(Port, OutPort);

    sysLabel = attribute(System, "label", "String");
    sysCount = attribute(System, "count", "Integer");
    portRate = attribute(Port, "rate", "Real");
    wireDelay = attribute(Wire, "delay", "Real");

    composition(RootFolder, systemRoot, "rootFolder", System, rootSystems, "systems");
    composition(System, portOwner, "owner", Port, sysPorts, "ports");
    composition(System, systemOuter, "outer", System, sysSubsystems, "subsystems");
    composition(System, refOwner, "refOwner", SysRef, sysRefs, "refs");
    composition(System, wireOwner, "wireOwner", Wire, sysWires, "wires");

    // The ref end has maximum 1, so a SysRef names at most one System.
    association(assocReference, "Reference", referrers, "referrers", SysRef, -1, ref, "ref", System, 1);
    // This association is unnamed. LinkPeers makes Wire its association class, so a Wire object
    // carries the src and dst ends that tests set with TARGETFROMCLASS.
    association(assocWire, "", src, "src", Port, -1, dst, "dst", Port, -1);
    Uml::LinkPeers(assocWire, Uml::Association::role_assocClass, Wire, Uml::Class::role_association);
    // Both Chain ends have maximum 1, so a System has at most one next and one prev.
    association(assocChain, "Chain", prev, "prev", System, 1, next, "next", System, 1);
}

std::string ToolParadigm() {
    // The abstract Port has no line of its own. Its rate attribute and the ports role appear once
    // for each concrete port kind.
    return R"(paradigm Cp
folder RootFolder objects System
model System
atom InPort
atom OutPort
reference SysRef
connection Wire
connection Chain
attribute System label string
attribute System count integer
attribute InPort rate real
attribute OutPort rate real
attribute Wire delay real
role System InPortports InPort
role System OutPortports OutPort
role System subsystems System
role System refs SysRef
role System wires Wire
role System Chain Chain
aspect System Structure
refers SysRef System
value SysRef rrName referrers
value SysRef rName ref
value Wire sName src
value Wire dName dst
value Chain sName prev
value Chain dName next
)";
}

}  // namespace Cp

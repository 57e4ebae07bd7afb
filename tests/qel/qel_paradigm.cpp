// Builds the test paradigm "Qp" through the Uml API, and its tool paradigm.
#include "tests/qel/qel_paradigm.h"

#include "tests/support/uml_builders.h"

namespace Qp {

// Every handle below stays default-constructed until Initialize fills it; the descriptor pairs
// this diagram with that function.
Uml::Diagram diagram;
ParadigmDescriptor descriptor{&diagram, &Initialize};
Uml::Class RootFolder, SubFolder, System, Port, InPort, OutPort, SysRef, Group, Wire;
Uml::Attribute folderName, folderComment, subName, sysName, sysLabel, sysCount, sysWeight, sysEnabled, sysTags,
    sysPosition, sysNote, portName, portPosition, portRate, refName, groupName, wireName, wireDelay;
Uml::CompositionChildRole rootFolders, rootSystems, subHeld, sysPorts, sysSubsystems, sysRefs, sysGroups, sysWires;
Uml::CompositionParentRole folderParent, systemRoot, systemSub, portOwner, systemOuter, refOwner, groupOwner,
    wireOwner;
Uml::AssociationRole referrers, ref, sets, contents, src, dst, prev, next, archetype, derived;
Uml::Association assocReference, assocGroup, assocWire, assocChain, assocDerivation;

namespace {

// Makes Initialize run once; each later call returns at once, so the handles are never rebuilt
// while tests hold them.
bool pending = true;
// Cleared only by OmitDerivationAssociation, which takes effect only if it is called before the
// first Initialize.
bool withDerivation = true;

Uml::Class makeClass(const char* name, bool isAbstract = false) {
    return umlbuild::MakeClass(diagram, name, isAbstract);
}

// The minimum is always 0 and the maximum defaults to 1; sysTags is the one attribute given -1.
// The registry flag is set only for folderComment and sysNote.
Uml::Attribute attribute(const Uml::Class& owner, const char* name, const char* type, std::int64_t max = 1,
                         bool registry = false) {
    return umlbuild::MakeAttribute(owner, name, type, 0, max, {}, false, false, registry);
}

// The parent-side role name comes first and the child-side name second, e.g. "outer" and
// "subsystems" for System in System.
void composition(const Uml::Class& parent, Uml::CompositionParentRole& pr, const char* parentName,
                 const Uml::Class& child, Uml::CompositionChildRole& cr, const char* childName) {
    umlbuild::MakeComposition(diagram, parent, pr, parentName, child, cr, childName);
}

void association(Uml::Association& assoc, const char* name, Uml::AssociationRole& first, const char* firstName,
                 const Uml::Class& firstTarget, std::int64_t firstMax, Uml::AssociationRole& second,
                 const char* secondName, const Uml::Class& secondTarget, std::int64_t secondMax) {
    umlbuild::MakeAssociation(diagram, assoc, name, first, firstName, firstTarget, firstMax, true, second,
                              secondName, secondTarget, secondMax);
}

}  // namespace

void OmitDerivationAssociation() { withDerivation = false; }

// Classes are made first because every attribute, composition and association below refers to
// them. Port is abstract, and InPort and OutPort inherit from it, so the ports role, the Group
// contents role and both Wire ends, all declared on Port, accept either kind.
void Initialize() {
    if (!pending) return;
    pending = false;
    umlbuild::NewDiagram(diagram, "Qp");
    RootFolder = makeClass("RootFolder");
    SubFolder = makeClass("SubFolder");
    System = makeClass("System");
    Port = makeClass("Port", true);
    InPort = makeClass("InPort");
    OutPort = makeClass("OutPort");
    SysRef = makeClass("SysRef");
    Group = makeClass("Group");
    Wire = makeClass("Wire");
    Uml::AddInheritance(Port, InPort);
    Uml::AddInheritance(Port, OutPort);

    folderName = attribute(RootFolder, "name", "String");
    folderComment = attribute(RootFolder, "comment", "String", 1, true);
    subName = attribute(SubFolder, "name", "String");
    sysName = attribute(System, "name", "String");
    sysLabel = attribute(System, "label", "String");
    sysCount = attribute(System, "count", "Integer");
    sysWeight = attribute(System, "weight", "Real");
    sysEnabled = attribute(System, "enabled", "Boolean");
    sysTags = attribute(System, "tags", "String", -1);
    sysPosition = attribute(System, "position", "String");
    sysNote = attribute(System, "note", "String", 1, true);
    portName = attribute(Port, "name", "String");
    portPosition = attribute(Port, "position", "String");
    portRate = attribute(Port, "rate", "Real");
    refName = attribute(SysRef, "name", "String");
    groupName = attribute(Group, "name", "String");
    wireName = attribute(Wire, "name", "String");
    wireDelay = attribute(Wire, "delay", "Real");

    // Both System and SubFolder can be the child of a folder, through rootSystems and subHeld
    // respectively.
    composition(RootFolder, folderParent, "parent", SubFolder, rootFolders, "folders");
    composition(RootFolder, systemRoot, "rootFolder", System, rootSystems, "systems");
    composition(SubFolder, systemSub, "subFolder", System, subHeld, "held");
    composition(System, portOwner, "owner", Port, sysPorts, "ports");
    composition(System, systemOuter, "outer", System, sysSubsystems, "subsystems");
    composition(System, refOwner, "refOwner", SysRef, sysRefs, "refs");
    composition(System, groupOwner, "groupOwner", Group, sysGroups, "groups");
    composition(System, wireOwner, "wireOwner", Wire, sysWires, "wires");

    // Many SysRef referrers point to at most one System through ref.
    association(assocReference, "Reference", referrers, "referrers", SysRef, -1, ref, "ref", System, 1);
    association(assocGroup, "Group", sets, "sets", Group, -1, contents, "contents", Port, -1);
    // Wire has an empty name and is then linked as the association class of this association, so
    // each src/dst link between ports is carried by a Wire object that a System holds through
    // sysWires.
    association(assocWire, "", src, "src", Port, -1, dst, "dst", Port, -1);
    Uml::LinkPeers(assocWire, Uml::Association::role_assocClass, Wire, Uml::Class::role_association);
    // Chain joins one System to at most one next System and one previous System.
    association(assocChain, "Chain", prev, "prev", System, 1, next, "next", System, 1);
    // Without this the paradigm has no archetype and derived roles; assocDerivation then keeps its
    // default value.
    if (withDerivation)
        association(assocDerivation, "", archetype, "archetype", System, 1, derived, "derived", System, -1);
}

// The same paradigm in the tool's own text form. Its folders, models, atoms, references, sets and
// connections mirror the classes above, with the input and output port roles kept apart. It also
// declares a set Bag and a bags role, which the Uml diagram does not build. Each value line pairs
// a name with one of the Uml association roles.
std::string ToolParadigm() {
    return R"(paradigm Qp
folder RootFolder folders SubFolder objects System
folder SubFolder objects System
model System
atom InPort
atom OutPort
reference SysRef
set Group
set Bag
connection Wire
connection Chain
attribute System label string
attribute System count integer
attribute System weight real
attribute System enabled boolean
attribute System tags string
attribute InPort rate real
attribute OutPort rate real
attribute Wire delay real
role System InPortports InPort
role System OutPortports OutPort
role System subsystems System
role System refs SysRef
role System groups Group
role System bags Bag
role System wires Wire
role System Chain Chain
aspect System Structure
aspect System Ports
refers SysRef System
members Group InPort OutPort
value SysRef rrName referrers
value SysRef rName ref
value Group sName sets
value Group mName contents
value Wire sName src
value Wire dName dst
value Chain sName prev
value Chain dName next
)";
}

}  // namespace Qp

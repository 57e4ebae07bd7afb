/*
 * Defines the Tp paradigm's handles and builds the metamodel behind them once, then offers a
 * sample model for any backend's root Folder. Initialize fills the diagram and every static class,
 * attribute, role and association handle through the umlbuild helpers in a fixed order: classes,
 * then inheritance, attributes, compositions and associations, since each step names handles set
 * by an earlier one. The descriptor pairs the diagram with Initialize. BuildSampleModel passes
 * these handles to createChild and the setters, so it needs Initialize to have run first.
 */
#include "tests/support/test_paradigm.h"

#include <utility>

#include "tests/support/uml_builders.h"

namespace Tp {

Uml::Diagram diagram;
// Holds the diagram's address and Initialize itself, so whoever is given the descriptor can have
// the paradigm built on demand.
ParadigmDescriptor descriptor{&diagram, &Initialize};
Uml::Association assoc_connection, assoc_chain, assoc_ports, assoc_ref;

Uml::Class Element::metaClass;
Uml::Attribute Element::attr_name, Element::attr_note;
Uml::CompositionParentRole Element::role_folder;
Uml::AssociationRole Element::role_referrers;

Uml::Class Folder::metaClass;
Uml::Attribute Folder::attr_title;
Uml::CompositionChildRole Folder::role_folders, Folder::role_elements;
Uml::CompositionParentRole Folder::role_parent;

Uml::Class Block::metaClass;
Uml::Attribute Block::attr_label, Block::attr_count, Block::attr_weight, Block::attr_enabled, Block::attr_tags,
    Block::attr_sizes, Block::attr_factors, Block::attr_flags, Block::attr_scratch, Block::attr_marks;
Uml::CompositionChildRole Block::role_inputs, Block::role_outputs, Block::role_Block_children,
    Block::role_connections;
Uml::CompositionParentRole Block::role_Block_parent;
Uml::AssociationRole Block::role_next, Block::role_prev, Block::role_ports, Block::role_ref;

Uml::Class Port::metaClass;
Uml::Attribute Port::attr_index, Port::attr_rate, Port::attr_active;
Uml::CompositionParentRole Port::role_inputOf, Port::role_outputOf;
Uml::AssociationRole Port::role_src, Port::role_dst, Port::role_block;

Uml::Class Connection::metaClass;
Uml::Attribute Connection::attr_delay;
Uml::CompositionParentRole Connection::role_owner;

namespace {

// Cleared at the start of Initialize and never set again, so the paradigm is built once per
// process and later calls return at once.
bool pending = true;

// Stores the new attribute in its static handle; min and max are the multiplicity, with -1 as no
// upper bound (tags takes 0..-1), and defaults may list several values.
void attribute(Uml::Attribute& handle, const Uml::Class& owner, const char* name, const char* type,
               std::int64_t min, std::int64_t max, std::vector<std::string> defaults, bool ordered = false,
               bool nonpersistent = false) {
    handle = umlbuild::MakeAttribute(owner, name, type, min, max, std::move(defaults), ordered, nonpersistent);
}

// The parent role belongs to the child class and the child role to the parent class: for Block and
// Port, Port::role_inputOf pairs with Block::role_inputs. Names may be empty.
void composition(const Uml::Class& parent, Uml::CompositionParentRole& parentRole, const char* parentName,
                 const Uml::Class& child, Uml::CompositionChildRole& childRole, const char* childName) {
    umlbuild::MakeComposition(diagram, parent, parentRole, parentName, child, childRole, childName);
}

// Only the first end's navigability is passed; assoc_ref passes false there, so referrers cannot
// be followed from an Element.
void association(Uml::Association& assoc, const char* name, Uml::AssociationRole& first, const char* firstName,
                 const Uml::Class& firstTarget, std::int64_t firstMax, bool firstNavigable,
                 Uml::AssociationRole& second, const char* secondName, const Uml::Class& secondTarget,
                 std::int64_t secondMax) {
    umlbuild::MakeAssociation(diagram, assoc, name, first, firstName, firstTarget, firstMax, firstNavigable, second,
                              secondName, secondTarget, secondMax);
}

void makeClass(Uml::Class& handle, const char* name, bool isAbstract) {
    handle = umlbuild::MakeClass(diagram, name, isAbstract);
}

}  // namespace

void Initialize() {
    if (!pending) return;
    pending = false;
    // The diagram must exist before any class is added to it.
    umlbuild::NewDiagram(diagram, "Tp");
    makeClass(Folder::metaClass, "Folder", false);
    makeClass(Element::metaClass, "Element", true);
    makeClass(Block::metaClass, "Block", false);
    makeClass(Port::metaClass, "Port", false);
    makeClass(Connection::metaClass, "Connection", false);
    // Block and Port inherit from abstract Element, which gives them name, note and role_folder,
    // so Folder's elements can hold both.
    Uml::AddInheritance(Element::metaClass, Block::metaClass);
    Uml::AddInheritance(Element::metaClass, Port::metaClass);

    attribute(Folder::attr_title, Folder::metaClass, "title", "String", 0, 1, {});
    attribute(Element::attr_name, Element::metaClass, "name", "String", 0, 1, {});
    // The last argument marks note non-persistent, so its "n/a" default is not written by a save.
    attribute(Element::attr_note, Element::metaClass, "note", "String", 0, 1, {"n/a"}, false, true);
    // label has minimum 1 yet no default, unlike every other Block scalar.
    attribute(Block::attr_label, Block::metaClass, "label", "String", 1, 1, {});
    attribute(Block::attr_count, Block::metaClass, "count", "Integer", 0, 1, {"7"});
    attribute(Block::attr_weight, Block::metaClass, "weight", "Real", 0, 1, {"1.5"});
    attribute(Block::attr_enabled, Block::metaClass, "enabled", "Boolean", 0, 1, {"true"});
    // Ordered, with the duplicate "b" kept in its defaults, so a backend that sorts or dedupes
    // shows it.
    attribute(Block::attr_tags, Block::metaClass, "tags", "String", 0, -1, {"b", "a", "b"}, true);
    attribute(Block::attr_sizes, Block::metaClass, "sizes", "Integer", 0, -1, {"3", "1", "3"}, true);
    attribute(Block::attr_factors, Block::metaClass, "factors", "Real", 0, 5, {"2.5", "0.5"});
    attribute(Block::attr_flags, Block::metaClass, "flags", "Boolean", 0, -1, {"true", "false"});
    attribute(Block::attr_scratch, Block::metaClass, "scratch", "Integer", 0, 1, {"42"}, false, true);
    attribute(Block::attr_marks, Block::metaClass, "marks", "Real", 0, -1, {"0.25"}, false, true);
    attribute(Port::attr_index, Port::metaClass, "index", "Integer", 0, 1, {});
    attribute(Port::attr_rate, Port::metaClass, "rate", "Real", 0, 1, {});
    attribute(Port::attr_active, Port::metaClass, "active", "Boolean", 0, 1, {});
    attribute(Connection::attr_delay, Connection::metaClass, "delay", "Real", 0, 1, {"0.5"});

    composition(Folder::metaClass, Folder::role_parent, "parent", Folder::metaClass, Folder::role_folders, "folders");
    composition(Folder::metaClass, Element::role_folder, "folder", Element::metaClass, Folder::role_elements,
                "elements");
    composition(Block::metaClass, Port::role_inputOf, "inputOf", Port::metaClass, Block::role_inputs, "inputs");
    composition(Block::metaClass, Port::role_outputOf, "outputOf", Port::metaClass, Block::role_outputs, "outputs");
    // Both role names are empty, so the Block-in-Block roles get generated names.
    composition(Block::metaClass, Block::role_Block_parent, "", Block::metaClass, Block::role_Block_children, "");
    composition(Block::metaClass, Connection::role_owner, "owner", Connection::metaClass, Block::role_connections,
                "connections");

    association(assoc_connection, "Connection", Port::role_dst, "dst", Port::metaClass, -1, true, Port::role_src,
                "src", Port::metaClass, -1);
    // Makes Connection the association class of src/dst, so each connection is a link object of
    // class Connection.
    Uml::LinkPeers(assoc_connection, Uml::Association::role_assocClass, Connection::metaClass,
                   Uml::Class::role_association);
    association(assoc_chain, "Chain", Block::role_next, "next", Block::metaClass, 1, true, Block::role_prev, "prev",
                Block::metaClass, 1);
    association(assoc_ports, "", Block::role_ports, "", Port::metaClass, -1, true, Port::role_block, "",
                Block::metaClass, 1);
    association(assoc_ref, "Reference", Element::role_referrers, "referrers", Block::metaClass, -1, false,
                Block::role_ref, "ref", Element::metaClass, 1);
    // Called last, after every class, attribute, role and association exists.
    Uml::KeepMetaModel(diagram);
}

namespace {
// archetype defaults to a null Object, which builds a plain child; with an archetype, subtype true
// makes a derived object and false an instance. The final argument passed to createChild is always
// true.
Object child(const Object& parent, const Object& role, const Object& cls, const Object& archetype = Object(),
             bool subtype = true) {
    return Object(parent.impl->createChild(role, cls, archetype.impl, subtype, true));
}
}  // namespace

void BuildSampleModel(const Object& root) {
    Object b1 = child(root, Folder::role_elements, Block::metaClass);
    Object b2 = child(root, Folder::role_elements, Block::metaClass);
    Object in = child(b1, Block::role_inputs, Port::metaClass);
    Object out = child(b1, Block::role_outputs, Port::metaClass);
    // Embedded quotes test each backend's escaping of string values.
    b1.impl->setStringAttr(Element::attr_name, "first \"one\"", true);
    // ';' inside an item checks that array items survive a backend that joins them with a
    // separator.
    b1.impl->setStringAttrArr(Block::attr_tags, {"x;y", "z"}, true);
    b1.impl->setRealAttr(Block::attr_weight, 1e-20, true);
    // A non-persistent value, which a save must leave out.
    b1.impl->setNonPersistentIntegerAttr(Block::attr_scratch, 5, true);
    b1.impl->setAssociation(Block::role_next, {b2.impl}, ASSOCMODE_PEERS, true);
    Object link = child(b1, Block::role_connections, Connection::metaClass);
    // The link object reaches out through src and in through dst, using TARGETFROMCLASS as its
    // mode.
    link.impl->setAssociation(Port::role_src, {out.impl}, TARGETFROMCLASS, true);
    link.impl->setAssociation(Port::role_dst, {in.impl}, TARGETFROMCLASS, true);
    // A block derived from b1 (subtype true), then an instance of b2 (subtype false).
    child(root, Folder::role_elements, Block::metaClass, b1, true);
    child(root, Folder::role_elements, Block::metaClass, b2, false);
    Object b3 = child(root, Folder::role_elements, Block::metaClass);
    Object p1 = child(b3, Block::role_inputs, Port::metaClass);
    Object p2 = child(b3, Block::role_inputs, Port::metaClass);
    // Ports listed as p2 then p1, the reverse of their creation order, so the stored order can be
    // checked.
    b3.impl->setAssociation(Block::role_ports, {p2.impl, p1.impl}, ASSOCMODE_PEERS, true);
    // The smallest int64 value, written as an expression because 9223372036854775808 does not fit
    // in long long as a literal.
    p1.impl->setIntegerAttr(Port::attr_index, -9223372036854775807LL - 1, true);
    p2.impl->setBooleanAttr(Port::attr_active, true, true);
    // A newline in the title checks that backends keep line breaks inside values.
    root.impl->setStringAttr(Folder::attr_title, "sample\nmodel", true);
}

}  // namespace Tp

// The shared test paradigm "Tp", built through the Uml API: every backend's tests and
// the end-to-end tests model with it. Call Tp::Initialize() (or construct a data network
// with &Tp::descriptor) before using a handle; until then every handle is null.
//
// Classes (root Folder):        Element (abstract, name, note~) <- Block, Port;  Connection
//   Folder   folders: Folder*                elements: Element*   (one composition each)
//   Block    inputs: Port*  outputs: Port*   (two compositions between Block and Port)
//            (unnamed) Block*                connections: Connection*
// Associations:
//   Port src/dst Port, association class Connection (a link object per connection)
//   Block next/prev Block (a self-association, both ends 0..1)
//   Block (unnamed, reaches ports) / Port (unnamed, reaches its block): generated names
//   Block ref -> Element (0..1); the other end "referrers" is not navigable
// Attributes: Element.name String, Element.note String non-persistent "n/a",
//   Block: label String (min 1, no default), count Integer "7", weight Real "1.5",
//   enabled Boolean "true", tags String[] ordered {"b","a","b"}, sizes Integer[] ordered
//   {"3","1","3"}, factors Real[] {"2.5","0.5"}, flags Boolean[] {"true","false"},
//   scratch Integer non-persistent "42", marks Real[] non-persistent {"0.25"};
//   Port: index Integer, rate Real, active Boolean; Folder: title String;
//   Connection: delay Real "0.5".
#pragma once

#include "pym/core/data_network.h"
#include "pym/core/uml.h"

namespace Tp {

extern Uml::Diagram diagram;
extern ParadigmDescriptor descriptor;

// Builds the paradigm (and Uml first); does nothing after the first call.
void Initialize();

struct Element {
    static Uml::Class metaClass;
    static Uml::Attribute attr_name;
    static Uml::Attribute attr_note;              // non-persistent, default "n/a"
    static Uml::CompositionParentRole role_folder;  // parent Folder under `elements`
    static Uml::AssociationRole role_referrers;     // not navigable: the Blocks referring to it
};

struct Folder {
    static Uml::Class metaClass;
    static Uml::Attribute attr_title;
    static Uml::CompositionChildRole role_folders;
    static Uml::CompositionParentRole role_parent;
    static Uml::CompositionChildRole role_elements;
};

struct Block {
    static Uml::Class metaClass;
    static Uml::Attribute attr_label;
    static Uml::Attribute attr_count;
    static Uml::Attribute attr_weight;
    static Uml::Attribute attr_enabled;
    static Uml::Attribute attr_tags;
    static Uml::Attribute attr_sizes;
    static Uml::Attribute attr_factors;
    static Uml::Attribute attr_flags;
    static Uml::Attribute attr_scratch;
    static Uml::Attribute attr_marks;
    static Uml::CompositionChildRole role_inputs;
    static Uml::CompositionChildRole role_outputs;
    static Uml::CompositionChildRole role_Block_children;  // unnamed
    static Uml::CompositionParentRole role_Block_parent;   // unnamed
    static Uml::CompositionChildRole role_connections;
    static Uml::AssociationRole role_next;
    static Uml::AssociationRole role_prev;
    static Uml::AssociationRole role_ports;  // unnamed, reaches Ports
    static Uml::AssociationRole role_ref;    // reaches an Element
};

struct Port {
    static Uml::Class metaClass;
    static Uml::Attribute attr_index;
    static Uml::Attribute attr_rate;
    static Uml::Attribute attr_active;
    static Uml::CompositionParentRole role_inputOf;
    static Uml::CompositionParentRole role_outputOf;
    static Uml::AssociationRole role_src;
    static Uml::AssociationRole role_dst;
    static Uml::AssociationRole role_block;  // unnamed, reaches its Block
};

struct Connection {
    static Uml::Class metaClass;
    static Uml::Attribute attr_delay;
    static Uml::CompositionParentRole role_owner;  // its Block
    // A link object reaches its two Ports with Port::role_src / Port::role_dst, mode 1.
};

// Builds the same small model under a Folder root in any backend: blocks with ports,
// strings with ';' and quotes, a tiny real, a non-persistent value, a self-association,
// a link object of the association class, unnamed roles, a derived block and an instance.
// Compare backends with CanonicalDump of the result.
void BuildSampleModel(const Object& root);

// The association objects (no handles of their own in a generated API).
extern Uml::Association assoc_connection;  // src/dst, class Connection
extern Uml::Association assoc_chain;       // next/prev
extern Uml::Association assoc_ports;       // unnamed pair
extern Uml::Association assoc_ref;         // ref/referrers

}  // namespace Tp

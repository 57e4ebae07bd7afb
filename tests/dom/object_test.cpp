// DomObject: identity, attribute forms and desynching, containment with its role rules,
// creation from archetypes with the carrying of changes, and links stored as id lists.
#include "tests/dom/dom_fixture.h"
#include "tests/support/canonical_dump.h"

using namespace domtest;

namespace {

class DomObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        dn = NewModel(dir / "m.xml");
        root = dn->GetRootObject();
    }
    void TearDown() override {
        root = Object();
        dn->CloseNoUpdate();
    }
    // Creates a Block under parent through the role that fits the parent's class: role_elements
    // when the parent is a Folder, role_Block_children otherwise, so tests never pick the role by
    // hand.
    Object block(const Object& parent) {
        return Child(parent,
                     parent.impl->type() == Tp::Folder::metaClass ? Object(Tp::Folder::role_elements)
                                                                  : Object(Tp::Block::role_Block_children),
                     Tp::Block::metaClass);
    }
    // Members are destroyed in reverse order, so dn goes before dir and the model's directory
    // outlives the network that uses it.
    TempDir dir;
    Network dn;
    Object root;
};

}  // namespace

// Two wrappers of one element, the second made from a clone of the first's impl, report one
// uniqueId, and the network's id index gives back an equal object.
TEST_F(DomObjectTest, WrappersOfOneElementShareTheIdAndTheIndexFindsIt) {
    Object b = block(root);
    Object again(b.impl->clone());
    EXPECT_EQ(b.uniqueId(), again.uniqueId());
    EXPECT_EQ(dn->ObjectById(b.uniqueId()), b);
    EXPECT_EQ(Xattr(b, "_id"), "(absent)");  // written only when something refers to it
    // Asking for the id text has it written: after this call the _id attribute holds the same text
    // that FormatId gives for the numeric id.
    EXPECT_EQ(IdOf(b), PymDom::FormatId(static_cast<std::uint32_t>(b.uniqueId())));
    EXPECT_EQ(Xattr(b, "_id"), IdOf(b));
}

// Reads raw attribute texts: only "true" and "t" read as true (so "True" is false), integers take
// their leading digits ("12abc" gives 12, "-5" gives -5), and empty text reads false and 0.
TEST_F(DomObjectTest, AttributeTextsReadAsSpecified) {
    Object b = block(root);
    Object p = Child(b, Tp::Block::role_inputs, Tp::Port::metaClass);
    auto* e = static_cast<DomObject*>(p.impl)->Element();
    struct Case {
        const char* text;
        bool boolean;
        std::int64_t integer;
    } cases[] = {{"true", true, 0}, {"True", false, 0}, {"t", true, 0}, {"12abc", false, 12}, {"-5", false, -5}, {"", false, 0}};
    for (const Case& c : cases) {
        // Writing through the Xerces element bypasses the typed setters, so the readers face text
        // as a hand-edited file would hold it.
        e->setAttribute(PymDom::X("active"), PymDom::FromUtf8(c.text).c_str());
        e->setAttribute(PymDom::X("index"), PymDom::FromUtf8(c.text).c_str());
        EXPECT_EQ(p.impl->getBooleanAttr(Tp::Port::attr_active), c.boolean) << c.text;
        EXPECT_EQ(p.impl->getIntegerAttr(Tp::Port::attr_index), c.integer) << c.text;
    }
    e->setAttribute(PymDom::X("rate"), PymDom::X("abc"));
    // A real attribute is stricter than an integer one: a text that is not a float throws instead
    // of yielding a prefix.
    EXPECT_EQ(messageOf([&] { p.impl->getRealAttr(Tp::Port::attr_rate); }), "Attr is of non-float format");
    p.impl->setRealAttr(Tp::Port::attr_rate, 2.5, true);
    // setRealAttr writes six decimals, so 2.5 is stored as "2.500000".
    EXPECT_EQ(Xattr(p, "rate"), "2.500000");
    // A new port that has no active attribute reads false.
    EXPECT_FALSE(Object(Child(b, Tp::Block::role_inputs, Tp::Port::metaClass)).impl->getBooleanAttr(Tp::Port::attr_active));
    // Arrays keep their text encoding in the attribute.
    b.impl->setIntegerAttrArr(Tp::Block::attr_sizes, {4, -2}, true);
    // The array {4, -2} is joined with ';' into one attribute and split back into the same vector.
    EXPECT_EQ(Xattr(b, "sizes"), "4;-2");
    EXPECT_EQ(b.impl->getIntegerAttrArr(Tp::Block::attr_sizes), (std::vector<std::int64_t>{4, -2}));
}

// Setting label twice and then count on d lists each name once, in first-set order, separated by a
// space: "label count".
TEST_F(DomObjectTest, DirectSetsOnDerivedObjectsAreListedOnceAsWholeNames) {
    Object a = block(root);
    Object d = FromArchetype(root, Tp::Folder::role_elements, a, true);
    // dd derives from d, which derives from a, so a's changes have two steps to travel.
    Object dd = FromArchetype(root, Tp::Folder::role_elements, d, true);
    d.impl->setStringAttr(Tp::Block::attr_label, "own", true);
    d.impl->setStringAttr(Tp::Block::attr_label, "own2", true);
    d.impl->setIntegerAttr(Tp::Block::attr_count, 3, true);
    EXPECT_EQ(Xattr(d, "desynched_atts"), "label count");
    // The archetype's value passes d by, but still reaches d's own derived object.
    a.impl->setStringAttr(Tp::Block::attr_label, "from a", true);
    EXPECT_EQ(d.impl->getStringAttr(Tp::Block::attr_label), "own2");
    EXPECT_EQ(dd.impl->getStringAttr(Tp::Block::attr_label), "from a");  // passed on through d all the same
    // weight was never set on d, so a's value reaches both d and dd.
    a.impl->setRealAttr(Tp::Block::attr_weight, 9.0, true);
    EXPECT_EQ(d.impl->getRealAttr(Tp::Block::attr_weight), 9.0);
    EXPECT_EQ(dd.impl->getRealAttr(Tp::Block::attr_weight), 9.0);
    // A longer name holding a shorter one does not desynch the shorter one.
    static_cast<DomObject*>(d.impl)->Element()->setAttribute(PymDom::X("desynched_atts"), PymDom::X("weightless"));
    a.impl->setRealAttr(Tp::Block::attr_weight, 4.0, true);
    EXPECT_EQ(d.impl->getRealAttr(Tp::Block::attr_weight), 4.0);
}

// Children come back grouped by class rather than in creation order: c is made first but is listed
// after inner, which was made second.
TEST_F(DomObjectTest, ChildrenAreKeptInClassOrderAndRolesWrittenWhereAmbiguous) {
    Object b = block(root);
    Object c = Child(b, Tp::Block::role_connections, Tp::Connection::metaClass);
    Object inner = block(b);
    Object in = Child(b, Tp::Block::role_inputs, Tp::Port::metaClass);
    Object out = Child(b, Tp::Block::role_outputs, Tp::Port::metaClass);
    EXPECT_EQ(Kids(b), (std::vector<Object>{inner, c, in, out}));
    EXPECT_EQ(Kids(b, Tp::Block::role_inputs), std::vector<Object>{in});
    EXPECT_EQ(Kids(b, Tp::Block::role_outputs), std::vector<Object>{out});
    // A Port can sit in a Block under two roles, so its role is written in __child_as; a
    // Connection has one role there, so no attribute is written for it.
    EXPECT_EQ(Xattr(in, "__child_as"), "inputs");
    EXPECT_EQ(Xattr(c, "__child_as"), "(absent)");
    // Asking by role gives b only for the role the port is held under; NullParentRole asks for any
    // parent, and the root has none.
    EXPECT_EQ(Object(in.impl->getParent(Tp::Port::role_inputOf)), b);
    EXPECT_TRUE(Object(in.impl->getParent(Tp::Port::role_outputOf)).isNull());
    EXPECT_TRUE(Object(root.impl->getParent(NullParentRole)).isNull());
    // When no role is given, it must follow from the classes: Port in Block has two compositions
    // to choose from, and Folder in Port has none, so both are refused with the reason stated.
    EXPECT_EQ(messageOf([&] { Child(b, Object(), Tp::Port::metaClass); }),
              "Role must be specified for Port-s in Block-s: two compositions join the two classes, with the child "
              "roles 'inputs' and 'outputs'");
    EXPECT_EQ(messageOf([&] { Child(in, Object(), Tp::Folder::metaClass); }),
              "Role must be specified for Folder-s in Port-s: no composition joins the two classes");
    // setParent with a parent but a null child role throws, and getChildren on a Block throws for
    // a Folder role.
    EXPECT_EQ(messageOf([&] { in.impl->setParent(b.impl, NullParentRole, true); }), "Childrole has to be specified");
    EXPECT_EQ(messageOf([&] { b.impl->getChildren(Tp::Folder::role_elements, Object()); }), "Invalid role specified");
}

TEST_F(DomObjectTest, MovesAreCheckedBeforeAnythingChanges) {
    Object b = block(root);
    Object inner = block(b);
    Object deeper = block(inner);
    // Making b a child of its own grandchild would form a cycle; the call throws and b stays under
    // root.
    std::string msg = messageOf([&] { b.impl->setParent(deeper.impl, Tp::Block::role_Block_parent, true); });
    EXPECT_NE(msg, "(no exception)");
    EXPECT_EQ(Object(b.impl->getParent(NullParentRole)), root);
    Object p = Child(b, Tp::Block::role_inputs, Tp::Port::metaClass);
    // A Folder cannot hold a port under inputOf; p keeps b as parent.
    EXPECT_EQ(messageOf([&] { p.impl->setParent(root.impl, Tp::Port::role_inputOf, true); }), "Invalid parent specified");
    EXPECT_EQ(Object(p.impl->getParent(NullParentRole)), b);
    // Detaching through a role the object is not held under changes nothing.
    Object q = Child(b, Tp::Block::role_outputs, Tp::Port::metaClass);
    // The link is made so the check below can show it survives the no-op detach.
    Link(b, Tp::Block::role_ports, {q});
    // q is held under outputs, so detaching through inputOf leaves both its parent and its link
    // unchanged.
    q.impl->setParent(nullptr, Tp::Port::role_inputOf, true);
    EXPECT_EQ(Object(q.impl->getParent(NullParentRole)), b);
    EXPECT_EQ(Peers(b, Tp::Block::role_ports), std::vector<Object>{q});
}

TEST_F(DomObjectTest, DetachingRemovesLinksArchetypeListsAndIndexEntriesOfTheSubtree) {
    Object a = block(root);
    Object ap = Child(a, Tp::Block::role_inputs, Tp::Port::metaClass);
    Object other = block(root);
    Object d = FromArchetype(root, Tp::Folder::role_elements, a, true);
    // other is linked to d itself and, through the ports role, to d's copy of a's input port, so
    // detaching d must clear links into its subtree as well.
    Link(other, Tp::Block::role_next, {d});
    Link(other, Tp::Block::role_ports, {Kids(d, Tp::Block::role_inputs)[0]});
    // The copy's id is read before the detach, because afterwards the object can no longer be
    // found by id.
    std::int32_t copyId = Kids(d)[0].uniqueId();
    // After the detach, neither of other's link lists remains, a and ap no longer list their
    // copies as derived, the copy and d are gone from the index, and root keeps only a and other.
    d.impl->detach();
    EXPECT_EQ(Xattr(other, "next"), "(absent)");
    EXPECT_EQ(Xattr(other, "ports"), "(absent)");
    EXPECT_EQ(Xattr(a, "derived"), "(absent)");
    EXPECT_EQ(Xattr(ap, "derived"), "(absent)");
    EXPECT_TRUE(dn->ObjectById(copyId).isNull());
    EXPECT_TRUE(dn->ObjectById(d.uniqueId()).isNull());
    EXPECT_EQ(Kids(root).size(), 2u);
}

TEST_F(DomObjectTest, SetChildrenOrdersByClassAndDropsOthersCompletely) {
    Object b = block(root);
    Object x = block(root), y = block(root);
    Link(x, Tp::Block::role_next, {y});
    // Only y and b are kept, in that order, although b was created first; x is not in the list, so
    // it is removed together with its links.
    root.impl->setChildren(Tp::Folder::role_elements, {y.impl, b.impl}, true);
    EXPECT_EQ(Kids(root), (std::vector<Object>{y, b}));
    EXPECT_EQ(Xattr(y, "prev"), "(absent)");  // x left the model with its links
    // x is also gone from the network's id index.
    EXPECT_TRUE(dn->ObjectById(x.uniqueId()).isNull());
}

TEST_F(DomObjectTest, CreationFromAnArchetypeCopiesTheSubtreeAndItsLinks) {
    Object a = block(root);
    Object in = Child(a, Tp::Block::role_inputs, Tp::Port::metaClass);
    Object out = Child(a, Tp::Block::role_outputs, Tp::Port::metaClass);
    Object c = Child(a, Tp::Block::role_connections, Tp::Connection::metaClass);
    // The connection is linked to in and out through its src and dst ends, which makes out the dst
    // peer of in.
    Link(c, Tp::Port::role_src, {in}, TARGETFROMCLASS);
    Link(c, Tp::Port::role_dst, {out}, TARGETFROMCLASS);
    // The last argument chooses the copy's kind: true makes a derived object (a subtype), false
    // makes an instance; a lists each in its derived or instances attribute.
    Object d = FromArchetype(root, Tp::Folder::role_elements, a, true);
    Object i = FromArchetype(root, Tp::Folder::role_elements, a, false);
    EXPECT_TRUE(d.impl->isSubtype());
    EXPECT_FALSE(d.impl->isInstance());
    EXPECT_TRUE(i.impl->isInstance());
    EXPECT_TRUE(d.impl->hasRealArchetype());
    EXPECT_EQ(Xattr(a, "derived"), IdOf(d));
    EXPECT_EQ(Xattr(a, "instances"), IdOf(i));
    for (const Object& copy : {d, i}) {
        auto din = Kids(copy, Tp::Block::role_inputs), dout = Kids(copy, Tp::Block::role_outputs);
        ASSERT_EQ(din.size(), 1u);
        ASSERT_EQ(dout.size(), 1u);
        // Children copied along with their parent are inherited: hasRealArchetype is false, while
        // getArchetype still gives the source port.
        EXPECT_FALSE(din[0].impl->hasRealArchetype());
        EXPECT_EQ(Object(din[0].impl->getArchetype()), in);
        EXPECT_EQ(Peers(din[0], Tp::Port::role_dst), dout);  // the link among copies, not to the sources
    }
    // The root is neither derived nor instantiated, so the question throws; an instance refuses
    // new children.
    EXPECT_EQ(messageOf([&] { root.impl->hasRealArchetype(); }),
              "hasRealArchetype() can be evaluated only on instantiated  or derived objects, or (inherited)children "
              "of derived objects.");
    EXPECT_EQ(messageOf([&] { Child(i, Tp::Block::role_inputs, Tp::Port::metaClass); }),
              "createChild: Instantiated objects can not be modified!");
}

TEST_F(DomObjectTest, ChildrenAddedToAnArchetypeReachItsCopiesWithTheirInnerLinks) {
    Object a = block(root);
    Object d = FromArchetype(root, Tp::Folder::role_elements, a, true);
    Object i = FromArchetype(root, Tp::Folder::role_elements, a, false);
    // A block with a linked pair of ports, created as a derived object inside the archetype.
    Object proto = block(root);
    Object pin = Child(proto, Tp::Block::role_inputs, Tp::Port::metaClass);
    Object pout = Child(proto, Tp::Block::role_outputs, Tp::Port::metaClass);
    Object pc = Child(proto, Tp::Block::role_connections, Tp::Connection::metaClass);
    Link(pc, Tp::Port::role_src, {pin}, TARGETFROMCLASS);
    Link(pc, Tp::Port::role_dst, {pout}, TARGETFROMCLASS);
    // Adding n to a passes a copy on to both d and i; each copy is marked real_archetype "false",
    // and its ports are linked to each other rather than to proto's ports.
    Object n(a.impl->createChild(Tp::Block::role_Block_children, Tp::Block::metaClass, proto.impl, true, true));
    for (const Object& copy : {d, i}) {
        auto inner = Kids(copy, Tp::Block::role_Block_children);
        ASSERT_EQ(inner.size(), 1u);
        EXPECT_EQ(Xattr(inner[0], "real_archetype"), "false");
        auto in = Kids(inner[0], Tp::Block::role_inputs), out = Kids(inner[0], Tp::Block::role_outputs);
        ASSERT_EQ(in.size(), 1u);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(Peers(in[0], Tp::Port::role_dst), out);
    }
}

TEST_F(DomObjectTest, LinksAreIdListsOnBothEnds) {
    Object a = block(root);
    Object p1 = Child(a, Tp::Block::role_inputs, Tp::Port::metaClass);
    Object p2 = Child(a, Tp::Block::role_inputs, Tp::Port::metaClass);
    // The list {p1, p2, p1} is written as two ids; the other end of each link lists a under block.
    Link(a, Tp::Block::role_ports, {p1, p2, p1});  // the repeated peer is dropped
    EXPECT_EQ(Xattr(a, "ports"), IdOf(p1) + " " + IdOf(p2));
    EXPECT_EQ(Xattr(p1, "block"), IdOf(a));
    // Linking again replaces the whole list: p1 is dropped from a's ports, and p1's back reference
    // goes with it.
    Link(a, Tp::Block::role_ports, {p2});
    EXPECT_EQ(Xattr(p1, "block"), "(absent)");
    EXPECT_EQ(Xattr(a, "ports"), IdOf(p2));
    // The other end holds one object only: linking it elsewhere takes it from the first.
    Object b1 = block(root), b2 = block(root), b3 = block(root);
    Link(b1, Tp::Block::role_next, {b2});
    Link(b3, Tp::Block::role_next, {b2});
    EXPECT_EQ(Xattr(b2, "prev"), IdOf(b3));
    EXPECT_EQ(Xattr(b1, "next"), "(absent)");
    // ports is not an association with a link class, so asking for its peers in TARGETFROMCLASS
    // mode throws.
    EXPECT_EQ(messageOf([&] { Peers(a, Tp::Block::role_ports, TARGETFROMCLASS); }),
              "Invalid access for non-class association role ports");
}

TEST_F(DomObjectTest, IdListsMatchWholeEntriesOnly) {
    Object a = block(root);
    Object p = Child(a, Tp::Block::role_inputs, Tp::Port::metaClass);
    Link(a, Tp::Block::role_ports, {p});
    auto* e = static_cast<DomObject*>(p.impl)->Element();
    // An id that merely contains a's id is another object's.
    std::string longer = IdOf(a) + "0";
    e->setAttribute(PymDom::X("block"), PymDom::FromUtf8(longer + " " + IdOf(a)).c_str());
    // Clearing a's ports removes only the entry equal to a's id from p's block list, leaving
    // longer followed by the separator.
    Link(a, Tp::Block::role_ports, {});
    EXPECT_EQ(Xattr(p, "block"), longer + " ");
    // Ids that name no object are an error where they are read.
    static_cast<DomObject*>(a.impl)->Element()->setAttribute(PymDom::X("ports"), PymDom::X("id7777777"));
    EXPECT_EQ(messageOf([&] { Peers(a, Tp::Block::role_ports); }), "DOM error: no object has the id 'id7777777'");
}

TEST_F(DomObjectTest, LinksBetweenChildrenOfAnArchetypeReachItsInstances) {
    Object a = block(root);
    Object b1 = block(a), b2 = block(a);
    Object i = FromArchetype(root, Tp::Folder::role_elements, a, false);
    Object d = FromArchetype(root, Tp::Folder::role_elements, a, true);
    // Linking b1 to b2 inside the archetype links the counterparts in both the instance and the
    // derived copy; clearing the link clears it in both copies too.
    Link(b1, Tp::Block::role_next, {b2});
    for (const Object& copy : {i, d}) {
        auto kids = Kids(copy);
        ASSERT_EQ(kids.size(), 2u);
        EXPECT_EQ(Peers(kids[0], Tp::Block::role_next), std::vector<Object>{kids[1]});
    }
    Link(b1, Tp::Block::role_next, {});
    for (const Object& copy : {i, d}) EXPECT_TRUE(Peers(Kids(copy)[0], Tp::Block::role_next).empty());
    // The children of an instance take no links of their own.
    auto ik = Kids(i);
    EXPECT_EQ(messageOf([&] { Link(ik[0], Tp::Block::role_next, {ik[1]}); }),
              "Links can not be added/removed to/from children of instance objects!");
}

TEST_F(DomObjectTest, ARefLinkOnAnArchetypeReachesAllItsCopies) {
    Object target = block(root);
    Object a = block(root);
    Object i1 = FromArchetype(root, Tp::Folder::role_elements, a, false);
    Object i2 = FromArchetype(root, Tp::Folder::role_elements, a, false);
    // A link from a to an object outside it is read back from each instance, pointing at the same
    // target, not at a copy.
    Link(a, Tp::Block::role_ref, {target});
    EXPECT_EQ(Peers(i1, Tp::Block::role_ref), std::vector<Object>{target});
    EXPECT_EQ(Peers(i2, Tp::Block::role_ref), std::vector<Object>{target});
}

TEST_F(DomObjectTest, MessagesOfRefusedOperations) {
    Object a = block(root);
    Object ap = Child(a, Tp::Block::role_inputs, Tp::Port::metaClass);
    Object d = FromArchetype(root, Tp::Folder::role_elements, a, true);
    Object i = FromArchetype(root, Tp::Folder::role_elements, a, false);
    Object p = Child(root, Tp::Folder::role_elements, Tp::Port::metaClass);
    // a's own element is reused so a DomObject can be built with no network.
    auto* rawElement = static_cast<DomObject*>(a.impl)->Element();
    // The cases run in order on one model; the last two alter ap's and a's attributes, so any case
    // added after them runs on that changed state.
    struct Case {
        const char* what;
        std::function<void()> op;
        std::string message;
    } cases[] = {
        {"no network", [&] { DomObject o(nullptr, rawElement); }, "DomObject without a data network ?"},
        {"role of another parent",
         [&] { Object(root.impl->createChild(Tp::Block::role_inputs, Tp::Port::metaClass, nullptr, false, true)); },
         "Invalid childrole specified for creating Port-s in Folder-s"},
        {"class of another role",
         [&] { Object(a.impl->createChild(Tp::Block::role_inputs, Tp::Block::metaClass, nullptr, false, true)); },
         "Invalid child specified: Block-s in Block-s"},
        {"children of an instance", [&] { i.impl->setChildren(Tp::Block::role_inputs, {}, true); },
         "Instance objects can not be modified!"},
        {"inherited child dropped", [&] { d.impl->setChildren(Tp::Block::role_inputs, {}, true); },
         "Inherited children objects can not be deleted!"},
        {"moving out of an instance",
         [&] { Kids(i)[0].impl->setParent(root.impl, Tp::Element::role_folder, true); },
         "setParent: Instantiated objects can not be modified!"},
        {"moving into an instance", [&] { p.impl->setParent(i.impl, Tp::Port::role_inputOf, true); },
         "setParent: Instantiated objects can not be modified!"},
        {"child of another parent class", [&] { root.impl->setChildren(Tp::Block::role_inputs, {p.impl}, true); },
         "Invalid childrole specified"},
        {"next to a port", [&] { Link(a, Tp::Block::role_next, {p}); }, "invalid association!"},
        {"ref to a folder", [&] { Link(a, Tp::Block::role_ref, {root}); }, "invalid association!"},
        {"connections of a port: a block", [&] { Link(p, Tp::Port::role_src, {a}, ASSOCMODE_LINKS); },
         "invalid association!"},
        // (A link object without that end links nothing yet, and is passed over.)
        {"missing end attribute, on an object that is no link object",
         [&] {
             // ap is a Port, not a link object, so a dst list on it cannot be read through the
             // link-class role and throws.
             static_cast<DomObject*>(ap.impl)->Element()->setAttribute(PymDom::X("dst"),
                                                                       PymDom::FromUtf8(IdOf(p)).c_str());
             Peers(ap, Tp::Port::role_dst);
         },
         "Invalid assocClass, (missing _end_ attribute)"},
        {"stale relation",
         [&] {
             // Once a's derived list names an id of no object, creating a child of a throws when
             // the new port is passed on to a's derived objects.
             static_cast<DomObject*>(a.impl)->Element()->setAttribute(PymDom::X("derived"), PymDom::X("idfffff0"));
             Object x(a.impl->createChild(Tp::Block::role_inputs, Tp::Port::metaClass, nullptr, false, true));
         },
         "DOM error: no object has the id 'idfffff0'"},
    };
    // Each failure is reported with the case's name.
    for (const Case& k : cases) EXPECT_EQ(messageOf(k.op), k.message) << k.what;
}

TEST_F(DomObjectTest, AnIdAlreadyInTheArchetypesListIsReported) {
    Object a = block(root);
    // The next object made will take the next id: list it in advance.
    std::string next = PymDom::FormatId(DomDataNetwork::IdCounter() + 1);
    static_cast<DomObject*>(a.impl)->Element()->setAttribute(PymDom::X("instances"), PymDom::FromUtf8(next).c_str());
    // Because the new instance's id is already in a's instances list, the creation is refused.
    EXPECT_EQ(messageOf([&] { FromArchetype(root, Tp::Folder::role_elements, a, false); }),
              "DOM error: Previous archetype/derived/instances relationship not removed completly!");
}

TEST_F(DomObjectTest, SetChildrenOnAnArchetypeGivesItsCopiesCounterparts) {
    Object a = block(root);
    Object d = FromArchetype(root, Tp::Folder::role_elements, a, true);
    Object i = FromArchetype(root, Tp::Folder::role_elements, a, false);
    // d's own child is not inherited from a and is left alone when a's children change.
    Object own = block(d);  // d's own child stays
    Object x = block(root), y = block(root);
    // Giving a the child x makes one counterpart of x in each copy: d then holds two children and
    // i holds one, whose archetype is x.
    a.impl->setChildren(Tp::Block::role_Block_children, {x.impl}, true);
    EXPECT_EQ(Kids(d, Tp::Block::role_Block_children).size(), 2u);
    ASSERT_EQ(Kids(i, Tp::Block::role_Block_children).size(), 1u);
    Object ix = Kids(i, Tp::Block::role_Block_children)[0];
    EXPECT_EQ(Object(ix.impl->getArchetype()), x);
    // Adding y keeps the existing counterpart ix in i instead of making it again, and d keeps own,
    // bringing d to three children.
    a.impl->setChildren(Tp::Block::role_Block_children, {x.impl, y.impl}, true);
    auto dk = Kids(d, Tp::Block::role_Block_children);
    EXPECT_EQ(dk.size(), 3u);
    EXPECT_NE(std::find(dk.begin(), dk.end(), own), dk.end());
    auto ik = Kids(i, Tp::Block::role_Block_children);
    ASSERT_EQ(ik.size(), 2u);
    EXPECT_NE(std::find(ik.begin(), ik.end(), ix), ik.end());  // the existing counterpart is kept
    // Dropping x from the archetype drops its copies, completely.
    a.impl->setChildren(Tp::Block::role_Block_children, {y.impl}, true);
    EXPECT_EQ(Kids(i, Tp::Block::role_Block_children).size(), 1u);
    EXPECT_TRUE(dn->ObjectById(ix.uniqueId()).isNull());
    EXPECT_EQ(Xattr(x, "instances"), "(absent)");
}

TEST_F(DomObjectTest, DetachingThroughOneOfSeveralRolesTakesOutThatWholeName) {
    Object b = block(root);
    Object p = Child(b, Tp::Block::role_inputs, Tp::Port::metaClass);
    // The list holds "inputs" as a whole entry as well as inside "inputsx".
    static_cast<DomObject*>(p.impl)->Element()->setAttribute(PymDom::X("__child_as"), PymDom::X("inputsx outputs inputs"));
    // Detaching through inputOf removes only the whole entry "inputs"; p is still listed under
    // outputs, so it stays with b.
    p.impl->setParent(nullptr, Tp::Port::role_inputOf, true);
    EXPECT_EQ(Xattr(p, "__child_as"), "inputsx outputs");
    EXPECT_EQ(Object(p.impl->getParent(NullParentRole)), b);
    static_cast<DomObject*>(p.impl)->Element()->setAttribute(PymDom::X("__child_as"), PymDom::X("outputs"));
    // With outputs as the only entry, detaching through outputOf frees p completely and leaves b
    // with no children.
    p.impl->setParent(nullptr, Tp::Port::role_outputOf, true);
    EXPECT_TRUE(Object(p.impl->getParent(NullParentRole)).isNull());
    EXPECT_EQ(Kids(b).size(), 0u);
}

TEST_F(DomObjectTest, ADetachedObjectPutBackIsFoundByIdAgain) {
    Object b = block(root);
    Object p = Child(b, Tp::Block::role_inputs, Tp::Port::metaClass);
    std::int32_t bid = b.uniqueId(), pid = p.uniqueId();
    // Detaching b takes b and its child p out of the id index.
    b.impl->detach();
    EXPECT_TRUE(dn->ObjectById(bid).isNull());
    EXPECT_TRUE(dn->ObjectById(pid).isNull());
    // Putting b back under root registers both again under their old ids.
    b.impl->setParent(root.impl, Tp::Element::role_folder, true);
    EXPECT_EQ(dn->ObjectById(bid), b);
    EXPECT_EQ(dn->ObjectById(pid), p);
}

TEST_F(DomObjectTest, AnArchetypeIsNotCopiedIntoItselfOrItsSubtree) {
    Object a = block(root);
    Object inner = block(a);
    Object deeper = block(inner);
    const std::string before = CanonicalDump(root);
    // Both kinds of copy are tried at each level of a's subtree, and the model dump must be
    // unchanged after every refusal.
    for (const Object& parent : {a, inner, deeper}) {
        for (bool subtype : {true, false}) {
            EXPECT_EQ(messageOf([&] { FromArchetype(parent, Tp::Block::role_Block_children, a, subtype); }),
                      "An archetype can not be the new object's parent or one of its ancestors!");
            EXPECT_EQ(CanonicalDump(root), before);
        }
    }
}

TEST_F(DomObjectTest, ObjectsLeaveAlthoughTheirListsNameIdsOfNoObject) {
    // Lists of a file edited by hand: a derived object that is gone, an instance that is not.
    auto damaged = [&](const Object& a) {
        // An id of no object is put in front of the existing derived list; for kid, that list
        // already holds d's copy of kid.
        auto* e = static_cast<DomObject*>(a.impl)->Element();
        e->setAttribute(PymDom::X("derived"), PymDom::FromUtf8("idfffff0 " + Xattr(a, "derived")).c_str());
    };
    Object a = block(root);
    Object kid = block(a);
    Object d = FromArchetype(root, Tp::Folder::role_elements, a, true);
    damaged(a);
    damaged(kid);
    // a and kid are detached although their lists name an id of no object.
    EXPECT_EQ(messageOf([&] { a.impl->detach(); }), "(no exception)");
    EXPECT_EQ(Kids(root).size(), 0u);  // d went with its archetype

    Object b = block(root);
    Object keep = block(root);
    FromArchetype(root, Tp::Folder::role_elements, b, false);
    // b's instances list is untouched; only its derived list gets the id of no object.
    damaged(b);
    // setChildren drops b and its instance from root without throwing, leaving only keep.
    EXPECT_EQ(messageOf([&] { root.impl->setChildren(Tp::Folder::role_elements, {keep.impl}, true); }),
              "(no exception)");
    EXPECT_EQ(Kids(root), std::vector<Object>{keep});
}

TEST_F(DomObjectTest, ACreationThatFailsLeavesNothingBehind) {
    Object a = block(root);
    Object d = FromArchetype(root, Tp::Folder::role_elements, a, true);
    // d's id is kept first, followed by an id of no object.
    static_cast<DomObject*>(a.impl)->Element()->setAttribute(
        PymDom::X("derived"), PymDom::FromUtf8(IdOf(d) + " idfffff0").c_str());
    const std::string derived = Xattr(a, "derived");
    // The new port is made, then passed on to the derived objects, one of which is missing.
    EXPECT_EQ(messageOf([&] { Child(a, Tp::Block::role_inputs, Tp::Port::metaClass); }),
              "DOM error: no object has the id 'idfffff0'");
    // After the failed creation, a's derived list text is unchanged, root still holds a and d, and
    // neither a nor d has a port.
    EXPECT_EQ(Xattr(a, "derived"), derived);
    EXPECT_EQ(Kids(root).size(), 2u);
    EXPECT_TRUE(Kids(a).empty());
    EXPECT_TRUE(Kids(d).empty());
}

TEST(DomHandles, AHandleThatOutlivesItsNetworkIsADetachedObject) {
    // The handles are declared outside the block, so they outlive both the network and its
    // directory.
    Object a, port, other;
    std::int32_t id = 0;
    {
        TempDir dir;
        Network dn = NewModel(dir / "gone.xml");
        Object root = dn->GetRootObject();
        a = Child(root, Tp::Folder::role_elements, Tp::Block::metaClass);
        port = Child(a, Tp::Block::role_inputs, Tp::Port::metaClass);
        other = Child(root, Tp::Folder::role_elements, Tp::Block::metaClass);
        id = a.uniqueId();
        // At the closing brace the root handle, the network and the temporary directory are
        // destroyed, while a, port and other remain.
        dn->CloseNoUpdate();
    }
    const std::string gone = "DomObject: the XML data network of this object no longer exists";
    // The id stays readable, and a copy of the handle keeps it, but the handle reports no network.
    EXPECT_EQ(a.uniqueId(), id);
    EXPECT_EQ(a.impl->getDataNetwork(), nullptr);
    EXPECT_EQ(Object(a).uniqueId(), id);
    struct Case {
        const char* what;
        std::function<void()> op;
    } cases[] = {
        {"read a value", [&] { a.impl->getStringAttr(Tp::Element::attr_name); }},
        {"set a value", [&] { a.impl->setStringAttr(Tp::Element::attr_name, "x", true); }},
        {"children", [&] { Kids(a); }},
        {"parent", [&] { Object(port.impl->getParent(NullParentRole)); }},
        {"create", [&] { Child(a, Tp::Block::role_inputs, Tp::Port::metaClass); }},
        {"derive", [&] { FromArchetype(other, Tp::Block::role_Block_children, a, true); }},
        {"link", [&] { Link(a, Tp::Block::role_next, {other}); }},
        {"links", [&] { Peers(a, Tp::Block::role_next); }},
        {"detach", [&] { port.impl->detach(); }},
    };
    // Every operation through a handle whose network is gone throws the same message.
    for (const Case& c : cases) EXPECT_EQ(messageOf(c.op), gone) << c.what;
}

namespace {

// XML keeps a link of an association with its own class as a link object: peers set
// directly through such a role could not be read back (every later read threw) nor unlinked,
// so they are refused with the model unchanged; links made through link objects still read
// as peers.
TEST_F(DomObjectTest, PeersSetDirectlyThroughALinkClassRoleAreRefused) {
    Object b = block(root);
    Object p1 = Child(b, Tp::Block::role_outputs, Tp::Port::metaClass);
    Object p2 = Child(b, Tp::Block::role_inputs, Tp::Port::metaClass);
    Object c = Child(b, Tp::Block::role_connections, Tp::Connection::metaClass);
    // c links p1 to p2 through its src and dst ends, so p2 is p1's dst peer.
    Link(c, Tp::Port::role_src, {p1}, TARGETFROMCLASS);
    Link(c, Tp::Port::role_dst, {p2}, TARGETFROMCLASS);
    Object p3 = Child(b, Tp::Block::role_inputs, Tp::Port::metaClass);
    // A derived copy of b is made so the dump also covers the copies of the link object.
    FromArchetype(root, Tp::Folder::role_elements, b, true);
    const std::string before = CanonicalDump(root);
    const std::string refused =
        "setAssociation: the links of the role 'dst' are objects of the association class 'Connection'; XML can not "
        "hold peers set directly through it (link them by a link object: mode 1 at the link object, mode 2 at an "
        "end)";
    // Setting a new list or an empty list through dst is refused, and the dump shows the model
    // unchanged.
    EXPECT_EQ(messageOf([&] { Link(p1, Tp::Port::role_dst, {p2, p3}); }), refused);
    EXPECT_EQ(messageOf([&] { Link(p1, Tp::Port::role_dst, {}); }), refused);
    EXPECT_EQ(CanonicalDump(root), before);
    EXPECT_EQ(messageOf([&] { Link(p1, Tp::Port::role_dst, {p2}); }), "(no exception)");  // changes nothing
    EXPECT_EQ(Peers(p1, Tp::Port::role_dst), std::vector<Object>{p2});
    // Detaching p2 takes its end of the link; p1 then has no dst peers, stays under b, and the
    // model can still be dumped.
    EXPECT_EQ(messageOf([&] { p2.impl->detach(); }), "(no exception)");
    EXPECT_EQ(Kids(b, Tp::Block::role_outputs), std::vector<Object>{p1});
    EXPECT_TRUE(Peers(p1, Tp::Port::role_dst).empty());
    EXPECT_EQ(messageOf([&] { CanonicalDump(root); }), "(no exception)");
}

}  // namespace

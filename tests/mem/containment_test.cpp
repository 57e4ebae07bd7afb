// In-memory containment: parents and children, deletion, archetype subtree copies and the
// carrying of structural changes to derived objects and instances.
#include <malloc.h>

#include <algorithm>

#include "tests/mem/mem_fixture.h"
#include "tests/support/message_of.h"

using namespace memtest;

namespace {

// Casts the handle's impl to StaticObject without a check. It is used only on objects of the
// in-memory network, to reach members such as Deleted, Children, LinkChild and the parent and link
// lists.
StaticObject* S(const Object& o) { return static_cast<StaticObject*>(o.impl); }

using MemContainmentTest = ModelTest;

// Children are filed per role in creation order, so in1 and in2 share inputs and out sits alone in
// outputs. A null role with a class filters by class, and derived classes match: all three ports
// are Elements and none is a Block.
TEST_F(MemContainmentTest, ChildrenAreFiledPerRoleInCreationOrder) {
    Object b = block(root);
    Object in1 = Child(b, Tp::Block::role_inputs, Tp::Port::metaClass);
    Object out = Child(b, Tp::Block::role_outputs, Tp::Port::metaClass);
    Object in2 = Child(b, Tp::Block::role_inputs, Tp::Port::metaClass);
    EXPECT_EQ(Kids(b, Tp::Block::role_inputs), (std::vector<Object>{in1, in2}));
    EXPECT_EQ(Kids(b, Tp::Block::role_outputs), std::vector<Object>{out});
    EXPECT_EQ(Kids(b, Object(), Tp::Block::metaClass).size(), 0u);
    EXPECT_EQ(Kids(b, Object(), Tp::Element::metaClass).size(), 3u);  // derived classes count
    // getParent answers only for the child's own parent role, so the output role gives null.
    // NullParentRole gives the parent whatever the role.
    EXPECT_EQ(Object(in1.impl->getParent(Tp::Port::role_inputOf)), b);
    EXPECT_TRUE(Object(in1.impl->getParent(Tp::Port::role_outputOf)).isNull());
    EXPECT_EQ(Object(in1.impl->getParent(NullParentRole)), b);
    // Refs: the object's own, the parent's entry, our handle.
    EXPECT_EQ(Refs(in1), 3);
}

// Refiling under the same parent and role takes p1 out and appends it, giving p2, p1. The count of
// 3 shows that no extra reference is left behind.
TEST_F(MemContainmentTest, SetParentWithTheSameParentMovesToTheEnd) {
    Object b = block(root);
    Object p1 = Child(b, Tp::Block::role_inputs, Tp::Port::metaClass);
    Object p2 = Child(b, Tp::Block::role_inputs, Tp::Port::metaClass);
    p1.impl->setParent(b.impl, Tp::Port::role_inputOf, true);
    EXPECT_EQ(Kids(b, Tp::Block::role_inputs), (std::vector<Object>{p2, p1}));
    EXPECT_EQ(Refs(p1), 3);
}

// Each case must be refused with exactly the expected text. Derive's last argument picks a subtype
// when true and an instance when false, so inst is an instance of b that the edit cases work on.
TEST_F(MemContainmentTest, CreationRefusals) {
    Object b = block(root);
    Object inst = Derive(root, Tp::Folder::role_elements, b, false);
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string expected;
    } cases[] = {
        {"two compositions, no role",
         [&] { Child(b, Object(), Tp::Port::metaClass); },
         "Role must be specified for Port-s in Block-s: two compositions join the two classes, with the child roles "
         "'inputs' and 'outputs'"},
        {"no composition, no role",
         [&] { Child(b, Object(), Tp::Folder::metaClass); },
         "Role must be specified for Folder-s in Block-s: no composition joins the two classes"},
        {"wrong class for role",
         [&] { Child(b, Tp::Block::role_inputs, Tp::Block::metaClass); },
         "Invalid child specified: Block-s in Block-s"},
        {"role of another parent",
         [&] { Child(root, Tp::Block::role_inputs, Tp::Port::metaClass); },
         "Invalid childrole specified for creating Port-s in Folder-s"},
        {"instance edited", [&] { Child(inst, Tp::Block::role_inputs, Tp::Port::metaClass); },
         "Instance objects can not be modified!"},
        {"archetype is the new parent", [&] { Derive(b, Tp::Block::role_Block_children, b, true); },
         "An archetype can not be the new object's parent or one of its ancestors!"},
        {"move into an instance",
         [&] {
             // A fresh block under root may not be moved into the instance.
             Object p = block(root);
             p.impl->setParent(inst.impl, Tp::Block::role_Block_parent, true);
         },
         "Instantiated objects can not be modified!"},
        {"below itself",
         [&] {
             // inner sits under b, so filing b under inner would make b its own ancestor.
             Object inner = block(b);
             b.impl->setParent(inner.impl, Tp::Block::role_Block_parent, true);
         },
         "An object can not be moved below itself!"},
        {"no composition between the classes",
         [&] {
             // No composition joins Connection and Folder, so moving under root needs an explicit
             // role.
             Object c = Child(b, Tp::Block::role_connections, Tp::Connection::metaClass);
             c.impl->setParent(root.impl, NullParentRole, true);
         },
         "Childrole has to be specified"},
    };
    // The case name is streamed so that a failure tells which case it was.
    for (const Case& c : cases) EXPECT_EQ(messageOf(c.call), c.expected) << c.name;
}

TEST_F(MemContainmentTest, DerivedObjectCopiesTheArchetypeSubtreeAndItsInternalLinks) {
    Object a = block(root);
    Object p = Child(a, Tp::Block::role_inputs, Tp::Port::metaClass);
    Object b1 = block(a), b2 = block(a);
    Object outside = block(root);
    Link(b1, Tp::Block::role_next, {b2});
    Link(b1, Tp::Block::role_ref, {outside});

    // d is a subtype of a: the whole subtree of a is copied under d.
    Object d = Derive(root, Tp::Folder::role_elements, a, true);
    EXPECT_TRUE(d.impl->isSubtype());
    EXPECT_TRUE(d.hasRealArchetype());
    EXPECT_EQ(d.archetype(), a);
    std::vector<Object> ports = Kids(d, Tp::Block::role_inputs);
    std::vector<Object> blocks = Kids(d, Tp::Block::role_Block_children);
    ASSERT_EQ(ports.size(), 1u);
    ASSERT_EQ(blocks.size(), 2u);
    // Only the top of the copy, d, has a real archetype. The copied port still reports p as its
    // archetype and is a subtype too.
    EXPECT_EQ(ports[0].archetype(), p);
    EXPECT_FALSE(ports[0].hasRealArchetype());
    EXPECT_TRUE(ports[0].impl->isSubtype());
    EXPECT_EQ(blocks[0].archetype(), b1);
    EXPECT_EQ(blocks[1].archetype(), b2);
    // The copies are linked to each other, not to the sources; the reference stays.
    EXPECT_EQ(Peers(blocks[0], Tp::Block::role_next), std::vector<Object>{blocks[1]});
    // role_prev is the other end of role_next, so the copied link shows from both copies.
    EXPECT_EQ(Peers(blocks[1], Tp::Block::role_prev), std::vector<Object>{blocks[0]});
    EXPECT_EQ(Peers(blocks[0], Tp::Block::role_ref), std::vector<Object>{outside});
    // derived() lists subtypes only, and instances are kept apart in instances().
    EXPECT_EQ(a.derived(), ObjectSet{d});
    EXPECT_TRUE(a.instances().empty());

    // Every copy in an instance's subtree is an instance as well.
    Object i = Derive(root, Tp::Folder::role_elements, a, false);
    EXPECT_TRUE(i.impl->isInstance());
    EXPECT_EQ(a.instances(), ObjectSet{i});
    EXPECT_TRUE(Kids(i, Tp::Block::role_inputs)[0].impl->isInstance());
}

// Derived objects made before p was added still get a copy of p.
TEST_F(MemContainmentTest, StructureAddedToAnArchetypeReachesItsCopies) {
    Object a = block(root);
    Object d = Derive(root, Tp::Folder::role_elements, a, true);
    Object i = Derive(root, Tp::Folder::role_elements, a, false);
    Object p = Child(a, Tp::Block::role_outputs, Tp::Port::metaClass);
    ASSERT_EQ(Kids(d, Tp::Block::role_outputs).size(), 1u);
    ASSERT_EQ(Kids(i, Tp::Block::role_outputs).size(), 1u);
    EXPECT_EQ(Kids(d, Tp::Block::role_outputs)[0].archetype(), p);

    // Moving the archetype's child carries the move to the copies.
    Object inner = block(a);
    // The block added to a after derivation also shows up in d, as its only Block child.
    Object dInner = Kids(d, Tp::Block::role_Block_children).at(0);
    // The move under inner is carried to the copy, which leaves d's outputs and lands under
    // dInner.
    p.impl->setParent(inner.impl, Tp::Port::role_outputOf, true);
    EXPECT_TRUE(Kids(d, Tp::Block::role_outputs).empty());
    EXPECT_EQ(Kids(dInner, Tp::Block::role_outputs).size(), 1u);

    // Deleting it deletes the copies.
    p.impl->detach();
    // detach on p also removed its copy, and p has no derived objects left.
    EXPECT_TRUE(Kids(dInner, Tp::Block::role_outputs).empty());
    EXPECT_TRUE(p.derived().empty());
}

TEST_F(MemContainmentTest, DeletionUnlinksAndLeavesTheArchetype) {
    Object a = block(root);
    Object d = Derive(root, Tp::Folder::role_elements, a, true);
    Object peer = block(root);
    // The link from d to peer adds one reference on peer, and detach takes it back along with the
    // reverse prev link.
    std::int32_t before = Refs(peer);
    Link(d, Tp::Block::role_next, {peer});
    EXPECT_EQ(Refs(peer), before + 1);
    d.impl->detach();
    EXPECT_EQ(Refs(peer), before);
    EXPECT_TRUE(Peers(peer, Tp::Block::role_prev).empty());
    EXPECT_TRUE(a.derived().empty());
    EXPECT_TRUE(S(d)->Deleted());
    EXPECT_EQ(Refs(d), 1);  // only our handle is left
    // Only d leaves root's elements, and a and peer keep their order.
    EXPECT_EQ(Kids(root, Tp::Folder::role_elements), (std::vector<Object>{a, peer}));

    // Deleting an archetype deletes its derived objects and instances.
    Object i = Derive(root, Tp::Folder::role_elements, a, false);
    // Detaching the archetype also deletes the instance i made from it.
    a.impl->detach();
    EXPECT_TRUE(S(i)->Deleted());
    EXPECT_EQ(Kids(root, Tp::Folder::role_elements), std::vector<Object>{peer});
}

// The list sets both membership and order. p3 is taken away from other, p1 stays, and p2, which
// the list omits, is deleted.
TEST_F(MemContainmentTest, SetChildrenReplacesAndDeletesOmittedChildren) {
    Object b = block(root);
    Object p1 = Child(b, Tp::Block::role_inputs, Tp::Port::metaClass);
    Object p2 = Child(b, Tp::Block::role_inputs, Tp::Port::metaClass);
    Object other = block(root);
    Object p3 = Child(other, Tp::Block::role_inputs, Tp::Port::metaClass);
    b.impl->setChildren(Tp::Block::role_inputs, {p3.impl, p1.impl}, true);
    EXPECT_EQ(Kids(b, Tp::Block::role_inputs), (std::vector<Object>{p3, p1}));
    EXPECT_TRUE(S(p2)->Deleted());
    EXPECT_TRUE(Kids(other, Tp::Block::role_inputs).empty());
}

// extra is a child the subtype adds itself, next to the inherited copy of p1.
TEST_F(MemContainmentTest, SetChildrenOnAnArchetypeKeepsSubtypeExtrasButMirrorsInstances) {
    Object a = block(root);
    Object p1 = Child(a, Tp::Block::role_inputs, Tp::Port::metaClass);
    Object d = Derive(root, Tp::Folder::role_elements, a, true);
    Object i = Derive(root, Tp::Folder::role_elements, a, false);
    Object extra = Child(d, Tp::Block::role_inputs, Tp::Port::metaClass);
    EXPECT_EQ(Kids(d, Tp::Block::role_inputs).size(), 2u);

    // Replacing d's inputs with only extra would drop the inherited copy, so it is refused.
    Object inherited = Kids(d, Tp::Block::role_inputs)[0];
    EXPECT_EQ(messageOf([&] { d.impl->setChildren(Tp::Block::role_inputs, {extra.impl}, true); }),
              "Inherited child objects can not be deleted!");

    // Setting the archetype's inputs to p2 deletes p1. The instance then mirrors a exactly with
    // one copy of p2, while the subtype keeps extra beside that copy.
    Object p2 = Child(a, Tp::Block::role_inputs, Tp::Port::metaClass);
    a.impl->setChildren(Tp::Block::role_inputs, {p2.impl}, true);
    EXPECT_TRUE(S(p1)->Deleted());
    std::vector<Object> dk = Kids(d, Tp::Block::role_inputs);
    std::vector<Object> ik = Kids(i, Tp::Block::role_inputs);
    ASSERT_EQ(ik.size(), 1u);
    EXPECT_EQ(ik[0].archetype(), p2);
    // The subtype keeps its own extra port next to the copy of p2.
    EXPECT_NE(std::find(dk.begin(), dk.end(), extra), dk.end());
    EXPECT_TRUE(std::any_of(dk.begin(), dk.end(), [&](const Object& o) { return o.archetype() == p2; }));
}

// The copy in the subtype can't be detached on its own; only a change to the archetype reaches it.
TEST_F(MemContainmentTest, InheritedChildrenCanNotBeMovedDirectly) {
    Object a = block(root);
    Child(a, Tp::Block::role_inputs, Tp::Port::metaClass);
    Object d = Derive(root, Tp::Folder::role_elements, a, true);
    Object copy = Kids(d, Tp::Block::role_inputs).at(0);
    EXPECT_EQ(messageOf([&] { copy.impl->detach(); }), "Inherited objects can not be modified!");
}

// Dropping root and resetting the fixture's network tears the model down while handles are still
// held.
TEST_F(MemContainmentTest, HandlesOutlivingTheNetworkHoldDetachedObjects) {
    Object a = block(root);
    Object p = Child(a, Tp::Block::role_inputs, Tp::Port::metaClass);
    Object peer = block(root);
    Link(a, Tp::Block::role_next, {peer});
    Object d = Derive(root, Tp::Folder::role_elements, a, true);
    root = Object();
    dn.reset();
    // Each surviving handle is the last reference. Parent, children, links, derived objects and
    // archetype are all cleared and the network is null, yet attributes can still be set.
    EXPECT_EQ(Refs(a), 1);
    EXPECT_EQ(Refs(p), 1);
    EXPECT_TRUE(S(p)->Parent() == nullptr);
    EXPECT_TRUE(S(a)->Children().empty());
    EXPECT_TRUE(S(a)->Associations().empty());
    EXPECT_TRUE(S(a)->DerivedObjects().empty());
    EXPECT_TRUE(d.archetype().isNull());
    EXPECT_EQ(a.impl->getDataNetwork(), nullptr);
    a.impl->setIntegerAttr(Tp::Block::attr_count, 1, true);  // still a usable object
}

// Passing depends on deletion and teardown both coping with a chain 100000 blocks deep.
TEST_F(MemContainmentTest, DeepTreesAreDeletedAndTornDownWithoutRecursion) {
    // Built with raw links: the depth, not the creation path, is under test.
    auto chain = [&](const Object& top) {
        StaticObject* parent = S(top);
        for (int i = 0; i < 100000; ++i) {
            // Each block is made and filed straight through LinkChild, skipping the checks that
            // Child makes.
            auto* child = new StaticObject(&Tp::Block::metaClass, 1, nullptr, false, true);
            parent->LinkChild(Tp::Block::role_Block_children.uniqueId(), child);
            parent = child;
        }
    };
    // The live count taken before the first chain is the baseline.
    std::size_t live = StaticObject::LiveCount();
    Object deleted = block(root);
    chain(deleted);
    // Detaching the top and dropping the last handle must free the whole chain and bring the live
    // count back to the baseline.
    deleted.impl->detach();
    deleted = Object();
    EXPECT_EQ(StaticObject::LiveCount(), live);
    // The second chain is left in place and freed by the network teardown.
    chain(block(root));
    root = Object();
    dn.reset();
}

// The children of one parent stay in role order and, within a role, in filing order, through
// creations under every role in turn, moves to the end of a role and removals; past a few
// dozen children the parent indexes its roles, which must give the same answers.
TEST_F(MemContainmentTest, ChildOrderHoldsThroughMixedRolesMovesAndRemovals) {
    Object b = block(root);
    // Each Kind pairs the block's role for a child, the child's class and the child's own role
    // back to the block.
    struct Kind {
        Object role, cls, parentRole;
    };
    const Kind kinds[] = {
        {Tp::Block::role_outputs, Tp::Port::metaClass, Tp::Port::role_outputOf},
        {Tp::Block::role_Block_children, Tp::Block::metaClass, Tp::Block::role_Block_parent},
        {Tp::Block::role_inputs, Tp::Port::metaClass, Tp::Port::role_inputOf},
    };
    // expected is the model: a kind index and the child, in filing order.
    std::vector<std::pair<int, Object>> expected;  // kind, child, in filing order
    // Per role, Kids must match the filtered model and each child must report b as its parent.
    // With no role, Kids must give every child ordered by role uniqueId. The sort is stable, so
    // filing order holds within a role.
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        std::vector<Object> all;
        for (const Kind& k : kinds) {
            std::vector<Object> mine;
            for (auto& [kind, o] : expected)
                if (kinds[kind].role == k.role) mine.push_back(o);
            EXPECT_EQ(Kids(b, k.role), mine);
            for (const Object& o : mine) EXPECT_EQ(Object(o.impl->getParent(k.parentRole)), b);
        }
        std::vector<std::pair<std::int32_t, Object>> byRole;
        for (auto& [kind, o] : expected) byRole.emplace_back(kinds[kind].role.uniqueId(), o);
        std::stable_sort(byRole.begin(), byRole.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        for (auto& [role, o] : byRole) all.push_back(o);
        EXPECT_EQ(Kids(b), all);
    };
    for (int i = 0; i < 120; ++i) {
        // (i*7)%3 cycles 0, 1, 2: i=0 gives 0, i=1 gives 1 (7%3) and i=2 gives 2 (14%3). So each
        // kind gets 40 of the 120.
        const int kind = (i * 7) % 3;
        expected.emplace_back(kind, Child(b, kinds[kind].role, kinds[kind].cls));
    }
    check("created");
    for (int i = 0; i < 40; ++i) {  // every third one moves to the end of its role
        // Each moved child leaves the front, so step i takes the child first created at 2i: step 0
        // takes child 0, step 1 child 2, step 2 child 4.
        auto [kind, o] = expected[static_cast<std::size_t>(i)];
        expected.erase(expected.begin() + i);
        expected.emplace_back(kind, o);
        // Refiling under the same parent and role appends the child to the end of its role, as the
        // earlier test shows.
        o.impl->setParent(b.impl, kinds[kind].parentRole, true);
    }
    check("moved");
    // Erasing shifts the list, so stepping by 2 removes the entries at 0, 3, 6 and so on of the
    // list before the loop, 40 of the 120.
    for (std::size_t i = 0; i < expected.size(); i += 2) {
        expected[i].second.impl->detach();
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(i));
    }
    check("removed");
    // Thirty more outputs are added after the removals, all filed at the end of the outputs role.
    for (int i = 0; i < 30; ++i) expected.emplace_back(0, Child(b, kinds[0].role, kinds[0].cls));
    check("added again");
}

// p is already filed under a, so the raw filing under b is refused. Refs, both child lists and p's
// parent are unchanged afterwards.
TEST_F(MemContainmentTest, RawFilingOfAnObjectThatHasAParentIsRefused) {
    Object a = block(root);
    Object b = block(root);
    Object p = Child(a, Tp::Block::role_inputs, Tp::Port::metaClass);
    const std::int32_t refs = Refs(p);
    EXPECT_EQ(messageOf([&] { S(b)->LinkChild(Tp::Block::role_inputs.uniqueId(), S(p)); }),
              "An object is filed under one parent at a time");
    EXPECT_EQ(Refs(p), refs);
    EXPECT_EQ(Kids(a), std::vector<Object>{p});
    EXPECT_TRUE(Kids(b).empty());
    EXPECT_EQ(Object(p.impl->getParent(NullParentRole)), a);
}

#if !defined(PYM_MEM_ASAN)
// What a large model of small objects costs: the object, its place among its siblings and its
// id. Each object below holds two values, which live inside it.
TEST_F(MemContainmentTest, ASmallObjectCostsAtMost128BytesWithItsPlaceInItsParent) {
    // The ports go into their own folder so that Kids(folder) counts only them.
    Object folder = Child(root, Tp::Folder::role_folders, Tp::Folder::metaClass);
    const std::size_t n = 20000;
    std::vector<Object> keep;
    keep.reserve(n);
    // glibc's uordblks is the heap bytes in use. Adding the object pool's bytes covers objects the
    // heap count would miss.
    const std::size_t before = mallinfo2().uordblks + StaticObject::PoolBytes();
    for (std::size_t i = 0; i < n; ++i) {
        // The handle dies each round, and the folder's entry keeps the port alive, as the final
        // count of n confirms.
        Object port = Child(folder, Tp::Folder::role_elements, Tp::Port::metaClass);
        port.impl->setIntegerAttr(Tp::Port::attr_index, static_cast<std::int64_t>(i), true);
        port.impl->setRealAttr(Tp::Port::attr_rate, 0.5, true);
    }
    const std::size_t after = mallinfo2().uordblks + StaticObject::PoolBytes();
    // With n at 20000, the growth may be at most 2,560,000 bytes.
    EXPECT_LE(double(after - before) / double(n), 128.0);
    EXPECT_EQ(Kids(folder).size(), n);
}
#endif

}  // namespace

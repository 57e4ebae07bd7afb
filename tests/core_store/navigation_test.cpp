// Navigation over containment, links and archetypes on the in-memory backend.
#include "tests/core_store/model_fixture.h"

namespace {

using Navigation = ModelTest;

Object nested(const Object& parent, const Object& archetype = Object(), bool subtype = true) {
    return ModelTest::make(parent, Tp::Block::role_Block_children, Tp::Block::metaClass, archetype, subtype);
}
Object input(const Object& block) { return ModelTest::make(block, Tp::Block::role_inputs, Tp::Port::metaClass); }

TEST_F(Navigation, StructureAndPeers) {
    EXPECT_TRUE(root.parent().isNull());
    Object b = block(), e = block();
    Object p = input(b);
    EXPECT_EQ(p.parent(), b);
    EXPECT_TRUE(p.childObjects().empty());
    EXPECT_EQ(root.childObjects(), (ObjectSet{b, e}));
    b.impl->setAssociation(Tp::Block::role_ref, {e.impl}, ASSOCMODE_PEERS, true);
    EXPECT_EQ(b.peerSet(Tp::Block::role_ref, ASSOCMODE_PEERS), ObjectSet{e});
    EXPECT_EQ(b.peerByRoleName("ref"), e);
    EXPECT_TRUE(b.peerByRoleName("next").isNull());    // a role of that name without peers
    EXPECT_TRUE(b.peerByRoleName("nothing").isNull());  // no such role
    EXPECT_TRUE(b.peerByRoleName("").isNull());         // unnamed roles have an empty own name, no peers
}

TEST_F(Navigation, PrimaryDerivedIsTheNearestDirectlyCreatedObject) {
    Object a = block();
    Object inner = nested(a);
    Object deep = input(inner);
    EXPECT_EQ(deep.primaryDerived(), deep);
    Object d = block(a, true);
    Object innerCopy = *d.childObjects().begin();
    Object deepCopy = *innerCopy.childObjects().begin();
    EXPECT_FALSE(deepCopy.hasRealArchetype());
    EXPECT_EQ(deepCopy.primaryDerived(), d);
    EXPECT_EQ(innerCopy.primaryDerived(), d);
}

TEST_F(Navigation, EnclosingSearchesTryCandidatesInIdOrder) {
    Object a = block();
    Object outer = block(a, true);       // smaller id
    Object inner = nested(outer, a, true);  // nearer to o, larger id
    Object o = input(inner);
    ASSERT_LT(outer.uniqueId(), inner.uniqueId());
    EXPECT_EQ(a.derivedEnclosing(o, false), outer);
    EXPECT_EQ(a.derivedEnclosing(inner, false), outer);
    EXPECT_TRUE(a.instanceEnclosing(o, false).isNull());
    EXPECT_TRUE(a.derivedEnclosing(Object(), false).isNull());
    EXPECT_EQ(a.derivedEnclosing(outer, true), outer);

    // Derived objects that are themselves copies are skipped when only primary ones count.
    Object k = block();
    Object child = nested(k);
    Object kd = block(k, true);
    Object childCopy = *kd.childObjects().begin();
    ASSERT_EQ(childCopy.archetype(), child);
    Object below = input(childCopy);
    EXPECT_EQ(child.derivedEnclosing(below, false), childCopy);
    EXPECT_TRUE(child.derivedEnclosing(below, true).isNull());
    // The same over instances: an instance's copies are read, not modified.
    Object ki = block(k, false);
    Object childInstance = *ki.childObjects().begin();
    EXPECT_EQ(child.instanceEnclosing(childInstance, false), childInstance);
    EXPECT_TRUE(child.instanceEnclosing(childInstance, true).isNull());
    EXPECT_EQ(k.instanceEnclosing(childInstance, true), ki);
}

TEST_F(Navigation, SearchesBelowLookAtChildrenBeforeSubtrees) {
    Object a = block();
    Object top = block();
    Object first = nested(top);
    Object deepHit = nested(first, a, true);  // below the first child
    Object shallowHit = nested(top, a, true);  // a direct child, created later
    EXPECT_EQ(a.findDerivedBelow(top), shallowHit);
    EXPECT_EQ(a.findDerivedBelow(first), deepHit);
    EXPECT_TRUE(a.findDerivedBelow(deepHit).isNull());  // the object itself is no candidate
    EXPECT_TRUE(a.findInstanceBelow(top).isNull());
}

TEST_F(Navigation, CounterpartsInsideCopies) {
    Object a = block();
    Object d = block(a, true);
    Object inD = input(d);
    EXPECT_EQ(a.derivedCounterpart(d), d);
    EXPECT_TRUE(a.derivedCounterpart(inD).isNull());  // inD is primary itself, with nothing below
    // The archetype a is a child of k; k's derived copy holds o.
    Object k = block();
    Object a2 = nested(k);
    Object deep = input(a2);
    Object kd = block(k, true);
    Object a2Copy = *kd.childObjects().begin();
    Object deepCopy = *a2Copy.childObjects().begin();
    EXPECT_EQ(a2.derivedCounterpart(deepCopy), a2Copy);
    EXPECT_EQ(deep.derivedCounterpart(deepCopy), deepCopy);  // found below kd, the primary object
    Object ki = block(k, false);
    Object a2Inst = *ki.childObjects().begin();
    EXPECT_EQ(a2.instanceCounterpart(ki), a2Inst);
    EXPECT_TRUE(a2.derivedCounterpart(ki).isNull());
}

TEST_F(Navigation, NullHandlesThrow) {
    EXPECT_EQ(messageOf([] { Object().parent(); }), "Object handle is null");
    EXPECT_EQ(messageOf([] { Object().childObjects(); }), "Object handle is null");
    EXPECT_EQ(messageOf([] { Object().primaryDerived(); }), "Object handle is null");
}

}  // namespace

// The link pass of an archetype-subtree copy, on hand-made copies and a hand-filled map.
#include "pym/core/copy.h"
#include "tests/core_store/model_fixture.h"

namespace {

using CopyLinks = ModelTest;

// nested adds a Block under role_Block_children; peers reads the objects linked through a role in
// the given association mode.
Object nested(const Object& parent) {
    return ModelTest::make(parent, Tp::Block::role_Block_children, Tp::Block::metaClass);
}
Object port(const Object& block, const Object& role) { return ModelTest::make(block, role, Tp::Port::metaClass); }
ObjectSet peers(const Object& o, const Object& role, int mode = ASSOCMODE_PEERS) { return o.peerSet(role, mode); }

TEST_F(CopyLinks, WalksASubtreeWithoutLinksAndChangesNothing) {
    Object s = block(), t = block();
    Object sc = nested(s), tc = nested(t);
    CopyMap map{{sc, tc}};
    // 0 means the walk succeeded; with no links in the source subtree, the copies gain none.
    EXPECT_EQ(PymCopy::CopyAssociations(s.impl, t.impl, map, false), 0);
    EXPECT_TRUE(peers(tc, Tp::Block::role_next).empty());
    EXPECT_TRUE(peers(tc, Tp::Block::role_prev).empty());
}

TEST_F(CopyLinks, InternalLinksAreRemappedAndOutsidersKept) {
    Object outside = block();
    Object s = block(), t = block();
    Object s1 = nested(s), s2 = nested(s), t1 = nested(t), t2 = nested(t);
    // Setting next on s1 also shows as prev on s2, which is why the copy is checked through
    // role_prev on t2 too.
    s1.impl->setAssociation(Tp::Block::role_next, {s2.impl}, ASSOCMODE_PEERS, true);
    s2.impl->setAssociation(Tp::Block::role_ref, {outside.impl}, ASSOCMODE_PEERS, true);
    // The outsider maps to itself, so the copied link still points at the original object outside
    // the subtree.
    CopyMap map{{s1, t1}, {s2, t2}, {outside, outside}};
    EXPECT_EQ(PymCopy::CopyAssociations(s.impl, t.impl, map, false), 0);
    EXPECT_EQ(peers(t1, Tp::Block::role_next), ObjectSet{t2});
    EXPECT_EQ(peers(t2, Tp::Block::role_prev), ObjectSet{t1});
    EXPECT_EQ(peers(t2, Tp::Block::role_ref), ObjectSet{outside});
    // The sources keep their own links.
    EXPECT_EQ(peers(s1, Tp::Block::role_next), ObjectSet{s2});
    EXPECT_EQ(peers(s2, Tp::Block::role_ref), ObjectSet{outside});
}

// A linked outsider missing from the map, a child missing from it and a child mapped to the null
// object each throw; only the first names the subtree root, the child, the role and the target.
TEST_F(CopyLinks, MissingEntriesAreInternalErrors) {
    Object outside = block();
    Object s = block(), t = block();
    Object s1 = nested(s), t1 = nested(t);
    s1.impl->setAssociation(Tp::Block::role_ref, {outside.impl}, ASSOCMODE_PEERS, true);
    // Builds the "Block (id N)" text the detailed message uses.
    auto desc = [](const Object& o) { return "Block (id " + std::to_string(o.uniqueId()) + ")"; };
    struct Case {
        const char* what;
        CopyMap map;
        std::string message;
    } cases[] = {
        {"linked outsider not in the map", {{s1, t1}},
         "Internal PymCopy error: copying the subtree of " + desc(s) + ", " + desc(s1) +
             " is linked through its role 'ref' to " + desc(outside) + ", which lies outside the copied subtree"},
        {"child not in the map", {{outside, outside}}, "Internal PymCopy error"},
        {"child mapped to the null object", {{s1, Object()}, {outside, outside}}, "Internal PymCopy error"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(messageOf([&] { PymCopy::CopyAssociations(s.impl, t.impl, c.map, false); }), c.message) << c.what;
}

// The walk checks that each source and its mapped target have the same class; a mismatch returns
// -1, and links below it are not copied.
TEST_F(CopyLinks, DifferentClassesStopTheWalk) {
    Object s = block(), s1 = nested(s), s2 = nested(s);
    s1.impl->setAssociation(Tp::Block::role_next, {s2.impl}, ASSOCMODE_PEERS, true);
    Object t = block();
    Object wrong = port(t, Tp::Block::role_inputs);  // a Port where a Block should be
    Object t2 = nested(t);
    CopyMap map{{s1, wrong}, {s2, t2}};
    // Here the top objects already differ in class, so -1 comes back before any link is looked at.
    EXPECT_EQ(PymCopy::CopyAssociations(s.impl, root.impl, map, false), -1);
    EXPECT_EQ(PymCopy::CopyAssociations(s.impl, t.impl, map, false), -1);
    EXPECT_TRUE(peers(t2, Tp::Block::role_prev).empty());
}

// Connections are objects of their own: src and dst sit on the link object in TARGETFROMCLASS
// mode, and the copy must set them on tlink, after which tout sees tin through role_dst.
TEST_F(CopyLinks, AssociationClassLinksGoThroughLinkObjects) {
    Object s = block(), t = block();
    Object sin = port(s, Tp::Block::role_inputs), sout = port(s, Tp::Block::role_outputs);
    Object slink = make(s, Tp::Block::role_connections, Tp::Connection::metaClass);
    slink.impl->setAssociation(Tp::Port::role_src, {sout.impl}, TARGETFROMCLASS, true);
    slink.impl->setAssociation(Tp::Port::role_dst, {sin.impl}, TARGETFROMCLASS, true);
    Object tin = port(t, Tp::Block::role_inputs), tout = port(t, Tp::Block::role_outputs);
    Object tlink = make(t, Tp::Block::role_connections, Tp::Connection::metaClass);
    CopyMap map{{sin, tin}, {sout, tout}, {slink, tlink}};
    EXPECT_EQ(PymCopy::CopyAssociations(s.impl, t.impl, map, false), 0);
    EXPECT_EQ(peers(tlink, Tp::Port::role_src, TARGETFROMCLASS), ObjectSet{tout});
    EXPECT_EQ(peers(tlink, Tp::Port::role_dst, TARGETFROMCLASS), ObjectSet{tin});
    EXPECT_EQ(peers(tout, Tp::Port::role_dst), ObjectSet{tin});
    EXPECT_EQ(peers(slink, Tp::Port::role_src, TARGETFROMCLASS), ObjectSet{sout});
}

// Creating a derived block from a through the fixture copies a's children, and the copied first
// child must keep its next link to the copied second.
TEST_F(CopyLinks, ArchetypeCopiesOfTheBackendGetTheirLinks) {
    Object a = block();
    Object a1 = nested(a), a2 = nested(a);
    a1.impl->setAssociation(Tp::Block::role_next, {a2.impl}, ASSOCMODE_PEERS, true);
    Object d = block(a, true);
    ObjectSet children = d.childObjects();
    std::vector<Object> kids(children.begin(), children.end());
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(peers(kids[0], Tp::Block::role_next), ObjectSet{kids[1]});
}

}  // namespace

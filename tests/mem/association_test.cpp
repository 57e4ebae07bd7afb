// In-memory associations: both ends of every link, the modes, refusals, carrying of links
// into archetype copies, the "ref" rule and the archetype queries.
#include <algorithm>
#include <limits>
#include <random>

#include "tests/mem/mem_fixture.h"
#include "tests/support/canonical_dump.h"
#include "tests/support/message_of.h"

using namespace memtest;

namespace {

using MemAssociationTest = ModelTest;

TEST_F(MemAssociationTest, ALinkIsAnEntryAtEachEndHoldingOneReference) {
    Object a = block(root), b = block(root);
    std::int32_t ra = Refs(a), rb = Refs(b);
    Link(a, Tp::Block::role_next, {b});
    EXPECT_EQ(Peers(a, Tp::Block::role_next), std::vector<Object>{b});
    EXPECT_EQ(Peers(b, Tp::Block::role_prev), std::vector<Object>{a});
    EXPECT_EQ(Refs(a), ra + 1);
    EXPECT_EQ(Refs(b), rb + 1);

    Link(a, Tp::Block::role_next, {b});  // the current list: nothing changes
    EXPECT_EQ(Refs(a), ra + 1);
    EXPECT_EQ(Refs(b), rb + 1);

    Link(a, Tp::Block::role_next, {});
    EXPECT_TRUE(Peers(a, Tp::Block::role_next).empty());
    EXPECT_TRUE(Peers(b, Tp::Block::role_prev).empty());
    EXPECT_EQ(Refs(a), ra);
    EXPECT_EQ(Refs(b), rb);
}

TEST_F(MemAssociationTest, Refusals) {
    Object a = block(root), b = block(root);
    Object port = Child(a, Tp::Block::role_inputs, Tp::Port::metaClass);
    Object inst = Derive(root, Tp::Folder::role_elements, a, false);
    Object instPort = Kids(inst, Tp::Block::role_inputs).at(0);
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string expected;
    } cases[] = {
        {"duplicate peer", [&] { Link(a, Tp::Block::role_next, {b, b}); },
         "Fatal error in StaticObject::setAssociation(). Map insertion failed: 1"},
        {"mode 3", [&] { Link(a, Tp::Block::role_next, {b}, 3); }, "Invalid mode in StaticObject::setAssociation()"},
        {"mode 1 on a plain class", [&] { Link(a, Tp::Block::role_next, {b}, TARGETFROMCLASS); },
         "TARGETFROMCLASS was requested and I'm not an association class!"},
        {"role of another class", [&] { Link(a, Tp::Port::role_src, {port}); },
         "Invalid meta specified in StaticObject::setAssociation!"},
        {"inside an instance", [&] { Link(instPort, Tp::Port::role_block, {b}); },
         "Links can not be added to instance objects. Instance objects can not be modified"},
        // The peers' classes, in every mode: a file could not name such a link.
        {"next to a port", [&] { Link(a, Tp::Block::role_next, {b, port}); }, "invalid association!"},
        {"ref to a folder", [&] { Link(a, Tp::Block::role_ref, {root}); }, "invalid association!"},
        {"connections of a port: a block", [&] { Link(port, Tp::Port::role_src, {b}, ASSOCMODE_LINKS); },
         "invalid association!"},
        {"next to a port, mode 2", [&] { Link(a, Tp::Block::role_next, {port}, ASSOCMODE_LINKS); },
         "invalid association!"},
    };
    for (const Case& c : cases) EXPECT_EQ(messageOf(c.call), c.expected) << c.name;
    EXPECT_TRUE(Peers(a, Tp::Block::role_next).empty());
    EXPECT_TRUE(Peers(a, Tp::Block::role_ref).empty());
    EXPECT_TRUE(Peers(port, Tp::Port::role_src, ASSOCMODE_LINKS).empty());
}

TEST_F(MemAssociationTest, ArchetypeQueries) {
    Object a = block(root);
    EXPECT_EQ(messageOf([&] { a.impl->hasRealArchetype(); }),
              "hasRealArchetype() can be evaluated only on instantiated  or derived objects, or (inherited)children "
              "of derived objects.");
    EXPECT_FALSE(a.impl->isSubtype());
    EXPECT_FALSE(a.impl->isInstance());
    EXPECT_TRUE(a.archetype().isNull());
    Object d = Derive(root, Tp::Folder::role_elements, a, true);
    Object i1 = Derive(root, Tp::Folder::role_elements, a, false);
    Object i2 = Derive(root, Tp::Folder::role_elements, a, false);
    EXPECT_EQ(MakeObjectVector(a.impl->getDerived()), std::vector<Object>{d});
    EXPECT_EQ(MakeObjectVector(a.impl->getInstances()), (std::vector<Object>{i1, i2}));
}

TEST_F(MemAssociationTest, LinksBetweenArchetypeChildrenReachEveryCopy) {
    Object a = block(root);
    Object b1 = block(a), b2 = block(a);
    Object d = Derive(root, Tp::Folder::role_elements, a, true);
    Object i = Derive(root, Tp::Folder::role_elements, a, false);
    Link(b1, Tp::Block::role_next, {b2});
    for (const Object& copy : {d, i}) {
        std::vector<Object> kids = Kids(copy, Tp::Block::role_Block_children);
        ASSERT_EQ(kids.size(), 2u);
        EXPECT_EQ(Peers(kids[0], Tp::Block::role_next), std::vector<Object>{kids[1]});
        EXPECT_EQ(Peers(kids[1], Tp::Block::role_prev), std::vector<Object>{kids[0]});
    }
    Link(b1, Tp::Block::role_next, {});
    for (const Object& copy : {d, i}) {
        std::vector<Object> kids = Kids(copy, Tp::Block::role_Block_children);
        EXPECT_TRUE(Peers(kids[0], Tp::Block::role_next).empty());
        EXPECT_TRUE(Peers(kids[1], Tp::Block::role_prev).empty());
    }
}

TEST_F(MemAssociationTest, RefIsSetWholeOnInstancesOfTheArchetype) {
    Object a = block(root);
    Object target = block(root);
    Object d = Derive(root, Tp::Folder::role_elements, a, true);
    Object i = Derive(root, Tp::Folder::role_elements, a, false);
    Link(a, Tp::Block::role_ref, {target});
    EXPECT_EQ(Peers(i, Tp::Block::role_ref), std::vector<Object>{target});
    // A subtype follows too, as one derived after the link was set has it from the copy,
    // unless its own reference was pointed elsewhere.
    EXPECT_EQ(Peers(d, Tp::Block::role_ref), std::vector<Object>{target});
    Object other = block(root), third = block(root);
    Link(d, Tp::Block::role_ref, {other});
    Link(a, Tp::Block::role_ref, {third});
    EXPECT_EQ(Peers(i, Tp::Block::role_ref), std::vector<Object>{third});
    EXPECT_EQ(Peers(d, Tp::Block::role_ref), std::vector<Object>{other});
}

TEST_F(MemAssociationTest, LinkChangesReachCopiesOfCopies) {
    Object a = block(root);
    Object b1 = block(a), b2 = block(a);
    Object t = block(b1);
    Object d = Derive(root, Tp::Folder::role_elements, a, true);
    Object dd = Derive(root, Tp::Folder::role_elements, d, true);
    Object di = Derive(root, Tp::Folder::role_elements, d, false);
    Object i = Derive(root, Tp::Folder::role_elements, a, false);
    Object ii = Derive(root, Tp::Folder::role_elements, i, false);
    auto copies = [&](const Object& top) {
        std::vector<Object> kids = Kids(top, Tp::Block::role_Block_children);
        return std::vector<Object>{kids.at(0), kids.at(1), Kids(kids.at(0), Tp::Block::role_Block_children).at(0)};
    };
    // Between two children, and from a grandchild to a child.
    Link(b1, Tp::Block::role_next, {b2});
    Link(t, Tp::Block::role_next, {b2});
    for (const Object& top : {d, dd, di, i, ii}) {
        std::vector<Object> c = copies(top);
        EXPECT_EQ(Peers(c[0], Tp::Block::role_next), std::vector<Object>{c[1]});
        EXPECT_EQ(Peers(c[2], Tp::Block::role_next), std::vector<Object>{c[1]});
    }
    Link(b1, Tp::Block::role_next, {});
    Link(t, Tp::Block::role_next, {});
    for (const Object& top : {d, dd, di, i, ii}) {
        std::vector<Object> c = copies(top);
        EXPECT_TRUE(Peers(c[0], Tp::Block::role_next).empty());
        EXPECT_TRUE(Peers(c[2], Tp::Block::role_next).empty());
        EXPECT_TRUE(Peers(c[1], Tp::Block::role_prev).empty());
    }
}

TEST_F(MemAssociationTest, AssociationClassLinksInTheThreeModes) {
    Object a = block(root);
    Object p1 = Child(a, Tp::Block::role_outputs, Tp::Port::metaClass);
    Object p2 = Child(a, Tp::Block::role_inputs, Tp::Port::metaClass);
    Object link = Child(a, Tp::Block::role_connections, Tp::Connection::metaClass);
    Link(link, Tp::Port::role_src, {p1}, TARGETFROMCLASS);
    Link(link, Tp::Port::role_dst, {p2}, TARGETFROMCLASS);
    EXPECT_EQ(messageOf([&] { Link(link, Tp::Port::role_dst, {a}, TARGETFROMCLASS); }), "invalid association!");
    EXPECT_EQ(messageOf([&] { Link(link, Tp::Block::role_next, {a}, TARGETFROMCLASS); }),
              "Invalid role name  specified in StaticObject::setAssociation!");

    EXPECT_EQ(Peers(p1, Tp::Port::role_dst), std::vector<Object>{p2});
    EXPECT_EQ(Peers(p1, Tp::Port::role_dst, ASSOCMODE_LINKS), std::vector<Object>{link});
    EXPECT_EQ(Peers(link, Tp::Port::role_dst, TARGETFROMCLASS), std::vector<Object>{p2});

    // In a derived copy the far end is reached through the copied link object.
    Object d = Derive(root, Tp::Folder::role_elements, a, true);
    Object dp1 = Kids(d, Tp::Block::role_outputs).at(0);
    Object dp2 = Kids(d, Tp::Block::role_inputs).at(0);
    Object dlink = Kids(d, Tp::Block::role_connections).at(0);
    EXPECT_EQ(Peers(dp1, Tp::Port::role_dst), std::vector<Object>{dp2});
    EXPECT_EQ(Peers(dp1, Tp::Port::role_dst, ASSOCMODE_LINKS), std::vector<Object>{dlink});
}

}  // namespace

namespace {

// A hub with far more peers under one role than a scan is kept for: adding, checking,
// removing and deleting peers keep both ends and the counts exact.
TEST_F(MemAssociationTest, HubWithManyPeersKeepsBothEndsExact) {
    Object hub = block(root);
    std::vector<Object> ports;
    for (int i = 0; i < 200; ++i) ports.push_back(Child(hub, Tp::Block::role_inputs, Tp::Port::metaClass));
    std::int32_t hubRefs = Refs(hub);
    Link(hub, Tp::Block::role_ports, ports);
    EXPECT_EQ(Peers(hub, Tp::Block::role_ports).size(), 200u);
    EXPECT_EQ(Refs(hub), hubRefs + 200);

    Link(hub, Tp::Block::role_ports, ports);  // the same list again changes nothing
    EXPECT_EQ(Refs(hub), hubRefs + 200);

    std::vector<Object> kept;
    for (std::size_t i = 0; i < ports.size(); i += 2) kept.push_back(ports[i]);
    Link(hub, Tp::Block::role_ports, kept);
    EXPECT_EQ(Peers(hub, Tp::Block::role_ports), kept);
    EXPECT_EQ(Refs(hub), hubRefs + 100);
    for (std::size_t i = 0; i < ports.size(); ++i)
        EXPECT_EQ(Peers(ports[i], Tp::Port::role_block).size(), i % 2 == 0 ? 1u : 0u) << i;

    // A deleted peer leaves the hub's list.
    Object gone = kept[10];
    gone.impl->detach();
    std::vector<Object> left = Peers(hub, Tp::Block::role_ports);
    EXPECT_EQ(left.size(), 99u);
    EXPECT_EQ(std::count(left.begin(), left.end(), gone), 0);
    EXPECT_EQ(Refs(hub), hubRefs + 99);

    Link(hub, Tp::Block::role_ports, {});
    EXPECT_TRUE(Peers(hub, Tp::Block::role_ports).empty());
    EXPECT_EQ(Refs(hub), hubRefs);
}

}  // namespace

namespace {

// An object's links are one block sorted by role, in filing order within a role, with an
// index beside it once a role holds more entries than a scan is kept for: either side of
// that, the order and both ends hold while peers are taken out and filed again, down to no
// links at all and back.
TEST_F(MemAssociationTest, LinksKeepRoleThenFilingOrderAcrossTheIndexDownToNoneAndBack) {
    for (int n : {1, 2, 32, 33, 34, 80}) {
        Object hub = block(root), before = block(root), after = block(root);
        std::vector<Object> ports;
        for (int i = 0; i < n; ++i) ports.push_back(Child(hub, Tp::Block::role_inputs, Tp::Port::metaClass));
        const std::int32_t hubRefs = Refs(hub);
        Link(hub, Tp::Block::role_next, {after});
        Link(hub, Tp::Block::role_ports, ports);
        Link(hub, Tp::Block::role_prev, {before});
        // Every third peer out, then back one at a time: each goes after the others.
        std::vector<Object> want;
        for (int i = 0; i < n; ++i)
            if (i % 3 != 1) want.push_back(ports[i]);
        Link(hub, Tp::Block::role_ports, want);
        for (int i = 1; i < n; i += 3) {
            want.push_back(ports[i]);
            Link(hub, Tp::Block::role_ports, want);
        }
        EXPECT_EQ(Peers(hub, Tp::Block::role_ports), want) << n;
        EXPECT_EQ(Refs(hub), hubRefs + n + 2) << n;
        for (const Object& p : ports) EXPECT_EQ(Peers(p, Tp::Port::role_block), std::vector<Object>{hub}) << n;
        // The whole block: by role, and each role in the order its peers were filed.
        std::vector<std::pair<std::int32_t, Object>> all, expected;
        for (const auto& [role, peer] : StaticObject::From(hub.impl)->Associations())
            all.emplace_back(role, Object(peer->clone()));
        expected.emplace_back(Tp::Block::role_next.uniqueId(), after);
        expected.emplace_back(Tp::Block::role_prev.uniqueId(), before);
        for (const Object& p : want) expected.emplace_back(Tp::Block::role_ports.uniqueId(), p);
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        EXPECT_EQ(all, expected) << n;

        Link(hub, Tp::Block::role_ports, {});
        Link(hub, Tp::Block::role_next, {});
        Link(hub, Tp::Block::role_prev, {});
        EXPECT_TRUE(StaticObject::From(hub.impl)->Associations().empty()) << n;
        EXPECT_EQ(Refs(hub), hubRefs) << n;
        for (const Object& p : ports) EXPECT_TRUE(Peers(p, Tp::Port::role_block).empty()) << n;
        Link(hub, Tp::Block::role_ports, ports);
        EXPECT_EQ(Peers(hub, Tp::Block::role_ports), ports) << n;
        EXPECT_EQ(Refs(hub), hubRefs + n) << n;
        // A deleted peer leaves the block whether or not an index stands beside it.
        Object gone = ports.back();
        gone.impl->detach();
        ports.pop_back();
        EXPECT_EQ(Peers(hub, Tp::Block::role_ports), ports) << n;
        EXPECT_EQ(Refs(hub), hubRefs + n - 1) << n;

        // A hub's removals may stand noted, unapplied, until its block is read: a pair filed
        // again before that read, a save and the hub's own deletion all meet such a note.
        const std::int32_t afterRefs = Refs(after);
        Link(hub, Tp::Block::role_next, {after});
        if (!ports.empty()) {
            Object again = ports.front();
            Link(again, Tp::Port::role_block, {});
            Link(again, Tp::Port::role_block, {hub});  // after the others now
            ports.erase(ports.begin());
            ports.push_back(again);
        }
        if (ports.size() >= 2) {
            auto mid = ports.begin() + static_cast<std::ptrdiff_t>(ports.size() / 2);
            mid->impl->detach();
            ports.erase(mid);
        }
        TempDir dir;
        dn->SaveAs(dir.file("hub.mem"));
        StaticDataNetwork saved(&Tp::descriptor);
        saved.OpenExisting(dir.file("hub.mem"), "Tp", 2);
        EXPECT_EQ(CanonicalDump(saved, DumpOptions::AsStored()), CanonicalDump(*dn, DumpOptions::AsStored())) << n;
        EXPECT_EQ(Peers(hub, Tp::Block::role_ports), ports) << n;
        EXPECT_EQ(Refs(hub), hubRefs + static_cast<std::int32_t>(ports.size()) + 1) << n;
        if (!ports.empty()) ports.front().impl->detach();
        hub.impl->detach();
        EXPECT_TRUE(Peers(after, Tp::Block::role_prev).empty()) << n;
        EXPECT_EQ(Refs(after), afterRefs) << n;
    }
}

}  // namespace

namespace {

// The block and the hub's index against a plain list, through seeded adds and removals over
// a few roles and peers (pairs repeat; the block grows past the size that keeps room before
// its entries and shrinks back; the index grows and shrinks and moves entries back over the
// slots it frees; in the second half, removals noted in bursts and applied at the next read):
// the same entries in the same order, the same count per pair.
TEST(MemLinkBlock, BlockAndIndexAgreeWithAPlainListThroughAddsAndRemovals) {
    std::mt19937 rng(7);
    alignas(StaticObject) static char peers[40][sizeof(void*)];  // addresses only, never read
    auto peer = [](std::size_t i) { return reinterpret_cast<StaticObject*>(&peers[i]); };
    StaticLinks links;
    StaticLinkIndex index;
    std::vector<StaticLink> plain;
    for (int step = 0; step < 6000; ++step) {
        const std::int32_t role = static_cast<std::int32_t>(rng() % 3) - 1;
        StaticObject* p = peer(rng() % 40);
        const int phase = step / 1500;  // grow, shrink, grow, shrink
        if (phase % 2 == 0 ? rng() % 4 != 0 : rng() % 4 == 0) {
            links.add(role, p);
            index.add(role, p);
            auto at = std::partition_point(plain.begin(), plain.end(),
                                           [&](const StaticLink& l) { return l.first <= role; });
            plain.insert(at, StaticLink{role, p});
        } else if (phase >= 2 && rng() % 3 == 0 && !plain.empty()) {
            // A hub's removals noted, some pairs filed again, before the check below reads
            // the block: the first entries of each pair go, the ones filed since stay.
            for (unsigned k = rng() % 6; k-- > 0 && !plain.empty();) {
                const StaticLink l = plain[rng() % plain.size()];
                if (rng() % 3 == 0) {
                    links.add(l.first, l.second);
                    index.add(l.first, l.second);
                    auto at = std::partition_point(plain.begin(), plain.end(),
                                                   [&](const StaticLink& x) { return x.first <= l.first; });
                    plain.insert(at, l);
                    continue;
                }
                const std::uint32_t n = rng() % 2 == 0 ? 1 : index.count(l.first, l.second);
                if (!links.eraseLater(l.first, l.second, n)) {
                    auto range = links.equal_range(l.first);
                    const std::size_t from = static_cast<std::size_t>(range.first - links.begin());
                    const std::size_t to = from + static_cast<std::size_t>(range.second - range.first);
                    ASSERT_EQ(links.erasePeer(from, to, l.second, n), n) << step;
                }
                index.remove(l.first, l.second, n);
                std::uint32_t left = n;
                for (auto it = plain.begin(); it != plain.end() && left > 0;)
                    if (it->first == l.first && it->second == l.second) {
                        it = plain.erase(it);
                        --left;
                    } else {
                        ++it;
                    }
            }
        } else if (rng() % 3 == 0 && !plain.empty()) {
            const std::size_t at = rng() % plain.size();
            index.remove(plain[at].first, plain[at].second, 1);
            links.eraseAt(at);
            plain.erase(plain.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
            // All of the pair's entries, or only the first (as a hub's index has it stop), or
            // the only one, looked for from both ends.
            const unsigned how = rng() % 3;
            const std::size_t limit = how == 0 ? std::numeric_limits<std::size_t>::max() : 1;
            auto range = links.equal_range(role);
            const std::size_t from = static_cast<std::size_t>(range.first - links.begin());
            const std::size_t to = from + static_cast<std::size_t>(range.second - range.first);
            std::size_t gone = 0;
            if (how == 2 && index.count(role, p) == 1) {
                const std::size_t at = links.findOnly(from, to, p);
                ASSERT_NE(at, StaticLinks::npos) << step;
                links.eraseAt(at);
                gone = 1;
            } else {
                gone = links.erasePeer(from, to, p, limit);
            }
            index.remove(role, p, static_cast<std::uint32_t>(gone));
            std::size_t want = 0;
            for (auto it = plain.begin(); it != plain.end() && want < limit;)
                if (it->first == role && it->second == p) {
                    it = plain.erase(it);
                    ++want;
                } else {
                    ++it;
                }
            ASSERT_EQ(want, gone) << step;
        }
        ASSERT_EQ(links.size(), plain.size()) << step;
        for (std::size_t i = 0; i < plain.size(); ++i) {
            ASSERT_EQ(links.begin()[i].first, plain[i].first) << step;
            ASSERT_EQ(links.begin()[i].second, plain[i].second) << step;
        }
        if (step % 97 != 0) continue;
        for (std::int32_t r = -1; r <= 1; ++r)
            for (std::size_t i = 0; i < 40; ++i) {
                const auto want = std::count_if(plain.begin(), plain.end(),
                                                [&](const StaticLink& l) { return l.first == r && l.second == peer(i); });
                ASSERT_EQ(index.count(r, peer(i)), static_cast<std::uint32_t>(want)) << step;
            }
    }
    while (!links.empty()) links.eraseAt(links.size() / 2);
    EXPECT_EQ(links.begin(), nullptr);  // the block goes with its last entry
}

}  // namespace

namespace {

// Peers set directly (mode 0) through a role of an association class are plain peers in
// memory, beside the role's link objects: a set in one mode leaves the other's alone;
// deleting one end takes the link away (a detach took the peer for a link object and deleted
// it too); copies of the archetype and the file keep them as peers.
TEST_F(MemAssociationTest, PeersSetDirectlyThroughALinkClassRoleArePlainPeers) {
    Object b = block(root);
    Object p1 = Child(b, Tp::Block::role_outputs, Tp::Port::metaClass);
    Object p2 = Child(b, Tp::Block::role_inputs, Tp::Port::metaClass);
    Object p3 = Child(b, Tp::Block::role_inputs, Tp::Port::metaClass);
    Object p4 = Child(b, Tp::Block::role_inputs, Tp::Port::metaClass);
    Object c = Child(b, Tp::Block::role_connections, Tp::Connection::metaClass);
    Link(c, Tp::Port::role_src, {p1}, TARGETFROMCLASS);
    Link(c, Tp::Port::role_dst, {p4}, TARGETFROMCLASS);
    Link(p1, Tp::Port::role_dst, {p2, p3});
    EXPECT_EQ(Peers(p2, Tp::Port::role_src), std::vector<Object>{p1});
    EXPECT_EQ(Peers(c, Tp::Port::role_src, TARGETFROMCLASS), std::vector<Object>{p1});
    Link(p1, Tp::Port::role_dst, {}, ASSOCMODE_LINKS);  // the link object loses its end, the peers stay
    EXPECT_TRUE(Peers(c, Tp::Port::role_src, TARGETFROMCLASS).empty());
    EXPECT_EQ(Peers(p2, Tp::Port::role_src), std::vector<Object>{p1});
    Link(p1, Tp::Port::role_dst, {c}, ASSOCMODE_LINKS);
    Link(p1, Tp::Port::role_dst, {p2, p3});  // the same peers: the link object keeps its end
    EXPECT_EQ(Peers(c, Tp::Port::role_src, TARGETFROMCLASS), std::vector<Object>{p1});

    Object d = Derive(root, Tp::Folder::role_elements, b, true);
    Object dp1 = Kids(d, Tp::Block::role_outputs).at(0);
    std::vector<Object> dIn = Kids(d, Tp::Block::role_inputs);
    ASSERT_EQ(dIn.size(), 3u);
    EXPECT_EQ(Peers(dp1, Tp::Port::role_dst), (std::vector<Object>{dIn[0], dIn[1], dIn[2]}));

    TempDir dir;
    dn->SaveAs(dir.file("peers.mem"));
    StaticDataNetwork back(&Tp::descriptor);
    back.OpenExisting(dir.file("peers.mem"), "Tp", 2);
    EXPECT_EQ(CanonicalDump(back, DumpOptions::AsStored()), CanonicalDump(*dn, DumpOptions::AsStored()));

    std::int32_t p1Refs = Refs(p1);
    p2.impl->detach();
    EXPECT_EQ(Kids(b, Tp::Block::role_outputs), std::vector<Object>{p1});
    EXPECT_EQ(MakeObjectSet(p1.impl->getAssociation(Tp::Port::role_dst, ASSOCMODE_PEERS)), (std::set<Object>{p3, p4}));
    EXPECT_EQ(Refs(p1), p1Refs - 1);
    // Its copy in d went with it; d's copy of p1 stays.
    EXPECT_EQ(Kids(d, Tp::Block::role_outputs), std::vector<Object>{dp1});
    EXPECT_EQ(Kids(d, Tp::Block::role_inputs).size(), 2u);

    p1.impl->detach();  // the other direction: the link object goes, the peer stays
    EXPECT_TRUE(Peers(p3, Tp::Port::role_src).empty());
    EXPECT_EQ(Kids(b, Tp::Block::role_inputs), (std::vector<Object>{p3, p4}));
    EXPECT_EQ(messageOf([&] { CanonicalDump(root); }), "(no exception)");
}

}  // namespace

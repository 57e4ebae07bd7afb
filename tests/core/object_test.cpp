// Handles, reference counting, the null object and set order.
#include <gtest/gtest.h>

#include <functional>

#include "pym/core/object.h"
#include "pym/core/unique_id.h"
#include "tests/support/stub_object.h"

namespace {

// A minimal implementation that only counts references; everything else is the null object's.
class Counted : public StubObject {
public:
    // frees, when given, counts objects whose last reference was released, so one counter can
    // follow several objects.
    explicit Counted(std::int32_t id, int* frees = nullptr) : id_(id), frees_(frees) {}
    // Hands back the same object with one more reference, as a handle copy expects.
    ObjectImpl* clone() override { ++refs; return this; }
    void release() override {
        if (--refs == 0) {
            if (frees_) ++*frees_;
            // The object is never deleted; -1000 lets a test tell a release to zero apart from any
            // live count.
            refs = -1000;  // freed; stays allocated for inspection by the test
        }
    }
    std::int32_t uniqueId() const override { return id_; }
    // Returns the stored raw pointers; each entry stands for one reference that the caller takes
    // over.
    std::vector<ObjectImpl*> getDerived() override { return derivedList; }

    int refs = 1;
    std::vector<ObjectImpl*> derivedList;

private:
    std::int32_t id_;
    int* frees_;
};

// Default construction, nullptr and NULLOBJECT all give equal handles with id 0, and copying or
// assigning them leaves impl at NULLOBJECT.
TEST(ObjectHandle, NullVariantsAreEqualAndUncounted) {
    Object a;
    Object b(nullptr);
    Object c(NULLOBJECT);
    EXPECT_EQ(a.uniqueId(), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(b, c);
    EXPECT_TRUE(c.isNull());
    Object d = a;
    d = c;
    EXPECT_EQ(d.impl, NULLOBJECT);
}

TEST(ObjectHandle, CopyAssignAndSelfAssignCount) {
    Counted x(5);
    {
        // A raw pointer is adopted without clone, so the count stays at its initial 1.
        Object h(&x);  // takes over the initial reference
        EXPECT_EQ(x.refs, 1);
        {
            Object copy(h);
            EXPECT_EQ(x.refs, 2);
            Object other;
            other = h;
            EXPECT_EQ(x.refs, 3);
            // Self-assignment must leave the count alone; releasing before cloning could drop it
            // to zero partway through.
            other = other;
            EXPECT_EQ(x.refs, 3);
            other = Object();
            EXPECT_EQ(x.refs, 2);
        }
        EXPECT_EQ(x.refs, 1);
        h = h;
        EXPECT_EQ(x.refs, 1);
    }
    // Leaving the last handle's scope releases to zero, which Counted marks as freed.
    EXPECT_EQ(x.refs, -1000);
}

TEST(ObjectHandle, SetOrderIsSignedAndDuplicatesAreReleased) {
    int frees = 0;
    // Ordering must compare ids as signed: -7 comes first here, where an unsigned compare would
    // put it after 0x7fffffff.
    Counted neg(-7, &frees), pos(3, &frees), big(0x7fffffff, &frees);
    Counted owner(1);
    // Each vector entry carries one reference for the caller; pos appears twice.
    pos.refs = 2;
    owner.derivedList = {&big, &pos, &neg, &pos};
    {
        Object o(&owner);
        std::set<Object> s = o.derived();
        ASSERT_EQ(s.size(), 3u);
        auto it = s.begin();
        EXPECT_EQ((it++)->uniqueId(), -7);
        EXPECT_EQ((it++)->uniqueId(), 3);
        EXPECT_EQ((it++)->uniqueId(), 0x7fffffff);
        EXPECT_EQ(pos.refs, 1);  // the duplicate's reference went back
        EXPECT_EQ(neg.refs, 1);
    }
    // Once the set is gone, each of the three distinct objects is released to zero once.
    EXPECT_EQ(frees, 3);
}

TEST(ObjectHandle, EmptyNavigationResults) {
    Counted x(9);
    Object h(&x);
    // With nothing to navigate to, the handle returns a null archetype and empty sets instead of
    // throwing.
    EXPECT_TRUE(h.archetype().isNull());
    EXPECT_TRUE(h.derived().empty());
    EXPECT_TRUE(h.instances().empty());
}

TEST(NullObject, EveryOperationButIdentityThrows) {
    Object n;
    Object attr;
    std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"getDataNetwork", [&] { n->getDataNetwork(); }},
        {"type", [&] { n->type(); }},
        {"getStringAttr", [&] { n->getStringAttr(attr); }},
        {"setStringAttr", [&] { n->setStringAttr(attr, "x", true); }},
        {"getBooleanAttr", [&] { n->getBooleanAttr(attr); }},
        {"setBooleanAttr", [&] { n->setBooleanAttr(attr, true, true); }},
        {"getIntegerAttr", [&] { n->getIntegerAttr(attr); }},
        {"setIntegerAttr", [&] { n->setIntegerAttr(attr, 1, true); }},
        {"getRealAttr", [&] { n->getRealAttr(attr); }},
        {"setRealAttr", [&] { n->setRealAttr(attr, 1.0, true); }},
        {"getStringAttrArr", [&] { n->getStringAttrArr(attr); }},
        {"setStringAttrArr", [&] { n->setStringAttrArr(attr, {}, true); }},
        {"getBooleanAttrArr", [&] { n->getBooleanAttrArr(attr); }},
        {"setBooleanAttrArr", [&] { n->setBooleanAttrArr(attr, {}, true); }},
        {"getIntegerAttrArr", [&] { n->getIntegerAttrArr(attr); }},
        {"setIntegerAttrArr", [&] { n->setIntegerAttrArr(attr, {}, true); }},
        {"getRealAttrArr", [&] { n->getRealAttrArr(attr); }},
        {"setRealAttrArr", [&] { n->setRealAttrArr(attr, {}, true); }},
        {"getParent", [&] { n->getParent(attr); }},
        {"setParent", [&] { n->setParent(nullptr, attr, true); }},
        {"detach", [&] { n->detach(); }},
        {"getChildren", [&] { n->getChildren(attr, attr); }},
        {"setChildren", [&] { n->setChildren(attr, {}, true); }},
        {"createChild", [&] { n->createChild(attr, attr, nullptr, false, true); }},
        {"hasRealArchetype", [&] { n->hasRealArchetype(); }},
        {"isSubtype", [&] { n->isSubtype(); }},
        {"isInstance", [&] { n->isInstance(); }},
        {"getAssociation", [&] { n->getAssociation(attr, 0); }},
        {"setAssociation", [&] { n->setAssociation(attr, {}, 0, true); }},
        {"getDerived", [&] { n->getDerived(); }},
        {"getInstances", [&] { n->getInstances(); }},
        {"getArchetype", [&] { n->getArchetype(); }},
        {"handle archetype()", [&] { n.archetype(); }},
        {"handle derived()", [&] { n.derived(); }},
    };
    // Every listed call, including the handle-level archetype() and derived(), must throw
    // pym_exception with "Object handle is null"; a call that returns is reported by name.
    for (auto& [name, call] : calls) {
        try {
            call();
            ADD_FAILURE() << name << " did not throw";
        } catch (const pym_exception& e) {
            EXPECT_STREQ(e.what(), "Object handle is null") << name;
        }
    }
    // clone, release and uniqueId work on the null object: clone gives NULLOBJECT back and the id
    // is 0, which lets null handles be copied and destroyed.
    EXPECT_EQ(n->clone(), NULLOBJECT);
    n->release();
    EXPECT_EQ(n->uniqueId(), 0);
}

// Ids start above zero and only grow; a released id looks up as nullptr and is not handed out
// again, while 0 and negative ids never resolve.
TEST(UniqueIds, IncreaseAreNeverZeroAndNotReused) {
    Counted a(1), b(2);
    std::int32_t first = PymIds::Allocate(&a);
    std::int32_t second = PymIds::Allocate(&b);
    EXPECT_GT(first, 0);
    EXPECT_GT(second, first);
    EXPECT_EQ(PymIds::Lookup(first), &a);
    PymIds::Release(first);
    EXPECT_EQ(PymIds::Lookup(first), nullptr);
    EXPECT_GT(PymIds::Allocate(&a), second);
    EXPECT_EQ(PymIds::Lookup(0), nullptr);
    EXPECT_EQ(PymIds::Lookup(-5), nullptr);
}

TEST(UniqueIds, LookupStaysRightAcrossFreedChunks) {
    Counted x(1);
    std::vector<std::int32_t> ids;
    // Allocates 3 * 4096 + 17 = 12305 ids for one object; keeping only every 5000th (0, 5000,
    // 10000) leaves long runs of released ids.
    for (int i = 0; i < 3 * 4096 + 17; ++i) ids.push_back(PymIds::Allocate(&x));
    // Drop all but a few, so whole chunks empty and go away.
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (i % 5000 != 0) PymIds::Release(ids[i]);
    // Kept ids must still resolve to x and every released one to nullptr, including ids inside the
    // runs where all were released.
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(PymIds::Lookup(ids[i]), i % 5000 == 0 ? &x : nullptr) << i;
    PymIds::Release(ids[0]);
    PymIds::Release(ids[0]);  // twice is harmless
    // Even after so many releases, a fresh id is above every id handed out before.
    std::int32_t fresh = PymIds::Allocate(&x);
    EXPECT_GT(fresh, ids.back());
    EXPECT_EQ(PymIds::Lookup(fresh), &x);
    // Releases the ids still held, so the test leaves none of its ids live.
    for (std::size_t i = 5000; i < ids.size(); i += 5000) PymIds::Release(ids[i]);
    PymIds::Release(fresh);
}

}  // namespace

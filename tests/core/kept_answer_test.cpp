// Answers kept under the meta-model's two edit counts: stale after an edit of either, never
// kept when an edit came while they were worked out, and holding what they are about.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "pym/core/kept_answer.h"
#include "pym/core/uml.h"
#include "tests/support/stub_object.h"

namespace {

class Counted : public StubObject {
public:
    explicit Counted(std::int32_t id) : id_(id) {}
    ObjectImpl* clone() override {
        ++refs;
        return this;
    }
    void release() override { --refs; }
    std::int32_t uniqueId() const override { return id_; }
    int refs = 1;

private:
    std::int32_t id_;
};

struct Edit {
    const char* name;
    std::function<void()> make;
};
const Edit kEdits[] = {
    {"children or links of a meta object", [] { Uml::NoteMetaModelChange(); }},
    {"a value of a meta object", [] { Uml::NoteMetaValueChange(); }},
};

TEST(KeptAnswer, AnEditOfEitherCountMakesTheAnswerStale) {
    for (const Edit& edit : kEdits) {
        SCOPED_TRACE(edit.name);
        Counted meta(7);
        Object key(meta.clone());
        PymKept::Ring<int, 4> ring;
        const PymKept::Counts at = PymKept::Counts::Now();
        ASSERT_TRUE(ring.Keep(key, at, 42));
        ASSERT_NE(ring.Find(&meta, PymKept::Counts::Now()), nullptr);
        EXPECT_EQ(*ring.Find(&meta, PymKept::Counts::Now()), 42);
        edit.make();
        EXPECT_FALSE(at.Current());
        EXPECT_EQ(ring.Find(&meta, PymKept::Counts::Now()), nullptr);
        // Asked under the old counts (a caller that read them before the edit), it still answers.
        EXPECT_NE(ring.Find(&meta, at), nullptr);
    }
}

TEST(KeptAnswer, AnAnswerWorkedOutAcrossAnEditIsNotKept) {
    for (const Edit& edit : kEdits) {
        SCOPED_TRACE(edit.name);
        Counted meta(7);
        Object key(meta.clone());
        PymKept::Ring<int, 4> ring;
        const PymKept::Counts at = PymKept::Counts::Now();
        edit.make();  // while the answer was being worked out
        EXPECT_FALSE(ring.Keep(key, at, 42));
        EXPECT_EQ(ring.Find(&meta, at), nullptr);
        EXPECT_EQ(ring.Find(&meta, PymKept::Counts::Now()), nullptr);
        EXPECT_EQ(meta.refs, 2);  // not held by the ring
    }
}

TEST(KeptAnswer, TheRingHoldsItsKeysAndGivesUpTheOldestFirst) {
    Counted a(1), b(2), c(3);
    PymKept::Ring<std::string, 2> ring;
    const PymKept::Counts now = PymKept::Counts::Now();
    ring.Keep(Object(a.clone()), now, "a");
    ring.Keep(Object(b.clone()), now, "b");
    EXPECT_EQ(a.refs, 2);
    EXPECT_EQ(b.refs, 2);
    ring.Keep(Object(c.clone()), now, "c");
    EXPECT_EQ(a.refs, 1);  // its slot went to c
    EXPECT_EQ(ring.Find(&a, now), nullptr);
    ASSERT_NE(ring.Find(&b, now), nullptr);
    EXPECT_EQ(*ring.Find(&b, now), "b");
    ASSERT_NE(ring.Find(&c, now), nullptr);
    EXPECT_EQ(*ring.Find(&c, now), "c");
    // An empty slot answers for no key, the null one included.
    PymKept::Ring<int, 2> empty;
    EXPECT_EQ(empty.Find(nullptr, now), nullptr);
    EXPECT_EQ(empty.Find(&nullObject, now), nullptr);
}

}  // namespace

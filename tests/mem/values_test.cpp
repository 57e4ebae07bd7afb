// The attribute values of one object: two entries kept in place, more in room of their own,
// every kind in its section's order, replacement, the desynchronised flags, copies and moves,
// and values read back from a file into exactly the room they need.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pym/mem/static_object.h"

namespace {

using Values = StaticObjectValues;

// The entries as (kind, id) pairs, in the order they are kept.
std::vector<std::pair<std::size_t, std::int32_t>> order(const Values& v) {
    std::vector<std::pair<std::size_t, std::int32_t>> r;
    for (const Values::Entry& e : v) r.emplace_back(e.kind, e.id);
    return r;
}

// Puts one value of each kind under `id`, texts and arrays sized to need room of their own.
void putAllKinds(Values& v, std::int32_t id) {
    v.put(id, std::string(40, 'x'));
    v.put(id, true);
    v.put(id, std::int64_t{-5});
    v.put(id, 2.5);
    v.put(id, std::vector<std::string>{"a", std::string(30, 'b')});
    v.put(id, std::vector<bool>{true, false, true});
    v.put(id, std::vector<std::int64_t>{1, 2, 3});
    v.put(id, std::vector<double>{0.5});
}

void expectAllKinds(const Values& v, std::int32_t id) {
    ASSERT_NE(v.find<std::string>(id), nullptr);
    EXPECT_EQ(*v.find<std::string>(id), std::string(40, 'x'));
    EXPECT_EQ(*v.find<bool>(id), true);
    EXPECT_EQ(*v.find<std::int64_t>(id), -5);
    EXPECT_EQ(*v.find<double>(id), 2.5);
    EXPECT_EQ(*v.find<std::vector<std::string>>(id), (std::vector<std::string>{"a", std::string(30, 'b')}));
    EXPECT_EQ(*v.find<std::vector<bool>>(id), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(*v.find<std::vector<std::int64_t>>(id), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(*v.find<std::vector<double>>(id), (std::vector<double>{0.5}));
}

TEST(StaticValues, EntriesStaySortedByKindThenIdAcrossTheMoveOutOfPlace) {
    // Sizes on both sides of the two entries kept in place, inserted out of order.
    for (int n : {0, 1, 2, 3, 4, 9, 40}) {
        Values v;
        std::vector<std::pair<std::size_t, std::int32_t>> want;
        for (int i = 0; i < n; ++i) {
            const std::int32_t id = (i * 7919) % 101 - 50;  // distinct, not ascending
            if (i % 2)
                v.put(id, static_cast<double>(id));
            else
                v.put(id, std::int64_t{id});
            want.emplace_back(i % 2 ? 3 : 2, id);
        }
        std::sort(want.begin(), want.end());
        EXPECT_EQ(v.size(), static_cast<std::size_t>(n));
        EXPECT_EQ(order(v), want) << n << " entries";
        for (const auto& [kind, id] : want) {
            if (kind == 2) {
                ASSERT_NE(v.find<std::int64_t>(id), nullptr) << n << " entries, id " << id;
                EXPECT_EQ(*v.find<std::int64_t>(id), id);
                EXPECT_EQ(v.find<double>(id), nullptr);
            } else {
                ASSERT_NE(v.find<double>(id), nullptr) << n << " entries, id " << id;
                EXPECT_EQ(*v.find<double>(id), static_cast<double>(id));
            }
        }
    }
}

TEST(StaticValues, EveryKindKeepsItsValueBesideTheOthers) {
    Values v;
    putAllKinds(v, 7);
    putAllKinds(v, 3);
    EXPECT_EQ(v.size(), 16u);
    expectAllKinds(v, 7);
    expectAllKinds(v, 3);
    std::size_t last = 0;
    for (const Values::Entry& e : v) {
        EXPECT_LE(last, e.kind);
        last = e.kind;
    }
}

TEST(StaticValues, PutReplacesUnlessUniqueIsAsked) {
    Values v;
    EXPECT_TRUE(v.put(1, std::string("short")));
    EXPECT_TRUE(v.put(1, std::string(100, 'l')));  // a text that needs room of its own replaces one that did not
    EXPECT_FALSE(v.put(1, std::string("refused"), true));
    EXPECT_EQ(*v.find<std::string>(1), std::string(100, 'l'));
    EXPECT_TRUE(v.put(1, std::int64_t{4}));
    EXPECT_TRUE(v.put(1, std::int64_t{5}));
    EXPECT_FALSE(v.put(1, std::int64_t{6}, true));
    EXPECT_EQ(*v.find<std::int64_t>(1), 5);
    EXPECT_EQ(v.size(), 2u);
}

TEST(StaticValues, TheFlagBelongsToTheAttributeWhateverItsKinds) {
    for (int extra : {0, 12}) {  // a scan, and a search per kind
        Values v;
        for (int i = 0; i < extra; ++i) v.put(100 + i, std::int64_t{i});
        v.put(5, std::int64_t{1});
        v.put(5, std::vector<std::string>{"x"});
        v.put(6, true);
        v.markDesynched<std::vector<std::string>>(5);
        v.markDesynched<double>(6);  // no such entry: nothing happens
        EXPECT_TRUE(v.isDesynched(5)) << extra;
        EXPECT_FALSE(v.isDesynched(6)) << extra;
        EXPECT_EQ(v.desynchedIds(), std::vector<std::int32_t>{5}) << extra;
    }
}

TEST(StaticValues, CopiesAndMovesOwnTheirValues) {
    for (int count : {1, 2, 5}) {
        Values v;
        for (int i = 0; i < count; ++i) v.put(i, std::string(64, static_cast<char>('a' + i)));
        v.markDesynched<std::string>(0);
        Values copy(v);
        v.put(0, std::string("changed"));
        EXPECT_EQ(*copy.find<std::string>(0), std::string(64, 'a')) << count;
        EXPECT_TRUE(copy.isDesynched(0)) << count;
        Values moved(std::move(copy));
        EXPECT_TRUE(copy.empty());
        EXPECT_EQ(moved.size(), static_cast<std::size_t>(count));
        Values assigned;
        assigned.put(9, std::vector<double>{1.0});
        assigned = moved;
        assigned = std::move(assigned);
        EXPECT_EQ(order(assigned), order(moved)) << count;
        assigned = Values();
        EXPECT_TRUE(assigned.empty());
        assigned.put(2, false);
        EXPECT_EQ(*assigned.find<bool>(2), false);
    }
}

TEST(StaticValues, AdoptTakesTheEntriesAndLeavesTheSourceReusable) {
    Values scratch;
    for (int count : {0, 1, 2, 3, 17, 2, 0}) {  // the scratch grows, then serves smaller ones
        scratch.clear();
        for (int i = 0; i < count; ++i) scratch.put(i, std::string(50, static_cast<char>('a' + i % 26)));
        Values into;
        into.adopt(scratch);
        EXPECT_TRUE(scratch.empty());
        ASSERT_EQ(into.size(), static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) EXPECT_EQ(*into.find<std::string>(i), std::string(50, static_cast<char>('a' + i % 26)));
        into.put(count, std::int64_t{1});  // adopted room grows like any other
        EXPECT_EQ(into.size(), static_cast<std::size_t>(count + 1));
    }
}

// A text is kept in its entry up to kTextInPlace bytes and in a block of its own past that:
// every length either side of the limit, replaced by every other, keeps its bytes (a NUL in
// the middle too: only a file refuses it), the attribute's flag, and survives a copy and an
// adoption.
TEST(StaticValues, TextsEitherSideOfTheInPlaceLimitReplaceEachOther) {
    const std::size_t limit = Values::kTextInPlace;
    std::vector<std::string> texts;
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, limit - 1, limit, limit + 1, std::size_t{200}})
        texts.push_back(std::string(n, 'x') + (n > 2 ? std::string(1, '\0') + "z" : std::string()));
    for (const std::string& from : texts)
        for (const std::string& to : texts) {
            Values v;
            v.put(1, std::int64_t{7});
            v.put(3, std::string("after"));
            v.put(2, from);
            v.markDesynched<std::string>(2);
            EXPECT_EQ(*v.find<std::string>(2), from);
            v.put(2, to);
            EXPECT_EQ(*v.find<std::string>(2), to) << from.size() << " -> " << to.size();
            EXPECT_TRUE(v.isDesynched(2));
            EXPECT_EQ(*v.find<std::string>(3), "after");
            Values copy(v);
            Values adopted;
            adopted.adopt(copy);
            EXPECT_EQ(adopted.mapOf<std::string>(), (std::map<std::int32_t, std::string>{{2, to}, {3, "after"}}));
            EXPECT_TRUE(adopted.isDesynched(2));
        }
}

}  // namespace

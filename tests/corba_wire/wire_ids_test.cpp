// The process-wide wire-id tables: assignment, reservation by SetWireId, received
// identities, and what each clearing step keeps.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "pym/core/pym_exception.h"
#include "pym/corba/wire_ids.h"

using namespace PymCORBA;

namespace {

// uniqueIds here are plain numbers: the tables never look at the objects themselves.
constexpr std::int32_t kA = 910001, kB = 910002, kC = 910003, kD = 910004;

// Fixture that empties the process-wide tables after each test. The tables outlive a test, so
// without this a later test would find the numbers and received identities an earlier one left
// behind.
class WireIds : public ::testing::Test {
protected:
    void TearDown() override { ClearWireTables(); }
};

// GetWireId numbers an object on its first call and then hands the same number back. Here kA gets
// some n and kB gets n + 1. WireIdOf only reads the table.
TEST_F(WireIds, AssignsOnDemandAndKeepsTheNumber) {
    std::uint32_t a = GetWireId(kA);
    std::uint32_t b = GetWireId(kB);
    EXPECT_NE(a, 0u);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(GetWireId(kA), a);
    EXPECT_EQ(WireIdOf(kA), a);
    EXPECT_EQ(WireIdOf(kC), 0u);  // asking assigns nothing
    EXPECT_EQ(FindObjectByWireId(b), kB);
    // A number that no object holds maps back to object 0.
    EXPECT_EQ(FindObjectByWireId(b + 100), 0);
    EXPECT_TRUE(IsWireIdUsed(a));
    EXPECT_FALSE(IsWireIdUsed(b + 100));
}

// The next free number skips any number already reserved. Worked example: kA gets n and kB
// reserves n + 2. Then kC gets n + 1, and kD would get n + 2 but that is taken, so it gets n + 3.
TEST_F(WireIds, NumbersTakenBySetWireIdAreSkipped) {
    std::uint32_t n = GetWireId(kA);
    SetWireId(kB, n + 2);
    EXPECT_EQ(GetWireId(kC), n + 1);
    EXPECT_EQ(GetWireId(kD), n + 3);
}

// One case per refusal. The last case shows that even kA giving itself the number it already holds
// counts as taken.
TEST_F(WireIds, SetWireIdRefusesZeroAndTakenNumbers) {
    struct Case {
        std::int32_t object;
        std::uint32_t wire;
        const char* error;
    };
    SetWireId(kA, 5000005);
    const Case cases[] = {
        {kB, 0, "PymCORBA ERROR: 0 is not allowed for ID!"},
        {kB, 5000005, "PymCORBA ERROR: Not allowed to use the same ID for multiple Objects!"},
        {kA, 5000005, "PymCORBA ERROR: Not allowed to use the same ID for multiple Objects!"},
    };
    for (const Case& c : cases) {
        try {
            SetWireId(c.object, c.wire);
            ADD_FAILURE() << "no error for " << c.wire;
        } catch (const pym_exception& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    // The refused calls left kB without a number.
    EXPECT_EQ(WireIdOf(kB), 0u);
}

// SetWireId on an object that already has a number drops the old one from the reverse direction,
// so the old number can be given out again.
TEST_F(WireIds, ReplacingAnObjectsNumberFreesTheOldOne) {
    SetWireId(kA, 6000001);
    SetWireId(kA, 6000002);
    EXPECT_FALSE(IsWireIdUsed(6000001));
    EXPECT_EQ(FindObjectByWireId(6000002), kA);
    SetWireId(kB, 6000001);  // free again
    EXPECT_EQ(FindObjectByWireId(6000001), kB);
}

TEST_F(WireIds, ReceivedIdentityIsRecordedAndClearedPerStep) {
    // A received identity carries host, process and thread along with the wire id. The wire id
    // lands in the same table that WireIdOf reads.
    SetReceivedId(kA, 11, 22, 33, 7000007);
    EXPECT_EQ(WireIdOf(kA), 7000007u);
    EXPECT_EQ(ReceivedHostOf(kA), 11u);
    EXPECT_EQ(ReceivedProcessOf(kA), 22u);
    EXPECT_EQ(ReceivedThreadOf(kA), 33u);
    EXPECT_EQ(ReceivedHostOf(kB), 0u);

    // A new document empties only the table of wire ids.
    ClearWireIdTable();
    EXPECT_EQ(WireIdOf(kA), 0u);
    EXPECT_EQ(ReceivedHostOf(kA), 11u);

    EnterReceivedObject(7000007, Object());
    EXPECT_EQ(ReceivedObjectCount(), 1u);
    // ClearWireTables drops the received identities and the received objects as well.
    // ClearWireIdTable had kept both.
    ClearWireTables();
    EXPECT_EQ(ReceivedHostOf(kA), 0u);
    EXPECT_EQ(ReceivedObjectCount(), 0u);
}

// Clearing keeps the counter, so a number handed out before the clear is never handed out again.
TEST_F(WireIds, NumbersAreNotReusedAfterClearing) {
    std::uint32_t before = GetWireId(kA);
    ClearWireTables();
    EXPECT_GT(GetWireId(kA), before);
}

// Many objects renumbered over and over, so that entries are added, moved and dropped
// among crowded neighbours; both directions must keep describing one relation.
TEST_F(WireIds, RenumberingManyObjectsKeepsBothDirectionsInStep) {
    // Shadow maps that model the expected one-to-one relation between objects and wire numbers.
    std::map<std::int32_t, std::uint32_t> wireOf;
    std::map<std::uint32_t, std::int32_t> objectOf;
    std::mt19937 random(7);
    constexpr std::int32_t kFirst = 920000, kObjects = 3000;
    constexpr std::uint32_t kFirstWire = 8000000, kWires = 6000;
    for (int step = 0; step < 40000; ++step) {
        std::int32_t object = kFirst + static_cast<std::int32_t>(random() % kObjects);
        std::uint32_t wire = kFirstWire + static_cast<std::uint32_t>(random() % kWires);
        // A number held by any object, including the object that asks, must be refused. The shadow
        // maps stay unchanged in that case.
        if (objectOf.count(wire)) {
            EXPECT_THROW(SetWireId(object, wire), pym_exception);
            continue;
        }
        SetWireId(object, wire);
        // Renumbering frees the object's old number in the model, as the table must.
        auto old = wireOf.find(object);
        if (old != wireOf.end()) objectOf.erase(old->second);
        wireOf[object] = wire;
        objectOf[wire] = object;
    }
    // Every object in the range is checked; objects never numbered must read 0.
    for (std::int32_t o = kFirst; o < kFirst + kObjects; ++o) {
        auto w = wireOf.find(o);
        EXPECT_EQ(WireIdOf(o), w == wireOf.end() ? 0u : w->second) << o;
    }
    for (std::uint32_t w = kFirstWire; w < kFirstWire + kWires; ++w) {
        auto o = objectOf.find(w);
        EXPECT_EQ(FindObjectByWireId(w), o == objectOf.end() ? 0 : o->second) << w;
        EXPECT_EQ(IsWireIdUsed(w), o != objectOf.end()) << w;
    }
}

}  // namespace

/*
 * Checks how band ranges, an on/off mask and a solo index become a sorted list of crossover
 * frequencies plus one owner per segment between them, and when two such layouts count as the same
 * structure. The derivation part is table-driven: each row feeds deriveBandLayout and is compared
 * entry by entry, unused tail included. The second part builds its layouts with deriveBandLayout
 * too and passes them to sameBandStructure with a latency for each side, so its expectations rest
 * on the derivation being right.
 */
#include "dsp/multiband/BandLayout.h"

#include <gtest/gtest.h>
#include <vector>

namespace
{
using GraveloxMB::BandLayout;
using GraveloxMB::BandRange;
using Ranges = std::array<BandRange, 5>;

// Floats near 20000 are about 0.00195 apart, so this rounds to roughly 19999.998. A band ending at
// 20000 lies above it and therefore yields no upper crossover.
constexpr float top = 20000.0f - 0.001f;

struct DerivationCase
{
    const char* name;
    // Bit b of enabled switches band b on, so 0b101 leaves band 1 off. solo is a zero-based band
    // index, with -1 for none.
    int count, enabled, solo;
    Ranges ranges;
    // An upper band edge that reaches this value is treated as the end of the spectrum and adds no
    // crossover.
    float topEdge;
    // Expected crossovers in ascending order, with an edge shared by two bands listed once.
    std::vector<float> crossovers;
    // Owner of each stretch between crossovers, from the bottom up, with -1 where no active band
    // covers it. There is one more segment than crossovers: 200 and 500 split the range into { 0,
    // -1, 1 }.
    std::vector<int> segments;
    // Mask of bands that are active only because they are soloed while switched off. Soloing band
    // 1 with enabled 0b101 gives 0b010, but soloing a band that is already on gives 0.
    int soloForced;
};

class BandLayoutDerivation : public ::testing::TestWithParam<DerivationCase>
{
};

TEST_P (BandLayoutDerivation, CrossoversAndSegmentOwners)
{
    const auto& c = GetParam();
    const auto layout = GraveloxMB::deriveBandLayout (c.count, c.enabled, c.solo, c.ranges, c.topEdge);
    // Both size checks must stop the test on failure, because the loops below index the expected
    // vectors using layout.count.
    ASSERT_EQ (layout.count, (int)c.crossovers.size());
    ASSERT_EQ (c.segments.size(), c.crossovers.size() + 1);
    EXPECT_EQ (layout.soloForcedMask, c.soloForced);
    // Five bands have at most ten distinct edges. Entries past count must be exactly zero, and
    // used ones must equal the input edges with no rounding tolerance.
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ (layout.crossovers[k], k < layout.count ? c.crossovers[(size_t)k] : 0.0f) << k;
    // Ten crossovers bound eleven segments, so the used range here includes index count itself.
    // Later entries must read -1, the same value a gap has.
    for (int k = 0; k < 11; ++k)
        EXPECT_EQ (layout.segmentBand[k], k <= layout.count ? c.segments[(size_t)k] : -1) << k;
}

// The rows pin down the limits of edge merging. Edges 1000 and 1000.0005 collapse into the lower
// one, while 1000 and 1000.002 stay apart with a tiny gap between. In FiveBandsWithGaps, ten edges
// become nine crossovers because 300 is shared, giving ten segments. A solo index of 3 with two
// bands is ignored, so band 1 stays off. With one band and mask 0b11110, only bit 0 counts, and
// the single segment has no owner.
INSTANTIATE_TEST_SUITE_P (
    Cases, BandLayoutDerivation,
    ::testing::Values (
        DerivationCase{ "OneFullBand", 1, 1, -1, { BandRange{ 20, 20000 } }, top, {}, { 0 }, 0 },
        DerivationCase{ "OneBandFrom100", 1, 1, -1, { BandRange{ 100, 20000 } }, top, { 100 }, { -1, 0 }, 0 },
        DerivationCase{ "ThreeAdjacent",
                        3,
                        7,
                        -1,
                        { BandRange{ 20, 200 }, BandRange{ 200, 2000 }, BandRange{ 2000, 20000 } },
                        top,
                        { 200, 2000 },
                        { 0, 1, 2 },
                        0 },
        DerivationCase{ "GapBetween",
                        2,
                        3,
                        -1,
                        { BandRange{ 20, 200 }, BandRange{ 500, 20000 } },
                        top,
                        { 200, 500 },
                        { 0, -1, 1 },
                        0 },
        DerivationCase{ "SharedEdgeWithinAThousandth",
                        2,
                        3,
                        -1,
                        { BandRange{ 20, 1000.0f }, BandRange{ 1000.0005f, 20000 } },
                        top,
                        { 1000.0f },
                        { 0, 1 },
                        0 },
        DerivationCase{ "EdgesApartByMoreStaySeparate",
                        2,
                        3,
                        -1,
                        { BandRange{ 20, 1000.0f }, BandRange{ 1000.002f, 20000 } },
                        top,
                        { 1000.0f, 1000.002f },
                        { 0, -1, 1 },
                        0 },
        DerivationCase{
            "TopEdgeAtTheLimit", 1, 1, -1, { BandRange{ 20, 19844.999f } }, 19845.0f - 0.001f, {}, { 0 }, 0 },
        DerivationCase{ "TopEdgeBelowTheLimitLeavesAGap",
                        1,
                        1,
                        -1,
                        { BandRange{ 20, 19844.99f } },
                        19845.0f - 0.001f,
                        { 19844.99f },
                        { 0, -1 },
                        0 },
        DerivationCase{ "SwitchedOffBandIsAGap",
                        3,
                        0b101,
                        -1,
                        { BandRange{ 20, 200 }, BandRange{ 200, 2000 }, BandRange{ 2000, 20000 } },
                        top,
                        { 200, 2000 },
                        { 0, -1, 2 },
                        0 },
        DerivationCase{ "SoloOfAnOffBandIsForced",
                        3,
                        0b101,
                        1,
                        { BandRange{ 20, 200 }, BandRange{ 200, 2000 }, BandRange{ 2000, 20000 } },
                        top,
                        { 200, 2000 },
                        { 0, 1, 2 },
                        0b010 },
        DerivationCase{ "SoloOfAnOnBandChangesNothing",
                        3,
                        0b111,
                        2,
                        { BandRange{ 20, 200 }, BandRange{ 200, 2000 }, BandRange{ 2000, 20000 } },
                        top,
                        { 200, 2000 },
                        { 0, 1, 2 },
                        0 },
        DerivationCase{ "SoloOutsideTheCountIsNoSolo",
                        2,
                        0b01,
                        3,
                        { BandRange{ 20, 200 }, BandRange{ 200, 20000 } },
                        top,
                        { 200 },
                        { 0, -1 },
                        0 },
        DerivationCase{ "SwitchesAboveTheCountIgnored",
                        1,
                        0b11110,
                        -1,
                        { BandRange{ 20, 20000 }, BandRange{ 20, 20000 } },
                        top,
                        {},
                        { -1 },
                        0 },
        DerivationCase{ "FiveBandsWithGaps",
                        5,
                        0b11111,
                        -1,
                        { BandRange{ 50, 100 }, BandRange{ 150, 300 }, BandRange{ 300, 1000 }, BandRange{ 2000, 5000 },
                          BandRange{ 6000, 9000 } },
                        top,
                        { 50, 100, 150, 300, 1000, 2000, 5000, 6000, 9000 },
                        { -1, 0, -1, 1, 2, -1, 3, -1, 4, -1 },
                        0 },
        DerivationCase{ "TenCrossovers",
                        5,
                        0b11111,
                        -1,
                        { BandRange{ 30, 40 }, BandRange{ 50, 60 }, BandRange{ 70, 90 }, BandRange{ 100, 200 },
                          BandRange{ 300, 400 } },
                        top,
                        { 30, 40, 50, 60, 70, 90, 100, 200, 300, 400 },
                        { -1, 0, -1, 1, -1, 2, -1, 3, -1, 4, -1 },
                        0 }),
    [] (const auto& info) { return std::string (info.param.name); });

// Moving edges keeps the structure as long as the number of crossovers, the segment owners, the
// forced solo mask and the latency all stay equal.
TEST (BandLayoutStructure, OnlyFrequenciesMayDiffer)
{
    const Ranges three{ BandRange{ 20, 200 }, BandRange{ 200, 2000 }, BandRange{ 2000, 20000 } };
    const Ranges moved{ BandRange{ 20, 250 }, BandRange{ 250, 1800 }, BandRange{ 1800, 20000 } };
    // Raising the second band's low edge to 300 opens a gap above 200, which makes three
    // crossovers instead of two.
    const Ranges gap{ BandRange{ 20, 200 }, BandRange{ 300, 2000 }, BandRange{ 2000, 20000 } };
    // Reference for the comparisons: crossovers 200 and 2000, owners 0, 1, 2, and no forced solo.
    const auto base = GraveloxMB::deriveBandLayout (3, 7, -1, three, top);

    struct Case
    {
        const char* name;
        BandLayout next;
        // Latency is passed beside each layout, and a change from 0 to 2048 alone is enough to
        // make the structures differ.
        int baseLatency, nextLatency;
        bool same;
    };
    // Some rows differ from the base in only one respect. Removing the third band keeps both
    // crossovers, 200 and 2000, but the last owner turns from 2 into -1. Soloing the switched-off
    // band 1 gives the base's crossovers and owners again, so only soloForcedMask tells the two
    // apart.
    const Case cases[] = {
        { "Identical", base, 0, 0, true },
        { "EdgesMoved", GraveloxMB::deriveBandLayout (3, 7, -1, moved, top), 0, 0, true },
        { "EdgesMovedLinearPhase", GraveloxMB::deriveBandLayout (3, 7, -1, moved, top), 2048, 2048, true },
        { "SoloOfAnOnBand", GraveloxMB::deriveBandLayout (3, 7, 1, three, top), 0, 0, true },
        { "LatencyChanged", base, 0, 2048, false },
        { "BandSwitchedOff", GraveloxMB::deriveBandLayout (3, 5, -1, three, top), 0, 0, false },
        { "SoloOfAnOffBand", GraveloxMB::deriveBandLayout (3, 5, 1, three, top), 0, 0, false },
        { "GapOpened", GraveloxMB::deriveBandLayout (3, 7, -1, gap, top), 0, 0, false },
        { "BandAdded", GraveloxMB::deriveBandLayout (4, 15, -1, three, top), 0, 0, false },
        { "BandRemoved", GraveloxMB::deriveBandLayout (2, 3, -1, three, top), 0, 0, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (GraveloxMB::sameBandStructure (base, c.baseLatency, c.next, c.nextLatency), c.same) << c.name;

    // Entries above count take no part.
    auto stale = base;
    // The base has two crossovers and uses segments 0 to 2, so index 5 is an unused slot that
    // would fail a plain comparison of the whole array.
    stale.segmentBand[5] = 3;
    EXPECT_TRUE (GraveloxMB::sameBandStructure (base, 0, stale, 0));
}
} // namespace

/*
 * Checks how the trial rules turn timings into switch-over sizes and a reference mode, without
 * running a clock or an oversampler. The threshold tests hand the rule a lambda that answers each
 * requested size from the case table and records the request. Comparing both the returned
 * threshold and the recorded requests pins down the decision as well as the point where the search
 * stops. The reference-mode rules take plain arrays and numbers, so they are called directly.
 */
#include "dsp/oversampling/OversamplingTrials.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{
using namespace GraveloxOversamplingTrials;

// Times are injected as ratios against a per-sample time of 1.
struct BlockUpCase
{
    const char* name;
    std::map<int, double> ratio; // size -> block time; a missing size is a mismatch
    int expected;
    // Sizes in the order the rule must request them, including the losing one that ends the
    // search.
    std::vector<int> measured;
};

// GoogleTest prints a failing parameter through this operator, so a report shows the case name. It
// has to stay in the namespace of the type to be found.
std::ostream& operator<< (std::ostream& os, const BlockUpCase& c)
{
    return os << c.name;
}

class BlockUpTrialRule : public ::testing::TestWithParam<BlockUpCase>
{
};

TEST_P (BlockUpTrialRule, Threshold)
{
    const auto& c = GetParam();
    std::vector<int> measured;
    const int got = blockUpThreshold (
        [&] (int size)
        {
            measured.push_back (size);
            BlockUpMeasurement m;
            const auto it = c.ratio.find (size);
            m.equal = it != c.ratio.end();
            m.bestPerSample = 1.0;
            // A mismatching size still reports a time of 0.1, which would win easily, so only the
            // `equal` flag can make it lose.
            m.bestBlock = m.equal ? it->second : 0.1;
            return m;
        });
    EXPECT_EQ (got, c.expected);
    EXPECT_EQ (measured, c.measured);
}

// The search goes down from 1024 and stops at the first loss, keeping the last size that won. That
// is why "LosesAt1024" gives `never` although 256 and 64 would win at 0.5. A ratio of 0.9 wins,
// while exactly 0.95 loses.
INSTANTIATE_TEST_SUITE_P (
    Cases, BlockUpTrialRule,
    ::testing::Values (BlockUpCase{ "WinsAll", { { 1024, 0.5 }, { 256, 0.5 }, { 64, 0.9 } }, 64, { 1024, 256, 64 } },
                       BlockUpCase{
                           "LosesAt64", { { 1024, 0.5 }, { 256, 0.5 }, { 64, 0.97 } }, 256, { 1024, 256, 64 } },
                       BlockUpCase{ "LosesAt1024", { { 1024, 0.99 }, { 256, 0.5 }, { 64, 0.5 } }, never, { 1024 } },
                       BlockUpCase{ "TieLoses", { { 1024, 0.95 } }, never, { 1024 } },
                       BlockUpCase{ "MismatchLoses", { { 1024, 0.5 }, { 64, 0.5 } }, 1024, { 1024, 256 } }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct TiledCase
{
    const char* name;
    // Unlike the block cases, a size missing here is a win: it gets ratio 0.5 in all five
    // repetitions.
    std::map<int, std::array<double, 5>> ratios; // size -> tiled sums against baseline sums of 1
    // Sizes at which to inject the fault; 0 turns it off, because the search runs from 1024 down
    // to 64 and does not ask for size 0.
    int mismatchAt, zeroBaselineAt;
    int expected;
    std::vector<int> measured;
};

std::ostream& operator<< (std::ostream& os, const TiledCase& c)
{
    return os << c.name;
}

class TiledUpTrialRule : public ::testing::TestWithParam<TiledCase>
{
};

TEST_P (TiledUpTrialRule, Threshold)
{
    const auto& c = GetParam();
    std::vector<int> measured;
    const int got = tiledUpThreshold (
        [&] (int size)
        {
            measured.push_back (size);
            TiledUpMeasurement m;
            m.mismatch = size == c.mismatchAt;
            const auto it = c.ratios.find (size);
            for (size_t r = 0; r < 5; ++r)
            {
                // Only repetition 3 gets the zero baseline. The other four ratios stay at 0.5 and
                // would give a winning median, so the case shows that a single unusable baseline
                // is enough to end the search.
                m.baseline[r] = size == c.zeroBaselineAt && r == 3 ? 0.0 : 2.0;
                // Both sums are scaled by 2, which is exact in floating point, so dividing them
                // gives back the table's ratio unchanged. The tie at 0.92 depends on that.
                m.tiled[r] = 2.0 * (it != c.ratios.end() ? it->second[r] : 0.5);
            }
            return m;
        });
    EXPECT_EQ (got, c.expected);
    EXPECT_EQ (measured, c.measured);
}

// The sets are chosen so that a mean would decide the other way: `fast` averages 1.04 and would
// lose, while `slow` averages 0.714 and `edge` 0.852, and both would win.
const std::array<double, 5> fast{ 0.5, 0.6, 0.7, 3.0, 0.4 };    // median 0.6 despite one slow repetition
const std::array<double, 5> slow{ 0.5, 0.95, 0.93, 0.99, 0.2 }; // median 0.93
const std::array<double, 5> edge{ 0.92, 0.92, 0.92, 0.5, 1.0 }; // median exactly 0.92

// In "MedianDecides" 1024 and 512 pass with median 0.6, then 256 fails with 0.93, so the answer is
// 512 and 128 is not requested. A median equal to 0.92 counts as a loss.
INSTANTIATE_TEST_SUITE_P (
    Cases, TiledUpTrialRule,
    ::testing::Values (
        TiledCase{ "WinsAll", {}, 0, 0, 64, { 1024, 512, 256, 128, 64 } },
        TiledCase{ "MedianDecides", { { 1024, fast }, { 512, fast }, { 256, slow } }, 0, 0, 512, { 1024, 512, 256 } },
        TiledCase{ "MedianAtMarginLoses", { { 1024, edge } }, 0, 0, never, { 1024 } },
        TiledCase{ "MismatchEndsSearch", {}, 256, 0, 512, { 1024, 512, 256 } },
        TiledCase{ "ZeroBaselineEndsSearch", {}, 0, 128, 256, { 1024, 512, 256, 128 } }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct DownCase
{
    const char* name;
    std::map<int, double> block, octet; // count -> ratio against per-sample (both phases); missing: 1.0
    // `invalidCount` 0 disables the fault. Otherwise engine 1 clears `valid1` and other values
    // clear `valid2`, at the given count and phase only.
    int invalidCount, invalidPhase, invalidEngine;
    bool zeroPerSample;
    // Block threshold first, octet threshold second.
    std::pair<int, int> expected;
    std::vector<int> measuredCounts;
};

std::ostream& operator<< (std::ostream& os, const DownCase& c)
{
    return os << c.name;
}

class DownTrialRule : public ::testing::TestWithParam<DownCase>
{
};

TEST_P (DownTrialRule, Thresholds)
{
    const auto& c = GetParam();
    std::vector<int> counts;
    const auto got = downThresholds (
        [&] (int count, int phase)
        {
            // The rule asks for each count in more than one phase; noting phase 0 alone leaves one
            // entry per count.
            if (phase == 0)
                counts.push_back (count);
            DownMeasurement m;
            const double r1 = c.block.count (count) ? c.block.at (count) : 1.0;
            const double r2 = c.octet.count (count) ? c.octet.at (count) : 1.0;
            // Each row holds the per-sample, block and octet sums in that order. All rows are
            // equal, so the way the rule combines repetitions does not affect these cases.
            for (auto& s : m.sums)
                s = { c.zeroPerSample ? 0.0 : 4.0, 4.0 * r1, 4.0 * r2 };
            // The conditional yields the flag itself, so the assignment clears the chosen member
            // of `m`.
            if (count == c.invalidCount && phase == c.invalidPhase)
                (c.invalidEngine == 1 ? m.valid1 : m.valid2) = false;
            return m;
        });
    EXPECT_EQ (got, c.expected);
    EXPECT_EQ (counts, c.measuredCounts);
}

// The two engines drop out separately, and the search ends at the first count where neither wins.
// In "OctetMustBeatBlockByFivePercent" the octet passes at 1024, as 0.45 / 0.5 is 0.9, but fails
// at 512, where 0.48 / 0.5 is 0.96. The block engine still wins at 512, so 256 is measured before
// the search stops. In "MismatchInPhaseOneLoses" a fault in one phase is enough to reject 512.
INSTANTIATE_TEST_SUITE_P (
    Cases, DownTrialRule,
    ::testing::Values (DownCase{ "BlockTo256OctetNever",
                                 { { 1024, 0.5 }, { 512, 0.5 }, { 256, 0.5 } },
                                 {},
                                 0,
                                 0,
                                 0,
                                 false,
                                 { 256, never },
                                 { 1024, 512, 256, 128 } },
                       DownCase{ "OctetEverywhereBlockNowhere",
                                 {},
                                 { { 1024, 0.5 }, { 512, 0.5 }, { 256, 0.5 }, { 128, 0.5 }, { 64, 0.5 } },
                                 0,
                                 0,
                                 0,
                                 false,
                                 { never, 64 },
                                 { 1024, 512, 256, 128, 64 } },
                       DownCase{ "OctetMustBeatBlockByFivePercent",
                                 { { 1024, 0.5 }, { 512, 0.5 } },
                                 { { 1024, 0.45 }, { 512, 0.48 } },
                                 0,
                                 0,
                                 0,
                                 false,
                                 { 512, 1024 },
                                 { 1024, 512, 256 } },
                       DownCase{ "MismatchInPhaseOneLoses",
                                 { { 1024, 0.5 }, { 512, 0.5 }, { 256, 0.5 } },
                                 {},
                                 512,
                                 1,
                                 1,
                                 false,
                                 { 1024, never },
                                 { 1024, 512 } },
                       DownCase{
                           "RatioAtMarginLoses", { { 1024, 0.92 } }, {}, 0, 0, 0, false, { never, never }, { 1024 } },
                       DownCase{ "ZeroPerSampleTimeLoses",
                                 { { 1024, 0.5 } },
                                 { { 1024, 0.5 } },
                                 0,
                                 0,
                                 0,
                                 true,
                                 { never, never },
                                 { 1024 } }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct PackedCase
{
    const char* name;
    std::map<int, double> ratio; // length -> packed time against per-sample 1; missing: disagreement
    int expected;
    std::vector<int> measured;
};

std::ostream& operator<< (std::ostream& os, const PackedCase& c)
{
    return os << c.name;
}

class PackedTrialRule : public ::testing::TestWithParam<PackedCase>
{
};

TEST_P (PackedTrialRule, Threshold)
{
    const auto& c = GetParam();
    std::vector<int> measured;
    const int got = packedThreshold (
        [&] (int length)
        {
            measured.push_back (length);
            PackedMeasurement m;
            m.agree = c.ratio.count (length) > 0;
            m.bestPerSample = 1.0;
            // A disagreeing length also reports a fast 0.1, so its rejection must come from
            // `agree`.
            m.bestPacked = m.agree ? c.ratio.at (length) : 0.1;
            return m;
        });
    EXPECT_EQ (got, c.expected);
    EXPECT_EQ (measured, c.measured);
}

// Lengths go upwards here, and a loss on time does not stop the trial, so even losing cases expect
// the full list.
const std::vector<int> allLengths{ 128, 256, 512, 1024, 2048 };

// The result is the shortest length from which every longer one also wins. The loss at 512
// discards 128 and 256, so the threshold restarts at 1024, and a loss at 2048 leaves nothing. A
// disagreement ends the trial at once and gives `never`, whatever won before it. A ratio of
// exactly 0.9 loses.
INSTANTIATE_TEST_SUITE_P (
    Cases, PackedTrialRule,
    ::testing::Values (
        PackedCase{
            "WinsAll", { { 128, 0.5 }, { 256, 0.5 }, { 512, 0.5 }, { 1024, 0.5 }, { 2048, 0.5 } }, 128, allLengths },
        PackedCase{ "LossClearsEarlierWins",
                    { { 128, 0.5 }, { 256, 0.5 }, { 512, 0.95 }, { 1024, 0.5 }, { 2048, 0.5 } },
                    1024,
                    allLengths },
        PackedCase{ "LossAt2048",
                    { { 128, 0.5 }, { 256, 0.5 }, { 512, 0.5 }, { 1024, 0.5 }, { 2048, 0.95 } },
                    never,
                    allLengths },
        PackedCase{
            "TieLoses", { { 128, 0.5 }, { 256, 0.5 }, { 512, 0.5 }, { 1024, 0.5 }, { 2048, 0.9 } }, never, allLengths },
        PackedCase{ "DisagreementEndsTrial", { { 128, 0.5 }, { 256, 0.5 } }, never, { 128, 256, 512 } }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST (ReferenceModeRule, FirstPassingModeUnlessALaterOneIsFivePercentFaster)
{
    struct Case
    {
        std::array<bool, 3> passed;
        std::array<double, 3> median;
        int expected;
    };
    // A later mode must take less than 0.95 of the current choice's median. In the second case
    // 0.94 replaces 1.0, but 0.92 is not below 0.94 * 0.95 = 0.893, so mode 1 stays. Failed modes
    // are skipped however fast they are, and -1 means that none passed.
    for (auto c :
         { Case{ { true, true, true }, { 1.0, 0.96, 0.5 }, 2 }, Case{ { true, true, true }, { 1.0, 0.94, 0.92 }, 1 },
           Case{ { true, true, false }, { 1.0, 0.95, 0.1 }, 0 }, Case{ { false, true, true }, { 0.1, 1.0, 0.99 }, 1 },
           Case{ { false, false, true }, { 0.0, 0.0, 5.0 }, 2 }, Case{ { false, false, false }, { 1, 1, 1 }, -1 } })
    {
        std::array<std::array<double, 5>, 3> times{};
        // Sorted, the values are 0, m, m, 2m, 100. The outliers make a minimum or a mean useless
        // for telling the modes apart.
        for (size_t m = 0; m < 3; ++m)
            times[m] = { 100.0, c.median[m], 0.0, c.median[m], c.median[m] * 2.0 }; // median is c.median[m]
        EXPECT_EQ (chooseReferenceMode (c.passed, times), c.expected);
    }
}
TEST (ReferenceModeRule, FourModesAndTheEarlyExit)
{
    std::array<std::array<double, 5>, 4> times{};
    const std::array<double, 4> median{ 1.0, 0.97, 0.9, 0.8 };
    for (size_t m = 0; m < 4; ++m)
        times[m] = { median[m], median[m], median[m], 9.0, 0.0 };
    // Mode 1 at 0.97 is not fast enough to replace mode 0, mode 2 at 0.9 is, and mode 3 at 0.8
    // then beats 0.9 * 0.95 = 0.855.
    EXPECT_EQ (chooseReferenceMode (std::array<bool, 4>{ true, true, true, true }, times), 3);
    EXPECT_EQ (chooseReferenceMode (std::array<bool, 4>{ true, true, false, false }, times), 0);
    EXPECT_EQ (chooseReferenceMode (std::array<bool, 4>{ false, true, true, false }, times), 2);
    EXPECT_EQ (chooseReferenceMode (std::array<bool, 4>{ false, false, false, false }, times), -1);

    // The length is scaled by the third argument over the second: 512 * 2 / 4 = 256. The result is
    // at least 1, and a zero divisor or a quotient too large for an int gives `never`.
    EXPECT_EQ (referenceSpectralThreshold (512, 4.0, 2.0), 256);
    EXPECT_EQ (referenceSpectralThreshold (512, 1.0, 3.0), 1536);
    EXPECT_EQ (referenceSpectralThreshold (512, 1.0, 0.0), 1);
    EXPECT_EQ (referenceSpectralThreshold (512, 0.0, 1.0), never);
    EXPECT_EQ (referenceSpectralThreshold (512, 1e-300, 1.0), never);

    // The limit is strict: a time of exactly twice the other one stays in the trial.
    EXPECT_TRUE (leavesReferenceTrial (2.01, 1.0));
    EXPECT_FALSE (leavesReferenceTrial (2.0, 1.0));
    EXPECT_FALSE (leavesReferenceTrial (1.0, 1.0));
}
} // namespace

/*
 * Tests the randomness stage on its own, without the processor around it. One group sets an amount
 * and checks targets, seeding, delay, tint and drift timing through the stage's internal fields.
 * The other runs the fast block path beside the per-sample reference and requires the same bits in
 * audio and state. In both, prepare comes first, then setTargets with the amount and its curve
 * value, then process, which works in place and takes a null right channel for mono.
 */
#include "dsp/AnalogRandomnessStage.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double fs = 48000.0;

// Maps the amount to the modulation depth, staying tiny until near the top: 0.5 gives about
// 0.0156, while 1.0 gives 0.95.
float curve (float r)
{
    const float r6 = std::pow (r, 6.0f);
    return (1.0f - 0.05f * r6) * r6;
}

std::vector<float> sine (double hz, int n, double phase = 0.0)
{
    std::vector<float> v ((size_t)n);
    for (int i = 0; i < n; ++i)
        v[(size_t)i] = (float)(0.5 * std::sin (2.0 * M_PI * hz * i / fs + phase));
    return v;
}

// At amount 0 the audio must come back bit for bit, yet the ring, the rotation counter and the
// side filter keep running, so the stage holds recent signal when it is turned up again.
TEST (AnalogRandomness, RestingStageIsTransparentButWarm)
{
    AnalogRandomnessStage stage;
    stage.prepare (fs, 1234);
    stage.setTargets (0.0f, 0.0f);
    auto l = sine (440, 4096), r = sine (440, 4096, 1.0);
    const auto l0 = l, r0 = r;
    stage.process (l.data(), r.data(), 4096);
    EXPECT_EQ (l, l0);
    EXPECT_EQ (r, r0);
    EXPECT_EQ (stage.writePos, 4096 % stage.ring.getNumSamples());
    EXPECT_EQ (stage.rotationCount, 4096u);
    // The right channel is shifted by one radian, so there is a side signal for this state to pick
    // up.
    EXPECT_NE (stage.sideState, 0.0f);
}

TEST (AnalogRandomness, TargetsFollowTheAmount)
{
    struct Case
    {
        float r, tone, crosstalk;
    };
    // Crosstalk grows with the square of the amount: 0.25 gives 0.0003 x 0.0625. Tone is the
    // square root of the amount at 0.5 and 1.0 but 0 at 0.2 and 0.25, so 0.25 itself still counts
    // as off.
    for (const auto& c : { Case{ 0.25f, 0.0f, 0.0003f * 0.0625f }, Case{ 0.2f, 0.0f, 0.0003f * 0.04f },
                           Case{ 0.5f, std::sqrt (0.5f), 0.0003f * 0.25f }, Case{ 1.0f, 1.0f, 0.0003f } })
    {
        AnalogRandomnessStage stage;
        stage.prepare (fs, 99);
        stage.setTargets (c.r, curve (c.r));
        EXPECT_NEAR (stage.toneAmountTarget, c.tone, 1e-6) << c.r;
        EXPECT_NEAR (stage.crosstalkTarget, c.crosstalk, 1e-9) << c.r;
        EXPECT_NEAR (stage.delayDepthTarget, std::min (curve (c.r), 0.95f), 1e-9) << c.r;
    }
}

TEST (AnalogRandomness, SeedsGiveDifferentStaticOffsetsOnTheDrawGrid)
{
    AnalogRandomnessStage a, b;
    a.prepare (fs, 1);
    b.prepare (fs, 2);
    EXPECT_NE (a.driftA[0], b.driftA[0]);
    for (float v : { a.driftA[0], a.driftA[1], b.driftA[0], b.driftA[1] })
    {
        EXPECT_GE (v, -1.0f);
        EXPECT_LT (v, 1.0f);
        // Draws lie on a grid of 2^-23 in the range from -1 up to but not including 1. Adding 1 in
        // double precision is exact, so the remainder must be exactly 0.
        EXPECT_EQ (std::fmod ((double)v + 1.0, 1.0 / 8388608.0), 0.0);
    }
    // Seed 0 falls back to the fixed seed.
    AnalogRandomnessStage c, d;
    c.prepare (fs, 0);
    d.prepare (fs, 0x91e10da5u);
    EXPECT_EQ (c.driftA, d.driftA);
}

TEST (AnalogRandomness, FullAmountDelaysByAboutAQuarterMillisecondAndTints)
{
    AnalogRandomnessStage stage;
    stage.prepare (fs, 7);
    stage.setTargets (1.0f, curve (1.0f));
    // Let the 30 ms glides settle, then measure the delay of a low tone by cross-correlation.
    auto warm = sine (100, 9600);
    auto warmR = warm;
    stage.process (warm.data(), warmR.data(), 9600);

    const int n = 48000;
    std::vector<float> in ((size_t)n), out, outR;
    // The tone changes without a jump: the warm-up ends after 20 whole periods of 100 Hz, and 150
    // Hz at sample 9600 has completed 30.
    for (int i = 0; i < n; ++i)
        in[(size_t)i] = (float)(0.5 * std::sin (2.0 * M_PI * 150.0 * (i + 9600) / fs));
    out = in;
    outR = in;
    stage.process (out.data(), outR.data(), n);
    double best = -1e9;
    int bestLag = 0;
    for (int lag = 0; lag < 30; ++lag)
    {
        double acc = 0.0;
        // Starting at 100 keeps i - lag from going negative for lags up to 29.
        for (int i = 100; i < n; ++i)
            acc += (double)in[(size_t)(i - lag)] * out[(size_t)i];
        if (acc > best)
            best = acc, bestLag = lag;
    }
    // Comes to 10.03 samples, so with a tolerance of 1 the whole-number lags 10 and 11 pass.
    const double expectedLag = 0.95 * 0.22e-3 * fs; // mean modulated delay
    EXPECT_NEAR (bestLag, expectedLag, 1.0);

    // The tint is a +0.65 dB high shelf at 8 kHz.
    EXPECT_NEAR (20.0 * std::log10 (stage.shelves[0].getMagnitudeForFrequency (20000.0)), 0.65, 0.05);
    EXPECT_NEAR (20.0 * std::log10 (stage.shelves[1].getMagnitudeForFrequency (50.0)), 0.0, 0.01);
}

TEST (AnalogRandomness, DriftTargetsRedrawnOnScheduleAndMonoHasNoCrosstalk)
{
    AnalogRandomnessStage stage;
    stage.prepare (fs, 5);
    stage.setTargets (1.0f, curve (1.0f));
    std::vector<float> x (1, 0.1f);
    stage.process (x.data(), nullptr, 1);
    // The very first sample already draws a target and starts the countdown, which is why one
    // sample later it stands at the interval minus 1.
    const auto first = stage.driftTarget;
    EXPECT_EQ (stage.driftCountdown, stage.driftInterval - 1);
    EXPECT_EQ (stage.driftInterval, (int)std::nearbyint (0.22 * fs));
    // At 48 kHz the interval is 10560 samples. This block takes the remaining 10559 and must leave
    // the target alone. The single sample after it triggers the new draw.
    std::vector<float> block ((size_t)stage.driftInterval - 1, 0.1f);
    stage.process (block.data(), nullptr, (int)block.size());
    EXPECT_EQ (stage.driftTarget, first);
    stage.process (x.data(), nullptr, 1);
    EXPECT_NE (stage.driftTarget, first);
    EXPECT_EQ (stage.sideState, 0.0f);

    // Switching off clears the drift at once.
    stage.setTargets (0.0f, 0.0f);
    EXPECT_EQ (stage.driftB[0], 0.0f);
    EXPECT_EQ (stage.delayDepth, 0.0f);
}
} // namespace

namespace
{
struct BlockCase
{
    const char* name;
    double rate;
    bool mono;
    std::vector<float> amounts; ///< randomness amount per run of blocks; 0 rests the stage
};

void PrintTo (const BlockCase& c, std::ostream* os)
{
    *os << c.name;
}

class AnalogRandomnessBlock : public ::testing::TestWithParam<BlockCase>
{
};

// Compares bit patterns, so 0.0 and -0.0 differ. Empty vectors are handled first because their
// data pointers may be null, which memcmp must not be given.
bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp (a.data(), b.data(), sizeof (float) * a.size()) == 0);
}

// The vector path against the plain per-sample form, at awkward block lengths with the amount changing
// between runs of blocks (rest, glides, tint on and off, full depth long enough to settle and redraw).
TEST_P (AnalogRandomnessBlock, EqualsPerSampleReference)
{
    const auto& c = GetParam();
    AnalogRandomnessStage fast;
    fast.prepare (c.rate, 4321);
    // Copied after prepare, so both stages start from the same random state and draw the same
    // drift from then on.
    AnalogRandomnessStage reference = fast;

    std::mt19937 rng (77);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    // Lengths 0, 1 and 3 exercise calls too short for a wide vector step, and 511 and 1023 leave a
    // remainder after one.
    const int lengths[] = { 0, 1, 3, 511, 512, 1023 };
    int position = 0;
    for (size_t run = 0; run < c.amounts.size(); ++run)
    {
        const float r = c.amounts[run];
        const float curveValue = curve (r);
        for (int b = 0; b < 24; ++b)
        {
            // Each run starts one place further in the list. The 24 blocks go through it four
            // times, 8200 samples in all, so at 48 kHz a drift redraw after 10560 samples needs
            // two active runs in a row.
            const int n = lengths[(size_t)(b + (int)run) % 6];
            std::vector<float> l ((size_t)n), rr ((size_t)n);
            for (int i = 0; i < n; ++i, ++position)
            {
                l[(size_t)i] = 0.4f * (float)std::sin (0.013 * position) + noise (rng);
                rr[(size_t)i] = 0.3f * (float)std::sin (0.021 * position) + noise (rng);
            }
            auto l2 = l, r2 = rr;
            fast.setTargets (r, curveValue);
            reference.setTargets (r, curveValue);
            fast.process (l.data(), c.mono ? nullptr : rr.data(), n);
            reference.processReference (l2.data(), c.mono ? nullptr : r2.data(), n);
            ASSERT_TRUE (sameBits (l, l2)) << "run " << run << " block " << b;
            ASSERT_TRUE (sameBits (rr, r2)) << "run " << run << " block " << b;
        }
        // State is compared after each run as well, because a resting stage passes audio unchanged
        // and a mismatch would otherwise surface only in a later run.
        ASSERT_EQ (fast.writePos, reference.writePos);
        ASSERT_EQ (fast.sideState, reference.sideState);
        ASSERT_EQ (fast.phasors, reference.phasors);
        ASSERT_EQ (fast.rotationCount, reference.rotationCount);
        ASSERT_EQ (fast.driftB, reference.driftB);
        ASSERT_EQ (fast.driftTarget, reference.driftTarget);
        ASSERT_EQ (fast.delayDepth, reference.delayDepth);
        ASSERT_EQ (fast.toneAmount, reference.toneAmount);
        ASSERT_EQ (fast.crosstalk, reference.crosstalk);
        ASSERT_EQ (fast.shelves[1].sections[0].y1, reference.shelves[1].sections[0].y1);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Runs, AnalogRandomnessBlock,
    ::testing::Values (BlockCase{ "stereo48k", 48000.0, false, { 0.0f, 1.0f, 1.0f, 0.6f, 0.35f, 0.0f, 0.0f, 0.8f } },
                       BlockCase{ "stereo48kQuarter", 48000.0, false, { 0.25f, 0.25f, 0.25f, 0.0f, 0.25f } },
                       BlockCase{ "stereo8k", 8000.0, false, { 1.0f, 1.0f, 1.0f, 0.2f, 0.0f, 0.45f, 0.45f, 0.0f } },
                       BlockCase{ "mono48k", 48000.0, true, { 0.7f, 0.0f, 1.0f } }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace

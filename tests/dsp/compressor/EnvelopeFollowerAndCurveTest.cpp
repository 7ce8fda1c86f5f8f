/*
 * Checks a soft curve and an envelope follower, first each against its own definition, then the
 * block form of each against its scalar form. The scalar curve is held to an arc tangent, with
 * exact results at its edges; the scalar follower is driven with steps and read through its public
 * state. The block tests share one generator of levels that mixes ordinary values with edge
 * values. They compare bytes, so a block form may not round differently from the scalar one.
 */
#include "dsp/compressor/SidechainNonlinearityNative.h"
#include "dsp/compressor/SmoothDecoupledEnvelopeFollower.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace
{
// A tolerance of 0 asks for exact equality, used where the curve returns a fixed value.
struct CurveCase
{
    const char* name;
    double x, expected, tolerance;
};

void PrintTo (const CurveCase& c, std::ostream* os)
{
    *os << c.name;
}

class SoftCurve : public ::testing::TestWithParam<CurveCase>
{
};

TEST_P (SoftCurve, MatchesArcTangent)
{
    const auto& c = GetParam();
    const double y = SidechainNonlinearityNative::process (c.x);
    if (c.tolerance == 0.0)
        EXPECT_EQ (y, c.expected);
    else
        EXPECT_NEAR (y, c.expected, c.tolerance);
}

// For large x this approaches 1.6 * pi / 2 = 2.51327, the value the cases expect from 1e8 upwards.
double ref (double x)
{
    return 1.6 * std::atan (x + x * x);
}

// From 1e8 on the result is constant, yet infinity gives 0 like NaN and negative input. The
// BelowFloat case shows that the scalar form works in double: near 1e-40 a float has steps of
// about 1.4e-45, far coarser than the tolerance of 1e-50.
INSTANTIATE_TEST_SUITE_P (
    Inputs, SoftCurve,
    ::testing::Values (CurveCase{ "Zero", 0.0, 0.0, 0.0 }, CurveCase{ "Negative", -1.0, 0.0, 0.0 },
                       CurveCase{ "NaN", std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0 },
                       CurveCase{ "Infinite", std::numeric_limits<double>::infinity(), 0.0, 0.0 },
                       CurveCase{ "AtCeiling", 1e8, 2.5132741228718345, 0.0 },
                       CurveCase{ "AboveCeiling", 1e9, 2.5132741228718345, 0.0 },
                       CurveCase{ "One", 1.0, ref (1.0), 2e-5 }, CurveCase{ "Small", 0.01, ref (0.01), 2e-6 },
                       CurveCase{ "Half", 0.5, ref (0.5), 2e-5 }, CurveCase{ "Large", 300.0, ref (300.0), 2e-5 },
                       CurveCase{ "Tiny", 1e-31, ref (1e-31), 1e-40 },
                       CurveCase{ "BelowFloat", 1e-40, ref (1e-40), 1e-50 }),
    [] (const auto& info) { return std::string (info.param.name); });

struct FollowerCase
{
    const char* name;
    float attackMs, releaseMs;
};

void PrintTo (const FollowerCase& c, std::ostream* os)
{
    *os << c.name;
}

class FollowerTiming : public ::testing::TestWithParam<FollowerCase>
{
};

// Attack: 90 % of a step after the attack time; release: the first stage halves in the release time.
TEST_P (FollowerTiming, AttackAndReleaseDefinitions)
{
    const auto& c = GetParam();
    const double fs = 48000.0;
    SmoothDecoupledEnvelopeFollower f;
    f.prepare (fs, c.attackMs, c.releaseMs);

    // 1 ms at 48 kHz is 48 samples, 50 ms is 2400.
    const int attackSamples = static_cast<int> (std::lround (c.attackMs * fs / 1000.0));
    float out = 0.0f;
    for (int n = 0; n < attackSamples; ++n)
        out = f.process (1.0f);
    EXPECT_NEAR (out, 0.9f, 2e-4f);

    // One second of ones brings every stage practically to 1, so the release below starts from a
    // known level. Even the 50 ms attack fits in twenty times, each leaving a tenth of the
    // distance.
    for (int n = 0; n < 48000; ++n)
        f.process (1.0f);
    const int releaseSamples = static_cast<int> (std::lround (c.releaseMs * fs / 1000.0));
    for (int n = 0; n < releaseSamples; ++n)
        f.process (0.0f);
    // Reads the first stage, not the output: the release time is defined on that stage, which has
    // fallen from 1 to 0.5 by now.
    EXPECT_NEAR (f.releaseStage1, 0.5f, 1e-3f);
    // The smoothing stage lags the first stage.
    EXPECT_GT (f.output, f.releaseStage1);
    // The upper bound keeps the lag limited: the output has to have covered at least a quarter of
    // the way down.
    EXPECT_LT (f.output, 0.75f);
}

INSTANTIATE_TEST_SUITE_P (Times, FollowerTiming,
                          ::testing::Values (FollowerCase{ "Fast", 1.0f, 20.0f },
                                             FollowerCase{ "Medium", 10.0f, 100.0f },
                                             FollowerCase{ "Slow", 50.0f, 400.0f }),
                          [] (const auto& info) { return std::string (info.param.name); });

// Times of 0 and -3 ms give the same coefficients as 1e-4 ms, so all of them end on a common lower
// limit.
TEST (EnvelopeFollower, ClampsTimes)
{
    const double fs = 44100.0;
    SmoothDecoupledEnvelopeFollower a, b;
    a.prepare (fs, 0.0f, -3.0f);
    b.prepare (fs, 1e-4f, 1e-4f);
    EXPECT_EQ (a.attackCoef, b.attackCoef);
    EXPECT_EQ (a.releaseCoef, b.releaseCoef);

    // Smoothing time 0.3 * release, kept within 1.5..6 ms.
    for (auto [release, smoothMs] : { std::pair{ 1.0f, 1.5 }, std::pair{ 10.0f, 3.0 }, std::pair{ 500.0f, 6.0 } })
    {
        // A release of 1 ms would give 0.3 ms and is raised to 1.5; 10 ms gives 3 ms unchanged;
        // 500 ms would give 150 ms and is cut to 6.
        a.setParams (5.0f, release);
        EXPECT_FLOAT_EQ (a.smoothCoef, static_cast<float> (std::exp (-1.0 / (smoothMs * 0.001 * fs)))) << release;
    }

    SmoothDecoupledEnvelopeFollower z;
    // A sample rate of 0 is replaced by 1, which keeps the time constants from dividing by zero.
    z.prepare (0.0, 5.0f, 50.0f);
    EXPECT_EQ (z.sampleRate, 1.0);
}

TEST (EnvelopeFollower, HoldsOnFallingInputAboveOutputAndFlushesTinyValues)
{
    SmoothDecoupledEnvelopeFollower f;
    f.prepare (48000.0, 5.0f, 50.0f);
    f.process (0.1f);
    // With a 5 ms attack, 240 samples, one step covers only about 1 % of the way to 1.0, so the
    // 0.9 that follows is still far above the output.
    const float held = f.process (1.0f);
    // The input drops but stays above the output: the output holds.
    EXPECT_EQ (f.process (0.9f), held);
    f.reset();
    // Exactly zero is expected, not just a small number: output and peak are cleared instead of
    // carrying the tiny value on.
    EXPECT_EQ (f.process (1e-9f), 0.0f);
    EXPECT_EQ (f.peak, 0.0f);
}
// ---- Block forms against the scalar forms ---------------------------------------------------------------

class CurveAndFollowerBlock : public ::testing::TestWithParam<int>
{
};

// Levels for the block tests, the same for the same length and seed.
std::vector<float> mixedLevels (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (0.0f, 3.0f);
    // The 14 in the index below must match the number of entries here.
    const float edgeValues[] = { 0.0f,
                                 -0.0f,
                                 1e-30f,
                                 1e-29f,
                                 9.9e-31f,
                                 1e-8f,
                                 1e8f,
                                 9.99e7f,
                                 3e38f,
                                 -1.0f,
                                 std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(),
                                 1e-40f,
                                 1.0f };
    std::vector<float> v (static_cast<size_t> (n));
    // Every fifth sample from index 2 takes the next edge value: index 2 gets 0, index 7 gets
    // -0.0, index 67 the last one. As 5 and 4 share no factor, the edge values reach every
    // position within a group of four. The rest alternates between full and hundredth scale every
    // 64 samples.
    for (int j = 0; j < n; ++j)
        v[static_cast<size_t> (j)] = j % 5 == 2 ? edgeValues[(j / 5) % 14] : (j / 64 % 2 ? 0.01f : 1.0f) * u (rng);
    return v;
}

TEST_P (CurveAndFollowerBlock, SoftCurveEqualsScalar)
{
    const int n = GetParam();
    const auto in = mixedLevels (n, 8u);
    // One element more than needed, preset to 7.0: if it changes, the block form wrote past n.
    std::vector<double> out (static_cast<size_t> (n) + 1, 7.0);
    SidechainNonlinearityNative::processBlock (in.data(), out.data(), n);
    for (int j = 0; j < n; ++j)
    {
        const double want = SidechainNonlinearityNative::process (static_cast<double> (in[static_cast<size_t> (j)]));
        EXPECT_EQ (0, std::memcmp (&want, &out[static_cast<size_t> (j)], sizeof want)) << j;
    }
    EXPECT_EQ (out[static_cast<size_t> (n)], 7.0);
}

TEST_P (CurveAndFollowerBlock, FollowerEqualsScalar)
{
    const int n = GetParam();
    auto in = mixedLevels (n, 9u);
    // The follower comparison uses finite levels of 0 or more: negative values are mirrored, NaN
    // and infinity become 0.5. The very large 3e38 stays in.
    for (auto& x : in)
        x = std::isfinite (x) ? std::abs (x) : 0.5f;
    SmoothDecoupledEnvelopeFollower a, b;
    a.prepare (48000.0, 2.0f, 40.0f);
    b.prepare (48000.0, 2.0f, 40.0f);
    std::vector<float> out (static_cast<size_t> (n));
    b.processBlock (in.data(), out.data(), n);
    for (int j = 0; j < n; ++j)
    {
        const float want = a.process (in[static_cast<size_t> (j)]);
        EXPECT_EQ (0, std::memcmp (&want, &out[static_cast<size_t> (j)], sizeof want)) << j;
    }
    // The whole state has to match too, so that a scalar call or another block can continue from
    // where this one ended.
    EXPECT_EQ (0, std::memcmp (&a.peak, &b.peak, sizeof (float)));
    EXPECT_EQ (0, std::memcmp (&a.output, &b.output, sizeof (float)));
    EXPECT_EQ (0, std::memcmp (&a.releaseStage1, &b.releaseStage1, sizeof (float)));
    EXPECT_EQ (0, std::memcmp (&a.releaseStage2, &b.releaseStage2, sizeof (float)));
    EXPECT_EQ (0, std::memcmp (&a.previousInput, &b.previousInput, sizeof (float)));
}

// The lengths lie below, at and just above four, and 1023 leaves a rest of three after groups of
// four. Length 0 must leave output and state untouched. Only 1023 is long enough to meet every
// edge value.
INSTANTIATE_TEST_SUITE_P (Lengths, CurveAndFollowerBlock, ::testing::Values (0, 1, 3, 4, 5, 1023),
                          [] (const auto& info)
                          {
                              std::string name = "N";
                              name.append (std::to_string (info.param));
                              return name;
                          });
} // namespace

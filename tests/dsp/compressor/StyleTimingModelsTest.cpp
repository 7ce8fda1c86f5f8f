/*
 * Checks the attack and release timing of four compressor models against formulas worked out
 * separately in the test. A parameterised suite prepares a fresh model for each case, sets its
 * times and compares one coefficient with its expected value. The remaining tests run models
 * sample by sample to see step responses, ramps, clamping and the decay to silence. State is read
 * and written through the models' public fields, so several tests place a model in a chosen state
 * directly; prepare has to come before setTimes or process.
 */
#include "dsp/compressor/GraveloxFatDynamics.h"
#include "dsp/compressor/GraveloxPunchDynamics.h"
#include "dsp/compressor/GraveloxVintageDynamics.h"
#include "dsp/compressor/GraveloxWarmDynamics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace
{
// Shared by the models and the expected values, so both sides count the same samples: 1 ms is 48
// samples.
constexpr double fs = 48000.0;

// Coefficient definitions written out from first principles.
double plain (double ms)
{
    // One-pole step that closes 1 - 1/e of the distance in ms: for 1 ms the result is 1 - exp
    // (-1/48), about 0.0206 per sample.
    return 1.0 - std::exp (-1.0 / (ms * fs / 1000.0));
}
double to90 (double ms)
{
    // The factor ln 10 leaves exp (-ln 10) = 0.1 of the step after the full time. For long times
    // the coefficient is therefore about 2.3 times that of plain.
    return 1.0 - std::exp (-std::log (10.0) / (ms * fs / 1000.0));
}

struct CoefCase
{
    const char* name;
    double attackMs, releaseMs;
    std::function<double (double, double)> actual; ///< prepared model, setTimes (a, r), one coefficient
    double expected;
};

// GoogleTest finds this overload by argument type and shows the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo (const CoefCase& c, std::ostream* os)
{
    *os << c.name;
}

template <typename Model, typename Get> std::function<double (double, double)> coef (Get get)
{
    // Each call builds its own model, so no case sees state left by another. prepare comes first
    // because the times can only be turned into per-sample coefficients once the rate is known.
    return [get] (double a, double r)
    {
        Model m;
        m.prepare (fs);
        m.setTimes (a, r);
        return get (m);
    };
}

class TimingCoefficients : public ::testing::TestWithParam<CoefCase>
{
};

TEST_P (TimingCoefficients, FollowDefinition)
{
    const auto& c = GetParam();
    // The tolerance is relative because the coefficients span decades: the longest Vintage attack
    // gives about 2.6e-5, where a fixed 1e-9 would be a far looser check than for values near 1.
    EXPECT_NEAR (c.actual (c.attackMs, c.releaseMs), c.expected, 1e-9 * c.expected);
}

using V = GraveloxVintageDynamics;
using F = GraveloxFatDynamics;
using W = GraveloxWarmDynamics;
using P = GraveloxPunchDynamics;

// The cases probe each mapping at ordinary settings and at its limits. Vintage attack follows
// 0.18a^2 + 0.65a: 10 ms gives 18 + 6.5 = 24.5 ms, and 1865 ms belongs to a = 100, where 500 is
// held. Its release is 0.34r, so 100 gives 34, and 5000 is held at 680, the value for r = 2000.
// Warm scales b = 26.2 by 0.35 and 1.35 to 9.17 and 35.37; Punch takes 0.65 x 19.5 = 12.675 for
// its second attack. Names become test names, so they must be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P (
    Models, TimingCoefficients,
    ::testing::Values (
        // Vintage: attack 0.02 ms -> max(0.18*0.0004 + 0.013, 0.016) = 0.016 ms to 90 %.
        CoefCase{ "VintageAttackMin", 0.02, 50, coef<V> ([] (auto& m) { return m.attackCoef; }), to90 (0.016) },
        CoefCase{ "VintageAttackZeroClamps", 0.0, 50, coef<V> ([] (auto& m) { return m.attackCoef; }), to90 (0.016) },
        CoefCase{ "VintageAttack10", 10, 50, coef<V> ([] (auto& m) { return m.attackCoef; }), to90 (24.5) },
        CoefCase{ "VintageAttack500Clamps", 500, 50, coef<V> ([] (auto& m) { return m.attackCoef; }), to90 (1865.0) },
        CoefCase{ "VintageRelease100", 10, 100, coef<V> ([] (auto& m) { return m.releaseCoef; }), plain (34.0) },
        CoefCase{ "VintageReleaseFloor", 10, 2, coef<V> ([] (auto& m) { return m.releaseCoef; }), plain (1.5) },
        CoefCase{ "VintageRelease5000Clamps", 10, 5000, coef<V> ([] (auto& m) { return m.releaseCoef; }),
                  plain (680.0) },
        // Fat: tau for 0.7a + 0.18m ms with exponent 3.88972.
        CoefCase{ "FatAttack10", 10, 50, coef<F> ([] (auto& m) { return m.attackCoef; }),
                  1.0 - std::exp (-3.88972 / (7.18 * fs / 1000.0)) },
        CoefCase{ "FatAttackMin", 0.0, 50, coef<F> ([] (auto& m) { return m.attackCoef; }),
                  1.0 - std::exp (-3.88972 / ((0.014 + 0.0144) * fs / 1000.0)) },
        CoefCase{ "FatReleaseFast", 10, 200, coef<F> ([] (auto& m) { return m.releaseCoefFast; }), plain (56.0) },
        CoefCase{ "FatReleaseFastFloor", 10, 1, coef<F> ([] (auto& m) { return m.releaseCoefFast; }), plain (0.875) },
        CoefCase{ "FatReleaseSlow", 10, 200, coef<F> ([] (auto& m) { return m.releaseCoefSlow; }), plain (472.5) },
        CoefCase{ "FatReleaseSlowFloor", 10, 0.5, coef<F> ([] (auto& m) { return m.releaseCoefSlow; }),
                  plain (13.125) },
        CoefCase{ "Fat90ms", 10, 50, coef<F> ([] (auto& m) { return m.coef90ms; }), plain (90.0) },
        CoefCase{ "Fat280ms", 10, 50, coef<F> ([] (auto& m) { return m.coef280ms; }), plain (280.0) },
        // Warm: b = 0.18a^2 + 0.82a; a = 10 -> b = 26.2.
        CoefCase{ "WarmAttackFast", 10, 50, coef<W> ([] (auto& m) { return m.attackCoefFast; }), to90 (9.17) },
        CoefCase{ "WarmAttackSlow", 10, 50, coef<W> ([] (auto& m) { return m.attackCoefSlow; }), to90 (35.37) },
        CoefCase{ "WarmAttackFastMin", 0.02, 50, coef<W> ([] (auto& m) { return m.attackCoefFast; }),
                  to90 (0.12 * 0.08) },
        CoefCase{ "WarmAttackSlowMin", 0.02, 50, coef<W> ([] (auto& m) { return m.attackCoefSlow; }),
                  to90 (0.3 * 0.08) },
        CoefCase{ "WarmRelease1", 10, 100, coef<W> ([] (auto& m) { return m.releaseCoef1; }), plain (10.5) },
        CoefCase{ "WarmRelease2", 10, 100, coef<W> ([] (auto& m) { return m.releaseCoef2; }), plain (31.5) },
        CoefCase{ "WarmRelease3", 10, 100, coef<W> ([] (auto& m) { return m.releaseCoef3; }), plain (101.25) },
        CoefCase{ "WarmRelease3Floor", 10, 1, coef<W> ([] (auto& m) { return m.releaseCoef3; }), plain (14.25) },
        CoefCase{ "WarmDepthAttack", 10, 50, coef<W> ([] (auto& m) { return m.depthAttackCoef; }), plain (250.0) },
        CoefCase{ "WarmDepthRelease", 10, 50, coef<W> ([] (auto& m) { return m.depthReleaseCoef; }), plain (300.0) },
        CoefCase{ "WarmEnergy", 10, 50, coef<W> ([] (auto& m) { return m.energyCoef; }), plain (45.0) },
        CoefCase{ "WarmLowPass180", 10, 50, coef<W> ([] (auto& m) { return m.lowPass180; }),
                  1.0 - std::exp (-2.0 * M_PI * 180.0 / fs) },
        // Punch: b = 0.12a^2 + 0.75a; a = 10 -> b = 19.5.
        CoefCase{ "PunchAttack1", 10, 50, coef<P> ([] (auto& m) { return m.attackCoef1; }), to90 (19.5) },
        CoefCase{ "PunchAttack2", 10, 50, coef<P> ([] (auto& m) { return m.attackCoef2; }), to90 (12.675) },
        CoefCase{ "PunchAttack1Min", 0.02, 50, coef<P> ([] (auto& m) { return m.attackCoef1; }),
                  to90 (0.12 * 0.0004 + 0.015) },
        CoefCase{ "PunchAttack2Min", 0.02, 50, coef<P> ([] (auto& m) { return m.attackCoef2; }), to90 (0.18 * 0.08) },
        CoefCase{ "PunchRelease1", 10, 500, coef<P> ([] (auto& m) { return m.releaseCoef1; }), plain (85.0) },
        CoefCase{ "PunchRelease2Floor", 10, 1, coef<P> ([] (auto& m) { return m.releaseCoef2; }), plain (4.0) },
        CoefCase{ "Punch7ms", 10, 50, coef<P> ([] (auto& m) { return m.coef7ms; }), plain (7.0) },
        CoefCase{ "PunchWeightRise", 10, 50, coef<P> ([] (auto& m) { return m.weightRiseCoef; }), plain (1.0) },
        CoefCase{ "PunchPower", 10, 50, coef<P> ([] (auto& m) { return m.powerCoef; }), plain (32.0) },
        CoefCase{ "PunchLowPass160", 10, 50, coef<P> ([] (auto& m) { return m.lowPass160; }),
                  1.0 - std::exp (-2.0 * M_PI * 160.0 / fs) }),
    [] (const auto& info) { return std::string (info.param.name); });

// A one-pole with a "to 90 %" coefficient covers 90 % of a step in its time; a plain one covers
// 1 - 1/e. Checked by running the recursion, for times of whole samples.
TEST (TimingModels, StepResponsesReachTheirTargetsOnTime)
{
    GraveloxVintageDynamics v;
    v.prepare (fs);
    v.setTimes (20.0, 100.0); // attack time 0.18*400 + 13 = 85 ms = 4080 samples; release 34 ms
    // The gap to 1 shrinks by the factor (1 - coefficient) per sample, so 4080 samples leave exp
    // (-ln 10) = 0.1 and s ends at 0.9.
    double s = 0.0;
    for (int n = 0; n < 4080; ++n)
        s += (1.0 - s) * v.attackCoef;
    EXPECT_NEAR (s, 0.9, 1e-6);
    // The release is a plain one-pole: 34 ms x 48 = 1632 samples take 1 down to 1/e, about 0.368.
    s = 1.0;
    for (int n = 0; n < 1632; ++n)
        s += (0.0 - s) * v.releaseCoef;
    EXPECT_NEAR (s, std::exp (-1.0), 1e-6);
}

TEST (TimingModels, PrepareEqualsSetTimesTenFifty)
{
    // prepare alone has to leave the model set for 10 ms attack and 50 ms release. The comparison
    // is exact because both objects should evaluate the same formula on the same inputs.
    GraveloxWarmDynamics w, wRef;
    w.prepare (fs);
    wRef.prepare (fs);
    wRef.lastAttackMs = wRef.lastReleaseMs = -1.0; // force a recompute
    wRef.setTimes (10.0, 50.0);
    EXPECT_EQ (w.attackCoefFast, wRef.attackCoefFast);
    EXPECT_EQ (w.attackCoefSlow, wRef.attackCoefSlow);
    EXPECT_EQ (w.releaseCoef3, wRef.releaseCoef3);
    EXPECT_EQ (w.lastAttackMs, 10.0);
    EXPECT_EQ (w.lastReleaseMs, 50.0);

    GraveloxPunchDynamics p;
    p.prepare (fs);
    // Repeating the times already in force must keep the coefficient bit for bit, while a new
    // attack must change it.
    const double before = p.attackCoef1;
    p.setTimes (10.0, 50.0);
    EXPECT_EQ (p.attackCoef1, before);
    p.setTimes (3.0, 50.0);
    EXPECT_NE (p.attackCoef1, before);
    const double once = p.attackCoef1;
    p.setTimes (3.0, 50.0);
    EXPECT_EQ (p.attackCoef1, once);

    // Rates below 8000 Hz are designed as 8000 Hz; the fade is 75 ms.
    GraveloxFatDynamics f;
    // The fade step has to come from the raised rate: 0.075 s x 8000 = 600 steps, not the 300 that
    // 4000 Hz would give.
    f.prepare (4000.0);
    EXPECT_EQ (f.sampleRate, 8000.0);
    EXPECT_DOUBLE_EQ (f.fadeStep, 1.0 / 600.0);
}

TEST (TimingModels, ActivityRampsOver75ms)
{
    // 75 ms at 48 kHz is 3600 steps. Repeatedly adding 1/3600 can land just short of 1 through
    // rounding, so 3601 steps are allowed, after which the value must be exactly 1. The way down
    // gets the same spare step and must end at exactly 0.
    GraveloxVintageDynamics v;
    v.prepare (fs);
    v.active = true;
    for (int n = 0; n < 3599; ++n)
        v.stepActivity();
    EXPECT_LT (v.activity, 1.0);
    v.stepActivity();
    v.stepActivity();
    EXPECT_EQ (v.activity, 1.0);
    v.active = false;
    for (int n = 0; n < 3601; ++n)
        v.stepActivity();
    EXPECT_EQ (v.activity, 0.0);
}

struct WeightCase
{
    const char* name;
    double low, mid, high, expected;
};

void PrintTo (const WeightCase& c, std::ostream* os)
{
    *os << c.name;
}

class WarmSpectralWeight : public ::testing::TestWithParam<WeightCase>
{
};

TEST_P (WarmSpectralWeight, Value)
{
    const auto& c = GetParam();
    EXPECT_NEAR (GraveloxWarmDynamics::spectralWeight (c.low, c.mid, c.high), c.expected, 1e-12);
}

// The expected values are an energy-weighted mean of 1.5 for low, 1.1 for mid and 0.8 for high:
// equal energies give 3.4 / 3. For energies around 1e-11 the neutral weight 1 is expected, where
// the plain mean would be about 1.46.
INSTANTIATE_TEST_SUITE_P (Energies, WarmSpectralWeight,
                          ::testing::Values (WeightCase{ "Equal", 0.2, 0.2, 0.2, 3.4 / 3.0 },
                                             WeightCase{ "LowOnly", 0.5, 0, 0, 1.5 },
                                             WeightCase{ "HighOnly", 0, 0, 0.5, 0.8 },
                                             WeightCase{ "MidOnly", 0, 1, 0, 1.1 },
                                             WeightCase{ "NearZero", 1e-11, 1e-12, 0, 1.0 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (WarmDynamics, FollowsSteadyLevelAndClearsInSilence)
{
    GraveloxWarmDynamics w;
    w.prepare (fs);
    double out = 0.0;
    for (int n = 0; n < 48000; ++n)
        out = w.process (0.5, 0.5 * std::sin (n * 0.05));
    EXPECT_NEAR (out, 0.5, 1e-6);
    EXPECT_LE (out, 0.5);
    // The envelopes decay geometrically and are cleared once below 1e-20.
    int n = 0;
    // Stops at the first exact zero, so n is the length of the tail. It has to exceed one second,
    // which shows that the decay is not cut short; five seconds bounds the loop.
    for (; n < 5 * 48000 && out != 0.0; ++n)
        out = w.process (0.0, 0.0);
    EXPECT_EQ (out, 0.0);
    EXPECT_GT (n, 48000);
    EXPECT_EQ (w.env3, 0.0);
    // Levels above 16 and non-finite values are contained.
    EXPECT_LE (w.process (100.0, NAN), 16.0);
    EXPECT_TRUE (std::isfinite (w.process (INFINITY, INFINITY)));
}

TEST (PunchDynamics, SteadyLevelGivesPlainAttackOnePole)
{
    GraveloxPunchDynamics p;
    p.prepare (fs);
    for (int n = 0; n < 48000; ++n)
        p.process (0.0, 0.3, 0.0);
    EXPECT_LT (p.transientWeight, 1e-6);

    // The remaining weight may be close to 1e-6, which could disturb a comparison at 1e-9, so it
    // is cleared to leave the first attack coefficient alone in charge.
    p.transientWeight = 0.0;
    double expected = 0.0;
    for (int n = 0; n < 200; ++n)
    {
        const double out = p.process (6.0, 0.3, 0.0);
        expected += (6.0 - expected) * p.attackCoef1;
        ASSERT_NEAR (out, expected, 1e-9) << n;
    }
}

TEST (PunchDynamics, ClampsTheReduction)
{
    GraveloxPunchDynamics a, b;
    a.prepare (fs);
    b.prepare (fs);
    // Equal results for 200 and 140 on each of the 100 samples mean that the reduction is limited
    // at or below 140.
    for (int n = 0; n < 100; ++n)
        EXPECT_EQ (a.process (200.0, 0.2, 0.1), b.process (140.0, 0.2, 0.1));

    GraveloxPunchDynamics c;
    c.prepare (fs);
    EXPECT_EQ (c.process (-5.0, 0.2, 0.0), 0.0);
    EXPECT_EQ (c.process (NAN, 0.2, 0.0), 0.0);
    // The stored output matters as much as the returned value: a NaN kept there would carry over
    // into the samples that follow.
    EXPECT_EQ (c.output, 0.0);
}
} // namespace

/*
 * Checks the compressor against formulas and naive models written out here rather than against
 * stored output. Most tests build a Settings value, create a compressor from it, turn a wanted dB
 * value into a detector level with levelForDb and feed it sample by sample, then compare
 * appliedReductionDb or a style's internal state with the expected value. staticReduction is the
 * common reference for settled values, and the timing tests derive their 90 % and 50 % marks from
 * it too. Other tests write internal state directly to isolate gain application, the lookahead
 * maximum or the smoothing ramp. The last ones cover block sizes, the hand-over between styles and
 * the check for sharing the Clean detector.
 */
#include "dsp/compressor/Compressor.h"

#include "dsp/compressor/CompressorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using namespace CompressorTestSupport;

namespace
{
// ---- Independent static curves ----------------------------------------------------------------------

// Reduction magnitude (dB >= 0) of a soft knee of half-width w centred on the threshold.
double kneeMagnitude (double over, double w, double slope)
{
    // The parabola is 0 at over = -w and slope * w at over = w, where it meets the straight line.
    // At the threshold with w = 6 and slope 0.5 it gives 0.5 * 36 / 24 = 0.75 dB. The test for w >
    // 0 also keeps a hard knee from dividing by zero.
    if (w > 0.0 && std::abs (over) < w)
        return slope * (over + w) * (over + w) / (4.0 * w);
    return over > 0.0 ? slope * over : 0.0;
}

// Takes and returns a reduction as a value <= 0; a negative limitDb switches the limit off.
double limitCurve (double f, double limitDb, double kneeDb)
{
    if (limitDb < 0.0)
        return f;
    // Half-width of the bend, scaled by the limit: knee 18 with limit 10 gives 1.667 dB. The knee
    // is capped at 36, so the half-width is at most a third of the limit. A limit of 0 gives width
    // 0, and then one of the two returns below is taken before the division is reached.
    const double w = limitDb > 0.0 ? std::min (std::max (kneeDb, 0.0), 36.0) / 18.0 * limitDb / 6.0 : 0.0;
    const double r = -f;
    if (r <= limitDb - w)
        return f;
    if (r >= limitDb + w)
        return -limitDb;
    // Joins both straight parts: at r = limitDb - w it yields -limitDb + w, which is f, and at r =
    // limitDb + w it yields -limitDb. In the middle, with limit 10 and w = 1.667, the result is
    // -10 + w / 4 = -9.583.
    return -limitDb + (limitDb + w - r) * (limitDb + w - r) / (4.0 * w);
}

// Settled reduction of each style for a level whose style-specific dB value is d.
double staticReduction (int style, const Settings& s, double d)
{
    // The clamped slope is used by styles 1 to 4; style 0 takes s.slope as it is.
    const double t = s.thresholdDb, k = s.kneeDb, sl = std::min (std::max (s.slope, 0.0), 1.0);
    const double over = d - t, x = std::max (over, 0.0);
    switch (style)
    {
        case 0:
            return limitCurve (-kneeMagnitude (over, k, s.slope), s.limitDb, k);
        case 1:
        {
            // The slope grows with the overshoot x, but the extra term vanishes at sl = 0 and sl =
            // 1. Even with knee 0 the half-width is 1.5 dB, so reduction begins 1.5 dB below the
            // threshold.
            const double slope = 0.71 * (sl + 0.25 * sl * (1 - sl) * x / (x + 9));
            return limitCurve (-kneeMagnitude (over, 1.5 + 1.35 * std::max (k, 0.0), slope), s.limitDb, k);
        }
        case 2:
        {
            // The whole curve is shifted by 0.75 dB, so even a hard knee starts reducing below the
            // threshold. The cap on the slope matters near limiting: sl = 1 would give 1.1.
            const double a = over + 0.75, xa = std::max (a, 0.0);
            const double slope = std::min (1.1 * (sl + 0.12 * sl * (1 - sl) * xa / (xa + 8)), 1.0);
            return limitCurve (-kneeMagnitude (a, std::max (k, 0.0), slope), s.limitDb, k);
        }
        case 3:
        {
            const double g = limitCurve (-kneeMagnitude (over, std::max (k, 0.0), 0.94 * sl), s.limitDb, k);
            // limitCurve already holds the reduction to an active limit, so this cap only changes
            // unlimited settings: 158 dB over at slope 0.94 would be 148.5 dB and becomes 140.
            const double cap = s.limitDb >= 0.0 ? s.limitDb : 140.0;
            return -std::min (cap, -g);
        }
        default:
        {
            // The 0.85 factor is applied before the limit, so a limit of 10 dB still means 10 dB
            // of applied reduction.
            const double slope = sl + 0.85 * std::min (2 * sl, 1.0) * (1 - sl) * x / (x + 5);
            return limitCurve (0.85 * -kneeMagnitude (over, k, slope), s.limitDb, k);
        }
    }
}

// ---- Gain computer: a grid of levels for every combination of threshold, slope, knee and limit ----

struct GridCase
{
    // Owns its text because the name is formatted in a local buffer; the other case types point at
    // string literals.
    std::string name;
    Settings settings;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the raw bytes of the parameter.
void PrintTo (const GridCase& c, std::ostream* os)
{
    *os << c.name;
}

// Builds 2 * 3 * 3 * 2 = 36 combinations; a limit of -1 stands for no limit.
std::vector<GridCase> gridCases()
{
    std::vector<GridCase> cases;
    for (double t : { -20.0, -6.0 })
        for (double slope : { 0.5, 0.9, 1.0 })
            for (double knee : { 0.0, 6.0, 18.0 })
                for (double limit : { -1.0, 10.0 })
                {
                    Settings s;
                    s.thresholdDb = t;
                    s.slope = slope;
                    s.kneeDb = knee;
                    s.limitDb = limit;
                    s.attackMs = 1.0;
                    char name[64];
                    // Test names allow neither a minus sign nor a decimal point, so the threshold
                    // is negated and the slope multiplied by ten: -20 dB, slope 0.5, knee 6 and
                    // limit 10 become T20_S5_K6_Limit10.
                    std::snprintf (name, sizeof name, "T%d_S%d_K%d_%s", static_cast<int> (-t),
                                   static_cast<int> (std::lround (slope * 10)), static_cast<int> (knee),
                                   limit < 0 ? "Unlimited" : "Limit10");
                    cases.push_back ({ name, s });
                }
    return cases;
}

class CleanGainComputer : public ::testing::TestWithParam<GridCase>
{
};

TEST_P (CleanGainComputer, SettlesOnTheStaticCurve)
{
    const Settings& s = GetParam().settings;
    // Sweeps from well below the knee to 20 dB over, but not above 8 dB: threshold -6 stops at 8
    // instead of 14.
    for (double d = s.thresholdDb - 24.0; d <= std::min (s.thresholdDb + 20.0, 8.0); d += 1.375)
    {
        // A new compressor for each level, so no result depends on the release from the level
        // before.
        auto c = makeCompressor (s, 0);
        // Clean works on a value 0.15 dB above the detector's dB, so the level is made 0.15 dB
        // lower to land the curve's input on d. The timing tests for Clean add the same 0.15.
        const double level = levelForDb (d - 0.15, s.detectorMode);
        double out = 0.0;
        for (int n = 0; n < 7200; ++n)
            out = c->processWithEnvelope<0> (1.0, s.detectorMode, level);
        const double expected = staticReduction (0, s, d);
        EXPECT_NEAR (c->appliedReductionDb, expected, 2e-3) << "D = " << d;
        // With the colour parked the output is the gain itself.
        EXPECT_NEAR (out, std::pow (10.0, c->appliedReductionDb / 20.0), 1e-5 * out) << "D = " << d;
        // The flag says whether the limit moved the reduction (checked away from its 0.1 mdB edge).
        const double f = -kneeMagnitude (d - s.thresholdDb, s.kneeDb, s.slope);
        // Skips points where the limit moves the result by about 1e-4 dB, since the settling error
        // could tip the flag either way there. Threshold -20, slope 1, knee 0 and limit 10 at 15
        // dB over is clear: -15 becomes -10, so the flag must be set.
        if (std::abs (expected - f - 1e-4) > 1e-3)
        {
            EXPECT_EQ (c->limitEngaged, expected > f + 1e-4) << "D = " << d;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Grid, CleanGainComputer, ::testing::ValuesIn (gridCases()),
                          [] (const auto& info) { return info.param.name; });

// ---- Exact cases ------------------------------------------------------------------------------------

struct ExactCase
{
    const char* name;
    int style;
    Settings settings;
    double d;          ///< style-specific level in dB; NaN: silence (level 0)
    double expectedDb; ///< settled applied reduction
    int limitEngaged;  ///< 1 / 0 expected, -1 unchecked
};

void PrintTo (const ExactCase& c, std::ostream* os)
{
    *os << c.name;
}

// Shorthand for the table entries below; without a fourth argument the limit is off.
Settings make (double t, double slope, double knee, double limit = -1.0)
{
    Settings s;
    s.thresholdDb = t;
    s.slope = slope;
    s.kneeDb = knee;
    s.limitDb = limit;
    s.attackMs = 5.0;
    return s;
}

// A marker, not a level: every finite dB value stands for a level above 0, so true silence needs a
// value of its own. The test recognises it with isnan.
constexpr double silence = std::numeric_limits<double>::quiet_NaN();

class ExactCases : public ::testing::TestWithParam<ExactCase>
{
};

TEST_P (ExactCases, SettledReduction)
{
    const auto& e = GetParam();
    auto c = makeCompressor (e.settings, e.style);
    // The style adds its offset again inside, so subtracting it here makes e.d the value its curve
    // sees.
    const double level = std::isnan (e.d) ? 0.0 : levelForDb (e.d - styleOffsetDb (e.style), 0.0);
    for (int n = 0; n < 24000; ++n)
        runStyle (*c, e.style, 0.5, 0.0, 0.0, level);
    EXPECT_NEAR (c->appliedReductionDb, e.expectedDb, 2e-3);
    // The settled value has a tolerance, but the bounds do not: reduction may not turn into gain
    // and may not pass the limit by even a rounding error.
    EXPECT_LE (c->appliedReductionDb, 0.0);
    if (e.settings.limitDb >= 0.0)
    {
        EXPECT_GE (c->appliedReductionDb, -e.settings.limitDb);
    }
    if (e.limitEngaged >= 0)
    {
        EXPECT_EQ (c->limitEngaged, e.limitEngaged == 1);
    }
}

// A soft region 10/6 dB wide on each side of a 10 dB limit with knee 18.
constexpr double w18 = 10.0 / 6.0;

// Clean level in dB whose reduction before the limit is r (threshold t, knee k, slope 1).
double dForReduction (double t, double k, double r)
{
    // Inverts kneeMagnitude for slope 1. In the knee r = (over + k)^2 / (4k), so over = sqrt (4kr)
    // - k: with t = -30, k = 18 and r = 10 the level is -30 - 18 + 26.83 = -21.17 dB. From r = k
    // on, the curve is the straight line.
    return r >= k ? t + r : t - k + std::sqrt (4.0 * k * r);
}

// The two cases at six over must agree, as 0.5 * 6 and 0.5 * 12 * 12 / 24 are both 3 dB.
// CleanSilence gets its 0.05 dB from -140 + 0.15 against a threshold of -139.9.
// PunchSlopeAtMostOne is 20 dB over plus the 0.75 dB shift at slope 1. The two Warm edge cases sit
// on either side of -21.5 dB, where its narrowest knee begins.
INSTANTIATE_TEST_SUITE_P (
    Edges, ExactCases,
    ::testing::Values (
        ExactCase{ "HardKneeSixOver", 0, make (-20, 0.5, 0), -14.0, -3.0, 0 },
        ExactCase{ "SoftKneeAtThreshold", 0, make (-20, 0.5, 6), -20.0, -0.75, 0 },
        ExactCase{ "SoftKneeSixOverIsContinuous", 0, make (-20, 0.5, 6), -14.0, -3.0, 0 },
        ExactCase{ "LimitClampsExactly", 0, make (-30, 1.0, 0, 10), 0.0, -10.0, 1 },
        ExactCase{ "LimitJustBelow", 0, make (-30, 1.0, 0, 10), -20.5, -9.5, 0 },
        ExactCase{ "LimitKnee18BelowBend", 0, make (-30, 1.0, 18, 10), dForReduction (-30, 18, 10 - w18 - 0.2),
                   -(10 - w18 - 0.2), 0 },
        ExactCase{ "LimitKnee18MidBend", 0, make (-30, 1.0, 18, 10), dForReduction (-30, 18, 10), -10 + w18 / 4, 1 },
        ExactCase{ "LimitKnee18AboveBend", 0, make (-30, 1.0, 18, 10), dForReduction (-30, 18, 10 + w18 + 0.3), -10.0,
                   1 },
        ExactCase{ "ZeroLimitAllowsNoReduction", 0, make (-30, 1.0, 0, 0), -10.0, 0.0, 1 },
        // Silence sits at -140 dB plus the style's offset: a threshold just below shows it.
        ExactCase{ "CleanSilence", 0, make (-139.9, 1.0, 0), silence, -0.05, 0 },
        ExactCase{ "CleanSilenceNoReduction", 0, make (-60, 1.0, 0), silence, 0.0, 0 },
        ExactCase{ "WarmSilence", 1, make (-150, 0.5, 0), silence, staticReduction (1, make (-150, 0.5, 0), -140), -1 },
        ExactCase{ "PunchSilence", 2, make (-150, 0.5, 0), silence, staticReduction (2, make (-150, 0.5, 0), -139.55),
                   -1 },
        ExactCase{ "VintageSilence", 3, make (-150, 0.5, 0), silence, staticReduction (3, make (-150, 0.5, 0), -140),
                   -1 },
        ExactCase{ "FatSilence", 4, make (-150, 0.5, 0), silence, staticReduction (4, make (-150, 0.5, 0), -140.7),
                   -1 },
        // Fat at ratio 2 and 10 dB over: slope 0.7833, reduction 0.85 x 7.833.
        ExactCase{ "FatRatio2TenOver", 4, make (-20, 0.5, 0), -10.0, -0.85 * (0.5 + 0.85 * 0.5 * 10.0 / 15.0) * 10.0,
                   0 },
        ExactCase{ "WarmRatio1NeverReduces", 1, make (-40, 0.0, 0), 0.0, 0.0, 0 },
        ExactCase{ "WarmKnee0SoftBelow", 1, make (-20, 0.5, 0), -21.4, staticReduction (1, make (-20, 0.5, 0), -21.4),
                   0 },
        ExactCase{ "WarmKnee0NoneAtEdge", 1, make (-20, 0.5, 0), -21.6, 0.0, 0 },
        ExactCase{ "PunchBelowThreshold", 2, make (-20, 0.5, 0), -20.5, staticReduction (2, make (-20, 0.5, 0), -20.5),
                   0 },
        ExactCase{ "PunchSlopeAtMostOne", 2, make (-30, 1.0, 0), -10.0, -20.75, 0 },
        ExactCase{ "VintageNeverBelowLimit", 3, make (-40, 1.0, 0, 12), 0.0, -12.0, 1 },
        ExactCase{ "VintageAtMost140", 3, make (-150, 1.0, 0), 8.0, -140.0, 0 }),
    [] (const auto& info) { return std::string (info.param.name); });

// ---- Every style on a grid of levels ------------------------------------------------------------------

struct StyleCase
{
    const char* name;
    int style;
    Settings settings;
};

void PrintTo (const StyleCase& c, std::ostream* os)
{
    *os << c.name;
}

class StyleStatic : public ::testing::TestWithParam<StyleCase>
{
};

// Takes 13 levels from 8 dB below the threshold to 19.6 dB above it, each with a fresh compressor
// and half a second to settle.
TEST_P (StyleStatic, SettlesOnTheStyleCurve)
{
    const auto& sc = GetParam();
    for (double d = sc.settings.thresholdDb - 8.0; d <= sc.settings.thresholdDb + 20.0; d += 2.3)
    {
        auto c = makeCompressor (sc.settings, sc.style);
        const double level = levelForDb (d - styleOffsetDb (sc.style), 0.0);
        for (int n = 0; n < 24000; ++n)
            runStyle (*c, sc.style, 0.5, 0.0, 0.0, level);
        EXPECT_NEAR (c->appliedReductionDb, staticReduction (sc.style, sc.settings, d), 2e-3) << "D = " << d;
    }
}

// The knee cases also bring in the limit: 12 dB with knee 6 bends over 0.667 dB on each side. At
// the top level Fat would reduce by 13.97 dB and is held at 12, Punch lands inside the bend with
// 11.67 dB, and Warm and Vintage stay below it.
INSTANTIATE_TEST_SUITE_P (Styles, StyleStatic,
                          ::testing::Values (StyleCase{ "WarmHard", 1, make (-24, 0.75, 0) },
                                             StyleCase{ "WarmKnee", 1, make (-24, 0.5, 6, 12) },
                                             StyleCase{ "PunchHard", 2, make (-24, 0.75, 0) },
                                             StyleCase{ "PunchKnee", 2, make (-24, 0.5, 6, 12) },
                                             StyleCase{ "VintageHard", 3, make (-24, 0.75, 0) },
                                             StyleCase{ "VintageKnee", 3, make (-24, 0.5, 6, 12) },
                                             StyleCase{ "FatHard", 4, make (-24, 0.75, 0) },
                                             StyleCase{ "FatKnee", 4, make (-24, 0.5, 6, 12) }),
                          [] (const auto& info) { return std::string (info.param.name); });

// ---- Steps and bursts in every style -----------------------------------------------------------------

struct BurstResult
{
    // The sample counts stay at -1 if the event never happens, so a check for >= 0 shows that it
    // did.
    double peakDb = 0.0;     ///< deepest reduction
    int attackSamples = -1;  ///< samples from burst start to 90 % of the static reduction (in dB)
    int releaseSamples = -1; ///< samples from burst end until the reduction is above 10 % of it
    int zeroSamples = -1;    ///< samples from burst end until the reduction is exactly 0
    bool exactAfter = false; ///< output equals input once the reduction is 0
    // How many dB the reduction ever went deeper than the static value, 0 if it never did.
    double worstOvershoot = 0.0;
};

// Feeds a constant level for burst samples and silence for tail samples, noting the first time
// each mark is crossed. staticDb must be negative, as the 90 % and 10 % marks are fractions of it.
BurstResult runBurst (int style, const Settings& s, double staticDb, double level, int burst, int tail)
{
    auto c = makeCompressor (s, style);
    BurstResult r;
    r.exactAfter = true;
    for (int n = 0; n < burst + tail; ++n)
    {
        const bool on = n < burst;
        // The audio runs on through the tail although the level drops to 0; with silent audio the
        // comparison of output and input after the release would prove nothing.
        const double audio = 0.25 * std::sin (0.01 * n);
        const double out = runStyle (*c, style, audio, on ? 0.3 : 0.0, 1.0, on ? level : 0.0);
        const double g = c->appliedReductionDb;
        r.peakDb = std::min (r.peakDb, g);
        // Reductions are negative, so the difference is positive exactly when g is deeper than the
        // static value.
        r.worstOvershoot = std::max (r.worstOvershoot, staticDb - g);
        // The marks are fractions of the dB value: for a static -9 dB the attack ends at -8.1 dB
        // and the release at -0.9 dB.
        if (on && r.attackSamples < 0 && g <= 0.9 * staticDb)
            r.attackSamples = n;
        if (! on && r.releaseSamples < 0 && g >= 0.1 * staticDb)
            r.releaseSamples = n - burst;
        if (! on && r.zeroSamples < 0 && g == 0.0)
            r.zeroSamples = n - burst;
        // Looks only at samples whose reduction is exactly 0, where even the smallest difference
        // between output and input counts.
        if (r.zeroSamples >= 0 && g == 0.0 && out != audio)
            r.exactAfter = false;
    }
    return r;
}

class StyleBurst : public ::testing::TestWithParam<int>
{
};

TEST_P (StyleBurst, AttackReleaseAndReturnToUnity)
{
    const int style = GetParam();
    // The runs differ only in attack and release, so their sample counts can be compared directly.
    const auto timed = [] (double attack, double release)
    {
        Settings s = make (-24, 0.75, 0);
        s.attackMs = attack;
        s.releaseMs = release;
        s.detectorMode = 1.0; // no 50 Hz filter (and its ringing) between the level and the curve
        return s;
    };
    const double d = -12.0;
    const double level = levelForDb (d - styleOffsetDb (style), 1.0);
    const double staticDb = staticReduction (style, make (-24, 0.75, 0), d);
    // With too little static reduction the 90 % and 10 % marks would say nothing about timing.
    // Clean, for one, gives 12 * 0.75 = 9 dB here.
    ASSERT_LT (staticDb, -5.0);

    // One second of burst and two of silence, enough for the base run to settle and then reach
    // exactly 0.
    const int burst = 48000, tail = 96000;
    const auto base = runBurst (style, timed (2, 60), staticDb, level, burst, tail);
    EXPECT_NEAR (base.peakDb, staticDb, 0.05);
    EXPECT_LT (base.worstOvershoot, 2e-3); // never deeper than the static curve
    EXPECT_GE (base.attackSamples, 0);
    EXPECT_GE (base.releaseSamples, 0);
    EXPECT_GE (base.zeroSamples, 0) << "the reduction must flush to exactly 0 in silence";
    EXPECT_TRUE (base.exactAfter);

    // Longer settings give slower envelopes in every style.
    const auto slowAttack = runBurst (style, timed (20, 60), staticDb, level, burst, tail);
    const auto slowRelease = runBurst (style, timed (2, 600), staticDb, level, burst, tail);
    // The times are ten times longer, but the styles don't scale linearly with them, so only a
    // clear lead is required: more than 2 times for attack, more than 4 times for release.
    EXPECT_GT (slowAttack.attackSamples, 2 * base.attackSamples);
    EXPECT_GT (slowRelease.releaseSamples, 4 * base.releaseSamples);
}

INSTANTIATE_TEST_SUITE_P (Styles, StyleBurst, ::testing::Values (0, 1, 2, 3, 4),
                          [] (const auto& info) { return std::string (styleName (info.param)); });

// ---- Timing to the models' definitions ----------------------------------------------------------------

int samplesFor (double ms)
{
    // Rounds to the nearest sample: 64 ms is 3072 samples and 33.27 ms is 1597.
    return static_cast<int> (std::lround (ms * fs / 1000.0));
}

TEST (CompressorTiming, CleanAttackIsNinetyPercentOfTheLevelStep)
{
    // Detector mode 1 takes the 50 Hz filter out of the blend, so only the follower shapes the step.
    Settings s = make (-40, 1.0, 0);
    s.attackMs = 8.0; // follower attack 64 ms
    s.detectorMode = 1.0;
    auto c = makeCompressor (s, 0);
    const double level = levelForDb (0.0, 1.0);
    const float x = static_cast<float> (level * 0.6366197723675814);
    // The 90 % point is taken on the linear level, not on the dB value. It is about 0.92 dB under
    // the final level, and the static curve turns that into the reduction to wait for.
    const double d90 = dbOfScaledLevel (0.9 * x, 1.0) + 0.15;
    const double at90 = staticReduction (0, s, d90);
    int n = 0;
    // The comma operator processes a sample first and then tests its result, so n ends as the
    // number of calls before the one that crossed. The bound of 20000 ends the loop if the mark is
    // never reached.
    while (n < 20000 && ! (c->processWithEnvelope<0> (1.0, 1.0, level), c->appliedReductionDb <= at90))
        ++n;
    // 64 ms, plus the sub-millisecond reduction smoother.
    EXPECT_GE (n, samplesFor (64.0) - 2);
    EXPECT_LE (n, samplesFor (64.0) + 60);
}

TEST (CompressorTiming, CleanReleaseHalvesTheLevelInTheReleaseTime)
{
    // The level falls to a lower step, not to silence, so the halfway point is still far above the
    // threshold of -40 dB and shows up in the reduction.
    Settings s = make (-40, 1.0, 0);
    s.attackMs = 1.0;
    s.releaseMs = 100.0; // follower release 0.33 x 100 - 0.23 + 0.5 = 33.27 ms (half-life)
    s.detectorMode = 1.0;
    auto c = makeCompressor (s, 0);
    const double hi = levelForDb (0.0, 1.0), lo = levelForDb (-20.0, 1.0);
    for (int n = 0; n < 4800; ++n)
        c->processWithEnvelope<0> (1.0, 1.0, hi);
    const double xh = static_cast<float> (hi * 0.6366197723675814), xl = static_cast<float> (lo * 0.6366197723675814);
    // The half-life is how long the follower takes to cover half the distance between the two
    // linear levels. With a 20 dB drop the midpoint is 0.55 of the higher level, about 5.2 dB
    // below it.
    const double at50 = staticReduction (0, s, dbOfScaledLevel (0.5 * (xh + xl), 1.0) + 0.15);
    int n = 0;
    while (n < 20000 && ! (c->processWithEnvelope<0> (1.0, 1.0, lo), c->appliedReductionDb >= at50))
        ++n;
    // The half-life, delayed by at most the 6 ms smoothing stage and the reduction smoother.
    EXPECT_GE (n, samplesFor (33.27) - 2);
    // The upper bound comes to 1885 + 60 samples; the lower bound above has no such allowance, as
    // the stages after the follower can only delay the crossing.
    EXPECT_LE (n, samplesFor (33.27 + 6.0) + 60);
}

TEST (CompressorTiming, FatAttackReachesNinetyPercentInItsAttackTime)
{
    for (double a : { 1.0, 10.0, 40.0 })
    {
        Settings s = make (-24, 0.5, 0);
        s.attackMs = a;
        auto c = makeCompressor (s, 4);
        const double level = 1.0;
        const double r = static_cast<float> (level * 0.6366197723675814);
        // Starts at 1 because the loop doesn't count the call that crosses the mark, so n is the
        // number of calls made including that one.
        int n = 1;
        while (n < 20000 && (c->processWithEnvelope<4> (1.0, 0.0, level), c->fatDynamics.output < 0.9 * r))
            ++n;
        // Two cascaded one-poles: 90 % of a step in 0.7 a + 0.18 min (4a, 1) ms.
        EXPECT_NEAR (n, (0.7 * a + 0.18 * std::min (4 * a, 1.0)) * fs / 1000.0, 2.0) << a;
    }
}

TEST (CompressorTiming, FatReleaseBlendsFastAndSlowByDensity)
{
    Settings s = make (-24, 0.5, 0);
    s.releaseMs = 100.0;
    auto c = makeCompressor (s, 4);
    // A full second at a constant level fills both release states and brings the density to almost
    // 1, the known start for the formulas below.
    for (int n = 0; n < 48000; ++n)
        c->processWithEnvelope<4> (1.0, 0.0, 1.0);
    auto& fd = c->fatDynamics;
    const double out0 = fd.output, density0 = fd.density;
    EXPECT_GT (density0, 0.9999); // the gate stays open on a steady level
    c->processWithEnvelope<4> (1.0, 0.0, 0.0);
    const double fast = 1.0 - std::exp (-1.0 / (28.0 * fs / 1000.0));
    const double slow = 1.0 - std::exp (-1.0 / (236.25 * fs / 1000.0));
    // The density has already taken one step toward 0 when the first release sample is formed, so
    // that step belongs in the expected value.
    const double density = density0 + (0.0 - density0) * (1.0 - std::exp (-1.0 / (280.0 * fs / 1000.0)));
    const double q = 0.58 * density + 0.12;
    // Both release states start from the settled output, and q is the share of the slow one: with
    // the density near 1 it is about 0.7.
    const double rf = out0 * (1 - fast), rs = out0 * (1 - slow);
    EXPECT_NEAR (fd.output, rf + (rs - rf) * q, 1e-12);
    // Later samples stay between the pure fast and pure slow decays.
    for (int n = 2; n < 9600; ++n)
    {
        c->processWithEnvelope<4> (1.0, 0.0, 0.0);
        // Checked as a range, since the blend changes with the density on every sample; the tiny
        // margins only absorb rounding in pow.
        ASSERT_GE (fd.output, out0 * std::pow (1 - fast, n) - 1e-15) << n;
        ASSERT_LE (fd.output, out0 * std::pow (1 - slow, n) + 1e-15) << n;
    }
}

TEST (CompressorTiming, PunchAttackOnASteadyLevelIsItsFirstOnePole)
{
    for (double a : { 2.0, 10.0 })
    {
        Settings s = make (-10, 0.75, 0);
        s.attackMs = a;
        auto c = makeCompressor (s, 2);
        const double level = levelForDb (-20.0 - styleOffsetDb (2), 0.0);
        // A whole second is needed because a leftover transient weight would change the attack
        // being measured. The level sits 10 dB under the threshold, so the output has to stay at
        // exactly 0 meanwhile.
        for (int n = 0; n < 48000; ++n) // below threshold; the transient weight decays to 0
            c->processWithEnvelope<2> (1.0, 0.0, 0.0, level);
        ASSERT_LT (c->punchDynamics.transientWeight, 1e-9);
        ASSERT_EQ (c->punchDynamics.output, 0.0);

        // Lowering the threshold between blocks steps the target without any transient.
        s.thresholdDb = -30.0;
        writeSettings (*c, s);
        c->processWithEnvelope<2> (1.0, 0.0, 0.0, level);
        const double target = -staticReduction (2, s, -20.0);
        ASSERT_GT (target, 5.0);
        // Counts the call already made above, which was the first with the new target.
        int n = 1;
        while (n < 20000 && c->punchDynamics.output < 0.9 * target)
        {
            c->processWithEnvelope<2> (1.0, 0.0, 0.0, level);
            ++n;
        }
        // For attack 2 this gives 0.48 + 1.5 = 1.98 ms, about 95 samples, and for attack 10 it
        // gives 12 + 7.5 = 19.5 ms, 936 samples. The second argument of max is only a floor for
        // very short settings.
        const double b = 0.12 * a * a + 0.75 * a;
        EXPECT_NEAR (n, std::max (b, 0.12 * std::min (4 * a, 1.0)) * fs / 1000.0, 2.0) << a;
    }
}

TEST (CompressorTiming, PunchReleaseWithoutBassIsTheTwoStageBlend)
{
    Settings s = make (-30, 0.75, 0);
    s.releaseMs = 100.0;
    s.detectorMode = 1.0; // the level drops at once, without the 50 Hz filter's tail
    auto c = makeCompressor (s, 2);
    const double level = levelForDb (-10.0, 1.0);
    for (int n = 0; n < 48000; ++n)
        c->processWithEnvelope<2> (1.0, 0.0, 1.0, level);
    const double out0 = c->punchDynamics.output;
    ASSERT_GT (out0, 5.0);
    // The two stages decay with time constants of 17 and 70 ms. The signal argument stays 0 in
    // every call, so no bass content can alter these times.
    const double k1 = 1.0 - std::exp (-1.0 / (17.0 * fs / 1000.0));
    const double k2 = 1.0 - std::exp (-1.0 / (70.0 * fs / 1000.0));
    for (int n = 1; n < 4800; ++n)
    {
        c->processWithEnvelope<2> (1.0, 0.0, 1.0, 0.0);
        // Closed form after n silent samples: 80 % of the settled output follows the fast stage
        // and 20 % the slow one. The tolerance is relative to the start value.
        const double expected = out0 * (0.8 * std::pow (1 - k1, n) + 0.2 * std::pow (1 - k2, n));
        ASSERT_NEAR (c->punchDynamics.output, expected, 1e-9 * out0) << n;
    }
}

// Vintage release slow-down as written down for the style: 0.75 at 0 dB, 1.15 at 12, 1.3 from 24.
double vintageDivisor (double k)
{
    // The value divides the release coefficient, so more than 1 means slower. Between the points
    // 0, 3, 6, 12 and 24 dB it is linear: 9 dB gives 1.0 + 3 * 0.15 / 6 = 1.075.
    k = std::min (std::max (k, 0.0), 24.0);
    if (k <= 3)
        return 0.75 + k * (0.9 - 0.75) / 3;
    if (k <= 6)
        return 0.9 + (k - 3) * (1.0 - 0.9) / 3;
    if (k <= 12)
        return 1.0 + (k - 6) * (1.15 - 1.0) / 6;
    return 1.15 + (k - 12) * (1.3 - 1.15) / 12;
}

TEST (CompressorTiming, VintageReleaseSlowsWithDepth)
{
    Settings s = make (-50, 1.0, 0);
    s.releaseMs = 200.0;
    s.detectorMode = 1.0; // the level drops to silence at once, without the 50 Hz filter's tail
    auto c = makeCompressor (s, 3);
    for (int n = 0; n < 48000; ++n)
        c->processWithEnvelope<3> (1.0, 1.0, levelForDb (-10.0, 1.0));
    auto& v = c->vintageDynamics;
    // The release has to start above 24 dB to pass through every section of the divisor; the
    // static value is 40 * 0.94 = 37.6 dB.
    ASSERT_GT (v.envelope, 30.0);
    const double coef = 1.0 - std::exp (-1.0 / (0.34 * 200.0 * fs / 1000.0));
    EXPECT_NEAR (v.releaseCoef, coef, 1e-15);
    bool saw24 = false, saw12 = false, sawNear0 = false;
    // Ends at 1e-3, ahead of the exact return to 0, where a ratio of successive envelopes would no
    // longer follow the formula.
    while (v.envelope > 1e-3)
    {
        const double k = v.envelope;
        c->processWithEnvelope<3> (1.0, 1.0, 0.0);
        // Toward silence the target is 0, so each step keeps 1 - coef / divisor of the envelope.
        ASSERT_NEAR (v.envelope / k, 1.0 - std::min (coef / vintageDivisor (k), 1.0), 1e-12) << k;
        // Records that the run really visited the flat part, the 12 dB corner and the bottom. A
        // step near 12 dB is only about 0.003 dB, so the narrow band can't be jumped over.
        saw24 |= k > 24.0;
        saw12 |= k > 11.9 && k < 12.1;
        sawNear0 |= k < 0.01;
    }
    EXPECT_TRUE (saw24 && saw12 && sawNear0);
    EXPECT_DOUBLE_EQ (vintageDivisor (0.0), 0.75);
    EXPECT_DOUBLE_EQ (vintageDivisor (12.0), 1.15);
    EXPECT_DOUBLE_EQ (vintageDivisor (30.0), 1.3);
}

TEST (CompressorTiming, VintageAttackFirstStepFollowsItsCoefficient)
{
    for (double a : { 0.5, 10.0 })
    {
        Settings s = make (-40, 1.0, 0);
        s.attackMs = a;
        s.detectorMode = 1.0; // no 50 Hz filter in the blend: the target is there from the first sample
        auto c = makeCompressor (s, 3);
        const double level = levelForDb (-16.0, 1.0);
        // Here m is 24 * 0.94 = 22.56 dB, and e6 is the part of the slope that enters the division
        // in the first step.
        const double m = -staticReduction (3, s, -16.0), e6 = 0.6 * 0.94;
        const double coef =
            1.0 -
            std::exp (-2.302585093 / (std::max (0.18 * a * a + 0.65 * a, 0.2 * std::min (4 * a, 1.0)) * fs / 1000.0));
        c->processWithEnvelope<3> (1.0, 1.0, level);
        // The first step aims beyond the target: 1 / (1 - 0.564) is 2.29, so the 1.5 * m bound
        // wins with 33.84 dB. After the depth factor of 0.93 the envelope gets about 3.8 dB for
        // attack 0.5 and 0.06 dB for attack 10.
        const double first = (0.6 * m / (m + 3.0) + 0.4) * coef * std::min (1.5 * m, m / (1.0 - e6));
        EXPECT_NEAR (c->vintageDynamics.envelope, std::min (m, first), 1e-6 * m) << a;
        // The envelope then climbs without overshoot and lands on the target.
        double prev = c->vintageDynamics.envelope;
        for (int n = 0; n < 24000; ++n)
        {
            c->processWithEnvelope<3> (1.0, 1.0, level);
            // Although the step aims past m, the envelope may neither fall nor go beyond m; both
            // checks run on every sample.
            ASSERT_GE (c->vintageDynamics.envelope, prev) << n;
            ASSERT_LE (c->vintageDynamics.envelope, m * (1 + 1e-6)) << n;
            prev = c->vintageDynamics.envelope;
        }
        EXPECT_NEAR (prev, m, 1e-6) << a;
    }
}

TEST (CompressorTiming, WarmDepthFollowsTheReduction)
{
    // The two levels fall on either side of the clamp: 6 dB over gives 4.26 dB and a depth of
    // 0.355, while 30 dB over gives 21.3 dB, which would be 1.775 and is held at 1.
    for (double d : { -34.0, -10.0 })
    {
        Settings s = make (-40, 1.0, 0);
        auto c = makeCompressor (s, 1);
        const double level = levelForDb (d, 0.0);
        // Five seconds, as the depth is a state of its own that follows the reduction and needs
        // time to reach its final value.
        for (int n = 0; n < 5 * 48000; ++n)
            c->processWithEnvelope<1> (1.0, 0.0, 0.0, level);
        const double expected = std::min (std::max (-staticReduction (1, s, d) / 12.0, 0.0), 1.0);
        EXPECT_NEAR (c->warmDynamics.depth, expected, 1e-3) << d;
    }
}

// ---- Gain application and lookahead ------------------------------------------------------------------

TEST (CompressorGain, ZeroReductionIsBitExact)
{
    Settings s = make (-20, 0.75, 0);
    s.colourAmount = 0.5; // colour level 0.9145, yet Clean adds none
    auto c = makeCompressor (s, 0);
    std::mt19937 rng (5);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    for (int n = 0; n < 4800; ++n)
    {
        const double audio = u (rng);
        // The first half is silence, the second a level 20 dB under a hard threshold; both must
        // leave a reduction of exactly 0.
        const double level = n < 2400 ? 0.0 : levelForDb (-40.0, 0.0);
        const double out = c->processWithEnvelope<0> (audio, 0.0, level);
        ASSERT_EQ (c->appliedReductionDb, 0.0);
        // Compares bytes, so not even the sign of a zero may change on the way through.
        ASSERT_EQ (std::memcmp (&out, &audio, sizeof out), 0) << n;
    }
}

TEST (CompressorGain, FloorClampsAndFlagsTheLimit)
{
    auto c = makeCompressor (make (-20, 1.0, 0, 10), 0);
    // Writes the state directly, since the gain computer would not hand over a reduction below the
    // limit. The clamp must show in the applied value, in the stored one and in the flag.
    c->smoothedReductionDb = -30.0;
    c->limitEngaged = false;
    const double out = c->applyGainToAudio (1.0);
    EXPECT_EQ (c->appliedReductionDb, -10.0);
    EXPECT_EQ (c->smoothedReductionDb, -10.0);
    EXPECT_TRUE (c->limitEngaged);
    EXPECT_NEAR (out, std::pow (10.0, -0.5), 1e-6);
}

TEST (CompressorGain, NonFiniteReductionWritesZero)
{
    auto c = makeCompressor (make (-20, 1.0, 0), 0);
    // With a window open the bad value would also go through the sliding maximum; the audio must
    // still pass unchanged with a reduction of 0.
    setWindows (*c, 4, 4);
    c->smoothedReductionDb = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ (c->applyGainToAudio (0.5), 0.5);
    EXPECT_EQ (c->appliedReductionDb, 0.0);
}

TEST (CompressorGain, ColourIsAddedToTheGainedSample)
{
    Settings s = make (-30, 0.75, 0);
    s.colourAmount = 0.8;
    auto c = makeCompressor (s, 1);
    double worstColour = 0.0;
    for (int n = 0; n < 19200; ++n)
    {
        const double audio = 0.5 * std::sin (2 * 3.141592653589793 * 220.0 * n / fs);
        const double level = std::abs (audio) + 0.3;
        // Only every 64th sample is compared, since each comparison copies the whole colour state;
        // the others just move the compressor on.
        if (n % 64 != 0)
        {
            c->processWithEnvelope<1> (audio, audio, 0.0, level);
            continue;
        }
        // The copy has to be made before the call, because processing a sample advances the colour
        // state. Afterwards the copy would be one sample ahead.
        auto colour = std::make_unique<GraveloxCompressorHarmonics> (c->harmonics); // before this sample
        const double out = c->processWithEnvelope<1> (audio, audio, 0.0, level);
        const double g = std::pow (10.0, c->appliedReductionDb / 20.0);
        const double expected = colour->process (audio, g, g * audio);
        ASSERT_NEAR (out, expected, 1e-5) << n;
        worstColour = std::max (worstColour, std::abs (out - g * audio));
    }
    EXPECT_GT (worstColour, 1e-4); // Warm colour is audible after its warm-up
}

// The window now in force, the one it replaces, and the weight of the new one while the two are
// blended.
struct WindowCase
{
    const char* name;
    int window, previous;
    float blend;
};

void PrintTo (const WindowCase& c, std::ostream* os)
{
    *os << c.name;
}

class LookaheadWindow : public ::testing::TestWithParam<WindowCase>
{
};

// Naive maximum of the last w + 1 reductions (positive dB).
float naiveMax (const std::vector<float>& history, int w)
{
    // Starts at the newest entry and goes back, stopping early while the history is still short.
    // Window 0 gives the newest value alone.
    float m = 0.0f;
    for (int i = 0; i <= w && i < static_cast<int> (history.size()); ++i)
        m = std::max (m, history[history.size() - 1 - static_cast<size_t> (i)]);
    return m;
}

TEST_P (LookaheadWindow, MatchesANaiveSlidingMaximum)
{
    const auto& wc = GetParam();
    auto c = makeCompressor (make (-20, 1.0, 0), 0);
    ASSERT_EQ (c->lookaheadSize, 2048); // 25 ms at 48 kHz plus 2, rounded up to a power of two
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> u (0.0f, 30.0f);
    std::vector<float> history;
    // Leaves are written while both windows are 0; the tree is rebuilt when they open.
    for (int n = 0; n < 3000; ++n)
    {
        // With both windows at 0 each reduction must come back unchanged on the same call. These
        // 3000 writes also go once around the 2048 leaves.
        const float d = u (rng);
        history.push_back (d);
        c->smoothedReductionDb = -d;
        c->applyGainToAudio (1.0);
        ASSERT_EQ (c->appliedReductionDb, -static_cast<double> (d));
    }
    setWindows (*c, wc.window, wc.previous);
    // Written after the windows are set, so that this is the weight in force for the calls below.
    c->lookaheadBlend = wc.blend;
    for (int n = 0; n < 5000; ++n) // well past a wrap of the 2048 leaves
    {
        // A 40 dB peak every 97 samples tops everything else, and most other values are shrunk to
        // a tenth, so maxima keep entering and leaving the window.
        const float d = (n % 97 == 0) ? 40.0f : u (rng) * (n % 3 == 0 ? 1.0f : 0.1f);
        history.push_back (d);
        c->smoothedReductionDb = -d;
        c->applyGainToAudio (1.0);
        const float v = naiveMax (history, wc.window), vp = naiveMax (history, wc.previous);
        // Compared for exact equality, so the order of the float operations is part of the
        // expectation. With a blend of 0.25, a new maximum of 40 and an old one of 20 give 25.
        const float expected = wc.previous != wc.window && wc.blend < 1.0f ? vp + (v - vp) * wc.blend : v;
        ASSERT_EQ (c->appliedReductionDb, -static_cast<double> (expected)) << n;
    }
}

INSTANTIATE_TEST_SUITE_P (Windows, LookaheadWindow,
                          ::testing::Values (WindowCase{ "One", 1, 1, 1.0f }, WindowCase{ "FortyEight", 48, 48, 1.0f },
                                             WindowCase{ "Largest", 2046, 2046, 1.0f },
                                             WindowCase{ "OpeningHalfway", 240, 0, 0.5f },
                                             WindowCase{ "ClosingHalfway", 0, 240, 0.5f },
                                             WindowCase{ "GrowingQuarter", 480, 120, 0.25f }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (CompressorLookahead, SingleLoudSampleHoldsForWindowPlusOneCalls)
{
    for (int w : { 0, 1, 5, 240 })
    {
        auto c = makeCompressor (make (-20, 1.0, 0), 0);
        setWindows (*c, w, w);
        int held = 0;
        for (int n = 0; n < 600; ++n)
        {
            // The state is written anew before every call, so only the window can hold the peak:
            // with w = 5 the calls 10 to 15 show it, six in all.
            c->smoothedReductionDb = n == 10 ? -12.0 : 0.0;
            c->applyGainToAudio (1.0);
            if (c->appliedReductionDb == -12.0)
            {
                EXPECT_GE (n, 10);
                ++held;
            }
            else
            {
                EXPECT_EQ (c->appliedReductionDb, 0.0);
            }
        }
        EXPECT_EQ (held, w + 1) << w;
    }
}

TEST (CompressorLookahead, SizeForRates)
{
    EXPECT_EQ (Compressor::lookaheadSizeFor (44100.0), 2048); // 1103 + 2
    EXPECT_EQ (Compressor::lookaheadSizeFor (48000.0), 2048);
    // 4800 + 2 = 4802 samples go up to the next power of two; at 48 kHz it is 1202, which gives
    // 2048.
    EXPECT_EQ (Compressor::lookaheadSizeFor (192000.0), 8192);
    EXPECT_EQ (Compressor::lookaheadSizeFor (40.0), 4); // max (2, 1 + 2)
    EXPECT_EQ (Compressor::lookaheadSizeFor (0.0), 2);
}

// ---- Smoothing coefficient ---------------------------------------------------------------------------

TEST (CompressorSmoothing, FirstTimeAtOnceThenAFiveMillisecondRamp)
{
    auto c = makeCompressor (make (-20, 1.0, 0), 0);
    // The smoothing time is a fifth of the release, kept between 0.1 and 0.8 ms, so release times
    // from 4 ms on share one coefficient.
    const auto coefFor = [] (double releaseMs)
    { return std::exp (-1000.0 / (fs * std::min (std::max (0.2 * releaseMs, 0.1), 0.8))); };
    EXPECT_EQ (c->gainSmoothingRampLength, 240);
    EXPECT_DOUBLE_EQ (c->gainSmoothingTarget, coefFor (c->detectorReleaseMs));
    EXPECT_EQ (c->gainSmoothingRampLeft, 0);

    const double from = c->gainSmoothing;
    // Changes the release without going through the settings, so that only the call below can
    // start the ramp.
    c->detectorReleaseMs = 1.0; // 0.2 ms
    c->applySmoothingCoefficient (fs);
    EXPECT_EQ (c->gainSmoothingRampLeft, 240);
    EXPECT_DOUBLE_EQ (c->gainSmoothingTarget, coefFor (1.0));
    for (int n = 1; n <= 240; ++n)
    {
        c->processWithEnvelope<0> (1.0, 0.0, 0.0);
        // The steps before the end may carry rounding from repeated addition. The last one is
        // checked outside the loop and must hit the target exactly, or an error would remain after
        // the ramp.
        if (n < 240)
        {
            ASSERT_NEAR (c->gainSmoothing, from + n * (coefFor (1.0) - from) / 240.0, 1e-12) << n;
        }
    }
    EXPECT_EQ (c->gainSmoothingRampLeft, 0);
    EXPECT_EQ (c->gainSmoothing, coefFor (1.0));

    // The same value again starts nothing.
    c->applySmoothingCoefficient (fs);
    EXPECT_EQ (c->gainSmoothingRampLeft, 0);
}

// ---- Block invariance --------------------------------------------------------------------------------

struct ChunkCase
{
    const char* name;
    int style;
    std::vector<int> chunks; ///< repeated until the signal ends
};

void PrintTo (const ChunkCase& c, std::ostream* os)
{
    *os << c.name;
}

class BlockInvariance : public ::testing::TestWithParam<ChunkCase>
{
};

// The owner's per-block writes (unchanged settings) at any block size leave the output untouched.
std::vector<double> runChunked (int style, const std::vector<int>& chunks, int total)
{
    // The settings combine a knee, a limit and colour, so several stages are active at once while
    // the block size varies.
    Settings s = make (-24, 0.75, 3, 18);
    s.colourAmount = 0.6;
    // Style -1 stands for a change in progress: the compressor is built as Clean and sent toward
    // Fat before the first sample.
    auto c = makeCompressor (s, style == -1 ? 0 : style);
    if (style == -1)
        startStyleChange (*c, s, 4);
    setWindows (*c, 48, 48);
    std::vector<double> out;
    int n = 0;
    for (size_t k = 0; n < total; ++k)
    {
        const int len = std::min (chunks[k % chunks.size()], total - n);
        writeSettings (*c, s);
        for (int j = 0; j < len; ++j, ++n)
        {
            // Alternates between quiet and loud every 2400 samples, 50 ms, so attack and release
            // both run across many block ends.
            const double x = (n / 2400 % 2 ? 0.9 : 0.05) * std::sin (0.031 * n);
            out.push_back (runStyle (*c, style, x, x, 0.0, std::abs (x) * 1.4));
        }
    }
    return out;
}

TEST_P (BlockInvariance, SameOutputInAnyChunking)
{
    const auto& cc = GetParam();
    const int total = 9600;
    // The reference is the same signal as one block, with the settings written only once; repeated
    // writes of equal settings must not restart a ramp or disturb any state.
    const auto whole = runChunked (cc.style, { total }, total);
    const auto chunked = runChunked (cc.style, cc.chunks, total);
    ASSERT_EQ (whole.size(), chunked.size());
    for (size_t i = 0; i < whole.size(); ++i)
        ASSERT_EQ (whole[i], chunked[i]) << i;
}

INSTANTIATE_TEST_SUITE_P (
    Chunks, BlockInvariance,
    ::testing::Values (ChunkCase{ "CleanSampleBySample", 0, { 1 } }, ChunkCase{ "CleanUneven", 0, { 7, 64, 1, 333 } },
                       ChunkCase{ "WarmUneven", 1, { 13, 1, 256 } }, ChunkCase{ "PunchSampleBySample", 2, { 1 } },
                       ChunkCase{ "VintageUneven", 3, { 100, 3 } }, ChunkCase{ "FatUneven", 4, { 5, 511 } },
                       ChunkCase{ "StyleChangeUneven", -1, { 17, 64, 1 } }),
    [] (const auto& info) { return std::string (info.param.name); });

// ---- Style changes -----------------------------------------------------------------------------------

TEST (CompressorStyleChange, CleanToWarmWeightRampSwitchPointAndCleanStop)
{
    Settings s = make (-30, 0.75, 0);
    auto c = makeCompressor (s, 0);
    const double level = levelForDb (-10.0, 0.0);
    for (int n = 0; n < 4800; ++n)
        c->processWithEnvelope<0> (1.0, 0.0, level);
    const double cleanDb = c->appliedReductionDb;
    ASSERT_LT (cleanDb, -5.0);

    manageStyle (*c, s, 1);
    EXPECT_EQ (c->targetStyle, 1);
    EXPECT_TRUE (c->styleFading);
    EXPECT_EQ (c->styleFadeRemaining, 1920); // 40 ms
    const int rampLength = 3600;             // 75 ms

    int switchedAt = -1, cleanStoppedAt = -1;
    for (int n = 1; n <= 8000; ++n)
    {
        // Acts as a block start every 64 samples, at n = 1, 65 and so on, with the settings and
        // the style handled before the sample, not after it.
        if (n % 64 == 1)
        {
            writeSettings (*c, s);
            manageStyle (*c, s, 1);
        }
        if (settled (*c) && ! c->styleFading)
            break; // the block set-up completed the change
        // Read before the call, because Clean may switch itself off during this very sample while
        // its share still belongs to the blend.
        const bool cleanBefore = c->cleanPathActive;
        const double audio = 0.7;
        const double out = c->processWithEnvelope<-1> (audio, audio, 0.0, level);
        // The new path runs unweighted until the hand-over, then its weight ramps up.
        const double w = c->warmDynamics.activity;
        // The weight is 0 up to n = 1919, 1/3600 at 1920 and 1 at 5519.
        ASSERT_NEAR (w, std::clamp ((n - 1919) / static_cast<double> (rampLength), 0.0, 1.0), 1e-9) << n;
        if (switchedAt < 0 && c->activeStyle == 1)
            switchedAt = n;
        ASSERT_EQ (c->harmonics.mode, c->activeStyle) << n;
        if (cleanBefore && ! c->cleanPathActive)
            cleanStoppedAt = n;
        if (cleanBefore)
        {
            // With a single new path the two shares add up to 1, so this is a plain crossfade of
            // the dB values: at w = 0.25 Warm counts for a quarter and Clean for the rest.
            const double blend =
                (w * c->warmSmoothedReductionDb + std::max (1.0 - w, 0.0) * c->reductionState) / std::max (w, 1.0);
            ASSERT_NEAR (c->appliedReductionDb, blend, 1e-12) << n;
        }
        else
        {
            ASSERT_NEAR (c->appliedReductionDb, c->warmSmoothedReductionDb, 1e-12) << n;
        }
        ASSERT_NEAR (out, audio * std::pow (10.0, c->appliedReductionDb / 20.0), 1e-5) << n;
    }
    EXPECT_EQ (switchedAt, 1920);
    // The last sample with Clean running is the one where the weight of Warm reaches 1: 1919 +
    // 3600 = 5519.
    EXPECT_EQ (cleanStoppedAt, 1919 + rampLength);
    EXPECT_FALSE (c->styleFading);
    EXPECT_EQ (c->reductionState, 0.0); // the completion cleared the Clean path
    EXPECT_NEAR (c->appliedReductionDb, staticReduction (1, s, -10.0 + 0.0), 0.05);

    // Once settled, the change instance and the Warm instance are the same computation.
    auto viaChange = std::make_unique<Compressor> (*c);
    for (int n = 0; n < 4800; ++n)
    {
        const double lv = level * (1.0 + 0.5 * std::sin (0.002 * n));
        const double a = c->processWithEnvelope<1> (0.3, 0.3, 0.0, lv);
        const double b = viaChange->processWithEnvelope<-1> (0.3, 0.3, 0.0, lv);
        ASSERT_EQ (a, b) << n;
    }
}

TEST (CompressorStyleChange, PunchToVintageStepsTheSharedFilterOnceAndStopsPunch)
{
    Settings s = make (-30, 0.75, 0);
    auto c = makeCompressor (s, 2);
    // The level keeps moving so that the filter history changes on every sample; on a constant
    // level an extra step could go unnoticed.
    const auto levelAt = [] (int n) { return levelForDb (-10.0, 0.0) * (1.0 + 0.4 * std::sin (0.003 * n)); };
    for (int n = 0; n < 4800; ++n)
        c->processWithEnvelope<2> (1.0, 0.0, 0.0, levelAt (n));

    startStyleChange (*c, s, 3);
    ASSERT_EQ (c->styleFadeRemaining, 1920);
    BiquadFilter reference = c->punchVintageFilter; // not reset: Punch keeps running on it
    // Negative means that Punch hasn't stopped yet. Its output is taken at the first sample whose
    // weight is 0 and must not move after that.
    double frozenPunch = -1.0;
    for (int n = 1; n <= 7000; ++n)
    {
        const double lv = levelAt (4800 + n);
        c->processWithEnvelope<-1> (1.0, 0.0, 0.0, lv);
        reference.processSample (Compressor::softCurve (static_cast<float> (lv * 0.6366197723675814)));
        // The copy is stepped once per sample with the same input. If both styles stepped the
        // shared filter while they overlap, its history would part from the copy at once.
        ASSERT_EQ (c->punchVintageFilter.sections[0].y1, reference.sections[0].y1) << n;

        const double wp = c->punchDynamics.activity, wv = c->vintageDynamics.activity;
        const double ramp = std::clamp ((n - 1919) / 3600.0, 0.0, 1.0);
        ASSERT_NEAR (wp, 1.0 - ramp, 1e-9) << n;
        ASSERT_NEAR (wv, ramp, 1e-9) << n;
        ASSERT_EQ (c->activeStyle, n >= 1920 ? 3 : 2) << n;
        // A mean of the two reductions weighted by activity. Dividing by the sum keeps it right
        // even if rounding makes the weights add up to slightly more or less than 1.
        const double blend = (wp * c->punchSmoothedReductionDb + wv * c->vintageDynamics.smoothedReduction) / (wp + wv);
        ASSERT_NEAR (c->appliedReductionDb, blend, 1e-12) << n;

        // Punch runs until its weight reaches 0, then its state stands still.
        if (wp == 0.0 && frozenPunch < 0.0)
            frozenPunch = c->punchDynamics.output;
        if (frozenPunch >= 0.0)
        {
            ASSERT_EQ (c->punchDynamics.output, frozenPunch) << n;
        }
    }
    // Still -1 here would mean that Punch never reached weight 0 and the checks for a frozen state
    // never ran.
    EXPECT_GE (frozenPunch, 0.0);
    EXPECT_NEAR (c->appliedReductionDb, c->vintageDynamics.smoothedReduction, 1e-12);
}

// ---- Clean sharing -----------------------------------------------------------------------------------

TEST (CompressorSharing, CleanDetectorSharing)
{
    Settings s = make (-20, 0.75, 0);
    auto a = makeCompressor (s, 0);
    auto b = makeCompressor (s, 0);
    EXPECT_TRUE (Compressor::canShareCleanDetector (*a, *b));
    // Equal inputs must leave equal states, so sharing stays allowed after 100 samples.
    for (int n = 0; n < 100; ++n)
    {
        a->processWithEnvelope<0> (1.0, 0.0, 0.5);
        b->processWithEnvelope<0> (1.0, 0.0, 0.5);
    }
    EXPECT_TRUE (Compressor::canShareCleanDetector (*a, *b));
    // One differing level among equal ones is enough: the settings still agree, but the detector
    // states don't, and a shared detector would be wrong for one of the two.
    b->processWithEnvelope<0> (1.0, 0.0, 0.6);
    a->processWithEnvelope<0> (1.0, 0.0, 0.5);
    EXPECT_FALSE (Compressor::canShareCleanDetector (*a, *b));

    auto c = makeCompressor (s, 0);
    auto d = makeCompressor (s, 0);
    // NaN is not equal to itself, so even identical thresholds must fail the comparison here.
    c->thresholdDb = d->thresholdDb = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE (Compressor::canShareCleanDetector (*c, *d));

    auto e = makeCompressor (s, 0);
    auto f = makeCompressor (s, 0);
    // Both compressors were built as Clean, but one is leaving. It is asked in both orders, since
    // the answer may not depend on which argument is changing.
    startStyleChange (*f, s, 1);
    EXPECT_FALSE (Compressor::canShareCleanDetector (*e, *f));
    EXPECT_FALSE (Compressor::canShareCleanDetector (*f, *e));

    auto g = makeCompressor (s, 2);
    EXPECT_FALSE (Compressor::canShareCleanDetector (*g, *e));
}
} // namespace

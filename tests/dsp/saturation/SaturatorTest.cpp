/*
 * Exercises the Saturator through its fields and its output: first the values derived by
 * construction and the setters, then the sample paths for each style, then level detection,
 * harmonics and aliasing. Most tests take a ready instance from makeSaturator, feed it seeded
 * noise or whole-cycle sines through processBlock, and compare against the input, a second run or
 * fixed bounds. Where two runs are compared, both start as copies of one object, so they share the
 * same history. The parameterised suites build their case lists from small structs whose name()
 * also forms the test name. A few tests call processSampleImpl or beginSample directly to pin one
 * path or to look at values in the middle of a sample.
 */
#include "dsp/saturation/Saturator.h"
#include "dsp/saturation/SaturatorLevel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace
{
// These are the numbers setStyle takes. settledStyle() and the first template argument of the
// sample functions count differently: clean is 0, vintage 1, punch 2, fat 3, and -1 means the
// cross-fading path, which warm uses as well. The level table has a third order: 0 classic, 2
// punch, 3 fat, 4 warm.
constexpr int clean = 0, warm = 1, punch = 2, vintage = 3, fat = 4;

const char* styleName (int style)
{
    // The order must follow the constants above, since the style number is used as the index
    // without a range check.
    static const char* names[] = { "Clean", "Warm", "Punch", "Vintage", "Fat" };
    return names[style];
}

// A saturator set up as the processor does it: style, mode flags, prepare, then the per-block setters.
Saturator makeSaturator (int style, bool eco, float rate, float amount, float dynamicPercent = 50.0f,
                         float thresholdDb = 12.0f)
{
    Saturator s;
    s.setStyle (style);
    s.ecoMode = eco;
    s.ecoQualitySelected = eco;
    s.nativeBlocksEnabled = true;
    // The rate must be known before setCharacter, because the length of the Dynamic ramp depends
    // on it: 1680 samples at 48 kHz.
    s.prepare (rate);
    s.externalDcFilter = true;
    s.setCharacter (0, dynamicPercent, 0);
    s.setSaturationAmount (amount, thresholdDb, -1.0f, -1.0f);
    // reset() comes last so that the style ramps end at once. Without it each test would begin
    // inside a cross-fade and settledStyle() would give -1.
    s.reset();
    return s;
}

// The seed is fixed by the caller, so a failing run can be repeated with the same samples.
std::vector<float> noise (int n, float amplitude, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-amplitude, amplitude);
    std::vector<float> x ((size_t)n);
    for (auto& v : x)
        v = d (rng);
    return x;
}

// A whole number of cycles fits the n samples, so the energy falls on exact frequency bins and a
// second buffer with the same arguments continues the first without a jump.
std::vector<float> sine (int n, double cycles, double amplitude)
{
    std::vector<float> x ((size_t)n);
    for (int i = 0; i < n; ++i)
        x[(size_t)i] = (float)(amplitude * std::sin (2.0 * M_PI * cycles * i / n));
    return x;
}

// The tests below copy a saturator to take a snapshot of its state. Trivial copying means such a
// copy is plain bytes, with no resource shared or released.
TEST (Saturator, IsTriviallyCopyable)
{
    EXPECT_TRUE (std::is_trivially_copyable_v<Saturator>);
}

TEST (Saturator, ConstructorDerivesDriveConstants)
{
    Saturator s;
    // The constant is widened from float, so b keeps the float's rounding error, as the expected
    // values need. e comes to about 0.0529, which puts fatBoostA near 0.127 and fatBoostB near
    // 0.040.
    const double b = (double)0.0315f, e = std::pow (b, 0.85);
    EXPECT_FLOAT_EQ (s.fatBoostA, (float)(2.4 * e));
    EXPECT_FLOAT_EQ (s.fatBoostB, (float)(0.75 * e));
    EXPECT_FLOAT_EQ (s.wetMixBase, (float)((1 - 0.28 * b / 0.6093364146187864) * 1.104 * b));
    EXPECT_FLOAT_EQ (s.fatNormaliser, (float)std::tanh (0.965 * (1 + 0.6 * b) * (1 + 0.75 * e)));
    EXPECT_DOUBLE_EQ (s.vintageDriveScale, 1 + 0.35 * b);
    EXPECT_FLOAT_EQ (s.fatWetMixDelta, (float)(1.104 * 1.45 * b) - s.wetMixBase);
    EXPECT_FALSE (s.nativeBlocksEnabled);
    // 15 is the four low bits set.
    EXPECT_EQ (s.ecoNativeStyleMask, 15);
    EXPECT_EQ (s.settledStyle(), 0);
}

//==============================================================================
struct RateCase
{
    const char* name;
    float rate;
    // The expected counts grow with the rate. Style ramps last 25 ms and Dynamic ramps 35 ms, with
    // fractions dropped: 44100 * 0.025 = 1102.5 gives 1102. The control window holds roughly one
    // sample per 12 kHz and the vintage decimation one per 48 kHz, both at least 1, so 96 kHz
    // gives 8 and 2.
    int styleSteps, dynamicSteps, controlWindow, vintageDecimation;
};
// GoogleTest prints a parameter through this operator when a test fails; otherwise it would show
// the struct's raw bytes.
std::ostream& operator<< (std::ostream& os, const RateCase& c)
{
    return os << c.name;
}

class SaturatorPrepare : public ::testing::TestWithParam<RateCase>
{
};

TEST_P (SaturatorPrepare, RateDependentValues)
{
    const auto& c = GetParam();
    Saturator s;
    s.prepare (c.rate);
    EXPECT_EQ (s.warmWeight.stepsToTarget, c.styleSteps);
    EXPECT_EQ (s.fatWeight.stepsToTarget, c.styleSteps);
    EXPECT_EQ (s.dynamic.stepsToTarget, c.dynamicSteps);
    EXPECT_EQ (s.controlState.controlDecimation, c.controlWindow);
    EXPECT_EQ (s.vintageMagnetics.decimation, c.vintageDecimation);
    const float r = std::max (c.rate, 8000.0f);
    // g is the number of control updates per second, since the followers step once per window and
    // not once per sample. At 48 kHz, 48000 / 4 = 12000, so the 6 ms follower has the coefficient
    // 1 - exp(-1/72), about 0.0138. Coefficients worked out from the sample rate would make the
    // followers too slow by the window length.
    const float g = (1.0f / (float)c.controlWindow) * r;
    EXPECT_FLOAT_EQ (s.controlState.fastCoeff, 1.0f - std::exp (-1.0f / (g * 0.006f)));
    EXPECT_FLOAT_EQ (s.controlState.gainCoeff, 1.0f - std::exp (-1.0f / (g * 0.022f)));
    EXPECT_EQ (s.sampleRate, c.rate);
}

// The names avoid dots and spaces because GoogleTest accepts only letters, digits and underscores
// here, hence 44k1.
INSTANTIATE_TEST_SUITE_P (
    Rates, SaturatorPrepare,
    ::testing::Values (RateCase{ "Rate44k1", 44100, 1102, 1543, 4, 1 }, RateCase{ "Rate48k", 48000, 1200, 1680, 4, 1 },
                       RateCase{ "Rate88k2", 88200, 2205, 3087, 7, 2 }, RateCase{ "Rate96k", 96000, 2400, 3360, 8, 2 },
                       RateCase{ "Rate192k", 192000, 4800, 6720, 16, 4 },
                       RateCase{ "Rate384k", 384000, 9600, 13440, 32, 8 },
                       RateCase{ "Rate30k", 30000, 750, 1050, 2, 1 }, RateCase{ "Rate8k", 8000, 200, 280, 1, 1 }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST (SaturatorSetters, ThresholdFloorGivesZeroGain)
{
    Saturator s;
    // Far below the floor the gain must be exactly zero, not just a tiny number, and preGain
    // follows because it is a multiple of thresholdGain.
    s.setSaturationAmount (0.5f, -700.0f, -1.0f, 10.0f);
    EXPECT_EQ (s.thresholdGain, 0.0f);
    EXPECT_EQ (s.preGain, 0.0f);
    s.setSaturationAmount (0.5f, 20.0f, -1.0f, 10.0f);
    // Only 15 percent of the decibel value counts: 20 dB becomes 3 dB, a factor of about 1.413,
    // and with the fixed 1.12 the gain is about 1.582.
    EXPECT_FLOAT_EQ (s.thresholdGain, (float)(1.12 * std::pow (10.0, 0.15 * 20.0 / 20.0)));
    EXPECT_FLOAT_EQ (s.preGain, s.thresholdGain * (1.0f + 2.0125f * s.drive));
    EXPECT_FLOAT_EQ (s.secondPreGain, s.preGain * 0.93122494f * (1.0f + 0.6f * s.drive));
}

TEST (SaturatorSetters, ZeroDriveUpdatesGainsOnly)
{
    Saturator s;
    s.prepare (48000);
    s.setSaturationAmount (0.4f, 10.0f, -1.0f, -1.0f);
    const float level = s.classicLevel, gain = s.outputGain;
    // The threshold changes together with the zero drive, so this call would alter the level and
    // output gain if it went through the full update. Only the gains in front follow it, and with
    // drive at 0 the factor on preGain is 1.
    s.setSaturationAmount (0.0f, 30.0f, -1.0f, 40.0f);
    EXPECT_EQ (s.drive, 0.0f);
    EXPECT_FLOAT_EQ (s.preGain, s.thresholdGain);
    EXPECT_EQ (s.classicLevel, level);
    EXPECT_EQ (s.outputGain, gain);
}

TEST (SaturatorSetters, RepeatedCallLooksNothingUp)
{
    Saturator s;
    s.prepare (48000);
    s.setSaturationAmount (0.6f, 10.0f, -1.0f, -1.0f);
    const auto& table = GraveloxSaturatorLevel::sharedCalibrationLUT();
    EXPECT_EQ (s.classicLevel, table.lookup (0.6f, 10.0f, 0));
    EXPECT_FLOAT_EQ (s.outputGain, 2.0f / (1.0f + 0.5f * s.drive + s.thresholdGain));
    s.classicLevel = -123.0f; // a lookup would overwrite it
    s.setSaturationAmount (0.6f, 10.0f, -1.0f, -1.0f);
    EXPECT_EQ (s.classicLevel, -123.0f);
    // A slightly different amount no longer matches the remembered one, so the lookup runs again
    // and replaces the marker.
    s.setSaturationAmount (0.61f, 10.0f, -1.0f, -1.0f);
    EXPECT_EQ (s.classicLevel, table.lookup (0.61f, 10.0f, 0));
}

TEST (SaturatorSetters, CrossFadeRefreshesBlendedLevels)
{
    const auto& table = GraveloxSaturatorLevel::sharedCalibrationLUT();
    Saturator s = makeSaturator (punch, false, 96000, 0.7f);
    // levelCacheStyles holds one bit per table slot that is up to date. Settled on punch, only
    // slot 2 is needed, hence 4.
    EXPECT_EQ (s.levelCacheStyles, 4);
    s.setStyle (fat);
    std::vector<float> block (64, 0.1f);
    // At 96 kHz the style ramp takes 2400 samples, so after 64 the saturator is still blending
    // punch into fat.
    s.processBlock (block.data(), 64);
    // No lookup is expected to give -1, so a field that still holds it afterwards was not
    // refreshed.
    s.classicLevel = s.fatLevel = s.punchLevel = -1.0f;
    s.setSaturationAmount (0.7f, 12.0f, -1.0f, -1.0f);
    // A blend from punch to fat also needs the classic level, which gives bits 1, 4 and 8 for
    // slots 0, 2 and 3.
    EXPECT_EQ (s.levelCacheStyles, 1 | 4 | 8);
    EXPECT_EQ (s.classicLevel, table.lookup (0.7f, 12.0f, 0)); // missing from the cache
    EXPECT_EQ (s.punchLevel, -1.0f);                           // cached for this amount already
    EXPECT_EQ (s.fatLevel, table.lookup (0.7f, 12.0f, 3));
    // A new amount during the ramp refreshes all three.
    s.setSaturationAmount (0.72f, 12.0f, -1.0f, -1.0f);
    EXPECT_EQ (s.classicLevel, table.lookup (0.72f, 12.0f, 0));
    EXPECT_EQ (s.punchLevel, table.lookup (0.72f, 12.0f, 2));
    EXPECT_EQ (s.fatLevel, table.lookup (0.72f, 12.0f, 3));
    // After the ramp only Fat is needed, and it is cached.
    std::vector<float> longBlock (4000, 0.1f);
    // 2400 - 64 = 2336 samples of the ramp remain, so this block runs past its end.
    s.processBlock (longBlock.data(), 4000);
    EXPECT_EQ (s.settledStyle(), 3);
    s.fatLevel = -2.0f;
    s.setSaturationAmount (0.72f, 12.0f, -1.0f, -1.0f);
    EXPECT_EQ (s.fatLevel, -2.0f);
}

TEST (SaturatorSetters, StyleChangesDuringRamp)
{
    Saturator s = makeSaturator (vintage, false, 48000, 0.5f);
    EXPECT_EQ (s.settledStyle(), 1);
    s.setStyle (warm);
    // The style flags switch at once, while the weights only begin to move. Until they arrive,
    // settledStyle() reports -1.
    EXPECT_FALSE (s.isVintage);
    EXPECT_TRUE (s.isWarm);
    EXPECT_EQ (s.settledStyle(), -1);
    // 600 samples are half of the 1200-step ramp at 48 kHz, so both weights should stand at 0.5.
    std::vector<float> block (600, 0.0f);
    s.processBlock (block.data(), 600);
    EXPECT_NEAR (s.vintageWeight.currentValue, 0.5f, 1e-5);
    EXPECT_NEAR (s.warmWeight.currentValue, 0.5f, 1e-5);
    // A change in the middle of the ramp turns round from where the weights are.
    s.setStyle (punch);
    // The new ramp has its full length again, whatever was left of the old one. Warm has only 0.5
    // to fall in those 1200 steps, so its step is half as large as in a complete fade.
    EXPECT_EQ (s.punchWeight.countdown, 1200);
    EXPECT_EQ (s.warmWeight.target, 0.0f);
    EXPECT_NEAR (s.warmWeight.step, -0.5f / 1200.0f, 1e-8);
    s.setStyle (punch); // unchanged: nothing restarts
    EXPECT_EQ (s.punchWeight.countdown, 1200);
    s.reset(); // ends the ramps at once
    EXPECT_EQ (s.punchWeight.currentValue, 1.0f);
    EXPECT_EQ (s.vintageWeight.currentValue, 0.0f);
    EXPECT_EQ (s.warmWeight.currentValue, 0.0f);
    EXPECT_EQ (s.settledStyle(), 2);
}

TEST (SaturatorSetters, CharacterSetsDynamicAmount)
{
    Saturator s;
    s.prepare (48000);
    s.setCharacter (0, 50.0f, 0.0f);
    EXPECT_EQ (s.dynamicTarget, 0.5f);
    EXPECT_EQ (s.dynamic.countdown, 1680);
    // 250 percent would be 2.5, so this checks that the target is held at 1.
    s.setCharacter (0, 250.0f, 0.0f);
    EXPECT_EQ (s.dynamic.target, 1.0f);
}

//==============================================================================
struct PathCase
{
    int style;
    bool eco;
    float rate;
    std::string name() const
    {
        // The rate is cut to whole kilohertz, such as CleanRate96. Eco names leave it out, which
        // keeps them unique because each style has a single eco case.
        return std::string (styleName (style)) + (eco ? "Eco" : "Rate" + std::to_string ((int)rate / 1000));
    }
};
std::ostream& operator<< (std::ostream& os, const PathCase& c)
{
    return os << c.name();
}

// Gives 20 cases: each of the five styles once in eco mode at 48 kHz and three times without it at
// higher rates.
std::vector<PathCase> allPaths()
{
    std::vector<PathCase> cases;
    for (int style = 0; style < 5; ++style)
    {
        cases.push_back ({ style, true, 48000 });
        for (float rate : { 96000.0f, 192000.0f, 384000.0f })
            cases.push_back ({ style, false, rate });
    }
    return cases;
}

class SaturatorPaths : public ::testing::TestWithParam<PathCase>
{
};

TEST_P (SaturatorPaths, ZeroDrivePassesExactly)
{
    const auto& c = GetParam();
    Saturator s = makeSaturator (c.style, c.eco, c.rate, 0.0f);
    auto x = noise (300, 2.0f, 3);
    x[100] = INFINITY;
    auto y = x;
    s.processBlock (y.data(), (int)y.size());
    // Comparing bytes also catches changes that == would miss, such as the sign of a zero. At zero
    // drive the block is left untouched: no delay, and even the infinity goes through.
    EXPECT_EQ (0, std::memcmp (x.data(), y.data(), x.size() * sizeof (float)));
}

// Tiny inputs see only the linear parts: the output is a fixed gain times the input two samples
// earlier, the delay the processor accounts for.
TEST_P (SaturatorPaths, SmallSignalIsGainTimesTwoSampleDelay)
{
    const auto& c = GetParam();
    // Dynamic is at 0 so that the gain can't move with the signal, which would spoil a fit with
    // one fixed gain.
    Saturator s = makeSaturator (c.style, c.eco, c.rate, 0.6f, 0.0f);
    const auto x = noise (2000, 1e-5f, 5);
    auto y = x;
    s.processBlock (y.data(), (int)y.size());
    double num = 0, den = 0;
    // num / den is the least-squares gain between the output and the delayed input, the value that
    // leaves the smallest residual. The first 100 samples are skipped so that the start-up from
    // cleared state doesn't count. Any other delay, or a gain that varies, shows up as a larger
    // residual.
    for (size_t n = 100; n < x.size(); ++n)
        num += (double)y[n] * x[n - 2], den += (double)x[n - 2] * x[n - 2];
    const double gain = num / den;
    double residual = 0, energy = 0;
    for (size_t n = 100; n < x.size(); ++n)
    {
        const double e = y[n] - gain * x[n - 2];
        residual += e * e, energy += (double)y[n] * y[n];
    }
    EXPECT_GT (gain, 0.3);
    EXPECT_LT (gain, 3.0);
    EXPECT_LT (std::sqrt (residual / energy), 2e-4) << "gain " << gain;
}

TEST_P (SaturatorPaths, BlockSizesGiveTheSameOutput)
{
    const auto& c = GetParam();
    // Copies of one prepared object start from identical state. The outputs must then match bit
    // for bit, so filter history, ramps and the position in the control window all have to be
    // carried across calls.
    const Saturator base = makeSaturator (c.style, c.eco, c.rate, 0.8f);
    const auto x = noise (1500, 1.5f, 9);
    Saturator a = base, b = base, d = base;
    auto ya = x, yb = x, yd = x;
    a.processBlock (ya.data(), (int)ya.size());
    for (auto& v : yb)
        b.processBlock (&v, 1);
    const int chunks[] = { 1, 7, 32, 100, 3, 511 };
    for (size_t at = 0, k = 0; at < yd.size(); ++k)
    {
        // The last piece is cut to what is left. One round of chunks is 654 samples, so after two
        // rounds and 1 + 7 + 32 + 100 + 3 more, the 511 shrinks to 49.
        const int n = std::min<int> (chunks[k % 6], (int)(yd.size() - at));
        d.processBlock (yd.data() + at, n);
        at += (size_t)n;
    }
    EXPECT_EQ (0, std::memcmp (ya.data(), yb.data(), x.size() * sizeof (float)));
    EXPECT_EQ (0, std::memcmp (ya.data(), yd.data(), x.size() * sizeof (float)));
}

TEST_P (SaturatorPaths, NonFiniteInputGivesFiniteOutput)
{
    const auto& c = GetParam();
    Saturator s = makeSaturator (c.style, c.eco, c.rate, 1.0f);
    auto x = sine (400, 7, 0.8);
    // The bad values come once as a neighbouring pair and once alone, so the test covers a second
    // hit straight after the first as well as recovery in between. Every output after them is
    // checked too, because a non-finite value kept in the state would spread.
    x[50] = NAN;
    x[51] = INFINITY;
    x[200] = -INFINITY;
    s.processBlock (x.data(), 400);
    for (float v : x)
        ASSERT_TRUE (std::isfinite (v));
}

INSTANTIATE_TEST_SUITE_P (Styles, SaturatorPaths, ::testing::ValuesIn (allPaths()),
                          [] (const auto& info) { return info.param.name(); });

//==============================================================================
struct SettledCase
{
    int style;
    bool eco;
    float dynamicPercent;
    std::string name() const
    {
        return std::string (styleName (style)) + (eco ? "Eco" : "Over") + (dynamicPercent > 0 ? "Dynamic" : "Static");
    }
};
std::ostream& operator<< (std::ostream& os, const SettledCase& c)
{
    return os << c.name();
}

class SettledPaths : public ::testing::TestWithParam<SettledCase>
{
};

// With the weights settled, the cross-fading sample and the style's own sample agree.
TEST_P (SettledPaths, GeneralSampleEqualsSettledSample)
{
    const auto& c = GetParam();
    Saturator base = makeSaturator (c.style, c.eco, c.eco ? 48000.0f : 96000.0f, 0.85f, c.dynamicPercent);
    auto warmup = sine (3000, 11, 0.9);
    base.processBlock (warmup.data(), 3000);
    // Had the style not settled, processBlock would not be using the style's own sample and the
    // comparison would prove nothing.
    ASSERT_NE (base.settledStyle(), -1);
    Saturator general = base, settled = base;
    const auto x = sine (2000, 37, 1.3);
    double worst = 0;
    for (float v : x)
    {
        // The -1 forces the cross-fading sample even though the weights are settled. The second
        // argument must agree with the eco flag, and it is a template argument, so the choice is
        // made by a branch here.
        const float a = c.eco ? general.processSampleImpl<-1, true, true, false, false> (v)
                              : general.processSampleImpl<-1, false, true, false, false> (v);
        float b = 0;
        settled.processBlock (&v, 1);
        b = v;
        // Adding 1 to the divisor makes this an absolute error for small outputs and a relative
        // one for large outputs, and it avoids dividing by zero.
        worst = std::fmax (worst, std::fabs (a - b) / (1.0 + std::fabs (b)));
    }
    EXPECT_LT (worst, 1e-6);
}

// Warm is left out because it never reports a settled style, so it has no sample of its own to
// compare with. Punch appears only with Dynamic on, which leaves 14 cases.
std::vector<SettledCase> settledCases()
{
    std::vector<SettledCase> cases;
    for (int style : { clean, punch, vintage, fat })
        for (bool eco : { true, false })
            for (float d : { 0.0f, 50.0f })
                if (! (style == punch && d == 0.0f))
                    cases.push_back ({ style, eco, d });
    return cases;
}

INSTANTIATE_TEST_SUITE_P (Styles, SettledPaths, ::testing::ValuesIn (settledCases()),
                          [] (const auto& info) { return info.param.name(); });

//==============================================================================
TEST (SaturatorPaths, EcoOutputIsOneSampleLate)
{
    Saturator s = makeSaturator (clean, true, 48000, 0.5f);
    Saturator t = s;
    float x[3] = { 0.3f, 0.5f, -0.2f };
    float y[3] = { 0.3f, 0.5f, -0.2f };
    s.processBlock (y, 3);
    EXPECT_EQ (y[0], 0.0f);
    const float first = t.processSampleImpl<0, true, true, false, false> (x[0]);
    EXPECT_EQ (first, 0.0f);
    // The result for x[0] waits in ecoOutputDelay and comes out with the next sample, so it has to
    // equal the second output of the block run.
    EXPECT_EQ (t.ecoOutputDelay, y[1]);
}

TEST (SaturatorPaths, ZeroAndTinyDriveStayContinuous)
{
    for (bool eco : { true, false })
    {
        Saturator zero = makeSaturator (clean, eco, 48000, 0.0f);
        Saturator tiny = makeSaturator (clean, eco, 48000, 1e-4f);
        const auto x = sine (4800, 10, 0.9);
        auto y0 = x, y1 = x;
        zero.processBlock (y0.data(), 4800);
        tiny.processBlock (y1.data(), 4800);
        // The steepest slope of the sine, about 0.0118 per sample. An output that steps further
        // than this plus a small margin contains a jump.
        const double maxStep = 2 * M_PI * 10 / 4800 * 0.9;
        // The tiny-drive output is two samples late, so y1[2] is the first value that matches an
        // input. Starting at 3 keeps y[n - 1] within that range.
        for (size_t n = 3; n < x.size(); ++n)
        {
            ASSERT_LE (std::fabs (y0[n] - y0[n - 1]), maxStep * 1.01);
            ASSERT_LE (std::fabs (y1[n] - y1[n - 1]), maxStep * 1.05);
            ASSERT_NEAR (y1[n], x[n - 2], 1e-3) << eco;
        }
    }
}

TEST (SaturatorPaths, InfiniteInputClearsFrontStage)
{
    Saturator s = makeSaturator (vintage, false, 96000, 0.8f);
    // Ten ordinary samples fill the histories first, so the zeros checked below come from the
    // infinity and not from a fresh object.
    for (int i = 0; i < 10; ++i)
        s.processSampleImpl<1, false, true, false, false> (0.4f);
    const float y = s.processSampleImpl<1, false, true, false, false> (INFINITY);
    EXPECT_TRUE (std::isfinite (y));
    EXPECT_EQ (s.inputHistory[0], 0.0f);
    EXPECT_EQ (s.polynomialStage.lastInput, 0.0);
    EXPECT_EQ (s.polynomialStage.previousInput, 0.0);
}

TEST (SaturatorPaths, ClassicToFatPrimesTheFatFront)
{
    Saturator s = makeSaturator (clean, false, 96000, 0.8f);
    std::vector<float> x (64, 0.3f);
    s.processBlock (x.data(), 64);
    // While clean is settled the fat front holds no usable history. The first blended sample
    // therefore has to seed it, or fat would enter the mix with old or empty values.
    EXPECT_FALSE (s.fatState.valid);
    s.setStyle (fat);
    const float v = 0.25f;
    s.processSampleImpl<-1, false, true, false, false> (v);
    EXPECT_TRUE (s.fatState.valid);
    EXPECT_EQ (s.fatState.beforePrevious, s.fatState.previous); // primed with its own input
}

TEST (SaturatorPaths, VintageModelClearsWhenLeft)
{
    Saturator s = makeSaturator (vintage, false, 96000, 0.8f);
    auto x = sine (2000, 20, 0.8);
    s.processBlock (x.data(), 2000);
    EXPECT_TRUE (s.vintageMagneticsActive);
    EXPECT_GT (s.vintageMagnetics.envelope, 0.0);
    s.setStyle (clean);
    auto y = sine (6000, 20, 0.8);
    // The fade away from vintage takes 2400 samples at 96 kHz, so the model is no longer needed
    // well before this block ends. Clearing its envelope then lets a later return to vintage start
    // from rest.
    s.processBlock (y.data(), 6000);
    EXPECT_FALSE (s.vintageMagneticsActive);
    EXPECT_EQ (s.vintageMagnetics.envelope, 0.0);
    EXPECT_EQ (s.punchEnvelope, 1.0f);
}

TEST (SaturatorPaths, WarmHasNoSettledStyle)
{
    Saturator s = makeSaturator (warm, false, 96000, 0.8f);
    // Warm has its full weight here and no ramp is running, and still the answer is -1, so it
    // stays on the cross-fading path.
    EXPECT_EQ (s.settledStyle(), -1);
    EXPECT_EQ (s.warmWeight.currentValue, 1.0f);
    // Warm's level is its own calibrated value.
    const auto& table = GraveloxSaturatorLevel::sharedCalibrationLUT();
    EXPECT_EQ (s.warmLevel, table.lookup (0.8f, 12.0f, 4));
}

//==============================================================================
TEST (SaturatorFrames, FrontHalvesMatchTheirSamples)
{
    Saturator base = makeSaturator (vintage, false, 96000, 0.8f);
    auto warmup = sine (500, 3, 0.7);
    base.processBlock (warmup.data(), 500);
    Saturator a = base, b = base;
    // beginSample runs only the first half of a sample, on copy a, while b runs the whole one. The
    // control state and envelope must already agree, since the second half doesn't touch them.
    const auto f = a.beginSample<1, false, true, false, false> (0.6f);
    b.processSampleImpl<1, false, true, false, false> (0.6f);
    EXPECT_EQ (f.vintageWeight, 1.0f);
    // Slot 2 of the history is the input from two samples ago, which lines the dry signal up with
    // the two-sample delay of the output.
    EXPECT_EQ (f.dry, a.inputHistory[2]);
    EXPECT_EQ (f.dynamicDrive, std::clamp (b.controlState.dynamicGain, 0.85f, 1.5f));
    EXPECT_EQ (a.vintageMagnetics.envelope, b.vintageMagnetics.envelope);
    // The brackets matter: float products depend on their order, and this is an exact comparison.
    EXPECT_EQ (f.stageInput, (0.6f * a.preGain) * (f.vintageDrive * f.dynamicDrive));

    Saturator fatSat = makeSaturator (fat, false, 96000, 0.8f, 0.0f);
    const auto g = fatSat.beginSample<3, false, true, false, true> (0.5f);
    EXPECT_EQ (g.fatFrontMix, 1.0f);
    EXPECT_EQ (g.fatDrive, 1.0f + fatSat.fatBoostA);
    // With Dynamic at 0 no dynamic factor enters, so the stage input is just the pre-gained sample
    // times the full fat boost.
    EXPECT_EQ (g.stageInput, (0.5f * fatSat.preGain) * (1.0f + fatSat.fatBoostA));
}

//==============================================================================
// Detection: the control stage's followers, transient measure and gains.
TEST (SaturatorDetection, ConstantInputSettlesWithoutTransient)
{
    Saturator s = makeSaturator (clean, false, 48000, 0.5f);
    std::vector<float> x (48000, 0.5f);
    s.processBlock (x.data(), (int)x.size());
    // A steady 0.5 has a power of 0.25. Once both followers reach it they no longer differ, so the
    // transient measure falls to 0 and the gain returns to 1. The slow follower gets the wider
    // tolerance.
    EXPECT_NEAR (s.controlState.fastPowerSmoothed, 0.25f, 1e-4);
    EXPECT_NEAR (s.controlState.slowPower, 0.25f, 1e-3);
    EXPECT_NEAR (s.controlState.transient, 0.0f, 2e-3);
    EXPECT_NEAR (s.controlState.dynamicGain, 1.0f, 1e-3);
}

TEST (SaturatorDetection, StepResponseOfTheTransientMeasure)
{
    Saturator s = makeSaturator (clean, false, 48000, 0.5f);
    float minEarly = 1, peak = -1;
    int peakWindow = 0, window = 0;
    const float level = std::sqrt (0.5f);
    float gainAtPeak = 1;
    for (int n = 0; n < 48000 * 2; ++n)
    {
        float v = level;
        s.processBlock (&v, 1);
        // The count returns to 0 when a window completes, the only moment the transient measure is
        // renewed. At 48 kHz that is every fourth sample, so the peak limits of 120 and 300
        // windows mean 10 to 25 ms after the step.
        if (s.controlState.controlCount == 0)
        {
            ++window;
            const float t = s.controlState.transient;
            if (window <= 10)
                minEarly = std::fmin (minEarly, t);
            if (t > peak)
                peak = t, peakWindow = window, gainAtPeak = s.controlState.dynamicGain;
        }
    }
    // The measure dips below zero in the first ten windows before it climbs to its peak near 0.87.
    EXPECT_LT (minEarly, -0.05f);
    EXPECT_GT (minEarly, -0.2f);
    EXPECT_NEAR (peak, 0.87f, 0.05f);
    EXPECT_GT (peakWindow, 120);
    EXPECT_LT (peakWindow, 300);
    EXPECT_LT (std::fabs (s.controlState.transient), 0.05f); // slow follower caught up
    EXPECT_GT (gainAtPeak, 1.02f);
    // The gain is smoothed and lags behind the measure, so at the peak it hasn't yet reached 1 +
    // 0.275 * 0.87, about 1.24.
    EXPECT_LT (gainAtPeak, 1.0f + 0.275f * peak);
}

TEST (SaturatorDetection, DynamicGainIsClampedWhenUsed)
{
    for (const float stored : { 1.7f, 0.7f })
    {
        Saturator s = makeSaturator (vintage, false, 48000, 0.5f, 100.0f);
        std::vector<float> settle (2000, 0.0f);
        s.processBlock (settle.data(), 2000); // Dynamic ramp done
        s.controlState.dynamicGain = stored;
        // With the step at zero the gain doesn't slide away from the planted value on the next
        // sample.
        s.controlState.dynamicGainStep = 0.0f;
        const auto f = s.beginSample<1, false, true, false, false> (0.0f);
        EXPECT_EQ (f.dynamicDrive, stored > 1.0f ? 1.5f : 0.85f);
        EXPECT_NEAR (s.controlState.dynamicGain, stored, 0.01f); // stored unclamped
    }
}

TEST (SaturatorDetection, PunchEnvelopeStaysInItsTargetRange)
{
    Saturator s = makeSaturator (punch, false, 48000, 0.5f);
    float high = 0, low = 2;
    for (int n = 0; n < 48000 * 3; ++n)
    {
        // One loud second drives the envelope up to its upper end, then two silent seconds let it
        // fall to its lower end.
        float x = n < 48000 ? 5.0f : 0.0f;
        s.processBlock (&x, 1);
        high = std::fmax (high, s.punchEnvelope);
        low = std::fmin (low, s.punchEnvelope);
    }
    EXPECT_GT (high, 1.3f);
    EXPECT_LE (high, 1.495f);
    EXPECT_LT (low, 0.8f);
    EXPECT_GE (low, 0.73f);
}

TEST (SaturatorDetection, ZeroDynamicKeepsUnityGain)
{
    Saturator s = makeSaturator (clean, false, 48000, 0.5f, 0.0f);
    s.controlState.dynamicGain = 1.3f; // the loop resets it for the static twin
    auto x = sine (4000, 30, 1.5);
    s.processBlock (x.data(), 4000);
    EXPECT_EQ (s.controlState.dynamicGain, 1.0f);
    EXPECT_EQ (s.controlState.transient, 0.0f);
}

TEST (SaturatorDetection, WindowSumsClampedPower)
{
    Saturator s = makeSaturator (clean, false, 48000, 0.5f);
    float x[2] = { -20.0f, NAN };
    s.processBlock (x, 2);
    // The -20 counts as if its size were 8, which gives 64. The NaN adds nothing to the sum but
    // still takes a place in the window, so the count is 2 of 4.
    EXPECT_EQ (s.controlState.powerSum, 64.0);
    EXPECT_EQ (s.controlState.controlCount, 2);
    EXPECT_EQ (s.inputHistory[0], 0.0f);
    Saturator fast = makeSaturator (clean, false, 8000, 0.5f);
    float y = 0.5f;
    fast.processBlock (&y, 1);
    EXPECT_EQ (fast.controlState.controlCount, 0); // every sample ends a window
    // Starting from zero, one follower step moves fastPower by the coefficient times the power,
    // 0.5 * 0.5 = 0.25.
    EXPECT_NEAR (fast.controlState.fastPower, 0.25f * fast.controlState.fastCoeff, 1e-7);
}

//==============================================================================
// Harmonic content of a sine (exact-bin frequency) at 2x.
double bin (const std::vector<float>& y, int k)
{
    std::complex<double> s = 0;
    const int n = (int)y.size();
    for (int i = 0; i < n; ++i)
        s += (double)y[(size_t)i] * std::polar (1.0, -2.0 * M_PI * k * i / n);
    return std::abs (s);
}

struct HarmonicCase
{
    int style;
    float amount;
    std::string name() const { return std::string (styleName (style)) + std::to_string ((int)(amount * 100)); }
};
std::ostream& operator<< (std::ostream& os, const HarmonicCase& c)
{
    return os << c.name();
}

class SaturatorHarmonics : public ::testing::TestWithParam<HarmonicCase>
{
};

TEST_P (SaturatorHarmonics, Parity)
{
    const auto& c = GetParam();
    Saturator s = makeSaturator (c.style, false, 96000, c.amount, 0.0f);
    const int n = 4096, cycles = 64;
    auto warmup = sine (n, cycles, 0.5);
    // This pass lets the filters settle. It ends on a whole cycle, so the measured block carries
    // on in phase and contains no start-up transient.
    s.processBlock (warmup.data(), n);
    auto y = sine (n, cycles, 0.5);
    s.processBlock (y.data(), n);
    // The harmonics fall on bins 128, 192, 256 and 320, all whole numbers, so none of them leaks
    // into its neighbours.
    const double h1 = bin (y, cycles), h2 = bin (y, 2 * cycles), h3 = bin (y, 3 * cycles), h4 = bin (y, 4 * cycles),
                 h5 = bin (y, 5 * cycles);
    const double even = h2 + h4, odd = h3 + h5;
    // Vintage and fat treat both signal halves alike, which leaves next to no even harmonics. Warm
    // leans strongly towards even ones, while clean and punch must show both the second and the
    // third.
    if (c.style == vintage || c.style == fat)
    {
        EXPECT_LT (even, 1e-4 * h1);
        EXPECT_GT (odd, 1e-3 * h1);
    }
    else if (c.style == warm)
    {
        EXPECT_GT (h2, 1e-3 * h1);
        EXPECT_LT (odd, 0.2 * even);
    }
    else
    {
        EXPECT_GT (h2, 1e-3 * h1);
        EXPECT_GT (h3, 1e-3 * h1);
    }
}

std::vector<HarmonicCase> harmonicCases()
{
    std::vector<HarmonicCase> cases;
    for (int style = 0; style < 5; ++style)
        for (float amount : { 0.3f, 0.7f, 1.0f })
            cases.push_back ({ style, amount });
    return cases;
}

INSTANTIATE_TEST_SUITE_P (Styles, SaturatorHarmonics, ::testing::ValuesIn (harmonicCases()),
                          [] (const auto& info) { return info.param.name(); });

// Both orders at the same rate: the second-order chain leaves less alias energy off the
// harmonics of a loud high sine than the first-order chain.
TEST (SaturatorAliasing, SecondOrderAliasesLessThanFirst)
{
    // 301 shares no factor with 2048, so folded harmonics land on bins of their own. The fourth,
    // 1204, folds to 2048 - 1204 = 844, which isn't a multiple of 301 and therefore counts as
    // alias energy. The harmonics below half the rate, 301, 602 and 903, are skipped.
    const int n = 2048, cycles = 301; // about 7 kHz at 48 kHz
    auto aliases = [&] (bool eco)
    {
        Saturator s = makeSaturator (clean, eco, 48000, 1.0f, 0.0f, 30.0f);
        auto warmup = sine (n, cycles, 0.9);
        s.processBlock (warmup.data(), n);
        auto y = sine (n, cycles, 0.9);
        s.processBlock (y.data(), n);
        double energy = 0;
        // Starting at bin 1 leaves out the constant offset, which the asymmetric curve can produce
        // and which isn't aliasing.
        for (int k = 1; k < n / 2; ++k)
            if (k % cycles != 0)
                energy += bin (y, k) * bin (y, k);
        return energy;
    };
    const double first = aliases (true), second = aliases (false);
    EXPECT_LT (second, 0.8 * first) << "first " << first << " second " << second;
}
} // namespace

namespace
{
// With native blocks off the tanh stages run over the shared log-cosh table instead of the
// stored curves; both follow tanh, so the outputs stay close.
TEST (SaturatorPaths, TableTanhStagesTrackTheNativeEngines)
{
    for (bool eco : { true, false })
        for (int style : { clean, vintage, fat, warm })
        {
            Saturator native = makeSaturator (style, eco, eco ? 48000.0f : 96000.0f, 0.8f);
            Saturator table = native;
            // The flag is changed only after copying, so both objects begin with equal state and
            // settings and differ in the tanh engine alone.
            table.nativeBlocksEnabled = false;
            auto a = sine (3000, 13, 0.9), b = a;
            native.processBlock (a.data(), 3000);
            table.processBlock (b.data(), 3000);
            double worst = 0;
            for (size_t i = 0; i < a.size(); ++i)
                worst = std::fmax (worst, std::fabs (a[i] - b[i]));
            EXPECT_LT (worst, 0.01) << styleName (style) << (eco ? " Eco" : "");
            // Outputs that were exactly equal would mean the flag had no effect, and the closeness
            // check above would then pass without testing the table.
            EXPECT_GT (worst, 0.0);
        }
}
} // namespace

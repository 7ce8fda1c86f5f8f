/*
 * Checks the harmonics stage part by part: filter coefficients, style switching and fades, parking
 * and sleep, the transient guard, the drive curve, the spectral table and the finished spectrum,
 * then the vector and block paths against per-sample code. Expected values come from formulas
 * written out here or from a second stage fed the same input. The tests read and write the stage's
 * fields directly, so they depend on its internal state as much as on its output. A style started
 * from clean needs 0.1 s of warm-up and a 30 ms ramp, which is why tests that want a running style
 * first push samples through it.
 */
#include "dsp/compressor/GraveloxCompressorHarmonics.h"

#include "dsp/CpuFeatures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace
{
using H = GraveloxCompressorHarmonics;
using Path = H::VectorPath;
constexpr double pi = 3.141592653589793;

// A prepared stage as the compressor leaves it: colour level set, position 1 requested.
std::unique_ptr<H> makeStage (double fs, double level = 0.9145)
{
    // The position is requested after prepare, so prepare still sets up position 0 and the switch
    // waits for the first sample.
    auto h = std::make_unique<H>();
    h->colourLevelTarget = level;
    h->prepare (fs);
    h->requestedPosition = 1;
    return h;
}

// The phase is computed from n rather than summed up, so a long run gathers no error and can be
// split into several calls without a step.
double sine (int n, double f, double fs, double amp)
{
    return amp * std::sin (2.0 * pi * f * n / fs);
}

// Runs a sine through the stage with unity gain; returns the colour of each sample.
std::vector<double> runSine (H& h, int samples, double f, double fs, double amp, int& n)
{
    // n belongs to the caller and moves on with each sample, so the next call continues the same
    // sine.
    std::vector<double> colour;
    colour.reserve (samples);
    for (int k = 0; k < samples; ++k, ++n)
    {
        const double x = sine (n, f, fs, amp);
        // With unity gain the stage returns x plus the colour, so subtracting x leaves the colour.
        // If the stage adds exactly nothing, the result is exactly zero, which the silence checks
        // rely on.
        colour.push_back (h.process (x, 1.0, x) - x);
    }
    return colour;
}

// Section Q and cut-off recovered from normalised low-pass coefficients.
struct SectionShape
{
    double q, fcOverFs;
};

// Inverts the bilinear low-pass design. With K = tan(pi fc / fs), the sum 1 + a1 + a2 is 4K²/N and
// 1 - a1 + a2 is 4/N, where N = 1 + K/Q + K². Their ratio gives K², and with 1 - a2 = 2K/(QN) the
// Q follows. K = 1, for example, means a cut-off at a quarter of the sample rate.
SectionShape shapeOf (const H::FilterBank::Section& s)
{
    const double K = std::sqrt ((1.0 + s.a1 + s.a2) / (1.0 - s.a1 + s.a2));
    return { (1.0 + s.a1 + s.a2) / (2.0 * K * (1.0 - s.a2)), std::atan (K) / pi };
}

// Multiplies the responses of the sections in series. The numerator is b0 (1 + z^-1)², so b0 is
// the only numerator coefficient it needs. The count is read from quality 0, which is enough
// because the count is the same for all four qualities.
double bankMagnitude (const H::FilterBank& bank, int slot, double fOverFs)
{
    const std::complex<double> z1 = std::polar (1.0, -2.0 * pi * fOverFs);
    double m = 1.0;
    for (int k = 0; k < bank.sectionCounts[0]; ++k)
    {
        // A negative slot reads the coefficients now in use, and 0 to 7 reads a stored design.
        const auto& s = slot < 0 ? bank.active[k] : bank.designs[slot][k];
        m *= std::abs (s.b0 * (1.0 + 2.0 * z1 + z1 * z1)) / std::abs (1.0 + s.a1 * z1 + s.a2 * z1 * z1);
    }
    return m;
}

//==============================================================================
struct BankCase
{
    const char* name;
    int bank, sections;
    double fs, cutoffHz;
};

// GoogleTest finds this overload through the argument's type and prints the case name instead of
// the raw bytes of the struct.
void PrintTo (const BankCase& c, std::ostream* os)
{
    *os << c.name;
}

class HarmonicBanks : public ::testing::TestWithParam<BankCase>
{
};

TEST_P (HarmonicBanks, CutoffAndCountAtRate)
{
    const auto& c = GetParam();
    auto h = makeStage (c.fs);
    const auto& bank = h->banks[c.bank];
    // Section counts must not depend on quality. bankMagnitude reads only entry 0 and would be
    // wrong for the other qualities otherwise.
    for (int q = 0; q < 4; ++q)
        EXPECT_EQ (bank.sectionCounts[q], c.sections);
    EXPECT_EQ (bank.activeCount, c.sections);
    for (int k = 0; k < c.sections; ++k)
        for (int slot = 0; slot < 8; ++slot)
            EXPECT_NEAR (shapeOf (bank.designs[slot][k]).fcOverFs * c.fs, c.cutoffHz, 1e-6 * c.cutoffHz);
    // Flavour 0 is a Butterworth cascade: -3 dB at the cut-off.
    EXPECT_NEAR (bankMagnitude (bank, 2, c.cutoffHz / c.fs), std::sqrt (0.5), 1e-9);
    // At the cut-off a section's magnitude equals its Q, so a cascade gives the product of its Qs.
    // Two Butterworth sections give 0.5412 * 1.3066 = 0.7071, while capping the second at 0.7071
    // brings that down to 0.3827. Slots 2 and 6 are quality 2 in flavours 0 and 1.
    EXPECT_LT (bankMagnitude (bank, 6, c.cutoffHz / c.fs), 1.0);
}

// Each cut-off doubles with the rate, so it is a fixed fraction of it: bank 0 has 3096 / 48000 =
// 6192 / 96000 = 0.0645. Banks 6, 9 and 10 are left out here because they hold no sections.
INSTANTIATE_TEST_SUITE_P (
    Rates, HarmonicBanks,
    ::testing::Values (BankCase{ "b0at48k", 0, 2, 48000, 3096 }, BankCase{ "b1at48k", 1, 4, 48000, 3600 },
                       BankCase{ "b2at48k", 2, 4, 48000, 1680 }, BankCase{ "b3at48k", 3, 2, 48000, 1444.8 },
                       BankCase{ "b4at48k", 4, 4, 48000, 936 }, BankCase{ "b5at48k", 5, 2, 48000, 804.96 },
                       BankCase{ "b7at48k", 7, 1, 48000, 660.48 }, BankCase{ "b8at48k", 8, 1, 48000, 482.976 },
                       BankCase{ "b0at96k", 0, 2, 96000, 6192 }, BankCase{ "b1at96k", 1, 4, 96000, 7200 },
                       BankCase{ "b2at96k", 2, 4, 96000, 3360 }, BankCase{ "b3at96k", 3, 2, 96000, 2889.6 },
                       BankCase{ "b4at96k", 4, 4, 96000, 1872 }, BankCase{ "b5at96k", 5, 2, 96000, 1609.92 },
                       BankCase{ "b7at96k", 7, 1, 96000, 1320.96 }, BankCase{ "b8at96k", 8, 1, 96000, 965.952 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (HarmonicBanks, EmptyBanksAndLowRates)
{
    auto h = makeStage (4000.0);
    for (int b : { 6, 9, 10 })
        EXPECT_EQ (h->banks[b].activeCount, 0);
    // Prepared as 8000 Hz.
    EXPECT_EQ (h->warmupLength, 800);
    // The lengths are fixed times at the raised rate: 0.1 s gives 800, 0.15 s gives 1200 and 6 ms
    // gives 48. Taken at the requested 4000 Hz they would be half as long.
    EXPECT_EQ (h->idleUnit, 1200);
    EXPECT_EQ (h->transientHoldLength, 48);
}

struct QCase
{
    const char* name;
    int bank, flavour;
    // Expected Q of each section in cascade order. The test goes over as many sections as are
    // listed here.
    std::vector<double> qs;
};

void PrintTo (const QCase& c, std::ostream* os)
{
    *os << c.name;
}

class HarmonicBankQ : public ::testing::TestWithParam<QCase>
{
};

// Designs are stored as quality + 4 * flavour, so flavour 1 starts at slot 4. All four qualities
// must share the same Qs.
TEST_P (HarmonicBankQ, SectionQsPerFlavour)
{
    const auto& c = GetParam();
    auto h = makeStage (48000.0);
    for (int q = 0; q < 4; ++q)
        for (size_t k = 0; k < c.qs.size(); ++k)
            EXPECT_NEAR (shapeOf (h->banks[c.bank].designs[q + 4 * c.flavour][k]).q, c.qs[k], 1e-6) << k;
}

INSTANTIATE_TEST_SUITE_P (
    Flavours, HarmonicBankQ,
    ::testing::Values (QCase{ "TwoSectionsButterworth", 0, 0, { 0.5411961, 1.306563 } },
                       QCase{ "TwoSectionsCapped", 3, 1, { 0.5411961, 0.7071068 } },
                       QCase{ "FourSectionsButterworth", 1, 0, { 0.5097956, 0.6013449, 0.8999762, 2.5629154 } },
                       QCase{ "FourSectionsCapped", 4, 1, { 0.5097956, 0.6013449, 0.7071068, 0.7071068 } },
                       QCase{ "OneSectionButterworth", 7, 0, { 0.7071068 } },
                       QCase{ "OneSectionCapped", 8, 1, { 0.7071068 } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (HarmonicStage, PositionSwitchAfterPrepareLoadsFlavourOne)
{
    auto h = makeStage (48000.0);
    // prepare leaves position 0 in force with 12 detector stages, although position 1 has been
    // requested by now.
    EXPECT_EQ (h->appliedPosition, 0);
    EXPECT_EQ (h->detectors[2].stageCount, 12);
    h->process (0.1, 1.0, 0.1);
    // Nothing to fade out at mode 0: the switch happens at once, then the fade climbs again.
    EXPECT_EQ (h->appliedPosition, 1);
    EXPECT_EQ (h->detectors[2].stageCount, 6);
    EXPECT_EQ (h->detectors[2].designSelection, 1);
    // The fourth section of bank 1 has a Q of 2.56 in flavour 0, so 0.7071 here shows that the
    // coefficients in use were reloaded, not just the position number.
    EXPECT_NEAR (shapeOf (h->banks[1].active[3]).q, 0.7071068, 1e-6);
    // The sample that switches still has a fade of zero, and the climb begins with the following
    // one.
    EXPECT_EQ (h->positionFade, 0.0);
    h->process (0.1, 1.0, 0.1);
    EXPECT_EQ (h->positionFade, h->positionFadeStep);
}

//==============================================================================
struct ModeCase
{
    const char* name;
    // Brings a fresh stage into the state the rule starts from, before the call under test.
    std::function<void (H&)> setUp;
    int call;
    // A settledMode of -1 means that a transition is still under way.
    int mode, settledMode;
    bool warmup;
};

void PrintTo (const ModeCase& c, std::ostream* os)
{
    *os << c.name;
}

class HarmonicModes : public ::testing::TestWithParam<ModeCase>
{
};

// Both the target and the current level are set to zero. The level moves towards its target in
// steps, so with the target alone it would still be fading and the next sample would not park the
// stage.
void park (H& h)
{
    h.colourLevelTarget = 0.0;
    h.colourLevel = 0.0;
    h.process (0.1, 1.0, 0.1);
}

// 9600 samples at 48 kHz are 0.2 s, more than the 4800 of warm-up plus 1440 of ramp, so the style
// is settled on return. The stage must have been prepared at 48 kHz for that to hold.
void runStyle (H& h, int style)
{
    h.setMode (style);
    int n = 0;
    runSine (h, 9600, 300.0, 48000.0, 0.2, n);
}

TEST_P (HarmonicModes, SetModeRules)
{
    const auto& c = GetParam();
    auto h = makeStage (48000.0);
    c.setUp (*h);
    // Read before the call, because a change that needs no warm-up has to leave the countdown as
    // it was.
    const int countdownBefore = h->warmupCountdown;
    h->setMode (c.call);
    EXPECT_EQ (h->mode, c.mode);
    EXPECT_EQ (h->settledMode, c.settledMode);
    // Three outcomes are told apart: a warm-up starts with the full count, a settled style has
    // nothing left to count, and a cross-fade or fade-out does not touch the counter.
    if (c.warmup)
    {
        EXPECT_EQ (h->warmupCountdown, h->warmupLength);
    }
    else if (c.settledMode == c.mode)
    {
        EXPECT_EQ (h->warmupCountdown, 0);
    }
    else
    {
        EXPECT_EQ (h->warmupCountdown, countdownBefore);
    }
}

// Requests outside 0 to 4 are clamped, and if the result is the current style nothing happens. A
// parked stage takes the new style at once, since nothing can be heard. Punch ends at harmonic 23
// while Vintage and Fat reach 31 through a further bank, so leaving Punch for either needs a
// warm-up, whereas leaving Vintage does not.
INSTANTIATE_TEST_SUITE_P (
    Rules, HarmonicModes,
    ::testing::Values (ModeCase{ "AboveRangeClampsToCurrent", [] (H& h) { runStyle (h, 4); }, 5, 4, 4, false },
                       ModeCase{ "BelowRangeClampsToCurrent", [] (H&) {}, -3, 0, 0, false },
                       ModeCase{ "SameModeNothing", [] (H& h) { runStyle (h, 2); }, 2, 2, 2, false },
                       ModeCase{ "ParkedSwitchesAtOnce", park, 3, 3, 3, false },
                       ModeCase{ "ParkedAboveRange", park, 9, 4, 4, false },
                       ModeCase{ "FromCleanWarmsUp", [] (H&) {}, 1, 1, -1, true },
                       ModeCase{ "WarmToPunchWarmsUp", [] (H& h) { runStyle (h, 1); }, 2, 2, -1, true },
                       ModeCase{ "FatToPunchWarmsUp", [] (H& h) { runStyle (h, 4); }, 2, 2, -1, true },
                       ModeCase{ "PunchToVintageClearsTopBank", [] (H& h) { runStyle (h, 2); }, 3, 3, -1, true },
                       ModeCase{ "VintageToPunchCrossFades", [] (H& h) { runStyle (h, 3); }, 2, 2, -1, false },
                       ModeCase{ "PunchToFatClearsTopBank", [] (H& h) { runStyle (h, 2); }, 4, 4, -1, true },
                       ModeCase{ "VintageToFatCrossFades", [] (H& h) { runStyle (h, 3); }, 4, 4, -1, false },
                       ModeCase{ "ToCleanFadesOut", [] (H& h) { runStyle (h, 3); }, 0, 0, -1, false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (HarmonicModes, SetModeZeroKeepsFilterState)
{
    auto h = makeStage (48000.0);
    runStyle (*h, 1);
    // A copy, not a reference, so the values from before the switch survive it.
    const auto before = h->banks[1].active[0];
    const double weight = h->styleWeights[0];
    h->setMode (0);
    EXPECT_EQ (h->banks[1].active[0].s1[0], before.s1[0]);
    // Without this check the comparison above could pass on filters that had never run.
    EXPECT_NE (before.s1[0], 0.0);
    EXPECT_EQ (h->styleWeights[0], weight);
    EXPECT_EQ (h->fadeIn, 1.0);
}

TEST (HarmonicModes, IsSilentOnlyForExactZeros)
{
    H h;
    EXPECT_TRUE (h.isSilent());
    // A NaN has to count as sound. A check of the form abs(w) > limit would be false for it, and
    // the stage would be taken for silent.
    h.styleWeights[2] = std::nan ("");
    EXPECT_FALSE (h.isSilent());
    h.styleWeights[2] = 0.0;
    // Far too small to hear but not zero, so the check must not use a threshold.
    h.styleWeights[3] = 1e-300;
    EXPECT_FALSE (h.isSilent());
}

//==============================================================================
TEST (HarmonicStage, UnpreparedAndTargetZeroPassExactly)
{
    H fresh;
    EXPECT_EQ (fresh.process (0.3, 0.5, 0.15), 0.15);

    auto h = makeStage (48000.0, 0.0);
    EXPECT_EQ (h->colourLevel, 0.0);
    h->setMode (2);
    std::mt19937 rng (5);
    std::uniform_real_distribution<double> dist (-2.0, 2.0), gains (0.0, 1.0);
    // A parked stage has to hand back y unchanged for any input, so the comparison is exact and is
    // made for each of the 20000 samples along with the parked flag.
    for (int n = 0; n < 20000; ++n)
    {
        const double x = dist (rng), g = gains (rng), y = g * x;
        ASSERT_EQ (h->process (x, g, y), y) << n;
        ASSERT_TRUE (h->parked);
    }
    // The style set while parked holds from the start, although no warm-up or fade ever ran.
    EXPECT_EQ (h->mode, 2);
    EXPECT_EQ (h->settledMode, 2);
}

TEST (HarmonicStage, UnparksWithWarmUpWhenTheLevelRises)
{
    auto h = makeStage (48000.0, 0.0);
    h->setMode (1);
    // This sample parks the stage. The level is raised only afterwards, so the next one has to
    // wake it.
    h->process (0.1, 1.0, 0.1);
    h->colourLevelTarget = 0.9145;
    h->process (0.1, 1.0, 0.1);
    EXPECT_FALSE (h->parked);
    EXPECT_EQ (h->appliedPosition, 1);
    EXPECT_EQ (h->settledMode, -1);
    // The waking sample already counts as the first of the warm-up, and it moves the level one
    // step up from zero.
    EXPECT_EQ (h->warmupCountdown, h->warmupLength - 1);
    EXPECT_DOUBLE_EQ (h->colourLevel, h->colourLevelStep);
}

//==============================================================================
struct OnsetCase
{
    const char* name;
    double fs;
};

void PrintTo (const OnsetCase& c, std::ostream* os)
{
    *os << c.name;
}

class HarmonicWarmOnset : public ::testing::TestWithParam<OnsetCase>
{
};

TEST_P (HarmonicWarmOnset, SilentForWarmUpThenLinearRamp)
{
    const double fs = GetParam().fs;
    auto h = makeStage (fs);
    int n = 0;
    // In style 0 the colour must be exactly zero, so the first sound later on can only come from
    // the style change.
    for (double c : runSine (*h, static_cast<int> (0.05 * fs), 440.0, fs, 0.3, n))
        ASSERT_EQ (c, 0.0);

    h->setMode (1);
    const int warmup = static_cast<int> (std::nearbyint (0.1 * fs));
    // Taking off 1e-9 keeps a product that lands a hair above a whole number from being rounded up
    // by one. At 48 kHz the ramp is 1440 samples, at 44.1 kHz 1323.
    const int ramp = static_cast<int> (std::ceil (0.03 * fs - 1e-9));
    EXPECT_EQ (h->warmupCountdown, warmup);

    // During the warm-up the stage runs but its output is held back, so each sample has to be
    // exactly zero, not just small.
    const auto onWarmup = runSine (*h, warmup, 440.0, fs, 0.3, n);
    for (double c : onWarmup)
        ASSERT_EQ (c, 0.0);
    EXPECT_EQ (h->styleWeights[0], 0.0);

    // After k ramp samples the weight is k / (0.03 fs), for example 0.25 after 360 samples at 48
    // kHz.
    for (int k = 1; k < ramp; ++k)
    {
        const double c = runSine (*h, 1, 440.0, fs, 0.3, n)[0];
        ASSERT_NEAR (h->styleWeights[0], k / (0.03 * fs), 1e-9) << k;
        // The first ten samples are left out of this check, as the weight is below 0.007 there at
        // 48 kHz and the colour is tiny.
        if (k > 10)
        {
            ASSERT_NE (c, 0.0) << k;
        }
    }
    // The last step may land one sample late through rounding of the step sum.
    runSine (*h, 1, 440.0, fs, 0.3, n);
    if (h->styleWeights[0] != 1.0)
        runSine (*h, 1, 440.0, fs, 0.3, n);
    EXPECT_EQ (h->styleWeights[0], 1.0);
    EXPECT_EQ (h->settledMode, 1);
}

INSTANTIATE_TEST_SUITE_P (Rates, HarmonicWarmOnset,
                          ::testing::Values (OnsetCase{ "at48k", 48000 }, OnsetCase{ "at44k1", 44100 },
                                             OnsetCase{ "at96k", 96000 }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
class HarmonicSleep : public ::testing::TestWithParam<OnsetCase>
{
};

TEST_P (HarmonicSleep, SleepsAfterSilenceAndFadesInOnWaking)
{
    const double fs = GetParam().fs;
    auto h = makeStage (fs);
    h->setMode (4);
    int n = 0;
    // 0.3 s covers the 0.1 s warm-up and the 30 ms ramp, so the stage falls asleep from a settled
    // style.
    runSine (*h, static_cast<int> (0.3 * fs), 200.0, fs, 0.3, n);
    ASSERT_EQ (h->settledMode, 4);

    // Sleep comes after seven spans of 0.15 s, 50400 samples at 48 kHz. The loop feeds one fewer,
    // so the stage must still be awake after it and asleep after the next zero.
    const int limit = 7 * static_cast<int> (std::nearbyint (0.15 * fs));
    for (int k = 1; k < limit; ++k)
        h->process (0.0, 1.0, 0.0);
    EXPECT_FALSE (h->asleep);
    EXPECT_EQ (h->process (0.0, 1.0, 0.0), 0.0);
    EXPECT_TRUE (h->asleep);
    for (int k = 0; k < 500; ++k)
        ASSERT_EQ (h->process (0.0, 1.0, 0.0), 0.0);

    // Waking fades in over 10 ms, 480 samples at 48 kHz. The loop below runs one sample longer,
    // and the expected value is capped at 1 there.
    const int fade = static_cast<int> (std::ceil (0.01 * fs - 1e-9));
    for (int k = 1; k <= fade + 1; ++k)
    {
        // A cosine starts near its peak, so the very first sample after the silence is close to
        // 0.3 and wakes the stage at once.
        const double x = 0.3 * std::cos (2.0 * pi * 200.0 * k / fs);
        h->process (x, 1.0, x);
        ASSERT_FALSE (h->asleep);
        ASSERT_NEAR (h->fadeIn, std::min (1.0, k / (0.01 * fs)), 1e-9) << k;
    }
    EXPECT_EQ (h->fadeIn, 1.0);
}

INSTANTIATE_TEST_SUITE_P (Rates, HarmonicSleep,
                          ::testing::Values (OnsetCase{ "at48k", 48000 }, OnsetCase{ "at44k1", 44100 },
                                             OnsetCase{ "at8k", 8000 }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct TransientCase
{
    const char* name;
    double ratio; ///< impulse over the settled slow envelope
    double held;  ///< expected held gain
};

void PrintTo (const TransientCase& c, std::ostream* os)
{
    *os << c.name;
}

class HarmonicTransientGuard : public ::testing::TestWithParam<TransientCase>
{
};

// Settles the guard on a quiet constant, sends one louder sample and follows the gain through
// duck, hold and recovery.
TEST_P (HarmonicTransientGuard, DucksAndHolds)
{
    const auto& c = GetParam();
    const double fs = 48000.0, base = 0.01;
    auto h = makeStage (fs);
    // Half a second lets the slow envelope reach the base level of 0.01. That lies above the
    // guard's floor of 0.003, so the impulse is measured against the base itself.
    for (int n = 0; n < 24000; ++n)
        h->process (base, 1.0, base);
    EXPECT_EQ (h->transientGain, 1.0);

    h->process (base * c.ratio, 1.0, base * c.ratio);
    // The held value is decided on the impulse itself, while the gain only moves towards it over
    // the samples that follow.
    EXPECT_NEAR (h->transientHeld, c.held, 1e-9);

    for (int n = 0; n < 48; ++n) // 1 ms
        h->process (base, 1.0, base);
    EXPECT_NEAR (h->transientGain, c.held, 1e-3);
    // By now the fast envelope has dropped back, and the hold alone keeps the gain down.
    for (int n = 0; n < 5 * 48; ++n) // until 6 ms
        h->process (base, 1.0, base);
    EXPECT_NEAR (h->transientGain, c.held, 1e-3);
    // A further 100 ms, long after the hold has run out, so the gain has to be almost back at 1.
    for (int n = 0; n < 100 * 48; ++n)
        h->process (base, 1.0, base);
    EXPECT_GT (h->transientGain, 0.99);
}

// The amount is t = (ratio - 3.5) / 4.5, limited to 0 to 1, and the held gain is 1 - 0.75 t² (3 -
// 2t). A ratio of 5.75 gives t = 0.5 and so 1 - 0.75 * 0.5 = 0.625. A ratio of 3 gives t = 0 and
// no ducking, and from 8 on t stays at 1, which gives 0.25.
INSTANTIATE_TEST_SUITE_P (Ratios, HarmonicTransientGuard,
                          ::testing::Values (TransientCase{ "BelowOnset", 3.0, 1.0 },
                                             TransientCase{ "Halfway", 5.75, 0.625 },
                                             TransientCase{ "FullAtEight", 8.0, 0.25 },
                                             TransientCase{ "FullAbove", 40.0, 0.25 }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct DriveCase
{
    const char* name;
    double level;
    double drive;
};

void PrintTo (const DriveCase& c, std::ostream* os)
{
    *os << c.name;
}

class HarmonicDriveMapping : public ::testing::TestWithParam<DriveCase>
{
};

TEST_P (HarmonicDriveMapping, TargetValue)
{
    EXPECT_NEAR (H::driveTarget (GetParam().level), GetParam().drive, 1e-7);
}

// The drive rises in a straight line from 0.0825 at level 0.02 to 0.55 at about 1.2753 and is flat
// outside. The default level lies 0.7126 of the way up, so its drive is 0.0825 + 0.4675 * 0.7126 =
// 0.4156.
INSTANTIATE_TEST_SUITE_P (Levels, HarmonicDriveMapping,
                          ::testing::Values (DriveCase{ "Zero", 0.0, 0.0825 }, DriveCase{ "Floor", 0.02, 0.0825 },
                                             DriveCase{ "Default", 0.9145, 0.4156358 },
                                             DriveCase{ "Top", 1.2753, 0.55 }, DriveCase{ "AboveTop", 2.0, 0.55 }),
                          [] (const auto& info) { return std::string (info.param.name); });

struct GateCase
{
    const char* name;
    double drive;
    bool vintage;
    // The drive after the style's offset and the limit, followed by the gates of the harmonic
    // groups that start at 12, 20 and 24.
    double d, g12, g20, g24;
};

void PrintTo (const GateCase& c, std::ostream* os)
{
    *os << c.name;
}

class HarmonicDriveGates : public ::testing::TestWithParam<GateCase>
{
};

TEST_P (HarmonicDriveGates, Values)
{
    const auto& c = GetParam();
    const auto g = H::driveGates (c.drive, c.vintage);
    EXPECT_NEAR (g.drive, c.d, 1e-7);
    EXPECT_NEAR (g.gate12, c.g12, 1e-6);
    EXPECT_NEAR (g.gate20, c.g20, 1e-6);
    EXPECT_NEAR (g.gate24, c.g24, 1e-6);
}

// An offset is added to the drive first, 0.11 for Vintage and 0.02 otherwise, and the sum is
// limited to 1: 0.4156 becomes 0.5256 or 0.4356, and 2.0 becomes 1.0. The gates depend on the
// shifted value, which is why the same level half opens the group from 20 in Vintage and leaves it
// shut elsewhere.
INSTANTIATE_TEST_SUITE_P (
    Drives, HarmonicDriveGates,
    ::testing::Values (GateCase{ "DefaultLevel", H::driveTarget (0.9145), false, 0.4356358, 1, 0, 0 },
                       GateCase{ "DefaultLevelVintage", H::driveTarget (0.9145), true, 0.5256358, 1, 0.5211945, 0 },
                       GateCase{ "Silent", 0.0, false, 0.02, 0, 0, 0 },
                       GateCase{ "Gate12Half", 0.185, false, 0.205, 0.5, 0, 0 },
                       GateCase{ "TopVintage", 0.55, true, 0.66, 1, 1, 1 },
                       GateCase{ "Clamped", 2.0, true, 1.0, 1, 1, 1 }),
    [] (const auto& info) { return std::string (info.param.name); });

// The running drive glides to its target. After half a second at the default level it has to match
// the value from the table of levels above.
TEST (HarmonicDriveMapping, DriveSettlesWhileRunning)
{
    auto h = makeStage (48000.0);
    h->setMode (3);
    int n = 0;
    runSine (*h, 24000, 500.0, 48000.0, 0.2, n);
    EXPECT_NEAR (h->colourDrive, 0.4156358, 1e-7);
}

//==============================================================================
// Independent evaluation of the spectral table's formula.
double referenceEntry (int a, int s, int h)
{
    // a is a grid index from 0 to 256 for drives from 0 to 1, s is the style's row from 0 to 3,
    // and h is the harmonic from 2 to 31, whose profile starts at index 0.
    const double A = a / 256.0, p = H::profiles[s][h - 2];
    // Harmonics up to e keep their profile value at every drive, while those above fade in as the
    // drive rises.
    const int e = s < 2 ? 2 : 3;
    if (h <= e)
        return p;
    const double n = h - e;
    // Zero at harmonic 3 and full from harmonic 8 on, so the two corrections below come in
    // gradually with h.
    const double g = std::clamp (0.2 * (h - 3), 0.0, 1.0);
    // c is the width of the drive range over which the boost builds up, and it always ends at full
    // drive. The boost therefore starts at 0.35 below harmonic 20, at 0.58 up to 23 and at 0.68
    // from 24 on.
    const double c = h < 20 ? 0.65 : (h < 24 ? 0.42 : 0.32);
    const double d = 1.0 - c;
    const double r = std::clamp ((A - d) / c, 0.0, 1.0);
    const double T[] = { 0.28, 0.32, 0.36, 0.40 };
    // The exponent grows with h, so higher harmonics fall away faster as the drive drops. It stays
    // above zero, so at zero drive the power is zero and the entry vanishes.
    const double exponent = (T[s] * n + 0.045 * n * n + 0.24 * std::max (h - 5, 0) + 0.12 * std::max (h - 10, 0)) *
                            (s == 3 ? 0.7 : 1.0) * (1.3 - 0.45 * A);
    const double smooth = r * r * (3.0 - 2.0 * r);
    // At full drive the power and the smooth step are both 1, so from harmonic 8 on the entry is
    // 1.7 * 0.96 = 1.632 times the profile.
    return p * std::pow (A, exponent) * (1.0 + 0.7 * g * smooth) * (1.0 - 0.04 * g * A * A * A);
}

TEST (HarmonicSpectralTable, MatchesFormula)
{
    const double* t = H::sharedSpectralTable();
    // A second call has to return the same address, meaning the table is shared and not built
    // again for each user.
    ASSERT_EQ (t, H::sharedSpectralTable());
    // Takes both ends, their neighbours and some points between. The tolerance is relative to the
    // profile value, with 1e-300 added so that it never becomes zero.
    for (int a : { 0, 1, 64, 100, 128, 200, 255, 256 })
        for (int s = 0; s < 4; ++s)
            for (int h = 2; h <= 31; ++h)
                ASSERT_NEAR (H::spectralEntry (t, a, s, h), referenceEntry (a, s, h),
                             1e-12 * std::abs (H::profiles[s][h - 2]) + 1e-300)
                    << a << " " << s << " " << h;
    // The lowest harmonics must not depend on the drive at all, so these are exact comparisons
    // over the whole grid.
    for (int a = 0; a <= 256; ++a)
    {
        EXPECT_EQ (H::spectralEntry (t, a, 0, 2), 0.015);
        EXPECT_EQ (H::spectralEntry (t, a, 1, 2), 0.024);
        EXPECT_EQ (H::spectralEntry (t, a, 2, 3), -0.032);
        EXPECT_EQ (H::spectralEntry (t, a, 3, 2), 0.000263);
    }
    EXPECT_EQ (H::spectralEntry (t, 0, 1, 3), 0.0);
}

//==============================================================================
struct SpectrumCase
{
    const char* name;
    int style;
    double level;
};

void PrintTo (const SpectrumCase& c, std::ostream* os)
{
    *os << c.name;
}

class HarmonicSpectrum : public ::testing::TestWithParam<SpectrumCase>
{
};

// Evaluates a single DFT frequency, scaled by 2 / N so that a sine reads as its own amplitude.
// That holds only if the window spans whole periods: 9600 samples at 48 kHz are 0.2 s, which is 50
// periods of the 250 Hz test tone.
double dftAmplitude (const std::vector<double>& x, double f, double fs)
{
    std::complex<double> acc = 0.0;
    for (size_t n = 0; n < x.size(); ++n)
        acc += x[n] * std::polar (1.0, -2.0 * pi * f * static_cast<double> (n) / fs);
    return 2.0 * std::abs (acc) / static_cast<double> (x.size());
}

// Response of b (1 - z^-1) / (1 - a z^-1), which is zero at DC and settles towards a constant
// above it.
double dcBlockerMagnitude (const H::DcBlocker& b, double fOverFs)
{
    const std::complex<double> z1 = std::polar (1.0, -2.0 * pi * fOverFs);
    return std::abs (b.b * (1.0 - z1) / (1.0 - b.a * z1));
}

// Steady sine: every harmonic h of the colour has amplitude
// level * 0.066 * scale * G_h * gate * weight_h * |dc blocker| * |4 p_group|^h.
TEST_P (HarmonicSpectrum, HarmonicsFollowTheProfile)
{
    const auto& c = GetParam();
    const double fs = 48000.0, f0 = 250.0, amp = 0.2;
    auto h = makeStage (fs, c.level);
    h->setMode (c.style);
    int n = 0;
    // Half a second for warm-up, ramp and drive to settle. n carries on into the measured stretch,
    // so the sine has no jump at its start.
    runSine (*h, 24000, f0, fs, amp, n);
    const auto colour = runSine (*h, 9600, f0, fs, amp, n);

    if (c.style == 0)
    {
        for (double v : colour)
            ASSERT_EQ (v, 0.0);
        return;
    }

    // Styles count from 1 and the table rows from 0, so style 0 has to leave before this point.
    const int row = c.style - 1;
    const double drive = h->colourDrive;
    const double L = std::clamp ((c.level - 0.02) * 0.7966350137021223, 0.0, 1.0);
    const auto gates = H::driveGates (drive, c.style == 3);
    // Interpolates between two grid rows as the drive falls between them: 0.4156 * 256 = 106.4
    // gives rows 106 and 107 with a share of 0.4. The limit of 255 keeps i0 + 1 inside the table
    // at full drive.
    auto gain = [&] (int hh)
    {
        double a = std::clamp (drive, 0.0, 1.0);
        // Vintage gives its odd harmonics from 5 on a little more drive, up to a ceiling tied to
        // the level. At the default level 0.4156 becomes 0.4375, below the ceiling of 0.756.
        if (c.style == 3 && hh >= 5 && hh % 2 == 1)
            a = std::min (a + 0.09 * a * (1.0 - a), 0.85 * L + 0.15);
        const double A = a * 256.0;
        const int i0 = std::min (static_cast<int> (A), 255);
        return referenceEntry (i0, row, hh) +
               (referenceEntry (i0 + 1, row, hh) - referenceEntry (i0, row, hh)) * (A - i0);
    };

    const double fr = f0 / fs;
    // Amplitude of the sine as it reaches the harmonic generators, after the input scaling of 1.15
    // and the DC blocker.
    const double rho = 1.15 * amp * dcBlockerMagnitude (h->inputDcBlocker, fr);
    auto bank = [&] (int b) { return bankMagnitude (h->banks[b], -1, fr); };
    const double scale = c.style == 4 ? 20.35 : 16.225;
    // Highest harmonic the style produces. Those above keep an expected value of zero and are
    // later checked to be absent.
    const int top = c.style == 1 ? 19 : (c.style == 2 ? 23 : 31);

    double largest = 0.0;
    std::vector<double> expected (32, 0.0);
    for (int hh = 2; hh <= top; ++hh)
    {
        double groupGain, gate = 1.0;
        // Warm filters in series, so a higher group has passed through the banks of the lower ones
        // as well. The other styles give each group a bank of its own.
        if (c.style == 1)
            groupGain = hh <= 5 ? bank (1) : (hh <= 11 ? bank (1) * bank (2) : bank (1) * bank (2) * bank (4));
        else
            groupGain =
                hh <= 5 ? bank (0) : (hh <= 11 ? bank (3) : (hh <= 19 ? bank (5) : (hh <= 23 ? bank (7) : bank (8))));
        if (hh >= 12)
            gate = hh <= 19 ? gates.gate12 : (hh <= 23 ? gates.gate20 : gates.gate24);
        double weight = 1.0;
        if (c.style == 3 && hh % 2 == 1 && hh >= 5)
            weight = hh == 5 ? 1.075 : 1.225;
        // Harmonic hh is a power hh of the filtered signal, so its amplitude goes with z to that
        // power. An amplitude of 0.2 gives 4 * 1.15 * 0.2 = 0.92 before the filters, which is why
        // the tone stays just below the limiter.
        const double z = 4.0 * rho * groupGain;
        ASSERT_LT (z, 1.0); // below the limiter
        expected[hh] = c.level * 0.066 * scale * std::abs (gain (hh)) * gate * weight *
                       dcBlockerMagnitude (h->styleDcBlockers[row], hh * fr) * std::pow (z, hh);
        largest = std::max (largest, expected[hh]);
    }

    for (int hh = 2; hh <= 31; ++hh)
    {
        // Within a millionth of the strongest harmonic a prediction can be checked to 1 percent.
        // Anything expected to be weaker would be lost in rounding, so it only has to stay small.
        const double measured = dftAmplitude (colour, hh * f0, fs);
        if (expected[hh] > 1e-6 * largest)
            EXPECT_NEAR (measured, expected[hh], 0.01 * expected[hh]) << "harmonic " << hh;
        else
            EXPECT_LT (measured, 1e-4 * largest) << "harmonic " << hh;
    }
    // Nothing at the fundamental or between harmonics beyond the rounding of the float groups.
    EXPECT_LT (dftAmplitude (colour, f0, fs), 1e-4 * largest);
    // 625 Hz lies halfway between the second and third harmonic and also fits the window with
    // whole periods, so leakage cannot show up as a false tone.
    EXPECT_LT (dftAmplitude (colour, 2.5 * f0, fs), 1e-4 * largest);
}

INSTANTIATE_TEST_SUITE_P (Styles, HarmonicSpectrum,
                          ::testing::Values (SpectrumCase{ "Clean", 0, 0.9145 }, SpectrumCase{ "Warm", 1, 0.9145 },
                                             SpectrumCase{ "Punch", 2, 0.9145 }, SpectrumCase{ "Vintage", 3, 0.9145 },
                                             SpectrumCase{ "Fat", 4, 0.9145 },
                                             SpectrumCase{ "VintageFullDrive", 3, 1.4 },
                                             SpectrumCase{ "FatFullDrive", 4, 1.4 },
                                             SpectrumCase{ "WarmLowLevel", 1, 0.3 }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct PathCase
{
    const char* name;
    Path path;
    int style;
    double level;
    // Added to the 7000 base samples, so the runs end at different lengths.
    size_t tail;
};

void PrintTo (const PathCase& c, std::ostream* os)
{
    *os << c.name;
}

class HarmonicPaths : public ::testing::TestWithParam<PathCase>
{
};

TEST_P (HarmonicPaths, EqualScalar)
{
    const auto& c = GetParam();
    const auto* f = GraveloxDSP::cpuFeatures();
    if ((c.path == Path::avx2 && ! f->avx2) || (c.path == Path::fma && ! f->avx2Fma))
        GTEST_SKIP() << "instruction set missing";

    // Two stages with the same settings, one held on the scalar code and the other on the path
    // under test, both fed the same noise.
    auto ref = makeStage (48000.0, c.level), vec = makeStage (48000.0, c.level);
    ref->forceVectorPath (Path::scalar);
    vec->forceVectorPath (c.path);
    ref->setMode (c.style);
    vec->setMode (c.style);

    std::mt19937 rng (42);
    std::normal_distribution<double> dist (0.0, 0.15);
    // 7000 samples go past the 6240 that warm-up and ramp take, so the last 760 or more run with
    // the style fully on.
    const size_t total = 7000 + c.tail;
    for (size_t n = 0; n < total; ++n)
    {
        const double x = dist (rng);
        const double a = ref->process (x, 0.8, 0.8 * x), b = vec->process (x, 0.8, 0.8 * x);
        // The AVX2 path must match the scalar code exactly. FMA rounds once where a separate
        // multiply and add round twice, so its last bits may differ and a small tolerance applies.
        if (c.path == Path::avx2)
            ASSERT_EQ (a, b) << n;
        else
            ASSERT_NEAR (a, b, 1e-12) << n;
    }
}

INSTANTIATE_TEST_SUITE_P (Kernels, HarmonicPaths,
                          ::testing::Values (PathCase{ "Avx2Tail0", Path::avx2, 4, 0.9145, 0 },
                                             PathCase{ "Avx2Tail1", Path::avx2, 4, 0.9145, 1 },
                                             PathCase{ "Avx2Tail3", Path::avx2, 2, 0.9145, 3 },
                                             PathCase{ "Avx2Tail4", Path::avx2, 3, 1.4, 4 },
                                             PathCase{ "Avx2Tail1023", Path::avx2, 3, 1.4, 1023 },
                                             PathCase{ "FmaTail1", Path::fma, 4, 0.9145, 1 },
                                             PathCase{ "FmaTail3", Path::fma, 1, 0.9145, 3 },
                                             PathCase{ "FmaTail1023", Path::fma, 3, 1.4, 1023 },
                                             PathCase{ "FmaFat1023", Path::fma, 4, 1.4, 1023 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (HarmonicStage, TwoBankKernelsMatchPairFilters)
{
    const auto* f = GraveloxDSP::cpuFeatures();
    if (! f->avx2)
        GTEST_SKIP() << "no AVX2";
    auto h = makeStage (48000.0);
    // Banks of 4 and 2 sections: the shorter one finishes inside the vector loop.
    for (auto [x, y] : { std::pair{ 1, 3 }, std::pair{ 5, 2 }, std::pair{ 7, 8 } })
    {
        // Each filter keeps its own memory, so every kernel needs its own copy of both banks. The
        // pairs put the longer bank first, then second, and finally match two banks of one section
        // each.
        H::FilterBank a1 = h->banks[x], b1 = h->banks[y], a2 = a1, b2 = b1, a3 = a1, b3 = b1;
        std::mt19937 rng (11);
        std::uniform_real_distribution<double> dist (-1.0, 1.0);
        for (int n = 0; n < 1023; ++n)
        {
            const double ai = dist (rng), aq = dist (rng), bi = dist (rng), bq = dist (rng);
            double r[4] = { ai, aq, bi, bq }, u[4] = { ai, aq, bi, bq }, v[4] = { ai, aq, bi, bq };
            // The filters work in place on two signals per bank, so r, u and v each start from the
            // same four inputs and can be compared afterwards.
            H::filterPair (a1, r[0], r[1]);
            H::filterPair (b1, r[2], r[3]);
            H::filterTwoBanksAvx2 (a2, b2, u[0], u[1], u[2], u[3]);
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ (u[k], r[k]) << n;
            if (f->avx2Fma)
            {
                H::filterTwoBanksFma (a3, b3, v[0], v[1], v[2], v[3]);
                for (int k = 0; k < 4; ++k)
                    ASSERT_NEAR (v[k], r[k], 1e-12) << n;
            }
        }
    }
}

TEST (HarmonicStage, NonFiniteInputPassesTheGainedSample)
{
    auto h = makeStage (48000.0);
    h->setMode (2);
    int n = 0;
    runSine (*h, 9600, 300.0, 48000.0, 0.2, n);
    // The colour is that of a zero input; the gained sample is passed as it is.
    auto copy = std::make_unique<H> (*h);
    // The copy made above has to come before this call, as both stages must start from the same
    // state. One gets the NaN and the other a zero, and the same output shows that the NaN never
    // entered the colour.
    const double out = h->process (std::nan (""), 1.0, 0.25);
    EXPECT_TRUE (std::isfinite (out));
    EXPECT_EQ (out, copy->process (0.0, 1.0, 0.25));
    // Here y itself is infinite. It comes through as it is, since adding a finite colour cannot
    // change it.
    EXPECT_TRUE (std::isinf (h->process (INFINITY, 1.0, INFINITY)));
}

TEST (HarmonicStage, QualityChangeKeepsStyleAndFadesIn)
{
    auto h = makeStage (48000.0);
    h->setMode (3);
    int n = 0;
    runSine (*h, 12000, 300.0, 48000.0, 0.2, n);
    h->changeQualityIndex (0);
    EXPECT_EQ (h->qualityIndex, 0);
    EXPECT_EQ (h->mode, 3);
    EXPECT_EQ (h->settledMode, 3);
    // The style's weight stays at 1, so no warm-up runs. Only the fade-in and the drive start
    // again from zero, because the detector of the new quality has yet to settle.
    EXPECT_EQ (h->styleWeights[2], 1.0);
    EXPECT_EQ (h->fadeIn, 0.0);
    // The newly chosen detector must carry the design for position 1 with its six stages, although
    // the position was switched while another quality was in use.
    EXPECT_EQ (h->detectors[0].designSelection, 1);
    EXPECT_EQ (h->detectors[0].stageCount, 6);
    EXPECT_EQ (h->colourDrive, 0.0);
    const auto colour = runSine (*h, 4800, 300.0, 48000.0, 0.2, n);
    EXPECT_NE (colour.back(), 0.0);
    // Indices beyond the last quality are clamped, so 7 becomes 3.
    h->changeQualityIndex (7);
    EXPECT_EQ (h->qualityIndex, 3);
}
} // namespace

namespace
{
// A change between two running parallel styles needs no warm-up: the weights cross-fade
// linearly over 30 ms, the old style's falling as the new one's rises.
TEST (HarmonicModes, RunningStylesCrossFadeLinearly)
{
    const double fs = 48000.0;
    auto h = makeStage (fs);
    runStyle (*h, 3);
    ASSERT_EQ (h->settledMode, 3);
    h->setMode (2);
    ASSERT_EQ (h->warmupCountdown, 0);
    // Starting again from zero causes no jump: runStyle has just played 9600 samples of 300 Hz,
    // which are exactly 60 periods at 48 kHz.
    int n = 0;
    // 30 ms are 1440 samples, so after 360 the new style is at 0.25 and the old one at 0.75. The
    // two weights add up to 1 all the way.
    for (int k = 1; k < 1440; ++k)
    {
        runSine (*h, 1, 300.0, fs, 0.2, n);
        ASSERT_NEAR (h->styleWeights[1], k / 1440.0, 1e-9) << k;
        ASSERT_NEAR (h->styleWeights[2], 1.0 - k / 1440.0, 1e-9) << k;
    }
    // One sample completes the fade and the other allows for rounding in the summed steps.
    runSine (*h, 2, 300.0, fs, 0.2, n);
    EXPECT_EQ (h->styleWeights[1], 1.0);
    EXPECT_EQ (h->styleWeights[2], 0.0);
    EXPECT_EQ (h->settledMode, 2);
}
} // namespace

namespace
{
//==============================================================================
// The guard's recursion as first written (both divisions every sample), on copies of its fields.
struct NaiveGuard
{
    double fast, slow, gain, held;
    int hold;

    // Takes over the guard's state in the middle of a run, so the comparison can start at any
    // point and not only after prepare.
    explicit NaiveGuard (const H& h)
        : fast (h.transientFast)
        , slow (h.transientSlow)
        , gain (h.transientGain)
        , held (h.transientHeld)
        , hold (h.transientHoldLeft)
    {
    }

    void step (const H& h, double x)
    {
        const double ax = std::abs (x);
        // A non-finite sample counts as silence and a very loud one is limited to 8, so neither
        // can lodge in the envelopes.
        const double v = std::isfinite (ax) ? std::min (ax, 8.0) : 0.0;
        // Jumps up at once and falls back gradually.
        fast = std::max (fast + (v - fast) * h.fastReleaseCoefficient, v);
        // The ratio below uses the slow envelope from before this sample. With the updated one a
        // sudden peak would raise its own reference and look smaller than it is.
        const double s = slow;
        slow = s + (v - s) * h.slowCoefficient;
        // The floor of 0.003 keeps the division away from zero and stops faint noise after silence
        // from counting as a peak.
        const double t = std::min (1.0, std::max (0.0, (fast / std::max (s, 0.003) - 3.5) / 4.5));
        if (t > 0.0)
        {
            // Each sample above the onset starts the hold anew, and held can only fall meanwhile.
            // It returns to 1 once the hold has run down without another peak.
            hold = h.transientHoldLength;
            held = std::min (held, 1.0 - 0.75 * t * t * (3.0 - 2.0 * t));
        }
        else if (hold > 0)
            --hold;
        else
            held = 1.0;
        // Falling and rising use different coefficients, so the guard can duck quickly and recover
        // slowly.
        gain += (held - gain) * (gain > held ? h.duckCoefficient : h.recoverCoefficient);
    }
};

struct PairColourCase
{
    const char* name;
    double levelA, levelB; ///< colour level targets; 0 parks
    int modeB;             ///< style of the second stage
};

void PrintTo (const PairColourCase& c, std::ostream* os)
{
    *os << c.name;
}

class HarmonicPairBlock : public ::testing::TestWithParam<PairColourCase>
{
};

// Quiet noise with bursts of 2 to 60 times its level, so the guard ducks, holds and recovers.
std::vector<double> burstyInput (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    std::vector<double> x (static_cast<size_t> (n));
    for (int j = 0; j < n; ++j)
    {
        // Every fifth stretch of 37 samples is a burst: 0 to 36, 185 to 221 and so on. As u lies
        // between -1 and 1, the factor 2 + 29 (1 + u) runs from 2 to 60.
        const bool burst = (j / 37) % 5 == 0;
        x[static_cast<size_t> (j)] = 0.01 * u (rng) * (burst ? 2.0 + 29.0 * (1.0 + u (rng)) : 1.0);
    }
    return x;
}

TEST_P (HarmonicPairBlock, EqualsSingleBlocksPerSampleAndNaiveGuard)
{
    const auto& c = GetParam();
    const double fs = 48000.0;
    // Covers the empty block, single samples and lengths on and around 512.
    for (const int n : { 0, 1, 3, 511, 512, 1023 })
    {
        auto a = makeStage (fs, c.levelA), b = makeStage (fs, c.levelB);
        b->setMode (c.modeB);
        // Leave the start-up state: unparked (or parked), position switched.
        for (int k = 0; k < 64; ++k)
        {
            a->process (0.001, 1.0, 0.001);
            b->process (0.001, 1.0, 0.001);
        }
        // a and b run sample by sample as the reference, a1 and b1 take single blocks, and a2 and
        // b2 take the pair block. All copies share the state after the lead-in.
        auto a1 = std::make_unique<H> (*a), b1 = std::make_unique<H> (*b);
        auto a2 = std::make_unique<H> (*a), b2 = std::make_unique<H> (*b);
        NaiveGuard naive (*a);

        // One sample more than needed, so that the vectors are not empty and data() points at an
        // element even for n = 0.
        const auto xA = burstyInput (n + 1, 5u), xB = burstyInput (n + 1, 6u);
        std::vector<double> gA (xA.size()), gB (xB.size()), yA (xA.size()), yB (xB.size());
        for (size_t j = 0; j < xA.size(); ++j)
        {
            gA[j] = 0.5 + 0.25 * std::sin (0.01 * static_cast<double> (j));
            gB[j] = 0.75;
            yA[j] = gA[j] * xA[j];
            yB[j] = gB[j] * xB[j];
        }
        std::vector<double> wantA (xA.size()), wantB (wantA), blockA (wantA), blockB (wantA), pairA (wantA),
            pairB (wantA);
        double lowestHeld = 1.0;
        for (int j = 0; j < n; ++j)
        {
            wantA[j] = a->process (xA[j], gA[j], yA[j]);
            lowestHeld = std::min (lowestHeld, a->transientHeld);
            wantB[j] = b->process (xB[j], gB[j], yB[j]);
            if (c.levelA != 0.0)
            {
                // a1 has not run yet at this point and lends only its coefficients and hold
                // length. The envelopes live in naive itself.
                naive.step (*a1, xA[j]);
                ASSERT_EQ (naive.gain, a->transientGain) << n << " sample " << j;
                ASSERT_EQ (naive.held, a->transientHeld) << n << " sample " << j;
            }
        }
        // Makes sure the comparison covers ducking and not just a gain resting at 1. The short
        // runs are too brief to ask this of them.
        if (n >= 511)
        {
            EXPECT_LT (lowestHeld, 0.5) << "the bursts must make the guard duck";
        }
        a1->processBlock (xA.data(), gA.data(), yA.data(), blockA.data(), n);
        b1->processBlock (xB.data(), gB.data(), yB.data(), blockB.data(), n);
        H::processPairBlock (*a2, *b2, xA.data(), gA.data(), yA.data(), pairA.data(), xB.data(), gB.data(), yB.data(),
                             pairB.data(), n);
        for (int j = 0; j < n; ++j)
        {
            ASSERT_EQ (std::memcmp (&wantA[j], &blockA[j], sizeof (double)), 0) << n << " sample " << j;
            ASSERT_EQ (std::memcmp (&wantB[j], &blockB[j], sizeof (double)), 0) << n << " sample " << j;
            ASSERT_EQ (std::memcmp (&wantA[j], &pairA[j], sizeof (double)), 0) << n << " sample " << j;
            ASSERT_EQ (std::memcmp (&wantB[j], &pairB[j], sizeof (double)), 0) << n << " sample " << j;
        }
        // The end state must agree as well, or the block after this one could differ even though
        // these samples matched.
        for (const H* got : { a1.get(), a2.get() })
        {
            EXPECT_EQ (got->transientFast, a->transientFast);
            EXPECT_EQ (got->transientSlow, a->transientSlow);
            EXPECT_EQ (got->transientGain, a->transientGain);
            EXPECT_EQ (got->transientHeld, a->transientHeld);
            EXPECT_EQ (got->transientHoldLeft, a->transientHoldLeft);
            EXPECT_EQ (got->positionFade, a->positionFade);
            EXPECT_EQ (got->parked, a->parked);
        }
        for (const H* got : { b1.get(), b2.get() })
        {
            EXPECT_EQ (got->transientFast, b->transientFast);
            EXPECT_EQ (got->transientSlow, b->transientSlow);
            EXPECT_EQ (got->transientGain, b->transientGain);
            EXPECT_EQ (got->transientHeld, b->transientHeld);
            EXPECT_EQ (got->transientHoldLeft, b->transientHoldLeft);
            EXPECT_EQ (got->positionFade, b->positionFade);
            EXPECT_EQ (got->parked, b->parked);
            for (int s = 0; s < H::numStyles; ++s)
                EXPECT_EQ (got->styleWeights[s], b->styleWeights[s]);
        }
    }
}

// With style 0 only the guard and fades run, which covers the path without colour. The second
// stage is then parked, and last given a style of its own, so the pair call also meets two stages
// that need different work.
INSTANTIATE_TEST_SUITE_P (Stages, HarmonicPairBlock,
                          ::testing::Values (PairColourCase{ "BothGuardOnly", 0.9145, 0.5, 0 },
                                             PairColourCase{ "SecondParked", 0.9145, 0.0, 0 },
                                             PairColourCase{ "SecondColoured", 0.9145, 0.9145, 2 }),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace

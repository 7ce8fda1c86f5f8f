/*
 * Feeds a detector range filter sines and constants, one sample pair at a time, and reads back its
 * level, coefficients and glide amounts. A filter is first reset to the sample rate, then given
 * two edges, an upper limit and an on flag, and only then run in place on the signal. Measured
 * gain is compared with the closed-form Butterworth response, and the last test checks how the
 * processor caps the crossover frequency by sample rate.
 */
#include "PluginProcessor.h"

#include <cmath>
#include <gtest/gtest.h>

namespace
{
using Filter = NewProjectAudioProcessor::DetectorRangeFilter;
constexpr double fs = 48000.0;

/** Steady-state gain in dB of the filter (input and output the same pair) for a sine. */
double gainDb (Filter& f, double hz)
{
    double in = 0.0, out = 0.0;
    for (int i = 0; i < 48000; ++i)
    {
        const double x = std::sin (2.0 * M_PI * hz * i / fs);
        double l = x, r = -x;
        f.process (l, r, l, r);
        // The first 24000 samples stay out of both sums, so neither the 12 ms enable glide (576
        // samples) nor the filter's own transient colours the result.
        if (i >= 24000)
        {
            in += x * x;
            out += l * l;
        }
    }
    return 10.0 * std::log10 (out / in);
}

TEST (DetectorRangeFilter, OffLeavesOutputsAndStateUntouched)
{
    Filter f;
    f.reset (fs);
    double l = 0.3, r = -0.2;
    f.process (0.9, 0.9, l, r);
    EXPECT_EQ (l, 0.3);
    EXPECT_EQ (r, -0.2);
    EXPECT_EQ (f.highPassLeft.ic1, 0.0);

    f.setRange (200.0f, 2000.0f, 20000.0f, false);
    f.process (0.9, 0.9, l, r);
    EXPECT_EQ (l, 0.3);
}

TEST (DetectorRangeFilter, BandPassMatchesButterworthPair)
{
    struct Case
    {
        float low, high;
        double hz;
    };
    for (const auto& c : { Case{ 200.0f, 2000.0f, 60.0 }, Case{ 200.0f, 2000.0f, 630.0 },
                           Case{ 200.0f, 2000.0f, 8000.0 }, Case{ 20.0f, 1000.0f, 3000.0 } })
    {
        Filter f;
        f.reset (fs);
        f.setRange (c.low, c.high, 20000.0f * 0.45f * 2.0f, true);
        auto warped = [] (double hz) { return std::tan (M_PI * hz / fs); };
        double mag = 1.0;
        if (c.low > 20.001f)
        {
            // Both filters are second order, so the gain depends only on the ratio of the
            // prewarped frequencies: a ratio of 1 gives 1/sqrt(2), about -3 dB.
            const double ratio = warped (c.hz) / warped (c.low);
            mag *= ratio * ratio / std::sqrt (1.0 + std::pow (ratio, 4.0));
        }
        const double ratio = warped (c.hz) / warped (c.high);
        mag *= 1.0 / std::sqrt (1.0 + std::pow (ratio, 4.0));
        EXPECT_NEAR (gainDb (f, c.hz), 20.0 * std::log10 (mag), 0.05) << c.low << "-" << c.high << " @" << c.hz;
        EXPECT_EQ (f.enableAmount, 1.0); // reached exactly
    }
}

TEST (DetectorRangeFilter, FullRangeOverrideAndEdgeClamps)
{
    Filter f;
    f.reset (fs);
    const float maxHz = 0.45f * 48000.0f > 20000.0f ? 20000.0f : 0.45f * 48000.0f;
    f.setRange (20.0f, maxHz, maxHz, true);
    EXPECT_EQ (f.highPassAmountTarget, 0.0);
    EXPECT_EQ (f.lowPassAmountTarget, 0.0);
    EXPECT_NEAR (gainDb (f, 50.0), 0.0, 1e-9);

    f.reset (fs);
    // The low edge of 1 Hz is raised to 20 Hz, and the high edge of 90000 Hz comes down to 0.45 of
    // the rate, 21600 Hz here.
    f.setRange (1.0f, 90000.0f, 20000.0f, true);
    EXPECT_DOUBLE_EQ (f.highPassGTarget, std::tan (M_PI * 20.0 / fs));
    EXPECT_NEAR (f.lowPassGTarget, std::tan (M_PI * 0.45), 1e-12);
    EXPECT_EQ (f.smoothing, 1.0 - std::exp (-1.0 / (0.012 * fs)));
}

TEST (DetectorRangeFilter, SwitchingOffGlidesThenStops)
{
    Filter f;
    f.reset (fs);
    f.setRange (300.0f, 3000.0f, 20000.0f, true);
    for (int i = 0; i < 10000; ++i)
    {
        double l = 0.1, r = 0.1;
        f.process (l, r, l, r);
    }
    f.setRange (300.0f, 3000.0f, 20000.0f, false);
    double previous = f.enableAmount;
    int steps = 0;
    while (f.enableAmount > 0.0 && steps < 100000)
    {
        double l = 0.1, r = 0.1;
        f.process (l, r, l, r);
        EXPECT_LE (f.enableAmount, previous);
        previous = f.enableAmount;
        ++steps;
    }
    EXPECT_EQ (f.enableAmount, 0.0);
    // ln(1e6) is about 13.8, so the glide takes about 7958 samples, with 115 allowed either way.
    EXPECT_NEAR (steps, 0.012 * fs * std::log (1e6), 0.012 * fs * 0.2); // 12 ms time constant down to 1e-6
}

TEST (DetectorRangeFilter, MaxCrossoverHz)
{
    NewProjectAudioProcessor p (false);
    EXPECT_EQ (p.maxCrossoverHz(), 20000.0f);
    p.prepareToPlay (8000, 512);
    // 0.45 of the rate counts while it is below 20000 Hz: a rate of 8000 gives 3600, a rate of
    // 96000 would give 43200 and is capped.
    EXPECT_EQ (p.maxCrossoverHz(), 3600.0f);
    p.prepareToPlay (96000, 512);
    EXPECT_EQ (p.maxCrossoverHz(), 20000.0f);
}
} // namespace

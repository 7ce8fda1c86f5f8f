/*
 * Checks a band splitter for four parallel signals against independently built biquads, and its
 * AVX2 path against its scalar path. Impulse or noise frames go sample by sample through the
 * split, which yields one more segment than there are crossovers; segment s of sample n lands at n
 * * (count + 1) + s in one flat array. The split carries filter state and cached coefficients from
 * call to call, so each run being compared starts from a freshly prepared instance, except where
 * continuing or caching is itself under test.
 */
#include "dsp/multiband/MinimumPhaseBandSplit.h"
#include "dsp/CpuFeatures.h"

#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace
{
using GraveloxMinimumPhase::Frame;
using Variant = MinimumPhaseBandSplit::Variant;
constexpr double fs = 48000.0;
constexpr double pi = 3.141592653589793;

/** Direct-form biquad from the cookbook formulas (bilinear, prewarped at f), Q = 1 / sqrt 2. */
struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    // The instance starts with zero history, so a copy taken before the first sample is an
    // independent filter with the same response.
    static Biquad make (double f, double rate, bool allpass)
    {
        // Uses the limits the split is tested for, 20 Hz up to 0.45 of the rate (21600 Hz at 48
        // kHz), so both sides clamp alike.
        const double w = 2.0 * pi * std::min (0.45 * rate, std::max (f, 20.0)) / rate;
        const double alpha = std::sin (w) / (2.0 * std::sqrt (0.5));
        const double c = std::cos (w), a0 = 1.0 + alpha;
        Biquad q;
        if (allpass)
        {
            // The numerator is the denominator reversed (b0 = a2, b1 = a1, b2 = 1), which gives
            // unity magnitude at every frequency and changes only the phase.
            q.b0 = (1.0 - alpha) / a0;
            q.b1 = -2.0 * c / a0;
            q.b2 = (1.0 + alpha) / a0;
        }
        else
        {
            q.b0 = (1.0 - c) / 2.0 / a0;
            q.b1 = (1.0 - c) / a0;
            q.b2 = (1.0 - c) / 2.0 / a0;
        }
        q.a1 = -2.0 * c / a0;
        q.a2 = (1.0 - alpha) / a0;
        return q;
    }

    // Advances the history, so it must be called exactly once per sample and in order.
    double operator() (double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// The same seed repeats the same sequence, which lets two splits be fed identical input. A length
// of 0 gives an empty vector.
std::vector<Frame> noiseFrames (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> d (-1.0, 1.0);
    std::vector<Frame> v ((size_t)n);
    for (auto& f : v)
        for (auto& x : f.v)
            x = d (rng);
    return v;
}

// Neighbours share a constant ratio: 4 points from 100 to 8000 give about 100, 431, 1857 and 8000.
// A single point is handled apart because the exponent would be 0 / 0.
std::vector<float> logSpaced (int n, float from, float to)
{
    std::vector<float> f ((size_t)n);
    for (int i = 0; i < n; ++i)
        f[(size_t)i] = n == 1 ? from : from * std::pow (to / from, (float)i / (float)(n - 1));
    return f;
}

/** Runs input through a fresh split; returns count + 1 segments per sample. */
std::vector<Frame> run (MinimumPhaseBandSplit& split, const std::vector<Frame>& input, std::vector<float> hz,
                        bool glide = false)
{
    const int count = (int)hz.size();
    std::vector<Frame> out (input.size() * (size_t)(count + 1));
    for (size_t i = 0; i < input.size(); ++i)
    {
        // Raises each crossover by 0.3 % every 16 samples, including sample 0, to force repeated
        // redesigns. The list was passed by value, so the caller's frequencies stay as they were.
        if (glide && i % 16 == 0)
            for (auto& f : hz)
                f *= 1.003f;
        split.process (input[i], count, hz.data(), out.data() + i * (size_t)(count + 1));
    }
    return out;
}

MinimumPhaseBandSplit prepared (Variant v)
{
    MinimumPhaseBandSplit split;
    split.prepare (fs);
    split.setVariant (v);
    return split;
}

class MinimumPhaseSplit : public ::testing::TestWithParam<Variant>
{
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, so no AVX2 instructions are reached
        // on a CPU without them.
        if (GetParam() == Variant::avx2 && ! GraveloxDSP::cpuFeatures()->avx2)
            GTEST_SKIP() << "no AVX2";
    }
};

TEST_P (MinimumPhaseSplit, OneCrossoverIsALinkwitzRileyLowPassAndItsComplement)
{
    auto split = prepared (GetParam());
    // Without this check, a split that had stayed on another variant could pass while the
    // requested one went untested.
    ASSERT_EQ (split.variant, GetParam());
    // A different gain per signal exposes swapped or mixed signals, which equal impulses would
    // hide.
    const double scale[4] = { 1.0, -0.5, 0.25, 2.0 };
    std::vector<Frame> impulse (16384);
    for (int i = 0; i < 4; ++i)
        impulse[0].v[i] = scale[i];
    const auto out = run (split, impulse, { 1000.0f });

    // Two cascaded second-order Butterworth low passes form the fourth-order Linkwitz-Riley
    // reference.
    auto lp1 = Biquad::make (1000.0, fs, false), lp2 = lp1;
    std::complex<double> h0 = 0, h1 = 0;
    // Multiplying z by this step each sample evaluates the Fourier sum of the impulse response at
    // 1000 Hz alone.
    const std::complex<double> step = std::polar (1.0, -2.0 * pi * 1000.0 / fs);
    std::complex<double> z = 1;
    double worst = 0;
    for (size_t n = 0; n < impulse.size(); ++n)
    {
        const double reference = lp2 (lp1 (n == 0 ? 1.0 : 0.0));
        for (int i = 0; i < 4; ++i)
            worst = std::max (worst, std::abs (out[2 * n].v[i] - scale[i] * reference));
        h0 += out[2 * n].v[0] * z;
        h1 += out[2 * n + 1].v[0] * z;
        z *= step;
    }
    EXPECT_LT (worst, 1e-12);
    // At the crossover each band has half amplitude, 20 * log10(0.5) = -6.0206 dB. Their sum
    // reaches 1 only because they are also in phase.
    EXPECT_NEAR (20.0 * std::log10 (std::abs (h0)), -6.0206, 0.005);
    EXPECT_NEAR (20.0 * std::log10 (std::abs (h1)), -6.0206, 0.005);
    EXPECT_NEAR (std::abs (h0 + h1), 1.0, 1e-9); // the sum is an allpass
}

TEST_P (MinimumPhaseSplit, SegmentsSumToTheAllpassChain)
{
    for (const int count : { 1, 4, 10 })
    {
        SCOPED_TRACE (count);
        auto split = prepared (GetParam());
        const auto hz = logSpaced (count, 45.0f, 15000.0f);
        const auto input = noiseFrames (4096, 7);
        const auto out = run (split, input, hz);

        // One chain per signal, since each biquad keeps its own history. The array size of 10 must
        // cover the largest count in the loop above.
        std::vector<std::array<Biquad, 10>> chains (4);
        for (auto& chain : chains)
            for (int c = 0; c < count; ++c)
                chain[(size_t)c] = Biquad::make (hz[(size_t)c], fs, true);
        double worst = 0;
        for (size_t n = 0; n < input.size(); ++n)
            for (int i = 0; i < 4; ++i)
            {
                double reference = input[n].v[i];
                for (int c = 0; c < count; ++c)
                    reference = chains[(size_t)i][(size_t)c](reference);
                double sum = 0;
                for (int s = 0; s <= count; ++s)
                    sum += out[n * (size_t)(count + 1) + (size_t)s].v[i];
                worst = std::max (worst, std::abs (sum - reference));
            }
        EXPECT_LT (worst, 1e-10);
    }
}

TEST_P (MinimumPhaseSplit, TheFourSignalsDoNotInteract)
{
    const auto hz = logSpaced (4, 100.0f, 8000.0f);
    const auto mixed = noiseFrames (777, 3);
    auto split = prepared (GetParam());
    const auto together = run (split, mixed, hz);
    for (int lane = 0; lane < 4; ++lane)
    {
        std::vector<Frame> alone (mixed.size());
        // The other three signals stay at zero, so their outputs must be exactly 0, while this one
        // must match the mixed run without any tolerance.
        for (size_t n = 0; n < mixed.size(); ++n)
            alone[n].v[lane] = mixed[n].v[lane];
        auto single = prepared (GetParam());
        const auto out = run (single, alone, hz);
        for (size_t k = 0; k < out.size(); ++k)
            for (int i = 0; i < 4; ++i)
                ASSERT_EQ (out[k].v[i], i == lane ? together[k].v[i] : 0.0) << lane << " " << k << " " << i;
    }
}

TEST_P (MinimumPhaseSplit, FrequenciesAreLimitedTo20HzAndTheNyquistMargin)
{
    const auto input = noiseFrames (500, 11);
    struct Case
    {
        float asked, designed;
    };
    for (const auto& c :
         { Case{ 5.0f, 20.0f }, Case{ -100.0f, 20.0f }, Case{ 30000.0f, 21600.0f }, Case{ 21601.0f, 21600.0f } })
    {
        auto a = prepared (GetParam());
        auto b = prepared (GetParam());
        // One crossover gives two segments per sample, so index 999 is the upper segment of the
        // last of 500 samples, and it reflects the filter state built up over the whole run.
        EXPECT_EQ (run (a, input, { c.asked })[999].v[0], run (b, input, { c.designed })[999].v[0]) << c.asked;
        // The cache key is the requested frequency, not the clamped one, so repeating an
        // out-of-range request still compares as unchanged.
        EXPECT_EQ (a.minimumPhaseSections[0].designedHz, c.asked);
    }
    const double g = std::tan (pi * 20.0 / fs);
    const auto s = MinimumPhaseBandSplit::design (5.0f, fs);
    // Compared exactly, so the order of operations matters here: an algebraically equal form could
    // round differently.
    EXPECT_EQ (s.a1, 1.0 / ((std::sqrt (2.0) + g) * g + 1.0));
    EXPECT_EQ (s.a2, g * s.a1);
    EXPECT_EQ (s.a3, g * g * s.a1);

    MinimumPhaseBandSplit low;
    low.prepare (2000.0);
    EXPECT_EQ (low.minimumPhaseSampleRate, 8000.0);
}

TEST_P (MinimumPhaseSplit, CoefficientsAreRecomputedOnlyWhenAFrequencyMoved)
{
    auto split = prepared (GetParam());
    for (const auto& s : split.minimumPhaseSections)
    {
        // Before the first process call, -1 marks a section as not yet designed.
        EXPECT_EQ (s.a1, 1.0);
        EXPECT_EQ (s.designedHz, -1.0f);
    }
    float hz[3] = { 200.0f, 2000.0f, 9000.0f };
    Frame in{}, out[4];
    in.v[0] = 1.0;
    split.process (in, 3, hz, out);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ (split.minimumPhaseSections[c].a1, MinimumPhaseBandSplit::design (hz[c], fs).a1);
    // Only the first count sections are designed; the fourth keeps its marker.
    EXPECT_EQ (split.minimumPhaseSections[3].designedHz, -1.0f);

    // The planted value survives as long as the frequency is unchanged, and is replaced once 2000
    // Hz becomes 2001 Hz.
    split.minimumPhaseSections[1].a1 = 0.25; // still marked as designed for 2000 Hz
    split.process (in, 3, hz, out);
    EXPECT_EQ (split.minimumPhaseSections[1].a1, 0.25);
    hz[1] = 2001.0f;
    split.process (in, 3, hz, out);
    EXPECT_EQ (split.minimumPhaseSections[1].a1, MinimumPhaseBandSplit::design (2001.0f, fs).a1);

    split.reset();
    EXPECT_EQ (split.minimumPhaseSections[1].designedHz, -1.0f);
    EXPECT_EQ (split.states.allpass[0].ic1[0], 0.0);
    EXPECT_EQ (split.states.compensation[0][2].ic2[0], 0.0);
}

TEST_P (MinimumPhaseSplit, OutputDoesNotDependOnWhereTheRunIsCut)
{
    const auto hz = logSpaced (6, 60.0f, 12000.0f);
    const auto input = noiseFrames (1500, 5);
    auto whole = prepared (GetParam());
    const auto reference = run (whole, input, hz);

    // Cuts after the first sample, in the middle, and just before the last of the 1500 samples.
    for (const size_t cut : { size_t (1), size_t (333), size_t (1499) })
    {
        auto first = prepared (GetParam());
        const auto head = run (first, { input.begin(), input.begin() + (long)cut }, hz);
        auto second = first; // a plain value: the copy carries on where the original stopped
        const auto tail = run (second, { input.begin() + (long)cut, input.end() }, hz);
        ASSERT_EQ (head.size() + tail.size(), reference.size());
        for (size_t k = 0; k < reference.size(); ++k)
        {
            const auto& got = k < head.size() ? head[k] : tail[k - head.size()];
            for (int i = 0; i < 4; ++i)
                ASSERT_EQ (got.v[i], reference[k].v[i]) << cut << " " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Variants, MinimumPhaseSplit, ::testing::Values (Variant::scalar, Variant::avx2),
                          [] (const auto& info) { return info.param == Variant::avx2 ? "Avx2" : "Scalar"; });

// Needs both variants in one test, so it stands outside the parameterised suite and does its own
// CPU check.
TEST (MinimumPhaseSplitVector, EqualsScalarBitForBit)
{
    if (! GraveloxDSP::cpuFeatures()->avx2)
        GTEST_SKIP() << "no AVX2";
    for (const int count : { 1, 2, 4, 7, 10 })
        for (const int length : { 0, 1, 3, 4, 1023 })
        {
            const auto input = noiseFrames (length, (unsigned)(count * 100 + length));
            const auto hz = logSpaced (count, 30.0f, 18000.0f);
            auto scalar = prepared (Variant::scalar);
            auto vector = prepared (Variant::avx2);
            // With gliding on, the longest run makes 64 steps, a factor of about 1.21. That
            // carries a top crossover of 18000 Hz past the 21600 Hz limit, so clamped designs are
            // compared too.
            const auto a = run (scalar, input, hz, true);
            const auto b = run (vector, input, hz, true);
            for (size_t k = 0; k < a.size(); ++k)
                for (int i = 0; i < 4; ++i)
                    ASSERT_EQ (a[k].v[i], b[k].v[i]) << count << " " << length << " " << k;
        }
}
} // namespace

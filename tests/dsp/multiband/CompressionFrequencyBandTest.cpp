/*
 * Tests a two-channel band filter that blends a high-pass and a low-pass in as its edges leave 20
 * and 20000 Hz. The tests cover exact pass-through, the timing of the edge ramp, the settled
 * magnitude response, and equality of processBlock with the per-sample path. Callers prepare
 * first, then set edges, then call beginFrame once per frame before processSample for each
 * channel, since the ramps advance per frame and are shared by the channels.
 */
#include "dsp/multiband/CompressionFrequencyBand.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr double fs = 48000.0;

// Measures the steady-state gain on channel 0 by comparing output and input energy for one second
// of sine.
double sineGainDb (CompressionFrequencyBand& band, double hz)
{
    double in = 0.0, out = 0.0;
    for (int i = 0; i < 48000; ++i)
    {
        band.beginFrame();
        const float x = (float)std::sin (2.0 * M_PI * hz * i / fs);
        const float y = band.processSample (0, x);
        // The first half second is dropped so that the 960-frame edge ramp and the filter
        // transient do not count.
        if (i >= 24000)
        {
            in += (double)x * x;
            out += (double)y * y;
        }
    }
    // These are sums of squares, hence 10 rather than 20 times the logarithm.
    return 10.0 * std::log10 (out / in);
}

TEST (CompressionFrequencyBand, FullRangePassesInputUnchanged)
{
    CompressionFrequencyBand band;
    band.prepare (fs);
    band.setEdges (20.0f, 20000.0f);
    for (int i = 0; i < 2000; ++i)
    {
        band.beginFrame();
        const float x = (float)std::sin (0.01 * i) * 0.5f;
        // Exact equality means that even a filter mixed in at a tiny amount would fail here.
        ASSERT_EQ (band.processSample (1, x), x);
    }
}

TEST (CompressionFrequencyBand, LowEdgeRampsOverTwentyMilliseconds)
{
    CompressionFrequencyBand band;
    band.prepare (fs);
    band.setEdges (200.0f, 20000.0f);
    // 0.02 s at 48 kHz is 960 frames, so the amount should be 0.5 after frame 480 and 1 after the
    // last.
    const int length = (int)(0.02 * fs);
    for (int i = 1; i <= length; ++i)
    {
        band.beginFrame();
        ASSERT_NEAR (band.highPassAmount, (float)i / length, 1e-5) << i;
    }
    // By the end of the ramp the filter must be designed for the final 200 Hz edge, not for an
    // intermediate cutoff.
    EXPECT_DOUBLE_EQ (band.highPass.designedG, std::tan (M_PI * 200.0 / fs));
    // A high edge left at 20000 keeps the low-pass entirely out of the mix.
    EXPECT_EQ (band.lowPassAmount, 0.0f);

    // Same edges again: nothing restarts.
    band.setEdges (200.0f, 20000.0f);
    EXPECT_FALSE (band.highPassAmountRamp.isSmoothing());
}

TEST (CompressionFrequencyBand, SettledSplitMatchesButterworthMagnitude)
{
    struct Case
    {
        float low, high;
        double hz;
    };
    for (const auto& c : { Case{ 200.0f, 20000.0f, 50.0 }, Case{ 200.0f, 20000.0f, 2000.0 },
                           Case{ 20.0f, 1000.0f, 4000.0 }, Case{ 300.0f, 3000.0f, 1000.0 } })
    {
        // A fresh band for each case keeps filter state and ramps from carrying over.
        CompressionFrequencyBand band;
        band.prepare (fs);
        band.setEdges (c.low, c.high);
        // Second-order Butterworth responses at the prewarped (bilinear) frequency.
        auto warped = [] (double f) { return std::tan (M_PI * f / fs); };
        // The two filters act in series, so their magnitudes multiply, and an edge at its
        // full-range value contributes a factor of 1.
        double mag = 1.0;
        if (c.low > 20.0f)
        {
            const double r = warped (c.hz) / warped (c.low);
            mag *= r * r / std::sqrt (1.0 + r * r * r * r);
        }
        if (c.high < 20000.0f)
        {
            // For 4000 Hz against a 1000 Hz edge the warped ratio is about 4.09, giving -24.5 dB.
            // The plain ratio of 4 would give -24.1 dB, well outside the 0.05 dB tolerance.
            const double r = warped (c.hz) / warped (c.high);
            mag *= 1.0 / std::sqrt (1.0 + r * r * r * r);
        }
        EXPECT_NEAR (sineGainDb (band, c.hz), 20.0 * std::log10 (mag), 0.05) << c.low << " " << c.high << " " << c.hz;
    }
}

struct BlockCase
{
    const char* name;
    double rate;
    std::vector<std::pair<float, float>> edges; ///< set before each run of blocks
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo (const BlockCase& c, std::ostream* os)
{
    *os << c.name;
}

class CompressionFrequencyBandBlock : public ::testing::TestWithParam<BlockCase>
{
};

// processBlock against the per-frame calls the strip made, bit for bit, at awkward lengths with the edges
// moving between blocks (also while a ramp is still running).
TEST_P (CompressionFrequencyBandBlock, EqualsPerFrameCalls)
{
    const auto& c = GetParam();
    CompressionFrequencyBand reference;
    reference.prepare (c.rate);
    // Copied after prepare, so both objects start from identical state.
    CompressionFrequencyBand band = reference;

    std::mt19937 rng (5);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const int lengths[] = { 0, 1, 3, 511, 512, 1023 };
    for (size_t run = 0; run < c.edges.size(); ++run)
        for (int b = 0; b < 6; ++b)
        {
            // Adding run rotates the lengths, so edge changes meet different block sizes: 0 and
            // 511 in the first run, 1 and 512 in the second.
            const int n = lengths[(size_t)(b + (int)run) % 6];
            // In the first run only 0 + 1 + 3 frames pass between the two changes, so the second
            // arrives in the middle of a ramp.
            if (b == 0 || b == 3)
            {
                // The second change raises the low edge by half, for example from 200 to 300. Even
                // the full-range case therefore moves from 20 to 30 and engages the high-pass.
                const float low = b == 0 ? c.edges[run].first : c.edges[run].first * 1.5f;
                reference.setEdges (low, c.edges[run].second);
                band.setEdges (low, c.edges[run].second);
            }
            std::vector<float> inL ((size_t)n), inR ((size_t)n), expectedL ((size_t)n), expectedR ((size_t)n);
            for (auto& x : inL)
                x = noise (rng);
            for (auto& x : inR)
                x = 0.5f * noise (rng);
            for (size_t k = 0; k < (size_t)n; ++k)
            {
                reference.beginFrame();
                expectedL[k] = reference.processSample (0, inL[k]);
                expectedR[k] = reference.processSample (1, inR[k]);
            }
            std::vector<float> outL ((size_t)n), outR = inR;
            band.processBlock (inL.data(), outR.data(), outL.data(), outR.data(), n); // right in place
            // An empty block has nothing to compare, but the state checks below still run and show
            // that it advanced nothing.
            if (n > 0)
            {
                ASSERT_EQ (std::memcmp (outL.data(), expectedL.data(), sizeof (float) * (size_t)n), 0)
                    << run << " " << b;
                ASSERT_EQ (std::memcmp (outR.data(), expectedR.data(), sizeof (float) * (size_t)n), 0)
                    << run << " " << b;
            }
            // Matching output alone could hide drift in the filter memory, ramp position or
            // redesign countdown that would only surface in a later block.
            ASSERT_EQ (band.state, reference.state);
            ASSERT_EQ (band.highPassAmount, reference.highPassAmount);
            ASSERT_EQ (band.lowPass.designedG, reference.lowPass.designedG);
            ASSERT_EQ (band.highPassCutoff.countdown, reference.highPassCutoff.countdown);
        }
}

INSTANTIATE_TEST_SUITE_P (
    Edges, CompressionFrequencyBandBlock,
    ::testing::Values (
        BlockCase{ "fullRange48k", 48000.0, { { 20.0f, 20000.0f }, { 20.0f, 20000.0f } } },
        BlockCase{ "moving48k", 48000.0, { { 200.0f, 20000.0f }, { 300.0f, 3000.0f }, { 20.0f, 20000.0f } } },
        BlockCase{ "moving8k", 8000.0, { { 100.0f, 2000.0f }, { 20.0f, 20000.0f }, { 500.0f, 900.0f } } }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace

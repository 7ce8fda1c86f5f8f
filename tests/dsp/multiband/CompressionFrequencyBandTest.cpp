#include "dsp/multiband/CompressionFrequencyBand.h"

#include <cmath>
#include <gtest/gtest.h>

namespace
{
constexpr double fs = 48000.0;

double sineGainDb (CompressionFrequencyBand& band, double hz)
{
    double in = 0.0, out = 0.0;
    for (int i = 0; i < 48000; ++i)
    {
        band.beginFrame();
        const float x = (float)std::sin (2.0 * M_PI * hz * i / fs);
        const float y = band.processSample (0, x);
        if (i >= 24000)
        {
            in += (double)x * x;
            out += (double)y * y;
        }
    }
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
        ASSERT_EQ (band.processSample (1, x), x);
    }
}

TEST (CompressionFrequencyBand, LowEdgeRampsOverTwentyMilliseconds)
{
    CompressionFrequencyBand band;
    band.prepare (fs);
    band.setEdges (200.0f, 20000.0f);
    const int length = (int)(0.02 * fs);
    for (int i = 1; i <= length; ++i)
    {
        band.beginFrame();
        ASSERT_NEAR (band.highPassAmount, (float)i / length, 1e-5) << i;
    }
    EXPECT_DOUBLE_EQ (band.highPass.designedG, std::tan (M_PI * 200.0 / fs));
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
        CompressionFrequencyBand band;
        band.prepare (fs);
        band.setEdges (c.low, c.high);
        // Second-order Butterworth responses at the prewarped (bilinear) frequency.
        auto warped = [] (double f) { return std::tan (M_PI * f / fs); };
        double mag = 1.0;
        if (c.low > 20.0f)
        {
            const double r = warped (c.hz) / warped (c.low);
            mag *= r * r / std::sqrt (1.0 + r * r * r * r);
        }
        if (c.high < 20000.0f)
        {
            const double r = warped (c.hz) / warped (c.high);
            mag *= 1.0 / std::sqrt (1.0 + r * r * r * r);
        }
        EXPECT_NEAR (sineGainDb (band, c.hz), 20.0 * std::log10 (mag), 0.05) << c.low << " " << c.high << " " << c.hz;
    }
}
} // namespace

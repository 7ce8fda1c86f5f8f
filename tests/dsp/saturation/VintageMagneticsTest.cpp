/*
 * Feeds the magnetics model simple inputs and reads its fields directly. The tests cover how the
 * sample rate sets the decimation and the smoothing coefficients, where steady and very loud input
 * ends up, and how outputs move between decimated updates. prepare comes first; each
 * observeReadCandidate call then takes one sample and returns a pair of control values, which are
 * 0 and 1 at rest.
 */
#include "dsp/saturation/VintageMagnetics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
struct RateCase
{
    const char* name;
    float rate;
    int decimation;
};
std::ostream& operator<< (std::ostream& os, const RateCase& c)
{
    return os << c.name;
}

class MagneticsRates : public ::testing::TestWithParam<RateCase>
{
};

TEST_P (MagneticsRates, DecimationAndControlRate)
{
    const auto& c = GetParam();
    GraveloxVintageMagnetics m;
    m.prepare (c.rate);
    EXPECT_EQ (m.decimation, c.decimation);
    EXPECT_DOUBLE_EQ (m.decimationInverse, 1.0 / c.decimation);
    // The floor of 8000 matters for the 4 kHz case, whose control rate would otherwise be 4000.
    // The expected factors equal rate / 48000 rounded, and at least 1: 72 kHz gives 1.5 and so 2,
    // 352.8 kHz gives 7.35 and so 7.
    const double R = std::fmax ((double)c.rate / c.decimation, 8000.0);
    EXPECT_DOUBLE_EQ (m.controlRate, R);
    // One-pole coefficients for time constants of 110 ms and 1.5 ms, counted in control steps: at
    // a control rate of 48 kHz these are 5280 and 72 steps.
    EXPECT_DOUBLE_EQ (m.attackCoeff, 1.0 - std::exp (-1.0 / (110.0 * R * 0.001)));
    EXPECT_DOUBLE_EQ (m.inputCoeff, 1.0 - std::exp (-1.0 / (1.5 * R * 0.001)));
}

INSTANTIATE_TEST_SUITE_P (Parts, MagneticsRates,
                          ::testing::Values (RateCase{ "Rate44k1", 44100, 1 }, RateCase{ "Rate48k", 48000, 1 },
                                             RateCase{ "Rate72k", 72000, 2 }, RateCase{ "Rate88k2", 88200, 2 },
                                             RateCase{ "Rate96k", 96000, 2 }, RateCase{ "Rate176k4", 176400, 4 },
                                             RateCase{ "Rate192k", 192000, 4 }, RateCase{ "Rate352k8", 352800, 7 },
                                             RateCase{ "Rate384k", 384000, 8 }, RateCase{ "Rate4k", 4000, 1 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (Magnetics, ConstantHalfSettles)
{
    GraveloxVintageMagnetics m;
    m.prepare (48000.0f);
    std::pair<double, double> r;
    for (int i = 0; i < 48000 * 6; ++i)
        r = m.observeReadCandidate (0.5);
    EXPECT_NEAR (m.smoothedInput, 0.5, 1e-9);
    // The settled values hang together: 1/3 is 0.5 / (1 + 0.5), 3.2/9 is 3.2 times its square, and
    // 0.25 is the square of the input.
    EXPECT_NEAR (m.centre, 1.0 / 3.0, 1e-9);
    EXPECT_NEAR (m.residualEnergy, 0.0, 1e-9);
    EXPECT_NEAR (r.first, 3.2 / 9.0, 1e-6);
    EXPECT_NEAR (m.envelope, 0.25, 1e-6);
    EXPECT_NEAR (r.second, 1.04375, 1e-6);
}

TEST (Magnetics, LoudInputSaturatesDrive)
{
    GraveloxVintageMagnetics m;
    m.prepare (96000.0f);
    std::pair<double, double> r;
    for (int i = 0; i < 96000; ++i)
        r = m.observeReadCandidate (-20.0);
    EXPECT_NEAR (r.second, 1.07, 1e-12);
    EXPECT_LE (r.first, 1.0);
    EXPECT_GE (r.first, 0.0);
}

TEST (Magnetics, DecimatedFirstOutputsAreRestValues)
{
    GraveloxVintageMagnetics m;
    m.prepare (96000.0f);
    const auto a = m.observeReadCandidate (1.0);
    EXPECT_EQ (m.decimationCount, 1);
    const auto b = m.observeReadCandidate (1.0);
    // At 96 kHz two inputs form one window. The second call closes it and sets a new step, but
    // still returns the rest values; only the third call moves.
    EXPECT_EQ (m.decimationCount, 0);
    EXPECT_EQ (a.first, 0.0);
    EXPECT_EQ (a.second, 1.0);
    EXPECT_EQ (b.first, 0.0);
    EXPECT_EQ (b.second, 1.0);
    EXPECT_GT (m.colourStep, 0.0);
    const auto c = m.observeReadCandidate (1.0);
    EXPECT_GT (c.first, 0.0);
}

TEST (Magnetics, BoundsAndNan)
{
    GraveloxVintageMagnetics m;
    m.prepare (96000.0f);
    m.observeReadCandidate (-20.0);
    // The window is still open after one call, so the sums show the limits directly: -20 enters as
    // -8, and its square as 1.
    EXPECT_EQ (m.inputSum, -8.0);
    EXPECT_EQ (m.squareSum, 1.0);
    m.observeReadCandidate (NAN);
    EXPECT_EQ (m.decimationCount, 0); // counted as an input, so the window closed
    EXPECT_TRUE (std::isfinite (m.smoothedInput));
    // The NaN adds nothing to the sum, so the window's mean is -8 / 2 = -4, and one smoothing step
    // from 0 gives -4 times the coefficient.
    EXPECT_NEAR (m.smoothedInput, -4.0 * m.inputCoeff, 1e-12);
}

TEST (Magnetics, ClearKeepsSettings)
{
    GraveloxVintageMagnetics m;
    m.prepare (192000.0f);
    for (int i = 0; i < 100; ++i)
        m.observeReadCandidate (0.7);
    const double coeff = m.energyCoeff;
    m.clear();
    EXPECT_EQ (m.energyCoeff, coeff);
    EXPECT_EQ (m.decimation, 4);
    EXPECT_EQ (m.envelope, 0.0);
    EXPECT_EQ (m.colourRamp, 0.0);
    const auto r = m.observeReadCandidate (0.7);
    EXPECT_EQ (r.first, 0.0);
    EXPECT_EQ (r.second, 1.0);
}

// Between updates the decimated outputs move by equal steps towards the last update's values.
TEST (Magnetics, DecimatedOutputsRampLinearly)
{
    GraveloxVintageMagnetics m;
    m.prepare (192000.0f);
    for (int i = 0; i < 4000; ++i)
        m.observeReadCandidate (0.6 * std::sin (0.01 * i));
    double previous = m.observeReadCandidate (0.3).first;
    for (int i = 0; i < 8; ++i)
    {
        // Has to be read before the call: the call that closes a window replaces the step, while
        // its own output still moves by the old one. Eight calls at a decimation of 4 cross two
        // such updates.
        const double stepBefore = m.colourStep;
        const double now = m.observeReadCandidate (0.3).first;
        EXPECT_NEAR (now - previous, stepBefore, 1e-15) << i;
        previous = now;
    }
}
} // namespace

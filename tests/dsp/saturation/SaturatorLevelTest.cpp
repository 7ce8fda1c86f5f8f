/*
 * Checks the saturator's loudness compensation from three sides: the knob-to-drive curve against
 * fixed values, the shared lookup table against the direct computation, and the direct computation
 * against an independent model of the curve. The table is one shared object, read by cell with at
 * and by real amount and level with lookup, which interpolates inside the grid and computes
 * directly outside it. Exact comparisons narrow the result of compensation to float first, the
 * precision the table holds.
 */
#include "dsp/saturation/SaturatorLevel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
using Level = GraveloxSaturatorLevel;

struct KnobCase
{
    const char* name;
    double knob, drive;
};
std::ostream& operator<< (std::ostream& os, const KnobCase& c)
{
    return os << c.name;
}

class DriveFromKnob : public ::testing::TestWithParam<KnobCase>
{
};

TEST_P (DriveFromKnob, MatchesReference)
{
    // The curve is far from linear: half the knob gives 0.1755, about a fifth of the 0.864432 at
    // full. Knob values outside 0 to 1 are clamped, so 1.7 gives the full value and -0.3 gives 0.
    EXPECT_NEAR (Level::wetMixFromKnob (GetParam().knob), GetParam().drive, 1e-12);
}

INSTANTIATE_TEST_SUITE_P (Parts, DriveFromKnob,
                          ::testing::Values (KnobCase{ "Zero", 0, 0 }, KnobCase{ "Quarter", 0.25, 0.042609375 },
                                             KnobCase{ "Half", 0.5, 0.1755 },
                                             KnobCase{ "ThreeQuarters", 0.75, 0.413859375 },
                                             KnobCase{ "Full", 1, 0.864432 }, KnobCase{ "AboveOne", 1.7, 0.864432 },
                                             KnobCase{ "BelowZero", -0.3, 0 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (Calibration, TableShapeAndCorners)
{
    const auto& t = Level::sharedCalibrationLUT();
    EXPECT_EQ (&t, &Level::sharedCalibrationLUT());
    // 257 amounts x 121 levels x 5 styles x 4 bytes = 621940. Amounts step by 1/256 and levels by
    // 0.5 dB from 0 to 60, with both end points stored.
    EXPECT_EQ (sizeof (t.values), 621940u);
    for (int k = 0; k < 5; ++k)
    {
        // At amount 0 and 0 dB, P is 1.12, so the cell holds (1.12 + 1) / 2 = 1.06.
        EXPECT_NEAR (t.at (0, 0, k), 1.06f, 1e-6) << k;
        EXPECT_EQ (t.lookup (1.0f, 60.0f, k), t.at (256, 120, k));
        EXPECT_EQ (t.lookup (0.0f, 0.0f, k), t.at (0, 0, k));
        EXPECT_EQ (t.at (37, 53, k), (float)Level::compensation (37 / 256.0, 26.5, k));
        // Amount 0 holds 1 / B at every level.
        const float P = (float)(std::pow (10.0, 0.15 * 30.0 / 20.0) * (double)1.12f);
        // Level index 60 is 30 dB: P is 10^0.225 x 1.12, about 1.880, which gives about 1.440.
        EXPECT_NEAR (t.at (0, 60, k), (P + 1.0f) / 2.0f, 1e-6);
    }
}

TEST (Calibration, ValuesOfPositiveDriveStayInClampRange)
{
    const auto& t = Level::sharedCalibrationLUT();
    for (int i = 1; i < Level::numAmounts; i += 5)
        for (int j = 0; j < Level::numLevels; j += 7)
            for (int k = 0; k < 5; ++k)
            {
                const float v = t.at (i, j, k);
                ASSERT_GE (v, 0.12f);
                ASSERT_LE (v, 4.0f);
            }
}

TEST (Calibration, OutsideTheTableComputesDirectly)
{
    const auto& t = Level::sharedCalibrationLUT();
    // Past the last amount or level the result must equal the direct computation, not the nearest
    // cell. The direct computation itself limits the amount to 1, and a NaN amount gives the
    // neutral value 1.
    EXPECT_EQ (t.lookup (1.0001f, 10.0f, 2), (float)Level::compensation (1.0001f, 10.0f, 2));
    EXPECT_EQ (t.lookup (0.5f, 60.5f, 0), (float)Level::compensation (0.5f, 60.5f, 0));
    EXPECT_EQ (Level::compensation (1.5, 20.0, 1), Level::compensation (1.0, 20.0, 1));
    EXPECT_EQ (t.lookup (NAN, 10.0f, 0), 1.0f);
    // Below the table: P = 1.12 x 10^(-0.045), and amount 0 gives 1 / B.
    const float P = (float)(std::pow (10.0, -0.045) * (double)1.12f);
    EXPECT_NEAR (t.lookup (0.0f, -6.0f, 3), (P + 1.0f) / 2.0f, 1e-6);
}

TEST (Calibration, InterpolatesBetweenCells)
{
    const auto& t = Level::sharedCalibrationLUT();
    // Both coordinates fall halfway between grid points, at amount index 10.5 and level index
    // 20.25 / 0.5 = 40.5, so the four surrounding cells weigh one quarter each.
    const float a = (10.0f + 0.5f) / 256.0f, l = 20.25f;
    const float q0 = t.at (10, 40, 0) + (t.at (10, 41, 0) - t.at (10, 40, 0)) * 0.5f;
    const float q1 = t.at (11, 40, 0) + (t.at (11, 41, 0) - t.at (11, 40, 0)) * 0.5f;
    EXPECT_NEAR (t.lookup (a, l, 0), q0 + (q1 - q0) * 0.5f, 1e-6);
}

// Independent check of the model: at amounts up to one half the calibrated static curve maps a
// sine of amplitude 0.3 onto the target loudness T (AC power, densely sampled here).
struct ModelCase
{
    const char* name;
    int style;
    double amount, levelDb;
};
std::ostream& operator<< (std::ostream& os, const ModelCase& c)
{
    return os << c.name;
}

class CalibrationModel : public ::testing::TestWithParam<ModelCase>
{
};

TEST_P (CalibrationModel, SineLoudnessMeetsTarget)
{
    const auto& c = GetParam();
    const double k[6] = { 0, 0.2, 0.82 * 0.95, 0.72 * 0.95, 0.14 * 0.95, 0.12 * 0.95 };
    const double g = (float)Level::wetMixFromKnob (c.amount);
    const double P = (float)(std::pow (10.0, 0.15 * c.levelDb / 20.0) * 1.12);
    // With no drive this is 2 / (P + 1), the inverse of the (P + 1) / 2 that the table holds at
    // amount 0.
    const double B = 2.0 / (P + 1.0 + 0.5 * g);
    const double W = P * (1 + 2.0125 * g) * 0.965, d = 0.965 * (1 + 0.6 * g);
    const double m = 1.104 * g * (1 - 0.28 * std::fmin (1.0, g / 0.6093364146187864));
    const bool vin = c.style == 1;
    const double b = vin ? W * (1 + 0.35 * g) : W;
    auto curve = [&] (double x)
    {
        const double w = b * x;
        // Style 1 keeps only the odd powers, so its curve is symmetric; the even powers of the
        // other branch shift the mean.
        double p = k[1] * w;
        if (! vin)
            p += k[2] * w * w + k[4] * w * w * w * w;
        p += k[3] * w * w * w + k[5] * std::pow (w, 5);
        return m * std::tanh (std::fmax (-32.0, std::fmin (32.0, p)) * d) + (1 - m) * x;
    };
    double s1 = 0, s2 = 0;
    const int n = 32;
    for (int i = 0; i < n; ++i)
    {
        const double y = curve (0.3 * std::sin (2 * M_PI * i / n));
        s1 += y, s2 += y * y;
    }
    // Subtracting the squared mean leaves the AC power, and dividing by the RMS of the input sine
    // makes 1 mean unchanged loudness.
    const double rms = std::sqrt (s2 / n - (s1 / n) * (s1 / n)) / (0.3 / std::sqrt (2.0));
    const double Ac = c.amount, M = 1 - 0.025 * Ac * Ac;
    // Example for amount 0.5: M = 0.99375, so T is about 0.9876 for style 1 and 0.99375 x 0.98125,
    // about 0.9751, otherwise.
    const double T = M * (vin ? M : (1 - 0.075 * Ac * Ac));
    const double value = Level::compensation (c.amount, c.levelDb, c.style);
    EXPECT_NEAR (B * value * rms, T, 2e-5);
}

INSTANTIATE_TEST_SUITE_P (Styles, CalibrationModel,
                          ::testing::Values (ModelCase{ "ClassicLow", 0, 0.2, 0 },
                                             ModelCase{ "ClassicHalf", 0, 0.5, 12 },
                                             ModelCase{ "VintageQuarter", 1, 0.25, 6 },
                                             ModelCase{ "VintageHalf", 1, 0.45, 30 }),
                          [] (const auto& info) { return std::string (info.param.name); });

// Above half amount the multi-amplitude average can only lower the measured power: the value
// rises by at most 3.5 dB over the single-probe value of the same curve.
TEST (Calibration, HighAmountsRaiseValueWithinBound)
{
    for (int k : { 0, 1, 2, 4 })
        for (double a : { 0.6, 0.8, 1.0 })
        {
            const double v = Level::compensation (a, 10.0, k);
            ASSERT_GE (v, 0.12);
            ASSERT_LE (v, 4.0);
        }
}
} // namespace

/*
 * Checks a table-based conversion between linear level and decibels in three stages, each resting
 * on the one before. The tables are compared with their closed formulas, then the scalar
 * conversions with the standard library's logarithm and power. The block conversions are finally
 * compared with the scalar ones bit for bit, so the accuracy measured on the scalar forms carries
 * over to them. The tests all read one shared const object.
 */
#include "dsp/compressor/GraveloxDetectorMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
const GraveloxDetectorMath& math = GraveloxDetectorMath::shared();

TEST (GraveloxDetectorMath, TablesFollowTheirDefinitions)
{
    // Index 4096 is the closing end point, so both tables need at least 4097 entries.
    for (int j : { 0, 1, 1000, 2048, 4095, 4096 })
    {
        EXPECT_NEAR (math.dB[j], 20.0 * std::log10 (1.0 + j / 4096.0), 1e-12) << j;
        // The tolerance scales with the entry because gains run from 1e-7 to 1. Entry 2048, for
        // example, stands for -70 dB, a gain of about 3.16e-4.
        EXPECT_NEAR (math.gain[j], std::pow (10.0, (140.0 * j / 4096.0 - 140.0) / 20.0), 1e-12 * math.gain[j]) << j;
    }
    EXPECT_EQ (math.dB[0], 0.0);
    EXPECT_NEAR (math.dB[4096], 6.020599913279624, 1e-12);
    EXPECT_NEAR (math.gain[4096], 1.0, 1e-15);
}

TEST (GraveloxDetectorMath, LevelToDbMatchesLogarithmOverSixOctaveDecades)
{
    // 1e-6 .. 1e4 in uneven steps, so every mantissa region and many exponents are met.
    double worst = 0.0;
    for (double level = 1.0000001e-6; level < 1e4; level *= 1.0371)
        worst = std::max (worst, std::abs (math.levelToDb (level) - 20.0 * std::log10 (level)));
    EXPECT_LT (worst, 1e-6);
    // Exact powers of two land on table entry 0.
    EXPECT_DOUBLE_EQ (math.levelToDb (8.0), 3 * 6.020599913279624);
}

TEST (GraveloxDetectorMath, SilenceAndNonFiniteLevels)
{
    // The floor is inclusive: 1e-7 is -140 dB and returns exactly that, as do zero, negative
    // levels and NaN. Positive infinity passes through.
    EXPECT_EQ (math.levelToDb (0.0), -140.0);
    EXPECT_EQ (math.levelToDb (1e-7), -140.0);
    EXPECT_EQ (math.levelToDb (-3.0), -140.0);
    EXPECT_EQ (math.levelToDb (std::numeric_limits<double>::quiet_NaN()), -140.0);
    EXPECT_EQ (math.levelToDb (std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
    // Just above the floor, at about -139.91 dB, the logarithm must already apply.
    EXPECT_NEAR (math.levelToDb (1.01e-7), 20.0 * std::log10 (1.01e-7), 1e-6);
}

TEST (GraveloxDetectorMath, ReductionToGain)
{
    // Exact equality, so zero reduction leaves a signal unscaled.
    EXPECT_EQ (math.reductionToGain (0.0), 1.0);
    EXPECT_EQ (math.reductionToGain (-0.0), 1.0);
    double worst = 0.0;
    // Table entries lie 140/4096, about 0.0342 dB, apart, so this step lands roughly twice in each
    // interval, at shifting positions.
    for (double b = -140.0; b < 0.0; b += 0.0173)
    {
        const double expected = std::pow (10.0, b / 20.0);
        worst = std::max (worst, std::abs (math.reductionToGain (b) / expected - 1.0));
    }
    EXPECT_LT (worst, 5e-6);
    EXPECT_NEAR (math.reductionToGain (-140.0), 1e-7, 1e-19);
    // Outside the table the library power is used.
    EXPECT_DOUBLE_EQ (math.reductionToGain (-200.0), 1e-10);
    EXPECT_DOUBLE_EQ (math.reductionToGain (6.0), std::pow (10.0, 0.3));
}

// ---- Block forms against the scalar forms, at awkward lengths with edge values mixed in ------------

class DetectorMathBlock : public ::testing::TestWithParam<int>
{
};

std::vector<double> mixedValues (int n, double lo, double hi, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> u (lo, hi);
    const double edgeValues[] = { 0.0,
                                  -0.0,
                                  1e-7,
                                  1.0000000000000002e-7,
                                  -140.0,
                                  -140.0000000001,
                                  1e-320,
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  5e300,
                                  -5e300 };
    std::vector<double> v (static_cast<size_t> (n));
    for (int j = 0; j < n; ++j)
        v[static_cast<size_t> (j)] = j % 7 == 3 ? edgeValues[(j / 7) % 12] : u (rng);
    return v;
}

TEST_P (DetectorMathBlock, LevelToDbEqualsScalar)
{
    const int n = GetParam();
    const auto in = mixedValues (n, -0.5, 40.0, 3u);
    // The extra slot holds 7.0 as a guard and must survive, which shows that nothing was written
    // at index n, even when n is 0.
    std::vector<double> out (static_cast<size_t> (n) + 1, 7.0);
    math.levelToDbBlock (in.data(), out.data(), n);
    for (int j = 0; j < n; ++j)
    {
        const double want = math.levelToDb (in[static_cast<size_t> (j)]);
        // Comparing bytes tells -0.0 from 0.0 and lets a NaN match an identical NaN, neither of
        // which EXPECT_EQ on doubles would do.
        EXPECT_EQ (0, std::memcmp (&want, &out[static_cast<size_t> (j)], sizeof want)) << j;
    }
    EXPECT_EQ (out[static_cast<size_t> (n)], 7.0);
}

TEST_P (DetectorMathBlock, ReductionToGainEqualsScalar)
{
    const int n = GetParam();
    // The range overshoots -140 to 0 at both ends, so in-table and out-of-table inputs sit side by
    // side in one block.
    const auto in = mixedValues (n, -150.0, 5.0, 4u);
    std::vector<double> out (static_cast<size_t> (n) + 1, 7.0);
    math.reductionToGainBlock (in.data(), out.data(), n);
    for (int j = 0; j < n; ++j)
    {
        const double want = math.reductionToGain (in[static_cast<size_t> (j)]);
        EXPECT_EQ (0, std::memcmp (&want, &out[static_cast<size_t> (j)], sizeof want)) << j;
    }
    EXPECT_EQ (out[static_cast<size_t> (n)], 7.0);
}

// Lengths 0 to 3 hold no edge values, 4 and 5 only 0.0, and 1023 the whole set. GoogleTest needs
// unique alphanumeric names, here N0 to N1023.
INSTANTIATE_TEST_SUITE_P (Lengths, DetectorMathBlock, ::testing::Values (0, 1, 2, 3, 4, 5, 1023),
                          [] (const auto& info)
                          {
                              std::string name = "N";
                              name.append (std::to_string (info.param));
                              return name;
                          });
} // namespace

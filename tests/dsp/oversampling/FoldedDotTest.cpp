/*
 * Checks four implementations of a folded dot product, in which one coefficient weights a pair of
 * samples taken from both ends of the input. Each variant is a function pointer with the CPU
 * features it needs, and the tests skip it where those are absent. One test compares it with a
 * double-precision sum, the other shows that an odd length ignores its middle sample.
 */
#include "dsp/oversampling/FoldedDot.h"
#include "dsp/CpuFeatures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
struct Variant
{
    const char* name;
    GraveloxFoldedDot::Function fn;
    bool needsAvx2, needsFma;
};

std::ostream& operator<< (std::ostream& os, const Variant& v)
{
    return os << v.name;
}

class FoldedDotVariants : public ::testing::TestWithParam<Variant>
{
};

// Integer division drops the middle sample: length 7 sums the pairs (0, 6), (1, 5) and (2, 4).
// Lengths 0 and 1 give 0.
double naiveFolded (const float* x, const float* c, int length)
{
    double s = 0.0;
    for (int i = 0; i < length / 2; ++i)
        s += (double)c[i] * ((double)x[i] + (double)x[length - 1 - i]);
    return s;
}

TEST_P (FoldedDotVariants, EqualsNaiveSumAtAwkwardLengths)
{
    const auto& v = GetParam();
    const auto* cpu = GraveloxDSP::cpuFeatures();
    if ((v.needsAvx2 && ! cpu->avx2) || (v.needsFma && ! cpu->avx2Fma))
        GTEST_SKIP() << "CPU lacks the instruction set";

    std::mt19937 rng (1234);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    // Large enough for the longest read: offset 3 plus 1023 samples, and 511 coefficients.
    std::vector<float> x (1100), c (600);
    for (auto& e : x)
        e = dist (rng);
    for (auto& e : c)
        e = dist (rng);

    for (int length : { 0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 48, 64, 65, 128, 136, 192, 193, 256, 416, 1023 })
        for (int offset : { 0, 3 })
        {
            const double expected = naiveFolded (x.data() + offset, c.data(), length);
            const float got = v.fn (x.data() + offset, c.data(), length);
            // The allowance grows with the square root of the length, from 4e-6 at length 0 to
            // about 1.3e-4 at 1023.
            EXPECT_NEAR (got, expected, 1e-6 * (1.0 + std::sqrt ((double)length)) * 4.0)
                << "length " << length << " offset " << offset;
        }
}

TEST_P (FoldedDotVariants, MiddleSampleOfOddLengthIsUnused)
{
    const auto& v = GetParam();
    const auto* cpu = GraveloxDSP::cpuFeatures();
    if ((v.needsAvx2 && ! cpu->avx2) || (v.needsFma && ! cpu->avx2Fma))
        GTEST_SKIP() << "CPU lacks the instruction set";

    std::vector<float> x (65, 0.25f), c (32, 0.5f);
    const float before = v.fn (x.data(), c.data(), 65);
    // Length 65 pairs indices 0 to 31 with 64 down to 33, which leaves 32 alone in the middle. A
    // large value there must not change a single bit.
    x[32] = 1000.0f;
    EXPECT_EQ (v.fn (x.data(), c.data(), 65), before);
}

INSTANTIATE_TEST_SUITE_P (Variants, FoldedDotVariants,
                          ::testing::Values (Variant{ "FourWide", &GraveloxFoldedDot::fourWide, false, false },
                                             Variant{ "Avx2", &GraveloxFoldedDotAvx2::avx2, true, false },
                                             Variant{ "Fma", &GraveloxFoldedDotAvx2::fma, true, true },
                                             Variant{ "Fma128", &GraveloxFoldedDotAvx2::fma128, true, true }),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace

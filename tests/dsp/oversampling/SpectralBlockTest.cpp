/*
 * Checks a block filter that works through spectra against direct evaluation of its symmetric FIR
 * arithmetic. A case selects the wide or baseline form, one or two channels, and one of two output
 * layouts: added to what the buffer holds, or written to even slots with a scaled, delayed input
 * in the odd slots. The kernel must be prepared before its size is read or a block is run. A
 * second test asks for exact zeros where the input window is silent.
 */
#include "dsp/oversampling/SpectralBlock.h"
#include "dsp/CpuFeatures.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{
// pair defaults to false, so only the two-channel cases in the list below spell it out.
struct Case
{
    const char* name;
    bool wide, accumulate, pair = false;
};

std::ostream& operator<< (std::ostream& os, const Case& c)
{
    return os << c.name;
}

class SpectralBlockForms : public ::testing::TestWithParam<Case>
{
};

// Outputs against a double-precision evaluation of the stage arithmetic; out holds one
// guard value of 0.75 past its end (and before any sum added in the down form).
void check (const std::vector<float>& folded, const std::vector<float>& x, const std::vector<float>& out, int taps,
            int count, int d, bool accumulate)
{
    for (int j = 0; j < count; ++j)
    {
        double sum = 0.0;
        // Each coefficient serves two mirrored taps: with 32 taps, folded[0] multiplies x[j] + x[j
        // + 31], and folded[15] the middle pair x[j + 15] + x[j + 16].
        for (int k = 0; k < taps / 2; ++k)
            sum += (double)folded[(size_t)k] * ((double)x[(size_t)(j + k)] + (double)x[(size_t)(j + taps - 1 - k)]);
        if (accumulate)
            ASSERT_NEAR (out[(size_t)j], 0.75 + sum, 2e-6) << "taps " << taps << " count " << count << " j " << j;
        else
        {
            ASSERT_NEAR (out[(size_t)(2 * j)], sum, 2e-6) << "taps " << taps << " count " << count << " j " << j;
            ASSERT_EQ (out[(size_t)(2 * j + 1)], 0.5f * x[(size_t)(j + taps - 1 - d)]);
        }
    }
    EXPECT_EQ (out.back(), 0.75f) << "wrote past the end, taps " << taps << " count " << count;
}

// At branch lengths of the production stages and counts around the segment sizes.
TEST_P (SpectralBlockForms, EqualNaiveStageArithmetic)
{
    const auto& c = GetParam();
    if (c.wide && ! GraveloxDSP::cpuFeatures()->avx2Fma)
        GTEST_SKIP() << "CPU lacks AVX2/FMA";

    std::mt19937 rng (17);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (int taps : { 2, 32, 64, 104, 136, 416 })
    {
        std::vector<float> folded ((size_t)(taps / 2));
        for (auto& e : folded)
            e = dist (rng) * 0.1f;
        GraveloxSpectralKernel kernel;
        // The wide choice is passed here and not to run or runPair, which receive only the
        // prepared kernel.
        GraveloxSpectralBlock::prepare (kernel, folded.data(), taps, c.wide);
        // A transform of size points yields this many outputs that depend on a complete window; if
        // size were 256, 104 taps would leave 153. Counts one below and one above test the switch
        // to another segment.
        const int segment = kernel.size - taps + 1;

        for (int count : { 0, 1, 7, segment - 1, segment, segment + 1, 2 * segment, 2 * segment + 1, 1023, 2500 })
        {
            // The first output already needs taps samples, so count outputs take taps - 1 more
            // inputs than count.
            std::vector<float> x ((size_t)(taps - 1 + count)), x2 = x;
            for (auto& e : x)
                e = dist (rng);
            for (auto& e : x2)
                e = dist (rng);
            // With 32 taps d is 15, so the odd slot for output j takes x[j + 16], the later of the
            // two middle samples.
            const int d = taps / 2 - 1;
            const size_t outLength = (size_t)(c.accumulate ? count : 2 * count) + 1;
            std::vector<float> out (outLength, 0.75f), out2 = out;
            if (c.pair)
                GraveloxSpectralBlock::runPair (kernel, x.data(), x2.data(), out.data(), out2.data(), count,
                                                c.accumulate, d, 0.5f);
            else
                GraveloxSpectralBlock::run (kernel, x.data(), out.data(), count, c.accumulate, d, 0.5f);
            if (c.pair)
                check (folded, x2, out2, taps, count, d, c.accumulate);
            check (folded, x, out, taps, count, d, c.accumulate);
        }
    }
}

// Outputs whose window holds only zeros are exactly zero, around an isolated burst.
TEST_P (SpectralBlockForms, SilentWindowsGiveExactZeros)
{
    const auto& c = GetParam();
    if (c.wide && ! GraveloxDSP::cpuFeatures()->avx2Fma)
        GTEST_SKIP() << "CPU lacks AVX2/FMA";

    const int taps = 104, count = 900;
    // The equal coefficients keep the burst from cancelling: both samples together give 0.01 * 0.7
    // = 0.007, and each alone is nonzero too.
    std::vector<float> folded ((size_t)(taps / 2), 0.01f);
    GraveloxSpectralKernel kernel;
    GraveloxSpectralBlock::prepare (kernel, folded.data(), taps, c.wide);
    std::vector<float> x ((size_t)(taps - 1 + count), 0.0f);
    x[400] = 1.0f;
    x[401] = -0.3f;
    std::vector<float> out ((size_t)(c.accumulate ? count : 2 * count), 0.0f);
    GraveloxSpectralBlock::run (kernel, x.data(), out.data(), count, c.accumulate, taps / 2 - 1, 0.5f);
    const int stride = c.accumulate ? 1 : 2;
    for (int j = 0; j < count; ++j)
    {
        // Output j sees x[j] to x[j + 103], so it touches the burst from j = 297 to j = 401. A
        // transform spreads rounding residue over its whole segment, so exact zeros outside that
        // range do not come from the arithmetic by itself.
        const bool silent = j + taps - 1 < 400 || j > 401;
        if (silent)
            ASSERT_EQ (out[(size_t)(stride * j)], 0.0f) << j;
        else
            ASSERT_NE (out[(size_t)(stride * j)], 0.0f) << j;
    }
}

INSTANTIATE_TEST_SUITE_P (Forms, SpectralBlockForms,
                          ::testing::Values (Case{ "UpFourWide", false, false }, Case{ "UpWide", true, false },
                                             Case{ "DownFourWide", false, true }, Case{ "DownWide", true, true },
                                             Case{ "UpWidePair", true, false, true },
                                             Case{ "DownFourWidePair", false, true, true }),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace

/*
 * Runs six block filter forms over random linear buffers and compares each result with a plain
 * double-precision sum. Up forms write two output samples per step, a folded sum and a scaled
 * centre sample; down forms add one folded sum per step onto what the output already holds. A case
 * picks the form, run() turns it into the matching call, and isUp() decides both the output size
 * and which rule the result is held to.
 */
#include "dsp/oversampling/BlockUpsampling.h"
#include "dsp/CpuFeatures.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{
enum class Form
{
    upWide,
    upFourWide,
    upTiled,
    downWide,
    downFourWide,
    downOctet
};

struct Case
{
    const char* name;
    Form form;
};

std::ostream& operator<< (std::ostream& os, const Case& c)
{
    return os << c.name;
}

// Gates the two wide<> instantiations only; the other forms run on every machine. A new form that
// needs FMA has to be listed here, or it would execute unsupported instructions instead of being
// skipped.
bool needsFma (Form f)
{
    return f == Form::upWide || f == Form::downWide;
}
bool isUp (Form f)
{
    return f == Form::upWide || f == Form::upFourWide || f == Form::upTiled;
}

// The last two down forms take no d and g because they produce only the folded sum.
void run (Form f, const float* x, float* out, int count, int taps, const float* c, int d, float g)
{
    using namespace GraveloxBlockUpsampling;
    switch (f)
    {
        case Form::upWide:
            wide<false> (x, out, count, taps, c, d, g);
            break;
        case Form::upFourWide:
            upFourWide (x, out, count, taps, c, d, g);
            break;
        case Form::upTiled:
            upTiled (x, out, count, taps, c, d, g);
            break;
        case Form::downWide:
            wide<true> (x, out, count, taps, c, d, g);
            break;
        case Form::downFourWide:
            downFourWide (x, out, count, taps, c);
            break;
        case Form::downOctet:
            downOctet (x, out, count, taps, c);
            break;
    }
}

class LinearBufferForms : public ::testing::TestWithParam<Case>
{
};

// Every form against a double-precision evaluation of the stage arithmetic, at branch
// lengths with even and odd coefficient counts and at counts around the vector widths.
TEST_P (LinearBufferForms, EqualNaiveStageArithmetic)
{
    const auto form = GetParam().form;
    if (needsFma (form) && ! GraveloxDSP::cpuFeatures()->avx2Fma)
        GTEST_SKIP() << "CPU lacks AVX2/FMA";

    std::mt19937 rng (99);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);

    for (int taps : { 2, 6, 8, 16, 42, 64, 84, 136 })
        for (int count : { 0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 1023 })
        {
            // The last step reads index (count - 1) + (taps - 1), so taps - 1 + count samples
            // suffice: taps 6 and count 3 give 8 samples, last index 7.
            std::vector<float> x ((size_t)(taps - 1 + count)), c ((size_t)(taps / 2));
            for (auto& e : x)
                e = dist (rng);
            for (auto& e : c)
                e = dist (rng) * 0.1f;
            const int d = taps / 2 - 1;
            const float g = 0.5f;

            // One element more than the form may write serves as a guard. With count 0 the guard
            // is the whole buffer and has to stay untouched.
            const size_t outLength = (size_t)(isUp (form) ? 2 * count : count) + 1;
            // The 0.75 fill is what the down forms must add onto, and also the guard's value.
            std::vector<float> out (outLength, 0.75f), before = out;
            run (form, x.data(), out.data(), count, taps, c.data(), d, g);

            for (int j = 0; j < count; ++j)
            {
                double even = 0.0;
                // Pairs run from the outside inwards: for taps 6 and j 0 they are (0, 5), (1, 4)
                // and (2, 3).
                for (int k = 0; k < taps / 2; ++k)
                    even += (double)c[(size_t)k] * ((double)x[(size_t)(j + k)] + (double)x[(size_t)(j + taps - 1 - k)]);
                if (isUp (form))
                {
                    ASSERT_NEAR (out[(size_t)(2 * j)], even, 2e-6)
                        << "taps " << taps << " count " << count << " j " << j;
                    // A single float product rounds the same way at any vector width, so this one
                    // is compared exactly, unlike the sums.
                    ASSERT_EQ (out[(size_t)(2 * j + 1)], g * x[(size_t)(j + taps - 1 - d)]);
                }
                else
                    ASSERT_NEAR (out[(size_t)j], 0.75 + even, 2e-6)
                        << "taps " << taps << " count " << count << " j " << j;
            }
            EXPECT_EQ (out.back(), before.back()) << "wrote past the end, taps " << taps << " count " << count;
        }
}

INSTANTIATE_TEST_SUITE_P (Forms, LinearBufferForms,
                          ::testing::Values (Case{ "UpWide", Form::upWide }, Case{ "UpFourWide", Form::upFourWide },
                                             Case{ "UpTiled", Form::upTiled }, Case{ "DownWide", Form::downWide },
                                             Case{ "DownFourWide", Form::downFourWide },
                                             Case{ "DownOctet", Form::downOctet }),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace

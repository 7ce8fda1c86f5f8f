/*
 * Checks which range codes accept a value, the single step of GraveloxADAA2::State branch by
 * branch, and the block kernels of QuinticVectorCandidate. Most step tests build a state by hand,
 * feed it one input and compare the output or the fields with the formula that input selects. The
 * main block tests send the same samples through blockOn on one QuinticLazy and through process on
 * another, and demand equal outputs and history, because the split into chunks must not show in
 * the results. Two further tests count how samples divide into runs and scalar steps.
 */
#include "dsp/saturation/QuinticVectorCandidate.h"
#include "dsp/CpuFeatures.h"
#include "dsp/saturation/ADAA2State.h"
#include "dsp/saturation/Polynomial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
using GraveloxTanhComparison::Polynomial;
using GraveloxTanhComparison::QuinticLazy;
using GraveloxTanhComparison::QuinticVectorCandidate;
using Fits = QuinticVectorCandidate<4>;

struct FitsCase
{
    const char* name;
    double v;
    int code;
    bool expected;
};
std::ostream& operator<< (std::ostream& os, const FitsCase& c)
{
    return os << c.name;
}

class RangeTest : public ::testing::TestWithParam<FitsCase>
{
};

TEST_P (RangeTest, Fits)
{
    EXPECT_EQ (Fits::fits (GetParam().v, GetParam().code), GetParam().expected);
}

constexpr double inf = std::numeric_limits<double>::infinity();
// A cell includes its end nearer zero: magnitude 1 fits code 2 or -2 but not 1 or -1, and
// magnitude 4 fits 4 or -4 but not 3 or -3. Zero of either sign fits 1, and negative zero does not
// fit -1. The non-finite values fit none of the codes tried with them. Codes 0 and 7 both accept
// -5, while 0 refuses 5.
INSTANTIATE_TEST_SUITE_P (
    Parts, RangeTest,
    ::testing::Values (FitsCase{ "OneNotInOne", 1, 1, false }, FitsCase{ "OneInTwo", 1, 2, true },
                       FitsCase{ "MinusOneNotInMinusOne", -1, -1, false },
                       FitsCase{ "MinusOneInMinusTwo", -1, -2, true }, FitsCase{ "FourNotInThree", 4, 3, false },
                       FitsCase{ "FourInFour", 4, 4, true }, FitsCase{ "MinusFourNotInMinusThree", -4, -3, false },
                       FitsCase{ "MinusFourInMinusFour", -4, -4, true }, FitsCase{ "ZeroInOne", 0.0, 1, true },
                       FitsCase{ "NegZeroInOne", -0.0, 1, true }, FitsCase{ "NegZeroNotInMinusOne", -0.0, -1, false },
                       FitsCase{ "MinusFiveCodeZero", -5, 0, true }, FitsCase{ "MinusFiveCodeSeven", -5, 7, true },
                       FitsCase{ "FiveCodeZero", 5, 0, false }, FitsCase{ "InfinityInFour", inf, 4, false },
                       FitsCase{ "MinusInfinity", -inf, -4, false }, FitsCase{ "NanInOne", NAN, 1, false },
                       FitsCase{ "ThreeInThree", 3, 3, true }, FitsCase{ "MinusHalf", -0.5, -1, true }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct Fns
{
    // f is the curve, F1 its first and F2 its second anti-derivative, and step passes them in this
    // order. The expected values below call the same functions, so exact comparisons test the
    // arithmetic of the step and not the curve.
    static double f (double x) { return Polynomial::curve (x); }
    static double F1 (double x) { return Polynomial::first (x); }
    static double F2 (double x) { return Polynomial::second (x); }
};

double step (GraveloxADAA2::State& s, double x)
{
    return s.process (x, Fns::f, Fns::F1, Fns::F2, GraveloxADAA2::GaussianNear{});
}

// x1 is the newer input and x2 the one before it. The four fields have to agree: lastSecond is F2
// at x1, and lastQuotient is the slope of F2 between the two. x1 and x2 must differ, or that slope
// is 0 / 0.
GraveloxADAA2::State stateAt (double x1, double x2)
{
    GraveloxADAA2::State s;
    s.lastInput = x1;
    s.previousInput = x2;
    s.lastSecond = Fns::F2 (x1);
    s.lastQuotient = (Fns::F2 (x1) - Fns::F2 (x2)) / (x1 - x2);
    return s;
}

// The step's maximum must be std::fmax on everything it can meet (magnitudes, so never -0).
TEST (NearInputStep, LargerOfIsFmax)
{
    const double values[] = { 0.0, 1e-300, 0.5, 1.0, 1.0 + 1e-16, 4.0, 1e300, INFINITY, NAN };
    for (const double a : values)
        for (const double b : values)
        {
            // fmax drops a single NaN and returns the other number, so the result is NaN only when
            // both are. That pair needs isnan because NaN does not equal itself. Both orders of a
            // pair are tried, since a plain comparison can treat its left and right side
            // differently when one is NaN.
            const double expected = std::fmax (a, b), got = GraveloxADAA2::largerOf (a, b);
            if (std::isnan (expected))
                EXPECT_TRUE (std::isnan (got)) << a << " " << b;
            else
                EXPECT_EQ (got, expected) << a << " " << b;
        }
}

TEST (NearInputStep, AllEqualLeavesStateUntouched)
{
    GraveloxADAA2::State s;
    EXPECT_EQ (step (s, 0.0), 0.0);
    s.lastInput = s.previousInput = 1.5;
    // 7.0 is a marker: a step that stored lastSecond again would overwrite it. With three equal
    // inputs the result is the curve value itself, so no anti-derivative difference is needed.
    s.lastSecond = 7.0;
    EXPECT_EQ (step (s, 1.5), Fns::f (1.5));
    EXPECT_EQ (s.lastSecond, 7.0);
}

TEST (NearInputStep, GeneralFormulaIsSecondDifference)
{
    // The inputs 3.0, 0.5 and 2.0 are at least 1 apart, so no near-input branch applies. The
    // output is twice the change between the two slopes, divided by 3.0 - 2.0 = 1. Afterwards the
    // history has moved one place, to 3.0 and 0.5.
    auto s = stateAt (0.5, 2.0);
    const double x = 3.0;
    const double expected =
        2.0 * ((Fns::F2 (x) - Fns::F2 (0.5)) / (x - 0.5) - (Fns::F2 (0.5) - Fns::F2 (2.0)) / (0.5 - 2.0)) / (x - 2.0);
    EXPECT_NEAR (step (s, x), expected, 1e-12);
    EXPECT_EQ (s.lastInput, 3.0);
    EXPECT_EQ (s.previousInput, 0.5);
}

TEST (NearInputStep, EqualToleranceUsesFirstAtMidpoint)
{
    auto s = stateAt (1.0, 0.2);
    // At a distance of 5e-6 the two F2 values share many leading digits, which their difference
    // would lose. The slope is therefore F1 halfway, at 1.0000025. The test reads the stored
    // quotient and ignores the output.
    const double x = 1.0 + 5e-6;
    step (s, x);
    EXPECT_EQ (s.lastQuotient, Fns::F1 ((1.0 + x) * 0.5));
}

TEST (NearInputStep, CloseTripleGivesThreePointAverage)
{
    // Each point weights one input by 4 and the other two by 1, over 6: inputs 1.001, 1.0 and
    // 1.002 give 1.001, 1.0005 and 1.0015. The result is the mean of the curve at these points.
    // The grouping of the sums matters, because EXPECT_EQ needs the same rounding as in the step.
    auto s = stateAt (1.0, 1.002);
    const double x = 1.001;
    const double p1 = ((4 * x + 1.0) + 1.002) / 6, p2 = ((4 * 1.0 + x) + 1.002) / 6, p3 = (4 * 1.002 + (1.0 + x)) / 6;
    EXPECT_EQ (step (s, x), (Fns::f (p3) + (Fns::f (p1) + Fns::f (p2))) / 3);
}

TEST (NearInputStep, ReturnToOlderInputGivesMidpointLimit)
{
    // The new input is only 0.0001 from the one before last, and dividing by that gap would
    // magnify rounding errors. The two are merged into mid = 0.50005, with a = 1.49995 as the
    // distance to the input between them. For a constant curve c the formula gives back c.
    auto s = stateAt (2.0, 0.5);
    const double x = 0.5001, mid = (0.5 + x) * 0.5, a = 2.0 - mid;
    const double expected = 2 * ((Fns::F2 (2.0) - Fns::F2 (mid)) - Fns::F1 (mid) * a) / (a * a);
    EXPECT_EQ (step (s, x), expected);
}

TEST (NearInputStep, NanClearsState)
{
    // All four fields must return to zero, not only the inputs: a NaN kept in lastSecond or
    // lastQuotient could spread into later outputs.
    auto s = stateAt (1.0, 0.5);
    EXPECT_EQ (step (s, NAN), 0.0);
    EXPECT_EQ (s.lastInput, 0.0);
    EXPECT_EQ (s.previousInput, 0.0);
    EXPECT_EQ (s.lastSecond, 0.0);
    EXPECT_EQ (s.lastQuotient, 0.0);
}

//==============================================================================
struct BlockCase
{
    const char* name;
    // Template argument for QuinticVectorCandidate; runBlock treats a value other than 1 or 4 as
    // 5.
    int kernel;
    int length;
    int signal; // 0 small noise, 1 slow sine across cells, 2 loud beyond 4, 3 with NaN, 4 zeros,
                // 5 near-equal neighbours, repeats and infinities over every cell
};
std::ostream& operator<< (std::ostream& os, const BlockCase& c)
{
    return os << c.name;
}

std::vector<float> signal (const BlockCase& c)
{
    // The 64 extra samples are not part of the block run. They are fed in afterwards to see
    // whether both engines carry on alike.
    std::vector<float> x ((size_t)c.length + 64);
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> noise (-0.2f, 0.2f);
    for (size_t i = 0; i < x.size(); ++i)
    {
        switch (c.signal)
        {
            case 0:
                x[i] = 0.3f + noise (rng);
                break;
            case 1:
                x[i] = (float)(5.0 * std::sin (0.05 * (double)i));
                break;
            case 2:
                x[i] = 6.0f + noise (rng);
                break;
            case 3:
                // A NaN comes at index 5 and then every 13 samples, so a full chunk of 32 holds
                // two or three and the history restarts inside it.
                x[i] = (i % 13 == 5) ? NAN : (float)(2.0 * std::sin (0.1 * (double)i));
                break;
            case 5:
            {
                // Pairs and triples closer than the near-input tolerances, some exactly equal.
                const float base = (float)(4.5 * std::sin (0.031 * (double)(i / 3)));
                // i / 3 holds base for three samples, and the nudge adds 0, 1 or 2 steps that grow
                // with the value so that they survive float rounding. Every fifth sample gets no
                // nudge, which gives exact repeats such as samples 3 and 5.
                const float nudge = (i % 5 == 0) ? 0.0f : (float)(i % 3) * 1e-6f * (1.0f + std::fabs (base));
                // Index 40 is even and gives minus infinity, 137 is odd and gives plus infinity,
                // and so on every 97 samples.
                x[i] = (i % 97 == 40) ? ((i % 2) ? INFINITY : -INFINITY) : base + nudge;
                break;
            }
            default:
                x[i] = 0.0f;
                break;
        }
    }
    return x;
}

// The kernel number is a template argument, so a number known at run time is turned into one of
// three calls. Each call continues from the state in e, so chunks must be passed in order.
void runBlock (int kernel, QuinticLazy& e, const float* in, float* out, size_t n)
{
    if (kernel == 1)
        QuinticVectorCandidate<1>::blockOn<false> (e, in, out, n, nullptr);
    else if (kernel == 4)
        QuinticVectorCandidate<4>::blockOn<false> (e, in, out, n, nullptr);
    else
        QuinticVectorCandidate<5>::blockOn<false> (e, in, out, n, nullptr);
}

class BlockTanh : public ::testing::TestWithParam<BlockCase>
{
};

// Same outputs and the same later behaviour as per-sample engine I, over chunks of 32.
TEST_P (BlockTanh, EqualsPerSampleEngine)
{
    const auto& c = GetParam();
    const auto x = signal (c);
    QuinticLazy block, single;
    std::vector<float> a (x.size()), b (x.size());
    for (size_t start = 0; start < (size_t)c.length; start += 32)
    {
        // The last chunk is short when the length is no multiple of 32; 1023 ends with 31 samples.
        const size_t n = std::min<size_t> (32, (size_t)c.length - start);
        runBlock (c.kernel, block, x.data() + start, a.data() + start, n);
    }
    for (size_t i = 0; i < (size_t)c.length; ++i)
        b[i] = single.process (x[i]);
    for (size_t i = 0; i < (size_t)c.length; ++i)
        ASSERT_EQ (a[i], b[i]) << "sample " << i;
    // Equal history inputs alone do not prove equal state, since a block can end with pending set.
    // The 64 further samples through process show whether the rest carries over as well.
    EXPECT_EQ (block.history.lastInput, single.history.lastInput);
    EXPECT_EQ (block.history.previousInput, single.history.previousInput);
    // The state carries on identically.
    for (size_t i = (size_t)c.length; i < x.size(); ++i)
        ASSERT_EQ (block.process (x[i]), single.process (x[i])) << "after, sample " << i;
}

INSTANTIATE_TEST_SUITE_P (Kernels, BlockTanh,
                          ::testing::Values (BlockCase{ "J1Len0", 1, 0, 0 }, BlockCase{ "J1Len1", 1, 1, 0 },
                                             BlockCase{ "J1Small", 1, 32, 0 }, BlockCase{ "J1Sine", 1, 1023, 1 },
                                             BlockCase{ "J1Loud", 1, 64, 2 }, BlockCase{ "J1Nan", 1, 256, 3 },
                                             BlockCase{ "J4Len3", 4, 3, 0 }, BlockCase{ "J4Small", 4, 32, 0 },
                                             BlockCase{ "J4Sine", 4, 1023, 1 }, BlockCase{ "J4Loud", 4, 64, 2 },
                                             BlockCase{ "J4Nan", 4, 256, 3 }, BlockCase{ "J4Zeros", 4, 32, 4 },
                                             BlockCase{ "J4bLen1", 5, 1, 0 }, BlockCase{ "J4bLen4", 5, 4, 0 },
                                             BlockCase{ "J4bSmall", 5, 32, 0 }, BlockCase{ "J4bSine", 5, 1023, 1 },
                                             BlockCase{ "J4bLoud", 5, 64, 2 }, BlockCase{ "J4bNan", 5, 256, 3 },
                                             BlockCase{ "J4bZeros", 5, 32, 4 }, BlockCase{ "J4bLen0", 5, 0, 1 },
                                             BlockCase{ "J4bLen3", 5, 3, 1 }, BlockCase{ "J4bLen7", 5, 7, 5 },
                                             BlockCase{ "J4bLen8", 5, 8, 5 }, BlockCase{ "J4bLen9", 5, 9, 5 },
                                             BlockCase{ "J4bNear511", 5, 511, 5 }, BlockCase{ "J4bNear512", 5, 512, 5 },
                                             BlockCase{ "J4bNear1023", 5, 1023, 5 },
                                             BlockCase{ "J4Near1023", 4, 1023, 5 },
                                             BlockCase{ "J1Near1023", 1, 1023, 5 }),
                          [] (const auto& info) { return std::string (info.param.name); });

// Calls longer than a chunk and of odd lengths, over every cell boundary, both zeros and the
// non-finite values: still exactly engine I.
TEST (BlockTanh, LongAndOddCallsEqualPerSampleEngine)
{
    std::vector<float> x (3000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (float)(4.6 * std::sin (0.021 * (double)i) + 0.3 * std::sin (0.9 * (double)i));
    const float specials[] = { NAN, INFINITY, -INFINITY, -0.0f, 0.0f, 1.0f / 0.965f, -2.0f / 0.965f, 4.0f / 0.965f };
    for (size_t i = 0; i < std::size (specials); ++i)
        x[100 + 331 * i] = specials[i];
    for (const int kernel : { 1, 4, 5 })
    {
        QuinticLazy block, single;
        std::vector<float> a (x.size()), b (x.size());
        size_t at = 0;
        // The lengths lie on both sides of 64 and mix in very short calls, so chunks start at many
        // different offsets. They add up to 1977 and must stay within the 3000 samples of x,
        // because runBlock gets bare pointers.
        for (const size_t n : { 1, 3, 63, 64, 65, 127, 2, 1023, 129, 500 })
        {
            runBlock (kernel, block, x.data() + at, a.data() + at, n);
            at += n;
        }
        // at is the number of samples the block engine has taken. The reference must take exactly
        // as many, or the histories compared below would belong to different positions.
        for (size_t i = 0; i < at; ++i)
            b[i] = single.process (x[i]);
        for (size_t i = 0; i < at; ++i)
            ASSERT_EQ (a[i], b[i]) << "kernel " << kernel << " sample " << i;
        EXPECT_EQ (block.history.lastInput, single.history.lastInput);
        EXPECT_EQ (block.history.previousInput, single.history.previousInput);
    }
}

TEST (BlockTanh, OneCellChunkIsOneRunAndLeavesPending)
{
    std::vector<float> x (32, 0.0f), out (32);
    for (size_t i = 0; i < 32; ++i)
        x[i] = 0.2f + 0.01f * (float)i;
    QuinticLazy e;
    // The history lies in the same cell as the inputs, which go from 0.2 to 0.51. The first two
    // samples look back at it, so only then can they join the run and make it 32 long.
    e.history.lastInput = 0.1;
    e.history.previousInput = 0.15;
    GraveloxTanhComparison::QuinticVectorStats stats;
    QuinticVectorCandidate<4>::blockOn<true> (e, x.data(), out.data(), 32, &stats);
    EXPECT_TRUE (e.pending);
    EXPECT_EQ (stats.runs, 1u);
    EXPECT_EQ (stats.runSamples, 32u);
}

TEST (BlockTanh, CellChangeTakesTwoScalarStepsThenRuns)
{
    std::vector<float> x (32, 1.5f), out (32);
    QuinticLazy e;
    // These older inputs lie in another cell than 1.5. Sample 0 looks back at both and sample 1
    // still at 0.3; sample 2 is the first whose three inputs are all 1.5. Two scalar steps
    // therefore leave 32 - 2 = 30 samples for the run.
    e.history.lastInput = 0.3;
    e.history.previousInput = 0.2;
    GraveloxTanhComparison::QuinticVectorStats stats;
    QuinticVectorCandidate<1>::blockOn<true> (e, x.data(), out.data(), 32, &stats);
    EXPECT_EQ (stats.scalarSteps, 2u);
    EXPECT_EQ (stats.runSamples, 30u);
}

TEST (BlockTanh, BeyondFourIsExactlyOne)
{
    std::vector<float> x (32, 5.0f), out (32);
    QuinticLazy e;
    // The history must be beyond 4 as well. Older inputs from a lower part of the curve would
    // enter the averages of the first two samples and pull them below 1.
    e.history.lastInput = e.history.previousInput = 4.5;
    QuinticVectorCandidate<5>::blockOn<false> (e, x.data(), out.data(), 32, nullptr);
    for (float y : out)
        EXPECT_EQ (y, 1.0f);
}
} // namespace

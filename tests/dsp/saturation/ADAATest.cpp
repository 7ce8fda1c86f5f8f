/*
 * Checks the polynomial forms of ADAA against curves and anti-derivatives rebuilt here from plain
 * coefficients, and its block forms against per-sample runs. A parameter case picks style, weights
 * and input; helpers turn it into a Poly for the expected value and into the matching call on a
 * stage. A stage carries its last two scaled inputs from call to call, so each path under
 * comparison needs its own stage, fed the same samples in the same order from the same history.
 * The shared block checks also compare the history left behind, since the next call starts from
 * it.
 */
#include "dsp/saturation/ADAA.h"
#include "dsp/CpuFeatures.h"
#include "dsp/saturation/PolynomialKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
// Polynomial coefficients a1..a5 of a style, written out independently of the code under test.
struct Poly
{
    // The index equals the power, so the loops below run from 1 to 5 without an offset.
    double a[6]; // a[0] unused (no constant term)
};

Poly classic()
{
    return { { 0, 0.2, 0.82 * 0.95, 0.72 * 0.95, 0.14 * 0.95, 0.12 * 0.95 } };
}
Poly punch()
{
    return { { 0, 0.2, 0.82 * 0.95 * 0.8, 0.72 * 0.95 * 1.1, 0.14 * 0.95 * 1.5, 0.12 * 0.95 * 2 } };
}
// Both even coefficients are zero, which makes the curve odd: negating the input negates the
// output. At colour 0.5 the cube gets 0.684 * 1.09 = 0.74556 and the fifth power 0.114 * 1.175 =
// 0.13395.
Poly vintage (double colour)
{
    return { { 0, 0.2, 0, 0.72 * 0.95 * (1 + 0.18 * colour), 0, 0.12 * 0.95 * (1 + 0.35 * colour) } };
}

long double p (const Poly& k, long double x)
{
    // xn is multiplied before it is used, so starting at 1 gives the first power on the first
    // pass.
    long double y = 0, xn = 1;
    for (int i = 1; i <= 5; ++i)
        y += k.a[i] * (xn *= x);
    return y;
}
long double P1 (const Poly& k, long double x) // first anti-derivative
{
    // Starting at x raises each power by one: for i = 1 the term is a1 * x^2 / 2. The constant of
    // integration is left at zero, as it would cancel in the differences taken below.
    long double y = 0, xn = x;
    for (int i = 1; i <= 5; ++i)
        y += k.a[i] * (xn *= x) / (i + 1);
    return y;
}
long double P2 (const Poly& k, long double x) // second anti-derivative
{
    // For i = 1 the term is a1 * x^3 / 6. A constant or linear term could be added without
    // changing the second difference that uses this.
    long double y = 0, xn = x * x;
    for (int i = 1; i <= 5; ++i)
        y += k.a[i] * (xn *= x) / ((i + 1) * (i + 2));
    return y;
}
// The limit applies to the finished average. Clamping the curve before integration would give
// other values whenever only part of the interval exceeds 32.
double clamp32 (long double y)
{
    return (double)std::fmin (32.0L, std::fmax (-32.0L, y));
}

// Mean of the polynomial between two consecutive scaled inputs, as the anti-derivative difference
// over the input difference. Equal inputs would give 0 / 0, so the curve value, which is the limit
// of that mean, is returned for them.
double firstReference (const Poly& k, double x0, double x1)
{
    if (x0 == x1)
        return clamp32 (p (k, x0));
    return clamp32 ((P1 (k, x0) - P1 (k, x1)) / ((long double)x0 - x1));
}
// Twice the divided difference of two neighbouring slopes of P2. There is no branch for equal
// inputs: all three must be well apart, and the caller checks that. For a constant curve c, P2 is
// c * x^2 / 2, the slopes differ by c * (x0 - x2) / 2 and the result is c again.
double secondReference (const Poly& k, double x0, double x1, double x2)
{
    const long double d01 = (P2 (k, x0) - P2 (k, x1)) / ((long double)x0 - x1);
    const long double d12 = (P2 (k, x1) - P2 (k, x2)) / ((long double)x1 - x2);
    return clamp32 (2 * (d01 - d12) / ((long double)x0 - x2));
}

//==============================================================================
struct ReferenceCase
{
    const char* name;
    int form; // 0 Classic first, 1 Classic second, 2 Punch first, 3 Vintage second colour 0.5
    double expected[5];
};
std::ostream& operator<< (std::ostream& os, const ReferenceCase& c)
{
    return os << c.name;
}

class PolynomialReference : public ::testing::TestWithParam<ReferenceCase>
{
};

TEST_P (PolynomialReference, FromZeroHistory)
{
    const auto& c = GetParam();
    // The repeated 3.0 tells the orders apart. For Classic the first-order form then sees two
    // equal inputs and returns the curve, about 56 before the clamp, while the second-order form
    // still has 1.5 in its window and stays at 31.37.
    const float inputs[5] = { 0.5f, 1.0f, 1.5f, 3.0f, 3.0f };
    ADAA stage;
    for (int i = 0; i < 5; ++i)
    {
        float y = 0;
        switch (c.form)
        {
            case 0:
                y = stage.polynomial5First<0> (inputs[i]);
                break;
            case 1:
                y = stage.polynomial5Settled<0> (inputs[i], 0.0f);
                break;
            case 2:
                y = stage.polynomial5First<2> (inputs[i]);
                break;
            default:
                y = stage.polynomial5Settled<1> (inputs[i], 0.5f);
                break;
        }
        // The tolerance is relative and close to float precision. As an example, 0.5 scales to
        // 0.4825, and with zero history the first Classic value is P1(0.4825) / 0.4825 = 0.12985.
        EXPECT_NEAR (y, c.expected[i], std::fabs (c.expected[i]) * 2e-7) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Parts, PolynomialReference,
    ::testing::Values (
        ReferenceCase{ "ClassicFirst", 0, { 0.129848838, 0.932033002, 3.2729876, 23.2486839, 32 } },
        ReferenceCase{ "ClassicSecond", 1, { 0.0706985071, 0.447172701, 1.92193222, 12.3130255, 31.3669491 } },
        ReferenceCase{ "PunchFirst", 2, { 0.120896965, 0.929861367, 3.6506381, 32, 32 } },
        ReferenceCase{ "VintageSecond", 3, { 0.0407082736, 0.232630774, 1.10786617, 8.94431686, 24.5736828 } }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct FormCase
{
    const char* name;
    int style; // -1 weighted (b, c, d, e below), 0, 1, 2
    float b, c, d, e;
    double scale; // input amplitude
};
std::ostream& operator<< (std::ostream& os, const FormCase& c)
{
    return os << c.name;
}

// Must describe the same curve as the calls in first and second. Style 1 reads d as its colour,
// the weighted style as one of four weights. There b scales the even powers and e the odd ones
// above the linear term, which stays at 0.2. With weights 0.4, 0.3, 0.2 and 0.8 the square gets
// 0.779 * 0.4 * 0.94 = 0.292904 and the cube 0.684 * 0.8 * 1.066 = 0.5833152.
Poly polyOf (const FormCase& c)
{
    if (c.style == 0)
        return classic();
    if (c.style == 1)
        return vintage (c.d);
    if (c.style == 2)
        return punch();
    const double k2 = 0.82 * 0.95, k3 = 0.72 * 0.95, k4 = 0.14 * 0.95, k5 = 0.12 * 0.95;
    return { { 0, 0.2, k2 * c.b * (1 - 0.2 * c.c), k3 * c.e * (1 + 0.1 * c.c + 0.18 * c.d), k4 * c.b * (1 + 0.5 * c.c),
               k5 * c.e * (1 + c.c + 0.35 * c.d) } };
}

// The style is a template argument, so a style known only at run time needs this switch. Style 1
// passes its colour in the same position as d of the weighted call.
float first (ADAA& s, const FormCase& c, float x)
{
    switch (c.style)
    {
        case 0:
            return s.polynomial5First<0> (x);
        case 1:
            return s.polynomial5First<1> (x, 0, 0, c.d, 0);
        case 2:
            return s.polynomial5First<2> (x);
        default:
            return s.polynomial5First<-1> (x, c.b, c.c, c.d, c.e);
    }
}
// The settled form takes the colour as its second argument, while the weighted case goes through
// polynomial5 with all four weights. Each call moves s on by one sample, so call it exactly once
// per input.
float second (ADAA& s, const FormCase& c, float x)
{
    switch (c.style)
    {
        case 0:
            return s.polynomial5Settled<0> (x, 0);
        case 1:
            return s.polynomial5Settled<1> (x, c.d);
        case 2:
            return s.polynomial5Settled<2> (x, 0);
        default:
            return s.polynomial5 (x, c.b, c.c, c.d, c.e);
    }
}

class PolynomialForms : public ::testing::TestWithParam<FormCase>
{
};

// Against the anti-derivative quotients computed in long double from the plain polynomial.
TEST_P (PolynomialForms, MatchAntiDerivativeQuotients)
{
    const auto& c = GetParam();
    const Poly k = polyOf (c);
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist ((float)-c.scale, (float)c.scale);
    // Each form advances the history of its stage, so sharing one stage would feed every sample
    // twice.
    ADAA a, b;
    double x1 = 0, x2 = 0, x1b = 0;
    for (int i = 0; i < 400; ++i)
    {
        const float x = dist (rng);
        // The stage keeps its history as the input times 0.965 in double, so the reference has to
        // use the same product.
        const double x0 = 0.965 * (double)x;
        const double y1 = first (a, c, x), y2 = second (b, c, x);
        const double r1 = firstReference (k, x0, x1b);
        // Float branch below 8: relative float accuracy on the terms.
        EXPECT_NEAR (y1, r1, 2e-6 * (1 + std::fabs (r1)) * (1 + std::fabs (x0) * std::fabs (x0))) << i;
        // The reference divides by these differences, and close inputs would leave it with too few
        // good digits. Both stages have already taken x, so skipping the comparison does not
        // disturb their histories. The first sample is skipped because x1 and x2 are both still 0.
        if (std::fabs (x0 - x1) > 0.05 && std::fabs (x1 - x2) > 0.05 && std::fabs (x0 - x2) > 0.05)
        {
            const double r2 = secondReference (k, x0, x1, x2);
            EXPECT_NEAR (y2, r2, 1e-5 * (1 + std::fabs (r2))) << i;
        }
        x2 = x1;
        x1 = x0;
        x1b = x0;
    }
}

// A constant input collapses both forms to the polynomial itself.
TEST_P (PolynomialForms, ConstantInputGivesPolynomial)
{
    const auto& c = GetParam();
    const Poly k = polyOf (c);
    for (float x : { -0.7f, 0.3f, 1.2f })
    {
        ADAA a, b;
        float y1 = 0, y2 = 0;
        // Three calls fill the current input and both history slots, which the second-order form
        // needs; the first-order form is settled from the second call. Only the last outputs are
        // compared.
        for (int i = 0; i < 3; ++i)
            y1 = first (a, c, x), y2 = second (b, c, x);
        const double r = clamp32 (p (k, 0.965 * (double)x));
        EXPECT_NEAR (y1, r, 2e-6 * (1 + std::fabs (r)));
        EXPECT_NEAR (y2, r, 2e-6 * (1 + std::fabs (r)));
    }
}

// WarmWeights sets only b, which leaves powers one, two and four. ClassicLarge draws up to 12, or
// 11.58 after scaling, and so also passes 8, where the first-order form changes from float to
// double.
INSTANTIATE_TEST_SUITE_P (
    Styles, PolynomialForms,
    ::testing::Values (FormCase{ "Classic", 0, 0, 0, 0, 0, 1.5 }, FormCase{ "Vintage", 1, 0, 0, 0.7f, 0, 1.5 },
                       FormCase{ "Punch", 2, 0, 0, 0, 0, 1.5 }, FormCase{ "Weighted", -1, 0.4f, 0.3f, 0.2f, 0.8f, 1.5 },
                       FormCase{ "WarmWeights", -1, 1, 0, 0, 0, 1.5 }, FormCase{ "ClassicLarge", 0, 0, 0, 0, 0, 12 }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST (PolynomialFront, ZeroInputZeroHistoryGivesZero)
{
    // One stage can serve all three calls because a zero input leaves the history at zero for the
    // next.
    ADAA a;
    EXPECT_EQ (a.polynomial5First<0> (0.0f), 0.0f);
    EXPECT_EQ (a.polynomial5Settled<0> (0.0f, 0), 0.0f);
    EXPECT_EQ (a.polynomial5 (0.0f, 1, 0, 0, 1), 0.0f);
}

TEST (PolynomialFront, LargeInputsSaturateExactly)
{
    // The input scales to 9.65. Even the first call, with zero history, has a first-order mean of
    // about 2000, so the result is exactly 32 from the start and not only once the input has
    // settled.
    ADAA a, b;
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (a.polynomial5First<0> (10.0f), 32.0f);
        EXPECT_EQ (b.polynomial5Settled<2> (10.0f, 0), 32.0f);
    }
    ADAA c;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (c.polynomial5Settled<1> (-10.0f, 1.0f), -32.0f);
}

TEST (PolynomialFront, VintageColourZeroConstant)
{
    ADAA a;
    // u is 0.772, and the long literals are 0.72 * 0.95 and 0.12 * 0.95 as doubles. At colour 0
    // the curve gives about 0.5004.
    const double u = 0.965 * 0.8;
    float y = 0;
    for (int i = 0; i < 3; ++i)
        y = a.polynomial5Settled<1> (0.8f, 0.0f);
    EXPECT_NEAR (y, 0.2 * u + 0.6839999999999999 * u * u * u + 0.11399999999999999 * u * u * u * u * u, 1e-7);
}

TEST (PolynomialFront, FloatBranchUpToEightDoubleAbove)
{
    // Exactly 8 after scaling stays in float; the double branch above must agree closely too.
    const float at8 = (float)(8.0 / 0.965);
    ADAA a;
    a.polynomial5First<0> (at8);
    // lastInput holds the scaled value. Rounding 8.0 / 0.965 to float can move the product
    // slightly off 8, hence the 1e-6.
    EXPECT_LE (std::fabs (a.lastInput), 8.0 + 1e-6);
    ADAA b;
    const float y = b.polynomial5First<1> (0.1f, 0, 0, 0.0f, 0);
    // The call before left 0.0965 in the history, so the reference for z takes that as its older
    // input.
    const float z = b.polynomial5First<1> (8.5f, 0, 0, 0.0f, 0);
    EXPECT_NEAR (y, firstReference (vintage (0), 0.965 * 0.1, 0), 1e-7);
    EXPECT_NEAR (z, firstReference (vintage (0), 0.965 * 8.5, 0.965 * 0.1), 1e-4);
}

TEST (PolynomialFront, NonFiniteClearsHistory)
{
    ADAA a;
    // Two finite inputs first put non-zero values into both history slots; without them the zero
    // checks after the NaN would hold even if nothing were cleared.
    a.polynomial5Settled<0> (0.5f, 0);
    a.polynomial5Settled<0> (0.7f, 0);
    EXPECT_EQ (a.polynomial5Settled<0> (NAN, 0), 0.0f);
    EXPECT_EQ (a.lastInput, 0.0);
    EXPECT_EQ (a.previousInput, 0.0);
    ADAA fresh;
    EXPECT_EQ (a.polynomial5Settled<0> (0.4f, 0), fresh.polynomial5Settled<0> (0.4f, 0));
    EXPECT_EQ (a.polynomial5First<0> (INFINITY), 0.0f);
}

//==============================================================================
struct ChunkCase
{
    const char* name;
    int width;
    int length;
    float amplitude;
    int nanAt; // -1 none
};
std::ostream& operator<< (std::ostream& os, const ChunkCase& c)
{
    return os << c.name;
}

class PolynomialChunks : public ::testing::TestWithParam<ChunkCase>
{
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, so a CPU without AVX2 does not reach
        // the width 8 kernels.
        if (GetParam().width == 8 && ! GraveloxDSP::cpuFeatures()->avx2)
            GTEST_SKIP() << "no AVX2";
    }

    std::vector<float> input() const
    {
        const auto& c = GetParam();
        // The seed depends only on length and width, so both tests of a case see the same samples.
        std::mt19937 rng ((unsigned)(c.length * 31 + c.width));
        std::uniform_real_distribution<float> dist (-c.amplitude, c.amplitude);
        std::vector<float> x ((size_t)c.length);
        for (auto& v : x)
            v = dist (rng);
        // The NaN replaces a sample after all draws are done, which leaves the other samples as
        // they were.
        if (c.nanAt >= 0 && c.nanAt < c.length)
            x[(size_t)c.nanAt] = NAN;
        return x;
    }
};

template <int S> void checkFirst (const std::vector<float>& x, int width)
{
    std::vector<float> colour (x.size());
    for (size_t i = 0; i < colour.size(); ++i)
        colour[i] = S == 1 ? (float)(0.5 + 0.5 * std::sin (0.01 * (double)i)) : 0.0f;
    ADAA chunked, single;
    // A non-zero start shows whether the block uses the history it is given. With length 0 it must
    // leave the 0.3 in place.
    chunked.lastInput = single.lastInput = 0.3;
    std::vector<float> a (x.size()), b (x.size());
    chunked.polynomial5FirstBlock<S> (x.data(), colour.data(), a.data(), (int)x.size(), width);
    for (size_t i = 0; i < x.size(); ++i)
        b[i] = single.polynomial5First<S> (x[i], 0, 0, colour[i], 0);
    // The first-order block must give the very same values. This works at a NaN input too, because
    // the output there is 0; a NaN output would fail, as NaN equals nothing.
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ (a[i], b[i]) << "style " << S << " sample " << i;
    EXPECT_EQ (chunked.lastInput, single.lastInput);
    EXPECT_EQ (chunked.previousInput, single.previousInput);
}

template <int S> void checkSecond (const std::vector<float>& x, int width)
{
    std::vector<float> colour (x.size());
    for (size_t i = 0; i < colour.size(); ++i)
        colour[i] = S == 1 ? (float)(0.5 + 0.5 * std::sin (0.01 * (double)i)) : 0.0f;
    ADAA chunked, single;
    std::vector<float> a (x.size()), b (x.size());
    chunked.polynomial5SecondBlock<S> (x.data(), colour.data(), a.data(), (int)x.size(), width);
    for (size_t i = 0; i < x.size(); ++i)
        b[i] = single.polynomial5Settled<S> (x[i], colour[i]);
    // The chunk can run a float or a double kernel whose rounding differs from the per-sample
    // form, so outputs get a tolerance. The history comes from the same products and must match
    // exactly.
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR (a[i], b[i], 3e-5 * (1 + std::fabs (b[i]))) << "style " << S << " sample " << i;
    EXPECT_EQ (chunked.lastInput, single.lastInput);
    EXPECT_EQ (chunked.previousInput, single.previousInput);
}

TEST_P (PolynomialChunks, FirstOrderEqualsPerSample)
{
    const auto x = input();
    checkFirst<0> (x, GetParam().width);
    checkFirst<1> (x, GetParam().width);
}

TEST_P (PolynomialChunks, SecondOrderMatchesPerSample)
{
    const auto x = input();
    checkSecond<0> (x, GetParam().width);
    checkSecond<1> (x, GetParam().width);
    checkSecond<2> (x, GetParam().width);
}

// Lengths around 4 and 8 cover partly filled vectors, and 1023 is 31 chunks of 32 plus 31 samples.
// In W4Nan index 40 lies in the second chunk, so the first stays finite; in W8Nan the NaN is in
// the only chunk.
INSTANTIATE_TEST_SUITE_P (
    Widths, PolynomialChunks,
    ::testing::Values (ChunkCase{ "Scalar32", 0, 32, 1.5f, -1 }, ChunkCase{ "W4Len0", 4, 0, 1.0f, -1 },
                       ChunkCase{ "W4Len1", 4, 1, 1.0f, -1 }, ChunkCase{ "W4Len3", 4, 3, 1.0f, -1 },
                       ChunkCase{ "W4Len4", 4, 4, 1.0f, -1 }, ChunkCase{ "W4Small32", 4, 32, 1.5f, -1 },
                       ChunkCase{ "W4Large32", 4, 32, 6.0f, -1 }, ChunkCase{ "W4Len1023", 4, 1023, 3.0f, -1 },
                       ChunkCase{ "W4Nan", 4, 64, 1.0f, 40 }, ChunkCase{ "W8Len1", 8, 1, 1.0f, -1 },
                       ChunkCase{ "W8Len7", 8, 7, 1.0f, -1 }, ChunkCase{ "W8Len8", 8, 8, 1.0f, -1 },
                       ChunkCase{ "W8Small32", 8, 32, 1.5f, -1 }, ChunkCase{ "W8Large32", 8, 32, 6.0f, -1 },
                       ChunkCase{ "W8Huge32", 8, 32, 12.0f, -1 }, ChunkCase{ "W8Len1023", 8, 1023, 3.0f, -1 },
                       ChunkCase{ "W8Nan", 8, 32, 1.0f, 17 }),
    [] (const auto& info) { return std::string (info.param.name); });

// The second-order chunk's kernel choice written out here: per 32-sample chunk the per-sample
// form for a non-finite input or colour, the float kernel when history, inputs (and colours)
// are small, else the double kernel. The chunk must give exactly these outputs.
template <int S> void referenceSecondBlock (ADAA& a, const float* x, const float* colour, float* out, int n, int width)
{
    for (int start = 0; start < n; start += 32)
    {
        const int count = std::min (32, n - start);
        // History counts towards the choice because the first two samples look back at it: after a
        // loud chunk even a quiet one can need the double kernel.
        bool finite = true, small = std::fabs (a.lastInput) <= 2.0 && std::fabs (a.previousInput) <= 2.0;
        for (int j = 0; j < count; ++j)
        {
            const double u = 0.965 * (double)x[start + j];
            if (! std::isfinite (u) || (S == 1 && ! std::isfinite (colour[start + j])))
                finite = false;
            if (std::fabs (u) > 2.0 || (S == 1 && std::fabs (colour[start + j]) > 1.0f))
                small = false;
        }
        // This must come before the test of small, since NaN > 2.0 is false and would leave small
        // true. The per-sample calls update a themselves, so continue skips the history update at
        // the end.
        if (! finite)
        {
            for (int j = 0; j < count; ++j)
                out[start + j] = a.polynomial5Settled<S> (x[start + j], S == 1 ? colour[start + j] : 0.0f);
            continue;
        }
        alignas (32) float result[32];
        if (small)
        {
            // With the history in front, oldest first, sample j sits at j + 2 and its two
            // predecessors at j and j + 1. The zero fill matters for a short chunk, because the
            // kernel is still asked for 32 results.
            alignas (32) float window[34] = {}, colours[32] = {};
            window[0] = (float)a.previousInput;
            window[1] = (float)a.lastInput;
            for (int j = 0; j < count; ++j)
            {
                window[j + 2] = (float)(0.965 * (double)x[start + j]);
                colours[j] = S == 1 ? colour[start + j] : 0.0f;
            }
            if (width == 8)
                GraveloxDSP::polynomialSecondFloat8<S> (window, colours, result, 32);
            else
                GraveloxDSP::polynomialSecondFloat4<S> (window, colours, result, 32);
        }
        else
        {
            alignas (32) double window[34] = {}, colours[32] = {};
            window[0] = a.previousInput;
            window[1] = a.lastInput;
            for (int j = 0; j < count; ++j)
            {
                window[j + 2] = 0.965 * (double)x[start + j];
                colours[j] = S == 1 ? (double)colour[start + j] : 0.0;
            }
            if (width == 8)
                GraveloxDSP::polynomialSecond4<S> (window, colours, result, 32);
            else
                GraveloxDSP::polynomialSecond2<S> (window, colours, result, 32);
        }
        // Copying all 32 results would write past the end of out when the last chunk is short.
        std::copy (result, result + count, out + start);
        // previousInput must be set before lastInput is replaced, since a one-sample chunk moves
        // the old lastInput back. With n = 33 the second chunk has count 1 and leaves inputs 31
        // and 32 as history. The products are formed again in double, because the float window has
        // lost digits.
        a.previousInput = count >= 2 ? 0.965 * (double)x[start + count - 2] : a.lastInput;
        a.lastInput = 0.965 * (double)x[start + count - 1];
    }
}

template <int S> void checkSecondExact (int width)
{
    // Chunks alternate small, large, just beyond +-2 and non-finite inputs; Vintage colours leave
    // +-1 at times.
    const int n = 1023;
    std::mt19937 rng (77);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> x ((size_t)n), colour ((size_t)n);
    for (int i = 0; i < n; ++i)
    {
        const int c = i / 32;
        // After scaling, 2.2 reaches 2.123, just past the limit of 2, while 2.0 stops at 1.93. The
        // choice goes by chunk number, so in the single call a chunk has one amplitude.
        const float amplitudes[] = { 1.5f, 0.3f, 5.0f, 2.2f, 2.0f };
        x[(size_t)i] = dist (rng) * amplitudes[c % 5];
        colour[(size_t)i] = S == 1 ? (float)(0.6 + 0.6 * std::sin (0.02 * i)) : 0.0f;
    }
    x[200] = NAN;
    x[651] = INFINITY;
    if (S == 1)
        colour[420] = NAN;
    for (const int calls : { 1, 3 })
    {
        ADAA tested, reference;
        std::vector<float> a ((size_t)n), b ((size_t)n);
        for (int part = 0, at = 0; part < calls; ++part)
        {
            // Three calls take 97, 128 and 798 samples. 97 is three chunks and one sample, which
            // exercises the one-sample history update and shifts later chunks against the
            // amplitude pattern. The last part takes whatever remains.
            const int len = part + 1 == calls ? n - at : 97 + 31 * part;
            tested.polynomial5SecondBlock<S> (x.data() + at, colour.data() + at, a.data() + at, len, width);
            referenceSecondBlock<S> (reference, x.data() + at, colour.data() + at, b.data() + at, len, width);
            at += len;
        }
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (a[(size_t)i], b[(size_t)i]) << "style " << S << " sample " << i;
        EXPECT_EQ (tested.lastInput, reference.lastInput);
        EXPECT_EQ (tested.previousInput, reference.previousInput);
    }
}

TEST (PolynomialChunk, SecondOrderTakesTheKernelItsInputsCallFor)
{
    for (const int width : { 4, 8 })
    {
        // A plain TEST has no fixture to skip it, so width 8 is passed over here and width 4 still
        // runs.
        if (width == 8 && ! GraveloxDSP::cpuFeatures()->avx2)
            continue;
        checkSecondExact<0> (width);
        checkSecondExact<1> (width);
        checkSecondExact<2> (width);
    }
}

TEST (PolynomialChunk, NanInsideChunkRestartsFromZeroHistory)
{
    std::vector<float> x (32, 0.4f), colour (32, 0.0f), out (32);
    x[10] = NAN;
    ADAA a;
    a.polynomial5SecondBlock<0> (x.data(), colour.data(), out.data(), 32, 4);
    EXPECT_EQ (out[10], 0.0f);
    ADAA fresh;
    // The NaN clears the history, so sample 11 sees zeros behind it like the first call of a new
    // stage. Equality is exact because a chunk with a NaN goes through the per-sample form.
    EXPECT_EQ (out[11], fresh.polynomial5Settled<0> (0.4f, 0));
}

TEST (PolynomialChunk, OutOfRangeSampleSendsChunkToPerSampleForm)
{
    std::vector<float> x (32, 0.5f), colour (32, 0.0f), out (32);
    // This scales to about 8.5, past the float limit of 8. In the middle of the chunk it has
    // ordinary samples before and after it, and those must match the per-sample values too.
    x[16] = (float)(8.5 / 0.965);
    ADAA a, b;
    a.polynomial5FirstBlock<0> (x.data(), colour.data(), out.data(), 32, 4);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ (out[(size_t)i], b.polynomial5First<0> (x[(size_t)i]));
}
} // namespace

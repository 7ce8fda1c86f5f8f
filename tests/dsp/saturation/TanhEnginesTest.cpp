/*
 * Checks the tanh stages from the inside out. The stateless curves and their anti-derivatives are
 * held against fixed values, numerical integration and std::tanh. The engines built on them are
 * then fed sample by sample to see how they settle, reset on non-finite input and match their own
 * block form. The shared log-cosh table gets the same treatment, and a last test compares how much
 * aliasing each stage leaves. The stages scale their input by 0.965, so expected values are taken
 * at 0.965 times the input.
 */
#include "dsp/saturation/ADAA.h"
#include "dsp/saturation/EcoCurve.h"
#include "dsp/saturation/EcoHybrid2.h"
#include "dsp/saturation/Polynomial.h"
#include "dsp/saturation/QuinticLazy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace
{
using GraveloxTanhComparison::EcoCurve;
using GraveloxTanhComparison::EcoHybrid2;
using GraveloxTanhComparison::Polynomial;
using GraveloxTanhComparison::QuinticLazy;

// One point on one function. The plain function pointer lets curves and anti-derivatives of
// different classes share a single test body.
struct CurveCase
{
    const char* name;
    double (*fn) (double);
    double x, expected;
};
// Lets GoogleTest print the case by name in its messages instead of dumping the struct's bytes.
std::ostream& operator<< (std::ostream& os, const CurveCase& c)
{
    return os << c.name;
}

class CurveValues : public ::testing::TestWithParam<CurveCase>
{
};

TEST_P (CurveValues, MatchReference)
{
    const auto& c = GetParam();
    EXPECT_NEAR (c.fn (c.x), c.expected, 1e-14);
    // Odd curve and F2, even F1.
    const double sign = c.fn == &Polynomial::first ? 1.0 : -1.0;
    // Integrating an odd function from 0 gives an even one, and integrating again gives an odd
    // one: first (-5) must be 4.3094..., the same as first (5), while second (-5) must be
    // -9.4486...
    EXPECT_NEAR (c.fn (-c.x), sign * c.expected, 1e-14);
}

INSTANTIATE_TEST_SUITE_P (
    Parts, CurveValues,
    ::testing::Values (CurveCase{ "QuinticHalf", &Polynomial::curve, 0.5, 0.4609780556752584 },
                       CurveCase{ "QuinticOneHalf", &Polynomial::curve, 1.5, 0.9049657185639549 },
                       CurveCase{ "QuinticThree", &Polynomial::curve, 3.0, 0.99768346051126 },
                       CurveCase{ "FirstHalf", &Polynomial::first, 0.5, 0.11986226268367561 },
                       CurveCase{ "FirstFive", &Polynomial::first, 5.0, 4.309450585322303 },
                       CurveCase{ "SecondHalf", &Polynomial::second, 0.5, 0.020301906747843067 },
                       CurveCase{ "SecondFive", &Polynomial::second, 5.0, 9.44864604841379 },
                       CurveCase{ "EcoTenth", &EcoCurve<false>::curve, 0.1, 0.09967479439383739 },
                       CurveCase{ "EcoOneQuarter", &EcoCurve<false>::curve, 1.25, 0.848316470638011 },
                       CurveCase{ "EcoThreeHalf", &EcoCurve<false>::curve, 3.5, 0.9984469433409139 }),
    [] (const auto& info) { return std::string (info.param.name); });

// Simpson integration of f from 0 to x, written here independently.
template <typename F> double integrate (F f, double x, int steps = 4000)
{
    // Simpson's rule needs an even number of steps. With 4 steps the weights are 1, 4, 2, 4, 1:
    // the ends come from the line below, odd points get 4 and inner even points 2.
    const double h = x / steps;
    double s = f (0.0) + f (x);
    for (int i = 1; i < steps; ++i)
        s += (i % 2 ? 4.0 : 2.0) * f (i * h);
    return s * h / 3.0;
}

TEST (QuinticCurve, AntiDerivativesIntegrateTheCurve)
{
    // The points lie inside the cells, on or just below the joints at 1 and 4, and past 4 where
    // the curve is flat. The second anti-derivative is checked by integrating the library's own
    // first one, so its result means something only if the first check holds.
    for (double x : { 0.3, 0.99, 1.0, 1.7, 2.5, 3.99, 4.0, 5.5 })
    {
        EXPECT_NEAR (Polynomial::first (x), integrate (Polynomial::curve, x), 1e-9) << x;
        EXPECT_NEAR (Polynomial::second (x), integrate (Polynomial::first, x), 1e-9) << x;
    }
}

// The quintic curve and its anti-derivatives, written out with the cell position divided by the
// width: the library's forms must give exactly these values.
TEST (QuinticCurve, FormsEqualTheirDividedCellForms)
{
    const auto& cells = Polynomial::cells();
    for (int i = -5000; i <= 5000; ++i)
    {
        // Runs to about 4.585 on either side, so both outer cell ends are approached closely; the
        // small i % 7 term moves the points off an even grid.
        const double x = 0.000917 * i + (i % 7) * 1e-9;
        const double a = std::fabs (x);
        if (a >= 4.0)
            continue;
        // The cells begin at 0, 1 and 2, and the last one runs up to 4: 2.5 uses cell 2.
        const auto& c = cells[(size_t)(a < 1.0 ? 0 : (a < 2.0 ? 1 : 2))];
        const double t = (a - c.start) / c.width;
        const double y = c.c[0] + t * (c.c[1] + t * (c.c[2] + t * (c.c[3] + t * (c.c[4] + t * c.c[5]))));
        // The factor c.width comes from the change of variable, as dx is width times dt. At t = 0
        // only firstStart is left, the integral gathered up to the cell's start.
        const double f =
            c.firstStart +
            c.width * t * (c.p[0] + t * (c.p[1] + t * (c.p[2] + t * (c.p[3] + t * (c.p[4] + t * c.p[5])))));
        // Here u is the distance from the cell's start in units of x. The term u * firstStart is
        // the integral of the constant part of the first anti-derivative, and the polynomial adds
        // the rest.
        const double u = c.width * t;
        const double g =
            c.secondStart +
            u * (c.firstStart + u * (c.q[0] + t * (c.q[1] + t * (c.q[2] + t * (c.q[3] + t * (c.q[4] + t * c.q[5]))))));
        // These are exact comparisons of doubles, so the nesting above matters: regrouping a sum
        // or product can change the last bit and fail the test.
        ASSERT_EQ (Polynomial::curve (x), x < 0.0 ? -y : y) << x;
        ASSERT_EQ (Polynomial::first (x), f) << x;
        ASSERT_EQ (Polynomial::second (x), x < 0.0 ? -g : g) << x;
    }
}

TEST (TanhCurves, StayCloseToTanh)
{
    double quinticError = 0, ecoError = 0;
    for (double x = -6.0; x <= 6.0; x += 1e-3)
    {
        quinticError = std::fmax (quinticError, std::fabs (Polynomial::curve (x) - std::tanh (x)));
        ecoError = std::fmax (ecoError, std::fabs (EcoCurve<false>::curve (x) - std::tanh (x)));
    }
    // Both curves reach exactly 1 at 4, where tanh is about 0.99933. That alone costs 0.00067 of
    // error, so the Eco bound of 0.00076 leaves little room elsewhere.
    EXPECT_LT (quinticError, 0.0027);
    EXPECT_LT (ecoError, 0.00076);
    EXPECT_EQ (Polynomial::curve (4.0), 1.0);
    EXPECT_EQ (EcoCurve<false>::curve (-4.0), -1.0);
}

//==============================================================================
TEST (TanhEngines, ReferenceSequences)
{
    // The runs of equal inputs show how long each engine remembers. Eco gives 0.993821979 for the
    // second and third 3, while QuinticLazy still moves from 0.980633199 to 0.996543765, because
    // its output depends on one more past input.
    const float in[10] = { 0.5f, 1, 1.5f, 3, 3, 3, 6, 6, 6, -0.2f };
    const double lazy[10] = { 0.156990632, 0.434179932, 0.734237015, 0.926264226, 0.980633199,
                              0.996543765, 0.999506474, 0.999966502, 1,           0.96901989 };
    const double eco[10] = { 0.232430369, 0.61189574,  0.830663025, 0.964948058, 0.993821979,
                             0.993821979, 0.999137759, 1,           1,           0.848894656 };
    QuinticLazy i;
    EcoHybrid2 h;
    for (int k = 0; k < 10; ++k)
    {
        EXPECT_NEAR (i.process (in[k]), lazy[k], 2e-7) << k;
        EXPECT_NEAR (h.process (in[k]), eco[k], 2e-7) << k;
    }
}

TEST (TanhEngines, SilenceLeavesLazyRecordUntouched)
{
    QuinticLazy i;
    EXPECT_EQ (i.process (0.0f), 0.0f);
    // The stored input would be 0 either way, so the pending flag is what shows that a zero at
    // rest leaves no work for the next sample.
    EXPECT_FALSE (i.pending);
    EXPECT_EQ (i.history.lastInput, 0.0);
}

TEST (TanhEngines, ConstantSettlesOnCurve)
{
    for (float c : { -3.0f, -0.7f, 0.1f, 0.2f, 1.3f, 2.6f })
    {
        QuinticLazy i;
        EcoHybrid2 h;
        float yi = 0, yh = 0;
        // Four equal inputs push the starting zeros out of both histories. The averaged output
        // then equals the curve itself, for example curve (1.2545) for an input of 1.3.
        for (int k = 0; k < 4; ++k)
            yi = i.process (c), yh = h.process (c);
        EXPECT_NEAR (yi, Polynomial::curve (0.965 * c), 1e-6) << c;
        EXPECT_NEAR (yh, EcoCurve<false>::curve (0.965 * c), 1e-6) << c;
    }
}

TEST (TanhEngines, BeyondFourIsExactlyOne)
{
    QuinticLazy i;
    EcoHybrid2 h;
    // -5 scales to -4.825, past the point where the curves become flat. With the history filled
    // from there, a further change to -6 must still give exactly -1, with no rounding left over
    // from the differences.
    for (int k = 0; k < 3; ++k)
        i.process (-5.0f), h.process (-5.0f);
    EXPECT_EQ (i.process (-6.0f), -1.0f);
    EXPECT_EQ (h.process (-6.0f), -1.0f);
}

TEST (TanhEngines, NanResets)
{
    QuinticLazy i;
    EcoHybrid2 h;
    i.process (1.0f), h.process (1.0f);
    EXPECT_EQ (i.process (NAN), 0.0f);
    EXPECT_EQ (h.process (INFINITY), 0.0f);
    // Fresh engines are the yardstick: the earlier 1.0 must leave no trace once a non-finite input
    // has come through.
    QuinticLazy i2;
    EcoHybrid2 h2;
    EXPECT_EQ (i.process (0.7f), i2.process (0.7f));
    EXPECT_EQ (h.process (0.7f), h2.process (0.7f));
}

TEST (TanhEngines, EcoNearEqualInputsUseMidpointCurve)
{
    // Two neighbouring floats on either side of the small region's edge (0.25 after scaling):
    // the slow path sees nearly equal inputs and takes the curve at their midpoint.
    float below = 0.25f / 0.965f;
    // The division rounds, so the start value may land on either side of the edge. Stepping down
    // until the scaled value is below 0.25 makes the next float up the first one at or above it.
    while (0.965 * (double)below >= 0.25)
        below = std::nextafter (below, 0.0f);
    const float above = std::nextafter (below, 1.0f);
    ASSERT_GE (0.965 * (double)above, 0.25);
    EcoHybrid2 h;
    h.process (below);
    h.process (below);
    const float y = h.process (above);
    // The two inputs are only about 3e-8 apart. A quotient of differences that small would be
    // mostly rounding error, which is why the midpoint value is expected here.
    EXPECT_NEAR (y, EcoCurve<false>::curve ((0.965 * (double)below + 0.965 * (double)above) * 0.5), 1e-7);
    EXPECT_EQ (h.region, 2);
}

//==============================================================================
// Error of the engines against the anti-derivative quotients of std::tanh (log cosh), for
// slowly moving input: both stay within the curve error of the tanh itself.
void expectSameRecord (const EcoHybrid2& a, const EcoHybrid2& b)
{
    // These fields carry over between samples, so a wrong cached cell or validity flag might show
    // only in later output; hence the exact comparison.
    EXPECT_EQ (a.lastInput, b.lastInput);
    EXPECT_EQ (a.lastLocal, b.lastLocal);
    EXPECT_EQ (a.lastFirst, b.lastFirst);
    EXPECT_EQ (a.region, b.region);
    EXPECT_EQ (a.firstValid, b.firstValid);
    EXPECT_EQ (a.cellLow, b.cellLow);
    EXPECT_EQ (a.cellHigh, b.cellHigh);
    EXPECT_EQ (a.cellScale, b.cellScale);
    EXPECT_EQ (a.cell, b.cell);
    EXPECT_EQ (a.smallCubic, b.smallCubic);
}

// The Eco engine over blocks against its own sample step: exactly the same outputs and record,
// over uneven calls, every cell, inputs straddling each cell edge (nearly equal pairs take the
// midpoint curve), runs of equal inputs and non-finite values.
TEST (TanhEngines, EcoBlocksEqualSampleSteps)
{
    // The first 900 samples swing to about 5 after scaling, past the flat limit at 4. The next 300
    // stay below 0.193 and so inside the small region, and the NaN and the infinity written at
    // 1000 and 1077 fall into this quiet part.
    std::vector<float> x;
    for (int i = 0; i < 900; ++i)
        x.push_back ((float)(4.8 * std::sin (0.017 * i) + 0.4 * std::sin (1.3 * i)));
    for (int i = 0; i < 300; ++i)
        x.push_back ((float)(0.2 * std::sin (0.05 * i)));
    for (const double edge : { 0.25, 0.5, 0.75, 1.0, 1.5, 2.0, 3.0, 4.0 })
        for (const double sign : { 1.0, -1.0 })
        {
            // Dividing by 0.965 puts the scaled input on the edge. The neighbours on either side
            // then form nearly equal pairs, the repeated f an equal pair, and the 0 a large jump.
            const float f = (float)(sign * edge / 0.965);
            for (const float v : { f, std::nextafter (f, 0.0f), f, std::nextafter (f, 2.0f * f), f, f, 0.0f, f })
                x.push_back (v);
        }
    for (int i = 0; i < 40; ++i)
        x.push_back (2.2f);
    x[1000] = NAN;
    x[1077] = INFINITY;
    x.push_back (-INFINITY);
    for (int i = 0; i < 70; ++i)
        x.push_back ((float)(3.0 * std::sin (0.3 * i)));

    // Pattern 0 makes one call for the whole signal, 1 cycles through the lengths below, and 2
    // also mixes in single steps, so the record has to pass between both forms.
    for (const int pattern : { 0, 1, 2 })
    {
        EcoHybrid2 block, single;
        std::vector<float> a (x.size()), b (x.size());
        size_t at = 0;
        int call = 0;
        while (at < x.size())
        {
            const int lengths[] = { 1, 31, 32, 33, 0, 64, 7, 1023 };
            size_t n = pattern == 0 ? x.size() : (size_t)lengths[(call++) % 8];
            n = std::min (n, x.size() - at);
            // The single step takes the first sample of the call: a third call of 32 becomes one
            // step and a block of 31.
            if (pattern == 2 && call % 3 == 0 && n > 0)
                a[at] = block.process (x[at]), ++at, --n; // a single step between blocks
            block.processBlock (x.data() + at, a.data() + at, (int)n);
            at += n;
        }
        for (size_t i = 0; i < x.size(); ++i)
            b[i] = single.process (x[i]);
        // Plain equality is enough, as a non-finite input gives 0 and not NaN.
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ (a[i], b[i]) << "pattern " << pattern << " sample " << i << " input " << x[i];
        expectSameRecord (block, single);
    }
}

TEST (TanhEngines, ErrorAgainstTanhOverRange)
{
    QuinticLazy i;
    EcoHybrid2 h;
    double worstI = 0, worstH = 0;
    for (int n = 0; n < 20000; ++n)
    {
        // One cycle over 20000 samples moves the input by at most 0.0016 per step, so averaging
        // between samples adds little. The bounds can thus sit just above the curves' own errors
        // of 0.0027 and 0.00076.
        const float x = (float)(5.0 * std::sin (2.0 * M_PI * n / 20000.0));
        const double target = std::tanh (0.965 * x);
        worstI = std::fmax (worstI, std::fabs (i.process (x) - target));
        worstH = std::fmax (worstH, std::fabs (h.process (x) - target));
    }
    EXPECT_LT (worstI, 0.0035);
    EXPECT_LT (worstH, 0.0015);
}

//==============================================================================
double exactLogCosh (double x)
{
    // Equal to log (cosh (x)), but without computing cosh, which overflows a double for large x.
    return std::fabs (x) + std::log1p (std::exp (-2 * std::fabs (x))) - std::log (2.0);
}

TEST (TanhTable, CellsHoldLogCoshAndTanh)
{
    const auto& t = ADAA::sharedTanhTable();
    // 2048 cells of 1/512 cover 0 to 4, 1024 of 1/256 cover 4 to 8, and 512 of 1/64 cover 8 to 16:
    // 3584 together.
    ASSERT_EQ (t.cells.size(), 3584u);
    EXPECT_EQ (&t, &ADAA::sharedTanhTable());
    struct Probe
    {
        int cell;
        double start, width;
    };
    for (const Probe p : { Probe{ 0, 0.0, 1.0 / 512 }, Probe{ 1000, 1000 / 512.0, 1.0 / 512 },
                           Probe{ 2048, 4.0, 1.0 / 256 }, Probe{ 3071, 4.0 + 1023 / 256.0, 1.0 / 256 },
                           Probe{ 3072, 8.0, 1.0 / 64 }, Probe{ 3583, 8.0 + 511 / 64.0, 1.0 / 64 } })
    {
        const auto& c = t.cells[(size_t)p.cell];
        EXPECT_NEAR (c.logCosh, exactLogCosh (p.start), 1e-15) << p.cell;
        EXPECT_NEAR (c.widthTanh, p.width * std::tanh (p.start), 1e-16) << p.cell;
        // The sum of the four coefficients is the cell's cubic at its far end. It has to meet log
        // cosh at the next cell's start, or the function would jump between cells.
        const double end = c.logCosh + c.widthTanh + c.quadratic + c.cubic;
        EXPECT_NEAR (end, exactLogCosh (p.start + p.width), 1e-14) << p.cell;
        EXPECT_NEAR (c.integral, integrate (exactLogCosh, p.start, 20000), 1e-10) << p.cell;
    }
    EXPECT_NEAR (t.totalIntegral, integrate (exactLogCosh, 16.0, 20000), 1e-8);
}

TEST (TanhTable, FunctionsFollowExactValues)
{
    // Goes past the table's end at 16 on both sides, so the continuation beyond it is checked as
    // well.
    for (double x = -20.0; x <= 20.0; x += 0.0137)
    {
        EXPECT_NEAR (ADAA::tableLogCosh (x), exactLogCosh (x), 1e-10) << x;
        EXPECT_NEAR (ADAA::tableTanh (x), std::tanh (x), 1e-6) << x;
    }
    EXPECT_NEAR (ADAA::tableLogCoshIntegral (2.5), integrate (exactLogCosh, 2.5, 20000), 1e-9);
    EXPECT_NEAR (ADAA::tableLogCoshIntegral (-18.0), -integrate (exactLogCosh, 18.0, 40000), 1e-7);
}

TEST (TanhTable, AntiAliasedStepsSettleOnTanh)
{
    for (float c : { -2.0f, 0.3f, 5.0f })
    {
        ADAA a, b;
        float y1 = 0, y2 = 0;
        for (int k = 0; k < 4; ++k)
            y1 = a.tanhFirst (c), y2 = b.tanh (c);
        EXPECT_NEAR (y1, std::tanh (0.965 * c), 1e-6);
        EXPECT_NEAR (y2, std::tanh (0.965 * c), 1e-6);
    }
    ADAA a;
    EXPECT_EQ (a.tanh (NAN), 0.0f);
    EXPECT_EQ (a.tanhFirst (INFINITY), 0.0f);
}

//==============================================================================
// Aliasing: a loud high sine through plain tanh and through the anti-aliased stages. The
// energy off the harmonics of the input (aliases) must fall with the anti-derivative order.
double aliasEnergy (const std::vector<float>& y, int cycles)
{
    const int n = (int)y.size();
    double alias = 0;
    // A direct transform, one bin at a time. With 350 cycles in 2048 samples only bins 350 and 700
    // are skipped; the third harmonic at 1050 folds back to 998 and counts as an alias.
    for (int k = 1; k < n / 2; ++k)
    {
        if (k % cycles == 0)
            continue; // a harmonic of the input below Nyquist
        std::complex<double> s = 0;
        for (int i = 0; i < n; ++i)
            s += (double)y[(size_t)i] * std::polar (1.0, -2.0 * M_PI * k * i / n);
        alias += std::norm (s);
    }
    return alias;
}

TEST (TanhEngines, AntiAliasingReducesAliases)
{
    // 2048 samples, input frequency 0.1709 of the rate (350 cycles), non-harmonic aliases.
    const int n = 2048, cycles = 350;
    auto run = [&] (auto&& stage)
    {
        std::vector<float> y ((size_t)n);
        // The first 64 outputs are dropped to let the stage's history fill. The 2048 that follow
        // hold exactly 350 cycles, so the harmonics stay in their own bins and do not leak into
        // the alias sum.
        for (int i = 0; i < n + 64; ++i)
        {
            const float x = (float)(4.0 * std::sin (2.0 * M_PI * cycles * i / n));
            const float v = stage (x);
            if (i >= 64)
                y[(size_t)(i - 64)] = v;
        }
        return aliasEnergy (y, cycles);
    };
    const double plain = run ([] (float x) { return (float)std::tanh (0.965 * x); });
    EcoHybrid2 h;
    QuinticLazy i;
    // Two instances, because each run must start with its own empty history.
    ADAA first, second;
    const double eco = run ([&] (float x) { return h.process (x); });
    const double quintic = run ([&] (float x) { return i.process (x); });
    const double tableFirst = run ([&] (float x) { return first.tanhFirst (x); });
    const double tableSecond = run ([&] (float x) { return second.tanh (x); });
    EXPECT_LT (eco, plain * 0.7);
    EXPECT_LT (tableFirst, plain * 0.7);
    EXPECT_LT (quintic, eco);
    EXPECT_LT (tableSecond, tableFirst);
}
} // namespace

/*
 * Computes tanh with reduced aliasing by reading log cosh, its derivative and its integral from
 * one table of cubic cells, then forming difference quotients of those values between successive
 * samples. Magnitudes from 16 up use closed-form tails instead of the table. The table is built on
 * first use and shared, while the input history lives in each ADAA object. The first-order and
 * second-order steps keep different quantities in lastSecond, so an object needs clear() before it
 * changes from one step to the other.
 */
#include "dsp/saturation/ADAA.h"

#include "dsp/saturation/ADAA2State.h"

#include <cmath>

namespace
{
// The remaining 512 cells reach 16: 2048 / 512 = 4, 1024 / 256 = 4 and 512 / 64 = 8. These counts,
// cellStart, cellWidth, locate and numCells must change together.
constexpr int cellsToFour = 2048, cellsToEight = 1024;
constexpr double tableEnd = 16.0;

// log cosh without overflow: |x| + log1p(exp(-2|x|)) - log 2.
double exactLogCosh (double x) noexcept
{
    const double a = std::fabs (x);
    return a + std::log1p (std::exp (-2.0 * a)) - 0.69314718055994530942;
}

double cellStart (int i) noexcept
{
    if (i < cellsToFour)
        return i / 512.0;
    if (i < cellsToFour + cellsToEight)
        return 4.0 + (i - cellsToFour) / 256.0;
    return 8.0 + (i - cellsToFour - cellsToEight) / 64.0;
}

double cellWidth (int i) noexcept
{
    return i < cellsToFour ? 1.0 / 512.0 : (i < cellsToFour + cellsToEight ? 1.0 / 256.0 : 1.0 / 64.0);
}

ADAA::TanhTable buildTable() noexcept
{
    ADAA::TanhTable table{};
    double integral = 0.0;
    for (int i = 0; i < ADAA::TanhTable::numCells; ++i)
    {
        const double x0 = cellStart (i), w = cellWidth (i);
        const double f0 = exactLogCosh (x0), f1 = exactLogCosh (x0 + w);
        const double t0 = std::tanh (x0), t1 = std::tanh (x0 + w);
        auto& c = table.cells[(size_t)i];
        c.logCosh = f0;
        c.widthTanh = w * t0;
        // Cubic Hermite fit: value and slope match log cosh at both edges, so the four
        // coefficients sum to f1 at t = 1 and neighbouring cells join smoothly.
        c.quadratic = 3.0 * (f1 - f0) - 2.0 * w * t0 - w * t1;
        c.cubic = 2.0 * (f0 - f1) + w * t0 + w * t1;
        c.integral = integral;
        // Exact integral of the fitted cubic rather than of log cosh, so tableLogCoshIntegral
        // stays continuous where cells meet.
        integral += w / 2.0 * (f0 + f1) + w * w / 12.0 * (t0 - t1);
    }
    table.totalIntegral = integral;
    return table;
}

// Cell and position t in [0, 1) of a magnitude below 16.
inline int locate (double a, double& t) noexcept
{
    // For a = 5.001 the index is 2048 + (int)256.256 = 2304; that cell starts at 5 and is 1/256
    // wide, so t = 0.256.
    int i;
    if (a < 4.0)
        i = (int)(a * 512.0);
    else if (a < 8.0)
        i = cellsToFour + (int)((a - 4.0) * 256.0);
    else
        i = cellsToFour + cellsToEight + (int)((a - 8.0) * 64.0);
    if (i >= ADAA::TanhTable::numCells)
        i = ADAA::TanhTable::numCells - 1;
    t = (a - cellStart (i)) / cellWidth (i);
    return i;
}

inline double endValue (const ADAA::TanhCell& c) noexcept
{
    return c.logCosh + c.widthTanh + c.quadratic + c.cubic;
}

struct TanhFn
{
    double operator() (double v) const noexcept { return ADAA::tableTanh (v); }
};
struct LogCoshFn
{
    double operator() (double v) const noexcept { return ADAA::tableLogCosh (v); }
};
struct IntegralFn
{
    double operator() (double v) const noexcept { return ADAA::tableLogCoshIntegral (v); }
};
} // namespace

const ADAA::TanhTable& ADAA::sharedTanhTable() noexcept
{
    static const TanhTable table = buildTable();
    return table;
}

double ADAA::tableLogCosh (double x) noexcept
{
    const auto& table = sharedTanhTable();
    const double a = std::fabs (x);
    if (a >= tableEnd)
        return endValue (table.cells.back()) + (a - tableEnd);
    double t;
    const auto& c = table.cells[(size_t)locate (a, t)];
    return c.logCosh + t * (c.widthTanh + t * (c.quadratic + t * c.cubic));
}

double ADAA::tableTanh (double x) noexcept
{
    const double a = std::fabs (x);
    double y = 1.0;
    if (a < tableEnd)
    {
        double t;
        const int i = locate (a, t);
        const auto& c = sharedTanhTable().cells[(size_t)i];
        // Slope of the stored cubic in t, divided by the width to give a slope in x, which keeps
        // it consistent with tableLogCosh.
        y = (c.widthTanh + t * (2.0 * c.quadratic + 3.0 * t * c.cubic)) / cellWidth (i);
    }
    return x < 0.0 ? -y : y;
}

double ADAA::tableLogCoshIntegral (double x) noexcept
{
    const auto& table = sharedTanhTable();
    const double a = std::fabs (x);
    double y;
    if (a >= tableEnd)
    {
        // Beyond 16 log cosh continues as a line of slope 1, so its integral gains a linear and a
        // quadratic term in d.
        const double d = a - tableEnd;
        y = table.totalIntegral + endValue (table.cells.back()) * d + 0.5 * d * d;
    }
    else
    {
        double t;
        const int i = locate (a, t);
        const auto& c = table.cells[(size_t)i];
        y = c.integral +
            cellWidth (i) * t * (c.logCosh + t * (c.widthTanh * 0.5 + t * (c.quadratic / 3.0 + t * c.cubic * 0.25)));
    }
    return x < 0.0 ? -y : y;
}

float ADAA::tanhFirst (float v) noexcept
{
    // NaN must stop here: it fails the tableEnd comparison and would reach the integer conversion
    // in locate, which is undefined for NaN.
    if (! std::isfinite (v))
    {
        clear();
        return 0.0f;
    }
    const double x = 0.965 * (double)v;
    const double x1 = lastInput;
    const double first = tableLogCosh (x);
    double y;
    // For near-equal inputs the quotient would be mostly rounding error, so the slope at the
    // midpoint replaces it. At x = x1 = 1 the tolerance is 2e-7.
    if (std::fabs (x - x1) <= 1e-7 * (std::fmax (std::fabs (x1), std::fabs (x)) + 1.0))
        y = tableTanh ((x + x1) * 0.5);
    else
        y = (first - lastSecond) / (x - x1);
    previousInput = x1;
    lastInput = x;
    lastSecond = first;
    return (float)y;
}

float ADAA::tanh (float v) noexcept
{
    if (! std::isfinite (v))
    {
        clear();
        return 0.0f;
    }
    // The braces fill State by position, so its field order matters. If process clears the state,
    // the copies below carry the zeros back.
    GraveloxADAA2::State state{ lastInput, previousInput, lastSecond, lastDifference };
    const double y =
        state.process (0.965 * (double)v, TanhFn{}, LogCoshFn{}, IntegralFn{}, GraveloxADAA2::GaussianNear{});
    lastInput = state.lastInput;
    previousInput = state.previousInput;
    lastSecond = state.lastSecond;
    lastDifference = state.lastQuotient;
    return (float)y;
}

/*
 * Computes the anti-aliased curve one sample at a time, choosing between a cheap closed form and
 * the general second-order step. When the new sample and both history samples share one signed
 * region, the closed form needs only the inputs, so the anti-derivative fields are left stale and
 * pending is set. A sample that breaks the run first calls materialize, then takes the general
 * step. The coefficient bank is shared by all stages and never changes after it is built.
 */
#include "dsp/saturation/QuinticLazy.h"

#include "dsp/saturation/Polynomial.h"

#include <cmath>

namespace GraveloxTanhComparison
{
namespace
{
// Integrating c[i] * t^i twice divides it by (i + 1)(i + 2), hence 2, 6, 12, 20, 30, 42. Check
// with c[1] alone and three equal positions t: localValue gives 2 * (c[1] / 6) * 3t = c[1] * t,
// the curve itself.
QuinticLazy::Bank buildBank() noexcept
{
    const auto& cells = Polynomial::cells();
    QuinticLazy::Bank bank{};
    for (size_t k = 0; k < bank.size(); ++k)
    {
        const auto& c = cells[k].c;
        bank[k].q = { c[0] * 0.5, c[1] / 6.0, c[2] / 12.0, c[3] / 20.0, c[4] / 30.0, c[5] / 42.0 };
        bank[k].inverseWidth = 1.0 / cells[k].width;
    }
    return bank;
}

struct CurveFn
{
    double operator() (double v) const noexcept { return Polynomial::curve (v); }
};
struct FirstFn
{
    double operator() (double v) const noexcept { return Polynomial::first (v); }
};
struct SecondFn
{
    double operator() (double v) const noexcept { return Polynomial::second (v); }
};
} // namespace

const QuinticLazy::Bank& QuinticLazy::coefficients() noexcept
{
    static const Bank bank = buildBank();
    return bank;
}

QuinticLazy::QuinticLazy() noexcept
    : coefficientBank (&coefficients())
{
}

void QuinticLazy::reset() noexcept
{
    coefficientBank = &coefficients();
    clear();
}

float QuinticLazy::process (float input) noexcept
{
    if (! std::isfinite (input))
    {
        clear();
        return 0.0f;
    }
    const double x = 0.965 * (double)input;
    const double x1 = history.lastInput, x2 = history.previousInput;
    // Silence after silence returns before any state is touched; the stored history is already
    // zero, and pending keeps its value.
    if (x == 0.0 && x1 == 0.0 && x2 == 0.0)
        return 0.0f;

    const int code = Polynomial::region (x);
    if (code == Polynomial::region (x1) && code == Polynomial::region (x2))
    {
        double y;
        const int k = code < 0 ? -code : code;
        if (k == 4)
        {
            y = code < 0 ? -1.0 : 1.0;
        }
        else
        {
            const double start = Polynomial::cells()[(size_t)(k - 1)].start;
            const auto& row = (*coefficientBank)[(size_t)(k - 1)];
            const double sign = code < 0 ? -1.0 : 1.0;
            // The curve is odd, so the cell is evaluated on magnitudes and the sign is put back
            // afterwards. Codes are signed, so the three samples share that sign.
            y = sign * localValue (row.q, (std::fabs (x) - start) * row.inverseWidth,
                                   (std::fabs (x1) - start) * row.inverseWidth,
                                   (std::fabs (x2) - start) * row.inverseWidth);
        }
        pending = true;
        history.previousInput = x1;
        history.lastInput = x;
        return (float)y;
    }

    // Must come before history.process, which uses the anti-derivative fields and replaces the
    // inputs they are rebuilt from.
    materialize();
    const double y = history.process (x, CurveFn{}, FirstFn{}, SecondFn{}, GraveloxADAA2::GaussianNear{});
    return (float)y;
}
} // namespace GraveloxTanhComparison

#include "dsp/saturation/QuinticLazy.h"

#include "dsp/saturation/Polynomial.h"

#include <cmath>

namespace GraveloxTanhComparison
{
namespace
{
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

void QuinticLazy::materialize() noexcept
{
    if (! pending)
        return;
    const double x1 = history.lastInput, x2 = history.previousInput;
    history.lastSecond = Polynomial::second (x1);
    const double a1 = std::fabs (x1), a2 = std::fabs (x2);
    if (a1 >= 4.0)
    {
        history.lastQuotient = (a2 - a1) * 0.5 + Polynomial::first (x1);
    }
    else
    {
        const auto k = (size_t)(std::abs (Polynomial::region (x1)) - 1);
        const auto& cell = Polynomial::cells()[k];
        const auto& q = cell.q;
        const double inverseWidth = (*coefficientBank)[k].inverseWidth;
        const double t1 = (a1 - cell.start) * inverseWidth;
        const double t2 = (a2 - cell.start) * inverseWidth;
        const double s = t1 + t2, p = t1 * t2;
        const double g2 = s * s - p;
        const double g3 = s * g2 - s * p;
        const double g4 = s * g3 - p * g2;
        const double g5 = s * g4 - p * g3;
        const double g6 = s * g5 - p * g4;
        history.lastQuotient =
            (q[0] * s + q[1] * g2 + q[2] * g3 + q[3] * g4 + q[4] * g5 + q[5] * g6) * cell.width + cell.firstStart;
    }
    pending = false;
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
            y = sign * localValue (row.q, (std::fabs (x) - start) * row.inverseWidth,
                                   (std::fabs (x1) - start) * row.inverseWidth,
                                   (std::fabs (x2) - start) * row.inverseWidth);
        }
        pending = true;
        history.previousInput = x1;
        history.lastInput = x;
        return (float)y;
    }

    materialize();
    const double y = history.process (x, CurveFn{}, FirstFn{}, SecondFn{}, GraveloxADAA2::GaussianNear{});
    return (float)y;
}
} // namespace GraveloxTanhComparison

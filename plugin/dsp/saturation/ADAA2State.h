#pragma once

#include <cmath>

namespace GraveloxADAA2
{
/** Near-input policy of the general step: close triples fall back to curve averages. */
struct GaussianNear
{
};

/** std::fmax for any a and b that are not -0 (NaN loses), without the library call. */
inline double largerOf (double a, double b) noexcept
{
    return (a < b || a != a) ? b : a;
}

/** History of a second-order anti-derivative stage: x1, x2, F2(x1) and the F2 quotient over (x2, x1).
    All zero is the cleared state. */
struct State
{
    double lastInput = 0.0;     ///< x1, the most recent scaled input
    double previousInput = 0.0; ///< x2
    double lastSecond = 0.0;    ///< F2(x1)
    double lastQuotient = 0.0;  ///< (F2(x1) - F2(x2)) / (x1 - x2), or its near-equal replacement

    void clear() noexcept { lastInput = previousInput = lastSecond = lastQuotient = 0.0; }

    /** One general second-order step on scaled input x. f, first and second evaluate the curve,
        its anti-derivative and its second anti-derivative. Never fails: a non-finite result clears
        the state and gives 0. */
    template <typename Curve, typename First, typename Second>
    double process (double x, Curve&& f, First&& first, Second&& second, GaussianNear) noexcept
    {
        const double x1 = lastInput, x2 = previousInput;
        if (x == x1 && x1 == x2)
            return x == 0.0 ? 0.0 : f (x);

        double m = largerOf (std::fabs (x1), std::fabs (x));
        m = largerOf (std::fabs (x2), m);
        const double scale = m + 1.0;
        const double equalTolerance = 1e-5 * scale;
        const double nearTolerance = 0.004 * scale;

        const double s = (x == x1) ? lastSecond : second (x);
        const double l = std::fabs (x - x1);
        const double d = (l <= equalTolerance) ? first ((x1 + x) * 0.5) : (s - lastSecond) / (x - x1);

        const double r = std::fabs (x1 - x2);
        const double t = std::fabs (x - x2);
        double y;
        if (l <= nearTolerance && r <= nearTolerance && t <= nearTolerance)
        {
            const double p1 = ((4.0 * x + x1) + x2) / 6.0;
            const double p2 = ((4.0 * x1 + x) + x2) / 6.0;
            const double p3 = (4.0 * x2 + (x1 + x)) / 6.0;
            y = (f (p3) + (f (p1) + f (p2))) / 3.0;
        }
        else if (t <= nearTolerance)
        {
            // x came back to x2: the limit of the second difference at their midpoint.
            const double mid = (x2 + x) * 0.5;
            const double a = x1 - mid;
            y = 2.0 * ((lastSecond - second (mid)) - first (mid) * a) / (a * a);
        }
        else
        {
            y = 2.0 * (d - lastQuotient) / (x - x2);
        }

        previousInput = x1;
        lastInput = x;
        lastSecond = s;
        lastQuotient = d;

        if (! std::isfinite (y))
        {
            clear();
            return 0.0;
        }
        return y;
    }
};
} // namespace GraveloxADAA2

#pragma once

#include <array>
#include <cmath>
#include <cstddef>

namespace GraveloxTanhComparison
{
/** The piecewise quintic sigmoid that stands in for tanh in the oversampled tanh stage: odd, cells
    [0, 1), [1, 2), [2, 4), exactly +-1 beyond 4, with its first and second anti-derivatives. */
struct Polynomial
{
    /** One cell: f(start + t width) = sum c[k] t^k for 0 <= t < 1. */
    struct Cell
    {
        std::array<double, 6> c; ///< curve coefficients
        std::array<double, 6> p; ///< c[k] / (k + 1)
        std::array<double, 6> q; ///< c[k] / ((k + 1)(k + 2))
        double start, width;
        double inverseWidth;            ///< 1 / width (exact: widths are powers of two)
        double firstStart, secondStart; ///< F1 and F2 at the cell's start
        double firstEnd, secondEnd;     ///< F1 and F2 at the cell's end
    };

    static constexpr int numCells = 3;
    static constexpr double firstAtFour = 3.3094505853223035;
    static constexpr double secondAtFour = 5.639195463091487;

    /** The process-wide cell bank, built on the first call (thread-safe) and read-only afterwards. */
    static const std::array<Cell, numCells>& cells() noexcept
    {
        static const std::array<Cell, numCells> bank = buildCells();
        return bank;
    }

    /** f(x) */
    static double curve (double x) noexcept
    {
        const double a = std::fabs (x);
        if (a >= 4.0)
            return x < 0.0 ? -1.0 : 1.0;
        const auto& c = cells()[cellOf (a)];
        const double t = (a - c.start) * c.inverseWidth;
        const double y = c.c[0] + t * (c.c[1] + t * (c.c[2] + t * (c.c[3] + t * (c.c[4] + t * c.c[5]))));
        return x < 0.0 ? -y : y;
    }

    /** F1(x), even, F1(0) = 0 */
    static double first (double x) noexcept
    {
        const double a = std::fabs (x);
        if (a >= 4.0)
            return (a + firstAtFour) - 4.0;
        const auto& c = cells()[cellOf (a)];
        const double t = (a - c.start) * c.inverseWidth;
        return c.firstStart +
               c.width * t * (c.p[0] + t * (c.p[1] + t * (c.p[2] + t * (c.p[3] + t * (c.p[4] + t * c.p[5])))));
    }

    /** F2(x), odd, F2(0) = 0 */
    static double second (double x) noexcept
    {
        const double a = std::fabs (x);
        double y;
        if (a >= 4.0)
        {
            const double d = a - 4.0;
            y = firstAtFour * d + secondAtFour + 0.5 * d * d;
        }
        else
        {
            const auto& c = cells()[cellOf (a)];
            const double t = (a - c.start) * c.inverseWidth;
            const double u = c.width * t;
            y = c.secondStart +
                u * (c.firstStart +
                     u * (c.q[0] + t * (c.q[1] + t * (c.q[2] + t * (c.q[3] + t * (c.q[4] + t * c.q[5]))))));
        }
        return x < 0.0 ? -y : y;
    }

    /** Region code: sign (negative when v < 0) times 1, 2, 3 for the cells and 4 beyond 4. */
    static int region (double v) noexcept
    {
        const double a = v < 0.0 ? -v : v;
        const int code = a < 1.0 ? 1 : (a < 2.0 ? 2 : (a < 4.0 ? 3 : 4));
        return v < 0.0 ? -code : code;
    }

private:
    static std::array<Cell, numCells> buildCells() noexcept;

    static size_t cellOf (double a) noexcept { return a < 1.0 ? 0 : (a < 2.0 ? 1 : 2); }
};
} // namespace GraveloxTanhComparison

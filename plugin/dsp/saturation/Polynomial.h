#pragma once

#include <array>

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
        double firstStart, secondStart; ///< F1 and F2 at the cell's start
        double firstEnd, secondEnd;     ///< F1 and F2 at the cell's end
    };

    static constexpr int numCells = 3;
    static constexpr double firstAtFour = 3.3094505853223035;
    static constexpr double secondAtFour = 5.639195463091487;

    /** The process-wide cell bank, built on the first call (thread-safe) and read-only afterwards. */
    static const std::array<Cell, numCells>& cells() noexcept;

    static double curve (double x) noexcept;  ///< f(x)
    static double first (double x) noexcept;  ///< F1(x), even, F1(0) = 0
    static double second (double x) noexcept; ///< F2(x), odd, F2(0) = 0

    /** Region code: sign (negative when v < 0) times 1, 2, 3 for the cells and 4 beyond 4. */
    static int region (double v) noexcept
    {
        const double a = v < 0.0 ? -v : v;
        const int code = a < 1.0 ? 1 : (a < 2.0 ? 2 : (a < 4.0 ? 3 : 4));
        return v < 0.0 ? -code : code;
    }
};
} // namespace GraveloxTanhComparison

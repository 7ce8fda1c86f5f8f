#pragma once

#include <array>

namespace GraveloxTanhComparison
{
template <bool Direct> struct EcoCurve;

/** The piecewise cubic sigmoid of the Eco tanh stage: 8 cells on [0, 4), exactly +-1 beyond. */
template <> struct EcoCurve<false>
{
    static constexpr int numCells = 8;
    static constexpr int cellStride = 7; ///< start, 1/width, c0, c1, c2, c3, F1(start)
    static constexpr int firstAtFourIndex = numCells * cellStride;

    /** 8 cells of 7 doubles, then F1(4). Built on first use (thread-safe), read-only afterwards. */
    static const std::array<double, numCells * cellStride + 1>& bank() noexcept;

    /** Cell index of a magnitude 0 <= a < 4. */
    static int cellOf (double a) noexcept
    {
        if (a < 1.0)
            return (int)(4.0 * a);
        if (a < 2.0)
            return 4 + (int)(2.0 * (a - 1.0));
        return a < 3.0 ? 6 : 7;
    }

    static double curve (double x) noexcept; ///< f(x)
};
} // namespace GraveloxTanhComparison

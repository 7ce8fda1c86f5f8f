#pragma once

#include <array>

namespace GraveloxTanhComparison
{
/** Engine "H2": first-order anti-derivative anti-aliased tanh of 0.965 x input over the Eco curve.
    Caches the cell of the last input so that samples staying in it need no anti-derivative. */
struct EcoHybrid2
{
    using Integrated = std::array<std::array<double, 4>, 8>;

    /** Per cell {w c0, w c1 / 2, w c2 / 3, w c3 / 4}: F1(start + t w) = F1(start) + t (r0 + t (r1 + ...)).
        Built on the first call (thread-safe). */
    static const Integrated& integrated() noexcept;

    static constexpr double smallCubicValue = -0.3252056061626156; ///< 64 x c3 of cell 0
    static constexpr int beyondRegion = 9;

    EcoHybrid2() noexcept;

    /** Back to the constructed state. */
    void reset() noexcept;

    /** One sample; a non-finite input resets the record and gives 0. */
    float process (float input) noexcept;

    /** out[k] = process (in[k]) for k < n; in and out may be the same array. */
    void processBlock (const float* in, float* out, int n) noexcept;

    const double* bank = nullptr;
    double smallCubic = smallCubicValue;
    double lastInput = 0.0;
    double lastLocal = 0.0; ///< x1 in the small region, else its cell position (or |x1| - 4 beyond 4)
    double lastFirst = 0.0; ///< F1(x1) while firstValid
    int region = 0;         ///< 0 small, +-(k + 1) cell k, +-9 beyond 4
    bool firstValid = true;
    double cellLow = 0.0, cellHigh = 0.25;
    double cellScale = 1.0;
    const double* cell = nullptr;
    const Integrated* integratedTable = nullptr;

private:
    static float step (EcoHybrid2& e, float input) noexcept;
};
} // namespace GraveloxTanhComparison

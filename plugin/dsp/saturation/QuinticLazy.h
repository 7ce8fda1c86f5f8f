#pragma once

#include "dsp/saturation/ADAA2State.h"
#include "dsp/saturation/Polynomial.h"

#include <array>
#include <cmath>
#include <cstdlib>

namespace GraveloxTanhComparison
{
/** Engine "I": second-order anti-derivative anti-aliased tanh of 0.965 x input over the quintic
    curve. Runs of samples inside one cell use the cell's closed form and leave the anti-derivative
    fields stale until a sample leaves the cell. A plain value record; no heap. */
struct QuinticLazy
{
    /** One coefficient row: q0..q5 of a quintic cell (c0 / 2, c1 / 6, ... c5 / 42) and 1 / width. */
    struct Row
    {
        std::array<double, 6> q;
        double inverseWidth;
    };
    using Bank = std::array<Row, 3>;

    /** The process-wide coefficient bank, built on the first call (thread-safe). */
    static const Bank& coefficients() noexcept;

    /** Twice the second divided difference of a cell's F2 over three cell positions (newest first). */
    static double localValue (const std::array<double, 6>& q, double t0, double t1, double t2) noexcept
    {
        const double e1 = t0 + t1 + t2;
        const double e2 = t1 * t2 + (t0 * t2 + t0 * t1);
        const double e3 = t0 * t1 * t2;
        const double h2 = e1 * e1 - e2;
        const double h3 = e1 * h2 - e1 * e2 + e3;
        const double h4 = e1 * h3 - e2 * h2 + e1 * e3;
        const double h5 = e1 * h4 - e2 * h3 + e3 * h2;
        return 2.0 * (((((q[1] * e1 + q[0]) + q[2] * h2) + q[3] * h3) + q[4] * h4) + q[5] * h5);
    }

    QuinticLazy() noexcept;

    /** Back to the constructed state (history cleared, bank bound). */
    void reset() noexcept;

    /** Clears history and anti-derivative fields (after a non-finite value). */
    void clear() noexcept
    {
        history.clear();
        pending = false;
    }

    /** Brings F2(x1) and the F2 quotient up to date after a run of fast-path samples. */
    void materialize() noexcept;

    /** One sample; a non-finite input or result clears the state and gives 0. */
    float process (float input) noexcept;

    const Bank* coefficientBank = nullptr;
    GraveloxADAA2::State history; ///< x1, x2, F2(x1), F2 quotient
    bool pending = false;         ///< history's anti-derivative fields are stale
};
inline void QuinticLazy::materialize() noexcept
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
} // namespace GraveloxTanhComparison

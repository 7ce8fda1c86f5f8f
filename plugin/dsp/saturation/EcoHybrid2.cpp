/*
 * Outputs the average of the Eco curve between the previous and the current scaled input. While
 * both lie in the same cell on the same side of zero, or both in the small region around zero, a
 * closed form gives that average without division. Otherwise a slower path divides the difference
 * of the anti-derivative F1 by the input step and caches the new region. The fast paths leave F1
 * stale and mark it so, and the slow path rebuilds it from the stored local position.
 */
#include "dsp/saturation/EcoHybrid2.h"

#include "dsp/saturation/EcoCurve.h"

#include <cmath>
#include <limits>

namespace GraveloxTanhComparison
{
namespace
{
using Curve = EcoCurve<false>;

// Integrates each cubic term by term. For cell 4, from 1 to 1.5, the four entries sum to 0.42166,
// which equals F1(1.5) - F1(1) = 0.85544 - 0.43378.
EcoHybrid2::Integrated buildIntegrated() noexcept
{
    const auto& b = Curve::bank();
    EcoHybrid2::Integrated table{};
    for (int k = 0; k < Curve::numCells; ++k)
    {
        const double* c = b.data() + Curve::cellStride * k;
        const double w = 1.0 / c[1];
        table[(size_t)k] = { w * c[2], w * (c[3] * 0.5), w * (c[4] / 3.0), w * (c[5] * 0.25) };
    }
    return table;
}
} // namespace

const EcoHybrid2::Integrated& EcoHybrid2::integrated() noexcept
{
    static const Integrated table = buildIntegrated();
    return table;
}

EcoHybrid2::EcoHybrid2() noexcept
{
    reset();
}

void EcoHybrid2::reset() noexcept
{
    bank = Curve::bank().data();
    integratedTable = &integrated();
    smallCubic = smallCubicValue;
    // F1(0) is 0, so the zeroed history is already valid for a first sample that takes the slow
    // path.
    lastInput = lastLocal = lastFirst = 0.0;
    region = 0;
    firstValid = true;
    cellLow = 0.0;
    cellHigh = 0.25;
    cellScale = 1.0;
    cell = bank;
}

float EcoHybrid2::process (float input) noexcept
{
    return step (*this, input);
}

// Copying the record is sound because its pointers refer to static tables and not to its own
// fields.
void EcoHybrid2::processBlock (const float* in, float* out, int n) noexcept
{
    // The record on the stack and step() inlined: its fields live in registers over the block.
    EcoHybrid2 e = *this;
    for (int k = 0; k < n; ++k)
        out[k] = step (e, in[k]);
    *this = e;
}

inline float EcoHybrid2::step (EcoHybrid2& e, float input) noexcept
{
    // The names bind by position, so this list must follow the declaration order of the fields in
    // EcoHybrid2 and name each one.
    auto& [bank, smallCubic, lastInput, lastLocal, lastFirst, region, firstValid, cellLow, cellHigh, cellScale, cell,
           integratedTable] = e;
    if (! std::isfinite (input))
    {
        e.reset();
        return 0.0f;
    }
    const double x = 0.965 * (double)input;
    const double a = std::fabs (x);

    double y;
    if (region == 0 && a < 0.25)
    {
        const double x1 = lastLocal;
        const double m = (x + x1) * 0.5, s = (x - x1) * 0.5;
        // Average of x + k x^3 over the span m - s to m + s, which is m (1 + k (m^2 + s^2)). It
        // stays exact in form when x equals x1, where a quotient would be 0 / 0.
        y = ((s * s + m * m) * smallCubic + 1.0) * m;
        lastLocal = x;
        lastInput = x;
        firstValid = false;
        return (float)y;
    }
    // Cells other than the small region store magnitudes, so the sign must match too: a step from
    // 0.3 to -0.3 crosses zero and needs the slow path.
    if (region != 0 && ((x < 0.0) == (region < 0)) && cellLow <= a && a < cellHigh)
    {
        const double t = (a - cellLow) * cellScale;
        if (cell == nullptr)
        {
            y = region < 0 ? -1.0 : 1.0;
        }
        else
        {
            const double t1 = lastLocal;
            const double M = (t + t1) * 0.5;
            const double d = (t - t1) * 0.5;
            const double S = d * d;
            const double c0 = cell[2], c1 = cell[3], c2 = cell[4], c3 = cell[5];
            // Average of the cell's cubic between t1 and t: its value at the midpoint M plus a
            // correction for the half-distance d, zero when t equals t1.
            y = (((c3 * M + c2) * M + c1) * M + c0) + (c2 / 3.0 + c3 * M) * S;
            if (region < 0)
                y = -y;
        }
        lastLocal = t;
        lastInput = x;
        firstValid = false;
        return (float)y;
    }

    // Slow path: F1 of the previous input (lazily), then cache the new input's region.
    const double firstAtFour = bank[Curve::firstAtFourIndex];
    // This must run before the branches below overwrite region, cell and lastLocal, which still
    // describe the previous input here. F1 is even, so no sign is needed.
    double firstPrevious;
    if (firstValid)
    {
        firstPrevious = lastFirst;
    }
    else
    {
        const double t1 = lastLocal;
        if (region == 0)
        {
            firstPrevious = t1 * t1 * (0.25 * smallCubic * t1 * t1 + 0.5);
        }
        else if (cell == nullptr)
        {
            firstPrevious = firstAtFour + t1;
        }
        else
        {
            // The pointer distance divided by the stride recovers the cell index k.
            const auto& r = (*integratedTable)[(size_t)((cell - bank) / Curve::cellStride)];
            firstPrevious = cell[6] + t1 * (r[0] + t1 * (r[1] + t1 * (r[2] + t1 * r[3])));
        }
    }

    double firstX;
    if (a >= 4.0)
    {
        region = x < 0.0 ? -beyondRegion : beyondRegion;
        cell = nullptr;
        cellScale = 1.0;
        cellLow = 4.0;
        cellHigh = std::numeric_limits<double>::infinity();
        lastLocal = a - 4.0;
        firstX = (a - 4.0) + firstAtFour;
    }
    else if ((int)(4.0 * a) == 0)
    {
        region = 0;
        cell = bank;
        cellScale = 1.0;
        cellLow = 0.0;
        cellHigh = 0.25;
        // The small region keeps the signed input, not a magnitude, so one region serves both
        // sides of zero.
        lastLocal = x;
        firstX = x * x * (0.25 * smallCubic * x * x + 0.5);
    }
    else
    {
        const int k = Curve::cellOf (a);
        cell = bank + Curve::cellStride * k;
        region = x < 0.0 ? -(k + 1) : (k + 1);
        cellScale = cell[1];
        cellLow = cell[0];
        cellHigh = 1.0 / cell[1] + cell[0];
        const double t = (a - cell[0]) * cell[1];
        lastLocal = t;
        const auto& r = (*integratedTable)[(size_t)k];
        firstX = cell[6] + t * (r[0] + t * (r[1] + t * (r[2] + t * r[3])));
    }
    lastFirst = firstX;
    firstValid = true;

    const double x1 = lastInput;
    // Two inputs can straddle a cell edge and still be almost equal, where the quotient would lose
    // its digits; the curve at the midpoint stands in. From the reset state, x = 1 instead gives
    // (0.43378 - 0) / 1.
    if (std::fabs (x - x1) <= 1e-7 * (std::fmax (std::fabs (x1), a) + 1.0))
        y = Curve::curve ((x1 + x) * 0.5);
    else
        y = (firstX - firstPrevious) / (x - x1);
    lastInput = x;
    return (float)y;
}
} // namespace GraveloxTanhComparison

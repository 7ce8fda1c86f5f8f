/*
 * Supplies the cell bank from which Polynomial evaluates its curve and both anti-derivatives.
 * Hand-entered constants for three cells are checked for width at compile time, then expanded by
 * buildCells into coefficients already divided for integration; cells() runs that once and keeps
 * the result.
 */
#include "dsp/saturation/Polynomial.h"

#include <cmath>

namespace GraveloxTanhComparison
{
namespace
{
struct CellConstants
{
    double start, width;
    double c[6];
    double firstStart, secondStart, firstEnd, secondEnd;
};

// Cells must join: the coefficients of cell 0 sum to 0.762424, which is c[0] of cell 1, and each
// end value of F1 and F2 repeats as the next start. The last cell ends on the named constants
// because first() and second() continue from them beyond 4.
constexpr CellConstants cellConstants[Polynomial::numCells] = {
    { 0.0,
      1.0,
      { 0.0, 1.0, 0.0, -0.39967320762566166, 0.18789376043623063, -0.025796908761545445 },
      0.0,
      0.0,
      0.4333609653872398,
      0.1523319195198878 },
    { 1.0,
      1.0,
      { 0.762423644049023, 0.42357087506020835, -0.32962614787505834, 0.09393274650380157, 0.03311216087258284,
        -0.02073374124541727 },
      0.4333609653872398,
      0.1523319195198878,
      1.3243446596009116,
      1.0153377226338518 },
    { 2.0,
      2.0,
      { 0.9626795373651399, 0.14979351216948097, -0.22596942232932257, 0.15235182031968283, -0.03936710915502112,
        0.000511661630040211 },
      1.3243446596009116,
      1.0153377226338518,
      Polynomial::firstAtFour,
      Polynomial::secondAtFour },
};

// Every cell width is a power of two, so multiplying by its reciprocal rounds exactly as
// dividing by it does (both round the same real quotient).
constexpr bool powerOfTwo (double w) noexcept
{
    // Halving and doubling are exact, so only a power of two lands on 1; w = 3 goes 1.5, 0.75, 1.5
    // and fails. The width must be positive, or the second loop would not end.
    while (w > 1.0)
        w *= 0.5;
    while (w < 1.0)
        w *= 2.0;
    return w == 1.0;
}
static_assert (powerOfTwo (cellConstants[0].width) && powerOfTwo (cellConstants[1].width) &&
               powerOfTwo (cellConstants[2].width));
constexpr double inverseWidths[Polynomial::numCells] = { 1.0 / cellConstants[0].width, 1.0 / cellConstants[1].width,
                                                         1.0 / cellConstants[2].width };
} // namespace

std::array<Polynomial::Cell, Polynomial::numCells> Polynomial::buildCells() noexcept
{
    std::array<Polynomial::Cell, Polynomial::numCells> cells{};
    for (int i = 0; i < Polynomial::numCells; ++i)
    {
        const auto& k = cellConstants[i];
        auto& cell = cells[(size_t)i];
        for (int j = 0; j < 6; ++j)
        {
            cell.c[(size_t)j] = k.c[j];
            // The width is left out here and multiplied in by first() and second(). For cell 0 the
            // p values sum to 0.43336, its firstEnd.
            cell.p[(size_t)j] = k.c[j] / (double)(j + 1);
            cell.q[(size_t)j] = k.c[j] / (double)((j + 1) * (j + 2));
        }
        cell.start = k.start;
        cell.width = k.width;
        cell.inverseWidth = inverseWidths[i];
        // These are the integration constants; without them F1 and F2 would jump at cell edges.
        cell.firstStart = k.firstStart;
        cell.secondStart = k.secondStart;
        cell.firstEnd = k.firstEnd;
        cell.secondEnd = k.secondEnd;
    }
    return cells;
}
} // namespace GraveloxTanhComparison

/*
 * Approximates tanh by an odd piecewise cubic held in a constant bank: the magnitude selects a
 * cell, the cubic is evaluated at the position inside it, and the sign is restored last.
 */
#include "dsp/saturation/EcoCurve.h"

#include <cmath>

namespace GraveloxTanhComparison
{
namespace
{
// Rows depend on each other: cell 0 ends at 0.25 - 0.00508 = 0.24492, which is c0 of cell 1.
// Changing a coefficient also affects the F1 entries after it, and c3 of cell 0 is repeated, times
// 64, as EcoHybrid2::smallCubicValue.
constexpr std::array<double, EcoCurve<false>::numCells * EcoCurve<false>::cellStride + 1> ecoBank = {
    0.0,
    4.0,
    0.0,
    0.25,
    0.0,
    -0.005081337596290869,
    0.0,
    0.25,
    4.0,
    0.24491866240370913,
    0.2347559872111274,
    -0.014243371678723443,
    -0.0032870788493744862,
    0.03093241640023182,
    0.5,
    4.0,
    0.4621441990867386,
    0.19640800730555705,
    -0.022717938781906782,
    -0.0006773349649970561,
    0.1201141903345705,
    0.75,
    4.0,
    0.6351569326453919,
    0.14894012484675243,
    -0.023250417821812835,
    0.0007524399617902522,
    0.25826574601897856,
    1.0,
    2.0,
    0.7615990796321217,
    0.20939321817699502,
    -0.07791468767638536,
    0.011995630691904666,
    0.43378198746529806,
    1.5,
    2.0,
    0.905073240824636,
    0.0895507348999383,
    -0.03628627887959079,
    0.005621556913539667,
    0.8554435043826982,
    2.0,
    1.0,
    0.9639592537585232,
    0.06768569576275145,
    -0.05118597885833449,
    0.014346560861352572,
    1.3250227899875948,
    3.0,
    1.0,
    0.9948055315242927,
    0.008353420630140196,
    -0.001123435833158614,
    -0.0020355163212743225,
    2.3093495388900536,
    3.307448423038045
};
} // namespace

const std::array<double, EcoCurve<false>::numCells * EcoCurve<false>::cellStride + 1>& EcoCurve<false>::bank() noexcept
{
    // EcoHybrid2 keeps raw pointers into this array, so it needs static lifetime.
    static const auto table = ecoBank;
    return table;
}

double EcoCurve<false>::curve (double x) noexcept
{
    const double a = std::fabs (x);
    if (a >= 4.0)
        return x < 0.0 ? -1.0 : 1.0;
    const double* c = bank().data() + cellStride * cellOf (a);
    // For x = -0.3 the cell is 1, t = (0.3 - 0.25) * 4 = 0.2, and the result is about -0.2913.
    const double t = (a - c[0]) * c[1];
    const double y = std::fabs (c[2] + t * (c[3] + t * (c[4] + t * c[5])));
    return x < 0.0 ? -y : y;
}
} // namespace GraveloxTanhComparison

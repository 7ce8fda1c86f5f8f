#pragma once

#include <cmath>

/** The two rounding rules of the drawing code, one helper each. */
namespace GraveloxRounding
{
/** Nearest integer, halves to the even neighbour (2.5 gives 2, 3.5 gives 4). */
inline int nearestEven (double v) noexcept
{
    const double lower = std::floor (v);
    const double diff = v - lower;
    if (diff > 0.5)
        return (int)lower + 1;
    if (diff < 0.5)
        return (int)lower;
    const int l = (int)lower;
    return (l % 2 == 0) ? l : l + 1;
}

/** v rounded to the nearest tenth, halves away from zero (0.25 gives 0.3, -0.25 gives -0.3). */
inline double nearestTenthAwayFromZero (double v) noexcept
{
    // Scale first and round the scaled value; a small bias absorbs binary error such as 0.15 * 10 = 1.4999...
    const double scaled = v * 10.0;
    const double r = std::round (scaled + (scaled >= 0.0 ? 1e-9 : -1e-9));
    return r / 10.0;
}
} // namespace GraveloxRounding

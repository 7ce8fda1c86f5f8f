#pragma once

#include <algorithm>
#include <cmath>

/** One-pole helpers shared by the style timing models (times in ms, rates in Hz). */
namespace GraveloxStyleTiming
{
/** 1 - exp(-1 / tau) with tau = ms * rate / 1000 samples. */
inline double coefficientFor (double ms, double sampleRate) noexcept
{
    return 1.0 - std::exp (-1.0 / (ms * sampleRate * 0.001));
}

/** Coefficient whose step response covers 90 % of a step in ms. */
inline double coefficientTo90 (double ms, double sampleRate) noexcept
{
    return 1.0 - std::exp (-2.302585093 / (ms * sampleRate * 0.001));
}

/** One-pole low-pass coefficient 1 - exp(-2 pi f / rate) for a corner in Hz. */
inline double lowPassFor (double hz, double sampleRate) noexcept
{
    return 1.0 - std::exp (-6.283185307179586 * hz / sampleRate);
}

/** Lowest rate the models are designed for. */
inline double modelRate (double sampleRate) noexcept
{
    return std::max (sampleRate, 8000.0);
}

inline double clampAttack (double attackMs) noexcept
{
    return std::clamp (attackMs, 0.02, 100.0);
}
inline double clampRelease (double releaseMs) noexcept
{
    return std::clamp (releaseMs, 1.0, 2000.0);
}

/** The attack shaping term min(4a, 1) of a clamped attack a. */
inline double attackFloor (double a) noexcept
{
    return std::min (4.0 * a, 1.0);
}

/** Moves a 0..1 fade weight one step toward 1 (active) or 0. */
inline void stepActivity (double& activity, double fadeStep, bool active) noexcept
{
    activity = active ? std::min (activity + fadeStep, 1.0) : std::max (activity - fadeStep, 0.0);
}
} // namespace GraveloxStyleTiming

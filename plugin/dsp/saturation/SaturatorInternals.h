#pragma once

// Saturator internals shared by its source files (per-sample paths, block kernels, trials):
// the control recurrences, inlined in both so that a block kernel advances exactly the state
// a per-sample step advances, with the same operations in the same order.
#include "dsp/saturation/Saturator.h"

#include <cmath>

namespace GraveloxSaturatorDetail
{
constexpr float third = 0.33333334f;
constexpr float ninth = 0.11111111f;
constexpr float dynamicFloor = 0.000001f;

inline float clampf (float v, float lo, float hi) noexcept
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// The Eco correction: x1 minus the (1, 2, 1) / 4 smoothing of the three newest inputs.
inline float ecoCorrection (const float* h) noexcept
{
    return h[1] - (((h[1] + h[1]) + h[0]) + h[2]) * 0.25f;
}

// A finite input, its detector value clamped to +-8 and its power; 0 for a non-finite input.
inline float cleanInput (float x, float& clamped, double& power) noexcept
{
    clamped = 0.0f;
    power = 0.0;
    if (! std::isfinite (x))
        return 0.0f;
    clamped = clampf (x, -8.0f, 8.0f);
    power = (double)clamped * (double)clamped;
    return x;
}
} // namespace GraveloxSaturatorDetail

template <bool Eco> inline float Saturator::pushInput (float x, float& clamped, double& power) noexcept
{
    const float x0 = GraveloxSaturatorDetail::cleanInput (x, clamped, power);
    constexpr int slots = Eco ? 3 : 5;
    for (int i = slots - 1; i > 0; --i)
        inputHistory[i] = inputHistory[i - 1];
    inputHistory[0] = x0;
    return x0;
}

namespace GraveloxSaturatorDetail
{
// The control recurrences on a control state record, so that a block loop can run them on a
// local copy (kept in registers) and the per-sample path on the saturator's own.

/** Adds one sample's power; at a window end updates the three followers and returns true. */
inline bool accumulateWindow (Saturator::ControlState& cs, double power) noexcept
{
    cs.controlCount += 1;
    cs.powerSum += power;
    if (cs.controlCount < cs.controlDecimation)
        return false;
    const float m = (float)((double)cs.controlDecimationInverse * cs.powerSum);
    cs.powerSum = 0.0;
    cs.controlCount = 0;
    cs.fastPower += (m - cs.fastPower) * cs.fastCoeff;
    cs.fastPowerSmoothed += (cs.fastPower - cs.fastPowerSmoothed) * cs.fastSmoothCoeff;
    cs.slowPower += (m - cs.slowPower) * cs.slowCoeff;
    return true;
}

inline float measureTransient (Saturator::ControlState& cs) noexcept
{
    const float a = std::sqrt (cs.fastPowerSmoothed > 0.0f ? cs.fastPowerSmoothed : 0.0f);
    const float b = std::sqrt (cs.slowPower > 0.0f ? cs.slowPower : 0.0f);
    cs.transient = clampf ((a - b) / (b + 0.1f), -0.45f, 1.1f);
    return cs.transient;
}

/** Advances the Dynamic gain glide; returns the gain used (clamped, 1 at or below the floor). */
inline float advanceDynamicGain (Saturator::ControlState& cs, float amount, bool windowEnd) noexcept
{
    if (amount <= dynamicFloor)
    {
        cs.dynamicGain = 1.0f;
        cs.dynamicGainStep = 0.0f;
        return 1.0f;
    }
    if (windowEnd)
        cs.dynamicGainStep =
            ((amount * 0.55f) * cs.transient + 1.0f - cs.dynamicGain) * cs.gainCoeff * cs.controlDecimationInverse;
    cs.dynamicGain += cs.dynamicGainStep;
    return clampf (cs.dynamicGain, 0.85f, 1.5f);
}

/** Advances the Punch envelope glide by one sample. */
inline void advancePunch (Saturator::ControlState& cs, float& envelope, bool windowEnd) noexcept
{
    if (windowEnd)
    {
        const float t = cs.transient;
        const float k = t >= 0.0f ? 0.45f : 0.6f;
        cs.punchStep = (k * t + 1.0f - envelope) * cs.gainCoeff * cs.controlDecimationInverse;
    }
    envelope += cs.punchStep;
}
} // namespace GraveloxSaturatorDetail

inline bool Saturator::accumulateWindow (double power) noexcept
{
    return GraveloxSaturatorDetail::accumulateWindow (controlState, power);
}

inline float Saturator::measureTransient() noexcept
{
    return GraveloxSaturatorDetail::measureTransient (controlState);
}

inline float Saturator::advanceDynamicGain (float amount, bool windowEnd) noexcept
{
    return GraveloxSaturatorDetail::advanceDynamicGain (controlState, amount, windowEnd);
}

inline void Saturator::advancePunch (bool windowEnd) noexcept
{
    GraveloxSaturatorDetail::advancePunch (controlState, punchEnvelope, windowEnd);
}

inline void Saturator::restVintage() noexcept
{
    if (vintageMagneticsActive)
    {
        vintageMagnetics.clear();
        vintageMagneticsActive = false;
    }
}

// The Fat front: the mean of the last two (Eco) or three stage inputs; primes itself with u
// when its history is stale.
template <bool Eco> inline float Saturator::fatFront (float u) noexcept
{
    if (! fatState.valid)
    {
        fatState.previous = fatState.beforePrevious = u;
        fatState.valid = true;
    }
    const float a = Eco ? (u + fatState.previous) * 0.5f
                        : ((u + fatState.previous) + fatState.beforePrevious) * GraveloxSaturatorDetail::third;
    fatState.beforePrevious = fatState.previous;
    fatState.previous = u;
    return a;
}

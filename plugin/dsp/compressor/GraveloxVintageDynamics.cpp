/*
 * Turns the attack and release settings into two envelope coefficients and ramps the style's
 * activity; prepare must come first, since it sets sampleRate and clears active.
 */
#include "dsp/compressor/GraveloxVintageDynamics.h"

#include "dsp/compressor/StyleTiming.h"

using namespace GraveloxStyleTiming;

void GraveloxVintageDynamics::prepare (double rate) noexcept
{
    *this = {};
    sampleRate = modelRate (rate);
    fadeStep = 1.0 / (0.075 * sampleRate);
    computeTimes (10.0, 50.0);
}

void GraveloxVintageDynamics::setTimes (double attackMs, double releaseMs) noexcept
{
    if (attackMs == lastAttackMs && releaseMs == lastReleaseMs)
        return;
    computeTimes (attackMs, releaseMs);
}

void GraveloxVintageDynamics::computeTimes (double attackMs, double releaseMs) noexcept
{
    lastAttackMs = attackMs;
    lastReleaseMs = releaseMs;
    const double a = clampAttack (attackMs), m = attackFloor (a), r = clampRelease (releaseMs);
    // At 10 ms attack this gives 18 + 6.5 = 24.5 ms, and a 50 ms release becomes 17 ms below.
    attackCoef = coefficientTo90 (std::max (0.18 * a * a + 0.65 * a, 0.2 * m), sampleRate);
    releaseCoef = coefficientFor (std::max (0.34 * r, 1.5), sampleRate);
}

void GraveloxVintageDynamics::stepActivity() noexcept
{
    GraveloxStyleTiming::stepActivity (activity, fadeStep, active);
}

/*
 * Turns the sample rate and the attack and release times into per-sample envelope coefficients,
 * and steps the style's fade. prepare comes first, since every coefficient depends on the rate it
 * stores.
 */
#include "dsp/compressor/GraveloxFatDynamics.h"

#include "dsp/compressor/StyleTiming.h"

using namespace GraveloxStyleTiming;

void GraveloxFatDynamics::prepare (double rate) noexcept
{
    *this = {};
    sampleRate = modelRate (rate);
    fadeStep = 1.0 / (0.075 * sampleRate);
    coef90ms = coefficientFor (90.0, sampleRate);
    coef280ms = coefficientFor (280.0, sampleRate);
    // Called directly, so the coefficients are computed for the new rate without the equality test
    // in setTimes.
    computeTimes (10.0, 50.0);
}

void GraveloxFatDynamics::setTimes (double attackMs, double releaseMs) noexcept
{
    if (attackMs == lastAttackMs && releaseMs == lastReleaseMs)
        return;
    computeTimes (attackMs, releaseMs);
}

void GraveloxFatDynamics::computeTimes (double attackMs, double releaseMs) noexcept
{
    lastAttackMs = attackMs;
    lastReleaseMs = releaseMs;
    const double a = clampAttack (attackMs), m = attackFloor (a), r = clampRelease (releaseMs);
    const double tau = (0.7 * a + 0.18 * m) * sampleRate * 0.001;
    attackCoef = 1.0 - std::exp (-3.88972 / tau);
    // The floors take over for releases below 3.125 ms here and about 5.56 ms in the slow stage.
    releaseCoefFast = coefficientFor (std::max (0.28 * r, 0.875), sampleRate);
    releaseCoefSlow = coefficientFor (std::max (2.3625 * r, 13.125), sampleRate);
}

void GraveloxFatDynamics::stepActivity() noexcept
{
    GraveloxStyleTiming::stepActivity (activity, fadeStep, active);
}

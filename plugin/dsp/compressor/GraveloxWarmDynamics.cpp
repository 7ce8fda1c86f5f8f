#include "dsp/compressor/GraveloxWarmDynamics.h"

#include "dsp/compressor/StyleTiming.h"

using namespace GraveloxStyleTiming;

void GraveloxWarmDynamics::prepare (double rate) noexcept
{
    *this = {};
    sampleRate = modelRate (rate);
    fadeStep = 1.0 / (0.075 * sampleRate);
    depthAttackCoef = coefficientFor (250.0, sampleRate);
    depthReleaseCoef = coefficientFor (300.0, sampleRate);
    lowPass180 = lowPassFor (180.0, sampleRate);
    lowPass1500 = lowPassFor (1500.0, sampleRate);
    energyCoef = coefficientFor (45.0, sampleRate);
    computeTimes (10.0, 50.0);
}

void GraveloxWarmDynamics::setTimes (double attackMs, double releaseMs) noexcept
{
    if (attackMs == lastAttackMs && releaseMs == lastReleaseMs)
        return;
    computeTimes (attackMs, releaseMs);
}

void GraveloxWarmDynamics::computeTimes (double attackMs, double releaseMs) noexcept
{
    lastAttackMs = attackMs;
    lastReleaseMs = releaseMs;
    const double a = clampAttack (attackMs), m = attackFloor (a), r = clampRelease (releaseMs);
    const double b = 0.18 * a * a + 0.82 * a;
    attackCoefFast = coefficientTo90 (std::max (0.35 * b, 0.12 * m), sampleRate);
    attackCoefSlow = coefficientTo90 (std::max (1.35 * b, 0.3 * m), sampleRate);
    releaseCoef1 = coefficientFor (std::max (0.105 * r, 0.4875), sampleRate);
    releaseCoef2 = coefficientFor (std::max (0.315 * r, 2.25), sampleRate);
    releaseCoef3 = coefficientFor (std::max (1.0125 * r, 14.25), sampleRate);
}

void GraveloxWarmDynamics::stepActivity() noexcept
{
    GraveloxStyleTiming::stepActivity (activity, fadeStep, active);
}

double GraveloxWarmDynamics::spectralWeight (double low, double mid, double high) noexcept
{
    const double sum = low + mid + high;
    if (! (sum > 1e-10))
        return 1.0;
    return std::clamp ((1.5 * low + 1.1 * mid + 0.8 * high) / sum, 0.8, 1.5);
}

double GraveloxWarmDynamics::process (double level, double signal) noexcept
{
    double release[3];
    spectralStep (signal, release);
    return envelopeStep (level, release);
}

void GraveloxWarmDynamics::spectralStep (double signal, double* release) noexcept
{
    const double d = std::isfinite (signal) ? std::clamp (signal, -16.0, 16.0) : 0.0;

    low180 += (d - low180) * lowPass180;
    low1500 += (d - low1500) * lowPass1500;

    const double mid = low1500 - low180;
    const double high = d - low1500;
    lowEnergy += (low180 * low180 - lowEnergy) * energyCoef;
    midEnergy += (mid * mid - midEnergy) * energyCoef;
    highEnergy += (high * high - highEnergy) * energyCoef;

    const double w = spectralWeight (lowEnergy, midEnergy, highEnergy);
    release[0] = std::min (releaseCoef1 / w, 1.0);
    release[1] = std::min (releaseCoef2 / w, 1.0);
    release[2] = std::min (releaseCoef3 / w, 1.0);
}

void GraveloxWarmDynamics::spectralBlock (const double* signal, double (*release)[3], int n) noexcept
{
    // A local copy keeps the serial states in registers; every step is spectralStep's.
    GraveloxWarmDynamics d = *this;
    for (int j = 0; j < n; ++j)
        d.spectralStep (signal != nullptr ? std::clamp (signal[j], -16.0, 16.0) : 0.0, release[j]);
    low180 = d.low180;
    low1500 = d.low1500;
    lowEnergy = d.lowEnergy;
    midEnergy = d.midEnergy;
    highEnergy = d.highEnergy;
}

double GraveloxWarmDynamics::envelopeStep (double level, const double* release) noexcept
{
    const double c = std::isfinite (level) ? std::min (std::abs (level), 16.0) : 0.0;

    stepActivity();

    env1 += (c - env1) * (c >= env1 ? attackCoefFast : release[0]);
    env2 += (c - env2) * (c >= env2 ? attackCoefSlow : release[1]);
    env3 += (c - env3) * (c >= env3 ? attackCoefSlow : release[2]);

    const double p = output;
    double out;
    if (c >= p)
    {
        out = std::min (std::max (0.35 * env1 + 0.325 * env2 + 0.325 * env3, p), c);
    }
    else
    {
        const double e = 0.24 * depth + 0.08;
        out = std::max (std::min ((1.0 - e - 0.16) * env1 + 0.16 * env2 + e * env3, p), c);
    }

    output = out;
    if (out < 1e-20 && c < 1e-20)
    {
        output = env1 = env2 = env3 = 0.0;
        return 0.0;
    }
    return out;
}

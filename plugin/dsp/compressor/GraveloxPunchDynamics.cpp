/*
 * Smooths a gain reduction in dB so that sudden level rises receive less of it and bass can slow
 * its recovery. The side half turns level and signal into a transient weight and a squared
 * low-band share, and the reduction half uses both to scale its target and set its speeds. prepare
 * must come first and also clears active. The halves share no running state, so the side half may
 * run ahead for a whole block.
 */
#include "dsp/compressor/GraveloxPunchDynamics.h"

#include "dsp/compressor/StyleTiming.h"

using namespace GraveloxStyleTiming;

void GraveloxPunchDynamics::prepare (double rate) noexcept
{
    *this = {};
    sampleRate = modelRate (rate);
    fadeStep = 1.0 / (0.075 * sampleRate);
    fastCoef = coefficientFor (1.2, sampleRate);
    slowCoef = coefficientFor (22.0, sampleRate);
    peakCoef = coefficientFor (18.0, sampleRate);
    powerCoef = coefficientFor (32.0, sampleRate);
    weightRiseCoef = 1.0 - std::exp (-1.0 / (0.001 * sampleRate));
    weightFallCoef = coefficientFor (12.0, sampleRate);
    lowPass160 = lowPassFor (160.0, sampleRate);
    energyCoef = coefficientFor (35.0, sampleRate);
    computeTimes (10.0, 50.0);
}

void GraveloxPunchDynamics::setTimes (double attackMs, double releaseMs) noexcept
{
    if (attackMs == lastAttackMs && releaseMs == lastReleaseMs)
        return;
    computeTimes (attackMs, releaseMs);
}

void GraveloxPunchDynamics::computeTimes (double attackMs, double releaseMs) noexcept
{
    lastAttackMs = attackMs;
    lastReleaseMs = releaseMs;
    const double a = clampAttack (attackMs), m = attackFloor (a), r = clampRelease (releaseMs);
    // At 10 ms this gives 12 + 7.5 = 19.5 ms, and the second stage takes 0.65 of it, about 12.7
    // ms.
    const double b = 0.12 * a * a + 0.75 * a;
    attackCoef1 = coefficientTo90 (std::max (b, 0.12 * m), sampleRate);
    attackCoef2 = coefficientTo90 (std::max (0.65 * b, 0.18 * m), sampleRate);
    releaseCoef1 = coefficientFor (std::max (0.17 * r, 1.2), sampleRate);
    releaseCoef2 = coefficientFor (std::max (0.7 * r, 4.0), sampleRate);
    coef7ms = coefficientFor (7.0, sampleRate);
    coef14ms = coefficientFor (14.0, sampleRate);
}

void GraveloxPunchDynamics::stepActivity() noexcept
{
    GraveloxStyleTiming::stepActivity (activity, fadeStep, active);
}

double GraveloxPunchDynamics::process (double reductionDb, double level, double signal) noexcept
{
    double weight, lowShare;
    sideStep (level, signal, weight, lowShare);
    return reductionStep (reductionDb, weight, lowShare);
}

void GraveloxPunchDynamics::sideStep (double level, double signal, double& weight, double& lowShare) noexcept
{
    const bool levelFinite = std::isfinite (level);
    const double d = levelFinite ? std::min (std::abs (level), 16.0) : 0.0;
    const double e = d * d;
    const double f = std::isfinite (signal) ? std::clamp (signal, -16.0, 16.0) : 0.0;

    fastLevel += (d - fastLevel) * fastCoef;
    slowLevel += (d - slowLevel) * slowCoef;
    peakLevel = std::max (peakLevel + (d - peakLevel) * peakCoef, d);
    power += (e - power) * powerCoef;

    // A settled steady level has equal peak and RMS, which gives 0; a peak at three times the
    // padded RMS gives 0.5 * (3 - 1) = 1, the most that counts below.
    const double crest = std::max (0.0, 0.5 * (peakLevel / (std::sqrt (std::max (power, 0.0)) + 0.025) - 1.0));
    const double rise = std::max (0.0, (fastLevel - slowLevel) / (slowLevel + 0.045));
    // Without a rise the target is 0 whatever the crest; a full rise gives 0.45 with no crest and
    // 1 with full crest.
    const double target = (0.55 * std::min (crest, 1.0) + 0.45) * std::min (rise, 1.0);

    transientWeight += (target - transientWeight) * (target > transientWeight ? weightRiseCoef : weightFallCoef);
    weight = transientWeight;

    low160 += (f - low160) * lowPass160;
    const double high = f - low160;
    lowEnergy += (low160 * low160 - lowEnergy) * energyCoef;
    highEnergy += (high * high - highEnergy) * energyCoef;
    const double b = std::clamp (lowEnergy / (highEnergy + lowEnergy + 1e-9), 0.0, 1.0);
    lowShare = b * b;
}

void GraveloxPunchDynamics::sideBlock (const float* level, const double* signal, double* weight, double* lowShare,
                                       int n) noexcept
{
    // Locals keep the serial states in registers; every step is sideStep's.
    GraveloxPunchDynamics d = *this;
    for (int j = 0; j < n; ++j)
        d.sideStep (static_cast<double> (level[j]), signal != nullptr ? signal[j] : 0.0, weight[j], lowShare[j]);
    // Copy back just what sideStep changes; a state added there must be added here too, or it is
    // lost between blocks.
    fastLevel = d.fastLevel;
    slowLevel = d.slowLevel;
    peakLevel = d.peakLevel;
    power = d.power;
    transientWeight = d.transientWeight;
    low160 = d.low160;
    lowEnergy = d.lowEnergy;
    highEnergy = d.highEnergy;
}

double GraveloxPunchDynamics::reductionStep (double reductionDb, double h, double b) noexcept
{
    double x = reductionDb;
    bool silent;
    // Plus infinity counts as no reduction, not as the 140 dB cap.
    if (! std::isfinite (x) || x < 0.0)
    {
        x = 0.0;
        silent = true;
    }
    else if (x > 140.0)
    {
        x = 140.0;
        silent = false;
    }
    else
    {
        silent = x == 0.0;
    }

    stepActivity();

    const double y = x * (1.0 - 0.48 * h);
    const double p = output;
    double out;
    if (p <= y)
    {
        attackState += (y - attackState) * attackCoef2;
        // With p and attackState at 0, y = 10 and coefficients 0.1 and 0.2, attackState becomes 2,
        // j is 1 and k is 0.4, so h = 0.5 gives 0.7.
        const double j = p + (y - p) * attackCoef1;
        const double k = p + (attackState - p) * attackCoef2;
        out = std::min (y, std::max (p, j + h * (k - j)));
        output = out;
        releaseState1 = releaseState2 = out;
    }
    else
    {
        // The inner min lets bass slow the release but not speed it: at 50 ms the base time of 8.5
        // ms is already longer than 7 ms, so b leaves it alone. h then raises the coefficient up
        // to 2.4 times, or 1.28 times at b = 1, and the cap at 1 prevents overshoot.
        const double k1 = std::min ((b * (std::min (coef7ms, releaseCoef1) - releaseCoef1) + releaseCoef1) *
                                        (1.4 * h * (1.0 - 0.8 * b) + 1.0),
                                    1.0);
        const double k2 = b * (std::min (coef14ms, releaseCoef2) - releaseCoef2) + releaseCoef2;
        releaseState1 += (y - releaseState1) * k1;
        releaseState2 += (y - releaseState2) * k2;
        out = std::min (p, std::max (y, 0.8 * releaseState1 + 0.2 * releaseState2));
        attackState = output = out;
    }

    // Snaps the decaying tail to exact zero; testing silent keeps a tiny nonzero input from being
    // wiped as its attack begins.
    if (out < 1e-15 && silent)
    {
        attackState = output = releaseState1 = releaseState2 = 0.0;
        return 0.0;
    }
    return out;
}

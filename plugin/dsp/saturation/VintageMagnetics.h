#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

/** Slow control model of the Vintage style: follows the driven input at a control rate near
    48 kHz and yields a colour (0..1) for the front polynomial and a drive factor (1..1.07).
    Above 48 kHz it accumulates D inputs per update and ramps its outputs between updates. */
class GraveloxVintageMagnetics
{
public:
    /** Sets D, the control rate and the coefficients for a sample rate (Hz), and clears the state. */
    void prepare (float sampleRate) noexcept;

    /** Zeroes the signal state; coefficients and D stay. */
    void clear() noexcept;

    /** Feeds one input (the clamped, pre-gained sample) and returns (colour, drive factor).
        Inline: it runs once per sample inside the saturator's loops. */
    std::pair<double, double> observeReadCandidate (double x) noexcept;

    /** One control-rate step from a mean input and a mean bounded power. */
    void update (double meanInput, double meanPower) noexcept;

    /** The colour target (0..1) and the drive envelope term (0..1) of the current state. */
    double colourOf() const noexcept { return std::clamp (3.2 * centreEnergy + 1.2 * residualEnergy, 0.0, 1.0); }
    double driveOf() const noexcept { return std::clamp (2.5 * envelope, 0.0, 1.0); }

    double controlRate = 48000.0;
    double inputCoeff = 1.0;
    double centreCoeff = 1.0;
    double energyCoeff = 1.0;
    double attackCoeff = 1.0;
    double releaseCoeff = 1.0;
    double smoothedInput = 0.0;
    double centre = 0.0;
    double centreEnergy = 0.0;
    double residualEnergy = 0.0;
    double envelope = 0.0;
    int32_t decimation = 1;
    int32_t decimationCount = 0;
    double decimationInverse = 1.0;
    double inputSum = 0.0;
    double squareSum = 0.0;
    double colourRamp = 0.0;
    double colourStep = 0.0;
    double driveRamp = 0.0;
    double driveStep = 0.0;
};

inline std::pair<double, double> GraveloxVintageMagnetics::observeReadCandidate (double x) noexcept
{
    double a, q;
    if (! std::isfinite (x))
        a = 0.0, q = 0.0;
    else if (x < -8.0)
        a = -8.0, q = 1.0;
    else if (x > 8.0)
        a = 8.0, q = 1.0;
    else
        a = x, q = std::min (x * x, 1.0);

    if (decimation <= 1)
    {
        update (a, q);
        return { colourOf(), 1.0 + 0.07 * driveOf() };
    }

    colourRamp += colourStep;
    driveRamp += driveStep;
    inputSum += a;
    squareSum += q;
    decimationCount += 1;
    if (decimationCount >= decimation)
    {
        const double meanInput = inputSum * decimationInverse, meanPower = squareSum * decimationInverse;
        inputSum = squareSum = 0.0;
        decimationCount = 0;
        update (meanInput, meanPower);
        colourStep = (colourOf() - colourRamp) * decimationInverse;
        driveStep = (driveOf() - driveRamp) * decimationInverse;
    }
    return { std::clamp (colourRamp, 0.0, 1.0), 1.0 + 0.07 * std::clamp (driveRamp, 0.0, 1.0) };
}

inline void GraveloxVintageMagnetics::update (double m, double q) noexcept
{
    smoothedInput += (m - smoothedInput) * inputCoeff;
    const double s = smoothedInput / (std::fabs (smoothedInput) + 1.0);
    centre += (s - centre) * centreCoeff;
    centreEnergy += (centre * centre - centreEnergy) * energyCoeff;
    residualEnergy += ((s - centre) * (s - centre) - residualEnergy) * energyCoeff;
    envelope += (q - envelope) * (q > envelope ? attackCoeff : releaseCoeff);
}

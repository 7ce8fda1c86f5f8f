#pragma once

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

    /** Feeds one input (the clamped, pre-gained sample) and returns (colour, drive factor). */
    std::pair<double, double> observeReadCandidate (double x) noexcept;

    /** One control-rate step from a mean input and a mean bounded power. */
    void update (double meanInput, double meanPower) noexcept;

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

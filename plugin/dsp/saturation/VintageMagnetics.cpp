#include "dsp/saturation/VintageMagnetics.h"

#include <algorithm>
#include <cmath>

namespace
{
inline double colourOf (double centreEnergy, double residualEnergy) noexcept
{
    return std::clamp (3.2 * centreEnergy + 1.2 * residualEnergy, 0.0, 1.0);
}

inline double driveOf (double envelope) noexcept { return std::clamp (2.5 * envelope, 0.0, 1.0); }
} // namespace

void GraveloxVintageMagnetics::prepare (float sampleRate) noexcept
{
    decimation = std::max (1, (int) std::lround (sampleRate / 48000.0f));
    decimationInverse = 1.0 / decimation;
    controlRate = std::max ((double) sampleRate / decimation, 8000.0);
    const auto coefficient = [this] (double tauMs) { return 1.0 - std::exp (-1.0 / (tauMs * (controlRate * 0.001))); };
    inputCoeff = coefficient (1.5);
    centreCoeff = coefficient (0.9);
    energyCoeff = coefficient (28.0);
    attackCoeff = coefficient (110.0);
    releaseCoeff = coefficient (320.0);
    clear();
}

void GraveloxVintageMagnetics::clear() noexcept
{
    smoothedInput = centre = centreEnergy = residualEnergy = envelope = 0.0;
    decimationCount = 0;
    inputSum = squareSum = 0.0;
    colourRamp = colourStep = driveRamp = driveStep = 0.0;
}

std::pair<double, double> GraveloxVintageMagnetics::observeReadCandidate (double x) noexcept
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
        return { colourOf (centreEnergy, residualEnergy), 1.0 + 0.07 * driveOf (envelope) };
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
        colourStep = (colourOf (centreEnergy, residualEnergy) - colourRamp) * decimationInverse;
        driveStep = (driveOf (envelope) - driveRamp) * decimationInverse;
    }
    return { std::clamp (colourRamp, 0.0, 1.0), 1.0 + 0.07 * std::clamp (driveRamp, 0.0, 1.0) };
}

void GraveloxVintageMagnetics::update (double m, double q) noexcept
{
    smoothedInput += (m - smoothedInput) * inputCoeff;
    const double s = smoothedInput / (std::fabs (smoothedInput) + 1.0);
    centre += (s - centre) * centreCoeff;
    centreEnergy += (centre * centre - centreEnergy) * energyCoeff;
    residualEnergy += ((s - centre) * (s - centre) - residualEnergy) * energyCoeff;
    envelope += (q - envelope) * (q > envelope ? attackCoeff : releaseCoeff);
}

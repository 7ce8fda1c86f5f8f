#include "dsp/saturation/VintageMagnetics.h"

#include <algorithm>
#include <cmath>

void GraveloxVintageMagnetics::prepare (float sampleRate) noexcept
{
    decimation = std::max (1, (int)std::lround (sampleRate / 48000.0f));
    decimationInverse = 1.0 / decimation;
    controlRate = std::max ((double)sampleRate / decimation, 8000.0);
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

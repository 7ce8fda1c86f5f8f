#include "dsp/compressor/SmoothDecoupledEnvelopeFollower.h"

#include <algorithm>
#include <cmath>

void SmoothDecoupledEnvelopeFollower::prepare (double rate, float attackMs, float releaseMs) noexcept
{
    sampleRate = std::max (rate, 1.0);
    reset();
    setParams (attackMs, releaseMs);
}

void SmoothDecoupledEnvelopeFollower::setParams (float attackMs, float releaseMs) noexcept
{
    const double fs = sampleRate;
    const double a = std::max (static_cast<double> (attackMs), 1e-4);
    const double r = std::max (static_cast<double> (releaseMs), 1e-4);
    const double smoothMs = std::clamp (0.3 * r, 1.5, 6.0);
    attackCoef = static_cast<float> (std::pow (0.1, 1.0 / (a * 0.001 * fs)));
    releaseCoef = static_cast<float> (std::pow (0.5, 1.0 / (r * 0.001 * fs)));
    smoothCoef = static_cast<float> (std::exp (-1.0 / (smoothMs * 0.001 * fs)));
}

void SmoothDecoupledEnvelopeFollower::reset() noexcept
{
    peak = output = releaseStage1 = releaseStage2 = previousInput = 0.0f;
}

namespace
{
[[gnu::always_inline]] inline float followerStep (SmoothDecoupledEnvelopeFollower& f, float r) noexcept
{
    const float A = f.attackCoef, R = f.releaseCoef, S = f.smoothCoef;
    float& peak = f.peak;
    float& output = f.output;
    float& releaseStage1 = f.releaseStage1;
    float& releaseStage2 = f.releaseStage2;
    float& previousInput = f.previousInput;

    peak = std::max (R * peak + (1.0f - R) * r, r);

    if (r < output)
    {
        releaseStage1 = R * releaseStage1 + (1.0f - R) * r;
        releaseStage2 = S * releaseStage2 + (1.0f - S) * releaseStage1;
        output = std::min (releaseStage2, output);
    }
    else
    {
        if (! (previousInput > r))
            output = std::min ((1.0f - A) * peak + A * output, r);
        releaseStage1 = releaseStage2 = output;
    }

    previousInput = r;

    // Flush tiny values so the follower never runs on denormals.
    if (std::abs (peak) <= 1e-8f)
        peak = 0.0f;
    if (std::abs (releaseStage1) <= 1e-8f)
        releaseStage1 = 0.0f;
    if (std::abs (releaseStage2) <= 1e-8f)
        releaseStage2 = 0.0f;
    if (output <= 1e-8f)
    {
        output = 0.0f;
        return 0.0f;
    }
    return output;
}
} // namespace

float SmoothDecoupledEnvelopeFollower::process (float r) noexcept
{
    return followerStep (*this, r);
}

void SmoothDecoupledEnvelopeFollower::processBlock (const float* in, float* out, int n) noexcept
{
    // A local copy keeps the state in registers (out cannot alias it).
    SmoothDecoupledEnvelopeFollower f = *this;
    for (int j = 0; j < n; ++j)
        out[j] = followerStep (f, in[j]);
    *this = f;
}

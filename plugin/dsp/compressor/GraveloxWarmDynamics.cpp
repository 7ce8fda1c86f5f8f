/*
 * Follows a level with three parallel envelopes and blends them into one output, while the
 * spectrum of the detector signal sets how fast they fall. The spectral half splits the signal
 * into three bands and turns their energies into release coefficients, which the level half needs
 * for the same sample. The spectral half can run ahead for a block, or for two channels at once,
 * because it touches none of the envelope states. depth is read here but not updated, and prepare
 * resets it along with active.
 */
#include "dsp/compressor/GraveloxWarmDynamics.h"

#include "dsp/compressor/StyleTiming.h"

#include <emmintrin.h>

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
    // At 10 ms this gives 18 + 8.2 = 26.2 ms, so the fast stage gets about 9.2 ms and the slow
    // ones about 35.4 ms.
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
    // Written as a negated comparison so that a NaN sum also returns the neutral 1.
    if (! (sum > 1e-10))
        return 1.0;
    // This is a weighted mean, so low energy alone gives 1.5, high alone 0.8, and equal bands 3.4
    // / 3, about 1.13.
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

    // The bands are differences of the two low-passes, so low180 + mid + high adds back up to the
    // input.
    const double mid = low1500 - low180;
    const double high = d - low1500;
    lowEnergy += (low180 * low180 - lowEnergy) * energyCoef;
    midEnergy += (mid * mid - midEnergy) * energyCoef;
    highEnergy += (high * high - highEnergy) * energyCoef;

    const double w = spectralWeight (lowEnergy, midEnergy, highEnergy);
    // Dividing makes a large weight slow the release: a coefficient of 0.03 becomes 0.02 at w =
    // 1.5 and 0.0375 at w = 0.8. The cap at 1 keeps a stage from stepping past its target.
    release[0] = std::min (releaseCoef1 / w, 1.0);
    release[1] = std::min (releaseCoef2 / w, 1.0);
    release[2] = std::min (releaseCoef3 / w, 1.0);
}

void GraveloxWarmDynamics::spectralBlock (const double* signal, double (*release)[3], int n) noexcept
{
    // A local copy keeps the serial states in registers; every step is spectralStep's.
    GraveloxWarmDynamics d = *this;
    // This clamp turns an infinity into 16 or -16, where spectralStep given it directly would use
    // 0; a NaN passes through and becomes 0 in the step.
    for (int j = 0; j < n; ++j)
        d.spectralStep (signal != nullptr ? std::clamp (signal[j], -16.0, 16.0) : 0.0, release[j]);
    // These five are the states spectralStep changes; the envelopes and activity stay untouched.
    low180 = d.low180;
    low1500 = d.low1500;
    lowEnergy = d.lowEnergy;
    midEnergy = d.midEnergy;
    highEnergy = d.highEnergy;
}

void GraveloxWarmDynamics::spectralBlockPair (GraveloxWarmDynamics& left, GraveloxWarmDynamics& right,
                                              const double* signalL, const double* signalR, double (*release)[3][2],
                                              int n) noexcept
{
    // spectralStep's operations in its order, the left channel in lane 0 and the right in lane 1.
    const auto pair = [] (double l, double r) { return _mm_set_pd (r, l); };
    // The states are loaded once here and written back after the loop, left then right, so passing
    // one object twice would keep just the right lane's result.
    __m128d low180 = pair (left.low180, right.low180), low1500 = pair (left.low1500, right.low1500);
    __m128d lowEnergy = pair (left.lowEnergy, right.lowEnergy), midEnergy = pair (left.midEnergy, right.midEnergy);
    __m128d highEnergy = pair (left.highEnergy, right.highEnergy);
    const __m128d lp180 = pair (left.lowPass180, right.lowPass180);
    const __m128d lp1500 = pair (left.lowPass1500, right.lowPass1500);
    const __m128d energyCoef = pair (left.energyCoef, right.energyCoef);
    const __m128d r1 = pair (left.releaseCoef1, right.releaseCoef1), r2 = pair (left.releaseCoef2, right.releaseCoef2);
    const __m128d r3 = pair (left.releaseCoef3, right.releaseCoef3);
    const __m128d lo = _mm_set1_pd (-16.0), hi = _mm_set1_pd (16.0), one = _mm_set1_pd (1.0);
    const __m128d quiet = _mm_set1_pd (1e-10), wMin = _mm_set1_pd (0.8), wMax = _mm_set1_pd (1.5);
    const __m128d kLow = _mm_set1_pd (1.5), kMid = _mm_set1_pd (1.1), kHigh = _mm_set1_pd (0.8);

    for (int j = 0; j < n; ++j)
    {
        __m128d d = _mm_setzero_pd();
        if (signalL != nullptr || signalR != nullptr)
        {
            const __m128d v = pair (signalL != nullptr ? signalL[j] : 0.0, signalR != nullptr ? signalR[j] : 0.0);
            // std::clamp, twice (the caller's and the step's) equals once; NaN becomes 0.
            const __m128d c = _mm_max_pd (lo, _mm_min_pd (hi, v));
            // A NaN differs from itself, so the mask clears its lane. It gets this far because
            // SSE2 min and max return their second operand when either is NaN; swapping the
            // operands above would yield a limit instead.
            d = _mm_and_pd (_mm_cmpeq_pd (c, c), c);
        }
        low180 = _mm_add_pd (low180, _mm_mul_pd (_mm_sub_pd (d, low180), lp180));
        low1500 = _mm_add_pd (low1500, _mm_mul_pd (_mm_sub_pd (d, low1500), lp1500));
        const __m128d mid = _mm_sub_pd (low1500, low180);
        const __m128d high = _mm_sub_pd (d, low1500);
        lowEnergy =
            _mm_add_pd (lowEnergy, _mm_mul_pd (_mm_sub_pd (_mm_mul_pd (low180, low180), lowEnergy), energyCoef));
        midEnergy = _mm_add_pd (midEnergy, _mm_mul_pd (_mm_sub_pd (_mm_mul_pd (mid, mid), midEnergy), energyCoef));
        highEnergy = _mm_add_pd (highEnergy, _mm_mul_pd (_mm_sub_pd (_mm_mul_pd (high, high), highEnergy), energyCoef));

        // Both sums add in spectralWeight's order, as another grouping could round differently and
        // break the bit for bit match.
        const __m128d sum = _mm_add_pd (_mm_add_pd (lowEnergy, midEnergy), highEnergy);
        const __m128d weighted = _mm_add_pd (_mm_add_pd (_mm_mul_pd (kLow, lowEnergy), _mm_mul_pd (kMid, midEnergy)),
                                             _mm_mul_pd (kHigh, highEnergy));
        const __m128d clamped = _mm_max_pd (wMin, _mm_min_pd (wMax, _mm_div_pd (weighted, sum)));
        const __m128d loud = _mm_cmpgt_pd (sum, quiet);
        // A quiet lane takes 1, which also discards the NaN that 0 / 0 leaves in clamped.
        const __m128d w = _mm_or_pd (_mm_and_pd (loud, clamped), _mm_andnot_pd (loud, one));
        _mm_storeu_pd (release[j][0], _mm_min_pd (one, _mm_div_pd (r1, w)));
        _mm_storeu_pd (release[j][1], _mm_min_pd (one, _mm_div_pd (r2, w)));
        _mm_storeu_pd (release[j][2], _mm_min_pd (one, _mm_div_pd (r3, w)));
    }
    const auto store = [] (__m128d v, double& l, double& r)
    {
        l = _mm_cvtsd_f64 (v);
        r = _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v));
    };
    store (low180, left.low180, right.low180);
    store (low1500, left.low1500, right.low1500);
    store (lowEnergy, left.lowEnergy, right.lowEnergy);
    store (midEnergy, left.midEnergy, right.midEnergy);
    store (highEnergy, left.highEnergy, right.highEnergy);
}

double GraveloxWarmDynamics::envelopeStep (double level, const double* release) noexcept
{
    const double c = std::isfinite (level) ? std::min (std::abs (level), 16.0) : 0.0;

    stepActivity();

    // Each stage compares with its own state, so one may still rise while another falls. The
    // second and third share an attack and differ in release.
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
        // As depth goes from 0 to 1, the slowest stage's share grows from 0.08 to 0.32 and the
        // first's shrinks from 0.76 to 0.52. The weights always sum to 1, and the clamp keeps a
        // release between the level and the last output.
        const double e = 0.24 * depth + 0.08;
        out = std::max (std::min ((1.0 - e - 0.16) * env1 + 0.16 * env2 + e * env3, p), c);
    }

    output = out;
    // Ends the tail at exact zero; c is tested too, so that the first tiny output of a starting
    // attack is not erased.
    if (out < 1e-20 && c < 1e-20)
    {
        output = env1 = env2 = env3 = 0.0;
        return 0.0;
    }
    return out;
}

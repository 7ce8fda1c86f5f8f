/*
 * Turns a sequence of levels into an envelope that climbs toward a held peak and falls through two
 * cascaded one-pole stages. The setup calls turn times into per-sample coefficients; the
 * processing calls then carry five state floats from sample to sample, so consecutive blocks
 * continue one another. The single-channel calls share one step function, while the pair version
 * repeats its arithmetic in SSE lanes, so a change to the step has to be made in both places.
 */
#include "dsp/compressor/SmoothDecoupledEnvelopeFollower.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

void SmoothDecoupledEnvelopeFollower::prepare (double rate, float attackMs, float releaseMs) noexcept
{
    // The rate has to be stored first, because setParams reads it to turn milliseconds into
    // samples.
    sampleRate = std::max (rate, 1.0);
    reset();
    setParams (attackMs, releaseMs);
}

void SmoothDecoupledEnvelopeFollower::setParams (float attackMs, float releaseMs) noexcept
{
    const double fs = sampleRate;
    const double a = std::max (static_cast<double> (attackMs), 1e-4);
    const double r = std::max (static_cast<double> (releaseMs), 1e-4);
    // The second stage scales with the release between its limits: a 10 ms release gives 3 ms,
    // while 100 ms would give 30 ms and is held to 6 ms.
    const double smoothMs = std::clamp (0.3 * r, 1.5, 6.0);
    // Raised to the number of samples in the attack time, the coefficient leaves 0.1 of the
    // distance: 10 ms at 48 kHz is 480 samples, and attackCoef^480 = 0.1. releaseCoef likewise
    // leaves 0.5 after the release time.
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

    // Jumps up to r at once and otherwise decays toward it at the release rate, so a short dip in
    // the input barely lowers the attack's target.
    peak = std::max (R * peak + (1.0f - R) * r, r);

    if (r < output)
    {
        // With R = S = 0.5, a fall from 1 to 0 gives stage 1 = 0.5 and stage 2 = 0.75, then 0.25
        // and 0.5: the second stage rounds off the start of the release.
        releaseStage1 = R * releaseStage1 + (1.0f - R) * r;
        releaseStage2 = S * releaseStage2 + (1.0f - S) * releaseStage1;
        output = std::min (releaseStage2, output);
    }
    else
    {
        // A falling input that is still at or above the output holds it; otherwise the output
        // climbs toward peak, capped at r so that it cannot overshoot the input.
        if (! (previousInput > r))
            output = std::min ((1.0f - A) * peak + A * output, r);
        // Both stages follow the output here, so a later release starts from the current level
        // without a jump.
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
    // No absolute value is taken, so a negative output becomes 0 as well.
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

void SmoothDecoupledEnvelopeFollower::processPairBlock (SmoothDecoupledEnvelopeFollower& left,
                                                        SmoothDecoupledEnvelopeFollower& right, const float* inL,
                                                        const float* inR, float* outL, float* outR, int n) noexcept
{
    // followerStep with both branches computed and one kept per lane (left in lane 0). The
    // operands are ordered so that std::max (a, b) is _mm_max_ps (b, a) and std::min (a, b) is
    // _mm_min_ps (b, a), NaN and signed zeros included.
    const auto pair = [] (float l, float r) { return _mm_setr_ps (l, r, 0.0f, 0.0f); };
    const __m128 one = _mm_set1_ps (1.0f), tiny = _mm_set1_ps (1e-8f);
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 A = pair (left.attackCoef, right.attackCoef), R = pair (left.releaseCoef, right.releaseCoef);
    const __m128 S = pair (left.smoothCoef, right.smoothCoef);
    const __m128 oneMinusA = _mm_sub_ps (one, A), oneMinusR = _mm_sub_ps (one, R), oneMinusS = _mm_sub_ps (one, S);
    __m128 peak = pair (left.peak, right.peak), output = pair (left.output, right.output);
    __m128 stage1 = pair (left.releaseStage1, right.releaseStage1);
    __m128 stage2 = pair (left.releaseStage2, right.releaseStage2);
    __m128 previous = pair (left.previousInput, right.previousInput);
    const auto select = [] (__m128 mask, __m128 a, __m128 b)
    { return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b)); };
    // A NaN fails the comparison and is kept, as in the scalar step.
    const auto flushSmall = [&] (__m128 v)
    { return _mm_andnot_ps (_mm_cmple_ps (_mm_and_ps (v, magnitude), tiny), v); };

    for (int j = 0; j < n; ++j)
    {
        // Both inputs are read before either output is stored, which in-place use relies on.
        const __m128 r = _mm_unpacklo_ps (_mm_load_ss (inL + j), _mm_load_ss (inR + j));
        peak = _mm_max_ps (r, _mm_add_ps (_mm_mul_ps (R, peak), _mm_mul_ps (oneMinusR, r)));

        // The branch mask has to be taken from the old output, before the selects below replace
        // it.
        const __m128 release = _mm_cmplt_ps (r, output);
        const __m128 s1 = _mm_add_ps (_mm_mul_ps (R, stage1), _mm_mul_ps (oneMinusR, r));
        const __m128 s2 = _mm_add_ps (_mm_mul_ps (S, stage2), _mm_mul_ps (oneMinusS, s1));
        const __m128 released = _mm_min_ps (output, s2);

        // Not-greater-than is also true for NaN, matching ! (previousInput > r); a less-or-equal
        // compare would not.
        const __m128 update = _mm_cmpngt_ps (previous, r);
        const __m128 attacked = _mm_min_ps (r, _mm_add_ps (_mm_mul_ps (oneMinusA, peak), _mm_mul_ps (A, output)));
        // In lanes that are not releasing, this one value becomes the output and both stages.
        const __m128 held = select (update, attacked, output);

        output = select (release, released, held);
        stage1 = select (release, s1, held);
        stage2 = select (release, s2, held);
        previous = r;

        peak = flushSmall (peak);
        stage1 = flushSmall (stage1);
        stage2 = flushSmall (stage2);
        output = _mm_andnot_ps (_mm_cmple_ps (output, tiny), output);

        _mm_store_ss (outL + j, output);
        _mm_store_ss (outR + j, _mm_shuffle_ps (output, output, 1));
    }

    alignas (16) float t[4];
    const auto unpack = [&] (__m128 v, float& l, float& r)
    {
        _mm_store_ps (t, v);
        l = t[0];
        r = t[1];
    };
    // Only the state goes back; the coefficients were just read.
    unpack (peak, left.peak, right.peak);
    unpack (output, left.output, right.output);
    unpack (stage1, left.releaseStage1, right.releaseStage1);
    unpack (stage2, left.releaseStage2, right.releaseStage2);
    unpack (previous, left.previousInput, right.previousInput);
}

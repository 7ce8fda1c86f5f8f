/*
 * Narrows a stereo signal to one frequency band by running each channel through a high-pass and
 * then a low-pass section, each blended with its own input by a ramped amount. setEdges only moves
 * ramp targets; beginFrame steps the ramps by one sample and redesigns a section whose cut-off
 * moved, and the filtering then uses the coefficients and amounts it left. prepare has to come
 * first, because ramp lengths and prewarping depend on the sample rate. The scalar and the SSE2
 * path share the arithmetic and the four state values per channel, so one can continue where the
 * other stopped.
 */
#include "dsp/multiband/CompressionFrequencyBand.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

namespace
{
constexpr double sqrt2 = 1.4142135623730951;
constexpr double pi = 3.141592653589793;

// One section's coefficients broadcast to both channel lanes.
struct SectionLanes
{
    __m128d a1, a2, a3;

    explicit SectionLanes (const CompressionFrequencyBand::Section& c) noexcept
        : a1 (_mm_set1_pd (c.a1))
        , a2 (_mm_set1_pd (c.a2))
        , a3 (_mm_set1_pd (c.a3))
    {
    }

    // processSample's section, left in lane 0 and right in lane 1; returns the high-pass output.
    __m128d run (__m128d& ic1, __m128d& ic2, __m128d v, __m128d& lowOut) const noexcept
    {
        // Band-pass and low-pass are both computed from the old integrator states; updating ic1 or
        // ic2 any earlier would leak the new state into the same sample.
        const __m128d vMinusIc2 = _mm_sub_pd (v, ic2);
        const __m128d bp = _mm_add_pd (_mm_mul_pd (a1, ic1), _mm_mul_pd (a2, vMinusIc2));
        const __m128d lp = _mm_add_pd (_mm_add_pd (ic2, _mm_mul_pd (a2, ic1)), _mm_mul_pd (a3, vMinusIc2));
        const __m128d two = _mm_set1_pd (2.0);
        ic1 = _mm_sub_pd (_mm_mul_pd (two, bp), ic1);
        ic2 = _mm_sub_pd (_mm_mul_pd (two, lp), ic2);
        lowOut = lp;
        // The high-pass is what remains of the input, subtracted in the same order as in the
        // scalar code so that both round alike.
        return _mm_sub_pd (_mm_sub_pd (v, _mm_mul_pd (_mm_set1_pd (sqrt2), bp)), lp);
    }
};

// Both channels' filter states in lanes.
struct BandLanes
{
    __m128d hp1, hp2, lp1, lp2;

    // _mm_set_pd takes the upper lane first, hence channel 1 before channel 0.
    explicit BandLanes (const std::array<std::array<double, 4>, 2>& s) noexcept
        : hp1 (_mm_set_pd (s[1][0], s[0][0]))
        , hp2 (_mm_set_pd (s[1][1], s[0][1]))
        , lp1 (_mm_set_pd (s[1][2], s[0][2]))
        , lp2 (_mm_set_pd (s[1][3], s[0][3]))
    {
    }

    void store (std::array<std::array<double, 4>, 2>& s) const noexcept
    {
        _mm_storel_pd (&s[0][0], hp1), _mm_storeh_pd (&s[1][0], hp1);
        _mm_storel_pd (&s[0][1], hp2), _mm_storeh_pd (&s[1][1], hp2);
        _mm_storel_pd (&s[0][2], lp1), _mm_storeh_pd (&s[1][2], lp1);
        _mm_storel_pd (&s[0][3], lp2), _mm_storeh_pd (&s[1][3], lp2);
    }

    // One frame of processSample for both channels; the blends stay in float as there.
    __m128 frame (const SectionLanes& high, const SectionLanes& low, __m128 x, __m128 highAmount,
                  __m128 lowAmount) noexcept
    {
        __m128d unused, lowOut;
        // Only the two low floats of x are widened to double, one per channel; the upper two are
        // padding.
        const __m128 hp = _mm_cvtpd_ps (high.run (hp1, hp2, _mm_cvtps_pd (x), unused));
        const __m128 y = _mm_add_ps (x, _mm_mul_ps (_mm_sub_ps (hp, x), highAmount));
        // The low-pass takes the blended high-pass result, not x, so the two sections work in
        // series; only lowOut is wanted here.
        low.run (lp1, lp2, _mm_cvtps_pd (y), lowOut);
        return _mm_add_ps (y, _mm_mul_ps (_mm_sub_ps (_mm_cvtpd_ps (lowOut), y), lowAmount));
    }
};
} // namespace

void CompressionFrequencyBand::Ramp::setCurrentAndTarget (double v) noexcept
{
    current = target = v;
    countdown = 0;
}

void CompressionFrequencyBand::Ramp::setTarget (double v) noexcept
{
    // Repeating the target leaves a running ramp alone, so it still ends on time.
    if (v == target)
        return;
    if (length <= 0)
    {
        setCurrentAndTarget (v);
        return;
    }
    target = v;
    countdown = length;
    // A ramp caught midway continues from its current value without a jump, but over the full
    // length again: from 0.5 to 1 in 960 steps, each step is 0.5 / 960.
    step = (target - current) / length;
}

double CompressionFrequencyBand::Ramp::next() noexcept
{
    if (countdown <= 0)
        return target;
    --countdown;
    // The last step assigns the target instead of adding, because accumulated rounding would miss
    // it and processBlock compares it exactly with designedG.
    current = countdown == 0 ? target : current + step;
    return current;
}

void CompressionFrequencyBand::Section::design (double g) noexcept
{
    designedG = g;
    // With g = 1 the denominator is 2.4142 + 1 = 3.4142, so a1, a2 and a3 all come to 0.2929.
    a1 = 1.0 / ((sqrt2 + g) * g + 1.0);
    a2 = g * a1;
    a3 = g * g * a1;
}

double CompressionFrequencyBand::prewarp (double hz) const noexcept
{
    // The cap keeps the angle at or below 0.45 pi, clear of the tangent's pole. At 44100 Hz it
    // lies at 19845 Hz, so a 20000 Hz edge is designed there; at 48000 Hz it is 21600 Hz and that
    // edge passes unchanged.
    return std::tan (pi * std::min (0.45 * sampleRate, hz) / sampleRate);
}

void CompressionFrequencyBand::prepare (double rate) noexcept
{
    sampleRate = std::max (rate, 8000.0);
    // 960 steps at 48000 Hz. The lengths are set before any target, since setTarget jumps when
    // length is 0.
    const int length = (int)(0.02 * sampleRate);
    for (auto* r : { &highPassCutoff, &lowPassCutoff, &highPassAmountRamp, &lowPassAmountRamp })
        r->setLength (length);
    lastLow = 20.0f;
    lastHigh = 20000.0f;
    highPassCutoff.setCurrentAndTarget (prewarp (20.0));
    lowPassCutoff.setCurrentAndTarget (prewarp (20000.0));
    highPassAmountRamp.setCurrentAndTarget (0.0);
    lowPassAmountRamp.setCurrentAndTarget (0.0);
    // Designing from the settled cut-offs here means the first beginFrame finds nothing to
    // recompute unless setEdges has been called.
    highPass.design (highPassCutoff.current);
    lowPass.design (lowPassCutoff.current);
    highPassAmount = lowPassAmount = 0.0f;
    for (auto& s : state)
        s.fill (0.0);
}

void CompressionFrequencyBand::setEdges (float low, float high) noexcept
{
    if (low == lastLow && high == lastHigh)
        return;
    lastLow = low;
    lastHigh = high;
    highPassCutoff.setTarget (prewarp (low));
    lowPassCutoff.setTarget (prewarp (high));
    // An edge at the end of the range blends its section out altogether, so a fully open band
    // settles to the unfiltered input. The small margins count an edge within rounding of 20 or
    // 20000 Hz as open.
    highPassAmountRamp.setTarget (low > 20.0001f ? 1.0 : 0.0);
    lowPassAmountRamp.setTarget (high < 19999.9f ? 1.0 : 0.0);
}

void CompressionFrequencyBand::beginFrame() noexcept
{
    const double gHp = highPassCutoff.next();
    const double gLp = lowPassCutoff.next();
    // != also catches a NaN on either side.
    if (! (gHp == highPass.designedG))
        highPass.design (gHp);
    if (! (gLp == lowPass.designedG))
        lowPass.design (gLp);
    highPassAmount = (float)highPassAmountRamp.next();
    lowPassAmount = (float)lowPassAmountRamp.next();
}

float CompressionFrequencyBand::processSample (int ch, float x) noexcept
{
    // A reference, so the integrator updates below persist into the channel's next sample.
    auto& s = state[(size_t)ch];

    auto run = [] (const Section& c, double& ic1, double& ic2, double v, double& lowOut)
    {
        const double bp = c.a1 * ic1 + c.a2 * (v - ic2);
        const double lp = ic2 + c.a2 * ic1 + c.a3 * (v - ic2);
        ic1 = 2.0 * bp - ic1;
        ic2 = 2.0 * lp - ic2;
        lowOut = lp;
        return v - sqrt2 * bp - lp; // high-pass output
    };

    double lowUnused = 0.0;
    const float hp = (float)run (highPass, s[0], s[1], x, lowUnused);
    // Amount 0 gives x and amount 1 the pure filter output. The section runs even at 0, which
    // keeps its state current for when the amount rises.
    const float y = x + (hp - x) * highPassAmount;
    double lp = 0.0;
    run (lowPass, s[2], s[3], y, lp);
    return y + ((float)lp - y) * lowPassAmount;
}

void CompressionFrequencyBand::processBlock (const float* inL, const float* inR, float* outL, float* outR,
                                             int n) noexcept
{
    // The filter state stays in registers for the whole block and returns to the member only in
    // the final store; with n at 0 it goes back unchanged.
    BandLanes lanes (state);
    auto frame = [&] (int k)
    {
        const SectionLanes high (highPass), low (lowPass);
        // Both inputs are read before either output is written, which is what allows the outputs
        // to be the inputs.
        const __m128 y = lanes.frame (high, low, _mm_setr_ps (inL[k], inR[k], 0.0f, 0.0f), _mm_set1_ps (highPassAmount),
                                      _mm_set1_ps (lowPassAmount));
        outL[k] = _mm_cvtss_f32 (y);
        outR[k] = _mm_cvtss_f32 (_mm_shuffle_ps (y, y, 1));
    };

    int k = 0;
    while (k < n)
    {
        beginFrame();
        frame (k++);
        // Settled ramps and coefficients designed from their targets: every further beginFrame of the
        // block would change nothing, so the settings are held.
        const bool settled = ! highPassCutoff.isSmoothing() && ! lowPassCutoff.isSmoothing() &&
                             ! highPassAmountRamp.isSmoothing() && ! lowPassAmountRamp.isSmoothing() &&
                             highPassCutoff.target == highPass.designedG && lowPassCutoff.target == lowPass.designedG;
        // Tested after a frame rather than before the loop, because setEdges may have moved the
        // targets since the last block. A NaN cut-off never compares equal, so such a block stays
        // on the per-frame path.
        if (settled)
            break;
    }
    if (k < n)
    {
        // Broadcast once for the rest of the block, where the per-frame path above does it for
        // each sample.
        const SectionLanes high (highPass), low (lowPass);
        const __m128 highAmount = _mm_set1_ps (highPassAmount), lowAmount = _mm_set1_ps (lowPassAmount);
        for (; k < n; ++k)
        {
            const __m128 y = lanes.frame (high, low, _mm_setr_ps (inL[k], inR[k], 0.0f, 0.0f), highAmount, lowAmount);
            outL[k] = _mm_cvtss_f32 (y);
            outR[k] = _mm_cvtss_f32 (_mm_shuffle_ps (y, y, 1));
        }
    }
    lanes.store (state);
}

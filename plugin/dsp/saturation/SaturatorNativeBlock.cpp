// The saturator's native block members and its block dispatch.
#include "dsp/saturation/Saturator.h"

#include "dsp/saturation/QuinticVectorCandidate.h"
#include "dsp/saturation/SaturatorInternals.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <emmintrin.h>

namespace
{
// Chunk length of the block path. It must stay a power of two, because whole-chunk counts come
// from masking with chunk - 1, and a multiple of 4 for the SSE2 loop below. A block of 100 samples
// gives 96 in three chunks and leaves 4 for the per-sample tail.
constexpr int chunk = 32;
// Control windows at least this long run the detector and the glides in one pass.
constexpr int longWindow = 16;

// Vectorisable finite test: NaN and infinities fail the comparison.
inline float finiteOrZero (float y) noexcept
{
    // A NaN makes the comparison false and an infinity exceeds FLT_MAX, so both give 0; every
    // finite value passes unchanged, with no clamping.
    return std::fabs (y) <= FLT_MAX ? y : 0.0f;
}

// Zero colour input handed to the polynomial kernels by the styles without magnetics, so one
// kernel signature serves them all.
alignas (32) constexpr float noColour[chunk] = {};

// cleanInput over a chunk, four samples a step (SSE2): the cleaned sample, its clamped detector
// value and its power; 0, 0 and 0 for a non-finite input. max/min clamp a finite value exactly
// as clampf does.
inline void cleanInputs (const float* x, float* cleaned, float* clamped, double* power) noexcept
{
    // Clearing the sign bit with this mask gives the absolute value without a branch.
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 largest = _mm_set1_ps (FLT_MAX), low = _mm_set1_ps (-8.0f), high = _mm_set1_ps (8.0f);
    for (int k = 0; k < chunk; k += 4)
    {
        // Unaligned loads and stores are required: the caller passes hist + O as the destination,
        // and with O = 2 that is 8 bytes past the aligned start of the window.
        const __m128 v = _mm_loadu_ps (x + k);
        // The comparison yields all ones for a finite lane and all zeros otherwise. The AND below
        // therefore keeps a finite sample bit for bit and turns NaN or infinity into +0, before
        // the clamp sees it.
        const __m128 finite = _mm_cmple_ps (_mm_and_ps (v, magnitude), largest);
        const __m128 u = _mm_and_ps (v, finite);
        const __m128 c = _mm_min_ps (_mm_max_ps (u, low), high);
        _mm_storeu_ps (cleaned + k, u);
        _mm_storeu_ps (clamped + k, c);
        // The power is squared in double from the clamped float, so it is exact and at most 64.
        // movehl brings the upper two floats down because the conversion reads just the low pair.
        const __m128d c0 = _mm_cvtps_pd (c), c1 = _mm_cvtps_pd (_mm_movehl_ps (c, c));
        _mm_storeu_pd (power + k, _mm_mul_pd (c0, c0));
        _mm_storeu_pd (power + k + 2, _mm_mul_pd (c1, c1));
    }
}

// Member style of Warm settled: Classic's member with Warm's polynomial and level.
constexpr int warmStyle = 4;

// observeReadCandidate of two magnetics models with the same decimation and count, one per
// SSE2 double lane (a low, b high), over a chunk of driven inputs: the same operations per lane,
// branches as lane selections. colour and drive receive (float) colour and (float) (scale x
// drive factor) of each model.
struct MagneticsLanes
{
    // Working copy of the fields that change per sample. The coefficients stay outside as
    // constants, and the decimation count is one plain integer because both models must be in
    // step.
    __m128d smoothedInput, centre, centreEnergy, residualEnergy, envelope;
    __m128d inputSum, squareSum, colourRamp, colourStep, driveRamp, driveStep;
};

// _mm_set_pd takes the high lane first, hence the swapped arguments: a lands in the low lane and b
// in the high one, which is the order the store step at the end relies on.
inline __m128d lanesOf (double a, double b) noexcept
{
    return _mm_set_pd (b, a);
}
// Both alternatives are already computed when this runs; the mask has to be all ones or all zeros
// in each lane, as the SSE2 comparisons produce it.
inline __m128d select (__m128d mask, __m128d yes, __m128d no) noexcept
{
    return _mm_or_pd (_mm_and_pd (mask, yes), _mm_andnot_pd (mask, no));
}
// std::clamp (v, lo, hi): v < lo ? lo : (hi < v ? hi : v).
inline __m128d clampLanes (__m128d v, __m128d lo, __m128d hi) noexcept
{
    // The low bound is tested first, as in std::clamp. A NaN fails both comparisons and comes
    // through unchanged, so callers that need a finite value must mask it themselves.
    return select (_mm_cmplt_pd (v, lo), lo, select (_mm_cmplt_pd (hi, v), hi, v));
}

// Loads both models into lanes, runs 32 samples and stores the lanes back. Decimation and count
// are read from ma alone, so the caller must have checked that both are equal in mb; otherwise b
// would update at the wrong samples. The input and output arrays must each hold a full chunk.
void observeMagneticsPair (GraveloxVintageMagnetics& ma, GraveloxVintageMagnetics& mb, const float* xa, const float* xb,
                           double scaleA, double scaleB, float* colourA, float* colourB, float* driveA,
                           float* driveB) noexcept
{
    MagneticsLanes m{ lanesOf (ma.smoothedInput, mb.smoothedInput), lanesOf (ma.centre, mb.centre),
                      lanesOf (ma.centreEnergy, mb.centreEnergy),   lanesOf (ma.residualEnergy, mb.residualEnergy),
                      lanesOf (ma.envelope, mb.envelope),           lanesOf (ma.inputSum, mb.inputSum),
                      lanesOf (ma.squareSum, mb.squareSum),         lanesOf (ma.colourRamp, mb.colourRamp),
                      lanesOf (ma.colourStep, mb.colourStep),       lanesOf (ma.driveRamp, mb.driveRamp),
                      lanesOf (ma.driveStep, mb.driveStep) };
    const __m128d inputCoeff = lanesOf (ma.inputCoeff, mb.inputCoeff);
    const __m128d centreCoeff = lanesOf (ma.centreCoeff, mb.centreCoeff);
    const __m128d energyCoeff = lanesOf (ma.energyCoeff, mb.energyCoeff);
    const __m128d attackCoeff = lanesOf (ma.attackCoeff, mb.attackCoeff);
    const __m128d releaseCoeff = lanesOf (ma.releaseCoeff, mb.releaseCoeff);
    const __m128d decimationInverse = lanesOf (ma.decimationInverse, mb.decimationInverse);
    const __m128d scale = lanesOf (scaleA, scaleB);
    const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd (1.0), eight = _mm_set1_pd (8.0);
    const __m128d minusEight = _mm_set1_pd (-8.0), largest = _mm_set1_pd (DBL_MAX);
    const __m128d magnitude = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffff));
    const int decimation = ma.decimation;
    int count = ma.decimationCount;

    // One step of the model's followers, each moving towards its target by a coefficient. The
    // smoothed input is bent by s = v / (|v| + 1), so 3 becomes 0.75 and s stays inside -1..1. The
    // order matters: centreEnergy and the residual r both use the centre already updated in this
    // step.
    const auto update = [&] (__m128d mean, __m128d q)
    {
        m.smoothedInput = _mm_add_pd (m.smoothedInput, _mm_mul_pd (_mm_sub_pd (mean, m.smoothedInput), inputCoeff));
        const __m128d s = _mm_div_pd (m.smoothedInput, _mm_add_pd (_mm_and_pd (m.smoothedInput, magnitude), one));
        m.centre = _mm_add_pd (m.centre, _mm_mul_pd (_mm_sub_pd (s, m.centre), centreCoeff));
        m.centreEnergy = _mm_add_pd (
            m.centreEnergy, _mm_mul_pd (_mm_sub_pd (_mm_mul_pd (m.centre, m.centre), m.centreEnergy), energyCoeff));
        const __m128d r = _mm_sub_pd (s, m.centre);
        m.residualEnergy =
            _mm_add_pd (m.residualEnergy, _mm_mul_pd (_mm_sub_pd (_mm_mul_pd (r, r), m.residualEnergy), energyCoeff));
        // The envelope picks its coefficient per lane: attack when the new power is above it,
        // release when equal or below. One channel can rise while the other falls.
        const __m128d rising = _mm_cmpgt_pd (q, m.envelope);
        m.envelope = _mm_add_pd (m.envelope,
                                 _mm_mul_pd (_mm_sub_pd (q, m.envelope), select (rising, attackCoeff, releaseCoeff)));
    };
    // Energy of the centre counts more than that of the residual. With energies 0.1 and 0.2 the
    // colour is 0.32 + 0.24 = 0.56; the clamp holds louder signals at 1.
    const auto colourOf = [&]
    {
        return clampLanes (_mm_add_pd (_mm_mul_pd (_mm_set1_pd (3.2), m.centreEnergy),
                                       _mm_mul_pd (_mm_set1_pd (1.2), m.residualEnergy)),
                           zero, one);
    };
    // Reaches its ceiling of 1 at an envelope of 0.4. The callers scale it by 0.07, so the drive
    // factor stays within 1 to 1.07.
    const auto driveOf = [&] { return clampLanes (_mm_mul_pd (_mm_set1_pd (2.5), m.envelope), zero, one); };

    for (int j = 0; j < chunk; ++j)
    {
        const __m128d x = lanesOf ((double)xa[j], (double)xb[j]);
        // From here to q the input is split into a bounded value a and a bounded power q. An x of
        // 0.5 gives 0.5 and 0.25, 3 gives 3 and 1, 10 gives 8 and 1. A NaN or infinity is masked
        // to 0 in both, so it cannot enter the recursive state.
        const __m128d finite = _mm_cmple_pd (_mm_and_pd (x, magnitude), largest);
        const __m128d low = _mm_cmplt_pd (x, minusEight), high = _mm_cmpgt_pd (x, eight);
        const __m128d outside = _mm_or_pd (low, high);
        const __m128d a = _mm_and_pd (finite, select (low, minusEight, select (high, eight, x)));
        const __m128d square = _mm_mul_pd (x, x);
        const __m128d bounded = select (_mm_cmplt_pd (one, square), one, square); // std::min (x x, 1)
        const __m128d q = _mm_and_pd (finite, select (outside, one, bounded));

        __m128d colour, drive;
        // Without decimation the followers advance on every sample and the outputs are read from
        // them directly; the ramps and sums are left untouched.
        if (decimation <= 1)
        {
            update (a, q);
            colour = colourOf();
            drive = _mm_add_pd (one, _mm_mul_pd (_mm_set1_pd (0.07), driveOf()));
        }
        else
        {
            // The ramps advance before a possible update, so the sample that closes a window still
            // uses the step of the previous window. New targets take effect from the next sample
            // on.
            m.colourRamp = _mm_add_pd (m.colourRamp, m.colourStep);
            m.driveRamp = _mm_add_pd (m.driveRamp, m.driveStep);
            m.inputSum = _mm_add_pd (m.inputSum, a);
            m.squareSum = _mm_add_pd (m.squareSum, q);
            count += 1;
            if (count >= decimation)
            {
                // The followers see the mean input and mean power of the window. The sums and the
                // count are cleared for the next window before the update runs on those means.
                const __m128d meanInput = _mm_mul_pd (m.inputSum, decimationInverse);
                const __m128d meanPower = _mm_mul_pd (m.squareSum, decimationInverse);
                m.inputSum = m.squareSum = zero;
                count = 0;
                update (meanInput, meanPower);
                // The step is taken from where the ramp stands now, not from the previous target,
                // so rounding left over from one window is corrected in the next instead of adding
                // up. A ramp at 0.2 with a target of 0.6 and an inverse of 0.25 moves by 0.1 per
                // sample.
                m.colourStep = _mm_mul_pd (_mm_sub_pd (colourOf(), m.colourRamp), decimationInverse);
                m.driveStep = _mm_mul_pd (_mm_sub_pd (driveOf(), m.driveRamp), decimationInverse);
            }
            // Adding steps in floating point can carry a ramp slightly past 0 or 1, so the output
            // is clamped while the ramp itself keeps its unclamped value.
            colour = clampLanes (m.colourRamp, zero, one);
            drive = _mm_add_pd (one, _mm_mul_pd (_mm_set1_pd (0.07), clampLanes (m.driveRamp, zero, one)));
        }
        // The scale is multiplied in double and narrowed once at the end, matching the (float)
        // (scale x factor) of the scalar path; narrowing the factor first could change the last
        // bit.
        const __m128 c = _mm_cvtpd_ps (colour), d = _mm_cvtpd_ps (_mm_mul_pd (scale, drive));
        colourA[j] = _mm_cvtss_f32 (c);
        colourB[j] = _mm_cvtss_f32 (_mm_shuffle_ps (c, c, 1));
        driveA[j] = _mm_cvtss_f32 (d);
        driveB[j] = _mm_cvtss_f32 (_mm_shuffle_ps (d, d, 1));
    }

    // Low lane back to the first model and high lane to the second, the reverse of lanesOf. A
    // field added to the lanes must be stored here too, or its progress is lost at the end of the
    // chunk.
    const auto store = [] (__m128d v, double& a, double& b)
    {
        a = _mm_cvtsd_f64 (v);
        b = _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v));
    };
    store (m.smoothedInput, ma.smoothedInput, mb.smoothedInput);
    store (m.centre, ma.centre, mb.centre);
    store (m.centreEnergy, ma.centreEnergy, mb.centreEnergy);
    store (m.residualEnergy, ma.residualEnergy, mb.residualEnergy);
    store (m.envelope, ma.envelope, mb.envelope);
    store (m.inputSum, ma.inputSum, mb.inputSum);
    store (m.squareSum, ma.squareSum, mb.squareSum);
    store (m.colourRamp, ma.colourRamp, mb.colourRamp);
    store (m.colourStep, ma.colourStep, mb.colourStep);
    store (m.driveRamp, ma.driveRamp, mb.driveRamp);
    store (m.driveStep, ma.driveStep, mb.driveStep);
    // Both lanes counted together, so one value is right for both models and they are still in
    // step at the next chunk.
    ma.decimationCount = mb.decimationCount = count;
}

// Maps a two-bit mask code to the template argument K: 1 to 1, 2 to 4 and 3 to 5. Code 0 would
// also give 5, so callers must treat 0 as "no chunk tanh" before calling.
constexpr int kernelOfCode (unsigned int code) noexcept
{
    return code == 1 ? 1 : (code == 2 ? 4 : 5);
}
// Maps a two-bit width code to the width given to the polynomial kernels: 1 to 4, 2 to 8, and both
// 0 and 3 to 0.
constexpr int widthOfCode (int code) noexcept
{
    return code == 2 ? 8 : (code == 1 ? 4 : 0);
}
} // namespace

//==============================================================================
Saturator::BlockState Saturator::blockState (int n) const noexcept
{
    // Gathers everything the routing decision depends on into one value. routeBlock can then be a
    // static function of the snapshot, and the stereo path can compare the routes of two
    // saturators without running either.
    BlockState s;
    s.n = n;
    s.drive = drive;
    s.settledStyle = settledStyle();
    s.releasePath = releasePath();
    s.eco = ecoMode;
    s.directCurve = directCurveMode;
    s.nativeBlocks = nativeBlocksEnabled;
    s.ecoNativeAllowed = ecoNativeBlocksAllowed;
    s.widthMask = nativeWidthMask;
    s.quinticMask = quinticKernelMask;
    s.ecoStyleMask = ecoNativeStyleMask;
    // Warm is asked about just when no single style is settled, so warmSettled is false whenever
    // settledStyle names a style.
    s.warmSettled = s.settledStyle < 0 && warmSettled();
    s.warmWidth = warmFrontWidth;
    return s;
}

// Tests run from most to least specific and the first match wins: settled Warm, then a chunk tanh
// engine, then a vector front width, then the Eco member. A route lists native, style, eco, kernel
// and width in that order; whatever matches nothing takes the per-sample path.
Saturator::BlockRoute Saturator::routeBlock (const BlockState& b) noexcept
{
    const BlockRoute perSample{};
    const int s = b.settledStyle;
    // Fewer than 32 samples cannot fill a chunk. Writing the drive test as a negated comparison
    // also sends a NaN drive to the per-sample path.
    if (b.n < chunk || ! (b.drive > 0.0f) || b.directCurve || ! b.releasePath)
        return perSample;
    if (s == -1 && b.warmSettled)
    {
        // Warm's per-sample loop takes the engine chosen for Classic, and so does its member.
        const unsigned int code = b.eco || ! b.nativeBlocks ? 0u : (unsigned int)b.quinticMask & 3u;
        return { true, warmStyle, b.eco, code == 0 ? 0 : kernelOfCode (code), b.warmWidth };
    }
    if (s < 0 || s > 3)
        return perSample;

    // The chunk tanh engines advance the engine I state, so they need the native tanh stages.
    if (! b.eco && b.nativeBlocks && b.quinticMask != 0)
    {
        // The mask holds two bits per style, Classic lowest. For Punch (s = 2) a mask of 0x20 is
        // shifted by 4 to give code 2, which selects kernel 4.
        const unsigned int code = (unsigned int)(b.quinticMask >> (2 * s)) & 3u;
        // Fat gets width 0 because its front stage is a plain average written out in chunkStages,
        // with no width to choose.
        if (code != 0)
            return { true, s, false, kernelOfCode (code), s <= 2 ? widthOfCode ((b.widthMask >> (2 * s)) & 3) : 0 };
    }

    // This branch does not require nativeBlocks: the vector front stage works with either tanh,
    // and chunkStages falls back to the table tanh when native blocks are off. A width code of 3
    // is not accepted and falls through to the Eco test.
    if (s <= 2 && b.widthMask != 0)
    {
        const int code = (b.widthMask >> (2 * s)) & 3;
        if (code == 1 || code == 2)
            return { true, s, b.eco, 0, widthOfCode (code) };
    }

    // One bit per style here, not two. This is the one branch that routes Fat in Eco mode, and it
    // lets the other styles run in chunks with width 0 when no vector width was chosen.
    if (b.eco && b.nativeBlocks && b.ecoNativeAllowed && ((b.ecoStyleMask >> s) & 1) != 0)
        return { true, s, true, 0, 0 };
    return perSample;
}

// Turns the run-time route into one of the compiled template members. The route is worked out once
// per block, so settings are not looked at again for each sample when choosing the member.
void Saturator::processBlock (float* samples, int n) noexcept
{
    const BlockRoute r = routeBlock (blockState (n));
    if (r.native && r.style == warmStyle)
    {
        if (r.eco)
            processNativeBlock<warmStyle, true, 0, false> (samples, n, r.width);
        else if (r.kernel == 0)
            processNativeBlock<warmStyle, false, 0, false> (samples, n, r.width);
        else if (r.kernel == 1)
            processNativeBlock<warmStyle, false, 1, false> (samples, n, r.width);
        else if (r.kernel == 4)
            processNativeBlock<warmStyle, false, 4, false> (samples, n, r.width);
        else
            processNativeBlock<warmStyle, false, 5, false> (samples, n, r.width);
        return;
    }
    if (r.native && r.kernel != 0)
    {
        // Converts the kernel number back to its two-bit code, the inverse of kernelOfCode: 1 to
        // 1, 4 to 2 and 5 to 3.
        dispatchQuintic (samples, n, r.style, r.kernel == 1 ? 1u : (r.kernel == 4 ? 2u : 3u));
        return;
    }
    if (r.native)
    {
        // Index is style times 2 plus 1 for Eco, so Punch in Eco mode is 2 x 2 + 1 = 5. Index 6
        // would be Fat without Eco, which leaves the switch and uses the per-sample path.
        switch (r.style * 2 + (r.eco ? 1 : 0))
        {
            case 0:
                processNativeBlock<0, false, 0, false> (samples, n, r.width);
                return;
            case 1:
                processNativeBlock<0, true, 0, false> (samples, n, r.width);
                return;
            case 2:
                processNativeBlock<1, false, 0, false> (samples, n, r.width);
                return;
            case 3:
                processNativeBlock<1, true, 0, false> (samples, n, r.width);
                return;
            case 4:
                processNativeBlock<2, false, 0, false> (samples, n, r.width);
                return;
            case 5:
                processNativeBlock<2, true, 0, false> (samples, n, r.width);
                return;
            case 7:
                processNativeBlock<3, true, 0, false> (samples, n, 0);
                return;
            default:
                break; // Fat at 2x to 8x has no per-sample-tanh member
        }
    }
    // Reached by blocks without a native member: short blocks, no drive, the direct curve, or a
    // style still changing.
    if (ecoMode)
        processBlockOrder<true, true, false> (samples, n);
    else
        processBlockOrder<false, true, false> (samples, n);
}

// Derives the width again from the same mask bits as routeBlock, so both must use the same layout.
// Styles outside 0..2 run as Fat, and codes other than 1 and 2 run kernel 5.
void Saturator::dispatchQuintic (float* data, int n, int style, unsigned int code) noexcept
{
    const int width = style >= 0 && style <= 2 ? widthOfCode ((nativeWidthMask >> (2 * style)) & 3) : 0;
    // Index is style times 3 plus 0, 1 or 2 for codes 1, 2 and 3. Vintage with code 2 gives 1 x 3
    // + 1 = 4, the kernel 4 member.
    switch ((style >= 0 && style <= 2 ? style : 3) * 3 + (code == 1 ? 0 : (code == 2 ? 1 : 2)))
    {
        case 0:
            processNativeBlock<0, false, 1, false> (data, n, width);
            break;
        case 1:
            processNativeBlock<0, false, 4, false> (data, n, width);
            break;
        case 2:
            processNativeBlock<0, false, 5, false> (data, n, width);
            break;
        case 3:
            processNativeBlock<1, false, 1, false> (data, n, width);
            break;
        case 4:
            processNativeBlock<1, false, 4, false> (data, n, width);
            break;
        case 5:
            processNativeBlock<1, false, 5, false> (data, n, width);
            break;
        case 6:
            processNativeBlock<2, false, 1, false> (data, n, width);
            break;
        case 7:
            processNativeBlock<2, false, 4, false> (data, n, width);
            break;
        case 8:
            processNativeBlock<2, false, 5, false> (data, n, width);
            break;
        case 9:
            processNativeBlock<3, false, 1, false> (data, n, 0);
            break;
        case 10:
            processNativeBlock<3, false, 4, false> (data, n, 0);
            break;
        default:
            processNativeBlock<3, false, 5, false> (data, n, 0);
            break;
    }
}

//==============================================================================
template <int S, bool Eco, int K, bool Static>
void Saturator::processNativeBlock (float* data, int n, int width) noexcept
{
    // These assertions keep impossible combinations from being instantiated. Punch has no static
    // form because it measures the transient in every window, whatever the Dynamic amount is.
    static_assert (S >= 0 && S <= warmStyle);
    static_assert (K == 0 || K == 1 || K == 4 || K == 5);
    static_assert (! Eco || K == 0, "the chunk tanh engines run at 2x to 8x only");
    static_assert (! (Static && S == 2), "Punch has no static-Dynamic form");

    if constexpr (! Static && S != 2)
    {
        // A Dynamic amount resting at exactly 0 keeps the gain at 1, so the block is handed to the
        // Static form, which skips the glide. That form does not write the gain fields, so they
        // are set here first to the values the full form would leave. The recursion is one level
        // deep, since the Static form compiles this test away.
        if (staticDynamicAllowed && nativeBlocksEnabled && dynamic.countdown <= 0 && dynamic.currentValue == 0.0f)
        {
            controlState.dynamicGain = 1.0f;
            controlState.dynamicGainStep = 0.0f;
            processNativeBlock<S, Eco, K, true> (data, n, width);
            return;
        }
    }
    if (n <= 0)
        return;

    // Rounds down to a multiple of 32 by clearing the low five bits, so 70 gives 64 and the last 6
    // samples go to the per-sample loop.
    const int whole = n & ~(chunk - 1);
    for (int c = 0; c < whole; c += chunk)
        nativeChunk<S, Eco, K, Static> (data + c, width);
    if constexpr (S == warmStyle)
    {
        // Warm's own sample equals its static form when the Dynamic amount rests at 0.
        const float level = levelBlend (0.0f, 0.0f, 0.0f, 1.0f);
        for (int i = whole; i < n; ++i)
            data[i] = warmSample<Eco> (data[i], level);
    }
    else
    {
        // The tail must run after the chunks: it continues from the history, control window and
        // filter state that nativeChunk wrote back, so a block of any length joins the next
        // without a gap.
        for (int i = whole; i < n; ++i)
            data[i] = processSampleImpl<S, Eco, true, false, Static> (data[i]);
    }
}

// One chunk: the control recurrences sample by sample, then the front stage over the chunk, the
// tanh stage and the post stage. Every expression repeats the per-sample function's operations
// in its order, so everything but the vector front stage (2x to 8x) and the chunk tanh engines'
// internals is bit-identical to it.
template <int S, bool Eco, int K, bool Static> void Saturator::nativeChunk (float* x, int width) noexcept
{
    using namespace GraveloxSaturatorDetail;
    // An output needs the current input and the H - 1 before it, so O older entries go in front of
    // the chunk: 2 in Eco mode and 4 otherwise.
    constexpr int H = Eco ? 3 : 5; // history entries in use
    constexpr int O = H - 1;       // older entries in front of the chunk

    // Chronological input window: hist[O + k] is the cleaned input k, hist[O + k - i] its h_i.
    alignas (32) float hist[O + chunk];
    // Not every array is filled for every style. drv is written for Vintage and Punch and colour
    // for Vintage alone; chunkStages reads them under the same conditions, which have to be kept
    // matched.
    alignas (32) float in[chunk], gain[chunk], drv[chunk], colour[chunk];
    // A local copy of the input: the block could alias the saturator's own fields, which would
    // pin the control state to memory through the recurrence loop.
    std::copy (x, x + chunk, in);
    // inputHistory is newest first while the window runs oldest first, hence the reversal. With O
    // = 4, entry 0 goes to hist[3] and entry 3 to hist[0]; the fifth entry is dropped because the
    // first new sample pushes it out of reach.
    for (int i = 0; i < O; ++i)
        hist[O - 1 - i] = inputHistory[i];

    if constexpr (S == 1)
        vintageMagneticsActive = true;
    else
        restVintage();

    // The recurrences run on local copies of their state, written back after the chunk.
    ControlState control = controlState;
    // While the amount is settled this copy is not advanced, and its target stands for every
    // sample of the chunk. Just the per-sample branch below steps it.
    LinearSmoother amount = dynamic;
    float envelope = punchEnvelope;
    GraveloxVintageMagnetics magnetics = vintageMagnetics;
    // referenceChunks forces the sample-by-sample branch, as does an amount still gliding, because
    // the gain then depends on a new amount at each sample.
    if (! referenceChunks && (Static || amount.countdown <= 0))
    {
        // A settled Dynamic amount: clean the inputs over the chunk, then run the recurrences a
        // control window at a time, only the window-end sample taking the full step. The
        // detector (power windows, followers, transients) never reads the glides, so with short
        // windows it runs first and the glides follow from its transients; either way each
        // state field sees the per-sample operations in their order.
        alignas (32) float clamped[chunk];
        alignas (32) double power[chunk];
        cleanInputs (in, hist + O, clamped, power);
        const float l = Static ? 0.0f : amount.target;
        // The two tests below differ on purpose for a NaN amount: it counts as on for the gain but
        // does not trigger the transient measurement. Rewriting the first as l > dynamicFloor
        // would change that case.
        const bool dynamicOn = ! Static && ! (l <= dynamicFloor);
        const bool measure = S == 2 || (! Static && l > dynamicFloor);

        if (control.controlDecimation >= longWindow)
        {
            // Long windows: one pass, the power sum and the glides side by side.
            int k = 0;
            if (! Static && ! dynamicOn)
            {
                control.dynamicGain = 1.0f;
                control.dynamicGainStep = 0.0f;
            }
            while (k < chunk)
            {
                // Samples up to and including the one that closes the window. With a decimation of
                // 32, a count of 20 and k = 0 this is 12: samples 0 to 10 take the short step and
                // sample 11 the full one. The minimum of 1 closes at once if the count has already
                // reached the decimation, and keeps the loop moving.
                const int remaining = std::max (1, control.controlDecimation - control.controlCount);
                const bool closes = remaining <= chunk - k;
                const int open = closes ? k + remaining - 1 : chunk;
                double sum = control.powerSum;
                if (dynamicOn)
                {
                    float g = control.dynamicGain;
                    const float step = control.dynamicGainStep;
                    for (int j = k; j < open; ++j)
                    {
                        sum += power[j];
                        g += step;
                        // The clamp shapes the output value alone. g runs on unclamped and is
                        // stored that way, so a glide that passes a limit comes back at the same
                        // sample as in the per-sample path.
                        gain[j] = clampf (g, 0.85f, 1.5f);
                    }
                    control.dynamicGain = g;
                }
                else
                {
                    for (int j = k; j < open; ++j)
                    {
                        sum += power[j];
                        gain[j] = 1.0f;
                    }
                }
                if constexpr (S == 2)
                {
                    // Between window ends the Punch envelope moves in a straight line. The step is
                    // applied before the value is written, so sample k already includes one step.
                    const float step = control.punchStep;
                    for (int j = k; j < open; ++j)
                    {
                        envelope += step;
                        drv[j] = envelope;
                    }
                }
                // The sum and the count must be back in control before accumulateWindow handles
                // the closing sample, since that call works on the same fields.
                control.powerSum = sum;
                control.controlCount += open - k;
                k = open;
                // The chunk ended inside a window. The partial sum, count and glide positions stay
                // in the state, and the next chunk continues from them.
                if (! closes)
                    break;

                // The closing sample in its required order: add its power, update the transient,
                // then let the gain and the Punch envelope move on from that transient. The result
                // of the call is not needed because remaining already shows that the window closes
                // here.
                GraveloxSaturatorDetail::accumulateWindow (control, power[k]);
                if (measure)
                    GraveloxSaturatorDetail::measureTransient (control);
                else
                    control.transient = 0.0f;
                gain[k] = dynamicOn ? GraveloxSaturatorDetail::advanceDynamicGain (control, l, true) : 1.0f;
                if constexpr (S == 2)
                {
                    GraveloxSaturatorDetail::advancePunch (control, envelope, true);
                    drv[k] = envelope;
                }
                ++k;
            }
        }
        else
        {
            // Short windows: the detector pass first, then the glides from its transients.
            int windowEnds[chunk];
            // Sized for the worst case, a decimation of 1, where every one of the 32 samples
            // closes a window.
            float transients[chunk];
            int windows = 0;
            for (int k = 0; k < chunk;)
            {
                const int remaining = std::max (1, control.controlDecimation - control.controlCount);
                // The remaining samples do not reach a window end, so their power is added and the
                // count moved on, ready for the next chunk.
                if (remaining > chunk - k)
                {
                    double sum = control.powerSum;
                    for (int j = k; j < chunk; ++j)
                        sum += power[j];
                    control.powerSum = sum;
                    control.controlCount += chunk - k;
                    break;
                }
                const int end = k + remaining - 1;
                double sum = control.powerSum;
                for (int j = k; j < end; ++j)
                    sum += power[j];
                control.powerSum = sum;
                control.controlCount += end - k;
                GraveloxSaturatorDetail::accumulateWindow (control, power[end]);
                if (measure)
                    GraveloxSaturatorDetail::measureTransient (control);
                else
                    control.transient = 0.0f;
                // Stores where each window closed and the transient it produced, so the glide pass
                // can replay them in order.
                windowEnds[windows] = end;
                transients[windows++] = control.transient;
                k = end + 1;
            }

            // The glide pass overwrites control.transient with each stored value. The last
            // measured one is kept here and put back afterwards, because it belongs to the state
            // carried into the next chunk.
            const float finalTransient = control.transient;
            if (! Static && ! dynamicOn)
            {
                control.dynamicGain = 1.0f;
                control.dynamicGainStep = 0.0f;
            }
            int k = 0;
            // Runs once more than there are windows: the extra pass fills the samples after the
            // last window end. If windows close at 7, 15, 23 and 31, that fifth pass starts at 32
            // and has nothing to do; if none closed, it covers the whole chunk.
            for (int w = 0; w <= windows; ++w)
            {
                const int open = w < windows ? windowEnds[w] : chunk;
                if (dynamicOn)
                {
                    float g = control.dynamicGain;
                    const float step = control.dynamicGainStep;
                    for (int j = k; j < open; ++j)
                    {
                        g += step;
                        gain[j] = clampf (g, 0.85f, 1.5f);
                    }
                    control.dynamicGain = g;
                }
                else
                {
                    for (int j = k; j < open; ++j)
                        gain[j] = 1.0f;
                }
                if constexpr (S == 2)
                {
                    const float step = control.punchStep;
                    for (int j = k; j < open; ++j)
                    {
                        envelope += step;
                        drv[j] = envelope;
                    }
                }
                if (w == windows)
                    break;
                // Restores the transient as it was at this window end. Without it, every glide
                // step in the chunk would follow the last window's transient.
                control.transient = transients[w];
                gain[open] = dynamicOn ? GraveloxSaturatorDetail::advanceDynamicGain (control, l, true) : 1.0f;
                if constexpr (S == 2)
                {
                    GraveloxSaturatorDetail::advancePunch (control, envelope, true);
                    drv[open] = envelope;
                }
                k = open + 1;
            }
            control.transient = finalTransient;
        }
        // The magnetics depend on the clamped input alone, not on the gain or the windows, so they
        // can run after the control pass. The product with preGain is formed in float and then
        // widened, as in the per-sample branch below.
        if constexpr (S == 1)
        {
            for (int j = 0; j < chunk; ++j)
            {
                const auto [c, md] = magnetics.observeReadCandidate ((double)(clamped[j] * preGain));
                colour[j] = (float)c;
                drv[j] = (float)(vintageDriveScale * md);
            }
        }
    }
    else
    {
        // The plain form: each sample goes through the whole control sequence, with the amount
        // stepped exactly once per sample. The faster branches above have to give the same results
        // as this one.
        for (int k = 0; k < chunk; ++k)
        {
            float xc;
            double power;
            hist[O + k] = cleanInput (in[k], xc, power);
            float l = 0.0f;
            if constexpr (! Static)
                l = amount.getNextValue();
            const bool windowEnd = GraveloxSaturatorDetail::accumulateWindow (control, power);
            if (windowEnd)
            {
                // Punch needs the transient whatever the Dynamic amount is; the other styles
                // measure it while the amount is above the floor and otherwise hold it at 0.
                if (S == 2 || (! Static && l > dynamicFloor))
                    GraveloxSaturatorDetail::measureTransient (control);
                else
                    control.transient = 0.0f;
            }
            float gd = 1.0f;
            if constexpr (! Static)
                gd = GraveloxSaturatorDetail::advanceDynamicGain (control, l, windowEnd);
            gain[k] = gd;
            if constexpr (S == 2)
            {
                GraveloxSaturatorDetail::advancePunch (control, envelope, windowEnd);
                drv[k] = envelope;
            }
            if constexpr (S == 1)
            {
                const auto [c, md] = magnetics.observeReadCandidate ((double)(xc * preGain));
                colour[k] = (float)c;
                drv[k] = (float)(vintageDriveScale * md);
            }
        }
    }
    // Styles other than Punch leave the envelope at rest, 1 with no step, so a later change to
    // Punch starts from there and not from an old value.
    if constexpr (S != 2)
    {
        envelope = 1.0f;
        control.punchStep = 0.0f;
    }
    controlState = control;
    dynamic = amount;
    punchEnvelope = envelope;
    if constexpr (S == 1)
        vintageMagnetics = magnetics;
    // Writes the newest H inputs back, newest first: hist[O + 31] becomes entry 0. In Eco mode
    // three entries are written and any older ones stay as they were.
    for (int i = 0; i < H; ++i)
        inputHistory[i] = hist[O + chunk - 1 - i];

    chunkStages<S, Eco, K> (x, in, hist, gain, drv, colour, width);
}

// The front stage over a chunk, the tanh stage and the post stage, from the chunk's inputs, its
// chronological history window (hist[O + k] the input k), gains, drives and colours.
template <int S, bool Eco, int K>
void Saturator::chunkStages (float* x, const float* in, const float* hist, const float* gain, const float* drv,
                             const float* colour, int width) noexcept
{
    using namespace GraveloxSaturatorDetail;
    // Must equal O in nativeChunk and nativeChunkPair, which lay out the history window that this
    // function indexes.
    constexpr int O = Eco ? 2 : 4; // older entries in front of the chunk
    alignas (32) float u[chunk], v[chunk], t[chunk];

    // Stage inputs from the raw samples (a non-finite sample stays non-finite here).
    for (int k = 0; k < chunk; ++k)
    {
        // Uses the raw input, not the window's finite copy, so a NaN stays visible to the tanh and
        // filter stages, which reset on it. The brackets fix the order of the multiplications;
        // regrouping them could change the last bit.
        if constexpr (S == 0 || S == warmStyle)
            u[k] = (in[k] * preGain) * gain[k];
        else if constexpr (S == 3)
            u[k] = (in[k] * preGain) * ((1.0f + fatBoostA) * gain[k]);
        else
            u[k] = (in[k] * preGain) * (drv[k] * gain[k]);
    }

    if constexpr (S == 3)
    {
        // fatFront over the chunk: w[k + 2] is the stage input k (0 where not finite), w[0] and
        // w[1] the front's two previous inputs. Only the last two samples decide the polynomial
        // stage's history, which a non-finite input clears.
        alignas (32) float w[chunk + 2];
        bool anyNonFinite = false;
        for (int k = 0; k < chunk; ++k)
        {
            const bool finite = std::fabs (u[k]) <= FLT_MAX;
            w[k + 2] = finite ? u[k] : 0.0f;
            anyNonFinite = anyNonFinite || ! finite;
        }
        // On the first Fat chunk after another style there are no previous inputs, so both are
        // taken equal to the first sample. The average then starts at that sample's level instead
        // of ramping up from 0.
        if (! fatState.valid)
        {
            fatState.previous = fatState.beforePrevious = w[2];
            fatState.valid = true;
        }
        w[0] = fatState.beforePrevious;
        w[1] = fatState.previous;
        const float fatB = 1.0f + fatBoostB;
        for (int k = 0; k < chunk; ++k)
        {
            // Fat smooths with a short moving average, two inputs in Eco mode and three otherwise.
            // The sum is built newest first, which has to stay so for identical rounding.
            const float a = Eco ? (w[k + 2] + w[k + 1]) * 0.5f : ((w[k + 2] + w[k + 1]) + w[k]) * third;
            v[k] = a * 0.965f * driveSecondFactor * fatB * fatNormaliserInverse;
        }
        // The window is offset by 2, so w[32] and w[33] are inputs 30 and 31, the two the next
        // chunk needs in front.
        fatState.beforePrevious = w[chunk];
        fatState.previous = w[chunk + 1];

        // Fat does not run the polynomial kernel but keeps its input history current, so a change
        // to another style continues from real samples.
        auto& stage = polynomialStage;
        if (anyNonFinite)
            stage.clear();
        const bool lastFinite = std::isfinite (u[chunk - 1]), beforeFinite = std::isfinite (u[chunk - 2]);
        // A non-finite last input clears both entries, and a non-finite one before it clears just
        // the older. With last 0.4 and a NaN before it, the history becomes 0.386 and 0.
        stage.lastInput = lastFinite ? 0.965 * (double)u[chunk - 1] : 0.0;
        stage.previousInput = lastFinite && beforeFinite ? 0.965 * (double)u[chunk - 2] : 0.0;
    }
    else
    {
        // Marks Fat's own two-sample history as out of date, so returning to Fat starts it afresh.
        fatState.valid = false;
        const float* c = S == 1 ? colour : noColour;
        // The kernel numbers Warm as 3. That does not collide with Fat, which is style 3 here,
        // because Fat takes the other branch.
        constexpr int form = S == warmStyle ? 3 : S; // the polynomial kernels' Warm form
        if constexpr (Eco)
            polynomialStage.polynomial5FirstBlock<form> (u, c, v, chunk, width);
        else
            polynomialStage.polynomial5SecondBlock<form> (u, c, v, chunk, width);
        for (int k = 0; k < chunk; ++k)
            v[k] = v[k] * driveSecondFactor;
    }

    if constexpr (Eco)
    {
        // The native stage takes the chunk in one call; the table stage goes sample by sample in
        // the same order, as each carries state from one sample to the next.
        if (nativeBlocksEnabled)
            mainTanhH2.processBlock (v, t, chunk);
        else
            for (int k = 0; k < chunk; ++k)
                t[k] = tableTanhStage.tanhFirst (v[k]);
    }
    else
    {
        if (! nativeBlocksEnabled)
            for (int k = 0; k < chunk; ++k)
                t[k] = tableTanhStage.tanh (v[k]);
        else if constexpr (K == 0)
            for (int k = 0; k < chunk; ++k)
                t[k] = mainTanhI.process (v[k]);
        else
            GraveloxTanhComparison::QuinticVectorCandidate<K>::template blockOn<false> (mainTanhI, v, t, (size_t)chunk,
                                                                                        nullptr);
    }

    // Level, mix and weights are constant over the chunk because the style is settled. For Warm
    // the style chain above first yields Fat's level, which is then replaced by the blended one.
    const float m = S == 3 ? wetMixBase + fatWetMixDelta : wetMixBase;
    float level = S == 0 ? classicLevel : (S == 1 ? vintageLevel : (S == 2 ? punchLevel : fatLevel));
    if constexpr (S == warmStyle)
        level = levelBlend (0.0f, 0.0f, 0.0f, 1.0f);
    const float linearWeight = S == 3 ? 1.0f : 0.2f;
    const float fatA = 1.0f + fatBoostA, fatB = 1.0f + fatBoostB;
    // Reuses the buffer of stage inputs for the results. Fat's history has already read its last
    // two values from u, so nothing after this point needs them.
    float* y = u; // the stage inputs are consumed
    for (int k = 0; k < chunk; ++k)
    {
        // With k = 0 the oldest access, w[-4] or w[-2] in Eco mode, is hist[0], the first entry of
        // the window.
        const float* w = hist + O + k; // w[-i] is h_i
        float c, dry;
        if constexpr (Eco)
        {
            // Subtracts a 1-2-1 weighted average from the middle sample, which leaves the
            // high-frequency part: a constant input x gives x - 4x / 4 = 0. The dry signal is the
            // same middle sample, so both line up one sample late.
            c = w[-1] - (((w[-1] + w[-1]) + w[0]) + w[-2]) * 0.25f;
            dry = w[-1];
        }
        else
        {
            // The same idea over five inputs with weights 1, 2, 3, 2, 1, which add up to 9. Its
            // centre is two samples back, and the dry signal is taken there.
            c = w[-2] - ((w[-1] + w[-3]) * 2.0f + (w[0] + w[-4]) + 3.0f * w[-2]) * ninth;
            dry = w[-2];
        }
        if constexpr (S != 3)
            c = c * linearWeight;

        // The part removed by the smoothing is given the same gain and drive as the shaped signal.
        // The factors are applied one after another in this order to keep the rounding of the
        // per-sample function.
        float factor = gain[k] * secondPreGain;
        if constexpr (S == 1 || S == 2)
            factor = factor * drv[k];
        if constexpr (S == 3)
            factor = (factor * fatA) * fatB;

        const float shaped = S == 3 ? t[k] * fatNormaliser : t[k];
        const float wet = shaped + c * factor;
        // Crossfades the shaped signal with the delayed dry one: a mix of m = 0.8 takes 0.8 of wet
        // and 0.2 of dry. Output gain and style level then scale both alike.
        y[k] = ((wet * m) + (1.0f - m) * dry) * outputGain * level;
    }

    // Holds the newest result before the finite test and before the Eco delay, so it can differ
    // from what is written to the buffer.
    lastOutput = y[chunk - 1];
    if constexpr (Eco)
    {
        // Eco output leaves one sample late: the value held from the last chunk goes out first and
        // the newest is held back. The dry path, already one sample late here, then has the same
        // total delay of two as the 2x to 8x form. The held value is read before it is replaced,
        // and stored finite.
        const float held = ecoOutputDelay;
        ecoOutputDelay = finiteOrZero (y[chunk - 1]);
        for (int k = chunk - 1; k > 0; --k)
            x[k] = finiteOrZero (y[k - 1]);
        x[0] = held;
    }
    else
    {
        for (int k = 0; k < chunk; ++k)
            x[k] = finiteOrZero (y[k]);
    }
}

//==============================================================================
// Whether this chunk of the two saturators can run its recurrences interleaved: both take the
// per-window form, and their windows and Dynamic switches are in step, so one loop structure
// serves both and each channel still sees its own operations in its order.
template <int S, bool Eco, int K, bool Static> bool Saturator::chunkPairs (const Saturator& other) const noexcept
{
    using namespace GraveloxSaturatorDetail;
    // The same condition nativeChunk uses to enter its per-window branch. If one changes, the
    // other must too, or pairing would run a gliding amount as if it were settled.
    const auto perWindow = [] (const Saturator& s)
    { return ! s.referenceChunks && (Static || s.dynamic.countdown <= 0); };
    if (! perWindow (*this) || ! perWindow (other))
        return false;
    const auto& a = controlState;
    const auto& b = other.controlState;
    // Equal decimation and count mean that both channels close their windows at the same samples,
    // so the paired loops can take positions from one channel alone.
    if (a.controlDecimation != b.controlDecimation || a.controlCount != b.controlCount)
        return false;
    if constexpr (Static)
        return true;
    // Compares both forms of the floor test, since they disagree for a NaN amount; each switch of
    // the paired loop must hold for both channels.
    const float la = dynamic.target, lb = other.dynamic.target;
    return ! (la <= dynamicFloor) == ! (lb <= dynamicFloor) && (la > dynamicFloor) == (lb > dynamicFloor);
}

// nativeChunk's per-window recurrences for two saturators at once (this one on x, other on y):
// the same statements per channel, interleaved statement by statement.
template <int S, bool Eco, int K, bool Static>
void Saturator::nativeChunkPair (Saturator& other, float* x, float* y, int width) noexcept
{
    using namespace GraveloxSaturatorDetail;
    // The array layout and the H and O sizes are those of nativeChunk; a change to the window
    // there has to be repeated here.
    constexpr int H = Eco ? 3 : 5;
    constexpr int O = H - 1;
    Saturator& sa = *this;
    Saturator& sb = other;

    alignas (32) float histA[O + chunk], histB[O + chunk];
    alignas (32) float inA[chunk], inB[chunk], gainA[chunk], gainB[chunk], drvA[chunk], drvB[chunk];
    alignas (32) float colourA[chunk], colourB[chunk], clampedA[chunk], clampedB[chunk];
    alignas (32) double powerA[chunk], powerB[chunk];
    std::copy (x, x + chunk, inA);
    std::copy (y, y + chunk, inB);
    for (int i = 0; i < O; ++i)
    {
        histA[O - 1 - i] = sa.inputHistory[i];
        histB[O - 1 - i] = sb.inputHistory[i];
    }
    if constexpr (S == 1)
        sa.vintageMagneticsActive = sb.vintageMagneticsActive = true;
    else
    {
        sa.restVintage();
        sb.restVintage();
    }

    // Local copies per channel, written back in finish. The Dynamic smoothers are not copied, as
    // pairing requires them to be settled and they do not move.
    ControlState ca = sa.controlState, cb = sb.controlState;
    float envelopeA = sa.punchEnvelope, envelopeB = sb.punchEnvelope;
    cleanInputs (inA, histA + O, clampedA, powerA);
    cleanInputs (inB, histB + O, clampedB, powerB);
    const float la = Static ? 0.0f : sa.dynamic.target;
    const float lb = Static ? 0.0f : sb.dynamic.target;
    // chunkPairs guarantees both channels agree on these.
    const bool dynamicOn = ! Static && ! (la <= dynamicFloor);
    const bool measure = S == 2 || (! Static && la > dynamicFloor);
    if (! Static && ! dynamicOn)
    {
        ca.dynamicGain = cb.dynamicGain = 1.0f;
        ca.dynamicGainStep = cb.dynamicGainStep = 0.0f;
    }

    // Does the closing sample's detector part for one channel. It must come before windowEndGlide,
    // which works from the transient set here.
    const auto closeWindow = [measure] (ControlState& c, double power)
    {
        GraveloxSaturatorDetail::accumulateWindow (c, power);
        if (measure)
            GraveloxSaturatorDetail::measureTransient (c);
        else
            c.transient = 0.0f;
    };
    // Sample k - 1 ... open - 1 of both channels: the glides between window ends.
    const auto glide = [&] (int k, int open)
    {
        // Covers samples k to open - 1 and does nothing when the two are equal, as happens when
        // windows close on neighbouring samples.
        if (dynamicOn)
        {
            float ga = ca.dynamicGain, gb = cb.dynamicGain;
            const float stepA = ca.dynamicGainStep, stepB = cb.dynamicGainStep;
            for (int j = k; j < open; ++j)
            {
                ga += stepA;
                gb += stepB;
                gainA[j] = clampf (ga, 0.85f, 1.5f);
                gainB[j] = clampf (gb, 0.85f, 1.5f);
            }
            ca.dynamicGain = ga;
            cb.dynamicGain = gb;
        }
        else
        {
            for (int j = k; j < open; ++j)
                gainA[j] = gainB[j] = 1.0f;
        }
        if constexpr (S == 2)
        {
            const float stepA = ca.punchStep, stepB = cb.punchStep;
            for (int j = k; j < open; ++j)
            {
                envelopeA += stepA;
                envelopeB += stepB;
                drvA[j] = envelopeA;
                drvB[j] = envelopeB;
            }
        }
    };
    const auto windowEndGlide = [&] (int k)
    {
        gainA[k] = dynamicOn ? GraveloxSaturatorDetail::advanceDynamicGain (ca, la, true) : 1.0f;
        gainB[k] = dynamicOn ? GraveloxSaturatorDetail::advanceDynamicGain (cb, lb, true) : 1.0f;
        if constexpr (S == 2)
        {
            GraveloxSaturatorDetail::advancePunch (ca, envelopeA, true);
            GraveloxSaturatorDetail::advancePunch (cb, envelopeB, true);
            drvA[k] = envelopeA;
            drvB[k] = envelopeB;
        }
    };

    if (ca.controlDecimation >= longWindow)
    {
        int k = 0;
        while (k < chunk)
        {
            // Taken from the left channel and used for both, which holds because counts and
            // decimation were equal at the start and both counts move by the same amounts.
            const int remaining = std::max (1, ca.controlDecimation - ca.controlCount);
            const bool closes = remaining <= chunk - k;
            const int open = closes ? k + remaining - 1 : chunk;
            double sumA = ca.powerSum, sumB = cb.powerSum;
            if (dynamicOn)
            {
                float ga = ca.dynamicGain, gb = cb.dynamicGain;
                const float stepA = ca.dynamicGainStep, stepB = cb.dynamicGainStep;
                for (int j = k; j < open; ++j)
                {
                    sumA += powerA[j];
                    sumB += powerB[j];
                    ga += stepA;
                    gb += stepB;
                    gainA[j] = clampf (ga, 0.85f, 1.5f);
                    gainB[j] = clampf (gb, 0.85f, 1.5f);
                }
                ca.dynamicGain = ga;
                cb.dynamicGain = gb;
            }
            else
            {
                for (int j = k; j < open; ++j)
                {
                    sumA += powerA[j];
                    sumB += powerB[j];
                    gainA[j] = gainB[j] = 1.0f;
                }
            }
            if constexpr (S == 2)
            {
                const float stepA = ca.punchStep, stepB = cb.punchStep;
                for (int j = k; j < open; ++j)
                {
                    envelopeA += stepA;
                    envelopeB += stepB;
                    drvA[j] = envelopeA;
                    drvB[j] = envelopeB;
                }
            }
            ca.powerSum = sumA;
            cb.powerSum = sumB;
            ca.controlCount += open - k;
            cb.controlCount += open - k;
            k = open;
            if (! closes)
                break;

            closeWindow (ca, powerA[k]);
            closeWindow (cb, powerB[k]);
            windowEndGlide (k);
            ++k;
        }
    }
    else
    {
        int windowEnds[chunk];
        float transientsA[chunk], transientsB[chunk];
        int windows = 0;
        for (int k = 0; k < chunk;)
        {
            const int remaining = std::max (1, ca.controlDecimation - ca.controlCount);
            // Setting end to the chunk length marks a window that stays open. The loop below then
            // covers the remaining samples, and the check after it leaves before anything is
            // closed.
            const int end = remaining > chunk - k ? chunk : k + remaining - 1;
            double sumA = ca.powerSum, sumB = cb.powerSum;
            for (int j = k; j < end; ++j)
            {
                sumA += powerA[j];
                sumB += powerB[j];
            }
            ca.powerSum = sumA;
            cb.powerSum = sumB;
            ca.controlCount += end - k;
            cb.controlCount += end - k;
            if (end == chunk)
                break;
            closeWindow (ca, powerA[end]);
            closeWindow (cb, powerB[end]);
            windowEnds[windows] = end;
            transientsA[windows] = ca.transient;
            transientsB[windows++] = cb.transient;
            k = end + 1;
        }

        // As in the single-channel form, the last measured transients are kept while the glide
        // pass replays the stored ones, and are restored after it.
        const float finalA = ca.transient, finalB = cb.transient;
        int k = 0;
        for (int w = 0; w <= windows; ++w)
        {
            const int open = w < windows ? windowEnds[w] : chunk;
            glide (k, open);
            if (w == windows)
                break;
            ca.transient = transientsA[w];
            cb.transient = transientsB[w];
            windowEndGlide (open);
            k = open + 1;
        }
        ca.transient = finalA;
        cb.transient = finalB;
    }

    if constexpr (S == 1)
    {
        // The two magnetics models' serial chains, taken in turn, overlap in the pipeline; in step,
        // they share one SSE2 register per field.
        GraveloxVintageMagnetics ma = sa.vintageMagnetics, mb = sb.vintageMagnetics;
        // The magnetics have their own decimation and count, which chunkPairs does not compare, so
        // they are checked here. Out of step, each model runs its scalar form instead, with the
        // same results per channel.
        if (ma.decimation == mb.decimation && ma.decimationCount == mb.decimationCount)
        {
            alignas (32) float xa[chunk], xb[chunk];
            for (int j = 0; j < chunk; ++j)
            {
                // The product is rounded to float here and widened inside the paired routine,
                // matching the cast in the scalar call.
                xa[j] = clampedA[j] * sa.preGain;
                xb[j] = clampedB[j] * sb.preGain;
            }
            observeMagneticsPair (ma, mb, xa, xb, sa.vintageDriveScale, sb.vintageDriveScale, colourA, colourB, drvA,
                                  drvB);
        }
        else
        {
            for (int j = 0; j < chunk; ++j)
            {
                const auto [c, md] = ma.observeReadCandidate ((double)(clampedA[j] * sa.preGain));
                const auto [d, me] = mb.observeReadCandidate ((double)(clampedB[j] * sb.preGain));
                colourA[j] = (float)c;
                drvA[j] = (float)(sa.vintageDriveScale * md);
                colourB[j] = (float)d;
                drvB[j] = (float)(sb.vintageDriveScale * me);
            }
        }
        sa.vintageMagnetics = ma;
        sb.vintageMagnetics = mb;
    }

    // Writes one channel's control state and history back, then runs its audio stages. The front,
    // tanh and post stages are not interleaved; each channel uses its own filter and tanh state in
    // turn.
    const auto finish = [] (Saturator& s, float* data, ControlState& control, float envelope, const float* in,
                            const float* hist, const float* gain, float* drv, float* colour, int frontWidth)
    {
        if constexpr (S != 2)
        {
            envelope = 1.0f;
            control.punchStep = 0.0f;
        }
        s.controlState = control;
        s.punchEnvelope = envelope;
        for (int i = 0; i < H; ++i)
            s.inputHistory[i] = hist[O + chunk - 1 - i];
        s.chunkStages<S, Eco, K> (data, in, hist, gain, drv, colour, frontWidth);
    };
    finish (sa, x, ca, envelopeA, inA, histA, gainA, drvA, colourA, width);
    finish (sb, y, cb, envelopeB, inB, histB, gainB, drvB, colourB, width);
}

// The two-channel counterpart of processNativeBlock. Each channel ends with the output and state
// that its own processNativeBlock call would give; pairing changes just the order in which the
// work is done.
template <int S, bool Eco, int K, bool Static>
void Saturator::processNativePair (Saturator& a, Saturator& b, float* x, float* y, int n, int width) noexcept
{
    if constexpr (! Static && S != 2)
    {
        const auto atRest = [] (const Saturator& s)
        {
            return s.staticDynamicAllowed && s.nativeBlocksEnabled && s.dynamic.countdown <= 0 &&
                   s.dynamic.currentValue == 0.0f;
        };
        const bool restA = atRest (a), restB = atRest (b);
        // One channel is at rest and the other is not, so no single template form fits both. The
        // separate calls repeat the test, and the resting channel still gets its Static form.
        if (restA != restB)
        {
            a.processNativeBlock<S, Eco, K, false> (x, n, width);
            b.processNativeBlock<S, Eco, K, false> (y, n, width);
            return;
        }
        if (restA)
        {
            // The Static form does not write these fields, so both channels are set to the resting
            // gain before entering it.
            for (auto* s : { &a, &b })
            {
                s->controlState.dynamicGain = 1.0f;
                s->controlState.dynamicGainStep = 0.0f;
            }
            processNativePair<S, Eco, K, true> (a, b, x, y, n, width);
            return;
        }
    }
    if (n <= 0)
        return;

    // Each saturator only reads and writes its own state, so chunk by chunk in turn equals one
    // whole block after the other.
    const int whole = n & ~(chunk - 1);
    // Pairing is decided anew for every chunk, because the state moves on. Two channels whose
    // Dynamic amount is still gliding run separately at first and are paired once both glides have
    // ended.
    for (int c = 0; c < whole; c += chunk)
    {
        if (a.chunkPairs<S, Eco, K, Static> (b))
        {
            a.nativeChunkPair<S, Eco, K, Static> (b, x + c, y + c, width);
        }
        else
        {
            a.nativeChunk<S, Eco, K, Static> (x + c, width);
            b.nativeChunk<S, Eco, K, Static> (y + c, width);
        }
    }
    if constexpr (S == warmStyle)
    {
        const float levelA = a.levelBlend (0.0f, 0.0f, 0.0f, 1.0f), levelB = b.levelBlend (0.0f, 0.0f, 0.0f, 1.0f);
        // One channel's tail is finished before the other's begins, which gives the same result as
        // interleaving them because they share no state.
        for (int i = whole; i < n; ++i)
            x[i] = a.warmSample<Eco> (x[i], levelA);
        for (int i = whole; i < n; ++i)
            y[i] = b.warmSample<Eco> (y[i], levelB);
    }
    else
    {
        for (int i = whole; i < n; ++i)
            x[i] = a.processSampleImpl<S, Eco, true, false, Static> (x[i]);
        for (int i = whole; i < n; ++i)
            y[i] = b.processSampleImpl<S, Eco, true, false, Static> (y[i]);
    }
}

// Runs both channels through paired members when their routes agree and the memory allows it, and
// otherwise through two processBlock calls. Both ways give the same output, so callers need not
// know which was taken.
void Saturator::processStereoBlock (Saturator& left, Saturator& right, float* l, float* r, int n) noexcept
{
    const BlockRoute route = routeBlock (left.blockState (n));
    const auto separate = [&]
    {
        left.processBlock (l, n);
        right.processBlock (r, n);
    };
    // The paired members write both buffers chunk by chunk, so they must be distinct.
    const auto apart = [] (const void* p, size_t pn, const void* q, size_t qn)
    {
        // Compares half-open byte ranges, so buffers that touch count as apart: 400 bytes at
        // offset 0 and a second buffer at offset 400 do not overlap.
        const auto* a = static_cast<const char*> (p);
        const auto* b = static_cast<const char*> (q);
        return a + pn <= b || b + qn <= a;
    };
    // A negative n counts as 0 bytes, so the conversion to an unsigned size cannot turn it into a
    // huge length.
    const size_t bytes = (size_t)std::max (n, 0) * sizeof (float);
    // Checks the two buffers against each other and against both saturators. If a buffer
    // overlapped either, interleaved writes would change data the other channel has yet to read,
    // and the result would differ from running left and then right.
    const bool distinct = &left != &right && apart (l, bytes, r, bytes) &&
                          apart (l, bytes, &left, sizeof (Saturator)) && apart (l, bytes, &right, sizeof (Saturator)) &&
                          apart (r, bytes, &left, sizeof (Saturator)) && apart (r, bytes, &right, sizeof (Saturator));
    // Settled Warm without a native member, for instance in a block shorter than 32, has a paired
    // per-sample form. Both channels must be settled in Warm, share the Eco setting and have no
    // native route.
    if (! route.native && distinct && left.ecoMode == right.ecoMode && left.warmSettled() && right.warmSettled() &&
        ! routeBlock (right.blockState (n)).native)
    {
        processWarmPair (left, right, l, r, n);
        return;
    }
    // The whole route must match, including kernel and width, since a single template member and
    // one width argument serve both channels.
    if (! route.native || ! distinct || ! (route == routeBlock (right.blockState (n))))
    {
        separate();
        return;
    }

    // The member processBlock would run for both (width as dispatchQuintic derives it).
    const int w = route.width;
    if (route.style == warmStyle)
    {
        if (route.eco)
            return processNativePair<warmStyle, true, 0, false> (left, right, l, r, n, w);
        if (route.kernel == 0)
            return processNativePair<warmStyle, false, 0, false> (left, right, l, r, n, w);
        if (route.kernel == 1)
            return processNativePair<warmStyle, false, 1, false> (left, right, l, r, n, w);
        if (route.kernel == 4)
            return processNativePair<warmStyle, false, 4, false> (left, right, l, r, n, w);
        return processNativePair<warmStyle, false, 5, false> (left, right, l, r, n, w);
    }
    // Indices 0 to 7 are style times 2 plus Eco for kernel 0; from 8 on they are 8 + style x 3 +
    // 0, 1 or 2 for kernels 1, 4 and 5. Punch with kernel 4 gives 8 + 6 + 1 = 15, and Fat with
    // kernel 5 gives 19.
    switch (route.kernel == 0 ? route.style * 2 + (route.eco ? 1 : 0)
                              : 8 + route.style * 3 + (route.kernel == 1 ? 0 : (route.kernel == 4 ? 1 : 2)))
    {
        case 0:
            return processNativePair<0, false, 0, false> (left, right, l, r, n, w);
        case 1:
            return processNativePair<0, true, 0, false> (left, right, l, r, n, w);
        case 2:
            return processNativePair<1, false, 0, false> (left, right, l, r, n, w);
        case 3:
            return processNativePair<1, true, 0, false> (left, right, l, r, n, w);
        case 4:
            return processNativePair<2, false, 0, false> (left, right, l, r, n, w);
        case 5:
            return processNativePair<2, true, 0, false> (left, right, l, r, n, w);
        case 7:
            return processNativePair<3, true, 0, false> (left, right, l, r, n, 0);
        case 8:
            return processNativePair<0, false, 1, false> (left, right, l, r, n, w);
        case 9:
            return processNativePair<0, false, 4, false> (left, right, l, r, n, w);
        case 10:
            return processNativePair<0, false, 5, false> (left, right, l, r, n, w);
        case 11:
            return processNativePair<1, false, 1, false> (left, right, l, r, n, w);
        case 12:
            return processNativePair<1, false, 4, false> (left, right, l, r, n, w);
        case 13:
            return processNativePair<1, false, 5, false> (left, right, l, r, n, w);
        case 14:
            return processNativePair<2, false, 1, false> (left, right, l, r, n, w);
        case 15:
            return processNativePair<2, false, 4, false> (left, right, l, r, n, w);
        case 16:
            return processNativePair<2, false, 5, false> (left, right, l, r, n, w);
        case 17:
            return processNativePair<3, false, 1, false> (left, right, l, r, n, 0);
        case 18:
            return processNativePair<3, false, 4, false> (left, right, l, r, n, 0);
        case 19:
            return processNativePair<3, false, 5, false> (left, right, l, r, n, 0);
        default:
            return separate(); // Fat at 2x to 8x has no per-sample-tanh member
    }
}

//==============================================================================
#define GRAVELOX_NATIVE(S, E, K, ST)                                                                                   \
    template void Saturator::processNativeBlock<S, E, K, ST> (float*, int, int) noexcept;
// Instantiates both the full and the Static form. Punch uses the single macro below, because its
// Static form would fail the assertion in processNativeBlock.
#define GRAVELOX_NATIVE_PAIR(S, E, K) GRAVELOX_NATIVE (S, E, K, false) GRAVELOX_NATIVE (S, E, K, true)
// The template bodies live in this source file, so other source files can link just the
// combinations listed here. A new kernel or style needs its line in this list as well as its case
// in the switches above. Fat has no line for kernel 0 outside Eco mode, in keeping with the
// routing.
GRAVELOX_NATIVE_PAIR (0, true, 0)
GRAVELOX_NATIVE_PAIR (0, false, 0)
GRAVELOX_NATIVE_PAIR (0, false, 1)
GRAVELOX_NATIVE_PAIR (0, false, 4)
GRAVELOX_NATIVE_PAIR (0, false, 5)
GRAVELOX_NATIVE_PAIR (1, true, 0)
GRAVELOX_NATIVE_PAIR (1, false, 0)
GRAVELOX_NATIVE_PAIR (1, false, 1)
GRAVELOX_NATIVE_PAIR (1, false, 4)
GRAVELOX_NATIVE_PAIR (1, false, 5)
GRAVELOX_NATIVE (2, true, 0, false)
GRAVELOX_NATIVE (2, false, 0, false)
GRAVELOX_NATIVE (2, false, 1, false)
GRAVELOX_NATIVE (2, false, 4, false)
GRAVELOX_NATIVE (2, false, 5, false)
GRAVELOX_NATIVE_PAIR (3, true, 0)
GRAVELOX_NATIVE_PAIR (3, false, 1)
GRAVELOX_NATIVE_PAIR (3, false, 4)
GRAVELOX_NATIVE_PAIR (3, false, 5)
GRAVELOX_NATIVE_PAIR (4, true, 0)
GRAVELOX_NATIVE_PAIR (4, false, 0)
GRAVELOX_NATIVE_PAIR (4, false, 1)
GRAVELOX_NATIVE_PAIR (4, false, 4)
GRAVELOX_NATIVE_PAIR (4, false, 5)
#undef GRAVELOX_NATIVE_PAIR
#undef GRAVELOX_NATIVE

// The saturator's native block members and its block dispatch.
#include "Saturator.h"

#include "dsp/saturation/QuinticVectorCandidate.h"
#include "dsp/saturation/SaturatorInternals.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <emmintrin.h>

namespace
{
constexpr int chunk = 32;
// Control windows at least this long run the detector and the glides in one pass.
constexpr int longWindow = 16;

// Vectorisable finite test: NaN and infinities fail the comparison.
inline float finiteOrZero (float y) noexcept
{
    return std::fabs (y) <= FLT_MAX ? y : 0.0f;
}

alignas (32) constexpr float noColour[chunk] = {};

// cleanInput over a chunk, four samples a step (SSE2): the cleaned sample, its clamped detector
// value and its power; 0, 0 and 0 for a non-finite input. max/min clamp a finite value exactly
// as clampf does.
inline void cleanInputs (const float* x, float* cleaned, float* clamped, double* power) noexcept
{
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 largest = _mm_set1_ps (FLT_MAX), low = _mm_set1_ps (-8.0f), high = _mm_set1_ps (8.0f);
    for (int k = 0; k < chunk; k += 4)
    {
        const __m128 v = _mm_loadu_ps (x + k);
        const __m128 finite = _mm_cmple_ps (_mm_and_ps (v, magnitude), largest);
        const __m128 u = _mm_and_ps (v, finite);
        const __m128 c = _mm_min_ps (_mm_max_ps (u, low), high);
        _mm_storeu_ps (cleaned + k, u);
        _mm_storeu_ps (clamped + k, c);
        const __m128d c0 = _mm_cvtps_pd (c), c1 = _mm_cvtps_pd (_mm_movehl_ps (c, c));
        _mm_storeu_pd (power + k, _mm_mul_pd (c0, c0));
        _mm_storeu_pd (power + k + 2, _mm_mul_pd (c1, c1));
    }
}

constexpr int kernelOfCode (unsigned int code) noexcept
{
    return code == 1 ? 1 : (code == 2 ? 4 : 5);
}
constexpr int widthOfCode (int code) noexcept
{
    return code == 2 ? 8 : (code == 1 ? 4 : 0);
}
} // namespace

//==============================================================================
Saturator::BlockState Saturator::blockState (int n) const noexcept
{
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
    return s;
}

Saturator::BlockRoute Saturator::routeBlock (const BlockState& b) noexcept
{
    const BlockRoute perSample{};
    const int s = b.settledStyle;
    if (b.n < chunk || ! (b.drive > 0.0f) || b.directCurve || ! b.releasePath || s < 0 || s > 3)
        return perSample;

    // The chunk tanh engines advance the engine I state, so they need the native tanh stages.
    if (! b.eco && b.nativeBlocks && b.quinticMask != 0)
    {
        const unsigned int code = (unsigned int)(b.quinticMask >> (2 * s)) & 3u;
        if (code != 0)
            return { true, s, false, kernelOfCode (code), s <= 2 ? widthOfCode ((b.widthMask >> (2 * s)) & 3) : 0 };
    }

    if (s <= 2 && b.widthMask != 0)
    {
        const int code = (b.widthMask >> (2 * s)) & 3;
        if (code == 1 || code == 2)
            return { true, s, b.eco, 0, widthOfCode (code) };
    }

    if (b.eco && b.nativeBlocks && b.ecoNativeAllowed && ((b.ecoStyleMask >> s) & 1) != 0)
        return { true, s, true, 0, 0 };
    return perSample;
}

void Saturator::processBlock (float* samples, int n) noexcept
{
    const BlockRoute r = routeBlock (blockState (n));
    if (r.native && r.kernel != 0)
    {
        dispatchQuintic (samples, n, r.style, r.kernel == 1 ? 1u : (r.kernel == 4 ? 2u : 3u));
        return;
    }
    if (r.native)
    {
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
    if (ecoMode)
        processBlockOrder<true, true, false> (samples, n);
    else
        processBlockOrder<false, true, false> (samples, n);
}

void Saturator::dispatchQuintic (float* data, int n, int style, unsigned int code) noexcept
{
    const int width = style >= 0 && style <= 2 ? widthOfCode ((nativeWidthMask >> (2 * style)) & 3) : 0;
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
    static_assert (S >= 0 && S <= 3);
    static_assert (K == 0 || K == 1 || K == 4 || K == 5);
    static_assert (! Eco || K == 0, "the chunk tanh engines run at 2x to 8x only");
    static_assert (! (Static && S == 2), "Punch has no static-Dynamic form");

    if constexpr (! Static && S != 2)
    {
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

    const int whole = n & ~(chunk - 1);
    for (int c = 0; c < whole; c += chunk)
        nativeChunk<S, Eco, K, Static> (data + c, width);
    for (int i = whole; i < n; ++i)
        data[i] = processSampleImpl<S, Eco, true, false, Static> (data[i]);
}

// One chunk: the control recurrences sample by sample, then the front stage over the chunk, the
// tanh stage and the post stage. Every expression repeats the per-sample function's operations
// in its order, so everything but the vector front stage (2x to 8x) and the chunk tanh engines'
// internals is bit-identical to it.
template <int S, bool Eco, int K, bool Static> void Saturator::nativeChunk (float* x, int width) noexcept
{
    using namespace GraveloxSaturatorDetail;
    constexpr int H = Eco ? 3 : 5; // history entries in use
    constexpr int O = H - 1;       // older entries in front of the chunk

    // Chronological input window: hist[O + k] is the cleaned input k, hist[O + k - i] its h_i.
    alignas (32) float hist[O + chunk];
    alignas (32) float in[chunk], gain[chunk], drv[chunk], colour[chunk], u[chunk], v[chunk], t[chunk];
    // A local copy of the input: the block could alias the saturator's own fields, which would
    // pin the control state to memory through the recurrence loop.
    std::copy (x, x + chunk, in);
    for (int i = 0; i < O; ++i)
        hist[O - 1 - i] = inputHistory[i];

    if constexpr (S == 1)
        vintageMagneticsActive = true;
    else
        restVintage();

    // The recurrences run on local copies of their state, written back after the chunk.
    ControlState control = controlState;
    LinearSmoother amount = dynamic;
    float envelope = punchEnvelope;
    GraveloxVintageMagnetics magnetics = vintageMagnetics;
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
                    const float step = control.punchStep;
                    for (int j = k; j < open; ++j)
                    {
                        envelope += step;
                        drv[j] = envelope;
                    }
                }
                control.powerSum = sum;
                control.controlCount += open - k;
                k = open;
                if (! closes)
                    break;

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
            float transients[chunk];
            int windows = 0;
            for (int k = 0; k < chunk;)
            {
                const int remaining = std::max (1, control.controlDecimation - control.controlCount);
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
                windowEnds[windows] = end;
                transients[windows++] = control.transient;
                k = end + 1;
            }

            const float finalTransient = control.transient;
            if (! Static && ! dynamicOn)
            {
                control.dynamicGain = 1.0f;
                control.dynamicGainStep = 0.0f;
            }
            int k = 0;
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
    for (int i = 0; i < H; ++i)
        inputHistory[i] = hist[O + chunk - 1 - i];

    // Stage inputs from the raw samples (a non-finite sample stays non-finite here).
    for (int k = 0; k < chunk; ++k)
    {
        if constexpr (S == 0)
            u[k] = (in[k] * preGain) * gain[k];
        else if constexpr (S == 3)
            u[k] = (in[k] * preGain) * ((1.0f + fatBoostA) * gain[k]);
        else
            u[k] = (in[k] * preGain) * (drv[k] * gain[k]);
    }

    if constexpr (S == 3)
    {
        for (int k = 0; k < chunk; ++k)
        {
            float uk = u[k];
            if (std::isfinite (uk))
            {
                polynomialStage.previousInput = polynomialStage.lastInput;
                polynomialStage.lastInput = 0.965 * (double)uk;
            }
            else
            {
                polynomialStage.clear();
                uk = 0.0f;
            }
            const float a = fatFront<Eco> (uk);
            v[k] = a * 0.965f * driveSecondFactor * (1.0f + fatBoostB) * fatNormaliserInverse;
        }
    }
    else
    {
        fatState.valid = false;
        const float* c = S == 1 ? colour : noColour;
        if constexpr (Eco)
            polynomialStage.polynomial5FirstBlock<S> (u, c, v, chunk, width);
        else
            polynomialStage.polynomial5SecondBlock<S> (u, c, v, chunk, width);
        for (int k = 0; k < chunk; ++k)
            v[k] = v[k] * driveSecondFactor;
    }

    if constexpr (Eco)
    {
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

    const float m = S == 3 ? wetMixBase + fatWetMixDelta : wetMixBase;
    const float level = S == 0 ? classicLevel : (S == 1 ? vintageLevel : (S == 2 ? punchLevel : fatLevel));
    const float linearWeight = S == 3 ? 1.0f : 0.2f;
    const float fatA = 1.0f + fatBoostA, fatB = 1.0f + fatBoostB;
    float* y = u; // the stage inputs are consumed
    for (int k = 0; k < chunk; ++k)
    {
        const float* w = hist + O + k; // w[-i] is h_i
        float c, dry;
        if constexpr (Eco)
        {
            c = w[-1] - (((w[-1] + w[-1]) + w[0]) + w[-2]) * 0.25f;
            dry = w[-1];
        }
        else
        {
            c = w[-2] - ((w[-1] + w[-3]) * 2.0f + (w[0] + w[-4]) + 3.0f * w[-2]) * ninth;
            dry = w[-2];
        }
        if constexpr (S != 3)
            c = c * linearWeight;

        float factor = gain[k] * secondPreGain;
        if constexpr (S == 1 || S == 2)
            factor = factor * drv[k];
        if constexpr (S == 3)
            factor = (factor * fatA) * fatB;

        const float shaped = S == 3 ? t[k] * fatNormaliser : t[k];
        const float wet = shaped + c * factor;
        y[k] = ((wet * m) + (1.0f - m) * dry) * outputGain * level;
    }

    lastOutput = y[chunk - 1];
    if constexpr (Eco)
    {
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
#define GRAVELOX_NATIVE(S, E, K, ST)                                                                                   \
    template void Saturator::processNativeBlock<S, E, K, ST> (float*, int, int) noexcept;
#define GRAVELOX_NATIVE_PAIR(S, E, K) GRAVELOX_NATIVE (S, E, K, false) GRAVELOX_NATIVE (S, E, K, true)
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
#undef GRAVELOX_NATIVE_PAIR
#undef GRAVELOX_NATIVE

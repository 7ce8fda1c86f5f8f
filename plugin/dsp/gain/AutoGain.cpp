/*
 * Measures input, dry and wet stereo power and steers a wet gain in dB so that dry plus gained wet
 * carries the input's power. The observe calls sum plain power per block and, while enabled,
 * K-weighted power in samples of about 20 ms, which feed a short-term mean, a ring window and a
 * long-term programme mean. endBlock turns these into one gain step per block. beginBlock reports
 * edits, which restart the timers and release the long-term lock, so the gain moves fast after an
 * edit and slowly later. Filter coefficients and sample lengths come from setSampleRate, so it or
 * prepare must run before frames arrive.
 */
#include "dsp/gain/AutoGain.h"

#include "dsp/CpuFeatures.h"
#include "dsp/gain/AutoGainFrameKernels.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

namespace
{
// Powers at or below this (about -64 dB) count as silence.
constexpr double silentPower = 4.0e-7;

float clamp01 (float v) noexcept
{
    return std::clamp (v, 0.0f, 1.0f);
}
// Smoothstep of an argument clamped to 0..1.
float smooth (float v) noexcept
{
    const float x = clamp01 (v);
    return x * x * (3.0f - 2.0f * x);
}

// A usable power has an audible input and a wet part no more than 80 dB below it. With an input of
// 0.01 the wet power must exceed 1e-10, which keeps the divisions by wet in solve meaningful.
bool isValid (const AutoGain::Power& p) noexcept
{
    return p.input > silentPower && p.wet > 1.0e-8 * p.input;
}

float solvePower (const AutoGain::Power& p, float fallbackDb) noexcept
{
    return AutoGain::solve (p.input, p.dry, p.wet, p.wetDry, fallbackDb);
}

// Limits a wet gain to 1.5 dB above what makes up the missing power, and fades any correction to 0 dB
// as the missing power falls from 2 % to 0.1 % of the input (the dry part then carries the input).
float cap (const AutoGain::Power& p, float gainDb) noexcept
{
    // r is the fade factor. With 1.05 % of the input missing the argument is 0.5 and r is 0.5, so
    // the ceiling below is 35 dB and the result is then halved in dB.
    const auto r = smooth (static_cast<float> ((p.inputMinusDry / std::max (p.input, 1.0e-15) - 0.001) / 0.019));
    // Power ratio in dB: a missing power of 0.04 against a wet power of 0.01 gives 6 dB, plus 1.5
    // makes 7.5 dB. The inner floors keep the division and the logarithm finite when wet or the
    // missing power is zero or negative.
    const auto headroomDb =
        static_cast<float> (10.0 * std::log10 (std::max (p.inputMinusDry / std::max (p.wet, 1.0e-15), 1.0e-12)) + 1.5);
    // The ceiling is never negative, so it limits boosts only; a negative gainDb passes through
    // the min below and is merely scaled by r.
    const float c = std::max (std::min (headroomDb, 70.0f * r), 0.0f);
    return std::clamp (std::min (c, gainDb) * r, -70.0f, 70.0f);
}
// Two K-weighting filters side by side (left in lane 0); each lane keeps the scalar operation order.
struct KWeightingPair
{
    // Holds a copy of two biquad stages. The copy goes stale in neither direction by itself: the
    // caller must store it back after a run, or the filter memory of that run is lost.
    struct StagePair
    {
        __m128d b0, b1, b2, a1, a2, z1, z2;

        StagePair (const AutoGain::KWeighting::Stage& l, const AutoGain::KWeighting::Stage& r) noexcept
            : b0 (_mm_set_pd (r.b0, l.b0))
            , b1 (_mm_set_pd (r.b1, l.b1))
            , b2 (_mm_set_pd (r.b2, l.b2))
            , a1 (_mm_set_pd (r.a1, l.a1))
            , a2 (_mm_set_pd (r.a2, l.a2))
            , z1 (_mm_set_pd (r.z1, l.z1))
            , z2 (_mm_set_pd (r.z2, l.z2))
        {
        }

        __m128d process (__m128d x) noexcept
        {
            // Transposed direct form II. z1 needs the previous z2, so it has to be updated before
            // z2 is overwritten.
            const __m128d y = _mm_add_pd (_mm_mul_pd (b0, x), z1);
            z1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (b1, x), _mm_mul_pd (a1, y)), z2);
            z2 = _mm_sub_pd (_mm_mul_pd (b2, x), _mm_mul_pd (a2, y));
            return y;
        }

        // Writes back the two memories only, because process never changes the coefficients.
        void store (AutoGain::KWeighting::Stage& l, AutoGain::KWeighting::Stage& r) const noexcept
        {
            _mm_storel_pd (&l.z1, z1), _mm_storeh_pd (&r.z1, z1);
            _mm_storel_pd (&l.z2, z2), _mm_storeh_pd (&r.z2, z2);
        }
    };

    StagePair shelf, highPass;

    KWeightingPair (const AutoGain::KWeighting& l, const AutoGain::KWeighting& r) noexcept
        : shelf (l.shelf, r.shelf)
        , highPass (l.highPass, r.highPass)
    {
    }

    __m128d process (__m128d x) noexcept { return highPass.process (shelf.process (x)); }
    // Zeroes the memories and keeps the coefficients, so filtering can go on at once.
    void clear() noexcept { shelf.z1 = shelf.z2 = highPass.z1 = highPass.z2 = _mm_setzero_pd(); }
    void store (AutoGain::KWeighting& l, AutoGain::KWeighting& r) const noexcept
    {
        shelf.store (l.shelf, r.shelf);
        highPass.store (l.highPass, r.highPass);
    }
};

// Lane 0 plus lane 1, in that order.
double laneSum (__m128d v) noexcept
{
    return _mm_cvtsd_f64 (v) + _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v));
}
} // namespace

//==============================================================================
void AutoGain::KWeighting::prepare (double rate) noexcept
{
    // The floor keeps the tangent arguments well below pi/2: at 8000 Hz the larger one is about
    // 0.66. A zero or negative rate therefore still gives finite coefficients.
    const double fs = std::max (rate, 8000.0);

    {
        // Bilinear-transform shelf, computed from the rate so that the curve keeps its place at
        // any rate. Its gain is 1 at DC and rises to Vh, about 4 dB, at the top of the band.
        const double K = std::tan (5284.078578647628 / fs);
        const double Q = 0.7071752369554196, Vh = 1.5848647011308556, Vb = 1.2587209302325617;
        const double a0 = 1.0 + K / Q + K * K;
        shelf.b0 = (Vh + Vb * K / Q + K * K) / a0;
        shelf.b1 = 2.0 * (K * K - Vh) / a0;
        shelf.b2 = (Vh - Vb * K / Q + K * K) / a0;
        shelf.a1 = 2.0 * (K * K - 1.0) / a0;
        shelf.a2 = (1.0 - K / Q + K * K) / a0;
    }
    {
        // Second-order high pass with a double zero at DC, so a constant offset adds nothing to
        // the weighted power. Its gain at the top of the band is 1.
        const double K = std::tan (119.8061151453059 / fs);
        const double Q = 0.5003270373238773;
        const double a0 = 1.0 + K / Q + K * K;
        highPass.b0 = 1.0 / a0;
        highPass.b1 = -2.0 / a0;
        highPass.b2 = 1.0 / a0;
        highPass.a1 = 2.0 * (K * K - 1.0) / a0;
        highPass.a2 = (1.0 - K / Q + K * K) / a0;
    }
    // Memory built up with the former coefficients would cause a jump with the new ones.
    resetState();
}

//==============================================================================
void AutoGain::prepare (double rate) noexcept
{
    // Without CPU information the SSE2 path in observeFrames is used.
    const auto* cpu = GraveloxDSP::cpuFeatures();
    useAvx2Frames = cpu != nullptr && cpu->avx2;
    slowPower.clear();
    resetLoudness();
    enabled = false;
    manualGainDb = 0.0f;
    autoGainDb = 0.0f;
    autoGainLinear = 1.0f;
    appliedGain = 1.0f;
    manualGain = 1.0f;
    // Starts at the target at once; while running, endBlock glides towards it.
    timeScale = targetTimeScale;
    activity = 0.0f;
    // setSmoothing clamps to 0..100, so -1 never equals a real setting and the next call is sure
    // to recompute the target.
    smoothing = -1.0f;
    silentTime = 0.0f;
    plainProgrammePower.clear();
    // Comes last because setSampleRate seeds the locked gain from autoGainDb, which must be zero
    // by then.
    setSampleRate (rate, 1);
}

// Restarts all measurement and timing for a new rate but keeps the current automatic gain. Only
// every stride-th frame goes through the weighting filters.
void AutoGain::setSampleRate (double rate, int stride) noexcept
{
    weightingStride = std::max (stride, 1);
    sampleRate = std::max (rate, 8000.0);
    // Frames are counted after striding: 48000 Hz gives 960 frames per 20 ms sample at stride 1
    // and 480 at stride 2. The minimum of 1 keeps the later division by the frame count valid.
    framesPerSample = std::max (1, static_cast<int> (std::lround (0.02 * sampleRate / weightingStride)));
    drySilenceFrames = std::max (1, static_cast<int> (std::lround (0.5 * sampleRate / weightingStride)));

    // The filters see the reduced rate, so their coefficients must be made for it: 96000 Hz at
    // stride 2 needs coefficients for 48000 Hz.
    const double weightingRate = std::max (sampleRate / weightingStride, 8000.0);
    for (auto& k : kWeighting)
        k.prepare (weightingRate);

    // Per-sample weight of a one-pole glide with a 25 ms time constant, about 0.00083 at 48000 Hz.
    gainSmoothingCoefficient = static_cast<float> (1.0 - std::exp (-1.0 / (0.025 * sampleRate)));

    blockSum.clear();
    blockFrames = 0;
    fastPower.clear();
    slowPower.clear();
    powersInitialised = false;
    resetLoudness();

    clearEditState (autoGainDb);
    clearTransientState();
    timeSinceEdit = 0.0f;
    timeSinceStart = 0.0f;
}

// Not part of clearEditState, so a transient hold that is running survives an edit.
void AutoGain::clearTransientState() noexcept
{
    inputFollower = 0.0;
    transientHold = 0.0f;
    transientState = 0.0f;
}

// Drops everything learned under the old settings: bursts, holds, lock, deviation timers and both
// programme means. It leaves timeSinceEdit alone, so callers must set that themselves.
void AutoGain::clearEditState (float newLockedGainDb) noexcept
{
    quietAfterEdit = 0.0f;
    editAmount = 0.0f;
    editHoldDepth = 1.0f;
    editBurstStrength = 0.0f;
    thresholdChangeDb = 0.0f;
    thresholdBurstStrength = 0.0f;
    locked = false;
    lockedGainDb = newLockedGainDb;
    lockRetracking = false;
    lockDeviationTime = 0.0f;
    deadbandTime = 0.0f;
    overshootTime = 0.0f;
    lockDeviationDirection = 0;
    deadbandDirection = 0;
    programmePower.clear();
    plainProgrammePower.clear();
    programmeSeconds = 0.0;
    plainProgrammeSeconds = 0.0;
}

// Goes further than setSampleRate by also returning the automatic and manual gains to 0 dB and
// disabling control. Rate, frame counts, filter coefficients and the target time scale stay valid,
// so no new prepare is needed.
void AutoGain::reset() noexcept
{
    blockSum.clear();
    blockFrames = 0;
    fastPower.clear();
    slowPower.clear();
    resetLoudness();
    enabled = false;
    powersInitialised = false;
    autoGainDb = 0.0f;
    autoGainLinear = 1.0f;
    appliedGain = 1.0f;
    manualGain = 1.0f;
    manualGainDb = 0.0f;
    timeScale = targetTimeScale;
    smoothing = -1.0f;
    timeSinceEdit = 0.0f;
    timeSinceStart = 0.0f;
    silentTime = 0.0f;
    activity = 0.0f;
    clearEditState (0.0f);
    clearTransientState();
}

// Clears the weighted path but not the programme means, which belong to clearEditState. Ring
// entries, windowSum and ringCount must be cleared together, since windowSum has to equal the sum
// of the stored entries.
void AutoGain::resetLoudness() noexcept
{
    for (auto& k : kWeighting)
        k.resetState();
    for (auto& entry : loudnessRing)
        entry.clear();
    shortTermPower.clear();
    sampleSum.clear();
    windowSum.clear();
    sampleFrames = 0;
    strideCounter = 0;
    // Zero matches the cleared dry filters: full-wet frames may skip them at once.
    drySilenceCountdown = 0;
    shortTermInitialised = false;
    ringIndex = 0;
    ringCount = 0;
}

// Sets only the target; endBlock moves timeScale there with a 150 ms time constant. Non-finite
// values leave the old setting in place.
void AutoGain::setSmoothing (float s) noexcept
{
    if (! std::isfinite (s))
        return;
    s = std::clamp (s, 0.0f, 100.0f);
    if (s == smoothing)
        return;
    smoothing = s;
    // Maps 0..100 to -1..1. A setting of 50 gives 0.78, so timeScale / 0.78 is 1 in the speed
    // formulas; 0 gives 0.39, and 100 gives 0.78 * 2 * 1.25 = 1.95.
    const float u = (s - 50.0f) * 0.02f;
    const float up = std::max (u, 0.0f);
    targetTimeScale = 0.78f * std::pow (2.0f, u) * (1.0f + 0.25f * up * up);
}

void AutoGain::setManualGainDb (float gainDb, bool snap) noexcept
{
    if (! std::isfinite (gainDb))
        return;
    // Snapping moves appliedGain as well, even if the value is unchanged; otherwise only the
    // target manualGain moves. For example, -6 dB becomes about 0.501.
    if (snap)
    {
        manualGain = appliedGain = std::pow (10.0f, 0.05f * gainDb);
        manualGainDb = gainDb;
    }
    else if (gainDb != manualGainDb)
    {
        manualGain = std::pow (10.0f, 0.05f * gainDb);
        manualGainDb = gainDb;
    }
}

//==============================================================================
void AutoGain::beginBlock (bool newEnabled, bool /*anyChange*/, bool editCommitted, bool largeEdit, bool rangeChanged,
                           float newEditAmount, float newThresholdChangeDb) noexcept
{
    // While disabled the weighted path stands still, so its filters, ring and sums would hold old
    // signal when control comes back.
    if (newEnabled != enabled)
    {
        enabled = newEnabled;
        resetLoudness();
        markEdit();
    }

    if (! editCommitted && ! rangeChanged)
        return;

    // Picks the edit strength: a large edit counts as at least 0.2, a range change without an
    // amount as 0.005, and a committed edit without an amount as 0, which starts no edit burst.
    float a = clamp01 (newEditAmount);
    if (largeEdit)
        a = std::max (a, 0.2f);
    else if (! (a > 0.0f))
        a = rangeChanged ? 0.005f : 0.0f;

    // Elapsed time and the old amounts have to be read here, before markEdit zeroes them.
    const float T = timeSinceEdit;
    // Earlier edits fade rather than vanish: one made 0.2 s ago still counts with 37 % of its
    // amount, so a dragged control builds up strength.
    const float dE = std::exp (-T / 0.2f);
    const float dT = std::exp (-T / 0.22f);

    const float oldEditAmount = editAmount;
    const float oldThresholdChangeDb = thresholdChangeDb;
    markEdit();

    // A NaN threshold change counts as none.
    const float thresholdArg = std::isfinite (newThresholdChangeDb) ? newThresholdChangeDb : 0.0f;
    // Only increases count, since negative changes are clamped to 0. A 12 dB change made 0.22 s
    // after another 12 dB one gives 12 + 4.4 = 16.4 dB, and the strength below becomes about 0.70.
    thresholdChangeDb = std::min (std::min (std::max (thresholdArg, 0.0f), 60.0f) + oldThresholdChangeDb * dT, 30.0f);
    thresholdBurstStrength = smooth ((thresholdChangeDb - 3.0f) / 21.0f);

    if (a > 0.0f)
    {
        editAmount = std::min (a + oldEditAmount * dE, 0.2f);
        // An edit amount of 0.08 gives a burst strength of 0.12 + 0.88 * 0.5 = 0.56 and
        // practically full hold depth. A strong threshold burst can raise both.
        editBurstStrength = std::max (0.12f + 0.88f * smooth (editAmount / 0.16f), thresholdBurstStrength);
        editHoldDepth = std::max (0.85f + 0.14999998f * smooth (editAmount / 0.08f), thresholdBurstStrength);
    }
}

// Begins a new edit period. The locked gain is seeded with the current gain, and the gain itself
// does not jump.
void AutoGain::markEdit() noexcept
{
    timeSinceEdit = 0.0f;
    clearEditState (autoGainDb);
}

// Speed-up after an edit: full strength for 0.18 s, gone at 0.44 s, or at 0.50 s if the quiet time
// reached 0.1 s. Quiet time is subtracted, so an edit made during a pause keeps its burst until
// signal returns.
float AutoGain::editBurst() const noexcept
{
    const float d = std::max (timeSinceEdit - quietAfterEdit, 0.0f);
    const float k = 0.06f * smooth (quietAfterEdit / 0.1f);
    return editBurstStrength * (1.0f - smooth ((d - 0.18f) / (0.26f + k)));
}

float AutoGain::thresholdBurst() const noexcept
{
    const float d = std::max (timeSinceEdit - quietAfterEdit, 0.0f);
    const float k = 0.06f * smooth (quietAfterEdit / 0.1f);
    return thresholdBurstStrength * (1.0f - smooth ((d - 0.25f) / (0.25f + k)));
}

//==============================================================================
void AutoGain::observe (float inputL, float inputR, float dryL, float dryR, float wetL, float wetR) noexcept
{
    observeFrame (inputL, inputR, dryL, dryR, wetL, wetR, true);
}

void AutoGain::observeFullWet (float inputL, float inputR, float wetL, float wetR) noexcept
{
    observeFrame (inputL, inputR, 0.0f, 0.0f, wetL, wetR, false);
}

// Scalar counterpart of observeFrames. Both must keep the same order of steps and sums, so that
// mixing single frames and blocks gives a consistent state.
void AutoGain::observeFrame (float inL, float inR, float dryL, float dryR, float wetL, float wetR, bool hasDry) noexcept
{
    // One bad sample silences the whole frame, because a NaN or infinity would stay in the sums
    // and the recursive filters. The frame is still counted as time.
    if (! (std::isfinite (inL) && std::isfinite (inR) && std::isfinite (dryL) && std::isfinite (dryR) &&
           std::isfinite (wetL) && std::isfinite (wetR)))
        inL = inR = dryL = dryR = wetL = wetR = 0.0f;

    const double iL = inL, iR = inR, dL = dryL, dR = dryR, wL = wetL, wR = wetR;

    // Plain sums run even while control is disabled, because endBlock still needs them for the
    // indicator gain.
    blockSum.input += iL * iL + iR * iR;
    if (hasDry)
    {
        blockSum.dry += dL * dL + dR * dR;
        blockSum.wetDry += wL * dL + wR * dR;
    }
    blockSum.wet += wL * wL + wR * wR;
    blockSum.inputMinusDry += (iL - dL) * (iL - dL) + (iR - dR) * (iR - dR);
    ++blockFrames;

    if (! enabled)
        return;

    // Frames between strides skip the weighted path entirely, so the code below runs at the
    // reduced rate.
    if (++strideCounter < weightingStride)
        return;
    strideCounter = 0;

    // Any non-zero dry sample restarts the 0.5 s countdown during which the dry filters must keep
    // running to ring out.
    const bool dryIsSilent = dryL == 0.0f && dryR == 0.0f;
    if (! dryIsSilent)
        drySilenceCountdown = drySilenceFrames;

    // The filter order is fixed: 0 and 1 input, 2 and 3 dry, 4 and 5 wet, left before right. The
    // block paths rely on the same order.
    const double kInL = kWeighting[0].process (iL);
    const double kInR = kWeighting[1].process (iR);
    const double kWetL = kWeighting[4].process (wL);
    const double kWetR = kWeighting[5].process (wR);
    sampleSum.input += kInL * kInL + kInR * kInR;
    sampleSum.wet += kWetL * kWetL + kWetR * kWetR;

    // With zero dry input and zero state the dry filters give exact zeros, so a full-wet frame may skip
    // them once their tails have been dropped.
    if (hasDry || drySilenceCountdown > 0)
    {
        const double kDryL = kWeighting[2].process (dL);
        const double kDryR = kWeighting[3].process (dR);
        sampleSum.inputMinusDry += (kInL - kDryL) * (kInL - kDryL) + (kInR - kDryR) * (kInR - kDryR);
        sampleSum.dry += kDryL * kDryL + kDryR * kDryR;
        sampleSum.wetDry += kDryL * kWetL + kDryR * kWetR;
    }
    else
    {
        // With a dry output of zero, input minus dry is just the input, and the dry and cross sums
        // gain nothing.
        sampleSum.inputMinusDry += kInL * kInL + kInR * kInR;
    }

    // Tails of the dry filters are dropped after 0.5 s of exact digital silence.
    if (dryIsSilent && drySilenceCountdown > 0 && --drySilenceCountdown == 0)
    {
        kWeighting[2].resetState();
        kWeighting[3].resetState();
    }

    finishLoudnessSample();
}

void AutoGain::observeBlock (const float* inL, const float* inR, const float* dryL, const float* dryR,
                             const float* wetL, const float* wetR, int n) noexcept
{
    observeFrames<true> (inL, inR, dryL, dryR, wetL, wetR, n);
}

void AutoGain::observeFullWetBlock (const float* inL, const float* inR, const float* wetL, const float* wetR,
                                    int n) noexcept
{
    observeFrames<false> (inL, inR, nullptr, nullptr, wetL, wetR, n);
}

// Block version of observeFrame. The template flag removes the dry reads for full-wet blocks,
// whose dry pointers are null.
template <bool hasDry>
void AutoGain::observeFrames (const float* inL, const float* inR, const float* dryL, const float* dryR,
                              const float* wetL, const float* wetR, int n) noexcept
{
    if (n <= 0)
        return;
    if (useAvx2Frames)
    {
        observeFramesAvx2 (inL, inR, dryL, dryR, wetL, wetR, hasDry, n);
        return;
    }

    // Everything the frames touch lives in locals (and the filters in vector lanes) for the whole run.
    double bIn = blockSum.input, bDry = blockSum.dry, bWet = blockSum.wet, bWetDry = blockSum.wetDry,
           bInMinusDry = blockSum.inputMinusDry;
    // Read once, because nothing inside the loop changes enabled.
    const bool weighting = enabled;
    // Copies of the filter state; the members are out of date until the store calls at the end.
    KWeightingPair kIn (kWeighting[0], kWeighting[1]), kDry (kWeighting[2], kWeighting[3]),
        kWet (kWeighting[4], kWeighting[5]);
    double sIn = sampleSum.input, sDry = sampleSum.dry, sWet = sampleSum.wet, sWetDry = sampleSum.wetDry,
           sInMinusDry = sampleSum.inputMinusDry;
    int stride = strideCounter, frames = sampleFrames, dryCountdown = drySilenceCountdown;

    for (int j = 0; j < n; ++j)
    {
        float fiL = inL[j], fiR = inR[j], fdL = 0.0f, fdR = 0.0f, fwL = wetL[j], fwR = wetR[j];
        if constexpr (hasDry)
        {
            fdL = dryL[j];
            fdR = dryR[j];
        }
        if (! (std::isfinite (fiL) && std::isfinite (fiR) && std::isfinite (fdL) && std::isfinite (fdR) &&
               std::isfinite (fwL) && std::isfinite (fwR)))
            fiL = fiR = fdL = fdR = fwL = fwR = 0.0f;

        const double iL = fiL, iR = fiR, dL = fdL, dR = fdR, wL = fwL, wR = fwR;
        bIn += iL * iL + iR * iR;
        if constexpr (hasDry)
        {
            bDry += dL * dL + dR * dR;
            bWetDry += wL * dL + wR * dR;
        }
        bWet += wL * wL + wR * wR;
        bInMinusDry += (iL - dL) * (iL - dL) + (iR - dR) * (iR - dR);

        if (! weighting)
            continue;
        if (++stride < weightingStride)
            continue;
        stride = 0;

        const bool dryIsSilent = fdL == 0.0f && fdR == 0.0f;
        if (! dryIsSilent)
            dryCountdown = drySilenceFrames;

        const __m128d kI = kIn.process (_mm_set_pd (iR, iL));
        const __m128d kW = kWet.process (_mm_set_pd (wR, wL));
        const double inputTerm = laneSum (_mm_mul_pd (kI, kI));
        sIn += inputTerm;
        sWet += laneSum (_mm_mul_pd (kW, kW));
        if (hasDry || dryCountdown > 0)
        {
            const __m128d kD = kDry.process (_mm_set_pd (dR, dL));
            const __m128d difference = _mm_sub_pd (kI, kD);
            sInMinusDry += laneSum (_mm_mul_pd (difference, difference));
            sDry += laneSum (_mm_mul_pd (kD, kD));
            sWetDry += laneSum (_mm_mul_pd (kD, kW));
        }
        else
        {
            sInMinusDry += inputTerm;
        }

        if (dryIsSilent && dryCountdown > 0 && --dryCountdown == 0)
            kDry.clear();

        // closeLoudnessSample works on the members, so the local sums are handed over first and
        // zeroed afterwards to match its own clearing. The filters can stay in their lanes, as it
        // does not touch them.
        if (++frames >= framesPerSample)
        {
            sampleSum = { sIn, sDry, sWet, sWetDry, sInMinusDry };
            sampleFrames = frames;
            closeLoudnessSample();
            sIn = sDry = sWet = sWetDry = sInMinusDry = 0.0;
            frames = 0;
        }
    }

    blockSum = { bIn, bDry, bWet, bWetDry, bInMinusDry };
    blockFrames += n;
    // Without weighting none of these locals changed, so the members are already right.
    if (weighting)
    {
        kIn.store (kWeighting[0], kWeighting[1]);
        kDry.store (kWeighting[2], kWeighting[3]);
        kWet.store (kWeighting[4], kWeighting[5]);
        sampleSum = { sIn, sDry, sWet, sWetDry, sInMinusDry };
        strideCounter = stride;
        sampleFrames = frames;
        drySilenceCountdown = dryCountdown;
    }
}

// Moves the whole state into a flat struct for the AVX2 kernel and back. Arrays are indexed by
// stage, then coefficient or memory, then channel in the order of kWeighting. The dry pointers may
// be null, which hasDry tells the kernel.
void AutoGain::observeFramesAvx2 (const float* inL, const float* inR, const float* dryL, const float* dryR,
                                  const float* wetL, const float* wetR, bool hasDry, int n) noexcept
{
    AutoGainFrameRun run;
    run.channels[0] = inL, run.channels[1] = inR, run.channels[2] = dryL, run.channels[3] = dryR;
    run.channels[4] = wetL, run.channels[5] = wetR;
    for (int f = 0; f < 6; ++f)
    {
        const KWeighting::Stage* st[2] = { &kWeighting[f].shelf, &kWeighting[f].highPass };
        for (int s = 0; s < 2; ++s)
        {
            run.coefficients[s][0][f] = st[s]->b0;
            run.coefficients[s][1][f] = st[s]->b1;
            run.coefficients[s][2][f] = st[s]->b2;
            run.coefficients[s][3][f] = st[s]->a1;
            run.coefficients[s][4][f] = st[s]->a2;
            run.z[s][0][f] = st[s]->z1;
            run.z[s][1][f] = st[s]->z2;
        }
    }
    // This order of the five sums must match the brace initialisers below that turn the arrays
    // back into Power.
    auto toArray = [] (const Power& p, double* a)
    { a[0] = p.input, a[1] = p.dry, a[2] = p.wet, a[3] = p.wetDry, a[4] = p.inputMinusDry; };
    toArray (blockSum, run.blockSum);
    toArray (sampleSum, run.sampleSum);
    run.stride = strideCounter;
    run.weightingStride = weightingStride;
    run.frames = sampleFrames;
    run.framesPerSample = framesPerSample;
    run.dryCountdown = drySilenceCountdown;
    run.drySilenceFrames = drySilenceFrames;
    run.weighting = enabled;
    run.hasDry = hasDry;

    // The kernel returns the index to continue from, and the loop ends when that reaches n. After
    // each return a full loudness sample is closed here, since the ring and programme means live
    // in the class.
    for (int k = 0; k < n;)
    {
        k = AutoGainFrameKernels::runAvx2 (run, k, n);
        if (run.frames >= framesPerSample)
        {
            sampleSum = { run.sampleSum[0], run.sampleSum[1], run.sampleSum[2], run.sampleSum[3], run.sampleSum[4] };
            sampleFrames = run.frames;
            closeLoudnessSample();
            // Copies the cleared sums and frame count back, or the finished sample would be
            // counted again in the next one.
            toArray (sampleSum, run.sampleSum);
            run.frames = sampleFrames;
        }
    }

    blockSum = { run.blockSum[0], run.blockSum[1], run.blockSum[2], run.blockSum[3], run.blockSum[4] };
    blockFrames += n;
    if (enabled)
    {
        for (int f = 0; f < 6; ++f)
        {
            KWeighting::Stage* st[2] = { &kWeighting[f].shelf, &kWeighting[f].highPass };
            for (int s = 0; s < 2; ++s)
            {
                st[s]->z1 = run.z[s][0][f];
                st[s]->z2 = run.z[s][1][f];
            }
        }
        sampleSum = { run.sampleSum[0], run.sampleSum[1], run.sampleSum[2], run.sampleSum[3], run.sampleSum[4] };
        strideCounter = run.stride;
        sampleFrames = run.frames;
        drySilenceCountdown = run.dryCountdown;
    }
}

void AutoGain::finishLoudnessSample() noexcept
{
    if (++sampleFrames < framesPerSample)
        return;
    closeLoudnessSample();
}

// Turns the collected sums into one loudness sample and feeds it to the programme mean, the ring
// window and the short-term mean.
void AutoGain::closeLoudnessSample() noexcept
{
    // Dividing by twice the frame count gives the mean power per channel.
    const Power S = sampleSum.scaled (1.0 / (2.0 * sampleFrames));

    // The first 0.25 s after an edit stay out of the long-term mean, as they may still carry the
    // old settings. The timer advances in endBlock only, so all samples closed within one block
    // see the same value.
    if (timeSinceEdit >= 0.25f && S.input > silentPower && std::isfinite (S.input))
        integrateProgramme (programmePower, programmeSeconds, S, 0.02);

    // The oldest entry must leave windowSum before it is overwritten; this keeps the window mean
    // cheap, with no loop over the ring.
    if (ringCount == ringSize)
        windowSum -= loudnessRing[ringIndex];
    else
        ++ringCount;
    loudnessRing[ringIndex] = S;
    ringIndex = (ringIndex + 1) % ringSize;
    windowSum += S;

    if (! shortTermInitialised)
    {
        if (S.input > silentPower)
        {
            shortTermPower = S;
            shortTermInitialised = true;
        }
    }
    else
    {
        double w;
        // Early samples are averaged evenly: the second gets weight 1/2, the third 1/3. ringCount
        // already includes the current sample.
        if (ringCount < 6)
        {
            w = 1.0 / static_cast<double> (ringCount);
        }
        else
        {
            const float eb = editBurst(), tb = thresholdBurst();
            const float nq = 1.0f - transientState;
            const float d = std::max (timeSinceEdit - quietAfterEdit, 0.0f);
            // At time scale 0.78, long after an edit and without bursts, tau is 0.48 s and w about
            // 0.04. A full edit burst right after an edit cuts tau to about 0.035 s and raises w
            // to about 0.43. Transients reduce nq and so cancel this speed-up.
            const float tau =
                std::max (0.012f, (1.0f - 0.22f * std::max (tb, eb) * nq) *
                                      ((0.17f + 0.31f * smooth (d / 1.4f) - 0.125f * eb * nq) * timeScale / 0.78f) *
                                      (1.0f - 0.45f * tb * nq));
            w = 1.0 - std::exp (-0.02 / static_cast<double> (tau));
        }
        shortTermPower.moveTowards (S, w);
    }

    sampleSum.clear();
    sampleFrames = 0;
}

void AutoGain::integrateProgramme (Power& average, double& seconds, const Power& sample, double dt) noexcept
{
    // The negated comparison also rejects NaN. Silence is left out, so pauses do not pull the
    // long-term mean down.
    if (! (sample.input > silentPower) || ! std::isfinite (sample.input))
        return;
    // A true running mean for the first 60 s, then an exponential one with a 60 s memory. The
    // first entry gets weight 1 and replaces the empty mean; a second one of equal length gets
    // 0.5.
    const double w = std::clamp (seconds < 60.0 ? dt / (seconds + dt) : dt / 60.0, 0.0, 1.0);
    average.moveTowards (sample, w);
    seconds = std::min (seconds + dt, 60.0);
}

//==============================================================================
float AutoGain::solve (double input, double dry, double wet, double wetDry, float fallbackDb) noexcept
{
    // Solves dry + 2 * g * wetDry + g * g * wet = input for the gain g. The negated tests also
    // catch NaN, and unusable powers return the fallback.
    if (! (input > silentPower) || ! (wet > 1.0e-8 * input) || ! std::isfinite (dry) || ! std::isfinite (wet) ||
        ! std::isfinite (wetDry))
        return fallbackDb;

    // A cross term cannot exceed the square root of wet times dry in size; clamping removes excess
    // from rounding.
    const double m = std::sqrt (std::max (wet * dry, 0.0));
    const double x = std::clamp (wetDry, -m, m);
    // r is the power the wet part must add. With input 1, dry 0.25, wet 0.25 and no correlation, r
    // is 0.75, disc 0.1875, s 0.433 and g 1.732, which is 4.8 dB.
    const double r = input - dry;
    const double disc = x * x + wet * r;

    double g = 0.0;
    bool found = true;
    if (disc < 0.0)
    {
        // The input is below the quietest reachable output: take the gain of that minimum.
        g = -x / wet;
    }
    else
    {
        const double s = std::sqrt (disc);
        double g1 = (s - x) / wet;
        double g2 = -(x + s) / wet;
        // The root that would cancel is taken from the product of the roots instead.
        if (x >= 0.0)
        {
            if (x + s > 1.0e-30)
                g1 = r / (x + s);
        }
        else if (s - x > 1.0e-30)
        {
            g2 = r / (x - s);
        }

        // g2 is the smaller root. Both are positive when dry alone exceeds the input and wet
        // partly cancels it; the lower gain reaches the same power with less wet signal.
        if (g2 > 0.0)
        {
            if (g1 > 0.0)
                g = std::min (g1, g2);
            else
                found = false;
        }
        else
        {
            g = g1;
        }
    }

    if (found && g > 0.0 && std::isfinite (g))
        return static_cast<float> (std::clamp (20.0 * std::log10 (g), -70.0, 70.0));
    // No positive gain works. If dry already has the input's power or more, the wet part is turned
    // down fully; otherwise the caller's fallback stands.
    return r <= 0.0 ? -70.0f : fallbackDb;
}

float AutoGain::getAppliedGainDb() const noexcept
{
    // Dividing out the manual gain leaves the automatic part. The floors prevent division by zero
    // and limit the result to -80 dB.
    return 20.0f * std::log10 (std::max (appliedGain / std::max (manualGain, 1.0e-12f), 1.0e-4f));
}

//==============================================================================
void AutoGain::endBlock() noexcept
{
    // Stage 1: block sums.
    if (blockFrames == 0)
        return;

    // Block length in seconds: 480 frames at 48000 Hz are 0.01 s. The weights below derive from
    // it, so the time constants hold for any block size; 0.01 s against 0.1 s gives about 0.095.
    const float dt = static_cast<float> (blockFrames / sampleRate);
    const auto weight = [dt] (float tau) { return 1.0f - std::exp (-dt / tau); };
    const Power P = blockSum.scaled (1.0 / (2.0 * blockFrames));
    blockSum.clear();
    blockFrames = 0;

    timeScale += (targetTimeScale - timeScale) * weight (0.15f);

    // Stage 2: burst state at the start of the update.
    const float T = timeSinceEdit, Q = quietAfterEdit;
    // Uses the timers from before this block; e1 and T1 further down are the advanced ones.
    const float d = std::max (T - Q, 0.0f);
    const float eb = editBurst(), tb = thresholdBurst();
    const float nq = 1.0f - transientState;
    const float B0 = editBurstStrength, C0 = thresholdBurstStrength;

    // Stage 3: input transients.
    if (! powersInitialised || timeSinceStart < 0.06f)
        inputFollower = P.input;
    else
        inputFollower += (P.input - inputFollower) * weight (0.01f);

    float goal = 0.0f;
    if (enabled)
    {
        double reference = fastPower.input;
        // After a pause following an edit the fast power has decayed, and returning signal would
        // look like a transient. Half the slow power then serves as a lower bound for the
        // reference.
        if (Q > 0.0f && d < 0.65f && ! locked)
            reference = std::max (0.5 * slowPower.input, fastPower.input);
        // A transient is a 10 ms input power more than 4 times, or 6 dB, above the reference; it
        // is held for 90 ms.
        if (powersInitialised && timeSinceStart >= 0.06f && reference > silentPower && inputFollower > 4.0 * reference)
            transientHold = 0.09f;
        else
            transientHold = std::max (transientHold - dt, 0.0f);
        goal = transientHold > 0.0f ? 1.0f : 0.0f;
    }
    else
    {
        transientHold = std::max (transientHold - dt, 0.0f);
    }
    // Rises with 8 ms and falls with 160 ms, so the transient state sets in quickly and lets go
    // gently.
    transientState += (goal - transientState) * weight (goal > transientState ? 0.008f : 0.16f);
    const float q = transientState;

    // Stage 4: fast and slow plain powers.
    if (! powersInitialised)
    {
        if (P.input > silentPower)
        {
            // The first audible block fills both powers directly, which avoids a slow climb from
            // zero.
            fastPower = slowPower = P;
            powersInitialised = true;
        }
    }
    else if (P.input > silentPower && timeSinceStart < 0.06f)
    {
        // Running mean over the first 60 ms: with 10 ms blocks the second block gets weight 1/2
        // and the third 1/3.
        const double w = dt / (dt + timeSinceStart);
        fastPower.moveTowards (P, w);
        slowPower.moveTowards (P, w);
    }
    else
    {
        // Silent blocks arrive here too, so both powers decay during pauses.
        slowPower.moveTowards (P, weight (1.2f));
        float tauF = 0.45f;
        if (enabled)
        {
            const float s1 = smooth ((d - 0.35f) / 1.05f);
            // At time scale 0.78 the fast time constant is 0.44 s long after an edit, and about
            // 0.023 s right after one with a full edit burst.
            tauF = std::max (0.008f, (0.12f + 0.32f * s1 - 0.09f * eb * nq) * (timeScale / 0.78f) *
                                         (1.0f - 0.6f * tb * nq) * (1.0f - 0.25f * std::max (tb, eb) * nq));
        }
        fastPower.moveTowards (P, weight (tauF));
    }

    // Stage 5: quiet time after an edit and the plain programme.
    if (enabled)
    {
        // A block below 1.5 % of the slow power counts as quiet. Quiet time grows as fast as the
        // edit timer, so their difference stands still and the burst waits for signal, for at most
        // 1 s.
        if (! locked && B0 > 0.0f && d < 0.65f && P.input <= std::max (0.015 * slowPower.input, silentPower))
            quietAfterEdit = std::min (Q + dt, 1.0f);
        if (T >= 0.25f && P.input > silentPower)
            integrateProgramme (plainProgrammePower, plainProgrammeSeconds, P, dt);
    }

    // Stage 6: timers and silence.
    timeSinceEdit = std::min (T + dt, 100.0f);
    const float T1 = timeSinceEdit;
    const float e1 = std::max (T1 - quietAfterEdit, 0.0f);

    // In silence the gain is frozen and only activity fades. The edit timer has already advanced,
    // while timeSinceStart counts audible blocks only.
    if (! (P.input > silentPower))
    {
        silentTime = std::min (silentTime + dt, 10.0f);
        activity *= std::exp (-dt / 0.15f);
        return;
    }
    // After a pause of more than 0.6 s, earlier overshoot says nothing about the new signal.
    if (silentTime > 0.6f)
        overshootTime = 0.0f;
    timeSinceStart = std::min (timeSinceStart + dt, 10.0f);
    silentTime = 0.0f;

    // The gain stays put for the first 60 ms of signal, until the powers have settled.
    if (! powersInitialised || timeSinceStart < 0.06f)
        return;

    // Stage 7: fast solution; the cases without control.
    if (! isValid (fastPower) && ! locked)
    {
        // If the input is not covered by the dry part, the unusable wet power gives no basis for a
        // change and the gain is held.
        if (fastPower.inputMinusDry < 0.001 * fastPower.input)
        {
            // The dry part carries the input: return to unity.
            autoGainDb += std::clamp ((0.0f - autoGainDb) * weight (0.25f), -18.0f * dt, 18.0f * dt);
            autoGainLinear = std::pow (10.0f, autoGainDb / 20.0f);
        }
        activity = 0.0f;
        return;
    }

    // A locked gain gets here even with an unusable fast power; solvePower then returns the
    // current gain.
    const float gFast = solvePower (fastPower, autoGainDb);

    if (! enabled)
    {
        // Indicator only: shows the correction that would apply.
        autoGainDb += std::clamp ((gFast - autoGainDb) * weight (0.35f), -18.0f * dt, 18.0f * dt);
        autoGainLinear = std::pow (10.0f, autoGainDb / 20.0f);
        activity = 0.0f;
        return;
    }

    // Stage 8: candidate gains.
    float gShort = gFast, g0 = gFast;
    bool shortUsable = false;
    if (shortTermInitialised && isValid (shortTermPower) && ringCount >= 3)
    {
        gShort = solvePower (shortTermPower, gFast);
        // Moves from the fast to the short-term gain between 0.06 s and 0.30 s after an edit; at
        // 0.18 s both count half.
        g0 = gFast + smooth ((e1 - 0.06f) / 0.24f) * (gShort - gFast);
        shortUsable = true;
    }

    Power W;
    if (ringCount > 0)
        W = windowSum.scaled (1.0 / static_cast<double> (ringCount));
    bool windowValid = false;
    float windowMix = 0.0f, gWin = g0;
    if (ringCount == ringSize && isValid (W))
    {
        gWin = solvePower (W, g0);
        // The full window begins to count 3.25 s after an edit and has full weight at 3.9 s.
        windowMix = smooth ((T1 - 3.25f) / 0.65f);
        windowValid = true;
    }

    const float gSlow = solvePower (slowPower, gFast);

    // The slow power joins from 0.7 s on and reaches its full share of 85 % at 3.25 s. M carries
    // only the three fields that cap reads.
    const float m = 0.85f * smooth ((e1 - 0.7f) / 2.55f);
    Power M;
    M.input = std::max (fastPower.input + m * (slowPower.input - fastPower.input), 1.0e-15);
    M.wet = std::max (fastPower.wet + m * (slowPower.wet - fastPower.wet), 1.0e-15);
    M.inputMinusDry = fastPower.inputMinusDry + m * (slowPower.inputMinusDry - fastPower.inputMinusDry);
    const float gBlend = g0 + m * (gSlow - g0);

    const float gA = cap (M, gBlend);
    const float gWindowed = windowValid ? cap (W, gWin) : gA;

    // Stage 9: target, with the long-term lock.
    const bool programmeValid = programmeSeconds >= 0.75 && isValid (programmePower) && plainProgrammeSeconds >= 0.75 &&
                                isValid (plainProgrammePower);
    float gProg = gWindowed, gPlain = gWindowed;
    if (programmeValid)
    {
        // The weighted programme gives the gain to lock to; the plain one serves only as a second
        // opinion on rises.
        gProg = cap (programmePower, solvePower (programmePower, gWindowed));
        const float gSlowCapped = cap (slowPower, gSlow);
        gPlain = cap (plainProgrammePower, solvePower (plainProgrammePower, gSlowCapped));
    }

    // Locks about 3.9 s after an edit at the earliest, given 0.75 s of both programme means and a
    // full, valid window.
    if (! locked && programmeValid && windowValid && windowMix >= 0.999f)
    {
        locked = true;
        lockedGainDb = gProg;
        lockDeviationTime = 0.0f;
        lockDeviationDirection = 0;
        lockRetracking = false;
    }

    if (locked)
    {
        int direction = 0;
        float dev = 0.0f;
        if (programmeValid)
        {
            dev = gProg - lockedGainDb;
            // Hysteresis: a deviation must exceed 0.55 dB to start counting, but once retracking
            // runs it continues until the lock is within 0.16 dB.
            const float band = lockRetracking ? 0.16f : 0.55f;
            // A rise is ignored when the plain programme asks for over 3 dB less than the lock and
            // the window does not ask for more either.
            const bool unconfirmedRise = dev > band && gPlain < lockedGainDb - 3.0f && gWindowed < lockedGainDb + 0.55f;
            if (! unconfirmedRise)
                direction = dev > band ? 1 : (dev < -band ? -1 : 0);
        }

        if (direction != 0)
        {
            // A change of sign restarts the 3 s wait, so deviations that swing to both sides do
            // not move the lock.
            if (direction != lockDeviationDirection)
            {
                lockDeviationDirection = direction;
                lockDeviationTime = 0.0f;
                lockRetracking = false;
            }
            lockDeviationTime = std::min (lockDeviationTime + dt, 5.0f);
            if (lockDeviationTime >= 3.0f)
                lockRetracking = true;
            if (lockRetracking)
            {
                // The further off, the faster: up to 1 dB of deviation gives 0.12 dB/s at most
                // with a 5 s time constant, and 6 dB or more gives 0.65 dB/s with 2.8 s.
                const float a = smooth ((std::abs (dev) - 1.0f) / 5.0f);
                const float rate = (0.12f + 0.53f * a) * dt;
                lockedGainDb += std::clamp (dev * weight (5.0f - 2.2f * a), -rate, rate);
            }
        }
        else
        {
            lockDeviationDirection = 0;
            lockDeviationTime = 0.0f;
            lockRetracking = false;
        }
    }

    float target = locked ? lockedGainDb : gA + windowMix * (gWindowed - gA);

    // Stage 10: overshoot brake (output more than 5 dB above the input).
    const float gLin = std::pow (10.0f, autoGainDb / 20.0f);
    // Expected output power at the current gain, including the correlation of wet and dry; the
    // factor is 5 dB as a power ratio.
    const auto overshoots = [gLin] (const Power& X)
    { return 2.0 * gLin * X.wetDry + X.dry + static_cast<double> (gLin) * gLin * X.wet > 3.16227766017 * X.input; };

    // Before the lock the fast power decides alone. Once locked, the window, slow and programme
    // powers must all agree, so a short loud passage cannot disturb it.
    bool overshooting;
    if (! locked)
        overshooting = isValid (fastPower) && overshoots (fastPower);
    else
        overshooting = programmeValid && windowValid && isValid (W) && overshoots (W) && isValid (slowPower) &&
                       overshoots (slowPower) && isValid (programmePower) && overshoots (programmePower);

    // Falls twice as fast as it rises and stops at 2 s, so brief overshoots do not add up for
    // long.
    overshootTime = std::clamp (overshootTime + (overshooting ? dt : -2.0f * dt), 0.0f, 2.0f);

    if (! locked)
    {
        // Allows the target at most 1 dB above the fast solution.
        if (overshootTime > 0.22f)
            target = std::min (target, gFast + 1.0f);
    }
    else if (overshootTime > 1.2f && windowValid)
    {
        // Lasting overshoot can lower the lock but never raise it, and retracking starts over.
        lockRetracking = false;
        lockDeviationTime = 0.0f;
        lockDeviationDirection = 0;
        lockedGainDb = std::min (lockedGainDb, programmeValid ? gProg : gWindowed);
        target = lockedGainDb;
    }
    const float fastDownThreshold = locked ? 1.2f : 0.22f;

    // Stage 11: hold increases back after edits.
    target = std::clamp (target, -70.0f, 70.0f);
    // Full until 0.65 s after an edit and zero at 1.5 s.
    const float h = (1.0f - smooth ((e1 - 0.65f) / 0.85f)) * editHoldDepth;
    float c = 0.0f;
    if (! locked && h > 0.0f && target > autoGainDb)
    {
        const float gF = cap (fastPower, gFast);
        // With the gain at 1 dB, gF 6 and gK 5.5, the estimates agree and ask for a clear rise, so
        // c is 1. The limit is 5.85 dB, and a target of 8 dB is pulled down to that at full hold.
        float low = gF;
        if (shortUsable)
        {
            const float gK = cap (shortTermPower, gShort);
            low = std::min (gF, gK);
            c = (1.0f - smooth ((std::abs (gF - gK) - 1.0f) / 3.0f)) * smooth ((low - autoGainDb - 0.35f) / 2.65f);
        }
        // Never below the current gain, so the hold can slow a rise but not turn it into a drop.
        const float limit = std::min (std::max (low + 0.35f, autoGainDb), target);
        target += (limit - target) * h;
    }

    // Stage 12: error, dead zone and rate.
    const float err = target - autoGainDb;
    float activityGoal = 0.0f;

    const int direction = err > 0.22f ? 1 : (err < -0.22f ? -1 : 0);
    float s = 0.0f;
    if (direction != 0)
    {
        if (direction != deadbandDirection)
        {
            deadbandDirection = direction;
            deadbandTime = 0.0f;
        }
        deadbandTime = std::min (deadbandTime + dt, 2.0f);
        // An error must keep its sign for more than 0.3 s before it adds speed; from 2.45 dB on
        // the boost is full.
        s = deadbandTime <= 0.3f ? 0.0f : smooth ((std::abs (err) - 0.45f) * 0.5f);
    }
    else
    {
        deadbandDirection = 0;
        deadbandTime = 0.0f;
    }

    const float w = locked ? std::max (0.65f * s, h) : std::max (0.4f * s, h);
    // After an edit the dead zone shrinks from 0.16 dB to 0.035 dB, so the gain settles more
    // exactly while it may still move fast.
    const float deadZone = locked ? 0.075f : 0.16f - 0.125f * h;

    if (std::abs (err) > deadZone)
    {
        // Confidence in a rise: needs agreeing estimates through c and an error that has lasted 75
        // ms for full effect.
        const float p = smooth ((deadbandTime - 0.02f) / 0.055f) * c;
        const bool bursts = B0 > 0.0f || C0 > 0.0f;
        const float burstMax = std::max ({ tb, eb, 0.35f * h });
        const float K = bursts ? 1.0f + 0.65f * (1.0f - smooth ((e1 - 0.1f) / 0.14f)) * burstMax : 1.0f;

        float f = 0.0f, extra = 0.0f, shape = 1.0f, div = K;
        if (err > 0.0f && ! locked)
        {
            // For rises f is the braking share and p lifts it. With p at 1 the divisor grows up to
            // sevenfold until 0.2 s after the edit, and this extra fades out by 0.45 s.
            f = (1.0f - p) * h;
            extra = 90.0f * burstMax * p;
            shape = 1.0f - 0.52f * burstMax * p;
            div = bursts ? K * (1.0f + 6.0f * p * (1.0f - smooth ((T1 - 0.2f) * 4.0f))) : 1.0f;
        }

        const float v = timeScale / 0.78f;
        // Step limits in two forms: slewA scales with the smoothing setting, slewB is a ceiling
        // that does not. At rest and time scale 0.78, tau is 0.95 s and slewA 1.3 dB/s in both
        // directions.
        float tau, slewA, slewB, L;
        if (err > 0.0f)
        {
            tau = (0.95f - 0.84499997f * w - 0.03f * h - 0.075f * eb) * v * (1.0f - 0.4f * tb) * shape / div;
            slewA = (1.3f + 20.7f * w + 7.0f * h + 61.0f * eb + 35.0f * tb + extra) / v * div;
            slewB = (28.0f + 8.0f * h + 65.0f * eb + 45.0f * tb + extra) * div;
            L = 1.95f;
        }
        else
        {
            tau = (0.95f - 0.84999996f * w - 0.022f * h - 0.056f * eb) * v * (1.0f - 0.4f * tb) * shape / div;
            slewA = (1.3f + 25.7f * w + 6.0f * h + 67.0f * eb + 45.0f * tb + extra) / v * div;
            slewB = (34.0f + 8.0f * h + 65.0f * eb + 45.0f * tb + extra) * div;
            L = 3.12f;
        }
        float slew = std::min (slewA, slewB);
        // At time scale 0.78 a held rise is limited to 14 dB/s. The next limit applies during
        // transients: 2.5 dB/s up and 4 dB/s down, but not while locked.
        slew += (std::min (10.92f / timeScale, slew) - slew) * f;
        const float qq = locked ? 0.0f : q;
        slew += (std::min (L / timeScale, slew) - slew) * qq;

        // Lasting overshoot overrides the brakes: at least 18 dB/s downwards and a time constant
        // of at most 0.12 s.
        if (overshootTime > fastDownThreshold && err < 0.0f)
        {
            slew = std::max (18.0f, slew);
            tau = std::clamp (tau, 0.012f, 0.12f);
        }
        else
        {
            // These minimums can only lengthen tau, so a brake never speeds the gain up.
            tau += (std::max (0.14f * v, tau) - tau) * f;
            tau += (std::max (0.55f * v, tau) - tau) * qq;
            // Small errors long after an edit move slower.
            const float z = (1.0f - smooth (std::abs (err) - 0.25f)) * smooth ((e1 - 1.05f) / 1.4f);
            // With an error up to 0.25 dB and 2.45 s after an edit, the rate drops by 35 % and tau
            // grows to 2.1 times its value.
            slew *= 1.0f - 0.35f * z;
            tau = (1.0f + 1.1f * z) * std::max (tau, 0.012f);
        }

        // A 2 dB error with 0.01 s blocks, tau 0.95 s and 1.3 dB/s asks for 0.021 dB and is
        // limited to 0.013 dB. The linear value must follow each change of the dB value.
        autoGainDb = std::clamp (autoGainDb + std::clamp (err * weight (tau), -slew * dt, slew * dt), -70.0f, 70.0f);
        autoGainLinear = std::pow (10.0f, autoGainDb / 20.0f);
        // Full activity from an error of 2 dB; inside the dead zone the goal stays 0 and the
        // display value fades.
        activityGoal = std::min (0.5f * std::abs (err), 1.0f);
    }

    // Stage 13: activity.
    activity += (activityGoal - activity) * weight (0.1f);
}

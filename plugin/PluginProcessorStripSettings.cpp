/*
 * Per-block settings for the strip: turns one BlockValues into the state that the compressors,
 * saturators and auto gain work with. switchQualityAndStyle has to run before the two setters,
 * because it writes the style, quality and oversampling mode they read back into the block values.
 * setCompressorsForBlock then derives timing, thresholds and curves, and starts or finishes style
 * fades. setSaturatorsForBlock repeats the same drift formulas, so saturators and compressors move
 * together. detectEdits compares parameters with stored baselines and tells the auto gain when an
 * edit counts as committed.
 */
#include "PluginProcessorInternal.h"

using GraveloxStrip::roundEven;

namespace
{
/** Clears a timing model's states, activity and active flag; its rate and times stay. */
template <typename Model> void clearModel (Model& m) noexcept
{
    // Both times are read before prepare and set again after it, so they survive whatever prepare
    // does to them.
    const double attack = m.lastAttackMs, release = m.lastReleaseMs;
    m.prepare (m.sampleRate);
    m.setTimes (attack, release);
}

} // namespace

// One compressor that is unsettled, or settled on another style, is enough for true; with no
// compressors the answer is false.
bool NewProjectAudioProcessor::styleChangeRunning (int requestedStyle) const noexcept
{
    for (const auto& c : compressors)
        if (! c.isStyleSettled() || c.targetStyle != requestedStyle)
            return true;
    return false;
}

void NewProjectAudioProcessor::switchQualityAndStyle (BlockValues& v)
{
    // The style the saturators follow: the request, unless a compressor is still changing style.
    v.steeredStyle = v.requestedStyle;
    // The first unsettled compressor decides, so the saturators do not run ahead to a style the
    // compressors have not reached yet.
    for (const auto& c : compressors)
        if (! c.isStyleSettled())
        {
            v.steeredStyle = c.targetStyle;
            break;
        }

    // A quality change waits for a running style change.
    int q = v.quality;
    // A negative qualityInUse means no quality has been set up yet, so there is nothing to hold
    // and the request goes through.
    if (frameHoldsQuality && qualityInUse >= 0)
        q = qualityInUse;
    // The wait keeps the quality the detectors already use. It does not apply to bands, to band
    // calls, or while setupPending is negative.
    if (! isBandChild && ! insideBandCall && qualityInUse >= 0 && setupPending >= 0 && ! compressors.empty() &&
        styleChangeRunning (v.requestedStyle))
        q = detectorQuality >= 0 ? detectorQuality : qualityInUse;
    v.quality = q;
    // Quality 0 gives mode 1; each higher quality gives mode 2.
    v.oversamplingMode = q > 0 ? 2 : 1;

    if (detectorQuality != q)
    {
        // Only the slot number is clamped. The unclamped q is remembered below and also indexes
        // the oversamplers, so it must be a valid index there.
        const int qc = juce::jlimit (0, 3, q);
        for (auto& c : compressors)
        {
            if (c.detector.loadedDesign != qc)
                c.detector.loadSlot (qc);
            c.harmonics.changeQualityIndex (qc);
        }
        detectorQuality = q;
    }

    auto* os = oversamplers[(size_t)q].get();
    const double fs = preparedSampleRate;
    // Computed on each call, not only on a change, because the strip latency below is built from
    // it.
    saturationPathLatency = roundEven (os->latency) + GraveloxStrip::coreDelay (os->factor);
    // Any change here rebuilds the whole saturation path. Rings, filters and saturators are
    // cleared together, since old samples in one of them would no longer line up with the new
    // latency.
    if (qualityInUse != q || setupPending != 0 || oversamplingModeInUse != v.oversamplingMode)
    {
        activeOversampler = os;
        os->reset();
        for (auto& ring : saturationAlignRings)
            ring.fill (0.0f);
        saturationAlignIndex = 0;
        saturatorFilters.reset();
        for (auto& s : saturators)
        {
            s.setStyle (v.steeredStyle);
            s.ecoMode = v.oversamplingMode == 1;
            s.directCurveMode = false;
            s.nativeBlocksEnabled = true;
            s.ecoNativeBlocksAllowed = true;
            s.compositeEnabled = false;
            s.ecoQualitySelected = q == 0;
            // The saturators run at the oversampled rate: factor 4 at 48000 Hz prepares them for
            // 192000 Hz.
            s.prepare ((float)((double)os->factor * fs));
            s.externalDcFilter = true;
        }
        saturationSilentSamples = 0;
        saturationIdle = false;
        setupPending = 0;
        saturationPrimed = v.saturationShaped > 0.0f;
        qualityInUse = q;
        // The cleared path needs as many samples as its own latency before new input comes out.
        saturationWarmup = saturationPathLatency;
        // Under the frame's silence the output rises only after the warm-up: no fade needed.
        saturationFadeLeft = qualityFadeFalling && qualityFadePosition == 0 ? 0 : saturationFadeLength;
        oversamplingModeInUse = v.oversamplingMode;
    }
    activeOversampler = os;

    // Lookahead windows of every compressor.
    lookaheadSamples = lookaheadFade.toDelay;
    for (auto& c : compressors)
    {
        int w = lookaheadSamples;
        // During a lookahead fade the previous window is the delay being left; otherwise both
        // windows are equal.
        int p = lookaheadFade.isRunning() ? lookaheadFade.fromDelay : w;
        c.lookaheadActive = w > 0 || p > 0;
        // A lookaheadSize of 1024 allows windows up to 1022; sizes below 2 allow only 0.
        const int limit = juce::jmax (0, c.lookaheadSize - 2);
        w = juce::jlimit (0, limit, w);
        p = juce::jlimit (0, limit, p);
        // The tree is rebuilt only when lookahead starts from two zero windows. This test must
        // come before the new windows are stored, or the old zeros would be lost.
        if ((w != 0 || p != 0) && c.lookaheadWindow == 0 && c.lookaheadPrevWindow == 0)
            c.rebuildLookaheadTree();
        c.lookaheadWindow = w;
        c.lookaheadPrevWindow = p;
        c.lookaheadBlend = 1.0f;
    }

    // Strip latency; the message thread reports a change (latencyWatch).
    stripLatency = saturationPathLatency + lookaheadSamples;
    // A band call leaves the published latency alone, so the outer strip's value stands.
    if (! insideBandCall)
        pendingLatencySamples.store (stripLatency);
}

// Timing and curves are updated for each compressor, even in the middle of a style change; only
// the style management at the end waits for a settled one. The times must be stored first, because
// a starting fade prepares its model with them.
void NewProjectAudioProcessor::setCompressorsForBlock (const BlockValues& v)
{
    const bool limited = v.reductionLimitRaw >= 0.05f;
    // The raw value runs the other way: 12.0 becomes a limit of 48.1 - 12.0 = 36.1 dB, and 0.05
    // becomes 48.0. The result is rounded to tenths.
    const double lambda =
        limited ? std::round (10.0 * juce::jlimit (0.0, 48.0, 48.1 - (double)v.reductionLimitRaw)) / 10.0 : 0.0;
    const double kneePlus = juce::jmax ((double)v.knee, 0.0);
    const double modePlus = juce::jlimit (0.0, 1.0, (double)v.detectorModeAtStart);
    const float fs = (float)preparedSampleRate;
    const float c = v.randomnessCurve;

    for (size_t i = 0; i < compressors.size(); ++i)
    {
        auto& comp = compressors[i];
        // Compressor 0 uses drift 0; later ones use drift 1.
        const float a = randomness.driftA[juce::jmin ((size_t)1, i)], b = randomness.driftB[juce::jmin ((size_t)1, i)];
        const float t = v.threshold + (0.65f * a + 0.3f * b) * c;
        // The setting is a positive depth and the threshold its negative: 18.5 gives -18.5 dB and
        // 70 gives -60 dB. A negative or NaN sum falls to -0.0.
        comp.thresholdDb = t >= 0.0f ? -(double)juce::jmin (t, 60.0f) : -0.0;
        // With a = b = c = 1 the factor is 1.11, so a 10 ms attack becomes 11.1 ms. The clamp
        // keeps the change within 20 percent.
        const float k = juce::jlimit (0.8f, 1.2f, 1.0f + (0.07f * a + 0.04f * b) * c);
        comp.attackMs = (double)(k * v.attackMs);
        comp.releaseMs = (double)(k * v.releaseMs);
        comp.sampleRate = (double)fs;
        comp.ratioSlope = (double)v.slope;
        // The detector attack is the square of the attack: 3 ms gives 9.
        comp.detectorAttackMs = comp.attackMs * comp.attackMs;

        // Times go only to models that are in use: the active style and, during a fade, the target
        // or one that still has activity. An idle model gets its times when a fade to it starts.
        auto wants = [&comp] (int style, double activity)
        { return comp.activeStyle == style || (comp.styleFading && (comp.targetStyle == style || activity > 0.0)); };
        if (wants (4, comp.fatDynamics.activity))
            comp.fatDynamics.setTimes (comp.attackMs, comp.releaseMs);
        if (wants (1, comp.warmDynamics.activity))
            comp.warmDynamics.setTimes (comp.attackMs, comp.releaseMs);
        if (wants (2, comp.punchDynamics.activity))
            comp.punchDynamics.setTimes (comp.attackMs, comp.releaseMs);
        if (wants (3, comp.vintageDynamics.activity))
            comp.vintageDynamics.setTimes (comp.attackMs, comp.releaseMs);

        // A release of 100 ms gives 32.77 at mode 0 and 33.27 at mode 1.
        comp.detectorReleaseMs = 0.33 * comp.releaseMs - 0.23 + 0.5 * modePlus;
        if (comp.detectorAttackMs != comp.appliedDetectorAttackMs ||
            comp.detectorReleaseMs != comp.appliedDetectorReleaseMs)
        {
            // An inactive follower can be skipped, because starting the Clean path prepares it
            // with the current times.
            if (comp.cleanPathActive)
                comp.detectorFollower.setParams ((float)comp.detectorAttackMs, (float)comp.detectorReleaseMs);
            if (comp.detectorReleaseMs != comp.appliedDetectorReleaseMs)
                comp.applySmoothingCoefficient (juce::jmax ((double)fs, 1.0));
            comp.appliedDetectorAttackMs = comp.detectorAttackMs;
            comp.appliedDetectorReleaseMs = comp.detectorReleaseMs;
        }

        // Reduction-limit curve.
        const double L = limited ? lambda : -comp.unlimitedReductionDb;
        comp.reductionFloorDb = comp.limitCeilingDb = -L;
        // The soft zone grows with knee and limit: knee 18 and L = 12 give width 2, so the curve
        // runs from 10 to 14 with scale 0.125. The knee cap of 36 keeps the width at or below L /
        // 3. A zero L gives zero width, and the scale avoids the division.
        const double width = L > 0.0 ? (juce::jmin (kneePlus, 36.0) / 18.0) * (L / 6.0) : 0.0;
        comp.limitCurveStartDb = L - width;
        comp.limitCurveEndDb = L + width;
        comp.limitCurveScale = width > 0.0 ? 0.25 / width : 0.0;
        comp.reductionLimitOff = ! limited || -lambda == comp.unlimitedReductionDb;

        comp.kneeDb = (double)v.knee;
        comp.kneeStartDb = comp.thresholdDb - (double)v.knee;
        comp.kneeEndDb = comp.thresholdDb + (double)v.knee;

        // detectorGainDb marks the gain as already set; the linear factor is 10^(1.25 / 20).
        if (comp.detectorGainDb != 1.25)
        {
            comp.detectorGainDb = 1.25;
            comp.detectorInputGain = 1.1547819846894583;
        }

        // Harmonic colour level.
        comp.harmonics.requestedPosition = 1;
        // A value that is not finite keeps the previous colour target.
        if (std::isfinite (v.saturationShaped))
        {
            const double u = juce::jlimit (0.0, 1.0, (double)v.saturationShaped);
            // low counts only below u = 0.5 and high only above it. The target is 0.9145 at u =
            // 0.5 and 1.2 at u = 1, and it approaches 0 as u does, so the special case at 0 makes
            // no jump.
            const double low = std::max (0.0, 1.0 - 2.0 * u), high = std::max (0.0, 2.0 * u - 1.0);
            comp.harmonics.colourLevelTarget =
                u == 0.0 ? 0.0 : 0.449 + 0.751 * u - 0.449 * low * low + 0.36 * u * u - 0.36 * high * high;
            // While the harmonics are silent in mode 0 there is nothing to glide, so the level
            // jumps to its target.
            if (comp.harmonics.mode == 0 && comp.harmonics.isSilent())
                comp.harmonics.colourLevel = comp.harmonics.colourLevelTarget;
        }

        // Style management, only on a settled compressor.
        if (! comp.isStyleSettled())
            continue;
        // Settled with styleFading still set means a change has just ended. Each path except the
        // active one is cleared, so a later fade to it does not start from old state.
        if (comp.styleFading)
        {
            if (comp.activeStyle != 0)
            {
                comp.cleanPathActive = false;
                comp.detectorFollower.reset();
                comp.detectorFilter.reset();
                comp.reductionState = 0.0;
            }
            if (comp.activeStyle != 1)
            {
                clearModel (comp.warmDynamics);
                comp.warmFilter.reset();
                comp.warmSmoothedReductionDb = 0.0;
            }
            if (comp.activeStyle != 2)
            {
                clearModel (comp.punchDynamics);
                comp.punchSmoothedReductionDb = 0.0;
            }
            if (comp.activeStyle != 3)
            {
                clearModel (comp.vintageDynamics);
                // Styles 2 and 3 share this filter, so it is cleared only when neither is active.
                if (comp.activeStyle != 2)
                    comp.punchVintageFilter.reset();
            }
            if (comp.activeStyle != 4)
            {
                clearModel (comp.fatDynamics);
                comp.fatFilter.reset();
                comp.fatSmoothedReductionDb = 0.0;
            }
            comp.styleFading = false;
        }

        const int target = juce::jlimit (0, 4, v.steeredStyle);
        // The target is compared, not the active style, so a repeated request does not restart a
        // fade.
        if (target == comp.targetStyle)
            continue;
        comp.targetStyle = target;
        comp.styleFading = true;
        // 40 ms, which is 1920 samples at 48000 Hz.
        const int fadeLength = juce::jmax (1, roundEven (0.04 * comp.sampleRate));
        bool fade = false;
        if (target == 0 && ! comp.cleanPathActive)
        {
            comp.detectorFollower.prepare (juce::jmax (comp.sampleRate, 1.0), (float)comp.detectorAttackMs,
                                           (float)comp.detectorReleaseMs);
            comp.detectorFilter.reset();
            comp.cleanPathActive = true;
            // The Clean path takes over the present smoothed reduction, so the gain does not
            // restart from zero.
            comp.reductionState = comp.smoothedReductionDb;
            fade = true;
        }
        else if (target != 0 && comp.activeStyle != target && comp.styleActivity (target) <= 0.0)
        {
            // The shared filter may be reset only if the other of styles 2 and 3 is idle too;
            // otherwise its tail would jump.
            const bool otherOfPunchVintageIdle =
                target == 2 ? comp.vintageDynamics.activity == 0.0 : comp.punchDynamics.activity == 0.0;
            switch (target)
            {
                case 1:
                    clearModel (comp.warmDynamics);
                    comp.warmDynamics.setTimes (comp.attackMs, comp.releaseMs);
                    comp.warmSmoothedReductionDb = 0.0;
                    comp.warmFilter.reset();
                    break;
                case 2:
                    clearModel (comp.punchDynamics);
                    comp.punchDynamics.setTimes (comp.attackMs, comp.releaseMs);
                    comp.punchSmoothedReductionDb = 0.0;
                    break;
                case 3:
                    clearModel (comp.vintageDynamics);
                    comp.vintageDynamics.setTimes (comp.attackMs, comp.releaseMs);
                    break;
                default:
                    clearModel (comp.fatDynamics);
                    comp.fatDynamics.setTimes (comp.attackMs, comp.releaseMs);
                    comp.fatSmoothedReductionDb = 0.0;
                    comp.fatFilter.reset();
                    break;
            }
            if ((target == 2 || target == 3) && comp.activeStyle != 2 && comp.activeStyle != 3 &&
                otherOfPunchVintageIdle)
                comp.punchVintageFilter.reset();
            fade = true;
        }

        if (fade)
        {
            // activeStyle keeps the old style here; only the target has changed.
            comp.styleFadeRemaining = fadeLength;
        }
        else
        {
            // Without a fade the switch is immediate: the target's path is already running or
            // still has activity. styleFading stays set, so the next call that finds the
            // compressor settled clears the other models.
            comp.activeStyle = target;
            comp.styleFadeRemaining = 0;
            comp.setActiveFlags (target);
            comp.harmonics.setMode (target);
        }
    }
}

float NewProjectAudioProcessor::watchedNormalised (WatchedParameter& w) const noexcept
{
    if (w.value == nullptr)
        return w.parameter->getValue();
    const float raw = w.value->load (std::memory_order_relaxed);
    // The conversion is repeated only when the raw value changes. Written as a negated equality,
    // the test also repeats it for NaN, which never equals itself.
    if (! w.cacheValid || ! (raw == w.lastRaw))
    {
        w.lastRaw = raw;
        w.lastNormalised = w.parameter->convertTo0to1 (raw);
        w.cacheValid = true;
    }
    return w.lastNormalised;
}

// The first call stores baselines and reports a committed change of size 0. Later calls measure
// each finite value against its baseline, and small edits are gathered until the hold time has run
// out.
void NewProjectAudioProcessor::detectEdits (const BlockValues& v, int n)
{
    bool anyChange = false, first = ! editWatchReady, resetRequested = false;
    const int requests = autoGainResetRequests.load (std::memory_order_relaxed);
    // Several reset requests since the last call count as one, since only the latest counter value
    // is kept.
    if (requests != autoGainResetSeen)
    {
        autoGainResetSeen = requests;
        anyChange = true;
        resetRequested = true;
    }
    else
    {
        anyChange = first;
    }
    if (editHoldSamples > 0)
        editHoldSamples = juce::jmax (0, editHoldSamples - n);

    float editSize = 0.0f, thresholdDelta = 0.0f;
    bool moved = false, largeEdit = false;
    for (size_t i = 0; i < watchedParameters.size(); ++i)
    {
        auto& w = watchedParameters[i];
        if (w.parameter == nullptr)
            continue;
        const float value = watchedNormalised (w);
        if (! std::isfinite (value))
            continue;
        if (! editWatchReady)
        {
            w.baseline = value;
            continue;
        }
        const float d = std::abs (value - w.baseline);
        editSize = juce::jmax (editSize, d);
        moved = moved || d >= 0.0015f;
        largeEdit = largeEdit || d >= 0.2f;
        // Only the parameter at index 0 also reports its move in its own units.
        if (i == 0 && d > 0.0f)
            thresholdDelta =
                std::abs (w.parameter->convertFrom0to1 (value) - w.parameter->convertFrom0to1 (w.baseline));
    }

    bool editCommitted = false;
    // A small move waits for the hold; a reset request or a move of at least 0.2 commits at once.
    // At 48000 Hz the hold is 3840 samples, so with blocks of 512 it ends in the eighth block
    // after a commit.
    if (editWatchReady && moved && (resetRequested || editHoldSamples == 0 || largeEdit))
    {
        for (auto& w : watchedParameters)
        {
            if (w.parameter == nullptr)
                continue;
            const float value = watchedNormalised (w);
            // Moves below 0.0015 keep the old baseline, so a slow drift adds up until it counts.
            if (std::isfinite (value) && std::abs (value - w.baseline) >= 0.0015f)
                w.baseline = value;
        }
        anyChange = true;
        editCommitted = true;
        editHoldSamples = juce::jmax (1, roundEven (0.08 * preparedSampleRate));
    }
    else
    {
        editCommitted = first;
        if (! first)
        {
            // An edit still on hold is reported with size 0; its full size follows when it
            // commits, because the baseline has not moved.
            editSize = 0.0f;
            thresholdDelta = 0.0f;
        }
    }
    editWatchReady = true;

    autoGain.beginBlock (committedAuto, anyChange, editCommitted, largeEdit, v.rangeChanged,
                         juce::jmax (v.edgeMove, editSize), thresholdDelta);
    if (autoGainCountdown < 1 || autoGainCountdownArmed != 1)
    {
        autoGainCountdown = AutoGain::blockUpdateFrames;
        autoGainCountdownArmed = 1;
    }
}

void NewProjectAudioProcessor::setSaturatorsForBlock (const BlockValues& v)
{
    // The drift targets are set before the early return, because the compressors use the drift
    // without saturation too.
    randomness.setTargets (v.randomness, v.randomnessCurve);
    if (! (v.saturationShaped > 0.0f))
        return;
    for (size_t i = 0; i < saturators.size(); ++i)
    {
        auto& s = saturators[i];
        if (v.quality >= 1)
        {
            // One word packs two masks: 0x0F04 would give width mask 4 and kernel mask 15.
            const int w = quinticKernelWord[(size_t)v.quality];
            s.nativeWidthMask = w & 255;
            s.quinticKernelMask = w >> 8;
            s.ecoNativeStyleMask = 15;
        }
        else
        {
            s.nativeWidthMask = ecoKernelWord & 255;
            s.ecoNativeStyleMask = ecoKernelWord >> 8;
            s.quinticKernelMask = 0;
        }
        s.setStyle (v.steeredStyle);
        s.secondPreGainEnabled = true;
        const float a = randomness.driftA[juce::jmin ((size_t)1, i)], b = randomness.driftB[juce::jmin ((size_t)1, i)];
        const float c = v.randomnessCurve;
        const float k = juce::jlimit (0.8f, 1.2f, 1.0f + (0.07f * a + 0.04f * b) * c);
        // The amount is scaled by the drift factor and capped at 1: 0.5 with k = 1.11 gives 0.555.
        // The undrifted values are passed along as well.
        s.setSaturationAmount (juce::jmin (1.0f, k * v.saturationShaped),
                               juce::jlimit (0.0f, 60.0f, v.threshold + (0.65f * a + 0.3f * b) * c), v.saturationShaped,
                               v.threshold);
        s.setCharacter (0, 50.0f, 0.0f);
    }
}

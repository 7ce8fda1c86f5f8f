/*
 * Runs one block through the compressor strip. Parameters are first reduced to one set of values
 * per block, then the dry copy, band limiting and compressors are set up and the work buffer is
 * filled. Either a staged or a per-sample loop then computes detector levels and gain, and
 * saturationHandOff takes the result. While both channels see the same detector input, only the
 * first detector runs, and its state must be copied to the second before that one is used alone.
 */
#include "PluginProcessorInternal.h"

#include <type_traits>

using GraveloxStrip::copyCleanState;
using GraveloxStrip::roundEven;

namespace
{
/** One ramp advance of n samples; returns the block midpoint. */
float advanceMidpoint (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& ramp, int n)
{
    const float before = ramp.getCurrentValue();
    // The result is the mean of the values before and after the skip: a ramp moving from 10 to 14
    // within the block returns 12.
    ramp.skip (juce::jmax (n, 0));
    return 0.5f * (before + ramp.getCurrentValue());
}

/** The framework's linear-ramp rule for a new target: nothing when approximately equal. */
void setRampTarget (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& ramp, float value)
{
    // A non-finite value (never from the parameters themselves) keeps the previous target.
    if (! std::isfinite (value))
        return;
    const float target = ramp.getTargetValue();
    // value is finite at this point, so the exact comparison is reached only when the old target
    // is not; the two then differ and the target is replaced.
    const bool bothFinite = std::isfinite (value) && std::isfinite (target);
    if (bothFinite ? juce::approximatelyEqual (value, target) : value == target)
        return;
    ramp.setTargetValue (value);
}

/** Same loaded design, stage count, slot, delayed output, coefficients and states (exact). */
bool detectorsIdentical (const GraveloxAllpassHilbertDetector& a, const GraveloxAllpassHilbertDetector& b) noexcept
{
    if (a.loadedDesign != b.loadedDesign || a.stageCount != b.stageCount || a.stateSlot != b.stateSlot ||
        a.delayedPathA != b.delayedPathA)
        return false;
    for (int k = 0; k < a.stageCount; ++k)
    {
        const auto& x = a.stages[k];
        const auto& y = b.stages[k];
        // Exact comparison also treats NaN as different, so a detector holding NaN in these fields
        // is not shared.
        if (x.coefficients[0] != y.coefficients[0] || x.coefficients[1] != y.coefficients[1])
            return false;
        for (int s = 0; s < 2; ++s)
            for (int c = 0; c < 2; ++c)
                if (x.state[s][c] != y.state[s][c])
                    return false;
    }
    return true;
}

// Maps 0 to 100 onto 0 to 1 and bends the top quarter down: 75 gives 0.75, 90 gives 0.8712 and 100
// gives 0.92. The curve still rises all the way.
float shapedSaturation (float midpoint)
{
    const double s = juce::jlimit (0.0, 1.0, (double)midpoint / 100.0);
    const double over = std::max (0.0, 4.0 * (s - 0.75));
    return (float)(s - 0.08 * over * over);
}
} // namespace

// With externalDetector the caller supplies the detector signal, so the sidechain EQ update, the
// sidechain mix ramp and the detector copy into the work buffer are skipped.
void NewProjectAudioProcessor::processPreparedBlock (juce::AudioBuffer<float>& buffer, bool quiet,
                                                     const juce::AudioBuffer<double>* externalDetector, bool defer)
{
    // Cleared first, so the early returns below leave no block marked as pending.
    preparedBlock.pending = false;
    const int n = buffer.getNumSamples();
    BlockValues v;
    v.n = n;
    v.externalDetector = externalDetector;

    // Gain and auto pair, committed only from an even, unchanged sequence value.
    {
        // An odd sequence value marks a write in progress. Reading it again after the two loads
        // shows whether a write came in between; in both cases the previous pair is kept, so gain
        // and auto are not mixed from two different updates.
        const int s = parameterGroupSequence.load (std::memory_order_acquire);
        if ((s & 1) == 0)
        {
            auto* gainValue = parameterRamps[7].value;
            const float g = gainValue != nullptr ? gainValue->load() : committedGainDb;
            const bool a = directParameterValues.autoGain != nullptr && directParameterValues.autoGain->load() > 0.5f;
            // The magnitude test rejects infinities and also NaN, for which the comparison is
            // false.
            if (parameterGroupSequence.load (std::memory_order_acquire) == s && std::abs (g) <= 3.4028235e38f)
            {
                committedAuto = a;
                committedGainDb = g;
            }
        }
        autoGain.setManualGainDb (committedGainDb, false);
    }

    // Ramp targets and block midpoints ("gain" is never advanced).
    for (size_t i = 0; i < parameterRamps.size(); ++i)
        if (i != 7 && parameterRamps[i].value != nullptr)
            setRampTarget (parameterRamps[i].ramp, parameterRamps[i].value->load());

    auto& ramps = parameterRamps;
    const float thresholdMid = advanceMidpoint (ramps[0].ramp, n);
    v.threshold = thresholdMid < 0.0f ? 0.0f : juce::jmin (thresholdMid, 60.0f);
    v.ratio = advanceMidpoint (ramps[1].ramp, n);
    // Ratio 4 gives a slope of 0.75. From ratioLimitingFrom upwards the slope is exactly 1, and
    // ratios under 1 count as 1, so it does not go negative.
    v.slope = v.ratio >= ratioLimitingFrom ? 1.0f : 1.0f - 1.0f / juce::jmax (v.ratio, 1.0f);
    v.attackMs = advanceMidpoint (ramps[2].ramp, n);
    v.releaseMs = advanceMidpoint (ramps[3].ramp, n);
    v.saturationShaped = shapedSaturation (advanceMidpoint (ramps[4].ramp, n));
    v.mix = advanceMidpoint (ramps[5].ramp, n) / 100.0f;
    v.link = advanceMidpoint (ramps[6].ramp, n) / 100.0f;
    {
        const float mid = advanceMidpoint (ramps[8].ramp, n);
        // The raw value decides, not the ramp, so turning the control to zero takes effect in this
        // block even though the ramp is still falling.
        const bool off = ramps[8].value != nullptr ? ramps[8].value->load() <= 0.0f : mid <= 0.0f;
        if (! off)
        {
            const float x = mid / 100.0f;
            if (x >= 0.0f)
            {
                v.randomness = juce::jmin (x, 1.0f);
                // The sixth power keeps the lower half of the range very small: 0.5 gives about
                // 0.0156, and 1 gives 0.95.
                const float r6 = std::pow (v.randomness, 6.0f);
                v.randomnessCurve = (1.0f - 0.05f * r6) * r6;
            }
        }
    }
    v.knee = advanceMidpoint (ramps[9].ramp, n);
    v.sidechainMix = externalDetector == nullptr ? advanceMidpoint (ramps[10].ramp, n) / 100.0f : 0.0f;

    // Direct values.
    v.reductionLimitRaw = directParameterValues.grLimit != nullptr
                              ? GraveloxStrip::finiteOr (directParameterValues.grLimit->load(), 0.0f)
                              : 0.0f;
    v.midSide = directParameterValues.msMode != nullptr && ! (directParameterValues.msMode->load() == 0.0f);
    v.requestedStyle =
        directParameterValues.compressorHarmonics != nullptr
            ? GraveloxStrip::roundedIndexFrom (directParameterValues.compressorHarmonics->load(), 0, 4, 0)
            : 0;
    // quiet overrides everything else. Inside a block call the strip counts as powered whatever
    // the power parameter says.
    v.powerOn = ! quiet &&
                (insideBlock || (directParameterValues.power != nullptr && directParameterValues.power->load() > 0.5f));
    v.quality = externalDetector != nullptr
                    ? juce::jlimit (0, 3, bandQuality)
                    : (directParameterValues.oversampling != nullptr
                           ? GraveloxStrip::indexFrom (directParameterValues.oversampling->load(), 0, 3, 1)
                           : 0);

    // Output channels without an input are silent.
    if (! buffer.hasBeenCleared())
        for (int ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
            buffer.clear (ch, 0, n);

    // The point list follows the update so it reflects this block's settings.
    ActiveSidechainEQ activeEq{};
    if (externalDetector == nullptr)
    {
        updateSidechainEQ();
        activeEq = activeSidechainEQ();
    }

    switchQualityAndStyle (v);

    if (detectorModeValue != nullptr)
        setRampTarget (detectorModeRamp,
                       juce::jlimit (0.0f, 1.0f, GraveloxStrip::finiteOr (detectorModeValue->load(), 0.0f)));
    // Read without advancing, since runStripLoop steps this ramp once per sample.
    v.detectorModeAtStart = detectorModeRamp.getCurrentValue();

    // Buses.
    if (getBusCount (true) == 0 || getBusCount (false) == 0)
        return;
    const int mc = getChannelCountOfBus (true, 0);
    const int mainStart = getChannelIndexInProcessBlockBuffer (true, 0, 0);
    const int sc = getBusCount (true) >= 2 ? getChannelCountOfBus (true, 1) : 0;
    const int scStart = sc > 0 ? getChannelIndexInProcessBlockBuffer (true, 1, 0) : 0;
    // Checked before a channel pointer is taken: main must be mono or stereo, the sidechain at
    // most stereo, and both have to lie inside the buffer.
    if ((mc != 1 && mc != 2) || sc > 2 || stripDryRing.getNumChannels() < mc || stripDry.getNumChannels() < mc ||
        stripDry.getNumSamples() < n || mainStart + mc > buffer.getNumChannels() ||
        scStart + sc > buffer.getNumChannels())
        return;

    // Dry copy, delayed by the strip latency and following the lookahead fade.
    for (int ch = 0; ch < mc; ++ch)
        GraveloxDelayCopy::processFaded (buffer.getReadPointer (mainStart + ch), stripDryRing.getWritePointer (ch),
                                         stripDry.getWritePointer (ch), stripDryRing.getNumSamples(), stripDryWritePos,
                                         stripLatency, n, lookaheadFade);
    // Moved after the loop because all channels write at the same position.
    stripDryWritePos = (stripDryWritePos + n) % stripDryRing.getNumSamples();

    setSaturatorsForBlock (v);

    // Band limiting settings.
    v.bandLimitBypassed = isBandChild || insideMultibandCall;
    float lo = 20.0f, hi = 20000.0f;
    if (! v.bandLimitBypassed)
    {
        lo = juce::jlimit (20.0f, 20000.0f,
                           compBandLowValue != nullptr ? GraveloxStrip::finiteOr (compBandLowValue->load(), 20.0f)
                                                       : 20.0f);
        hi = juce::jlimit (20.0f, 20000.0f,
                           compBandHighValue != nullptr ? GraveloxStrip::finiteOr (compBandHighValue->load(), 20000.0f)
                                                        : 20000.0f);
        constexpr float minRatio = 1.1885022f;
        // Keeps the edges at least a factor of 1.1885 apart. Two edges at 1000 Hz move the upper
        // one to 1188.5 Hz; two at 20000 Hz cannot move up, so the lower one drops to about 16828
        // Hz.
        if (hi < lo * minRatio)
        {
            hi = juce::jmin (lo * minRatio, 20000.0f);
            if (hi < lo * minRatio)
                lo = hi / minRatio;
        }
        if (lo != appliedBandEdges.low || hi != appliedBandEdges.high)
        {
            appliedBandEdges.low = lo;
            appliedBandEdges.high = hi;
            compressionBand.setEdges (lo, hi);
        }
    }
    // The first block only records the edges, so starting up does not count as a move.
    if (! watchedBandEdges.valid)
    {
        watchedBandEdges = { lo, hi, true };
    }
    else
    {
        auto moved = [] (float now, float before)
        {
            return std::isfinite (now) && std::isfinite (before) &&
                   std::abs (now - before) > juce::jmax (0.015f, 0.001f * before);
        };
        // The watched edges are updated only when a move is found, so slow drift adds up until it
        // passes the tolerance of 0.1 percent, which is 1 Hz at 1000 Hz.
        if (moved (lo, watchedBandEdges.low) || moved (hi, watchedBandEdges.high))
        {
            // Distance on a logarithmic scale on which 20 Hz to 20 kHz is 1, so one octave is
            // about 0.1. The larger of the two edge moves is passed on.
            auto logMove = [] (float now, float before)
            { return now > 0.0f && before > 0.0f ? std::abs (std::log (now / before)) / 6.90775537f : 0.0f; };
            v.rangeChanged = true;
            v.edgeMove = juce::jmax (logMove (lo, watchedBandEdges.low), logMove (hi, watchedBandEdges.high));
            watchedBandEdges.low = lo;
            watchedBandEdges.high = hi;
        }
    }

    setCompressorsForBlock (v);

    // Work buffer fill.
    const float* mL = buffer.getReadPointer (mainStart);
    // A mono main input feeds both sides from the same channel. Without a sidechain bus the main
    // pair also serves as sidechain input.
    const float* mR = buffer.getReadPointer (mainStart + (mc == 2 ? 1 : 0));
    const float* dL = sc > 0 ? buffer.getReadPointer (scStart) : mL;
    const float* dR = sc > 0 ? buffer.getReadPointer (scStart + (sc == 2 ? 1 : 0)) : mR;
    if (! v.bandLimitBypassed)
    {
        // Channel layout for the loops: 0 and 1 carry the signal to compress, 2 and 3 the
        // sidechain input, 4 and 5 what band limiting took out.
        float* w[6];
        for (int ch = 0; ch < 6; ++ch)
            w[ch] = workBuffer.getWritePointer (ch);
        compressionBand.processBlock (mL, mR, w[0], w[1], n);
        for (int i = 0; i < n; ++i)
        {
            w[2][i] = dL[i];
            w[3][i] = dR[i];
            // Remainder as input minus band, so adding the two gives the input back, up to
            // rounding.
            w[4][i] = mL[i] - w[0][i];
            w[5][i] = mR[i] - w[1][i];
        }
    }
    else
    {
        workBuffer.copyFrom (0, 0, mL, n);
        workBuffer.copyFrom (1, 0, mR, n);
        // With an external detector, channels 2 and 3 stay free for the delayed main pair that the
        // block delay below may put there.
        if (externalDetector == nullptr)
        {
            workBuffer.copyFrom (2, 0, dL, n);
            workBuffer.copyFrom (3, 0, dR, n);
        }
    }

    detectEdits (v, n);
    autoGainEnabledState.store (committedAuto, std::memory_order_relaxed);

    // Loop inputs.
    LoopInputs in;
    in.n = n;
    for (int ch = 0; ch < 6; ++ch)
        in.work[ch] = workBuffer.getWritePointer (ch);
    in.bandLimitBypassed = v.bandLimitBypassed;
    in.D = lookaheadSamples;
    const int ringLength = lookaheadRing.getNumSamples();
    in.ringActive = in.D > 0 && ringLength > 0;
    // Without an internal detector the whole block can be delayed in one go. runStripLoop then
    // reads the delayed pair from channels 2 and 3 and leaves the ring and its position alone.
    in.dryDelayedByBlock = externalDetector != nullptr && lookaheadRing.getNumChannels() >= 2 && n <= ringLength &&
                           in.D >= 0 && in.D < ringLength;
    if (in.dryDelayedByBlock)
    {
        for (int ch = 0; ch < 2; ++ch)
            GraveloxDelayCopy::processFaded (in.work[ch], lookaheadRing.getWritePointer (ch), in.work[2 + ch],
                                             ringLength, lookaheadRingWritePos, in.D, n, lookaheadFade);
        lookaheadRingWritePos = (lookaheadRingWritePos + n) % ringLength;
    }
    if (externalDetector != nullptr)
    {
        in.external[0] = externalDetector->getReadPointer (0);
        // A mono external detector feeds both sides from channel 0.
        in.external[1] = externalDetector->getReadPointer (juce::jmin (1, externalDetector->getNumChannels() - 1));
    }
    in.m = (double)v.sidechainMix;
    in.a = (double)v.link;
    in.linkFull = v.link == 1.0f;
    in.midSide = v.midSide;
    in.captureDetector = ! isBandChild && externalDetector == nullptr && v.powerOn &&
                         analyserInterestSamples.load (std::memory_order_relaxed) > 0;
    in.powerOn = v.powerOn;
    in.activeEq = &activeEq;

    auto& c0 = compressors[0];
    auto& c1 = compressors[1];
    // No style fade is running or due, and the clean path flag agrees with the active style.
    // Sharing and the fixed-style loops depend on this.
    auto settled = [] (const Compressor& c)
    {
        return ! c.styleFading && c.styleFadeRemaining == 0 && c.activeStyle == c.targetStyle &&
               c.cleanPathActive == (c.activeStyle == 0);
    };
    if (in.linkFull)
    {
        // At full link both channels receive the same detector value. With equal input gain and
        // identical states, one detector run therefore serves both.
        in.detectorShared =
            c0.detectorInputGain == c1.detectorInputGain && detectorsIdentical (c0.detector, c1.detector);
        in.cleanSharing = in.detectorShared && settled (c0) && settled (c1) && c0.activeStyle == 0 &&
                          c1.activeStyle == 0 && Compressor::canShareCleanDetector (c0, c1);
    }
    // Kept because the loop may clear in.detectorShared when it has to end sharing in mid-block.
    const bool sharedAtStart = in.detectorShared;

    const bool sameSettledStyle = settled (c0) && settled (c1) && c0.activeStyle == c1.activeStyle;
    // -1 selects the general loop, used when the two styles differ or one of them is still
    // changing.
    const int loopStyle = sameSettledStyle ? c0.activeStyle : -1;
    // Turns the runtime style into a compile-time constant, so the loops choose the gain call by
    // template argument and not once per sample.
    auto dispatch = [loopStyle] (auto run)
    {
        switch (loopStyle)
        {
            case 0:
                run (std::integral_constant<int, 0>{});
                break;
            case 1:
                run (std::integral_constant<int, 1>{});
                break;
            case 2:
                run (std::integral_constant<int, 2>{});
                break;
            case 3:
                run (std::integral_constant<int, 3>{});
                break;
            case 4:
                run (std::integral_constant<int, 4>{});
                break;
            default:
                run (std::integral_constant<int, -1>{});
                break;
        }
    };
    if (canRunStaged (in))
        dispatch ([this, &in] (auto style) { runStripStaged<decltype (style)::value> (in); });
    else
        dispatch ([this, &in] (auto style) { runStripLoop<decltype (style)::value> (in); });

    // Both detectors continue from identical states.
    if (sharedAtStart && in.detectorShared)
        c1.detector.copySignalStateFrom (c0.detector);
    // Needed for the same reason: while cleanSharing held, only c0 advanced its clean gain state.
    if (in.cleanSharing)
        copyCleanState (c1, c0);

    if (in.captureDetector)
    {
        // Counts the analyser's interest down by the samples delivered, so capturing stops unless
        // the counter is raised again.
        analyserInterestSamples.fetch_sub (n);
        pushSamplesForAnalyzer (analyserBlockBuffer, n);
    }

    saturationHandOff (buffer, v, n, defer);
}

// Works in place on the work buffer. On return channels 0 and 1 hold the compressed pair, 2 and 3
// the delayed uncompressed pair and, with band limiting, 4 and 5 the delayed remainder.
template <int Style> void NewProjectAudioProcessor::runStripLoop (const LoopInputs& in) noexcept
{
    auto& c0 = compressors[0];
    auto& c1 = compressors[1];
    float* const* w = in.work;
    const int ringLength = lookaheadRing.getNumSamples();
    // Four ring channels are needed, two for the main pair and two for the remainder, so that both
    // are delayed by the same amount.
    const bool ringUsable = ! in.dryDelayedByBlock && lookaheadRing.getNumChannels() >= 4 && ringLength > 0;
    float* ring[4] = {};
    if (ringUsable)
        for (int ch = 0; ch < 4; ++ch)
            ring[ch] = lookaheadRing.getWritePointer (ch);
    const bool fading = lookaheadFade.isRunning();
    const bool listenCapture = ! isBandChild && detectorCapture;
    float* captureL = in.captureDetector ? analyserBlockBuffer.getWritePointer (0) : nullptr;
    float* captureR = in.captureDetector ? analyserBlockBuffer.getWritePointer (1) : nullptr;
    int wpos = lookaheadRingWritePos;
    bool detectorShared = in.detectorShared, cleanSharing = in.cleanSharing;

    for (int j = 0; j < in.n; ++j)
    {
        const float xL = w[0][j], xR = w[1][j];
        float hL = xL, hR = xR;
        float rL = 0.0f, rR = 0.0f;
        if (! in.bandLimitBypassed)
        {
            rL = w[4][j];
            rR = w[5][j];
        }

        // Delay line: the compressors and the dry path see the main pair delayed by D.
        if (in.dryDelayedByBlock)
        {
            hL = w[2][j];
            hR = w[3][j];
        }
        else if (ringUsable)
        {
            // rL and rR are about to be replaced by their delayed values, while the ring needs the
            // current ones.
            const float liveRL = rL, liveRR = rR;
            if (fading)
            {
                hL = lookaheadFade.sample (ring[0], ringLength, wpos, in.D, xL, j);
                hR = lookaheadFade.sample (ring[1], ringLength, wpos, in.D, xR, j);
                if (! in.bandLimitBypassed)
                {
                    rL = lookaheadFade.sample (ring[2], ringLength, wpos, in.D, liveRL, j);
                    rR = lookaheadFade.sample (ring[3], ringLength, wpos, in.D, liveRR, j);
                }
            }
            else if (in.ringActive)
            {
                // Read before the write below, so the slot at wpos still holds the oldest sample.
                // With ringLength = 8, wpos = 3 and D = 5 the index is -2 and wraps to 6.
                int r = wpos - in.D;
                while (r < 0)
                    r += ringLength;
                while (r >= ringLength)
                    r -= ringLength;
                hL = ring[0][r];
                hR = ring[1][r];
                if (! in.bandLimitBypassed)
                {
                    rL = ring[2][r];
                    rR = ring[3][r];
                }
            }
            // Written even when D is 0, so the ring already holds recent signal when a delay is
            // switched in.
            ring[0][wpos] = xL;
            ring[1][wpos] = xR;
            if (! in.bandLimitBypassed)
            {
                ring[2][wpos] = liveRL;
                ring[3][wpos] = liveRR;
            }
            if (++wpos == ringLength)
                wpos = 0;
        }

        // Detector pair.
        double Q, S;
        if (in.external[0] != nullptr)
        {
            Q = in.external[0][j];
            S = in.external[1][j];
        }
        else
        {
            Q = xL;
            S = xR;
            if (! (in.m == 0.0))
            {
                // w[2] and w[3] still hold the sidechain input for this sample; they are
                // overwritten with the delayed pair further down. At m = 0.25 the detector hears
                // three quarters main and one quarter sidechain.
                Q = xL * (1.0 - in.m) + in.m * w[2][j];
                S = xR * (1.0 - in.m) + in.m * w[3][j];
            }
            if (listenCapture)
            {
                // Captured ahead of filterSidechain, because finishSidechainListen runs its own
                // bank of points over this signal.
                sidechainListenBuffer.setSample (0, j, (float)Q);
                sidechainListenBuffer.setSample (1, j, (float)S);
            }
            filterSidechain (Q, S, *in.activeEq);
            if (listenCapture)
            {
                auto& range = rangeFilters[0];
                if (range.enableTarget > 0.0 || range.enableAmount > 0.0)
                    range.process (Q, S, Q, S);
            }
        }

        // Link and mid/side.
        const double mid = (Q + S) * 0.5, diff = Q - S, linked = (mid + diff) * 0.5;
        double dLn, dRn;
        float aL = hL, aR = hR;
        if (! in.midSide)
        {
            // With a = 0.5, Q = 1 and S = 0, mid is 0.5 and the detectors get 0.75 and 0.25. Full
            // link takes its own branch, so both values are exactly equal, which sharing depends
            // on.
            if (in.linkFull)
                dLn = dRn = mid;
            else
            {
                dLn = (1.0 - in.a) * Q + in.a * mid;
                dRn = in.a * mid + (1.0 - in.a) * S;
            }
        }
        else
        {
            // Halved here, so the plain sum and difference at the output restore left and right
            // when no gain is applied.
            aL = (hL + hR) * 0.5f;
            aR = (hL - hR) * 0.5f;
            if (in.linkFull)
                dLn = dRn = linked;
            else
            {
                dLn = (1.0 - in.a) * mid + in.a * linked;
                dRn = (1.0 - in.a) * diff + in.a * linked;
            }
        }

        if (captureL != nullptr)
        {
            captureL[j] = (float)Q;
            captureR[j] = (float)S;
        }

        const double mode = (double)detectorModeRamp.getNextValue();

        if (fading)
        {
            const float t =
                (float)juce::jmin (lookaheadFade.position + j, lookaheadFade.length) / (float)lookaheadFade.length;
            // Smooth S-curve over the fade: t = 0.25 gives 0.156 and t = 0.5 gives 0.5, with zero
            // slope at both ends.
            c0.lookaheadBlend = c1.lookaheadBlend = (3.0f - 2.0f * t) * t * t;
        }

        // Levels.
        const double eL = dLn * c0.detectorInputGain, eR = dRn * c1.detectorInputGain;
        double levelL = 0.0, levelR = 0.0;
        if (detectorShared)
        {
            // Also false for NaN and infinity, so a non-finite detector value ends sharing and
            // both detectors then run on their own.
            if (dLn == dRn && std::abs (dLn) <= std::numeric_limits<double>::max())
            {
                const auto pair = c0.detector.processQuadrature (eL);
                levelL = levelR = std::sqrt (pair.i * pair.i + pair.q * pair.q);
            }
            else
            {
                // c1 takes over c0's state before either has seen this sample. For the rest of the
                // block sharing stays off.
                detectorShared = false;
                c1.detector.copySignalStateFrom (c0.detector);
                if (cleanSharing)
                {
                    copyCleanState (c1, c0);
                    cleanSharing = false;
                }
            }
        }
        // Tested again instead of using an else, so the sample that ended sharing is still
        // processed by both detectors.
        if (! detectorShared)
            GraveloxAllpassHilbertDetector::processStereo (stereoDetectorPath, c0.detector, c1.detector, eL, eR, levelL,
                                                           levelR);

        // Gain.
        double yL, yR;
        // These styles also take the raw detector value eL, while the others work from the level
        // alone.
        if constexpr (Style == 1 || Style == 2 || Style == -1)
            yL = c0.template processWithEnvelope<Style> ((double)aL, eL, mode, levelL);
        else
            yL = c0.template processWithEnvelope<Style> ((double)aL, mode, levelL);

        // c0 has just computed the gain for this sample, so c1 takes over its reduction and limit
        // flag and only applies them to its own audio.
        if (Style == 0 && cleanSharing)
        {
            c1.smoothedReductionDb = c0.reductionState;
            c1.limitEngaged = c0.limitEngaged;
            yR = c1.applyGainToAudio ((double)aR);
        }
        else if constexpr (Style == 1 || Style == 2 || Style == -1)
            yR = c1.template processWithEnvelope<Style> ((double)aR, eR, mode, levelR);
        else
            yR = c1.template processWithEnvelope<Style> ((double)aR, mode, levelR);

        if (in.midSide)
        {
            w[0][j] = (float)(yL + yR);
            w[1][j] = (float)(yL - yR);
        }
        else
        {
            w[0][j] = (float)yL;
            w[1][j] = (float)yR;
        }
        // The uncompressed pair leaves with the same delay as the compressed one, so the two stay
        // aligned.
        w[2][j] = hL;
        w[3][j] = hR;
        if (! in.bandLimitBypassed)
        {
            w[4][j] = rL;
            w[5][j] = rR;
        }

        // Meters are updated at samples 0, 512, 1024 and so on, counted from the block start, so a
        // block of 256 samples updates them once.
        if (in.powerOn && (j & 511) == 0)
        {
            gainReductionDb[0].store ((float)c0.appliedReductionDb, std::memory_order_relaxed);
            gainReductionDb[1].store ((float)c1.appliedReductionDb, std::memory_order_relaxed);
            grLimitActive.store (c0.limitEngaged || c1.limitEngaged, std::memory_order_relaxed);
        }
    }

    // If the block delay was used, processPreparedBlock has already moved this position, and
    // writing it back would undo that.
    if (ringUsable)
        lookaheadRingWritePos = wpos;
    // Reported back because the caller copies c0's states to c1 only if sharing lasted to the end
    // of the block.
    in.detectorShared = detectorShared;
    in.cleanSharing = cleanSharing;
}

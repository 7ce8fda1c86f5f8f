/*
 * Runs one block through up to five compressor bands and adds them back together. After the input
 * is copied, either one full-range band processes the buffer in place, or the audio and its
 * detector pair are split sample by sample into segments that go to band buffers or to a gap
 * buffer. The strips stop at their saturation, finishMultibandBands completes them together, and
 * the solo-weighted sum becomes the output. A dry copy, delayed by the total latency T, covers
 * every change of band structure. Ring positions carry over between blocks, so each path has to
 * advance them by n.
 */
#include "PluginProcessorInternal.h"

#include <complex>

namespace
{
/** A buffer over the first channels of storage for n samples; refers, never allocates. */
juce::AudioBuffer<float> viewOf (juce::AudioBuffer<float>& storage, int channels, int n)
{
    float* pointers[4] = {};
    // The count never exceeds the four pointer slots or the channels storage has, so a larger
    // request shrinks instead of exposing a null pointer.
    const int count = juce::jmin (channels, 4, storage.getNumChannels());
    for (int ch = 0; ch < count; ++ch)
        pointers[ch] = storage.getWritePointer (ch);
    // The buffer copies the pointer list, so the local array may go out of scope; the samples
    // belong to storage, which must outlive the view.
    return juce::AudioBuffer<float> (pointers, count, n);
}

// Stores n samples from writeIndex on and wraps at most once, so n must not exceed length. With
// length 1000, writeIndex 900 and n 256, the first 100 go to 900..999 and the other 156 to 0..155.
// Moving the index is left to the caller.
void writeRingOnly (const float* input, float* ring, int length, int writeIndex, int n) noexcept
{
    const int first = juce::jmin (n, length - writeIndex);
    std::copy (input, input + first, ring + writeIndex);
    if (n > first)
        std::copy (input + first, input + n, ring);
}
} // namespace

void NewProjectAudioProcessor::processMultiband (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept
{
    const int n = buffer.getNumSamples();
    const int C = getTotalNumOutputChannels();
    const int I = getTotalNumInputChannels();
    // A block that does not match the prepared channel counts or exceeds the prepared size leaves
    // the buffer as it came, and no ring, ramp or fade advances.
    if (C != inputCopy.getNumChannels() || I != bandBuffers[0].getNumChannels() || n <= 0 ||
        n > inputCopy.getNumSamples() || buffer.getNumChannels() < juce::jmax (C, I))
        return;
    const double fs = preparedSampleRate;

    // Layout: this block's unless a band edit is open or completed meanwhile.
    const int s0 = bandStructureSequence.load (std::memory_order_acquire);
    GraveloxMB::BandLayout layout = activeBandLayout;
    const bool layoutRead = readBandLayout (layout);

    const int count = bandCount();
    const int solo = soloBand.load (std::memory_order_relaxed);
    // A solo index outside the current band count counts as no solo. With a valid one, the other
    // bands and the gap ramp to 0, since the gap belongs to no band.
    const bool soloed = solo >= 0 && solo < count;
    for (int b = 0; b < 5; ++b)
        bandSoloGains[(size_t)b].setTargetValue (! soloed || b == solo ? 1.0f : 0.0f);
    gapSoloGain.setTargetValue (soloed ? 0.0f : 1.0f);

    // Structural changes wait until the output is the aligned dry signal.
    bool resetThisBlock = false;
    {
        const int X = crossoverLatencyFor (layout);
        // There are three cases. An equal structure only retunes the crossovers. A different one
        // first fades the output to dry while the old layout keeps running. Once the fade has
        // reached 0, the new layout is taken over where the switch cannot be heard.
        if (GraveloxMB::sameBandStructure (activeBandLayout, layoutCrossoverLatency, layout, X))
        {
            activeBandLayout = layout;
            updateMultibandCrossovers (activeBandLayout, false);
            // During a hold the fade must stay down; the countdown at the end of the block starts
            // it instead.
            if (structureHoldSamples == 0)
                structureFade.setTargetValue (1.0f);
        }
        else if (structureFade.getCurrentValue() > 0.0f)
        {
            // Drops the hold of an earlier change, whose countdown would otherwise turn the fade
            // up again.
            structureHoldSamples = 0;
            structureFade.setTargetValue (0.0f);
        }
        else
        {
            activeBandLayout = layout;
            layoutCrossoverLatency = X;
            updateMultibandCrossovers (activeBandLayout, true);
            // The rings still hold audio of the previous split, which would come out under the new
            // layout.
            for (auto& ring : bandDelayRings)
                ring.clear();
            bandDelayWritePositions.fill (0);
            structureFade.setCurrentAndTargetValue (0.0f);
            resetThisBlock = true;
            // Keeps the output dry until the delays have filled. A latency of 300 gives 428
            // samples; this is still the latency from before the change, so the hold is raised
            // again once T is known.
            structureHoldSamples = juce::jmax (128, pendingLatencySamples.load() + 128);
        }
    }
    const auto& L = activeBandLayout;
    const int crossovers = juce::jlimit (0, 10, (int)L.count);

    // The output overwrites buffer, so the split and the dry path read the input from this copy.
    for (int c = 0; c < C; ++c)
        inputCopy.copyFrom (c, 0, buffer, c, 0, n);

    // Every band runs the quality the host's strip runs, switching in the same block.
    const int requested = directParameterValues.oversampling != nullptr
                              ? juce::jlimit (0, 3, (int)directParameterValues.oversampling->load())
                              : 0;
    // While the frame holds its quality, a newly requested one waits, unless no quality has been
    // in use yet (a negative qualityInUse).
    const int q = frameHoldsQuality && qualityInUse >= 0 ? qualityInUse : requested;

    int T = 0;
    bool someActive = false;
    const bool singleBand = crossovers == 0 && L.segmentBand[0] == 0 && L.soloForcedMask == 0;
    if (singleBand)
    {
        // An odd sequence value marks an open band edit; the range filter then keeps its settings
        // for this block.
        if ((bandStructureSequence.load (std::memory_order_acquire) & 1) == 0)
        {
            if (detectorRangeOverridden (0))
            {
                const auto r = detectorRange (0);
                rangeFilters[0].setRange (r.low, r.high, maxCrossoverHz(), true);
            }
            else
            {
                // Only the target drops here. The filter counts as in use until enableAmount has
                // come down to 0 as well.
                rangeFilters[0].enableTarget = 0.0;
            }
        }
        // One full-range band: the strip takes the whole block with its own detector path and ignores
        // its band edges. It keeps its detector signal for the listen path and band 1's detector range
        // while either is in use.
        const auto& range = rangeFilters[0];
        detectorCapture = sidechainListen.load (std::memory_order_relaxed) || listenMix.isSmoothing() ||
                          listenMix.getCurrentValue() > 0.0f || range.enableTarget > 0.0 || range.enableAmount > 0.0;
        insideMultibandCall = true;
        processPreparedBlock (buffer, bypassed, nullptr, false);
        insideMultibandCall = false;
        detectorCapture = false;
        // Read after the strip has run, so a latency it changes in this block already applies to
        // the dry path.
        T = pendingLatencySamples.load();
        // The solo gains are not applied on this path but still advance, so no stale ramp is left
        // over when the split path runs again.
        gapSoloGain.skip (n);
        for (auto& g : bandSoloGains)
            g.skip (n);
        someActive = true;
    }
    else
    {
        auto* os = oversamplers[(size_t)q].get();
        // S is the delay of one strip: oversampler latency rounded to even, core delay and
        // look-ahead. T adds the crossover's X. If the three parts are 64, 10 and 176 and X is
        // 1024, S is 250 and T is 1274.
        const int S =
            GraveloxStrip::roundEven (os->latency) + GraveloxStrip::coreDelay (os->factor) + lookaheadFade.toDelay;
        const int X = layoutCrossoverLatency;
        T = S + X;
        // While a crossover with latency has no current bank, the output is dry at once. With T
        // 1274 and n 512 the hold is at least 1914 samples; a block uses up no more than n of
        // them, so it cannot run out before the next block checks again.
        if (X > 0 && crossover.currentBank < 0)
        {
            structureHoldSamples = juce::jmax (structureHoldSamples, T + n + 128);
            structureFade.setCurrentAndTargetValue (0.0f);
        }
        pendingLatencySamples.store (T);

        // Bit b is set when a segment belongs to band b. Two crossovers with segmentBand 0, 2, -1
        // give the mask 1 + 4 = 5 and a gap.
        int activeMask = 0;
        bool anyGap = false;
        for (int k = 0; k <= crossovers; ++k)
        {
            const int b = L.segmentBand[k];
            if (b >= 0 && b < 5)
                activeMask |= 1 << b;
            else
                anyGap = true;
        }
        someActive = activeMask != 0;
        const int forced = L.soloForcedMask;
        // Band 0 runs on this processor itself, so only the other strips need their parameters
        // copied; forced bands run no strip at all.
        for (int b = 1; b < 5; ++b)
            if ((activeMask >> b & 1) != 0 && (forced >> b & 1) == 0)
                copyMultibandParameters (b);

        // Detector-range filters, configured only from a layout read outside any band edit.
        const float M = maxCrossoverHz();
        std::array<bool, 5> rangeRuns{};
        // Catches an edit that began after the layout was read. The filters then keep their
        // previous settings instead of mixing the edges of two states.
        if (layoutRead && bandStructureSequence.load (std::memory_order_acquire) == s0)
        {
            for (int b = 0; b < 5; ++b)
            {
                auto& f = rangeFilters[(size_t)b];
                if ((activeMask >> b & 1) == 0 || (forced >> b & 1) != 0)
                    f.reset (fs);
                else if (detectorRangeOverridden (b))
                {
                    const auto r = detectorRange (b);
                    f.setRange (r.low, r.high, M, true);
                }
                else
                    f.enableTarget = 0.0;
            }
        }
        // A filter that was just switched off keeps running while its enableAmount is above 0, so
        // it is not cut off in one step.
        for (int b = 0; b < 5; ++b)
            rangeRuns[(size_t)b] = (activeMask >> b & 1) != 0 && (rangeFilters[(size_t)b].enableTarget > 0.0 ||
                                                                  rangeFilters[(size_t)b].enableAmount > 0.0);

        // Detector source.
        auto& mixRamp = parameterRamps[10];
        if (mixRamp.value != nullptr &&
            ! juce::approximatelyEqual (mixRamp.value->load(), mixRamp.ramp.getTargetValue()))
            mixRamp.ramp.setTargetValue (mixRamp.value->load());
        const float mixBefore = mixRamp.ramp.getCurrentValue();
        mixRamp.ramp.skip (n);
        // One mix value serves the whole block: the mean of the ramp before and after it, as a
        // fraction. A ramp from 20 to 40 percent gives 0.3.
        const double mix = (double)((mixBefore + mixRamp.ramp.getCurrentValue()) * 0.5f / 100.0f);
        const int sideChannels = getBusCount (true) >= 2 ? getChannelCountOfBus (true, 1) : 0;
        const bool useSide = sideChannels > 0 && mix != 0.0;
        const float* sideL =
            useSide ? buffer.getReadPointer (getChannelIndexInProcessBlockBuffer (true, 1, 0)) : nullptr;
        // A mono sidechain makes both indices 0 and so feeds both sides. The main input does the
        // same through C - 1.
        const float* sideR =
            useSide ? buffer.getReadPointer (getChannelIndexInProcessBlockBuffer (true, 1, sideChannels - 1)) : nullptr;

        updateSidechainEQ();
        const auto activeEq = activeSidechainEQ();
        // Each fed block takes n from the interest counter, so feeding ends by itself unless the
        // counter is raised again.
        const bool feeding =
            ! bypassed && directParameterValues.power != nullptr && directParameterValues.power->load() > 0.5f &&
            analyserInterestSamples.load (std::memory_order_relaxed) > 0 && analyserBlockBuffer.getNumSamples() >= n;
        bool gliding = false;
        for (int e = 0; e < crossovers; ++e)
            gliding = gliding || crossoverAppliedHz[(size_t)e] != crossoverTargetHz[(size_t)e];

        const float* in0 = inputCopy.getReadPointer (0);
        const float* in1 = inputCopy.getReadPointer (C - 1);
        const int detectorRingLength = detectorDelayRing.getNumSamples();
        const int detectorDelay = juce::jlimit (0, juce::jmax (0, detectorRingLength - 1), X);
        const int gapRingLength = gapDelayRing.getNumSamples();
        // The gap passes through no strip and is delayed by S instead, to stay in line with the
        // bands.
        const int gapDelay = juce::jlimit (0, gapRingLength - 1, S);
        float* listenL = sidechainListenBuffer.getWritePointer (0);
        float* listenR = sidechainListenBuffer.getWritePointer (1);
        std::array<float*, 5> band0{}, band1{};
        std::array<double*, 5> detector0{}, detector1{};
        for (int b = 0; b < 5; ++b)
        {
            if ((activeMask >> b & 1) == 0)
                continue;
            band0[(size_t)b] = bandBuffers[(size_t)b].getWritePointer (0);
            band1[(size_t)b] = C == 2 ? bandBuffers[(size_t)b].getWritePointer (1) : nullptr;
            detector0[(size_t)b] = bandDetectorBuffers[(size_t)b].getWritePointer (0);
            detector1[(size_t)b] = bandDetectorBuffers[(size_t)b].getWritePointer (1);
        }
        // A frame holds the main pair in v[0] and v[1] and the detector pair in v[2] and v[3], so
        // both go through the same split. Ten crossovers give at most eleven segments.
        GraveloxMinimumPhase::Frame segments[11];

        // The detector pair through the sidechain filters stage by stage over the block, as the staged
        // strip does (the same values as sample by sample); the per-sample form stays the reference.
        const bool blockwiseDetector =
            stagedStripEnabled && splitDetector.getNumChannels() >= 4 && n <= splitDetector.getNumSamples();
        double* filteredL = blockwiseDetector ? splitDetector.getWritePointer (0) : nullptr;
        double* filteredR = blockwiseDetector ? splitDetector.getWritePointer (1) : nullptr;
        if (blockwiseDetector)
        {
            for (int i = 0; i < n; ++i)
            {
                double dL = in0[i], dR = in1[i];
                if (useSide)
                {
                    dL = in0[i] * (1.0 - mix) + (double)sideL[i] * mix;
                    dR = in1[i] * (1.0 - mix) + (double)sideR[i] * mix;
                }
                // The listen path gets the mixed source as it is before the sidechain filters.
                listenL[i] = (float)dL;
                listenR[i] = (float)dR;
                filteredL[i] = dL;
                filteredR[i] = dR;
            }
            filterSidechainBlock (filteredL, filteredR, splitDetector.getWritePointer (2),
                                  splitDetector.getWritePointer (3), n, activeEq);
        }

        for (int i = 0; i < n; ++i)
        {
            // Moving crossover frequencies are updated at every sixteenth sample, starting with
            // the first: four times in a block of 64.
            if (gliding && (i & 15) == 0)
                applyMultibandCrossovers (crossovers);
            const float mL = in0[i], mR = in1[i];
            double dL, dR;
            if (blockwiseDetector)
            {
                dL = filteredL[i];
                dR = filteredR[i];
            }
            else
            {
                dL = mL;
                dR = mR;
                if (useSide)
                {
                    dL = mL * (1.0 - mix) + (double)sideL[i] * mix;
                    dR = mR * (1.0 - mix) + (double)sideR[i] * mix;
                }
                listenL[i] = (float)dL;
                listenR[i] = (float)dR;
                filterSidechain (dL, dR, activeEq);
            }

            // The range filters work on the unsplit detector pair, which has to be delayed by X to
            // meet the crossover output of the same moment.
            double rL = dL, rR = dR;
            if (detectorDelay > 0)
            {
                // With a ring of 1024, write position 10 and delay 100, the read index is -90 +
                // 1024 = 934. The delay stays below the ring length, so the slot read here is
                // never the one written next.
                int read = detectorDelayWritePosition - detectorDelay;
                if (read < 0)
                    read += detectorRingLength;
                rL = detectorDelayRing.getSample (0, read);
                rR = detectorDelayRing.getSample (1, read);
                detectorDelayRing.setSample (0, detectorDelayWritePosition, dL);
                detectorDelayRing.setSample (1, detectorDelayWritePosition, dR);
                if (++detectorDelayWritePosition == detectorRingLength)
                    detectorDelayWritePosition = 0;
            }
            if (feeding)
            {
                analyserBlockBuffer.setSample (0, i, (float)dL);
                analyserBlockBuffer.setSample (1, i, (float)dR);
            }

            if (crossovers == 0)
            {
                segments[0] = { { mL, mR, dL, dR } };
            }
            else if (X == 0)
            {
                const GraveloxMinimumPhase::Frame frame{ { mL, mR, dL, dR } };
                minimumPhaseSplit.process (frame, crossovers, crossoverHz.data(), segments);
            }
            else
            {
                const int p = crossover.readPos;
                std::complex<float> previous[2] = {};
                // Each lowpass holds everything below its edge, left in the real and right in the
                // imaginary part, so a segment is the difference between neighbours. Lowpasses of
                // 0.2 and 0.5 with a delayed input of 0.9 give 0.2, 0.3 and 0.4, which add up to
                // the input again.
                for (int e = 0; e < crossovers; ++e)
                {
                    const auto lowMain = crossover.lowpassOut[0][(size_t)e][(size_t)p];
                    const auto lowDetector = crossover.lowpassOut[1][(size_t)e][(size_t)p];
                    const auto main = lowMain - previous[0];
                    const auto det = lowDetector - previous[1];
                    segments[e] = { { main.real(), main.imag(), det.real(), det.imag() } };
                    previous[0] = lowMain;
                    previous[1] = lowDetector;
                }
                const auto main = crossover.delayedInput[0][(size_t)p] - previous[0];
                const auto det = crossover.delayedInput[1][(size_t)p] - previous[1];
                segments[crossovers] = { { main.real(), main.imag(), det.real(), det.imag() } };
                // The frame is stored after this position's outputs have been read. Once readPos
                // reaches partitionSize, finish handles the whole partition and reading starts
                // over at 0.
                crossover.writeFrame ({ mL, mR }, { (float)dL, (float)dR });
                if (++crossover.readPos >= crossover.partitionSize)
                {
                    crossover.finish (crossoverHz);
                    crossover.readPos = 0;
                }
            }

            double gL = 0.0, gR = 0.0;
            for (int k = 0; k <= crossovers; ++k)
            {
                const auto& s = segments[k];
                const int b = L.segmentBand[k];
                if (b < 0 || b > 4)
                {
                    // Gap segments need no separate handling and are summed into one signal.
                    gL += s.v[0];
                    gR += s.v[1];
                    continue;
                }
                band0[(size_t)b][i] = (float)s.v[0];
                if (band1[(size_t)b] != nullptr)
                    band1[(size_t)b][i] = (float)s.v[1];
                // A forced band is only delayed, so it needs audio but no detector signal.
                if ((forced >> b & 1) != 0)
                    continue;
                double eL = s.v[2], eR = s.v[3];
                // The filter gets the delayed full-range pair next to the band's own split pair;
                // what is in eL and eR afterwards drives the strip.
                if (rangeRuns[(size_t)b])
                    rangeFilters[(size_t)b].process (rL, rR, eL, eR);
                detector0[(size_t)b][i] = eL;
                detector1[(size_t)b][i] = eR;
            }

            if (anyGap)
            {
                const double g[2] = { gL, gR };
                for (int c = 0; c < C; ++c)
                {
                    float* ring = gapDelayRing.getWritePointer (c);
                    const float x = (float)g[c];
                    // The delayed value is read before x enters the ring, and the position moves
                    // only after every channel has used it.
                    gapBuffer.setSample (
                        c, i, lookaheadFade.sample (ring, gapRingLength, gapDelayWritePosition, gapDelay, x, i));
                    ring[gapDelayWritePosition] = x;
                }
                if (++gapDelayWritePosition == gapRingLength)
                    gapDelayWritePosition = 0;
            }
        }

        if (feeding)
        {
            analyserInterestSamples.fetch_sub (n);
            pushSamplesForAnalyzer (analyserBlockBuffer, n);
        }

        // Band blocks: every strip stops at its oversampled saturation input.
        int deferredMask = 0;
        for (int b = 0; b < 5; ++b)
        {
            if ((activeMask >> b & 1) == 0)
                continue;
            auto& bandBuffer = bandBuffers[(size_t)b];
            // Forced bands skip the strip and are delayed by S, which keeps them aligned with the
            // bands that run one.
            if ((forced >> b & 1) != 0)
            {
                auto& ring = bandDelayRings[(size_t)b];
                const int length = ring.getNumSamples();
                int& position = bandDelayWritePositions[(size_t)b];
                for (int c = 0; c < C; ++c)
                {
                    GraveloxDelayCopy::processFaded (bandBuffer.getReadPointer (c), ring.getWritePointer (c),
                                                     bandDelayScratch.getWritePointer (c), length, position,
                                                     juce::jlimit (0, length - 1, S), n, lookaheadFade);
                    bandBuffer.copyFrom (c, 0, bandDelayScratch, c, 0, n);
                }
                position = (position + n) % length;
                continue;
            }
            auto view = viewOf (bandBuffer, I, n);
            if (b == 0)
            {
                bandQuality = q;
                insideMultibandCall = insideBandCall = true;
                processPreparedBlock (view, false, &bandDetectorBuffers[0], true);
                insideMultibandCall = insideBandCall = false;
            }
            else
            {
                // Bands 1 to 4 use children 0 to 3. A missing child leaves its bit out of
                // deferredMask, so its buffer joins the sum as the split wrote it.
                auto* child = bandChildren[(size_t)b - 1].get();
                if (child == nullptr)
                    continue;
                // Quality and look-ahead must equal the host's: both enter S, and a child with
                // other values would no longer line up in the sum.
                child->bandQuality = q;
                child->lookaheadFade = lookaheadFade;
                child->analyserInterestSamples.store (0, std::memory_order_relaxed);
                // Every band saturates with the host's kernel choices.
                child->nativeBlockWidth = nativeBlockWidth;
                child->quinticKernelWord = quinticKernelWord;
                child->ecoKernelWord = ecoKernelWord;
                child->stagedStripEnabled = stagedStripEnabled;
                child->processPreparedBlock (view, false, &bandDetectorBuffers[(size_t)b], true);
            }
            deferredMask |= 1 << b;
        }
        if ((deferredMask & 1) == 0 && qualityInUse != q)
        {
            // Band 1 did not run: keep the frame's quality record in step, and set the strip up
            // afresh when it runs again.
            qualityInUse = q;
            setupPending = 1;
        }

        // Has to come before the solo gains and the sum, since the band buffers are not final
        // until the deferred stages have run.
        finishMultibandBands (deferredMask, n);

        // Solo gains.
        auto applyGain = [n] (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& gain,
                              juce::AudioBuffer<float>& target, int channels)
        {
            if (! gain.isSmoothing())
            {
                if (gain.getCurrentValue() != 1.0f)
                    for (int c = 0; c < channels; ++c)
                        target.applyGain (c, 0, n, gain.getCurrentValue());
                return;
            }
            for (int i = 0; i < n; ++i)
            {
                const float v = gain.getNextValue();
                for (int c = 0; c < channels; ++c)
                    target.getWritePointer (c)[i] *= v;
            }
        };
        if (anyGap)
            applyGain (gapSoloGain, gapBuffer, C);
        else
            gapSoloGain.skip (n);
        for (int b = 0; b < 5; ++b)
        {
            if ((activeMask >> b & 1) != 0)
                applyGain (bandSoloGains[(size_t)b], bandBuffers[(size_t)b], C);
            else
                bandSoloGains[(size_t)b].skip (n);
        }

        // Sum of the gap and the bands in band order.
        for (int c = 0; c < C; ++c)
        {
            // From here on buffer is output. The sidechain channels were read through pointers
            // into it, so the split must be finished by now.
            float* out = buffer.getWritePointer (c);
            if (anyGap)
                std::copy (gapBuffer.getReadPointer (c), gapBuffer.getReadPointer (c) + n, out);
            else
                std::fill (out, out + n, 0.0f);
            for (int b = 0; b < 5; ++b)
                if ((activeMask >> b & 1) != 0)
                    juce::FloatVectorOperations::add (out, bandBuffers[(size_t)b].getReadPointer (c), n);
        }

        // Meters of the selected band.
        const int selected = juce::jlimit (0, 4, selectedBand.load (std::memory_order_relaxed));
        auto* meterSource = bandProcessor (selected);
        // A selected band that runs no strip shows no gain reduction. Band 0 needs no copy,
        // because its strip writes these meters on this processor.
        if ((activeMask >> selected & 1) == 0 || (forced >> selected & 1) != 0 || meterSource == nullptr)
        {
            gainReductionDb[0] = gainReductionDb[1] = 0.0f;
            grLimitActive = false;
            autoGainPulse = 0.0f;
        }
        else if (meterSource != this)
        {
            gainReductionDb[0] = meterSource->gainReductionDb[0].load();
            gainReductionDb[1] = meterSource->gainReductionDb[1].load();
            grLimitActive = meterSource->grLimitActive.load();
            autoGainPulse = meterSource->autoGainPulse.load();
        }
    }

    // Dry path and structure fade.
    if (resetThisBlock)
        structureHoldSamples = juce::jmax (structureHoldSamples, T + 128);
    {
        const int length = dryDelayRing.getNumSamples();
        const int D = juce::jlimit (0, length - 1, T);
        const bool steady =
            structureHoldSamples < 1 && ! structureFade.isSmoothing() && structureFade.getCurrentValue() == 1.0f;
        for (int c = 0; c < C; ++c)
        {
            // When only the processed signal is heard, the input is just stored. The ring must
            // still be fed, or a later fade to dry would find old audio in it.
            if (someActive && ! bypassed && steady)
                writeRingOnly (inputCopy.getReadPointer (c), dryDelayRing.getWritePointer (c), length,
                               dryDelayWritePosition, n);
            else
                GraveloxDelayCopy::processFaded (inputCopy.getReadPointer (c), dryDelayRing.getWritePointer (c),
                                                 gapBuffer.getWritePointer (c), length, dryDelayWritePosition, D, n,
                                                 lookaheadFade);
        }
        dryDelayWritePosition = (dryDelayWritePosition + n) % length;

        if (structureHoldSamples == 0 && ! structureFade.isSmoothing())
        {
            // The fade is settled, so the output is either left as it is or replaced by the dry
            // signal as a whole.
            if (! (someActive && structureFade.getCurrentValue() > 0.0f))
                for (int c = 0; c < C; ++c)
                    buffer.copyFrom (c, 0, gapBuffer, c, 0, n);
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                // With 100 samples of hold left, samples 0 to 98 are dry and sample 99 takes the
                // first step of the fade.
                if (structureHoldSamples >= 1 && --structureHoldSamples == 0)
                    structureFade.setTargetValue (1.0f);
                const float v = structureFade.getNextValue();
                for (int c = 0; c < C; ++c)
                {
                    const float dry = gapBuffer.getSample (c, i);
                    float* out = buffer.getWritePointer (c) + i;
                    if (! someActive || v <= 0.0f)
                        *out = dry;
                    else if (v < 1.0f)
                        *out = dry + (*out - dry) * v;
                }
            }
        }
    }

    finishSidechainListen (buffer, T, bypassed);
}

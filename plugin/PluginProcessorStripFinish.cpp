/*
 * Takes one block through the saturation path and out to the host buffer, split so that the second
 * half can be run later. saturationHandOff decides whether the path is active, keeps a
 * latency-aligned copy, upsamples, and records what remains to be done in preparedBlock.
 * finishSaturationScalar and finishSaturationAlignment then shape and time-align the upsampled
 * channels, and finishPreparedBlock downsamples, mixes dry and wet with automatic gain and writes
 * the output. Ring positions, warm-up, fade and gain countdown persist between blocks, so a
 * pending block must be finished before the next hand-off, which resets preparedBlock.
 */
#include "PluginProcessorInternal.h"

using GraveloxStrip::roundEven;

// With defer false the whole block is finished before returning. With defer true it returns with
// preparedBlock.pending set and leaves saturation, mixing and output to a later
// finishPreparedBlock call. workBuffer holds the wet pair in channels 0 and 1 and the dry pair in
// 2 and 3, plus a second pair in 4 and 5 that exists only while the band limit is not bypassed.
void NewProjectAudioProcessor::saturationHandOff (juce::AudioBuffer<float>& buffer, const BlockValues& v, int n,
                                                  bool defer)
{
    const int channels = v.bandLimitBypassed ? 4 : 6;
    const size_t factor = activeOversampler->factor;
    const int P = saturationPathLatency;

    // Activity of the saturation path: off at amount 0, idle after two seconds of silence.
    const bool wasIdle = saturationIdle;
    bool active = false;
    // Written as a negated comparison so that a NaN amount also counts as off. Clearing
    // saturationIdle here means that turning the amount up again goes through the warm-up and
    // fade, unlike waking from silence.
    if (! (v.saturationShaped > 0.0f))
    {
        saturationSilentSamples = 0;
        saturationIdle = false;
    }
    else if (saturationWarmup != 0 || saturationFadeLeft != 0)
    {
        // A running warm-up or fade counts as activity, so silence cannot switch the path off
        // halfway through the transition.
        saturationSilentSamples = 0;
        saturationIdle = false;
        active = true;
    }
    else
    {
        bool sound = false;
        if (! workBuffer.hasBeenCleared())
            for (int ch = 0; ch < channels && ! sound; ++ch)
                sound = workBuffer.getMagnitude (ch, 0, n) > 1e-9f;
        if (sound)
        {
            saturationSilentSamples = 0;
            active = true;
        }
        else
        {
            const int hold = juce::jmax (1, roundEven (2.0 * preparedSampleRate));
            // Capped at hold so the counter cannot overflow in a long silence. At 48000 Hz hold is
            // 96000, so with blocks of 512 the path goes idle on the 188th silent block, where
            // 96256 is capped to 96000.
            saturationSilentSamples = juce::jmin (saturationSilentSamples + n, hold);
            active = saturationSilentSamples < hold;
        }
        saturationIdle = ! active;
    }

    // The finishing methods read their settings from this snapshot, so they do not need
    // BlockValues and a deferred finish still uses the values of its own block.
    preparedBlock = {};
    preparedBlock.powerOn = v.powerOn;
    preparedBlock.saturationActive = active;
    preparedBlock.noOversampling = factor == 1;
    preparedBlock.bandLimitBypassed = v.bandLimitBypassed;
    preparedBlock.workChannelCount = channels;
    preparedBlock.mix = v.mix;
    preparedBlock.randomness = v.randomness;
    preparedBlock.ratio = v.ratio;
    preparedBlock.saturationAmount = v.saturationShaped;

    // Latency-aligned bypass, kept running so a later bypass continues seamlessly.
    const int alignLength = alignRing.getNumSamples();
    // Once the path runs undisturbed nobody reads alignedCopy, so only the ring needs feeding.
    // Factor 1 is excluded because finishPreparedBlock then takes channels 2 and up from
    // alignedCopy.
    const bool fullyRunning =
        active && saturationPrimed && factor != 1 && saturationWarmup <= 0 && saturationFadeLeft <= 0;
    if (! fullyRunning)
    {
        for (int ch = 0; ch < channels; ++ch)
            GraveloxDelayCopy::process (workBuffer.getReadPointer (ch), alignRing.getWritePointer (ch),
                                        alignedCopy.getWritePointer (ch), alignLength, alignWritePos, P, n);
        // Advanced once after the loop, since all channels share the same write position.
        alignWritePos = (alignWritePos + n) % alignLength;
        if (! active)
        {
            // Forces a reset of the path the next time it becomes active. Until then the delayed
            // copy stands in for the saturated signal, so the latency stays at P.
            saturationPrimed = false;
            for (int ch = 0; ch < channels; ++ch)
                workBuffer.copyFrom (ch, 0, alignedCopy, ch, 0, n);
            preparedBlock.pending = true;
            if (! defer)
                finishPreparedBlock (buffer);
            return;
        }
    }
    else
    {
        // Splits the write where the ring wraps. With length 1000, position 900 and n 256, 100
        // samples go to the end, 156 to the start, and the next position is 156.
        const int first = juce::jmin (n, alignLength - alignWritePos);
        for (int ch = 0; ch < channels; ++ch)
        {
            alignRing.copyFrom (ch, alignWritePos, workBuffer, ch, 0, first);
            if (n > first)
                alignRing.copyFrom (ch, 0, workBuffer, ch, first, n - first);
        }
        alignWritePos = (alignWritePos + n) % alignLength;
    }

    // Restart behind a warm-up and a fade, unless the path was silent.
    if (! saturationPrimed)
    {
        activeOversampler->reset();
        for (auto& ring : saturationAlignRings)
            ring.fill (0.0f);
        saturationAlignIndex = 0;
        saturatorFilters.reset();
        for (auto& s : saturators)
            s.reset();
        // After a reset the path needs P samples before its input emerges, so the aligned copy is
        // heard for that long and then faded out. Waking from idle skips both, because the signal
        // before was silent and a cleared state already matches it.
        saturationWarmup = wasIdle ? 0 : P;
        saturationFadeLeft = wasIdle ? 0 : saturationFadeLength;
        saturationPrimed = true;
    }

    preparedBlock.twoSaturators = saturators.size() > 1;
    if (factor > 1)
    {
        juce::dsp::AudioBlock<float> work (workBuffer.getArrayOfWritePointers(), (size_t)channels, 0, (size_t)n);
        const bool reference = activeOversampler->hasReferenceFilter();
        if (reference)
            activeOversampler->processHostReferences (work, (size_t)channels);
        else
            preparedBlock.allChannelsUpsampled = true;
        // With a reference filter only the wet pair is upsampled. Otherwise every work channel is,
        // and allChannelsUpsampled makes finishSaturationAlignment delay the extra ones too.
        const size_t upChannels = reference ? 2 : (size_t)channels;
        auto up = activeOversampler->processSamplesUp (juce::dsp::AudioBlock<const float> (work), upChannels);
        preparedBlock.upsampledLength = (int)up.getNumSamples();
        // The saturators work in place through these pointers, and processSamplesDown later picks
        // up the result from the oversampler without being handed them again.
        for (size_t ch = 0; ch < upChannels; ++ch)
            preparedBlock.upsampledChannels[ch] = up.getChannelPointer (ch);
        preparedBlock.factorAtLeastTwo = (int)factor;
        preparedBlock.factorMinusTwo = (int)factor - 2;
        if (! defer)
            finishSaturationScalar();
        // Tells finishPreparedBlock how many channels to bring back down. Unlike upsampledLength,
        // it is not cleared by finishSaturationAlignment.
        preparedBlock.upsampledChannelCount = (int)upChannels;
    }
    else
    {
        preparedBlock.allChannelsUpsampled = false;
        preparedBlock.upsampledLength = n;
        preparedBlock.factorMinusTwo = 0;
        preparedBlock.factorAtLeastTwo = 2;
        // Without oversampling the saturators work directly on the wet pair in workBuffer.
        preparedBlock.upsampledChannels[0] = workBuffer.getWritePointer (0);
        preparedBlock.upsampledChannels[1] = workBuffer.getWritePointer (1);
        if (! defer)
            finishSaturationScalar();
    }

    preparedBlock.pending = true;
    if (! defer)
        finishPreparedBlock (buffer);
}

// Runs the saturators over the prepared channels and then aligns them. A length of zero means
// there is nothing left to do, which makes a second call for the same block harmless.
void NewProjectAudioProcessor::finishSaturationScalar() noexcept
{
    const int N = preparedBlock.upsampledLength;
    if (N <= 0)
        return;
    if (preparedBlock.twoSaturators)
        Saturator::processStereoBlock (saturators[0], saturators[1], preparedBlock.upsampledChannels[0],
                                       preparedBlock.upsampledChannels[1], N);
    else
        saturators[0].processBlock (preparedBlock.upsampledChannels[0], N);
    finishSaturationAlignment();
}

// Delays the wet pair by factor - 2 upsampled samples and, if the other channels were upsampled
// too, those by the full factor. At factor 4 that is 2 and 4, at factor 2 it is 0 and 2, so the
// difference is always two samples.
void NewProjectAudioProcessor::finishSaturationAlignment() noexcept
{
    const int N = preparedBlock.upsampledLength;
    if (N <= 0)
        return;
    const int c = preparedBlock.factorMinusTwo, h = preparedBlock.factorAtLeastTwo;
    if (c != 0 || preparedBlock.allChannelsUpsampled)
    {
        // Each ring writes before it reads, so a delay d gives exactly d samples.
        const int start = saturationAlignIndex;
        auto delay = [&] (int ch, int d)
        {
            auto& ring = saturationAlignRings[(size_t)ch];
            float* x = preparedBlock.upsampledChannels[(size_t)ch];
            // Every channel starts from the same index, and the shared one moves on only after all
            // of them are done. The mask wraps at 16, so a delay has to stay below 16.
            int e = start;
            for (int k = 0; k < N; ++k)
            {
                ring[(size_t)e] = x[k];
                x[k] = ring[(size_t)((e - d) & 15)];
                e = (e + 1) & 15;
            }
        };
        if (c != 0)
        {
            delay (0, c);
            delay (1, c);
        }
        if (preparedBlock.allChannelsUpsampled)
            for (int ch = 2; ch < preparedBlock.workChannelCount; ++ch)
                delay (ch, h);
        saturationAlignIndex = (start + N) & 15;
    }
    // Marks the saturation step as done, so the call at the start of finishPreparedBlock returns
    // at once if the hand-off already ran it.
    preparedBlock.upsampledLength = 0;
    preparedBlock.upsampledChannels = {};
}

// Completes a pending block and does nothing if none is waiting, so it can be called again without
// processing the audio twice.
void NewProjectAudioProcessor::finishPreparedBlock (juce::AudioBuffer<float>& buffer) noexcept
{
    if (! preparedBlock.pending)
        return;
    finishSaturationScalar();
    preparedBlock.pending = false;

    const int n = buffer.getNumSamples();
    const int mc = juce::jmin (2, getChannelCountOfBus (true, 0));
    const int mainStart = getChannelIndexInProcessBlockBuffer (true, 0, 0);
    const int channels = preparedBlock.workChannelCount;

    if (preparedBlock.saturationActive)
    {
        if (preparedBlock.noOversampling)
        {
            // These channels skip the saturators, so they take the delayed copy to stay in time
            // with the wet pair.
            for (int ch = 2; ch < channels; ++ch)
            {
                if (alignedCopy.hasBeenCleared())
                    workBuffer.clear (ch, 0, n);
                else
                    workBuffer.copyFrom (ch, 0, alignedCopy, ch, 0, n);
            }
        }
        else if (preparedBlock.upsampledChannelCount > 0)
        {
            juce::dsp::AudioBlock<float> work (workBuffer.getArrayOfWritePointers(),
                                               (size_t)workBuffer.getNumChannels(), 0, (size_t)n);
            activeOversampler->processSamplesDown (work, (size_t)preparedBlock.upsampledChannelCount);
        }
        preparedBlock.upsampledChannelCount = 0;

        if (! preparedBlock.filtersDone)
            saturatorFilters.processStereoBlock (workBuffer.getWritePointer (0), workBuffer.getWritePointer (1), n);

        if (saturationWarmup > 0 || saturationFadeLeft > 0)
        {
            for (int j = 0; j < n; ++j)
            {
                float g = 1.0f;
                if (saturationWarmup > 0)
                {
                    --saturationWarmup;
                    g = 0.0f;
                }
                else if (saturationFadeLeft > 0)
                {
                    // Starts at 0 and rises by one step per frame: with a length of 480 the first
                    // frame gets 0 and the last 479/480, after which g stays 1. Both counters move
                    // once per frame, not per channel, so all channels cross over together.
                    g = 1.0f - (float)saturationFadeLeft / (float)saturationFadeLength;
                    --saturationFadeLeft;
                }
                for (int ch = 0; ch < channels; ++ch)
                {
                    const float a = alignedCopy.getSample (ch, j);
                    const float x = workBuffer.getSample (ch, j);
                    workBuffer.setSample (ch, j, a + (x - a) * g);
                }
            }
        }
    }

    // Dry/wet with the loudness-matched automatic gain.
    if (n > 0)
    {
        float* wL = workBuffer.getWritePointer (0);
        float* wR = workBuffer.getWritePointer (1);
        const float* dL = workBuffer.getReadPointer (2);
        const float* dR = workBuffer.getReadPointer (3);
        const float* rL = preparedBlock.bandLimitBypassed ? nullptr : workBuffer.getReadPointer (4);
        const float* rR = preparedBlock.bandLimitBypassed ? nullptr : workBuffer.getReadPointer (5);
        const float W = preparedBlock.mix;
        // At full mix without channels 4 and 5 the dry part is zero, so the output is just the
        // gain times the wet signal.
        const bool fullWet = W == 1.0f && preparedBlock.bandLimitBypassed;
        auto dryOf = [&] (const float* d, const float* r, int j)
        { return (1.0f - W) * d[j] + (r != nullptr ? r[j] : 0.0f); };
        auto inOf = [&] (const float* d, const float* r, int j) { return r != nullptr ? d[j] + r[j] : d[j]; };

        // The gain only moves at endBlock, so each run between two updates is measured first and
        // then scaled, in the same order per object as sample by sample.
        float* const gains = finishScratch.getWritePointer (6);
        int j = 0;
        while (j < n)
        {
            // The countdown carries over between calls, so gain updates do not depend on the
            // host's block size. With 100 left, an update interval of 128 and n 256, the runs are
            // 100, 128 and 28, leaving 100. The minimum of 1 guarantees that the loop advances.
            const int end = j + juce::jmin (n - j, juce::jmax (autoGainCountdown, 1));
            if (fullWet)
            {
                autoGain.observeFullWetBlock (dL + j, dR + j, wL + j, wR + j, end - j);
                autoGain.getNextGains (gains + j, end - j);
                for (int k = j; k < end; ++k)
                {
                    wL[k] = gains[k] * wL[k];
                    wR[k] = gains[k] * wR[k];
                }
            }
            else
            {
                float* m[6];
                for (int ch = 0; ch < 6; ++ch)
                    m[ch] = finishScratch.getWritePointer (ch);
                if (rL != nullptr && rR != nullptr)
                {
                    for (int k = j; k < end; ++k)
                    {
                        // Scratch channels 0 and 1 hold the full input, 2 and 3 the unscaled dry
                        // part, 4 and 5 the wet part. The r signal is added at full level whatever
                        // the mix: with W 0.25, d 0.4, r 0.1 and w 0.8 the input is 0.5, the dry
                        // part 0.4 and the wet part 0.2, giving 0.6 at unity gain.
                        m[0][k] = dL[k] + rL[k];
                        m[1][k] = dR[k] + rR[k];
                        m[2][k] = (1.0f - W) * dL[k] + rL[k];
                        m[3][k] = (1.0f - W) * dR[k] + rR[k];
                    }
                }
                else
                {
                    for (int k = j; k < end; ++k)
                    {
                        m[0][k] = inOf (dL, rL, k);
                        m[1][k] = inOf (dR, rR, k);
                        m[2][k] = dryOf (dL, rL, k);
                        m[3][k] = dryOf (dR, rR, k);
                    }
                }
                for (int k = j; k < end; ++k)
                {
                    m[4][k] = W * wL[k];
                    m[5][k] = W * wR[k];
                }
                autoGain.observeBlock (m[0] + j, m[1] + j, m[2] + j, m[3] + j, m[4] + j, m[5] + j, end - j);
                autoGain.getNextGains (gains + j, end - j);
                for (int k = j; k < end; ++k)
                {
                    wL[k] = gains[k] * m[4][k] + m[2][k];
                    wR[k] = gains[k] * m[5][k] + m[3][k];
                }
            }
            autoGainCountdown -= end - j;
            if (autoGainCountdown <= 0)
            {
                autoGain.endBlock();
                autoGainCountdown = AutoGain::blockUpdateFrames;
            }
            j = end;
        }
    }

    const float applied = autoGain.getAppliedGainDb();
    autoGainMeterDb[0] = autoGainMeterDb[1] = applied;
    autoGainAppliedDb[0] = applied;
    autoGainMeterIndicatorDb = autoGain.autoGainDb;
    autoGainIndicatorDb[0] = autoGain.autoGainDb;
    autoGainPulse = autoGain.activity;

    randomness.process (workBuffer.getWritePointer (0), mc == 2 ? workBuffer.getWritePointer (1) : nullptr, n);

    // Output, cross-fading to the latency-aligned dry signal while the strip has nothing to do.
    if (! preparedBlock.powerOn)
    {
        for (int ch = 0; ch < mc; ++ch)
        {
            if (stripDry.hasBeenCleared())
                buffer.clear (mainStart + ch, 0, n);
            else
                buffer.copyFrom (mainStart + ch, 0, stripDry, ch, 0, n);
        }
        gainReductionDb[0] = gainReductionDb[1] = 0.0f;
        grLimitActive = false;
        return;
    }

    const bool idle = preparedBlock.ratio <= 1.00001f && preparedBlock.saturationAmount <= 0.0f && ! committedAuto &&
                      std::abs (committedGainDb) <= 1e-5f && preparedBlock.randomness <= 0.0f;
    // A full blend takes 5 ms, which is 240 steps of 1/240 at 48000 Hz. idleBlend is 1 for pure
    // stripDry and 0 for pure workBuffer, and the sign of K picks the direction.
    const float stepSize = 1.0f / (float)juce::jmax (1, roundEven (0.005 * preparedSampleRate));
    const float K = idle ? stepSize : -stepSize;
    if (idle && idleBlend >= 1.0f)
    {
        for (int ch = 0; ch < mc; ++ch)
            buffer.copyFrom (mainStart + ch, 0, stripDry, ch, 0, n);
    }
    else if (! idle && idleBlend <= 0.0f)
    {
        for (int ch = 0; ch < mc; ++ch)
            buffer.copyFrom (mainStart + ch, 0, workBuffer, ch, 0, n);
    }
    else
    {
        for (int j = 0; j < n; ++j)
        {
            // The clamp makes the blend land exactly on 0 or 1 despite rounding, so later blocks
            // can use the plain copies above. A change of direction midway continues from the
            // current value without a jump.
            const float b = juce::jlimit (0.0f, 1.0f, idleBlend + K);
            idleBlend = b;
            for (int ch = 0; ch < mc; ++ch)
                buffer.setSample (mainStart + ch, j,
                                  workBuffer.getSample (ch, j) * (1.0f - b) + stripDry.getSample (ch, j) * b);
        }
    }
}

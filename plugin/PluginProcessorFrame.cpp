/*
 * Runs host buffers through the processor in pieces that the internal buffers can hold. Each piece
 * is stored in a dry ring, processed in place and then blended with the dry signal read back at
 * dryLatency, so that both line up. powerFade sets the wet share, latencyFade and lookaheadFade
 * move the dry delay, and a quality fade silences the wet signal around an oversampling switch.
 * With power off and the fades finished, the processor sleeps and puts out the delayed input.
 * Positions and fades carry over, so pieces must run in order.
 */
#include "PluginProcessorInternal.h"

#include <cmath>

void NewProjectAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processHostBuffer (buffer, false);
}

// Takes the same path as normal processing, so bypassing fades to the delayed dry signal instead
// of jumping to the raw input.
void NewProjectAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processHostBuffer (buffer, true);
}

// Sleeping blocks return before the processing step, so without this the meters would stay at
// their last values.
void NewProjectAudioProcessor::clearSleepingMeters() noexcept
{
    gainReductionDb[0].store (0.0f, std::memory_order_relaxed);
    gainReductionDb[1].store (0.0f, std::memory_order_relaxed);
    grLimitActive.store (false, std::memory_order_relaxed);
    autoGainPulse.store (0.0f, std::memory_order_relaxed);
}

void NewProjectAudioProcessor::processHostBuffer (juce::AudioBuffer<float>& buffer, bool bypassed)
{
    juce::ScopedNoDenormals noDenormals;
    // Never wait for prepare or release: the block passes untouched.
    const juce::ScopedTryLock lock (processingLock);
    if (! lock.isLocked())
        return;

    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    // If anything is not ready, or channels are missing, the input goes out through the dry delay,
    // which keeps its timing.
    if (! isPrepared || n <= 0 || internalBlockSize <= 0 || channels < getTotalNumInputChannels() ||
        channels < getTotalNumOutputChannels() || saturators.size() < 2 || compressors.size() < 2 ||
        activeOversampler == nullptr)
    {
        passUnprocessed (buffer);
        return;
    }

    if (n <= internalBlockSize)
    {
        processRoutedBlock (buffer, bypassed);
        return;
    }
    // The slice pointers below have room for four channels.
    if (channels > 4)
    {
        passUnprocessed (buffer);
        return;
    }

    // Slices are views on the host's channel memory: no allocation.
    float* pointers[4] = {};
    // With an internal size of 512, 1200 samples run as 512, 512 and 176.
    for (int offset = 0; offset < n; offset += internalBlockSize)
    {
        const int length = juce::jmin (internalBlockSize, n - offset);
        for (int ch = 0; ch < channels; ++ch)
            pointers[ch] = buffer.getWritePointer (ch) + offset;
        juce::AudioBuffer<float> slice (pointers, channels, length);
        processRoutedBlock (slice, bypassed);
    }
}

void NewProjectAudioProcessor::passUnprocessed (juce::AudioBuffer<float>& buffer) noexcept
{
    // The host compensates the latency it was told; a block left undelayed would jump by it. The
    // dry ring outlives a release, so a released instance keeps the input aligned.
    const int c = getTotalNumOutputChannels();
    const int L = dryRing.getNumSamples();
    const int D = juce::jlimit (0, L, dryLatency);
    // Each chunk is written before the delayed samples are read, so chunk plus delay must fit the
    // ring; a longer chunk would overwrite samples still to be read.
    const int chunk = juce::jmin (dryAtLatency.getNumSamples(), L - D);
    // Without a ring that matches the channel count, the buffer stays as it came.
    if ((c != 1 && c != 2) || dryRing.getNumChannels() != c || dryAtLatency.getNumChannels() != c ||
        buffer.getNumChannels() < c || chunk <= 0)
        return;

    for (int offset = 0; offset < buffer.getNumSamples(); offset += chunk)
    {
        const int n = juce::jmin (chunk, buffer.getNumSamples() - offset);
        const int w0 = dryWritePosition;
        for (int ch = 0; ch < c; ++ch)
        {
            const float* in = buffer.getReadPointer (ch, offset);
            float* ring = dryRing.getWritePointer (ch);
            // Non-finite samples enter no ring, as in processRoutedBlock.
            for (int i = 0; i < n; ++i)
                ring[(w0 + i) % L] = std::isfinite (in[i]) ? in[i] : 0.0f;
        }
        dryWritePosition = (w0 + n) % L;
        // With L = 1000, a delay of 100 and w0 = 50, reading starts at 950.
        readRing (dryRing, (w0 + L - D) % L, n, dryAtLatency);
        for (int ch = 0; ch < c; ++ch)
            buffer.copyFrom (ch, offset, dryAtLatency, ch, 0, n);
    }
}

// start must lie inside the ring, and n must not exceed the length of the ring or of dest. From
// start 950 in a ring of 1000, 128 samples are read as 50 from the end and 78 from the beginning.
void NewProjectAudioProcessor::readRing (const juce::AudioBuffer<float>& ring, int start, int n,
                                         juce::AudioBuffer<float>& dest) const noexcept
{
    const int length = ring.getNumSamples();
    const int first = juce::jmin (n, length - start);
    for (int ch = 0; ch < dest.getNumChannels() && ch < ring.getNumChannels(); ++ch)
    {
        dest.copyFrom (ch, 0, ring, ch, start, first);
        if (n > first)
            dest.copyFrom (ch, first, ring, ch, 0, n - first);
    }
}

// Decides whether the strip must keep its oversampling quality for now (frameHoldsQuality) and
// whether the wet signal is fading out for a switch (qualityFadeFalling). The gain itself moves
// later, in processRoutedBlock.
void NewProjectAudioProcessor::updateQualityFade() noexcept
{
    if (qualityInUse < 0 || directParameterValues.oversampling == nullptr)
    {
        frameHoldsQuality = qualityFadeFalling = false;
        return;
    }
    const int requested = GraveloxStrip::indexFrom (directParameterValues.oversampling->load(), 0, 3, qualityInUse);
    // If the request returns to the running quality during the fall, the fall is cancelled and the
    // gain climbs back from where it stands.
    if (requested == qualityInUse)
    {
        frameHoldsQuality = qualityFadeFalling = false;
        return;
    }
    // The strip holds its quality through a style change: fading before it ends would only lengthen
    // the silence.
    const int style = directParameterValues.compressorHarmonics != nullptr
                          ? GraveloxStrip::roundedIndexFrom (directParameterValues.compressorHarmonics->load(), 0, 4, 0)
                          : 0;
    if (! qualityFadeFalling && ! styleChangeRunning (style))
        qualityFadeFalling = true;
    // Output that is all dry hides the switch: no fade needed.
    if (qualityFadeFalling && powerFade.getCurrentValue() <= 0.0f && ! powerFade.isSmoothing())
        qualityFadePosition = 0;
    // Held while a style change delays the fade, and then until the gain has reached 0.
    frameHoldsQuality = ! qualityFadeFalling || qualityFadePosition > 0;
}

// Samples the saturation path still needs for its warm-up; 0 when saturation is inactive or no
// quality is in use.
int NewProjectAudioProcessor::primingLeft() const noexcept
{
    return preparedBlock.saturationActive && qualityInUse >= 0 ? juce::jmax (0, saturationWarmup) : 0;
}

// Handles one piece of at most internalBlockSize samples. The order matters: clean the input,
// store it as dry, choose the fades, process in place, then apply the quality gain and mix with
// dry.
void NewProjectAudioProcessor::processRoutedBlock (juce::AudioBuffer<float>& buffer, bool bypassed)
{
    const int n = buffer.getNumSamples();
    const int c = getTotalNumOutputChannels();
    const int L = dryRing.getNumSamples();
    const double fs = preparedSampleRate;
    const int w0 = dryWritePosition;
    if ((c != 1 && c != 2) || dryRing.getNumChannels() != c || n <= 0 || n > juce::jmin (L, internalBlockSize))
        return;

    // A quality switch fade that reaches silence inside this block: the block is split there, so the
    // strip switches on the very next sample.
    if (! sleeping)
        updateQualityFade();
    // The gain position falls by one per sample, so position 100 in a block of 256 gives a head of
    // 100 and a tail of 156. The head is not split again, because the position is no longer below
    // its length.
    if (qualityFadeFalling && qualityFadePosition > 0 && qualityFadePosition < n && buffer.getNumChannels() <= 8)
    {
        const int first = qualityFadePosition;
        float* pointers[8] = {};
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            pointers[ch] = buffer.getWritePointer (ch);
        juce::AudioBuffer<float> head (pointers, buffer.getNumChannels(), first);
        processRoutedBlock (head, bypassed);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            pointers[ch] += first;
        juce::AudioBuffer<float> tail (pointers, buffer.getNumChannels(), n - first);
        processRoutedBlock (tail, bypassed);
        return;
    }

    // A missing power parameter counts as off.
    const bool active =
        ! bypassed && directParameterValues.power != nullptr && directParameterValues.power->load() > 0.5f;

    // A NaN or infinite input sample is taken as silence: once inside, it would stay in every
    // recursive filter's state and silence or poison the output for good.
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        float* x = buffer.getWritePointer (ch);
        for (int i = 0; i < n; ++i)
            if (! std::isfinite (x[i]))
                x[i] = 0.0f;
    }

    // Dry ring write.
    {
        // Stored before processing replaces the buffer contents and after the cleaning above, so
        // the ring receives finite input.
        const int first = juce::jmin (n, L - w0);
        for (int ch = 0; ch < c; ++ch)
        {
            dryRing.copyFrom (ch, w0, buffer, ch, 0, first);
            if (n > first)
                dryRing.copyFrom (ch, 0, buffer, ch, first, n - first);
        }
        dryWritePosition = (w0 + n) % L;
    }

    auto copyDryOut = [&] (juce::AudioBuffer<float>& source)
    {
        for (int ch = 0; ch < c; ++ch)
            buffer.copyFrom (ch, 0, source, ch, 0, n);
    };

    if (sleeping && ! active)
    {
        // Delay plus block must fit the ring, since this block has just been written over its
        // oldest samples.
        const int D = juce::jlimit (0, L - n, dryLatency);
        readRing (dryRing, (w0 + L - D) % L, n, dryAtLatency);
        copyDryOut (dryAtLatency);
        return;
    }

    if (sleeping && active)
    {
        sleeping = false;
        // The output starts fully dry and stays so for the latency plus 80 ms, 3840 samples at 48
        // kHz, while the processing settles. Being at 0 also lets updateQualityFade finish a
        // pending fade at once.
        powerFade.setCurrentAndTargetValue (0.0f);
        wakeHoldSamples = dryLatency + (int)std::nearbyint (0.08 * fs);
    }

    // A quality change moves the processed signal to another latency in one block, which would click.
    // Fading to the dry signal instead would let the uncompressed input through: the processed output
    // fades to silence, the strip switches, and the output rises again at the new latency.
    updateQualityFade();
    powerFade.setTargetValue (active && wakeHoldSamples <= 0 ? 1.0f : 0.0f);

    // Lookahead update: a change waits until a running fade has ended.
    {
        const float aheadMs =
            directParameterValues.ahead != nullptr
                ? juce::jlimit (0.0f, 25.0f, GraveloxStrip::finiteOr (directParameterValues.ahead->load(), 0.0f))
                : 0.0f;
        // 5 ms at 48 kHz gives 240 samples.
        const int s = (int)std::nearbyint ((double)aheadMs * 0.001 * fs);
        const bool fadeIdle =
            lookaheadFade.fromDelay == lookaheadFade.toDelay || lookaheadFade.position >= lookaheadFade.length;
        // The new fade starts from the delay reached last. A value that changes during a fade is
        // not lost, because it is compared with toDelay again in each later block.
        if (fadeIdle && s != lookaheadFade.toDelay)
        {
            lookaheadFade.fromDelay = lookaheadFade.toDelay;
            lookaheadFade.toDelay = s;
            lookaheadFade.position = 0;
        }
    }

    // Kept from before the call, because the strip can switch quality and use up warm-up samples
    // during it.
    const int qualityBefore = qualityInUse, warmupBefore = saturationWarmup;
    insideBlock = true;
    if (multibandActive)
        processMultiband (buffer, false);
    else
        processPreparedBlock (buffer, false, nullptr, false);
    insideBlock = false;

    // Quality switch fade: rises once the strip runs the requested quality and its saturation path
    // has warmed up (the oversampler restarts from silence; before, the path passes its unsaturated input).
    int silentHead = 0;
    if (qualityFadeFalling && ! frameHoldsQuality && directParameterValues.oversampling != nullptr &&
        qualityInUse == GraveloxStrip::indexFrom (directParameterValues.oversampling->load(), 0, 3, qualityInUse) &&
        primingLeft() == 0)
    {
        qualityFadeFalling = false;
        // The warm-up samples this block still held stay silent.
        const int warmupAtStart = qualityInUse != qualityBefore ? saturationPathLatency : warmupBefore;
        // The difference is the warm-up spent in this block: 40 before and 0 after keep the first
        // 40 samples silent, and the gain rises from there.
        if (preparedBlock.saturationActive && qualityFadePosition == 0)
            silentHead = juce::jlimit (0, n, warmupAtStart - saturationWarmup);
    }
    // Applied to the wet signal before the dry mix, so the dry share keeps its level.
    if (qualityFadeFalling || qualityFadePosition < qualityFadeLength)
    {
        const float step = 1.0f / (float)qualityFadeLength;
        for (int i = 0; i < n; ++i)
        {
            if (i < silentHead)
            {
                for (int ch = 0; ch < c; ++ch)
                    buffer.getWritePointer (ch)[i] = 0.0f;
                continue;
            }
            qualityFadePosition = qualityFadeFalling ? juce::jmax (0, qualityFadePosition - 1)
                                                     : juce::jmin (qualityFadeLength, qualityFadePosition + 1);
            const float g = (float)qualityFadePosition * step;
            for (int ch = 0; ch < c; ++ch)
                buffer.getWritePointer (ch)[i] *= g;
        }
    }

    // Latency follow-up.
    const int Dp = juce::jlimit (0, L - n, pendingLatencySamples.load());
    const bool lookaheadFading = lookaheadFade.isRunning();
    // The dry delay must follow the new latency; how it moves depends on what can be heard at this
    // moment.
    if (Dp != dryLatency)
    {
        previousDryLatency = dryLatency;
        const int change = Dp - dryLatency;
        dryLatency = Dp;
        // The lookahead fade already moves the dry signal by this amount, for example by 240
        // samples from 512 to 752, so no second crossfade is started.
        if (lookaheadFading && change == lookaheadFade.toDelay - lookaheadFade.fromDelay)
        {
            latencyFade.setCurrentAndTargetValue (1.0f);
        }
        else if (powerFade.getCurrentValue() < 1.0f)
        {
            // Some dry signal is audible, so it crossfades from the old delay to the new one. If
            // power is on, the output also returns to dry and waits for the new latency plus 80
            // ms.
            latencyFade.setCurrentAndTargetValue (0.0f);
            latencyFade.setTargetValue (1.0f);
            if (active)
            {
                wakeHoldSamples = juce::jmax (wakeHoldSamples, Dp + (int)std::nearbyint (0.08 * fs));
                powerFade.setTargetValue (0.0f);
            }
        }
        else if (active)
        {
            // At full wet the dry signal is inaudible, so its delay can jump.
            latencyFade.setCurrentAndTargetValue (1.0f);
        }
        else
        {
            // Power has just gone off and the dry signal is about to be heard, so it crossfades.
            latencyFade.setCurrentAndTargetValue (0.0f);
            latencyFade.setTargetValue (1.0f);
        }
    }
    // Counted down after the target was set above, so the power fade begins to rise with a later
    // block.
    if (wakeHoldSamples > 0)
        wakeHoldSamples = juce::jmax (0, wakeHoldSamples - n);

    // At full wet the buffer already holds the result, and the dry reads are skipped.
    const bool fullyProcessed = powerFade.getCurrentValue() == 1.0f && ! powerFade.isSmoothing();
    if (! fullyProcessed)
    {
        // Dry reads.
        if (lookaheadFading)
        {
            // The delay from before the lookahead change: with Dp at 752 and a change from 0 to
            // 240, it is 512.
            const int oldDelay = juce::jlimit (0, L - n, Dp - (lookaheadFade.toDelay - lookaheadFade.fromDelay));
            for (int ch = 0; ch < c; ++ch)
            {
                const float* ring = dryRing.getReadPointer (ch);
                float* out = dryAtLatency.getWritePointer (ch);
                for (int i = 0; i < n; ++i)
                {
                    // The remainder of a negative index is negative, so L is added and the
                    // remainder taken again: -742 in a ring of 4096 becomes 3354.
                    const float a = ring[((w0 + i - oldDelay) % L + L) % L];
                    const float b = ring[((w0 + i - Dp) % L + L) % L];
                    const float t = (float)juce::jmin (lookaheadFade.position + i, lookaheadFade.length) /
                                    (float)lookaheadFade.length;
                    // An S-shaped blend without a corner at either end: a quarter of the way gives
                    // about 0.16, halfway gives 0.5.
                    out[i] = a + (b - a) * t * t * (3.0f - 2.0f * t);
                }
            }
        }
        else
        {
            readRing (dryRing, (w0 + L - Dp) % L, n, dryAtLatency);
        }

        const bool latencyBlending = latencyFade.isSmoothing();
        if (latencyBlending)
            readRing (dryRing, (w0 + L - juce::jlimit (0, L - n, previousDryLatency)) % L, n, dryAtPreviousLatency);

        // Nothing is moving and no wet signal is heard, so a plain copy is enough.
        if (! latencyBlending && powerFade.getCurrentValue() == 0.0f && ! powerFade.isSmoothing())
        {
            copyDryOut (dryAtLatency);
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                // Both fades advance once per sample, outside the channel loop, so the channels
                // stay in step.
                const float p = powerFade.getNextValue();
                const float lf = latencyFade.getNextValue();
                for (int ch = 0; ch < c; ++ch)
                {
                    float dry = dryAtLatency.getSample (ch, i);
                    if (latencyBlending)
                    {
                        const float previous = dryAtPreviousLatency.getSample (ch, i);
                        dry = previous + (dry - previous) * lf;
                    }
                    const float wet = buffer.getSample (ch, i);
                    // At both ends the sample is passed on as it is, so rounding in the blend
                    // cannot alter it.
                    buffer.setSample (ch, i, p <= 0.0f ? dry : (p >= 1.0f ? wet : dry + (wet - dry) * p));
                }
            }
        }
    }

    // Lookahead fade progress.
    const bool fadeEnds = lookaheadFade.position + n >= lookaheadFade.length;
    lookaheadFade.position = juce::jmin (lookaheadFade.position + n, lookaheadFade.length);
    // Equal delays mark the fade as idle, so the next block may start another.
    if (fadeEnds)
        lookaheadFade.fromDelay = lookaheadFade.toDelay;

    // Going to sleep once every fade has finished.
    if (! active && powerFade.getCurrentValue() == 0.0f && ! powerFade.isSmoothing() && ! latencyFade.isSmoothing() &&
        (! lookaheadFading || fadeEnds))
    {
        // From the next block on, just the input cleaning, the dry write and the delayed read run
        // until power returns.
        sleeping = true;
        wakeHoldSamples = 0;
        listenMix.setCurrentAndTargetValue (0.0f);
        if (listenBank != nullptr)
            listenBank->primed = false;
        clearSleepingMeters();
    }
}

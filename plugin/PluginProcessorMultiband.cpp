/*
 * Runs the plug-in as up to five bands, where the main processor is band 0 and four child
 * processors are bands 1 to 4. prepareMultiband creates and prepares the children, then points
 * their cached parameter pointers at the parent's values, so that most settings need no copying.
 * What can't be redirected stays in bandCopies, and copyMultibandParameters carries it over.
 * prepareToPlay must have set internalBlockSize and ringLength beforehand, and multibandActive
 * turns true only when every step has succeeded.
 */
#include "PluginProcessor.h"

#include <cmath>

namespace
{
// Sets the ramp length and jumps to the value without gliding. Part samples are dropped: 15 ms at
// 44100 Hz is 661.5 and gives 661 steps.
void resetRamp (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& ramp, double sampleRate, double seconds,
                float value)
{
    ramp.reset ((int)std::floor (sampleRate * seconds));
    ramp.setCurrentAndTargetValue (value);
}

} // namespace

// Band 3 is bandChildren[2]. The result is null for a band outside 0 to 4 and for a child that
// hasn't been created yet, so callers must check it.
NewProjectAudioProcessor* NewProjectAudioProcessor::bandProcessor (int band) noexcept
{
    if (band == 0)
        return this;
    return band > 0 && band < 5 ? bandChildren[(size_t)band - 1].get() : nullptr;
}

void NewProjectAudioProcessor::prepareMultiband (double sampleRate)
{
    // Cleared first, so that each early return below leaves the processor in single-band
    // operation.
    multibandActive = false;
    soloBand = -1;
    resetRamp (gapSoloGain, sampleRate, 0.015, 1.0f);
    for (auto& g : bandSoloGains)
        resetRamp (g, sampleRate, 0.015, 1.0f);

    const int outputs = juce::jmax (1, getTotalNumOutputChannels());
    // Every exit path calls this, because listening is set up even when the bands are not. The
    // extra latency is 0 without a crossover and the crossover's latency otherwise.
    auto prepareListen = [&] (int extraLatency)
    {
        // The listen delay holds the longest processed-path latency plus a block.
        sidechainListenBuffer.setSize (2, internalBlockSize);
        listenRing.setSize (outputs, ringLength + extraLatency);
        listenDelayed.setSize (outputs, internalBlockSize);
        sidechainListenBuffer.clear();
        listenRing.clear();
        listenDelayed.clear();
        listenWritePosition = 0;
        listenMix.reset ((int)std::floor (0.012 * sampleRate));
        listenMix.setCurrentAndTargetValue (0.0f);
        sidechainListen = false;
    };

    const int inputs = getTotalNumInputChannels();
    // Bands need 1 to 4 inputs and 1 or 2 outputs. Other layouts still get a band layout and
    // listen buffers.
    if (inputs < 1 || inputs > 4 || getTotalNumOutputChannels() < 1 || getTotalNumOutputChannels() > 2)
    {
        prepareBandLayout (sampleRate);
        prepareListen (0);
        return;
    }

    const int B = internalBlockSize;
    for (int slot = 0; slot < 5; ++slot)
    {
        bandBuffers[(size_t)slot].setSize (inputs, B);
        bandBuffers[(size_t)slot].clear();
        bandDetectorBuffers[(size_t)slot].setSize (2, B);
        bandDetectorBuffers[(size_t)slot].clear();
        // Slot 0 is this processor, which prepareToPlay has already prepared, so it needs only the
        // buffers.
        if (slot == 0)
            continue;

        auto& child = bandChildren[(size_t)slot - 1];
        // Children are created once and kept, so later prepares reuse them along with their
        // oversamplers.
        if (child == nullptr)
            child = std::make_unique<NewProjectAudioProcessor> (true);
        // The layout has to be in place before the child's prepareToPlay, which sizes its buffers
        // from the channel count.
        if (! child->setBusesLayout (getBusesLayout()))
        {
            prepareBandLayout (sampleRate);
            prepareListen (0);
            return;
        }
        child->setRateAndBufferSizeDetails (sampleRate, B);

        auto& copies = bandCopies[(size_t)slot];
        copies.clear();
        for (auto* p : child->getParameterTree().getParameters (true))
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            if (ranged == nullptr)
                continue;
            const auto id = ranged->getParameterID();
            auto* destination = child->parameters.getRawParameterValue (id);
            // The equaliser points are left out because all bands share the parent's, which are
            // wired up further down.
            if (destination == nullptr || id.startsWith ("scEq"))
                continue;
            BandCopy entry;
            entry.destination = destination;
            // These four don't follow a parent parameter: each child runs powered, over the full
            // 20 to 20000 range, with filterPhase at 0.
            if (id == "compBandLow" || id == "compBandHigh" || id == "power" || id == "filterPhase")
            {
                entry.constant =
                    id == "compBandLow" ? 20.0f : (id == "compBandHigh" ? 20000.0f : (id == "power" ? 1.0f : 0.0f));
            }
            else
            {
                entry.source = parameters.getRawParameterValue (GraveloxMB::bandId (slot, id));
                // Without a matching band parameter in the parent, the child keeps its own value.
                if (entry.source == nullptr)
                    continue;
                // gain and auto belong together and must come from the same edit, so
                // copyMultibandParameters treats them as a pair.
                entry.grouped = id == "gain" || id == "auto";
            }
            copies.push_back (entry);
        }

        // Done before the prepare, so that the child computes its latency and starts its ramps
        // from this band's settings.
        copyMultibandParameters (slot);
        child->prepareToPlay (sampleRate, B);
        if (! child->isPrepared)
        {
            prepareBandLayout (sampleRate);
            prepareListen (0);
            return;
        }

        // The child's prepare cached its own pointers: point the plain values at the host's.
        auto& c = *child;
        // Holds the addresses of the child's cached pointers, so an entry that matches can be
        // redirected in place.
        std::array<std::atomic<float>**, 8> direct{
            &c.directParameterValues.power,       &c.directParameterValues.oversampling,
            &c.directParameterValues.filterPhase, &c.directParameterValues.grLimit,
            &c.directParameterValues.msMode,      &c.directParameterValues.ahead,
            &c.directParameterValues.autoGain,    &c.directParameterValues.compressorHarmonics
        };
        std::vector<BandCopy> kept;
        kept.reserve (copies.size());
        for (const auto& entry : copies)
        {
            // A constant has no parent value to point at, and a grouped value needs the sequence
            // check that a plain pointer would bypass. Both remain copies.
            if (entry.source == nullptr || entry.grouped)
            {
                kept.push_back (entry);
                continue;
            }
            // Redirected pointers are only ever read.
            auto* to = const_cast<std::atomic<float>*> (entry.source);
            auto* from = entry.destination;
            bool replaced = false;
            // The search goes on after a hit because one parameter can be cached several times:
            // compressorHarmonics sits both here and in watchedParameters, and a missed one would
            // keep reading the child's old value.
            for (auto** d : direct)
                if (*d == from)
                {
                    *d = to;
                    replaced = true;
                }
            for (auto& r : c.parameterRamps)
                if (r.value == from)
                {
                    r.value = to;
                    replaced = true;
                }
            for (auto& w : c.watchedParameters)
                if (w.value == from)
                {
                    w.value = to;
                    replaced = true;
                }
            if (c.detectorModeValue == from)
            {
                c.detectorModeValue = to;
                replaced = true;
            }
            // A value that isn't reached through any of these pointers still has to be copied.
            if (! replaced)
                kept.push_back (entry);
        }
        copies = std::move (kept);

        // Every band's detector equaliser reads the host's points.
        for (int k = 14; k < numWatchedParameters; ++k)
            c.watchedParameters[(size_t)k].value = watchedParameters[(size_t)k].value;
        c.sidechainEqValues = sidechainEqValues;
        for (auto& w : c.watchedParameters)
            w.cacheValid = false;
    }

    crossover.prepare (sampleRate);
    const int X = crossover.latencySamples;
    // One slot more than the delay, so a sample can be written before the one X samples older is
    // read: with X = 3, the four slots hold the new sample and the three before it.
    detectorDelayRing.setSize (2, X + 1);
    detectorDelayRing.clear();
    detectorDelayWritePosition = 0;

    // Each band path can lag by its strip and by the crossover, so the rings cover both.
    multibandRingLength = ringLength + X;
    inputCopy.setSize (outputs, B);
    gapBuffer.setSize (outputs, B);
    bandDelayScratch.setSize (outputs, B);
    splitDetector.setSize (4, B);
    gapDelayRing.setSize (outputs, multibandRingLength);
    dryDelayRing.setSize (outputs, multibandRingLength);
    for (auto* b : { &inputCopy, &gapBuffer, &bandDelayScratch, &gapDelayRing, &dryDelayRing })
        b->clear();
    for (auto& ring : bandDelayRings)
    {
        ring.setSize (outputs, multibandRingLength);
        ring.clear();
    }
    bandDelayWritePositions.fill (0);
    gapDelayWritePosition = dryDelayWritePosition = 0;
    prepareListen (X);

    activeBandLayout = prepareBandLayout (sampleRate);
    // The first bank is designed before any block runs: an offline render comes faster than the worker,
    // and its start would otherwise pass uncompressed while the crossover has no bank.
    crossover.awaitDesign (2000);
    structureFade.reset ((int)std::floor (sampleRate * 0.025));
    if (layoutCrossoverLatency >= 1)
    {
        // The output starts at zero and is held for the crossover's latency plus 128 samples, for
        // example 256 + 128 = 384, before the fade may rise.
        structureHoldSamples = layoutCrossoverLatency + 128;
        structureFade.setCurrentAndTargetValue (0.0f);
    }
    else
    {
        structureHoldSamples = 0;
        structureFade.setCurrentAndTargetValue (1.0f);
    }
    // Set last. prepareToPlay reads it straight afterwards to decide whether the crossover's
    // latency counts.
    multibandActive = true;
}

// Refreshes the values of one child that are still copied. Single values are written at once,
// while gain and auto are held back until the sequence shows that no edit overlapped their reads.
// It takes no lock and never waits; band 0 and numbers above 4 do nothing.
void NewProjectAudioProcessor::copyMultibandParameters (int band) noexcept
{
    if (band < 1 || band > 4)
        return;
    const int s0 = parameterGroupSequence.load (std::memory_order_acquire);
    struct Aside
    {
        std::atomic<float>* destination = nullptr;
        float value = 0.0f;
    };
    Aside aside[2];
    int asideCount = 0;
    auto write = [] (std::atomic<float>* destination, float value)
    {
        // A NaN on either side counts as a change.
        if (! (destination->load (std::memory_order_relaxed) == value))
            destination->store (value, std::memory_order_relaxed);
    };
    for (const auto& entry : bandCopies[(size_t)band])
    {
        const float value = entry.source != nullptr ? entry.source->load (std::memory_order_relaxed) : entry.constant;
        if (entry.grouped)
        {
            // Two places are enough, as prepareMultiband marks only gain and auto as grouped.
            if (asideCount < 2)
                aside[asideCount++] = { entry.destination, value };
            continue;
        }
        write (entry.destination, value);
    }
    // Orders the pair's reads before the second look at the sequence.
    std::atomic_thread_fence (std::memory_order_acquire);
    // An odd start means that an edit was open, and a changed number means that one happened in
    // between, such as 6 becoming 8. The pair is then dropped and the child keeps its previous
    // gain and auto until a later call succeeds; the single values above have already been
    // written.
    if ((s0 & 1) != 0 || parameterGroupSequence.load (std::memory_order_relaxed) != s0)
        return;
    for (int k = 0; k < asideCount; ++k)
        write (aside[k].destination, aside[k].value);
}

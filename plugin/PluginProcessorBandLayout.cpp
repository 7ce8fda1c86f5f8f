/*
 * Turns the band parameters into a BandLayout and moves the crossover frequencies towards it.
 * readBandLayout takes a consistent snapshot by comparing bandStructureSequence before and after.
 * prepareBandLayout starts everything from the current layout; later updates set targets, and
 * applyMultibandCrossovers glides crossoverHz towards them step by step. A reset jumps to the
 * targets and clears the delay and filter state.
 */
#include "PluginProcessor.h"

#include <cmath>

GraveloxMB::BandLayout NewProjectAudioProcessor::bandLayoutFromModel() const noexcept
{
    const int count = bandCount();
    const float top = maxCrossoverHz() - 0.001f;
    return GraveloxMB::deriveBandLayout (count, enabledBandMask(), soloBand.load (std::memory_order_relaxed),
                                         bandRanges (count), top);
}

bool NewProjectAudioProcessor::readBandLayout (GraveloxMB::BandLayout& layout) const noexcept
{
    // An odd number marks an edit in progress. After a false return, the caller's layout is
    // unchanged.
    const int before = bandStructureSequence.load (std::memory_order_acquire);
    if ((before & 1) != 0)
        return false;
    const auto built = bandLayoutFromModel();
    // Orders the reads above before the second look at the sequence.
    std::atomic_thread_fence (std::memory_order_acquire);
    if (bandStructureSequence.load (std::memory_order_relaxed) != before)
        return false;
    layout = built;
    return true;
}

int NewProjectAudioProcessor::crossoverLatencyFor (const GraveloxMB::BandLayout& layout) const noexcept
{
    if (layout.count <= 0)
        return 0;
    const auto* phase = directParameterValues.filterPhase;
    return phase == nullptr || phase->load (std::memory_order_relaxed) < 0.5f ? (int)crossover.latencySamples : 0;
}

GraveloxMB::BandLayout NewProjectAudioProcessor::prepareBandLayout (double sampleRate) noexcept
{
    fastGlideCoefficient = (float)(1.0 - std::exp (-16.0 / (0.0165 * sampleRate)));
    minimumPhaseSplit.prepare (sampleRate);
    crossoverAppliedHz.fill (-1.0f);
    const auto layout = bandLayoutFromModel();
    // Set first, because the reset below hands this latency to crossover.restart.
    layoutCrossoverLatency = crossoverLatencyFor (layout);
    updateMultibandCrossovers (layout, true);
    return layout;
}

void NewProjectAudioProcessor::updateMultibandCrossovers (const GraveloxMB::BandLayout& layout, bool reset) noexcept
{
    const int count = juce::jlimit (0, 10, (int)layout.count);
    if (! reset)
    {
        // Only the targets move here, so running audio hears a glide instead of a jump.
        for (int i = 0; i < count; ++i)
            crossoverTargetHz[(size_t)i] = layout.crossovers[i];
        return;
    }
    for (int i = 0; i < count; ++i)
    {
        crossoverTargetHz[(size_t)i] = crossoverHz[(size_t)i] = layout.crossovers[i];
        crossoverAppliedHz[(size_t)i] = -1.0f;
    }
    hardResetMultiband (layout);
}

void NewProjectAudioProcessor::applyMultibandCrossovers (int count) noexcept
{
    const double fs = preparedSampleRate > 0.0 ? preparedSampleRate : 44100.0;
    for (int i = 0; i < count && i < 10; ++i)
    {
        const float c = crossoverHz[(size_t)i];
        const float t = crossoverTargetHz[(size_t)i];
        // Never a logarithm of 0: the glide works from 20 Hz up.
        const double cw = c > 20.0f ? (double)c : 20.0;
        const double tw = t > 20.0f ? (double)t : 20.0;

        double tau = 0.075;
        // Low crossovers glide more slowly: 75 ms up to 40 Hz, 30 ms at 100 Hz and 16.5 ms from
        // about 182 Hz.
        if (c > 20.0f || t > 20.0f)
            tau = juce::jlimit (0.0165, 0.075, 3.0 / std::min (cw, tw));
        // Each call advances the glide by 16 samples. The exact comparison works because jlimit
        // returns the bound itself, which selects the coefficient computed in prepareBandLayout.
        const double a = tau == 0.0165 ? (double)fastGlideCoefficient : 1.0 - std::exp (-16.0 / (tau * fs));

        // Steps are even in pitch, not in Hz: with a = 0.02, a glide from 1000 to 2000 Hz first
        // reaches about 1014 Hz.
        float next = std::abs (t - c) < 0.01f ? t : (float)(cw * std::exp (std::log (tw / cw) * a));
        // Near the top a step shorter than half a float step rounds back to c, and the glide would
        // stop short of its target for good (up to about 0.2 Hz): take the target instead.
        if (next == c)
            next = t;
        crossoverHz[(size_t)i] = next;
        crossoverAppliedHz[(size_t)i] = next;
    }
}

void NewProjectAudioProcessor::hardResetMultiband (const GraveloxMB::BandLayout& layout) noexcept
{
    gapDelayRing.clear(); // skipped when already flagged clear
    gapDelayWritePosition = 0;
    minimumPhaseSplit.reset();
    detectorDelayRing.clear();
    detectorDelayWritePosition = 0;
    for (auto& filter : rangeFilters)
        filter.reset (preparedSampleRate);
    crossover.restart (layoutCrossoverLatency, layout);
}

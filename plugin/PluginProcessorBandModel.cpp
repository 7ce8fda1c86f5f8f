/*
 * Reads the band parameters and turns them into values that the rest of the code can rely on: a
 * count of 1 to 5, an enable mask, and ordered ranges at least a ratio of 1.18 wide. Stored values
 * may be missing, non-finite or overlapping; they are corrected on reading and left as they are in
 * the parameters. During a drag, bandRanges takes the preview edges in their place. setPlain is
 * the way back, from a plain value to a parameter.
 */
#include "PluginProcessor.h"

#include <cmath>

namespace
{
constexpr float bandRatio = 1.18f;

bool isOn (const std::atomic<float>* value) noexcept
{
    return value != nullptr && value->load (std::memory_order_relaxed) > 0.5f;
}
} // namespace

// Unlike bandCount, this keeps values outside 1 to 5, so edits can tell a full or missing count
// from a usable one. Fractions are cut off: 3.9 gives 3.
int NewProjectAudioProcessor::rawBandCount() const noexcept
{
    if (bandCountValue == nullptr)
        return 0;
    const float v = bandCountValue->load (std::memory_order_relaxed);
    if (std::isnan (v))
        return 0;
    // Clamped before truncation: a cast of an out-of-range float is undefined.
    return (int)juce::jlimit (-1000.0f, 1000.0f, v);
}

int NewProjectAudioProcessor::bandCount() const noexcept
{
    return juce::jlimit (1, 5, rawBandCount());
}

float NewProjectAudioProcessor::maxCrossoverHz() const noexcept
{
    // Written as a negation so that a NaN rate is caught as well.
    if (! (preparedSampleRate > 0.0))
        return 20000.0f;
    // At 44.1 kHz the top is 19845 Hz; at 48 kHz, 21600 is cut to 20000.
    const float v = (float)(preparedSampleRate * 0.45);
    return v < 100.0f ? 100.0f : (v > 20000.0f ? 20000.0f : v);
}

bool NewProjectAudioProcessor::bandEnabled (int band) const noexcept
{
    return band >= 0 && band < 5 && isOn (bandEnabledValues[(size_t)band]);
}

// Covers all five slots, including those above the current band count. Bands 0 and 2 give 5.
int NewProjectAudioProcessor::enabledBandMask() const noexcept
{
    int mask = 0;
    for (int b = 0; b < 5; ++b)
        if (bandEnabled (b))
            mask |= 1 << b;
    return mask;
}

NewProjectAudioProcessor::BandRanges NewProjectAudioProcessor::bandRanges (int count) const noexcept
{
    BandRanges raw;
    for (size_t b = 0; b < 5; ++b)
        if (bandLowValues[b] != nullptr && bandHighValues[b] != nullptr)
            raw[b] = { bandLowValues[b]->load (std::memory_order_relaxed),
                       bandHighValues[b]->load (std::memory_order_relaxed) };

    if (count > 0 && count == bandPreviewCount.load (std::memory_order_relaxed))
        for (int b = 0; b < count && b < 5; ++b)
            raw[(size_t)b] = { bandPreviewEdges[(size_t)(2 * b)].load (std::memory_order_relaxed),
                               bandPreviewEdges[(size_t)(2 * b + 1)].load (std::memory_order_relaxed) };

    const float top = maxCrossoverHz();
    BandRanges result;
    const int n = juce::jlimit (1, 5, count);
    float previous = 20.0f;
    for (int b = 0; b < n; ++b)
    {
        // Room for every band above this one to span the band ratio below the top.
        const float hiLimit = top / std::pow (bandRatio, (float)(n - 1 - b));
        const float lowMax = hiLimit / bandRatio;
        float low = std::isfinite (raw[(size_t)b].low) ? raw[(size_t)b].low : previous;
        // Overlaps are resolved in favour of the lower band: if it ends at 500, a low edge of 300
        // becomes 500. A low edge of 800 stays, which leaves a gap.
        low = std::min (std::max (low, std::min (previous, lowMax)), lowMax);
        const float minHigh = low * bandRatio;
        float high = std::isfinite (raw[(size_t)b].high) ? raw[(size_t)b].high : hiLimit;
        // The minimum width wins over the requested high edge; it still fits, because low was kept
        // at or below lowMax.
        high = std::max (minHigh, std::min (high, hiLimit));
        result[(size_t)b] = { low, high };
        previous = high;
    }
    return result;
}

bool NewProjectAudioProcessor::detectorRangeOverridden (int band) const noexcept
{
    return band >= 0 && band < 5 && isOn (detectorOverrideValues[(size_t)band]);
}

// Without an override the detector follows its band's range. With one, the range is limited by
// itself and may overlap those of other bands.
GraveloxMB::BandRange NewProjectAudioProcessor::detectorRange (int band) const noexcept
{
    if (band < 0 || band >= 5)
        return {};
    if (! detectorRangeOverridden (band))
        return bandRanges (bandCount())[(size_t)band];

    const auto* lowValue = detectorLowValues[(size_t)band];
    const auto* highValue = detectorHighValues[(size_t)band];
    float rawLow = 20.0f, rawHigh = 20000.0f;
    if (lowValue != nullptr && highValue != nullptr)
    {
        rawLow = lowValue->load (std::memory_order_relaxed);
        rawHigh = highValue->load (std::memory_order_relaxed);
    }

    const float top = maxCrossoverHz();
    float low = std::isfinite (rawLow) ? rawLow : 20.0f;
    low = std::min (std::max (low, 20.0f), top / bandRatio);
    float high = std::isfinite (rawHigh) ? rawHigh : top;
    high = std::max (low * bandRatio, std::min (high, top));
    return { low, high };
}

void NewProjectAudioProcessor::setPlain (const juce::String& parameterId, float plainValue)
{
    auto* parameter = parameters.getParameter (parameterId);
    if (parameter == nullptr)
        return;
    // convertTo0to1 clamps to the range but lets NaN through.
    const float normalised = parameter->convertTo0to1 (plainValue);
    if (std::isnan (normalised))
        return;
    // An unchanged value is not sent, so the host sees no empty gesture.
    if (std::abs (parameter->getValue() - normalised) > 1e-6f)
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (normalised);
        parameter->endChangeGesture();
    }
}

#pragma once

#include "PluginProcessor.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace GraveloxTest
{
/** The host processor at a rate (0: never prepared). */
inline std::unique_ptr<NewProjectAudioProcessor> bandHost (double sampleRate)
{
    auto p = std::make_unique<NewProjectAudioProcessor> (false);
    if (sampleRate > 0.0)
        p->prepareToPlay (sampleRate, 512);
    return p;
}

inline std::string rateName (double sampleRate)
{
    return sampleRate > 0.0 ? "At" + std::to_string ((int)sampleRate) : std::string ("Unprepared");
}

/** Highest usable edge, written independently: 0.45 fs in double, then single, clamped. */
inline float expectedTop (double fs)
{
    if (! (fs > 0.0))
        return 20000.0f;
    const float v = (float)(0.45 * fs);
    return std::fmin (20000.0f, std::fmax (100.0f, v));
}

/** Stores raw values straight into the parameter values, as automation or a restore could leave them. */
inline void storeRawEdges (NewProjectAudioProcessor& p, int band, float low, float high)
{
    p.bandLowValues[(size_t)band]->store (low);
    p.bandHighValues[(size_t)band]->store (high);
}

/** Sanitised ranges for raw pairs: each band starts at the previous high edge or above, spans at
    least 1.18 and leaves room for the bands above it below the top. */
inline std::array<GraveloxMB::BandRange, 5> expectedRanges (const std::array<GraveloxMB::BandRange, 5>& raw, int count,
                                                            float top)
{
    std::array<GraveloxMB::BandRange, 5> out{};
    const int n = count < 1 ? 1 : (count > 5 ? 5 : count);
    float previous = 20.0f;
    for (int b = 0; b < n; ++b)
    {
        const float limit = top / std::pow (1.18f, (float)(n - 1 - b));
        const float lowest = limit / 1.18f;
        float low = std::isfinite (raw[(size_t)b].low) ? raw[(size_t)b].low : previous;
        if (low < previous)
            low = previous;
        if (low > lowest)
            low = lowest;
        float high = std::isfinite (raw[(size_t)b].high) ? raw[(size_t)b].high : limit;
        if (high > limit)
            high = limit;
        if (high < low * 1.18f)
            high = low * 1.18f;
        out[(size_t)b] = { low, high };
        previous = high;
    }
    return out;
}

/** Plain value of a parameter. */
inline float plainOf (NewProjectAudioProcessor& p, const juce::String& id)
{
    auto* param = p.getParameters().getParameter (id);
    return param == nullptr ? std::nanf ("") : param->convertFrom0to1 (param->getValue());
}

/** What a parameter stores for a plain value (its range rounds and clamps). */
inline float storedFor (NewProjectAudioProcessor& p, const juce::String& id, float plain)
{
    auto* param = p.getParameters().getParameter (id);
    return param->convertFrom0to1 (param->convertTo0to1 (plain));
}
} // namespace GraveloxTest

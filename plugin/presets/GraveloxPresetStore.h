#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The preset library's operations used by the processor and the editor. */
namespace GraveloxPresetStore
{
/** True for "grLimit" and every identifier ending in "_grLimit". */
bool isReductionLimitId (const juce::String& id);

/** Converts a reduction-limit parameter value to the stored scale (0 = unlimited, 24..0.1 for limits
    0..23.9 dB, -0.1..-24.1 for limits 24..48 dB); other identifiers pass their value unchanged. */
double toStoredValue (const juce::String& id, double value);

/** Inverse of toStoredValue for a value read from a state or preset in the stored scale. */
double fromStoredScale (double stored);

/** Installs the factory presets that are missing (restore false) or all of them (restore true). */
juce::Result installBundledPresets (juce::AudioProcessorValueTreeState& parameters, bool restore);
} // namespace GraveloxPresetStore

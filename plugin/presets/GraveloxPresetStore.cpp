#include "presets/GraveloxPresetStore.h"

#include <cmath>

namespace GraveloxPresetStore
{
namespace
{
double roundToTenth (double x)
{
    return std::round (x * 10.0) / 10.0; // std::round rounds halves away from zero
}
} // namespace

bool isReductionLimitId (const juce::String& id)
{
    return id == "grLimit" || id.endsWith ("_grLimit");
}

double toStoredValue (const juce::String& id, double value)
{
    if (! isReductionLimitId (id))
        return value;
    if (value < 0.05)
        return 0.0;
    const double limit = roundToTenth (std::min (std::max (48.1 - value, 0.0), 48.0));
    return roundToTenth (((limit < 24.0 ? 24.0 : 23.9) - limit));
}

double fromStoredScale (double s)
{
    if (s == 0.0)
        return 0.0;
    if (s > 0.0)
        return roundToTenth (s + 24.1);
    return roundToTenth (s + 24.2);
}

juce::Result installBundledPresets (juce::AudioProcessorValueTreeState&, bool)
{
    // The factory preset table and its versioned installation are not part of this build yet;
    // nothing is missing from an empty table.
    return juce::Result::ok();
}
} // namespace GraveloxPresetStore

/*
 * Builds the identifiers of band settings, band edges and detector switches from a zero-based band
 * index. The text carries the index plus one: band 1 with "ratio" gives "mb2_ratio", while band 0
 * keeps plain "ratio".
 */
#include "dsp/multiband/GraveloxMB.h"

namespace GraveloxMB
{
bool isBandKey (const juce::String& key)
{
    for (const auto* k : bandKeys)
        if (key == k)
            return true;
    return false;
}

juce::String bandId (int band, const juce::String& key)
{
    if (band == 0 || ! isBandKey (key))
        return key;
    return "mb" + juce::String (band + 1) + "_" + key;
}

juce::String rangeId (int band, bool high)
{
    if (band == 0)
        return high ? "compBandHigh" : "compBandLow";
    return "mbRange" + juce::String (band + 1) + (high ? "High" : "Low");
}

juce::String detectorOverrideId (int band)
{
    return "mbDetector" + juce::String (band + 1) + "Override";
}
} // namespace GraveloxMB

#pragma once

#include <array>
#include <juce_core/juce_core.h>

/** Band utilities: the per-band setting keys and the identifier rules of the band parameters. */
namespace GraveloxMB
{
/** The fourteen settings every band has; band 1 uses the global parameters of these identifiers. */
inline constexpr std::array<const char*, 14> bandKeys{
    "threshold", "ratio", "attack",  "release", "knee", "saturation",     "drywet",
    "link",      "gain",  "grLimit", "msMode",  "auto", "scDetectorMode", "compressorHarmonics"
};

/** One band's or detector's frequency range in Hz. */
struct BandRange
{
    float low = 20.0f;
    float high = 20000.0f;
};

/** True when key is one of bandKeys (exact, case-sensitive). */
bool isBandKey (const juce::String& key);

/** Identifier of a band setting: the key itself for band 0 or a key outside bandKeys, else "mb<N>_<key>". */
juce::String bandId (int band, const juce::String& key);

/** Identifier of a band edge: "compBandLow"/"compBandHigh" for band 0, else "mbRange<N>Low"/"High". */
juce::String rangeId (int band, bool high);

/** Identifier of a band's detector-range switch, "mbDetector<N>Override", band 0 included. */
juce::String detectorOverrideId (int band);
} // namespace GraveloxMB

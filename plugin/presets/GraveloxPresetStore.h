#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>

/** The preset library: preset files, the library folder and its names, loading and reset values, and the
    factory preset table. Static functions without state of their own; message thread only. */
namespace GraveloxPresetStore
{
//==============================================================================
// File format and the stored reduction-limit scale

/** True for "grLimit" and every identifier ending in "_grLimit". */
bool isReductionLimitId (const juce::String& id);

/** Converts a reduction-limit parameter value to the stored scale (0 = unlimited, 24..0.1 for limits
    0..23.9 dB, -0.1..-24.1 for limits 24..48 dB); other identifiers pass their value unchanged. */
double toStoredValue (const juce::String& id, double value);

/** Inverse of toStoredValue for a value in the stored scale; callers check the identifier themselves. */
double fromStoredValue (double stored);

/** A number written as preset files hold it: fixed point with nine decimals. */
juce::String formatValue (double value);

/** Strict number read: the text, white space around it aside, must be a whole decimal number (sign, digits,
    fraction, exponent); anything else gives not-a-number. */
double parseNumber (const juce::String& text);

/** Parses preset or reset-value text. Refuses document type or entity declarations, processing instructions
    inside elements and text nested deeper than a small bound; external entities are never opened. Null when
    refused or not XML. */
std::unique_ptr<juce::XmlElement> parseXmlText (const juce::String& text);

/** Parses settings text (the settings file, the stored favourites) with the guards of parseXmlText, but bounded
    by a strict reading that takes well-formed XML only and limits its nesting, not by the number of elements:
    a long favourites list is read whole. Null when refused or not XML. */
std::unique_ptr<juce::XmlElement> parseSettingsXml (const juce::String& text);

/** The recorded reset values of a state ("ui_presetResetValues") parsed through parseXmlText. */
std::unique_ptr<juce::XmlElement> parseResetValues (const juce::ValueTree& state);

/** The preset text for a tree: declaration, blank line, one "Parameter" per stored parameter, CR LF line ends.
    Empty when the tree holds no storable parameter. */
juce::String snapshotText (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& tree);

/** Writes a parameter-tree state as a preset file; overwrite replaces an existing preset, else the preset
    must be new. Creates no folder and checks no name. */
juce::Result writeSnapshot (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& tree,
                            const juce::File& file, bool overwrite);

/** The shared sidechain-EQ slope rule: the order value of a point of the given type, made legal. */
double sanitisedSlope (double order, int type);

//==============================================================================
// Library folder, names, scan and lookup

/** The library folder below XDG_DATA_HOME (when absolute) or ~/.local/share; it may not exist. */
juce::File presetDirectory();

/** The rule for one folder component of a preset name. */
bool validFolderName (const juce::String& name);

/** The rule for a whole preset name ("Folder/Leaf", no extension); touches no file. */
bool validPresetPath (const juce::String& name);

/** Appends the presets and folders below folder (not following links) to the two lists, at most 16 levels. */
void scanLibrary (const juce::File& folder, const juce::String& prefix, juce::StringArray& names,
                  juce::StringArray& folders, int depth);

/** Sorts names upper-cased by code point, a shorter name before a longer one it begins. */
void sortNames (juce::StringArray& names);

/** "Init", then every stored name with a folder, then those without, each sorted. */
juce::StringArray getPresetNames();

/** The listed name equal to a typed one ignoring case ('\' taken as '/'), or an empty string. */
juce::String findExistingPresetName (const juce::String& typed);

/** The file of a preset name inside the library, or an empty File when the name is invalid or unsafe. */
juce::File resolvePresetFile (const juce::String& name);

/** The name under which a typed or remembered preset is stored (factory aliases included). */
juce::String canonicalPresetName (const juce::String& name);

/** Letter-case-blind equality with the fixed character rule used by every lookup. */
bool equalsIgnoreCase (const juce::String& a, const juce::String& b);

//==============================================================================
// Loading, reset values and defaults

/** Loads a preset: into the processor (out null) or into *out, leaving the processor alone. */
juce::Result load (juce::AudioProcessorValueTreeState& parameters, const juce::String& name,
                   juce::ValueTree* out = nullptr);

/** Loading's reading step without the disk: validates preset text and writes its values into working (a copy
    of the state), filling "auto" for a factory preset that lacks it. name is the canonical preset name. */
juce::Result readPresetText (juce::AudioProcessorValueTreeState& parameters, const juce::String& name,
                             const juce::String& text, juce::ValueTree& working);

/** Records the state's own values as its "ui_presetResetValues". */
void storeResetValues (juce::AudioProcessorValueTreeState& parameters, juce::ValueTree& state);

/** The normalised value (0..1) a parameter returns to: its recorded value, else its default. */
float resetValue (juce::RangedAudioParameter& parameter, const juce::String& id, const juce::XmlElement* resetValues);

/** Sets every parameter child of the tree except the three global options to its default. */
void resetToDefaults (juce::AudioProcessorValueTreeState& parameters, juce::ValueTree& state);

/** -1 for a name that is no factory preset, else its auto-gain default (0 off, 1 on). */
int bundledAutoGainDefault (const juce::String& name);

//==============================================================================
// Factory presets

/** One factory sound in the compressor's own terms. */
struct FactoryPreset
{
    struct EqPoint
    {
        int32_t type = -1; // sidechain-EQ type index; negative: not in use
        float frequency = 1000.0f;
        float gain = 0.0f;
        float q = 0.8f;
        int32_t order = 2;
        float spread = 75.0f;
        int32_t parity = 0;
    };

    struct Band
    {
        float low = 20.0f;
        float high = 20000.0f;
        int32_t style = 0;
        float threshold = 0.0f; // dB, zero or negative
        float ratio = 1.0f;
        float attack = 30.0f; // five times the parameter
        float release = 100.0f;
        float knee = 12.0f;
        float saturation = 0.0f;
        float drywet = 100.0f;
        float detectorMode = 0.0f;
        float reductionLimit = 6.0f; // dB, 24 = unlimited
        bool autoGain = false;
    };

    const char* name = nullptr; // "Factory/Compression/<category>/<leaf>"; null ends the table
    int32_t style = 0;
    float threshold = 0.0f; // dB, zero or negative
    float ratio = 1.0f;
    float attack = 30.0f; // five times the parameter
    float release = 100.0f;
    float knee = 12.0f;
    float saturation = 0.0f;
    float drywet = 100.0f;
    float detectorMode = 0.0f;
    float ahead = 0.0f;
    float link = 100.0f;
    float reductionLimit = 24.0f; // dB, 24 = unlimited
    float highPass = 20.0f;
    float bandLow = 20.0f;
    float bandHigh = 20000.0f;
    bool midSide = false;
    int32_t installVersion = 1;
    EqPoint eqPoints[5] = {};
    int32_t bandCount = 0; // 0 or 1: single band
    float bandRandomness = 0.0f;
    Band bands[5] = {};
    bool sidechainMixFull = false;
};

/** The first of the 64 factory records; the table ends with a record whose name is null. */
const FactoryPreset* factoryPresetsBegin();

/** The installed name of a record: its name without "Factory/Compression/". */
juce::String installedName (const FactoryPreset& record);

/** Writes a record into a copy of the processor's state; revised applies revisedReduction to every limit. */
void applyFactory (juce::AudioProcessorValueTreeState& parameters, juce::ValueTree& state, const FactoryPreset& record,
                   bool revised);

/** The reduction limit in dB the current release uses for a record (band 0) or one band of a multiband record. */
float revisedReduction (const FactoryPreset& record, int band);

//==============================================================================

/** Installs the factory presets that are missing (restore false) or all of them (restore true), under the
    library's installation lock; each install version is handled once and remembered by a marker file. */
juce::Result installBundledPresets (juce::AudioProcessorValueTreeState& parameters, bool restore);

/** Writes "Guitars/Guitar Crunch": over it (force), else only where no readable preset of that name exists
    (an empty file is written over; any other file found there is first moved aside, as the factory
    installation does). */
juce::Result installGuitarCrunch (bool force);

/** Moves a remaining "Creative/Ess Control" to a name the library no longer lists. */
juce::Result retireEssControl();

//==============================================================================
// Upgrade steps: each edits a preset an earlier release installed only while it still holds that release's values

juce::Result upgradeSnarePunch (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& state);
juce::Result upgradeBundledAutoGain();
juce::Result upgradeBundledReductionLimits();
juce::Result upgradeBundledMultiband();
juce::Result upgradePeakCatcherAhead();
juce::Result upgradePlosiveControlEq (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& state);
juce::Result upgradePlosiveControlLimits (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& state);
juce::Result upgradePlosiveSibilanceControl (juce::AudioProcessorValueTreeState& parameters,
                                             const juce::ValueTree& state);
juce::Result upgradePlosiveControlAttack (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& state);
/** Versions 17 to 19: (first, second) = (false, false), (true, false), (true, true). */
juce::Result upgradePlosiveRatios (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& state,
                                   bool first, bool second);
/** Versions 20 to 22: first includes "Vocals/Plosive Control", second limits the step to the lookahead. */
juce::Result alignPlosiveSibilancePreset (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& state,
                                          bool first, bool second);
juce::Result upgradeHotSnareBand();
juce::Result upgradeHotSnareEq (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& state);
juce::Result upgradeDeEsserUpperBand();
juce::Result upgradeTrackReductionLimits();
} // namespace GraveloxPresetStore

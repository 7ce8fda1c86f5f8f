/*
 * Writes a factory preset record into a parameter state tree and decides the auto gain and
 * reduction limit values that go with it. applyFactory first returns the state to defaults, then
 * writes the single-band values, the sidechain points and, for records with several bands, the
 * band values. Later writes deliberately replace earlier ones for the same id, so the order of
 * these blocks matters. The lookups by preset name work on the name without its leading folders,
 * as installedName returns it.
 */
#include "dsp/multiband/GraveloxMB.h"
#include "presets/GraveloxPresetStore.h"

#include <unordered_map>

namespace GraveloxPresetStore
{
namespace
{
// Single-band factory presets that correct rather than colour: auto gain starts off.
const char* const corrective[] = {
    "Drums/Kick Control",           "Mix Bus/Mid Side Control",    "Creative/Pump Machine",
    "Creative/Transient Sculptor",  "Creative/Low End Tamer",      "Creative/Peak Catcher",
    "Vocals/Precision De-Esser",    "Vocals/Plosive Control",      "Drums/Cymbal Control",
    "Bass/Upper Bass Control",      "Bass/Kick Sidechain Ducking", "Guitars/Harshness Tamer",
    "Creative/Resonance Control",   "Creative/Harmonic Contrast",  "Mastering/Transparent Glue",
    "Mastering/Transient Control",  "Mastering/Analog Polish",     "Mastering/Low Mid Cleanup",
    "Mastering/High End Smoothness"
};

// Presets whose limits the revision leaves alone (exact letter case).
const char* const unrevised[] = { "Drums/Drum Bus Glue",
                                  "Drums/Tape Drum Bus",
                                  "Drums/Parallel Drum Color",
                                  "Vocals/Precision De-Esser",
                                  "Vocals/Plosive and Sibilance Control",
                                  "Drums/Cymbal Control",
                                  "Drums/Cymbal and Low Mid Control",
                                  "Guitars/Harshness Tamer",
                                  "Creative/Resonance Control" };

bool isCorrective (const juce::String& name)
{
    for (const auto* c : corrective)
        if (equalsIgnoreCase (name, c))
            return true;
    return false;
}

// A record with several bands takes the flag of its first band; any other record starts with auto
// gain on unless its name is in the corrective list, whatever its letter case.
int autoGainDefault (const FactoryPreset& record)
{
    if (record.bandCount > 1)
        return record.bands[0].autoGain ? 1 : 0;
    return isCorrective (installedName (record)) ? 0 : 1;
}

// Ids that the reset in applyFactory leaves as they are. Of these, analogRandomness is still
// written later from the record, so only the other two keep their previous values.
bool isGlobalOption (const juce::String& id)
{
    return id == "oversampling" || id == "filterPhase" || id == "analogRandomness";
}

struct StringHash
{
    size_t operator() (const juce::String& s) const noexcept { return (size_t)s.hashCode64(); }
};

// Writes plain values into a state, each snapped to its parameter's legal values.
class StateWriter
{
public:
    // Indexes the children by id once, so that each write is a hash lookup rather than a scan. A
    // ValueTree is a handle to shared data, so the stored copies still refer to the caller's
    // state. Children added afterwards are not found, and of two with the same id the first is
    // kept.
    StateWriter (juce::AudioProcessorValueTreeState& p, juce::ValueTree& state)
        : parameters (p)
    {
        children.reserve ((size_t)state.getNumChildren());
        for (const auto& child : state)
            children.emplace (child.getProperty ("id").toString(), child);
    }

    // An id that lacks either a parameter or a child in the state is skipped silently, so a record
    // can be applied to a state that does not hold every id.
    void write (const juce::String& id, double value)
    {
        auto* parameter = parameters.getParameter (id);
        const auto child = children.find (id);
        if (parameter == nullptr || child == children.end())
            return;
        // The trip through the 0..1 range and back limits the value and rounds it to the
        // parameter's step.
        const float snapped = parameter->convertFrom0to1 (parameter->convertTo0to1 ((float)value));
        auto target = child->second;
        target.setProperty ("value", (double)snapped, nullptr);
    }

    void writeBand (int band, const juce::String& key, double value) { write (GraveloxMB::bandId (band, key), value); }

private:
    juce::AudioProcessorValueTreeState& parameters;
    std::unordered_map<juce::String, juce::ValueTree, StringHash> children;
};

// Points count from 1: eqId (3, "_freq") gives "scEq3_freq".
juce::String eqId (int point, const char* suffix)
{
    return "scEq" + juce::String (point) + suffix;
}
} // namespace

// Drops the 20 characters of "Factory/Compression/", so "Factory/Compression/Drums/Hot Snare"
// becomes "Drums/Hot Snare".
juce::String installedName (const FactoryPreset& record)
{
    return juce::String (record.name).substring (20);
}

// Walks the table up to the entry with a null name. Returns 0 or 1 for a match, and -1 for a name
// that is not a factory preset.
int bundledAutoGainDefault (const juce::String& name)
{
    for (auto* record = factoryPresetsBegin(); record->name != nullptr; ++record)
        if (equalsIgnoreCase (installedName (*record), name))
            return autoGainDefault (*record);
    return -1;
}

float revisedReduction (const FactoryPreset& record, int band)
{
    const float r =
        record.bandCount < 2 ? record.reductionLimit : record.bands[juce::jlimit (0, 4, band)].reductionLimit;
    // Only limits strictly between 0 and 22 from install versions up to 26 are raised; the negated
    // test also hands a NaN back unchanged.
    if (! (record.installVersion <= 26 && r > 0.0f && r < 22.0f))
        return r;

    const auto rel = installedName (record);
    if (rel.startsWith ("Mastering/") || rel.startsWith ("Mix Bus/"))
        return r;
    for (const auto* name : unrevised)
        if (rel == name)
            return r;
    // band counts from 0, so these are the fourth and the third band; the other bands of both
    // presets are still raised.
    if ((rel == "Vocals/Body Presence and Air" && band == 3) || (rel == "Bass/Dirty Mids Clean Sub" && band == 2))
        return r;
    // Adds 4 below 12 and 6 from 12 on, never going past 22: 8 becomes 12, 12 becomes 18 and 17
    // becomes 22.
    return std::min (r >= 12.0f ? r + 6.0f : r + 4.0f, 22.0f);
}

void applyFactory (juce::AudioProcessorValueTreeState& parameters, juce::ValueTree& state, const FactoryPreset& record,
                   bool revised)
{
    // Without this reset, values of the previous preset would survive wherever the record writes
    // nothing, such as scMix when sidechainMixFull is false. The default is normalised, hence the
    // conversion to a plain value.
    for (auto child : state)
    {
        const auto id = child.getProperty ("id").toString();
        if (isGlobalOption (id))
            continue;
        if (auto* parameter = parameters.getParameter (id))
            child.setProperty ("value", (double)parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
    }

    StateWriter out (parameters, state);
    // The parameter runs opposite to the record's limit: a limit of 6 passes 18 to
    // fromStoredValue.
    const auto limitValue = [] (float r) { return fromStoredValue (24.0 - (double)r); };

    out.write ("auto", autoGainDefault (record));
    // The record holds the threshold with its sign flipped, so 20 is written as -20.
    out.write ("threshold", -record.threshold);
    out.write ("ratio", record.ratio);
    out.write ("attack", record.attack / 5.0f);
    out.write ("release", record.release);
    out.write ("knee", record.knee);
    out.write ("saturation", record.saturation);
    out.write ("drywet", record.drywet);
    out.write ("scDetectorMode", record.detectorMode);
    out.write ("ahead", record.ahead);
    out.write ("link", record.link);
    out.write ("grLimit", limitValue (revised ? revisedReduction (record, 0) : record.reductionLimit));
    if (record.sidechainMixFull)
        out.write ("scMix", 100.0);
    out.write ("msMode", record.midSide ? 1.0 : 0.0);
    out.write ("compressorHarmonics", record.style);
    // Provisional: the narrow-band, point and multiband blocks below may each replace this
    // frequency.
    out.write ("scEq1_freq", record.highPass);

    // A narrow band: the detector hears only the band (Hot Snare keeps its own points).
    if ((record.bandLow > 20.0f || record.bandHigh < 20000.0f) &&
        juce::String (record.name) != "Factory/Compression/Drums/Hot Snare")
    {
        out.write ("scEq1_freq", record.bandLow);
        out.write ("scEq1_order", 2.0);
        out.write ("scEq3_type", 4.0);
        out.write ("scEq3_freq", record.bandHigh);
        out.write ("scEq3_order", 2.0);
    }

    // A negative type ends the point list, so a negative first entry means the record has no
    // points.
    const bool hasPoints = record.eqPoints[0].type >= 0;
    if (hasPoints)
    {
        // All ten points get 2 first, and only those the record uses are then set to 0. This also
        // covers points touched by the narrow-band block.
        for (int n = 1; n <= 10; ++n)
            out.write (eqId (n, "_en"), 2.0);
        // The bound is tested before the entry is read, so a full list of five needs no end mark.
        for (int k = 1; k <= 5 && record.eqPoints[k - 1].type >= 0; ++k)
        {
            const auto& point = record.eqPoints[k - 1];
            out.write (eqId (k, "_type"), point.type);
            out.write (eqId (k, "_freq"), point.frequency);
            out.write (eqId (k, "_gain"), point.gain);
            out.write (eqId (k, "_q"), point.q);
            out.write (eqId (k, "_order"), point.order);
            if (point.type == 5)
            {
                out.write (eqId (k, "_spread"), point.spread);
                out.write (eqId (k, "_parity"), point.parity);
            }
            out.write (eqId (k, "_en"), 0.0);
        }
    }

    out.write ("mbCount", 1.0);
    out.write ("mbEnabled1", 1.0);
    out.write ("compBandLow", record.bandLow);
    out.write ("compBandHigh", record.bandHigh);
    out.write ("analogRandomness", record.style != 0 ? 15.0 : 0.0);

    // From here on, records with several bands replace part of the single-band values written
    // above.
    if (record.bandCount <= 1)
        return;

    out.write ("mbCount", record.bandCount);
    out.write ("analogRandomness", record.bandRandomness);
    if (! hasPoints)
    {
        // Takes back the high-pass or narrow-band frequency written earlier; a record with its own
        // points keeps them instead.
        out.write ("scEq1_freq", 20.0);
        for (int n = 1; n <= 10; ++n)
            out.write (eqId (n, "_en"), 2.0);
    }
    for (int b = 0; b < 5; ++b)
    {
        // The enable flag is written for all five bands, while unused bands otherwise keep the
        // defaults from the reset. The flag ids count from 1, but bandId and rangeId are given the
        // index from 0.
        out.write ("mbEnabled" + juce::String (b + 1), b < record.bandCount ? 1.0 : 0.0);
        if (b >= record.bandCount)
            continue;
        const auto& band = record.bands[b];
        out.write (GraveloxMB::rangeId (b, false), band.low);
        out.write (GraveloxMB::rangeId (b, true), band.high);
        out.writeBand (b, "threshold", -band.threshold);
        out.writeBand (b, "ratio", band.ratio);
        out.writeBand (b, "attack", band.attack / 5.0f);
        out.writeBand (b, "release", band.release);
        out.writeBand (b, "knee", band.knee);
        out.writeBand (b, "saturation", band.saturation);
        out.writeBand (b, "drywet", band.drywet);
        out.writeBand (b, "scDetectorMode", band.detectorMode);
        out.writeBand (b, "grLimit", limitValue (revised ? revisedReduction (record, b) : band.reductionLimit));
        out.writeBand (b, "compressorHarmonics", band.style);
        out.writeBand (b, "auto", band.autoGain ? 1.0 : 0.0);
        // These four are fixed for every used band; the record's own link, midSide and
        // sidechainMixFull reach only the ids without a band.
        out.writeBand (b, "link", 100.0);
        out.writeBand (b, "msMode", 0.0);
        out.writeBand (b, "gain", 0.0);
        out.writeBand (b, "scMix", 0.0);
    }
}
} // namespace GraveloxPresetStore

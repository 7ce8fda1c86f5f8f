/*
 * Applies late edits to presets already installed in the library, changing a stored value only
 * while it still matches the one the edit expects. The steps share a pattern: open the preset,
 * compare its parameters with the expected old values, change the document in memory, then pass it
 * to commitPresetEdit with the text it was opened with. A preset that does not open or does not
 * match is left as it is and counts as success, while a failed commit is returned to the
 * installer. Since a new value no longer matches the old one, a step can run again after an
 * interrupted installation without changing its own result.
 */
#include "dsp/multiband/GraveloxMB.h"
#include "presets/GraveloxPresetUpgrade.h"

#include <cmath>

namespace GraveloxPresetStore
{
using namespace Upgrade;

namespace
{
// The element's value when it is the only one of its id, finite and within tolerance of expected.
juce::XmlElement* elementNear (juce::XmlElement& document, const juce::String& id, double expected, double tolerance)
{
    auto* element = findParameterElement (document, id);
    // Without this test a missing attribute would read as 0.0 and pass wherever 0 is expected.
    if (element == nullptr || ! element->hasAttribute ("value"))
        return nullptr;
    const double value = element->getDoubleAttribute ("value");
    return std::isfinite (value) && std::abs (value - expected) <= tolerance ? element : nullptr;
}

// The record is taken by value, so clearing its points leaves the factory table untouched.
FactoryPreset withoutEqPoints (FactoryPreset record)
{
    for (auto& point : record.eqPoints)
        point = FactoryPreset::EqPoint{};
    return record;
}

const char* const pointFields[] = { "_en", "_type", "_freq", "_gain", "_q", "_order" };
} // namespace

// Narrows the single band from 20-20000 to 134-19850. The count and both edges are checked before
// the first write, so the edges change together or not at all; on a second run the low edge reads
// 134, far outside 20 +/- 0.01, and nothing is written.
juce::Result upgradeHotSnareBand()
{
    OpenedPreset preset;
    if (! openPreset ("Drums/Hot Snare", preset))
        return juce::Result::ok();
    auto& document = *preset.document;
    auto* count = elementNear (document, "mbCount", 1.0, 0.01);
    auto* low = elementNear (document, "compBandLow", 20.0, 0.01);
    auto* high = elementNear (document, "compBandHigh", 20000.0, 0.01);
    if (count == nullptr || low == nullptr || high == nullptr)
        return juce::Result::ok();
    // The framework's double attribute text, spelled out: its own formatting follows the global C++ locale.
    low->setAttribute ("value", "134.0");
    high->setAttribute ("value", "19850.0");
    return commitPresetEdit (preset.file, document, preset.firstText, "Could not stage Hot Snare band update.",
                             "Could not update Hot Snare band.");
}

// Builds two states from the same factory record, one with its EQ points cleared and one complete,
// and uses them as the old and new values of the edit. Points 1 to 3 are filled in only if the
// preset still holds the cleared values.
juce::Result upgradeHotSnareEq (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& state)
{
    const juce::String name ("Drums/Hot Snare");
    OpenedPreset preset;
    if (! openPreset (name, preset))
        return juce::Result::ok();
    const auto* record = findRecord (name);
    if (record == nullptr)
        return juce::Result::ok();

    const auto oldState = stateWith (parameters, state, withoutEqPoints (*record));
    const auto newState = stateWith (parameters, state, *record);
    ValueEdit edit (*preset.document, oldState, newState);

    // The checks finish before any write, so one edited point keeps the whole EQ as it is. All ten
    // enable values must be old, but the other fields matter only for points 1 to 3, the ones
    // written below.
    for (int n = 1; n <= 10; ++n)
    {
        const juce::String point = "scEq" + juce::String (n);
        if (! edit.holdsOldValue (point + "_en", 0.01))
            return juce::Result::ok();
        if (n > 3)
            continue;
        // A new value that is NaN also stops the upgrade here, before it could be written.
        for (const auto* field : pointFields)
            if (! edit.holdsOldValue (point + field, 0.01) || std::isnan (storedValueIn (newState, point + field)))
                return juce::Result::ok();
    }
    for (int n = 1; n <= 3; ++n)
        for (const auto* field : pointFields)
            edit.writeNewValue ("scEq" + juce::String (n) + field);

    return commitPresetEdit (preset.file, *preset.document, preset.firstText, "Could not stage Hot Snare EQ update.",
                             "Could not update Hot Snare EQ.");
}

juce::Result upgradeDeEsserUpperBand()
{
    struct Target
    {
        const char* name;
        int band;
        int bandCount;
    };
    // Band indices start at 0: the first preset has its only band changed, the second the upper of
    // its two.
    for (const Target& target :
         { Target{ "Vocals/Precision De-Esser", 0, 1 }, Target{ "Vocals/Plosive and Sibilance Control", 1, 2 } })
    {
        OpenedPreset preset;
        if (! openPreset (target.name, preset))
            continue;
        auto& document = *preset.document;
        auto* count = elementNear (document, "mbCount", target.bandCount, 0.05);
        auto* low = elementNear (document, GraveloxMB::rangeId (target.band, false), 4500.0, 0.05);
        auto* high = elementNear (document, GraveloxMB::rangeId (target.band, true), 11000.0, 0.05);
        // A mismatch passes on to the next preset; only a failed commit ends the loop early.
        if (count == nullptr || low == nullptr || high == nullptr)
            continue;
        high->setAttribute ("value", "14000.0"); // the framework's double text, as above
        const juce::String staging = juce::String ("Could not stage de-esser band update: ") + target.name;
        const juce::String update = juce::String ("Could not update de-esser band: ") + target.name;
        if (auto r =
                commitPresetEdit (preset.file, document, preset.firstText, staging.toRawUTF8(), update.toRawUTF8());
            r.failed())
            return r;
    }
    return juce::Result::ok();
}

// Compares each factory record's own reduction limits with revisedReduction and carries the
// differences into the installed presets, band by band.
juce::Result upgradeTrackReductionLimits()
{
    for (auto* record = factoryPresetsBegin(); record->name != nullptr; ++record)
    {
        // A band count of 0 or 1 means one band, whose limit is in the record itself and not in
        // its bands array.
        const int bands = std::max (1, (int)record->bandCount);
        const auto unrevisedLimit = [record] (int b)
        { return (double)(record->bandCount < 2 ? record->reductionLimit : record->bands[b].reductionLimit); };

        // Records with no revised limit are dropped before their preset file is opened.
        bool selected = false;
        for (int b = 0; b < bands; ++b)
            selected = selected || (double)revisedReduction (*record, b) != unrevisedLimit (b);
        if (! selected)
            continue;

        const auto name = installedName (*record);
        OpenedPreset preset;
        if (! openPreset (name, preset))
            continue;
        auto& document = *preset.document;
        if (elementNear (document, "mbCount", bands, 0.01) == nullptr)
            continue;

        bool changed = false;
        for (int b = 0; b < bands; ++b)
        {
            const double revised = revisedReduction (*record, b);
            const double unrevised = unrevisedLimit (b);
            if (revised == unrevised)
                continue;
            // With several bands, both edges must still be near the factory ones; a band that was
            // moved keeps its limit while the others can still be updated.
            if (bands > 1 &&
                (elementNear (document, GraveloxMB::rangeId (b, false), record->bands[b].low, 0.1) == nullptr ||
                 elementNear (document, GraveloxMB::rangeId (b, true), record->bands[b].high, 0.1) == nullptr))
                continue;
            // The preset stores 24 minus the record's limit: a limit of 6 is stored as 18, and
            // revising it to 4 writes 20.
            if (auto* limit = elementNear (document, GraveloxMB::bandId (b, "grLimit"), 24.0 - unrevised, 0.01))
            {
                limit->setAttribute ("value", formatValue (24.0 - revised));
                changed = true;
            }
        }
        if (! changed)
            continue;
        const auto staging = "Could not stage track reduction limit update: " + name;
        const auto update = "Could not update track reduction limit: " + name;
        if (auto r =
                commitPresetEdit (preset.file, document, preset.firstText, staging.toRawUTF8(), update.toRawUTF8());
            r.failed())
            return r;
    }
    return juce::Result::ok();
}
} // namespace GraveloxPresetStore

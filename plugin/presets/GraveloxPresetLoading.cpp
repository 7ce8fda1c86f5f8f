/*
 * Reads a preset into a copy of the processor's state and keeps the values that a parameter reset
 * returns to. load prepares the copy, readPresetText checks the file's text and writes its values
 * in, and normaliseSlopes corrects the sidechain slopes last. The result goes to the caller's
 * tree, or replaces the live state together with its name and reset values. Until that replacement
 * the edits touch just the copy, so a failed load leaves the processor's state as it was.
 */
#include "presets/GraveloxPresetFiles.h"
#include "presets/GraveloxPresetStore.h"

#include <cmath>
#include <unordered_map>

namespace GraveloxPresetStore
{
namespace
{
// Reading, resetting and recording skip these ids, so they keep their current value across a load.
bool isGlobalOption (const juce::String& id)
{
    return id == "oversampling" || id == "filterPhase" || id == "analogRandomness";
}

// getDefaultValue is normalised to 0..1, while the state tree holds plain values, hence the
// conversion.
float defaultPlain (const juce::RangedAudioParameter& p)
{
    return p.convertFrom0to1 (p.getDefaultValue());
}

struct StringHash
{
    size_t operator() (const juce::String& s) const noexcept { return (size_t)s.hashCode64(); }
};

// The first child of each identifier, as a linear search would find it.
std::unordered_map<juce::String, juce::ValueTree, StringHash> childrenById (const juce::ValueTree& tree)
{
    // The mapped trees are handles to the same nodes, so setting a property through an entry edits
    // the tree itself.
    std::unordered_map<juce::String, juce::ValueTree, StringHash> map;
    map.reserve ((size_t)tree.getNumChildren());
    // emplace leaves an existing key alone, which is what makes the first of several equal ids
    // win.
    for (const auto& child : tree)
        map.emplace (child.getProperty ("id").toString(), child);
    return map;
}

bool isSlopeId (const juce::String& id)
{
    return id.startsWith ("scEq") && id.endsWith ("_order");
}

juce::Result invalidValue (const juce::String& id)
{
    return juce::Result::fail ("Preset contains an invalid value for " + id);
}

// Reads the file of a canonical, valid preset name.
juce::Result readPresetFile (const juce::String& name, juce::String& text)
{
    const auto file = resolvePresetFile (name);
    // An empty File means the name was refused; it is reported like a missing file.
    if (file == juce::File() || ! file.existsAsFile())
        return juce::Result::fail ("Preset file not found.");

    switch (GraveloxPresetFiles::readText (file, text))
    {
        case GraveloxPresetFiles::ReadStatus::ok:
            return juce::Result::ok();
        case GraveloxPresetFiles::ReadStatus::notFound:
            return juce::Result::fail ("Preset file not found.");
        case GraveloxPresetFiles::ReadStatus::invalid:
        case GraveloxPresetFiles::ReadStatus::systemError:
            break;
    }
    return juce::Result::fail ("Invalid or unsupported preset file.");
}

void normaliseSlopes (juce::ValueTree& working)
{
    const auto children = childrenById (working);
    for (auto child : working)
    {
        const auto id = child.getProperty ("id").toString();
        if (! isSlopeId (id) || ! child.hasProperty ("value"))
            continue;
        // "_order" has six characters, so "scEq1_order" looks up "scEq1_type". A point without a
        // type child is treated as type 2.
        const auto type = children.find (id.dropLastCharacters (6) + "_type");
        const int typeIndex = type != children.end() ? (int)type->second.getProperty ("value") : 2;
        child.setProperty ("value", sanitisedSlope ((double)child.getProperty ("value"), typeIndex), nullptr);
    }
}
} // namespace

// Values are written while the text is still being checked, so after a failure working may be half
// changed and must be thrown away. Slopes are not yet legal for their point type on return; load
// sees to that.
juce::Result readPresetText (juce::AudioProcessorValueTreeState& parameters, const juce::String& name,
                             const juce::String& text, juce::ValueTree& working)
{
    // A missing version attribute reads as 0 and is refused too.
    const auto xml = parseXmlText (text);
    if (xml == nullptr || ! xml->hasTagName ("GraveloxPreset") || xml->getIntAttribute ("version") != 1)
        return juce::Result::fail ("Invalid or unsupported preset file.");

    const auto children = childrenById (working);
    int counted = 0;
    bool autoApplied = false;
    for (auto* element : xml->getChildWithTagNameIterator ("Parameter"))
    {
        const auto id = element->getStringAttribute ("id");
        if (isGlobalOption (id))
            continue;
        auto* parameter = parameters.getParameter (id);
        const auto child = children.find (id);
        // Ids unknown to the processor are passed over without an error, but a file holding
        // nothing else fails at the count below.
        if (parameter == nullptr || child == children.end())
            continue;

        const auto& range = parameter->getNormalisableRange();
        // A missing value becomes not-a-number, which the range check turns into a failure of the
        // whole preset.
        double x =
            element->hasAttribute ("value") ? parseNumber (element->getStringAttribute ("value")) : std::nan ("");
        // Thresholds up to 70 are accepted and capped: if the range ended at 60, 65 would load as
        // 60, while 71 would be refused.
        if (id == "threshold" && std::isfinite (x) && x >= 0.0 && x <= 70.0)
            x = std::min (x, (double)range.end);
        if (isSlopeId (id) && std::isfinite (x) && x >= 0.0 && x < range.start)
            x = range.start;
        // Files hold limits in the stored scale, so this must come before the check against the
        // plain range.
        if (isReductionLimitId (id))
            x = fromStoredValue (x);

        // The range ends are floats, so the comparison is made in float. The tolerance matters
        // just near zero: at 100 a float cannot resolve 1e-6 and the bound is exact. The negated
        // form also refuses not-a-number.
        const auto single = (float)x;
        if (! std::isfinite (x) || ! (single >= range.start - 1.0e-6f && single <= range.end + 1.0e-6f))
            return invalidValue (id);

        // When an id is repeated in the file, the last element wins.
        auto target = child->second;
        target.setProperty ("value", x, nullptr);
        ++counted;
        autoApplied = autoApplied || id == "auto";
    }

    if (counted == 0)
        return juce::Result::fail ("Preset does not contain any valid parameters.");

    if (! autoApplied)
    {
        // A name that is no factory preset gives -1, and "auto" then keeps the value working
        // already had.
        const int autoDefault = bundledAutoGainDefault (name);
        if (const auto child = children.find ("auto"); autoDefault >= 0 && child != children.end())
        {
            auto target = child->second;
            target.setProperty ("value", (double)autoDefault, nullptr);
        }
    }
    return juce::Result::ok();
}

juce::Result load (juce::AudioProcessorValueTreeState& parameters, const juce::String& requested, juce::ValueTree* out)
{
    const auto name = canonicalPresetName (requested);

    // The multiband layout comes from the preset or the defaults, never from the previous sound.
    auto working = parameters.copyState();
    // Other parameters that the preset leaves out keep their current value.
    for (auto child : working)
    {
        const auto id = child.getProperty ("id").toString();
        if (id.startsWith ("mb") || id == "compBandLow" || id == "compBandHigh")
            if (auto* parameter = parameters.getParameter (id))
                child.setProperty ("value", defaultPlain (*parameter), nullptr);
    }

    bool readFile = true;
    if (equalsIgnoreCase (name, "Init"))
    {
        const auto initFile = resolvePresetFile ("Init");
        if (initFile == juce::File())
            return juce::Result::fail ("Unsafe Init preset path.");
        resetToDefaults (parameters, working);
        // Init works without a file, as plain defaults; an existing file is laid over them. A
        // folder of that name also counts as existing and then fails as not found.
        readFile = initFile.exists();
    }

    if (readFile)
    {
        if (! validPresetPath (name))
            return juce::Result::fail ("Invalid preset name.");
        juce::String text;
        if (auto result = readPresetFile (name, text); result.failed())
            return result;
        if (auto result = readPresetText (parameters, name, text, working); result.failed())
            return result;
    }

    // The legal slope depends on the point's type, which the file may list after the order, so
    // this waits until the values are in.
    normaliseSlopes (working);

    if (out != nullptr)
    {
        *out = working;
        return juce::Result::ok();
    }
    // Name and reset values go in before replaceState, so they arrive in the same replacement as
    // the parameters.
    working.setProperty ("ui_currentPresetName", name, nullptr);
    storeResetValues (parameters, working);
    parameters.replaceState (working);
    return juce::Result::ok();
}

void storeResetValues (juce::AudioProcessorValueTreeState& parameters, juce::ValueTree& state)
{
    juce::XmlElement values ("PresetResetValues");
    for (const auto& child : state)
    {
        const auto id = child.getProperty ("id").toString();
        if (id.isEmpty() || isGlobalOption (id) || ! child.hasProperty ("value"))
            continue;
        auto* parameter = parameters.getParameter (id);
        if (parameter == nullptr)
            continue;
        const auto value = (float)(double)child.getProperty ("value");
        if (! std::isfinite (value))
            continue;
        // The trip through 0..1 clamps and snaps the value as the parameter will, so a reset
        // returns to what is really heard.
        const float snapped = parameter->convertFrom0to1 (parameter->convertTo0to1 (value));
        values.setAttribute (id, formatValue (toStoredValue (id, snapped)));
    }
    state.setProperty ("ui_presetResetValues", values.toString(), nullptr);
}

// Recorded limits are in the stored scale and are converted back first. An unreadable number falls
// through to the default.
float resetValue (juce::RangedAudioParameter& parameter, const juce::String& id, const juce::XmlElement* resetValues)
{
    if (resetValues != nullptr && resetValues->hasAttribute (id))
    {
        double x = parseNumber (resetValues->getStringAttribute (id));
        if (std::isfinite (x))
        {
            if (isReductionLimitId (id))
                x = fromStoredValue (x);
            return parameter.convertTo0to1 ((float)x);
        }
    }
    return parameter.getDefaultValue();
}

void resetToDefaults (juce::AudioProcessorValueTreeState& parameters, juce::ValueTree& state)
{
    for (auto child : state)
    {
        const auto id = child.getProperty ("id").toString();
        if (isGlobalOption (id))
            continue;
        // Children without a matching parameter are left alone.
        if (auto* parameter = parameters.getParameter (id))
            child.setProperty ("value", defaultPlain (*parameter), nullptr);
    }
}
} // namespace GraveloxPresetStore

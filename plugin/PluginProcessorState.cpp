/*
 * Saves and restores the plugin state as two 32-bit integers for the editor size, followed by the
 * parameter tree in JUCE's binary form. Loading checks the bytes and the tree's type before it
 * changes a member, so rejected data leaves the current state alone. It then repairs the tree in a
 * fixed order: add missing entries, drop or convert stored ones, clamp to the parameter ranges,
 * and only then hand the tree to the parameters.
 */
#include "PluginProcessor.h"

#include "ValueTreeStreamCheck.h"
#include "presets/GraveloxPresetStore.h"

#include <cmath>

namespace
{
const juce::Identifier idProperty ("id");
const juce::Identifier valueProperty ("value");
const juce::Identifier panelOpenProperty ("ui_sidechainPanelOpen");

// Compared with the id after a per-band prefix has been removed, so one entry covers both the
// plain and the per-band parameter.
const char* const retiredKeys[] = {
    "autoGainSmoothing",       "saturationDynamic",   "makeup",         "scLevel", "harmonicTransientVariant",
    "adaaFrequencyCorrection", "matchedSaturationOS", "harmonicVariant"
};

bool isRetired (const juce::String& key)
{
    for (const auto* k : retiredKeys)
        if (key == k)
            return true;
    return false;
}

// Returns the first child with this id, or an invalid tree. A ValueTree refers to shared data, so
// writing to the result changes the tree searched.
juce::ValueTree findParam (const juce::ValueTree& tree, const juce::String& id)
{
    for (const auto& child : tree)
        if (child.getProperty (idProperty).toString() == id)
            return child;
    return {};
}

// Leaves an existing entry alone, whatever its value.
void addIfMissing (juce::ValueTree& tree, const juce::String& id, double value)
{
    if (findParam (tree, id).isValid())
        return;
    juce::ValueTree param ("PARAM");
    param.setProperty (idProperty, id, nullptr);
    param.setProperty (valueProperty, value, nullptr);
    tree.appendChild (param, nullptr);
}
} // namespace

void NewProjectAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The true flag appends to what destData already holds instead of replacing it.
    juce::MemoryOutputStream out (destData, true);
    // JUCE writes integers in little-endian order, which setStateInformation relies on when it
    // decodes these bytes itself.
    out.writeInt (editorWidth);
    out.writeInt (editorHeight);

    // A deep copy, so converting values for storage below does not move the live parameters.
    auto tree = parameters.copyState();
    for (auto child : tree)
    {
        const auto id = child.getProperty (idProperty).toString();
        if (GraveloxPresetStore::isReductionLimitId (id) && child.hasProperty (valueProperty))
            child.setProperty (valueProperty,
                               GraveloxPresetStore::toStoredValue (id, (double)child.getProperty (valueProperty)),
                               nullptr);
    }
    tree.setProperty (panelOpenProperty, sidechainPanelOpen, nullptr);
    tree.writeToStream (out);
}

void NewProjectAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The two size integers take the first 8 bytes. Shorter data would make the subtraction below
    // wrap.
    if (data == nullptr || sizeInBytes < 8)
        return;

    const auto* bytes = static_cast<const char*> (data);
    const auto treeBytes = (size_t)sizeInBytes - 8;
    // JUCE's reader trusts the counts in the stream; only well-formed bytes reach it.
    if (! ValueTreeStreamCheck::isWellFormedTree (bytes + 8, treeBytes))
        return;

    // Only decoded here; the members are set at the end, once the tree has been accepted.
    const int width = (int)juce::ByteOrder::littleEndianInt (bytes);
    const int height = (int)juce::ByteOrder::littleEndianInt (bytes + 4);
    // With false the stream reads the caller's bytes without copying them, so data has to stay
    // valid until the tree is built.
    juce::MemoryInputStream in (bytes + 8, treeBytes, false);
    auto tree = juce::ValueTree::readFromStream (in);
    if (! tree.isValid() || ! tree.hasType (parameters.state.getType()))
        return;

    // Loading a state ends band solo and sidechain listening, neither of which is taken from the
    // tree.
    soloBand.store (-1, std::memory_order_relaxed);
    sidechainListen.store (false, std::memory_order_relaxed);

    addIfMissing (tree, "scEqGlobalEnabled", 1.0);
    if (! isBandChild)
    {
        for (int n = 1; n <= 5; ++n)
        {
            addIfMissing (tree, "mbDetector" + juce::String (n) + "Override", 0.0);
            addIfMissing (tree, "mbDetector" + juce::String (n) + "Low", 20.0);
            addIfMissing (tree, "mbDetector" + juce::String (n) + "High", 20000.0);
        }
    }
    for (int n = 1; n <= 10; ++n)
    {
        addIfMissing (tree, "scEq" + juce::String (n) + "_spread", 75.0);
        addIfMissing (tree, "scEq" + juce::String (n) + "_parity", 0.0);
    }

    // Runs backwards because removing child i shifts the children after it, which have already
    // been visited.
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        auto child = tree.getChild (i);
        const auto id = child.getProperty (idProperty).toString();
        auto key = id;
        bool perBand = false;
        if (id.startsWith ("mb") && id.containsChar ('_'))
        {
            // "mb3_makeup" becomes "makeup", while an id such as "mbDetector1Low" has no
            // underscore and is kept whole.
            key = id.fromFirstOccurrenceOf ("_", false, false);
            perBand = true;
        }

        // "scMix" is dropped only with a band prefix; the plain id stays.
        if (isRetired (key) || (perBand && key == "scMix"))
        {
            tree.removeChild (i, nullptr);
        }
        else if (GraveloxPresetStore::isReductionLimitId (id) && child.hasProperty (valueProperty))
        {
            child.setProperty (valueProperty,
                               GraveloxPresetStore::fromStoredValue ((double)child.getProperty (valueProperty)),
                               nullptr);
        }
        else if (id.startsWith ("scEq") && id.endsWith ("_order") && child.hasProperty (valueProperty))
        {
            // "_order" has 6 characters, so "scEq3_order" leads to "scEq3_type". Without a type
            // entry, type 2 is assumed.
            const auto typeChild = findParam (tree, id.dropLastCharacters (6) + "_type");
            const int type = typeChild.isValid() ? (int)typeChild.getProperty (valueProperty) : 2;
            child.setProperty (valueProperty,
                               GraveloxPresetStore::sanitisedSlope ((double)child.getProperty (valueProperty), type),
                               nullptr);
        }
    }

    // JUCE 7 passes NaN and infinities through to the parameters: a non-finite stored value takes the
    // parameter's default, a finite one is clamped into its range.
    for (auto child : tree)
    {
        auto* parameter = parameters.getParameter (child.getProperty (idProperty).toString());
        // Entries without a matching parameter stay in the tree unchanged. This pass must follow
        // the conversions above, because the ranges apply to parameter units, not stored ones.
        if (parameter == nullptr || ! child.hasProperty (valueProperty))
            continue;
        const auto& r = parameter->getNormalisableRange();
        const double v = (double)child.getProperty (valueProperty);
        const double sane = std::isfinite (v) ? juce::jlimit ((double)r.start, (double)r.end, v)
                                              : (double)parameter->convertFrom0to1 (parameter->getDefaultValue());
        if (sane != v || ! std::isfinite (v))
            child.setProperty (valueProperty, sane, nullptr);
    }

    bandPreviewCount.store (0, std::memory_order_relaxed);
    parameters.replaceState (tree);

    // A stored width of 300 becomes 500. The height has only a lower bound of 1.
    editorWidth = juce::jlimit (500, 6400, width);
    editorHeight = height > 0 ? height : 1;
    // Read from the root node, where getStateInformation put it; without the property the panel is
    // closed.
    sidechainPanelOpen = (bool)tree.getProperty (panelOpenProperty, false);
}

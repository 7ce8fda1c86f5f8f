#include "presets/fuzz/PresetReaderFuzzEntry.h"

#include "PluginProcessor.h"
#include "presets/GraveloxPresetStore.h"

#include <algorithm>
#include <cmath>

namespace GraveloxFuzz
{
namespace
{
NewProjectAudioProcessor& processor()
{
    static NewProjectAudioProcessor instance;
    return instance;
}

// Element levels as the settings reader counts them, the root being the first: a text node is no level, and
// an element without content may have been written "<a/>", which the reader does not count either.
int depthOf (const juce::XmlElement& e)
{
    if (e.isTextElement() || e.getNumChildElements() == 0)
        return 0;
    int deepest = 0;
    for (auto* child : e.getChildIterator())
        deepest = std::max (deepest, depthOf (*child));
    return deepest + 1;
}

bool withinRange (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& tree)
{
    for (const auto& child : tree)
    {
        auto* parameter = parameters.getParameter (child.getProperty ("id").toString());
        if (parameter == nullptr)
            continue;
        const auto value = (double)child.getProperty ("value");
        const auto& range = parameter->getNormalisableRange();
        if (! std::isfinite (value) || value < range.start - 1.0e-5 || value > range.end + 1.0e-5)
            return false;
    }
    return true;
}
} // namespace

bool readPresetBytes (const uint8_t* data, size_t size)
{
    const auto* text = reinterpret_cast<const char*> (data);
    if (size > (size_t)(1 << 20) || ! juce::CharPointer_UTF8::isValidString (text, (int)size))
        return true; // the file layer refuses these before any parsing
    const auto input = juce::String::fromUTF8 (text, (int)size);

    auto& parameters = processor().getParameters();
    auto working = parameters.copyState();
    const auto result = GraveloxPresetStore::readPresetText (parameters, "Fuzz/Input", input, working);
    if (result.wasOk() && ! withinRange (parameters, working))
        return false;

    auto state = parameters.copyState();
    state.setProperty ("ui_presetResetValues", input, nullptr);
    if (const auto resetValues = GraveloxPresetStore::parseResetValues (state))
    {
        for (const char* id : { "threshold", "grLimit", "scEq1_order", "mb2_grLimit" })
        {
            auto* parameter = parameters.getParameter (id);
            if (parameter == nullptr)
                continue;
            const float v = GraveloxPresetStore::resetValue (*parameter, id, resetValues.get());
            if (! (v >= 0.0f && v <= 1.0f))
                return false;
        }
    }

    // The settings reader takes the same text as settings: whatever it accepts is nested no deeper than its bound.
    if (const auto settings = GraveloxPresetStore::parseSettingsXml (input);
        settings != nullptr && depthOf (*settings) > 32)
        return false;
    return true;
}
} // namespace GraveloxFuzz

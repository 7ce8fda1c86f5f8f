#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The header preset control. For now a flat stand-in with the list, fields, operations and hooks the
    editor uses. */
class PresetSelector : public juce::Component
{
public:
    PresetSelector() = default;
    ~PresetSelector() override = default;

    void paint (juce::Graphics& g) override { g.fillAll (panelColour.darker (0.2f)); }

    void updateFont() {}
    void updateColoursToChildren() { repaint(); }

    /** Replaces the list; keeps the current path when it is still listed, else selects the first. */
    void setPresets (const juce::StringArray& names)
    {
        const auto current =
            currentIndex >= 0 && currentIndex < presets.size() ? presets[currentIndex] : juce::String();
        presets = names;
        const int kept = presets.indexOf (current);
        currentIndex = presets.isEmpty() ? -1 : (kept >= 0 && current.isNotEmpty() ? kept : 0);
    }

    /** Selects an index (clamped); with notify the load hook may refuse. */
    void setCurrentIndex (int index, bool notify)
    {
        if (presets.isEmpty())
            return;
        const int i = index < 0 ? 0 : juce::jmin (index, presets.size() - 1);
        if (notify && onLoadPreset && ! onLoadPreset (i, presets[i]))
            return;
        currentIndex = i;
    }

    void setPopupGraphics (float brightness, float contrast)
    {
        if (std::abs (brightness - popupBrightness) >= 1e-6f || std::abs (contrast - popupContrast) >= 1e-6f)
        {
            popupBrightness = brightness;
            popupContrast = contrast;
        }
    }

    juce::StringArray presets;
    int currentIndex = -1;
    juce::Typeface::Ptr labelTypeface, menuTypeface;
    juce::Colour panelColour, textColour, dimTextColour, accentColour;
    float popupBrightness = 1.0f, popupContrast = 1.0f;

    std::function<bool (int, const juce::String&)> onLoadPreset;
    std::function<bool (const juce::String&, bool)> onSavePreset;
    std::function<bool (const juce::String&)> onDeletePreset;
    std::function<bool (const juce::String&)> isPresetProtected;
    std::function<juce::String (const juce::String&)> lookUpExistingPreset;
    std::function<juce::StringArray()> listPresets;
    std::function<juce::StringArray()> listFolders;
    std::function<void()> onOpenPresetFolder;
    std::function<void()> onRestoreFactoryPresets;
};

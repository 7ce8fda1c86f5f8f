#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The About overlay. For now a flat stand-in with the fields and hook the editor uses. */
class AboutPanel : public juce::Component
{
public:
    AboutPanel (juce::Colour panel, juce::Colour accent, juce::Font f1, juce::Font f2)
        : panelColour (panel)
        , accentColour (accent)
        , titleFont (f1)
        , bodyFont (f2)
    {
    }

    void paint (juce::Graphics& g) override { g.fillAll (panelColour); }

    juce::Colour panelColour, accentColour, textColour{ 204, 199, 175 };
    juce::Font titleFont, bodyFont;
    float brightness = 1.0f; ///< 0.6..1.3

    std::function<void()> onClose;
};

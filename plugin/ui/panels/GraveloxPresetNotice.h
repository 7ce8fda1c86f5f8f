#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The modal notice card. For now a flat stand-in: always on top, intercepts clicks, starts hidden. */
class GraveloxPresetNotice : public juce::Component
{
public:
    GraveloxPresetNotice()
    {
        setAlwaysOnTop (true);
        setInterceptsMouseClicks (true, true);
        setWantsKeyboardFocus (true);
        setVisible (false);
    }

    void paint (juce::Graphics& g) override { g.fillAll (backgroundColour.withAlpha (0.9f)); }

    juce::String title;
    bool isError = false;
    juce::Colour backgroundColour, textColour, accentColour;
    juce::Font bodyFont, titleFont;
};

#pragma once

#include "ui/look/GraveloxPopupResizeGrip.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The help bubble. For now a flat stand-in with the fields, operations and hook the editor uses. */
class GraveloxHelpPopup : public juce::Component
{
public:
    GraveloxHelpPopup()
    {
        setOpaque (false);
        setInterceptsMouseClicks (false, true);
        grip.setMouseCursor (juce::MouseCursor::BottomRightCornerResizeCursor);
        addAndMakeVisible (grip);
        setVisible (false);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black.withAlpha (0.8f)); }

    void createBodyLayout (juce::TextLayout& layout, int width, float layoutScale) const
    {
        juce::AttributedString s (bodyText);
        s.setFont (bodyFont.withHeight (14.0f * layoutScale));
        layout.createLayout (s, (float)juce::jmax (1, width));
    }

    void resized() override
    {
        const int d = juce::jmax (8, juce::roundToInt (14.0f * scale));
        grip.setBounds (getWidth() - d, getHeight() - d, d, d);
    }

    juce::Colour accentColour;
    juce::Font titleFont, bodyFont;
    float scale = 1.0f;
    juce::String title, bodyText;
    bool resizing = false;
    GraveloxPopupResizeGrip grip;

    std::function<void (int, int)> onResized;
};

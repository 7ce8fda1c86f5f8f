#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Draws only scroll bars (no buttons): the overlay panels' viewports use it. The owning panel sets the
    colours after construction. */
class GraveloxMenuScrollbarLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawScrollbar (juce::Graphics& g, juce::ScrollBar& scrollBar, int x, int y, int width, int height,
                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver,
                        bool isMouseDown) override;

    juce::Colour accentColour{ 0xffffd700 };
    juce::Colour backgroundColour{ 0xff555555 };
};

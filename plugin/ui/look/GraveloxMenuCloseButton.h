#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The round close button of the overlays and pop-ups: a cross, without background. Its rightmost 22 %
    does not take clicks. */
class GraveloxMenuCloseButton : public juce::Button
{
public:
    GraveloxMenuCloseButton();

    juce::Colour accentColour{ 0xffffff00 }; ///< cross while hovered or pressed
    juce::Colour glyphColour{ 0xffccc7af };  ///< cross otherwise

    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;
    bool hitTest (int x, int y) override;
};

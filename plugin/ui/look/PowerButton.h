#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The header's power switch: a grey closed ring when off, an accent ring open at the top with a bar when on. */
class PowerButton : public juce::Button
{
public:
    PowerButton();

    juce::Colour accentColour{ 0xffe4d317 }; ///< ring and bar colour when on

    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

    /** Ring (arc) and bar of a button of the given local bounds, vertically centred as drawn. */
    static void makeShapes (juce::Rectangle<float> bounds, bool on, juce::Path& arc, juce::Path& bar);
};

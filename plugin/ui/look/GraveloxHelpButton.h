#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The header's help-mode switch: a "?" glyph as tall as 0.88 of the (slightly enlarged) gear of the same
    bounds, in the accent colour while help mode is on. */
class GraveloxHelpButton : public juce::Button
{
public:
    GraveloxHelpButton();

    juce::Colour accentColour{ 0xffffd700 }; ///< glyph colour while toggled on
    juce::Colour glyphColour{ 0xffc8c3aa };  ///< glyph colour while off

    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

    /** The "?" glyph placed for a button of the given local bounds (empty for an empty area). */
    static juce::Path makeGlyph (juce::Rectangle<float> bounds);
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The header's options (gear) button. */
class OptionsButton : public juce::Button
{
public:
    OptionsButton();

    juce::Colour accentColour{ 0xffe4d317 }; ///< hover ring
    juce::Colour glyphColour{ 0xffc8c3aa };  ///< gear fill

    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

    /** Eight-tooth gear outline with a round hole (even-odd filled), sized by the short side of area. */
    static juce::Path makeGearPath (juce::Rectangle<float> area);
};

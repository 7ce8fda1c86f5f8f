#pragma once

#include "ui/look/DitheredSurfaceCache.h"
#include "ui/look/GraveloxSurfaceTexture.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** One half of the stacked Stereo / M/S switch. "Stereo" is rounded at the top, any other caption at the
    bottom; the owner writes the members (selected, colours, font) and repaints. */
class ChannelModeSwitch : public juce::TextButton
{
public:
    ChannelModeSwitch() = default;
    ~ChannelModeSwitch() override = default;

    GraveloxSurfaceTexture::DitheredSurfaceCache surface;                             ///< cached face
    GraveloxSurfaceTexture::Grain idleGrain{ 128, 5678, 3.8026733f, true, 1.0f };     ///< face when not selected
    GraveloxSurfaceTexture::Grain selectedGrain{ 128, 5678, 3.8026733f, true, 1.0f }; ///< face when selected
    bool selected = false;                                                            ///< this half is active
    juce::Colour accentColour{ 0xffffff00 };                                          ///< face when selected
    juce::Colour fillColour{ 0xff202124 };                                            ///< face when not selected
    juce::Colour textColour{ 0xffc8c3aa };                                            ///< caption when not selected
    juce::Font font;                                                                  ///< caption font

    /** Draws the half; the look depends only on selected, the flags are ignored. */
    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

    /** Outline of a half's face area: rounded at the top for "Stereo", else at the bottom. */
    static juce::Path makeShape (juce::Rectangle<float> area, float radius, bool roundTop);
};

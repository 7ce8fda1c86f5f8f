#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>

/** Image filter through which the plug-in window is drawn while the contrast setting is not neutral:
    every colour channel goes through a table that stretches or squeezes it about mid-grey. */
class GraveloxContrastEffect : public juce::ImageEffectFilter
{
public:
    GraveloxContrastEffect();

    /** Rebuilds `table` from `contrast`; call after writing `contrast`. */
    void updateTable();

    /** Filters the pixels of `area` (clipped to the image) in place. RGB and premultiplied ARGB images
        are filtered; other formats are left unchanged. */
    void applyToArea (juce::Image& image, juce::Rectangle<int> area) const;

    /** Filters the whole image in place, then draws it into `g` at (0, 0) with opacity `alpha`. */
    void applyEffect (juce::Image& image, juce::Graphics& g, float scaleFactor, float alpha) override;

    /** Contrast factor about level 128; 1 is neutral. */
    float contrast = 1.0f;

    /** table[i] = clamp (round ((i - 128) * contrast + 128), 0, 255). */
    std::array<std::uint8_t, 256> table{};
};

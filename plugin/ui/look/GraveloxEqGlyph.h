#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Line icons of the six sidechain-EQ filter types (0 High Pass, 1 Low Shelf, 2 Peak, 3 High Shelf,
    4 Low Pass, 5 Harmonic Peak). */
struct GraveloxEqGlyph
{
    /** The icon's outline centred on (x, y) at size (empty for another type or a size that is not positive). */
    static juce::Path makePath (int type, float x, float y, float size);

    /** Strokes the icon of type centred on (x, y) at size, width max(1.35, 0.15 x size), in colour darker 0.1
        at opacity alpha. Changes g's colour; draws nothing for another type or a size that is not positive. */
    static void draw (juce::Graphics& g, int type, float x, float y, float size, float alpha, juce::Colour colour);

    /** Stroke width at a size. */
    static float strokeWidthFor (float size) noexcept { return std::max (1.35f, 0.15f * size); }
};

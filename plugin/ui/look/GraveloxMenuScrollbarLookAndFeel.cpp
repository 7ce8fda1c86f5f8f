/*
 * Paints a scroll bar as a rounded track with a shaded thumb inside it. The track is computed
 * first and the thumb is cut to it, so both share the same inset, and horizontal and vertical bars
 * differ just in which axis carries the thickness. Thumb colour depends on the mouse state.
 */
#include "ui/look/GraveloxMenuScrollbarLookAndFeel.h"

#include <algorithm>

void GraveloxMenuScrollbarLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int width,
                                                      int height, bool isScrollbarVertical, int thumbStartPosition,
                                                      int thumbSize, bool isMouseOver, bool isMouseDown)
{
    const auto fx = (float)x, fy = (float)y, fw = (float)width, fh = (float)height;
    const auto thickness = isScrollbarVertical ? fw : fh;
    // A bar 10 thick gets 1.8 on both sides, leaving a track 6.4 wide; the minimum applies to bars
    // thinner than about 4.2.
    const auto inset = std::max (0.18f * thickness, 0.75f);

    const auto track = isScrollbarVertical
                           ? juce::Rectangle<float> (fx + inset, fy + 0.75f, std::max (fw - 2.0f * inset, 0.0f),
                                                     std::max (fh - 1.5f, 0.0f))
                           : juce::Rectangle<float> (fx + 0.75f, fy + inset, std::max (fw - 1.5f, 0.0f),
                                                     std::max (fh - 2.0f * inset, 0.0f));
    if (track.getWidth() <= 0.0f || track.getHeight() <= 0.0f)
        return;

    const auto corner = std::min (0.22f * thickness, 2.5f);
    g.setColour (backgroundColour.darker (0.48f));
    g.fillRoundedRectangle (track, corner);

    // Without a thumb size, the empty track is still shown.
    if (thumbSize <= 0)
        return;

    const auto start = (float)thumbStartPosition;
    const auto end = start + (float)thumbSize;
    // The intersection keeps the thumb off the track's end margins when it starts at the very
    // first pixel of the bar.
    const auto thumb = isScrollbarVertical
                           ? track.getIntersection ({ track.getX(), start, track.getWidth(), end - start })
                           : track.getIntersection ({ start, track.getY(), end - start, track.getHeight() });
    if (thumb.isEmpty())
        return;

    const juce::Colour light (0xffd3d3d3);
    juce::Colour colour;
    // Pressed is tested before hover, because both can be true during a drag and the stronger tint
    // should win.
    if (isMouseDown)
        colour = backgroundColour.interpolatedWith (light, 0.33f).interpolatedWith (accentColour, 0.22f);
    else if (isMouseOver)
        colour = backgroundColour.interpolatedWith (light, 0.26f).interpolatedWith (accentColour, 0.12f);
    else
        colour = backgroundColour.interpolatedWith (light, 0.19f);

    // The shade runs across the bar's thickness.
    const auto gradient = isScrollbarVertical
                              ? juce::ColourGradient (colour.brighter (0.1f), thumb.getX(), 0.0f, colour.darker (0.16f),
                                                      thumb.getRight(), 0.0f, false)
                              : juce::ColourGradient (colour.brighter (0.1f), 0.0f, thumb.getY(), colour.darker (0.16f),
                                                      0.0f, thumb.getBottom(), false);
    g.setGradientFill (gradient);
    g.fillRoundedRectangle (thumb, corner);

    // Drawn after the fill so that the thin light edge stays visible on top of it.
    g.setColour (juce::Colours::white.withAlpha (isMouseDown || isMouseOver ? 0.13f : 0.07f));
    g.drawRoundedRectangle (thumb, corner, 0.65f);
}

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Off-screen rendering for drawing tests: paint functions and components drawn into ARGB images through
    a Graphics with a scale transform (so painters see the density), PNG export under the build tree,
    pixel probes and ink extents. Images are never compared with stored pictures. */
namespace GraveloxTest
{
/** An image rendered at a scale: logical size times scale pixels. */
struct Render
{
    juce::Image image;
    float scale = 1.0f;

    /** Pixel colour (unpremultiplied) at logical point (x, y). */
    juce::Colour at (float x, float y) const;

    /** Pixel colour (unpremultiplied) at image pixel (px, py). */
    juce::Colour pixel (int px, int py) const;

    /** Bounding box in image pixels of pixels whose alpha exceeds alphaThreshold (0..255); empty when none. */
    juce::Rectangle<int> ink (int alphaThreshold = 0) const;

    /** The ink box in logical units. */
    juce::Rectangle<float> inkLogical (int alphaThreshold = 0) const;

    /** Bounding box in image pixels of pixels that differ from background by more than tolerance levels in any
        channel (alpha included). */
    juce::Rectangle<int> inkAgainst (juce::Colour background, int tolerance = 0) const;

    /** Bounding box in image pixels of pixels (unpremultiplied) for which test is true; empty when none. */
    juce::Rectangle<int> inkWhere (const std::function<bool (juce::Colour)>& test) const;

    /** The inkWhere box in logical units. */
    juce::Rectangle<float> inkWhereLogical (const std::function<bool (juce::Colour)>& test) const;

    /** Sum of alpha / 255 along image row py. */
    double coverageAlongRow (int py) const;

    /** Sum of alpha / 255 along image column px. */
    double coverageAlongColumn (int px) const;

    /** Sum of alpha / 255 over the whole image. */
    double totalCoverage() const;

    /** Mean of a channel (0 red, 1 green, 2 blue, 3 alpha; unpremultiplied) over image row py. */
    double rowMean (int py, int channel) const;

    /** Saves the image as PNG under the build tree's render folder; returns the file. */
    juce::File save (const juce::String& name) const;
};

/** Renders paint into a w x h (logical) image at scale, cleared to background. */
Render renderPaint (int w, int h, float scale, const std::function<void (juce::Graphics&)>& paint,
                    juce::Colour background = juce::Colours::transparentBlack);

/** Renders a component (and its children) at its own size at scale, cleared to background. */
Render renderComponent (juce::Component& component, float scale,
                        juce::Colour background = juce::Colours::transparentBlack);

/** Folder where renders are saved for review. */
juce::File renderFolder();
} // namespace GraveloxTest

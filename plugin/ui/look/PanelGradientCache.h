#pragma once

#include "ui/look/GraveloxSurfaceTexture.h"

namespace GraveloxSurfaceTexture
{
/** The window's two-section background gradient as a dithered 64-pixel strip, anchored at the context's
    origin; a shorter request is served from a taller strip without rebuilding. */
class PanelGradientCache
{
public:
    /** Fills area: c0 to c1 above splitY, c2 to c3 with shading over lowerHeight below it, and a glow
        over the first glowHeight pixels of the lower section when glowHeight is above 0. */
    void paint (juce::Graphics& g, juce::Rectangle<int> area, int splitY, float lowerHeight, float glowHeight,
                juce::Colour c0, juce::Colour c1, juce::Colour c2, juce::Colour c3);

    /** Number of renders so far. */
    int getRebuildCount() const noexcept { return rebuilds; }

    /** The cached strip (empty before the first render). */
    const juce::Image& getImage() const noexcept { return image; }

private:
    juce::Image image;
    float density = 0.0f, lower = 0.0f, glow = 0.0f;
    int split = 0, builtHeight = 0;
    juce::Colour colours[4];
    int rebuilds = 0;
};
} // namespace GraveloxSurfaceTexture

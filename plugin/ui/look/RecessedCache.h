#pragma once

#include "ui/look/GraveloxSurfaceTexture.h"

namespace GraveloxSurfaceTexture
{
/** An inset well (inner shading, a rim highlight along the bottom edge, grain), rendered once per change of
    its inputs, the area's position included, and otherwise drawn from the cached image. */
class RecessedCache
{
public:
    /** Draws the well into area. The shading inputs are clamped where they are used: innerShade and
        rimHighlight scale their effects, shadowSize and bottomShade 0..1, topShadeDepth 0..6. */
    void paint (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour top, juce::Colour bottom,
                float cornerRadius, Grain* grain, float innerShade, float rimHighlight, float shadowSize,
                float topShadeDepth, float bottomShade);

    /** Number of renders so far. */
    int getRebuildCount() const noexcept { return rebuilds; }

    /** The cached image (empty before the first render). */
    const juce::Image& getImage() const noexcept { return image; }

private:
    juce::Image image;
    float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
    juce::Colour topColour, bottomColour;
    float density = 0.0f;
    float radius = 0.0f, inner = 0.0f, rim = 0.0f, shadow = 0.0f, topDepth = 0.0f, bottomDark = 0.0f;
    Grain* grainUsed = nullptr;
    int rebuilds = 0;
};
} // namespace GraveloxSurfaceTexture

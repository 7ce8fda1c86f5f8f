#pragma once

#include "ui/look/GraveloxSurfaceTexture.h"

namespace GraveloxSurfaceTexture
{
/** A rounded rectangle with a dithered vertical two-colour gradient, optional lower shading and grain,
    rendered once per change of its inputs and otherwise drawn from the cached image. */
class DitheredSurfaceCache
{
public:
    /** Draws the surface into area. cornerRadius above half the short side gives a capsule, below 0 square
        corners; grain may be null and is not owned; grainInset (pixels) keeps the grain off the rim. */
    void paint (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour top, juce::Colour bottom,
                float cornerRadius, Grain* grain, float grainInset, bool shaded);

    /** Number of renders so far. */
    int getRebuildCount() const noexcept { return rebuilds; }

    /** The cached image (empty before the first render). */
    const juce::Image& getImage() const noexcept { return image; }

private:
    juce::Image image;
    float width = 0.0f, height = 0.0f;
    float radius = 0.0f;
    float inset = 0.0f;
    juce::Colour topColour, bottomColour;
    Grain* grainUsed = nullptr;
    bool shadedUsed = false;
    int rebuilds = 0;
};
} // namespace GraveloxSurfaceTexture

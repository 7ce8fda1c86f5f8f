#pragma once

#include "ui/look/GraveloxSurfaceTexture.h"

namespace GraveloxSurfaceTexture
{
/** A black shade that fades out downwards over depth pixels, its alpha dithered in steps of 8; a 64-pixel
    strip cached per density, depth and strength and repeated across the area. */
class DitheredShadowCache
{
public:
    /** Fills area with the shade: darkest at its top (255 x strength / 8 levels before the steps of 8),
        zero at depth and below; opacity (at most 1) scales the whole. */
    void paint (juce::Graphics& g, juce::Rectangle<float> area, float depth, float strength, float opacity);

    /** Number of renders so far. */
    int getRebuildCount() const noexcept { return rebuilds; }

    /** The cached strip (empty before the first render). */
    const juce::Image& getImage() const noexcept { return image; }

private:
    juce::Image image;
    float density = 0.0f, depthUsed = 0.0f, strengthUsed = 0.0f;
    int rebuilds = 0;
};
} // namespace GraveloxSurfaceTexture

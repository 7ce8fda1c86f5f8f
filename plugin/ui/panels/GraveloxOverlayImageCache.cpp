/*
 * Paints an overlay through a stored picture and re-renders just the parts that validArea no
 * longer covers. Invalidations shrink validArea, and the next paint fills the gaps, marks the full
 * bounds valid and draws the picture at the owner's alpha.
 */
#include "ui/panels/GraveloxOverlayImageCache.h"

#include <cmath>

GraveloxOverlayImageCache::GraveloxOverlayImageCache (juce::Component& c, bool fillsItsArea) noexcept
    : owner (c)
    , opaquePicture (fillsItsArea)
{
}

void GraveloxOverlayImageCache::paint (juce::Graphics& g)
{
    const auto bounds = owner.getLocalBounds();
    if (bounds.isEmpty() || owner.getAlpha() <= 0.0f)
        return;

    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int k = juce::roundToInt (scale);
    // A scale of 1.5 rounds to 2 and misses by 0.5, so it is painted directly; 2.0 goes through
    // the picture.
    if (k < 1 || std::abs (scale - (float)k) > 1.0e-4f)
    {
        ++directPaints;
        owner.paintEntireComponent (g, false);
        return;
    }

    if (! image.isValid() || density != k || image.getWidth() != bounds.getWidth() * k ||
        image.getHeight() != bounds.getHeight() * k)
    {
        image = juce::Image (opaquePicture ? juce::Image::RGB : juce::Image::ARGB, bounds.getWidth() * k,
                             bounds.getHeight() * k, false, juce::SoftwareImageType());
        density = k;
        validArea.clear();
    }

    if (! validArea.containsRectangle (bounds))
    {
        const bool whole = validArea.isEmpty();
        juce::Graphics ig (image);
        ig.addTransform (juce::AffineTransform::scale ((float)k));
        // Clipping out what is still valid confines the clearing and the painting below to the
        // invalidated parts.
        for (const auto& r : validArea)
            ig.excludeClipRegion (r);
        // The overlay may leave pixels unpainted: clear what is rendered anew.
        ig.getInternalContext().setFill (juce::Colours::transparentBlack);
        // The true replaces the old pixels; blending a transparent fill over them would change
        // nothing.
        ig.getInternalContext().fillRect (bounds, true);
        ig.getInternalContext().setFill (juce::Colours::black);
        // The true ignores the owner's alpha here, since the final draw applies it.
        owner.paintEntireComponent (ig, true);
        ++(whole ? rebuilds : partialRenders);
        validArea = bounds;
    }

    // scale (1 / k) over a context at k is a whole-pixel copy.
    g.setColour (juce::Colours::black.withAlpha (owner.getAlpha()));
    g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / (float)k), false);
}

bool GraveloxOverlayImageCache::invalidateAll()
{
    validArea.clear();
    return true;
}

bool GraveloxOverlayImageCache::invalidate (const juce::Rectangle<int>& area)
{
    ++invalidations;
    validArea.subtract (area);
    return true;
}

void GraveloxOverlayImageCache::releaseResources()
{
    image = {};
    validArea.clear();
}

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Keeps an overlay's rendered picture (with its children) between repaints at the device density, so a repaint
    the overlay did not ask for is one image copy and a child's repaint re-renders only its area. The overlay's
    alpha is applied when the picture is drawn, so fade steps render nothing. Off whole-number densities it
    paints the overlay directly (no resampled copy). Message thread only. */
class GraveloxOverlayImageCache : public juce::CachedComponentImage
{
public:
    /** fillsItsArea: the owner paints every pixel opaque, so the picture needs no alpha channel. */
    GraveloxOverlayImageCache (juce::Component& owner, bool fillsItsArea) noexcept;

    void paint (juce::Graphics& g) override;
    bool invalidateAll() override;
    bool invalidate (const juce::Rectangle<int>& area) override;
    void releaseResources() override;

    /** Renders of the whole overlay (first paint, resize, density change, full invalidation). */
    int getRebuildCount() const noexcept { return rebuilds; }
    /** Renders of invalidated parts only. */
    int getPartialRenderCount() const noexcept { return partialRenders; }
    /** Repaint requests for parts of the overlay (a child or an area), whole-overlay requests excluded. */
    int getInvalidationCount() const noexcept { return invalidations; }
    /** Paints that bypassed the picture (fractional density). */
    int getDirectPaintCount() const noexcept { return directPaints; }

private:
    juce::Component& owner;
    juce::Image image;
    juce::RectangleList<int> validArea;
    bool opaquePicture = false;
    int density = 0;
    int rebuilds = 0, partialRenders = 0, invalidations = 0, directPaints = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraveloxOverlayImageCache)
};

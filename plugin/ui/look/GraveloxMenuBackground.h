#pragma once

#include "ui/look/GraveloxSurfaceTexture.h"
#include "ui/panels/GraveloxOptionsContent.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** Background of the Options and About overlays: a dithered vertical strip with a fade at the bottom, and
    grain everywhere except under the content's text, controls, divider, the scroll bar and the close button. */
class GraveloxMenuBackground
{
public:
    /** Paints owner's whole area (owner coordinates). content is the overlay's scrolled card inside viewport. */
    void paint (juce::Graphics& g, juce::Component& owner, juce::Viewport& viewport,
                const GraveloxOptionsContent& content, const juce::Component& closeButton, juce::Colour base);

    /** Number of strip renders so far. */
    int getRebuildCount() const noexcept { return rebuilds; }

    /** Owner-coordinate area that receives grain on the next paint with these components. */
    static juce::RectangleList<int> grainRegion (juce::Component& owner, juce::Viewport& viewport,
                                                 const GraveloxOptionsContent& content,
                                                 const juce::Component& closeButton);

    GraveloxSurfaceTexture::Grain grain{ 256, 1234, 1.330148f, false, 1.0f }; ///< the overlay's grain

private:
    juce::Image strip;
    float density = 0.0f, fadeHeight = 0.0f;
    int height = 0;
    juce::Colour top, bottom;
    int rebuilds = 0;
};

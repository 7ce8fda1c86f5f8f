#pragma once

#include "ui/look/DitheredShadowCache.h"
#include "ui/look/GraveloxMenuBackground.h"
#include "ui/panels/GraveloxOptionsContent.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The frame both overlays share: proportional measures at width / 940 (halves to even), the viewport and
    close button placement, the two columns, and the painting around the children. */
struct GraveloxOverlayFrame
{
    float s = 1.0f;                   ///< width / 940
    int m = 0, t = 0, b = 0, v = 0;   ///< margin, right inset, scroll-bar thickness, vertical inset
    int contentWidth = 0;             ///< A
    int gap = 0;                      ///< column gap g
    int column = 0;                   ///< column width c
    int x0 = 0, x1 = 0;               ///< left and right column x
    int controlWidth = 0;             ///< w
    juce::Rectangle<int> viewport;    ///< viewport bounds in the panel
    juce::Rectangle<int> closeButton; ///< close button bounds in the panel

    /** Computes the frame for a panel of w x h pixels. */
    static GraveloxOverlayFrame forSize (int w, int h);

    /** round(k s), halves to even. */
    int r (double k) const noexcept;

    /** Applies the frame: scroll-bar thickness, viewport and close button bounds, content unit. */
    void apply (juce::Viewport& vp, juce::Component& close, GraveloxOptionsContent& content) const;

    /** Sets the content's divider; repaints the content only when it moved. */
    static void placeDivider (GraveloxOptionsContent& content, float x, float top, float bottom);

    /** An overlay's alpha changed: its parent composites the cached picture again; the picture stays valid. */
    static void alphaChanged (juce::Component& panel);

    /** Background painting of an overlay (nothing for an empty panel). */
    static void paintBackground (juce::Graphics& g, GraveloxMenuBackground& background, juce::Component& panel,
                                 juce::Viewport& vp, const GraveloxOptionsContent& content,
                                 const juce::Component& close, juce::Colour base);

    /** Top shade and brightness tint over the children: black at 1 - b below 1, white at 0.3 (b - 1) above. */
    static void paintOver (juce::Graphics& g, GraveloxSurfaceTexture::DitheredShadowCache& shade,
                           const juce::Component& panel, float shownBrightness);
};

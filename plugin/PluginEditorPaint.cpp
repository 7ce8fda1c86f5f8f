/*
 * Draws the editor window and pushes its highlight colour to the controls. paint() lays down the
 * background, grain, grooves, captions and header below the children, and paintOverChildren() adds
 * edges, shadows and the brightness veil above them. Nearly all positions are fractions of the
 * window width, so functions that share an edge must use the same fraction and rounding.
 * refreshEqGlassBackdrop() runs paint() again into a half-size image, with paintingGlass switching
 * caches for that call. ContrastStage sits in front of all this as the editor's cached image: it
 * records dirty areas, renders the editor into a scratch image, applies the contrast effect and
 * copies the result to the window.
 */
#include "PluginEditor.h"

#include "ui/look/GraveloxLabelRendering.h"
#include "ui/look/GraveloxRounding.h"

#include <cmath>

namespace
{
// Used for layout coordinates in component units; positions already multiplied by the display
// density go through Rf instead.
int R (double x)
{
    return GraveloxRounding::nearestEven (x);
}

// std::lround takes halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
int Rf (float x)
{
    return (int)std::lround (x);
}

/** A vertical strip that fades in and out at its ends. */
void paintGrooveStrip (juce::Graphics& g, float x0, float top, float bottom, float lw, juce::Colour colour, float alpha)
{
    // Both ends keep the strip's colour at zero alpha, so only the opacity changes along the fade.
    // The stops at 6% and 94% make a 300 unit strip fade over 18 units at each end.
    juce::ColourGradient gradient (colour.withAlpha (0.0f), x0, top, colour.withAlpha (0.0f), x0, bottom, false);
    gradient.addColour (0.06, colour.withAlpha (alpha));
    gradient.addColour (0.94, colour.withAlpha (alpha));
    g.setGradientFill (gradient);
    g.fillRect (x0, top, lw, bottom - top);
}

// Tells whether c takes up room in parent's own coordinates. The parent test matters because
// getBounds() is relative to the direct parent, so the bounds of a control moved elsewhere would
// cut the wrong place. Null is accepted and gives false.
bool shownChild (const juce::Component& parent, const juce::Component* c)
{
    return c != nullptr && c->getParentComponent() == &parent && c->isVisible() && c->getWidth() > 0 &&
           c->getHeight() > 0;
}
} // namespace

juce::Colour NewProjectAudioProcessorEditor::powerHighlightColour() const
{
    // A level outside 0 to 1 counts as 1, not as the nearest limit: -0.5 gives the plain accent
    // colour, not grey.
    const float v = (powerHighlight < 0.0f || powerHighlight > 1.0f) ? 1.0f : powerHighlight;
    return juce::Colour (90, 90, 90).interpolatedWith (accentColour, v);
}

void NewProjectAudioProcessorEditor::paint (juce::Graphics& g)
{
    const auto A = g.getClipBounds().getIntersection (getLocalBounds());
    if (A.isEmpty())
        return;

    const int w = getWidth(), h = getHeight();
    const float W = (float)w;
    // The boundary between the upper and lower sections, 356 at a width of 900. paintGrain() and
    // paintOverChildren() work it out again with the same expression, and the three must agree or
    // the seam, grain and shadow drift apart.
    const int split = R (0.396f * W);
    // One unit of a 900 wide layout; the tab row below is given in these units.
    const float u = W / 900.0f;
    const float s = juce::jlimit (1.0f, 4.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    // Remembered for refreshEqGlassBackdrop(), which snapshots the children at this density. The
    // glass pass paints into a half-scale context, so its own value must not replace the window's.
    if (! paintingGlass)
        windowDensity = s;
    const auto P = panelColour;
    const auto c0 = P.brighter (0.015f), c1 = P.darker (0.8f), c2 = c1.brighter (0.04f), c3 = c1.darker (0.26f);

    g.fillAll (P);
    auto& background = paintingGlass ? glassBackgroundCache : backgroundCache;
    background.paint (g, getLocalBounds(), split, 0.32f * W, 0.036f * W * 1.65f, c0, c1, c2, c3);

    if (paintingGlass)
        paintGrain (g, A, glassUpperGrain, glassLowerGrain);
    else
        paintGrain (g, A, upperGrain, lowerGrain);

    // Seam between the upper and lower sections.
    g.setColour (P.darker (8.0f).withAlpha (0.055f));
    // The dark line starts at the split and is at least one unit high: 3 at a width of 900. The
    // light line after it takes the single row directly above.
    g.fillRect (0, split, w, std::max (1, R (W * 0.000145f * 24.0f)));
    g.setColour (P.brighter (0.35f).withAlpha (0.085f));
    g.fillRect (0, split - 1, w, 1);

    // Divider grooves.
    {
        const float top = 0.066f * W;
        // The grooves run from 59.4 to 340.2 at a width of 900. In a low window they stop 2 units
        // above its lower edge, and if no height is left nothing is drawn.
        const float bottom = std::min ((float)h - 2.0f, 0.378f * W);
        const float height = std::max (0.0f, bottom - top);
        if (height > 0.0f && (float)A.getBottom() > top && (float)A.getY() < bottom)
        {
            // Line width and position are rounded in device pixels and divided back, which keeps
            // the strips crisp. At width 900 and density 2, 0.75 * 2 rounds to 2 pixels, so lw is
            // 1; at density 1.5 it rounds to 1 pixel, so lw is about 0.67.
            const float lw = (float)std::max (1, Rf (std::max (0.75f, 0.0007f * W) * s)) / s;
            for (float X : { 0.423f, 0.549f, 0.697f, 0.835f })
            {
                const float x = (float)Rf (X * W * s) / s;
                // The six strips reach from x - 3 lw to x + 3 lw, so a margin of 4 lw skips a
                // groove only when none of it is in the clip.
                if ((float)A.getRight() < x - 4.0f * lw || (float)A.getX() > x + 4.0f * lw)
                    continue;
                const juce::Colour light (149, 151, 155);
                // Four black strips deepen towards x and two light ones fade out to its right,
                // which reads as an engraved line lit from one side.
                paintGrooveStrip (g, x - 3.0f * lw, top, bottom, lw, juce::Colours::black, 0.06f);
                paintGrooveStrip (g, x - 2.0f * lw, top, bottom, lw, juce::Colours::black, 0.13f);
                paintGrooveStrip (g, x - lw, top, bottom, lw, juce::Colours::black, 0.30f);
                paintGrooveStrip (g, x, top, bottom, lw, juce::Colours::black, 0.38f);
                paintGrooveStrip (g, x + lw, top, bottom, lw, light, 0.185f);
                paintGrooveStrip (g, x + 2.0f * lw, top, bottom, lw, light, 0.073f);
            }
        }
    }

    // Tab row: fold chevron and the two captions.
    if (A.intersects (juce::Rectangle<int> (0, split, w, R (0.036f * W) + 2)))
    {
        const float cy = 372.6f * u, e = 2.7f * u;
        juce::Path chevron;
        // With y growing downwards, +1 puts the middle point above the ends, so the chevron points
        // up while the section is open and down while it is closed.
        const float dir = sidechainOpen ? 1.0f : -1.0f;
        chevron.startNewSubPath (17.0f * u, cy + dir * e);
        chevron.lineTo (22.0f * u, cy - dir * e);
        chevron.lineTo (27.0f * u, cy + dir * e);
        g.setColour (textColour.withAlpha (0.47f));
        g.strokePath (chevron, juce::PathStrokeType (std::max (1.0f, 0.00125f * W), juce::PathStrokeType::curved,
                                                     juce::PathStrokeType::rounded));

        g.setFont (bodyFont.withHeight (19.26f * u).withExtraKerningFactor (0.025f));
        const auto dim = textColour.brighter (0.06f).withAlpha (0.62f);
        // At most one caption takes the accent colour. While the section is closed both stay dim,
        // whichever tab is selected.
        const auto sidechainColour = sidechainOpen && ! multibandTabSelected ? accentColour : dim;
        const auto multibandColour = sidechainOpen && multibandTabSelected ? accentColour : dim;
        g.setColour (sidechainColour);
        GraveloxLabelRendering::fitted (g, "Sidechain",
                                        { R (36.0f * u), R (356.4f * u), R (114.0f * u), R (32.4f * u) },
                                        juce::Justification::centred, 1, 0.025f, false);
        g.setColour (P.brighter (0.4f).withAlpha (0.45f));
        for (float x : { 164.0f, 286.0f })
            g.drawLine ((float)R (x * u), 363.4f * u, (float)R (x * u), 381.8f * u);
        g.setColour (multibandColour);
        GraveloxLabelRendering::fitted (g, "Multi-band",
                                        { R (168.0f * u), R (356.4f * u), R (114.0f * u), R (32.4f * u) },
                                        juce::Justification::centred, 1, 0.025f, false);
    }

    // Header: brand mark and title.
    if (A.getY() < R (0.048f * W))
    {
        g.setColour (powerHighlightColour());
        // The mark is laid out 40 units high and scaled to 0.025 of the width: at 900, k is 0.5625
        // and the mark is 22.5 high. y0 centres it on the rounded header line, here 22 - 11.25 =
        // 10.75.
        const float k = 0.025f * W / 40.0f, x0 = 0.023f * W;
        const float y0 = (float)R (0.024f * W) - 0.0125f * W;
        // Each row holds left edge, top and height. Top plus half the height is 20 in every row (7
        // + 13, 14 + 6), which keeps the bars centred on one line; a changed bar needs both
        // numbers adjusted. The corner radius is half the bar width, so the ends are round.
        const float bars[5][3] = { { 0, 14, 12 }, { 11, 7, 26 }, { 22, 0, 40 }, { 33, 14, 12 }, { 44, 14, 12 } };
        for (const auto& b : bars)
            g.fillRoundedRectangle (x0 + (0.8500001f + b[0]) * k, y0 + b[1] * k, 3.1f * k, b[2] * k, 1.55f * k);

        g.setColour (textColour);
        g.setFont (titleFont);
        // The title box is centred on the same rounded header line as the mark, with a slight
        // downward nudge. At a width of 900 it starts at x 64, y 6 and is 33 high.
        const juce::Rectangle<int> titleArea (R (0.027f * W * 1.77f + 0.023f * W),
                                              R ((double)R (0.024f * W) - 0.5 * R (0.037f * W) + 0.0005f * W),
                                              R (0.2f * W), R (0.037f * W));
        GraveloxLabelRendering::fitted (g, "GRAVELOX", titleArea, juce::Justification::centredLeft, 1, -1.0f, false);
    }
}

// Lays the grain textures over the bare panel only. It starts from the clip, cuts away the header,
// seam, grooves, label texts and controls, and then fills the two sections through what remains.
// paint() passes the grain pair that belongs to the current target, window or glass.
void NewProjectAudioProcessorEditor::paintGrain (juce::Graphics& g, juce::Rectangle<int> A,
                                                 GraveloxSurfaceTexture::Grain& upper,
                                                 GraveloxSurfaceTexture::Grain& lower)
{
    const int w = getWidth(), h = getHeight();
    const float W = (float)w;
    const int split = R (0.396f * W);
    const int p = std::max (2, R (0.0018f * W));
    const auto P = panelColour;
    const auto c0 = P.brighter (0.015f), c1 = P.darker (0.8f);

    // The clip is narrowed heavily below, and paint() goes on drawing the seam, grooves and
    // captions afterwards, so the old clip has to come back on return.
    juce::Graphics::ScopedSaveState saved (g);
    juce::RectangleList<int> region (A);
    region.subtract ({ 0, 0, w, R (0.048f * W) + p });
    {
        // Clears a band around the split. At a width of 900 the minimum of 4 applies above it and
        // 5 below, so rows 352 to 360 stay free of grain.
        const int m1 = std::max (4, R (0.0035f * W)), m2 = std::max (5, R (0.0055f * W));
        region.subtract ({ 0, split - m1, w, m1 + m2 });
    }
    {
        // Each groove gets a column 2d + 1 wide, 7 units at a width of 900, reaching from p above
        // the groove's top down to the split.
        const int d = std::max (3, R (0.0035f * W));
        const int t = R (0.066f * W) - p;
        for (float X : { 0.423f, 0.549f, 0.697f, 0.835f })
            region.subtract ({ R (X * W) - d, t, 2 * d + 1, std::max (0, split - t) });
    }
    for (auto* l : { &thresholdLabel, &ratioLabel, &attackLabel, &releaseLabel, &kneeLabel, &aheadLabel,
                     &saturationLabel, &dryWetLabel, &linkLabel, &gainLabel, &channelsLabel, &modeLabel, &sourceLabel,
                     &rmsLabel, &peakLabel, &internalLabel, &externalLabel })
    {
        if (! shownChild (*this, l) || l->getText().isEmpty() || ! l->getBounds().expanded (p).intersects (A))
            continue;
        // The text itself is measured, because a label can be much wider than its words and the
        // grain should continue beside them.
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (l->getFont(), l->getText(), 0.0f, 0.0f);
        const int lw = l->getWidth();
        // The measured width gets p on both sides and is held between 1 and the label's width.
        const int tw = juce::jlimit (1, std::max (1, lw),
                                     (int)std::lround (glyphs.getBoundingBox (0, -1, true).getWidth()) + 2 * p);
        const auto j = l->getJustificationType();
        // Finds where the text starts inside the label. For a label 100 wide with tw 40, left
        // gives 0, right gives 60 and centred gives 30.
        int offset;
        if (j.testFlags (juce::Justification::left))
            offset = 0;
        else if (j.testFlags (juce::Justification::right))
            offset = lw - tw;
        else
            offset = lw / 2 - tw / 2;
        region.subtract ({ l->getX() + offset - p, l->getY() - p, tw + 2 * p, l->getHeight() + 2 * p });
    }
    // The list mixes members and owned pointers that may be null; shownChild() rejects null before
    // getBounds() is called.
    for (const juce::Component* c :
         { (const juce::Component*)&stereoSwitch, (const juce::Component*)&midSideSwitch,
           (const juce::Component*)&autoGainToggle, (const juce::Component*)&captureAutoGainButton,
           (const juce::Component*)&styleButton, (const juce::Component*)gainReductionMeter.get(),
           (const juce::Component*)&reductionLimitSlider, (const juce::Component*)spectrumAnalyzer.get() })
        if (shownChild (*this, c))
            region.subtract (c->getBounds().expanded (p));

    // Even-odd filling turns the circles into holes: a point inside the rectangle and one circle
    // is covered twice and drops out. Where two circles overlapped, the count would be three and
    // the grain would return there.
    juce::Path holes;
    holes.setUsingNonZeroWinding (false);
    holes.addRectangle (getLocalBounds().toFloat());
    for (auto* k : { &thresholdKnob, &ratioKnob, &attackKnob, &releaseKnob, &kneeKnob, &aheadKnob, &saturationKnob,
                     &dryWetKnob, &linkKnob, &gainKnob, &detectorModeKnob, &sidechainMixKnob })
    {
        if (! shownChild (*this, k) || ! k->getBounds().expanded (p).intersects (A))
            continue;
        const float kw = (float)k->getWidth(), kh = (float)k->getHeight();
        // The radius follows the knob's size plus the padding. A 100 by 100 knob with p = 2 gives
        // (33.9 - 2) * 1.1 + 2.25 + 2, about 39.3.
        const float r = (std::min (kw, kh) / 2.95f - 0.02f * kw) * 1.1f + 0.0225f * kw + (float)p;
        if (r > 0.0f)
            holes.addEllipse (k->getBounds().toFloat().getCentreX() - r, k->getBounds().toFloat().getCentreY() - r,
                              2.0f * r, 2.0f * r);
    }

    // The rectangles are applied first, so nothing is spent on the path when they already leave no
    // area to fill.
    if (region.isEmpty() || ! g.reduceClipRegion (region))
        return;
    g.reduceClipRegion (holes);
    if (g.isClipEmpty())
        return;
    // The two fills meet exactly at the split. The lower one is left out when the window ends at
    // or above it, as its height would not be positive.
    upper.fill (g, { 0.0f, 0.0f, W, (float)split }, c0.interpolatedWith (c1, 0.5f), false, true, 0.0f, {});
    if (h > split)
        lower.fill (g, { 0.0f, (float)split, W, (float)(h - split) }, c1.darker (0.16f), false, false, 0.0f, {});
}

// Draws what must lie on top of the children. The header's lower edge has two looks, one for the
// plain window and one for an open overlay panel, and a weighs them: at 0 only the first is drawn,
// at 1 only the second, and while a panel fades both are drawn in proportion.
void NewProjectAudioProcessorEditor::paintOverChildren (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const float W = (float)w;
    const float s = juce::jlimit (1.0f, 4.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const auto P = panelColour;
    float a = 0.0f;
    for (auto* panel : { (juce::Component*)optionsPanel.get(), (juce::Component*)aboutPanel.get() })
        if (panel != nullptr && panel->isVisible())
            a = std::max (a, panel->getAlpha());
    // The more opaque of the two visible panels decides, so fading from one to the other doesn't
    // fall back to the plain look any further than the stronger panel allows.
    a = juce::jlimit (0.0f, 1.0f, a);
    // At a width of 900, q is 0.1305, H48 is 43.2 and T is about 41.8, the top of the edge strip.
    const float q = 0.000145f * W, H48 = 0.048f * W, T = H48 - 10.5f * q;
    const auto O = getOptionsPanelBounds();

    if (a > 0.0f)
    {
        // An opaque band covers everything between the header edge and the panel's top, rounded
        // outwards to device pixels so that no gap shows. At density 2 with T = 41.83 and the
        // panel at 43, it runs from 41.5 to 44, including one extra pixel at the bottom.
        const float yTop = std::floor (std::min ((float)O.getY(), T) * s) / s;
        const float yBottom = (std::ceil (std::max ((float)O.getY(), H48) * s) + 1.0f) / s;
        g.setColour (P.darker (6.0f).interpolatedWith (P.darker (0.18f), a).withAlpha (1.0f));
        g.fillRect (0.0f, yTop, W, yBottom - yTop);
    }
    if (a < 1.0f)
    {
        g.setColour (P.darker (6.0f).withMultipliedAlpha (1.0f - a));
        g.fillRect (0.0f, T, W, 11.0f * q);
    }
    if (a > 0.0f)
    {
        const float hs = std::max (2.5f, 0.0085f * W), Aa = 0.29f * a;
        juce::ColourGradient shadow (juce::Colours::black.withAlpha (Aa), 0.0f, T, juce::Colours::transparentBlack,
                                     0.0f, T + hs, false);
        // The extra stops make the shadow drop quickly at first and then trail off; with the end
        // colours alone it would fade in a straight line.
        shadow.addColour (0.15, juce::Colours::black.withAlpha (0.7f * Aa));
        shadow.addColour (0.35, juce::Colours::black.withAlpha (0.36f * Aa));
        shadow.addColour (0.6, juce::Colours::black.withAlpha (0.12f * Aa));
        shadow.addColour (0.85, juce::Colours::black.withAlpha (0.018f * Aa));
        g.setGradientFill (shadow);
        g.fillRect (0.0f, T, W, hs);
        // A light line one device pixel high, in the pixel row directly above the opaque band.
        const float y = (std::floor (std::min ((float)O.getY(), T) * s) - 1.0f) / s;
        g.setColour (P.brighter (0.35f).withAlpha (0.085f * a));
        g.fillRect (0.0f, y, W, 1.0f / s);
    }
    if (a < 1.0f)
    {
        // The opacity grows with the width, about 0.15 at 900, and stops at 0.4 from a width of
        // roughly 2400.
        const float alpha = std::max (0.0f, std::min (1.15f * q, 0.4f)) * (1.0f - a);
        g.setColour (P.brighter (5.0f).withAlpha (alpha));
        g.fillRect (0.0f, std::round ((H48 + 0.5f * q) * s) / s, (float)w, 1.0f / s);

        // The section shadow spans 356 to 669 at a width of 900. In a shorter window the painted
        // area ends at the window's edge, while the whole span of 313 is still passed as the
        // length.
        const int split = R (0.396f * W), limit = R (0.743f * W), bottom = std::min (h, limit);
        if (bottom > split)
        {
            juce::Graphics::ScopedSaveState saved (g);
            // The shadow is drawn after the children, so without this exclusion it would darken a
            // panel that is still fading in or out.
            for (auto* panel : { (juce::Component*)optionsPanel.get(), (juce::Component*)aboutPanel.get() })
                if (panel != nullptr && panel->isVisible())
                    g.excludeClipRegion (panel->getBounds());
            sectionShadowCache.paint (g, { 0.0f, (float)split, W, (float)(bottom - split) }, (float)(limit - split),
                                      0.045f, 1.0f - a);
        }
    }

    // Brightness veil over everything but the overlays, which veil themselves.
    const float b = juce::jlimit (0.6f, 1.3f, graphicsSettings.brightness + timeOfDayOffset);
    // A brightness this close to 1 would change nothing visible, so the full-window fill is
    // skipped.
    if (std::abs (b - 1.0f) <= 0.001f)
        return;
    juce::Graphics::ScopedSaveState saved (g);
    for (auto* panel : { (juce::Component*)optionsPanel.get(), (juce::Component*)aboutPanel.get() })
        if (panel != nullptr && panel->isVisible())
            g.excludeClipRegion (panel->getBounds());
    // Black at alpha 1 - b scales the picture: b = 0.8 leaves 80% of each channel. Brightening is
    // much gentler, with white at 0.06 for b = 1.2 and 0.09 at the limit of 1.3.
    if (b < 1.0f)
        g.setColour (juce::Colours::black.withAlpha (1.0f - b));
    else
        g.setColour (juce::Colours::white.withAlpha (0.3f * (b - 1.0f)));
    g.fillAll();
}

// Fades the highlight of the whole editor between grey at 0 and the accent colour at 1. Most
// controls are compared with the new colour first, so those already showing it are not repainted.
void NewProjectAudioProcessorEditor::applyPowerHighlight (float level)
{
    const float v = juce::jlimit (0.0f, 1.0f, level);
    // The comparison is with the last applied level, so a run of tiny steps still takes effect
    // once they add up to 0.001. A call with an unchanged level does nothing, even if accentColour
    // or the fonts have changed since.
    if (std::abs (v - powerHighlight) < 0.001f)
        return;
    powerHighlight = v;
    const float W = (float)getWidth();
    // Only the brand mark in the header uses the level directly, through powerHighlightColour(),
    // so its corner is enough: 68 by 43 at a width of 900.
    repaint (0, 0, R (0.075f * W), R (0.048f * W));

    const auto grey = juce::Colour (90, 90, 90);
    const auto H = grey.interpolatedWith (accentColour, v);
    // The accent is darkened before mixing, so at level 0 these controls show the same grey as the
    // others and differ only as the level rises.
    const auto Hd = [&] (float k) { return grey.interpolatedWith (accentColour.darker (k), v); };

    for (auto* k : { &thresholdKnob, &ratioKnob, &attackKnob, &releaseKnob, &kneeKnob, &aheadKnob, &saturationKnob,
                     &dryWetKnob, &linkKnob, &gainKnob })
        k->setHighlightColour (H);
    sidechainMixKnob.setHighlightColour (Hd (0.59f));
    detectorModeKnob.setHighlightColour (Hd (0.4f));
    for (auto* sw : { &stereoSwitch, &midSideSwitch })
        if (sw->accentColour != H)
        {
            sw->accentColour = H;
            sw->repaint();
        }
    for (auto* b : { &captureAutoGainButton, &styleButton })
        if (b->accentColour != H)
        {
            b->accentColour = H;
            b->repaint();
        }
    if (styleList.getAccentColour() != H)
        styleList.setAccentColour (H);
    mainLookAndFeel.panelColour = panelColour;
    mainLookAndFeel.accentColour = H;
    mainLookAndFeel.textColour = textColour;
    mainLookAndFeel.font = bodyFont;
    autoGainToggle.repaint();
    if (optionsPanel != nullptr && optionsPanel->accentColour != H)
        optionsPanel->setAccentColour (H);
    helpButton.accentColour = H;
    helpButton.glyphColour = textColour;
    helpButton.repaint();
    if (optionsButton != nullptr)
    {
        optionsButton->accentColour = H;
        optionsButton->repaint();
    }
    if (powerButton != nullptr && powerButton->accentColour != H)
    {
        powerButton->accentColour = H;
        powerButton->repaint();
    }
    if (presetSelector != nullptr)
    {
        presetSelector->accentColour = H;
        presetSelector->panelColour = panelColour;
        presetSelector->textColour = textColour;
        presetSelector->dimTextColour = dimTextColour;
        presetSelector->updateColoursToChildren();
        presetSelector->repaint();
    }
    if (gainReductionMeter != nullptr && gainReductionMeter->barColour != H)
    {
        gainReductionMeter->barColour = H;
        gainReductionMeter->repaint();
    }
    if (reductionLimitSlider.findColour (juce::Slider::thumbColourId) != Hd (0.6f))
        reductionLimitSlider.setColour (juce::Slider::thumbColourId, Hd (0.6f));
    if (multibandView != nullptr && multibandView->accentColour != H)
    {
        multibandView->accentColour = H;
        multibandView->updateFrequencyEditorColours();
        multibandView->repaint();
    }
    // Either colour being out of date sets both, which keeps the curve and accent in step.
    if (spectrumAnalyzer != nullptr &&
        (spectrumAnalyzer->getCurveColour() != Hd (0.6f) || spectrumAnalyzer->getAccentColour() != H))
    {
        spectrumAnalyzer->setCurveColour (Hd (0.6f));
        spectrumAnalyzer->setAccentColour (H);
    }
    if (eqDetailPanel != nullptr && eqDetailPanel->accentColour != H)
    {
        eqDetailPanel->accentColour = H;
        eqDetailPanel->powerButton.accentColour = H;
        eqDetailPanel->removeButton.accentColour = H;
        eqDetailPanel->removeButton.glyphColour = eqDetailPanel->textColour;
        eqDetailPanel->applySelectorStyle();
        eqDetailPanel->repaint();
    }
    if (aboutPanel != nullptr && aboutPanel->accentColour != H)
        aboutPanel->setAccentColour (H);
    helpPopup.accentColour = H;
    helpPopup.headingFont = bodyFont;
    helpPopup.bodyFont = bodyFont;
    if (helpPopup.isVisible())
        helpPopup.repaint();
}

// Builds the blurred picture shown behind the EQ detail panel: it paints the editor and the
// children below the panel at half size, blurs the result and hands it over with its position.
// Nothing happens while the editor is closing or the panel is hidden or empty.
void NewProjectAudioProcessorEditor::refreshEqGlassBackdrop()
{
    if (closing || eqDetailPanel == nullptr || ! eqDetailPanel->isVisible() || eqDetailPanel->getWidth() <= 0 ||
        eqDetailPanel->getHeight() <= 0)
        return;
    const auto B = eqDetailPanel->getBounds();
    const auto now = GraveloxEditorClock::milliseconds();
    // While the panel moves or changes size the picture is renewed at most every 160 ms, and at
    // rest once a second. A glassCaptureTime of 0 stands for no capture yet and lets the first
    // call through.
    const juce::uint32 interval = B == glassCaptureBounds ? 1000u : 160u;
    if (glassCaptureTime != 0 && now - glassCaptureTime < interval)
        return;
    glassCaptureTime = now;
    glassCaptureBounds = B;

    const float W = (float)getWidth();
    // Capturing beyond the panel gives the blur real pixels from outside it. The margin is 17 at a
    // width of 900, never below 12, and is cut off at the window's edges.
    const int m = std::max (12, R (W / 950.0f * 18.0f));
    const int left = std::max (B.getX() - m, 0), right = std::min (B.getRight() + m, getWidth());
    const int top = std::max (B.getY() - m, 0), bottom = std::min (B.getBottom() + m, getHeight());
    const juce::Rectangle<int> C (left, top, right - left, bottom - top);
    if (C.getWidth() <= 0 || C.getHeight() <= 0)
        return;

    const int iw = std::max (1, R (0.5 * C.getWidth())), ih = std::max (1, R (0.5 * C.getHeight()));
    juce::Image I (juce::Image::RGB, iw, ih, true);
    {
        juce::Graphics ig (I);
        ig.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
        // The shift comes before the scaling: the corner of C lands on 0, 0 and a point 100 units
        // to its right lands on pixel 50.
        ig.addTransform (juce::AffineTransform::translation ((float)-C.getX(), (float)-C.getY()).scaled (0.5f));
        // The half-density capture has caches of its own, so the window's stay valid.
        paintingGlass = true;
        paint (ig);
        paintingGlass = false;
        // Children are visited from back to front, so stopping at the panel leaves out the panel
        // itself and everything above it. Otherwise the backdrop would contain its own earlier
        // picture.
        for (int i = 0; i < getNumChildComponents(); ++i)
        {
            auto* child = getChildComponent (i);
            if (child == eqDetailPanel.get())
                break;
            if (child == nullptr || ! child->isVisible())
                continue;
            const auto overlap = child->getBounds().getIntersection (C);
            if (overlap.isEmpty())
                continue;
            // At the window's density the children's cached pictures stay valid.
            auto snapshot = child->createComponentSnapshot (overlap - child->getPosition(), true, windowDensity);
            if (snapshot.isValid())
                ig.drawImage (snapshot, overlap.toFloat(), juce::RectanglePlacement::stretchToFit);
        }
    }
    auto G = I.createCopy();
    // The 9 pixel kernel reaches 4 pixels to each side, so a 5 pixel border stays unblurred. That
    // border is 10 window units wide, less than the margin of at least 12, so it falls outside the
    // panel wherever the margin was not cut off. The size test leaves at least 5 pixels to blur.
    if (ih > 14 && iw > 14)
    {
        juce::ImageConvolutionKernel kernel (9);
        kernel.createGaussianBlur (3.2f);
        kernel.applyToImage (G, I, G.getBounds().reduced (5));
    }
    eqDetailPanel->backdropImage = G;
    // Expressed in the panel's coordinates, so the origin is usually negative: with a margin of 17
    // it is -17, -17.
    eqDetailPanel->backdropArea = C - B.getPosition();
    eqDetailPanel->repaint();
}

// Returning true tells JUCE to pass the repaint on to the window; with false, paint() would not be
// triggered.
bool NewProjectAudioProcessorEditor::ContrastStage::invalidateAll()
{
    pending.clear();
    pending.add (editor.getLocalBounds());
    return true;
}

bool NewProjectAudioProcessorEditor::ContrastStage::invalidate (const juce::Rectangle<int>& area)
{
    const auto a = area.getIntersection (editor.getLocalBounds());
    if (! a.isEmpty())
        pending.add (a);
    // Beyond 32 rectangles the record collapses to its bounding box. That may render more than
    // needed but loses no dirty area.
    if (pending.getNumRectangles() > 32)
        pending = juce::RectangleList<int> (pending.getBounds());
    return true;
}

void NewProjectAudioProcessorEditor::ContrastStage::paint (juce::Graphics& g)
{
    const auto clip = g.getClipBounds().getIntersection (editor.getLocalBounds());
    if (clip.isEmpty())
        return;
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // A window peer paints all invalidated areas as one clip region: render each area on its own rather than
    // the region's bounds. Parts of the bounds that no recorded area covers but the clip touches (an expose
    // of the window) are rendered too, so the result never depends on the record.
    const bool fractional = std::abs (scale - std::round (scale)) > 1.0e-4f;
    // At a scale such as 1.5 an edge at 101 falls on 151.5, in the middle of a pixel, so each area
    // grows by one unit to include pixels it covers only in part.
    juce::RectangleList<int> areas;
    for (const auto& r : pending)
        areas.add ((fractional ? r.expanded (1) : r).getIntersection (clip));
    juce::RectangleList<int> rest (clip);
    rest.subtract (areas);
    // Done only after the areas were copied. Whatever lies outside this clip stays recorded for a
    // later paint.
    pending.subtract (clip);

    // Under a scale the context's intersection test only compares with the clip's bounds; clipping to the
    // area tests the clip region itself.
    const auto toDevice = [scale] (juce::Rectangle<int> r)
    { return (r.toFloat() * scale).getSmallestIntegerContainer(); };
    const auto touches = [&g] (juce::Rectangle<int> r)
    {
        juce::Graphics::ScopedSaveState saved (g);
        return g.reduceClipRegion (r);
    };
    for (const auto& r : rest)
        if (touches (r))
            areas.add (r);
    // Each area costs a walk through the component tree and an effect pass, so more than 8 are
    // replaced by one pass over the whole clip.
    areas.consolidate();
    if (areas.getNumRectangles() > 8)
        areas = juce::RectangleList<int> (clip);

    lastDeviceArea = {};
    lastPasses = 0;
    for (const auto& r : areas)
    {
        // Rounded out to whole device pixels, drawn back onto the same pixels (no resampling).
        const auto device = toDevice (r);
        // Recorded areas were so far cut only to the clip's bounds, so one lying in a gap of the
        // clip region is dropped here.
        if (r.isEmpty() || ! touches (r))
            continue;
        renderDeviceArea (g, device, scale);
        lastDeviceArea = lastDeviceArea.isEmpty() ? device : lastDeviceArea.getUnion (device);
        ++lastPasses;
    }
}

void NewProjectAudioProcessorEditor::ContrastStage::renderDeviceArea (juce::Graphics& g, juce::Rectangle<int> device,
                                                                      float scale)
{
    // Painters that dither by pixel position see the same positions as in a full render: the scratch keeps the
    // device origin modulo 256.
    const int ox = device.getX() & 255, oy = device.getY() & 255;
    const int needW = ox + device.getWidth(), needH = oy + device.getHeight();
    // The scratch is kept between calls and each dimension only grows, so areas of changing size
    // don't force a new image each time.
    if (! scratch.isValid() || scratch.getWidth() < needW || scratch.getHeight() < needH)
        scratch = juce::Image (juce::Image::ARGB, std::max (needW, scratch.getWidth()),
                               std::max (needH, scratch.getHeight()), false, juce::SoftwareImageType());
    const juce::Rectangle<int> target (ox, oy, device.getWidth(), device.getHeight());
    {
        juce::Graphics sg (scratch);
        sg.reduceClipRegion (target);
        {
            // The children inherit the context's colour: keep the default one for them.
            juce::Graphics::ScopedSaveState cleared (sg);
            sg.setColour (juce::Colours::transparentBlack);
            // The true makes the fill replace the old pixels. Blending a transparent colour would
            // leave the previous area's picture in place.
            sg.getInternalContext().fillRect (target, true);
        }
        // Scales to device pixels and then moves the area's corner onto ox, oy, so device x 300 is
        // drawn at scratch x 44.
        sg.addTransform (
            juce::AffineTransform::scale (scale).translated ((float)(ox - device.getX()), (float)(oy - device.getY())));
        // Draws the editor, its children and paintOverChildren() without going through the cached
        // image, so it does not call back into this stage.
        editor.paintEntireComponent (sg, true);
    }
    // The effect runs after the drawing context is closed, and on the target only, since the rest
    // of the scratch holds leftovers from other areas.
    editor.contrastEffect.applyToArea (scratch, target);
    pixelsRendered += (juce::int64)device.getWidth() * device.getHeight();

    juce::Graphics::ScopedSaveState saved (g);
    // Cancels the context's scale, so the image is placed in device pixels, one to one.
    g.addTransform (juce::AffineTransform::scale (1.0f / scale));
    g.drawImage (scratch, device.getX(), device.getY(), device.getWidth(), device.getHeight(), ox, oy,
                 device.getWidth(), device.getHeight());
}

NewProjectAudioProcessorEditor::ContrastStage* NewProjectAudioProcessorEditor::getContrastStage() const
{
    // Null when no cached image is set or it is of another type, so callers must check. The
    // component owns the stage; the pointer is only borrowed and ends with the next change of the
    // cached image.
    return dynamic_cast<ContrastStage*> (getCachedComponentImage());
}

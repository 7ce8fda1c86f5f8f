/*
 * Paints a multiband view from cached band state and the last mouse position, in layers whose
 * order decides what covers what. The paint method fills the panel, clips to the plot, lays down
 * band columns, grid and spectrum, then hands over to the band and detector painters before
 * leaving the clip for axis labels and the add button. The band painter draws band controls first,
 * edges second and mouse hints last. Hover looks come from testing the same handle rectangles that
 * position the icons, so a highlight matches what is drawn. Font and colour live in the shared
 * graphics context, and helpers that change the font inherit the one set at the start.
 */
#include "ui/views/GraveloxMultibandView.h"

#include "ui/views/SpectrumAnalyzer.h"

#include <cmath>

namespace
{
const juce::Colour disabledGrey (115, 115, 115);

// Gives the thickness of one physical pixel in logical units, so a hairline stays crisp on dense
// displays. A scale of 2 gives 0.5, scales above 4 stop at 0.25, and anything below 1 falls back
// to a full unit.
float pixelLine (const juce::Graphics& g)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    return scale >= 1.0f ? 1.0f / std::min (scale, 4.0f) : 1.0f;
}

/** Rounded rectangle path with only the chosen corners rounded. */
juce::Path gripPath (juce::Rectangle<float> r, float radius, bool left, bool right)
{
    juce::Path p;
    // The four flags run top left, top right, bottom left, bottom right, so left rounds both left
    // corners and right both right ones.
    p.addRoundedRectangle (r.getX(), r.getY(), r.getWidth(), r.getHeight(), radius, radius, left, right, left, right);
    return p;
}

// Centres one line of text in a box snapped to whole units. Text that is too wide is squeezed
// horizontally down to minimumScale before it gets shortened.
void drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> box, float minimumScale)
{
    g.drawFittedText (text, box.toNearestInt(), juce::Justification::centred, 1, minimumScale);
}
} // namespace

void GraveloxMultibandView::paint (juce::Graphics& g)
{
    const auto p = plot();
    // Written as negated comparisons so that a NaN size also leaves early, which a plain test for
    // zero or less would let through.
    if (! (p.getWidth() > 0.0f) || ! (p.getHeight() > 0.0f))
        return;
    const float pw = parentWidth();
    const float vw = (float)getWidth();

    juce::Font font = labelTypeface != nullptr ? juce::Font (labelTypeface) : juce::Font();
    // This font stays current for the painters called below. They read it back with getCurrentFont
    // and change it inside a saved state, so the axis labels still get this size afterwards.
    font = font.withHeight (0.0147f * pw).withExtraKerningFactor (0.105f);
    g.setFont (font);

    // Scales with the plot but stays between 1.5 and 6 units: a plot 1000 wide gives 4. The top
    // hairlines reuse it as their inset from both sides.
    const float d = juce::jlimit (1.5f, 6.0f, 0.004f * p.getWidth());
    wellCache.paint (g, p, panelColour.darker (1.36f), panelColour.darker (1.18f), d, &grain, 0.85f, 0.1f, 1.0f, 1.3f,
                     0.6f);

    {
        // The clip covers the columns, grid, spectrum, edges and hints. It ends before the axis
        // labels and add button, because those reach below the plot and would be cut off.
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (p.toNearestInt());

        // Band columns.
        for (int b = 0; b < cachedBandCount; ++b)
        {
            const float xl = xFor (ranges[(size_t)b].low), xh = xFor (ranges[(size_t)b].high);
            const auto column = juce::Rectangle<float> (xl, p.getY(), std::max (0.0f, xh - xl), p.getHeight());
            // Bit b of either mask stands for band b, so a mask of 5 means bands 0 and 2.
            const bool selected = (selectionMask & (1u << b)) != 0;
            const bool enabled = (cachedEnabledMask & (1u << b)) != 0;
            // A disabled band gets a grey wash even when unselected, while an enabled band is
            // tinted only when selected and otherwise shows the bare panel.
            if (! enabled)
            {
                g.setColour (disabledGrey.withAlpha (selected ? 0.065f : 0.025f));
                g.fillRect (column);
            }
            else if (selected)
            {
                // The glow is 1.3 times 9.5 percent of the plot's shorter side, with that share
                // limited to 8 units. A 600 by 300 plot gives 28.5, cut to 8, so 10.4 units. The
                // outer limit stops the glow from exceeding a very low plot.
                const float glow =
                    std::min (1.3f * std::min (0.095f * std::min (p.getWidth(), p.getHeight()), 8.0f), p.getHeight());
                // The gradient ends at the same alpha as the flat fill below it, 0.025, so no seam
                // shows where the two rectangles meet. Changing one value means changing the
                // other.
                juce::ColourGradient gradient (accentColour.withAlpha (0.01125f), 0.0f, p.getY(),
                                               accentColour.withAlpha (0.025f), 0.0f, p.getY() + glow, false);
                gradient.addColour (0.35, accentColour.withAlpha (0.01625f));
                gradient.addColour (0.70, accentColour.withAlpha (0.0215f));
                g.setGradientFill (gradient);
                g.fillRect (column.withHeight (glow));
                g.setColour (accentColour.withAlpha (0.025f));
                g.fillRect (column.withTrimmedTop (glow));
            }
        }

        // Hairlines along the top.
        const float hair = pixelLine (g);
        const float left = p.getX() + d, right = p.getRight() - d;
        g.setColour (juce::Colours::black.withAlpha (0.075f));
        g.fillRect (juce::Rectangle<float> (left, p.getY(), std::max (0.0f, right - left), hair));
        g.setColour (juce::Colours::black.withAlpha (0.065f));
        for (int b = 0; b < cachedBandCount; ++b)
        {
            // Bands that are both selected and enabled get a second hairline over the first, which
            // makes the top edge darker there. It is trimmed to the same inset, and a band lying
            // wholly outside it is dropped by the width test.
            if ((selectionMask & (1u << b)) == 0 || (cachedEnabledMask & (1u << b)) == 0)
                continue;
            const float xl = std::max (left, xFor (ranges[(size_t)b].low));
            const float xh = std::min (right, xFor (ranges[(size_t)b].high));
            if (xh > xl)
                g.fillRect (juce::Rectangle<float> (xl, p.getY(), xh - xl, hair));
        }

        // Grid.
        g.setColour (dimColour.withAlpha (0.19f));
        // Grid lines are centred on their frequency and grow with the plot: 1.15 units at a width
        // of 1000, with 0.45 as the floor below about 391.
        const float thickness = std::max (0.45f, 0.00115f * p.getWidth());
        for (float f : { 100.0f, 400.0f, 1000.0f, 4000.0f, 10000.0f })
            g.fillRect (juce::Rectangle<float> (xFor (f) - 0.5f * thickness, p.getY(), thickness, p.getHeight()));

        // Drawn after the grid and before the bands, so the curve covers the columns while grips
        // and labels stay readable above it.
        analyzer.paintSharedSpectrum (g, p, p);

        paintBands (g);
        // Comes last inside the clip, so the detector labels lie over band edges and hints where
        // they overlap.
        paintDetectorRange (g);
    }

    // Axis labels.
    g.setColour (textColour.withAlpha (0.7f));
    // The two outer frequencies, 20 and 20000, get a label here but no grid line above.
    for (float f : { 20.0f, 100.0f, 400.0f, 1000.0f, 4000.0f, 10000.0f, 20000.0f })
    {
        // From 1000 upwards the value is divided and rounded, so 4000 becomes "4k". The listed
        // values are whole thousands; one such as 1500 would be shown as "2k".
        const auto text =
            f < 1000.0f ? juce::String (juce::roundToInt (f)) : juce::String (juce::roundToInt (f / 1000.0f)) + "k";
        const float w = 0.046f * vw, h = 0.018f * vw;
        g.drawText (text, juce::Rectangle<float> (xFor (f) - 0.5f * w, p.getBottom() + 0.002f * vw, w, h),
                    juce::Justification::centred, true);
    }

    // Add button following the mouse.
    if (addBandAtBottom (lastMouse))
    {
        const float u = unit();
        const float s = std::max (14.0f, 22.0f * u);
        // With a unit of 1 the button is 22 wide and starts 16 above the plot's bottom, so it
        // straddles that border with 6 below.
        auto box = juce::Rectangle<float> (lastMouse.x - 0.5f * s, p.getBottom() - 0.5f * s - 5.0f * u, s, s);
        // Near the left or right border the box is pushed back into the view. The plus sign takes
        // its centre from the moved box, so both stay together.
        box = box.constrainedWithin (getLocalBounds().toFloat());
        g.setColour (panelColour.darker (0.45f).withAlpha (0.96f));
        g.fillRoundedRectangle (box, 2.5f * u);
        g.setColour (accentColour.withAlpha (0.2f));
        g.drawRoundedRectangle (box, 2.5f * u, std::max (0.6f, 0.7f * u));
        g.setColour (accentColour.withAlpha (0.98f));
        const float arm = 0.27f * s, line = std::max (1.0f, 1.7f * u);
        const auto c = box.getCentre();
        g.drawLine (c.x - arm, c.y, c.x + arm, c.y, line);
        g.drawLine (c.x, c.y - arm, c.x, c.y + arm, line);
    }
}

// Works in two passes, controls for the bands first and edges afterwards, so that a grip is not
// covered by the strip or text of a neighbouring band. It relies on the caller for the clip and
// the base font.
void GraveloxMultibandView::paintBands (juce::Graphics& g)
{
    const auto p = plot();
    const float u = unit();
    const float pw = parentWidth();
    const float lw = std::max (0.7f, 0.9f * u);
    const float strip = topStripHeight();
    const int n = cachedBandCount;
    const auto isEnabled = [this] (int b) { return (cachedEnabledMask & (1u << b)) != 0; };
    const auto isSelected = [this] (int b) { return (selectionMask & (1u << b)) != 0; };

    for (int b = 0; b < n; ++b)
    {
        const bool enabled = isEnabled (b), selected = isSelected (b);
        const float xl = xFor (ranges[(size_t)b].low), xh = xFor (ranges[(size_t)b].high);
        const float bw = xh - xl;
        const auto base = enabled ? accentColour : disabledGrey;
        const float stripAlpha = enabled ? (selected ? 0.385f : 0.21f) : (selected ? 0.85f : 0.38f);
        g.setColour (base.darker (0.3f).withAlpha (stripAlpha));
        // The width is held at zero or more, since crossed limits would otherwise give a negative
        // rectangle.
        g.fillRect (juce::Rectangle<float> (xl, p.getBottom() - 1.5f * lw, std::max (0.0f, bw), 1.5f * lw));

        // Narrower bands get no text at all, as even a number would not be readable there.
        if (bw > 7.0f * u)
        {
            juce::Graphics::ScopedSaveState saved (g);
            const auto font = g.getCurrentFont().withHeight (0.017f * pw).withExtraKerningFactor (0.04f);
            g.setFont (font);
            const float alpha = enabled ? (selected ? 0.9f : 0.48f) : (selected ? 0.58f : 0.34f);
            g.setColour (textColour.withAlpha (alpha));
            // Handle slots are 0 for power, 1 for remove and 2 for solo. With a single band there
            // is no remove button and solo moves to slot 1. This count has to agree with the
            // indices used further down.
            const int slots = n > 1 ? 3 : 2;
            const auto leftmost = bandActionHandle (b, slots - 1);
            // The space taken by the handles on the right is also kept free on the left, so the
            // name stays centred in the band. With the leftmost handle at 240, a right limit of
            // 300 and a unit of 1, the reserve is 63, leaving 74 of a band 200 wide.
            const float reserve = xh - leftmost.getX() + 3.0f * u;
            const juce::String name = "Band " + juce::String (b + 1);
            const float nameWidth = font.getStringWidthFloat (name);
            juce::Rectangle<float> box;
            // If the name does not fit between the reserves, the text moves to a row below the top
            // strip, where nearly the full band width is free.
            if (bw - 2.0f * reserve >= nameWidth + 4.0f * u)
                box = { xl + reserve, p.getY() + 4.0f * u, bw - 2.0f * reserve, 19.0f * u };
            else
                box = { xl + u, p.getY() + strip, bw - 2.0f * u, 19.0f * u };
            // Even the lower row may be too narrow for the full name; then the number alone is
            // shown, counted from 1 while b counts from 0.
            const auto text = box.getWidth() >= nameWidth + 4.0f * u ? name : juce::String (b + 1);
            drawText (g, text, box, 0.6f);
        }

        // Power.
        if (const auto h = bandActionHandle (b, 0); ! h.isEmpty())
        {
            const float m = std::min (h.getWidth(), h.getHeight());
            const float stroke = std::max (0.65f, 0.08f * m);
            const float alpha = h.contains (lastMouse) ? 1.0f : 0.82f;
            const auto c = h.getCentre();
            juce::Path ring;
            if (enabled)
            {
                const float r = 0.34f * m;
                const float cy = c.y - 0.045f * m;
                // Angles run clockwise from the top, so the arc from 30 to 330 degrees leaves a
                // gap of 60 degrees at the top. The vertical stem drawn below goes through that
                // gap.
                ring.addCentredArc (c.x, cy, r, r, 0.0f, juce::degreesToRadians (30.0f),
                                    juce::degreesToRadians (330.0f), true);
                g.setColour (accentColour.withAlpha (alpha));
                g.strokePath (
                    ring, juce::PathStrokeType (stroke, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
                g.drawLine (c.x, cy - r - 0.3f * stroke, c.x, cy - 0.3f * r, stroke);
            }
            else
            {
                // A disabled band shows a closed ring without a stem, so the state can be told by
                // shape as well as by colour.
                const float r = 0.29f * m;
                ring.addEllipse (c.x - r, c.y - r, 2.0f * r, 2.0f * r);
                g.setColour (juce::Colour (120, 120, 120).withAlpha (alpha));
                g.strokePath (
                    ring, juce::PathStrokeType (stroke, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            }
        }

        // Remove.
        if (n > 1)
        {
            if (const auto h = bandActionHandle (b, 1); ! h.isEmpty())
            {
                // The cross takes 30 percent of the handle's shorter side per arm, limited to 4.5
                // units so that it does not grow with large handles.
                const float a = std::min (0.3f * std::min (h.getWidth(), h.getHeight()), 4.5f * u);
                const auto c = h.getCentre();
                g.setColour ((h.contains (lastMouse) ? accentColour : textColour).withAlpha (0.68f));
                g.drawLine (c.x - a, c.y - a, c.x + a, c.y + a, 1.25f * lw);
                g.drawLine (c.x - a, c.y + a, c.x + a, c.y - a, 1.25f * lw);
            }
        }

        // Solo.
        if (const auto h = bandActionHandle (b, n > 1 ? 2 : 1); ! h.isEmpty())
        {
            const float m = 0.85f * std::min (h.getWidth(), h.getHeight());
            const float r = 0.32f * m;
            const float stroke = std::max (0.55f, 0.08f * m);
            const auto c = h.getCentre().translated (0.0f, 0.1f * r);
            juce::Colour colour;
            // The soloed band keeps the accent colour whether or not the mouse is over it; hover
            // only changes the opacity of the others.
            if (cachedSoloBand == b)
                colour = accentColour;
            else
                colour = textColour.withAlpha (h.contains (lastMouse) ? 1.0f : 0.64f);
            g.setColour (colour);
            juce::Path band;
            // The arc from -90 to 90 degrees is the upper half circle of a headphone shape. The
            // loop then adds a short arm and a rounded cup at both of its ends.
            band.addCentredArc (c.x, c.y, r, r, 0.0f, -juce::MathConstants<float>::halfPi,
                                juce::MathConstants<float>::halfPi, true);
            const juce::PathStrokeType type (stroke, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
            g.strokePath (band, type);
            for (float side : { -1.0f, 1.0f })
            {
                const float x = c.x + side * r;
                g.drawLine (x, c.y, x, c.y + 0.65f * r, stroke);
                g.fillRoundedRectangle (x - 0.095f * m, c.y + 0.12f * r, 0.19f * m, 0.66f * r, 0.055f * m);
            }
        }
    }

    // Edges.
    const int hoveredEdge = edgeAt (lastMouse);
    const int hoveredLabel = frequencyLabelAt (lastMouse);
    // Edges are numbered two per band: 2 * b is the low edge and 2 * b + 1 the high one, so edge 5
    // is the high edge of band 2.
    for (int e = 0; e < 2 * n; ++e)
    {
        // A negative partner means the edge stands alone. A linked pair shares one line and one
        // grip, so the low edge is skipped; drawing both would double the translucent colours.
        const int partner = linkedEdge (e);
        if (partner >= 0 && (e & 1) == 0)
            continue; // drawn with its pair's high edge
        const int bandA = e / 2, bandB = partner >= 0 ? partner / 2 : bandA;
        // The test for x >= 0 is essential. An unlinked edge has a negative partner, and an idle
        // drag or hover index may be the same negative number, which would otherwise light up the
        // edge with no mouse near it.
        const auto isEdge = [&] (int x) { return x >= 0 && (x == e || x == partner); };
        // Dragging a whole band highlights both of its edges, along with a neighbour's edge linked
        // to one of them.
        const bool hot = isEdge (dragEdge) || isEdge (dragPartner) || isEdge (hoveredEdge) || isEdge (hoveredLabel) ||
                         (dragBand >= 0 && (dragBand == bandA || dragBand == bandB));
        // For a linked pair one enabled band is enough to give the shared edge the accent colour.
        const bool enabled = isEnabled (bandA) || (partner >= 0 && isEnabled (bandB));
        const auto c = enabled ? accentColour : disabledGrey;
        const auto lineColour = hot ? c.withAlpha (0.95f) : c.darker (0.3f).withAlpha (enabled ? 0.33f : 0.6f);

        // Rounding keeps the line from swimming between positions while dragging, and the one unit
        // margin stops an edge at the plot's border from being clipped away.
        const float x = (float)juce::roundToInt (juce::jlimit (p.getX() + 1.0f, p.getRight() - 1.0f, edgeX (e)));
        const auto grip = linkedGrip (e);
        g.setColour (lineColour);
        if (partner >= 0)
        {
            // The line of a linked pair is split in two around the grip, so it does not run
            // through it.
            g.drawLine (x, p.getY(), x, grip.getY(), lw);
            g.drawLine (x, grip.getBottom(), x, p.getBottom(), lw);
        }
        else
        {
            g.drawLine (x, p.getY(), x, p.getBottom(), lw);
        }

        if (! grip.isEmpty())
        {
            float cr = std::min (0.24f * grip.getWidth(), 2.0f * u);
            // The radius may not exceed half the shorter side, or opposite corners would run into
            // each other on a very small grip.
            cr = std::min (cr, 0.5f * std::min (grip.getWidth(), grip.getHeight()));
            const bool high = (e & 1) != 0;
            // A linked grip is rounded on both sides. A free high edge rounds its left corners and
            // a free low edge its right ones, so the square side faces out of the band.
            const bool roundLeft = partner >= 0 || high;
            const bool roundRight = partner >= 0 || ! high;
            const auto gripBase = panelColour.darker (hot ? 0.67f : 0.8f);
            juce::ColourGradient fill (
                gripBase.interpolatedWith (juce::Colours::white, hot ? 0.085f : 0.055f), 0.0f, grip.getY(),
                gripBase.interpolatedWith (juce::Colours::black, hot ? 0.15f : 0.11f), 0.0f, grip.getBottom(), false);
            fill.addColour (0.28, gripBase.interpolatedWith (juce::Colours::white, hot ? 0.04f : 0.025f));
            fill.addColour (0.72, gripBase.interpolatedWith (juce::Colours::black, hot ? 0.075f : 0.055f));
            g.setGradientFill (fill);
            g.fillPath (gripPath (grip, cr, roundLeft, roundRight));

            // Pulling the outline in keeps most of the stroke inside the filled shape instead of
            // spilling over the line beside it.
            const auto inset = grip.reduced (0.35f * lw);
            juce::Colour outline;
            if (hot)
                outline = c.darker (0.05f).withAlpha (0.95f);
            else if (partner < 0)
                outline = c.darker (0.45f).withAlpha (enabled ? 0.41f : 0.7f);
            else
                outline = c.darker (0.45f).withAlpha (enabled ? 0.56f : 0.95f);
            g.setColour (outline);
            g.strokePath (gripPath (inset, cr, roundLeft, roundRight), juce::PathStrokeType (lw));

            juce::Path top;
            // The highlight follows the top of the outline. On a square side the radius is 0, so
            // the path starts or ends right at the corner and the curve is left out.
            const float lc = roundLeft ? cr : 0.0f, rc = roundRight ? cr : 0.0f;
            top.startNewSubPath (inset.getX(), inset.getY() + lc);
            if (lc > 0.0f)
                top.quadraticTo (inset.getX(), inset.getY(), inset.getX() + lc, inset.getY());
            top.lineTo (inset.getRight() - rc, inset.getY());
            if (rc > 0.0f)
                top.quadraticTo (inset.getRight(), inset.getY(), inset.getRight(), inset.getY() + rc);
            const auto highlight =
                hot ? c.interpolatedWith (juce::Colours::white, 0.32f).withAlpha (0.85f)
                    : c.interpolatedWith (juce::Colours::white, 0.22f).withAlpha (enabled ? 0.49f : 0.45f);
            g.setColour (highlight);
            g.strokePath (
                top, juce::PathStrokeType (0.85f * lw, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }

        const bool bandSelected = isSelected (bandA) || (partner >= 0 && isSelected (bandB));
        // As above, the sign test keeps an idle editEdge from matching a missing partner. The
        // label is skipped while its frequency is being typed, so the painted text does not show
        // along with the editor.
        const bool typed = editEdge >= 0 && (editEdge == e || editEdge == partner);
        if ((hot || bandSelected) && ! typed)
        {
            const auto box = frequencyLabelBounds (e, 66.0f, 17.0f);
            g.setColour (panelColour.darker (0.55f));
            g.fillRoundedRectangle (box, 2.0f * u);
            g.setColour (textColour.withAlpha (hot ? 0.95f : 0.72f));
            drawText (g, formatFrequency (edgeFrequency (e)), box, 0.65f);
        }
    }

    // Placed after the edge loop so that a hint is drawn over lines and grips.
    if (helpMode)
        paintHints (g);
}

// Shows at most one hint for what a double-click under the mouse would do. Away from an edge it is
// about docking or adding a band; on a grip it is about the link or reach of that edge. Typing,
// dragging and hovering over a label or the detector suppress it.
void GraveloxMultibandView::paintHints (juce::Graphics& g)
{
    const auto p = plot();
    const auto m = lastMouse;
    if (! p.contains (m) || detectorHit (m) || editEdge >= 0 || detectorEditBand >= 0 || detectorDragBand >= 0 ||
        isBandDragActive() || frequencyLabelAt (m) >= 0)
        return;
    const float u = unit();
    const int n = cachedBandCount;
    const int edge = edgeAt (m);
    if (edge < 0)
    {
        // The top controls and the lowest 10 units of the plot get no hint.
        if (inBandTop (m) || m.y >= p.getBottom() - 10.0f * u)
            return;
        const int b = bandAt (m.x);
        juce::String hint;
        // Docking is offered for a selected band with a gap to a neighbour. With bands at 100 to
        // 400 and 500 to 2000, either one qualifies when selected, since 400 is below 500. Space
        // outside the first or last band does not count as a gap.
        if (b >= 0 && (selectionMask & (1u << b)) != 0 &&
            ((b > 0 && ranges[(size_t)b].low > ranges[(size_t)(b - 1)].high) ||
             (b + 1 < n && ranges[(size_t)b].high < ranges[(size_t)(b + 1)].low)))
            hint = "Double-click to dock band";
        else if (canAdd (m.x))
            hint = "Double-click to add band";
        if (hint.isEmpty())
            return;
        g.setColour (textColour.withAlpha (0.35f));
        drawText (g, hint, { p.getX(), p.getY() + 0.82f * p.getHeight(), p.getWidth(), 13.0f * u }, 0.65f);
        return;
    }

    // An edge can be found under the mouse without the grip being hit, so the grip is tested
    // separately before a hint appears.
    const auto grip = linkedGrip (edge);
    if (! grip.contains (m))
        return;
    juce::String hint;
    // The order of the tests matters. With three bands, unlinked edges 1 to 4 face a neighbour and
    // get the join hint, so the last test is left with edge 0 and edge 5, which can extend only
    // while there is room towards 20 Hz or the processor's upper limit.
    if (linkedEdge (edge) >= 0)
        hint = "Double-click to unlink";
    else if (((edge & 1) != 0 && edge + 1 < 2 * n) || ((edge & 1) == 0 && edge > 0))
        hint = "Double-click to join";
    else if (((edge & 1) != 0 && processor.maxCrossoverHz() > edgeFrequency (edge)) ||
             (edge == 0 && edgeFrequency (0) > 20.0f))
        hint = "Double-click to extend";
    if (hint.isEmpty())
        return;
    // The hint is 15 units high and starts 19 above the grip, leaving a gap of 4. Near a border it
    // is shifted to stay inside the plot.
    auto box = juce::Rectangle<float> (170.0f * u, 15.0f * u)
                   .withCentre ({ grip.getCentreX(), 0.0f })
                   .withY (grip.getY() - 19.0f * u);
    box = box.constrainedWithin (p);
    g.setColour (textColour.withAlpha (0.58f));
    drawText (g, hint, box, 0.65f);
}

// Draws the active band's detector range as two labels joined by a line. Display mode 2 hides it,
// mode 0 shows it while it is hovered, dragged or edited, and other modes keep it visible with
// weaker text when idle.
void GraveloxMultibandView::paintDetectorRange (juce::Graphics& g)
{
    const auto p = plot();
    const auto lane = detectorLane();
    if (p.isEmpty() || lane.isEmpty() || valueDisplayMode == 2)
        return;
    const int d = clampedActiveBand();
    const auto r = shownDetectorRange();
    const bool active = detectorHoverRelevant (lastMouse) || detectorDragBand == d || detectorEditBand == d;
    if (valueDisplayMode == 0 && ! active)
        return;
    const float t = detectorScale();
    // The accent colour marks a range that belongs to the band itself. A drag that has already
    // changed something counts too, so the colour does not have to wait for the processor to
    // report an override.
    const bool own = processor.detectorRangeOverridden (d) || (detectorDragBand == d && detectorDragChanged);
    const auto colour = own ? accentColour : textColour;

    const auto lo = detectorLabelBounds (0, r), hi = detectorLabelBounds (1, r);
    const float between = std::max (0.0f, hi.getX() - lo.getRight());
    // The line stops short of both labels by a fifth of the gap, at most 3 scaled units. At scale
    // 1 a gap of 10 leaves a line of 6, a gap of 100 one of 94. Touching or overlapping labels
    // give a gap of 0 and no line.
    const float shorten = std::min (0.2f * between, 3.0f * t);
    g.setColour (colour.withAlpha (own ? 0.48f : 0.28f));
    if (between > 2.0f * shorten)
        g.drawLine (lo.getRight() + shorten, lo.getCentreY(), hi.getX() - shorten, lo.getCentreY(),
                    std::max (0.6f, 1.1f * t));

    {
        juce::Graphics::ScopedSaveState saved (g);
        g.setFont (g.getCurrentFont().withHeight (std::max (7.0f, 11.5f * t)));
        for (int end = 0; end < 2; ++end)
        {
            // The end being typed is left out so its painted value does not show together with the
            // editor; the other end stays visible.
            if (detectorEditBand == d && detectorEditEnd == end)
                continue;
            const auto box = end == 0 ? lo : hi;
            g.setColour (panelColour.darker (0.55f).withAlpha (0.68f));
            g.fillRoundedRectangle (box, 2.0f * t);
            g.setColour (textColour.withAlpha (active ? 0.83f : 0.62f));
            drawText (g, formatFrequency (end == 0 ? r.low : r.high), box, 0.65f);
        }
    }
}

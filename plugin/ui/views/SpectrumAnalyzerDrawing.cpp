/*
 * Paints the analyzer in layers: background, live spectrum, frequency grid with labels, EQ curve
 * and nodes, then the two icons in the top right corner of the plot. The layers share the plot
 * rectangle from getPlotBounds, and the order of calls in paint decides what covers what. The icon
 * rectangles also serve as hover areas here and as click targets in mouseDown, so moving an icon
 * moves its button too.
 */
#include "GraveloxNumberText.h"
#include "PluginProcessor.h"
#include "ui/look/GraveloxLabelRendering.h"
#include "ui/views/SpectrumAnalyzer.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
const juce::PathStrokeType roundStroke (float width)
{
    return juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
}
} // namespace

float SpectrumAnalyzer::iconUnit() const noexcept
{
    // One unit is a 900th of the parent's width, or of this component's own width while it has no
    // parent; a parent 1350 wide gives 1.5 pixels.
    const auto* parent = getParentComponent();
    return (float)(parent != nullptr ? parent->getWidth() : getWidth()) / 900.0f;
}

juce::Rectangle<float> SpectrumAnalyzer::getPowerIconBounds() const noexcept
{
    const auto plot = getPlotBounds();
    const float u = iconUnit();
    return { plot.getRight() - 24.0f * u, plot.getY() + 2.0f * u, 21.0f * u, 22.0f * u };
}

juce::Rectangle<float> SpectrumAnalyzer::getListenIconBounds() const noexcept
{
    const auto plot = getPlotBounds();
    const float u = iconUnit();
    // The right edge lies 26 units from the plot's edge, which leaves a gap of 2 units before the
    // power icon starts at 24.
    return { plot.getRight() - 47.0f * u, plot.getY() + 2.0f * u, 21.0f * u, 22.0f * u };
}

//======================================================================================================
void SpectrumAnalyzer::paint (juce::Graphics& g)
{
    const auto plot = getPlotBounds();
    if (plot.getWidth() <= 0.0f || plot.getHeight() <= 0.0f)
        return;
    const auto area = spectrumAreaOf (plot);

    backgroundCache.paint (g, area, panelColour.darker (1.36f), panelColour.darker (1.18f),
                           std::clamp (0.004f * plot.getWidth(), 1.5f, 6.0f), &backgroundGrain, 0.85f, 0.1f, 1.0f, 1.3f,
                           0.6f);
    paintSharedSpectrum (g, plot, area);
    drawFrequencyLabels (g, plot);
    drawEQCurve (g, plot);
    drawEQNodes (g, plot);
    drawPowerIcon (g);
    drawListenIcon (g);
}

void SpectrumAnalyzer::paintSharedSpectrum (juce::Graphics& g, juce::Rectangle<float> plot, juce::Rectangle<float> area)
{
    if (plot.getWidth() <= 0.0f || plot.getHeight() <= 0.0f || area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
        return;
    rebuildColumnsIfNeeded (plot);

    spectrumLine.clear();
    for (const auto& c : columns)
    {
        const float v = displaySpectrum[(size_t)c.bin];
        // Levels are limited to -100 to 0 dB and squeezed into the lower 90 percent of the area: 0
        // dB becomes -10 and -50 dB becomes -55. NaN, infinite and lower values fall to the bottom
        // line, so they cannot put an invalid coordinate into the path.
        const float shown = std::isfinite (v) && v >= -100.0f ? (std::min (v, 0.0f) + 100.0f) * 0.9f - 100.0f : -100.0f;
        const float y = area.getBottom() - (shown + 100.0f) / 100.0f * area.getHeight();
        if (&c == columns.data())
            spectrumLine.startNewSubPath (c.x, y);
        else
            spectrumLine.lineTo (c.x, y);
    }
    // The fill below reads the first and last column, so it needs at least one.
    if (columns.empty())
        return;

    // The fill is a copy that gains the two bottom corners, so the stroke of the original line
    // does not run along the base or sides.
    spectrumFill = spectrumLine;
    spectrumFill.lineTo (columns.back().x, area.getBottom());
    spectrumFill.lineTo (columns.front().x, area.getBottom());
    spectrumFill.closeSubPath();

    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (juce::Rectangle<int> ((int)std::round (area.getX()), (int)std::round (area.getY()),
                                              (int)std::round (area.getWidth()), (int)std::round (area.getHeight())));
    juce::ColourGradient gradient (spectrumColour.withAlpha (0.5f), area.getCentreX(), area.getY(),
                                   spectrumColour.withAlpha (0.0f), area.getCentreX(), area.getBottom(), false);
    // The two extra stops make the fade steeper near the top: 40 percent of the way down alpha is
    // 0.2, where a straight fade would give 0.3.
    gradient.addColour (0.4, spectrumColour.withAlpha (0.2f));
    gradient.addColour (0.72, spectrumColour.withAlpha (0.07f));
    g.setGradientFill (gradient);
    g.fillPath (spectrumFill);
    g.setColour (spectrumColour.withAlpha (0.95f));
    g.strokePath (spectrumLine, roundStroke (std::max (0.0012f * plot.getWidth(), 1.2f)));
}

//======================================================================================================
void SpectrumAnalyzer::drawFrequencyLabels (juce::Graphics& g, juce::Rectangle<float> plot)
{
    const float a = labelHeight;
    juce::Font font =
        labelTypeface != nullptr ? juce::Font (labelTypeface).withHeight (a) : juce::Font (a, juce::Font::plain);
    font.setExtraKerningFactor (0.105f);
    g.setFont (font);

    // The grid lines stop 2.5 percent of the plot width above the bottom, the same strip that
    // drawEQCurve keeps free.
    const float gridBottom = plot.getBottom() - 0.025f * plot.getWidth();
    const float gridWidth = std::max (0.00115f * plot.getWidth(), 0.45f);
    const float inset = std::max (0.008f * plot.getWidth(), 0.0f);
    const juce::Rectangle<float> inner (plot.getX() + inset, plot.getY(),
                                        std::max (plot.getWidth() - 2.0f * inset, 0.0f), plot.getHeight());

    for (const double f : { 20.0, 100.0, 400.0, 1000.0, 4000.0, 10000.0, 20000.0 })
    {
        const float x = frequencyToX (f, plot);
        if (f != 20.0 && f != 20000.0)
        {
            g.setColour (lineColour.withAlpha (0.19f));
            g.drawLine (x, plot.getY(), x, gridBottom, gridWidth);
        }

        juce::String text;
        if (f >= 1000.0)
        {
            const double k = f / 1000.0;
            text = (std::abs (k - std::round (k)) <= 0.001 ? juce::String ((int)std::round (k))
                                                           : GraveloxNumberText::fixed (k, 1)) +
                   "k";
        }
        else
        {
            text = juce::String ((int)f);
        }

        float centre = x;
        if (f == 20000.0)
        {
            juce::GlyphArrangement glyphs;
            glyphs.addLineOfText (font, text, 0.0f, 0.0f);
            const float textWidth = glyphs.getBoundingBox (0, -1, true).getWidth();
            // The last label moves left as far as needed to keep half its text plus a small gap
            // inside the component. With a width of 800, text 30 wide and a = 16, its centre lies
            // at 782 at most.
            centre = std::min ((float)getWidth() - 0.5f * textWidth - 0.1875f * a, x);
        }
        auto box = juce::Rectangle<float> (3.75f * a, 1.125f * a)
                       .withCentre ({ centre, 0.0f })
                       .withY (plot.getBottom() - 1.125f * a);
        // Inner labels are trimmed to the inset plot and dropped when nothing is left. The two end
        // labels are exempt, because trimming a box centred near the plot's edge would push its
        // text off centre.
        if (f != 20.0 && f != 20000.0)
        {
            box = box.getIntersection (inner);
            if (box.isEmpty())
                continue;
        }
        const juce::Rectangle<int> rounded ((int)std::round (box.getX()), (int)std::round (box.getY()),
                                            (int)std::round (box.getWidth()), (int)std::round (box.getHeight()));
        if (rounded.getWidth() < 1 || rounded.getHeight() < 1 || text.isEmpty())
            continue;
        g.setColour (textColour.withAlpha (0.7f));
        GraveloxLabelRendering::fitted (g, text, rounded, juce::Justification::centred, 1, -1.0f, false);
    }
}

//======================================================================================================
void SpectrumAnalyzer::drawPowerIcon (juce::Graphics& g)
{
    const auto box = getPowerIconBounds();
    const float u = iconUnit();
    const float k = std::min (21.0f * u, 22.0f * u);
    const float cx = box.getX() + 10.5f * u;
    float cy = box.getY() + 11.0f * u;
    const float t = std::max (0.08f * k, 0.65f);
    const float alpha = box.contains (mousePosition) ? 1.0f : 0.82f;

    juce::Path path;
    if (eqEnabled())
    {
        const float r = 0.34f * k;
        cy -= 0.045f * k;
        // Angles run clockwise from twelve o'clock, so the ring is open for 60 degrees at the top,
        // where the upright stroke passes through.
        path.addCentredArc (cx, cy, r, r, 0.0f, pi / 6.0f, 2.0f * pi - pi / 6.0f, true);
        path.startNewSubPath (cx, cy - r - 0.3f * t);
        path.lineTo (cx, cy - 0.3f * r);
        g.setColour (accentColour.withAlpha (alpha));
    }
    else
    {
        const float r = 0.29f * k;
        path.addEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);
        g.setColour (juce::Colour (120, 120, 120).withAlpha (alpha));
    }
    g.strokePath (path, roundStroke (t));
}

void SpectrumAnalyzer::drawListenIcon (juce::Graphics& g)
{
    const auto box = getListenIconBounds();
    const float u = iconUnit();
    const float s = 0.85f * std::min (21.0f * u, 22.0f * u);
    const float unit = 0.32f * s;
    const float t = std::max (0.08f * s, 0.55f);
    const float cx = box.getX() + 10.5f * u, cy = box.getY() + 11.0f * u;

    // With listening on, the icon has the full accent colour whether or not the mouse is over it;
    // hovering matters just for the off state. The colour set here serves both the strokes and the
    // pads.
    if (processor.sidechainListen.load())
        g.setColour (accentColour.withAlpha (1.0f));
    else
        g.setColour (textColour.withAlpha (box.contains (mousePosition) ? 1.0f : 0.64f));

    juce::Path band;
    // The upper half circle ends at cy + 0.1 * unit while the side strokes start at cy, so the
    // pieces overlap and leave no gap.
    band.addCentredArc (cx, cy + 0.1f * unit, unit, unit, 0.0f, -pi / 2.0f, pi / 2.0f, true);
    for (const float side : { -1.0f, 1.0f })
    {
        const float x = cx + side * unit;
        band.startNewSubPath (x, cy);
        band.lineTo (x, cy + 0.65f * unit);
    }
    g.strokePath (band, roundStroke (t));
    for (const float side : { -1.0f, 1.0f })
    {
        const float x = cx + side * unit;
        // Each pad is centred on its side stroke: an icon unit of 1 gives s = 17.85 and a pad
        // about 3.4 pixels wide.
        g.fillRoundedRectangle (x - 0.095f * s, cy + 0.12f * unit, 0.19f * s, 0.66f * unit, 0.055f * s);
    }
}

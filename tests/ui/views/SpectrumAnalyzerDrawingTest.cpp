/*
 * Renders the spectrum analyser and the frame overlay into images and checks sampled pixels, path
 * vertices and icon boxes against hand-worked positions. A test builds a rig, sets colours that
 * make one feature stand out, renders, then samples the result. Expected positions are in
 * component units, while direct image access needs them multiplied by the render scale. Paths and
 * columns are read after a step or render, so that order matters. Several tests also save their
 * image for viewing by eye.
 */
#include "support/MouseEvents.h"
#include "ui/views/AnalyserRig.h"
#include "ui/views/AnalyzerFrameOverlay.h"

#include <gtest/gtest.h>

#include <cmath>

using GraveloxTest::AnalyserRig;
using GraveloxTest::Render;

namespace
{
// Width and height are component units; scale multiplies them into image pixels, so 900 by 300 at
// 2 gives an 1800 by 600 image.
struct Size
{
    int width, height;
    float scale;
};
// The second and third entries give images of equal pixel size, one through the scale and one
// through the layout. Code that mixes up the two kinds of enlargement therefore fails in at least
// one of them.
const Size sizes[]{ { 900, 300, 1.0f }, { 900, 300, 2.0f }, { 1800, 600, 1.0f }, { 1800, 600, 2.0f } };

/** Only the labels show: white text over a black well, everything else transparent. */
void labelsOnly (AnalyserRig& rig)
{
    rig.analyser.setPanelColour (juce::Colours::black);
    rig.analyser.setTextColour (juce::Colours::white);
    rig.analyser.setCurveColour (juce::Colours::transparentBlack);
    rig.analyser.setAccentColour (juce::Colours::transparentBlack);
    rig.analyser.setLineColour (juce::Colours::transparentBlack);
    rig.analyser.setSpectrumColour (juce::Colours::transparentBlack);
    rig.analyser.setPointCount (0); // no point markers
}

bool whiteish (juce::Colour c)
{
    // The threshold sits well below 255 so that antialiased edges of white shapes still count.
    // Needing all three channels rejects strong colours: (255, 150, 0) fails on blue.
    return c.getRed() > 110 && c.getGreen() > 110 && c.getBlue() > 110;
}

/** Image columns holding whitish pixels between image rows y0 and y1. */
std::vector<int> inkColumns (const Render& r, int y0, int y1)
{
    std::vector<int> cols;
    // Columns are visited left to right and the break adds each at most once, so the result is
    // ascending without duplicates. The label test relies on this when it reads front, back and
    // the gaps between neighbours.
    for (int x = 0; x < r.image.getWidth(); ++x)
        for (int y = std::max (0, y0); y < std::min (y1, r.image.getHeight()); ++y)
            if (whiteish (r.pixel (x, y)))
            {
                cols.push_back (x);
                break;
            }
    return cols;
}

bool accentish (juce::Colour c)
{
    // Red must lead blue by more than 60, so white and grey fail however bright they are, while
    // the orange (255, 150, 0) passes.
    return c.getRed() > 120 && c.getRed() > c.getBlue() + 60;
}
} // namespace

TEST (SpectrumAnalyzerDrawing, ZeroDecibelsSitsAtNinetyPercentOfTheSpectrumArea)
{
    for (const auto& s : sizes)
    {
        AnalyserRig rig (48000.0, s.width, s.height);
        rig.analyser.displaySpectrumForTesting().fill (0.0f);
        rig.analyser.setSpectrumColour (juce::Colours::white);
        const auto r = rig.render (s.scale);
        r.save ("analyser-zero-" + juce::String (s.width) + "@" + juce::String (s.scale));
        const auto area = rig.area();
        // Image y grows downwards, so ninety percent up the area is measured back from its bottom
        // edge.
        const float y = area.getBottom() - 0.9f * area.getHeight();
        juce::Path::Iterator it (rig.analyser.getSpectrumLine());
        int vertices = 0;
        while (it.next())
        {
            // One sub-path: a start, then lines.
            ASSERT_EQ (it.elementType,
                       vertices == 0 ? juce::Path::Iterator::startNewSubPath : juce::Path::Iterator::lineTo);
            ++vertices;
            ASSERT_NEAR (it.y1, y, 1e-3f);
        }
        // An empty path would skip the loop and its checks, so the vertex count proves that a line
        // was built.
        EXPECT_GT (vertices, 100);
        // The line is drawn there, not at the top edge.
        const float x = area.getCentreX();
        EXPECT_TRUE (whiteish (r.at (x, y))) << s.width << " " << s.scale;
        // Four percent below the top edge is clear of the line, which lies ten percent below it. A
        // line clamped to the top would show up here.
        EXPECT_FALSE (whiteish (r.at (x, area.getY() + 0.04f * area.getHeight())));
    }
}

TEST (SpectrumAnalyzerDrawing, NonFiniteValuesAreDrawnAtTheFloor)
{
    AnalyserRig rig (48000.0);
    rig.analyser.displaySpectrumForTesting().fill (-20.0f);
    // The step comes before the columns are read, as they tell which bin each drawn column takes
    // its value from.
    rig.step (1.0 / 60.0);
    const auto& cols = rig.analyser.getColumns();
    const int nanBin = cols[40].bin, infBin = cols[80].bin;
    // Filling again puts every bin back at a known -20 before two are spoiled, whatever the step
    // did to the values.
    rig.analyser.displaySpectrumForTesting().fill (-20.0f);
    rig.analyser.displaySpectrumForTesting()[(size_t)nanBin] = std::nanf ("");
    rig.analyser.displaySpectrumForTesting()[(size_t)infBin] = -INFINITY;
    rig.render();
    std::vector<float> ys;
    for (juce::Path::Iterator it (rig.analyser.getSpectrumLine()); it.next();)
        ys.push_back (it.y1);
    // One vertex per column is what lets index 40 in ys stand for column 40; without it the next
    // checks would look at the wrong points.
    ASSERT_EQ (ys.size(), cols.size());
    EXPECT_FLOAT_EQ (ys[40], rig.area().getBottom());
    EXPECT_FLOAT_EQ (ys[80], rig.area().getBottom());
    // The neighbour of the NaN column must stay well above the floor, which shows that one bad bin
    // does not pull down the rest of the line.
    EXPECT_LT (ys[41], rig.area().getBottom() - 10.0f);
}

TEST (SpectrumAnalyzerDrawing, IconBoxesScaleWithTheParent)
{
    for (const int parentWidth : { 900, 1800 })
    {
        AnalyserRig rig (48000.0, parentWidth);
        // The icon unit is 1 for a parent 900 wide and 2 for 1800. In these units the listen box
        // spans 47 to 26 left of the plot's right edge and the power box 24 to 3, which leaves a
        // gap of 2 between them.
        const float u = parentWidth / 900.0f;
        const auto plot = rig.plot();
        const auto power = rig.analyser.getPowerIconBounds();
        const auto listen = rig.analyser.getListenIconBounds();
        EXPECT_FLOAT_EQ (power.getX(), plot.getRight() - 24.0f * u);
        EXPECT_FLOAT_EQ (power.getY(), plot.getY() + 2.0f * u);
        EXPECT_FLOAT_EQ (power.getWidth(), 21.0f * u);
        EXPECT_FLOAT_EQ (power.getHeight(), 22.0f * u);
        EXPECT_FLOAT_EQ (listen.getX(), plot.getRight() - 47.0f * u);
        EXPECT_FLOAT_EQ (listen.getWidth(), 21.0f * u);
    }
    // The unit follows the parent, not the analyser.
    AnalyserRig rig (48000.0, 1800);
    // The analyser shrinks to 900 inside a parent of 1800, so the width stays 21 * 2 = 42;
    // following the analyser would give 21.
    rig.analyser.setBounds (0, 0, 900, 300);
    EXPECT_FLOAT_EQ (rig.analyser.getPowerIconBounds().getWidth(), 42.0f);
}

TEST (SpectrumAnalyzerDrawing, PowerIconOnIsABrokenAccentRingWithABarOffAGreyCircle)
{
    for (const auto& s : sizes)
    {
        AnalyserRig rig (48000.0, s.width, s.height);
        rig.analyser.setAccentColour (juce::Colour (255, 150, 0));
        const auto box = rig.analyser.getPowerIconBounds();
        const float u = s.width / 900.0f, k = 21.0f * u;
        const float cx = box.getX() + 10.5f * u;
        // With u = 1 the ring has radius 7.14 and its centre is lifted 0.945 above the middle of
        // the box. The Off circle below is not lifted and has radius 6.09.
        const float cyOn = box.getY() + 11.0f * u - 0.045f * k, r = 0.34f * k;

        const auto on = rig.render (s.scale);
        EXPECT_TRUE (accentish (on.at (cx + r, cyOn))) << "right of ring";
        EXPECT_TRUE (accentish (on.at (cx - r, cyOn))) << "left of ring";
        EXPECT_TRUE (accentish (on.at (cx, cyOn + r))) << "bottom of ring";
        EXPECT_TRUE (accentish (on.at (cx, cyOn - 0.6f * r))) << "bar";
        // Twenty degrees from the top of the ring, at u = 1, is about 2.4 to the right of the
        // centre line: far enough to miss the bar, yet still inside the break in the ring.
        const float gap = 20.0f * juce::MathConstants<float>::pi / 180.0f;
        EXPECT_FALSE (accentish (on.at (cx + r * std::sin (gap), cyOn - r * std::cos (gap)))) << "gap";

        GraveloxTest::setPlainValue (rig.processor, "scEqGlobalEnabled", 0.0f);
        const auto off = rig.render (s.scale);
        const float cy = box.getY() + 11.0f * u, rOff = 0.29f * k;
        for (const auto p : { juce::Point<float> (cx, cy - rOff), { cx + rOff, cy }, { cx, cy + rOff } })
        {
            const auto c = off.at (p.x, p.y);
            EXPECT_GT (c.getRed(), 70) << c.toString();
            // Nearly equal red and blue means grey, so a dimmed accent colour would fail even if
            // it were bright enough.
            EXPECT_LT (std::abs ((int)c.getRed() - (int)c.getBlue()), 12) << c.toString();
        }
        EXPECT_LT (off.at (cx, cy - 0.6f * rOff).getRed(), 60) << "no bar";
        EXPECT_FALSE (accentish (off.at (cx + rOff, cy)));
    }
}

TEST (SpectrumAnalyzerDrawing, HoverRaisesTheIconAlphas)
{
    AnalyserRig rig (48000.0);
    rig.analyser.setAccentColour (juce::Colour (255, 150, 0));
    rig.analyser.setTextColour (juce::Colours::white);
    const auto power = rig.analyser.getPowerIconBounds(), listen = rig.analyser.getListenIconBounds();
    // The unit is 1 here, so the sizes appear without a factor. The ring point is the rightmost
    // point of the power ring, and the cup point lies about 5.7 left of and 2.6 below the middle
    // of the listen box.
    const float k = 21.0f, r = 0.34f * k;
    const juce::Point<float> ring (power.getX() + 10.5f + r, power.getY() + 11.0f - 0.045f * k);
    const float s = 0.85f * 21.0f, unit = 0.32f * s;
    const juce::Point<float> cup (listen.getX() + 10.5f - unit, listen.getY() + 11.0f + 0.45f * unit);

    const auto rest = rig.render (2.0f);
    rig.analyser.mouseMove (GraveloxTest::mouseEventAt (rig.analyser, power.getCentre()));
    const auto overPower = rig.render (2.0f);
    rig.analyser.mouseMove (GraveloxTest::mouseEventAt (rig.analyser, listen.getCentre()));
    const auto overListen = rig.render (2.0f);

    // Power: 0.82 to 1 of the accent; listen: 0.64 to 1 of the text colour.
    EXPECT_GT (overPower.at (ring.x, ring.y).getGreen(), rest.at (ring.x, ring.y).getGreen() + 10);
    // Moving on to the listen icon must put the power icon back exactly as it was, so a hover that
    // sticks is caught.
    EXPECT_EQ (overListen.at (ring.x, ring.y), rest.at (ring.x, ring.y));
    EXPECT_GT (overListen.at (cup.x, cup.y).getBlue(), rest.at (cup.x, cup.y).getBlue() + 30);
    EXPECT_GE (overListen.at (cup.x, cup.y).getBlue(), 245);

    // Listening shows the accent regardless of hover.
    rig.processor.sidechainListen = true;
    const auto listening = rig.render (2.0f);
    EXPECT_TRUE (accentish (listening.at (cup.x, cup.y))) << listening.at (cup.x, cup.y).toString();
}

TEST (SpectrumAnalyzerDrawing, LabelsStayInsideAndTwentyIsCentredOnThePlotEdge)
{
    for (const auto& s : sizes)
        for (const float unitHeight : { 10.0f, 14.7f, 22.0f })
        {
            AnalyserRig rig (48000.0, s.width, s.height);
            labelsOnly (rig);
            const float a = unitHeight * s.width / 900.0f;
            rig.analyser.setLabelHeight (a);
            const auto r = rig.render (s.scale);
            r.save ("analyser-labels-" + juce::String (s.width) + "-" + juce::String (a) + "@" +
                    juce::String (s.scale));
            const auto plot = rig.plot();
            // The labels are looked for in the bottom 1.125 label heights of the plot, converted
            // to image rows.
            const auto cols = inkColumns (r, (int)((plot.getBottom() - 1.125f * a) * s.scale),
                                          (int)std::ceil (plot.getBottom() * s.scale));
            ASSERT_FALSE (cols.empty());
            // The first run of ink columns is the "20".
            size_t end = 0;
            // Gaps of up to 0.6 label heights are bridged, which joins the two digits of one label
            // but stops before the next label. At a = 10 and scale 1 that is 6 pixels.
            while (end + 1 < cols.size() && cols[end + 1] - cols[end] <= (int)(0.6f * a * s.scale))
                ++end;
            // A column index names the left edge of its pixel, hence the + 1: ink in columns 4 to
            // 13 covers 4 to 14 and is centred on 9. Dividing by the scale returns to component
            // units.
            const float centre = 0.5f * (cols.front() + cols[end] + 1) / s.scale;
            EXPECT_NEAR (centre, plot.getX(), 0.12f * a + 1.0f) << s.width << " " << a;
            // The last ink stays inside the component.
            EXPECT_LT (cols.back(), r.image.getWidth() - 1);
            // The lower bound proves that a label really is drawn at the right end; for a = 10 and
            // width 900 the last ink must lie beyond 870.
            EXPECT_GT (cols.back(), (int)((s.width - 3.0f * a) * s.scale));
        }
}

TEST (SpectrumAnalyzerDrawing, GridLinesAtTheFiveInnerFrequencies)
{
    for (const auto& s : sizes)
    {
        AnalyserRig rig (48000.0, s.width, s.height);
        labelsOnly (rig);
        // This must follow labelsOnly, which makes the lines transparent.
        rig.analyser.setLineColour (juce::Colour (255, 0, 0));
        const auto r = rig.render (s.scale);
        const auto plot = rig.plot();
        const float y = rig.area().getCentreY();
        // Takes the strongest excess of red over green within one pixel either side, since a thin
        // line may round to a neighbouring column. Black and white both score 0, so only the red
        // lines count.
        auto redAt = [&] (float x)
        {
            int best = 0;
            for (int dx = -1; dx <= 1; ++dx)
            {
                const auto c = r.pixel ((int)(x * s.scale) + dx, (int)(y * s.scale));
                best = std::max (best, (int)c.getRed() - (int)c.getGreen());
            }
            return best;
        };
        for (const double f : { 100.0, 400.0, 1000.0, 4000.0, 10000.0 })
            EXPECT_GT (redAt (SpectrumAnalyzer::frequencyToX (f, plot)), 9) << f;
        // These frequencies must show no grid line. The 20 kHz sample moves 2 units left to fall
        // inside the plot instead of on its edge.
        for (const double f : { 20.0, 200.0, 2000.0, 20000.0 })
            EXPECT_LT (redAt (SpectrumAnalyzer::frequencyToX (f, plot) + (f == 20000.0 ? -2.0f : 0.0f)), 4) << f;
    }
}

TEST (SpectrumAnalyzerDrawing, RendersWithAToneForReview)
{
    for (const auto& s : sizes)
    {
        AnalyserRig rig (48000.0, s.width, s.height);
        const auto x = GraveloxTest::periodicTones ({ { 60, 0.5 }, { 171, 0.3 }, { 1400, 0.05 } });
        for (int i = 0; i < 60; ++i)
        {
            rig.push (x, x);
            rig.step (0.04);
        }
        GraveloxTest::setPlainValue (rig.processor, "scEq2_gain", 6.0f);
        GraveloxTest::setPlainValue (rig.processor, "scEq3_gain", -4.0f);
        rig.analyser.setSelectedNode (2);
        // The label height grows with the width, 13.23 at 900 and 26.46 at 1800, so the saved
        // pictures keep the same proportions.
        rig.analyser.setLabelHeight (0.0147f * s.width);
        const auto r = rig.render (s.scale);
        r.save ("analyser-" + juce::String (s.width) + "@" + juce::String (s.scale));
        EXPECT_FALSE (rig.analyser.getSummedCurve().isEmpty());
    }
}

//======================================================================================================
TEST (AnalyzerFrameOverlay, DarkensOutsideTheSpanAndMarksItsEdges)
{
    AnalyzerFrameOverlay overlay;
    overlay.setBounds (0, 0, 200, 100);
    overlay.lineColour = juce::Colours::white;
    // On a width of 200 the span runs from x = 50 to 150. The samples at 20 and 180 are outside
    // it, 100 is inside, and y = 60 is below the darkened height of 40.
    overlay.spanStart = 0.25f;
    overlay.spanEnd = 0.75f;
    overlay.darkenedHeight = 40.0f;
    overlay.lineWidth = 2.0f;
    for (float scale : { 1.0f, 2.0f })
    {
        const auto r = GraveloxTest::renderComponent (overlay, scale);
        // The darkening has an alpha of 0.19, about 48 of 255, over an otherwise transparent
        // image.
        EXPECT_NEAR (r.at (20.0f, 20.0f).getAlpha(), 0.19f * 255.0f, 2.0f);
        EXPECT_NEAR (r.at (180.0f, 20.0f).getAlpha(), 0.19f * 255.0f, 2.0f);
        EXPECT_EQ (r.at (100.0f, 20.0f).getAlpha(), 0);
        EXPECT_EQ (r.at (20.0f, 60.0f).getAlpha(), 0);
        EXPECT_GT (r.at (50.0f, 20.0f).getBrightness(), 0.5f);
        EXPECT_GT (r.at (150.0f, 20.0f).getBrightness(), 0.5f);
        EXPECT_EQ (r.at (50.0f, 60.0f).getAlpha(), 0);
    }
    // Both start as true so that the checks pass only if the call really sets them to false.
    bool self = true, children = true;
    overlay.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);

    // A side of 3 is too small for the overlay in either direction, and nothing at all may be
    // drawn.
    for (const auto& [w, h] : { std::pair{ 3, 100 }, std::pair{ 100, 3 } })
    {
        overlay.setBounds (0, 0, w, h);
        EXPECT_EQ (GraveloxTest::renderComponent (overlay, 2.0f).totalCoverage(), 0.0) << w << "x" << h;
    }
}

/*
 * Renders the multiband view off screen and judges the picture by counting pixels of a colour
 * class inside areas that the view's own geometry methods report. The tests build a MultibandRig,
 * put the view into a state through its setters and public fields, paint it, and pass the result
 * to countIn with texty or amber. Areas are in logical units, so the same checks serve scales 1
 * and 2. A zero count is usually paired with a positive one on the same kind of area, which shows
 * that the area was the right place to look. The last two tests read rebuild counters and the
 * typed field's bounds instead of counting pixels.
 */
#include "ui/views/MultibandViewRig.h"

#include <functional>
#include <gtest/gtest.h>

namespace
{
using GraveloxMB::BandRange;
using GraveloxTest::MultibandRig;
using GraveloxTest::Render;

/** Pixels inside a logical area for which test holds. */
int countIn (const Render& r, juce::Rectangle<float> area, const std::function<bool (juce::Colour)>& test)
{
    // The scaled area is rounded outwards, so a pixel that is partly covered counts as inside.
    // Clipping to the image keeps the reads in range; an area wholly outside it gives 0, so a
    // check for zero says something only if its area lies on the picture.
    const auto px = (area * r.scale).getSmallestIntegerContainer().getIntersection (r.image.getBounds());
    int n = 0;
    for (int y = px.getY(); y < px.getBottom(); ++y)
        for (int x = px.getX(); x < px.getRight(); ++x)
            n += test (r.pixel (x, y)) ? 1 : 0;
    return n;
}

/** The view's text colour (cream) over the dark well: bright with a strong blue share. */
bool texty (juce::Colour c)
{
    // The rig's text colour (204, 199, 175) passes with a red to blue difference of 29. The accent
    // fails because its blue is about 28. Neutral grey of medium brightness passes too, since only
    // red far above blue is ruled out.
    return c.getBlue() > 45 && c.getRed() > 50 && c.getRed() - c.getBlue() < 60;
}

/** The accent (amber): red well above blue. */
bool amber (juce::Colour c)
{
    // The rig's accent is about (213, 159, 28), a difference of 185. Cream text with its 29 and
    // grey with almost none both stay well under 80.
    return c.getRed() > 120 && c.getRed() - c.getBlue() > 80;
}

// Calls paint directly instead of rendering the component tree, so child components are left out.
// What is counted in such a picture was drawn by the view itself.
Render paintOnly (GraveloxMultibandView& v, float scale)
{
    return GraveloxTest::renderPaint (
        v.getWidth(), v.getHeight(), scale, [&] (juce::Graphics& g) { v.paint (g); }, juce::Colours::black);
}

// One row of the layout table; the name ends up in the picture's file name and in failure
// messages.
struct Layout
{
    const char* name;
    std::vector<BandRange> bands;
};

TEST (MultibandPaint, RendersLayoutsAtBothScales)
{
    // The five-band layout leaves 400 to 700 Hz uncovered, so a gap between bands is painted as
    // well.
    const Layout layouts[] = {
        { "one", { { 20.0f, 20000.0f } } },
        { "three", { { 20.0f, 250.0f }, { 250.0f, 2500.0f }, { 2500.0f, 20000.0f } } },
        { "five-gap",
          { { 20.0f, 90.0f }, { 90.0f, 400.0f }, { 700.0f, 2000.0f }, { 2000.0f, 6000.0f }, { 6000.0f, 20000.0f } } },
    };
    for (const auto& layout : layouts)
        for (float scale : { 1.0f, 2.0f })
        {
            MultibandRig rig (900, layout.bands);
            auto& v = *rig.view;
            v.valueDisplayMode = 1;
            const int n = (int)layout.bands.size();
            // Selects the middle band, as a bit in the mask and again as an index: one band gives
            // mask 1 and index 0, three give mask 2 and index 1, five give mask 4 and index 2.
            v.setBandSelection (1u << (n / 2), n / 2);
            if (n == 5)
                rig.processor.setBandEnabled (4, false);
            // Comes after the enable flag is written, so the picture is taken with the view in
            // step with the processor.
            v.syncBands();
            v.lastMouse = { v.xFor (500.0f), v.plot().getBottom() - 5.0f };
            const auto r = GraveloxTest::renderComponent (v, scale, juce::Colours::black);
            const auto name = juce::String ("multiband-") + layout.name + "-x" + juce::String ((int)scale);
            r.save (name);
            juce::PNGImageFormat png;
            // A FileOutputStream opened on an existing file starts at its end. Without the delete
            // a second run would append its PNG behind the old one, and readers would keep showing
            // the old picture.
            juce::File ("/tmp/" + name + ".png").deleteFile();
            juce::FileOutputStream out (juce::File ("/tmp/" + name + ".png"));
            png.writeImageToStream (r.image, out);

            // The plot's well covers the plot; the axis labels lie below it.
            const auto p = v.plot();
            // A strip 16.2 units high, starting one unit under the plot. The next check looks at
            // the corner above and left of the plot, where no text may appear.
            EXPECT_GT (countIn (r, { p.getX(), p.getBottom() + 1.0f, p.getWidth(), 0.018f * 900.0f }, texty), 0);
            EXPECT_EQ (countIn (r, { 0.0f, 0.0f, p.getX() - 2.0f, p.getY() - 2.0f }, texty), 0);
            // Every band has its bottom bar in the accent (or grey when off).
            for (int b = 0; b < n; ++b)
            {
                // Edges are numbered low, high, low, high, so band b owns edges 2b and 2b + 1. For
                // band 1 this is the midpoint of edges 2 and 3.
                const float x = 0.5f * (v.edgeX (2 * b) + v.edgeX (2 * b + 1));
                const auto c = r.at (x, p.getBottom() - 0.5f);
                // Band 4 was switched off above. Grey has red and blue close together, while the
                // accent keeps them apart even when it is blended with what lies beneath.
                if (n == 5 && b == 4)
                {
                    EXPECT_LT (std::abs (c.getRed() - c.getBlue()), 12) << layout.name;
                }
                else
                {
                    EXPECT_GT (c.getRed() - c.getBlue(), 20) << layout.name << " band " << b;
                }
            }
        }
}

TEST (MultibandPaint, DisabledBandStaysGreyWhenSelected)
{
    for (float scale : { 1.0f, 2.0f })
    {
        MultibandRig rig (900, { { 20.0f, 500.0f }, { 500.0f, 20000.0f } });
        auto& v = *rig.view;
        rig.processor.setBandEnabled (1, false);
        // Mask 3 selects both bands and the index names band 1, the disabled one, so the selected
        // look and the disabled look compete for the same bar.
        v.setBandSelection (3u, 1);
        v.syncBands();
        const auto r = paintOnly (v, scale);
        const auto p = v.plot();
        const auto bar = r.at (v.xFor (3000.0f), p.getBottom() - 0.5f);
        EXPECT_LT (std::abs (bar.getRed() - bar.getBlue()), 12);
        // A dark background would also have red close to blue. The brightness check shows that a
        // grey bar was really drawn there.
        EXPECT_GT (bar.getRed(), 60) << "grey at alpha 0.85";
        const auto on = r.at (v.xFor (100.0f), p.getBottom() - 0.5f);
        EXPECT_GT (on.getRed() - on.getBlue(), 20);
        // The power icon of the disabled band is the grey ring, never the accent.
        EXPECT_EQ (countIn (r, v.bandActionHandle (1, 0), amber), 0);
        // The same handle of the enabled band does hold accent pixels, so the zero for band 1 is
        // not the result of looking in an empty place.
        EXPECT_GT (countIn (r, v.bandActionHandle (0, 0), amber), 0);
    }
}

TEST (MultibandPaint, BandNameNumberOrNothingByWidth)
{
    MultibandRig rig (900, { { 20.0f, 20000.0f } });
    auto& v = *rig.view;
    const auto p = v.plot();
    const float strip = v.topStripHeight();
    auto r = paintOnly (v, 1.0f);
    // The name has to end left of this action handle. The counted area then keeps 30 units clear
    // on both sides, so icons at the ends of the strip are not taken for letters.
    const float reserveRight = v.bandActionHandle (0, 1).getX() - 3.0f;
    EXPECT_GT (countIn (r, { p.getX() + 30.0f, p.getY() + 4.0f, reserveRight - p.getX() - 60.0f, 19.0f }, texty), 20)
        << "the full name on the top strip";

    // A narrow band shows its number below the strip.
    rig.setBands ({ { 20.0f, 1000.0f }, { 1000.0f, 1250.0f }, { 1250.0f, 20000.0f } });
    // Mask 7 selects all three bands. The narrow one is band 1, 1000 to 1250 Hz, about a third of
    // an octave, with edges 2 and 3.
    v.setBandSelection (7u, 0);
    r = paintOnly (v, 2.0f);
    const float xl = v.edgeX (2), xh = v.edgeX (3);
    const juce::Rectangle<float> below (xl + 2.0f, p.getY() + strip, xh - xl - 4.0f, 19.0f);
    EXPECT_GT (countIn (r, below, texty), 3) << "number below the strip";

    // At most 7u wide: nothing (a view narrower than the editor).
    rig.view->setSize (200, rig.view->getHeight());
    v.syncBands();
    // Confirms that the band really is too narrow at this width. Otherwise the zero count below
    // would be testing the numbered case.
    ASSERT_LE (v.edgeX (3) - v.edgeX (2), 7.0f);
    r = paintOnly (v, 2.0f);
    // Measured again after the resize, because the edge positions follow the view's width.
    const juce::Rectangle<float> tiny (v.edgeX (2) + 1.0f, v.plot().getY() + strip, v.edgeX (3) - v.edgeX (2) - 2.0f,
                                       19.0f);
    EXPECT_EQ (countIn (r, tiny, texty), 0);
}

TEST (MultibandPaint, OneLabelPerLinkedPairAndNoneForTheTypedEdge)
{
    MultibandRig rig (900, { { 100.0f, 1000.0f }, { 1000.0f, 20000.0f } });
    auto& v = *rig.view;
    v.setBandSelection (3u, 0);
    // Edges 1 and 2 both stand at 1000 Hz and form a linked pair. The label belongs to edge 1 and
    // goes to the side with more space: the upper band spans 1.3 decades, the lower one exactly
    // one.
    const auto label = v.frequencyLabelBounds (1, 66.0f, 17.0f);
    const float x = v.edgeX (1);
    ASSERT_GT (label.getX(), x) << "the roomier side";
    auto r = paintOnly (v, 2.0f);
    EXPECT_GT (countIn (r, label, texty), 10);
    // The same box reflected to the other side of the edge with a gap of 4, where a second label
    // for edge 2 would stand.
    const juce::Rectangle<float> mirror (x - 4.0f - label.getWidth(), label.getY(), label.getWidth(),
                                         label.getHeight());
    EXPECT_EQ (countIn (r, mirror, texty), 0) << "the pair's low edge has no label of its own";

    // While edge 1 is being typed the view leaves its label out, because the field takes that
    // place. paintOnly does not draw the field, so the zero below is about the view's own drawing.
    v.beginFrequencyEdit (1);
    ASSERT_EQ (v.editEdge, 1);
    r = paintOnly (v, 2.0f);
    EXPECT_EQ (countIn (r, label, texty), 0);
    v.finishFrequencyEdit (false);
}

TEST (MultibandPaint, HintsOnlyInHelpMode)
{
    MultibandRig rig (900, { { 20.0f, 200.0f }, { 2000.0f, 20000.0f } });
    auto& v = *rig.view;
    // 630 Hz is near the middle of the uncovered 200 to 2000 Hz, where a band could be added.
    v.lastMouse = { v.xFor (630.0f), rig.bodyY() };
    const auto p = v.plot();
    const juce::Rectangle<float> box (p.getX(), p.getY() + 0.82f * p.getHeight(), p.getWidth(), 13.0f);
    for (float scale : { 1.0f, 2.0f })
    {
        // Mouse and box are the same for both modes, so the text counted second can only come from
        // helpMode.
        v.helpMode = false;
        EXPECT_EQ (countIn (paintOnly (v, scale), box, texty), 0);
        v.helpMode = true;
        EXPECT_GT (countIn (paintOnly (v, scale), box, texty), 10) << "\"Double-click to add band\"";
    }
}

TEST (MultibandPaint, AddButtonOnlyWhereABandFits)
{
    MultibandRig rig (900, { { 20.0f, 200.0f }, { 2000.0f, 20000.0f } });
    auto& v = *rig.view;
    const auto p = v.plot();
    v.lastMouse = { v.xFor (630.0f), p.getBottom() - 5.0f };
    ASSERT_TRUE (v.addBandAtBottom (v.lastMouse));
    // A 16 by 16 box centred on the mouse, which sits 5 above the plot's bottom.
    const juce::Rectangle<float> around (v.lastMouse.x - 8.0f, p.getBottom() - 13.0f, 16.0f, 16.0f);
    EXPECT_GT (countIn (paintOnly (v, 2.0f), around, amber), 10);

    // Five touching bands leave no gap; 800 Hz now lies inside the third one.
    rig.setBands (
        { { 20.0f, 100.0f }, { 100.0f, 400.0f }, { 400.0f, 1600.0f }, { 1600.0f, 6400.0f }, { 6400.0f, 20000.0f } });
    v.lastMouse = { v.xFor (800.0f), p.getBottom() - 5.0f };
    EXPECT_FALSE (v.addBandAtBottom (v.lastMouse));
    // The band's own bottom bar runs through this box, so its tint must stay under the limits of
    // amber for the count to be zero.
    EXPECT_EQ (countIn (paintOnly (v, 2.0f), around.withX (v.lastMouse.x - 8.0f).reduced (0.0f, 2.0f), amber), 0);
}

TEST (MultibandPaint, DetectorRangePerDisplayMode)
{
    MultibandRig rig (900, { { 20.0f, 200.0f }, { 200.0f, 2000.0f }, { 2000.0f, 20000.0f } });
    auto& v = *rig.view;
    v.setBandSelection (2u, 1);
    v.syncBands();
    // Taken once, before the modes change, so the four counts below look at the same place. Band
    // 1, 200 to 2000 Hz, is the selected one.
    const auto box = v.detectorLabelBounds (0, rig.processor.detectorRange (1));
    v.lastMouse = { v.xFor (60.0f), rig.bodyY() };

    // Mode 1 shows the range wherever the mouse is and mode 2 hides it. Mode 0 shows it only with
    // the mouse on the band's track, so the last two checks differ in the mouse position alone.
    v.valueDisplayMode = 1;
    EXPECT_GT (countIn (paintOnly (v, 2.0f), box, texty), 10);
    v.valueDisplayMode = 2;
    EXPECT_EQ (countIn (paintOnly (v, 2.0f), box, texty), 0);
    v.valueDisplayMode = 0;
    EXPECT_EQ (countIn (paintOnly (v, 2.0f), box, texty), 0) << "mouse away from the track";
    v.lastMouse = { v.xFor (600.0f), v.detectorLane().getCentreY() };
    EXPECT_GT (countIn (paintOnly (v, 2.0f), box, texty), 10) << "mouse on the band's track";
}

TEST (MultibandPaint, RepaintsReuseTheWell)
{
    MultibandRig rig (900, { { 20.0f, 250.0f }, { 250.0f, 2500.0f }, { 2500.0f, 20000.0f } });
    auto& v = *rig.view;
    juce::Image image (juce::Image::ARGB, 900, 300, true);
    // The mouse moves from x = 100 to x = 670 between paints while size and scale stay the same. A
    // moving mouse must not cause the cached background to be built again.
    for (int i = 0; i < 20; ++i)
    {
        juce::Graphics g (image);
        v.lastMouse = { 100.0f + (float)i * 30.0f, rig.bodyY() };
        v.paint (g);
    }
    EXPECT_EQ (v.wellCache.getRebuildCount(), 1);
    EXPECT_LE (v.grain.rebuilds, 1);
}
} // namespace

namespace
{
// The typed field stands in the edited label's place, at whole pixels, in the view's label font.
TEST (MultibandPaint, TypedFieldTakesTheLabelsPlace)
{
    for (int width : { 900, 1800 })
    {
        MultibandRig rig (width, { { 20.0f, 1000.0f }, { 1000.0f, 20000.0f } });
        auto& v = *rig.view;
        // 1 at width 900 and 2 at width 1800.
        const float u = (float)width / 900.0f;
        v.beginFrequencyEdit (1);
        // The term 19 / u exceeds 21 only when u falls below about 0.9, so both widths here ask
        // for a height of 21.
        const auto expected = v.frequencyLabelBounds (1, 76.0f, std::max (21.0f, 19.0f / u)).toNearestInt();
        EXPECT_EQ (v.frequencyEditor.getBounds(), expected);
        // Gives 13 at width 900 and 26 at width 1800; the lower limit of 10 is not reached by
        // either.
        EXPECT_NEAR (v.frequencyEditor.getFont().getHeight(), std::max (10.0f, 13.0f * u), 0.01f);
        EXPECT_TRUE (v.frequencyEditor.isVisible());
        // Renders the component with its children, unlike paintOnly, so the typed field is in the
        // saved picture.
        const auto r = GraveloxTest::renderComponent (v, 2.0f, juce::Colours::black);
        r.save ("multiband-typed-" + juce::String (width));
        juce::PNGImageFormat png;
        const juce::File file ("/tmp/multiband-typed-" + juce::String (width) + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        png.writeImageToStream (r.image, out);
        v.finishFrequencyEdit (false);
    }
}
} // namespace

/*
 * Checks where the multiband view puts its plot, handles, grips, labels and detector lane, and how
 * it caches the processor's bands. Each test builds a MultibandRig, reads positions from the view
 * and compares them with numbers worked out by hand, or feeds them back into the hit tests so that
 * layout and hit areas must agree. Edges are numbered across the bands: band b has low edge 2b and
 * high edge 2b + 1. A raw value stored in the processor reaches the view's cached ranges through
 * syncBands, so the model tests call it before they look at the cache.
 */
#include "ui/views/MultibandViewRig.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace
{
using GraveloxMB::BandRange;
using GraveloxTest::MultibandRig;

// One view width with the plot rectangle expected for it, in the view's own pixels.
struct PlotCase
{
    int width;
    float x, y, w, h;
};

class MultibandPlot : public ::testing::TestWithParam<PlotCase>
{
};

// The plot mirrors the analyser's spectrum area: 8 % in from its top and bottom, less 2.5 % of 98 % of its width,
// inset horizontally by 3.1 % of the view's width.
TEST_P (MultibandPlot, FollowsTheAnalysersBounds)
{
    // The tolerance of 1e-3 pixels absorbs float rounding only; a plot that is off by a whole
    // pixel fails.
    const auto c = GetParam();
    MultibandRig rig (c.width);
    const auto p = rig.view->plot();
    EXPECT_NEAR (p.getX(), c.x, 1e-3);
    EXPECT_NEAR (p.getY(), c.y, 1e-3);
    EXPECT_NEAR (p.getWidth(), c.w, 1e-3);
    EXPECT_NEAR (p.getHeight(), c.h, 1e-3);

    // The vertical span is measured from the analyser, in the view's own coordinates.
    rig.view->setTopLeftPosition (0, 7);
    // Moving the view down by 7 while the analyser stays put must lift the plot by 7 in view
    // coordinates, from 24 to 17 at width 900. A plot computed from the view's own height would
    // not move.
    EXPECT_NEAR (rig.view->plot().getY(), c.y - 7.0f, 1e-3);
}

// At width 900 the inset is 27.9, expected as the whole pixel 28, which leaves 900 - 56 = 844. The
// height takes off 0.025 x 0.98 x 900 = 22.05. At 1800 the inset is 55.8, expected as 56, and all
// the other numbers double. The name generator yields Width900 and Width1800, since test names may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (Widths, MultibandPlot,
                          ::testing::Values (PlotCase{ 900, 28.0f, 24.0f, 844.0f, 252.0f - 22.05f },
                                             PlotCase{ 1800, 56.0f, 48.0f, 1688.0f, 504.0f - 44.1f }),
                          [] (const auto& info) { return "Width" + std::to_string (info.param.width); });

// The axis is logarithmic from 20 Hz to 20 kHz. Frequencies outside that range land on the nearer
// plot side, and positions outside the plot give the nearer end frequency.
TEST (MultibandGeometry, FrequencyAxisRoundTripsAndClamps)
{
    for (int width : { 900, 1800 })
    {
        MultibandRig rig (width);
        auto& v = *rig.view;
        const auto p = v.plot();
        EXPECT_FLOAT_EQ (v.xFor (20.0f), p.getX());
        EXPECT_FLOAT_EQ (v.xFor (20000.0f), p.getRight());
        EXPECT_FLOAT_EQ (v.xFor (5.0f), p.getX());
        EXPECT_FLOAT_EQ (v.xFor (1.0e6f), p.getRight());
        // NaN fails every ordered comparison, so a plain clamp could let it through; the axis has
        // to send it to the left side instead.
        EXPECT_FLOAT_EQ (v.xFor (std::nanf ("")), p.getX());
        // 632.455532 is the square root of 20 x 20000, the geometric mean of the range, which lies
        // exactly halfway on a logarithmic axis.
        EXPECT_NEAR (v.xFor (632.455532f), p.getCentreX(), 1e-2);
        EXPECT_FLOAT_EQ (v.freqAt (p.getX() - 100.0f), 20.0f);
        EXPECT_FLOAT_EQ (v.freqAt (p.getRight() + 100.0f), 20000.0f);
        // The error is taken as a ratio, because an absolute tolerance in Hz would be far stricter
        // at 20 kHz than at 20 Hz.
        for (float f : { 20.0f, 57.0f, 1000.0f, 12345.0f, 20000.0f })
            EXPECT_NEAR (v.freqAt (v.xFor (f)) / f, 1.0f, 1e-4) << f;
    }
}

// What a slot number means depends on the band count: with one band the slots are power and solo,
// while with three bands they are power, delete and solo.
TEST (MultibandGeometry, HandlesPerBandCount)
{
    MultibandRig rig (900);
    auto& v = *rig.view;
    const auto p = v.plot();
    // One band over the whole plot: 21u squares, 3u margin, 2u spacing; the strip is max(23, 0.028 x 900) tall.
    auto power = v.bandActionHandle (0, 0);
    // At width 900 the plot ends at 28 + 844 = 872, so the power handle starts at 848 and the solo
    // handle to its left ends at 846.
    EXPECT_NEAR (power.getX(), p.getRight() - 3.0f - 21.0f, 1e-3);
    EXPECT_NEAR (power.getY(), p.getY() + 2.0f, 1e-3);
    EXPECT_NEAR (power.getWidth(), 21.0f, 1e-3);
    // The strip is 0.028 x 900 = 25.2 tall, more than the minimum of 23, and loses 2 at the top
    // and 2 at the bottom.
    EXPECT_NEAR (power.getHeight(), 25.2f - 4.0f, 1e-3);
    const auto solo = v.bandActionHandle (0, 1);
    EXPECT_NEAR (solo.getRight(), power.getX() - 2.0f, 1e-3);
    // A lone band has nothing to delete, so there is no third handle, and the centre of slot 1
    // must answer to solo and not to delete.
    EXPECT_TRUE (v.bandActionHandle (0, 2).isEmpty());
    EXPECT_EQ (v.powerAt (power.getCentre()), 0);
    EXPECT_EQ (v.soloAt (solo.getCentre()), 0);
    EXPECT_EQ (v.deleteAt (solo.getCentre()), -1);

    rig.setBands ({ { 20.0f, 200.0f }, { 200.0f, 2000.0f }, { 2000.0f, 20000.0f } });
    for (int b = 0; b < 3; ++b)
    {
        EXPECT_EQ (v.powerAt (v.bandActionHandle (b, 0).getCentre()), b);
        EXPECT_EQ (v.deleteAt (v.bandActionHandle (b, 1).getCentre()), b);
        EXPECT_EQ (v.soloAt (v.bandActionHandle (b, 2).getCentre()), b);
        // Slot 1 was solo with a single band and is now delete, so a stale mapping would show up
        // here.
        EXPECT_EQ (v.soloAt (v.bandActionHandle (b, 1).getCentre()), -1);
    }
    // Right and bottom sides are exclusive.
    const auto h = v.bandActionHandle (2, 0);
    EXPECT_EQ (v.powerAt ({ h.getRight(), h.getCentreY() }), -1);
    EXPECT_EQ (v.powerAt ({ h.getX(), h.getY() }), 2);
}

// The first band is narrow on purpose: 20 to 25 Hz spans about 54.5 pixels of the 1688-pixel plot,
// and 0.32 of that is about 17.4, just under the full grip width of 18.
TEST (MultibandGeometry, GripSizes)
{
    MultibandRig rig (1800, { { 20.0f, 25.0f }, { 1000.0f, 20000.0f } });
    auto& v = *rig.view;
    const auto p = v.plot();
    const float u = 2.0f;
    // Wide band: 9u wide, 22u tall, centred on the plot's middle.
    const auto g2 = v.edgeGrip (2);
    EXPECT_NEAR (g2.getWidth(), 9.0f * u, 1e-3);
    EXPECT_NEAR (g2.getHeight(), 22.0f * u, 1e-3);
    EXPECT_NEAR (g2.getCentreY(), p.getCentreY(), 1e-3);
    // Grips lie inside their own band: a low edge's grip starts at the edge and a high edge's grip
    // ends there.
    EXPECT_NEAR (g2.getX(), v.edgeX (2), 1e-3);
    const auto g3 = v.edgeGrip (3);
    EXPECT_NEAR (g3.getRight(), v.edgeX (3), 1e-3);
    // Narrow band: 0.32 of its width.
    const float bw = v.edgeX (1) - v.edgeX (0);
    EXPECT_NEAR (v.edgeGrip (1).getWidth(), 0.32f * bw, 1e-3);
    // Edge 2 has no partner because the bands do not touch, so its linked grip is simply its own
    // grip.
    EXPECT_TRUE (v.linkedGrip (2) == g2);
}

TEST (MultibandGeometry, EdgeAtOnALinkedPairAndTheCaptureRadius)
{
    // Both bands meet at 1000 Hz, so edges 1 and 2 share one position and are partners of each
    // other. Edges 0 and 3 are the outer ends and have none.
    MultibandRig rig (900, { { 20.0f, 1000.0f }, { 1000.0f, 20000.0f } });
    auto& v = *rig.view;
    ASSERT_EQ (v.linkedEdge (1), 2);
    ASSERT_EQ (v.linkedEdge (2), 1);
    EXPECT_EQ (v.linkedEdge (0), -1);
    EXPECT_EQ (v.linkedEdge (3), -1);
    const float x = v.edgeX (1);
    const float y = rig.bodyY();
    EXPECT_EQ (v.edgeAt ({ x - 1.0f, y }), 1);
    // At equal distance the upper band's low edge wins. Only a point to the left of the shared
    // position picks edge 1.
    EXPECT_EQ (v.edgeAt ({ x, y }), 2);
    EXPECT_EQ (v.edgeAt ({ x + 1.0f, y }), 2);
    // On the grips the nearer grip wins.
    const auto grip = v.linkedGrip (1);
    EXPECT_EQ (v.edgeAt ({ x - 3.0f, grip.getCentreY() }), 1);
    EXPECT_EQ (v.edgeAt ({ x + 3.0f, grip.getCentreY() }), 2);
    // Away from the grips: strictly within max(5, 0.006 x 900) = 5.4 pixels.
    EXPECT_EQ (v.edgeAt ({ x + 5.3f, y }), 2);
    EXPECT_EQ (v.edgeAt ({ x + 5.5f, y }), -1);
    // Being right on the edge horizontally is not enough; a point above the plot misses.
    EXPECT_EQ (v.edgeAt ({ x, v.plot().getY() - 1.0f }), -1);

    // A NaN edge never links.
    rig.processor.bandHighValues[0]->store (std::nanf (""));
    EXPECT_EQ (v.linkedEdge (1), 2); // the cache holds the sanitised model
    // The NaN goes straight into the cached ranges, past the sanitising that syncBands applies, so
    // linkedEdge itself has to reject it.
    v.ranges[0].high = std::nanf ("");
    v.ranges[1].low = std::nanf ("");
    EXPECT_EQ (v.linkedEdge (1), -1);
}

TEST (MultibandGeometry, FrequencyLabelPlacement)
{
    // The lower band spans one decade, about 281 pixels, and the upper one 1.3 decades, about 366,
    // so the roomier side of the shared edge is the right.
    MultibandRig rig (900, { { 100.0f, 1000.0f }, { 1000.0f, 20000.0f } });
    auto& v = *rig.view;
    const float u = 1.0f, pad = 4.0f;
    // The linked pair's label goes to the roomier side (the upper band is wider), below the pair's grip.
    const auto linked = v.frequencyLabelBounds (1, 66.0f, 17.0f);
    const float ex = (float)juce::roundToInt (v.edgeX (1));
    EXPECT_NEAR (linked.getX(), ex + pad, 1e-3);
    EXPECT_NEAR (linked.getWidth(), 66.0f * u, 1e-3);
    EXPECT_NEAR (linked.getY(), v.linkedGrip (1).getBottom() + 4.0f * u, 1e-3);
    EXPECT_NEAR (linked.getHeight(), 17.0f * u, 1e-3);
    // An unlinked low edge labels into its band, an unlinked high edge too.
    const auto low = v.frequencyLabelBounds (0, 66.0f, 17.0f);
    EXPECT_NEAR (low.getX(), (float)juce::roundToInt (v.edgeX (0)) + pad, 1e-3);
    const auto high = v.frequencyLabelBounds (3, 66.0f, 17.0f);
    // Edge 3 sits at 872, the plot's right side. It is held one pixel inside at 871 before
    // rounding, so the label ends at 867 after the padding of 4.
    EXPECT_NEAR (high.getRight(), (float)juce::roundToInt (juce::jmin (v.edgeX (3), v.plot().getRight() - 1.0f)) - pad,
                 1e-3);

    // Without room between close edges the neighbours are ignored: the label takes the whole plot's room.
    rig.setBands ({ { 1000.0f, 1200.0f }, { 1300.0f, 20000.0f } });
    const auto crowded = v.frequencyLabelBounds (1, 66.0f, 17.0f);
    EXPECT_NEAR (crowded.getWidth(), 66.0f, 1e-3);
    EXPECT_EQ (v.linkedEdge (1), -1);
}

TEST (MultibandGeometry, LabelTexts)
{
    // The unit is chosen from the unrounded value: 999.6 is below 1000 and stays in Hz, though it
    // then rounds up to 1000.
    EXPECT_EQ (GraveloxMultibandView::formatFrequency (999.6f), "1000 Hz");
    EXPECT_EQ (GraveloxMultibandView::formatFrequency (1000.0f), "1.00 kHz");
    EXPECT_EQ (GraveloxMultibandView::formatFrequency (1500.0f), "1.50 kHz");
    EXPECT_EQ (GraveloxMultibandView::formatFrequency (20.0f), "20 Hz");
}

TEST (MultibandGeometry, DetectorLaneBoxesAndHandles)
{
    for (int width : { 900, 1800 })
    {
        MultibandRig rig (width, { { 20.0f, 200.0f }, { 200.0f, 5000.0f }, { 5000.0f, 20000.0f } });
        auto& v = *rig.view;
        const auto p = v.plot();
        // The scale follows the tighter of height and width. At 900 the height gives 229.95 / 135
        // = 1.70 and the width 1.0, so t is 1; at 1800 the width decides again and t is 2.
        const float t = std::min (p.getHeight() / 135.0f, (float)width / 900.0f);
        EXPECT_FLOAT_EQ (v.detectorScale(), t);
        const auto lane = v.detectorLane();
        EXPECT_NEAR (lane.getY(), p.getBottom() - 34.0f * t, 1e-3);
        EXPECT_NEAR (lane.getHeight(), 10.0f * t, 1e-3);
        EXPECT_NEAR (lane.getWidth(), p.getWidth(), 1e-3);

        const BandRange wide{ 200.0f, 5000.0f };
        // The boxes hang on edge positions rounded to whole pixels, so the expected values must
        // round before the margins are added.
        const float xl = (float)juce::roundToInt (v.xFor (200.0f)), xh = (float)juce::roundToInt (v.xFor (5000.0f));
        const auto lo = v.detectorLabelBounds (0, wide), hi = v.detectorLabelBounds (1, wide);
        EXPECT_NEAR (lo.getX(), xl + 4.0f * t, 1e-3);
        EXPECT_NEAR (lo.getWidth(), 66.0f * t, 1e-3);
        EXPECT_NEAR (hi.getRight(), xh - 4.0f * t, 1e-3);
        EXPECT_NEAR (lo.getY(), lane.getBottom() + t, 1e-3);
        EXPECT_NEAR (lo.getHeight(), 13.0f * t, 1e-3);
        // The connection fills exactly the space between the two boxes, without overlap or gap.
        const auto link = v.detectorConnectionBounds (wide);
        EXPECT_NEAR (link.getX(), lo.getRight(), 1e-3);
        EXPECT_NEAR (link.getRight(), hi.getX(), 1e-3);

        // A narrow range: both boxes minW wide, side by side and centred on it.
        const BandRange narrow{ 1000.0f, 1200.0f };
        const auto nl = v.detectorLabelBounds (0, narrow), nh = v.detectorLabelBounds (1, narrow);
        // The range is only about 22 pixels wide at width 900, far less than two boxes need. They
        // fall back to 42t each with 16t between them, 100t in total, and spread evenly past both
        // ends.
        EXPECT_NEAR (nl.getWidth(), 42.0f * t, 1e-3);
        EXPECT_NEAR (nh.getX() - nl.getRight(), 16.0f * t, 1e-3);
        const float mid =
            0.5f * ((float)juce::roundToInt (v.xFor (1000.0f)) + (float)juce::roundToInt (v.xFor (1200.0f)));
        EXPECT_NEAR (0.5f * (nl.getX() + nh.getRight()), mid, 1e-3);

        // One unit inside either end catches that edge, the middle of the lane catches neither,
        // and the right horizontal position does not help 20 units above the lane.
        EXPECT_EQ (v.detectorEdgeAt ({ xl + t, lane.getCentreY() }, wide), 0);
        EXPECT_EQ (v.detectorEdgeAt ({ xh - t, lane.getCentreY() }, wide), 1);
        EXPECT_EQ (v.detectorEdgeAt ({ 0.5f * (xl + xh), lane.getCentreY() }, wide), -1);
        EXPECT_EQ (v.detectorEdgeAt ({ xl + t, lane.getY() - 20.0f * t }, wide), -1);
    }
}

TEST (MultibandGeometry, CanAdd)
{
    // 1.18 is the smallest allowed ratio of a band's high edge to its low edge. The gap from 1000
    // to 1100 is only 1.1 wide, and the middle band is 1298 / 1100 = 1.18, so neither can give a
    // new band room.
    MultibandRig rig (900, { { 20.0f, 1000.0f }, { 1100.0f, 1298.0f }, { 4000.0f, 20000.0f } });
    auto& v = *rig.view;
    EXPECT_FALSE (v.canAdd (v.xFor (1050.0f))) << "gap narrower than 1.18";
    EXPECT_TRUE (v.canAdd (v.xFor (2000.0f))) << "wide gap";
    EXPECT_TRUE (v.canAdd (v.xFor (200.0f))) << "room to split";
    EXPECT_FALSE (v.canAdd (v.xFor (1200.0f))) << "band exactly 1.18 wide";
    // A split at 21 Hz would leave a lower part of ratio 21 / 20 = 1.05, below the minimum.
    EXPECT_FALSE (v.canAdd (v.xFor (21.0f))) << "too close to the band's low edge";
    EXPECT_FALSE (v.canAdd (v.plot().getX() - 1.0f));

    rig.setBands (
        { { 20.0f, 100.0f }, { 100.0f, 400.0f }, { 400.0f, 1600.0f }, { 1600.0f, 6400.0f }, { 6400.0f, 20000.0f } });
    // Each of these points would leave both halves wider than 1.18, for example 400 to 1000 and
    // 1000 to 1600, so the refusal comes from the count: five bands take no sixth.
    for (float f : { 50.0f, 200.0f, 1000.0f, 3000.0f, 10000.0f })
        EXPECT_FALSE (v.canAdd (v.xFor (f))) << f;
    EXPECT_FALSE (v.addBandAtBottom ({ v.xFor (1000.0f), v.plot().getBottom() - 5.0f }));
}

TEST (MultibandGeometry, EmptyPlotHitsNothing)
{
    MultibandRig rig (900, { { 20.0f, 1000.0f }, { 1000.0f, 20000.0f } });
    // Emptying the analyser collapses the plot, since the view measures its vertical span from it.
    // The bands stay valid, so the empty plot alone must stop every hit.
    rig.analyser.setBounds (0, 0, 0, 0);
    auto& v = *rig.view;
    v.valueDisplayMode = 1;
    ASSERT_TRUE (v.plot().getHeight() <= 0.0f);
    for (float x : { 0.0f, 50.0f, 450.0f, 880.0f })
        for (float y : { 0.0f, 1.0f, 10.0f, 100.0f })
        {
            const juce::Point<float> pt (x, y);
            EXPECT_EQ (v.edgeAt (pt), -1);
            EXPECT_EQ (v.powerAt (pt), -1);
            EXPECT_EQ (v.soloAt (pt), -1);
            EXPECT_EQ (v.deleteAt (pt), -1);
            EXPECT_EQ (v.frequencyLabelAt (pt), -1);
            EXPECT_FALSE (v.detectorHit (pt));
            EXPECT_FALSE (v.addBandAtBottom (pt));
            EXPECT_FALSE (v.inBandTop (pt));
            EXPECT_FALSE (v.canAdd (x));
            juce::String title, text;
            EXPECT_FALSE (v.getHelpAt (pt, title, text));
        }
    // Painting must also cope with the empty plot and leave the image blank.
    const auto r = GraveloxTest::renderPaint (900, 300, 1.0f, [&] (juce::Graphics& g) { v.paint (g); });
    EXPECT_TRUE (r.ink().isEmpty());
}

TEST (MultibandModel, SyncCutsTheSelectionToTheBandCount)
{
    MultibandRig rig (900, { { 20.0f, 200.0f }, { 200.0f, 2000.0f }, { 2000.0f, 20000.0f } });
    auto& v = *rig.view;
    int selected = -1;
    v.onBandSelected = [&] (int b) { selected = b; };
    // Both arguments are out of range for three bands: index 9 is cut to 2, and the mask 0xff
    // keeps its three lowest bits, 7.
    v.setBandSelection (0xffu, 9);
    EXPECT_EQ (v.activeBand, 2);
    EXPECT_EQ (v.selectionMask, 7u);
    rig.processor.setPlain ("mbCount", 2.0f);
    v.syncBands();
    EXPECT_EQ (v.cachedBandCount, 2);
    EXPECT_EQ (v.bandCount, 2);
    EXPECT_EQ (v.activeBand, 1);
    EXPECT_EQ (selected, 1);
    // The selection is not merely masked, which would give 3. The active band 2 is gone, so band 1
    // takes over and becomes the only one selected, bit value 2.
    EXPECT_EQ (v.selectionMask, 2u);

    // Nothing is read while a band edit is open.
    rig.processor.bandStructureSequence.store (1);
    // The count changes while the sequence is 1, so the sync leaves the cache at 2. The change is
    // not lost: the first sync after the sequence reaches 2 picks it up.
    rig.processor.setPlain ("mbCount", 3.0f);
    v.syncBands();
    EXPECT_EQ (v.cachedBandCount, 2);
    rig.processor.bandStructureSequence.store (2);
    v.syncBands();
    EXPECT_EQ (v.cachedBandCount, 3);
}
} // namespace

namespace
{
// Restored raw edges that are not numbers or cross each other reach the view sanitised: every cached edge is
// finite and ordered, and painting and hit tests stay inside the plot.
TEST (MultibandModel, NonFiniteAndCrossedEdgesNeverReachTheView)
{
    MultibandRig rig (900, { { 20.0f, 200.0f }, { 200.0f, 2000.0f }, { 2000.0f, 20000.0f } });
    auto& v = *rig.view;
    const float nan = std::nanf (""), inf = std::numeric_limits<float>::infinity();
    rig.processor.bandLowValues[0]->store (nan);
    rig.processor.bandHighValues[0]->store (inf);
    // Band 1 is crossed, with its low edge above its high edge, while the other two bands get NaN
    // and infinities.
    rig.processor.bandLowValues[1]->store (5000.0f);
    rig.processor.bandHighValues[1]->store (100.0f);
    rig.processor.bandLowValues[2]->store (-inf);
    v.syncBands();
    float previous = 20.0f;
    for (int b = 0; b < 3; ++b)
    {
        const auto r = v.ranges[(size_t)b];
        EXPECT_TRUE (std::isfinite (r.low) && std::isfinite (r.high)) << b;
        EXPECT_GE (r.low, previous) << b;
        // The factor 0.9999 allows for float rounding when a band sits exactly at the minimum
        // ratio.
        EXPECT_GE (r.high, 1.18f * r.low * 0.9999f) << b;
        // Carrying the high edge into the next round checks that bands do not overlap; gaps
        // between them are allowed.
        previous = r.high;
        for (int e : { 2 * b, 2 * b + 1 })
        {
            const auto label = v.frequencyLabelBounds (e, 66.0f, 17.0f);
            EXPECT_TRUE (v.plot().contains (label.getTopLeft())) << e;
            EXPECT_TRUE (GraveloxMultibandView::formatFrequency (v.edgeFrequency (e)).isNotEmpty());
        }
    }
    // All three bands are selected so that painting covers each of them in its selected state.
    v.setBandSelection (7u, 1);
    const auto r = GraveloxTest::renderPaint (900, 300, 1.0f, [&] (juce::Graphics& g) { v.paint (g); });
    EXPECT_FALSE (r.ink().isEmpty());
}
} // namespace

namespace
{
/** Counts the view's repaint requests (every repaint of a component with a cached image invalidates it). */
struct RepaintCounter : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    // A repaint of the whole component arrives here and a partial one in invalidate, so each
    // request counts once. Returning true lets the repaint go on as usual.
    bool invalidateAll() override
    {
        ++count;
        return true;
    }
    bool invalidate (const juce::Rectangle<int>&) override
    {
        ++count;
        return true;
    }
    void releaseResources() override {}
    int count = 0;
};

// The editor's frame on the multiband tab: syncBands, then the shared spectrum. With a steady model, no mouse
// and silence the view repaints only when the spectrum step asks for it (10 s of 60 Hz frames).
TEST (MultibandModel, SteadyModelRepaintsOnlyForTheSpectrum)
{
    MultibandRig rig (900, { { 20.0f, 200.0f }, { 200.0f, 2000.0f }, { 2000.0f, 20000.0f } });
    auto& v = *rig.view;
    // The component takes ownership of the counter, so it is created with new and not deleted
    // here.
    auto* counter = new RepaintCounter();
    v.setCachedComponentImage (counter);
    // Installing the image can itself cause a repaint, so counting starts afterwards.
    counter->count = 0;
    int spectrumRepaints = 0;
    double t = 10.0;
    for (int frame = 0; frame < 600; ++frame)
    {
        t += 1.0 / 60.0;
        v.syncBands();
        const auto plot = v.plot();
        if (rig.analyser.refreshSharedSpectrum (t, plot, plot))
        {
            ++spectrumRepaints;
            v.repaint();
        }
    }
    // Equality means that syncBands and plot() asked for no repaint in any of the 600 frames.
    EXPECT_EQ (counter->count, spectrumRepaints);

    // A model change is seen and repainted once.
    const int before = counter->count;
    rig.processor.setPlain (GraveloxMB::rangeId (1, true), 3000.0f);
    v.syncBands();
    // The second sync finds the new edge already cached and must not repaint again.
    v.syncBands();
    EXPECT_EQ (counter->count, before + 1);
    // This destroys the counter, so its count has to be read before.
    v.setCachedComponentImage (nullptr);
}
} // namespace

/*
 * Drives the multiband view with simulated mouse presses, drags and releases and checks what
 * reaches the processor. An edge or band drag opens a preview on its first step, changes no
 * parameters while it runs, and commits on release; hiding the view or pressing again drops it.
 * Adding and splitting are deferred to the message loop, so those tests call pump() before they
 * look at the result. Edges are numbered 2b for the low and 2b + 1 for the high edge of band b,
 * and selection masks use bit b.
 */
#include "ui/views/MultibandViewRig.h"

#include <cmath>
#include <gtest/gtest.h>

namespace
{
using GraveloxMB::BandRange;
using GraveloxTest::BandGestureRecorder;
using GraveloxTest::MultibandRig;
using Mods = juce::ModifierKeys;

const Mods left = Mods::leftButtonModifier;
const Mods right = Mods::rightButtonModifier;

// Tracks the mask, the active band and the anchor through a chain of clicks, each of which depends
// on the state the last one left.
TEST (MultibandGestures, PlainCtrlAndShiftSelection)
{
    MultibandRig rig (
        900,
        { { 20.0f, 100.0f }, { 100.0f, 500.0f }, { 500.0f, 2000.0f }, { 2000.0f, 8000.0f }, { 8000.0f, 20000.0f } });
    auto& v = *rig.view;
    std::vector<int> selected;
    std::vector<std::pair<unsigned, int>> changes;
    v.onBandSelected = [&] (int b) { selected.push_back (b); };
    v.onSelectionChanged = [&] (unsigned m, int b) { changes.emplace_back (m, b); };
    // The midpoint is taken between pixel positions, not frequencies, so it lies in the visual
    // middle of the band.
    const auto at = [&] (int b)
    { return juce::Point<float> (0.5f * (v.edgeX (2 * b) + v.edgeX (2 * b + 1)), rig.bodyY()); };

    rig.click (at (1));
    EXPECT_EQ (v.activeBand, 1);
    EXPECT_EQ (v.selectionMask, 2u);
    EXPECT_EQ (selected, std::vector<int> ({ 1 }));

    // Ctrl on the only selected band keeps it.
    rig.click (at (1), 1, left.withFlags (Mods::ctrlModifier));
    // The selection may not become empty, so toggling off its last band has no effect.
    EXPECT_EQ (v.selectionMask, 2u);
    rig.click (at (3), 1, left.withFlags (Mods::ctrlModifier));
    // Bits 1 and 3 give 2 + 8 = 10. Clicking band 3 again removes its bit, and the active role
    // falls back to band 1, the one still selected.
    EXPECT_EQ (v.selectionMask, 10u);
    EXPECT_EQ (v.activeBand, 3);
    rig.click (at (3), 1, left.withFlags (Mods::ctrlModifier));
    EXPECT_EQ (v.selectionMask, 2u);
    EXPECT_EQ (v.activeBand, 1);
    // Four clicks so far have reported three selection changes.
    ASSERT_EQ (changes.size(), 3u);
    EXPECT_EQ (changes.back(), std::make_pair (2u, 1));

    // Shift selects the contiguous range from the anchor.
    rig.click (at (4), 1, left.withFlags (Mods::shiftModifier));
    EXPECT_EQ (v.selectionMask, 0b11110u);
    EXPECT_EQ (v.activeBand, 4);
    rig.click (at (0), 1, left.withFlags (Mods::shiftModifier));
    // The anchor is still band 1, not the band 4 clicked last, so the range is bands 0 to 1. Shift
    // replaces the earlier range and does not extend it.
    EXPECT_EQ (v.selectionMask, 0b00011u);
    EXPECT_EQ (selected.size(), 1u) << "ctrl and shift do not fire onBandSelected";
}

TEST (MultibandGestures, PowerAndSoloHandles)
{
    MultibandRig rig (900, { { 20.0f, 500.0f }, { 500.0f, 20000.0f } });
    auto& v = *rig.view;
    rig.click (v.bandActionHandle (1, 0).getCentre());
    EXPECT_FALSE (rig.processor.bandEnabled (1));
    // The cached mask is read without a syncBands call: the click must update the view's cache as
    // well as the processor.
    EXPECT_EQ (v.cachedEnabledMask & 2u, 0u);
    rig.click (v.bandActionHandle (1, 0).getCentre());
    EXPECT_TRUE (rig.processor.bandEnabled (1));

    // With more than one band, slot 2 is the solo handle. A second click on the same handle clears
    // solo, which is stored as -1.
    rig.click (v.bandActionHandle (0, 2).getCentre());
    EXPECT_EQ (rig.processor.soloBand.load(), 0);
    EXPECT_EQ (v.cachedSoloBand, 0);
    rig.click (v.bandActionHandle (0, 2).getCentre());
    EXPECT_EQ (rig.processor.soloBand.load(), -1);

    rig.click (v.bandActionHandle (1, 2).getCentre());
    EXPECT_EQ (rig.processor.soloBand.load(), 1);
    v.setVisible (false);
    EXPECT_EQ (rig.processor.soloBand.load(), -1) << "hiding the view ends solo";
}

TEST (MultibandGestures, EdgeDragPreviewsAndCommitsOnceOnRelease)
{
    for (int width : { 900, 1800 })
    {
        MultibandRig rig (width, { { 20.0f, 1000.0f }, { 1000.0f, 20000.0f } });
        auto& v = *rig.view;
        const auto before = rig.edges();
        BandGestureRecorder recorder (rig.processor);
        // Two pixels left of the shared position lies on the lower band's side, so the press takes
        // edge 1 and brings in edge 2 as its partner.
        const auto down = v.linkedGrip (1).getCentre().translated (-2.0f, 0.0f);
        rig.press (down);
        ASSERT_EQ (v.dragEdge, 1);
        EXPECT_EQ (v.dragPartner, 2);
        EXPECT_TRUE (v.isBandDragActive());
        EXPECT_TRUE (v.bandDragging);
        // Pressing alone opens no preview, so a click without movement leaves the processor
        // untouched.
        EXPECT_EQ (rig.processor.bandPreviewCount.load(), 0);

        rig.drag (down, down.translated (40.0f, 0.0f));
        // The preview count equals the number of bands, here 2, and returns to 0 when the preview
        // closes.
        EXPECT_EQ (rig.processor.bandPreviewCount.load(), 2) << "the first step opens the preview";
        const float first = rig.processor.bandRanges (2)[0].high;
        EXPECT_GT (first, 1000.0f);
        rig.drag (down, down.translated (90.0f, 0.0f));
        const auto preview = rig.processor.bandRanges (2);
        EXPECT_GT (preview[0].high, first);
        // The comparison is exact on purpose: the two linked edges must carry the same value,
        // since even a tiny difference would be a gap or an overlap.
        EXPECT_EQ (preview[0].high, preview[1].low);
        EXPECT_EQ (v.ranges[0].high, preview[0].high) << "the view shows the preview";
        EXPECT_EQ (recorder.values, 0) << "no parameter moves during the drag";
        EXPECT_EQ (rig.edges(), before);

        rig.release (down.translated (90.0f, 0.0f));
        EXPECT_FALSE (v.isBandDragActive());
        EXPECT_FALSE (v.bandDragging);
        EXPECT_EQ (rig.processor.bandPreviewCount.load(), 0);
        // The two writes are the dragged edge and its partner. Every gesture begun must also be
        // ended, or a host would keep treating the parameter as being held.
        EXPECT_EQ (recorder.values, 2) << "each moved edge written once";
        EXPECT_EQ (recorder.begins, recorder.ends);
        const auto after = rig.processor.bandRanges (2);
        EXPECT_NEAR (after[0].high, preview[0].high, 0.01f);
        EXPECT_EQ (after[0].high, after[1].low);
    }
}

TEST (MultibandGestures, HidingOrANewPressAbortsWithoutCommit)
{
    MultibandRig rig (900, { { 20.0f, 1000.0f }, { 1000.0f, 20000.0f } });
    auto& v = *rig.view;
    const auto before = rig.snapshot();
    const auto down = v.linkedGrip (1).getCentre();
    rig.press (down);
    rig.drag (down, down.translated (60.0f, 0.0f));
    ASSERT_EQ (rig.processor.bandPreviewCount.load(), 2);
    // This press comes without a release of the first drag, and must drop that drag's preview
    // before it starts its own gesture.
    rig.press ({ v.xFor (100.0f), rig.bodyY() });
    EXPECT_EQ (rig.processor.bandPreviewCount.load(), 0);
    EXPECT_EQ (rig.snapshot(), before);
    // Released without moving, the second press commits nothing either.
    rig.release ({ v.xFor (100.0f), rig.bodyY() });

    rig.press (down);
    rig.drag (down, down.translated (60.0f, 0.0f));
    ASSERT_EQ (rig.processor.bandPreviewCount.load(), 2);
    // Hiding is the other way out of a drag: no release will arrive, so the preview has to close
    // here.
    v.setVisible (false);
    EXPECT_EQ (rig.processor.bandPreviewCount.load(), 0);
    EXPECT_FALSE (v.bandDragging);
    EXPECT_EQ (rig.snapshot(), before);
}

TEST (MultibandGestures, LinkedPairKeepsBothBandsWide)
{
    MultibandRig rig (900, { { 20.0f, 1000.0f }, { 1000.0f, 20000.0f } });
    auto& v = *rig.view;
    const auto down = v.linkedGrip (1).getCentre();
    for (float dx : { 2000.0f, -2000.0f })
    {
        rig.press (down);
        // On the first pass the pointer goes far beyond the 844-pixel plot, so the minimum width
        // stops the edge: the upper band ends at 20000 Hz and cannot start above 20000 / 1.18,
        // about 16949 Hz.
        rig.drag (down, down.translated (dx, 0.0f));
        rig.release (down.translated (dx, 0.0f));
        const auto r = rig.processor.bandRanges (2);
        EXPECT_EQ (r[0].high, r[1].low);
        EXPECT_GE (r[0].high / r[0].low, 1.18f * 0.9999f) << dx;
        EXPECT_GE (r[1].high / r[1].low, 1.18f * 0.9999f) << dx;
        v.syncBands();
    }
}

TEST (MultibandGestures, AltDetachesShiftJoinsAndReleaseNearTheNeighbourSnaps)
{
    MultibandRig rig (900, { { 20.0f, 1000.0f }, { 1000.0f, 20000.0f } });
    auto& v = *rig.view;
    auto down = v.edgeGrip (1).getCentre();
    rig.press (down, 1, left.withFlags (Mods::altModifier));
    // Alt leaves the pair unpartnered from the press on, so only edge 1 follows the mouse.
    EXPECT_EQ (v.dragPartner, -1);
    rig.drag (down, down.translated (-60.0f, 0.0f), left.withFlags (Mods::altModifier));
    rig.release (down.translated (-60.0f, 0.0f));
    auto r = rig.processor.bandRanges (2);
    // Sixty pixels to the left divide the frequency by 1000^(60 / 844), about 1.63, so the edge
    // ends near 612 Hz while the neighbour stays at 1000.
    EXPECT_LT (r[0].high, 900.0f);
    EXPECT_NEAR (r[1].low, 1000.0f, 0.5f);
    v.syncBands();
    EXPECT_EQ (v.linkedEdge (1), -1);

    // Released within 5u of the neighbour: joins it.
    down = v.edgeGrip (1).getCentre();
    // The unit u is 1 at width 900, so 4 pixels from edge 2 is within the snapping distance of 5.
    const float target = v.edgeX (2) - 4.0f;
    rig.press (down);
    // The grab offset is the distance between pointer and edge. Adding it puts the edge itself on
    // the target, and it has to be read after the press.
    rig.drag (down, { target + v.edgeGrabOffset, down.y });
    rig.release ({ target, down.y });
    r = rig.processor.bandRanges (2);
    EXPECT_EQ (r[0].high, r[1].low);
    v.syncBands();
    EXPECT_EQ (v.linkedEdge (1), 2);

    // Shift-drag moves both edges across a gap together.
    rig.setBands ({ { 20.0f, 300.0f }, { 3000.0f, 20000.0f } });
    down = v.edgeGrip (1).getCentre();
    rig.press (down, 1, left.withFlags (Mods::shiftModifier));
    // The edges at 300 and 3000 Hz are not linked, yet shift makes them partners. After the drag
    // they share one value and the gap is closed.
    EXPECT_EQ (v.dragPartner, 2);
    rig.drag (down, down.translated (50.0f, 0.0f), left.withFlags (Mods::shiftModifier));
    rig.release (down.translated (50.0f, 0.0f));
    r = rig.processor.bandRanges (2);
    EXPECT_EQ (r[0].high, r[1].low);
    EXPECT_GT (r[0].high, 300.0f);
}

TEST (MultibandGestures, BandMovePushesLinkedNeighboursNeverBelowTheirWidth)
{
    MultibandRig rig (900, { { 20.0f, 200.0f }, { 200.0f, 2000.0f }, { 2000.0f, 20000.0f } });
    auto& v = *rig.view;
    // 630 Hz is close to the middle of the band from 200 to 2000 Hz, well away from its edges, so
    // the press grabs the whole band.
    const juce::Point<float> down (v.xFor (630.0f), rig.bodyY());
    rig.press (down);
    ASSERT_EQ (v.dragBand, 1);
    // The partners are the neighbours' touching edges: 1 is the high edge of band 0 and 4 the low
    // edge of band 2.
    EXPECT_EQ (v.lowEdgePartner, 1);
    EXPECT_EQ (v.highEdgePartner, 4);
    // Unlimited, 400 pixels would multiply both edges by about 26 and push the high one past 20
    // kHz. The upper neighbour must keep its ratio of 1.18, so the move stops with the band at
    // about 1695 to 16949 Hz, still ten times as wide.
    rig.drag (down, down.translated (400.0f, 0.0f));
    rig.release (down.translated (400.0f, 0.0f));
    const auto r = rig.processor.bandRanges (3);
    EXPECT_EQ (r[0].high, r[1].low);
    EXPECT_EQ (r[1].high, r[2].low);
    EXPECT_GE (r[2].high / r[2].low, 1.18f * 0.9999f);
    EXPECT_NEAR (r[1].high / r[1].low, 10.0f, 0.05f) << "the moved band keeps its width";
    EXPECT_NEAR (r[2].low * 1.18f, 20000.0f, 2.0f);
}

TEST (MultibandGestures, DoubleClickDocksSplitsAndAdds)
{
    MultibandRig rig (900, { { 20.0f, 200.0f }, { 1000.0f, 4000.0f } });
    auto& v = *rig.view;
    const juce::Point<float> inBand1 (v.xFor (2000.0f), rig.bodyY());
    rig.click (inBand1);
    // A real double-click is preceded by a single one, so the click count 2 follows a plain click
    // at the same point.
    rig.click (inBand1, 2);
    auto r = rig.processor.bandRanges (2);
    EXPECT_EQ (r[1].low, r[0].high) << "docked to the band below";
    EXPECT_EQ (rig.processor.bandCount(), 2);

    // Docked: a double-click splits at the click (deferred).
    v.syncBands();
    const juce::Point<float> split (v.xFor (1500.0f), rig.bodyY());
    rig.click (split);
    rig.click (split, 2);
    // The split waits for the message loop, so the count is still 2 until pump() runs.
    EXPECT_EQ (rig.processor.bandCount(), 2);
    MultibandRig::pump();
    ASSERT_EQ (rig.processor.bandCount(), 3);
    r = rig.processor.bandRanges (3);
    // One pixel is about 0.8 % in frequency at this width, so the tolerance of 15 Hz, 1 %, covers
    // a click that is rounded to a pixel.
    EXPECT_NEAR (r[2].low, 1500.0f, 15.0f);
    EXPECT_EQ (v.activeBand, 2);

    // A gap takes a band of at most an octave centred on the click.
    const juce::Point<float> gap (v.xFor (8000.0f), rig.bodyY());
    ASSERT_EQ (v.bandAt (gap.x), -1);
    rig.click (gap);
    rig.click (gap, 2);
    MultibandRig::pump();
    ASSERT_EQ (rig.processor.bandCount(), 4);
    r = rig.processor.bandRanges (4);
    // The gap from 4000 to 20000 Hz has room for the full octave: 8000 divided and multiplied by
    // the square root of 2, about 5657 to 11314 Hz. The centre is therefore checked as a geometric
    // mean.
    EXPECT_NEAR (r[3].high / r[3].low, 2.0f, 0.01f);
    EXPECT_NEAR (std::sqrt (r[3].high * r[3].low), 8000.0f, 80.0f);
    EXPECT_EQ (v.activeBand, 3);
}

TEST (MultibandGestures, DeferredAddDoesNothingOnceTheViewIsGone)
{
    MultibandRig rig (900, { { 20.0f, 200.0f }, { 4000.0f, 20000.0f } });
    const juce::Point<float> bottom (rig.view->xFor (1000.0f), rig.view->plot().getBottom() - 5.0f);
    // This only asks whether the point lies on the add area, here five pixels above the plot's
    // bottom in the gap from 200 to 4000 Hz. Adding takes a press.
    ASSERT_TRUE (rig.view->addBandAtBottom (bottom));
    rig.press (bottom);
    rig.parent.removeChildComponent (rig.view.get());
    // The view is destroyed between the press and the message loop, so the pending add must notice
    // that its target is gone.
    rig.view.reset();
    MultibandRig::pump();
    EXPECT_EQ (rig.processor.bandCount(), 2);

    // The same press on a view that stays alive does add a band. Without this half, the first
    // would also pass if the press had missed.
    MultibandRig again (900, { { 20.0f, 200.0f }, { 4000.0f, 20000.0f } });
    again.press (bottom);
    MultibandRig::pump();
    EXPECT_EQ (again.processor.bandCount(), 3) << "the add button adds when the view lives";
}

TEST (MultibandGestures, RemoveHandleAndRightClickRemoval)
{
    MultibandRig rig (900, { { 20.0f, 200.0f }, { 200.0f, 2000.0f }, { 2000.0f, 20000.0f } });
    auto& v = *rig.view;
    rig.click ({ v.xFor (60.0f), rig.bodyY() });
    ASSERT_EQ (v.activeBand, 0);
    // The handle removes the band under it, not the selected one.
    rig.click (v.bandActionHandle (2, 1).getCentre());
    EXPECT_EQ (rig.processor.bandCount(), 2);
    // Removing index 2 leaves bands 0 and 1, so the index is cut to 1, even though band 0 was
    // active before.
    EXPECT_EQ (v.activeBand, 1) << "the same index, or the new last band";
    auto r = rig.processor.bandRanges (2);
    // The remaining bands keep their edges: band 1 still ends at 2000 Hz and does not grow into
    // the freed range.
    EXPECT_NEAR (r[1].high, 2000.0f, 1.0f);

    // A right-click on a band body removes it at once.
    rig.click ({ v.xFor (60.0f), rig.bodyY() }, 1, right);
    EXPECT_EQ (rig.processor.bandCount(), 1);
    r = rig.processor.bandRanges (1);
    EXPECT_NEAR (r[0].low, 200.0f, 0.5f) << "the removed range becomes a gap";
    EXPECT_EQ (v.activeBand, 0);
    rig.click ({ v.xFor (600.0f), rig.bodyY() }, 1, right);
    EXPECT_EQ (rig.processor.bandCount(), 1) << "the last band stays";
}

TEST (MultibandGestures, UnlinkRuleAndSeparateEdges)
{
    MultibandRig rig (900, { { 20.0f, 1000.0f }, { 1000.0f, 20000.0f } });
    auto& v = *rig.view;
    EXPECT_TRUE (v.canUnlinkEdges (0));
    const double c = v.ranges[0].high;
    // Eight pixels on the 844-pixel plot, as a frequency factor: 1000^(8 / 844) is about 1.068.
    const double h = std::pow (1000.0, 8.0 / 844.0);
    // Separating moves each edge eight pixels away from 1000 Hz: 936.6 is rounded down to 936 and
    // 1067.7 up to 1068. The other terms, 24 and 16949, are the limits that keep each band at
    // least 1.18 wide; they do not apply here.
    const double expectedHigh = std::max (std::floor (c / h), std::ceil (1.18 * v.ranges[0].low));
    const double expectedLow = std::min (std::ceil (c * h), std::floor (v.ranges[1].high / 1.18));
    v.separateEdges (0);
    EXPECT_NEAR (rig.plain (GraveloxMB::rangeId (0, true)), (float)expectedHigh, 0.02f);
    EXPECT_NEAR (rig.plain (GraveloxMB::rangeId (1, false)), (float)expectedLow, 0.02f);
    EXPECT_EQ (v.linkedEdge (1), -1);

    // Two bands each exactly 1.18 wide have no room to give up.
    rig.setBands ({ { 1000.0f, 1180.0f }, { 1180.0f, 1392.4f } });
    // The cached ranges are set directly so that both ratios are exactly at the minimum, with 1180
    // x 1.18 = 1392.4.
    v.ranges[0] = { 1000.0f, 1180.0f };
    v.ranges[1] = { 1180.0f, 1392.4f };
    EXPECT_FALSE (v.canUnlinkEdges (0));
}

TEST (MultibandGestures, EveryEditIsRefusedWhileABandEditIsOpen)
{
    MultibandRig rig (900, { { 20.0f, 200.0f }, { 200.0f, 2000.0f }, { 2000.0f, 20000.0f } });
    auto& v = *rig.view;
    v.valueDisplayMode = 1;
    const auto before = rig.snapshot();
    // The value 5 stands for an edit still in progress. Handles, drags, double-clicks,
    // right-clicks and direct calls are then tried in turn, and all must leave the processor as it
    // was.
    rig.processor.bandStructureSequence.store (5);
    rig.click (v.bandActionHandle (1, 1).getCentre());
    rig.click (v.bandActionHandle (1, 0).getCentre());
    rig.click ({ v.xFor (600.0f), rig.bodyY() }, 1, right);
    const auto down = v.linkedGrip (1).getCentre();
    rig.press (down);
    rig.drag (down, down.translated (50.0f, 0.0f));
    rig.release (down.translated (50.0f, 0.0f));
    rig.click ({ v.xFor (600.0f), rig.bodyY() });
    rig.click ({ v.xFor (600.0f), rig.bodyY() }, 2);
    v.separateEdges (0);
    v.joinGapAtEdge (0);
    v.removeSelectedBand (1);
    rig.click ({ v.xFor (600.0f), v.detectorLane().getCentreY() }, 1, right);
    // Deferred actions must have had their chance to run before the comparison, or a late edit
    // would go unseen.
    MultibandRig::pump();
    EXPECT_EQ (rig.snapshot(), before);
    EXPECT_EQ (rig.processor.bandPreviewCount.load(), 0);
    // Marks the edit as finished before the rig is torn down.
    rig.processor.bandStructureSequence.store (6);
}
} // namespace

/*
 * Handles selection, dragging and structure changes of the frequency bands with the mouse. A press
 * is routed to the detector track or to the bands, and a band press stores what a later drag will
 * move. Each drag step builds a short list of edge edits and hands it to applyDragStep(), which
 * opens a preview in the processor at the first edit; finishBandDrag() closes it with or without
 * commit. The view works on its own copies, ranges and cachedBandCount, so methods that change the
 * structure call syncBands() afterwards. Edge numbers are 2 * band for low and 2 * band + 1 for
 * high.
 */
#include "ui/views/GraveloxMultibandView.h"

#include <cmath>

namespace
{
bool isPlainClick (const juce::ModifierKeys& m) noexcept
{
    return m.isLeftButtonDown() && ! m.isShiftDown() && ! m.isCommandDown() && ! m.isCtrlDown() && ! m.isAltDown() &&
           ! m.isRightButtonDown();
}

// The band must not be negative, since such a shift is undefined; callers clamp the index or test
// it first.
unsigned bandBit (int band) noexcept
{
    return 1u << band;
}
} // namespace

//======================================================================================================
// Selection

void GraveloxMultibandView::selectBand (int band)
{
    // The index is clamped as if at least one band existed, so the result is 0 even for a count of
    // zero.
    const int b = juce::jlimit (0, juce::jmax (1, processor.bandCount()) - 1, band);
    // A detector drag or edit belongs to the band that was active when it began, so it is
    // discarded when another band takes over.
    if (b != activeBand)
    {
        finishDetectorDrag (false);
        if (detectorEditBand >= 0)
            finishDetectorEdit (false);
    }
    selectionMask = bandBit (b);
    // A single selection also becomes the starting point for the next Shift-click.
    activeBand = rangeAnchor = b;
    repaint();
    // The callback runs even if the band was already selected.
    if (onBandSelected)
        onBandSelected (b);
}

// Sets a multiple selection without calling any callback; the mouse code calls onSelectionChanged
// itself.
void GraveloxMultibandView::setBandSelection (unsigned mask, int band)
{
    const int n = juce::jmax (1, processor.bandCount());
    const int active = juce::jlimit (0, n - 1, band);
    // Bits of bands that do not exist are removed: with three bands, 1010 in binary becomes 010.
    // If nothing is left, the active band alone is selected below.
    const unsigned cut = mask & ((1u << n) - 1u);
    if (active != activeBand)
    {
        finishDetectorDrag (false);
        if (detectorEditBand >= 0)
            finishDetectorEdit (false);
    }
    // The anchor follows only a real change. Callers that need another anchor set it after this
    // call.
    if (cut != selectionMask || active != activeBand)
        rangeAnchor = active;
    activeBand = active;
    selectionMask = cut != 0 ? cut : bandBit (active);
    repaint();
}

//======================================================================================================
// Mouse entry points

void GraveloxMultibandView::mouseMove (const juce::MouseEvent& e)
{
    lastMouse = e.position;
    auto cursor = juce::MouseCursor::NormalCursor;
    // Over the detector track the cursor stays an arrow, even if a band button or label would
    // match the same point.
    if (! detectorHit (e.position))
    {
        if (frequencyLabelAt (e.position) >= 0)
            cursor = juce::MouseCursor::IBeamCursor;
        else if (addBandAtBottom (e.position) || deleteAt (e.position) >= 0 || powerAt (e.position) >= 0 ||
                 soloAt (e.position) >= 0)
            cursor = juce::MouseCursor::PointingHandCursor;
    }
    setMouseCursor (cursor);
    repaint();
}

void GraveloxMultibandView::mouseDown (const juce::MouseEvent& e)
{
    // A press on the view discards an open detector edit, before the press is interpreted.
    if (detectorEditBand >= 0)
        finishDetectorEdit (false);
    if (detectorHit (e.position))
        detectorMouseDown (e);
    else
        bandMouseDown (e);
}

void GraveloxMultibandView::mouseDrag (const juce::MouseEvent& e)
{
    // The running drag decides the route, not the cursor position, so a detector drag continues
    // when the mouse leaves the track.
    if (detectorDragBand >= 0)
        detectorMouseDrag (e);
    else
        bandMouseDrag (e);
}

void GraveloxMultibandView::mouseUp (const juce::MouseEvent& e)
{
    if (detectorDragBand >= 0)
    {
        finishDetectorDrag (true);
        lastMouse = e.position;
        setMouseCursor (juce::MouseCursor::NormalCursor);
        return;
    }
    // This also runs after a plain click; without an open preview it does not touch the processor.
    finishBandDrag (true);
}

//======================================================================================================
// Press

void GraveloxMultibandView::bandMouseDown (const juce::MouseEvent& e)
{
    if (structureEditOpen())
        return;
    finishBandDrag (false);
    syncBands();
    lastMouse = e.position;
    const auto p = e.position;
    const auto& mods = e.mods;
    const int n = cachedBandCount;

    // The add button is tested before the plot bounds. The second press of a double-click is
    // swallowed here, so it neither adds another band nor reaches the double-click code below.
    if (isPlainClick (mods) && addBandAtBottom (p))
    {
        pendingBodyClick = false;
        if (e.getNumberOfClicks() == 1)
            queueAddAtFrequency (p.x);
        repaint();
        return;
    }

    if (plot().isEmpty() || ! plot().contains (p))
        return;
    const int edge = edgeAt (p);
    const int band = bandAt (p.x);

    if (mods.isRightButtonDown())
    {
        // A right-click on a linked grip, with 3 pixels of tolerance, opens the menu. Elsewhere it
        // removes the band under the cursor at once, whether or not that band is selected.
        if (edge >= 0 && linkedEdge (edge) >= 0 && linkedGrip (edge).expanded (3.0f).contains (p))
            showLinkedEdgeMenu (edge);
        else if (band >= 0)
            removeSelectedBand (band);
        return;
    }
    if (! mods.isLeftButtonDown())
        return;

    if (isPlainClick (mods))
    {
        const int label = frequencyLabelAt (p);
        // A single click on a label does nothing, so the first half of a double-click cannot
        // select a band or begin a drag.
        if (label >= 0)
        {
            pendingBodyClick = false;
            if (e.getNumberOfClicks() >= 2)
                beginFrequencyEdit (label);
            return;
        }
    }

    const bool ctrl = mods.isCommandDown() || mods.isCtrlDown();
    if (ctrl && band >= 0)
    {
        unsigned mask = selectionMask;
        // Ctrl or Cmd toggles the band but cannot empty the selection: if it is the only one
        // selected, the mask stays as it is.
        if (mask != bandBit (band))
            mask ^= bandBit (band);
        int active = band;
        // When the clicked band was deselected, the lowest remaining band becomes active. With
        // bands 0 and 2 selected, a click on 2 leaves 0 selected and active.
        if ((mask & bandBit (band)) == 0)
            for (int b = 0; b < n; ++b)
                if ((mask & bandBit (b)) != 0)
                {
                    active = b;
                    break;
                }
        setBandSelection (mask, active);
        rangeAnchor = active;
        pendingBodyClick = false;
        if (onSelectionChanged)
            onSelectionChanged (selectionMask, activeBand);
        return;
    }

    // Shift near an edge is left to the joining drag below, hence the test for edge < 0.
    if (mods.isShiftDown() && ! mods.isAltDown() && edge < 0 && band >= 0)
    {
        // The anchor may be beyond the last band after a removal, so it is clamped.
        const int a = juce::jmin (rangeAnchor, n - 1);
        unsigned mask = 0;
        for (int b = juce::jmin (a, band); b <= juce::jmax (a, band); ++b)
            mask |= bandBit (b);
        setBandSelection (mask, band);
        // setBandSelection() may have moved the anchor to the clicked band. Restoring it lets the
        // next Shift-click span from the same start: anchor 1 and a click on 3 select 1 to 3, then
        // a click on 0 selects 0 and 1.
        rangeAnchor = a;
        pendingBodyClick = false;
        if (onSelectionChanged)
            onSelectionChanged (selectionMask, activeBand);
        return;
    }

    if (e.getNumberOfClicks() <= 1)
    {
        // The flag is set again only at the end of this block, so a first click on a button or
        // edge cannot turn the second one into a body double-click.
        pendingBodyClick = false;
        if (const int b = deleteAt (p); b >= 0)
        {
            removeSelectedBand (b);
            return;
        }
        if (const int b = powerAt (p); b >= 0)
        {
            processor.setBandEnabled (b, ! processor.bandEnabled (b));
            syncBands();
            repaint();
            return;
        }
        if (const int b = soloAt (p); b >= 0)
        {
            // Clicking the soloed band again stores -1, which means no solo; so does an index
            // beyond the current band count.
            const bool off = processor.soloBand.load() == b || b >= processor.bandCount();
            processor.soloBand.store (off ? -1 : b);
            syncBands();
            repaint();
            return;
        }
        if (edge >= 0)
        {
            selectBand (edge / 2);
            dragEdge = edge;
            // Keeping the distance between cursor and edge stops the edge from jumping at the
            // first movement.
            edgeGrabOffset = p.x - edgeX (edge);
            // Alt moves one edge of a linked pair alone and also switches off snapping during the
            // drag.
            detachEdge = mods.isAltDown();
            dragPartner = detachEdge ? -1 : linkedEdge (edge);
            // Shift takes the facing edge along even across a gap, so both edges meet at the
            // cursor. The outermost edges have no facing edge and move alone.
            if (dragPartner < 0 && ! detachEdge && mods.isShiftDown())
            {
                if ((edge & 1) != 0 && edge + 1 < 2 * n)
                    dragPartner = edge + 1;
                else if ((edge & 1) == 0 && edge > 0)
                    dragPartner = edge - 1;
            }
            syncDragFlag();
            setMouseCursor (juce::MouseCursor::NormalCursor);
            return;
        }
        if (band >= 0)
        {
            selectBand (band);
            dragBand = band;
            // The band's range and its links are fixed at press time; each step is worked out from
            // them instead of from the previous step.
            bandDragStart = ranges[(size_t)band];
            bandDragBandCount = n;
            bandPressX = p.x;
            lowEdgePartner = linkedEdge (2 * band);
            highEdgePartner = linkedEdge (2 * band + 1);
            syncDragFlag();
            setMouseCursor (juce::MouseCursor::NormalCursor);
        }
        pendingBodyClick = true;
        return;
    }

    // Double-click.
    if (edge >= 0)
    {
        const int partner = linkedEdge (edge);
        // A double-click on a linked grip opens a gap, and one on a free grip closes it.
        if (partner >= 0 && linkedGrip (edge).expanded (3.0f).contains (p))
            separateEdges (juce::jmin (edge, partner) / 2);
        else if (partner < 0 && edgeGrip (edge).expanded (3.0f).contains (p))
            joinGapAtEdge (edge);
    }
    else if (pendingBodyClick && deleteAt (p) < 0 && powerAt (p) < 0 && soloAt (p) < 0)
    {
        if (band < 0 || (selectionMask & bandBit (band)) == 0)
            queueAddAtFrequency (p.x);
        else if (! dockBandToNeighbours (band))
            queueAddAtFrequency (p.x);
    }
    pendingBodyClick = false;
}

//======================================================================================================
// Drag

void GraveloxMultibandView::bandMouseDrag (const juce::MouseEvent& e)
{
    if (structureEditOpen() || ! e.mouseWasDraggedSinceMouseDown())
        return;
    const int count = processor.bandCount();
    NewProjectAudioProcessor::BandEdgeEdits edits{};
    int used = 0;
    const auto add = [&] (int edge, float hz)
    {
        if (used < (int)edits.size())
            edits[(size_t)used++] = { edge, hz };
    };

    if (dragEdge >= 0)
    {
        const int edge = dragEdge;
        // Bands may have been removed during the drag. An index past the end would read outside
        // ranges, so the drag is cancelled.
        if (edge / 2 >= count || (dragPartner >= 0 && dragPartner / 2 >= count))
        {
            finishBandDrag (false);
            syncBands();
            return;
        }
        const float x = e.position.x - edgeGrabOffset;
        if (dragPartner >= 0)
        {
            const int k = juce::jmin (edge, dragPartner) / 2;
            const float lo = 1.18f * ranges[(size_t)k].low, hi = ranges[(size_t)(k + 1)].high / 1.18f;
            if (lo <= hi)
            {
                const float f = juce::jlimit (lo, hi, freqAt (x));
                // Same order as for a typed crossover: the edge that moves into the neighbouring
                // band comes first in the list.
                if (f >= ranges[(size_t)k].high)
                {
                    add (2 * k + 1, f);
                    add (2 * k + 2, f);
                }
                else
                {
                    add (2 * k + 2, f);
                    add (2 * k + 1, f);
                }
            }
        }
        else
        {
            const int k = edge / 2;
            const bool high = (edge & 1) != 0;
            float lo, hi;
            if (high)
            {
                lo = 1.18f * ranges[(size_t)k].low;
                hi = k == count - 1 ? processor.maxCrossoverHz() : ranges[(size_t)(k + 1)].low;
            }
            else
            {
                lo = k == 0 ? 20.0f : ranges[(size_t)(k - 1)].high;
                hi = ranges[(size_t)k].high / 1.18f;
            }
            if (lo <= hi)
            {
                float f = juce::jlimit (lo, hi, freqAt (x));
                const int neighbour = high ? edge + 1 : edge - 1;
                // Within 5 units of the facing edge the exact frequency of that edge is taken
                // over. Links are recognised by equal values, so merely being close would not join
                // the bands.
                if (! detachEdge && neighbour >= 0 && neighbour < 2 * count &&
                    std::abs (x - edgeX (neighbour)) <= 5.0f * unit())
                    f = edgeFrequency (neighbour);
                add (edge, f);
            }
        }
        applyDragStep (edits, used, e.position);
        return;
    }

    if (dragBand >= 0)
    {
        const int b = dragBand;
        // The partners and the start range hold only for the band count at press time, so any
        // change ends the drag.
        if (count != bandDragBandCount || count != cachedBandCount || b >= count)
        {
            finishBandDrag (false);
            syncBands();
            return;
        }
        // Once the band is dragged, the press no longer counts as the first half of a
        // double-click.
        pendingBodyClick = false;
        const auto now = processor.bandRanges (count);
        // An unlinked neighbour stops the band at its edge. A linked one is squeezed instead,
        // until its own ends are a ratio of 1.18 apart.
        const float lowLimit = b == 0               ? 20.0f
                               : lowEdgePartner < 0 ? now[(size_t)(b - 1)].high
                                                    : 1.18f * now[(size_t)(b - 1)].low;
        const float highLimit = b == count - 1        ? processor.maxCrossoverHz()
                                : highEdgePartner < 0 ? now[(size_t)(b + 1)].low
                                                      : now[(size_t)(b + 1)].high / 1.18f;
        // Both ends are multiplied by one ratio, which keeps the band's width on the logarithmic
        // axis. A band from 200 to 800 Hz between limits of 100 and 1600 may move by 0.5 to 2.
        const float rmin = lowLimit / bandDragStart.low, rmax = highLimit / bandDragStart.high;
        if (! (rmax < rmin))
        {
            const float s =
                juce::jlimit (-1.0f, 1.0f, (e.position.x - bandPressX) / std::max (plot().getWidth(), 1.0f));
            // Moving by a tenth of the plot width gives 1000^0.1, about a factor of 2.
            const float r = juce::jlimit (rmin, rmax, std::pow (1000.0f, s));
            float newLow = juce::jlimit (lowLimit, highLimit, bandDragStart.low * r);
            const float newHigh = juce::jlimit (lowLimit, highLimit, bandDragStart.high * r);
            // Rounding and clamping can leave the band slightly too narrow, so low gives way. If
            // that takes it below its limit, this step is skipped and the drag goes on.
            if (newHigh < 1.18f * newLow)
                newLow = std::min (newHigh / 1.18f, newLow);
            if (lowLimit > newLow)
            {
                repaint();
                return;
            }
            const auto& cur = now[(size_t)b];
            const auto lowSide = [&]
            {
                const bool partnerFirst = newLow >= cur.low;
                if (lowEdgePartner >= 0 && partnerFirst)
                    add (lowEdgePartner, newLow);
                add (2 * b, newLow);
                if (lowEdgePartner >= 0 && ! partnerFirst)
                    add (lowEdgePartner, newLow);
            };
            const auto highSide = [&]
            {
                const bool partnerFirst = newHigh < cur.high;
                if (highEdgePartner >= 0 && partnerFirst)
                    add (highEdgePartner, newHigh);
                add (2 * b + 1, newHigh);
                if (highEdgePartner >= 0 && ! partnerFirst)
                    add (highEdgePartner, newHigh);
            };
            // The leading side goes first, so in list order the band grows before it shrinks and
            // its ends do not cross on the way. Inside each side, the edge that enters its
            // neighbour comes before its partner.
            if (newLow > cur.low)
            {
                highSide();
                lowSide();
            }
            else
            {
                lowSide();
                highSide();
            }
        }
        applyDragStep (edits, used, e.position);
    }
}

void GraveloxMultibandView::applyDragStep (const NewProjectAudioProcessor::BandEdgeEdits& edits, int count,
                                           juce::Point<float> mouse)
{
    if (count > 0)
    {
        bool ok = true;
        // The preview opens with the first real edit, so a click without movement opens none. If
        // the processor refuses to open it, this step writes nothing and the next one tries again.
        if (! previewOpen)
        {
            previewOpen = processor.beginBandDragPreview (cachedBandCount);
            if (previewOpen)
                ok = processor.previewBandEdges (edits, count, cachedBandCount);
        }
        else
        {
            ok = processor.previewBandEdges (edits, count, cachedBandCount);
        }
        // A refused edit ends the whole drag without commit.
        if (! ok)
        {
            finishBandDrag (false);
            return;
        }
    }
    if (cachedBandCount == processor.bandCount())
    {
        // The ranges are read back from the processor, so the view shows its values and not the
        // requested ones. This also happens when the step had no edits.
        ranges = processor.bandRanges (cachedBandCount);
    }
    else
    {
        finishBandDrag (false);
        syncBands();
    }
    lastMouse = mouse;
    repaint();
}

void GraveloxMultibandView::finishBandDrag (bool commit)
{
    // Both flags are read before the fields they depend on are reset.
    const bool wasDragging = isBandDragActive();
    const bool wasOpen = previewOpen;
    dragEdge = dragBand = dragPartner = -1;
    lowEdgePartner = highEdgePartner = -1;
    bandDragBandCount = 0;
    detachEdge = false;
    previewOpen = false;
    syncDragFlag();
    if (wasDragging)
        repaint();
    // The processor is called last, when the view no longer counts as dragging, and only if a
    // preview was opened.
    if (wasOpen)
        processor.endBandDragPreview (commit);
}

//======================================================================================================
// Structure edits

void GraveloxMultibandView::queueAddAtFrequency (float x)
{
    const auto p = plot();
    // The position is turned into Hz at once, so a resize before the queued call runs does not
    // shift it. The middle of the plot gives 20 * 1000^0.5, about 632 Hz.
    const float t = juce::jlimit (0.0f, 1.0f, (x - p.getX()) / std::max (p.getWidth(), 1.0f));
    const float f = 20.0f * std::pow (1000.0f, std::isfinite (t) ? t : 0.0f);
    juce::Component::SafePointer<GraveloxMultibandView> safe (this);
    // The change of structure runs after the mouse callback has returned. By then the view may be
    // deleted or another edit may be open, so both are tested again along with canAdd().
    juce::MessageManager::callAsync (
        [safe, f]
        {
            auto* view = safe.getComponent();
            if (view == nullptr || view->structureEditOpen() || ! view->canAdd (view->xFor (f)))
                return;
            const int n = view->cachedBandCount;
            const auto& r = view->ranges;
            for (int b = 0; b < n; ++b)
            {
                // At a shared crossover both bands contain f, and the lower one is split. The
                // upper part is selected afterwards.
                if (r[(size_t)b].low <= f && f <= r[(size_t)b].high)
                {
                    view->processor.splitBand (b, view->freqAt (view->xFor (f)));
                    view->syncBands();
                    view->selectBand (b + 1);
                    return;
                }
            }
            // Gap g lies below band g; gap n lies above the last band.
            for (int g = 0; g <= n; ++g)
            {
                const float lower = g == 0 ? 20.0f : r[(size_t)(g - 1)].high;
                const float upper = g == n ? view->processor.maxCrossoverHz() : r[(size_t)g].low;
                if (lower < f && f < upper)
                {
                    // The new band spans at most an octave, centred on f in ratio and pushed back
                    // into the gap if needed. In a gap from 100 to 1000 Hz, f = 300 gives about
                    // 212 to 424 Hz, while f = 900 gives 500 to 1000 Hz.
                    const float v = std::min (upper / lower, 2.0f);
                    const float low = std::max (lower, std::min (upper / v, f / std::sqrt (v)));
                    view->processor.insertRange (g, { low, low * v }, view->clampedActiveBand(), false);
                    view->syncBands();
                    view->selectBand (g);
                    return;
                }
            }
        });
}

void GraveloxMultibandView::removeSelectedBand (int band)
{
    // The jmax makes the test fail for band 0 when it is the only one, so the last band cannot be
    // removed.
    if (structureEditOpen() || band < 0 || juce::jmax (band, 1) >= cachedBandCount)
        return;
    // No confirmation and no undo: the band and its settings are gone at once.
    processor.removeBand (band);
    syncBands();
    // The band that moves into the freed index is selected, or the new last band: removing band 2
    // of three selects band 1.
    selectBand (juce::jmin (band, processor.bandCount() - 1));
}

void GraveloxMultibandView::showLinkedEdgeMenu (int edge)
{
    const int partner = linkedEdge (edge);
    if (partner < 0)
        return;
    const int k = juce::jmin (edge, partner) / 2;
    juce::PopupMenu menu;
    menu.addItem (1, "Unlink band edges", canUnlinkEdges (k));
    juce::Component::SafePointer<GraveloxMultibandView> safe (this);
    const auto area = localAreaToGlobal (linkedGrip (edge).toNearestInt());
    // The menu returns at once and reports later, possibly after the view is gone, hence the null
    // test. separateEdges() checks the pair again, since the bands may have changed while the menu
    // was open.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea (area),
                        [safe, k] (int result)
                        {
                            if (result == 1 && safe != nullptr)
                                safe->separateEdges (k);
                        });
}

bool GraveloxMultibandView::canUnlinkEdges (int lowerBand) const
{
    if (lowerBand < 0 || lowerBand + 1 >= cachedBandCount)
        return false;
    const auto& lower = ranges[(size_t)lowerBand];
    const auto& upper = ranges[(size_t)(lowerBand + 1)];
    // Unlinking is possible if at least one side can retreat by whole Hz and still keep the ratio
    // of 1.18. With 505 to 596 and 596 to 704 Hz, the limits round to 596 on both sides, so the
    // item is disabled.
    return std::ceil (1.18 * (double)lower.low) < (double)lower.high ||
           std::floor ((double)upper.high / 1.18) > (double)upper.low;
}

void GraveloxMultibandView::separateEdges (int lowerBand)
{
    if (structureEditOpen())
        return;
    syncBands();
    const int k = lowerBand;
    // The pair must still be linked, meaning exactly equal edges; otherwise there is nothing to
    // separate.
    if (k < 0 || k + 1 >= cachedBandCount || ranges[(size_t)k].high != ranges[(size_t)(k + 1)].low)
        return;
    const double c = ranges[(size_t)k].high;
    // h is the factor for 8 units on the logarithmic axis, so the gap looks equally wide at any
    // frequency. With unit 1 and a plot width of 800 it is about 1.07, and a crossover at 1000 Hz
    // opens to 933 and 1072 Hz.
    const double h = std::pow (1000.0, 8.0 * (double)unit() / std::max ((double)plot().getWidth(), 1.0));
    const double newHigh =
        std::min (c, std::max (std::floor (c / h), std::ceil (1.18 * (double)ranges[(size_t)k].low)));
    const double newLow =
        std::max (c, std::min (std::ceil (c * h), std::floor ((double)ranges[(size_t)(k + 1)].high / 1.18)));
    if (newHigh < c)
        processor.setPlain (GraveloxMB::rangeId (k, true), (float)newHigh);
    if (newLow > c)
        processor.setPlain (GraveloxMB::rangeId (k + 1, false), (float)newLow);
    syncBands();
    repaint();
}

// Extends one edge to the facing edge of the neighbour, or to the end of the spectrum for an
// outermost edge. The neighbour itself is not moved, and without a gap nothing is written.
void GraveloxMultibandView::joinGapAtEdge (int edge)
{
    if (structureEditOpen())
        return;
    syncBands();
    const int n = cachedBandCount;
    if (edge < 0 || edge >= 2 * n)
        return;
    const int k = edge / 2;
    const auto& r = ranges;
    if ((edge & 1) != 0)
    {
        if (k + 1 < n)
        {
            if (r[(size_t)(k + 1)].low <= r[(size_t)k].high)
                return;
            // The neighbour's value is copied unchanged, because only equal frequencies count as
            // linked.
            processor.setPlain (GraveloxMB::rangeId (k, true), r[(size_t)(k + 1)].low);
        }
        else
        {
            if (processor.maxCrossoverHz() <= r[(size_t)k].high)
                return;
            processor.setPlain (GraveloxMB::rangeId (k, true), 20000.0f);
        }
    }
    else
    {
        if (k > 0)
        {
            if (r[(size_t)(k - 1)].high >= r[(size_t)k].low)
                return;
            processor.setPlain (GraveloxMB::rangeId (k, false), r[(size_t)(k - 1)].high);
        }
        else
        {
            if (r[0].low <= 20.0f)
                return;
            processor.setPlain (GraveloxMB::rangeId (0, false), 20.0f);
        }
    }
    syncBands();
    repaint();
}

// Closes the gaps between a band and its neighbours and returns whether there were any; on false
// the caller splits the band instead. Space below the first band or above the last does not count
// as a gap here.
bool GraveloxMultibandView::dockBandToNeighbours (int band)
{
    const int n = cachedBandCount;
    if (band < 0 || band >= n)
        return false;
    const auto& r = ranges;
    const bool gapAbove = band + 1 < n && r[(size_t)band].high < r[(size_t)(band + 1)].low;
    if (band > 0)
    {
        const bool gapBelow = r[(size_t)band].low > r[(size_t)(band - 1)].high;
        if (gapBelow)
        {
            joinGapAtEdge (2 * band);
            // Closing the lower gap has refreshed ranges, so the upper gap is tested on current
            // values.
            if (band + 1 < n && ranges[(size_t)band].high < ranges[(size_t)(band + 1)].low)
                joinGapAtEdge (2 * band + 1);
            return true;
        }
        if (gapAbove)
        {
            joinGapAtEdge (2 * band + 1);
            return true;
        }
        return false;
    }
    // Band 0 has no neighbour below, so only the gap above it matters.
    if (n > 1 && r[1].low > r[0].high)
    {
        joinGapAtEdge (1);
        return true;
    }
    return false;
}

/*
 * Keeps a cached copy of the processor's band ranges and turns it into plot geometry and hit
 * tests. syncBands refreshes the cache and drops typed values and detector drags that no longer
 * fit the band count. plot supplies the drawing area, xFor and freqAt map between pixels and hertz
 * on a log axis, and the grips, handles, labels and detector shapes are built on these. The hit
 * tests call the same geometry functions, so a changed shape moves its mouse target too. Edges are
 * numbered by band: 2b is the low edge of band b and 2b + 1 its high edge.
 */
#include "ui/views/GraveloxMultibandView.h"

#include "ui/views/SpectrumAnalyzer.h"

#include <algorithm>
#include <cmath>

namespace
{
// Natural log of 20000 / 20, the full span of the frequency axis.
constexpr float lnThousand = 6.9077554f;

juce::Rectangle<float> unionIgnoringEmpty (juce::Rectangle<float> a, juce::Rectangle<float> b)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    return a.getUnion (b);
}

// Compares exactly, so a range holding a NaN never equals itself and syncBands would see a change
// on each call.
bool sameRange (const GraveloxMB::BandRange& a, const GraveloxMB::BandRange& b) noexcept
{
    return a.low == b.low && a.high == b.high;
}
} // namespace

// bandCount copies cachedBandCount, which works because the header declares cachedBandCount first.
// The closing syncBands then replaces the passed count with the processor's, unless a structure
// edit is open.
GraveloxMultibandView::GraveloxMultibandView (NewProjectAudioProcessor& p, SpectrumAnalyzer& a, int bands)
    : processor (p)
    , analyzer (a)
    , cachedBandCount (juce::jlimit (1, 5, bands))
    , bandCount (cachedBandCount)
{
    frequencyEditor.setMultiLine (false);
    frequencyEditor.setReturnKeyStartsNewLine (false);
    frequencyEditor.setJustification (juce::Justification::centred);
    frequencyEditor.setSelectAllWhenFocused (true);
    // Limits the characters, not their order: "k2" can still be typed, so the text has to be
    // parsed strictly afterwards.
    frequencyEditor.setInputRestrictions (20, "0123456789., kKhHzZ");
    frequencyEditor.setIndents (2, 1);
    frequencyEditor.onReturnKey = [this] { finishFrequencyEdit (true); };
    frequencyEditor.onEscapeKey = [this] { finishFrequencyEdit (false); };
    // Losing focus applies a typed band edge but discards the entry while a detector value is
    // open.
    frequencyEditor.onFocusLost = [this] { finishFrequencyEdit (detectorEditBand < 0); };
    addChildComponent (frequencyEditor);
    syncBands();
}

// The editor's hooks go first because they capture this and closing an edit may move the focus.
// The global mouse listener must be removed before the detectorOutsideClick member dies. Open
// drags end without being committed.
GraveloxMultibandView::~GraveloxMultibandView()
{
    frequencyEditor.onReturnKey = nullptr;
    frequencyEditor.onEscapeKey = nullptr;
    frequencyEditor.onFocusLost = nullptr;
    dropTypedValues();
    setOutsideClickRegistered (false);
    processor.soloBand.store (-1);
    finishDetectorDrag (false);
    finishBandDrag (false);
}

// An odd sequence number means that an edit of the band structure is in progress.
bool GraveloxMultibandView::structureEditOpen() const noexcept
{
    return (processor.bandStructureSequence.load (std::memory_order_acquire) & 1) != 0;
}

// The flag keeps adding and removing the listener in pairs, so repeated calls with the same state
// do nothing.
void GraveloxMultibandView::setOutsideClickRegistered (bool on)
{
    if (on == outsideClickRegistered)
        return;
    outsideClickRegistered = on;
    if (on)
        juce::Desktop::getInstance().addGlobalMouseListener (&detectorOutsideClick);
    else
        juce::Desktop::getInstance().removeGlobalMouseListener (&detectorOutsideClick);
}

void GraveloxMultibandView::dropTypedValues()
{
    if (detectorEditBand >= 0)
        finishDetectorEdit (false);
    if (editEdge >= 0)
        finishFrequencyEdit (false);
}

//======================================================================================================
// Model

void GraveloxMultibandView::syncBands()
{
    // Leaves the cache at its last complete state; a later call picks up the finished edit.
    if (structureEditOpen())
        return;

    // Edits and drags opened under another band count are dropped before anything else, since
    // their band and edge indices may now mean a different band.
    const int n = processor.bandCount();
    if (detectorEditBand >= 0 && detectorEditBandCount != n)
        finishDetectorEdit (false);
    if (editEdge >= 0 && editBandCount != n)
        finishFrequencyEdit (false);
    if (detectorDragBand >= 0 && detectorDragBandCount != n)
        finishDetectorDrag (false);

    const auto fresh = processor.bandRanges (n);
    // Needs n to be at least 1, or the limits of the clamp would be reversed.
    const int d = juce::jlimit (0, n - 1, activeBand);
    const auto detector = processor.detectorRange (d);
    const bool overridden = processor.detectorRangeOverridden (d);
    if (! sameRange (detector, cachedDetectorRange) || overridden != cachedDetectorOverridden)
    {
        cachedDetectorRange = detector;
        cachedDetectorOverridden = overridden;
        if (detectorEditBand >= 0)
            positionDetectorEditor();
        repaint();
    }

    const auto enabled = (unsigned)processor.enabledBandMask();
    const int solo = processor.soloBand.load();
    // The loop compares all five slots, so a change in a slot beyond n also refreshes the cache.
    bool changed = n != cachedBandCount || enabled != cachedEnabledMask || solo != cachedSoloBand;
    for (int b = 0; b < 5 && ! changed; ++b)
        changed = ! sameRange (fresh[(size_t)b], ranges[(size_t)b]);
    if (changed)
    {
        // Must come before the linkedEdge check below, which reads the cached ranges and count.
        ranges = fresh;
        cachedBandCount = bandCount = n;
        cachedEnabledMask = enabled;
        cachedSoloBand = solo;
        if (editEdge >= 0)
        {
            // A typed edge survives only while it exists and still has the partner held in
            // editPartner; otherwise the value could land on a different set of edges.
            if (linkedEdge (editEdge) == editPartner && editEdge < 2 * n)
                positionFrequencyEditor();
            else
                finishFrequencyEdit (false);
        }
        repaint();
    }

    if (activeBand >= n)
        selectBand (n - 1);
    // Bits of vanished bands are cut: with n = 3 the mask is 7, so a selection of bands 3 and 4
    // (24) becomes 0 and falls back to the active band.
    selectionMask &= (1u << n) - 1u;
    rangeAnchor = juce::jlimit (0, n - 1, rangeAnchor);
    if (selectionMask == 0)
        selectionMask = 1u << juce::jlimit (0, n - 1, activeBand);
}

// Clamps against the cached count, not the processor's, so the result can index ranges even before
// the next sync.
int GraveloxMultibandView::clampedActiveBand() const noexcept
{
    return juce::jlimit (0, cachedBandCount - 1, activeBand);
}

GraveloxMB::BandRange GraveloxMultibandView::shownDetectorRange() const
{
    const int d = clampedActiveBand();
    if (detectorDragBand == d && detectorDragChanged)
        return detectorDragRange;
    return processor.detectorRange (d);
}

//======================================================================================================
// Lifecycle

void GraveloxMultibandView::visibilityChanged()
{
    if (isVisible())
    {
        syncBands();
        return;
    }
    // Hiding the view cancels what is in progress and ends solo, which would otherwise stay on
    // with its handle out of sight.
    finishDetectorDrag (false);
    dropTypedValues();
    processor.soloBand.store (-1);
    finishBandDrag (false);
}

void GraveloxMultibandView::resized()
{
    if (editEdge >= 0)
        positionFrequencyEditor();
    else if (detectorEditBand >= 0)
        positionDetectorEditor();
}

void GraveloxMultibandView::mouseExit (const juce::MouseEvent&)
{
    // A negative position stands for no mouse over the view.
    lastMouse = { -1.0f, -1.0f };
    repaint();
}

//======================================================================================================
// Geometry

float GraveloxMultibandView::parentWidth() const noexcept
{
    const auto* parent = getParentComponent();
    return (float)(parent != nullptr ? parent->getWidth() : getWidth());
}

// Layout sizes scale with the parent: 1 at a width of 900 px.
float GraveloxMultibandView::unit() const noexcept
{
    return parentWidth() / 900.0f;
}

// The 23 px floor holds up to a parent width of about 821 px; at 900 px the strip is 25.2 px.
float GraveloxMultibandView::topStripHeight() const noexcept
{
    return std::max (23.0f, 0.028f * parentWidth());
}

// Takes the vertical extent from the analyser and the horizontal one from this view. Subtracting
// getY() is right only while both components share a parent. With the analyser at y 100 and 1000 x
// 500 px, and this view 1000 px wide at y 100, start is 140 and end 535.5, giving x 31, y 40,
// width 938 and height 395.5.
juce::Rectangle<float> GraveloxMultibandView::plot() const
{
    const auto a = analyzer.getBounds().toFloat();
    const float start = a.getY() + 0.08f * a.getHeight();
    const float end = start + std::max (0.0f, 0.84f * a.getHeight()) - 0.025f * std::max (0.0f, 0.98f * a.getWidth());
    const float inset = (float)juce::roundToInt (0.031f * (float)getWidth());
    return { inset, start - (float)getY(), std::max (0.0f, (float)getWidth() - 2.0f * inset),
             std::max (0.0f, end - start) };
}

float GraveloxMultibandView::xFor (float hz) const
{
    const auto p = plot();
    // Positive infinity goes to the right end; NaN and negative infinity go to the left end, so
    // the result stays inside the plot.
    const float c = std::isfinite (hz) ? juce::jlimit (20.0f, 20000.0f, hz) : (hz > 0.0f ? 20000.0f : 20.0f);
    // 200 Hz lies a third of the way across, since ln 10 is a third of ln 1000.
    return p.getX() + std::log (c / 20.0f) / lnThousand * p.getWidth();
}

// Inverse of xFor within the plot. An x beyond either side reads as 20 or 20000 Hz, and the width
// floor of 1 avoids dividing by zero in an empty plot.
float GraveloxMultibandView::freqAt (float x) const
{
    const auto p = plot();
    float t = (x - p.getX()) / std::max (p.getWidth(), 1.0f);
    t = std::isfinite (t) ? juce::jlimit (0.0f, 1.0f, t) : 0.0f;
    return 20.0f * std::pow (1000.0f, t);
}

// Accepts edges of all five slots, not just the cached bands; an index outside them reads as 20
// Hz.
float GraveloxMultibandView::edgeFrequency (int edge) const noexcept
{
    if (edge < 0 || edge >= 10)
        return 20.0f;
    const auto& r = ranges[(size_t)(edge / 2)];
    return (edge & 1) != 0 ? r.high : r.low;
}

float GraveloxMultibandView::edgeX (int edge) const
{
    return xFor (edgeFrequency (edge));
}

// The only possible partner of a high edge is the next band's low edge, and the reverse. With two
// bands meeting at 500 Hz, edges 1 and 2 return each other, while the outer edges 0 and 3 return
// -1.
int GraveloxMultibandView::linkedEdge (int edge) const noexcept
{
    const int n2 = 2 * cachedBandCount;
    if (edge < 0 || edge >= n2)
        return -1;
    const int candidate = (edge & 1) != 0 ? edge + 1 : edge - 1;
    if (candidate < 0 || candidate >= n2)
        return -1;
    // Exact equality: a NaN never links.
    return edgeFrequency (edge) == edgeFrequency (candidate) ? candidate : -1;
}

// Both limits are inclusive, so at a shared crossover the lower band wins. An x outside the plot
// is tested as the frequency at the nearer end.
int GraveloxMultibandView::bandAt (float x, float* hz) const
{
    const float f = freqAt (x);
    if (hz != nullptr)
        *hz = f;
    for (int b = 0; b < cachedBandCount; ++b)
        if (ranges[(size_t)b].low <= f && f <= ranges[(size_t)b].high)
            return b;
    return -1;
}

juce::Rectangle<float> GraveloxMultibandView::edgeGrip (int edge) const
{
    if (edge < 0 || edge >= 2 * cachedBandCount)
        return {};
    const auto p = plot();
    const float u = unit();
    const int band = edge / 2;
    const float xl = xFor (ranges[(size_t)band].low), xh = xFor (ranges[(size_t)band].high);
    // Each grip lies inside its own band and takes at most 32% of it, so the two never meet. At
    // unit 1 a 100 px band gets 9 px grips and a 10 px band 3.2 px ones. A band without width
    // yields an empty grip, which edgeAt skips.
    const float gw = std::min (0.32f * (xh - xl), 9.0f * u);
    float x = (edge & 1) != 0 ? xh - gw : xl;
    x = juce::jlimit (p.getX(), p.getX() + std::max (0.0f, p.getWidth() - gw), x);
    const float y = juce::jlimit (p.getY(), p.getY() + std::max (0.0f, p.getHeight() - 22.0f * u),
                                  p.getY() + 0.5f * p.getHeight() - 11.0f * u);
    return { x, y, std::min (p.getWidth(), std::max (0.0f, gw)), std::min (p.getHeight(), 22.0f * u) };
}

juce::Rectangle<float> GraveloxMultibandView::linkedGrip (int edge) const
{
    const int partner = linkedEdge (edge);
    if (partner < 0)
        return edgeGrip (edge);
    return unionIgnoringEmpty (edgeGrip (edge), edgeGrip (partner));
}

juce::Rectangle<float> GraveloxMultibandView::bandActionHandle (int band, int slot) const
{
    // Slots count from the band's right end: power, then remove if there is more than one band,
    // then solo. A single band therefore has two slots, with solo in slot 1.
    const int n = cachedBandCount > 1 ? 3 : 2;
    if (band < 0 || band >= cachedBandCount || slot < 0 || slot > n - 1)
        return {};
    const auto p = plot();
    const float u = unit();
    const float xl = xFor (ranges[(size_t)band].low), xh = xFor (ranges[(size_t)band].high);
    const float bw = xh - xl;
    const float margin = std::min (0.04f * bw, 3.0f * u);
    const float spacing = std::min (0.02f * bw, 2.0f * u);
    // Handles shrink so that all of them fit the band. At unit 1 a 60 px band with three slots has
    // margins of 2.4, gaps of 1.2 and handles of (60 - 4.8 - 2.4) / 3 = 17.6 px; wider bands stop
    // at 21 px.
    const float size = juce::jlimit (0.0f, 21.0f * u, (bw - 2.0f * margin - (float)(n - 1) * spacing) / (float)n);
    const float x = xh - margin - size - (float)slot * (spacing + size);
    return { x, p.getY() + 2.0f * u, size, topStripHeight() - 4.0f * u };
}

namespace
{
int firstHandleContaining (const GraveloxMultibandView& v, juce::Point<float> p, int slot)
{
    if (v.plot().isEmpty())
        return -1;
    for (int b = 0; b < v.cachedBandCount; ++b)
    {
        const auto r = v.bandActionHandle (b, slot);
        if (! r.isEmpty() && r.contains (p))
            return b;
    }
    return -1;
}
} // namespace

int GraveloxMultibandView::powerAt (juce::Point<float> p) const
{
    return firstHandleContaining (*this, p, 0);
}

// With one band slot 1 is the solo handle, so this must refuse before testing it.
int GraveloxMultibandView::deleteAt (juce::Point<float> p) const
{
    return cachedBandCount > 1 ? firstHandleContaining (*this, p, 1) : -1;
}

int GraveloxMultibandView::soloAt (juce::Point<float> p) const
{
    return firstHandleContaining (*this, p, cachedBandCount > 1 ? 2 : 1);
}

bool GraveloxMultibandView::inBandTop (juce::Point<float> p) const
{
    const auto pr = plot();
    return ! pr.isEmpty() && pr.contains (p) && p.y < pr.getY() + topStripHeight();
}

// Works in two rounds. Grips, widened by 2 px, are tried first and the nearest centre wins; only
// when none is hit does the distance to the edge lines count. A grip therefore beats a line that
// is closer to the mouse.
int GraveloxMultibandView::edgeAt (juce::Point<float> p) const
{
    const auto pr = plot();
    if (pr.isEmpty() || ! pr.contains (p))
        return -1;
    const int n2 = 2 * cachedBandCount;

    int best = -1;
    float bestDistance = 0.0f;
    for (int e = 0; e < n2; ++e)
    {
        const auto grip = edgeGrip (e);
        if (grip.isEmpty() || ! grip.expanded (2.0f).contains (p))
            continue;
        const float d = grip.getCentre().getDistanceFrom (p);
        if (best < 0 || d < bestDistance)
        {
            best = e;
            bestDistance = d;
        }
    }
    if (best >= 0)
        return best;

    // The reach is 5 px until the parent is about 833 px wide and grows from there, to 6 px at
    // 1000.
    const float radius = std::max (5.0f, 0.006f * parentWidth());
    for (int e = 0; e < n2; ++e)
    {
        const float x = edgeX (e);
        const float d = std::abs (p.x - x);
        if (! (d < radius))
            continue;
        if (best < 0 || d < bestDistance)
        {
            best = e;
            bestDistance = d;
        }
        else if (d == bestDistance && ((p.x < x) == ((e & 1) != 0)))
        {
            // A linked pair at one x: left of the line the lower band's high edge, else the upper's low edge.
            best = e;
        }
    }
    return best;
}

// Places a label beside its edge in the room left by the neighbouring edges. A low edge prefers
// the right and a high edge the left, which is inside their band; a linked edge takes the roomier
// side. An empty result means an empty plot or an edge outside the cached bands.
juce::Rectangle<float> GraveloxMultibandView::frequencyLabelBounds (int edge, float widthUnits, float heightUnits) const
{
    const auto p = plot();
    if (p.isEmpty() || edge < 0 || edge >= 2 * cachedBandCount)
        return {};
    const float u = unit();
    const float pad = std::max (2.0f, 4.0f * u);
    // Rounding puts linked edges on the same whole pixel, so the strict comparisons below ignore
    // the partner and it takes no room away.
    const auto roundedX = [&] (int e)
    { return (float)juce::roundToInt (juce::jlimit (p.getX() + 1.0f, p.getRight() - 1.0f, edgeX (e))); };

    const float ex = roundedX (edge);
    float leftLimit = p.getX(), rightLimit = p.getRight();
    for (int e = 0; e < 2 * cachedBandCount; ++e)
    {
        const float x = roundedX (e);
        if (x < ex)
            leftLimit = std::max (leftLimit, x + pad);
        else if (x > ex)
            rightLimit = std::min (rightLimit, x - pad);
    }
    float roomLeft = std::max (0.0f, ex - pad - leftLimit);
    float roomRight = std::max (0.0f, rightLimit - ex - pad);
    const float want = widthUnits * u;

    // Say the unit is 1, a low edge sits at 100 with neighbours at 20 and 150, and 66 px are
    // wanted. The right offers 42 px and the left 72, so the label moves left at full width.
    bool right;
    if (linkedEdge (edge) >= 0)
        right = roomLeft <= roomRight;
    else if ((edge & 1) == 0)
        right = ! (want > roomRight && roomRight < roomLeft);
    else
        right = want > roomLeft && roomLeft < roomRight;
    float width = std::min (right ? roomRight : roomLeft, want);

    // When less than 25 units (or the wanted width, if smaller) remains, the neighbours are
    // ignored and the label may cover them, limited only by the plot.
    if (std::min (25.0f * u, want) > width)
    {
        roomLeft = std::max (0.0f, ex - pad - p.getX());
        roomRight = std::max (0.0f, p.getRight() - ex - pad);
        right = roomLeft <= roomRight;
        width = std::min (right ? roomRight : roomLeft, want);
    }

    float x = right ? ex + pad : ex - pad - width;
    float y = linkedGrip (edge).getBottom() + 4.0f * u;
    const float h = heightUnits * u;
    x = juce::jlimit (p.getX(), p.getX() + std::max (0.0f, p.getWidth() - width), x);
    y = juce::jlimit (p.getY(), p.getY() + std::max (0.0f, p.getHeight() - h), y);
    return { x, y, std::min (p.getWidth(), width), std::min (p.getHeight(), h) };
}

int GraveloxMultibandView::frequencyLabelAt (juce::Point<float> p) const
{
    const auto pr = plot();
    if (pr.isEmpty() || ! pr.contains (p))
        return -1;
    const int hovered = edgeAt (p);
    const int hoveredPartner = linkedEdge (hovered);
    // A linked pair answers through one label, reported as the lower band's high edge; its low
    // edge is skipped.
    const auto isPairLow = [this] (int e) { return (e & 1) == 0 && linkedEdge (e) >= 0; };

    // The first pass tests labels of selected bands and of the hovered edge with its partner, so
    // these win where labels overlap. The second pass tests the rest as well.
    for (int pass = 0; pass < 2; ++pass)
    {
        for (int e = 2 * cachedBandCount - 1; e >= 0; --e)
        {
            if (isPairLow (e))
                continue;
            if (pass == 0)
            {
                // Either band of a linked pair being selected is enough. The hovered >= 0 test
                // below keeps two missing partners, both -1, from counting as a match.
                const int partner = linkedEdge (e);
                const bool shown = (selectionMask & (1u << (e / 2))) != 0 ||
                                   (partner >= 0 && (selectionMask & (1u << (partner / 2))) != 0) || e == hovered ||
                                   (hovered >= 0 && (partner == hovered || hoveredPartner == e));
                if (! shown)
                    continue;
            }
            if (frequencyLabelBounds (e, 66.0f, 17.0f).contains (p))
                return e;
        }
    }
    return -1;
}

// Follows the tighter of height and width, so the detector track shrinks in a low plot: 108 px
// high gives at most 0.8. The floor of 0.1 keeps it above zero.
float GraveloxMultibandView::detectorScale() const
{
    return std::max (0.1f, std::min (plot().getHeight() / 135.0f, unit()));
}

juce::Rectangle<float> GraveloxMultibandView::detectorLane() const
{
    const auto p = plot();
    const float t = detectorScale();
    return { p.getX(), p.getBottom() - 34.0f * t, p.getWidth(), std::max (0.0f, 10.0f * t) };
}

// End 0 is the low label, any other value the high one. Both ends are computed from the same
// widths, so the pair keeps its gap.
juce::Rectangle<float> GraveloxMultibandView::detectorLabelBounds (int end, BandRange r) const
{
    const auto p = plot();
    if (p.isEmpty())
        return {};
    const float t = detectorScale();
    const auto clampedX = [&] (float hz)
    { return (float)juce::roundToInt (juce::jlimit (p.getX() + 1.0f, p.getRight() - 1.0f, xFor (hz))); };
    const float xl = clampedX (r.low), xh = clampedX (r.high);
    const float gap = std::min (0.15f * p.getWidth(), 16.0f * t);
    const float maxW = juce::jlimit (0.0f, 66.0f * t, (p.getWidth() - gap) / 2.0f);
    const float minW = std::min (42.0f * t, maxW);
    const float pad = std::max (2.0f, 4.0f * t);
    const float fit = std::min (std::max (0.0f, (xh - xl - 2.0f * pad - gap) / 2.0f), maxW);
    const float y = p.getBottom() - 34.0f * t + std::max (0.0f, 10.0f * t) + t;

    float x, w;
    // At scale 1 in a wide plot, a 120 px range leaves (120 - 8 - 16) / 2 = 48 px per label, so
    // both fit inside it. An 80 px range leaves 28, below the minimum of 42, so the labels become
    // a 100 px pair centred on the range and overhang it by 10 px on each side.
    if (fit >= minW)
    {
        w = fit;
        x = end == 0 ? xl + pad : xh - pad - fit;
    }
    else
    {
        w = minW;
        // The pair is then pushed back into the plot, with the left side taking priority if it
        // can't fit.
        float left = (xh + xl - (2.0f * minW + gap)) / 2.0f;
        if (left < p.getX())
            left = p.getX();
        else
            left = std::min (std::max (p.getRight() - (2.0f * minW + gap), p.getX()), left);
        x = end == 0 ? left : left + minW + gap;
    }
    return { x, y, w, 13.0f * t };
}

juce::Rectangle<float> GraveloxMultibandView::detectorConnectionBounds (BandRange r) const
{
    const auto lo = detectorLabelBounds (0, r), hi = detectorLabelBounds (1, r);
    return { lo.getRight(), lo.getY(), std::max (0.0f, hi.getX() - lo.getRight()), lo.getHeight() };
}

int GraveloxMultibandView::detectorEdgeAt (juce::Point<float> p, BandRange r) const
{
    const auto pr = plot();
    if (pr.isEmpty())
        return -1;
    const float t = detectorScale();
    const auto lane = detectorLane();
    const auto clampedX = [&] (float hz)
    { return (float)juce::roundToInt (juce::jlimit (pr.getX() + 1.0f, pr.getRight() - 1.0f, xFor (hz))); };
    const float xl = clampedX (r.low), xh = clampedX (r.high);
    // Each handle takes 45% of the range, held between 3 and 8 scaled px. On a short range the
    // widened handles overlap, and the nearer end then wins, with a tie going to the low end.
    const float hw = std::min (std::max (0.45f * (xh - xl), 3.0f * t), 8.0f * t);
    const float hy =
        juce::jlimit (pr.getY(), pr.getY() + std::max (0.0f, pr.getHeight() - 10.0f * t), lane.getCentreY() - 5.0f * t);
    const auto handle = [&] (float x)
    {
        x = juce::jlimit (pr.getX(), pr.getX() + std::max (0.0f, pr.getWidth() - hw), x);
        return juce::Rectangle<float> (x, hy, hw, 10.0f * t).expanded (std::max (2.0f, 3.0f * t));
    };
    const bool inLow = handle (xl).contains (p), inHigh = handle (xh - hw).contains (p);
    if (inLow && inHigh)
        return std::abs (p.x - xh) < std::abs (p.x - xl) ? 1 : 0;
    if (inLow)
        return 0;
    if (inHigh)
        return 1;
    return -1;
}

bool GraveloxMultibandView::detectorHoverRelevant (juce::Point<float> p) const
{
    if (valueDisplayMode == 2)
        return false;
    const auto pr = plot();
    if (pr.isEmpty())
        return false;
    const float t = detectorScale();
    const auto lane = detectorLane();
    // Reaches from 2 scaled px above the lane to 1 below the labels, cut to the plot.
    const auto region =
        juce::Rectangle<float> (pr.getX(), lane.getY() - 2.0f * t, pr.getWidth(), 27.0f * t).getIntersection (pr);
    if (! region.contains (p))
        return false;
    const int d = clampedActiveBand();
    const auto r = shownDetectorRange();
    // The detector range may lie outside its band, so the mouse counts over either one, as well as
    // over the labels, which can overhang a short range.
    const bool inBand = p.x >= xFor (ranges[(size_t)d].low) && p.x <= xFor (ranges[(size_t)d].high);
    const bool inRange = p.x >= xFor (r.low) && p.x <= xFor (r.high);
    return inBand || inRange || detectorLabelBounds (0, r).contains (p) || detectorLabelBounds (1, r).contains (p) ||
           detectorConnectionBounds (r).contains (p);
}

// In mode 0 a point counts only where detectorHoverRelevant accepts it, so clicks elsewhere on the
// lane fall through. In mode 1 the lane hits across its full width.
bool GraveloxMultibandView::detectorHit (juce::Point<float> p) const
{
    const auto pr = plot();
    if (valueDisplayMode == 2 || pr.isEmpty() || ! pr.contains (p))
        return false;
    if (valueDisplayMode == 0 && ! detectorHoverRelevant (p))
        return false;
    const float t = detectorScale();
    const auto r = shownDetectorRange();
    return detectorLane().expanded (0.0f, 2.0f * t).contains (p) || detectorLabelBounds (0, r).contains (p) ||
           detectorLabelBounds (1, r).contains (p) || detectorConnectionBounds (r).contains (p);
}

// A split inside a band needs a factor of 1.18 to each edge: a band from 100 to 1000 Hz accepts
// about 118 to 847 Hz, and one spanning less than about 1.39 accepts none.
bool GraveloxMultibandView::canAdd (float x) const
{
    const auto pr = plot();
    if (cachedBandCount >= 5 || pr.isEmpty() || x < pr.getX() || x > pr.getRight())
        return false;
    const float f = freqAt (x);
    for (int b = 0; b < cachedBandCount; ++b)
    {
        const auto& r = ranges[(size_t)b];
        if (r.low <= f && f <= r.high)
            return f >= 1.18f * r.low && f <= r.high / 1.18f;
    }
    // Gap g lies below band g, with 20 Hz and the processor's highest crossover as outer limits.
    // Only the size of the gap matters, not the position in it: 1000 to 1200 Hz is accepted, 1000
    // to 1100 Hz refused.
    for (int g = 0; g <= cachedBandCount; ++g)
    {
        const float lower = g == 0 ? 20.0f : ranges[(size_t)(g - 1)].high;
        const float upper = g == cachedBandCount ? processor.maxCrossoverHz() : ranges[(size_t)g].low;
        if (lower < f && f < upper)
            return upper >= 1.18f * lower;
    }
    return false;
}

// Accepts a thin strip from 10 to 2 units above the plot's bottom, and only while no drag or typed
// value is open. The detector track and frequency labels come first where they reach into it.
bool GraveloxMultibandView::addBandAtBottom (juce::Point<float> p) const
{
    const auto pr = plot();
    if (isBandDragActive() || editEdge >= 0 || detectorEditBand >= 0 || detectorDragBand >= 0 || pr.isEmpty())
        return false;
    const float u = unit();
    if (p.y < pr.getBottom() - 10.0f * u || p.y > pr.getBottom() - 2.0f * u)
        return false;
    if (p.x < pr.getX() || p.x > pr.getRight())
        return false;
    return ! detectorHit (p) && frequencyLabelAt (p) < 0 && canAdd (p.x);
}

/*
 * Turns typed text into crossover and detector frequencies, and handles mouse work on the detector
 * track and the help texts for the plot. One text editor serves both kinds of edit: editEdge marks
 * an open crossover edit and detectorEditBand an open detector edit, with -1 meaning none. An edit
 * or drag notes the band count when it starts, so that a later change of structure can be noticed.
 * A detector drag works on detectorDragRange alone and reaches the processor in one call when it
 * is committed. Edges are numbered 2 * band for the low end and 2 * band + 1 for the high end.
 */
#include "GraveloxNumberText.h"
#include "ui/views/GraveloxMultibandView.h"

#include <cmath>

namespace
{
// Brings a range into bounds: low at least 20 Hz, high at most top, and high at least 1.18 times
// low. Low is settled first because the limit for high depends on it: 500 to 510 Hz becomes 500 to
// 590 Hz.
GraveloxMB::BandRange validDetectorRange (GraveloxMB::BandRange r, float maxHz)
{
    // With top held at 100 Hz or more, top / 1.18 is at least about 84.7, so the interval for low
    // cannot be empty.
    const float top = std::min (20000.0f, std::max (100.0f, maxHz));
    float low = std::isfinite (r.low) ? r.low : 20.0f;
    low = juce::jlimit (std::min (20.0f, top / 1.18f), top / 1.18f, low);
    float high = std::isfinite (r.high) ? r.high : top;
    high = juce::jlimit (1.18f * low, top, high);
    return { low, high };
}
} // namespace

//======================================================================================================
// Text

bool GraveloxMultibandView::parseFrequencyEntry (const juce::String& text, float& out)
{
    // A comma counts as a decimal point, not as a thousands separator: "1,5k" becomes "1.5k" and
    // ends up as 1500 Hz.
    auto s = text.trim().toLowerCase().replaceCharacter (',', '.');
    double multiplier = 1.0;
    // "khz" has to be tested before "hz", because it ends in "hz" too; the other order would leave
    // "1.5k", which the digit check below refuses.
    if (s.endsWith ("khz"))
    {
        s = s.dropLastCharacters (3).trim();
        multiplier = 1000.0;
    }
    else if (s.endsWith ("k"))
    {
        s = s.dropLastCharacters (1).trim();
        multiplier = 1000.0;
    }
    else if (s.endsWith ("hz"))
    {
        s = s.dropLastCharacters (2).trim();
    }
    if (s.isEmpty())
        return false;

    // The whole rest must be a plain decimal number: never read a leading part of it.
    int digits = 0, points = 0;
    // Signs, exponents and inner spaces fail here, so "-5", "1e3" and "1 000" are refused as a
    // whole.
    for (auto c : s)
    {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else
            return false;
    }
    if (digits == 0 || points > 1)
        return false;

    double number = 0.0;
    if (! GraveloxNumberText::parse (s, number))
        return false;
    const double value = number * multiplier;
    // The limits apply after the multiplier: "2000000k" gives 2e9 and is refused, as is zero. The
    // caller's out keeps its old value on every failure.
    if (! std::isfinite (value) || ! (value > 0.0) || value > 1.0e9)
        return false;
    out = (float)value;
    return true;
}

// Gives an empty string for a non-finite value. The unit is chosen from the unrounded value, and
// whole Hz are shown below 1000, so 440.4 reads "440 Hz".
juce::String GraveloxMultibandView::formatFrequency (float hz)
{
    if (! std::isfinite (hz))
        return {};
    if (hz < 1000.0f)
        return juce::String (juce::roundToInt (hz)) + " Hz";
    return GraveloxNumberText::fixed (hz / 1000.0f, 2) + " kHz";
}

void GraveloxMultibandView::updateFrequencyEditorColours()
{
    ++frequencyEditorRecolours;
    frequencyEditor.setColour (juce::TextEditor::backgroundColourId, panelColour.darker (0.65f));
    frequencyEditor.setColour (juce::TextEditor::textColourId, textColour.brighter (0.12f));
    frequencyEditor.setColour (juce::TextEditor::outlineColourId, accentColour.withAlpha (0.65f));
    frequencyEditor.setColour (juce::TextEditor::focusedOutlineColourId, accentColour);
    frequencyEditor.setColour (juce::TextEditor::highlightColourId, juce::Colours::transparentBlack);
    frequencyEditor.setColour (juce::TextEditor::highlightedTextColourId, textColour.brighter (0.15f));
    // In a JUCE TextEditor a new text colour applies to text inserted later, so text already in
    // the box has to be recoloured separately.
    frequencyEditor.applyColourToAllText (textColour.brighter (0.12f));
}

//======================================================================================================
// Typed crossover frequency

void GraveloxMultibandView::beginFrequencyEdit (int edge)
{
    const int n = cachedBandCount;
    // Edge numbers run from 0 to 2 * n - 1. A number outside that range is ignored before any
    // running drag is disturbed.
    if (edge < 0 || edge >= 2 * n)
        return;
    // A running band drag is ended without commit, so the edit starts from the edge position
    // without that preview.
    finishBandDrag (false);
    dropTypedValues();
    editEdge = edge;
    // An edge has a partner when the facing edge of the next band sits at exactly the same
    // frequency. A high edge (odd) looks one number up and a low edge (even) one number down, so
    // edges 1 and 2 can form a pair. Edge 0 and the last edge have no facing edge and get -1.
    if ((edge & 1) != 0)
        editPartner = edge + 1 < 2 * n && edgeFrequency (edge + 1) == edgeFrequency (edge) ? edge + 1 : -1;
    else
        editPartner = edge > 0 && edgeFrequency (edge - 1) == edgeFrequency (edge) ? edge - 1 : -1;
    editBandCount = n;
    // The box starts with whole Hz and no unit; an edge at 440.6 Hz shows 441. The false argument
    // keeps setText from sending a change message.
    frequencyEditor.setText (juce::String (juce::roundToInt (edgeFrequency (edge))), false);
    positionFrequencyEditor();
    frequencyEditor.setVisible (true);
    frequencyEditor.toFront (false);
    // Focus is taken after the editor is made visible, since a hidden component cannot hold
    // keyboard focus.
    frequencyEditor.grabKeyboardFocus();
    frequencyEditor.selectAll();
    repaint();
}

void GraveloxMultibandView::positionFrequencyEditor()
{
    if (editEdge < 0)
        return;
    const float u = unit();
    frequencyEditor.applyFontToAllText (
        juce::Font (labelTypeface != nullptr ? juce::Font (labelTypeface) : juce::Font())
            .withHeight (std::max (10.0f, 13.0f * u)));
    // The height argument rises above 21 once u falls below about 0.9; at u = 0.5 it is 38. The
    // 0.01 floor prevents division by zero.
    const auto r = frequencyLabelBounds (editEdge, 76.0f, std::max (21.0f, 19.0f / std::max (u, 0.01f)));
    frequencyEditor.setBounds (r.toNearestInt());
}

void GraveloxMultibandView::finishFrequencyEdit (bool apply)
{
    // Both kinds of edit end through this method, and an open detector edit takes precedence over
    // a crossover edit.
    if (detectorEditBand >= 0)
    {
        finishDetectorEdit (apply);
        return;
    }
    if (editEdge < 0)
        return;
    // The edit state is copied and cleared before the editor is hidden. Hiding can move the
    // keyboard focus, and a nested call made from there then stops at the check above instead of
    // applying the text twice.
    const int edge = editEdge, partner = editPartner, count = editBandCount;
    editEdge = editPartner = -1;
    editBandCount = 0;
    const auto text = frequencyEditor.getText();
    frequencyEditor.setVisible (false);

    float typed = 0.0f;
    // The text is dropped if it does not parse, if a structure edit is open, or if the band count
    // has changed since the edit began, because edge would then point at another band.
    if (apply && parseFrequencyEntry (text, typed) && ! structureEditOpen() && processor.bandCount() == count &&
        edge < 2 * count)
    {
        ranges = processor.bandRanges (count);
        // The link is tested again on fresh ranges. If the edge has gained or lost its partner
        // since the edit began, nothing is written.
        if (linkedEdge (edge) == partner)
        {
            const int k = edge / 2;
            const auto& r = ranges;
            double lo, hi;
            int pairLow = -1;
            if (partner >= 0)
            {
                // A linked pair moves as one crossover and may go as far as both bands keep a
                // ratio of 1.18. With a lower band starting at 105 Hz and an upper band ending at
                // 2000 Hz, the limits are 123.9 and 1694.9.
                pairLow = juce::jmin (edge, partner) / 2;
                lo = 1.18 * (double)r[(size_t)pairLow].low;
                hi = (double)r[(size_t)(pairLow + 1)].high / 1.18;
            }
            else if ((edge & 1) != 0)
            {
                lo = 1.18 * (double)r[(size_t)k].low;
                // A free edge may touch the neighbouring band but not enter it; the outermost
                // edges stop at 20 Hz and at maxCrossoverHz().
                hi = k == count - 1 ? (double)processor.maxCrossoverHz() : (double)r[(size_t)(k + 1)].low;
            }
            else
            {
                lo = k == 0 ? 20.0 : (double)r[(size_t)(k - 1)].high;
                hi = (double)r[(size_t)k].high / 1.18;
            }
            // Rounding inwards keeps whole-Hz results inside the limits: 123.9 to 1694.9 becomes
            // 124 to 1694, and a typed 50 ends up as 124. If no whole number is left between them,
            // the entry has no effect.
            lo = std::ceil (lo);
            hi = std::floor (hi);
            if (lo <= hi)
            {
                const float f = (float)juce::jlimit (lo, hi, (double)std::llround ((double)typed));
                NewProjectAudioProcessor::BandEdgeEdits edits{};
                int used = 0;
                if (pairLow >= 0)
                {
                    // Going up, the lower band's high edge comes first; going down, the upper
                    // band's low edge does. Taken in list order, the two bands overlap between the
                    // edits instead of leaving a gap.
                    const bool upward = f >= r[(size_t)pairLow].high;
                    edits[0] = { upward ? 2 * pairLow + 1 : 2 * pairLow + 2, f };
                    edits[1] = { upward ? 2 * pairLow + 2 : 2 * pairLow + 1, f };
                    used = 2;
                }
                else
                {
                    edits[0] = { edge, f };
                    used = 1;
                }
                processor.setBandEdges (edits, used, count);
                syncBands();
            }
        }
    }
    repaint();
}

//======================================================================================================
// Detector track

void GraveloxMultibandView::detectorMouseDown (const juce::MouseEvent& e)
{
    lastMouse = e.position;
    setMouseCursor (juce::MouseCursor::NormalCursor);
    // The crossover edit and the band drag are left as they are while a structure edit is open.
    if (structureEditOpen())
        return;
    finishBandDrag (false);
    // A press on the track applies an open crossover edit. mouseDown() has already closed a
    // detector edit, so this call reaches the crossover branch.
    if (editEdge >= 0)
        finishFrequencyEdit (true);
    pendingBodyClick = false;
    syncBands();

    const int n = cachedBandCount;
    // The track shows the active band's range, so the press acts on that band and not on the one
    // under the cursor.
    const int d = juce::jlimit (0, n - 1, activeBand);
    const auto r = processor.detectorRange (d);
    const auto& mods = e.mods;
    const auto p = e.position;

    // Modes 0 and 1 move the low or high end, 2 moves the whole range and -1 draws a new one. The
    // grab offset stores how far from the end the press landed, so the end does not jump to the
    // cursor on the first movement.
    const auto startDrag = [&] (int mode)
    {
        detectorDragChanged = false;
        detectorDragStart = detectorDragRange = r;
        detectorDragBand = d;
        detectorDragBandCount = n;
        detectorAnchorHz = freqAt (p.x);
        detectorPressX = p.x;
        detectorDragMode = mode;
        detectorGrabOffset = mode == 0 ? p.x - xFor (r.low) : (mode == 1 ? p.x - xFor (r.high) : 0.0f);
    };
    const auto reset = [&]
    {
        processor.resetDetectorRange (d, n);
        syncBands();
    };

    // Value labels are tested before the track, because a double-click there opens the editor
    // while one on the track resets the range. Where both labels contain the point, the low one
    // wins.
    for (int end = 0; end < 2; ++end)
    {
        if (! detectorLabelBounds (end, r).contains (p))
            continue;
        if (mods.isRightButtonDown())
            reset();
        else if (! mods.isLeftButtonDown())
            return;
        else if (e.getNumberOfClicks() <= 1)
            startDrag (end);
        else
        {
            detectorEditBand = d;
            detectorEditEnd = end;
            detectorEditBandCount = n;
            // The listener for outside clicks is needed only while this edit is open;
            // finishDetectorEdit() removes it again.
            setOutsideClickRegistered (true);
            frequencyEditor.setText (juce::String (juce::roundToInt (end == 0 ? r.low : r.high)), false);
            positionDetectorEditor();
            frequencyEditor.setVisible (true);
            frequencyEditor.toFront (false);
            frequencyEditor.grabKeyboardFocus();
            frequencyEditor.selectAll();
            repaint();
        }
        return;
    }

    if (mods.isRightButtonDown() || (mods.isLeftButtonDown() && e.getNumberOfClicks() >= 2))
    {
        reset();
        return;
    }
    if (! mods.isLeftButtonDown())
        return;
    // An end close to the cursor wins over the range between the ends, and a new range is drawn
    // only outside both.
    const int end = detectorEdgeAt (p, r);
    if (end >= 0)
        startDrag (end);
    else if (detectorConnectionBounds (r).contains (p) || (p.x >= xFor (r.low) && p.x <= xFor (r.high)))
        startDrag (2);
    else
        startDrag (-1);
}

void GraveloxMultibandView::detectorMouseDrag (const juce::MouseEvent& e)
{
    if (! e.mouseWasDraggedSinceMouseDown())
        return;
    // The remembered band index may mean another band after a change of count, so the drag is
    // given up without a write.
    if (processor.bandCount() != detectorDragBandCount)
    {
        finishDetectorDrag (false);
        repaint();
        return;
    }
    const float top = processor.maxCrossoverHz();
    const float x = e.position.x - (detectorDragMode == 0 || detectorDragMode == 1 ? detectorGrabOffset : 0.0f);
    const float at = freqAt (x);
    const float dragged = at < 20.0f ? 20.0f : std::min (at, top);
    auto r = detectorDragRange;
    switch (detectorDragMode)
    {
        case 0:
            // The moving end stops at a ratio of 1.18 from the fixed one: with high at 2000 Hz,
            // low gets no further than about 1695 Hz.
            r.low = std::min (r.high / 1.18f, dragged);
            break;
        case 1:
            r.high = std::max (1.18f * r.low, std::min (dragged, top));
            break;
        case 2:
        {
            // The move is computed from the range at press time, so steps do not add up rounding
            // errors. It is skipped when no ratio keeps both ends inside 20 Hz and top.
            const auto& s = detectorDragStart;
            if (top / s.high >= 20.0f / s.low)
            {
                // The full plot width stands for a factor of 1000. From 200 to 1000 Hz, half a
                // width to the right asks for about 31.6, but with top at 20000 the limit is 20,
                // giving 4000 to 20000 Hz.
                const float t =
                    juce::jlimit (-1.0f, 1.0f, (e.position.x - detectorPressX) / std::max (plot().getWidth(), 1.0f));
                const float ratio = juce::jlimit (20.0f / s.low, top / s.high, std::pow (1000.0f, t));
                r = { s.low * ratio, s.high * ratio };
            }
            break;
        }
        default:
            // The press position stays one end of the new range, so drawing works in both
            // directions.
            r = { std::min (dragged, detectorAnchorHz), std::max (dragged, detectorAnchorHz) };
            break;
    }
    detectorDragRange = validDetectorRange (r, top);
    detectorDragChanged = true;
    repaint();
}

// Ends a detector drag. The processor is written only on commit and only if the mouse really
// moved, so a plain click leaves the range alone.
void GraveloxMultibandView::finishDetectorDrag (bool commit)
{
    if (detectorDragBand < 0)
        return;
    const int band = detectorDragBand, count = detectorDragBandCount;
    const bool changed = detectorDragChanged;
    detectorDragBand = -1;
    detectorDragMode = -1;
    detectorDragChanged = false;
    if (changed && commit)
        processor.setDetectorRange (band, detectorDragRange, count);
    repaint();
}

void GraveloxMultibandView::positionDetectorEditor()
{
    if (detectorEditBand < 0)
        return;
    const auto p = plot();
    const float t = detectorScale();
    const auto box = detectorLabelBounds (detectorEditEnd, processor.detectorRange (detectorEditBand));
    frequencyEditor.applyFontToAllText (
        juce::Font (labelTypeface != nullptr ? juce::Font (labelTypeface) : juce::Font())
            .withHeight (std::max (9.0f, 13.0f * t)));
    // The box stays centred on the label but does not shrink with it below 16 pixels, unless the
    // plot itself is smaller.
    const float h = std::max (16.0f, 17.0f * t);
    auto r = juce::Rectangle<float> (box.getX(), box.getCentreY() - 0.5f * h, box.getWidth(), h);
    r = r.withSize (std::min (r.getWidth(), p.getWidth()), std::min (r.getHeight(), p.getHeight()));
    r = r.constrainedWithin (p);
    frequencyEditor.setBounds (r.toNearestInt());
}

void GraveloxMultibandView::finishDetectorEdit (bool apply)
{
    if (detectorEditBand < 0)
    {
        // The outside-click listener is taken off even when no edit is open, so it cannot outlive
        // the edit.
        setOutsideClickRegistered (false);
        return;
    }
    const int band = detectorEditBand, end = detectorEditEnd, count = detectorEditBandCount;
    // As with the crossover edit, the state is cleared before hiding so that a nested call finds
    // nothing to finish.
    detectorEditBand = detectorEditEnd = -1;
    detectorEditBandCount = 0;
    setOutsideClickRegistered (false);
    const auto text = frequencyEditor.getText();
    frequencyEditor.setVisible (false);

    float typed = 0.0f;
    if (apply && parseFrequencyEntry (text, typed) && band < count && count == processor.bandCount() &&
        ! structureEditOpen())
    {
        const auto r = processor.detectorRange (band);
        const float v = (float)std::llround ((double)typed);
        // Only the edited end changes, and it gives way to the other one. With low at 500 Hz, a
        // typed high of 520 becomes 590.
        GraveloxMB::BandRange next = r;
        if (end == 1)
            next.high = v < 1.18f * r.low ? 1.18f * r.low : std::min (v, processor.maxCrossoverHz());
        else
            next.low = v < 20.0f ? 20.0f : std::min (r.high / 1.18f, v);
        processor.setDetectorRange (band, next, count);
        syncBands();
    }
    repaint();
}

void GraveloxMultibandView::DetectorOutsideClick::mouseDown (const juce::MouseEvent& e)
{
    if (view.detectorEditBand < 0)
        return;
    auto* pressed = e.originalComponent;
    // Presses on the view reach its own mouseDown(), which closes the edit, and presses on its
    // children, such as the editor, must keep it open. Anything else discards the typed text.
    if (pressed != &view && ! view.isParentOf (pressed))
        view.finishDetectorEdit (false);
}

//======================================================================================================
// Help

bool GraveloxMultibandView::getHelpAt (juce::Point<float> p, juce::String& title, juce::String& text) const
{
    // No help is offered during a band drag or a crossover edit, and title and text are then left
    // unchanged.
    const auto pr = plot();
    if (isBandDragActive() || editEdge >= 0 || pr.isEmpty() || ! pr.contains (p))
        return false;
    const auto set = [&] (const char* t, const char* body)
    {
        title = t;
        text = body;
        return true;
    };
    // The first match wins, so small targets come before the edges and bands they may lie on.
    // Inside the plot the last return catches whatever remains, namely a gap between bands.
    if (detectorHit (p))
        return set ("Band Detector Range",
                    "Drag either frequency value to resize, drag the selected line to move the whole range, or draw "
                    "a new range on empty track space. Double-click a frequency value to enter Hz or kHz. "
                    "Double-click the track or right-click to follow the audio band again.");
    if (addBandAtBottom (p))
        return set ("Add Band", "Click + to split an existing band or create a new band in an empty frequency "
                                "range. Gravelox supports up to five bands.");
    if (deleteAt (p) >= 0)
        return set ("Remove Band", "Click X to remove this band. At least one band must remain.");
    if (powerAt (p) >= 0)
        return set ("Band Power", "Enable or bypass processing for this band without deleting its settings.");
    if (soloAt (p) >= 0)
        return set ("Solo Band", "Listen to this frequency band in isolation. Click the headphones again to return "
                                 "to the full signal.");
    if (frequencyLabelAt (p) >= 0)
        return set ("Crossover Frequency", "Double-click the frequency value to enter Hz or kHz directly. Enter "
                                           "applies, Escape cancels. Linked edges move together.");
    if (const int edge = edgeAt (p); edge >= 0)
    {
        if (linkedEdge (edge) < 0)
            return set ("Band Boundary", "Drag to adjust the frequency range. Double-click the grip to extend the "
                                         "band to its neighbour or the spectrum endpoint. Shift-drag joins "
                                         "neighbouring edges.");
        return set ("Linked Crossover", "Drag to move the shared crossover. Alt/Option-drag to detach one edge. "
                                        "Double-click the grip or right-click and choose Unlink band edges to "
                                        "separate the bands.");
    }
    if (bandAt (p.x) >= 0)
        return set ("Frequency Band",
                    "Click to select; drag to move the band. Ctrl (Windows) or Cmd (Mac) + click selects multiple "
                    "bands; Shift-click selects a range. Double-click to close adjacent gaps, or split the band when "
                    "already docked.");
    return set ("Unprocessed Frequency Range", "This gap is outside the active compression bands. Double-click or "
                                               "click + near the bottom to add a band, if space is available.");
}

/*
 * Drives the analyser with synthetic mouse, wheel and key events and checks what it writes to the
 * equaliser parameters. Events go in through a rig whose clock moves only when a test moves it,
 * and a recorder on the processor notes each gesture begin, value write and gesture end. Expected
 * positions and values come from a separate geometry model instead of the analyser's own mapping.
 * Where set-up writes or earlier presses must not count, the recorder is created after them. Most
 * tests end by checking that the gestures balance, since an unclosed one would leave a host
 * believing the control is still held.
 */
#include "support/GestureRecorder.h"
#include "support/MouseEvents.h"
#include "support/ProcessorFixture.h"
#include "ui/views/AnalyserRig.h"

#include <gtest/gtest.h>

#include <cmath>

using GraveloxTest::AnalyserRig;
using GraveloxTest::GestureRecorder;
using GraveloxTest::mouseEventAt;
using GraveloxTest::plainValue;
using GraveloxTest::setPlainValue;

namespace
{
// Point numbers start at 1, so id (2, "freq") gives "scEq2_freq".
juce::String id (int point, const char* suffix)
{
    return "scEq" + juce::String (point) + "_" + suffix;
}

/** Independent marker geometry for an analyser of width w and height h. */
struct Geometry
{
    // The fractions below turn 900 by 300 into a plot at x = 9, y = 24 that is 882 wide and 252
    // high.
    float w, h;
    float plotX() const { return 0.01f * w; }
    float plotY() const { return 0.08f * h; }
    float plotW() const { return 0.98f * w; }
    float plotH() const { return 0.84f * h; }
    // The strip under the drawing area is 2.5 percent of the plot width, not of its height. At 900
    // by 300 the plot ends at 276 and the area at 276 - 22.05 = 253.95.
    float areaBottom() const { return plotY() + plotH() - 0.025f * plotW(); }
    // Keeps the whole marker and its ring inside the plot: the radius, a gap of 2, half the ring's
    // line width and 1 more. At width 900 this is 18 + 2 + 0.495 + 1 = 21.495.
    float margin() const { return 0.02f * w + 2.0f + 0.5f * std::max (0.85f, 0.0011f * w) + 1.0f; }
    // A logarithmic axis from 20 Hz to 20 kHz spans three decades, hence the division by 3. At
    // width 900, 1 kHz falls about 0.566 of the way along, at x = 508.5.
    float axisX (double f) const { return plotX() + plotW() * (float)((std::log10 (f) - std::log10 (20.0)) / 3.0); }
    // Only the drawn marker is clamped, so near the ends its x no longer matches its frequency. At
    // width 900, 20 Hz lies at x = 9 on the axis but is drawn at 30.495.
    float markerX (double f) const { return std::clamp (axisX (f), plotX() + margin(), plotX() + plotW() - margin()); }
    // Gain runs linearly from -24 at the area's bottom to 24 at the plot's top, so 0 lies halfway,
    // at y = 138.975 for 900 by 300.
    float markerY (float gain) const { return areaBottom() + (plotY() - areaBottom()) * (gain + 24.0f) / 48.0f; }
    double frequencyAt (float x) const
    {
        // The inverse of axisX, not of markerX, so it knows nothing of the margin. Positions
        // outside the plot give 20 Hz or 20 kHz.
        return std::pow (10.0, std::log10 (20.0) + 3.0 * std::clamp ((x - plotX()) / plotW(), 0.0f, 1.0f));
    }
    float gainAt (float y) const
    {
        // The inverse of markerY, limited to the gain range, so a position in the label strip
        // gives -24.
        return std::clamp (48.0f * (y - areaBottom()) / (plotY() - areaBottom()) - 24.0f, -24.0f, 24.0f);
    }
};

/** A rig with an injected clock, a gesture recorder and a record of the selection reports. */
struct EditRig : AnalyserRig
{
    explicit EditRig (int width = 900, int height = 300)
        : AnalyserRig (48000.0, width, height)
        , geometry{ (float)width, (float)height }
    {
        analyser.clockMs = [this] { return nowMs; };
        analyser.onNodeSelected = [this] (int n, juce::Point<float> p) { reports.push_back ({ n, p }); };
    }
    // The derived members go before the base class, so a selection report sent while the analyser
    // is torn down would write into a destroyed vector. Clearing the hook first prevents that.
    ~EditRig() { analyser.onNodeSelected = nullptr; }

    void press (juce::Point<float> p, int clicks = 1, juce::ModifierKeys m = juce::ModifierKeys::leftButtonModifier)
    {
        analyser.mouseDown (mouseEventAt (analyser, p, clicks, m));
    }
    void drag (juce::Point<float> p, juce::ModifierKeys m = juce::ModifierKeys::leftButtonModifier)
    {
        analyser.mouseDrag (mouseEventAt (analyser, p, 1, m));
    }
    void release (juce::Point<float> p) { analyser.mouseUp (mouseEventAt (analyser, p, 1, {})); }
    // Sends the events in the order JUCE delivers them, with the double-click callback after the
    // second release. Whatever that callback arms therefore stays armed until the test calls
    // release.
    void doubleClick (juce::Point<float> p)
    {
        press (p, 1);
        release (p);
        press (p, 2);
        release (p);
        analyser.mouseDoubleClick (mouseEventAt (analyser, p, 2));
    }
    void wheel (juce::Point<float> p, float deltaY, juce::ModifierKeys m = {})
    {
        juce::MouseWheelDetails d{};
        d.deltaX = 0.0f;
        d.deltaY = deltaY;
        analyser.mouseWheelMove (mouseEventAt (analyser, p, 1, m), d);
    }
    // Reads the parameters on each call, so the position follows every edit; a caller that needs
    // the old place must keep a copy. High Pass (0) and Low Pass (4) have no gain and sit on the 0
    // dB line whatever their gain parameter holds.
    juce::Point<float> marker (int n)
    {
        const int type = (int)std::lround (plainValue (processor, id (n, "type")));
        const float gain = (type == 0 || type == 4) ? 0.0f : plainValue (processor, id (n, "gain"));
        return { geometry.markerX (plainValue (processor, id (n, "freq"))), geometry.markerY (gain) };
    }
    // Values are plain units such as Hz, not normalised ones. For "en", 0 is On, 1 is Muted and 2
    // is Off.
    void set (int n, const char* suffix, float v) { setPlainValue (processor, id (n, suffix), v); }
    float get (int n, const char* suffix) { return plainValue (processor, id (n, suffix)); }

    Geometry geometry;
    // Starts at a fixed time and advances only by hand, which makes the throttle tests independent
    // of how fast they run.
    double nowMs = 1000.0;
    std::vector<std::pair<int, juce::Point<float>>> reports;
};
} // namespace

//======================================================================================================
// Geometry

TEST (SpectrumAnalyzerEditing, MarkersHitTestsMarginAndOverlapAtTwoWidths)
{
    for (const int width : { 900, 1800 })
    {
        EditRig rig (width, width / 3);
        const auto plot = rig.plot();
        const auto& g = rig.geometry;
        // Default points: High Pass at 20 Hz (held at the margin), Peak at 1 kHz, High Shelf at 10 kHz.
        EXPECT_NEAR (rig.analyser.mapNodeFreqX (20.0f, plot), g.plotX() + g.margin(), 1e-3f) << width;
        EXPECT_NEAR (rig.analyser.mapNodeFreqX (20000.0f, plot), g.plotX() + g.plotW() - g.margin(), 1e-3f);
        EXPECT_NEAR (rig.analyser.mapNodeFreqX (1000.0f, plot), g.axisX (1000.0), 1e-2f);
        for (int n = 1; n <= 3; ++n)
            EXPECT_EQ (rig.analyser.hitTestNode (rig.marker (n), plot), n) << width << " " << n;
        // The hit radius is 1.4 marker radii.
        const float hit = 0.028f * (float)width;
        // At width 900 the limit is 25.2, so the two probes sit at 24.7 and 25.7 from the centre.
        EXPECT_EQ (rig.analyser.hitTestNode (rig.marker (2) + juce::Point<float> (hit - 0.5f, 0.0f), plot), 2);
        EXPECT_EQ (rig.analyser.hitTestNode (rig.marker (2) + juce::Point<float> (hit + 0.5f, 0.0f), plot), -1);
        // Off points are skipped: point 4 sits at 720 Hz, Off.
        EXPECT_EQ (rig.analyser.hitTestNode ({ g.markerX (720.0), g.markerY (0.0f) }, plot), -1);
        // Overlap: the lower number wins even when the other centre is nearer.
        rig.set (5, "en", 0.0f);
        rig.set (5, "type", 2.0f);
        rig.set (5, "freq", 1000.0f);
        rig.set (5, "gain", 0.0f);
        rig.set (2, "freq", 1030.0f);
        EXPECT_EQ (rig.analyser.hitTestNode ({ g.markerX (1000.0), g.markerY (0.0f) }, plot), 2);
    }
}

//======================================================================================================
// Local drag

TEST (SpectrumAnalyzerEditing, DragAtTheMarginDoesNotJumpAndHighPassMovesOnlyFrequency)
{
    EditRig rig;
    GestureRecorder recorder (rig.processor);
    const auto start = rig.marker (1); // 20 Hz High Pass, drawn at the margin
    rig.press (start);
    rig.drag (start + juce::Point<float> (10.0f, -60.0f));
    // The drag counts from the point's true axis position, not from the marker held at the margin.
    // Ten units from x = 9 give about 21.6 Hz; taking the pointer's own position, 40.5, would jump
    // to about 25.6 Hz.
    const float expected = (float)rig.geometry.frequencyAt (rig.geometry.plotX() + 10.0f);
    EXPECT_NEAR (rig.get (1, "freq"), expected, 0.01f * expected);
    rig.release (start + juce::Point<float> (10.0f, -60.0f));
    EXPECT_EQ (recorder.written(), juce::StringArray ({ id (1, "freq") }));
    EXPECT_EQ (rig.get (1, "gain"), 0.0f);
    EXPECT_TRUE (recorder.balanced()) << recorder.describe();
    EXPECT_TRUE (recorder.allWritesInsideGestures());
    // The gain gesture must not even be opened, since an empty begin and end pair would still
    // balance and go unnoticed above.
    EXPECT_EQ (recorder.begins (id (1, "gain")), 0);
}

TEST (SpectrumAnalyzerEditing, WritesAtMostOncePer8MsAndTheLastValueAtRelease)
{
    EditRig rig;
    GestureRecorder recorder (rig.processor);
    auto p = rig.marker (2);
    rig.press (p);
    const auto f = id (2, "freq");
    // Each call advances the clock, moves 6 units right and returns the total number of frequency
    // writes so far, not just those of this step.
    auto step = [&] (double dtMs)
    {
        rig.nowMs += dtMs;
        p += juce::Point<float> (6.0f, 0.0f);
        rig.drag (p);
        return recorder.writes (f);
    };
    // With the first write at 1000 ms, the steps fall at 1001, 1007, 1008, 1017 and 1018. Only
    // 1008 and 1017 are at least 8 ms after the previous write.
    EXPECT_EQ (step (0.0), 1); // first step always writes
    EXPECT_EQ (step (1.0), 1);
    EXPECT_EQ (step (6.0), 1); // 7 ms after the write
    EXPECT_EQ (step (1.0), 2); // 8 ms
    EXPECT_EQ (step (9.0), 3); // 9 ms later
    EXPECT_EQ (step (1.0), 3);
    rig.release (p);
    // The step at 1018 ms was still held back, so the release must write it or the point would
    // stop short of the pointer.
    EXPECT_EQ (recorder.writes (f), 4);
    EXPECT_NEAR (rig.get (2, "freq"), rig.geometry.frequencyAt (p.x), 0.5);
    EXPECT_TRUE (recorder.balanced()) << recorder.describe();
}

TEST (SpectrumAnalyzerEditing, TinyMovesAreSkippedAndTheHookFollowsPressDragAndRelease)
{
    EditRig rig;
    GestureRecorder recorder (rig.processor);
    const auto p = rig.marker (2);
    rig.press (p);
    ASSERT_EQ (rig.reports.size(), 1u);
    EXPECT_EQ (rig.reports[0].first, 2);
    EXPECT_EQ (rig.reports[0].second, p);
    // A sub-pixel move changes the normalised frequency by far less than 1e-4.
    rig.drag (p + juce::Point<float> (0.001f, 0.0f));
    EXPECT_EQ (recorder.writes (id (2, "freq")), 0);
    EXPECT_EQ (recorder.writes (id (2, "gain")), 0);
    // The drag still reports the position although it wrote no parameter, so a listener can follow
    // the pointer without depending on writes.
    ASSERT_EQ (rig.reports.size(), 2u);
    rig.nowMs += 20.0;
    const auto q = p + juce::Point<float> (40.0f, -30.0f);
    rig.drag (q);
    ASSERT_EQ (rig.reports.size(), 3u);
    EXPECT_NEAR (rig.reports[2].second.x, q.x, 0.01f);
    EXPECT_NEAR (rig.reports[2].second.y, q.y, 0.01f);
    rig.release (q);
    ASSERT_EQ (rig.reports.size(), 4u);
    // After the release the report gives the place worked out from the stored parameters, so it
    // agrees with the marker as drawn even if a value was rounded on the way in.
    EXPECT_NEAR (rig.reports[3].second.x, rig.marker (2).x, 1e-3f);
    EXPECT_NEAR (rig.reports[3].second.y, rig.marker (2).y, 1e-3f);
    EXPECT_EQ (rig.analyser.getDraggedNode(), -1);
    EXPECT_TRUE (recorder.balanced()) << recorder.describe();
}

// A step held back by the throttle must not wait for the next mouse event. If the pointer stops
// moving, the display refresh writes it once 8 ms have passed, here at 1008 ms, and then has
// nothing left to write.
TEST (SpectrumAnalyzerEditing, DisplayRefreshWritesAThrottledStep)
{
    EditRig rig;
    GestureRecorder recorder (rig.processor);
    auto p = rig.marker (2);
    rig.press (p);
    rig.drag (p + juce::Point<float> (10.0f, 0.0f));
    rig.nowMs += 2.0;
    rig.drag (p + juce::Point<float> (30.0f, 0.0f));
    EXPECT_EQ (recorder.writes (id (2, "freq")), 1);
    rig.frame (1.0 / 60.0); // 2 ms after the write: the throttle holds
    EXPECT_EQ (recorder.writes (id (2, "freq")), 1);
    rig.nowMs += 6.0;
    rig.frame (1.0 / 60.0);
    EXPECT_EQ (recorder.writes (id (2, "freq")), 2);
    rig.nowMs += 8.0;
    rig.frame (1.0 / 60.0); // nothing pending
    EXPECT_EQ (recorder.writes (id (2, "freq")), 2);
    EXPECT_NEAR (rig.get (2, "freq"), rig.geometry.frequencyAt (p.x + 30.0f), 0.5);
    rig.release (p + juce::Point<float> (30.0f, 0.0f));
    EXPECT_TRUE (recorder.balanced()) << recorder.describe();
}

TEST (SpectrumAnalyzerEditing, ZeroHeightWritesNothingAndNonFiniteMovesWriteNothing)
{
    EditRig rig (900, 300);
    GestureRecorder recorder (rig.processor);
    const auto p = rig.marker (2);
    rig.press (p);
    // Collapsing the component in the middle of a drag leaves no vertical axis from which to work
    // out a gain, so the move must not write one.
    rig.analyser.setSize (900, 0);
    rig.nowMs += 20.0;
    rig.drag ({ p.x + 30.0f, p.y - 30.0f });
    EXPECT_EQ (recorder.writes (id (2, "gain")), 0);
    rig.analyser.setSize (900, 300);
    rig.nowMs += 20.0;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A coordinate that is not finite must be dropped before the mapping, because NaN compares
    // false with everything and can pass through a clamp unchanged.
    rig.drag ({ nan, inf });
    rig.release ({ nan, inf });
    // Checks every recorded value, not just the final one, so a bad write that a later one
    // replaced is still found.
    for (const auto& [pid, r] : recorder.records)
        for (const float v : r.values)
            EXPECT_TRUE (std::isfinite (v)) << pid;
    EXPECT_TRUE (std::isfinite (rig.get (2, "freq")));
    EXPECT_TRUE (std::isfinite (rig.get (2, "gain")));
    EXPECT_TRUE (recorder.balanced()) << recorder.describe();
    rig.wheel (rig.marker (2), nan);
    EXPECT_TRUE (std::isfinite (rig.get (2, "q")));
}

//======================================================================================================
// Escape and icons

TEST (SpectrumAnalyzerEditing, EscapeRemovesOnlyASelectedPointAndWritesOnlyItsState)
{
    EditRig rig;
    const juce::KeyPress escape (juce::KeyPress::escapeKey);
    // With nothing selected the key is reported as unused, which lets JUCE offer it to the parent
    // component.
    EXPECT_FALSE (rig.analyser.keyPressed (escape));
    rig.press (rig.marker (2));
    rig.release (rig.marker (2));
    // Created after the press and release, so the list of written parameters holds what Escape did
    // and nothing from selecting the point.
    GestureRecorder recorder (rig.processor);
    EXPECT_TRUE (rig.analyser.keyPressed (escape));
    EXPECT_EQ (recorder.written(), juce::StringArray ({ id (2, "en") }));
    EXPECT_EQ (rig.get (2, "en"), 2.0f);
    EXPECT_EQ (rig.analyser.getSelectedNode(), -1);
    // Removing the point also deselects it, and listeners are told so with the number -1.
    EXPECT_EQ (rig.reports.back().first, -1);
    EXPECT_FALSE (rig.analyser.keyPressed (escape));
    EXPECT_FALSE (
        rig.analyser.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_TRUE (recorder.balanced()) << recorder.describe();
}

TEST (SpectrumAnalyzerEditing, IconBoxesToggleOnSingleClicksOnly)
{
    EditRig rig;
    const auto power = rig.analyser.getPowerIconBounds().getCentre();
    const auto listen = rig.analyser.getListenIconBounds().getCentre();
    const float before = plainValue (rig.processor, "scEqGlobalEnabled");
    rig.press (power, 1);
    EXPECT_NE (plainValue (rig.processor, "scEqGlobalEnabled"), before);
    // Ignoring the second press matters because a double-click would otherwise toggle twice and
    // appear to do nothing.
    rig.press (power, 2); // second press of a double-click
    EXPECT_NE (plainValue (rig.processor, "scEqGlobalEnabled"), before);
    rig.press (power, 1);
    EXPECT_EQ (plainValue (rig.processor, "scEqGlobalEnabled"), before);

    // A right press on the box is a plot press: it deselects and toggles nothing.
    rig.press (rig.marker (2));
    rig.release (rig.marker (2));
    rig.press (power, 1, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (plainValue (rig.processor, "scEqGlobalEnabled"), before);
    EXPECT_EQ (rig.analyser.getSelectedNode(), -1);

    // Turning listen on clears the soloed band to -1, while turning it off below leaves the solo
    // value of 1 alone.
    rig.processor.soloBand.store (2);
    rig.press (listen, 1);
    EXPECT_TRUE (rig.processor.sidechainListen.load());
    EXPECT_EQ (rig.processor.soloBand.load(), -1);
    rig.press (listen, 2);
    EXPECT_TRUE (rig.processor.sidechainListen.load());
    rig.processor.soloBand.store (1);
    rig.press (listen, 1);
    EXPECT_FALSE (rig.processor.sidechainListen.load());
    EXPECT_EQ (rig.processor.soloBand.load(), 1);
}

//======================================================================================================
// Creation

namespace
{
struct CreationCase
{
    const char* name;
    double frequency;  ///< where the click lands (0: left of the plot)
    const char* where; ///< "upper", "lower", "middle" or "strip"
    // The numbers used here are 0 High Pass, 1 Low Shelf, 2 Peak, 3 High Shelf and 4 Low Pass.
    int type;
    // Differs from the clicked frequency when the click is left of the plot, where the result is
    // held at 20 Hz.
    double createdFrequency;
};
class Creation : public ::testing::TestWithParam<CreationCase>
{
};
} // namespace

// Points 1 to 3 are in use by default, so the new point takes slot 4. The double-click leaves it
// selected and armed for dragging until the final release.
TEST_P (Creation, TypeFrequencyGainAndQFollowTheClick)
{
    const auto& c = GetParam();
    EditRig rig;
    const auto& g = rig.geometry;
    const float x = c.frequency > 0.0 ? g.axisX (c.frequency) : g.plotX() - 4.0f;
    const juce::String where (c.where);
    // For 900 by 300 these are y = 74.4, 200.4, 150 and about 265. The last lies below the drawing
    // area, so its gain is held at -24. The middle is that of the plot, not the 0 dB line at
    // 138.975.
    const float y = where == "upper"    ? g.plotY() + 0.2f * g.plotH()
                    : where == "lower"  ? g.plotY() + 0.7f * g.plotH()
                    : where == "middle" ? g.plotY() + 0.5f * g.plotH()
                                        : 0.5f * (g.areaBottom() + g.plotY() + g.plotH());
    GestureRecorder recorder (rig.processor);
    rig.doubleClick ({ x, y });
    EXPECT_EQ (rig.get (4, "en"), 0.0f);
    EXPECT_EQ (rig.get (4, "type"), (float)c.type);
    EXPECT_NEAR (rig.get (4, "freq"), c.createdFrequency, 0.002 * c.createdFrequency);
    const bool cut = c.type == 0 || c.type == 4;
    const float gain = cut ? 0.0f : g.gainAt (y);
    EXPECT_NEAR (rig.get (4, "gain"), gain, 0.006f);
    // A new Peak starts with a Q of 1 and the other types with 0.707. Resetting a point uses 0.8
    // instead, as the reset test shows.
    EXPECT_NEAR (rig.get (4, "q"), c.type == 2 ? 1.0f : 0.707f, 0.001f);
    EXPECT_EQ (rig.analyser.getSelectedNode(), 4);
    EXPECT_EQ (rig.analyser.getDraggedNode(), 4);
    ASSERT_FALSE (rig.reports.empty());
    EXPECT_EQ (rig.reports.back().first, 4);
    // The report gives the drawn marker rather than the click, so for the point made at 20 Hz it
    // lies at the margin.
    EXPECT_NEAR (rig.reports.back().second.x, g.markerX (c.createdFrequency), 0.05f);
    EXPECT_NEAR (rig.reports.back().second.y, g.markerY (gain), 0.05f);
    // Armed like a press: the frequency gesture (and the gain gesture of a gain type) stays open.
    EXPECT_TRUE (recorder.isOpen (id (4, "freq")));
    EXPECT_EQ (recorder.isOpen (id (4, "gain")), ! cut);
    rig.release ({ x, y });
    EXPECT_TRUE (recorder.balanced()) << recorder.describe();
}

// Below the middle counts as lower, and so does the exact middle: low clicks give High Pass there
// and Low Shelf above. High clicks give Low Pass or High Shelf in the same way, and those in
// between give a Peak at either height.
INSTANTIATE_TEST_SUITE_P (SpectrumAnalyzerEditing, Creation,
                          ::testing::Values (CreationCase{ "LowUpper", 50.0, "upper", 1, 50.0 },
                                             CreationCase{ "LowLower", 50.0, "lower", 0, 50.0 },
                                             CreationCase{ "LowExactMiddle", 50.0, "middle", 0, 50.0 },
                                             CreationCase{ "HighUpper", 15000.0, "upper", 3, 15000.0 },
                                             CreationCase{ "HighLower", 15000.0, "lower", 4, 15000.0 },
                                             CreationCase{ "BetweenUpper", 600.0, "upper", 2, 600.0 },
                                             CreationCase{ "BetweenLower", 3000.0, "lower", 2, 3000.0 },
                                             CreationCase{ "LeftOfThePlot", 0.0, "upper", 1, 20.0 },
                                             CreationCase{ "LabelStrip", 600.0, "strip", 2, 600.0 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (SpectrumAnalyzerEditing, CreationReusesTheFirstFreeSlotAndDoesNothingWhenAllAreUsed)
{
    EditRig rig;
    const auto& g = rig.geometry;
    // The order is set to 5 before the point is removed, so that the later check can tell a kept
    // value from a default.
    rig.set (2, "order", 5.0f);
    rig.set (2, "en", 2.0f); // point 2 removed: its slot is the first free one
    const juce::Point<float> p (g.axisX (600.0), g.plotY() + 0.3f * g.plotH());
    rig.doubleClick (p);
    EXPECT_EQ (rig.get (2, "en"), 0.0f);
    EXPECT_NEAR (rig.get (2, "freq"), 600.0f, 2.0f);
    EXPECT_NEAR (rig.get (2, "order"), 5.0f, 1e-3f); // a reused slot keeps its order
    rig.release (p);

    // Switching on all ten points leaves no free slot, so the next double-click has nowhere to put
    // a point.
    for (int n = 1; n <= 10; ++n)
        rig.set (n, "en", 0.0f);
    GestureRecorder recorder (rig.processor);
    // This spot must miss every marker, since a double-click on one resets it and would write
    // values.
    const juce::Point<float> empty (g.axisX (5000.0), g.plotY() + 0.1f * g.plotH());
    rig.doubleClick (empty);
    EXPECT_TRUE (recorder.written().isEmpty());
    EXPECT_TRUE (recorder.balanced()) << recorder.describe();
}

//======================================================================================================
// Reset

namespace
{
struct ResetCase
{
    const char* name;
    int type;
    float frequencyAfter; ///< 0: unchanged
};
class Reset : public ::testing::TestWithParam<ResetCase>
{
};
} // namespace

// Spoils frequency, gain and Q, then double-clicks the marker. The two presses open and close drag
// gestures of their own without moving, so the counts below look at writes, and at begins for Q
// alone.
TEST_P (Reset, WritesOnlyChangedValuesEachInItsOwnGesture)
{
    const auto& c = GetParam();
    EditRig rig;
    rig.set (2, "type", (float)c.type);
    rig.set (2, "freq", 700.0f);
    // The pass types already hold a gain of 0, so the reset has nothing to change there and must
    // not write it.
    rig.set (2, "gain", c.type == 0 || c.type == 4 ? 0.0f : 6.0f);
    rig.set (2, "q", 3.0f);
    rig.set (2, "en", 1.0f); // Muted: state stays
    GestureRecorder recorder (rig.processor);
    const auto p = rig.marker (2);
    rig.doubleClick (p);
    rig.release (p);
    EXPECT_EQ (rig.get (2, "type"), (float)c.type);
    EXPECT_EQ (rig.get (2, "en"), 1.0f);
    // Reset gives 0.8 to every type tested here, unlike creation, where Q depends on the type.
    EXPECT_NEAR (rig.get (2, "q"), 0.8f, 1e-3f);
    EXPECT_NEAR (rig.get (2, "gain"), 0.0f, 1e-3f);
    EXPECT_NEAR (rig.get (2, "freq"), c.frequencyAfter > 0.0f ? c.frequencyAfter : 700.0f, 0.01f);
    EXPECT_EQ (recorder.writes (id (2, "q")), 1);
    EXPECT_EQ (recorder.begins (id (2, "q")), 1);
    EXPECT_EQ (recorder.writes (id (2, "gain")), c.type == 0 || c.type == 4 ? 0 : 1);
    EXPECT_EQ (recorder.writes (id (2, "order")), 0); // already at its default
    // High Pass returns to 20 Hz and Low Pass to 20 kHz, the ends where they cut nothing from the
    // range. Peak and Harmonic stay at 700 Hz because their place is the user's choice.
    EXPECT_EQ (recorder.writes (id (2, "freq")), c.frequencyAfter > 0.0f ? 1 : 0);
    EXPECT_EQ (recorder.writes (id (2, "type")) + recorder.writes (id (2, "en")), 0);
    EXPECT_TRUE (recorder.allWritesInsideGestures());
    EXPECT_TRUE (recorder.balanced()) << recorder.describe();
}

INSTANTIATE_TEST_SUITE_P (SpectrumAnalyzerEditing, Reset,
                          ::testing::Values (ResetCase{ "HighPass", 0, 20.0f }, ResetCase{ "LowPass", 4, 20000.0f },
                                             ResetCase{ "Peak", 2, 0.0f }, ResetCase{ "Harmonic", 5, 0.0f }),
                          [] (const auto& info) { return std::string (info.param.name); });

//======================================================================================================
// Wheel

namespace
{
struct WheelCase
{
    const char* name;
    int type;
    // Names the parameter the wheel should change for this type: "q", or "order" for the pass
    // types.
    const char* suffix;
    float before;
    float deltaY;
    bool shift;
    float after;
};
class Wheel : public ::testing::TestWithParam<WheelCase>
{
};
} // namespace

TEST_P (Wheel, ChangesQOrSlopeInOneGesture)
{
    const auto& c = GetParam();
    EditRig rig;
    rig.set (2, "type", (float)c.type);
    rig.set (2, c.suffix, c.before);
    GestureRecorder recorder (rig.processor);
    rig.wheel (rig.marker (2), c.deltaY, c.shift ? juce::ModifierKeys::shiftModifier : juce::ModifierKeys());
    // The tolerance is 0.0011 up to a value of 1 and grows with larger values, so a Q near 18 is
    // allowed about 0.02.
    EXPECT_NEAR (rig.get (2, c.suffix), c.after, 0.0011f * std::max (1.0f, c.after));
    // A value already at its limit, or a delta too small to count, must write nothing at all
    // rather than write the same value again.
    EXPECT_EQ (recorder.written().size(), c.after == c.before ? 0 : 1);
    EXPECT_EQ (rig.analyser.getSelectedNode(), -1); // the wheel does not select
    EXPECT_TRUE (recorder.balanced()) << recorder.describe();
}

// One notch up multiplies the Q of Peak and Harmonic by 1.4 and one down divides it by 1.6, so up
// then down does not return to the start. The shelves use 1.08 both ways. The pass types move
// their order by 1/6, or by 1/60 with Shift, between 1/6 and 16. Q stops at 18: 17 * 1.4 = 23.8 is
// cut back to it.
INSTANTIATE_TEST_SUITE_P (
    SpectrumAnalyzerEditing, Wheel,
    ::testing::Values (WheelCase{ "PeakUp", 2, "q", 1.0f, 0.2f, false, 1.4f },
                       WheelCase{ "PeakUpTwice", 2, "q", 1.4f, 0.2f, false, 1.96f },
                       WheelCase{ "PeakDown", 2, "q", 1.0f, -0.2f, false, 0.625f },
                       WheelCase{ "HarmonicUp", 5, "q", 1.0f, 0.2f, false, 1.4f },
                       WheelCase{ "HarmonicDown", 5, "q", 1.0f, -0.2f, false, 0.625f },
                       WheelCase{ "HighShelfUp", 3, "q", 1.0f, 0.2f, false, 1.08f },
                       WheelCase{ "LowShelfDown", 1, "q", 1.0f, -0.2f, false, 0.92592591f },
                       WheelCase{ "QClampedAtTop", 2, "q", 17.0f, 0.2f, false, 18.0f },
                       WheelCase{ "HighPassUp", 0, "order", 2.0f, 0.2f, false, 2.0f + 1.0f / 6.0f },
                       WheelCase{ "HighPassShiftUp", 0, "order", 2.0f, 0.2f, true, 2.0f + 1.0f / 60.0f },
                       WheelCase{ "LowPassDown", 4, "order", 2.0f, -0.2f, false, 2.0f - 1.0f / 6.0f },
                       WheelCase{ "OrderClampedAtTop", 0, "order", 16.0f, 0.2f, false, 16.0f },
                       WheelCase{ "OrderClampedAtBottom", 4, "order", 1.0f / 6.0f, -0.2f, false, 1.0f / 6.0f },
                       WheelCase{ "TinyDeltaIgnored", 2, "q", 1.0f, 0.0005f, false, 1.0f }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (SpectrumAnalyzerEditing, WheelAwayFromEveryPointIsIgnored)
{
    EditRig rig;
    GestureRecorder recorder (rig.processor);
    // The spot is near the top of the plot at 300 Hz, far from the default points on the 0 dB
    // line, so even a large delta has no target.
    rig.wheel ({ rig.geometry.axisX (300.0), rig.geometry.plotY() + 10.0f }, 1.0f);
    EXPECT_TRUE (recorder.written().isEmpty());
}

//======================================================================================================
// Gestures

TEST (SpectrumAnalyzerEditing, CreationThenPressOnEmptySpaceThenAnotherPointStaysBalanced)
{
    EditRig rig;
    GestureRecorder recorder (rig.processor);
    const auto& g = rig.geometry;
    const juce::Point<float> created (g.axisX (600.0), g.plotY() + 0.3f * g.plotH());
    // The callback is sent alone, without the presses and releases before it, so the armed
    // creation drag is the only thing holding gestures open.
    rig.analyser.mouseDoubleClick (mouseEventAt (rig.analyser, created, 2)); // the creation, armed
    ASSERT_EQ (rig.analyser.getDraggedNode(), 4);
    // No release came first. The press itself has to close the gestures of point 4, or they would
    // stay open once point 2 is taken.
    rig.press ({ g.axisX (5000.0), g.plotY() + 5.0f }); // empty space
    EXPECT_FALSE (recorder.isOpen (id (4, "freq")));
    EXPECT_FALSE (recorder.isOpen (id (4, "gain")));
    rig.press (rig.marker (2)); // another point
    rig.release (rig.marker (2));
    EXPECT_TRUE (recorder.balanced()) << recorder.describe();
    EXPECT_EQ (recorder.begins (id (2, "freq")), 1);
}

// Covers a drag that is driven from outside the analyser by calls instead of mouse events. Arming
// opens the gestures and is refused unless the given point is selected and no other drag is
// active.
TEST (SpectrumAnalyzerEditing, PanelDragArmsWithRefusalsThrottlesAndFinishesBalanced)
{
    EditRig rig;
    GestureRecorder recorder (rig.processor);
    EXPECT_FALSE (rig.analyser.armExternalEqNodeDrag (2)); // not selected
    rig.press (rig.marker (2));
    EXPECT_FALSE (rig.analyser.armExternalEqNodeDrag (2)); // a mouse drag is armed
    rig.release (rig.marker (2));
    EXPECT_FALSE (rig.analyser.armExternalEqNodeDrag (3)); // another point
    EXPECT_FALSE (rig.analyser.armExternalEqNodeDrag (0));
    // Copied before arming because the offsets count from here, while marker would follow the
    // point as it moves.
    const auto start = rig.marker (2);
    ASSERT_TRUE (rig.analyser.armExternalEqNodeDrag (2));
    EXPECT_FALSE (rig.analyser.armExternalEqNodeDrag (2)); // already armed
    EXPECT_TRUE (recorder.isOpen (id (2, "freq")));
    EXPECT_TRUE (recorder.isOpen (id (2, "gain")));

    // Offsets are totals from the start, not increments: 30 followed by 60 ends at start + 60, not
    // start + 90. Moving up by 40 from 0 dB gives a gain of about 8.35.
    rig.analyser.dragExternalEqNode ({ 30, -40 });
    EXPECT_EQ (recorder.writes (id (2, "freq")), 1);
    EXPECT_NEAR (rig.get (2, "freq"), rig.geometry.frequencyAt (start.x + 30.0f), 0.5);
    EXPECT_NEAR (rig.get (2, "gain"), rig.geometry.gainAt (start.y - 40.0f), 0.006f);
    rig.nowMs += 3.0;
    rig.analyser.dragExternalEqNode ({ 60, -40 });
    EXPECT_EQ (recorder.writes (id (2, "freq")), 1); // within 8 ms: waits
    EXPECT_TRUE (rig.analyser.getExternalDrag().pending);
    // Ending the drag must write the step still waiting, as a mouse release does, and then close
    // both gestures.
    rig.analyser.endExternalEqNodeDrag(); // writes the pending step
    EXPECT_NEAR (rig.get (2, "freq"), rig.geometry.frequencyAt (start.x + 60.0f), 0.5);
    EXPECT_EQ (rig.analyser.getExternalDrag().point, -1);
    EXPECT_TRUE (recorder.balanced()) << recorder.describe();
    // A second end finds no point armed and must not send another gesture end, which would upset
    // the balance.
    rig.analyser.endExternalEqNodeDrag(); // safe twice
    EXPECT_TRUE (recorder.balanced()) << recorder.describe();
}

TEST (SpectrumAnalyzerEditing, PanelDragOfHighAndLowPassMovesOnlyFrequency)
{
    for (const int type : { 0, 4 })
    {
        SCOPED_TRACE (type);
        EditRig rig;
        rig.set (2, "type", (float)type);
        // The stored gain is kept for comparison, since a pass type ignores it on screen and a
        // stray write would otherwise not be seen.
        const float gainBefore = rig.get (2, "gain");
        rig.press (rig.marker (2));
        rig.release (rig.marker (2));
        // Recording starts after the selecting click, so only gestures of the outside drag are
        // counted.
        GestureRecorder recorder (rig.processor);
        const auto start = rig.marker (2);
        ASSERT_TRUE (rig.analyser.armExternalEqNodeDrag (2));
        rig.analyser.dragExternalEqNode ({ 30, -40 });
        rig.nowMs += 20.0;
        rig.analyser.dragExternalEqNode ({ 45, -60 });
        rig.analyser.endExternalEqNodeDrag();
        EXPECT_NEAR (rig.get (2, "freq"), rig.geometry.frequencyAt (start.x + 45.0f), 0.5);
        EXPECT_EQ (recorder.written(), juce::StringArray ({ id (2, "freq") }));
        EXPECT_EQ (recorder.begins (id (2, "gain")), 0);
        EXPECT_EQ (rig.get (2, "gain"), gainBefore);
        EXPECT_TRUE (recorder.balanced()) << recorder.describe();
    }
}

// Both kinds of drag use the same frequency and gain gestures. A press on the point that is
// already armed must therefore end the outside drag before it begins its own, or the gestures
// would open twice.
TEST (SpectrumAnalyzerEditing, PressOnTheSelectedPointFinishesAPanelDrag)
{
    EditRig rig;
    GestureRecorder recorder (rig.processor);
    rig.press (rig.marker (2));
    rig.release (rig.marker (2));
    ASSERT_TRUE (rig.analyser.armExternalEqNodeDrag (2));
    rig.analyser.dragExternalEqNode ({ 10, 0 });
    // The marker is read again because the outside drag has moved the point, so the press still
    // lands on it.
    rig.press (rig.marker (2)); // the same point
    EXPECT_EQ (rig.analyser.getExternalDrag().point, -1);
    rig.nowMs += 20.0;
    rig.drag (rig.marker (2) + juce::Point<float> (5.0f, 5.0f));
    rig.release (rig.marker (2));
    EXPECT_TRUE (recorder.balanced()) << recorder.describe();
}

// Interrupts open drags in four ways: a wheel turn over another point, a cleared selection, a
// reset and a removal. Each acts while gestures are open, and the later release must not close
// them a second time.
TEST (SpectrumAnalyzerEditing, WheelResetRemovalAndClearingMidDragStayBalanced)
{
    EditRig rig;
    GestureRecorder recorder (rig.processor);
    rig.press (rig.marker (2));
    rig.drag (rig.marker (2) + juce::Point<float> (20.0f, 10.0f));
    rig.wheel (rig.marker (3), 1.0f);
    // No release follows this drag, so clearing the selection alone has to end its gestures.
    rig.analyser.clearNodeSelection();
    EXPECT_TRUE (recorder.balanced()) << recorder.describe();
    rig.press (rig.marker (1));
    rig.analyser.mouseDoubleClick (mouseEventAt (rig.analyser, rig.marker (1), 2));
    rig.release (rig.marker (1));
    rig.press (rig.marker (3));
    // Removal also comes between press and release, and has to close the gestures of point 3
    // itself.
    rig.analyser.removeSelectedNode();
    EXPECT_TRUE (recorder.balanced()) << recorder.describe();
}

TEST (SpectrumAnalyzerEditing, DestructionMidDragEndsEveryGesture)
{
    NewProjectAudioProcessor processor;
    // The processor and recorder live outside the inner block, so they are still there to receive
    // the gesture ends sent from the analyser's destructor.
    GestureRecorder recorder (processor);
    {
        juce::Component parent;
        parent.setBounds (0, 0, 900, 300);
        // Held by pointer so that it can be destroyed at a chosen moment, in the middle of a drag
        // and with no release event.
        auto analyser = std::make_unique<SpectrumAnalyzer> (processor);
        parent.addAndMakeVisible (*analyser);
        analyser->setBounds (0, 0, 900, 300);
        const Geometry g{ 900.0f, 300.0f };
        analyser->mouseDown (mouseEventAt (*analyser, { g.markerX (1000.0), g.markerY (0.0f) }));
        analyser->mouseDrag (mouseEventAt (*analyser, { g.markerX (1000.0) + 20.0f, g.markerY (0.0f) }));
        EXPECT_TRUE (recorder.isOpen ("scEq2_freq"));
        analyser.reset();
    }
    EXPECT_TRUE (recorder.balanced()) << recorder.describe();
}

//======================================================================================================
// Markers

TEST (SpectrumAnalyzerEditing, MarkerAlphaFollowsStateAndEqSwitchAndOnlyTheSelectedHasARing)
{
    for (const float scale : { 1.0f, 2.0f })
    {
        EditRig rig;
        rig.analyser.setCurveColour (juce::Colour (255, 0, 0));
        rig.analyser.setTextColour (juce::Colours::white);
        rig.set (3, "en", 1.0f); // point 3 Muted
        // Point 3 becomes a Peak at 0 dB like point 2, so that the Muted state accounts for the
        // difference in strength between the two markers.
        rig.set (3, "type", 2.0f);
        rig.set (3, "gain", 0.0f);
        const float r = 0.02f * 900.0f;
        // Returns the strongest excess of red over green within 0.6 radii of the centre. White and
        // grey score 0, so the result follows the opacity of the red curve colour and ignores text
        // and ring.
        auto redness = [&] (const GraveloxTest::Render& render, juce::Point<float> c)
        {
            int best = 0;
            for (int py = (int)((c.y - 0.6f * r) * scale); py <= (int)((c.y + 0.6f * r) * scale); ++py)
                for (int px = (int)((c.x - 0.6f * r) * scale); px <= (int)((c.x + 0.6f * r) * scale); ++px)
                {
                    const auto col = render.pixel (px, py);
                    best = std::max (best, (int)col.getRed() - (int)col.getGreen());
                }
            return best;
        };
        const auto on = rig.render (scale);
        on.save ("eq-markers-on-x" + juce::String ((int)scale) + ".png");
        const int peakOn = redness (on, rig.marker (2)), peakMuted = redness (on, rig.marker (3));
        EXPECT_GT (peakOn, 150);
        // A Muted marker is drawn at about 0.35 of the strength of one that is On. Comparing the
        // two avoids depending on the exact colour of the panel behind.
        EXPECT_NEAR ((double)peakMuted / peakOn, 0.35, 0.1);

        // Point 4 away from the 0 dB curve: drawn while On, not drawn while Off.
        rig.set (4, "type", 2.0f);
        rig.set (4, "freq", 3000.0f);
        // At 12 dB the marker is about 57 units above the 0 dB line, so once the point is Off no
        // part of the flat red curve reaches the sampled square.
        rig.set (4, "gain", 12.0f);
        rig.set (4, "en", 0.0f);
        EXPECT_GT (redness (rig.render (scale), rig.marker (4)), 150);
        rig.set (4, "en", 2.0f);
        EXPECT_LT (redness (rig.render (scale), rig.marker (4)), 5);

        setPlainValue (rig.processor, "scEqGlobalEnabled", 0.0f);
        const auto eqOff = rig.render (scale);
        eqOff.save ("eq-markers-eq-off-x" + juce::String ((int)scale) + ".png");
        EXPECT_LT (redness (eqOff, rig.marker (2)), 12); // grey glyphs
        // Switched back on before the ring is tested, so the remaining images show the normal
        // colours again.
        setPlainValue (rig.processor, "scEqGlobalEnabled", 1.0f);

        // Samples just outside the marker, where the selection ring runs: 18 + 0.99 = 18.99 units
        // above the centre at this width.
        const float pad = std::max (0.65f, 0.0011f * 900.0f);
        auto ringTop = [&] (const GraveloxTest::Render& render, int n)
        {
            const auto c = rig.marker (n);
            return render.at (c.x, c.y - r - pad);
        };
        const auto before = rig.render (scale);
        rig.press (rig.marker (2));
        rig.release (rig.marker (2));
        const auto selected = rig.render (scale);
        selected.save ("eq-markers-selected-x" + juce::String ((int)scale) + ".png");
        EXPECT_GT (selected.at (rig.marker (2).x, rig.marker (2).y - r - pad).getBrightness(),
                   before.at (rig.marker (2).x, rig.marker (2).y - r - pad).getBrightness() + 0.05f);
        // Selecting point 2 must leave the pixel at the same place above point 3 exactly
        // unchanged, so a ring drawn around every marker would fail here.
        EXPECT_EQ (ringTop (selected, 3), ringTop (before, 3));
    }
}

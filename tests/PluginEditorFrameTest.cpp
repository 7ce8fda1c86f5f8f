/*
 * Runs the editor's per-refresh work on a fake clock and checks frame pacing, the time-of-day
 * brightness, the power fade, meters, glows and readouts, and the Options and About overlays.
 * ShownEditor replaces the editor's questions about its window with fields that a test can change,
 * and FrameDriver moves the clock and hands the same time to onDisplayRefresh. A typical test runs
 * some frames to settle, changes a processor field or a parameter, steps, and then reads the
 * editor's members. Where a test moves the fake clock by hand, it must bring the driver's time
 * into line before stepping again, or time would jump.
 */
#include "PluginEditor.h"

#include "support/EditorHarness.h"
#include "support/ProcessorFixture.h"
#include "support/RenderHarness.h"
#include "ui/look/GraveloxRounding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

using GraveloxTest::ScopedFakeClock;
using GraveloxTest::setPlainValue;

namespace
{
using Editor = NewProjectAudioProcessorEditor;

/** An editor that counts as showing, with a fixed window position, no pointer over it and a display rate. */
struct ShownEditor
{
    // The queries capture this object and read its fields at each call, so a test can change them
    // between frames, and the object must stay where it was built. An empty rate stands for a
    // display that reports none, which leaves the editor to measure its refresh intervals.
    explicit ShownEditor (std::optional<double> rate = 144.0)
        : editor (std::make_unique<Editor> (processor))
    {
        auto& q = editor->windowQueries;
        q.showing = [this] { return showing; };
        q.focused = [] { return false; };
        q.componentUnderMouse = [this] { return hovered ? (juce::Component*)editor.get() : nullptr; };
        q.mousePosition = [] { return juce::Point<int>(); };
        q.screenPosition = [this] { return position; };
        q.displayRate = [this] { return displayRate; };
        displayRate = rate;
        editor->applyGraphicsSettings (GraveloxGraphicsSettings{}); // automatic rate, whatever the defaults say
    }

    // Declared before the editor, so that it outlives it.
    NewProjectAudioProcessor processor;
    std::unique_ptr<Editor> editor;
    bool showing = true, hovered = false;
    juce::Point<int> position{ 100, 100 };
    std::optional<double> displayRate;
};

/** Steps every editor at a refresh rate, both clocks together, as a host's display refresh does. */
struct FrameDriver
{
    ScopedFakeClock& clock;
    // Starts well above 0, because the editor's own time stamps read 0 when they are unset.
    double t = 100.0;

    // The clocks are set before the first editor runs, so all editors in the list see one and the
    // same time within a step.
    void step (const std::vector<ShownEditor*>& editors, double dt)
    {
        t += dt;
        clock.seconds = t;
        clock.millis = (juce::uint32)juce::roundToInt (t * 1000.0);
        for (auto* e : editors)
            e->editor->onDisplayRefresh (t);
    }
    void run (const std::vector<ShownEditor*>& editors, double hz, double seconds)
    {
        // The frame count is rounded to a whole number, so the time covered can differ a little
        // from the request: 144 Hz for 0.2 s is 28.8, hence 29 frames or about 0.2014 s.
        const int n = (int)std::lround (hz * seconds);
        for (int i = 0; i < n; ++i)
            step (editors, 1.0 / hz);
    }
};

//======================================================================================================
struct PacingCase
{
    const char* name;
    // Rate at which the driver really steps; reportedRate is what the window query answers, and
    // the two may disagree.
    double refreshHz;
    std::optional<double> reportedRate;
    bool automatic;
    int manualFps;
    int editors;
    // Puts the pointer over the first editor only.
    bool firstHovered;
    // The count covers two seconds, so one frame more or less is 0.5 fps. A tolerance of 0.5
    // allows that single frame, and 0.0 demands the exact count.
    double expectedFps, tolerance;
};

class EditorPacing : public ::testing::TestWithParam<PacingCase>
{
};

// Counts the frames the editor really used, not the refreshes it received. One second is run
// first, which gives a missing rate time to be measured and the editors time to notice one
// another.
TEST_P (EditorPacing, UsedFramesPerSecondOverTwoSeconds)
{
    const auto& c = GetParam();
    ScopedFakeClock clock;
    std::vector<std::unique_ptr<ShownEditor>> owned;
    std::vector<ShownEditor*> editors;
    for (int i = 0; i < c.editors; ++i)
    {
        owned.push_back (std::make_unique<ShownEditor> (c.reportedRate));
        auto s = owned.back()->editor->graphicsSettings;
        s.automaticFps = c.automatic;
        s.manualFps = c.manualFps;
        owned.back()->editor->applyGraphicsSettings (s);
        editors.push_back (owned.back().get());
    }
    editors[0]->hovered = c.firstHovered;
    FrameDriver d{ clock };
    d.run (editors, c.refreshHz, 1.0); // settle: rate measured, registry counted
    const auto before = editors[0]->editor->usedFrames;
    d.run (editors, c.refreshHz, 2.0);
    const double fps = (double)(editors[0]->editor->usedFrames - before) / 2.0;
    EXPECT_NEAR (fps, c.expectedFps, c.tolerance);
    // Without a hovered window the editors share one expected rate, so the second is measured too.
    // In the hovered case expectedFps describes the first one alone.
    if (c.editors > 1 && ! c.firstHovered)
    {
        const auto other = editors[1]->editor->usedFrames;
        d.run (editors, c.refreshHz, 2.0);
        EXPECT_NEAR ((double)(editors[1]->editor->usedFrames - other) / 2.0, c.expectedFps, c.tolerance);
    }
}

// Manual60On100 sees 200 refreshes in two seconds and must use 120 of them, give or take one. A
// manual 500 is still above 144 after clamping, so no refresh is skipped. Rates of 0, NaN or a
// million are treated like no report at all: the 100 Hz is measured instead, and two editors
// settle at 60.
INSTANTIATE_TEST_SUITE_P (
    Table, EditorPacing,
    ::testing::Values (PacingCase{ "Auto144OneEditorEveryRefresh", 144.0, 144.0, true, 144, 1, false, 144.0, 0.0 },
                       PacingCase{ "Manual60On144", 144.0, 144.0, false, 60, 1, false, 60.0, 0.5 },
                       PacingCase{ "Manual60On100", 100.0, 100.0, false, 60, 1, false, 60.0, 0.5 },
                       PacingCase{ "Manual500ClampedTo360On144", 144.0, 144.0, false, 500, 1, false, 144.0, 0.0 },
                       PacingCase{ "TwoUnhoveredAt60", 100.0, 100.0, true, 144, 2, false, 60.0, 0.5 },
                       PacingCase{ "FourUnhoveredAt30", 100.0, 100.0, true, 144, 4, false, 30.0, 0.5 },
                       PacingCase{ "HoveredOneUnpaced", 100.0, 100.0, true, 144, 2, true, 100.0, 0.0 },
                       PacingCase{ "NoRateMeasuredTwoAt60", 100.0, std::nullopt, true, 144, 2, false, 60.0, 0.5 },
                       PacingCase{ "RateZeroIgnored", 100.0, 0.0, true, 144, 2, false, 60.0, 0.5 },
                       PacingCase{ "RateNaNIgnored", 100.0, std::nan (""), true, 144, 2, false, 60.0, 0.5 },
                       PacingCase{ "RateMillionIgnored", 100.0, 1.0e6, true, 144, 2, false, 60.0, 0.5 },
                       PacingCase{ "NoRateOneEditorUnpaced", 100.0, std::nullopt, true, 144, 1, false, 100.0, 0.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (EditorPacing, AMoveCapsBothWindowsAt30For130Milliseconds)
{
    ScopedFakeClock clock;
    ShownEditor a (100.0), b (100.0);
    a.hovered = true; // even the hovered one gives way during a move
    FrameDriver d{ clock };
    d.run ({ &a, &b }, 100.0, 1.0);
    // The hovered window follows the full 100 Hz, while the other gets the 60 that two open
    // windows are allowed.
    EXPECT_EQ (a.editor->targetFps, 100);
    EXPECT_EQ (b.editor->targetFps, 60);
    // Only the second window moves, yet both must slow down.
    b.position += juce::Point<int> (5, 0);
    d.run ({ &a, &b }, 100.0, 0.05); // the move is seen at the next position check
    EXPECT_EQ (a.editor->targetFps, 30);
    EXPECT_EQ (b.editor->targetFps, 30);
    d.run ({ &a, &b }, 100.0, 0.06);
    EXPECT_EQ (a.editor->targetFps, 30);
    // The move is noticed within the first 50 ms, so a cap of 130 ms ends between 130 and 180 ms
    // after it. It is still on at 110 ms and gone at 210 ms.
    d.run ({ &a, &b }, 100.0, 0.1);
    EXPECT_EQ (a.editor->targetFps, 100);
    EXPECT_EQ (b.editor->targetFps, 60);
}

// Covers a display that reports no rate, where the editor derives it from the gaps between
// refreshes.
TEST (EditorPacing, MeasurementNeeds16IntervalsAndResetsAfterAStall)
{
    struct Case
    {
        double interval;
        int intervals;
        int expected;
    };
    // 16 gaps of 2 ms give 500. Gaps of 40 ms would be 25 Hz and are raised to 30. Gaps of 0.5 ms
    // are too short to be accepted, however many there are, while 1 ms still is. 15 good gaps are
    // one too few.
    for (const auto& c : { Case{ 0.002, 16, 500 }, Case{ 0.04, 16, 30 }, Case{ 0.0005, 40, 0 }, Case{ 0.01, 15, 0 },
                           Case{ 0.01, 16, 100 }, Case{ 0.001, 16, 1000 } })
    {
        ScopedFakeClock clock;
        ShownEditor s (std::nullopt);
        FrameDriver d{ clock };
        // One step more than the number of intervals, since the first refresh has no predecessor
        // to measure from.
        for (int i = 0; i <= c.intervals; ++i)
            d.step ({ &s }, c.interval);
        EXPECT_EQ (s.editor->monitorFps, c.expected) << c.interval << " x " << c.intervals;
        // A measured rate does not count as one the display reported.
        EXPECT_FALSE (s.editor->displayRateKnown);
    }

    // A gap above 0.2 s clears the ring: 10 + 10 intervals around it give no rate.
    ScopedFakeClock clock;
    ShownEditor s (std::nullopt);
    FrameDriver d{ clock };
    // Eleven steps, that is ten intervals.
    for (int i = 0; i <= 10; ++i)
        d.step ({ &s }, 0.01);
    d.step ({ &s }, 0.25);
    // The long gap is not stored either, but the refresh that ended it is the start of the next
    // interval. The ten steps that follow therefore give ten intervals, still short of 16.
    EXPECT_EQ (s.editor->refreshIntervalCount, 0);
    for (int i = 0; i < 10; ++i)
        d.step ({ &s }, 0.01);
    EXPECT_EQ (s.editor->monitorFps, 0);
    // Gaps of 50 to 200 ms are ignored without a reset.
    d.step ({ &s }, 0.1);
    EXPECT_EQ (s.editor->refreshIntervalCount, 10);
    // Ten kept intervals and six new ones make the 16 that are needed, so the rate appears now.
    for (int i = 0; i < 6; ++i)
        d.step ({ &s }, 0.01);
    EXPECT_EQ (s.editor->monitorFps, 100);
    // The Options panel is told the measured rate as well.
    EXPECT_EQ (s.editor->optionsPanel->getDetectedMonitorFps(), 100);
}

TEST (EditorPacing, ClockJumpsAndRepeatsStayUsable)
{
    ScopedFakeClock clock;
    ShownEditor s (60.0);
    FrameDriver d{ clock };
    d.run ({ &s }, 60.0, 0.5);
    auto& e = *s.editor;
    // Repeated and backward timestamps: a frame step of 1/60, finite state.
    const auto frames = e.usedFrames;
    // The same time again, then an hour back. Each still counts as a used frame, so a clock that
    // stands still or runs backwards cannot freeze the editor.
    e.onDisplayRefresh (d.t);
    e.onDisplayRefresh (d.t - 3600.0);
    EXPECT_EQ (e.usedFrames, frames + 2);
    EXPECT_DOUBLE_EQ (e.lastTimeOfDayCheck, d.t - 3600.0); // a check after now restarts its clock
    EXPECT_DOUBLE_EQ (e.lastVisualUpdate, d.t - 3600.0);
    // Hours ahead: everything restarts from there.
    d.t += 7200.0;
    // The editor last saw a time an hour before the driver's, so this jump is three hours for it.
    // 60 is the reported rate, which the jump must not disturb.
    d.run ({ &s }, 60.0, 0.1);
    EXPECT_EQ (e.monitorFps, 60);
    EXPECT_TRUE (std::isfinite (e.powerHighlight));
}

/** The brightness offset of a time of day: 0.07 at noon, 0.03 at midnight, along a cosine over the day. */
double referenceOffset (double hours)
{
    // At 3 h the angle is -135 degrees and its cosine -0.7071, which gives 0.0359. At 6 h and 18 h
    // the cosine is 0 and the offset 0.05.
    return 0.05 + 0.02 * std::cos (2.0 * 3.14159265358979323846 * (hours - 12.0) / 24.0);
}

// The offset is computed in double and stored as a float below 0.125: half a float step there.
const double offsetRounding = std::ldexp (1.0, -28);
// A shown brightness is one float sum near 1: half a float step there, plus the offset's own rounding.
const double shownRounding = std::ldexp (1.0, -24) + offsetRounding;

TEST (EditorFrame, TimeOfDayRecheckedEvery30Seconds)
{
    ScopedFakeClock clock;
    clock.hours = 0.0;
    ShownEditor s (60.0);
    auto& e = *s.editor;
    FrameDriver d{ clock };
    // The editor already takes the offset when it is built, before any refresh.
    EXPECT_NEAR (e.timeOfDayOffset, 0.03, offsetRounding);
    // The first refresh makes a check of its own, and the 30 seconds are counted from there.
    d.step ({ &s }, 0.01);
    const double checked = e.lastTimeOfDayCheck;
    ASSERT_DOUBLE_EQ (checked, d.t);

    // Noon arrives: the midnight offset stays until the next check, 30 s later, then reaches the panels.
    clock.hours = 12.0;
    for (int i = 0; i < 29; ++i)
        d.step ({ &s }, 1.0);
    EXPECT_DOUBLE_EQ (e.lastTimeOfDayCheck, checked);
    EXPECT_NEAR (e.timeOfDayOffset, 0.03, offsetRounding);
    // 29 s have passed; the extra millisecond keeps rounding in the summed time from leaving the
    // total just short of 30 s.
    d.step ({ &s }, 1.001);
    EXPECT_DOUBLE_EQ (e.lastTimeOfDayCheck, d.t);
    EXPECT_NEAR (e.timeOfDayOffset, 0.07, offsetRounding);
    const double b = e.graphicsSettings.brightness;
    EXPECT_NEAR (e.aboutPanel->getShownBrightness(), b + 0.07, shownRounding);
    // The Options panel adds at most 0.05 of it to its own slider's brightness.
    EXPECT_NEAR (e.optionsPanel->getShownBrightness(), b + 0.05, shownRounding);
}

TEST (EditorFrame, TimeOfDayAcrossTheDay)
{
    // Every quarter hour, and the seconds around 6:00 and 18:00 (where the Options panel's share of the
    // offset stops at 0.05) and around midnight.
    std::vector<double> hours;
    // 96 quarter hours, from 0 to 23.75.
    for (int quarter = 0; quarter < 96; ++quarter)
        hours.push_back (quarter / 4.0);
    const double second = 1.0 / 3600.0;
    for (double h : { 6.0, 18.0 })
        for (double x : { h - second, h + second })
            hours.push_back (x);
    hours.push_back (24.0 - second);
    // In order, 6:00 follows the second before it. The offset moves by only about 1.5e-6 between
    // them, close to the smallest change the Options panel takes up.
    std::sort (hours.begin(), hours.end());

    ScopedFakeClock clock;
    clock.hours = hours.front();
    ShownEditor s (60.0);
    auto& e = *s.editor;
    FrameDriver d{ clock };
    const double b = e.graphicsSettings.brightness;
    for (double h : hours)
    {
        clock.hours = h;
        e.timeOfDayOffset = -1.0f; // stale, so this check must store the offset
        // Exactly 30 s is enough for a check. The times 130, 160 and so on are exact in double, so
        // no margin is needed here.
        d.step ({ &s }, 30.0);
        const double expected = referenceOffset (h);
        EXPECT_NEAR (e.timeOfDayOffset, expected, offsetRounding) << h << " h";
        // The Options panel ignores changes of 1e-6 and below, of its offset and then of its brightness;
        // the About panel changes of 0.001 and below.
        EXPECT_NEAR (e.optionsPanel->getShownBrightness(), b + std::min (expected, 0.05), 2e-6 + shownRounding)
            << h << " h";
        EXPECT_NEAR (e.aboutPanel->getShownBrightness(), b + expected, 0.001 + shownRounding) << h << " h";
    }

    // The figures the day turns on.
    for (const auto& [h, offset] : { std::pair{ 0.0, 0.03 }, { 6.0, 0.05 }, { 12.0, 0.07 }, { 18.0, 0.05 } })
    {
        clock.hours = h;
        e.timeOfDayOffset = -1.0f;
        d.step ({ &s }, 30.0);
        EXPECT_NEAR (e.timeOfDayOffset, offset, offsetRounding) << h << " h";
    }
}

TEST (EditorPacing, NewTargetOrAppliedRecordRestartsPacing)
{
    ScopedFakeClock clock;
    ShownEditor s (144.0);
    auto& e = *s.editor;
    auto g = e.graphicsSettings;
    g.automaticFps = false;
    g.manualFps = 60;
    e.applyGraphicsSettings (g);
    FrameDriver d{ clock };
    d.run ({ &s }, 144.0, 0.2);
    // At 60 fps on a 144 Hz display the next frame falls due after the current refresh, so pacing
    // is really holding frames back before it is reset.
    EXPECT_GT (e.nextFrameDue, d.t);
    // The next refresh would be skipped; a new record makes it count.
    e.applyGraphicsSettings (g);
    // A due time of 0 lies before any refresh, so the next one is used whatever its distance from
    // the last.
    EXPECT_EQ (e.nextFrameDue, 0.0);
    EXPECT_EQ (e.lastFrameTime, 0.0);
    auto frames = e.usedFrames;
    d.step ({ &s }, 1.0 / 144.0);
    EXPECT_EQ (e.usedFrames, frames + 1);
    // A new target resets the due time as well.
    g.manualFps = 30;
    // Written straight into the member, past applyGraphicsSettings, so that only the change of
    // target from 60 to 30 can restart the pacing.
    e.graphicsSettings = g;
    frames = e.usedFrames;
    d.step ({ &s }, 1.0 / 144.0);
    EXPECT_EQ (e.targetFps, 30);
    EXPECT_EQ (e.usedFrames, frames + 1);
}

// Hiding stops frames and the slow part alike and forgets the timing, so that the time spent
// hidden is not taken for one long frame.
TEST (EditorPacing, HiddenRunsNothingAndFirstShownFrameUsesASixtieth)
{
    ScopedFakeClock clock;
    ShownEditor s (100.0);
    auto& e = *s.editor;
    FrameDriver d{ clock };
    d.run ({ &s }, 100.0, 0.3);
    s.showing = false;
    const auto frames = e.usedFrames;
    const auto slow = e.slowUpdates;
    d.run ({ &s }, 100.0, 0.5);
    EXPECT_EQ (e.usedFrames, frames);
    EXPECT_EQ (e.slowUpdates, slow);
    // Frame times, measured intervals and the window position all start afresh once the window
    // shows again. A position kept from before would make a window that reappears elsewhere look
    // as if it were being moved.
    EXPECT_EQ (e.lastFrameTime, 0.0);
    EXPECT_EQ (e.nextFrameDue, 0.0);
    EXPECT_EQ (e.refreshIntervalCount, 0);
    EXPECT_FALSE (e.positionKnown);

    // First frame after showing: dt 1/60, so the meter ramp advances R(16.67) = 17 of its 60 steps.
    s.processor.gainReductionDb[0] = -60.0f;
    s.processor.gainReductionDb[1] = -30.0f;
    s.showing = true;
    // Five seconds pass at once. Taken as the frame step, they would finish the 60 ms ramp
    // immediately; with a sixtieth it stands at 17 of 60 and 8.5 of 30.
    d.step ({ &s }, 5.0);
    EXPECT_NEAR (e.meterSmoothers[0].getCurrentValue(), 60.0f * 17.0f / 60.0f, 1e-3f);
    EXPECT_NEAR (e.meterSmoothers[1].getCurrentValue(), 30.0f * 17.0f / 60.0f, 1e-3f);
}

// At a high refresh rate the costlier part runs less often than the frames, while the meter ramp
// still follows every frame.
TEST (EditorPacing, SlowPartAtMostEvery16MsAt360Hz)
{
    ScopedFakeClock clock;
    ShownEditor s (360.0);
    auto& e = *s.editor;
    FrameDriver d{ clock };
    d.run ({ &s }, 360.0, 0.5);
    const auto frames = e.usedFrames, slow = e.slowUpdates;
    s.processor.gainReductionDb[0] = -20.0f;
    int meterHandOvers = 0;
    float last = e.gainReductionMeter->reductionDb[0];
    for (int i = 0; i < 360; ++i)
    {
        d.step ({ &s }, 1.0 / 360.0);
        // A frame moves the ramp toward 20 dB by about 1 dB, far more than the 0.03 dB the meter
        // ignores, so each handed-over value shows up as a change.
        if (e.gainReductionMeter->reductionDb[0] != last)
            ++meterHandOvers;
        last = e.gainReductionMeter->reductionDb[0];
    }
    EXPECT_EQ (e.usedFrames - frames, 360);
    // 16 ms is not a whole number of refreshes at 360 Hz. Six of them take 16.7 ms, which makes
    // about 60 updates a second.
    EXPECT_GE (e.slowUpdates - slow, 58);
    EXPECT_LE (e.slowUpdates - slow, 62);
    // The ramp over 60 ms is handed to the meter on every frame of it (about 21 frames), not every sixth.
    EXPECT_GE (meterHandOvers, 20);
}

//======================================================================================================
TEST (EditorFrame, PowerHighlightQuarterSineRestartedAndWhileCovered)
{
    // The fade has to run the same whether or not an overlay hides the controls; otherwise they
    // would appear in a stale state when it closes.
    for (bool covered : { false, true })
    {
        ScopedFakeClock clock;
        ShownEditor s (100.0);
        auto& e = *s.editor;
        FrameDriver d{ clock };
        d.run ({ &s }, 100.0, 0.1);
        ASSERT_FLOAT_EQ (e.powerHighlight, 1.0f);
        if (covered)
        {
            // Sets the members as they stand after a finished fade-in of Options, without running
            // it.
            e.optionsOpen = true;
            e.overlayMenu = 1;
            e.overlayFadeActive = false;
            ASSERT_TRUE (e.isCovered());
        }
        setPlainValue (s.processor, "power", 0.0f);
        d.step ({ &s }, 0.01); // starts the animation at this frame's time
        const double start = d.t;
        d.step ({ &s }, 0.05);
        // A quarter of the 0.2 s has passed: 1 - sin (22.5 degrees) = 0.617.
        EXPECT_NEAR (e.powerHighlight, 1.0 - std::sin (0.25 * juce::MathConstants<double>::halfPi), 1e-3);
        d.step ({ &s }, 0.05);
        const double l = (d.t - start) / 0.2;
        const float mid = (float)(1.0 - std::sin (l * juce::MathConstants<double>::halfPi));
        EXPECT_NEAR (e.powerHighlight, mid, 1e-3);
        // Power back on half-way: from the current level toward 1.
        setPlainValue (s.processor, "power", 1.0f);
        // This frame only notices the change. The new fade starts from the level last shown, about
        // 0.293, and does not first advance the old one by 10 ms.
        d.step ({ &s }, 0.01);
        const double restart = d.t;
        const float from = e.powerAnimFrom;
        EXPECT_NEAR (from, mid, 1e-3);
        d.step ({ &s }, 0.09);
        // After 0.09 s the sine is taken at 40.5 degrees: 0.293 + 0.649 * 0.707 = 0.752.
        EXPECT_NEAR (e.powerHighlight,
                     from + std::sin ((d.t - restart) / 0.2 * juce::MathConstants<double>::halfPi) * (1.0 - from),
                     1e-3);
        // Runs past the end of the fade, where the level must be exactly 1 and not merely close to
        // it.
        d.step ({ &s }, 0.2);
        EXPECT_FLOAT_EQ (e.powerHighlight, 1.0f);
        EXPECT_FALSE (e.powerAnimating);
    }
}

// A click and the parameter change it causes are two signs of one event; they must start one fade.
TEST (EditorFrame, PowerClickStartsOnceAtTheNextRefresh)
{
    ScopedFakeClock clock;
    ShownEditor s (100.0);
    auto& e = *s.editor;
    FrameDriver d{ clock };
    d.run ({ &s }, 100.0, 0.1);
    e.powerButton->setToggleState (false, juce::sendNotificationSync); // attachment writes "power"
    e.powerButtonClicked();
    EXPECT_TRUE (e.powerAnimating);
    // 0 marks a fade that waits for the next refresh to supply its starting time.
    EXPECT_EQ (e.powerAnimStart, 0.0);
    // The click already records the new state, so the refresh finds no difference between it and
    // the parameter.
    EXPECT_FALSE (e.powerLastState);
    d.step ({ &s }, 0.01);
    EXPECT_DOUBLE_EQ (e.powerAnimStart, d.t); // not restarted by the parameter following the button
    d.step ({ &s }, 0.1);
    // Half of the 0.2 s counted from that refresh: 1 - sin (45 degrees) = 0.293.
    EXPECT_NEAR (e.powerHighlight, 1.0 - std::sin (0.5 * juce::MathConstants<double>::halfPi), 1e-3);
}

TEST (EditorFrame, MeterRampPowerOffThresholdsMidSideAndNonFinite)
{
    ScopedFakeClock clock;
    ShownEditor s (100.0);
    auto& e = *s.editor;
    auto& m = *e.gainReductionMeter;
    FrameDriver d{ clock };
    d.run ({ &s }, 100.0, 0.2);
    s.processor.gainReductionDb[0] = -12.0f;
    s.processor.gainReductionDb[1] = 6.0f; // the meter shows magnitudes
    d.step ({ &s }, 0.01);                 // 10 of 60 steps
    // 10 of 60 steps toward 12 dB are 2 dB, and toward 6 dB are 1 dB.
    EXPECT_NEAR (m.reductionDb[0], 2.0f, 1e-4f);
    EXPECT_NEAR (m.reductionDb[1], 1.0f, 1e-4f);
    // Five more frames complete the 60 ms, so both targets must be met exactly.
    for (int i = 0; i < 5; ++i)
        d.step ({ &s }, 0.01);
    EXPECT_FLOAT_EQ (m.reductionDb[0], 12.0f);
    EXPECT_FLOAT_EQ (m.reductionDb[1], 6.0f);

    // Moves of 0.03 dB or less are not handed over; a mode change is.
    s.processor.gainReductionDb[0] = -12.02f;
    // The smoother follows to 12.02, but the 0.02 dB difference is too small to be handed over,
    // and the meter keeps 12.
    d.run ({ &s }, 100.0, 0.1);
    EXPECT_FLOAT_EQ (m.reductionDb[0], 12.0f);
    setPlainValue (s.processor, e.activeBandParameter ("msMode"), 1.0f);
    d.step ({ &s }, 0.01);
    EXPECT_TRUE (m.midSideMode);
    // The change of mode hands over the current levels as well, so the 0.02 dB held back until now
    // arrives with it.
    EXPECT_FLOAT_EQ (m.reductionDb[0], 12.02f);
    EXPECT_TRUE (e.midSideSwitch.selected);
    EXPECT_FALSE (e.stereoSwitch.selected);

    // Power off: zero at once.
    setPlainValue (s.processor, "power", 0.0f);
    d.step ({ &s }, 0.01);
    EXPECT_EQ (m.reductionDb[0], 0.0f);
    EXPECT_EQ (m.reductionDb[1], 0.0f);
    // The ramp's target is cleared too, so it has nothing left to climb to on later frames.
    EXPECT_EQ (e.meterSmoothers[0].getTargetValue(), 0.0f);

    // Values that are not finite reach the meter as 0 and do not stick in the ramp.
    setPlainValue (s.processor, "power", 1.0f);
    s.processor.gainReductionDb[0] = std::numeric_limits<float>::quiet_NaN();
    s.processor.gainReductionDb[1] = -std::numeric_limits<float>::infinity();
    d.run ({ &s }, 100.0, 0.1);
    EXPECT_EQ (m.reductionDb[0], 0.0f);
    EXPECT_EQ (m.reductionDb[1], 0.0f);
    // A NaN inside the ramp would spread to every value computed from it; ordinary readings must
    // come through again after the bad ones.
    s.processor.gainReductionDb[0] = -3.0f;
    s.processor.gainReductionDb[1] = -3.0f;
    d.run ({ &s }, 100.0, 0.1);
    EXPECT_FLOAT_EQ (m.reductionDb[0], 3.0f);
    EXPECT_FLOAT_EQ (m.reductionDb[1], 3.0f);
}

// The glow needs both the processor's flag and a limit that is set. Once the flag falls, it is
// held on for a time counted down by the frames.
TEST (EditorFrame, LimitGlowHolds120MsAndNeverWhenUnlimited)
{
    ScopedFakeClock clock;
    ShownEditor s (100.0);
    auto& e = *s.editor;
    auto& lf = e.mainLookAndFeel;
    FrameDriver d{ clock };
    d.run ({ &s }, 100.0, 0.1);
    s.processor.grLimitActive = true;
    d.step ({ &s }, 0.01);
    EXPECT_FALSE (lf.limitGlow); // unlimited: never
    setPlainValue (s.processor, "grLimit", 20.0f);
    // Makes sure the parameter has reached the slider before the glow is expected.
    ASSERT_GE (e.reductionLimitSlider.getValue(), 0.05);
    d.step ({ &s }, 0.01);
    EXPECT_TRUE (lf.limitGlow);
    // The hold stays at its full 120 ms while the flag is up and starts to run down when it falls.
    EXPECT_EQ (e.limitGlowHoldMs, 120);
    s.processor.grLimitActive = false;
    // Eleven frames take 110 ms off the hold and leave 10, which the single frame afterwards uses
    // up.
    for (int i = 0; i < 11; ++i)
        d.step ({ &s }, 0.01);
    EXPECT_TRUE (lf.limitGlow); // 110 ms
    d.step ({ &s }, 0.01);
    EXPECT_FALSE (lf.limitGlow); // 120 ms
    EXPECT_EQ (e.limitGlowHoldMs, 0);
    // Power off ends a glow at once.
    s.processor.grLimitActive = true;
    d.step ({ &s }, 0.01);
    ASSERT_TRUE (lf.limitGlow);
    setPlainValue (s.processor, "power", 0.0f);
    d.step ({ &s }, 0.01);
    EXPECT_FALSE (lf.limitGlow);
}

// Checks which of the processor's two values the gain knob shows, how it is rounded, and when it
// stops being updated.
TEST (EditorFrame, AutoGainReadoutRoundingClampsAndRepaintRule)
{
    struct Case
    {
        float value;
        float shown;
    };
    ScopedFakeClock clock;
    ShownEditor s (100.0);
    auto& e = *s.editor;
    auto& knob = e.gainKnob.knobLookAndFeel;
    FrameDriver d{ clock };
    d.run ({ &s }, 100.0, 0.1);
    // With "auto" off the knob shows the indicator value.
    setPlainValue (s.processor, e.activeBandParameter ("auto"), 0.0f);
    // Values are limited to -70..70 and rounded to a tenth: 12.34 shows as 12.3, 5.55 as 5.6, and
    // -0.04 as 0. NaN falls to the lower end.
    for (const auto& c : { Case{ -80.0f, -70.0f }, Case{ 12.34f, 12.3f }, Case{ 100.0f, 70.0f },
                           Case{ std::nanf (""), -70.0f }, Case{ -0.04f, 0.0f }, Case{ 5.55f, 5.6f } })
    {
        s.processor.autoGainIndicatorDb[0] = c.value;
        d.step ({ &s }, 0.01);
        EXPECT_NEAR (knob.autoReadoutDb, c.shown, 1e-5f) << c.value;
        EXPECT_TRUE (knob.autoReadoutOn);
    }
    // With "auto" on the applied correction is read instead.
    setPlainValue (s.processor, e.activeBandParameter ("auto"), 1.0f);
    s.processor.autoGainAppliedDb[0] = -2.0f;
    d.step ({ &s }, 0.01);
    EXPECT_NEAR (knob.autoReadoutDb, -2.0f, 1e-5f);
    // Powered off: the power state is stored once, later values wait for power.
    setPlainValue (s.processor, "power", 0.0f);
    s.processor.autoGainAppliedDb[0] = 4.0f;
    d.step ({ &s }, 0.01);
    EXPECT_FALSE (knob.autoReadoutOn);
    // The frame that notices the power change still takes the 4 dB along; the 9 dB set afterwards
    // stays out.
    EXPECT_NEAR (knob.autoReadoutDb, 4.0f, 1e-5f);
    s.processor.autoGainAppliedDb[0] = 9.0f;
    d.step ({ &s }, 0.01);
    EXPECT_NEAR (knob.autoReadoutDb, 4.0f, 1e-5f);
    // Covered: not updated.
    setPlainValue (s.processor, "power", 1.0f);
    e.optionsOpen = true;
    e.overlayMenu = 1;
    // The power is back, and without the cover this frame would switch the readout on again.
    d.step ({ &s }, 0.01);
    EXPECT_FALSE (knob.autoReadoutOn);
}

// Repeats the pulse's recurrence beside the editor and compares depth, phase and level frame by
// frame.
TEST (EditorFrame, AutoPulseFollowsItsFormulas)
{
    ScopedFakeClock clock;
    ShownEditor s (60.0);
    auto& e = *s.editor;
    auto& lf = e.mainLookAndFeel;
    FrameDriver d{ clock };
    d.run ({ &s }, 60.0, 0.1);
    setPlainValue (s.processor, e.activeBandParameter ("auto"), 1.0f);
    ASSERT_TRUE (e.autoGainToggle.getToggleState());
    s.processor.autoGainPulse = 0.8f;
    d.step ({ &s }, 1.0 / 60.0);
    // Starts from the state the editor has reached, so only the steps that follow are compared.
    double depth = lf.autoPulseDepth, phase = lf.autoPulsePhase;
    for (int i = 0; i < 90; ++i)
    {
        const double q = 1.0 / 60.0;
        d.step ({ &s }, q);
        // Each frame covers 7/60, about 12 percent, of the distance left to 0.8. The cap at 1
        // keeps a long frame from overshooting.
        depth += std::min (1.0, 7.0 * q) * (0.8 - depth);
        // Uses the depth just updated, so the order of these two lines matters. At depth 0.8 the
        // pulse runs at 2.28 cycles a second, or about 26 frames each.
        phase += (2.25 * depth + 0.48) * 2.0 * juce::MathConstants<double>::pi * q;
        // One subtraction is enough: a frame advances the phase by less than 0.3 radians.
        if (phase >= 2.0 * juce::MathConstants<double>::pi)
            phase -= 2.0 * juce::MathConstants<double>::pi;
        // Swings between 1 and 1 - 0.76 * depth, which is 0.392 at depth 0.8.
        const double level = 1.0 - depth * 0.76 * (0.5 - 0.5 * std::cos (phase));
        ASSERT_NEAR (lf.autoPulseDepth, depth, 1e-3) << i;
        ASSERT_NEAR (lf.autoPulsePhase, phase, 2e-3) << i;
        ASSERT_NEAR (lf.autoPulseLevel, level, 2e-3) << i;
    }
    // Settled low: depth 0 and full level.
    s.processor.autoGainPulse = 0.0f;
    d.run ({ &s }, 60.0, 2.0);
    // After 120 frames the formula alone would still leave about 3e-7, so an exact 0 means that a
    // tiny depth is dropped.
    EXPECT_EQ (lf.autoPulseDepth, 0.0f);
    EXPECT_EQ (lf.autoPulseLevel, 1.0f);
    // Toggle off: no pulse whatever the processor says.
    s.processor.autoGainPulse = 1.0f;
    setPlainValue (s.processor, e.activeBandParameter ("auto"), 0.0f);
    d.run ({ &s }, 60.0, 0.2);
    EXPECT_EQ (lf.autoPulseLevel, 1.0f);
    EXPECT_EQ (lf.autoPulseDepth, 0.0f);
    // Powered off: the target is 0.
    setPlainValue (s.processor, e.activeBandParameter ("auto"), 1.0f);
    setPlainValue (s.processor, "power", 0.0f);
    d.step ({ &s }, 1.0 / 60.0);
    EXPECT_EQ (lf.autoPulseTarget, 0.0f);
}

TEST (EditorFrame, OptionsPanelRefreshedOnlyWhileVisible)
{
    ScopedFakeClock clock;
    ShownEditor s (100.0);
    auto& e = *s.editor;
    FrameDriver d{ clock };
    d.run ({ &s }, 100.0, 0.1);
    const int shown = e.optionsPanel->getQuality();
    // Picks a quality that differs from the one shown, so a refresh cannot go unnoticed.
    const int other = shown == 3 ? 0 : 3;
    setPlainValue (s.processor, "oversampling", (float)other);
    d.run ({ &s }, 100.0, 0.1);
    // The hidden panel keeps its old value although the parameter has changed.
    EXPECT_EQ (e.optionsPanel->getQuality(), shown);
    e.optionsPanel->setVisible (true);
    d.run ({ &s }, 100.0, 0.05);
    EXPECT_EQ (e.optionsPanel->getQuality(), other);
}

//======================================================================================================
bool intercepts (const juce::Component& c)
{
    bool self = false, children = false;
    c.getInterceptsMouseClicks (self, children);
    return self;
}

/** Runs frames of 10 ms until a condition holds (at most two seconds). */
template <typename Condition> int runUntil (FrameDriver& d, ShownEditor& s, Condition done)
{
    // The condition is tested before each frame, so one that already holds gives 0. A result of -1
    // means it was not met in time, which the callers turn into a failure.
    for (int i = 0; i < 200; ++i)
    {
        if (done())
            return i;
        d.step ({ &s }, 0.01);
    }
    return -1;
}

TEST (EditorOverlayMenu, OpeningFoldsFirstThenFadesIn)
{
    ScopedFakeClock clock;
    ShownEditor s (100.0);
    auto& e = *s.editor;
    FrameDriver d{ clock };
    e.toggleSidechainFold();
    ASSERT_TRUE (e.sidechainOpen);
    ASSERT_GE (runUntil (d, s, [&] { return ! e.foldAnimating; }), 0);
    // The editor is 698 high with the sidechain section open and 406 with it folded.
    ASSERT_EQ (e.getHeight(), 698);

    // Both are switched on beforehand to show that opening a menu ends the sidechain listening and
    // closes an open list.
    s.processor.sidechainListen = true;
    e.styleList.setVisible (true);
    e.showOverlayMenu (1);
    EXPECT_FALSE (s.processor.sidechainListen);
    EXPECT_FALSE (e.styleList.isVisible());
    EXPECT_TRUE (e.optionsOpen);
    EXPECT_TRUE (e.optionsButton->getToggleState());
    EXPECT_TRUE (e.foldAnimating);
    EXPECT_TRUE (e.optionsPanel->isVisible());
    EXPECT_EQ (e.optionsPanel->getAlpha(), 0.0f);
    // While the window folds the panel stays transparent.
    int foldFrames = 0;
    for (; foldFrames < 100 && e.foldAnimating; ++foldFrames)
    {
        EXPECT_EQ (e.optionsPanel->getAlpha(), 0.0f);
        d.step ({ &s }, 0.01);
    }
    // Guards the loop above: a fold that ended at once would have left the transparency unchecked.
    ASSERT_GT (foldFrames, 3);
    EXPECT_EQ (e.getHeight(), 406);
    // The fade started at the last frame of the fold: one frame of it has run.
    const double fadeStart = e.overlayFadeStart;
    EXPECT_NEAR (clock.seconds - fadeStart, 0.01, 1e-9);
    // One frame of 10 ms into the 0.155 s gives 1 - 0.935^3, about 0.18.
    EXPECT_NEAR (e.optionsPanel->getAlpha(), 1.0 - std::pow (1.0 - 0.01 / 0.155, 3.0), 1e-3);
    // The editor counts as covered only when the fade has finished; until then the controls behind
    // it can still be seen.
    EXPECT_FALSE (e.isCovered());
    // Half-way through the 0.155 s: 1 - 0.5^3 of the way.
    clock.seconds = fadeStart + 0.0775;
    // Called directly, past the frame pacing, to reach an exact point of the fade.
    e.advanceOverlayMenu (clock.seconds);
    EXPECT_NEAR (e.optionsPanel->getAlpha(), 0.875f, 0.01f);
    clock.seconds = fadeStart + 0.155;
    e.advanceOverlayMenu (clock.seconds);
    EXPECT_EQ (e.optionsPanel->getAlpha(), 1.0f);
    EXPECT_FALSE (e.overlayFadeActive);
    EXPECT_TRUE (e.isCovered());
    // The clock was moved by hand, so the driver is brought into line before it steps again.
    d.t = clock.seconds;

    // Closing: fade out over 0.12 s, then the window unfolds.
    e.showOverlayMenu (0);
    EXPECT_FALSE (e.optionsButton->getToggleState());
    const double outStart = e.overlayFadeStart;
    e.advanceOverlayMenu (outStart + 0.06);
    // Half of the 0.12 s: 1 - 0.5^2 = 0.75. The window must not start to unfold before the fade is
    // over.
    EXPECT_NEAR (e.optionsPanel->getAlpha(), 0.75f, 0.01f);
    EXPECT_FALSE (e.foldAnimating);
    e.advanceOverlayMenu (outStart + 0.12);
    EXPECT_FALSE (e.optionsPanel->isVisible());
    // The hidden panel is given back its full opacity.
    EXPECT_EQ (e.optionsPanel->getAlpha(), 1.0f);
    EXPECT_EQ (e.overlayMenu, 0);
    EXPECT_TRUE (e.foldAnimating);
    clock.seconds = d.t = outStart + 0.12;
    ASSERT_GE (runUntil (d, s, [&] { return ! e.foldAnimating; }), 0);
    // The section was open before the menu, so closing the menu opens it again.
    EXPECT_EQ (e.getHeight(), 698);
}

TEST (EditorOverlayMenu, OptionsToAboutAndBackAndButtons)
{
    ScopedFakeClock clock;
    ShownEditor s (100.0);
    auto& e = *s.editor;
    FrameDriver d{ clock };
    e.optionsButton->triggerClick();
    // triggerClick only posts a message, so the message loop has to run briefly before the click
    // takes effect.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    ASSERT_TRUE (e.optionsOpen);
    ASSERT_GE (runUntil (d, s, [&] { return ! e.overlayFadeActive; }), 0);
    EXPECT_EQ (e.optionsPanel->getAlpha(), 1.0f);

    e.aboutButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    EXPECT_TRUE (e.aboutOpen);
    EXPECT_FALSE (e.optionsOpen);
    EXPECT_FALSE (e.optionsButton->getToggleState());
    // The panel that is fading out must not catch clicks meant for the one taking its place; it
    // accepts them again once it is hidden.
    EXPECT_FALSE (intercepts (*e.optionsPanel));
    ASSERT_GE (runUntil (d, s, [&] { return ! e.overlayFadeActive; }), 0);
    EXPECT_EQ (e.aboutPanel->getAlpha(), 1.0f);
    EXPECT_FALSE (e.optionsPanel->isVisible());
    EXPECT_TRUE (intercepts (*e.optionsPanel));
    EXPECT_TRUE (e.isCovered());

    // About again hides; the close hook of Options does too.
    e.aboutButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    EXPECT_FALSE (e.aboutOpen);
    ASSERT_GE (runUntil (d, s, [&] { return ! e.overlayFadeActive; }), 0);
    EXPECT_FALSE (e.aboutPanel->isVisible());
    EXPECT_EQ (e.overlayMenu, 0);

    e.showOverlayMenu (1);
    ASSERT_GE (runUntil (d, s, [&] { return ! e.overlayFadeActive; }), 0);
    e.optionsPanel->onClose();
    ASSERT_GE (runUntil (d, s, [&] { return ! e.overlayFadeActive; }), 0);
    EXPECT_FALSE (e.optionsPanel->isVisible());
    // The section was folded when the menus were opened, so closing them leaves it folded.
    EXPECT_FALSE (e.sidechainOpen);
}

TEST (EditorOverlayMenu, HalfFadedOverlayLiesBetweenHiddenAndShown)
{
    for (float scale : { 1.0f, 2.0f })
    {
        ScopedFakeClock clock;
        ShownEditor s (100.0);
        auto& e = *s.editor;
        auto g = e.graphicsSettings;
        // The brightness and the time-of-day offset add up to 1, so no darkening or lightening is
        // laid over the renders to be compared.
        g.brightness = 1.0f - e.timeOfDayOffset; // no veil
        g.contrast = 1.0f;
        e.applyGraphicsSettings (g);
        // Rendered before the menu opens, as the lower layer of the mix.
        const auto hidden = GraveloxTest::renderComponent (e, scale);
        e.showOverlayMenu (1);
        const double start = e.overlayFadeStart;
        e.advanceOverlayMenu (start + 0.155);
        const auto shown = GraveloxTest::renderComponent (e, scale);
        e.showOverlayMenu (0);
        // alpha = 1 - c^2 = 0.5 at c = sqrt(0.5)
        e.advanceOverlayMenu (e.overlayFadeStart + 0.12 * std::sqrt (0.5));
        // The mix is checked with the alpha the panel really holds, not with the ideal 0.5.
        const float alpha = e.optionsPanel->getAlpha(); // kept as 8 bits
        ASSERT_NEAR (alpha, 0.5f, 0.005f);
        const auto half = GraveloxTest::renderComponent (e, scale);
        half.save ("editor-options-half-faded-" + juce::String (scale, 0));
        shown.save ("editor-options-shown-" + juce::String (scale, 0));
        // Every probe of the panel's area mixes the two renders half and half.
        const auto area = e.getOptionsPanelBounds();
        int probes = 0;
        for (int y = area.getY() + 5; y < area.getBottom(); y += 23)
            for (int x = area.getX() + 5; x < area.getRight(); x += 37)
            {
                const auto a = hidden.at ((float)x, (float)y), b = shown.at ((float)x, (float)y),
                           m = half.at ((float)x, (float)y);
                // Where the two renders are alike, nearly any alpha would fit the tolerance. At a
                // difference of 30, an alpha that is off by 0.1 shifts the red by 3.
                if (std::abs (a.getRed() - b.getRed()) < 30)
                    continue;
                ++probes;
                EXPECT_NEAR (m.getRed(), a.getRed() + alpha * (b.getRed() - a.getRed()), 3.0) << x << "," << y;
            }
        // Fails if so many probes were skipped that the comparison would say nothing.
        EXPECT_GT (probes, 5);
    }
}

// Options is asked for and present, but with the About panel taken out the call must change
// nothing.
TEST (EditorOverlayMenu, NothingWithoutBothPanels)
{
    ScopedFakeClock clock;
    ShownEditor s (100.0);
    auto& e = *s.editor;
    auto about = std::move (e.aboutPanel);
    e.showOverlayMenu (1);
    EXPECT_FALSE (e.optionsOpen);
    EXPECT_FALSE (e.optionsPanel->isVisible());
    // Put back so that the editor is destroyed with both panels in place.
    e.aboutPanel = std::move (about);
}
} // namespace

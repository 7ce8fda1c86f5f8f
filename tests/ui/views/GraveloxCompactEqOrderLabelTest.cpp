/*
 * Checks a compact label that shows one number in three modes and changes it by vertical mouse
 * drags. The table test sets a value directly and compares the clamped result and its text. The
 * drag tests go through DragRig, which sends synthetic mouse events straight to the label and
 * records its callbacks. Mode and minimum have to be set before the value, because setPlainOrder
 * clamps and rounds by them. Drag distances count from the press, so consecutive dragUp calls
 * replace each other instead of adding up.
 */
#include "ui/views/GraveloxCompactEqOrderLabel.h"
#include "support/MouseEvents.h"

#include <gtest/gtest.h>

using GraveloxTest::mouseEventAt;

namespace
{
enum class Mode
{
    slope,
    harmonic,
    spread
};

struct TextCase
{
    // Becomes the gtest case name, so it must be unique in the table and free of spaces and
    // punctuation.
    const char* name;
    Mode mode;
    double minimum;
    double input;
    double value;
    const char* text;
};

class OrderLabelText : public ::testing::TestWithParam<TextCase>
{
};

void setMode (GraveloxCompactEqOrderLabel& label, Mode mode, double minimum)
{
    // Two flags carry three modes: slope is the state with both off.
    label.harmonicMode = mode == Mode::harmonic;
    label.spreadMode = mode == Mode::spread;
    label.minimum = minimum;
}

/** A label in a parent of a width, with drags synthesised from screen y offsets. */
struct DragRig
{
    // The default start of 2 reads 12 dB/oct. The parent width matters because it sets the drag
    // scale: 2 px a step at 192, 4 px at 384.
    explicit DragRig (int parentWidth, Mode mode = Mode::slope, double minimum = 1.0 / 6.0, double start = 2.0)
    {
        parent.setBounds (0, 0, parentWidth, 100);
        parent.addAndMakeVisible (label);
        label.setBounds (10, 40, 60, 20);
        setMode (label, mode, minimum);
        label.setPlainOrder (start);
        label.onDragStart = [this] { ++starts; };
        label.onDragEnd = [this] { ++ends; };
        label.onValueChange = [this] (double v) { values.push_back (v); };
    }
    void press (juce::ModifierKeys m = juce::ModifierKeys::leftButtonModifier)
    {
        label.mouseDown (mouseEventAt (label, { 30.0f, 10.0f }, 1, m));
    }
    // Takes the total distance above the press point. Screen y grows downwards, so a positive
    // value is subtracted from the press height of 10 and a negative one drags down.
    void dragUp (float pixels, bool shift = false)
    {
        const auto m =
            shift ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier)
                  : juce::ModifierKeys::leftButtonModifier;
        label.mouseDrag (mouseEventAt (label, { 30.0f, 10.0f - pixels }, 1, m));
    }
    void release() { label.mouseUp (mouseEventAt (label, { 30.0f, 10.0f }, 1, {})); }

    juce::Component parent;
    GraveloxCompactEqOrderLabel label;
    int starts = 0, ends = 0;
    std::vector<double> values;
};
} // namespace

TEST_P (OrderLabelText, ValueAndTextFollowTheMode)
{
    const auto& c = GetParam();
    GraveloxCompactEqOrderLabel label;
    setMode (label, c.mode, c.minimum);
    int changes = 0;
    label.onValueChange = [&] (double) { ++changes; };
    label.setPlainOrder (c.input);
    EXPECT_NEAR (label.value, c.value, 1e-9);
    EXPECT_EQ (label.getText(), juce::String (juce::CharPointer_UTF8 (c.text)));
    // Setting the value from code stays silent, so a caller does not hear its own value back.
    EXPECT_EQ (changes, 0);
}

// A slope value counts 6 dB/oct per unit: 1/6 reads 1 dB/oct and the top, 16, reads 96. Harmonics
// are whole numbers up to 64, and spread runs from 0 to 100 with one decimal. Inputs outside the
// limits land on the nearest one.
INSTANTIATE_TEST_SUITE_P (
    GraveloxCompactEqOrderLabel, OrderLabelText,
    ::testing::Values (TextCase{ "SlopeOrderTwo", Mode::slope, 1.0 / 6.0, 2.0, 2.0, "12 dB/oct" },
                       TextCase{ "SlopeSixth", Mode::slope, 1.0 / 6.0, 1.0 / 6.0, 1.0 / 6.0, "1 dB/oct" },
                       TextCase{ "SlopeTop", Mode::slope, 1.0 / 6.0, 16.0, 16.0, "96 dB/oct" },
                       TextCase{ "SlopeAboveTop", Mode::slope, 1.0 / 6.0, 20.0, 16.0, "96 dB/oct" },
                       TextCase{ "SlopeBelowMinimum", Mode::slope, 1.0, 0.5, 1.0, "6 dB/oct" },
                       TextCase{ "HarmonicHalfRoundsUp", Mode::harmonic, 1.0, 2.5, 3.0, "3x" },
                       TextCase{ "HarmonicBelowMinimum", Mode::harmonic, 1.0, 0.4, 1.0, "1x" },
                       TextCase{ "HarmonicAboveTop", Mode::harmonic, 1.0, 70.0, 64.0, "64x" },
                       TextCase{ "Spread", Mode::spread, 0.0, 75.0, 75.0, "75.0 %" },
                       TextCase{ "SpreadBelowZero", Mode::spread, 0.0, -5.0, 0.0, "0.0 %" },
                       TextCase{ "SpreadAboveTop", Mode::spread, 0.0, 130.0, 100.0, "100.0 %" },
                       TextCase{ "SpreadOneDecimal", Mode::spread, 0.0, 12.5, 12.5, "12.5 %" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (GraveloxCompactEqOrderLabel, DragStepsInA192PixelParent)
{
    {
        DragRig rig (192);
        rig.press();
        EXPECT_EQ (rig.starts, 1);
        rig.dragUp (1.0f); // half a step: nothing
        EXPECT_TRUE (rig.values.empty());
        // 4 px is two steps of 1/6, so 2 becomes 2.333, and 2.333 times 6 is 14 dB/oct.
        rig.dragUp (4.0f);
        ASSERT_EQ (rig.values.size(), 1u);
        EXPECT_NEAR (rig.label.value, 2.0 + 2.0 / 6.0, 1e-9);
        EXPECT_EQ (rig.label.getText(), "14 dB/oct");
        // Shift makes a slope step ten times finer. The two steps now add 2/60 to the start value
        // 2, not to the 2.333 reached before.
        rig.dragUp (4.0f, true);
        EXPECT_NEAR (rig.label.value, 2.0 + 2.0 / 60.0, 1e-9);
        rig.dragUp (-4.0f);
        EXPECT_NEAR (rig.label.value, 2.0 - 2.0 / 6.0, 1e-9);
        // 3 px is 1.5 steps and 5 px 2.5: halves go to the even count.
        rig.dragUp (3.0f);
        EXPECT_NEAR (rig.label.value, 2.0 + 2.0 / 6.0, 1e-9);
        rig.dragUp (5.0f);
        EXPECT_NEAR (rig.label.value, 2.0 + 2.0 / 6.0, 1e-9);
        rig.release();
        EXPECT_EQ (rig.ends, 1);
        EXPECT_FALSE (rig.label.dragging);
    }
    {
        DragRig rig (384, Mode::harmonic, 1.0, 8.0); // 4 px a step
        rig.press();
        rig.dragUp (8.0f, true); // Shift changes nothing for a count
        EXPECT_NEAR (rig.label.value, 10.0, 1e-9);
        rig.release();
    }
    {
        DragRig rig (192, Mode::spread, 0.0, 50.0);
        rig.press();
        // A spread step is 1, or 0.1 with Shift, so the three steps in 6 px give 50.3 here and 53
        // below.
        rig.dragUp (6.0f, true);
        EXPECT_NEAR (rig.label.value, 50.3, 1e-9);
        rig.dragUp (6.0f);
        EXPECT_NEAR (rig.label.value, 53.0, 1e-9);
        rig.release();
    }
}

TEST (GraveloxCompactEqOrderLabel, FarPastALimitAndBackWithoutLag)
{
    // Starts three steps below the top of 16, so a drag of 400 px, or 200 steps, overshoots by
    // far.
    DragRig rig (192, Mode::slope, 1.0 / 6.0, 15.5);
    rig.press();
    rig.dragUp (400.0f);
    EXPECT_NEAR (rig.label.value, 16.0, 1e-9);
    const auto writes = rig.values.size();
    rig.dragUp (300.0f); // still past the limit: no report
    EXPECT_EQ (rig.values.size(), writes);
    rig.dragUp (-2.0f); // one step below the start, whatever the path
    EXPECT_NEAR (rig.label.value, 15.5 - 1.0 / 6.0, 1e-9);
    rig.dragUp (-4000.0f);
    EXPECT_NEAR (rig.label.value, 1.0 / 6.0, 1e-9);
    rig.dragUp (2.0f);
    EXPECT_NEAR (rig.label.value, 15.5 + 1.0 / 6.0, 1e-9);
    rig.release();
}

TEST (GraveloxCompactEqOrderLabel, RightPressDisabledLabelAndSecondPressStartNothing)
{
    DragRig rig (192);
    rig.press (juce::ModifierKeys::rightButtonModifier);
    EXPECT_FALSE (rig.label.dragging);
    rig.dragUp (10.0f);
    EXPECT_TRUE (rig.values.empty());

    rig.label.setEnabled (false);
    rig.press();
    EXPECT_FALSE (rig.label.dragging);
    EXPECT_EQ (rig.starts, 0);
    rig.label.setEnabled (true);

    rig.press();
    rig.dragUp (4.0f);
    rig.press(); // a second press during the drag keeps the first press's start
    EXPECT_EQ (rig.starts, 1);
    // Three steps from the first press give 2.5. A restart from the 2.333 held at the second press
    // would give 2.833.
    rig.dragUp (6.0f);
    EXPECT_NEAR (rig.label.value, 2.0 + 3.0 / 6.0, 1e-9);
    // The double-click ends the running drag, so the release after it must not report a second
    // end.
    rig.label.mouseDoubleClick (mouseEventAt (rig.label, { 30.0f, 10.0f }, 2));
    EXPECT_EQ (rig.ends, 1);
    rig.release();
    EXPECT_EQ (rig.ends, 1);
}

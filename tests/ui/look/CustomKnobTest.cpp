/*
 * Tests a rotary knob in three layers: the text its look-and-feel formats, the pixels it draws,
 * and its reaction to mouse and keyboard. Drawing tests give the arc and the text unmistakable
 * colours, render off screen and probe points computed from the knob's size. Interaction tests
 * call the mouse handlers directly with synthesised events. The inline value editor closes through
 * an asynchronous update, so those tests run the message loop before they expect it to be gone; an
 * outside press is the exception and closes it at once.
 */
#include "ui/look/CustomKnob.h"

#include "support/CommaLocale.h"
#include "support/RenderHarness.h"
#include "ui/look/LookTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using GraveloxTest::mouseAt;
using GraveloxTest::pumpMessages;
using GraveloxTest::renderComponent;

namespace
{
// One formatting case: the knob's value, multiplied by displayScale and with its sign flipped when
// negate is set, should read as expected, which holds UTF-8 bytes.
struct TextCase
{
    const char* name;
    const char* suffix;
    bool negate;
    float displayScale;
    double value;
    const char* expected;
};

class KnobValueText : public ::testing::TestWithParam<TextCase>
{
};
} // namespace

TEST_P (KnobValueText, FormatsByUnit)
{
    const auto& c = GetParam();
    CustomKnob knob (c.suffix, false);
    // Wide enough that none of the table's values is clamped before it is formatted.
    knob.setRange (-1000.0, 1000.0);
    knob.knobLookAndFeel.negateDisplay = c.negate;
    knob.knobLookAndFeel.displayScale = c.displayScale;
    knob.setValue (c.value, juce::dontSendNotification);
    EXPECT_EQ (knob.knobLookAndFeel.getValueText (knob), juce::String (juce::CharPointer_UTF8 (c.expected)));
    // Switches the locale until the end of the test. The same call must still print a decimal
    // point, so the formatting may not depend on the C locale.
    GraveloxTest::ScopedCommaLocale comma (GraveloxTest::commaCLocaleName());
    EXPECT_EQ (knob.knobLookAndFeel.getValueText (knob), juce::String (juce::CharPointer_UTF8 (c.expected)))
        << "under a decimal-comma locale";
}

// Most units drop the fraction toward zero: 49.9 gives 49 and -3.7 gives -3. Ratios below 1 read
// 0, those from 1 to below 2 keep one rounded decimal (1.57 gives 1.6), and larger ones are
// truncated. Exactly 25 shows the infinity sign, yet 25.5 shows 25. The leading space is part of
// the text; a negated zero and the ratios have none. An empty suffix keeps one decimal.
INSTANTIATE_TEST_SUITE_P (Units, KnobValueText,
                          ::testing::Values (TextCase{ "Percent", "%", false, 1.0f, 50.0, " 50 %" },
                                             TextCase{ "PercentTruncates", "%", false, 1.0f, 49.9, " 49 %" },
                                             TextCase{ "DetectorScale", "%", false, 100.0f, 0.5, " 50 %" },
                                             TextCase{ "RatioBelowOne", "ratio", false, 1.0f, 0.5, "0 : 1" },
                                             TextCase{ "RatioOneDecimal", "ratio", false, 1.0f, 1.57, "1.6 : 1" },
                                             TextCase{ "RatioOne", "ratio", false, 1.0f, 1.0, "1.0 : 1" },
                                             TextCase{ "RatioTwo", "ratio", false, 1.0f, 2.0, "2 : 1" },
                                             TextCase{ "RatioTruncates", "ratio", false, 1.0f, 4.7, "4 : 1" },
                                             TextCase{ "RatioInfinity", "ratio", false, 1.0f, 25.0,
                                                       "\xe2\x88\x9e : 1" },
                                             TextCase{ "RatioAboveInfinity", "ratio", false, 1.0f, 25.5, "25 : 1" },
                                             TextCase{ "ThresholdNegated", "dB", true, 1.0f, 20.0, " -20 dB" },
                                             TextCase{ "ThresholdZero", "dB", true, 1.0f, 0.0, "0 dB" },
                                             TextCase{ "GainTruncatesTowardZero", "dB", false, 1.0f, -3.7, " -3 dB" },
                                             TextCase{ "SmallNegativeReadsZero", "dB", false, 1.0f, -0.4, " 0 dB" },
                                             TextCase{ "AttackScale", "ms", false, 5.0f, 2.0, " 10 ms" },
                                             TextCase{ "Release", "ms", false, 1.0f, 123.9, " 123 ms" },
                                             TextCase{ "EmptySuffix", "", false, 1.0f, 2.345, "2.3" },
                                             TextCase{ "OtherUnit", "Hz", false, 1.0f, 440.7, " 440 Hz" }),
                          [] (const auto& info) { return std::string (info.param.name); });

namespace
{
/** A gain knob attached to a parameter tree, as the editor binds it. */
struct GainKnobRig
{
    GainKnobRig()
        : attachment (processor.tree, "gain", knob)
    {
        knob.setSize (122, 122);
    }
    // The attachment refers to the processor and the knob, so it is declared last: it is built
    // after them and destroyed before them.
    GraveloxTest::TreeProcessor processor;
    CustomKnob knob{ "dB", true };
    juce::AudioProcessorValueTreeState::SliderAttachment attachment;
};
} // namespace

TEST (CustomKnob, AutoGainReadoutReplacesTheTextOnlyOutsideTheRange)
{
    GainKnobRig rig;
    auto& lf = rig.knob.knobLookAndFeel;
    // Gives the ordinary text \" -3 dB\", which must come back whenever the readout lies within
    // the range or is switched off.
    rig.knob.setValue (-3.7);
    lf.autoReadoutOn = true;

    lf.autoReadoutDb = 30.0f;
    EXPECT_EQ (lf.getValueText (rig.knob), "A +30.0 dB");
    lf.autoReadoutDb = -25.5f;
    EXPECT_EQ (lf.getValueText (rig.knob), "A -25.5 dB");
    lf.autoReadoutDb = 3.5f; // inside the range
    EXPECT_EQ (lf.getValueText (rig.knob), " -3 dB");
    lf.autoReadoutDb = 24.0f; // the range's end is inside
    EXPECT_EQ (lf.getValueText (rig.knob), " -3 dB");
    lf.autoReadoutOn = false; // powered off
    lf.autoReadoutDb = 30.0f;
    EXPECT_EQ (lf.getValueText (rig.knob), " -3 dB");
}

namespace
{
// Matches the magenta text colour from styleForProbes. The limits are loose so that antialiased
// edge pixels, blended with the grey body, still count.
bool isText (juce::Colour c)
{
    return c.getRed() > 120 && c.getBlue() > 120 && c.getGreen() < 90;
}

int textPixels (const GraveloxTest::Render& r)
{
    int n = 0;
    for (int y = 0; y < r.image.getHeight(); ++y)
        for (int x = 0; x < r.image.getWidth(); ++x)
            n += isText (r.pixel (x, y)) ? 1 : 0;
    return n;
}

// Green must lead red and blue by more than 30, which the grey body and the magenta text cannot
// satisfy.
bool isArc (juce::Colour c)
{
    return c.getGreen() > c.getRed() + 30 && c.getGreen() > c.getBlue() + 30;
}

/** Whether the value arc passes the track at an angle (degrees clockwise from 12 o'clock). */
bool arcAt (const GraveloxTest::Render& r, const CustomKnob& knob, float degrees)
{
    // Recomputes the radius at which the arc is drawn, so it has to follow the drawing code. For a
    // width of 154 it is 52.2 - 3.08 = 49.12, times 1.1 = 54.0.
    const auto w = (float)knob.getWidth();
    const auto r0 = w / 2.95f - 0.02f * w;
    const auto radius = 1.1f * r0;
    const auto a = juce::degreesToRadians (degrees);
    // Angles start at 12 o'clock and y grows downwards, hence sine for x and minus cosine for y:
    // 90 degrees lands straight to the right.
    const auto cx = 0.5f * w + radius * std::sin (a);
    const auto cy = 0.5f * w - radius * std::cos (a);
    // Look in a small square around the point: the arc is about one pixel wide.
    for (float dy = -1.0f; dy <= 1.0f; dy += 0.5f)
        for (float dx = -1.0f; dx <= 1.0f; dx += 0.5f)
            if (isArc (r.at (cx + dx, cy + dy)))
                return true;
    return false;
}

// Must run before rendering, since isText and isArc recognise these colours and nothing else.
void styleForProbes (CustomKnob& knob)
{
    knob.knobLookAndFeel.highlightColour = juce::Colour (0xff00ff00);
    knob.knobLookAndFeel.valueTextColour = juce::Colour (0xffff00ff);
    knob.knobLookAndFeel.bodyColour = juce::Colour (0xff505458);
}
} // namespace

TEST (CustomKnob, ValueDisplayModes)
{
    for (float scale : { 1.0f, 2.0f })
    {
        GainKnobRig rig;
        styleForProbes (rig.knob);
        rig.knob.setValue (-3.7);
        auto& lf = rig.knob.knobLookAndFeel;

        // Mode 1 shows the text without hovering or dragging. This render is also the baseline for
        // the longer readout below.
        lf.valueMode = 1;
        const auto shown = renderComponent (rig.knob, scale);
        shown.save ("knob-gain-text-" + juce::String (scale));
        EXPECT_GT (textPixels (shown), 20) << scale;

        lf.valueMode = 0; // not hovered, not dragged
        EXPECT_EQ (textPixels (renderComponent (rig.knob, scale)), 0) << scale;

        lf.valueMode = 2; // never, not even the auto-gain override
        lf.autoReadoutOn = true;
        lf.autoReadoutDb = 30.0f;
        EXPECT_EQ (textPixels (renderComponent (rig.knob, scale)), 0) << scale;

        lf.valueMode = 1;
        const auto readout = renderComponent (rig.knob, scale);
        readout.save ("knob-gain-readout-" + juce::String (scale));
        EXPECT_GT (textPixels (readout), textPixels (shown)) << scale; // "A +30.0 dB" is longer
    }
}

TEST (CustomKnob, ValueArcAngles)
{
    // lit lists the angles where the arc must be found and dark those where it must be missing.
    struct Case
    {
        bool bipolar;
        double proportion;
        std::vector<float> lit, dark;
    };
    // The travel runs 260 degrees, from 230 through 360 (12 o'clock) to 490, which is 130. A plain
    // arc starts at 230: proportion 0.5 lights 230 to 360. A bipolar arc starts at 12 o'clock:
    // proportion 0.25 lies at 230 + 65 = 295, so 300 is lit and 250 is dark, and 0.75 lies at 65,
    // so 60 is lit and 110 is dark.
    const Case cases[] = {
        { false, 0.0, {}, { 240.0f, 300.0f, 0.0f, 60.0f } },
        { false, 0.5, { 240.0f, 300.0f, 350.0f }, { 10.0f, 60.0f, 120.0f } },
        { false, 1.0, { 240.0f, 300.0f, 0.0f, 60.0f, 120.0f }, {} },
        { true, 0.5, {}, { 300.0f, 340.0f, 20.0f, 60.0f } }, // zero length at 12 o'clock
        { true, 0.25, { 300.0f, 330.0f }, { 250.0f, 30.0f, 60.0f } },
        { true, 0.75, { 30.0f, 60.0f }, { 300.0f, 330.0f, 110.0f } },
    };
    for (const auto& c : cases)
        for (float scale : { 1.0f, 2.0f })
        {
            CustomKnob knob ("%", c.bipolar);
            styleForProbes (knob);
            knob.setSize (154, 154);
            // With a range of 0 to 1 the value equals the proportion of travel.
            knob.setRange (0.0, 1.0);
            knob.setValue (c.proportion, juce::dontSendNotification);
            const auto r = renderComponent (knob, scale);
            if (c.bipolar && c.proportion == 0.25)
                r.save ("knob-bipolar-quarter-" + juce::String (scale));
            for (auto a : c.lit)
                EXPECT_TRUE (arcAt (r, knob, a)) << c.bipolar << " " << c.proportion << " @" << a << " x" << scale;
            for (auto a : c.dark)
                EXPECT_FALSE (arcAt (r, knob, a)) << c.bipolar << " " << c.proportion << " @" << a << " x" << scale;
        }

    // The middle of the travel is 12 o'clock in single precision.
    EXPECT_EQ (CustomKnob::angleForProportion (0.5), juce::MathConstants<float>::twoPi);
    // 4.0142574 radians are 230 degrees and 8.5521135 are 490, so both ends lie 130 degrees from
    // the middle at 360.
    EXPECT_FLOAT_EQ (CustomKnob::angleForProportion (0.0), 4.0142574f);
    EXPECT_FLOAT_EQ (CustomKnob::angleForProportion (1.0), 8.5521135f);
}

TEST (CustomKnob, NonFiniteOrEmptyDrawsNoArcOrText)
{
    CustomKnob knob ("dB", false);
    styleForProbes (knob);
    knob.knobLookAndFeel.valueMode = 1;
    knob.setSize (122, 122);
    // Calls the drawing method directly, so the NaN proportion reaches it without passing through
    // the slider's value.
    const auto r = GraveloxTest::renderPaint (122, 122, 1.0f,
                                              [&] (juce::Graphics& g)
                                              {
                                                  knob.knobLookAndFeel.drawRotarySlider (
                                                      g, 0, 0, 122, 122, std::numeric_limits<float>::quiet_NaN(), 0.0f,
                                                      1.0f, knob);
                                              });
    for (float a : { 240.0f, 300.0f, 0.0f, 60.0f })
        EXPECT_FALSE (arcAt (r, knob, a));
    // The body is still drawn.
    EXPECT_FALSE (r.ink().isEmpty());

    // A width of 0 with a normal height must leave the image untouched, including the body.
    const auto empty = GraveloxTest::renderPaint (
        10, 10, 1.0f,
        [&] (juce::Graphics& g) { knob.knobLookAndFeel.drawRotarySlider (g, 0, 0, 0, 122, 0.5f, 0, 1, knob); });
    EXPECT_TRUE (empty.ink().isEmpty());
}

TEST (CustomKnob, AutoGainArcAppearsFromAReadoutOfAtLeastPointZeroFive)
{
    GainKnobRig rig;
    styleForProbes (rig.knob);
    auto& lf = rig.knob.knobLookAndFeel;
    lf.autoReadoutOn = true;
    // The knob's value is the same in both renders, so a change at the probed point comes from the
    // readout alone.
    rig.knob.setValue (0.0);
    const auto arcPixels = [&] (float db)
    {
        lf.autoReadoutDb = db;
        const auto r = renderComponent (rig.knob, 2.0f);
        // The auto-gain arc is RGB (69, 72, 76) at 0.78 over the track, right of 12 o'clock for a positive readout.
        const auto w = 122.0f;
        // Same radius as in arcAt: for 122 it is about 42.8, so at 45 degrees the probe sits near
        // (91.3, 30.7), on the side where a positive readout draws.
        const auto radius = 1.1f * (w / 2.95f - 0.02f * w);
        const auto a = juce::degreesToRadians (45.0f);
        return r.at (61.0f + radius * std::sin (a), 61.0f - radius * std::cos (a));
    };
    // 0.04 lies just under the limit of 0.05 and gives the bare track for comparison; 12 is well
    // above it.
    const auto without = arcPixels (0.04f);
    const auto with = arcPixels (12.0f);
    // The arc's grey is close to the track's, so the limit is small; red and blue are summed to
    // make the difference clearer.
    EXPECT_GT (std::abs ((int)with.getBlue() - (int)without.getBlue()) +
                   std::abs ((int)with.getRed() - (int)without.getRed()),
               6);
}

TEST (CustomKnob, ShadowRimAndFaceRebuildOncePerSizeOrDensity)
{
    CustomKnob knob ("%", false);
    knob.setSize (122, 122);
    auto& lf = knob.knobLookAndFeel;
    // The first render builds the cached images and the other four must reuse them.
    for (int i = 0; i < 5; ++i)
        renderComponent (knob, 1.0f);
    EXPECT_EQ (lf.shadowImage.rebuilds, 1);
    EXPECT_EQ (lf.rimImage.rebuilds, 1);
    EXPECT_EQ (lf.faceSurface.getRebuildCount(), 1);
    // Cached images are sized in device pixels: 122 at density 1, and 2 x 122 = 244 after the
    // switch to density 2.
    EXPECT_EQ (lf.shadowImage.image.getWidth(), 122);

    knob.setValue (0.7); // turning the knob rebuilds nothing
    renderComponent (knob, 1.0f);
    EXPECT_EQ (lf.shadowImage.rebuilds, 1);
    EXPECT_EQ (lf.rimImage.rebuilds, 1);
    EXPECT_EQ (lf.faceSurface.getRebuildCount(), 1);

    // The density change costs one rebuild on the first pass, and the next two reuse it, so the
    // counts go from 1 to 2 and not to 4.
    for (int i = 0; i < 3; ++i)
        renderComponent (knob, 2.0f);
    EXPECT_EQ (lf.shadowImage.rebuilds, 2);
    EXPECT_EQ (lf.rimImage.rebuilds, 2);
    EXPECT_EQ (lf.faceSurface.getRebuildCount(), 2);
    EXPECT_EQ (lf.rimImage.image.getWidth(), 244);

    // The density stays at 2 here, so the third rebuild is caused by the size alone.
    knob.setSize (154, 154);
    for (int i = 0; i < 3; ++i)
        renderComponent (knob, 2.0f);
    EXPECT_EQ (lf.shadowImage.rebuilds, 3);
    EXPECT_EQ (lf.rimImage.rebuilds, 3);
    EXPECT_EQ (lf.faceSurface.getRebuildCount(), 3);
    // The counts have been checked by now; the new colour and value serve just the saved picture.
    knob.knobLookAndFeel.bodyColour = juce::Colour (0xff505458);
    knob.setValue (0.6);
    renderComponent (knob, 2.0f, juce::Colour (0xff3a3c40)).save ("knob-154");
}

TEST (CustomKnob, RimLightsOnlyTheUpperHalf)
{
    CustomKnob knob ("%", false);
    knob.setSize (154, 154);
    // The rim image is filled while drawing, so one render has to come before it is inspected.
    renderComponent (knob, 2.0f);
    const auto& rim = knob.knobLookAndFeel.rimImage.image;
    ASSERT_TRUE (rim.isValid());
    const int h = rim.getHeight();
    int upper = 0, lower = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < rim.getWidth(); ++x)
            (y < h / 2 ? upper : lower) += rim.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
    // The upper half needs a clear amount of light, while a single pixel with any alpha in the
    // lower half fails the test.
    EXPECT_GT (upper, 100);
    EXPECT_EQ (lower, 0);
}

//==============================================================================
namespace
{
// A knob at 0 whose hook counts interactions. The hook captures this, so a rig must stay where it
// was built.
struct InteractionRig
{
    InteractionRig()
    {
        knob.setSize (122, 122);
        knob.setRange (0.0, 1.0);
        knob.setValue (0.0, juce::dontSendNotification);
        knob.onInteraction = [this] { ++interactions; };
    }
    // Half of the knob's size of 122, so presses land in the middle.
    juce::Point<float> centre{ 61.0f, 61.0f };
    CustomKnob knob{ "%", false };
    int interactions = 0;
};
} // namespace

TEST (CustomKnob, InteractionHookOnPressNotOnRightPress)
{
    InteractionRig rig;
    rig.knob.mouseDown (mouseAt (rig.knob, rig.centre, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier)));
    EXPECT_EQ (rig.interactions, 0);
    // Ends the right press, so the left press that follows starts from a clean state.
    rig.knob.mouseUp (mouseAt (rig.knob, rig.centre, juce::ModifierKeys()));

    rig.knob.mouseDown (mouseAt (rig.knob, rig.centre));
    EXPECT_EQ (rig.interactions, 1);
    // A second press while the first is held neither fires nor resets.
    rig.knob.mouseDown (mouseAt (rig.knob, rig.centre, juce::ModifierKeys (juce::ModifierKeys::middleButtonModifier)));
    EXPECT_EQ (rig.interactions, 1);
    rig.knob.mouseUp (mouseAt (rig.knob, rig.centre, juce::ModifierKeys()));

    // After a release the next press counts again, which shows that the held state was cleared.
    rig.knob.mouseDown (mouseAt (rig.knob, rig.centre));
    EXPECT_EQ (rig.interactions, 2);
    rig.knob.mouseUp (mouseAt (rig.knob, rig.centre, juce::ModifierKeys()));

    // An empty hook is skipped.
    rig.knob.onInteraction = nullptr;
    rig.knob.mouseDown (mouseAt (rig.knob, rig.centre));
    rig.knob.mouseUp (mouseAt (rig.knob, rig.centre, juce::ModifierKeys()));
}

TEST (CustomKnob, DragStepsFireByAccumulatedTravel)
{
    InteractionRig rig;
    // 250 pixels of vertical drag cover the whole travel: 1 pixel is 0.004.
    rig.knob.setMouseDragSensitivity (250);
    const auto start = rig.centre;
    rig.knob.mouseDown (mouseAt (rig.knob, start));
    ASSERT_EQ (rig.interactions, 1);

    // dy is the total distance above the press point, not a step from the last call; upward
    // movement raises the value. The press position is passed along because the slider measures
    // the drag from it.
    const auto dragTo = [&] (float dy)
    {
        rig.knob.mouseDrag (mouseAt (rig.knob, start - juce::Point<float> (0, dy),
                                     juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), start));
    };
    // The hook fires once the proportion is at least 0.006 from a reference, which starts at the
    // press and moves only when it fires. From 0, 0.008 fires and becomes the reference; 0.012 is
    // just 0.004 away and does not; 0.020 is 0.012 away and does.
    dragTo (1.0f); // 0.004
    EXPECT_NEAR (rig.knob.getValue(), 0.004, 1e-9);
    EXPECT_EQ (rig.interactions, 1);
    dragTo (2.0f); // another 0.004: 0.008 from the reference
    EXPECT_EQ (rig.interactions, 2);
    dragTo (3.0f); // 0.004 from the new reference
    EXPECT_EQ (rig.interactions, 2);
    dragTo (5.0f); // 0.012 from the reference
    EXPECT_EQ (rig.interactions, 3);
    rig.knob.mouseUp (mouseAt (rig.knob, start, juce::ModifierKeys()));

    // A step of exactly 0.006 fires.
    InteractionRig exact;
    exact.knob.setMouseDragSensitivity (500);
    exact.knob.mouseDown (mouseAt (exact.knob, start));
    exact.knob.mouseDrag (mouseAt (exact.knob, start - juce::Point<float> (0, 3.0f),
                                   juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), start));
    // Makes sure that the boundary itself is tested: at 500 pixels for the full travel, 3 pixels
    // give 0.006. A rounding difference here would make the next check meaningless.
    ASSERT_DOUBLE_EQ (exact.knob.valueToProportionOfLength (exact.knob.getValue()), 0.006);
    // One count for the press and one for the step.
    EXPECT_EQ (exact.interactions, 2);
    exact.knob.mouseUp (mouseAt (exact.knob, start, juce::ModifierKeys()));

    // Drags without a started gesture (after a right press) never fire.
    InteractionRig right;
    right.knob.mouseDown (mouseAt (right.knob, start, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier)));
    right.knob.mouseDrag (mouseAt (right.knob, start - juce::Point<float> (0, 20.0f),
                                   juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier), start));
    EXPECT_EQ (right.interactions, 0);
}

TEST (CustomKnob, DoubleClickZones)
{
    GainKnobRig rig; // double-click value: the parameter's default, 0
    rig.knob.setValue (10.0);
    // ring lies near the corner, outside the central zone from 0.3 to 0.7 of the width; centre
    // lies within it.
    const juce::Point<float> ring (6.0f, 6.0f), centre (61.0f, 61.0f);

    rig.knob.mouseDoubleClick (mouseAt (rig.knob, ring));
    EXPECT_DOUBLE_EQ (rig.knob.getValue(), 0.0);
    // The reset must reach the parameter through the attachment, not just move the knob.
    EXPECT_FLOAT_EQ (rig.processor.tree.getRawParameterValue ("gain")->load(), 0.0f);
    EXPECT_EQ (rig.knob.getValueEditor(), nullptr);

    int hook = 0;
    rig.knob.onDoubleClick = [&] { ++hook; };
    rig.knob.setValue (10.0);
    // With a hook set, the ring double-click calls it in place of the reset, so the value stays at
    // 10.
    rig.knob.mouseDoubleClick (mouseAt (rig.knob, ring));
    EXPECT_EQ (hook, 1);
    EXPECT_DOUBLE_EQ (rig.knob.getValue(), 10.0);

    // The zone's edges: 0.3 w is inside, 0.7 w is outside.
    rig.knob.mouseDoubleClick (mouseAt (rig.knob, { 0.7f * 122.0f, 61.0f }));
    EXPECT_EQ (hook, 2);
    EXPECT_EQ (rig.knob.getValueEditor(), nullptr);
    // 0.3 x 122 = 36.6 in both directions is the zone's first corner, and it opens the editor
    // without calling the hook.
    rig.knob.mouseDoubleClick (mouseAt (rig.knob, { 0.3f * 122.0f, 0.3f * 122.0f }));
    EXPECT_NE (rig.knob.getValueEditor(), nullptr);
    EXPECT_EQ (hook, 2);

    // A second centre double-click while open changes nothing.
    auto* first = rig.knob.getValueEditor();
    rig.knob.mouseDoubleClick (mouseAt (rig.knob, centre));
    EXPECT_EQ (rig.knob.getValueEditor(), first);
}

namespace
{
// A knob that starts with its inline editor open. The value is 0.5 and textEntryScale is 100, so
// the text reads 50.00 and typed numbers are divided by 100.
struct EditorRig
{
    EditorRig()
    {
        knob.setSize (122, 122);
        knob.setRange (0.0, 1.0);
        knob.textEntryScale = 100.0;
        knob.setValue (0.5, juce::dontSendNotification);
        knob.onInteraction = [this] { ++interactions; };
        // Comes last because the editor takes its position from the size and its text from the
        // value and the scale.
        knob.mouseDoubleClick (mouseAt (knob, { 61.0f, 61.0f }));
    }
    // Valid only while the editor is open, since it dereferences the pointer unchecked. Tests look
    // at getValueEditor() itself once a close may have happened.
    juce::TextEditor& editor() { return *knob.getValueEditor(); }
    // Inserting replaces the selection, and a newly opened editor has its whole text selected, so
    // the first typed text takes the place of 50.00.
    void type (const juce::String& s) { editor().insertTextAtCaret (s); }
    /** A key through the editor: it posts the key's callback, so messages must be pumped. */
    void press (int key) { editor().keyPressed (juce::KeyPress (key)); }
    /** The callbacks as the editor runs them from its own message handling. */
    void returnKey() { editor().onReturnKey(); }
    void escapeKey() { editor().onEscapeKey(); }
    void focusLost() { editor().onFocusLost(); }

    CustomKnob knob{ "%", false };
    int interactions = 0;
};
} // namespace

TEST (CustomKnob, InlineEditorOpensWithTheScaledValueSelected)
{
    EditorRig rig;
    ASSERT_NE (rig.knob.getValueEditor(), nullptr);
    EXPECT_EQ (rig.editor().getText(), "50.00");
    EXPECT_EQ (rig.editor().getHighlightedRegion(), juce::Range<int> (0, 5));
    // The box starts at 0.3 and spans 0.4 of the width: 36.6 rounds to 37 and 48.8 to 49. At 154
    // the values are 46.2 and 61.6, giving 46 and 62.
    EXPECT_EQ (rig.editor().getBounds(), juce::Rectangle<int> (37, 37, 49, 49));
    EXPECT_FLOAT_EQ (rig.editor().getFont().getHeight(), 0.124f * 122.0f);
    EXPECT_EQ (rig.editor().findColour (juce::TextEditor::textColourId), rig.knob.knobLookAndFeel.highlightColour);
    EXPECT_EQ (rig.editor().findColour (juce::TextEditor::backgroundColourId), juce::Colours::transparentBlack);

    // Resizing while the editor is open must move it and scale its font along with the knob.
    rig.knob.setSize (154, 154);
    EXPECT_EQ (rig.editor().getBounds(), juce::Rectangle<int> (46, 46, 62, 62));
    EXPECT_FLOAT_EQ (rig.editor().getFont().getHeight(), 0.124f * 154.0f);
}

TEST (CustomKnob, InlineEditorTextUnderACommaLocaleCommitsUnchanged)
{
    // A host that sets a decimal-comma locale: the editor still shows a point, and Return keeps the value.
    GraveloxTest::ScopedCommaLocale comma (GraveloxTest::commaCLocaleName());
    CustomKnob knob{ "%", false };
    knob.setSize (122, 122);
    knob.setRange (0.0, 1.0);
    knob.textEntryScale = 100.0;
    knob.setValue (0.625, juce::dontSendNotification);
    knob.mouseDoubleClick (mouseAt (knob, { 61.0f, 61.0f }));
    ASSERT_NE (knob.getValueEditor(), nullptr);
    EXPECT_EQ (knob.getValueEditor()->getText(), "62.50");
    // Reading the text back must accept the point too. A parser that expected a comma would stop
    // after 62 and set 0.62.
    knob.getValueEditor()->onReturnKey();
    EXPECT_DOUBLE_EQ (knob.getValue(), 0.625);
    pumpMessages();
}

TEST (CustomKnob, InlineEditorFiltersInput)
{
    EditorRig rig;
    rig.type ("ab12.5-x98765432");
    // Digits, points and minus signs pass, wherever they stand, and the rest is dropped. The
    // result is cut at 10 characters, which removes the final 432.
    EXPECT_EQ (rig.editor().getText(), "12.5-98765");
}

TEST (CustomKnob, ReturnCommitsAndClosesLater)
{
    EditorRig rig;
    rig.type ("75");
    rig.returnKey();
    EXPECT_DOUBLE_EQ (rig.knob.getValue(), 0.75);
    // Not deleted inside its own callback: the close waits for the asynchronous update.
    EXPECT_NE (rig.knob.getValueEditor(), nullptr);
    EXPECT_TRUE (rig.knob.isClosePending());
    pumpMessages();
    EXPECT_EQ (rig.knob.getValueEditor(), nullptr);
    EXPECT_FALSE (rig.knob.isClosePending());

    // The same through the editor's own key handling.
    EditorRig keyed;
    keyed.type ("25");
    keyed.press (juce::KeyPress::returnKey);
    // Pumping does two jobs here: it delivers the posted Return callback and then runs the close
    // which that callback requests.
    pumpMessages();
    EXPECT_DOUBLE_EQ (keyed.knob.getValue(), 0.25);
    EXPECT_EQ (keyed.knob.getValueEditor(), nullptr);
}

TEST (CustomKnob, EmptyOrLoneMinusEntrySetsZeroWithinTheRange)
{
    for (const char* entry : { "", "-", "." })
    {
        EditorRig rig;
        // With a lower limit of 0.2, an entry read as zero is clamped to 0.2, which cannot be
        // mistaken for the unchanged 0.5.
        rig.knob.setRange (0.2, 1.0);
        rig.editor().setText (entry, false);
        rig.returnKey();
        EXPECT_DOUBLE_EQ (rig.knob.getValue(), 0.2) << entry;
        pumpMessages();
        EXPECT_EQ (rig.knob.getValueEditor(), nullptr);
    }

    // A text with other characters (put there past the filter) closes without a change.
    EditorRig rig;
    rig.editor().setInputFilter (nullptr, false);
    rig.editor().setText ("7e", false);
    rig.returnKey();
    // Reading just the leading digit would have set 0.07, so the text as a whole has to be valid.
    EXPECT_DOUBLE_EQ (rig.knob.getValue(), 0.5);
    pumpMessages();
    EXPECT_EQ (rig.knob.getValueEditor(), nullptr);
}

TEST (CustomKnob, EscapeAndFocusLossCloseWithoutChange)
{
    {
        EditorRig rig;
        rig.type ("80");
        rig.escapeKey();
        EXPECT_TRUE (rig.knob.isClosePending());
        EXPECT_NE (rig.knob.getValueEditor(), nullptr);
        pumpMessages();
        EXPECT_EQ (rig.knob.getValueEditor(), nullptr);
        EXPECT_DOUBLE_EQ (rig.knob.getValue(), 0.5);
    }
    {
        EditorRig rig;
        rig.type ("80");
        // Goes through the editor's own focus handling rather than calling the callback, so
        // messages must be pumped before the result shows.
        rig.editor().focusLost (juce::Component::focusChangedByMouseClick);
        pumpMessages();
        EXPECT_EQ (rig.knob.getValueEditor(), nullptr);
        EXPECT_DOUBLE_EQ (rig.knob.getValue(), 0.5);
    }
    {
        EditorRig rig; // through the editor's own key handling
        rig.type ("80");
        rig.press (juce::KeyPress::escapeKey);
        pumpMessages();
        EXPECT_EQ (rig.knob.getValueEditor(), nullptr);
        EXPECT_DOUBLE_EQ (rig.knob.getValue(), 0.5);
    }
}

TEST (CustomKnob, ReturnEscapeAndFocusLossTogetherCloseOnce)
{
    EditorRig rig;
    rig.type ("30");
    // Return comes first and commits 0.3. The two cancelling events after it may neither restore
    // the old value nor close the editor a second time.
    rig.returnKey();
    rig.escapeKey();
    rig.focusLost();
    EXPECT_TRUE (rig.knob.isClosePending());
    EXPECT_NE (rig.knob.getValueEditor(), nullptr);
    pumpMessages();
    EXPECT_EQ (rig.knob.getValueEditor(), nullptr);
    EXPECT_DOUBLE_EQ (rig.knob.getValue(), 0.3);

    // The next centre double-click opens a fresh editor.
    rig.knob.mouseDoubleClick (mouseAt (rig.knob, { 61.0f, 61.0f }));
    ASSERT_NE (rig.knob.getValueEditor(), nullptr);
    // The new editor shows the committed 0.3, not the text left in the old one.
    EXPECT_EQ (rig.editor().getText(), "30.00");
}

TEST (CustomKnob, OutsidePressClosesAtOnceAndCancelsThePendingClose)
{
    {
        EditorRig rig;
        rig.type ("90");
        // Far outside the editor, which covers 37 to 86 in both directions.
        rig.knob.mouseDown (mouseAt (rig.knob, { 5.0f, 5.0f }));
        EXPECT_EQ (rig.knob.getValueEditor(), nullptr);
        EXPECT_DOUBLE_EQ (rig.knob.getValue(), 0.5); // the typed text is not applied
        EXPECT_EQ (rig.interactions, 0);             // and no gesture starts
        rig.knob.mouseUp (mouseAt (rig.knob, { 5.0f, 5.0f }, juce::ModifierKeys()));
    }
    {
        EditorRig rig;
        rig.type ("40");
        rig.returnKey();
        EXPECT_TRUE (rig.knob.isClosePending());
        // The editor's right and bottom edges lie outside it.
        rig.knob.mouseDown (mouseAt (rig.knob, { 86.0f, 61.0f }));
        // x = 86 is 37 + 49, the first position past the editor, so the press counted as outside.
        EXPECT_EQ (rig.knob.getValueEditor(), nullptr);
        EXPECT_FALSE (rig.knob.isClosePending());
        // Return had already committed 0.4; the outside press cancels the pending close but not
        // the value.
        EXPECT_DOUBLE_EQ (rig.knob.getValue(), 0.4);
        pumpMessages(); // the cancelled update never runs on a deleted editor
        EXPECT_EQ (rig.knob.getValueEditor(), nullptr);
        rig.knob.mouseUp (mouseAt (rig.knob, { 86.0f, 61.0f }, juce::ModifierKeys()));

        // A press after closing is an ordinary press again.
        rig.knob.mouseDown (mouseAt (rig.knob, { 61.0f, 61.0f }));
        // The count is 1, not 2, because the press that closed the editor did not count as an
        // interaction.
        EXPECT_EQ (rig.interactions, 1);
        rig.knob.mouseUp (mouseAt (rig.knob, { 61.0f, 61.0f }, juce::ModifierKeys()));
    }
}

TEST (CustomKnob, DestroyedWithAnOpenEditorOrPendingClose)
{
    {
        EditorRig rig;
        // Leaves a close pending when the rig is destroyed. The pump after the block would run a
        // leftover callback on the destroyed knob.
        rig.returnKey();
    }
    pumpMessages();
    {
        EditorRig rig;
    }
    pumpMessages();
    // There is nothing to compare; the test passes by getting here without a crash.
    SUCCEED();
}

TEST (CustomKnob, HighlightColourRepaintsOnlyOnChange)
{
    CustomKnob knob ("%", false);
    knob.setHighlightColour (juce::Colours::red);
    EXPECT_EQ (knob.knobLookAndFeel.highlightColour, juce::Colours::red);
    EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::NoTextBox);
    // The knob draws with its own look-and-feel member, which is why the tests can set colours and
    // modes on that member for one knob.
    EXPECT_EQ (&knob.getLookAndFeel(), &knob.knobLookAndFeel);
}

/*
 * Tests a gain reduction meter by driving its fields directly and checking its layout, its stored
 * zoom range or the pixels it paints. MeterRig joins a processor, a sized parent and the meter,
 * and most tests start from one. The bar tests rebuild the expected scale from the reference
 * rectangle, render offscreen at 1x and 2x, and measure ink with barBottom. The repaint tests put
 * a RepaintRecorder on the parent, change the bar values and then call repaintChangedBars with the
 * old ones, so that the requested area can be compared with the pixels that really differ.
 */
#include "ui/look/GainReductionMeter.h"

#include "support/RenderHarness.h"
#include "ui/look/LookTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace
{
const juce::Identifier zoomId ("ui_grMeterZoom");

// Members are destroyed in reverse order: the meter first, then the parent that holds it as a
// child, then the processor whose tree it was built on. Keep the declarations in this order.
struct MeterRig
{
    explicit MeterRig (int parentWidth = 940, int w = 100, int h = 300, std::optional<juce::var> stored = {})
    {
        // The value must be in the state before the meter is built, because the restore tests read
        // the range straight after construction.
        if (stored.has_value())
            processor.tree.state.setProperty (zoomId, *stored, nullptr);
        meter =
            std::make_unique<GainReductionMeter> (processor.tree, juce::Colour (0xffff0000), juce::Colour (0xff303030));
        // The parent gets its width and its child before the meter gets its bounds, since the
        // button sizes and the reference rectangle depend on the parent width.
        parent.setSize (parentWidth, 2 * h);
        parent.addAndMakeVisible (*meter);
        meter->setBounds (0, 0, w, h);
    }

    GraveloxTest::TreeProcessor processor;
    juce::Component parent;
    std::unique_ptr<GainReductionMeter> meter;
};

// Pairs a stored value with the range it should give. An empty `stored` leaves the property out of
// the state altogether, which is a different case from storing zero.
struct RestoreCase
{
    const char* name;
    std::optional<juce::var> stored;
    float expectedRange;
};

class MeterZoomRestore : public ::testing::TestWithParam<RestoreCase>
{
};
} // namespace

TEST_P (MeterZoomRestore, ReadsTheStoredRangeAsANumber)
{
    const auto& c = GetParam();
    MeterRig rig (940, 100, 300, c.stored);
    EXPECT_FLOAT_EQ (rig.meter->getZoomRange(), c.expectedRange);
    // 4 and 48 dB are the two ends of the zoom steps, so one button is off at each end and both
    // are on in between.
    EXPECT_EQ (rig.meter->zoomInButton.isEnabled(), c.expectedRange > 4.0f);
    EXPECT_EQ (rig.meter->zoomOutButton.isEnabled(), c.expectedRange < 48.0f);

    // Construction never rewrites the state.
    if (c.stored.has_value())
        EXPECT_EQ (rig.processor.tree.state.getProperty (zoomId), *c.stored);
    else
        EXPECT_FALSE (rig.processor.tree.state.hasProperty (zoomId));
}

// Only the exact steps 4, 8, 12, 24, 36 and 48 are accepted. Another number falls back to 24 and
// not to its nearest step, so 12.5 does not give 12. Values are converted to numbers first: the
// text "36" counts as 36, while "wide" reads as 0 and true as 1, and neither of those is a step.
INSTANTIATE_TEST_SUITE_P (
    Stored, MeterZoomRestore,
    ::testing::Values (RestoreCase{ "Absent", std::nullopt, 24.0f }, RestoreCase{ "R4", juce::var (4.0), 4.0f },
                       RestoreCase{ "R8", juce::var (8.0), 8.0f }, RestoreCase{ "R12", juce::var (12), 12.0f },
                       RestoreCase{ "R24", juce::var (24.0), 24.0f }, RestoreCase{ "R36", juce::var (36.0), 36.0f },
                       RestoreCase{ "R48", juce::var (48.0f), 48.0f },
                       RestoreCase{ "Between", juce::var (12.5), 24.0f }, RestoreCase{ "Zero", juce::var (0), 24.0f },
                       RestoreCase{ "Ten", juce::var (10.0), 24.0f },
                       RestoreCase{ "NumberText", juce::var ("36"), 36.0f },
                       RestoreCase{ "Text", juce::var ("wide"), 24.0f },
                       RestoreCase{ "Flag", juce::var (true), 24.0f }),
    [] (const auto& info) { return std::string (info.param.name); });

// Walks the range to both ends and checks four things in step: the range, the stored property, the
// enabled state of the buttons and the values passed to the hook.
TEST (GainReductionMeter, ZoomStepsThroughTheButtons)
{
    MeterRig rig;
    auto& meter = *rig.meter;
    std::vector<float> reported;
    meter.onZoomChanged = [&] (float r) { reported.push_back (r); };

    // Minus widens: 24 -> 36 -> 48, then disabled.
    meter.zoomOutButton.triggerClick();
    // triggerClick only posts the click, so the message queue has to be pumped before its result
    // can be read.
    GraveloxTest::pumpMessages();
    EXPECT_FLOAT_EQ (meter.getZoomRange(), 36.0f);
    EXPECT_EQ ((double)rig.processor.tree.state.getProperty (zoomId), 36.0);
    EXPECT_TRUE (meter.zoomInButton.isEnabled());
    EXPECT_TRUE (meter.zoomOutButton.isEnabled());

    meter.zoomOutButton.triggerClick();
    GraveloxTest::pumpMessages();
    EXPECT_FLOAT_EQ (meter.getZoomRange(), 48.0f);
    EXPECT_FALSE (meter.zoomOutButton.isEnabled());

    meter.zoomOutButton.triggerClick(); // disabled: no effect
    GraveloxTest::pumpMessages();
    meter.stepZoom (+1); // at the end: no effect either
    EXPECT_FLOAT_EQ (meter.getZoomRange(), 48.0f);
    // Two entries for four attempts: the click on the disabled button and the direct step past the
    // end must not call the hook. This is an ASSERT because the longer list below builds on it.
    ASSERT_EQ (reported, (std::vector<float>{ 36.0f, 48.0f }));

    // Plus narrows down to 4 dB, where it is disabled.
    for (int i = 0; i < 6; ++i)
    {
        // From 48 there are five steps down (36, 24, 12, 8, 4), so the sixth click lands on a
        // disabled button and must add nothing to the list.
        meter.zoomInButton.triggerClick();
        GraveloxTest::pumpMessages();
    }
    EXPECT_FLOAT_EQ (meter.getZoomRange(), 4.0f);
    EXPECT_FALSE (meter.zoomInButton.isEnabled());
    EXPECT_TRUE (meter.zoomOutButton.isEnabled());
    EXPECT_EQ ((double)rig.processor.tree.state.getProperty (zoomId), 4.0);
    EXPECT_EQ (reported, (std::vector<float>{ 36.0f, 48.0f, 36.0f, 24.0f, 12.0f, 8.0f, 4.0f }));

    // A fresh meter over the same tree comes back at the stored range.
    GainReductionMeter reopened (rig.processor.tree, juce::Colours::red, juce::Colours::black);
    EXPECT_FLOAT_EQ (reopened.getZoomRange(), 4.0f);
}

TEST (GainReductionMeter, NoHookIsCalledAtConstructionAndAnEmptyHookIsSkipped)
{
    GraveloxTest::TreeProcessor processor;
    processor.tree.state.setProperty (zoomId, 8.0, nullptr);
    GainReductionMeter meter (processor.tree, juce::Colours::red, juce::Colours::black);
    EXPECT_FALSE (meter.onZoomChanged);
    // A negative step narrows the range, here from the stored 8 dB to 4 dB.
    meter.stepZoom (-1); // no hook set: must not throw
    EXPECT_FLOAT_EQ (meter.getZoomRange(), 4.0f);
}

TEST (GainReductionMeter, ScaleLabelsPerRange)
{
    // Five labels split the range into quarters, so label k reads range * k / 4; at 36 dB that
    // gives 0, 9, 18, 27 and 36.
    const std::vector<std::pair<float, juce::StringArray>> cases{
        { 4.0f, { "0", "1", "2", "3", "4" } },     { 8.0f, { "0", "2", "4", "6", "8" } },
        { 12.0f, { "0", "3", "6", "9", "12" } },   { 24.0f, { "0", "6", "12", "18", "24" } },
        { 36.0f, { "0", "9", "18", "27", "36" } }, { 48.0f, { "0", "12", "24", "36", "48" } },
    };
    for (const auto& [range, labels] : cases)
    {
        MeterRig rig (940, 100, 300, juce::var (range));
        EXPECT_EQ (rig.meter->getScaleLabels(), labels) << range;
    }
}

TEST (GainReductionMeter, ButtonsAndReferenceRectangleFollowTheParentWidth)
{
    // Holds the parent and meter sizes, the expected bounds of the minus (`out`) and plus (`in`)
    // buttons, and the reference rectangle, all in the meter's own coordinates. The rectangle is
    // centred across the meter: in the first case 34.2 + 31.6 + 34.2 = 100. In the 15 px case two
    // 7 px buttons with one pixel between them use up the whole width.
    struct Case
    {
        int parentWidth, w, h;
        juce::Rectangle<int> out, in;
        juce::Rectangle<float> reference;
    };
    // Worked by hand from the layout rules.
    const Case cases[] = {
        { 940, 100, 300, { 30, 276, 18, 18 }, { 52, 276, 18, 18 }, { 34.2f, 18.8f, 31.6f, 254.776f } },
        { 1880, 200, 600, { 59, 558, 36, 36 }, { 104, 558, 36, 36 }, { 68.4f, 37.6f, 63.2f, 513.552f } },
        { 500, 60, 150, { 18, 134, 10, 10 }, { 31, 134, 10, 10 }, { 20.1f, 10.0f, 19.8f, 122.0f } },
        // Narrower than the button group: the two buttons share the width.
        { 500, 15, 150, { 0, 134, 7, 10 }, { 8, 134, 7, 10 }, { 6.6f, 10.0f, 1.8f, 122.0f } },
    };
    for (const auto& c : cases)
    {
        MeterRig rig (c.parentWidth, c.w, c.h);
        EXPECT_EQ (rig.meter->zoomOutButton.getBounds(), c.out) << c.parentWidth << " " << c.w;
        EXPECT_EQ (rig.meter->zoomInButton.getBounds(), c.in) << c.parentWidth << " " << c.w;
        const auto r = rig.meter->getMeterSliderReferenceBounds();
        // The rectangle is not rounded to whole pixels, so it is compared with a small tolerance,
        // while the button bounds must match exactly.
        EXPECT_NEAR (r.getX(), c.reference.getX(), 1e-3f);
        EXPECT_NEAR (r.getY(), c.reference.getY(), 1e-3f);
        EXPECT_NEAR (r.getWidth(), c.reference.getWidth(), 1e-3f);
        EXPECT_NEAR (r.getHeight(), c.reference.getHeight(), 1e-3f);
    }
}

namespace
{
bool isBar (juce::Colour c)
{
    // The rig's bars are pure red and its other colour is a neutral grey, so an excess of red over
    // green tells them apart. The alpha limit drops faint, blended edge pixels.
    return c.getAlpha() > 200 && (int)c.getRed() - (int)c.getGreen() > 40;
}

/** Lowest logical y of bar colour in a column, or -1. */
float barBottom (const GraveloxTest::Render& render, float x)
{
    // `x` is logical, while the scan runs over device pixels.
    const int px = (int)std::floor (x * render.scale);
    // Scanning upwards from the last row makes the first hit the bar's lower end. The result is
    // that pixel's lower edge, hence py + 1: device row 79 at 2x gives 40.0.
    for (int py = render.image.getHeight() - 1; py >= 0; --py)
        if (isBar (render.pixel (px, py)))
            return (float)(py + 1) / render.scale;
    return -1.0f;
}

} // namespace

// Checks that the bar length is reduction / range of the span, limited to the full span, by
// rendering known values and finding where each bar ends.
TEST (GainReductionMeter, BarLengthsFollowTheSpan)
{
    for (float scale : { 1.0f, 2.0f })
    {
        // A new rig for each scale starts again at 24 dB; the zoom step further down would
        // otherwise carry over into the 2x pass.
        MeterRig rig (940, 100, 300);
        auto& meter = *rig.meter;
        const auto ref = meter.getMeterSliderReferenceBounds();
        // The bars hang from scaleTop. The scale is inset by 1.2% of the rectangle's height at
        // both ends and then loses another 3.5% at the bottom. With y 18.8 and height 254.776 this
        // gives a top of about 21.86 and a span of about 239.96, so 6 dB of 24 ends near y =
        // 81.85.
        const auto scaleTop = ref.getY() + 0.012f * ref.getHeight();
        const auto ib = ref.getBottom() - 0.012f * ref.getHeight();
        const auto span = (ib - 0.035f * (ib - scaleTop)) - scaleTop;
        // A quarter and three quarters of the width fall inside the left and right stereo bars,
        // away from the gap and the edges.
        const auto leftBar = ref.getX() + 0.25f * ref.getWidth();
        const auto rightBar = ref.getX() + 0.75f * ref.getWidth();

        // At 24 dB: a quarter of the range reaches a quarter of the span; above the range fills it.
        meter.reductionDb[0] = 6.0f;
        meter.reductionDb[1] = 30.0f;
        auto render = GraveloxTest::renderComponent (meter, scale);
        render.save ("meter-stereo-" + juce::String (scale));
        EXPECT_NEAR (barBottom (render, leftBar), scaleTop + 0.25f * span, 1.0f) << scale;
        EXPECT_NEAR (barBottom (render, rightBar), scaleTop + span, 1.0f) << scale;

        // Nothing is drawn for zero, negative or non-finite values.
        for (float bad :
             { 0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
        {
            meter.reductionDb[0] = bad;
            meter.reductionDb[1] = bad;
            const auto empty = GraveloxTest::renderComponent (meter, scale);
            // barBottom returns -1 when the column holds no bar. Infinity must also give an empty
            // column; it is not treated as a value above the range, which would fill the bar.
            EXPECT_LT (barBottom (empty, leftBar), 0.0f) << bad;
            EXPECT_LT (barBottom (empty, rightBar), 0.0f) << bad;
        }

        // A narrower zoom stretches the same reduction.
        meter.stepZoom (-1); // 12 dB
        meter.reductionDb[0] = 6.0f;
        meter.reductionDb[1] = 3.0f;
        render = GraveloxTest::renderComponent (meter, scale);
        // 6 of 12 dB is now half the span and 3 dB a quarter, where 6 dB was a quarter before the
        // step.
        EXPECT_NEAR (barBottom (render, leftBar), scaleTop + 0.5f * span, 1.0f) << scale;
        EXPECT_NEAR (barBottom (render, rightBar), scaleTop + 0.25f * span, 1.0f) << scale;
    }
}

// In mid/side mode one value is drawn twice, as a side bar on each outer edge with mid between
// them. The two values differ so that the length found in a column tells which bar it belongs to.
TEST (GainReductionMeter, MidSideLayoutHasEqualOuterBars)
{
    for (float scale : { 1.0f, 2.0f })
    {
        MeterRig rig (1880, 200, 600);
        auto& meter = *rig.meter;
        meter.midSideMode = true;
        meter.reductionDb[0] = 12.0f; // mid
        meter.reductionDb[1] = 6.0f;  // side
        const auto render = GraveloxTest::renderComponent (meter, scale);
        render.save ("meter-midside-" + juce::String (scale));

        const auto ref = meter.getMeterSliderReferenceBounds();
        const auto scaleTop = ref.getY() + 0.012f * ref.getHeight();
        const auto ib = ref.getBottom() - 0.012f * ref.getHeight();
        const auto span = (ib - 0.035f * (ib - scaleTop)) - scaleTop;
        // At the default 24 dB, 6 dB of side covers a quarter of the span and 12 dB of mid covers
        // half. With this size the two ends lie about 121 pixels apart, so a tolerance of one
        // pixel cannot confuse them.
        const auto sideBottom = scaleTop + 0.25f * span;
        const auto midBottom = scaleTop + 0.5f * span;

        // Classify each column by the length of the bar it holds: side, mid, side from left to right.
        float sideL = 0.0f, mid = 0.0f, sideR = 0.0f;
        const float step = 1.0f / scale;
        // Starting half a step in samples the centre of each device column, which keeps the floor
        // in barBottom clear of column borders.
        for (float x = 0.5f * step; x < (float)meter.getWidth(); x += step)
        {
            // Columns matching neither length, such as gaps and margins, add to no total. A side
            // column counts as right-hand as soon as any mid column has been seen.
            const auto b = barBottom (render, x);
            if (std::abs (b - midBottom) < 1.0f)
                mid += step;
            else if (std::abs (b - sideBottom) < 1.0f)
                (mid > 0.0f ? sideR : sideL) += step;
        }
        ASSERT_GT (mid, 0.0f) << scale;
        EXPECT_NEAR (sideL, sideR, 1.0f / scale + 0.01f) << scale;
        // The shares leave the gaps out: a side bar takes 20 parts of 87, which leaves 47 for mid
        // when both sides are equal. The tolerance absorbs the rounding to whole columns.
        EXPECT_NEAR (sideL / (sideL + sideR + mid), 20.0f / 87.0f, 0.03f) << scale;
    }
}

// The rebuild count shows when the cached well is redrawn: once at first, then again for a new
// scale and for a new size, but not for repeated paints with both unchanged.
TEST (GainReductionMeter, ZeroSizeDrawsNothingAndSteadyRepaintsKeepTheWell)
{
    MeterRig rig (940, 100, 300);
    auto& meter = *rig.meter;
    // Non-zero values make the bars paint too, so the count shows that drawing bars does not
    // rebuild the well.
    meter.reductionDb[0] = meter.reductionDb[1] = 3.0f;
    for (int i = 0; i < 5; ++i)
        GraveloxTest::renderComponent (meter, 1.0f);
    EXPECT_EQ (meter.wellSurface.getRebuildCount(), 1);
    GraveloxTest::renderComponent (meter, 2.0f);
    EXPECT_EQ (meter.wellSurface.getRebuildCount(), 2);
    meter.setSize (120, 300);
    GraveloxTest::renderComponent (meter, 2.0f);
    GraveloxTest::renderComponent (meter, 2.0f);
    EXPECT_EQ (meter.wellSurface.getRebuildCount(), 3);

    meter.setSize (0, 0);
    // The image starts fully transparent, so a pixel that still has alpha 0 after the direct paint
    // call shows that nothing was drawn there.
    juce::Image image (juce::Image::ARGB, 4, 4, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    meter.paint (g);
    EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0);
}

TEST (GainReductionMeter, ZoomButtonGlyphAlphaByState)
{
    GainReductionMeter::ZoomButton plus ("p", true);
    plus.setSize (40, 40);
    // Hover and press are passed in as arguments, so no mouse events are needed; the disabled look
    // comes from the button's own enabled flag.
    const auto alphaOf = [&] (bool highlighted, bool down)
    {
        const auto r = GraveloxTest::renderPaint (40, 40, 1.0f,
                                                  [&] (juce::Graphics& g) { plus.paintButton (g, highlighted, down); });
        // On the right arm: the glyph's centre is (0.5 w, 0.5 h - 0.22 h), the arm 0.22 w, 2.2 thick.
        return r.at (24.0f, 11.5f).getFloatAlpha();
    };
    // The sampled pixel row, y 11 to 12, lies wholly inside the stroke, which runs from about 10.1
    // to 12.3 around the centre at 11.2. Its alpha is therefore the glyph's own, without edge
    // blending.
    EXPECT_NEAR (alphaOf (false, false), 0.47f, 0.02f);
    EXPECT_NEAR (alphaOf (true, false), 0.72f, 0.02f);
    EXPECT_NEAR (alphaOf (true, true), 0.85f, 0.02f);
    plus.setEnabled (false);
    EXPECT_NEAR (alphaOf (false, false), 0.2f, 0.02f);

    // The minus glyph has no vertical arm.
    GainReductionMeter::ZoomButton minus ("m", false);
    minus.setSize (40, 40);
    const auto r =
        GraveloxTest::renderPaint (40, 40, 1.0f, [&] (juce::Graphics& g) { minus.paintButton (g, false, false); });
    EXPECT_GT (r.at (24.0f, 11.5f).getAlpha(), 0);
    // This point is on the centre column, 5.2 above the centre and so within the 8.8 arm length,
    // where a vertical arm would leave ink.
    EXPECT_EQ (r.at (20.0f, 6.0f).getAlpha(), 0);
    EXPECT_EQ (minus.getTooltip(), "Zoom out: wider gain reduction display range.");
    EXPECT_EQ (plus.getTooltip(), "Zoom in: narrower gain reduction display range.");
}

// Renders a wide and a narrow meter and finds where an unlabelled tick begins. It should sit at
// 16% of the well's width beyond the right edge when there is room, and move towards the well when
// there is not, stopping about one pixel from it.
TEST (GainReductionMeter, TicksMoveLeftOnlyAsFarAsAllowedWhenLabelsDoNotFit)
{
    for (float scale : { 1.0f, 2.0f })
    {
        for (auto [w, mustShift] : { std::pair{ 200, false }, std::pair{ 60, true } })
        {
            MeterRig rig (940, w, 300);
            const auto ref = rig.meter->getMeterSliderReferenceBounds();
            const auto right = ref.getRight();
            const auto rw = ref.getWidth();
            const auto scaleTop = ref.getY() + 0.012f * ref.getHeight();
            const auto ib = ref.getBottom() - 0.012f * ref.getHeight();
            const auto span = (ib - 0.035f * (ib - scaleTop)) - scaleTop;

            const auto r = GraveloxTest::renderComponent (*rig.meter, scale);
            // The first tick without a label (k = 1): find where its ink starts right of the frame.
            const int py = (int)std::floor ((scaleTop + span / 12.0f) * scale);
            // Stays negative when no ink is found, which the ASSERT below turns into a failure.
            float tickStart = -1.0f;
            // The search starts 0.6 px past the right edge so that the frame's own ink is not
            // taken for the tick.
            for (int px = (int)std::ceil ((right + 0.6f) * scale); px < r.image.getWidth(); ++px)
                if (r.pixel (px, py).getAlpha() > 40)
                {
                    tickStart = (float)px / scale;
                    break;
                }
            ASSERT_GT (tickStart, 0.0f) << w;
            const auto nominal = right + 0.16f * rw;
            if (mustShift)
            {
                EXPECT_LT (tickStart, nominal - 0.5f) << w << " @" << scale;
                // px / scale is the left edge of the first inked pixel, which can lie up to one
                // device pixel before the true start. The lower limit of right + 1 is relaxed by
                // that much.
                EXPECT_GE (tickStart, right + 1.0f - 1.0f / scale - 0.01f) << w << " @" << scale;
            }
            else
            {
                EXPECT_NEAR (tickStart, nominal, 1.0f / scale + 0.01f) << w << " @" << scale;
            }
        }
    }
}

namespace
{
/** Records the areas its component is asked to repaint; paints nothing itself. */
struct RepaintRecorder : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    // A child's repaint request travels up through its parent, so a recorder on the parent sees it
    // in parent coordinates. A request for the whole parent arrives here, with no area given, and
    // sets the flag instead.
    bool invalidateAll() override
    {
        all = true;
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.add (area);
        return true;
    }
    void releaseResources() override {}
    juce::RectangleList<int> areas;
    bool all = false;
};

// Paints the meter and its children into a new image. `clip` is in logical units, and an empty one
// means no clipping.
juce::Image renderMeter (GainReductionMeter& meter, float scale, juce::Rectangle<int> clip = {})
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt (meter.getWidth() * scale),
                       juce::roundToInt (meter.getHeight() * scale), true);
    juce::Graphics g (image);
    // The background is filled before the transform and the clip are set, so it covers the whole
    // image in both clipped and full renders and the two can be compared.
    g.fillAll (juce::Colour (0xff202020));
    g.addTransform (juce::AffineTransform::scale (scale));
    if (! clip.isEmpty())
        g.reduceClipRegion (clip);
    meter.paintEntireComponent (g, true);
    return image;
}

// Counts in device pixels. Both images must have the same size, because the loops follow `a`
// alone.
int pixelsDifferingOutside (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> inside)
{
    int n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (! inside.contains (x, y) && a.getPixelAt (x, y) != b.getPixelAt (x, y))
                ++n;
    return n;
}

int pixelsDifferingInside (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> inside)
{
    int n = 0;
    // An area rounded outwards can reach past the image, so it is cut to the image before pixels
    // are read.
    inside = inside.getIntersection (a.getBounds());
    for (int y = inside.getY(); y < inside.getBottom(); ++y)
        for (int x = inside.getX(); x < inside.getRight(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
            {
                // With this environment variable set, each differing pixel is printed with both
                // colours to help trace a failure.
                if (std::getenv ("GRAVELOX_DEBUG_DIFF") != nullptr)
                    printf ("%d %d %s %s\n", x, y, a.getPixelAt (x, y).toString().toRawUTF8(),
                            b.getPixelAt (x, y).toString().toRawUTF8());
                ++n;
            }
    return n;
}
} // namespace

// Compares full renders before and after a change with the area that repaintChangedBars asks for.
// Too small an area would leave stale pixels on screen, and a paint limited to the area must match
// a full paint there.
TEST (GainReductionMeter, ABarChangeRepaintsEverythingThatChangesAndLittleMore)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float from0, from1, to0, to1;
        bool ms;
    };
    // The cases cover growing and shrinking bars, one bar staying still, bars appearing and
    // vanishing, a non-finite target, a change of only 0.05 dB, and values above the range, where
    // 30 -> 40 leaves the right bar full at 24 dB. The last two use mid/side mode.
    const Case cases[] = {
        { 6.0f, 3.0f, 6.4f, 3.1f, false }, { 6.0f, 3.0f, 5.2f, 3.0f, false },   { 0.0f, 0.0f, 5.0f, 0.0f, false },
        { 5.0f, 8.0f, 0.0f, nan, false },  { 0.01f, 0.0f, 0.06f, 0.0f, false }, { 30.0f, 30.0f, 20.0f, 40.0f, false },
        { 6.0f, 3.0f, 6.4f, 3.9f, true },  { 0.0f, 2.0f, 0.0f, 0.0f, true },
    };
    for (float scale : { 1.0f, 2.0f })
        for (const auto& c : cases)
        {
            MeterRig rig (940, 100, 300);
            auto& meter = *rig.meter;
            auto& recorder = *new RepaintRecorder; // owned by the parent
            // Repaint requests pass only through visible components, so without this the recorder
            // would stay empty.
            rig.parent.setVisible (true);
            rig.parent.setCachedComponentImage (&recorder);
            meter.midSideMode = c.ms;
            meter.reductionDb[0] = c.from0;
            meter.reductionDb[1] = c.from1;
            const auto before = renderMeter (meter, scale);
            // Installing the recorder causes a repaint of the parent by itself, so its record is
            // emptied just before the change under test.
            recorder.areas.clear();
            recorder.all = false;

            const float previous[2] = { c.from0, c.from1 };
            meter.reductionDb[0] = c.to0;
            meter.reductionDb[1] = c.to1;
            // The new values are already in reductionDb; the old values and the old mode are
            // passed in for the comparison.
            meter.repaintChangedBars (previous, c.ms);
            const auto after = renderMeter (meter, scale);
            if (&c == &cases[0])
                GraveloxTest::Render{ after, scale }.save ("meter-after-strip-repaint");
            const auto label = juce::String (c.from0) + " " + juce::String (c.from1) + " -> " + juce::String (c.to0) +
                               " " + juce::String (c.to1) + " x" + juce::String (scale);

            ASSERT_FALSE (recorder.all) << label;
            ASSERT_EQ (recorder.areas.getNumRectangles(), 1) << label;
            // The record is in parent coordinates, so the meter's position is taken off to get
            // meter coordinates.
            const auto dirty = recorder.areas.getBounds() - meter.getPosition();
            // Rounding outwards keeps device pixels that the area only partly covers.
            const auto dirtyDevice = (dirty.toFloat() * scale).getSmallestIntegerContainer();
            // Every pixel that changes lies in the repainted area.
            EXPECT_EQ (pixelsDifferingOutside (before, after, dirtyDevice), 0) << label;
            // A paint clipped to the area gives the full paint's pixels there.
            const auto clipped = renderMeter (meter, scale, dirty);
            EXPECT_EQ (pixelsDifferingInside (clipped, after, dirtyDevice), 0) << label;
            // Within the well, and no more than the bars cover.
            const auto ref = meter.getMeterSliderReferenceBounds();
            EXPECT_LE (dirty.getX(), (int)ref.getX()) << label;
            EXPECT_LE (dirty.getRight(), (int)std::ceil (ref.getRight())) << label;
            EXPECT_LE (dirty.getHeight(), meter.getHeight()) << label;
            // This deletes the recorder, so the reference to it must not be used afterwards.
            rig.parent.setCachedComponentImage (nullptr);
        }
}

TEST (GainReductionMeter, ASmallMoveRepaintsAStripAndTheSameBarsNothing)
{
    MeterRig rig (940, 100, 300);
    auto& meter = *rig.meter;
    auto& recorder = *new RepaintRecorder; // owned by the parent
    rig.parent.setVisible (true);
    rig.parent.setCachedComponentImage (&recorder);
    // Clears the flag that installing the recorder has just set.
    recorder.all = false;
    meter.reductionDb[0] = 6.0f;
    meter.reductionDb[1] = 3.0f;
    const float previous[2] = { 6.0f, 3.0f };

    meter.repaintChangedBars (previous, false);
    EXPECT_TRUE (recorder.areas.isEmpty());
    EXPECT_FALSE (recorder.all);

    // 0.1 dB of 24 moves the bar's end by about one pixel on a span of about 240, so a low strip
    // is enough.
    meter.reductionDb[0] = 6.1f;
    meter.repaintChangedBars (previous, false);
    ASSERT_EQ (recorder.areas.getNumRectangles(), 1);
    EXPECT_LT (recorder.areas.getBounds().getHeight(), 16);

    // A switch between stereo and mid/side repaints the whole meter.
    recorder.areas.clear();
    recorder.all = false;
    meter.midSideMode = true;
    meter.repaintChangedBars (previous, false);
    // The request may arrive as a whole-parent call or as an area equal to the meter's bounds;
    // either one counts as a full repaint.
    EXPECT_TRUE (recorder.all || recorder.areas.getBounds() == meter.getBounds());
    rig.parent.setCachedComponentImage (nullptr);
}

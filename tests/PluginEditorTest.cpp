/*
 * Checks the editor window against numbers worked out by hand: size limits, child bounds, fold
 * animation, painted pixels, the contrast pass, parameter wiring and teardown. Tests build a
 * processor first, put any stored state into it and only then construct the editor, because the
 * constructor reads that state. The processor is declared before its editor, so the editor is
 * destroyed while its processor still exists. Many checks read or write editor members directly,
 * which lets them set a state such as an open overlay without going through the user interface.
 * Pictures come from renderDirect, or from HostedEditor where the editor needs a parent, and are
 * compared pixel by pixel. Timed behaviour runs on a fake clock that the test advances by hand.
 */
#include "PluginEditor.h"

#include "support/EditorHarness.h"
#include "support/ProcessorFixture.h"
#include "support/RenderHarness.h"
#include "ui/look/GraveloxRounding.h"
#include "ui/look/LookTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using GraveloxTest::HostedEditor;
using GraveloxTest::maxDifference;
using GraveloxTest::ScopedFakeClock;

namespace
{
using Editor = NewProjectAudioProcessorEditor;

/** Puts the editor at neutral brightness and a given contrast (no veil). */
void neutralGraphics (Editor& e, float contrast = 1.0f)
{
    // Starts from the settings in force, so only brightness and contrast change. The veil depends
    // on brightness plus timeOfDayOffset, and subtracting the offset here makes that sum 1 at
    // whatever time of day the test runs. With an offset of 0.03, for example, brightness becomes
    // 0.97.
    auto s = e.graphicsSettings;
    s.brightness = 1.0f - e.timeOfDayOffset;
    s.contrast = contrast;
    e.applyGraphicsSettings (s);
}

//======================================================================================================
struct SizeCase
{
    // Doubles as the suffix of the generated test name, and GoogleTest accepts only letters,
    // digits and underscores there. That is why the negative width is spelled "wneg".
    const char* name;
    int storedWidth;
    bool open;
    // Width and height are the size the editor must open at. minH and maxH are the constrainer's
    // limits, which depend on the fold: 500 and 6400 wide give 216 and 2765 folded, 372 and 4755
    // open.
    int width, height, minH, maxH;
};

class EditorSize : public ::testing::TestWithParam<SizeCase>
{
};

// Shows that only the width and the fold flag are taken from storage. The height is always
// recomputed as width times 0.432 when folded or 0.743 when open, and the corrected size is
// written back to the processor.
TEST_P (EditorSize, StoredWidthClampedHeightFromRatio)
{
    const auto& c = GetParam();
    NewProjectAudioProcessor p;
    p.editorWidth = c.storedWidth;
    // A height that fits no width in the table. If the constructor used the stored height at all,
    // the height checks below would fail.
    p.editorHeight = 12345;
    p.sidechainPanelOpen = c.open;
    Editor e (p);
    EXPECT_EQ (e.getWidth(), c.width);
    EXPECT_EQ (e.getHeight(), c.height);
    auto* k = e.getConstrainer();
    // Stops the test here when there is no constrainer, since the checks after it dereference the
    // pointer.
    ASSERT_NE (k, nullptr);
    EXPECT_EQ (k->getMinimumWidth(), 500);
    EXPECT_EQ (k->getMaximumWidth(), 6400);
    EXPECT_EQ (k->getMinimumHeight(), c.minH);
    EXPECT_EQ (k->getMaximumHeight(), c.maxH);
    // The fixed ratio is width over height while the layout constants are height over width, hence
    // the reciprocals: about 2.315 folded and 1.346 open.
    EXPECT_NEAR (k->getFixedAspectRatio(), c.open ? 1.0 / 0.743 : 1.0 / 0.432, 1e-6);
    // The constructor must leave the clamped size behind, not the value it was given. For a stored
    // 300 the settings then hold 500, and editorHeight holds 216 instead of 12345.
    EXPECT_EQ (p.graphicsSettings.editorWidth, c.width);
    EXPECT_EQ (p.editorHeight, c.height);
}

// Covers zero, below the minimum, in range, above the maximum and negative. The open minimum is
// the rounding case: 500 * 0.743 = 371.5 becomes 372. At 940 the products 406.08 and 698.42 round
// down to 406 and 698.
INSTANTIATE_TEST_SUITE_P (Widths, EditorSize,
                          ::testing::Values (SizeCase{ "w0_folded", 0, false, 500, 216, 216, 2765 },
                                             SizeCase{ "w300_folded", 300, false, 500, 216, 216, 2765 },
                                             SizeCase{ "w940_folded", 940, false, 940, 406, 216, 2765 },
                                             SizeCase{ "w940_open", 940, true, 940, 698, 372, 4755 },
                                             SizeCase{ "w7000_folded", 7000, false, 6400, 2765, 216, 2765 },
                                             SizeCase{ "w7000_open", 7000, true, 6400, 4755, 372, 4755 },
                                             SizeCase{ "wneg_open", -50, true, 500, 372, 372, 4755 }),
                          [] (const auto& info) { return std::string (info.param.name); });

//======================================================================================================
// Bounds worked out by hand in single precision. At 950 the 0.03 w product is exactly 28.5 (even: 28).
struct LayoutCase
{
    const char* name;
    int width;
    // The cases below fill these by position, each as x, y, width, height. A new rectangle must be
    // added at the same place in all four cases, or the later ones silently shift by one.
    juce::Rectangle<int> options, help, power, threshold, ratio, attack, saturation, gain, meter, preset, multiband,
        fold, thresholdCaption, gainCaption, overlay;
};

class EditorLayout : public ::testing::TestWithParam<LayoutCase>
{
};

// Compares each child with a fixed rectangle instead of repeating the layout formula, so a changed
// constant or rounding step shows up as a difference of a single pixel.
TEST_P (EditorLayout, ChildBoundsFolded)
{
    const auto& c = GetParam();
    NewProjectAudioProcessor p;
    p.editorWidth = c.width;
    Editor e (p);
    // The expected rectangles hold for this exact width only. If the editor had clamped it, each
    // check below would fail for the wrong reason, so the test ends here instead.
    ASSERT_EQ (e.getWidth(), c.width);
    EXPECT_EQ (e.optionsButton->getBounds(), c.options);
    EXPECT_EQ (e.helpButton.getBounds(), c.help);
    EXPECT_EQ (e.powerButton->getBounds(), c.power);
    EXPECT_EQ (e.thresholdKnob.getBounds(), c.threshold);
    EXPECT_EQ (e.ratioKnob.getBounds(), c.ratio);
    EXPECT_EQ (e.attackKnob.getBounds(), c.attack);
    EXPECT_EQ (e.saturationKnob.getBounds(), c.saturation);
    EXPECT_EQ (e.gainKnob.getBounds(), c.gain);
    EXPECT_EQ (e.gainReductionMeter->getBounds(), c.meter);
    EXPECT_EQ (e.presetSelector->getBounds(), c.preset);
    EXPECT_EQ (e.multibandView->getBounds(), c.multiband);
    EXPECT_EQ (e.sidechainFoldButton.getBounds(), c.fold);
    EXPECT_EQ (e.thresholdLabel.getBounds(), c.thresholdCaption);
    EXPECT_EQ (e.gainLabel.getBounds(), c.gainCaption);
    // The overlays never cover the header and end at the folded height.
    EXPECT_EQ (e.getOptionsPanelBounds(), c.overlay);
    EXPECT_EQ (e.optionsPanel->getBounds(), c.overlay);
}

// Some relations tie the numbers together. At 940 the fold button ends at 372 + 34 = 406, the
// folded height, and the multiband view starts there and ends at 406 + 292 = 698, the open height,
// so it lies below the window while folded. The overlay begins at 0.048 * 940 = 45.12, so 45, and
// is 361 high to end at 406 too. The threshold caption starts left of the window, at -13, which is
// intended.
INSTANTIATE_TEST_SUITE_P (Widths, EditorLayout,
                          ::testing::Values (LayoutCase{ "w500",
                                                         500,
                                                         { 445, 4, 15, 15 },
                                                         { 419, 4, 15, 15 },
                                                         { 471, 4, 15, 15 },
                                                         { 0, 40, 82, 82 },
                                                         { 67, 40, 82, 82 },
                                                         { 7, 123, 65, 65 },
                                                         { 352, 50, 65, 65 },
                                                         { 418, 75, 82, 82 },
                                                         { 208, 53, 60, 134 },
                                                         { 140, 4, 220, 17 },
                                                         { 0, 216, 500, 156 },
                                                         { 4, 198, 16, 18 },
                                                         { -7, 35, 100, 10 },
                                                         { 418, 66, 82, 10 },
                                                         { 0, 24, 500, 192 } },
                                             LayoutCase{ "w940",
                                                         940,
                                                         { 837, 9, 28, 28 },
                                                         { 789, 9, 28, 28 },
                                                         { 885, 9, 28, 28 },
                                                         { 0, 76, 154, 154 },
                                                         { 126, 76, 154, 154 },
                                                         { 13, 232, 122, 122 },
                                                         { 659, 94, 122, 122 },
                                                         { 785, 141, 154, 154 },
                                                         { 390, 100, 112, 252 },
                                                         { 263, 7, 414, 32 },
                                                         { 0, 406, 940, 292 },
                                                         { 8, 372, 29, 34 },
                                                         { -13, 66, 188, 19 },
                                                         { 785, 124, 155, 19 },
                                                         { 0, 45, 940, 361 } },
                                             LayoutCase{ "w950",
                                                         950,
                                                         { 846, 9, 28, 28 },
                                                         { 797, 9, 28, 28 },
                                                         { 895, 9, 28, 28 },
                                                         { 0, 77, 155, 155 },
                                                         { 128, 77, 155, 155 },
                                                         { 13, 235, 123, 123 },
                                                         { 667, 96, 123, 123 },
                                                         { 794, 143, 155, 155 },
                                                         { 394, 101, 113, 255 },
                                                         { 266, 7, 418, 32 },
                                                         { 0, 410, 950, 296 },
                                                         { 8, 376, 30, 34 },
                                                         { -13, 67, 190, 19 },
                                                         { 793, 126, 157, 19 },
                                                         { 0, 46, 950, 364 } },
                                             LayoutCase{ "w1333",
                                                         1333,
                                                         { 1186, 12, 40, 40 },
                                                         { 1116, 12, 40, 40 },
                                                         { 1256, 12, 40, 40 },
                                                         { 0, 108, 218, 218 },
                                                         { 179, 108, 218, 218 },
                                                         { 18, 330, 173, 173 },
                                                         { 935, 134, 173, 173 },
                                                         { 1114, 201, 218, 218 },
                                                         { 553, 142, 159, 357 },
                                                         { 373, 9, 587, 45 },
                                                         { 0, 576, 1333, 414 },
                                                         { 12, 528, 41, 48 },
                                                         { -18, 94, 266, 27 },
                                                         { 1113, 177, 220, 27 },
                                                         { 0, 64, 1333, 512 } }),
                          [] (const auto& info) { return std::string (info.param.name); });

// Complements the fixed tables with rules that hold at any width: knobs are square, controls stay
// inside the window, and the bounds depend on the current size alone.
TEST (EditorLayoutSweep, ControlsInsideSquareKnobsAndStableBounds)
{
    // Opened so that the lower controls, such as the multiband view and the detector knobs, lie
    // inside the window and can be tested for containment.
    NewProjectAudioProcessor p;
    p.sidechainPanelOpen = true;
    Editor e (p);
    // Takes the bounds of the direct children in child order. Comparing two such lists therefore
    // also fails if a resize adds, removes or reorders children.
    const auto snapshot = [&e]
    {
        std::vector<juce::Rectangle<int>> b;
        for (auto* c : e.getChildren())
            b.push_back (c->getBounds());
        return b;
    };
    // Gives 19 widths from 500 to 6206. The step is odd, so even and odd widths alternate and
    // rounding is exercised on both.
    for (int w = 500; w <= 6400; w += 317)
    {
        // The height has to match the open ratio. With a shorter window the lower controls would
        // fall outside and the containment checks would mean nothing.
        const int h = juce::roundToInt ((float)w * 0.743f);
        e.setSize (w, h);
        SCOPED_TRACE (w);
        for (auto* k :
             { &e.thresholdKnob, &e.ratioKnob, &e.attackKnob, &e.releaseKnob, &e.kneeKnob, &e.aheadKnob,
               &e.saturationKnob, &e.dryWetKnob, &e.linkKnob, &e.gainKnob, &e.detectorModeKnob, &e.sidechainMixKnob })
        {
            // Width and height must come from one rounded value. Rounding two edges separately
            // could make a knob 154 by 155 at some widths.
            EXPECT_EQ (k->getWidth(), k->getHeight());
            EXPECT_TRUE (e.getLocalBounds().contains (k->getBounds())) << k->getBounds().toString();
        }
        for (juce::Component* c :
             { (juce::Component*)e.gainReductionMeter.get(), (juce::Component*)&e.reductionLimitSlider,
               (juce::Component*)&e.stereoSwitch, (juce::Component*)&e.midSideSwitch, (juce::Component*)&e.styleButton,
               (juce::Component*)&e.captureAutoGainButton, (juce::Component*)&e.autoGainToggle,
               (juce::Component*)e.multibandView.get(), (juce::Component*)e.presetSelector.get(),
               (juce::Component*)e.powerButton.get(), (juce::Component*)e.optionsButton.get() })
            EXPECT_TRUE (e.getLocalBounds().contains (c->getBounds()))
                << c->getName() << " " << c->getBounds().toString();
        // The analyser's outer margin may pass the edge; its plot stays inside.
        const auto a = e.spectrumAnalyzer->getBounds().toFloat();
        // The margins are 1 percent of the width on the left and right and 8 percent of the height
        // at the top and bottom, which leaves the factors 0.98 and 0.84. The check after it grants
        // half a pixel, because the analyser's own bounds are already rounded to integers.
        const auto plot = juce::Rectangle<float> (a.getX() + 0.01f * a.getWidth(), a.getY() + 0.08f * a.getHeight(),
                                                  0.98f * a.getWidth(), 0.84f * a.getHeight());
        EXPECT_TRUE (e.getLocalBounds().toFloat().expanded (0.5f).contains (plot)) << plot.toString();
        const auto O = e.getOptionsPanelBounds();
        // The overlay must start at or below the header, which is 0.048 of the width. At width 500
        // that is 24.
        EXPECT_GE (O.getY(), GraveloxRounding::nearestEven (0.048f * (float)w));
        // The bottom may pass the folded height by at most one pixel of rounding: at width 500 the
        // limit is 216 + 1 = 217. The other argument of max allows for an overlay that has shrunk
        // to a height of one pixel.
        EXPECT_LE (O.getBottom(), std::max (O.getY() + 1, juce::roundToInt (0.432f * (float)w) + 1));
        const auto before = snapshot();
        // Goes to a very different size and back. If a layout step read the previous bounds of a
        // child instead of the window size, the rectangles would not return to the same values.
        // The height of 400 matches neither ratio at these widths.
        e.setSize (w == 500 ? 6400 : 500, 400);
        e.setSize (w, h);
        EXPECT_EQ (snapshot(), before);
    }
}
} // namespace

namespace
{
//======================================================================================================
TEST (EditorFold, ToggleStoresStateAndIsIgnoredBehindAnOverlay)
{
    // Declared first so that it is in place before the editor is built and is removed only after
    // the editor is gone.
    ScopedFakeClock clock;
    NewProjectAudioProcessor p;
    Editor e (p);
    e.windowQueries.showing = [] { return true; }; // a hidden editor runs no frame step
    ASSERT_FALSE (e.sidechainOpen);
    // Sets the overlay flag directly. While it is set, a toggle must change neither the editor's
    // flag nor the stored property, so that reopening does not show a fold the user never saw
    // happen.
    e.optionsOpen = true;
    e.toggleSidechainFold();
    EXPECT_FALSE (e.sidechainOpen);
    EXPECT_FALSE (p.getParameters().state.hasProperty ("ui_sidechainPanelOpen"));
    e.optionsOpen = false;

    // The new state is stored at once in three places: the editor, the processor and the parameter
    // tree. Only the height is animated, so closing the window in mid-fold still saves the final
    // state.
    e.toggleSidechainFold();
    EXPECT_TRUE (e.sidechainOpen);
    EXPECT_TRUE (p.sidechainPanelOpen);
    EXPECT_TRUE ((bool)p.getParameters().state.getProperty ("ui_sidechainPanelOpen"));
    // The frame checks below need a running animation. Without one, foldStartTime and the
    // intermediate heights would have no meaning.
    ASSERT_TRUE (e.foldAnimating);
    EXPECT_FLOAT_EQ (e.foldFromRatio, 0.432f);
    EXPECT_FLOAT_EQ (e.foldToRatio, 0.743f);
    EXPECT_NEAR (e.foldDuration, 0.22, 1e-6);

    // Halfway the smoothstep is at half the distance; the stored height is the final ratio's.
    clock.seconds += 0.11;
    // Each frame computes the height from the time passed to it. Here 0.11 of 0.22 seconds gives l
    // = 0.5 and a smoothstep of 0.5, so the ratio is 0.5875 and the height 940 * 0.5875 = 552.25,
    // which rounds to 552.
    e.onDisplayRefresh (clock.seconds);
    const float mid = 0.432f + 0.5f * (0.743f - 0.432f);
    EXPECT_EQ (e.getHeight(), GraveloxRounding::nearestEven (940.0f * mid));
    EXPECT_EQ (e.getWidth(), 940);
    // While the window is 552 high, the processor already holds 698. Intermediate heights must not
    // reach the stored state.
    EXPECT_EQ (p.editorHeight, 698);
    // A quarter of the way: l^2 (3 - 2l) = 0.15625.
    clock.seconds = e.foldStartTime + 0.055;
    e.onDisplayRefresh (clock.seconds);
    EXPECT_EQ (e.getHeight(), GraveloxRounding::nearestEven (940.0f * (0.432f + 0.15625f * 0.311f)));
    // Far beyond the end of the fold. The smoothstep input has to stop at 1, so the height lands
    // on 698 exactly and the animation flag clears.
    clock.seconds += 1.0;
    e.onDisplayRefresh (clock.seconds);
    EXPECT_FALSE (e.foldAnimating);
    EXPECT_EQ (e.getHeight(), 698);
    // The size limits must belong to the open ratio once the fold is over. With the folded limits
    // of 216 to 2765, a resize could force the panel back to a wrong height.
    EXPECT_EQ (e.getConstrainer()->getMinimumHeight(), 372);
    EXPECT_EQ (e.getConstrainer()->getMaximumHeight(), 4755);

    // Folding back from the open height runs the whole distance.
    e.toggleSidechainFold();
    EXPECT_TRUE (e.foldAnimating);
    // The start is the window's real ratio, 698 / 940 = 0.74255, not the nominal 0.743. Starting
    // from the nominal value would begin from a height the window does not quite have.
    EXPECT_FLOAT_EQ (e.foldFromRatio, 698.0f / 940.0f);
    clock.seconds += 1.0;
    e.onDisplayRefresh (clock.seconds);
    EXPECT_EQ (e.getHeight(), 406);
    EXPECT_EQ (p.editorHeight, 406);
}

// Covers both ends of the short-distance rule: a fold too small to see is skipped, and a small
// visible one still gets a minimum duration.
TEST (EditorFold, AtMostHalfAPixelAppliesAtOnce)
{
    ScopedFakeClock clock;
    NewProjectAudioProcessor p;
    p.sidechainPanelOpen = true;
    Editor e (p);
    // 0.743 - q with w * d = 0.47 pixels: no animation, the final ratio at once.
    e.setSize (940, 698);
    // The missing distance is 0.47 / 940 = 0.0005 in ratio, just under the half pixel at which an
    // animation would begin.
    const float q = 0.743f - 0.47f / 940.0f;
    e.setSidechainFoldHeight (q);
    e.startSidechainFold();
    EXPECT_FALSE (e.foldAnimating);
    EXPECT_EQ (e.getHeight(), 698);
    // Short distances take at least 0.08 s.
    e.sidechainOpen = false;
    // 0.45 lies 0.018 above the folded ratio, about 17 pixels at width 940. That is enough to
    // animate, but far from the whole distance of 0.311 that takes 0.22 seconds.
    e.setSidechainFoldHeight (0.45f);
    e.startSidechainFold();
    EXPECT_TRUE (e.foldAnimating);
    EXPECT_NEAR (e.foldDuration, 0.08, 1e-6);
}

//======================================================================================================
TEST (EditorPaint, BrandMarkFollowsPowerHighlight)
{
    NewProjectAudioProcessor p;
    Editor e (p);
    neutralGraphics (e);
    // Repeats the mark's geometry at width 940, where k is 0.5875. The sample point comes out at x
    // = 21.62 + 24.4 * 0.5875 = 35.96 and y = 23 - 11.75 + 11.75 = 23, in logical pixels.
    const float W = 940.0f, k = 0.025f * W / 40.0f;
    // Centre of the tallest bar.
    const float x = 0.023f * W + (0.8500001f + 22.0f + 1.55f) * k;
    const float y = (float)GraveloxRounding::nearestEven (0.024f * W) - 0.0125f * W + 20.0f * k;
    for (float scale : { 1.0f, 2.0f })
    {
        // The highlight is set before each render, since the colours are read while painting. The
        // loop leaves it at 0, so the second scale has to set it to 1 again.
        e.applyPowerHighlight (1.0f);
        auto on = GraveloxTest::renderDirect (e, scale);
        // The most covered pixel across the bar carries the full colour.
        const auto brightest = [&] (const juce::Image& img)
        {
            juce::Colour best;
            for (int px = (int)((x - 3.0f) * scale); px <= (int)((x + 3.0f) * scale); ++px)
                if (img.getPixelAt (px, (int)(y * scale)).getRed() > best.getRed())
                    best = img.getPixelAt (px, (int)(y * scale));
            return best;
        };
        // Allows two levels per channel for blending and rounding. Alpha is not compared.
        const auto near = [] (juce::Colour a, juce::Colour b)
        {
            return std::abs (a.getRed() - b.getRed()) <= 2 && std::abs (a.getGreen() - b.getGreen()) <= 2 &&
                   std::abs (a.getBlue() - b.getBlue()) <= 2;
        };
        // At scale 1 the bar is under two pixels wide: no pixel is fully covered.
        if (scale == 2.0f)
            EXPECT_TRUE (near (brightest (on), e.accentColour)) << brightest (on).toDisplayString (false);
        else
            EXPECT_GT (brightest (on).getRed(), brightest (on).getBlue() + 120);
        e.applyPowerHighlight (0.0f);
        auto off = GraveloxTest::renderDirect (e, scale);
        // With the highlight at 0 the mark must be neutral grey. At scale 1 its level is mixed
        // with the background, so only the absence of a tint is tested: red and blue may differ by
        // at most 3.
        if (scale == 2.0f)
            EXPECT_TRUE (near (brightest (off), juce::Colour (90, 90, 90)));
        else
            EXPECT_LE (std::abs (brightest (off).getRed() - brightest (off).getBlue()), 3);
        if (scale == 1.0f)
        {
            GraveloxTest::Render r{ on, scale };
            r.save ("editor_folded_940_x1");
        }
        else
        {
            GraveloxTest::Render r{ on, scale };
            r.save ("editor_folded_940_x2");
        }
    }
}

TEST (EditorPaint, PowerHighlightClampsAndSkipsRepeats)
{
    NewProjectAudioProcessor p;
    Editor e (p);
    // Values outside 0 to 1 are limited before they are stored or blended. The checks after each
    // call look at different controls, to show that the one colour reaches the knobs, the switch
    // and the slider alike.
    e.applyPowerHighlight (2.0f);
    EXPECT_FLOAT_EQ (e.powerHighlight, 1.0f);
    EXPECT_EQ (e.thresholdKnob.knobLookAndFeel.highlightColour, e.accentColour);
    e.applyPowerHighlight (-1.0f);
    EXPECT_FLOAT_EQ (e.powerHighlight, 0.0f);
    EXPECT_EQ (e.gainKnob.knobLookAndFeel.highlightColour, juce::Colour (90, 90, 90));
    EXPECT_EQ (e.stereoSwitch.accentColour, juce::Colour (90, 90, 90));
    EXPECT_EQ (e.reductionLimitSlider.findColour (juce::Slider::thumbColourId), juce::Colour (90, 90, 90));
    e.applyPowerHighlight (0.5f);
    // At 0.5 the shared colour lies halfway between the grey of the off state and the accent
    // colour, and the style button and the meter must hold that same blend.
    const auto half = juce::Colour (90, 90, 90).interpolatedWith (e.accentColour, 0.5f);
    EXPECT_EQ (e.styleButton.accentColour, half);
    EXPECT_EQ (e.gainReductionMeter->barColour, half);
    // Written behind the editor's back; a repeat of the same level must not rewrite it.
    e.styleButton.accentColour = juce::Colours::red;
    // 0.0004 away from the current level, which counts as the same level. The red written just
    // before must survive, which proves that the call returned without touching the controls.
    e.applyPowerHighlight (0.5004f);
    EXPECT_EQ (e.styleButton.accentColour, juce::Colours::red);
}

TEST (EditorPaint, BrightnessVeil)
{
    NewProjectAudioProcessor p;
    Editor e (p);
    neutralGraphics (e);
    // Rendered with a sum of brightness and offset of exactly 1, so it shows the picture without
    // any veil. The expected colours below are computed from it.
    const auto plain = GraveloxTest::renderDirect (e, 1.0f);
    struct Case
    {
        // The sum of the first two fields selects the veil. 1.1 + 0.05 = 1.15 is above 1 and gives
        // white, 0.5 + 0.03 = 0.53 is below 1 and gives black, and 1.0005 is close enough to 1 to
        // draw nothing.
        float brightness, offset;
        juce::Colour veil;
        float alpha;
    };
    for (const auto& c :
         { Case{ 1.1f, 0.05f, juce::Colours::white, 0.045f }, Case{ 0.5f, 0.03f, juce::Colours::black, 0.4f },
           Case{ 1.0f, 0.0005f, juce::Colours::black, 0.0f } })
    {
        // The offset must be in place before the settings are applied and the picture is drawn.
        // The settings are copied from the editor, so the neutral contrast set above stays in
        // force.
        e.timeOfDayOffset = c.offset;
        auto s = e.graphicsSettings;
        s.brightness = c.brightness;
        e.applyGraphicsSettings (s);
        const auto veiled = GraveloxTest::renderDirect (e, 1.0f);
        for (auto pt : { juce::Point<int> (5, 100), juce::Point<int> (470, 380), juce::Point<int> (900, 60) })
        {
            // Repeats the blend by hand. A channel of 40 under white at 0.045, for example,
            // becomes 40 + 0.045 * 215, about 50. One level of difference is allowed for rounding,
            // and the three points spread the check over the window.
            const auto expected = plain.getPixelAt (pt.x, pt.y).overlaidWith (c.veil.withAlpha (c.alpha));
            const auto got = veiled.getPixelAt (pt.x, pt.y);
            EXPECT_NEAR (got.getRed(), expected.getRed(), 1) << c.brightness << " " << pt.toString();
            EXPECT_NEAR (got.getBlue(), expected.getBlue(), 1) << c.brightness << " " << pt.toString();
        }
    }
}

TEST (EditorPaint, TabCaptionsAndChevronFollowFoldAndTab)
{
    NewProjectAudioProcessor p;
    p.sidechainPanelOpen = true;
    Editor e (p);
    neutralGraphics (e);
    // Coordinates here are in units of a 900 pixel wide design, scaled to 940. The caption area
    // becomes x 38, y 372, width 119 and height 34. It starts right of the fold button, which ends
    // at 37, so the button's ink cannot be counted.
    const float u = 940.0f / 900.0f;
    const juce::Rectangle<int> sidechainCaption (
        GraveloxRounding::nearestEven (36.0f * u), GraveloxRounding::nearestEven (356.4f * u),
        GraveloxRounding::nearestEven (114.0f * u), GraveloxRounding::nearestEven (32.4f * u));
    // Returns the bounds of the accent-coloured pixels inside the caption area, empty if there are
    // none. A pixel counts when its red exceeds both 80 and its blue by more than 70, which leaves
    // out grey and white text.
    const auto accentInk = [&] (const juce::Image& img)
    {
        GraveloxTest::Render r{ img.getClippedImage (sidechainCaption).createCopy(), 1.0f };
        return r.inkWhere ([] (juce::Colour c) { return c.getRed() > 80 && c.getRed() > c.getBlue() + 70; });
    };
    const auto open = GraveloxTest::renderDirect (e, 1.0f);
    GraveloxTest::Render{ open, 1.0f }.save ("editor_open_940_x1");
    GraveloxTest::Render{ GraveloxTest::renderDirect (e, 2.0f), 2.0f }.save ("editor_open_940_x2");
    EXPECT_FALSE (accentInk (open).isEmpty());
    // Changes the flag directly and renders afresh, so no repaint is needed in between. The accent
    // must leave the sidechain caption as soon as the other tab is selected.
    e.multibandTabSelected = true;
    const auto mb = GraveloxTest::renderDirect (e, 1.0f);
    EXPECT_TRUE (accentInk (mb).isEmpty()) << accentInk (mb).toString();
}

//======================================================================================================
TEST (EditorContrastStage, OnlyOffNeutral)
{
    NewProjectAudioProcessor p;
    HostedEditor h (p);
    auto& e = *h.editor;
    EXPECT_NE (e.getContrastStage(), nullptr); // the default contrast is 0.96
    // 0.0005 away from neutral still counts as neutral. The stage must be removed then and created
    // again at 0.96, so a pointer to it must not be kept across a settings change.
    neutralGraphics (e, 1.0005f);
    EXPECT_EQ (e.getContrastStage(), nullptr);
    neutralGraphics (e, 0.96f);
    EXPECT_NE (e.getContrastStage(), nullptr);
    EXPECT_FLOAT_EQ (e.contrastEffect.contrast, 0.96f);
}

class EditorContrastScale : public ::testing::TestWithParam<float>
{
};

// With the stage active, a repaint of one control must give the same pixels as painting the whole
// window and then applying contrast. Otherwise a control that repaints alone would stand out
// against its surroundings.
TEST_P (EditorContrastScale, PartialRepaintsEqualTheFullPass)
{
    const float scale = GetParam();
    NewProjectAudioProcessor p;
    HostedEditor h (p);
    auto& e = *h.editor;
    neutralGraphics (e, 1.0f);
    // The references must be free of contrast. With a stage present the effect would be applied to
    // them twice.
    ASSERT_EQ (e.getContrastStage(), nullptr);
    // References: renders without a stage, then the contrast pass over them.
    const juce::Component* parts[] = { e.gainReductionMeter.get(), &e.ratioKnob, &e.kneeLabel,
                                       &e.reductionLimitSlider };
    auto reference = h.render (scale);
    std::vector<juce::Image> partialReferences;
    for (auto* c : parts)
        partialReferences.push_back (h.render (scale, c->getBounds()));
    // The order matters. The references were rendered above while contrast was neutral, and this
    // call now loads 0.8 into contrastEffect, which is applied to them by hand and used by the
    // stage from here on.
    neutralGraphics (e, 0.8f);
    e.contrastEffect.applyToArea (reference, reference.getBounds());
    for (auto& r : partialReferences)
        e.contrastEffect.applyToArea (r, r.getBounds());
    auto* stage = e.getContrastStage();
    ASSERT_NE (stage, nullptr);

    auto full = h.render (scale);
    // No tolerance here: the full window goes through the same painting and the same effect, so
    // any difference is a difference in the stage itself.
    EXPECT_EQ (maxDifference (full, reference), 0);
    EXPECT_EQ (stage->lastDeviceArea, full.getBounds());
    for (size_t i = 0; i < std::size (parts); ++i)
    {
        const auto clip = parts[i]->getBounds();
        // The counter keeps growing, so the cost of one repaint is the difference around it. That
        // must equal the area of lastDeviceArea exactly, meaning that no pixel was rendered twice.
        const auto pixelsBefore = stage->pixelsRendered;
        auto partial = h.render (scale, clip);
        // The clip rounded out to whole device pixels, and nothing more.
        const auto exact = (clip.toFloat() * scale).getSmallestIntegerContainer();
        const auto logicalOut = (clip.toFloat() * scale).getSmallestIntegerContainer();
        EXPECT_TRUE (stage->lastDeviceArea.contains (exact)) << stage->lastDeviceArea.toString();
        EXPECT_TRUE (logicalOut.expanded (2).contains (stage->lastDeviceArea)) << stage->lastDeviceArea.toString();
        EXPECT_EQ (stage->pixelsRendered - pixelsBefore,
                   (juce::int64)stage->lastDeviceArea.getWidth() * stage->lastDeviceArea.getHeight());
        const auto f = clip.toFloat() * scale;
        // Rounds inward instead, so that only pixels wholly inside the clip are compared. In the
        // example above these are x 158 to 350 and y 95 to 287. Pixels on a fractional edge are
        // only partly painted and would differ.
        const auto inner =
            juce::Rectangle<int>::leftTopRightBottom ((int)std::ceil (f.getX()), (int)std::ceil (f.getY()),
                                                      (int)std::floor (f.getRight()), (int)std::floor (f.getBottom()));
        // Within one level: some painters round differently under a shifted clip.
        EXPECT_LE (maxDifference (partial, partialReferences[i], inner), 1) << i;
        EXPECT_LE (maxDifference (partial, reference, inner), 1) << i;
    }
}

// Applies to every test of this fixture, including the one defined below. 1.25 matters most,
// because logical edges then fall between device pixels.
INSTANTIATE_TEST_SUITE_P (Scales, EditorContrastScale, ::testing::Values (1.0f, 1.25f, 2.0f));

// Two far apart areas in one paint must be rendered as two small passes. Rendering the rectangle
// around both would give the right picture but cost far more.
TEST_P (EditorContrastScale, DistantRepaintsRenderEachAreaNotTheirBounds)
{
    const float scale = GetParam();
    NewProjectAudioProcessor p;
    HostedEditor h (p);
    auto& e = *h.editor;
    auto* stage = e.getContrastStage();
    ASSERT_NE (stage, nullptr);
    const auto reference = h.render (scale); // also leaves nothing pending
    const auto a = e.getLocalArea (e.gainReductionMeter.get(), e.gainReductionMeter->getLocalBounds());
    const auto b = e.getLocalArea (&e.gainKnob, e.gainKnob.getLocalBounds());
    // Guards the premise of the test. At width 940 the meter ends at 502 and the gain knob starts
    // at 785, a gap of 283, so joining the areas would clearly show in the pixel count.
    ASSERT_GT (b.getX() - a.getRight(), 100);

    // As a window peer paints: one context whose clip is the list of invalidated areas.
    const auto paintRegion = [&] (const juce::RectangleList<int>& logical)
    {
        // A transparent image of full window size, so that painted areas have the same coordinates
        // as in the reference.
        juce::Image image (juce::Image::ARGB, reference.getWidth(), reference.getHeight(), true);
        juce::RectangleList<int> device;
        // Each area is scaled and rounded out by itself, and the list keeps the gap between them.
        // The clip is given in device pixels, before the scale transform is added to the context.
        for (const auto& r : logical)
            device.add ((r.toFloat() * scale).getSmallestIntegerContainer());
        juce::LowLevelGraphicsSoftwareRenderer context (image, {}, device);
        context.addTransform (juce::AffineTransform::scale (scale));
        juce::Graphics g (context);
        h.parent.paintEntireComponent (g, true);
        return image;
    };
    const auto inner = [scale] (juce::Rectangle<int> r)
    {
        const auto f = r.toFloat() * scale;
        return juce::Rectangle<int>::leftTopRightBottom ((int)std::ceil (f.getX()), (int)std::ceil (f.getY()),
                                                         (int)std::floor (f.getRight()),
                                                         (int)std::floor (f.getBottom()));
    };
    // Pixel count of an area after rounding out, in 64 bits to match the stage's counter.
    const auto deviceArea = [scale] (juce::Rectangle<int> r)
    {
        const auto d = (r.toFloat() * scale).getSmallestIntegerContainer();
        return (juce::int64)d.getWidth() * d.getHeight();
    };

    // Marks both controls as changed before the paint, as happens when a meter moves and a knob
    // turns within the same frame.
    e.gainReductionMeter->repaint();
    e.gainKnob.repaint();
    juce::RectangleList<int> both (a);
    both.add (b);
    auto before = stage->pixelsRendered;
    auto painted = paintRegion (both);
    // One pass per area: the stage must not have merged them.
    EXPECT_EQ (stage->lastPasses, 2);
    // At most the areas rounded out (and widened by a pixel at a fractional scale), far below their bounds.
    const auto rendered = stage->pixelsRendered - before;
    EXPECT_GE (rendered, deviceArea (a) + deviceArea (b));
    EXPECT_LE (rendered, deviceArea (a.expanded (1)) + deviceArea (b.expanded (1)));
    // In numbers at scale 1: the two areas hold 28224 + 23716 = 51940 pixels, while their union of
    // 549 by 252 holds 138348. Half of that, 69174, still lies well above the 53292 allowed by the
    // check before.
    EXPECT_LT (rendered, deviceArea (a.getUnion (b)) / 2);
    EXPECT_LE (maxDifference (painted, reference, inner (a)), 1);
    EXPECT_LE (maxDifference (painted, reference, inner (b)), 1);

    // A region nothing invalidated (an expose of the window) is rendered all the same.
    const juce::Rectangle<int> c (10, 10, 60, 40), d (e.getWidth() - 90, e.getHeight() - 60, 70, 50);
    juce::RectangleList<int> exposed (c);
    exposed.add (d);
    before = stage->pixelsRendered;
    painted = paintRegion (exposed);
    EXPECT_GE (stage->pixelsRendered - before, deviceArea (c) + deviceArea (d));
    EXPECT_LE (maxDifference (painted, reference, inner (c)), 1);
    EXPECT_LE (maxDifference (painted, reference, inner (d)), 1);

    // One area invalidated, another exposed in the same paint: both are right.
    e.gainKnob.repaint();
    // The stage must not serve only the invalidated area when there is one. The corner c has to be
    // rendered too, or it would stay blank.
    juce::RectangleList<int> mixed (b);
    mixed.add (c);
    painted = paintRegion (mixed);
    EXPECT_LE (maxDifference (painted, reference, inner (b)), 1);
    EXPECT_LE (maxDifference (painted, reference, inner (c)), 1);
}

//======================================================================================================
TEST (EditorWiring, ControlsAndParametersFollowEachOther)
{
    NewProjectAudioProcessor p;
    Editor e (p);
    struct Case
    {
        juce::Slider* control;
        const char* id;
        float value;
    };
    for (const auto& c :
         { Case{ &e.thresholdKnob, "threshold", 20.0f }, Case{ &e.ratioKnob, "ratio", 6.0f },
           Case{ &e.attackKnob, "attack", 10.0f }, Case{ &e.releaseKnob, "release", 200.0f },
           Case{ &e.kneeKnob, "knee", 3.0f }, Case{ &e.aheadKnob, "ahead", 2.0f },
           Case{ &e.saturationKnob, "saturation", 30.0f }, Case{ &e.dryWetKnob, "drywet", 50.0f },
           Case{ &e.linkKnob, "link", 40.0f }, Case{ &e.gainKnob, "gain", -3.0f },
           Case{ &e.reductionLimitSlider, "grLimit", 30.0f }, Case{ &e.sidechainMixKnob, "scMix", 25.0f },
           Case{ &e.detectorModeKnob, "scDetectorMode", 0.5f } })
    {
        // First the parameter moves and the control must follow, then the other way round. Pumping
        // messages gives an update that is queued to the message thread time to arrive.
        GraveloxTest::setPlainValue (p, c.id, c.value);
        GraveloxTest::pumpMessages (5);
        // Compared with the value read back from the parameter and not with the one in the table,
        // so any rounding by the parameter's range does not count as an error.
        EXPECT_NEAR (c.control->getValue(), GraveloxTest::plainValue (p, c.id), 1e-3) << c.id;
        // The synchronous notification makes the control's listeners run inside this call, so the
        // parameter can be read right after it without pumping messages.
        c.control->setValue (c.control->getMinimum(), juce::sendNotificationSync);
        EXPECT_NEAR (GraveloxTest::plainValue (p, c.id), c.control->getMinimum(), 1e-3) << c.id;
    }
    GraveloxTest::setPlainValue (p, "power", 0.0f);
    GraveloxTest::pumpMessages (5);
    EXPECT_FALSE (e.powerButton->getToggleState());
    GraveloxTest::setPlainValue (p, "auto", 1.0f);
    GraveloxTest::pumpMessages (5);
    EXPECT_TRUE (e.autoGainToggle.getToggleState());
    // Switched off again, because a toggle that follows in one direction only would pass the check
    // before.
    GraveloxTest::setPlainValue (p, "auto", 0.0f);
    GraveloxTest::pumpMessages (5);
    EXPECT_FALSE (e.autoGainToggle.getToggleState());

    // Captions.
    EXPECT_EQ (e.thresholdLabel.getText(), "Threshold");
    EXPECT_EQ (e.dryWetLabel.getText(), "Dry/Wet");
    EXPECT_EQ (e.internalLabel.getText(), "Int");
    EXPECT_DOUBLE_EQ ((double)e.peakLabel.getProperties()["graveloxTracking"], 0.04);
    EXPECT_EQ (e.peakLabel.getJustificationType(), juce::Justification::centredRight);
    EXPECT_EQ (e.rmsLabel.getJustificationType(), juce::Justification::centredLeft);
    EXPECT_EQ (e.gainLabel.findColour (juce::Label::textColourId), e.textColour);
    EXPECT_EQ (e.sourceLabel.findColour (juce::Label::textColourId), e.textColour.brighter (0.06f).withAlpha (0.86f));
    // Font heights follow the window width: 0.021 * 940 = 19.74 for the main captions and 0.0147 *
    // 940 = 13.82 for the small ones.
    EXPECT_NEAR (e.gainLabel.getFont().getHeight(), 0.021f * 940.0f, 1e-3);
    EXPECT_NEAR (e.rmsLabel.getFont().getHeight(), 0.0147f * 940.0f, 1e-3);
}

TEST (EditorWiring, LeftPressOnAKnobRequestsAnAutoGainReset)
{
    NewProjectAudioProcessor p;
    Editor e (p);
    // Only the change in the counter is tested, so any requests made while the editor was being
    // built do not matter.
    const int before = p.autoGainResetRequests.load();
    auto centre = e.ratioKnob.getLocalBounds().getCentre().toFloat();
    e.ratioKnob.mouseDown (GraveloxTest::mouseAt (e.ratioKnob, centre));
    e.ratioKnob.mouseUp (GraveloxTest::mouseAt (e.ratioKnob, centre));
    EXPECT_EQ (p.autoGainResetRequests.load(), before + 1);
    // A right press on the knob and a left press on the limit slider must not ask for a reset. The
    // total after all three presses therefore stays at one above the start.
    const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier);
    e.ratioKnob.mouseDown (GraveloxTest::mouseAt (e.ratioKnob, centre, right));
    e.ratioKnob.mouseUp (GraveloxTest::mouseAt (e.ratioKnob, centre, right));
    auto sc = e.reductionLimitSlider.getLocalBounds().getCentre().toFloat();
    e.reductionLimitSlider.mouseDown (GraveloxTest::mouseAt (e.reductionLimitSlider, sc));
    e.reductionLimitSlider.mouseUp (GraveloxTest::mouseAt (e.reductionLimitSlider, sc));
    EXPECT_EQ (p.autoGainResetRequests.load(), before + 1);
}

TEST (EditorWiring, StoredMeterZoomReachesTheSlider)
{
    // 12 and 48 are taken over as stored, while 13 is not accepted and falls back to 24.
    for (auto [stored, expected] : { std::pair{ 12.0, 12.0f }, std::pair{ 13.0, 24.0f }, std::pair{ 48.0, 48.0f } })
    {
        NewProjectAudioProcessor p;
        // Written before the editor exists, because the constructor is what reads it. The value
        // must reach both the slider and the look-and-feel, or the two would draw different
        // scales.
        p.getParameters().state.setProperty ("ui_grMeterZoom", stored, nullptr);
        Editor e (p);
        EXPECT_FLOAT_EQ (e.reductionLimitSlider.meterZoomRange, expected) << stored;
        EXPECT_FLOAT_EQ (e.mainLookAndFeel.meterZoomRange, expected) << stored;
    }
}

//======================================================================================================
struct GestureCounter : juce::AudioProcessorListener
{
    // The first two callbacks are pure virtual in the listener class and must be defined even
    // though they do nothing here. Only the start and end of gestures are counted.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
    int begins = 0, ends = 0;
};

// Closing the editor must undo all that it leaves active in the processor: solo, listen and an
// open parameter gesture. The size is the exception and has to survive.
TEST (EditorTeardown, RegistrySoloListenSizeAndGestures)
{
    NewProjectAudioProcessor p1, p2;
    // The registry is shared by all editors of the process, so the test measures changes against
    // this starting count.
    const int base = Editor::registeredEditorCount();
    auto e1 = std::make_unique<Editor> (p1);
    auto e2 = std::make_unique<Editor> (p2);
    EXPECT_EQ (Editor::registeredEditorCount(), base + 2);
    EXPECT_TRUE (Editor::isRegistered (e1.get()));

    // Solo and listen are monitoring states that only make sense with a window open. Left on after
    // closing, they would change the sound with no visible control to turn them off.
    p1.soloBand = 2;
    p1.sidechainListen = true;
    e1->setSize (1200, juce::roundToInt (1200 * 0.432f));
    GestureCounter gestures;
    p1.addListener (&gestures);
    // Close in the middle of a knob drag.
    auto c = e1->gainKnob.getLocalBounds().getCentre().toFloat();
    e1->gainKnob.mouseDown (GraveloxTest::mouseAt (e1->gainKnob, c));
    // Press and drag together must begin exactly one gesture. The button is never released, so
    // ending that gesture is up to the destructor.
    e1->gainKnob.mouseDrag (GraveloxTest::mouseAt (e1->gainKnob, c.translated (0, -30), {}, c));
    EXPECT_EQ (gestures.begins, 1);
    // Kept only to look up the address after the editor is deleted. It must not be dereferenced
    // from there on.
    auto* raw = e1.get();
    e1.reset();
    // A gesture without an end would leave the host believing that the parameter is still being
    // held, for instance while writing automation.
    EXPECT_EQ (gestures.begins, gestures.ends);
    // The counter is a local declared after the processor and is destroyed before it, so it must
    // be removed from the listener list first.
    p1.removeListener (&gestures);
    EXPECT_FALSE (Editor::isRegistered (raw));
    EXPECT_EQ (Editor::registeredEditorCount(), base + 1);
    EXPECT_EQ (p1.soloBand.load(), -1);
    EXPECT_FALSE (p1.sidechainListen.load());
    EXPECT_EQ (p1.editorWidth, 1200);
    e2.reset();
    EXPECT_EQ (Editor::registeredEditorCount(), base);

    // A state saved after closing reopens at that width and fold.
    juce::MemoryBlock block;
    p1.sidechainPanelOpen = true;
    // The state is saved when no editor is left, so the width has to come from the processor
    // itself and not from a window.
    p1.getStateInformation (block);
    NewProjectAudioProcessor p3;
    p3.setStateInformation (block.getData(), (int)block.getSize());
    Editor e3 (p3);
    EXPECT_EQ (e3.getWidth(), p3.editorWidth);
}

// Creates and destroys editors while another thread keeps calling processBlock, to bring out an
// editor that frees something the audio thread still uses. The second processor runs no audio, so
// editors of two instances also overlap.
TEST (EditorTeardown, OpenCloseCyclesWhileAudioRuns)
{
    NewProjectAudioProcessor p1, p2;
    p1.prepareToPlay (48000.0, 256);
    std::atomic<bool> run{ true };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (p1.getTotalNumInputChannels() + 2, 256);
            juce::MidiBuffer midi;
            while (run.load())
            {
                // processBlock writes its output into the same buffer. Clearing it makes each
                // round start from silence instead of feeding the output back in.
                buffer.clear();
                p1.processBlock (buffer, midi);
            }
        });
    for (int i = 0; i < 200; ++i)
    {
        auto a = std::make_unique<Editor> (p1);
        auto b = std::make_unique<Editor> (p2);
        // Renders in only four of the 200 rounds, at 0, 50, 100 and 150, so that painting is
        // covered without slowing down the loop.
        if (i % 50 == 0)
            GraveloxTest::renderDirect (*a, 1.0f);
        a.reset();
        b.reset();
    }
    // Stop, wait, then release: releaseResources may run only after the audio thread has left its
    // last processBlock. A std::thread that is still joinable when destroyed would also terminate
    // the program.
    run = false;
    audio.join();
    p1.releaseResources();
    {
        // The usual shutdown order without any audio, with the editor going before the processor
        // that it refers to.
        auto proc = std::make_unique<NewProjectAudioProcessor>();
        auto ed = std::make_unique<Editor> (*proc);
        ed.reset();
        proc.reset();
    }
    // Nothing is compared in this test. It passes by getting here without a crash or a hang.
    SUCCEED();
}

//======================================================================================================
TEST (EditorBadInput, StoredPropertiesOfWrongTypeOrNotFinite)
{
    // Text, an array and numbers that fit no integer. Converting NaN, infinity or 1e300 to int is
    // undefined in C++, so the editor has to check such values before it casts them.
    const juce::var values[] = { juce::var ("abc"),
                                 juce::var (std::nan ("")),
                                 juce::var (1e300),
                                 juce::var (-1e300),
                                 juce::var (std::numeric_limits<double>::infinity()),
                                 juce::var (juce::Array<juce::var>{}) };
    for (const auto& v : values)
    {
        NewProjectAudioProcessor p;
        auto& s = p.getParameters().state;
        for (auto* name : { "ui_helpPopupWidth", "ui_helpPopupHeight", "ui_multibandSelected", "ui_grMeterZoom",
                            "ui_multibandTab", "ui_currentPresetName" })
            s.setProperty (name, v, nullptr);
        Editor e (p);
        // Whatever was stored, the popup size must end up within 290 to 1200 by 0 to 1200 and the
        // selected band at 0. The window keeps its default width of 940, as none of these
        // properties concerns it.
        EXPECT_GE (e.helpPopupWidth, 290);
        EXPECT_LE (e.helpPopupWidth, 1200);
        EXPECT_GE (e.helpPopupHeight, 0);
        EXPECT_LE (e.helpPopupHeight, 1200);
        EXPECT_EQ (e.activeBand, 0);
        EXPECT_EQ (e.getWidth(), 940);
    }
}

TEST (EditorBadInput, ZeroSizeStoresNothingButStillLaysOut)
{
    NewProjectAudioProcessor p;
    Editor e (p);
    // A host may shrink the window to nothing for a moment. That must not overwrite the stored 940
    // by 406, or the editor would reopen at the wrong size. A later normal size must bring back
    // the regular layout.
    e.setSize (0, 0);
    EXPECT_EQ (p.editorWidth, 940);
    EXPECT_EQ (p.editorHeight, 406);
    e.setSize (940, 406);
    EXPECT_EQ (e.ratioKnob.getWidth(), 154);
}
} // namespace

namespace
{
// The glass behind the panel is a captured picture of the editor. Captures are limited in time:
// once a second while the panel stays put, every 160 ms when it has moved, and none while it is
// hidden.
TEST (EditorGlass, CapturedAtItsIntervalsOnlyWhileShown)
{
    ScopedFakeClock clock;
    NewProjectAudioProcessor p;
    Editor e (p);
    e.refreshEqGlassBackdrop();
    EXPECT_FALSE (e.eqDetailPanel->backdropImage.isValid()); // hidden: nothing captured
    e.eqDetailPanel->setBounds (300, 150, 240, 150);
    e.eqDetailPanel->setVisible (true);
    // Taken before the first capture. Sharing the window's cache would make capture and window
    // rebuild it in turn at their different scales.
    const int windowRebuilds = e.backgroundCache.getRebuildCount();
    e.refreshEqGlassBackdrop();
    const auto& image = e.eqDetailPanel->backdropImage;
    ASSERT_TRUE (image.isValid());
    // The margin around the panel is 940 / 950 * 18 = 17.8, so 18, and never below 12. The capture
    // is at half size: 0.5 * (240 + 36) = 138 by 0.5 * (150 + 36) = 93. Its area is relative to
    // the panel, which is why it starts at -18, -18.
    const int m = std::max (12, GraveloxRounding::nearestEven (940.0f / 950.0f * 18.0f));
    EXPECT_EQ (image.getWidth(), GraveloxRounding::nearestEven (0.5 * (240 + 2 * m)));
    EXPECT_EQ (image.getHeight(), GraveloxRounding::nearestEven (0.5 * (150 + 2 * m)));
    EXPECT_EQ (e.eqDetailPanel->backdropArea, juce::Rectangle<int> (-m, -m, 240 + 2 * m, 150 + 2 * m));
    // The capture has caches of its own: the window's stay as they are.
    EXPECT_EQ (e.backgroundCache.getRebuildCount(), windowRebuilds);

    // Copying a juce::Image shares its pixels, and == tests whether two images share them, not
    // whether they look alike. Holding this copy also keeps the old pixels alive, so a new capture
    // cannot turn up at the same address.
    const auto first = image;
    clock.millis += 999;
    e.refreshEqGlassBackdrop();
    EXPECT_TRUE (e.eqDetailPanel->backdropImage == first); // same bounds: once a second
    clock.millis += 1;
    e.refreshEqGlassBackdrop();
    EXPECT_FALSE (e.eqDetailPanel->backdropImage == first);
    const auto second = e.eqDetailPanel->backdropImage;
    e.eqDetailPanel->setBounds (310, 150, 240, 150);
    // Counted from the second capture: 159 ms is still too early after the move, and one more
    // makes 160. The move alone must not trigger a capture, or dragging the panel would cause one
    // per mouse event.
    clock.millis += 159;
    e.refreshEqGlassBackdrop();
    EXPECT_TRUE (e.eqDetailPanel->backdropImage == second); // moved: every 160 ms
    clock.millis += 1;
    e.refreshEqGlassBackdrop();
    EXPECT_FALSE (e.eqDetailPanel->backdropImage == second);
}

TEST (EditorPaint, SteadyRepaintsRebuildNothingAResizeOncePerCache)
{
    NewProjectAudioProcessor p;
    HostedEditor h (p);
    auto& e = *h.editor;
    for (float scale : { 1.0f, 2.0f })
    {
        // The first render at a scale may build caches, so the counts are read only after it.
        h.render (scale);
        const int background = e.backgroundCache.getRebuildCount(), shade = e.sectionShadowCache.getRebuildCount();
        const int grain = e.upperGrain.rebuilds + e.lowerGrain.rebuilds;
        // Alternates between the full window and the meter alone. A cache tied to the clip instead
        // of size and scale would be rebuilt in each of these rounds.
        for (int i = 0; i < 20; ++i)
            h.render (scale, i % 2 == 0 ? e.getLocalBounds() : e.gainReductionMeter->getBounds());
        EXPECT_EQ (e.backgroundCache.getRebuildCount(), background) << scale;
        EXPECT_EQ (e.sectionShadowCache.getRebuildCount(), shade) << scale;
        EXPECT_EQ (e.upperGrain.rebuilds + e.lowerGrain.rebuilds, grain) << scale;
    }
    // The last render was at scale 2, the same as below, so the new size is the only reason left
    // to rebuild. The second render must then find the cache valid, which makes exactly one
    // rebuild.
    const int background = e.backgroundCache.getRebuildCount();
    e.setSize (1200, GraveloxRounding::nearestEven (1200.0f * 0.432f));
    // Brings the parent to the editor's new size before it renders.
    h.fitParent();
    h.render (2.0f);
    h.render (2.0f);
    EXPECT_EQ (e.backgroundCache.getRebuildCount(), background + 1);
}
} // namespace

namespace
{
TEST (EditorPaint, NoGrainUnderTextKnobsAndControls)
{
    NewProjectAudioProcessor p;
    p.sidechainPanelOpen = true;
    Editor e (p);
    neutralGraphics (e);
    for (float scale : { 1.0f, 2.0f })
    {
        GraveloxTest::renderDirect (e, scale); // warm every cache first
        const auto grained = GraveloxTest::renderDirect (e, scale);
        // Copies of the real grains, put back after the plain render so that the next scale starts
        // with them again. In between, both are replaced by grains built with 0.0f, so the two
        // pictures can differ in nothing but grain.
        const auto upper = e.upperGrain, lower = e.lowerGrain;
        e.upperGrain = GraveloxSurfaceTexture::Grain (256, 1234, 0.0f, false);
        e.lowerGrain = GraveloxSurfaceTexture::Grain (256, 1234, 0.0f, false);
        const auto plain = GraveloxTest::renderDirect (e, scale);
        e.upperGrain = upper;
        e.lowerGrain = lower;
        // Converts to device pixels. Below, a quarter of the width is taken off each side of a
        // control first, which leaves the middle 78 by 78 of a 154 pixel knob. Its corners, where
        // the background shows through, stay out of the comparison.
        const auto area = [scale] (juce::Rectangle<int> r)
        { return (r.toFloat() * scale).getSmallestIntegerContainer(); };
        // Knob bodies, the meter, the limit slider and a caption's text: no grain.
        for (juce::Component* c :
             { (juce::Component*)&e.ratioKnob, (juce::Component*)&e.gainKnob,
               (juce::Component*)e.gainReductionMeter.get(), (juce::Component*)&e.reductionLimitSlider })
            EXPECT_EQ (maxDifference (grained, plain, area (c->getBounds().reduced (c->getWidth() / 4))), 0)
                << scale << " " << c->getBounds().toString();
        // Only the middle third of the caption is compared, 62 of its 188 pixels, because the
        // label is wider than its text and the outer parts may show plain background.
        const auto caption = e.thresholdLabel.getBounds();
        EXPECT_EQ (maxDifference (grained, plain,
                                  area (caption.withSizeKeepingCentre (caption.getWidth() / 3, caption.getHeight()))),
                   0)
            << scale;
        // Open background between the controls carries grain, above and below the seam.
        EXPECT_GT (maxDifference (grained, plain, area ({ 300, 330, 80, 30 })), 0) << scale;
        // This area lies in the strip between 372 and 406 that also holds the fold button and the
        // tab captions, to the right of the sidechain caption, which ends at 157.
        EXPECT_GT (maxDifference (grained, plain, area ({ 320, 376, 560, 16 })), 0) << scale;
    }
}
} // namespace

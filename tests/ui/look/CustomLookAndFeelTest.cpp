/*
 * Renders controls into images and checks CustomLookAndFeel through sampled pixels, ink bounds and
 * cache counters. The rigs share one base that seeds the look-and-feel with fixed colours and a
 * font; a derived rig adds a control and attaches it. Pixels come by two routes: renderComponent
 * paints a whole attached control, while renderPaint runs a lambda that calls one draw method with
 * hand-picked flags. Layout and font tests skip rendering and call the look-and-feel directly. Rig
 * settings must be in place before the render, and sample points are given in logical pixels, so
 * the same coordinates serve at scale 1 and 2.
 */
#include "ui/look/CustomLookAndFeel.h"

#include "support/RenderHarness.h"
#include "ui/look/LookTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using GraveloxTest::renderComponent;
using GraveloxTest::renderPaint;

namespace
{
// The panel is nearly grey (48, 50, 54) while the accent is strongly blue (32, 160, 255). The
// tests use the gap between blue and red to tell accent ink from panel ink, so new values must
// keep that contrast.
const juce::Colour panel (0xff303236);
const juce::Colour accent (0xff20a0ff);
const juce::Colour text (0xffe0e0e0);

// Holds the look-and-feel in a base class so that it is built before, and destroyed after, the
// control a derived rig adds.
struct LookRig
{
    LookRig()
    {
        lf.panelColour = panel;
        lf.accentColour = accent;
        lf.textColour = text;
        lf.font = juce::Font (20.0f);
    }
    CustomLookAndFeel lf;
};

struct ToggleRig : LookRig
{
    // The state is set without notification, so no listener runs. With isSwitch the component ID
    // is the only difference from an ordinary toggle, and it alone selects the options-switch
    // drawing.
    ToggleRig (bool on, bool isSwitch = false)
    {
        toggle.setLookAndFeel (&lf);
        toggle.setSize (60, 24);
        toggle.setButtonText ("Hidden text");
        toggle.setToggleState (on, juce::dontSendNotification);
        if (isSwitch)
            toggle.setComponentID ("gravelox-options-switch");
    }
    // The control does not own its look-and-feel, so it is detached before either of them is
    // destroyed.
    ~ToggleRig() { toggle.setLookAndFeel (nullptr); }
    juce::ToggleButton toggle;
};

// Sum of the three channels, from 0 for black to 3 for white. Alpha is ignored, so opacity needs
// its own check. The panel colour gives (48 + 50 + 54) / 255, about 0.6.
float brightness (juce::Colour c)
{
    return c.getFloatRed() + c.getFloatGreen() + c.getFloatBlue();
}
} // namespace

TEST (CustomLookAndFeel, ToggleKnobSlidesAndTrackFollowsThePulse)
{
    for (float scale : { 1.0f, 2.0f })
    {
        // Knob diameter 0.85 h = 20.4: off it spans x 2..22.4, on 37.6..58.
        ToggleRig off (false);
        // Each state gets a fresh rig, so no knob image or pulse level carries over from one
        // render to the next.
        const auto offRender = renderComponent (off.toggle, scale);
        offRender.save ("toggle-off-" + juce::String (scale));
        ToggleRig on (true);
        on.lf.autoPulseLevel = 1.0f;
        const auto onRender = renderComponent (on.toggle, scale);
        onRender.save ("toggle-on-" + juce::String (scale));

        // Knob face (the base colour, opaque) at the knob side, track at the other.
        EXPECT_NEAR (brightness (offRender.at (12.0f, 12.0f)), brightness (panel.darker (0.1f)), 0.25f);
        // The two limits are meant to tell knob from track: the panel darkened by 1.5 has
        // brightness near 0.235, so the track must stay below about 0.285, while the knob face
        // expects about 0.54 with a tolerance of 0.25.
        EXPECT_LT (brightness (offRender.at (47.0f, 12.0f)), brightness (panel.darker (1.5f)) + 0.05f);
        EXPECT_EQ (onRender.at (47.0f, 12.0f).getAlpha(), 255);
        // An opaque accent track (blue dominates) under the free side when on.
        const auto onTrack = onRender.at (20.0f, 12.0f);
        // The pure accent has a blue excess of 255 - 32 = 223, so a margin of 20 leaves room for
        // shading but still rules out a grey track.
        EXPECT_GT (onTrack.getBlue(), onTrack.getRed() + 20);
        EXPECT_EQ (onTrack.getAlpha(), 255);

        // Pulse 0: the track drops to alpha 0.42, the glow vanishes.
        ToggleRig dim (true);
        dim.lf.autoPulseLevel = 0.0f;
        const auto dimRender = renderComponent (dim.toggle, scale);
        EXPECT_NEAR (dimRender.at (20.0f, 12.0f).getFloatAlpha(), 0.42f, 0.02f);
        // Glow ring on the knob edge at pulse 1 only: compare the knob rim's blue excess.
        const auto ringOn = onRender.at (47.8f, 2.7f);
        // x 47.8 is the middle of the knob's span when on, 37.6..58, and y 2.7 is close to its top
        // edge. Both renders are sampled at the same spot, so the pulse level is the only
        // difference.
        const auto ringDim = dimRender.at (47.8f, 2.7f);
        EXPECT_GT ((int)ringOn.getBlue() - (int)ringOn.getRed(), (int)ringDim.getBlue() - (int)ringDim.getRed());

        // The text is never drawn: the only ink lies inside the pill.
        EXPECT_TRUE (juce::Rectangle<float> (0, 0, 60, 24).contains (offRender.inkLogical()));
    }
}

// Pulse 0 would dim an ordinary toggle's track to alpha 0.42; the switch must stay at 255 under
// the same setting. The rebuild counters then show which knob surface the paint went through.
TEST (CustomLookAndFeel, OptionsSwitchIgnoresThePulseAndUsesItsOwnCache)
{
    ToggleRig sw (true, true);
    sw.lf.autoPulseLevel = 0.0f;
    const auto render = renderComponent (sw.toggle, 2.0f);
    render.save ("switch-on");
    EXPECT_EQ (render.at (20.0f, 12.0f).getAlpha(), 255);
    EXPECT_EQ (sw.lf.switchKnobSurface.getRebuildCount(), 1);
    EXPECT_EQ (sw.lf.toggleKnobSurface.getRebuildCount(), 0);

    // Repeated paints with size, scale and state unchanged must reuse the cached knob, so the
    // counter stays at the 1 left by the first paint.
    for (int i = 0; i < 10; ++i)
        renderComponent (sw.toggle, 2.0f);
    EXPECT_EQ (sw.lf.switchKnobSurface.getRebuildCount(), 1);
}

namespace
{
// Calls drawButtonText directly instead of painting the button, so the down flag can be passed
// without simulating a mouse press. Toggle and enabled state still come from the button itself.
struct TextButtonRig : LookRig
{
    TextButtonRig()
    {
        button.setLookAndFeel (&lf);
        button.setSize (90, 30);
        button.setButtonText ("MIX");
    }
    ~TextButtonRig() { button.setLookAndFeel (nullptr); }

    /** Colour of the most opaque ink pixel. */
    juce::Colour inkColour (float scale, bool down = false)
    {
        const auto r =
            renderPaint (90, 30, scale, [&] (juce::Graphics& g) { lf.drawButtonText (g, button, false, down); });
        // Starts fully transparent, so the first pixel with ink replaces it, and an image without
        // ink returns transparent black. Antialiased edges have lower alpha, so the winner comes
        // from the inside of a stroke or from where copies overlap.
        juce::Colour best;
        for (int y = 0; y < r.image.getHeight(); ++y)
            for (int x = 0; x < r.image.getWidth(); ++x)
                if (r.pixel (x, y).getAlpha() > best.getAlpha())
                    best = r.pixel (x, y);
        return best;
    }

    // Stays at scale 1 so that results can be compared with each other; a larger image would
    // change the total by itself.
    double coverage (bool down)
    {
        return renderPaint (90, 30, 1.0f, [&] (juce::Graphics& g) { lf.drawButtonText (g, button, false, down); })
            .totalCoverage();
    }

    juce::TextButton button;
};
} // namespace

TEST (CustomLookAndFeel, TextButtonColoursAndShadowPassByState)
{
    TextButtonRig rig;
    for (float scale : { 1.0f, 2.0f })
    {
        // Alpha is forced to 255 on the sample so that the comparison is about colour only, even
        // if thin strokes do not fully cover a pixel.
        EXPECT_EQ (rig.inkColour (scale).withAlpha ((juce::uint8)255), text) << scale;
        const auto pressed = panel.darker (2.3f);
        const auto down = rig.inkColour (scale, true);
        EXPECT_NEAR (down.getRed(), pressed.getRed(), 2);
        EXPECT_NEAR (down.getBlue(), pressed.getBlue(), 2);
    }

    // The shadow pass smears the strokes: more ink when down than in the plain state.
    const auto plain = rig.coverage (false);
    const auto smeared = rig.coverage (true);
    // The 1 % margin keeps a mere rounding difference from passing as a shadow.
    EXPECT_GT (smeared, plain * 1.01);

    // Disabled and toggled on: text colour at alpha 0.4, still smeared.
    rig.button.setToggleState (true, juce::dontSendNotification);
    rig.button.setEnabled (false);
    // Three copies at alpha 0.4 stack to 1 - 0.6^3 where the strokes overlap.
    const auto disabled = rig.inkColour (1.0f);
    // 0.6^3 is 0.216, so the expected alpha is about 0.784; a single copy would give only 0.4.
    EXPECT_NEAR (disabled.getFloatAlpha(), 1.0f - 0.6f * 0.6f * 0.6f, 0.03f);
    EXPECT_NEAR (disabled.getRed(), text.getRed(), 3);
    // Measured while the button is still toggled on. The state is cleared on the next line, so the
    // later coverage call gives the unsmeared disabled text to compare with.
    const auto disabledSmear = rig.coverage (false);
    rig.button.setToggleState (false, juce::dontSendNotification);
    EXPECT_NEAR (rig.inkColour (1.0f).getFloatAlpha(), 0.4f, 0.03f);
    EXPECT_GT (disabledSmear, rig.coverage (false) * 1.01);

    // The background draws nothing.
    const auto background = renderPaint (
        90, 30, 1.0f,
        [&] (juce::Graphics& g) { rig.lf.drawButtonBackground (g, rig.button, juce::Colours::red, true, true); });
    EXPECT_TRUE (background.ink().isEmpty());
}

TEST (CustomLookAndFeel, MenuRowsAndHighlight)
{
    LookRig rig;
    // Active, ticked and submenu flags are all on and a shortcut text is passed, so the check for
    // ink right of the text area covers those decorations too.
    const auto row = [&] (bool highlighted, bool separator, const juce::String& t, int w)
    {
        return renderPaint (w, 24, 1.0f,
                            [&] (juce::Graphics& g)
                            {
                                rig.lf.drawPopupMenuItem (g, { 0, 0, w, 24 }, separator, true, highlighted, true, true,
                                                          t, "Ctrl+X", nullptr, nullptr);
                            });
    };

    const auto plain = row (false, false, "Item", 120);
    // The sample lies near the top right corner, outside the text area that ends at 112, so it
    // shows the row's background.
    EXPECT_EQ (plain.at (118.0f, 2.0f), panel);
    // Text starts after the 8-pixel margin and ends before the right margin.
    const auto ink = plain.inkAgainst (panel, 30);
    EXPECT_GE (ink.getX(), 8);
    EXPECT_LE (ink.getRight(), 112);
    EXPECT_FALSE (ink.isEmpty());

    const auto lit = row (true, false, "Item", 120).at (118.0f, 2.0f);
    // 40 % of the way from panel to accent: red 48 to about 42, green 50 to 94, blue 54 to about
    // 134.
    const auto expectedLit = panel.interpolatedWith (accent, 0.4f);
    EXPECT_NEAR (lit.getRed(), expectedLit.getRed(), 1);
    EXPECT_NEAR (lit.getGreen(), expectedLit.getGreen(), 1);
    EXPECT_NEAR (lit.getBlue(), expectedLit.getBlue(), 1);

    // A separator is an empty row; a row 16 wide or less has no text.
    EXPECT_TRUE (row (false, true, "", 120).inkAgainst (panel, 0).isEmpty());
    // At width 16 the two 8-pixel margins use up the whole row and leave a text width of 0.
    EXPECT_TRUE (row (false, false, "Item", 16).inkAgainst (panel, 0).isEmpty());

    // Shortcut texts and tick marks are not drawn: nothing right of the text area.
    EXPECT_TRUE (plain.inkAgainst (panel, 0).getRight() <= 112);

    // A given text colour wins over the look-and-feel's.
    const juce::Colour given (0xffff4000);
    const auto coloured = renderPaint (120, 24, 1.0f,
                                       [&] (juce::Graphics& g) {
                                           rig.lf.drawPopupMenuItem (g, { 0, 0, 120, 24 }, false, true, false, false,
                                                                     false, "WWWW", {}, nullptr, &given);
                                       });
    // Looks for one exact match. Stroke edges blend with the panel, so only a fully covered pixel
    // can equal the given colour; the wide letters make such pixels likely.
    bool sawGiven = false;
    for (int x = 8; x < 112; ++x)
        for (int y = 0; y < 24; ++y)
            sawGiven = sawGiven || coloured.pixel (x, y) == given;
    EXPECT_TRUE (sawGiven);

    const auto background =
        renderPaint (50, 40, 2.0f, [&] (juce::Graphics& g) { rig.lf.drawPopupMenuBackground (g, 50, 40); });
    // The last logical pixel at scale 2 shows that the fill reaches the far corner of the area.
    EXPECT_EQ (background.at (49.0f, 39.0f), panel);
}

TEST (CustomLookAndFeel, ComboBoxShowsOnlyItsTextAndNothingWhenTooSmall)
{
    LookRig rig;
    juce::ComboBox box;
    box.addItem ("Clean", 1);
    box.setSelectedId (1, juce::dontSendNotification);

    // Resizes the box as well as passing the size, so both sources agree. The image is at least 1
    // by 1 even if a smaller size is requested.
    const auto draw = [&] (int w, int h)
    {
        box.setSize (w, h);
        return renderPaint (std::max (w, 1), std::max (h, 1), 1.0f,
                            [&] (juce::Graphics& g) { rig.lf.drawComboBox (g, w, h, false, 0, 0, w, h, box); });
    };

    const auto normal = draw (100, 24);
    EXPECT_FALSE (normal.ink().isEmpty());
    EXPECT_GE (normal.ink().getX(), 6);
    // No background or frame: the corners stay clear.
    EXPECT_EQ (normal.at (1.0f, 1.0f).getAlpha(), 0);
    EXPECT_EQ (normal.at (98.0f, 22.0f).getAlpha(), 0);

    // These three calls pin the limits: width 12 or height 4 suppresses the text, while 13 by 5,
    // one pixel more each way, still draws some.
    EXPECT_TRUE (draw (12, 24).ink().isEmpty());
    EXPECT_TRUE (draw (100, 4).ink().isEmpty());
    EXPECT_FALSE (draw (13, 5).ink().isEmpty());

    // ID 0 means no selection in a ComboBox, so there is no text to draw.
    box.setSelectedId (0, juce::dontSendNotification);
    EXPECT_TRUE (draw (100, 24).ink().isEmpty());

    EXPECT_EQ (rig.lf.getComboBoxFont (box).getHeight(), 20.0f);
}

namespace
{
// A vertical limit slider beside a meter that spans x 30..50 and y 10..210. The pointer is drawn
// left of the meter and the bar across it, which lets the helpers below examine them in separate
// columns.
struct LimitRig : LookRig
{
    LimitRig (float zoom, double value)
    {
        lf.meterZoomRange = zoom;
        lf.meterReferenceBounds = { 30.0f, 10.0f, 20.0f, 200.0f };
        lf.limitBarColour = juce::Colour (0xffc0c0c0);
        slider.setLookAndFeel (&lf);
        // Meter bounds, look-and-feel and component ID are all set before setSize, because
        // resizing a slider asks the look-and-feel for its layout, and that layout depends on the
        // ID and the meter.
        slider.setComponentID ("gravelox-gr-limit");
        slider.setSliderStyle (juce::Slider::LinearVertical);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        slider.setRange (0.0, 48.1, 0.1);
        slider.setColour (juce::Slider::thumbColourId, juce::Colour (0xff00ff00));
        slider.setSize (60, 230);
        slider.setValue (value, juce::dontSendNotification);
    }
    ~LimitRig() { slider.setLookAndFeel (nullptr); }

    /** Expected pointer y from the meter rectangle and a proportion. */
    static float pointerY (float q)
    {
        // The inset is 2.4, so the usable travel runs from y 207.6 up to 12.4, a length of 195.2.
        // Proportion 1 gives 12.4 and 0.035 gives about 200.8.
        const float inset = 0.012f * 200.0f;
        const float bottom = 10.0f + 200.0f - inset;
        return bottom - (bottom - (10.0f + inset)) * q;
    }

    juce::Slider slider;
};

/** Top edge of the pointer in the column halfway along its depth. */
float pointerTop (const GraveloxTest::Render& r)
{
    const float T = 3.0f; // max (0.14 x 20, 3)
    // The pointer is a triangle √3 T deep, so this column is half that, about 2.6, left of the
    // meter edge at x 30. There the triangle reaches T / 2 above its centre line, which is why the
    // result adds 0.5 T: it is the pointer's centre, comparable with pointerY. With no pointer
    // found, -1 fails the comparison.
    const float x = 30.0f - 0.5f * 1.7320508f * T;
    const int px = (int)std::floor (x * r.scale);
    for (int py = 0; py < r.image.getHeight(); ++py)
        if (r.pixel (px, py).getAlpha() > 100)
            return (float)py / r.scale + 0.5f * T;
    return -1.0f;
}

// Tests only the column at x 40, the middle of the meter, which the pointer to its left does not
// reach.
bool barDrawn (const GraveloxTest::Render& r)
{
    // Any ink over the meter's width.
    for (int py = 0; py < r.image.getHeight(); ++py)
        if (r.pixel ((int)(40.0f * r.scale), py).getAlpha() > 0)
            return true;
    return false;
}
} // namespace

TEST (CustomLookAndFeel, LimitPointerPositionByValueAndZoom)
{
    struct Case
    {
        float zoom;
        double value;
        float q;
        bool bar;
    };
    // The depth below the top is 48.1 - value, and q = 0.035 + 0.965 × (1 - depth / zoom). For
    // 36.1 at zoom 24 the depth is 12, giving the half; for 12.1 at zoom 48 it is 36, giving the
    // quarter. Beyond the zoom range, and for unlimited, the pointer rests at 0.035 without a bar.
    const Case cases[] = {
        { 24.0f, 0.0, 0.035f, false },                 // unlimited
        { 24.0f, 48.1, 1.0f, true },                   // top
        { 24.0f, 24.1, 0.035f, true },                 // the floor of the range
        { 24.0f, 24.0, 0.035f, false },                // 0.1 dB beyond it: off-scale
        { 24.0f, 36.1, 0.035f + 0.965f * 0.5f, true }, // half the range
        { 48.0f, 24.1, 0.035f + 0.965f * 0.5f, true }, // the same value at 48 dB
        { 48.0f, 0.1, 0.035f, true },                  // the floor at 48 dB
        { 48.0f, 12.1, 0.035f + 0.965f * 0.25f, true },
    };
    for (const auto& c : cases)
        for (float scale : { 1.0f, 2.0f })
        {
            LimitRig rig (c.zoom, c.value);
            const auto r = renderComponent (rig.slider, scale);
            if (c.value == 36.1 && scale == 2.0f)
                r.save ("limit-in-range");
            if (c.value == 0.0 && scale == 2.0f)
                r.save ("limit-unlimited");
            EXPECT_NEAR (pointerTop (r), LimitRig::pointerY (c.q), 1.0f) << c.zoom << " " << c.value << " @" << scale;
            EXPECT_EQ (barDrawn (r), c.bar) << c.zoom << " " << c.value << " @" << scale;
        }
}

TEST (CustomLookAndFeel, LimitPointerColourWithAndWithoutGlow)
{
    for (bool glow : { false, true })
        for (double value : { 0.0, 10.0 }) // unlimited, and off-scale at 24 dB
        {
            LimitRig rig (24.0f, value);
            rig.lf.limitGlow = glow;
            const auto r = renderComponent (rig.slider, 2.0f);
            const auto y = LimitRig::pointerY (0.035f);
            // 2.6 left of the meter edge is the middle of the pointer's depth, well away from its
            // antialiased outline.
            const auto c = r.at (30.0f - 2.6f, y);
            // Without glow the green thumb colour moves 82 % towards grey 0x77: green falls from
            // 255 to about 143 and red rises from 0 to about 98.
            const auto expected = glow ? juce::Colour (0xff00ff00)
                                       : juce::Colour (0xff00ff00).interpolatedWith (juce::Colour (0xff777777), 0.82f);
            EXPECT_NEAR (c.getGreen(), expected.getGreen(), 3) << glow << " " << value;
            EXPECT_NEAR (c.getRed(), expected.getRed(), 3) << glow << " " << value;
            EXPECT_NEAR (c.getFloatAlpha(), 0.65f, 0.02f) << glow << " " << value;
        }

    // Within range the pointer is the grey disabled handle whatever the colour; the bar brightens with the glow.
    LimitRig dark (24.0f, 36.1);
    LimitRig bright (24.0f, 36.1);
    bright.lf.limitGlow = true;
    const auto y = LimitRig::pointerY (0.035f + 0.965f * 0.5f);
    const auto rd = renderComponent (dark.slider, 2.0f);
    const auto rb = renderComponent (bright.slider, 2.0f);
    EXPECT_GT (brightness (rb.at (40.0f, y)), brightness (rd.at (40.0f, y)) + 0.1f);
    const auto handle = rd.at (30.0f - 2.6f, y);
    // The thumb colour is pure green, so a small gap between green and red shows that it did not
    // tint the handle.
    EXPECT_LT (std::abs ((int)handle.getGreen() - (int)handle.getRed()), 20);
}

TEST (CustomLookAndFeel, NonFiniteLimitDrawsNothing)
{
    // Only the look-and-feel of this rig is used. It already has meter bounds, so an empty image
    // cannot be blamed on a missing meter.
    LimitRig rig (24.0f, 0.0);
    const auto r =
        renderPaint (60, 230, 1.0f,
                     [&] (juce::Graphics& g)
                     {
                         juce::Slider s;
                         s.setComponentID ("gravelox-gr-limit");
                         // Writing through the value object avoids the range limiting and step
                         // rounding of Slider::setValue, so the drawing code reads the NaN itself.
                         // The positions passed in are finite.
                         s.getValueObject().setValue (std::numeric_limits<double>::quiet_NaN());
                         rig.lf.drawLinearSlider (g, 0, 0, 60, 230, 0.0f, 0.0f, 0.0f, juce::Slider::LinearVertical, s);
                     });
    EXPECT_TRUE (r.ink().isEmpty());
}

TEST (CustomLookAndFeel, GenericSliderTrackAndPointer)
{
    LookRig rig;
    // Has no component ID, so drawLinearSlider takes the general path instead of the limit
    // drawing.
    juce::Slider s;
    s.setColour (juce::Slider::trackColourId, juce::Colour (0xff4060ff));
    s.setColour (juce::Slider::thumbColourId, juce::Colour (0x80ff8000));
    for (float scale : { 1.0f, 2.0f })
    {
        const auto r = renderPaint (
            100, 200, scale,
            [&] (juce::Graphics& g)
            { rig.lf.drawLinearSlider (g, 0, 0, 100, 200, 120.0f, 0.0f, 0.0f, juce::Slider::LinearVertical, s); });
        // The bar fills the right 22 %.
        EXPECT_EQ (r.at (90.0f, 10.0f), juce::Colour (0xff4060ff));
        // The bar starts at x 78, so 76 is just outside it. Both samples sit at y 10, far from the
        // pointer at 120.
        EXPECT_EQ (r.at (76.0f, 10.0f).getAlpha(), 0);
        // The pointer: opaque thumb colour darker 0.4, a line and a triangle at sliderPos.
        const auto pointer = juce::Colour (0xffff8000).darker (0.4f);
        // The triangle starts 9.2 left of the bar, at x 68.8; the extra 1.5 moves the sample
        // inside it. The thumb colour has alpha 0x80, yet the pointer is expected in its opaque
        // form.
        const auto tri = r.at (78.0f - 0.092f * 100.0f + 1.5f, 120.0f);
        EXPECT_NEAR (tri.getRed(), pointer.getRed(), 3);
        EXPECT_NEAR (tri.getGreen(), pointer.getGreen(), 3);
        EXPECT_EQ (r.at (78.0f - 0.092f * 100.0f + 1.5f, 140.0f).getAlpha(), 0);
    }
}

TEST (CustomLookAndFeel, SliderLayoutFitsTheMeter)
{
    LookRig rig;
    juce::Slider s;
    s.setSliderStyle (juce::Slider::LinearVertical);
    s.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    s.setSize (60, 230);

    // The qualified call bypasses the override and gives the stock layout as a baseline. The
    // override must return the same bounds until both the identifier and the meter bounds are set.
    const auto framework = rig.lf.juce::LookAndFeel_V2::getSliderLayout (s);
    EXPECT_EQ (rig.lf.getSliderLayout (s).sliderBounds, framework.sliderBounds); // no identifier

    s.setComponentID ("gravelox-gr-limit");
    EXPECT_EQ (rig.lf.getSliderLayout (s).sliderBounds, framework.sliderBounds); // no meter yet

    rig.lf.meterReferenceBounds = { 30.0f, 10.0f, 20.0f, 200.0f };
    // y = round (10 + 2.4) = 12; bottom = round (210 - 2.4) = 208.
    EXPECT_EQ (rig.lf.getSliderLayout (s).sliderBounds, juce::Rectangle<int> (0, 12, 60, 196));

    // A meter 0.5 high rounds to 5 at both ends, (5.006 and 5.494), so the height would be 0; it
    // is held at 1.
    rig.lf.meterReferenceBounds = { 0.0f, 5.0f, 10.0f, 0.5f };
    EXPECT_EQ (rig.lf.getSliderLayout (s).sliderBounds.getHeight(), 1);
}

TEST (CustomLookAndFeel, PopupMenuFontFollowsTheEditorUnderTheMouse)
{
    LookRig rig;
    // A height of 11 differs from every expected result, so the fallback of 16 cannot have come
    // from this font.
    rig.lf.font = juce::Font (11.0f);
    juce::Component* under = nullptr;
    // Captures the variable by reference, so later assignments to it change what the look-and-feel
    // sees.
    rig.lf.componentUnderMouse = [&] { return under; };

    EXPECT_FLOAT_EQ (rig.lf.getPopupMenuFont().getHeight(), 16.0f);

    GraveloxTest::TreeProcessor processor;
    // The expected height is 16 × width / 920: 1840 doubles it to 32 and 460 halves it to 8.
    for (auto [width, expected] : { std::pair{ 1840, 32.0f }, std::pair{ 460, 8.0f } })
    {
        GraveloxTest::PlainEditor editor (processor);
        editor.setSize (width, 300);
        // Declared after the editor, so they are destroyed first and leave it before it goes. The
        // extra group means the search has to climb more than one parent.
        juce::Component group, child;
        editor.addAndMakeVisible (group);
        group.addAndMakeVisible (child);

        under = &child;
        EXPECT_FLOAT_EQ (rig.lf.getPopupMenuFont().getHeight(), expected) << width;
        // The walk starts at the parent: the editor itself under the mouse does not count.
        under = &editor;
        EXPECT_FLOAT_EQ (rig.lf.getPopupMenuFont().getHeight(), 16.0f) << width;
        // The components die at the end of each pass, so the pointer is cleared before it can
        // dangle.
        under = nullptr;
    }

    // A component without a parent leads to no editor, so the fallback height applies.
    juce::Component loose;
    under = &loose;
    EXPECT_FLOAT_EQ (rig.lf.getPopupMenuFont().getHeight(), 16.0f);
}

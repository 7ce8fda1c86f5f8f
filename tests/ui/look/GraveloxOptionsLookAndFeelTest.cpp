#include "ui/look/GraveloxOptionsLookAndFeel.h"
#include "ui/look/GraveloxMenuScrollbarLookAndFeel.h"

#include "support/RenderHarness.h"

#include <gtest/gtest.h>

using GraveloxTest::renderComponent;
using GraveloxTest::renderPaint;

namespace
{
const juce::Colour accent (0xffcfb643);
const juce::Colour background (0xff8a9098);

struct OptionsRig
{
    OptionsRig()
        : lf (accent, background, juce::Font (14.0f), juce::Font (13.0f))
    {
    }
    GraveloxOptionsLookAndFeel lf;
};

float brightness (juce::Colour c)
{
    return c.getFloatRed() + c.getFloatGreen() + c.getFloatBlue();
}
} // namespace

TEST (GraveloxOptionsLookAndFeel, BevelledFaceUpAndDown)
{
    for (float scale : { 1.0f, 2.0f })
    {
        OptionsRig rig;
        juce::TextButton button;
        button.setSize (100, 30);
        const auto face = [&] (bool down)
        {
            return renderPaint (100, 30, scale,
                                [&] (juce::Graphics& g)
                                { rig.lf.drawButtonBackground (g, button, juce::Colours::red, false, down); });
        };
        const auto up = face (false);
        const auto down = face (true);
        up.save ("options-button-up-" + juce::String (scale));

        // Up: a face near the background darkened 0.09 at the top; down: much darker at the top.
        EXPECT_NEAR (brightness (up.at (50.0f, 4.0f)), brightness (background.darker (0.12f)), 0.2f);
        EXPECT_LT (brightness (down.at (50.0f, 4.0f)), brightness (up.at (50.0f, 4.0f)) - 0.4f);
        // The outline is dark, the face inside the 0.6 inset; the corner outside the rounding stays clear.
        EXPECT_LT (brightness (up.at (50.0f, 29.0f)), brightness (up.at (50.0f, 20.0f)));
        EXPECT_EQ (up.at (0.2f, 0.2f).getAlpha(), 0);
        // The top highlight (white line at y = 1.7) is brighter on the raised face.
        EXPECT_GT (brightness (up.at (50.0f, 1.9f)) - brightness (up.at (50.0f, 4.0f)),
                   brightness (down.at (50.0f, 1.9f)) - brightness (down.at (50.0f, 4.0f)));

        // Up and down colours differ (one render each); repainting the last state reuses the surface.
        EXPECT_EQ (rig.lf.buttonSurface.getRebuildCount(), 2);
        face (true);
        EXPECT_EQ (rig.lf.buttonSurface.getRebuildCount(), 2);
    }

    // 1.2 s or narrower draws nothing.
    OptionsRig rig;
    rig.lf.uiScale = 2.0f;
    juce::TextButton thin;
    thin.setSize (2, 30);
    EXPECT_TRUE (renderPaint (2, 30, 1.0f,
                              [&] (juce::Graphics& g)
                              { rig.lf.drawButtonBackground (g, thin, juce::Colours::red, false, false); })
                     .ink()
                     .isEmpty());
}

TEST (GraveloxOptionsLookAndFeel, ButtonFontsAndTextColour)
{
    OptionsRig rig;
    rig.lf.uiScale = 1.0f;
    juce::TextButton button ("OK");
    EXPECT_FLOAT_EQ (rig.lf.getTextButtonFont (button, 20).getHeight(), 10.0f);
    EXPECT_FLOAT_EQ (rig.lf.getTextButtonFont (button, 60).getHeight(), 15.5f);
    rig.lf.uiScale = 2.0f;
    EXPECT_FLOAT_EQ (rig.lf.getTextButtonFont (button, 100).getHeight(), 31.0f);
    EXPECT_FLOAT_EQ (rig.lf.getPopupMenuFont().getHeight(), 32.0f);

    juce::ComboBox box;
    box.setSize (100, 20);
    EXPECT_FLOAT_EQ (rig.lf.getComboBoxFont (box).getHeight(), 11.0f);
    box.setSize (100, 200);
    EXPECT_FLOAT_EQ (rig.lf.getComboBoxFont (box).getHeight(), 33.0f);

    rig.lf.uiScale = 1.0f;
    button.setSize (80, 30);
    const auto inkColour = [&] (bool down)
    {
        const auto r =
            renderPaint (80, 30, 1.0f, [&] (juce::Graphics& g) { rig.lf.drawButtonText (g, button, false, down); });
        juce::Colour best;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 80; ++x)
                if (r.pixel (x, y).getAlpha() > best.getAlpha())
                    best = r.pixel (x, y);
        return best;
    };
    const auto idle = inkColour (false);
    const auto expected = accent.brighter (0.1f);
    EXPECT_NEAR (idle.getRed(), expected.getRed(), 2);
    EXPECT_NEAR (idle.getBlue(), expected.getBlue(), 2);
    EXPECT_NEAR (idle.getFloatAlpha(), 0.96f, 0.02f);
    const auto pressed = inkColour (true);
    EXPECT_NEAR (pressed.getRed(), background.darker (2.3f).getRed(), 2);
}

TEST (GraveloxOptionsLookAndFeel, InsetLookOnValueLabelsAndTheirEditorsOnly)
{
    for (float scale : { 1.0f, 2.0f })
    {
        OptionsRig rig;
        juce::Label value, plain;
        for (auto* l : { &value, &plain })
        {
            l->setLookAndFeel (&rig.lf);
            l->setSize (80, 24);
            l->setText ("1.5", juce::dontSendNotification);
            l->setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
        }
        value.setComponentID (GraveloxOptionsLookAndFeel::valueLabelId);

        const auto v = renderComponent (value, scale);
        const auto p = renderComponent (plain, scale);
        v.save ("options-value-label-" + juce::String (scale));
        // Top shadow: black at alpha 0.52 at the very top; bottom highlight: white at alpha 0.23.
        EXPECT_GT (v.pixel (v.image.getWidth() / 2, 0).getAlpha(), 80);
        EXPECT_EQ (v.pixel (v.image.getWidth() / 2, 0).getRed(), 0);
        const auto bottom = v.at (40.0f, 23.7f);
        EXPECT_EQ (bottom.getRed(), 255);
        // 0.65 thick: at scale 1 the last pixel row is covered 0.65.
        EXPECT_NEAR (bottom.getFloatAlpha(), scale == 1.0f ? 0.23f * 0.65f : 0.23f, 0.03f);
        EXPECT_EQ (p.pixel (p.image.getWidth() / 2, 0).getAlpha(), 0);
        EXPECT_EQ (p.at (40.0f, 23.7f).getAlpha(), 0);

        // Value labels take the control font at 16.5 x scale; others keep their own.
        EXPECT_FLOAT_EQ (rig.lf.getLabelFont (value).getHeight(), 16.5f);
        plain.setFont (juce::Font (9.0f));
        EXPECT_FLOAT_EQ (rig.lf.getLabelFont (plain).getHeight(), 9.0f);

        // The editor of a value label gets the inset; any other editor the framework outline.
        juce::TextEditor inner, loose;
        value.addChildComponent (inner);
        const auto outline = [&] (juce::TextEditor& e) {
            return renderPaint (80, 24, scale,
                                [&] (juce::Graphics& g) { rig.lf.drawTextEditorOutline (g, 80, 24, e); });
        };
        const auto insetEditor = outline (inner);
        EXPECT_EQ (insetEditor.at (40.0f, 23.7f).getRed(), 255);
        EXPECT_GT (insetEditor.pixel (insetEditor.image.getWidth() / 2, 0).getAlpha(), 80);
        const auto framework = outline (loose);
        EXPECT_NE (framework.at (40.0f, 23.7f).getRed(), 255);
        EXPECT_FALSE (framework.ink().isEmpty());

        value.removeChildComponent (&inner);
        value.setLookAndFeel (nullptr);
        plain.setLookAndFeel (nullptr);
    }

    // Boxes below 3 x 3 get no inset.
    OptionsRig rig;
    juce::Label tiny;
    tiny.setComponentID (GraveloxOptionsLookAndFeel::valueLabelId);
    tiny.setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    tiny.setSize (2, 24);
    EXPECT_TRUE (renderPaint (2, 24, 1.0f, [&] (juce::Graphics& g) { rig.lf.drawLabel (g, tiny); }).ink().isEmpty());
}

TEST (GraveloxOptionsLookAndFeel, SliderTextBoxIsAValueLabel)
{
    OptionsRig rig;
    rig.lf.uiScale = 1.5f;
    juce::Slider slider;
    std::unique_ptr<juce::Label> box (rig.lf.createSliderTextBox (slider));
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getComponentID(), "gravelox-options-value");
    EXPECT_DOUBLE_EQ ((double)box->getProperties()["graveloxTracking"], 0.015);
    EXPECT_FLOAT_EQ (box->getFont().getHeight(), 16.5f * 1.5f);
    EXPECT_EQ (box->getJustificationType(), juce::Justification (juce::Justification::centred));
}

namespace
{
struct SliderRig : OptionsRig
{
    SliderRig()
    {
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setSize (200, 30);
    }
    GraveloxTest::Render draw (float sliderPos, float scale, int width = 200)
    {
        return renderPaint (width, 30, scale,
                            [&] (juce::Graphics& g) {
                                lf.drawLinearSlider (g, 0, 0, width, 30, sliderPos, 0.0f, 0.0f,
                                                     juce::Slider::LinearHorizontal, slider);
                            });
    }
    juce::Slider slider;
};
} // namespace

TEST (GraveloxOptionsLookAndFeel, HorizontalSliderFillAndThumb)
{
    for (float scale : { 1.0f, 2.0f })
    {
        SliderRig rig;
        const auto r = rig.draw (100.0f, scale);
        r.save ("options-slider-" + juce::String (scale));
        const auto fill = accent.darker (0.23f);
        // Filled from the track's left end (x 8) to the thumb; plain track after it.
        const auto left = r.at (30.0f, 15.0f);
        EXPECT_NEAR (left.getRed(), fill.getRed(), 25);
        EXPECT_GT (left.getRed(), left.getBlue() + 40);
        const auto right = r.at (170.0f, 15.0f);
        EXPECT_LT (std::abs ((int)right.getRed() - (int)right.getBlue()), 30);
        // The thumb body is dark (0x2b2d31 to 0x1f2124) at its centre.
        EXPECT_LT (brightness (r.at (100.0f, 15.0f)), 0.7f);
        // Nothing beyond the track ends except the thumb's shadow.
        EXPECT_EQ (r.at (2.0f, 15.0f).getAlpha(), 0);

        // Below the minimum the thumb stays at the track's left end.
        const auto low = rig.draw (-50.0f, scale);
        EXPECT_LT (brightness (low.at (8.0f, 15.0f)), 0.7f);
        EXPECT_EQ (low.at (0.5f, 15.0f).getAlpha() < 255, true);

        // Disabled: no fill, a fainter thumb.
        rig.slider.setEnabled (false);
        const auto off = rig.draw (100.0f, scale);
        const auto offLeft = off.at (30.0f, 15.0f);
        EXPECT_LT (std::abs ((int)offLeft.getRed() - (int)offLeft.getBlue()), 30);
        EXPECT_GT (brightness (off.at (100.0f, 15.0f)), brightness (r.at (100.0f, 15.0f)) + 0.05f);
        // Fainter shadow below the thumb.
        EXPECT_LT (off.at (100.0f, 24.0f).getAlpha(), r.at (100.0f, 24.0f).getAlpha());
    }

    // 16 s wide or narrower: nothing.
    SliderRig rig;
    EXPECT_TRUE (rig.draw (8.0f, 1.0f, 16).ink().isEmpty());
    EXPECT_FALSE (rig.draw (8.0f, 1.0f, 17).ink().isEmpty());
}

TEST (GraveloxOptionsLookAndFeel, ComboBoxFieldAndChevron)
{
    OptionsRig rig;
    juce::ComboBox box;
    const auto r = renderPaint (
        120, 28, 2.0f, [&] (juce::Graphics& g) { rig.lf.drawComboBox (g, 120, 28, false, 0, 0, 120, 28, box); });
    r.save ("options-combo");
    // The dark field, and the accent chevron 18 s from the right edge.
    EXPECT_LT (brightness (r.at (40.0f, 14.0f)), brightness (background.darker (0.4f)));
    const auto chevron = r.at (120.0f - 0.5f - 18.0f, 14.0f + 1.5f);
    EXPECT_GT (chevron.getRed(), chevron.getBlue() + 30);
    EXPECT_TRUE (
        renderPaint (1, 1, 1.0f, [&] (juce::Graphics& g) { rig.lf.drawComboBox (g, 1, 28, false, 0, 0, 1, 28, box); })
            .ink()
            .isEmpty());
}

namespace
{
GraveloxTest::Render drawBar (GraveloxMenuScrollbarLookAndFeel& lf, int w, int h, bool vertical, int start, int size,
                              bool over, bool down, float scale = 1.0f)
{
    juce::ScrollBar bar (vertical);
    return renderPaint (std::max (w, 1), std::max (h, 1), scale,
                        [&] (juce::Graphics& g)
                        { lf.drawScrollbar (g, bar, 0, 0, w, h, vertical, start, size, over, down); });
}
} // namespace

TEST (GraveloxMenuScrollbarLookAndFeel, ThumbShadesByState)
{
    GraveloxMenuScrollbarLookAndFeel lf;
    lf.backgroundColour = juce::Colour (0xff404040);
    lf.accentColour = juce::Colour (0xffffd700);
    for (float scale : { 1.0f, 2.0f })
    {
        const auto idle = drawBar (lf, 12, 100, true, 20, 40, false, false, scale);
        const auto hover = drawBar (lf, 12, 100, true, 20, 40, true, false, scale);
        const auto drag = drawBar (lf, 12, 100, true, 20, 40, true, true, scale);
        drag.save ("scrollbar-drag-" + juce::String (scale));

        const auto mid = [] (const GraveloxTest::Render& r) { return r.at (6.0f, 40.0f); };
        EXPECT_LT (brightness (mid (idle)), brightness (mid (hover)));
        EXPECT_LT (brightness (mid (hover)), brightness (mid (drag)));
        // Only hover and drag lean toward the accent (gold: red above blue).
        const auto tint = [] (juce::Colour c) { return (int)c.getRed() - (int)c.getBlue(); };
        EXPECT_LE (std::abs (tint (mid (idle))), 2);
        EXPECT_GT (tint (mid (hover)), 5);
        EXPECT_GT (tint (mid (drag)), tint (mid (hover)));

        // Across the thickness: brighter on the left, darker on the right.
        EXPECT_GT (brightness (idle.at (3.0f, 40.0f)), brightness (idle.at (9.0f, 40.0f)));
        // The track outside the thumb is the background darkened 0.48.
        const auto track = idle.at (6.0f, 80.0f);
        EXPECT_NEAR (track.getRed(), lf.backgroundColour.darker (0.48f).getRed(), 2);
    }
}

TEST (GraveloxMenuScrollbarLookAndFeel, ThinBarsDrawNothingAndThumbsAreCutToTheTrack)
{
    GraveloxMenuScrollbarLookAndFeel lf;
    EXPECT_TRUE (drawBar (lf, 1, 100, true, 10, 20, false, false).ink().isEmpty());
    EXPECT_TRUE (drawBar (lf, 100, 1, false, 10, 20, false, false).ink().isEmpty());
    EXPECT_FALSE (drawBar (lf, 2, 100, true, 10, 20, false, false).ink().isEmpty());

    // A thumb starting above the track begins at the track's top (0.75).
    const auto cut = drawBar (lf, 12, 100, true, -30, 50, false, false, 2.0f);
    const auto idleThumb = lf.backgroundColour.interpolatedWith (juce::Colour (0xffd3d3d3), 0.19f);
    EXPECT_GT (brightness (cut.at (6.0f, 5.0f)), brightness (lf.backgroundColour.darker (0.48f)) + 0.2f);
    EXPECT_NEAR (brightness (cut.at (6.0f, 5.0f)), brightness (idleThumb), 0.3f);
    EXPECT_LT (cut.at (6.0f, 0.2f).getAlpha(), 10);
    // And a thumb of size 0 leaves only the track.
    const auto none = drawBar (lf, 12, 100, true, 10, 0, false, false);
    EXPECT_NEAR (none.at (6.0f, 20.0f).getRed(), lf.backgroundColour.darker (0.48f).getRed(), 2);
}

#include "PluginEditor.h"

#include "support/EditorHarness.h"
#include "support/RenderHarness.h"

#include <gtest/gtest.h>

#include <cmath>

using GraveloxTest::ScopedFakeClock;
using Editor = NewProjectAudioProcessorEditor;

namespace
{
/** Alpha of the overlay shadow's gradient at a fraction t of its height (stops 0, .15, .35, .6, .85, 1). */
float shadowAlpha (float t, float A)
{
    const float at[] = { 0.0f, 0.15f, 0.35f, 0.6f, 0.85f, 1.0f };
    const float k[] = { 1.0f, 0.7f, 0.36f, 0.12f, 0.018f, 0.0f };
    for (int i = 0; i < 5; ++i)
        if (t <= at[i + 1])
            return A * (k[i] + (k[i + 1] - k[i]) * (t - at[i]) / (at[i + 1] - at[i]));
    return 0.0f;
}

juce::Colour over (juce::Colour below, juce::Colour top)
{
    return below.overlaidWith (top);
}

/** Editor at 940 with a bright panel colour (so each layer moves the pixels a lot), no veil, no filter. */
struct JointFixture
{
    JointFixture()
        : editor (processor)
    {
        auto s = editor.graphicsSettings;
        s.brightness = 1.0f - editor.timeOfDayOffset;
        s.contrast = 1.0f;
        editor.applyGraphicsSettings (s);
        editor.panelColour = juce::Colour (150, 140, 130);
        editor.optionsPanel->setVisible (true);
    }
    ScopedFakeClock clock;
    NewProjectAudioProcessor processor;
    Editor editor;
};

TEST (EditorOverlayJoint, JointEdgeAndShadowAtAlphas0HalfAnd1)
{
    JointFixture f;
    auto& e = f.editor;
    ASSERT_EQ (e.getWidth(), 940);
    const float W = 940.0f, q = 0.000145f * W, H48 = 0.048f * W, T = H48 - 10.5f * q;
    const float hs = std::max (2.5f, 0.0085f * W);
    const auto P = e.panelColour;
    ASSERT_EQ (e.getOptionsPanelBounds().getY(), 45);
    for (float scale : { 1.0f, 2.0f })
        for (float a : { 0.0f, 0.5f, 1.0f })
        {
            e.optionsPanel->setAlpha (a);
            const auto image = GraveloxTest::renderDirect (e, scale);
            // A device row inside the header edge (T .. T + 11q), above the overlay's top at 45.
            const int row = (int)std::ceil (T * scale);
            ASSERT_LT ((float)(row + 1) / scale, T + 11.0f * q);
            const float y = ((float)row + 0.5f) / scale;

            juce::Colour expected = juce::Colours::transparentBlack;
            if (a > 0.0f)
                expected = P.darker (6.0f).interpolatedWith (P.darker (0.18f), a).withAlpha (1.0f);
            if (a < 1.0f)
                expected = a > 0.0f ? over (expected, P.darker (6.0f).withMultipliedAlpha (1.0f - a))
                                    : P.darker (6.0f).withAlpha (1.0f);
            if (a > 0.0f)
                expected = over (expected, juce::Colours::black.withAlpha (shadowAlpha ((y - T) / hs, 0.29f * a)));

            for (int x : { 10, 470, 930 })
            {
                const auto got = image.getPixelAt (juce::roundToInt ((float)x * scale), row);
                EXPECT_NEAR (got.getRed(), expected.getRed(), 4) << "a " << a << " x" << scale;
                EXPECT_NEAR (got.getGreen(), expected.getGreen(), 4) << "a " << a << " x" << scale;
                EXPECT_NEAR (got.getBlue(), expected.getBlue(), 4) << "a " << a << " x" << scale;
            }

            // The joint reaches down to the overlay's top at every alpha above 0: no row of header texture
            // shows between them.
            if (a > 0.0f)
            {
                const int last = (int)std::ceil (45.0f * scale) - 1;
                const auto joint = image.getPixelAt (juce::roundToInt (470 * scale), last);
                const auto flat = P.darker (6.0f).interpolatedWith (P.darker (0.18f), a);
                EXPECT_LE (joint.getRed(), flat.getRed() + 2) << "a " << a << " x" << scale;
            }
            if (a == 0.5f)
            {
                const GraveloxTest::Render render{ image, scale };
                render.save (scale == 1.0f ? "editor-joint-half-x1" : "editor-joint-half-x2");
            }
        }
}

TEST (EditorOverlayJoint, SidechainShadeFadesAsTheOverlayFadesIn)
{
    JointFixture f;
    auto& e = f.editor;
    e.toggleSidechainFold();
    f.clock.seconds += 1.0;
    e.stepSidechainFold (f.clock.seconds); // the fold's last step, as the display refresh takes it
    ASSERT_TRUE (e.sidechainOpen);
    const int split = juce::roundToInt (0.396f * 940.0f), limit = juce::roundToInt (0.743f * 940.0f);
    ASSERT_GE (e.getHeight(), limit - 1);
    ASSERT_LE (e.optionsPanel->getBottom(), split + 40);
    const int bottom = std::min (e.getHeight(), limit);

    for (float scale : { 1.0f, 2.0f })
    {
        // The shade by itself, drawn where the editor draws it, over white: where it leaves a pixel untouched
        // the editor's pixel must not change either.
        GraveloxSurfaceTexture::DitheredShadowCache probe;
        const auto alone = GraveloxTest::renderPaint (
            940, bottom, scale,
            [&] (juce::Graphics& g) {
                probe.paint (g, { 0.0f, (float)split, 940.0f, (float)(bottom - split) }, (float)(limit - split), 0.045f,
                             1.0f);
            },
            juce::Colours::white);

        e.optionsPanel->setAlpha (1.0f);
        const auto unshaded = GraveloxTest::renderDirect (e, scale); // opacity 1 - a = 0: no shade
        double previous = 0.0;
        for (float a : { 0.0f, 0.5f })
        {
            e.optionsPanel->setAlpha (a);
            const auto shaded = GraveloxTest::renderDirect (e, scale);
            double darkening = 0.0;
            int untouched = 0, changedWhereClear = 0, brighter = 0;
            // rows below the overlay, from just under it to near the fade's end (where the dither leaves gaps)
            for (int logicalRow : { split + 50, bottom - 20 })
            {
                const int row = juce::roundToInt (((float)logicalRow + 0.5f) * scale);
                for (int x = 0; x < shaded.getWidth(); ++x)
                {
                    const int plain = unshaded.getPixelAt (x, row).getGreen();
                    const int got = shaded.getPixelAt (x, row).getGreen();
                    brighter += got > plain ? 1 : 0;
                    darkening += plain - got;
                    if (alone.pixel (x, row).getGreen() == 255)
                    {
                        ++untouched;
                        changedWhereClear += got != plain ? 1 : 0;
                    }
                }
            }
            EXPECT_EQ (brighter, 0) << "a " << a << " x" << scale;
            EXPECT_GT (untouched, 0) << "a " << a << " x" << scale;
            EXPECT_EQ (changedWhereClear, 0) << "a " << a << " x" << scale;
            // it darkens, and less as the overlay fades in
            EXPECT_GT (darkening, 0.0) << "a " << a << " x" << scale;
            if (a > 0.0f)
            {
                EXPECT_LT (darkening, previous) << "a " << a << " x" << scale;
            }
            previous = darkening;
        }
    }
}
} // namespace

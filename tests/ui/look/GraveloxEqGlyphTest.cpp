/*
 * Checks the equaliser glyphs by drawing them off screen and measuring the resulting pixels. Most
 * tests go through drawGlyph, which centres one glyph on a square canvas and hands back a Render
 * from the harness. They then compare stroke thickness, mirror symmetry, alpha at chosen points
 * and the extent of the ink. Probe points are given as offsets from the canvas centre in multiples
 * of the glyph size, so the padding round the glyph does not affect them.
 */
#include "ui/look/GraveloxEqGlyph.h"
#include "support/RenderHarness.h"

#include <gtest/gtest.h>

using GraveloxTest::Render;
using GraveloxTest::renderPaint;

namespace
{
Render drawGlyph (int type, float size, float scale, float alpha = 1.0f, juce::Colour colour = juce::Colours::white)
{
    // The canvas side grows with the glyph and stays a whole number of logical units: size 20
    // gives 32 + 6 = 38, with the centre at 19.
    const int box = (int)std::ceil (size * 1.6f) + 6;
    return renderPaint (box, box, scale,
                        [&] (juce::Graphics& g) {
                            GraveloxEqGlyph::draw (g, type, 0.5f * (float)box, 0.5f * (float)box, size, alpha, colour);
                        });
}
} // namespace

TEST (GraveloxEqGlyph, StrokeWidthAtSmallAndLargeSizes)
{
    EXPECT_FLOAT_EQ (GraveloxEqGlyph::strokeWidthFor (4.0f), 1.35f);
    EXPECT_FLOAT_EQ (GraveloxEqGlyph::strokeWidthFor (20.0f), 3.0f);
    // Peak: the flat ends lie on the centre line; their drawn thickness is the stroke width.
    for (float scale : { 1.0f, 2.0f })
        for (float size : { 4.0f, 20.0f, 40.0f })
        {
            const auto r = drawGlyph (2, size, scale);
            // This width is in device pixels, so the column below divides by the scale and
            // multiplies back. Size 20 at scale 2 has 76 pixels: centre 19 less 11 is 8, which is
            // column 16.
            const int box = r.image.getWidth();
            // Column a little inside the left end (x - 0.55 s): the line is still flat there.
            const int column = (int)((0.5f * (float)box / scale - 0.55f * size) * scale);
            EXPECT_NEAR (r.coverageAlongColumn (column) / scale, GraveloxEqGlyph::strokeWidthFor (size), 0.25)
                << size << " at " << scale;
        }
}

TEST (GraveloxEqGlyph, HighShelfMirrorsLowShelf)
{
    const auto low = drawGlyph (1, 30.0f, 2.0f), high = drawGlyph (3, 30.0f, 2.0f);
    const int w = low.image.getWidth(), h = low.image.getHeight();
    double diff = 0.0, total = 0.0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            diff += std::abs ((int)low.pixel (x, y).getAlpha() - (int)high.pixel (w - 1 - x, y).getAlpha());
            total += low.pixel (x, y).getAlpha();
        }
    // The strict comparison also fails when both renders are blank, because 0 is not below 0.
    EXPECT_LT (diff, 0.02 * total);
    // Not symmetric by itself.
    double self = 0.0;
    // A symmetric shape drawn for both types would pass the mirror comparison too, so the low
    // shelf must differ clearly from its own mirror image.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            self += std::abs ((int)low.pixel (x, y).getAlpha() - (int)low.pixel (w - 1 - x, y).getAlpha());
    EXPECT_GT (self, 0.3 * total);
    low.save ("eq-low-shelf");
}

TEST (GraveloxEqGlyph, ShapesSitWhereTheirTypeSays)
{
    const float s = 40.0f;
    for (int type = 0; type <= 5; ++type)
    {
        const auto r = drawGlyph (type, s, 1.0f);
        const float c = 0.5f * (float)r.image.getWidth();
        const auto ink = r.inkLogical (60);
        ASSERT_FALSE (ink.isEmpty()) << type;
        EXPECT_NEAR (ink.getCentreX(), c, 0.2f * s) << type;
        r.save ("eq-type-" + juce::String (type));
    }
    // High Pass rises to the upper right, Low Pass falls to the lower right.
    const auto hp = drawGlyph (0, s, 1.0f), lp = drawGlyph (4, s, 1.0f);
    // The canvas is square, so one value serves as centre for both axes. Size 40 gives a side of
    // 70 and c = 35.
    const float c = 0.5f * (float)hp.image.getWidth();
    EXPECT_GT (hp.at (c + 0.5f * s, c - 0.48f * s).getAlpha(), 128);
    EXPECT_EQ (hp.at (c + 0.5f * s, c + 0.48f * s).getAlpha(), 0);
    EXPECT_GT (lp.at (c + 0.5f * s, c + 0.48f * s).getAlpha(), 128);
    EXPECT_GT (lp.at (c - 0.5f * s, c - 0.48f * s).getAlpha(), 128);
    // Harmonic Peak: three bells of falling height.
    const auto hpk = drawGlyph (5, s, 1.0f);
    // Scans down from the top, so a smaller result means a taller bell. Rows serve directly as
    // logical y because this render has scale 1.
    auto bellTop = [&] (float bx)
    {
        for (int y = 0; y < hpk.image.getHeight(); ++y)
            if (hpk.at (bx, (float)y).getAlpha() > 128)
                return y;
        return -1;
    };
    EXPECT_LT (bellTop (c - 0.49f * s), bellTop (c));
    EXPECT_LT (bellTop (c), bellTop (c + 0.49f * s));
}

TEST (GraveloxEqGlyph, AlphaReplacesTheColoursOwn)
{
    // The colour carries alpha 0.2 and the argument is 0.5. Replacing gives 0.5 * 255, about 128;
    // multiplying the two would give only about 26.
    const auto r = drawGlyph (2, 30.0f, 2.0f, 0.5f, juce::Colours::white.withAlpha (0.2f));
    int strongest = 0;
    for (int y = 0; y < r.image.getHeight(); ++y)
        for (int x = 0; x < r.image.getWidth(); ++x)
            strongest = std::max (strongest, (int)r.pixel (x, y).getAlpha());
    EXPECT_NEAR (strongest, 128, 2);
}

TEST (GraveloxEqGlyph, UnknownTypesAndBadSizesDrawNothing)
{
    // -1 and 6 are the nearest values outside the drawn types 0 to 5.
    for (int type : { -1, 6, 100 })
        EXPECT_TRUE (drawGlyph (type, 20.0f, 1.0f).ink().isEmpty()) << type;
    // The canvas is fixed here because drawGlyph derives its side from the size: -5 would give a
    // negative side, and NaN has no defined conversion to int.
    for (float size : { 0.0f, -5.0f, std::numeric_limits<float>::quiet_NaN() })
        EXPECT_TRUE (renderPaint (20, 20, 1.0f,
                                  [&] (juce::Graphics& g)
                                  { GraveloxEqGlyph::draw (g, 2, 10.0f, 10.0f, size, 1.0f, juce::Colours::white); })
                         .ink()
                         .isEmpty());
}

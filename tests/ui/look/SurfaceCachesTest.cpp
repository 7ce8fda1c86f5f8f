/*
 * Checks the cached drawing helpers by painting them into off-screen images and looking at two
 * things: how often a cache rebuilt its image and what the pixels hold. The key tests paint twice,
 * change one input and paint twice more, so getRebuildCount tells whether that input belongs to
 * the cache key. Several pixel tests read the cache's own image rather than the canvas, which
 * leaves out compositing, and compare row means with a formula because dithering makes single
 * pixels vary. Unusable inputs must draw nothing and leave the count alone.
 */
#include "support/RenderHarness.h"
#include "ui/look/DitheredShadowCache.h"
#include "ui/look/DitheredSurfaceCache.h"
#include "ui/look/IndicatorTriangle.h"
#include "ui/look/PanelGradientCache.h"
#include "ui/look/RecessedCache.h"

#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <set>

using namespace GraveloxSurfaceTexture;
using GraveloxTest::renderPaint;

namespace
{
// The two grains have equal settings and differ only in address, so the grainPointer cases show
// that identity is part of the key, not content.
Grain grainA (128, 5678, 3.0f, true);
Grain grainB (128, 5678, 3.0f, true);

// Baseline arguments that a key case changes in one place. The area, 4 to 64 by 3 to 27, fits the
// 70 x 30 canvas of paintSurface and still does when the width case makes it 61 wide.
struct SurfaceArgs
{
    juce::Rectangle<float> area{ 4.0f, 3.0f, 60.0f, 24.0f };
    juce::Colour top{ 0xff404040 }, bottom{ 0xff202020 };
    float radius = 5.0f;
    Grain* grain = &grainA;
    float inset = 1.5f;
    bool shaded = false;
    float scale = 1.0f;
};

void paintSurface (DitheredSurfaceCache& cache, const SurfaceArgs& a)
{
    renderPaint (70, 30, a.scale,
                 [&] (juce::Graphics& g)
                 { cache.paint (g, a.area, a.top, a.bottom, a.radius, a.grain, a.inset, a.shaded); });
}

struct SurfaceKeyCase
{
    const char* name;
    // A change must touch one field only; with two, a second rebuild would not show which of them
    // is in the key.
    std::function<void (SurfaceArgs&)> change;
};

inline void PrintTo (const SurfaceKeyCase& c, std::ostream* os)
{
    *os << c.name;
}

class DitheredSurfaceKey : public ::testing::TestWithParam<SurfaceKeyCase>
{
};
} // namespace

TEST_P (DitheredSurfaceKey, RendersOncePerChangeOfOneInput)
{
    DitheredSurfaceCache cache;
    SurfaceArgs args;
    paintSurface (cache, args);
    paintSurface (cache, args);
    ASSERT_EQ (cache.getRebuildCount(), 1);
    GetParam().change (args);
    paintSurface (cache, args);
    EXPECT_EQ (cache.getRebuildCount(), 2);
    paintSurface (cache, args);
    EXPECT_EQ (cache.getRebuildCount(), 2);
}

// GoogleTest needs unique test names made of letters, digits and underscores. Some changes are
// slight: one level of red, half a unit of height, and for the bottom colour alpha alone, 0xff to
// 0xfe, so a key that rounded sizes or dropped alpha would be caught.
INSTANTIATE_TEST_SUITE_P (
    Inputs, DitheredSurfaceKey,
    ::testing::Values (SurfaceKeyCase{ "width", [] (SurfaceArgs& a) { a.area.setWidth (61.0f); } },
                       SurfaceKeyCase{ "height", [] (SurfaceArgs& a) { a.area.setHeight (23.5f); } },
                       SurfaceKeyCase{ "density", [] (SurfaceArgs& a) { a.scale = 2.0f; } },
                       SurfaceKeyCase{ "topColour", [] (SurfaceArgs& a) { a.top = juce::Colour (0xff414040); } },
                       SurfaceKeyCase{ "bottomColour", [] (SurfaceArgs& a) { a.bottom = juce::Colour (0xfe202020); } },
                       SurfaceKeyCase{ "radius", [] (SurfaceArgs& a) { a.radius = 4.0f; } },
                       SurfaceKeyCase{ "grainPointer", [] (SurfaceArgs& a) { a.grain = &grainB; } },
                       SurfaceKeyCase{ "noGrain", [] (SurfaceArgs& a) { a.grain = nullptr; } },
                       SurfaceKeyCase{ "inset", [] (SurfaceArgs& a) { a.inset = 2.0f; } },
                       SurfaceKeyCase{ "shaded", [] (SurfaceArgs& a) { a.shaded = true; } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (DitheredSurfaceCache, PositionAloneDoesNotRebuild)
{
    DitheredSurfaceCache cache;
    SurfaceArgs args;
    paintSurface (cache, args);
    // The cached image holds no position, so moving the area reuses it; RecessedCache behaves
    // differently and has x and y cases of its own.
    args.area.setPosition (1.0f, 1.0f);
    paintSurface (cache, args);
    EXPECT_EQ (cache.getRebuildCount(), 1);
}

TEST (DitheredSurfaceCache, GradientRowMeansFollowTheLinearRamp)
{
    for (float scale : { 1.0f, 2.0f })
    {
        DitheredSurfaceCache cache;
        const juce::Colour top (40, 100, 200), bottom (60, 90, 230);
        const auto r = renderPaint (128, 160, scale,
                                    [&] (juce::Graphics& g) {
                                        cache.paint (g, { 0, 0, 128, 160 }, top, bottom, 0.0f, nullptr, 0.0f, false);
                                    });
        const auto& image = cache.getImage();
        ASSERT_EQ (image.getWidth(), (int)(128 * scale));
        ASSERT_EQ (image.getHeight(), (int)(160 * scale));
        GraveloxTest::Render cached{ image, scale };
        for (int j = 0; j < image.getHeight(); ++j)
        {
            // Rows are sampled at their centre. At scale 1, row 79 of 160 gives t = 79.5 / 160 =
            // 0.497, so red should average 40 + 20 x 0.497 = 49.9; the half-level tolerance allows
            // for the dither.
            const double t = (j + 0.5) / image.getHeight();
            EXPECT_NEAR (cached.rowMean (j, 0), 40 + 20 * t, 0.5) << j;
            EXPECT_NEAR (cached.rowMean (j, 1), 100 - 10 * t, 0.5) << j;
            EXPECT_NEAR (cached.rowMean (j, 2), 200 + 30 * t, 0.5) << j;
            EXPECT_EQ (cached.pixel (j % image.getWidth(), j).getAlpha(), 255);
        }
        // Dithering actually mixes neighbouring levels inside a row.
        std::set<int> levels;
        for (int i = 0; i < image.getWidth(); ++i)
            levels.insert (cached.pixel (i, image.getHeight() / 3).getRed());
        // Row 53 of 160 has t = 0.334 and a red of 46.7, between two whole levels. One level would
        // mean no dithering, three or more would mean noise wider than one step.
        EXPECT_EQ (levels.size(), 2u);
        r.save ("dithered-ramp");
    }
}

TEST (DitheredSurfaceCache, ShadingDarkensOnlyTheLowerPart)
{
    DitheredSurfaceCache cache;
    const juce::Colour flat (200, 200, 200);
    renderPaint (64, 100, 1.0f,
                 [&] (juce::Graphics& g) {
                     cache.paint (g, { 0, 0, 64, 100 }, flat, flat, 0.0f, nullptr, 0.0f, true);
                 });
    GraveloxTest::Render cached{ cache.getImage(), 1.0f };
    // Shading starts at 0.44 of the height, so row 43, centred at 0.435, is still 200. It reaches
    // 0.026 at 0.74 and gains another 0.059 over the last 0.26: row 59 gives 197.3 and row 99
    // gives 200 x (1 - 0.0579 - 0.026) = 183.2.
    EXPECT_NEAR (cached.rowMean (20, 0), 200.0, 0.5);
    EXPECT_NEAR (cached.rowMean (43, 0), 200.0, 0.5);
    EXPECT_NEAR (cached.rowMean (99, 0), 200.0 * (1.0 - (0.995 - 0.74) * 0.059 / 0.26 - 0.026), 0.5);
    EXPECT_NEAR (cached.rowMean (59, 0), 200.0 * (1.0 - (0.595 - 0.44) * 0.026 / 0.3), 0.5);
}

TEST (DitheredSurfaceCache, CornerRadiusClampsToCapsuleOrSquare)
{
    for (float scale : { 1.0f, 2.0f })
    {
        // A radius of 500 is cut to half the height, 10, and -3 is raised to 0, so one cache shows
        // the largest rounding and the other none.
        DitheredSurfaceCache capsule, square;
        const auto c = renderPaint (80, 20, scale,
                                    [&] (juce::Graphics& g) {
                                        capsule.paint (g, { 0, 0, 80, 20 }, juce::Colours::white, juce::Colours::white,
                                                       500.0f, nullptr, 0, false);
                                    });
        const auto s = renderPaint (80, 20, scale,
                                    [&] (juce::Graphics& g) {
                                        square.paint (g, { 0, 0, 80, 20 }, juce::Colours::white, juce::Colours::white,
                                                      -3.0f, nullptr, 0, false);
                                    });
        // Capsule: the middle row reaches both ends, the top row only starts after the 10-pixel semicircle.
        EXPECT_GT (c.at (0.3f, 10.0f).getAlpha(), 200);
        // At y = 0.5 the semicircle spans sqrt(100 - 90.25) = 3.1 either side of x = 10, so x = 2
        // lies outside it.
        EXPECT_EQ (c.at (2.0f, 0.5f).getAlpha(), 0);
        EXPECT_EQ (c.at (40.0f, 0.5f).getAlpha(), 255);
        // Half a circle of radius 10 at each end: area = 60 x 20 + pi x 100.
        EXPECT_NEAR (c.totalCoverage() / (scale * scale), 1200.0 + juce::MathConstants<double>::pi * 100.0, 3.0);
        EXPECT_EQ (s.at (0.2f, 0.2f).getAlpha(), 255);
        EXPECT_NEAR (s.totalCoverage() / (scale * scale), 1600.0, 0.01);
        c.save ("capsule");
    }
}

TEST (DitheredSurfaceCache, BadInputsDrawNothingAndBuildNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    DitheredSurfaceCache cache;
    // Zero width, negative height and a NaN position are tried one at a time; the same cache is
    // reused, so the count at the end covers them together with the NaN radius.
    for (auto area : { juce::Rectangle<float> (0, 0, 0, 10), juce::Rectangle<float> (0, 0, 10, -1),
                       juce::Rectangle<float> (nan, 0, 10, 10) })
    {
        const auto r =
            renderPaint (20, 20, 1.0f,
                         [&] (juce::Graphics& g) {
                             cache.paint (g, area, juce::Colours::white, juce::Colours::white, 2.0f, nullptr, 0, false);
                         });
        EXPECT_TRUE (r.ink().isEmpty());
    }
    renderPaint (
        20, 20, 1.0f,
        [&] (juce::Graphics& g) {
            cache.paint (g, { 0, 0, 10, 10 }, juce::Colours::white, juce::Colours::white, nan, nullptr, 0, false);
        });
    EXPECT_EQ (cache.getRebuildCount(), 0);
}

TEST (DitheredSurfaceCache, GrainStaysInsideTheInset)
{
    DitheredSurfaceCache cache;
    Grain grain (128, 5678, 30.0f, true);
    const juce::Colour flat (120, 120, 120);
    renderPaint (60, 40, 2.0f,
                 [&] (juce::Graphics& g) {
                     cache.paint (g, { 0, 0, 60, 40 }, flat, flat, 0.0f, &grain, 5.0f, false);
                 });
    GraveloxTest::Render cached{ cache.getImage(), 2.0f };
    EXPECT_EQ (grain.tile.getWidth(), 256); // drawn at the image's density
    const auto inked = cached.inkAgainst (flat, 0);
    // Inset 5 at density 2 is 10 pixels, so within the 120 x 80 image the box that differs from
    // the flat colour starts at (10, 10) and measures 100 x 60. The flat colour has whole levels
    // and equal ends, so dithering adds no differences of its own.
    EXPECT_EQ (inked, juce::Rectangle<int> (10, 10, 100, 60));
}

// ---------------------------------------------------------------------------------------------------------

namespace
{
struct WellArgs
{
    // The fractional origin matters here: unlike DitheredSurfaceCache, this cache has position in
    // its key, as the x and y cases show.
    juce::Rectangle<float> area{ 3.3f, 2.6f, 50.0f, 30.0f };
    juce::Colour top{ 0xff101418 }, bottom{ 0xff181c20 };
    float radius = 4.0f;
    Grain* grain = &grainA;
    float innerShade = 1.0f, rim = 0.5f, shadow = 1.0f, topDepth = 2.0f, bottomShade = 1.0f;
    float scale = 1.0f;
};

GraveloxTest::Render paintWell (RecessedCache& cache, const WellArgs& a)
{
    return renderPaint (60, 40, a.scale,
                        [&] (juce::Graphics& g)
                        {
                            cache.paint (g, a.area, a.top, a.bottom, a.radius, a.grain, a.innerShade, a.rim, a.shadow,
                                         a.topDepth, a.bottomShade);
                        });
}

struct WellKeyCase
{
    const char* name;
    std::function<void (WellArgs&)> change;
};

inline void PrintTo (const WellKeyCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecessedKey : public ::testing::TestWithParam<WellKeyCase>
{
};
} // namespace

TEST_P (RecessedKey, RendersOncePerChangeOfOneInput)
{
    RecessedCache cache;
    WellArgs args;
    paintWell (cache, args);
    paintWell (cache, args);
    ASSERT_EQ (cache.getRebuildCount(), 1);
    GetParam().change (args);
    paintWell (cache, args);
    EXPECT_EQ (cache.getRebuildCount(), 2);
    paintWell (cache, args);
    EXPECT_EQ (cache.getRebuildCount(), 2);
}

// The x case moves the well by 0.1 and must still rebuild, so the key cannot round the position to
// whole pixels. Strengths and depths count as separate inputs too, and one is changed while the
// others keep their baseline.
INSTANTIATE_TEST_SUITE_P (
    Inputs, RecessedKey,
    ::testing::Values (WellKeyCase{ "x", [] (WellArgs& a) { a.area.setX (3.4f); } },
                       WellKeyCase{ "y", [] (WellArgs& a) { a.area.setY (2.0f); } },
                       WellKeyCase{ "width", [] (WellArgs& a) { a.area.setWidth (51.0f); } },
                       WellKeyCase{ "height", [] (WellArgs& a) { a.area.setHeight (29.0f); } },
                       WellKeyCase{ "density", [] (WellArgs& a) { a.scale = 1.5f; } },
                       WellKeyCase{ "top", [] (WellArgs& a) { a.top = juce::Colour (0xff111418); } },
                       WellKeyCase{ "bottom", [] (WellArgs& a) { a.bottom = juce::Colour (0xff181c21); } },
                       WellKeyCase{ "radius", [] (WellArgs& a) { a.radius = 3.0f; } },
                       WellKeyCase{ "grainPointer", [] (WellArgs& a) { a.grain = &grainB; } },
                       WellKeyCase{ "innerShade", [] (WellArgs& a) { a.innerShade = 0.9f; } },
                       WellKeyCase{ "rim", [] (WellArgs& a) { a.rim = 0.4f; } },
                       WellKeyCase{ "shadowSize", [] (WellArgs& a) { a.shadow = 0.8f; } },
                       WellKeyCase{ "topShadeDepth", [] (WellArgs& a) { a.topDepth = 3.0f; } },
                       WellKeyCase{ "bottomShade", [] (WellArgs& a) { a.bottomShade = 0.5f; } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (RecessedCache, ShadesTheTopAndSidesAndLightsTheBottomRim)
{
    for (float scale : { 1.0f, 2.0f })
    {
        RecessedCache cache;
        WellArgs args;
        args.area = { 2.0f, 2.0f, 100.0f, 60.0f };
        args.top = args.bottom = juce::Colour (100, 100, 100);
        args.grain = nullptr;
        args.radius = 0.0f;
        args.scale = scale;
        // The strengths are written out here, not taken from args, so the rim is drawn at 1 and
        // not at the 0.5 of WellArgs.
        const auto r = renderPaint (
            104, 64, scale,
            [&] (juce::Graphics& g)
            { cache.paint (g, args.area, args.top, args.bottom, 0.0f, nullptr, 1.0f, 1.0f, 1.0f, 2.0f, 1.0f); });
        // A = min(0.095 x 60, 8) = 5.7, top shade 11.4 deep, side shade 4.56 wide.
        const double centreX = 52.0;
        // The top shade falls from 0.3 to 0.11 over the first 0.42 of its 11.4 depth. Scale 1
        // samples 0.5 down: 0.5 / 11.4 / 0.42 x 0.633 = 0.066, giving 100 x (1 - 0.3 x 0.934) =
        // 72.0; scale 2 samples 0.25 down and gives 71.0.
        const double topRow = r.at ((float)centreX, 2.0f + 0.5f / scale).getRed();
        EXPECT_NEAR (topRow, 100 * (1 - 0.3 * (1 - (0.5 / scale) / 11.4 / 0.42 * (1 - 0.11 / 0.3))), 1.5);
        // The point is 30 below the top edge and 50 from either side, beyond both shades, so the
        // base level of 100 remains.
        EXPECT_NEAR (r.at ((float)centreX, 32.0f).getRed(), 100.0, 1.0);
        EXPECT_LT (r.at (2.0f + 0.5f / scale, 32.0f).getRed(), 82);
        // The rim line (0.75 wide) along the bottom is brighter than the well above it.
        EXPECT_GT (r.at ((float)centreX, 61.7f).getRed(), r.at ((float)centreX, 59.0f).getRed() + 30);
        // Everything stays inside the area.
        EXPECT_EQ (r.inkLogical (0), juce::Rectangle<float> (2.0f, 2.0f, 100.0f, 60.0f));
        r.save ("recessed-well");
    }
}

TEST (RecessedCache, BadInputsDrawNothing)
{
    RecessedCache cache;
    WellArgs args;
    args.area = { 0, 0, -5, 10 };
    EXPECT_TRUE (paintWell (cache, args).ink().isEmpty());
    args.area = { 0, 0, 10, 10 };
    args.innerShade = std::numeric_limits<float>::infinity();
    EXPECT_TRUE (paintWell (cache, args).ink().isEmpty());
    EXPECT_EQ (cache.getRebuildCount(), 0);
}

// ---------------------------------------------------------------------------------------------------------

TEST (DitheredShadowCache, QuantisesAlphaInStepsOfEightAndFadesOut)
{
    for (float scale : { 1.0f, 2.0f })
    {
        DitheredShadowCache cache;
        const auto r = renderPaint (200, 40, scale,
                                    [&] (juce::Graphics& g) {
                                        cache.paint (g, { 0, 0, 200, 40 }, 20.0f, 0.085f, 1.0f);
                                    });
        const auto& strip = cache.getImage();
        ASSERT_EQ (strip.getWidth(), 64);
        ASSERT_EQ (strip.getHeight(), (int)(20 * scale));
        GraveloxTest::Render cached{ strip, scale };
        for (int j = 0; j < strip.getHeight(); ++j)
        {
            // The level counts alpha in steps of 8. The top row at scale 1 is 255 x 0.085 x 0.975
            // / 8 = 2.64, between the steps 16 and 24, and its mean should be near 21.1.
            const double level = 255 * 0.085 * (1 - (j + 0.5) / (scale * 20.0)) / 8;
            for (int i = 0; i < 64; ++i)
            {
                const int a = cached.pixel (i, j).getAlpha();
                ASSERT_TRUE (a == 0 || a == 8 || a == 16 || a == 24) << a;
            }
            // Mean alpha follows the undithered level.
            EXPECT_NEAR (cached.rowMean (j, 3), 8 * level, 8 * 0.5) << j;
        }
        // The strip repeats across the area; below the depth it starts again from the top.
        EXPECT_EQ (r.at (0.0f, 0.0f).getAlpha(), r.at (64.0f, 0.0f).getAlpha());
        EXPECT_EQ (r.ink().getWidth(), (int)(200 * scale));
    }
}

TEST (DitheredShadowCache, RebuildsOnDensityDepthOrStrengthOnly)
{
    DitheredShadowCache cache;
    auto paint = [&] (float scale, juce::Rectangle<float> area, float depth, float strength, float opacity) {
        return renderPaint (100, 50, scale,
                            [&] (juce::Graphics& g) { cache.paint (g, area, depth, strength, opacity); });
    };
    paint (1.0f, { 0, 0, 100, 30 }, 20.0f, 0.3f, 1.0f);
    // Area and opacity change here without a rebuild, so they are applied when the strip is drawn,
    // not stored in it.
    paint (1.0f, { 10, 5, 50, 20 }, 20.0f, 0.3f, 0.5f);
    EXPECT_EQ (cache.getRebuildCount(), 1);
    paint (2.0f, { 0, 0, 100, 30 }, 20.0f, 0.3f, 1.0f);
    paint (2.0f, { 0, 0, 100, 30 }, 21.0f, 0.3f, 1.0f);
    paint (2.0f, { 0, 0, 100, 30 }, 21.0f, 0.4f, 1.0f);
    EXPECT_EQ (cache.getRebuildCount(), 4);
    // Each unusable number takes the place of depth, strength and opacity in turn. The count stays
    // at 4, so a rejected call builds nothing.
    for (float bad : { 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN() })
    {
        EXPECT_TRUE (paint (1.0f, { 0, 0, 100, 30 }, bad, 0.3f, 1.0f).ink().isEmpty());
        EXPECT_TRUE (paint (1.0f, { 0, 0, 100, 30 }, 20.0f, bad, 1.0f).ink().isEmpty());
        EXPECT_TRUE (paint (1.0f, { 0, 0, 100, 30 }, 20.0f, 0.3f, bad).ink().isEmpty());
    }
    EXPECT_EQ (cache.getRebuildCount(), 4);
}

// ---------------------------------------------------------------------------------------------------------

namespace
{
// The colours go to PanelGradientCache in this order: the part above the split runs from c0 to c1
// and the part below starts from c2. Their blue bytes, 56, 42, 32 and 18, are the numbers behind
// the checks on channel 2.
const juce::Colour c0 (0xff303438), c1 (0xff24272a), c2 (0xff1c1e20), c3 (0xff101112);
}

TEST (PanelGradientCache, UpperSectionRampsAndLowerSectionIsShaded)
{
    for (float scale : { 1.0f, 2.0f })
    {
        PanelGradientCache cache;
        const auto r = renderPaint (100, 300, scale,
                                    [&] (juce::Graphics& g) {
                                        cache.paint (g, { 0, 0, 100, 300 }, 100, 180.0f, 40.0f, c0, c1, c2, c3);
                                    });
        GraveloxTest::Render cached{ cache.getImage(), scale };
        EXPECT_EQ (cache.getImage().getHeight(), (int)std::ceil (300 * scale));
        for (int j = 0; j < (int)(100 * scale); j += 7)
        {
            const double t = (j + 0.5) / scale / 100.0;
            EXPECT_NEAR (cached.rowMean (j, 2), c0.getBlue() + (c1.getBlue() - c0.getBlue()) * t, 0.5);
        }
        // Just below the split: shade 0.46 x glow 0.88 of c2.
        const int justBelow = (int)(100 * scale);
        // y is the centre of the first row under the split. At scale 1 the shade is 0.4633 and the
        // glow 0.8815, so blue is 32 x 0.4633 x 0.8815 = 13.1.
        const double y = 0.5 / scale;
        EXPECT_NEAR (
            cached.rowMean (justBelow, 2),
            c2.getBlue() * (0.46 + (0.70 - 0.46) * (y / (0.78 * 180)) / 0.26) * (0.88 + 0.055 * (y / 40) / 0.45), 0.5);
        EXPECT_EQ (r.ink (254), juce::Rectangle<int> (0, 0, (int)(100 * scale), (int)(300 * scale)));
    }
}

TEST (PanelGradientCache, ServesAShorterRequestFromATallerStrip)
{
    PanelGradientCache cache;
    auto paint = [&] (int height, int split, float scale)
    {
        renderPaint (50, height, scale,
                     [&] (juce::Graphics& g) {
                         cache.paint (g, { 0, 0, 50, height }, split, 100.0f, 20.0f, c0, c1, c2, c3);
                     });
    };
    // A 600 strip covers a 300 request with the same split, whereas 700 is taller than what is
    // held and forces a rebuild. A new split and then a new density change the content, adding one
    // each.
    paint (600, 80, 1.0f);
    paint (300, 80, 1.0f);
    EXPECT_EQ (cache.getRebuildCount(), 1);
    paint (700, 80, 1.0f);
    EXPECT_EQ (cache.getRebuildCount(), 2);
    paint (700, 81, 1.0f);
    paint (700, 81, 2.0f);
    EXPECT_EQ (cache.getRebuildCount(), 4);
    // A split of 0, a length of -3 and a zero width share one canvas: a pixel drawn by one of them
    // would show up in the ink.
    const auto r = renderPaint (50, 100, 1.0f,
                                [&] (juce::Graphics& g)
                                {
                                    cache.paint (g, { 0, 0, 50, 100 }, 0, 100.0f, 20.0f, c0, c1, c2, c3);
                                    cache.paint (g, { 0, 0, 50, 100 }, 40, -3.0f, 20.0f, c0, c1, c2, c3);
                                    cache.paint (g, { 0, 0, 0, 100 }, 40, 100.0f, 20.0f, c0, c1, c2, c3);
                                });
    EXPECT_TRUE (r.ink().isEmpty());
    EXPECT_EQ (cache.getRebuildCount(), 4);
}

// ---------------------------------------------------------------------------------------------------------

namespace
{
// Draws a downward triangle 20 wide and 18 high; the height drives the shadow step in the tests.
// The grain is created anew per call, and the 40 x 40 canvas leaves room below the tip at 28 for a
// shadow of about 8.
GraveloxTest::Render paintTriangle (bool enabled, bool highlighted, float scale, juce::Colour colour)
{
    Grain grain (128, 6061, 10.722768f, false);
    const juce::Point<float> a (10.0f, 10.0f), b (30.0f, 10.0f), c (20.0f, 28.0f);
    juce::Path shape;
    shape.addTriangle (a, b, c);
    return renderPaint (40, 40, scale,
                        [&] (juce::Graphics& g)
                        { paintIndicatorTriangle (g, shape, a, b, c, colour, grain, highlighted, 0.1f, enabled); });
}
} // namespace

TEST (IndicatorTriangle, EnabledDrawsItsColourWithAStraightDownShadow)
{
    for (float scale : { 1.0f, 2.0f })
    {
        const auto r = paintTriangle (true, false, scale, juce::Colour (0xffe4d317));
        const auto centre = r.at (20.0f, 16.0f);
        EXPECT_GT (centre.getRed(), 150);
        EXPECT_LT (centre.getBlue(), 60);
        const auto inked = r.inkLogical (3);
        // Shadow of six steps of clamp(0.09 x 18, 0.6, 1.35) = 1.35 straight down.
        EXPECT_NEAR (inked.getBottom(), 28.0f + 6 * 1.35f, 1.5f);
        EXPECT_NEAR (inked.getX(), 10.0f, 0.8f);
        EXPECT_NEAR (inked.getRight(), 30.0f, 0.8f);
        r.save ("indicator-enabled");
    }
}

TEST (IndicatorTriangle, DisabledIsGreyWithADiagonalShadow)
{
    const auto r = paintTriangle (false, false, 2.0f, juce::Colour (0xffe4d317));
    const auto centre = r.at (20.0f, 16.0f);
    // The same yellow goes in as for the enabled triangle, yet the centre must be near 94 x 0.9 =
    // 84.6 red and 97 x 0.9 = 87.3 green, so the colour argument does not decide the fill.
    EXPECT_NEAR (centre.getRed(), 94 * 0.9, 14);
    EXPECT_NEAR (centre.getGreen(), 97 * 0.9, 14);
    EXPECT_LT (std::abs ((int)centre.getRed() - (int)centre.getBlue()), 12);
    // The shadow could reach 30 + 1.06 = 31.06, so a right edge past 30.5 shows the sideways shift
    // while the left edge stays near 10.
    const auto inked = r.inkLogical (3);
    // Step min(0.082 x 18, 1.1) = 1.1: six steps reach 6.6 down and 0.16 x 6.6 to the right.
    EXPECT_GT (inked.getRight(), 30.5f);
    EXPECT_NEAR (inked.getX(), 10.0f, 0.8f);
    r.save ("indicator-disabled");
}

TEST (IndicatorTriangle, EmptyShapeDrawsNothing)
{
    Grain grain (128, 6061, 10.0f, false);
    juce::Path empty;
    const auto r =
        renderPaint (20, 20, 1.0f,
                     [&] (juce::Graphics& g)
                     { paintIndicatorTriangle (g, empty, {}, {}, {}, juce::Colours::red, grain, false, 0.0f, true); });
    EXPECT_TRUE (r.ink().isEmpty());
    // No rebuild of the grain shows that the empty shape is caught before a tile is made.
    EXPECT_EQ (grain.rebuilds, 0);
}

TEST (SurfaceCaches, ThousandSteadyRepaintsRebuildNothing)
{
    Grain grain (128, 5678, 3.0f, true), wellGrain (256, 6012, 0.06f, false);
    DitheredSurfaceCache surface;
    RecessedCache well;
    DitheredShadowCache shadow;
    PanelGradientCache panel;
    renderPaint (80, 120, 2.0f,
                 [&] (juce::Graphics& g)
                 {
                     // Repeating inside one renderPaint keeps the density at 2, so the four keys
                     // and both grain tiles stay the same. The arguments are constants; a single
                     // alternating key value would push its count above 1.
                     for (int i = 0; i < 1000; ++i)
                     {
                         surface.paint (g, { 2, 2, 60, 30 }, c0, c3, 6.0f, &grain, 1.5f, true);
                         well.paint (g, { 4.5f, 40, 40, 70 }, c2, c3, 3.0f, &wellGrain, 1.0f, 0.5f, 1.0f, 2.0f, 1.0f);
                         shadow.paint (g, { 0, 0, 80, 20 }, 12.0f, 0.2f, 0.8f);
                         panel.paint (g, { 0, 0, 80, 120 }, 40, 70.0f, 10.0f, c0, c1, c2, c3);
                     }
                 });
    EXPECT_EQ (surface.getRebuildCount(), 1);
    EXPECT_EQ (well.getRebuildCount(), 1);
    EXPECT_EQ (shadow.getRebuildCount(), 1);
    EXPECT_EQ (panel.getRebuildCount(), 1);
    EXPECT_EQ (grain.rebuilds, 1);
    EXPECT_EQ (wellGrain.rebuilds, 1);
}

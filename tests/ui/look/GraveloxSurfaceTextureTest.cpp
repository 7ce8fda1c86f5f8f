/*
 * Checks a 64 x 64 table of dither thresholds and a grain fill that caches the tile it paints
 * with. The table is compared value for value with a ranking rebuilt in the test. The grain tests
 * paint into off-screen images at a chosen scale, then read the pixels or the state that the fill
 * leaves on the Grain: its tile, its luminanceKey and its rebuilds count. That state carries over
 * from one fill to the next, so the order of fills within a test matters, and exact rebuild counts
 * hold only for a Grain that starts out fresh.
 */
#include "ui/look/GraveloxSurfaceTexture.h"
#include "support/RenderHarness.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cmath>
#include <vector>

using GraveloxSurfaceTexture::ditherThreshold;
using GraveloxSurfaceTexture::Grain;
using GraveloxTest::renderPaint;

namespace
{
// Exact match in size and pixels, with no tolerance. Two null images count as the same, since both
// are 0 x 0 and the loops never run.
bool sameImages (const juce::Image& a, const juce::Image& b)
{
    // Sizes must agree first, because the loops take their limits from a alone and use them to
    // index b.
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// The rendered image is thrown away: callers want the tile, key and rebuild count that the fill
// leaves in grain. The scale acts as the pixel density the tile is built for.
void fillAt (Grain& grain, float scale, juce::Colour base, juce::Rectangle<float> area = { 0, 0, 32, 32 })
{
    renderPaint (32, 32, scale, [&] (juce::Graphics& g) { grain.fill (g, area, base, false, true, 0.0f, {}); });
}
} // namespace

TEST (DitherThreshold, HoldsEveryRankOnceAndRepeatsEvery64)
{
    std::vector<float> values;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            values.push_back (ditherThreshold (x, y));
    std::sort (values.begin(), values.end());
    // Exact float comparison works here: k + 0.5 is representable and dividing by 4096, a power of
    // two, loses nothing. The values run from 0.5 / 4096 to 4095.5 / 4096, so 0 and 1 are never
    // reached, and a missing or doubled rank shifts the sorted list and fails.
    for (int k = 0; k < 4096; ++k)
        ASSERT_EQ (values[(size_t)k], ((float)k + 0.5f) / 4096.0f) << k;

    // The ranges start below zero on purpose. Masking with 63 wraps negatives upwards, so -70
    // becomes 58, where the % operator would give -6 and index outside the table.
    for (int y = -70; y < 140; y += 7)
        for (int x = -130; x < 200; x += 11)
        {
            EXPECT_EQ (ditherThreshold (x, y), ditherThreshold (x + 64, y - 64));
            EXPECT_EQ (ditherThreshold (x, y), ditherThreshold (x & 63, y & 63));
        }
}

TEST (DitherThreshold, RanksAHighPassedNoiseField)
{
    // Independent rebuild of the ranking: higher high-passed noise must get a higher threshold.
    std::vector<float> n (4096);
    // The seed and the drawing order, one float per cell and row by row, both have to match the
    // noise behind ditherThreshold. Changing either one gives other ranks.
    juce::Random random (1198678390);
    for (auto& v : n)
        v = random.nextFloat();
    // Neighbours wrap round the edges, so at (-1, 0) reads cell 63. Without the wrap the ranking
    // would differ along the border and the pattern would not tile.
    auto at = [&] (int x, int y) { return n[(size_t)((y & 63) * 64 + (x & 63))]; };
    std::vector<std::pair<float, int>> ranked;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            ranked.push_back (
                { at (x, y) - 0.25f * (at (x + 1, y) + at (x - 1, y) + at (x, y - 1) + at (x, y + 1)), y * 64 + x });
    // Pairs sort by score first and by cell index second, so equal scores still get one fixed
    // order.
    std::sort (ranked.begin(), ranked.end());
    for (size_t k = 0; k < ranked.size(); ++k)
    {
        // Undoes y * 64 + x: index 130 is column 2 of row 2.
        const int i = ranked[k].second;
        ASSERT_EQ (ditherThreshold (i % 64, i / 64), ((float)k + 0.5f) / 4096.0f) << k;
    }
}

TEST (Grain, LuminanceKeysStayInsideTheAlphaFormulas)
{
    // Black and white are pulled 8 levels in from the ends, to 8 and 247, so for them neither L
    // nor 255 - L comes out as zero. Mid greys such as 100 pass through unchanged.
    EXPECT_EQ (Grain::luminanceOf (juce::Colours::black), 8);
    EXPECT_EQ (Grain::luminanceOf (juce::Colours::white), 247);
    EXPECT_EQ (Grain::luminanceOf (juce::Colour (100, 100, 100)), 100);

    for (auto base : { juce::Colours::black, juce::Colours::white })
    {
        Grain grain (128, 1234, 10.0f, false);
        fillAt (grain, 1.0f, base);
        ASSERT_TRUE (grain.tile.isValid());
        // The key stores the pulled-in value, 8 or 247, rather than the raw 0 or 255.
        EXPECT_EQ (grain.luminanceKey, Grain::luminanceOf (base));
    }
}

// One pixel density and the tile side in pixels expected from it, for a tile of 128 logical units.
struct DensityCase
{
    const char* name;
    float density;
    int pixels;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failure would print the raw
// bytes of the struct.
inline void PrintTo (const DensityCase& c, std::ostream* os)
{
    *os << c.name;
}

class GrainDensity : public ::testing::TestWithParam<DensityCase>
{
};

TEST_P (GrainDensity, TileFollowsThePixelDensity)
{
    const auto& c = GetParam();
    Grain grain (128, 5678, 3.0f, true);
    fillAt (grain, c.density, juce::Colour (90, 90, 90));
    EXPECT_EQ (grain.tile.getWidth(), c.pixels);
    EXPECT_EQ (grain.tile.getHeight(), c.pixels);
    // The count starts at zero, so the first build already makes it 1.
    EXPECT_EQ (grain.rebuilds, 1);

    // The same density again reuses the tile; another density rebuilds it.
    fillAt (grain, c.density, juce::Colour (90, 90, 90));
    EXPECT_EQ (grain.rebuilds, 1);
    // Picks a density whose tile size differs from that of the current case. For 3.0 it has to be
    // 1.0, because 2.0 also gives 256 pixels.
    fillAt (grain, c.density == 1.0f ? 2.0f : 1.0f, juce::Colour (90, 90, 90));
    EXPECT_EQ (grain.rebuilds, 2);

    // Identical settings give identical tiles.
    Grain twin (128, 5678, 3.0f, true);
    fillAt (twin, c.density, juce::Colour (90, 90, 90));
    Grain again (128, 5678, 3.0f, true);
    fillAt (again, c.density, juce::Colour (90, 90, 90));
    EXPECT_TRUE (sameImages (twin.tile, again.tile));
}

// 128 x 1.3 is 166.4 and gives 166 pixels. 128 x 3 would be 384, but the side stops at 256, the
// same as for density 2. The names become test name suffixes, which may not contain a dot, hence
// "onePointThree".
INSTANTIATE_TEST_SUITE_P (Densities, GrainDensity,
                          ::testing::Values (DensityCase{ "one", 1.0f, 128 }, DensityCase{ "onePointThree", 1.3f, 166 },
                                             DensityCase{ "two", 2.0f, 256 }, DensityCase{ "threeCapped", 3.0f, 256 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (Grain, RebuildsOnlyWhenTheLuminanceKeyChanges)
{
    Grain grain (128, 1234, 1.5f, false);
    fillAt (grain, 1.0f, juce::Colour (60, 60, 60));
    fillAt (grain, 1.0f, juce::Colour (60, 60, 61)); // same rounded luminance
    // The 1 comes from the first fill. The second has a different base colour but the same key, so
    // nearby colours share a tile.
    EXPECT_EQ (grain.rebuilds, 1);
    fillAt (grain, 1.0f, juce::Colour (70, 70, 70));
    EXPECT_EQ (grain.rebuilds, 2);
    EXPECT_EQ (grain.luminanceKey, 70);
}

TEST (Grain, BadAreasDrawNothingAndBuildNoTile)
{
    Grain grain (128, 1234, 1.5f, false);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN and infinity need their own cases: a plain "width <= 0" test is false for both and would
    // let them through.
    for (auto area : { juce::Rectangle<float> (0, 0, 0, 10), juce::Rectangle<float> (0, 0, 10, -3),
                       juce::Rectangle<float> (0, 0, nan, 10), juce::Rectangle<float> (0, 0, inf, 10) })
    {
        const auto r =
            renderPaint (16, 16, 1.0f,
                         [&] (juce::Graphics& g) { grain.fill (g, area, juce::Colours::grey, false, true, 0.0f, {}); });
        // No background is painted, so any ink at all would have come from the fill.
        EXPECT_TRUE (r.ink().isEmpty());
    }
    // One Grain serves all four areas, so a zero here covers every one of them.
    EXPECT_EQ (grain.rebuilds, 0);
    EXPECT_FALSE (grain.tile.isValid());
}

struct FlatCase
{
    const char* name;
    int luminance;
    bool fine;
    float amplitude;
};

inline void PrintTo (const FlatCase& c, std::ostream* os)
{
    *os << c.name;
}

class GrainOverFlatSurface : public ::testing::TestWithParam<FlatCase>
{
};

// Lays grain over a flat grey and measures its effect twice: on the composited pixels, where 8-bit
// rounding plays a part, and on the tile's own alphas, where the balance can be held more tightly.
TEST_P (GrainOverFlatSurface, MeanShiftStaysNearZero)
{
    const auto& c = GetParam();
    const auto base = juce::Colour ((juce::uint8)c.luminance, (juce::uint8)c.luminance, (juce::uint8)c.luminance);
    Grain grain (128, 5678, c.amplitude, c.fine);
    // At scale 1 the 128 x 128 area has the size of one whole tile, so the mean is taken over a
    // full period of the pattern.
    const auto r = renderPaint (128, 128, 1.0f,
                                [&] (juce::Graphics& g)
                                {
                                    g.fillAll (base);
                                    grain.fill (g, { 0, 0, 128, 128 }, base, false, true, 0.0f, {});
                                });
    double mean = 0.0, spread = 0.0;
    for (int y = 0; y < 128; ++y)
        mean += r.rowMean (y, 1) / 128.0;
    // Spread is the largest distance of a single pixel from the base level. The base is grey, so
    // one channel is enough.
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            spread = std::max (spread, std::abs ((double)r.pixel (x, y).getGreen() - c.luminance));
    // The tile's own shift: white pixels lift by alpha x (255 - L), black ones lower by alpha x L.
    double shift = 0.0;
    for (int y = 0; y < grain.tile.getHeight(); ++y)
        for (int x = 0; x < grain.tile.getWidth(); ++x)
        {
            const auto p = grain.tile.getPixelAt (x, y);
            const double a = p.getFloatAlpha();
            // Red above 127 tells white from black. At L = 30 an alpha of 0.01 lifts by 2.25 when
            // white but lowers by only 0.3 when black, so the two need different alphas to
            // balance. Fully transparent pixels add nothing.
            shift += p.getRed() > 127 ? a * (255 - c.luminance) : -a * c.luminance;
        }
    shift /= grain.tile.getWidth() * grain.tile.getHeight();
    EXPECT_NEAR (shift, 0.0, 0.1);
    // Composited in 8 bits the mean also stays within a level.
    EXPECT_NEAR (mean, c.luminance, 0.75);
    EXPECT_GE (spread, 1.0); // the grain is visible at all
    // The limit grows with the amplitude, with 1.0 on top as room for rounding. Amplitude 6 gives
    // 3.856, so no pixel may be more than 3 whole levels away.
    EXPECT_LE (spread, c.amplitude * 0.476 + 1.0);
    r.save (juce::String ("grain-flat-") + c.name);
}

INSTANTIATE_TEST_SUITE_P (Surfaces, GrainOverFlatSurface,
                          ::testing::Values (FlatCase{ "darkEmbossed", 30, false, 4.0f },
                                             FlatCase{ "midEmbossed", 128, false, 6.0f },
                                             FlatCase{ "lightFine", 220, true, 3.7f },
                                             FlatCase{ "midFine", 128, true, 3.0f }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (Grain, AnAngleRotatesThePatternAboutTheAreaCentre)
{
    Grain grain (128, 5678, 12.0f, true);
    const juce::Colour base (128, 128, 128);
    auto paintAt = [&] (float angle)
    {
        return renderPaint (64, 64, 1.0f,
                            [&] (juce::Graphics& g)
                            {
                                g.fillAll (base);
                                grain.fill (g, { 0, 0, 64, 64 }, base, false, false, angle, {});
                            });
    };
    const auto straight = paintAt (0.0f);
    const auto turned = paintAt (juce::MathConstants<float>::halfPi);

    // A quarter turn about (32, 32) takes pixel (i, j) of the straight render to (63 - j, i).
    double rotatedDiff = 0.0, alignedDiff = 0.0;
    for (int j = 0; j < 64; ++j)
        for (int i = 0; i < 64; ++i)
        {
            const int s = straight.pixel (i, j).getGreen();
            rotatedDiff += std::abs (s - (int)turned.pixel (63 - j, i).getGreen());
            alignedDiff += std::abs (s - (int)turned.pixel (i, j).getGreen());
        }
    // The turned pattern need not match to the level, so the test compares two sums. The strict
    // "less than" also fails if the angle is ignored, as alignedDiff is then 0.
    EXPECT_LT (rotatedDiff, 0.25 * alignedDiff);

    // With angle 0 an offset shifts the pattern.
    const auto shifted = renderPaint (64, 64, 1.0f,
                                      [&] (juce::Graphics& g)
                                      {
                                          g.fillAll (base);
                                          grain.fill (g, { 0, 0, 64, 64 }, base, false, false, 0.0f, { 5.0f, 3.0f });
                                      });
    // Stopping at 58 keeps i + 5 and j + 3 inside the 64-pixel image. The offset is a whole number
    // of pixels at scale 1, so the values can be compared exactly.
    for (int j = 0; j < 58; ++j)
        for (int i = 0; i < 58; ++i)
            ASSERT_EQ (straight.pixel (i, j), shifted.pixel (i + 5, j + 3));
}

TEST (Grain, EllipseFillStaysInsideTheEllipse)
{
    Grain grain (128, 5678, 40.0f, true);
    const auto r =
        renderPaint (40, 40, 2.0f,
                     [&] (juce::Graphics& g) {
                         grain.fill (g, { 0, 0, 40, 40 }, juce::Colour (128, 128, 128), true, true, 0.0f, {});
                     });
    // At scale 2 the ellipse is a circle of radius 40 about (40, 40) in pixels. The centres of
    // these two corner pixels lie about 54 away, well outside its soft edge.
    EXPECT_EQ (r.pixel (1, 1).getAlpha(), 0);
    EXPECT_EQ (r.pixel (78, 78).getAlpha(), 0);
    EXPECT_GT (r.totalCoverage(), 0.0);
    // The ellipse path follows the density too: 128 x 2.
    EXPECT_EQ (grain.tile.getWidth(), 256);
}

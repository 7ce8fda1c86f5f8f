/*
 * Makes two repeating textures from seeded random numbers: a 64 by 64 table of dither thresholds
 * and the tile of a Grain. Grain::fill is the way in for grain: it turns the base colour into a
 * luminance, picks a pixel size for the display, calls createTile if the stored tile does not
 * match, and paints the tile as a repeating fill. The tile holds only white or black with varying
 * alpha, so the colour beneath shows through. fill replaces the stored tile without locking, so a
 * Grain must be used by one thread at a time.
 */
#include "ui/look/GraveloxSurfaceTexture.h"

#include "ui/look/GraveloxRounding.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <vector>

namespace GraveloxSurfaceTexture
{
namespace
{
// The dither code also writes this size as the mask 63 and as 4096, so they change together, and
// wrapping by mask needs a power of two.
constexpr int ditherSize = 64;
constexpr int ditherCount = ditherSize * ditherSize;

} // namespace

// High-passes white noise so that neighbouring thresholds tend to differ strongly, then replaces
// each value by its rank. Ranking uses each of the 4096 levels exactly once, so the thresholds are
// evenly spread however the noise fell.
std::array<float, 4096> makeDitherTable()
{
    std::array<float, ditherCount> noise{};
    juce::Random random (1198678390);
    for (auto& n : noise)
        n = random.nextFloat();

    std::array<float, ditherCount> high{};
    for (int y = 0; y < ditherSize; ++y)
        for (int x = 0; x < ditherSize; ++x)
        {
            // The mask wraps negative positions too: -1 reads column 63, so the table repeats
            // without a seam.
            auto at = [&] (int xx, int yy) { return noise[(size_t)((yy & 63) * ditherSize + (xx & 63))]; };
            high[(size_t)(y * ditherSize + x)] =
                at (x, y) - 0.25f * (at (x + 1, y) + at (x - 1, y) + at (x, y - 1) + at (x, y + 1));
        }

    // Ties are broken by index so every standard library gives the same table.
    std::array<int, ditherCount> order{};
    std::iota (order.begin(), order.end(), 0);
    std::sort (order.begin(), order.end(),
               [&] (int a, int b)
               {
                   const float ha = high[(size_t)a], hb = high[(size_t)b];
                   return ha < hb || (ha == hb && a < b);
               });

    std::array<float, ditherCount> thresholds{};
    // The half step keeps thresholds off both ends: rank 0 gives about 0.00012 and rank 4095 about
    // 0.99988.
    for (int k = 0; k < ditherCount; ++k)
        thresholds[(size_t)order[(size_t)k]] = ((float)k + 0.5f) * (1.0f / 4096.0f);
    return thresholds;
}

namespace
{
using Field = std::vector<float>;

// Separable (1, 4, 6, 4, 1) / 16 blur with wrap-around, rows then columns.
Field blur (const Field& in, int size)
{
    Field rows (in.size()), out (in.size());
    auto wrap = [size] (int v) { return (v % size + size) % size; };
    const size_t n = (size_t)size;
    for (size_t y = 0; y < n; ++y)
    {
        const float* row = in.data() + y * n;
        float* dst = rows.data() + y * n;
        auto tap = [&] (int x)
        {
            return (row[wrap (x - 2)] + 4.0f * row[wrap (x - 1)] + 6.0f * row[x] + 4.0f * row[wrap (x + 1)] +
                    row[wrap (x + 2)]) *
                   (1.0f / 16.0f);
        };
        // Only the two columns at each edge wrap.
        for (int x = 0; x < std::min (2, size); ++x)
            dst[x] = tap (x);
        for (int x = 2; x < size - 2; ++x)
            dst[x] = (row[x - 2] + 4.0f * row[x - 1] + 6.0f * row[x] + 4.0f * row[x + 1] + row[x + 2]) * (1.0f / 16.0f);
        // Starting no lower than 2 avoids repeating columns in tiny fields: at size 3 the first
        // loop does 0 and 1, and this one only 2.
        for (int x = std::max (2, size - 2); x < size; ++x)
            dst[x] = tap (x);
    }
    for (int y = 0; y < size; ++y)
    {
        const float* r0 = rows.data() + (size_t)wrap (y - 2) * n;
        const float* r1 = rows.data() + (size_t)wrap (y - 1) * n;
        const float* r2 = rows.data() + (size_t)y * n;
        const float* r3 = rows.data() + (size_t)wrap (y + 1) * n;
        const float* r4 = rows.data() + (size_t)wrap (y + 2) * n;
        float* dst = out.data() + (size_t)y * n;
        for (size_t x = 0; x < n; ++x)
            dst[x] = (r0[x] + 4.0f * r1[x] + 6.0f * r2[x] + 4.0f * r3[x] + r4[x]) * (1.0f / 16.0f);
    }
    return out;
}
} // namespace

float ditherThreshold (int x, int y) noexcept
{
    static const std::array<float, ditherCount> thresholds = makeDitherTable();
    return thresholds[(size_t)((y & 63) * ditherSize + (x & 63))];
}

int Grain::luminanceOf (juce::Colour c) noexcept
{
    const float l = 0.2126f * (float)c.getRed() + 0.7152f * (float)c.getGreen() + 0.0722f * (float)c.getBlue();
    // The limits keep both luminance and 255 - luminance at 8 or more, so createTile can divide by
    // either.
    return std::clamp (GraveloxRounding::nearestEven (l), 8, 247);
}

// Scatters soft splats, filters them, evens out the contrast and stores the result as alpha. Cell
// counts come from tileSize and only lengths scale with size, so a denser tile shows the same
// pattern in finer pixels.
void Grain::createTile (int luminance, int size)
{
    if (size <= 0 || tileSize <= 0)
        return;

    juce::Random random (seed);
    // Discarding tileSize^2 values keeps the splat sequence identical at every density.
    for (int i = 0; i < tileSize * tileSize; ++i)
        random.nextFloat();

    const float s = (float)size;
    const float o = s / (float)tileSize;
    const size_t count = (size_t)size * (size_t)size;
    Field splat (count, 0.0f);

    struct Layer
    {
        int n;
        float rLo, rHi, q;
    };
    Layer layers[2];
    if (fineSplats)
    {
        // With tileSize 128 and splatScale 1 the layers have 40 and 22 cells a side. At least one
        // cell is kept, since the cell width below divides by n.
        const float t = splatScale;
        layers[0] = { std::max (1, GraveloxRounding::nearestEven ((float)tileSize / (3.2f * t))), 1.5f * t * o,
                      2.8f * t * o, 1.0f };
        layers[1] = { std::max (1, GraveloxRounding::nearestEven ((float)tileSize / (5.8f * t))), 2.8f * t * o,
                      4.2f * t * o, 0.28f };
    }
    else
    {
        layers[0] = { std::max (1, GraveloxRounding::nearestEven ((float)tileSize / 5.5f)), 2.8f * o, 4.8f * o, 1.0f };
        layers[1] = { std::max (1, GraveloxRounding::nearestEven ((float)tileSize / 9.0f)), 4.5f * o, 7.0f * o, 0.32f };
    }

    for (const auto& layer : layers)
    {
        const float c = s / (float)layer.n;
        for (int j = 0; j < layer.n; ++j)
            for (int k = 0; k < layer.n; ++k)
            {
                // Four numbers are drawn per cell in a fixed order; changing that alters the whole
                // pattern. The jitter moves a centre at most 0.47 of a cell from the middle, so it
                // stays in its cell and the cover is even.
                const float u1 = random.nextFloat();
                const float u2 = random.nextFloat();
                const float u3 = random.nextFloat();
                const float u4 = random.nextFloat();
                const float cx = ((float)k + 0.5f + (u1 - 0.5f) * 0.94f) * c;
                const float cy = ((float)j + 0.5f + (u2 - 0.5f) * 0.94f) * c;
                const float r = layer.rLo + (layer.rHi - layer.rLo) * u3;
                const float w = (0.55f + 0.9f * u4) * layer.q;
                const float r2 = r * r;
                const int x0 = (int)std::floor (cx - r), x1 = (int)std::ceil (cx + r);
                const int y0 = (int)std::floor (cy - r), y1 = (int)std::ceil (cy + r);
                for (int Y = y0; Y <= y1; ++Y)
                {
                    // Rows and columns wrap, so a splat cut by one edge continues at the opposite
                    // one and the tile repeats without a seam.
                    const int row = ((Y % size) + size) % size;
                    const float dy = (float)Y - cy;
                    for (int X = x0; X <= x1; ++X)
                    {
                        const float dx = (float)X - cx;
                        const float q = (dx * dx + dy * dy) / r2;
                        if (q < 1.0f)
                        {
                            const int col = ((X % size) + size) % size;
                            // Smooth fall-off: half way out q is 0.25 and the squared factor
                            // 0.5625; at the rim it reaches zero without a step.
                            const float f = 1.0f - q;
                            splat[(size_t)row * (size_t)size + (size_t)col] += w * f * f;
                        }
                    }
                }
            }
    }

    Field low = blur (splat, size);
    // The blur kernel is fixed in pixels while splats grow with o, so dense tiles get three passes
    // instead of one.
    if (o >= 1.5f)
    {
        const Field once = blur (low, size);
        low = blur (once, size);
    }
    const Field lower = blur (low, size);

    Field band (count);
    if (fineSplats)
    {
        for (size_t i = 0; i < count; ++i)
            band[i] = 0.7f * (splat[i] - low[i]) + 0.3f * (low[i] - lower[i]);
    }
    else
    {
        // Differences between opposite neighbours, weighted towards the vertical, turn the blurred
        // field into a relief; the lookup wraps to keep the edges seamless.
        auto at = [&] (int x, int y) { return low[(size_t)(((y + size) % size) * size + (x + size) % size)]; };
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                const size_t i = (size_t)(y * size + x);
                band[i] = 0.68f * (at (x, y + 1) - at (x, y - 1)) + 0.24f * (at (x + 1, y) - at (x - 1, y)) +
                          0.18f * (low[i] - lower[i]);
            }
    }

    double sum = 0.0, squares = 0.0;
    for (float b : band)
    {
        sum += (double)b;
        squares += (double)b * (double)b;
    }
    const double n = (double)count;
    const float mean = (float)(sum / n);
    // The floor prevents a division by zero for a flat field. The values are scaled to a spread of
    // 0.44 and softly limited by tanh; since that can shift the average, the mean is taken again
    // to balance light and dark.
    const double variance = std::max (squares / n - (double)mean * (double)mean, 1e-12);
    const float k = (float)(0.44 / std::sqrt (variance));
    double sum2 = 0.0;
    for (float& b : band)
    {
        b = std::tanh ((b - mean) * k);
        sum2 += (double)b;
    }
    const float mean2 = (float)(sum2 / n);

    juce::Image image (juce::Image::ARGB, size, size, true, juce::SoftwareImageType());
    {
        juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
        // White at alpha a raises a level L by a * (255 - L), and black lowers it by a * L. On
        // luminance 55 a change of g levels therefore needs alpha g / 200 upwards and g / 55
        // downwards.
        const float toWhite = 1.0f / (float)(255 - luminance);
        const float toBlack = 1.0f / (float)luminance;
        for (int y = 0; y < size; ++y)
        {
            auto* line = reinterpret_cast<juce::PixelARGB*> (data.getLinePointer (y));
            for (int x = 0; x < size; ++x)
            {
                const float g =
                    std::clamp (band[(size_t)(y * size + x)] - mean2, -1.0f, 1.0f) * amplitude * 0.28f * 1.7f;
                const float alpha =
                    g >= 0.0f ? std::clamp (g * toWhite, 0.0f, 1.0f) : std::clamp (-g * toBlack, 0.0f, 1.0f);
                const auto a = (juce::uint8)GraveloxRounding::nearestEven (alpha * 255.0f);
                const juce::uint8 c = g >= 0.0f ? a : 0; // premultiplied white or black
                line[x].setARGB (a, c, c, c);
            }
        }
    }
    tile = image;
    luminanceKey = luminance;
    ++rebuilds;
}

void Grain::fill (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour base, bool ellipse,
                  bool usePhysicalScale, float angle, juce::Point<float> offset)
{
    if (! (area.getWidth() > 0.0f && area.getHeight() > 0.0f) || ! std::isfinite (area.getRight()) ||
        ! std::isfinite (area.getBottom()) || tileSize <= 0)
        return;

    const int luminance = luminanceOf (base);
    float density = 1.0f;
    if (usePhysicalScale)
    {
        const float f = g.getInternalContext().getPhysicalPixelScaleFactor();
        density = std::isfinite (f) ? std::clamp (f, 1.0f, 2.0f) : 1.0f;
    }
    // A tile of 128 at display scale 1.25 gets 160 pixels; scale 3 is limited to 2 and gets 256.
    const int pixels = std::max (tileSize, GraveloxRounding::nearestEven ((double)tileSize * (double)density));

    // One tile is kept, so alternating between base colours of different luminance rebuilds it
    // each time. Seed and amplitude are not part of this test.
    if (! tile.isValid() || luminance != luminanceKey || pixels != tile.getWidth())
        createTile (luminance, pixels);

    juce::Graphics::ScopedSaveState saved (g);
    // Brings the tile back to tileSize units, for instance by 0.8 from 160 pixels to 128, so
    // density does not change the size of the grain.
    auto transform = juce::AffineTransform::scale ((float)tileSize / (float)pixels).translated (offset);
    if (angle != 0.0f)
    {
        transform = transform.rotated (angle, area.getCentreX(), area.getCentreY());
        g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
    }
    g.setFillType (juce::FillType (tile, transform));
    if (ellipse)
        g.fillEllipse (area);
    else
        g.fillRect (area);
}
} // namespace GraveloxSurfaceTexture

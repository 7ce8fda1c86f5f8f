/*
 * Renders a rounded gradient panel pixel by pixel into an image and stretches that image over the
 * requested area. A call first compares its inputs with those of the last render; on a difference
 * it writes gradient, shading and edge coverage, lays the grain on top, and stores image and
 * inputs together. The area's position is not among the compared inputs, so a moved surface is
 * drawn from the cache.
 */
#include "ui/look/DitheredSurfaceCache.h"

#include "ui/look/SurfacePixels.h"

namespace GraveloxSurfaceTexture
{
void DitheredSurfaceCache::paint (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour top, juce::Colour bottom,
                                  float cornerRadius, Grain* grain, float grainInset, bool shaded)
{
    using namespace Pixels;
    if (! isDrawable (area) || ! std::isfinite (cornerRadius) || ! std::isfinite (grainInset))
        return;

    // Above a density of 3 the image stops growing and is enlarged when drawn, which bounds its
    // memory and render time.
    const float s = std::min (densityOf (g), 3.0f);
    const float w = area.getWidth(), h = area.getHeight();
    const int W = std::max (1, (int)std::ceil (w * s));
    const int H = std::max (1, (int)std::ceil (h * s));
    const float r = clampedRadius (cornerRadius, w, h);

    // Both sizes are compared because rounding up hides small changes: at density 2, widths 10.1
    // and 10.4 both give 21 pixels. The grain is compared by address, so altering a Grain in place
    // keeps the cached image.
    const bool same = image.isValid() && image.getWidth() == W && image.getHeight() == H && width == w && height == h &&
                      radius == r && topColour == top && bottomColour == bottom && grainUsed == grain &&
                      inset == grainInset && shadedUsed == shaded;
    if (! same)
    {
        juce::Image built (juce::Image::ARGB, W, H, true, juce::SoftwareImageType());
        const float sx = (float)W / w, sy = (float)H / h;
        // Half a pixel's diagonal in area units, about 0.354 at 2 pixels per unit. A pixel centre
        // at least this far outside the outline has no part inside, and one this far inside is
        // fully covered, so just the band between needs sampling.
        const float e = 0.5f * std::sqrt (1.0f / (sx * sx) + 1.0f / (sy * sy));
        {
            juce::Image::BitmapData data (built, juce::Image::BitmapData::readWrite);
            for (int j = 0; j < H; ++j)
            {
                const float t = std::clamp (((float)j + 0.5f) / (float)H, 0.0f, 1.0f);
                float K = 1.0f;
                // The shading is continuous: the factor stays 1 down to t = 0.44, falls to 0.974
                // at 0.74 and to 0.915 at the bottom edge. At t = 0.59 it is 0.987. Alpha is not
                // shaded.
                if (shaded && t > 0.44f)
                    K = t <= 0.74f ? 1.0f - (t - 0.44f) * 0.026f / 0.3f
                                   : 1.0f - ((t - 0.74f) * 0.059f / 0.26f + 0.026f);
                const float cr = mix ((float)top.getRed(), (float)bottom.getRed(), t) * K;
                const float cg = mix ((float)top.getGreen(), (float)bottom.getGreen(), t) * K;
                const float cb = mix ((float)top.getBlue(), (float)bottom.getBlue(), t) * K;
                const float ca = mix (top.getFloatAlpha(), bottom.getFloatAlpha(), t);
                auto* line = reinterpret_cast<juce::PixelARGB*> (data.getLinePointer (j));
                const float py = ((float)j + 0.5f) / sy;
                for (int i = 0; i < W; ++i)
                {
                    const float px = ((float)i + 0.5f) / sx;
                    const float d = roundedBoxDistance (px, py, w, h, r);
                    if (d >= e)
                        continue;
                    float coverage = 1.0f;
                    if (d > -e)
                    {
                        static constexpr float offsets[] = { 0.125f, 0.375f, 0.625f, 0.875f };
                        int inside = 0;
                        for (float oy : offsets)
                            for (float ox : offsets)
                                if (roundedBoxDistance (((float)i + ox) / sx, ((float)j + oy) / sy, w, h, r) <= 0.0f)
                                    ++inside;
                        if (inside == 0)
                            continue;
                        // With 4 of the 16 sample points inside and an opaque colour, alpha is
                        // 63.75, rounded to 64.
                        coverage = (float)inside / 16.0f;
                    }
                    const int alpha = std::min (255, GraveloxRounding::nearestEven (coverage * 255.0f * ca));
                    setPixel (line + i, (juce::uint8)alpha, dithered (cr, i, j), dithered (cg, i, j),
                              dithered (cb, i, j));
                }
            }
        }

        if (grain != nullptr)
        {
            // An inset of half the width or height leaves no inner area, and the grain is then
            // skipped.
            const float iw = std::max (0.0f, w - 2.0f * grainInset);
            const float ih = std::max (0.0f, h - 2.0f * grainInset);
            if (iw > 0.0f && ih > 0.0f)
            {
                juce::Graphics ig (built);
                ig.addTransform (juce::AffineTransform::scale (sx, sy));
                const juce::Rectangle<float> inner (grainInset, grainInset, iw, ih);
                juce::Path clip;
                // Reducing the radius by the inset keeps the grain's corners concentric with the
                // surface's.
                clip.addRoundedRectangle (inner, std::max (0.0f, r - grainInset));
                ig.reduceClipRegion (clip);
                grain->fill (ig, inner, top.interpolatedWith (bottom, 0.5f), false, true, 0.0f, {});
            }
        }

        image = built;
        width = w;
        height = h;
        radius = r;
        inset = grainInset;
        topColour = top;
        bottomColour = bottom;
        grainUsed = grain;
        shadedUsed = shaded;
        ++rebuilds;
    }

    juce::Graphics::ScopedSaveState saved (g);
    // drawImage uses the context's current opacity, so a caller's earlier setting would otherwise
    // fade the surface.
    g.setOpacity (1.0f);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (image, area);
}
} // namespace GraveloxSurfaceTexture

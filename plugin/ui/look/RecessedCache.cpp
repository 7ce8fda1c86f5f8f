/*
 * Renders a rounded inset well pixel by pixel into a cached image and draws that image at the
 * area's place. paint leaves early on unusable input, then compares its arguments and the pixel
 * density with those of the last build. A rebuild multiplies a vertical gradient by row and column
 * shading, blends in the rim, dithers, and paints the optional grain on top. The grain is compared
 * by pointer, so changing settings inside the same Grain object does not cause a rebuild.
 */
#include "ui/look/RecessedCache.h"

#include "ui/look/SurfacePixels.h"

#include <vector>

namespace GraveloxSurfaceTexture
{
void RecessedCache::paint (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour top, juce::Colour bottom,
                           float cornerRadius, Grain* grain, float innerShade, float rimHighlight, float shadowSize,
                           float topShadeDepth, float bottomShade)
{
    using namespace Pixels;
    if (! isDrawable (area) || ! std::isfinite (cornerRadius))
        return;
    // A NaN never equals itself, so letting one through would force a rebuild on every paint.
    for (float v : { innerShade, rimHighlight, shadowSize, topShadeDepth, bottomShade })
        if (! std::isfinite (v))
            return;

    const float s = densityOf (g);
    const float ax = area.getX(), ay = area.getY(), w = area.getWidth(), h = area.getHeight();
    // The image starts on a whole logical pixel with a margin of one around the area, which leaves
    // room for the soft edge. For ax = 10.3 and w = 20, x0 is 9 and bw is 23.
    const float x0 = std::floor (ax) - 1.0f, y0 = std::floor (ay) - 1.0f;
    const float bw = std::max (0.0f, std::ceil (ax + w) - std::floor (ax) + 2.0f);
    const float bh = std::max (0.0f, std::ceil (ay + h) - std::floor (ay) + 2.0f);

    const bool same = image.isValid() && x == ax && y == ay && width == w && height == h && topColour == top &&
                      bottomColour == bottom && density == s && radius == cornerRadius && inner == innerShade &&
                      rim == rimHighlight && shadow == shadowSize && topDepth == topShadeDepth &&
                      bottomDark == bottomShade && grainUsed == grain;
    if (! same)
    {
        const int W = std::max (1, (int)std::ceil (bw * s));
        const int H = std::max (1, (int)std::ceil (bh * s));
        juce::Image built (juce::Image::ARGB, W, H, true, juce::SoftwareImageType());

        const float m = std::min (w, h);
        const float r = clampedRadius (cornerRadius, w, h);
        // A is the basic shading depth, from which B (top) and C (sides) derive. With m = 40,
        // shadowSize 1 and topShadeDepth 2 they are 3.8, 7.6 and 3.04. When A is 0, all the
        // shading and the rim drop out.
        const float A = std::min (0.095f * m, 8.0f) * std::clamp (shadowSize, 0.0f, 1.0f);
        const float B = std::min (std::clamp (topShadeDepth, 0.0f, 6.0f) * A, h);
        const float C = 0.8f * A;
        const float a0 = std::clamp (0.3f * innerShade, 0.0f, 1.0f);
        const float a1 = std::clamp (0.11f * innerShade, 0.0f, 1.0f);
        const float aS = std::clamp (0.23f * innerShade, 0.0f, 1.0f);
        const float bk = 0.1f * std::clamp (bottomShade, 0.0f, 1.0f);
        const float D = std::min (0.018f * m, 0.75f);

        // Side shading depends on the column alone, so it is worked out once rather than for each
        // row. With innerShade 1 the factor is 0.77 at a wall and reaches 1 at distance C.
        std::vector<float> column ((size_t)W, 1.0f);
        if (C > 0.0f)
            for (int i = 0; i < W; ++i)
            {
                const float u = ((float)i + 0.5f) / s + x0 - ax;
                const float l = std::clamp (1.0f - u / C, 0.0f, 1.0f);
                const float rr = std::clamp (1.0f - (w - u) / C, 0.0f, 1.0f);
                column[(size_t)i] = (1.0f - rr * aS) * (1.0f - l * aS);
            }

        {
            static constexpr float profileX[] = { 0.0f, 0.42f, 1.0f };
            // With innerShade 1 the table holds 0.7 at the top edge, 0.89 at 42 percent of B and 1
            // at B.
            const float profileY[] = { 1.0f - a0, 1.0f - a1, 1.0f };
            juce::Image::BitmapData data (built, juce::Image::BitmapData::readWrite);
            for (int j = 0; j < H; ++j)
            {
                // Pixel centre relative to the area's top; it is negative in the upper margin,
                // hence the clamps that follow.
                const float v = ((float)j + 0.5f) / s + y0 - ay;
                const float t = std::clamp (v / h, 0.0f, 1.0f);
                float rowFactor = 1.0f;
                if (B > 0.0f)
                    rowFactor = profile (profileX, profileY, std::clamp (v / B, 0.0f, 1.0f));
                if (A > 0.0f)
                {
                    // Rises from 0 to 1 over the last 0.53 A above the bottom edge, where
                    // bottomShade 1 darkens by 10 percent.
                    const float e2 = std::clamp (1.0f - (h - v) / (0.53f * A), 0.0f, 1.0f);
                    rowFactor *= 1.0f - e2 * bk;
                }
                const float baseR = mix ((float)top.getRed(), (float)bottom.getRed(), t) * rowFactor;
                const float baseG = mix ((float)top.getGreen(), (float)bottom.getGreen(), t) * rowFactor;
                const float baseB = mix ((float)top.getBlue(), (float)bottom.getBlue(), t) * rowFactor;
                // The share of this pixel row covered by a band of thickness D lying against the
                // bottom edge. With h = 40, D = 0.72 and density 1, the row at v = 39.5 gets 0.72
                // before rimHighlight scales it.
                const float rimRow = std::clamp (
                    std::clamp ((0.5f / s + 0.5f * D - std::abs (v - (h - 0.5f * D))) * s, 0.0f, 1.0f) * rimHighlight,
                    0.0f, 1.0f);
                auto* line = reinterpret_cast<juce::PixelARGB*> (data.getLinePointer (j));
                for (int i = 0; i < W; ++i)
                {
                    const float u = ((float)i + 0.5f) / s + x0 - ax;
                    const float d = roundedBoxDistance (u, v, w, h, r);
                    // The edge is softened over one device pixel: distance 0 gives half coverage,
                    // and half a pixel further out gives none. Skipped pixels keep the
                    // transparency the image was created with.
                    const float coverage = std::clamp (0.5f - d * s, 0.0f, 1.0f);
                    if (coverage <= 0.0f)
                        continue;
                    const float f = column[(size_t)i];
                    float cr = baseR * f, cg = baseG * f, cb = baseB * f;
                    // The rim stays on the straight stretch between the rounded corners.
                    if (A > 0.0f && D > 0.0f && u >= r && u <= w - r && rimRow > 0.0f)
                    {
                        cr += (255.0f - cr) * rimRow;
                        cg += (255.0f - cg) * rimRow;
                        cb += (255.0f - cb) * rimRow;
                    }
                    const int alpha = GraveloxRounding::nearestEven (coverage * 255.0f);
                    setPixel (line + i, (juce::uint8)alpha, dithered (cr, i, j), dithered (cg, i, j),
                              dithered (cb, i, j));
                }
            }
        }

        if (grain != nullptr)
        {
            juce::Graphics ig (built);
            // Maps logical (x0, y0) to the image's first pixel, so the grain can be drawn with the
            // same area coordinates as the caller's.
            ig.addTransform (juce::AffineTransform::translation (-x0, -y0).scaled (s));
            juce::Path clip;
            clip.addRoundedRectangle (area, r);
            ig.reduceClipRegion (clip);
            // The midpoint of the two colours stands for the whole well when the grain picks its
            // luminance.
            grain->fill (ig, area, top.interpolatedWith (bottom, 0.5f), false, false, 0.0f, {});
        }

        // The raw arguments are stored, not their clamped forms, because the next call compares
        // raw arguments.
        image = built;
        x = ax;
        y = ay;
        width = w;
        height = h;
        topColour = top;
        bottomColour = bottom;
        density = s;
        radius = cornerRadius;
        inner = innerShade;
        rim = rimHighlight;
        shadow = shadowSize;
        topDepth = topShadeDepth;
        bottomDark = bottomShade;
        grainUsed = grain;
        ++rebuilds;
    }

    juce::Graphics::ScopedSaveState saved (g);
    // Image drawing uses the context's current opacity, so one left by the caller would fade the
    // well.
    g.setOpacity (1.0f);
    g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / s).translated (x0, y0));
}
} // namespace GraveloxSurfaceTexture

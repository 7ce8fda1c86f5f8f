/*
 * Draws a dithered black fade from one narrow cached strip, used as a repeating image fill. The
 * strip is rebuilt when density, depth or strength changes; area and opacity apply at draw time,
 * so moving or fading the shade reuses it.
 */
#include "ui/look/DitheredShadowCache.h"

#include "ui/look/SurfacePixels.h"

namespace GraveloxSurfaceTexture
{
void DitheredShadowCache::paint (juce::Graphics& g, juce::Rectangle<float> area, float depth, float strength,
                                 float opacity)
{
    using namespace Pixels;
    if (! isDrawable (area) || ! (depth > 0.0f) || ! (strength > 0.0f) || ! (opacity > 0.0f) ||
        ! std::isfinite (depth) || ! std::isfinite (strength))
        return;

    const float s = densityOf (g);
    const int H = std::max (1, (int)std::ceil (s * depth));
    if (! (image.isValid() && image.getHeight() == H && density == s && depthUsed == depth && strengthUsed == strength))
    {
        juce::Image built (juce::Image::ARGB, 64, H, true, juce::SoftwareImageType());
        {
            juce::Image::BitmapData data (built, juce::Image::BitmapData::writeOnly);
            for (int j = 0; j < H; ++j)
            {
                const float f = ((float)j + 0.5f) / (s * depth);
                // With strength 0.5, depth 4 and density 2, row 0 has f = 0.0625 and a level of
                // about 14.9; a threshold of 0.3 then gives floor (15.2) = 15, so alpha 120.
                const float level = 255.0f * strength * (1.0f - std::min (f, 1.0f)) / 8.0f;
                auto* line = reinterpret_cast<juce::PixelARGB*> (data.getLinePointer (j));
                for (int i = 0; i < 64; ++i)
                {
                    const float a = 8.0f * std::floor (level + ditherThreshold (i, j));
                    line[i].setARGB ((juce::uint8)std::clamp (a, 0.0f, 255.0f), 0, 0, 0);
                }
            }
        }
        image = built;
        density = s;
        depthUsed = depth;
        strengthUsed = strength;
        ++rebuilds;
    }

    juce::Graphics::ScopedSaveState saved (g);
    g.setFillType (juce::FillType (image, juce::AffineTransform::scale (1.0f / s).translated (area.getTopLeft())));
    // Has to follow setFillType, which replaces the whole fill, its opacity included.
    g.setOpacity (std::min (1.0f, opacity));
    g.fillRect (area);
}
} // namespace GraveloxSurfaceTexture

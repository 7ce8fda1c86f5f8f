/*
 * Renders a two-section vertical gradient into a narrow strip and fills the requested area by
 * repeating it. paint compares its inputs with those of the last build, renders again on a
 * mismatch, and then draws through an image fill scaled back to logical units.
 */
#include "ui/look/PanelGradientCache.h"

#include "ui/look/SurfacePixels.h"

namespace GraveloxSurfaceTexture
{
void PanelGradientCache::paint (juce::Graphics& g, juce::Rectangle<int> area, int splitY, float lowerHeight,
                                float glowHeight, juce::Colour c0, juce::Colour c1, juce::Colour c2, juce::Colour c3)
{
    using namespace Pixels;
    if (area.getWidth() <= 0 || area.getHeight() <= 0 || splitY <= 0 || ! (lowerHeight > 0.0f) ||
        ! std::isfinite (lowerHeight) || ! std::isfinite (glowHeight))
        return;

    const float s = densityOf (g);
    // The image fill repeats vertically as well, so a strip that is too short would start again
    // with the upper section. With splitY 60 and lowerHeight 300.5 the gradient needs 361 + 2 =
    // 363 logical pixels.
    const int needed = std::max (area.getHeight(), (int)std::ceil ((float)splitY + lowerHeight) + 2);
    // Height is only a lower limit, while the other inputs must match exactly.
    const bool same = image.isValid() && density == s && split == splitY && lower == lowerHeight &&
                      glow == glowHeight && colours[0] == c0 && colours[1] == c1 && colours[2] == c2 &&
                      colours[3] == c3 && builtHeight >= needed;
    if (! same)
    {
        const int H = std::max (1, (int)std::ceil ((float)needed * s));
        // The 64 columns equal the period of the dither table, which lets the pattern repeat
        // sideways without a seam.
        juce::Image built (juce::Image::RGB, 64, H, false, juce::SoftwareImageType());
        static constexpr float shadeX[] = { 0.0f, 0.26f, 0.62f, 1.0f };
        static constexpr float shadeY[] = { 0.46f, 0.70f, 0.925f, 1.0f };
        static constexpr float glowX[] = { 0.0f, 0.45f, 1.0f };
        static constexpr float glowY[] = { 0.88f, 0.935f, 1.0f };
        {
            juce::Image::BitmapData data (built, juce::Image::BitmapData::writeOnly);
            for (int j = 0; j < H; ++j)
            {
                // Samples the pixel's centre in logical units: row 0 at density 2 is y = 0.25.
                const float y = ((float)j + 0.5f) / s;
                float cr, cg, cb;
                if (y < (float)splitY)
                {
                    const float t = std::clamp (y / (float)splitY, 0.0f, 1.0f);
                    cr = mix ((float)c0.getRed(), (float)c1.getRed(), t);
                    cg = mix ((float)c0.getGreen(), (float)c1.getGreen(), t);
                    cb = mix ((float)c0.getBlue(), (float)c1.getBlue(), t);
                }
                else
                {
                    const float yl = y - (float)splitY;
                    const float t = std::clamp (yl / lowerHeight, 0.0f, 1.0f);
                    // The shade table runs from 0.46 at the split to 1 at 78 percent of
                    // lowerHeight; the second table multiplies in over glowHeight, and the test
                    // keeps a zero height out of the division.
                    float K = profile (shadeX, shadeY, std::clamp (yl / (0.78f * lowerHeight), 0.0f, 1.0f));
                    if (glowHeight > 0.0f)
                        K *= profile (glowX, glowY, std::clamp (yl / glowHeight, 0.0f, 1.0f));
                    cr = mix ((float)c2.getRed(), (float)c3.getRed(), t) * K;
                    cg = mix ((float)c2.getGreen(), (float)c3.getGreen(), t) * K;
                    cb = mix ((float)c2.getBlue(), (float)c3.getBlue(), t) * K;
                }
                for (int i = 0; i < 64; ++i)
                    data.setPixelColour (i, j,
                                         juce::Colour (dithered (cr, i, j), dithered (cg, i, j), dithered (cb, i, j)));
            }
        }
        // A new input that affects the pixels has to be stored here and compared in same, or a
        // stale strip would be drawn.
        image = built;
        density = s;
        split = splitY;
        lower = lowerHeight;
        glow = glowHeight;
        builtHeight = needed;
        colours[0] = c0;
        colours[1] = c1;
        colours[2] = c2;
        colours[3] = c3;
        ++rebuilds;
    }

    juce::Graphics::ScopedSaveState saved (g);
    g.setFillType (juce::FillType (image, juce::AffineTransform::scale (1.0f / s)));
    g.fillRect (area);
}
} // namespace GraveloxSurfaceTexture

/*
 * Adjusts the contrast of rendered pixels by table lookup, so the per-pixel work needs no floating
 * point. The constructor fills the table for the initial factor, and drawing goes through
 * applyEffect to applyToArea, which just reads that table. A changed factor therefore has no
 * effect until updateTable has run.
 */
#include "ui/look/GraveloxContrastEffect.h"

#include <algorithm>
#include <cmath>

GraveloxContrastEffect::GraveloxContrastEffect()
{
    updateTable();
}

void GraveloxContrastEffect::updateTable()
{
    for (int i = 0; i < 256; ++i)
    {
        // The clamp must come before the narrowing cast, or extreme levels would wrap around. With
        // contrast 1.5, level 200 becomes 236, while level 20 gives -34 and is stored as 0.
        const auto mapped = std::lround ((float)(i - 128) * contrast + 128.0f);
        table[(size_t)i] = (std::uint8_t)std::clamp (mapped, 0L, 255L);
    }
}

void GraveloxContrastEffect::applyToArea (juce::Image& image, juce::Rectangle<int> area) const
{
    if (! image.isValid())
        return;

    const auto format = image.getFormat();
    if (format != juce::Image::RGB && format != juce::Image::ARGB)
        return;

    area = area.getIntersection (image.getBounds());
    if (area.isEmpty())
        return;

    juce::Image::BitmapData data (image, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                  juce::Image::BitmapData::readWrite);
    const auto* lut = table.data();

    if (format == juce::Image::RGB)
    {
        // All three channels share the table, so the byte order within a pixel does not matter.
        for (int y = 0; y < data.height; ++y)
        {
            auto* p = data.getLinePointer (y);
            // Tightly packed pixels let a row be treated as one run of bytes; any padding after
            // width * 3 is left alone.
            if (data.pixelStride == 3)
            {
                const int bytes = data.width * 3;
                for (int i = 0; i < bytes; ++i)
                    p[i] = lut[p[i]];
            }
            else
            {
                for (int x = 0; x < data.width; ++x, p += data.pixelStride)
                {
                    p[0] = lut[p[0]];
                    p[1] = lut[p[1]];
                    p[2] = lut[p[2]];
                }
            }
        }
        return;
    }

    constexpr int ia = juce::PixelARGB::indexA;
    constexpr int ir = juce::PixelARGB::indexR;
    constexpr int ig = juce::PixelARGB::indexG;
    constexpr int ib = juce::PixelARGB::indexB;

    for (int y = 0; y < data.height; ++y)
    {
        auto* p = data.getLinePointer (y);
        for (int x = 0; x < data.width; ++x, p += data.pixelStride)
        {
            const unsigned a = p[ia];
            // Skipping clear pixels also keeps the division by alpha below from dividing by zero.
            if (a == 0)
                continue;

            if (a == 255)
            {
                p[ir] = lut[p[ir]];
                p[ig] = lut[p[ig]];
                p[ib] = lut[p[ib]];
                continue;
            }

            // Premultiplied colour has to be divided by alpha before the lookup and multiplied
            // again afterwards. With contrast 2, alpha 128 and c 64, straight is 127, the table
            // gives 126 and the result is 63. The min keeps the index inside the table if a colour
            // exceeds its alpha.
            const auto remap = [lut, a] (std::uint8_t c)
            {
                const unsigned straight = std::min (c * 255u / a, 255u);
                return (std::uint8_t) ((lut[straight] * a + 127u) >> 8);
            };
            p[ir] = remap (p[ir]);
            p[ig] = remap (p[ig]);
            p[ib] = remap (p[ib]);
        }
    }
}

void GraveloxContrastEffect::applyEffect (juce::Image& image, juce::Graphics& g, float, float alpha)
{
    applyToArea (image, image.getBounds());
    g.setOpacity (alpha);
    g.drawImageAt (image, 0, 0);
}

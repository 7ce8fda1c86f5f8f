#pragma once

#include "ui/look/GraveloxRounding.h"
#include "ui/look/GraveloxSurfaceTexture.h"

#include <algorithm>
#include <cmath>

/** Small pixel helpers shared by the cached surface painters. */
namespace GraveloxSurfaceTexture::Pixels
{
/** Density of a context: its physical pixel scale factor, at least 1. */
inline float densityOf (juce::Graphics& g)
{
    const float s = g.getInternalContext().getPhysicalPixelScaleFactor();
    return std::isfinite (s) ? std::max (1.0f, s) : 1.0f;
}

/** A channel value 0..255 quantised with the dither threshold of image pixel (i, j). */
inline juce::uint8 dithered (float value, int i, int j) noexcept
{
    const float q = std::floor (value + ditherThreshold (i, j));
    return (juce::uint8)std::clamp (q, 0.0f, 255.0f);
}

/** Rounded-box distance of (px, py) to a box of w x h at the origin with corner radius r (negative inside). */
inline float roundedBoxDistance (float px, float py, float w, float h, float r) noexcept
{
    const float qx = std::abs (px - 0.5f * w) - (0.5f * w - r);
    const float qy = std::abs (py - 0.5f * h) - (0.5f * h - r);
    const float ox = std::max (qx, 0.0f);
    const float oy = std::max (qy, 0.0f);
    return std::min (std::max (qx, qy), 0.0f) + std::sqrt (ox * ox + oy * oy) - r;
}

/** A corner radius clamped to 0..half the short side. */
inline float clampedRadius (float radius, float w, float h) noexcept
{
    if (! (radius >= 0.0f))
        return 0.0f;
    return std::min (radius, 0.5f * std::min (w, h));
}

/** Area usable by a painter: finite with positive width and height. */
inline bool isDrawable (juce::Rectangle<float> a) noexcept
{
    return std::isfinite (a.getX()) && std::isfinite (a.getY()) && std::isfinite (a.getWidth()) &&
           std::isfinite (a.getHeight()) && a.getWidth() > 0.0f && a.getHeight() > 0.0f;
}

/** Linear interpolation of one channel. */
inline float mix (float a, float b, float t) noexcept
{
    return a + (b - a) * t;
}

/** Piecewise-linear profile through points (x0, y0), (x1, y1), ... for x in [x0, xn]. */
template <size_t N> inline float profile (const float (&xs)[N], const float (&ys)[N], float x) noexcept
{
    if (x <= xs[0])
        return ys[0];
    for (size_t k = 1; k < N; ++k)
        if (x <= xs[k])
            return ys[k - 1] + (ys[k] - ys[k - 1]) * (x - xs[k - 1]) / (xs[k] - xs[k - 1]);
    return ys[N - 1];
}

/** Writes an unpremultiplied colour into a premultiplied ARGB pixel. */
inline void setPixel (juce::PixelARGB* p, juce::uint8 a, juce::uint8 r, juce::uint8 g, juce::uint8 b) noexcept
{
    p->setARGB (a, r, g, b);
    p->premultiply();
}
} // namespace GraveloxSurfaceTexture::Pixels

/*
 * Builds small filter-curve icons as open paths and strokes them. makePath selects the shape from
 * the type number and scales fixed proportions by the size around the centre point; draw adds
 * colour and line width. Both shelf icons come from one helper, the high shelf being its mirror
 * image.
 */
#include "ui/look/GraveloxEqGlyph.h"

#include <cmath>

namespace
{
void addLowShelf (juce::Path& p, float x, float y, float s)
{
    for (int line = 0; line < 2; ++line)
    {
        const float sign = line == 0 ? -1.0f : 1.0f;
        for (int k = 0; k < 28; ++k)
        {
            const float u = (float)k / 27.0f;
            // The power delays the bend and the quintic on the next line flattens both ends; half
            // the height is reached at about u = 0.67 instead of 0.5.
            const float q = std::pow (u, 1.75f);
            const float e = q * q * q * (10.0f + q * (6.0f * q - 15.0f));
            const juce::Point<float> pt (x - 0.62f * s + 1.04f * s * u, (y + sign * 0.36f * s) - sign * 0.36f * s * e);
            if (k == 0)
                p.startNewSubPath (pt);
            else
                p.lineTo (pt);
        }
    }
    p.startNewSubPath (x + 0.42f * s, y);
    p.lineTo (x + 0.58f * s, y);
}
} // namespace

juce::Path GraveloxEqGlyph::makePath (int type, float x, float y, float s)
{
    juce::Path p;
    // The negated comparison also rejects a NaN size, which s <= 0 would let through.
    if (! (s > 0.0f) || ! std::isfinite (s) || ! std::isfinite (x) || ! std::isfinite (y))
        return p;
    switch (type)
    {
        case 0:
            p.startNewSubPath (x - 0.58f * s, y + 0.48f * s);
            p.cubicTo (x - 0.32f * s, y + 0.48f * s, x - 0.12f * s, y + 0.48f * s, x - 0.02f * s, y - 0.05f * s);
            p.cubicTo (x + 0.1f * s, y - 0.48f * s, x + 0.28f * s, y - 0.48f * s, x + 0.58f * s, y - 0.48f * s);
            break;
        case 4:
            p.startNewSubPath (x - 0.58f * s, y - 0.48f * s);
            p.cubicTo (x - 0.28f * s, y - 0.48f * s, x - 0.1f * s, y - 0.48f * s, x + 0.02f * s, y + 0.05f * s);
            p.cubicTo (x + 0.12f * s, y + 0.48f * s, x + 0.32f * s, y + 0.48f * s, x + 0.58f * s, y + 0.48f * s);
            break;
        case 2:
            p.startNewSubPath (x - 0.58f * s, y);
            p.cubicTo (x - 0.32f * s, y, x - 0.18f * s, y - 0.48f * s, x, y - 0.48f * s);
            p.cubicTo (x + 0.18f * s, y - 0.48f * s, x + 0.32f * s, y, x + 0.58f * s, y);
            break;
        case 1:
            addLowShelf (p, x, y, s);
            break;
        case 3:
        {
            juce::Path low;
            addLowShelf (low, x, y, s);
            // Scaling by -1 flips about x = 0, so the shift by 2x must follow to bring the icon
            // back: with x = 50, a point at 40 lands on 60.
            p.addPath (low, juce::AffineTransform::scale (-1.0f, 1.0f).translated (2.0f * x, 0.0f));
            break;
        }
        case 5:
            for (int i = 0; i < 3; ++i)
            {
                static constexpr float heights[] = { 0.9f, 0.67f, 0.46f };
                // Bells sit 0.49 s apart and are 0.44 s wide, which leaves a gap of 0.05 s between
                // neighbours.
                const float c = x + (0.49f * (float)i - 0.49f) * s;
                const float b = y + 0.36f * s;
                const float q = b - heights[i] * s;
                const float e = 0.22f * s;
                p.startNewSubPath (c - e, b);
                p.cubicTo (c - 0.4f * e, b, c - 0.38f * e, q, c, q);
                p.cubicTo (c + 0.38f * e, q, c + 0.4f * e, b, c + e, b);
            }
            break;
        default:
            break;
    }
    return p;
}

void GraveloxEqGlyph::draw (juce::Graphics& g, int type, float x, float y, float size, float alpha, juce::Colour colour)
{
    const auto path = makePath (type, x, y, size);
    if (path.isEmpty())
        return;
    // withAlpha replaces any alpha the passed colour had.
    g.setColour (colour.darker (0.1f).withAlpha (alpha));
    g.strokePath (path, juce::PathStrokeType (strokeWidthFor (size), juce::PathStrokeType::curved,
                                              juce::PathStrokeType::rounded));
}

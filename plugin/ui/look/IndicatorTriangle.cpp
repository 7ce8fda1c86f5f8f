/*
 * Paints a triangular handle in layers from back to front: six shifted shadow copies, a vertical
 * body gradient, grain and edge bands clipped to the outline, a thin dark stroke and, when
 * enabled, a light line under edge a-b. Nearly every size derives from m, the short side of the
 * shape's bounds, with limits that keep details from vanishing or growing too heavy. Shadow, body
 * and clip follow shape while the edge effects follow a, b and c, so both must describe the same
 * triangle.
 */
#include "ui/look/IndicatorTriangle.h"

#include <algorithm>
#include <cmath>

namespace GraveloxSurfaceTexture
{
void paintIndicatorTriangle (juce::Graphics& g, const juce::Path& shape, juce::Point<float> a, juce::Point<float> b,
                             juce::Point<float> c, juce::Colour colour, Grain& grain, bool highlighted, float darken,
                             bool enabled)
{
    const auto bounds = shape.getBounds();
    // Right and bottom each add a position to a size, so these two checks catch a non-finite value
    // in any of the four bounds.
    if (bounds.isEmpty() || ! std::isfinite (bounds.getRight()) || ! std::isfinite (bounds.getBottom()) ||
        ! std::isfinite (darken))
        return;

    juce::Graphics::ScopedSaveState saved (g);

    const juce::Colour base = enabled ? colour : juce::Colour (94, 97, 101);
    const juce::Colour body = base.darker (darken);
    const juce::Colour hi = body.brighter (highlighted ? 0.08f : 0.0f);
    const float m = std::min (bounds.getWidth(), bounds.getHeight());
    const float k = 0.085f * m;
    const float outlineWidth = k < 0.55f ? 0.55f : std::min (k, 1.3f);

    static constexpr float enabledAlphas[] = { 0.43f, 0.29f, 0.19f, 0.115f, 0.055f, 0.019f };
    static constexpr float disabledAlphas[] = { 0.28f, 0.2f, 0.13f, 0.075f, 0.038f, 0.017f };
    // With m = 10, k is 0.85 and the enabled step is 0.9, which puts the shadow copies 0.9 to 5.4
    // below the shape.
    const float step = enabled ? (k < 0.55f ? 0.6f : std::clamp (0.09f * m, 0.6f, 1.35f))
                               : (k < 0.55f ? std::max (0.082f * m, 0.45f) : std::min (0.082f * m, 1.1f));
    // The farthest and faintest copy goes first, and the overlapping alphas add up to a shadow
    // that is darkest next to the body.
    for (int i = 5; i >= 0; --i)
    {
        const float di = (float)(i + 1) * step;
        const auto shift = enabled ? juce::AffineTransform::translation (0.0f, di)
                                   : juce::AffineTransform::translation (0.16f * di, di);
        g.setColour (juce::Colours::black.withAlpha (enabled ? enabledAlphas[i] : disabledAlphas[i]));
        g.fillPath (shape, shift);
    }

    {
        juce::ColourGradient gradient (hi.brighter (enabled ? 0.065f : 0.035f), bounds.getCentreX(), bounds.getY(),
                                       hi.darker (enabled ? 0.075f : 0.055f), bounds.getCentreX(), bounds.getBottom(),
                                       false);
        gradient.addColour (0.5, hi);
        g.setGradientFill (gradient);
        g.fillPath (shape);
    }

    {
        // The clip confines the grain, which fills the whole bounding box, and must end before the
        // outline, whose stroke straddles the edge.
        juce::Graphics::ScopedSaveState clipped (g);
        g.reduceClipRegion (shape);
        grain.fill (g, bounds, hi, false, false, 0.0f, {});

        const auto centroid = (a + b + c) / 3.0f;
        auto edgeLight = [&] (juce::Point<float> p0, juce::Point<float> p1)
        {
            const float len = p0.getDistanceFrom (p1);
            const auto e = p1 - p0;
            const auto toC = centroid - p0;
            // The cross product divided by the edge length is the centroid's distance from the
            // edge. Moving both ends the fraction fr towards the centroid gives a parallel inner
            // edge wd away: wd 0.6 at distance 4 gives 0.15. The 0.3 cap keeps bands narrow on
            // tiny triangles.
            const float dist = std::abs (e.x * toC.y - e.y * toC.x) / std::max (len, 0.001f);
            const float wd = std::clamp (0.045f * m, 0.45f, 0.75f);
            const float fr = std::min (wd / std::max (dist, 0.001f), 0.3f);
            const auto q1 = p1 + (centroid - p1) * fr;
            const auto q0 = p0 + (centroid - p0) * fr;
            // Positive when the centroid lies below the edge's midpoint, so upper edges get white
            // and lower ones black. With m = 10 and a drop of 2 this is 2 / 3.5, about 0.57.
            const float facing =
                std::clamp ((centroid.y - 0.5f * (p0.y + p1.y)) / std::max (0.35f * m, 1.0f), -1.0f, 1.0f);
            const juce::Colour light =
                facing < 0.0f
                    ? juce::Colours::black.withAlpha (-0.32f * facing)
                    : juce::Colours::white.withAlpha ((highlighted ? 0.43f : 0.35f) * facing / (0.6f * darken + 1.0f));
            juce::Path quad;
            quad.startNewSubPath (p0);
            quad.lineTo (p1);
            quad.lineTo (q1);
            quad.lineTo (q0);
            quad.closeSubPath();
            const auto outer = (p0 + p1) * 0.5f;
            const auto innerMid = (q0 + q1) * 0.5f;
            g.setGradientFill (juce::ColourGradient (light, outer, light.withAlpha (0.0f), innerMid, false));
            g.fillPath (quad);
        };
        // An enabled handle gets the line at the end of the function on this edge instead of a
        // band.
        if (! enabled)
            edgeLight (a, b);
        edgeLight (b, c);
        edgeLight (c, a);
    }

    g.setColour (juce::Colours::black.withAlpha (0.4f));
    g.strokePath (shape, juce::PathStrokeType (0.35f * outlineWidth, juce::PathStrokeType::curved,
                                               juce::PathStrokeType::rounded));

    if (enabled)
    {
        juce::Graphics::ScopedSaveState clipped (g);
        g.reduceClipRegion (shape);
        const float lw = std::clamp (0.028f * m, 0.4f, 0.65f);
        // The floor avoids dividing by zero when a and b coincide.
        const float len = std::max (a.getDistanceFrom (b), 0.001f);
        const float cut = std::min (0.12f * len, 0.8f);
        const auto dir = (b - a) / len;
        // The line is shortened at both ends and moved down by 0.7 of its width, so on a level
        // edge it lies wholly inside the shape.
        const auto p0 = a + dir * cut + juce::Point<float> (0.0f, 0.7f * lw);
        const auto p1 = b - dir * cut + juce::Point<float> (0.0f, 0.7f * lw);
        g.setColour (juce::Colours::white.withAlpha (highlighted ? 0.49f : 0.38f));
        g.drawLine ({ p0, p1 }, lw);
    }
}
} // namespace GraveloxSurfaceTexture

#pragma once

#include "ui/look/GraveloxSurfaceTexture.h"

namespace GraveloxSurfaceTexture
{
/** Draws a shaded triangular slider handle (shadow, body gradient, grain, edge lights, outline and, when
    enabled, a top highlight). a, b, c are the triangle's corners, a-b its top edge; shape is its outline.
    A disabled handle ignores colour and is drawn grey. Leaves the context's state unchanged. */
void paintIndicatorTriangle (juce::Graphics& g, const juce::Path& shape, juce::Point<float> a, juce::Point<float> b,
                             juce::Point<float> c, juce::Colour colour, Grain& grain, bool highlighted, float darken,
                             bool enabled);
} // namespace GraveloxSurfaceTexture

/*
 * Shades the top strip of the component on both sides of a chosen span and draws a line down each
 * end of that span, working everything out from the public fields on each paint.
 */
#include "ui/views/AnalyzerFrameOverlay.h"

#include <algorithm>

AnalyzerFrameOverlay::AnalyzerFrameOverlay()
{
    setInterceptsMouseClicks (false, false);
}

AnalyzerFrameOverlay::~AnalyzerFrameOverlay() = default;

void AnalyzerFrameOverlay::paint (juce::Graphics& g)
{
    const float w = (float)getWidth(), h = (float)getHeight();
    if (w < 4.0f || h < 4.0f)
        return;
    const float half = 0.5f * lineWidth;
    // The lower bound wins when the strip is thinner than a line.
    const float d = std::max (std::min (darkenedHeight, h - half), half);
    const float startX = std::clamp (spanStart * w, 0.0f, w);
    float endX = spanEnd * w;
    if (startX > endX)
        return;
    endX = std::min (w, endX);
    if (! (startX < endX))
        return;

    g.setColour (juce::Colours::black.withAlpha (0.19f));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, startX, d));
    g.fillRect (juce::Rectangle<float> (endX, 0.0f, w - endX, d));

    g.setColour (lineColour);
    const float stroke = std::max (0.65f * lineWidth, 0.7f);
    // An end within half a line width of the component's side gets no line, so the default span 0
    // to 1 draws none.
    if (startX > half)
        g.drawLine (startX, 0.0f, startX, d, stroke);
    if (endX < w - half)
        g.drawLine (endX, 0.0f, endX, d, stroke);
}

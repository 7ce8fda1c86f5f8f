#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A passive frame over the analyser: darkens the strip above a span of its width and marks the span's
    edges. Takes no mouse clicks. */
class AnalyzerFrameOverlay : public juce::Component
{
public:
    AnalyzerFrameOverlay();
    ~AnalyzerFrameOverlay() override;

    void paint (juce::Graphics& g) override;

    juce::Colour lineColour;
    float spanStart = 0.0f;      ///< fraction of the width
    float spanEnd = 1.0f;        ///< fraction of the width
    float darkenedHeight = 0.0f; ///< px
    float lineWidth = 1.0f;      ///< px
};

#pragma once

#include "ui/look/GraveloxPopupResizeGrip.h"
#include "ui/look/GraveloxSurfaceTexture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The contextual help bubble: a dark grained card with the title in the accent colour and a word-wrapped
    body whose first "\nTip: " becomes a "TIP" paragraph. Its corner grip scales it keeping the aspect ratio.
    The editor writes the public fields, places and shows it. Message thread only. */
class GraveloxHelpPopup : public juce::Component
{
public:
    GraveloxHelpPopup();
    ~GraveloxHelpPopup() override = default;

    std::function<void (int, int)> onResized; ///< width and height in pixels at the end of each grip drag

    GraveloxSurfaceTexture::Grain grain{ 256, 4321, 0.922158f, false, 1.0f };
    juce::String title; ///< heading; empty draws none
    juce::String body;  ///< help text, optionally with one "\nTip: "
    juce::Colour accentColour{ juce::Colours::gold };
    juce::Font headingFont; ///< only typeface and style are used
    juce::Font bodyFont;    ///< only typeface and style are used
    float uiScale = 1.0f;   ///< the editor's scale, max(0.1, editor width / 1184)
    GraveloxPopupResizeGrip resizeGrip;
    bool resizing = false;                  ///< a grip drag is running
    juce::Rectangle<int> resizeStartBounds; ///< bounds in the parent at the press

    /** Drawing scale for a bubble width w in pixels (w / 450, at least 0.1; uiScale when w <= 0). */
    float drawingScaleFor (int w) const noexcept;

    /** Lays the body out word-wrapped at width (at least 80) and drawing scale k. */
    void createBodyLayout (juce::TextLayout& layout, int width, float k) const;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void gripPressed();
    void gripDragged (int dx, int dy);
    void gripReleased();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraveloxHelpPopup)
};

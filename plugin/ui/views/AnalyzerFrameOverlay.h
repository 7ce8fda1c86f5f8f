#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Frame drawn over the analyser; always hidden for now, with the analyser's bounds. */
class AnalyzerFrameOverlay : public juce::Component
{
public:
    AnalyzerFrameOverlay()
    {
        setInterceptsMouseClicks (false, false);
        setVisible (false);
    }
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The corner grip that resizes a pop-up: reports drags as offsets from the press point. */
class GraveloxPopupResizeGrip : public juce::Component
{
public:
    GraveloxPopupResizeGrip();

    std::function<void()> onDragStart;     ///< the grip was pressed
    std::function<void()> onDragEnd;       ///< the grip was released
    std::function<void (int, int)> onDrag; ///< screen offset (dx, dy) from the press point
    juce::Point<int> pressPosition;        ///< screen position of the press

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
};

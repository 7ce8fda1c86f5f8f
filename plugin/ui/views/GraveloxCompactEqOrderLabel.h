#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** A label that shows and drag-edits one number of a sidechain-EQ point: the filter slope (order, shown as
    whole dB/oct), the harmonic count ("x") or the harmonic spread (one decimal, " %"). A vertical drag changes
    the value in steps from the press; a double-click opens the ordinary label editor when the owner allows it. */
class GraveloxCompactEqOrderLabel : public juce::Label
{
public:
    GraveloxCompactEqOrderLabel() = default;
    ~GraveloxCompactEqOrderLabel() override;

    std::function<void()> onDragStart;          ///< a left press started a drag
    std::function<void()> onDragEnd;            ///< the drag ended (mouse-up or double-click)
    std::function<void (double)> onValueChange; ///< a drag step changed the value

    bool dragging = false;
    int dragStartY = 0;          ///< screen y at the press
    double dragStartValue = 2.0; ///< value at the press
    double value = 2.0;          ///< current value in the mode's unit
    double minimum = 1.0;        ///< lower limit, set by the owner per mode and type
    bool harmonicMode = false;   ///< whole-number count 1..64
    bool spreadMode = false;     ///< percentage 0..100; takes precedence over harmonicMode

    /** Sets value and text without notification. */
    void setPlainOrder (double v);
    /** Upper limit of the current mode. */
    double upperLimit() const noexcept { return spreadMode ? 100.0 : (harmonicMode ? 64.0 : 16.0); }

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;

private:
    void endDrag();
};

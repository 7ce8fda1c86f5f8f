#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The gain-reduction-limit slider beside the meter. Its value v (0 to 48.1, steps of 0.1) is unlimited below
    0.05, else a limit at 48.1 - v dB of reduction; the thumb sits at that depth on the meter's zoomed scale
    (top 0 dB, bottom meterZoomRange). A double-click goes to onDoubleClick when set. */
class PresetResetSlider : public juce::Slider
{
public:
    PresetResetSlider() = default;
    ~PresetResetSlider() override = default;

    std::function<void()> onDoubleClick; ///< replaces the framework's double-click when set
    float meterZoomRange = 24.0f;        ///< the meter's displayed depth in dB

    void mouseDoubleClick (const juce::MouseEvent& e) override;

    /** Thumb position (0 bottom .. 1 top) to value; the lowest 0.0175 gives 0 (unlimited). */
    double proportionOfLengthToValue (double proportion) override;

    /** Value to thumb position; unlimited and limits deeper than the zoom range sit at the bottom. */
    double valueToProportionOfLength (double value) override;
};

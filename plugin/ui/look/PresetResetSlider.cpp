/*
 * Converts between value and thumb position on a scale set by meterZoomRange, and routes
 * double-clicks to a callback if one is set.
 */
#include "ui/look/PresetResetSlider.h"

#include "ui/look/GraveloxRounding.h"

#include <algorithm>
#include <cmath>

void PresetResetSlider::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (onDoubleClick)
        onDoubleClick();
    else
        juce::Slider::mouseDoubleClick (e);
}

double PresetResetSlider::valueToProportionOfLength (double v)
{
    if (! (v >= 0.05))
        return 0.0;
    const double z = (double)meterZoomRange;
    const double d = GraveloxRounding::nearestTenthAwayFromZero (std::clamp (48.1 - v, 0.0, 48.0));
    // A limit deeper than the zoom range sits at the bottom, where unlimited sits.
    if (d > z || ! (z > 0.0))
        return 0.0;
    // Limits use the track above 0.035: value 36.1 at zoom 24 has d = 12 and lands at 0.5175.
    return 0.035 + 0.965 * std::clamp (1.0 - d / z, 0.0, 1.0);
}

double PresetResetSlider::proportionOfLengthToValue (double p)
{
    // Positions from 0.0175 to 0.035 give the deepest limit on the scale; NaN gives 0.
    if (! (p >= 0.0175))
        return 0.0;
    const double z = std::isfinite (meterZoomRange) ? (double)meterZoomRange : 0.0;
    const double t = std::max ((p - 0.035) / 0.965, 0.0);
    const double d = std::max ((1.0 - std::min (t, 1.0)) * z, 0.0);
    return GraveloxRounding::nearestTenthAwayFromZero (48.1 - std::min (d, 48.0));
}

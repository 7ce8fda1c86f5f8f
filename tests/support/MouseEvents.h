#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace GraveloxTest
{
/** The time stamp of a synthesised event: a fixed day, one millisecond after the previous event's, so two
    events built apart never look like one event delivered twice, however fast the machine runs. */
inline juce::Time nextEventTime()
{
    static juce::int64 last = 1767225600000; // 2026-01-01 00:00 UTC, in milliseconds
    return juce::Time (++last);
}

/** A synthesised mouse event on component at a local position (main mouse source, no buttons unless given). */
inline juce::MouseEvent mouseEventAt (juce::Component& component, juce::Point<float> position, int clicks = 1,
                                      juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier)
{
    const auto now = nextEventTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, modifiers,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now, position, now, clicks,
                             false);
}
} // namespace GraveloxTest

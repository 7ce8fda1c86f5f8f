#pragma once

#include <juce_core/juce_core.h>

/** Number texts that read the same whatever C or C++ locale the host process has set: JUCE's
    String (double, int) formats through a stream that takes the global C++ locale, so a host that sets a
    decimal-comma locale would get "2,50", which no parser of ours reads back. */
namespace GraveloxNumberText
{
/** `value` in fixed notation with `decimals` (1 to 20) digits after the point, as String (value, decimals)
    writes it under the classic locale. */
juce::String fixed (double value, int decimals);

/** Reads a whole decimal number ("12", "1.5", "-0.25") with a point, whatever the locale; false for
    anything else (nothing is read from a leading part). */
bool parse (const juce::String& text, double& out);
} // namespace GraveloxNumberText

#pragma once

#include <array>
#include <cstddef>

/** The gain-reduction meter's displayed ranges. */
namespace GraveloxMeterZoom
{
/** Displayed ranges in dB, index 0 (narrowest) to 5 (widest). */
inline constexpr std::array<float, 6> ranges{ 4.0f, 8.0f, 12.0f, 24.0f, 36.0f, 48.0f };

/** Index of the 24 dB range, used whenever a stored range is not one of the six. */
inline constexpr int defaultIndex = 3;

/** Index of the range that equals `rangeDb` exactly, else `defaultIndex`. */
constexpr int indexOf (float rangeDb)
{
    for (int i = 0; i < (int)ranges.size(); ++i)
        if (ranges[(std::size_t)i] == rangeDb)
            return i;
    return defaultIndex;
}
} // namespace GraveloxMeterZoom

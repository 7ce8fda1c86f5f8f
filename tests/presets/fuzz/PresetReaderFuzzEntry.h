#pragma once

#include <cstddef>
#include <cstdint>

namespace GraveloxFuzz
{
/** Feeds bytes to the preset reader, the reset-value reader and the settings reader as file text would arrive
    (no disk). False when a reader broke one of its promises (an accepted value outside its parameter's range,
    accepted settings nested deeper than their bound). */
bool readPresetBytes (const uint8_t* data, size_t size);
} // namespace GraveloxFuzz

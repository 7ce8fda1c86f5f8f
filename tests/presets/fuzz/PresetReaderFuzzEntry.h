#pragma once

#include <cstddef>
#include <cstdint>

namespace GraveloxFuzz
{
/** Feeds bytes to the preset reader and the reset-value reader as file text would arrive (no disk).
    False when a reader broke one of its promises (an accepted value outside its parameter's range). */
bool readPresetBytes (const uint8_t* data, size_t size);
} // namespace GraveloxFuzz

#pragma once

#include <cstdint>

namespace GraveloxMB
{
/** Where the crossovers lie and which band (or none) owns each segment between them. */
struct BandLayout
{
    /** Number of crossovers, 0..10. */
    int32_t count = 0;
    /** Bit b set when band b is present only because it is soloed while switched off. */
    int32_t soloForcedMask = 0;
    /** Crossover frequencies in Hz, ascending; entries at or above count are 0. */
    float crossovers[10] = {};
    /** Owner band 0..4 of segment k = 0..count, or -1 for a gap; entries above count are -1. */
    int32_t segmentBand[11] = { -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1 };
};
} // namespace GraveloxMB

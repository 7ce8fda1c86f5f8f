#pragma once

#include "dsp/multiband/GraveloxMB.h"

#include <array>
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

/** The layout of count bands (1..5) with the given switches (bit b for band b), solo band (-1 or
    outside 0..count-1 for none) and sanitised ordered ranges. topEdge is the frequency at or above
    which a high edge adds no crossover (the highest usable edge minus 0.001 Hz). Pure. */
BandLayout deriveBandLayout (int count, int enabledMask, int soloBand, const std::array<BandRange, 5>& ranges,
                             float topEdge) noexcept;

/** True when the two layouts differ at most in their crossover frequencies and the crossover latency
    that goes with the next layout equals the current one's. */
bool sameBandStructure (const BandLayout& current, int currentLatency, const BandLayout& next,
                        int nextLatency) noexcept;
} // namespace GraveloxMB

/*
 * Turns up to five frequency ranges into an ascending list of crossovers and the band that owns
 * each segment between them, -1 marking a segment no band owns. Ranges must arrive in ascending
 * order, because each edge is compared only with the last crossover written. A second function
 * tells whether two such layouts differ in more than crossover positions.
 */
#include "dsp/multiband/BandLayout.h"

#include <cmath>

namespace GraveloxMB
{
BandLayout deriveBandLayout (int count, int enabledMask, int soloBand, const std::array<BandRange, 5>& ranges,
                             float topEdge) noexcept
{
    BandLayout layout;
    const int n = count < 1 ? 1 : (count > 5 ? 5 : count);

    int enabled = enabledMask & 0x1f;
    if (soloBand >= 0 && soloBand < n)
    {
        // Taken before the solo bit is set below, so it is non-zero only when solo switches on a
        // disabled band.
        layout.soloForcedMask = (1 << soloBand) & ~enabled;
        enabled |= 1 << soloBand;
    }

    // Ranges 20..200 and 500..topEdge, both enabled, give crossovers {200, 500} and owners {0, -1,
    // 1}.
    int k = 0;
    for (int b = 0; b < n; ++b)
    {
        const int owner = (enabled & (1 << b)) != 0 ? b : -1;
        const float low = ranges[(size_t)b].low;
        const float high = ranges[(size_t)b].high;

        if (low > 20.0f)
        {
            // A band that starts where the previous one ended takes over the segment begun there.
            if (k > 0 && std::abs (layout.crossovers[k - 1] - low) < 0.001f)
            {
                layout.segmentBand[k] = owner;
            }
            else
            {
                layout.crossovers[k] = low;
                ++k;
                layout.segmentBand[k] = owner;
            }
        }
        else
        {
            layout.segmentBand[k] = owner;
        }

        if (high < topEdge)
        {
            if (k > 0 && std::abs (layout.crossovers[k - 1] - high) < 0.001f)
            {
                layout.segmentBand[k] = -1; // a band of zero width owns nothing
            }
            else
            {
                layout.crossovers[k] = high;
                ++k;
                layout.segmentBand[k] = -1;
            }
        }
    }
    layout.count = k;
    return layout;
}

// Crossover frequencies are not compared, so moving an edge alone still returns true.
bool sameBandStructure (const BandLayout& current, int currentLatency, const BandLayout& next, int nextLatency) noexcept
{
    if (current.count != next.count || current.soloForcedMask != next.soloForcedMask || currentLatency != nextLatency)
        return false;
    for (int k = 0; k <= current.count && k < 11; ++k)
        if (current.segmentBand[k] != next.segmentBand[k])
            return false;
    return true;
}
} // namespace GraveloxMB

/*
 * Delays a signal by whole samples through a ring owned by the caller, either in block copies or
 * sample by sample while two taps are cross-faded. Both routes read the old ring content before
 * storing the new input, and neither advances the caller's write index or the fade position. With
 * a delay above 0, output must not overlap input, as it is filled before the input reaches the
 * ring.
 */
#include "dsp/multiband/GraveloxDelayCopy.h"

#include <algorithm>
#include <cstring>

namespace GraveloxDelayCopy
{
namespace
{
float smoothstep (float t) noexcept
{
    return t * t * (3.0f - 2.0f * t);
}

int wrapped (int index, int ringLength) noexcept
{
    // One addition is enough because clamped delays never exceed ringLength - 1.
    return index < 0 ? index + ringLength : index;
}

// Last line against a garbage delay: a tap outside the ring would read outside its memory.
int clampedDelay (int delay, int ringLength) noexcept
{
    return std::min (std::max (delay, 0), ringLength - 1);
}
} // namespace

float TapFade::sample (const float* ring, int ringLength, int writeIndex, int delay, float input,
                       int offset) const noexcept
{
    delay = clampedDelay (delay, ringLength);
    const float newTap = delay == 0 ? input : ring[wrapped (writeIndex - delay, ringLength)];
    if (! isRunning())
        return newTap;
    // The old tap keeps its distance from the new one even if delay is not toDelay: fading 300 to
    // 200 with delay 250 reads the old tap at 350.
    const int oldDelay = std::min (std::max (delay + fromDelay - toDelay, 0), ringLength - 1);
    const float oldTap = oldDelay == 0 ? input : ring[wrapped (writeIndex - oldDelay, ringLength)];
    // A fade ending inside the block holds t at 1 for the remaining samples.
    const float t = (float)std::min (position + offset, length) / (float)length;
    return smoothstep (t) * (newTap - oldTap) + oldTap;
}

void process (const float* input, float* ring, float* output, int ringLength, int writeIndex, int delay, int n) noexcept
{
    if (n <= 0 || ringLength <= 0)
        return;
    delay = clampedDelay (delay, ringLength);
    n = std::min (n, ringLength);
    // With ringLength 8, writeIndex 1, delay 3 and n 5, r is 6: two samples come from slots 6 and
    // 7, one from slot 0, and the last two straight from input.
    const int r = (writeIndex + ringLength - delay) % ringLength;
    const int m = std::min (delay, n);
    const int firstPart = std::min (m, ringLength - r);
    std::memmove (output, ring + r, sizeof (float) * (size_t)firstPart);
    std::memmove (output + firstPart, ring, sizeof (float) * (size_t)(m - firstPart));
    if (delay < n)
        std::memmove (output + m, input, sizeof (float) * (size_t)(n - m));

    const int head = std::min (n, ringLength - writeIndex);
    std::memmove (ring + writeIndex, input, sizeof (float) * (size_t)head);
    std::memmove (ring, input + head, sizeof (float) * (size_t)(n - head));
}

void processFaded (const float* input, float* ring, float* output, int ringLength, int writeIndex, int delay, int n,
                   const TapFade& fade) noexcept
{
    if (! fade.isRunning() || ringLength <= 0)
    {
        process (input, ring, output, ringLength, writeIndex, delay, n);
        return;
    }
    delay = clampedDelay (delay, ringLength);
    int w = writeIndex;
    for (int k = 0; k < n; ++k)
    {
        // The read precedes the write of the same sample, so a tap of 0 is the live input.
        output[k] = fade.sample (ring, ringLength, w, delay, input[k], k);
        ring[w] = input[k];
        if (++w == ringLength)
            w = 0;
    }
}
} // namespace GraveloxDelayCopy

#pragma once

#include <cstdint>

/** Whole-sample ring-buffer delays that stay aligned with the processed signal, with a cross-fade
    between two taps while the lookahead (and with it the latency) changes. The caller owns the ring,
    its length, its write position and the fade record; nothing here allocates. */
namespace GraveloxDelayCopy
{
/** A running cross-fade between two delay taps after a delay change. */
struct TapFade
{
    int32_t fromDelay = 0; ///< delay before the change, samples
    int32_t toDelay = 0;   ///< delay after it
    int32_t position = 0;  ///< fade samples done at the start of the block
    int32_t length = 0;    ///< fade length in samples

    bool isRunning() const noexcept { return fromDelay != toDelay && position < length; }

    /** One delayed sample at writeIndex (the caller writes input there afterwards); cross-faded from the
        old tap to the new one while the fade runs. offset is the sample's index within the block. */
    float sample (const float* ring, int ringLength, int writeIndex, int delay, float input, int offset) const noexcept;
};

/** output[k] = input delayed by delay samples (0 <= delay < ringLength, n <= ringLength); then writes the
    input into the ring from writeIndex on. The caller advances writeIndex by n. A delay outside the ring
    is clamped into 0..ringLength - 1 and n to ringLength. */
void process (const float* input, float* ring, float* output, int ringLength, int writeIndex, int delay,
              int n) noexcept;

/** As process, but while fade runs each output sample blends from the old tap to the new one. */
void processFaded (const float* input, float* ring, float* output, int ringLength, int writeIndex, int delay, int n,
                   const TapFade& fade) noexcept;
} // namespace GraveloxDelayCopy

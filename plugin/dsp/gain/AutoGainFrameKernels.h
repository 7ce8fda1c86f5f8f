#pragma once

// Plain header: also included by the AVX2 translation unit, so it holds no inline function bodies.

#include <cstdint>

/** What a run of AutoGain frames reads and updates, copied out of AutoGain for the frame kernels.
    Filters are ordered input L/R, dry L/R, wet L/R; sums are input, dry, wet, wetDry, inputMinusDry. */
struct AutoGainFrameRun
{
    const float* channels[6] = {};     ///< input L/R, dry L/R (unused without a dry part), wet L/R
    double coefficients[2][5][6] = {}; ///< [shelf, high-pass][b0, b1, b2, a1, a2][filter]
    double z[2][2][6] = {};            ///< [shelf, high-pass][z1, z2][filter]
    double blockSum[5] = {};
    double sampleSum[5] = {};
    int32_t stride = 0, weightingStride = 1, frames = 0, framesPerSample = 1, dryCountdown = 0, drySilenceFrames = 1;
    bool weighting = false, hasDry = false;
};

namespace AutoGainFrameKernels
{
/** Runs frames from start on, until one completes a loudness sample (frames reaches framesPerSample;
    the caller closes it) or up to n; returns the index after the last frame run. Only for AVX2 CPUs. */
int runAvx2 (AutoGainFrameRun& run, int start, int n) noexcept;
} // namespace AutoGainFrameKernels

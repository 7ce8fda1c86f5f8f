#pragma once

// Plain view of the saturator filter chain for the batch kernels. Included by baseline and
// AVX2 translation units alike, so it holds only aggregates and declarations.

namespace GraveloxSaturatorFilterLanes
{
/** One first-order stage: y = b0 x + b1 x1 + a y1. */
struct Stage
{
    double b0;
    double b1;
    double a;
};

/** A stage's previous input and output. */
struct StageState
{
    double x1;
    double y1;
};

/** DC blocker followed by five pole/zero sections. */
enum : int
{
    stageCount = 6
};

/** One job as the kernels see it: a chain's stages, one channel's state, and its samples. */
struct Lane
{
    const Stage* stages;
    StageState* state;
    float* samples;
};

/** Two lanes at once in SSE2 registers (x86-64 baseline). */
void processTwo (const Lane* lanes, int sampleCount) noexcept;
} // namespace GraveloxSaturatorFilterLanes

namespace GraveloxSaturatorFilterLanesAvx2
{
/** Four lanes at once in 256-bit registers; needs avx2. */
void processFour (const GraveloxSaturatorFilterLanes::Lane* lanes, int sampleCount) noexcept;

/** One channel's chain over n samples in place, stage pairs in skewed 256-bit lanes; needs avx2.
    Equals the scalar chain bit for bit (a non-finite input enters as 0). */
void processChainSkewed (const GraveloxSaturatorFilterLanes::Stage* stages,
                         GraveloxSaturatorFilterLanes::StageState* state, float* samples, int n) noexcept;

/** Two channels' chains over n >= 16 samples in place (shorter calls do nothing), sharing the
    stages, halves skewed in 256-bit lanes; needs avx2. Equals the scalar chain on each channel
    bit for bit. */
void processStereoSkewed (const GraveloxSaturatorFilterLanes::Stage* stages,
                          GraveloxSaturatorFilterLanes::StageState* left,
                          GraveloxSaturatorFilterLanes::StageState* right, float* l, float* r, int n) noexcept;
} // namespace GraveloxSaturatorFilterLanesAvx2

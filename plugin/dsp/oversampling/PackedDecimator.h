#pragma once

// Packed decimator: one down stage over 4 or 8 channels at once, one channel per vector
// element. Plain header shared by the baseline and AVX2 translation units.

namespace GraveloxPackedDecimator
{
/** One channel of one job inside a packed run. */
struct Lane
{
    const float* input = nullptr; ///< stage input, from the block's start
    float* output = nullptr;      ///< stage output, from the block's start
    float* ring = nullptr;        ///< mirrored history of the producing parity, 2 * branchLength floats
    float* centreRing = nullptr;  ///< centre-tap delay line, centreLength floats
    int* ringPos = nullptr;
    int* centreRingPos = nullptr;
};

/** Largest branch and centre lengths the fixed work areas hold. */
constexpr int maxBranchLength = 512;
constexpr int maxCentreLength = 256;

/** Runs one stage over lanes[0..3] (SSE, multiply then add). */
void packed4 (Lane* lanes, int length, int phase, int branchLength, int centreLength, int centreOffset,
              float centreGain, const float* folded) noexcept;

/** Runs one stage over lanes[0..7] (AVX, multiply then add); needs avx2. */
void packed8 (Lane* lanes, int length, int phase, int branchLength, int centreLength, int centreOffset,
              float centreGain, const float* folded) noexcept;
} // namespace GraveloxPackedDecimator

#pragma once

// Packed decimator: one down stage over 4 or 8 channels at once, one channel per vector
// element. Plain header shared by the baseline and AVX2 translation units.

namespace GraveloxPackedDecimator
{
/** One channel of one job inside a packed run. A plain aggregate: no member initialisers, so
    that no inline constructor is ever emitted from the AVX2 translation unit. */
struct Lane
{
    const float* input; ///< stage input, from the block's start
    float* output;      ///< stage output, from the block's start
    float* ring;        ///< mirrored history of the producing parity, 2 * branchLength floats
    float* centreRing;  ///< centre-tap delay line, centreLength floats
    int* ringPos;
    int* centreRingPos;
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

#pragma once

// Block engines of the half-band stages. Every engine works on a linear buffer x that
// holds taps - 1 history samples (oldest first) followed by the block's inputs, so output
// j reads x[j] .. x[j + taps - 1] and its folded sum is
//     sum over k < taps / 2 of folded[k] * (x[j + k] + x[j + taps - 1 - k]).
// Up forms write the sum and centreGain * x[j + taps - 1 - centreDelay] interleaved;
// down forms add the sum to out[j]. Plain header: no JUCE.

struct GraveloxSpectralKernel;

namespace GraveloxBlockUpsampling
{
/** 8-wide fused form, sixteen outputs per step where it can; accumulate = false writes
    2 * count interleaved samples, accumulate = true adds count sums to out (centre arguments
    unused). Needs avx2Fma. */
template <bool accumulate>
void wide (const float* x, float* out, int count, int taps, const float* folded, int centreDelay,
           float centreGain) noexcept;

/** 4-wide up form: four outputs per step with two accumulators. */
void upFourWide (const float* x, float* out, int count, int taps, const float* folded, int centreDelay,
                 float centreGain) noexcept;

/** Tiled up form: eight outputs per step with four 4-wide accumulators. */
void upTiled (const float* x, float* out, int count, int taps, const float* folded, int centreDelay,
              float centreGain) noexcept;

/** 4-wide down form (adds to out). */
void downFourWide (const float* x, float* out, int count, int taps, const float* folded) noexcept;

/** Octet down form: eight outputs per step as two 4-wide halves (adds to out). */
void downOctet (const float* x, float* out, int count, int taps, const float* folded) noexcept;

/** Block up engine for one channel: builds the linear copy from the mirrored ring (2 * taps
    floats) in scratch (taps - 1 + count floats), writes 2 * count samples to out and
    advances the ring as the per-sample engine would. useFma selects wide<false>. */
void process (const float* input, float* out, int count, float* ring, int& ringPos, int taps, const float* folded,
              int centreDelay, float centreGain, float* scratch, bool useFma) noexcept;

/** Tiled up engine for one channel; same contract as process. Runs upTiled, or with useFma
    the fused form, which also computes several outputs per step. */
void tiled (const float* input, float* out, int count, float* ring, int& ringPos, int taps, const float* folded,
            int centreDelay, float centreGain, float* scratch, bool useFma) noexcept;

/** Spectral up engine for one channel: the contract of process, the sums computed through
    the kernel's transforms (GraveloxSpectralBlock::run). */
void spectral (const float* input, float* out, int count, float* ring, int& ringPos, int taps,
               GraveloxSpectralKernel& kernel, int centreDelay, float centreGain, float* scratch) noexcept;

/** Spectral up engine for two channels sharing each transform; a scratch area per channel. */
void spectralPair (const float* inputA, const float* inputB, float* outA, float* outB, int count, float* ringA,
                   int& ringPosA, float* ringB, int& ringPosB, int taps, GraveloxSpectralKernel& kernel,
                   int centreDelay, float centreGain, float* scratchA, float* scratchB) noexcept;
} // namespace GraveloxBlockUpsampling

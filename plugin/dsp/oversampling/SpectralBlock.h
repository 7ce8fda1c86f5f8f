#pragma once

#include <vector>

/** Spectrum of one symmetric branch (taps even, folded[k] = h[k] = h[taps - 1 - k]) for the
    spectral block forms: overlap-save convolution through transforms of `size` points, two
    segments at once (real and imaginary parts). */
struct GraveloxSpectralKernel
{
    int size = 0; ///< transform size, a power of two, at least 2 * taps and 64
    int taps = 0;
    bool wide = false;           ///< AVX2 / FMA transforms
    std::vector<float> twiddles; ///< 2 * size
    std::vector<float> spectrum; ///< 2 * size, scaled by 1 / size
    std::vector<float> work;     ///< 2 * size, the transform's work area
};

namespace GraveloxSpectralBlock
{
/** Sizes and fills the kernel for the branch; allocates. wide needs avx2Fma. */
void prepare (GraveloxSpectralKernel& kernel, const float* folded, int taps, bool wide);

/** The block forms' linear-buffer contract (see BlockUpsampling.h) through transforms:
    accumulate = false writes 2 * count interleaved samples (sum, centreGain * centre sample),
    accumulate = true adds count sums to out. */
void run (GraveloxSpectralKernel& kernel, const float* x, float* out, int count, bool accumulate, int centreDelay,
          float centreGain) noexcept;

/** run for two channels at once, one per part of the transform. */
void runPair (GraveloxSpectralKernel& kernel, const float* xa, const float* xb, float* outA, float* outB, int count,
              bool accumulate, int centreDelay, float centreGain) noexcept;
} // namespace GraveloxSpectralBlock

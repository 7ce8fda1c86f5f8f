#pragma once

// Kernels of the partitioned FIR. Spectra are split complex (real parts, then imaginary
// parts) of `size` points, size a power of two of at least 64. The forward transform leaves
// its bins in a fixed scrambled order (bit reversal, then an 8 x 8 transposition per 64
// points) that inverse undoes; both variants use the same order, so spectra made by one are
// valid for the other. inverse (forward (x)) == size * x.
// Twiddles: for each half-length h from 8 to size / 2, exp(-2 pi i k / 2h) for k < h at
// index h + k; real parts in twiddles[0 .. size), imaginary parts in twiddles[size .. 2 size).
// Plain header shared by the baseline and AVX2 translation units.

namespace GraveloxPartitionedKernels
{
/** Fills the twiddle table (2 * size floats) for transforms of `size` points. */
void makeTwiddles (float* twiddles, int size);

/** SSE, multiply then add. */
void forward (float* re, float* im, const float* twiddles, int size) noexcept;
void inverse (float* re, float* im, const float* twiddles, int size) noexcept;
/** acc = sum over p < count of x[p] * h[p], bin by bin; x[p] and h[p] are spectra (real
    parts, then imaginary parts), count >= 1. */
void multiplySum (const float* const* x, const float* const* h, int count, float* accRe, float* accIm,
                  int size) noexcept;
/** out[i] = tail[i] + sum over t < length of reversedHead[t] * x[i + t], i < count. */
void head (const float* reversedHead, int length, const float* x, const float* tail, float* out, int count) noexcept;
/** The same for two channels sharing one head. */
void headPair (const float* reversedHead, int length, const float* xa, const float* xb, const float* tailA,
               const float* tailB, float* outA, float* outB, int count) noexcept;
} // namespace GraveloxPartitionedKernels

namespace GraveloxPartitionedKernelsAvx2
{
/** The same forms 8 wide with fused multiply-add; need avx2Fma. */
void forward (float* re, float* im, const float* twiddles, int size) noexcept;
void inverse (float* re, float* im, const float* twiddles, int size) noexcept;
void multiplySum (const float* const* x, const float* const* h, int count, float* accRe, float* accIm,
                  int size) noexcept;
void head (const float* reversedHead, int length, const float* x, const float* tail, float* out, int count) noexcept;
void headPair (const float* reversedHead, int length, const float* xa, const float* xb, const float* tailA,
               const float* tailB, float* outA, float* outB, int count) noexcept;
} // namespace GraveloxPartitionedKernelsAvx2

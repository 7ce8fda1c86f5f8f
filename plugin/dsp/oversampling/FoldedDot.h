#pragma once

// Folded dot products over one symmetric FIR branch: the coefficient of each pair of
// window samples lying symmetrically about the window's middle multiplies their sum.
// Plain header: included by baseline and AVX2 translation units alike.

namespace GraveloxFoldedDot
{
/** Signature shared by every variant: window[0] newest, window[length - 1] oldest;
    folded holds length / 2 coefficients. Returns sum of folded[i] * (w[i] + w[length-1-i]). */
using Function = float (*) (const float* window, const float* folded, int length) noexcept;

/** 4-wide SSE form, separate multiply and add (x86-64 baseline). */
float fourWide (const float* window, const float* folded, int length) noexcept;
} // namespace GraveloxFoldedDot

namespace GraveloxFoldedDotAvx2
{
/** 8-wide with fused multiply-add; needs avx2Fma. */
float fma (const float* window, const float* folded, int length) noexcept;
/** 4-wide with fused multiply-add and four accumulators; needs avx2Fma. */
float fma128 (const float* window, const float* folded, int length) noexcept;
/** 8-wide, multiply then add; needs avx2. */
float avx2 (const float* window, const float* folded, int length) noexcept;
} // namespace GraveloxFoldedDotAvx2

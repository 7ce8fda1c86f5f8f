#pragma once

// Vector routines of the polynomial front stage. S is the settled style: 0 Classic, 1 Vintage,
// 2 Punch, or 3 Warm (the blended form at even weight 1, the others 0: first order and the
// second order in double, which gives the scalar form's outputs exactly). Each processes whole groups while the index
// is below n (callers pass n = 32). The 8-wide float and 4-wide double routines are 256-bit AVX (no FMA): call them
// only when the CPU record reports AVX2. The 4-wide float and 2-wide double routines need only SSE2.
namespace GraveloxDSP
{
/** First order from scaled inputs and their predecessors, 8 per step. Colour is read for S = 1. */
template <int S>
void polynomial8 (const float* current, const float* previous, const float* colour, float* out, int n) noexcept;

/** The same, 4 per step (128-bit). */
template <int S>
void polynomial4 (const float* current, const float* previous, const float* colour, float* out, int n) noexcept;

/** Second order in float from a window (x2, x1, then the inputs), 8 outputs per step. */
template <int S> void polynomialSecondFloat8 (const float* window, const float* colour, float* out, int n) noexcept;

/** The same, 4 outputs per step (128-bit). */
template <int S> void polynomialSecondFloat4 (const float* window, const float* colour, float* out, int n) noexcept;

/** Second order in double, 4 outputs per step, converted to float. */
template <int S> void polynomialSecond4 (const double* window, const double* colour, float* out, int n) noexcept;

/** The same, 2 outputs per step (128-bit). */
template <int S> void polynomialSecond2 (const double* window, const double* colour, float* out, int n) noexcept;

#define GRAVELOX_DECLARE_POLYNOMIAL_KERNELS(S)                                                                         \
    template <> void polynomial8<S> (const float*, const float*, const float*, float*, int) noexcept;                  \
    template <> void polynomial4<S> (const float*, const float*, const float*, float*, int) noexcept;                  \
    template <> void polynomialSecondFloat8<S> (const float*, const float*, float*, int) noexcept;                     \
    template <> void polynomialSecondFloat4<S> (const float*, const float*, float*, int) noexcept;                     \
    template <> void polynomialSecond4<S> (const double*, const double*, float*, int) noexcept;                        \
    template <> void polynomialSecond2<S> (const double*, const double*, float*, int) noexcept;

GRAVELOX_DECLARE_POLYNOMIAL_KERNELS (0)
GRAVELOX_DECLARE_POLYNOMIAL_KERNELS (1)
GRAVELOX_DECLARE_POLYNOMIAL_KERNELS (2)
#undef GRAVELOX_DECLARE_POLYNOMIAL_KERNELS
template <> void polynomial8<3> (const float*, const float*, const float*, float*, int) noexcept;
template <> void polynomial4<3> (const float*, const float*, const float*, float*, int) noexcept;
template <> void polynomialSecond4<3> (const double*, const double*, float*, int) noexcept;
template <> void polynomialSecond2<3> (const double*, const double*, float*, int) noexcept;
} // namespace GraveloxDSP

#pragma once

/** Soft sidechain curve shared by all styles: 1.6 atan(x + x^2) for x > 0, 0 otherwise, with a
    float polynomial in place of the library arc tangent. Stateless. */
struct SidechainNonlinearityNative
{
    /** Value of the curve at 1e8 and above (0.8 pi). */
    static constexpr double ceiling = 2.5132741228718345;

    static double process (double x) noexcept;
    /** out[j] = process (x[j]) for j < n, bit for bit; four lanes at a time where every lane is on
        the float path. */
    static void processBlock (const float* x, double* out, int n) noexcept;
};

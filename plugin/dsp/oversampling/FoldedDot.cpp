/*
 * Computes one folded dot product with plain SSE: samples equally far from both ends of the window
 * are added, then weighted by their shared coefficient. Four accumulators take sixteen
 * coefficients per step, and a scalar loop handles what is left or the whole of a short window.
 */
#include "dsp/oversampling/FoldedDot.h"

#include <immintrin.h>

namespace GraveloxFoldedDot
{
namespace
{
inline __m128 reversed4 (const float* p) noexcept
{
    const __m128 v = _mm_loadu_ps (p);
    return _mm_shuffle_ps (v, v, _MM_SHUFFLE (0, 1, 2, 3));
}

inline __m128 pairs4 (const float* x, const float* c, int i, int length) noexcept
{
    // x[i + k] meets x[length - 1 - i - k]: the far end is loaded backwards.
    const __m128 sum = _mm_add_ps (_mm_loadu_ps (x + i), reversed4 (x + length - 4 - i));
    return _mm_mul_ps (_mm_loadu_ps (c + i), sum);
}

inline float horizontal (__m128 v) noexcept
{
    alignas (16) float e[4];
    _mm_store_ps (e, v);
    return (e[0] + e[1]) + (e[2] + e[3]);
}
} // namespace

float fourWide (const float* x, const float* c, int length) noexcept
{
    const int half = length / 2;
    int i = 0;
    float sum = 0.0f;

    if (length >= 32)
    {
        __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (; i + 16 <= half; i += 16)
        {
            a0 = _mm_add_ps (a0, pairs4 (x, c, i, length));
            a1 = _mm_add_ps (a1, pairs4 (x, c, i + 4, length));
            a2 = _mm_add_ps (a2, pairs4 (x, c, i + 8, length));
            a3 = _mm_add_ps (a3, pairs4 (x, c, i + 12, length));
        }
        sum = horizontal (_mm_add_ps (_mm_add_ps (a0, a1), _mm_add_ps (a2, a3)));
    }

    // With length = 36 there are 18 coefficients: one vector step takes 16 and this loop the last
    // two. For an odd length the middle sample is left out, so callers must add it themselves.
    for (; i < half; ++i)
        sum += c[i] * (x[i] + x[length - 1 - i]);
    return sum;
}
} // namespace GraveloxFoldedDot

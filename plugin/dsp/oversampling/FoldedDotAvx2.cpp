// Built with -mavx2 -mfma; reached only after a run-time CPU check.
#include "dsp/oversampling/FoldedDot.h"

#include <immintrin.h>

namespace GraveloxFoldedDotAvx2
{
namespace
{
inline __m256 reversed8 (const float* p) noexcept
{
    return _mm256_permutevar8x32_ps (_mm256_loadu_ps (p), _mm256_setr_epi32 (7, 6, 5, 4, 3, 2, 1, 0));
}

inline __m128 reversed4 (const float* p) noexcept
{
    const __m128 v = _mm_loadu_ps (p);
    return _mm_shuffle_ps (v, v, _MM_SHUFFLE (0, 1, 2, 3));
}

inline __m256 pairSums8 (const float* x, int i, int length) noexcept
{
    // Pairs x[i + k] with x[length - 1 - i - k] for k = 0 to 7, which needs i + 8 <= length / 2 if
    // the two loads are not to cross the middle.
    return _mm256_add_ps (_mm256_loadu_ps (x + i), reversed8 (x + length - 8 - i));
}

inline __m128 pairSums4 (const float* x, int i, int length) noexcept
{
    return _mm_add_ps (_mm_loadu_ps (x + i), reversed4 (x + length - 4 - i));
}

// Adds the lanes strictly from 0 to 7; another grouping would round differently.
inline float horizontalInOrder (__m256 v) noexcept
{
    alignas (32) float e[8];
    _mm256_store_ps (e, v);
    float s = e[0];
    for (int k = 1; k < 8; ++k)
        s += e[k];
    return s;
}

inline float horizontal4 (__m128 v) noexcept
{
    alignas (16) float e[4];
    _mm_store_ps (e, v);
    return ((e[0] + e[1]) + e[2]) + e[3];
}

// Shared body of fma and avx2, with the arithmetic fixed at compile time. The fused form rounds
// once per multiply-add and the other twice, so their results may differ in the last bits.
template <bool fused> inline float eightWide (const float* x, const float* c, int length) noexcept
{
    const int half = length / 2;
    int i = 0;
    float sum = 0.0f;

    if (length >= 32)
    {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0;
        for (; i + 16 <= half; i += 16)
        {
            if constexpr (fused)
            {
                a0 = _mm256_fmadd_ps (_mm256_loadu_ps (c + i), pairSums8 (x, i, length), a0);
                a1 = _mm256_fmadd_ps (_mm256_loadu_ps (c + i + 8), pairSums8 (x, i + 8, length), a1);
            }
            else
            {
                a0 = _mm256_add_ps (a0, _mm256_mul_ps (_mm256_loadu_ps (c + i), pairSums8 (x, i, length)));
                a1 = _mm256_add_ps (a1, _mm256_mul_ps (_mm256_loadu_ps (c + i + 8), pairSums8 (x, i + 8, length)));
            }
        }
        sum = horizontalInOrder (_mm256_add_ps (a0, a1));
    }

    // Takes up to 15 coefficients, as there is no smaller vector step: length = 48 has 24 of them,
    // 16 done above and 8 here.
    for (; i < half; ++i)
        sum += c[i] * (x[i] + x[length - 1 - i]);
    return sum;
}
} // namespace

float fma (const float* x, const float* c, int length) noexcept
{
    return eightWide<true> (x, c, length);
}

float avx2 (const float* x, const float* c, int length) noexcept
{
    return eightWide<false> (x, c, length);
}

float fma128 (const float* x, const float* c, int length) noexcept
{
    const int half = length / 2;
    int i = 0;
    // The accumulators start before the length test because the single-step loop below also uses
    // a0, even for windows shorter than 32.
    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;

    if (length >= 32)
        for (; i + 16 <= half; i += 16)
        {
            a0 = _mm_fmadd_ps (_mm_loadu_ps (c + i), pairSums4 (x, i, length), a0);
            a1 = _mm_fmadd_ps (_mm_loadu_ps (c + i + 4), pairSums4 (x, i + 4, length), a1);
            a2 = _mm_fmadd_ps (_mm_loadu_ps (c + i + 8), pairSums4 (x, i + 8, length), a2);
            a3 = _mm_fmadd_ps (_mm_loadu_ps (c + i + 12), pairSums4 (x, i + 12, length), a3);
        }

    // Picks up remainders in fours, unlike eightWide: length = 48 leaves 8 coefficients, which
    // take two steps here and no scalar work.
    for (; i + 4 <= half; i += 4)
        a0 = _mm_fmadd_ps (_mm_loadu_ps (c + i), pairSums4 (x, i, length), a0);

    // Runs for short windows too, where a1 to a3 are still zero and add nothing.
    float sum = horizontal4 (_mm_add_ps (_mm_add_ps (a0, a1), _mm_add_ps (a2, a3)));
    for (; i < half; ++i)
        sum += c[i] * (x[i] + x[length - 1 - i]);
    return sum;
}
} // namespace GraveloxFoldedDotAvx2

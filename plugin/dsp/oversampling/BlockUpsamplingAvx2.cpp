// Built with -mavx2 -mfma; reached only after a run-time CPU check.
#include "dsp/oversampling/BlockUpsampling.h"

#include <immintrin.h>

namespace GraveloxBlockUpsampling
{
namespace
{
inline __m256 pairSum (const float* a, const float* b) noexcept
{
    return _mm256_add_ps (_mm256_loadu_ps (a), _mm256_loadu_ps (b));
}

// One output over x[0 .. taps - 1]: 8-wide chunks, one 4-wide chunk, then singles.
inline float single (const float* x, int taps, const float* c) noexcept
{
    const int half = taps / 2;
    // Index vector that reverses a whole register, so that the far end of the window, loaded
    // forwards, lines up with ascending coefficients.
    const __m256i reverse = _mm256_setr_epi32 (7, 6, 5, 4, 3, 2, 1, 0);
    int k = 0;
    __m256 acc8 = _mm256_setzero_ps();
    if (taps >= 16)
        for (; k + 8 <= half; k += 8)
        {
            const __m256 far = _mm256_permutevar8x32_ps (_mm256_loadu_ps (x + taps - 8 - k), reverse);
            acc8 = _mm256_fmadd_ps (_mm256_loadu_ps (c + k), _mm256_add_ps (_mm256_loadu_ps (x + k), far), acc8);
        }
    // Both halves of the 8-wide accumulator are folded into four lanes, which the 4-wide chunk
    // then continues. After the 8-wide loop fewer than eight coefficients remain, so one such
    // chunk is enough: half = 15 runs as 8, 4 and 3 singles.
    __m128 acc4 = _mm_add_ps (_mm256_castps256_ps128 (acc8), _mm256_extractf128_ps (acc8, 1));
    if (k + 4 <= half)
    {
        __m128 far = _mm_loadu_ps (x + taps - 4 - k);
        far = _mm_shuffle_ps (far, far, _MM_SHUFFLE (0, 1, 2, 3));
        acc4 = _mm_fmadd_ps (_mm_loadu_ps (c + k), _mm_add_ps (_mm_loadu_ps (x + k), far), acc4);
        k += 4;
    }
    alignas (16) float e[4];
    _mm_store_ps (e, acc4);
    float s = ((e[0] + e[1]) + e[2]) + e[3];
    for (; k < half; ++k)
        s += c[k] * (x[k] + x[taps - 1 - k]);
    return s;
}
} // namespace

namespace
{
template <bool accumulate>
inline void storeSums (float* out, int j, __m256 sums, const float* centre, __m256 gain) noexcept
{
    // Accumulating writes one float per output at out + j; the other form writes two, hence out +
    // 2 * j. The centre pointer is not read when accumulating, which is why such callers can pass
    // a delay and gain of zero.
    if constexpr (accumulate)
    {
        (void)centre;
        (void)gain;
        _mm256_storeu_ps (out + j, _mm256_add_ps (_mm256_loadu_ps (out + j), sums));
    }
    else
    {
        const __m256 centres = _mm256_mul_ps (gain, _mm256_loadu_ps (centre));
        const __m256 lo = _mm256_unpacklo_ps (sums, centres); // s0 c0 s1 c1 | s4 c4 s5 c5
        const __m256 hi = _mm256_unpackhi_ps (sums, centres); // s2 c2 s3 c3 | s6 c6 s7 c7
        // Unpacking works within each 128-bit half, so the halves must be regrouped: 0x20 joins
        // the two low ones into outputs 0 to 3, 0x31 the two high ones into outputs 4 to 7.
        _mm256_storeu_ps (out + 2 * j, _mm256_permute2f128_ps (lo, hi, 0x20));
        _mm256_storeu_ps (out + 2 * j + 8, _mm256_permute2f128_ps (lo, hi, 0x31));
    }
}
template <int blocks, bool accumulate>
inline void widePass (const float* w, float* out, int j, int taps, const float* c, int centreDelay,
                      __m256 gain) noexcept
{
    const int half = taps / 2;
    __m256 even[blocks], odd[blocks];
#pragma GCC unroll 4
    for (int r = 0; r < blocks; ++r)
        even[r] = odd[r] = _mm256_setzero_ps();
    int k = 0;
    for (; k + 1 < half; k += 2)
    {
        const __m256 ce = _mm256_set1_ps (c[k]), co = _mm256_set1_ps (c[k + 1]);
#pragma GCC unroll 4
        for (int r = 0; r < blocks; ++r)
        {
            const float* v = w + 8 * r;
            even[r] = _mm256_fmadd_ps (ce, pairSum (v + k, v + taps - 1 - k), even[r]);
            odd[r] = _mm256_fmadd_ps (co, pairSum (v + k + 1, v + taps - 2 - k), odd[r]);
        }
    }
    // With an odd number of coefficients the last one has no partner and joins the even chain, as
    // in the one-block loop of wide.
    if (k < half)
    {
        const __m256 ce = _mm256_set1_ps (c[k]);
#pragma GCC unroll 4
        for (int r = 0; r < blocks; ++r)
        {
            const float* v = w + 8 * r;
            even[r] = _mm256_fmadd_ps (ce, pairSum (v + k, v + taps - 1 - k), even[r]);
        }
    }
#pragma GCC unroll 4
    for (int r = 0; r < blocks; ++r)
        storeSums<accumulate> (out, j + 8 * r, _mm256_add_ps (even[r], odd[r]), w + 8 * r + taps - 1 - centreDelay,
                               gain);
}
} // namespace

template <bool accumulate>
void wide (const float* x, float* out, int count, int taps, const float* c, int centreDelay, float centreGain) noexcept
{
    const int half = taps / 2;
    const __m256 gain = _mm256_set1_ps (centreGain);
    int j = 0;

    // Three blocks of eight outputs per pass: six accumulator chains hide the FMA latency and
    // each coefficient is broadcast once for all. Every output sees the same operations in
    // the same order as in the one-block loop below.
    for (; j + 24 <= count; j += 24)
        widePass<3, accumulate> (x + j, out, j, taps, c, centreDelay, gain);
    // After the three-block loop fewer than 24 outputs remain, so this loop and the next each run
    // at most once: 47 outputs split into 24, 16 and 7 singles.
    for (; j + 16 <= count; j += 16)
        widePass<2, accumulate> (x + j, out, j, taps, c, centreDelay, gain);

    for (; j + 8 <= count; j += 8)
    {
        const float* w = x + j;
        __m256 even = _mm256_setzero_ps(), odd = even;
        int k = 0;
        for (; k + 1 < half; k += 2)
        {
            even = _mm256_fmadd_ps (_mm256_set1_ps (c[k]), pairSum (w + k, w + taps - 1 - k), even);
            odd = _mm256_fmadd_ps (_mm256_set1_ps (c[k + 1]), pairSum (w + k + 1, w + taps - 2 - k), odd);
        }
        if (k < half)
            even = _mm256_fmadd_ps (_mm256_set1_ps (c[k]), pairSum (w + k, w + taps - 1 - k), even);
        storeSums<accumulate> (out, j, _mm256_add_ps (even, odd), w + taps - 1 - centreDelay, gain);
    }

    // The singles add along the coefficients instead of across outputs, so their rounding can
    // differ slightly from that of the vector loops.
    for (; j < count; ++j)
    {
        const float s = single (x + j, taps, c);
        if constexpr (accumulate)
            out[j] += s;
        else
        {
            out[2 * j] = s;
            out[2 * j + 1] = centreGain * x[j + taps - 1 - centreDelay];
        }
    }
}

// The header only declares the template. Instantiating both forms here lets units built without
// AVX2 link to them while the bodies are compiled with the AVX2 flags.
template void wide<false> (const float*, float*, int, int, const float*, int, float) noexcept;
template void wide<true> (const float*, float*, int, int, const float*, int, float) noexcept;
} // namespace GraveloxBlockUpsampling

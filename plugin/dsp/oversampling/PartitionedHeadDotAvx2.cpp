// Built with -mavx2 -mfma; reached only after a run-time CPU check.
#include "dsp/oversampling/PartitionedHeadDot.h"

#include <immintrin.h>

namespace GraveloxPartitionedHeadAvx2
{
namespace
{
inline float combine (__m256 s) noexcept
{
    // The aligned store needs a 32-byte aligned buffer. Adding in pairs fixes the order of the
    // sum, and with it the rounding.
    alignas (32) float e[8];
    _mm256_store_ps (e, s);
    return ((e[0] + e[1]) + (e[2] + e[3])) + ((e[4] + e[5]) + (e[6] + e[7]));
}
} // namespace

// A length of 20 takes two vector steps and four single products; below 8 the vector sum stays
// zero and the last loop does the work. The loads are unaligned, so window may start at any
// sample.
float dot (const float* head, const float* window, int length) noexcept
{
    __m256 s = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= length; i += 8)
        s = _mm256_fmadd_ps (_mm256_loadu_ps (head + i), _mm256_loadu_ps (window + i), s);
    float r = combine (s);
    for (; i < length; ++i)
        r += head[i] * window[i];
    return r;
}

void dotPair (const float* head, const float* windowA, const float* windowB, int length, float& a, float& b) noexcept
{
    __m256 sa = _mm256_setzero_ps(), sb = sa;
    int i = 0;
    for (; i + 8 <= length; i += 8)
    {
        // Loaded once and used for both windows, which is the saving over two calls of dot.
        const __m256 h = _mm256_loadu_ps (head + i);
        sa = _mm256_fmadd_ps (h, _mm256_loadu_ps (windowA + i), sa);
        sb = _mm256_fmadd_ps (h, _mm256_loadu_ps (windowB + i), sb);
    }
    float ra = combine (sa), rb = combine (sb);
    for (; i < length; ++i)
    {
        ra += head[i] * windowA[i];
        rb += head[i] * windowB[i];
    }
    a = ra;
    b = rb;
}
} // namespace GraveloxPartitionedHeadAvx2

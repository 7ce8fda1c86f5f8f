// AVX2 kernels of the colour chunk: the double harmonic groups four samples at a time. Built with
// -mavx2 -mfma and contraction off, so every lane rounds as the scalar and SSE2 forms do; called only
// after a run-time CPU check. No JUCE and no inline code shared with baseline files.

#include "dsp/compressor/GraveloxCompressorHarmonics.h"
#include "dsp/compressor/HarmonicBankKernels.h"

#include <cfloat>
#include <immintrin.h>

namespace
{
struct V4d
{
    __m256d v;
};
inline V4d operator+ (V4d a, V4d b) noexcept
{
    return { _mm256_add_pd (a.v, b.v) };
}
inline V4d operator- (V4d a, V4d b) noexcept
{
    return { _mm256_sub_pd (a.v, b.v) };
}
inline V4d operator* (V4d a, V4d b) noexcept
{
    return { _mm256_mul_pd (a.v, b.v) };
}
inline V4d operator* (int k, V4d a) noexcept
{
    return { _mm256_mul_pd (_mm256_set1_pd (k), a.v) };
}

namespace avx2
{
#include "dsp/compressor/HarmonicPowers.h"
}

template <int lo, int hi>
int doubleGroup (const double* pairs, double k, const double* gate, double (*out)[GraveloxHarmonicKernels::rowLength],
                 int n) noexcept
{
    const __m256d four = _mm256_set1_pd (4.0), one = _mm256_set1_pd (1.0), largest = _mm256_set1_pd (DBL_MAX);
    const __m256d vk = _mm256_set1_pd (k), kk = _mm256_set1_pd (k * k);
    int j = 0;
    for (; j + 4 <= n; j += 4)
    {
        const __m256d p0 = _mm256_loadu_pd (pairs + 2 * j), p1 = _mm256_loadu_pd (pairs + 2 * j + 4);
        // (r0 i0 r1 i1), (r2 i2 r3 i3) -> (r0 i0 r2 i2), (r1 i1 r3 i3) -> (r0 r1 r2 r3), (i0 i1 i2 i3)
        const __m256d even = _mm256_permute2f128_pd (p0, p1, 0x20), odd = _mm256_permute2f128_pd (p0, p1, 0x31);
        __m256d zr = _mm256_mul_pd (four, _mm256_unpacklo_pd (even, odd));
        __m256d zi = _mm256_mul_pd (four, _mm256_unpackhi_pd (even, odd));
        const __m256d m2 = _mm256_add_pd (_mm256_mul_pd (zr, zr), _mm256_mul_pd (zi, zi));
        const __m256d keep = _mm256_cmp_pd (m2, largest, _CMP_LE_OQ);
        const __m256d limit = _mm256_cmp_pd (m2, one, _CMP_GT_OQ);
        const __m256d m = _mm256_sqrt_pd (m2);
        const __m256d mm1 = _mm256_sub_pd (m, one);
        const __m256d u = _mm256_mul_pd (mm1, _mm256_add_pd (mm1, vk));
        const __m256d scale = _mm256_div_pd (_mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (vk, u), u), kk),
                                             _mm256_mul_pd (m, _mm256_add_pd (u, kk)));
        zr = _mm256_blendv_pd (zr, _mm256_mul_pd (zr, scale), limit);
        zi = _mm256_blendv_pd (zi, _mm256_mul_pd (zi, scale), limit);
        const __m256d g = _mm256_loadu_pd (gate + j);
        avx2::powersOf<V4d, lo, hi> ({ zr }, { zi },
                                     [&] (int h, V4d p)
                                     { _mm256_storeu_pd (out[h] + j, _mm256_and_pd (keep, _mm256_mul_pd (p.v, g))); });
    }
    return j;
}
} // namespace

namespace GraveloxHarmonicKernels
{
int doubleGroupAvx2 (int lo, const double* pairs, double k, const double* gate, double (*out)[rowLength],
                     int n) noexcept
{
    switch (lo)
    {
        case 12:
            return doubleGroup<12, 19> (pairs, k, gate, out, n);
        case 20:
            return doubleGroup<20, 23> (pairs, k, gate, out, n);
        case 24:
            return doubleGroup<24, 31> (pairs, k, gate, out, n);
        default:
            return 0;
    }
}
} // namespace GraveloxHarmonicKernels

// AVX2 kernels of the colour chunk: the double harmonic groups four samples at a time. Built with
// -mavx2 -mfma and contraction off, so every lane rounds as the scalar and SSE2 forms do; called only
// after a run-time CPU check. No JUCE and no inline code shared with baseline files.

#include "dsp/compressor/GraveloxCompressorHarmonics.h"
#include "dsp/compressor/HarmonicBankKernels.h"

#include <cfloat>
#include <immintrin.h>

namespace
{
// The wrapper gives powersOf plain +, - and * on four doubles. V8f offers the same operators on
// eight floats, so one template text serves both the double and the float groups.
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

struct V8f
{
    __m256 v; ///< eight samples
};
inline V8f operator+ (V8f a, V8f b) noexcept
{
    return { _mm256_add_ps (a.v, b.v) };
}
inline V8f operator- (V8f a, V8f b) noexcept
{
    return { _mm256_sub_ps (a.v, b.v) };
}
inline V8f operator* (V8f a, V8f b) noexcept
{
    return { _mm256_mul_ps (a.v, b.v) };
}
// The cast to float is exact for integers up to 2^24, so small factors lose nothing.
inline V8f operator* (int k, V8f a) noexcept
{
    return { _mm256_mul_ps (_mm256_set1_ps (static_cast<float> (k)), a.v) };
}

namespace avx2
{
#include "dsp/compressor/HarmonicPowers.h"
}

// The soft limiter of four samples' interleaved pairs; keep is clear where the squared length overflows.
[[gnu::always_inline]] inline void limitFour (const double* pairs, __m256d vk, __m256d kk, __m256d& zr, __m256d& zi,
                                              __m256d& keep) noexcept
{
    const __m256d four = _mm256_set1_pd (4.0), one = _mm256_set1_pd (1.0), largest = _mm256_set1_pd (DBL_MAX);
    const __m256d p0 = _mm256_loadu_pd (pairs), p1 = _mm256_loadu_pd (pairs + 4);
    // (r0 i0 r1 i1), (r2 i2 r3 i3) -> (r0 i0 r2 i2), (r1 i1 r3 i3) -> (r0 r1 r2 r3), (i0 i1 i2 i3)
    const __m256d even = _mm256_permute2f128_pd (p0, p1, 0x20), odd = _mm256_permute2f128_pd (p0, p1, 0x31);
    // The factor four comes before the length test, so limiting starts at an input length of 0.25.
    zr = _mm256_mul_pd (four, _mm256_unpacklo_pd (even, odd));
    zi = _mm256_mul_pd (four, _mm256_unpackhi_pd (even, odd));
    const __m256d m2 = _mm256_add_pd (_mm256_mul_pd (zr, zr), _mm256_mul_pd (zi, zi));
    // The ordered compare is false for infinity and NaN alike. The callers AND their results with
    // keep, so such a sample stores 0 in the rows instead of spreading NaN into the sums.
    keep = _mm256_cmp_pd (m2, largest, _CMP_LE_OQ);
    const __m256d limit = _mm256_cmp_pd (m2, one, _CMP_GT_OQ);
    const __m256d m = _mm256_sqrt_pd (m2);
    const __m256d mm1 = _mm256_sub_pd (m, one);
    const __m256d u = _mm256_mul_pd (mm1, _mm256_add_pd (mm1, vk));
    // For positive k the limited length m * scale equals 1 + k u / (u + k^2). It is 1 at m = 1,
    // where u = 0, so the curve joins the unlimited part without a jump, and it approaches 1 + k
    // as m grows. With k = 0.5 and m = 2, u is 1.5 and scale is 2.5 / 3.5, so length 2 becomes
    // about 1.43.
    const __m256d scale = _mm256_div_pd (_mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (vk, u), u), kk),
                                         _mm256_mul_pd (m, _mm256_add_pd (u, kk)));
    // Both forms are computed in every lane. A lane with m = 0 divides by zero above, but its
    // limit mask is clear, so the blend takes the unscaled value.
    zr = _mm256_blendv_pd (zr, _mm256_mul_pd (zr, scale), limit);
    zi = _mm256_blendv_pd (zi, _mm256_mul_pd (zi, scale), limit);
}

// Float powers eight samples at a time, widened back to double as the scalar form does.
template <int lo, int hi, bool evenOnly>
int floatGroup (const double* pairs, double k, double (*out)[GraveloxHarmonicKernels::rowLength], int n) noexcept
{
    const __m256d vk = _mm256_set1_pd (k), kk = _mm256_set1_pd (k * k), one = _mm256_set1_pd (1.0);
    int j = 0;
    // Only whole blocks of eight are done. With n = 21 the loop returns 16 and leaves samples
    // 16..20 unwritten, so the returned index is where another form has to continue.
    for (; j + 8 <= n; j += 8)
    {
        __m256d zrA, ziA, keepA, zrB, ziB, keepB;
        limitFour (pairs + 2 * j, vk, kk, zrA, ziA, keepA);
        limitFour (pairs + 2 * j + 8, vk, kk, zrB, ziB, keepB);
        // Half A goes to the low lanes and half B to the high ones, so lane number equals sample
        // offset. Narrowing follows the limiter, so the float powers start from the limited
        // values.
        const V8f zr{ _mm256_set_m128 (_mm256_cvtpd_ps (zrB), _mm256_cvtpd_ps (zrA)) };
        const V8f zi{ _mm256_set_m128 (_mm256_cvtpd_ps (ziB), _mm256_cvtpd_ps (ziA)) };
        avx2::powersOf<V8f, lo, hi> (zr, zi,
                                     [&] (int h, V8f p)
                                     {
                                         // A skipped odd harmonic leaves its row as it was; after
                                         // an evenOnly call the odd rows hold no new values.
                                         if (evenOnly && h % 2 == 1)
                                             return;
                                         const __m256d low = _mm256_cvtps_pd (_mm256_castps256_ps128 (p.v));
                                         const __m256d high = _mm256_cvtps_pd (_mm256_extractf128_ps (p.v, 1));
                                         // The factor one stands where doubleGroup applies its
                                         // gate and changes no value. Masking waits until after
                                         // widening because keepA and keepB are masks of 64-bit
                                         // lanes.
                                         _mm256_storeu_pd (out[h] + j, _mm256_and_pd (keepA, _mm256_mul_pd (low, one)));
                                         _mm256_storeu_pd (out[h] + j + 4,
                                                           _mm256_and_pd (keepB, _mm256_mul_pd (high, one)));
                                     });
    }
    return j;
}

// Writes S[j] for from <= j < to as the sum over k of (gain[h-2] + ramp[j] * step[h-2]) *
// rows[h][j], with h = harmonics[k]. The vintage form also multiplies each term by weights[k]; the
// other form never reads weights.
template <bool vintage>
int sums (const int* harmonics, const double* weights, int count, const double* gain, const double* step,
          const double* ramp, const double (*rows)[GraveloxHarmonicKernels::rowLength], double* S, int from,
          int to) noexcept
{
    const auto term = [&] (int k, __m256d r, int j) noexcept
    {
        const int h = harmonics[k];
        // gain and step start at harmonic 2, hence h - 2, while rows is indexed by h itself. A
        // harmonic below 2 would read before both arrays.
        const __m256d a =
            _mm256_add_pd (_mm256_broadcast_sd (gain + h - 2), _mm256_mul_pd (r, _mm256_broadcast_sd (step + h - 2)));
        const __m256d t = _mm256_mul_pd (a, _mm256_loadu_pd (rows[h] + j));
        return vintage ? _mm256_mul_pd (t, _mm256_broadcast_sd (weights + k)) : t;
    };
    int j = from;
    // From 3 to 18, this loop covers 3..10, the four-wide loop 11..14 and the masked tail 15..17.
    for (; j + 8 <= to; j += 8)
    {
        const __m256d r0 = _mm256_loadu_pd (ramp + j), r1 = _mm256_loadu_pd (ramp + j + 4);
        __m256d s0 = _mm256_setzero_pd(), s1 = s0;
        for (int k = 0; k < count; ++k)
        {
            // s0 and s1 belong to different samples and are not partial sums of one. Each sample
            // adds its terms in the order of k, so the block width does not alter its rounding.
            s0 = _mm256_add_pd (s0, term (k, r0, j));
            s1 = _mm256_add_pd (s1, term (k, r1, j + 4));
        }
        _mm256_storeu_pd (S + j, s0);
        _mm256_storeu_pd (S + j + 4, s1);
    }
    for (; j + 4 <= to; j += 4)
    {
        const __m256d r = _mm256_loadu_pd (ramp + j);
        __m256d sum = _mm256_setzero_pd();
        for (int k = 0; k < count; ++k)
            sum = _mm256_add_pd (sum, term (k, r, j));
        _mm256_storeu_pd (S + j, sum);
    }
    if (j < to)
    {
        // The last 1..3 samples through masked loads and stores: no read or write past the rows.
        const __m256i mask = _mm256_cmpgt_epi64 (_mm256_set1_epi64x (to - j), _mm256_set_epi64x (3, 2, 1, 0));
        // The mask compares lane numbers 0..3 with the samples left: with three left, lanes 0, 1
        // and 2 load and lane 3 reads as zero.
        const __m256d r = _mm256_maskload_pd (ramp + j, mask);
        __m256d sum = _mm256_setzero_pd();
        for (int k = 0; k < count; ++k)
        {
            // The same arithmetic as term, written out because the row needs a masked load here.
            const int h = harmonics[k];
            const __m256d a = _mm256_add_pd (_mm256_broadcast_sd (gain + h - 2),
                                             _mm256_mul_pd (r, _mm256_broadcast_sd (step + h - 2)));
            const __m256d t = _mm256_mul_pd (a, _mm256_maskload_pd (rows[h] + j, mask));
            sum = _mm256_add_pd (sum, vintage ? _mm256_mul_pd (t, _mm256_broadcast_sd (weights + k)) : t);
        }
        _mm256_maskstore_pd (S + j, mask, sum);
        j = to;
    }
    return j;
}

// Works like floatGroup but stays in double throughout, four samples a pass, and scales each
// sample's powers by gate[j]. It too returns the count done, a multiple of four.
template <int lo, int hi>
int doubleGroup (const double* pairs, double k, const double* gate, double (*out)[GraveloxHarmonicKernels::rowLength],
                 int n) noexcept
{
    const __m256d vk = _mm256_set1_pd (k), kk = _mm256_set1_pd (k * k);
    int j = 0;
    for (; j + 4 <= n; j += 4)
    {
        __m256d zr, zi, keep;
        limitFour (pairs + 2 * j, vk, kk, zr, zi, keep);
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
// lo selects one of the fixed harmonic ranges, and the range becomes a template argument. A result
// of 0 for another lo means no row was touched, the same answer as for n below 4.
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

int floatGroupAvx2 (int lo, bool evenOnly, const double* pairs, double k, double (*out)[rowLength], int n) noexcept
{
    if (lo == 2)
        return evenOnly ? floatGroup<2, 5, true> (pairs, k, out, n) : floatGroup<2, 5, false> (pairs, k, out, n);
    if (lo == 6)
        return evenOnly ? floatGroup<6, 11, true> (pairs, k, out, n) : floatGroup<6, 11, false> (pairs, k, out, n);
    return 0;
}

// Chooses the vintage form once per call, so the inner loops carry no run-time test.
int weightedSumsAvx2 (bool vintage, const int* harmonics, const double* weights, int count, const double* gain,
                      const double* step, const double* ramp, const double (*rows)[rowLength], double* S, int from,
                      int to) noexcept
{
    return vintage ? sums<true> (harmonics, weights, count, gain, step, ramp, rows, S, from, to)
                   : sums<false> (harmonics, weights, count, gain, step, ramp, rows, S, from, to);
}
} // namespace GraveloxHarmonicKernels

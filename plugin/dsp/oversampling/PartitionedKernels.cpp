/*
 * Provides the SSE transforms, spectrum products and direct head products of a partitioned
 * convolution. forward runs decimation-in-frequency steps from half-length size / 2 down to 1, and
 * inverse runs the matching steps in the opposite order, so no reordering pass is needed between
 * them. The steps below half-length 8 would mix lanes of one vector, so they work on transposed
 * groups of 64 points. Both directions read the table from makeTwiddles, which has to be filled
 * first for the same size. The head functions share one template for one or two channels.
 */
#include "dsp/oversampling/PartitionedKernels.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>

namespace GraveloxPartitionedKernels
{
namespace
{
// Square root of one half: cosine and sine of an eighth turn.
constexpr float root = 0.707106781186547524f;

// a, b = a + b, (a - b) * w
inline void forwardButterfly (__m128& ar, __m128& ai, __m128& br, __m128& bi, __m128 wr, __m128 wi) noexcept
{
    // Both differences are taken before ar and ai are overwritten by the sums.
    const __m128 dr = _mm_sub_ps (ar, br), di = _mm_sub_ps (ai, bi);
    ar = _mm_add_ps (ar, br);
    ai = _mm_add_ps (ai, bi);
    br = _mm_sub_ps (_mm_mul_ps (dr, wr), _mm_mul_ps (di, wi));
    bi = _mm_add_ps (_mm_mul_ps (dr, wi), _mm_mul_ps (di, wr));
}

// a, b = a + b * conj (w), a - b * conj (w)
inline void inverseButterfly (__m128& ar, __m128& ai, __m128& br, __m128& bi, __m128 wr, __m128 wi) noexcept
{
    // Undoes forwardButterfly up to a factor of 2: b * conj (w) restores a - b as w has length 1,
    // so the sum gives 2a and the difference 2b. One such doubling per step adds up to the factor
    // size.
    const __m128 vr = _mm_add_ps (_mm_mul_ps (br, wr), _mm_mul_ps (bi, wi));
    const __m128 vi = _mm_sub_ps (_mm_mul_ps (bi, wr), _mm_mul_ps (br, wi));
    br = _mm_sub_ps (ar, vr);
    bi = _mm_sub_ps (ai, vi);
    ar = _mm_add_ps (ar, vr);
    ai = _mm_add_ps (ai, vi);
}

// The butterfly for w = 1. Applied twice it returns 2a and 2b, so both directions use it.
inline void plainButterfly (__m128& ar, __m128& ai, __m128& br, __m128& bi) noexcept
{
    const __m128 dr = _mm_sub_ps (ar, br), di = _mm_sub_ps (ai, bi);
    ar = _mm_add_ps (ar, br);
    ai = _mm_add_ps (ai, bi);
    br = dr;
    bi = di;
}

// exp (-2 pi i t / 8) for t < 4, for the step of half-length 4. The loops start at t = 1, as t = 0
// needs no multiplication.
const float eighthRe[4] = { 1.0f, root, 0.0f, -root };
const float eighthIm[4] = { 0.0f, -root, -1.0f, -root };

// 8 x 8 transposition of rows held as (low, high) halves: lanes 0..3 in v[2t], 4..7 in v[2t + 1].
void transpose (__m128* v) noexcept
{
    // Copied out first, since the results go back into v. Each 4 x 4 quarter is transposed by
    // itself, then the off-diagonal quarters b and c change places: v[1] ends up with points 32,
    // 40, 48, 56.
    __m128 a0 = v[0], a1 = v[2], a2 = v[4], a3 = v[6]; // rows 0..3, low
    __m128 b0 = v[1], b1 = v[3], b2 = v[5], b3 = v[7]; // rows 0..3, high
    __m128 c0 = v[8], c1 = v[10], c2 = v[12], c3 = v[14];
    __m128 d0 = v[9], d1 = v[11], d2 = v[13], d3 = v[15];
    _MM_TRANSPOSE4_PS (a0, a1, a2, a3);
    _MM_TRANSPOSE4_PS (b0, b1, b2, b3);
    _MM_TRANSPOSE4_PS (c0, c1, c2, c3);
    _MM_TRANSPOSE4_PS (d0, d1, d2, d3);
    // Output row t < 4: low = a_t, high = c_t; row t + 4: low = b_t, high = d_t.
    v[0] = a0, v[1] = c0, v[2] = a1, v[3] = c1, v[4] = a2, v[5] = c2, v[6] = a3, v[7] = c3;
    v[8] = b0, v[9] = d0, v[10] = b1, v[11] = d1, v[12] = b2, v[13] = d2, v[14] = b3, v[15] = d3;
}

// The last three forward steps on transposed rows; half selects lanes 0..3 (0) or 4..7 (1).
void forwardSmall (__m128* r, __m128* i, int half) noexcept
{
    // After the transposition row t holds point t of eight separate 8-point blocks, so a butterfly
    // between rows handles four blocks per half. Both halves must be run.
    auto at = [half] (int t) { return 2 * t + half; };
    plainButterfly (r[at (0)], i[at (0)], r[at (4)], i[at (4)]);
    for (int t = 1; t < 4; ++t)
        forwardButterfly (r[at (t)], i[at (t)], r[at (t + 4)], i[at (t + 4)], _mm_set1_ps (eighthRe[t]),
                          _mm_set1_ps (eighthIm[t]));
    for (int g = 0; g < 8; g += 4)
    {
        plainButterfly (r[at (g)], i[at (g)], r[at (g + 2)], i[at (g + 2)]);
        // The twiddle is -i, a quarter turn, for the second point of half-length 2.
        forwardButterfly (r[at (g + 1)], i[at (g + 1)], r[at (g + 3)], i[at (g + 3)], _mm_setzero_ps(),
                          _mm_set1_ps (-1.0f));
    }
    for (int g = 0; g < 8; g += 2)
        plainButterfly (r[at (g)], i[at (g)], r[at (g + 1)], i[at (g + 1)]);
}

void inverseSmall (__m128* r, __m128* i, int half) noexcept
{
    // The steps of forwardSmall in reverse, half-lengths 1, 2, 4. It expects the transposed layout
    // that forward stores, so inverse transposes after it, not before.
    auto at = [half] (int t) { return 2 * t + half; };
    for (int g = 0; g < 8; g += 2)
        plainButterfly (r[at (g)], i[at (g)], r[at (g + 1)], i[at (g + 1)]);
    for (int g = 0; g < 8; g += 4)
    {
        plainButterfly (r[at (g)], i[at (g)], r[at (g + 2)], i[at (g + 2)]);
        inverseButterfly (r[at (g + 1)], i[at (g + 1)], r[at (g + 3)], i[at (g + 3)], _mm_setzero_ps(),
                          _mm_set1_ps (-1.0f));
    }
    plainButterfly (r[at (0)], i[at (0)], r[at (4)], i[at (4)]);
    for (int t = 1; t < 4; ++t)
        inverseButterfly (r[at (t)], i[at (t)], r[at (t + 4)], i[at (t + 4)], _mm_set1_ps (eighthRe[t]),
                          _mm_set1_ps (eighthIm[t]));
}

void load (const float* re, const float* im, __m128* r, __m128* i) noexcept
{
    for (int k = 0; k < 16; ++k)
    {
        r[k] = _mm_loadu_ps (re + 4 * k);
        i[k] = _mm_loadu_ps (im + 4 * k);
    }
}

void store (float* re, float* im, const __m128* r, const __m128* i) noexcept
{
    for (int k = 0; k < 16; ++k)
    {
        _mm_storeu_ps (re + 4 * k, r[k]);
        _mm_storeu_ps (im + 4 * k, i[k]);
    }
}
} // namespace

void makeTwiddles (float* twiddles, int size)
{
    // Entries 0 to 7 of each half stay zero: the steps of half-length 4 and below do not read the
    // table.
    std::fill (twiddles, twiddles + 2 * size, 0.0f);
    // Half-length h fills h to 2h - 1, so the ranges join without overlap: 8..15, 16..31 and so on
    // up to size - 1.
    for (int h = 8; h < size; h *= 2)
        for (int k = 0; k < h; ++k)
        {
            // Angles are worked out in double and rounded once. For h = 8, k = 4 the angle is -pi
            // / 2, stored at index 12.
            const double t = -M_PI * (double)k / (double)h;
            twiddles[h + k] = (float)std::cos (t);
            twiddles[size + h + k] = (float)std::sin (t);
        }
}

void forward (float* re, float* im, const float* tw, int size) noexcept
{
    const float *twRe = tw, *twIm = tw + size;
    // For 128 points this runs h = 64, 32, 16, 8; with the three small steps that makes the seven
    // that 2^7 points need. Since h is at least 8, k can advance by whole vectors.
    for (int h = size / 2; h >= 8; h /= 2)
        for (int g = 0; g < size; g += 2 * h)
            for (int k = 0; k < h; k += 4)
            {
                float *pr = re + g + k, *pi = im + g + k;
                __m128 ar = _mm_loadu_ps (pr), ai = _mm_loadu_ps (pi);
                __m128 br = _mm_loadu_ps (pr + h), bi = _mm_loadu_ps (pi + h);
                forwardButterfly (ar, ai, br, bi, _mm_loadu_ps (twRe + h + k), _mm_loadu_ps (twIm + h + k));
                _mm_storeu_ps (pr, ar);
                _mm_storeu_ps (pi, ai);
                _mm_storeu_ps (pr + h, br);
                _mm_storeu_ps (pi + h, bi);
            }

    for (int c = 0; c < size; c += 64)
    {
        __m128 r[16], i[16];
        load (re + c, im + c, r, i);
        // Stored without transposing back; inverse relies on that layout.
        transpose (r);
        transpose (i);
        forwardSmall (r, i, 0);
        forwardSmall (r, i, 1);
        store (re + c, im + c, r, i);
    }
}

void inverse (float* re, float* im, const float* tw, int size) noexcept
{
    for (int c = 0; c < size; c += 64)
    {
        __m128 r[16], i[16];
        load (re + c, im + c, r, i);
        inverseSmall (r, i, 0);
        inverseSmall (r, i, 1);
        transpose (r);
        transpose (i);
        store (re + c, im + c, r, i);
    }

    const float *twRe = tw, *twIm = tw + size;
    // Rising half-lengths mirror forward. Each butterfly needs both of its inputs already restored
    // by the smaller steps.
    for (int h = 8; h <= size / 2; h *= 2)
        for (int g = 0; g < size; g += 2 * h)
            for (int k = 0; k < h; k += 4)
            {
                float *pr = re + g + k, *pi = im + g + k;
                __m128 ar = _mm_loadu_ps (pr), ai = _mm_loadu_ps (pi);
                __m128 br = _mm_loadu_ps (pr + h), bi = _mm_loadu_ps (pi + h);
                inverseButterfly (ar, ai, br, bi, _mm_loadu_ps (twRe + h + k), _mm_loadu_ps (twIm + h + k));
                _mm_storeu_ps (pr, ar);
                _mm_storeu_ps (pi, ai);
                _mm_storeu_ps (pr + h, br);
                _mm_storeu_ps (pi + h, bi);
            }
}

void multiplySum (const float* const* x, const float* const* h, int count, float* accRe, float* accIm,
                  int size) noexcept
{
    for (int k = 0; k < size; k += 4)
    {
        // Sums over the partitions stay in registers and are stored once per four bins, so the
        // caller need not clear the accumulator.
        __m128 rr = _mm_setzero_ps(), ii = rr, ri = rr, ir = rr;
        for (int p = 0; p < count; ++p)
        {
            const __m128 a = _mm_loadu_ps (x[p] + k), b = _mm_loadu_ps (x[p] + size + k);
            const __m128 c = _mm_loadu_ps (h[p] + k), d = _mm_loadu_ps (h[p] + size + k);
            rr = _mm_add_ps (rr, _mm_mul_ps (a, c));
            ii = _mm_add_ps (ii, _mm_mul_ps (b, d));
            ri = _mm_add_ps (ri, _mm_mul_ps (a, d));
            ir = _mm_add_ps (ir, _mm_mul_ps (b, c));
        }
        // (a + ib)(c + id) = (ac - bd) + i(ad + bc), applied to the finished sums.
        _mm_storeu_ps (accRe + k, _mm_sub_ps (rr, ii));
        _mm_storeu_ps (accIm + k, _mm_add_ps (ri, ir));
    }
}

namespace
{
template <int V, int C>
inline void headPass (const float* h, int length, const float* const* x, const float* const* tail, float* const* out,
                      int i) noexcept
{
    // One accumulator per output vector. Lane j of vector v sums h[t] * x[i + 4v + j + t], so
    // neighbouring outputs come from loads shifted by one sample per tap.
    __m128 acc[C][V];
#pragma GCC unroll 8
    for (int c = 0; c < C; ++c)
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v)
            acc[c][v] = _mm_setzero_ps();
    for (int t = 0; t < length; ++t)
    {
        const __m128 k = _mm_set1_ps (h[t]);
#pragma GCC unroll 8
        for (int c = 0; c < C; ++c)
#pragma GCC unroll 8
            for (int v = 0; v < V; ++v)
                acc[c][v] = _mm_add_ps (acc[c][v], _mm_mul_ps (k, _mm_loadu_ps (x[c] + i + t + 4 * v)));
    }
#pragma GCC unroll 8
    for (int c = 0; c < C; ++c)
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v)
            _mm_storeu_ps (out[c] + i + 4 * v, _mm_add_ps (_mm_loadu_ps (tail[c] + i + 4 * v), acc[c][v]));
}

template <int C>
void headChannels (const float* h, int length, const float* const* x, const float* const* tail, float* const* out,
                   int count) noexcept
{
    int i = 0;
    // Four accumulators per pass either way: 16 outputs of one channel or 8 of each of two. With
    // one channel, count 23 splits into 16, 4 and 3 single outputs.
    constexpr int wide = C == 1 ? 4 : 2;
    for (; i + 4 * wide <= count; i += 4 * wide)
        headPass<wide, C> (h, length, x, tail, out, i);
    for (; i + 4 <= count; i += 4)
        headPass<1, C> (h, length, x, tail, out, i);
    // Single outputs keep the reads within x[0 .. count + length - 2]; a full vector here would
    // run past the inputs written so far.
    for (; i < count; ++i)
        for (int c = 0; c < C; ++c)
        {
            float s = 0.0f;
            for (int t = 0; t < length; ++t)
                s += h[t] * x[c][i + t];
            out[c][i] = tail[c][i] + s;
        }
}
} // namespace

void head (const float* h, int length, const float* x, const float* tail, float* out, int count) noexcept
{
    headChannels<1> (h, length, &x, &tail, &out, count);
}

void headPair (const float* h, int length, const float* xa, const float* xb, const float* tailA, const float* tailB,
               float* outA, float* outB, int count) noexcept
{
    // Pointer arrays let the template index the channels by c.
    const float* x[2] = { xa, xb };
    const float* tail[2] = { tailA, tailB };
    float* out[2] = { outA, outB };
    headChannels<2> (h, length, x, tail, out, count);
}
} // namespace GraveloxPartitionedKernels

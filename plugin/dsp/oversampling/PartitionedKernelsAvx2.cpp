// Built with -mavx2 -mfma; reached only after a run-time CPU check.
#include "dsp/oversampling/PartitionedKernels.h"

#include <immintrin.h>

namespace GraveloxPartitionedKernelsAvx2
{
namespace
{
// Square root of one half, for the eighth-turn twiddles.
constexpr float root = 0.707106781186547524f;

// Transposes eight rows of eight in place; running it twice restores the rows, so both transform
// directions share it.
void transpose (__m256* r) noexcept
{
    // Unpacking interleaves neighbouring rows inside each 128-bit half: with rows a and b, t0 is
    // a0 b0 a1 b1 | a4 b4 a5 b5.
    const __m256 t0 = _mm256_unpacklo_ps (r[0], r[1]), t1 = _mm256_unpackhi_ps (r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps (r[2], r[3]), t3 = _mm256_unpackhi_ps (r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps (r[4], r[5]), t5 = _mm256_unpackhi_ps (r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps (r[6], r[7]), t7 = _mm256_unpackhi_ps (r[6], r[7]);
    // 0x44 joins the lower pairs of two registers and 0xEE the upper pairs, so s0 is a0 b0 c0 d0 |
    // a4 b4 c4 d4.
    const __m256 s0 = _mm256_shuffle_ps (t0, t2, 0x44), s1 = _mm256_shuffle_ps (t0, t2, 0xEE);
    const __m256 s2 = _mm256_shuffle_ps (t1, t3, 0x44), s3 = _mm256_shuffle_ps (t1, t3, 0xEE);
    const __m256 s4 = _mm256_shuffle_ps (t4, t6, 0x44), s5 = _mm256_shuffle_ps (t4, t6, 0xEE);
    const __m256 s6 = _mm256_shuffle_ps (t5, t7, 0x44), s7 = _mm256_shuffle_ps (t5, t7, 0xEE);
    // 0x20 joins the low halves, giving columns 0 to 3; 0x31 joins the high halves for columns 4
    // to 7.
    r[0] = _mm256_permute2f128_ps (s0, s4, 0x20);
    r[1] = _mm256_permute2f128_ps (s1, s5, 0x20);
    r[2] = _mm256_permute2f128_ps (s2, s6, 0x20);
    r[3] = _mm256_permute2f128_ps (s3, s7, 0x20);
    r[4] = _mm256_permute2f128_ps (s0, s4, 0x31);
    r[5] = _mm256_permute2f128_ps (s1, s5, 0x31);
    r[6] = _mm256_permute2f128_ps (s2, s6, 0x31);
    r[7] = _mm256_permute2f128_ps (s3, s7, 0x31);
}

// a, b = a + b, (a - b) * w
inline void forwardButterfly (__m256& ar, __m256& ai, __m256& br, __m256& bi, __m256 wr, __m256 wi) noexcept
{
    // The differences must be taken before ar and ai receive the sums. The fused steps round once
    // where SSE rounds twice, so the last bits may differ between the variants while the bin order
    // agrees.
    const __m256 dr = _mm256_sub_ps (ar, br), di = _mm256_sub_ps (ai, bi);
    ar = _mm256_add_ps (ar, br);
    ai = _mm256_add_ps (ai, bi);
    br = _mm256_fmsub_ps (dr, wr, _mm256_mul_ps (di, wi));
    bi = _mm256_fmadd_ps (dr, wi, _mm256_mul_ps (di, wr));
}

// a, b = a + b * conj (w), a - b * conj (w)
inline void inverseButterfly (__m256& ar, __m256& ai, __m256& br, __m256& bi, __m256 wr, __m256 wi) noexcept
{
    // Turning b back by conj (w) gives the a - b of the forward step, so the results are 2a and
    // 2b. These doublings make up the factor size of a full round trip.
    const __m256 vr = _mm256_fmadd_ps (br, wr, _mm256_mul_ps (bi, wi));
    const __m256 vi = _mm256_fmsub_ps (bi, wr, _mm256_mul_ps (br, wi));
    br = _mm256_sub_ps (ar, vr);
    bi = _mm256_sub_ps (ai, vi);
    ar = _mm256_add_ps (ar, vr);
    ai = _mm256_add_ps (ai, vi);
}

// The case w = 1, which saves the multiplications and serves both directions.
inline void plainButterfly (__m256& ar, __m256& ai, __m256& br, __m256& bi) noexcept
{
    const __m256 dr = _mm256_sub_ps (ar, br), di = _mm256_sub_ps (ai, bi);
    ar = _mm256_add_ps (ar, br);
    ai = _mm256_add_ps (ai, bi);
    br = dr;
    bi = di;
}

// exp(-2 pi i t / 8), t < 4
const float eighthRe[4] = { 1.0f, root, 0.0f, -root };
// Imaginary parts to go with eighthRe; t = 1 is (root, -root) and t = 2 is (0, -1), which is -i.
const float eighthIm[4] = { 0.0f, -root, -1.0f, -root };

// Gathers the vectors at the same offset k in the four quarters of a group, step floats apart.
inline void load4 (const float* re, const float* im, int step, __m256* r, __m256* i) noexcept
{
    for (int q = 0; q < 4; ++q)
    {
        r[q] = _mm256_loadu_ps (re + q * step);
        i[q] = _mm256_loadu_ps (im + q * step);
    }
}

inline void store4 (float* re, float* im, int step, const __m256* r, const __m256* i) noexcept
{
    for (int q = 0; q < 4; ++q)
    {
        _mm256_storeu_ps (re + q * step, r[q]);
        _mm256_storeu_ps (im + q * step, i[q]);
    }
}

// The radix-2 steps of half-lengths h and h / 2 in one pass over memory (the same operations
// as two passes): x[g + k + q h / 2], q < 4, for k < h / 2.
void forwardPair (float* re, float* im, const float* twRe, const float* twIm, int size, int h) noexcept
{
    // Four quarters make up a group of 2h points. Vectors of 8 must fit in a quarter, so h has to
    // be at least 16.
    const int quarter = h / 2;
    for (int g = 0; g < size; g += 2 * h)
        for (int k = 0; k < quarter; k += 8)
        {
            __m256 r[4], i[4];
            load4 (re + g + k, im + g + k, quarter, r, i);
            // Step of half-length h: partners lie two quarters apart. The second pair sits a
            // quarter further into the group, so its twiddles do too.
            forwardButterfly (r[0], i[0], r[2], i[2], _mm256_loadu_ps (twRe + h + k), _mm256_loadu_ps (twIm + h + k));
            forwardButterfly (r[1], i[1], r[3], i[3], _mm256_loadu_ps (twRe + h + quarter + k),
                              _mm256_loadu_ps (twIm + h + quarter + k));
            // Step of half-length h / 2: its table begins at index quarter. Both halves of the
            // group use the same twiddles, so one load serves two butterflies.
            const __m256 wr = _mm256_loadu_ps (twRe + quarter + k), wi = _mm256_loadu_ps (twIm + quarter + k);
            forwardButterfly (r[0], i[0], r[1], i[1], wr, wi);
            forwardButterfly (r[2], i[2], r[3], i[3], wr, wi);
            store4 (re + g + k, im + g + k, quarter, r, i);
        }
}

void inversePair (float* re, float* im, const float* twRe, const float* twIm, int size, int h) noexcept
{
    const int quarter = h / 2;
    for (int g = 0; g < size; g += 2 * h)
        for (int k = 0; k < quarter; k += 8)
        {
            __m256 r[4], i[4];
            load4 (re + g + k, im + g + k, quarter, r, i);
            // The smaller step comes first here, since it was the last one in forwardPair. The
            // twiddles are the same; the conjugation happens inside inverseButterfly.
            const __m256 wr = _mm256_loadu_ps (twRe + quarter + k), wi = _mm256_loadu_ps (twIm + quarter + k);
            inverseButterfly (r[0], i[0], r[1], i[1], wr, wi);
            inverseButterfly (r[2], i[2], r[3], i[3], wr, wi);
            inverseButterfly (r[0], i[0], r[2], i[2], _mm256_loadu_ps (twRe + h + k), _mm256_loadu_ps (twIm + h + k));
            inverseButterfly (r[1], i[1], r[3], i[3], _mm256_loadu_ps (twRe + h + quarter + k),
                              _mm256_loadu_ps (twIm + h + quarter + k));
            store4 (re + g + k, im + g + k, quarter, r, i);
        }
}

// One radix-2 step by itself, for the half-length that has no partner when the number of large
// steps is odd.
void forwardSingle (float* re, float* im, const float* twRe, const float* twIm, int size, int h) noexcept
{
    for (int g = 0; g < size; g += 2 * h)
        for (int k = 0; k < h; k += 8)
        {
            float *pr = re + g + k, *pi = im + g + k;
            __m256 ar = _mm256_loadu_ps (pr), ai = _mm256_loadu_ps (pi);
            __m256 br = _mm256_loadu_ps (pr + h), bi = _mm256_loadu_ps (pi + h);
            forwardButterfly (ar, ai, br, bi, _mm256_loadu_ps (twRe + h + k), _mm256_loadu_ps (twIm + h + k));
            _mm256_storeu_ps (pr, ar);
            _mm256_storeu_ps (pi, ai);
            _mm256_storeu_ps (pr + h, br);
            _mm256_storeu_ps (pi + h, bi);
        }
}

// Counterpart of forwardSingle. With h = 8 the loop over k runs once per group of 16 points.
void inverseSingle (float* re, float* im, const float* twRe, const float* twIm, int size, int h) noexcept
{
    for (int g = 0; g < size; g += 2 * h)
        for (int k = 0; k < h; k += 8)
        {
            float *pr = re + g + k, *pi = im + g + k;
            __m256 ar = _mm256_loadu_ps (pr), ai = _mm256_loadu_ps (pi);
            __m256 br = _mm256_loadu_ps (pr + h), bi = _mm256_loadu_ps (pi + h);
            inverseButterfly (ar, ai, br, bi, _mm256_loadu_ps (twRe + h + k), _mm256_loadu_ps (twIm + h + k));
            _mm256_storeu_ps (pr, ar);
            _mm256_storeu_ps (pi, ai);
            _mm256_storeu_ps (pr + h, br);
            _mm256_storeu_ps (pi + h, bi);
        }
}

// Steps of half-length size / 2 down to 8, two at a time while both are at least 8.
void forwardStages (float* re, float* im, const float* twRe, const float* twIm, int size) noexcept
{
    int h = size / 2;
    // Each round covers h and h / 2, hence the division by 4. With 128 points the pairs are 64
    // with 32 and 16 with 8, leaving h = 4.
    for (; h >= 16; h /= 4)
        forwardPair (re, im, twRe, twIm, size, h);
    // With 256 points the pairs are 128 with 64 and 32 with 16, and 8 is left over.
    if (h == 8)
        forwardSingle (re, im, twRe, twIm, size, h);
}

void inverseStages (float* re, float* im, const float* twRe, const float* twIm, int size) noexcept
{
    // The mirror of forwardStages: the same pairs, from the smallest.
    int h = size / 2, steps = 0;
    // Walks down as forwardStages does, to count the pairs and find out whether a single step
    // remains.
    for (; h >= 16; h /= 4)
        ++steps;
    // The leftover step was the last large one going forward, so it must be the first coming back.
    if (h == 8)
        inverseSingle (re, im, twRe, twIm, size, h);
    // h names the larger half-length of a pair. With 128 points the count ends at h = 4, so the
    // pairs start at 16 and go on to 64; with 256 points they start at 32, after the single step,
    // and go on to 128.
    for (h = h == 8 ? 32 : h * 4; steps > 0; --steps, h *= 4)
        inversePair (re, im, twRe, twIm, size, h);
}
} // namespace

void forward (float* re, float* im, const float* tw, int size) noexcept
{
    forwardStages (re, im, tw, tw + size, size);

    // The last three steps act inside blocks of eight: transposed, they act across vectors.
    for (int c = 0; c < size; c += 64)
    {
        // Eight blocks of 8 points form the rows; after the transposition r[t] holds point t of
        // all eight.
        __m256 r[8], i[8];
        for (int t = 0; t < 8; ++t)
        {
            r[t] = _mm256_loadu_ps (re + c + 8 * t);
            i[t] = _mm256_loadu_ps (im + c + 8 * t);
        }
        transpose (r);
        transpose (i);
        // Half-length 4, where the first point needs no twiddle.
        plainButterfly (r[0], i[0], r[4], i[4]);
        for (int t = 1; t < 4; ++t)
            forwardButterfly (r[t], i[t], r[t + 4], i[t + 4], _mm256_set1_ps (eighthRe[t]),
                              _mm256_set1_ps (eighthIm[t]));
        // Half-length 2: the second point of each four is multiplied by -i.
        for (int g = 0; g < 8; g += 4)
        {
            plainButterfly (r[g], i[g], r[g + 2], i[g + 2]);
            forwardButterfly (r[g + 1], i[g + 1], r[g + 3], i[g + 3], _mm256_setzero_ps(), _mm256_set1_ps (-1.0f));
        }
        for (int g = 0; g < 8; g += 2)
            plainButterfly (r[g], i[g], r[g + 1], i[g + 1]);
        // The rows go back as they are, still transposed. This matches the order of the SSE
        // variant, so a spectrum can pass between the two.
        for (int t = 0; t < 8; ++t)
        {
            _mm256_storeu_ps (re + c + 8 * t, r[t]);
            _mm256_storeu_ps (im + c + 8 * t, i[t]);
        }
    }
}

void inverse (float* re, float* im, const float* tw, int size) noexcept
{
    for (int c = 0; c < size; c += 64)
    {
        __m256 r[8], i[8];
        // The rows are loaded in the layout forward left, so the small steps can begin without a
        // transposition.
        for (int t = 0; t < 8; ++t)
        {
            r[t] = _mm256_loadu_ps (re + c + 8 * t);
            i[t] = _mm256_loadu_ps (im + c + 8 * t);
        }
        // Half-lengths 1, 2, 4, the reverse of the forward order.
        for (int g = 0; g < 8; g += 2)
            plainButterfly (r[g], i[g], r[g + 1], i[g + 1]);
        for (int g = 0; g < 8; g += 4)
        {
            plainButterfly (r[g], i[g], r[g + 2], i[g + 2]);
            inverseButterfly (r[g + 1], i[g + 1], r[g + 3], i[g + 3], _mm256_setzero_ps(), _mm256_set1_ps (-1.0f));
        }
        plainButterfly (r[0], i[0], r[4], i[4]);
        for (int t = 1; t < 4; ++t)
            inverseButterfly (r[t], i[t], r[t + 4], i[t + 4], _mm256_set1_ps (eighthRe[t]),
                              _mm256_set1_ps (eighthIm[t]));
        // Brings the points back into blocks of eight in memory, as the larger steps pair points h
        // apart in that order.
        transpose (r);
        transpose (i);
        for (int t = 0; t < 8; ++t)
        {
            _mm256_storeu_ps (re + c + 8 * t, r[t]);
            _mm256_storeu_ps (im + c + 8 * t, i[t]);
        }
    }

    inverseStages (re, im, tw, tw + size, size);
}

void multiplySum (const float* const* x, const float* const* h, int count, float* accRe, float* accIm,
                  int size) noexcept
{
    // Sixteen bins per pass, the four partial products of each in their own accumulator.
    for (int k = 0; k < size; k += 16)
    {
        // Eight separate sums keep the fused operations of one partition independent of each
        // other, so the loop need not wait for each result in turn.
        __m256 rr0 = _mm256_setzero_ps(), ii0 = rr0, ri0 = rr0, ir0 = rr0;
        __m256 rr1 = rr0, ii1 = rr0, ri1 = rr0, ir1 = rr0;
        for (int p = 0; p < count; ++p)
        {
            // The imaginary parts start size floats after the real ones in both spectra.
            const float *xr = x[p] + k, *xi = x[p] + size + k, *hr = h[p] + k, *hi = h[p] + size + k;
            const __m256 a0 = _mm256_loadu_ps (xr), b0 = _mm256_loadu_ps (xi);
            const __m256 c0 = _mm256_loadu_ps (hr), d0 = _mm256_loadu_ps (hi);
            rr0 = _mm256_fmadd_ps (a0, c0, rr0);
            ii0 = _mm256_fmadd_ps (b0, d0, ii0);
            ri0 = _mm256_fmadd_ps (a0, d0, ri0);
            ir0 = _mm256_fmadd_ps (b0, c0, ir0);
            const __m256 a1 = _mm256_loadu_ps (xr + 8), b1 = _mm256_loadu_ps (xi + 8);
            const __m256 c1 = _mm256_loadu_ps (hr + 8), d1 = _mm256_loadu_ps (hi + 8);
            rr1 = _mm256_fmadd_ps (a1, c1, rr1);
            ii1 = _mm256_fmadd_ps (b1, d1, ii1);
            ri1 = _mm256_fmadd_ps (a1, d1, ri1);
            ir1 = _mm256_fmadd_ps (b1, c1, ir1);
        }
        // Real part ac - bd, imaginary part ad + bc, combined after the last partition. The store
        // replaces what accRe and accIm held, so no clearing is needed beforehand.
        _mm256_storeu_ps (accRe + k, _mm256_sub_ps (rr0, ii0));
        _mm256_storeu_ps (accIm + k, _mm256_add_ps (ri0, ir0));
        _mm256_storeu_ps (accRe + k + 8, _mm256_sub_ps (rr1, ii1));
        _mm256_storeu_ps (accIm + k + 8, _mm256_add_ps (ri1, ir1));
    }
}

namespace
{
// V vectors of outputs per channel and pass; C channels (1 or 2).
template <int V, int C>
inline void headPass (const float* h, int length, const float* const* x, const float* const* tail, float* const* out,
                      int i) noexcept
{
    // Accumulators are kept apart per output vector; each tap is broadcast once and multiplied
    // with inputs starting t samples further on.
    __m256 acc[C][V];
#pragma GCC unroll 8
    for (int c = 0; c < C; ++c)
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v)
            acc[c][v] = _mm256_setzero_ps();
    for (int t = 0; t < length; ++t)
    {
        const __m256 k = _mm256_broadcast_ss (h + t);
#pragma GCC unroll 8
        for (int c = 0; c < C; ++c)
#pragma GCC unroll 8
            for (int v = 0; v < V; ++v)
                acc[c][v] = _mm256_fmadd_ps (k, _mm256_loadu_ps (x[c] + i + t + 8 * v), acc[c][v]);
    }
#pragma GCC unroll 8
    for (int c = 0; c < C; ++c)
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v)
            _mm256_storeu_ps (out[c] + i + 8 * v, _mm256_add_ps (_mm256_loadu_ps (tail[c] + i + 8 * v), acc[c][v]));
}

template <int C>
void headChannels (const float* h, int length, const float* const* x, const float* const* tail, float* const* out,
                   int count) noexcept
{
    int i = 0;
    // Eight accumulators in the widest pass for either channel count: 64 outputs of one channel or
    // 32 of each of two.
    constexpr int wide = C == 1 ? 8 : 4;
    for (; i + 8 * wide <= count; i += 8 * wide)
        headPass<wide, C> (h, length, x, tail, out, i);
    // Narrower passes take up the rest. One channel with count 100 runs as 64, 16, 16 and then 4
    // single outputs.
    for (; i + 16 <= count; i += 16)
        headPass<2, C> (h, length, x, tail, out, i);
    for (; i + 8 <= count; i += 8)
        headPass<1, C> (h, length, x, tail, out, i);
    // Also the whole path for calls with fewer than 8 samples, such as sample-by-sample use. Reads
    // end at x[count + length - 2], the newest input.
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
    // Both channels go through one pass, so each tap is broadcast once for the two.
    const float* x[2] = { xa, xb };
    const float* tail[2] = { tailA, tailB };
    float* out[2] = { outA, outB };
    headChannels<2> (h, length, x, tail, out, count);
}
} // namespace GraveloxPartitionedKernelsAvx2

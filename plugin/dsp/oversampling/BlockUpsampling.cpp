/*
 * Turns each input sample into two outputs, a folded symmetric sum and a delayed, scaled copy of
 * the input, and also adds such sums to existing output for the down direction. The per-channel
 * engines lay ring history and input end to end in scratch, run a kernel or a spectral transform
 * over that line, then bring the ring up to date. The kernels process groups of outputs and finish
 * the rest singly, so a block may have any length. Ring and position are the only state carried
 * between blocks.
 */
#include "dsp/oversampling/BlockUpsampling.h"

#include "dsp/oversampling/SpectralBlock.h"

#include <cstring>
#include <immintrin.h>

namespace GraveloxBlockUpsampling
{
namespace
{
inline float horizontal (__m128 v) noexcept
{
    alignas (16) float e[4];
    _mm_store_ps (e, v);
    return (e[0] + e[1]) + (e[2] + e[3]);
}

inline __m128 reversed4 (const float* p) noexcept
{
    const __m128 v = _mm_loadu_ps (p);
    return _mm_shuffle_ps (v, v, _MM_SHUFFLE (0, 1, 2, 3));
}

// Lane r belongs to output r. Moving on one output shifts both ends of the symmetric pair forward
// by one sample, so unlike in single neither load is reversed.
inline __m128 term (float coefficient, const float* a, const float* b) noexcept
{
    return _mm_mul_ps (_mm_set1_ps (coefficient), _mm_add_ps (_mm_loadu_ps (a), _mm_loadu_ps (b)));
}

// One output: 4-wide partial sums while four coefficients remain, then pairs, then one.
inline float single (const float* x, int taps, const float* c) noexcept
{
    const int half = taps / 2;
    int k = 0;
    // With taps = 12 there are 6 coefficients: the vector loop pairs x[0..3] with x[11..8], the
    // pair loop adds x[4] + x[7] and x[5] + x[6]. The additions run in another order than in
    // group4, so an output can differ in its last bits depending on which of them computes it.
    __m128 acc = _mm_setzero_ps();
    for (; k + 4 <= half; k += 4)
        acc = _mm_add_ps (
            acc, _mm_mul_ps (_mm_loadu_ps (c + k), _mm_add_ps (_mm_loadu_ps (x + k), reversed4 (x + taps - 4 - k))));
    float s = horizontal (acc);
    for (; k + 2 <= half; k += 2)
        s += c[k] * (x[k] + x[taps - 1 - k]) + c[k + 1] * (x[k + 1] + x[taps - 2 - k]);
    if (k < half)
        s += c[k] * (x[k] + x[taps - 1 - k]);
    return s;
}

// Four outputs starting at x: even and odd coefficient indices in two accumulators.
inline __m128 group4 (const float* x, int taps, const float* c) noexcept
{
    const int half = taps / 2;
    __m128 even = _mm_setzero_ps(), odd = even;
    int k = 0;
    for (; k + 1 < half; k += 2)
    {
        even = _mm_add_ps (even, term (c[k], x + k, x + taps - 1 - k));
        odd = _mm_add_ps (odd, term (c[k + 1], x + k + 1, x + taps - 2 - k));
    }
    if (k < half)
        even = _mm_add_ps (even, term (c[k], x + k, x + taps - 1 - k));
    return _mm_add_ps (even, odd);
}

// Eight outputs starting at x with four accumulators.
inline void group8 (const float* x, int taps, const float* c, __m128& low, __m128& high) noexcept
{
    // The last load starts at x[taps + 3] and ends at x[taps + 6], the newest sample of output 7,
    // so eight outputs must really remain before this is called.
    const int half = taps / 2;
    __m128 e0 = _mm_setzero_ps(), e1 = e0, o0 = e0, o1 = e0;
    int k = 0;
    for (; k + 1 < half; k += 2)
    {
        e0 = _mm_add_ps (e0, term (c[k], x + k, x + taps - 1 - k));
        e1 = _mm_add_ps (e1, term (c[k], x + k + 4, x + taps + 3 - k));
        o0 = _mm_add_ps (o0, term (c[k + 1], x + k + 1, x + taps - 2 - k));
        o1 = _mm_add_ps (o1, term (c[k + 1], x + k + 5, x + taps + 2 - k));
    }
    if (k < half)
    {
        e0 = _mm_add_ps (e0, term (c[k], x + k, x + taps - 1 - k));
        e1 = _mm_add_ps (e1, term (c[k], x + k + 4, x + taps + 3 - k));
    }
    low = _mm_add_ps (e0, o0);
    high = _mm_add_ps (e1, o1);
}

inline void storeInterleaved (float* out, __m128 sums, const float* centre, float g) noexcept
{
    // Unpacking gives s0 c0 s1 c1, then s2 c2 s3 c3: sums at even output indices, centre samples
    // at odd ones.
    const __m128 centres = _mm_mul_ps (_mm_set1_ps (g), _mm_loadu_ps (centre));
    _mm_storeu_ps (out, _mm_unpacklo_ps (sums, centres));
    _mm_storeu_ps (out + 4, _mm_unpackhi_ps (sums, centres));
}

inline void addTo (float* out, __m128 sums) noexcept
{
    _mm_storeu_ps (out, _mm_add_ps (_mm_loadu_ps (out), sums));
}

// Linear copy: the taps - 1 newest ring samples oldest first, then the input.
inline void linearCopy (const float* input, int count, const float* ring, int p, int taps, float* scratch) noexcept
{
    // ring[p] is the newest sample and ring[p + taps - 2] the oldest one needed. The mirrored
    // second half lets this run read straight on without wrapping, and scratch[taps - 2] receives
    // ring[p], directly before the first input.
    for (int k = 0; k < taps - 1; ++k)
        scratch[k] = ring[p + taps - 2 - k];
    if (count > 0)
        std::memcpy (scratch + taps - 1, input, sizeof (float) * (size_t)count);
}

inline void push (const float* input, int count, float* ring, int& ringPos, int taps) noexcept
{
    int p = ringPos;
    int i = 0;
    if (count > taps)
    {
        // Inputs older than the last taps would be overwritten again: skip them, keeping the position.
        i = count - taps;
        // With taps = 4, p = 1 and count = 6, two inputs are skipped and (1 - 2) % 4 gives -1,
        // corrected to 3. The four remaining pushes end at 3 again, just where six single steps
        // down from 1 end.
        p = (int)(((long long)p - i) % taps);
        if (p < 0)
            p += taps;
    }
    for (; i < count; ++i)
    {
        p = (p == 0 ? taps : p) - 1;
        ring[p] = ring[p + taps] = input[i];
    }
    ringPos = p;
}
} // namespace

void upFourWide (const float* x, float* out, int count, int taps, const float* c, int d, float g) noexcept
{
    int j = 0;
    for (; j + 4 <= count; j += 4)
        storeInterleaved (out + 2 * j, group4 (x + j, taps, c), x + j + taps - 1 - d, g);
    for (; j < count; ++j)
    {
        out[2 * j] = single (x + j, taps, c);
        out[2 * j + 1] = g * x[j + taps - 1 - d];
    }
}

void upTiled (const float* x, float* out, int count, int taps, const float* c, int d, float g) noexcept
{
    int j = 0;
    for (; j + 8 <= count; j += 8)
    {
        __m128 low, high;
        group8 (x + j, taps, c, low, high);
        storeInterleaved (out + 2 * j, low, x + j + taps - 1 - d, g);
        storeInterleaved (out + 2 * j + 8, high, x + j + taps + 3 - d, g);
    }
    // Fewer than eight outputs remain, so one group of four at most fits: 15 outputs split into 8,
    // 4 and 3 singles.
    if (j + 4 <= count)
    {
        storeInterleaved (out + 2 * j, group4 (x + j, taps, c), x + j + taps - 1 - d, g);
        j += 4;
    }
    for (; j < count; ++j)
    {
        out[2 * j] = single (x + j, taps, c);
        out[2 * j + 1] = g * x[j + taps - 1 - d];
    }
}

void downFourWide (const float* x, float* out, int count, int taps, const float* c) noexcept
{
    int j = 0;
    for (; j + 4 <= count; j += 4)
        addTo (out + j, group4 (x + j, taps, c));
    for (; j < count; ++j)
        out[j] += single (x + j, taps, c);
}

void downOctet (const float* x, float* out, int count, int taps, const float* c) noexcept
{
    int j = 0;
    for (; j + 8 <= count; j += 8)
    {
        __m128 low, high;
        group8 (x + j, taps, c, low, high);
        addTo (out + j, low);
        addTo (out + j + 4, high);
    }
    for (; j + 4 <= count; j += 4)
        addTo (out + j, group4 (x + j, taps, c));
    for (; j < count; ++j)
        out[j] += single (x + j, taps, c);
}

void process (const float* input, float* out, int count, float* ring, int& ringPos, int taps, const float* folded,
              int centreDelay, float centreGain, float* scratch, bool useFma) noexcept
{
    if (count <= 0)
        return;
    // The history has to be copied before push overwrites it. Since push reads input again after
    // out has been written, the two must not overlap, or outputs would enter the ring as history.
    linearCopy (input, count, ring, ringPos, taps, scratch);
    if (useFma)
        wide<false> (scratch, out, count, taps, folded, centreDelay, centreGain);
    else
        upFourWide (scratch, out, count, taps, folded, centreDelay, centreGain);
    push (input, count, ring, ringPos, taps);
}

void tiled (const float* input, float* out, int count, float* ring, int& ringPos, int taps, const float* folded,
            int centreDelay, float centreGain, float* scratch, bool useFma) noexcept
{
    if (count <= 0)
        return;
    linearCopy (input, count, ring, ringPos, taps, scratch);
    if (useFma)
        wide<false> (scratch, out, count, taps, folded, centreDelay, centreGain);
    else
        upTiled (scratch, out, count, taps, folded, centreDelay, centreGain);
    push (input, count, ring, ringPos, taps);
}

void spectral (const float* input, float* out, int count, float* ring, int& ringPos, int taps,
               GraveloxSpectralKernel& kernel, int centreDelay, float centreGain, float* scratch) noexcept
{
    if (count <= 0)
        return;
    linearCopy (input, count, ring, ringPos, taps, scratch);
    // The false asks for interleaved sums and centre samples written to out; the down paths pass
    // true because their out already holds the centre terms.
    GraveloxSpectralBlock::run (kernel, scratch, out, count, false, centreDelay, centreGain);
    push (input, count, ring, ringPos, taps);
}

void spectralPair (const float* inputA, const float* inputB, float* outA, float* outB, int count, float* ringA,
                   int& ringPosA, float* ringB, int& ringPosB, int taps, GraveloxSpectralKernel& kernel,
                   int centreDelay, float centreGain, float* scratchA, float* scratchB) noexcept
{
    if (count <= 0)
        return;
    // Both channels share one count, kernel and centre setting, but each needs its own ring,
    // position and scratch, as both lines must exist at once for the joint transform.
    linearCopy (inputA, count, ringA, ringPosA, taps, scratchA);
    linearCopy (inputB, count, ringB, ringPosB, taps, scratchB);
    GraveloxSpectralBlock::runPair (kernel, scratchA, scratchB, outA, outB, count, false, centreDelay, centreGain);
    push (inputA, count, ringA, ringPosA, taps);
    push (inputB, count, ringB, ringPosB, taps);
}
} // namespace GraveloxBlockUpsampling

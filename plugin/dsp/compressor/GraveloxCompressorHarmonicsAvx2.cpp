// AVX2/FMA kernels of the harmonic-colour filter banks. Built with -mavx2 -mfma; called only
// after a run-time CPU check. No JUCE and no inline code shared with baseline files.

#include "dsp/compressor/HarmonicBankKernels.h"

#include <immintrin.h>

namespace
{
using GraveloxHarmonicKernels::Section;

// Puts lo[0], lo[1] in lanes 0 and 1 and hi[0], hi[1] in lanes 2 and 3, so bank a always sits in
// the low half and bank b in the high half. The cast leaves the upper half undefined until the
// insert fills it. Unaligned loads mean the arrays need no 32-byte alignment.
__m256d joinPairs (const double* lo, const double* hi) noexcept
{
    return _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (lo)), _mm_loadu_pd (hi), 1);
}

// Inverse of joinPairs: the low half goes back to bank a's storage, the high half to bank b's.
void splitPairs (__m256d v, double* lo, double* hi) noexcept
{
    _mm_storeu_pd (lo, _mm256_castpd256_pd128 (v));
    _mm_storeu_pd (hi, _mm256_extractf128_pd (v, 1));
}

// Runs one (i, q) pair through sections from..to-1 in series, each a transposed direct form II
// biquad with numerator b0 (1 + 2 z^-1 + z^-2). From zero state with u = 1, b0 = 0.25, a1 = -0.5,
// a2 = 0.1: out = 0.25, s1 = 0.5 + 0.125 = 0.625, s2 = 0.25 - 0.025 = 0.225. An empty range
// returns u unchanged.
template <bool fused> __m128d runPair (Section* s, int from, int to, __m128d u) noexcept
{
    for (int k = from; k < to; ++k)
    {
        const __m128d b0 = _mm_loadu_pd (s[k].b0Pair), a1 = _mm_loadu_pd (s[k].a1Pair), a2 = _mm_loadu_pd (s[k].a2Pair);
        const __m128d s1 = _mm_loadu_pd (s[k].s1), s2 = _mm_loadu_pd (s[k].s2);
        const __m128d v = _mm_mul_pd (b0, u);
        const __m128d out = _mm_add_pd (s1, v);
        if constexpr (fused)
        {
            // fnmadd rounds product and subtraction once, so its last bits can differ from the
            // other branch. The order (2v - a1 out) + s2 is the same in all three loops;
            // regrouping it in one would break their bit-for-bit agreement.
            _mm_storeu_pd (s[k].s1, _mm_add_pd (_mm_fnmadd_pd (a1, out, _mm_add_pd (v, v)), s2));
            _mm_storeu_pd (s[k].s2, _mm_fnmadd_pd (a2, out, v));
        }
        else
        {
            _mm_storeu_pd (s[k].s1, _mm_add_pd (_mm_sub_pd (_mm_add_pd (v, v), _mm_mul_pd (a1, out)), s2));
            _mm_storeu_pd (s[k].s2, _mm_sub_pd (v, _mm_mul_pd (a2, out)));
        }
        u = out;
    }
    return u;
}

template <bool fused>
void twoBanks (Section* a, int countA, Section* b, int countB, double* pairA, double* pairB) noexcept
{
    // The shared sections run four lanes wide. With countA = 5 and countB = 3, sections 0..2 run
    // jointly and bank a then finishes sections 3 and 4 alone.
    const int common = countA < countB ? countA : countB;
    __m256d u = joinPairs (pairA, pairB);
    for (int k = 0; k < common; ++k)
    {
        const __m256d b0 = joinPairs (a[k].b0Pair, b[k].b0Pair);
        const __m256d a1 = joinPairs (a[k].a1Pair, b[k].a1Pair);
        const __m256d a2 = joinPairs (a[k].a2Pair, b[k].a2Pair);
        // Both banks' states are read before either is written back, so a and b must be different
        // banks.
        const __m256d s1 = joinPairs (a[k].s1, b[k].s1);
        const __m256d s2 = joinPairs (a[k].s2, b[k].s2);
        const __m256d v = _mm256_mul_pd (b0, u);
        const __m256d out = _mm256_add_pd (s1, v);
        __m256d n1, n2;
        if constexpr (fused)
        {
            n1 = _mm256_add_pd (_mm256_fnmadd_pd (a1, out, _mm256_add_pd (v, v)), s2);
            n2 = _mm256_fnmadd_pd (a2, out, v);
        }
        else
        {
            n1 = _mm256_add_pd (_mm256_sub_pd (_mm256_add_pd (v, v), _mm256_mul_pd (a1, out)), s2);
            n2 = _mm256_sub_pd (v, _mm256_mul_pd (a2, out));
        }
        splitPairs (n1, a[k].s1, b[k].s1);
        splitPairs (n2, a[k].s2, b[k].s2);
        u = out;
    }
    splitPairs (u, pairA, pairB);

    // At most one of these two tails runs; it continues from the pair just stored.
    if (countA > common)
        _mm_storeu_pd (pairA, runPair<fused> (a, common, countA, _mm_loadu_pd (pairA)));
    if (countB > common)
        _mm_storeu_pd (pairB, runPair<fused> (b, common, countB, _mm_loadu_pd (pairB)));
}

// twoBanks for banks of equal length C over a run, the states held in registers between samples.
template <bool fused, int C>
void twoBanksHeld (Section* a, Section* b, const double* in, double* outA, double* outB, int n) noexcept
{
    __m256d b0[C], a1[C], a2[C], s1[C], s2[C];
    for (int k = 0; k < C; ++k)
    {
        b0[k] = joinPairs (a[k].b0Pair, b[k].b0Pair);
        a1[k] = joinPairs (a[k].a1Pair, b[k].a1Pair);
        a2[k] = joinPairs (a[k].a2Pair, b[k].a2Pair);
        s1[k] = joinPairs (a[k].s1, b[k].s1);
        s2[k] = joinPairs (a[k].s2, b[k].s2);
    }
    for (int j = 0; j < n; ++j)
    {
        // Both halves get the same input pair, since the two banks filter one signal.
        __m256d u = joinPairs (in + 2 * j, in + 2 * j);
#pragma GCC unroll 16
        for (int k = 0; k < C; ++k)
        {
            const __m256d v = _mm256_mul_pd (b0[k], u);
            const __m256d out = _mm256_add_pd (s1[k], v);
            if constexpr (fused)
            {
                // s1 must be updated before s2, because it needs the previous sample's s2.
                s1[k] = _mm256_add_pd (_mm256_fnmadd_pd (a1[k], out, _mm256_add_pd (v, v)), s2[k]);
                s2[k] = _mm256_fnmadd_pd (a2[k], out, v);
            }
            else
            {
                s1[k] = _mm256_add_pd (_mm256_sub_pd (_mm256_add_pd (v, v), _mm256_mul_pd (a1[k], out)), s2[k]);
                s2[k] = _mm256_sub_pd (v, _mm256_mul_pd (a2[k], out));
            }
            u = out;
        }
        splitPairs (u, outA + 2 * j, outB + 2 * j);
    }
    // Writing the states back lets a later run or single-sample call continue where this one
    // stopped.
    for (int k = 0; k < C; ++k)
    {
        splitPairs (s1[k], a[k].s1, b[k].s1);
        splitPairs (s2[k], a[k].s2, b[k].s2);
    }
}

template <bool fused>
void twoBanksRun (Section* a, int countA, Section* b, int countB, const double* in, double* outA, double* outB,
                  int n) noexcept
{
    // The held version needs its section count at compile time, so only equal counts of 1 to 4
    // qualify.
    if (countA == countB && countA >= 1 && countA <= 4)
    {
        switch (countA)
        {
            case 1:
                twoBanksHeld<fused, 1> (a, b, in, outA, outB, n);
                return;
            case 2:
                twoBanksHeld<fused, 2> (a, b, in, outA, outB, n);
                return;
            case 3:
                twoBanksHeld<fused, 3> (a, b, in, outA, outB, n);
                return;
            default:
                twoBanksHeld<fused, 4> (a, b, in, outA, outB, n);
                return;
        }
    }
    // Unequal, zero or longer counts go sample by sample: the input is copied to both outputs and
    // filtered there in place. A bank with no sections thus outputs its input.
    for (int j = 0; j < n; ++j)
    {
        outA[2 * j] = outB[2 * j] = in[2 * j];
        outA[2 * j + 1] = outB[2 * j + 1] = in[2 * j + 1];
        twoBanks<fused> (a, countA, b, countB, outA + 2 * j, outB + 2 * j);
    }
}
} // namespace

namespace GraveloxHarmonicKernels
{
void filterTwoBanksFma (Section* a, int countA, Section* b, int countB, double* pairA, double* pairB) noexcept
{
    twoBanks<true> (a, countA, b, countB, pairA, pairB);
}

void filterTwoBanksAvx2 (Section* a, int countA, Section* b, int countB, double* pairA, double* pairB) noexcept
{
    twoBanks<false> (a, countA, b, countB, pairA, pairB);
}

// Leaves the same outputs and states as n calls of filterTwoBanksFma fed the same input pairs.
void filterTwoBanksRunFma (Section* a, int countA, Section* b, int countB, const double* in, double* outA, double* outB,
                           int n) noexcept
{
    twoBanksRun<true> (a, countA, b, countB, in, outA, outB, n);
}

void filterTwoBanksRunAvx2 (Section* a, int countA, Section* b, int countB, const double* in, double* outA,
                            double* outB, int n) noexcept
{
    twoBanksRun<false> (a, countA, b, countB, in, outA, outB, n);
}
} // namespace GraveloxHarmonicKernels

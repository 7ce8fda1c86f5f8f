// AVX2/FMA kernels of the two channels' colour banks run side by side. Built with -mavx2 -mfma and
// contraction off; each lane does the single-channel kernel's operations in its order. Called only
// after a run-time CPU check. No JUCE and no inline code shared with baseline files.

#include "dsp/compressor/HarmonicBankKernels.h"

#include <immintrin.h>

namespace
{
using GraveloxHarmonicKernels::Section;

// The pair at lo fills the low half and the pair at hi the high half; splitPairs undoes exactly
// this order. Neither address needs 32-byte alignment.
__m256d joinPairs (const double* lo, const double* hi) noexcept
{
    return _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (lo)), _mm_loadu_pd (hi), 1);
}

void splitPairs (__m256d v, double* lo, double* hi) noexcept
{
    _mm_storeu_pd (lo, _mm256_castpd256_pd128 (v));
    _mm_storeu_pd (hi, _mm256_extractf128_pd (v, 1));
}

// The single-bank run of both channels: lanes (a i, a q, b i, b q), states in registers.
template <int C>
void bankPair (Section* a, Section* b, const double* inA, const double* inB, double* outA, double* outB, int n) noexcept
{
    // The states live in locals during the run and reach the Sections only at the end. The two
    // banks must therefore be distinct: with a shared Section the second store would overwrite the
    // first.
    __m256d b0[C], a1[C], a2[C], s1[C], s2[C];
    for (int k = 0; k < C; ++k)
    {
        b0[k] = joinPairs (a[k].b0Pair, b[k].b0Pair);
        a1[k] = joinPairs (a[k].a1Pair, b[k].a1Pair);
        a2[k] = joinPairs (a[k].a2Pair, b[k].a2Pair);
        s1[k] = joinPairs (a[k].s1, b[k].s1);
        s2[k] = joinPairs (a[k].s2, b[k].s2);
    }
    const __m256d two = _mm256_set1_pd (2.0);
    for (int j = 0; j < n; ++j)
    {
        // Each channel's input is interleaved i q pairs, so sample j starts at 2 * j.
        __m256d u = joinPairs (inA + 2 * j, inB + 2 * j);
#pragma GCC unroll 16
        for (int k = 0; k < C; ++k)
        {
            // One transposed direct form II section whose numerator is b0, 2 b0, b0, so only b0 is
            // stored. With a1 = a2 = 0, b0 = 0.25 and zero states, the input 1, 0, 0 gives 0.25,
            // 0.5, 0.25.
            const __m256d v = _mm256_mul_pd (b0[k], u);
            const __m256d o = _mm256_add_pd (s1[k], v);
            // s1 has to be updated before s2, because it takes in the s2 left by the previous
            // sample.
            s1[k] = _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (two, v), _mm256_mul_pd (a1[k], o)), s2[k]);
            s2[k] = _mm256_sub_pd (v, _mm256_mul_pd (a2[k], o));
            // The output of section k is the input of section k + 1, so the order of the Sections
            // in the array is the order of the cascade.
            u = o;
        }
        splitPairs (u, outA + 2 * j, outB + 2 * j);
    }
    for (int k = 0; k < C; ++k)
    {
        splitPairs (s1[k], a[k].s1, b[k].s1);
        splitPairs (s2[k], a[k].s2, b[k].s2);
    }
}

// Two banks of one channel in one vector (lanes: first bank's pair, second bank's pair), for both
// channels at once: two independent chains per sample.
template <bool fused, int C>
void twoBanksPair (Section* a1, Section* a2, Section* b1, Section* b2, const double* inA, const double* inB,
                   double* outA1, double* outA2, double* outB1, double* outB2, int n) noexcept
{
    // cA and cB hold b0, a1 and a2 of the sections at indices 0, 1 and 2, one set for each
    // channel.
    __m256d cA[3][C], cB[3][C], sA1[C], sA2[C], sB1[C], sB2[C];
    for (int k = 0; k < C; ++k)
    {
        cA[0][k] = joinPairs (a1[k].b0Pair, a2[k].b0Pair);
        cA[1][k] = joinPairs (a1[k].a1Pair, a2[k].a1Pair);
        cA[2][k] = joinPairs (a1[k].a2Pair, a2[k].a2Pair);
        cB[0][k] = joinPairs (b1[k].b0Pair, b2[k].b0Pair);
        cB[1][k] = joinPairs (b1[k].a1Pair, b2[k].a1Pair);
        cB[2][k] = joinPairs (b1[k].a2Pair, b2[k].a2Pair);
        sA1[k] = joinPairs (a1[k].s1, a2[k].s1);
        sA2[k] = joinPairs (a1[k].s2, a2[k].s2);
        sB1[k] = joinPairs (b1[k].s1, b2[k].s1);
        sB2[k] = joinPairs (b1[k].s2, b2[k].s2);
    }
    // Advances one section by one sample and returns its output; s1 and s2 are updated through
    // references. v + v equals 2 * v exactly, so the unfused branch gives the same values as the
    // step in bankPair.
    const auto section = [] (const __m256d (&c)[3][C], __m256d& s1, __m256d& s2, int k, __m256d u) noexcept
    {
        const __m256d v = _mm256_mul_pd (c[0][k], u);
        const __m256d out = _mm256_add_pd (s1, v);
        if constexpr (fused)
        {
            // The fused form rounds the product and the subtraction once instead of twice. Its
            // last bits can differ from the other branch, and since they enter the state the
            // difference carries into later samples.
            s1 = _mm256_add_pd (_mm256_fnmadd_pd (c[1][k], out, _mm256_add_pd (v, v)), s2);
            s2 = _mm256_fnmadd_pd (c[2][k], out, v);
        }
        else
        {
            s1 = _mm256_add_pd (_mm256_sub_pd (_mm256_add_pd (v, v), _mm256_mul_pd (c[1][k], out)), s2);
            s2 = _mm256_sub_pd (v, _mm256_mul_pd (c[2][k], out));
        }
        return out;
    };
    for (int j = 0; j < n; ++j)
    {
        // The same input pair is copied to both halves, so both banks of a channel filter the same
        // signal with their own coefficients.
        __m256d uA = joinPairs (inA + 2 * j, inA + 2 * j), uB = joinPairs (inB + 2 * j, inB + 2 * j);
#pragma GCC unroll 16
        for (int k = 0; k < C; ++k)
        {
            // Within a channel each section waits for the one before it. Alternating the A and B
            // chains gives the processor independent work during that wait.
            uA = section (cA, sA1[k], sA2[k], k, uA);
            uB = section (cB, sB1[k], sB2[k], k, uB);
        }
        splitPairs (uA, outA1 + 2 * j, outA2 + 2 * j);
        splitPairs (uB, outB1 + 2 * j, outB2 + 2 * j);
    }
    for (int k = 0; k < C; ++k)
    {
        splitPairs (sA1[k], a1[k].s1, a2[k].s1);
        splitPairs (sA2[k], a1[k].s2, a2[k].s2);
        splitPairs (sB1[k], b1[k].s1, b2[k].s1);
        splitPairs (sB2[k], b1[k].s2, b2[k].s2);
    }
}

// Turns the run-time section count into the template argument C, which fixes the array sizes and
// lets the section loop unroll. A count outside 1..4 returns with outputs and states untouched.
template <bool fused>
void twoBanksPairFor (Section* a1, Section* a2, Section* b1, Section* b2, int count, const double* inA,
                      const double* inB, double* outA1, double* outA2, double* outB1, double* outB2, int n) noexcept
{
    switch (count)
    {
        case 1:
            twoBanksPair<fused, 1> (a1, a2, b1, b2, inA, inB, outA1, outA2, outB1, outB2, n);
            return;
        case 2:
            twoBanksPair<fused, 2> (a1, a2, b1, b2, inA, inB, outA1, outA2, outB1, outB2, n);
            return;
        case 3:
            twoBanksPair<fused, 3> (a1, a2, b1, b2, inA, inB, outA1, outA2, outB1, outB2, n);
            return;
        case 4:
            twoBanksPair<fused, 4> (a1, a2, b1, b2, inA, inB, outA1, outA2, outB1, outB2, n);
            return;
        default:
            return;
    }
}
} // namespace

namespace GraveloxHarmonicKernels
{
// Each channel runs one bank of count Sections; a and b must each point to that many. As in
// twoBanksPairFor, only counts 1 to 4 do any work.
void pairBankRunAvx2 (Section* a, Section* b, int count, const double* inA, const double* inB, double* outA,
                      double* outB, int n) noexcept
{
    switch (count)
    {
        case 1:
            bankPair<1> (a, b, inA, inB, outA, outB, n);
            return;
        case 2:
            bankPair<2> (a, b, inA, inB, outA, outB, n);
            return;
        case 3:
            bankPair<3> (a, b, inA, inB, outA, outB, n);
            return;
        case 4:
            bankPair<4> (a, b, inA, inB, outA, outB, n);
            return;
        default:
            return;
    }
}

// Needs FMA as well as AVX2 on the running processor, because it takes the fused branch.
void pairTwoBanksRunFma (Section* a1, Section* a2, Section* b1, Section* b2, int count, const double* inA,
                         const double* inB, double* outA1, double* outA2, double* outB1, double* outB2, int n) noexcept
{
    twoBanksPairFor<true> (a1, a2, b1, b2, count, inA, inB, outA1, outA2, outB1, outB2, n);
}

// The unfused counterpart of pairTwoBanksRunFma, with the same arguments and layout.
void pairTwoBanksRunAvx2 (Section* a1, Section* a2, Section* b1, Section* b2, int count, const double* inA,
                          const double* inB, double* outA1, double* outA2, double* outB1, double* outB2, int n) noexcept
{
    twoBanksPairFor<false> (a1, a2, b1, b2, count, inA, inB, outA1, outA2, outB1, outB2, n);
}
} // namespace GraveloxHarmonicKernels

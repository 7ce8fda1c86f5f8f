// AVX2/FMA kernels of the quadrature detector. Built with -mavx2 -mfma; called only after a
// run-time CPU check. No JUCE and no inline code shared with baseline files.

#include "dsp/compressor/GraveloxAllpassHilbertDetector.h"

#include <cmath>
#include <immintrin.h>

namespace
{
using Stage = GraveloxAllpassHilbertDetector::Stage;

// Puts lo in lanes 0 and 1 and hi in lanes 2 and 3. Unaligned loads are used because Stage holds
// plain doubles with no vector alignment. The cast leaves the upper half undefined until the
// insert fills it.
__m256d joinPairs (const double* lo, const double* hi) noexcept
{
    return _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (lo)), _mm_loadu_pd (hi), 1);
}

// Inverse of joinPairs: lanes 0 and 1 go to lo, lanes 2 and 3 to hi.
void splitPairs (__m256d v, double* lo, double* hi) noexcept
{
    _mm_storeu_pd (lo, _mm256_castpd256_pd128 (v));
    _mm_storeu_pd (hi, _mm256_extractf128_pd (v, 1));
}

// Four chains (left A, left B, right A, right B) through N sections.
template <int N, bool fused> __m256d runFourChains (Stage* l, Stage* r, int slot, __m256d v) noexcept
{
    // The output of one section feeds the next, so the sections of a sample cannot run in
    // parallel; the width is spent on the four chains instead. One slot index serves both
    // detectors, so the caller must have found their slots equal.
    for (int j = 0; j < N; ++j)
    {
        const __m256d c = joinPairs (l[j].coefficients, r[j].coefficients);
        __m256d st = joinPairs (l[j].state[slot], r[j].state[slot]);
        __m256d y;
        if constexpr (fused)
        {
            y = _mm256_fmadd_pd (c, v, st);
            st = _mm256_fmsub_pd (c, y, v);
        }
        else
        {
            y = _mm256_add_pd (_mm256_mul_pd (c, v), st);
            st = _mm256_sub_pd (_mm256_mul_pd (c, y), v);
        }
        // Written back in every section, so both detectors are up to date after a single sample. l
        // and r must belong to different detectors, or the second store would replace the first.
        splitPairs (st, l[j].state[slot], r[j].state[slot]);
        v = y;
    }
    return v;
}

// Sections of both chains for the sample pair (k, k + 1): lanes {A, B} of slot s, then {A, B} of the
// other slot, which sample k + 1 uses. The pair shares no state, so both run side by side.
template <int N, bool fused>
void quadratureBlock (GraveloxAllpassHilbertDetector& d, const double* in, double* level, int n) noexcept
{
    // The slot of the first sample stays the same for every pair, because two flips cancel. Both
    // slots of a section sit in one register, so the stage records are not touched again until the
    // end of the block.
    const int s = d.stateSlot;
    __m256d c[N], st[N];
    for (int j = 0; j < N; ++j)
    {
        // Both halves get the same {A, B} coefficients, as they carry two samples of one detector.
        c[j] = _mm256_broadcast_pd ((const __m128d*)d.stages[j].coefficients);
        st[j] = joinPairs (d.stages[j].state[s], d.stages[j].state[1 - s]);
    }
    // Runs only sections from..to - 1 and returns their output, so a pair can be paused between
    // parts of the chain. Each section must meet the pairs in sample order because st[j] carries
    // over from one pair to the next; an empty range returns v unchanged.
    auto sections = [&c, &st] (__m256d v, int from, int to)
    {
        for (int j = from; j < to; ++j)
        {
            __m256d y;
            if constexpr (fused)
            {
                y = _mm256_fmadd_pd (c[j], v, st[j]);
                st[j] = _mm256_fmsub_pd (c[j], y, v);
            }
            else
            {
                y = _mm256_add_pd (_mm256_mul_pd (c[j], v), st[j]);
                st[j] = _mm256_sub_pd (_mm256_mul_pd (c[j], y), v);
            }
            v = y;
        }
        return v;
    };
    // Each sample is doubled because both chains take the same input: {x0, x0, x1, x1}.
    auto pairAt = [in] (int k)
    {
        const double x0 = in[k], x1 = in[k + 1];
        return _mm256_setr_pd (x0, x0, x1, x1);
    };
    double previousA = d.delayedPathA;
    // v = {A(k), B(k), A(k+1), B(k+1)}; i is chain A one sample late. Separate multiply and add as in
    // the strip's level.
    auto emit = [level, &previousA] (__m256d v, int k)
    {
        const __m128d lo = _mm256_castpd256_pd128 (v), hi = _mm256_extractf128_pd (v, 1);
        // Gives {A(k - 1), A(k)}, while q below gives {B(k), B(k + 1)}. previousA links one pair
        // to the next, so emit has to be called in sample order.
        const __m128d i = _mm_unpacklo_pd (_mm_set_sd (previousA), lo);
        const __m128d q = _mm_unpackhi_pd (lo, hi);
        _mm_storeu_pd (level + k, _mm_sqrt_pd (_mm_add_pd (_mm_mul_pd (i, i), _mm_mul_pd (q, q))));
        previousA = _mm_cvtsd_f64 (hi);
    };

    // Skewed by thirds of the chain: while the first sections take pair p, the middle ones work on
    // p - 1 and the last ones finish p - 2, so three independent dependency chains are in flight. Every
    // section still sees the pairs in order, and pairs leave in order.
    constexpr int cut1 = N / 3, cut2 = 2 * N / 3;
    // For N = 8 the cuts are 2 and 5, so the parts hold 2, 3 and 3 sections. For N = 2 they are 0
    // and 1, and the first part is empty.
    const int pairs = n / 2;
    if (pairs >= 3)
    {
        // Fills the pipeline: pair 0 passes the first two parts, then pair 1 passes the first.
        // Here pairAt takes a sample index, so pairAt (2) is pair 1.
        __m256d second = sections (pairAt (0), 0, cut1);
        __m256d third = sections (second, cut1, cut2);
        second = sections (pairAt (2), 0, cut1);
        for (int p = 2; p < pairs; ++p)
        {
            // Reads samples 2p and 2p + 1 before emit writes levels 2p - 4 and 2p - 3. Writes stay
            // behind reads, so level may be the input array itself.
            const __m256d started = sections (pairAt (2 * p), 0, cut1);
            const __m256d middle = sections (second, cut1, cut2);
            emit (sections (third, cut2, N), 2 * (p - 2));
            second = started;
            third = middle;
        }
        // Drains the last two pairs, older one first. With n = 8 there are 4 pairs: the loop emits
        // pairs 0 and 1, and these calls emit pair 2 to level[4..5] and pair 3 to level[6..7].
        emit (sections (third, cut2, N), 2 * (pairs - 2));
        emit (sections (sections (second, cut1, cut2), cut2, N), 2 * (pairs - 1));
    }
    else
    {
        // With fewer than three pairs there is no three-way overlap to gain, so each pair goes
        // straight through the whole chain.
        for (int p = 0; p < pairs; ++p)
            emit (sections (pairAt (2 * p), 0, N), 2 * p);
    }
    // Equals n for an even n and n - 1 for an odd one, where a single sample is left.
    const int k = 2 * pairs;
    int slot = s;
    if (k < n)
    {
        // A last single sample runs in the low lanes (slot s); the other slot is next.
        const double x = in[k];
        __m128d v = _mm_set1_pd (x);
        for (int j = 0; j < N; ++j)
        {
            const __m128d cj = _mm256_castpd256_pd128 (c[j]);
            __m128d sj = _mm256_castpd256_pd128 (st[j]), y;
            if constexpr (fused)
            {
                y = _mm_fmadd_pd (cj, v, sj);
                sj = _mm_fmsub_pd (cj, y, v);
            }
            else
            {
                y = _mm_add_pd (_mm_mul_pd (cj, v), sj);
                sj = _mm_sub_pd (_mm_mul_pd (cj, y), v);
            }
            // Replaces only the low lanes. The high lanes hold the other slot's state, which this
            // sample must not disturb.
            st[j] = _mm256_insertf128_pd (st[j], sj, 0);
            v = y;
        }
        const double q = _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v));
        level[k] = std::sqrt (previousA * previousA + q * q);
        previousA = _mm_cvtsd_f64 (v);
        slot = 1 - s;
    }
    // The low half returns to slot s and the high half to the other slot, even if the current slot
    // has flipped.
    for (int j = 0; j < N; ++j)
        splitPairs (st[j], d.stages[j].state[s], d.stages[j].state[1 - s]);
    d.delayedPathA = previousA;
    d.stateSlot = slot;
}

template <bool fused>
void quadratureBlockFor (GraveloxAllpassHilbertDetector& d, const double* in, double* level, int n) noexcept
{
    // Makes N a compile-time constant, which fixes the array sizes and the cuts in
    // quadratureBlock.
    switch (d.stageCount)
    {
        case 2:
            quadratureBlock<2, fused> (d, in, level, n);
            break;
        case 4:
            quadratureBlock<4, fused> (d, in, level, n);
            break;
        case 6:
            quadratureBlock<6, fused> (d, in, level, n);
            break;
        case 8:
            quadratureBlock<8, fused> (d, in, level, n);
            break;
        case 10:
            quadratureBlock<10, fused> (d, in, level, n);
            break;
        case 12:
            quadratureBlock<12, fused> (d, in, level, n);
            break;
        case 16:
            quadratureBlock<16, fused> (d, in, level, n);
            break;
        default:
            break; // the caller handles the other counts
    }
}

template <bool fused>
void stepStereo (GraveloxAllpassHilbertDetector& left, GraveloxAllpassHilbertDetector& right, double xLeft,
                 double xRight, double& levelLeft, double& levelRight) noexcept
{
    // One N and one slot index drive all four lanes, so detectors that differ in either are
    // stepped separately. That route uses each detector's own useFma instead of the fused
    // argument.
    if (left.stageCount != right.stageCount || left.stateSlot != right.stateSlot)
    {
        GraveloxAllpassHilbertDetector::processStereoScalar (left, right, xLeft, xRight, levelLeft, levelRight);
        return;
    }

    const int slot = left.stateSlot;
    __m256d v = _mm256_setr_pd (xLeft, xLeft, xRight, xRight);
    switch (left.stageCount)
    {
        case 2:
            v = runFourChains<2, fused> (left.stages, right.stages, slot, v);
            break;
        case 4:
            v = runFourChains<4, fused> (left.stages, right.stages, slot, v);
            break;
        case 6:
            v = runFourChains<6, fused> (left.stages, right.stages, slot, v);
            break;
        case 8:
            v = runFourChains<8, fused> (left.stages, right.stages, slot, v);
            break;
        case 10:
            v = runFourChains<10, fused> (left.stages, right.stages, slot, v);
            break;
        case 12:
            v = runFourChains<12, fused> (left.stages, right.stages, slot, v);
            break;
        case 16:
            v = runFourChains<16, fused> (left.stages, right.stages, slot, v);
            break;
        default:
            break; // empty design: pass-through
    }

    // The aligned store below needs a 32-byte boundary. Lanes come out as left A, left B, right A,
    // right B.
    alignas (32) double out[4];
    _mm256_store_pd (out, v);

    // The stored chain A values belong to the previous sample and must be read before the new ones
    // replace them.
    const double iL = left.delayedPathA, qL = out[1];
    const double iR = right.delayedPathA, qR = out[3];
    left.delayedPathA = out[0];
    right.delayedPathA = out[2];
    left.stateSlot = 1 - left.stateSlot;
    right.stateSlot = 1 - right.stateSlot;
    levelLeft = std::sqrt (iL * iL + qL * qL);
    levelRight = std::sqrt (iR * iR + qR * qR);
}
} // namespace

template <int N> void GraveloxAllpassHilbertDetector::runStagesFma (double x, double* out) noexcept
{
    // The slot is only read here. processQuadrature flips it and updates delayedPathA once out is
    // filled, so calling this alone does not complete a sample.
    const int slot = stateSlot;
    __m128d v = _mm_set1_pd (x);
    for (int j = 0; j < N; ++j)
    {
        const __m128d c = _mm_loadu_pd (stages[j].coefficients);
        const __m128d st = _mm_loadu_pd (stages[j].state[slot]);
        const __m128d y = _mm_fmadd_pd (c, v, st);
        // The new state uses the section's input v, so it is stored before v is replaced by y.
        _mm_storeu_pd (stages[j].state[slot], _mm_fmsub_pd (c, y, v));
        v = y;
    }
    _mm_storeu_pd (out, v);
}

// The template body is visible only here, so the calls in processQuadrature link against these
// instances. A new stage count there needs a matching line here.
template void GraveloxAllpassHilbertDetector::runStagesFma<2> (double, double*) noexcept;
template void GraveloxAllpassHilbertDetector::runStagesFma<4> (double, double*) noexcept;
template void GraveloxAllpassHilbertDetector::runStagesFma<6> (double, double*) noexcept;
template void GraveloxAllpassHilbertDetector::runStagesFma<8> (double, double*) noexcept;
template void GraveloxAllpassHilbertDetector::runStagesFma<10> (double, double*) noexcept;
template void GraveloxAllpassHilbertDetector::runStagesFma<12> (double, double*) noexcept;
template void GraveloxAllpassHilbertDetector::runStagesFma<16> (double, double*) noexcept;

void GraveloxAllpassHilbertDetector::processStereoFma (GraveloxAllpassHilbertDetector& left,
                                                       GraveloxAllpassHilbertDetector& right, double xLeft,
                                                       double xRight, double& levelLeft, double& levelRight) noexcept
{
    stepStereo<true> (left, right, xLeft, xRight, levelLeft, levelRight);
}

void GraveloxAllpassHilbertDetector::processStereoAvx2 (GraveloxAllpassHilbertDetector& left,
                                                        GraveloxAllpassHilbertDetector& right, double xLeft,
                                                        double xRight, double& levelLeft, double& levelRight) noexcept
{
    stepStereo<false> (left, right, xLeft, xRight, levelLeft, levelRight);
}

// The arithmetic comes in as an argument instead of being read from the detector, because
// processStereoBlock selects it by path. Counts without a kernel write nothing.
void GraveloxAllpassHilbertDetector::quadratureBlockAvx2 (GraveloxAllpassHilbertDetector& detector, bool fused,
                                                          const double* in, double* level, int n) noexcept
{
    if (fused)
        quadratureBlockFor<true> (detector, in, level, n);
    else
        quadratureBlockFor<false> (detector, in, level, n);
}

namespace
{
// Both detectors, two samples at a time: lanes (a A, a B, b A, b B) of slot s for sample k and of the
// other slot for sample k + 1, which share no state.
template <int N, bool fused>
void quadraturePair (GraveloxAllpassHilbertDetector& a, GraveloxAllpassHilbertDetector& b, const double* inA,
                     const double* inB, double* iqA, double* iqB, int n) noexcept
{
    // Taken from a and used for both detectors, which holds only for pairable ones. Unlike in
    // quadratureBlock, the halves of a register are the two detectors, and the two slots live in
    // separate arrays.
    const int s = a.stateSlot;
    __m256d c[N], first[N], second[N];
    for (int j = 0; j < N; ++j)
    {
        c[j] = joinPairs (a.stages[j].coefficients, b.stages[j].coefficients);
        first[j] = joinPairs (a.stages[j].state[s], b.stages[j].state[s]);
        second[j] = joinPairs (a.stages[j].state[1 - s], b.stages[j].state[1 - s]);
    }
    // Advances one section for both detectors and updates the state in place. The main loop calls
    // it for sample k and then for k + 1, giving two independent dependency chains.
    const auto step = [&c] (__m256d& st, __m256d v, int j) noexcept
    {
        __m256d y;
        if constexpr (fused)
        {
            y = _mm256_fmadd_pd (c[j], v, st);
            st = _mm256_fmsub_pd (c[j], y, v);
        }
        else
        {
            y = _mm256_add_pd (_mm256_mul_pd (c[j], v), st);
            st = _mm256_sub_pd (_mm256_mul_pd (c[j], y), v);
        }
        return y;
    };
    // i is chain A one sample late, q chain B of the sample.
    __m128d previousA = _mm_set_sd (a.delayedPathA), previousB = _mm_set_sd (b.delayedPathA);
    int k = 0;
    for (; k + 1 < n; k += 2)
    {
        __m256d v0 = _mm256_setr_pd (inA[k], inA[k], inB[k], inB[k]);
        __m256d v1 = _mm256_setr_pd (inA[k + 1], inA[k + 1], inB[k + 1], inB[k + 1]);
#pragma GCC unroll 16
        for (int j = 0; j < N; ++j)
        {
            v0 = step (first[j], v0, j);
            v1 = step (second[j], v1, j);
        }
        const __m128d a0 = _mm256_castpd256_pd128 (v0), a1 = _mm256_castpd256_pd128 (v1);
        const __m128d b0 = _mm256_extractf128_pd (v0, 1), b1 = _mm256_extractf128_pd (v1, 1);
        // Keeps B(k) in the high lane and puts A(k - 1) in the low lane, forming (i, q) of sample
        // k. Sample k occupies elements 2k and 2k + 1, so iqA and iqB need 2n elements each.
        _mm_storeu_pd (iqA + 2 * k, _mm_move_sd (a0, previousA));
        // Takes A(k) from a0 and B(k + 1) from a1, the pair of sample k + 1. Output grows twice as
        // fast as input is read: the first step fills iqA[0..3] before inA[2] is read, so the
        // outputs must not share the input arrays.
        _mm_storeu_pd (iqA + 2 * k + 2, _mm_blend_pd (a0, a1, 2));
        _mm_storeu_pd (iqB + 2 * k, _mm_move_sd (b0, previousB));
        _mm_storeu_pd (iqB + 2 * k + 2, _mm_blend_pd (b0, b1, 2));
        previousA = a1;
        previousB = b1;
    }
    // For an odd n the last sample runs on slot s alone, and both detectors continue with the
    // other slot.
    int slot = s;
    if (k < n)
    {
        __m256d v = _mm256_setr_pd (inA[k], inA[k], inB[k], inB[k]);
#pragma GCC unroll 16
        for (int j = 0; j < N; ++j)
            v = step (first[j], v, j);
        const __m128d va = _mm256_castpd256_pd128 (v), vb = _mm256_extractf128_pd (v, 1);
        _mm_storeu_pd (iqA + 2 * k, _mm_move_sd (va, previousA));
        _mm_storeu_pd (iqB + 2 * k, _mm_move_sd (vb, previousB));
        previousA = va;
        previousB = vb;
        slot = 1 - s;
    }
    // Each register splits by detector: low half to a, high half to b.
    for (int j = 0; j < N; ++j)
    {
        splitPairs (first[j], a.stages[j].state[s], b.stages[j].state[s]);
        splitPairs (second[j], a.stages[j].state[1 - s], b.stages[j].state[1 - s]);
    }
    a.delayedPathA = _mm_cvtsd_f64 (previousA);
    b.delayedPathA = _mm_cvtsd_f64 (previousB);
    // Both get the same slot, so the detectors remain pairable for the next block.
    a.stateSlot = b.stateSlot = slot;
}

template <bool fused>
void quadraturePairFor (GraveloxAllpassHilbertDetector& a, GraveloxAllpassHilbertDetector& b, const double* inA,
                        const double* inB, double* iqA, double* iqB, int n) noexcept
{
    // Only a's count is examined; b's stages are read with the same N.
    switch (a.stageCount)
    {
        case 2:
            quadraturePair<2, fused> (a, b, inA, inB, iqA, iqB, n);
            break;
        case 4:
            quadraturePair<4, fused> (a, b, inA, inB, iqA, iqB, n);
            break;
        case 6:
            quadraturePair<6, fused> (a, b, inA, inB, iqA, iqB, n);
            break;
        case 8:
            quadraturePair<8, fused> (a, b, inA, inB, iqA, iqB, n);
            break;
        case 10:
            quadraturePair<10, fused> (a, b, inA, inB, iqA, iqB, n);
            break;
        case 12:
            quadraturePair<12, fused> (a, b, inA, inB, iqA, iqB, n);
            break;
        case 16:
            quadraturePair<16, fused> (a, b, inA, inB, iqA, iqB, n);
            break;
        default:
            break; // the caller checks pairable
    }
}
} // namespace

void GraveloxAllpassHilbertDetector::quadraturePairAvx2 (GraveloxAllpassHilbertDetector& a,
                                                         GraveloxAllpassHilbertDetector& b, const double* inA,
                                                         const double* inB, double* iqA, double* iqB, int n) noexcept
{
    if (n <= 0)
        return;
    // a's flag selects the arithmetic for both detectors. The result stays as (i, q) pairs, so the
    // caller still has to form the level from them.
    if (a.useFma)
        quadraturePairFor<true> (a, b, inA, inB, iqA, iqB, n);
    else
        quadraturePairFor<false> (a, b, inA, inB, iqA, iqB, n);
}

// AVX2/FMA kernels of the quadrature detector. Built with -mavx2 -mfma; called only after a
// run-time CPU check. No JUCE and no inline code shared with baseline files.

#include "dsp/compressor/GraveloxAllpassHilbertDetector.h"

#include <cmath>
#include <immintrin.h>

namespace
{
using Stage = GraveloxAllpassHilbertDetector::Stage;

__m256d joinPairs (const double* lo, const double* hi) noexcept
{
    return _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (lo)), _mm_loadu_pd (hi), 1);
}

void splitPairs (__m256d v, double* lo, double* hi) noexcept
{
    _mm_storeu_pd (lo, _mm256_castpd256_pd128 (v));
    _mm_storeu_pd (hi, _mm256_extractf128_pd (v, 1));
}

// Four chains (left A, left B, right A, right B) through N sections.
template <int N, bool fused> __m256d runFourChains (Stage* l, Stage* r, int slot, __m256d v) noexcept
{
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
        splitPairs (st, l[j].state[slot], r[j].state[slot]);
        v = y;
    }
    return v;
}

template <bool fused>
void stepStereo (GraveloxAllpassHilbertDetector& left, GraveloxAllpassHilbertDetector& right, double xLeft,
                 double xRight, double& levelLeft, double& levelRight) noexcept
{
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

    alignas (32) double out[4];
    _mm256_store_pd (out, v);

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
    const int slot = stateSlot;
    __m128d v = _mm_set1_pd (x);
    for (int j = 0; j < N; ++j)
    {
        const __m128d c = _mm_loadu_pd (stages[j].coefficients);
        const __m128d st = _mm_loadu_pd (stages[j].state[slot]);
        const __m128d y = _mm_fmadd_pd (c, v, st);
        _mm_storeu_pd (stages[j].state[slot], _mm_fmsub_pd (c, y, v));
        v = y;
    }
    _mm_storeu_pd (out, v);
}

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

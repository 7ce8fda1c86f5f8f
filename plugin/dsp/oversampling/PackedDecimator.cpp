#include "dsp/oversampling/PackedDecimator.h"

#include <immintrin.h>

namespace GraveloxPackedDecimator
{
void packed4 (Lane* lanes, int length, int phase, int branchLength, int centreLength, int centreOffset,
              float centreGain, const float* c) noexcept
{
    constexpr int W = 4;
    const int b = branchLength, pc = centreLength, half = branchLength / 2;
    alignas (32) float ring[2 * maxBranchLength * W];
    alignas (32) float centre[maxCentreLength * W];

    // Gather: every lane's window starts at packed position 0.
    for (int k = 0; k < W; ++k)
    {
        const int rp = *lanes[k].ringPos, cp = *lanes[k].centreRingPos;
        for (int i = 0; i < b; ++i)
            ring[i * W + k] = ring[(i + b) * W + k] = lanes[k].ring[(rp + i) % b];
        for (int i = 0; i < pc; ++i)
            centre[i * W + k] = lanes[k].centreRing[(cp + i) % pc];
    }

    int p = 0, q = 0;
    const __m128 gain = _mm_set1_ps (centreGain);
    alignas (32) float in[W], out[W];
    for (int l = 0; l < length; ++l)
    {
        for (int k = 0; k < W; ++k)
            in[k] = lanes[k].input[l];
        const __m128 v = _mm_load_ps (in);

        if ((l & 1) != phase)
        {
            q = (q == 0 ? pc : q) - 1;
            _mm_store_ps (centre + q * W, v);
            continue;
        }

        p = (p == 0 ? b : p) - 1;
        _mm_store_ps (ring + p * W, v);
        _mm_store_ps (ring + (p + b) * W, v);

        const float* w = ring + p * W;
        auto pairTerm = [&] (int i) {
            return _mm_mul_ps (_mm_set1_ps (c[i]),
                               _mm_add_ps (_mm_load_ps (w + i * W), _mm_load_ps (w + (b - 1 - i) * W)));
        };
        int i = 0;
        __m128 sum = _mm_setzero_ps();
        if (b >= 8)
        {
            __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
            for (; i + 4 <= half; i += 4)
            {
                a0 = _mm_add_ps (a0, pairTerm (i));
                a1 = _mm_add_ps (a1, pairTerm (i + 1));
                a2 = _mm_add_ps (a2, pairTerm (i + 2));
                a3 = _mm_add_ps (a3, pairTerm (i + 3));
            }
            sum = _mm_add_ps (_mm_add_ps (a0, a1), _mm_add_ps (a2, a3));
        }
        for (; i < half; ++i)
            sum = _mm_add_ps (sum, pairTerm (i));

        const int ci = q + centreOffset < pc ? q + centreOffset : q + centreOffset - pc;
        _mm_store_ps (out, _mm_add_ps (_mm_mul_ps (gain, _mm_load_ps (centre + ci * W)), sum));
        for (int k = 0; k < W; ++k)
            lanes[k].output[l >> 1] = out[k];
    }

    // Scatter in packed order; the window at the new position is what the per-sample engine leaves.
    for (int k = 0; k < W; ++k)
    {
        for (int i = 0; i < b; ++i)
            lanes[k].ring[i] = lanes[k].ring[i + b] = ring[i * W + k];
        for (int i = 0; i < pc; ++i)
            lanes[k].centreRing[i] = centre[i * W + k];
        *lanes[k].ringPos = p;
        *lanes[k].centreRingPos = q;
    }
}
} // namespace GraveloxPackedDecimator

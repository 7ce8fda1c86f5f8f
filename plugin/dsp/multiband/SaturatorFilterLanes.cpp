/*
 * Filters two independent sample blocks in place, one in each half of the SSE2 double registers.
 * processTwo() gathers both lanes' coefficients and state into one chain, cleans and interleaves
 * the samples, steps the chain once per sample, and finally writes the state back so that the next
 * block continues seamlessly.
 */
#include "dsp/multiband/SaturatorFilterLanes.h"

#include <emmintrin.h>

namespace GraveloxSaturatorFilterLanes
{
namespace
{
// Same operations in the same order as the scalar chain, so every lane matches it bit for bit.
struct TwoLaneChain
{
    __m128d b0[stageCount], b1[stageCount], a[stageCount], x1[stageCount], y1[stageCount];

    __m128d step (__m128d x) noexcept
    {
        for (int s = 0; s < stageCount; ++s)
        {
            // Keep this grouping: floating-point addition is not associative, so another order
            // could change the last bits.
            const __m128d y =
                _mm_add_pd (_mm_add_pd (_mm_mul_pd (b0[s], x), _mm_mul_pd (b1[s], x1[s])), _mm_mul_pd (a[s], y1[s]));
            x1[s] = x;
            y1[s] = y;
            x = y;
        }
        return x;
    }
};

// A non-finite float becomes 0: v - v is 0 only for finite v.
__m128 finiteOrZero (__m128 v) noexcept
{
    // Infinity minus infinity is NaN, which fails the comparison and masks only its own element to
    // 0.
    return _mm_and_ps (v, _mm_cmpeq_ps (_mm_sub_ps (v, v), _mm_setzero_ps()));
}
} // namespace

void processTwo (const Lane* lanes, int sampleCount) noexcept
{
    if (sampleCount <= 0)
        return;

    TwoLaneChain chain;
    for (int s = 0; s < stageCount; ++s)
    {
        chain.b0[s] = _mm_setr_pd (lanes[0].stages[s].b0, lanes[1].stages[s].b0);
        chain.b1[s] = _mm_setr_pd (lanes[0].stages[s].b1, lanes[1].stages[s].b1);
        chain.a[s] = _mm_setr_pd (lanes[0].stages[s].a, lanes[1].stages[s].a);
        chain.x1[s] = _mm_setr_pd (lanes[0].state[s].x1, lanes[1].state[s].x1);
        chain.y1[s] = _mm_setr_pd (lanes[0].state[s].y1, lanes[1].state[s].y1);
    }

    float* const p = lanes[0].samples;
    float* const q = lanes[1].samples;
    int i = 0;

    // Four samples per lane at a time: interleave, run the chain per sample, de-interleave.
    for (; i + 4 <= sampleCount; i += 4)
    {
        const __m128 u = finiteOrZero (_mm_loadu_ps (p + i));
        const __m128 v = finiteOrZero (_mm_loadu_ps (q + i));
        // lo holds p0 q0 p1 q1 and hi holds p2 q2 p3 q3, so each pair is one time step.
        const __m128 lo = _mm_unpacklo_ps (u, v);
        const __m128 hi = _mm_unpackhi_ps (u, v);

        // The four steps must run in time order, since each reads the state left by the one
        // before. The conversion takes only the low two floats, hence the movehl for the upper
        // pairs.
        const __m128 c0 = _mm_cvtpd_ps (chain.step (_mm_cvtps_pd (lo)));
        const __m128 c1 = _mm_cvtpd_ps (chain.step (_mm_cvtps_pd (_mm_movehl_ps (lo, lo))));
        const __m128 c2 = _mm_cvtpd_ps (chain.step (_mm_cvtps_pd (hi)));
        const __m128 c3 = _mm_cvtpd_ps (chain.step (_mm_cvtps_pd (_mm_movehl_ps (hi, hi))));

        const __m128 first = _mm_movelh_ps (c0, c1);
        const __m128 second = _mm_movelh_ps (c2, c3);
        // Even elements belong to lane 0, odd ones to lane 1.
        _mm_storeu_ps (p + i, _mm_shuffle_ps (first, second, _MM_SHUFFLE (2, 0, 2, 0)));
        _mm_storeu_ps (q + i, _mm_shuffle_ps (first, second, _MM_SHUFFLE (3, 1, 3, 1)));
    }

    // Takes the remaining 0 to 3 samples: 10 samples make two passes of four and two steps here.
    for (; i < sampleCount; ++i)
    {
        const __m128 x = finiteOrZero (_mm_setr_ps (p[i], q[i], 0.0f, 0.0f));
        alignas (16) float out[4];
        _mm_store_ps (out, _mm_cvtpd_ps (chain.step (_mm_cvtps_pd (x))));
        p[i] = out[0];
        q[i] = out[1];
    }

    for (int s = 0; s < stageCount; ++s)
    {
        alignas (16) double x1[2], y1[2];
        _mm_store_pd (x1, chain.x1[s]);
        _mm_store_pd (y1, chain.y1[s]);
        for (int l = 0; l < 2; ++l)
            lanes[l].state[s] = { x1[l], y1[l] };
    }
}
} // namespace GraveloxSaturatorFilterLanes

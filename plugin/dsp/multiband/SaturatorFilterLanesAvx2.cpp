// Built with -mavx2 -mfma; reached only after a run-time CPU check. No fused operations are used,
// so every lane matches the scalar chain bit for bit.
#include "dsp/multiband/SaturatorFilterLanes.h"

#include <immintrin.h>

namespace GraveloxSaturatorFilterLanesAvx2
{
namespace
{
using GraveloxSaturatorFilterLanes::Lane;
using GraveloxSaturatorFilterLanes::stageCount;

struct FourLaneChain
{
    __m256d b0[stageCount], b1[stageCount], a[stageCount], x1[stageCount], y1[stageCount];

    __m256d step (__m256d x) noexcept
    {
        for (int s = 0; s < stageCount; ++s)
        {
            const __m256d y = _mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (b0[s], x), _mm256_mul_pd (b1[s], x1[s])),
                                             _mm256_mul_pd (a[s], y1[s]));
            x1[s] = x;
            y1[s] = y;
            x = y;
        }
        return x;
    }
};

__m128 finiteOrZero (__m128 v) noexcept
{
    return _mm_and_ps (v, _mm_cmpeq_ps (_mm_sub_ps (v, v), _mm_setzero_ps()));
}
} // namespace

void processFour (const Lane* lanes, int sampleCount) noexcept
{
    if (sampleCount <= 0)
        return;

    FourLaneChain chain;
    for (int s = 0; s < stageCount; ++s)
    {
        chain.b0[s] =
            _mm256_setr_pd (lanes[0].stages[s].b0, lanes[1].stages[s].b0, lanes[2].stages[s].b0, lanes[3].stages[s].b0);
        chain.b1[s] =
            _mm256_setr_pd (lanes[0].stages[s].b1, lanes[1].stages[s].b1, lanes[2].stages[s].b1, lanes[3].stages[s].b1);
        chain.a[s] =
            _mm256_setr_pd (lanes[0].stages[s].a, lanes[1].stages[s].a, lanes[2].stages[s].a, lanes[3].stages[s].a);
        chain.x1[s] =
            _mm256_setr_pd (lanes[0].state[s].x1, lanes[1].state[s].x1, lanes[2].state[s].x1, lanes[3].state[s].x1);
        chain.y1[s] =
            _mm256_setr_pd (lanes[0].state[s].y1, lanes[1].state[s].y1, lanes[2].state[s].y1, lanes[3].state[s].y1);
    }

    float* const p0 = lanes[0].samples;
    float* const p1 = lanes[1].samples;
    float* const p2 = lanes[2].samples;
    float* const p3 = lanes[3].samples;
    int i = 0;

    // Four samples per lane at a time: transpose to one sample of every lane per register and back.
    for (; i + 4 <= sampleCount; i += 4)
    {
        __m128 r0 = finiteOrZero (_mm_loadu_ps (p0 + i));
        __m128 r1 = finiteOrZero (_mm_loadu_ps (p1 + i));
        __m128 r2 = finiteOrZero (_mm_loadu_ps (p2 + i));
        __m128 r3 = finiteOrZero (_mm_loadu_ps (p3 + i));
        _MM_TRANSPOSE4_PS (r0, r1, r2, r3);

        __m128 o0 = _mm256_cvtpd_ps (chain.step (_mm256_cvtps_pd (r0)));
        __m128 o1 = _mm256_cvtpd_ps (chain.step (_mm256_cvtps_pd (r1)));
        __m128 o2 = _mm256_cvtpd_ps (chain.step (_mm256_cvtps_pd (r2)));
        __m128 o3 = _mm256_cvtpd_ps (chain.step (_mm256_cvtps_pd (r3)));
        _MM_TRANSPOSE4_PS (o0, o1, o2, o3);

        _mm_storeu_ps (p0 + i, o0);
        _mm_storeu_ps (p1 + i, o1);
        _mm_storeu_ps (p2 + i, o2);
        _mm_storeu_ps (p3 + i, o3);
    }

    for (; i < sampleCount; ++i)
    {
        const __m128 x = finiteOrZero (_mm_setr_ps (p0[i], p1[i], p2[i], p3[i]));
        alignas (16) float out[4];
        _mm_store_ps (out, _mm256_cvtpd_ps (chain.step (_mm256_cvtps_pd (x))));
        p0[i] = out[0];
        p1[i] = out[1];
        p2[i] = out[2];
        p3[i] = out[3];
    }

    for (int s = 0; s < stageCount; ++s)
    {
        alignas (32) double x1[4], y1[4];
        _mm256_store_pd (x1, chain.x1[s]);
        _mm256_store_pd (y1, chain.y1[s]);
        for (int l = 0; l < 4; ++l)
            lanes[l].state[s] = { x1[l], y1[l] };
    }
}
} // namespace GraveloxSaturatorFilterLanesAvx2

#pragma once

#include <emmintrin.h>

#include <algorithm>

/** Block kernels for cascades of Direct Form I biquads: a left/right pair of sections runs in the two
    lanes of an SSE2 register (low lane left), several consecutive sections per pass over an interleaved
    chunk. Every lane does exactly the scalar sequence (((b0 x + b1 x1) + b2 x2) - a1 y1) - a2 y2 with
    separate roundings, so results equal the per-sample code bit for bit; running section groups one
    after the other over a chunk is exact because each section's output sequence depends only on its
    input sequence. Baseline x86-64 only (SSE2); include from no file built with other flags. */
namespace GraveloxBiquadLanes
{
/** Stereo pairs per interleaved chunk. */
constexpr int chunkLength = 128;
/** Sections run together per pass; enough independent recurrences to hide the latency of one. */
constexpr int groupSize = 4;

/** One section of a left/right pair: coefficients b0, b1, b2, a1, a2 and histories x1, x2, y1, y2. */
struct LanePair
{
    __m128d c[5];
    __m128d h[4];
    int remaining[2]; ///< coefficient ramp samples left per lane
};

/** Ramp data of one section of a group; a lane that does not ramp steps by -0.0, which leaves every
    value (signed zeros included) unchanged. */
struct LaneRamp
{
    __m128d step[5];
    alignas (16) double target[5][2];
};

inline __m128d pairOf (double left, double right) noexcept
{
    return _mm_set_pd (right, left);
}

inline double laneOf (__m128d v, int lane) noexcept
{
    alignas (16) double t[2];
    _mm_store_pd (t, v);
    return t[lane];
}

/** Samples [begin, end) of an interleaved buffer through G sections; with Ramp every coefficient first
    steps; with Check the result is false when a section output was not finite or above 32 in magnitude. */
template <int G, bool Check, bool Ramp>
inline bool runSpan (LanePair* p, const LaneRamp* ramp, double* lr, int begin, int end) noexcept
{
    __m128d c[G][5], h[G][4], s[G][5];
    for (int g = 0; g < G; ++g)
    {
        for (int k = 0; k < 5; ++k)
        {
            c[g][k] = p[g].c[k];
            s[g][k] = Ramp ? ramp[g].step[k] : _mm_setzero_pd();
        }
        for (int k = 0; k < 4; ++k)
            h[g][k] = p[g].h[k];
    }

    const __m128d absMask = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
    const __m128d limit = _mm_set1_pd (32.0);
    __m128d ok = _mm_castsi128_pd (_mm_set1_epi64x (-1));

    for (int j = begin; j < end; ++j)
    {
        __m128d x = _mm_load_pd (lr + 2 * j);
        for (int g = 0; g < G; ++g)
        {
            if constexpr (Ramp)
                for (int k = 0; k < 5; ++k)
                    c[g][k] = _mm_add_pd (c[g][k], s[g][k]);
            __m128d y = _mm_mul_pd (c[g][0], x);
            y = _mm_add_pd (y, _mm_mul_pd (c[g][1], h[g][0]));
            y = _mm_add_pd (y, _mm_mul_pd (c[g][2], h[g][1]));
            y = _mm_sub_pd (y, _mm_mul_pd (c[g][3], h[g][2]));
            y = _mm_sub_pd (y, _mm_mul_pd (c[g][4], h[g][3]));
            h[g][1] = h[g][0];
            h[g][0] = x;
            h[g][3] = h[g][2];
            h[g][2] = y;
            if constexpr (Check)
                ok = _mm_and_pd (ok, _mm_cmple_pd (_mm_and_pd (y, absMask), limit));
            x = y;
        }
        _mm_store_pd (lr + 2 * j, x);
    }

    for (int g = 0; g < G; ++g)
    {
        for (int k = 0; k < 5; ++k)
            p[g].c[k] = c[g][k];
        for (int k = 0; k < 4; ++k)
            p[g].h[k] = h[g][k];
    }
    return _mm_movemask_pd (ok) == 3;
}

/** m samples through G sections whose ramps (ramp may be null when none runs) follow the per-sample rule:
    while samples remain, count down; on reaching 0 take the target, otherwise add the step. */
template <int G, bool Check>
inline bool runGroup (LanePair* p, LaneRamp* ramp, double* lr, int m) noexcept
{
    if (ramp == nullptr)
        return runSpan<G, Check, false> (p, nullptr, lr, 0, m);

    int pos = 0;
    while (pos < m)
    {
        // Next sample at which some lane's ramp ends.
        int next = m;
        bool ramping = false;
        for (int g = 0; g < G; ++g)
            for (int lane = 0; lane < 2; ++lane)
                if (p[g].remaining[lane] > 0)
                {
                    ramping = true;
                    const int left = p[g].remaining[lane];
                    next = std::min (next, left > m - pos ? m : pos + left - 1);
                }
        if (! ramping)
            return runSpan<G, Check, false> (p, nullptr, lr, pos, m);

        if (next > pos)
        {
            if (! runSpan<G, Check, true> (p, ramp, lr, pos, next))
                return false;
            for (int g = 0; g < G; ++g)
                for (int lane = 0; lane < 2; ++lane)
                    if (p[g].remaining[lane] > 0)
                        p[g].remaining[lane] -= next - pos;
        }
        if (next >= m)
            break;

        for (int g = 0; g < G; ++g)
        {
            if (p[g].remaining[0] <= 0 && p[g].remaining[1] <= 0)
                continue;
            for (int k = 0; k < 5; ++k)
            {
                alignas (16) double cv[2], sv[2];
                _mm_store_pd (cv, p[g].c[k]);
                _mm_store_pd (sv, ramp[g].step[k]);
                for (int lane = 0; lane < 2; ++lane)
                {
                    if (p[g].remaining[lane] <= 0)
                        continue;
                    if (p[g].remaining[lane] == 1)
                    {
                        cv[lane] = ramp[g].target[k][lane];
                        sv[lane] = -0.0;
                    }
                    else
                    {
                        cv[lane] += sv[lane];
                    }
                }
                p[g].c[k] = _mm_load_pd (cv);
                ramp[g].step[k] = _mm_load_pd (sv);
            }
            for (int lane = 0; lane < 2; ++lane)
                if (p[g].remaining[lane] > 0)
                    --p[g].remaining[lane];
        }
        if (! runSpan<G, Check, false> (p, nullptr, lr, next, next + 1))
            return false;
        pos = next + 1;
    }
    return true;
}

/** runGroup for a run-time group size of 1 to groupSize. */
template <bool Check>
inline bool runGroupOf (int size, LanePair* p, LaneRamp* ramp, double* lr, int m) noexcept
{
    static_assert (groupSize == 4);
    switch (size)
    {
        case 1:
            return runGroup<1, Check> (p, ramp, lr, m);
        case 2:
            return runGroup<2, Check> (p, ramp, lr, m);
        case 3:
            return runGroup<3, Check> (p, ramp, lr, m);
        default:
            return runGroup<4, Check> (p, ramp, lr, m);
    }
}

inline void interleave (const double* l, const double* r, double* lr, int m) noexcept
{
    for (int j = 0; j < m; ++j)
        _mm_store_pd (lr + 2 * j, _mm_set_pd (r[j], l[j]));
}

inline void deinterleave (const double* lr, double* l, double* r, int m) noexcept
{
    for (int j = 0; j < m; ++j)
    {
        const __m128d v = _mm_load_pd (lr + 2 * j);
        _mm_storel_pd (l + j, v);
        _mm_storeh_pd (r + j, v);
    }
}
} // namespace GraveloxBiquadLanes

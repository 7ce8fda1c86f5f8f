#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <utility>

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
    steps; with Check the result is false when a section output was not finite or above 32 in magnitude.
    Each section keeps all four histories. */
template <int G, bool Check, bool Ramp>
inline bool runSpanSeparate (LanePair* p, const LaneRamp* ramp, const double* src, double* dst, int begin,
                             int end) noexcept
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
        __m128d x = _mm_loadu_pd (src + 2 * j);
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
        _mm_storeu_pd (dst + 2 * j, x);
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

/** runSpanSeparate for sections whose input histories equal the output histories of the section before
    (section g's x1, x2 are section g - 1's y1, y2, as after any two samples run through them together).
    The group is skewed: in one step section g takes sample j - g, so the sections of a step do not wait
    for each other and the long chain through the group never stalls the loop. Each section keeps its
    last three outputs, which are also the next section's input and input histories. With Check,
    magnitudes are tracked as a running maximum and a NaN is found in the final y1, where it stays once
    produced. */
template <int G, bool Check, bool Ramp>
inline bool runSpanSkewed (LanePair* p, const LaneRamp* ramp, const double* src, double* dst, int begin,
                           int end) noexcept
{
    __m128d c[G][5], s[G][5], y1[G], y2[G], y3[G];
    for (int g = 0; g < G; ++g)
    {
        for (int k = 0; k < 5; ++k)
        {
            c[g][k] = p[g].c[k];
            s[g][k] = Ramp ? ramp[g].step[k] : _mm_setzero_pd();
        }
        y1[g] = p[g].h[2];
        y2[g] = p[g].h[3];
        y3[g] = _mm_setzero_pd(); // shifted in before the next section reads it
    }
    __m128d u1 = p[0].h[0], u2 = p[0].h[1];

    const __m128d absMask = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
    __m128d peak = _mm_setzero_pd();

    // Section g on its next sample; its input is section g - 1's newest output, one sample ahead.
    // Section indices are compile-time constants throughout, so the arrays above stay in registers.
    auto step = [&]<int g> (std::integral_constant<int, g>, __m128d x) noexcept
    {
        const __m128d x1 = g == 0 ? u1 : y2[std::max (g - 1, 0)];
        const __m128d x2 = g == 0 ? u2 : y3[std::max (g - 1, 0)];
        if constexpr (Ramp)
            for (int k = 0; k < 5; ++k)
                c[g][k] = _mm_add_pd (c[g][k], s[g][k]);
        __m128d y = _mm_mul_pd (c[g][0], x);
        y = _mm_add_pd (y, _mm_mul_pd (c[g][1], x1));
        y = _mm_add_pd (y, _mm_mul_pd (c[g][2], x2));
        y = _mm_sub_pd (y, _mm_mul_pd (c[g][3], y1[g]));
        y = _mm_sub_pd (y, _mm_mul_pd (c[g][4], y2[g]));
        if constexpr (Check)
            peak = _mm_max_pd (peak, _mm_and_pd (y, absMask));
        if constexpr (g == 0)
        {
            u2 = u1;
            u1 = x;
        }
        y3[g] = y2[g];
        y2[g] = y1[g];
        y1[g] = y;
    };
    // Step j: sections from last to first, so each reads the section before it before that one moves on.
    auto fullStep = [&]<int... r> (std::integer_sequence<int, r...>, int j) noexcept
    {
        (step (std::integral_constant<int, G - 1 - r>{},
               G - 1 - r == 0 ? _mm_loadu_pd (src + 2 * j) : y1[std::max (G - 2 - r, 0)]),
         ...);
        _mm_storeu_pd (dst + 2 * (j - G + 1), y1[G - 1]);
    };
    auto edgeSection = [&]<int g> (std::integral_constant<int, g> section, int j) noexcept
    {
        const int n = j - g;
        if (n < begin || n >= end)
            return;
        step (section, g == 0 ? _mm_loadu_pd (src + 2 * n) : y1[std::max (g - 1, 0)]);
        if constexpr (g == G - 1)
            _mm_storeu_pd (dst + 2 * n, y1[g]);
    };
    auto edgeStep = [&]<int... r> (std::integer_sequence<int, r...>, int j) noexcept
    {
        (edgeSection (std::integral_constant<int, G - 1 - r>{}, j), ...);
    };
    constexpr auto sections = std::make_integer_sequence<int, G>{};

    const int fullBegin = begin + G - 1;
    if (fullBegin >= end)
    {
        for (int j = begin; j < end + G - 1; ++j)
            edgeStep (sections, j);
    }
    else
    {
        for (int j = begin; j < fullBegin; ++j)
            edgeStep (sections, j);
        for (int j = fullBegin; j < end; ++j)
            fullStep (sections, j);
        for (int j = end; j < end + G - 1; ++j)
            edgeStep (sections, j);
    }

    for (int g = 0; g < G; ++g)
    {
        for (int k = 0; k < 5; ++k)
            p[g].c[k] = c[g][k];
        p[g].h[0] = g == 0 ? u1 : y1[g - 1];
        p[g].h[1] = g == 0 ? u2 : y2[g - 1];
        p[g].h[2] = y1[g];
        p[g].h[3] = y2[g];
    }
    if constexpr (! Check)
        return true;
    __m128d ok = _mm_cmple_pd (peak, _mm_set1_pd (32.0));
    for (int g = 0; g < G; ++g)
        ok = _mm_and_pd (ok, _mm_cmpord_pd (y1[g], y1[g]));
    return _mm_movemask_pd (ok) == 3;
}

inline bool sameBits (__m128d a, __m128d b) noexcept
{
    return _mm_movemask_epi8 (_mm_cmpeq_epi32 (_mm_castpd_si128 (a), _mm_castpd_si128 (b))) == 0xffff;
}

/** Samples [begin, end) through G sections: the shared-history form once the histories line up (after
    at most two samples of the separate form). */
template <int G, bool Check, bool Ramp>
inline bool runSpan (LanePair* p, const LaneRamp* ramp, const double* src, double* dst, int begin, int end) noexcept
{
    bool shared = true;
    for (int g = 1; g < G; ++g)
        shared = shared && sameBits (p[g].h[0], p[g - 1].h[2]) && sameBits (p[g].h[1], p[g - 1].h[3]);
    if (! shared)
    {
        const int lead = std::min (end, begin + 2);
        if (! runSpanSeparate<G, Check, Ramp> (p, ramp, src, dst, begin, lead))
            return false;
        begin = lead;
    }
    return begin >= end || runSpanSkewed<G, Check, Ramp> (p, ramp, src, dst, begin, end);
}

/** m samples from src to dst (the same buffer or not) through G sections whose ramps (ramp may be null
    when none runs) follow the per-sample rule: while samples remain, count down; on reaching 0 take the
    target, otherwise add the step. */
template <int G, bool Check>
inline bool runGroup (LanePair* p, LaneRamp* ramp, const double* src, double* dst, int m) noexcept
{
    if (ramp == nullptr)
        return runSpan<G, Check, false> (p, nullptr, src, dst, 0, m);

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
            return runSpan<G, Check, false> (p, nullptr, src, dst, pos, m);

        if (next > pos)
        {
            if (! runSpan<G, Check, true> (p, ramp, src, dst, pos, next))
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
        if (! runSpan<G, Check, false> (p, nullptr, src, dst, next, next + 1))
            return false;
        pos = next + 1;
    }
    return true;
}

/** runGroup for a run-time group size of 1 to groupSize. */
template <bool Check>
inline bool runGroupOf (int size, LanePair* p, LaneRamp* ramp, const double* src, double* dst, int m) noexcept
{
    static_assert (groupSize >= 1 && groupSize <= 8);
    switch (size)
    {
        case 1:
            return runGroup<1, Check> (p, ramp, src, dst, m);
        case 2:
            return runGroup<std::min (2, groupSize), Check> (p, ramp, src, dst, m);
        case 3:
            return runGroup<std::min (3, groupSize), Check> (p, ramp, src, dst, m);
        case 4:
            return runGroup<std::min (4, groupSize), Check> (p, ramp, src, dst, m);
        case 5:
            return runGroup<std::min (5, groupSize), Check> (p, ramp, src, dst, m);
        case 6:
            return runGroup<std::min (6, groupSize), Check> (p, ramp, src, dst, m);
        case 7:
            return runGroup<std::min (7, groupSize), Check> (p, ramp, src, dst, m);
        default:
            return runGroup<groupSize, Check> (p, ramp, src, dst, m);
    }
}

/** True when all 2 m values of an interleaved buffer are finite (x - x is +0 exactly then, else NaN). */
inline bool allFinite (const double* lr, int m) noexcept
{
    __m128d acc = _mm_setzero_pd();
    for (int j = 0; j < m; ++j)
    {
        const __m128d x = _mm_loadu_pd (lr + 2 * j);
        acc = _mm_or_pd (acc, _mm_sub_pd (x, x));
    }
    return _mm_movemask_pd (_mm_cmpord_pd (acc, acc)) == 3;
}

inline void interleave (const double* l, const double* r, double* lr, int m) noexcept
{
    for (int j = 0; j < m; ++j)
        _mm_storeu_pd (lr + 2 * j, _mm_set_pd (r[j], l[j]));
}

inline void deinterleave (const double* lr, double* l, double* r, int m) noexcept
{
    for (int j = 0; j < m; ++j)
    {
        const __m128d v = _mm_loadu_pd (lr + 2 * j);
        _mm_storel_pd (l + j, v);
        _mm_storeh_pd (r + j, v);
    }
}
} // namespace GraveloxBiquadLanes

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

// One channel's chain skewed over 256-bit lanes: register 0 holds stages 0, 2, 4 and register 1
// stages 1, 3, 5 (lane 3 idle), lane j running sample t - j skew at step t. Lane j of register 0
// reads what register 1's lane j - 1 gave skew steps earlier, kept in a ring of rows; the skew
// keeps that link off the per-sample critical path. During the first and last 2 skew steps the
// lanes outside the block are masked so their state stays put.
void processChainSkewed (const GraveloxSaturatorFilterLanes::Stage* k, GraveloxSaturatorFilterLanes::StageState* m,
                         float* samples, int n) noexcept
{
    constexpr int skew = 8, rows = 16;
    if (n <= 0)
        return;

    const __m256d b00 = _mm256_set_pd (0.0, k[4].b0, k[2].b0, k[0].b0);
    const __m256d b10 = _mm256_set_pd (0.0, k[4].b1, k[2].b1, k[0].b1);
    const __m256d a0 = _mm256_set_pd (0.0, k[4].a, k[2].a, k[0].a);
    const __m256d b01 = _mm256_set_pd (0.0, k[5].b0, k[3].b0, k[1].b0);
    const __m256d b11 = _mm256_set_pd (0.0, k[5].b1, k[3].b1, k[1].b1);
    const __m256d a1 = _mm256_set_pd (0.0, k[5].a, k[3].a, k[1].a);
    __m256d x10 = _mm256_set_pd (0.0, m[4].x1, m[2].x1, m[0].x1);
    __m256d y10 = _mm256_set_pd (0.0, m[4].y1, m[2].y1, m[0].y1);
    __m256d x11 = _mm256_set_pd (0.0, m[5].x1, m[3].x1, m[1].x1);
    __m256d y11 = _mm256_set_pd (0.0, m[5].y1, m[3].y1, m[1].y1);

    // Row r starts at ring + 1 + 4 r; a load from its start - 1 moves each lane up by one.
    alignas (32) double ring[1 + 4 * rows + 3] = {};
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 largest = _mm_set1_ps (3.402823466e38f);

    const auto input = [&] (int t)
    {
        const __m128 v = _mm_load_ss (samples + t);
        const __m128 clean = _mm_and_ps (v, _mm_cmple_ss (_mm_and_ps (v, magnitude), largest));
        return _mm256_castpd128_pd256 (_mm_cvtss_sd (_mm_setzero_pd(), clean));
    };

    const auto step = [&] (int t, __m256d x, bool masked, __m256d valid)
    {
        const __m256d shifted = _mm256_loadu_pd (ring + 4 * ((t - skew) & (rows - 1)));
        const __m256d x0 = _mm256_blend_pd (shifted, x, 1);
        const __m256d y0 =
            _mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (b00, x0), _mm256_mul_pd (b10, x10)), _mm256_mul_pd (a0, y10));
        const __m256d y1 =
            _mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (b01, y0), _mm256_mul_pd (b11, x11)), _mm256_mul_pd (a1, y11));
        if (masked)
        {
            x10 = _mm256_blendv_pd (x10, x0, valid);
            y10 = _mm256_blendv_pd (y10, y0, valid);
            x11 = _mm256_blendv_pd (x11, y0, valid);
            y11 = _mm256_blendv_pd (y11, y1, valid);
        }
        else
        {
            x10 = x0;
            y10 = y0;
            x11 = y0;
            y11 = y1;
        }
        _mm256_storeu_pd (ring + 1 + 4 * (t & (rows - 1)), y1);
        return y1;
    };

    const auto maskedStep = [&] (int t)
    {
        const auto live = [n, t] (int j) { return (long long)(t - j * skew >= 0 && t - j * skew < n ? -1 : 0); };
        const __m256d valid = _mm256_castsi256_pd (_mm256_set_epi64x (0, live (2), live (1), live (0)));
        const __m256d y = step (t, t < n ? input (t) : _mm256_setzero_pd(), true, valid);
        if (t >= 2 * skew && t - 2 * skew < n)
            samples[t - 2 * skew] = (float)_mm_cvtsd_f64 (_mm256_extractf128_pd (y, 1));
    };

    for (int t = 0; t < 2 * skew; ++t)
        maskedStep (t);
    for (int t = 2 * skew; t < n; ++t)
    {
        const __m256d y = step (t, input (t), false, _mm256_setzero_pd());
        samples[t - 2 * skew] = (float)_mm_cvtsd_f64 (_mm256_extractf128_pd (y, 1));
    }
    for (int t = n > 2 * skew ? n : 2 * skew; t < n + 2 * skew; ++t)
        maskedStep (t);

    alignas (32) double v[4][4];
    _mm256_store_pd (v[0], x10);
    _mm256_store_pd (v[1], y10);
    _mm256_store_pd (v[2], x11);
    _mm256_store_pd (v[3], y11);
    for (int j = 0; j < 3; ++j)
    {
        m[2 * j] = { v[0][j], v[1][j] };
        m[2 * j + 1] = { v[2][j], v[3][j] };
    }
}
// Both channels' chains in one pass, halves skewed: lanes {left front, right front, left back,
// right back}, each register one stage of its half (stages j and j + 3). The back lanes run sample
// t - skew on the front outputs kept in a ring of interleaved pairs; the first skew samples of the
// front halves and the last skew samples of the back halves run alone, in scalar code.
void processStereoSkewed (const GraveloxSaturatorFilterLanes::Stage* k, GraveloxSaturatorFilterLanes::StageState* left,
                          GraveloxSaturatorFilterLanes::StageState* right, float* l, float* r, int n) noexcept
{
    constexpr int skew = 8, rows = 16, half = stageCount / 2;
    if (n < 2 * skew)
        return;

    const auto front = [k] (GraveloxSaturatorFilterLanes::StageState* m, float input)
    {
        // x - x is 0 only for finite x: a non-finite input enters as 0.
        double x = input - input == 0.0f ? (double)input : 0.0;
        for (int s = 0; s < half; ++s)
        {
            const double y = k[s].b0 * x + k[s].b1 * m[s].x1 + k[s].a * m[s].y1;
            m[s].x1 = x;
            m[s].y1 = y;
            x = y;
        }
        return x;
    };
    const auto back = [k] (GraveloxSaturatorFilterLanes::StageState* m, double x)
    {
        for (int s = half; s < stageCount; ++s)
        {
            const double y = k[s].b0 * x + k[s].b1 * m[s].x1 + k[s].a * m[s].y1;
            m[s].x1 = x;
            m[s].y1 = y;
            x = y;
        }
        return (float)x;
    };

    alignas (32) double ring[2 * rows];
    for (int t = 0; t < skew; ++t)
    {
        ring[2 * t] = front (left, l[t]);
        ring[2 * t + 1] = front (right, r[t]);
    }

    const auto lanes = [k] (double GraveloxSaturatorFilterLanes::Stage::*c, int s)
    { return _mm256_setr_pd (k[s].*c, k[s].*c, k[s + half].*c, k[s + half].*c); };
    using GraveloxSaturatorFilterLanes::Stage;
    const __m256d b00 = lanes (&Stage::b0, 0), b10 = lanes (&Stage::b1, 0), a0 = lanes (&Stage::a, 0);
    const __m256d b01 = lanes (&Stage::b0, 1), b11 = lanes (&Stage::b1, 1), a1 = lanes (&Stage::a, 1);
    const __m256d b02 = lanes (&Stage::b0, 2), b12 = lanes (&Stage::b1, 2), a2 = lanes (&Stage::a, 2);
    const auto history = [left, right] (double GraveloxSaturatorFilterLanes::StageState::*f, int s)
    { return _mm256_setr_pd (left[s].*f, right[s].*f, left[s + half].*f, right[s + half].*f); };
    using GraveloxSaturatorFilterLanes::StageState;
    __m256d x10 = history (&StageState::x1, 0), x11 = history (&StageState::x1, 1), x12 = history (&StageState::x1, 2);
    __m256d y10 = history (&StageState::y1, 0), y11 = history (&StageState::y1, 1), y12 = history (&StageState::y1, 2);

    // After the first step a stage's previous input is the stage before's previous output, so
    // only the first step reads x11 and x12; the loop then keeps four registers of state.
    // core() takes the pair of cleaned inputs and gives the pair of back-half outputs.
    const auto core = [&] (int t, __m128d input, __m256d p1, __m256d p2)
    {
        const __m128d delayed = _mm_load_pd (ring + 2 * ((t - skew) & (rows - 1)));
        const __m256d x = _mm256_insertf128_pd (_mm256_castpd128_pd256 (input), delayed, 1);
        const __m256d y0 =
            _mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (b00, x), _mm256_mul_pd (b10, x10)), _mm256_mul_pd (a0, y10));
        const __m256d y1 =
            _mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (b01, y0), _mm256_mul_pd (b11, p1)), _mm256_mul_pd (a1, y11));
        const __m256d y2 =
            _mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (b02, y1), _mm256_mul_pd (b12, p2)), _mm256_mul_pd (a2, y12));
        x10 = x;
        y10 = y0;
        y11 = y1;
        y12 = y2;
        _mm_store_pd (ring + 2 * (t & (rows - 1)), _mm256_castpd256_pd128 (y2));
        return _mm256_extractf128_pd (y2, 1);
    };
    const auto single = [&] (int t, bool first)
    {
        const __m128 v = finiteOrZero (_mm_unpacklo_ps (_mm_load_ss (l + t), _mm_load_ss (r + t)));
        const __m128d y = first ? core (t, _mm_cvtps_pd (v), x11, x12) : core (t, _mm_cvtps_pd (v), y10, y11);
        const __m128 out = _mm_cvtpd_ps (y);
        l[t - skew] = _mm_cvtss_f32 (out);
        r[t - skew] = _mm_cvtss_f32 (_mm_shuffle_ps (out, out, 1));
    };
    single (skew, true);
    int t = skew + 1;
    // Four steps a pass: the inputs and outputs move four samples per channel at a time (the
    // outputs land skew samples behind the inputs, which are already read).
    for (; t + 4 <= n; t += 4)
    {
        const __m128 u = finiteOrZero (_mm_loadu_ps (l + t));
        const __m128 v = finiteOrZero (_mm_loadu_ps (r + t));
        const __m128 lo = _mm_unpacklo_ps (u, v), hi = _mm_unpackhi_ps (u, v);
        const __m128d o0 = core (t, _mm_cvtps_pd (lo), y10, y11);
        const __m128d o1 = core (t + 1, _mm_cvtps_pd (_mm_movehl_ps (lo, lo)), y10, y11);
        const __m128d o2 = core (t + 2, _mm_cvtps_pd (hi), y10, y11);
        const __m128d o3 = core (t + 3, _mm_cvtps_pd (_mm_movehl_ps (hi, hi)), y10, y11);
        const __m128 first = _mm256_cvtpd_ps (_mm256_insertf128_pd (_mm256_castpd128_pd256 (o0), o1, 1));
        const __m128 second = _mm256_cvtpd_ps (_mm256_insertf128_pd (_mm256_castpd128_pd256 (o2), o3, 1));
        _mm_storeu_ps (l + t - skew, _mm_shuffle_ps (first, second, _MM_SHUFFLE (2, 0, 2, 0)));
        _mm_storeu_ps (r + t - skew, _mm_shuffle_ps (first, second, _MM_SHUFFLE (3, 1, 3, 1)));
    }
    for (; t < n; ++t)
        single (t, false);

    alignas (32) double px[3][4], py[3][4];
    _mm256_store_pd (px[0], x10);
    _mm256_store_pd (px[1], y10);
    _mm256_store_pd (px[2], y11);
    _mm256_store_pd (py[0], y10);
    _mm256_store_pd (py[1], y11);
    _mm256_store_pd (py[2], y12);
    for (int s = 0; s < half; ++s)
    {
        left[s] = { px[s][0], py[s][0] };
        right[s] = { px[s][1], py[s][1] };
        left[s + half] = { px[s][2], py[s][2] };
        right[s + half] = { px[s][3], py[s][3] };
    }

    for (int t = n; t < n + skew; ++t)
    {
        l[t - skew] = back (left, ring[2 * ((t - skew) & (rows - 1))]);
        r[t - skew] = back (right, ring[2 * ((t - skew) & (rows - 1)) + 1]);
    }
}
} // namespace GraveloxSaturatorFilterLanesAvx2

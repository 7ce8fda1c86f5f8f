// The Warm style's chunk of a stereo pair: the two channels' steps side by side in the two lanes of
// SSE2 registers, each operation the one of the per-sample path in its order, so every lane's
// numbers are those of GraveloxWarmDynamics::envelopeStep and Compressor::warmReduction.

#include "dsp/compressor/Compressor.h"
#include "dsp/compressor/StereoLanes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <emmintrin.h>

namespace
{
using namespace GraveloxStereoLanes;
constexpr double softCurveScale = 0.9345;

/** The float arc tangent polynomial of the soft curve, in its order. */
__m128 atanPolynomial (__m128 z) noexcept
{
    __m128 p = _mm_sub_ps (_mm_mul_ps (_mm_set1_ps (0.00809089933f), z), _mm_set1_ps (0.0381286889f));
    p = _mm_add_ps (_mm_mul_ps (p, z), _mm_set1_ps (0.0857176706f));
    p = _mm_sub_ps (_mm_mul_ps (p, z), _mm_set1_ps (0.136202186f));
    p = _mm_add_ps (_mm_mul_ps (p, z), _mm_set1_ps (0.19923082f));
    p = _mm_sub_ps (_mm_mul_ps (p, z), _mm_set1_ps (0.333310366f));
    return _mm_add_ps (_mm_mul_ps (p, z), _mm_set1_ps (1.0f));
}

/** Compressor::softCurve of both lanes, masked by keep (lanes outside it give 0): the float path
    where a lane is in 1e-30 .. 1e8, 0 where it is at or below 0, the scalar form when a kept lane
    is anywhere else. */
[[gnu::always_inline]] inline __m128d softCurvePair (__m128d x, __m128d keep) noexcept
{
    const __m128d inside = _mm_and_pd (_mm_cmpge_pd (x, _mm_set1_pd (1e-30)), _mm_cmplt_pd (x, _mm_set1_pd (1e8)));
    const __m128d off = _mm_cmple_pd (x, _mm_setzero_pd());
    const __m128d dropped = _mm_xor_pd (keep, _mm_castsi128_pd (_mm_set1_epi32 (-1)));
    if (_mm_movemask_pd (_mm_or_pd (_mm_or_pd (inside, off), dropped)) != 3)
        return _mm_and_pd (keep, lanes (Compressor::softCurve (low (x)), Compressor::softCurve (high (x))));

    const __m128 one = _mm_set1_ps (1.0f);
    const __m128 xf = _mm_cvtpd_ps (x);
    const __m128 u = _mm_add_ps (xf, _mm_mul_ps (xf, xf));
    const __m128 u2 = _mm_mul_ps (u, u);
    const __m128 useSmall = _mm_cmple_ps (u, one);
    const int smallLanes = _mm_movemask_ps (useSmall) & 3;
    __m128 angle;
    // Both arc tangent branches only when the lanes take different ones.
    if (smallLanes == 3)
        angle = _mm_mul_ps (u, atanPolynomial (u2));
    else
    {
        const __m128 large =
            _mm_sub_ps (_mm_set1_ps (1.5707964f), _mm_div_ps (atanPolynomial (_mm_div_ps (one, u2)), u));
        if (smallLanes == 0)
            angle = large;
        else
        {
            const __m128 small = _mm_mul_ps (u, atanPolynomial (u2));
            angle = _mm_or_ps (_mm_and_ps (useSmall, small), _mm_andnot_ps (useSmall, large));
        }
    }
    const __m128d curve =
        _mm_mul_pd (_mm_cvtps_pd (_mm_mul_ps (_mm_set1_ps (1.6f), angle)), _mm_set1_pd (softCurveScale));
    const __m128d kept = _mm_and_pd (inside, keep);
    return _mm_movemask_pd (kept) == 3 ? curve : _mm_and_pd (kept, curve);
}

/** The dB table with its steps side by side, dB[i + 1] - dB[i] as levelToDb computes it, so one
    load gives both. Filled at load time from the shared table. */
struct DbSteps
{
    struct alignas (16) Entry
    {
        double dB, step;
    };
    Entry entries[GraveloxDetectorMath::tableSize - 1];

    DbSteps() noexcept
    {
        const auto& math = GraveloxDetectorMath::shared();
        for (int i = 0; i + 1 < GraveloxDetectorMath::tableSize; ++i)
            entries[i] = { math.dB[i], math.dB[i + 1] - math.dB[i] };
    }
};
const DbSteps dbSteps;

/** GraveloxDetectorMath::levelToDb of both lanes; the scalar form when a lane is infinite. */
__m128d levelToDbPair (const GraveloxDetectorMath& math, __m128d x) noexcept
{
    const __m128d magnitude = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffff));
    if (_mm_movemask_pd (_mm_cmpeq_pd (_mm_and_pd (x, magnitude), _mm_set1_pd (HUGE_VAL))) != 0)
        return lanes (math.levelToDb (low (x)), math.levelToDb (high (x)));

    // The exponent and the low mantissa bits become doubles exactly through the 2^52 bias; the
    // top 12 mantissa bits, shifted to bits 4..15, are each lane's byte offset into the table.
    const __m128i biasBits = _mm_set1_epi64x (0x4330000000000000);
    const __m128d bias = _mm_set1_pd (0x1p52);
    const __m128i bits = _mm_castpd_si128 (x);
    const __m128d e =
        _mm_sub_pd (_mm_sub_pd (_mm_castsi128_pd (_mm_or_si128 (
                                    _mm_and_si128 (_mm_srli_epi64 (bits, 52), _mm_set1_epi64x (0x7ff)), biasBits)),
                                bias),
                    _mm_set1_pd (1023.0));
    const __m128d f =
        _mm_mul_pd (_mm_sub_pd (_mm_castsi128_pd (_mm_or_si128 (
                                    _mm_and_si128 (bits, _mm_set1_epi64x ((int64_t{ 1 } << 40) - 1)), biasBits)),
                                bias),
                    _mm_set1_pd (0x1p-40));
    const __m128i offset = _mm_and_si128 (_mm_srli_epi64 (bits, 36), _mm_set1_epi64x (0xfff0));
    const auto* base = reinterpret_cast<const char*> (dbSteps.entries);
    const __m128d t0 = _mm_load_pd (reinterpret_cast<const double*> (base + _mm_extract_epi16 (offset, 0)));
    const __m128d t1 = _mm_load_pd (reinterpret_cast<const double*> (base + _mm_extract_epi16 (offset, 4)));
    const __m128d r = _mm_add_pd (_mm_add_pd (_mm_unpacklo_pd (t0, t1), _mm_mul_pd (_mm_unpackhi_pd (t0, t1), f)),
                                  _mm_mul_pd (e, _mm_set1_pd (6.020599913279624)));
    const __m128d loud = _mm_cmpgt_pd (x, _mm_set1_pd (1e-7));
    return _mm_movemask_pd (loud) == 3 ? r : select (loud, r, _mm_set1_pd (-140.0));
}
} // namespace

void Compressor::warmChunkPair (Compressor& left, Compressor& right, const double* signalL, const double* signalR,
                                const double* mode, const double* levelL, const double* levelR, double* redL,
                                double* redR, bool* limL, bool* limR, int n) noexcept
{
    if (n <= 0)
        return;
    const int sections = left.warmFilter.numSections;
    if (&left == &right || right.warmFilter.numSections != sections)
    {
        left.warmChunk (signalL, mode, levelL, redL, limL, n);
        right.warmChunk (signalR, mode, levelR, redR, limR, n);
        return;
    }

    // The band energies follow the signal alone: taken for the chunk up front, in a loop of their
    // own, since their divisions would queue with the chain's in the one divider.
    alignas (16) double release[blockChunk][3][2];
    GraveloxWarmDynamics::spectralBlockPair (left.warmDynamics, right.warmDynamics, signalL, signalR, release, n);
    const auto envelopeInput = [] (double l)
    {
        const double x = std::min (std::abs (static_cast<double> (static_cast<float> (l * twoOverPi))), 16.0);
        return std::isfinite (x) ? std::min (std::abs (x), 16.0) : 0.0;
    };
    GraveloxWarmDynamics& wl = left.warmDynamics;
    GraveloxWarmDynamics& wr = right.warmDynamics;
    const __m128d attackFast = lanes (wl.attackCoefFast, wr.attackCoefFast);
    const __m128d attackSlow = lanes (wl.attackCoefSlow, wr.attackCoefSlow);
    const __m128d depthAttack = lanes (wl.depthAttackCoef, wr.depthAttackCoef);
    const __m128d depthRelease = lanes (wl.depthReleaseCoef, wr.depthReleaseCoef);
    __m128d env1 = lanes (wl.env1, wr.env1), env2 = lanes (wl.env2, wr.env2), env3 = lanes (wl.env3, wr.env3);
    __m128d output = lanes (wl.output, wr.output), depth = lanes (wl.depth, wr.depth);
    __m128d smoothed = lanes (left.warmSmoothedReductionDb, right.warmSmoothedReductionDb);

    BiquadFilter::Biquad* fl = left.warmFilter.sections;
    BiquadFilter::Biquad* fr = right.warmFilter.sections;
    struct Section
    {
        __m128d b0, b1, b2, a1, a2, x1, x2, y1, y2;
    } sec[BiquadFilter::maxSections];
    for (int i = 0; i < sections; ++i)
        sec[i] = { lanes (fl[i].b0, fr[i].b0), lanes (fl[i].b1, fr[i].b1), lanes (fl[i].b2, fr[i].b2),
                   lanes (fl[i].a1, fr[i].a1), lanes (fl[i].a2, fr[i].a2), lanes (fl[i].x1, fr[i].x1),
                   lanes (fl[i].x2, fr[i].x2), lanes (fl[i].y1, fr[i].y1), lanes (fl[i].y2, fr[i].y2) };

    // The knee's and the limit's settings stay fixed over the chunk.
    const double sL = std::clamp (left.ratioSlope, 0.0, 1.0), sR = std::clamp (right.ratioSlope, 0.0, 1.0);
    const __m128d s = lanes (sL, sR);
    const __m128d sShare = lanes (0.25 * sL * (1.0 - sL), 0.25 * sR * (1.0 - sR));
    const __m128d halfWidth =
        lanes (1.5 + 1.35 * std::max (left.kneeDb, 0.0), 1.5 + 1.35 * std::max (right.kneeDb, 0.0));
    const __m128d negHalfWidth = _mm_xor_pd (halfWidth, _mm_set1_pd (-0.0));
    const __m128d kneeDivisor = _mm_mul_pd (_mm_set1_pd (4.0), halfWidth);
    const __m128d threshold = lanes (left.thresholdDb, right.thresholdDb);
    const __m128d limitOff =
        _mm_castsi128_pd (_mm_set_epi64x (right.reductionLimitOff ? -1 : 0, left.reductionLimitOff ? -1 : 0));
    const bool limitsOff = left.reductionLimitOff && right.reductionLimitOff;
    const __m128d curveStart = lanes (left.limitCurveStartDb, right.limitCurveStartDb);
    const __m128d curveEnd = lanes (left.limitCurveEndDb, right.limitCurveEndDb);
    const __m128d ceiling = lanes (left.limitCeilingDb, right.limitCeilingDb);
    const __m128d curveScale = lanes (left.limitCurveScale, right.limitCurveScale);

    const __m128d signBit = _mm_set1_pd (-0.0), zero = _mm_setzero_pd(), one = _mm_set1_pd (1.0);
    const __m128d silent = _mm_set1_pd (1e-20);
    const GraveloxDetectorMath& math = *left.math;

    // warmReduction in pieces: filter and blend (a recursion), the gain up to the depth's target
    // (a pure function of the blend), then the depth, the smoothing and the outputs (recursions).
    const auto filterAndBlend = [&] (__m128d curve, double mode)
    {
        const __m128d m = _mm_set1_pd (mode);
        __m128d x = curve;
        for (int i = 0; i < sections; ++i)
        {
            Section& q = sec[i];
            const __m128d y =
                _mm_sub_pd (_mm_sub_pd (_mm_add_pd (_mm_add_pd (_mm_mul_pd (q.b0, x), _mm_mul_pd (q.b1, q.x1)),
                                                    _mm_mul_pd (q.b2, q.x2)),
                                        _mm_mul_pd (q.a1, q.y1)),
                            _mm_mul_pd (q.a2, q.y2));
            q.x2 = q.x1;
            q.x1 = x;
            q.y2 = q.y1;
            q.y1 = y;
            x = y;
        }
        return _mm_mul_pd (_mm_mul_pd (_mm_add_pd (x, _mm_mul_pd (_mm_sub_pd (curve, x), m)), _mm_set1_pd (1.2)),
                           _mm_sub_pd (one, _mm_mul_pd (_mm_set1_pd (0.04), m)));
    };
    const auto gainOf = [&] (__m128d blended, __m128d& g, __m128d& limited)
    {
        const __m128d over = _mm_sub_pd (levelToDbPair (math, blended), threshold);
        const __m128d overshoot = _mm_max_pd (over, zero);
        const __m128d slope = _mm_mul_pd (
            _mm_set1_pd (0.71),
            _mm_add_pd (s, _mm_div_pd (_mm_mul_pd (sShare, overshoot), _mm_add_pd (overshoot, _mm_set1_pd (9.0)))));
        const __m128d inside = _mm_cmpgt_pd (over, negHalfWidth), above = _mm_cmpge_pd (over, halfWidth);
        const int insideLanes = _mm_movemask_pd (inside), aboveLanes = _mm_movemask_pd (above);
        // The knee's magnitudes: IEEE negation commutes exactly with the products and the quotient,
        // so -over * slope and -slope * a * a / b are the negated magnitudes, and -g is the magnitude
        // wherever the limit leaves g = f.
        const auto linear = [&] { return _mm_mul_pd (over, slope); };
        const auto quadratic = [&]
        {
            const __m128d shifted = _mm_add_pd (over, halfWidth);
            return _mm_div_pd (_mm_mul_pd (_mm_mul_pd (slope, shifted), shifted), kneeDivisor);
        };
        // Where both lanes take one branch of the knee, that branch alone, without a blend on the chain.
        __m128d magnitude;
        if (aboveLanes == 3)
            magnitude = linear();
        else if (insideLanes == 3 && aboveLanes == 0)
            magnitude = quadratic();
        else if (insideLanes == 0)
            magnitude = _mm_xor_pd (zero, signBit);
        else
            magnitude = _mm_or_pd (_mm_and_pd (inside, select (above, linear(), quadratic())),
                                   _mm_andnot_pd (inside, _mm_xor_pd (zero, signBit)));
        const __m128d f = _mm_xor_pd (magnitude, signBit);

        // Compressor::limitReduction.
        g = f;
        __m128d lifted = magnitude; // -g
        if (! limitsOff)
        {
            const __m128d r = magnitude;
            const __m128d unbent = _mm_or_pd (limitOff, _mm_cmple_pd (r, curveStart));
            if (_mm_movemask_pd (unbent) != 3)
            {
                const __m128d toEnd = _mm_sub_pd (curveEnd, r);
                const __m128d bent = select (_mm_cmpge_pd (r, curveEnd), ceiling,
                                             _mm_add_pd (ceiling, _mm_mul_pd (_mm_mul_pd (toEnd, toEnd), curveScale)));
                g = select (unbent, f, bent);
                lifted = _mm_xor_pd (g, signBit);
            }
        }
        limited = _mm_cmpgt_pd (g, _mm_add_pd (f, _mm_set1_pd (0.0001)));
        return _mm_max_pd (zero, _mm_min_pd (one, _mm_div_pd (lifted, _mm_set1_pd (12.0))));
    };
    const auto finish = [&] (int j, __m128d g, __m128d y, __m128d h, __m128d limited)
    {
        depth = _mm_add_pd (
            depth, _mm_mul_pd (_mm_sub_pd (y, depth), select (_mm_cmpgt_pd (y, depth), depthAttack, depthRelease)));
        const __m128d t = _mm_add_pd (_mm_mul_pd (_mm_sub_pd (one, h), g), _mm_mul_pd (h, smoothed));
        smoothed = _mm_andnot_pd (_mm_cmple_pd (_mm_andnot_pd (signBit, t), _mm_set1_pd (flushLimit)), t);
        redL[j] = low (smoothed);
        redR[j] = high (smoothed);
        const int flags = _mm_movemask_pd (limited);
        limL[j] = (flags & 1) != 0;
        limR[j] = (flags & 2) != 0;
    };

    // The envelope forms: the rising one does not read the depth.
    const auto risingForm = [&] (__m128d c, __m128d p)
    {
        const __m128d a =
            _mm_add_pd (_mm_add_pd (_mm_mul_pd (_mm_set1_pd (0.35), env1), _mm_mul_pd (_mm_set1_pd (0.325), env2)),
                        _mm_mul_pd (_mm_set1_pd (0.325), env3));
        return _mm_min_pd (c, _mm_max_pd (p, a));
    };
    const auto fallingForm = [&] (__m128d c, __m128d p)
    {
        const __m128d e = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (0.24), depth), _mm_set1_pd (0.08));
        const __m128d w1 = _mm_sub_pd (_mm_sub_pd (one, e), _mm_set1_pd (0.16));
        const __m128d r = _mm_add_pd (_mm_add_pd (_mm_mul_pd (w1, env1), _mm_mul_pd (_mm_set1_pd (0.16), env2)),
                                      _mm_mul_pd (e, env3));
        return _mm_max_pd (c, _mm_min_pd (p, r));
    };
    // out < 1e-20 && c < 1e-20 clears the envelope; a NaN out keeps it, as in the scalar form.
    const auto settle = [&] (__m128d c, __m128d out)
    {
        const __m128d live = _mm_or_pd (_mm_cmpnlt_pd (out, silent), _mm_cmpnlt_pd (c, silent));
        output = _mm_and_pd (live, out);
        env1 = _mm_and_pd (live, env1);
        env2 = _mm_and_pd (live, env2);
        env3 = _mm_and_pd (live, env3);
        return live;
    };

    // While both lanes rise, the envelope runs ahead of the reduction (which only feeds the depth
    // back to falling samples): such a run's reductions are then taken stage by stage, each stage
    // free of the others' latency. A falling sample waits for the run's depth and goes alone.
    constexpr int runMax = 64;
    __m128d runOut[runMax], runLive[runMax], runH[runMax], runG[runMax], runY[runMax], runLimited[runMax];
    double runMode[runMax];
    for (int j = 0; j < n;)
    {
        int count = 0;
        bool falls = false;
        __m128d c = zero, p = zero, h = zero, rising = zero;
        double m = 0.0;
        while (j + count < n && count < runMax)
        {
            const int k = j + count;
            const Step stL = left.beginStep (mode[k]);
            const Step stR = right.beginStep (mode[k]);
            wl.stepActivity();
            wr.stepActivity();
            c = lanes (envelopeInput (levelL[k]), envelopeInput (levelR[k]));
            h = lanes (stL.smoothing, stR.smoothing);
            m = stL.mode;
            env1 = _mm_add_pd (env1, _mm_mul_pd (_mm_sub_pd (c, env1), select (_mm_cmpge_pd (c, env1), attackFast,
                                                                               _mm_load_pd (release[k][0]))));
            env2 = _mm_add_pd (env2, _mm_mul_pd (_mm_sub_pd (c, env2), select (_mm_cmpge_pd (c, env2), attackSlow,
                                                                               _mm_load_pd (release[k][1]))));
            env3 = _mm_add_pd (env3, _mm_mul_pd (_mm_sub_pd (c, env3), select (_mm_cmpge_pd (c, env3), attackSlow,
                                                                               _mm_load_pd (release[k][2]))));
            p = output;
            rising = _mm_cmpge_pd (c, p);
            if (_mm_movemask_pd (rising) != 3)
            {
                falls = true;
                break;
            }
            const __m128d out = risingForm (c, p);
            runOut[count] = out;
            runLive[count] = settle (c, out);
            runH[count] = h;
            runMode[count] = m;
            ++count;
        }

        if (count == 1)
        {
            const __m128d y =
                gainOf (filterAndBlend (softCurvePair (runOut[0], runLive[0]), runMode[0]), runG[0], runLimited[0]);
            finish (j, runG[0], y, runH[0], runLimited[0]);
        }
        else if (count > 1)
        {
            for (int b = 0; b < count; ++b)
                runOut[b] = softCurvePair (runOut[b], runLive[b]);
            for (int b = 0; b < count; ++b)
                runOut[b] = filterAndBlend (runOut[b], runMode[b]);
            for (int b = 0; b < count; ++b)
                runY[b] = gainOf (runOut[b], runG[b], runLimited[b]);
            for (int b = 0; b < count; ++b)
                finish (j + b, runG[b], runY[b], runH[b], runLimited[b]);
        }
        j += count;

        if (falls)
        {
            const __m128d out = _mm_movemask_pd (rising) == 0 ? fallingForm (c, p)
                                                              : select (rising, risingForm (c, p), fallingForm (c, p));
            const __m128d live = settle (c, out);
            __m128d g, limited;
            const __m128d y = gainOf (filterAndBlend (softCurvePair (out, live), m), g, limited);
            finish (j, g, y, h, limited);
            ++j;
        }
    }

    const auto store = [] (__m128d v, double& l, double& r)
    {
        l = low (v);
        r = high (v);
    };
    store (env1, wl.env1, wr.env1);
    store (env2, wl.env2, wr.env2);
    store (env3, wl.env3, wr.env3);
    store (output, wl.output, wr.output);
    store (depth, wl.depth, wr.depth);
    store (smoothed, left.warmSmoothedReductionDb, right.warmSmoothedReductionDb);
    for (int i = 0; i < sections; ++i)
    {
        store (sec[i].x1, fl[i].x1, fr[i].x1);
        store (sec[i].x2, fl[i].x2, fr[i].x2);
        store (sec[i].y1, fl[i].y1, fr[i].y1);
        store (sec[i].y2, fl[i].y2, fr[i].y2);
    }
    left.smoothedReductionDb = redL[n - 1];
    right.smoothedReductionDb = redR[n - 1];
    left.limitEngaged = limL[n - 1];
    right.limitEngaged = limR[n - 1];
}

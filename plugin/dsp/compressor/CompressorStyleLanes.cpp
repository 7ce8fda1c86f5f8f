// Punch, Vintage and Fat reductions of a chunk, the two channels of a pair in the two lanes of SSE2
// registers (left low). Every lane runs the per-sample path's operations in their order: the
// stages that do not read the previous sample's envelope run as loops over the chunk, the
// envelopes and smoothers as tight recursions; branches become selects of both sides.
//
// std::max (a, b) is _mm_max_pd (b, a) and std::min (a, b) is _mm_min_pd (b, a), NaN and -0 alike.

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
// Sizes the interleaved scratch arrays of the lane functions at two doubles a sample. Nothing
// checks n against it at run time, so a longer chunk would write past them; the static_assert in
// fatChunkPair stops the build if blockChunk moves away from this value.
constexpr int chunkLength = 256; ///< Compressor::blockChunk, the longest n of a chunk

using V = __m128d;

V splat (double v) noexcept
{
    return _mm_set1_pd (v);
}

// The left channel goes to the low lane and the right to the high one, the order low(), high(),
// store2 and the movemask bits all rely on. Both loads take one double each, so l and r need no
// 16-byte alignment.
V load2 (const double* l, const double* r, int j) noexcept
{
    return _mm_loadh_pd (_mm_load_sd (l + j), r + j);
}

void store2 (V v, double* l, double* r, int j) noexcept
{
    _mm_storel_pd (l + j, v);
    _mm_storeh_pd (r + j, v);
}

// Flips the sign bit instead of computing 0 - v, so +0 becomes -0 and the lane matches a scalar
// unary minus bit for bit.
V negate (V v) noexcept
{
    return _mm_xor_pd (v, splat (-0.0));
}

V magnitude (V v) noexcept
{
    return _mm_and_pd (v, _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffff)));
}

// Gives a lane mask, not a number: all bits set where |v| is below infinity. A comparison with NaN
// is false, so NaN and both infinities give a clear lane, and ANDing a value with the mask turns
// them into +0.
V isFinite (V v) noexcept
{
    return _mm_cmplt_pd (magnitude (v), splat (HUGE_VAL));
}

/** flush: 0 where |v| <= the flush limit. */
V flush2 (V v) noexcept
{
    // The comparison marks what to clear, so a NaN, which compares false, passes through
    // unchanged.
    return _mm_andnot_pd (_mm_cmple_pd (magnitude (v), splat (flushLimit)), v);
}

V lanesOf (const Compressor& l, const Compressor& r, double Compressor::*field) noexcept
{
    return lanes (l.*field, r.*field);
}

/** limitReduction of both lanes; the limit flags come back as a lane mask. */
struct LimitLanes
{
    // Copies of the limiter's settings, taken once in the constructor, so a chunk runs with
    // constant settings. off is a full-lane mask; _mm_set_epi64x takes the high lane first, which
    // is why the right channel is named before the left there.
    V off, start, end, ceiling, scale;

    LimitLanes (const Compressor& l, const Compressor& r) noexcept
        : off (_mm_castsi128_pd (_mm_set_epi64x (r.reductionLimitOff ? -1 : 0, l.reductionLimitOff ? -1 : 0)))
        , start (lanesOf (l, r, &Compressor::limitCurveStartDb))
        , end (lanesOf (l, r, &Compressor::limitCurveEndDb))
        , ceiling (lanesOf (l, r, &Compressor::limitCeilingDb))
        , scale (lanesOf (l, r, &Compressor::limitCurveScale))
    {
    }

    // Takes a gain in dB, 0 or below, and works on its size q. Up to start, or with the limit off,
    // f passes; from end on the ceiling holds; between them a parabola runs into the ceiling with
    // zero slope at end. With ceiling -12, end 14 and scale 0.125, f = -12 gives w = 2 and g = -12
    // + 4 * 0.125 = -11.5.
    V apply (V f, int& engaged) const noexcept
    {
        const V q = negate (f);
        const V w = _mm_sub_pd (end, q);
        const V curve = _mm_add_pd (ceiling, _mm_mul_pd (_mm_mul_pd (w, w), scale));
        const V g =
            select (_mm_or_pd (off, _mm_cmple_pd (q, start)), f, select (_mm_cmpge_pd (q, end), ceiling, curve));
        // A lane counts as limited when g lies more than 0.0001 dB above f, so rounding in the
        // curve does not raise the flag. Bit 0 is the left channel and bit 1 the right, as
        // storeFlags expects.
        engaged = _mm_movemask_pd (_mm_cmpgt_pd (g, _mm_add_pd (f, splat (0.0001))));
        return g;
    }
};

/** GraveloxDetectorMath::levelToDb of both lanes, each from its own channel's tables: the
    operations of levelToDbBlock's two-lane form, the scalar form where a lane is infinite. */
struct DbLanes
{
    // References, not copies: both table owners must outlive this object, which the chunk
    // functions build on the stack for one call.
    const GraveloxDetectorMath& left;
    const GraveloxDetectorMath& right;

    V apply (V x) const noexcept
    {
        // An infinite input has exponent field 0x7ff and mantissa 0, which the integer steps below
        // would read as an ordinary number with e = 1024. One such lane sends both through the
        // scalar call.
        if (_mm_movemask_pd (_mm_cmpeq_pd (magnitude (x), splat (HUGE_VAL))) != 0)
            return lanes (left.levelToDb (low (x)), right.levelToDb (high (x)));
        // SSE2 has no conversion from 64-bit integers to double. ORing an integer below 2^52 into
        // the bit pattern of 2^52 and subtracting 2^52 gives its exact value. For x = 8 the
        // exponent field is 1026, so e = 1026 - 1023 = 3.
        const __m128i biasBits = _mm_set1_epi64x (0x4330000000000000);
        const V bias = splat (0x1p52);
        const __m128i bits = _mm_castpd_si128 (x);
        const V e =
            _mm_sub_pd (_mm_sub_pd (_mm_castsi128_pd (_mm_or_si128 (
                                        _mm_and_si128 (_mm_srli_epi64 (bits, 52), _mm_set1_epi64x (0x7ff)), biasBits)),
                                    bias),
                        splat (1023.0));
        const __m128i mantissa = _mm_and_si128 (bits, _mm_set1_epi64x ((int64_t{ 1 } << 52) - 1));
        // The low 40 mantissa bits become a fraction in [0, 1), the position between two
        // neighbouring table entries.
        const V f = _mm_mul_pd (
            _mm_sub_pd (_mm_castsi128_pd (_mm_or_si128 (
                            _mm_and_si128 (mantissa, _mm_set1_epi64x ((int64_t{ 1 } << 40) - 1)), biasBits)),
                        bias),
            splat (0x1p-40));
        // The top 12 mantissa bits pick the entry, 0 to 4095, whatever x is. Entry i + 1 is read
        // as well, so each dB table needs 4097 entries. For x = 12 = 1.5 * 2^3 the index is 2048
        // and f is 0, giving dB[2048] + 3 * 6.0206.
        const __m128i index = _mm_srli_epi64 (mantissa, 40);
        const auto i0 = static_cast<size_t> (_mm_cvtsi128_si64 (index));
        const auto i1 = static_cast<size_t> (_mm_cvtsi128_si64 (_mm_unpackhi_epi64 (index, index)));
        const V d0 = lanes (left.dB[i0], right.dB[i1]), d1 = lanes (left.dB[i0 + 1], right.dB[i1 + 1]);
        const V r = _mm_add_pd (_mm_add_pd (d0, _mm_mul_pd (_mm_sub_pd (d1, d0), f)),
                                _mm_mul_pd (e, splat (6.020599913279624)));
        // Zero, negative values, NaN and levels up to 1e-7 fail this test and read -140 dB, which
        // is 20 log10 (1e-7). Their table lookups above are still in range, so they need no
        // branch.
        const V loud = _mm_cmpgt_pd (x, splat (1e-7));
        return select (loud, r, splat (-140.0));
    }
};

/** compute() where a lane of mask is set, else 0: skips work (a division) whose result only
    those lanes select. */
template <typename F> V onlyWhere (V mask, F compute) noexcept
{
    // One set lane is enough to run compute on both, so the other lane can hold any result, even
    // NaN from 0 / 0. A caller has to select by the mask afterwards, or know that the formula
    // gives the right value in that lane anyway.
    return _mm_movemask_pd (mask) != 0 ? compute() : _mm_setzero_pd();
}

void storeFlags (int engaged, bool* l, bool* r, int j) noexcept
{
    l[j] = (engaged & 1) != 0;
    r[j] = (engaged & 2) != 0;
}

/** The models' activity steps of n samples; a settled activity stays as it is. */
template <typename Model> void stepActivities (Model& m, int n) noexcept
{
    // The inactive side compares bits instead of using == 0, so an activity of -0.0 or a tiny
    // remainder does not count as settled and still goes through stepActivity.
    if (m.active ? m.activity == 1.0 : std::bit_cast<uint64_t> (m.activity) == 0)
        return;
    for (int j = 0; j < n; ++j)
        m.stepActivity();
}

/** Interleaved smoothing coefficients: h[2j] left, h[2j + 1] right. */
void interleave (const double* l, const double* r, double* h, int n) noexcept
{
    // _mm_store_pd needs h aligned to 16 bytes; each pair is 16 bytes long, so an aligned start
    // keeps every store aligned.
    for (int j = 0; j < n; ++j)
        _mm_store_pd (h + 2 * j, load2 (l, r, j));
}

// ---- Punch --------------------------------------------------------------------------------------------

/** Punch of both lanes for n samples from the blended levels in dB: sideStep (signals not null),
    punchGain, reductionStep and runPunch's smoother in one loop, so the throughput work of each
    sample overlaps the envelope's serial chain. */
void punchLanes (Compressor& l, Compressor& r, const DbLanes& db, const float* xL, const float* xR,
                 const double* signalL, const double* signalR, const double* fL, const double* fR,
                 const double* smoothing, double* redL, double* redR, bool* limL, bool* limR, int n) noexcept
{
    auto& pl = l.punchDynamics;
    auto& pr = r.punchDynamics;
    const auto both = [&] (double GraveloxPunchDynamics::*field) { return lanes (pl.*field, pr.*field); };
    const V fastCoef = both (&GraveloxPunchDynamics::fastCoef), slowCoef = both (&GraveloxPunchDynamics::slowCoef);
    const V peakCoef = both (&GraveloxPunchDynamics::peakCoef), powerCoef = both (&GraveloxPunchDynamics::powerCoef);
    const V riseCoef = both (&GraveloxPunchDynamics::weightRiseCoef);
    const V fallCoef = both (&GraveloxPunchDynamics::weightFallCoef);
    const V lowPass = both (&GraveloxPunchDynamics::lowPass160), energyCoef = both (&GraveloxPunchDynamics::energyCoef);
    // The detector state moves into registers for the whole chunk and returns to both objects
    // through put at the end. Until then the members are stale, so nothing called in between may
    // read or change them.
    V fast = both (&GraveloxPunchDynamics::fastLevel), slow = both (&GraveloxPunchDynamics::slowLevel);
    V peak = both (&GraveloxPunchDynamics::peakLevel), power = both (&GraveloxPunchDynamics::power);
    V weight = both (&GraveloxPunchDynamics::transientWeight), low160 = both (&GraveloxPunchDynamics::low160);
    V lowEnergy = both (&GraveloxPunchDynamics::lowEnergy), highEnergy = both (&GraveloxPunchDynamics::highEnergy);

    const double sL = std::clamp (l.ratioSlope, 0.0, 1.0), sR = std::clamp (r.ratioSlope, 0.0, 1.0);
    // Ratio slope s gains a little with overshoot: slope = 1.1 * (s + shape * o / (8 + o)), at
    // most 1. shape vanishes at s = 0 and s = 1. For s = 0.5 it is 0.03, so an overshoot of 8 dB
    // gives 1.1 * (0.5 + 0.015) = 0.5665, against a flat slope of 0.55.
    const V s = lanes (sL, sR), shape = lanes (0.12 * sL * (1.0 - sL), 0.12 * sR * (1.0 - sR));
    const V flatSlope = lanes (std::min (1.1 * sL, 1.0), std::min (1.1 * sR, 1.0));
    const V shapeless = _mm_cmpeq_pd (shape, _mm_setzero_pd());
    const V threshold = lanesOf (l, r, &Compressor::thresholdDb);
    // kneeDb acts as half the knee's width, with negative values read as 0. At half-width 0 no
    // finite level lies inside the knee, so the quotient by width4 = 0 is not selected.
    const double hwL = std::max (l.kneeDb, 0.0), hwR = std::max (r.kneeDb, 0.0);
    const V halfWidth = lanes (hwL, hwR), width4 = lanes (4.0 * hwL, 4.0 * hwR), minusHalfWidth = negate (halfWidth);
    const V releaseCoef1 = both (&GraveloxPunchDynamics::releaseCoef1);
    const V releaseCoef2 = both (&GraveloxPunchDynamics::releaseCoef2);
    // Zero or negative, because the min cannot exceed the plain release coefficient. Scaled by the
    // bass share and added to that coefficient it slows the release: at share 1 the sum is the
    // smaller of the two, at share 0 it is releaseCoef1 unchanged.
    const V bass1 = lanes (std::min (pl.coef7ms, pl.releaseCoef1) - pl.releaseCoef1,
                           std::min (pr.coef7ms, pr.releaseCoef1) - pr.releaseCoef1);
    const V bass2 = lanes (std::min (pl.coef14ms, pl.releaseCoef2) - pl.releaseCoef2,
                           std::min (pr.coef14ms, pr.releaseCoef2) - pr.releaseCoef2);
    const LimitLanes limit (l, r);

    const V attack1 = both (&GraveloxPunchDynamics::attackCoef1), attack2 = both (&GraveloxPunchDynamics::attackCoef2);
    V output = both (&GraveloxPunchDynamics::output), held = both (&GraveloxPunchDynamics::attackState);
    V release1 = both (&GraveloxPunchDynamics::releaseState1), release2 = both (&GraveloxPunchDynamics::releaseState2);
    V smoothed = lanes (l.punchSmoothedReductionDb, r.punchSmoothedReductionDb);

    const V zero = _mm_setzero_pd(), one = splat (1.0), sixteen = splat (16.0), minusSixteen = splat (-16.0);
    const V top = splat (140.0), allSet = _mm_castsi128_pd (_mm_set1_epi32 (-1));
    // Hand-over from the first loop to the second: target, transient weight, two release
    // coefficients and the silence mask. None of them depends on the envelope's output, which is
    // what allows the split; a stage that reads output would have to move to the second loop.
    alignas (16) double ys[2 * chunkLength], ws[2 * chunkLength], k1s[2 * chunkLength], k2s[2 * chunkLength];
    alignas (16) double silents[2 * chunkLength];
    for (int j = 0; j < n; ++j)
    {
        // sideStep
        const V level = _mm_cvtps_pd (_mm_set_ps (0.0f, 0.0f, xR[j], xL[j]));
        // Non-finite samples become 0 and the rest is held to 16, so a single bad sample cannot
        // stay in the recursive followers. An input of -20 gives 16, a NaN gives 0.
        const V d = _mm_and_pd (isFinite (level), _mm_min_pd (sixteen, magnitude (level)));
        const V e = _mm_mul_pd (d, d);
        const V sig = load2 (signalL, signalR, j);
        // Same bound as for the level, but the sign stays, since the low-pass below needs the
        // waveform and not its size.
        const V f = _mm_and_pd (isFinite (sig), _mm_max_pd (minusSixteen, _mm_min_pd (sixteen, sig)));

        // One-pole followers of the form y += (input - y) * coef. fast and slow track the level
        // and power its square; peak jumps to a higher level at once and decays otherwise. The
        // code below uses the values updated for this sample.
        fast = _mm_add_pd (fast, _mm_mul_pd (_mm_sub_pd (d, fast), fastCoef));
        slow = _mm_add_pd (slow, _mm_mul_pd (_mm_sub_pd (d, slow), slowCoef));
        peak = _mm_max_pd (d, _mm_add_pd (peak, _mm_mul_pd (_mm_sub_pd (d, peak), peakCoef)));
        power = _mm_add_pd (power, _mm_mul_pd (_mm_sub_pd (e, power), powerCoef));

        // While fast <= slow, rise is +0 and so is the target (the crest term is finite).
        const V climb = _mm_sub_pd (fast, slow);
        const V target = onlyWhere (
            _mm_cmpgt_pd (climb, zero),
            [&]
            {
                // The max keeps the root away from negative input, and 0.025 keeps the divisor
                // above zero in silence.
                const V root = _mm_add_pd (_mm_sqrt_pd (_mm_max_pd (zero, power)), splat (0.025));
                const V crest = _mm_max_pd (_mm_mul_pd (splat (0.5), _mm_sub_pd (_mm_div_pd (peak, root), one)), zero);
                const V rise = _mm_max_pd (_mm_div_pd (climb, _mm_add_pd (slow, splat (0.045))), zero);
                // Crest and rise are both held to 0..1, so the target is too. With fast 0.4, slow
                // 0.1, peak 0.5 and power 0.01: root = 0.125, crest = 0.5 * (4 - 1) = 1.5, cut to
                // 1, and rise = 0.3 / 0.145, also cut to 1, so the target is 1. With no crest the
                // rise alone reaches 0.45 at most.
                return _mm_mul_pd (_mm_add_pd (_mm_mul_pd (splat (0.55), _mm_min_pd (one, crest)), splat (0.45)),
                                   _mm_min_pd (one, rise));
            });
        // Moves towards the target with one coefficient upwards and another downwards, chosen per
        // lane from the weight before this step.
        weight = _mm_add_pd (weight, _mm_mul_pd (_mm_sub_pd (target, weight),
                                                 select (_mm_cmpgt_pd (target, weight), riseCoef, fallCoef)));
        const V h = weight;

        // Splits the signal in two: low160 follows it slowly and hi is what remains. low160 has to
        // be updated first, because hi subtracts this sample's value.
        low160 = _mm_add_pd (low160, _mm_mul_pd (_mm_sub_pd (f, low160), lowPass));
        const V hi = _mm_sub_pd (f, low160);
        lowEnergy =
            _mm_add_pd (lowEnergy, _mm_mul_pd (_mm_sub_pd (_mm_mul_pd (low160, low160), lowEnergy), energyCoef));
        highEnergy = _mm_add_pd (highEnergy, _mm_mul_pd (_mm_sub_pd (_mm_mul_pd (hi, hi), highEnergy), energyCoef));
        // Low band's part of the total energy, held to 0..1. 1e-9 makes silence read 0 instead of
        // 0 / 0. Energies of 0.03 low and 0.01 high give about 0.75, and squaring to 0.56 keeps
        // mixed signals from counting as strongly as pure bass.
        const V bounded = _mm_max_pd (
            zero,
            _mm_min_pd (one, _mm_div_pd (lowEnergy, _mm_add_pd (_mm_add_pd (highEnergy, lowEnergy), splat (1e-9)))));
        const V share = _mm_mul_pd (bounded, bounded);

        // punchGain
        const V a =
            _mm_add_pd (_mm_sub_pd (_mm_add_pd (db.apply (load2 (fL, fR, j)), splat (0.45)), threshold), splat (0.75));
        // The two offsets in a add up to 1.2 dB, so with a threshold of -20 dB the overshoot
        // starts at -21.2 dB. A NaN comes out of this max as NaN, because _mm_max_pd returns its
        // second operand then; that lane fails the finite test below and takes the full formula.
        const V overshoot = _mm_max_pd (zero, a);
        // Where a lane has no overshoot, or a shape of 0 (ratio 1:1 or limiting) and a finite one,
        // the slope is min (1.1 s, 1) exactly.
        const V slope =
            _mm_movemask_pd (
                _mm_or_pd (_mm_cmpeq_pd (overshoot, zero), _mm_and_pd (shapeless, isFinite (overshoot)))) == 3
                ? flatSlope
                : _mm_min_pd (
                      one, _mm_mul_pd (splat (1.1), _mm_add_pd (s, _mm_div_pd (_mm_mul_pd (shape, overshoot),
                                                                               _mm_add_pd (splat (8.0), overshoot)))));
        const V ah = _mm_add_pd (a, halfWidth);
        // Quadratic part, slope * (a + hw)^2 / (4 hw). At a = -hw it is 0 and at a = hw it equals
        // slope * hw, so it joins both neighbours without a step. With hw = 6 and a = 0 it gives
        // 36 / 24 = 1.5 dB times the slope.
        const V knee = onlyWhere (_mm_andnot_pd (_mm_cmpge_pd (a, halfWidth), _mm_cmpgt_pd (a, minusHalfWidth)),
                                  [&] { return _mm_div_pd (_mm_mul_pd (_mm_mul_pd (slope, ah), ah), width4); });
        // Reduction as a positive number of dB: 0 below the knee, the quadratic inside, overshoot
        // times slope from the upper edge on.
        const V bend = _mm_and_pd (_mm_cmpgt_pd (a, minusHalfWidth),
                                   select (_mm_cmpge_pd (a, halfWidth), _mm_mul_pd (overshoot, slope), knee));
        int engaged;
        // The limiter expects a gain of 0 or below while this code counts reduction upwards, hence
        // the sign change on the way in and out.
        const V reduction = negate (limit.apply (negate (bend), engaged));
        storeFlags (engaged, limL, limR, j);

        // reductionStep: 0 (silent) when not finite or negative, 140 above.
        const V bad = _mm_or_pd (_mm_andnot_pd (isFinite (reduction), allSet), _mm_cmplt_pd (reduction, zero));
        const V clamped = _mm_andnot_pd (bad, select (_mm_cmpgt_pd (reduction, top), top, reduction));
        // Marks samples that ask for no reduction. The second loop clears its state on them once
        // the output is negligible.
        const V silent = _mm_or_pd (bad, _mm_cmpeq_pd (reduction, zero));
        // A transient lowers the target itself, by up to 48 percent: 10 dB at h = 1 becomes 5.2
        // dB, so more of the hit passes.
        const V x = _mm_mul_pd (clamped, _mm_sub_pd (one, _mm_mul_pd (splat (0.48), h)));
        // Release speed-up after transients, held back by bass. At h = 1 it is 2.4 without bass
        // and 1.4 * 0.2 + 1 = 1.28 with a share of 1; at h = 0 it is 1.
        const V boost = _mm_add_pd (
            _mm_mul_pd (_mm_mul_pd (splat (1.4), h), _mm_sub_pd (one, _mm_mul_pd (splat (0.8), share))), one);
        // The cap at 1 matters because boost can lift the coefficient beyond it, and a one-pole
        // step above 1 would overshoot its target. k2 gets no boost, so the second release stage
        // keeps its pace.
        const V k1 = _mm_min_pd (one, _mm_mul_pd (_mm_add_pd (_mm_mul_pd (share, bass1), releaseCoef1), boost));
        const V k2 = _mm_add_pd (_mm_mul_pd (share, bass2), releaseCoef2);
        _mm_store_pd (ys + 2 * j, x);
        _mm_store_pd (ws + 2 * j, h);
        _mm_store_pd (k1s + 2 * j, k1);
        _mm_store_pd (k2s + 2 * j, k2);
        _mm_store_pd (silents + 2 * j, silent);
    }

    // The envelope's serial chain alone.
    for (int j = 0; j < n; ++j)
    {
        const V x = _mm_load_pd (ys + 2 * j), h = _mm_load_pd (ws + 2 * j);
        const V k1 = _mm_load_pd (k1s + 2 * j), k2 = _mm_load_pd (k2s + 2 * j);
        const V silent = _mm_load_pd (silents + 2 * j);
        const V p = output;
        // Attack side. jump heads straight for the target with attack1, while glide follows held,
        // which itself lags by attack2. With p = held = 2, x = 10, attack1 = 0.5 and attack2 =
        // 0.25, jump is 6, heldA is 4 and glide is 2.5.
        const V heldA = _mm_add_pd (held, _mm_mul_pd (_mm_sub_pd (x, held), attack2));
        const V jump = _mm_add_pd (p, _mm_mul_pd (_mm_sub_pd (x, p), attack1));
        const V glide = _mm_add_pd (p, _mm_mul_pd (_mm_sub_pd (heldA, p), attack2));
        // The transient weight blends from jump at h = 0 to glide at h = 1. The clamp to p..x
        // keeps an attack from falling back or passing the target.
        const V outA = _mm_min_pd (_mm_max_pd (_mm_add_pd (jump, _mm_mul_pd (h, _mm_sub_pd (glide, jump))), p), x);

        // Release side: two followers with their own coefficients, mixed 0.8 to 0.2 and clamped to
        // x..p so that a release cannot rise or drop below the target.
        const V r1 = _mm_add_pd (release1, _mm_mul_pd (_mm_sub_pd (x, release1), k1));
        const V r2 = _mm_add_pd (release2, _mm_mul_pd (_mm_sub_pd (x, release2), k2));
        const V outR =
            _mm_min_pd (_mm_max_pd (_mm_add_pd (_mm_mul_pd (splat (0.8), r1), _mm_mul_pd (splat (0.2), r2)), x), p);

        const V rising = _mm_cmple_pd (p, x);
        V out = select (rising, outA, outR);
        // Decay towards 0 would go on through ever smaller numbers, so a silent lane whose output
        // is under 1e-15 is cleared to exact zero, in the output and in the states with it.
        const V keep = _mm_andnot_pd (_mm_and_pd (_mm_cmplt_pd (out, splat (1e-15)), silent), allSet);
        out = _mm_and_pd (keep, out);
        // The side not in use is set to the present output, so a change of direction starts where
        // the envelope stands: held follows out during release, and both release states follow it
        // during attack.
        held = _mm_and_pd (keep, select (rising, heldA, out));
        release1 = select (rising, out, _mm_and_pd (keep, r1));
        release2 = select (rising, out, _mm_and_pd (keep, r2));
        output = out;

        const V hs = _mm_load_pd (smoothing + 2 * j);
        // out is a positive reduction and the smoothed value a gain in dB, so the new part is
        // subtracted. With hs = 0.9 and a start of 0, an out of 10 dB gives -1, then -1.9, closing
        // in on -10.
        smoothed = flush2 (_mm_sub_pd (_mm_mul_pd (hs, smoothed), _mm_mul_pd (_mm_sub_pd (one, hs), out)));
        store2 (smoothed, redL, redR, j);
    }

    // Writes each lane back to its own channel's object. A state variable of the loops that is not
    // passed through here would lose its progress at the end of every chunk.
    const auto put = [&] (double GraveloxPunchDynamics::*field, V v)
    {
        pl.*field = low (v);
        pr.*field = high (v);
    };
    put (&GraveloxPunchDynamics::fastLevel, fast);
    put (&GraveloxPunchDynamics::slowLevel, slow);
    put (&GraveloxPunchDynamics::peakLevel, peak);
    put (&GraveloxPunchDynamics::power, power);
    put (&GraveloxPunchDynamics::transientWeight, weight);
    put (&GraveloxPunchDynamics::low160, low160);
    put (&GraveloxPunchDynamics::lowEnergy, lowEnergy);
    put (&GraveloxPunchDynamics::highEnergy, highEnergy);
    put (&GraveloxPunchDynamics::output, output);
    put (&GraveloxPunchDynamics::attackState, held);
    put (&GraveloxPunchDynamics::releaseState1, release1);
    put (&GraveloxPunchDynamics::releaseState2, release2);
    l.punchSmoothedReductionDb = low (smoothed);
    r.punchSmoothedReductionDb = high (smoothed);
}

// ---- Vintage ------------------------------------------------------------------------------------------

/** runVintage of both lanes for n samples from the blended levels: the decibels, knee, limit and
    target of the chunk first, then the envelope's serial chain with the smoother. */
void vintageLanes (Compressor& l, Compressor& r, const DbLanes& db, const double* fL, const double* fR,
                   const double* smoothing, double* redL, double* redR, bool* limL, bool* limR, int n) noexcept
{
    auto& vl = l.vintageDynamics;
    auto& vr = r.vintageDynamics;
    // 0.94 caps the effective slope, so rest is at least 1 - 0.6 * 0.94 = 0.436 and the division
    // by it in the envelope loop cannot meet zero.
    const double eL = 0.94 * std::clamp (l.ratioSlope, 0.0, 1.0), eR = 0.94 * std::clamp (r.ratioSlope, 0.0, 1.0);
    const V slope = lanes (eL, eR), e6 = lanes (0.6 * eL, 0.6 * eR), rest = lanes (1.0 - 0.6 * eL, 1.0 - 0.6 * eR);
    const double hwL = std::max (l.kneeDb, 0.0), hwR = std::max (r.kneeDb, 0.0);
    const V halfWidth = lanes (hwL, hwR), width4 = lanes (4.0 * hwL, 4.0 * hwR), minusHalfWidth = negate (halfWidth);
    const V threshold = lanesOf (l, r, &Compressor::thresholdDb);
    // Largest allowed reduction as a positive number, 140 at most. A floor of -24 dB gives 24, a
    // floor of 0 or above gives 0, and the value equal to unlimitedReductionDb gives 140.
    const auto capOf = [] (const Compressor& c)
    {
        double cap = 140.0;
        if (c.reductionFloorDb != c.unlimitedReductionDb)
            cap = c.reductionFloorDb < 0.0 ? -c.reductionFloorDb : 0.0;
        return std::min (cap, 140.0);
    };
    const V cap = lanes (capOf (l), capOf (r));
    const LimitLanes limit (l, r);
    const V attack = lanes (vl.attackCoef, vr.attackCoef), release = lanes (vl.releaseCoef, vr.releaseCoef);
    V k = lanes (vl.envelope, vr.envelope);
    V smoothed = lanes (vl.smoothedReduction, vr.smoothedReduction);
    const V zero = _mm_setzero_pd(), one = splat (1.0), tiny = splat (1e-15),
            allSet = _mm_castsi128_pd (_mm_set1_epi32 (-1));
    const V three = splat (3.0), six = splat (6.0), twelve = splat (12.0);

    alignas (16) double targets[2 * chunkLength], snaps[2 * chunkLength];
    for (int j = 0; j < n; ++j)
    {
        // Up to the target: no reference to the envelope.
        const V over = _mm_sub_pd (db.apply (load2 (fL, fR, j)), threshold);
        const V oh = _mm_add_pd (over, halfWidth);
        // Built from negated comparisons, so a NaN level counts as inside the knee and carries on
        // as NaN; the finite test on g below turns it into a target of 0.
        const V knee = onlyWhere (
            _mm_andnot_pd (_mm_or_pd (_mm_cmple_pd (over, minusHalfWidth), _mm_cmpge_pd (over, halfWidth)), allSet),
            [&] { return _mm_div_pd (_mm_mul_pd (_mm_mul_pd (slope, oh), oh), width4); });
        const V bend =
            _mm_andnot_pd (_mm_cmple_pd (over, minusHalfWidth),
                           select (_mm_cmpge_pd (over, halfWidth), _mm_mul_pd (_mm_max_pd (zero, over), slope), knee));
        int engaged;
        const V g = limit.apply (negate (bend), engaged);
        storeFlags (engaged, limL, limR, j);
        const V finite = isFinite (g);
        // Target reduction, positive and within 0..cap. The max, min and mask together also cover
        // a gain that is not finite, which gives 0.
        const V t = _mm_and_pd (finite, _mm_min_pd (_mm_max_pd (zero, negate (g)), cap));
        _mm_store_pd (targets + 2 * j, t);
        // snap marks a target of 0, whether asked for or forced by a non-finite gain; it permits
        // the later reset of the envelope to exact zero.
        _mm_store_pd (snaps + 2 * j, _mm_or_pd (_mm_cmpeq_pd (t, zero), _mm_andnot_pd (finite, allSet)));
    }

    // The envelope's serial chain alone.
    for (int j = 0; j < n; ++j)
    {
        const V t = _mm_load_pd (targets + 2 * j), snap = _mm_load_pd (snaps + 2 * j);
        // Aims past the target by an amount that grows with the distance still to go. At full
        // slope, e6 / rest = 0.564 / 0.436 = 1.29, so t = 10 with k = 0 gives about 22.9; with k =
        // 20 the result would be negative and the max makes it 0. At k = t it is t itself.
        const V goal = _mm_max_pd (zero, _mm_add_pd (t, _mm_div_pd (_mm_mul_pd (_mm_sub_pd (t, k), e6), rest)));
        // Bounds the aim by 1.5 t and by cap, so 22.9 becomes 15 in the example above, then turns
        // it into a distance from the present envelope.
        const V toward = _mm_sub_pd (_mm_min_pd (cap, _mm_min_pd (goal, _mm_mul_pd (splat (1.5), t))), k);

        // Each side only where a lane takes it.
        const V rising = _mm_cmpge_pd (t, k);
        // Attack pace grows with the distance p: 0.4 + 0.6 p / (p + 3) times the coefficient, so
        // 0.7 at 3 dB and close to 1 far away. The clamp to k..t stops the envelope at the true
        // target although the aim lies beyond it.
        const V kA = onlyWhere (
            rising,
            [&]
            {
                const V p = magnitude (_mm_sub_pd (t, k));
                const V pace = _mm_mul_pd (
                    _mm_add_pd (_mm_div_pd (_mm_mul_pd (splat (0.6), p), _mm_add_pd (p, three)), splat (0.4)), attack);
                return _mm_min_pd (_mm_max_pd (_mm_add_pd (k, _mm_mul_pd (pace, toward)), k), t);
            });
        const V kR = onlyWhere (
            _mm_andnot_pd (rising, allSet),
            [&]
            {
                // vintageReleaseDivisor; the piece with a division only where a lane is in it.
                const V q = _mm_max_pd (zero, _mm_min_pd (splat (24.0), k));
                // Four straight pieces that meet at their joints: 0.75 at q = 0, 0.9 at 3, 1.0 at
                // 6, 1.15 at 12 and 1.3 at 24. A change to one piece has to keep the joints equal,
                // or the release speed would jump as the envelope crosses them.
                const V low3 = _mm_cmple_pd (q, three), low6 = _mm_cmple_pd (q, six);
                const V piece1 = _mm_add_pd (_mm_mul_pd (splat (0.05), q), splat (0.75));
                const V piece2 =
                    onlyWhere (_mm_andnot_pd (low3, low6), [&]
                               { return _mm_add_pd (_mm_div_pd (_mm_sub_pd (q, three), splat (30.0)), splat (0.9)); });
                const V piece3 = _mm_add_pd (_mm_mul_pd (splat (0.025), _mm_sub_pd (q, six)), one);
                const V piece4 = _mm_add_pd (_mm_mul_pd (splat (0.0125), _mm_sub_pd (q, twelve)), splat (1.15));
                const V divisor =
                    select (low3, piece1, select (low6, piece2, select (_mm_cmple_pd (q, twelve), piece3, piece4)));
                // Deeper reduction means a larger divisor and a slower release. Under 6 dB the
                // divisor is below 1 and raises the coefficient, hence the cap at 1.
                const V coef = _mm_min_pd (one, _mm_div_pd (release, divisor));
                return _mm_min_pd (_mm_max_pd (_mm_add_pd (k, _mm_mul_pd (coef, toward)), t), k);
            });

        k = select (rising, kA, kR);
        // Clears the envelope to exact zero, but only with a zero target, so a very small attack
        // that has just begun is not wiped out.
        k = _mm_andnot_pd (_mm_and_pd (_mm_cmplt_pd (k, tiny), snap), k);

        const V hs = _mm_load_pd (smoothing + 2 * j);
        // Same sign change as in Punch: k counts reduction upwards, the result is a gain in dB.
        smoothed = flush2 (_mm_sub_pd (_mm_mul_pd (hs, smoothed), _mm_mul_pd (_mm_sub_pd (one, hs), k)));
        store2 (smoothed, redL, redR, j);
    }

    vl.envelope = low (k);
    vr.envelope = high (k);
    vl.smoothedReduction = low (smoothed);
    vr.smoothedReduction = high (smoothed);
}

// ---- Fat ----------------------------------------------------------------------------------------------

/** fatEnvelope of both lanes for n samples (its activity steps aside). */
void fatEnvelopeLanes (GraveloxFatDynamics& l, GraveloxFatDynamics& r, const double* levelL, const double* levelR,
                       double* envelopeL, double* envelopeR, int n) noexcept
{
    // Reads one member from both channels. Coefficients stay fixed for the chunk; the state goes
    // back through put after the loop.
    const auto both = [&] (double GraveloxFatDynamics::*field) { return lanes (l.*field, r.*field); };
    const V attack = both (&GraveloxFatDynamics::attackCoef);
    const V releaseFast = both (&GraveloxFatDynamics::releaseCoefFast);
    const V releaseSlow = both (&GraveloxFatDynamics::releaseCoefSlow);
    const V rise = both (&GraveloxFatDynamics::coef90ms), fall = both (&GraveloxFatDynamics::coef280ms);
    V stage = both (&GraveloxFatDynamics::attackStage), output = both (&GraveloxFatDynamics::output);
    V fastState = both (&GraveloxFatDynamics::releaseFastState);
    V slowState = both (&GraveloxFatDynamics::releaseSlowState);
    V density = both (&GraveloxFatDynamics::density);
    const V one = splat (1.0), sixteen = splat (16.0), scale = splat (twoOverPi), quiet = splat (1e-20);

    for (int j = 0; j < n; ++j)
    {
        // The scaled level is rounded to float and widened again on purpose: the rounding is part
        // of the result, and staying in double would change its low bits. A value too large for
        // float becomes infinite there and reads as 0 in level.
        const __m128 xf = _mm_cvtpd_ps (_mm_mul_pd (load2 (levelL, levelR, j), scale));
        const V x = _mm_cvtps_pd (xf);
        const V level = _mm_and_pd (isFinite (x), _mm_min_pd (sixteen, magnitude (x)));

        // 1 while the level is above 1e-5 and at least three quarters of the previous output, else
        // 0. density follows this gate and so tells how steadily the signal has held the envelope
        // up.
        const V gate = _mm_and_pd (
            _mm_and_pd (_mm_cmpgt_pd (level, splat (1e-5)), _mm_cmpge_pd (level, _mm_mul_pd (splat (0.75), output))),
            one);
        // Direction decides the speed: rise when the gate is above the density, fall when it is
        // not.
        density = _mm_add_pd (
            density, _mm_mul_pd (_mm_sub_pd (gate, density), select (_mm_cmpgt_pd (gate, density), rise, fall)));

        // Two one-pole stages in a row with the same coefficient, so the attack starts gently.
        // With level 1, both states 0 and attack 0.5, the stage reaches 0.5 and the output 0.25.
        // Each is held at or below the level.
        const V stageA = _mm_min_pd (level, _mm_add_pd (stage, _mm_mul_pd (_mm_sub_pd (level, stage), attack)));
        const V outA = _mm_min_pd (level, _mm_add_pd (output, _mm_mul_pd (_mm_sub_pd (stageA, output), attack)));

        const V fastR = _mm_add_pd (fastState, _mm_mul_pd (_mm_sub_pd (level, fastState), releaseFast));
        const V slowR = _mm_add_pd (slowState, _mm_mul_pd (_mm_sub_pd (level, slowState), releaseSlow));
        // Weight of the slow release, from 0.12 at density 0 to 0.70 at density 1, so sustained
        // material lets go more slowly than single hits.
        const V blend = _mm_add_pd (_mm_mul_pd (splat (0.58), density), splat (0.12));
        const V o = _mm_add_pd (fastR, _mm_mul_pd (_mm_sub_pd (slowR, fastR), blend));
        // Keeps a release between the present level and the previous output, so it cannot rise or
        // undershoot.
        const V outR = _mm_max_pd (level, _mm_min_pd (output, o));

        const V rising = _mm_cmpge_pd (level, output);
        // Both the new output and the level must be under 1e-20 before the states are cleared, so
        // a faint but growing input is not cut off by the output alone.
        const V keep =
            _mm_andnot_pd (_mm_and_pd (_mm_cmplt_pd (select (rising, outA, outR), quiet), _mm_cmplt_pd (level, quiet)),
                           _mm_castsi128_pd (_mm_set1_epi32 (-1)));
        const V out = _mm_and_pd (keep, select (rising, outA, outR));
        // During attack the first stage keeps its own value, while the release states take the
        // output; during release it is the other way round. Each side therefore starts from the
        // present envelope when the direction changes.
        stage = select (rising, _mm_and_pd (keep, stageA), out);
        fastState = select (rising, out, _mm_and_pd (keep, fastR));
        slowState = select (rising, out, _mm_and_pd (keep, slowR));
        output = out;
        store2 (out, envelopeL, envelopeR, j);
    }

    const auto put = [&] (double GraveloxFatDynamics::*field, V v)
    {
        l.*field = low (v);
        r.*field = high (v);
    };
    put (&GraveloxFatDynamics::attackStage, stage);
    put (&GraveloxFatDynamics::output, output);
    put (&GraveloxFatDynamics::releaseFastState, fastState);
    put (&GraveloxFatDynamics::releaseSlowState, slowState);
    put (&GraveloxFatDynamics::density, density);
}

/** fatReduction of both lanes from the blended levels in dB, with its smoother. */
void fatReductionLanes (Compressor& l, Compressor& r, const DbLanes& db, const double* fL, const double* fR,
                        const double* smoothing, double* redL, double* redR, bool* limL, bool* limR, int n) noexcept
{
    const double sL = std::clamp (l.ratioSlope, 0.0, 1.0), sR = std::clamp (r.ratioSlope, 0.0, 1.0);
    const V s = lanes (sL, sR);
    // Extra slope that grows with overshoot as shape * o / (o + 5) and vanishes at s = 0 and s =
    // 1. For s = 0.5 shape is 0.85 * 1 * 0.5 = 0.425, so 5 dB of overshoot gives a slope of 0.5 +
    // 0.2125 = 0.7125.
    const V shape = lanes (0.85 * std::min (2.0 * sL, 1.0) * (1.0 - sL), 0.85 * std::min (2.0 * sR, 1.0) * (1.0 - sR));
    const V shapeless = _mm_cmpeq_pd (shape, _mm_setzero_pd());
    const V threshold = lanesOf (l, r, &Compressor::thresholdDb);
    const V kneeStart = lanesOf (l, r, &Compressor::kneeStartDb), kneeEnd = lanesOf (l, r, &Compressor::kneeEndDb);
    const V knee4 = lanes (4.0 * l.kneeDb, 4.0 * r.kneeDb);
    // Keeps a knee width of 0 or less out of the quadratic, whose divisor is knee4.
    const V kneeOn = _mm_cmpgt_pd (lanesOf (l, r, &Compressor::kneeDb), _mm_setzero_pd());
    const LimitLanes limit (l, r);
    const V zero = _mm_setzero_pd(), one = splat (1.0);
    V smoothed = lanes (l.fatSmoothedReductionDb, r.fatSmoothedReductionDb);

    alignas (16) double term[2 * chunkLength];
    for (int j = 0; j < n; ++j)
    {
        // Taking 0.7 dB off the level has the effect of a threshold 0.7 dB higher: at -20 dB, the
        // overshoot begins at -19.3 dB.
        const V d = _mm_sub_pd (db.apply (load2 (fL, fR, j)), splat (0.7));
        const V overshoot = _mm_max_pd (zero, _mm_sub_pd (d, threshold));
        // Where a lane has no overshoot, or a shape of 0 (ratio 1:1 or limiting) and a finite one,
        // the slope is s exactly.
        const V slope =
            _mm_movemask_pd (
                _mm_or_pd (_mm_cmpeq_pd (overshoot, zero), _mm_and_pd (shapeless, isFinite (overshoot)))) == 3
                ? s
                : _mm_add_pd (s, _mm_div_pd (_mm_mul_pd (shape, overshoot), _mm_add_pd (overshoot, splat (5.0))));
        const V minusSlope = negate (slope);
        const V t = _mm_sub_pd (d, kneeStart);
        const V inKnee = _mm_and_pd (_mm_and_pd (_mm_cmplt_pd (kneeStart, d), _mm_cmple_pd (d, kneeEnd)), kneeOn);
        const V knee =
            onlyWhere (inKnee, [&] { return _mm_div_pd (_mm_mul_pd (_mm_mul_pd (minusSlope, t), t), knee4); });
        // Already a gain of 0 or below, so unlike in Punch and Vintage it enters the limiter
        // without a sign change. Below the knee the overshoot is 0 and so is f. 0.85 scales the
        // curve before limiting, so the ceiling itself is not scaled.
        const V f = _mm_mul_pd (splat (0.85), select (inKnee, knee, _mm_mul_pd (minusSlope, overshoot)));
        int engaged;
        const V g = limit.apply (f, engaged);
        storeFlags (engaged, limL, limR, j);

        // The new sample's share of the smoother's sum, worked out here because it does not need
        // the previous smoothed value.
        _mm_store_pd (term + 2 * j, _mm_mul_pd (_mm_sub_pd (one, _mm_load_pd (smoothing + 2 * j)), g));
    }
    // The smoother alone: its chain is short, the loop above has none.
    for (int j = 0; j < n; ++j)
    {
        const V hs = _mm_load_pd (smoothing + 2 * j);
        smoothed = flush2 (_mm_add_pd (_mm_load_pd (term + 2 * j), _mm_mul_pd (hs, smoothed)));
        store2 (smoothed, redL, redR, j);
    }
    l.fatSmoothedReductionDb = low (smoothed);
    r.fatSmoothedReductionDb = high (smoothed);
}
} // namespace

// ---- Chunks ---------------------------------------------------------------------------------------------

void Compressor::laneSmoothing (Compressor& left, Compressor& right, double* h, int n) noexcept
{
    // One channel still ramping sends both through cleanSmoothingRamp, as h holds a coefficient
    // for each channel at every sample. With neither ramping, a constant pair fills h.
    if (left.gainSmoothingRampLeft > 0 || right.gainSmoothingRampLeft > 0)
    {
        alignas (16) double hL[blockChunk], hR[blockChunk];
        left.cleanSmoothingRamp (hL, n);
        right.cleanSmoothingRamp (hR, n);
        interleave (hL, hR, h, n);
        return;
    }
    const V v = lanes (left.gainSmoothingTarget, right.gainSmoothingTarget);
    for (int j = 0; j < n; ++j)
        _mm_store_pd (h + 2 * j, v);
}

void Compressor::laneBlend (Compressor& left, Compressor& right, BiquadFilter Compressor::*filter, const double* mode,
                            const double* sL, const double* sR, double* fL, double* fR, int n) noexcept
{
    BiquadFilter& a = left.*filter;
    BiquadFilter& b = right.*filter;
    // Both outputs start as copies of the input: the filter sections work in place on them, and
    // the blend still needs the unfiltered input beside the filtered one.
    std::copy (sL, sL + n, fL);
    std::copy (sR, sR + n, fR);
    // The paired routine takes one section per channel. If either channel has another number of
    // sections, each runs by itself through the loop below, in series, one section over the whole
    // chunk before the next.
    if (a.numSections == 1 && b.numSections == 1)
    {
        filterAndBlendPair (a.sections[0], b.sections[0], mode, sL, sR, fL, fR, n);
        return;
    }
    const auto one = [mode, n] (BiquadFilter& f, const double* s, double* out)
    {
        for (int k = 0; k < f.numSections; ++k)
        {
            // Works on a local copy of the section, so its state has to be written back after the
            // loop or the next chunk would start from old filter memory.
            auto section = f.sections[k];
            for (int j = 0; j < n; ++j)
                out[j] = section.processSample (out[j]);
            f.sections[k] = section;
        }
        cleanBlend (mode, s, out, n);
    };
    one (a, sL, fL);
    one (b, sR, fR);
}

template <int S>
void Compressor::curvedChunkPair (Compressor& left, Compressor& right, const double* signalL, const double* signalR,
                                  const double* mode, const double* levelL, const double* levelR, double* redL,
                                  double* redR, bool* limL, bool* limR, int n) noexcept
{
    static_assert (S == 2 || S == 3, "only Punch and Vintage read the curve of the level");
    // The tail reads limL[n - 1], so an empty chunk has to leave before any state is touched. n
    // may be at most blockChunk, the size of the arrays below.
    if (n <= 0)
        return;
    alignas (16) float xL[blockChunk], xR[blockChunk];
    alignas (16) double curveL[blockChunk], curveR[blockChunk], fL[blockChunk], fR[blockChunk];
    alignas (16) double h[2 * blockChunk];

    // Yields two versions of the level: x, in float, drives Punch's transient detector, and curve
    // goes through the filter and blend to become the level for the gain curve. Vintage uses the
    // second alone.
    softCurveBlock (levelL, xL, curveL, n);
    softCurveBlock (levelR, xR, curveR, n);
    laneBlend (left, right, &Compressor::punchVintageFilter, mode, curveL, curveR, fL, fR, n);
    laneSmoothing (left, right, h, n);
    // Dereferences both math pointers, so each channel needs its tables set before a chunk runs.
    const DbLanes db{ *left.math, *right.math };

    if constexpr (S == 2)
    {
        // A missing signal reads as 0, as in sideBlock.
        alignas (16) double zeros[blockChunk];
        // One block of zeros serves either channel and is filled just when a signal is missing;
        // otherwise it stays uninitialised and unread.
        if (signalL == nullptr || signalR == nullptr)
            std::fill (zeros, zeros + n, 0.0);
        punchLanes (left, right, db, xL, xR, signalL != nullptr ? signalL : zeros, signalR != nullptr ? signalR : zeros,
                    fL, fR, h, redL, redR, limL, limR, n);
        stepActivities (left.punchDynamics, n);
        stepActivities (right.punchDynamics, n);
        // Publishes the model's smoother to the shared member after the lane function has written
        // it back; done earlier it would copy the previous chunk's value.
        left.smoothedReductionDb = left.punchSmoothedReductionDb;
        right.smoothedReductionDb = right.punchSmoothedReductionDb;
    }
    else
    {
        vintageLanes (left, right, db, fL, fR, h, redL, redR, limL, limR, n);
        stepActivities (left.vintageDynamics, n);
        stepActivities (right.vintageDynamics, n);
        left.smoothedReductionDb = left.vintageDynamics.smoothedReduction;
        right.smoothedReductionDb = right.vintageDynamics.smoothedReduction;
    }
    // Per-sample flags stay in limL and limR; the member keeps the state of the chunk's last
    // sample.
    left.limitEngaged = limL[n - 1];
    right.limitEngaged = limR[n - 1];
}

void Compressor::fatChunkPair (Compressor& left, Compressor& right, const double* mode, const double* levelL,
                               const double* levelR, double* redL, double* redR, bool* limL, bool* limR, int n) noexcept
{
    static_assert (blockChunk == chunkLength);
    if (n <= 0)
        return;
    alignas (16) double envelopeL[blockChunk], envelopeR[blockChunk], curveL[blockChunk], curveR[blockChunk];
    alignas (16) double fL[blockChunk], fR[blockChunk];
    alignas (16) double h[2 * blockChunk];

    // Order differs from Punch and Vintage: here the envelope runs on the linear level first, and
    // its output then goes through the soft curve, the filter and the gain curve.
    fatEnvelopeLanes (left.fatDynamics, right.fatDynamics, levelL, levelR, envelopeL, envelopeR, n);
    stepActivities (left.fatDynamics, n);
    stepActivities (right.fatDynamics, n);
    softCurveOfBlock (envelopeL, curveL, n);
    softCurveOfBlock (envelopeR, curveR, n);
    laneBlend (left, right, &Compressor::fatFilter, mode, curveL, curveR, fL, fR, n);
    laneSmoothing (left, right, h, n);
    fatReductionLanes (left, right, DbLanes{ *left.math, *right.math }, fL, fR, h, redL, redR, limL, limR, n);
    left.smoothedReductionDb = left.fatSmoothedReductionDb;
    right.smoothedReductionDb = right.fatSmoothedReductionDb;
    left.limitEngaged = limL[n - 1];
    right.limitEngaged = limR[n - 1];
}

// The template's body is in this source file, so these two instantiations provide the code that
// callers elsewhere link to. 2 selects Punch and 3 Vintage; the static_assert rejects other
// values.
template void Compressor::curvedChunkPair<2> (Compressor&, Compressor&, const double*, const double*, const double*,
                                              const double*, const double*, double*, double*, bool*, bool*,
                                              int) noexcept;
template void Compressor::curvedChunkPair<3> (Compressor&, Compressor&, const double*, const double*, const double*,
                                              const double*, const double*, double*, double*, bool*, bool*,
                                              int) noexcept;

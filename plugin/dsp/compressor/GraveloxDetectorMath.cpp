/*
 * Converts levels to decibels and decibel reductions to gains by linear interpolation in two
 * tables, which avoids a logarithm or power call for ordinary values. The tables are filled by the
 * constructor, which shared() runs once, and the conversions only read them. Each conversion has a
 * scalar form and a block form that works on two SSE2 lanes. The block forms repeat the scalar
 * arithmetic in the same order, so a change to one form has to be made in the other to keep their
 * results equal.
 */
#include "dsp/compressor/GraveloxDetectorMath.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <emmintrin.h>

GraveloxDetectorMath::GraveloxDetectorMath() noexcept
{
    // The last index, 4096, is there only as the upper neighbour for interpolation: dB ends at 20
    // log10 (2) and gain ends at 1.
    for (int j = 0; j < tableSize; ++j)
    {
        dB[j] = 20.0 * std::log10 (1.0 + j / 4096.0);
        gain[j] = std::pow (10.0, (140.0 * j / 4096.0 - 140.0) / 20.0);
    }
}

// The first call pays for 4097 logarithms and 4097 powers, so it is best made before time-critical
// processing starts.
const GraveloxDetectorMath& GraveloxDetectorMath::shared() noexcept
{
    static const GraveloxDetectorMath math;
    return math;
}

double GraveloxDetectorMath::levelToDb (double level) const noexcept
{
    // Written as a negated comparison so that NaN also lands here. Zero, negatives and subnormals
    // leave too, so the bit split below sees only normal positive numbers. 1e-7 is itself -140 dB,
    // so the floor meets the curve.
    if (! (level > 1e-7))
        return -140.0;
    // The exponent field of infinity would read as e = 1024 and give a finite result of about 6165
    // dB.
    if (std::isinf (level))
        return 20.0 * std::log10 (level);

    // level = 2^e (1 + frac): the top 12 mantissa bits index the table, the other 40 interpolate.
    const auto bits = std::bit_cast<uint64_t> (level);
    const int e = static_cast<int> ((bits >> 52) & 0x7ff) - 1023;
    const uint64_t mantissa = bits & ((uint64_t{ 1 } << 52) - 1);
    // Twelve bits give 0..4095, so i + 1 stays inside the table. For level 0.75, e is -1, i is
    // 2048 and f is 0: 3.52 - 6.02 gives about -2.50 dB.
    const int i = static_cast<int> (mantissa >> 40);
    const double f = static_cast<double> (mantissa & ((uint64_t{ 1 } << 40) - 1)) * 0x1p-40;
    return dB[i] + (dB[i + 1] - dB[i]) * f + e * 6.020599913279624;
}

double GraveloxDetectorMath::reductionToGain (double b) const noexcept
{
    if (b == 0.0)
        return 1.0;
    if (b >= -140.0 && b <= 0.0)
    {
        // The factor is 4096 / 140, the table steps per dB. For b = -6, t is about 3920.46, so the
        // gain lies 46% of the way from entry 3920 to 3921.
        const double t = (b + 140.0) * 29.257142857142856;
        // Near 0 dB the product can round up to 4096; the clamp keeps i + 1 at the last entry.
        const int i = std::min (static_cast<int> (t), 4095);
        return gain[i] + (gain[i + 1] - gain[i]) * (t - i);
    }
    return std::pow (10.0, b / 20.0);
}

void GraveloxDetectorMath::levelToDbBlock (const double* level, double* out, int n) const noexcept
{
    // Two lanes at a time while neither is infinite: the exponent and the low mantissa bits become
    // doubles exactly through the 2^52 bias, the table is read per lane. The table form is
    // computed for every lane (its indices are in range for any bit pattern) and replaced where
    // the scalar form gives -140.
    const __m128i exponentMask = _mm_set1_epi64x (0x7ff), mantissaMask = _mm_set1_epi64x ((int64_t{ 1 } << 52) - 1);
    const __m128i lowMask = _mm_set1_epi64x ((int64_t{ 1 } << 40) - 1);
    const __m128i biasBits = _mm_set1_epi64x (0x4330000000000000);
    const __m128d bias = _mm_set1_pd (0x1p52), exponentBias = _mm_set1_pd (1023.0);
    const __m128d fractionScale = _mm_set1_pd (0x1p-40), octave = _mm_set1_pd (6.020599913279624);
    const __m128d silence = _mm_set1_pd (-140.0), floorLevel = _mm_set1_pd (1e-7);
    const __m128d magnitude = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffff));
    const __m128d infinity = _mm_set1_pd (HUGE_VAL);
    int j = 0;
    for (; j + 2 <= n; j += 2)
    {
        const __m128d x = _mm_loadu_pd (level + j);
        // The sign bit is masked off, so negative infinity takes this path as well. One infinite
        // lane sends both through the scalar form.
        if (_mm_movemask_pd (_mm_cmpeq_pd (_mm_and_pd (x, magnitude), infinity)) != 0)
        {
            out[j] = levelToDb (level[j]);
            out[j + 1] = levelToDb (level[j + 1]);
            continue;
        }
        const __m128i bits = _mm_castpd_si128 (x);
        // An integer below 2^52 placed in the low bits of 2^52 makes the double 2^52 + n, and
        // subtracting 2^52 leaves n. An exponent field of 1022 thus becomes 1022.0, then -1 after
        // the exponent bias.
        const __m128d e = _mm_sub_pd (
            _mm_sub_pd (
                _mm_castsi128_pd (_mm_or_si128 (_mm_and_si128 (_mm_srli_epi64 (bits, 52), exponentMask), biasBits)),
                bias),
            exponentBias);
        const __m128i mantissa = _mm_and_si128 (bits, mantissaMask);
        const __m128d f = _mm_mul_pd (
            _mm_sub_pd (_mm_castsi128_pd (_mm_or_si128 (_mm_and_si128 (mantissa, lowMask), biasBits)), bias),
            fractionScale);
        const __m128i index = _mm_srli_epi64 (mantissa, 40);
        const auto i0 = static_cast<size_t> (_mm_cvtsi128_si64 (index));
        const auto i1 = static_cast<size_t> (_mm_cvtsi128_si64 (_mm_unpackhi_epi64 (index, index)));
        const __m128d d0 = _mm_set_pd (dB[i1], dB[i0]), d1 = _mm_set_pd (dB[i1 + 1], dB[i0 + 1]);
        const __m128d r = _mm_add_pd (_mm_add_pd (d0, _mm_mul_pd (_mm_sub_pd (d1, d0), f)), _mm_mul_pd (e, octave));
        // The compare is false for NaN, which therefore gets -140 as in levelToDb.
        const __m128d loud = _mm_cmpgt_pd (x, floorLevel);
        _mm_storeu_pd (out + j, _mm_or_pd (_mm_and_pd (loud, r), _mm_andnot_pd (loud, silence)));
    }
    // Handles the one sample left when n is odd. The table form may run before the checks because
    // any bit pattern gives an index in 0..4095.
    for (; j < n; ++j)
    {
        const double x = level[j];
        const auto bits = std::bit_cast<uint64_t> (x);
        const int e = static_cast<int> ((bits >> 52) & 0x7ff) - 1023;
        const uint64_t mantissa = bits & ((uint64_t{ 1 } << 52) - 1);
        const int i = static_cast<int> (mantissa >> 40);
        const double f = static_cast<double> (mantissa & ((uint64_t{ 1 } << 40) - 1)) * 0x1p-40;
        double r = dB[i] + (dB[i + 1] - dB[i]) * f + e * 6.020599913279624;
        if (std::isinf (x))
            r = 20.0 * std::log10 (x);
        out[j] = x > 1e-7 ? r : -140.0;
    }
}

void GraveloxDetectorMath::reductionToGainBlock (const double* reductionDb, double* out, int n) const noexcept
{
    // Two lanes at a time while both are inside -140..0 dB (the table form; 0 dB gives exactly 1),
    // the scalar form otherwise.
    const __m128d low = _mm_set1_pd (-140.0), zero = _mm_setzero_pd(), one = _mm_set1_pd (1.0);
    const __m128d offset = _mm_set1_pd (140.0), scale = _mm_set1_pd (29.257142857142856);
    int j = 0;
    for (; j + 2 <= n; j += 2)
    {
        const __m128d b = _mm_loadu_pd (reductionDb + j);
        const __m128d inside = _mm_and_pd (_mm_cmpge_pd (b, low), _mm_cmple_pd (b, zero));
        // A NaN fails both compares, so it also goes to the scalar form, where pow receives it.
        if (_mm_movemask_pd (inside) != 3)
        {
            out[j] = reductionToGain (reductionDb[j]);
            out[j + 1] = reductionToGain (reductionDb[j + 1]);
            continue;
        }
        const __m128d t = _mm_mul_pd (_mm_add_pd (b, offset), scale);
        // t lies in 0..4096, so both values fit in 32 bits, and truncation matches the scalar
        // cast.
        const __m128i truncated = _mm_cvttpd_epi32 (t);
        const int i0 = std::min (_mm_cvtsi128_si32 (truncated), 4095);
        const int i1 = std::min (_mm_cvtsi128_si32 (_mm_srli_si128 (truncated, 4)), 4095);
        const __m128d g0 = _mm_set_pd (gain[i1], gain[i0]), g1 = _mm_set_pd (gain[i1 + 1], gain[i0 + 1]);
        const __m128d frac = _mm_sub_pd (t, _mm_set_pd (static_cast<double> (i1), static_cast<double> (i0)));
        const __m128d r = _mm_add_pd (g0, _mm_mul_pd (_mm_sub_pd (g1, g0), frac));
        // The table form at 0 dB may miss 1 by rounding, so those lanes are replaced. Negative
        // zero compares equal and gets 1 too.
        const __m128d isZero = _mm_cmpeq_pd (b, zero);
        _mm_storeu_pd (out + j, _mm_or_pd (_mm_and_pd (isZero, one), _mm_andnot_pd (isZero, r)));
    }
    for (; j < n; ++j)
        out[j] = reductionToGain (reductionDb[j]);
}

// The harmonic colour of a settled style over a run of samples: processColour's arithmetic taken
// stage by stage. The detector and the bank filters stay serial in time with their states in
// registers; the limiter, the harmonic powers, the gains and the weighted sums of different samples
// are independent, so they run as loops over the run, each sample's values formed in the per-sample
// order. The drive, gates and harmonic gains do not depend on the signal and are stepped first.

#include "dsp/compressor/GraveloxCompressorHarmonics.h"

#include "dsp/compressor/HarmonicBankKernels.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <emmintrin.h>
#include <type_traits>

namespace
{
using Harmonics = GraveloxCompressorHarmonics;
using FilterBank = Harmonics::FilterBank;
using Section = FilterBank::Section;
// Every per-sample buffer in this file holds L samples, or 2 * L values for pairs, and planChunk
// clamps each run to this length, so the loops need no further bounds check.
constexpr int L = Harmonics::chunkLength;
using Rows = double[32][L];
// Rows is indexed by the harmonic number itself, so rows 0 and 1 stay unused. The kernels receive
// the same array and step through it by rowLength, so the two lengths must agree.
static_assert (L == GraveloxHarmonicKernels::rowLength);

namespace sse2
{
#include "dsp/compressor/HarmonicPowers.h"
}
using sse2::powersOf;

// Banks as filterPair runs them, on interleaved (i, q) pairs; in and out may be the same array.
template <int C> void runSections (Section* s, const double* in, double* out, int n) noexcept
{
    // With C fixed at compile time the coefficients and states can live in registers for the whole
    // run. The section states in memory are stale until the last loop writes them back.
    __m128d b0[C], a1[C], a2[C], s1[C], s2[C];
    for (int k = 0; k < C; ++k)
    {
        b0[k] = _mm_loadu_pd (s[k].b0Pair);
        a1[k] = _mm_loadu_pd (s[k].a1Pair);
        a2[k] = _mm_loadu_pd (s[k].a2Pair);
        s1[k] = _mm_loadu_pd (s[k].s1);
        s2[k] = _mm_loadu_pd (s[k].s2);
    }
    const __m128d two = _mm_set1_pd (2.0);
    for (int j = 0; j < n; ++j)
    {
        __m128d u = _mm_loadu_pd (in + 2 * j);
#pragma GCC unroll 16
        for (int k = 0; k < C; ++k)
        {
            const __m128d v = _mm_mul_pd (b0[k], u);
            const __m128d o = _mm_add_pd (s1[k], v);
            // Each section is a transposed second-order filter with numerator b0 * (1, 2, 1). s1
            // must be updated before s2 because it needs the previous s2. From rest with b0 =
            // 0.25, a1 = -0.5, a2 = 0.1 and u = 1: v and o are 0.25, s1 becomes 0.5 + 0.125 =
            // 0.625 and s2 becomes 0.25 - 0.025 = 0.225.
            s1[k] = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (two, v), _mm_mul_pd (a1[k], o)), s2[k]);
            s2[k] = _mm_sub_pd (v, _mm_mul_pd (a2[k], o));
            // The output of one section is the input of the next within the same sample, so the
            // sections form a cascade and their order matters.
            u = o;
        }
        // The pair is stored only after it has been loaded and filtered, which is what lets out be
        // the same array as in.
        _mm_storeu_pd (out + 2 * j, u);
    }
    for (int k = 0; k < C; ++k)
    {
        _mm_storeu_pd (s[k].s1, s1[k]);
        _mm_storeu_pd (s[k].s2, s2[k]);
    }
}

// Picks the fixed-size loop that matches the bank's active section count, so the inner loop has a
// constant length. The bank's state advances by exactly n samples, and with n = 0 nothing changes.
void runBank (FilterBank& bank, const double* in, double* out, int n) noexcept
{
    switch (bank.activeCount)
    {
        case 0:
            // A bank without active sections passes its input through. The copy is skipped for an
            // in-place call, where the values are already in position.
            if (in != out)
                std::copy (in, in + 2 * n, out);
            return;
        case 1:
            runSections<1> (bank.active, in, out, n);
            return;
        case 2:
            runSections<2> (bank.active, in, out, n);
            return;
        case 3:
            runSections<3> (bank.active, in, out, n);
            return;
        case 4:
            runSections<4> (bank.active, in, out, n);
            return;
        default:
            // Larger banks go through the per-sample filter. Both halves of the pair are read into
            // locals before either is written, so this path also works in place.
            for (int j = 0; j < n; ++j)
            {
                double i = in[2 * j], q = in[2 * j + 1];
                Harmonics::filterPair (bank, i, q);
                out[2 * j] = i;
                out[2 * j + 1] = q;
            }
            return;
    }
}

// Samples in the lanes of an SSE2 register, with the scalar operators' rounding per lane.
struct V2d
{
    __m128d v;
};
struct V4f
{
    __m128 v; ///< four samples
};
inline V2d operator+ (V2d a, V2d b) noexcept
{
    return { _mm_add_pd (a.v, b.v) };
}
inline V2d operator- (V2d a, V2d b) noexcept
{
    return { _mm_sub_pd (a.v, b.v) };
}
inline V2d operator* (V2d a, V2d b) noexcept
{
    return { _mm_mul_pd (a.v, b.v) };
}
// powersOf is instantiated for scalars and for these lane types alike, so its arithmetic needs an
// integer factor on the left as well as the lane-by-lane operators.
inline V2d operator* (int k, V2d a) noexcept
{
    return { _mm_mul_pd (_mm_set1_pd (k), a.v) };
}
inline V4f operator+ (V4f a, V4f b) noexcept
{
    return { _mm_add_ps (a.v, b.v) };
}
inline V4f operator- (V4f a, V4f b) noexcept
{
    return { _mm_sub_ps (a.v, b.v) };
}
inline V4f operator* (V4f a, V4f b) noexcept
{
    return { _mm_mul_ps (a.v, b.v) };
}
inline V4f operator* (int k, V4f a) noexcept
{
    return { _mm_mul_ps (_mm_set1_ps (static_cast<float> (k)), a.v) };
}

// The soft limiter of two samples' pairs (interleaved at pairs): 4 z scaled toward 1 + k in
// magnitude above 1; keep is clear where the squared length overflows.
[[gnu::always_inline]] inline void limitTwo (const double* pairs, double k, __m128d& zr, __m128d& zi,
                                             __m128d& keep) noexcept
{
    // With m = |4z| and u = (m - 1)(m - 1 + k), the limited magnitude is ((1 + k)u + k²) / (u +
    // k²). It equals 1 at m = 1, so it joins the untouched range without a jump, and it approaches
    // 1 + k for large m. For k = 0.025 and m = 1.025, u is 0.00125 and the result is about 1.0167.
    const __m128d four = _mm_set1_pd (4.0), one = _mm_set1_pd (1.0), largest = _mm_set1_pd (DBL_MAX);
    const __m128d vk = _mm_set1_pd (k), kk = _mm_set1_pd (k * k);
    const __m128d p0 = _mm_loadu_pd (pairs), p1 = _mm_loadu_pd (pairs + 2);
    // The unpacks turn two (i, q) pairs into one register of i values and one of q values, with
    // the earlier sample in the low lane.
    zr = _mm_mul_pd (four, _mm_unpacklo_pd (p0, p1));
    zi = _mm_mul_pd (four, _mm_unpackhi_pd (p0, p1));
    const __m128d m2 = _mm_add_pd (_mm_mul_pd (zr, zr), _mm_mul_pd (zi, zi));
    // An ordered comparison is false for NaN as well as for infinity, so both kinds of lane are
    // cleared by the callers when they apply this mask.
    keep = _mm_cmple_pd (m2, largest);
    const __m128d limit = _mm_cmpgt_pd (m2, one);
    const __m128d m = _mm_sqrt_pd (m2);
    const __m128d mm1 = _mm_sub_pd (m, one);
    const __m128d u = _mm_mul_pd (mm1, _mm_add_pd (mm1, vk));
    const __m128d scale =
        _mm_div_pd (_mm_add_pd (_mm_add_pd (_mm_mul_pd (vk, u), u), kk), _mm_mul_pd (m, _mm_add_pd (u, kk)));
    // Both outcomes are computed and the mask selects one per lane. A lane with m = 0 divides by
    // zero in scale, but that result is masked out because the lane is not above 1.
    zr = _mm_or_pd (_mm_and_pd (limit, _mm_mul_pd (zr, scale)), _mm_andnot_pd (limit, zr));
    zi = _mm_or_pd (_mm_and_pd (limit, _mm_mul_pd (zi, scale)), _mm_andnot_pd (limit, zi));
}

// One harmonic group for every sample of a run: the soft limiter with constant k, then the powers
// (float for the low groups, four samples at a time; double scaled by the gate for the others, two
// at a time); 0 where the pair overflows. The remaining samples run one by one.
// evenOnly leaves the odd rows unwritten (Warm: their gains are 0, and the weighted sums skip them).
template <typename T, int lo, int hi, bool evenOnly = false>
void groupRun (const double* pairs, double k, const double* gate, Rows& out, int n, bool avx2 = false) noexcept
{
    // j counts the samples already done and is handed from the AVX2 kernel to the SSE2 loop and
    // then to the scalar loop. Each continues where the last one stopped, so any n works,
    // including 0.
    int j = 0;
    if (avx2)
    {
        if constexpr (std::is_same_v<T, float>)
            j = GraveloxHarmonicKernels::floatGroupAvx2 (lo, evenOnly, pairs, k, out, n);
        else
            j = GraveloxHarmonicKernels::doubleGroupAvx2 (lo, pairs, k, gate, out, n);
    }
    // The float groups have no gate: callers pass nullptr for it, so this branch must not read it.
    // The double groups need a gate value for each of the n samples.
    if constexpr (std::is_same_v<T, float>)
    {
        const __m128d one = _mm_set1_pd (1.0);
        for (; j + 4 <= n; j += 4)
        {
            __m128d zrA, ziA, keepA, zrB, ziB, keepB;
            limitTwo (pairs + 2 * j, k, zrA, ziA, keepA);
            limitTwo (pairs + 2 * j + 4, k, zrB, ziB, keepB);
            // Each conversion leaves two floats in the low half of its register. Joining the
            // halves puts samples j to j + 3 in lanes 0 to 3, the order in which the callback
            // splits them again.
            const V4f zr{ _mm_movelh_ps (_mm_cvtpd_ps (zrA), _mm_cvtpd_ps (zrB)) };
            const V4f zi{ _mm_movelh_ps (_mm_cvtpd_ps (ziA), _mm_cvtpd_ps (ziB)) };
            powersOf<V4f, lo, hi> (zr, zi,
                                   [&] (int h, V4f p)
                                   {
                                       if (evenOnly && h % 2 == 1)
                                           return;
                                       const __m128d low = _mm_cvtps_pd (p.v);
                                       const __m128d high = _mm_cvtps_pd (_mm_movehl_ps (p.v, p.v));
                                       // ANDing with the mask turns an overflowed lane into +0
                                       // whatever the powers produced there, including NaN. keepA
                                       // belongs to the first two samples and keepB to the next
                                       // two.
                                       _mm_storeu_pd (out[h] + j, _mm_and_pd (keepA, _mm_mul_pd (low, one)));
                                       _mm_storeu_pd (out[h] + j + 2, _mm_and_pd (keepB, _mm_mul_pd (high, one)));
                                   });
        }
    }
    else
    {
        for (; j + 2 <= n; j += 2)
        {
            __m128d zr, zi, keep;
            limitTwo (pairs + 2 * j, k, zr, zi, keep);
            const __m128d scale = _mm_loadu_pd (gate + j);
            powersOf<V2d, lo, hi> ({ zr }, { zi },
                                   [&] (int h, V2d p)
                                   { _mm_storeu_pd (out[h] + j, _mm_and_pd (keep, _mm_mul_pd (p.v, scale))); });
        }
    }
    for (; j < n; ++j)
    {
        double zr = 4.0 * pairs[2 * j], zi = 4.0 * pairs[2 * j + 1];
        const double m2 = zr * zr + zi * zi;
        // The test is written as a negation so that a NaN length also takes the zero branch, as
        // the mask does in the vector loops.
        if (! (m2 <= DBL_MAX))
        {
            for (int h = lo; h <= hi; ++h)
                out[h][j] = 0.0;
            continue;
        }
        // Lengths up to 1 skip the scaling entirely, so the division by m cannot meet m = 0 here.
        if (m2 > 1.0)
        {
            const double m = std::sqrt (m2);
            const double u = (m - 1.0) * (m - 1.0 + k);
            const double scale = (k * u + u + k * k) / (m * (u + k * k));
            zr *= scale;
            zi *= scale;
        }
        if constexpr (std::is_same_v<T, float>)
            powersOf<float, lo, hi> (static_cast<float> (zr), static_cast<float> (zi),
                                     [&] (int h, float p)
                                     {
                                         if (! (evenOnly && h % 2 == 1))
                                             out[h][j] = static_cast<double> (p) * 1.0;
                                     });
        else
            powersOf<double, lo, hi> (zr, zi, [&] (int h, double p) { out[h][j] = p * gate[j]; });
    }
}

// The rows start out as uninitialised stack memory, so a row inside the range of the sum has to be
// either computed or cleared here.
void zeroRows (Rows& out, int lo, int hi, int n) noexcept
{
    for (int h = lo; h <= hi; ++h)
        std::fill (out[h], out[h] + n, 0.0);
}

// The harmonics a style's sum reads, 2..top in order, without those whose profile entry is 0 (their
// gains and steps stay 0, so they would add a signed zero to a sum that starts at +0 and so is
// never -0), each with its Vintage weight.
struct SumTerms
{
    int harmonics[Harmonics::numHarmonics];
    double weights[Harmonics::numHarmonics];
    int count = 0;

    // s is the zero-based style index, mode - 1, and top is inclusive. Profiles, gains and steps
    // start at harmonic 2, hence h - 2, whereas the rows use h directly.
    SumTerms (int s, int top) noexcept
    {
        for (int h = 2; h <= top; ++h)
        {
            if (Harmonics::profiles[s][h - 2] == 0.0)
                continue;
            harmonics[count] = h;
            // Even harmonics and the third keep weight 1, the fifth gets 1.075 and the higher odd
            // ones 1.225. The weights are stored for every style but multiplied in only when
            // vintage is set.
            weights[count++] = (h % 2 == 0 || h == 3) ? 1.0 : (h == 5 ? 1.075 : 1.225);
        }
    }
};

// S[j] = sum of ((gain[h - 2] + ramp[j] * step[h - 2]) * rows[h][j]) (times the Vintage weight) over
// the terms for from <= j < to, in h order as per sample; the AVX2 kernel takes what it can. The
// remaining sums stay in registers over the harmonics, eight samples at a time.
template <bool vintage>
void weightedSums (const SumTerms& terms, const double* gain, const double* step, const double* ramp, const Rows& rows,
                   double* S, int from, int to, bool avx2) noexcept
{
    const int count = terms.count;
    const int* hs = terms.harmonics;
    int j = from;
    if (avx2)
        j = GraveloxHarmonicKernels::weightedSumsAvx2 (vintage, hs, terms.weights, count, gain, step, ramp, rows, S,
                                                       from, to);
    // Computes one harmonic's contribution for two samples. The gain is rebuilt from the segment's
    // base and step: base 0.2, step 0.01 and ramp 3 give 0.23. The optional weight is multiplied
    // last, as in the scalar tail, because another order could round differently.
    const auto term = [&] (int k, __m128d r, int j) noexcept
    {
        const int h = hs[k];
        const __m128d a = _mm_add_pd (_mm_set1_pd (gain[h - 2]), _mm_mul_pd (r, _mm_set1_pd (step[h - 2])));
        const __m128d t = _mm_mul_pd (a, _mm_loadu_pd (rows[h] + j));
        return vintage ? _mm_mul_pd (t, _mm_set1_pd (terms.weights[k])) : t;
    };
    // Four independent accumulators cover eight samples, so each row is visited once per block and
    // S is written only after the last harmonic. With no terms the sums are +0.
    for (; j + 8 <= to; j += 8)
    {
        const __m128d r0 = _mm_loadu_pd (ramp + j), r1 = _mm_loadu_pd (ramp + j + 2);
        const __m128d r2 = _mm_loadu_pd (ramp + j + 4), r3 = _mm_loadu_pd (ramp + j + 6);
        __m128d s0 = _mm_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
        for (int k = 0; k < count; ++k)
        {
            s0 = _mm_add_pd (s0, term (k, r0, j));
            s1 = _mm_add_pd (s1, term (k, r1, j + 2));
            s2 = _mm_add_pd (s2, term (k, r2, j + 4));
            s3 = _mm_add_pd (s3, term (k, r3, j + 6));
        }
        _mm_storeu_pd (S + j, s0);
        _mm_storeu_pd (S + j + 2, s1);
        _mm_storeu_pd (S + j + 4, s2);
        _mm_storeu_pd (S + j + 6, s3);
    }
    for (; j + 2 <= to; j += 2)
    {
        const __m128d r = _mm_loadu_pd (ramp + j);
        __m128d sum = _mm_setzero_pd();
        for (int k = 0; k < count; ++k)
            sum = _mm_add_pd (sum, term (k, r, j));
        _mm_storeu_pd (S + j, sum);
    }
    // At most one sample is left here. The expression groups from the left, (a * row) * weight,
    // which matches the vector lanes.
    for (; j < to; ++j)
    {
        double sum = 0.0;
        for (int k = 0; k < count; ++k)
        {
            const int h = hs[k];
            const double a = gain[h - 2] + ramp[j] * step[h - 2];
            if constexpr (vintage)
                sum += a * rows[h][j] * terms.weights[k];
            else
                sum += a * rows[h][j];
        }
        S[j] = sum;
    }
}

constexpr int styleTop[Harmonics::numStyles] = { 19, 23, 31, 31 };
} // namespace

// What planChunk decides about a run without touching the object: its length, which harmonic
// groups sound, and the drive trajectory. The later stages commit only the part they really use.
struct GraveloxCompressorHarmonics::ChunkPlan
{
    int n = 0;
    // Each flag holds for every sample of the run, because planChunk ends the run where one of the
    // threshold tests changes.
    bool run12 = false, run20 = false, run24 = false;
    double level = 0.0, driveGoal = 0.0;
    // A gate array is filled only when d passed that group's start, and only for the first n
    // entries. The rest is uninitialised, so check the run flag before reading it.
    alignas (32) double gate12[L], gate20[L], gate24[L];
    double drive[L]; ///< the smoothed drive after each sample's step
};

// Bank outputs as interleaved (i, q) pairs. Warm: banks 1, 2 and 4 in cascade into first, second
// and third; the parallel styles: banks 3, 5, 7 and 8 from the quadrature pairs into first..fourth.
struct GraveloxCompressorHarmonics::ChunkBands
{
    // Sums and colour are formed for the first m samples only. Output arrays of banks that did not
    // run keep indeterminate values.
    int m = 0; ///< samples before an overflowing base pair (n without one)
    bool overflow = false;
    alignas (32) double iq[2 * L], base[2 * L];
    alignas (32) double first[2 * L], second[2 * L], third[2 * L], fourth[2 * L];
};

namespace
{
// The first sample whose base pair overflows in its squared length, else n.
int overflowFree (const double* pairs, int n) noexcept
{
    // The length is tested here before the factor 4 of the limiter. A pair can therefore pass this
    // test and still overflow once scaled, since 16 times the squared length is compared there;
    // the limiter's own mask then zeroes that sample's powers.
    for (int j = 0; j < n; ++j)
        if (pairs[2 * j] * pairs[2 * j] + pairs[2 * j + 1] * pairs[2 * j + 1] > DBL_MAX)
            return j;
    return n;
}

// Bank 3 runs for every block, bank 5 only while its group sounds. Both read the same iq, so the
// vector path can filter them in one pass, and neither output may overwrite iq.
void parallelBanks12 (Harmonics& h, bool run12, const double* iq, double* first, double* second, int m) noexcept
{
    if (! run12)
        runBank (h.banks[3], iq, first, m);
    else if (h.vectorPath == Harmonics::VectorPath::scalar)
    {
        runBank (h.banks[3], iq, first, m);
        runBank (h.banks[5], iq, second, m);
    }
    else
        h.filterTwoBanksRun (h.banks[3], h.banks[5], iq, first, second, m);
}

// Banks 7 and 8 share a pass only when both groups sound. An inactive bank is left alone, so its
// state does not advance and its output array is not written.
void parallelBanks20 (Harmonics& h, bool run20, bool run24, const double* iq, double* third, double* fourth,
                      int m) noexcept
{
    if (run20 && run24 && h.vectorPath != Harmonics::VectorPath::scalar)
        h.filterTwoBanksRun (h.banks[7], h.banks[8], iq, third, fourth, m);
    else
    {
        if (run20)
            runBank (h.banks[7], iq, third, m);
        if (run24)
            runBank (h.banks[8], iq, fourth, m);
    }
}

int sectionCount (const FilterBank& bank) noexcept
{
    return static_cast<int> (bank.activeCount);
}

// The paired kernels are used for one to four sections, the same range for which runBank has
// fixed-size loops. An empty bank or a longer one goes through runBank instead.
bool pairCount (int count) noexcept
{
    return count >= 1 && count <= 4;
}

// One bank of each channel over the same samples: side by side where the section counts match.
void bankPair (FilterBank& a, FilterBank& b, const double* inA, const double* inB, double* outA, double* outB,
               int n) noexcept
{
    // This calls the AVX2 kernel without looking at vectorPath. It may be reached only after
    // colourChunkPair has ruled out the scalar path for both channels.
    const int count = sectionCount (a);
    if (count == sectionCount (b) && pairCount (count))
        GraveloxHarmonicKernels::pairBankRunAvx2 (a.active, b.active, count, inA, inB, outA, outB, n);
    else
    {
        runBank (a, inA, outA, n);
        runBank (b, inB, outB, n);
    }
}

// filterTwoBanksRun of banks p and q of both channels; true when it ran them.
bool twoBanksPair (Harmonics& a, Harmonics& b, int p, int q, const double* inA, const double* inB, double* outA1,
                   double* outA2, double* outB1, double* outB2, int n) noexcept
{
    // All four banks must have the same number of sections to share one loop. The refusal comes
    // before any state has moved, so the caller can still run the same samples through the other
    // route.
    const int count = sectionCount (a.banks[p]);
    if (! pairCount (count) || sectionCount (a.banks[q]) != count || sectionCount (b.banks[p]) != count ||
        sectionCount (b.banks[q]) != count)
        return false;
    // Only channel a's path is consulted; the caller has already checked that both channels use
    // the same one.
    if (a.vectorPath == Harmonics::VectorPath::fma)
        GraveloxHarmonicKernels::pairTwoBanksRunFma (a.banks[p].active, a.banks[q].active, b.banks[p].active,
                                                     b.banks[q].active, count, inA, inB, outA1, outA2, outB1, outB2, n);
    else
        GraveloxHarmonicKernels::pairTwoBanksRunAvx2 (a.banks[p].active, a.banks[q].active, b.banks[p].active,
                                                      b.banks[q].active, count, inA, inB, outA1, outA2, outB1, outB2,
                                                      n);
    return true;
}
} // namespace

// Returns how many leading samples can be processed as a run, or 0 when the caller must handle the
// next one another way. Being const, it can be called again for the same input with the same
// result, which colourChunkPair relies on when it falls back.
int GraveloxCompressorHarmonics::planChunk (const double* x, int n, ChunkPlan& plan) const noexcept
{
    plan.n = 0;
    n = std::min (n, chunkLength);
    // A run needs everything that could change its arithmetic to be at rest: style, colour level,
    // position and style weights at their targets, no warm-up left and a nonzero level. Any
    // pending transition returns 0.
    if (n <= 0 || spectralTable == nullptr || mode < 1 || mode > numStyles || settledMode != mode ||
        warmupCountdown > 0 || parked || colourLevel != colourLevelTarget || colourLevel == 0.0 ||
        requestedPosition != appliedPosition || ! weightsAtTargets())
        return 0;
    // Near-silent or non-finite input takes the idle rule or the input guard, per sample.
    for (int j = 0; j < n; ++j)
        if (! (std::abs (x[j]) >= 1e-12) || ! std::isfinite (x[j]))
        {
            // The run stops just before the offending sample. If that is the first one, n becomes
            // 0 and nothing is planned.
            n = j;
            break;
        }
    if (n == 0)
        return 0;

    const bool vintage = mode == 3;

    // Drive and gates before each sample's drive step; the run ends where a group switches on or off.
    plan.level = std::min (1.0, std::max (0.0, (colourLevel - 0.02) * 0.7966350137021223));
    // The goal runs from 0.0825 at level 0 to 0.55 at level 1. With the drive at 0.55, d below is
    // 0.57, which passes the starts at 0.19 and 0.51; the Vintage lift makes it 0.66, which passes
    // 0.61 too.
    plan.driveGoal = 0.55 * (0.85 * plan.level + 0.15);
    // A gate is above 0 exactly where d passes its start (the division by 0.03 keeps the sign and
    // cannot underflow there), so the run's length needs no division; the gate values of the groups
    // that run follow, independent per sample.
    bool run12 = false, run20 = false, run24 = false;
    alignas (32) double d[L];
    {
        const double lift = vintage ? 0.09 : 0.0;
        double drive = colourDrive;
        for (int j = 0; j < n; ++j)
        {
            // The gates see the drive from before this sample's step, while plan.drive keeps the
            // value after it for the gain update in chunkSums. Swapping the two would shift one of
            // them by a sample.
            const double dj = std::min (1.0, 0.02 + drive + lift);
            const bool on12 = dj > 0.19, on20 = dj > 0.51, on24 = dj > 0.61;
            if (j == 0)
                run12 = on12, run20 = on20, run24 = on24;
            else if (on12 != run12 || on20 != run20 || on24 != run24)
            {
                // The loop leaves before writing entry j, so d and plan.drive are filled for
                // exactly the shortened run. The next run then starts at this sample with the new
                // set of groups.
                n = j;
                break;
            }
            d[j] = dj;
            drive += (plan.driveGoal - drive) * driveCoefficient;
            plan.drive[j] = drive;
        }
    }
    // driveGates' arithmetic.
    const auto gates = [&d, n] (double start, double* gate) noexcept
    {
        // The gate is a linear fade over 0.03 above its start. For start 0.19, d = 0.205 gives 0.5
        // and d of 0.22 or more gives 1. The lambda copies n after the loop above may have
        // shortened it.
        for (int j = 0; j < n; ++j)
            gate[j] = std::min (1.0, std::max (0.0, (d[j] - start) / 0.03));
    };
    if (run12)
        gates (0.19, plan.gate12);
    if (run20)
        gates (0.51, plan.gate20);
    if (run24)
        gates (0.61, plan.gate24);
    plan.run12 = run12;
    plan.run20 = run20;
    // Harmonics 24 to 31 belong to modes 3 and 4 only. For the other modes the threshold may still
    // have split the run, but the group stays off.
    plan.run24 = run24 && mode >= 3;
    plan.n = n;
    return n;
}

void GraveloxCompressorHarmonics::filterChunkBands (const ChunkPlan& plan, ChunkBands& bands) noexcept
{
    const int n = plan.n;
    if (mode == 1)
    {
        // Warm takes its lowest group from the cascade and has no base bank, so the detector pairs
        // themselves are checked. The cascade must run as bank 1, 2, 4, each reading what the
        // previous one wrote.
        bands.m = overflowFree (bands.iq, n);
        const int m = bands.m;
        runBank (banks[1], bands.iq, bands.first, m);
        runBank (banks[2], bands.first, bands.second, m);
        if (plan.run12)
            runBank (banks[4], bands.second, bands.third, m);
    }
    else
    {
        // Bank 0 has to run over all n samples, since its output decides where the overflow is.
        // The other banks then advance by m only; after an overflow endChunk calls resetSignal.
        runBank (banks[0], bands.iq, bands.base, n);
        bands.m = overflowFree (bands.base, n);
        const int m = bands.m;
        parallelBanks12 (*this, plan.run12, bands.iq, bands.first, bands.second, m);
        parallelBanks20 (*this, plan.run20, plan.run24, bands.iq, bands.third, bands.fourth, m);
    }
    bands.overflow = bands.m < n;
}

void GraveloxCompressorHarmonics::chunkSums (const ChunkPlan& plan, const ChunkBands& bands, double* S) noexcept
{
    const int m = bands.m;
    const int s = mode - 1;
    const bool warm = mode == 1;
    const bool vintage = mode == 3;
    const double level = plan.level;

    // Left uninitialised because clearing 32 rows per run would be wasted work. A row may be read
    // only if a group or zeroRows has written it for the first m samples.
    alignas (16) Rows rows;
    const bool wide = vectorPath != VectorPath::scalar; // both AVX2 paths
    int top = 11;
    if (warm)
    {
        groupRun<float, 2, 5, true> (bands.first, 0.025, nullptr, rows, m, wide);
        groupRun<float, 6, 11, true> (bands.second, 0.025, nullptr, rows, m, wide);
        if (plan.run12)
        {
            // The flag records that the group's filters hold signal. It is set only when samples
            // were really filtered, so a run that overflows at its first sample leaves it as it
            // was.
            if (m > 0)
                warmGroup12Active = true;
            groupRun<double, 12, 19> (bands.third, 0.025, plan.gate12, rows, m, wide);
            top = 19;
        }
        else if (warmGroup12Active && m > 0)
        {
            // When the group goes silent its filter state is cleared once, so that it restarts
            // from rest instead of from the remains of an earlier passage. The flag keeps later
            // silent runs from repeating this.
            banks[4].clearActiveState();
            banks[10].clearActiveState();
            warmGroup12Active = false;
        }
    }
    else
    {
        groupRun<float, 2, 5> (bands.base, 0.035, nullptr, rows, m, wide);
        // count is one past the highest harmonic available, so each group that runs raises it and
        // top follows from it. With groups 12 and 20 on it is 24, and the sum ends at harmonic 23.
        int count = 12;
        if (plan.run12)
        {
            if (m > 0)
                parallelGroup12Active = true;
            groupRun<double, 12, 19> (bands.second, 0.035, plan.gate12, rows, m, wide);
            count = 20;
        }
        else
        {
            zeroRows (rows, 12, 19, m);
            if (parallelGroup12Active && m > 0)
            {
                banks[5].clearActiveState();
                banks[6].clearActiveState();
                parallelGroup12Active = false;
            }
        }
        groupRun<float, 6, 11> (bands.first, 0.035, nullptr, rows, m, wide);

        if (plan.run20)
        {
            if (m > 0)
                group20Active = true;
            groupRun<double, 20, 23> (bands.third, 0.035, plan.gate20, rows, m, wide);
            count = 24;
        }
        else
        {
            zeroRows (rows, 20, 23, m);
            if (group20Active && m > 0)
            {
                banks[7].clearActiveState();
                group20Active = false;
            }
        }
        if (plan.run24)
        {
            if (m > 0)
                group24Active = true;
            // This group uses the limiter constant 0.025, so its magnitude ceiling is 1.025
            // instead of the 1.035 of the other groups in the parallel styles.
            groupRun<double, 24, 31> (bands.fourth, 0.025, plan.gate24, rows, m, wide);
            count = 32;
        }
        else if (group24Active && m > 0)
        {
            banks[8].clearActiveState();
            banks[9].clearActiveState();
            group24Active = false;
        }
        top = mode == 2 ? (count >= 24 ? 23 : (count >= 20 ? 19 : 11)) : count - 1;
    }

    // Drive and harmonic gains at control rate, interpolated in between, as per sample.
    // Gains and steps hold between updates: one copy per run of samples that share them.
    alignas (16) double segmentGains[L + 1][numHarmonics], segmentSteps[L + 1][numHarmonics];
    alignas (16) double ramp[L];
    // There can be one segment per sample at most, and the end marker written after the loop needs
    // one more entry.
    int segmentStart[L + 2];
    int segments = 0;
    // N is the number of samples between gain updates: 16 for the two lowest quality settings, 8
    // for index 2, otherwise 2. The ramp and the step size both depend on it.
    const int N = qualityIndex <= 1 ? 16 : (qualityIndex == 2 ? 8 : 2);
    const double inverseN = 1.0 / N;
    const uint32_t mask = 1u << s;
    // Locals: the gain stores below could otherwise alias every member read in the loop. The drive
    // steps were taken by planChunk; its serial chain runs once.
    const double* const table = spectralTable;
    double* const gains = harmonicGains[s];
    double* const steps = harmonicGainSteps[s];
    // These three carry the ramp across runs, so a run may begin in the middle of one. They are
    // written back after the loop.
    int32_t countdown = gainUpdateCountdown, position = gainRampPosition;
    uint32_t styleMask = gainStyleMask;
    for (int j = 0; j < m; ++j)
    {
        const double drive = plan.drive[j];
        if (countdown == 0 || mask != styleMask)
        {
            // The drive is mapped to a position in 256 table intervals. Clamping i0 to 255 keeps
            // i0 + 1 within row 256: drive 1 gives i0 = 255 and f = 1, which lands exactly on the
            // last row. Drive 0.3 gives 76.8, so row 76 with f = 0.8.
            const double A = std::min (1.0, std::max (0.0, drive)) * 256.0;
            const int i0 = std::min (static_cast<int> (A), 255);
            const double f = A - i0;
            const double aa = A / 256.0;
            const double E = vintage ? 0.09 : 0.0;
            // Vintage's higher odd harmonics read the table at a slightly larger drive, capped by
            // the level. For aa = 0.5 the boost is 0.09 * 0.25 = 0.0225, so below the cap the
            // position is 0.5225 * 256 = 133.76. The boost vanishes at both ends of the range.
            const double raised = std::min (aa + E * aa * (1.0 - aa), 0.85 * level + 0.15) * 256.0;
            const int i0r = std::min (static_cast<int> (raised), 255);
            const double fr = raised - i0r;
            // If this style was absent from the previous mask there is no current gain to glide
            // from, so the gains are set to their targets at once with zero steps.
            const bool jump = (styleMask & mask) == 0 || styleMask == 0;
            // Rows of the table at both steps, read once per update.
            const double* rowLo = table + (i0 * numStyles + s) * numHarmonics;
            const double* rowHi = table + ((i0 + 1) * numStyles + s) * numHarmonics;
            const double* raisedLo = table + (i0r * numStyles + s) * numHarmonics;
            const double* raisedHi = table + ((i0r + 1) * numStyles + s) * numHarmonics;
            const double ramped = position;
            // Every entry at once: one whose profile is 0 has +0 in the table at every step, so its
            // gain and step stay +0. The gain update does not read the target, so Vintage's raised
            // entries then only redo what does.
            if (jump)
                for (int i = 0; i < numHarmonics; ++i)
                {
                    gains[i] = rowLo[i] + (rowHi[i] - rowLo[i]) * f;
                    steps[i] = 0.0;
                }
            else
                for (int i = 0; i < numHarmonics; ++i)
                {
                    const double target = rowLo[i] + (rowHi[i] - rowLo[i]) * f;
                    // The old ramp is evaluated at its last position to get the gain really
                    // reached, and the new ramp starts there. With N = 16 the positions run from 1
                    // to 16, so an undisturbed ramp ends on its target, apart from rounding, just
                    // before the next update.
                    const double gain = gains[i] + ramped * steps[i];
                    gains[i] = gain;
                    steps[i] = (target - gain) * inverseN;
                }
            // Redoes the odd harmonics from 5 upwards with the raised target. It must follow the
            // loops above, because the step is measured from the gain they have just advanced;
            // advancing it again would count the old ramp twice.
            if (s == 2)
                for (int h = 5; h <= 31; h += 2)
                {
                    const double target = raisedLo[h - 2] + (raisedHi[h - 2] - raisedLo[h - 2]) * fr;
                    if (jump)
                        gains[h - 2] = target;
                    else
                        steps[h - 2] = (target - gains[h - 2]) * inverseN;
                }
            // The updating sample already takes the first step of the new ramp, which leaves N - 1
            // samples before the next update.
            position = 1;
            countdown = N - 1;
            styleMask = mask;
        }
        else
        {
            --countdown;
            ++position;
        }
        // A new segment starts at each update. The first sample always opens one as well, since a
        // run may inherit a ramp that is already under way.
        if (position == 1 || j == 0)
        {
            std::copy (gains, gains + numHarmonics, segmentGains[segments]);
            std::copy (steps, steps + numHarmonics, segmentSteps[segments]);
            segmentStart[segments++] = j;
        }
        ramp[j] = position;
    }
    gainUpdateCountdown = countdown;
    gainRampPosition = position;
    gainStyleMask = styleMask;
    segmentStart[segments] = m;
    // Only the steps of samples actually used become the object's drive. Steps planned beyond m,
    // or beyond a run shortened to match the other channel, are simply dropped.
    if (m > 0)
        colourDrive = plan.drive[m - 1];

    const SumTerms terms (s, top);
    // The segments cover 0 to m without gaps, each with its own copy of gains and steps, while
    // ramp holds the position within the ramp. With m = 0 there are no segments and S is not
    // written.
    for (int k = 0; k < segments; ++k)
    {
        const int from = segmentStart[k], to = segmentStart[k + 1];
        if (vintage)
            weightedSums<true> (terms, segmentGains[k], segmentSteps[k], ramp, rows, S, from, to, wide);
        else
            weightedSums<false> (terms, segmentGains[k], segmentSteps[k], ramp, rows, S, from, to, wide);
    }
}

void GraveloxCompressorHarmonics::chunkColour (const double* S, const double* g, double* colour, int m) noexcept
{
    const int s = mode - 1;
    // The blocker and the fade are serial chains, so they run on local copies and are written back
    // once. The next run depends on both values.
    DcBlocker blocker = styleDcBlockers[s];
    const double styleScale = mode == 4 ? 20.35 : 16.225;
    const double weight = styleWeights[s];
    double fade = fadeIn;
    for (int j = 0; j < m; ++j)
    {
        // The fade advances before it is used, so the first sample already gets one step, and it
        // stays at 1 once it is there.
        fade = std::min (1.0, fade + fadeInStep);
        double sum = 0.0;
        // Adding to a sum that starts at +0 turns a result of -0 into +0. The paired version adds
        // a zero register for the same reason.
        sum += blocker.process (S[j]) * weight * styleScale;
        colour[j] = fade * g[j] * 0.44 * 0.15 * sum;
    }
    styleDcBlockers[s] = blocker;
    fadeIn = fade;
}

void GraveloxCompressorHarmonics::chunkColourPair (GraveloxCompressorHarmonics& a, GraveloxCompressorHarmonics& b,
                                                   const double* SA, const double* SB, const double* gA,
                                                   const double* gB, double* colourA, double* colourB, int m) noexcept
{
    // chunkColour of both channels in the lanes of one register: the two serial blocker chains
    // overlap. Same style, so the same scale.
    const int s = a.mode - 1;
    // Both channels must be in the same mode, since s is taken from a alone and selects the
    // blocker and weight of each. Channel a sits in the low lane and b in the high lane
    // throughout.
    DcBlocker& blockerA = a.styleDcBlockers[s];
    DcBlocker& blockerB = b.styleDcBlockers[s];
    const __m128d ca = _mm_set_pd (blockerB.a, blockerA.a), cb = _mm_set_pd (blockerB.b, blockerA.b);
    __m128d state = _mm_set_pd (blockerB.s, blockerA.s);
    const __m128d scale = _mm_set1_pd (a.mode == 4 ? 20.35 : 16.225);
    const __m128d weight = _mm_set_pd (b.styleWeights[s], a.styleWeights[s]);
    const __m128d step = _mm_set_pd (b.fadeInStep, a.fadeInStep);
    const __m128d one = _mm_set1_pd (1.0), zero = _mm_setzero_pd();
    const __m128d k44 = _mm_set1_pd (0.44), k15 = _mm_set1_pd (0.15);
    __m128d fade = _mm_set_pd (b.fadeIn, a.fadeIn);
    for (int j = 0; j < m; ++j)
    {
        // std::min (1.0, v) is v where v < 1, as minpd (v, 1) is.
        fade = _mm_min_pd (_mm_add_pd (fade, step), one);
        const __m128d u = _mm_set_pd (SB[j], SA[j]);
        const __m128d bu = _mm_mul_pd (cb, u);
        const __m128d y = _mm_add_pd (state, bu);
        // The state holds a * y - b * u, so a constant input fades out. With b = 1, a = 0.9 and u
        // = 1 held from rest, the outputs are 1, 0.9, 0.81 and so on. The new state needs this
        // sample's y, hence the order.
        state = _mm_sub_pd (_mm_mul_pd (ca, y), bu);
        const __m128d sum = _mm_add_pd (zero, _mm_mul_pd (_mm_mul_pd (y, weight), scale));
        const __m128d gain = _mm_set_pd (gB[j], gA[j]);
        // The factors are multiplied in the same order as in chunkColour, since regrouping them
        // could change the rounding between the paired and the single path.
        const __m128d c = _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_mul_pd (fade, gain), k44), k15), sum);
        _mm_store_sd (colourA + j, c);
        _mm_storeh_pd (colourB + j, c);
    }
    _mm_store_sd (&blockerA.s, state);
    _mm_storeh_pd (&blockerB.s, state);
    _mm_store_sd (&a.fadeIn, fade);
    _mm_storeh_pd (&b.fadeIn, fade);
}

int GraveloxCompressorHarmonics::endChunk (const ChunkBands& bands, double* colour) noexcept
{
    // planChunk admits only finite samples of at least 1e-12 in magnitude, so a completed run is
    // proof of signal and ends any idle counting.
    idleCount = 0;
    asleep = false;
    if (! bands.overflow)
        return bands.m;

    // The overflowing sample is consumed too: it takes its fade step, outputs 0 and is counted.
    // With overflow at m = 5, samples 0 to 4 are coloured, sample 5 is silent and 6 is returned.
    // The count is thus at least 1 even for m = 0, and the caller moves on.
    fadeIn = std::min (1.0, fadeIn + fadeInStep);
    resetSignal (true);
    colour[bands.m] = 0.0;
    return bands.m + 1;
}

int GraveloxCompressorHarmonics::finishChunk (const ChunkPlan& plan, const ChunkBands& bands, const double* g,
                                              double* colour) noexcept
{
    // Only the first m entries are written by chunkSums and read by chunkColour. endChunk comes
    // last because on overflow it resets the signal state those two still use.
    alignas (16) double S[L];
    chunkSums (plan, bands, S);
    chunkColour (S, g, colour, bands.m);
    return endChunk (bands, colour);
}

// Returns the number of samples written to colour, which may be less than n. The caller continues
// from there, and on 0 has to process the next sample by other means, as no state has changed.
int GraveloxCompressorHarmonics::colourChunk (const double* x, const double* g, double* colour, int n) noexcept
{
    ChunkPlan plan;
    n = planChunk (x, n, plan);
    if (n == 0)
        return 0;

    // Detector serial in time; local copies keep its input state out of memory between samples.
    ChunkBands bands;
    auto& detector = detectors[qualityIndex];
    DcBlocker blocker = inputDcBlocker;
    for (int j = 0; j < n; ++j)
    {
        // The input is scaled by 1.15 and freed of its constant part before it is split into the
        // quadrature pair. The detector runs over all n samples, because overflow can be judged
        // only from the pairs.
        const auto pair = detector.processQuadrature (blocker.process (1.15 * x[j]));
        bands.iq[2 * j] = pair.i;
        bands.iq[2 * j + 1] = pair.q;
    }
    inputDcBlocker = blocker;
    filterChunkBands (plan, bands);
    return finishChunk (plan, bands, g, colour);
}

void GraveloxCompressorHarmonics::colourChunkPair (GraveloxCompressorHarmonics& a, GraveloxCompressorHarmonics& b,
                                                   const double* xA, const double* gA, double* colourA,
                                                   const double* xB, const double* gB, double* colourB, int n,
                                                   int& takenA, int& takenB) noexcept
{
    ChunkPlan planA, planB;
    // Both plans are made before either channel is changed, so every fallback below still starts
    // from the original state. The two channels must be different objects, since each writes back
    // its own copies.
    const int nA = a.planChunk (xA, n, planA), nB = b.planChunk (xB, n, planB);
    if (nA == 0 || nB == 0 || a.mode != b.mode || a.vectorPath == VectorPath::scalar || a.vectorPath != b.vectorPath)
    {
        // Planning again inside colourChunk repeats the work but not any state change. A channel
        // that planned 0 samples is left untouched, and the other one still makes progress.
        takenA = nA == 0 ? 0 : a.colourChunk (xA, gA, colourA, nA);
        takenB = nB == 0 ? 0 : b.colourChunk (xB, gB, colourB, nB);
        return;
    }
    // A prefix of a qualifying run qualifies with the same gates.
    n = std::min (nA, nB);
    // The plan arrays may be longer than the common n; their extra entries are ignored, and the
    // drive is committed only up to the last sample used.
    planA.n = planB.n = n;

    ChunkBands bandsA, bandsB;
    {
        // The blocked inputs go into arrays first, so that the detector stage can take both
        // channels side by side or one after the other from the same data.
        alignas (16) double inA[L], inB[L];
        DcBlocker blockerA = a.inputDcBlocker, blockerB = b.inputDcBlocker;
        for (int j = 0; j < n; ++j)
        {
            inA[j] = blockerA.process (1.15 * xA[j]);
            inB[j] = blockerB.process (1.15 * xB[j]);
        }
        a.inputDcBlocker = blockerA;
        b.inputDcBlocker = blockerB;
        auto& dA = a.detectors[a.qualityIndex];
        auto& dB = b.detectors[b.qualityIndex];
        // The two detectors share a kernel only if they report that they can be paired. Otherwise
        // each runs on its own state, and interleaving the channels has no effect on the result.
        if (GraveloxAllpassHilbertDetector::pairable (dA, dB))
            GraveloxAllpassHilbertDetector::quadraturePairAvx2 (dA, dB, inA, inB, bandsA.iq, bandsB.iq, n);
        else
            for (int j = 0; j < n; ++j)
            {
                const auto pA = dA.processQuadrature (inA[j]);
                const auto pB = dB.processQuadrature (inB[j]);
                bandsA.iq[2 * j] = pA.i;
                bandsA.iq[2 * j + 1] = pA.q;
                bandsB.iq[2 * j] = pB.i;
                bandsB.iq[2 * j + 1] = pB.q;
            }
    }

    const bool warm = a.mode == 1;
    if (! warm)
    {
        // From here the stages follow filterChunkBands in the same order: base bank over n
        // samples, overflow search, then the remaining banks over m.
        bankPair (a.banks[0], b.banks[0], bandsA.iq, bandsB.iq, bandsA.base, bandsB.base, n);
        bandsA.m = overflowFree (bandsA.base, n);
        bandsB.m = overflowFree (bandsB.base, n);
    }
    else
    {
        bandsA.m = overflowFree (bandsA.iq, n);
        bandsB.m = overflowFree (bandsB.iq, n);
    }
    bandsA.overflow = bandsA.m < n;
    bandsB.overflow = bandsB.m < n;
    const int mA = bandsA.m, mB = bandsB.m;
    // The paired filters need the same length and the same set of banks in both channels. This is
    // decided before any of the remaining banks runs, so no samples are filtered twice.
    if (mA != mB || planA.run12 != planB.run12 || planA.run20 != planB.run20 || planA.run24 != planB.run24)
    {
        // Rare (an overflow, a group at its threshold in one channel only): the rest channel by channel.
        if (warm)
        {
            for (auto* c : { &a, &b })
            {
                auto& bands = c == &a ? bandsA : bandsB;
                const auto& plan = c == &a ? planA : planB;
                runBank (c->banks[1], bands.iq, bands.first, bands.m);
                runBank (c->banks[2], bands.first, bands.second, bands.m);
                if (plan.run12)
                    runBank (c->banks[4], bands.second, bands.third, bands.m);
            }
        }
        else
        {
            parallelBanks12 (a, planA.run12, bandsA.iq, bandsA.first, bandsA.second, mA);
            parallelBanks20 (a, planA.run20, planA.run24, bandsA.iq, bandsA.third, bandsA.fourth, mA);
            parallelBanks12 (b, planB.run12, bandsB.iq, bandsB.first, bandsB.second, mB);
            parallelBanks20 (b, planB.run20, planB.run24, bandsB.iq, bandsB.third, bandsB.fourth, mB);
        }
    }
    else if (warm)
    {
        const int m = mA;
        // The cascade order holds for the pair as well: bank 2 reads the output of bank 1, and
        // bank 4 that of bank 2.
        bankPair (a.banks[1], b.banks[1], bandsA.iq, bandsB.iq, bandsA.first, bandsB.first, m);
        bankPair (a.banks[2], b.banks[2], bandsA.first, bandsB.first, bandsA.second, bandsB.second, m);
        if (planA.run12)
            bankPair (a.banks[4], b.banks[4], bandsA.second, bandsB.second, bandsA.third, bandsB.third, m);
    }
    else
    {
        const int m = mA;
        if (! planA.run12)
            bankPair (a.banks[3], b.banks[3], bandsA.iq, bandsB.iq, bandsA.first, bandsB.first, m);
        else if (! twoBanksPair (a, b, 3, 5, bandsA.iq, bandsB.iq, bandsA.first, bandsA.second, bandsB.first,
                                 bandsB.second, m))
        {
            // Reached when the section counts do not allow all four banks in one loop. The refused
            // call left the filters as they were, so each channel can run its two banks here.
            parallelBanks12 (a, true, bandsA.iq, bandsA.first, bandsA.second, m);
            parallelBanks12 (b, true, bandsB.iq, bandsB.first, bandsB.second, m);
        }
        const bool run20 = planA.run20, run24 = planA.run24;
        if (run20 && run24)
        {
            if (! twoBanksPair (a, b, 7, 8, bandsA.iq, bandsB.iq, bandsA.third, bandsA.fourth, bandsB.third,
                                bandsB.fourth, m))
            {
                parallelBanks20 (a, true, true, bandsA.iq, bandsA.third, bandsA.fourth, m);
                parallelBanks20 (b, true, true, bandsB.iq, bandsB.third, bandsB.fourth, m);
            }
        }
        else if (run20)
            bankPair (a.banks[7], b.banks[7], bandsA.iq, bandsB.iq, bandsA.third, bandsB.third, m);
        else if (run24)
            bankPair (a.banks[8], b.banks[8], bandsA.iq, bandsB.iq, bandsA.fourth, bandsB.fourth, m);
    }
    alignas (16) double SA[L], SB[L];
    // The sums are formed per channel, as each has its own gains, ramp position and active-group
    // flags.
    a.chunkSums (planA, bandsA, SA);
    b.chunkSums (planB, bandsB, SB);
    // Only the lengths have to match here; different gates are already contained in the sums.
    if (mA == mB)
        chunkColourPair (a, b, SA, SB, gA, gB, colourA, colourB, mA);
    else
    {
        a.chunkColour (SA, gA, colourA, mA);
        b.chunkColour (SB, gB, colourB, mB);
    }
    // Each channel ends its own run, so the counts can differ. If only a overflows, at sample 5 of
    // 32, takenA is 6 and takenB is 32, and the caller must advance the two separately.
    takenA = a.endChunk (bandsA, colourA);
    takenB = b.endChunk (bandsB, colourB);
}

void GraveloxCompressorHarmonics::filterTwoBanksRun (FilterBank& a, FilterBank& b, const double* in, double* outA,
                                                     double* outB, int n) noexcept
{
    // The section counts are passed separately, so the two banks may have different lengths,
    // unlike in twoBanksPair.
    const int countA = static_cast<int> (a.activeCount), countB = static_cast<int> (b.activeCount);
    // Every path other than fma takes the AVX2 kernel, including scalar, so callers have to test
    // for the scalar path first, as parallelBanks12 and parallelBanks20 do.
    if (vectorPath == VectorPath::fma)
        GraveloxHarmonicKernels::filterTwoBanksRunFma (a.active, countA, b.active, countB, in, outA, outB, n);
    else
        GraveloxHarmonicKernels::filterTwoBanksRunAvx2 (a.active, countA, b.active, countB, in, outA, outB, n);
}

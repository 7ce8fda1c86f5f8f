/*
 * Processes a block by splitting it into runs of samples that lie in the same curve region as the
 * two history samples. Each segment is first scaled and classified without branches; blockOn then
 * extends a run while the codes match and evaluates it in groups of four, two and one. A sample
 * that cannot join a run is stepped alone, using the same state as QuinticLazy::process. After a
 * run only the two history inputs are stored and pending is set, so the anti-derivative fields
 * must be materialized before the next general step.
 */
#include "dsp/saturation/QuinticVectorCandidate.h"

#include "dsp/CpuFeatures.h"
#include "dsp/saturation/Polynomial.h"
#include "dsp/saturation/QuinticWide.h"

#include <cmath>
#include <emmintrin.h>

namespace GraveloxTanhComparison
{
namespace
{
// The curve and its two anti-derivatives are passed to the history step as distinct types, so the
// calls can be resolved at compile time instead of through function pointers.
struct CurveFn
{
    double operator() (double v) const noexcept { return Polynomial::curve (v); }
};
struct FirstFn
{
    double operator() (double v) const noexcept { return Polynomial::first (v); }
};
struct SecondFn
{
    double operator() (double v) const noexcept { return Polynomial::second (v); }
};

// Two outputs of the cell closed form, in the operation order of QuinticLazy::localValue.
inline void localPair (const double* w, const std::array<double, 6>& q, double sign, float* out) noexcept
{
    // The window runs from oldest to newest, so output i uses w[i], w[i + 1] and w[i + 2] as x2,
    // x1 and x. Two outputs read w[0] to w[3].
    const __m128d a = _mm_loadu_pd (w), b = _mm_loadu_pd (w + 1), c = _mm_loadu_pd (w + 2);
    const __m128d e1 = _mm_add_pd (_mm_add_pd (c, b), a);
    // Floating-point addition is not associative: regrouping this sum or the ones below could
    // change the last bits and break equality with the scalar form.
    const __m128d e2 = _mm_add_pd (_mm_mul_pd (b, a), _mm_add_pd (_mm_mul_pd (c, a), _mm_mul_pd (c, b)));
    const __m128d e3 = _mm_mul_pd (_mm_mul_pd (c, b), a);
    // h2 to h5 are the sums of all products of that degree in the three positions, built by
    // recurrence from e1, e2 and e3. With all positions 1, e1 = 3, e2 = 3, e3 = 1, giving h2 = 9 -
    // 3 = 6, h3 = 18 - 9 + 1 = 10, h4 = 30 - 18 + 3 = 15 and h5 = 45 - 30 + 6 = 21.
    const __m128d h2 = _mm_sub_pd (_mm_mul_pd (e1, e1), e2);
    const __m128d h3 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (e1, h2), _mm_mul_pd (e1, e2)), e3);
    const __m128d h4 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (e1, h3), _mm_mul_pd (e2, h2)), _mm_mul_pd (e1, e3));
    const __m128d h5 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (e1, h4), _mm_mul_pd (e2, h3)), _mm_mul_pd (e3, h2));
    __m128d sum = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (q[1]), e1), _mm_set1_pd (q[0]));
    sum = _mm_add_pd (sum, _mm_mul_pd (_mm_set1_pd (q[2]), h2));
    sum = _mm_add_pd (sum, _mm_mul_pd (_mm_set1_pd (q[3]), h3));
    sum = _mm_add_pd (sum, _mm_mul_pd (_mm_set1_pd (q[4]), h4));
    sum = _mm_add_pd (sum, _mm_mul_pd (_mm_set1_pd (q[5]), h5));
    const __m128d y = _mm_mul_pd (_mm_set1_pd (sign), _mm_mul_pd (_mm_set1_pd (2.0), sum));
    const __m128 f = _mm_cvtpd_ps (y);
    _mm_storel_pi (reinterpret_cast<__m64*> (out), f);
}

// Tells whether both history samples share a region and passes its signed code back. The code is
// meaningful only when the result is true: it may be written on failure too, and non-finite
// history leaves it untouched.
inline bool historyInOneRegion (int K, double x1, double x2, int& code) noexcept
{
    if (! std::isfinite (x1) || ! std::isfinite (x2))
        return false;
    if (K == 4)
    {
        // Boundaries go to the outer cell: x1 = -1.0 has magnitude 1.0, which gives 2 and then -2,
        // and fits accepts -1.0 for -2 as well. Negative zero is not below zero, so it stays in
        // region 1.
        const double a = std::fabs (x1);
        code = a < 1.0 ? 1 : (a < 2.0 ? 2 : (a < 4.0 ? 3 : 4));
        if (x1 < 0.0)
            code = -code;
        return QuinticVectorCandidate<4>::fits (x2, code == -4 ? -4 : code);
    }
    code = Polynomial::region (x1);
    return Polynomial::region (x2) == code;
}

constexpr size_t segment = 64;

// 0.965 x each input and its region code (Polynomial::region), 0 for a non-finite value; two
// samples a step in SSE2 (the code is summed from the cell thresholds as a small double).
inline void scaleAndClassify (const float* in, double* scaled, int* codes, size_t m) noexcept
{
    const __m128d scale = _mm_set1_pd (0.965), magnitude = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffff));
    const __m128d one = _mm_set1_pd (1.0), two = _mm_set1_pd (2.0), four = _mm_set1_pd (4.0);
    const __m128d largest = _mm_set1_pd (1.7976931348623157e308), negative = _mm_set1_pd (-0.0);
    size_t j = 0;
    for (; j + 2 <= m; j += 2)
    {
        // Loads exactly two floats (8 bytes), so the last pair does not read past the input.
        const __m128d u =
            _mm_mul_pd (scale, _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 ((const __m128i*)(in + j)))));
        const __m128d a = _mm_and_pd (u, magnitude);
        // Counts thresholds reached, starting from 1: magnitude 2.5 passes 1 and 2 but not 4,
        // giving 3. The compare masks select either 1.0 or 0.0 to add.
        __m128d c = _mm_add_pd (one, _mm_and_pd (_mm_cmpge_pd (a, one), one));
        c = _mm_add_pd (c, _mm_and_pd (_mm_cmpge_pd (a, two), one));
        c = _mm_add_pd (c, _mm_and_pd (_mm_cmpge_pd (a, four), one));
        // Flips the sign bit for negative inputs, turning 3 into -3. The comparison is false for
        // -0.0, which keeps code 1.
        c = _mm_xor_pd (c, _mm_and_pd (_mm_cmplt_pd (u, _mm_setzero_pd()), negative));
        // The comparison is false for infinity and NaN, so their code is masked to 0, a value no
        // region uses.
        c = _mm_and_pd (c, _mm_cmple_pd (a, largest));
        _mm_storeu_pd (scaled + j, u);
        _mm_storel_epi64 ((__m128i*)(codes + j), _mm_cvttpd_epi32 (c));
    }
    // Takes the last sample of an odd-length segment, with the same code rules as the pairs.
    for (; j < m; ++j)
    {
        const double u = 0.965 * (double)in[j];
        scaled[j] = u;
        codes[j] = std::isfinite (u) ? Polynomial::region (u) : 0;
    }
}
} // namespace

template <int K>
template <bool CollectStats>
void QuinticVectorCandidate<K>::blockOn (QuinticLazy& stage, const float* in, float* out, size_t n,
                                         QuinticVectorStats* stats) noexcept
{
    // J4b needs AVX2 for its wide runs and its generic step; without it every sample is an I step.
    const bool wide = (K == 5) && GraveloxDSP::cpuFeatures()->avx2;
    if (K == 5 && ! wide)
    {
        for (size_t k = 0; k < n; ++k)
            out[k] = stage.process (in[k]);
        if (CollectStats && stats != nullptr)
            stats->scalarSteps += n;
        return;
    }

    // Segments of up to 64 samples: their scaled inputs and region codes first (no branches),
    // then the runs, which never cross a segment end (a run split there gives the same samples).
    double window[2 + segment];
    alignas (16) double scaled[segment];
    int codes[segment];
    for (size_t s0 = 0; s0 < n; s0 += segment)
    {
        const size_t m = n - s0 < segment ? n - s0 : segment;
        scaleAndClassify (in + s0, scaled, codes, m);
        float* const dst = out + s0;
        size_t h = 0;
        while (h < m)
        {
            auto& history = stage.history;
            int code = 0;
            size_t r = 0;
            // A run needs both history samples in one region, since each output depends on three
            // inputs. Region codes are never 0, so a non-finite sample always ends the run.
            if (historyInOneRegion (K, history.lastInput, history.previousInput, code))
                while (h + r < m && codes[h + r] == code)
                    ++r;

            // The sample left the region, or the history straddles two. With history 0.8, 0.9 and
            // scaled inputs 1.1, 1.2, 1.3, the first two are stepped alone and 1.3 starts a run,
            // because 1.1 and 1.2 are then the history.
            if (r == 0)
            {
                // The closed form is already ruled out here, so K = 5 goes straight to the clear
                // or general step instead of testing the regions again in process.
                if (K == 5)
                {
                    if (codes[h] == 0)
                    {
                        stage.clear();
                        dst[h] = 0.0f;
                    }
                    else
                    {
                        stage.materialize();
                        const double y = history.process (scaled[h], CurveFn{}, FirstFn{}, SecondFn{},
                                                          GraveloxADAA2::GaussianNear{});
                        dst[h] = (float)y;
                    }
                }
                else
                {
                    dst[h] = stage.process (in[s0 + h]);
                }
                if (CollectStats && stats != nullptr)
                    ++stats->scalarSteps;
                ++h;
                continue;
            }

            const int k = code < 0 ? -code : code;
            const double sign = code < 0 ? -1.0 : 1.0;
            // Both values are taken before the history is overwritten. In a run of one sample, the
            // older value is the previous lastInput.
            const double newest = scaled[h + r - 1];
            const double older = r >= 2 ? scaled[h + r - 2] : history.lastInput;
            if (k == 4)
            {
                const float y = (float)sign;
                for (size_t i = 0; i < r; ++i)
                    dst[h + i] = y;
            }
            else
            {
                const double start = Polynomial::cells()[(size_t)(k - 1)].start;
                const auto& row = (*stage.coefficientBank)[(size_t)(k - 1)];
                const double inverseWidth = row.inverseWidth;
                // Two history positions precede the run, so window[i + 2] belongs to output i. The
                // order is oldest first: previousInput, then lastInput.
                window[0] = (std::fabs (history.previousInput) - start) * inverseWidth;
                window[1] = (std::fabs (history.lastInput) - start) * inverseWidth;
                for (size_t i = 0; i < r; ++i)
                    window[2 + i] = (std::fabs (scaled[h + i]) - start) * inverseWidth;

                size_t i = 0;
                if (wide)
                {
                    // Rounds down to a multiple of 4, as quinticWide requires. A run of 11 gives 8
                    // wide outputs, one pair (8 and 9) and one scalar output (10).
                    const size_t groups = r & ~size_t (3);
                    quinticWide (window, row.q.data(), sign, dst + h, groups);
                    i = groups;
                }
                for (; i + 2 <= r; i += 2)
                    localPair (window + i, row.q, sign, dst + h + i);
                // localValue takes the newest position first, so the window indices are passed in
                // descending order.
                if (i < r)
                    dst[h + i] =
                        (float)(sign * QuinticLazy::localValue (row.q, window[i + 2], window[i + 1], window[i]));
            }
            // The run advanced the inputs only. This flag makes the next materialize rebuild the
            // anti-derivative fields from the two inputs stored here.
            stage.pending = true;
            history.previousInput = older;
            history.lastInput = newest;
            if (CollectStats && stats != nullptr)
            {
                ++stats->runs;
                stats->runSamples += r;
            }
            h += r;
        }
    }
}

// The body of blockOn lives in this file, so another K or flag value needs its own instantiation
// here and a matching extern declaration in the header.
template void QuinticVectorCandidate<1>::blockOn<false> (QuinticLazy&, const float*, float*, size_t,
                                                         QuinticVectorStats*) noexcept;
template void QuinticVectorCandidate<4>::blockOn<false> (QuinticLazy&, const float*, float*, size_t,
                                                         QuinticVectorStats*) noexcept;
template void QuinticVectorCandidate<5>::blockOn<false> (QuinticLazy&, const float*, float*, size_t,
                                                         QuinticVectorStats*) noexcept;
template void QuinticVectorCandidate<1>::blockOn<true> (QuinticLazy&, const float*, float*, size_t,
                                                        QuinticVectorStats*) noexcept;
template void QuinticVectorCandidate<4>::blockOn<true> (QuinticLazy&, const float*, float*, size_t,
                                                        QuinticVectorStats*) noexcept;
template void QuinticVectorCandidate<5>::blockOn<true> (QuinticLazy&, const float*, float*, size_t,
                                                        QuinticVectorStats*) noexcept;
} // namespace GraveloxTanhComparison

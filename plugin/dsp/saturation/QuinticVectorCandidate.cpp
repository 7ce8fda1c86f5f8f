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
    const __m128d a = _mm_loadu_pd (w), b = _mm_loadu_pd (w + 1), c = _mm_loadu_pd (w + 2);
    const __m128d e1 = _mm_add_pd (_mm_add_pd (c, b), a);
    const __m128d e2 = _mm_add_pd (_mm_mul_pd (b, a), _mm_add_pd (_mm_mul_pd (c, a), _mm_mul_pd (c, b)));
    const __m128d e3 = _mm_mul_pd (_mm_mul_pd (c, b), a);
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

inline bool historyInOneRegion (int K, double x1, double x2, int& code) noexcept
{
    if (! std::isfinite (x1) || ! std::isfinite (x2))
        return false;
    if (K == 4)
    {
        const double a = std::fabs (x1);
        code = a < 1.0 ? 1 : (a < 2.0 ? 2 : (a < 4.0 ? 3 : 4));
        if (x1 < 0.0)
            code = -code;
        return QuinticVectorCandidate<4>::fits (x2, code == -4 ? -4 : code);
    }
    code = Polynomial::region (x1);
    return Polynomial::region (x2) == code;
}

inline bool inRegion (double u, int code) noexcept
{
    return std::isfinite (u) && Polynomial::region (u) == code;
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

    double window[2 + 64];
    size_t h = 0;
    while (h < n)
    {
        auto& history = stage.history;
        int code = 0;
        size_t r = 0;
        if (historyInOneRegion (K, history.lastInput, history.previousInput, code))
        {
            while (h + r < n && r < 64)
            {
                const double u = 0.965 * (double)in[h + r];
                if (! inRegion (u, code))
                    break;
                window[2 + r] = u;
                ++r;
            }
        }

        if (r == 0)
        {
            if (K == 5)
            {
                const float v = in[h];
                if (! std::isfinite (v))
                {
                    stage.clear();
                    out[h] = 0.0f;
                }
                else
                {
                    stage.materialize();
                    const double y = history.process (0.965 * (double)v, CurveFn{}, FirstFn{}, SecondFn{},
                                                      GraveloxADAA2::GaussianNear{});
                    out[h] = (float)y;
                }
            }
            else
            {
                out[h] = stage.process (in[h]);
            }
            if (CollectStats && stats != nullptr)
                ++stats->scalarSteps;
            ++h;
            continue;
        }

        const int k = code < 0 ? -code : code;
        const double sign = code < 0 ? -1.0 : 1.0;
        const double newest = window[2 + r - 1];
        const double older = r >= 2 ? window[2 + r - 2] : history.lastInput;
        if (k == 4)
        {
            const float y = (float)sign;
            for (size_t i = 0; i < r; ++i)
                out[h + i] = y;
        }
        else
        {
            const double start = Polynomial::cells()[(size_t)(k - 1)].start;
            const auto& row = (*stage.coefficientBank)[(size_t)(k - 1)];
            window[0] = (std::fabs (history.previousInput) - start) * row.inverseWidth;
            window[1] = (std::fabs (history.lastInput) - start) * row.inverseWidth;
            for (size_t i = 0; i < r; ++i)
                window[2 + i] = (std::fabs (window[2 + i]) - start) * row.inverseWidth;

            size_t i = 0;
            if (wide)
            {
                const size_t groups = r & ~size_t (3);
                quinticWide (window, row.q.data(), sign, out + h, groups);
                i = groups;
            }
            for (; i + 2 <= r; i += 2)
                localPair (window + i, row.q, sign, out + h + i);
            if (i < r)
                out[h + i] = (float)(sign * QuinticLazy::localValue (row.q, window[i + 2], window[i + 1], window[i]));
        }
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

#include "dsp/compressor/SidechainNonlinearityNative.h"

#include <cmath>
#include <immintrin.h>

namespace
{
float atanPolynomial (float z) noexcept
{
    return (((((0.00809089933f * z - 0.0381286889f) * z + 0.0857176706f) * z - 0.136202186f) * z + 0.19923082f) * z -
            0.333310366f) *
               z +
           1.0f;
}

double atanPolynomial (double z) noexcept
{
    return (((((0.008090899480654359 * z - 0.038128689129851526) * z + 0.08571767159615323) * z - 0.13620218708859239) *
                 z +
             0.19923082105789314) *
                z -
            0.33331035251880853) *
               z +
           1.0;
}
} // namespace

double SidechainNonlinearityNative::process (double x) noexcept
{
    if (! std::isfinite (x) || x <= 0.0)
        return 0.0;
    if (x >= 1e8)
        return ceiling;

    if (x < 1e-30)
    {
        // Too small for float: same curve in double.
        const double u = x + x * x;
        return 1.6 * u * atanPolynomial (u * u);
    }

    const float xf = static_cast<float> (x);
    const float u = xf + xf * xf;
    float angle;
    if (u <= 1.0f)
        angle = u * atanPolynomial (u * u);
    else
        angle = 1.5707964f - atanPolynomial (1.0f / (u * u)) / u;
    return static_cast<double> (1.6f * angle);
}

void SidechainNonlinearityNative::processBlock (const float* x, double* out, int n) noexcept
{
    // The float path's operations in the same order, four lanes wide; both arc tangent branches
    // are computed and one is kept per lane.
    const auto poly = [] (__m128 z)
    {
        __m128 p = _mm_sub_ps (_mm_mul_ps (_mm_set1_ps (0.00809089933f), z), _mm_set1_ps (0.0381286889f));
        p = _mm_add_ps (_mm_mul_ps (p, z), _mm_set1_ps (0.0857176706f));
        p = _mm_sub_ps (_mm_mul_ps (p, z), _mm_set1_ps (0.136202186f));
        p = _mm_add_ps (_mm_mul_ps (p, z), _mm_set1_ps (0.19923082f));
        p = _mm_sub_ps (_mm_mul_ps (p, z), _mm_set1_ps (0.333310366f));
        return _mm_add_ps (_mm_mul_ps (p, z), _mm_set1_ps (1.0f));
    };
    const __m128 lowest = _mm_set1_ps (1e-29f), highest = _mm_set1_ps (1e8f), one = _mm_set1_ps (1.0f);

    int j = 0;
    for (; j + 4 <= n; j += 4)
    {
        const __m128 v = _mm_loadu_ps (x + j);
        // Lanes wide only when 1e-29 <= x < 1e8 in every lane (false for NaN); else the scalar form.
        const __m128 inside = _mm_and_ps (_mm_cmpge_ps (v, lowest), _mm_cmplt_ps (v, highest));
        if (_mm_movemask_ps (inside) != 0xf)
        {
            for (int k = 0; k < 4; ++k)
                out[j + k] = process (static_cast<double> (x[j + k]));
            continue;
        }
        const __m128 u = _mm_add_ps (v, _mm_mul_ps (v, v));
        const __m128 u2 = _mm_mul_ps (u, u);
        const __m128 useSmall = _mm_cmple_ps (u, one);
        const int smallLanes = _mm_movemask_ps (useSmall);
        __m128 angle;
        // Levels mostly stay on one side of u = 1 for a while: skip the branch no lane takes.
        if (smallLanes == 0xf)
            angle = _mm_mul_ps (u, poly (u2));
        else
        {
            const __m128 large = _mm_sub_ps (_mm_set1_ps (1.5707964f), _mm_div_ps (poly (_mm_div_ps (one, u2)), u));
            if (smallLanes == 0)
                angle = large;
            else
            {
                const __m128 small = _mm_mul_ps (u, poly (u2));
                angle = _mm_or_ps (_mm_and_ps (useSmall, small), _mm_andnot_ps (useSmall, large));
            }
        }
        const __m128 r = _mm_mul_ps (_mm_set1_ps (1.6f), angle);
        _mm_storeu_pd (out + j, _mm_cvtps_pd (r));
        _mm_storeu_pd (out + j + 2, _mm_cvtps_pd (_mm_movehl_ps (r, r)));
    }
    for (; j < n; ++j)
        out[j] = process (static_cast<double> (x[j]));
}

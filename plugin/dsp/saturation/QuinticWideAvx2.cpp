// Built with -mavx2 -mfma; only called after the run-time AVX2 check. No shared inline code.
#include "dsp/saturation/QuinticWide.h"

#include <immintrin.h>

namespace GraveloxTanhComparison
{
// Lane i of a, b and c holds x2, x1 and x for output j + i. The overlapping loads read count + 2
// window entries: for count = 8 the last group reads up to window[9].
void quinticWide (const double* window, const double* q, double sign, float* out, size_t count) noexcept
{
    const __m256d q0 = _mm256_set1_pd (q[0]), q1 = _mm256_set1_pd (q[1]), q2 = _mm256_set1_pd (q[2]);
    const __m256d q3 = _mm256_set1_pd (q[3]), q4 = _mm256_set1_pd (q[4]), q5 = _mm256_set1_pd (q[5]);
    // Folds the factor 2 and the sign into one multiplier; scaling by 2 or -2 adds no rounding of
    // its own.
    const __m256d scale = _mm256_set1_pd (2.0 * sign);
    // Each step writes four floats, so a count of 6 would write 8.
    for (size_t j = 0; j < count; j += 4)
    {
        const __m256d a = _mm256_loadu_pd (window + j);
        const __m256d b = _mm256_loadu_pd (window + j + 1);
        const __m256d c = _mm256_loadu_pd (window + j + 2);
        const __m256d e1 = _mm256_add_pd (_mm256_add_pd (c, b), a);
        // The grouping matches QuinticLazy::localValue; only operands of commutative operations
        // are swapped.
        const __m256d e2 =
            _mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (c, a), _mm256_mul_pd (c, b)), _mm256_mul_pd (b, a));
        const __m256d e3 = _mm256_mul_pd (a, _mm256_mul_pd (c, b));
        const __m256d h2 = _mm256_sub_pd (_mm256_mul_pd (e1, e1), e2);
        const __m256d h3 = _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (e1, h2), _mm256_mul_pd (e1, e2)), e3);
        const __m256d h4 =
            _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (e1, h3), _mm256_mul_pd (e2, h2)), _mm256_mul_pd (e1, e3));
        const __m256d h5 =
            _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (e1, h4), _mm256_mul_pd (e2, h3)), _mm256_mul_pd (e3, h2));
        // Terms are added from q0 upwards, in the scalar order.
        __m256d sum = _mm256_add_pd (_mm256_mul_pd (q1, e1), q0);
        sum = _mm256_add_pd (sum, _mm256_mul_pd (q2, h2));
        sum = _mm256_add_pd (sum, _mm256_mul_pd (q3, h3));
        sum = _mm256_add_pd (sum, _mm256_mul_pd (q4, h4));
        sum = _mm256_add_pd (sum, _mm256_mul_pd (q5, h5));
        _mm_storeu_ps (out + j, _mm256_cvtpd_ps (_mm256_mul_pd (sum, scale)));
    }
}
} // namespace GraveloxTanhComparison

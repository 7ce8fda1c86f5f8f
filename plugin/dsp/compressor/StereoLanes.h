#pragma once

// Small helpers of the stereo lane code: a pair's two channels in the two lanes of an SSE2 register,
// the left channel in the low lane.

#include <emmintrin.h>

namespace GraveloxStereoLanes
{
constexpr double twoOverPi = 0.6366197723675814;
constexpr double flushLimit = 9.99999993922529e-09; ///< smaller magnitudes flush to 0

inline __m128d lanes (double l, double r) noexcept
{
    return _mm_set_pd (r, l);
}

inline double low (__m128d v) noexcept
{
    return _mm_cvtsd_f64 (v);
}

inline double high (__m128d v) noexcept
{
    return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v));
}

/** a where mask is set, b elsewhere. */
inline __m128d select (__m128d mask, __m128d a, __m128d b) noexcept
{
    return _mm_or_pd (_mm_and_pd (mask, a), _mm_andnot_pd (mask, b));
}
} // namespace GraveloxStereoLanes

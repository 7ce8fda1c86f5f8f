#pragma once

#include "dsp/saturation/QuinticLazy.h"

#include <cstddef>

namespace GraveloxTanhComparison
{
/** Optional counters of a block tanh call. */
struct QuinticVectorStats
{
    size_t runs = 0;        ///< closed-form runs evaluated
    size_t runSamples = 0;  ///< samples inside those runs
    size_t scalarSteps = 0; ///< samples taken one at a time
};

/** Block tanh kernels over 32-sample chunks that give exactly the outputs and final state of
    QuinticLazy::process, evaluating runs inside one cell several samples at a time.
    K = 1 "J1" (2-wide), 4 "J4" (2-wide, range test by fits), 5 "J4b" (4-wide with AVX2). */
template <int K> struct QuinticVectorCandidate
{
    /** Whether scaled input v is finite and lies in the region of code (1, 2, 3, 4, -1, -2, -3;
        any other code means v <= -4). Boundaries belong to the cell farther from zero. */
    static bool fits (double v, int code) noexcept
    {
        if (! (v >= -1.7976931348623157e308 && v <= 1.7976931348623157e308))
            return false;
        switch (code)
        {
            case 1:
                return v >= 0.0 && v < 1.0;
            case 2:
                return v >= 1.0 && v < 2.0;
            case 3:
                return v >= 2.0 && v < 4.0;
            case 4:
                return v >= 4.0;
            case -1:
                return v > -1.0 && v < 0.0;
            case -2:
                return v > -2.0 && v <= -1.0;
            case -3:
                return v > -4.0 && v <= -2.0;
            default:
                return v <= -4.0;
        }
    }

    /** out[k] = stage.process (in[k]) for k < n, leaving the stage as those calls would.
        With CollectStats the counters in stats (if not null) are advanced. */
    template <bool CollectStats>
    static void blockOn (QuinticLazy& stage, const float* in, float* out, size_t n, QuinticVectorStats* stats) noexcept;
};

extern template void QuinticVectorCandidate<1>::blockOn<false> (QuinticLazy&, const float*, float*, size_t,
                                                                QuinticVectorStats*) noexcept;
extern template void QuinticVectorCandidate<4>::blockOn<false> (QuinticLazy&, const float*, float*, size_t,
                                                                QuinticVectorStats*) noexcept;
extern template void QuinticVectorCandidate<5>::blockOn<false> (QuinticLazy&, const float*, float*, size_t,
                                                                QuinticVectorStats*) noexcept;
extern template void QuinticVectorCandidate<1>::blockOn<true> (QuinticLazy&, const float*, float*, size_t,
                                                               QuinticVectorStats*) noexcept;
extern template void QuinticVectorCandidate<4>::blockOn<true> (QuinticLazy&, const float*, float*, size_t,
                                                               QuinticVectorStats*) noexcept;
extern template void QuinticVectorCandidate<5>::blockOn<true> (QuinticLazy&, const float*, float*, size_t,
                                                               QuinticVectorStats*) noexcept;
} // namespace GraveloxTanhComparison

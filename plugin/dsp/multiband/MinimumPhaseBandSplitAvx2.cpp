#include "dsp/multiband/MinimumPhaseBandSplit.h"

#include <immintrin.h>

namespace GraveloxMinimumPhaseAvx2
{
using GraveloxMinimumPhase::Frame;
using GraveloxMinimumPhase::Section;
using GraveloxMinimumPhase::State;
using GraveloxMinimumPhase::States;

namespace
{
/** A section's coefficients broadcast to the four lanes. */
struct Coefficients
{
    __m256d a1, a2, a3;
};

/** One section step on all four lanes, in the scalar step's operation order; returns the band-pass. */
inline __m256d section (const Coefficients& s, State& st, __m256d v, __m256d& lp) noexcept
{
    const __m256d ic1 = _mm256_load_pd (st.ic1);
    const __m256d ic2 = _mm256_load_pd (st.ic2);
    const __m256d d = _mm256_sub_pd (v, ic2);
    const __m256d bp = _mm256_add_pd (_mm256_mul_pd (s.a1, ic1), _mm256_mul_pd (s.a2, d));
    lp = _mm256_add_pd (_mm256_add_pd (ic2, _mm256_mul_pd (s.a2, ic1)), _mm256_mul_pd (s.a3, d));
    const __m256d two = _mm256_set1_pd (2.0);
    _mm256_store_pd (st.ic1, _mm256_sub_pd (_mm256_mul_pd (two, bp), ic1));
    _mm256_store_pd (st.ic2, _mm256_sub_pd (_mm256_mul_pd (two, lp), ic2));
    return bp;
}

inline __m256d lowPass (const Coefficients& s, State& st, __m256d v) noexcept
{
    __m256d lp;
    section (s, st, v, lp);
    return lp;
}

inline __m256d allpass (const Coefficients& s, State& st, __m256d v) noexcept
{
    __m256d lp;
    const __m256d bp = section (s, st, v, lp);
    return _mm256_sub_pd (v, _mm256_mul_pd (_mm256_set1_pd (2.8284271247461903), bp));
}
} // namespace

void step (const Section* sections, States& states, int count, const Frame& input, Frame* segments) noexcept
{
    Coefficients k[10];
    for (int c = 0; c < count; ++c)
        k[c] = { _mm256_set1_pd (sections[c].a1), _mm256_set1_pd (sections[c].a2), _mm256_set1_pd (sections[c].a3) };

    __m256d x = _mm256_load_pd (input.v);
    __m256d previous = _mm256_setzero_pd();
    for (int c = 0; c < count; ++c)
    {
        __m256d lp = lowPass (k[c], states.lowPass2[c], lowPass (k[c], states.lowPass1[c], x));
        for (int j = c + 1; j < count; ++j)
            lp = allpass (k[j], states.compensation[c][j], lp);
        _mm256_store_pd (segments[c].v, _mm256_sub_pd (lp, previous));
        previous = lp;
        x = allpass (k[c], states.allpass[c], x);
    }
    _mm256_store_pd (segments[count].v, _mm256_sub_pd (x, previous));
}
} // namespace GraveloxMinimumPhaseAvx2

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
    if (count < 1 || count > 10)
        return;
    Coefficients k[10];
    for (int c = 0; c < count; ++c)
        k[c] = { _mm256_set1_pd (sections[c].a1), _mm256_set1_pd (sections[c].a2), _mm256_set1_pd (sections[c].a3) };

    // The scalar step's operations on the same values, issued crossover by crossover: every
    // compensation allpass of crossover c runs on all lower low-passes at once, so the running
    // allpass chain of the input is never queued behind a long compensation chain.
    __m256d lp[10];
    __m256d x = _mm256_load_pd (input.v);
    for (int c = 0; c < count; ++c)
    {
        lp[c] = lowPass (k[c], states.lowPass2[c], lowPass (k[c], states.lowPass1[c], x));
        for (int i = 0; i < c; ++i)
            lp[i] = allpass (k[c], states.compensation[i][c], lp[i]);
        x = allpass (k[c], states.allpass[c], x);
    }
    _mm256_store_pd (segments[0].v, lp[0]);
    for (int c = 1; c < count; ++c)
        _mm256_store_pd (segments[c].v, _mm256_sub_pd (lp[c], lp[c - 1]));
    _mm256_store_pd (segments[count].v, _mm256_sub_pd (x, lp[count - 1]));
}
} // namespace GraveloxMinimumPhaseAvx2

/*
 * Splits four parallel signals, sample by sample, into count + 1 bands that add up to the
 * allpassed input, apart from rounding. process() redesigns sections whose crossover frequency
 * changed, then hands them and the persistent filter states to the scalar or AVX2 step. prepare()
 * sets the rate used by those designs, clears sections and states, and picks the step.
 */
#include "dsp/multiband/MinimumPhaseBandSplit.h"

#include "dsp/CpuFeatures.h"

#include <algorithm>
#include <cmath>

namespace GraveloxMinimumPhase
{
namespace
{
constexpr double twoK = 2.8284271247461903; // 2 x sqrt 2

/** One section step on lane i; returns the band-pass output, lp gets the low-pass one. */
inline double section (const Section& s, State& st, int i, double v, double& lp) noexcept
{
    const double ic1 = st.ic1[i], ic2 = st.ic2[i];
    const double bp = s.a1 * ic1 + s.a2 * (v - ic2);
    lp = ic2 + s.a2 * ic1 + s.a3 * (v - ic2);
    st.ic1[i] = 2.0 * bp - ic1;
    st.ic2[i] = 2.0 * lp - ic2;
    return bp;
}

inline double lowPass (const Section& s, State& st, int i, double v) noexcept
{
    double lp = 0.0;
    section (s, st, i, v, lp);
    return lp;
}

inline double allpass (const Section& s, State& st, int i, double v) noexcept
{
    double lp = 0.0;
    // With damping sqrt 2 this flips the sign of the numerator's damping term, so the gain stays 1
    // and only the phase turns.
    return v - twoK * section (s, st, i, v, lp);
}
} // namespace

void stepScalar (const Section* sections, States& states, int count, const Frame& input, Frame* segments) noexcept
{
    for (int i = 0; i < 4; ++i)
    {
        double x = input.v[i];
        double previous = 0.0;
        for (int c = 0; c < count; ++c)
        {
            double lp = lowPass (sections[c], states.lowPass2[c], i, lowPass (sections[c], states.lowPass1[c], i, x));
            // Later crossovers turn the phase of x too, so each low-pass needs the same allpasses
            // before the subtraction. With count 3, c = 0 runs j = 1 and 2.
            for (int j = c + 1; j < count; ++j)
                lp = allpass (sections[j], states.compensation[c][j], i, lp);
            // The differences telescope: count 2 gives lp0, lp1 - lp0 and x - lp1.
            segments[c].v[i] = lp - previous;
            previous = lp;
            x = allpass (sections[c], states.allpass[c], i, x);
        }
        segments[count].v[i] = x - previous;
    }
}
} // namespace GraveloxMinimumPhase

using namespace GraveloxMinimumPhase;

void MinimumPhaseBandSplit::prepare (double sampleRate) noexcept
{
    minimumPhaseSampleRate = sampleRate > 8000.0 ? sampleRate : 8000.0;
    reset();
    setVariant (Variant::avx2);
}

void MinimumPhaseBandSplit::reset() noexcept
{
    for (auto& s : minimumPhaseSections)
        s = Section{};
    states = States{};
}

void MinimumPhaseBandSplit::setVariant (Variant v) noexcept
{
    variant = v == Variant::avx2 && GraveloxDSP::cpuFeatures()->avx2 ? Variant::avx2 : Variant::scalar;
}

Section MinimumPhaseBandSplit::design (float frequencyHz, double sampleRate) noexcept
{
    constexpr double pi = 3.141592653589793;
    const double f = frequencyHz > 20.0f ? (double)frequencyHz : 20.0;
    // The 0.45 limit stays clear of tan's pole at half the rate: 30000 Hz at 48000 is designed as
    // 21600.
    const double g = std::tan (pi * std::min (0.45 * sampleRate, f) / sampleRate);
    Section s;
    s.a1 = 1.0 / ((1.4142135623730951 + g) * g + 1.0);
    s.a2 = g * s.a1;
    s.a3 = g * g * s.a1;
    // Stores the request, not the clamped value, because process() compares requests: 10 Hz is
    // designed as 20 but must match 10 next time.
    s.designedHz = frequencyHz;
    return s;
}

void MinimumPhaseBandSplit::process (const Frame& input, int count, const float* crossoverHz, Frame* segments) noexcept
{
    if (count < 1 || count > 10)
        return;
    for (int c = 0; c < count; ++c)
        if (crossoverHz[c] != minimumPhaseSections[c].designedHz)
            minimumPhaseSections[c] = design (crossoverHz[c], minimumPhaseSampleRate);

    if (variant == Variant::avx2)
        GraveloxMinimumPhaseAvx2::step (minimumPhaseSections, states, count, input, segments);
    else
        stepScalar (minimumPhaseSections, states, count, input, segments);
}

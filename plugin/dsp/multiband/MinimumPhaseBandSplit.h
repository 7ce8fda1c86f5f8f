#pragma once

// Latency-free band split: a tree of fourth-order Linkwitz-Riley low-passes with allpass
// compensation. Included by baseline and AVX2 translation units alike, so it holds only aggregates
// and declarations.

#include <cstdint>

namespace GraveloxMinimumPhase
{
/** Coefficients of one second-order state-variable section (damping sqrt 2). */
struct Section
{
    double a1 = 1.0;
    double a2 = 0.0;
    double a3 = 0.0;
    float designedHz = -1.0f; ///< the crossover frequency the coefficients were made for; -1 forces a design
};

/** One section's state for the four signals side by side: main L, main R, detector L, detector R. */
struct alignas (32) State
{
    double ic1[4];
    double ic2[4];
};

/** Every filter state of the tree. */
struct States
{
    State allpass[10];          ///< per crossover: the split's running input
    State lowPass1[10];         ///< per crossover: first Butterworth stage
    State lowPass2[10];         ///< per crossover: second Butterworth stage
    State compensation[10][10]; ///< [c][j], j > c: allpass of crossover j after the low-pass of c
};

/** Four signals of one sample, or of one segment of one sample. */
struct alignas (32) Frame
{
    double v[4];
};

/** Splits one sample of four signals into count + 1 segments (count 1..10). The sections must be
    designed for the current frequencies. */
using StepFunction = void (*) (const Section* sections, States& states, int count, const Frame& input,
                               Frame* segments) noexcept;

/** The scalar step (x86-64 baseline). */
void stepScalar (const Section* sections, States& states, int count, const Frame& input, Frame* segments) noexcept;
} // namespace GraveloxMinimumPhase

namespace GraveloxMinimumPhaseAvx2
{
/** The step with the four signals in one 256-bit register; needs avx2. Equals stepScalar bit for bit. */
void step (const GraveloxMinimumPhase::Section* sections, GraveloxMinimumPhase::States& states, int count,
           const GraveloxMinimumPhase::Frame& input, GraveloxMinimumPhase::Frame* segments) noexcept;
} // namespace GraveloxMinimumPhaseAvx2

/** The minimum-phase band split of the host instance: sample rate, the ten crossover sections and
    every filter state, with the step chosen once from the CPU record. Plain value object; adds no
    latency. */
struct MinimumPhaseBandSplit
{
    enum class Variant
    {
        scalar,
        avx2
    };

    double minimumPhaseSampleRate = 8000.0; ///< max(sample rate, 8000)
    GraveloxMinimumPhase::Section minimumPhaseSections[10];
    GraveloxMinimumPhase::States states{};
    Variant variant = Variant::scalar;

    /** Stores the rate, resets, and picks the vector step when AVX2 is usable. */
    void prepare (double sampleRate) noexcept;
    /** Every section back to a1 = 1, a2 = a3 = 0, designedHz = -1; every state 0. */
    void reset() noexcept;
    /** Forces a variant (tests, benchmarks); avx2 falls back to scalar on a CPU without it. */
    void setVariant (Variant v) noexcept;

    /** One sample: redesigns the sections whose frequency moved, then splits input (main L, main R,
        detector L, detector R) into count + 1 segments, count 1..10 (others do nothing). */
    void process (const GraveloxMinimumPhase::Frame& input, int count, const float* crossoverHz,
                  GraveloxMinimumPhase::Frame* segments) noexcept;

    /** The section coefficients for a frequency, clamped to 20 Hz .. 0.45 x rate. */
    static GraveloxMinimumPhase::Section design (float frequencyHz, double sampleRate) noexcept;
};

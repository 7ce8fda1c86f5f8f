#pragma once

#include "dsp/filters/BiquadFilter.h"

/** One complete filter configuration of a sidechain-equaliser point for one channel: up to 64
    double-precision biquad sections (Direct Form I) whose coefficients can glide linearly to a new
    design. Plain value: no heap, no virtual calls. Designs run only when settings change; the
    per-sample path uses no transcendental function. Adds no delay beyond the filters' phase. */
struct SidechainEQCascadeCore
{
    static constexpr int maxSections = 64;

    /** One biquad with a coefficient ramp; coefficients are b0, b1, b2, a1, a2 with a0 = 1. */
    struct Section
    {
        double current[5]{ 1.0, 0.0, 0.0, 0.0, 0.0 };
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        double target[5]{ 1.0, 0.0, 0.0, 0.0, 0.0 };
        double step[5]{};
        int rampRemaining = 0;

        /** Designs one section (arguments already limited) and installs it through setTarget; an invalid
            design makes the section a wire at once. firstOrder applies to the cuts and shelves only. */
        void configure (double sampleRate, FilterType type, double frequency, double q, double gainDb, bool shelfUsesQ,
                        bool firstOrder, int rampSamples) noexcept;
        /** Installs new coefficients, at once (rampSamples < 1) or along a linear ramp; histories stay. */
        void setTarget (double b0, double b1, double b2, double a1, double a2, int rampSamples) noexcept;
        /** Makes the section a wire at once and clears its histories. */
        void makeUnity() noexcept;

        double process (double x) noexcept
        {
            if (rampRemaining > 0)
            {
                if (--rampRemaining == 0)
                {
                    for (int i = 0; i < 5; ++i)
                        current[i] = target[i];
                }
                else
                {
                    for (int i = 0; i < 5; ++i)
                        current[i] += step[i];
                }
            }
            const double y = current[0] * x + current[1] * x1 + current[2] * x2 - current[3] * y1 - current[4] * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            return y;
        }
    };

    double sampleRate = 44100.0;
    int integerOrder = 2;         ///< integer part n of the quantised slope
    double fractionalOrder = 0.0; ///< fractional part in [0, 1)
    int sectionCount = 1;         ///< sections in use, processed in index order
    int rampSamples = 0;          ///< glide length of in-place changes
    bool configured = false;      ///< holds a complete design later changes may glide from
    FilterType type = Peak;       ///< type of the last ordinary design
    bool harmonicLayout = false;  ///< the sections hold a harmonic series
    Section sections[maxSections];

    /** Ordinary design (cut, shelf or bell) from integerOrder and fractionalOrder. */
    void setParams (FilterType type, double frequency, double q, double gainDb, bool shelfUsesQ) noexcept;
    /** Low- or high-pass of a fractional slope: blended Butterworth sections plus a six-section tail. */
    void configureFractionalCut (FilterType type, double frequency, double q, int rampSamples) noexcept;
    /** Writes a bell of the given order (1 = cookbook peak) from section index on; advances index. */
    void appendBell (int& index, int order, double frequency, double q, double gainDb, int rampSamples) noexcept;
    /** Harmonic series of count peaking bells (count already limited to what should be built). */
    void setHarmonicSeries (double frequency, double q, double gainDb, double order, double spread,
                            int parity) noexcept;
    /** Every section jumps to its target, clears its histories and stops its ramp. */
    void reset() noexcept;

    /** One sample; a non-finite input resets and yields 0, an unstable section resets and passes x. */
    double processSample (double x) noexcept;
    /** Same results as processSample on each channel; equal section counts are stepped together. */
    static void processStereo (SidechainEQCascadeCore& left, SidechainEQCascadeCore& right, double& l,
                               double& r) noexcept;
    /** In place; same results and final state as processStereo on each of the n pairs in turn.
        left and right must be distinct objects. */
    static void processStereoBlock (SidechainEQCascadeCore& left, SidechainEQCascadeCore& right, double* l, double* r,
                                    int n) noexcept;
    /** count cores in series per channel (left[i] paired with right[i]) over m <= 128 interleaved left/right
        pairs in lr: same as processStereo through cores 0, 1, ... for each pair in turn. Returns the buffer
        holding the result: lr, or scratch (same size) when the last pass wrote there.
        Sections of consecutive cores share passes; a chunk in which some output would trip the
        non-finite or unstable rule is run sample by sample instead. */
    static double* processStereoChainChunk (SidechainEQCascadeCore* const* left, SidechainEQCascadeCore* const* right,
                                            int count, double* lr, double* scratch, int m) noexcept;

    /** Number of bells a harmonic series really uses: stops at the first bell quieter than floorDb
        (or silent); 0 to 64. parity <= 0 all harmonics, 1 odd, >= 2 even. */
    static int harmonicStageCount (double sampleRate, double frequency, double gainDb, int count, double spread,
                                   int parity, double floorDb) noexcept;

private:
    double continueFrom (int start, double y, double x) noexcept;
    /** The fast pass of processStereoChainChunk over whole cores with at most maxSections sections per
        channel, from in to out; false, with every core and in untouched, when the sample-by-sample rules
        must decide. */
    static bool tryChainChunk (SidechainEQCascadeCore* const* left, SidechainEQCascadeCore* const* right, int count,
                               const double* in, double* out, int m) noexcept;
};

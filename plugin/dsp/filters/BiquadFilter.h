#pragma once

/** Filter shapes of the biquad cascade; the numeric values are used by callers and tables.
    Any value outside 0..7 designs a wire. */
enum FilterType : int
{
    LowPass = 0,
    HighPass = 1,
    BandPass = 2, ///< constant skirt gain, peak gain equal to q
    Notch = 3,
    AllPass = 4,
    Peak = 5,
    LowShelf = 6,
    HighShelf = 7
};

/** Cascade of up to eight identical second-order sections in double precision (Audio EQ Cookbook
    designs, Direct Form I). Plain value: no heap, no virtual calls; copying copies the histories.
    Adds no delay beyond the filter's own phase response. */
struct BiquadFilter
{
    static constexpr int maxSections = 8;

    /** One section; coefficients are already divided by a0. */
    struct Biquad
    {
        double sampleRate = 44100.0;
        double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

        /** Sets the rate and clears the histories; the coefficients stay. */
        void prepare (double newSampleRate) noexcept;
        /** Designs this section; histories are untouched. */
        void setParams (FilterType type, double frequencyHz, double q, double gainDb) noexcept;

        /** Unnormalised cookbook terms {n0, n1, n2, d0, d1, d2} of a section from cos w0, sin w0,
            alpha, the amplitude A and the shelf term beta; false for a type without a design. */
        static bool cookbookTerms (FilterType type, double c, double s, double alpha, double A, double beta,
                                   double (&terms)[6]) noexcept;
        double processSample (double x) noexcept
        {
            const double y = ((b0 * x + b1 * x1) + b2 * x2) - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            return y;
        }
        void reset() noexcept { x1 = x2 = y1 = y2 = 0.0; }
        /** Linear magnitude at a frequency in Hz; 1 for a rate of 0 or below. */
        double getMagnitudeForFrequencyBiquad (double frequencyHz) const noexcept;
    };

    double sampleRate = 44100.0;
    int numSections = 0;
    double frequency = 1000.0; ///< last design frequency, kept for callers; not read here
    Biquad sections[maxSections];

    /** Sets the rate and the section count from a filter order (<= 1 gives one section, otherwise
        order / 2 up to eight) and zeroes the active sections, so the output is 0 until setParams. */
    void prepare (double newSampleRate, int order) noexcept;
    /** Gives every active section the same design: N sections are the N-th power of one.
        Arguments are not validated; keep 0 < frequency < rate / 2 and q > 0. */
    void setParams (FilterType type, double frequencyHz, double q, double gainDb) noexcept;
    double processSample (double x) noexcept
    {
        for (int i = 0; i < numSections; ++i)
            x = sections[i].processSample (x);
        return x;
    }
    /** Same results as l = left.processSample (l), r = right.processSample (r). */
    static void processStereo (BiquadFilter& left, BiquadFilter& right, double& l, double& r) noexcept;
    /** In place; same results and final state as processSample on x[0], ..., x[n - 1] in turn. */
    void processBlock (double* x, int n) noexcept;
    /** In place; same results and final state as processStereo on each of the n pairs in turn.
        left and right must be distinct objects. */
    static void processStereoBlock (BiquadFilter& left, BiquadFilter& right, double* l, double* r, int n) noexcept;
    /** count filters in series per channel (left[i] paired with right[i]), in place, in one pass per chunk:
        same results and final state as processStereoBlock for i = 0, 1, ... in turn. */
    static void processStereoChainBlock (BiquadFilter* const* left, BiquadFilter* const* right, int count, double* l,
                                         double* r, int n) noexcept;
    /** processStereoChainBlock on n interleaved pairs (lr[2 i] left, lr[2 i + 1] right), in place. */
    static void processStereoChainInterleaved (BiquadFilter* const* left, BiquadFilter* const* right, int count,
                                               double* lr, int n) noexcept;
    /** Clears the histories of the active sections. */
    void reset() noexcept;
    /** Linear magnitude of the whole cascade at a frequency in Hz (1 with no section). */
    double getMagnitudeForFrequency (double frequencyHz) const noexcept;
};

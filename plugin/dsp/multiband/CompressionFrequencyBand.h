#pragma once

#include <array>

/** Smoothed settings of band 1's range split inside the single-band channel strip: linear ramps of the
    prewarped high-pass and low-pass cut-offs and of their blend amounts, the state-variable coefficients
    derived from them, and the per-channel filter state. Plain value object. */
class CompressionFrequencyBand
{
public:
    /** A linear ramp with the semantics of juce::SmoothedValue<double, Linear>; reaches its target
        exactly on its last step. */
    struct Ramp
    {
        double current = 0.0, target = 0.0, step = 0.0;
        int countdown = 0, length = 0;

        void setLength (int steps) noexcept { length = steps; }
        void setCurrentAndTarget (double v) noexcept;
        void setTarget (double v) noexcept;
        double next() noexcept;
        bool isSmoothing() const noexcept { return countdown > 0; }
    };

    /** Coefficients of a second-order state-variable section with damping sqrt 2. */
    struct Section
    {
        double a1 = 0.0, a2 = 0.0, a3 = 0.0;
        double designedG = -1.0; ///< cut-off the coefficients were computed from
        void design (double g) noexcept;
    };

    /** Opens the band fully for rate fs (at least 8000): edges 20 and 20000 Hz, ramps settled, amounts 0,
        state cleared, ramps of trunc(0.02 x fs) samples. */
    void prepare (double sampleRate) noexcept;

    /** Sets the ramp targets from band 1's sanitised edges; nothing restarts when the edges are unchanged. */
    void setEdges (float lowHz, float highHz) noexcept;

    /** Advances the four ramps by one sample and refreshes coefficients and amounts. */
    void beginFrame() noexcept;

    /** Splits one sample of channel ch (0 or 1) and returns its in-band part; the residual is x - result. */
    float processSample (int ch, float x) noexcept;

    /** n frames of beginFrame, processSample (0, inL[k]) and processSample (1, inR[k]), writing the in-band
        parts to outL and outR (which may be the inputs); same results and state as that loop. */
    void processBlock (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept;

    /** Prewarped cut-off tan(pi x min(0.45 fs, f) / fs). */
    double prewarp (double hz) const noexcept;

    double sampleRate = 48000.0;
    float lastLow = 20.0f, lastHigh = 20000.0f;
    Ramp highPassCutoff, lowPassCutoff, highPassAmountRamp, lowPassAmountRamp;
    Section highPass, lowPass;
    float highPassAmount = 0.0f, lowPassAmount = 0.0f;
    std::array<std::array<double, 4>, 2> state{}; ///< per channel {hp ic1, hp ic2, lp ic1, lp ic2}
};

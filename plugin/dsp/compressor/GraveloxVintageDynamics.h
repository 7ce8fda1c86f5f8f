#pragma once

/** Vintage style timing: attack and release coefficients of its reduction envelope. The envelope
    itself is stepped by the compressor's Vintage path. */
struct GraveloxVintageDynamics
{
    double sampleRate = 44100.0;
    double fadeStep = 0.0; ///< 75 ms linear ramp of activity
    double attackCoef = 0.0;
    double releaseCoef = 0.0;
    double envelope = 0.0; ///< reduction envelope state, dB
    double activity = 0.0; ///< 0..1 fade weight of the style
    double lastAttackMs = 0.0;
    double lastReleaseMs = 0.0;
    bool active = false;            ///< the style is the selected one
    double smoothedReduction = 0.0; ///< dB

    /** Rate (floored at 8000 Hz), fixed values and the times 10 / 50 ms; clears all state. */
    void prepare (double sampleRate) noexcept;
    /** Recomputes the coefficients for attack (0.02..100 ms) and release (1..2000 ms);
        returns at once when both equal the last call. */
    void setTimes (double attackMs, double releaseMs) noexcept;
    /** One step of the 75 ms activity fade. */
    void stepActivity() noexcept;

private:
    void computeTimes (double attackMs, double releaseMs) noexcept;
};

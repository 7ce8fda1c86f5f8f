#pragma once

/** Fat style timing: coefficients and the state of the Fat level envelope, which the compressor's
    Fat path steps. */
struct GraveloxFatDynamics
{
    double sampleRate = 44100.0;
    double attackCoef = 0.0;
    double releaseCoefFast = 0.0;
    double releaseCoefSlow = 0.0;
    double coef90ms = 0.0;
    double coef280ms = 0.0;
    double fadeStep = 0.0; ///< 75 ms linear ramp of activity
    double attackStage = 0.0, output = 0.0, releaseFastState = 0.0, releaseSlowState = 0.0, density = 0.0;
    double activity = 0.0; ///< 0..1 fade weight of the style
    double lastAttackMs = 0.0;
    double lastReleaseMs = 0.0;
    bool active = false; ///< the style is the selected one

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

#pragma once

/** Punch style timing: smooths the gain reduction with a transient-aware attack (transients pass
    with less reduction) and a release that slows down for bass-heavy material. */
struct GraveloxPunchDynamics
{
    double sampleRate = 44100.0;
    double fadeStep = 0.0; ///< 75 ms linear ramp of activity
    double lastAttackMs = 0.0;
    double lastReleaseMs = 0.0;
    double fastCoef = 0.0;       ///< 1.2 ms
    double slowCoef = 0.0;       ///< 22 ms
    double peakCoef = 0.0;       ///< 18 ms
    double powerCoef = 0.0;      ///< 32 ms
    double weightRiseCoef = 0.0; ///< 1 ms
    double weightFallCoef = 0.0; ///< 12 ms
    double lowPass160 = 0.0;
    double energyCoef = 0.0; ///< 35 ms
    double attackCoef1 = 0.0;
    double attackCoef2 = 0.0;
    double releaseCoef1 = 0.0;
    double releaseCoef2 = 0.0;
    double coef7ms = 0.0;
    double coef14ms = 0.0;
    double activity = 0.0;
    double fastLevel = 0.0, slowLevel = 0.0, peakLevel = 0.0, power = 0.0;
    double transientWeight = 0.0;
    double low160 = 0.0;
    double lowEnergy = 0.0, highEnergy = 0.0;
    double attackState = 0.0;
    double output = 0.0;
    double releaseState1 = 0.0, releaseState2 = 0.0;
    bool active = false; ///< the style is the selected one

    /** Rate (floored at 8000 Hz), fixed values and the times 10 / 50 ms; clears all state. */
    void prepare (double sampleRate) noexcept;
    /** Recomputes the coefficients for attack (0.02..100 ms) and release (1..2000 ms);
        returns at once when both equal the last call. */
    void setTimes (double attackMs, double releaseMs) noexcept;
    /** One step of the 75 ms activity fade. */
    void stepActivity() noexcept;
    /** One sample: the reduction (positive dB, clamped to 0..140), the detector level and the
        detector input; returns the smoothed reduction (positive dB). */
    double process (double reductionDb, double level, double signal) noexcept;
    /** The level half of process: advances the level detectors, transient weight and band
        energies; gives the transient weight and the squared low-band share. */
    void sideStep (double level, double signal, double& weight, double& lowShare) noexcept;
    /** sideStep for n samples (signal may be null: 0); the caller then runs reductionStep per
        sample, which together equal process sample by sample. */
    void sideBlock (const float* level, const double* signal, double* weight, double* lowShare, int n) noexcept;
    /** The reduction half of process, with sideStep's weight and low-band share of the sample. */
    double reductionStep (double reductionDb, double weight, double lowShare) noexcept;

private:
    void computeTimes (double attackMs, double releaseMs) noexcept;
};

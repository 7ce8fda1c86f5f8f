#pragma once

/** Warm style timing: a level envelope of three attack/release stages whose release speeds up
    with the share of low-frequency energy in the detector signal. */
struct GraveloxWarmDynamics
{
    double sampleRate = 44100.0;
    double fadeStep = 0.0; ///< 75 ms linear ramp of activity
    double attackCoefFast = 0.0;
    double attackCoefSlow = 0.0;
    double releaseCoef1 = 0.0;
    double releaseCoef2 = 0.0;
    double releaseCoef3 = 0.0;
    double depthAttackCoef = 0.0;  ///< 250 ms
    double depthReleaseCoef = 0.0; ///< 300 ms
    double lowPass180 = 0.0;
    double lowPass1500 = 0.0;
    double energyCoef = 0.0; ///< 45 ms
    double output = 0.0;
    double env1 = 0.0, env2 = 0.0, env3 = 0.0;
    double depth = 0.0; ///< 0..1 smoothed reduction depth, written by the Warm path
    double activity = 0.0;
    double low180 = 0.0, low1500 = 0.0;
    double lowEnergy = 0.0, midEnergy = 0.0, highEnergy = 0.0;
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
    /** One sample: level (detector magnitude) and signal (detector input); returns the envelope. */
    double process (double level, double signal) noexcept;
    /** The signal half of process: advances the band filters and energies and gives the three
        release coefficients of the sample. */
    void spectralStep (double signal, double* release) noexcept;
    /** spectralStep for n samples of a signal clamped to -16..16 as the compressor passes it (null:
        0); with envelopeStep per sample this equals process sample by sample. */
    void spectralBlock (const double* signal, double (*release)[3], int n) noexcept;
    /** left.spectralBlock (signalL, ...) and right.spectralBlock (signalR, ...) side by side in the
        two lanes of SSE2 registers, bit for bit; release[j][k][0] is the left channel's release[j][k],
        [1] the right's. left and right must be distinct objects. */
    static void spectralBlockPair (GraveloxWarmDynamics& left, GraveloxWarmDynamics& right, const double* signalL,
                                   const double* signalR, double (*release)[3][2], int n) noexcept;
    /** The level half of process, with spectralStep's release coefficients of the sample. */
    double envelopeStep (double level, const double* release) noexcept;

    /** Release speed-up 0.8..1.5 from the band energies (1 when all are near 0). */
    static double spectralWeight (double low, double mid, double high) noexcept;

private:
    void computeTimes (double attackMs, double releaseMs) noexcept;
};

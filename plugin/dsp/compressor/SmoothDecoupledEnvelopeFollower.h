#pragma once

/** Clean style level follower: peak-tracking attack (90 % of a step in the attack time) and a
    two-stage release (half-life = release time, then a 1.5..6 ms smoothing stage). Float state. */
struct SmoothDecoupledEnvelopeFollower
{
    double sampleRate = 44100.0;
    float attackCoef = 0.0f;
    float releaseCoef = 0.0f;
    float smoothCoef = 0.0f;
    float peak = 0.0f;
    float output = 0.0f;
    float releaseStage1 = 0.0f;
    float releaseStage2 = 0.0f;
    float previousInput = 0.0f;

    /** Sets the rate (at least 1 Hz), clears the state and applies the times. */
    void prepare (double sampleRate, float attackMs, float releaseMs) noexcept;
    /** Coefficients for attack and release in ms (each at least 1e-4 ms). */
    void setParams (float attackMs, float releaseMs) noexcept;
    /** Clears the state; coefficients stay. */
    void reset() noexcept;
    /** One step for a level r >= 0; returns the follower output. */
    float process (float r) noexcept;
    /** out[j] = process (in[j]) for j < n, bit for bit; in and out may be the same array. */
    void processBlock (const float* in, float* out, int n) noexcept;
    /** left.processBlock (inL, outL, n) and right.processBlock (inR, outR, n), bit for bit, with
        the two followers in the lanes of one SSE register. left and right must be distinct. */
    static void processPairBlock (SmoothDecoupledEnvelopeFollower& left, SmoothDecoupledEnvelopeFollower& right,
                                  const float* inL, const float* inR, float* outL, float* outR, int n) noexcept;
};

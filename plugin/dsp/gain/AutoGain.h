#pragma once

#include <cstdint>

/** Loudness-matched automatic gain of one channel strip.

    The strip's output is g x wet + dry. AutoGain measures input, dry and wet (plain mean squares every
    frame, K-weighted loudness while automatic gain is on), solves for the wet gain whose output power
    matches the input power, moves its automatic gain there with edit-aware time constants (endBlock,
    every 256 frames) and multiplies it with the manual gain into a per-frame smoothed gain.

    Plain value object: no heap, no locks, no virtual calls; safe to copy. All fields are public because
    the owner reads `enabled`, `autoGainDb` and `activity` after each block. Adds no delay; the gain
    glides with a 25 ms one-pole. */
class AutoGain
{
public:
    /** Five powers of the same frames: means of squares (or plain sums inside the accumulators). */
    struct Power
    {
        double input = 0.0;         ///< input reference
        double dry = 0.0;           ///< dry part
        double wet = 0.0;           ///< wet part before the gain
        double wetDry = 0.0;        ///< cross term wet x dry
        double inputMinusDry = 0.0; ///< what the wet part has to make up

        void clear() noexcept { *this = Power{}; }
        Power& operator+= (const Power& o) noexcept
        {
            input += o.input;
            dry += o.dry;
            wet += o.wet;
            wetDry += o.wetDry;
            inputMinusDry += o.inputMinusDry;
            return *this;
        }
        Power& operator-= (const Power& o) noexcept
        {
            input -= o.input;
            dry -= o.dry;
            wet -= o.wet;
            wetDry -= o.wetDry;
            inputMinusDry -= o.inputMinusDry;
            return *this;
        }
        Power scaled (double k) const noexcept
        {
            return { input * k, dry * k, wet * k, wetDry * k, inputMinusDry * k };
        }
        /** Moves every field towards target by (target - this) x w. */
        void moveTowards (const Power& target, double w) noexcept
        {
            input += (target.input - input) * w;
            dry += (target.dry - dry) * w;
            wet += (target.wet - wet) * w;
            wetDry += (target.wetDry - wetDry) * w;
            inputMinusDry += (target.inputMinusDry - inputMinusDry) * w;
        }
    };

    /** ITU-R BS.1770 K-weighting for one signal: a high shelf then a high-pass, transposed direct form II,
        double precision. A wire until the first prepare. */
    struct KWeighting
    {
        struct Stage
        {
            double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
            double z1 = 0.0, z2 = 0.0;

            double process (double x) noexcept
            {
                const double y = b0 * x + z1;
                z1 = b1 * x - a1 * y + z2;
                z2 = b2 * x - a2 * y;
                return y;
            }
        };

        Stage shelf, highPass;

        /** Designs both stages for a rate in Hz (at least 8000 is used) and zeroes the states. */
        void prepare (double sampleRate) noexcept;
        void resetState() noexcept { shelf.z1 = shelf.z2 = highPass.z1 = highPass.z2 = 0.0; }
        double process (double x) noexcept { return highPass.process (shelf.process (x)); }
    };

    static constexpr int ringSize = 150;          ///< 20 ms loudness samples in the 3 s window
    static constexpr int blockUpdateFrames = 256; ///< frames between two endBlock calls (owner's countdown)

    // Filters: input L/R, dry L/R, wet L/R.
    KWeighting kWeighting[6];

    // Configuration.
    bool useAvx2Frames = false;  ///< block forms run the AVX2 frame kernel; prepare sets it from the CPU
    double sampleRate = 48000.0; ///< Hz, at least 8000
    int weightingStride = 1;
    int framesPerSample = 960; ///< frames in one 20 ms loudness sample
    int drySilenceFrames = 1;  ///< frames in 0.5 s
    float gainSmoothingCoefficient = 0.001f;

    // Block measurement (plain).
    Power blockSum;
    int blockFrames = 0;
    Power fastPower, slowPower;
    bool powersInitialised = false;

    // K-weighted measurement.
    Power sampleSum;
    int sampleFrames = 0;
    int strideCounter = 0;
    Power loudnessRing[ringSize];
    int64_t ringIndex = 0;
    int64_t ringCount = 0;
    Power windowSum;
    Power shortTermPower;
    bool shortTermInitialised = false;
    Power programmePower;
    double programmeSeconds = 0.0;
    Power plainProgrammePower;
    double plainProgrammeSeconds = 0.0;
    int drySilenceCountdown = 0;

    // Control state.
    bool enabled = false;
    float timeScale = 0.78f, targetTimeScale = 0.78f; ///< adaptation time scale, 0.78 neutral
    float smoothing = -1.0f;
    float timeSinceEdit = 0.0f;  ///< s, at most 100
    float timeSinceStart = 0.0f; ///< s of signal, at most 10
    float silentTime = 0.0f;     ///< s, at most 10
    float quietAfterEdit = 0.0f; ///< s, at most 1
    float editAmount = 0.0f;     ///< at most 0.2
    float editHoldDepth = 1.0f;
    float editBurstStrength = 0.0f;
    float thresholdChangeDb = 0.0f; ///< dB, at most 30
    float thresholdBurstStrength = 0.0f;
    double inputFollower = 0.0;
    float transientHold = 0.0f; ///< s
    float transientState = 0.0f;
    bool locked = false;
    float lockedGainDb = 0.0f;
    bool lockRetracking = false;
    float lockDeviationTime = 0.0f; ///< s, at most 5
    float deadbandTime = 0.0f;      ///< s, at most 2
    float overshootTime = 0.0f;     ///< s, 0..2
    int lockDeviationDirection = 0;
    int deadbandDirection = 0;

    // Gain output.
    float autoGainDb = 0.0f; ///< automatic gain, -70..70 dB
    float autoGainLinear = 1.0f;
    float appliedGain = 1.0f; ///< smoothed total gain applied to the wet part
    float manualGain = 1.0f;
    float manualGainDb = 0.0f;
    float activity = 0.0f; ///< 0..1, for the editor

    /** Full set-up for a rate in Hz; gains back to unity, automatic gain off. Prepare path only. */
    void prepare (double sampleRate) noexcept;
    /** Rate-dependent set-up and restart of the measurement and the controller. */
    void setSampleRate (double sampleRate, int weightingStride) noexcept;
    /** Clears statistics and gains; keeps rate, frame counts and filter designs. */
    void reset() noexcept;
    /** Clears the K-weighted measurement (filters, ring, short-term, current loudness sample). */
    void resetLoudness() noexcept;
    /** Adaptation time scale from 0..100 (50 neutral); non-finite values are ignored. */
    void setSmoothing (float smoothing) noexcept;
    /** Manual output gain in dB; with snap the applied gain jumps there, otherwise it glides. */
    void setManualGainDb (float gainDb, bool snap) noexcept;

    /** Once per host block, before its frames. enabled: the "auto" state; the rest describe a committed
        edit (anyChange is accepted but not used). */
    void beginBlock (bool enabled, bool anyChange, bool editCommitted, bool largeEdit, bool rangeChanged,
                     float editAmount, float thresholdChangeDb) noexcept;
    /** Restarts the edit timers, the lock and the programme averages. */
    void markEdit() noexcept;
    /** Current strength 0..1 of the burst after a parameter edit. */
    float editBurst() const noexcept;
    /** Current strength 0..1 of the burst after a threshold change. */
    float thresholdBurst() const noexcept;

    /** One stereo frame: latency-aligned input, unscaled dry part, wet part before the gain. A frame with
        any non-finite value counts as a frame of silence. */
    void observe (float inputL, float inputR, float dryL, float dryR, float wetL, float wetR) noexcept;
    /** Same as observe with a dry part of 0. */
    void observeFullWet (float inputL, float inputR, float wetL, float wetR) noexcept;
    /** n frames of observe, same results as n calls. The owner splits its block where its 256-frame
        countdown calls endBlock; getNextGain does not depend on what observe measures. */
    void observeBlock (const float* inL, const float* inR, const float* dryL, const float* dryR, const float* wetL,
                       const float* wetR, int n) noexcept;
    /** n frames of observeFullWet, same results as n calls. */
    void observeFullWetBlock (const float* inL, const float* inR, const float* wetL, const float* wetR, int n) noexcept;
    /** Closes a 20 ms K-weighted loudness sample once enough frames are in (called by observe). */
    void finishLoudnessSample() noexcept;
    /** One step of a programme average: exact mean over the first 60 s, then a 60 s one-pole. */
    static void integrateProgramme (Power& average, double& seconds, const Power& sample, double dt) noexcept;

    /** The controller; the owner calls it every 256 frames. */
    void endBlock() noexcept;

    /** Advances the smoothed applied gain by one frame and returns it (linear, for the wet part). */
    float getNextGain() noexcept
    {
        const float target = manualGain * (enabled ? autoGainLinear : 1.0f);
        appliedGain += (target - appliedGain) * gainSmoothingCoefficient;
        return appliedGain;
    }
    /** n successive getNextGain values (the glide kept in a register). */
    void getNextGains (float* gains, int n) noexcept
    {
        const float target = manualGain * (enabled ? autoGainLinear : 1.0f);
        const float k = gainSmoothingCoefficient;
        float g = appliedGain;
        for (int i = 0; i < n; ++i)
        {
            g += (target - g) * k;
            gains[i] = g;
        }
        appliedGain = g;
    }
    /** Automatic share of the applied gain in dB, floored at -80. */
    float getAppliedGainDb() const noexcept;

    /** Wet gain in dB (-70..70) with g^2 wet + 2 g wetDry + dry = input; fallbackDb when the statistics
        are too small or not finite. */
    static float solve (double input, double dry, double wet, double wetDry, float fallbackDb) noexcept;

private:
    void observeFrame (float inputL, float inputR, float dryL, float dryR, float wetL, float wetR,
                       bool hasDry) noexcept;
    template <bool hasDry>
    void observeFrames (const float* inL, const float* inR, const float* dryL, const float* dryR, const float* wetL,
                        const float* wetR, int n) noexcept;
    void observeFramesAvx2 (const float* inL, const float* inR, const float* dryL, const float* dryR, const float* wetL,
                            const float* wetR, bool hasDry, int n) noexcept;
    void closeLoudnessSample() noexcept;
    void clearEditState (float newLockedGainDb) noexcept;
    void clearTransientState() noexcept;
};

#pragma once

#include "dsp/saturation/ADAA.h"
#include "dsp/saturation/EcoHybrid2.h"
#include "dsp/saturation/LinearSmoother.h"
#include "dsp/saturation/QuinticLazy.h"
#include "dsp/saturation/VintageMagnetics.h"

#include <cstdint>

namespace juce
{
class String;
}

/** The saturation stage of one audio channel of one band, run at the oversampled rate.

    Five styles (compressor style codes 0 Clean, 1 Warm, 2 Punch, 3 Vintage, 4 Fat) cross-fade over
    25 ms; each saturates with a degree-5 polynomial front and a tanh stage, anti-aliased by
    anti-derivatives (first order at Eco, second order at 2x to 8x), plus a delay-aligned linear
    part, a wet/dry mix and a calibrated output level. The wet path and the dry part are delayed by
    two samples of the saturator's rate at every quality (Eco: one sample of anti-aliasing delay
    plus a one-sample output register).

    A plain value object: no heap, no virtual calls, copied bytewise by its owner. prepare() is the
    only call that may build process-wide tables; everything else is real-time safe. */
class Saturator
{
public:
    /** Front half of one settled 2x to 8x sample, handed to a block kernel. */
    struct SampleFrame
    {
        float stageInput;
        float vintageWeight;
        float punchWeight;
        float fatWeight;
        float colour;
        float fatFrontMix;
        float firstTanhMix;
        float dry;
        float correction;
        float dynamicDrive;
        float punchDrive;
        float vintageDrive;
        float fatDrive;
        float fatFrontGain;
    };

    /** Working state of the Fat front: the two previous stage inputs and whether they are valid. */
    struct FatState
    {
        float previous = 0.0f;
        float beforePrevious = 0.0f;
        bool valid = false;
    };

    /** Control-rate drive detector (about 12 kHz windows) behind the Dynamic gain and Punch. */
    struct ControlState
    {
        float fastPower = 0.0f;
        float fastPowerSmoothed = 0.0f;
        float slowPower = 0.0f;
        float dynamicGain = 1.0f;
        float dynamicGainStep = 0.0f;
        float punchStep = 0.0f;
        int32_t controlDecimation = 1;
        int32_t controlCount = 0;
        double powerSum = 0.0;
        float transient = 0.0f;
        float controlDecimationInverse = 1.0f;
        float fastCoeff = 0.0f;
        float fastSmoothCoeff = 0.0f;
        float slowCoeff = 0.0f;
        float gainCoeff = 0.0f;
    };

    /** Classic style, drive 0.0315, native blocks off, idle smoothers; binds the shared tables. */
    Saturator() noexcept;

    /** Prepares for the oversampled rate (Hz): ramps, detector, Vintage model; clears the signal
        state. The first call in the process builds the level calibration table. */
    void prepare (float sampleRate) noexcept;

    /** Clears the signal state and ends style ramps at their targets; keeps the settings. */
    void reset() noexcept;

    /** Compressor style code 0..4 (others act as Clean); starts a 25 ms cross-fade on a change. */
    void setStyle (int style) noexcept;

    /** Per-block level set-up: amount 0..1, threshold in dB, mix amount (< 0: the amount) and
        level in dB (< 0: the threshold). Looks up calibrated levels only when needed. */
    void setSaturationAmount (float amount, float thresholdDb, float mixAmount, float levelDb) noexcept;

    /** Sets the Dynamic amount (percent, 35 ms ramp); character and tone are neutral (always 0). */
    void setCharacter (int character, float dynamicPercent, float tonePercent) noexcept;

    /** Recomputes the Fat, mix and Vintage constants derived from the drive. */
    void updateStyleDriveConstants() noexcept;

    /** 0 Classic, 1 Vintage, 2 Punch, 3 Fat; -1 while Warm is selected or weighted or any style
        weight ramps. */
    int settledStyle() const noexcept;

    /** True while Warm is selected and every style weight rests at its target (Warm 1, others 0):
        the per-sample loop then runs Warm's own sample, equal bit for bit to the cross-fading one. */
    bool warmSettled() const noexcept;

    /** True when the character, first-tanh and tone stages are neutral: always in this system. */
    bool releasePath() const noexcept { return true; }

    /** Saturates n samples in place at the prepared rate: one native block member or the
        per-sample loop, as routeBlock() decides from the saturator's state and kernel masks. */
    void processBlock (float* samples, int n) noexcept;

    /** Saturates a stereo pair in place: exactly left.processBlock (l, n) then
        right.processBlock (r, n), outputs and final states. Where both route to the same native
        member with their control windows in step, the two channels' recurrences run interleaved
        in one loop so that their serial chains overlap; otherwise (also for the same saturator
        twice, or buffers that overlap each other or a saturator) the two single calls run. Two
        saturators with Warm settled at the same order take their own samples in turn. */
    static void processStereoBlock (Saturator& left, Saturator& right, float* l, float* r, int n) noexcept;

    /** Which implementation processes one block. */
    struct BlockRoute
    {
        bool native = false; ///< false: the per-sample loop of the quality
        int style = -1;      ///< settled style of the member, 0..3, or 4 for Warm settled
        bool eco = false;    ///< first-order member (quality Eco)
        int kernel = 0;      ///< tanh engine: 0 per sample, 1 J1, 4 J4, 5 J4b over each chunk
        int width = 0;       ///< front-stage width: 0 scalar, 4 or 8

        bool operator== (const BlockRoute&) const = default;
    };

    /** Everything the block dispatch reads of a saturator. */
    struct BlockState
    {
        int n = 0;
        float drive = 0.0f;
        int settledStyle = -1;
        bool releasePath = true;
        bool eco = false;
        bool directCurve = false;
        bool nativeBlocks = false;
        bool ecoNativeAllowed = true;
        int32_t widthMask = 0;     ///< 2 bits per style 0..2: 1 width 4, 2 width 8
        int32_t quinticMask = 0;   ///< 2 bits per style 0..3: 0 engine I, 1 J1, 2 J4, 3 J4b
        int32_t ecoStyleMask = 15; ///< bit per style 0..3: Eco member allowed
        bool warmSettled = false;  ///< Warm selected with every weight at rest
        int warmWidth = 0;         ///< Warm's front-stage width: 0, 4 or 8
    };

    /** The dispatch decision for a block; pure. */
    static BlockRoute routeBlock (const BlockState& state) noexcept;

    /** This saturator's dispatch inputs for a block of n samples. */
    BlockState blockState (int n) const noexcept;

    /** Native block member: style S settled (4: Warm settled), Eco order or 2x to 8x, tanh engine
        K (0 per sample, 1, 4, 5 over each 32-sample chunk), Static for the Dynamic amount settled
        at exactly 0. Processes n samples in place in 32-sample chunks and the rest per sample;
        the output is the per-sample path's (Eco and Warm: bit for bit; 2x to 8x: within 3e-5).
        width 0, 4 or 8 selects the polynomial front stage (8 needs AVX2, else scalar); Fat has
        no front stage and ignores it. Callers guarantee the release path, a settled style S and
        a drive above 0. */
    template <int S, bool Eco, int K, bool Static> void processNativeBlock (float* data, int n, int width) noexcept;

    /** Runs the chunk-tanh member of a settled style (other than 0..2: Fat) for engine code
        1 J1, 2 J4, else J4b, with the style's front-stage width from nativeWidthMask. */
    void dispatchQuintic (float* data, int n, int style, unsigned int code) noexcept;

    /** Prepare-time width trial: 2 bits per style 0..2 (1 width 4, 2 width 8, 0 none), a width
        being chosen only where its member matched the per-sample path on every trial sample and
        ran below 0.95 of its time. Measured once per process, rate and Eco flag (blocking
        behind a mutex), then served from the cache. */
    static int benchmarkNativeBlock (float rate, bool eco);

    /** Prepare-time engine trial: the kernel choice word for saturators at this rate. Bits 0..7:
        width codes of styles 0..2; at 2x to 8x bits 8..15 the engine code of styles 0..3 (0 I,
        1 J1, 2 J4, 3 J4b), at Eco bits 8..11 the Eco member of styles 0..3. The processor copies
        it every block: 2x to 8x nativeWidthMask = word & 0xFF, quinticKernelMask = word >> 8,
        ecoNativeStyleMask = 15; Eco nativeWidthMask = word & 0xFF, ecoNativeStyleMask =
        word >> 8, quinticKernelMask = 0. Times every candidate against the per-sample path on
        private saturators once per process, rate and Eco flag (blocking behind a mutex, with
        denormals flushed), then served from the cache. report, if given, receives one line per
        style naming the chosen candidate. */
    static uint32_t benchmarkQuinticBlock (float rate, bool eco, juce::String* report);

    /** The per-sample block loop of an order (Eco true: first order): picks the sample function
        once per block. Release and Direct must be true and false. */
    template <bool Eco, bool Release, bool Direct> void processBlockOrder (float* data, int n) noexcept;

    /** One sample: S = -1 the cross-fading sample, 0 Classic, 1 Vintage, 2 Punch, 3 Fat; Static
        for the Dynamic amount settled at 0 (not for Punch). */
    template <int S, bool Eco, bool Release, bool Direct, bool Static> float processSampleImpl (float x) noexcept;

    /** Front half of a settled 2x to 8x sample (S = 1 both forms, S = 3 static only). */
    template <int S, bool Eco, bool Release, bool Direct, bool Static> SampleFrame beginSample (float x) noexcept;

    /** The main tanh stage of an order. */
    template <bool Eco, bool Direct> float shapeTanh (float v) noexcept;

    //==============================================================================
    float preGain = 1.0f;
    float secondPreGain = 1.0f;
    bool secondPreGainEnabled = true;
    bool ecoMode = false;
    bool directCurveMode = false;
    float ecoOutputDelay = 0.0f;
    int32_t nativeWidthMask = 0;
    int32_t quinticKernelMask = 0;
    int32_t ecoNativeStyleMask = 15;
    /** Warm's front-stage width (0, 4, 8), set at construction and prepare: 8 with AVX2, else 4. */
    int32_t warmFrontWidth = 4;
    bool compositeEnabled = false;
    bool ecoQualitySelected = false;
    float sampleRate = 44100.0f;
    float drive = 0.0315f;
    float drivePreGainFactor = 1.0f;
    float driveSecondFactor = 1.0f;
    float wetMixBase = 0.0f;
    float fatBoostA = 0.0f, fatBoostB = 0.0f;
    float fatWetMixDelta = 0.0f;
    float fatNormaliser = 1.0f, fatNormaliserInverse = 1.0f;
    FatState fatState;
    double vintageDriveScale = 1.0;
    float classicLevel = 1.0f;
    float levelCacheAmount = -1.0f, levelCacheDb = -1.0f;
    int32_t levelCacheStyles = 0;
    float vintageLevel = 1.0f;
    GraveloxVintageMagnetics vintageMagnetics;
    bool vintageMagneticsActive = false;
    bool isVintage = false, isPunch = false, isFat = false, isWarm = false;
    float warmLevel = 1.0f;
    LinearSmoother warmWeight;
    float fatLevel = 1.0f;
    LinearSmoother fatWeight;
    float punchLevel = 1.0f;
    float punchEnvelope = 1.0f;
    LinearSmoother punchWeight;
    LinearSmoother vintageWeight;
    float thresholdGain = 1.0f;
    float lastThresholdDb = -1.0f;
    float outputGain = 1.0f;
    float dynamicTarget = 0.0f;
    ControlState controlState;
    LinearSmoother dynamic;
    float inputHistory[5] = { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    bool externalDcFilter = false;
    float lastOutput = 0.0f;
    bool nativeBlocksEnabled = false;
    bool ecoNativeBlocksAllowed = true;
    bool staticDynamicAllowed = true;
    /** Tests only: native chunks run their control recurrences sample by sample (the reference
        the per-window form must equal exactly). */
    bool referenceChunks = false;
    GraveloxTanhComparison::EcoHybrid2 mainTanhH2;
    GraveloxTanhComparison::QuinticLazy mainTanhI;
    ADAA polynomialStage;
    ADAA tableTanhStage; ///< tanh over the shared log-cosh table, used while nativeBlocksEnabled is false

private:
    template <bool Eco> float pushInput (float x, float& clamped, double& power) noexcept;
    bool accumulateWindow (double power) noexcept;
    void advancePunch (bool windowEnd) noexcept;
    float measureTransient() noexcept;
    float advanceDynamicGain (float amount, bool windowEnd) noexcept;
    void restVintage() noexcept;
    float levelBlend (float vw, float pw, float fw, float ww) const noexcept;
    template <bool Eco> float fatFront (float u) noexcept;
    template <bool Eco> float finishOutput (float out) noexcept;
    template <bool Eco> float warmSample (float x, float level) noexcept;
    static constexpr int warmChunkLength = 32;
    /** warmSample for n <= warmChunkLength samples, the tanh stage over the run; drive above 0. */
    template <bool Eco> void warmChunk (float* x, int n, float level) noexcept;
    static void processWarmPair (Saturator& a, Saturator& b, float* x, float* y, int n) noexcept;
    template <int S, bool Eco, int K, bool Static> void nativeChunk (float* x, int width) noexcept;
    template <int S, bool Eco, int K>
    void chunkStages (float* x, const float* in, const float* hist, const float* gain, const float* drv,
                      const float* colour, int width) noexcept;
    template <int S, bool Eco, int K, bool Static> bool chunkPairs (const Saturator& other) const noexcept;
    template <int S, bool Eco, int K, bool Static>
    void nativeChunkPair (Saturator& other, float* x, float* y, int width) noexcept;
    template <int S, bool Eco, int K, bool Static>
    static void processNativePair (Saturator& a, Saturator& b, float* x, float* y, int n, int width) noexcept;
};

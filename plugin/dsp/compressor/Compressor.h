#pragma once

#include "dsp/compressor/GraveloxAllpassHilbertDetector.h"
#include "dsp/compressor/GraveloxCompressorHarmonics.h"
#include "dsp/compressor/GraveloxDetectorMath.h"
#include "dsp/compressor/GraveloxFatDynamics.h"
#include "dsp/compressor/GraveloxPunchDynamics.h"
#include "dsp/compressor/GraveloxVintageDynamics.h"
#include "dsp/compressor/GraveloxWarmDynamics.h"
#include "dsp/compressor/SmoothDecoupledEnvelopeFollower.h"
#include "dsp/filters/BiquadFilter.h"

#include <cstdint>
#include <vector>

/** One channel's compressor of one band: turns the quadrature detector's level into a gain
    reduction in dB with the envelope of the selected style (0 Clean, 1 Warm, 2 Punch, 3 Vintage,
    4 Fat; -1 while a style change cross-fades), bends it by the reduction-limit curve, smooths it,
    takes its maximum over the lookahead window and applies it to the delayed audio with harmonic
    colour.

    It has no setters: the owner writes the settings fields once per block and calls one instance of
    processWithEnvelope per sample. No virtual calls and no heap on the audio path; the lookahead
    tree is sized by the owner on the prepare path. The compressor itself adds no delay: the owner
    delays the audio by the lookahead, the tree only looks back over that many reductions. */
struct Compressor
{
    // ---- Style selection ------------------------------------------------------------------------
    int32_t activeStyle = 0;        ///< style whose path runs, 0..4
    int32_t targetStyle = 0;        ///< style a running change leads to
    int32_t styleFadeRemaining = 0; ///< samples left until activeStyle becomes targetStyle
    bool cleanPathActive = true;    ///< follower, detectorFilter and reductionState are live
    bool styleFading = false;       ///< a style change is armed or running
    const GraveloxDetectorMath* math = nullptr;

    // ---- Settings, written by the owner once per block ---------------------------------------------
    double attackMs = 0.0, releaseMs = 0.0;                  ///< block times given to the style timing models
    double sampleRate = 0.0;                                 ///< Hz
    double thresholdDb = 0.0;                                ///< 0 or negative
    double ratioSlope = 0.0;                                 ///< 1 - 1 / ratio; 1 for limiting
    double detectorAttackMs = 0.0;                           ///< Clean follower attack
    double detectorReleaseMs = 0.0;                          ///< Clean follower release; also sets the smoothing time
    double kneeDb = 0.0, kneeStartDb = 0.0, kneeEndDb = 0.0; ///< k >= 0, threshold - k, threshold + k
    double detectorGainDb = 0.0;
    double detectorInputGain = 1.0;   ///< the owner multiplies the detector input by this
    double reductionFloorDb = -144.0; ///< hard floor: minus the limit, or unlimitedReductionDb
    bool reductionLimitOff = true;
    double limitCeilingDb = -24.0, limitCurveStartDb = 20.0, limitCurveEndDb = 28.0, limitCurveScale = 0.0625;
    double unlimitedReductionDb = -144.0; ///< the floor value that means "no limit"; never changes
    double appliedDetectorAttackMs = -1.0, appliedDetectorReleaseMs = -1.0; ///< -1: never applied

    // ---- Outputs of each sample ----------------------------------------------------------------------
    double smoothedReductionDb = 0.0; ///< reduction of the style path, then of the lookahead and floor
    double appliedReductionDb = 0.0;  ///< reduction actually applied (meters)
    bool limitEngaged = false;        ///< the limit changed the reduction in this sample

    // ---- Clean path and smoothing ----------------------------------------------------------------------
    BiquadFilter detectorFilter;
    SmoothDecoupledEnvelopeFollower detectorFollower;
    double gainSmoothing = 0.0, gainSmoothingTarget = 0.0;
    int32_t gainSmoothingRampLeft = 0;
    double gainSmoothingStep = 0.0;
    int32_t gainSmoothingRampLength = 0; ///< floor (0.005 rate) samples
    double reductionState = 0.0;         ///< Clean smoother state, dB

    // ---- Detector and colour -------------------------------------------------------------------------
    GraveloxAllpassHilbertDetector detector;
    GraveloxCompressorHarmonics harmonics;

    // ---- Lookahead -------------------------------------------------------------------------------------
    /** Implicit max tree: leaves N..2N-1 hold the last N reductions (positive dB), node i holds
        max (node 2i, node 2i + 1). Empty until the owner sizes it. */
    std::vector<float> lookaheadTree;
    int32_t lookaheadSize = 0;                            ///< N, a power of two
    int32_t lookaheadWritePos = 0;                        ///< next leaf 0..N-1
    int32_t lookaheadWindow = 0, lookaheadPrevWindow = 0; ///< samples, 0..N-2
    float lookaheadBlend = 1.0f;  ///< 0..1 from the previous window's maximum to the current one
    bool lookaheadActive = false; ///< apply the window maximum

    // ---- Style models and path state -------------------------------------------------------------------
    GraveloxFatDynamics fatDynamics;
    GraveloxWarmDynamics warmDynamics;
    GraveloxPunchDynamics punchDynamics;
    GraveloxVintageDynamics vintageDynamics;
    BiquadFilter punchVintageFilter;
    double punchSmoothedReductionDb = 0.0;
    BiquadFilter warmFilter;
    double warmSmoothedReductionDb = 0.0;
    BiquadFilter fatFilter;
    double fatSmoothedReductionDb = 0.0;

    /** Clean style, no limit, tables built on first use. */
    Compressor() noexcept;

    /** Clean style, all signal state cleared, models at 10 / 50 ms, detector slot 2 loaded (its
        designs must already be filled), colour prepared. Keeps the lookahead tree's size. */
    void prepare (double sampleRate) noexcept;

    /** N for a rate: the smallest power of two >= max (2, round (0.025 rate) + 2). */
    static int lookaheadSizeFor (double sampleRate) noexcept;
    /** Sizes the tree for a rate (allocates: prepare path only), all zero, write position 0. */
    void allocateLookahead (double sampleRate);
    /** Recomputes every internal node from the leaves; needed when the windows leave (0, 0),
        because the ancestors are not maintained while both windows are 0. */
    void rebuildLookaheadTree() noexcept;

    /** Smoothing coefficient for the current detectorReleaseMs at a rate: set at once when
        appliedDetectorReleaseMs is still negative (or the ramp length is below 1), otherwise a
        linear ramp over gainSmoothingRampLength samples. Call before updating the applied times. */
    void applySmoothingCoefficient (double rate) noexcept;

    /** One sample of style S = 0 (Clean), 3 (Vintage) or 4 (Fat). audio is the delayed main
        sample, detectorMode the block's detector-mode value (clamped to 0..1), level the detector
        magnitude sqrt (i^2 + q^2). Returns the output sample. */
    // clang-format off
    template <int S> requires (S == 0 || S == 3 || S == 4)
    double processWithEnvelope (double audio, double detectorMode, double level) noexcept;
    // clang-format on

    /** One sample of style S = 1 (Warm), 2 (Punch) or -1 (style change); signal is the detector
        input sample (after detectorInputGain). */
    // clang-format off
    template <int S> requires (S == 1 || S == 2 || S == -1)
    double processWithEnvelope (double audio, double signal, double detectorMode, double level) noexcept;
    // clang-format on

    /** Applies smoothedReductionDb through the lookahead maximum and the floor, then the gain and
        the harmonic colour; returns the output sample. */
    double applyGainToAudio (double audio) noexcept;

    /** n samples of style S (0..4, or -1 for a style change) in one call: the same outputs and the
        same final state, bit for bit, as n successive processWithEnvelope<S> calls. signal is read
        only by styles 1, 2 and -1 (may be null otherwise); mode holds the per-sample detector mode.
        When non-null, reduction[j] receives smoothedReductionDb after the style step (before the
        lookahead; reductionState for Clean) and limit[j] limitEngaged after the sample.
        lookaheadBlend must stay constant over the call; the lookahead tree must be consistent
        whenever a window is open (as the per-sample path keeps it). Never allocates. */
    template <int S>
    void processBlock (const double* audio, const double* signal, const double* mode, const double* level, double* out,
                       int n, double* reduction = nullptr, bool* limit = nullptr) noexcept;

    /** left.processBlock<S> (audioL, signalL, mode, levelL, outL, n) followed by
        right.processBlock<S> (audioR, signalR, ...), bit for bit in outputs and final states. For
        Clean the two channels' recursive stages run side by side in the lanes of SSE2 registers;
        for the colour styles the two channels' reductions are taken chunk by chunk, then their gains
        and colours; a style change, one object passed twice, or Clean detector filters with different
        section counts take the two single calls. The arrays of one channel must not overlap the other's outputs. */
    template <int S>
    static void processPairBlock (Compressor& left, Compressor& right, const double* audioL, const double* audioR,
                                  const double* signalL, const double* signalR, const double* mode,
                                  const double* levelL, const double* levelR, double* outL, double* outR,
                                  int n) noexcept;

    /** n samples of { smoothedReductionDb = reduction[j]; limitEngaged = limit[j];
        out[j] = applyGainToAudio (audio[j]); }, bit for bit, with the same lookahead rules as
        processBlock. */
    void applyGainBlock (const double* reduction, const bool* limit, const double* audio, double* out, int n) noexcept;

    /** Activity (0..1) of the timing model of style 1..4; 0 for Clean or any other code. */
    double styleActivity (int style) const noexcept;

    /** No style change left: on its target, colour settled, model activities one-hot at activeStyle. */
    bool isStyleSettled() const noexcept;

    /** Sets each timing model's active flag to whether its style is the given one. */
    void setActiveFlags (int style) noexcept;

    /** True when b may take a's Clean-path reduction instead of running its own: both settled in
        Clean with equal settings, smoother and Clean level state (exact comparisons). */
    static bool canShareCleanDetector (const Compressor& a, const Compressor& b) noexcept;

    /** Soft sidechain curve of the styles: 0.9345 x 1.6 atan (u + u^2); 0 for u <= 0 and for
        non-finite u. */
    static double softCurve (double u) noexcept;

private:
    /** Per-sample values every path shares: the detector mode and the smoothing coefficient. */
    struct Step
    {
        double mode, smoothing;
    };

    Step beginStep (double detectorMode) noexcept;
    double modeBlend (BiquadFilter& filter, double s, double mode) noexcept;
    double limitReduction (double reductionDb) noexcept;
    static double smooth (double target, double state, double smoothing) noexcept;
    float windowMaximum (int window, int newest) const noexcept;
    float rangeMaximum (int first, int last) const noexcept;

    /** Samples the block paths handle at once; longer blocks run in chunks of this length. */
    static constexpr int blockChunk = 256;

    template <int S> void styleStep (double signal, double detectorMode, double level) noexcept;
    /** processPairBlock for a colour style (1..4) on two distinct objects: chunk by chunk, the two
        channels' reductions (the style's chunk pair), their gains, then the two colours. */
    template <int S>
    static void stylePairBlock (Compressor& left, Compressor& right, const double* audioL, const double* audioR,
                                const double* signalL, const double* signalR, const double* mode, const double* levelL,
                                const double* levelR, double* outL, double* outR, int n) noexcept;

    // ---- Warm chunks ----
    /** n <= blockChunk samples of the Warm style step: red[j] = smoothedReductionDb, lim[j] =
        limitEngaged after each sample; signal may be null. */
    void warmChunk (const double* signal, const double* mode, const double* level, double* red, bool* lim,
                    int n) noexcept;
    /** left.warmChunk (signalL, ...) and right.warmChunk (signalR, ...), bit for bit: the two
        channels in the lanes of SSE2 registers (CompressorWarmLanes.cpp). */
    static void warmChunkPair (Compressor& left, Compressor& right, const double* signalL, const double* signalR,
                               const double* mode, const double* levelL, const double* levelR, double* redL,
                               double* redR, bool* limL, bool* limR, int n) noexcept;
    // ---- end of Warm chunks ----

    // ---- Punch, Vintage and Fat chunks ----
    /** warmChunk for Punch (2) or Vintage (3). */
    template <int S>
    void curvedChunk (const double* signal, const double* mode, const double* level, double* red, bool* lim,
                      int n) noexcept;
    /** left.curvedChunk<S> and right.curvedChunk<S>, bit for bit (distinct objects), the two channels
        in the lanes of SSE2 registers. */
    template <int S>
    static void curvedChunkPair (Compressor& left, Compressor& right, const double* signalL, const double* signalR,
                                 const double* mode, const double* levelL, const double* levelR, double* redL,
                                 double* redR, bool* limL, bool* limR, int n) noexcept;
    /** warmChunk for Fat (which reads no signal). */
    void fatChunk (const double* mode, const double* level, double* red, bool* lim, int n) noexcept;
    /** left.fatChunk and right.fatChunk, bit for bit (distinct objects), in lanes as curvedChunkPair. */
    static void fatChunkPair (Compressor& left, Compressor& right, const double* mode, const double* levelL,
                              const double* levelR, double* redL, double* redR, bool* limL, bool* limR, int n) noexcept;
    /** beginStep's smoothing coefficients of n samples of two distinct objects, interleaved (h[2j]
        left, h[2j + 1] right). */
    static void laneSmoothing (Compressor& left, Compressor& right, double* h, int n) noexcept;
    /** f = modeBlend (filter, s, mode) per channel over n samples of two distinct objects (the
        filters' states advanced). */
    static void laneBlend (Compressor& left, Compressor& right, BiquadFilter Compressor::*filter, const double* mode,
                           const double* sL, const double* sR, double* fL, double* fR, int n) noexcept;
    // ---- end of Punch, Vintage and Fat chunks ----

    /** styleStep<S> for Punch (2) or Vintage (3) with softCurve of the level computed beforehand
        and, for Punch, its dynamics' level half run beforehand (GraveloxPunchDynamics::sideBlock). */
    template <int S> void curvedStyleStep (double detectorMode, double curve, double weight, double lowShare) noexcept;
    /** x[j] = float (level[j] 2 / pi) and curve[j] = softCurve (x[j]), bit for bit. */
    static void softCurveBlock (const double* level, float* x, double* curve, int n) noexcept;
    /** curve[j] = softCurve (u[j]) for j < n, bit for bit. */
    static void softCurveOfBlock (const double* u, double* curve, int n) noexcept;
    void cleanChunk (const double* mode, const double* level, double* reduction, bool* limit, int n) noexcept;
    static void cleanLevels (const double* level, float* r, int n) noexcept;
    static void cleanCurve (const float* o, double* s, double* f, int n) noexcept;
    static void cleanBlend (const double* mode, const double* s, double* f, int n) noexcept;
    void cleanReduction (const double* f, double* reduction, bool* limit, int n) const noexcept;
    static void filterAndBlendPair (BiquadFilter::Biquad& left, BiquadFilter::Biquad& right, const double* mode,
                                    const double* sL, const double* sR, double* fL, double* fR, int n) noexcept;
    void cleanSmoothingRamp (double* h, int n) noexcept;
    static void cleanPairChunk (Compressor& left, Compressor& right, const double* mode, const double* levelL,
                                const double* levelR, double* reductionL, double* reductionR, bool* limitL,
                                bool* limitR, int n) noexcept;
    void gainChunk (const double* reduction, bool* limit, const double* audio, double* out, int n) noexcept;
    /** gainChunk up to the colour: g the linear gains, y = g audio; every state but the colour's updated. */
    void gainBeforeColour (const double* reduction, bool* limit, const double* audio, double* g, double* y,
                           int n) noexcept;
    void windowMaxima (int window, const float* d, int n, float* out) const noexcept;
    float leafMaximum (int first, int count) const noexcept;
    void refreshAncestors (int first, int count) noexcept;

    double runClean (const Step& st, float x) noexcept;
    double runWarm (const Step& st, float x, double signal) noexcept;
    double runWarmPrepared (const Step& st, float x, const double* release) noexcept;
    double warmReduction (const Step& st, double envelope) noexcept;
    double runPunch (const Step& st, float x, double signal, double blendedLevel) noexcept;
    double runPunchPrepared (const Step& st, double blendedLevel, double weight, double lowShare) noexcept;
    double punchGain (double blendedLevel) noexcept;
    double runVintage (const Step& st, double blendedLevel) noexcept;
    double runFat (const Step& st, float x) noexcept;
    /** The Fat envelope's step for x: a function of the level alone. */
    double fatEnvelope (float x) noexcept;
    /** The Fat reduction from the decibels of the blended curve of the envelope. */
    double fatReduction (const Step& st, double blendDb) noexcept;
    double runStyleChange (const Step& st, float x, double signal) noexcept;
};

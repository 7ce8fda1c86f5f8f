#pragma once

// Plain header: also included by the AVX2 translation unit, so it holds no inline function bodies.

#include <cstdint>

namespace GraveloxDSP
{
struct CpuFeatures;
}

/** Coefficients of one quadrature design: two chains of stageCount allpass sections each. */
struct HilbertDesign
{
    double pathA[16] = {};
    double pathB[16] = {};
    int32_t stageCount = 0;
};

/** Quadrature level detector: two chains of allpass sections in z^-2 make a pair 90 degrees apart,
    so sqrt(i^2 + q^2) of a steady sine is its amplitude at every sample, without rectifier ripple.
    The in-phase output is chain A delayed by one sample. Plain record: no heap, no virtual calls.
    Without a loaded design (stageCount 0) the pair is (previous input, current input).
    The level follows the input after the chains' group delay (frequency dependent, no fixed latency). */
struct GraveloxAllpassHilbertDetector
{
    static constexpr int maxStages = 16;

    /** Section j of both chains: coefficients {A, B}, states [slot][chain]. */
    struct Stage
    {
        double coefficients[2] = {};
        double state[2][2] = {};
    };

    /** One quadrature output: i = chain A of the previous sample, q = chain B of this one. */
    struct Pair
    {
        double i = 0.0, q = 0.0;
    };

    /** Stereo kernels, fastest first; chosen once from the CPU record and stored by the owner. */
    enum class StereoPath
    {
        scalar, ///< two processQuadrature calls
        avx2,   ///< 4-wide, separate multiply and add
        fma     ///< 4-wide, fused multiply-add
    };

    bool useFma = false;           ///< processQuadrature runs the fused 2-wide chains (AVX2 + FMA only)
    HilbertDesign designs[4];      ///< one slot per quality index 0..3
    HilbertDesign alternateDesign; ///< further design selectable by the harmonic colour
    int32_t designSelection = 0;   ///< 0: a quality slot is loaded, 1: alternateDesign is loaded
    int32_t loadedDesign = -1;     ///< slot whose coefficients are in stages; -1 none
    Stage stages[maxStages];
    double delayedPathA = 0.0;
    int32_t stageCount = 0;
    int32_t stateSlot = 0; ///< state slot of the current sample; flips every sample

    /** Transition width used for a host rate: min(0.49, max(1e-14, 39.54 / rate)). */
    static double transitionWidthFor (double sampleRate) noexcept;
    /** Elliptic half-band allpass pair for a rate (the caller floors the rate at 8000 Hz). */
    static HilbertDesign makeDesign (int stagesPerChain, double sampleRate) noexcept;
    /** The same design for an explicit transition width (fraction of the rate). */
    static HilbertDesign makeDesignForWidth (int stagesPerChain, double transitionWidth) noexcept;

    /** Loads coefficients (count clamped to 0..16) and clears all signal state. */
    void loadDesign (const HilbertDesign& design) noexcept;
    /** Loads quality slot 0..3 and records it in loadedDesign. */
    void loadSlot (int slot) noexcept;
    /** Clears the stage states, delayedPathA and stateSlot; the coefficients stay. */
    void clearSignalState() noexcept;
    /** Takes the whole signal state of a detector that holds the same design. */
    void copySignalStateFrom (const GraveloxAllpassHilbertDetector& other) noexcept;

    /** One sample; the caller forms the level sqrt(i^2 + q^2). */
    Pair processQuadrature (double x) noexcept;

    /** n samples of processQuadrature, writing level[k] = sqrt(i * i + q * q) of each pair as the strip
        forms it; same results and state as n single calls. in and level may be the same array. */
    void processQuadratureBlock (const double* in, double* level, int n) noexcept;

    /** Runs x through N sections of both chains with fused multiply-add: out[0] chain A, out[1]
        chain B. Leaves delayedPathA and stateSlot alone. Only for CPUs with AVX2 and FMA;
        instances for N = 2, 4, 6, 8, 10, 12, 16. */
    template <int N> void runStagesFma (double x, double* out) noexcept;

    /** Path for a CPU record: fma when AVX2 and FMA are usable, avx2 when AVX2 is, else scalar. */
    static StereoPath chooseStereoPath (const GraveloxDSP::CpuFeatures* features) noexcept;

    /** Steps both detectors one sample and writes both levels, with the given kernel. */
    static void processStereo (StereoPath path, GraveloxAllpassHilbertDetector& left,
                               GraveloxAllpassHilbertDetector& right, double xLeft, double xRight, double& levelLeft,
                               double& levelRight) noexcept;
    static void processStereoScalar (GraveloxAllpassHilbertDetector& left, GraveloxAllpassHilbertDetector& right,
                                     double xLeft, double xRight, double& levelLeft, double& levelRight) noexcept;
    /** 4-wide fused when both detectors have equal stageCount and stateSlot, else two single steps.
        Only for CPUs with AVX2 and FMA. */
    static void processStereoFma (GraveloxAllpassHilbertDetector& left, GraveloxAllpassHilbertDetector& right,
                                  double xLeft, double xRight, double& levelLeft, double& levelRight) noexcept;
    /** As processStereoFma with separate multiply and add. Only for CPUs with AVX2. */
    static void processStereoAvx2 (GraveloxAllpassHilbertDetector& left, GraveloxAllpassHilbertDetector& right,
                                   double xLeft, double xRight, double& levelLeft, double& levelRight) noexcept;

    /** n samples of processStereo with the given kernel (the same arithmetic per lane, the same fallback
        when the detectors differ in stage count or state slot). A level array may be its own channel's
        input array. */
    static void processStereoBlock (StereoPath path, GraveloxAllpassHilbertDetector& left,
                                    GraveloxAllpassHilbertDetector& right, const double* inLeft, const double* inRight,
                                    double* levelLeft, double* levelRight, int n) noexcept;

    /** Block kernel for a stage count of 2, 4, 6, 8, 10, 12 or 16: two samples at a time (they use
        different state slots, so they are independent) in 4-wide lanes, fused or with separate multiply
        and add. Only for CPUs with AVX2 (and FMA when fused). */
    static void quadratureBlockAvx2 (GraveloxAllpassHilbertDetector& detector, bool fused, const double* in,
                                     double* level, int n) noexcept;

    /** True when quadraturePairAvx2 runs a and b together: equal stage count with a block kernel, equal
        state slot and the same arithmetic. */
    static bool pairable (const GraveloxAllpassHilbertDetector& a, const GraveloxAllpassHilbertDetector& b) noexcept;
    /** n samples of processQuadrature on two pairable detectors side by side, fused when a.useFma:
        iqA and iqB receive the interleaved (i, q) pairs. Only for CPUs with AVX2 (and FMA when fused). */
    static void quadraturePairAvx2 (GraveloxAllpassHilbertDetector& a, GraveloxAllpassHilbertDetector& b,
                                    const double* inA, const double* inB, double* iqA, double* iqB, int n) noexcept;
};

#pragma once

#include "dsp/compressor/GraveloxAllpassHilbertDetector.h"
#include "dsp/compressor/HarmonicBankKernels.h"

#include <cstdint>

/** Harmonic colour of the compressor styles Warm, Punch, Vintage and Fat: adds to the gained audio
    a small, band-limited sum of harmonics 2..31 of the input, made from its analytic signal
    (quadrature detector, low-pass banks per harmonic group, soft limiter, integer powers) and
    weighted per style from a shared spectral table. Style changes cross-fade over 30 ms.
    Plain value: no heap, locks or virtual calls; one per channel's compressor. Adds no delay to the
    gained signal. */
struct GraveloxCompressorHarmonics
{
    static constexpr int numHarmonics = 30; ///< harmonics 2..31, index h - 2
    static constexpr int numStyles = 4;     ///< rows: 0 Warm, 1 Punch, 2 Vintage, 3 Fat
    static constexpr int numBanks = 11;
    static constexpr int tableSteps = 257;
    static constexpr int chunkLength = 32; ///< longest run colourChunk takes

    /** Kernel family of the bank filters and detector chains; chosen once at prepare. */
    enum class VectorPath
    {
        scalar,
        avx2,
        fma
    };

    /** One low-pass cascade with its designs for every quality index and both flavours. */
    struct FilterBank
    {
        static constexpr int maxSections = 9;
        using Section = GraveloxHarmonicKernels::Section;

        Section designs[8][maxSections] = {}; ///< slot = quality + 4 * flavour
        int64_t sectionCounts[4] = {};
        Section active[maxSections] = {};
        int64_t activeCount = 0;

        /** Zeroes the states of the active sections. */
        void clearActiveState() noexcept;
    };

    /** First-order high-pass b (1 - z^-1) / (1 - a z^-1): unity at Nyquist, zero at DC. */
    struct DcBlocker
    {
        double a = 0.0, b = 0.0, s = 0.0;

        double process (double u) noexcept
        {
            const double y = s + b * u;
            s = a * y - b * u;
            return y;
        }
    };

    /** Effective drive and the gates of the harmonic groups 12-19, 20-23 and 24-31. */
    struct DriveGates
    {
        double drive, gate12, gate20, gate24;
    };

    // Rate-derived and control fields
    const double* spectralTable = nullptr; ///< shared table; the colour is 0 while null
    double colourDrive = 0.0;
    double driveCoefficient = 1.0;
    int32_t gainUpdateCountdown = 0;
    int32_t gainRampPosition = 0;
    uint32_t gainStyleMask = 0;
    double harmonicGains[numStyles][numHarmonics] = {};
    double harmonicGainSteps[numStyles][numHarmonics] = {};
    GraveloxAllpassHilbertDetector detectors[4]; ///< one per quality index; only qualityIndex runs
    int32_t qualityIndex = 2;
    int32_t appliedPosition = 0;
    int32_t requestedPosition = 0; ///< design position the owner wants (it always asks for 1)
    double positionFade = 1.0;
    double positionFadeStep = 0.0;
    FilterBank banks[numBanks];

    // Transient guard
    double transientFast = 0.0, transientSlow = 0.0;
    double transientGain = 1.0, transientHeld = 1.0;
    double fastReleaseCoefficient = 0.0, slowCoefficient = 0.0, duckCoefficient = 0.0, recoverCoefficient = 0.0;
    int32_t transientHoldLength = 0;
    int32_t transientHoldLeft = 0;

    DcBlocker inputDcBlocker;
    DcBlocker styleDcBlockers[numStyles];

    bool group20Active = false, group24Active = false, warmGroup12Active = false, parallelGroup12Active = false;
    bool asleep = false;
    bool parked = false;
    int32_t idleCount = 0;
    int32_t idleUnit = 1;
    double fadeIn = 0.0;
    double fadeInStep = 0.0;
    int32_t mode = 0;        ///< style whose colour is wanted, 0 = off
    int32_t settledMode = 0; ///< mode the weights have reached; -1 while a change runs
    int32_t warmupLength = 1;
    int32_t warmupCountdown = 0;
    double weightStep = 0.0;
    double colourLevel = 0.9145, colourLevelTarget = 0.9145; ///< the owner sets the target
    double colourLevelStep = 0.0;
    double styleWeights[numStyles] = {}; ///< [Warm, Punch, Vintage, Fat], 0..1

    VectorPath vectorPath = VectorPath::scalar; ///< kernels in use, from the CPU record at prepare

    /** Harmonic amplitude profiles per style row, harmonics 2..31. */
    static const double profiles[numStyles][numHarmonics];
    /** Shared spectral table [a 0..256][style row][h - 2], built once per process. */
    static const double* sharedSpectralTable() noexcept;
    /** Table entry for drive step a (0..256), style row and harmonic h (2..31). */
    static double spectralEntry (const double* table, int a, int row, int h) noexcept
    {
        return table[(a * numStyles + row) * numHarmonics + (h - 2)];
    }

    /** Designs banks and detectors for the rate (floored at 8000 Hz), computes every rate-derived
        value, applies design position 0 and clears the signal state. Mode 0, weights 0. */
    void prepare (double sampleRate) noexcept;
    /** Uses the given kernels from now on (tests; prepare picks the fastest the CPU allows). */
    void forceVectorPath (VectorPath path) noexcept;
    /** Copies the designs of qualityIndex and appliedPosition into every bank (clearing their
        state) and loads the matching design into the current detector. */
    void selectVariantBanks() noexcept;
    /** Switches to quality index 0..3 (no effect when unchanged): new designs, signal reset,
        a 10 ms fade-in; style, weights and level are kept. */
    void changeQualityIndex (int newIndex) noexcept;
    /** Takes the compressor's style 0..4 (clamped) and arms the colour's cross-fade. */
    void setMode (int style) noexcept;
    /** Clears all signal state; designs, style, weights, level and transient guard stay.
        Every caller passes true. */
    void resetSignal (bool clearAll = true) noexcept;
    void resetWarmBank() noexcept;
    void resetParallelBank() noexcept;
    /** True when every style weight is exactly 0 (a NaN weight counts as not silent). */
    bool isSilent() const noexcept;
    /** True when parked, or the weights have reached the mode's targets. */
    bool isSettled() const noexcept;

    /** The harmonic-colour step: input x, linear gain g and gained sample y = g x; returns y plus
        the colour. Runs the level ramp, parking, position fade and transient guard. */
    double process (double x, double g, double y) noexcept;
    /** The colour term for input x and gain g. */
    double processColour (double x, double g) noexcept;
    /** out[j] = process (x[j], g[j], y[j]) for j < n, bit for bit. */
    void processBlock (const double* x, const double* g, const double* y, double* out, int n) noexcept;
    /** a.processBlock (xA, gA, yA, outA, n) followed by b.processBlock (xB, gB, yB, outB, n), bit
        for bit; the two transient guards run interleaved when only they move in both. */
    static void processPairBlock (GraveloxCompressorHarmonics& a, GraveloxCompressorHarmonics& b, const double* xA,
                                  const double* gA, const double* yA, double* outA, const double* xB, const double* gB,
                                  const double* yB, double* outB, int n) noexcept;
    /** colour[j] = processColour (x[j], g[j]) for the first samples of a run while a style is
        settled (weights at their targets, no warm-up, level and design position still, unparked)
        and the input is finite and not near silence; bit for bit, the same final state. Returns how
        many samples it took, at most min (n, chunkLength) and 0 when the run does not qualify. */
    int colourChunk (const double* x, const double* g, double* colour, int n) noexcept;
    /** a.colourChunk and b.colourChunk over the first samples of two runs of length n, the two
        channels in lockstep where both qualify for the same style (then over the shorter run);
        takenA and takenB receive what each took, at most what a single call would take. */
    static void colourChunkPair (GraveloxCompressorHarmonics& a, GraveloxCompressorHarmonics& b, const double* xA,
                                 const double* gA, double* colourA, const double* xB, const double* gB, double* colourB,
                                 int n, int& takenA, int& takenB) noexcept;
    /** filterTwoBanks for n interleaved (i, q) pairs, one input for both banks; AVX2 paths only. */
    void filterTwoBanksRun (FilterBank& a, FilterBank& b, const double* in, double* outA, double* outB, int n) noexcept;
    /** True when a block leaves the colour 0 and moves only the position fade and transient guard. */
    bool onlyGuardMoves() const noexcept;

    /** Drive the colour settles at for a colour level: 0.0825 .. 0.55. */
    static double driveTarget (double colourLevel) noexcept;
    /** Effective drive and group gates for the smoothed drive; vintage adds its 0.09 lift. */
    static DriveGates driveGates (double colourDrive, bool vintage) noexcept;

    /** Filters the pair (i, q) in place through the active sections of a bank. */
    static void filterPair (FilterBank& bank, double& i, double& q) noexcept;
    /** Two pairs through two banks with the stored kernels. */
    void filterTwoBanks (FilterBank& a, FilterBank& b, double& ai, double& aq, double& bi, double& bq) noexcept;
    static void filterTwoBanksFma (FilterBank& a, FilterBank& b, double& ai, double& aq, double& bi,
                                   double& bq) noexcept;
    static void filterTwoBanksAvx2 (FilterBank& a, FilterBank& b, double& ai, double& aq, double& bi,
                                    double& bq) noexcept;

    /** (outRe, outIm) = (re + i im)^P by squaring; only P = 12 is used. */
    template <int P, typename T> static void initialPower (T re, T im, T& outRe, T& outIm) noexcept
    {
        static_assert (P == 12, "only the twelfth power is needed");
        const T r2 = re * re - im * im, i2 = 2 * re * im;
        const T r4 = r2 * r2 - i2 * i2, i4 = 2 * r2 * i2;
        const T r8 = r4 * r4 - i4 * i4, i8 = 2 * r4 * i4;
        outRe = r8 * r4 - i8 * i4;
        outIm = r8 * i4 + i8 * r4;
    }

private:
    struct ChunkPlan;
    struct ChunkBands;
    /** colourChunk's checks, drive and gates: the qualifying length (0 when the run does not). */
    int planChunk (const double* x, int n, ChunkPlan& plan) const noexcept;
    /** The bank outputs of a planned run from its quadrature pairs, one channel. */
    void filterChunkBands (const ChunkPlan& plan, ChunkBands& bands) noexcept;
    /** colourChunk after the banks: groups, gains, sums and the colour; returns what it took. */
    int finishChunk (const ChunkPlan& plan, const ChunkBands& bands, const double* g, double* colour) noexcept;
    /** finishChunk's groups, gains and weighted sums: S[j] for the bands' m samples. */
    void chunkSums (const ChunkPlan& plan, const ChunkBands& bands, double* S) noexcept;
    /** finishChunk's style DC blocker, weight and fade-in from the sums into colour[0..m). */
    void chunkColour (const double* S, const double* g, double* colour, int m) noexcept;
    /** a.chunkColour and b.chunkColour over the same m samples (same style), in lockstep. */
    static void chunkColourPair (GraveloxCompressorHarmonics& a, GraveloxCompressorHarmonics& b, const double* SA,
                                 const double* SB, const double* gA, const double* gB, double* colourA, double* colourB,
                                 int m) noexcept;
    /** finishChunk's end: the idle state and an overflowing sample's reset; returns what it took. */
    int endChunk (const ChunkBands& bands, double* colour) noexcept;
    /** True when processBlock would take its chunk loop. */
    bool colourRuns() const noexcept;
    /** processBlock's chunk loop for one chunk or one sample (n >= 1); returns the samples done. */
    int advanceColour (const double* x, const double* g, const double* y, double* out, int n) noexcept;
    /** processPairBlock when both colours run their chunk loops. */
    static void colourPairBlock (GraveloxCompressorHarmonics& a, GraveloxCompressorHarmonics& b, const double* xA,
                                 const double* gA, const double* yA, double* outA, const double* xB, const double* gB,
                                 const double* yB, double* outB, int n) noexcept;
    /** process with the colour term taken as 0 when silent (the caller knows it is). */
    template <bool silent> double step (double x, double g, double y) noexcept;
    bool weightsAtTargets() const noexcept;
    double targetWeight (int row) const noexcept;
};

#pragma once

#include "dsp/multiband/SaturatorFilterLanes.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>

/** The fixed filter chain after the saturators: a DC blocker (pole at 2.6 Hz) followed by five
    first-order pole/zero sections, each with gain 1 at the Nyquist frequency. Runs in double
    precision with separate state for channels 0 and 1; adds no delay. Several band jobs can be
    filtered in one vector pass (processBatch), with the batch width measured once per process
    (benchmarkBatch). A non-finite input sample is taken as 0, so it never enters the state. */
class LinearPhaseSaturatorFilters
{
public:
    using Stage = GraveloxSaturatorFilterLanes::Stage;
    using StageState = GraveloxSaturatorFilterLanes::StageState;
    static constexpr int stageCount = GraveloxSaturatorFilterLanes::stageCount;
    static constexpr int channelCount = 2;

    /** One band channel to filter in place. */
    struct Job
    {
        LinearPhaseSaturatorFilters* filters;
        int32_t channel; ///< 0 or 1, selects the state
        float* samples;
    };

    //==============================================================================
    /** Starts prepared for 48000 Hz. */
    LinearPhaseSaturatorFilters() noexcept { prepare (48000.0); }

    /** Sets all coefficients for a rate (below 8000 Hz, or not finite, counts as 8000) and clears
        both channels. */
    void prepare (double sampleRate) noexcept;

    /** Clears both channels' state; keeps the coefficients. */
    void reset() noexcept;

    /** Runs one sample of channel 0 or 1 through the chain (the channel is taken modulo 2). */
    float processSample (int channel, float input) noexcept
    {
        return runChain (stages.data(), state[(size_t)(channel & 1)].data(), input);
    }

    /** Filters n samples of a channel (0 or 1) in place; other channels and n <= 0 do nothing.
        Equals processSample over the samples bit for bit, with every chain kernel. */
    void processBlock (int channel, float* samples, int n) noexcept;

    /** Filters both channels in place in one pass: exactly processBlock (0, l, n) then
        processBlock (1, r, n). Overlapping buffers take the two calls. */
    void processStereoBlock (float* l, float* r, int n) noexcept;

    /** How processBlock runs the chain: sample by sample (the reference), or skewed over SSE2 or
        AVX2 lanes. prepare() picks the fastest the CPU has; tests may set it after prepare(). */
    enum class ChainKernel
    {
        reference,
        sse2,
        avx2
    };
    ChainKernel chainKernel = ChainKernel::sse2;

    //==============================================================================
    /** Filters every job's block in place: groups of four (width >= 4, AVX2 usable), then pairs
        (width >= 2), then single jobs. No two jobs may share a filter object and channel. */
    static void processBatch (const Job* jobs, int jobCount, int sampleCount, int width) noexcept;

    /** Two consecutive jobs in one pass. */
    static void processPair (const Job* jobs, int sampleCount) noexcept;

    /** Four consecutive jobs in one pass; two pairs where AVX2 is not usable. */
    static void processFour (const Job* jobs, int sampleCount) noexcept;

    //==============================================================================
    /** Band jobs the chain processes per pass for a rate, block size and job count: the width for
        processBatch, 0, 2 or 4. Measured on the first call for a key (block size clamped to
        16..1024, jobs to 2..10) and cached for the process; set-up thread only. */
    static int benchmarkBatch (double sampleRate, int blockSize, int jobs) noexcept;

    /** Measured time of one candidate width; matched is false when its output differed from the
        one-job-at-a-time reference. */
    struct BatchTrial
    {
        int width;
        double seconds;
        bool matched;
    };

    /** The timing rule: starting from width 0 at the baseline time, each trial in order that
        matched and is faster than 0.95 x the best time so far becomes the choice. */
    static int decideBatchWidth (double baselineSeconds, const BatchTrial* trials, int trialCount) noexcept;

    /** Measured widths keyed by (sample rate, block size, job count). */
    struct BatchChoices
    {
        std::mutex lock;
        std::map<std::tuple<double, int, int>, int> choices;
    };

    /** Monotonic time in seconds. */
    using Clock = std::function<double()>;

    /** benchmarkBatch on a given store with a given clock and AVX2 permission (for tests). */
    static int measureBatchWidth (BatchChoices& store, const Clock& clock, bool avx2Usable, double sampleRate,
                                  int blockSize, int jobs);

    //==============================================================================
    double sampleRate = 48000.0; ///< rate the coefficients were made for, at least 8000
    /** DC blocker {b, -b, p}, then sections {g, -g d, c}; y = b0 x + b1 x1 + a y1. */
    std::array<Stage, stageCount> stages{};
    /** Per channel and stage: previous input and output. */
    std::array<std::array<StageState, stageCount>, channelCount> state{};

private:
    static float runChain (const Stage* k, StageState* m, float input) noexcept
    {
        double x = std::isfinite (input) ? (double)input : 0.0;
        for (int s = 0; s < stageCount; ++s)
        {
            const double y = k[s].b0 * x + k[s].b1 * m[s].x1 + k[s].a * m[s].y1;
            m[s].x1 = x;
            m[s].y1 = y;
            x = y;
        }
        return (float)x;
    }

    static constexpr int skew = 8;          ///< samples the back half of the chain trails the front
    static constexpr int skewSegment = 256; ///< samples per skewed pass
    static void processSkewed (const Stage* k, StageState* m, float* samples, int n) noexcept;

    static bool laneReady (const Job& job) noexcept;
    static GraveloxSaturatorFilterLanes::Lane lane (const Job& job) noexcept;
};

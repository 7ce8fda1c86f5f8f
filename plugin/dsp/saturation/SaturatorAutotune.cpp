// The saturator's prepare-time kernel trials: timing runs on private saturators, decided by the
// pure rules of GraveloxSaturatorTrials and cached per process, rate and Eco flag.
#include "dsp/saturation/Saturator.h"

#include "dsp/CpuFeatures.h"
#include "dsp/oversampling/OversamplingTrials.h"
#include "dsp/saturation/SaturatorTrials.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>
#include <vector>
#include <xmmintrin.h>

namespace
{
using GraveloxSaturatorTrials::countTimedTrial;

// Flush-to-zero and denormals-are-zero for the timed runs, restored on exit.
struct DenormalGuard
{
    // The member initialiser reads the control word before the constructor body changes it, so the
    // destructor puts back exactly what the calling thread had. Copying is deleted because each
    // copy's destructor would write the word once more.
    unsigned int saved = _mm_getcsr();
    DenormalGuard() noexcept { _mm_setcsr (saved | 0x8040u); }
    ~DenormalGuard() { _mm_setcsr (saved); }
    DenormalGuard (const DenormalGuard&) = delete;
    DenormalGuard& operator= (const DenormalGuard&) = delete;
};

// Trial signals A (false) and B (true) at sample indices first .. first + count - 1.
void trialSignal (bool b, float rate, int first, int count, float* x)
{
    constexpr double twoPi = 6.283185307179586;
    for (int i = 0; i < count; ++i)
    {
        // Time comes from the absolute sample index, in double, so calls for adjacent ranges join
        // without a step and a negative first gives the lead-in to sample 0. Signal A stays within
        // 0.44 and B within about 0.53 (0.585 * 0.9).
        const double t = (double)(first + i) / (double)rate;
        const double v = b ? (0.31 * std::sin (twoPi * 113.0 * t) + 0.16 * std::sin (twoPi * 997.0 * t) +
                              0.09 * std::sin (twoPi * 3511.0 * t) + 0.025 * std::cos (twoPi * 11987.0 * t)) *
                                 (0.55 + 0.35 * std::sin (twoPi * 3.1 * t))
                           : (0.12 * std::sin (twoPi * 3511.0 * t) + 0.28 * std::sin (twoPi * 173.0 * t) +
                              0.04 * std::cos (twoPi * 11987.0 * t)) *
                                 (0.7 + 0.3 * std::sin (twoPi * 13.0 * t));
        x[i] = (float)v;
    }
}

std::vector<float> signalA (float rate, int first, int count)
{
    std::vector<float> x ((size_t)count);
    trialSignal (false, rate, first, count, x.data());
    return x;
}

template <typename F> double secondsOf (F&& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    const auto end = std::chrono::steady_clock::now();
    // Counted after the second clock reading, so the counter's own cost stays out of the result.
    countTimedTrial();
    return std::chrono::duration<double> (end - start).count();
}

using Member = void (Saturator::*) (float*, int, int) noexcept;

// Processes n samples in consecutive blocks of the given length (the last one shorter).
void processInBlocks (Saturator& s, float* x, int n, int blockLength) noexcept
{
    for (int at = 0; at < n; at += blockLength)
        s.processBlock (x + at, std::min (blockLength, n - at));
}

Member widthMember (int style, bool eco) noexcept
{
    // Style and Eco flag fold into one index: style 2 with Eco gives 5, while style 3 starts at 6,
    // which has no member here and returns null.
    switch (style * 2 + (eco ? 1 : 0))
    {
        case 0:
            return &Saturator::processNativeBlock<0, false, 0, false>;
        case 1:
            return &Saturator::processNativeBlock<0, true, 0, false>;
        case 2:
            return &Saturator::processNativeBlock<1, false, 0, false>;
        case 3:
            return &Saturator::processNativeBlock<1, true, 0, false>;
        case 4:
            return &Saturator::processNativeBlock<2, false, 0, false>;
        case 5:
            return &Saturator::processNativeBlock<2, true, 0, false>;
        default:
            return nullptr;
    }
}

constexpr int compressorStyleOf[4] = { 0, 3, 2, 4 }; // settled style -> compressor style code

// Width code of one settled style at (rate, eco): the members at widths 4 and 8 against the
// per-sample path, on saturators as constructed (table tanh stages).
int measureWidthCode (int style, float rate, bool eco, bool avx2)
{
    struct Scenario
    {
        float amount, thresholdDb, dynamicPercent;
    };
    constexpr Scenario scenarios[] = {
        { 0.45f, 8.0f, 0.0f }, { 0.92f, 24.0f, 0.0f }, { 0.45f, 8.0f, 50.0f }, { 0.92f, 24.0f, 50.0f }
    };
    constexpr int n = 1024;
    const Member member = widthMember (style, eco);
    if (member == nullptr)
        return 0;

    const auto input = signalA (rate, 0, n);
    // Ends at sample -1, right before the measured input begins, so the state left by the warm-up
    // fits the first measured sample.
    const auto warmUp = signalA (rate, -n, n);
    std::vector<float> reference ((size_t)n), work ((size_t)n);

    double referenceSum = 0.0;
    GraveloxSaturatorTrials::WidthCandidate widths[2];
    // Both widths start as agreeing so that a single differing run can clear the flag for good.
    // Width 4 is tried on any CPU, width 8 only with AVX2.
    widths[0].available = widths[0].agrees = true;
    widths[1].available = widths[1].agrees = avx2;

    for (const auto& sc : scenarios)
    {
        Saturator base;
        base.setStyle (compressorStyleOf[style]);
        base.ecoMode = base.ecoQualitySelected = eco;
        base.setCharacter (0, sc.dynamicPercent, 0);
        base.prepare (rate);
        base.externalDcFilter = true;
        base.setSaturationAmount (sc.amount, sc.thresholdDb, -1.0f, -1.0f);
        work = warmUp;
        base.processBlock (work.data(), n);

        // The reference and the timed runs all start from a copy of the warmed base and the same
        // input, so a difference in output comes from the code path alone.
        Saturator copy = base;
        reference = input;
        copy.processBlock (reference.data(), n);

        std::array<std::array<double, 5>, 3> times{};
        for (int r = 0; r < 5; ++r)
        {
            for (int step = 0; step < 3; ++step)
            {
                // Even rounds run 0, 1, 2 and odd rounds 2, 1, 0, so a clock speed that drifts
                // within a round does not favour the same candidate each time.
                const int candidate = r % 2 == 0 ? step : 2 - step;
                if (candidate == 2 && ! avx2)
                    continue;
                // A run processes work in place and advances its saturator, so both are renewed
                // for each run, outside the timed lambda.
                Saturator s = base;
                work = input;
                if (candidate == 0)
                {
                    times[0][(size_t)r] = secondsOf ([&] { s.processBlock (work.data(), n); });
                    continue;
                }
                const int width = candidate == 1 ? 4 : 8;
                times[(size_t)candidate][(size_t)r] = secondsOf ([&] { (s.*member) (work.data(), n, width); });
                auto& w = widths[candidate - 1];
                // A mismatch in any round of any scenario sticks. The width's times are still
                // summed, and chooseWidthCode receives both.
                w.agrees = w.agrees && GraveloxSaturatorTrials::outputsAgree (work.data(), reference.data(), n);
            }
        }
        // The median ignores how far up to two of the five runs stray, such as one interrupted by
        // the scheduler. Summing the medians lets the slower scenarios weigh more in the decision.
        referenceSum += GraveloxOversamplingTrials::medianOfFive (times[0]);
        widths[0].seconds += GraveloxOversamplingTrials::medianOfFive (times[1]);
        if (avx2)
            widths[1].seconds += GraveloxOversamplingTrials::medianOfFive (times[2]);
    }
    return GraveloxSaturatorTrials::chooseWidthCode (referenceSum, widths[0], widths[1]);
}
} // namespace

// The lock is held while measuring, so a second caller waits and then finds the cached word
// instead of timing its own runs alongside the first.
int Saturator::benchmarkNativeBlock (float rate, bool eco)
{
    if (! (std::isfinite (rate) && rate > 0.0f))
        return 0; // nothing to measure, and no key that orders
    static std::mutex mutex;
    static std::map<std::pair<float, bool>, int> cache;
    static int generation = -1;
    const std::lock_guard<std::mutex> lock (mutex);
    // A changed generation drops the cached words, so the next request for a key measures again.
    // The engine trial keeps its own cache and generation and has to repeat this check.
    if (generation != GraveloxDSP::trialCacheGeneration())
    {
        cache.clear();
        generation = GraveloxDSP::trialCacheGeneration();
    }
    const auto key = std::make_pair (rate, eco);
    if (const auto found = cache.find (key); found != cache.end())
        return found->second;

    int word = 0;
    {
        // The scope ends the guard before the result is stored, so only the measurement runs in
        // the changed floating-point mode.
        const DenormalGuard guard;
        const bool avx2 = GraveloxDSP::cpuFeatures()->avx2;
        // Each style owns two bits of the word, so its code has to stay within 0 to 3. Codes 1, 2
        // and 0 for styles 0, 1 and 2 pack to 1 + (2 << 2) = 9.
        for (int style = 0; style <= 2; ++style)
            word |= measureWidthCode (style, rate, eco, avx2) << (2 * style);
    }
    cache.emplace (key, word);
    return word;
}

//==============================================================================
namespace
{
using namespace GraveloxSaturatorTrials;

struct EngineScenario
{
    bool signalB;
    float amount, thresholdDb, dynamicPercent;
    int blockLength; ///< at 2x to 8x; Eco always 1024
};
// Lengths that do not divide the 8192 samples end in a short block: 1536 leaves 512 after five
// blocks and 1001 leaves 184 after eight, so uneven block splits are timed and compared as well.
constexpr EngineScenario engineScenarios[scenarioCount] = {
    { false, 0.45f, 8.0f, 0.0f, 256 },    { false, 0.92f, 24.0f, 0.0f, 1024 }, { false, 0.45f, 8.0f, 50.0f, 256 },
    { false, 0.92f, 24.0f, 50.0f, 1024 }, { true, 0.92f, 18.0f, 0.0f, 1536 },  { true, 0.92f, 18.0f, 50.0f, 1001 },
};

// One scenario of the engine trial: a warmed saturator, the per-sample reference and five
// sweeps over the available candidates in alternating orders.
ScenarioTimes measureEngineScenario (int style, int scenario, const std::array<bool, candidateCount>& available,
                                     float rate, bool eco, std::vector<float>& signal, std::vector<float>& reference,
                                     std::vector<float>& work)
{
    const auto& sc = engineScenarios[scenario];
    // The three buffers belong to the caller, are overwritten here and must hold at least n
    // samples.
    const int n = eco ? 1024 : 8192;
    const int blockLength = eco ? 1024 : sc.blockLength;
    trialSignal (sc.signalB, rate, 0, n, signal.data());

    Saturator warm;
    warm.setStyle (compressorStyleOf[style]);
    warm.setCharacter (0, sc.dynamicPercent, 0);
    warm.ecoMode = warm.ecoQualitySelected = eco;
    warm.directCurveMode = false;
    warm.nativeBlocksEnabled = true;
    // These two settings apply to the warm-up and the reference; each candidate replaces them on
    // its own copy below.
    warm.ecoNativeStyleMask = 0;
    warm.ecoNativeBlocksAllowed = ! eco;
    warm.prepare (rate);
    warm.externalDcFilter = true;
    warm.setSaturationAmount (sc.amount, sc.thresholdDb, -1.0f, -1.0f);
    if (eco)
    {
        // Eco repeats the same 1024 samples for about 0.2 s, but at least four times: 48000 Hz
        // gives 9600 / 1024, cut to 9 rounds. The measured run replays that block too, so it meets
        // the same jump at its start as the later rounds did.
        const int rounds = std::max (4, (int)((float)((double)rate * 0.2) / 1024.0f));
        for (int i = 0; i < rounds; ++i)
        {
            std::copy (signal.begin(), signal.begin() + n, work.begin());
            warm.processBlock (work.data(), n);
        }
    }
    else
    {
        // About 0.2 s of the signal leading up to sample 0: at 48000 Hz m is 9600 and the indices
        // run from -9600 to -1. With blocks of 256 that is 37 full blocks and one of 128.
        const int m = (int)(float)((double)rate * 0.2);
        for (int at = 0; at < m; at += blockLength)
        {
            const int count = std::min (blockLength, m - at);
            trialSignal (sc.signalB, rate, at - m, count, work.data());
            warm.processBlock (work.data(), count);
        }
    }

    {
        Saturator copy = warm;
        std::copy (signal.begin(), signal.begin() + n, reference.begin());
        processInBlocks (copy, reference.data(), n, blockLength);
    }

    ScenarioTimes times;
    // Starting from the available set lets one flag skip both the candidates this CPU or mode
    // rules out and those that have failed.
    times.agrees = available;
    for (int r = 0; r < sweepCount; ++r)
    {
        for (int c : sweepOrder (r))
        {
            if (! times.agrees[(size_t)c])
                continue;
            // The four settings below are all that sets the candidates apart. They go on the copy
            // after warming, so every candidate inherits the same signal state.
            Saturator s = warm;
            const auto masks = candidateMasks (c, style, eco);
            s.nativeWidthMask = masks.width;
            s.quinticKernelMask = masks.quintic;
            s.ecoNativeStyleMask = masks.ecoStyles;
            s.ecoNativeBlocksAllowed = masks.ecoAllowed;
            std::copy (signal.begin(), signal.begin() + n, work.begin());
            times.seconds[(size_t)c][(size_t)r] = secondsOf ([&] { processInBlocks (s, work.data(), n, blockLength); });
            // One differing output ends the candidate for the remaining sweeps, so its later time
            // slots are never filled and its times mean nothing without the agrees flag.
            if (! outputsAgree (work.data(), reference.data(), n))
                times.agrees[(size_t)c] = false;
        }
    }
    return times;
}

// Word and report are cached together, so a cache hit can still explain the choice without a new
// trial.
struct EngineChoice
{
    uint32_t word = 0;
    std::string report;
};
} // namespace

// The report pointer may be null. Otherwise it is written on every return path, including the
// invalid rate and a cache hit.
uint32_t Saturator::benchmarkQuinticBlock (float rate, bool eco, juce::String* report)
{
    if (! (std::isfinite (rate) && rate > 0.0f))
    {
        if (report != nullptr)
            *report = "no trial: invalid rate";
        return 0;
    }
    static std::mutex mutex;
    static std::map<std::pair<float, bool>, EngineChoice> cache;
    static int generation = -1;
    const std::lock_guard<std::mutex> lock (mutex);
    if (generation != GraveloxDSP::trialCacheGeneration())
    {
        cache.clear();
        generation = GraveloxDSP::trialCacheGeneration();
    }
    const auto key = std::make_pair (rate, eco);
    auto found = cache.find (key);
    if (found == cache.end())
    {
        EngineChoice choice;
        {
            const DenormalGuard guard;
            const bool avx2 = GraveloxDSP::cpuFeatures()->avx2;
            // Sized for the longest run, 8192 samples, and shared by every scenario, so the trial
            // does not allocate them anew for each measurement.
            std::vector<float> signal (8192), reference (8192), work (8192);
            std::array<int, 4> chosen{};
            // quinticWord decides which styles and scenarios to measure and calls back for their
            // times. It also fills chosen with one candidate index per style, where a negative
            // index means that no valid reference was found.
            choice.word = quinticWord (
                eco, avx2,
                [&] (int style, int scenario, const std::array<bool, candidateCount>& available)
                { return measureEngineScenario (style, scenario, available, rate, eco, signal, reference, work); },
                &chosen);
            const char* styles[4] = { "Classic", "Vintage", "Punch", "Fat" };
            const char* ecoNames[candidateCount] = {
                "per sample", "", "", "Eco block width 0", "Eco block width 4", "Eco block width 8"
            };
            for (int s = 0; s < 4; ++s)
            {
                const int c = chosen[(size_t)s];
                // The negative case is tested first because it must not index ecoNames. In Eco,
                // index 0 for the first style yields the line "Classic: per sample".
                choice.report += std::string (styles[s]) + ": " +
                                 (c < 0 ? "per sample (no valid reference)" : (eco ? ecoNames[c] : candidateName (c))) +
                                 "\n";
            }
        }
        // emplace returns the iterator to the new entry, so the code below serves a fresh result
        // and a cached one alike.
        found = cache.emplace (key, std::move (choice)).first;
    }
    if (report != nullptr)
        *report = juce::String (found->second.report);
    return found->second.word;
}

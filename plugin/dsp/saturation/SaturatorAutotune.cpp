// The saturator's prepare-time kernel trials: timing runs on private saturators, decided by the
// pure rules of GraveloxSaturatorTrials and cached per process, rate and Eco flag.
#include "Saturator.h"

#include "dsp/CpuFeatures.h"
#include "dsp/oversampling/OversamplingTrials.h"
#include "dsp/saturation/SaturatorTrials.h"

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
    unsigned int saved = _mm_getcsr();
    DenormalGuard() noexcept { _mm_setcsr (saved | 0x8040u); }
    ~DenormalGuard() { _mm_setcsr (saved); }
    DenormalGuard (const DenormalGuard&) = delete;
    DenormalGuard& operator= (const DenormalGuard&) = delete;
};

// Trial signal A at sample indices first .. first + count - 1.
std::vector<float> signalA (float rate, int first, int count)
{
    std::vector<float> x ((size_t) count);
    constexpr double twoPi = 6.283185307179586;
    for (int i = 0; i < count; ++i)
    {
        const double t = (double) (first + i) / (double) rate;
        x[(size_t) i] = (float) ((0.12 * std::sin (twoPi * 3511.0 * t) + 0.28 * std::sin (twoPi * 173.0 * t)
                                  + 0.04 * std::cos (twoPi * 11987.0 * t))
                                 * (0.7 + 0.3 * std::sin (twoPi * 13.0 * t)));
    }
    return x;
}

template <typename F>
double secondsOf (F&& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    const auto end = std::chrono::steady_clock::now();
    countTimedTrial();
    return std::chrono::duration<double> (end - start).count();
}

using Member = void (Saturator::*) (float*, int, int) noexcept;

Member widthMember (int style, bool eco) noexcept
{
    switch (style * 2 + (eco ? 1 : 0))
    {
        case 0: return &Saturator::processNativeBlock<0, false, 0, false>;
        case 1: return &Saturator::processNativeBlock<0, true, 0, false>;
        case 2: return &Saturator::processNativeBlock<1, false, 0, false>;
        case 3: return &Saturator::processNativeBlock<1, true, 0, false>;
        default: return nullptr;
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
    constexpr Scenario scenarios[] = { { 0.45f, 8.0f, 0.0f }, { 0.92f, 24.0f, 0.0f }, { 0.45f, 8.0f, 50.0f }, { 0.92f, 24.0f, 50.0f } };
    constexpr int n = 1024;
    const Member member = widthMember (style, eco);
    if (member == nullptr)
        return 0;

    const auto input = signalA (rate, 0, n);
    const auto warmUp = signalA (rate, -n, n);
    std::vector<float> reference ((size_t) n), work ((size_t) n);

    double referenceSum = 0.0;
    GraveloxSaturatorTrials::WidthCandidate widths[2];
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

        Saturator copy = base;
        reference = input;
        copy.processBlock (reference.data(), n);

        std::array<std::array<double, 5>, 3> times {};
        for (int r = 0; r < 5; ++r)
        {
            for (int step = 0; step < 3; ++step)
            {
                const int candidate = r % 2 == 0 ? step : 2 - step;
                if (candidate == 2 && ! avx2)
                    continue;
                Saturator s = base;
                work = input;
                if (candidate == 0)
                {
                    times[0][(size_t) r] = secondsOf ([&] { s.processBlock (work.data(), n); });
                    continue;
                }
                const int width = candidate == 1 ? 4 : 8;
                times[(size_t) candidate][(size_t) r] = secondsOf ([&] { (s.*member) (work.data(), n, width); });
                auto& w = widths[candidate - 1];
                w.agrees = w.agrees && GraveloxSaturatorTrials::outputsAgree (work.data(), reference.data(), n);
            }
        }
        referenceSum += GraveloxOversamplingTrials::medianOfFive (times[0]);
        widths[0].seconds += GraveloxOversamplingTrials::medianOfFive (times[1]);
        if (avx2)
            widths[1].seconds += GraveloxOversamplingTrials::medianOfFive (times[2]);
    }
    return GraveloxSaturatorTrials::chooseWidthCode (referenceSum, widths[0], widths[1]);
}
} // namespace

int Saturator::benchmarkNativeBlock (float rate, bool eco)
{
    if (! (std::isfinite (rate) && rate > 0.0f))
        return 0; // nothing to measure, and no key that orders
    static std::mutex mutex;
    static std::map<std::pair<float, bool>, int> cache;
    const std::lock_guard<std::mutex> lock (mutex);
    const auto key = std::make_pair (rate, eco);
    if (const auto found = cache.find (key); found != cache.end())
        return found->second;

    int word = 0;
    {
        const DenormalGuard guard;
        const bool avx2 = GraveloxDSP::cpuFeatures()->avx2;
        for (int style = 0; style <= 2; ++style)
            word |= measureWidthCode (style, rate, eco, avx2) << (2 * style);
    }
    cache.emplace (key, word);
    return word;
}

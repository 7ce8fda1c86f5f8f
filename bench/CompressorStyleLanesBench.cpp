// Punch, Vintage and Fat stereo pairs: processPairBlock (both channels in register lanes) against
// the two single-channel processBlock calls it replaces, 512-sample blocks.

#include "dsp/compressor/Compressor.h"

#include "dsp/compressor/CompressorTestSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
// Pair selects between one processPairBlock call and two processBlock calls. Both variants get the
// same settings and signals, so the difference in their timings comes from the calls.
template <int S, bool Pair> void styleStereo (benchmark::State& state)
{
    using namespace CompressorTestSupport;
    // One iteration covers 8192 / 512 = 16 blocks.
    constexpr int n = 512, total = 8192;
    Settings s;
    s.kneeDb = 6.0;
    s.limitDb = 12.0;
    s.colourAmount = 0.0; // parked colour: the reduction paths dominate
    auto l = makeCompressor (s, S), r = makeCompressor (s, S);
    // 240 samples for both channels, set after makeCompressor and before any audio is processed.
    setWindows (*l, 240, 240);
    setWindows (*r, 240, 240);
    std::vector<double> audioL (total), audioR (total), levelL (total), levelR (total), mode (total, 0.3);
    for (int k = 0; k < total; ++k)
    {
        const auto i = static_cast<size_t> (k);
        audioL[i] = 0.5 * std::sin (0.0287 * k);
        audioR[i] = 0.5 * std::sin (0.0311 * k);
        levelL[i] = (k / 512 % 2 ? 0.8 : 0.05) * (1.0 + 0.2 * std::sin (0.001 * k)) + 0.3 * std::abs (audioL[i]);
        // The left level steps every 512 samples, on block borders, but the right every 700, so
        // the channels often disagree and the right changes inside a block. At k = 600 the left is
        // already loud (600 / 512 = 1) while the right is still soft (600 / 700 = 0).
        levelR[i] = (k / 700 % 2 ? 0.9 : 0.04) * (1.0 + 0.2 * std::sin (0.0013 * k)) + 0.3 * std::abs (audioR[i]);
    }
    std::vector<double> outL (n), outR (n);
    // Punch (2) is the one style here that gets the extra signal input. Vintage and Fat are passed
    // null pointers for it, in the single and the pair call alike.
    const bool signal = S == 2;
    double sink = 0.0;
    for (auto _ : state)
    {
        for (int at = 0; at < total; at += n)
        {
            const double* eL = signal ? audioL.data() + at : nullptr;
            const double* eR = signal ? audioR.data() + at : nullptr;
            if constexpr (Pair)
                Compressor::processPairBlock<S> (*l, *r, audioL.data() + at, audioR.data() + at, eL, eR,
                                                 mode.data() + at, levelL.data() + at, levelR.data() + at, outL.data(),
                                                 outR.data(), n);
            else
            {
                l->processBlock<S> (audioL.data() + at, eL, mode.data() + at, levelL.data() + at, outL.data(), n);
                r->processBlock<S> (audioR.data() + at, eR, mode.data() + at, levelR.data() + at, outR.data(), n);
            }
            // Takes the last sample of both outputs, so neither channel's work can be dropped.
            sink += outL[n - 1] + outR[n - 1];
        }
        benchmark::DoNotOptimize (sink);
    }
    // Counts one sample on both channels as one unit, so the figure is the time per stereo sample
    // in both variants.
    state.counters["per_pair"] = benchmark::Counter (static_cast<double> (state.iterations()) * total,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK_TEMPLATE (styleStereo, 2, false)->Name ("CompressorStereo/PunchTwoSingles");
BENCHMARK_TEMPLATE (styleStereo, 2, true)->Name ("CompressorStereo/PunchPair");
BENCHMARK_TEMPLATE (styleStereo, 3, false)->Name ("CompressorStereo/VintageTwoSingles");
BENCHMARK_TEMPLATE (styleStereo, 3, true)->Name ("CompressorStereo/VintagePair");
BENCHMARK_TEMPLATE (styleStereo, 4, false)->Name ("CompressorStereo/FatTwoSingles");
BENCHMARK_TEMPLATE (styleStereo, 4, true)->Name ("CompressorStereo/FatPair");

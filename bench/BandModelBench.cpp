// Band model and split costs: the minimum-phase split per sample of all four signals, and the band
// ranges plus layout derivation that run once per block.
#include "PluginProcessor.h"
#include "dsp/CpuFeatures.h"
#include "dsp/multiband/MinimumPhaseBandSplit.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
// range(0): crossovers; range(1): 0 scalar, 1 vector. One iteration is 512 samples, gliding.
void minimumPhaseSplit (benchmark::State& state)
{
    const int count = (int)state.range (0);
    const auto variant =
        state.range (1) != 0 ? MinimumPhaseBandSplit::Variant::avx2 : MinimumPhaseBandSplit::Variant::scalar;
    if (variant == MinimumPhaseBandSplit::Variant::avx2 && ! GraveloxDSP::cpuFeatures()->avx2)
    {
        state.SkipWithError ("no AVX2");
        return;
    }
    MinimumPhaseBandSplit split;
    split.prepare (48000.0);
    split.setVariant (variant);
    float hz[10];
    for (int c = 0; c < 10; ++c)
        hz[c] = 40.0f * std::pow (400.0f, (float)c / 9.0f);
    std::vector<GraveloxMinimumPhase::Frame> input (512);
    for (size_t i = 0; i < input.size(); ++i)
        for (int k = 0; k < 4; ++k)
            input[i].v[k] = std::sin (0.01 * (double)i * (k + 1));
    GraveloxMinimumPhase::Frame segments[11];
    for (auto _ : state)
    {
        for (size_t i = 0; i < input.size(); ++i)
        {
            if (i % 16 == 0)
                hz[0] *= i % 32 == 0 ? 1.0001f : 0.9999f; // a glide redesigns one section per 16 samples
            split.process (input[i], count, hz, segments);
            benchmark::DoNotOptimize (segments);
        }
    }
    state.SetLabel (variant == MinimumPhaseBandSplit::Variant::avx2 ? "vector" : "scalar");
    state.counters["ns/sample"] = benchmark::Counter (512.0 * (double)state.iterations(),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// bandRanges plus the layout derivation for five bands, as the block path reads them.
void bandRanges (benchmark::State& state)
{
    setenv ("HOME", "/tmp", 0);
    const juce::ScopedJuceInitialiser_GUI juce;
    NewProjectAudioProcessor p (false);
    p.prepareToPlay (48000.0, 512);
    p.setPlain ("mbCount", 5.0f);
    const float edges[] = { 20, 120, 150, 600, 700, 2500, 2600, 8000, 9000, 20000 };
    for (int b = 0; b < 5; ++b)
    {
        p.setPlain (GraveloxMB::rangeId (b, false), edges[2 * b]);
        p.setPlain (GraveloxMB::rangeId (b, true), edges[2 * b + 1]);
    }
    for (auto _ : state)
    {
        GraveloxMB::BandLayout layout;
        benchmark::DoNotOptimize (p.readBandLayout (layout));
        benchmark::DoNotOptimize (layout);
    }
    p.cancelPendingUpdate();
}
} // namespace

BENCHMARK (minimumPhaseSplit)->ArgsProduct ({ { 1, 4, 10 }, { 0, 1 } });
BENCHMARK (bandRanges);

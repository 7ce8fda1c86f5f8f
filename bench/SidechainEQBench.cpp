// Cost of the detector path's sidechain equaliser per sample: fixed weighting, the "On" points,
// level compensation and the enable ramp, run as the channel strip runs it (one update per block).

#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
/** Constructing a processor writes preferences and presets: keep them in a temporary home. */
struct BenchEnvironment
{
    std::string home;

    BenchEnvironment()
    {
        char pattern[] = "/tmp/gravelox-bench-XXXXXX";
        if (mkdtemp (pattern) != nullptr)
        {
            home = pattern;
            std::filesystem::create_directories (home + "/data");
            setenv ("HOME", home.c_str(), 1);
            setenv ("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        }
    }
    ~BenchEnvironment()
    {
        std::error_code ignored;
        if (! home.empty())
            std::filesystem::remove_all (home, ignored);
    }
};

void ensureEnvironment()
{
    static BenchEnvironment environment;
    // Left alive on purpose: tearing JUCE down from a static destructor runs after its own statics.
    static auto* gui = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (gui);
}

void setPlain (NewProjectAudioProcessor& p, const juce::String& id, float value)
{
    if (auto* param = p.getParameters().getParameter (id))
        param->setValueNotifyingHost (param->convertTo0to1 (value));
}

void setPoint (NewProjectAudioProcessor& p, int n, int type, float frequency, float gainDb, float q, float order)
{
    const auto stem = "scEq" + juce::String (n);
    setPlain (p, stem + "_en", 0.0f);
    setPlain (p, stem + "_type", (float)type);
    setPlain (p, stem + "_freq", frequency);
    setPlain (p, stem + "_gain", gainDb);
    setPlain (p, stem + "_q", q);
    setPlain (p, stem + "_order", order);
}

/** Every point on, with the longest designs: fractional cuts, split shelves, 8th-order bells and a
    harmonic series of 64 bells (Ultra quality, so no bell is dropped by the level floor). */
void allTenPoints (NewProjectAudioProcessor& p)
{
    setPoint (p, 1, 0, 30.0f, 0.0f, 0.8f, 4.5f);
    setPoint (p, 2, 1, 120.0f, 4.0f, 0.9f, 3.5f);
    setPoint (p, 3, 3, 9000.0f, -3.0f, 0.8f, 5.0f);
    setPoint (p, 4, 2, 400.0f, 6.0f, 1.2f, 16.0f);
    setPoint (p, 5, 2, 1500.0f, -6.0f, 2.0f, 15.0f);
    setPoint (p, 6, 4, 16000.0f, 0.0f, 0.7f, 12.3f);
    setPoint (p, 7, 2, 3000.0f, 3.0f, 0.8f, 2.0f);
    setPoint (p, 8, 2, 5000.0f, -4.0f, 3.0f, 6.5f);
    setPoint (p, 9, 1, 60.0f, -2.0f, 0.7f, 1.5f);
    setPoint (p, 10, 5, 100.0f, 6.0f, 1.0f, 64.0f);
    setPlain (p, "scEq10_spread", 100.0f);
    setPlain (p, "oversampling", 3.0f);
}

void runDetector (benchmark::State& state, bool allPoints)
{
    ensureEnvironment();
    auto p = std::make_unique<NewProjectAudioProcessor> (false);
    if (allPoints)
        allTenPoints (*p);
    p->prepareToPlay (48000.0, 512);
    p->updateSidechainEQ();
    if (allPoints && p->sidechainEqLeft[9].cores[p->sidechainEqLeft[9].activeSlot].sectionCount != 64)
        state.SkipWithError ("the harmonic series did not build 64 bells");

    constexpr int block = 512;
    std::mt19937 rng (11);
    std::uniform_real_distribution<double> d (-0.5, 0.5);
    std::vector<double> left (block), right (block);
    for (int i = 0; i < block; ++i)
        left[(size_t)i] = d (rng), right[(size_t)i] = d (rng);

    for (auto _ : state)
    {
        p->updateSidechainEQ();
        const auto active = p->activeSidechainEQ();
        for (int i = 0; i < block; ++i)
        {
            double l = left[(size_t)i], r = right[(size_t)i];
            p->filterSidechain (l, r, active);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
    }
    const double samples = (double)state.iterations() * block;
    state.SetItemsProcessed ((int64_t)samples);
    state.counters["per_sample"] =
        benchmark::Counter (samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void SidechainEQDefaultPoints (benchmark::State& state)
{
    runDetector (state, false);
}

void SidechainEQAllTenPoints (benchmark::State& state)
{
    runDetector (state, true);
}
} // namespace

BENCHMARK (SidechainEQDefaultPoints);
BENCHMARK (SidechainEQAllTenPoints);

// The multiband block path through the block frame: one full-range band and 2, 3 or 5 bands spread
// over the range, per quality and filter phase, with the default settings.
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

namespace
{
void setPlain (NewProjectAudioProcessor& p, const juce::String& id, float value)
{
    auto* param = p.getParameters().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

void multibandBlock (benchmark::State& state)
{
    setenv ("HOME", "/tmp", 0);
    const juce::ScopedJuceInitialiser_GUI juce;
    const int quality = (int)state.range (0), bands = (int)state.range (1);
    const bool minimumPhase = state.range (2) != 0;
    NewProjectAudioProcessor p (false);
    setPlain (p, "oversampling", (float)quality);
    setPlain (p, "filterPhase", minimumPhase ? 1.0f : 0.0f);
    setPlain (p, "mbCount", (float)bands);
    // Edges spread evenly on a logarithmic scale from 20 Hz to the top.
    const float top = 21600.0f;
    for (int b = 0; b < bands; ++b)
    {
        const float low = b == 0 ? 20.0f : 20.0f * std::pow (top / 20.0f, (float)b / (float)bands);
        const float high = 20.0f * std::pow (top / 20.0f, (float)(b + 1) / (float)bands);
        p.bandLowValues[(size_t)b]->store (low);
        p.bandHighValues[(size_t)b]->store (b == bands - 1 ? 20000.0f : high);
        setPlain (p, "mbEnabled" + juce::String (b + 1), 1.0f);
    }
    const int block = 512;
    p.prepareToPlay (48000.0, block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    const int period = 48000;
    std::vector<float> input ((size_t)period + (size_t)block);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 0.3f * (float)std::sin (0.031 * (double)i);
    int t = 0;
    auto step = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input.data() + t, block);
        t = (t + block) % period;
        p.processBlock (buffer, midi);
    };
    // Past the first bank's design, the hold and the fade-in, so every band is processing.
    for (int k = 0; k < 400 && (p.structureHoldSamples > 0 || p.structureFade.getCurrentValue() < 1.0f); ++k)
    {
        step();
        if (p.layoutCrossoverLatency > 0 && p.crossover.currentBank < 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    for (auto _ : state)
    {
        step();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.counters["realtime"] =
        benchmark::Counter ((double)state.iterations() * block / 48000.0, benchmark::Counter::kIsRate);
    state.counters["ns/sample"] = benchmark::Counter ((double)state.iterations() * block,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

// Arguments: quality, bands, phase (0 Linear, 1 Minimum).
BENCHMARK (multibandBlock)
    ->ArgNames ({ "quality", "bands", "minimumPhase" })
    ->ArgsProduct ({ { 0, 1, 2, 3 }, { 1, 2, 3, 5 }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond);

// Whole channel strip through the block frame, per quality, with the default settings.
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
void processorBlock (benchmark::State& state)
{
    // The last argument 0 keeps a HOME that is already set; /tmp is used only when there is none.
    setenv ("HOME", "/tmp", 0);
    // Declared before the processor and so destroyed after it: JUCE stays up for the processor's
    // whole life.
    const juce::ScopedJuceInitialiser_GUI juce;
    NewProjectAudioProcessor p (false);
    auto* quality = p.getParameters().getParameter ("oversampling");
    // The host-side setter takes 0 to 1, so plain values are converted first. All three settings
    // are made before prepareToPlay.
    quality->setValueNotifyingHost (quality->convertTo0to1 ((float)state.range (0)));
    auto* saturation = p.getParameters().getParameter ("saturation");
    saturation->setValueNotifyingHost (saturation->convertTo0to1 ((float)state.range (1)));
    auto* style = p.getParameters().getParameter ("compressorHarmonics");
    style->setValueNotifyingHost (style->convertTo0to1 ((float)state.range (2)));
    const int block = 512;
    p.prepareToPlay (48000.0, block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    // A precomputed second of input, so the timing holds the processor alone.
    const int period = 48000;
    // One block longer than the period, so a read never runs past the end: the largest t is 47999,
    // and 47999 + 512 is below 48512.
    std::vector<float> input ((size_t)period + (size_t)block);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 0.3f * (float)std::sin (0.031 * (double)i);
    int t = 0;
    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input.data() + t, block);
        // Wraps without a jump back to 0: after 47616 comes 48128, which becomes 128.
        t = (t + block) % period;
        p.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    // Seconds of audio per second of run time: 1000 blocks are about 10.7 s of audio, so finishing
    // them in one second reads 10.7.
    state.counters["realtime"] =
        benchmark::Counter ((double)state.iterations() * block / 48000.0, benchmark::Counter::kIsRate);
    state.counters["ns/sample"] = benchmark::Counter ((double)state.iterations() * block,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

// Arguments: quality, saturation, style.
BENCHMARK (processorBlock)->ArgsProduct ({ { 0, 1, 2, 3 }, { 0, 50 }, { 0 } })->Unit (benchmark::kMicrosecond);
// Style 0 is covered by the first set, so this one adds styles 1 to 4, with saturation at 50 only.
BENCHMARK (processorBlock)->ArgsProduct ({ { 0, 1, 2, 3 }, { 50 }, { 1, 2, 3, 4 } })->Unit (benchmark::kMicrosecond);

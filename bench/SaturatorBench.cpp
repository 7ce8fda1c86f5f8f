// The saturator's per-sample paths: ns per sample at the oversampled rate, per style, quality
// (Eco, Good, Better, Ultra) and path (Dynamic active, static twin at Dynamic 0, cross-fade).
#include "dsp/saturation/Saturator.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int blockLength = 1024;

Saturator prepared (int style, int quality, float dynamicPercent)
{
    Saturator s;
    s.setStyle (style);
    s.ecoMode = quality == 0;
    s.ecoQualitySelected = s.ecoMode;
    s.nativeBlocksEnabled = true;
    s.prepare (48000.0f * (float)(1 << quality));
    s.externalDcFilter = true;
    s.setCharacter (0, dynamicPercent, 0);
    s.setSaturationAmount (0.7f, 12.0f, -1.0f, -1.0f);
    s.reset();
    return s;
}

std::vector<float> music (float rate)
{
    std::vector<float> x (blockLength);
    for (int i = 0; i < blockLength; ++i)
        x[(size_t)i] =
            (float)(0.8 * std::sin (2 * M_PI * 440.0 * i / rate) + 0.2 * std::sin (2 * M_PI * 3100.0 * i / rate));
    return x;
}

// range(0): compressor style code, range(1): quality 0..3, range(2): 1 Dynamic 50 %, 0 static twin.
void SaturatorBlock (benchmark::State& state)
{
    const int style = (int)state.range (0), quality = (int)state.range (1);
    Saturator s = prepared (style, quality, state.range (2) ? 50.0f : 0.0f);
    const auto in = music (s.sampleRate);
    std::vector<float> buffer (blockLength);
    for (auto _ : state)
    {
        std::copy (in.begin(), in.end(), buffer.begin());
        s.processBlock (buffer.data(), blockLength);
        benchmark::DoNotOptimize (buffer.data());
    }
    state.counters["ns/sample"] = benchmark::Counter ((double)blockLength * (double)state.iterations(),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The cross-fading sample, as it runs for 25 ms after every style change.
void SaturatorCrossFade (benchmark::State& state)
{
    const int quality = (int)state.range (0);
    Saturator s = prepared (0, quality, 50.0f);
    const auto in = music (s.sampleRate);
    std::vector<float> buffer (blockLength);
    int round = 0;
    for (auto _ : state)
    {
        s.setStyle ((round++ % 2) ? 4 : 3);
        for (int i = 0; i < blockLength; ++i)
            buffer[(size_t)i] = quality == 0 ? s.processSampleImpl<-1, true, true, false, false> (in[(size_t)i])
                                             : s.processSampleImpl<-1, false, true, false, false> (in[(size_t)i]);
        benchmark::DoNotOptimize (buffer.data());
    }
    state.counters["ns/sample"] = benchmark::Counter ((double)blockLength * (double)state.iterations(),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (SaturatorBlock)->ArgsProduct ({ { 0, 1, 2, 3, 4 }, { 0, 1, 2, 3 }, { 1, 0 } });
BENCHMARK (SaturatorCrossFade)->DenseRange (0, 3);

namespace
{
// Both channels of Classic at Dynamic 50 % with the kernel words the processor copies from the
// engine trial: range(0) quality 0..3, range(1) 0 two single calls, 1 processStereoBlock.
// ns per stereo sample at the oversampled rate.
void SaturatorStereo (benchmark::State& state)
{
    const int quality = (int)state.range (0);
    Saturator left = prepared (0, quality, 50.0f);
    const uint32_t word = Saturator::benchmarkQuinticBlock (left.sampleRate, quality == 0, nullptr);
    left.nativeWidthMask = (int32_t)(word & 255);
    left.quinticKernelMask = quality == 0 ? 0 : (int32_t)(word >> 8);
    left.ecoNativeStyleMask = quality == 0 ? (int32_t)(word >> 8) : 15;
    Saturator right = left;
    const auto in = music (left.sampleRate);
    std::vector<float> l (blockLength), r (blockLength);
    const bool stereo = state.range (1) != 0;
    for (auto _ : state)
    {
        std::copy (in.begin(), in.end(), l.begin());
        std::copy (in.rbegin(), in.rend(), r.begin());
        if (stereo)
        {
            Saturator::processStereoBlock (left, right, l.data(), r.data(), blockLength);
        }
        else
        {
            left.processBlock (l.data(), blockLength);
            right.processBlock (r.data(), blockLength);
        }
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
    }
    state.SetLabel (stereo ? "stereo" : "singles");
    state.counters["ns/sample"] = benchmark::Counter ((double)blockLength * (double)state.iterations(),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (SaturatorStereo)->ArgsProduct ({ { 0, 1, 2, 3 }, { 0, 1 } });

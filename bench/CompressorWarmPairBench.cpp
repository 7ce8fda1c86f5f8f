// Cost of a Warm stereo pair through processPairBlock, with a steady tone's detector level (the
// envelope rises and falls with the level's ripple) and with the level stepping between loud and soft.

#include "dsp/compressor/Compressor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double fs = 48000.0;
constexpr int blockSize = 2048;

// Threshold -24 dB, ratio 4, knee 6 dB, 12 dB limit, attack 5 ms, release 80 ms, colour off.
std::unique_ptr<Compressor> makeWarm()
{
    auto c = std::make_unique<Compressor>();
    c->allocateLookahead (fs);
    for (auto& d : c->detector.designs)
        d = GraveloxAllpassHilbertDetector::makeDesign (12, fs);
    c->prepare (fs);
    c->sampleRate = fs;
    c->thresholdDb = -24.0;
    c->ratioSlope = 0.75;
    c->attackMs = 5.0;
    c->releaseMs = 80.0;
    c->detectorReleaseMs = 0.33 * 80.0 - 0.23;
    c->applySmoothingCoefficient (fs);
    c->appliedDetectorReleaseMs = c->detectorReleaseMs;
    c->kneeDb = 6.0;
    c->kneeStartDb = -30.0;
    c->kneeEndDb = -18.0;
    c->reductionFloorDb = c->limitCeilingDb = -12.0;
    const double w = (6.0 / 18.0) * (12.0 / 6.0);
    c->limitCurveStartDb = 12.0 - w;
    c->limitCurveEndDb = 12.0 + w;
    c->limitCurveScale = 0.25 / w;
    c->reductionLimitOff = false;
    // The colour parked, so the timing holds the reduction path and the gain.
    c->harmonics.colourLevelTarget = c->harmonics.colourLevel = 0.0;
    c->activeStyle = c->targetStyle = 1;
    c->cleanPathActive = false;
    c->warmDynamics.active = true;
    c->warmDynamics.activity = 1.0;
    c->warmDynamics.setTimes (5.0, 80.0);
    c->harmonics.setMode (1);
    return c;
}

template <bool Stepped> void processWarmPair (benchmark::State& state)
{
    constexpr int n = 512;
    auto l = makeWarm(), r = makeWarm();
    std::vector<double> audio (blockSize), level (blockSize), levelR (blockSize), mode (blockSize, 0.0), out (n),
        outR (n);
    for (int k = 0; k < blockSize; ++k)
    {
        const auto i = static_cast<size_t> (k);
        audio[i] = 0.3 * std::sin (0.031 * k);
        level[i] = Stepped ? (k / 512 % 2 ? 0.8 : 0.05) * (1.0 + 0.2 * std::sin (0.001 * k))
                           : 0.3 * (1.0 + 0.02 * std::sin (0.062 * k));
        levelR[i] = level[i] * 0.9;
    }
    double sink = 0.0;
    for (auto _ : state)
    {
        for (int at = 0; at < blockSize; at += n)
        {
            Compressor::processPairBlock<1> (*l, *r, audio.data() + at, audio.data() + at, audio.data() + at,
                                             audio.data() + at, mode.data() + at, level.data() + at, levelR.data() + at,
                                             out.data(), outR.data(), n);
            sink += out[n - 1] + outR[n - 1];
        }
        benchmark::DoNotOptimize (sink);
    }
    state.counters["per_sample"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockSize,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK_TEMPLATE (processWarmPair, false)->Name ("CompressorWarmPair/Tone");
BENCHMARK_TEMPLATE (processWarmPair, true)->Name ("CompressorWarmPair/Stepped");
} // namespace

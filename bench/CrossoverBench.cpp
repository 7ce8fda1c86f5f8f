// Linear-phase crossover: the audio thread's per-sample protocol, one bank design, and the project
// transform against JUCE's FFT at the crossover's sizes.
// crossoverBlock/<rate>/<edges>/<fading>: one iteration = 512 host samples through the protocol and
// its finish calls; nsPerSample = nanoseconds per host sample. crossoverDesign/<rate>/<edges>: one
// iteration = one bank built on the calling thread. Edge sets: 1 = 1 kHz; 4 = 100, 500, 2000 and
// 8000 Hz; 10 = spread from 30 Hz to 16 kHz.
#include "support/CrossoverProbe.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
using X = GraveloxLinearMultiband;
using Probe = GraveloxLinearMultibandProbe;

// Any count other than 1 or 4 returns the ten-edge set. Its edges grow by a constant factor of
// about 2.01, roughly an octave each: 30, 60, 121 and so on up to 16000 Hz.
std::vector<float> edgeSet (int count)
{
    if (count == 1)
        return { 1000.0f };
    if (count == 4)
        return { 100.0f, 500.0f, 2000.0f, 8000.0f };
    std::vector<float> edges;
    for (int e = 0; e < 10; ++e)
        edges.push_back ((float)(30.0 * std::pow (16000.0 / 30.0, e / 9.0)));
    return edges;
}

GraveloxMB::BandLayout layoutOf (const std::vector<float>& edges)
{
    GraveloxMB::BandLayout layout;
    // The layout's count is the number of edges, and exactly that many crossovers are filled in.
    layout.count = (int32_t)edges.size();
    for (size_t e = 0; e < edges.size(); ++e)
        layout.crossovers[e] = edges[e];
    return layout;
}

void crossoverBlock (benchmark::State& state)
{
    const double rate = (double)state.range (0);
    const auto edges = edgeSet ((int)state.range (1));
    const bool fading = state.range (2) != 0;
    X x;
    Probe::prepareIdle (x, rate);
    x.restart (x.latencySamples, layoutOf (edges));
    uint32_t handled = 0;
    // Runs the worker's step on this thread, so that the bank is there for the finish call below
    // without waiting for a background thread.
    Probe::workerStep (x, handled);
    // Entries past the edges in use stay zero.
    std::array<float, X::maxEdges> wanted{};
    std::copy (edges.begin(), edges.end(), wanted.begin());
    x.finish (wanted); // current bank
    if (fading)
    {
        // Prepares a second bank by hand so that a fade has something to fade to. Its edges lie 1
        // % higher (1000 Hz becomes 1010 Hz), and it goes into slot 1. The slot is marked ready
        // only after it has been built, and finish then takes it up as pending.
        X::Request r;
        r.kernelDelay = Probe::kernelDelay (x);
        r.edgeCount = (int)edges.size();
        r.sequence = Probe::requestSequence (x) + 2;
        for (size_t e = 0; e < edges.size(); ++e)
            r.edges[e] = edges[e] * 1.01f;
        Probe::build (x, Probe::bank (x, 1), r);
        Probe::setState (x, 1, X::bankReady);
        x.finish (wanted); // pending bank
    }
    x.readPos = 0;

    // The fixed seed gives the same noise in every run, so timings compare like with like.
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    std::vector<std::complex<float>> main (512), detector (512);
    for (int i = 0; i < 512; ++i)
    {
        main[(size_t)i] = { d (rng), d (rng) };
        detector[(size_t)i] = { d (rng), d (rng) };
    }
    const int count = (int)edges.size();
    for (auto _ : state)
    {
        // Rewinds the fade at the start of each iteration so that it stays in progress. The check
        // after the loop reports an error if it ended anyway, since the timing would then not be
        // that of a fade.
        if (fading)
            Probe::setFadePos (x, 0);
        std::complex<float> sum{};
        for (int i = 0; i < 512; ++i)
        {
            // For each of the two pairs, reads one sample of every lowpass output and of the
            // delayed input. This happens before writeFrame, at the same read position.
            for (int pair = 0; pair < 2; ++pair)
            {
                for (int e = 0; e < count; ++e)
                    sum += x.lowpassOut[(size_t)pair][(size_t)e][(size_t)x.readPos];
                sum += x.delayedInput[(size_t)pair][(size_t)x.readPos];
            }
            x.writeFrame (main[(size_t)i], detector[(size_t)i]);
            // finish is due once per partition, not per iteration. readPos carries over between
            // iterations, so a partition may span two of them.
            if (++x.readPos == x.partitionSize)
            {
                x.finish (wanted);
                x.readPos = 0;
            }
        }
        benchmark::DoNotOptimize (sum);
    }
    if (fading && Probe::pendingBank (x) < 0)
        state.SkipWithError ("the fade ended");
    // Time is divided by iterations * 512e-9, which yields nanoseconds per sample. An iteration of
    // 51.2 microseconds shows as 100.
    state.counters["nsPerSample"] =
        benchmark::Counter (512.0 * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void crossoverDesign (benchmark::State& state)
{
    X x;
    Probe::prepareIdle (x, (double)state.range (0));
    const auto edges = edgeSet ((int)state.range (1));
    X::Request r;
    // Uses the longest kernel delay the probe reports for this rate, where crossoverBlock uses the
    // current one.
    r.kernelDelay = Probe::maxKernelDelay (x);
    r.edgeCount = (int)edges.size();
    r.sequence = 2;
    std::copy (edges.begin(), edges.end(), r.edges);
    // Builds into slot 0 with the same request each time, so every iteration repeats the same
    // design.
    for (auto _ : state)
        Probe::build (x, Probe::bank (x, 0), r);
}

void crossoverFftProject (benchmark::State& state)
{
    const int n = (int)state.range (0);
    X::Transform t;
    t.prepare (n, true);
    std::vector<float> re ((size_t)n, 0.25f), im ((size_t)n, -0.5f);
    for (auto _ : state)
    {
        t.forward (re.data(), im.data());
        benchmark::DoNotOptimize (re.data());
        // One iteration is a forward and an inverse transform, both in place, which is why the
        // counter below divides by 2.
        t.inverse (re.data(), im.data());
        benchmark::ClobberMemory();
    }
    // Shows which instruction set the transform used on this machine, as the timings depend on it.
    state.SetLabel (t.wide() ? "avx2" : "sse2");
    state.counters["usPerTransform"] =
        benchmark::Counter (2.0 * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void crossoverFftJuce (benchmark::State& state)
{
    const int n = (int)state.range (0);
    // The JUCE class takes the power of two, not the size: 1024 gives 10. Rounding avoids an order
    // one too small should log2 land just under a whole number.
    juce::dsp::FFT fft ((int)std::lround (std::log2 (n)));
    std::vector<std::complex<float>> a ((size_t)n, { 0.25f, -0.5f }), b ((size_t)n);
    for (auto _ : state)
    {
        // Goes from a to b and back again, so this too is two transforms per iteration, but out of
        // place.
        fft.perform (a.data(), b.data(), false);
        fft.perform (b.data(), a.data(), true);
        benchmark::ClobberMemory();
    }
    state.counters["usPerTransform"] =
        benchmark::Counter (2.0 * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace

// Four rates, three edge sets and fading off or on make 24 runs.
BENCHMARK (crossoverBlock)
    ->ArgsProduct ({ { 44100, 48000, 96000, 192000 }, { 1, 4, 10 }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (crossoverDesign)
    ->ArgsProduct ({ { 44100, 48000, 96000, 192000 }, { 1, 4, 10 } })
    ->Unit (benchmark::kMillisecond);
// The sizes are 128, 256, 512 and 1024, then three large ones. The JUCE benchmark below uses the
// same list, so the results pair up size by size.
BENCHMARK (crossoverFftProject)->RangeMultiplier (2)->Range (128, 1024)->Arg (65536)->Arg (131072)->Arg (262144);
BENCHMARK (crossoverFftJuce)->RangeMultiplier (2)->Range (128, 1024)->Arg (65536)->Arg (131072)->Arg (262144);

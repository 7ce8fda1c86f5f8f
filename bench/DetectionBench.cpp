// Quadrature detector per path, one biquad section, and the harmonic colour per style, quality and path.
#include "dsp/CpuFeatures.h"
#include "dsp/compressor/GraveloxAllpassHilbertDetector.h"
#include "dsp/compressor/GraveloxCompressorHarmonics.h"
#include "dsp/filters/BiquadFilter.h"

#include <array>
#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>

namespace
{
// At 48 kHz a block of 1024 samples lasts about 21.3 ms. setRate multiplies the iterations by this
// same block, so a loop that processes another length per iteration would report a wrong
// ns/sample.
constexpr double rate = 48000.0;
constexpr int block = 1024;

using Path = GraveloxAllpassHilbertDetector::StereoPath;

// The scalar path needs no CPU feature and returns true; each vector path depends on its own flag,
// and a value outside the three gives false. Check this before processing, because running an
// instruction the CPU lacks ends the whole program.
bool pathAvailable (Path path)
{
    const auto* cpu = GraveloxDSP::cpuFeatures();
    return path == Path::scalar || (path == Path::avx2 && cpu->avx2) || (path == Path::fma && cpu->avx2Fma);
}

/** One block of a test tone, computed once so the loops time only the object. */
const std::array<double, block>& tone()
{
    // The lambda runs on the first call only, so callers fetch the reference before their timed
    // loop. The two sines add up to at most 0.5 + 0.1 = 0.6 in magnitude.
    static const auto values = []
    {
        std::array<double, block> v{};
        for (int i = 0; i < block; ++i)
            v[(size_t)i] = 0.5 * std::sin (0.05 * i) + 0.1 * std::sin (0.7 * i);
        return v;
    }();
    return values;
}

// Call this after the loop, when iterations() holds the final count. The counter is divided by the
// elapsed time and then inverted: 1000 iterations are 1,024,000 samples, and if they took 10.24 ms
// the result is 10 ns for one sample.
void setRate (benchmark::State& state)
{
    state.counters["ns/sample"] = benchmark::Counter ((double)state.iterations() * block,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void detectorStereo (benchmark::State& state)
{
    const auto path = (Path)state.range (0);
    if (! pathAvailable (path))
    {
        state.SkipWithError ("instruction set not available");
        return;
    }
    GraveloxAllpassHilbertDetector left, right;
    const auto design = GraveloxAllpassHilbertDetector::makeDesign (12, rate);
    for (auto* d : { &left, &right })
    {
        // Every slot of both detectors gets the same design, so loadSlot (2) picks up this design
        // on the left and on the right.
        for (auto& slot : d->designs)
            slot = design;
        d->useFma = path == Path::fma;
        d->loadSlot (2);
    }
    // The phase runs on from block to block, so the input has no jump at a block edge. Its sine
    // and cosine are computed inside the timed loop and count in the result, while detectorMono
    // reads a table.
    double levelL = 0.0, levelR = 0.0, phase = 0.0;
    for (auto _ : state)
    {
        for (int i = 0; i < block; ++i, phase += 0.05)
            GraveloxAllpassHilbertDetector::processStereo (path, left, right, std::sin (phase), std::cos (phase),
                                                           levelL, levelR);
        benchmark::DoNotOptimize (levelL + levelR);
    }
    setRate (state);
}

void detectorMono (benchmark::State& state)
{
    const bool fma = state.range (0) != 0;
    if (fma && ! GraveloxDSP::cpuFeatures()->avx2Fma)
    {
        state.SkipWithError ("FMA not available");
        return;
    }
    GraveloxAllpassHilbertDetector d;
    for (auto& slot : d.designs)
        slot = GraveloxAllpassHilbertDetector::makeDesign (12, rate);
    d.useFma = fma;
    d.loadSlot (2);
    double sum = 0.0;
    const auto& x = tone();
    for (auto _ : state)
    {
        for (int i = 0; i < block; ++i)
        {
            const auto pair = d.processQuadrature (x[(size_t)i]);
            // Adding both parts makes each of them needed, so the compiler can't drop the work for
            // one.
            sum += pair.i + pair.q;
        }
        benchmark::DoNotOptimize (sum);
    }
    setRate (state);
}

void biquadSection (benchmark::State& state)
{
    BiquadFilter f;
    f.prepare (rate, 2);
    f.setParams (LowPass, 1000.0, 0.707, 0.0);
    double y = 0.0;
    const auto& x = tone();
    for (auto _ : state)
    {
        // The filter keeps its state between blocks while the tone starts again at index 0.
        for (int i = 0; i < block; ++i)
            y += f.processSample (x[(size_t)i]);
        benchmark::DoNotOptimize (y);
    }
    setRate (state);
}

void harmonicColour (benchmark::State& state)
{
    using VectorPath = GraveloxCompressorHarmonics::VectorPath;
    const int style = (int)state.range (0), quality = (int)state.range (1);
    const auto path = (VectorPath)state.range (2);
    const auto* cpu = GraveloxDSP::cpuFeatures();
    // Only the two vector paths are checked here; the remaining value goes on without a skip.
    if ((path == VectorPath::avx2 && ! cpu->avx2) || (path == VectorPath::fma && ! cpu->avx2Fma))
    {
        state.SkipWithError ("instruction set not available");
        return;
    }
    auto colour = std::make_unique<GraveloxCompressorHarmonics>();
    colour->colourLevelTarget = 1.0;
    colour->prepare (rate);
    colour->requestedPosition = 1;
    colour->changeQualityIndex (quality);
    colour->forceVectorPath (path);
    colour->setMode (style);
    double phase = 0.0, sum = 0.0;
    // These 48000 steps are one second at the benchmark's rate and stay outside the timing.
    for (int i = 0; i < 48000; ++i, phase += 0.05) // past the warm-up and cross-fade
        sum += colour->process (0.5 * std::sin (phase), 0.7, 0.35 * std::sin (phase));
    const auto& tones = tone();
    for (auto _ : state)
    {
        for (int i = 0; i < block; ++i)
        {
            const double x = tones[(size_t)i];
            // The third argument stays 0.7 times the first, as in the run-up where 0.5 * 0.7 =
            // 0.35, so the timed part goes on with the same ratio.
            sum += colour->process (x, 0.7, 0.7 * x);
        }
        benchmark::DoNotOptimize (sum);
    }
    setRate (state);
}
} // namespace

BENCHMARK (detectorStereo)->Arg ((int)Path::scalar)->Arg ((int)Path::avx2)->Arg ((int)Path::fma);
BENCHMARK (detectorMono)->Arg (0)->Arg (1);
BENCHMARK (biquadSection);
// Five styles, two qualities and three paths make 30 runs, in the order state.range reads them.
BENCHMARK (harmonicColour)->ArgsProduct ({ { 0, 1, 2, 3, 4 }, { 0, 3 }, { 0, 1, 2 } });

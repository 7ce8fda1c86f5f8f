// The fixed saturator filter chain: ns per sample of one channel block, and of both channels.
#include "dsp/multiband/LinearPhaseSaturatorFilters.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
std::vector<float> signal (int n, double phase)
{
    std::vector<float> x ((size_t)n);
    for (int i = 0; i < n; ++i)
        x[(size_t)i] = (float)(0.7 * std::sin (0.013 * i + phase) + 0.1 * std::sin (0.31 * i));
    return x;
}

// range(0): block length; range(1) 0: both channels one after the other, as the processor does
// today, 1: processStereoBlock. ns per stereo sample.
void SaturatorFiltersStereo (benchmark::State& state)
{
    const int n = (int)state.range (0);
    const bool stereo = state.range (1) != 0;
    LinearPhaseSaturatorFilters filters;
    filters.prepare (48000.0);
    const auto l = signal (n, 0.0), r = signal (n, 1.0);
    std::vector<float> bl ((size_t)n), br ((size_t)n);
    for (auto _ : state)
    {
        std::copy (l.begin(), l.end(), bl.begin());
        std::copy (r.begin(), r.end(), br.begin());
        if (stereo)
        {
            filters.processStereoBlock (bl.data(), br.data(), n);
        }
        else
        {
            filters.processBlock (0, bl.data(), n);
            filters.processBlock (1, br.data(), n);
        }
        benchmark::DoNotOptimize (bl.data());
        benchmark::DoNotOptimize (br.data());
    }
    state.SetLabel (stereo ? "stereo" : "singles");
    state.counters["ns/sample"] = benchmark::Counter ((double)n * (double)state.iterations(),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (SaturatorFiltersStereo)->ArgsProduct ({ { 512, 64 }, { 0, 1 } });

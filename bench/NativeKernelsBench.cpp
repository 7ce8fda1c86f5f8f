// The saturator's native block members against its per-sample path: ns per sample at the
// oversampled rate, per member and front-stage width, on settled saturators at Dynamic 50 %.
#include "Saturator.h"
#include "dsp/CpuFeatures.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int blockLength = 1024;
using Member = void (Saturator::*) (float*, int, int) noexcept;

struct BenchMember
{
    const char* name;
    int compressorStyle;
    bool eco;
    Member member; ///< null: the per-sample path
};

const BenchMember members[] = {
    { "ClassicEco/perSample", 0, true, nullptr },
    { "ClassicEco", 0, true, &Saturator::processNativeBlock<0, true, 0, false> },
    { "Classic2x/perSample", 0, false, nullptr },
    { "Classic2x", 0, false, &Saturator::processNativeBlock<0, false, 0, false> },
    { "Classic2xJ1", 0, false, &Saturator::processNativeBlock<0, false, 1, false> },
    { "VintageEco/perSample", 3, true, nullptr },
    { "VintageEco", 3, true, &Saturator::processNativeBlock<1, true, 0, false> },
    { "Vintage2x/perSample", 3, false, nullptr },
    { "Vintage2x", 3, false, &Saturator::processNativeBlock<1, false, 0, false> },
};

Saturator prepared (const BenchMember& m)
{
    Saturator s;
    s.setStyle (m.compressorStyle);
    s.ecoMode = s.ecoQualitySelected = m.eco;
    s.nativeBlocksEnabled = true;
    s.setCharacter (0, 50.0f, 0);
    s.prepare (m.eco ? 48000.0f : 96000.0f);
    s.externalDcFilter = true;
    s.setSaturationAmount (0.7f, 12.0f, -1.0f, -1.0f);
    return s;
}

std::vector<float> music (float rate)
{
    std::vector<float> x (blockLength);
    for (int i = 0; i < blockLength; ++i)
        x[(size_t) i] = (float) (0.8 * std::sin (2 * M_PI * 440.0 * i / rate) + 0.2 * std::sin (2 * M_PI * 3100.0 * i / rate));
    return x;
}

// range(0): index into members, range(1): front-stage width.
void NativeMember (benchmark::State& state)
{
    const auto& m = members[state.range (0)];
    const int width = (int) state.range (1);
    if (width == 8 && ! GraveloxDSP::cpuFeatures()->avx2)
    {
        state.SkipWithError ("no AVX2");
        return;
    }
    state.SetLabel (m.name);
    Saturator s = prepared (m);
    const auto in = music (s.sampleRate);
    std::vector<float> buffer (blockLength);
    for (auto _ : state)
    {
        std::copy (in.begin(), in.end(), buffer.begin());
        if (m.member == nullptr)
        {
            if (m.eco)
                s.processBlockOrder<true, true, false> (buffer.data(), blockLength);
            else
                s.processBlockOrder<false, true, false> (buffer.data(), blockLength);
        }
        else
        {
            (s.*m.member) (buffer.data(), blockLength, width);
        }
        benchmark::DoNotOptimize (buffer.data());
    }
    state.counters["ns/sample"] = benchmark::Counter ((double) blockLength * (double) state.iterations(),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void memberArguments (benchmark::internal::Benchmark* b)
{
    for (int i = 0; i < (int) std::size (members); ++i)
    {
        if (members[i].member == nullptr)
        {
            b->Args ({ i, 0 });
            continue;
        }
        for (int width : { 0, 4, 8 })
            if (width != 0 || members[i].eco || i == 4)
                b->Args ({ i, width });
    }
}
} // namespace

BENCHMARK (NativeMember)->Apply (memberArguments);

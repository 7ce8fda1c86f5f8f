// The saturator's native block members against its per-sample path: ns per sample at the
// oversampled rate, per member, front-stage width and rate, on settled saturators at Dynamic 50 %.
#include "dsp/CpuFeatures.h"
#include "dsp/saturation/Saturator.h"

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
    // Passed to setStyle, and numbered differently from the first template argument of the
    // members: in the table 0 goes with 0, 3 with 1, 2 with 2 and 4 with 3. A row must keep the
    // two in step.
    int compressorStyle;
    // Must equal the second template argument of a native member. It also picks the per-sample
    // instantiation and the factors that the row runs at.
    bool eco;
    Member member; ///< null: the per-sample path
    // Each entry becomes one run per factor. An empty list would drop the row, so the per-sample
    // rows hold a single 0, which their path ignores.
    std::vector<int> widths;
};

using S = Saturator;
// These lists must stand above the table: its rows copy them during static initialisation, which
// follows the order in the file.
const std::vector<int> all = { 0, 4, 8 }, vector = { 4, 8 }, none = { 0 };
const BenchMember members[] = {
    { "ClassicEco/perSample", 0, true, nullptr, none },
    { "ClassicEco", 0, true, &S::processNativeBlock<0, true, 0, false>, all },
    { "Classic2x/perSample", 0, false, nullptr, none },
    { "Classic2x", 0, false, &S::processNativeBlock<0, false, 0, false>, vector },
    { "Classic2xJ1", 0, false, &S::processNativeBlock<0, false, 1, false>, all },
    { "Classic2xJ4", 0, false, &S::processNativeBlock<0, false, 4, false>, all },
    { "Classic2xJ4b", 0, false, &S::processNativeBlock<0, false, 5, false>, all },
    { "VintageEco/perSample", 3, true, nullptr, none },
    { "VintageEco", 3, true, &S::processNativeBlock<1, true, 0, false>, all },
    { "Vintage2x/perSample", 3, false, nullptr, none },
    { "Vintage2x", 3, false, &S::processNativeBlock<1, false, 0, false>, vector },
    { "Vintage2xJ1", 3, false, &S::processNativeBlock<1, false, 1, false>, all },
    { "Vintage2xJ4", 3, false, &S::processNativeBlock<1, false, 4, false>, all },
    { "Vintage2xJ4b", 3, false, &S::processNativeBlock<1, false, 5, false>, all },
    { "PunchEco/perSample", 2, true, nullptr, none },
    { "PunchEco", 2, true, &S::processNativeBlock<2, true, 0, false>, all },
    { "Punch2x/perSample", 2, false, nullptr, none },
    { "Punch2x", 2, false, &S::processNativeBlock<2, false, 0, false>, vector },
    { "Punch2xJ1", 2, false, &S::processNativeBlock<2, false, 1, false>, all },
    { "Punch2xJ4", 2, false, &S::processNativeBlock<2, false, 4, false>, all },
    { "Punch2xJ4b", 2, false, &S::processNativeBlock<2, false, 5, false>, all },
    { "FatEco/perSample", 4, true, nullptr, none },
    { "FatEco", 4, true, &S::processNativeBlock<3, true, 0, false>, none },
    { "Fat2x/perSample", 4, false, nullptr, none },
    { "Fat2xJ1", 4, false, &S::processNativeBlock<3, false, 1, false>, none },
    { "Fat2xJ4", 4, false, &S::processNativeBlock<3, false, 4, false>, none },
    { "Fat2xJ4b", 4, false, &S::processNativeBlock<3, false, 5, false>, none },
};

Saturator prepared (const BenchMember& m, int factor)
{
    Saturator s;
    s.setStyle (m.compressorStyle);
    s.ecoMode = s.ecoQualitySelected = m.eco;
    s.nativeBlocksEnabled = true;
    s.setCharacter (0, 50.0f, 0);
    // The factor goes into the rate, so no oversampler is needed: factor 8 prepares for 384000 Hz.
    s.prepare (48000.0f * (float)factor);
    s.externalDcFilter = true;
    s.setSaturationAmount (0.7f, 12.0f, -1.0f, -1.0f);
    return s;
}

std::vector<float> music (float rate)
{
    // The phase follows the rate, so the tones stay at 440 and 3100 Hz while the block covers less
    // time: 21.3 ms at 48 kHz, 2.7 ms at 384 kHz. Amplitudes 0.8 and 0.2 keep the sum within 1.
    std::vector<float> x (blockLength);
    for (int i = 0; i < blockLength; ++i)
        x[(size_t)i] =
            (float)(0.8 * std::sin (2 * M_PI * 440.0 * i / rate) + 0.2 * std::sin (2 * M_PI * 3100.0 * i / rate));
    return x;
}

// range(0): index into members, range(1): front-stage width, range(2): oversampling factor.
void NativeMember (benchmark::State& state)
{
    const auto& m = members[state.range (0)];
    const int width = (int)state.range (1);
    // Checked before the saturator is built, so a machine without AVX2 reports a skipped run
    // instead of executing the eight-wide code.
    if (width == 8 && ! GraveloxDSP::cpuFeatures()->avx2)
    {
        state.SkipWithError ("no AVX2");
        return;
    }
    state.SetLabel (m.name);
    Saturator s = prepared (m, (int)state.range (2));
    const auto in = music (s.sampleRate);
    std::vector<float> buffer (blockLength);
    for (auto _ : state)
    {
        // Processing overwrites its input, so without a fresh copy each iteration would saturate
        // its own output again. The copy is timed for both paths alike.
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
    // Rate and invert together give seconds per sample: 1024 samples in 2.048 us make 2e-9, which
    // the console prints as 2n.
    state.counters["ns/sample"] = benchmark::Counter ((double)blockLength * (double)state.iterations(),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Eco rows run at factor 1, the others at 2 and 8, so ClassicEco gets three runs, Classic2x four
// and Classic2xJ1 six.
void memberArguments (benchmark::internal::Benchmark* b)
{
    for (int i = 0; i < (int)std::size (members); ++i)
        for (int width : members[i].widths)
            for (int factor : members[i].eco ? std::vector<int>{ 1 } : std::vector<int>{ 2, 8 })
                b->Args ({ i, width, factor });
}
} // namespace

// Apply reads the table during static initialisation, so this line must stay below it.
BENCHMARK (NativeMember)->Apply (memberArguments);

namespace
{
// Prepare cost of the two trials at a rate no earlier run measured (every iteration a new key).
// range(0): 0 Eco at 48 kHz, 1 2x, 2 4x, 3 8x.
void AutotuneCold (benchmark::State& state)
{
    const int k = (int)state.range (0);
    // Static, so the rates keep rising when the library calls the function again. Steps of 0.25 Hz
    // stay exact in a float at 384000 Hz, where neighbouring values are 0.03125 apart.
    static float offset = 0.0f;
    for (auto _ : state)
    {
        offset += 0.25f;
        const float rate = 48000.0f * (float)(1 << k) + offset;
        benchmark::DoNotOptimize (Saturator::benchmarkNativeBlock (rate, k == 0));
        benchmark::DoNotOptimize (Saturator::benchmarkQuinticBlock (rate, k == 0, nullptr));
    }
}

// The same calls served from the cache.
void AutotuneCached (benchmark::State& state)
{
    const int k = (int)state.range (0);
    const float rate = 48000.0f * (float)(1 << k);
    // Untimed calls with the loop's own arguments fill the cache, so even the first iteration
    // finds its entry.
    Saturator::benchmarkNativeBlock (rate, k == 0);
    Saturator::benchmarkQuinticBlock (rate, k == 0, nullptr);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (Saturator::benchmarkNativeBlock (rate, k == 0));
        benchmark::DoNotOptimize (Saturator::benchmarkQuinticBlock (rate, k == 0, nullptr));
    }
}
} // namespace

BENCHMARK (AutotuneCold)->DenseRange (0, 3)->Iterations (2)->Unit (benchmark::kMillisecond);
BENCHMARK (AutotuneCached)->DenseRange (0, 3)->Unit (benchmark::kMicrosecond);

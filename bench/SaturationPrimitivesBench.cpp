// Saturation primitives: ns per sample of the tanh engines, the block tanh kernels and the
// polynomial front at each chunk width, and the one-time cost of the shared tables.
#include "dsp/CpuFeatures.h"
#include "dsp/saturation/ADAA.h"
#include "dsp/saturation/EcoHybrid2.h"
#include "dsp/saturation/QuinticLazy.h"
#include "dsp/saturation/QuinticVectorCandidate.h"
#include "dsp/saturation/SaturatorLevel.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace
{
// Must stay a multiple of 32: the block benchmarks step by 32 and always process a full 32
// samples, here 1024 / 32 = 32 chunks.
constexpr int blockLength = 1024;

// range(0): 0 quiet (mostly inside one cell), 1 loud (crossing cells and the saturated part).
std::vector<float> testSignal (int loud)
{
    // Two sines without any randomness, so every engine gets the same samples. The peak stays
    // within 0.45 for quiet and 3.3 for loud.
    std::vector<float> x (blockLength);
    const double a = loud ? 3.0 : 0.4, b = loud ? 0.3 : 0.05;
    for (int i = 0; i < blockLength; ++i)
        x[(size_t)i] = (float)(a * std::sin (0.013 * i) + b * std::sin (0.7 * i));
    return x;
}

void finish (benchmark::State& state)
{
    // Both figures count samples, not iterations. The inverted rate is time divided by samples,
    // which makes engines comparable whatever their iteration counts.
    state.SetItemsProcessed (state.iterations() * blockLength);
    state.counters["ns/sample"] = benchmark::Counter ((double)blockLength * (double)state.iterations(),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The stage is passed by reference and keeps its state from sample to sample and from one
// iteration to the next. The step is a template parameter and not a function pointer, so the
// compiler can inline it and the loop adds little of its own.
template <typename Stage, typename Step> void runPerSample (benchmark::State& state, Stage& stage, Step step)
{
    const auto in = testSignal ((int)state.range (0));
    std::vector<float> out (blockLength);
    for (auto _ : state)
    {
        for (int i = 0; i < blockLength; ++i)
            out[(size_t)i] = step (stage, in[(size_t)i]);
        benchmark::DoNotOptimize (out.data());
    }
    finish (state);
}

void EngineI (benchmark::State& s)
{
    GraveloxTanhComparison::QuinticLazy e;
    runPerSample (s, e, [] (auto& st, float x) { return st.process (x); });
}
void EngineH2 (benchmark::State& s)
{
    GraveloxTanhComparison::EcoHybrid2 e;
    runPerSample (s, e, [] (auto& st, float x) { return st.process (x); });
}
void TableTanhFirst (benchmark::State& s)
{
    ADAA e;
    runPerSample (s, e, [] (auto& st, float x) { return st.tanhFirst (x); });
}
// Same class and input as the benchmark before it; only the member called differs, so the two
// results can be set against each other directly.
void TableTanhSecond (benchmark::State& s)
{
    ADAA e;
    runPerSample (s, e, [] (auto& st, float x) { return st.tanh (x); });
}

// The Eco engine over 32-sample blocks, as the native Eco members run it.
void EngineH2Block (benchmark::State& state)
{
    const auto in = testSignal ((int)state.range (0));
    std::vector<float> out (blockLength);
    GraveloxTanhComparison::EcoHybrid2 e;
    for (auto _ : state)
    {
        // One engine object runs through all chunks, so its history continues across each chunk
        // edge as it would in a longer block.
        for (int i = 0; i < blockLength; i += 32)
            e.processBlock (in.data() + i, out.data() + i, 32);
        benchmark::DoNotOptimize (out.data());
    }
    finish (state);
}

template <int K> void BlockTanh (benchmark::State& state)
{
    using namespace GraveloxTanhComparison;
    // Only labels the result: the loop still runs, and the label keeps the figure from being read
    // as an AVX2 result.
    if (K == 5 && ! GraveloxDSP::cpuFeatures()->avx2)
        state.SetLabel ("no AVX2: per-sample");
    const auto in = testSignal ((int)state.range (0));
    std::vector<float> out (blockLength);
    QuinticLazy e;
    for (auto _ : state)
    {
        // The word template is required because blockOn is a member template of a type that
        // depends on K.
        for (int i = 0; i < blockLength; i += 32)
            QuinticVectorCandidate<K>::template blockOn<false> (e, in.data() + i, out.data() + i, 32, nullptr);
        benchmark::DoNotOptimize (out.data());
    }
    finish (state);
}

// range(1): chunk width 0, 4 or 8; -1 runs the per-sample form.
template <int S, bool Second> void Polynomial (benchmark::State& state)
{
    const int width = (int)state.range (1);
    // Leaves before the loop, so the 8-wide form is not run on a processor without AVX2, and the
    // result shows as an error and not as a time.
    if (width == 8 && ! GraveloxDSP::cpuFeatures()->avx2)
    {
        state.SkipWithError ("no AVX2");
        return;
    }
    const auto in = testSignal ((int)state.range (0));
    // The colour input has one value per sample; here all of them are 0.3.
    std::vector<float> out (blockLength), colour (blockLength, 0.3f);
    ADAA st;
    for (auto _ : state)
    {
        if (width < 0)
        {
            // Second is a constant, but this is a plain conditional, so both members are compiled
            // for each S. polynomial5First<2> must therefore exist although only the Second form
            // is registered for S = 2. The block branch below uses if constexpr and compiles the
            // chosen member alone.
            for (int i = 0; i < blockLength; ++i)
                out[(size_t)i] = Second ? st.polynomial5Settled<S> (in[(size_t)i], colour[(size_t)i])
                                        : st.polynomial5First<S> (in[(size_t)i], 0, 0, colour[(size_t)i], 0);
        }
        else
        {
            for (int i = 0; i < blockLength; i += 32)
            {
                if constexpr (Second)
                    st.polynomial5SecondBlock<S> (in.data() + i, colour.data() + i, out.data() + i, 32, width);
                else
                    st.polynomial5FirstBlock<S> (in.data() + i, colour.data() + i, out.data() + i, 32, width);
            }
        }
        benchmark::DoNotOptimize (out.data());
    }
    finish (state);
}

// One-time table costs: measured on the first iteration only (later calls just return the table).
template <typename Build> void oneTime (benchmark::State& state, Build build)
{
    // One variable per instantiation: each lambda has its own type, so the four table benchmarks
    // do not share it. Being static, it also survives repeated runs of the same benchmark; -1
    // means nothing has been measured yet.
    static double firstMs = -1.0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        build();
        const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
        // Only the first time is kept: with 3 ms for the first call and almost nothing for the
        // next, the counter still reads 3.
        if (firstMs < 0.0)
            firstMs = ms;
    }
    state.counters["first call ms"] = firstMs;
}
void BuildTanhTable (benchmark::State& s)
{
    // Takes the address of the returned table, so the call counts as used and the table is not
    // copied.
    oneTime (s, [] { benchmark::DoNotOptimize (&ADAA::sharedTanhTable()); });
}
void BuildCalibration (benchmark::State& s)
{
    oneTime (s, [] { benchmark::DoNotOptimize (&GraveloxSaturatorLevel::sharedCalibrationLUT()); });
}
void BuildQuinticBanks (benchmark::State& s)
{
    oneTime (s, [] { benchmark::DoNotOptimize (&GraveloxTanhComparison::QuinticLazy::coefficients()); });
}
void BuildEcoBanks (benchmark::State& s)
{
    oneTime (s, [] { benchmark::DoNotOptimize (&GraveloxTanhComparison::EcoHybrid2::integrated()); });
}
} // namespace

// Registered ahead of the engines because benchmarks run in registration order. Further down, the
// engines could have built the tables already, and the first call here would only time the return
// of a finished one.
BENCHMARK (BuildTanhTable)->Iterations (1);
BENCHMARK (BuildCalibration)->Iterations (1);
BENCHMARK (BuildQuinticBanks)->Iterations (1);
BENCHMARK (BuildEcoBanks)->Iterations (1);
BENCHMARK (EngineI)->Arg (0)->Arg (1);
BENCHMARK (EngineH2)->Arg (0)->Arg (1);
BENCHMARK (EngineH2Block)->Arg (0)->Arg (1);
BENCHMARK (TableTanhFirst)->Arg (0)->Arg (1);
BENCHMARK (TableTanhSecond)->Arg (0)->Arg (1);
BENCHMARK (BlockTanh<1>)->Name ("BlockTanhJ1")->Arg (0)->Arg (1);
BENCHMARK (BlockTanh<4>)->Name ("BlockTanhJ4")->Arg (0)->Arg (1);
BENCHMARK (BlockTanh<5>)->Name ("BlockTanhJ4b")->Arg (0)->Arg (1);
// Each use registers 2 signals by 4 widths, so 8 runs. The semicolon is part of the macro, which
// is why the uses have none.
#define GRAVELOX_POLY_BENCH(S, SECOND, NAME)                                                                           \
    BENCHMARK (Polynomial<S, SECOND>)->Name (NAME)->ArgsProduct ({ { 0, 1 }, { -1, 0, 4, 8 } });
GRAVELOX_POLY_BENCH (0, false, "ClassicFirst")
GRAVELOX_POLY_BENCH (1, false, "VintageFirst")
GRAVELOX_POLY_BENCH (0, true, "ClassicSecond")
GRAVELOX_POLY_BENCH (1, true, "VintageSecond")
GRAVELOX_POLY_BENCH (2, true, "PunchSecond")
#undef GRAVELOX_POLY_BENCH

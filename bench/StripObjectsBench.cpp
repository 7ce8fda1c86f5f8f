// Per-sample strip objects, each as the plain per-sample reference against its block form.
#include "dsp/AnalogRandomnessStage.h"
#include "dsp/CpuFeatures.h"
#include "dsp/compressor/GraveloxAllpassHilbertDetector.h"
#include "dsp/gain/AutoGain.h"
#include "dsp/multiband/CompressionFrequencyBand.h"

#include <array>
#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

/** One stereo block of test signal, computed once so the loops time only the object. */
struct Tone
{
    std::vector<float> left, right;
    // The channels use different frequencies and levels, so a stereo object cannot be timed on two
    // identical inputs.
    Tone()
        : left ((size_t)block)
        , right ((size_t)block)
    {
        for (int i = 0; i < block; ++i)
        {
            left[(size_t)i] = (float)(0.5 * std::sin (0.05 * i) + 0.1 * std::sin (0.7 * i));
            right[(size_t)i] = (float)(0.4 * std::sin (0.031 * i) + 0.1 * std::sin (0.9 * i));
        }
    }
};

const Tone& tone()
{
    static const Tone t;
    return t;
}

// The rate flag divides the sample count by the elapsed time and the invert flag turns that into
// seconds per sample, which the library prints with an SI prefix. A block taking 5.12 microseconds
// shows as 10n. A stereo frame counts as one sample.
void setRate (benchmark::State& state)
{
    state.counters["ns/sample"] = benchmark::Counter ((double)state.iterations() * block,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/** range(0): 0 reference, 1 block form; range(1): randomness amount in percent (0 rests the stage). */
void randomness (benchmark::State& state)
{
    const bool fast = state.range (0) != 0;
    const float r = (float)state.range (1) / 100.0f;
    // The sixth power makes the second target tiny at low amounts: 25 percent gives about 0.00024,
    // 50 percent about 0.0156 and 100 percent 0.95.
    const float r6 = std::pow (r, 6.0f);
    AnalogRandomnessStage stage;
    stage.prepare (rate, 1234);
    stage.setTargets (r, (1.0f - 0.05f * r6) * r6);
    std::vector<float> l ((size_t)block), rr ((size_t)block);
    // Past the glides, as in steady playback.
    for (int b = 0; b < 200; ++b)
    {
        l = tone().left;
        rr = tone().right;
        stage.processReference (l.data(), rr.data(), block);
    }
    for (auto _ : state)
    {
        // The stage works in place, so the input is restored for each pass; otherwise it would
        // process its own output again. The copy is inside the timing of both variants, so it adds
        // the same cost to each.
        l = tone().left;
        rr = tone().right;
        if (fast)
            stage.process (l.data(), rr.data(), block);
        else
            stage.processReference (l.data(), rr.data(), block);
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (rr.data());
    }
    setRate (state);
}
/** range(0): 0 per-frame calls, 1 block form (kernel chosen from the CPU), 2 block form with the baseline
    kernel; range(1): 0 observe (dry and wet), 1 observeFullWet. Auto on, the controller every 256 frames. */
void autoGainObserve (benchmark::State& state)
{
    const bool fast = state.range (0) != 0, fullWet = state.range (1) != 0;
    AutoGain ag;
    ag.prepare (rate);
    // The flag is only ever cleared here: variant 1 keeps whatever kernel choice the object made
    // itself.
    if (state.range (0) == 2)
        ag.useAvx2Frames = false;
    ag.setSmoothing (50.0f);
    ag.beginBlock (true, true, true, false, false, 0.0f, 0.0f);
    const auto& t = tone();
    std::vector<float> dryL ((size_t)block), dryR ((size_t)block), wetL ((size_t)block), wetR ((size_t)block);
    // Scaled copies give fixed level ratios: wet is about 6 dB below the input and 4.4 dB above
    // dry. They are filled beforehand so the scaling is not timed.
    for (int i = 0; i < block; ++i)
    {
        dryL[(size_t)i] = 0.3f * t.left[(size_t)i];
        dryR[(size_t)i] = 0.3f * t.right[(size_t)i];
        wetL[(size_t)i] = 0.5f * t.left[(size_t)i];
        wetR[(size_t)i] = 0.5f * t.right[(size_t)i];
    }
    // Must divide the block length exactly, or the last chunk would read past the vectors. At 256
    // frames the 512-sample block gives two chunks.
    constexpr int update = AutoGain::blockUpdateFrames;
    for (auto _ : state)
    {
        for (int start = 0; start < block; start += update)
        {
            const auto at = (size_t)start;
            if (fast && fullWet)
                ag.observeFullWetBlock (&t.left[at], &t.right[at], &wetL[at], &wetR[at], update);
            else if (fast)
                ag.observeBlock (&t.left[at], &t.right[at], &dryL[at], &dryR[at], &wetL[at], &wetR[at], update);
            else
                for (size_t i = at; i < at + update; ++i)
                {
                    if (fullWet)
                        ag.observeFullWet (t.left[i], t.right[i], wetL[i], wetR[i]);
                    else
                        ag.observe (t.left[i], t.right[i], dryL[i], dryR[i], wetL[i], wetR[i]);
                }
            // Called once per chunk in every variant, so the controller's cost is spread over the
            // same number of frames and the comparison stays fair.
            ag.endBlock();
        }
        benchmark::DoNotOptimize (ag.autoGainDb);
    }
    setRate (state);
}
using Detector = GraveloxAllpassHilbertDetector;
using Path = Detector::StereoPath;

// The scalar path needs no CPU feature and is accepted first. A value that matches none of the
// three paths gives false, so the caller skips it.
bool pathAvailable (Path path)
{
    const auto* cpu = GraveloxDSP::cpuFeatures();
    return path == Path::scalar || (path == Path::avx2 && cpu->avx2) || (path == Path::fma && cpu->avx2Fma);
}

// Every slot receives the same design, so the choice of slot does not change which filter is
// measured. The detector is returned by value, and each caller has its own state.
Detector makeDetector (bool fma)
{
    Detector d;
    for (auto& slot : d.designs)
        slot = Detector::makeDesign (12, rate);
    d.useFma = fma;
    d.loadSlot (2);
    return d;
}

/** The shared detector of the linked strip: range(0) 0 per-sample processQuadrature and the level, 1 block
    form; range(1) useFma. */
void stripDetectorShared (benchmark::State& state)
{
    const bool fast = state.range (0) != 0, fma = state.range (1) != 0;
    // Checked before the detector is built, because running FMA code on a CPU without it would
    // crash. SkipWithError does not leave the function, so the return is needed.
    if (fma && ! GraveloxDSP::cpuFeatures()->avx2Fma)
    {
        state.SkipWithError ("FMA not available");
        return;
    }
    Detector d = makeDetector (fma);
    std::vector<double> in ((size_t)block), level ((size_t)block);
    // Converted to double ahead of the loop, so neither variant pays for it.
    for (int i = 0; i < block; ++i)
        in[(size_t)i] = (double)tone().left[(size_t)i];
    for (auto _ : state)
    {
        if (fast)
            d.processQuadratureBlock (in.data(), level.data(), block);
        else
            for (size_t i = 0; i < (size_t)block; ++i)
            {
                const auto p = d.processQuadrature (in[i]);
                // The block form delivers a level, so the per-sample form must include the root to
                // do equal work. A pair of 0.3 and 0.4 gives 0.5.
                level[i] = std::sqrt (p.i * p.i + p.q * p.q);
            }
        benchmark::DoNotOptimize (level.data());
    }
    setRate (state);
}

/** Two detectors: range(0) 0 per-sample processStereo, 1 processStereoBlock; range(1) the path. */
void stripDetectorStereo (benchmark::State& state)
{
    const bool fast = state.range (0) != 0;
    const auto path = (Path)state.range (1);
    if (! pathAvailable (path))
    {
        state.SkipWithError ("instruction set not available");
        return;
    }
    // The right detector starts as a copy of the left, so both have the same design and each then
    // follows its own channel. useFma is set only for the fma path.
    Detector l = makeDetector (path == Path::fma), r = l;
    std::vector<double> inL ((size_t)block), inR ((size_t)block), levelL ((size_t)block), levelR ((size_t)block);
    for (int i = 0; i < block; ++i)
    {
        inL[(size_t)i] = (double)tone().left[(size_t)i];
        inR[(size_t)i] = (double)tone().right[(size_t)i];
    }
    for (auto _ : state)
    {
        if (fast)
            Detector::processStereoBlock (path, l, r, inL.data(), inR.data(), levelL.data(), levelR.data(), block);
        else
            for (size_t i = 0; i < (size_t)block; ++i)
                Detector::processStereo (path, l, r, inL[i], inR[i], levelL[i], levelR[i]);
        benchmark::DoNotOptimize (levelL.data());
        benchmark::DoNotOptimize (levelR.data());
    }
    setRate (state);
}
/** The strip's band split: range(0) 0 per-frame beginFrame and two processSample calls, 1 processBlock;
    range(1) low edge in Hz (20 is the open band). Settled edges. */
void frequencyBand (benchmark::State& state)
{
    const bool fast = state.range (0) != 0;
    CompressionFrequencyBand band;
    band.prepare (rate);
    band.setEdges ((float)state.range (1), 20000.0f);
    const auto& t = tone();
    std::vector<float> outL ((size_t)block), outR ((size_t)block);
    // Four blocks, about 43 ms, run before timing so the filter is past its start. Both variants
    // warm up through processBlock and begin from the same state.
    for (int i = 0; i < 4; ++i)
        band.processBlock (t.left.data(), t.right.data(), outL.data(), outR.data(), block);
    for (auto _ : state)
    {
        if (fast)
            band.processBlock (t.left.data(), t.right.data(), outL.data(), outR.data(), block);
        else
            for (size_t i = 0; i < (size_t)block; ++i)
            {
                // Comes once per frame, ahead of both channels; calling it for each channel would
                // count every frame twice.
                band.beginFrame();
                outL[i] = band.processSample (0, t.left[i]);
                outR[i] = band.processSample (1, t.right[i]);
            }
        benchmark::DoNotOptimize (outL.data());
        benchmark::DoNotOptimize (outR.data());
    }
    setRate (state);
}
} // namespace

// ArgsProduct registers every combination, here four. The first list picks the implementation and
// the second the condition, so runs that share a second value are the ones to compare.
BENCHMARK (frequencyBand)->ArgsProduct ({ { 0, 1 }, { 20, 200 } });
BENCHMARK (stripDetectorShared)->ArgsProduct ({ { 0, 1 }, { 0, 1 } });
// The path travels as an integer and is cast back in the benchmark. Of the six runs, those the CPU
// cannot execute are reported as skipped.
BENCHMARK (stripDetectorStereo)->ArgsProduct ({ { 0, 1 }, { (int)Path::scalar, (int)Path::avx2, (int)Path::fma } });
BENCHMARK (autoGainObserve)->ArgsProduct ({ { 0, 1, 2 }, { 0, 1 } });
// Eight runs: each form at four amounts, including 0, where the stage is at rest.
BENCHMARK (randomness)->ArgsProduct ({ { 0, 1 }, { 0, 25, 50, 100 } });

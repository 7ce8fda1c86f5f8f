// Cost of the detector path's sidechain equaliser per sample: fixed weighting, the "On" points,
// level compensation and the enable ramp, run as the channel strip runs it (one update per block).

#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
/** Constructing a processor writes preferences and presets: keep them in a temporary home. */
struct BenchEnvironment
{
    // Stays empty when no temporary folder could be made; the destructor relies on that.
    std::string home;

    BenchEnvironment()
    {
        char pattern[] = "/tmp/gravelox-bench-XXXXXX";
        // On failure the variables keep the values they had and the benchmarks still run.
        if (mkdtemp (pattern) != nullptr)
        {
            home = pattern;
            std::filesystem::create_directories (home + "/data");
            setenv ("HOME", home.c_str(), 1);
            setenv ("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        }
    }
    ~BenchEnvironment()
    {
        std::error_code ignored;
        // Nothing is removed unless this object made the folder itself.
        if (! home.empty())
            std::filesystem::remove_all (home, ignored);
    }
};

// Has to run before the first processor is constructed. The environment is built before JUCE
// starts, so both see the temporary home; later calls do nothing more.
void ensureEnvironment()
{
    static BenchEnvironment environment;
    // Left alive on purpose: tearing JUCE down from a static destructor runs after its own statics.
    static auto* gui = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (gui);
}

// Takes the value in the parameter's own unit and converts it to the 0 to 1 the setter expects. An
// unknown id is skipped without a message.
void setPlain (NewProjectAudioProcessor& p, const juce::String& id, float value)
{
    if (auto* param = p.getParameters().getParameter (id))
        param->setValueNotifyingHost (param->convertTo0to1 (value));
}

void setPoint (NewProjectAudioProcessor& p, int n, int type, float frequency, float gainDb, float q, float order)
{
    // Points count from 1 in the ids: n = 4 sets scEq4_type, scEq4_freq and so on.
    const auto stem = "scEq" + juce::String (n);
    setPlain (p, stem + "_en", 0.0f);
    setPlain (p, stem + "_type", (float)type);
    setPlain (p, stem + "_freq", frequency);
    setPlain (p, stem + "_gain", gainDb);
    setPlain (p, stem + "_q", q);
    setPlain (p, stem + "_order", order);
}

/** Every point on, with the longest designs: fractional cuts, split shelves, 8th-order bells and a
    harmonic series of 64 bells (Ultra quality, so no bell is dropped by the level floor). */
void allTenPoints (NewProjectAudioProcessor& p)
{
    setPoint (p, 1, 0, 30.0f, 0.0f, 0.8f, 4.5f);
    setPoint (p, 2, 1, 120.0f, 4.0f, 0.9f, 3.5f);
    setPoint (p, 3, 3, 9000.0f, -3.0f, 0.8f, 5.0f);
    setPoint (p, 4, 2, 400.0f, 6.0f, 1.2f, 16.0f);
    setPoint (p, 5, 2, 1500.0f, -6.0f, 2.0f, 15.0f);
    setPoint (p, 6, 4, 16000.0f, 0.0f, 0.7f, 12.3f);
    setPoint (p, 7, 2, 3000.0f, 3.0f, 0.8f, 2.0f);
    setPoint (p, 8, 2, 5000.0f, -4.0f, 3.0f, 6.5f);
    setPoint (p, 9, 1, 60.0f, -2.0f, 0.7f, 1.5f);
    // The tenth point carries the 64-bell series; runDetector checks its section count at index 9.
    setPoint (p, 10, 5, 100.0f, 6.0f, 1.0f, 64.0f);
    setPlain (p, "scEq10_spread", 100.0f);
    setPlain (p, "oversampling", 3.0f);
}

/** filterSidechain over a block: the weighting pair in one pass, the gain, the listed points in one
    chain, then the per-sample compensation and enable ramps. l0 and r0 hold n samples of scratch. */
void filterSidechainBlock (NewProjectAudioProcessor& p, double* l, double* r, double* l0, double* r0, int n,
                           const NewProjectAudioProcessor::ActiveSidechainEQ& active)
{
    // Index 0 of the processor's arrays is left and 1 is right. The list order is the processing
    // order: high-pass, then peak.
    BiquadFilter* const weightingLeft[2]{ &p.fixedSidechainHighPass[0], &p.fixedSidechainPeak[0] };
    BiquadFilter* const weightingRight[2]{ &p.fixedSidechainHighPass[1], &p.fixedSidechainPeak[1] };
    BiquadFilter::processStereoChainBlock (weightingLeft, weightingRight, 2, l, r, n);
    for (int j = 0; j < n; ++j)
    {
        l[j] *= p.fixedSidechainGain;
        r[j] *= p.fixedSidechainGain;
        // Kept after the weighting and the gain but before the points. The enable ramp fades back
        // to this copy, so it takes out the points and the compensation and leaves the fixed
        // weighting in place.
        l0[j] = l[j];
        r0[j] = r[j];
    }

    // Room for ten points, matching the limit of 10 in the loop below.
    SidechainEQCascade* pointsLeft[10];
    SidechainEQCascade* pointsRight[10];
    int count = 0;
    for (int i = 0; i < std::min ((int)active.count, 10); ++i)
    {
        // The list counts bands from 1 and the arrays from 0, so band 10 is index 9. A number
        // outside 1 to 10 is passed over, and the pointer lists stay packed because count grows
        // only for accepted bands.
        const int b = active.band[i] - 1;
        if (b >= 0 && b < 10)
        {
            pointsLeft[count] = &p.sidechainEqLeft[(size_t)b];
            // count goes up only on this second store, so left and right of one point share an
            // index.
            pointsRight[count++] = &p.sidechainEqRight[(size_t)b];
        }
    }
    SidechainEQCascade::processStereoChainBlock (pointsLeft, pointsRight, count, l, r, n);

    for (int j = 0; j < n; ++j)
    {
        // Each ramp moves one step per stereo sample, shared by both channels. Both must be read
        // once for every j, even when the value is not used, or they would fall out of step with
        // the per-sample form.
        const double g = p.sidechainEqCompensation.getNextValue();
        l[j] *= g;
        r[j] *= g;
        const double e = p.sidechainEqEnable.getNextValue();
        // Blends from the copy to the equalised value: with l0 = 0.4, l = 0.8 and e = 0.25 the
        // result is 0.5. At full enable the blend is left out, since l0 + (l - l0) can round to
        // something other than l and the results are compared bit for bit.
        if (e < 1.0)
        {
            l[j] = l0[j] + (l[j] - l0[j]) * e;
            r[j] = r0[j] + (r[j] - r0[j]) * e;
        }
    }
}

/** The same on an interleaved detector pair (lr[2 j] left, lr[2 j + 1] right); lr0 holds 2 n of scratch. */
void filterSidechainInterleaved (NewProjectAudioProcessor& p, double* lr, double* lr0, int n,
                                 const NewProjectAudioProcessor::ActiveSidechainEQ& active)
{
    BiquadFilter* const weightingLeft[2]{ &p.fixedSidechainHighPass[0], &p.fixedSidechainPeak[0] };
    BiquadFilter* const weightingRight[2]{ &p.fixedSidechainHighPass[1], &p.fixedSidechainPeak[1] };
    BiquadFilter::processStereoChainInterleaved (weightingLeft, weightingRight, 2, lr, n);
    // The gain is the same for both channels, so one loop over all 2 n values does the work of
    // two.
    for (int j = 0; j < 2 * n; ++j)
    {
        lr[j] *= p.fixedSidechainGain;
        lr0[j] = lr[j];
    }

    // Built by the same rules as in filterSidechainBlock; a change to the selection has to be made
    // in both, or the two forms no longer match.
    SidechainEQCascade* pointsLeft[10];
    SidechainEQCascade* pointsRight[10];
    int count = 0;
    for (int i = 0; i < std::min ((int)active.count, 10); ++i)
    {
        const int b = active.band[i] - 1;
        if (b >= 0 && b < 10)
        {
            pointsLeft[count] = &p.sidechainEqLeft[(size_t)b];
            pointsRight[count++] = &p.sidechainEqRight[(size_t)b];
        }
    }
    SidechainEQCascade::processStereoChainInterleaved (pointsLeft, pointsRight, count, lr, n);

    for (int j = 0; j < n; ++j)
    {
        // References into the pair, so the results land in lr itself. For j = 3 these are elements
        // 6 and 7.
        double& l = lr[2 * j];
        double& r = lr[2 * j + 1];
        const double g = p.sidechainEqCompensation.getNextValue();
        l *= g;
        r *= g;
        // Read after the compensation, as in the block form, with lr0 as the signal to fade back
        // to.
        const double e = p.sidechainEqEnable.getNextValue();
        if (e < 1.0)
        {
            l = lr0[2 * j] + (l - lr0[2 * j]) * e;
            r = lr0[2 * j + 1] + (r - lr0[2 * j + 1]) * e;
        }
    }
}

std::unique_ptr<NewProjectAudioProcessor> preparedProcessor (bool allPoints)
{
    // The order matters: the points are set first, then the processor is prepared at 48 kHz, then
    // one update runs so that a list of active points can be asked for.
    auto p = std::make_unique<NewProjectAudioProcessor> (false);
    if (allPoints)
        allTenPoints (*p);
    p->prepareToPlay (48000.0, 512);
    p->updateSidechainEQ();
    return p;
}

/** The block form must give the per-sample results bit for bit: checked over a few blocks first. */
bool blockMatchesPerSample (bool allPoints, const std::vector<double>& left, const std::vector<double>& right)
{
    // Three equal processors, one for each form: a for the block, b per sample, c interleaved.
    // Filters and ramps carry state, so running two forms on one processor would give the second a
    // different starting point.
    auto a = preparedProcessor (allPoints), b = preparedProcessor (allPoints), c = preparedProcessor (allPoints);
    const int n = (int)left.size();
    std::vector<double> l (left), r (right), l0 ((size_t)n), r0 ((size_t)n), lr (2 * (size_t)n), lr0 (2 * (size_t)n);
    // Later rounds use the same input but start from the state the earlier ones left, so a
    // difference in what is carried over a block edge shows as well.
    for (int k = 0; k < 4; ++k)
    {
        a->updateSidechainEQ();
        b->updateSidechainEQ();
        c->updateSidechainEQ();
        // Taken from a and used for all three, which have the same settings and have had the same
        // updates.
        const auto active = a->activeSidechainEQ();
        l = left, r = right;
        filterSidechainBlock (*a, l.data(), r.data(), l0.data(), r0.data(), n, active);
        for (int i = 0; i < n; ++i)
            lr[2 * (size_t)i] = left[(size_t)i], lr[2 * (size_t)i + 1] = right[(size_t)i];
        filterSidechainInterleaved (*c, lr.data(), lr0.data(), n, active);
        for (int i = 0; i < n; ++i)
        {
            double x = left[(size_t)i], y = right[(size_t)i];
            b->filterSidechain (x, y, active);
            // Compares the bytes and not the values: 0.0 and -0.0 count as different here although
            // == calls them equal.
            if (std::memcmp (&x, &l[(size_t)i], sizeof x) != 0 || std::memcmp (&y, &r[(size_t)i], sizeof y) != 0 ||
                std::memcmp (&x, &lr[2 * (size_t)i], sizeof x) != 0 ||
                std::memcmp (&y, &lr[2 * (size_t)i + 1], sizeof y) != 0)
                return false;
        }
    }
    return true;
}

void runDetectorBlock (benchmark::State& state, bool allPoints, bool interleaved)
{
    ensureEnvironment();
    constexpr int block = 512;
    // A fixed seed repeats the same noise on every run. runDetector uses the same seed and range,
    // so the per-sample and block figures come from equal input.
    std::mt19937 rng (11);
    std::uniform_real_distribution<double> d (-0.5, 0.5);
    std::vector<double> left (block), right (block);
    for (int i = 0; i < block; ++i)
        left[(size_t)i] = d (rng), right[(size_t)i] = d (rng);
    // Runs outside the timing and on its own processors, so the one measured below starts from a
    // newly prepared state.
    if (! blockMatchesPerSample (allPoints, left, right))
    {
        state.SkipWithError ("the block form differs from filterSidechain");
        return;
    }

    auto p = preparedProcessor (allPoints);
    std::vector<double> l (block), r (block), l0 (block), r0 (block), lr (2 * block), lr0 (2 * block);
    for (auto _ : state)
    {
        // One update and one list per block, inside the timing, so their cost is spread over 512
        // samples.
        p->updateSidechainEQ();
        const auto active = p->activeSidechainEQ();
        if (interleaved)
        {
            // The filters work in place, so the input has to be laid out again for each block.
            // This interleaving is part of the measured time, just as the two copies are in the
            // other branch.
            for (int i = 0; i < block; ++i)
                lr[2 * (size_t)i] = left[(size_t)i], lr[2 * (size_t)i + 1] = right[(size_t)i];
            filterSidechainInterleaved (*p, lr.data(), lr0.data(), block, active);
            benchmark::DoNotOptimize (lr.data());
        }
        else
        {
            std::copy (left.begin(), left.end(), l.begin());
            std::copy (right.begin(), right.end(), r.begin());
            filterSidechainBlock (*p, l.data(), r.data(), l0.data(), r0.data(), block, active);
            benchmark::DoNotOptimize (l.data());
            benchmark::DoNotOptimize (r.data());
        }
        // Makes the compiler treat memory as read and changed here, so the writes of this block
        // cannot be dropped or merged with the next.
        benchmark::ClobberMemory();
    }
    const double samples = (double)state.iterations() * block;
    state.SetItemsProcessed ((int64_t)samples);
    // The inverted rate is time per sample. A left and right pair counts as one sample: 512 per
    // iteration.
    state.counters["per_sample"] =
        benchmark::Counter (samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void runDetector (benchmark::State& state, bool allPoints)
{
    ensureEnvironment();
    auto p = std::make_unique<NewProjectAudioProcessor> (false);
    if (allPoints)
        allTenPoints (*p);
    p->prepareToPlay (48000.0, 512);
    p->updateSidechainEQ();
    // Looks at the left cascade of point 10, in the core of its active slot. With fewer than 64
    // sections the time would belong to a lighter load than the benchmark claims.
    if (allPoints && p->sidechainEqLeft[9].cores[p->sidechainEqLeft[9].activeSlot].sectionCount != 64)
        state.SkipWithError ("the harmonic series did not build 64 bells");

    constexpr int block = 512;
    std::mt19937 rng (11);
    std::uniform_real_distribution<double> d (-0.5, 0.5);
    std::vector<double> left (block), right (block);
    for (int i = 0; i < block; ++i)
        left[(size_t)i] = d (rng), right[(size_t)i] = d (rng);

    for (auto _ : state)
    {
        p->updateSidechainEQ();
        const auto active = p->activeSidechainEQ();
        for (int i = 0; i < block; ++i)
        {
            // Fresh copies, because filterSidechain changes its arguments and the input is needed
            // again for the next block.
            double l = left[(size_t)i], r = right[(size_t)i];
            p->filterSidechain (l, r, active);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
    }
    const double samples = (double)state.iterations() * block;
    state.SetItemsProcessed ((int64_t)samples);
    state.counters["per_sample"] =
        benchmark::Counter (samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void SidechainEQDefaultPoints (benchmark::State& state)
{
    runDetector (state, false);
}

void SidechainEQAllTenPoints (benchmark::State& state)
{
    runDetector (state, true);
}

void SidechainEQDefaultPointsBlock (benchmark::State& state)
{
    runDetectorBlock (state, false, false);
}

void SidechainEQAllTenPointsBlock (benchmark::State& state)
{
    runDetectorBlock (state, true, false);
}

void SidechainEQDefaultPointsInterleaved (benchmark::State& state)
{
    runDetectorBlock (state, false, true);
}

void SidechainEQAllTenPointsInterleaved (benchmark::State& state)
{
    runDetectorBlock (state, true, true);
}
} // namespace

// The two per-sample runs do without the comparison; the four that follow make it first, so a
// mismatch between the forms stops those four only.
BENCHMARK (SidechainEQDefaultPoints);
BENCHMARK (SidechainEQAllTenPoints);
BENCHMARK (SidechainEQDefaultPointsBlock);
BENCHMARK (SidechainEQAllTenPointsBlock);
BENCHMARK (SidechainEQDefaultPointsInterleaved);
BENCHMARK (SidechainEQAllTenPointsInterleaved);

namespace
{
/** One point pair alone: a harmonic series of 64 bells, per sample or as one block; with glide, every
    block starts a new 5 ms coefficient glide. */
void runHarmonicPoint (benchmark::State& state, bool block, bool glide = false)
{
    SidechainEQCascade::Settings s;
    s.type = Peak;
    s.frequency = 100.0;
    s.q = 1.0;
    s.gainDb = 6.0;
    s.order = 64.0;
    s.parity = 0;
    s.spread = 1.0;
    auto left = std::make_unique<SidechainEQCascade>(), right = std::make_unique<SidechainEQCascade>();
    for (auto* c : { left.get(), right.get() })
    {
        // 240 samples at 48 kHz are the 5 ms of the glide.
        c->prepare (48000.0, 240);
        c->applySettings (s);
    }
    // Read from the left side alone, since both cascades got the same settings.
    const int sections = left->cores[left->activeSlot].sectionCount;

    constexpr int n = 512;
    std::mt19937 rng (5);
    std::uniform_real_distribution<double> d (-0.5, 0.5);
    std::vector<double> inL (n), inR (n), l (n), r (n);
    for (int i = 0; i < n; ++i)
        inL[(size_t)i] = d (rng), inR[(size_t)i] = d (rng);
    int blocks = 0;
    for (auto _ : state)
    {
        if (glide)
        {
            // Switches between two frequencies so that every block brings a real change. The
            // cascades start at 100 Hz, and the first block has blocks = 1, which is odd and gives
            // 110 Hz; the second goes back to 100. A glide of 240 samples leaves the other 272 of
            // the block at settled coefficients.
            s.frequency = (++blocks & 1) != 0 ? 110.0 : 100.0;
            left->applySettings (s);
            right->applySettings (s);
        }
        // The input is restored for each block because both forms overwrite it. The copies are
        // timed in all four variants and so do not favour one.
        std::copy (inL.begin(), inL.end(), l.begin());
        std::copy (inR.begin(), inR.end(), r.begin());
        if (block)
            SidechainEQCascade::processStereoBlock (*left, *right, l.data(), r.data(), n);
        else
            for (int i = 0; i < n; ++i)
                SidechainEQCascade::processStereo (*left, *right, l[(size_t)i], r[(size_t)i]);
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
        benchmark::ClobberMemory();
    }
    const double samples = (double)state.iterations() * n;
    state.counters["per_sample"] =
        benchmark::Counter (samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Divides the time by the sections as well: with 64 sections, 128 ns per sample read as 2 ns
    // per section, for both channels together.
    state.counters["per_section"] =
        benchmark::Counter (samples * sections, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void SidechainEQHarmonicPoint (benchmark::State& state)
{
    runHarmonicPoint (state, false);
}

void SidechainEQHarmonicPointBlock (benchmark::State& state)
{
    runHarmonicPoint (state, true);
}

void SidechainEQHarmonicPointGlide (benchmark::State& state)
{
    runHarmonicPoint (state, false, true);
}

void SidechainEQHarmonicPointGlideBlock (benchmark::State& state)
{
    runHarmonicPoint (state, true, true);
}
} // namespace

BENCHMARK (SidechainEQHarmonicPoint);
BENCHMARK (SidechainEQHarmonicPointBlock);
// Same 64-bell pair as the two above, so the difference to them is the cost of the new settings on
// every block plus the glide itself.
BENCHMARK (SidechainEQHarmonicPointGlide);
BENCHMARK (SidechainEQHarmonicPointGlideBlock);

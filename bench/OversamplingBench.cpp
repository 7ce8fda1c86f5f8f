// CPU cost of the oversampler round trip (up, then down) for stereo 48 kHz audio.
// Counters: cpuPerAudioSecond = seconds of CPU per second of audio; pairsPerNs = folded
// coefficient pairs evaluated per nanosecond (peak of two 256-bit FMA ports: 8 per cycle).
#include "dsp/oversampling/LinearPhaseOversampling.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using Oversampler = LinearPhaseOversampling<float>;
// A threshold with this value keeps an engine switched off, while 0 switches it on from the
// smallest block.
constexpr int never = Oversampler::never;

// Stereo oversampler for one factor; any value other than 2 or 4 gives the 8x one. hostReferences
// and prepareAll repeat the same filter numbers with six channels, so a change here has to be made
// there too.
std::unique_ptr<Oversampler> make (int factor)
{
    switch (factor)
    {
        case 2:
            return std::make_unique<Oversampler> (2, 2, 271, std::array<int, 4>{}, 103, std::array<int, 4>{},
                                                  std::array<int, 4>{});
        case 4:
            return std::make_unique<Oversampler> (2, 4, 511, std::array<int, 4>{ 511, 167, 0, 0 }, 115,
                                                  std::array<int, 4>{}, std::array<int, 4>{});
        default:
            return std::make_unique<Oversampler> (2, 8, 831, std::array<int, 4>{ 831, 207, 127, 0 }, 138,
                                                  std::array<int, 4>{}, std::array<int, 4>{});
    }
}

// The values 0 to 5 are passed as benchmark arguments and cast back in roundTrip, so a new order
// changes what a given argument measures.
enum Engine
{
    perSample,
    block,
    blockFourWide,
    tiledOctet,
    trialChoice,
    spectral
};

// Prepares an oversampler, then overrides the thresholds of its stages so that one engine handles
// the chosen block size. perSample matches none of the conditions, which leaves each threshold at
// never.
void roundTrip (benchmark::State& state)
{
    const int factor = (int)state.range (0);
    const auto engine = (Engine)state.range (1);
    const int blockSize = (int)state.range (2);

    auto os = make (factor);
    // Cleared before initProcessing, so the preparation already sees the narrower CPU. The
    // thresholds are then the same as for block.
    if (engine == blockFourWide)
        os->cpu.avx2Fma = false;
    // Has to come before the overrides below, because trialChoice leaves the thresholds as they
    // stand after this call.
    os->initProcessing ((size_t)blockSize);
    for (auto& s : os->stages)
    {
        if (engine == trialChoice)
            break;
        // The other engines must be switched off, not just the wanted one switched on. For
        // tiledOctet this line gives never, the tiled and octet thresholds become 0 and the
        // spectral ones never.
        s.blockUpFrom = engine == block || engine == blockFourWide ? 0 : never;
        s.blockDownFrom = s.blockUpFrom;
        s.tiledUpFrom = s.octetDownFrom = engine == tiledOctet ? 0 : never;
        s.spectralUpFrom = s.spectralDownFrom = engine == spectral ? 0 : never;
    }

    // The fixed seed gives the same noise in each run, so engines are compared on equal input.
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<float> left ((size_t)blockSize), right ((size_t)blockSize), outL ((size_t)blockSize),
        outR ((size_t)blockSize);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = dist (rng), right[i] = dist (rng);
    float* in[2] = { left.data(), right.data() };
    float* out[2] = { outL.data(), outR.data() };
    // The blocks only point at the vectors above, which must not be resized while the loop runs.
    juce::dsp::AudioBlock<const float> inBlock (in, 2, (size_t)blockSize);
    juce::dsp::AudioBlock<float> outBlock (out, 2, (size_t)blockSize);

    double pairsPerHostSample = 0.0;
    for (int j = 0; j < os->numStages; ++j)
    {
        const auto& s = os->stages[(size_t)j];
        // Stage j works at 2^j times the host rate, so its pairs count that many times: with three
        // stages the weights are 1, 2 and 4.
        pairsPerHostSample += (double)(1 << j) * (double)(s.upKernel->folded.size() + s.downKernel->folded.size());
    }

    for (auto _ : state)
    {
        auto up = os->processSamplesUp (inBlock, 2);
        benchmark::DoNotOptimize (up.getChannelPointer (0));
        // Reads the oversampled signal that processSamplesUp left inside the object, so the two
        // calls must stay in this order.
        os->processSamplesDown (outBlock, 2);
        benchmark::ClobberMemory();
    }

    const double hostSamples = (double)state.iterations() * blockSize;
    // CPU time divided by the audio time processed. One block of 1024 samples is 21.33 ms of
    // audio, so 213.3 us of CPU time gives 0.01.
    state.counters["cpuPerAudioSecond"] =
        benchmark::Counter (hostSamples / 48000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The factor 2.0 stands for the two channels, and 1e-9 turns pairs per second into pairs per
    // nanosecond.
    state.counters["pairsPerNs"] =
        benchmark::Counter (hostSamples * 2.0 * pairsPerHostSample * 1e-9, benchmark::Counter::kIsRate);
}

void engineArgs (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "factor", "engine", "block" });
    for (int factor : { 2, 4, 8 })
        for (int engine : { perSample, block, blockFourWide, tiledOctet, trialChoice, spectral })
            for (int blockSize : { 64, 512, 1024 })
                b->Args ({ factor, engine, blockSize });
}

// Six-channel oversampler of the processor, channels 2 to 5 through the reference filter.
void hostReferences (benchmark::State& state)
{
    const int factor = (int)state.range (0);
    const int mode = (int)state.range (1);
    const int blockSize = (int)state.range (2);
    std::unique_ptr<Oversampler> os;
    switch (factor)
    {
        case 2:
            os = std::make_unique<Oversampler> (6, 2, 271, std::array<int, 4>{}, 103, std::array<int, 4>{},
                                                std::array<int, 4>{});
            break;
        case 4:
            os = std::make_unique<Oversampler> (6, 4, 511, std::array<int, 4>{ 511, 167, 0, 0 }, 115,
                                                std::array<int, 4>{}, std::array<int, 4>{});
            break;
        default:
            os = std::make_unique<Oversampler> (6, 8, 831, std::array<int, 4>{ 831, 207, 127, 0 }, 138,
                                                std::array<int, 4>{}, std::array<int, 4>{});
            break;
    }
    os->initProcessing ((size_t)blockSize);
    // The label is read before the override below, so it shows the mode that the preparation chose
    // and not the one being timed.
    state.SetLabel ("chosen mode " + std::to_string (os->referenceMode));
    // Mode 4 here: mode 3 with its direct form only.
    os->referenceMode = mode == 4 ? 3 : mode;
    if (mode == 4)
        os->referenceSpectralFrom = never;
    // Comes after the mode change, so the forced mode starts from a cleared state.
    os->reset();

    juce::AudioBuffer<float> buffer (6, blockSize), noise (6, blockSize);
    std::mt19937 rng (2);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    // Channels 0 and 1 are left out, since only channels 2 to 5 are filtered here.
    for (int ch = 2; ch < 6; ++ch)
        for (int i = 0; i < blockSize; ++i)
            noise.setSample (ch, i, dist (rng));
    juce::dsp::AudioBlock<float> block (buffer);
    for (auto _ : state)
    {
        // A fresh copy of the noise each time (a few hundred ns): the filter works in place.
        for (int ch = 2; ch < 6; ++ch)
            buffer.copyFrom (ch, 0, noise, ch, 0, blockSize);
        os->processHostReferences (block, 6);
        benchmark::ClobberMemory();
    }
    const double hostSamples = (double)state.iterations() * blockSize;
    state.counters["cpuPerAudioSecond"] =
        benchmark::Counter (hostSamples / 48000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Four stereo bands downsampled together (batched) or one after another.
void batchedDown (benchmark::State& state)
{
    const int factor = (int)state.range (0);
    const bool batched = state.range (1) != 0;
    const int blockSize = 512;
    std::vector<std::unique_ptr<Oversampler>> bands;
    std::vector<float> in ((size_t)blockSize, 0.1f), out ((size_t)(8 * blockSize));
    std::vector<float*> outPtrs;
    // Eight output channels for four stereo bands. Band k takes pointers 2k and 2k + 1, so band 3
    // writes samples 3072 to 4095 of the 4096.
    for (int k = 0; k < 8; ++k)
        outPtrs.push_back (out.data() + k * blockSize);
    const float* inPtrs[2] = { in.data(), in.data() };
    // A job holds a plain pointer to its oversampler and a view into outPtrs. The bands vector
    // must therefore outlive the jobs, and outPtrs has to be complete before the first job is
    // made.
    std::vector<Oversampler::DownsampleJob> jobs;
    for (int k = 0; k < 4; ++k)
    {
        bands.push_back (make (factor));
        bands.back()->initProcessing ((size_t)blockSize);
        // One untimed pass up gives each band a signal to bring down. The loop then downsamples
        // that same signal again and again.
        bands.back()->processSamplesUp (juce::dsp::AudioBlock<const float> (inPtrs, 2, (size_t)blockSize), 2);
        jobs.push_back (
            { bands.back().get(), juce::dsp::AudioBlock<float> (outPtrs.data() + 2 * k, 2, (size_t)blockSize), 2 });
    }
    state.SetLabel ("packed4 from " + std::to_string (bands[0]->packedThreshold4[0]) + ", packed8 from " +
                    std::to_string (bands[0]->packedThreshold8[0]));
    for (auto _ : state)
    {
        // Both branches do the same four jobs with the same buffers, so the times differ only by
        // the batching.
        if (batched)
            Oversampler::processSamplesDownBatch (jobs.data(), 4);
        else
            for (auto& j : jobs)
                j.oversampler->processSamplesDown (j.output, j.channels);
        benchmark::ClobberMemory();
    }
    // Counts one band's samples, so the result is the cost of all four bands together and not the
    // cost per band.
    const double hostSamples = (double)state.iterations() * blockSize;
    state.counters["cpuPerAudioSecond"] =
        benchmark::Counter (hostSamples / 48000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The processor's prepare: four six-channel oversamplers built and prepared. The first run
// in the process is cold (kernels designed, trials timed); later runs find the caches.
void prepareAll()
{
    Oversampler a (6, 1, 191, {}, 77, {}, {});
    Oversampler b (6, 2, 271, {}, 103, {}, {});
    Oversampler c (6, 4, 511, { 511, 167, 0, 0 }, 115, {}, {});
    Oversampler d (6, 8, 831, { 831, 207, 127, 0 }, 138, {}, {});
    // Preparing runs in the timed part together with the four constructors above and the
    // destructors at the end of the function.
    for (auto* os : { &a, &b, &c, &d })
        os->initProcessing (1024);
}

void prepareCold (benchmark::State& state)
{
    for (auto _ : state)
        prepareAll();
}

// The untimed first call fills the caches, so the result is warm even when a filter selects this
// benchmark alone.
void prepareWarm (benchmark::State& state)
{
    prepareAll();
    for (auto _ : state)
        prepareAll();
}

// The result is the label, which lists the thresholds that the preparation chose for each stage.
// The loop reads one field only because a benchmark has to iterate.
void trialChoices (benchmark::State& state)
{
    const int factor = (int)state.range (0);
    auto os = make (factor);
    os->initProcessing (1024);
    const auto amd = Oversampler::amdFolded128Choices();
    std::string label = "amd128 " + std::to_string (amd[0]) + std::to_string (amd[1]) + std::to_string (amd[2]);
    for (const auto& s : os->stages)
        label += "[up block " + std::to_string (s.blockUpFrom) + " tiled " + std::to_string (s.tiledUpFrom) +
                 " down block " + std::to_string (s.blockDownFrom) + " octet " + std::to_string (s.octetDownFrom) +
                 " spectral up " + std::to_string (s.spectralUpFrom) + " down " + std::to_string (s.spectralDownFrom) +
                 "]";
    state.SetLabel (label);
    for (auto _ : state)
        benchmark::DoNotOptimize (os->latency);
}

void referenceArgs (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "factor", "mode", "block" });
    for (int factor : { 2, 4, 8 })
        for (int mode : { 0, 1, 2, 3, 4 })
            for (int blockSize : { 64, 128, 512 })
                b->Args ({ factor, mode, blockSize });
}
} // namespace

// Registered first and limited to one iteration, because a second pass, or another benchmark of
// this group before it, would find the caches filled.
BENCHMARK (prepareCold)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (prepareWarm)->Unit (benchmark::kMillisecond);
BENCHMARK (trialChoices)->ArgName ("factor")->Arg (2)->Arg (4)->Arg (8)->Iterations (1);
BENCHMARK (roundTrip)->Apply (engineArgs);
BENCHMARK (hostReferences)->Apply (referenceArgs);
BENCHMARK (batchedDown)->ArgNames ({ "factor", "batched" })->ArgsProduct ({ { 2, 4, 8 }, { 0, 1 } });

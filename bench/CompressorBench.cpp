// Cost of one compressor channel per sample, per style instance, with lookahead and colour on, per
// sample and through the block entry points; and of a Clean stereo pair as the strip runs it.

#include "dsp/compressor/Compressor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
// At this rate the lookahead windows below, counted in samples, come to 5 ms for 240 and 4 ms for
// 192.
constexpr double fs = 48000.0;
// Holds four 512-sample segments, so the k / 512 % 2 level pattern runs soft, loud, soft, loud,
// and reading it in blocks of 512 ends exactly at its end.
constexpr int blockSize = 2048;

// A compressor as the channel strip leaves it after a block set-up: threshold -24 dB, ratio 4,
// knee 6 dB, 12 dB limit, attack 5 ms, release 80 ms, 5 ms lookahead, colour at amount 0.5.
std::unique_ptr<Compressor> makeCompressor (int style)
{
    auto c = std::make_unique<Compressor>();
    c->allocateLookahead (fs);
    for (auto& d : c->detector.designs)
        d = GraveloxAllpassHilbertDetector::makeDesign (12, fs);
    c->prepare (fs);

    // The fields from here on are written straight into the compressor, after prepare, so whatever
    // prepare put in them is replaced.
    c->sampleRate = fs;
    c->thresholdDb = -24.0;
    // One minus the inverse of the ratio: 1 - 1/4 = 0.75 dB of reduction per dB over the
    // threshold.
    c->ratioSlope = 0.75;
    c->attackMs = 5.0;
    c->releaseMs = 80.0;
    c->detectorAttackMs = 25.0;
    // Derived from the 80 ms release: 0.33 * 80 - 0.23 = 26.17 ms.
    c->detectorReleaseMs = 0.33 * 80.0 - 0.23;
    c->detectorFollower.setParams (25.0f, static_cast<float> (c->detectorReleaseMs));
    c->applySmoothingCoefficient (fs);
    // The applied copies are set equal to the times just given to the follower, so the two pairs
    // agree when processing starts.
    c->appliedDetectorAttackMs = c->detectorAttackMs;
    c->appliedDetectorReleaseMs = c->detectorReleaseMs;
    c->kneeDb = 6.0;
    // The knee reaches 6 dB to each side of the threshold, from -24 - 6 = -30 to -24 + 6 = -18, so
    // kneeDb is half of its full width.
    c->kneeStartDb = -30.0;
    c->kneeEndDb = -18.0;
    c->detectorGainDb = 1.25;
    // The linear form of the 1.25 dB above, 10^(1.25 / 20). The two must change together.
    c->detectorInputGain = 1.1547819846894583;
    // The 12 dB limit written as a negative gain, in contrast to the limit curve below, which uses
    // positive dB of reduction.
    c->reductionFloorDb = c->limitCeilingDb = -12.0;
    // w = (1/3) * 2 = 0.667, so the limit curve runs from 11.33 to 12.67 dB, centred on the 12 dB
    // limit, with a scale of 0.25 / 0.667 = 0.375.
    const double w = (6.0 / 18.0) * (12.0 / 6.0);
    c->limitCurveStartDb = 12.0 - w;
    c->limitCurveEndDb = 12.0 + w;
    c->limitCurveScale = 0.25 / w;
    c->reductionLimitOff = false;
    c->harmonics.colourLevelTarget = 0.9145;

    // Style -1 stands for the cross-fade run. It is set up as Punch (2), the style that
    // armCrossFade later fades away from.
    const int s = style < 0 ? 2 : style;
    c->activeStyle = c->targetStyle = s;
    // Exactly one of these five flags ends up true for styles 0 to 4. The activity weights below
    // follow the same choice, and Clean leaves all four of them at 0.
    c->cleanPathActive = s == 0;
    c->warmDynamics.active = s == 1;
    c->punchDynamics.active = s == 2;
    c->vintageDynamics.active = s == 3;
    c->fatDynamics.active = s == 4;
    c->warmDynamics.activity = s == 1 ? 1.0 : 0.0;
    c->punchDynamics.activity = s == 2 ? 1.0 : 0.0;
    c->vintageDynamics.activity = s == 3 ? 1.0 : 0.0;
    c->fatDynamics.activity = s == 4 ? 1.0 : 0.0;
    // The times go to all four dynamics, not just the active one, because armCrossFade switches
    // Vintage on later without setting its times.
    c->fatDynamics.setTimes (5.0, 80.0);
    c->warmDynamics.setTimes (5.0, 80.0);
    c->punchDynamics.setTimes (5.0, 80.0);
    c->vintageDynamics.setTimes (5.0, 80.0);
    c->harmonics.setMode (s);

    c->lookaheadActive = true;
    c->rebuildLookaheadTree();
    // Both windows get the same length, 240 samples or 5 ms, so the current and previous window do
    // not differ at the start.
    c->lookaheadWindow = c->lookaheadPrevWindow = 240;
    return c;
}

// A Punch to Vintage cross-fade in its middle: both paths run and are weighted.
void armCrossFade (Compressor& c)
{
    // Overwrites the fade state by hand. The outgoing Punch is no longer active but keeps a weight
    // of 0.6, the incoming Vintage gets 0.4, and the weights sum to 1. The caller repeats this
    // before each timed pass, so that every pass starts from the same point.
    c.activeStyle = 2;
    c.targetStyle = 3;
    c.styleFading = true;
    c.styleFadeRemaining = 0;
    c.punchDynamics.active = false;
    c.vintageDynamics.active = true;
    c.punchDynamics.activity = 0.6;
    c.vintageDynamics.activity = 0.4;
}

// S selects the style at compile time, with -1 for the Punch to Vintage change. Styles 0, 3 and 4
// call the form that takes audio, mode and level; styles 1, 2 and -1 call the one with an extra
// signal argument, which here gets the audio again. The if constexpr drops the form that does not
// belong to S.
template <int S> void processStyle (benchmark::State& state)
{
    auto c = makeCompressor (S);
    std::vector<double> audio (blockSize), level (blockSize);
    for (int n = 0; n < blockSize; ++n)
    {
        audio[static_cast<size_t> (n)] = 0.5 * std::sin (0.0287 * n);
        // The sine is not negative for n from 0 to 2047, so the ripple only raises the level: soft
        // segments lie between 0.05 and 0.06 and loud ones between 0.8 and 0.96. That is about -26
        // dB and -2 dB at the low ends, on either side of the -24 dB threshold.
        level[static_cast<size_t> (n)] = (n / 512 % 2 ? 0.8 : 0.05) * (1.0 + 0.2 * std::sin (0.001 * n));
    }
    // Warm up past the colour's start-up fades.
    for (int k = 0; k < 24; ++k)
        for (int n = 0; n < blockSize; ++n)
        {
            // The warm-up covers 24 * 2048 = 49152 samples, a little over one second. For S = -1
            // it runs before the first armCrossFade, so with the plain Punch set-up.
            const auto i = static_cast<size_t> (n);
            if constexpr (S == 0 || S == 3 || S == 4)
                c->processWithEnvelope<S> (audio[i], 0.0, level[i]);
            else
                c->processWithEnvelope<S> (audio[i], audio[i], 0.0, level[i]);
        }

    // Collects the outputs and is handed to DoNotOptimize, so the compiler cannot drop the
    // processing as unused.
    double sink = 0.0;
    for (auto _ : state)
    {
        if constexpr (S == -1)
        {
            // The timer is stopped while the fade is re-armed, which keeps those field writes out
            // of the measured cost.
            state.PauseTiming();
            armCrossFade (*c);
            state.ResumeTiming();
        }
        for (int n = 0; n < blockSize; ++n)
        {
            const auto i = static_cast<size_t> (n);
            if constexpr (S == 0 || S == 3 || S == 4)
                sink += c->processWithEnvelope<S> (audio[i], 0.0, level[i]);
            else
                sink += c->processWithEnvelope<S> (audio[i], audio[i], 0.0, level[i]);
        }
        benchmark::DoNotOptimize (sink);
    }
    // An inverted rate is time divided by the count, so the counter shows seconds per sample
    // rather than samples per second.
    state.counters["per_sample"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockSize,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A stereo pair in Clean at the default 4 ms lookahead (192 samples), 512-sample blocks, as the
// strip runs it: per sample, block by block, both channels in one pair call, or block by block with the right
// channel taking the left's reduction (Clean sharing). Colour either parked (colour amount 0) or on.
enum class PairPath
{
    perSample,
    // The right channel takes the left's reduction here, so its own level signal is never read.
    sharedPerSample,
    block,
    sharedBlock,
    pairBlock
};

// The path is a template argument, so each benchmark contains just its own branch and no run-time
// choice is timed.
template <PairPath path, bool colour, bool noisy = false> void processCleanPair (benchmark::State& state)
{
    constexpr int n = 512;
    std::unique_ptr<Compressor> c[2] = { makeCompressor (0), makeCompressor (0) };
    for (auto& comp : c)
    {
        // Replaces the 240 samples from makeCompressor with 192, again in both window fields.
        comp->lookaheadWindow = comp->lookaheadPrevWindow = 192;
        // Zeroing the current level along with its target leaves no difference between them to
        // fade out.
        if (! colour)
            comp->harmonics.colourLevelTarget = comp->harmonics.colourLevel = 0.0;
    }
    std::vector<double> audio[2], level[2], mode (blockSize, 0.0), out (n), red (n);
    // A vector<bool> packs its bits and offers no bool array to point into, so the flags live in a
    // vector<char>, one byte per sample.
    std::vector<char> limitStore (n);
    bool* limit = reinterpret_cast<bool*> (limitStore.data());
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < blockSize; ++k)
        {
            // The offset of ch radians gives the right channel a different phase, so the two
            // channels do not carry identical data.
            audio[ch].push_back (0.5 * std::sin (0.0287 * k + ch));
            // The noisy factor lies between 0.5 and 1.5 and its phase grows with k squared, so the
            // level jumps from sample to sample. On the left channel, k = 1, 2 and 3 give about
            // 0.86, 1.50 and 0.69.
            level[ch].push_back ((k / 512 % 2 ? 0.8 : 0.05) * (1.0 + 0.2 * std::sin (0.001 * k + ch)) *
                                 (noisy ? 0.5 + std::abs (std::sin (0.37 * k * k + ch)) : 1.0));
        }
    // Makes 24 * 2048 / 512 = 96 calls per compressor, all on the first 512 samples of the left
    // channel. Both compressors therefore see the same soft segment before timing starts.
    for (int k = 0; k < 24 * blockSize / n; ++k)
        for (auto& comp : c)
            comp->processBlock<0> (audio[0].data(), nullptr, mode.data(), level[0].data(), out.data(), n);

    double sink = 0.0;
    int at = 0;
    for (auto _ : state)
    {
        const double *a0 = audio[0].data() + at, *a1 = audio[1].data() + at;
        const double *l0 = level[0].data() + at, *l1 = level[1].data() + at, *m = mode.data() + at;
        if constexpr (path == PairPath::perSample)
        {
            for (int j = 0; j < n; ++j)
            {
                sink += c[0]->processWithEnvelope<0> (a0[j], m[j], l0[j]);
                sink += c[1]->processWithEnvelope<0> (a1[j], m[j], l1[j]);
            }
        }
        else if constexpr (path == PairPath::sharedPerSample)
        {
            for (int j = 0; j < n; ++j)
            {
                sink += c[0]->processWithEnvelope<0> (a0[j], m[j], l0[j]);
                // The left channel has to be processed first, because these two copies hand its
                // reduction and limit flag for the current sample to the right channel.
                c[1]->smoothedReductionDb = c[0]->reductionState;
                c[1]->limitEngaged = c[0]->limitEngaged;
                sink += c[1]->applyGainToAudio (a1[j]);
            }
        }
        else if constexpr (path == PairPath::block)
        {
            c[0]->processBlock<0> (a0, nullptr, m, l0, out.data(), n);
            sink += out[n - 1];
            c[1]->processBlock<0> (a1, nullptr, m, l1, out.data(), n);
            sink += out[n - 1];
        }
        else if constexpr (path == PairPath::pairBlock)
        {
            // In this path red is the right channel's output buffer, not a reduction, which is why
            // its last sample goes into the sum below.
            Compressor::processPairBlock<0> (*c[0], *c[1], a0, a1, nullptr, nullptr, m, l0, l1, out.data(), red.data(),
                                             n);
            sink += out[n - 1] + red[n - 1];
        }
        else
        {
            // The left call fills red and limit, which applyGainBlock then reads, so this order
            // must stay. The left's last output is added to sink before the right channel
            // overwrites out.
            c[0]->processBlock<0> (a0, nullptr, m, l0, out.data(), n, red.data(), limit);
            sink += out[n - 1];
            c[1]->applyGainBlock (red.data(), limit, a1, out.data(), n);
            sink += out[n - 1];
        }
        // Steps through 0, 512, 1024, 1536 and back to 0, so successive iterations alternate
        // between soft and loud segments.
        at = (at + n) % blockSize;
        benchmark::DoNotOptimize (sink);
    }
    // Per stereo sample (both channels).
    state.counters["per_sample"] = benchmark::Counter (static_cast<double> (state.iterations()) * n,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The template arguments after the path are colour and, where given, the noisy level.
BENCHMARK_TEMPLATE (processCleanPair, PairPath::perSample, false)->Name ("CompressorPair/CleanPerSample");
BENCHMARK_TEMPLATE (processCleanPair, PairPath::block, false)->Name ("CompressorPair/CleanBlock");
BENCHMARK_TEMPLATE (processCleanPair, PairPath::pairBlock, false)->Name ("CompressorPair/CleanPairBlock");
BENCHMARK_TEMPLATE (processCleanPair, PairPath::sharedPerSample, false)->Name ("CompressorPair/CleanSharedPerSample");
BENCHMARK_TEMPLATE (processCleanPair, PairPath::sharedBlock, false)->Name ("CompressorPair/CleanSharedBlock");
BENCHMARK_TEMPLATE (processCleanPair, PairPath::perSample, false, true)->Name ("CompressorPair/CleanNoisyPerSample");
BENCHMARK_TEMPLATE (processCleanPair, PairPath::block, false, true)->Name ("CompressorPair/CleanNoisyBlock");
BENCHMARK_TEMPLATE (processCleanPair, PairPath::pairBlock, false, true)->Name ("CompressorPair/CleanNoisyPairBlock");
BENCHMARK_TEMPLATE (processCleanPair, PairPath::perSample, true)->Name ("CompressorPair/CleanColourPerSample");
BENCHMARK_TEMPLATE (processCleanPair, PairPath::block, true)->Name ("CompressorPair/CleanColourBlock");
BENCHMARK_TEMPLATE (processCleanPair, PairPath::pairBlock, true)->Name ("CompressorPair/CleanColourPairBlock");

// The same compressors through processBlock in 512-sample blocks.
template <int S> void processStyleBlock (benchmark::State& state)
{
    constexpr int n = 512;
    auto c = makeCompressor (S);
    std::vector<double> audio (blockSize), level (blockSize), mode (blockSize, 0.0), out (n);
    for (int k = 0; k < blockSize; ++k)
    {
        audio[static_cast<size_t> (k)] = 0.5 * std::sin (0.0287 * k);
        level[static_cast<size_t> (k)] = (k / 512 % 2 ? 0.8 : 0.05) * (1.0 + 0.2 * std::sin (0.001 * k));
    }
    // Runs as many samples as the per-sample warm-up, but repeats the first, soft block 96 times
    // instead of walking through the whole signal.
    for (int k = 0; k < 24 * blockSize / n; ++k)
        c->processBlock<S> (audio.data(), audio.data(), mode.data(), level.data(), out.data(), n);

    double sink = 0.0;
    for (auto _ : state)
    {
        if constexpr (S == -1)
        {
            state.PauseTiming();
            // One arming serves the four 512-sample blocks that follow, so the later blocks
            // continue from the state the earlier ones leave.
            armCrossFade (*c);
            state.ResumeTiming();
        }
        for (int at = 0; at < blockSize; at += n)
        {
            c->processBlock<S> (audio.data() + at, audio.data() + at, mode.data() + at, level.data() + at, out.data(),
                                n);
            // One output sample per block is enough to keep the result in use, and adds far less
            // work than summing the whole block.
            sink += out[n - 1];
        }
        benchmark::DoNotOptimize (sink);
    }
    state.counters["per_sample"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockSize,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK_TEMPLATE (processStyleBlock, 0)->Name ("CompressorBlock/Clean");
BENCHMARK_TEMPLATE (processStyleBlock, 1)->Name ("CompressorBlock/Warm");
BENCHMARK_TEMPLATE (processStyleBlock, 2)->Name ("CompressorBlock/Punch");
BENCHMARK_TEMPLATE (processStyleBlock, 3)->Name ("CompressorBlock/Vintage");
BENCHMARK_TEMPLATE (processStyleBlock, 4)->Name ("CompressorBlock/Fat");
BENCHMARK_TEMPLATE (processStyleBlock, -1)->Name ("CompressorBlock/StyleChangePunchToVintage");

BENCHMARK_TEMPLATE (processStyle, 0)->Name ("Compressor/Clean");
BENCHMARK_TEMPLATE (processStyle, 1)->Name ("Compressor/Warm");
BENCHMARK_TEMPLATE (processStyle, 2)->Name ("Compressor/Punch");
BENCHMARK_TEMPLATE (processStyle, 3)->Name ("Compressor/Vintage");
BENCHMARK_TEMPLATE (processStyle, 4)->Name ("Compressor/Fat");
BENCHMARK_TEMPLATE (processStyle, -1)->Name ("Compressor/StyleChangePunchToVintage");
} // namespace

// The Warm stereo pair block (both channels' steps in SSE2 lanes) against the per-sample path of
// each channel: outputs and the Warm state bit for bit, over blocks of awkward lengths whose
// per-channel settings change between blocks, with levels at the soft curve's and the envelope's
// edges and non-finite input.

#include "dsp/compressor/Compressor.h"

#include "dsp/compressor/CompressorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using namespace CompressorTestSupport;

namespace
{
// Compares the bytes, not the values: a NaN equals a NaN with the same bits, which == would deny,
// while 0.0 and -0.0 count as different, which == would miss.
bool sameBits (double a, double b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

// On failure the arguments are evaluated a second time for the message, so pass expressions
// without side effects. A mismatch is recorded and the test goes on, so one run lists every state
// value that differs.
#define EXPECT_BITS(a, b) EXPECT_TRUE (sameBits ((a), (b))) << #a << ": " << (a) << " vs " << (b)

// Compares the state the two compressors carry from sample to sample: envelope, band energies,
// filter memory, gain smoothing. Must return void, because ASSERT_EQ leaves by a plain return;
// that ends only this function, so the caller has to look at HasFailure() itself.
void expectSameWarmState (const Compressor& a, const Compressor& b)
{
    const auto& w = a.warmDynamics;
    const auto& v = b.warmDynamics;
    EXPECT_BITS (w.output, v.output);
    EXPECT_BITS (w.env1, v.env1);
    EXPECT_BITS (w.env2, v.env2);
    EXPECT_BITS (w.env3, v.env3);
    EXPECT_BITS (w.depth, v.depth);
    EXPECT_BITS (w.activity, v.activity);
    EXPECT_BITS (w.low180, v.low180);
    EXPECT_BITS (w.low1500, v.low1500);
    EXPECT_BITS (w.lowEnergy, v.lowEnergy);
    EXPECT_BITS (w.midEnergy, v.midEnergy);
    EXPECT_BITS (w.highEnergy, v.highEnergy);
    // Fatal, unlike the other checks: the loop below indexes both section arrays with the count of
    // the first compressor.
    ASSERT_EQ (a.warmFilter.numSections, b.warmFilter.numSections);
    for (int i = 0; i < a.warmFilter.numSections; ++i)
    {
        const auto& x = a.warmFilter.sections[i];
        const auto& y = b.warmFilter.sections[i];
        EXPECT_BITS (x.x1, y.x1);
        EXPECT_BITS (x.x2, y.x2);
        EXPECT_BITS (x.y1, y.y1);
        EXPECT_BITS (x.y2, y.y2);
    }
    EXPECT_BITS (a.warmSmoothedReductionDb, b.warmSmoothedReductionDb);
    EXPECT_BITS (a.smoothedReductionDb, b.smoothedReductionDb);
    EXPECT_BITS (a.appliedReductionDb, b.appliedReductionDb);
    EXPECT_EQ (a.limitEngaged, b.limitEngaged);
    EXPECT_BITS (a.gainSmoothing, b.gainSmoothing);
    EXPECT_EQ (a.gainSmoothingRampLeft, b.gainSmoothingRampLeft);
}

enum class Input
{
    bursts,     ///< loud and soft bursts, near-silence, level spikes
    tinyLevels, ///< levels from 1e-31 up to 1e-18: the envelope's clearing and the curve's low edge
    hugeLevels, ///< levels around 1e8 and above, at the curve's high edge and the envelope's cap
    nonFinite,  ///< NaN, infinities and denormals scattered through level and signal
    ramps,      ///< levels rising 60 dB over 600 samples, then dropping: long rising runs
};

struct Channel
{
    std::vector<double> audio, signal, level;
};

// Builds one channel's input. The same kind, length and seed give the same data on every run; two
// seeds give two channels that differ, so a lane that picks up its neighbour's value changes the
// result.
Channel makeChannel (Input kind, int total, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    Channel c;
    for (int n = 0; n < total; ++n)
    {
        // The loudness changes every 300 samples and repeats after 1200: 0.02, 0.7, 3.0, then
        // 1e-9. Sample 950 has 950 / 300 = 3 and so lies in the near-silent stretch.
        const int phase = n / 300 % 4;
        const double loud = phase == 0 ? 0.02 : phase == 1 ? 0.7 : phase == 2 ? 3.0 : 1e-9;
        double x = loud * (0.6 * std::sin (0.021 * n) + 0.4 * u (rng));
        // The level follows the rectified sample with a factor of 1.3 and jumps at each multiple
        // of 97. In the 0.7 stretch the jump adds 2.8, well above what the sample itself can
        // reach.
        double level = std::abs (x) * 1.3 + (n % 97 == 0 ? 4.0 * loud : 0.0);
        // These kinds replace the level only and leave the audio as bursts. Tiny levels have
        // exponents from -31 to -18, spread by 0.3 either way; huge ones lie between 1e7 and 1e9,
        // with every fifth sample keeping its burst level so that the input keeps crossing the
        // edge; ramps climb from 1e-3 to almost 1 with 1 % jitter.
        if (kind == Input::tinyLevels)
            level = std::pow (10.0, -31.0 + 13.0 * (0.5 + 0.5 * std::sin (0.01 * n)) + 0.3 * u (rng));
        else if (kind == Input::hugeLevels)
            level = n % 5 == 0 ? level : std::pow (10.0, 7.0 + 2.0 * (0.5 + 0.5 * u (rng)));
        else if (kind == Input::ramps)
            level = 1e-3 * std::pow (10.0, 3.0 * (n % 600) / 600.0) * (1.0 + 0.01 * u (rng));
        else if (kind == Input::nonFinite)
        {
            const double odd[] = { nan, inf, -inf, 4.9e-324, -2.2e-310, 1e-300 };
            // The table is walked one entry per hit: sample 5 gets NaN, sample 42 infinity, sample
            // 79 minus infinity. Level and audio use different periods, 37 and 53, so the odd
            // values mostly meet ordinary ones on the other input. The level was computed before x
            // is replaced, so a bad x does not spread into it.
            if (n % 37 == 5)
                level = odd[static_cast<size_t> (n / 37) % 6];
            if (n % 53 == 11)
                x = odd[static_cast<size_t> (n / 53) % 6];
        }
        c.audio.push_back (x);
        c.signal.push_back (x * 1.1547819846894583);
        c.level.push_back (level);
    }
    return c;
}

// One call of the pair block: the settings of each channel are applied just before it and stay in
// force until the next block.
struct Block
{
    int length;
    Settings left, right;
};

struct Case
{
    const char* name;
    Input input;
    std::vector<Block> blocks;
    bool withSignal = true;
    double startActivity = 1.0; ///< below 1: the activity fade runs in the block
    int sections[2] = { 1, 1 }; ///< biquad sections of each channel's Warm level filter
};

void PrintTo (const Case& c, std::ostream* os)
{
    *os << c.name;
}

// The arguments are all doubles, so a swapped pair still compiles; the order is threshold, slope,
// knee, limit, release, mode. Attack and colour are the same in every block.
Settings with (double thresholdDb, double slope, double kneeDb, double limitDb, double releaseMs, double mode = 0.3)
{
    Settings s;
    s.thresholdDb = thresholdDb;
    s.slope = slope;
    s.kneeDb = kneeDb;
    s.limitDb = limitDb;
    s.attackMs = 5.0;
    s.releaseMs = releaseMs;
    s.detectorMode = mode;
    s.colourAmount = 0.5;
    return s;
}

// Awkward lengths; per channel, between blocks: threshold, ratio (limiting and 1:1 included), knee
// (0 and wide), limit on, off and at 0 dB, and releases whose smoothing ramps cross block ends.
std::vector<Block> changingBlocks()
{
    // The lengths add up to 2217 samples and sit just below, at and above powers of two. The later
    // { 1, b, a } swaps the two sides, so each channel also takes over settings that the other one
    // had.
    const Settings a = with (-24.0, 0.75, 6.0, 12.0, 80.0), b = with (-20.0, 0.8, 3.0, 10.0, 8.0);
    return {
        { 1, a, b },
        { 3, a, b },
        { 31, with (-30.0, 0.9, 0.0, -1.0, 2.0), b },
        { 33, with (-30.0, 0.9, 0.0, -1.0, 2.0), with (-12.0, 0.5, 12.0, 0.0, 30.0) },
        { 255, with (-40.0, 1.0, 3.0, 6.0, 500.0), with (-40.0, 1.0, 3.0, -1.0, 4.0) },
        { 257, with (-6.0, 0.0, 24.0, 1.0, 40.0, 1.5), with (-50.0, 1.0, 36.0, 3.0, 40.0, -0.5) },
        { 511, with (-18.0, 0.5, 9.0, -1.0, 80.0, 0.0), with (-18.0, 0.5, 9.0, -1.0, 80.0, 1.0) },
        { 1, b, a },
        { 512, a, a },
        { 513, with (-36.0, 0.95, 0.0, 2.0, 1.0), with (-10.0, 0.3, 18.0, 24.0, 2000.0) },
        { 100, a, b },
    };
}

class CompressorWarmPair : public ::testing::TestWithParam<Case>
{
};

// For each channel, ref runs sample by sample and got runs as one half of the pair block. Both get
// the same setup and input, so any difference comes from the block form.
TEST_P (CompressorWarmPair, EqualsPerSamplePathOfEachChannel)
{
    const auto& cs = GetParam();
    // All four compressors are built from the left settings of the first block; the right channel
    // gets its own in the block loop before any sample is processed.
    const Settings first = cs.blocks.front().left;
    std::unique_ptr<Compressor> ref[2] = { makeCompressor (first, 1), makeCompressor (first, 1) };
    std::unique_ptr<Compressor> got[2] = { makeCompressor (first, 1), makeCompressor (first, 1) };
    for (int ch = 0; ch < 2; ++ch)
        for (auto* c : { ref[ch].get(), got[ch].get() })
        {
            c->warmDynamics.activity = cs.startActivity;
            // The filter is prepared again only where a case asks for another section count than
            // 1, with twice that count as the second argument.
            if (cs.sections[ch] != 1)
            {
                c->warmFilter.prepare (fs, 2 * cs.sections[ch]);
                c->warmFilter.setParams (LowPass, 50.0, 0.75, 0.0);
            }
        }

    int total = 0;
    for (const auto& b : cs.blocks)
        total += b.length;
    // The 512 extra samples feed the continuation after the last block: 2217 + 512 = 2729 per
    // channel.
    const Channel in[2] = { makeChannel (cs.input, total + 512, 31u), makeChannel (cs.input, total + 512, 32u) };
    std::vector<double> mode;
    // One mode curve serves both channels. It starts at 0.5, peaks at 1.2 near sample 1208 and
    // then falls, so the blocks also see values above 1.
    for (int n = 0; n < total + 512; ++n)
        mode.push_back (0.5 + 0.7 * std::sin (0.0013 * n));
    std::vector<double> want[2], have[2];
    for (int ch = 0; ch < 2; ++ch)
        want[ch].resize (static_cast<size_t> (total)), have[ch].resize (static_cast<size_t> (total));

    int at = 0;
    for (size_t k = 0; k < cs.blocks.size(); ++k)
    {
        const auto& b = cs.blocks[k];
        // The settings are written to ref and got by the same calls in the same order, before
        // either processes the block.
        for (int ch = 0; ch < 2; ++ch)
            for (auto* c : { ref[ch].get(), got[ch].get() })
            {
                const Settings& s = ch == 0 ? b.left : b.right;
                manageStyle (*c, s, 1);
                writeSettings (*c, s);
                setWindows (*c, 240, 240);
            }
        for (int ch = 0; ch < 2; ++ch)
            for (int j = at; j < at + b.length; ++j)
            {
                const auto i = static_cast<size_t> (j);
                // Without a signal the reference is fed 0.0 while the pair block gets null
                // pointers, so a null signal has to give the same bits as a silent one.
                want[ch][i] = ref[ch]->processWithEnvelope<1> (in[ch].audio[i], cs.withSignal ? in[ch].signal[i] : 0.0,
                                                               mode[i], in[ch].level[i]);
            }
        // Points at the current block inside the full-length arrays. They have their final size
        // before the loop, so the pointers stay valid.
        const auto ptr = [at] (const std::vector<double>& v) { return v.data() + at; };
        Compressor::processPairBlock<1> (*got[0], *got[1], ptr (in[0].audio), ptr (in[1].audio),
                                         cs.withSignal ? ptr (in[0].signal) : nullptr,
                                         cs.withSignal ? ptr (in[1].signal) : nullptr, ptr (mode), ptr (in[0].level),
                                         ptr (in[1].level), have[0].data() + at, have[1].data() + at, b.length);
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int j = at; j < at + b.length; ++j)
            {
                const auto i = static_cast<size_t> (j);
                ASSERT_TRUE (sameBits (want[ch][i], have[ch][i]))
                    << "block " << k << " channel " << ch << " sample " << j - at << ": " << want[ch][i] << " vs "
                    << have[ch][i];
            }
            // Equal outputs can hide a state that has already drifted apart, so the state is
            // compared after every block.
            expectSameWarmState (*ref[ch], *got[ch]);
        }
        // Stops at the first block whose state differs; later blocks would only report
        // consequences of it.
        if (HasFailure())
            FAIL() << "after block " << k;
        at += b.length;
    }

    // Both continue alike sample by sample: any state the block left behind shows here.
    for (int ch = 0; ch < 2; ++ch)
        for (int j = total; j < total + 512; ++j)
        {
            const auto i = static_cast<size_t> (j);
            const double s = cs.withSignal ? in[ch].signal[i] : 0.0;
            // No settings are written here, so both run on with those of the last block and any
            // smoothing ramp still under way.
            const double a = ref[ch]->processWithEnvelope<1> (in[ch].audio[i], s, mode[i], in[ch].level[i]);
            const double g = got[ch]->processWithEnvelope<1> (in[ch].audio[i], s, mode[i], in[ch].level[i]);
            ASSERT_TRUE (sameBits (a, g)) << "channel " << ch << " continuation sample " << j - total;
        }
}

// Members left out keep their defaults: signal present, activity 1.0, one section per channel. The
// last case gives the left filter one section and the right one three, so the two lanes have
// unequal work per sample.
std::vector<Case> warmPairCases()
{
    return {
        { "Bursts", Input::bursts, changingBlocks() },
        { "BurstsWithoutSignal", Input::bursts, changingBlocks(), false },
        { "BurstsWhileFadingIn", Input::bursts, changingBlocks(), true, 0.25 },
        { "TinyLevels", Input::tinyLevels, changingBlocks() },
        { "HugeLevels", Input::hugeLevels, changingBlocks() },
        { "NonFinite", Input::nonFinite, changingBlocks() },
        { "Ramps", Input::ramps, changingBlocks() },
        { "TwoSectionFilters", Input::bursts, changingBlocks(), true, 1.0, { 2, 2 } },
        { "SectionCountsDiffer", Input::ramps, changingBlocks(), true, 1.0, { 1, 3 } },
    };
}

INSTANTIATE_TEST_SUITE_P (Inputs, CompressorWarmPair, ::testing::ValuesIn (warmPairCases()),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace

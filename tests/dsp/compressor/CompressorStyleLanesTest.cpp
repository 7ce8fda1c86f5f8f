// The Punch, Vintage and Fat pair paths (both channels in register lanes) against the per-sample
// path of each channel: outputs and final states bit for bit, with per-channel settings changing
// between blocks of awkward lengths and levels and signals at the edges of every stage.

#include "dsp/compressor/Compressor.h"

#include "dsp/CpuFeatures.h"
#include "dsp/compressor/CompressorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace CompressorTestSupport;

namespace
{
// Compares the bytes, not the values: two NaNs of the same pattern count as equal, while 0.0 and
// -0.0 count as different. With == both verdicts would be the other way round.
bool sameBits (double a, double b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

// Needs two compressors named a and b in scope. It expands to an EXPECT, so one run reports every
// differing field with its name and both values.
#define EXPECT_SAME(field) EXPECT_TRUE (sameBits (a.field, b.field)) << #field << ": " << a.field << " vs " << b.field

// Takes the per-sample instance as a and the lane instance as b. Its checks are non-fatal, so a
// caller that must stop on a mismatch has to ask HasFailure itself.
void expectSameStyleState (const Compressor& a, const Compressor& b)
{
    EXPECT_SAME (smoothedReductionDb);
    EXPECT_SAME (appliedReductionDb);
    EXPECT_EQ (a.limitEngaged, b.limitEngaged);
    EXPECT_SAME (gainSmoothing);
    EXPECT_EQ (a.gainSmoothingRampLeft, b.gainSmoothingRampLeft);
    EXPECT_SAME (punchSmoothedReductionDb);
    EXPECT_SAME (fatSmoothedReductionDb);
    EXPECT_SAME (vintageDynamics.smoothedReduction);
    EXPECT_SAME (vintageDynamics.envelope);
    EXPECT_SAME (vintageDynamics.activity);
    EXPECT_SAME (punchDynamics.activity);
    EXPECT_SAME (punchDynamics.fastLevel);
    EXPECT_SAME (punchDynamics.slowLevel);
    EXPECT_SAME (punchDynamics.peakLevel);
    EXPECT_SAME (punchDynamics.power);
    EXPECT_SAME (punchDynamics.transientWeight);
    EXPECT_SAME (punchDynamics.low160);
    EXPECT_SAME (punchDynamics.lowEnergy);
    EXPECT_SAME (punchDynamics.highEnergy);
    EXPECT_SAME (punchDynamics.attackState);
    EXPECT_SAME (punchDynamics.output);
    EXPECT_SAME (punchDynamics.releaseState1);
    EXPECT_SAME (punchDynamics.releaseState2);
    EXPECT_SAME (fatDynamics.activity);
    EXPECT_SAME (fatDynamics.attackStage);
    EXPECT_SAME (fatDynamics.output);
    EXPECT_SAME (fatDynamics.releaseFastState);
    EXPECT_SAME (fatDynamics.releaseSlowState);
    EXPECT_SAME (fatDynamics.density);
    // Goes through the filters by pointer to member, so both get the same four history values
    // checked. Only section 0 of each is looked at.
    for (BiquadFilter Compressor::*f : { &Compressor::punchVintageFilter, &Compressor::fatFilter })
    {
        const auto& x = (a.*f).sections[0];
        const auto& y = (b.*f).sections[0];
        EXPECT_TRUE (sameBits (x.x1, y.x1) && sameBits (x.x2, y.x2) && sameBits (x.y1, y.y1) && sameBits (x.y2, y.y2));
    }
}

// Three parallel vectors with one entry per sample; makeChannel fills them to the same length, so
// a single index or offset serves all of them.
struct Channel
{
    std::vector<double> audio, signal, level;
};

// Bursts above and below the threshold and the limit, near-silence, and every few samples a level
// (and a signal) at an edge: 0, -0, subnormal, below the float floor, huge, infinite, NaN, negative.
Channel makeChannel (int total, unsigned seed, int edgeOffset)
{
    // The list is walked in order and wraps after its ten entries. Both zeros are there because
    // sameBits tells them apart.
    static const double edges[] = { 0.0, -0.0, 5e-310, 1e-45, 1e-9, 3e9, HUGE_VAL, -HUGE_VAL, std::nan (""), -2.0 };
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    Channel c;
    for (int n = 0; n < total; ++n)
    {
        // The loudness changes every 450 samples and the pattern repeats after 2250: samples 0 to
        // 449 use 0.05, 450 to 899 use 0.9, then come 6.0, 1e-12 and 0.3.
        const int phase = n / 450 % 5;
        const double loud = phase == 0 ? 0.05 : phase == 1 ? 0.9 : phase == 2 ? 6.0 : phase == 3 ? 1e-12 : 0.3;
        const double x = loud * (0.6 * std::sin (0.017 * n) + 0.4 * u (rng));
        c.audio.push_back (x);
        c.signal.push_back (x * 1.1547819846894583);
        // Every 89th sample gets a spike of five times the current loudness on top, so the level
        // also jumps within a phase, by 0.25 at sample 0 for example.
        c.level.push_back (std::abs (x) * 1.4 + (n % 89 == 0 ? 5.0 * loud : 0.0));
        // Overwrites the level just pushed. With offset 0 this hits samples 5, 18, 31 with edges
        // 0, 1, 2; with offset 6 it first hits sample 12, with edge 1. The remainders 5 and 12
        // modulo 13 never meet, so in the pair test one lane handles a level edge while the other
        // has an ordinary level.
        if ((n + edgeOffset) % 13 == 5)
            c.level.back() = edges[static_cast<size_t> ((n + edgeOffset) / 13) % std::size (edges)];
        // A different period from the level's, 29 against 13, so signal edges fall on ordinary
        // levels as well as on level edges.
        if ((n + edgeOffset) % 29 == 7)
            c.signal.back() = edges[static_cast<size_t> ((n + edgeOffset) / 29) % std::size (edges)];
    }
    return c;
}

// One call of the pair path: how many samples it covers and the settings and lookahead window each
// channel has for it.
struct Block
{
    int length;
    Settings left, right;
    int windowL, windowR;
};

// Attack and colour are the same everywhere; fields not set here keep the defaults of Settings.
Settings settings (double threshold, double slope, double knee, double limit, double release)
{
    Settings s;
    s.thresholdDb = threshold;
    s.slope = slope;
    s.kneeDb = knee;
    s.limitDb = limit;
    s.attackMs = 3.0;
    s.releaseMs = release;
    s.colourAmount = 0.5;
    return s;
}

// Lengths 1, 3, 31, 33, 255, 257, 511 and over a chunk; threshold, ratio (up to limiting), knee,
// limit (off, hard, curved) and release (smoothing ramps across block ends) differ per channel.
std::vector<Block> blocks()
{
    // The order matters at both ends. The compressors are built from the first entry, and the pair
    // test zeroes the input for the length of the last one, so the silent block has to stay last.
    // The lengths add up to 32829 samples, 2829 of them before the silence.
    return {
        { 1, settings (-24.0, 0.75, 6.0, 12.0, 80.0), settings (-20.0, 0.8, 3.0, 10.0, 80.0), 240, 192 },
        { 3, settings (-24.0, 0.75, 6.0, 12.0, 80.0), settings (-20.0, 0.8, 3.0, 10.0, 8.0), 240, 192 },
        { 31, settings (-40.0, 1.0, 0.0, 6.0, 8.0), settings (-20.0, 0.8, 3.0, 10.0, 8.0), 0, 192 },
        { 33, settings (-40.0, 1.0, 0.0, 6.0, 2.0), settings (-12.0, 0.5, 12.0, -1.0, 30.0), 0, 0 },
        { 255, settings (-30.0, 0.9, 24.0, 0.0, 2.0), settings (-12.0, 0.5, 12.0, -1.0, 30.0), 60, 0 },
        { 257, settings (-30.0, 0.9, 24.0, 20.0, 500.0), settings (-50.0, 1.0, 36.0, 3.0, 1.0), 60, 1200 },
        { 511, settings (-8.0, 0.2, 1.0, -1.0, 500.0), settings (-50.0, 1.0, 36.0, 3.0, 1.0), 3, 1200 },
        { 700, settings (-24.0, 0.0, 6.0, 12.0, 40.0), settings (-60.0, 0.95, 0.0, 0.0, 40.0), 240, 240 },
        { 512, settings (-24.0, 0.75, 6.0, 12.0, 80.0), settings (-20.0, 0.8, 3.0, 10.0, 80.0), 240, 192 },
        // Ratios 1:1 and limiting in both channels: the Punch and Fat slope shapes are 0.
        { 129, settings (-24.0, 1.0, 6.0, 12.0, 80.0), settings (-30.0, 0.0, 0.0, -1.0, 80.0), 240, 192 },
        { 97, settings (-40.0, 1.0, 0.0, 6.0, 30.0), settings (-20.0, 1.0, 12.0, 10.0, 30.0), 0, 192 },
        { 300, settings (-60.0, 0.0, 3.0, 0.0, 5.0), settings (-12.0, 0.0, 24.0, 20.0, 5.0), 60, 3 },
        // Silence long enough for the envelopes to fall below their snap-to-zero levels.
        { 30000, settings (-24.0, 0.75, 6.0, -1.0, 1.0), settings (-20.0, 0.8, 3.0, 10.0, 1.0), 240, 0 },
    };
}

struct LaneCase
{
    const char* name;
    int style;
    // Looked at for Punch only; the pair test passes false for the other styles. False means null
    // signal pointers in the pair path and 0.0 in the per-sample path.
    bool withSignal;
    bool baseline; ///< run with the vector units off
};

class CompressorStyleLanes : public ::testing::TestWithParam<LaneCase>
{
protected:
    void SetUp() override
    {
        if (GetParam().baseline)
        {
            // Value-initialised, so no feature is reported as present. It is static because its
            // address is handed over and has to stay valid after SetUp returns, while the test
            // body runs.
            static const GraveloxDSP::CpuFeatures none{};
            GraveloxDSP::overrideCpuFeatures (&none);
        }
    }
    // Runs after failed cases too and for the ones that set no override, so a baseline case can't
    // leave its feature set behind for the next test.
    void TearDown() override { GraveloxDSP::overrideCpuFeatures (nullptr); }
};

// The inputs are whole vectors and are advanced by at in here, but outL and outR must already
// point at the block's first output sample.
template <int S>
void runPair (Compressor& l, Compressor& r, const Channel& cl, const Channel& cr, const std::vector<double>& mode,
              int at, int n, bool withSignal, double* outL, double* outR)
{
    const double* eL = withSignal ? cl.signal.data() + at : nullptr;
    const double* eR = withSignal ? cr.signal.data() + at : nullptr;
    Compressor::processPairBlock<S> (l, r, cl.audio.data() + at, cr.audio.data() + at, eL, eR, mode.data() + at,
                                     cl.level.data() + at, cr.level.data() + at, outL, outR, n);
}

// Each round writes the block's settings to all four compressors, runs the pair path over the
// block, then replays the same samples one by one on the references. State carries over from block
// to block, so a later block starts from whatever the earlier ones left.
TEST_P (CompressorStyleLanes, PairEqualsPerSamplePathOfEachChannel)
{
    const auto& cs = GetParam();
    const auto list = blocks();
    int total = 0;
    for (const auto& b : list)
        total += b.length;
    Channel cl = makeChannel (total, 51u, 0), cr = makeChannel (total, 52u, 6);
    // Clears the last 30000 samples in all three vectors, including the edge values makeChannel
    // placed there; a single leftover infinity or NaN would break the silence.
    for (auto* c : { &cl, &cr })
        for (size_t i = static_cast<size_t> (total - list.back().length); i < c->level.size(); ++i)
            c->audio[i] = c->signal[i] = c->level[i] = 0.0;
    // Swings between -0.3 and 1.3, so the mode also goes past 0 and 1 on both sides.
    std::vector<double> mode;
    for (int n = 0; n < total; ++n)
        mode.push_back (0.5 + 0.8 * std::sin (0.0011 * n));

    // References and tested compressors are built from the same settings, so any later difference
    // comes from the path that was run.
    std::unique_ptr<Compressor> ref[2] = { makeCompressor (list[0].left, cs.style),
                                           makeCompressor (list[0].right, cs.style) };
    std::unique_ptr<Compressor> got[2] = { makeCompressor (list[0].left, cs.style),
                                           makeCompressor (list[0].right, cs.style) };
    std::vector<double> outL (static_cast<size_t> (total)), outR (outL);
    int at = 0;
    for (size_t k = 0; k < list.size(); ++k)
    {
        const auto& b = list[k];
        for (auto* c : { ref[0].get(), got[0].get() })
        {
            writeSettings (*c, b.left);
            setWindows (*c, b.windowL, b.windowL);
        }
        for (auto* c : { ref[1].get(), got[1].get() })
        {
            writeSettings (*c, b.right);
            setWindows (*c, b.windowR, b.windowR);
        }
        // The style is a template argument of the pair path, so the run-time value has to be
        // turned into a constant by branching.
        if (cs.style == 2)
            runPair<2> (*got[0], *got[1], cl, cr, mode, at, b.length, cs.withSignal, outL.data() + at,
                        outR.data() + at);
        else if (cs.style == 3)
            runPair<3> (*got[0], *got[1], cl, cr, mode, at, b.length, false, outL.data() + at, outR.data() + at);
        else
            runPair<4> (*got[0], *got[1], cl, cr, mode, at, b.length, false, outL.data() + at, outR.data() + at);

        // The references run after the pair path has finished the block. That order is harmless
        // because the instances are separate and the inputs are const to the pair path.
        for (int j = at; j < at + b.length; ++j)
        {
            const auto i = static_cast<size_t> (j);
            const double eL = cs.withSignal ? cl.signal[i] : 0.0, eR = cs.withSignal ? cr.signal[i] : 0.0;
            const double wantL = runStyle (*ref[0], cs.style, cl.audio[i], eL, mode[i], cl.level[i]);
            const double wantR = runStyle (*ref[1], cs.style, cr.audio[i], eR, mode[i], cr.level[i]);
            // A fatal check: the first differing sample ends the test, and the message counts from
            // the start of the block.
            ASSERT_TRUE (sameBits (wantL, outL[i])) << "block " << k << " left sample " << j - at;
            ASSERT_TRUE (sameBits (wantR, outR[i])) << "block " << k << " right sample " << j - at;
        }
        expectSameStyleState (*ref[0], *got[0]);
        expectSameStyleState (*ref[1], *got[1]);
        // The state checks above don't stop the test, so this does; otherwise one wrong field
        // would repeat in every following block and hide where it began.
        if (HasFailure())
            FAIL() << "after block " << k;
        at += b.length;
    }
}

// The name becomes part of the test name, so it has to be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P (Styles, CompressorStyleLanes,
                          ::testing::Values (LaneCase{ "Punch", 2, true, false },
                                             LaneCase{ "PunchWithoutSignal", 2, false, false },
                                             LaneCase{ "Vintage", 3, false, false }, LaneCase{ "Fat", 4, false, false },
                                             LaneCase{ "PunchBaseline", 2, true, true },
                                             LaneCase{ "VintageBaseline", 3, false, true },
                                             LaneCase{ "FatBaseline", 4, false, true }),
                          [] (const auto& info) { return std::string (info.param.name); });

// A mono strip runs one channel through processBlock: the same lane code with one channel in both
// lanes, against the per-sample path, from a state reached in a pair.
TEST (CompressorStyleLanesSingle, OneChannelAfterAPairEqualsPerSamplePath)
{
    // The tested compressor spends 1000 samples as the left half of a pair and then goes on alone,
    // so the single-channel path must pick up exactly the state the pair path left.
    for (const int style : { 2, 3, 4 })
    {
        const auto list = blocks();
        // Of the 3000 samples, 1000 + 1 + 33 + 257 + 511 + 700 = 2502 are used. A longer list of
        // lengths needs longer vectors.
        const Channel cl = makeChannel (3000, 61u, 2), cr = makeChannel (3000, 62u, 9);
        std::vector<double> mode (3000, 0.3);
        auto ref = makeCompressor (list[0].left, style), got = makeCompressor (list[0].left, style);
        auto other = makeCompressor (list[0].right, style);
        std::vector<double> out (3000), spare (3000);
        if (style == 2)
            runPair<2> (*got, *other, cl, cr, mode, 0, 1000, true, out.data(), spare.data());
        else if (style == 3)
            runPair<3> (*got, *other, cl, cr, mode, 0, 1000, false, out.data(), spare.data());
        else
            runPair<4> (*got, *other, cl, cr, mode, 0, 1000, false, out.data(), spare.data());
        int at = 1000;
        for (const int n : { 1, 33, 257, 511, 700 })
        {
            // Picks the settings from the length: with 13 blocks, 33 gives entry 7 and 257 gives
            // entry 10. The replay below has to use the same expression.
            const auto& s = list[static_cast<size_t> (n % list.size())].right;
            writeSettings (*got, s);
            switch (style)
            {
                case 2:
                    got->processBlock<2> (cl.audio.data() + at, cl.signal.data() + at, mode.data() + at,
                                          cl.level.data() + at, out.data() + at, n);
                    break;
                case 3:
                    got->processBlock<3> (cl.audio.data() + at, nullptr, mode.data() + at, cl.level.data() + at,
                                          out.data() + at, n);
                    break;
                default:
                    got->processBlock<4> (cl.audio.data() + at, nullptr, mode.data() + at, cl.level.data() + at,
                                          out.data() + at, n);
                    break;
            }
            at += n;
        }

        // Replays everything on the reference with the settings written at the same sample
        // positions. The first 1000 samples keep the settings from construction, as they did in
        // the pair run.
        at = 0;
        for (const int n : { 1000, 1, 33, 257, 511, 700 })
        {
            if (at > 0)
                writeSettings (*ref, list[static_cast<size_t> (n % list.size())].right);
            for (int j = at; j < at + n; ++j)
            {
                const auto i = static_cast<size_t> (j);
                // Vintage and Fat get the signal here although their block calls passed null, so a
                // match also needs their result not to depend on it.
                const double want = runStyle (*ref, style, cl.audio[i], cl.signal[i], mode[i], cl.level[i]);
                ASSERT_TRUE (sameBits (want, out[i])) << styleName (style) << " sample " << j;
            }
            at += n;
        }
        expectSameStyleState (*ref, *got);
    }
}
} // namespace

// The block entry points against the per-sample path: two compressors prepared alike, one fed
// sample by sample, the other block by block; outputs and final state must match bit for bit.

#include "dsp/compressor/Compressor.h"

#include "dsp/compressor/CompressorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using namespace CompressorTestSupport;

namespace
{
// Compares the bytes because == would call 0.0 and -0.0 equal and a NaN different from itself.
// Here a changed zero sign is a mismatch, and two NaNs match when their payloads do.
bool sameBits (double a, double b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

// Prints the compared expressions and both values on failure. The arguments are evaluated a second
// time for that message, so they must have no side effects.
#define EXPECT_BITS(a, b) EXPECT_TRUE (sameBits ((a), (b))) << #a << ": " << (a) << " vs " << (b)

// The fatal count check keeps the loop from indexing sections that only one filter uses. It leaves
// this helper only, not the calling test, so callers look at HasFailure afterwards.
void expectSameFilter (const BiquadFilter& a, const BiquadFilter& b)
{
    ASSERT_EQ (a.numSections, b.numSections);
    for (int i = 0; i < a.numSections; ++i)
    {
        EXPECT_BITS (a.sections[i].x1, b.sections[i].x1);
        EXPECT_BITS (a.sections[i].x2, b.sections[i].x2);
        EXPECT_BITS (a.sections[i].y1, b.sections[i].y1);
        EXPECT_BITS (a.sections[i].y2, b.sections[i].y2);
    }
}

// Compares the running state as well as the outputs, since a wrong counter or filter memory may
// not be heard until many samples later. The checks are mostly non-fatal, so one run lists several
// differing fields; the caller decides whether to stop. A new state field in Compressor is covered
// only once it is added here.
void expectSameState (const Compressor& a, const Compressor& b)
{
    EXPECT_BITS (a.smoothedReductionDb, b.smoothedReductionDb);
    EXPECT_BITS (a.appliedReductionDb, b.appliedReductionDb);
    EXPECT_EQ (a.limitEngaged, b.limitEngaged);
    EXPECT_EQ (a.activeStyle, b.activeStyle);
    EXPECT_EQ (a.styleFadeRemaining, b.styleFadeRemaining);
    EXPECT_EQ (a.cleanPathActive, b.cleanPathActive);
    EXPECT_BITS (a.reductionState, b.reductionState);
    EXPECT_BITS (a.gainSmoothing, b.gainSmoothing);
    EXPECT_EQ (a.gainSmoothingRampLeft, b.gainSmoothingRampLeft);

    const auto& f = a.detectorFollower;
    const auto& g = b.detectorFollower;
    EXPECT_BITS (f.peak, g.peak);
    EXPECT_BITS (f.output, g.output);
    EXPECT_BITS (f.releaseStage1, g.releaseStage1);
    EXPECT_BITS (f.releaseStage2, g.releaseStage2);
    EXPECT_BITS (f.previousInput, g.previousInput);
    expectSameFilter (a.detectorFilter, b.detectorFilter);
    expectSameFilter (a.punchVintageFilter, b.punchVintageFilter);
    expectSameFilter (a.warmFilter, b.warmFilter);
    expectSameFilter (a.fatFilter, b.fatFilter);
    EXPECT_BITS (a.warmSmoothedReductionDb, b.warmSmoothedReductionDb);
    EXPECT_BITS (a.punchSmoothedReductionDb, b.punchSmoothedReductionDb);
    EXPECT_BITS (a.vintageDynamics.smoothedReduction, b.vintageDynamics.smoothedReduction);
    EXPECT_BITS (a.fatSmoothedReductionDb, b.fatSmoothedReductionDb);

    // The whole tree, internal nodes included.
    EXPECT_EQ (a.lookaheadWritePos, b.lookaheadWritePos);
    // Equal sizes are required first, because the memcmp below takes its length from a alone and
    // would read past the end of a shorter b.
    ASSERT_EQ (a.lookaheadTree.size(), b.lookaheadTree.size());
    if (! a.lookaheadTree.empty())
    {
        EXPECT_EQ (
            0, std::memcmp (a.lookaheadTree.data(), b.lookaheadTree.data(), a.lookaheadTree.size() * sizeof (float)));
    }

    const auto& h = a.harmonics;
    const auto& k = b.harmonics;
    EXPECT_BITS (h.colourLevel, k.colourLevel);
    EXPECT_BITS (h.positionFade, k.positionFade);
    EXPECT_BITS (h.transientFast, k.transientFast);
    EXPECT_BITS (h.transientSlow, k.transientSlow);
    EXPECT_BITS (h.transientGain, k.transientGain);
    EXPECT_BITS (h.transientHeld, k.transientHeld);
    EXPECT_EQ (h.transientHoldLeft, k.transientHoldLeft);
    EXPECT_EQ (h.parked, k.parked);
    EXPECT_EQ (h.asleep, k.asleep);
    EXPECT_EQ (h.idleCount, k.idleCount);
    EXPECT_EQ (h.mode, k.mode);
    EXPECT_EQ (h.settledMode, k.settledMode);
    EXPECT_BITS (h.fadeIn, k.fadeIn);
    for (int s = 0; s < GraveloxCompressorHarmonics::numStyles; ++s)
        EXPECT_BITS (h.styleWeights[s], k.styleWeights[s]);
}

// ---- Signals ------------------------------------------------------------------------------------------

struct Signals
{
    // Parallel streams of equal length, where index n is the same sample in all four. Blocks are
    // taken as pointers into them at a common offset.
    std::vector<double> audio, signal, mode, level;
};

// Bursts that cross the threshold, the limit and near-silence, with a wandering detector mode
// (partly outside 0..1, which the path clamps).
Signals makeSignals (int total, unsigned seed)
{
    // The fixed seed gives the same noise on every run with one standard library. Both paths read
    // the same vectors, so the exact noise values do not matter to the comparison.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    Signals s;
    for (int n = 0; n < total; ++n)
    {
        // Each loudness lasts 700 samples and the cycle 2800: sample 1400 starts the loud phase at
        // 3.0 and sample 2100 the near-silent one. A signal of 2100 samples or fewer therefore
        // never reaches near-silence, which matters when choosing stage lengths.
        const int phase = n / 700 % 4;
        const double loud = phase == 0 ? 0.02 : phase == 1 ? 0.7 : phase == 2 ? 3.0 : 1e-9;
        const double x = loud * (0.6 * std::sin (0.021 * n) + 0.4 * u (rng));
        s.audio.push_back (x);
        s.signal.push_back (x * 1.1547819846894583);
        // Swings between -0.2 and 1.2 with a period of about 4800 samples, so short signals see
        // only part of the range.
        s.mode.push_back (0.5 + 0.7 * std::sin (0.0013 * n));
        // Every 97th sample the level jumps by four times the loudness, for example by 12.0 in the
        // loud phase, without a matching jump in the audio. This gives the reduction sudden peaks
        // at places unrelated to the block ends.
        s.level.push_back (std::abs (x) * 1.3 + (n % 97 == 0 ? 4.0 * loud : 0.0));
    }
    return s;
}

// ---- Block sequences ------------------------------------------------------------------------------------

struct Stage
{
    // Zero is allowed: the stage still applies its settings, then runs an empty block that must
    // leave the state alone.
    int length;
    int window, previousWindow;
    float blend = 1.0f;
    double thresholdDb = -24.0, slope = 0.75, kneeDb = 6.0, limitDb = 12.0, releaseMs = 80.0;
    int requestedStyle = -2; ///< -2: no style request
    bool perSample = false;  ///< the block compressor runs this stage sample by sample too
};

// The style is the one the compressors start in; a stage may request another. The colour amount
// holds for all stages, since prepareStage writes it again each time.
struct Case
{
    const char* name;
    int style;
    double colourAmount;
    std::vector<Stage> stages;
};

void PrintTo (const Case& c, std::ostream* os)
{
    *os << c.name;
}

// The style code the strip's loop would run: the settled style, or -1 during a change.
int loopStyle (const Compressor& c)
{
    // All four conditions must hold. Style 2, for instance, counts as settled only with
    // cleanPathActive false, and style 0 only with it true. If a fade is running or the flag has
    // not followed yet, the result is -1 and the general path is used.
    const bool settledNow = ! c.styleFading && c.styleFadeRemaining == 0 && c.activeStyle == c.targetStyle &&
                            c.cleanPathActive == (c.activeStyle == 0);
    return settledNow ? c.activeStyle : -1;
}

// Turns the run-time style into the template argument. Styles 0, 3 and 4 get a null signal, so a
// block path that read it there would crash instead of passing unnoticed. The inputs are offset by
// at in here, but out must already point at the first sample of the block.
void runBlock (Compressor& c, int style, const Signals& s, int at, int n, double* out)
{
    const double *a = s.audio.data() + at, *e = s.signal.data() + at, *m = s.mode.data() + at;
    const double* l = s.level.data() + at;
    switch (style)
    {
        case 0:
            c.processBlock<0> (a, nullptr, m, l, out, n);
            break;
        case 1:
            c.processBlock<1> (a, e, m, l, out, n);
            break;
        case 2:
            c.processBlock<2> (a, e, m, l, out, n);
            break;
        case 3:
            c.processBlock<3> (a, nullptr, m, l, out, n);
            break;
        case 4:
            c.processBlock<4> (a, nullptr, m, l, out, n);
            break;
        default:
            c.processBlock<-1> (a, e, m, l, out, n);
            break;
    }
}

// Brings one compressor to the settings of a stage before its samples run. The compressors being
// compared must both pass through here with the same stage, otherwise their states differ before
// the first sample. Only the colour amount is read from the case, and the attack is fixed at 5 ms.
void prepareStage (Compressor& c, const Case& cs, const Stage& st)
{
    Settings s;
    s.thresholdDb = st.thresholdDb;
    s.slope = st.slope;
    s.kneeDb = st.kneeDb;
    s.limitDb = st.limitDb;
    s.attackMs = 5.0;
    s.releaseMs = st.releaseMs;
    s.colourAmount = cs.colourAmount;
    // Without a request the current target is asked for again, so a change begun in an earlier
    // stage carries on towards the same style.
    if (st.requestedStyle != -2)
        manageStyle (c, s, st.requestedStyle);
    else
        manageStyle (c, s, c.targetStyle);
    writeSettings (c, s);
    setWindows (c, st.window, st.previousWindow);
    c.lookaheadBlend = st.blend;
}

class CompressorBlock : public ::testing::TestWithParam<Case>
{
};

// Runs the stages in order on two compressors, ref sample by sample and blk by blocks, and
// compares outputs and state after each stage. State is carried over from stage to stage, so a
// block that ends with a wrong value spoils the next one and is caught at its own stage.
TEST_P (CompressorBlock, EqualsPerSamplePath)
{
    const auto& cs = GetParam();
    Settings first;
    first.colourAmount = cs.colourAmount;
    auto ref = makeCompressor (first, cs.style);
    auto blk = makeCompressor (first, cs.style);

    int total = 0;
    for (const auto& st : cs.stages)
        total += st.length;
    // The extra 512 samples feed the continuation after the last stage. The seed follows the
    // starting style: 18 for style 0 up to 22 for style 4.
    const Signals sig = makeSignals (total + 512, 17u + static_cast<unsigned> (cs.style + 1));

    std::vector<double> want (static_cast<size_t> (total)), got (static_cast<size_t> (total));
    int at = 0;
    for (size_t k = 0; k < cs.stages.size(); ++k)
    {
        const auto& st = cs.stages[k];
        prepareStage (*ref, cs, st);
        prepareStage (*blk, cs, st);
        // The style is chosen once per stage and kept to its end. If a fade finishes in the
        // middle, both compressors stay on the -1 path until the next stage, so that path must
        // also handle samples after the fade.
        const int style = loopStyle (*ref);
        ASSERT_EQ (style, loopStyle (*blk));
        for (int j = 0; j < st.length; ++j)
        {
            const auto i = static_cast<size_t> (at + j);
            want[i] = runStyle (*ref, style, sig.audio[i], sig.signal[i], sig.mode[i], sig.level[i]);
            if (st.perSample)
                got[i] = runStyle (*blk, style, sig.audio[i], sig.signal[i], sig.mode[i], sig.level[i]);
        }
        // Runs after the reference loop, but the two share no compressor, so the order has no
        // effect on the results.
        if (! st.perSample)
            runBlock (*blk, style, sig, at, st.length, got.data() + at);
        // Stops at the first differing sample, because later ones usually differ only as a result
        // of it.
        for (int j = 0; j < st.length; ++j)
            ASSERT_TRUE (sameBits (want[static_cast<size_t> (at + j)], got[static_cast<size_t> (at + j)]))
                << "stage " << k << " sample " << j << ": " << want[static_cast<size_t> (at + j)] << " vs "
                << got[static_cast<size_t> (at + j)];
        expectSameState (*ref, *blk);
        // expectSameState cannot end the test by itself. Stopping here names the stage that went
        // wrong and avoids a flood of failures from the following ones.
        if (HasFailure())
            FAIL() << "after stage " << k;
        at += st.length;
    }

    // Both continue alike sample by sample (any hidden state difference shows here).
    const int style = loopStyle (*ref);
    for (int j = 0; j < 512; ++j)
    {
        const auto i = static_cast<size_t> (total + j);
        const double a = runStyle (*ref, style, sig.audio[i], sig.signal[i], sig.mode[i], sig.level[i]);
        const double b = runStyle (*blk, style, sig.audio[i], sig.signal[i], sig.mode[i], sig.level[i]);
        ASSERT_TRUE (sameBits (a, b)) << "continuation sample " << j;
    }
}

// Uneven lengths with window changes between blocks: default, closed, large, small, at the
// clamp (N - 2), a blended change, and one per-sample stage in the middle.
std::vector<Stage> windowStages()
{
    // Lengths of 511, 512 and 1023 end blocks just below and on powers of two, and lengths of 0, 1
    // and 3 try the shortest blocks. The clamp value 2046 means a tree of 2048. In the 333-sample
    // stage the windows 240 and 2046 are mixed with a blend of 0.37. The stages add up to 5790
    // samples, so each loudness phase comes round at least twice.
    return {
        { 0, 240, 240 },       { 1, 240, 240 },     { 3, 240, 240 },
        { 511, 240, 240 },     { 512, 240, 240 },   { 1023, 240, 240 },
        { 300, 0, 0 },         { 257, 1200, 1200 }, { 511, 1200, 1200 },
        { 64, 3, 3 },          { 700, 2046, 2046 }, { 333, 240, 2046, 0.37f },
        { 200, 0, 240, 0.6f }, { 255, 1, 1 },       { 97, 240, 240, 1.0f, -24.0, 0.75, 6.0, 12.0, 80.0, -2, true },
        { 1023, 240, 240 },
    };
}

// Settings changing between blocks: threshold, ratio, knee, limit off and on, limiting ratio, and
// short releases whose smoothing coefficients differ, so the 240-sample ramp crosses block ends.
std::vector<Stage> settingStages()
{
    // The release drops from 8 to 1 ms at the 3-sample stage and stays there for the next 130.
    // Those 133 samples are fewer than the 240 of the ramp, so a ramp started there is still
    // unfinished when the release changes to 4 ms. The last two stages have equal settings and
    // differ only in length, so a block end alone must change nothing.
    return {
        { 512, 240, 240, 1.0f, -24.0, 0.75, 6.0, 12.0, 80.0 }, { 100, 240, 240, 1.0f, -30.0, 0.9, 0.0, 12.0, 8.0 },
        { 511, 240, 240, 1.0f, -12.0, 0.5, 12.0, -1.0, 8.0 },  { 3, 240, 240, 1.0f, -12.0, 0.5, 12.0, -1.0, 1.0 },
        { 130, 240, 240, 1.0f, -12.0, 0.5, 12.0, -1.0, 1.0 },  { 1023, 60, 60, 1.0f, -40.0, 1.0, 3.0, 6.0, 4.0 },
        { 1, 60, 60, 1.0f, -40.0, 1.0, 3.0, 0.0, 4.0 },        { 511, 60, 60, 1.0f, -40.0, 1.0, 3.0, 0.0, 10.0 },
        { 512, 0, 0, 1.0f, -18.0, 0.8, 24.0, 20.0, 500.0 },    { 256, 0, 0, 1.0f, -18.0, 0.8, 24.0, 20.0, 500.0 },
    };
}

// A style change in the middle, then the settled target.
std::vector<Stage> styleChangeStages (int target, int back)
{
    // Only the second stage requests the target. The ten stages after it carry no request and give
    // the change 3840 more samples to finish, in blocks of 257 and 511. The request for back then
    // starts from there, followed by blocks of 512 and 3.
    std::vector<Stage> s = { { 700, 240, 240 }, { 511, 240, 240, 1.0f, -24.0, 0.75, 6.0, 12.0, 80.0, target } };
    for (int k = 0; k < 10; ++k)
        s.push_back ({ k % 2 ? 511 : 257, 240, 240 });
    s.push_back ({ 512, 240, 240, 1.0f, -24.0, 0.75, 6.0, 12.0, 80.0, back });
    for (int k = 0; k < 10; ++k)
        s.push_back ({ k % 2 ? 3 : 512, 240, 240 });
    return s;
}

// Gives every style both stage lists, then repeats them for the clean style with the colour at
// zero. The last three cases change style: one leaves clean and returns, one never touches clean,
// and one passes through it. The names become test names, so they must be unique and contain no
// spaces.
std::vector<Case> cases()
{
    std::vector<Case> c;
    const char* windowNames[] = { "CleanWindows", "WarmWindows", "PunchWindows", "VintageWindows", "FatWindows" };
    const char* settingNames[] = { "CleanSettings", "WarmSettings", "PunchSettings", "VintageSettings", "FatSettings" };
    for (int style = 0; style <= 4; ++style)
    {
        c.push_back ({ windowNames[style], style, 0.5, windowStages() });
        c.push_back ({ settingNames[style], style, 0.5, settingStages() });
    }
    c.push_back ({ "CleanWindowsColourOff", 0, 0.0, windowStages() });
    c.push_back ({ "CleanSettingsColourOff", 0, 0.0, settingStages() });
    c.push_back ({ "CleanToWarmAndBack", 0, 0.5, styleChangeStages (1, 0) });
    c.push_back ({ "PunchToVintageToFat", 2, 0.5, styleChangeStages (3, 4) });
    c.push_back ({ "FatToCleanToPunch", 4, 0.0, styleChangeStages (0, 2) });
    return c;
}

INSTANTIATE_TEST_SUITE_P (Paths, CompressorBlock, ::testing::ValuesIn (cases()),
                          [] (const auto& info) { return std::string (info.param.name); });

// ---- Stereo pairs: processPairBlock against the two single calls -----------------------------------------

struct PairStage
{
    // The windows, blend and settings may differ between the two, but a style request must be the
    // same in both: the test needs one loop style for the pair. The perSample flag is not read
    // here.
    Stage left, right; ///< left.length is the block length
};

struct PairCase
{
    const char* name;
    int style;
    double colourAmount;
    std::vector<PairStage> stages;
    int sections[2] = { 1, 1 }; ///< detector filter sections per channel (different counts: no lockstep)
};

void PrintTo (const PairCase& c, std::ostream* os)
{
    *os << c.name;
}

// Runs one block for two channels, either as a pair call or as two single calls, so both ways get
// the same arguments. The detector mode always comes from the left signals; r.mode is not used.
// Unlike in runBlock, the output pointers are offset by at in here, so callers pass the start of
// the whole buffer.
template <int S>
void runPairs (Compressor* const* c, const Signals& l, const Signals& r, int at, int n, double* outL, double* outR,
               bool pair)
{
    const auto ptr = [at] (const std::vector<double>& v) { return v.data() + at; };
    // Follows the same rule as runBlock: only styles 1, 2 and the general path get a signal, the
    // others get null.
    const bool signal = S == 1 || S == 2 || S == -1;
    if (pair)
        Compressor::processPairBlock<S> (*c[0], *c[1], ptr (l.audio), ptr (r.audio), signal ? ptr (l.signal) : nullptr,
                                         signal ? ptr (r.signal) : nullptr, ptr (l.mode), ptr (l.level), ptr (r.level),
                                         outL + at, outR + at, n);
    else
    {
        c[0]->processBlock<S> (ptr (l.audio), signal ? ptr (l.signal) : nullptr, ptr (l.mode), ptr (l.level), outL + at,
                               n);
        c[1]->processBlock<S> (ptr (r.audio), signal ? ptr (r.signal) : nullptr, ptr (l.mode), ptr (r.level), outR + at,
                               n);
    }
}

void runPairStyle (int style, Compressor* const* c, const Signals& l, const Signals& r, int at, int n, double* outL,
                   double* outR, bool pair)
{
    switch (style)
    {
        case 0:
            return runPairs<0> (c, l, r, at, n, outL, outR, pair);
        case 1:
            return runPairs<1> (c, l, r, at, n, outL, outR, pair);
        case 2:
            return runPairs<2> (c, l, r, at, n, outL, outR, pair);
        case 3:
            return runPairs<3> (c, l, r, at, n, outL, outR, pair);
        case 4:
            return runPairs<4> (c, l, r, at, n, outL, outR, pair);
        default:
            return runPairs<-1> (c, l, r, at, n, outL, outR, pair);
    }
}

class CompressorPairBlock : public ::testing::TestWithParam<PairCase>
{
};

// Keeps four compressors, a left and a right one for each way of running. Each stage prepares all
// four, runs refs with two single calls and gots with one pair call, then compares both channels,
// so state leaking from one channel into the other shows up.
TEST_P (CompressorPairBlock, EqualsTwoSingleCalls)
{
    const auto& cs = GetParam();
    Settings first;
    first.colourAmount = cs.colourAmount;
    std::unique_ptr<Compressor> ref[2] = { makeCompressor (first, cs.style), makeCompressor (first, cs.style) };
    std::unique_ptr<Compressor> got[2] = { makeCompressor (first, cs.style), makeCompressor (first, cs.style) };
    // A changed section count goes to the reference and the pair compressor of that channel alike,
    // otherwise expectSameFilter would fail on numSections. With { 1, 2 } only the right channel
    // is prepared again, for order 4, and its filter then has more sections than the left one.
    for (int ch = 0; ch < 2; ++ch)
        if (cs.sections[ch] != 1)
            for (auto* c : { ref[ch].get(), got[ch].get() })
            {
                c->detectorFilter.prepare (fs, 2 * cs.sections[ch]);
                c->detectorFilter.setParams (LowPass, 50.0, 0.75, 0.0);
            }
    Compressor* const refs[2] = { ref[0].get(), ref[1].get() };
    Compressor* const gots[2] = { got[0].get(), got[1].get() };

    int total = 0;
    for (const auto& st : cs.stages)
        total += st.left.length;
    const Signals l = makeSignals (total, 23u), r = makeSignals (total, 24u);
    std::vector<double> wantL (static_cast<size_t> (total)), wantR (wantL), gotL (wantL), gotR (wantL);

    int at = 0;
    for (size_t k = 0; k < cs.stages.size(); ++k)
    {
        const auto& st = cs.stages[k];
        const int n = st.left.length;
        // prepareStage takes the colour amount from the case and the rest from the stage, so the
        // empty stage list does no harm.
        const Case base{ cs.name, cs.style, cs.colourAmount, {} };
        for (int ch = 0; ch < 2; ++ch)
        {
            prepareStage (*refs[ch], base, ch == 0 ? st.left : st.right);
            prepareStage (*gots[ch], base, ch == 0 ? st.left : st.right);
        }
        const int style = loopStyle (*refs[0]);
        // One template argument serves both channels, so the pair can only run when their style
        // codes agree.
        ASSERT_EQ (style, loopStyle (*refs[1])) << "stage " << k;
        runPairStyle (style, refs, l, r, at, n, wantL.data(), wantR.data(), false);
        runPairStyle (style, gots, l, r, at, n, gotL.data(), gotR.data(), true);
        for (int j = at; j < at + n; ++j)
        {
            const auto i = static_cast<size_t> (j);
            ASSERT_TRUE (sameBits (wantL[i], gotL[i])) << "stage " << k << " left sample " << j - at;
            ASSERT_TRUE (sameBits (wantR[i], gotR[i])) << "stage " << k << " right sample " << j - at;
        }
        expectSameState (*refs[0], *gots[0]);
        expectSameState (*refs[1], *gots[1]);
        if (HasFailure())
            FAIL() << "after stage " << k;
        at += n;
    }
}

// Per-channel settings that differ: threshold, ratio, knee, limit, release (so one or both
// smoothing ramps run across block ends) and lookahead windows, changing between blocks.
std::vector<PairStage> pairStages()
{
    // The fourth stage changes the release on the right only, from 80 to 8 ms, and the fifth on
    // the left only; the sixth changes both, to 2 and 30 ms. So one ramp or two may be running in
    // a block. The stage before last gives both channels equal settings, and the others keep their
    // windows apart.
    return {
        { { 0, 240, 240 }, { 0, 192, 192 } },
        { { 1, 240, 240 }, { 1, 192, 192, 1.0f, -20.0, 0.8, 3.0, 10.0, 80.0 } },
        { { 3, 240, 240 }, { 3, 192, 192, 1.0f, -20.0, 0.8, 3.0, 10.0, 80.0 } },
        { { 511, 240, 240 }, { 511, 192, 192, 1.0f, -20.0, 0.8, 3.0, 10.0, 8.0 } },
        { { 512, 240, 240, 1.0f, -24.0, 0.75, 6.0, 12.0, 8.0 }, { 512, 192, 192, 1.0f, -20.0, 0.8, 3.0, 10.0, 8.0 } },
        { { 100, 240, 240, 1.0f, -24.0, 0.75, 6.0, 12.0, 2.0 }, { 100, 192, 192, 1.0f, -20.0, 0.8, 3.0, 10.0, 30.0 } },
        { { 1023, 0, 0, 1.0f, -30.0, 0.9, 0.0, -1.0, 2.0 }, { 1023, 1200, 1200, 1.0f, -12.0, 0.5, 12.0, 0.0, 30.0 } },
        { { 333, 240, 0, 0.37f, -30.0, 0.9, 0.0, -1.0, 2.0 }, { 333, 60, 1200, 0.6f, -12.0, 0.5, 12.0, 0.0, 30.0 } },
        { { 257, 2046, 2046, 1.0f, -40.0, 1.0, 3.0, 6.0, 500.0 }, { 257, 3, 3, 1.0f, -40.0, 1.0, 3.0, 6.0, 500.0 } },
        { { 1023, 240, 240 }, { 1023, 240, 240 } },
        { { 512, 240, 240 }, { 512, 192, 192, 1.0f, -24.0, 0.75, 6.0, 12.0, 40.0 } },
    };
}

// The same requests on both channels: a style change runs in lockstep.
std::vector<PairStage> pairStyleChangeStages (int target)
{
    // The right stage is copied with its request, so both channels begin the change in the same
    // block. Only the threshold and window then differ, which keeps the reductions apart and makes
    // swapped channels visible.
    std::vector<PairStage> s;
    for (const auto& st : styleChangeStages (target, 0))
    {
        Stage right = st;
        right.thresholdDb = -20.0;
        right.window = right.previousWindow = 192;
        s.push_back ({ st, right });
    }
    return s;
}

// The two section cases separate unequal counts, { 1, 2 }, from equal counts above one, { 2, 2 }.
std::vector<PairCase> pairCases()
{
    std::vector<PairCase> c;
    c.push_back ({ "Clean", 0, 0.5, pairStages() });
    c.push_back ({ "CleanColourOff", 0, 0.0, pairStages() });
    c.push_back ({ "CleanSectionCountsDiffer", 0, 0.5, pairStages(), { 1, 2 } });
    c.push_back ({ "CleanTwoSectionsEach", 0, 0.5, pairStages(), { 2, 2 } });
    const char* names[] = { "Warm", "Punch", "Vintage", "Fat" };
    for (int style = 1; style <= 4; ++style)
        c.push_back ({ names[style - 1], style, 0.5, pairStages() });
    c.push_back ({ "CleanToWarmAndBack", 0, 0.5, pairStyleChangeStages (1) });
    c.push_back ({ "CleanToFatAndBack", 0, 0.0, pairStyleChangeStages (4) });
    return c;
}

INSTANTIATE_TEST_SUITE_P (Pairs, CompressorPairBlock, ::testing::ValuesIn (pairCases()),
                          [] (const auto& info) { return std::string (info.param.name); });

// One object passed as both channels runs its two halves one after the other.
TEST (CompressorPairBlockSameObject, EqualsTwoSingleCalls)
{
    Settings s;
    s.thresholdDb = -24.0;
    s.kneeDb = 6.0;
    s.limitDb = 12.0;
    s.colourAmount = 0.5;
    auto a = makeCompressor (s, 0), b = makeCompressor (s, 0);
    setWindows (*a, 240, 240);
    setWindows (*b, 240, 240);
    const Signals l = makeSignals (600, 30u), r = makeSignals (600, 31u);
    std::vector<double> want (1200), got (1200);
    // The second call goes on from the state the first one left. The first 600 entries of want are
    // therefore the left half, and the next 600 the right half as it sounds after the left.
    a->processBlock<0> (l.audio.data(), nullptr, l.mode.data(), l.level.data(), want.data(), 600);
    a->processBlock<0> (r.audio.data(), nullptr, l.mode.data(), r.level.data(), want.data() + 600, 600);
    // Stepping the halves sample by sample would mix both channels into the one state and give
    // other values, so this call has to notice that both references name the same object.
    Compressor::processPairBlock<0> (*b, *b, l.audio.data(), r.audio.data(), nullptr, nullptr, l.mode.data(),
                                     l.level.data(), r.level.data(), got.data(), got.data() + 600, 600);
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_TRUE (sameBits (want[i], got[i])) << i;
    expectSameState (*a, *b);
}

// ---- Clean sharing: the right channel takes the left's reduction and limit flag ---------------------------

struct ShareCase
{
    const char* name;
    int window;
    double limitDb;
    double colourAmount;
    std::vector<int> lengths;
};

void PrintTo (const ShareCase& c, std::ostream* os)
{
    *os << c.name;
}

class CompressorBlockSharing : public ::testing::TestWithParam<ShareCase>
{
};

// The left block call also writes its reduction and limit flag per sample, and the right channel
// applies them through applyGainBlock without a detector of its own. The reference does the same
// one sample at a time, so the test covers the two extra outputs, the right channel's gain and the
// state of both.
TEST_P (CompressorBlockSharing, ApplyGainBlockEqualsTheSharedPerSampleLoop)
{
    const auto& cs = GetParam();
    Settings s;
    s.thresholdDb = -24.0;
    s.kneeDb = 6.0;
    s.limitDb = cs.limitDb;
    s.colourAmount = cs.colourAmount;
    auto refL = makeCompressor (s, 0), refR = makeCompressor (s, 0);
    auto blkL = makeCompressor (s, 0), blkR = makeCompressor (s, 0);
    for (auto* c : { refL.get(), refR.get(), blkL.get(), blkR.get() })
        setWindows (*c, cs.window, cs.window);

    int total = 0;
    for (int n : cs.lengths)
        total += n;
    const Signals left = makeSignals (total, 5u), right = makeSignals (total, 6u);
    std::vector<double> red (static_cast<size_t> (total)), outL (static_cast<size_t> (total)),
        outR (static_cast<size_t> (total));
    // std::vector<bool> packs its flags into bits and has no bool array to hand out, so the
    // storage uses one char per flag.
    std::vector<char> limStore (static_cast<size_t> (total));
    bool* lim = reinterpret_cast<bool*> (limStore.data());

    int at = 0;
    for (int n : cs.lengths)
    {
        blkL->processBlock<0> (left.audio.data() + at, nullptr, left.mode.data() + at, left.level.data() + at,
                               outL.data() + at, n, red.data() + at, lim + at);
        // Takes no mode or level: the right channel's detector state must stay untouched, as it
        // does in the reference loop.
        blkR->applyGainBlock (red.data() + at, lim + at, right.audio.data() + at, outR.data() + at, n);
        for (int j = 0; j < n; ++j)
        {
            const auto i = static_cast<size_t> (at + j);
            const double yL = refL->processWithEnvelope<0> (left.audio[i], left.mode[i], left.level[i]);
            // The stored reduction must be the value after this very sample, not the one before it
            // or the last of the block.
            ASSERT_TRUE (sameBits (red[i], refL->reductionState)) << i;
            ASSERT_EQ (lim[i], refL->limitEngaged) << i;
            // Reduction and flag have to be copied after the left sample and before the right one
            // is processed; the other way round the right channel would lag by a sample.
            refR->smoothedReductionDb = refL->reductionState;
            refR->limitEngaged = refL->limitEngaged;
            const double yR = refR->applyGainToAudio (right.audio[i]);
            ASSERT_TRUE (sameBits (yL, outL[i])) << i;
            ASSERT_TRUE (sameBits (yR, outR[i])) << i;
        }
        at += n;
        expectSameState (*refL, *blkL);
        expectSameState (*refR, *blkR);
    }
}

// The lengths include 0, an empty block between two full ones. The other two rows take the ends of
// the window range: no window with the limit at -1, and 2000 with the limit at 0.
INSTANTIATE_TEST_SUITE_P (Windows, CompressorBlockSharing,
                          ::testing::Values (ShareCase{ "Default", 240, 12.0, 0.5, { 512, 1, 3, 511, 1023, 0, 512 } },
                                             ShareCase{ "NoWindowNoLimit", 0, -1.0, 0.0, { 512, 3, 1023 } },
                                             ShareCase{ "LargeWindowHardLimit", 2000, 0.0, 0.5, { 1023, 512, 7 } }),
                          [] (const auto& info) { return std::string (info.param.name); });
// Without a lookahead tree (never sized) both paths apply the style's own reduction.
TEST (CompressorBlockNoTree, EqualsPerSamplePathForEveryStyle)
{
    for (int style = 0; style <= 4; ++style)
    {
        Settings s;
        s.colourAmount = 0.5;
        // Built by hand instead of through makeCompressor, so that allocateLookahead is not called
        // in this test.
        Compressor a, b;
        for (auto* c : { &a, &b })
        {
            for (auto& d : c->detector.designs)
                d = GraveloxAllpassHilbertDetector::makeDesign (12, fs);
            c->prepare (fs);
            if (style > 0)
            {
                // Sets the style at once, without a fade. Active and target style agree and the
                // clean flag is off, which is the settled condition loopStyle tests for styles
                // above 0.
                c->activeStyle = c->targetStyle = style;
                c->cleanPathActive = false;
                c->setActiveFlags (style);
                c->harmonics.setMode (style);
            }
            writeSettings (*c, s);
            // Lookahead is switched on with a window of 100 although there is no tree, so both
            // paths must decide by the missing tree and not by the flag or the window.
            c->lookaheadActive = true;
            c->lookaheadWindow = c->lookaheadPrevWindow = 100;
        }
        const Signals sig = makeSignals (1500, 40u);
        std::vector<double> got (1500);
        runBlock (b, style, sig, 0, 1500, got.data());
        for (size_t i = 0; i < 1500; ++i)
        {
            const double want = runStyle (a, style, sig.audio[i], sig.signal[i], sig.mode[i], sig.level[i]);
            ASSERT_TRUE (sameBits (want, got[i])) << styleName (style) << " sample " << i;
        }
        expectSameState (a, b);
    }
}
// A short tree (4 kHz: N = 128) is overwritten more than once inside one chunk.
TEST (CompressorBlockShortTree, EqualsPerSamplePathWhenBlocksExceedTheTree)
{
    Settings s;
    s.colourAmount = 0.5;
    auto a = makeCompressor (s, 0), b = makeCompressor (s, 0);
    for (auto* c : { a.get(), b.get() })
    {
        // Sizes the tree again for 4 kHz after makeCompressor. The windows are set afterwards, so
        // they apply to the small tree.
        c->allocateLookahead (4000.0);
        setWindows (*c, 100, 100);
    }
    // The lengths and windows below are chosen for 128 leaves; with another size the test would no
    // longer wrap as intended.
    ASSERT_EQ (a->lookaheadSize, 128);
    const Signals sig = makeSignals (2000, 41u);
    std::vector<double> got (2000);
    int at = 0;
    // The lengths add up to the 2000 samples of the signal. A block of 300 goes round 128 leaves
    // more than twice, and one of 804 more than six times.
    for (int n : { 300, 1, 257, 126, 512, 804 })
    {
        // Odd lengths use 126, the largest window for this tree (N - 2), and even ones 100, so the
        // window changes between blocks as well.
        const int window = n % 2 ? 126 : 100;
        setWindows (*a, window, window);
        setWindows (*b, window, window);
        runBlock (*b, 0, sig, at, n, got.data() + at);
        for (int j = at; j < at + n; ++j)
        {
            const auto i = static_cast<size_t> (j);
            const double want = a->processWithEnvelope<0> (sig.audio[i], sig.mode[i], sig.level[i]);
            ASSERT_TRUE (sameBits (want, got[i])) << "sample " << j;
        }
        expectSameState (*a, *b);
        at += n;
    }
}

// Punch and Vintage take the level curve for a chunk up front, Fat its envelope's curve: levels at
// its edges (0, -0, below the float floor, subnormal, at and above 1e8, infinite, NaN) between
// ordinary ones.
TEST (CompressorBlockLevelCurve, EdgeLevelsEqualPerSamplePath)
{
    // Every seventh level, starting at index 3, takes the next of these ten values: index 3 gets
    // 0.0, index 10 gets -0.0 and index 66 the NaN. The list repeats every 70 samples, so both
    // 600-sample blocks meet each value several times.
    const double edges[] = { 0.0, -0.0, 1e-9, 1e-45, 5e-310, 1.5707963267948966e8, 3e9, HUGE_VAL, -1.0, std::nan ("") };
    for (const int style : { 2, 3, 4 })
    {
        Settings s;
        s.colourAmount = 0.5;
        auto a = makeCompressor (s, style), b = makeCompressor (s, style);
        Signals sig = makeSignals (1200, 41u);
        for (size_t i = 0; i < sig.level.size(); ++i)
            if (i % 7 == 3)
                sig.level[i] = edges[(i / 7) % std::size (edges)];
        std::vector<double> got (1200);
        // Two calls instead of one, so that whatever the edge levels left in the state must also
        // carry over a block end.
        runBlock (*b, style, sig, 0, 600, got.data());
        runBlock (*b, style, sig, 600, 600, got.data() + 600);
        for (size_t i = 0; i < 1200; ++i)
        {
            const double want = runStyle (*a, style, sig.audio[i], sig.signal[i], sig.mode[i], sig.level[i]);
            // The bit comparison matters here: a NaN output would fail an ordinary equality check
            // even when both paths agree.
            ASSERT_TRUE (sameBits (want, got[i])) << styleName (style) << " sample " << i;
        }
        expectSameState (*a, *b);
    }
}
} // namespace

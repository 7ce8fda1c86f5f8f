/*
 * Exercises the multiband path: the split, the band strips, the crossover's filter bank and the
 * fades around layout changes. idleHost builds a prepared host whose bands do nothing, settle
 * feeds it noise until the processed signal is fully faded in, and run then collects output to
 * compare with the delayed input or a second instance. The linear-phase crossover gets its filters
 * from a background worker, so tests watch currentBank; with no crossover latency that wait is
 * skipped. Settings are often written straight into atomics or members between blocks, so the
 * order of prepare, settle, change and run matters.
 */
#include "PluginProcessor.h"
#include "support/AllocationCounter.h"
#include "support/CrossoverProbe.h"
#include "support/ProcessorFixture.h"
#include "support/Signals.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <thread>

using GraveloxTest::setPlainValue;

namespace
{
/** A prepared host with the given band edges (count bands, contiguous) and idle band settings:
    ratio 1, no saturation, no gain, auto gain off, no randomness. */
std::unique_ptr<NewProjectAudioProcessor> idleHost (double rate, const std::vector<float>& edges, bool minimumPhase,
                                                    int enabledMask = 0x1f, int quality = 1, float aheadMs = 0.0f,
                                                    bool mono = false)
{
    auto p = std::make_unique<NewProjectAudioProcessor> (false);
    if (mono)
    {
        auto layout = p->getBusesLayout();
        layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
        EXPECT_TRUE (p->setBusesLayout (layout));
    }
    setPlainValue (*p, "oversampling", (float)quality);
    // Neighbouring bands share an edge, so four edges make three bands.
    const int count = (int)edges.size() - 1;
    setPlainValue (*p, "mbCount", (float)count);
    setPlainValue (*p, "filterPhase", minimumPhase ? 1.0f : 0.0f);
    setPlainValue (*p, "analogRandomness", 0.0f);
    setPlainValue (*p, "ahead", aheadMs);
    // All five bands are set, not just the first count, so a band outside the layout is idle as
    // well.
    for (int b = 0; b < 5; ++b)
    {
        setPlainValue (*p, GraveloxMB::bandId (b, "ratio"), 1.0f);
        setPlainValue (*p, GraveloxMB::bandId (b, "saturation"), 0.0f);
        setPlainValue (*p, GraveloxMB::bandId (b, "gain"), 0.0f);
        setPlainValue (*p, GraveloxMB::bandId (b, "auto"), 0.0f);
        // Bit b of the mask switches band b + 1 on: 0x5 turns on bands 1 and 3 and leaves 2, 4 and
        // 5 off.
        setPlainValue (*p, "mbEnabled" + juce::String (b + 1), (enabledMask >> b & 1) != 0 ? 1.0f : 0.0f);
    }
    // The edges go directly into the atomics, before prepare, so that prepare already builds the
    // crossover for them.
    for (int b = 0; b < count; ++b)
    {
        p->bandLowValues[(size_t)b]->store (edges[(size_t)b]);
        p->bandHighValues[(size_t)b]->store (edges[(size_t)b + 1]);
    }
    p->prepareToPlay (rate, 512);
    return p;
}

/** How long a test waits for the crossover's background build: far above any build, so the machine's
    load never decides a result. */
constexpr auto bankWait = std::chrono::seconds (30);

/** Processes blocks of noise until the block path runs processed (bank in use, hold over, fade
    up), at most a few seconds of audio once the bank is in use; returns the input fed so far. */
void settle (NewProjectAudioProcessor& p, std::vector<float>& fed, unsigned seed)
{
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 512);
    const auto deadline = std::chrono::steady_clock::now() + bankWait;
    for (int k = 0, readyBlocks = 0; readyBlocks < 2000; ++k)
    {
        // Adding the block number to the seed gives each block different noise that is still the
        // same in every run, so two instances can be fed identical input.
        const auto x = GraveloxTest::noise (512, seed + (unsigned)k, 0.25f);
        buffer.copyFrom (0, 0, x.data(), 512);
        buffer.copyFrom (1, 0, x.data(), 512);
        fed.insert (fed.end(), x.begin(), x.end());
        p.processBlock (buffer, midi);
        // Without crossover latency no filter bank is needed, so the block path counts as ready at
        // once.
        const bool crossoverReady = p.layoutCrossoverLatency == 0 || p.crossover.currentBank >= 0;
        // The fade value alone is not enough, since it also reads 1 before a change has begun to
        // fade. The hold must be over, the ramp at rest, and at least 42 blocks must have run.
        if (crossoverReady && p.structureHoldSamples == 0 && ! p.structureFade.isSmoothing() &&
            p.structureFade.getCurrentValue() == 1.0f && k > 40)
            return;
        // Blocks are counted only while the crossover is ready, so a slow background build is
        // limited by the clock and not by the block limit; the short sleep gives the worker time.
        if (crossoverReady)
            ++readyBlocks;
        else if (std::chrono::steady_clock::now() > deadline)
            break;
        else
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    // FAIL returns from the function, which a googletest fatal failure can only do where the
    // return type is void; that is why the input comes back through a parameter.
    FAIL() << "never left the structure hold";
}

/** Runs blocks of noise and returns output channel 0 alongside the input. */
void run (NewProjectAudioProcessor& p, int blocks, unsigned seed, std::vector<float>& in, std::vector<float>& out)
{
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 512);
    // Samples are appended, not overwritten, so the input keeps its whole history and a delayed
    // output can be compared with samples fed before the call.
    for (int k = 0; k < blocks; ++k)
    {
        const auto x = GraveloxTest::noise (512, seed + (unsigned)k, 0.25f);
        buffer.copyFrom (0, 0, x.data(), 512);
        buffer.copyFrom (1, 0, x.data(), 512);
        in.insert (in.end(), x.begin(), x.end());
        p.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
    }
}

/** Largest |out[i] - in[i - delay]| over the last count samples of out (in starts offset samples earlier). */
float nullError (const std::vector<float>& in, size_t offset, const std::vector<float>& out, int delay)
{
    float worst = 0.0f;
    for (size_t i = 0; i < out.size(); ++i)
    {
        // With an offset of 1000 and a delay of 300, out[0] is compared with in[700]. An index
        // before the start of the input counts as silence.
        const long j = (long)(offset + i) - delay;
        const float reference = j >= 0 ? in[(size_t)j] : 0.0f;
        worst = std::max (worst, std::abs (out[i] - reference));
    }
    return worst;
}

int stripLatency (NewProjectAudioProcessor& p)
{
    return p.stripLatencySamples();
}
} // namespace

TEST (MultibandPrepare, FirstPrepareCreatesFourChildrenReleaseKeepsThem)
{
    NewProjectAudioProcessor p (false);
    p.prepareToPlay (48000, 512);
    ASSERT_TRUE (p.multibandActive);
    std::array<NewProjectAudioProcessor*, 5> first{};
    // Band 1 is run by the host itself, so only bands 2 to 5 have a child, and band index b lives
    // in slot b - 1.
    EXPECT_EQ (p.bandProcessor (0), &p);
    for (int b = 1; b < 5; ++b)
    {
        const auto& child = p.bandChildren[(size_t)b - 1];
        ASSERT_NE (child, nullptr);
        EXPECT_EQ (p.bandProcessor (b), child.get());
        EXPECT_TRUE (child->isBandChild);
        EXPECT_TRUE (child->isPrepared);
        first[(size_t)b] = child.get();
        // Four constants and the gain/auto pair stay; everything else is redirected.
        EXPECT_EQ (p.bandCopies[(size_t)b].size(), 6u);
    }
    // Release switches multiband off but keeps the child objects; the pointers compared at the end
    // show that a prepare with another rate and block size uses them again.
    p.releaseResources();
    EXPECT_FALSE (p.multibandActive);
    p.prepareToPlay (44100, 256);
    EXPECT_TRUE (p.multibandActive);
    for (int b = 1; b < 5; ++b)
        EXPECT_EQ (p.bandChildren[(size_t)b - 1].get(), first[(size_t)b]);
}

TEST (MultibandBinding, RedirectedCopiedAndGroupedValues)
{
    NewProjectAudioProcessor p (false);
    p.prepareToPlay (48000, 512);
    // Slot 1 holds band index 2, which the parameter names count from one as mb3.
    auto& child = *p.bandChildren[1];

    // Redirected: band 3's threshold, shared quality and randomness read the host's values.
    EXPECT_EQ (child.parameterRamps[0].value, p.getParameters().getRawParameterValue ("mb3_threshold"));
    // The pointers themselves are compared: the child reads the host's own atomic, so a host
    // change reaches it without any copying.
    EXPECT_EQ (child.directParameterValues.oversampling, p.getParameters().getRawParameterValue ("oversampling"));
    EXPECT_EQ (child.parameterRamps[8].value, p.getParameters().getRawParameterValue ("analogRandomness"));
    EXPECT_EQ (child.sidechainEqValues[3][0], p.sidechainEqValues[3][0]);

    // Constants come back after every copy, whatever was written.
    child.getParameters().getRawParameterValue ("compBandLow")->store (500.0f);
    // These values would narrow the child's band and switch it off. The copy must put its fixed
    // values back, because the host does the band split and the child has to process whatever it
    // is given.
    child.getParameters().getRawParameterValue ("power")->store (0.0f);
    p.copyMultibandParameters (2);
    EXPECT_EQ (child.getParameters().getRawParameterValue ("compBandLow")->load(), 20.0f);
    EXPECT_EQ (child.getParameters().getRawParameterValue ("compBandHigh")->load(), 20000.0f);
    EXPECT_EQ (child.getParameters().getRawParameterValue ("power")->load(), 1.0f);
    EXPECT_EQ (child.getParameters().getRawParameterValue ("filterPhase")->load(), 0.0f);

    // The gain/auto pair waits for an even, unchanged sequence.
    auto* childGain = child.getParameters().getRawParameterValue ("gain");
    auto* childAuto = child.getParameters().getRawParameterValue ("auto");
    p.getParameters().getRawParameterValue ("mb3_gain")->store (6.0f);
    // The opposite of the current state is chosen, so whether the copy took place can be seen
    // whatever the default is.
    const float newAuto = childAuto->load() > 0.5f ? 0.0f : 1.0f;
    p.getParameters().getRawParameterValue ("mb3_auto")->store (newAuto);
    // An odd sequence marks a pair that is only half written. The copy must then leave both values
    // as they were, or gain and auto could come from two different edits.
    p.parameterGroupSequence = 1;
    p.copyMultibandParameters (2);
    EXPECT_NE (childGain->load(), 6.0f);
    EXPECT_NE (childAuto->load(), newAuto);
    // An even sequence closes the edit, and the same call now takes both values together.
    p.parameterGroupSequence = 2;
    p.copyMultibandParameters (2);
    EXPECT_EQ (childGain->load(), 6.0f);
    EXPECT_EQ (childAuto->load(), newAuto);
}

TEST (MultibandBlock, OneFullBandEqualsTheSingleBandPathBitForBit)
{
    auto make = [] (bool multiband)
    {
        auto p = std::make_unique<NewProjectAudioProcessor> (false);
        setPlainValue (*p, "analogRandomness", 0.0f);
        setPlainValue (*p, "ratio", 4.0f);
        setPlainValue (*p, "threshold", 20.0f);
        p->prepareToPlay (48000, 512);
        // The flag is overridden after prepare, so both instances are prepared the same way and
        // differ only in the path a block takes.
        p->multibandActive = multiband;
        return p;
    };
    auto a = make (true), b = make (false);
    std::vector<float> inA, outA, inB, outB;
    // Equal seeds give both instances the same input, and the comparison starts at the first
    // sample, so even the start of the signal must agree bit for bit.
    run (*a, 40, 11, inA, outA);
    run (*b, 40, 11, inB, outB);
    ASSERT_EQ (outA.size(), outB.size());
    for (size_t i = 0; i < outA.size(); ++i)
        ASSERT_EQ (outA[i], outB[i]) << i;
}

// One layout to be nulled against the input. The edges are contiguous in Hz, bit b of the mask
// enables band b + 1, and the defaults are quality 1, no lookahead and stereo.
struct NullCase
{
    const char* name;
    double rate;
    std::vector<float> edges;
    bool minimumPhase;
    int enabledMask;
    int quality = 1;
    float aheadMs = 0.0f;
    bool mono = false;
};

// googletest finds this by argument lookup and prints the name in a failure message instead of the
// raw bytes of the struct.
void PrintTo (const NullCase& c, std::ostream* os)
{
    *os << c.name;
}

class MultibandNull : public ::testing::TestWithParam<NullCase>
{
};

TEST_P (MultibandNull, IdleBandsAndGapsSumToTheDelayedInput)
{
    const auto& c = GetParam();
    const double fs = c.rate;
    auto p = idleHost (fs, c.edges, c.minimumPhase, c.enabledMask, c.quality, c.aheadMs, c.mono);
    ASSERT_TRUE (p->multibandActive);
    std::vector<float> in, out;
    settle (*p, in, 100);
    // Everything fed while settling lies before this point; the output collected next lines up
    // with the input from here on, less the latency.
    const size_t offset = in.size();
    run (*p, 24, 5000, in, out);

    // The linear-phase split adds 60 ms, rounded up: 2880 samples at 48000. Minimum phase adds
    // none.
    const int crossoverLatency = c.minimumPhase ? 0 : (int)std::ceil (0.06 * fs);
    const int expected = stripLatency (*p) + crossoverLatency;
    EXPECT_EQ (p->pendingLatencySamples.load(), expected);
    p->handleAsyncUpdate();
    EXPECT_EQ (p->getLatencySamples(), expected);
    EXPECT_EQ (p->structureFade.getCurrentValue(), 1.0f);

    // Minimum-phase bands add up to an allpass, which shifts phase by frequency. A
    // sample-by-sample null is impossible there, so only the energy is compared, within 3 percent.
    if (c.minimumPhase)
    {
        // Allpass sum: same energy as the input.
        double eIn = 0.0, eOut = 0.0;
        for (size_t i = 0; i < out.size(); ++i)
        {
            eIn += (double)in[offset + i] * in[offset + i];
            eOut += (double)out[i] * out[i];
        }
        EXPECT_NEAR (eOut / eIn, 1.0, 0.03);
    }
    else
    {
        EXPECT_LT (nullError (in, offset, out, expected), 2e-4f);
        // The same comparison one sample off must fail clearly; otherwise a small error above
        // could simply come from a comparison that notices nothing.
        EXPECT_GT (nullError (in, offset, out, expected + 1), 0.05f) << "the comparison sees a one-sample shift";
    }
}

// The top edge is 0.45 of the rate at 44100 (19845) and 48000 (21600), and 20000 at 96000. A mask
// such as 0x2 or 0x5 leaves a band off, and its part of the spectrum must still reach the sum at
// the same delay.
INSTANTIATE_TEST_SUITE_P (
    Cases, MultibandNull,
    ::testing::Values (
        NullCase{ "ThreeBandsLinear48k", 48000, { 20.0f, 300.0f, 3000.0f, 21600.0f }, false, 0x1f },
        NullCase{ "FiveBandsLinear44k", 44100, { 20.0f, 120.0f, 500.0f, 2000.0f, 8000.0f, 19845.0f }, false, 0x1f },
        NullCase{ "GapBelowBandTwo48k", 48000, { 20.0f, 400.0f, 21600.0f }, false, 0x2 },
        // Band 1 alone but not full-range: through the crossover, with its latency.
        NullCase{ "BandOneAboveAGap48k", 48000, { 100.0f, 21600.0f }, false, 0x1 },
        NullCase{ "BandOneOfTwoOn48k", 48000, { 20.0f, 500.0f, 21600.0f }, false, 0x1 },
        NullCase{ "GapBetweenBands48k", 48000, { 20.0f, 300.0f, 3000.0f, 21600.0f }, false, 0x5 },
        NullCase{ "ThreeBandsMinimum48k", 48000, { 20.0f, 300.0f, 3000.0f, 21600.0f }, true, 0x1f },
        // Longest total latency: Ultra, the longest lookahead, the crossover.
        NullCase{ "UltraLongestLookahead44k", 44100, { 20.0f, 250.0f, 4000.0f, 19845.0f }, false, 0x1f, 3, 25.0f },
        NullCase{ "UltraLongestLookahead96k", 96000, { 20.0f, 250.0f, 4000.0f, 20000.0f }, false, 0x1f, 3, 25.0f },
        NullCase{ "EcoTwoBands48k", 48000, { 20.0f, 1000.0f, 21600.0f }, false, 0x3, 0 },
        NullCase{ "MonoThreeBands48k", 48000, { 20.0f, 300.0f, 3000.0f, 21600.0f }, false, 0x1f, 1, 0.0f, true }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (MultibandBlock, AllBandsOffGiveTheDelayedInputBitForBit)
{
    auto p = idleHost (48000, { 20.0f, 300.0f, 3000.0f, 21600.0f }, false, 0);
    std::vector<float> in, out;
    // No settling is needed: with no band on, the output is the delayed input during the structure
    // hold as well as after it, so the comparison can start at sample 0.
    run (*p, 30, 7, in, out);
    const int expected = stripLatency (*p) + (int)std::ceil (0.06 * 48000);
    EXPECT_EQ (p->pendingLatencySamples.load(), expected);
    // The error must be exactly 0. Splitting and summing would leave rounding errors, so this
    // shows that the signal takes a plain delay.
    EXPECT_EQ (nullError (in, 0, out, expected), 0.0f);
}

TEST (MultibandBlock, SoloedBandsSumToTheWholeOutput)
{
    const std::vector<float> edges{ 20.0f, 300.0f, 3000.0f, 21600.0f };
    std::array<std::vector<float>, 4> outs;
    // Round -1 has no solo and fills outs[0]; solo of band index 0 to 2 fills outs[1] to outs[3].
    for (int solo = -1; solo < 3; ++solo)
    {
        // A new host for each round, fed with the same seeds, makes the four outputs comparable
        // sample by sample.
        auto p = idleHost (48000, edges, false);
        std::vector<float> in;
        settle (*p, in, 100);
        const auto layoutBefore = p->activeBandLayout;
        p->soloBand = solo;
        // Past the 15 ms solo fade.
        std::vector<float> ignored;
        run (*p, 4, 3000, in, ignored);
        run (*p, 16, 5000, in, outs[(size_t)(solo + 1)]);
        EXPECT_EQ (p->activeBandLayout.count, layoutBefore.count);
        EXPECT_EQ (p->structureFade.getCurrentValue(), 1.0f) << "solo of an on band is no structural change";
    }
    float worst = 0.0f, peak = 0.0f;
    // The split is linear and the bands are idle, so the three soloed outputs must add up to the
    // output without solo.
    for (size_t i = 0; i < outs[0].size(); ++i)
    {
        const float sum = outs[1][i] + outs[2][i] + outs[3][i];
        worst = std::max (worst, std::abs (sum - outs[0][i]));
        peak = std::max (peak, std::abs (outs[2][i]));
    }
    EXPECT_LT (worst, 2e-4f);
    // Guards against a result that matches only because the solo output is silent: band 2 alone
    // must carry signal.
    EXPECT_GT (peak, 0.01f);
}

// A layout in which band 1 alone is on, with the number of crossover points it should produce.
struct SoloCase
{
    const char* name;
    std::vector<float> edges;
    int enabledMask;
    int crossovers;
};

void PrintTo (const SoloCase& c, std::ostream* os)
{
    *os << c.name;
}

class MultibandSoloOfBandOne : public ::testing::TestWithParam<SoloCase>
{
};

TEST_P (MultibandSoloOfBandOne, IsNoStructuralChange)
{
    const auto& c = GetParam();
    auto p = idleHost (48000, c.edges, false, c.enabledMask);
    std::vector<float> in, ignored;
    settle (*p, in, 100);
    const auto before = p->activeBandLayout;
    const int latency = p->pendingLatencySamples.load();
    EXPECT_EQ (before.count, c.crossovers);
    // The crossover latency counts only if there is at least one crossover point. A single band
    // over the full range needs none and keeps the strip latency alone.
    EXPECT_EQ (latency, stripLatency (*p) + (c.crossovers > 0 ? (int)std::ceil (0.06 * 48000) : 0));
    // Solo is switched on and then off again, since either step could start a fade. Checking after
    // each block catches even a short dip that is over by the end.
    for (const int solo : { 0, -1 })
    {
        p->soloBand = solo;
        for (int k = 0; k < 12; ++k)
        {
            run (*p, 1, 700 + (unsigned)k, in, ignored);
            ASSERT_EQ (p->structureFade.getCurrentValue(), 1.0f) << "solo " << solo << ", block " << k;
            ASSERT_EQ (p->structureHoldSamples, 0);
            ASSERT_EQ (p->pendingLatencySamples.load(), latency);
        }
        EXPECT_TRUE (GraveloxMB::sameBandStructure (before, latency, p->activeBandLayout, latency));
        // Solo forces a band on only if it is switched off. Band 1 is on in all these layouts, so
        // no bit is set.
        EXPECT_EQ (p->activeBandLayout.soloForcedMask, 0);
    }
}

// A gap costs a crossover point like a band does: one band from 100 Hz up has one, at 100. Bands
// that are switched off keep theirs, so three bands still have two.
INSTANTIATE_TEST_SUITE_P (Layouts, MultibandSoloOfBandOne,
                          ::testing::Values (SoloCase{ "OneFullRangeBand", { 20.0f, 21600.0f }, 0x1, 0 },
                                             SoloCase{ "AboveAGap", { 100.0f, 21600.0f }, 0x1, 1 },
                                             SoloCase{ "BelowAGap", { 20.0f, 200.0f }, 0x1, 1 },
                                             SoloCase{
                                                 "OthersSwitchedOff", { 20.0f, 300.0f, 3000.0f, 21600.0f }, 0x1, 2 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (MultibandBlock, SoloOfAnOffBandIsStructuralThenThatBandAloneAligned)
{
    const std::vector<float> edges{ 20.0f, 300.0f, 3000.0f, 21600.0f };
    // The reference has band 2 on from the start, so solo is a mere gain change there. The other
    // host must first add the band to its layout, yet both have to end with the same output.
    auto reference = idleHost (48000, edges, false);
    auto forced = idleHost (48000, edges, false, 0x5); // band 2 off
    std::vector<float> inR, inF, outR, outF, ignored;
    settle (*reference, inR, 100);
    settle (*forced, inF, 100);
    reference->soloBand = 1;
    forced->soloBand = 1;
    run (*reference, 1, 2000, inR, ignored);
    run (*forced, 1, 2000, inF, ignored);
    EXPECT_LT (forced->structureFade.getTargetValue(), 1.0f) << "fades to dry first";
    const auto deadline = std::chrono::steady_clock::now() + bankWait;
    // Both hosts get the same blocks for as long as the forced one is fading or holding, so their
    // filters have seen the same recent input when the comparison starts. The number of blocks
    // depends on the worker and does not matter.
    for (int k = 0, readyBlocks = 0;
         readyBlocks < 400 && (forced->structureHoldSamples > 0 || forced->structureFade.getCurrentValue() < 1.0f); ++k)
    {
        run (*reference, 1, 2100 + (unsigned)k, inR, ignored);
        run (*forced, 1, 2100 + (unsigned)k, inF, ignored);
        if (forced->crossover.currentBank >= 0)
            ++readyBlocks;
        else if (std::chrono::steady_clock::now() > deadline)
            break;
        else
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    // Mask value 2 is bit 1, band index 1: the band is in the layout only because of its solo.
    EXPECT_EQ (forced->activeBandLayout.soloForcedMask, 2);
    ASSERT_EQ (forced->structureFade.getCurrentValue(), 1.0f);
    run (*reference, 12, 9000, inR, outR);
    run (*forced, 12, 9000, inF, outF);
    float worst = 0.0f;
    for (size_t i = 0; i < outR.size(); ++i)
        worst = std::max (worst, std::abs (outR[i] - outF[i]));
    EXPECT_LT (worst, 1e-5f);
}

// Goes from linear to minimum phase while running: the crossover's 2880 samples leave the reported
// latency, and the output stays finite through the fade and the change of filters.
TEST (MultibandBlock, PhaseSwitchMovesTheLatencyByTheCrossoverLatency)
{
    auto p = idleHost (48000, { 20.0f, 300.0f, 3000.0f, 21600.0f }, false);
    std::vector<float> in, out;
    run (*p, 2, 1, in, out);
    const int linear = p->pendingLatencySamples.load();
    setPlainValue (*p, "filterPhase", 1.0f);
    run (*p, 20, 2, in, out);
    EXPECT_EQ (p->layoutCrossoverLatency, 0);
    EXPECT_EQ (linear - p->pendingLatencySamples.load(), (int)std::ceil (0.06 * 48000));
    for (float x : out)
        ASSERT_TRUE (std::isfinite (x));
}

TEST (MultibandBlock, SelectedOffBandReadsZeroMeters)
{
    // Mask 0x3 leaves band 3 off. Band 2 is set to compress hard, so its meter shows a clear
    // reduction before the selection moves on.
    auto p = idleHost (48000, { 20.0f, 300.0f, 3000.0f, 21600.0f }, false, 0x3);
    setPlainValue (*p, "mb2_ratio", 20.0f);
    setPlainValue (*p, "mb2_threshold", 40.0f);
    std::vector<float> in, out;
    settle (*p, in, 100);
    p->selectedBand = 1;
    run (*p, 10, 5, in, out);
    EXPECT_LT (p->gainReductionDb[0].load(), -1.0f) << "band 2 compresses";
    // The meters must return to zero and not hold on to the last values of band 2, which still
    // compresses. One block has to be enough.
    p->selectedBand = 2;
    run (*p, 1, 6, in, out);
    EXPECT_EQ (p->gainReductionDb[0].load(), 0.0f);
    EXPECT_EQ (p->gainReductionDb[1].load(), 0.0f);
    EXPECT_FALSE (p->grLimitActive.load());
    EXPECT_EQ (p->autoGainPulse.load(), 0.0f);
}

TEST (MultibandBlock, BandsStayAlignedAcrossAQualityChange)
{
    auto p = idleHost (48000, { 20.0f, 300.0f, 3000.0f, 21600.0f }, false, 0x1f, 1);
    std::vector<float> in, out, ignored;
    settle (*p, in, 100);
    const int before = p->pendingLatencySamples.load();
    setPlainValue (*p, "oversampling", 3.0f);
    // 120 blocks are 61440 samples, enough for the quality change, its fade and the hold to finish
    // before the output is compared.
    run (*p, 120, 3000, in, ignored);
    const size_t offset = in.size();
    run (*p, 16, 8000, in, out);
    const int after = p->pendingLatencySamples.load();
    EXPECT_NE (before, after);
    // The host runs band 1 and two children run bands 2 and 3. All three must be at the new
    // quality, because a strip with another oversampler delay would be out of step with the rest
    // of the sum.
    for (int b = 1; b < 3; ++b)
        EXPECT_EQ (p->bandChildren[(size_t)b - 1]->qualityInUse, 3);
    EXPECT_EQ (p->qualityInUse, 3);
    EXPECT_LT (nullError (in, offset, out, after), 2e-4f);
}

TEST (MultibandBlock, NonFiniteInputAtFiveBandsUltraGivesFiniteOutput)
{
    auto p = idleHost (48000, { 20.0f, 120.0f, 500.0f, 2000.0f, 8000.0f, 21600.0f }, false, 0x1f, 3);
    for (int b = 0; b < 5; ++b)
    {
        setPlainValue (*p, GraveloxMB::bandId (b, "ratio"), 8.0f);
        setPlainValue (*p, GraveloxMB::bandId (b, "saturation"), 80.0f);
    }
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 512);
    // NaN, both infinities, a denormal and a value close to the largest float, which can overflow
    // in the next multiplication.
    const float specials[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), 1e-40f, 3.0e38f };
    for (int k = 0; k < 60; ++k)
    {
        const auto x = GraveloxTest::noise (512, 40 + (unsigned)k, 0.5f);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, x.data(), 512);
        // Fourteen samples per block are replaced. The channel alternates with every step and the
        // value repeats after five, so ten steps already put each of the five values into both
        // channels.
        for (int i = 0; i < 512; i += 37)
            buffer.setSample (i & 1, i, specials[(size_t)(i / 37) % 5]);
        p->processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << k << " " << i;
        if (p->crossover.currentBank < 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}

TEST (MultibandBlock, ChannelCountMismatchLeavesTheBlockUntouched)
{
    auto p = idleHost (48000, { 20.0f, 300.0f, 3000.0f, 21600.0f }, false);
    const auto x = GraveloxTest::noise (512, 3, 0.5f);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.copyFrom (0, 0, x.data(), 512);
    buffer.copyFrom (1, 0, x.data(), 512);
    // The internal copy gets one channel while the block has two, and the multiband routine is
    // called directly. It must give up before writing anything to the block.
    p->inputCopy.setSize (1, 512);
    p->processMultiband (buffer, false);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (buffer.getSample (0, i), x[(size_t)i]);
}

TEST (MultibandListen, OneBandListenGivesTheDetectorSignal)
{
    // Sidechain listen with one band: the output becomes the detector signal (the main input here,
    // through the fixed weighting), no longer the processed one.
    auto p = std::make_unique<NewProjectAudioProcessor> (false);
    setPlainValue (*p, "analogRandomness", 0.0f);
    p->prepareToPlay (48000, 512);
    std::vector<float> in, plain, listened;
    run (*p, 20, 1, in, plain);
    p->sidechainListen = true;
    // The same seeds are used as in the first run, so the input is identical and a difference can
    // only come from the listen mode or from the state left by the first run.
    run (*p, 20, 1, in, listened);
    EXPECT_GT (p->listenMix.getCurrentValue(), 0.99f);
    double difference = 0.0, level = 0.0;
    // Only the second half is compared, where the crossfade to the listen signal is over.
    for (size_t i = plain.size() / 2; i < plain.size(); ++i)
    {
        difference += std::abs (listened[i] - plain[i]);
        level += std::abs (listened[i]);
    }
    // The level check rules out silence, which would also differ from the processed signal.
    EXPECT_GT (level, 1.0);
    EXPECT_GT (difference, 0.1 * level);
}

TEST (MultibandStress, AudioThreadAgainstBandEditsSoloAndGainPairs)
{
    auto p = idleHost (48000, { 20.0f, 120.0f, 500.0f, 2000.0f, 8000.0f, 21600.0f }, false);
    for (int b = 0; b < 5; ++b)
        setPlainValue (*p, GraveloxMB::bandId (b, "ratio"), 3.0f);
    std::atomic<bool> stop{ false };
    std::atomic<int> mixedPairs{ 0 }, nonFinite{ 0 }, blocks{ 0 };

    std::thread audio (
        [&]
        {
            juce::MidiBuffer midi;
            juce::AudioBuffer<float> buffer (2, 512);
            // At least 20 blocks run even if the edits finish first, so the checks at the end
            // never rest on an audio thread that hardly started.
            for (unsigned k = 0; ! stop.load() || k < 20; ++k)
            {
                const auto x = GraveloxTest::noise (512, k, 0.3f);
                buffer.copyFrom (0, 0, x.data(), 512);
                buffer.copyFrom (1, 0, x.data(), 512);
                p->processBlock (buffer, midi);
                for (int i = 0; i < 512; ++i)
                    if (! std::isfinite (buffer.getSample (0, i)) || ! std::isfinite (buffer.getSample (1, i)))
                        ++nonFinite;
                // Pairs are written as (gain 0.5 x step, auto = step odd).
                for (int b = 1; b < 5; ++b)
                {
                    const auto& child = *p->bandChildren[(size_t)b - 1];
                    // The step is recovered from the gain alone and must agree with the auto flag.
                    // A gain of 3.5 dB is step 7, which is odd, so auto must be on. Step 0 is
                    // skipped, as the edits below never write it.
                    const int step = (int)std::lround (child.committedGainDb / 0.5f);
                    if (step != 0 && child.committedAuto != ((step & 1) != 0))
                        ++mixedPairs;
                }
                ++blocks;
            }
        });

    // The fixed seed makes the list of edits repeatable; how they fall between the audio blocks
    // still varies from run to run.
    std::mt19937 rng (5);
    for (int round = 0; round < 200; ++round)
    {
        // Only bands 2 to 5 get gain pairs, because the audio thread reads the committed pairs
        // from the children.
        const int band = 1 + (int)(rng() % 4);
        const int step = 1 + (int)(rng() % 20);
        // The first increment makes the sequence odd and the one after both stores makes it even
        // again. The yield in between gives the audio thread a chance to run while the pair is
        // half written.
        p->parameterGroupSequence.fetch_add (1);
        p->getParameters().getRawParameterValue (GraveloxMB::bandId (band, "gain"))->store (0.5f * (float)step);
        std::this_thread::yield();
        p->getParameters()
            .getRawParameterValue (GraveloxMB::bandId (band, "auto"))
            ->store ((step & 1) != 0 ? 1.0f : 0.0f);
        p->parameterGroupSequence.fetch_add (1);
        switch (rng() % 4)
        {
            case 0:
                // Gives -1 to 4: no solo or one of the five bands.
                p->soloBand = (int)(rng() % 6) - 1;
                break;
            case 1:
                p->setBandEnabled ((int)(rng() % 5), (rng() & 1) != 0);
                break;
            case 2:
            {
                NewProjectAudioProcessor::BandEdgeEdits edits{};
                edits[0] = { 3, 400.0f + (float)(rng() % 400) };
                p->setBandEdges (edits, 1, 5);
                break;
            }
            default:
                p->getParameters().getRawParameterValue ("mb2_threshold")->store ((float)(rng() % 40));
                break;
        }
        std::this_thread::sleep_for (std::chrono::microseconds (300));
    }
    stop = true;
    audio.join();
    EXPECT_EQ (nonFinite.load(), 0);
    EXPECT_EQ (mixedPairs.load(), 0);
    // Both counters must end even, otherwise an edit was left open and the audio thread would go
    // on using its old values.
    EXPECT_EQ (p->parameterGroupSequence.load() & 1, 0);
    EXPECT_EQ (p->bandStructureSequence.load() & 1, 0);
    EXPECT_GE (blocks.load(), 20);
}

TEST (MultibandAllocation, FiveBandsAllocateNothingOnTheAudioThread)
{
    // The counter sees an allocation on the armed thread.
    {
        // A counter that does not work would report 0 for everything, so a known allocation must
        // be seen before a count of 0 means anything.
        GraveloxTest::armAllocationCounter (true);
        auto probe = std::make_unique<std::vector<int>> (17);
        const long seen = GraveloxTest::countedAllocations();
        GraveloxTest::armAllocationCounter (false);
        ASSERT_GE (seen, 1);
    }
    for (int quality = 0; quality < 4; ++quality)
    {
        auto p = idleHost (48000, { 20.0f, 120.0f, 500.0f, 2000.0f, 8000.0f, 21600.0f }, false, 0x1f, quality);
        for (int b = 0; b < 5; ++b)
        {
            setPlainValue (*p, GraveloxMB::bandId (b, "ratio"), 4.0f);
            setPlainValue (*p, GraveloxMB::bandId (b, "saturation"), 50.0f);
        }
        setPlainValue (*p, "analogRandomness", 25.0f);
        std::vector<float> in, ignored;
        run (*p, 2, 1, in, ignored);
        // The latency known to the host before the changes below, kept to show later that it
        // really moved.
        const int reported = p->getLatencySamples();
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer (2, 512);
        // The noise is made beforehand, since building a vector on the audio thread would itself
        // count as an allocation.
        std::vector<std::vector<float>> inputs;
        for (int k = 0; k < 240; ++k)
            inputs.push_back (GraveloxTest::noise (512, 10 + (unsigned)k, 0.3f));

        long allocations = 0;
        std::thread audio (
            [&]
            {
                // Only allocations on the armed thread count, so arming happens inside the thread,
                // and the figure is read there before disarming.
                GraveloxTest::armAllocationCounter (true);
                for (int k = 0; k < 240; ++k)
                {
                    buffer.copyFrom (0, 0, inputs[(size_t)k].data(), 512);
                    buffer.copyFrom (1, 0, inputs[(size_t)k].data(), 512);
                    // Glide, solo fade, structural change, quality change, back.
                    if (k == 40)
                        p->bandLowValues[2]->store (700.0f);
                    // The changes are spread out so that one can play out before the next: solo on
                    // at block 70 and off at 100, band 4 off at 120, another quality at 160 and
                    // minimum phase at 200, with 40 blocks left after it.
                    if (k == 70)
                        p->soloBand = 2;
                    if (k == 100)
                        p->soloBand = -1;
                    if (k == 120)
                        p->bandEnabledValues[3]->store (0.0f);
                    if (k == 160)
                        p->getParameters().getRawParameterValue ("oversampling")->store ((float)((quality + 1) % 4));
                    if (k == 200)
                        p->getParameters().getRawParameterValue ("filterPhase")->store (1.0f);
                    p->processBlock (buffer, midi);
                    // While no filter bank is in use, a short pause lets the worker finish one, so
                    // the counted blocks include those that really filter.
                    if (p->crossover.currentBank < 0)
                        std::this_thread::sleep_for (std::chrono::milliseconds (1));
                }
                allocations = GraveloxTest::countedAllocations();
                GraveloxTest::armAllocationCounter (false);
            });
        audio.join();
        EXPECT_EQ (allocations, 0) << "quality " << quality;

        // The quality change and the phase switch moved the latency; the audio thread posted no
        // message for it (posting locks the message queue and may grow it): the message thread
        // finds the new figure and reports it.
        const int pending = p->pendingLatencySamples.load();
        EXPECT_NE (pending, reported);
        EXPECT_FALSE (p->isUpdatePending());
        // The message loop runs in steps of 25 ms for at most 40 rounds, about a second, and stops
        // as soon as the figure has arrived.
        for (int k = 0; k < 40 && p->getLatencySamples() != pending; ++k)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (25);
        EXPECT_EQ (p->getLatencySamples(), pending) << "quality " << quality;
    }
}

TEST (MultibandStructure, AfterPrepareTheOutputStaysDryUntilTheHoldEndsAndABankExists)
{
    auto p = idleHost (48000, { 20.0f, 300.0f, 3000.0f, 21600.0f }, false);
    const int X = (int)std::ceil (0.06 * 48000);
    EXPECT_EQ (p->layoutCrossoverLatency, X);
    // The hold after prepare is the crossover latency plus 128 samples: 2880 + 128 = 3008 at
    // 48000. The fade stays at 0 for that long.
    EXPECT_EQ (p->structureHoldSamples, X + 128);
    EXPECT_EQ (p->structureFade.getCurrentValue(), 0.0f);
    std::vector<float> in, out;
    run (*p, 4, 1, in, out);
    // Dry: the input delayed by the total latency, exactly.
    EXPECT_EQ (nullError (in, 0, out, p->pendingLatencySamples.load()), 0.0f);
    // Four blocks use up 2048 of the 3008 samples, so the exact null above was taken while the
    // hold was still running.
    EXPECT_GT (p->structureHoldSamples, 0);
    settle (*p, in, 50);
    EXPECT_GE (p->crossover.currentBank, 0);
}

// An offline render runs its blocks back to back, faster than the crossover's worker: the first bank is
// there when prepare returns, and in use from the first block on, so the hold alone decides how long the
// output stays dry.
TEST (MultibandStructure, TheFirstBankIsDesignedBeforePrepareReturns)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        auto p = idleHost (rate, { 20.0f, 300.0f, 3000.0f, 21600.0f }, false);
        // The bank is designed but not yet taken over: the index stays at -1 until the first block
        // picks the bank up.
        EXPECT_EQ (p->crossover.currentBank, -1);
        EXPECT_TRUE (p->crossover.awaitDesign (0)) << rate;
        std::vector<float> in, out;
        run (*p, 1, 7, in, out);
        EXPECT_GE (p->crossover.currentBank, 0) << rate;
        const int hold = p->structureHoldSamples;
        // Rounds the remaining hold up to whole blocks and adds one for the start of the fade. At
        // 96000 a rest of 5376 gives 11 + 1 blocks, and the 25 ms fade of 2400 samples is then
        // still moving.
        run (*p, (hold + 511) / 512 + 1, 8, in, out);
        EXPECT_EQ (p->structureHoldSamples, 0) << rate;
        EXPECT_TRUE (p->structureFade.isSmoothing()) << rate;
    }
}

TEST (MultibandStructure, EdgeMoveGlidesWithoutADrySegment)
{
    auto p = idleHost (48000, { 20.0f, 300.0f, 3000.0f, 21600.0f }, false);
    std::vector<float> in, ignored;
    settle (*p, in, 100);
    // Both bands must get the new value. Moving only one side of the shared edge would leave a gap
    // between 300 and 600 Hz, which is a different layout and not a moved edge.
    p->bandHighValues[0]->store (600.0f);
    p->bandLowValues[1]->store (600.0f);
    float lowest = 1.0f;
    std::vector<float> seen;
    for (int k = 0; k < 60; ++k)
    {
        run (*p, 1, 300 + (unsigned)k, in, ignored);
        lowest = std::min (lowest, p->structureFade.getCurrentValue());
        seen.push_back (p->crossoverHz[0]);
    }
    // The lowest value over 60 blocks must be exactly 1, so the processed signal was never faded
    // towards the dry one.
    EXPECT_EQ (lowest, 1.0f);
    EXPECT_GT (seen.front(), 300.0f);
    EXPECT_LT (seen.front(), 600.0f) << "moves gradually";
    EXPECT_NEAR (seen.back(), 600.0f, 0.5f);
}

TEST (MultibandStructure, OpenBandEditKeepsThePreviousLayoutThenAStructuralChangeFades)
{
    auto p = idleHost (48000, { 20.0f, 300.0f, 3000.0f, 21600.0f }, false);
    std::vector<float> in, ignored;
    settle (*p, in, 100);
    const auto before = p->activeBandLayout;
    // With the sequence odd, switching band 2 off is ignored for three blocks: the old layout
    // stays and no fade starts. The change is picked up once the sequence is even.
    p->bandStructureSequence = 1;
    p->bandEnabledValues[1]->store (0.0f);
    run (*p, 3, 400, in, ignored);
    EXPECT_EQ (p->activeBandLayout.segmentBand[1], before.segmentBand[1]);
    EXPECT_EQ (p->structureFade.getCurrentValue(), 1.0f);
    p->bandStructureSequence = 2;
    run (*p, 1, 410, in, ignored);
    EXPECT_LT (p->structureFade.getCurrentValue(), 1.0f) << "fading out";
    // 25 ms down, then the change applies under the dry signal.
    run (*p, 4, 420, in, ignored);
    // -1 stands for a segment that no band processes. The fade of 1200 samples ends in the third
    // block, so five blocks are enough to reach the change but not the end of the hold.
    EXPECT_EQ (p->activeBandLayout.segmentBand[1], -1);
    EXPECT_GT (p->structureHoldSamples, 0);
}

TEST (MultibandListen, OneBandDetectorRangeOverrideChangesWhatTheDetectorHears)
{
    // A 100 Hz tone: with band 1's detector range moved to 5-10 kHz the compressor hardly reacts.
    auto reduction = [] (bool overridden)
    {
        auto p = std::make_unique<NewProjectAudioProcessor> (false);
        setPlainValue (*p, "analogRandomness", 0.0f);
        setPlainValue (*p, "ratio", 10.0f);
        setPlainValue (*p, "threshold", 30.0f);
        p->prepareToPlay (48000, 512);
        if (overridden)
        {
            // Set after prepare, so the running detector has to pick up the new range by itself.
            p->detectorLowValues[0]->store (5000.0f);
            p->detectorHighValues[0]->store (10000.0f);
            p->detectorOverrideValues[0]->store (1.0f);
        }
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer (2, 512);
        int t = 0;
        for (int k = 0; k < 60; ++k)
        {
            // t runs on across the blocks, so the tone has no jumps at block borders; a click
            // would contain high frequencies that the 5 to 10 kHz range lets through.
            for (int i = 0; i < 512; ++i, ++t)
            {
                const float x = 0.5f * (float)std::sin (2.0 * juce::MathConstants<double>::pi * 100.0 * t / 48000.0);
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }
            p->processBlock (buffer, midi);
        }
        return p->gainReductionDb[0].load();
    };
    const float plain = reduction (false), ranged = reduction (true);
    EXPECT_LT (plain, -3.0f);
    // Reduction is negative in dB, so a value at least 3 dB higher means clearly less compression
    // of the same tone.
    EXPECT_GT (ranged, plain + 3.0f);
}

struct BindingCase
{
    const char* name;
    int band; ///< -1: a shared setting
    const char* key;
    float value;
};

class MultibandBindingAudit : public ::testing::TestWithParam<BindingCase>
{
};

TEST_P (MultibandBindingAudit, ASettingMovesOnlyItsOwnBand)
{
    const auto& c = GetParam();
    auto make = [&] (bool changed)
    {
        // Minimum phase needs no filters from the background worker, so both instances run in step
        // and unaffected bands can be expected to match exactly.
        auto p = idleHost (48000, { 20.0f, 300.0f, 3000.0f, 21600.0f }, true);
        for (int b = 0; b < 3; ++b)
        {
            setPlainValue (*p, GraveloxMB::bandId (b, "ratio"), 4.0f);
            setPlainValue (*p, GraveloxMB::bandId (b, "threshold"), 20.0f);
        }
        // The setting is written after prepare, so it has to reach its band through the live
        // binding and not through anything prepare set up.
        if (changed)
            setPlainValue (*p, c.band < 0 ? juce::String (c.key) : GraveloxMB::bandId (c.band, c.key), c.value);
        return p;
    };
    auto a = make (false), b = make (true);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> bufferA (2, 512), bufferB (2, 512);
    for (int k = 0; k < 30; ++k)
    {
        // Left and right get different noise, so a mix-up or link between the channels would also
        // show in the comparison.
        const auto left = GraveloxTest::noise (512, 70 + (unsigned)k, 0.5f);
        const auto right = GraveloxTest::noise (512, 900 + (unsigned)k, 0.5f);
        for (auto* buffer : { &bufferA, &bufferB })
        {
            buffer->copyFrom (0, 0, left.data(), 512);
            buffer->copyFrom (1, 0, right.data(), 512);
        }
        a->processBlock (bufferA, midi);
        b->processBlock (bufferB, midi);
    }
    // The band buffers are compared one by one, because in the summed output a change in the wrong
    // band could not be told apart from one in the right band.
    for (int band = 0; band < 3; ++band)
    {
        float difference = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                difference = std::max (difference, std::abs (a->bandBuffers[(size_t)band].getSample (ch, i) -
                                                             b->bandBuffers[(size_t)band].getSample (ch, i)));
        // A shared setting (band -1) must change all three bands. Otherwise only the named band
        // may change, and the others must match bit for bit.
        if (c.band < 0 || c.band == band)
            EXPECT_GT (difference, 1e-5f) << "band " << band;
        else
            EXPECT_EQ (difference, 0.0f) << "band " << band;
    }
}

// The band column counts from zero while the case names count from one, so Band2Ratio carries
// index 1.
INSTANTIATE_TEST_SUITE_P (Cases, MultibandBindingAudit,
                          ::testing::Values (BindingCase{ "Band1Threshold", 0, "threshold", 40.0f },
                                             BindingCase{ "Band2Ratio", 1, "ratio", 12.0f },
                                             BindingCase{ "Band2Gain", 1, "gain", 6.0f },
                                             BindingCase{ "Band3Saturation", 2, "saturation", 70.0f },
                                             BindingCase{ "Band3DryWet", 2, "drywet", 40.0f },
                                             BindingCase{ "Band2Attack", 1, "attack", 1.0f },
                                             BindingCase{ "SharedLookahead", -1, "ahead", 5.0f },
                                             BindingCase{ "SharedQuality", -1, "oversampling", 2.0f }),
                          [] (const auto& info) { return std::string (info.param.name); });

class MultibandStructureTiming : public ::testing::TestWithParam<double>
{
};

TEST_P (MultibandStructureTiming, FadeOutResetAndHoldLastAsLong)
{
    const double fs = GetParam();
    // The longest lookahead makes the hold outlast a block.
    auto p = idleHost (fs, { 20.0f, 300.0f, 3000.0f, 19000.0f }, true, 0x1f, 1, 25.0f);
    std::vector<float> in, ignored;
    run (*p, 4, 1, in, ignored);
    ASSERT_EQ (p->structureFade.getCurrentValue(), 1.0f);
    // The ramp is 25 ms in whole samples, rounded down: 1102 at 44100 and 2400 at 96000.
    const int ramp = (int)std::floor (0.025 * fs);

    p->bandEnabledValues[1]->store (0.0f);
    run (*p, 1, 10, in, ignored);
    // One block into the ramp: about 0.535 at 44100 and 0.787 at 96000.
    EXPECT_NEAR (p->structureFade.getCurrentValue(), 1.0f - 512.0f / (float)ramp, 1e-4f);
    EXPECT_EQ (p->activeBandLayout.segmentBand[1], 1) << "the old layout runs while fading out";

    // The fade reaches 0 after ramp samples; the next block applies the change.
    const int blocksToDry = (ramp + 511) / 512;
    // One block of the fade has already run above, so one less is needed here: 3 in total at 44100
    // and 5 at 96000.
    run (*p, blocksToDry - 1, 11, in, ignored);
    EXPECT_EQ (p->structureFade.getCurrentValue(), 0.0f);
    EXPECT_EQ (p->activeBandLayout.segmentBand[1], 1);
    run (*p, 1, 20, in, ignored);
    EXPECT_EQ (p->activeBandLayout.segmentBand[1], -1);
    const int T = p->pendingLatencySamples.load();
    // The block that applies the change also counts towards the hold, so 512 of the T + 128
    // samples are already gone when it returns. The hold covers the whole latency, so what comes
    // out of the new layout afterwards was fed to it after the change.
    EXPECT_EQ (p->structureHoldSamples, T + 128 - 512);

    // Then the hold runs out and a 25 ms fade brings the processed signal back.
    int blocks = 0;
    while (p->structureHoldSamples > 0 && blocks < 100)
    {
        run (*p, 1, 30, in, ignored);
        ++blocks;
    }
    // The rest of the hold in blocks, rounded up: a T of 2536 leaves 2152 samples, which take 5
    // blocks.
    EXPECT_EQ (blocks, (T + 128 - 512 + 511) / 512);
    run (*p, (ramp + 511) / 512 + 1, 40, in, ignored);
    EXPECT_EQ (p->structureFade.getCurrentValue(), 1.0f);
}

INSTANTIATE_TEST_SUITE_P (Rates, MultibandStructureTiming, ::testing::Values (44100.0, 96000.0),
                          [] (const auto& info) { return "At" + std::to_string ((int)info.param); });

struct PerSampleCase
{
    const char* name;
    bool sidechain; ///< a stereo sidechain mixed into the detector
    int quality;
    bool glide;          ///< band 2's low edge moves mid-run
    bool linear = false; ///< the linear-phase crossover, its filters designed in step with the blocks
};

class MultibandPerSample : public ::testing::TestWithParam<PerSampleCase>
{
};

// Band 1's strip runs staged inside the multiband call and the split filters the detector pair block
// by block: the output, the listen signal and every band's detector match the per-sample loop.
TEST_P (MultibandPerSample, StagedStripsAndBlockwiseDetectorMatchThePerSampleLoopBitForBit)
{
    // Two instances are built alike and differ only in stagedStripEnabled, which is set after
    // prepare. The reference runs the per-sample loop, and the two are compared after every block.
    const auto& c = GetParam();
    auto make = [&c] (bool staged)
    {
        auto p = std::make_unique<NewProjectAudioProcessor> (false);
        if (c.sidechain)
        {
            auto layout = p->getBusesLayout();
            layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
            EXPECT_TRUE (p->setBusesLayout (layout));
            setPlainValue (*p, "scMix", 60.0f);
        }
        setPlainValue (*p, "analogRandomness", 0.0f); // each instance draws its own
        setPlainValue (*p, "oversampling", (float)c.quality);
        setPlainValue (*p, "mbCount", 3.0f);
        setPlainValue (*p, "filterPhase", c.linear ? 0.0f : 1.0f);
        setPlainValue (*p, "scEq2_en", 1.0f);
        setPlainValue (*p, "scEq2_gain", 9.0f);
        setPlainValue (*p, "scEq2_freq", 300.0f);
        const float edges[] = { 20.0f, 250.0f, 3000.0f, 21600.0f };
        for (int b = 0; b < 3; ++b)
        {
            setPlainValue (*p, GraveloxMB::bandId (b, "threshold"), 24.0f + 4.0f * (float)b);
            setPlainValue (*p, GraveloxMB::bandId (b, "ratio"), 4.0f);
            p->bandLowValues[(size_t)b]->store (edges[b]);
            p->bandHighValues[(size_t)b]->store (edges[b + 1]);
        }
        setPlainValue (*p, GraveloxMB::bandId (1, "compressorHarmonics"), 2.0f);
        // Band 1 gets its own detector range, so the comparison also covers the range filter in
        // the host's own strip.
        p->detectorLowValues[0]->store (60.0f);
        p->detectorHighValues[0]->store (180.0f);
        p->detectorOverrideValues[0]->store (1.0f);
        p->prepareToPlay (48000, 512);
        p->stagedStripEnabled = staged;
        // The test designs the crossover's filters between blocks, so both runs see the same timing.
        GraveloxLinearMultibandProbe::stopWorker (p->crossover);
        return p;
    };
    auto staged = make (true), reference = make (false);
    // Each instance has its own progress counter for the worker steps, so work done for one is
    // never taken as done for the other.
    uint32_t handled[2] = {};
    ASSERT_TRUE (staged->multibandActive);

    juce::MidiBuffer midi;
    const int channels = staged->getTotalNumInputChannels();
    juce::AudioBuffer<float> a (channels, 512), b (channels, 512);
    for (int k = 0; k < 80; ++k)
    {
        // Both instances get the new edge before the same block, moving it from 250 to 400 Hz, so
        // the glide runs through the same values in both.
        if (c.glide && k == 30)
            for (auto* p : { staged.get(), reference.get() })
            {
                p->bandHighValues[0]->store (400.0f);
                p->bandLowValues[1]->store (400.0f);
            }
        const auto x = GraveloxTest::noise (512, 300u + (unsigned)k, 0.4f);
        const auto s = GraveloxTest::noise (512, 900u + (unsigned)k, 0.3f);
        for (auto* buffer : { &a, &b })
        {
            buffer->clear();
            // The first two channels carry the main signal and further ones a different noise, so
            // a strip that took the wrong input for its detector would not match.
            for (int ch = 0; ch < channels; ++ch)
                buffer->copyFrom (ch, 0, ch < 2 ? x.data() : s.data(), 512);
        }
        // The loops run until no design work is left, before either instance gets its block. New
        // filters therefore come into use at the same block on both sides, which a free-running
        // worker could not guarantee.
        while (GraveloxLinearMultibandProbe::workerStep (staged->crossover, handled[0]))
            ;
        while (GraveloxLinearMultibandProbe::workerStep (reference->crossover, handled[1]))
            ;
        staged->processBlock (a, midi);
        reference->processBlock (b, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
            {
                ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i))
                    << "block " << k << " channel " << ch << " at " << i;
                ASSERT_EQ (staged->sidechainListenBuffer.getSample (ch, i),
                           reference->sidechainListenBuffer.getSample (ch, i))
                    << "listen, block " << k;
                for (int band = 0; band < 3; ++band)
                    ASSERT_EQ (staged->bandDetectorBuffers[(size_t)band].getSample (ch, i),
                               reference->bandDetectorBuffers[(size_t)band].getSample (ch, i))
                        << "band " << band << " detector, block " << k;
            }
    }
    // The comparison sees compression, and the linear crossover's filters in use.
    EXPECT_LT (staged->gainReductionDb[0].load(), -1.0f);
    // The fade must be at 1 by the end: had the output stayed dry, both paths would agree without
    // having been tested.
    EXPECT_EQ (staged->structureFade.getCurrentValue(), 1.0f);
    if (c.linear)
    {
        EXPECT_GE (staged->crossover.currentBank, 0);
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, MultibandPerSample,
                          ::testing::Values (PerSampleCase{ "Good", false, 1, false },
                                             PerSampleCase{ "EcoSidechainGlide", true, 0, true },
                                             PerSampleCase{ "UltraGlide", false, 3, true },
                                             PerSampleCase{ "GoodLinearGlide", false, 1, true, true },
                                             PerSampleCase{ "BetterLinearSidechain", true, 2, false, true }),
                          [] (const auto& info) { return std::string (info.param.name); });

namespace
{
/** A band child that refuses every layout but its own, or whose prepare never completes. */
class StubbornChild : public NewProjectAudioProcessor
{
public:
    explicit StubbornChild (bool refuseLayouts)
        : NewProjectAudioProcessor (true)
        , refuse (refuseLayouts)
    {
    }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        // Accepting only the layout it already has makes the host's attempt to give it a new one
        // fail.
        return refuse ? layouts == getBusesLayout() : NewProjectAudioProcessor::isBusesLayoutSupported (layouts);
    }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override
    {
        // In the other mode the layout is accepted but nothing is prepared, so the child is left
        // unprepared after the call.
        if (refuse)
            NewProjectAudioProcessor::prepareToPlay (sampleRate, maximumBlockSize);
    }

private:
    // Selects which of the two ways of failing the child shows; it is never both.
    const bool refuse;
};

struct StubbornCase
{
    const char* name;
    bool refuseLayouts;
};

class MultibandStubbornChild : public ::testing::TestWithParam<StubbornCase>
{
};
} // namespace

TEST_P (MultibandStubbornChild, LeavesMultibandInactiveAndTheSingleBandAudioPasses)
{
    auto make = [] (bool stubborn, bool refuseLayouts)
    {
        auto p = std::make_unique<NewProjectAudioProcessor> (false);
        // The child is put into its slot before prepare, which uses a child that is already there.
        // One failing child out of four must be enough to keep multiband off.
        if (stubborn)
            p->bandChildren[1] = std::make_unique<StubbornChild> (refuseLayouts);
        // A stereo sidechain: a layout the child does not have yet.
        auto layout = p->getBusesLayout();
        layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
        EXPECT_TRUE (p->setBusesLayout (layout));
        setPlainValue (*p, "analogRandomness", 0.0f);
        setPlainValue (*p, "mbCount", 3.0f);
        setPlainValue (*p, "threshold", 24.0f);
        setPlainValue (*p, "ratio", 4.0f);
        setPlainValue (*p, "scMix", 30.0f);
        p->prepareToPlay (48000, 512);
        return p;
    };
    auto stubborn = make (true, GetParam().refuseLayouts), reference = make (false, false);
    EXPECT_FALSE (stubborn->multibandActive);
    ASSERT_TRUE (reference->multibandActive);
    // The reference has working children, so its multiband path is switched off by hand to get the
    // single-band output that the other instance should fall back to.
    reference->multibandActive = false;

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> a (4, 512), b (4, 512);
    double level = 0.0;
    for (int k = 0; k < 40; ++k)
    {
        const auto x = GraveloxTest::noise (512, 70u + (unsigned)k, 0.5f);
        const auto s = GraveloxTest::noise (512, 170u + (unsigned)k, 0.5f);
        // Four channels match the layout with the stereo sidechain: two of main signal and two of
        // separate noise for the detector.
        for (auto* buffer : { &a, &b })
            for (int ch = 0; ch < 4; ++ch)
                buffer->copyFrom (ch, 0, ch < 2 ? x.data() : s.data(), 512);
        stubborn->processBlock (a, midi);
        reference->processBlock (b, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "block " << k << " channel " << ch;
        level += a.getRMSLevel (0, 0, 512);
    }
    // Two silent or unprocessed outputs would also be equal, so the level and the reduction have
    // to show that audio passes and is compressed.
    EXPECT_GT (level / 40.0, 0.05) << "audio passes";
    EXPECT_LT (stubborn->gainReductionDb[0].load(), -1.0f) << "and is compressed";

    // A later prepare keeps the child and the outcome.
    auto* child = stubborn->bandChildren[1].get();
    stubborn->releaseResources();
    stubborn->prepareToPlay (44100, 256);
    EXPECT_FALSE (stubborn->multibandActive);
    // The child must not be replaced by a fresh one on the next prepare, which would quietly turn
    // multiband on.
    EXPECT_EQ (stubborn->bandChildren[1].get(), child);
}

INSTANTIATE_TEST_SUITE_P (Cases, MultibandStubbornChild,
                          ::testing::Values (StubbornCase{ "RefusesTheLayout", true },
                                             StubbornCase{ "FailsToPrepare", false }),
                          [] (const auto& info) { return std::string (info.param.name); });

// Warm's native block member and its polynomial chunk kernels, Fat's chunk front and the paired
// Vintage magnetics, against the per-sample forms they replace, bit for bit.
#include "dsp/CpuFeatures.h"
#include "dsp/saturation/Saturator.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
// The ids that setStyle takes.
constexpr int clean = 0, warm = 1, punch = 2, vintage = 3, fat = 4;
// BlockRoute::style uses its own numbering: 4 there means Warm's member, while 4 as a setStyle id
// is Fat.
constexpr int warmMember = 4;

// Widths 0 and 4 run on any machine the tests support; only 8 depends on the CPU, and its cases
// are skipped without AVX2.
bool widthAvailable (int width)
{
    return width != 8 || GraveloxDSP::cpuFeatures()->avx2;
}

// Comparing bit patterns is stricter than comparing floats: it tells -0 from +0, and it lets a NaN
// match a NaN with the same payload, which == would reject.
uint32_t bitsOf (float v)
{
    return std::bit_cast<uint32_t> (v);
}

//==============================================================================
// The chunk kernels of Warm's form against polynomial5First<-1> / polynomial5 at weights 1, 0, 0, 0.
struct KernelCase
{
    // Selects the second-order kernel with polynomial5 as its reference; otherwise the first-order
    // kernel runs against polynomial5First<-1>.
    bool second;
    int width;
    std::string name() const { return std::string (second ? "Second" : "First") + "W" + std::to_string (width); }
};

class WarmPolynomialChunk : public ::testing::TestWithParam<KernelCase>
{
};

// Two stages start equal and then see the same samples, one in chunks and one sample by sample.
// Neither is reset between chunks, so the history a chunk leaves behind is tested by the next one
// as well.
TEST_P (WarmPolynomialChunk, EqualsScalarForm)
{
    const auto& c = GetParam();
    if (! widthAvailable (c.width))
        GTEST_SKIP() << "no AVX2";

    // Chunks of small, near-boundary (+-8 after scaling at first order), large, signed-zero,
    // denormal and non-finite inputs.
    std::mt19937 rng (11);
    const auto chunkOf = [&rng] (int kind)
    {
        // The chunk is always filled to 32 samples; the caller may process fewer of them.
        std::vector<float> x (32);
        std::uniform_real_distribution<float> small (-2.2f, 2.2f), mid (-8.4f, 8.4f), big (-1.0e30f, 1.0e30f);
        for (size_t j = 0; j < x.size(); ++j)
            x[j] = kind == 0 ? small (rng) : (kind == 1 ? mid (rng) : big (rng));
        // Replaces the whole chunk: indices divisible by 3 get -0, the next ones +0, and the rest
        // denormals of either sign, such as -3.0e-39 at index 2 and 1.0e-41 at index 5.
        if (kind == 3)
        {
            for (size_t j = 0; j < x.size(); ++j)
                x[j] = j % 3 == 0 ? -0.0f : (j % 3 == 1 ? 0.0f : (j % 2 ? 1.0e-41f : -3.0e-39f));
            // The two extremes are neighbours, so the difference between consecutive inputs, about
            // 6.8e38, is beyond the range of a float.
            x[7] = std::numeric_limits<float>::max();
            x[8] = -std::numeric_limits<float>::max();
        }
        // The remaining samples come from the big range. Only lengths 31 and 32 reach both
        // positions; lengths 1 and 3 end before index 5.
        if (kind == 4)
        {
            x[5] = std::numeric_limits<float>::quiet_NaN();
            x[20] = std::numeric_limits<float>::infinity();
        }
        return x;
    };

    ADAA block, scalar;
    // Kinds alternate so that the history from ordinary samples meets extreme ones and the other
    // way round, including ordinary input straight after the non-finite chunk.
    const std::vector<int> kinds = { 0, 0, 1, 3, 2, 0, 4, 1, 2, 3, 0 };
    std::vector<float> out (32);
    for (int kind : kinds)
    {
        // 32 is a full chunk, 31 leaves a remainder at either vector width, and 1 and 3 are
        // shorter than a single vector of four.
        for (int n : { 32, 31, 1, 3 })
        {
            const auto x = chunkOf (kind);
            // The block kernels take a colour per sample; zeros here go with the fixed weights 1,
            // 0, 0, 0 of the scalar calls.
            const std::vector<float> colour (32, 0.0f);
            if (c.second)
                block.polynomial5SecondBlock<3> (x.data(), colour.data(), out.data(), n, c.width);
            else
                block.polynomial5FirstBlock<3> (x.data(), colour.data(), out.data(), n, c.width);
            for (int j = 0; j < n; ++j)
            {
                // Each scalar call also advances the scalar stage's history, so it must run
                // exactly once per sample and in order.
                const float r = c.second ? scalar.polynomial5 (x[(size_t)j], 1.0f, 0.0f, 0.0f, 0.0f)
                                         : scalar.polynomial5First<-1> (x[(size_t)j], 1.0f, 0.0f, 0.0f, 0.0f);
                ASSERT_EQ (bitsOf (out[(size_t)j]), bitsOf (r))
                    << "kind " << kind << ", n " << n << ", sample " << j << ": " << out[(size_t)j] << " vs " << r;
            }
            // The stored history must match after every chunk length. A NaN left in it would fail
            // here too, since NaN does not equal itself.
            ASSERT_EQ (block.lastInput, scalar.lastInput);
            ASSERT_EQ (block.previousInput, scalar.previousInput);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Widths, WarmPolynomialChunk,
                          ::testing::Values (KernelCase{ false, 0 }, KernelCase{ false, 4 }, KernelCase{ false, 8 },
                                             KernelCase{ true, 0 }, KernelCase{ true, 4 }, KernelCase{ true, 8 }),
                          [] (const auto& info) { return info.param.name(); });

//==============================================================================
// The whole saturator: processBlock (Warm's member while settled) against the per-sample block
// loop, mono and as a stereo pair.
struct StreamCase
{
    bool eco;
    // Goes to nativeBlocksEnabled. With it off Warm's member still runs, as the route test below
    // shows, but the engine in its route becomes 0.
    bool nativeTanh;
    // Chooses the list of steps as well as the starting value; the steps then set their own
    // percentages.
    float dynamicPercent;
    int engine; ///< Classic's tanh engine code: 0 I, 1 J1, 2 J4, 3 J4b
    int width;
    std::string name() const
    {
        // Builds names such as OverNativeD50E3W8; the cases below differ in at least one of these
        // parts, which keeps the names unique.
        return std::string (eco ? "Eco" : "Over") + (nativeTanh ? "Native" : "Table") + "D" +
               std::to_string ((int)dynamicPercent) + "E" + std::to_string (engine) + "W" + std::to_string (width);
    }
};

// Sets up a saturator with Warm selected from the start. The tests copy the result for their
// reference, so both sides share every setting and all state.
Saturator makeWarm (const StreamCase& c, float rateScale)
{
    Saturator s;
    s.setStyle (warm);
    s.ecoMode = s.ecoQualitySelected = c.eco;
    s.nativeBlocksEnabled = c.nativeTanh;
    // Multiplying by 0x55 repeats a 2-bit code in all four style fields: code 2 gives 0xAA and
    // code 3 gives 0xFF. Eco uses no engine mask.
    s.quinticKernelMask = c.eco ? 0 : c.engine * 0x55;
    s.setCharacter (0, c.dynamicPercent, 0);
    // Eco runs at 48 kHz and the oversampled form at 96 kHz before scaling, so a scale of 4 gives
    // 192 kHz and 384 kHz.
    s.prepare ((c.eco ? 48000.0f : 96000.0f) * rateScale);
    // Fixes the width of the chunk kernels to the one under test.
    s.warmFrontWidth = c.width;
    s.externalDcFilter = true;
    s.setSaturationAmount (0.5f, 12.0f, -1.0f, -1.0f);
    return s;
}

// One block of the stream, with the settings applied just before it. The state carries on from
// step to step, so the order of the steps is part of the test.
struct Step
{
    int length;
    int style; ///< -1 keeps the current one
    float amount, thresholdDb, dynamicPercent;
    int input; ///< 0 plain, 1 NaN / inf / denormals / huge, 2 silence
};

const std::vector<Step>& stream (float dynamicPercent)
{
    // The lengths sit around the member's minimum of 32 and around powers of two, so that short
    // blocks and odd remainders occur. Short steps in other styles interrupt Warm, and long Warm
    // steps follow so that it can settle again. The lists are static, which keeps the returned
    // reference valid.
    static const std::vector<Step> steps[2] = {
        {
            { 1, -1, 0.5f, 12.0f, 0.0f, 0 },      { 3, -1, 0.5f, 12.0f, 0.0f, 0 },
            { 31, -1, 0.7f, 6.0f, 0.0f, 0 },      { 33, -1, 0.7f, 6.0f, 0.0f, 1 },
            { 255, -1, 0.9f, 18.0f, 0.0f, 0 },    { 257, -1, 0.9f, 24.0f, 0.0f, 1 },
            { 511, -1, 0.3f, 3.0f, 0.0f, 0 },     { 96, vintage, 0.3f, 3.0f, 0.0f, 0 },
            { 4000, warm, 1.0f, 24.0f, 0.0f, 0 }, { 1023, -1, 1.0f, 24.0f, 0.0f, 1 },
            { 64, fat, 0.6f, 9.0f, 0.0f, 0 },     { 5000, warm, 0.6f, 9.0f, 0.0f, 2 },
            { 77, clean, 0.2f, 0.0f, 0.0f, 0 },   { 5000, warm, 0.8f, 15.0f, 0.0f, 0 },
            { 512, -1, 0.8f, 15.0f, 0.0f, 1 },    { 32, punch, 0.8f, 15.0f, 0.0f, 0 },
            { 6000, warm, 0.45f, 8.0f, 0.0f, 0 }, { 1023, -1, 0.45f, 8.0f, 0.0f, 0 },
            { 12001, -1, 0.65f, 10.0f, 0.0f, 1 }, { 8191, -1, 0.65f, 10.0f, 0.0f, 0 },
        },
        {
            { 1, -1, 0.5f, 12.0f, 50.0f, 0 },
            { 3, -1, 0.5f, 12.0f, 50.0f, 0 },
            { 31, -1, 0.7f, 6.0f, 50.0f, 0 },
            { 33, -1, 0.7f, 6.0f, 80.0f, 1 },
            { 255, -1, 0.9f, 18.0f, 80.0f, 0 },
            { 257, -1, 0.9f, 24.0f, 0.0f, 1 },
            { 511, -1, 0.3f, 3.0f, 0.0f, 0 },
            { 2000, -1, 0.3f, 3.0f, 50.0f, 0 },
            { 96, vintage, 0.3f, 3.0f, 50.0f, 0 },
            { 4000, warm, 1.0f, 24.0f, 50.0f, 0 },
            { 1023, -1, 1.0f, 24.0f, 50.0f, 1 },
            { 64, fat, 0.6f, 9.0f, 20.0f, 0 },
            { 5000, warm, 0.6f, 9.0f, 20.0f, 2 },
            { 5000, -1, 0.8f, 15.0f, 100.0f, 0 },
            { 512, -1, 0.8f, 15.0f, 1e-5f, 1 },
            { 6000, -1, 0.45f, 8.0f, 50.0f, 0 },
            { 1023, -1, 0.45f, 8.0f, 50.0f, 0 },
            { 12001, -1, 0.65f, 10.0f, 50.0f, 1 },
        },
    };
    // The first list keeps the dynamic percentage at 0 throughout. The second moves it between
    // blocks, including to 0 and to the tiny 1e-5.
    return steps[dynamicPercent > 0.0f ? 1 : 0];
}

std::vector<float> inputOf (const Step& step, std::mt19937& rng)
{
    std::uniform_real_distribution<float> d (-1.4f, 1.4f);
    std::vector<float> x ((size_t)step.length);
    for (auto& v : x)
        v = step.input == 2 ? 0.0f : d (rng);
    // The length check keeps the indices in range and apart: at 33 samples they are 6, 11, 16, 17,
    // 24 and 29. Shorter steps marked 1 would get plain noise.
    if (step.input == 1 && step.length >= 33)
    {
        const size_t n = x.size();
        x[n / 5] = std::numeric_limits<float>::quiet_NaN();
        x[n / 3] = -std::numeric_limits<float>::infinity();
        x[n / 2] = 1.0e-40f;
        x[n / 2 + 1] = -1.0e-39f;
        x[n - 9] = 40.0f; // past +-8 at the front stage
        x[n - 4] = -1.0e25f;
    }
    return x;
}

// The reference path, run in place. The eco choice is a template argument of processBlockOrder, so
// the runtime flag has to select between two instantiations.
void perSample (Saturator& s, float* x, int n)
{
    if (s.ecoMode)
        s.processBlockOrder<true, true, false> (x, n);
    else
        s.processBlockOrder<false, true, false> (x, n);
}

// Equal output is not enough, because a wrong delay or control counter may only be heard in a
// later block. The comparisons through bitsOf also separate the two signed zeros.
void expectSameState (const Saturator& a, const Saturator& b)
{
    EXPECT_EQ (a.polynomialStage.lastInput, b.polynomialStage.lastInput);
    EXPECT_EQ (a.polynomialStage.previousInput, b.polynomialStage.previousInput);
    EXPECT_EQ (a.controlState.dynamicGain, b.controlState.dynamicGain);
    EXPECT_EQ (a.controlState.transient, b.controlState.transient);
    EXPECT_EQ (a.controlState.controlCount, b.controlState.controlCount);
    EXPECT_EQ (bitsOf (a.lastOutput), bitsOf (b.lastOutput));
    EXPECT_EQ (bitsOf (a.ecoOutputDelay), bitsOf (b.ecoOutputDelay));
}

class SaturatorWarmBlock : public ::testing::TestWithParam<StreamCase>
{
};

TEST_P (SaturatorWarmBlock, MemberEqualsPerSampleLoop)
{
    const auto& c = GetParam();
    if (! widthAvailable (c.width))
        GTEST_SKIP() << "no AVX2";

    // Two rates: control windows of 4 (short) and 16 (long) samples at 2x, 4 and 16 at Eco.
    for (float rateScale : { 1.0f, 4.0f })
    {
        // The reference is a copy, so any later difference comes from the processing path alone.
        Saturator block = makeWarm (c, rateScale), reference = block;
        std::mt19937 rng (23);
        int memberSamples = 0;
        for (const auto& step : stream (c.dynamicPercent))
        {
            // Both receive the same changes before the block; the setters may alter state that the
            // route depends on.
            for (auto* s : { &block, &reference })
            {
                if (step.style >= 0)
                    s->setStyle (step.style);
                s->setCharacter (0, step.dynamicPercent, 0);
                s->setSaturationAmount (step.amount, step.thresholdDb, -1.0f, -1.0f);
            }
            // The route has to be read before processBlock, which advances the state it is derived
            // from.
            const auto route = Saturator::routeBlock (block.blockState (step.length));
            // Once Warm has settled, a block of 32 samples or more must take the member; shorter
            // blocks may go either way here.
            if (block.warmSettled() && step.length >= 32)
            {
                EXPECT_EQ (route.style, warmMember);
            }
            // Counts only samples whose route is native and goes to Warm's member.
            memberSamples += route.native && route.style == warmMember ? step.length : 0;

            const auto x = inputOf (step, rng);
            auto y = x, r = x;
            block.processBlock (y.data(), step.length);
            perSample (reference, r.data(), step.length);
            for (int i = 0; i < step.length; ++i)
                ASSERT_EQ (bitsOf (y[(size_t)i]), bitsOf (r[(size_t)i]))
                    << "rate x" << rateScale << ", block of " << step.length << ", sample " << i << ": " << y[(size_t)i]
                    << " vs " << r[(size_t)i];
        }
        // Without this count the test would also pass if processBlock simply fell back to the
        // per-sample loop for the whole stream.
        EXPECT_GT (memberSamples, 8000); // the member carried much of the stream
        expectSameState (block, reference);
    }
}

// The stereo call against each channel's per-sample loop, the two channels in step (paired
// chunks) and out of step (a lone leading sample on one side).
TEST_P (SaturatorWarmBlock, StereoPairEqualsPerSampleLoops)
{
    const auto& c = GetParam();
    if (! widthAvailable (c.width))
        GTEST_SKIP() << "no AVX2";

    for (int offset : { 0, 1 })
    {
        Saturator left = makeWarm (c, 1.0f), right = left;
        // Different amounts on the two sides reveal values swapped or shared between the channels
        // of a pair.
        right.setSaturationAmount (0.55f, 12.0f, -1.0f, -1.0f);
        if (offset != 0)
        {
            float one = 0.3f;
            // Advancing the right channel by one sample shifts its control windows against the
            // left channel's.
            right.processBlock (&one, 1);
        }
        // The references are copied after the extra sample, so they start with the same offset as
        // the channels they check.
        Saturator refLeft = left, refRight = right;
        std::mt19937 rng (29);
        for (const auto& step : stream (c.dynamicPercent))
        {
            for (auto* s : { &left, &right, &refLeft, &refRight })
            {
                if (step.style >= 0)
                    s->setStyle (step.style);
                s->setCharacter (0, step.dynamicPercent, 0);
                s->setSaturationAmount (step.amount, step.thresholdDb, -1.0f, -1.0f);
            }
            // Both inputs come from one generator in turn, so the channels carry different noise;
            // special values sit at the same positions in both.
            const auto xl = inputOf (step, rng), xr = inputOf (step, rng);
            auto yl = xl, yr = xr, rl = xl, rr = xr;
            Saturator::processStereoBlock (left, right, yl.data(), yr.data(), step.length);
            perSample (refLeft, rl.data(), step.length);
            perSample (refRight, rr.data(), step.length);
            for (int i = 0; i < step.length; ++i)
            {
                ASSERT_EQ (bitsOf (yl[(size_t)i]), bitsOf (rl[(size_t)i]))
                    << "left, block of " << step.length << ", sample " << i;
                ASSERT_EQ (bitsOf (yr[(size_t)i]), bitsOf (rr[(size_t)i]))
                    << "right, block of " << step.length << ", sample " << i;
            }
        }
        // Both channels' states are compared at the end, since a paired kernel has to write back
        // two separate histories.
        expectSameState (left, refLeft);
        expectSameState (right, refRight);
    }
}

// The cases cover all four engine codes, the widths 0, 4 and 8, both dynamic streams, and table
// and native tanh at eco and oversampled. Eco cases use engine 0, as makeWarm clears the mask for
// them anyway.
INSTANTIATE_TEST_SUITE_P (
    Cases, SaturatorWarmBlock,
    ::testing::Values (StreamCase{ true, true, 0.0f, 0, 4 }, StreamCase{ true, true, 50.0f, 0, 8 },
                       StreamCase{ true, true, 0.0f, 0, 8 }, StreamCase{ true, false, 50.0f, 0, 4 },
                       StreamCase{ true, true, 50.0f, 0, 0 }, StreamCase{ false, true, 0.0f, 0, 4 },
                       StreamCase{ false, true, 50.0f, 0, 8 }, StreamCase{ false, true, 50.0f, 1, 4 },
                       StreamCase{ false, true, 0.0f, 2, 8 }, StreamCase{ false, true, 50.0f, 3, 8 },
                       StreamCase{ false, true, 0.0f, 3, 4 }, StreamCase{ false, false, 50.0f, 3, 8 },
                       StreamCase{ false, true, 50.0f, 3, 0 }),
    [] (const auto& info) { return info.param.name(); });

// Checks the routing decision alone, on a hand-filled BlockState without any audio. The state is
// changed step by step, so each expectation builds on the assignments before it.
TEST (SaturatorWarmBlockRoute, WarmSettledTakesItsMember)
{
    Saturator::BlockState b;
    b.n = 512;
    b.drive = 0.3f;
    b.settledStyle = -1;
    b.warmSettled = true;
    b.warmWidth = 8;
    b.nativeBlocks = true;
    // The lowest field, Classic's, holds code 3 and the next one holds 1. The two differ, so
    // reading the wrong field would change the engine in the route.
    b.quinticMask = 0x3 | (0x1 << 2);
    EXPECT_EQ (Saturator::routeBlock (b), (Saturator::BlockRoute{ true, warmMember, false, 5, 8 }));
    // Without native blocks the member is still taken at width 8, but the engine entry drops from
    // 5 to 0.
    b.nativeBlocks = false;
    EXPECT_EQ (Saturator::routeBlock (b), (Saturator::BlockRoute{ true, warmMember, false, 0, 8 }));
    // Eco also gives engine 0, although quinticMask is still set and native blocks are on again.
    b.eco = true;
    b.nativeBlocks = true;
    EXPECT_EQ (Saturator::routeBlock (b), (Saturator::BlockRoute{ true, warmMember, true, 0, 8 }));
    // Each change alone must turn the native route off: one sample below the minimum of 32, no
    // drive, or Warm not settled. The unary plus turns each lambda into a plain function pointer,
    // so that the list has a single element type.
    for (auto change :
         { +[] (Saturator::BlockState& s) { s.n = 31; }, +[] (Saturator::BlockState& s) { s.drive = 0.0f; },
           +[] (Saturator::BlockState& s) { s.warmSettled = false; } })
    {
        // Works on a copy, so the three changes do not add up.
        auto s = b;
        change (s);
        EXPECT_FALSE (Saturator::routeBlock (s).native);
    }
}
//==============================================================================
// Fat's member, whose front runs over the chunk: non-finite stage inputs at every chunk position
// (first, second, last two), which clear the polynomial stage's history and enter the front as 0.
struct FatCase
{
    bool eco;
    int engine;
    float dynamicPercent;
    std::string name() const
    {
        return std::string (eco ? "Eco" : "Over") + "E" + std::to_string (engine) + "D" +
               std::to_string ((int)dynamicPercent);
    }
};

class SaturatorFatChunkFront : public ::testing::TestWithParam<FatCase>
{
};

// Runs Fat's member and the per-sample loop from equal states over a fixed series of blocks, and
// compares output and history after each block so that a failure points to the block that caused
// it.
TEST_P (SaturatorFatChunkFront, MemberEqualsPerSampleLoop)
{
    const auto& c = GetParam();
    Saturator block;
    block.setStyle (fat);
    block.ecoMode = block.ecoQualitySelected = c.eco;
    block.nativeBlocksEnabled = true;
    // The same engine code goes into all four style fields, for example 2 * 0x55 = 0xAA.
    block.quinticKernelMask = c.eco ? 0 : c.engine * 0x55;
    block.setCharacter (0, c.dynamicPercent, 0);
    block.prepare (c.eco ? 48000.0f : 96000.0f);
    block.externalDcFilter = true;
    block.setSaturationAmount (0.7f, 12.0f, -1.0f, -1.0f);
    Saturator reference = block;

    std::mt19937 rng (31);
    std::uniform_real_distribution<float> d (-1.2f, 1.2f);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // One-chunk blocks after a longer first one, so that the positions are chunk positions and the
    // state is compared after each chunk.
    const std::vector<std::vector<std::pair<int, float>>> specials = {
        {},
        { { 30, nan } },
        { { 31, inf } },
        { { 30, nan }, { 31, -inf } },
        { { 0, nan }, { 1, nan } },
        { { 29, inf }, { 3, nan } },
        { { 1, 3.0e38f }, { 2, -3.0e38f }, { 5, 1.0e-42f } },
        {},
    };
    int memberBlocks = 0;
    for (size_t b = 0; b < specials.size(); ++b)
    {
        // The amount and threshold move with every block, from 0.5 and 6 dB at the first to 0.85
        // and 13 dB at the last, so parameter changes coincide with the special values.
        for (auto* s : { &block, &reference })
            s->setSaturationAmount (0.5f + 0.05f * (float)b, 6.0f + (float)b, -1.0f, -1.0f);
        // The first block spans ten chunks of 32. The last has 257 samples, eight chunks and a
        // single sample left over. The blocks between are one chunk each.
        const int n = b == 0 ? 320 : (b + 1 == specials.size() ? 257 : 32);
        std::vector<float> x ((size_t)n);
        for (auto& v : x)
            v = d (rng);
        // Written over the noise after it is drawn, so the random sequence does not depend on the
        // special values. Every position is below 32 and thus fits the shortest block.
        for (const auto& [at, value] : specials[b])
            x[(size_t)at] = value;
        // Read before processing, for the state the block will actually start from.
        memberBlocks += Saturator::routeBlock (block.blockState (n)).native ? 1 : 0;
        auto y = x, r = x;
        block.processBlock (y.data(), n);
        perSample (reference, r.data(), n);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (bitsOf (y[(size_t)i]), bitsOf (r[(size_t)i])) << "block " << b << ", sample " << i;
        // The polynomial history and Fat's own two previous values are kept separately, so both
        // are checked. A chunk front that cleared only one of them on a non-finite input would
        // fail here.
        ASSERT_EQ (block.polynomialStage.lastInput, reference.polynomialStage.lastInput) << "block " << b;
        ASSERT_EQ (block.polynomialStage.previousInput, reference.polynomialStage.previousInput) << "block " << b;
        ASSERT_EQ (block.polynomialStage.lastSecond, reference.polynomialStage.lastSecond);
        ASSERT_EQ (block.fatState.valid, reference.fatState.valid);
        ASSERT_EQ (bitsOf (block.fatState.previous), bitsOf (reference.fatState.previous)) << "block " << b;
        ASSERT_EQ (bitsOf (block.fatState.beforePrevious), bitsOf (reference.fatState.beforePrevious));
    }
    // Every block, including the very first, must have taken the native route; otherwise the
    // comparison would be of the per-sample loop with itself.
    EXPECT_EQ (memberBlocks, (int)specials.size());
}

// Eco cases have engine 0, and the oversampled cases run through the engine codes 1, 2 and 3.
INSTANTIATE_TEST_SUITE_P (Cases, SaturatorFatChunkFront,
                          ::testing::Values (FatCase{ true, 0, 0.0f }, FatCase{ true, 0, 50.0f },
                                             FatCase{ false, 1, 0.0f }, FatCase{ false, 2, 50.0f },
                                             FatCase{ false, 3, 0.0f }, FatCase{ false, 3, 50.0f }),
                          [] (const auto& info) { return info.param.name(); });

//==============================================================================
// Vintage pairs: the two magnetics models in one register per field against each channel's
// per-sample loop, through loud passages that drive the colour and drive clamps, silence,
// non-finite inputs, and channels in and out of step.
struct VintageCase
{
    bool eco;
    float rate;
    std::string name() const { return std::string (eco ? "Eco" : "Over") + std::to_string ((int)rate); }
};

class SaturatorVintagePair : public ::testing::TestWithParam<VintageCase>
{
};

// Feeds two differently driven channels through the stereo call and checks each against its own
// per-sample copy, first in output after every block and then in the magnetics' state at the end.
TEST_P (SaturatorVintagePair, EqualsPerSampleLoops)
{
    const auto& c = GetParam();
    for (int offset : { 0, 1 })
    {
        Saturator left;
        left.setStyle (vintage);
        left.ecoMode = left.ecoQualitySelected = c.eco;
        left.nativeBlocksEnabled = true;
        // 3 * 0x55 = 0xFF puts engine code 3 into all four style fields.
        left.quinticKernelMask = c.eco ? 0 : 3 * 0x55;
        left.prepare (c.rate);
        left.externalDcFilter = true;
        left.setSaturationAmount (1.0f, 24.0f, -1.0f, -1.0f);
        Saturator right = left;
        // The unequal amounts give the two channels different states, so a lane mix-up in the
        // paired model cannot go unnoticed.
        right.setSaturationAmount (0.8f, 18.0f, -1.0f, -1.0f);
        if (offset != 0)
        {
            float one = 0.5f;
            // One sample on the right alone puts the channels out of step for the whole run.
            right.processBlock (&one, 1);
        }
        Saturator refLeft = left, refRight = right;

        std::mt19937 rng (41);
        int paired = 0;
        for (int b = 0; b < 12; ++b)
        {
            // Even blocks have 8191 samples, blocks 3 and 9 have 257, and the other odd ones 512,
            // so block borders fall at changing positions.
            const int n = b % 2 == 0 ? 8191 : (b % 3 == 0 ? 257 : 512);
            // Blocks 3, 7 and 11 are silent, even blocks are loud at 6.0 and blocks 1, 5 and 9
            // quiet at 0.3. Each silent block follows a loud one and lets the envelopes fall.
            const float amplitude = b % 4 == 3 ? 0.0f : (b % 2 == 0 ? 6.0f : 0.3f);
            std::uniform_real_distribution<float> d (-amplitude, amplitude);
            std::vector<float> xl ((size_t)n), xr ((size_t)n);
            for (int i = 0; i < n; ++i)
            {
                xl[(size_t)i] = d (rng);
                xr[(size_t)i] = d (rng);
            }
            // Block 5 has 512 samples, so index 301 is in range. The special values fall on
            // different samples left and right, which means one lane must handle them while the
            // other carries on with ordinary input.
            if (b == 5)
            {
                xl[40] = std::numeric_limits<float>::quiet_NaN();
                xr[41] = std::numeric_limits<float>::infinity();
                xl[300] = -1.0e30f;
                xr[301] = 1.0e-41f;
            }
            // Counts blocks where both channels have the same native route, read before the call
            // changes their state.
            paired += Saturator::routeBlock (left.blockState (n)) == Saturator::routeBlock (right.blockState (n)) &&
                              Saturator::routeBlock (left.blockState (n)).native
                          ? 1
                          : 0;
            auto yl = xl, yr = xr;
            Saturator::processStereoBlock (left, right, yl.data(), yr.data(), n);
            // The references work in place on xl and xr, which from here on hold the expected
            // output; yl and yr were copied first for that reason.
            perSample (refLeft, xl.data(), n);
            perSample (refRight, xr.data(), n);
            for (int i = 0; i < n; ++i)
            {
                ASSERT_EQ (bitsOf (yl[(size_t)i]), bitsOf (xl[(size_t)i])) << "left, block " << b << ", sample " << i;
                ASSERT_EQ (bitsOf (yr[(size_t)i]), bitsOf (xr[(size_t)i])) << "right, block " << b << ", sample " << i;
            }
        }
        // All twelve blocks must qualify, in step and out of step, so that no part of the
        // comparison runs without a matching native route on both sides.
        EXPECT_EQ (paired, 12);
        for (const auto* p : { &left, &right })
        {
            const auto& m = p->vintageMagnetics;
            // Picks the reference that belongs to the channel by comparing the pointer.
            const auto& r = (p == &left ? refLeft : refRight).vintageMagnetics;
            // These fields feed later samples, so they are compared even though the output already
            // matched. A NaN in either model would fail as well, because EXPECT_EQ uses ==.
            EXPECT_EQ (m.smoothedInput, r.smoothedInput);
            EXPECT_EQ (m.centre, r.centre);
            EXPECT_EQ (m.centreEnergy, r.centreEnergy);
            EXPECT_EQ (m.residualEnergy, r.residualEnergy);
            EXPECT_EQ (m.envelope, r.envelope);
            EXPECT_EQ (m.colourRamp, r.colourRamp);
            EXPECT_EQ (m.driveRamp, r.driveRamp);
            EXPECT_EQ (m.inputSum, r.inputSum);
            EXPECT_EQ (m.decimationCount, r.decimationCount);
        }
    }
}

// Eco runs at 48 kHz; the oversampled form runs at two rates, 96 kHz and 192 kHz.
INSTANTIATE_TEST_SUITE_P (Rates, SaturatorVintagePair,
                          ::testing::Values (VintageCase{ true, 48000.0f }, VintageCase{ false, 96000.0f },
                                             VintageCase{ false, 192000.0f }),
                          [] (const auto& info) { return info.param.name(); });
} // namespace

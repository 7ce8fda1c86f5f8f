/*
 * Runs one saturator twice over the same input, once through the block loop and once sample by
 * sample, and requires equal bits from both. A Case picks the set-up that makeWarm builds, and a
 * list of Steps changes style, character and amount between blocks. Both instances must get the
 * same setter calls before the same sample, because their state carries on from step to step. A
 * second test follows warmSettled through style changes.
 */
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
constexpr int clean = 0, warm = 1, vintage = 3, fat = 4;

struct Case
{
    bool eco;
    bool nativeTanh;
    float dynamicPercent;
    int engine = 0; ///< Classic's tanh engine code, which Warm's chunks take: 0 I, 1 J1, 2 J4, 3 J4b
    // Becomes the test's suffix, so it must be unique and free of punctuation: { true, true, 50.0f
    // } gives EcoNativeDynamicE0. The percentage itself is left out, so two cases that differ only
    // in a non-zero percentage would clash.
    std::string name() const
    {
        return std::string (eco ? "Eco" : "Over") + (nativeTanh ? "Native" : "Table") +
               (dynamicPercent > 0.0f ? "Dynamic" : "Static") + "E" + std::to_string (engine);
    }
};

Saturator makeWarm (const Case& c)
{
    Saturator s;
    s.setStyle (warm);
    s.ecoMode = c.eco;
    s.ecoQualitySelected = c.eco;
    s.nativeBlocksEnabled = c.nativeTanh;
    // 0x55 has a one in the low bit of each of its four bit pairs, so the product writes the
    // two-bit engine code into all four: code 2 gives 0xAA, code 3 gives 0xFF. A code above 3
    // would spill into the next pair.
    s.quinticKernelMask = c.eco ? 0 : c.engine * 0x55;
    s.prepare (c.eco ? 48000.0f : 96000.0f);
    s.externalDcFilter = true;
    s.setCharacter (0, c.dynamicPercent, 0);
    s.setSaturationAmount (0.5f, 12.0f, -1.0f, -1.0f);
    s.reset();
    return s;
}

// One block's settings; style -1 keeps the current one.
struct Step
{
    int length;
    int style;
    float amount;
    float thresholdDb;
    float dynamicPercent;
};

class SaturatorWarmSample : public ::testing::TestWithParam<Case>
{
};

// The block loop (Warm's own chunks while settled, with each tanh engine) against the cross-fading sample run alone,
// through settings and style changes, compared bit for bit.
TEST_P (SaturatorWarmSample, BlockLoopEqualsCrossFadingSample)
{
    const auto& c = GetParam();
    Saturator block = makeWarm (c), reference = block;
    ASSERT_TRUE (block.warmSettled());

    const std::vector<Step> steps = {
        { 0, -1, 0.5f, 12.0f, c.dynamicPercent },
        { 1, -1, 0.5f, 12.0f, c.dynamicPercent },
        { 31, -1, 0.7f, 6.0f, c.dynamicPercent },
        { 33, -1, 0.7f, 6.0f, 80.0f },
        { 1023, -1, 0.9f, 18.0f, 80.0f },
        { 511, vintage, 0.9f, 18.0f, c.dynamicPercent },
        { 4000, warm, 0.3f, 3.0f, c.dynamicPercent },
        { 5000, -1, 0.3f, 3.0f, c.dynamicPercent },
        { 77, fat, 1.0f, 24.0f, 0.0f },
        { 6000, warm, 1.0f, 24.0f, 0.0f },
        { 7, clean, 0.2f, 0.0f, 0.0f },
        { 6000, warm, 0.6f, 9.0f, c.dynamicPercent },
        { 1023, -1, 0.6f, 9.0f, c.dynamicPercent },
    };

    std::mt19937 rng (37);
    std::uniform_real_distribution<float> d (-1.4f, 1.4f);
    int settledSamples = 0;
    for (const auto& step : steps)
    {
        for (auto* s : { &block, &reference })
        {
            if (step.style >= 0)
                s->setStyle (step.style);
            s->setCharacter (0, step.dynamicPercent, 0);
            s->setSaturationAmount (step.amount, step.thresholdDb, -1.0f, -1.0f);
        }
        std::vector<float> x ((size_t)step.length);
        for (auto& v : x)
            v = d (rng);
        if (step.length > 0 && step.length % 2 == 1)
            x[(size_t)step.length / 2] = 0.0f;
        if (step.length == 1023)
        {
            x[100] = std::numeric_limits<float>::quiet_NaN();
            x[500] = -std::numeric_limits<float>::infinity();
        }

        auto y = x;
        // Read before the block runs, as processing can finish a fade; the whole block counts by
        // the state it starts in.
        settledSamples += block.warmSettled() ? step.length : 0;
        block.processBlock (y.data(), step.length);
        for (int i = 0; i < step.length; ++i)
        {
            const float r = c.eco ? reference.processSampleImpl<-1, true, true, false, false> (x[(size_t)i])
                                  : reference.processSampleImpl<-1, false, true, false, false> (x[(size_t)i]);
            // Comparing bit patterns lets equal NaNs pass and tells -0 from +0, which == on floats
            // does not.
            ASSERT_EQ (std::bit_cast<uint32_t> (y[(size_t)i]), std::bit_cast<uint32_t> (r))
                << "block of " << step.length << ", sample " << i << ": " << y[(size_t)i] << " vs " << r;
        }
    }
    // The steps before the first style change add at most 1 + 31 + 33 + 1023 = 1088 and the last
    // adds 1023. With blocks that switch back to Warm starting unsettled, the bound needs the
    // 5000-sample block as well, so the fade must end within the 4000 samples before it.
    EXPECT_GT (settledSamples, 5000); // Warm's own sample carried most of the stream
    // Equal outputs can hide a state difference that only later samples would show, so stored
    // history and gains are compared too.
    EXPECT_EQ (block.polynomialStage.lastInput, reference.polynomialStage.lastInput);
    EXPECT_EQ (block.polynomialStage.previousInput, reference.polynomialStage.previousInput);
    EXPECT_EQ (block.controlState.dynamicGain, reference.controlState.dynamicGain);
    EXPECT_EQ (block.controlState.transient, reference.controlState.transient);
    EXPECT_EQ (block.lastOutput, reference.lastOutput);
}

TEST (SaturatorWarmSample, SettledOnlyWithWarmAtRest)
{
    Saturator s = makeWarm ({ false, true, 50.0f });
    EXPECT_TRUE (s.warmSettled());
    s.setStyle (clean);
    EXPECT_FALSE (s.warmSettled());
    s.setStyle (fat);
    std::vector<float> x (10, 0.2f);
    s.processBlock (x.data(), 10);
    s.setStyle (warm);
    EXPECT_FALSE (s.warmSettled()); // ramping back from part Fat
    // 5000 samples are about 52 ms at the 96 kHz that makeWarm sets without Eco, and the fade has
    // to end within them.
    std::vector<float> settle (5000, 0.2f);
    s.processBlock (settle.data(), 5000);
    EXPECT_TRUE (s.warmSettled());
}

INSTANTIATE_TEST_SUITE_P (Cases, SaturatorWarmSample,
                          ::testing::Values (Case{ true, true, 0.0f }, Case{ true, true, 50.0f },
                                             Case{ false, true, 0.0f }, Case{ false, true, 50.0f },
                                             Case{ false, true, 50.0f, 1 }, Case{ false, true, 0.0f, 2 },
                                             Case{ false, true, 50.0f, 3 }, Case{ true, false, 50.0f },
                                             Case{ false, false, 0.0f, 3 }),
                          [] (const auto& info) { return info.param.name(); });
} // namespace

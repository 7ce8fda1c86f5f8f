/*
 * Drives the processor in 512-sample blocks and checks how parameter settings turn into the values
 * the audio path works with. Each test builds a processor whose parameters are set before it is
 * prepared, runs some blocks, changes a parameter between blocks and reads internal fields or the
 * output. Since changes are picked up by processing, a block has to run between an edit and its
 * check. Timing is counted in samples at 48 kHz, so block counts decide whether a hold or fade is
 * still running.
 */
#include "support/ProcessorFixture.h"

#include <cmath>

namespace
{
using GraveloxTest::setPlainValue;

constexpr double fs = 48000.0;

// Turns off "auto" and "analogRandomness" so that results are repeatable, then applies the
// caller's settings, which can override those two because they come later. Setting them before
// prepareToPlay makes them starting values and not edits that would have to pass through holds or
// fades.
std::unique_ptr<NewProjectAudioProcessor> prepared (std::initializer_list<std::pair<const char*, float>> settings)
{
    auto p = std::make_unique<NewProjectAudioProcessor> (false);
    setPlainValue (*p, "auto", 0.0f);
    setPlainValue (*p, "analogRandomness", 0.0f);
    for (const auto& [id, value] : settings)
        setPlainValue (*p, id, value);
    p->prepareToPlay (fs, 512);
    return p;
}

// Refills the buffer for each block because processBlock overwrites it in place. The sine runs on
// smoothly across the blocks of one call but starts again at phase zero on the next call. The
// processor must have at least two input channels.
void blocks (NewProjectAudioProcessor& p, int count, float level = 0.3f)
{
    juce::AudioBuffer<float> buffer (p.getTotalNumInputChannels(), 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < count; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, level * (float)std::sin (0.05 * (b * 512 + i)));
        p.processBlock (buffer, midi);
    }
}

// The sequence number works as a write marker: odd means the two values are being changed, even
// means they belong together. While it is 1 the processor must keep the old pair through two
// blocks, and at 2 it takes both within one.
TEST (StripSetup, GainAndAutoPairCommitOnlyFromAnEvenSequence)
{
    auto p = prepared ({ { "gain", 0.0f } });
    blocks (*p, 1);
    p->parameterGroupSequence = 1; // the editor is writing the pair
    setPlainValue (*p, "gain", 6.0f);
    setPlainValue (*p, "auto", 1.0f);
    blocks (*p, 2);
    EXPECT_EQ (p->committedGainDb, 0.0f);
    EXPECT_FALSE (p->committedAuto);
    p->parameterGroupSequence = 2;
    blocks (*p, 1);
    EXPECT_EQ (p->committedGainDb, 6.0f);
    EXPECT_TRUE (p->committedAuto);
}

TEST (StripSetup, BandEdgesKeepTheirMinimumRatio)
{
    struct Case
    {
        float low, high, expectedLow, expectedHigh;
    };
    // The high edge must be at least 1.1885022 times the low one. For 1000 and 1100 the high edge
    // moves up to about 1188.5. For 19000 that would pass the 20000 ceiling, so the low edge drops
    // to about 16828. A low of 5 is first raised to 20, and only then is the ratio applied.
    for (const auto& c : { Case{ 1000.0f, 1100.0f, 1000.0f, 1000.0f * 1.1885022f },
                           Case{ 19000.0f, 20000.0f, 20000.0f / 1.1885022f, 20000.0f },
                           Case{ 5.0f, 21.0f, 20.0f, 20.0f * 1.1885022f }, Case{ 300.0f, 4000.0f, 300.0f, 4000.0f } })
    {
        auto p = prepared ({ { "compBandLow", c.low }, { "compBandHigh", c.high } });
        // The strip's own band split runs only outside the multiband block path.
        p->multibandActive = false;
        blocks (*p, 1);
        EXPECT_FLOAT_EQ (p->appliedBandEdges.low, c.expectedLow) << c.low << "-" << c.high;
        EXPECT_FLOAT_EQ (p->appliedBandEdges.high, c.expectedHigh) << c.low << "-" << c.high;
    }
}

TEST (StripSetup, EditsCommitAtOnceThenWaitForTheHold)
{
    auto p = prepared ({ { "threshold", 10.0f } });
    blocks (*p, 2);
    // A reference, so later reads of baseline see what the blocks have done. The copies taken into
    // before, afterFirst and large are needed to have something to compare with.
    auto& watched = p->watchedParameters[0]; // "threshold"
    const float before = watched.baseline;
    setPlainValue (*p, "threshold", 12.0f);
    blocks (*p, 1);
    EXPECT_GT (watched.baseline, before); // first edit commits at once
    // 0.08 * 48000 is 3840 samples, and the full count is still there after the block that made
    // the commit.
    EXPECT_EQ (p->editHoldSamples, (int)std::nearbyint (0.08 * fs));
    const float afterFirst = watched.baseline;

    setPlainValue (*p, "threshold", 14.0f); // a small second edit inside the 80 ms hold
    blocks (*p, 4);                         // 2048 samples: still held
    EXPECT_EQ (watched.baseline, afterFirst);
    // Brings the total to 4096 samples since the second edit, past the 3840 of the hold, so the
    // waiting value is now taken without a further edit.
    blocks (*p, 4); // the hold has run out
    EXPECT_GT (watched.baseline, afterFirst);

    // A large edit (0.2 normalised) commits at once, hold or not.
    setPlainValue (*p, "threshold", 50.0f);
    blocks (*p, 1);
    const float large = watched.baseline;
    // This jump comes one block, 512 samples, after the previous edit, well inside a hold of 3840.
    // A changed baseline therefore shows that its size let it through.
    setPlainValue (*p, "threshold", 2.0f);
    blocks (*p, 1);
    EXPECT_NE (watched.baseline, large);
}

// The curve is centred on the limit and extends equally to both sides. Knee 6 gives a half-width
// of 4/3 and knee 40 gives 8, and the scale is 0.25 divided by that: 0.1875 and 0.03125. A limit
// of 48.1 gives a floor of zero with an empty curve, yet does not count as off, whereas 0.04 does.
TEST (StripSetup, ReductionLimitCurveAndDetectorModeFromTheBlockValues)
{
    struct Case
    {
        float grLimit, knee;
        double floor, start, end, scale;
        bool off;
    };
    for (const auto& c :
         { Case{ 24.1f, 6.0f, -24.0, 24.0 - 4.0 / 3.0, 24.0 + 4.0 / 3.0, 0.1875, false },
           Case{ 0.04f, 6.0f, -144.0, 0.0, 0.0, 0.0, true }, Case{ 48.1f, 6.0f, -0.0, 0.0, 0.0, 0.0, false },
           Case{ 24.1f, 40.0f, -24.0, 24.0 - 8.0, 24.0 + 8.0, 0.25 / 8.0, false } })
    {
        auto p = prepared ({ { "grLimit", c.grLimit }, { "knee", c.knee } });
        blocks (*p, 1);
        const auto& comp = p->compressors[0];
        EXPECT_NEAR (comp.reductionFloorDb, c.floor, 1e-9) << c.grLimit;
        EXPECT_EQ (comp.reductionLimitOff, c.off) << c.grLimit;
        // With the limit off only the floor and the flag are checked; the curve numbers in that
        // case are placeholders.
        if (! c.off)
        {
            EXPECT_NEAR (comp.limitCurveStartDb, c.start, 1e-9) << c.grLimit;
            EXPECT_NEAR (comp.limitCurveEndDb, c.end, 1e-9) << c.grLimit;
            EXPECT_NEAR (comp.limitCurveScale, c.scale, 1e-9) << c.grLimit;
        }
    }

    // Detector mode 1 raises the Clean detector release by 0.5 ms (after its 10 ms ramp).
    auto zero = prepared ({ { "scDetectorMode", 0.0f } });
    auto one = prepared ({ { "scDetectorMode", 1.0f } });
    // Three blocks are 1536 samples, or 32 ms, so the ramp has finished in both. Comparing two
    // processors that differ in one setting cancels the rest of the release time.
    blocks (*zero, 3);
    blocks (*one, 3);
    EXPECT_NEAR (one->compressors[0].detectorReleaseMs - zero->compressors[0].detectorReleaseMs, 0.5, 1e-9);
}

TEST (StripSetup, ALaterStyleChangeWaitsForTheFirstToSettle)
{
    auto p = prepared ({ { "threshold", 20.0f }, { "ratio", 4.0f } });
    blocks (*p, 2);
    setPlainValue (*p, "compressorHarmonics", 4.0f); // Fat
    blocks (*p, 1);
    EXPECT_EQ (p->compressors[0].targetStyle, 4);
    // The fade lasts 0.04 * 48000 = 1920 samples and the block that started it has used 512,
    // leaving 1408.
    EXPECT_EQ (p->compressors[0].styleFadeRemaining, (int)std::nearbyint (0.04 * fs) - 512);
    setPlainValue (*p, "compressorHarmonics", 1.0f); // Warm, 10 ms later
    blocks (*p, 1);
    EXPECT_EQ (p->compressors[0].targetStyle, 4);
    // Forty blocks are 20480 samples, far longer than one fade, so the second request has become
    // the target by then. Another forty let its own fade finish, and only after that is
    // activeStyle expected to follow targetStyle.
    blocks (*p, 40);
    EXPECT_EQ (p->compressors[0].targetStyle, 1);
    blocks (*p, 40);
    EXPECT_EQ (p->compressors[0].activeStyle, 1);
}

TEST (StripSetup, RatioAndThresholdClampsAndManualGain)
{
    auto p = prepared ({ { "ratio", 25.0f }, { "threshold", 60.0f }, { "gain", -24.0f } });
    blocks (*p, 1);
    // The usual 1 - 1/ratio would give 0.96 for 25. The exact 1.0 means this setting is treated as
    // an infinite ratio, while ratio 1 further down gives a slope of 0. The threshold parameter is
    // positive and is used with its sign reversed.
    EXPECT_EQ (p->compressors[0].ratioSlope, 1.0); // limiting
    EXPECT_EQ (p->compressors[0].thresholdDb, -60.0);
    // Unity path with +6 dB: the output settles at 10^(6/20) times the delayed input.
    auto q = prepared (
        { { "ratio", 1.0f }, { "threshold", 0.0f }, { "gain", 6.0f }, { "saturation", 0.0f }, { "ahead", 0.0f } });
    const int latency = q->pendingLatencySamples.load();
    std::vector<float> in (48000), out (48000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.2f * (float)std::sin (0.05 * (double)i);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // Only whole blocks are processed: 93 of them, or 47616 samples. The comparison below stops at
    // 47000 to stay inside that, and starts at 40000 to leave time for the gain to settle.
    for (size_t pos = 0; pos + 512 <= in.size(); pos += 512)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, in.data() + pos, 512);
        q->processBlock (buffer, midi);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + 512, out.begin() + (long)pos);
    }
    EXPECT_EQ (q->compressors[0].ratioSlope, 0.0);
    const float g = std::pow (10.0f, 6.0f / 20.0f);
    // The output lags the input by the reported latency, so each sample is compared with the input
    // that many samples earlier. A wrong latency figure would fail here even if the gain were
    // right.
    for (size_t k = 40000; k < 47000; ++k)
        ASSERT_NEAR (out[k], g * in[k - (size_t)latency], 2e-4f * g) << k;
}
} // namespace

namespace
{
/** Largest sample-to-sample step of the output around a mid-stream change. */
float largestStepAroundChange (const char* id, float from, float to, float saturation)
{
    // The parameter under test is listed last, so its starting value wins if the same id appears
    // earlier in the list.
    auto p = prepared ({ { "threshold", 10.0f }, { "ratio", 3.0f }, { "saturation", saturation }, { id, from } });
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    float previous = 0.0f, largest = 0.0f;
    for (int b = 0; b < 200; ++b)
    {
        if (b == 100)
            setPlainValue (*p, id, to);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, 0.5f * (float)std::sin (2.0 * M_PI * 100.0 * (b * 512 + i) / fs));
        p->processBlock (buffer, midi);
        for (int i = 0; i < 512; ++i)
        {
            const float y = buffer.getSample (0, i);
            // The first 90 blocks are left out so that start-up does not count. The previous
            // sample is still tracked during them, which makes the first measured step, across the
            // boundary into block 90, a real one.
            if (b >= 90)
                largest = std::max (largest, std::abs (y - previous));
            previous = y;
        }
    }
    return largest;
}

TEST (StripSetup, ChangesDoNotClick)
{
    // A 100 Hz sine of amplitude 0.5 moves at most 2 pi 100 / 48000 x 0.5 = 0.0065 per sample.
    const float sineStep = (float)(2.0 * M_PI * 100.0 / fs * 0.5);
    struct Case
    {
        const char* id;
        float from, to, saturation;
    };
    // The bound is twice the sine's own steepest step, about 0.0131, which leaves room for gain
    // and colouring by the processor. A sudden switch between two paths with different delay or
    // level would add a larger jump at the change.
    for (const auto& c : { Case{ "oversampling", 1.0f, 3.0f, 0.0f }, Case{ "oversampling", 3.0f, 0.0f, 40.0f },
                           Case{ "compressorHarmonics", 0.0f, 3.0f, 40.0f }, Case{ "ahead", 2.0f, 12.0f, 40.0f } })
        EXPECT_LT (largestStepAroundChange (c.id, c.from, c.to, c.saturation), 2.0f * sineStep)
            << c.id << " " << c.from << " -> " << c.to;
}
} // namespace

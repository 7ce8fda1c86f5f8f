/*
 * Feeds NaN, infinite and huge values into the processor's parameters and checks that the audio,
 * the saved state and the parameter values stay finite and in range. A bad value takes one of two
 * routes: a saved state that is decoded, altered in one child and loaded back, or a direct
 * normalised write. One processor goes through the whole parameter list with a running sample
 * counter, so damage left by one parameter would show up in later ones. A second processor that
 * never saw a bad value gives the level to return to. A separate test pins the top step of the
 * ratio range.
 */
#include "support/ProcessorFixture.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
using GraveloxTest::setPlainValue;

constexpr double fs = 48000.0;
constexpr int block = 512;

// Builds a state in the layout treeOf reads: two 4-byte integers, then the tree, which therefore
// starts at byte 8.
juce::MemoryBlock stateBytes (int width, int height, const juce::ValueTree& tree)
{
    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out (bytes, false);
    out.writeInt (width);
    out.writeInt (height);
    tree.writeToStream (out);
    // The stream may have grown the block beyond what was written; flushing trims it to the
    // written size before it is returned.
    out.flush();
    return bytes;
}

juce::ValueTree treeOf (const juce::MemoryBlock& state)
{
    // Skips the two leading integers. The state must hold at least 8 bytes, because the size is
    // unsigned and would wrap below that.
    return juce::ValueTree::readFromData (static_cast<const char*> (state.getData()) + 8, state.getSize() - 8);
}

/** Processes blocks of a steady two-tone signal; false when any output sample is not finite. */
bool processFinite (NewProjectAudioProcessor& p, int blocks, int& t, float* lastRms = nullptr)
{
    // One channel per processor input. The signal goes to channels 0 and 1; further inputs stay
    // silent.
    juce::AudioBuffer<float> buffer (p.getTotalNumInputChannels(), block);
    juce::MidiBuffer midi;
    bool finite = true;
    for (int b = 0; b < blocks; ++b)
    {
        // processBlock leaves its output in this same buffer, so it has to be emptied before the
        // next input is written.
        buffer.clear();
        for (int i = 0; i < block; ++i, ++t)
        {
            // t belongs to the caller and runs on across calls, so the tones keep their phase and
            // no jump is fed in between two calls.
            const double x = 0.3 * std::sin (2.0 * M_PI * 440.0 * t / fs) + 0.1 * std::sin (2.0 * M_PI * 97.0 * t / fs);
            buffer.setSample (0, i, (float)x);
            buffer.setSample (1, i, (float)(0.8 * x));
        }
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                finite = finite && std::isfinite (buffer.getSample (ch, i));
        // Overwritten per block, so the caller ends up with the level of the last block, left
        // channel only.
        if (lastRms != nullptr)
            *lastRms = buffer.getRMSLevel (0, 0, block);
    }
    return finite;
}

// Stops at the first child whose value is not finite and puts its id in offender; offender is left
// alone when the result is true.
bool stateIsFinite (NewProjectAudioProcessor& p, juce::String& offender)
{
    juce::MemoryBlock state;
    p.getStateInformation (state);
    for (const auto& child : treeOf (state))
        if (child.hasProperty ("value") && ! std::isfinite ((double)child["value"]))
        {
            offender = child["id"].toString();
            return false;
        }
    return true;
}

enum class Path
{
    storedState,
    normalisedWrite
};

struct Case
{
    Path path;
    float value;
    const char* name;
};

class NonFiniteValues : public ::testing::TestWithParam<Case>
{
};

// Every parameter, one after the other, takes the bad value, runs, and is restored; the output
// stays finite throughout and ends where an untouched processor is.
TEST_P (NonFiniteValues, EveryParameterKeepsAudioAndStateFinite)
{
    const auto& c = GetParam();
    NewProjectAudioProcessor p (false), reference (false);
    for (auto* q : { &p, &reference })
    {
        setPlainValue (*q, "analogRandomness", 0.0f);
        setPlainValue (*q, "threshold", 12.0f);
        q->prepareToPlay (fs, block);
    }
    int t = 0;
    ASSERT_TRUE (processFinite (p, 4, t));
    // Snapshot of the good state. Each stored-state round starts from it again, so one parameter
    // at a time is bad.
    juce::MemoryBlock original;
    p.getStateInformation (original);

    // The qualified call is needed because the processor's own getParameters() hides the base
    // method and returns the parameter tree object instead.
    for (auto* parameter : p.AudioProcessor::getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);
        const auto id = ranged->getParameterID();
        const float before = ranged->getValue();
        if (c.path == Path::storedState)
        {
            auto tree = treeOf (original);
            // A ValueTree is a handle to shared data, so setting the property on this copy changes
            // the tree itself.
            for (auto child : tree)
                if (child["id"].toString() == id)
                    child.setProperty ("value", (double)c.value, nullptr);
            const auto bad = stateBytes (940, 416, tree);
            p.setStateInformation (bad.getData(), (int)bad.getSize());
        }
        else
        {
            ranged->setValueNotifyingHost (c.value);
        }
        const float taken = ranged->getValue();
        // Both comparisons are false for NaN, so this range check catches it as well.
        EXPECT_TRUE (taken >= 0.0f && taken <= 1.0f) << id << " holds " << taken;
        // NaN falls back to the default on both routes, and so does a stored infinity. A huge but
        // finite stored value, such as 3.0e38, enters neither branch and has to pass just the
        // range check above.
        if (std::isnan (c.value) || (c.path == Path::storedState && std::isinf (c.value)))
        {
            EXPECT_NEAR (taken, ranged->getDefaultValue(), 1.0e-6f) << id;
        }
        else if (c.path == Path::normalisedWrite)
        {
            // Written values are clamped to the nearer end: 1.0e30 gives 1 and minus infinity
            // gives 0.
            EXPECT_NEAR (taken, c.value > 0 ? 1.0f : 0.0f, 1.0e-6f) << id;
        }
        EXPECT_TRUE (processFinite (p, 2, t)) << id;
        juce::String offender;
        EXPECT_TRUE (stateIsFinite (p, offender)) << id << ": " << offender;

        if (c.path == Path::storedState)
            p.setStateInformation (original.getData(), (int)original.getSize());
        else
            ranged->setValueNotifyingHost (before);
        EXPECT_TRUE (processFinite (p, 1, t)) << id;
    }

    // Back to normal: the same level as a processor that never saw a bad value, once the longest
    // release (2 s) has passed.
    float rms = 0.0f, referenceRms = 0.0f;
    // The reference starts at the same t as the tested processor, so both hear identical input in
    // the final run of 400 * 512 = 204800 samples, about 4.3 s.
    int tr = t;
    EXPECT_TRUE (processFinite (p, 400, t, &rms));
    EXPECT_TRUE (processFinite (reference, 400, tr, &referenceRms));
    // Without this, two silent outputs would both read as the decibel floor and compare as equal.
    ASSERT_GT (referenceRms, 0.01f);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (rms), juce::Decibels::gainToDecibels (referenceRms), 0.5);
}

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// The names become test name suffixes, so they have to be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P (Values, NonFiniteValues,
                          ::testing::Values (Case{ Path::storedState, nan, "StateNaN" },
                                             Case{ Path::storedState, inf, "StatePlusInf" },
                                             Case{ Path::storedState, -inf, "StateMinusInf" },
                                             Case{ Path::storedState, 3.0e38f, "StateHuge" },
                                             Case{ Path::storedState, -3.0e38f, "StateHugeNegative" },
                                             Case{ Path::normalisedWrite, nan, "WriteNaN" },
                                             Case{ Path::normalisedWrite, inf, "WritePlusInf" },
                                             Case{ Path::normalisedWrite, -inf, "WriteMinusInf" },
                                             Case{ Path::normalisedWrite, 1.0e30f, "WriteHuge" },
                                             Case{ Path::normalisedWrite, -1.0e30f, "WriteHugeNegative" }),
                          [] (const auto& info) { return std::string (info.param.name); });

// The top of the ratio range limits and reads "Inf:1"; the grid values just below it do not.
TEST (RatioTop, TopLimitsAndItsNeighboursDoNot)
{
    NewProjectAudioProcessor p (false);
    auto* ratio = p.getParameters().getParameter ("ratio");
    p.prepareToPlay (fs, block);
    struct Step
    {
        float plain;
        bool limits;
    };
    for (const auto& s :
         { Step{ 25.0f, true }, Step{ 24.9999f, false }, Step{ 24.9998f, false }, Step{ 24.99f, false } })
    {
        const float normalised = ratio->convertTo0to1 (s.plain);
        ratio->setValueNotifyingHost (normalised);
        // Reads the value back through the parameter, since the normalised float and the grid may
        // shift it slightly from s.plain.
        const float snapped = ratio->convertFrom0to1 (ratio->getValue());
        EXPECT_EQ (ratio->getText (ratio->getValue(), 0) == "Inf:1", s.limits) << s.plain << " -> " << snapped;
        int t = 0;
        // 30 blocks of 512 samples are 0.32 s at 48 kHz.
        processFinite (p, 30, t); // past the 0.22 s parameter ramp
        // The comparison is exact on purpose: at 24.9999 the slope may come close to 1.0 but must
        // not equal it.
        EXPECT_EQ (p.compressors[0].ratioSlope == 1.0, s.limits) << snapped << " slope " << p.compressors[0].ratioSlope;
    }
    // The slider's very top as a host sends it.
    ratio->setValueNotifyingHost (1.0f);
    EXPECT_EQ (ratio->getText (1.0f, 0), "Inf:1");
    // With two decimals 24.9999 rounds to 25.00, so the text still differs from that of the true
    // top.
    EXPECT_EQ (ratio->getText (ratio->convertTo0to1 (24.9999f), 0), "25.00:1");
}
} // namespace

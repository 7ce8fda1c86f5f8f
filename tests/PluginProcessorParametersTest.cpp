/*
 * Pins what a host sees of the parameters: their count, order, ids, names and defaults, and the
 * conversion between values and text in both directions. The layout is checked for the two forms
 * of the processor, built with false (host) and true (child). The text tests share one row type;
 * one suite turns its value into text, the other turns its text into a value. JUCE's text calls
 * work on normalised values, so the tests convert from and to plain values around them.
 */
#include "support/CommaLocale.h"
#include "support/ProcessorFixture.h"

namespace
{
using GraveloxTest::plainValue;

// The id at a position is pinned along with the counts, so inserting or moving a parameter fails
// here even if the total stays the same.
TEST (ParameterLayout, CountsAndPositions)
{
    NewProjectAudioProcessor host (false);
    NewProjectAudioProcessor child (true);
    const auto& hostParams = host.getParameters().processor.getParameters();
    const auto& childParams = child.getParameters().processor.getParameters();
    // These stop the test on a wrong size; otherwise idAt could index past the end and dereference
    // a null pointer.
    ASSERT_EQ (hostParams.size(), 188);
    ASSERT_EQ (childParams.size(), 102);

    // Positions count from 1, so position 1 reads params[0].
    auto idAt = [] (const juce::Array<juce::AudioProcessorParameter*>& params, int position)
    { return dynamic_cast<juce::RangedAudioParameter*> (params[position - 1])->paramID; };
    EXPECT_EQ (idAt (hostParams, 1), "threshold");
    EXPECT_EQ (idAt (hostParams, 82), "compressorHarmonics");
    EXPECT_EQ (idAt (hostParams, 83), "mbCount");
    EXPECT_EQ (idAt (hostParams, 85), "mbEnabled2");
    EXPECT_EQ (idAt (hostParams, 88), "mb2_threshold");
    EXPECT_EQ (idAt (hostParams, 96), "mb2_grLimit");
    EXPECT_EQ (idAt (hostParams, 152), "mb5_compressorHarmonics");
    EXPECT_EQ (idAt (hostParams, 153), "scEqGlobalEnabled");
    EXPECT_EQ (idAt (hostParams, 154), "mbDetector1Override");
    EXPECT_EQ (idAt (hostParams, 187), "scEq10_spread");
    EXPECT_EQ (idAt (hostParams, 188), "scEq10_parity");
    // The host has mbCount at position 83. The child lacks the mb parameters, so its scEq1_spread
    // moves up to that place.
    EXPECT_EQ (idAt (childParams, 83), "scEq1_spread");

    EXPECT_EQ (host.getParameters().getParameter ("mbRange1Low"), nullptr);
    for (auto* p : childParams)
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (p)->paramID;
        EXPECT_FALSE (id.startsWith ("mb")) << id;
        // Needs its own check, as this id does not start with "mb" and the test above would let it
        // through.
        EXPECT_NE (id, "scEqGlobalEnabled");
    }
    EXPECT_EQ (child.getParameters().getParameter ("threshold")->getName (100), "Threshold");
    EXPECT_EQ (child.getParameters().getParameter ("compBandLow")->getName (100), "Band 1 - Low Frequency");
    EXPECT_EQ (host.getParameters().getParameter ("mb3_grLimit")->getName (100), "Band 3 - Gain Reduction Limit");
}

// Values are plain, not normalised. For "_en", 0 is on and 2 is off, so point 3 starts active and
// point 5 does not. The tolerance allows for the trip through the normalised float.
TEST (ParameterLayout, SidechainPointDefaults)
{
    NewProjectAudioProcessor p (false);
    struct Case
    {
        const char* id;
        float value;
    };
    const Case cases[] = {
        { "scEq1_type", 0 },  { "scEq1_freq", 20 },    { "scEq2_type", 2 },   { "scEq2_freq", 1000 },
        { "scEq3_type", 3 },  { "scEq3_freq", 10000 }, { "scEq3_en", 0 },     { "scEq5_en", 2 },
        { "scEq5_type", 2 },  { "scEq5_freq", 900 },   { "scEq5_gain", 0 },   { "scEq5_q", 0.8f },
        { "scEq5_order", 2 }, { "scEq5_spread", 75 },  { "scEq5_parity", 0 }, { "scEq10_freq", 1800 }
    };
    for (const auto& c : cases)
        EXPECT_NEAR (plainValue (p, c.id), c.value, 1e-3) << c.id;
}

// name becomes the test suffix and must be unique within a suite. value is plain; text is the
// expected output in ValueToText and the input in TextToValue.
struct TextCase
{
    const char* name;
    const char* id;
    float value;
    const char* text;
};

// Lets GoogleTest print a failing row by name instead of as raw bytes.
std::ostream& operator<< (std::ostream& os, const TextCase& c)
{
    return os << c.name;
}

class ValueToText : public ::testing::TestWithParam<TextCase>
{
};

TEST_P (ValueToText, Reads)
{
    NewProjectAudioProcessor p (false);
    const auto& c = GetParam();
    auto* param = p.getParameters().getParameter (c.id);
    ASSERT_NE (param, nullptr);
    // A maximum length of 0 leaves the text uncut.
    EXPECT_EQ (param->getText (param->convertTo0to1 (c.value), 0), c.text);
    // A host's decimal-comma locale changes nothing, and the text reads back.
    GraveloxTest::ScopedCommaLocale comma (GraveloxTest::commaCLocaleName());
    EXPECT_EQ (param->getText (param->convertTo0to1 (c.value), 0), c.text);
    // Texts without digits, such as "Ultra" or "Inf:1", are not read back here. The grLimit texts
    // are covered by TextToValue instead.
    if (juce::String (c.text).containsAnyOf ("0123456789") && juce::String (c.id) != "grLimit")
    {
        // The margin is 1 % of the value plus a small constant, to allow for rounded text: 0.0501
        // for attack at 5, and 0.0001 for a threshold of 0, where the relative part vanishes.
        EXPECT_NEAR (param->convertFrom0to1 (param->getValueForText (c.text)), c.value,
                     0.01f * std::abs (c.value) + 1e-4f)
            << c.text;
    }
}

// Several texts differ from the stored number. Threshold is shown negated, and attack at five
// times its value, so 5 reads 25.00 ms. For grLimit, 0 reads Unlimited and the other rows read
// 48.1 minus the value: 36.1 gives 12.0 dB.
INSTANTIATE_TEST_SUITE_P (
    Cases, ValueToText,
    ::testing::Values (
        TextCase{ "ThresholdZero", "threshold", 0.0f, "0.0 dB" },
        TextCase{ "ThresholdNegated", "threshold", 20.0f, "-20.0 dB" },
        TextCase{ "BandThreshold", "mb2_threshold", 20.0f, "-20.0 dB" },
        TextCase{ "RatioInf", "ratio", 25.0f, "Inf:1" }, TextCase{ "RatioNearInf", "ratio", 24.99f, "24.99:1" },
        TextCase{ "Ratio4", "ratio", 4.0f, "4.00:1" }, TextCase{ "LimitUnlimited", "grLimit", 0.0f, "Unlimited" },
        TextCase{ "Limit48", "grLimit", 0.1f, "48.0 dB" }, TextCase{ "Limit24", "grLimit", 24.1f, "24.0 dB" },
        TextCase{ "Limit12", "grLimit", 36.1f, "12.0 dB" }, TextCase{ "Limit0", "grLimit", 48.1f, "0.0 dB" },
        TextCase{ "AttackScaled", "attack", 5.0f, "25.00 ms" },
        TextCase{ "DetectorMode", "scDetectorMode", 0.5f, "50.0 %" },
        TextCase{ "Slope", "scEq1_order", 2.0f, "12.0 dB/oct" }, TextCase{ "Q", "scEq1_q", 0.8f, "0.80" },
        TextCase{ "Spread", "scEq1_spread", 75.0f, "75.00" }, TextCase{ "PointGain", "scEq4_gain", -3.5f, "-3.50 dB" },
        TextCase{ "Frequency", "mbDetector2Low", 440.0f, "440.00 Hz" },
        TextCase{ "Quality", "oversampling", 3.0f, "Ultra" }),
    [] (const auto& info) { return std::string (info.param.name); });

// The full text is "25.00 ms"; four characters leave "25.0", without the unit.
TEST (ValueToText, CutToMaximumLength)
{
    NewProjectAudioProcessor p (false);
    auto* attack = p.getParameters().getParameter ("attack");
    EXPECT_EQ (attack->getText (attack->convertTo0to1 (5.0f), 4), "25.0");
}

class TextToValue : public ::testing::TestWithParam<TextCase>
{
};

TEST_P (TextToValue, Parses)
{
    NewProjectAudioProcessor p (false);
    const auto& c = GetParam();
    auto* param = p.getParameters().getParameter (c.id);
    ASSERT_NE (param, nullptr);
    // The text is decoded as UTF-8 because the infinity sign is stored as three bytes.
    EXPECT_NEAR (param->convertFrom0to1 (param->getValueForText (juce::String::fromUTF8 (c.text))), c.value, 1e-4);
}

// Parsing is looser than printing. Threshold gives 12 with or without the minus, letter case does
// not matter for "inf" and "UNLIMITED", and a missing unit is accepted. A grLimit of "60" lies
// beyond the 48 dB end and lands on 0.1, the same value that prints as 48.0 dB. Text without a
// number gives 0 for gain.
INSTANTIATE_TEST_SUITE_P (
    Cases, TextToValue,
    ::testing::Values (
        TextCase{ "RatioInf", "ratio", 25.0f, "inf" }, TextCase{ "RatioInfinitySign", "ratio", 25.0f, "\xe2\x88\x9e" },
        TextCase{ "RatioNumber", "ratio", 4.0f, "4:1" }, TextCase{ "LimitOff", "grLimit", 0.0f, "Off" },
        TextCase{ "LimitUnlimited", "grLimit", 0.0f, "UNLIMITED" }, TextCase{ "Limit12", "grLimit", 36.1f, "12 dB" },
        TextCase{ "Limit60", "grLimit", 0.1f, "60" }, TextCase{ "ThresholdMinus", "threshold", 12.0f, "-12" },
        TextCase{ "ThresholdPlus", "threshold", 12.0f, "12 dB" }, TextCase{ "Attack", "attack", 5.0f, "25 ms" },
        TextCase{ "DetectorMode", "scDetectorMode", 0.5f, "50" }, TextCase{ "Slope", "scEq2_order", 2.0f, "12" },
        TextCase{ "NoNumber", "gain", 0.0f, "loud" }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace

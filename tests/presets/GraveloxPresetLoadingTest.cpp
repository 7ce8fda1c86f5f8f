/*
 * Checks what loading a preset does to the processor's parameters, which files and values are
 * refused with which message, and how reset values are stored and read. Tests usually move
 * parameters off their defaults, write a preset file with put(), call load() and read the result
 * back in plain units. Failures go through expectFailure(), which compares the complete state text
 * before and after, so a partly applied preset is caught. The later tests cover the round trip
 * through writeSnapshot() and the reset values kept as XML text in a state property.
 */
#include "presets/PresetTestSupport.h"

#include <cmath>
#include <sys/stat.h>

namespace
{
using GraveloxTest::PresetProcessorTest;
using namespace GraveloxPresetStore;

class PresetLoading : public PresetProcessorTest
{
protected:
    void SetUp() override
    {
        PresetProcessorTest::SetUp();
        // Recognisable starting values: a successful load has to replace the name, and a failed
        // one must leave both properties exactly as they are here.
        parameters().state.setProperty ("ui_currentPresetName", "Before", nullptr);
        parameters().state.setProperty ("ui_presetResetValues", "<PresetResetValues ratio=\"2\"/>", nullptr);
    }

    // copyState() brings the tree up to date with the live parameter values before copying it, so
    // the text covers parameters as well as properties.
    juce::String stateText() { return parameters().copyState().toXmlString(); }

    // A failed load must leave every value and both "ui_" properties alone.
    void expectFailure (const juce::String& name, const juce::String& message)
    {
        const auto before = stateText();
        // A successful result has an empty message, so matching a non-empty one also proves that
        // the load failed.
        EXPECT_EQ (load (parameters(), name).getErrorMessage(), message) << name;
        EXPECT_EQ (stateText(), before) << name;
    }
};

TEST_F (PresetLoading, InitWithoutFileGivesDefaults)
{
    setPlain ("threshold", 30.0f);
    setPlain ("mb2_ratio", 7.0f);
    setPlain ("oversampling", 3.0f);
    setPlain ("analogRandomness", 60.0f);
    ASSERT_TRUE (load (parameters(), "init").wasOk());
    for (auto* p : processor.getParameters().processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        const auto id = ranged->getParameterID();
        // These three are not reset by a load of Init. Two were moved off their defaults above and
        // are checked below to have kept their values.
        if (id == "oversampling" || id == "filterPhase" || id == "analogRandomness")
            continue;
        EXPECT_FLOAT_EQ (ranged->getValue(), ranged->getDefaultValue()) << id;
    }
    EXPECT_FLOAT_EQ (plain ("oversampling"), 3.0f);
    EXPECT_FLOAT_EQ (plain ("analogRandomness"), 60.0f);
    EXPECT_EQ (parameters().state["ui_currentPresetName"].toString(), "Init");
    const auto reset = parseResetValues (parameters().state);
    ASSERT_NE (reset, nullptr);
    EXPECT_EQ (reset->getStringAttribute ("threshold"), "0.000000000");
}

TEST_F (PresetLoading, InitFileIsReadOnTopOfDefaults)
{
    setPlain ("ratio", 7.0f);
    put ("Init.graveloxpreset", presetText ({ { "threshold", "12" } }));
    ASSERT_TRUE (load (parameters(), "Init").wasOk());
    EXPECT_FLOAT_EQ (plain ("threshold"), 12.0f);
    EXPECT_FLOAT_EQ (plain ("ratio"), defaultOf ("ratio"));

    ASSERT_TRUE (library.getChildFile ("Init.graveloxpreset").deleteFile());
    // The link target is a well-formed preset, so the link itself must cause the refusal. A linked
    // Init is an error and does not count as a missing file, which would give plain defaults.
    ASSERT_TRUE (root.getChildFile ("x").replaceWithText (presetText ({ { "threshold", "12" } })));
    ASSERT_TRUE (root.getChildFile ("x").createSymbolicLink (library.getChildFile ("Init.graveloxpreset"), true));
    expectFailure ("Init", "Unsafe Init preset path.");
}

TEST_F (PresetLoading, BandLayoutComesFromThePresetOrTheDefaults)
{
    setPlain ("ratio", 7.0f);
    setPlain ("mbCount", 3.0f);
    setPlain ("compBandLow", 500.0f);
    setPlain ("mbRange2High", 900.0f);
    setPlain ("mb2_threshold", 22.0f);
    put ("Drums/Only Threshold.graveloxpreset", presetText ({ { "threshold", "18.000000000" } }));
    ASSERT_TRUE (load (parameters(), "drums/only threshold").wasOk());
    EXPECT_FLOAT_EQ (plain ("threshold"), 18.0f);
    EXPECT_FLOAT_EQ (plain ("ratio"), 7.0f);
    // The file sets threshold alone. An ordinary parameter such as ratio then keeps its current
    // value, but the band layout and band settings go back to defaults instead of staying as the
    // previous preset left them.
    for (const char* id : { "mbCount", "compBandLow", "mbRange2High", "mb2_threshold" })
        EXPECT_FLOAT_EQ (plain (id), defaultOf (id)) << id;
    EXPECT_EQ (parameters().state["ui_currentPresetName"].toString(), "Drums/Only Threshold");
}

struct ValueCase
{
    const char* label;
    const char* id;
    const char* text;
    float loaded; // NaN: the load fails naming the identifier
};

std::ostream& operator<< (std::ostream& os, const ValueCase& c)
{
    return os << c.label;
}

class PresetValueRules : public PresetLoading, public ::testing::WithParamInterface<ValueCase>
{
};

TEST_P (PresetValueRules, LoadOrFail)
{
    const auto& c = GetParam();
    // The valid ratio comes first so that a bad second value is tested against a preset that has
    // something to apply: expectFailure() would notice if ratio had already been changed.
    put ("Rules/Case.graveloxpreset", presetText ({ { "ratio", "3" }, { c.id, c.text } }));
    if (std::isnan (c.loaded))
    {
        expectFailure ("Rules/Case", "Preset contains an invalid value for " + juce::String (c.id));
        return;
    }
    ASSERT_TRUE (load (parameters(), "Rules/Case").wasOk());
    EXPECT_NEAR (plain (c.id), c.loaded, 1e-4);
}

const float fails = std::nanf ("");

// Limit text uses a signed scale: the rows fit adding 24.1 to positive and 24.2 to negative
// numbers, so 24 loads as 48.1 and -0.1 as 24.1, while 0 stays 0. A threshold of 65 is pulled down
// to 60, but 71 is too far out and fails. Outer spaces and exponents are accepted; trailing
// letters and inf are not.
INSTANTIATE_TEST_SUITE_P (
    Cases, PresetValueRules,
    ::testing::Values (
        ValueCase{ "Threshold65", "threshold", "65", 60.0f }, ValueCase{ "Threshold71", "threshold", "71", fails },
        ValueCase{ "ThresholdNegative", "threshold", "-1", fails }, ValueCase{ "LimitTop", "grLimit", "24", 48.1f },
        ValueCase{ "LimitDeepest", "grLimit", "-24.1", 0.1f }, ValueCase{ "LimitUnlimited", "grLimit", "0", 0.0f },
        ValueCase{ "LimitBeyond", "grLimit", "24.5", fails }, ValueCase{ "BandLimit", "mb3_grLimit", "-0.1", 24.1f },
        ValueCase{ "DecimalPoint", "release", "134.0", 134.0f }, ValueCase{ "Exponent", "release", "1e2", 100.0f },
        ValueCase{ "Spaces", "release", " 250 ", 250.0f }, ValueCase{ "Letters", "knee", "abc", fails },
        ValueCase{ "Empty", "knee", "", fails }, ValueCase{ "TrailingLetters", "knee", "12abc", fails },
        ValueCase{ "NotFinite", "knee", "inf", fails },
        ValueCase{ "ChoiceOutOfRange", "compressorHarmonics", "5", fails },
        ValueCase{ "WithinTolerance", "drywet", "100.0000005", 100.0f }),
    [] (const auto& info) { return std::string (info.param.label); });

TEST_F (PresetLoading, MissingValueAttributeFails)
{
    // An entry without a value counts as an invalid value, not as an absent parameter.
    put ("Bad.graveloxpreset", "<GraveloxPreset version=\"1\"><Parameter id=\"ratio\"/></GraveloxPreset>");
    expectFailure ("Bad", "Preset contains an invalid value for ratio");
}

TEST_F (PresetLoading, SlopesAreNormalised)
{
    // The lower bound depends on the type given in the same file: an order of 0.1 becomes 1/6 for
    // type 0 but 1 for type 2.
    put ("Slopes.graveloxpreset", presetText ({ { "scEq1_type", "0" },
                                                { "scEq1_order", "0.1" },
                                                { "scEq2_type", "2" },
                                                { "scEq2_order", "0.1" },
                                                { "scEq3_type", "5" },
                                                { "scEq3_order", "2.5" } }));
    ASSERT_TRUE (load (parameters(), "Slopes").wasOk());
    EXPECT_NEAR (plain ("scEq1_order"), 1.0 / 6.0, 1e-6); // High Pass keeps 1/6
    EXPECT_FLOAT_EQ (plain ("scEq2_order"), 1.0f);        // Peak at least 1
    EXPECT_FLOAT_EQ (plain ("scEq3_order"), 3.0f);        // halves round away from zero
}

TEST_F (PresetLoading, MissingAutoTakesTheFactoryDefault)
{
    const auto onlyThreshold = presetText ({ { "threshold", "10" } });
    put ("Drums/Kick Control.graveloxpreset", onlyThreshold);
    put ("Vocals/Smooth Vocal.graveloxpreset", onlyThreshold);
    put ("Mine/Thing.graveloxpreset", onlyThreshold);

    // The three files have the same text without "auto", so the preset name decides: Kick Control
    // switches it off, Smooth Vocal switches it on, and Mine/Thing, which is no factory name,
    // keeps the current value. Each start value is chosen so that a wrong change would show.
    setPlain ("auto", 1.0f);
    ASSERT_TRUE (load (parameters(), "Drums/Kick Control").wasOk());
    EXPECT_FLOAT_EQ (plain ("auto"), 0.0f);
    ASSERT_TRUE (load (parameters(), "Vocals/Smooth Vocal").wasOk());
    EXPECT_FLOAT_EQ (plain ("auto"), 1.0f);
    setPlain ("auto", 0.0f);
    ASSERT_TRUE (load (parameters(), "Mine/Thing").wasOk());
    EXPECT_FLOAT_EQ (plain ("auto"), 0.0f);

    // A value in the file takes precedence over the factory default, which is 0 for this name.
    put ("Drums/Kick Control.graveloxpreset", presetText ({ { "auto", "1" } }));
    ASSERT_TRUE (load (parameters(), "Drums/Kick Control").wasOk());
    EXPECT_FLOAT_EQ (plain ("auto"), 1.0f);
}

TEST_F (PresetLoading, DocumentFailures)
{
    const juce::String unsupported ("Invalid or unsupported preset file.");
    put ("Corrupt.graveloxpreset", "<GraveloxPreset version=\"1\"><Parameter id=");
    put ("Root.graveloxpreset", presetText ({ { "ratio", "3" } }, "OtherPreset"));
    put ("Version.graveloxpreset", presetText ({ { "ratio", "3" } }, "GraveloxPreset", "2"));
    // The document type points at an endless device, so a parser that tried to read it would not
    // return.
    put ("Doctype.graveloxpreset",
         "<?xml version=\"1.0\"?><!DOCTYPE GraveloxPreset SYSTEM \"/dev/zero\"><GraveloxPreset version=\"1\"/>");
    juce::String deep ("<GraveloxPreset version=\"1\">");
    // Nesting this deep could exhaust the stack of a recursive parser; the load has to fail with a
    // message and not crash.
    for (int i = 0; i < 100000; ++i)
        deep << "<a>";
    put ("Deep.graveloxpreset", deep);
    // Valid content padded with 1,048,576 spaces inside the root element, so size is the sole
    // reason to refuse it.
    put ("Huge.graveloxpreset",
         presetText ({ { "ratio", "3" } })
             .replace ("</GraveloxPreset>", juce::String::repeatedString (" ", 1 << 20) + "</GraveloxPreset>"));
    for (const char* name : { "Corrupt", "Root", "Version", "Doctype", "Deep", "Huge" })
        expectFailure (name, unsupported);

    // oversampling is a real parameter, but a preset does not set it, so this well-formed file has
    // nothing to apply.
    put ("Unknown.graveloxpreset", presetText ({ { "makeup", "3" }, { "oversampling", "2" } }));
    expectFailure ("Unknown", "Preset does not contain any valid parameters.");
    expectFailure ("Nowhere/Nothing", "Preset file not found.");
    expectFailure ("a//b", "Invalid preset name.");
    // "~" passes the name rule as an ordinary folder, so the answer is a missing file and not an
    // invalid name.
    expectFailure ("~/x", "Preset file not found.");
}

TEST_F (PresetLoading, LinksAndSpecialFilesAreNotFound)
{
    const auto outside = root.getChildFile ("outside.graveloxpreset");
    ASSERT_TRUE (outside.replaceWithText (presetText ({ { "ratio", "3" } })));
    ASSERT_TRUE (outside.createSymbolicLink (library.getChildFile ("Link.graveloxpreset"), true));
    expectFailure ("Link", "Preset file not found.");

    // Opening a pipe for reading normally blocks until something writes to it, so the file type
    // has to be settled without such an open or the test would hang.
    ASSERT_EQ (mkfifo (library.getChildFile ("Pipe.graveloxpreset").getFullPathName().toRawUTF8(), 0644), 0);
    expectFailure ("Pipe", "Preset file not found."); // must not wait for a writer
}

TEST_F (PresetLoading, OutLeavesTheProcessorAlone)
{
    put ("Out.graveloxpreset", presetText ({ { "ratio", "6" } }));
    const auto before = stateText();
    juce::ValueTree out;
    // With an output tree the loaded values go there, and the live parameters and properties stay
    // unchanged.
    ASSERT_TRUE (load (parameters(), "Out", &out).wasOk());
    EXPECT_EQ (stateText(), before);
    EXPECT_DOUBLE_EQ (valueIn (out, "ratio"), 6.0);
}

TEST_F (PresetLoading, SavedValuesReadBackExactly)
{
    // The two limits fall on either side of zero on the signed file scale: 28.1 corresponds to 4.0
    // and 12.3 to -11.9.
    const std::pair<const char*, float> values[] = {
        { "threshold", 20.2f }, { "ratio", 3.7f },         { "grLimit", 28.1f },    { "mb4_grLimit", 12.3f },
        { "gain", -3.4f },      { "scEq5_freq", 1234.5f }, { "scEq5_order", 2.5f }, { "msMode", 1.0f },
        { "mbCount", 4.0f },    { "mbRange3Low", 777.0f }, { "ahead", 7.25f }
    };
    for (const auto& [id, v] : values)
        setPlain (id, v);
    std::vector<float> saved;
    // Normalised values are kept by position, so the loop at the end must walk the parameters in
    // this same order.
    for (auto* p : processor.getParameters().processor.getParameters())
        saved.push_back (p->getValue());

    const auto file = library.getChildFile ("Round Trip.graveloxpreset");
    ASSERT_TRUE (writeSnapshot (parameters(), parameters().copyState(), file, false).wasOk());
    // Loading Init in between moves the values away, so the second load has to bring them back
    // from the file.
    ASSERT_TRUE (load (parameters(), "Init").wasOk());
    ASSERT_TRUE (load (parameters(), "Round Trip").wasOk());

    size_t i = 0;
    for (auto* p : processor.getParameters().processor.getParameters())
        EXPECT_FLOAT_EQ (p->getValue(), saved[i++]) << dynamic_cast<juce::RangedAudioParameter*> (p)->getParameterID();
}

TEST_F (PresetLoading, ResetValuesAreSnappedAndStored)
{
    auto state = parameters().copyState();
    setIn (state, "threshold", 18.04);
    setIn (state, "grLimit", 48.1);
    setIn (state, "mb2_grLimit", 24.1);
    setIn (state, "ratio", 1000.0);
    setIn (state, "analogRandomness", 50.0);
    // The parameters supply the ranges and the property is written into the copied tree. Values
    // are snapped and clamped first: 18.04 becomes 18 and a ratio of 1000 becomes 25. Limits go
    // back to the signed scale, so 48.1 is written as 24 and 24.1 as -0.1.
    storeResetValues (parameters(), state);

    const auto text = state["ui_presetResetValues"].toString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PresetResetValues "));
    const auto xml = parseResetValues (state);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("threshold"), "18.000000000");
    EXPECT_EQ (xml->getStringAttribute ("grLimit"), "24.000000000");
    EXPECT_EQ (xml->getStringAttribute ("mb2_grLimit"), "-0.100000000");
    EXPECT_EQ (xml->getStringAttribute ("ratio"), "25.000000000");
    EXPECT_FALSE (xml->hasAttribute ("oversampling"));
    EXPECT_FALSE (xml->hasAttribute ("filterPhase"));
    EXPECT_FALSE (xml->hasAttribute ("analogRandomness"));

    auto& limit = *parameters().getParameter ("grLimit");
    auto& band = *parameters().getParameter ("mb2_grLimit");
    // resetValue() returns a normalised value: the stored 24 means 48.1, the top of the range,
    // hence 1.
    EXPECT_FLOAT_EQ (resetValue (limit, "grLimit", xml.get()), 1.0f);
    EXPECT_FLOAT_EQ (band.convertFrom0to1 (resetValue (band, "mb2_grLimit", xml.get())), 24.1f);
}

TEST_F (PresetLoading, ResetValueFallsBackToTheDefault)
{
    auto& knee = *parameters().getParameter ("knee");
    const auto fallback = knee.getDefaultValue();
    EXPECT_FLOAT_EQ (resetValue (knee, "knee", nullptr), fallback);
    // An attribute that is absent, not a number, empty or not finite gives the default, with no
    // error.
    for (const char* text : { "<PresetResetValues ratio=\"2\"/>", "<PresetResetValues knee=\"abc\"/>",
                              "<PresetResetValues knee=\"\"/>", "<PresetResetValues knee=\"inf\"/>" })
    {
        const auto xml = parseXmlText (text);
        ASSERT_NE (xml, nullptr);
        EXPECT_FLOAT_EQ (resetValue (knee, "knee", xml.get()), fallback) << text;
    }
    // A finite number beyond the range is clamped to the top instead of falling back to the
    // default.
    const auto clamped = parseXmlText ("<PresetResetValues knee=\"99\"/>");
    EXPECT_FLOAT_EQ (resetValue (knee, "knee", clamped.get()), 1.0f);

    // Text from a project goes through the same guard.
    juce::ValueTree state ("Parameters");
    // The element itself is well formed and holds a usable knee value, so the document type alone
    // must lead to the null result.
    state.setProperty ("ui_presetResetValues", "<!DOCTYPE x [<!ENTITY a \"b\">]><PresetResetValues knee=\"3\"/>",
                       nullptr);
    EXPECT_EQ (parseResetValues (state), nullptr);
}
} // namespace

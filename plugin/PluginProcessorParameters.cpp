/*
 * Builds the parameter layout, either for the main instance or for a band child. Float parameters
 * take their unit, scale and text conversion from a key, and every parameter is wrapped so that
 * invalid host values are replaced. createParameters adds the shared settings first and records
 * each one, then makes the copies for bands 2 to 5 from these records, so ranges and defaults stay
 * equal. The records must therefore be complete before the copies are made.
 */
#include "GraveloxNumberText.h"
#include "PluginProcessor.h"

#include <cmath>

namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
using Range = juce::NormalisableRange<float>;

/** A parameter that takes any normalised value a host sends as its nearest valid one: NaN as its
    default, anything else clamped into 0..1. JUCE 7 passes NaN through its range conversions (a
    choice turns it into a garbage index) and keeps its value handling private, so the parameter
    listens to itself and replaces such a value as soon as it is announced; every host and state path
    announces. */
template <typename Base> class FiniteParameter final : public Base, private juce::AudioProcessorParameter::Listener
{
public:
    template <typename... Args>
    explicit FiniteParameter (Args&&... args)
        : Base (std::forward<Args> (args)...)
    {
        // Registered for the parameter's whole life; the destructor takes the listener off again.
        this->addListener (this);
    }

    ~FiniteParameter() override { this->removeListener (this); }

private:
    void parameterValueChanged (int, float newValue) override
    {
        // NaN fails both comparisons, so it falls through to the replacement along with values
        // outside the range.
        if (newValue >= 0.0f && newValue <= 1.0f)
            return;
        // Going through the base class reaches getDefaultValue, which the JUCE parameter classes
        // declare private.
        const auto& self = static_cast<const juce::AudioProcessorParameter&> (*this);
        // This announces again and re-enters the method with a valid value, which returns at the
        // first test, so the recursion ends after one step. A value of 1.7 becomes 1.
        this->setValueNotifyingHost (std::isnan (newValue) ? self.getDefaultValue()
                                                           : juce::jlimit (0.0f, 1.0f, newValue));
    }

    void parameterGestureChanged (int, bool) override {}
};

using FloatParameter = FiniteParameter<juce::AudioParameterFloat>;
using ChoiceParameter = FiniteParameter<juce::AudioParameterChoice>;
using BoolParameter = FiniteParameter<juce::AudioParameterBool>;
using IntParameter = FiniteParameter<juce::AudioParameterInt>;

/** Unit, display scale and decimals of a float parameter, chosen from its key. */
struct Display
{
    juce::String unit;
    // Factor from the stored to the displayed value; typed text is divided by it.
    float scale = 1.0f;
    int decimals = 2;
};

// Keys without a rule get no unit, scale 1 and two decimals. Band copies pass the key of their
// global parameter and so follow the same rules.
Display displayFor (const juce::String& key)
{
    // Thresholds are stored as positive numbers and shown negative: 18 reads as -18.0 dB.
    if (key == "threshold")
        return { "dB", -1.0f, 1 };
    // The stored attack is a fifth of the time shown, so 5 reads as 25.00 ms.
    if (key == "attack")
        return { "ms", 5.0f, 2 };
    if (key == "release" || key == "ahead")
        return { "ms", 1.0f, 2 };
    if (key == "scDetectorMode")
        return { "%", 100.0f, 1 };
    if (key == "saturation" || key == "drywet" || key == "link" || key == "scMix" || key == "analogRandomness")
        return { "%", 1.0f, 1 };
    if (key == "gain" || key == "knee" || key == "grLimit" || key.endsWith ("_gain"))
        return { "dB", 1.0f, 2 };
    // The override switch shares its prefix with the detector edges but is no frequency, so it is
    // excluded.
    if (key == "compBandLow" || key == "compBandHigh" || key.endsWith ("_freq") || key.startsWith ("mbRange") ||
        (key.startsWith ("mbDetector") && ! key.endsWith ("Override")))
        return { "Hz", 1.0f, 2 };
    if (key.endsWith ("_order"))
        return { "dB/oct", 6.0f, 1 };
    return {};
}

double roundToTenth (double x)
{
    return std::round (x * 10.0) / 10.0;
}

// A maximumLength of 0 or less means no limit.
juce::String valueToText (const juce::String& key, const Display& d, float v, int maximumLength)
{
    juce::String text;
    if (key == "ratio")
    {
        text = v >= NewProjectAudioProcessor::ratioLimitingFrom ? juce::String ("Inf:1")
                                                                : GraveloxNumberText::fixed (v, 2) + ":1";
    }
    else if (key == "grLimit")
    {
        const double value = (double)v;
        // The limit is stored upside down: 0 is unlimited, 0.1 shows 48.0 dB, 12.1 shows 36.0 dB
        // and 48.1 shows 0.0 dB. Rounding to a tenth hides the float error of the subtraction.
        if (value < 0.05)
            text = "Unlimited";
        else
            text = GraveloxNumberText::fixed (roundToTenth (std::min (std::max (48.1 - value, 0.0), 48.0)), 1) + " dB";
    }
    else
    {
        // Zero is handled apart, because the threshold's scale of -1 would turn it into negative
        // zero.
        const float x = v == 0.0f ? 0.0f : v * d.scale;
        text = GraveloxNumberText::fixed (x, d.decimals);
        if (d.unit.isNotEmpty())
            text << " " << d.unit;
    }
    if (maximumLength > 0)
        text = text.substring (0, maximumLength);
    return text;
}

// The reverse of valueToText. Text that does not start with a number reads as 0.
float textToValue (const juce::String& key, const Display& d, const juce::String& text)
{
    const double n = text.trim().getDoubleValue();
    // Infinity, written out or as a symbol, maps to 25, the top of the ratio range.
    if (key == "ratio" && (text.containsIgnoreCase ("inf") || text.contains (juce::String::fromUTF8 ("\xe2\x88\x9e"))))
        return 25.0f;
    if (key == "grLimit")
    {
        if (text.containsIgnoreCase ("unlimited") || text.containsIgnoreCase ("off"))
            return 0.0f;
        // The sign is ignored and the amount capped at 48, so a typed number gives 0.1 or more and
        // cannot turn into the stored 0 for unlimited. Typing 36 gives 12.1.
        const double a = std::min (std::abs (n), 48.0);
        return (float)roundToTenth (48.1 - a);
    }
    if (key == "threshold")
        return (float)std::abs (n);
    return (float)(n / d.scale);
}

/** One float parameter; key selects its unit and text rules. */
std::unique_ptr<FloatParameter> makeFloat (const juce::String& id, const juce::String& name, Range range,
                                           float defaultValue, const juce::String& key)
{
    const auto d = displayFor (key);
    auto attributes =
        juce::AudioParameterFloatAttributes()
            .withLabel (d.unit)
            .withStringFromValueFunction ([key, d] (float v, int m) { return valueToText (key, d, v, m); })
            .withValueFromStringFunction ([key, d] (const juce::String& t) { return textToValue (key, d, t); });
    return std::make_unique<FloatParameter> (juce::ParameterID{ id, 0 }, name, range, defaultValue, attributes);
}

/** What a band copy needs to know of its global parameter. */
struct GlobalSpec
{
    enum class Kind
    {
        floating,
        choice,
        toggle
    };
    juce::String id;
    juce::String childName; // name without the "Band 1 - " prefix
    Kind kind = Kind::floating;
    Range range;
    // Also holds a choice as its index and a toggle as 0 or 1.
    float defaultValue = 0.0f;
    juce::StringArray choices;
};

// An interval of 0 leaves the range continuous. A skew below 1 gives the low end more travel: from
// 20 to 20000 with skew 0.33, the middle of the control is near 2466 Hz.
Range range (float lo, float hi, float interval, float skew)
{
    return Range (lo, hi, interval, skew);
}

const juce::StringArray sidechainTypes{ "High Pass", "Low Shelf", "Peak", "High Shelf", "Low Pass", "Harmonic Peak" };
} // namespace

// With bandChild set, the multi-band settings are left out and the band settings keep their plain
// names. Ids are the same in both kinds of instance for the settings they share.
juce::AudioProcessorValueTreeState::ParameterLayout NewProjectAudioProcessor::createParameters (bool bandChild)
{
    Layout layout;
    std::vector<GlobalSpec> globals;

    // Read once while the layout is built, so a later change of the preference does not move the
    // default of existing parameters.
    const bool autoDefault = preferences->autoGainAtStartup;

    // In the main instance the shared band settings belong to band 1, so only there they get its
    // prefix.
    auto hostName = [bandChild] (const juce::String& name, bool bandSetting)
    { return (bandSetting && ! bandChild) ? "Band 1 - " + name : name; };

    auto addFloat = [&] (const juce::String& id, const juce::String& name, Range r, float def)
    {
        const bool bandSetting = GraveloxMB::isBandKey (id);
        layout.add (makeFloat (id, hostName (name, bandSetting), r, def, id));
        // The plain name is recorded without the prefix, because each band copy puts its own in
        // front.
        globals.push_back ({ id, name, GlobalSpec::Kind::floating, r, def, {} });
    };
    auto addChoice = [&] (const juce::String& id, const juce::String& name, const juce::StringArray& choices, int def)
    {
        const bool bandSetting = GraveloxMB::isBandKey (id);
        layout.add (
            std::make_unique<ChoiceParameter> (juce::ParameterID{ id, 0 }, hostName (name, bandSetting), choices, def));
        globals.push_back ({ id, name, GlobalSpec::Kind::choice, {}, (float)def, choices });
    };
    auto addToggle = [&] (const juce::String& id, const juce::String& name, bool def)
    {
        const bool bandSetting = GraveloxMB::isBandKey (id);
        layout.add (std::make_unique<BoolParameter> (juce::ParameterID{ id, 0 }, hostName (name, bandSetting), def));
        globals.push_back ({ id, name, GlobalSpec::Kind::toggle, {}, def ? 1.0f : 0.0f, {} });
    };

    addFloat ("threshold", "Threshold", range (0.0f, 60.0f, 0.1f, 0.63092977f), 0.0f);
    addFloat ("ratio", "Ratio", range (1.0f, 25.0f, 0.0001f, 0.23f), 25.0f);
    addFloat ("attack", "Attack", range (0.02f, 100.0f, 0.001f, 0.3007946f), 5.0f);
    addFloat ("release", "Release", range (1.0f, 2000.0f, 0.001f, 0.18690355f), 30.0f);
    addFloat ("saturation", "Saturation", range (0.0f, 100.0f, 0.01f, 1.0f), 50.0f);
    addFloat ("drywet", "Dry/Wet", range (0.0f, 100.0f, 0.01f, 1.0f), 100.0f);
    addFloat ("link", "Link", range (0.0f, 100.0f, 0.01f, 1.0f), 100.0f);
    addFloat ("gain", "Gain", range (-24.0f, 24.0f, 0.1f, 1.0f), 0.0f);
    addToggle ("power", "Power", true);
    addChoice ("oversampling", "Quality", { "Eco", "Good", "Better", "Ultra" }, 1);
    addChoice ("filterPhase", "Filter Phase", { "Linear Phase", "Minimum Phase" }, 0);
    addFloat ("analogRandomness", "Randomness", range (0.0f, 100.0f, 0.1f, 1.0f), 25.0f);
    // The top is 48.1 and not 48, because the text shows 48.1 minus the stored value and needs
    // that end to reach 0.0 dB.
    addFloat ("grLimit", "Gain Reduction Limit", range (0.0f, 48.1f, 0.1f, 1.0f), 0.0f);
    addFloat ("knee", "Knee", range (0.0f, 36.0f, 0.1f, 1.0f), 32.0f);
    addFloat ("ahead", "Ahead", range (0.0f, 25.0f, 0.01f, 1.0f), 4.0f);
    addChoice ("msMode", "Channels", { "Stereo", "M/S" }, 0);
    addToggle ("auto", "Auto Gain", autoDefault);
    addFloat ("scMix", "Sidechain Source", range (0.0f, 100.0f, 0.01f, 1.0f), 0.0f);
    addFloat ("scDetectorMode", "Sidechain Mode", range (0.0f, 1.0f, 0.001f, 0.43067655f), 0.0f);
    // Band 1's edges carry the band name in both kinds of instance.
    addFloat ("compBandLow", "Band 1 - Low Frequency", range (20.0f, 20000.0f, 0.0f, 0.33f), 20.0f);
    addFloat ("compBandHigh", "Band 1 - High Frequency", range (20.0f, 20000.0f, 0.0f, 0.33f), 20000.0f);

    for (int n = 1; n <= 10; ++n)
    {
        const auto stem = "scEq" + juce::String (n);
        const auto name = "Sidechain EQ " + juce::String (n) + " ";
        // Filter 1 starts as High Pass, filter 3 as High Shelf and the others as Peak. Only the
        // first three start switched on; filters 4 to 10 are spread from 720 to 1800 Hz in steps
        // of 180.
        const int typeDefault = n == 1 ? 0 : (n == 3 ? 3 : 2);
        const float freqDefault = n == 1 ? 20.0f : (n == 2 ? 1000.0f : (n == 3 ? 10000.0f : (float)n * 180.0f));
        addChoice (stem + "_en", name + "State", { "On", "Muted", "Off" }, n <= 3 ? 0 : 2);
        addChoice (stem + "_type", name + "Type", sidechainTypes, typeDefault);
        addFloat (stem + "_freq", name + "Frequency", range (20.0f, 20000.0f, 0.0f, 0.35f), freqDefault);
        addFloat (stem + "_gain", name + "Gain", range (-24.0f, 24.0f, 0.01f, 1.0f), 0.0f);
        addFloat (stem + "_q", name + "Q", range (0.1f, 18.0f, 0.001f, 0.35f), 0.8f);
        // Stored in units of 6 dB per octave: the default 2 shows as 12.0 dB/oct, the lowest value
        // as 1.0 and the highest as 384.0.
        addFloat (stem + "_order", name + "Slope", range (0.16666667f, 64.0f, 0.016666668f, 1.0f), 2.0f);
    }

    addChoice ("compressorHarmonics", "Compressor Style", { "Clean", "Warm", "Punch", "Vintage", "Fat" }, 0);

    if (! bandChild)
    {
        layout.add (std::make_unique<IntParameter> (juce::ParameterID{ "mbCount", 0 }, "Multi-band Count", 1, 5, 1));
        layout.add (std::make_unique<BoolParameter> (juce::ParameterID{ "mbEnabled1", 0 }, "Band 1 - Enabled", true));

        // band counts from 0 while ids and names count from 1, so this loop makes bands 2 to 5.
        for (int band = 1; band < 5; ++band)
        {
            const juce::String n (band + 1);
            const auto prefix = "Band " + n + " - ";
            layout.add (
                std::make_unique<BoolParameter> (juce::ParameterID{ "mbEnabled" + n, 0 }, prefix + "Enabled", true));
            for (const bool high : { false, true })
            {
                const auto id = GraveloxMB::rangeId (band, high);
                layout.add (makeFloat (id, prefix + (high ? "High Frequency" : "Low Frequency"),
                                       range (20.0f, 20000.0f, 0.0f, 0.33f), high ? 20000.0f : 20.0f, id));
            }

            // For band index 1, the record of threshold becomes Band 2 - Threshold with an id from
            // bandId. Passing g.id as the key keeps the display rules of the original.
            for (const auto& g : globals)
            {
                if (! GraveloxMB::isBandKey (g.id))
                    continue;
                const auto id = GraveloxMB::bandId (band, g.id);
                const auto name = prefix + g.childName;
                switch (g.kind)
                {
                    case GlobalSpec::Kind::floating:
                        layout.add (makeFloat (id, name, g.range, g.defaultValue, g.id));
                        break;
                    case GlobalSpec::Kind::choice:
                        layout.add (std::make_unique<ChoiceParameter> (juce::ParameterID{ id, 0 }, name, g.choices,
                                                                       (int)g.defaultValue));
                        break;
                    case GlobalSpec::Kind::toggle:
                        layout.add (
                            std::make_unique<BoolParameter> (juce::ParameterID{ id, 0 }, name, g.defaultValue > 0.5f));
                        break;
                }
            }
        }

        layout.add (std::make_unique<BoolParameter> (juce::ParameterID{ "scEqGlobalEnabled", 0 },
                                                     "Sidechain EQ Enabled", true));

        // Unlike the loop above, this one includes band index 0, since no detector range was added
        // for it before.
        for (int band = 0; band < 5; ++band)
        {
            const juce::String n (band + 1);
            const auto prefix = "Band " + n + " - Detector ";
            layout.add (std::make_unique<BoolParameter> (juce::ParameterID{ GraveloxMB::detectorOverrideId (band), 0 },
                                                         prefix + "Independent Range", false));
            const auto lowId = "mbDetector" + n + "Low";
            const auto highId = "mbDetector" + n + "High";
            layout.add (
                makeFloat (lowId, prefix + "Low Frequency", range (20.0f, 20000.0f, 0.0f, 0.33f), 20.0f, lowId));
            layout.add (
                makeFloat (highId, prefix + "High Frequency", range (20.0f, 20000.0f, 0.0f, 0.33f), 20000.0f, highId));
        }
    }

    // Added directly and not through addFloat or addChoice, so these are not recorded. They exist
    // in both kinds of instance and come last in the layout. No display rule matches the spread
    // key, so 75 shows as 75.00 without a unit.
    for (int n = 1; n <= 10; ++n)
    {
        const auto stem = "scEq" + juce::String (n);
        const auto name = "Sidechain EQ " + juce::String (n) + " ";
        layout.add (
            makeFloat (stem + "_spread", name + "Spread", range (0.0f, 100.0f, 0.1f, 1.0f), 75.0f, stem + "_spread"));
        layout.add (std::make_unique<ChoiceParameter> (juce::ParameterID{ stem + "_parity", 0 },
                                                       name + "Harmonics Mode",
                                                       juce::StringArray{ "Both", "Odd", "Even" }, 0));
    }

    return layout;
}

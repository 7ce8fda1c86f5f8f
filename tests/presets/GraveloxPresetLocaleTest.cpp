// Preset files, markers and reset values under a host's decimal-comma locale: the same bytes as under the
// classic locale, and readable again.
#include "PresetInstallSupport.h"
#include "support/CommaLocale.h"

#include <regex>

namespace
{
using namespace GraveloxTest;
using Files = std::map<juce::String, juce::String>;

// The case table's function pointers take a PresetLocale&, while the fixture's base needs
// LocaleCase, so one of the two has to be declared ahead of the other.
class PresetLocale;

struct LocaleCase
{
    const char* name;
    bool cLocaleToo; // the C locale's numbers as well as the global C++ locale
    // Runs twice per case, first under the classic locale and then under the comma locale, and
    // returns what it wrote as text by name. The two maps must be equal.
    Files (*produce) (PresetLocale&);
    // Runs on the comma-locale output while that locale is still set, so the reading side is
    // tested under it too.
    void (*readBack) (PresetLocale&, const Files&);
};

// Googletest finds this overload by argument lookup; without it a failing case would be printed as
// the raw bytes of its pointers.
void PrintTo (const LocaleCase& c, std::ostream* os)
{
    *os << c.name;
}

// The functions in the case table work on the fixture from outside, so the using-declarations
// below make the helpers they need from PresetInstall public.
class PresetLocale : public PresetInstall, public ::testing::WithParamInterface<LocaleCase>
{
public:
    // Empties the library, markers included. Without this the second run would find the first
    // run's files and markers and could end up comparing leftovers.
    void fresh()
    {
        ASSERT_TRUE (library.deleteRecursively());
        ASSERT_TRUE (library.createDirectory().wasOk());
    }

    void setSound()
    {
        setPlain ("threshold", 18.0f);
        setPlain ("ratio", 2.5f);
        setPlain ("release", 22.637f);
        setPlain ("grLimit", 48.1f);
        setPlain ("compBandHigh", 19850.0f); // a thousands separator would show here
    }

    using PresetInstall::install;
    using PresetInstall::markAllBut;
    using PresetInstall::marker;
    using PresetInstall::parameters;
    using PresetInstall::plain;
    using PresetInstall::presetFile;
    using PresetInstall::presetText;
    using PresetInstall::put;
    using PresetInstall::setPlain;
    using PresetInstall::snapshotOfLibrary;
    using PresetInstall::valueIn;
    using PresetInstall::valueText;
};

// Every value a writer produced: nine decimals, the framework's whole-number double form, or an integer.
void expectPlainNumbers (const Files& files)
{
    // The whole value has to match, so "2,500000000" and "19.850,000000000" fail, and so does a
    // shortened "2.5".
    const std::regex number (R"(-?[0-9]+(\.[0-9]{9}|\.0)?)");
    const std::regex attribute (R"rx(([A-Za-z0-9_]+)="([^"]*)")rx");
    for (const auto& [name, text] : files)
    {
        const auto s = text.toStdString();
        for (std::sregex_iterator it (s.begin(), s.end(), attribute), end; it != end; ++it)
        {
            const auto key = (*it)[1].str(), value = (*it)[2].str();
            if (key == "id" || key == "version" || key == "encoding")
                continue;
            EXPECT_TRUE (std::regex_match (value, number)) << name << ": " << key << "=" << value;
        }
    }
}

Files save (PresetLocale& t)
{
    t.setSound();
    auto state = t.parameters().copyState();
    const auto file = t.presetFile ("User/Locale Test");
    // fresh() leaves the library without subfolders, so User has to be made before the write.
    EXPECT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    EXPECT_TRUE (writeSnapshot (t.parameters(), state, file, false).wasOk());
    return t.snapshotOfLibrary();
}

void loadSave (PresetLocale& t, const Files& files)
{
    const auto& text = files.at ("User/Locale Test.graveloxpreset");
    // The numbers the file format gives for these values.
    EXPECT_TRUE (text.contains ("<Parameter id=\"threshold\" value=\"18.000000000\"/>"));
    EXPECT_TRUE (text.contains ("<Parameter id=\"ratio\" value=\"2.500000000\"/>"));
    // grLimit goes to disk on the stored scale: the parameter value 48.1 less 24.1 is 24.
    EXPECT_TRUE (text.contains ("<Parameter id=\"grLimit\" value=\"24.000000000\"/>"));
    EXPECT_TRUE (text.contains ("<Parameter id=\"compBandHigh\" value=\"19850.000000000\"/>"));
    // Moved away from the saved values, so that only a real load can bring 2.5 and 18 back.
    t.setPlain ("ratio", 4.0f);
    t.setPlain ("threshold", 0.0f);
    ASSERT_TRUE (load (t.parameters(), "User/Locale Test").wasOk());
    EXPECT_EQ (t.plain ("ratio"), 2.5f);
    EXPECT_EQ (t.plain ("threshold"), 18.0f);
    EXPECT_EQ (t.plain ("compBandHigh"), 19850.0f);
}

Files factory (PresetLocale& t)
{
    EXPECT_TRUE (t.install().wasOk());
    return t.snapshotOfLibrary();
}

void loadFactory (PresetLocale& t, const Files& files)
{
    int presets = 0;
    for (const auto& [name, text] : files)
    {
        if (! name.endsWith (".graveloxpreset"))
            continue;
        ++presets;
        juce::ValueTree out;
        // The suffix .graveloxpreset has 15 characters, so "Drums/Hot Snare.graveloxpreset" is
        // loaded as "Drums/Hot Snare".
        const auto result = load (t.parameters(), name.dropLastCharacters (15), &out);
        EXPECT_TRUE (result.wasOk()) << name << ": " << result.getErrorMessage();
    }
    EXPECT_EQ (presets, 65);
    EXPECT_EQ (files.at (".bundled-presets-v12"), "Gravelox bundled presets installed (v12)\r\n");
}

// Versions 7, 24 and 26 over files an earlier release wrote: nine-decimal and framework double forms.
Files upgrades (PresetLocale& t)
{
    // With the other markers in place, the install runs just these three steps and does not write
    // the factory files.
    t.markAllBut ({ 7, 24, 26 });
    t.put ("Drums/Hot Snare.graveloxpreset", PresetLocale::presetText ({ { "grLimit", "14.000000000" },
                                                                         { "mbCount", "1" },
                                                                         { "compBandLow", "20.000000000" },
                                                                         { "compBandHigh", "20000.000000000" } }));
    t.put ("Vocals/Precision De-Esser.graveloxpreset",
           PresetLocale::presetText (
               { { "mbCount", "1" }, { "compBandLow", "4500.000000000" }, { "compBandHigh", "11000.000000000" } }));
    EXPECT_TRUE (t.install().wasOk());
    return t.snapshotOfLibrary();
}

void loadUpgrades (PresetLocale& t, const Files&)
{
    const auto hot = t.presetFile ("Drums/Hot Snare");
    EXPECT_EQ (PresetLocale::valueText (hot, "grLimit"), "6.000000000");
    // The band edges come out in the framework's double form and the limit above with nine
    // decimals, so both ways of writing numbers are covered.
    EXPECT_EQ (PresetLocale::valueText (hot, "compBandLow"), "134.0");
    EXPECT_EQ (PresetLocale::valueText (hot, "compBandHigh"), "19850.0");
    EXPECT_EQ (PresetLocale::valueText (t.presetFile ("Vocals/Precision De-Esser"), "compBandHigh"), "14000.0");
    juce::ValueTree out;
    ASSERT_TRUE (load (t.parameters(), "Drums/Hot Snare", &out).wasOk());
    EXPECT_NEAR (PresetLocale::valueIn (out, "compBandLow"), 134.0, 1e-3);
}

Files resetValues (PresetLocale& t)
{
    t.setSound();
    auto state = t.parameters().copyState();
    storeResetValues (t.parameters(), state);
    // This text lives in a state property and not in a file, so a map with a single entry carries
    // it through the same comparison.
    return { { "ui_presetResetValues", state.getProperty ("ui_presetResetValues").toString() } };
}

void readResetValues (PresetLocale& t, const Files& files)
{
    const auto& text = files.at ("ui_presetResetValues");
    EXPECT_TRUE (text.contains ("ratio=\"2.500000000\""));
    EXPECT_TRUE (text.contains ("grLimit=\"24.000000000\""));
    const auto xml = parseXmlText (text);
    ASSERT_NE (xml, nullptr);
    for (const auto& [id, plain] : { std::pair{ "ratio", 2.5f }, { "threshold", 18.0f }, { "grLimit", 48.1f } })
    {
        auto& p = *t.parameters().getParameter (id);
        // resetValue gives a normalised value, hence the conversion of the plain one. For grLimit
        // the text holds 24 and the result must match 48.1, so the reader has to undo the stored
        // scale.
        EXPECT_FLOAT_EQ (resetValue (p, id, xml.get()), p.convertTo0to1 (plain)) << id;
    }
}

TEST_P (PresetLocale, SameBytesAsUnderTheClassicLocaleAndReadBack)
{
    const auto& c = GetParam();
    std::string cLocale;
    if (c.cLocaleToo)
    {
        cLocale = commaCLocaleName();
        if (cLocale.empty())
            GTEST_SKIP() << "no decimal-comma C locale on this machine (de_DE not generated)";
    }

    fresh();
    const auto classic = c.produce (*this);
    ASSERT_FALSE (classic.empty());
    // Checking the classic output covers both runs, because the comma output has to equal it
    // below.
    expectPlainNumbers (classic);

    fresh();
    Files comma;
    {
        // An empty name changes the global C++ locale only and leaves the C locale classic.
        ScopedCommaLocale scoped (cLocale);
        comma = c.produce (*this);
        c.readBack (*this, comma);
    }
    EXPECT_EQ (comma, classic);
}

// Each producer appears once per locale mode. The name becomes part of the test's name, so it has
// to be unique and made of letters and digits.
const LocaleCase localeCases[] = {
    { "Save", false, save, loadSave },
    { "SaveCLocaleToo", true, save, loadSave },
    { "FactoryInstallation", false, factory, loadFactory },
    { "FactoryInstallationCLocaleToo", true, factory, loadFactory },
    { "UpgradeSteps", false, upgrades, loadUpgrades },
    { "UpgradeStepsCLocaleToo", true, upgrades, loadUpgrades },
    { "ResetValues", false, resetValues, readResetValues },
    { "ResetValuesCLocaleToo", true, resetValues, readResetValues },
};

INSTANTIATE_TEST_SUITE_P (Numbers, PresetLocale, ::testing::ValuesIn (localeCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (PresetNumberText, FormatsWithoutTheGlobalLocale)
{
    ScopedCommaLocale scoped ("");
    EXPECT_EQ (formatValue (20000.0), "20000.000000000");
    // 20.2f widened to double is about 20.200000763, and the text must show that value and not a
    // shortened 20.2.
    EXPECT_EQ (formatValue ((double)20.2f), "20.200000763");
    EXPECT_EQ (formatValue (-0.0), "0.000000000");
    // The C library's classic "%.9f" (the C locale stays classic here) as the reference rounding.
    for (const double v : { -13.14, 0.0000000004, 2.0000000005, 1799.999877930, 48.1 - 24.1, 1.0e15 / 3.0 })
    {
        char expected[64];
        std::snprintf (expected, sizeof (expected), "%.9f", v);
        EXPECT_EQ (formatValue (v), juce::String (expected)) << expected;
    }
    EXPECT_EQ (parseNumber ("2.500000000"), 2.5);
    // A decimal comma gives NaN, rather than 2.5 or a number cut off at 2, even while a comma
    // locale is active.
    EXPECT_TRUE (std::isnan (parseNumber ("2,500000000")));
}
} // namespace

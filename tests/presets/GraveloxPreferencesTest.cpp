#include "presets/GraveloxPreferences.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
juce::File settingsFile()
{
    return juce::File ("~/Torvindal/Gravelox.settings");
}

/** Each test starts without a preferences file and without a live preferences object. */
class Preferences : public ::testing::Test
{
protected:
    void SetUp() override { settingsFile().getParentDirectory().deleteRecursively(); }
    void TearDown() override { settingsFile().getParentDirectory().deleteRecursively(); }

    static void writeSettings (std::initializer_list<std::pair<const char*, juce::var>> values)
    {
        juce::PropertiesFile file (GraveloxPreferences::fileOptions());
        for (const auto& [key, value] : values)
            file.setValue (key, value);
        ASSERT_TRUE (file.save());
    }
};

TEST_F (Preferences, DefaultsWithoutFileAndFlagsWritten)
{
    juce::SharedResourcePointer<GraveloxPreferences> prefs;
    EXPECT_FLOAT_EQ (prefs->graphics.brightness, 1.1f);
    EXPECT_FLOAT_EQ (prefs->graphics.contrast, 0.96f);
    EXPECT_TRUE (prefs->graphics.automaticFps);
    EXPECT_EQ (prefs->graphics.manualFps, 144);
    EXPECT_EQ (prefs->graphics.knobValuesMode, 0);
    EXPECT_EQ (prefs->graphics.editorWidth, 940);
    EXPECT_EQ (prefs->graphics.editorHeight, 416);
    EXPECT_EQ (prefs->defaultQuality, 1);
    EXPECT_TRUE (prefs->autoGainAtStartup);

    juce::PropertiesFile onDisk (GraveloxPreferences::fileOptions());
    for (const char* flag :
         { "graphics.neutralContrastMigration", "graphics.contrast98Migration", "graphics.contrast95Migration",
           "graphics.contrast94Migration", "graphics.contrast93Migration", "graphics.contrast97DefaultMigration",
           "graphics.contrast96DefaultMigration", "graphics.brightness110DefaultMigration" })
        EXPECT_TRUE (onDisk.getBoolValue (flag, false)) << flag;
}

TEST_F (Preferences, ClampedOnRead)
{
    writeSettings ({ { "graphics.manualFps", 500 },
                     { "graphics.knobValuesMode", -3 },
                     { "graphics.editorWidth", 100 },
                     { "graphics.editorHeight", 0 },
                     { "processing.defaultQuality", 9 },
                     { "graphics.brightness", 2.0 },
                     { "processing.autoGainAtStartup", false } });
    juce::SharedResourcePointer<GraveloxPreferences> prefs;
    EXPECT_EQ (prefs->graphics.manualFps, 360);
    EXPECT_EQ (prefs->graphics.knobValuesMode, 0);
    EXPECT_EQ (prefs->graphics.editorWidth, 500);
    EXPECT_EQ (prefs->graphics.editorHeight, 1);
    EXPECT_EQ (prefs->defaultQuality, 3);
    EXPECT_FLOAT_EQ (prefs->graphics.brightness, 1.3f);
    EXPECT_FALSE (prefs->autoGainAtStartup);
}

TEST_F (Preferences, MigrationsRunOnceInOnePass)
{
    struct Case
    {
        const char* name;
        double brightness, contrast;
        bool contrast95Done;
        float expectedBrightness, expectedContrast;
    };
    const Case cases[] = { { "FullChain", 1.09, 1.03, false, 1.1f, 0.96f },
                           { "ContrastOne", 1.1, 1.0, false, 1.1f, 0.96f },
                           { "AlreadyMigrated", 1.1, 0.98, true, 1.1f, 0.98f } };
    for (const auto& c : cases)
    {
        settingsFile().getParentDirectory().deleteRecursively();
        writeSettings ({ { "graphics.brightness", c.brightness },
                         { "graphics.contrast", c.contrast },
                         { "graphics.contrast95Migration", c.contrast95Done } });
        juce::SharedResourcePointer<GraveloxPreferences> prefs;
        EXPECT_NEAR (prefs->graphics.brightness, c.expectedBrightness, 1e-5) << c.name;
        EXPECT_NEAR (prefs->graphics.contrast, c.expectedContrast, 1e-5) << c.name;
        juce::PropertiesFile onDisk (GraveloxPreferences::fileOptions());
        EXPECT_NEAR (onDisk.getDoubleValue ("graphics.contrast"), c.expectedContrast, 1e-5) << c.name;
    }
}

TEST_F (Preferences, FavouritesToggle)
{
    juce::SharedResourcePointer<GraveloxPreferences> prefs;
    EXPECT_TRUE (prefs->favouritePresets().isEmpty());
    prefs->toggleFavouritePreset ("Drums/Snap");
    prefs->toggleFavouritePreset ("drums/snap");
    EXPECT_EQ (prefs->favouritePresets(), juce::StringArray ({ "Drums/Snap", "drums/snap" }));
    EXPECT_EQ (prefs->toggleFavouritePreset ("Drums/Snap"), juce::StringArray ({ "drums/snap" }));
    EXPECT_EQ (prefs->toggleFavouritePreset (""), juce::StringArray ({ "drums/snap" }));

    prefs->properties.setValue ("presets.favourites",
                                "<Favourites><Preset id=\"A\"/><PRESET id=\"B\"/><Preset/><Preset id=\"\"/>"
                                "<Preset id=\"A\"/><Other id=\"C\"/></Favourites>");
    EXPECT_EQ (prefs->favouritePresets(), juce::StringArray ({ "A", "B" }));
    EXPECT_EQ (prefs->toggleFavouritePreset ("D"), juce::StringArray ({ "A", "B", "D" }));
    prefs->properties.setValue ("presets.favourites", "not xml");
    EXPECT_TRUE (prefs->favouritePresets().isEmpty());

    juce::PropertiesFile onDisk (GraveloxPreferences::fileOptions());
    EXPECT_TRUE (onDisk.getValue ("presets.favourites").startsWith ("<Favourites>"));
}

struct QualityListener : GraveloxPreferences::Listener
{
    int calls = 0;
};

TEST_F (Preferences, SharedByInstancesAndOnlyHostsListen)
{
    writeSettings ({ { "processing.defaultQuality", 3 }, { "processing.autoGainAtStartup", false } });
    NewProjectAudioProcessor host (false);
    NewProjectAudioProcessor second (false);
    NewProjectAudioProcessor child (true);
    EXPECT_EQ (&host.preferences.get(), &second.preferences.get());
    EXPECT_EQ (&host.preferences.get(), &child.preferences.get());
    EXPECT_EQ (host.preferences->listeners.size(), 2);

    // Defaults taken from the preferences.
    EXPECT_EQ (host.getParameters()
                   .getParameter ("oversampling")
                   ->convertFrom0to1 (host.getParameters().getParameter ("oversampling")->getValue()),
               3.0f);
    EXPECT_EQ (host.getParameters().getParameter ("auto")->getDefaultValue(), 0.0f);
    EXPECT_EQ (host.getParameters().getParameter ("mb4_auto")->getDefaultValue(), 0.0f);
    EXPECT_EQ (*host.getParameters().getRawParameterValue ("oversampling"), 3.0f);

    host.preferences->listeners.call ([] (GraveloxPreferences::Listener& l) { l.applyGraveloxGlobalQuality (0); });
    auto* childQuality = child.getParameters().getParameter ("oversampling");
    EXPECT_EQ (childQuality->convertFrom0to1 (childQuality->getValue()), 3.0f);
    for (auto* p : { &host, &second })
    {
        auto* q = p->getParameters().getParameter ("oversampling");
        EXPECT_EQ (q->convertFrom0to1 (q->getValue()), 0.0f);
    }
}

TEST_F (Preferences, ListenerOperations)
{
    NewProjectAudioProcessor p (false);
    GraveloxGraphicsSettings s;
    s.editorWidth = 8000;
    s.editorHeight = 0;
    s.brightness = 0.7f;
    p.applyGraveloxGlobalGraphics (s);
    EXPECT_EQ (p.editorWidth, 6400);
    EXPECT_EQ (p.editorHeight, 1);
    EXPECT_FLOAT_EQ (p.graphicsSettings.brightness, 0.7f);
    s.editorWidth = 300;
    p.applyGraveloxGlobalGraphics (s);
    EXPECT_EQ (p.editorWidth, 500);

    struct Case
    {
        int requested;
        float expected;
    };
    auto* q = p.getParameters().getParameter ("oversampling");
    for (const auto& c : { Case{ 7, 3.0f }, Case{ -2, 0.0f }, Case{ 2, 2.0f } })
    {
        p.applyGraveloxGlobalQuality (c.requested);
        EXPECT_EQ (q->convertFrom0to1 (q->getValue()), c.expected);
    }

    // Selecting the current quality again notifies no one.
    struct Counter : juce::AudioProcessorParameter::Listener
    {
        int changes = 0, gestures = 0;
        void parameterValueChanged (int, float) override { ++changes; }
        void parameterGestureChanged (int, bool) override { ++gestures; }
    } counter;
    q->addListener (&counter);
    p.setQualityIndexFromOptions (2);
    EXPECT_EQ (counter.changes, 0);
    EXPECT_EQ (counter.gestures, 0);
    p.setQualityIndexFromOptions (1);
    EXPECT_EQ (counter.changes, 1);
    EXPECT_EQ (counter.gestures, 2);
    q->removeListener (&counter);
}
} // namespace

/*
 * Exercises the options panel's callbacks and the editor's applyGraphicsSettings, checking where
 * each value ends up: the window, its processor, other instances or the preferences file. Values
 * are pushed in out of range or non-finite, and the tests expect the clamped result or the
 * default. Window height is derived from width, at 0.432 of it when folded and 0.743 when the
 * sidechain panel is open. Broadcast tests open editors through createEditorIfNeeded, which makes
 * them their processor's active editor, while single-window tests construct one directly.
 * Parameter changes are judged by counting host gestures.
 */
#include "PluginEditor.h"

#include "support/EditorHarness.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

using GraveloxTest::plainValue;
using GraveloxTest::ScopedFakeClock;
using GraveloxTest::setPlainValue;

namespace
{
using Editor = NewProjectAudioProcessorEditor;

/** Counts change gestures and writes per parameter index. */
struct GestureCounter : juce::AudioProcessorListener
{
    // Registers with the processor for the counter's whole life, so a counter must be declared
    // after its processor in order to be destroyed, and unregistered, first.
    explicit GestureCounter (juce::AudioProcessor& p)
        : processor (p)
    {
        processor.addListener (this);
    }
    ~GestureCounter() override { processor.removeListener (this); }
    // The map's operator[] starts a missing index at zero, so a parameter that was never touched
    // reads as 0 in the expectations.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++writes[index]; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begins[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ends[index]; }
    // Sums over all parameters, which catches a change to one the test did not name.
    int total (const std::map<int, int>& m) const
    {
        int n = 0;
        for (auto& [k, v] : m)
            n += v;
        return n;
    }
    juce::AudioProcessor& processor;
    std::map<int, int> writes, begins, ends;
};

// Gives -1 for an unknown id. Callers assert that the result is not negative before using it as a
// key, since a map would accept -1 and quietly report zero.
int indexOf (NewProjectAudioProcessor& p, const char* id)
{
    auto* param = p.getParameters().getParameter (id);
    return param == nullptr ? -1 : param->getParameterIndex();
}

// Reads the file on disk rather than the properties in memory. A missing file reads as empty text,
// so a before and after comparison also works when nothing has been saved yet.
juce::String fileText (NewProjectAudioProcessor& p)
{
    return p.preferences->settingsFile().loadFileAsString();
}

//======================================================================================================
struct ContrastCase
{
    // Becomes the suffix of the generated test name, so it must be unique in the suite and contain
    // only letters and digits.
    const char* name;
    float contrast;
    float applied;
    // Whether the contrast effect is expected to be installed for the applied value.
    bool stage;
};

class EditorApplyContrast : public ::testing::TestWithParam<ContrastCase>
{
};

TEST_P (EditorApplyContrast, ClampedAndStageOnlyOffNeutral)
{
    const auto& c = GetParam();
    NewProjectAudioProcessor p;
    Editor e (p);
    auto s = e.graphicsSettings;
    s.contrast = c.contrast;
    e.applyGraphicsSettings (s);
    EXPECT_FLOAT_EQ (e.graphicsSettings.contrast, c.applied);
    // The stage is a separate decision from the stored value: 1.0005 is kept as it is, yet it is
    // close enough to 1 that no effect is installed.
    EXPECT_EQ (e.getContrastStage() != nullptr, c.stage);
    if (c.stage)
    {
        EXPECT_FLOAT_EQ (e.contrastEffect.contrast, c.applied);
    }
}

// Finite values are clamped to 0.6 to 1.4, so 0.5 becomes 0.6 and 1.0e30 becomes 1.4. NaN and
// infinity are not clamped to an end of the range but replaced by the default 0.96, which is far
// enough from 1 to need the stage.
INSTANTIATE_TEST_SUITE_P (
    Cases, EditorApplyContrast,
    ::testing::Values (ContrastCase{ "NearNeutral", 1.0005f, 1.0005f, false },
                       ContrastCase{ "Neutral", 1.0f, 1.0f, false }, ContrastCase{ "Low", 0.5f, 0.6f, true },
                       ContrastCase{ "High", 1.5f, 1.4f, true }, ContrastCase{ "Huge", 1.0e30f, 1.4f, true },
                       ContrastCase{ "NaNTakesDefault", std::nanf (""), 0.96f, true },
                       ContrastCase{ "InfinityTakesDefault", std::numeric_limits<float>::infinity(), 0.96f, true }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (EditorApplyGraphics, NonFiniteBrightnessTakesTheDefaultEverywhere)
{
    NewProjectAudioProcessor p;
    Editor e (p);
    auto s = e.graphicsSettings;
    s.brightness = std::nanf ("");
    s.contrast = std::nanf ("");
    e.applyGraphicsSettings (s);
    EXPECT_FLOAT_EQ (e.graphicsSettings.brightness, 1.1f);
    EXPECT_TRUE (std::isfinite (e.aboutPanel->getShownBrightness()));
    EXPECT_TRUE (std::isfinite (e.optionsPanel->getShownBrightness()));
    // The table scales each level around the midpoint 128 and rounds. With the default 0.96, level
    // 0 gives 5.12 and so 5, level 128 stays 128, and level 255 gives 249.92 and so 250. The
    // factor is widened from float so that rounding matches values computed from the float
    // setting.
    for (int j = 0; j < 256; ++j)
        ASSERT_EQ ((int)e.contrastEffect.table[(size_t)j],
                   juce::jlimit (0, 255, (int)std::lround ((j - 128) * (double)0.96f + 128.0)))
            << j;
    // The veil and the contrast stage render without a fault.
    const auto image = GraveloxTest::renderDirect (e, 1.0f);
    EXPECT_TRUE (image.isValid());
}

TEST (EditorApplyGraphics, ValueModeFiveIsNeverAndReachesKnobsAndBandView)
{
    NewProjectAudioProcessor p;
    Editor e (p);
    auto s = e.graphicsSettings;
    // The mode is limited to 0 to 2, so 5 becomes 2 and the later -3 becomes 0. The knobs and the
    // band view must receive the limited value, not the one passed in.
    s.knobValuesMode = 5;
    e.applyGraphicsSettings (s);
    EXPECT_EQ (e.graphicsSettings.knobValuesMode, 2);
    for (auto* k : { &e.thresholdKnob, &e.gainKnob, &e.detectorModeKnob, &e.sidechainMixKnob })
        EXPECT_EQ (k->knobLookAndFeel.valueMode, 2);
    EXPECT_EQ (e.multibandView->valueDisplayMode, 2);
    s.knobValuesMode = -3;
    e.applyGraphicsSettings (s);
    EXPECT_EQ (e.ratioKnob.knobLookAndFeel.valueMode, 0);
    EXPECT_EQ (e.multibandView->valueDisplayMode, 0);
}

TEST (EditorApplyGraphics, SameWidthUntouchedNewWidthUnderAnOverlayFolded)
{
    NewProjectAudioProcessor p;
    // Set before the editor is built so that it opens at the unfolded height: 940 * 0.743 =
    // 698.42, which gives 698.
    p.sidechainPanelOpen = true;
    Editor e (p);
    ASSERT_EQ (e.getHeight(), 698);
    e.setResizeLimits (600, 300, 5000, 4000); // a marker the same width must not touch
    auto s = e.graphicsSettings;
    // This is the width the window already has, so the call must leave size and limits alone. The
    // height of 5 is ignored here and in the later calls, where height follows from width.
    s.editorWidth = 940;
    s.editorHeight = 5;
    e.applyGraphicsSettings (s);
    EXPECT_EQ (e.getConstrainer()->getMinimumWidth(), 600);
    EXPECT_EQ (e.getHeight(), 698);

    // An open overlay takes precedence over the sidechain panel: the processor's flag is still
    // set, yet the folded ratio applies and width 1000 gives height 432. The limits use the same
    // ratio on the width range 500 to 6400, so 500 * 0.432 = 216 and 6400 * 0.432 = 2764.8,
    // rounded to 2765.
    e.optionsOpen = true;
    e.overlayMenu = 1;
    s.editorWidth = 1000;
    e.applyGraphicsSettings (s);
    EXPECT_EQ (e.getWidth(), 1000);
    EXPECT_EQ (e.getHeight(), 432);
    EXPECT_EQ (e.getConstrainer()->getMinimumHeight(), 216);
    EXPECT_EQ (e.getConstrainer()->getMaximumHeight(), 2765);
    EXPECT_NEAR (e.getConstrainer()->getFixedAspectRatio(), 1.0 / 0.432, 1e-4);

    // Open geometry again once the overlay is gone; a width beyond the range is clamped.
    e.optionsOpen = false;
    e.overlayMenu = 0;
    // Clamped to 6400, and 6400 * 0.743 = 4755.2 gives 4755. The negative width below clamps to
    // 500, where 371.5 rounds up to 372.
    s.editorWidth = 100000;
    e.applyGraphicsSettings (s);
    EXPECT_EQ (e.getWidth(), 6400);
    EXPECT_EQ (e.getHeight(), 4755);
    s.editorWidth = -20;
    e.applyGraphicsSettings (s);
    EXPECT_EQ (e.getWidth(), 500);
    EXPECT_EQ (e.getHeight(), 372);
}

//======================================================================================================
TEST (EditorGraphicsHook, ThisWindowOnlyOrAllInstances)
{
    for (bool all : { false, true })
    {
        // The three differ on purpose: p1 has a folded window 1000 wide, p2 an unfolded one at
        // 940, and p3 no window at all, which shows that a broadcast reaches processors without an
        // editor.
        NewProjectAudioProcessor p1, p2, p3;
        p1.editorWidth = 1000;
        p2.sidechainPanelOpen = true;
        std::unique_ptr<juce::AudioProcessorEditor> owned1 (p1.createEditorIfNeeded());
        std::unique_ptr<juce::AudioProcessorEditor> owned2 (p2.createEditorIfNeeded());
        auto& e1 = dynamic_cast<Editor&> (*owned1);
        auto& e2 = dynamic_cast<Editor&> (*owned2);
        ASSERT_EQ (e1.getWidth(), 1000);
        ASSERT_EQ (e2.getWidth(), 940);
        // Taken after both windows are open, so that only a write caused by the callback can make
        // the later comparison fail.
        const auto fileBefore = fileText (p1);

        auto s = e1.graphicsSettings;
        s.brightness = 1.25f;
        s.contrast = 2.0f;
        s.manualFps = 1000;
        s.automaticFps = false;
        s.editorWidth = 940; // the panel's placeholders
        s.editorHeight = 416;
        e1.optionsPanel->onGraphicsChanged (s, all);

        // The size passed in is replaced by the window's real one. If 940 were taken literally,
        // changing brightness would also resize the window.
        EXPECT_EQ (e1.getWidth(), 1000);
        EXPECT_EQ (p1.graphicsSettings.editorWidth, 1000);
        EXPECT_FLOAT_EQ (e1.graphicsSettings.contrast, 1.4f);
        EXPECT_EQ (fileText (p1), fileBefore); // nothing written
        if (all)
        {
            // Every window takes this width and keeps its own geometry; every processor the clamped copy.
            EXPECT_EQ (e2.getWidth(), 1000);
            // The second window takes the new width but keeps its panel open, so its height is
            // 1000 * 0.743 = 743 and not the sender's 432.
            EXPECT_EQ (e2.getHeight(), 743);
            EXPECT_FLOAT_EQ (e2.graphicsSettings.brightness, 1.25f);
            EXPECT_FALSE (e2.graphicsSettings.automaticFps);
            for (auto* p : { &p1, &p2, &p3 })
            {
                EXPECT_EQ (p->editorWidth, 1000);
                EXPECT_FLOAT_EQ (p->graphicsSettings.contrast, 1.4f);
                EXPECT_EQ (p->graphicsSettings.manualFps, 360);
            }
            // The record's height; a window that resized writes its own.
            EXPECT_EQ (p1.editorHeight, 432);
            EXPECT_EQ (p3.editorHeight, 432);
            EXPECT_EQ (p3.graphicsSettings.editorHeight, 432);
            EXPECT_EQ (p2.editorHeight, 743);
        }
        else
        {
            EXPECT_EQ (e2.getWidth(), 940);
            EXPECT_FLOAT_EQ (p1.graphicsSettings.contrast, 2.0f); // stored as the panel gave it
            EXPECT_EQ (p1.graphicsSettings.editorHeight, 432);
            // Without the broadcast flag neither other processor may pick up the new brightness,
            // whether or not it has a window.
            EXPECT_NE (p2.graphicsSettings.brightness, 1.25f);
            EXPECT_NE (p3.graphicsSettings.brightness, 1.25f);
        }
        owned1.reset();
        owned2.reset();
    }
}

TEST (EditorGraphicsHook, NonFiniteBroadcastIsClampedToDefaults)
{
    NewProjectAudioProcessor p1, p2;
    std::unique_ptr<juce::AudioProcessorEditor> owned1 (p1.createEditorIfNeeded());
    std::unique_ptr<juce::AudioProcessorEditor> owned2 (p2.createEditorIfNeeded());
    auto& e1 = dynamic_cast<Editor&> (*owned1);
    auto& e2 = dynamic_cast<Editor&> (*owned2);
    auto s = e1.graphicsSettings;
    // Infinity must take the default 1.1 instead of being clamped to the upper limit. The finite
    // values are clamped as usual: -5 frames becomes 30 and mode 99 becomes 2.
    s.brightness = std::numeric_limits<float>::infinity();
    s.contrast = std::nanf ("");
    s.manualFps = -5;
    s.knobValuesMode = 99;
    e1.optionsPanel->onGraphicsChanged (s, true);
    EXPECT_FLOAT_EQ (p2.graphicsSettings.brightness, 1.1f);
    EXPECT_FLOAT_EQ (p2.graphicsSettings.contrast, 0.96f);
    EXPECT_EQ (p2.graphicsSettings.manualFps, 30);
    EXPECT_FLOAT_EQ (e2.graphicsSettings.brightness, 1.1f);
    EXPECT_EQ (e2.graphicsSettings.knobValuesMode, 2);
}

TEST (EditorDefaults, GraphicsQualityAndStartupSwitchWriteOnlyTheirKeys)
{
    NewProjectAudioProcessor p;
    p.sidechainPanelOpen = true;
    Editor e (p);
    auto& prefs = *p.preferences;
    // Later tests open windows with these defaults: put the file and the record back afterwards.
    struct Restore
    {
        // Must stay the first member: members are initialised in declaration order, and those
        // below copy their starting values through this reference.
        GraveloxPreferences& prefs;
        GraveloxGraphicsSettings graphics = prefs.graphics;
        int quality = prefs.defaultQuality;
        bool autoGain = prefs.autoGainAtStartup;
        bool existed = GraveloxPreferences::settingsFile().existsAsFile();
        juce::String text = GraveloxPreferences::settingsFile().loadFileAsString();
        juce::StringPairArray values = prefs.properties.getAllProperties();
        // Puts back the record, the file and the property set. Clearing the save flag comes last,
        // since otherwise a later save could write over the file that was just restored.
        ~Restore()
        {
            prefs.graphics = graphics;
            prefs.defaultQuality = quality;
            prefs.autoGainAtStartup = autoGain;
            if (existed)
                GraveloxPreferences::settingsFile().replaceWithText (text);
            else
                GraveloxPreferences::settingsFile().deleteFile();
            prefs.properties.getAllProperties() = values;
            prefs.properties.setNeedsToBeSaved (false);
        }
    } restore{ prefs };
    // Saved before the snapshot, so the key is on disk when the defaults are written and its
    // survival can be checked.
    prefs.properties.setValue ("unrelated.key", "kept");
    prefs.saveIfNeeded();
    const auto before = prefs.properties.getAllProperties();
    const auto widthBefore = e.getWidth();

    auto s = e.graphicsSettings;
    s.brightness = 2.0f;
    s.contrast = 0.9f;
    s.automaticFps = false;
    s.manualFps = 10;
    s.knobValuesMode = 1;
    e.optionsPanel->onGraphicsSetAsDefault (s);
    // A fresh PropertiesFile loads from disk, so these checks prove that the values were saved and
    // not merely changed in memory.
    juce::PropertiesFile reread (GraveloxPreferences::fileOptions());
    // The expected value is a float widened to double, because the setting is a float. A plain 1.3
    // differs from it by more than EXPECT_DOUBLE_EQ tolerates.
    EXPECT_DOUBLE_EQ (reread.getDoubleValue ("graphics.brightness"), (double)1.3f);
    EXPECT_DOUBLE_EQ (reread.getDoubleValue ("graphics.contrast"), (double)0.9f);
    // The fallback is true, so a missing key fails the check instead of passing as false.
    EXPECT_FALSE (reread.getBoolValue ("graphics.automaticFps", true));
    EXPECT_EQ (reread.getIntValue ("graphics.manualFps"), 30);
    EXPECT_EQ (reread.getIntValue ("graphics.knobValuesMode"), 1);
    EXPECT_EQ (reread.getIntValue ("graphics.editorWidth"), 940);
    EXPECT_EQ (reread.getIntValue ("graphics.editorHeight"), 698);
    EXPECT_EQ (reread.getValue ("unrelated.key"), "kept");
    for (const auto& key : before.getAllKeys())
    {
        // Keys outside the graphics group must keep their previous values, including the
        // processing defaults that have not been set yet.
        if (! key.startsWith ("graphics."))
        {
            EXPECT_EQ (reread.getValue (key), before[key]) << key;
        }
    }
    // Neither this window nor the processor changes.
    EXPECT_EQ (e.getWidth(), widthBefore);
    EXPECT_NE (e.graphicsSettings.brightness, 2.0f);
    EXPECT_NE (p.graphicsSettings.manualFps, 10);

    const int qualityBefore = juce::roundToInt (plainValue (p, "oversampling"));
    // Quality 7 is limited to 3 in both the file and the record. The running oversampling
    // parameter must not move, because a default is not a change to the current instance.
    e.optionsPanel->onQualitySetAsDefault (7);
    e.optionsPanel->onAutoGainAtStartupChanged (false);
    // The earlier reader loaded its values before these two writes, so the file has to be opened
    // again.
    juce::PropertiesFile again (reread.getFile(), GraveloxPreferences::fileOptions());
    EXPECT_EQ (again.getIntValue ("processing.defaultQuality"), 3);
    EXPECT_EQ (prefs.defaultQuality, 3);
    EXPECT_FALSE (again.getBoolValue ("processing.autoGainAtStartup", true));
    EXPECT_FALSE (prefs.autoGainAtStartup);
    EXPECT_EQ (juce::roundToInt (plainValue (p, "oversampling")), qualityBefore);
    EXPECT_EQ (again.getValue ("unrelated.key"), "kept");
}

TEST (EditorProcessingOptions, EveryWriteOneGestureAndSmallChangesNothing)
{
    NewProjectAudioProcessor p1, p2;
    std::unique_ptr<juce::AudioProcessorEditor> owned (p1.createEditorIfNeeded());
    auto& e = dynamic_cast<Editor&> (*owned);
    // Known starting values are set before the counters are attached, so these writes are not
    // counted.
    setPlainValue (p1, "oversampling", 0.0f);
    setPlainValue (p2, "oversampling", 0.0f);
    setPlainValue (p1, "filterPhase", 0.0f);
    setPlainValue (p1, "analogRandomness", 50.0f);
    GestureCounter g1 (p1), g2 (p2);
    const int q = indexOf (p1, "oversampling"), phase = indexOf (p1, "filterPhase"),
              random = indexOf (p1, "analogRandomness");
    ASSERT_GE (q, 0);
    ASSERT_GE (phase, 0);
    ASSERT_GE (random, 0);

    // The request is limited to 3 and must arrive as one begin, one write and one end. The false
    // flag keeps the second instance out of it entirely.
    e.optionsPanel->onQualityChanged (7, false);
    EXPECT_EQ (juce::roundToInt (plainValue (p1, "oversampling")), 3);
    EXPECT_EQ (g1.begins[q], 1);
    EXPECT_EQ (g1.ends[q], 1);
    EXPECT_EQ (g1.writes[q], 1);
    EXPECT_EQ (g2.total (g2.writes), 0);

    e.optionsPanel->onQualityChanged (3, true); // this one already has it: only the other writes
    EXPECT_EQ (g1.begins[q], 1);
    EXPECT_EQ (juce::roundToInt (plainValue (p2, "oversampling")), 3);
    EXPECT_EQ (g2.begins[q], 1);
    EXPECT_EQ (g2.ends[q], 1);
    e.optionsPanel->onQualityChanged (9, true); // everyone has it: no gesture at all
    // The total of 2 is one gesture from each instance so far. The 9 was limited to 3, which both
    // already had.
    EXPECT_EQ (g1.begins[q] + g2.begins[q], 2);

    // The phase is limited to 0 or 1: 3 becomes 1, repeating 1 opens no gesture, and -4 becomes 0
    // with a second gesture.
    e.optionsPanel->onFilterPhaseChanged (3);
    EXPECT_EQ (juce::roundToInt (plainValue (p1, "filterPhase")), 1);
    EXPECT_EQ (g1.begins[phase], 1);
    EXPECT_EQ (g1.ends[phase], 1);
    e.optionsPanel->onFilterPhaseChanged (1);
    EXPECT_EQ (g1.begins[phase], 1);
    e.optionsPanel->onFilterPhaseChanged (-4);
    EXPECT_EQ (juce::roundToInt (plainValue (p1, "filterPhase")), 0);
    EXPECT_EQ (g1.begins[phase], 2);

    // Limited to 100, a full step from the starting 50, so one gesture and one write are expected.
    e.optionsPanel->onRandomnessChanged (150.0f);
    EXPECT_FLOAT_EQ (plainValue (p1, "analogRandomness"), 100.0f);
    EXPECT_EQ (g1.begins[random], 1);
    EXPECT_EQ (g1.writes[random], 1);
    e.optionsPanel->onRandomnessChanged (99.995f); // 0.00005 normalised: nothing
    EXPECT_EQ (g1.begins[random], 1);
    EXPECT_EQ (g1.writes[random], 1);
    e.optionsPanel->onRandomnessChanged (std::nanf (""));
    auto* r = p1.getParameters().getParameter ("analogRandomness");
    EXPECT_FLOAT_EQ (r->getValue(), r->getDefaultValue());
    // Begins are compared with ends rather than with a fixed count, so the check holds whether or
    // not the default differs from the current 100.
    EXPECT_EQ (g1.begins[random], g1.ends[random]);
    EXPECT_EQ (g2.total (g2.begins), g2.total (g2.ends));
    EXPECT_EQ (g1.total (g1.begins), g1.total (g1.ends));
    owned.reset();
}
} // namespace

#include "PluginEditor.h"

#include "dsp/multiband/GraveloxMB.h"
#include "presets/GraveloxPresetStore.h"
#include "support/EditorHarness.h"
#include "support/GestureCounter.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>

using GraveloxTest::GestureCounter;
using GraveloxTest::ScopedFakeClock;

namespace
{
struct PresetEditor
{
    explicit PresetEditor (int bands = 1)
        : processor (std::make_unique<NewProjectAudioProcessor>())
    {
        set ("mbCount", (float)bands);
        editor = std::make_unique<NewProjectAudioProcessorEditor> (*processor);
        gestures = std::make_unique<GestureCounter> (*processor);
    }
    ~PresetEditor()
    {
        editor.reset();
        gestures.reset();
    }

    juce::AudioProcessorValueTreeState& tree() const { return processor->getParameters(); }
    juce::RangedAudioParameter& parameter (const juce::String& id) const
    {
        auto* p = tree().getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }
    float plain (const juce::String& id) const
    {
        auto& p = parameter (id);
        return p.convertFrom0to1 (p.getValue());
    }
    void set (const juce::String& id, float value) const
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }
    juce::var property (const char* name) const { return tree().state.getProperty (name); }
    const GraveloxPresetNotice& notice() const { return editor->presetNotice; }
    void hideNotice() const { editor->presetNotice.setVisible (false); }

    ScopedFakeClock clock;
    std::unique_ptr<NewProjectAudioProcessor> processor;
    std::unique_ptr<NewProjectAudioProcessorEditor> editor;
    std::unique_ptr<GestureCounter> gestures;
};

/** Every file below the temporary home with its size and time, to show that nothing was written. */
std::map<juce::String, juce::String> filesBelowHome()
{
    std::map<juce::String, juce::String> files;
    const juce::File home (GraveloxTest::temporaryHome());
    for (const auto& entry : juce::RangedDirectoryIterator (home, true, "*", juce::File::findFilesAndDirectories))
        files[entry.getFile().getFullPathName()] =
            juce::String (entry.getFileSize()) + "@" + juce::String (entry.getModificationTime().toMilliseconds());
    return files;
}

/** Removes a preset folder of the library when the test ends. */
struct ScopedLibraryFolder
{
    explicit ScopedLibraryFolder (const juce::String& name)
        : folder (GraveloxPresetStore::presetDirectory().getChildFile (name))
    {
        folder.deleteRecursively();
    }
    ~ScopedLibraryFolder() { folder.deleteRecursively(); }
    juce::File folder;
};

//==============================================================================
// Save

struct SaveCase
{
    const char* name;
    const char* typed;
    bool overwrite;
    bool ok;
    const char* message; // the notice's text on failure, the stored name on success
};

class EditorSavePreset : public ::testing::TestWithParam<SaveCase>
{
};

TEST_P (EditorSavePreset, ResultNoticeListAndProperties)
{
    const auto c = GetParam();
    const ScopedLibraryFolder folder ("Saved Here");
    const auto initFile = GraveloxPresetStore::presetDirectory().getChildFile ("Init.graveloxpreset");
    initFile.deleteFile();
    PresetEditor a;
    a.set ("threshold", 21.0f);
    ASSERT_TRUE (a.editor->savePresetFromBar ("Saved Here/Existing", false));
    a.set ("threshold", 33.0f);
    auto& bar = *a.editor->presetSelector;
    const auto listBefore = bar.presets;
    const int indexBefore = bar.currentIndex;
    const auto nameBefore = a.property ("ui_currentPresetName");
    const auto valuesBefore = a.property ("ui_presetResetValues");
    const auto filesBefore = filesBelowHome();

    ASSERT_TRUE (bar.onSavePreset);
    const bool result = bar.onSavePreset (juce::String::fromUTF8 (c.typed), c.overwrite);
    EXPECT_EQ (result, c.ok);
    if (! c.ok)
    {
        EXPECT_TRUE (a.notice().isVisible());
        EXPECT_EQ (a.notice().title, "Cannot save preset");
        EXPECT_TRUE (a.notice().isError);
        EXPECT_EQ (a.notice().message.getText(), juce::String (c.message));
        EXPECT_EQ (bar.presets, listBefore);
        EXPECT_EQ (bar.currentIndex, indexBefore);
        EXPECT_EQ (a.property ("ui_currentPresetName"), nameBefore);
        EXPECT_EQ (a.property ("ui_presetResetValues"), valuesBefore);
        EXPECT_EQ (filesBelowHome(), filesBefore) << "a refused save wrote something";
        EXPECT_FALSE (juce::File ("/etc/x.graveloxpreset").exists());
        return;
    }
    EXPECT_FALSE (a.notice().isVisible());
    const juce::String stored (c.message);
    EXPECT_TRUE (GraveloxPresetStore::resolvePresetFile (stored).existsAsFile());
    EXPECT_EQ (bar.presets, GraveloxPresetStore::getPresetNames());
    ASSERT_GE (bar.currentIndex, 0);
    EXPECT_EQ (bar.presets[bar.currentIndex], stored);
    EXPECT_EQ (a.property ("ui_currentPresetName").toString(), stored);
    // The values just saved are the reset values now.
    auto values = GraveloxPresetStore::parseResetValues (a.tree().state);
    ASSERT_NE (values, nullptr);
    EXPECT_NEAR (values->getDoubleAttribute ("threshold"), 33.0, 1e-6);
    initFile.deleteFile();
}

INSTANTIATE_TEST_SUITE_P (
    Cases, EditorSavePreset,
    ::testing::Values (
        SaveCase{ "NewName", "Saved Here/Fresh", false, true, "Saved Here/Fresh" },
        SaveCase{ "BackslashesBecomeSlashes", "  Saved Here\\Back Slashed ", false, true, "Saved Here/Back Slashed" },
        SaveCase{ "OverwriteTakesTheStoredCase", "saved here/EXISTING", true, true, "Saved Here/Existing" },
        SaveCase{ "OverwriteInitCreatesItsFile", " init ", true, true, "Init" },
        SaveCase{ "InitIsAlwaysListed", "  iNiT  ", false, false, "A preset with this name already exists." },
        SaveCase{ "ExistingWithoutOverwrite", "Saved Here/existing", false, false,
                  "A preset with this name already exists." },
        SaveCase{ "OverwriteOfAGonePreset", "Saved Here/Gone", true, false, "The preset no longer exists." },
        SaveCase{ "Empty", "", false, false, "Use a valid preset name or Folder/Preset name." },
        SaveCase{ "Blanks", "    ", false, false, "Use a valid preset name or Folder/Preset name." },
        SaveCase{ "DotDot", "..", false, false, "Use a valid preset name or Folder/Preset name." },
        SaveCase{ "DotDotFolder", "../x", false, false, "Use a valid preset name or Folder/Preset name." },
        SaveCase{ "Absolute", "/etc/x", false, false, "Use a valid preset name or Folder/Preset name." },
        SaveCase{ "EmptyComponent", "Saved Here//x", false, false, "Use a valid preset name or Folder/Preset name." },
        SaveCase{ "ControlCharacters", "Saved Here/a\x01\x02\x1b[31m", false, false,
                  "Use a valid preset name or Folder/Preset name." },
        SaveCase{ "NewlineInFolder", "Saved\nHere/x", false, false, "Use a valid preset name or Folder/Preset name." }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (EditorSavePresetNames, LongAndHomeRelativeNamesStayOutOfTheHome)
{
    PresetEditor a;
    const auto before = filesBelowHome();
    EXPECT_FALSE (a.editor->savePresetFromBar (juce::String::repeatedString ("a", 500), false));
    EXPECT_EQ (a.notice().message.getText(), "Use a valid preset name or Folder/Preset name.");
    EXPECT_EQ (filesBelowHome(), before);
    // "~" is no shorthand here: at most a folder of that name inside the library.
    const ScopedLibraryFolder tilde ("~");
    a.editor->savePresetFromBar ("~/x", false);
    for (const auto& [path, info] : filesBelowHome())
    {
        if (before.count (path) == 0)
        {
            EXPECT_TRUE (juce::File (path).isAChildOf (GraveloxPresetStore::presetDirectory())) << path;
        }
    }
    EXPECT_FALSE (juce::File (GraveloxTest::temporaryHome()).getChildFile ("x.graveloxpreset").exists());
}

TEST (EditorSavePresetNames, OverwritingAnExistingInitReplacesItsFile)
{
    PresetEditor a;
    const auto initFile = GraveloxPresetStore::presetDirectory().getChildFile ("Init.graveloxpreset");
    a.set ("ratio", 3.0f);
    ASSERT_TRUE (a.editor->savePresetFromBar ("Init", true));
    ASSERT_TRUE (initFile.existsAsFile());
    a.set ("ratio", 5.0f);
    ASSERT_TRUE (a.editor->savePresetFromBar ("init", true)) << a.notice().message.getText();
    juce::ValueTree loaded;
    ASSERT_TRUE (GraveloxPresetStore::load (a.tree(), "Init", &loaded).wasOk());
    a.set ("ratio", 2.0f);
    ASSERT_TRUE (a.editor->presetSelector->onLoadPreset (0, "Init"));
    EXPECT_NEAR (a.plain ("ratio"), 5.0f, 1e-4f);
    initFile.deleteFile();
}

//==============================================================================
// Load

TEST (EditorLoadPreset, SuccessBindsBandOneAndFailureChangesNothing)
{
    const ScopedLibraryFolder folder ("Loads");
    PresetEditor a (3);
    auto& e = *a.editor;
    auto& bar = *e.presetSelector;

    // A single band from 100 Hz selects the band tab; a full-range one leaves it.
    a.set ("mbCount", 1.0f);
    a.set ("compBandLow", 100.0f);
    ASSERT_TRUE (e.savePresetFromBar ("Loads/Narrow", false));
    a.set ("compBandLow", 20.0f);
    a.set ("threshold", 7.0f);
    ASSERT_TRUE (e.savePresetFromBar ("Loads/Full", false));
    a.set ("mbCount", 3.0f);
    ASSERT_TRUE (e.savePresetFromBar ("Loads/Three", false));

    e.multibandTabSelected = false;
    a.tree().state.setProperty ("ui_multibandTab", false, nullptr);
    e.bindBandControls (2, 0b110);
    a.processor->soloBand = 1;
    ASSERT_TRUE (bar.onLoadPreset (0, "Loads/Full"));
    EXPECT_EQ (e.activeBand, 0);
    EXPECT_EQ (e.selectionMask, 1u);
    EXPECT_EQ (a.processor->soloBand.load(), -1);
    EXPECT_FALSE (e.multibandTabSelected);
    EXPECT_FALSE ((bool)a.property ("ui_multibandTab"));
    EXPECT_EQ (a.property ("ui_currentPresetName").toString(), "Loads/Full");
    EXPECT_NEAR (a.plain ("threshold"), 7.0f, 1e-4f);
    EXPECT_EQ (a.processor->bandCount(), 1);

    ASSERT_TRUE (bar.onLoadPreset (0, "Loads/Narrow"));
    EXPECT_TRUE (e.multibandTabSelected);
    EXPECT_TRUE ((bool)a.property ("ui_multibandTab"));

    e.multibandTabSelected = false;
    ASSERT_TRUE (bar.onLoadPreset (0, "Loads/Three"));
    EXPECT_TRUE (e.multibandTabSelected);
    EXPECT_EQ (e.multibandView->selectionMask, 1u);
    EXPECT_FALSE (a.notice().isVisible());

    const auto name = a.property ("ui_currentPresetName");
    const auto values = a.property ("ui_presetResetValues");
    const auto state = a.tree().copyState().toXmlString();
    EXPECT_FALSE (bar.onLoadPreset (0, "Loads/Missing"));
    EXPECT_TRUE (a.notice().isVisible());
    EXPECT_EQ (a.notice().title, "Cannot load preset");
    EXPECT_TRUE (a.notice().isError);
    EXPECT_FALSE (a.notice().message.getText().isEmpty());
    EXPECT_EQ (a.property ("ui_currentPresetName"), name);
    EXPECT_EQ (a.property ("ui_presetResetValues"), values);
    EXPECT_EQ (a.tree().copyState().toXmlString(), state);
    EXPECT_EQ (a.gestures->openGestures(), 0);
}

//==============================================================================
// Delete and restore

struct DeleteCase
{
    const char* name;
    const char* typed;
    const char* message; // empty: the delete succeeds
};

class EditorDeletePreset : public ::testing::TestWithParam<DeleteCase>
{
};

TEST_P (EditorDeletePreset, ResultNoticeListAndProperties)
{
    const auto c = GetParam();
    const ScopedLibraryFolder folder ("Deletes");
    PresetEditor a;
    auto& e = *a.editor;
    auto& bar = *e.presetSelector;
    a.set ("threshold", 12.0f);
    ASSERT_TRUE (e.savePresetFromBar ("Deletes/Victim", false));
    a.set ("threshold", 14.0f);
    const auto listBefore = bar.presets;
    const int indexBefore = bar.currentIndex;
    const auto valuesBefore = a.property ("ui_presetResetValues");
    const auto filesBefore = filesBelowHome();

    const bool result = bar.onDeletePreset (c.typed);
    const juce::String message (c.message);
    EXPECT_EQ (result, message.isEmpty());
    if (message.isNotEmpty())
    {
        EXPECT_EQ (a.notice().title, "Cannot delete preset");
        EXPECT_EQ (a.notice().message.getText(), message);
        EXPECT_TRUE (a.notice().isError);
        EXPECT_EQ (bar.presets, listBefore);
        EXPECT_EQ (bar.currentIndex, indexBefore);
        EXPECT_EQ (a.property ("ui_currentPresetName").toString(), "Deletes/Victim");
        EXPECT_EQ (a.property ("ui_presetResetValues"), valuesBefore);
        EXPECT_EQ (filesBelowHome(), filesBefore);
        return;
    }
    EXPECT_FALSE (a.notice().isVisible());
    EXPECT_FALSE (GraveloxPresetStore::resolvePresetFile ("Deletes/Victim").exists());
    EXPECT_FALSE (bar.presets.contains ("Deletes/Victim"));
    ASSERT_GE (bar.currentIndex, 0);
    EXPECT_EQ (bar.presets[bar.currentIndex], "Init");
    EXPECT_EQ (a.property ("ui_currentPresetName").toString(), "Init");
    EXPECT_FALSE (a.tree().state.hasProperty ("ui_presetResetValues"));
    // The sound stays; a later reset takes Init's value.
    EXPECT_NEAR (a.plain ("threshold"), 14.0f, 1e-4f);
    e.resetPresetControl (e.thresholdKnob, "threshold", 0);
    EXPECT_NEAR (a.plain ("threshold"), 0.0f, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P (Cases, EditorDeletePreset,
                          ::testing::Values (DeleteCase{ "Stored", "Deletes/Victim", "" },
                                             DeleteCase{ "AnyCaseWithBackslash", " deletes\\VICTIM ", "" },
                                             DeleteCase{ "Init", "  INIT ", "Init cannot be deleted." },
                                             DeleteCase{ "EmptyComponent", "Deletes//Victim", "Invalid preset name." },
                                             DeleteCase{ "DotDot", "../Victim", "Invalid preset name." },
                                             DeleteCase{ "Missing", "Deletes/Nobody", "Preset file not found." }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (EditorRestorePresets, TruthfulNoticeAndNothingElseChanges)
{
    PresetEditor a;
    auto& e = *a.editor;
    a.tree().state.setProperty ("ui_currentPresetName", "Somewhere/Else", nullptr);
    a.set ("threshold", 19.0f);
    const auto values = a.property ("ui_presetResetValues");
    e.presetSelector->onRestoreFactoryPresets();
    EXPECT_TRUE (a.notice().isVisible());
    EXPECT_EQ (a.notice().title, "Factory presets restored");
    EXPECT_FALSE (a.notice().isError);
    EXPECT_EQ (a.notice().message.getText(),
               "Factory presets and Init have been restored. Presets saved under factory names were replaced; your "
               "other presets and the current sound are unchanged.");
    EXPECT_EQ (e.presetSelector->presets, GraveloxPresetStore::getPresetNames());
    EXPECT_EQ (a.property ("ui_currentPresetName").toString(), "Somewhere/Else");
    EXPECT_EQ (a.property ("ui_presetResetValues"), values);
    EXPECT_NEAR (a.plain ("threshold"), 19.0f, 1e-4f);
}

TEST (EditorPresetHooks, ProtectedLookupAndFolders)
{
    const ScopedLibraryFolder folder ("Hook Folder");
    PresetEditor a;
    auto& bar = *a.editor->presetSelector;
    for (const char* name : { "Init", " init ", "INIT", "\tInIt\n" })
        EXPECT_TRUE (bar.isPresetProtected (name)) << name;
    for (const char* name : { "Init2", "In it", "Folder/Init", "" })
        EXPECT_FALSE (bar.isPresetProtected (name)) << name;
    ASSERT_TRUE (a.editor->savePresetFromBar ("Hook Folder/Sub/Leaf", false));
    EXPECT_EQ (bar.lookUpExistingPreset ("  hook folder\\sub\\LEAF "), "Hook Folder/Sub/Leaf");
    EXPECT_EQ (bar.lookUpExistingPreset ("init"), "Init");
    EXPECT_EQ (bar.lookUpExistingPreset ("Hook Folder/Nothing"), "");
    const auto folders = bar.listFolders();
    EXPECT_TRUE (folders.contains ("Hook Folder"));
    EXPECT_TRUE (folders.contains ("Hook Folder/Sub"));
    auto sorted = folders;
    sorted.sort (true);
    EXPECT_EQ (folders, sorted);
    EXPECT_EQ (bar.listPresets(), GraveloxPresetStore::getPresetNames());
}

TEST (EditorPresetNotice, NothingOnceClosingStarts)
{
    PresetEditor a;
    a.editor->closing = true;
    a.editor->showPresetNotice ("Title", "Text", true);
    EXPECT_FALSE (a.notice().isVisible());
    a.editor->closing = false;
    a.editor->showPresetNotice ("Title", "Text", true);
    EXPECT_TRUE (a.notice().isVisible());
    EXPECT_EQ (a.notice().getBounds(), a.editor->getLocalBounds());
    EXPECT_EQ (a.notice().okButton.fillColour, a.editor->panelColour.brighter (0.13f));
}
} // namespace

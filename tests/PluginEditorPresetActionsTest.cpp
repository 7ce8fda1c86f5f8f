/*
 * Drives the preset bar's hooks and the editor's preset methods on a real editor, then checks the
 * parameters, the state properties, the files on disk and the notice. PresetEditor bundles a
 * processor, its editor and a gesture counter; tests that expect a refusal take copies first and
 * compare them afterwards. The preset library and the process environment are shared between
 * tests, so scoped objects and explicit deletes clean up. The library's place follows
 * XDG_DATA_HOME, so checks on it belong inside the scope that sets it.
 */
#include "PluginEditor.h"

#include "dsp/multiband/GraveloxMB.h"
#include "presets/GraveloxPresetStore.h"
#include "support/EditorHarness.h"
#include "support/GestureCounter.h"
#include "support/MouseEvents.h"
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
// The clock is the first data member, so it exists before the processor and editor are built and
// outlasts both.
struct PresetEditor
{
    // The band count is written before the editor exists, so the editor starts out with it. The
    // counter comes last and therefore sees none of this setup.
    explicit PresetEditor (int bands = 1)
        : processor (std::make_unique<NewProjectAudioProcessor>())
    {
        set ("mbCount", (float)bands);
        editor = std::make_unique<NewProjectAudioProcessorEditor> (*processor);
        gestures = std::make_unique<GestureCounter> (*processor);
    }
    // The editor refers to the processor and has to go before it. It also goes while the counter
    // is still attached; the processor follows when the members are destroyed.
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
    // The parameter holds a value from 0 to 1; this gives it in the parameter's own units, so a
    // threshold set to 33 reads back as about 33.
    float plain (const juce::String& id) const
    {
        auto& p = parameter (id);
        return p.convertFrom0to1 (p.getValue());
    }
    // Takes the value in the parameter's own units and notifies the host, but opens no gesture, so
    // the counter can see a change without a begin or an end.
    void set (const juce::String& id, float value) const
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }
    // A property that is not set comes back as a void var, so a before and after comparison also
    // holds when neither has it.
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
    // Folders are listed too, so one created by a refused save shows up as a new key. The time in
    // milliseconds reveals a file rewritten at the same size.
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
        // Clearing at the start as well removes what an interrupted run left behind, which would
        // turn a save under a new name into a refusal.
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
    // Without its file Init exists only as the entry that is always listed, which the two Init
    // cases rely on.
    initFile.deleteFile();
    PresetEditor a;
    // Existing is stored with 21, then the live threshold moves to 33. The recorded reset values
    // thus differ from the sound: a refused save must leave them alone, and a successful one must
    // record 33.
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
        // This path lies outside the home, so the listing above would not show it; it matters to
        // the case that types /etc/x.
        EXPECT_FALSE (juce::File ("/etc/x.graveloxpreset").exists());
        return;
    }
    EXPECT_FALSE (a.notice().isVisible());
    // What was typed is normalised first: blanks around it are cut and backslashes turn into
    // slashes, so "  Saved Here\Back Slashed " is stored as "Saved Here/Back Slashed".
    const juce::String stored (c.message);
    EXPECT_TRUE (GraveloxPresetStore::resolvePresetFile (stored).existsAsFile());
    EXPECT_EQ (bar.presets, GraveloxPresetStore::getPresetNames());
    ASSERT_GE (bar.currentIndex, 0);
    EXPECT_EQ (bar.presets[bar.currentIndex], stored);
    EXPECT_EQ (a.property ("ui_currentPresetName").toString(), stored);
    // The values just saved are the reset values now.
    auto values = GraveloxPresetStore::parseResetValues (a.tree().state);
    ASSERT_NE (values, nullptr);
    // The reset values carry the threshold as an attribute in its own units; 21 here would mean
    // the setup save's values were still in place.
    EXPECT_NEAR (values->getDoubleAttribute ("threshold"), 33.0, 1e-6);
    initFile.deleteFile();
}

// The overwrite flag is strict both ways: without it a taken name is refused, with it a name that
// is gone is refused too. Names match whatever their case, and the stored spelling wins. Init
// counts as taken even without a file, so overwriting can create it.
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
    // Five hundred characters are more than the 255 bytes that common file systems allow for one
    // name, so this has to be refused before a folder or file is created.
    EXPECT_FALSE (a.editor->savePresetFromBar (juce::String::repeatedString ("a", 500), false));
    EXPECT_EQ (a.notice().message.getText(), "Use a valid preset name or Folder/Preset name.");
    EXPECT_EQ (filesBelowHome(), before);
    // "~" is no shorthand here: at most a folder of that name inside the library.
    const ScopedLibraryFolder tilde ("~");
    // The result is ignored because saving and refusing are both acceptable here; only the place
    // of new entries counts.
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
    // The file first holds 3, then 5 through a differently cased name, and the live value moves to
    // 2 before loading. Reading 5 back therefore proves that the second save replaced the first; 3
    // would mean it did not.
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

    // Everything is put out of place first: tab off, third band active, bands two and three
    // selected, band two soloed. The values checked after the load, band 0, mask 1 and solo -1,
    // can then come only from the load.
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

    // Starts from the tab left off by the full-range preset, so its turning on is due to the lower
    // edge of 100 Hz.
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
    // The full state as text, taken after the last good load. A failed load that replaced even one
    // parameter before giving up would change it.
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
    // The victim is stored with 12 and the live value moves on to 14. After the delete the sound
    // has to stay at 14, while a reset gives neither of them but Init's 0.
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
    // With the property removed, a reset has to take its values from the preset named as current,
    // which is now Init.
    EXPECT_FALSE (a.tree().state.hasProperty ("ui_presetResetValues"));
    // The sound stays; a later reset takes Init's value.
    EXPECT_NEAR (a.plain ("threshold"), 14.0f, 1e-4f);
    e.resetPresetControl (e.thresholdKnob, "threshold", 0);
    EXPECT_NEAR (a.plain ("threshold"), 0.0f, 1e-4f);
}

// Each case saves its own victim, so the two that succeed do not disturb the others. Blanks and
// case are levelled before the protection check, so "  INIT " is still recognised; a malformed
// name and a missing file give different messages.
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
    // Written straight into the state, without loading anything. A restore that selected or loaded
    // a preset on the side would overwrite this name or the threshold of 19.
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
    // Case and surrounding white space, tabs and newlines included, do not matter. Inner blanks
    // and a folder in front do: "Folder/Init" is an ordinary preset.
    for (const char* name : { "Init", " init ", "INIT", "\tInIt\n" })
        EXPECT_TRUE (bar.isPresetProtected (name)) << name;
    for (const char* name : { "Init2", "In it", "Folder/Init", "" })
        EXPECT_FALSE (bar.isPresetProtected (name)) << name;
    ASSERT_TRUE (a.editor->savePresetFromBar ("Hook Folder/Sub/Leaf", false));
    EXPECT_EQ (bar.lookUpExistingPreset ("  hook folder\\sub\\LEAF "), "Hook Folder/Sub/Leaf");
    EXPECT_EQ (bar.lookUpExistingPreset ("init"), "Init");
    EXPECT_EQ (bar.lookUpExistingPreset ("Hook Folder/Nothing"), "");
    const auto folders = bar.listFolders();
    // Hook Folder holds no preset directly, only a subfolder, and still has to be listed.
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
    // The same call is made twice with only the flag changed, so the first silence can be put down
    // to the flag.
    a.editor->closing = true;
    a.editor->showPresetNotice ("Title", "Text", true);
    EXPECT_FALSE (a.notice().isVisible());
    a.editor->closing = false;
    a.editor->showPresetNotice ("Title", "Text", true);
    EXPECT_TRUE (a.notice().isVisible());
    EXPECT_EQ (a.notice().getBounds(), a.editor->getLocalBounds());
    EXPECT_EQ (a.notice().okButton.fillColour, a.editor->panelColour.brighter (0.13f));
}

//==============================================================================
// Reset to preset value

juce::String bandParameter (int band, const char* key)
{
    return GraveloxMB::bandId (band, key);
}

/** Records the current state's values as the reset values. */
void recordResetValues (PresetEditor& a)
{
    // The values are worked out on a copy and only the finished property is moved into the live
    // state, so this helper needs no preset file and sets no preset name.
    auto copy = a.tree().copyState();
    GraveloxPresetStore::storeResetValues (a.tree(), copy);
    a.tree().state.setProperty ("ui_presetResetValues", copy.getProperty ("ui_presetResetValues"), nullptr);
}

// Where a reset finds its values: in the state property, rebuilt from the preset named as current,
// nowhere usable, or behind very deep XML. sourceName uses the numeric value as an index, so a new
// entry needs its name at the same place there.
enum class Source
{
    property,
    rebuilt,
    absent,
    deep
};

class EditorResetSingle : public ::testing::TestWithParam<Source>
{
};

TEST_P (EditorResetSingle, ReturnsToThePresetValueInsideItsOwnGesture)
{
    const ScopedLibraryFolder folder ("Resets");
    PresetEditor a;
    auto& e = *a.editor;
    // The stored preset has 12 and 9, and the live values move to 40 and 20 below. Results of 12
    // and 9 mean the preset was used; 0 and 4 mean the fallback.
    a.set ("threshold", 12.0f);
    a.set ("ahead", 9.0f);
    ASSERT_TRUE (e.savePresetFromBar ("Resets/Source", false));
    switch (GetParam())
    {
        case Source::property:
            break;
        case Source::rebuilt:
            // The current name still points at the saved preset, so its file can supply the
            // values.
            a.tree().state.removeProperty ("ui_presetResetValues", nullptr);
            break;
        case Source::absent:
            // Cut-off XML does not parse, and the current name has no preset to rebuild from, so
            // the parameter defaults are what remains.
            a.tree().state.setProperty ("ui_presetResetValues", "<PresetResetValues threshold=", nullptr);
            a.tree().state.setProperty ("ui_currentPresetName", "Resets/Missing", nullptr);
            break;
        case Source::deep:
            // A parser that recurses per element would go a hundred thousand levels down on this
            // text. The reset has to return normally and end at Init's values.
            a.tree().state.setProperty (
                "ui_presetResetValues",
                juce::String::repeatedString ("<a>", 100000) + juce::String::repeatedString ("</a>", 100000), nullptr);
            a.tree().state.setProperty ("ui_currentPresetName", "Init", nullptr);
            break;
    }
    a.set ("threshold", 40.0f);
    a.set ("ahead", 20.0f);
    a.gestures->clear();
    // Kept for comparison: these two resets must not ask for an auto gain reset, unlike the group
    // reset further down.
    const int requests = a.processor->autoGainResetRequests.load();
    e.resetPresetControl (e.thresholdKnob, "threshold", 0);
    e.resetPresetControl (e.aheadKnob, "ahead", -1);

    const bool fromPreset = GetParam() == Source::property || GetParam() == Source::rebuilt;
    EXPECT_NEAR (a.plain ("threshold"), fromPreset ? 12.0f : 0.0f, 1e-4f);
    EXPECT_NEAR (a.plain ("ahead"), fromPreset ? 9.0f : 4.0f, 1e-4f);
    for (const char* id : { "threshold", "ahead" })
    {
        const auto c = a.gestures->of (a.parameter (id).getParameterIndex());
        EXPECT_EQ (c.begins, 1) << id;
        EXPECT_EQ (c.ends, 1) << id;
    }
    EXPECT_EQ (a.gestures->openGestures(), 0);
    EXPECT_EQ (a.processor->autoGainResetRequests.load(), requests);
    if (GetParam() == Source::rebuilt)
    {
        // Rebuilding also puts the values back into the state, where later resets find them.
        auto values = GraveloxPresetStore::parseResetValues (a.tree().state);
        ASSERT_NE (values, nullptr);
        EXPECT_NEAR (values->getDoubleAttribute ("threshold"), 12.0, 1e-6);
    }
    // Already there: no gesture at all.
    a.gestures->clear();
    e.resetPresetControl (e.thresholdKnob, "threshold", 0);
    EXPECT_EQ (a.gestures->of (a.parameter ("threshold").getParameterIndex()).begins, 0);
}

std::string sourceName (const ::testing::TestParamInfo<Source>& info)
{
    static const char* const names[] = { "Property", "Rebuilt", "Absent", "DeeplyNested" };
    return names[(int)info.param];
}

INSTANTIATE_TEST_SUITE_P (Sources, EditorResetSingle,
                          ::testing::Values (Source::property, Source::rebuilt, Source::absent, Source::deep),
                          sourceName);

TEST (EditorResetGroup, SkipsBandsAlreadyThereAndWritesDraggedBandsWithoutAGesture)
{
    PresetEditor a (3);
    auto& e = *a.editor;
    // Recorded are 10, 11 and 12. Bands one and three then move to 40 and 42 while band two stays
    // put, so one reset meets a band to change, a band to skip and a band under a drag.
    for (int b : { 0, 1, 2 })
        a.set (bandParameter (b, "threshold"), 10.0f + (float)b);
    a.set ("scMix", 30.0f);
    recordResetValues (a);
    a.set (bandParameter (0, "threshold"), 40.0f);
    a.set (bandParameter (2, "threshold"), 42.0f);
    a.set ("scMix", 70.0f);
    e.bindBandControls (0, 0b111);

    // A group drag of the threshold is open on band 3 only.
    auto& dragged = a.parameter (bandParameter (2, "threshold"));
    dragged.beginChangeGesture();
    // Slot 0 of the masks goes with the threshold, and bit 2 marks the third band as having its
    // gesture open. The reset must then write that band without opening another.
    e.groupGestureMasks[0] = 0b100;
    // Cleared after the drag's begin, so a begin counted for band three could only come from the
    // reset.
    a.gestures->clear();
    const int requests = a.processor->autoGainResetRequests.load();
    e.resetPresetControl (e.thresholdKnob, "threshold", 0);
    e.groupGestureMasks[0] = 0;
    dragged.endChangeGesture();

    const auto count = [&] (int b)
    { return a.gestures->of (a.parameter (bandParameter (b, "threshold")).getParameterIndex()); };
    EXPECT_NEAR (a.plain (bandParameter (0, "threshold")), 10.0f, 1e-4f);
    EXPECT_NEAR (a.plain (bandParameter (1, "threshold")), 11.0f, 1e-4f);
    EXPECT_NEAR (a.plain (bandParameter (2, "threshold")), 12.0f, 1e-4f);
    EXPECT_EQ (count (0).begins, 1);
    EXPECT_EQ (count (0).ends, 1);
    EXPECT_EQ (count (1).changes, 0);
    EXPECT_EQ (count (1).begins, 0);
    EXPECT_EQ (count (2).changes, 1);
    EXPECT_EQ (count (2).begins, 0) << "the dragged band got a gesture of its own";
    EXPECT_NEAR (e.thresholdKnob.getValue(), 10.0, 1e-4);
    // One request for the whole group, not one for each band changed.
    EXPECT_EQ (a.processor->autoGainResetRequests.load(), requests + 1);

    // The global "scMix" resets alone, whatever bands are selected.
    a.gestures->clear();
    e.resetPresetControl (e.sidechainMixKnob, "scMix", -1);
    EXPECT_NEAR (a.plain ("scMix"), 30.0f, 1e-4f);
    EXPECT_EQ (a.gestures->counts.size(), 1u);
    EXPECT_EQ (a.processor->autoGainResetRequests.load(), requests + 1);
}

TEST (EditorResetGroup, NothingWhileBindingWithAnOpenEditOrOnceClosing)
{
    PresetEditor a (2);
    auto& e = *a.editor;
    recordResetValues (a);
    // Moved off the recorded value, so a reset that slipped through would show both in the value
    // and in the counter.
    a.set ("threshold", 33.0f);
    e.bindBandControls (0, 0b11);
    a.gestures->clear();
    e.bindingInProgress = true;
    e.resetPresetControl (e.thresholdKnob, "threshold", 0);
    e.bindingInProgress = false;
    // An odd count stands for a band structure edit in progress and an even one for a finished
    // edit, as in a sequence lock: the reset is refused at 5, and at 6 this guard is lifted.
    a.processor->bandStructureSequence = 5;
    e.resetPresetControl (e.thresholdKnob, "threshold", 0);
    a.processor->bandStructureSequence = 6;
    e.closing = true;
    e.resetPresetControl (e.thresholdKnob, "threshold", 0);
    e.closing = false;
    EXPECT_TRUE (a.gestures->counts.empty());
    EXPECT_NEAR (a.plain ("threshold"), 33.0f, 1e-4f);
    // With every guard lifted the same call works, so the refusals above came from the guards.
    e.resetPresetControl (e.thresholdKnob, "threshold", 0);
    EXPECT_NEAR (a.plain ("threshold"), 0.0f, 1e-4f);
}

TEST (EditorResetSingle, SecondPressOfADoubleClickUsesTheDragsGesture)
{
    PresetEditor a;
    auto& e = *a.editor;
    recordResetValues (a);
    a.set ("ratio", 6.0f);
    a.gestures->clear();
    auto& knob = e.ratioKnob;
    const auto centre = knob.getLocalBounds().getCentre().toFloat();
    const auto now = GraveloxTest::nextEventTime();
    // The 2 near the end is the click count, which makes this the second press of a double click.
    const juce::MouseEvent press (juce::Desktop::getInstance().getMainMouseSource(), centre,
                                  juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &knob, &knob,
                                  now, centre, now, 2, false);
    // The press opens the knob's drag gesture, the reset writes inside it, and the release closes
    // it. A reset that opened its own would raise the counts to two.
    knob.mouseDown (press);
    e.resetPresetControl (knob, "ratio", 1);
    knob.mouseUp (press);
    const auto c = a.gestures->of (a.parameter ("ratio").getParameterIndex());
    EXPECT_EQ (c.begins, 1);
    EXPECT_EQ (c.ends, 1);
    // The reset values were recorded before the ratio moved to 6, while it still had its default.
    EXPECT_NEAR (a.plain ("ratio"), a.parameter ("ratio").convertFrom0to1 (a.parameter ("ratio").getDefaultValue()),
                 1e-4f);
    EXPECT_FALSE (a.gestures->endedWithoutBegin);
}

//==============================================================================
// Opening the preset folder

/** Points XDG_DATA_HOME and PATH somewhere else for the life of the object. */
struct ScopedEnvironment
{
    // The old values are copied before setenv runs, since a pointer from getenv need not survive
    // the change. The environment belongs to the whole process, so the preset directory moves with
    // it until the destructor runs.
    ScopedEnvironment (const juce::String& dataHome, const juce::String& path)
        : previousData (std::getenv ("XDG_DATA_HOME") != nullptr ? std::getenv ("XDG_DATA_HOME") : "")
        , previousPath (std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "")
    {
        ::setenv ("XDG_DATA_HOME", dataHome.toRawUTF8(), 1);
        ::setenv ("PATH", path.toRawUTF8(), 1);
    }
    ~ScopedEnvironment()
    {
        ::setenv ("XDG_DATA_HOME", previousData.toRawUTF8(), 1);
        ::setenv ("PATH", previousPath.toRawUTF8(), 1);
    }
    juce::String previousData, previousPath;
};

/** A fake xdg-open that writes its arguments NUL-separated, after their count. */
struct FakeOpener
{
    FakeOpener()
        : folder (juce::File (GraveloxTest::temporaryHome()).getChildFile ("fake-opener"))
    {
        folder.deleteRecursively();
        folder.createDirectory();
        const auto script = folder.getChildFile ("xdg-open");
        // printf repeats its format for the count and each argument and ends each with a NUL, so
        // blanks and newlines in a path survive. The record is renamed into place when complete,
        // so a waiting reader cannot see half of it. Plain newlines are asked for because JUCE's
        // default adds carriage returns, which would break the shebang line.
        script.replaceWithText ("#!/bin/sh\nprintf '%s\\0' \"$#\" \"$@\" > '" + record().getFullPathName() +
                                    ".part'\nmv '" + record().getFullPathName() + ".part' '" +
                                    record().getFullPathName() + "'\n",
                                false, false, "\n");
        script.setExecutePermission (true);
    }
    ~FakeOpener() { folder.deleteRecursively(); }
    juce::File record() const { return folder.getChildFile ("record"); }

    // Polls for up to ten seconds and then splits at the NULs: the bytes "1", NUL, "/a b", NUL
    // become two strings. A time-out gives an empty array, which the caller's size check reports.
    juce::StringArray waitForArguments() const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (! record().existsAsFile() && std::chrono::steady_clock::now() < until)
            juce::Thread::sleep (5);
        juce::MemoryBlock data;
        record().loadFileAsData (data);
        juce::StringArray out;
        const char* p = static_cast<const char*> (data.getData());
        size_t start = 0;
        for (size_t i = 0; i < data.getSize(); ++i)
            if (p[i] == 0)
            {
                out.add (juce::String::fromUTF8 (p + start, (int)(i - start)));
                start = i + 1;
            }
        return out;
    }
    juce::File folder;
};

class EditorOpenPresetFolder : public ::testing::TestWithParam<const char*>
{
};

TEST_P (EditorOpenPresetFolder, FolderIsTheOnlyArgumentAndNothingExpands)
{
    PresetEditor a;
    FakeOpener opener;
    const auto base = juce::File (GraveloxTest::temporaryHome()).getChildFile ("data");
    const auto witness = base.getChildFile ("witness");
    // WITNESS in the parameter is replaced by a real path, so "$(touch WITNESS)" would create that
    // file if a shell expanded it. The path brings slashes along, and the hook then has to create
    // several nested folders.
    juce::String dataHome = base.getFullPathName() + "/" + juce::String::fromUTF8 (GetParam());
    dataHome = dataHome.replace ("WITNESS", witness.getFullPathName());
    {
        // The fake opener comes first on the path and wins over an installed one; the system
        // folders stay because its script needs mv.
        const ScopedEnvironment env (dataHome, opener.folder.getFullPathName() + ":/usr/bin:/bin");
        a.editor->presetSelector->onOpenPresetFolder();
        const auto dir = GraveloxPresetStore::presetDirectory();
        EXPECT_TRUE (dir.isDirectory());
        const auto args = opener.waitForArguments();
        // Two entries: the count the script saw, then the path. A path split at its blanks would
        // give a larger count.
        ASSERT_EQ (args.size(), 2) << args.joinIntoString ("|");
        EXPECT_EQ (args[0], "1");
        EXPECT_EQ (args[1], dir.getFullPathName());
        EXPECT_FALSE (a.notice().isVisible());
    }
    EXPECT_FALSE (witness.exists()) << "the path ran as shell";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    // The pending count is expected to fall while messages are dispatched, so the wait runs the
    // message loop in 20 ms slices instead of sleeping.
    while (a.editor->presetFolderLauncher.pendingCount() > 0 && std::chrono::steady_clock::now() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (a.editor->presetFolderLauncher.pendingCount(), 0) << "the opener was not reaped";
    base.deleteRecursively();
}

INSTANTIATE_TEST_SUITE_P (Paths, EditorOpenPresetFolder,
                          ::testing::Values ("with spaces in it", "quote \" and ' quote", "$(touch WITNESS)",
                                             "`touch WITNESS`", "new\nline", "dollar $HOME and ; & |"));

TEST (EditorOpenPresetFolderFailures, NoticeShowsThePathOrTheCreationError)
{
    PresetEditor a;
    const auto base = juce::File (GraveloxTest::temporaryHome()).getChildFile ("data-missing");
    const auto emptyPath = juce::File (GraveloxTest::temporaryHome()).getChildFile ("empty-path");
    emptyPath.createDirectory();
    {
        const ScopedEnvironment env (base.getFullPathName(), emptyPath.getFullPathName());
        a.editor->openPresetFolder();
        EXPECT_TRUE (a.notice().isVisible());
        EXPECT_EQ (a.notice().title, "Cannot open preset folder");
        EXPECT_TRUE (a.notice().isError);
        EXPECT_EQ (a.notice().message.getText(), GraveloxPresetStore::presetDirectory().getFullPathName());
        EXPECT_EQ (a.editor->presetFolderLauncher.pendingCount(), 0);
    }
    // Hidden so that the second half cannot pass on the notice of the first.
    a.hideNotice();
    const auto blocker = juce::File (GraveloxTest::temporaryHome()).getChildFile ("a-file");
    blocker.replaceWithText ("x");
    {
        // The data home is now a plain file, so no folder can be created below it. The message is
        // then the creation error and not the path, which the last comparison tells apart.
        const ScopedEnvironment env (blocker.getFullPathName(), emptyPath.getFullPathName());
        a.editor->openPresetFolder();
        EXPECT_TRUE (a.notice().isVisible());
        EXPECT_EQ (a.notice().title, "Cannot open preset folder");
        EXPECT_FALSE (a.notice().message.getText().isEmpty());
        EXPECT_NE (a.notice().message.getText(), GraveloxPresetStore::presetDirectory().getFullPathName());
    }
    blocker.deleteFile();
    base.deleteRecursively();
    emptyPath.deleteRecursively();
}

TEST (EditorActionRenders, NoticeOverThePanelAndThePanelBesideItsPoint)
{
    ScopedFakeClock clock;
    NewProjectAudioProcessor processor;
    processor.sidechainPanelOpen = true;
    GraveloxTest::HostedEditor hosted (processor);
    auto& e = *hosted.editor;
    auto& an = *e.spectrumAnalyzer;
    an.setSelectedNode (3);
    juce::Point<float> position;
    ASSERT_TRUE (an.getSelectedNodePosition (position));
    e.showEqDetailPanel (3, position);
    ASSERT_TRUE (e.eqDetailPanel->isVisible());
    for (const float scale : { 1.0f, 2.0f })
    {
        const auto image = hosted.render (scale);
        const auto panel = e.eqDetailPanel->getBounds();
        // Bounds are logical and the image is in physical pixels: a centre of (300, 200) is read
        // at (600, 400) for scale 2. The second sample lies on the same row, 6 logical pixels left
        // of the panel.
        const auto centre = (panel.getCentre().toFloat() * scale).toInt();
        // The panel is drawn where it was placed: lighter than the plot just beside it.
        const auto inside = image.getPixelAt (centre.x, centre.y);
        const auto beside = image.getPixelAt ((int)((float)(panel.getX() - 6) * scale), centre.y);
        EXPECT_GT (inside.getBrightness(), beside.getBrightness() + 0.03f) << scale;
        juce::PNGImageFormat png;
        juce::FileOutputStream out (juce::File ("/tmp/gravelox-actions-panel-" + juce::String ((int)scale) + ".png"));
        if (out.openedOk())
        {
            // JUCE opens an existing file for appending, so without the rewind and truncate a
            // second run would add its image behind the old one.
            out.setPosition (0);
            out.truncate();
            png.writeImageToStream (image, out);
        }
    }
    e.showPresetNotice ("Cannot save preset", "A preset with this name already exists.", true);
    // Card bounds are relative to the notice, so the notice's position is added before comparing
    // with the editor.
    const auto card = e.presetNotice.getCardBounds();
    EXPECT_TRUE (e.getLocalBounds().contains (card + e.presetNotice.getPosition()));
    EXPECT_NEAR (card.getCentreX(), e.getWidth() / 2, 2);
    for (const float scale : { 1.0f, 2.0f })
    {
        const auto image = hosted.render (scale);
        juce::PNGImageFormat png;
        juce::FileOutputStream out (juce::File ("/tmp/gravelox-actions-notice-" + juce::String ((int)scale) + ".png"));
        if (out.openedOk())
        {
            out.setPosition (0);
            out.truncate();
            png.writeImageToStream (image, out);
        }
    }
}

TEST (EditorRestorePresets, FailureStillRefreshesTheListBehindTheNotice)
{
    PresetEditor a;
    auto& bar = *a.editor->presetSelector;
    const auto base = juce::File (GraveloxTest::temporaryHome()).getChildFile ("data-blocked");
    base.deleteRecursively();
    // The library's place is taken by a file: nothing can be installed there.
    const auto blocker = base.getChildFile ("Torvindal/Gravelox/Presets");
    // The folders above are real and only the last name is a file, so the failure comes at the
    // preset folder itself.
    blocker.getParentDirectory().createDirectory();
    blocker.replaceWithText ("x");
    {
        const ScopedEnvironment env (base.getFullPathName(),
                                     std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "");
        // A planted list that the blocked library cannot hold; it can vanish only if the hook
        // reloads the names despite the failure.
        bar.presets = { "Stale/List" };
        bar.currentIndex = 0;
        bar.onRestoreFactoryPresets();
        EXPECT_TRUE (a.notice().isVisible());
        EXPECT_EQ (a.notice().title, "Cannot restore all factory presets");
        EXPECT_TRUE (a.notice().isError);
        EXPECT_FALSE (a.notice().message.getText().isEmpty());
        EXPECT_EQ (bar.presets, GraveloxPresetStore::getPresetNames());
        EXPECT_FALSE (bar.presets.contains ("Stale/List"));
    }
    base.deleteRecursively();
}
} // namespace

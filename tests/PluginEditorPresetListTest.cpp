/*
 * Checks what the editor reads while it is being built: the preset bar's name list with its
 * selected entry, and the band count shown by the multiband view. Each test first puts its data in
 * the library or the processor, then constructs the editor, since the expectations look at the
 * freshly built state.
 */
#include "PluginEditor.h"

#include "presets/GraveloxPresetStore.h"
#include "support/EditorHarness.h"

#include <gtest/gtest.h>

using GraveloxTest::ScopedFakeClock;

namespace
{
/** A preset file in the library for the life of the object. */
struct ScopedLibraryPreset
{
    // A slash in the name makes a subfolder, so the parent is created before the file is written.
    explicit ScopedLibraryPreset (const juce::String& name)
        : file (GraveloxPresetStore::presetDirectory().getChildFile (name + ".graveloxpreset"))
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("x");
    }
    // The folder goes only if it is empty, because deleteFile does not remove a directory that
    // still has contents.
    ~ScopedLibraryPreset()
    {
        file.deleteFile();
        file.getParentDirectory().deleteFile();
    }
    juce::File file;
};

TEST (EditorPresetList, ListsTheLibraryAndSelectsTheRememberedPresetByItsStoredName)
{
    ScopedFakeClock clock;
    const ScopedLibraryPreset preset ("Wiring Check/Listed Preset");
    ASSERT_TRUE (preset.file.existsAsFile());
    NewProjectAudioProcessor p;
    p.getParameters().state.setProperty ("ui_currentPresetName", "wiring check/LISTED preset", nullptr);
    NewProjectAudioProcessorEditor e (p);
    const auto& names = e.presetSelector->presets;
    ASSERT_FALSE (names.isEmpty());
    EXPECT_EQ (names[0], "Init");
    EXPECT_TRUE (names.contains ("Wiring Check/Listed Preset")) << names.joinIntoString (", ");
    EXPECT_EQ (names, GraveloxPresetStore::getPresetNames());
    ASSERT_GE (e.presetSelector->currentIndex, 0);
    EXPECT_EQ (names[e.presetSelector->currentIndex], "Wiring Check/Listed Preset");

    // The bar's own refresh lists the same library.
    ASSERT_TRUE (e.presetSelector->listPresets);
    EXPECT_EQ (e.presetSelector->listPresets(), names);
}

TEST (EditorPresetList, BandCountIsTheProcessors)
{
    ScopedFakeClock clock;
    for (const float raw : { 1.0f, 2.7f, 5.0f })
    {
        NewProjectAudioProcessor p;
        auto* count = p.getParameters().getRawParameterValue ("mbCount");
        ASSERT_NE (count, nullptr);
        // Writing the raw atomic bypasses the parameter's range, so 2.7 stays fractional and the
        // view must round as bandCount() does.
        count->store (raw);
        NewProjectAudioProcessorEditor e (p);
        ASSERT_NE (e.multibandView, nullptr);
        EXPECT_EQ (e.multibandView->bandCount, p.bandCount()) << raw;
    }
}
} // namespace

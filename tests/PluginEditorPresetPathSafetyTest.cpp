#include "PluginEditor.h"

#include "presets/GraveloxPresetStore.h"
#include "support/EditorHarness.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <map>

// A typed preset name never reaches a file outside the library: the bar hands the name to the editor's
// save and delete handlers, which validate and resolve it inside the library. Every refused case must leave
// the whole temporary home (library, preferences and an outside folder) exactly as it was.
//
// Disabled until the editor's save and delete handlers are in place: against placeholder handlers the
// positive control (a valid name saves inside the library) fails.

using GraveloxTest::ScopedFakeClock;

namespace
{
/** Every file and folder below root (links listed, not followed) with size and modification time. */
std::map<juce::String, juce::String> listTree (const juce::File& root)
{
    std::map<juce::String, juce::String> tree;
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::no))
    {
        const auto& f = entry.getFile();
        tree[f.getRelativePathFrom (root)] = juce::String (f.isSymbolicLink() ? "link " : "") +
                                             juce::String (entry.getFileSize()) + " " +
                                             juce::String (entry.getModificationTime().toMilliseconds());
    }
    return tree;
}

juce::String describeDifference (const std::map<juce::String, juce::String>& before,
                                 const std::map<juce::String, juce::String>& after)
{
    juce::StringArray lines;
    for (const auto& [path, info] : after)
        if (auto it = before.find (path); it == before.end() || it->second != info)
            lines.add ("changed or new: " + path);
    for (const auto& [path, info] : before)
        if (after.find (path) == after.end())
            lines.add ("removed: " + path);
    return lines.joinIntoString ("\n");
}

struct PathSafetyFixture
{
    PathSafetyFixture()
        : home (juce::File (juce::String (GraveloxTest::temporaryHome())))
        , library (GraveloxPresetStore::presetDirectory())
        , outside (home.getChildFile ("outside"))
    {
        library.createDirectory();
        outside.createDirectory();
        victim = outside.getChildFile ("victim.graveloxpreset");
        victim.replaceWithText ("outside preset");
        link = library.getChildFile ("Linked");
        link.deleteRecursively (false);
        outside.createSymbolicLink (link, true);
        editor = std::make_unique<NewProjectAudioProcessorEditor> (processor);
    }

    ~PathSafetyFixture()
    {
        editor.reset();
        link.deleteFile();
        outside.deleteRecursively();
        library.getChildFile ("Safe").deleteRecursively();
    }

    PresetSelector& bar() { return *editor->presetSelector; }

    /** Types name into the bar's field and presses Return, as the user does. */
    void typeAndReturn (const juce::String& name)
    {
        bar().handleBrowserResult (1, { 2, "" });
        bar().nameField.setText (name, juce::dontSendNotification);
        bar().nameField.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    ScopedFakeClock clock;
    juce::File home, library, outside, victim, link;
    NewProjectAudioProcessor processor;
    std::unique_ptr<NewProjectAudioProcessorEditor> editor;
};

const juce::StringArray unsafeNames{
    "../x",
    "a/../../x",
    "/tmp/x",
    "a//b",
    "./x",
    "x/",
    "x/.",
    "folder./x",
    "name.",
    "a\x01"
    "b",
    "Linked/x",
    "Linked/victim",
};
} // namespace

TEST (PresetPathSafety, AValidNameSavesInsideTheLibrary)
{
    PathSafetyFixture f;
    const auto outsideBefore = listTree (f.outside);
    f.typeAndReturn ("Safe/Name");
    EXPECT_TRUE (f.library.getChildFile ("Safe/Name.graveloxpreset").existsAsFile());
    EXPECT_FALSE (f.bar().nameField.isVisible());
    EXPECT_TRUE (f.bar().presets.contains ("Safe/Name"));
    EXPECT_EQ (listTree (f.outside), outsideBefore);

    // And deleting it removes exactly that file.
    ASSERT_TRUE (f.bar().onDeletePreset);
    f.bar().onDeletePreset ("Safe/Name");
    EXPECT_FALSE (f.library.getChildFile ("Safe/Name.graveloxpreset").exists());
    EXPECT_TRUE (f.victim.existsAsFile());
}

TEST (PresetPathSafety, UnsafeNamesAreRefusedAndTouchNothing)
{
    PathSafetyFixture f;
    auto names = unsafeNames;
    names.add (juce::String::repeatedString ("n", 600));
    for (const auto& name : names)
    {
        SCOPED_TRACE (name.quoted().toStdString());
        const auto before = listTree (f.home);
        const auto victimText = f.victim.loadFileAsString();

        // Save under a typed name: refused, the field stays open, the library's message is shown.
        f.editor->presetNotice.setVisible (false);
        f.typeAndReturn (name);
        EXPECT_TRUE (f.bar().nameField.isVisible());
        EXPECT_TRUE (f.editor->presetNotice.isVisible());
        EXPECT_TRUE (f.editor->presetNotice.isError);
        EXPECT_EQ (f.editor->presetNotice.title, "Cannot save preset");
        EXPECT_EQ (listTree (f.home), before) << describeDifference (before, listTree (f.home));
        f.bar().nameField.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

        // Overwrite (after the confirmation) and delete: refused as well.
        f.editor->presetNotice.setVisible (false);
        EXPECT_FALSE (f.bar().onSavePreset (name, true));
        EXPECT_TRUE (f.editor->presetNotice.isVisible());
        f.editor->presetNotice.setVisible (false);
        EXPECT_FALSE (f.bar().onDeletePreset (name));
        EXPECT_TRUE (f.editor->presetNotice.isVisible());
        EXPECT_EQ (f.editor->presetNotice.title, "Cannot delete preset");
        EXPECT_EQ (listTree (f.home), before) << describeDifference (before, listTree (f.home));
        EXPECT_EQ (f.victim.loadFileAsString(), victimText);
    }
    EXPECT_TRUE (f.victim.existsAsFile());
}

TEST (PresetPathSafety, ALoadChoiceActsOnlyOnAListedEntry)
{
    PathSafetyFixture f;
    const auto state = f.processor.getParameters().state.getProperty ("ui_currentPresetName").toString();
    const int index = f.bar().currentIndex;
    for (const auto& name : unsafeNames)
        f.bar().handleBrowserResult (1, { 1, name });
    EXPECT_EQ (f.bar().currentIndex, index);
    EXPECT_EQ (f.processor.getParameters().state.getProperty ("ui_currentPresetName").toString(), state);
}

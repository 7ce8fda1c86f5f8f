/*
 * Runs each test against a throwaway preset library by pointing XDG_DATA_HOME at a new folder in
 * /tmp, and puts the environment back afterwards. The variable belongs to the whole process, so a
 * derived fixture that overrides SetUp or TearDown has to call the base version. On top of this,
 * the processor fixture converts between plain and normalised parameter values and edits state
 * trees without touching the live parameters.
 */
#pragma once

#include "PluginProcessor.h"
#include "presets/GraveloxPresetStore.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace GraveloxTest
{
inline juce::StringArray strings (std::initializer_list<juce::String> items)
{
    juce::StringArray array;
    for (const auto& s : items)
        array.add (s);
    return array;
}

/** Each test gets a fresh, empty XDG_DATA_HOME; the library folder below it exists. */
class PresetLibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* old = std::getenv ("XDG_DATA_HOME");
        hadXdg = old != nullptr;
        // Copied, because the setenv below may invalidate the pointer from getenv.
        oldXdg = hadXdg ? old : "";
        // A writable array, since mkdtemp replaces the X characters in place; afterwards it holds
        // the real path.
        char pattern[] = "/tmp/gravelox-presets-XXXXXX";
        ASSERT_NE (mkdtemp (pattern), nullptr);
        root = juce::File (pattern);
        setenv ("XDG_DATA_HOME", pattern, 1);
        // Asked for only once the variable is set, so that the library lies below root.
        library = GraveloxPresetStore::presetDirectory();
        ASSERT_TRUE (library.createDirectory().wasOk());
    }

    void TearDown() override
    {
        if (hadXdg)
            setenv ("XDG_DATA_HOME", oldXdg.c_str(), 1);
        else
            unsetenv ("XDG_DATA_HOME");
        root.deleteRecursively();
    }

    /** Writes a file below the library (folders created), bytes exactly as given. */
    juce::File put (const juce::String& relativePath, const juce::String& text)
    {
        const juce::File file (library.getFullPathName() + "/" + relativePath);
        EXPECT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        // No byte order mark, and the null line ending leaves line breaks as they are.
        EXPECT_TRUE (file.replaceWithText (text, false, false, nullptr));
        return file;
    }

    /** A preset document with one "Parameter" per (id, value) pair, values as given. */
    static juce::String presetText (std::initializer_list<std::pair<const char*, const char*>> values,
                                    const char* root = "GraveloxPreset", const char* version = "1")
    {
        juce::String text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<" + juce::String (root) +
                            " version=\"" + version + "\">\r\n";
        // Values are not escaped or reformatted, so "3.000000000" keeps its zeros and malformed
        // input can be built too.
        for (const auto& [id, value] : values)
            text << "  <Parameter id=\"" << id << "\" value=\"" << value << "\"/>\r\n";
        return text + "</" + root + ">\r\n";
    }

    /** The names of every entry in a folder, for checking that nothing was left behind. */
    static juce::StringArray entriesOf (const juce::File& folder)
    {
        juce::StringArray names;
        for (const auto& e : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            names.add (e.getFile().getFileName());
        // Case-sensitive order: capitals come before small letters, and an expected list must
        // follow that.
        names.sort (false);
        return names;
    }

    // Root bypasses permission bits, so a test relying on a read-only folder would not see the
    // failure it expects.
    static bool runningAsRoot() { return geteuid() == 0; }

    juce::File root;
    juce::File library;

private:
    bool hadXdg = false;
    std::string oldXdg;
};

/** A library test with a host processor. */
class PresetProcessorTest : public PresetLibraryTest
{
protected:
    juce::AudioProcessorValueTreeState& parameters() { return processor.getParameters(); }

    // An unknown id gives NaN, which equals nothing and so fails an equality check.
    float plain (const juce::String& id)
    {
        auto* p = parameters().getParameter (id);
        return p == nullptr ? std::nanf ("") : p->convertFrom0to1 (p->getValue());
    }

    void setPlain (const juce::String& id, float value)
    {
        auto* p = parameters().getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    float defaultOf (const juce::String& id)
    {
        auto* p = parameters().getParameter (id);
        return p->convertFrom0to1 (p->getDefaultValue());
    }

    /** The plain value of an identifier in a parameter-state tree. */
    static double valueIn (const juce::ValueTree& tree, const juce::String& id)
    {
        // Looks at direct children only; the first match wins.
        for (const auto& child : tree)
            if (child.getProperty ("id").toString() == id)
                return (double)child.getProperty ("value");
        return std::nan ("");
    }

    static void setIn (juce::ValueTree& tree, const juce::String& id, double value)
    {
        // A ValueTree is a handle to shared data, so changing the copied child changes the tree.
        // An absent id changes nothing.
        for (auto child : tree)
            if (child.getProperty ("id").toString() == id)
                child.setProperty ("value", value, nullptr);
    }

    // Built before SetUp and destroyed after TearDown, so its constructor and destructor run
    // outside the temporary environment.
    NewProjectAudioProcessor processor;
};
} // namespace GraveloxTest

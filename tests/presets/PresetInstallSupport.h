/*
 * Lets a test put the preset library into a chosen earlier state, run the installer on it and read
 * the result back. Old presets and version markers go in first, install() runs with the fixture's
 * own parameters, and the readers then compare paths, raw bytes or parameter text. Paths start
 * from the library folder that the base SetUp creates, so the helpers need it to have run.
 */
#pragma once

#include "PresetTestSupport.h"
#include "presets/GraveloxPresetUpgrade.h"

#include <map>
#include <string>

namespace GraveloxTest
{
using namespace GraveloxPresetStore;

/** A library test with helpers for installation and upgrade fixtures. */
class PresetInstall : public PresetProcessorTest
{
protected:
    // The name is relative to the library and has no extension: "Guitars/Guitar Crunch" gives
    // Guitars/Guitar Crunch.graveloxpreset.
    juce::File presetFile (const juce::String& name) const
    {
        return juce::File (library.getFullPathName() + "/" + name + ".graveloxpreset");
    }
    juce::File marker (int v) const
    {
        return juce::File (library.getFullPathName() + "/.bundled-presets-v" + juce::String (v));
    }
    juce::File lockFile() const { return juce::File (library.getFullPathName() + "/.bundled-presets.lock"); }

    juce::Result install (bool restore = false) { return installBundledPresets (parameters(), restore); }

    static juce::String bytes (const juce::File& f) { return f.loadFileAsString(); }

    /** A file's bytes exactly, for content that is not UTF-8; "<none>" when it cannot be read. */
    static std::string rawBytes (const juce::File& f)
    {
        juce::MemoryBlock block;
        if (! f.loadFileAsData (block))
            return "<none>";
        // The explicit size keeps NUL bytes: six bytes with a NUL at index 4 come back as six
        // characters, not four.
        return std::string (static_cast<const char*> (block.getData()), block.getSize());
    }

    /** Every file below the library with its content, for byte comparisons. */
    std::map<juce::String, juce::String> snapshotOfLibrary() const
    {
        std::map<juce::String, juce::String> all;
        // Hidden files count too, so version markers are part of the comparison.
        for (const auto& e :
             juce::RangedDirectoryIterator (library, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::no))
            all[e.getFile().getRelativePathFrom (library)] = e.getFile().loadFileAsString();
        return all;
    }

    static const FactoryPreset& record (const juce::String& rel)
    {
        auto* r = Upgrade::findRecord (rel);
        EXPECT_NE (r, nullptr) << rel;
        return *r;
    }

    /** A preset file as an earlier release wrote it: the record applied with unrevised limits. */
    juce::File writeOld (const juce::String& rel, const FactoryPreset& old)
    {
        auto state = parameters().copyState();
        applyFactory (parameters(), state, old, false);
        const auto file = presetFile (rel);
        EXPECT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        // The last argument permits replacing, so the same helper serves a new file and an
        // existing one.
        EXPECT_TRUE (writeSnapshot (parameters(), state, file, file.existsAsFile()).wasOk());
        return file;
    }

    // Returns the attribute's text, not a number, so "11.000000000" and "11" differ. With
    // duplicate ids the last one wins.
    static juce::String valueText (const juce::File& f, const juce::String& id)
    {
        auto xml = juce::parseXML (f);
        if (xml == nullptr)
            return "<unparsable>";
        juce::String found = "<missing>";
        for (auto* c : xml->getChildWithTagNameIterator ("Parameter"))
            if (c->getStringAttribute ("id") == id)
                found = c->getStringAttribute ("value");
        return found;
    }

    static juce::StringArray idsOf (const juce::File& f)
    {
        juce::StringArray ids;
        if (auto xml = juce::parseXML (f))
            for (auto* c : xml->getChildWithTagNameIterator ("Parameter"))
                ids.add (c->getStringAttribute ("id"));
        return ids;
    }

    // Writes markers 1 to 29 except the listed ones: { 3 } gives 28 files. A listed marker that
    // already exists stays. A failed ASSERT leaves only this helper, not the calling test.
    void markAllBut (std::initializer_list<int> missing)
    {
        for (int v = 1; v <= 29; ++v)
        {
            if (std::find (missing.begin(), missing.end(), v) == missing.end())
            {
                ASSERT_TRUE (marker (v).replaceWithText ("x"));
            }
        }
    }

    void TearDown() override
    {
        // This hook is not a member of the fixture, so one set by a test would stay active in the
        // next.
        Upgrade::betweenReads = nullptr;
        PresetProcessorTest::TearDown();
    }
};

} // namespace GraveloxTest

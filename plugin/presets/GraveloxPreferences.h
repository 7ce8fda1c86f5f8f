#pragma once

#include "presets/GraveloxGraphicsSettings.h"

#include <juce_data_structures/juce_data_structures.h>

/** The per-user preferences, shared by every instance of the process through
    juce::SharedResourcePointer<GraveloxPreferences>. Message thread only, except the listener list,
    which is guarded by its own lock. */
class GraveloxPreferences
{
public:
    /** Receives settings that one instance applies to all instances. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void applyGraveloxGlobalGraphics (const GraveloxGraphicsSettings&) {}
        virtual void applyGraveloxGlobalQuality (int) {}
    };

    /** Removes staging files a killed save left beside the settings file, reads the settings file, runs the
        one-shot migrations and reads every key. A settings file that is a link to a regular file of this user's
        is read and saved through the link (the link stays); a link to anything else, or a dangling one, counts
        as absent and is never replaced: the settings then live in memory only. A damaged file (over the size
        cap, not UTF-8, not well-formed XML as expected, or refused by the reader's guards) counts as absent and
        is renamed aside ("Gravelox.settings.damaged"); a file that cannot be moved aside, or a linked one, is
        never overwritten. A file the system fails to read (a read error) stays as it is and is never
        overwritten: the settings then live in memory only. */
    GraveloxPreferences();

    /** Writes any change not yet saved. */
    ~GraveloxPreferences();

    /** The favourite preset names in the order they were added; empty when none or unreadable. */
    juce::StringArray favouritePresets() const;

    /** Adds the name when absent, removes it when present, saves, and returns the new list.
        An empty name changes and saves nothing. */
    juce::StringArray toggleFavouritePreset (const juce::String& name);

    /** Stores a number under a key, in a text form no locale changes. */
    void setNumber (const juce::String& key, double value);

    /** Writes every key to the settings file (or the file it links to) when any changed since the last write
        (hidden staging file, flushed, then one rename); false when a needed write failed or is not allowed. */
    bool saveIfNeeded();

    /** Options of the settings file ("~/Torvindal/Gravelox.settings"). */
    static juce::PropertiesFile::Options fileOptions();

    /** The settings file. */
    static juce::File settingsFile();

    /** The keys and values; only this object reads and writes the file (save), never the framework. */
    juce::PropertiesFile properties;
    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> listeners;
    GraveloxGraphicsSettings graphics;
    int defaultQuality = 1;
    bool autoGainAtStartup = true;

private:
    void removeStaleStaging();
    void load();
    double number (const char* key, double fallback) const;
    void runMigrations();
    void readRemainingKeys();

    bool writable = true;

    JUCE_DECLARE_NON_COPYABLE (GraveloxPreferences)
};

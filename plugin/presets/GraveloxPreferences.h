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

    /** Reads the settings file, runs the one-shot migrations and reads every key. A damaged file (over the
        size cap, not UTF-8, not the expected XML, or refused by the preset reader's guards) counts as absent
        and is renamed aside ("Gravelox.settings.damaged"); a file that cannot be moved aside is never
        overwritten. */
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

    /** Writes every key to the settings file when any changed since the last write (hidden staging file, then
        one rename); false when a needed write failed. */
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
    void load();
    double number (const char* key, double fallback) const;
    void runMigrations();
    void readRemainingKeys();

    bool writable = true;

    JUCE_DECLARE_NON_COPYABLE (GraveloxPreferences)
};

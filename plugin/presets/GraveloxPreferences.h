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

    /** Opens the settings file, runs the one-shot migrations and reads every key. */
    GraveloxPreferences();

    /** The favourite preset names in the order they were added; empty when none or unreadable. */
    juce::StringArray favouritePresets() const;

    /** Adds the name when absent, removes it when present, saves, and returns the new list.
        An empty name changes and saves nothing. */
    juce::StringArray toggleFavouritePreset (const juce::String& name);

    /** Options of the settings file ("~/Torvindal/Gravelox.settings"). */
    static juce::PropertiesFile::Options fileOptions();

    juce::PropertiesFile properties;
    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> listeners;
    GraveloxGraphicsSettings graphics;
    int defaultQuality = 1;
    bool autoGainAtStartup = true;

private:
    void runMigrations();
    void readRemainingKeys();

    JUCE_DECLARE_NON_COPYABLE (GraveloxPreferences)
};

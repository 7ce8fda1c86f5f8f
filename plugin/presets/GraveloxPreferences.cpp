#include "presets/GraveloxPreferences.h"

namespace
{
const char* const favouritesKey = "presets.favourites";

bool nearlyEqual (float a, float b)
{
    return std::abs (a - b) < 0.0001f;
}
} // namespace

juce::PropertiesFile::Options GraveloxPreferences::fileOptions()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "Gravelox";
    o.filenameSuffix = ".settings";
    o.folderName = "Torvindal";
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = -1; // save only when asked
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    return o;
}

GraveloxPreferences::GraveloxPreferences()
    : properties (fileOptions())
{
    graphics.brightness = juce::jlimit (0.6f, 1.3f, (float)properties.getDoubleValue ("graphics.brightness", 1.1));
    graphics.contrast = juce::jlimit (0.6f, 1.4f, (float)properties.getDoubleValue ("graphics.contrast", 0.96));
    runMigrations();
    readRemainingKeys();
}

void GraveloxPreferences::runMigrations()
{
    struct Migration
    {
        const char* flag;
        bool (*applies) (const GraveloxGraphicsSettings&);
        void (*change) (GraveloxGraphicsSettings&);
    };

    static const Migration migrations[] = {
        { "graphics.neutralContrastMigration",
          [] (const GraveloxGraphicsSettings& g)
          { return nearlyEqual (g.brightness, 1.09f) && nearlyEqual (g.contrast, 1.03f); },
          [] (GraveloxGraphicsSettings& g)
          {
              g.brightness = 1.07f;
              g.contrast = 1.0f;
          } },
        { "graphics.contrast98Migration",
          [] (const GraveloxGraphicsSettings& g) { return nearlyEqual (g.contrast, 1.0f); },
          [] (GraveloxGraphicsSettings& g) { g.contrast = 0.98f; } },
        { "graphics.contrast95Migration",
          [] (const GraveloxGraphicsSettings& g) { return nearlyEqual (g.contrast, 0.98f); },
          [] (GraveloxGraphicsSettings& g) { g.contrast = 0.95f; } },
        { "graphics.contrast94Migration",
          [] (const GraveloxGraphicsSettings& g) { return nearlyEqual (g.contrast, 0.95f); },
          [] (GraveloxGraphicsSettings& g) { g.contrast = 0.94f; } },
        { "graphics.contrast93Migration",
          [] (const GraveloxGraphicsSettings& g) { return nearlyEqual (g.contrast, 0.94f); },
          [] (GraveloxGraphicsSettings& g) { g.contrast = 0.93f; } },
        { "graphics.contrast97DefaultMigration",
          [] (const GraveloxGraphicsSettings& g) { return nearlyEqual (g.contrast, 0.93f); },
          [] (GraveloxGraphicsSettings& g) { g.contrast = 0.97f; } },
        { "graphics.contrast96DefaultMigration",
          [] (const GraveloxGraphicsSettings& g) { return nearlyEqual (g.contrast, 0.97f); },
          [] (GraveloxGraphicsSettings& g) { g.contrast = 0.96f; } },
        { "graphics.brightness110DefaultMigration",
          [] (const GraveloxGraphicsSettings& g) { return nearlyEqual (g.brightness, 1.07f); },
          [] (GraveloxGraphicsSettings& g) { g.brightness = 1.1f; } },
    };

    for (const auto& m : migrations)
    {
        if (properties.getBoolValue (m.flag, false))
            continue;

        if (m.applies (graphics))
        {
            const auto before = graphics;
            m.change (graphics);
            if (graphics.brightness != before.brightness)
                properties.setValue ("graphics.brightness", (double)graphics.brightness);
            if (graphics.contrast != before.contrast)
                properties.setValue ("graphics.contrast", (double)graphics.contrast);
        }

        properties.setValue (m.flag, true);
        properties.saveIfNeeded();
    }
}

void GraveloxPreferences::readRemainingKeys()
{
    graphics.automaticFps = properties.getBoolValue ("graphics.automaticFps", true);
    graphics.manualFps = juce::jlimit (30, 360, properties.getIntValue ("graphics.manualFps", 144));
    graphics.knobValuesMode = juce::jlimit (0, 2, properties.getIntValue ("graphics.knobValuesMode", 0));
    graphics.editorWidth = juce::jlimit (500, 6400, properties.getIntValue ("graphics.editorWidth", 940));
    graphics.editorHeight = juce::jlimit (1, 6400, properties.getIntValue ("graphics.editorHeight", 416));
    defaultQuality = juce::jlimit (0, 3, properties.getIntValue ("processing.defaultQuality", 1));
    autoGainAtStartup = properties.getBoolValue ("processing.autoGainAtStartup", true);
}

juce::StringArray GraveloxPreferences::favouritePresets() const
{
    juce::StringArray names;
    if (auto xml = properties.getXmlValue (favouritesKey))
    {
        for (auto* child : xml->getChildIterator())
        {
            if (! child->hasTagName ("Preset"))
                continue;
            const auto id = child->getStringAttribute ("id");
            if (id.isNotEmpty())
                names.addIfNotAlreadyThere (id, false);
        }
    }
    return names;
}

juce::StringArray GraveloxPreferences::toggleFavouritePreset (const juce::String& name)
{
    auto names = favouritePresets();
    if (name.isEmpty())
        return names;

    if (names.contains (name, false))
        names.removeString (name, false);
    else
        names.add (name);

    juce::XmlElement root ("Favourites");
    for (const auto& n : names)
        root.createNewChildElement ("Preset")->setAttribute ("id", n);
    properties.setValue (favouritesKey, &root);
    properties.saveIfNeeded();
    return names;
}

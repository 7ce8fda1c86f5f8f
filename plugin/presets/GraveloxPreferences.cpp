#include "presets/GraveloxPreferences.h"
#include "presets/GraveloxPresetFiles.h"
#include "presets/GraveloxPresetStore.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char* const favouritesKey = "presets.favourites";

// Renames a damaged file to the first free "<name>.damaged", "<name>.damaged2", ... without replacing anything.
bool moveAside (const juce::File& file)
{
    for (int n = 1; n <= 100; ++n)
    {
        const auto aside = file.getFullPathName() + ".damaged" + (n > 1 ? juce::String (n) : juce::String());
        if (GraveloxPresetFiles::moveNoReplace (file.getFullPathName().toRawUTF8(), aside.toRawUTF8()))
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

/** The file the settings are read from and saved to: the settings file itself, or, when that is a link, the
    regular file of this user's it leads to (isLink set). An empty File for a link to anything else or a
    dangling one, which counts as absent and is never replaced. */
juce::File settingsTarget (const juce::File& file, bool& isLink)
{
    const auto path = file.getFullPathName();
    struct stat info
    {
    };
    isLink = ::lstat (path.toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
    if (! isLink)
        return file;
    char resolved[PATH_MAX];
    if (::realpath (path.toRawUTF8(), resolved) == nullptr || ::stat (resolved, &info) != 0 ||
        ! S_ISREG (info.st_mode) || info.st_uid != ::geteuid())
        return {};
    return juce::File (juce::CharPointer_UTF8 (resolved));
}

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

juce::File GraveloxPreferences::settingsFile()
{
    return fileOptions().getDefaultFile();
}

// The framework's own reader would parse the file unguarded: the properties object gets no file.
GraveloxPreferences::GraveloxPreferences()
    : properties (juce::File(), fileOptions())
{
    removeStaleStaging();
    load();
    // Clamped in double precision with the float bounds: the float clamp's result, without an overflowing cast.
    graphics.brightness = (float)juce::jlimit ((double)0.6f, (double)1.3f, number ("graphics.brightness", 1.1));
    graphics.contrast = (float)juce::jlimit ((double)0.6f, (double)1.4f, number ("graphics.contrast", 0.96));
    runMigrations();
    readRemainingKeys();
}

GraveloxPreferences::~GraveloxPreferences()
{
    saveIfNeeded();
}

void GraveloxPreferences::removeStaleStaging()
{
    // Staging files of a process killed while saving, in the folder alone; a minute's grace spares a save in
    // flight elsewhere. A linked settings file is staged beside its target.
    const auto before = juce::Time::currentTimeMillis() / 1000 - 60;
    bool isLink = false;
    const auto file = settingsFile();
    GraveloxPresetFiles::removeStaleStaging (file.getParentDirectory(), before, 0);
    if (const auto target = settingsTarget (file, isLink); isLink && target != juce::File())
        GraveloxPresetFiles::removeStaleStaging (target.getParentDirectory(), before, 0);
}

void GraveloxPreferences::load()
{
    bool isLink = false;
    const auto file = settingsTarget (settingsFile(), isLink);
    if (file == juce::File())
    {
        writable = false; // a link this object must never replace: the settings stay in memory
        return;
    }
    juce::String text;
    const auto status = GraveloxPresetFiles::readText (file, text);
    if (status == GraveloxPresetFiles::ReadStatus::notFound)
        return; // missing or not a regular file: nothing to read
    if (status == GraveloxPresetFiles::ReadStatus::systemError)
    {
        writable = false; // unread, not damaged: the file stays as it is and the settings live in memory
        return;
    }

    if (status == GraveloxPresetFiles::ReadStatus::ok)
    {
        if (const auto xml = GraveloxPresetStore::parseSettingsXml (text);
            xml != nullptr && xml->hasTagName ("PROPERTIES"))
        {
            // As the framework's XML properties format: a child element is a value stored as XML.
            auto& values = properties.getAllProperties();
            for (auto* e : xml->getChildWithTagNameIterator ("VALUE"))
            {
                const auto name = e->getStringAttribute ("name");
                if (name.isEmpty())
                    continue;
                auto* child = e->getFirstChildElement();
                values.set (name, child != nullptr
                                      ? child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                      : e->getStringAttribute ("val"));
            }
            return;
        }
    }

    // Damaged: defaults, and the file kept for the user instead of being overwritten by the next save. A linked
    // one stays where the link leads, unwritten.
    writable = ! isLink && moveAside (file);
}

double GraveloxPreferences::number (const char* key, double fallback) const
{
    if (! properties.containsKey (key))
        return fallback;
    const double value = GraveloxPresetStore::parseNumber (properties.getValue (key));
    return std::isfinite (value) ? value : fallback;
}

void GraveloxPreferences::setNumber (const juce::String& key, double value)
{
    // Shortest text that reads back as the same double; to_chars ignores every locale.
    char text[64];
    const auto [end, error] = std::to_chars (text, text + sizeof (text), value);
    properties.setValue (key, error == std::errc() ? juce::String (text, (size_t)(end - text)) : juce::String());
}

bool GraveloxPreferences::saveIfNeeded()
{
    if (! properties.needsToBeSaved())
        return true;
    if (! writable)
        return false;

    // Every value as an attribute, escaped by the writer: no value can add markup to the file.
    juce::XmlElement document ("PROPERTIES");
    const auto& values = properties.getAllProperties();
    for (int i = 0; i < values.size(); ++i)
    {
        auto* e = document.createNewChildElement ("VALUE");
        e->setAttribute ("name", values.getAllKeys()[i]);
        e->setAttribute ("val", values.getAllValues()[i]);
    }

    // Through a link, to its target (staged beside it), the link left in place.
    bool isLink = false;
    const auto file = settingsTarget (settingsFile(), isLink);
    if (file == juce::File() || (! isLink && ! file.getParentDirectory().createDirectory()) ||
        ! GraveloxPresetFiles::writeText (file, document.toString(), GraveloxPresetFiles::WriteMode::replace))
        return false;
    properties.setNeedsToBeSaved (false);
    return true;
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
                setNumber ("graphics.brightness", graphics.brightness);
            if (graphics.contrast != before.contrast)
                setNumber ("graphics.contrast", graphics.contrast);
        }

        properties.setValue (m.flag, true);
    }
    // One save for the whole pass: each save waits for the disk.
    saveIfNeeded();
}

void GraveloxPreferences::readRemainingKeys()
{
    graphics.automaticFps = properties.getBoolValue ("graphics.automaticFps", true);
    // Clamped before the conversion, so no text can overflow an int; fractions are dropped as before.
    const auto whole = [this] (const char* key, int fallback, int low, int high)
    { return (int)juce::jlimit ((double)low, (double)high, number (key, fallback)); };
    graphics.manualFps = whole ("graphics.manualFps", 144, 30, 360);
    graphics.knobValuesMode = whole ("graphics.knobValuesMode", 0, 0, 2);
    graphics.editorWidth = whole ("graphics.editorWidth", 940, 500, 6400);
    graphics.editorHeight = whole ("graphics.editorHeight", 416, 1, 6400);
    defaultQuality = whole ("processing.defaultQuality", 1, 0, 3);
    autoGainAtStartup = properties.getBoolValue ("processing.autoGainAtStartup", true);
}

juce::StringArray GraveloxPreferences::favouritePresets() const
{
    juce::StringArray names;
    const auto text = properties.getValue (favouritesKey);
    if (text.isEmpty() || text.getNumBytesAsUTF8() > (size_t)GraveloxPresetFiles::maxPresetBytes)
        return names;
    if (auto xml = GraveloxPresetStore::parseSettingsXml (text))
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
    saveIfNeeded();
    return names;
}

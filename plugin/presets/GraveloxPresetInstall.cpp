#include "presets/GraveloxInstallLock.h"
#include "presets/GraveloxPresetFiles.h"
#include "presets/GraveloxPresetStore.h"
#include "presets/GraveloxPresetUpgrade.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace GraveloxPresetStore
{
namespace
{
using namespace Upgrade;

constexpr int lastInstallVersion = 29;
const char* const guitarCrunchName = "Guitars/Guitar Crunch";
const char* const essControlName = "Creative/Ess Control";

juce::File markerFile (const juce::File& library, int version)
{
    return juce::File (library.getFullPathName() + "/.bundled-presets-v" + juce::String (version));
}

// Hosts construct the processor while scanning: one folder descriptor and a stat per marker, nothing else.
bool allMarkersPresent (const juce::File& library)
{
    const int folder = ::open (library.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    bool all = true;
    char name[32];
    for (int v = 1; v <= lastInstallVersion && all; ++v)
    {
        std::snprintf (name, sizeof (name), ".bundled-presets-v%d", v);
        struct stat info
        {
        };
        all = ::fstatat (folder, name, &info, 0) == 0 && S_ISREG (info.st_mode);
    }
    ::close (folder);
    return all;
}

bool writeMarker (const juce::File& marker, const char* text)
{
    return stageAndMove (marker, juce::String (text) + "\r\n", true) == StageResult::done;
}

// Markers are new files, left unflushed by the run's deferral: one flush of their folder keeps them.
void flushLibraryFolder (const juce::File& library)
{
    GraveloxPresetFiles::flushFolderOf (markerFile (library, 1).getFullPathName().toStdString());
}

juce::String guitarCrunchText()
{
    struct Entry
    {
        const char* id;
        const char* value;
    };
    static const Entry head[] = { { "ahead", "0.000000000" },
                                  { "analogRandomness", "15.000000000" },
                                  { "attack", "4.000000000" },
                                  { "auto", "1.000000000" },
                                  { "compBandHigh", "20000.000000000" },
                                  { "compBandLow", "20.000000000" },
                                  { "mbCount", "1" },
                                  { "mbEnabled1", "1" },
                                  { "compressorHarmonics", "4.000000000" },
                                  { "drywet", "100.000000000" },
                                  { "filterPhase", "0.000000000" },
                                  { "gain", "0.000000000" },
                                  { "grLimit", "0.000000000" },
                                  { "knee", "12.000000000" },
                                  { "link", "90.000000000" },
                                  { "msMode", "0.000000000" },
                                  { "oversampling", "1.000000000" },
                                  { "power", "1.000000000" },
                                  { "ratio", "3.000000000" },
                                  { "release", "22.637001038" },
                                  { "saturation", "74.869995117" },
                                  { "scDetectorMode", "0.080000006" } };
    // Point, then _en, _freq, _gain, _order, _q, _type.
    static const char* const points[10][7] = {
        { "10", "2.000000000", "1799.999877930", "0.000000000", "2.000000000", "0.800000072", "2.000000000" },
        { "1", "0.000000000", "20.000001907", "0.000000000", "2.000000000", "0.800000072", "0.000000000" },
        { "2", "0.000000000", "939.278747559", "7.719999313", "2.000000000", "0.800000072", "2.000000000" },
        { "3", "0.000000000", "3237.623535156", "-13.140000343", "2.000000000", "0.544000030", "3.000000000" },
        { "4", "0.000000000", "214.556045532", "-20.790000916", "2.000000000", "0.587000012", "2.000000000" },
        { "5", "2.000000000", "900.000061035", "0.000000000", "2.000000000", "0.800000072", "2.000000000" },
        { "6", "2.000000000", "1079.999755859", "0.000000000", "2.000000000", "0.800000072", "2.000000000" },
        { "7", "2.000000000", "1260.000244141", "0.000000000", "2.000000000", "0.800000072", "2.000000000" },
        { "8", "2.000000000", "1440.000000000", "0.000000000", "2.000000000", "0.800000072", "2.000000000" },
        { "9", "2.000000000", "1619.999755859", "0.000000000", "2.000000000", "0.800000072", "2.000000000" }
    };
    static const char* const suffixes[6] = { "_en", "_freq", "_gain", "_order", "_q", "_type" };

    juce::String text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<GraveloxPreset version=\"1\">\r\n");
    const auto line = [&text] (const juce::String& id, const char* value)
    { text << "  <Parameter id=\"" << id << "\" value=\"" << value << "\"/>\r\n"; };
    for (const auto& e : head)
        line (e.id, e.value);
    for (const auto& p : points)
        for (int i = 0; i < 6; ++i)
            line (juce::String ("scEq") + p[0] + suffixes[i], p[i + 1]);
    line ("scMix", "0.000000000");
    line ("threshold", "20.200000763");
    return text + "</GraveloxPreset>\r\n";
}

// What the installation does at a factory name before the factory preset goes in.
enum class Placement
{
    create,  // nothing there (any more): a new file
    replace, // an empty file, what a power cut before the run's flush leaves of a new one: written again
    skip,    // a preset, or a file that is not judged or could not be moved aside: it stays
    retry    // the system could not read it: it stays, and its version is left to the next start
};

// Moves the preset file of name to the first free "<leaf><suffix>", "<leaf>2<suffix>", ... in its folder, a name
// the library does not list; false when it stays where it is.
bool moveToUnlistedName (const juce::File& file, const juce::String& name, const char* suffix)
{
    const auto moved =
        file.getParentDirectory().getNonexistentChildFile (file.getFileNameWithoutExtension(), suffix, false);
    // No replacing move: a name taken after the check above must not be lost.
    if (moved.isSymbolicLink() ||
        ! GraveloxPresetFiles::moveNoReplace (file.getFullPathName().toRawUTF8(), moved.getFullPathName().toRawUTF8()))
        return false;
    noteRemoved (name);
    return true;
}

// A file this release cannot read as a preset (another release's, a hand edit) is kept beside it.
bool moveAside (const juce::File& file, const juce::String& name)
{
    return moveToUnlistedName (file, name, ".graveloxpreset.unreadable");
}

Placement makeRoom (const juce::File& file, const juce::String& name)
{
    if (! file.exists())
        return Placement::create;
    juce::String text;
    switch (GraveloxPresetFiles::readText (file, text))
    {
        case GraveloxPresetFiles::ReadStatus::ok:
            break;
        case GraveloxPresetFiles::ReadStatus::notFound:
            return Placement::skip;
        case GraveloxPresetFiles::ReadStatus::invalid:
            return moveAside (file, name) ? Placement::create : Placement::skip;
        case GraveloxPresetFiles::ReadStatus::systemError:
            return Placement::retry;
    }
    // Only a file without a single byte is taken for a power cut's leftover; a byte-order mark alone is content.
    if (text.isEmpty() && file.getSize() == 0)
        return Placement::replace;
    const auto document = parseXmlText (text);
    if (document != nullptr && document->hasTagName ("GraveloxPreset") &&
        document->getIntAttribute ("version", 0) == 1 && hasParameterElement (*document))
        return Placement::skip;
    return moveAside (file, name) ? Placement::create : Placement::skip;
}

juce::Result couldNotRead (const juce::String& name)
{
    return juce::Result::fail ("Could not read preset " + name + ".");
}

juce::Result unsafePath (const juce::String& name)
{
    return juce::Result::fail ("Unsafe preset path: " + name);
}

juce::Result runStep (int version, juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& state)
{
    switch (version)
    {
        case 4:
            return upgradeSnarePunch (parameters, state);
        case 5:
            return upgradeBundledAutoGain();
        case 6:
            return installGuitarCrunch (false);
        case 7:
            return upgradeBundledReductionLimits();
        case 8:
            return upgradeBundledMultiband();
        case 10:
            return upgradePeakCatcherAhead();
        case 13:
            return upgradePlosiveControlEq (parameters, state);
        case 14:
            return upgradePlosiveControlLimits (parameters, state);
        case 15:
            return upgradePlosiveSibilanceControl (parameters, state);
        case 16:
            return upgradePlosiveControlAttack (parameters, state);
        case 17:
        case 18:
        case 19:
            return upgradePlosiveRatios (parameters, state, version >= 18, version == 19);
        case 20:
        case 21:
        case 22:
            return alignPlosiveSibilancePreset (parameters, state, version >= 21, version == 22);
        case 23:
            return retireEssControl();
        case 24:
            return upgradeHotSnareBand();
        case 25:
            return upgradeHotSnareEq (parameters, state);
        case 26:
            return upgradeDeEsserUpperBand();
        case 27:
            return upgradeTrackReductionLimits();
        default:
            return juce::Result::ok();
    }
}

juce::Result installVersion (int version, juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& state)
{
    if (auto step = runStep (version, parameters, state); step.failed())
        return step;

    // A file the system could not read fails the version, but only once its other presets are in.
    auto result = juce::Result::ok();
    for (auto* record = factoryPresetsBegin(); record->name != nullptr; ++record)
    {
        if (record->installVersion != version)
            continue;
        // A preset of that name in any letter case blocks the factory one; over an empty or unreadable file the
        // factory one goes in under that file's name.
        const auto rel = installedName (*record);
        const auto existing = lookupName (rel);
        const auto target = existing.isNotEmpty() ? existing : rel;
        const auto file = resolvePresetFile (target);
        if (file == juce::File() && existing.isNotEmpty())
            continue;
        if (file == juce::File())
            return unsafePath (rel);
        const auto placement = makeRoom (file, target);
        if (placement == Placement::retry && result.wasOk())
            result = couldNotRead (target);
        if (placement == Placement::skip || placement == Placement::retry)
            continue;
        if (auto made = file.getParentDirectory().createDirectory(); made.failed())
            return made;
        auto copy = state.createCopy();
        applyFactory (parameters, copy, *record, true);
        if (auto written = writeSnapshot (parameters, copy, file, placement == Placement::replace); written.failed())
            return written;
        noteAdded (target);
    }
    return result;
}

juce::Result restoreAll (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& state,
                         const juce::File& library, GraveloxPresetFiles::DeferredFlush& deferred)
{
    for (auto* record = factoryPresetsBegin(); record->name != nullptr; ++record)
    {
        const auto rel = installedName (*record);
        const auto existing = lookupName (rel);
        const auto target = existing.isNotEmpty() ? existing : rel;
        const auto file = resolvePresetFile (target);
        if (file == juce::File())
            return unsafePath (rel);
        if (auto made = file.getParentDirectory().createDirectory(); made.failed())
            return made;
        auto copy = state.createCopy();
        applyFactory (parameters, copy, *record, true);
        if (auto written = writeSnapshot (parameters, copy, file, file.existsAsFile()); written.failed())
            return written;
        noteAdded (target);
    }

    if (auto retired = retireEssControl(); retired.failed())
        return retired;
    if (auto crunch = installGuitarCrunch (true); crunch.failed())
        return crunch;

    const auto init = resolvePresetFile ("Init");
    if (init == juce::File() || (init.exists() && ! init.existsAsFile()) ||
        (init.existsAsFile() && ! init.deleteFile()))
        return juce::Result::fail ("Could not restore Init.");

    // New files of the run reach the disk before a marker says so; replaced ones were flushed one by one.
    if (! deferred.flushAll())
        return juce::Result::fail ("Could not record preset restoration.");
    bool marked = false;
    for (int v = 1; v <= lastInstallVersion; ++v)
    {
        const auto marker = markerFile (library, v);
        if (marker.existsAsFile())
            continue;
        if (! writeMarker (marker, "Gravelox bundled presets restored."))
            return juce::Result::fail ("Could not record preset restoration.");
        marked = true;
    }
    if (marked)
        flushLibraryFolder (library);
    return juce::Result::ok();
}
} // namespace

juce::Result installGuitarCrunch (bool force)
{
    // Without force a file of that name (any letter case) is dealt with as at every factory name (makeRoom).
    const auto existing = lookupName (guitarCrunchName);
    const auto target = existing.isNotEmpty() ? existing : juce::String (guitarCrunchName);

    const auto file = resolvePresetFile (target);
    if (file == juce::File())
        return unsafePath (guitarCrunchName);
    const auto placement = force ? Placement::replace : makeRoom (file, target);
    if (placement == Placement::retry)
        return couldNotRead (target);
    if (placement == Placement::skip)
        return juce::Result::ok();
    const bool replace = placement == Placement::replace;
    if (auto made = file.getParentDirectory().createDirectory(); made.failed())
        return made;

    StagedFile staged (file, guitarCrunchText());
    if (! staged.staged())
        return juce::Result::fail ("Could not stage Guitar Crunch preset.");
    switch (staged.moveToTarget (replace))
    {
        case StageResult::done:
            noteAdded (target);
            return juce::Result::ok();
        case StageResult::targetTaken: // written meanwhile by someone else: theirs stays
            return juce::Result::ok();
        case StageResult::stagingFailed:
        case StageResult::moveFailed:
            break;
    }
    return juce::Result::fail ("Could not install Guitar Crunch preset.");
}

juce::Result retireEssControl()
{
    const auto existing = lookupName (essControlName);
    if (existing.isEmpty())
        return juce::Result::ok();
    const auto file = resolvePresetFile (existing);
    if (file == juce::File() || ! file.existsAsFile())
        return juce::Result::fail ("Could not locate old Ess Control preset safely.");

    if (! moveToUnlistedName (file, existing, ".graveloxpreset.retired"))
        return juce::Result::fail ("Could not retire Ess Control preset.");
    return juce::Result::ok();
}

juce::Result installBundledPresets (juce::AudioProcessorValueTreeState& parameters, bool restore)
{
    const auto library = presetDirectory();
    if (! restore)
    {
        if (allMarkersPresent (library))
            return juce::Result::ok();
    }

    if (auto made = library.createDirectory(); made.failed())
        return made;

    GraveloxInstallLock lock (juce::File (library.getFullPathName() + "/.bundled-presets.lock"));
    if (lock.result().failed())
        return lock.result();

    // Staging files of a process killed while writing; a minute's grace spares a save in flight elsewhere.
    GraveloxPresetFiles::removeStaleStaging (library, juce::Time::currentTimeMillis() / 1000 - 60, 16);

    const auto state = parameters.copyState();
    ScopedLibraryIndex index;
    GraveloxPresetFiles::DeferredFlush deferred (library);

    if (restore)
        return restoreAll (parameters, state, library, deferred);

    // The markers wait for the end of the run: one flush brings every new file to the disk before any marker
    // says it is there, those an earlier run cut short left in place too (a failed version keeps the markers
    // of the versions before it).
    juce::Array<int> installed;
    auto result = juce::Result::ok();
    for (int v = 1; v <= lastInstallVersion; ++v)
    {
        if (markerFile (library, v).existsAsFile())
            continue;
        result = installVersion (v, parameters, state);
        if (result.failed())
            break;
        installed.add (v);
    }
    if (installed.isEmpty())
        return result;
    if (! deferred.flushAll())
        return juce::Result::fail ("Could not record preset installation.");
    for (const int v : installed)
        if (! writeMarker (markerFile (library, v),
                           ("Gravelox bundled presets installed (v" + juce::String (v) + ")").toRawUTF8()))
            return juce::Result::fail ("Could not record preset installation.");
    flushLibraryFolder (library);
    return result;
}
} // namespace GraveloxPresetStore

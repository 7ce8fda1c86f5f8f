/*
 * Brings installed preset files up to newer values while leaving alone those that no longer look
 * as expected. A step finds its preset with openPreset, checks the old values, changes the parsed
 * document in memory and passes it to commitPresetEdit, which stages the text and moves it over
 * the file if that has not changed meanwhile. upgradeSnarePunch instead compares the whole file
 * and writes a fresh snapshot. A preset that is absent, unreadable or different counts as success;
 * errors come from staging or writing. Lookups share the name list of the innermost
 * ScopedLibraryIndex, if one is alive.
 */
#include "presets/GraveloxPresetUpgrade.h"
#include "presets/GraveloxPresetFiles.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <unordered_set>

namespace GraveloxPresetStore::Upgrade
{
namespace
{
// Null while no index is alive. This is a plain pointer, so indexes and lookups must stay on one
// thread; the atomic counter beside it does not change that.
ScopedLibraryIndex* activeIndex = nullptr;
std::atomic<int> scans{ 0 };

// Typed " Drums\Hot Snare" becomes "Drums/Hot Snare", the form in which names are listed.
juce::String normalised (const juce::String& typed)
{
    return typed.trim().replaceCharacter ('\\', '/');
}
} // namespace

// Called, when set, just before a file is read the second time, so a caller can change the file in
// that gap and see the edit give way.
std::function<void (const juce::File&)> betweenReads;

// The library is listed once here, and lookups use that list until destruction. previous takes the
// outer index before the body replaces it, so nested indexes must end in reverse order. Names
// noted while an inner index is active do not reach the outer one.
ScopedLibraryIndex::ScopedLibraryIndex()
    : names (getPresetNames())
    , previous (activeIndex)
{
    ++scans;
    activeIndex = this;
}

ScopedLibraryIndex::~ScopedLibraryIndex()
{
    activeIndex = previous;
}

// Without an index each call lists the library again. With one, a preset added or removed since
// the listing shows up only if noteAdded or noteRemoved was told.
juce::String lookupName (const juce::String& typed)
{
    if (activeIndex == nullptr)
    {
        ++scans;
        return findExistingPresetName (typed);
    }
    const auto wanted = normalised (typed);
    for (const auto& n : activeIndex->names)
        if (equalsIgnoreCase (n, wanted))
            return n;
    return {};
}

void noteAdded (const juce::String& name)
{
    // A name that differs just in letter case from a listed one is not added. New names go to the
    // end, so the list does not stay sorted.
    if (activeIndex != nullptr && lookupName (name).isEmpty())
        activeIndex->names.add (name);
}

void noteRemoved (const juce::String& name)
{
    if (activeIndex == nullptr)
        return;
    // Counting down keeps the indexes still to be visited valid after a removal. Unlike
    // lookupName, this compares letter case, so pass the name as listed.
    for (int i = activeIndex->names.size(); --i >= 0;)
        if (activeIndex->names[i] == name)
            activeIndex->names.remove (i);
}

// Counts indexes created plus lookups made without one, since the process started.
int libraryScanCount()
{
    return scans.load();
}

// Takes CR LF, a lone CR or a lone LF as one line end: "a\nb\r\nc" becomes "a\r\nb\r\nc", so text
// that already has CR LF is not doubled.
juce::String withCrLf (const juce::String& text)
{
    juce::String out;
    out.preallocateBytes (text.getNumBytesAsUTF8() + 256);
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == '\r')
        {
            // For a CR at the very end, *p is the terminating zero, so it still becomes CR LF.
            if (*p == '\n')
                ++p;
            out << "\r\n";
        }
        else if (c == '\n')
            out << "\r\n";
        else
            out << juce::String::charToString (c);
    }
    return out;
}

// The text goes to a temporary file which this object owns through path. An empty path means that
// staging failed or that the file has been moved away.
StagedFile::StagedFile (const juce::File& target, const juce::String& text)
    : targetPath (target.getFullPathName().toStdString())
{
    auto staged = GraveloxPresetFiles::stageText (target, text, false);
    path = std::move (staged.path);
    flushFolder = staged.flushFolder;
}

StagedFile::~StagedFile()
{
    // Removes the temporary file on each route that did not rename it, including an edit given up
    // halfway.
    if (! path.empty())
        ::unlink (path.c_str());
}

StageResult StagedFile::moveToTarget (bool replace)
{
    if (path.empty())
        return StageResult::stagingFailed;

    // rename puts the staged file in the target's place, so the old permissions must be carried
    // over while the old file still exists.
    if (replace)
        GraveloxPresetFiles::keepPermissions (path.c_str(), targetPath.c_str());
    // RENAME_NOREPLACE makes the kernel refuse an existing target in the same step as the move; a
    // separate check first would leave a gap for another process.
    const int moved = replace ? ::rename (path.c_str(), targetPath.c_str())
                              : ::renameat2 (AT_FDCWD, path.c_str(), AT_FDCWD, targetPath.c_str(), RENAME_NOREPLACE);
    if (moved == 0)
    {
        path.clear(); // renamed away
        if (flushFolder)
            GraveloxPresetFiles::flushFolderOf (targetPath);
        return StageResult::done;
    }
    if (errno == EEXIST && ! replace)
        return StageResult::targetTaken;
    if (! replace && (errno == EINVAL || errno == ENOSYS))
    {
        // File systems without the flag: a hard link fails just as well when the target exists.
        if (::link (path.c_str(), targetPath.c_str()) == 0)
        {
            // path stays set on purpose: the destructor unlinks the temporary name, and the target
            // keeps the contents through its own link.
            if (flushFolder)
                GraveloxPresetFiles::flushFolderOf (targetPath);
            return StageResult::done;
        }
        return errno == EEXIST ? StageResult::targetTaken : StageResult::moveFailed;
    }
    return StageResult::moveFailed;
}

StageResult stageAndMove (const juce::File& target, const juce::String& text, bool replace)
{
    StagedFile staged (target, text);
    return staged.moveToTarget (replace);
}

// firstText keeps the text exactly as read, because commitPresetEdit later compares the file
// against it. When this returns false, preset may be partly filled.
bool openPreset (const juce::String& name, OpenedPreset& preset)
{
    preset.name = lookupName (name);
    if (preset.name.isEmpty())
        return false;
    preset.file = resolvePresetFile (preset.name);
    if (preset.file == juce::File())
        return false;
    if (GraveloxPresetFiles::readText (preset.file, preset.firstText) != GraveloxPresetFiles::ReadStatus::ok)
        return false;
    preset.document = parseXmlText (preset.firstText);
    return preset.document != nullptr && preset.document->hasTagName ("GraveloxPreset") &&
           preset.document->getIntAttribute ("version", 0) == 1;
}

// Gives null for a repeated id as well as for a missing one, so callers leave a file alone when it
// is unclear which value counts.
juce::XmlElement* findParameterElement (juce::XmlElement& document, const juce::String& id)
{
    juce::XmlElement* found = nullptr;
    for (auto* child : document.getChildWithTagNameIterator ("Parameter"))
    {
        if (child->getStringAttribute ("id") != id)
            continue;
        if (found != nullptr)
            return nullptr;
        found = child;
    }
    return found;
}

bool hasParameterElement (const juce::XmlElement& document)
{
    return document.getChildByName ("Parameter") != nullptr;
}

// The comparison is case-sensitive and expects the installed spelling. The record with a null name
// ends the search.
const FactoryPreset* findRecord (const juce::String& presetName)
{
    const auto full = "Factory/Compression/" + presetName;
    for (auto* record = factoryPresetsBegin(); record->name != nullptr; ++record)
        if (full == record->name)
            return record;
    return nullptr;
}

juce::ValueTree stateWith (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& state,
                           const FactoryPreset& record)
{
    // createCopy is deep, so the caller's state is not changed. Passing false keeps the record's
    // own limits instead of the revised ones.
    auto copy = state.createCopy();
    applyFactory (parameters, copy, record, false);
    return copy;
}

// Gives the number as a file would hold it, so it can be compared directly: a "grLimit" of 10 dB
// comes back as 14. Not-a-number stands for a missing child or value.
double storedValueIn (const juce::ValueTree& state, const juce::String& id)
{
    const auto child = state.getChildWithProperty ("id", id);
    if (! child.isValid() || ! child.hasProperty ("value"))
        return std::nan ("");
    return toStoredValue (id, (double)child.getProperty ("value"));
}

namespace
{
double fileValue (const juce::XmlElement& element)
{
    // getDoubleAttribute would give 0 for a missing attribute, which could pass for a real value.
    if (! element.hasAttribute ("value"))
        return std::nan ("");
    return element.getDoubleAttribute ("value");
}
} // namespace

// Compares the document with the old state and takes replacements from the new one. The edits stay
// in memory until the caller commits the document.
ValueEdit::ValueEdit (juce::XmlElement& d, const juce::ValueTree& o, const juce::ValueTree& n)
    : document (d)
    , oldState (o)
    , newState (n)
{
}

// The tolerance applies in the stored scale. A missing, repeated or non-finite value counts as not
// held, so replaceOldValue leaves it alone.
bool ValueEdit::holdsOldValue (const juce::String& id, double tolerance) const
{
    auto* element = findParameterElement (document, id);
    const double old = storedValueIn (oldState, id);
    if (element == nullptr || std::isnan (old))
        return false;
    const double value = fileValue (*element);
    return std::isfinite (value) && std::abs (value - old) <= tolerance;
}

void ValueEdit::replaceOldValue (const juce::String& id, double tolerance)
{
    if (holdsOldValue (id, tolerance))
        writeNewValue (id);
}

// Writes without looking at the old value; replaceOldValue is the guarded way in. changed is set
// even when the number written equals the one there.
void ValueEdit::writeNewValue (const juce::String& id)
{
    auto* element = findParameterElement (document, id);
    const double value = storedValueIn (newState, id);
    if (element == nullptr || std::isnan (value))
        return;
    element->setAttribute ("value", formatValue (value));
    changed = true;
}

juce::Result commitPresetEdit (const juce::File& file, const juce::XmlElement& document, const juce::String& firstText,
                               const char* stagingFailure, const char* updateFailure)
{
    // Staging comes before the second read, so that little more than a rename lies between the
    // last look at the file and its replacement.
    StagedFile staged (file, withCrLf (document.toString()));
    if (! staged.staged())
        return juce::Result::fail (stagingFailure);

    if (betweenReads)
        betweenReads (file);
    juce::String again;
    // If the file was edited or removed meanwhile, that version wins and the staged one is
    // dropped. Success therefore does not prove that the edit was written.
    if (GraveloxPresetFiles::readText (file, again) != GraveloxPresetFiles::ReadStatus::ok || again != firstText)
        return juce::Result::ok();

    if (staged.moveToTarget (true) == StageResult::done)
        return juce::Result::ok();
    return juce::Result::fail (updateFailure);
}
} // namespace GraveloxPresetStore::Upgrade

namespace GraveloxPresetStore
{
using namespace Upgrade;

namespace
{
// Both limits are in dB, not in the stored scale of the files.
struct LimitChange
{
    const char* name;
    double oldLimit;
    double newLimit;
};

const LimitChange limitChanges[] = {
    { "Vocals/Smooth Vocal", 8, 14 },     { "Vocals/Forward Vocal", 10, 16 },   { "Vocals/Vintage Leveler", 10, 16 },
    { "Vocals/Velvet Vocal", 7, 14 },     { "Vocals/Vocal Presence", 7, 14 },   { "Vocals/Midrange Leveler", 7, 12 },
    { "Drums/Snare Punch", 10, 18 },      { "Drums/Hot Snare", 10, 18 },        { "Drums/Parallel Crush", 18, 24 },
    { "Drums/Dirty Parallel", 18, 24 },   { "Drums/Kick Focus", 8, 14 },        { "Bass/Even Bass", 8, 14 },
    { "Bass/Thick Bass", 8, 16 },         { "Bass/Rich Bass", 7, 14 },          { "Bass/Driven Bass", 10, 18 },
    { "Guitars/Acoustic Detail", 5, 10 }, { "Guitars/Electric Warmth", 8, 14 }, { "Guitars/Console Guitar", 6, 14 },
    { "Creative/Dirty Texture", 12, 20 }
};

// A file that lists one of these is not taken for the old Snare Punch, and leaving them out does
// not count against it.
bool isSkippedOption (const juce::String& id)
{
    return id == "oversampling" || id == "filterPhase";
}
} // namespace

juce::Result upgradeSnarePunch (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& state)
{
    const juce::String name ("Drums/Snare Punch");
    const auto* record = findRecord (name);
    if (record == nullptr)
        return juce::Result::ok();
    OpenedPreset preset;
    if (! openPreset (name, preset))
        return juce::Result::ok();

    // Rebuilds the earlier preset from today's record: first sidechain-EQ point unused and a limit
    // of 10 dB.
    auto oldRecord = *record;
    oldRecord.eqPoints[0].type = -1;
    oldRecord.reductionLimit = 10.0f;
    const auto oldState = stateWith (parameters, state, oldRecord);

    // The whole file must still be the old release's preset; only "auto" may differ.
    std::unordered_set<juce::String, decltype ([] (const juce::String& s) { return (size_t)s.hashCode64(); })> met;
    // -1 means that the file has no "auto"; otherwise its setting is carried into the new version.
    double autoValue = -1.0;
    for (auto* child : preset.document->getChildIterator())
    {
        if (! child->hasTagName ("Parameter"))
            return juce::Result::ok();
        const auto id = child->getStringAttribute ("id");
        const double value = child->hasAttribute ("value") ? child->getDoubleAttribute ("value") : std::nan ("");
        if (id == "auto")
        {
            // Not-a-number differs from both 0 and 1, so a missing value ends the step here too.
            if (value != 0.0 && value != 1.0)
                return juce::Result::ok();
            autoValue = value;
            continue;
        }
        // A repeated id also shows that the file is not the one installed.
        if (isSkippedOption (id) || met.count (id) != 0)
            return juce::Result::ok();
        const double old = storedValueIn (oldState, id);
        if (std::isnan (old) || ! std::isfinite (value) || std::abs (value - old) > 1e-5)
            return juce::Result::ok();
        met.insert (id);
    }
    // The loop above proves that what the file lists is old; this one proves that nothing is
    // missing. Multiband parameters may be absent, but those listed had to match.
    for (const auto& child : oldState)
    {
        const auto id = child.getProperty ("id").toString();
        if (id == "auto" || isSkippedOption (id) || id.startsWith ("mb") || ! child.hasProperty ("value") ||
            parameters.getParameter (id) == nullptr)
            continue;
        if (met.count (id) == 0)
            return juce::Result::ok();
    }

    if (betweenReads)
        betweenReads (preset.file);
    juce::String again;
    if (GraveloxPresetFiles::readText (preset.file, again) != GraveloxPresetFiles::ReadStatus::ok ||
        again != preset.firstText)
        return juce::Result::ok();

    auto newState = stateWith (parameters, state, *record);
    if (autoValue >= 0.0)
        newState.getChildWithProperty ("id", "auto").setProperty ("value", autoValue, nullptr);
    return writeSnapshot (parameters, newState, preset.file, true);
}

juce::Result upgradeBundledAutoGain()
{
    for (auto* record = factoryPresetsBegin(); record->name != nullptr; ++record)
    {
        OpenedPreset preset;
        if (! openPreset (installedName (*record), preset) || ! hasParameterElement (*preset.document))
            continue;
        bool hasAuto = false;
        // Searched by hand because findParameterElement gives null for a repeated "auto" too, and
        // another one would then be added.
        for (auto* child : preset.document->getChildWithTagNameIterator ("Parameter"))
            hasAuto = hasAuto || child->getStringAttribute ("id") == "auto";
        if (hasAuto)
            continue;
        auto* element = preset.document->createNewChildElement ("Parameter");
        element->setAttribute ("id", "auto");
        element->setAttribute ("value", bundledAutoGainDefault (installedName (*record)));
        // The first failure ends the run. Presets done before it now contain "auto", so a later
        // run skips them and carries on.
        if (auto r = commitPresetEdit (preset.file, *preset.document, preset.firstText,
                                       "Could not stage AutoGain preset update.", "Could not update preset AutoGain.");
            r.failed())
            return r;
    }
    return juce::Result::ok();
}

juce::Result upgradeBundledReductionLimits()
{
    for (const auto& change : limitChanges)
    {
        OpenedPreset preset;
        if (! openPreset (change.name, preset))
            continue;
        auto* element = findParameterElement (*preset.document, "grLimit");
        if (element == nullptr || ! element->hasAttribute ("value"))
            continue;
        const double value = element->getDoubleAttribute ("value");
        // The file holds 24 minus the limit. For "Vocals/Smooth Vocal", 8 to 14 dB, it must
        // contain 16 and gets 10; a second run finds 10 and does nothing. A new limit of 24 is
        // written as 0, which means unlimited.
        if (! std::isfinite (value) || std::abs (value - (24.0 - change.oldLimit)) > 1e-5)
            continue;
        element->setAttribute ("value", formatValue (24.0 - change.newLimit));
        if (auto r = commitPresetEdit (preset.file, *preset.document, preset.firstText,
                                       "Could not stage preset reduction limit update.",
                                       "Could not update preset reduction limit.");
            r.failed())
            return r;
    }
    return juce::Result::ok();
}

juce::Result upgradeBundledMultiband()
{
    juce::StringArray names;
    for (auto* record = factoryPresetsBegin(); record->name != nullptr; ++record)
        names.add (installedName (*record));
    // This preset has its own installer, installGuitarCrunch, so it is named here besides the
    // factory records.
    names.add ("Guitars/Guitar Crunch");

    for (const auto& name : names)
    {
        OpenedPreset preset;
        if (! openPreset (name, preset) || ! hasParameterElement (*preset.document))
            continue;
        bool hasBands = false;
        // One id beginning with "mb" is enough to treat the preset as already migrated.
        for (auto* child : preset.document->getChildWithTagNameIterator ("Parameter"))
            hasBands = hasBands || child->getStringAttribute ("id").startsWith ("mb");
        if (hasBands)
            continue;
        // Two values are enough, since loading sets the multiband parameters to their defaults
        // before it reads the file. They also make the next run skip this preset.
        for (const char* id : { "mbCount", "mbEnabled1" })
        {
            auto* element = preset.document->createNewChildElement ("Parameter");
            element->setAttribute ("id", id);
            element->setAttribute ("value", 1);
        }
        if (auto r = commitPresetEdit (preset.file, *preset.document, preset.firstText,
                                       "Could not stage multiband preset migration.",
                                       "Could not migrate preset to multiband.");
            r.failed())
            return r;
    }
    return juce::Result::ok();
}

juce::Result upgradePeakCatcherAhead()
{
    OpenedPreset preset;
    if (! openPreset ("Creative/Peak Catcher", preset))
        return juce::Result::ok();
    auto* element = findParameterElement (*preset.document, "ahead");
    if (element == nullptr || ! element->hasAttribute ("value"))
        return juce::Result::ok();
    const double value = element->getDoubleAttribute ("value");
    // Just the old value 3 is raised to 11, so a setting changed by the user stays, and so does 11
    // on a second run.
    if (! std::isfinite (value) || std::abs (value - 3.0) > 1e-5)
        return juce::Result::ok();
    element->setAttribute ("value", formatValue (11.0));
    return commitPresetEdit (preset.file, *preset.document, preset.firstText,
                             "Could not stage Peak Catcher Ahead update.", "Could not update Peak Catcher Ahead.");
}
} // namespace GraveloxPresetStore

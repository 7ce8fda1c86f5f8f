#pragma once

#include "presets/GraveloxPresetStore.h"

#include <functional>
#include <memory>
#include <string>

/** Internals shared by the installation and its upgrade steps; message thread only. */
namespace GraveloxPresetStore::Upgrade
{
//==============================================================================
// One library index per installation run

/** While one exists, every lookup of the run is answered from a single scan taken at its construction. */
class ScopedLibraryIndex
{
public:
    ScopedLibraryIndex();
    ~ScopedLibraryIndex();
    ScopedLibraryIndex (const ScopedLibraryIndex&) = delete;
    ScopedLibraryIndex& operator= (const ScopedLibraryIndex&) = delete;

private:
    juce::StringArray names;
    ScopedLibraryIndex* previous;
    friend juce::String lookupName (const juce::String&);
    friend void noteAdded (const juce::String&);
    friend void noteRemoved (const juce::String&);
};

/** findExistingPresetName, from the run's index when one is active. */
juce::String lookupName (const juce::String& typed);

/** Keeps the active index in step with a preset the run created or removed. */
void noteAdded (const juce::String& name);
void noteRemoved (const juce::String& name);

/** Library scans taken since start-up (for the benchmarks). */
int libraryScanCount();

//==============================================================================
// Opening and editing a preset

struct OpenedPreset
{
    juce::String name;
    juce::File file;
    juce::String firstText;
    std::unique_ptr<juce::XmlElement> document;
};

/** Looks up, resolves, reads and parses a preset; false when it is to be skipped. */
bool openPreset (const juce::String& name, OpenedPreset& preset);

/** The only "Parameter" child with this exact id, or null (none or several). */
juce::XmlElement* findParameterElement (juce::XmlElement& document, const juce::String& id);

/** True when the root has at least one "Parameter" child. */
bool hasParameterElement (const juce::XmlElement& document);

/** The factory record of a preset name ("Factory/Compression/" + name), or null. */
const FactoryPreset* findRecord (const juce::String& presetName);

/** A fresh copy of state with the record applied, unrevised limits. */
juce::ValueTree stateWith (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& state,
                           const FactoryPreset& record);

/** Old-value tests and edits of one document against an old and a new state. */
class ValueEdit
{
public:
    ValueEdit (juce::XmlElement& document, const juce::ValueTree& oldState, const juce::ValueTree& newState);

    bool holdsOldValue (const juce::String& id, double tolerance) const;
    void replaceOldValue (const juce::String& id, double tolerance);
    void writeNewValue (const juce::String& id);
    bool changed = false;

private:
    juce::XmlElement& document;
    juce::ValueTree oldState, newState;
};

/** A state child's stored-scale value, or not-a-number when missing. */
double storedValueIn (const juce::ValueTree& state, const juce::String& id);

/** Writes the edited document over the file unless it changed since firstText was read. */
juce::Result commitPresetEdit (const juce::File& file, const juce::XmlElement& document, const juce::String& firstText,
                               const char* stagingFailure, const char* updateFailure);

/** Test seam: called between a step's first read and its second. */
extern std::function<void (const juce::File&)> betweenReads;

/** Staged writes: hidden staging beside the target, flushed (GraveloxPresetFiles::stageText), one rename; the
    staged file never outlives the object. */
enum class StageResult
{
    done,
    targetTaken, // no-replace move found the name taken
    stagingFailed,
    moveFailed
};

class StagedFile
{
public:
    StagedFile (const juce::File& target, const juce::String& text);
    ~StagedFile();
    StagedFile (const StagedFile&) = delete;
    StagedFile& operator= (const StagedFile&) = delete;

    bool staged() const noexcept { return ! path.empty(); }

    /** Moves the staged file to the target, replacing it or failing when the name is taken. */
    StageResult moveToTarget (bool replace);

private:
    std::string path, targetPath;
    bool flushFolder = false;
};

/** Stages and moves in one call. */
StageResult stageAndMove (const juce::File& target, const juce::String& text, bool replace);

/** Every line end as CR LF. */
juce::String withCrLf (const juce::String& text);
} // namespace GraveloxPresetStore::Upgrade

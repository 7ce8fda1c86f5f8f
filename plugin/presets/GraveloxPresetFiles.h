#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

/** The preset store's own file primitives: a capped read that never follows a link and a write that
    stages beside the target, flushes it and moves it in with one rename. */
namespace GraveloxPresetFiles
{
/** Files above this size are refused without being read. */
inline constexpr juce::int64 maxPresetBytes = 1 << 20;

enum class ReadStatus
{
    ok,
    notFound,   // missing, a link, not a regular file or not readable
    invalid,    // over the size cap or not UTF-8
    systemError // open (for another reason than those of notFound), fstat or read failed: the content is unknown
};

/** Reads a whole preset file as UTF-8 text (a leading byte-order mark dropped). */
ReadStatus readText (const juce::File& file, juce::String& text);

enum class WriteMode
{
    replace,  // the target is replaced in one step
    createNew // the move fails when anything exists at the target by then
};

/** Writes text as UTF-8 to a hidden staging file beside the target, flushes it to the disk, renames it into
    place and flushes the folder; a replaced file keeps its permission bits. On failure (a failed flush
    included) the target is unchanged and no staging file is left. */
bool writeText (const juce::File& target, const juce::String& text, WriteMode mode);

/** The leaf-name prefix of every staging file. */
inline constexpr const char* stagingPrefix = ".gravelox-staging-";

/** A staging file beside target holding text (with the permission bits of the file at target when asked),
    flushed to the disk unless a DeferredFlush covers it; the rename is the caller's. */
struct StagedText
{
    std::string path;         // empty when staging or its flush failed (nothing is left behind then)
    bool flushFolder = false; // the folder is to be flushed after the rename
};
StagedText stageText (const juce::File& target, const juce::String& text, bool keepTargetMode);

/** Flushes the folder holding path, so that a rename into it lasts. */
void flushFolderOf (const std::string& path);

/** While one exists on a thread, staged writes there that replace nothing (no file at the target yet) skip
    their own flushes; flush() then brings all of them to the disk with one syncfs of the folder's file
    system. Writes that replace a file still flush their data before the rename (the old copy must last until
    the new one is on the disk) and leave only their folder to flush(). Many new files (the factory
    installation) thus cost one flush, not two each. */
class DeferredFlush
{
public:
    explicit DeferredFlush (const juce::File& folder);
    ~DeferredFlush();
    DeferredFlush (const DeferredFlush&) = delete;
    DeferredFlush& operator= (const DeferredFlush&) = delete;

    /** Flushes the file system when a write was deferred since the last call; false when that failed. */
    bool flush();

    /** Flushes the file system even when nothing was deferred here: files found in place may be new ones of an
        earlier run that ended before its flush. False when that failed. */
    bool flushAll();

private:
    friend StagedText stageText (const juce::File&, const juce::String&, bool);
    juce::File folder;
    DeferredFlush* previous;
    bool pending = false;
};

/** Gives the file at stagedPath the permission bits of the regular file at targetPath, if one exists, so that
    replacing a file keeps its permissions. */
void keepPermissions (const char* stagedPath, const char* targetPath);

/** Renames from to to, failing when anything exists at to; file systems without a no-replace rename get a
    hard link and an unlink instead. */
bool moveNoReplace (const char* from, const char* to);

/** Removes staging files in folder and the folders below it down to the given depth (0: the folder alone;
    links not followed) last modified before the given time in seconds since the epoch: leftovers of a process
    killed while writing. */
void removeStaleStaging (const juce::File& folder, std::int64_t modifiedBefore, int maxDepth);
} // namespace GraveloxPresetFiles

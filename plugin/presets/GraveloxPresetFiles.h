#pragma once

#include <juce_core/juce_core.h>

/** The preset store's own file primitives: a capped read that never follows a link and a write that
    stages beside the target and moves it in with one rename. */
namespace GraveloxPresetFiles
{
/** Files above this size are refused without being read. */
inline constexpr juce::int64 maxPresetBytes = 1 << 20;

enum class ReadStatus
{
    ok,
    notFound, // missing, a link, not a regular file or not readable
    invalid   // over the size cap, not UTF-8, or a read error
};

/** Reads a whole preset file as UTF-8 text (a leading byte-order mark dropped). */
ReadStatus readText (const juce::File& file, juce::String& text);

enum class WriteMode
{
    replace,  // the target is replaced in one step
    createNew // the move fails when anything exists at the target by then
};

/** Writes text as UTF-8 to a hidden staging file beside the target and renames it into place. On failure
    the target is unchanged and no staging file is left. */
bool writeText (const juce::File& target, const juce::String& text, WriteMode mode);
} // namespace GraveloxPresetFiles

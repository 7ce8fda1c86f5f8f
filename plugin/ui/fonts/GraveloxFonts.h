#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <mutex>

/** The embedded Montserrat typefaces and the editor's fonts built from them. */
namespace GraveloxFonts
{
/** The process-wide Montserrat Regular, decoded once from its embedded base64 chunks; null when decoding
    failed (never retried). Thread-safe; every call returns the same object. */
juce::Typeface::Ptr getMontserratRegular();

/** A new Montserrat Light typeface from the embedded font file (null when it cannot be created). */
juce::Typeface::Ptr createMontserratLight();

/** A new Montserrat Medium typeface from the embedded font file (null when it cannot be created). */
juce::Typeface::Ptr createMontserratMedium();

/** Decodes base64 chunks in order into block. False, with block's content undefined, when a chunk does not
    decode or the decoded total is not expectedSize; on success block holds exactly expectedSize bytes. */
bool decodeChunks (const char* const* chunks, int numChunks, size_t expectedSize, juce::MemoryBlock& block);

/** A typeface held as base64 chunks: decoded and created on the first get(), the result (or null) kept for
    good. The chunk texts must outlive the object. */
class ChunkedTypeface
{
public:
    ChunkedTypeface (const char* const* chunks, int numChunks, size_t expectedSize);

    /** The typeface, or null when the chunks did not decode to expectedSize bytes. Thread-safe. */
    juce::Typeface::Ptr get();

    /** Number of decoding attempts so far (0 or 1). */
    int getDecodeAttempts() const noexcept { return attempts.load(); }

private:
    const char* const* chunkTexts;
    int chunkCount;
    size_t size;
    juce::MemoryBlock block;
    juce::Typeface::Ptr typeface;
    std::once_flag once;
    std::atomic<int> attempts{ 0 };
};

/** The editor's three text fonts, falling back when typefaces are missing. */
struct EditorFonts
{
    juce::Font body;    ///< Regular, else Light, else the framework font of height 14
    juce::Font title;   ///< Light, else a copy of body
    juce::Font caption; ///< Light (else a copy of body) with extra kerning factor 0.04
};

/** Builds the editor fonts from the typefaces that could be created (either may be null). */
EditorFonts makeEditorFonts (juce::Typeface::Ptr light, juce::Typeface::Ptr regular);
} // namespace GraveloxFonts

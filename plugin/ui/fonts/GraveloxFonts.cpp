/*
 * Turns embedded font data into typefaces and picks the editor's fonts from those that exist. The
 * regular face is joined from base64 chunks, checked against a byte count and created once per
 * process, while light and medium are created anew from binary resources on each call. A typeface
 * that cannot be made stays null, and the font builder substitutes for it.
 */
#include "ui/fonts/GraveloxFonts.h"

#include "ui/fonts/MontserratRegularChunks.h"

#include <BinaryData.h>

namespace GraveloxFonts
{
bool decodeChunks (const char* const* chunks, int numChunks, size_t expectedSize, juce::MemoryBlock& block)
{
    if (chunks == nullptr || numChunks <= 0)
        return false;
    {
        // The stream writes into block itself and may hold spare capacity there, so this scope
        // ends it before the block is trimmed.
        juce::MemoryOutputStream stream (block, false);
        for (int i = 0; i < numChunks; ++i)
            if (chunks[i] == nullptr || ! juce::Base64::convertFromBase64 (stream, chunks[i]))
                return false;
        stream.flush();
        if (stream.getDataSize() != expectedSize)
            return false;
    }
    block.setSize (expectedSize);
    return true;
}

ChunkedTypeface::ChunkedTypeface (const char* const* chunks, int numChunks, size_t expectedSize)
    : chunkTexts (chunks)
    , chunkCount (numChunks)
    , size (expectedSize)
{
}

juce::Typeface::Ptr ChunkedTypeface::get()
{
    // A failed decode returns normally, which still marks the flag as done: the null result stays,
    // and simultaneous callers wait for the first one to finish.
    std::call_once (once,
                    [this]
                    {
                        ++attempts;
                        if (decodeChunks (chunkTexts, chunkCount, size, block))
                            typeface = juce::Typeface::createSystemTypefaceFor (block.getData(), block.getSize());
                    });
    return typeface;
}

juce::Typeface::Ptr getMontserratRegular()
{
    static ChunkedTypeface regular (GraveloxFontChunks::montserratRegular, GraveloxFontChunks::montserratRegularCount,
                                    GraveloxFontChunks::montserratRegularSize);
    return regular.get();
}

juce::Typeface::Ptr createMontserratLight()
{
    return juce::Typeface::createSystemTypefaceFor (BinaryData::MontserratLight_ttf,
                                                    (size_t)BinaryData::MontserratLight_ttfSize);
}

juce::Typeface::Ptr createMontserratMedium()
{
    return juce::Typeface::createSystemTypefaceFor (BinaryData::MontserratMedium_ttf,
                                                    (size_t)BinaryData::MontserratMedium_ttfSize);
}

EditorFonts makeEditorFonts (juce::Typeface::Ptr light, juce::Typeface::Ptr regular)
{
    EditorFonts fonts;
    if (regular != nullptr)
        fonts.body = juce::Font (regular);
    else if (light != nullptr)
        fonts.body = juce::Font (light);
    else
        fonts.body = juce::Font (14.0f);
    // Without Light, title equals body, so it may be Regular or the 14-high framework font.
    fonts.title = light != nullptr ? juce::Font (light) : fonts.body;
    fonts.caption = (light != nullptr ? juce::Font (light) : fonts.body).withExtraKerningFactor (0.04f);
    return fonts;
}
} // namespace GraveloxFonts

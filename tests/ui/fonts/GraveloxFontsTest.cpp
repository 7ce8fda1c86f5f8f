/*
 * Tests the path from embedded base64 chunks to typefaces and on to the editor's set of fonts.
 * Decoding is checked with small inputs and with the stored Regular face, whose decoded size must
 * match exactly. Regular is shared between callers, while Light and Medium are created per call.
 * The last test passes null typefaces to cover the fallbacks in the font set.
 */
#include "ui/fonts/GraveloxFonts.h"
#include "ui/fonts/MontserratRegularChunks.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <thread>

using namespace GraveloxFonts;

TEST (GraveloxFonts, TheThreeTypefacesLoadAsMontserrat)
{
    const auto regular = getMontserratRegular();
    const auto light = createMontserratLight();
    const auto medium = createMontserratMedium();
    ASSERT_NE (regular, nullptr);
    ASSERT_NE (light, nullptr);
    ASSERT_NE (medium, nullptr);
    EXPECT_EQ (regular->getName(), "Montserrat");
    EXPECT_EQ (light->getName(), "Montserrat");
    EXPECT_EQ (medium->getName(), "Montserrat");
    EXPECT_EQ (regular->getStyle(), "Regular");
    EXPECT_EQ (light->getStyle(), "Light");
    EXPECT_EQ (medium->getStyle(), "Medium");

    // The faces differ in weight: the same text has different widths.
    const auto widthOf = [] (juce::Typeface::Ptr t)
    { return juce::Font (t).withHeight (40.0f).getStringWidthFloat ("Gravelox"); };
    EXPECT_NE (widthOf (light), widthOf (medium));
    EXPECT_GT (widthOf (regular), 0.0f);
}

// Base64 turns 4 characters into 3 bytes: 27 chunks of 16000 characters give 324000 bytes and the
// last 9264 characters give 6948, together the 330948 bytes expected below.
TEST (GraveloxFonts, RegularIsStoredAs28ChunksOf12000Bytes)
{
    ASSERT_EQ (GraveloxFontChunks::montserratRegularCount, 28);
    for (int i = 0; i < 27; ++i)
        EXPECT_EQ (std::strlen (GraveloxFontChunks::montserratRegular[i]), 16000u) << i;
    EXPECT_EQ (std::strlen (GraveloxFontChunks::montserratRegular[27]), 9264u);
    juce::MemoryBlock block;
    ASSERT_TRUE (decodeChunks (GraveloxFontChunks::montserratRegular, 28, 330948, block));
    // A TrueType file starts with version 1.0.
    EXPECT_EQ (juce::ByteOrder::bigEndianInt (block.getData()), 0x00010000u);
}

TEST (GraveloxFonts, RegularIsOneObjectAcrossCallsAndThreads)
{
    // Each thread writes its own slot and both are joined before the comparison, so the test
    // itself needs no lock.
    juce::Typeface::Ptr fromThreads[2];
    std::thread a ([&] { fromThreads[0] = getMontserratRegular(); });
    std::thread b ([&] { fromThreads[1] = getMontserratRegular(); });
    a.join();
    b.join();
    EXPECT_EQ (fromThreads[0], fromThreads[1]);
    EXPECT_EQ (fromThreads[0], getMontserratRegular());
    EXPECT_EQ (getMontserratRegular(), getMontserratRegular());
    // Light and Medium are created anew on every call.
    EXPECT_NE (createMontserratLight(), createMontserratLight());
}

struct DecodeCase
{
    const char* name;
    std::vector<const char*> chunks;
    // Total number of decoded bytes that the caller demands, not the number of characters.
    size_t expected;
    bool ok;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
inline void PrintTo (const DecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ChunkDecoding : public ::testing::TestWithParam<DecodeCase>
{
};

TEST_P (ChunkDecoding, DecodesInOrderAndChecksTheTotal)
{
    const auto& c = GetParam();
    juce::MemoryBlock block;
    EXPECT_EQ (decodeChunks (c.chunks.data(), (int)c.chunks.size(), c.expected, block), c.ok);
    // After a failure the content of block is left unchecked, so these cases promise nothing about
    // it.
    if (c.ok)
    {
        EXPECT_EQ (block.getSize(), c.expected);
        EXPECT_EQ (block.toString(), "Gravelox!");
    }
}

// In truncatedQuad the joined text would be valid, yet it fails because each chunk must hold whole
// groups of 4 characters. The two total cases decode to 9 bytes but ask for 10 and 8. noChunks
// fails although 0 bytes were expected. The names become test names, so they must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P (Inputs, ChunkDecoding,
                          ::testing::Values (DecodeCase{ "twoChunks", { "R3Jh", "dmVsb3gh" }, 9, true },
                                             DecodeCase{ "oneChunk", { "R3JhdmVsb3gh" }, 9, true },
                                             DecodeCase{ "badCharacter", { "R3Jh", "dmVs*3gh" }, 9, false },
                                             DecodeCase{ "truncatedQuad", { "R3J", "hdmVsb3gh" }, 9, false },
                                             DecodeCase{ "shortTotal", { "R3Jh", "dmVsb3gh" }, 10, false },
                                             DecodeCase{ "longTotal", { "R3Jh", "dmVsb3gh" }, 8, false },
                                             DecodeCase{ "noChunks", {}, 0, false }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (ChunkedTypeface, AFailedDecodeStaysNullAndIsNotRetried)
{
    static const char* const bad[] = { "AAAA", "not base64!" };
    ChunkedTypeface typeface (bad, 2, 3);
    EXPECT_EQ (typeface.get(), nullptr);
    EXPECT_EQ (typeface.get(), nullptr);
    // Two calls but one attempt: the failure itself is remembered, so later calls return null
    // without decoding again.
    EXPECT_EQ (typeface.getDecodeAttempts(), 1);

    // Four valid characters decode to 3 bytes while 4 are demanded, so a wrong size counts as a
    // failure just like bad text.
    static const char* const wrongSize[] = { "AAAA" };
    ChunkedTypeface sized (wrongSize, 1, 4);
    EXPECT_EQ (sized.get(), nullptr);
    EXPECT_EQ (sized.getDecodeAttempts(), 1);
}

TEST (EditorFonts, FallBackWhenTypefacesAreMissing)
{
    const auto light = createMontserratLight();
    const auto regular = getMontserratRegular();

    // Body prefers Regular, while title and caption prefer Light; each takes the other face when
    // its own is missing. The caption's extra spacing of 0.04 is independent of the face.
    const auto all = makeEditorFonts (light, regular);
    EXPECT_EQ (all.body.getTypefacePtr(), regular);
    EXPECT_EQ (all.title.getTypefacePtr(), light);
    EXPECT_EQ (all.caption.getTypefacePtr(), light);
    EXPECT_FLOAT_EQ (all.caption.getExtraKerningFactor(), 0.04f);
    EXPECT_FLOAT_EQ (all.body.getExtraKerningFactor(), 0.0f);

    const auto noRegular = makeEditorFonts (light, nullptr);
    EXPECT_EQ (noRegular.body.getTypefacePtr(), light);

    const auto noLight = makeEditorFonts (nullptr, regular);
    EXPECT_EQ (noLight.body.getTypefacePtr(), regular);
    EXPECT_EQ (noLight.title.getTypefacePtr(), regular);
    EXPECT_EQ (noLight.caption.getTypefacePtr(), regular);
    EXPECT_FLOAT_EQ (noLight.caption.getExtraKerningFactor(), 0.04f);

    // With neither face there is still a usable 14-high font, and title and body become equal.
    const auto none = makeEditorFonts (nullptr, nullptr);
    EXPECT_FLOAT_EQ (none.body.getHeight(), 14.0f);
    EXPECT_EQ (none.title, none.body);
    EXPECT_EQ (none.caption, none.body.withExtraKerningFactor (0.04f));
}

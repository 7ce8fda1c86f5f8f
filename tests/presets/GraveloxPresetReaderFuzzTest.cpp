/*
 * Feeds whole files as raw bytes to the fuzz entry, which returns true as long as the reader
 * behaves as promised, for accepted and refused input alike. Corpus files go in as they are,
 * followed by 400 mutated copies of each, drawn from one generator with a fixed seed. A second
 * test builds settings text nested around the reader's depth bound and gives it both to the
 * settings reader and to the entry, whose own depth check must agree.
 */
#include "presets/GraveloxPresetStore.h"
#include "presets/fuzz/PresetReaderFuzzEntry.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <string>

namespace
{
// Seeds of the fuzz corpus and bounded, seeded mutations of them: the same inputs on every run.
std::vector<juce::MemoryBlock> seeds()
{
    std::vector<juce::MemoryBlock> all;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File (GRAVELOX_FUZZ_CORPUS), false))
    {
        juce::MemoryBlock block;
        // A file that cannot be read is left out; the corpus size check in the test catches a
        // wrong or empty folder.
        if (entry.getFile().loadFileAsData (block))
            all.push_back (block);
    }
    return all;
}

// Applies one to eight edits, each at a position drawn from the current length, so later edits
// work on text that is already damaged.
juce::MemoryBlock mutated (const juce::MemoryBlock& seed, juce::Random& random)
{
    static const char* const tokens[] = { "<",     ">",       "/>",     "\"",       "'",         "<Parameter id=\"",
                                          "1e309", "-0",      "nan",    "\xc3\xa9", "<!DOCTYPE", "<!--",
                                          "]]>",   "grLimit", "_order", "&amp;",    "&#0;",      " value=\"" };
    std::string bytes (static_cast<const char*> (seed.getData()), seed.getSize());
    const int edits = 1 + random.nextInt (8);
    for (int e = 0; e < edits; ++e)
    {
        // nextInt needs a range above zero, so an emptied string takes position 0, which erase and
        // insert accept.
        const size_t at = bytes.empty() ? 0 : (size_t)random.nextInt ((int)bytes.size());
        switch (random.nextInt (5))
        {
            case 0:
                if (! bytes.empty())
                    bytes[at] = (char)random.nextInt (256);
                break;
            case 1:
                // Removes up to 15 bytes. erase, like substr below, stops at the end of the
                // string, so the count needs no check.
                bytes.erase (at, (size_t)random.nextInt (16));
                break;
            case 2:
                bytes.insert (at, tokens[random.nextInt ((int)std::size (tokens))]);
                break;
            case 3:
                bytes.insert (at, bytes.substr (at, (size_t)random.nextInt (64)));
                break;
            default:
                bytes.insert (at, 1, (char)random.nextInt (128));
                break;
        }
    }
    return juce::MemoryBlock (bytes.data(), bytes.size());
}

TEST (PresetReaderFuzz, SeedCorpusAndMutationsKeepTheReadersPromises)
{
    const auto corpus = seeds();
    ASSERT_GE (corpus.size(), 3u);
    juce::Random random (20240611);
    for (const auto& seed : corpus)
    {
        ASSERT_TRUE (GraveloxFuzz::readPresetBytes (static_cast<const uint8_t*> (seed.getData()), seed.getSize()));
        for (int i = 0; i < 400; ++i)
        {
            const auto input = mutated (seed, random);
            ASSERT_TRUE (GraveloxFuzz::readPresetBytes (static_cast<const uint8_t*> (input.getData()), input.getSize()))
                << input.toString();
        }
    }
}

// Settings text `levels` elements deep (the root is the first level), the innermost holding `inner`.
std::string nestedSettings (int levels, const std::string& inner)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    for (int level = 0; level < levels; ++level)
        text += "<Level>";
    text += inner;
    for (int level = 0; level < levels; ++level)
        text += "</Level>";
    return text;
}

TEST (PresetReaderFuzz, SettingsAtTheNestingBoundPassTheEntrysDepthCheck)
{
    constexpr int bound = 32; // the settings reader's nesting bound
    struct Case
    {
        const char* name;
        int levels;
        const char* inner;
        bool readerAccepts;
    };
    // A self-closing tag does not count as a level, but an opening and closing pair does: inside
    // 32 levels the self-closed Leaf is accepted and the empty Leaf pair is refused.
    const Case cases[] = {
        { "TextAtTheBound", bound, "text", true },
        { "EmptyTagBelowTheBound", bound, "<Leaf/>", true },
        { "TextOneLevelDeeper", bound + 1, "text", false },
        { "EmptyPairOneLevelDeeper", bound, "<Leaf></Leaf>", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto text = nestedSettings (c.levels, c.inner);
        const auto settings = GraveloxPresetStore::parseSettingsXml (juce::String::fromUTF8 (text.data()));
        EXPECT_EQ (settings != nullptr, c.readerAccepts);
        // True is expected for the refused texts as well: the entry has to treat a refusal at this
        // depth as correct.
        EXPECT_TRUE (GraveloxFuzz::readPresetBytes (reinterpret_cast<const uint8_t*> (text.data()), text.size()));
    }
}
} // namespace

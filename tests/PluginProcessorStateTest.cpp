/*
 * Pins down how the plugin's saved state is written, read back and refused. A state is an 8-byte
 * header, editor width then height, followed by a serialised tree whose children carry an id and a
 * value. The tests mostly take a state from one processor, split off the tree, edit it, put a
 * header back on and load it, then look at plain parameter values and public fields. A load is
 * expected to repair what it accepts and to leave the processor alone when it refuses. The last
 * test checks the stream validator directly, without loading anything.
 */
#include "ValueTreeStreamCheck.h"
#include "support/ProcessorFixture.h"

#include <random>

namespace
{
using GraveloxTest::plainValue;
using GraveloxTest::setPlainValue;

// Builds a state by hand, so a test can pair a chosen header with a chosen tree. JUCE writes each
// int as four little-endian bytes, which puts the tree at offset 8, where treeOf() starts reading.
juce::MemoryBlock stateBytes (int width, int height, const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (width);
    out.writeInt (height);
    tree.writeToStream (out);
    // The stream writes into the block through its own bookkeeping, and the flush trims the block
    // to the bytes really written. Without it the returned state could carry spare bytes after the
    // tree.
    out.flush();
    return block;
}

// Needs a state of at least 8 bytes, because the subtraction is unsigned and would wrap for a
// shorter one. The returned tree is a separate copy of the data, so editing it does not touch the
// block or the processor.
juce::ValueTree treeOf (const juce::MemoryBlock& state)
{
    return juce::ValueTree::readFromData (static_cast<const char*> (state.getData()) + 8, state.getSize() - 8);
}

juce::MemoryBlock saved (NewProjectAudioProcessor& p)
{
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state;
}

// Returns a handle to the child, not a copy: setting a property on the result changes the tree
// that was passed in, even though that is a const reference. When no id matches, the result is an
// invalid tree, which the tests detect with isValid().
juce::ValueTree paramChild (const juce::ValueTree& tree, const juce::String& id)
{
    for (const auto& c : tree)
        if (c["id"].toString() == id)
            return c;
    return {};
}

void restore (NewProjectAudioProcessor& p, const juce::MemoryBlock& state)
{
    p.setStateInformation (state.getData(), (int)state.getSize());
}

TEST (PluginState, HeaderAndStoredLimitScale)
{
    NewProjectAudioProcessor p (false);
    p.editorWidth = 1234;
    p.editorHeight = 567;
    p.sidechainPanelOpen = true;
    // These three values differ from what is stored. 36.1 is saved as 12 and 48.1 as 24, an offset
    // of 24.1, but 12.2 is saved as -12, an offset of 24.2. One fixed offset would therefore not
    // bring all three back within the tolerance used below.
    setPlainValue (p, "grLimit", 36.1f);
    setPlainValue (p, "mb3_grLimit", 12.2f);
    setPlainValue (p, "mb2_grLimit", 48.1f);

    const auto state = saved (p);
    const auto* bytes = static_cast<const uint8_t*> (state.getData());
    // Rebuilds the number from its two low bytes, lowest first: 1234 is 210 + 4 * 256. The height
    // starts four bytes later, and 567 is 55 + 2 * 256.
    EXPECT_EQ (bytes[0] | (bytes[1] << 8), 1234);
    EXPECT_EQ (bytes[4] | (bytes[5] << 8), 567);

    const auto tree = treeOf (state);
    ASSERT_TRUE (tree.hasType ("Parameters"));
    EXPECT_TRUE ((bool)tree["ui_sidechainPanelOpen"]);
    EXPECT_NEAR ((double)paramChild (tree, "grLimit")["value"], 12.0, 1e-9);
    EXPECT_NEAR ((double)paramChild (tree, "mb3_grLimit")["value"], -12.0, 1e-9);
    EXPECT_NEAR ((double)paramChild (tree, "mb2_grLimit")["value"], 24.0, 1e-9);
    EXPECT_NEAR ((double)paramChild (tree, "mb4_grLimit")["value"], 0.0, 1e-9);
    // The live tree keeps plain values.
    EXPECT_NEAR (plainValue (p, "grLimit"), 36.1f, 1e-4);

    // A fresh processor proves the values come from the state and are converted back to the plain
    // scale on load. Restoring into p would pass even if nothing were read.
    NewProjectAudioProcessor q (false);
    restore (q, state);
    EXPECT_NEAR (plainValue (q, "grLimit"), 36.1f, 1e-4);
    EXPECT_NEAR (plainValue (q, "mb3_grLimit"), 12.2f, 1e-4);
    EXPECT_NEAR (plainValue (q, "mb2_grLimit"), 48.1f, 1e-4);
    EXPECT_EQ (q.editorWidth, 1234);
    EXPECT_EQ (q.editorHeight, 567);
    EXPECT_TRUE (q.sidechainPanelOpen);
}

// Refusal must be all or nothing. The processor first gets recognisable values, and after each bad
// state they must still be there, including the header fields that precede the tree.
TEST (PluginState, RejectedStatesChangeNothing)
{
    NewProjectAudioProcessor p (false);
    p.editorWidth = 777;
    p.soloBand = 2;
    setPlainValue (p, "threshold", 10.0f);

    NewProjectAudioProcessor source (false);
    const auto good = saved (source);

    std::vector<juce::MemoryBlock> bad;
    // Seven bytes cut the header short, and eight give a full header with no tree behind it. The
    // next two have a readable tree with the wrong root type. Their width of 600 would show up in
    // place of 777 if the header were applied before the root was checked.
    bad.emplace_back (good.getData(), 7);
    bad.emplace_back (good.getData(), 8);
    bad.push_back (stateBytes (600, 400, juce::ValueTree ("PARAM")));
    bad.push_back (stateBytes (600, 400, juce::ValueTree ("Other")));
    for (const auto& b : bad)
    {
        restore (p, b);
        EXPECT_EQ (p.editorWidth, 777);
        EXPECT_EQ (p.soloBand.load(), 2);
        EXPECT_NEAR (plainValue (p, "threshold"), 10.0f, 1e-4);
    }
    p.setStateInformation (nullptr, 100);
    EXPECT_EQ (p.editorWidth, 777);
}

TEST (PluginState, EditorSizeClampedAndTransientModesCleared)
{
    struct Case
    {
        int width, height, expectedWidth, expectedHeight;
    };
    // Width is held to 500 to 6400 and height to at least 1, each independently: 9000 x 0 becomes
    // 6400 x 1, while a height of 200 passes unchanged beside a width raised to 500.
    const Case cases[] = { { 300, 200, 500, 200 }, { 9000, 0, 6400, 1 }, { 800, -5, 800, 1 } };
    NewProjectAudioProcessor p (false);
    const auto tree = treeOf (saved (p));
    for (const auto& c : cases)
    {
        // Set again for each case because the previous restore has already cleared them. The tree
        // comes from a processor where these modes were untouched, and loading must switch them
        // off: -1 means no band is soloed.
        p.soloBand = 3;
        p.sidechainListen = true;
        p.bandPreviewCount = 4;
        restore (p, stateBytes (c.width, c.height, tree));
        EXPECT_EQ (p.editorWidth, c.expectedWidth);
        EXPECT_EQ (p.editorHeight, c.expectedHeight);
        EXPECT_EQ (p.soloBand.load(), -1);
        EXPECT_FALSE (p.sidechainListen.load());
        EXPECT_EQ (p.bandPreviewCount.load(), 0);
        EXPECT_FALSE (p.sidechainPanelOpen); // the saved tree had it closed
    }
}

TEST (PluginState, OldStatesGainMissingEntriesAndLoseRetiredOnes)
{
    NewProjectAudioProcessor p (false);
    // Moves the parameters away from their defaults first. Otherwise a load that skipped missing
    // entries would look the same as one that resets them.
    setPlainValue (p, "mbDetector2Low", 500.0f);
    setPlainValue (p, "mbDetector2Override", 1.0f);
    setPlainValue (p, "scEq4_spread", 10.0f);
    setPlainValue (p, "scEq4_parity", 2.0f);
    setPlainValue (p, "scEqGlobalEnabled", 0.0f);

    auto tree = treeOf (saved (p));
    // Runs backwards because removing a child shifts the later ones down by one. Going forwards,
    // the entry after each removed one would be skipped.
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        const auto id = tree.getChild (i)["id"].toString();
        if (id == "scEqGlobalEnabled" || id.startsWith ("mbDetector") || id.endsWith ("_spread") ||
            id.endsWith ("_parity"))
            tree.removeChild (i, nullptr);
    }
    // The first four ids must disappear on the next save, while the last, which is simply not
    // recognised, must survive. Dropping whatever is unknown would break that second half.
    for (const char* retired : { "makeup", "mb3_makeup", "mb3_scMix", "harmonicVariant", "unknownThing" })
    {
        juce::ValueTree c ("PARAM");
        c.setProperty ("id", retired, nullptr).setProperty ("value", 1.0, nullptr);
        tree.appendChild (c, nullptr);
    }
    // With the property gone from the tree and the live flag set to true, the later check for
    // false shows that a missing entry closes the panel and does not keep the current setting.
    tree.removeProperty ("ui_sidechainPanelOpen", nullptr);
    p.sidechainPanelOpen = true;

    restore (p, stateBytes (940, 416, tree));
    EXPECT_NEAR (plainValue (p, "mbDetector2Low"), 20.0f, 1e-3);
    EXPECT_NEAR (plainValue (p, "mbDetector2High"), 20000.0f, 1e-1);
    EXPECT_EQ (plainValue (p, "mbDetector2Override"), 0.0f);
    EXPECT_NEAR (plainValue (p, "scEq4_spread"), 75.0f, 1e-3);
    EXPECT_EQ (plainValue (p, "scEq4_parity"), 0.0f);
    EXPECT_EQ (plainValue (p, "scEqGlobalEnabled"), 1.0f);
    EXPECT_FALSE (p.sidechainPanelOpen);

    const auto again = treeOf (saved (p));
    EXPECT_FALSE (paramChild (again, "makeup").isValid());
    EXPECT_FALSE (paramChild (again, "mb3_makeup").isValid());
    EXPECT_FALSE (paramChild (again, "mb3_scMix").isValid());
    EXPECT_FALSE (paramChild (again, "harmonicVariant").isValid());
    EXPECT_TRUE (paramChild (again, "scMix").isValid());
    EXPECT_TRUE (paramChild (again, "unknownThing").isValid()); // kept and written again
}

// The permitted range of the stored order depends on the filter type saved beside it, so each case
// sets both. The lower limit is 1/6 for type 0 but 1 for type 2, and a missing type is treated
// like type 2.
TEST (PluginState, SlopesSanitised)
{
    struct Case
    {
        const char* name;
        int type; // -1: no type entry
        double stored;
        float expected;
    };
    const Case cases[] = { { "HighPassFloor", 0, 0.1, 1.0f / 6.0f }, { "PeakFloor", 2, 0.1, 1.0f },
                           { "LowShelfCeiling", 1, 20.0, 16.0f },    { "LowPassGrid", 4, 0.51, 31.0f / 60.0f },
                           { "HarmonicRounded", 5, 3.4, 3.0f },      { "HarmonicCeiling", 5, 100.0, 64.0f },
                           { "HarmonicFloor", 5, 0.5, 1.0f },        { "NoTypeIsPeak", -1, 0.1, 1.0f } };

    NewProjectAudioProcessor p (false);
    const auto base = treeOf (saved (p));
    for (const auto& c : cases)
    {
        // Tree handles share their data, so a plain assignment would let one case's edits, such as
        // the removed type entry, leak into base and the cases after it.
        auto tree = base.createCopy();
        auto type = paramChild (tree, "scEq6_type");
        if (c.type < 0)
            tree.removeChild (type, nullptr);
        else
            type.setProperty ("value", c.type, nullptr);
        paramChild (tree, "scEq6_order").setProperty ("value", c.stored, nullptr);
        restore (p, stateBytes (940, 416, tree));
        EXPECT_NEAR (plainValue (p, "scEq6_order"), c.expected, 1e-5) << c.name;
    }
}

// There is nothing to compare here: the test passes by reaching its end. One processor takes the
// whole series, so whatever an accepted input leaves behind is also the starting point for the
// next.
TEST (PluginState, CorruptBytesNeverCrash)
{
    NewProjectAudioProcessor source (false);
    setPlainValue (source, "ratio", 4.0f);
    const auto good = saved (source);
    const auto* bytes = static_cast<const uint8_t*> (good.getData());

    NewProjectAudioProcessor p (false);
    // Feeds prefixes of a good state in steps of 7 bytes. Lengths 0 and 7 end inside the header,
    // and longer ones end somewhere in the tree.
    for (size_t n = 0; n < good.getSize(); n += 7)
        p.setStateInformation (bytes, (int)n);

    // The fixed seed gives the same inputs on each run, so a failure can be repeated.
    std::mt19937 rng (1234);
    for (int trial = 0; trial < 300; ++trial)
    {
        juce::MemoryBlock copy (good);
        auto* d = static_cast<uint8_t*> (copy.getData());
        // Flips up to four single bits, starting past offset 8 so that the damage lands in the
        // tree and not in the editor size. Two flips may hit the same bit and cancel out.
        for (int flips = 0; flips < 4; ++flips)
            d[8 + rng() % (copy.getSize() - 8)] ^= (uint8_t)(1u << (rng() % 8));
        p.setStateInformation (copy.getData(), (int)copy.getSize());
    }
    for (int trial = 0; trial < 200; ++trial)
    {
        // Lengths run from 8 to 263, so there is room for a header each time and the tree parser
        // is what meets the noise.
        std::vector<uint8_t> noise (8 + rng() % 256);
        for (auto& b : noise)
            b = (uint8_t)rng();
        p.setStateInformation (noise.data(), (int)noise.size());
    }
    SUCCEED();
}

TEST (ValueTreeStreamCheck, AcceptsRealTreesRejectsCraftedCounts)
{
    NewProjectAudioProcessor p (false);
    const auto good = saved (p);
    const auto* tree = static_cast<const uint8_t*> (good.getData()) + 8;
    const size_t size = good.getSize() - 8;
    EXPECT_TRUE (ValueTreeStreamCheck::isWellFormedTree (tree, size));
    // Losing a single byte must be enough for rejection, which requires the check to follow the
    // structure to its very end.
    EXPECT_FALSE (ValueTreeStreamCheck::isWellFormedTree (tree, size - 1));

    // "Parameters\0", no properties, then 2^30 children.
    const uint8_t hugeChildren[] = { 'P', 0, 0, 4, 0, 0, 0, 0x40 };
    // The claimed count is far larger than the few bytes that follow could hold. It has to be
    // refused from the count alone, before a reader loops or allocates on the strength of it.
    EXPECT_FALSE (ValueTreeStreamCheck::isWellFormedTree (hugeChildren, sizeof (hugeChildren)));
    // One property holding a binary value that claims 2^30 bytes.
    const uint8_t hugeBinary[] = { 'P', 0, 1, 'x', 0, 4, 0, 0, 0, 0x40, 8, 0 };
    EXPECT_FALSE (ValueTreeStreamCheck::isWellFormedTree (hugeBinary, sizeof (hugeBinary)));

    // Nesting beyond the depth limit.
    juce::ValueTree root ("T"), node = root;
    for (int i = 0; i < ValueTreeStreamCheck::maxDepth + 2; ++i)
    {
        juce::ValueTree next ("T");
        node.appendChild (next, nullptr);
        node = next;
    }
    juce::MemoryOutputStream deep;
    root.writeToStream (deep);
    EXPECT_FALSE (ValueTreeStreamCheck::isWellFormedTree (deep.getData(), deep.getDataSize()));
}
} // namespace

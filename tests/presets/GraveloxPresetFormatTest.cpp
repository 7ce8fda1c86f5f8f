/*
 * Checks the text format of preset files from both sides: how parameter state is written to disk,
 * and which numbers and XML texts are accepted when read back. The writer tests build a small
 * state tree, pass it to writeSnapshot and then inspect the resulting file, the returned error
 * message and the folder listing. The listing matters as much as the text, because a staged file
 * left behind would show up there. The last argument of writeSnapshot picks the rule for the
 * target: false demands a free name, true demands an existing file. The reader tests need no
 * fixture, since parseNumber and parseXmlText work on plain strings.
 */
#include "presets/GraveloxPresetFiles.h"
#include "presets/PresetTestSupport.h"

#include <cmath>

namespace
{
using GraveloxTest::PresetProcessorTest;
using namespace GraveloxPresetStore;

class PresetFormat : public PresetProcessorTest
{
protected:
    // A copy of the state holding only the given identifiers.
    juce::ValueTree treeOf (std::initializer_list<std::pair<const char*, double>> values)
    {
        // The root takes its type from the live state, so the writer meets the same root as in
        // real use, while the children are limited to what a test lists.
        juce::ValueTree tree (parameters().state.getType());
        for (const auto& [id, value] : values)
        {
            juce::ValueTree child ("PARAM");
            child.setProperty ("id", id, nullptr);
            child.setProperty ("value", value, nullptr);
            tree.appendChild (child, nullptr);
        }
        return tree;
    }

    // Only builds a path and creates nothing. Repeated calls with the same leaf name the same
    // file, which is why the tests can call target() again after writing.
    juce::File target (const char* leaf = "Snap")
    {
        return library.getChildFile (juce::String (leaf) + ".graveloxpreset");
    }
};

TEST_F (PresetFormat, SnapshotBytesFollowTheFileLayout)
{
    setPlain ("threshold", 18.0f);
    setPlain ("ratio", 2.5f);
    const auto state = parameters().copyState();
    ASSERT_TRUE (writeSnapshot (parameters(), state, target(), false).wasOk());

    juce::MemoryBlock bytes;
    ASSERT_TRUE (target().loadFileAsData (bytes));
    const auto text = bytes.toString();
    EXPECT_TRUE (
        text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<GraveloxPreset version=\"1\">\r\n"));
    EXPECT_TRUE (text.endsWith ("\r\n</GraveloxPreset>\r\n"));
    EXPECT_NE ((unsigned char)bytes[0], 0xef); // no byte-order mark
    // Every line feed needs a carriage return before it. The test for i == 0 comes first so that
    // text[i - 1] is not read before the start.
    for (int i = 0; i < text.length(); ++i)
    {
        const bool bareLineFeed = text[i] == '\n' && (i == 0 || text[i - 1] != '\r');
        ASSERT_FALSE (bareLineFeed) << "at " << i;
    }

    // One line per stored parameter, in tree order, id first, nine decimals.
    juce::StringArray expected;
    for (const auto& child : state)
    {
        const auto id = child.getProperty ("id").toString();
        // The writer leaves these three global options out. The expected list has to drop the same
        // ones, or the line count below would not match.
        if (id != "oversampling" && id != "filterPhase" && id != "analogRandomness")
            expected.add (id);
    }
    juce::StringArray lines;
    lines.addLines (text);
    lines.removeEmptyStrings();
    // Once empty lines are removed, three lines are not parameters: the XML declaration, the
    // opening root tag and the closing root tag. Two of them come first, so parameter i stands on
    // line i + 2.
    ASSERT_EQ (lines.size(), expected.size() + 3);
    for (int i = 0; i < expected.size(); ++i)
    {
        const auto& line = lines[i + 2];
        ASSERT_TRUE (line.startsWith ("  <Parameter id=\"" + expected[i] + "\" value=\"")) << line;
        const auto value =
            line.fromFirstOccurrenceOf ("value=\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
        // Counts the digits after the point: "18.000000000" gives 9. A value written without a
        // point gives an empty string here, so its length of 0 fails as well.
        EXPECT_EQ (value.fromFirstOccurrenceOf (".", false, false).length(), 9) << line;
        EXPECT_FALSE (value.containsAnyOf ("eE")) << line;
    }
    EXPECT_TRUE (text.contains ("<Parameter id=\"threshold\" value=\"18.000000000\"/>"));
    EXPECT_TRUE (text.contains ("<Parameter id=\"ratio\" value=\"2.500000000\"/>"));
    // The preset must be the only entry, which also shows that no temporary file stayed in the
    // folder.
    EXPECT_EQ (entriesOf (library), GraveloxTest::strings ({ "Snap.graveloxpreset" }));
}

// One parameter as it stands in the state tree, with the exact text expected for it in the file.
struct ValueCase
{
    const char* name;
    const char* id;
    double value;
    const char* written;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages.
// It therefore has to stay in the namespace of ValueCase.
std::ostream& operator<< (std::ostream& os, const ValueCase& c)
{
    return os << c.name;
}

class PresetFormatValues : public PresetFormat, public ::testing::WithParamInterface<ValueCase>
{
};

TEST_P (PresetFormatValues, WrittenAsStored)
{
    const auto& c = GetParam();
    ASSERT_TRUE (writeSnapshot (parameters(), treeOf ({ { c.id, c.value } }), target(), false).wasOk());
    EXPECT_TRUE (
        target().loadFileAsString().contains ("id=\"" + juce::String (c.id) + "\" value=\"" + c.written + "\""))
        << target().loadFileAsString();
}

// Limits are stored on a shifted scale: 48.1 becomes 48.1 - 24.1 = 24. At 24.1 the difference
// would be 0, which is also what the nearly unlimited 0.04 is written as, so -0.1 keeps the two
// apart. Other parameters pass unchanged: 20.2f widened to double is 20.20000076..., hence the
// digits after 20.2 in its text.
INSTANTIATE_TEST_SUITE_P (Cases, PresetFormatValues,
                          ::testing::Values (ValueCase{ "LimitZeroDepth", "grLimit", 48.1, "24.000000000" },
                                             ValueCase{ "BandLimitDepth24", "mb3_grLimit", 24.1, "-0.100000000" },
                                             ValueCase{ "NearlyUnlimited", "grLimit", 0.04, "0.000000000" },
                                             ValueCase{ "FloatExpansion", "threshold", (double)20.2f, "20.200000763" },
                                             ValueCase{ "Negative", "gain", -3.25, "-3.250000000" }),
                          [] (const auto& info) { return std::string (info.param.name); });

// The first two names contain "grLimit" but only at the start or after a foreign prefix, so a
// plain prefix or suffix match would convert them wrongly. The band form "mb2_grLimit" does
// convert: 36.1 - 24.1 = 12.
TEST (PresetFormatScale, OnlyLimitIdentifiersConvert)
{
    EXPECT_EQ (formatValue (toStoredValue ("grLimitBand", 36.1)), "36.100000000");
    EXPECT_EQ (formatValue (toStoredValue ("xgrLimit", 36.1)), "36.100000000");
    EXPECT_EQ (formatValue (toStoredValue ("mb2_grLimit", 36.1)), "12.000000000");
}

TEST_F (PresetFormat, SkipsGlobalOptionsAndUnknownIdentifiers)
{
    const auto onlyGlobals = treeOf ({ { "oversampling", 2.0 }, { "filterPhase", 1.0 }, { "analogRandomness", 40.0 } });
    // With all three entries skipped nothing is left to store, and the writer reports an error
    // instead of producing a preset without parameters.
    EXPECT_EQ (writeSnapshot (parameters(), onlyGlobals, target(), false).getErrorMessage(),
               "No plugin parameters could be saved.");
    EXPECT_FALSE (target().exists());

    // An entry that is skipped or unknown does not fail the write as long as another one can be
    // stored; here only ratio remains.
    ASSERT_TRUE (writeSnapshot (parameters(),
                                treeOf ({ { "makeup", 3.0 }, { "ratio", 4.0 }, { "analogRandomness", 1.0 } }), target(),
                                false)
                     .wasOk());
    const auto text = target().loadFileAsString();
    EXPECT_FALSE (text.contains ("makeup"));
    EXPECT_FALSE (text.contains ("analogRandomness"));
    EXPECT_TRUE (text.contains ("ratio"));
}

TEST_F (PresetFormat, WriterFailuresTouchNothing)
{
    const auto tree = treeOf ({ { "ratio", 4.0 } });

    // Overwriting a preset that vanished creates nothing.
    EXPECT_EQ (writeSnapshot (parameters(), tree, target ("Gone"), true).getErrorMessage(),
               "The preset no longer exists.");
    EXPECT_FALSE (target ("Gone").exists());

    // A new preset never replaces a folder or a file.
    ASSERT_TRUE (target ("Folder").createDirectory().wasOk());
    // A folder that bears the preset's file name counts as a taken name, just as a file does.
    EXPECT_EQ (writeSnapshot (parameters(), tree, target ("Folder"), false).getErrorMessage(),
               "A preset with this name already exists.");
    EXPECT_TRUE (target ("Folder").isDirectory());
    ASSERT_TRUE (target ("Kept").replaceWithText ("old"));
    EXPECT_EQ (writeSnapshot (parameters(), tree, target ("Kept"), false).getErrorMessage(),
               "A preset with this name already exists.");
    EXPECT_EQ (target ("Kept").loadFileAsString(), "old");

    // Staging fails when the parent is a regular file (refused to root too).
    ASSERT_TRUE (library.getChildFile ("plain").replaceWithText ("x"));
    const juce::File below (library.getFullPathName() + "/plain/Inside.graveloxpreset");
    EXPECT_EQ (writeSnapshot (parameters(), tree, below, false).getErrorMessage(), "Could not write the preset file.");
    // Only the entries made by the test itself may be present: no "Gone" preset and no staged
    // remains from the failed writes.
    EXPECT_EQ (entriesOf (library),
               GraveloxTest::strings ({ "Folder.graveloxpreset", "Kept.graveloxpreset", "plain" }));
}

TEST_F (PresetFormat, ReadOnlyFolderLeavesTargetAndNoStagedFile)
{
    if (runningAsRoot())
        GTEST_SKIP() << "folder permissions do not bind root: ctest's presets.unprivileged runs this as nobody";
    ASSERT_TRUE (writeSnapshot (parameters(), treeOf ({ { "ratio", 4.0 } }), target(), false).wasOk());
    const auto before = target().loadFileAsString();
    // Removing write permission from the folder leaves the preset file itself writable. An
    // overwrite in place would still succeed, so the failure below shows that the writer needs to
    // create its staged file in the folder first.
    ASSERT_TRUE (library.setReadOnly (true));
    EXPECT_EQ (writeSnapshot (parameters(), treeOf ({ { "ratio", 9.0 } }), target(), true).getErrorMessage(),
               "Could not write the preset file.");
    // Write permission has to come back before the test ends, so that the folder can be cleared.
    // The check above is an EXPECT, not an ASSERT, so this line is reached even when that check
    // fails.
    library.setReadOnly (false);
    EXPECT_EQ (target().loadFileAsString(), before);
    EXPECT_EQ (entriesOf (library), GraveloxTest::strings ({ "Snap.graveloxpreset" }));
}

TEST_F (PresetFormat, OverwriteReplacesInOneStep)
{
    ASSERT_TRUE (writeSnapshot (parameters(), treeOf ({ { "ratio", 4.0 } }), target(), false).wasOk());
    ASSERT_TRUE (writeSnapshot (parameters(), treeOf ({ { "ratio", 9.0 } }), target(), true).wasOk());
    EXPECT_TRUE (target().loadFileAsString().contains ("value=\"9.000000000\""));
    EXPECT_EQ (entriesOf (library), GraveloxTest::strings ({ "Snap.graveloxpreset" }));
}

TEST_F (PresetFormat, NewFileNeverReplacesOneCreatedMeanwhile)
{
    // The existence check passed earlier; the move itself must still refuse.
    ASSERT_TRUE (target().replaceWithText ("another instance"));
    // Calls the lower layer directly, because writeSnapshot would already refuse the existing name
    // and never get as far as the move.
    EXPECT_FALSE (GraveloxPresetFiles::writeText (target(), "mine", GraveloxPresetFiles::WriteMode::createNew));
    EXPECT_EQ (target().loadFileAsString(), "another instance");
    EXPECT_EQ (entriesOf (library), GraveloxTest::strings ({ "Snap.graveloxpreset" }));
}

struct NumberCase
{
    const char* text;
    double value; // NaN: refused
};

TEST (PresetNumbers, StrictDecimalNumbers)
{
    // NaN marks a refusal both in the table and in the result of parseNumber. Since NaN compares
    // unequal even to itself, the loop has to test with isnan.
    const double refused = std::nan ("");
    // Surrounding spaces, a leading sign, an exponent and a point without digits on one side are
    // accepted. Refused are trailing characters, decimal commas, hexadecimal and named values, and
    // also numbers outside the range of a double: the huge exponent would overflow, and -1e-400
    // would silently shrink to zero.
    const NumberCase cases[] = { { "134.0", 134.0 },
                                 { "1e-05", 1e-5 },
                                 { " 12 ", 12.0 },
                                 { "-0.5", -0.5 },
                                 { "+3", 3.0 },
                                 { ".5", 0.5 },
                                 { "5.", 5.0 },
                                 { "2.5E2", 250.0 },
                                 { "18.000000000", 18.0 },
                                 { "abc", refused },
                                 { "", refused },
                                 { "12abc", refused },
                                 { "1e", refused },
                                 { "nan", refused },
                                 { "inf", refused },
                                 { "0x10", refused },
                                 { "1,5", refused },
                                 { "--1", refused },
                                 { ".", refused },
                                 { "1855555e555111111000", refused },
                                 { "-1e-400", refused },
                                 { "1 2", refused } };
    for (const auto& c : cases)
    {
        const double v = parseNumber (c.text);
        if (std::isnan (c.value))
        {
            EXPECT_TRUE (std::isnan (v)) << '"' << c.text << "\" gave " << v;
        }
        else
        {
            EXPECT_DOUBLE_EQ (v, c.value) << '"' << c.text << '"';
        }
    }
}

TEST (PresetXmlGuard, RefusesDeclarationsAndDeepNesting)
{
    EXPECT_NE (parseXmlText ("<GraveloxPreset version=\"1\"><Parameter id=\"a\" value=\"1\"/></GraveloxPreset>"),
               nullptr);
    EXPECT_EQ (parseXmlText ("<!DOCTYPE x SYSTEM \"/dev/zero\"><x>&e;</x>"), nullptr);
    EXPECT_EQ (parseXmlText ("<?xml version=\"1.0\"?><x><!ENTITY a \"b\"></x>"), nullptr);

    // Puts all opening tags before all closing ones, so depth 2 gives "<a><a></a></a>". The
    // attribute text goes into the opening tags only.
    auto nested = [] (int depth, const juce::String& attribute)
    {
        juce::String open, close;
        for (int i = 0; i < depth; ++i)
        {
            open << "<a" << attribute << ">";
            close << "</a>";
        }
        return open + close;
    };
    EXPECT_NE (parseXmlText (nested (10, "")), nullptr);
    EXPECT_EQ (parseXmlText (nested (5000, "")), nullptr);
    // A quoted "/>" or "</a>" must not hide an opening tag.
    EXPECT_EQ (parseXmlText (nested (5000, " x=\"/>\" y='</a>'")), nullptr);
    // Comments and sections do not count as nesting.
    juce::String flat ("<?xml version=\"1.0\"?>\r\n<?p <a>?><r>");
    // Read as tags, the comment and the section would each add an unclosed opening per round, 200
    // in all. The real depth never exceeds two: r and the empty e inside it.
    for (int i = 0; i < 100; ++i)
        flat << "<!-- <a> -->x<![CDATA[<a>]]><e/>";
    EXPECT_NE (parseXmlText (flat + "</r>"), nullptr);
    // JUCE 7's parser never returns from a processing instruction followed by text inside an element.
    EXPECT_EQ (parseXmlText ("<GraveloxPreset version=\"1\"><?p?>x</GraveloxPreset>"), nullptr);
    EXPECT_EQ (parseXmlText ("<r><e/>\r\n  <?xml version=\"1.0\"?> text</r>"), nullptr);
    EXPECT_EQ (parseXmlText ("<r><Param=<G\"x\" value<?xml v=\"1\" e<?x?>=\"5\"</r>"), nullptr);

    // JUCE 7 reads past the end of text that stops inside a hexadecimal character reference.
    EXPECT_EQ (parseXmlText ("<Glox-><P&;&&&&&&&#x"), nullptr);
    // The quote ends the attribute before the reference has its semicolon, so this is refused
    // although the digits themselves are valid.
    EXPECT_EQ (parseXmlText ("<r a=\"&#x41\"/>"), nullptr);
    // Complete references still have to work: hexadecimal 41 is "A", decimal 66 is "B", and the
    // named ones are matched regardless of letter case, as &LT; shows.
    const auto escaped = parseXmlText ("<r a=\"&#x41;&#66;&amp;&LT;&quot;&apos;&gt;\"/>");
    ASSERT_NE (escaped, nullptr);
    EXPECT_EQ (escaped->getStringAttribute ("a"), "AB&<\"'>");
    // An unknown entity's name would be parsed again as XML.
    EXPECT_EQ (parseXmlText ("<r>&<r><x a=\"&#xE9\"/>;</r>"), nullptr);
    EXPECT_EQ (parseXmlText ("<r>&nbsp;</r>"), nullptr);
    EXPECT_EQ (parseXmlText ("<r>&#;</r>"), nullptr);

    // Shapes whose nesting JUCE's error recovery reads differently are bounded by their '<' count.
    for (const auto* shape : { "<a x=\"></z>\">", "<a>&x</a>;", "<a \"x>\"" })
    {
        // Only the return of the call matters here, so its result is ignored. With the leading
        // <r>, 300 copies hold 301 to 601 '<' characters depending on the shape, while 2000 copies
        // hold 2001 to 4001 and must be refused.
        parseXmlText ("<r>" + juce::String::repeatedString (shape, 300)); // under the bound: JUCE copes
        EXPECT_EQ (parseXmlText ("<r>" + juce::String::repeatedString (shape, 2000)), nullptr) << shape;
    }
}
} // namespace

/*
 * Exercises the plug-in's stored preferences through a real settings file in the home folder. A
 * typical test puts bytes or framework-written values on disk, builds a preferences object, which
 * reads, migrates and clamps them, and then checks both the object and what it wrote back. The
 * settings file is the state these tests share, so the fixtures delete its whole folder before and
 * after each test, and loops over cases delete it again for every case. Tables of cases cover
 * damaged files, symbolic links that lead nowhere usable, text that is no number and decimal-comma
 * locales. The last tests go through the audio processor, where instances share one preferences
 * object and quality and graphics changes reach the registered listeners.
 */
#include "presets/GraveloxPreferences.h"
#include "PluginProcessor.h"
#include "support/CommaLocale.h"
#include "support/FailingReads.h"

#include <charconv>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
juce::File settingsFile()
{
    return juce::File ("~/Torvindal/Gravelox.settings");
}

/** Each test starts without a preferences file and without a live preferences object. */
class Preferences : public ::testing::Test
{
protected:
    // Removing the folder instead of the single file also takes the ".damaged" copies and staging
    // files an earlier test may have left, which would change the names the next test expects.
    void SetUp() override { settingsFile().getParentDirectory().deleteRecursively(); }
    void TearDown() override { settingsFile().getParentDirectory().deleteRecursively(); }

    // Creates the parent folder first, since an output stream does not create folders, and
    // truncates whatever was there. A failed ASSERT returns from this helper alone, so the calling
    // test goes on with its next line.
    static void writeBytes (const juce::File& file, const std::string& bytes)
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE (out.good());
    }

    // A file that is missing or cannot be opened gives an empty string, so a caller that must tell
    // the two apart checks for existence or emptiness itself.
    static std::string readBytes (const juce::File& file)
    {
        std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
        return std::string (std::istreambuf_iterator<char> (in), {});
    }

    // Goes through the framework's own writer with the plug-in's file options, so these files have
    // the format JUCE produces. No migration flag is added unless the caller lists it, which means
    // that the migrations still run on the values when the preferences are next built.
    static void writeSettings (std::initializer_list<std::pair<const char*, juce::var>> values)
    {
        juce::PropertiesFile file (GraveloxPreferences::fileOptions());
        for (const auto& [key, value] : values)
            file.setValue (key, value);
        ASSERT_TRUE (file.save());
    }
};

// With no file, the values come from the defaults alone, and the migration flags must still be
// stored. Otherwise the next start would take a value the user has chosen since then for an old
// default and move it.
TEST_F (Preferences, DefaultsWithoutFileAndFlagsWritten)
{
    juce::SharedResourcePointer<GraveloxPreferences> prefs;
    EXPECT_FLOAT_EQ (prefs->graphics.brightness, 1.1f);
    EXPECT_FLOAT_EQ (prefs->graphics.contrast, 0.96f);
    EXPECT_TRUE (prefs->graphics.automaticFps);
    EXPECT_EQ (prefs->graphics.manualFps, 144);
    EXPECT_EQ (prefs->graphics.knobValuesMode, 0);
    EXPECT_EQ (prefs->graphics.editorWidth, 940);
    EXPECT_EQ (prefs->graphics.editorHeight, 416);
    EXPECT_EQ (prefs->defaultQuality, 1);
    EXPECT_TRUE (prefs->autoGainAtStartup);

    // A second reader of the same file, opened while prefs is still alive. It sees only what has
    // reached the disk, so the flags must have been saved without waiting for the preferences
    // object to go away.
    juce::PropertiesFile onDisk (GraveloxPreferences::fileOptions());
    for (const char* flag :
         { "graphics.neutralContrastMigration", "graphics.contrast98Migration", "graphics.contrast95Migration",
           "graphics.contrast94Migration", "graphics.contrast93Migration", "graphics.contrast97DefaultMigration",
           "graphics.contrast96DefaultMigration", "graphics.brightness110DefaultMigration" })
        EXPECT_TRUE (onDisk.getBoolValue (flag, false)) << flag;
}

// Out-of-range values move to the nearest limit and do not fall back to the default: 500 frames
// per second become 360, a width of 100 becomes 500, a height of 0 becomes 1 and a brightness of
// 2.0 becomes 1.3.
TEST_F (Preferences, ClampedOnRead)
{
    writeSettings ({ { "graphics.manualFps", 500 },
                     { "graphics.knobValuesMode", -3 },
                     { "graphics.editorWidth", 100 },
                     { "graphics.editorHeight", 0 },
                     { "processing.defaultQuality", 9 },
                     { "graphics.brightness", 2.0 },
                     { "processing.autoGainAtStartup", false } });
    juce::SharedResourcePointer<GraveloxPreferences> prefs;
    EXPECT_EQ (prefs->graphics.manualFps, 360);
    EXPECT_EQ (prefs->graphics.knobValuesMode, 0);
    EXPECT_EQ (prefs->graphics.editorWidth, 500);
    EXPECT_EQ (prefs->graphics.editorHeight, 1);
    EXPECT_EQ (prefs->defaultQuality, 3);
    EXPECT_FLOAT_EQ (prefs->graphics.brightness, 1.3f);
    EXPECT_FALSE (prefs->autoGainAtStartup);
}

// A single construction must carry an old value through every step that applies. A brightness of
// 1.09 with a contrast of 1.03 ends at 1.1 and 0.96 at once, while a contrast of 0.98 stays when
// its contrast95 flag says that step is already done.
TEST_F (Preferences, MigrationsRunOnceInOnePass)
{
    struct Case
    {
        const char* name;
        double brightness, contrast;
        bool contrast95Done;
        float expectedBrightness, expectedContrast;
    };
    const Case cases[] = { { "FullChain", 1.09, 1.03, false, 1.1f, 0.96f },
                           { "ContrastOne", 1.1, 1.0, false, 1.1f, 0.96f },
                           { "AlreadyMigrated", 1.1, 0.98, true, 1.1f, 0.98f } };
    for (const auto& c : cases)
    {
        // The previous pass left a file with all its flags set, and the framework's writer loads
        // what is there before it saves. Without the deletion those flags would stop this pass's
        // migrations.
        settingsFile().getParentDirectory().deleteRecursively();
        writeSettings ({ { "graphics.brightness", c.brightness },
                         { "graphics.contrast", c.contrast },
                         { "graphics.contrast95Migration", c.contrast95Done } });
        // Declared inside the loop so that the pointer is released at the end of each pass, and
        // the next pass can build the object again from its own file.
        juce::SharedResourcePointer<GraveloxPreferences> prefs;
        // The file holds decimal text read as doubles while the expected values are floats, and
        // 1.1f differs from 1.1 by roughly 2e-8, hence a tolerance instead of an exact comparison.
        EXPECT_NEAR (prefs->graphics.brightness, c.expectedBrightness, 1e-5) << c.name;
        EXPECT_NEAR (prefs->graphics.contrast, c.expectedContrast, 1e-5) << c.name;
        juce::PropertiesFile onDisk (GraveloxPreferences::fileOptions());
        // The migrated contrast has to be on disk as well as in memory, because the stored flags
        // keep a later start from working it out again.
        EXPECT_NEAR (onDisk.getDoubleValue ("graphics.contrast"), c.expectedContrast, 1e-5) << c.name;
    }
}

// A toggle adds an absent name at the end, removes a present one and returns the resulting list.
// Names are compared with their case, so "Drums/Snap" and "drums/snap" are two favourites, and an
// empty name changes nothing.
TEST_F (Preferences, FavouritesToggle)
{
    juce::SharedResourcePointer<GraveloxPreferences> prefs;
    EXPECT_TRUE (prefs->favouritePresets().isEmpty());
    prefs->toggleFavouritePreset ("Drums/Snap");
    prefs->toggleFavouritePreset ("drums/snap");
    EXPECT_EQ (prefs->favouritePresets(), juce::StringArray ({ "Drums/Snap", "drums/snap" }));
    EXPECT_EQ (prefs->toggleFavouritePreset ("Drums/Snap"), juce::StringArray ({ "drums/snap" }));
    EXPECT_EQ (prefs->toggleFavouritePreset (""), juce::StringArray ({ "drums/snap" }));

    // Of the six children, two survive. The tag name matches in either case, so A and B are taken;
    // the missing id, the empty id, the second A and the element with another tag are passed over.
    prefs->properties.setValue ("presets.favourites",
                                "<Favourites><Preset id=\"A\"/><PRESET id=\"B\"/><Preset/><Preset id=\"\"/>"
                                "<Preset id=\"A\"/><Other id=\"C\"/></Favourites>");
    EXPECT_EQ (prefs->favouritePresets(), juce::StringArray ({ "A", "B" }));
    EXPECT_EQ (prefs->toggleFavouritePreset ("D"), juce::StringArray ({ "A", "B", "D" }));
    // Text that does not parse counts as an empty list and not as an error.
    prefs->properties.setValue ("presets.favourites", "not xml");
    EXPECT_TRUE (prefs->favouritePresets().isEmpty());

    // The toggles saved themselves, so the disk already holds the list. The broken text was only
    // set in memory and has not replaced it there.
    juce::PropertiesFile onDisk (GraveloxPreferences::fileOptions());
    EXPECT_TRUE (onDisk.getValue ("presets.favourites").startsWith ("<Favourites>"));
}

//======================================================================================================
// A settings file the plug-in cannot use counts as absent and is kept aside; nothing hangs or crashes.
struct DamagedCase
{
    const char* name;
    std::string bytes;
    bool damaged;
    int quality; // what the file sets when it is read
    bool earlierDamagedFile = false;
};

// GoogleTest finds this overload by the argument's type. Without it a failing case would be
// printed as a dump of the struct's raw bytes.
void PrintTo (const DamagedCase& c, std::ostream* os)
{
    *os << c.name;
}

// Opens the root element without closing it; each user adds the closing tag or leaves it out on
// purpose. This string and the next must stay defined above the table of damaged files, because
// objects at namespace scope are initialised in the order in which they appear and the table
// builds its strings from them.
const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n";
// Both values differ from the defaults, quality 3 against 1 and auto gain off against on, so a
// test can tell a file that was read from one that was ignored.
const std::string settingValues =
    "<VALUE name=\"processing.defaultQuality\" val=\"3\"/><VALUE name=\"processing.autoGainAtStartup\" val=\"0\"/>";

std::string repeated (const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// These tests build their own preferences object: another test may still hold the process's shared one.
class DamagedPreferences : public Preferences, public ::testing::WithParamInterface<DamagedCase>
{
};

// Runs in two halves. First the preferences are built on the given bytes, save one favourite and
// are destroyed. Then the folder is inspected and the file is read twice more, to show that the
// replacement is itself usable and causes no second copy.
TEST_P (DamagedPreferences, DefaultsFileKeptAsideAndTheNextSaveReadsBack)
{
    const auto& c = GetParam();
    const auto file = settingsFile();
    const juce::File aside (file.getFullPathName() + ".damaged");
    const juce::File secondAside (file.getFullPathName() + ".damaged2");
    // An external document type names this file; its entity would set the quality.
    writeBytes (file.getSiblingFile ("evil.dtd"), "<!ENTITY q \"3\">");
    // Has to come before the preferences are built, since the name for the copy is chosen while
    // they start.
    if (c.earlierDamagedFile)
        writeBytes (aside, "earlier");
    writeBytes (file, c.bytes);

    {
        auto prefs = std::make_unique<GraveloxPreferences>();
        EXPECT_EQ (prefs->defaultQuality, c.quality);
        // One expectation serves both outcomes. Quality 1 means that the defaults apply, with auto
        // gain on; the rows with quality 3 contain settingValues, which turns it off.
        EXPECT_EQ (prefs->autoGainAtStartup, c.quality == 1);
        // No row sets a contrast, so the default is expected even where the file is read.
        EXPECT_FLOAT_EQ (prefs->graphics.contrast, 0.96f);
        // Holds for the sound files too: a favourites value that contains a processing instruction
        // yields no names, although a Preset element follows it, and the rest of that file still
        // counts.
        EXPECT_TRUE (prefs->favouritePresets().isEmpty());
        // Forces a save after the damaged file was dealt with, so that the second half has a newly
        // written file to read.
        prefs->toggleFavouritePreset ("Drums/Snap");
    }

    const auto kept = c.earlierDamagedFile ? secondAside : aside;
    EXPECT_EQ (kept.existsAsFile(), c.damaged);
    if (c.damaged)
    {
        // Compared byte for byte, because the copy is the user's only remaining trace of the old
        // settings and must not be a rewritten or shortened one.
        EXPECT_EQ (readBytes (kept), c.bytes);
    }
    else
    {
        EXPECT_FALSE (aside.exists());
    }
    if (c.earlierDamagedFile)
    {
        // The older copy keeps its content; a second damaged file must take the next free name and
        // not overwrite the first.
        EXPECT_EQ (readBytes (aside), "earlier");
    }

    // What was written reads back as a sound file, through the framework's own reader too.
    juce::PropertiesFile framework (GraveloxPreferences::fileOptions());
    EXPECT_TRUE (framework.getBoolValue ("graphics.brightness110DefaultMigration", false));
    auto again = std::make_unique<GraveloxPreferences>();
    EXPECT_EQ (again->defaultQuality, c.quality);
    EXPECT_EQ (again->favouritePresets(), juce::StringArray ("Drums/Snap"));
    // Checks the name after the last one in use, ".damaged3" when two copies exist and ".damaged2"
    // otherwise. If the saved file had been judged damaged by its next reader, a copy would have
    // appeared there.
    EXPECT_EQ (juce::File (file.getFullPathName() + (c.earlierDamagedFile ? ".damaged3" : ".damaged2")).exists(),
               false);
}

// Many of the damaged rows contain settingValues and still expect quality 1, so a reader that kept
// the values it met before the damage would fail. OverTheSizeCap is well-formed and fails by its
// length alone, through a comment of 1,100,000 spaces. A row that leaves out the last field gets
// false for earlierDamagedFile.
const DamagedCase damagedCases[] = {
    { "InstructionInsideAnElement", head + "<?p?>x" + settingValues + "</PROPERTIES>\n", true, 1 },
    { "InstructionAfterAValue", head + settingValues + "<VALUE name=\"a\" val=\"b\"/><?p?>x</PROPERTIES>", true, 1 },
    { "SixtyThousandNestedElements", head + settingValues + repeated ("<a>", 60000), true, 1 },
    { "ExternalDocumentType",
      "<!DOCTYPE PROPERTIES SYSTEM \"evil.dtd\">\n<PROPERTIES><VALUE name=\"processing.defaultQuality\" "
      "val=\"&q;\"/></PROPERTIES>",
      true, 1 },
    { "InternalEntity",
      "<!DOCTYPE PROPERTIES [<!ENTITY q \"3\">]>\n<PROPERTIES><VALUE name=\"processing.defaultQuality\" "
      "val=\"&q;\"/></PROPERTIES>",
      true, 1 },
    { "UnknownEntity", head + "<VALUE name=\"processing.defaultQuality\" val=\"&q;\"/></PROPERTIES>", true, 1 },
    { "OverTheSizeCap", head + settingValues + "<!--" + std::string (1100000, ' ') + "--></PROPERTIES>", true, 1 },
    { "NotUtf8", head + settingValues + "<VALUE name=\"a\" val=\"\xff\xfe\"/></PROPERTIES>", true, 1 },
    { "Truncated", head + settingValues + "<VALUE name=\"a\" va", true, 1 },
    { "Empty", "", true, 1 },
    { "OtherRoot", "<SETTINGS>" + settingValues + "</SETTINGS>", true, 1 },
    { "EarlierDamagedFileKept", head + "<?p?>x</PROPERTIES>", true, 1, true },
    // Sound files: read as usual, nothing moved.
    { "FavouritesHoldingAnInstruction",
      head + settingValues +
          "<VALUE name=\"presets.favourites\" val=\"&lt;Favourites&gt;&lt;?p?&gt;x&lt;Preset "
          "id=&quot;A&quot;/&gt;&lt;/Favourites&gt;\"/>"
          "</PROPERTIES>",
      false, 3 },
    { "FavouritesNotXml", head + settingValues + "<VALUE name=\"presets.favourites\" val=\"&lt;\"/></PROPERTIES>",
      false, 3 },
    // Well-formed but nested deeper than any settings file is.
    { "FortyNestedElements",
      head + settingValues + "<VALUE name=\"x\">" + repeated ("<a>", 40) + repeated ("</a>", 40) +
          "</VALUE></PROPERTIES>",
      true, 1 },
    // A quote where JUCE's parser takes none: its error recovery would read every "<a>" behind it as one more
    // level of nesting.
    { "NestingBehindAStrayQuote", head + settingValues + "<VALUE '>" + repeated ("<a>", 20000) + "'></PROPERTIES>",
      true, 1 },
};

// Uses the row's name in place of a running index, so inserting a row does not rename the others.
// GoogleTest requires these names to be unique.
INSTANTIATE_TEST_SUITE_P (Files, DamagedPreferences, ::testing::ValuesIn (damagedCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// A read error is no damage: the file stays as it is, unwritten, and is read again by the next start.
TEST_F (Preferences, FileTheSystemFailsToReadIsKeptAndNotOverwritten)
{
    writeSettings ({ { "processing.defaultQuality", 3 } });
    const auto file = settingsFile();
    const auto stored = readBytes (file);
    // Guards the comparison at the end: two failed reads would both give an empty string and look
    // equal.
    ASSERT_FALSE (stored.empty());
    {
        // The order of the two locals matters. prefs is declared after failing and so is destroyed
        // before it, which means that anything the destructor does still happens while reads fail.
        GraveloxTest::ScopedFailingReads failing (file);
        ASSERT_TRUE (failing.armed());
        auto prefs = std::make_unique<GraveloxPreferences>();
        EXPECT_EQ (prefs->defaultQuality, 1);
        prefs->toggleFavouritePreset ("Drums/Snap");
        // The toggle works in memory for this session even though nothing may be stored.
        EXPECT_EQ (prefs->favouritePresets(), juce::StringArray ("Drums/Snap"));
    }
    EXPECT_EQ (readBytes (file), stored);
    EXPECT_FALSE (juce::File (file.getFullPathName() + ".damaged").exists());
    // With reads working again, a new object finds the stored quality of 3, so the failed start
    // left no lasting mark.
    EXPECT_EQ (std::make_unique<GraveloxPreferences>()->defaultQuality, 3);
}

// Favourites are bounded by the file's size, not counted: a long list in the framework's own format (as an
// earlier release wrote it) loads whole, and a toggle keeps every name.
TEST_F (Preferences, ThousandsOfFavouritesInTheFrameworksFormatLoadWholeAndAToggleKeepsThem)
{
    juce::StringArray names;
    juce::XmlElement favourites ("Favourites");
    for (int i = 0; i < 3000; ++i)
    {
        // The running number keeps the names distinct, which matters because duplicates are
        // dropped on reading. For i = 1234 the name is "Folder 2/Preset 1234".
        names.add ("Folder " + juce::String (i % 7) + "/Preset " + juce::String (i));
        favourites.createNewChildElement ("Preset")->setAttribute ("id", names[i]);
    }
    {
        juce::PropertiesFile framework (GraveloxPreferences::fileOptions());
        framework.setValue ("processing.defaultQuality", 3);
        framework.setValue ("presets.favourites", &favourites);
        ASSERT_TRUE (framework.save());
    }
    // Confirms that the framework wrote each favourite as an element of its own. Had the list been
    // stored as escaped text, its angle brackets would appear as entities and the count would be
    // far below 3000.
    ASSERT_GT (settingsFile().loadFileAsString().retainCharacters ("<").length(), 3000);

    auto withAnother = names;
    withAnother.add ("Drums/Snap");
    {
        auto prefs = std::make_unique<GraveloxPreferences>();
        EXPECT_EQ (prefs->defaultQuality, 3);
        EXPECT_EQ (prefs->favouritePresets(), names);
        EXPECT_EQ (prefs->toggleFavouritePreset ("Drums/Snap"), withAnother);
    }
    EXPECT_FALSE (juce::File (settingsFile().getFullPathName() + ".damaged").exists());

    // Saved in this plug-in's own form, read back whole; removing one keeps the others in their order.
    auto again = std::make_unique<GraveloxPreferences>();
    EXPECT_EQ (again->defaultQuality, 3);
    EXPECT_EQ (again->favouritePresets(), withAnother);
    auto withoutOne = withAnother;
    // The added name stands at the end, so index 1234 means the same entry in both lists, and the
    // toggle below removes exactly that one.
    withoutOne.remove (1234);
    EXPECT_EQ (again->toggleFavouritePreset (names[1234]), withoutOne);
    // Destroyed first, so that the object built in the next line can have the list from nowhere
    // but the file.
    again.reset();
    EXPECT_EQ (std::make_unique<GraveloxPreferences>()->favouritePresets(), withoutOne);
}

// Each name is text that would change the meaning of the XML if it were written unescaped: an
// instruction, a closing tag, a document type, character references, quotes. The tab and the
// newline need character references as well, since an XML parser turns literal ones inside an
// attribute into spaces.
TEST_F (Preferences, FavouritesWithMarkupRoundTrip)
{
    const juce::StringArray names ({ "Drums/<?p?>x", "A&B \"quoted\" 'single'", "</Favourites>", "]]>",
                                     "<!DOCTYPE x SYSTEM \"y\">", "&q; &#0; &#x110000;", "Tab\tand\nnew line",
                                     juce::CharPointer_UTF8 ("K\xc3\xa4se/\xe2\x82\xac") });
    {
        auto prefs = std::make_unique<GraveloxPreferences>();
        for (const auto& n : names)
            prefs->toggleFavouritePreset (n);
        EXPECT_EQ (prefs->favouritePresets(), names);
    }
    // Looks at the raw text. A literal instruction or document type in the file would get it
    // treated as damaged at the next start, so both must be stored in escaped form.
    const auto text = settingsFile().loadFileAsString();
    EXPECT_FALSE (text.contains ("<?p?>")) << text;
    EXPECT_FALSE (text.contains ("<!DOCTYPE")) << text;

    auto again = std::make_unique<GraveloxPreferences>();
    EXPECT_EQ (again->favouritePresets(), names);
    EXPECT_FALSE (juce::File (settingsFile().getFullPathName() + ".damaged").exists());
    // The framework's reader sees the same favourites element.
    juce::PropertiesFile framework (GraveloxPreferences::fileOptions());
    auto xml = framework.getXmlValue ("presets.favourites");
    // Fatal on purpose, because the loop below uses the pointer.
    ASSERT_NE (xml, nullptr);
    juce::StringArray ids;
    for (auto* child : xml->getChildWithTagNameIterator ("Preset"))
        ids.add (child->getStringAttribute ("id"));
    EXPECT_EQ (ids, names);
}

//======================================================================================================
// A settings file kept elsewhere (a dotfiles folder) and linked.
class LinkedPreferences : public Preferences
{
protected:
    // The settings folder is created here because making the link needs an existing folder to put
    // it in. A failed ASSERT in SetUp keeps the test body from running.
    void SetUp() override
    {
        Preferences::SetUp();
        dotfiles.deleteRecursively();
        ASSERT_TRUE (dotfiles.createDirectory().wasOk());
        ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory().wasOk());
    }
    void TearDown() override
    {
        dotfiles.deleteRecursively();
        Preferences::TearDown();
    }

    // Stores the text as given, without checking that it leads anywhere. A relative text is
    // resolved from the folder that holds the link, so "../dotfiles/x" starts at the settings
    // folder.
    static void link (const std::string& to)
    {
        ASSERT_EQ (::symlink (to.c_str(), settingsFile().getFullPathName().toRawUTF8()), 0);
    }

    // readlink adds no terminating zero, so the string is built from the returned length. The
    // result for a path that is no link is a text no test uses as a target.
    static std::string linkText (const juce::File& f)
    {
        char text[4096];
        const auto n = ::readlink (f.getFullPathName().toRawUTF8(), text, sizeof (text));
        return n < 0 ? "<no link>" : std::string (text, (size_t)n);
    }

    /** Every entry below a folder with its content ("/" for a folder, "-> text" for a link). */
    static std::map<std::string, std::string> stateOf (const juce::File& folder)
    {
        // A sorted map, so two states compare equal whatever order the directory was listed in.
        std::map<std::string, std::string> all;
        for (const auto& e : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::no))
        {
            const auto f = e.getFile();
            // The link test comes first, because the folder test follows links: a link to a folder
            // would otherwise be recorded as "/" and a changed link would go unnoticed.
            all[f.getRelativePathFrom (folder).toStdString()] = f.isSymbolicLink() ? "-> " + linkText (f)
                                                                : f.isDirectory()  ? "/"
                                                                                   : readBytes (f);
        }
        return all;
    }

    // Sets the access and modification times so that the entry counts as left over. With
    // AT_SYMLINK_NOFOLLOW the time of a link itself changes and not that of its target.
    static void makeOld (const juce::File& f)
    {
        const timespec times[2] = { { 1000000000, 0 }, { 1000000000, 0 } }; // September 2001
        ASSERT_EQ (::utimensat (AT_FDCWD, f.getFullPathName().toRawUTF8(), times, AT_SYMLINK_NOFOLLOW), 0);
    }

    // Beside the settings folder in the same home folder, which is what makes the relative links
    // in the tests resolve.
    const juce::File dotfiles{ "~/dotfiles" };
};

// A save that renamed a new file over the settings path would replace the link with a plain file
// and leave the target with the old values. The test therefore checks the link's text, the number
// of entries in both folders and the target's content and mode.
TEST_F (LinkedPreferences, ReadAndSavedThroughTheLinkWhichStays)
{
    const auto target = dotfiles.getChildFile ("gravelox.settings");
    writeBytes (target, head + settingValues +
                            "<VALUE name=\"presets.favourites\" val=\"&lt;Favourites&gt;&lt;Preset "
                            "id=&quot;A&quot;/&gt;&lt;/Favourites&gt;\"/></PROPERTIES>");
    ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 0600), 0);
    link ("../dotfiles/gravelox.settings");
    {
        auto prefs = std::make_unique<GraveloxPreferences>();
        EXPECT_EQ (prefs->defaultQuality, 3);
        EXPECT_FALSE (prefs->autoGainAtStartup);
        EXPECT_EQ (prefs->favouritePresets(), juce::StringArray ("A"));
        EXPECT_EQ (prefs->toggleFavouritePreset ("B"), juce::StringArray ({ "A", "B" }));
    }

    // The same link, beside nothing else; its target took the saves and kept its permissions.
    EXPECT_EQ (linkText (settingsFile()), "../dotfiles/gravelox.settings");
    // One entry in each folder means that neither a staging file nor a copy put aside was left on
    // either side of the link.
    EXPECT_EQ (stateOf (settingsFile().getParentDirectory()).size(), 1u);
    EXPECT_EQ (stateOf (dotfiles).size(), 1u);
    struct stat info
    {
    };
    ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    // The migration flag was not in the file at first, so finding it in the target shows that the
    // save went through the link.
    EXPECT_TRUE (target.loadFileAsString().contains ("graphics.brightness110DefaultMigration"));

    auto again = std::make_unique<GraveloxPreferences>();
    EXPECT_EQ (again->defaultQuality, 3);
    EXPECT_EQ (again->favouritePresets(), juce::StringArray ({ "A", "B" }));
}

// A link that leads to no regular file of this user's counts as absent: the defaults, the settings in memory
// only, and nothing written over the link or where it leads.
struct UnusableLinkCase
{
    const char* name;
    const char* to; // below the dotfiles folder
    void (*make) (const juce::File& at);
};

void PrintTo (const UnusableLinkCase& c, std::ostream* os)
{
    *os << c.name;
}

// Makes the protected writer public, because the functions in the table of links are not members
// and could not call it otherwise.
class UnusableLink : public LinkedPreferences, public ::testing::WithParamInterface<UnusableLinkCase>
{
public:
    using Preferences::writeBytes;
};

TEST_P (UnusableLink, CountsAsAbsentAndIsNeverReplaced)
{
    const auto& c = GetParam();
    const auto at = dotfiles.getChildFile (c.to);
    if (c.make != nullptr)
        c.make (at);
    // An ASSERT or a skip inside make returns from that function alone. Without this check the
    // test would go on with a half-prepared target.
    if (HasFatalFailure() || IsSkipped())
        return;
    link (at.getFullPathName().toStdString());
    // Taken after the link exists and before the preferences are built, so any difference later
    // comes from the preferences object.
    const auto settingsBefore = stateOf (settingsFile().getParentDirectory());
    const auto dotfilesBefore = stateOf (dotfiles);

    {
        auto prefs = std::make_unique<GraveloxPreferences>();
        EXPECT_EQ (prefs->defaultQuality, 1);
        EXPECT_TRUE (prefs->autoGainAtStartup);
        EXPECT_EQ (prefs->toggleFavouritePreset ("B"), juce::StringArray ("B"));
        EXPECT_EQ (prefs->favouritePresets(), juce::StringArray ("B"));
        // The changed favourite is still waiting to be stored, and the save has to report that it
        // could not be done.
        EXPECT_FALSE (prefs->saveIfNeeded());
    }
    // Compared after the object is gone, which covers a write made on destruction too. For the
    // damaged target it also shows that no copy was put aside in either folder.
    EXPECT_EQ (stateOf (settingsFile().getParentDirectory()), settingsBefore);
    EXPECT_EQ (stateOf (dotfiles), dotfilesBefore);
}

const UnusableLinkCase unusableLinks[] = {
    { "Dangling", "missing.settings", nullptr },
    { "ToAFolder", "folder.settings", [] (const juce::File& at) { ASSERT_TRUE (at.createDirectory().wasOk()); } },
    { "ToADamagedFile", "damaged.settings",
      [] (const juce::File& at) { UnusableLink::writeBytes (at, head + "<?p?>x</PROPERTIES>"); } },
    { "ToAnotherUsersFile", "theirs.settings",
      [] (const juce::File& at)
      {
          // Giving a file away needs superuser rights on Linux, so an ordinary run skips this row.
          // The skip is noticed in the test body after make returns.
          if (geteuid() != 0)
              GTEST_SKIP() << "only the superuser can give a test file to another user";
          UnusableLink::writeBytes (at, head + settingValues + "</PROPERTIES>");
          ASSERT_EQ (::chown (at.getFullPathName().toRawUTF8(), 65534, 65534), 0);
      } },
};

INSTANTIATE_TEST_SUITE_P (Links, UnusableLink, ::testing::ValuesIn (unusableLinks),
                          [] (const auto& info) { return std::string (info.param.name); });

// Building the preferences does the clean-up. An entry goes when its name has the staging prefix,
// it is old, it is a regular file and it lies directly in the settings folder or beside the target
// of a linked settings file. Each entry that must stay breaks one of these conditions.
TEST_F (LinkedPreferences, StartUpRemovesStaleStagingFilesBesideTheSettings)
{
    const auto folder = settingsFile().getParentDirectory();
    const auto put = [] (const juce::File& f, bool old)
    {
        writeBytes (f, "partial");
        if (old)
            makeOld (f);
        return f;
    };
    const auto stale = put (folder.getChildFile (".gravelox-staging-0a1b"), true);
    // Has the right name but a current time, as a file that another process is still writing would
    // have.
    const auto fresh = put (folder.getChildFile (".gravelox-staging-4e5f"), false);
    // Old enough, but without the leading dot, so the name does not match.
    const auto lookalike = put (folder.getChildFile ("gravelox-staging-kept"), true);
    // Old and rightly named, but one folder further down, which the clean-up does not enter.
    const auto deeper = put (folder.getChildFile ("Other/.gravelox-staging-2c3d"), true);
    const auto linkTarget = put (dotfiles.getChildFile ("kept"), true);
    const auto staleLink = folder.getChildFile (".gravelox-staging-link");
    ASSERT_EQ (::symlink (linkTarget.getFullPathName().toRawUTF8(), staleLink.getFullPathName().toRawUTF8()), 0);
    // The link gets the old time itself, so age is not what saves it: it stays because it is a
    // link.
    makeOld (staleLink);
    // A linked settings file is staged beside its target: leftovers there go too.
    writeBytes (dotfiles.getChildFile ("gravelox.settings"), head + "</PROPERTIES>");
    link ("../dotfiles/gravelox.settings");
    const auto staleThere = put (dotfiles.getChildFile (".gravelox-staging-9f8e"), true);

    auto prefs = std::make_unique<GraveloxPreferences>();
    EXPECT_FALSE (stale.exists());
    EXPECT_FALSE (staleThere.exists());
    EXPECT_EQ (readBytes (fresh), "partial");
    EXPECT_TRUE (lookalike.existsAsFile());
    EXPECT_TRUE (deeper.existsAsFile());
    EXPECT_TRUE (staleLink.isSymbolicLink());
    // The clean-up must not reach through the link and delete the file behind it.
    EXPECT_EQ (readBytes (linkTarget), "partial");
}

// Text that gives no finite number falls back to the default, while a finite number out of range
// is clamped. So "1e999" as a brightness gives 1.1 and not the upper limit of 1.3, but a frame
// rate of 99999999999999999999 gives 360.
TEST_F (Preferences, ValuesThatAreNoNumbersTakeTheirDefaults)
{
    struct Case
    {
        const char* key;
        const char* text;
        // Holds the float default widened to double, the same conversion the value read goes
        // through, so the exact comparison below is valid.
        double expected;
    };
    const Case cases[] = {
        { "graphics.contrast", "nan", 0.96f },
        { "graphics.contrast", "-inf", 0.96f },
        { "graphics.contrast", "0,98", 0.96f }, // an earlier release under a decimal-comma locale
        { "graphics.brightness", "inf", 1.1f },
        { "graphics.brightness", "1e999", 1.1f },
        { "graphics.brightness", "0.7", 0.7f },
        { "graphics.manualFps", "nan", 144 },
        { "graphics.manualFps", "99999999999999999999", 360 },
        { "graphics.editorWidth", "1.5e3", 1500 },
        { "graphics.editorHeight", "-99999999999999999999", 1 },
        { "processing.defaultQuality", "two", 1 },
    };
    for (const auto& c : cases)
    {
        settingsFile().getParentDirectory().deleteRecursively();
        // Every migration already done, so none moves the value.
        std::string values;
        for (const char* flag :
             { "graphics.neutralContrastMigration", "graphics.contrast98Migration", "graphics.contrast95Migration",
               "graphics.contrast94Migration", "graphics.contrast93Migration", "graphics.contrast97DefaultMigration",
               "graphics.contrast96DefaultMigration", "graphics.brightness110DefaultMigration" })
            values += "<VALUE name=\"" + std::string (flag) + "\" val=\"1\"/>";
        writeBytes (settingsFile(),
                    head + values + "<VALUE name=\"" + c.key + "\" val=\"" + c.text + "\"/></PROPERTIES>");
        auto prefs = std::make_unique<GraveloxPreferences>();
        // All the settings are gathered under their keys so that one comparison serves every row.
        // A new key in the table needs an entry here too, because at() throws for an unknown one.
        const std::map<std::string, double> read{ { "graphics.contrast", prefs->graphics.contrast },
                                                  { "graphics.brightness", prefs->graphics.brightness },
                                                  { "graphics.manualFps", prefs->graphics.manualFps },
                                                  { "graphics.editorWidth", prefs->graphics.editorWidth },
                                                  { "graphics.editorHeight", prefs->graphics.editorHeight },
                                                  { "processing.defaultQuality", prefs->defaultQuality } };
        EXPECT_EQ (read.at (c.key), c.expected) << c.key << " " << c.text;
        // One unusable value does not make the whole file damaged.
        EXPECT_FALSE (juce::File (settingsFile().getFullPathName() + ".damaged").exists()) << c.text;
    }
}

//======================================================================================================
// Written under a host's decimal-comma locale: the same bytes as under the classic one, read back alike.
class PreferencesLocale : public Preferences, public ::testing::WithParamInterface<bool>
{
protected:
    // Starts from the same old file each time, so two calls differ only in the locale they run
    // under. It takes numbers down both writing paths: the migrations during construction and the
    // explicit calls after it.
    static std::string produce()
    {
        settingsFile().getParentDirectory().deleteRecursively();
        // An earlier release's file: the migrations write both numbers.
        writeBytes (settingsFile(), head + "<VALUE name=\"graphics.brightness\" val=\"1.09\"/>"
                                           "<VALUE name=\"graphics.contrast\" val=\"1.03\"/></PROPERTIES>");
        auto prefs = std::make_unique<GraveloxPreferences>();
        prefs->toggleFavouritePreset ("Drums/Snap");
        prefs->setNumber ("graphics.editorWidth", 1234);
        // Replaces the brightness that the migration has just stored, so the file ends with 0.7
        // while the contrast keeps its migrated 0.96.
        prefs->setNumber ("graphics.brightness", 0.7f);
        prefs->saveIfNeeded();
        return readBytes (settingsFile());
    }
};

// The parameter decides whether a C locale is named for the scoped change as well; the case is
// skipped on a machine that has no suitable one.
TEST_P (PreferencesLocale, SameBytesAsUnderTheClassicLocaleAndReadBack)
{
    std::string cLocale;
    if (GetParam())
    {
        cLocale = GraveloxTest::commaCLocaleName();
        if (cLocale.empty())
            GTEST_SKIP() << "no decimal-comma C locale on this machine (de_DE not generated)";
    }
    // Must run before the locale is changed, since it provides the bytes to compare against.
    const auto classic = produce();
    // Stays in force to the end of the test, so the reading back below happens under the decimal
    // comma too.
    GraveloxTest::ScopedCommaLocale scoped (cLocale);
    const auto comma = produce();
    EXPECT_EQ (comma, classic);

    // The numbers read back exactly as the doubles of the float settings.
    const auto valueOf = [&comma] (const std::string& key)
    {
        const auto at = comma.find ("name=\"" + key + "\" val=\"");
        EXPECT_NE (at, std::string::npos) << key;
        // The 13 is the length of the text around the key in the search string: 6 characters for
        // the opening name attribute and 7 from its closing quote to the quote that opens val.
        // With the 17 characters of "graphics.contrast" the number starts 30 characters after the
        // match.
        const char* begin = comma.c_str() + at + key.size() + 13;
        // Stays not-a-number if nothing can be parsed, and that compares unequal to everything, so
        // a failed parse fails the test. from_chars ignores the locale, so this check does not
        // depend on the setting under test.
        double v = std::nan ("");
        std::from_chars (begin, comma.c_str() + comma.size(), v);
        return v;
    };
    // Exact equality is intended: the stored text must have enough digits to give back the very
    // same value.
    EXPECT_EQ (valueOf ("graphics.contrast"), (double)0.96f);
    EXPECT_EQ (valueOf ("graphics.brightness"), (double)0.7f);
    EXPECT_EQ (valueOf ("graphics.editorWidth"), 1234.0);

    auto prefs = std::make_unique<GraveloxPreferences>();
    EXPECT_EQ (prefs->graphics.contrast, 0.96f);
    EXPECT_EQ (prefs->graphics.brightness, 0.7f);
    EXPECT_EQ (prefs->graphics.editorWidth, 1234);
    EXPECT_EQ (prefs->favouritePresets(), juce::StringArray ("Drums/Snap"));
}

INSTANTIATE_TEST_SUITE_P (Numbers, PreferencesLocale, ::testing::Bool(),
                          [] (const auto& info) { return info.param ? "CLocaleToo" : "CppLocale"; });

struct QualityListener : GraveloxPreferences::Listener
{
    int calls = 0;
};

// The constructor argument separates the two kinds of instance. Those built with false register as
// listeners, the one built with true shares the preferences object but does not, hence two
// listeners for three processors.
TEST_F (Preferences, SharedByInstancesAndOnlyHostsListen)
{
    writeSettings ({ { "processing.defaultQuality", 3 }, { "processing.autoGainAtStartup", false } });
    NewProjectAudioProcessor host (false);
    NewProjectAudioProcessor second (false);
    NewProjectAudioProcessor child (true);
    EXPECT_EQ (&host.preferences.get(), &second.preferences.get());
    EXPECT_EQ (&host.preferences.get(), &child.preferences.get());
    EXPECT_EQ (host.preferences->listeners.size(), 2);

    // Defaults taken from the preferences.
    EXPECT_EQ (host.getParameters()
                   .getParameter ("oversampling")
                   ->convertFrom0to1 (host.getParameters().getParameter ("oversampling")->getValue()),
               3.0f);
    EXPECT_EQ (host.getParameters().getParameter ("auto")->getDefaultValue(), 0.0f);
    EXPECT_EQ (host.getParameters().getParameter ("mb4_auto")->getDefaultValue(), 0.0f);
    EXPECT_EQ (*host.getParameters().getRawParameterValue ("oversampling"), 3.0f);

    // Calls the listeners directly, as a global change of quality would. The child is not among
    // them and keeps the 3 it started with, while both hosts go to 0.
    host.preferences->listeners.call ([] (GraveloxPreferences::Listener& l) { l.applyGraveloxGlobalQuality (0); });
    auto* childQuality = child.getParameters().getParameter ("oversampling");
    EXPECT_EQ (childQuality->convertFrom0to1 (childQuality->getValue()), 3.0f);
    for (auto* p : { &host, &second })
    {
        auto* q = p->getParameters().getParameter ("oversampling");
        EXPECT_EQ (q->convertFrom0to1 (q->getValue()), 0.0f);
    }
}

// The processor limits what it is given on its own, apart from the limits applied when a file is
// read: a width of 8000 becomes 6400, one of 300 becomes 500 and a height of 0 becomes 1.
TEST_F (Preferences, ListenerOperations)
{
    NewProjectAudioProcessor p (false);
    GraveloxGraphicsSettings s;
    s.editorWidth = 8000;
    s.editorHeight = 0;
    s.brightness = 0.7f;
    p.applyGraveloxGlobalGraphics (s);
    EXPECT_EQ (p.editorWidth, 6400);
    EXPECT_EQ (p.editorHeight, 1);
    EXPECT_FLOAT_EQ (p.graphicsSettings.brightness, 0.7f);
    s.editorWidth = 300;
    p.applyGraveloxGlobalGraphics (s);
    EXPECT_EQ (p.editorWidth, 500);

    struct Case
    {
        int requested;
        float expected;
    };
    auto* q = p.getParameters().getParameter ("oversampling");
    // The order matters: the last case leaves the quality at 2, which the check for a repeated
    // selection below relies on.
    for (const auto& c : { Case{ 7, 3.0f }, Case{ -2, 0.0f }, Case{ 2, 2.0f } })
    {
        p.applyGraveloxGlobalQuality (c.requested);
        EXPECT_EQ (q->convertFrom0to1 (q->getValue()), c.expected);
    }

    // Selecting the current quality again notifies no one.
    struct Counter : juce::AudioProcessorParameter::Listener
    {
        int changes = 0, gestures = 0;
        void parameterValueChanged (int, float) override { ++changes; }
        void parameterGestureChanged (int, bool) override { ++gestures; }
    } counter;
    // Attached after the loop, so the changes made there are not counted.
    q->addListener (&counter);
    p.setQualityIndexFromOptions (2);
    EXPECT_EQ (counter.changes, 0);
    EXPECT_EQ (counter.gestures, 0);
    p.setQualityIndexFromOptions (1);
    EXPECT_EQ (counter.changes, 1);
    // One selection makes a single value change enclosed by two gesture calls, one for the start
    // and one for the end.
    EXPECT_EQ (counter.gestures, 2);
    // The counter is declared after the processor and is destroyed before it, so it has to be
    // taken off the parameter while both still exist.
    q->removeListener (&counter);
}
} // namespace

/*
 * Checks which preset names are accepted, where a name lands on disk, and how the library folder
 * is listed and searched. A table of names drives one parameterised test; the fixture tests mostly
 * build small trees with put() and compare listings, resolved files and lookups with exact
 * expectations. A refused path is expected to give an empty juce::File. Expected lists are
 * order-sensitive, so a change in sorting fails here as well as one in filtering.
 */
#include "presets/PresetTestSupport.h"

#include <clocale>
#include <sys/stat.h>

namespace
{
using GraveloxTest::PresetLibraryTest;
using namespace GraveloxPresetStore;

// The separator goes between copies and not after the last, so 16 copies of "f" joined by "/" hold
// 15 slashes, and appending "/x" makes 17 components.
juce::String repeated (const juce::String& s, int n, const juce::String& separator = {})
{
    juce::StringArray parts;
    for (int i = 0; i < n; ++i)
        parts.add (s);
    return parts.joinIntoString (separator);
}

struct NameCase
{
    const char* label;
    juce::String name;
    bool valid;
};

std::ostream& operator<< (std::ostream& os, const NameCase& c)
{
    return os << c.label;
}

const std::vector<NameCase>& nameCases()
{
    // Limits appear as neighbouring rows: a leaf of 48 characters passes and 49 fails, 17
    // components pass and 18 fail. Device names are refused in upper, lower or mixed case and even
    // with a suffix, as in aux.old, while COM0 and a bare LPT are ordinary names.
    static const std::vector<NameCase> cases{
        { "Leaf48", repeated ("a", 48), true },
        { "Leaf49", repeated ("a", 49), false },
        { "Components17", repeated ("f", 16, "/") + "/x", true },
        { "Components18", repeated ("f", 17, "/") + "/x", false },
        { "TrailingSpace", "Drums/Kick ", false },
        { "LeadingSpace", " Kick", false },
        { "LeafDot", "a.b", false },
        { "LeafPlus", "a+b", false },
        { "LeafDashUnderscore", "My Bass-2_b", true },
        { "LeafDevice", "CON", false },
        { "COM0", "COM0/x", true },
        { "LPT", "LPT/x", true },
        { "com1", "com1/x", false },
        { "Lpt9", "Lpt9/x", false },
        { "AuxOld", "aux.old/x", false },
        { "NUL", "NUL/x", false },
        { "FolderDot", "Folder./x", false },
        { "FolderDotDot", "../x", false },
        { "DotDot", "..", false },
        { "Climb", "a/../b", false },
        { "Absolute", "/etc/x", false },
        { "DoubleSlash", "a//b", false },
        { "TrailingSlash", "a/", false },
        { "Backslash", "a\\b/x", false },
        { "Control", "a\tb/x", false },
        { "Tilde", "~/x", true },
        { "TildeUser", "~root/x", true },
        { "Accents",
          juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9/\xc3\x9c"
                                                "ber Bass")),
          true },
        { "Empty", "", false },
    };
    return cases;
}

class PresetNames : public PresetLibraryTest, public ::testing::WithParamInterface<NameCase>
{
};

TEST_P (PresetNames, RuleAndResolution)
{
    const auto& c = GetParam();
    EXPECT_EQ (validPresetPath (c.name), c.valid);
    // Resolution runs for refused names too, because it has to reject them itself and not rely on
    // a caller having checked first.
    const auto file = resolvePresetFile (c.name);
    if (! c.valid)
    {
        EXPECT_EQ (file, juce::File());
        return;
    }
    // The added slash keeps out a sibling folder whose name merely begins with the library's path.
    // The exact comparison below also shows that "~/x" stays inside the library and is not
    // expanded to the home directory.
    EXPECT_TRUE (file.getFullPathName().startsWith (library.getFullPathName() + "/")) << file.getFullPathName();
    EXPECT_EQ (file.getFullPathName(), library.getFullPathName() + "/" + c.name + ".graveloxpreset");
}

INSTANTIATE_TEST_SUITE_P (Cases, PresetNames, ::testing::ValuesIn (nameCases()),
                          [] (const auto& info) { return std::string (info.param.label); });

// The character rule must not follow the host's locale.
class ScopedLocale
{
public:
    // A null name queries the current locale without changing it. The answer is copied because a
    // later setlocale call may overwrite the buffer, and the destructor needs it to restore the
    // process-wide setting.
    explicit ScopedLocale (const char* name)
        : previous (std::setlocale (LC_ALL, nullptr))
    {
        ok = std::setlocale (LC_ALL, name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale (LC_ALL, previous.c_str()); }
    bool ok = false;

private:
    std::string previous;
};

TEST (PresetNameLocale, SameAnswersUnderEveryLocale)
{
    const juce::String cafe (juce::CharPointer_UTF8 ("Caf\xc3\xa9"));
    const juce::String cafeUpper (juce::CharPointer_UTF8 ("CAF\xc3\x89"));
    // The literal is split because a hex escape swallows the hex digits that follow it: joined up,
    // the b and e of "ber" would become part of \xbc.
    const juce::String uber (juce::CharPointer_UTF8 ("\xc3\xbc"
                                                     "ber"));
    for (const char* locale : { "C", "C.UTF-8" })
    {
        ScopedLocale scoped (locale);
        if (! scoped.ok)
            continue;
        SCOPED_TRACE (locale);
        EXPECT_TRUE (validPresetPath (cafe));
        EXPECT_TRUE (validPresetPath (uber));
        EXPECT_TRUE (equalsIgnoreCase (cafeUpper, cafe));
        EXPECT_FALSE (equalsIgnoreCase ("Cafe", cafe));
        auto names = GraveloxTest::strings ({ uber, "Zebra", cafe, "apple" });
        sortNames (names);
        // Upper-cased by code point: APPLE, CAFÉ, ZEBRA, ÜBER.
        EXPECT_EQ (names, GraveloxTest::strings ({ "apple", cafe, "Zebra", uber }));
    }
}

TEST_F (PresetLibraryTest, EveryValidGeneratedNameResolvesInsideTheLibrary)
{
    const juce::String alphabet (juce::CharPointer_UTF8 ("ab~./\\ -_+:*?\xc3\xa9"
                                                         "0C"));
    juce::Random random (1234);
    int valid = 0;
    for (int i = 0; i < 4000; ++i)
    {
        juce::String name;
        const int length = 1 + random.nextInt (12);
        for (int k = 0; k < length; ++k)
            name += juce::String::charToString (alphabet[random.nextInt (alphabet.length())]);
        if (! validPresetPath (name))
            continue;
        ++valid;
        const auto file = resolvePresetFile (name);
        ASSERT_NE (file, juce::File()) << name;
        ASSERT_TRUE (file.isAChildOf (library)) << name << " -> " << file.getFullPathName();
        ASSERT_EQ (file.getFullPathName(), library.getFullPathName() + "/" + name + ".graveloxpreset") << name;
    }
    // Rejected names are skipped above, so without this floor a rule that refused everything would
    // pass without a single path being checked.
    EXPECT_GT (valid, 200);
}

TEST_F (PresetLibraryTest, FolderFollowsXdgDataHome)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto fromHome = home.getFullPathName() + "/.local/share/Torvindal/Gravelox/Presets";
    EXPECT_EQ (presetDirectory().getFullPathName(), root.getFullPathName() + "/Torvindal/Gravelox/Presets");
    // XDG base directories must be absolute, so a relative value has to give the same folder as an
    // unset variable.
    setenv ("XDG_DATA_HOME", "relative/data", 1);
    EXPECT_EQ (presetDirectory().getFullPathName(), fromHome);
    unsetenv ("XDG_DATA_HOME");
    EXPECT_EQ (presetDirectory().getFullPathName(), fromHome);
}

TEST_F (PresetLibraryTest, ListingOrderAndWhatItLeavesOut)
{
    for (const char* name : { "zeta", "Alpha", "Init", "Drums/Snare", "drums2/x", "Bass/Init", "Bass/sub/Deep", "a.b",
                              ".hidden", "Vocals/Air" })
        put (juce::String (name) + ".graveloxpreset", "x");
    put ("notes.txt", "x");
    put (".gravelox-staging-1234", "x");
    put ("Bad|Folder/x.graveloxpreset", "x");

    // Top-level Init comes first, then presets in folders, then the other top-level ones. Case is
    // ignored, which puts drums2 before Vocals. Bass/Init stays within its folder. Listing does
    // not parse the files, since "x" is no preset.
    EXPECT_EQ (getPresetNames(), GraveloxTest::strings ({ "Init", "Bass/Init", "Bass/sub/Deep", "Drums/Snare",
                                                          "drums2/x", "Vocals/Air", "Alpha", "zeta" }));

    juce::StringArray names, folders;
    scanLibrary (library, {}, names, folders, 0);
    folders.sort (true);
    EXPECT_EQ (folders, GraveloxTest::strings ({ "Bass", "Bass/sub", "Drums", "drums2", "Vocals" }));
}

TEST_F (PresetLibraryTest, CaseDuplicatesKeepTheFirstListed)
{
    put ("Drums/Kick.graveloxpreset", "x");
    put ("Drums/KICK.graveloxpreset", "x");
    put ("drums/Other.graveloxpreset", "x");
    // Needs a case-sensitive file system. Drums and drums count as one folder and the first one
    // met wins: keeping Drums leaves Kick and KICK, which collapse into one, and keeping drums
    // leaves Other. Either way the list is Init plus one name, and directory order decides which.
    const auto names = getPresetNames();
    EXPECT_EQ (names.size(), 2);
    EXPECT_TRUE (names[1].equalsIgnoreCase ("Drums/Kick") || names[1].equalsIgnoreCase ("drums/Other")) << names[1];
}

TEST_F (PresetLibraryTest, DepthSixteenListedSeventeenNot)
{
    // Sixteen folders plus the leaf make 17 components, the same limit as in the name table;
    // Deeper has one folder more. Init is listed with no file put for it.
    const auto sixteen = repeated ("d", 16, "/");
    put (sixteen + "/Deep.graveloxpreset", "x");
    put (sixteen + "/e/Deeper.graveloxpreset", "x");
    EXPECT_EQ (getPresetNames(), GraveloxTest::strings ({ "Init", sixteen + "/Deep" }));
}

TEST_F (PresetLibraryTest, LinksBelowTheLibraryAreNeitherListedNorResolved)
{
    const auto outside = root.getChildFile ("outside/Real.graveloxpreset");
    ASSERT_TRUE (outside.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (outside.replaceWithText ("x"));
    ASSERT_TRUE (outside.getParentDirectory().createSymbolicLink (library.getChildFile ("Linked"), true));
    ASSERT_TRUE (outside.createSymbolicLink (library.getChildFile ("Alias.graveloxpreset"), true));
    put ("Real/One.graveloxpreset", "x");

    EXPECT_EQ (getPresetNames(), GraveloxTest::strings ({ "Init", "Real/One" }));
    EXPECT_EQ (resolvePresetFile ("Alias"), juce::File());
    EXPECT_EQ (resolvePresetFile ("Linked/Real"), juce::File());
    // Folder matching ignores case, so "linked" still meets the existing link and is refused
    // instead of being taken for a new folder.
    EXPECT_EQ (resolvePresetFile ("linked/New"), juce::File());
    EXPECT_EQ (findExistingPresetName ("Alias"), "");
}

TEST_F (PresetLibraryTest, LibraryFolderItselfMayBeALink)
{
    put ("Drums/Kick.graveloxpreset", "x");
    const auto moved = root.getChildFile ("elsewhere");
    // library is a path, not a handle: after the move it still names the old location, which is
    // where the link is then created.
    ASSERT_TRUE (library.moveFileTo (moved));
    ASSERT_TRUE (moved.createSymbolicLink (library, true));
    EXPECT_EQ (getPresetNames(), GraveloxTest::strings ({ "Init", "Drums/Kick" }));
    EXPECT_NE (resolvePresetFile ("Drums/Kick"), juce::File());
}

TEST_F (PresetLibraryTest, UnreadableFolderIsSkipped)
{
    if (runningAsRoot())
        GTEST_SKIP() << "folder permissions do not bind root: ctest's presets.unprivileged runs this as nobody";
    put ("Open/A.graveloxpreset", "x");
    put ("Closed/B.graveloxpreset", "x");
    ASSERT_EQ (chmod (library.getChildFile ("Closed").getFullPathName().toRawUTF8(), 0), 0);
    const auto names = getPresetNames();
    // Access is restored before the comparison so that the folder can be entered and deleted
    // again.
    chmod (library.getChildFile ("Closed").getFullPathName().toRawUTF8(), 0755);
    EXPECT_EQ (names, GraveloxTest::strings ({ "Init", "Open/A" }));
}

TEST_F (PresetLibraryTest, ResolveMatchesFoldersIgnoringCase)
{
    ASSERT_TRUE (library.getChildFile ("Drums").createDirectory().wasOk());
    // An existing folder lends its spelling to the result, while an unknown one keeps the typed
    // text. Neither preset file exists, so resolving also serves names about to be created.
    EXPECT_EQ (resolvePresetFile ("drums/New One"), library.getChildFile ("Drums/New One.graveloxpreset"));
    EXPECT_EQ (resolvePresetFile ("Fresh/New One"), library.getChildFile ("Fresh/New One.graveloxpreset"));
    put ("File.graveloxpreset", "x");
    ASSERT_TRUE (library.getChildFile ("Plain").replaceWithText ("x"));
    EXPECT_EQ (resolvePresetFile ("Plain/x"), juce::File());
}

TEST_F (PresetLibraryTest, LookupIgnoresCaseAndBackslashes)
{
    put ("Drums/Kick Control.graveloxpreset", "x");
    for (const char* typed : { " init ", "INIT", "Init" })
    {
        EXPECT_EQ (findExistingPresetName (typed), "Init") << typed;
        EXPECT_EQ (canonicalPresetName (typed), "Init") << typed;
    }
    EXPECT_EQ (findExistingPresetName ("Drums\\Kick Control"), "Drums/Kick Control");
    EXPECT_EQ (findExistingPresetName ("drums/kick control"), "Drums/Kick Control");
    EXPECT_EQ (findExistingPresetName ("Drums/Kick"), "");
}

TEST_F (PresetLibraryTest, CanonicalNamesOfFactoryAliases)
{
    // No file has been put yet, so the Vocals folder comes from the factory names; the "(Factory)"
    // suffix and the Factory prefixes are dropped.
    for (const char* typed : { "Smooth Vocal", "smooth vocal (factory)", "Factory/Vocals/Smooth Vocal",
                               "Vocals/Smooth Vocal (Factory)", "Factory/Compression/Vocals/Smooth Vocal" })
        EXPECT_EQ (canonicalPresetName (typed), "Vocals/Smooth Vocal") << typed;

    put ("vocals/smooth VOCAL.graveloxpreset", "x");
    EXPECT_EQ (canonicalPresetName ("Smooth Vocal (Factory)"), "vocals/smooth VOCAL");
    // A name that matches nothing still comes back, trimmed and with its backslash turned into a
    // slash.
    EXPECT_EQ (canonicalPresetName (" Mine\\Thing "), "Mine/Thing");
}
} // namespace

/*
 * Runs the installation of the bundled presets against a temporary library and checks what it
 * leaves on disk. The work is split into versions 1 to 29, each recorded by a marker file; a
 * version whose marker exists is skipped, so tests choose what runs by creating or deleting
 * markers. Versions run in ascending order under an exclusive file lock, and a failure leaves its
 * version and the later ones unmarked for the next start. A forced run restores the factory
 * content regardless of markers. Many tests compare whole files byte by byte, because the user's
 * files must survive unchanged or be moved aside intact.
 */
#include "PresetInstallSupport.h"
#include "presets/GraveloxInstallLock.h"
#include "presets/GraveloxPresetUpgrade.h"
#include "support/FailingReads.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The environment handed to posix_spawn below. POSIX leaves the declaration of this variable to
// the program.
extern char** environ;

namespace
{
using namespace GraveloxPresetStore;
using GraveloxTest::PresetInstall;

TEST_F (PresetInstall, EmptyLibraryGetsEveryFactoryPresetGuitarCrunchAndMarkers)
{
    // Removing the library folder itself makes the installation create it as well as its content.
    ASSERT_TRUE (library.deleteRecursively());
    ASSERT_TRUE (install().wasOk());

    // The table has no count; an entry with a null name ends it.
    for (auto* r = factoryPresetsBegin(); r->name != nullptr; ++r)
    {
        const auto rel = installedName (*r);
        const auto file = presetFile (rel);
        ASSERT_TRUE (file.existsAsFile()) << rel;
        // The current release's limits: 24 dB means unlimited (stored 0), else 24 - limit.
        const double limit = revisedReduction (*r, 0);
        // For example, a limit of 18 dB is stored as 24 - 18 = 6, while a limit of 24 or more is
        // stored as 0.
        const double stored = limit >= 24.0 ? 0.0 : 24.0 - limit;
        EXPECT_NEAR (valueText (file, "grLimit").getDoubleValue(), stored, 1e-4) << rel;
    }
    EXPECT_TRUE (presetFile ("Guitars/Guitar Crunch").existsAsFile());
    for (int v = 1; v <= 29; ++v)
        EXPECT_EQ (bytes (marker (v)), "Gravelox bundled presets installed (v" + juce::String (v) + ")\r\n") << v;

    // The keyword struct is needed because stat is also the name of the function called below.
    struct stat info
    {
    };
    ASSERT_EQ (::stat (lockFile().getFullPathName().toRawUTF8(), &info), 0);
    // The mask removes the file type bits and leaves the permissions: read and write for the owner
    // only.
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    // The file holds no data. The lock is a kernel lock on the open file, so the mere presence of
    // the file does not mean that it is locked.
    EXPECT_EQ (info.st_size, 0);

    for (const auto& name : entriesOf (library))
        EXPECT_FALSE (name.startsWith (".gravelox-staging")) << name;

    // A second run on the complete library changes no byte and needs no lock.
    ASSERT_TRUE (lockFile().deleteFile());
    const auto before = snapshotOfLibrary();
    ASSERT_TRUE (install().wasOk());
    EXPECT_FALSE (lockFile().exists());
    EXPECT_EQ (snapshotOfLibrary(), before);
}

TEST_F (PresetInstall, AllMarkersPresentTouchesNothing)
{
    ASSERT_TRUE (library.deleteRecursively());
    ASSERT_TRUE (library.createDirectory().wasOk());
    markAllBut ({});
    ASSERT_TRUE (install().wasOk());
    // Just the 29 markers: the markers alone decide, and presets that are absent from the library
    // are not looked for.
    EXPECT_EQ (entriesOf (library).size(), 29);
    EXPECT_FALSE (lockFile().exists());
}

// Deleting a preset is the user's choice and survives later runs, because the version that brought
// it is already marked. Only removing that marker makes the version run again.
TEST_F (PresetInstall, DeletedPresetStaysDeletedAndAMissingMarkerBringsItsVersionBack)
{
    ASSERT_TRUE (install().wasOk());
    ASSERT_TRUE (presetFile ("Vocals/Fat Vocal").deleteFile());
    ASSERT_TRUE (presetFile ("Vocals/Smooth Vocal").deleteFile());
    ASSERT_TRUE (install().wasOk());
    EXPECT_FALSE (presetFile ("Vocals/Fat Vocal").exists());

    ASSERT_TRUE (marker (12).deleteFile());
    ASSERT_TRUE (install().wasOk());
    EXPECT_TRUE (presetFile ("Vocals/Fat Vocal").existsAsFile());
    EXPECT_TRUE (marker (12).existsAsFile());
    EXPECT_FALSE (presetFile ("Vocals/Smooth Vocal").exists()); // version 1 stays handled
}

TEST_F (PresetInstall, UserPresetInOtherLetterCaseBlocksTheFactoryFile)
{
    const auto user = put ("vocals/smooth vocal.graveloxpreset",
                           presetText ({ { "ratio", "7.000000000" }, { "auto", "1" }, { "mbCount", "1" } }));
    const auto text = bytes (user);
    ASSERT_TRUE (install().wasOk());
    EXPECT_EQ (bytes (user), text);
    // This check relies on a file system that tells letter cases apart; elsewhere "Vocals" and
    // "vocals" would be the same folder.
    EXPECT_FALSE (juce::File (library.getFullPathName() + "/Vocals").exists());
    EXPECT_TRUE (presetFile ("vocals/Fat Vocal").existsAsFile()); // the folder found ignoring case
}

/** A file at a factory preset's name that the installation cannot read as a preset. */
struct UnreadableCase
{
    const char* name;
    const char* preset; // the factory name
    const char* path;   // below the library, in the factory name's letter case or another
    // A view with its own length, so that a case can hold any bytes, including none at all.
    std::string_view bytes;
    bool keptNameTaken; // a file kept by an earlier run holds "<leaf>.graveloxpreset.unreadable"
};

// Without this, GoogleTest would print the raw bytes of the struct in its messages.
void PrintTo (const UnreadableCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnreadableFactoryFile : public PresetInstall, public ::testing::WithParamInterface<UnreadableCase>
{
protected:
    // Writes the bytes unchanged, with no conversion of text or line ends. The stream is flushed
    // when it goes out of scope at the return, so the caller can check the size at once.
    juce::File putBytes (const char* path, std::string_view data)
    {
        const juce::File file (library.getFullPathName() + "/" + path);
        EXPECT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        juce::FileOutputStream out (file);
        EXPECT_TRUE (out.openedOk());
        EXPECT_TRUE (out.write (data.data(), data.size()));
        return file;
    }

    // The number goes before the extensions: "2" gives "Smooth Vocal2.graveloxpreset.unreadable",
    // and an empty string gives the name tried first.
    static juce::File keptFile (const juce::File& file, const char* number)
    {
        return file.getSiblingFile (file.getFileNameWithoutExtension() + number + ".graveloxpreset.unreadable");
    }

    // Guitar Crunch has no record: its text is known by its own values.
    void expectFactoryText (const juce::File& file, const juce::String& preset)
    {
        if (preset == "Guitars/Guitar Crunch")
        {
            EXPECT_EQ (idsOf (file).size(), 84);
            EXPECT_EQ (valueText (file, "release"), "22.637001038");
            EXPECT_EQ (valueText (file, "threshold"), "20.200000763");
            return;
        }
        // Builds the expected state in a copy, so the live parameters keep their values, and
        // compares the complete text instead of single values.
        auto expected = parameters().copyState();
        applyFactory (parameters(), expected, record (preset), true);
        EXPECT_EQ (bytes (file), snapshotText (parameters(), expected));
    }
};

using namespace std::string_view_literals;

// Each file fails to read for its own reason: bytes that are not UTF-8, a cut-off document, a
// different root, no parameters or a newer version. Only the first has no bytes at all. The one
// with just a byte-order mark is three bytes long, so it counts as content and has to be kept.
const UnreadableCase unreadableCases[] = {
    { "EmptyInOtherLetterCase", "Vocals/Smooth Vocal", "vocals/smooth vocal.graveloxpreset", ""sv, false },
    { "NotUtf8InOtherLetterCase", "Vocals/Smooth Vocal", "VOCALS/Smooth vocal.graveloxpreset",
      "\xff\xfe<GraveloxPreset version=\"1\">"sv, false },
    { "Latin1HandEditOfGuitarCrunch", "Guitars/Guitar Crunch", "guitars/guitar crunch.graveloxpreset",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<GraveloxPreset version=\"1\">\r\n  <!-- cr\xe8me -->\r\n"
      "  <Parameter id=\"ratio\" value=\"4.000000000\"/>\r\n</GraveloxPreset>\r\n"sv,
      false },
    { "ByteOrderMarkOnly", "Vocals/Smooth Vocal", "Vocals/Smooth Vocal.graveloxpreset", "\xef\xbb\xbf"sv, false },
    { "CutShort", "Vocals/Smooth Vocal", "Vocals/Smooth Vocal.graveloxpreset",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<GraveloxPreset version=\"1\">\r\n  <Parameter id=\"ra"sv,
      false },
    { "OtherDocument", "Vocals/Smooth Vocal", "Vocals/Smooth Vocal.graveloxpreset",
      "<?xml version=\"1.0\"?>\r\n<PROPERTIES/>\r\n"sv, false },
    { "NoParameter", "Vocals/Smooth Vocal", "Vocals/Smooth Vocal.graveloxpreset", "<GraveloxPreset version=\"1\"/>"sv,
      false },
    { "NewerVersionBesideAnEarlierKeptFile", "Vocals/Smooth Vocal", "Vocals/Smooth Vocal.graveloxpreset",
      "<GraveloxPreset version=\"2\">\r\n  <Parameter id=\"ratio\" value=\"4.000000000\"/>\r\n</GraveloxPreset>\r\n"sv,
      true },
};

TEST_P (UnreadableFactoryFile, EmptyIsWrittenAgainAndAnyOtherIsKeptBesideTheFactoryFile)
{
    const auto& c = GetParam();
    const auto file = putBytes (c.path, c.bytes);
    // Confirms that the intended bytes reached the disk, so that the later comparison with the
    // kept file means something.
    ASSERT_EQ (file.getSize(), (juce::int64)c.bytes.size());
    const auto earlier = keptFile (file, "");
    if (c.keptNameTaken)
    {
        ASSERT_TRUE (earlier.replaceWithText ("kept before"));
    }

    ASSERT_TRUE (install().wasOk());
    // The factory preset under the user's name; no second file in the factory's letter case.
    expectFactoryText (file, c.preset);
    // When the case already uses the factory's letter case, both paths are the same file and there
    // is no second one to rule out.
    const auto factoryCase = presetFile (c.preset);
    if (factoryCase != file)
    {
        EXPECT_FALSE (factoryCase.exists());
    }
    // An earlier kept file must not be overwritten, so the run moves on to the next free name,
    // numbered 2.
    const auto kept = keptFile (file, c.keptNameTaken ? "2" : "");
    if (c.bytes.empty())
    {
        EXPECT_FALSE (kept.exists());
    }
    else
    {
        EXPECT_EQ (rawBytes (kept), std::string (c.bytes));
    }
    if (c.keptNameTaken)
    {
        EXPECT_EQ (bytes (earlier), "kept before");
    }
    // The last marker shows that the conflict did not stop the versions that follow.
    EXPECT_TRUE (marker (29).existsAsFile());

    // Listed once, under the user's name; the kept file never.
    int listed = 0;
    // Names are compared without regard to letter case, so a second copy in the factory's spelling
    // would raise the count to 2.
    for (const auto& name : getPresetNames())
    {
        listed += equalsIgnoreCase (name, c.preset) ? 1 : 0;
        EXPECT_FALSE (name.containsIgnoreCase ("unreadable")) << name;
    }
    EXPECT_EQ (listed, 1);
}

INSTANTIATE_TEST_SUITE_P (Files, UnreadableFactoryFile, ::testing::ValuesIn (unreadableCases),
                          [] (const auto& info) { return std::string (info.param.name); });

/** The name the file would be kept under is a link: the move aside is refused. */
class UnreadableFileThatCannotMove : public UnreadableFactoryFile
{
};

const UnreadableCase unmovableCases[] = {
    { "NewerVersion", "Vocals/Smooth Vocal", "Vocals/Smooth Vocal.graveloxpreset",
      "<GraveloxPreset version=\"2\">\r\n  <Parameter id=\"ratio\" value=\"4.000000000\"/>\r\n</GraveloxPreset>\r\n"sv,
      false },
    { "GuitarCrunchNotUtf8InOtherLetterCase", "Guitars/Guitar Crunch", "guitars/guitar crunch.graveloxpreset",
      "\xff\xfe<GraveloxPreset version=\"1\">"sv, false },
};

TEST_P (UnreadableFileThatCannotMove, StaysAndTheRunGoesOn)
{
    const auto& c = GetParam();
    const auto file = putBytes (c.path, c.bytes);
    const auto link = keptFile (file, "");
    const auto nowhere = root.getChildFile ("nowhere");
    // The call is made on the link's target and creates the link at the given path. As "nowhere"
    // does not exist the link dangles, and only isSymbolicLink can see it; exists() follows it and
    // finds nothing.
    ASSERT_TRUE (nowhere.createSymbolicLink (link, false));

    ASSERT_TRUE (install().wasOk());
    EXPECT_EQ (rawBytes (file), std::string (c.bytes));
    EXPECT_TRUE (link.isSymbolicLink());
    // Had the move or a write followed the link, this file would now exist.
    EXPECT_FALSE (nowhere.exists());
    // A link is not treated like a name taken by an ordinary file: the run does not go on to
    // number 2 but leaves the unreadable preset where it is.
    EXPECT_FALSE (keptFile (file, "2").exists());
    const auto factoryCase = presetFile (c.preset);
    if (factoryCase != file)
    {
        EXPECT_FALSE (factoryCase.exists());
    }
    for (const auto& name : entriesOf (file.getParentDirectory()))
        EXPECT_FALSE (name.startsWith (".gravelox-staging")) << name;

    // Every other factory preset is installed (in the folder found ignoring case) and every version marked.
    for (auto* r = factoryPresetsBegin(); r->name != nullptr; ++r)
    {
        if (installedName (*r) != c.preset)
        {
            // An empty string means that no preset was found in any letter case, which also covers
            // files placed in the user's "vocals" or "guitars" folder.
            EXPECT_NE (findExistingPresetName (installedName (*r)), "") << installedName (*r);
        }
    }
    // Guitar Crunch is not in the factory table, so the loop above does not cover it. It is left
    // out when it is itself the blocked file.
    if (juce::String (c.preset) != "Guitars/Guitar Crunch")
    {
        EXPECT_TRUE (presetFile ("Guitars/Guitar Crunch").existsAsFile());
    }
    // The version of the blocked preset is marked too, so the next start does not try that file
    // again.
    for (int v = 1; v <= 29; ++v)
        EXPECT_TRUE (marker (v).existsAsFile()) << v;
}

INSTANTIATE_TEST_SUITE_P (Files, UnreadableFileThatCannotMove, ::testing::ValuesIn (unmovableCases),
                          [] (const auto& info) { return std::string (info.param.name); });

/** A readable preset at a factory name whose reads fail in the system, not in its content. */
struct ReadErrorCase
{
    const char* name;
    const char* path; // the user's file below the library
    const char* shownName;
    // In ascending order, such as 2, 3 and 9, so that one run shows a version before the failure,
    // the failing one and one after it.
    int earlier, failing, later; // the only versions without a marker
    const char* sameVersion;     // a preset of the failing version after the file's own; null: none
    const char* laterPreset;     // a preset of the later version
};

void PrintTo (const ReadErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadErrorAtFactoryName : public PresetInstall, public ::testing::WithParamInterface<ReadErrorCase>
{
};

const ReadErrorCase readErrorCases[] = {
    { "VersionThreePreset", "Vocals/Midrange Leveler.graveloxpreset", "Vocals/Midrange Leveler", 2, 3, 9,
      "Drums/Kick Focus", "Bass/Sub Anchor" },
    { "GuitarCrunchInOtherLetterCase", "guitars/guitar crunch.graveloxpreset", "guitars/guitar crunch", 5, 6, 9,
      nullptr, "Bass/Sub Anchor" },
};

TEST_P (ReadErrorAtFactoryName, LeavesTheFileAndItsVersionToTheNextStart)
{
    const auto& c = GetParam();
    // All other versions are marked as done, which limits the run to the three under test.
    markAllBut ({ c.earlier, c.failing, c.later });
    const auto text = presetText ({ { "ratio", "7.000000000" } });
    const auto file = put (c.path, text);

    auto failed = juce::Result::ok();
    {
        // Reads of this file fail only while this object lives. The inner scope ends before the
        // checks below read the same file again.
        GraveloxTest::ScopedFailingReads failing (file);
        // Asserted first, because with working reads the installation would simply succeed and the
        // test would prove nothing.
        ASSERT_TRUE (failing.armed());
        failed = install();
    }
    // The message names the preset in the user's letter case, not in the factory's.
    EXPECT_EQ (failed.getErrorMessage(), "Could not read preset " + juce::String (c.shownName) + ".");
    EXPECT_EQ (bytes (file), text);
    // The run goes in order: the earlier version is recorded, the failing one is not, and the
    // later one is not even begun.
    EXPECT_TRUE (marker (c.earlier).existsAsFile());
    EXPECT_FALSE (marker (c.failing).exists());
    EXPECT_FALSE (marker (c.later).exists());
    if (c.sameVersion != nullptr)
    {
        // The read error holds back the marker but not the other presets of the same version;
        // these are installed in the same run.
        EXPECT_TRUE (presetFile (c.sameVersion).existsAsFile());
    }
    EXPECT_FALSE (presetFile (c.laterPreset).exists());

    // Read again at the next start: kept, as a readable preset is, and the versions go on.
    ASSERT_TRUE (install().wasOk());
    EXPECT_EQ (bytes (file), text);
    EXPECT_TRUE (marker (c.failing).existsAsFile());
    EXPECT_TRUE (marker (c.later).existsAsFile());
    EXPECT_TRUE (presetFile (c.laterPreset).existsAsFile());
}

INSTANTIATE_TEST_SUITE_P (Files, ReadErrorAtFactoryName, ::testing::ValuesIn (readErrorCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (PresetInstall, SymlinkedFolderIsNeverWrittenThrough)
{
    const auto outside = root.getChildFile ("outside");
    ASSERT_TRUE (outside.createDirectory().wasOk());
    // "Vocals" inside the library now leads to a folder outside it. Anything installed through
    // that name would land there, which the entry count below would reveal.
    ASSERT_TRUE (outside.createSymbolicLink (juce::File (library.getFullPathName() + "/Vocals"), true));
    const auto result = install();
    EXPECT_EQ (result.getErrorMessage(), "Unsafe preset path: Vocals/Smooth Vocal");
    EXPECT_EQ (entriesOf (outside).size(), 0);
    // Version 1 stays unmarked, so it is tried again once the link is gone.
    EXPECT_FALSE (marker (1).exists());
}

TEST_F (PresetInstall, LockHeldElsewhereWritesNothing)
{
    const int fd = ::open (lockFile().getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE (fd, 0);
    // A flock lock belongs to the open file description. The installation opens the file by
    // itself, so it conflicts with this lock even within the same process.
    ASSERT_EQ (::flock (fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ (install().getErrorMessage(), "Preset installation is already running.");
    // A forced run takes the same lock and is refused in the same way.
    EXPECT_EQ (install (true).getErrorMessage(), "Preset installation is already running.");
    EXPECT_EQ (entriesOf (library), GraveloxTest::strings ({ ".bundled-presets.lock" }));
    ::close (fd);
    // Closing the only descriptor released the lock, and the lock file left behind does not stand
    // in the way.
    EXPECT_TRUE (install().wasOk());
    EXPECT_TRUE (marker (29).existsAsFile());
}

TEST_F (PresetInstall, UnsafeOrUnopenableLock)
{
    const auto target = root.getChildFile ("lock-target");
    // The link points to a file that does not exist. Opening the lock through it would create that
    // file, so its absence below shows that the link was not followed.
    ASSERT_TRUE (target.createSymbolicLink (lockFile(), true));
    EXPECT_EQ (install().getErrorMessage(), "Unsafe preset installation lock.");
    EXPECT_FALSE (target.exists());
    // Removes the link itself, which clears the name for the second half of the test.
    ASSERT_TRUE (lockFile().deleteFile());

    // A folder cannot be opened for writing, so the lock fails at the open instead of at the link
    // check.
    ASSERT_TRUE (lockFile().createDirectory().wasOk());
    EXPECT_EQ (install().getErrorMessage(), "Cannot open preset installation lock.");
    EXPECT_EQ (entriesOf (library), GraveloxTest::strings ({ ".bundled-presets.lock" }));
}

TEST_F (PresetInstall, LibraryPathThatIsAFileFails)
{
    ASSERT_TRUE (library.deleteRecursively());
    ASSERT_TRUE (library.replaceWithText ("x"));
    const auto result = install();
    EXPECT_TRUE (result.failed());
    // The file in the library's place must be neither replaced nor emptied.
    EXPECT_EQ (bytes (library), "x");
}

// A child process inherits open descriptors unless they are closed on exec, and an inherited one
// would hold the lock until the child ends. The child here sleeps for 30 seconds, far beyond the
// end of the inner scope that releases the lock.
TEST_F (PresetInstall, ChildStartedWhileLockedDoesNotKeepTheLock)
{
    pid_t child = -1;
    {
        GraveloxInstallLock lock (lockFile());
        ASSERT_TRUE (lock.result().wasOk());
        GraveloxInstallLock second (lockFile()); // another open file description in this process
        EXPECT_EQ (second.result().getErrorMessage(), "Preset installation is already running.");
        // posix_spawn takes pointers to non-const characters, so the arguments are writable arrays
        // and not string literals.
        char sleepPath[] = "/bin/sleep";
        char seconds[] = "30";
        char* argv[] = { sleepPath, seconds, nullptr };
        ASSERT_EQ (::posix_spawn (&child, sleepPath, nullptr, nullptr, argv, environ), 0);
    }
    GraveloxInstallLock again (lockFile());
    // The child is still asleep here, so success means that it holds no share of the lock. This is
    // an EXPECT so that the child is killed and reaped even when the check fails.
    EXPECT_TRUE (again.result().wasOk()) << again.result().getErrorMessage();
    ::kill (child, SIGKILL);
    ::waitpid (child, nullptr, 0);
}

TEST_F (PresetInstall, MarkerNameTakenByAFolderFailsQuietlyAndRetries)
{
    // A marker is a file, and a folder of the same name cannot be replaced by one, so version 3
    // does its work but cannot be recorded.
    ASSERT_TRUE (marker (3).createDirectory().wasOk());
    EXPECT_EQ (install().getErrorMessage(), "Could not record preset installation.");
    EXPECT_TRUE (marker (2).existsAsFile());
    // The run stops at the first version it cannot record, so no later marker can appear while an
    // earlier one is missing.
    EXPECT_FALSE (marker (4).exists());
    for (const auto& name : entriesOf (library))
        EXPECT_FALSE (name.startsWith (".gravelox-staging")) << name;
    ASSERT_TRUE (marker (3).deleteRecursively());
    EXPECT_TRUE (install().wasOk());
    EXPECT_TRUE (marker (29).existsAsFile());
}

TEST_F (PresetInstall, RestoreRewritesFactoryPresetsRetiresEssControlAndClearsInit)
{
    // Versions 5 and 17 have no marker, which lets the end of the test tell newly written markers
    // from those left alone.
    markAllBut ({ 5, 17 });
    const auto user = put ("VOCALS/fat vocal.graveloxpreset", presetText ({ { "ratio", "7.000000000" } }));
    put ("Init.graveloxpreset", presetText ({ { "ratio", "2.000000000" } }));
    put ("Guitars/Guitar Crunch.graveloxpreset", presetText ({ { "ratio", "2.000000000" } }));
    const auto ess = put ("Creative/Ess Control.graveloxpreset", presetText ({ { "ratio", "9.000000000" } }));
    // Occupies the first name a retired preset would get, which forces the numbered name "Ess
    // Control2" below.
    put ("Creative/Ess Control.graveloxpreset.retired", "taken");
    const auto oldMarker = bytes (marker (1));

    ASSERT_TRUE (install (true).wasOk());

    // The user's letter case is kept; the content is the factory preset with revised limits.
    auto expected = parameters().copyState();
    applyFactory (parameters(), expected, record ("Vocals/Fat Vocal"), true);
    EXPECT_EQ (bytes (user), snapshotText (parameters(), expected));
    EXPECT_FALSE (juce::File (library.getFullPathName() + "/Vocals").exists());

    EXPECT_FALSE (ess.exists());
    // The moved file still holds the user's ratio of 9, so the preset was renamed and not
    // rewritten or dropped.
    EXPECT_EQ (bytes (juce::File (library.getFullPathName() + "/Creative/Ess Control2.graveloxpreset.retired")),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<GraveloxPreset version=\"1\">\r\n"
               "  <Parameter id=\"ratio\" value=\"9.000000000\"/>\r\n</GraveloxPreset>\r\n");
    EXPECT_FALSE (presetFile ("Init").exists());
    // The user's file had a single parameter; 84 show that the factory text has replaced it,
    // although it was readable.
    EXPECT_EQ (idsOf (presetFile ("Guitars/Guitar Crunch")).size(), 84);
    // Restoring fills in missing markers with a text of its own and leaves existing ones as they
    // are.
    EXPECT_EQ (bytes (marker (5)), "Gravelox bundled presets restored.\r\n");
    EXPECT_EQ (bytes (marker (17)), "Gravelox bundled presets restored.\r\n");
    EXPECT_EQ (bytes (marker (1)), oldMarker);
}

TEST_F (PresetInstall, RestoreRefusesAnInitFolder)
{
    // This creates a folder under the file name of Init. Restoring removes an Init file, but
    // reports an error for a folder instead of deleting it with its content.
    ASSERT_TRUE (presetFile ("Init").createDirectory().wasOk());
    EXPECT_EQ (install (true).getErrorMessage(), "Could not restore Init.");
}

TEST_F (PresetInstall, GuitarCrunchTextOrderAndValues)
{
    ASSERT_TRUE (installGuitarCrunch (false).wasOk());
    const auto file = presetFile ("Guitars/Guitar Crunch");
    const auto text = bytes (file);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<GraveloxPreset version=\"1\">\r\n"
                                  "  <Parameter id=\"ahead\" value=\"0.000000000\"/>\r\n"));
    EXPECT_TRUE (text.endsWith ("  <Parameter id=\"threshold\" value=\"20.200000763\"/>\r\n</GraveloxPreset>\r\n"));
    // With the complete line ends taken out, any line feed still present had no carriage return
    // before it.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));

    const auto ids = idsOf (file);
    ASSERT_EQ (ids.size(), 84);
    EXPECT_EQ (ids[6], "mbCount");
    // A global option that writeSnapshot leaves out is present in this preset's text.
    EXPECT_EQ (ids[16], "oversampling");
    // The identifiers are in plain character order, not numeric order: "scEq10_en" comes before
    // "scEq1_en" because '0' sorts before the underscore.
    EXPECT_EQ (ids[22], "scEq10_en");
    EXPECT_EQ (ids[28], "scEq1_en");
    EXPECT_EQ (ids[81], "scEq9_type");
    EXPECT_EQ (ids[82], "scMix");
    // Not all values carry nine decimals; this switch is written as a bare "1".
    EXPECT_EQ (valueText (file, "mbEnabled1"), "1");

    juce::ValueTree loaded;
    ASSERT_TRUE (load (parameters(), "Guitars/Guitar Crunch", &loaded).wasOk());
    EXPECT_NEAR (valueIn (loaded, "ratio"), 3.0, 1e-6);
    EXPECT_NEAR (valueIn (loaded, "release"), 22.637001038, 1e-3);
    EXPECT_NEAR (valueIn (loaded, "saturation"), 74.87, 1e-3);
    EXPECT_NEAR (valueIn (loaded, "scEq3_freq"), 3237.6235, 0.01);
    EXPECT_NEAR (valueIn (loaded, "scEq3_gain"), -13.14, 1e-3);
    EXPECT_NEAR (valueIn (loaded, "link"), 90.0, 1e-6);

    // Without force a readable preset (any letter case) stays and an unreadable one is kept aside, the factory one
    // taking its name; with force it is rewritten.
    const auto mine = presetText ({ { "ratio", "2.000000000" } });
    ASSERT_TRUE (file.replaceWithText (mine));
    EXPECT_TRUE (installGuitarCrunch (false).wasOk());
    EXPECT_EQ (bytes (file), mine);
    ASSERT_TRUE (file.deleteFile());
    const auto lower = put ("guitars/guitar crunch.graveloxpreset", mine);
    EXPECT_TRUE (installGuitarCrunch (false).wasOk());
    EXPECT_EQ (bytes (lower), mine);
    // The word "mine" is not XML, so the file now counts as unreadable, unlike the valid preset it
    // held a moment ago.
    ASSERT_TRUE (lower.replaceWithText ("mine"));
    EXPECT_TRUE (installGuitarCrunch (false).wasOk());
    EXPECT_EQ (bytes (lower), text);
    EXPECT_EQ (bytes (lower.getSiblingFile ("guitar crunch.graveloxpreset.unreadable")), "mine");
    // The factory text went into the user's lower-case file, so no second file appeared under the
    // factory's spelling.
    EXPECT_FALSE (file.exists());
    // Puts a readable preset back, so that only the force argument can explain the rewrite that
    // follows.
    ASSERT_TRUE (lower.replaceWithText (mine));
    EXPECT_TRUE (installGuitarCrunch (true).wasOk());
    EXPECT_EQ (bytes (lower), text);
}
} // namespace

namespace
{
TEST_F (PresetInstall, Version23RetiresEssControlKeepingItsBytes)
{
    markAllBut ({ 23 });
    const auto ess = put ("creative/ess control.graveloxpreset", presetText ({ { "ratio", "9.000000000" } }));
    const auto text = bytes (ess);
    ASSERT_TRUE (install().wasOk());
    EXPECT_FALSE (ess.exists());
    EXPECT_EQ (bytes (juce::File (library.getFullPathName() + "/creative/ess control.graveloxpreset.retired")), text);
    EXPECT_TRUE (marker (23).existsAsFile());
    // The longer extension takes the file out of the preset search, even though it is still in the
    // same folder.
    EXPECT_EQ (findExistingPresetName ("Creative/Ess Control"), "");
    // Calling it again without a file to retire is a success, so a repeated run does no harm.
    EXPECT_TRUE (retireEssControl().wasOk()); // nothing left to retire
}
} // namespace

namespace
{
// Constructing a processor is enough to install the presets, unless it is a band child, marked by
// the true argument. The child comes first and is destroyed before the host is made, so the empty
// library can only be its doing.
TEST_F (PresetInstall, HostProcessorInstallsAndBandChildrenNever)
{
    {
        NewProjectAudioProcessor child (true);
        EXPECT_EQ (entriesOf (library).size(), 0);
    }
    NewProjectAudioProcessor host;
    EXPECT_TRUE (marker (29).existsAsFile());
    EXPECT_TRUE (presetFile ("Vocals/Fat Vocal").existsAsFile());
}
} // namespace

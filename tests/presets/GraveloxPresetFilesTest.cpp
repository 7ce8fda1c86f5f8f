// The store's file primitives as the installation, the upgrade steps and the preferences use them: replaced
// files keep their permissions, file systems without a no-replace rename still never replace, and staging
// files of a killed process go.
#include "presets/GraveloxPresetFiles.h"
#include "PresetInstallSupport.h"
#include "presets/GraveloxPreferences.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
// Shared by the whole test program through the renameat2 below, so a test that sets it affects
// every later rename until the fixture's TearDown clears it.
std::atomic<bool> refuseNoReplace{ false };
std::atomic<int> refusedRenames{ 0 };
} // namespace

// Stands in for the C library's renameat2 in this test program: with refuseNoReplace set it answers as a file
// system without RENAME_NOREPLACE does.
extern "C" int renameat2 (int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) noexcept
{
    // Only a rename that asks not to replace is refused. Plain renames still work, so code that
    // falls back to another method can finish.
    if (refuseNoReplace && (flags & RENAME_NOREPLACE) != 0)
    {
        ++refusedRenames;
        // EINVAL is what Linux reports when the file system does not support a rename flag, and
        // callers can tell it from EEXIST, which means that the target exists.
        errno = EINVAL;
        return -1;
    }
    // Goes straight to the kernel, because a call to renameat2 by name would come back to this
    // function. The syscall wrapper sets errno itself on failure.
    return (int)::syscall (SYS_renameat2, fromFolder, from, toFolder, to, flags);
}

namespace
{
using namespace GraveloxTest;

class PresetFiles : public PresetInstall
{
protected:
    void TearDown() override
    {
        // Done here and not at the end of the test, so that the flag is cleared even when an
        // ASSERT leaves the test early.
        refuseNoReplace = false;
        PresetInstall::TearDown();
    }

    // The mask keeps the set-id and sticky bits besides the nine permission bits. A file that
    // cannot be examined gives 0, which matches none of the modes in the table.
    static mode_t modeOf (const juce::File& f)
    {
        struct stat info
        {
        };
        return ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & 07777) : 0;
    }

    static void setMode (const juce::File& f, mode_t mode)
    {
        ASSERT_EQ (::chmod (f.getFullPathName().toRawUTF8(), mode), 0);
    }

    // Searches the whole library, since a staging file can lie in any of its folders. The paths
    // are relative, so a failure shows which folder was concerned.
    juce::StringArray stagingLeft() const
    {
        juce::StringArray left;
        for (const auto& e : juce::RangedDirectoryIterator (library, true, ".gravelox-staging-*", juce::File::findFiles,
                                                            juce::File::FollowSymlinks::no))
            left.add (e.getFile().getRelativePathFrom (library));
        return left;
    }
};

// The replace function takes the base fixture because ReplacedFile is declared further down. The
// functions cast it back, which is valid since the test that calls them is itself a ReplacedFile.
struct PermissionCase
{
    const char* name;
    mode_t mode;
    // Prepares the file, replaces it and returns it.
    juce::File (*replace) (PresetInstall& t, mode_t mode);
};

void PrintTo (const PermissionCase& c, std::ostream* os)
{
    *os << c.name;
}

// Makes protected members of the base public, so that the functions in the table, which are not
// members, can use them.
class ReplacedFile : public PresetFiles, public ::testing::WithParamInterface<PermissionCase>
{
public:
    using PresetInstall::parameters;
    using PresetInstall::presetText;
    using PresetInstall::processor;
    using PresetInstall::put;
};

TEST_P (ReplacedFile, KeepsItsPermissions)
{
    const auto& c = GetParam();
    const auto file = c.replace (*this, c.mode);
    EXPECT_EQ (modeOf (file), c.mode) << std::oct << modeOf (file);
    EXPECT_TRUE (stagingLeft().isEmpty());
}

// Uses EXPECT because ASSERT may stand only in functions that return nothing. Handing the file
// back lets a case create it and set its mode in one expression.
juce::File chmodded (const juce::File& file, mode_t mode)
{
    EXPECT_EQ (::chmod (file.getFullPathName().toRawUTF8(), mode), 0);
    return file;
}

// No mode here is 0644, which a new file usually gets, so a replacement that forgot to copy the
// permissions would show. Each case also checks the new content, because a file that was never
// replaced would keep its mode as well.
const PermissionCase permissionCases[] = {
    { "SavedOver", 0640,
      [] (PresetInstall& t, mode_t mode)
      {
          auto& r = static_cast<ReplacedFile&> (t);
          const auto file = chmodded (r.put ("User/Mine.graveloxpreset", "old"), mode);
          EXPECT_TRUE (writeSnapshot (r.parameters(), r.parameters().copyState(), file, true).wasOk());
          EXPECT_TRUE (file.loadFileAsString().contains ("GraveloxPreset"));
          return file;
      } },
    { "UpgradeStep", 0604,
      [] (PresetInstall& t, mode_t mode)
      {
          auto& r = static_cast<ReplacedFile&> (t);
          const auto file = chmodded (
              r.put ("Creative/Peak Catcher.graveloxpreset", ReplacedFile::presetText ({ { "ahead", "3.000000000" } })),
              mode);
          // The step finds the preset by its place in the library and changes its "ahead" value
          // from 3 to 11, which shows that the file was rewritten.
          EXPECT_TRUE (upgradePeakCatcherAhead().wasOk());
          EXPECT_TRUE (file.loadFileAsString().contains ("11.000000000"));
          return file;
      } },
    { "GuitarCrunchRestored", 0600,
      [] (PresetInstall& t, mode_t mode)
      {
          auto& r = static_cast<ReplacedFile&> (t);
          const auto file = chmodded (r.put ("Guitars/Guitar Crunch.graveloxpreset", "old"), mode);
          EXPECT_TRUE (installGuitarCrunch (true).wasOk());
          EXPECT_TRUE (file.loadFileAsString().contains ("20.200000763"));
          return file;
      } },
    { "PreferencesSaved", 0600,
      [] (PresetInstall& t, mode_t mode)
      {
          auto& r = static_cast<ReplacedFile&> (t);
          auto& prefs = *r.processor.preferences;
          // The first save makes sure that the file exists before its mode is set.
          prefs.setNumber ("test.number", 1000);
          EXPECT_TRUE (prefs.saveIfNeeded());
          const auto file = chmodded (GraveloxPreferences::settingsFile(), mode);
          // A different number gives the preferences something new to store; an unchanged value
          // might not lead to a second write.
          prefs.setNumber ("test.number", 1001);
          EXPECT_TRUE (prefs.saveIfNeeded());
          EXPECT_TRUE (file.loadFileAsString().contains ("val=\"1001\""));
          // Takes the number out again so that it does not stay in the stored settings. This is
          // one more replacement, and the mode must survive it too.
          prefs.properties.removeValue ("test.number");
          EXPECT_TRUE (prefs.saveIfNeeded());
          return file;
      } },
};

INSTANTIATE_TEST_SUITE_P (Writes, ReplacedFile, ::testing::ValuesIn (permissionCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// Covers both outcomes of the fallback: moving to a free name succeeds and keeps the bytes, while
// a taken name is either refused or avoided by choosing another one.
TEST_F (PresetFiles, WithoutANoReplaceRenameNothingIsReplaced)
{
    refuseNoReplace = true;
    refusedRenames = 0;

    // Retiring Ess Control: moved, its bytes kept; a taken retired name stays as it was.
    const auto ess = put ("Creative/Ess Control.graveloxpreset", "first");
    ASSERT_TRUE (retireEssControl().wasOk());
    const auto retired = library.getChildFile ("Creative/Ess Control.graveloxpreset.retired");
    EXPECT_FALSE (ess.exists());
    EXPECT_EQ (retired.loadFileAsString(), "first");
    // The retired name is now in use, so the second file has to go to "Ess Control2" and leave the
    // first one alone.
    put ("Creative/Ess Control.graveloxpreset", "second");
    ASSERT_TRUE (retireEssControl().wasOk());
    EXPECT_EQ (retired.loadFileAsString(), "first");
    EXPECT_EQ (library.getChildFile ("Creative/Ess Control2.graveloxpreset.retired").loadFileAsString(), "second");

    // A new file whose name is taken: refused, the file there unchanged.
    const auto taken = put ("User/Taken.graveloxpreset", "theirs");
    EXPECT_FALSE (GraveloxPresetFiles::writeText (taken, "mine", GraveloxPresetFiles::WriteMode::createNew));
    EXPECT_EQ (taken.loadFileAsString(), "theirs");
    EXPECT_EQ (Upgrade::stageAndMove (taken, "mine", false), Upgrade::StageResult::targetTaken);
    EXPECT_EQ (taken.loadFileAsString(), "theirs");
    // The refusals above must come from the taken name and not from the missing kind of rename, so
    // the same call has to succeed for a free one.
    EXPECT_TRUE (GraveloxPresetFiles::writeText (library.getChildFile ("User/Free.graveloxpreset"), "mine",
                                                 GraveloxPresetFiles::WriteMode::createNew));

    EXPECT_GE (refusedRenames.load(), 5);
    EXPECT_TRUE (stagingLeft().isEmpty());
}

// The installation cleans up in the top folder and in the folders below it. The old look-alike
// stays because its name has no leading dot, and the matching file in Drums stays because it is
// recent.
TEST_F (PresetFiles, InstallationRemovesStagingFilesAKilledProcessLeft)
{
    const auto stale = [this] (const juce::String& path)
    {
        const auto f = put (path, "partial");
        const timespec times[2] = { { 1000000000, 0 }, { 1000000000, 0 } }; // September 2001
        // The date has to be set after the content is written, because writing makes the file new
        // again.
        EXPECT_EQ (::utimensat (AT_FDCWD, f.getFullPathName().toRawUTF8(), times, 0), 0);
        return f;
    };
    const auto top = stale (".gravelox-staging-0a1b");
    const auto inFolder = stale ("Vocals/.gravelox-staging-2c3d");
    const auto lookalike = stale ("Vocals/gravelox-staging-kept.graveloxpreset");
    const auto fresh = put ("Drums/.gravelox-staging-4e5f", "being written right now");

    markAllBut ({ 12 });
    ASSERT_TRUE (install().wasOk());
    EXPECT_FALSE (top.exists());
    EXPECT_FALSE (inFolder.exists());
    EXPECT_TRUE (lookalike.existsAsFile());
    EXPECT_EQ (fresh.loadFileAsString(), "being written right now");
}
} // namespace

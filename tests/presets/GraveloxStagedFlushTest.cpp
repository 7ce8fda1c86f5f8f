// Staged writes reach the disk before they replace anything: seen from the C library's flush calls, which
// this test program stands in for, and with flushes that fail.
#include "PresetInstallSupport.h"
#include "presets/GraveloxPreferences.h"
#include "presets/GraveloxPresetFiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace
{
/** One flush call: which call, the path it flushed, and what the watched file held at that moment. */
struct Flush
{
    std::string call, path, watched;
};

std::vector<Flush>* recorded = nullptr;
juce::File watchedFile;
int dataFlushError = 0;
int fileSystemFlushError = 0;

std::string pathOf (int fd)
{
    char link[64], path[PATH_MAX];
    std::snprintf (link, sizeof (link), "/proc/self/fd/%d", fd);
    const auto n = ::readlink (link, path, sizeof (path) - 1);
    return n > 0 ? std::string (path, (size_t)n) : std::string();
}

void record (const char* call, int fd)
{
    if (recorded != nullptr)
        recorded->push_back ({ call, pathOf (fd),
                               watchedFile.existsAsFile() ? watchedFile.loadFileAsString().toStdString() : "<none>" });
}

int answer (long result, int error)
{
    if (error != 0)
    {
        errno = error;
        return -1;
    }
    return (int)result;
}
} // namespace

// Stand-ins for the C library's flushes in this test program: recorded while a test asks, failing with a
// set error, otherwise passed on to the kernel.
extern "C" int fdatasync (int fd)
{
    record ("fdatasync", fd);
    return answer (dataFlushError != 0 ? 0 : ::syscall (SYS_fdatasync, fd), dataFlushError);
}

extern "C" int fsync (int fd)
{
    record ("fsync", fd);
    return (int)::syscall (SYS_fsync, fd);
}

extern "C" int syncfs (int fd) noexcept
{
    record ("syncfs", fd);
    return answer (fileSystemFlushError != 0 ? 0 : ::syscall (SYS_syncfs, fd), fileSystemFlushError);
}

namespace
{
using namespace GraveloxTest;

class StagedFlush : public PresetInstall
{
protected:
    void SetUp() override
    {
        PresetInstall::SetUp();
        juce::File ("~/Torvindal").deleteRecursively();
    }

    void TearDown() override
    {
        stopRecording();
        dataFlushError = fileSystemFlushError = 0;
        juce::File ("~/Torvindal").deleteRecursively();
        PresetInstall::TearDown();
    }

    void startRecording (const juce::File& watched)
    {
        flushes.clear();
        watchedFile = watched;
        recorded = &flushes;
    }

    void stopRecording()
    {
        recorded = nullptr;
        watchedFile = juce::File();
    }

    static juce::StringArray stagingIn (const juce::File& folder)
    {
        juce::StringArray left;
        for (const auto& e :
             juce::RangedDirectoryIterator (folder, false, ".gravelox-staging-*", juce::File::findFiles))
            left.add (e.getFile().getFileName());
        return left;
    }

    std::vector<Flush> flushes;
};

/** A staged write of one file through the code that makes it. */
struct WriteCase
{
    const char* name;
    juce::File (*prepare) (StagedFlush& t);                 // puts the old file, if any, and returns the target
    bool (*write) (StagedFlush& t, const juce::File& file); // true when the write reported success
    const char* newTextPart;                                // something only the new file holds
};

void PrintTo (const WriteCase& c, std::ostream* os)
{
    *os << c.name;
}

class StagedWrite : public StagedFlush, public ::testing::WithParamInterface<WriteCase>
{
public:
    using PresetInstall::parameters;
    using PresetInstall::presetText;
    using PresetInstall::processor;
    using PresetInstall::put;

    static StagedWrite& of (StagedFlush& t) { return static_cast<StagedWrite&> (t); }
};

std::string contentOf (const juce::File& file)
{
    return file.existsAsFile() ? file.loadFileAsString().toStdString() : "<none>";
}

const WriteCase writeCases[] = {
    { "PresetSavedOver", [] (StagedFlush& t) { return StagedWrite::of (t).put ("User/Mine.graveloxpreset", "old"); },
      [] (StagedFlush& t, const juce::File& file)
      {
          auto& w = StagedWrite::of (t);
          return writeSnapshot (w.parameters(), w.parameters().copyState(), file, true).wasOk();
      },
      "GraveloxPreset" },
    { "NewPreset",
      [] (StagedFlush& t)
      { return StagedWrite::of (t).put ("User/Other.graveloxpreset", "").getSiblingFile ("New.graveloxpreset"); },
      [] (StagedFlush& t, const juce::File& file)
      {
          auto& w = StagedWrite::of (t);
          return writeSnapshot (w.parameters(), w.parameters().copyState(), file, false).wasOk();
      },
      "GraveloxPreset" },
    { "UpgradeStep",
      [] (StagedFlush& t)
      {
          return StagedWrite::of (t).put ("Creative/Peak Catcher.graveloxpreset",
                                          StagedWrite::presetText ({ { "ahead", "3.000000000" } }));
      },
      [] (StagedFlush&, const juce::File&) { return upgradePeakCatcherAhead().wasOk(); }, "11.000000000" },
    { "SettingsSaved",
      [] (StagedFlush& t)
      {
          auto& prefs = *StagedWrite::of (t).processor.preferences;
          prefs.setNumber ("test.number", 1000);
          EXPECT_TRUE (prefs.saveIfNeeded());
          const auto file = GraveloxPreferences::settingsFile();
          EXPECT_TRUE (file.replaceWithText ("<PROPERTIES/>", false, false, nullptr));
          return file;
      },
      [] (StagedFlush& t, const juce::File&)
      {
          auto& prefs = *StagedWrite::of (t).processor.preferences;
          prefs.setNumber ("test.number", 1001);
          const bool saved = prefs.saveIfNeeded();
          prefs.properties.removeValue ("test.number");
          prefs.properties.setNeedsToBeSaved (false);
          return saved;
      },
      "val=\"1001\"" },
};

TEST_P (StagedWrite, FlushesTheFileBeforeTheRenameAndTheFolderAfterIt)
{
    const auto& c = GetParam();
    const auto file = c.prepare (*this);
    const auto before = contentOf (file);
    const auto folder = file.getParentDirectory().getFullPathName().toStdString();

    startRecording (file);
    ASSERT_TRUE (c.write (*this, file));
    stopRecording();
    ASSERT_NE (contentOf (file).find (c.newTextPart), std::string::npos);

    // The staged file's data while the target still held the old text; then the folder, once it held the new.
    const auto staged =
        std::find_if (flushes.begin(), flushes.end(), [] (const Flush& f) { return f.call == "fdatasync"; });
    ASSERT_NE (staged, flushes.end());
    EXPECT_EQ (staged->path.rfind (folder + "/.gravelox-staging-", 0), 0u) << staged->path;
    EXPECT_EQ (staged->watched, before);
    const auto folderFlush =
        std::find_if (staged + 1, flushes.end(), [&] (const Flush& f) { return f.path == folder; });
    ASSERT_NE (folderFlush, flushes.end());
    EXPECT_EQ (folderFlush->call, "fsync");
    EXPECT_NE (folderFlush->watched.find (c.newTextPart), std::string::npos);
    EXPECT_TRUE (stagingIn (file.getParentDirectory()).isEmpty());
}

TEST_P (StagedWrite, AFailedFlushFailsTheWriteAndLeavesTheTargetAsItWas)
{
    const auto& c = GetParam();
    const auto file = c.prepare (*this);
    const auto before = contentOf (file);
    dataFlushError = EIO;
    EXPECT_FALSE (c.write (*this, file));
    dataFlushError = 0;
    EXPECT_EQ (contentOf (file), before);
    EXPECT_TRUE (stagingIn (file.getParentDirectory()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P (Writes, StagedWrite, ::testing::ValuesIn (writeCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (StagedFlush, AFirstStartFlushesTheFileSystemOnceBeforeAnyMarker)
{
    startRecording (marker (1));
    ASSERT_TRUE (install().wasOk());
    stopRecording();

    std::vector<Flush> fileSystem, data, folders;
    for (const auto& f : flushes)
        (f.call == "syncfs" ? fileSystem : f.call == "fdatasync" ? data : folders).push_back (f);
    ASSERT_EQ (fileSystem.size(), 1u);
    EXPECT_EQ (fileSystem[0].watched, "<none>"); // no marker yet
    EXPECT_TRUE (data.empty()) << data.size() << " files flushed one by one, the first " << data[0].path;
    // The markers' folder, once they are all there.
    ASSERT_EQ (folders.size(), 1u);
    EXPECT_EQ (folders[0].path, library.getFullPathName().toStdString());
    EXPECT_NE (folders[0].watched, "<none>");
    for (int v = 1; v <= 29; ++v)
        EXPECT_TRUE (marker (v).existsAsFile()) << v;
    EXPECT_TRUE (presetFile ("Guitars/Guitar Crunch").existsAsFile());
}

TEST_F (StagedFlush, ARestoreFlushesEveryFileItReplacesAndTheFileSystemOnce)
{
    ASSERT_TRUE (install().wasOk());
    const auto crunch = presetFile ("Guitars/Guitar Crunch");
    ASSERT_TRUE (crunch.replaceWithText ("edited"));
    startRecording (crunch);
    ASSERT_TRUE (install (true).wasOk());
    stopRecording();

    // Each replaced file's data before its rename, then one flush of the file system for all the renames.
    int data = 0;
    for (const auto& f : flushes)
    {
        EXPECT_NE (f.call, "fsync") << f.path;
        if (f.call != "fdatasync")
            continue;
        ++data;
        EXPECT_NE (f.path.find ("/.gravelox-staging-"), std::string::npos) << f.path;
    }
    EXPECT_GE (data, 65); // the 64 presets and Guitar Crunch
    ASSERT_FALSE (flushes.empty());
    EXPECT_EQ (flushes.back().call, "syncfs");
    EXPECT_EQ (std::count_if (flushes.begin(), flushes.end(), [] (const Flush& f) { return f.call == "syncfs"; }), 1);
    EXPECT_TRUE (crunch.loadFileAsString().contains ("20.200000763"));
}

TEST_F (StagedFlush, AFailedFileSystemFlushRecordsNoVersion)
{
    fileSystemFlushError = EIO;
    EXPECT_EQ (install().getErrorMessage(), "Could not record preset installation.");
    EXPECT_TRUE (presetFile ("Guitars/Guitar Crunch").existsAsFile());
    for (int v = 1; v <= 29; ++v)
        EXPECT_FALSE (marker (v).exists()) << v;

    // Restore mode, writing one preset anew: the markers missing so far are not written either.
    ASSERT_TRUE (presetFile ("Guitars/Guitar Crunch").deleteFile());
    EXPECT_EQ (install (true).getErrorMessage(), "Could not record preset restoration.");
    EXPECT_FALSE (marker (1).exists());
    fileSystemFlushError = 0;
    EXPECT_TRUE (install().wasOk());
    EXPECT_TRUE (marker (29).existsAsFile());
    EXPECT_TRUE (stagingIn (library).isEmpty());
}

TEST_F (StagedFlush, APowerCutBeforeTheFlushIsRepairedByTheNextStart)
{
    ASSERT_TRUE (install().wasOk());
    // The user's edit, saved as the plug-in saves a preset.
    const auto edited = presetFile ("Vocals/Fat Vocal");
    auto mine = parameters().copyState();
    setIn (mine, "ratio", 7.0);
    ASSERT_TRUE (writeSnapshot (parameters(), mine, edited, true).wasOk());
    const auto installed = snapshotOfLibrary();

    // What a cut before the run's one flush leaves of its new files: empty ones, one holding stray bytes. The
    // edit had reached the disk.
    juce::Array<juce::File> cut ({ presetFile ("Guitars/Guitar Crunch") });
    for (auto* r = factoryPresetsBegin(); r->name != nullptr; ++r)
        if (presetFile (installedName (*r)) != edited)
            cut.add (presetFile (installedName (*r)));
    for (const auto& file : cut)
        ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), 0), 0) << file.getFullPathName();
    const char stray[] = { '\xff', '<', 'G', '\x9c', '\0', 'x' };
    ASSERT_TRUE (presetFile ("Creative/Peak Catcher").replaceWithData (stray, sizeof (stray)));
    for (int v = 1; v <= 29; ++v)
        ASSERT_TRUE (marker (v).deleteFile()) << v;

    startRecording (marker (1));
    ASSERT_TRUE (install().wasOk());
    stopRecording();

    // Every file as the uninterrupted start left it: the presets written again, the edit kept, the markers back;
    // the stray bytes kept beside their preset.
    const auto kept = presetFile ("Creative/Peak Catcher").getSiblingFile ("Peak Catcher.graveloxpreset.unreadable");
    EXPECT_EQ (rawBytes (kept), std::string (stray, sizeof (stray)));
    auto repaired = snapshotOfLibrary();
    EXPECT_EQ (repaired.erase (kept.getRelativePathFrom (library)), 1u);
    EXPECT_EQ (repaired, installed);
    const auto fileSystem =
        std::find_if (flushes.begin(), flushes.end(), [] (const Flush& f) { return f.call == "syncfs"; });
    ASSERT_NE (fileSystem, flushes.end());
    EXPECT_EQ (fileSystem->watched, "<none>"); // no marker yet
    // The files written over the empty ones were flushed before their renames, not left to that flush.
    EXPECT_NE (std::find_if (flushes.begin(), fileSystem,
                             [] (const Flush& f) {
                                 return f.call == "fdatasync" &&
                                        f.path.find ("/.gravelox-staging-") != std::string::npos;
                             }),
               fileSystem);
}

TEST_F (StagedFlush, ARunThatOnlyWritesMarkersFlushesBeforeThem)
{
    // The files of a run that ended before its markers: all there and readable, perhaps only in the cache.
    ASSERT_TRUE (install().wasOk());
    for (int v = 1; v <= 29; ++v)
        ASSERT_TRUE (marker (v).deleteFile()) << v;

    fileSystemFlushError = EIO;
    EXPECT_EQ (install().getErrorMessage(), "Could not record preset installation.");
    for (int v = 1; v <= 29; ++v)
        EXPECT_FALSE (marker (v).exists()) << v;

    fileSystemFlushError = 0;
    startRecording (marker (1));
    ASSERT_TRUE (install().wasOk());
    stopRecording();
    const auto fileSystem =
        std::find_if (flushes.begin(), flushes.end(), [] (const Flush& f) { return f.call == "syncfs"; });
    ASSERT_NE (fileSystem, flushes.end());
    EXPECT_EQ (fileSystem->watched, "<none>");
    for (int v = 1; v <= 29; ++v)
        EXPECT_TRUE (marker (v).existsAsFile()) << v;
}
} // namespace

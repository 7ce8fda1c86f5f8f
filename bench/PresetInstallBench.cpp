// Factory preset installation: construction on an installed library, a first install, restore, a failing install.
#include "PluginProcessor.h"
#include "presets/GraveloxPresetStore.h"
#include "presets/GraveloxPresetUpgrade.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace
{
/** A temporary home per run; each benchmark points XDG_DATA_HOME at fresh folders below it. */
struct InstallBenchHome
{
    std::string home;
    // Incremented before use, so the constructor takes data1 and the next caller data2; no two
    // calls in a run share a folder.
    int counter = 0;

    InstallBenchHome()
    {
        // mkdtemp writes the final name over the X characters in place, so this has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/gravelox-install-bench-XXXXXX";
        // Going on without the temporary folder would leave HOME at the user's own folder, where
        // the installs could then write.
        if (mkdtemp (pattern) == nullptr)
            std::abort();
        home = pattern;
        setenv ("HOME", home.c_str(), 1);
        freshData();
    }
    ~InstallBenchHome()
    {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor, which would end the program.
        std::error_code ignored;
        std::filesystem::remove_all (home, ignored);
    }

    // Only the variable changes: the folder is not created here, and older ones stay until the
    // destructor removes the whole home.
    void freshData()
    {
        const auto data = home + "/data" + std::to_string (++counter);
        setenv ("XDG_DATA_HOME", data.c_str(), 1);
    }
};

InstallBenchHome& home()
{
    // Built on the first call, so both variables point into the temporary home before JUCE starts
    // on the next statement.
    static InstallBenchHome h;
    // Left alive on purpose: tearing JUCE down from a static destructor runs after its own statics.
    static auto* gui = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (gui);
    return h;
}

// One processor shared by the benchmarks for its parameters. home() has to run first, so that its
// construction already sees the temporary folders.
NewProjectAudioProcessor& processor()
{
    home();
    static auto* p = new NewProjectAudioProcessor();
    return *p;
}

// Mean number of library scans per timed iteration: 20 new scans over 10 iterations give 2.
// Callers take scansBefore after their own setup, otherwise the scans of that setup would be
// counted too.
void scansCounter (benchmark::State& state, int scansBefore)
{
    state.counters["scans"] = benchmark::Counter (
        (double)(GraveloxPresetStore::Upgrade::libraryScanCount() - scansBefore) / (double)state.iterations());
}

void ConstructInstalled (benchmark::State& state)
{
    auto& parameters = processor().getParameters();
    // The first processor() call may already have worked in the current folder, so the benchmark
    // moves to a new one before it installs.
    home().freshData();
    GraveloxPresetStore::installBundledPresets (parameters, false);
    const int scans = GraveloxPresetStore::Upgrade::libraryScanCount();
    for (auto _ : state)
    {
        NewProjectAudioProcessor p;
        // p also goes out of scope here, so each timed iteration holds one construction and one
        // destruction.
        benchmark::DoNotOptimize (&p);
    }
    scansCounter (state, scans);
}
BENCHMARK (ConstructInstalled)->Name ("PresetInstall/ConstructInstalled")->Unit (benchmark::kMillisecond);

void MarkerCheck (benchmark::State& state)
{
    auto& parameters = processor().getParameters();
    home().freshData();
    // The real installation happens outside the loop; the timed calls repeat the same request on a
    // library that already has its presets.
    GraveloxPresetStore::installBundledPresets (parameters, false);
    for (auto _ : state)
        benchmark::DoNotOptimize (GraveloxPresetStore::installBundledPresets (parameters, false));
}
BENCHMARK (MarkerCheck)->Name ("PresetInstall/MarkerCheck")->Unit (benchmark::kMicrosecond);

void FirstInstall (benchmark::State& state)
{
    auto& parameters = processor().getParameters();
    const int scans = GraveloxPresetStore::Upgrade::libraryScanCount();
    for (auto _ : state)
    {
        // The clock stands still while the folder changes. Without a new folder for each
        // iteration, only the first one would be a first install.
        state.PauseTiming();
        home().freshData();
        state.ResumeTiming();
        if (GraveloxPresetStore::installBundledPresets (parameters, false).failed())
            state.SkipWithError ("install failed");
    }
    scansCounter (state, scans);
}
BENCHMARK (FirstInstall)->Name ("PresetInstall/FirstInstall")->Unit (benchmark::kMillisecond);

void Restore (benchmark::State& state)
{
    auto& parameters = processor().getParameters();
    home().freshData();
    GraveloxPresetStore::installBundledPresets (parameters, false);
    // Read after the setup install, so the counter covers the restores alone.
    const int scans = GraveloxPresetStore::Upgrade::libraryScanCount();
    for (auto _ : state)
        if (GraveloxPresetStore::installBundledPresets (parameters, true).failed())
            state.SkipWithError ("restore failed");
    scansCounter (state, scans);
}
BENCHMARK (Restore)->Name ("PresetInstall/Restore")->Unit (benchmark::kMillisecond);

void LockedElsewhere (benchmark::State& state)
{
    auto& parameters = processor().getParameters();
    home().freshData();
    auto library = GraveloxPresetStore::presetDirectory();
    // O_CREAT below makes the lock file but not its folder, so the folder must exist first.
    library.createDirectory();
    // An flock lock belongs to the open file description, so a second open of the same file
    // conflicts with it even inside one process. Holding this descriptor through the loop
    // therefore stands in for another running instance; closing it releases the lock.
    const int fd =
        ::open ((library.getFullPathName() + "/.bundled-presets.lock").toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ::flock (fd, LOCK_EX | LOCK_NB);
    for (auto _ : state)
        benchmark::DoNotOptimize (GraveloxPresetStore::installBundledPresets (parameters, false));
    ::close (fd);
}
BENCHMARK (LockedElsewhere)->Name ("PresetInstall/LockedElsewhere")->Unit (benchmark::kMillisecond);
} // namespace

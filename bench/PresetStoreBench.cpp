// Message-thread preset operations: listing a large library, loading and saving a factory preset.
#include "PluginProcessor.h"
#include "presets/GraveloxPresetStore.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
/** A temporary home whose library the benchmarks fill; removed at exit. */
struct PresetBenchEnvironment
{
    // Stays the same for the whole run; the benchmarks differ by the folder name they pass to
    // freshLibrary.
    std::string home;

    PresetBenchEnvironment()
    {
        char pattern[] = "/tmp/gravelox-preset-bench-XXXXXX";
        // Ends the run before HOME is changed, so nothing is installed into the user's own
        // folders.
        if (mkdtemp (pattern) == nullptr)
            std::abort();
        home = pattern;
        setenv ("HOME", home.c_str(), 1);
    }
    ~PresetBenchEnvironment()
    {
        std::error_code ignored;
        std::filesystem::remove_all (home, ignored);
    }

    /** Points XDG_DATA_HOME at a fresh folder below the home and returns its library folder. */
    juce::File freshLibrary (const std::string& name)
    {
        // The framework may call a benchmark several times while it settles the iteration count.
        // The same name then leads back to the same folder, so the setup code must cope with files
        // from the earlier call.
        const auto data = home + "/" + name;
        setenv ("XDG_DATA_HOME", data.c_str(), 1);
        // Asked only after the variable is set, so that the returned path can follow it.
        auto library = GraveloxPresetStore::presetDirectory();
        library.createDirectory();
        return library;
    }
};

PresetBenchEnvironment& environment()
{
    static PresetBenchEnvironment env;
    // Left alive on purpose: tearing JUCE down from a static destructor runs after its own statics.
    static auto* gui = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (gui);
    return env;
}

// Writes every factory record into the current library as the installation would.
void installFactory (NewProjectAudioProcessor& p)
{
    auto& parameters = p.getParameters();
    // The record table has no separate length: a record with a null name ends it.
    for (auto* r = GraveloxPresetStore::factoryPresetsBegin(); r->name != nullptr; ++r)
    {
        // Each record starts from its own copy of the state, so values set by one preset cannot
        // carry over into the next file.
        auto state = parameters.copyState();
        GraveloxPresetStore::applyFactory (parameters, state, *r, true);
        const auto name = GraveloxPresetStore::installedName (*r);
        // A slash in the name becomes a folder: "Vocals/Smooth Vocal" goes to the file "Smooth
        // Vocal.graveloxpreset" in "Vocals". That folder has to exist before the snapshot is
        // written.
        const juce::File file (GraveloxPresetStore::presetDirectory().getFullPathName() + "/" + name +
                               ".graveloxpreset");
        file.getParentDirectory().createDirectory();
        GraveloxPresetStore::writeSnapshot (parameters, state, file, false);
    }
}

void presetListing (benchmark::State& state)
{
    auto library = environment().freshLibrary ("listing");
    // 50 folders of 20 empty files make 1000 entries. create() also makes the missing parent
    // folder and accepts a file that already exists.
    for (int f = 0; f < 50; ++f)
        for (int n = 0; n < 20; ++n)
            library.getChildFile ("Folder " + juce::String (f) + "/Preset " + juce::String (n) + ".graveloxpreset")
                .create();
    for (auto _ : state)
    {
        auto names = GraveloxPresetStore::getPresetNames();
        // The listing holds one name more than the 1000 files made above. Checking the count keeps
        // a short or empty listing from passing as a fast one.
        if (names.size() != 1001)
            state.SkipWithError ("unexpected listing");
        benchmark::DoNotOptimize (names);
    }
}
BENCHMARK (presetListing)->Unit (benchmark::kMillisecond);

void presetLoadFactory (benchmark::State& state)
{
    // Comes before the processor, because it starts JUCE and moves the paths into the temporary
    // home.
    environment().freshLibrary ("load");
    NewProjectAudioProcessor p (false);
    installFactory (p);
    for (auto _ : state)
    {
        if (GraveloxPresetStore::load (p.getParameters(), "Vocals/Smooth Vocal").failed())
            state.SkipWithError ("load failed");
    }
}
BENCHMARK (presetLoadFactory)->Unit (benchmark::kMillisecond);

void presetSaveFactory (benchmark::State& state)
{
    auto library = environment().freshLibrary ("save");
    NewProjectAudioProcessor p (false);
    installFactory (p);
    auto& parameters = p.getParameters();
    // Built once outside the loop, so the timing covers writing the snapshot and not preparing the
    // state.
    auto tree = parameters.copyState();
    GraveloxPresetStore::applyFactory (parameters, tree, *GraveloxPresetStore::factoryPresetsBegin(), true);
    const auto file = library.getChildFile ("Vocals/Smooth Vocal.graveloxpreset");
    for (auto _ : state)
    {
        // The path is the same each time, so from the second iteration on every save meets an
        // existing file.
        if (GraveloxPresetStore::writeSnapshot (parameters, tree, file, true).failed())
            state.SkipWithError ("save failed");
    }
}
BENCHMARK (presetSaveFactory)->Unit (benchmark::kMillisecond);
} // namespace

// The editor's actions: the per-frame binding check with nothing to do, one group drag step over five bands,
// a factory preset loaded through the preset bar's hook, and a reset to preset value rebuilt from disk.

#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "presets/GraveloxPresetStore.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace
{
// Each benchmark calls this before it builds a window. The static runs its lambda once, and the
// home variables are changed before JUCE starts, so paths looked up through them afterwards lead
// to the temporary folder.
void ensureActionsEnvironment()
{
    static const bool ready = []
    {
        char pattern[] = "/tmp/gravelox-actions-bench-XXXXXX";
        // mkdtemp writes the final name over the X characters, so pattern has to be a writable
        // array. If it fails, the environment stays as it was.
        if (mkdtemp (pattern) != nullptr)
        {
            const std::string home = pattern;
            std::filesystem::create_directories (home + "/data");
            setenv ("HOME", home.c_str(), 1);
            setenv ("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        }
        // Left alive on purpose: tearing JUCE down from a static destructor runs after its own statics.
        static auto* gui = new juce::ScopedJuceInitialiser_GUI();
        juce::ignoreUnused (gui);
        return true;
    }();
    juce::ignoreUnused (ready);
}

// The processor is declared before the editor, so the editor, which was built on it, is destroyed
// first.
struct ActionsWindow
{
    explicit ActionsWindow (int bands)
    {
        auto* count = processor.getParameters().getParameter ("mbCount");
        // setValueNotifyingHost expects a value from 0 to 1, so the plain band count is converted
        // first. This happens before the editor exists, so its constructor already meets the final
        // count.
        count->setValueNotifyingHost (count->convertTo0to1 ((float)bands));
        editor = std::make_unique<NewProjectAudioProcessorEditor> (processor);
    }
    NewProjectAudioProcessor processor;
    std::unique_ptr<NewProjectAudioProcessorEditor> editor;
};

void bindingCheckIdle (benchmark::State& state)
{
    ensureActionsEnvironment();
    ActionsWindow w (5);
    // The mask has bits 1, 2 and 4 set, so the index 2 given beside it lies inside the mask.
    w.editor->bindBandControls (2, 0b10110);
    for (auto _ : state)
        w.editor->checkBandBinding();
}

void groupDragStep (benchmark::State& state)
{
    ensureActionsEnvironment();
    ActionsWindow w (5);
    auto& e = *w.editor;
    e.bindBandControls (0, 0b11111);
    // The gesture is opened once and closed after the loop with the same arguments, so the timing
    // holds only the steps between.
    e.beginGroupBandGesture (0, "threshold");
    double value = 10.0;
    for (auto _ : state)
    {
        // The value climbs from 10 in steps of 0.7 to 40.1, then returns to 10. No two
        // neighbouring steps are equal, so setValue has a change to report each time.
        value = value > 40.0 ? 10.0 : value + 0.7;
        // A synchronous notification runs the listeners inside this call, which puts their work in
        // the measured time.
        e.thresholdKnob.setValue (value, juce::sendNotificationSync);
    }
    e.endGroupBandGesture (0, "threshold");
}

void loadFactoryPreset (benchmark::State& state)
{
    ensureActionsEnvironment();
    ActionsWindow w (1);
    const auto names = w.editor->presetSelector->presets;
    juce::StringArray factory;
    for (const auto& n : names)
        if (n.contains ("/"))
            factory.add (n);
    // An empty list must stop here, since the loop takes the index modulo its size.
    if (factory.isEmpty())
    {
        state.SkipWithError ("no factory presets installed");
        return;
    }
    int i = 0;
    for (auto _ : state)
    {
        // The index wraps around, so with more than one preset each load differs from the one
        // before.
        const bool ok = w.editor->presetSelector->onLoadPreset (0, factory[i++ % factory.size()]);
        benchmark::DoNotOptimize (ok);
    }
}

void resetRebuiltFromDisk (benchmark::State& state)
{
    ensureActionsEnvironment();
    ActionsWindow w (3);
    auto& e = *w.editor;
    const auto names = e.presetSelector->presets;
    // Index 1 is read, so two names are needed; with fewer, the benchmark goes on without loading
    // a preset.
    if (names.size() > 1)
        e.presetSelector->onLoadPreset (0, names[1]);
    e.bindBandControls (0, 0b111);
    auto& tree = w.processor.getParameters();
    for (auto _ : state)
    {
        // Removed in every iteration so that no reset finds values left by the one before. The
        // removal is part of the measured time, and nullptr keeps it out of any undo history.
        tree.state.removeProperty ("ui_presetResetValues", nullptr);
        e.resetPresetControl (e.ratioKnob, "ratio", 1);
    }
}
} // namespace

BENCHMARK (bindingCheckIdle)->Unit (benchmark::kMicrosecond);
BENCHMARK (groupDragStep)->Unit (benchmark::kMicrosecond);
BENCHMARK (loadFactoryPreset)->Unit (benchmark::kMillisecond);
BENCHMARK (resetRebuiltFromDisk)->Unit (benchmark::kMillisecond);

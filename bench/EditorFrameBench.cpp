// One display refresh of the plug-in window off-screen (no painting) with the meter moving: the frame
// step, the slow part every ~16 ms of simulated time, the meter hand-over and the animations.

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
struct FrameBenchEnvironment
{
    FrameBenchEnvironment()
    {
        char pattern[] = "/tmp/gravelox-frame-bench-XXXXXX";
        if (mkdtemp (pattern) != nullptr)
        {
            const std::string home = pattern;
            std::filesystem::create_directories (home + "/data");
            setenv ("HOME", home.c_str(), 1);
            setenv ("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        }
    }
};

void ensureFrameEnvironment()
{
    static FrameBenchEnvironment environment;
    // Left alive on purpose: tearing JUCE down from a static destructor runs after its own statics.
    static auto* gui = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (gui);
}

void BM_EditorDisplayRefresh (benchmark::State& state)
{
    ensureFrameEnvironment();
    const double refreshHz = (double)state.range (0);
    double t = 1000.0;
    GraveloxEditorClock::setSource ([&t] { return t; }, [&t] { return (juce::uint32) (t * 1000.0); });
    {
        NewProjectAudioProcessor processor;
        processor.editorWidth = 940;
        NewProjectAudioProcessorEditor editor (processor);
        editor.windowQueries.showing = [] { return true; };
        editor.windowQueries.focused = [] { return false; };
        editor.windowQueries.componentUnderMouse = [] { return nullptr; };
        editor.windowQueries.screenPosition = [] { return juce::Point<int> (100, 100); };
        editor.windowQueries.displayRate = [refreshHz] { return std::optional<double> (refreshHz); };
        editor.applyGraphicsSettings (GraveloxGraphicsSettings{});

        std::vector<double> micros;
        micros.reserve (1 << 16);
        int frame = 0;
        for (auto _ : state)
        {
            // A meter that moves every frame: a slow sine of reduction on both channels.
            const float gr = -6.0f - 5.0f * std::sin ((float)frame * 0.05f);
            processor.gainReductionDb[0].store (gr);
            processor.gainReductionDb[1].store (gr * 0.5f);
            t += 1.0 / refreshHz;
            const auto start = std::chrono::steady_clock::now();
            editor.onDisplayRefresh (t);
            const auto end = std::chrono::steady_clock::now();
            if (micros.size() < micros.capacity())
                micros.push_back (std::chrono::duration<double, std::micro> (end - start).count());
            ++frame;
        }
        if (! micros.empty())
        {
            auto mid = micros.begin() + (std::ptrdiff_t) (micros.size() / 2);
            std::nth_element (micros.begin(), mid, micros.end());
            state.counters["p50_us"] = *mid;
        }
        state.counters["used_per_refresh"] =
            (double)editor.usedFrames / std::max<double> (1.0, (double)state.iterations());
    }
    GraveloxEditorClock::setSource ({}, {});
}
} // namespace

BENCHMARK (BM_EditorDisplayRefresh)->Arg (60)->Arg (144)->Arg (360)->Unit (benchmark::kMicrosecond);

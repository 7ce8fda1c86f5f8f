// The plug-in window on a real desktop (run under xvfb-run): windows on screen driven by their own display
// refresh while an audio thread runs each processor with a moving level. Reports used frames per second
// per window, message-thread CPU, the repainted area per frame from the contrast stage, cache rebuilds
// and glass captures per second over ten seconds (about 1000 frames at 100 Hz). Skipped without a display.

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The home variables have to be changed before the JUCE initialiser below and before the first
// processor, so that paths looked up through them lead to the temporary folder. The plain flag is
// enough because the benchmark calls this from one thread.
void ensureDesktopEnvironment()
{
    static bool done = false;
    if (! done)
    {
        char pattern[] = "/tmp/gravelox-desktop-bench-XXXXXX";
        if (mkdtemp (pattern) != nullptr)
        {
            const std::string home = pattern;
            std::filesystem::create_directories (home + "/data");
            setenv ("HOME", home.c_str(), 1);
            setenv ("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        }
        // Set even when no folder could be made, so a failure isn't tried again and the old
        // environment stays in use.
        done = true;
    }
    // A local static is created when control first reaches it, which is after the block above. The
    // object is never deleted and lives until the process ends.
    static auto* gui = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (gui);
}

// Counts the CPU time of the calling thread only, so the audio threads stay out of the figure.
// Both readings of a pair must come from the same thread.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

/** One instance: processor, audio thread and, when asked, its window on the desktop. */
struct Instance
{
    // The order matters: the width is set before the editor is made, and the processor is prepared
    // before the thread starts calling processBlock. The thread starts in the body, when all
    // members it uses already exist.
    Instance (int width, bool window, bool showing)
    {
        processor.editorWidth = width;
        processor.prepareToPlay (48000.0, 512);
        audio = std::thread (
            [this]
            {
                juce::AudioBuffer<float> buffer (processor.getTotalNumInputChannels(), 512);
                juce::MidiBuffer midi;
                double phase = 0.0;
                // Counts the blocks and drives the level. At 0.05 radians per block a swing takes
                // about 126 blocks, or 1.3 seconds, and the level moves between 0.2 and 0.9.
                int block = 0;
                while (run.load())
                {
                    // A loud sine whose level swings, so the gain reduction keeps moving.
                    const float level = 0.2f + 0.7f * (0.5f + 0.5f * (float)std::sin (block * 0.05));
                    for (int i = 0; i < 512; ++i)
                    {
                        const float v = level * (float)std::sin (phase);
                        // Kept across blocks so the 220 Hz sine has no click at the block edges;
                        // one sample adds about 0.0288 radians.
                        phase += 2.0 * juce::MathConstants<double>::pi * 220.0 / 48000.0;
                        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                            buffer.setSample (ch, i, v);
                    }
                    // The processor works in the same buffer, which is why it is filled again
                    // before each call.
                    processor.processBlock (buffer, midi);
                    ++block;
                    // 512 samples at 48 kHz last 10.667 ms. The sleep comes on top of the
                    // processing, so blocks never arrive faster than real time.
                    std::this_thread::sleep_for (std::chrono::microseconds (10667));
                }
            });
        // Without a window the editor stays null, and the code that reads it has to check for
        // that. With showing off, the window is on the desktop but hidden.
        if (window)
        {
            editor = std::make_unique<NewProjectAudioProcessorEditor> (processor);
            top.setOpaque (true);
            top.addAndMakeVisible (*editor);
            top.setBounds (editor->getBounds().withPosition (20, 20));
            top.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            top.setVisible (showing);
        }
    }
    // The window goes first, while the processor is still running. Then the thread is stopped and
    // joined before releaseResources, which must not run beside processBlock; a thread that is
    // still joinable when destroyed would end the program.
    ~Instance()
    {
        if (editor != nullptr)
        {
            top.removeFromDesktop();
            top.removeChildComponent (editor.get());
            editor.reset();
        }
        run = false;
        audio.join();
        processor.releaseResources();
    }

    NewProjectAudioProcessor processor;
    std::atomic<bool> run{ true };
    std::thread audio;
    juce::Component top;
    std::unique_ptr<NewProjectAudioProcessorEditor> editor;
};

// The result is useful only as a difference between two calls. It covers the two window caches and
// the shadow and rim images of three knobs.
int cacheRebuilds (NewProjectAudioProcessorEditor& e)
{
    int n = e.backgroundCache.getRebuildCount() + e.sectionShadowCache.getRebuildCount();
    for (auto* k : { &e.thresholdKnob, &e.gainKnob, &e.ratioKnob })
        n += k->knobLookAndFeel.shadowImage.rebuilds + k->knobLookAndFeel.rimImage.rebuilds;
    return n;
}

/** Arguments: windows, width, showing (0 or 1), window at all (0 = no window, the baseline), panel moving,
    auto gain (0 off: no readout or pulse changes, the meter alone moves), contrast in percent. */
void BM_EditorOnDesktop (benchmark::State& state)
{
    // Checked before JUCE is started, so a run without a display leaves the environment untouched.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        state.SkipWithError ("needs a display (xvfb-run)");
        return;
    }
    ensureDesktopEnvironment();
    const int windows = (int)state.range (0), width = (int)state.range (1);
    const bool showing = state.range (2) != 0, window = state.range (3) != 0, movePanel = state.range (4) != 0;
    const bool autoGain = state.range (5) != 0;
    const float contrast = (float)state.range (6) / 100.0f;
    std::vector<std::unique_ptr<Instance>> instances;
    for (int i = 0; i < windows; ++i)
    {
        // Each instance is held by pointer because its thread has captured this; the object must
        // keep its address while the vector grows.
        instances.push_back (std::make_unique<Instance> (width, window, showing));
        if (auto* a = instances.back()->processor.getParameters().getParameter ("auto"); a != nullptr)
            a->setValueNotifyingHost (autoGain ? 1.0f : 0.0f);
        if (auto& e = instances.back()->editor; e != nullptr)
        {
            // The settings are copied, changed in one field and applied as a whole, so the others
            // keep their values.
            auto g = e->graphicsSettings;
            g.contrast = contrast;
            e->applyGraphicsSettings (g);
        }
    }
    auto* mm = juce::MessageManager::getInstance();
    mm->runDispatchLoopUntil (1500); // settle: rate measured, caches built

    for (auto _ : state)
    {
        // Starting values, one entry per instance with an editor. Either all instances have a
        // window or none has, so entry 0 belongs to the first and the last entry to the last.
        std::vector<juce::int64> frames, pixels;
        std::vector<int> rebuilds;
        std::vector<juce::uint32> glass;
        for (auto& in : instances)
            if (in->editor != nullptr)
            {
                frames.push_back (in->editor->usedFrames);
                auto* stage = in->editor->getContrastStage();
                // A missing stage adds 0 rather than nothing, which keeps the entries lined up
                // with the instances.
                pixels.push_back (stage != nullptr ? stage->pixelsRendered : 0);
                rebuilds.push_back (cacheRebuilds (*in->editor));
                if (movePanel)
                {
                    in->editor->eqDetailPanel->setBounds (300, 150, 240, 150);
                    in->editor->eqDetailPanel->setVisible (true);
                }
            }
        int glassCaptures = 0;
        const double cpu0 = threadCpuSeconds();
        const double seconds = 10.0;
        const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
        int step = 0;
        // Each pass dispatches messages for about 10 ms and then moves the panel at most once, so
        // there are up to about 100 moves per second.
        while (juce::Time::getMillisecondCounterHiRes() < end)
        {
            mm->runDispatchLoopUntil (10);
            if (movePanel && ! instances.empty() && instances[0]->editor != nullptr)
            {
                auto& e = *instances[0]->editor;
                const auto before = e.glassCaptureTime;
                // The panel goes from x = 300 to 339 in single pixels, then jumps back to 300.
                e.eqDetailPanel->setTopLeftPosition (300 + (step % 40), 150);
                if (e.glassCaptureTime != before)
                    ++glassCaptures;
                e.refreshEqGlassBackdrop(); // no-op between its intervals
                if (e.glassCaptureTime != before)
                    ++glassCaptures;
            }
            ++step;
        }
        const double cpu = threadCpuSeconds() - cpu0;
        // 2.5 seconds of CPU time over the ten seconds give 25 percent.
        state.counters["cpu_percent"] = 100.0 * cpu / seconds;
        // The baseline without a window has no entries and reports the CPU figure alone.
        if (! frames.empty())
        {
            auto& e = *instances[0]->editor;
            const double used = (double)(e.usedFrames - frames[0]);
            state.counters["fps_first"] = used / seconds;
            if (instances.size() > 1)
                state.counters["fps_last"] = (double)(instances.back()->editor->usedFrames - frames.back()) / seconds;
            // Needs at least one used frame to divide by. If the stage rendered twice the window's
            // width times height over 100 used frames, the result is 0.02.
            if (auto* stage = e.getContrastStage(); stage != nullptr && used > 0)
                state.counters["area_fraction_per_frame"] =
                    (double)(stage->pixelsRendered - pixels[0]) / used / ((double)e.getWidth() * e.getHeight());
            state.counters["cache_rebuilds"] = (double)(cacheRebuilds (e) - rebuilds[0]);
            if (movePanel)
                state.counters["glass_per_second"] = glassCaptures / seconds;
        }
    }
    // The instances are destroyed while JUCE is alive, and the short dispatch afterwards delivers
    // messages still waiting before the next run begins.
    instances.clear();
    mm->runDispatchLoopUntil (100);
}
} // namespace

// One iteration already measures ten seconds, and another would overwrite the counters. The first
// row is the baseline without a window for the second, which has the same other arguments.
BENCHMARK (BM_EditorOnDesktop)
    ->ArgNames ({ "windows", "width", "showing", "window", "panel", "auto", "contrast" })
    ->Args ({ 1, 940, 1, 0, 0, 1, 96 })
    ->Args ({ 1, 940, 1, 1, 0, 1, 96 })
    ->Args ({ 1, 940, 1, 1, 0, 0, 96 })
    ->Args ({ 1, 1880, 1, 1, 0, 1, 96 })
    ->Args ({ 1, 1880, 1, 1, 0, 0, 96 })
    ->Args ({ 1, 940, 0, 1, 0, 1, 96 })
    ->Args ({ 2, 940, 1, 1, 0, 1, 96 })
    ->Args ({ 4, 940, 1, 1, 0, 1, 96 })
    ->Args ({ 1, 940, 1, 1, 1, 1, 96 })
    ->Args ({ 1, 940, 1, 1, 0, 0, 100 })
    ->Args ({ 1, 1880, 1, 1, 0, 0, 100 })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);

// The multiband view: a paint with five bands, their labels and the detector range; a frame's syncBands on an
// unchanged model; one edge-drag step through the processor's preview.

#include "PluginProcessor.h"
#include "ui/views/GraveloxMultibandView.h"
#include "ui/views/SpectrumAnalyzer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace
{
/** Constructing a processor writes preferences and presets: keep them in a temporary home. */
struct ViewBenchEnvironment
{
    // The folder's name is stored only when mkdtemp succeeds, so an empty home tells the
    // destructor that there is nothing to remove.
    ViewBenchEnvironment()
    {
        char pattern[] = "/tmp/gravelox-bench-XXXXXX";
        if (mkdtemp (pattern) != nullptr)
        {
            home = pattern;
            std::filesystem::create_directories (home + "/data");
            setenv ("HOME", home.c_str(), 1);
            setenv ("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        }
    }
    // Runs at process exit, since the object is static. The overload with an error code reports
    // failure without throwing, and an exception leaving a destructor would end the program.
    ~ViewBenchEnvironment()
    {
        std::error_code ignored;
        if (! home.empty())
            std::filesystem::remove_all (home, ignored);
    }
    std::string home;
};

void viewEnvironment()
{
    // Constructed ahead of the JUCE initialiser, so the changed variables are in place before JUCE
    // or a processor looks up a path.
    static ViewBenchEnvironment environment;
    // Left alive on purpose: tearing JUCE down from a static destructor runs after its own statics.
    static auto* gui = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (gui);
}

// A processor, a hidden analyser and the view, set up without an editor. The analyser is built
// from the processor and the view from both, so the declaration order has to stay.
struct ViewBench
{
    explicit ViewBench (int width)
    {
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
        // Pairs of low and high edge, band b at 2b and 2b + 1. Bands 0 and 1 meet at 90 Hz, a gap
        // runs from 400 to 700 Hz, and the last three bands meet at 2000 and 6000 Hz.
        const float edges[] = { 20.0f, 90.0f, 90.0f, 400.0f, 700.0f, 2000.0f, 2000.0f, 6000.0f, 6000.0f, 20000.0f };
        processor.setPlain ("mbCount", 5.0f);
        for (int b = 0; b < 5; ++b)
        {
            processor.setPlain (GraveloxMB::rangeId (b, false), edges[2 * b]);
            processor.setPlain (GraveloxMB::rangeId (b, true), edges[2 * b + 1]);
        }
        // A width of 900 gives a view 300 high in a parent of 330.
        const int h = width / 3;
        parent.setBounds (0, 0, width, h + 30);
        analyser.setBounds (0, 0, width, h);
        // Added without being made visible, so it has a parent and a size but isn't shown.
        parent.addChildComponent (analyser);
        view = std::make_unique<GraveloxMultibandView> (processor, analyser, 5);
        // The colours are set by hand because no editor is there to supply them.
        view->panelColour = juce::Colour (20, 21, 25).brighter (0.055f);
        view->accentColour = juce::Colour (210, 153, 14).brighter (0.06f);
        view->textColour = juce::Colour (204, 199, 175);
        view->dimColour = juce::Colour (139, 145, 146).darker (0.94f);
        view->valueDisplayMode = 1;
        view->setBounds (0, 0, width, h);
        parent.addAndMakeVisible (*view);
        view->syncBands();
        // 31 has the five lowest bits set, one for each band.
        view->setBandSelection (31u, 2);
    }
    // The view is detached and destroyed while the analyser and processor it was built on still
    // exist.
    ~ViewBench()
    {
        parent.removeChildComponent (view.get());
        view.reset();
        parent.removeChildComponent (&analyser);
    }

    NewProjectAudioProcessor processor;
    juce::Component parent;
    SpectrumAnalyzer analyser{ processor };
    std::unique_ptr<GraveloxMultibandView> view;
};

void BM_MultibandViewPaint (benchmark::State& state)
{
    viewEnvironment();
    const int width = (int)state.range (0);
    ViewBench bench (width);
    juce::Image image (juce::Image::ARGB, width, width / 3, true);
    juce::Graphics g (image);
    // The same context serves every paint, and this first one is left out of the rebuild counts
    // read next.
    bench.view->paint (g); // settle the caches
    const int wells = bench.view->wellCache.getRebuildCount();
    const int grains = bench.view->grain.rebuilds;
    for (auto _ : state)
    {
        bench.view->paint (g);
        // Makes the compiler treat the memory as read, so the pixel writes can't be dropped.
        benchmark::ClobberMemory();
    }
    state.counters["wellRebuilds"] = bench.view->wellCache.getRebuildCount() - wells;
    state.counters["grainRebuilds"] = bench.view->grain.rebuilds - grains;
}
BENCHMARK (BM_MultibandViewPaint)->Arg (900)->Arg (1800)->Arg (2400)->Unit (benchmark::kMillisecond);

// The constructor of ViewBench has already synced the bands, and nothing in the loop changes them.
void BM_MultibandViewSyncUnchanged (benchmark::State& state)
{
    viewEnvironment();
    ViewBench bench (900);
    for (auto _ : state)
        bench.view->syncBands();
}
BENCHMARK (BM_MultibandViewSyncUnchanged)->Unit (benchmark::kMicrosecond);

void BM_MultibandViewDragStep (benchmark::State& state)
{
    viewEnvironment();
    ViewBench bench (900);
    auto& v = *bench.view;
    const auto down = v.linkedGrip (1).getCentre();
    // Builds an event at a given x. The height and the press position stay those of the first
    // press, so the drag is purely horizontal.
    const auto event = [&] (float x, bool dragged)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, down.y },
                                 juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &v, &v, now,
                                 down, now, 1, dragged);
    };
    v.mouseDown (event (down.x, false));
    float dx = 0.0f;
    for (auto _ : state)
    {
        // The offset climbs to 31 pixels and then returns to 0, so neighbouring events never share
        // a position.
        dx = dx > 30.0f ? 0.0f : dx + 1.0f;
        v.mouseDrag (event (down.x + dx, true));
    }
    // Both flags are read before the drag is finished, while they still describe the state in the
    // loop. A 0 here means the timed calls ran without an active drag or an open preview.
    state.counters["dragging"] = v.isBandDragActive() ? 1.0 : 0.0;
    state.counters["previewOpen"] = v.previewOpen ? 1.0 : 0.0;
    // Ends the drag begun by mouseDown before the view is destroyed.
    v.finishBandDrag (false);
}
BENCHMARK (BM_MultibandViewDragStep)->Unit (benchmark::kMicrosecond);
} // namespace

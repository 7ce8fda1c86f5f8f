// The plug-in window painted off-screen through a parent (so the contrast stage is used, as in a host):
// a warm full repaint and a meter-only repaint (meter and limit slider) per width, scale and contrast.

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace
{
struct EditorBenchEnvironment
{
    std::string home;
    EditorBenchEnvironment()
    {
        char pattern[] = "/tmp/gravelox-editor-bench-XXXXXX";
        // mkdtemp fills in the X characters of pattern in place. On failure home stays empty and
        // the variables keep their values.
        if (mkdtemp (pattern) != nullptr)
        {
            home = pattern;
            std::filesystem::create_directories (home + "/data");
            setenv ("HOME", home.c_str(), 1);
            setenv ("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        }
    }
};

void ensureEnvironment()
{
    // Built before the JUCE initialiser below, so the home variables are already changed when JUCE
    // starts.
    static EditorBenchEnvironment environment;
    // Left alive on purpose: tearing JUCE down from a static destructor runs after its own statics.
    static auto* gui = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (gui);
}

// Puts the editor in a plain parent that never goes on the desktop. The processor is declared
// first and therefore destroyed last, after the editor built on it.
struct Window
{
    Window (int width, float contrast)
    {
        processor.editorWidth = width;
        editor = std::make_unique<NewProjectAudioProcessorEditor> (processor);
        auto s = editor->graphicsSettings;
        s.contrast = contrast;
        editor->applyGraphicsSettings (s);
        parent.addAndMakeVisible (*editor);
        // The parent takes the editor's bounds. Clips are given in the parent's coordinates, and
        // they fit the editor's own as long as it sits at (0, 0).
        parent.setBounds (editor->getBounds());
    }
    ~Window() { parent.removeChildComponent (editor.get()); }

    void paint (juce::Image& image, float scale, juce::Rectangle<int> clip)
    {
        // A new context for each paint starts with no transform and the full clip, so nothing adds
        // up between iterations.
        juce::Graphics g (image);
        // Scaling comes before the clip, so the clip is given in unscaled units: at scale 2 a clip
        // 100 wide covers 200 pixels.
        g.addTransform (juce::AffineTransform::scale (scale));
        g.reduceClipRegion (clip);
        parent.paintEntireComponent (g, true);
    }

    int rebuilds() const
    {
        return editor->backgroundCache.getRebuildCount() + editor->sectionShadowCache.getRebuildCount() +
               editor->upperGrain.rebuilds + editor->lowerGrain.rebuilds;
    }

    NewProjectAudioProcessor processor;
    juce::Component parent;
    std::unique_ptr<NewProjectAudioProcessorEditor> editor;
};

// Arguments: width, scale x 100, contrast x 100, meter-only flag.
void editorRepaint (benchmark::State& state)
{
    ensureEnvironment();
    const float scale = (float)state.range (1) / 100.0f;
    Window window ((int)state.range (0), (float)state.range (2) / 100.0f);
    auto& e = *window.editor;
    // The image holds the scaled window, so 940 wide at scale 2 needs 1880 pixels.
    juce::Image image (juce::Image::ARGB, juce::roundToInt (e.getWidth() * scale),
                       juce::roundToInt (e.getHeight() * scale), true);
    // The union is a single rectangle, so whatever lies between the meter and the slider is
    // repainted too.
    const auto clip = state.range (3) != 0
                          ? e.gainReductionMeter->getBounds().getUnion (e.reductionLimitSlider.getBounds())
                          : e.getLocalBounds();
    // Paints the whole window even for a meter-only run. The counts below are read afterwards, so
    // they leave out the work of filling the caches.
    window.paint (image, scale, e.getLocalBounds()); // warm the caches
    const int rebuildsBefore = window.rebuilds();
    const auto pixelsBefore = e.getContrastStage() != nullptr ? e.getContrastStage()->pixelsRendered : 0;
    for (auto _ : state)
    {
        window.paint (image, scale, clip);
        benchmark::DoNotOptimize (image);
    }
    // A total over all iterations; above zero, some cache was built again during warm repaints.
    // The stage pixels below are divided by the iterations instead.
    state.counters["rebuilds"] = window.rebuilds() - rebuildsBefore;
    state.counters["stagePixels"] = benchmark::Counter (
        (double)((e.getContrastStage() != nullptr ? e.getContrastStage()->pixelsRendered : 0) - pixelsBefore),
        benchmark::Counter::kAvgIterations);
}

// Two areas, four widths, two scales and two contrasts make 32 runs. The order inside Args must
// match the state.range indexes in editorRepaint.
void editorArguments (benchmark::internal::Benchmark* b)
{
    for (int meterOnly : { 0, 1 })
        for (int width : { 500, 940, 1880, 3760 })
            for (int scale : { 100, 200 })
                for (int contrast : { 100, 96 })
                    b->Args ({ width, scale, contrast, meterOnly });
}

void editorGlassCapture (benchmark::State& state)
{
    ensureEnvironment();
    Window window (940, 1.0f);
    auto& e = *window.editor;
    e.eqDetailPanel->setBounds (300, 200, 240, 150);
    e.eqDetailPanel->setVisible (true);
    for (auto _ : state)
    {
        // The refresh does nothing between its intervals, so the time of the last capture is
        // cleared to get a capture in every iteration.
        e.glassCaptureTime = 0;
        e.refreshEqGlassBackdrop();
        benchmark::DoNotOptimize (e.eqDetailPanel->backdropImage);
    }
}
} // namespace

BENCHMARK (editorRepaint)->Apply (editorArguments)->Unit (benchmark::kMillisecond);
BENCHMARK (editorGlassCapture)->Unit (benchmark::kMillisecond);

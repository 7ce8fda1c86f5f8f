// The sidechain analyser: one frame's data step with a transform, a steady repaint, and a rebuild of the
// EQ curve with and without a harmonic point.

#include "PluginProcessor.h"
#include "ui/views/SpectrumAnalyzer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
/** Constructing a processor writes preferences and presets: keep them in a temporary home. */
struct AnalyserBenchEnvironment
{
    AnalyserBenchEnvironment()
    {
        char pattern[] = "/tmp/gravelox-bench-XXXXXX";
        // If no directory can be made, home stays empty, the variables keep their values and the
        // destructor has nothing to remove.
        if (mkdtemp (pattern) != nullptr)
        {
            home = pattern;
            std::filesystem::create_directories (home + "/data");
            setenv ("HOME", home.c_str(), 1);
            setenv ("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        }
    }
    // Runs at process exit, as the object is a function-local static. The error_code overload
    // reports a failed removal through its argument, and the empty check keeps remove_all from
    // being given an empty path.
    ~AnalyserBenchEnvironment()
    {
        std::error_code ignored;
        if (! home.empty())
            std::filesystem::remove_all (home, ignored);
    }
    std::string home;
};

// The environment is set up before JUCE starts, and both happen once however many benchmarks call
// this.
void analyserEnvironment()
{
    static AnalyserBenchEnvironment environment;
    // Left alive on purpose: tearing JUCE down from a static destructor runs after its own statics.
    static auto* gui = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (gui);
}

// The processor is declared before the analyser that refers to it, so it is built first and
// destroyed last.
struct Bench
{
    explicit Bench (double rate, int width)
    {
        processor.setRateAndBufferSizeDetails (rate, 512);
        processor.prepareToPlay (rate, 512);
        processor.analyserInterestSamples = 1 << 30;
        parent.setBounds (0, 0, width, width / 3);
        parent.addAndMakeVisible (analyser);
        analyser.setBounds (parent.getLocalBounds());
        analyser.setPanelColour (juce::Colour (30, 31, 36));
        analyser.setCurveColour (juce::Colour (210, 153, 14).darker (0.6f));
        analyser.setAccentColour (juce::Colour (210, 153, 14));
        analyser.setTextColour (juce::Colour (204, 199, 175));
        analyser.setLineColour (juce::Colour (139, 145, 146));
        analyser.setSpectrumColour (juce::Colour (139, 145, 146).darker (0.72f));
    }
    ~Bench() { parent.removeChildComponent (&analyser); }

    // Feeds n samples in blocks of at most 512: 1600 becomes three full blocks and one of 64.
    // phase carries on between calls, so the sines have no jump at block or frame borders, which
    // would spread energy across the spectrum.
    void push (int n)
    {
        juce::AudioBuffer<float> block (2, 512);
        for (int done = 0; done < n; done += 512)
        {
            const int m = std::min (512, n - done);
            for (int i = 0; i < m; ++i)
            {
                // The steps are radians per sample. At 48 kHz they give tones near 993 Hz and 13
                // kHz, the second 30 times (about 30 dB) weaker. Both tones move up in proportion
                // at higher rates.
                const float v =
                    0.3f * (float)std::sin (0.13 * (phase + i)) + 0.01f * (float)std::sin (1.7 * (phase + i));
                block.setSample (0, i, v);
                block.setSample (1, i, v);
            }
            phase += m;
            processor.pushSamplesForAnalyzer (block, m);
        }
    }

    NewProjectAudioProcessor processor;
    juce::Component parent;
    SpectrumAnalyzer analyser{ processor };
    double phase = 0.0;
};

void analyserFrame (benchmark::State& state)
{
    analyserEnvironment();
    const double rate = (double)state.range (0);
    Bench b (rate, 900);
    const auto plot = b.analyser.getPlotBounds();
    double t = 10.0;
    // Samples for one frame at 30 frames a second: 1600 at 48 kHz, 3200 at 96 kHz.
    const int perFrame = (int)(rate / 30.0);
    for (auto _ : state)
    {
        b.push (perFrame);
        // The extra microsecond keeps each step longer than 1/30 s even when the running sum
        // rounds down.
        t += 1.0 / 30.0 + 1e-6;
        benchmark::DoNotOptimize (b.analyser.refreshSharedSpectrum (t, plot, SpectrumAnalyzer::spectrumAreaOf (plot)));
    }
    // A value of 1 means one transform for each refresh; below 1, some refreshes ran without one.
    // The time per frame also includes pushing the samples.
    state.counters["transforms/frame"] = (double)b.analyser.getCounters().transforms / (double)state.iterations();
}
BENCHMARK (analyserFrame)->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond);

void analyserSteadyPaint (benchmark::State& state)
{
    analyserEnvironment();
    const int width = (int)state.range (0);
    Bench b (48000.0, width);
    // Sixteen full blocks followed by one refresh give the analyser signal before the first paint.
    // Nothing is pushed afterwards, so the timed paints repeat the same picture.
    b.push (8192);
    b.analyser.refreshSharedSpectrum (10.0, b.analyser.getPlotBounds(),
                                      SpectrumAnalyzer::spectrumAreaOf (b.analyser.getPlotBounds()));
    juce::Image image (juce::Image::ARGB, width, width / 3, true);
    {
        juce::Graphics g (image);
        b.analyser.paintEntireComponent (g, false);
    }
    // This is a copy, taken after the untimed first paint, so the difference below covers the
    // timed repaints alone. Zero means the curve was reused throughout.
    const auto before = b.analyser.getCounters();
    for (auto _ : state)
    {
        juce::Graphics g (image);
        b.analyser.paintEntireComponent (g, false);
    }
    state.counters["curveRebuilds"] = (double)(b.analyser.getCounters().summedCurveBuilds - before.summedCurveBuilds);
}
BENCHMARK (analyserSteadyPaint)->Arg (900)->Arg (1800)->Unit (benchmark::kMicrosecond);

void analyserCurveRebuild (benchmark::State& state)
{
    analyserEnvironment();
    Bench b (48000.0, 900);
    if (state.range (0) != 0)
    {
        auto& tree = b.processor.getParameters();
        // Values are given in the parameter's own units and normalised here. The pointer is not
        // tested, so the id must exist.
        auto set = [&tree] (const char* id, float v)
        {
            auto* p = tree.getParameter (id);
            p->setValueNotifyingHost (p->convertTo0to1 (v));
        };
        set ("scEq4_en", 0.0f);
        set ("scEq4_type", 5.0f);
        set ("scEq4_freq", 110.0f);
        set ("scEq4_gain", 9.0f);
        set ("scEq4_q", 8.0f);
        set ("scEq4_order", 24.0f);
    }
    juce::Image image (juce::Image::ARGB, 900, 300, true);
    double gain = 0.0;
    auto* pointGain = b.processor.getParameters().getParameter ("scEq2_gain");
    for (auto _ : state)
    {
        // Steps through 0.5, 1.0 and so on to 5.5, then back to 0. Neighbouring values always
        // differ, so no paint can reuse the curve of the pass before. Point 2 is moved in both
        // variants; point 4 stays fixed.
        gain = gain > 5.0 ? 0.0 : gain + 0.5;
        pointGain->setValueNotifyingHost (pointGain->convertTo0to1 ((float)gain));
        juce::Graphics g (image);
        b.analyser.paintEntireComponent (g, false);
    }
    // Read after the last paint, so the two variants can be compared by how many grid points the
    // curve used as well as by time.
    state.counters["gridSize"] = (double)b.analyser.getCurveGrid().size();
}
BENCHMARK (analyserCurveRebuild)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
} // namespace

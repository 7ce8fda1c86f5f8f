// Sidechain-EQ point editing: a synthesised fast drag against a 60 Hz display (writes and curve rebuilds),
// the cost of the ten point markers, the detail panel's refresh tick and paint, and a frame of dragging a
// 64-stage Harmonic Peak.

#include "PluginProcessor.h"
#include "support/MouseEvents.h"
#include "ui/views/SidechainEqDetailPanel.h"
#include "ui/views/SpectrumAnalyzer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace
{
// Each benchmark calls this before it builds a processor, so HOME and XDG_DATA_HOME already point
// at the temporary directory. Both statics are initialised on the first call and later calls do
// nothing, so the benchmarks in this file share one directory and one JUCE initialiser.
void editingEnvironment()
{
    static const std::string home = []
    {
        // mkdtemp overwrites the X characters in place, so the pattern must be a writable array
        // and not a pointer to a literal. An empty h records that no directory was made, and the
        // environment is then left as it was.
        char pattern[] = "/tmp/gravelox-eq-bench-XXXXXX";
        std::string h = mkdtemp (pattern) != nullptr ? pattern : "";
        if (! h.empty())
        {
            std::filesystem::create_directories (h + "/data");
            setenv ("HOME", h.c_str(), 1);
            setenv ("XDG_DATA_HOME", (h + "/data").c_str(), 1);
        }
        return h;
    }();
    // Left alive on purpose: tearing JUCE down from a static destructor runs after its own statics.
    static auto* gui = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (gui);
}

struct WriteCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++writes[index]; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    // Takes the busiest single parameter and not the sum, because one drag moves two parameters
    // together: 60 writes to one and 58 to the other give 60. With no writes at all the result is
    // 0.
    int most() const
    {
        int m = 0;
        for (const auto& [i, n] : writes)
            m = std::max (m, n);
        return m;
    }
    std::map<int, int> writes;
};

// Member order matters: analyser is built from a reference to processor, so processor must be
// declared first, which also makes it outlive the analyser. The object must stay where it was
// built, because the clock callback captures this.
struct AnalyserSetup
{
    explicit AnalyserSetup (int width)
    {
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
        parent.setBounds (0, 0, width, width / 3);
        parent.addAndMakeVisible (analyser);
        analyser.setBounds (parent.getLocalBounds());
        analyser.setPanelColour (juce::Colour (30, 31, 36));
        analyser.setCurveColour (juce::Colour (210, 153, 14).darker (0.6f));
        analyser.setAccentColour (juce::Colour (210, 153, 14));
        analyser.setTextColour (juce::Colour (204, 199, 175));
        analyser.setLineColour (juce::Colour (139, 145, 146));
        analyser.setSpectrumColour (juce::Colour (139, 145, 146).darker (0.72f));
        // Time stands still until a benchmark moves nowMs, so what the analyser reads from this
        // clock follows the synthetic drag and not the speed of the machine.
        analyser.clockMs = [this] { return nowMs; };
        image = juce::Image (juce::Image::ARGB, width, width / 3, true);
    }
    ~AnalyserSetup() { parent.removeChildComponent (&analyser); }
    // Takes v in the parameter's own units, since setValueNotifyingHost expects the normalised 0
    // to 1 range. The id must exist: the pointer is used without a test.
    void set (const juce::String& id, float v)
    {
        auto* p = processor.getParameters().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    }
    // Calls the analyser's own paint directly, so child components are not drawn. The image is not
    // cleared between calls.
    void paint()
    {
        juce::Graphics g (image);
        analyser.paint (g);
    }
    NewProjectAudioProcessor processor;
    juce::Component parent;
    SpectrumAnalyzer analyser{ processor };
    juce::Image image;
    double nowMs = 1000.0;
};

// The position can only be asked for the selected node, so this selects n and leaves it selected.
// A caller that wants no selection must reset it afterwards.
juce::Point<float> markerOf (SpectrumAnalyzer& a, int n)
{
    a.setSelectedNode (n);
    juce::Point<float> p;
    a.getSelectedNodePosition (p);
    return p;
}

// 250 mouse steps in one second, a display frame (flush, paint) every 1/60 s.
void BM_SynthesizedDragAgainst60HzDisplay (benchmark::State& state)
{
    editingEnvironment();
    int writes = 0, rebuilds = 0, frames = 0;
    for (auto _ : state)
    {
        // Every iteration gets a new processor and analyser, built off the clock, so no drag
        // starts from the point positions left by the one before.
        state.PauseTiming();
        AnalyserSetup s (900);
        WriteCounter counter;
        s.processor.addListener (&counter);
        const auto start = markerOf (s.analyser, 2);
        // Undoes the selection made by markerOf. The paint that follows builds the curve before
        // rebuildsBefore is read, so that first build is not charged to the drag.
        s.analyser.setSelectedNode (-1);
        s.paint();
        const int rebuildsBefore = s.analyser.getCounters().summedCurveBuilds;
        state.ResumeTiming();
        s.analyser.mouseDown (GraveloxTest::mouseEventAt (s.analyser, start));
        // The first frame is due at once: steps fall at 1004, 1008 and so on, so painting happens
        // at 1004, then 1020 (due 1016.67), 1036 (due 1033.33) and 1052 (due 1050).
        double nextFrame = s.nowMs;
        int paints = 0;
        for (int i = 1; i <= 250; ++i)
        {
            s.nowMs += 4.0;
            const float t = (float)i / 250.0f;
            // Offsets are measured from the start point and not from the previous step. Step 1
            // already lands about 7 pixels across and 60 down, because the cosine starts at its
            // peak.
            s.analyser.mouseDrag (GraveloxTest::mouseEventAt (
                s.analyser, start + juce::Point<float> (300.0f * std::sin (6.0f * t), 60.0f * std::cos (9.0f * t))));
            if (s.nowMs >= nextFrame)
            {
                // Adding to the due time, and not to the current time, keeps the average at 60
                // frames a second. Counting from nowMs would round each gap up to the 4 ms step
                // grid, giving 20 ms or 50 frames a second.
                nextFrame += 1000.0 / 60.0;
                // advanceFrame is given seconds while nowMs holds milliseconds.
                s.analyser.advanceFrame (s.nowMs * 0.001);
                s.paint();
                ++paints;
            }
        }
        s.analyser.mouseUp (GraveloxTest::mouseEventAt (s.analyser, start, 1, {}));
        state.PauseTiming();
        // Read after mouseUp, so writes made on release are counted too.
        writes = counter.most();
        rebuilds = s.analyser.getCounters().summedCurveBuilds - rebuildsBefore;
        frames = paints;
        // The counter was declared after s and is destroyed before it, so it must be unregistered
        // here or the processor would keep a dangling listener.
        s.processor.removeListener (&counter);
        state.ResumeTiming();
    }
    // These come from the last iteration; they are not summed or averaged over the five.
    state.counters["writesPerParameter"] = writes;
    state.counters["curveRebuilds"] = rebuilds;
    state.counters["paintedFrames"] = frames;
}
BENCHMARK (BM_SynthesizedDragAgainst60HzDisplay)->Unit (benchmark::kMillisecond)->Iterations (5);

// The ten point markers alone (one selected, one Muted).
void BM_TenMarkers (benchmark::State& state)
{
    editingEnvironment();
    AnalyserSetup s ((int)state.range (0));
    for (int n = 1; n <= 10; ++n)
    {
        s.set ("scEq" + juce::String (n) + "_en", n == 4 ? 1.0f : 0.0f);
        // The remainder runs 1 to 5, then 0, then 1 to 4, so ten points cover all six values from
        // 0 to 5.
        s.set ("scEq" + juce::String (n) + "_type", (float)(n % 6));
        // Geometric spacing spreads the markers evenly on a logarithmic axis: point 1 is at 57 Hz
        // and point 10 at about 18.4 kHz.
        s.set ("scEq" + juce::String (n) + "_freq", 30.0f * std::pow (1.9f, (float)n));
        // Gains cycle through -3, 0, 3, 6 and -6, so the markers sit at different heights.
        s.set ("scEq" + juce::String (n) + "_gain", (float)(n % 5) * 3.0f - 6.0f);
    }
    s.analyser.setSelectedNode (3);
    const auto plot = s.analyser.getPlotBounds();
    for (auto _ : state)
    {
        juce::Graphics g (s.image);
        s.analyser.drawEQNodes (g, plot);
    }
}
BENCHMARK (BM_TenMarkers)->Arg (900)->Arg (2400)->Unit (benchmark::kMillisecond);

struct PanelSetup
{
    explicit PanelSetup (int editorWidth)
    {
        parent.setBounds (0, 0, editorWidth, editorWidth / 2);
        parent.addAndMakeVisible (panel);
        // Panel size follows the editor width: 950 gives 180 by 94 pixels, 1900 gives 360 by 188.
        const float unit = (float)editorWidth / 950.0f;
        panel.setBounds (100, 100, (int)std::lround (180 * unit), (int)std::lround (94 * unit));
        auto* type = processor.getParameters().getParameter ("scEq2_type");
        type->setValueNotifyingHost (type->convertTo0to1 (5.0f));
        panel.showBand (2);
        image = juce::Image (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
    }
    ~PanelSetup()
    {
        // Runs before any member is destroyed, so the panel leaves its band while the parameters
        // and the parent still exist.
        panel.showBand (-1);
        parent.removeChildComponent (&panel);
    }
    NewProjectAudioProcessor processor;
    juce::Component parent;
    SidechainEqDetailPanel panel{ processor.getParameters() };
    juce::Image image;
};

// No parameter changes between passes, so this times a tick that finds nothing new.
void BM_PanelRefreshTick (benchmark::State& state)
{
    editingEnvironment();
    PanelSetup s (950);
    for (auto _ : state)
        s.panel.refreshFromParameters();
}
BENCHMARK (BM_PanelRefreshTick)->Unit (benchmark::kMicrosecond);

void BM_PanelPaint (benchmark::State& state)
{
    // A second argument of 1 times the panel's own paint; 0 times the panel together with its
    // children.
    const bool alone = state.range (1) != 0;
    editingEnvironment();
    PanelSetup s ((int)state.range (0));
    {
        juce::Graphics g (s.image);
        s.panel.paintEntireComponent (g, false);
    }
    // Read after one untimed paint, so the counter shows only rebuilds caused by repainting at an
    // unchanged size.
    const int before = s.panel.panelGrain.rebuilds;
    for (auto _ : state)
    {
        juce::Graphics g (s.image);
        if (alone)
            s.panel.paint (g);
        else
            s.panel.paintEntireComponent (g, false);
    }
    state.counters["grainRebuilds"] = s.panel.panelGrain.rebuilds - before;
}
BENCHMARK (BM_PanelPaint)
    ->Args ({ 950, 0 })
    ->Args ({ 1900, 0 })
    ->Args ({ 950, 1 })
    ->Args ({ 1900, 1 })
    ->Unit (benchmark::kMillisecond);

// Flush, curve rebuild and paint per frame while a 64-stage Harmonic Peak is dragged; the 99th percentile
// of 300 frames is reported.
void BM_DragHarmonicPeakFrame (benchmark::State& state)
{
    editingEnvironment();
    AnalyserSetup s (1800);
    s.set ("scEq2_type", 5.0f);
    s.set ("scEq2_order", 64.0f);
    s.set ("scEq2_gain", 9.0f);
    const auto start = markerOf (s.analyser, 2);
    s.paint();
    double p99 = 0.0;
    for (auto _ : state)
    {
        std::vector<double> frames;
        s.analyser.mouseDown (GraveloxTest::mouseEventAt (s.analyser, start));
        for (int i = 0; i < 300; ++i)
        {
            // The timed span covers the mouse move, the flush and the paint, so work deferred from
            // one of them to another still counts towards the same frame.
            const auto t0 = std::chrono::steady_clock::now();
            s.nowMs += 1000.0 / 60.0;
            s.analyser.mouseDrag (GraveloxTest::mouseEventAt (
                s.analyser, start + juce::Point<float> (200.0f * std::sin (0.05f * (float)i), 0.0f)));
            s.analyser.advanceFrame (s.nowMs * 0.001);
            s.paint();
            frames.push_back (
                std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count());
        }
        s.analyser.mouseUp (GraveloxTest::mouseEventAt (s.analyser, start, 1, {}));
        std::sort (frames.begin(), frames.end());
        // With 300 sorted times the index is 0.99 * 299 = 296.01, cut to 296, so three frames rank
        // above the reported one.
        p99 = frames[(size_t)(0.99 * (double)(frames.size() - 1))];
    }
    state.counters["p99FrameMs"] = p99;
}
// One iteration is a whole drag of 300 frames, so the time column is per drag; only p99FrameMs is
// per frame.
BENCHMARK (BM_DragHarmonicPeakFrame)->Unit (benchmark::kMillisecond)->Iterations (2);
} // namespace

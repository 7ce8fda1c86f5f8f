#pragma once

#include "PluginProcessor.h"
#include "support/ProcessorFixture.h"
#include "support/RenderHarness.h"
#include "ui/views/SpectrumAnalyzer.h"

#include <cmath>
#include <memory>
#include <vector>

namespace GraveloxTest
{
/** A prepared processor, an analyser on it inside a parent of the same width, and synthetic frame times. */
struct AnalyserRig
{
    explicit AnalyserRig (double rate, int width = 900, int height = 300)
    {
        processor.setRateAndBufferSizeDetails (rate, 512);
        processor.prepareToPlay (rate, 512);
        // The queue keeps what is pushed; a lapsed interest window would empty it at the first read.
        processor.analyserInterestSamples = 1 << 30;
        parent.setBounds (0, 0, width, height);
        parent.addAndMakeVisible (analyser);
        analyser.setBounds (0, 0, width, height);
        analyser.setPanelColour (juce::Colour (30, 31, 36));
        analyser.setCurveColour (juce::Colour (210, 153, 14).darker (0.6f));
        analyser.setAccentColour (juce::Colour (210, 153, 14));
        analyser.setTextColour (juce::Colour (204, 199, 175));
        analyser.setLineColour (juce::Colour (139, 145, 146));
        analyser.setSpectrumColour (juce::Colour (139, 145, 146).darker (0.72f));
    }

    ~AnalyserRig() { parent.removeChildComponent (&analyser); }

    /** Queues frames of left and right (same length) in blocks of at most 512. */
    void push (const std::vector<float>& left, const std::vector<float>& right)
    {
        juce::AudioBuffer<float> block (2, 512);
        for (size_t start = 0; start < left.size(); start += 512)
        {
            const int n = (int)std::min<size_t> (512, left.size() - start);
            block.copyFrom (0, 0, left.data() + start, n);
            block.copyFrom (1, 0, right.data() + start, n);
            processor.pushSamplesForAnalyzer (block, n);
        }
    }

    juce::Rectangle<float> plot() const { return analyser.getPlotBounds(); }
    juce::Rectangle<float> area() const { return SpectrumAnalyzer::spectrumAreaOf (plot()); }

    /** One data step dt seconds after the previous one. */
    bool step (double dt)
    {
        time += dt;
        return analyser.refreshSharedSpectrum (time, plot(), area());
    }

    /** One frame step (with the repaint decision) dt seconds after the previous one. */
    bool frame (double dt)
    {
        time += dt;
        return analyser.advanceFrame (time);
    }

    Render render (float scale = 1.0f) { return renderComponent (analyser, scale, juce::Colours::black); }

    NewProjectAudioProcessor processor;
    juce::Component parent;
    SpectrumAnalyzer analyser{ processor };
    double time = 100.0;
};

/** A sum of sines periodic in 8192 samples: bin numbers and amplitudes. */
inline std::vector<float> periodicTones (const std::vector<std::pair<int, double>>& tones, int length = 8192)
{
    std::vector<float> x ((size_t)length);
    for (int n = 0; n < length; ++n)
    {
        double v = 0.0;
        for (const auto& [bin, amplitude] : tones)
            v += amplitude * std::sin (2.0 * 3.141592653589793 * bin * n / 8192.0);
        x[(size_t)n] = (float)v;
    }
    return x;
}
} // namespace GraveloxTest

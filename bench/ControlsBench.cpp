// Steady repaints of the knob, the meter, a toggle and the limit slider (ms per repaint, with the image
// rebuilds they caused), and the contrast pass in pixels per second.
#include "ui/look/CustomKnob.h"
#include "ui/look/CustomLookAndFeel.h"
#include "ui/look/GainReductionMeter.h"
#include "ui/look/GraveloxContrastEffect.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
// The static local is built on the first call and lasts until the process exits, so later
// benchmarks share one JUCE set-up. Each benchmark calls this before it creates any JUCE object.
void ensureJuce()
{
    static juce::ScopedJuceInitialiser_GUI juce;
}

// The least AudioProcessor that can own a parameter tree, which the meter's constructor asks for.
// It processes no audio, and its overrides are empty or return fixed values.
class BenchProcessor : public juce::AudioProcessor
{
public:
    // The tree is built without an undo manager and with an empty layout, so it holds no
    // parameters.
    BenchProcessor()
        : tree (*this, nullptr, "Parameters", {})
    {
    }
    const juce::String getName() const override { return "Bench"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    // Returns null in agreement with hasEditor, which reports false.
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
    juce::AudioProcessorValueTreeState tree;
};

/** Paints a component into a target of its size at a scale, as a window repaint does. */
struct Target
{
    // The image size is the component's size times the scale, rounded: a 122-pixel knob at scale 2
    // paints into 244 by 244 pixels. The software image type keeps the drawing in ordinary memory
    // on each platform.
    Target (juce::Component& c, float scale)
        : image (juce::Image::ARGB, juce::roundToInt ((float)c.getWidth() * scale),
                 juce::roundToInt ((float)c.getHeight() * scale), true, juce::SoftwareImageType())
        , g (image)
        , component (c)
    {
        // Lets the component draw in its own coordinates while the result fills the scaled image.
        // It is added once, and paint leaves it in place.
        g.addTransform (juce::AffineTransform::scale (scale));
    }

    void paint()
    {
        // Restores the clip and transform after each paint, so repaints do not build on each
        // other's state. The image itself is not cleared, so each repaint draws over the previous
        // one.
        juce::Graphics::ScopedSaveState saved (g);
        component.paintEntireComponent (g, false);
    }

    juce::Image image;
    // Draws into image, so image must stay declared before it: members are built in the order of
    // declaration.
    juce::Graphics g;
    juce::Component& component;
};

// range(0): knob size, range(1): scale.
void KnobRepaint (benchmark::State& state)
{
    ensureJuce();
    CustomKnob knob ("dB", true);
    knob.setRange (-24.0, 24.0);
    knob.setValue (-3.7);
    knob.knobLookAndFeel.valueMode = 1;
    knob.knobLookAndFeel.bodyColour = juce::Colour (0xff505458);
    knob.setSize ((int)state.range (0), (int)state.range (0));
    Target target (knob, (float)state.range (1));
    target.paint(); // settles the caches
    auto& lf = knob.knobLookAndFeel;
    // Taken after the first paint, so the counter below reports just the rebuilds caused by the
    // timed repaints. Zero means the cached images were reused throughout.
    const int before =
        lf.shadowImage.rebuilds + lf.rimImage.rebuilds + lf.faceSurface.getRebuildCount() + lf.knobGrain.rebuilds;

    for (auto _ : state)
        target.paint();

    state.counters["rebuilds"] = lf.shadowImage.rebuilds + lf.rimImage.rebuilds + lf.faceSurface.getRebuildCount() +
                                 lf.knobGrain.rebuilds - before;
}
BENCHMARK (KnobRepaint)
    ->Args ({ 122, 1 })
    ->Args ({ 122, 2 })
    ->Args ({ 154, 1 })
    ->Args ({ 154, 2 })
    ->Unit (benchmark::kMillisecond);

// range(0): window width, range(1): scale.
void MeterRepaint (benchmark::State& state)
{
    ensureJuce();
    BenchProcessor processor;
    const int w = (int)state.range (0);
    juce::Component parent;
    parent.setSize (w, juce::roundToInt (0.432 * w));
    GainReductionMeter meter (processor.tree, juce::Colour (0xffd8b040), juce::Colour (0xff2a2c30));
    parent.addAndMakeVisible (meter);
    // For a 940-wide window this gives 112 by 252 pixels (0.119 * 940 = 111.9 and 0.268 * 940 =
    // 251.9).
    meter.setBounds (0, 0, juce::roundToInt (0.119 * w), juce::roundToInt (0.268 * w));
    // The two channels get different values, so their readings are not the same.
    meter.reductionDb[0] = 6.0f;
    meter.reductionDb[1] = 4.5f;
    Target target (meter, (float)state.range (1));
    target.paint();
    const int before = meter.wellSurface.getRebuildCount() + meter.wellGrain.rebuilds;

    for (auto _ : state)
        target.paint();

    state.counters["rebuilds"] = meter.wellSurface.getRebuildCount() + meter.wellGrain.rebuilds - before;
}
// A width of 1880 at scale 1 and a width of 940 at scale 2 both paint 224 by 504 pixels, which
// separates the effect of layout size from that of scale.
BENCHMARK (MeterRepaint)->Args ({ 940, 1 })->Args ({ 1880, 1 })->Args ({ 940, 2 })->Unit (benchmark::kMillisecond);

void ToggleRepaint (benchmark::State& state)
{
    ensureJuce();
    CustomLookAndFeel lf;
    lf.panelColour = juce::Colour (0xff2a2c30);
    lf.accentColour = juce::Colour (0xffd8b040);
    juce::ToggleButton toggle;
    // The toggle keeps a pointer to lf, a local of this function, so it is detached again at the
    // end.
    toggle.setLookAndFeel (&lf);
    toggle.setToggleState (true, juce::dontSendNotification);
    toggle.setSize (41, 21);
    Target target (toggle, (float)state.range (0));
    target.paint();
    const int before = lf.toggleKnobSurface.getRebuildCount() + lf.toggleKnobGrain.rebuilds;

    for (auto _ : state)
        target.paint();

    // Counts the rebuilds of the toggle's surface and grain since the settling paint.
    state.counters["rebuilds"] = lf.toggleKnobSurface.getRebuildCount() + lf.toggleKnobGrain.rebuilds - before;
    toggle.setLookAndFeel (nullptr);
}
BENCHMARK (ToggleRepaint)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

// The limit slider over the meter of a 940-wide window, with a limit within range (bar and pointer).
void LimitSliderRepaint (benchmark::State& state)
{
    ensureJuce();
    CustomLookAndFeel lf;
    lf.meterReferenceBounds = { 12.0f, 10.0f, 26.0f, 220.0f };
    juce::Slider slider;
    slider.setLookAndFeel (&lf);
    slider.setComponentID ("gravelox-gr-limit");
    slider.setSliderStyle (juce::Slider::LinearVertical);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    slider.setRange (0.0, 48.1, 0.1);
    slider.setValue (36.1);
    // The height of 252 equals that of the meter MeterRepaint lays out for a 940-wide window.
    slider.setSize (40, 252);
    Target target (slider, (float)state.range (0));
    target.paint();
    const int before = lf.limitPointerGrain.rebuilds;

    for (auto _ : state)
        target.paint();

    state.counters["rebuilds"] = lf.limitPointerGrain.rebuilds - before;
    slider.setLookAndFeel (nullptr);
}
BENCHMARK (LimitSliderRepaint)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

// range(0): 0 RGB, 1 ARGB (half of the pixels half transparent). Items are pixels.
void ContrastPass (benchmark::State& state)
{
    ensureJuce();
    const bool argb = state.range (0) == 1;
    // The image is created without clearing, which is fine because the gradient below fills every
    // pixel.
    juce::Image image (argb ? juce::Image::ARGB : juce::Image::RGB, 1880, 1397, false, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        g.setGradientFill ({ juce::Colours::black, 0.0f, 0.0f, juce::Colours::white, 1880.0f, 1397.0f, false });
        g.fillAll();
        if (argb)
        {
            // clear overwrites pixels instead of blending, so rows 0 to 699 of 1397, about half,
            // end up with alpha 128. The rest stay opaque from the gradient.
            image.clear ({ 0, 0, 1880, 700 }, juce::Colour::fromRGBA (90, 60, 30, 128));
        }
    }
    GraveloxContrastEffect effect;
    effect.contrast = 1.2f;
    // Called after contrast is set and once before timing, so the loop measures the pixel pass
    // without the table.
    effect.updateTable();

    for (auto _ : state)
    {
        // The image is not refilled between iterations, so each pass works on the pixels the
        // previous one left.
        effect.applyToArea (image, image.getBounds());
        benchmark::ClobberMemory();
    }
    // The cast comes first so that the product is computed in 64 bits. One image has 2,626,360
    // pixels, so a 32-bit count would overflow at 818 iterations.
    state.SetItemsProcessed ((int64_t)state.iterations() * image.getWidth() * image.getHeight());
}
BENCHMARK (ContrastPass)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
} // namespace

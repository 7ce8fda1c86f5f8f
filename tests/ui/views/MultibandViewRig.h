/*
 * Puts a processor, an analyser and the multiband view into one parent component, without a
 * window, and gives tests short ways to drive them. Parameters go in through setBands, which also
 * makes the view read them; mouse input goes through press, drag, release and click, which call
 * the view's handlers directly with hand-made events. Results are read back as plain values, as
 * edges in hertz or as a snapshot of the parameters. The recorder counts what listeners are told
 * meanwhile and has to be destroyed before the processor it listens to.
 */
#pragma once

#include "PluginProcessor.h"
#include "support/MouseEvents.h"
#include "support/RenderHarness.h"
#include "ui/views/GraveloxMultibandView.h"
#include "ui/views/SpectrumAnalyzer.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace GraveloxTest
{
/** Counts host notifications of the band-edge and detector parameters: value changes and gesture ends. */
struct BandGestureRecorder : juce::AudioProcessorParameter::Listener
{
    // Looks up five ids for each of five bands, so at most 25 parameters. An id the processor does
    // not have is skipped.
    explicit BandGestureRecorder (NewProjectAudioProcessor& p)
    {
        for (int b = 0; b < 5; ++b)
            for (const auto& id :
                 { GraveloxMB::rangeId (b, false), GraveloxMB::rangeId (b, true),
                   "mbDetector" + juce::String (b + 1) + "Low", "mbDetector" + juce::String (b + 1) + "High",
                   "mbDetector" + juce::String (b + 1) + "Override" })
                if (auto* param = p.getParameters().getParameter (id))
                {
                    param->addListener (this);
                    params.push_back (param);
                }
    }
    // The parameters outlive the recorder and would otherwise keep calling a dead listener.
    ~BandGestureRecorder() override
    {
        for (auto* param : params)
            param->removeListener (this);
    }
    void parameterValueChanged (int, float) override { ++values; }
    // The conditional picks the counter by reference. After complete gestures begins equals ends.
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends) += 1; }

    // Not owned; kept so that the destructor can unregister from exactly the parameters that were
    // found.
    std::vector<juce::AudioProcessorParameter*> params;
    int values = 0, begins = 0, ends = 0;
};

/** A processor prepared at 48 kHz, an analyser and the view in a parent width wide (u = width / 900), both
    children at the same bounds as in the editor's multiband tab. */
struct MultibandRig
{
    // The bands are written before the view exists, so the view is created with the right count. A
    // width of 1800 gives u = 2, a parent 660 high and a view 600 high.
    explicit MultibandRig (int width = 900, std::vector<GraveloxMB::BandRange> bands = { { 20.0f, 20000.0f } })
    {
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
        setBands (bands);
        const float u = (float)width / 900.0f;
        parent.setBounds (0, 0, width, juce::roundToInt (330.0f * u));
        analyser.setBounds (0, 0, width, juce::roundToInt (300.0f * u));
        // Added without being made visible, so the analyser has its bounds and parent but is not
        // drawn.
        parent.addChildComponent (analyser);
        view = std::make_unique<GraveloxMultibandView> (processor, analyser, (int)bands.size());
        view->panelColour = juce::Colour (20, 21, 25).brighter (0.055f);
        view->accentColour = juce::Colour (210, 153, 14).brighter (0.06f);
        view->textColour = juce::Colour (204, 199, 175);
        view->dimColour = juce::Colour (139, 145, 146).darker (0.94f);
        // Follows the colour assignments, which call nothing by themselves.
        view->updateFrequencyEditorColours();
        view->setBounds (0, 0, width, juce::roundToInt (300.0f * u));
        parent.addAndMakeVisible (*view);
        // Comes last, when the view has its bounds and its parent.
        view->syncBands();
    }

    ~MultibandRig()
    {
        // The view was built on the processor and the analyser, so it is detached and destroyed
        // before either of them.
        if (view != nullptr)
            parent.removeChildComponent (view.get());
        view.reset();
        parent.removeChildComponent (&analyser);
    }

    void setBands (const std::vector<GraveloxMB::BandRange>& bands)
    {
        // The count goes first, then low and high of each band. Bands beyond the new count keep
        // their old ranges.
        processor.setPlain ("mbCount", (float)bands.size());
        for (size_t b = 0; b < bands.size(); ++b)
        {
            processor.setPlain (GraveloxMB::rangeId ((int)b, false), bands[b].low);
            processor.setPlain (GraveloxMB::rangeId ((int)b, true), bands[b].high);
        }
        // The view is still null when the constructor calls this; it then syncs by itself later.
        if (view != nullptr)
            view->syncBands();
    }

    float plain (const juce::String& id)
    {
        auto* param = processor.getParameters().getParameter (id);
        return param->convertFrom0to1 (param->getValue());
    }

    /** The edge parameters in Hz, edge order. */
    std::vector<float> edges()
    {
        // Entry 2b is the low edge of band b and 2b + 1 the high one, the same numbering as the
        // view's edgeX. With three bands, index 3 is the upper edge of band 1.
        std::vector<float> out;
        for (int b = 0; b < processor.bandCount(); ++b)
        {
            out.push_back (plain (GraveloxMB::rangeId (b, false)));
            out.push_back (plain (GraveloxMB::rangeId (b, true)));
        }
        return out;
    }

    /** Every parameter's normalised value. */
    std::vector<float> snapshot()
    {
        // The processor's own getParameters returns the value tree and hides the base class
        // method, hence the cast to reach the full parameter list. Comparing two snapshots shows
        // whether an action changed anything.
        std::vector<float> values;
        for (auto* param : static_cast<juce::AudioProcessor&> (processor).getParameters())
            values.push_back (param->getValue());
        return values;
    }

    juce::MouseEvent event (juce::Point<float> at, int clicks = 1,
                            juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        return eventFrom (at, at, clicks, mods, false);
    }

    // Both positions are in the view's coordinates. The press time equals the event time, so
    // handlers see no time passing between press and event.
    juce::MouseEvent eventFrom (juce::Point<float> at, juce::Point<float> down, int clicks, juce::ModifierKeys mods,
                                bool dragged)
    {
        const auto now = GraveloxTest::nextEventTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, view.get(), view.get(), now, down, now, clicks,
                                 dragged);
    }

    void press (juce::Point<float> at, int clicks = 1, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        view->mouseDown (event (at, clicks, mods));
    }

    // Sends only the movement. A press has to come first, and down should be its point, because
    // the distance dragged is measured from there.
    void drag (juce::Point<float> down, juce::Point<float> to,
               juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        view->mouseDrag (eventFrom (to, down, 1, mods, true));
    }

    // Carries no modifiers, as the button is no longer held.
    void release (juce::Point<float> at) { view->mouseUp (event (at, 1, juce::ModifierKeys())); }

    void click (juce::Point<float> at, int clicks = 1, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        press (at, clicks, mods);
        release (at);
    }

    /** Mid height of the plot between the grips and the detector track. */
    float bodyY() const { return view->plot().getY() + 0.3f * view->plot().getHeight(); }

    // Runs the message loop for 20 ms so that posted messages and due timers are delivered.
    static void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil (20); }

    // Declared first, so it exists when the analyser is initialised from it and is destroyed after
    // the members that use it.
    NewProjectAudioProcessor processor;
    juce::Component parent;
    SpectrumAnalyzer analyser{ processor };
    std::unique_ptr<GraveloxMultibandView> view;
};
} // namespace GraveloxTest

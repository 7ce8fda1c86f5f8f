/*
 * Supplies what a control test needs when no real plug-in is running: a processor with empty
 * callbacks that owns a parameter tree, an editor that paints nothing, a built mouse event and a
 * short run of the message loop. A test creates the processor first and hands it to the editor,
 * which keeps a reference to it, so the processor has to outlive the editor. Mouse events are
 * built here but not dispatched; the test passes them to a handler itself.
 */
#pragma once

#include "support/MouseEvents.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace GraveloxTest
{
/** A bare processor that owns a parameter tree, for controls tested without the plug-in. */
class TreeProcessor : public juce::AudioProcessor
{
public:
    // layout() is static, so it can supply the parameters while the tree member is still being
    // constructed; the null second argument means changes are not recorded for undo.
    TreeProcessor()
        : tree (*this, nullptr, "Parameters", layout())
    {
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID{ "gain", 1 }, "Gain",
                                                            juce::NormalisableRange<float> (-24.0f, 24.0f), 0.0f));
        l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID{ "ratio", 1 }, "Ratio",
                                                            juce::NormalisableRange<float> (1.0f, 25.0f), 4.0f));
        return l;
    }

    const juce::String getName() const override { return "Tree"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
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

/** A plain editor window of a given width, for lookups that walk up to the editor. */
class PlainEditor : public juce::AudioProcessorEditor
{
public:
    explicit PlainEditor (juce::AudioProcessor& p)
        : juce::AudioProcessorEditor (p)
    {
    }
    void paint (juce::Graphics&) override {}
};

/** A synthesised mouse event on a component at a local position. */
inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos,
                                 juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                 juce::Point<float> downPos = { -1.0f, -1.0f }, int clicks = 1)
{
    // One time stamp serves as both press time and event time, so the event reports no elapsed
    // hold. A negative x in downPos means the press happened at pos; a drag that began at (5, 5)
    // passes { 5, 5 }, while a press left of the component cannot be expressed.
    const auto now = GraveloxTest::nextEventTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now,
                             downPos.x < 0.0f ? pos : downPos, now, clicks, false);
}

/** Runs the message loop briefly so posted messages and asynchronous updates are delivered. */
inline void pumpMessages (int milliseconds = 30)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
} // namespace GraveloxTest

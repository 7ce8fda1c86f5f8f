/*
 * Passes knob, auto-gain, style-list and meter-zoom changes on to the processor or the widgets
 * that show them.
 */
#include "PluginEditor.h"

void NewProjectAudioProcessorEditor::noteKnobInteraction()
{
    processor.autoGainResetRequests.fetch_add (1);
}

void NewProjectAudioProcessorEditor::showAutoGainState (float normalisedValue)
{
    // Sends no notification, so showing the parameter's state does not write it back.
    autoGainToggle.setToggleState (normalisedValue > 0.5f, juce::dontSendNotification);
}

void NewProjectAudioProcessorEditor::markStyleButtonOpen (bool visible)
{
    if (visible == styleButton.listOpen)
        return;
    styleButton.listOpen = visible;
    styleButton.repaint();
}

void NewProjectAudioProcessorEditor::applyMeterZoom (float rangeDb)
{
    mainLookAndFeel.meterZoomRange = rangeDb;
    reductionLimitSlider.meterZoomRange = rangeDb;
    reductionLimitSlider.repaint();
}

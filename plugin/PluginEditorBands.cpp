#include "PluginEditor.h"

#include "dsp/multiband/GraveloxMB.h"

juce::String NewProjectAudioProcessorEditor::activeBandParameter (const juce::String& key) const
{
    return GraveloxMB::bandId (activeBand, key);
}

void NewProjectAudioProcessorEditor::updateBandPanelVisibility()
{
    if (closing)
        return;
    const bool shown = (sidechainOpen && ! optionsOpen && ! aboutOpen) || foldAnimating;
    const bool analyserShown = shown && ! multibandTabSelected;
    if (spectrumAnalyzer != nullptr)
        spectrumAnalyzer->setVisible (analyserShown);
    for (juce::Component* c :
         { (juce::Component*)&detectorModeKnob, (juce::Component*)&sidechainMixKnob, (juce::Component*)&modeLabel,
           (juce::Component*)&sourceLabel, (juce::Component*)&rmsLabel, (juce::Component*)&peakLabel,
           (juce::Component*)&internalLabel, (juce::Component*)&externalLabel })
        c->setVisible (analyserShown);
    if (multibandView != nullptr)
        multibandView->setVisible (shown && multibandTabSelected);
    const bool open = sidechainOpen && ! optionsOpen && ! aboutOpen;
    if (! (open && multibandTabSelected))
        processor.soloBand = -1;
    if (! (open && ! multibandTabSelected))
        processor.sidechainListen = false;
}

// Band binding and panel selection belong to the band-binding code; until then the controls stay on band 1.
void NewProjectAudioProcessorEditor::bindBandControls (int band, unsigned)
{
    juce::ignoreUnused (band);
    activeBand = 0;
    selectionMask = 1;
}

void NewProjectAudioProcessorEditor::queueBandControlBinding (int, unsigned) {}
void NewProjectAudioProcessorEditor::selectBandPanel (bool) {}
void NewProjectAudioProcessorEditor::endGroupBandGesture (int, const juce::String&) {}
void NewProjectAudioProcessorEditor::checkBandBinding() {}

#include "PluginEditor.h"

void NewProjectAudioProcessorEditor::showEqDetailPanel (int, juce::Point<float>) {}
void NewProjectAudioProcessorEditor::reanchorEqDetailPanel() {}
void NewProjectAudioProcessorEditor::followEqDetailPanel() {}

bool NewProjectAudioProcessorEditor::armEqNodeDrag (int point)
{
    return spectrumAnalyzer != nullptr && spectrumAnalyzer->armExternalEqNodeDrag (point);
}

void NewProjectAudioProcessorEditor::dragEqNode (juce::Point<int> offsetSincePress)
{
    if (spectrumAnalyzer != nullptr)
        spectrumAnalyzer->dragExternalEqNode (offsetSincePress);
}

void NewProjectAudioProcessorEditor::finishEqNodeDrag()
{
    if (spectrumAnalyzer != nullptr)
        spectrumAnalyzer->endExternalEqNodeDrag();
}

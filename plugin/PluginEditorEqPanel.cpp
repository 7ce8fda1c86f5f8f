#include "PluginEditor.h"

void NewProjectAudioProcessorEditor::showEqDetailPanel (int, juce::Point<float>) {}
void NewProjectAudioProcessorEditor::reanchorEqDetailPanel() {}

bool NewProjectAudioProcessorEditor::armEqNodeDrag (int)
{
    return false;
}

void NewProjectAudioProcessorEditor::dragEqNode (juce::Point<int>) {}
void NewProjectAudioProcessorEditor::finishEqNodeDrag() {}

#include "PluginEditor.h"

void NewProjectAudioProcessorEditor::toggleHelpMode() {}
void NewProjectAudioProcessorEditor::configureHelpContent() {}
void NewProjectAudioProcessorEditor::storeHelpPopupSize (int, int) {}
void NewProjectAudioProcessorEditor::mouseDown (const juce::MouseEvent&) {}

bool NewProjectAudioProcessorEditor::keyPressed (const juce::KeyPress&)
{
    return false;
}

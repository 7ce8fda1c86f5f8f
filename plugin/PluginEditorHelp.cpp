#include "PluginEditor.h"

void NewProjectAudioProcessorEditor::toggleHelpMode() {}
void NewProjectAudioProcessorEditor::configureHelpContent() {}
void NewProjectAudioProcessorEditor::storeHelpPopupSize (int, int) {}

bool NewProjectAudioProcessorEditor::keyPressed (const juce::KeyPress&)
{
    return false;
}
